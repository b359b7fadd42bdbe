/*
 * Turns the text of a container query into a condition tree and tests that tree against an
 * element's ancestors. Parsing runs from prelude to condition to feature to value, and text that
 * does not parse becomes an entry without a name rather than an error. Matching walks the
 * ancestors for each entry, reads the feature's current value from the ancestor's container facts
 * and compares it with the stored one. Results have three states: Unsupported means this ancestor
 * cannot answer and the search goes on, while Matched and Unmatched settle the entry.
 */
#include "css/rules/container_query.h"

#include <algorithm>
#include <cmath>

#include "css/rules/media_query.h"
#include "css/syntax/declarations.h"

namespace miraloten::css {

namespace {

// Engages the condition but leaves the name empty, so container_entries_match evaluates the
// condition instead of rejecting the entry for having neither part.
ContainerEntry opaque_entry() {
  ContainerEntry e;
  e.condition = ContainerCondition{};
  return e;
}

ContainerCondition node(ContainerCondition::Kind kind) {
  ContainerCondition c;
  c.kind = kind;
  return c;
}

std::optional<ContainerCondition> compare_node(RangeOp op, ContainerFeature feature, std::string_view value) {
  std::optional<ContainerValue> v = parse_container_value(feature, value);
  if (!v) return std::nullopt;
  ContainerCondition c = node(ContainerCondition::Kind::Compare);
  c.op = op;
  c.feature = feature;
  c.value = std::move(*v);
  return c;
}

// The parts of a keyword split parsed into an And or Or node.
std::optional<ContainerCondition> parse_parts(std::string_view text, std::string_view keyword,
                                              ContainerCondition::Kind kind, uint32_t depth) {
  // The callback's result goes to cut_at_keyword, so ok carries a failure out of the lambda. One
  // bad part rejects the whole group, and children collected before it are dropped.
  ContainerCondition c = node(kind);
  bool ok = true;
  cut_at_keyword(text, keyword, [&](std::string_view part) {
    std::optional<ContainerCondition> child = parse_container_condition(part, depth + 1);
    if (!child) return ok = false;
    c.children.push_back(std::move(*child));
    return true;
  });
  if (!ok) return std::nullopt;
  return c;
}

// The comparison is exact. parse_container_prelude lowercases the queried name, so a container
// name has to be stored in lower case to be found.
bool names_contain(const ElementInfo& container, std::string_view name) {
  const std::vector<std::string>& names = container.container_facts().container_names;
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool values_equal(const ContainerValue& a, const ContainerValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ContainerValue::Kind::Length: return a.length == b.length;
    // Ratios come from float division, so a small gap counts as equal: 1.7778 matches 16/9 (about
    // 1.77778) because they differ by roughly 0.00002.
    case ContainerValue::Kind::Ratio: return std::fabs(a.ratio - b.ratio) <= 0.0001f;
    case ContainerValue::Kind::Keyword: return ascii_eq_ignore_case(a.keyword, b.keyword);
  }
  return false;
}

}  // namespace

ContainerEntry parse_container_prelude(std::string_view prelude) {
  prelude = trim_unicode_whitespace(prelude);
  if (prelude.empty()) return opaque_entry();
  ContainerEntry entry;
  std::string_view condition = prelude;
  // A prelude that opens with a parenthesis or with "not" has no name. Otherwise the leading
  // identifier is the name: "Sidebar (width > 400px)" gives the name "sidebar" and leaves "(width
  // > 400px)" as the condition.
  if (prelude[0] != '(' && !keyword_at(prelude, 0, "not")) {
    std::optional<std::string_view> ident = scan_css_ident(prelude);
    if (!ident) return opaque_entry();
    entry.name = ascii_lowercase(*ident);
    // The pointer subtraction needs ident to be a view into prelude itself. It yields the offset
    // of the first character after the name.
    condition = trim_unicode_whitespace(prelude.substr(size_t(ident->data() - prelude.data()) + ident->size()));
    // A name alone is a complete entry, met by an ancestor carrying that name whatever its size.
    if (condition.empty()) return entry;
  }
  entry.condition = parse_container_condition(condition, 0);
  // A bad condition discards the parsed name too, since the replacement entry is built afresh.
  if (!entry.condition) return opaque_entry();
  return entry;
}

// Splits at "or" first, then "and", then handles a leading "not", so "or" binds loosest and "not"
// tightest: "not (a) and (b)" becomes And over Not(a) and b. Each nested call passes depth + 1,
// and going past kMaxQueryNesting fails the parse, which bounds the recursion on deeply nested
// input.
std::optional<ContainerCondition> parse_container_condition(std::string_view text, uint32_t depth) {
  if (depth > kMaxQueryNesting) return std::nullopt;
  text = trim_unicode_whitespace(text);
  std::optional<size_t> parts = count_keyword_parts(text, "or");
  if (!parts) return std::nullopt;
  if (*parts > 1) return parse_parts(text, "or", ContainerCondition::Kind::Or, depth);
  parts = count_keyword_parts(text, "and");
  if (!parts) return std::nullopt;
  if (*parts > 1) return parse_parts(text, "and", ContainerCondition::Kind::And, depth);
  if (starts_with_not(text)) {
    std::optional<ContainerCondition> child = parse_container_condition(text.substr(3), depth + 1);
    if (!child) return std::nullopt;
    ContainerCondition c = node(ContainerCondition::Kind::Not);
    c.children.push_back(std::move(*child));
    return c;
  }
  // These functions parse successfully but evaluate to Unmatched, so in "(width > 400px) or
  // style(...)" the width part can still make the whole condition hold.
  if (function_call_argument(text, "style") || function_call_argument(text, "scroll-state"))
    return node(ContainerCondition::Kind::Opaque);
  std::optional<std::string_view> inner = strip_enclosing_parens(text);
  if (!inner) return std::nullopt;
  std::string_view in = trim_unicode_whitespace(*inner);
  switch (has_and_or_split(in)) {
    case KeywordSplit::Error: return std::nullopt;
    case KeywordSplit::Yes: return parse_container_condition(in, depth + 1);
    case KeywordSplit::No: break;
  }
  // Peels one pair of parentheses per call: "((width > 400px))" recurses with "(width > 400px)",
  // and the next call hands "width > 400px" to parse_container_feature.
  if (starts_with_not(in) || strip_enclosing_parens(in)) return parse_container_condition(in, depth + 1);
  return parse_container_feature(in);
}

std::optional<ContainerCondition> parse_container_feature(std::string_view text) {
  const TopLevelColon colon = find_top_level_colon(text);
  if (colon.status == ColonSearch::Unbalanced) return std::nullopt;
  if (colon.status == ColonSearch::Found) {
    const ColonFeature f = read_colon_feature(text, colon.position);
    std::optional<ContainerFeature> feature = container_feature_kind(f.name);
    if (!feature) return std::nullopt;
    // When the colon form carries an operator it becomes a Compare node; without one it becomes
    // Plain, which tests equality.
    if (f.op) return compare_node(*f.op, *feature, f.value);
    std::optional<ContainerValue> v = parse_container_value(*feature, f.value);
    if (!v) return std::nullopt;
    ContainerCondition c = node(ContainerCondition::Kind::Plain);
    c.feature = *feature;
    c.value = std::move(*v);
    return c;
  }
  std::optional<RangeOperators> ops = find_range_operators(text);
  if (!ops) return std::nullopt;
  // With no colon and no operator, the text has to be a bare feature name.
  if (ops->count == 0) {
    std::optional<ContainerFeature> feature = container_feature_kind(text);
    if (!feature) return std::nullopt;
    ContainerCondition c = node(ContainerCondition::Kind::Boolean);
    c.feature = *feature;
    return c;
  }
  if (ops->count == 1) {
    const RangeOperator& o = ops->first[0];
    std::string_view left = text.substr(0, o.position);
    std::string_view right = text.substr(o.position + o.length);
    // The feature may stand on either side, but evaluation puts it on the left. "400px < width" is
    // therefore stored with a flipped operator, as width > 400px.
    if (std::optional<ContainerFeature> f = container_feature_kind(left)) return compare_node(o.op, *f, right);
    if (std::optional<ContainerFeature> f = container_feature_kind(right))
      return compare_node(flip_range_op(o.op), *f, left);
    return std::nullopt;
  }
  if (ops->count == 2) {
    // In "200px <= width < 600px" the operators sit at 6 (length 2) and 15, so the middle is 7
    // characters from offset 8, " width ", which container_feature_kind trims. Neither operator is
    // flipped, because evaluation tests low op feature and then feature op2 high.
    const RangeOperator& a = ops->first[0];
    const RangeOperator& b = ops->first[1];
    std::optional<ContainerFeature> feature =
        container_feature_kind(text.substr(a.position + a.length, b.position - a.position - a.length));
    if (!feature) return std::nullopt;
    std::optional<ContainerValue> low = parse_container_value(*feature, text.substr(0, a.position));
    std::optional<ContainerValue> high = parse_container_value(*feature, text.substr(b.position + b.length));
    if (!low || !high) return std::nullopt;
    ContainerCondition c = node(ContainerCondition::Kind::Between);
    c.feature = *feature;
    c.op = a.op;
    c.op2 = b.op;
    c.value = std::move(*low);
    c.value2 = std::move(*high);
    return c;
  }
  return std::nullopt;
}

std::optional<ContainerValue> parse_container_value(ContainerFeature feature, std::string_view text) {
  switch (feature) {
    case ContainerFeature::Width:
    case ContainerFeature::Height:
    case ContainerFeature::InlineSize:
    case ContainerFeature::BlockSize: {
      std::optional<float> px = parse_length_px(text);
      if (!px) return std::nullopt;
      // Lengths are kept in points, at 0.75 point per CSS pixel, so 400px is stored as 300pt and
      // compares directly with the container's Pt sizes.
      return ContainerValue::of_length(Pt::from_f32(*px * 0.75f));
    }
    case ContainerFeature::AspectRatio: {
      std::optional<float> r = parse_ratio(text);
      if (!r) return std::nullopt;
      return ContainerValue::of_ratio(*r);
    }
    case ContainerFeature::Orientation: {
      std::string_view t = trim_unicode_whitespace(text);
      if (ascii_eq_ignore_case(t, "portrait")) return ContainerValue::of_keyword("portrait");
      if (ascii_eq_ignore_case(t, "landscape")) return ContainerValue::of_keyword("landscape");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Ignores case and surrounding whitespace. An empty result also tells the range parser that a side
// is not the feature, so it tries the other one.
std::optional<ContainerFeature> container_feature_kind(std::string_view name) {
  name = trim_unicode_whitespace(name);
  static constexpr struct {
    std::string_view name;
    ContainerFeature feature;
  } kNames[] = {
      {"width", ContainerFeature::Width},
      {"height", ContainerFeature::Height},
      {"inline-size", ContainerFeature::InlineSize},
      {"block-size", ContainerFeature::BlockSize},
      {"aspect-ratio", ContainerFeature::AspectRatio},
      {"orientation", ContainerFeature::Orientation},
  };
  for (const auto& n : kNames)
    if (ascii_eq_ignore_case(name, n.name)) return n.feature;
  return std::nullopt;
}

// Every entry must hold, though different ancestors may satisfy different entries. For one entry
// the search starts at the back of the span, and the first ancestor that has the name and can
// answer decides. For width > 400px (300pt), a last ancestor 200pt wide fails the entry even if an
// earlier one is 800pt wide; if the last has no queryable width, the earlier one is asked.
bool container_entries_match(std::span<const ContainerEntry> entries, std::span<const ElementInfo> ancestors) {
  if (entries.empty()) return true;
  if (ancestors.empty()) return false;
  for (const ContainerEntry& entry : entries) {
    if (!entry.name && !entry.condition) return false;
    bool holds = false;
    // The decrement sits in the test because size_t is unsigned: the loop visits size - 1 down to
    // 0 and stops without a negative index.
    for (size_t i = ancestors.size(); i-- > 0;) {
      const ElementInfo& container = ancestors[i];
      if (entry.name && !names_contain(container, *entry.name)) continue;
      if (!entry.condition) {
        holds = true;
        break;
      }
      const QueryResult r = eval_container_condition(*entry.condition, container);
      if (r == QueryResult::Unsupported) continue;
      holds = r == QueryResult::Matched;
      break;
    }
    if (!holds) return false;
  }
  return true;
}

QueryResult eval_container_condition(const ContainerCondition& c, const ElementInfo& container) {
  using Kind = ContainerCondition::Kind;
  switch (c.kind) {
    case Kind::Plain: {
      std::optional<ContainerValue> v = container_feature_value(c.feature, container);
      if (!v) return QueryResult::Unsupported;
      return query_result_of(values_equal(*v, c.value));
    }
    case Kind::Compare: {
      std::optional<ContainerValue> v = container_feature_value(c.feature, container);
      if (!v) return QueryResult::Unsupported;
      return query_result_of(compare_container_value(*v, c.op, c.value));
    }
    case Kind::Between: {
      std::optional<ContainerValue> v = container_feature_value(c.feature, container);
      if (!v) return QueryResult::Unsupported;
      return query_result_of(compare_container_value(c.value, c.op, *v) && compare_container_value(*v, c.op2, c.value2));
    }
    case Kind::Boolean: return QueryResult::Unsupported;
    case Kind::Not: {
      if (c.children.empty()) return QueryResult::Unsupported;
      const QueryResult r = eval_container_condition(c.children[0], container);
      // Unsupported passes through unchanged, so negating a feature the container cannot report
      // does not turn into a match.
      return r == QueryResult::Unsupported ? r : query_result_of(r == QueryResult::Unmatched);
    }
    // The first child that is not Matched supplies the result, so child order decides between
    // Unmatched, which ends the ancestor search, and Unsupported, which continues it.
    case Kind::And:
      for (const ContainerCondition& child : c.children) {
        const QueryResult r = eval_container_condition(child, container);
        if (r != QueryResult::Matched) return r;
      }
      return QueryResult::Matched;
    case Kind::Or: {
      // One Matched child is enough. Failing that, a single Unmatched outweighs any number of
      // Unsupported children, and an empty list yields Unsupported.
      bool unmatched = false;
      for (const ContainerCondition& child : c.children) {
        const QueryResult r = eval_container_condition(child, container);
        if (r == QueryResult::Matched) return r;
        if (r == QueryResult::Unmatched) unmatched = true;
      }
      return unmatched ? QueryResult::Unmatched : QueryResult::Unsupported;
    }
    case Kind::Opaque: return QueryResult::Unmatched;
  }
  return QueryResult::Unsupported;
}

// Types 1 and 2 expose width and inline size; height, block size, aspect ratio and orientation
// need type 2. An empty result, also given when the size itself is absent, becomes Unsupported in
// the evaluator.
std::optional<ContainerValue> container_feature_value(ContainerFeature feature, const ElementInfo& record) {
  const QueryContainerFacts& c = record.container_facts();
  const bool inline_axis = c.container_type == 1 || c.container_type == 2;
  const bool both_axes = c.container_type == 2;
  switch (feature) {
    case ContainerFeature::Width:
      if (inline_axis && c.width) return ContainerValue::of_length(*c.width);
      break;
    case ContainerFeature::InlineSize:
      if (inline_axis && c.inline_size) return ContainerValue::of_length(*c.inline_size);
      break;
    case ContainerFeature::Height:
      if (both_axes && c.height) return ContainerValue::of_length(*c.height);
      break;
    case ContainerFeature::BlockSize:
      if (both_axes && c.block_size) return ContainerValue::of_length(*c.block_size);
      break;
    case ContainerFeature::AspectRatio:
      // The height must be above zero because it is the divisor.
      if (both_axes && c.width && c.height && *c.height > Pt())
        return ContainerValue::of_ratio(c.width->to_f32() / c.height->to_f32());
      break;
    case ContainerFeature::Orientation:
      if (both_axes && c.width && c.height)
        return ContainerValue::of_keyword(*c.width >= *c.height ? "landscape" : "portrait");
      break;
  }
  return std::nullopt;
}

// Operand order matters: left op right. Values of different kinds never compare as true, and
// keywords accept equality alone, so an ordering operator on orientation is false.
bool compare_container_value(const ContainerValue& left, RangeOp op, const ContainerValue& right) {
  if (left.kind != right.kind) return false;
  switch (left.kind) {
    case ContainerValue::Kind::Keyword: return op == RangeOp::Eq && ascii_eq_ignore_case(left.keyword, right.keyword);
    case ContainerValue::Kind::Length:
      return compare_with_tolerance(left.length.to_f32(), op, right.length.to_f32());
    case ContainerValue::Kind::Ratio: return compare_with_tolerance(left.ratio, op, right.ratio);
  }
  return false;
}

}  // namespace miraloten::css
