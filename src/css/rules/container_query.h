// Container queries: an @container prelude parsed once into an optional
// container name and a condition tree, and the tree evaluated per element
// against the query containers among its ancestors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pt.h"
#include "css/rules/query_text.h"
#include "css/syntax/element_info.h"

namespace miraloten::css {

enum class ContainerFeature : uint8_t { Width = 0, Height = 1, InlineSize = 2, BlockSize = 3, AspectRatio = 4, Orientation = 5 };

// The value side of a test: a length for the four size features, a ratio
// for aspect-ratio, "portrait" or "landscape" for orientation.
struct ContainerValue {
  enum class Kind : uint8_t { Length, Ratio, Keyword };
  Kind kind = Kind::Length;
  Pt length;
  float ratio = 0;
  std::string keyword;  // lower case

  static ContainerValue of_length(Pt p) { return {Kind::Length, p, 0, {}}; }
  static ContainerValue of_ratio(float r) { return {Kind::Ratio, Pt(), r, {}}; }
  static ContainerValue of_keyword(std::string k) { return {Kind::Keyword, Pt(), 0, std::move(k)}; }
  bool operator==(const ContainerValue&) const = default;
};

struct ContainerCondition {
  enum class Kind : uint8_t {
    Between,  // low op feature op2 high: `op` relates low to the feature (value left), `op2` the feature to high
    Plain,    // "(feature: value)", an equality test
    Compare,  // feature op value: "min-"/"max-" forms and one-operator ranges
    Boolean,  // a feature name alone
    Not,      // children[0]
    And,      // children, two or more
    Or,       // children, two or more
    Opaque,   // style() and scroll-state() tests, and preludes that do not read
  };
  Kind kind = Kind::Opaque;
  ContainerFeature feature = ContainerFeature::Width;
  RangeOp op = RangeOp::Eq;
  RangeOp op2 = RangeOp::Eq;
  ContainerValue value;   // Plain, Compare; Between's low value
  ContainerValue value2;  // Between's high value
  std::vector<ContainerCondition> children;

  bool operator==(const ContainerCondition&) const = default;
};

// One enclosing @container rule. No name and an Opaque condition stands for
// a prelude that does not read: it still governs the rules of its block.
struct ContainerEntry {
  std::optional<std::string> name;  // ASCII-lowered
  std::optional<ContainerCondition> condition;
  bool operator==(const ContainerEntry&) const = default;
};

// The entry of an @container prelude.
ContainerEntry parse_container_prelude(std::string_view prelude);

// A condition, or nothing when the text does not read (a feature must be in
// parentheses; nesting deeper than 64 levels fails).
std::optional<ContainerCondition> parse_container_condition(std::string_view text, uint32_t depth);
// The text inside one pair of parentheses: a Between, Plain, Compare or
// Boolean node.
std::optional<ContainerCondition> parse_container_feature(std::string_view text);
std::optional<ContainerValue> parse_container_value(ContainerFeature feature, std::string_view text);
std::optional<ContainerFeature> container_feature_kind(std::string_view name);

// --- Evaluation against the ancestors (outermost first, the parent last)
// whose query-container fields are filled.

// Every entry must hold; with entries, an element without ancestors fails.
bool container_entries_match(std::span<const ContainerEntry> entries, std::span<const ElementInfo> ancestors);
// Unsupported when the container cannot decide the condition.
QueryResult eval_container_condition(const ContainerCondition& condition, const ElementInfo& container);
std::optional<ContainerValue> container_feature_value(ContainerFeature feature, const ElementInfo& container);
bool compare_container_value(const ContainerValue& left, RangeOp op, const ContainerValue& right);

}  // namespace miraloten::css
