// The machine accessibility audit of emitted HTML: the DOM facts of the text,
// then 22 rules ("mq.a11y.") in a fixed order, each one or more findings.
// Rules are data (a table of outcomes per rule: verdict, severity,
// confidence, message) and a small decision per rule that picks the outcome
// from the facts. Problems of the document are findings, never errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/dom_facts.h"
#include "a11y/finding.h"
#include "markup/dom_query.h"

namespace miraloten::a11y {

struct A11yAuditResult {
  std::string profile;                // as the caller passed it
  std::vector<A11yFinding> findings;  // in rule order
  A11yDomFacts facts;
};

// `metadata` holds what the engine was told: the expected language and title.
A11yAuditResult run_a11y_audit(const markup::DocumentMetadata& metadata, std::string_view html,
                               std::string_view profile);

// The same over facts already collected (moved into the result).
A11yAuditResult run_a11y_audit_on_facts(const markup::DocumentMetadata& metadata, A11yDomFacts facts,
                                        std::string_view profile);

// An id in the messages of the identifier rules: double-quoted, with \" \\ \t
// \n \r \0 escapes and \u{hex} for other controls, separators, format,
// private-use and combining characters.
std::string quote_audit_text(std::string_view text);

// Ratios with exactly `decimals` digits after the point, never an exponent;
// thresholds as the shortest text that reads back to the same double.
std::string fixed_decimal_text(double value, int decimals);
std::string shortest_double_text(double value);

// The instruction phrases of the sensory-characteristics rule found in the
// ASCII-lowered text, each once, in table order.
std::vector<std::string_view> sensory_phrase_hits(std::string_view body_text);

}  // namespace miraloten::a11y
