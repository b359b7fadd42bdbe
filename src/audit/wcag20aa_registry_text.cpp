// Embedded registry text, compiled into the program as it is published.
#include "audit/registry_texts.h"

namespace miraloten::audit {

// Holds the WCAG registry as one JSON text, listing each criterion and conformance requirement
// with the rules mapped to it. The declared scope totals must be changed together with the
// entries, because the summaries prefer them to counting: 38 criteria and 5 requirements make 43.
// A mapping's status decides whether its findings count, so moving one from "planned" to
// "implemented" changes the results. The custom raw-string delimiter is needed because titles such
// as "Captions (Live)" contain a parenthesis followed by a quote, which would end a plain raw
// string. Without extern, the const variable would be local to this source.
extern const std::string_view kWcag20aaRegistryJson = R"mqjson({
  "schema": "wcag20aa_registry.v1",
  "version": 1,
  "wcag_version": "2.0",
  "target_level": "AA",
  "generated_for": "MiraLoten accessibility audit plan: enumeration of the WCAG 2.0 level A and AA success criteria and conformance requirements targeted by the audit",
  "source_references": {
    "normative": "https://www.w3.org/TR/2008/REC-WCAG20-20081211/",
    "quick_reference": "https://www.w3.org/WAI/WCAG21/quickref/?versions=2.0"
  },
  "scope": {
    "includes_success_criteria_levels": [
      "A",
      "AA"
    ],
    "includes_conformance_requirements": true,
    "total_success_criteria": 38,
    "total_conformance_requirements": 5,
    "total_entries": 43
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
    "applicability_decision": "Record explicit applicability decision (applicable/not_applicable) with rationale when not applicable.",
    "machine_dom_evidence": "Attach machine-verifiable DOM/HTML/CSS evidence (selectors, attributes, snippets, counts) when applicable.",
    "adapter_evidence": "Attach adapter/tool outputs (axe/Lighthouse/etc.) with tool versions when used.",
    "manual_review_result": "Record human review result and rationale when machine coverage is insufficient.",
    "sample_capture": "Attach representative screenshots/page captures/snippets for reviewer traceability.",
    "interaction_trace": "Attach keyboard/focus/interaction trace evidence for interactive behaviors.",
    "media_inventory": "Record media presence/type inventory (audio/video/live/prerecorded) before marking applicability.",
    "form_flow_evidence": "Attach form/error-state examples and validation behavior evidence when applicable.",
    "claim_scope": "Record claim scope, page/process boundaries, and included artifacts for conformance claims.",
    "technology_support_assumptions": "Record accessibility-supported technology assumptions and user agent/AT support basis.",
    "non_interference_scan": "Demonstrate that non-conforming content does not interfere with conforming content use.",
    "full_process_coverage": "Demonstrate all pages/steps in a process are included and evaluated together."
  },
  "entries": [
    {
      "id": "wcag20.sc.1.1.1",
      "kind": "success_criterion",
      "sc": "1.1.1",
      "title": "Non-text Content",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.1 Text Alternatives",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence",
        "adapter_evidence",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.images.alt_or_decorative",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Detects missing text alternatives, decorative/informative conflicts and title-only fallbacks on img and svg elements."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Machine checks establish that alternatives are present; their quality stays a hybrid or manual review."
    },
    {
      "id": "wcag20.sc.1.2.1",
      "kind": "success_criterion",
      "sc": "1.2.1",
      "title": "Audio-only and Video-only (Prerecorded)",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.2 Time-based Media",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "media_inventory",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.media.prerecorded_audio_video_alternative_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for audio-only and video-only alternatives was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.1.2.2",
      "kind": "success_criterion",
      "sc": "1.2.2",
      "title": "Captions (Prerecorded)",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.2 Time-based Media",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "media_inventory",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.media.prerecorded_captions_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for captions of prerecorded media was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.1.2.3",
      "kind": "success_criterion",
      "sc": "1.2.3",
      "title": "Audio Description or Media Alternative (Prerecorded)",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.2 Time-based Media",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "media_inventory",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.media.prerecorded_audio_description_or_media_alternative_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for an audio description or media alternative was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.1.2.4",
      "kind": "success_criterion",
      "sc": "1.2.4",
      "title": "Captions (Live)",
      "level": "AA",
      "principle": "Perceivable",
      "guideline": "1.2 Time-based Media",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "media_inventory",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.media.live_captions_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for captions of live media was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.1.2.5",
      "kind": "success_criterion",
      "sc": "1.2.5",
      "title": "Audio Description (Prerecorded)",
      "level": "AA",
      "principle": "Perceivable",
      "guideline": "1.2 Time-based Media",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "media_inventory",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.media.prerecorded_audio_description_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for audio description of prerecorded video was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.1.3.1",
      "kind": "success_criterion",
      "sc": "1.3.1",
      "title": "Info and Relationships",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.3 Adaptable",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.structure.single_main",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "pmr.tables.semantic_table_headers",
          "system": "pmr",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Checks that tables with header cells have a caption or scoped header cells; tables without header cells are not judged."
        },
        {
          "id": "mq.a11y.tables.semantic_headers",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "planned",
          "notes": "Table header semantics in the accessibility verifier are planned; the paged-media-rank table check covers them meanwhile."
        },
        {
          "id": "mq.a11y.ids.duplicate_id",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "mq.a11y.aria.reference_target_exists",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "pmr.forms.id_ref_integrity",
          "system": "pmr",
          "coverage": "partial",
          "status": "implemented"
        }
      ],
      "coverage_state": "mapped",
      "notes": "Landmarks, table headers and identifier references are checked by machine; other relationships conveyed by presentation need review."
    },
    {
      "id": "wcag20.sc.1.3.2",
      "kind": "success_criterion",
      "sc": "1.3.2",
      "title": "Meaningful Sequence",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.3 Adaptable",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.sequence.meaningful_sequence_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for the reading sequence was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Paginated output can reorder content visually; review the reading order of the rendered pages."
    },
    {
      "id": "wcag20.sc.1.3.3",
      "kind": "success_criterion",
      "sc": "1.3.3",
      "title": "Sensory Characteristics",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.3 Adaptable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.instructions.sensory_characteristics_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Flags instruction phrases that rely on position or colour (such as see above or red button) for review."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies when the content gives instructions for operating or understanding it."
    },
    {
      "id": "wcag20.sc.1.4.1",
      "kind": "success_criterion",
      "sc": "1.4.1",
      "title": "Use of Color",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.4 Distinguishable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.color.use_of_color_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for information conveyed by colour was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies when colour conveys information, indicates an action or distinguishes an element."
    },
    {
      "id": "wcag20.sc.1.4.2",
      "kind": "success_criterion",
      "sc": "1.4.2",
      "title": "Audio Control",
      "level": "A",
      "principle": "Perceivable",
      "guideline": "1.4 Distinguishable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "media_inventory",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.audio.control_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for control of automatically playing audio was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies only when the content plays audio."
    },
    {
      "id": "wcag20.sc.1.4.3",
      "kind": "success_criterion",
      "sc": "1.4.3",
      "title": "Contrast (Minimum)",
      "level": "AA",
      "principle": "Perceivable",
      "guideline": "1.4 Distinguishable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "adapter_evidence",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.contrast.minimum_render_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Estimates text contrast from a rendered page image; the estimate is a seed for review, not a measurement of every text run."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Text over images and gradients needs a manual contrast check."
    },
    {
      "id": "wcag20.sc.1.4.4",
      "kind": "success_criterion",
      "sc": "1.4.4",
      "title": "Resize text",
      "level": "AA",
      "principle": "Perceivable",
      "guideline": "1.4 Distinguishable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.text.resize_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for text resized to 200 percent was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Fixed-layout pages need review of how text behaves when zoomed."
    },
    {
      "id": "wcag20.sc.1.4.5",
      "kind": "success_criterion",
      "sc": "1.4.5",
      "title": "Images of Text",
      "level": "AA",
      "principle": "Perceivable",
      "guideline": "1.4 Distinguishable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.images.of_text_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for images of text was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Logotypes and essential presentations of text are excepted by the criterion."
    },
    {
      "id": "wcag20.sc.2.1.1",
      "kind": "success_criterion",
      "sc": "2.1.1",
      "title": "Keyboard",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.1 Keyboard Accessible",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "interaction_trace",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.keyboard.operable_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for keyboard operation was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.2.1.2",
      "kind": "success_criterion",
      "sc": "2.1.2",
      "title": "No Keyboard Trap",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.1 Keyboard Accessible",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "interaction_trace",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.keyboard.no_trap_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for keyboard traps was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.2.2.1",
      "kind": "success_criterion",
      "sc": "2.2.1",
      "title": "Timing Adjustable",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.2 Enough Time",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.timing.adjustable_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for adjustable time limits was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.2.2.2",
      "kind": "success_criterion",
      "sc": "2.2.2",
      "title": "Pause, Stop, Hide",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.2 Enough Time",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.timing.pause_stop_hide_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for moving, blinking and auto-updating content was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.2.3.1",
      "kind": "success_criterion",
      "sc": "2.3.1",
      "title": "Three Flashes or Below Threshold",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.3 Seizures",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "sample_capture",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.seizures.three_flashes_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for flashing content was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies only when the content contains flashing material."
    },
    {
      "id": "wcag20.sc.2.4.1",
      "kind": "success_criterion",
      "sc": "2.4.1",
      "title": "Bypass Blocks",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.4 Navigable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.structure.single_main",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Checks for a single main landmark that lets users bypass repeated blocks."
        }
      ],
      "coverage_state": "mapped",
      "notes": "A single main landmark is one accepted technique; skip links and headings are others that need review."
    },
    {
      "id": "wcag20.sc.2.4.2",
      "kind": "success_criterion",
      "sc": "2.4.2",
      "title": "Page Titled",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.4 Navigable",
      "applicability": "always",
      "verification_mode": "machine",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.html.title_present_nonempty",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "pmr.doc.title_present_nonempty",
          "system": "pmr",
          "coverage": "partial",
          "status": "implemented"
        }
      ],
      "coverage_state": "mapped",
      "notes": "Machine checks establish that a title is present; whether it describes the topic or purpose needs review."
    },
    {
      "id": "wcag20.sc.2.4.3",
      "kind": "success_criterion",
      "sc": "2.4.3",
      "title": "Focus Order",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.4 Navigable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "interaction_trace",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.focus.order_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Flags positive and invalid tabindex values that can make the focus order diverge from the DOM order."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies when the content can be navigated sequentially and the order affects meaning or operation."
    },
    {
      "id": "wcag20.sc.2.4.4",
      "kind": "success_criterion",
      "sc": "2.4.4",
      "title": "Link Purpose (In Context)",
      "level": "A",
      "principle": "Operable",
      "guideline": "2.4 Navigable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.links.purpose_in_context",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Detects links without discernible text and warns on generic link text."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Whether link text together with its context describes the purpose needs review."
    },
    {
      "id": "wcag20.sc.2.4.5",
      "kind": "success_criterion",
      "sc": "2.4.5",
      "title": "Multiple Ways",
      "level": "AA",
      "principle": "Operable",
      "guideline": "2.4 Navigable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.navigation.multiple_ways_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for multiple ways to locate a page was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies to a page within a set of web pages, not to a single-page deliverable or a step of a process."
    },
    {
      "id": "wcag20.sc.2.4.6",
      "kind": "success_criterion",
      "sc": "2.4.6",
      "title": "Headings and Labels",
      "level": "AA",
      "principle": "Operable",
      "guideline": "2.4 Navigable",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.headings_labels.present_nonempty",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Detects empty headings and labels; whether they describe their topic or purpose stays a review question."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies wherever headings and labels are present."
    },
    {
      "id": "wcag20.sc.2.4.7",
      "kind": "success_criterion",
      "sc": "2.4.7",
      "title": "Focus Visible",
      "level": "AA",
      "principle": "Operable",
      "guideline": "2.4 Navigable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "interaction_trace",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.focus.visible_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for a visible keyboard focus indicator was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Focus visibility depends on the user agent rendering and is judged from interaction traces."
    },
    {
      "id": "wcag20.sc.3.1.1",
      "kind": "success_criterion",
      "sc": "3.1.1",
      "title": "Language of Page",
      "level": "A",
      "principle": "Understandable",
      "guideline": "3.1 Readable",
      "applicability": "always",
      "verification_mode": "machine",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.html.lang_present_valid",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "pmr.doc.lang_present_valid",
          "system": "pmr",
          "coverage": "partial",
          "status": "implemented"
        }
      ],
      "coverage_state": "mapped",
      "notes": "Machine checks establish that a valid default language is declared; whether it matches the content needs review."
    },
    {
      "id": "wcag20.sc.3.1.2",
      "kind": "success_criterion",
      "sc": "3.1.2",
      "title": "Language of Parts",
      "level": "AA",
      "principle": "Understandable",
      "guideline": "3.1 Readable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.language.parts_declared_valid_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Checks that declared lang attributes of parts are well-formed language tags."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Whether every passage in another language is marked needs review."
    },
    {
      "id": "wcag20.sc.3.2.1",
      "kind": "success_criterion",
      "sc": "3.2.1",
      "title": "On Focus",
      "level": "A",
      "principle": "Understandable",
      "guideline": "3.2 Predictable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "interaction_trace",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.focus.on_focus_behavior_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for context changes on focus was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.3.2.2",
      "kind": "success_criterion",
      "sc": "3.2.2",
      "title": "On Input",
      "level": "A",
      "principle": "Understandable",
      "guideline": "3.2 Predictable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "interaction_trace",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.forms.on_input_behavior_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for context changes on input was supplied."
        }
      ],
      "coverage_state": "mapped"
    },
    {
      "id": "wcag20.sc.3.2.3",
      "kind": "success_criterion",
      "sc": "3.2.3",
      "title": "Consistent Navigation",
      "level": "AA",
      "principle": "Understandable",
      "guideline": "3.2 Predictable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.navigation.consistent_navigation_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for consistent navigation was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies to a set of web pages that repeat navigation."
    },
    {
      "id": "wcag20.sc.3.2.4",
      "kind": "success_criterion",
      "sc": "3.2.4",
      "title": "Consistent Identification",
      "level": "AA",
      "principle": "Understandable",
      "guideline": "3.2 Predictable",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.identification.consistent_identification_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for consistent identification was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies to a set of web pages that repeat components with the same function."
    },
    {
      "id": "wcag20.sc.3.3.1",
      "kind": "success_criterion",
      "sc": "3.3.1",
      "title": "Error Identification",
      "level": "A",
      "principle": "Understandable",
      "guideline": "3.3 Input Assistance",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "form_flow_evidence",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.forms.error_identification_present",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Checks that invalid form controls expose associated error-identification text."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies when input errors are detected automatically."
    },
    {
      "id": "wcag20.sc.3.3.2",
      "kind": "success_criterion",
      "sc": "3.3.2",
      "title": "Labels or Instructions",
      "level": "A",
      "principle": "Understandable",
      "guideline": "3.3 Input Assistance",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.forms.labels_or_instructions_present",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Detects form controls without a label or instructions."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Whether labels and instructions are sufficient needs review."
    },
    {
      "id": "wcag20.sc.3.3.3",
      "kind": "success_criterion",
      "sc": "3.3.3",
      "title": "Error Suggestion",
      "level": "AA",
      "principle": "Understandable",
      "guideline": "3.3 Input Assistance",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "form_flow_evidence",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.forms.error_suggestion_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for error suggestions was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies when input errors are detected and suggestions are known, unless they would jeopardise security or purpose."
    },
    {
      "id": "wcag20.sc.3.3.4",
      "kind": "success_criterion",
      "sc": "3.3.4",
      "title": "Error Prevention (Legal, Financial, Data)",
      "level": "AA",
      "principle": "Understandable",
      "guideline": "3.3 Input Assistance",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "form_flow_evidence",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.forms.error_prevention_legal_financial_data_seed",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented",
          "notes": "Adapter seed: records applicability from the caller's declared scope and whether review evidence for reversible, checked or confirmed submissions was supplied."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies to pages that cause legal commitments or financial transactions, or that modify or delete user data."
    },
    {
      "id": "wcag20.sc.4.1.1",
      "kind": "success_criterion",
      "sc": "4.1.1",
      "title": "Parsing",
      "level": "A",
      "principle": "Robust",
      "guideline": "4.1 Compatible",
      "applicability": "always",
      "verification_mode": "machine",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.ids.duplicate_id",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "mq.a11y.aria.reference_target_exists",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "pmr.forms.id_ref_integrity",
          "system": "pmr",
          "coverage": "partial",
          "status": "implemented"
        }
      ],
      "coverage_state": "mapped",
      "notes": "Duplicate identifiers and broken identifier references are checked by machine; other parsing errors need a markup validator."
    },
    {
      "id": "wcag20.sc.4.1.2",
      "kind": "success_criterion",
      "sc": "4.1.2",
      "title": "Name, Role, Value",
      "level": "A",
      "principle": "Robust",
      "guideline": "4.1 Compatible",
      "applicability": "conditional",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "applicability_decision",
        "machine_dom_evidence",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.ids.duplicate_id",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "mq.a11y.aria.reference_target_exists",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "pmr.forms.id_ref_integrity",
          "system": "pmr",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "mq.a11y.signatures.text_semantics_present",
          "system": "a11y_verifier",
          "coverage": "partial",
          "status": "implemented"
        },
        {
          "id": "pmr.signatures.text_semantics_present",
          "system": "pmr",
          "coverage": "partial",
          "status": "implemented"
        }
      ],
      "coverage_state": "mapped",
      "notes": "Names, roles and values of custom controls need review with assistive technology."
    },
    {
      "id": "wcag20.conf.level",
      "kind": "conformance_requirement",
      "index": 1,
      "title": "Conformance Level",
      "level": "conformance",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "claim_scope",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.wcag20aa_level_readiness",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Summarises claim readiness across the mapped criteria; it does not make a conformance claim."
        }
      ],
      "coverage_state": "mapped",
      "notes": "A claim at level AA requires every level A and AA criterion to be satisfied or to have a conforming alternate version."
    },
    {
      "id": "wcag20.conf.full_pages",
      "kind": "conformance_requirement",
      "index": 2,
      "title": "Full pages",
      "level": "conformance",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "claim_scope",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "pmr.artifacts.html_emitted",
          "system": "pmr",
          "coverage": "supporting",
          "status": "implemented"
        },
        {
          "id": "pmr.artifacts.css_emitted",
          "system": "pmr",
          "coverage": "supporting",
          "status": "implemented"
        },
        {
          "id": "pmr.artifacts.linked_css_reference",
          "system": "pmr",
          "coverage": "supporting",
          "status": "implemented"
        },
        {
          "id": "pmr.layout.page_count_target",
          "system": "pmr",
          "coverage": "supporting",
          "status": "implemented"
        }
      ],
      "coverage_state": "mapped",
      "notes": "Emitted HTML, CSS and page counts show that whole pages are delivered; partial pages cannot be claimed."
    },
    {
      "id": "wcag20.conf.complete_processes",
      "kind": "conformance_requirement",
      "index": 3,
      "title": "Complete processes",
      "level": "conformance",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "claim_scope",
        "full_process_coverage",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.complete_processes_scope_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Reads the claim scope to check that every step of a declared process is included."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies when a page is part of a series of pages presenting a process."
    },
    {
      "id": "wcag20.conf.accessibility_supported_technologies",
      "kind": "conformance_requirement",
      "index": 4,
      "title": "Only Accessibility-Supported Ways of Using Technologies",
      "level": "conformance",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "claim_scope",
        "technology_support_assumptions",
        "manual_review_result"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.accessibility_supported_technologies_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Reads the declared technology and assistive technology support assumptions of the claim."
        }
      ],
      "coverage_state": "mapped",
      "notes": "The support basis of each relied-upon technology must be recorded with the claim."
    },
    {
      "id": "wcag20.conf.non_interference",
      "kind": "conformance_requirement",
      "index": 5,
      "title": "Non-Interference",
      "level": "conformance",
      "applicability": "always",
      "verification_mode": "hybrid",
      "default_gate_level": "error",
      "evidence_requirements": [
        "claim_scope",
        "non_interference_scan",
        "manual_review_result",
        "sample_capture"
      ],
      "miraloten_rule_mapping": [
        {
          "id": "mq.a11y.claim.non_interference_seed",
          "system": "a11y_verifier",
          "status": "implemented",
          "coverage": "partial",
          "notes": "Reads claim evidence that non-conforming content does not block the use of conforming content."
        }
      ],
      "coverage_state": "mapped",
      "notes": "Applies when the claimed pages contain technologies that are not relied upon or content that does not conform."
    }
  ]
}
)mqjson";

}  // namespace miraloten::audit
