// Embedded registry text, compiled into the program as it is published.
#include "audit/registry_texts.h"

namespace miraloten::audit {

// Holds the Section 508 HTML profile as strict JSON, which the registry code folds and parses on
// first use. The raw string needs no escapes, but its text must not contain the closing delimiter.
// Counts in "scope" are written by hand and must follow the entries: 6 specific plus 43 inherited
// make 49. Names under an entry's "evidence_requirements" are keys of the catalog above the
// entries. A rule id may serve several entries, as the last two show, so it does not identify one.
// The extern keyword matters because a namespace-scope const would otherwise have internal
// linkage.
extern const std::string_view kSection508HtmlRegistryJson = R"mqjson({
  "schema": "section508_html_registry.v1",
  "version": 1,
  "profile_id": "section508.revised.e205.html",
  "generated_for": "MiraLoten accessibility audit plan: tracking Section 508 (Revised Standards, E205) coverage of HTML deliverables",
  "source_references": {
    "applicability_conformance_guidance": "https://www.section508.gov/develop/applicability-conformance/",
    "revised_508_art_appendix": "https://www.access-board.gov/ict/#appendix-a-to-part-1194-section-508-of-the-rehabilitation-act-application-and-scoping-requirements"
  },
  "scope": {
    "description": "Section 508 Revised Standards coverage profile for MiraLoten HTML deliverables (web/electronic content path), with WCAG 2.0 A/AA and conformance requirements incorporated by reference via E205.4.",
    "delivery_targets": ["html"],
    "includes_wcag20aa_incorporation": true,
    "inherited_wcag_registry_id": "wcag20aa_registry.v1",
    "inherited_wcag_entry_count": 43,
    "total_specific_entries": 6,
    "total_entries": 49
  },
  "verification_modes": [
    "machine",
    "hybrid",
    "manual"
  ],
  "applicability_values": [
    "always",
    "conditional"
  ],
  "mapping_status_values": [
    "implemented",
    "planned",
    "supporting"
  ],
  "mapping_coverage_values": [
    "partial",
    "supporting"
  ],
  "evidence_requirement_catalog": {
    "section508_scope_decision": "Record why Section 508 applies or does not apply to the deliverable and identify the applicable content path (public-facing or official communication).",
    "official_communication_category": "If applicable via E205.3, record the official communication category (A-I) and rationale.",
    "nara_exception_check": "Record whether the content is maintained by NARA and whether the public-facing exception overrides the NARA exclusion.",
    "wcag_bundle_claim_linkage": "Record linkage to the WCAG 2.0 AA coverage and claim-readiness report used as supporting evidence for E205.4.",
    "non_web_document_exception_decision": "If the deliverable is non-web electronic content, record whether E205.4 exceptions apply.",
    "word_substitution_policy": "If the deliverable is a non-web document, record whether the E205.4.1 word substitution convention is applied in claims/documentation.",
    "manual_review_result": "Record human review result and rationale when machine evidence is insufficient."
  },
  "entries": [
    {
      "id": "s508.e205.2.public_facing_content_applicability",
      "kind": "applicability_requirement",
      "citation": "36 CFR Part 1194 Appendix A E205.2",
      "title": "Public Facing Content Applicability Determined",
      "applicability": "always",
      "verification_mode": "manual",
      "default_gate_level": "error",
      "evidence_requirements": [
        "section508_scope_decision",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.section508.public_facing_content_applicability_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Reads the caller's claim evidence for a recorded decision on whether the content is public facing."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Needs an explicit human scoping decision; the seed only checks that the decision was recorded."
    },
    {
      "id": "s508.e205.3.agency_official_communications_applicability",
      "kind": "applicability_requirement",
      "citation": "36 CFR Part 1194 Appendix A E205.3",
      "title": "Agency Official Communications Applicability Determined",
      "applicability": "always",
      "verification_mode": "manual",
      "default_gate_level": "error",
      "evidence_requirements": [
        "section508_scope_decision",
        "official_communication_category",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.section508.official_communications_applicability_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Reads the caller's claim evidence for the official communication category (A-I) of the content."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "s508.e205.3.nara_exception_applicability",
      "kind": "applicability_requirement",
      "citation": "36 CFR Part 1194 Appendix A E205.3 Exception",
      "title": "NARA Exception Applicability Determined",
      "applicability": "conditional",
      "verification_mode": "manual",
      "default_gate_level": "warn",
      "evidence_requirements": [
        "nara_exception_check",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.section508.nara_exception_applicability_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Reads the caller's claim evidence on NARA maintenance and the public-facing override of the exception."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "s508.e205.4.wcag20aa_incorporation",
      "kind": "incorporation_requirement",
      "citation": "36 CFR Part 1194 Appendix A E205.4",
      "title": "WCAG 2.0 A/AA + Conformance Requirements Incorporated",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "section508_scope_decision",
        "wcag_bundle_claim_linkage",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.wcag20aa_level_readiness",
          "system": "a11y_verifier",
          "coverage": "supporting",
          "status": "implemented",
          "notes": "The MiraLoten claim-readiness scaffold is supporting evidence only; it does not assert legal Section 508 conformance."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Full compliance depends on the inherited WCAG 2.0 A/AA criteria and conformance requirements plus the Section 508 scoping determinations above."
    },
    {
      "id": "s508.e205.4.non_web_document_exception_applicability",
      "kind": "exception_applicability_requirement",
      "citation": "36 CFR Part 1194 Appendix A E205.4 Exception",
      "title": "Non-web Electronic Content Exception Applicability Determined",
      "applicability": "conditional",
      "verification_mode": "manual",
      "default_gate_level": "warn",
      "evidence_requirements": [
        "non_web_document_exception_decision",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.section508.non_web_document_exceptions_html_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Reads the caller's claim evidence on whether the E205.4 exceptions for non-web documents apply; HTML deliverables normally take the web path."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Matters mainly for future PDF/UA and other non-web document outputs."
    },
    {
      "id": "s508.e205.4.1.word_substitution_for_non_web_documents",
      "kind": "claim_language_requirement",
      "citation": "36 CFR Part 1194 Appendix A E205.4.1",
      "title": "Word Substitution Convention Applied for Non-web Document Claims",
      "applicability": "conditional",
      "verification_mode": "manual",
      "default_gate_level": "warn",
      "evidence_requirements": [
        "word_substitution_policy",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.section508.non_web_document_exceptions_html_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Reads the caller's claim evidence on whether claims about non-web documents apply the E205.4.1 word substitutions."
        }
      ],
      "coverage_state": "mapped"
    }
  ]
}
)mqjson";

}  // namespace miraloten::audit
