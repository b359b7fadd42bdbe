/*
 * Evaluates media query lists against a page size and a fixed environment that describes static,
 * paged output. evaluate_media_query splits the list at commas, and evaluate_one_query takes off
 * "not", "only" and the media type. The rest goes to eval_media_condition, which recurses through
 * or, and, not and parentheses until eval_media_feature_expression can read a single test and
 * eval_media_feature can compare it. Results have three states, and Unsupported travels up
 * unchanged, so that negation cannot turn an unreadable test into a match. A separate walk looks
 * for print queries without evaluating them.
 */
#include "css/rules/media_query.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include "css/syntax/declarations.h"
#include "css/values/value_numbers.h"
#include "diag/debug_log.h"

namespace miraloten::css {

namespace {

// Selects the comparison in eval_media_feature. Integer and Keyword features carry their answer in
// the table, while the others are compared with the page size or with a constant in the code.
enum class FeatureKind : uint8_t { Width, Height, AspectRatio, Orientation, Resolution, PixelRatio, Integer, Keyword };

// One row of the feature table. The two value fields are read for the Integer and Keyword kinds
// alone.
struct FeatureSpec {
  FeatureKind kind;
  int32_t integer = 0;        // Integer: the environment's value
  std::string_view keyword;   // Keyword: the environment's value
};

// Names are short; a longer one is in neither table.
constexpr size_t kMaxFeatureName = 40;

// ASCII-lowered copy into `buf`; nothing when the name is too long.
std::optional<std::string_view> lowered_name(std::string_view name, char (&buf)[kMaxFeatureName]) {
  // The returned view points into the caller's buffer, which therefore has to live as long as the
  // name is in use.
  if (name.size() > kMaxFeatureName) return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) buf[i] = ascii_lower(name[i]);
  return std::string_view(buf, name.size());
}

// What the environment answers for each feature that takes a value. The device sizes share the
// kinds of the page sizes, so "device-width" is compared with the page width. Keys are lower case
// and view string literals.
const std::unordered_map<std::string_view, FeatureSpec>& feature_table() {
  // Allocated once and not freed, so the table stays usable while other static objects are being
  // destroyed.
  static const auto* table = new std::unordered_map<std::string_view, FeatureSpec>{
      {"width", {FeatureKind::Width, 0, {}}},
      {"device-width", {FeatureKind::Width, 0, {}}},
      {"height", {FeatureKind::Height, 0, {}}},
      {"device-height", {FeatureKind::Height, 0, {}}},
      {"aspect-ratio", {FeatureKind::AspectRatio, 0, {}}},
      {"device-aspect-ratio", {FeatureKind::AspectRatio, 0, {}}},
      {"orientation", {FeatureKind::Orientation, 0, {}}},
      {"resolution", {FeatureKind::Resolution, 0, {}}},
      {"-webkit-device-pixel-ratio", {FeatureKind::PixelRatio, 0, {}}},
      {"-moz-device-pixel-ratio", {FeatureKind::PixelRatio, 0, {}}},
      {"color", {FeatureKind::Integer, 8, {}}},
      {"color-index", {FeatureKind::Integer, 0, {}}},
      {"monochrome", {FeatureKind::Integer, 0, {}}},
      {"grid", {FeatureKind::Integer, 0, {}}},
      {"horizontal-viewport-segments", {FeatureKind::Integer, 1, {}}},
      {"vertical-viewport-segments", {FeatureKind::Integer, 1, {}}},
      {"scan", {FeatureKind::Keyword, 0, "progressive"}},
      {"overflow-block", {FeatureKind::Keyword, 0, "paged"}},
      {"prefers-color-scheme", {FeatureKind::Keyword, 0, "light"}},
      {"color-gamut", {FeatureKind::Keyword, 0, "srgb"}},
      {"video-color-gamut", {FeatureKind::Keyword, 0, "srgb"}},
      {"dynamic-range", {FeatureKind::Keyword, 0, "standard"}},
      {"video-dynamic-range", {FeatureKind::Keyword, 0, "standard"}},
      {"prefers-contrast", {FeatureKind::Keyword, 0, "no-preference"}},
      {"prefers-reduced-motion", {FeatureKind::Keyword, 0, "no-preference"}},
      {"prefers-reduced-transparency", {FeatureKind::Keyword, 0, "no-preference"}},
      {"prefers-reduced-data", {FeatureKind::Keyword, 0, "no-preference"}},
      {"hover", {FeatureKind::Keyword, 0, "none"}},
      {"any-hover", {FeatureKind::Keyword, 0, "none"}},
      {"pointer", {FeatureKind::Keyword, 0, "none"}},
      {"any-pointer", {FeatureKind::Keyword, 0, "none"}},
      {"update", {FeatureKind::Keyword, 0, "none"}},
      {"scripting", {FeatureKind::Keyword, 0, "none"}},
      {"nav-controls", {FeatureKind::Keyword, 0, "none"}},
      {"forced-colors", {FeatureKind::Keyword, 0, "none"}},
      {"inverted-colors", {FeatureKind::Keyword, 0, "none"}},
      {"overflow-inline", {FeatureKind::Keyword, 0, "none"}},
      {"shape", {FeatureKind::Keyword, 0, "rect"}},
      {"display-mode", {FeatureKind::Keyword, 0, "browser"}},
      {"device-posture", {FeatureKind::Keyword, 0, "continuous"}},
      {"environment-blending", {FeatureKind::Keyword, 0, "opaque"}},
  };
  return *table;
}

// Bare feature names: Matched or Unmatched; absent names are Unsupported.
const std::unordered_map<std::string_view, QueryResult>& boolean_table() {
  // Kept apart from the feature table because the two sets of names differ: "-webkit-transform-2d"
  // has an answer here but takes no value there, and "width" is the reverse, so a bare "(width)"
  // is Unsupported.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, QueryResult>;
    for (std::string_view n :
         {"scan", "color", "shape", "resolution", "color-gamut", "display-mode", "dynamic-range", "overflow-block",
          "device-posture", "video-color-gamut", "video-dynamic-range", "environment-blending",
          "-webkit-transform-2d", "-moz-device-pixel-ratio", "-webkit-device-pixel-ratio",
          "vertical-viewport-segments", "horizontal-viewport-segments"})
      t->emplace(n, QueryResult::Matched);
    for (std::string_view n :
         {"grid", "hover", "update", "pointer", "any-hover", "scripting", "monochrome", "any-pointer", "color-index",
          "nav-controls", "forced-colors", "inverted-colors", "overflow-inline", "prefers-contrast",
          "-webkit-animation", "-webkit-transition", "prefers-reduced-data", "-webkit-transform-3d",
          "prefers-reduced-motion", "prefers-reduced-transparency"})
      t->emplace(n, QueryResult::Unmatched);
    return t;
  }();
  return *table;
}

QueryResult compare_length(Pt env, RangeOp op, std::string_view value) {
  std::optional<float> px = parse_length_px(value);
  if (!px) return QueryResult::Unsupported;
  // CSS pixels become points at 0.75 each, so 800px is compared as 600pt. The comparison itself is
  // exact, without the tolerance that ratios and resolutions get.
  return query_result_of(compare_exact(env, op, Pt::from_f32(*px * 0.75f)));
}

// Single precision: the raw value scaled in double, then narrowed.
float points_f32(Pt p) { return float(double(p.raw()) * 0x1p-32); }

// Brings the value to dots per inch and compares it with a fixed 96, so "1dppx" equals the
// environment and "2x" stands for 192. A number without a unit is Unsupported, zero included.
QueryResult compare_resolution(RangeOp op, std::string_view value) {
  value = trim_unicode_whitespace(value);
  NumberScan scan = scan_css_number(value);
  if (!scan.found) return QueryResult::Unsupported;
  const float number = scanned_decimal_to_f32(value.substr(0, scan.length));
  if (!std::isfinite(number)) return QueryResult::Unsupported;
  std::string_view unit = trim_unicode_whitespace(value.substr(scan.length));
  float factor;
  if (ascii_eq_ignore_case(unit, "dpi"))
    factor = 1.0f;
  else if (ascii_eq_ignore_case(unit, "dpcm"))
    factor = 2.54f;
  else if (ascii_eq_ignore_case(unit, "dppx") || ascii_eq_ignore_case(unit, "x"))
    factor = 96.0f;
  else
    return QueryResult::Unsupported;
  const float dpi = number * factor;
  // A second check is needed because a finite number can still overflow when multiplied by the
  // unit's factor.
  if (!std::isfinite(dpi)) return QueryResult::Unsupported;
  return query_result_of(compare_with_tolerance(96.0f, op, dpi));
}

// The walk over one list item; the caller adds the tallies to the log.
struct Tally {
  // Counts for one list. The walk ends at the first match, so matched is 0 or 1, while the other
  // two count the items that failed before it.
  uint64_t matched = 0, unmatched = 0, unsupported = 0;
};

void add_saturating(uint64_t& v) { v = saturating_inc(v); }

// One query of a list: true when it matches, else counts why not.
bool evaluate_one_query(std::string_view item, Pt width, Pt height, bool prefer_print, Tally& tally) {
  item = trim_unicode_whitespace(item);
  if (item.empty()) {
    add_saturating(tally.unsupported);
    return false;
  }
  std::string_view query = item;
  bool negated = false, only = false;
  if (keyword_at(query, 0, "not")) {
    // "not" before a parenthesis belongs to the condition and is left for eval_media_condition.
    // Before a media type it negates the whole query: "not print and (color)" is false where
    // "print and (color)" is true.
    std::string_view rest = trim_leading_white_space(query.substr(3));
    if (rest.empty() || rest[0] != '(') {
      negated = true;
      query = rest;
    }
  } else if (keyword_at(query, 0, "only")) {
    only = true;
    query = trim_leading_white_space(query.substr(4));
  }
  std::string_view type = "all", condition;
  std::string_view lead = trim_leading_white_space(query);
  if ((!lead.empty() && lead[0] == '(') || keyword_at(lead, 0, "not")) {
    // "only" has to be followed by a media type, so "only (color)" is Unsupported.
    if (only) {
      add_saturating(tally.unsupported);
      return false;
    }
    // The type stays "all", which passes the type test below.
    condition = query;
  } else {
    std::optional<std::string_view> ident = scan_css_ident(query);
    if (!ident) {
      add_saturating(tally.unsupported);
      return false;
    }
    type = *ident;
    // Finds the end of the type by pointer difference, which holds because ident is a view into
    // query. The difference also covers anything skipped ahead of the identifier.
    std::string_view rest = trim_leading_white_space(query.substr(size_t(ident->data() - query.data()) + ident->size()));
    if (!rest.empty()) {
      if (!keyword_at(rest, 0, "and")) {
        add_saturating(tally.unsupported);
        return false;
      }
      condition = trim_leading_white_space(rest.substr(3));
    }
  }
  // Output counts as print in either mode, and "screen" passes as well unless print is preferred.
  // Other types, such as "speech", count as unmatched.
  const bool type_passes = ascii_eq_ignore_case(type, "all") || ascii_eq_ignore_case(type, "print") ||
                           (!prefer_print && ascii_eq_ignore_case(type, "screen"));
  if (!type_passes) {
    add_saturating(tally.unmatched);
    return false;
  }
  const QueryResult r = condition.empty() ? QueryResult::Matched : eval_media_condition(condition, width, height, 0);
  // Has to come before the negation test, which would otherwise see "not Matched" and let a
  // negated unreadable query pass.
  if (r == QueryResult::Unsupported) {
    add_saturating(tally.unsupported);
    return false;
  }
  // Fails when the condition held but the query is negated, or when it did not hold and the query
  // is plain.
  if ((r == QueryResult::Matched) == negated) {
    add_saturating(tally.unmatched);
    return false;
  }
  tally.matched = 1;
  return true;
}

void add_tally(diag::DebugLog* log, const Tally& t) {
  if (!log) return;
  log->add_count("css.media.matched", t.matched);
  log->add_count("css.media.unmatched", t.unmatched);
  log->add_count("css.media.unsupported", t.unsupported);
}

}  // namespace

bool evaluate_media_query(std::string_view query_list, Pt page_width, Pt page_height, bool prefer_print,
                          diag::DebugLog* log) {
  Tally tally;
  // A page with both sizes zero has nothing to compare with, so the list passes unevaluated and
  // the tallies stay zero. One zero size alone does not take this exit.
  if (page_width == Pt() && page_height == Pt()) {
    add_tally(log, tally);
    return true;
  }
  // Blank items count as unsupported only once a query follows them: a
  // list of blank items matches without counting anything.
  uint64_t blank = 0;
  bool any_query = false, matched = false;
  auto checked = for_each_css_list_piece(query_list, ',', [&](std::string_view piece) {
    if (!any_query) {
      // Blank items ahead of the first query are held back in a separate count. For ", ,print" the
      // count reaches 2, moves to unsupported when "print" arrives, and the list then matches.
      // Blank items after that point are counted by evaluate_one_query.
      if (trim_unicode_whitespace(piece).empty()) {
        blank = saturating_inc(blank);
        return true;
      }
      any_query = true;
      tally.unsupported = blank;
    }
    matched = evaluate_one_query(piece, page_width, page_height, prefer_print, tally);
    // Returning false ends the walk, so items after the first match are neither evaluated nor
    // counted.
    return !matched;
  });
  // A list that cannot be split fails as a whole. The tally gathered so far is replaced by a
  // single unsupported entry, and a match found earlier does not count.
  if (!checked.ok()) {
    tally = Tally{0, 0, 1};
    add_tally(log, tally);
    return false;
  }
  if (!any_query) {
    add_tally(log, Tally{});
    return true;
  }
  add_tally(log, tally);
  return matched;
}

// Tries the loosest binding first: "or", then "and", then "not", then parentheses, and last a
// single feature. "(a) and (b) or (c)" is therefore cut at "or", and its first part is cut at
// "and" one level down. Each recursive call adds one to depth, which bounds the stack on deeply
// nested text.
QueryResult eval_media_condition(std::string_view text, Pt width, Pt height, uint32_t depth) {
  if (depth > kMaxQueryNesting) return QueryResult::Unsupported;
  text = trim_unicode_whitespace(text);
  if (text.empty()) return QueryResult::Unsupported;

  const TopLevelKeywords keywords = find_top_level_keywords(text);
  if (!keywords.balanced) return QueryResult::Unsupported;
  // The keyword scan spares texts without the word a second pass. One part means there is nothing
  // to cut, and no count at all means the text is malformed.
  std::optional<size_t> parts = keywords.has_or ? count_keyword_parts(text, "or") : 1;
  if (!parts) return QueryResult::Unsupported;
  if (*parts > 1) {
    QueryResult result = QueryResult::Unmatched;
    cut_at_keyword(text, "or", [&](std::string_view part) {
      // The walk goes on while parts are Unmatched. The first part with another result ends it and
      // becomes the answer, so an Unsupported part hides those after it.
      result = eval_media_condition(part, width, height, depth + 1);
      return result == QueryResult::Unmatched;
    });
    return result;
  }
  parts = keywords.has_and ? count_keyword_parts(text, "and") : 1;
  if (!parts) return QueryResult::Unsupported;
  if (*parts > 1) {
    QueryResult result = QueryResult::Matched;
    cut_at_keyword(text, "and", [&](std::string_view part) {
      // The mirror image of the case above: the first part that is not Matched ends the walk and
      // is the answer.
      result = eval_media_condition(part, width, height, depth + 1);
      return result == QueryResult::Matched;
    });
    return result;
  }
  if (starts_with_not(text)) {
    const QueryResult r = eval_media_condition(text.substr(3), width, height, depth + 1);
    // Swaps Matched and Unmatched but passes Unsupported through, so "not" before an unknown
    // feature does not match.
    return r == QueryResult::Unsupported ? r : query_result_of(r == QueryResult::Unmatched);
  }
  // Takes off one pair of parentheses and looks at what is inside. A combination, a negation or a
  // further pair goes back through the full reading, as in "((color) and (grid))". Anything else
  // is a single feature test.
  if (std::optional<std::string_view> inner = strip_enclosing_parens(text)) {
    std::string_view in = trim_unicode_whitespace(*inner);
    switch (has_and_or_split(in)) {
      case KeywordSplit::Error: return QueryResult::Unsupported;
      case KeywordSplit::Yes: return eval_media_condition(in, width, height, depth + 1);
      case KeywordSplit::No: break;
    }
    if (starts_with_not(in) || strip_enclosing_parens(in)) return eval_media_condition(in, width, height, depth + 1);
    return eval_media_feature_expression(in, width, height);
  }
  // Text without parentheses is read as a feature too, so "print and color" behaves like "print
  // and (color)".
  return eval_media_feature_expression(text, width, height);
}

// Reads one test in one of its forms: "name: value", a bare name, or a range with one or two
// operators. The colon is looked for first, so range operators matter only in text without one.
QueryResult eval_media_feature_expression(std::string_view text, Pt width, Pt height) {
  const TopLevelColon colon = find_top_level_colon(text);
  if (colon.status == ColonSearch::Unbalanced) return QueryResult::Unsupported;
  if (colon.status == ColonSearch::Found) {
    const ColonFeature f = read_colon_feature(text, colon.position);
    // Without an operator from the name, the colon form is an equality test.
    return eval_media_feature(f.name, f.op.value_or(RangeOp::Eq), f.value, width, height);
  }
  std::optional<RangeOperators> ops = find_range_operators(text);
  if (!ops) return QueryResult::Unsupported;
  if (ops->count == 0) {
    char buf[kMaxFeatureName];
    std::optional<std::string_view> name = lowered_name(trim_unicode_whitespace(text), buf);
    if (!name) return QueryResult::Unsupported;
    // A bare name has a fixed answer that does not depend on the page.
    const auto& table = boolean_table();
    auto it = table.find(*name);
    return it == table.end() ? QueryResult::Unsupported : it->second;
  }
  if (ops->count == 1) {
    const RangeOperator& o = ops->first[0];
    std::string_view left = trim_unicode_whitespace(text.substr(0, o.position));
    std::string_view right = trim_unicode_whitespace(text.substr(o.position + o.length));
    if (is_query_ident_text(left)) return eval_media_feature(left, o.op, right, width, height);
    // With the value on the left, the operator is turned round so that the feature comes first:
    // "600px <= width" becomes width >= 600px.
    if (is_query_ident_text(right)) return eval_media_feature(right, flip_range_op(o.op), left, width, height);
    return QueryResult::Unsupported;
  }
  if (ops->count == 2) {
    const RangeOperator& a = ops->first[0];
    const RangeOperator& b = ops->first[1];
    std::string_view low = text.substr(0, a.position);
    std::string_view name =
        trim_unicode_whitespace(text.substr(a.position + a.length, b.position - a.position - a.length));
    std::string_view high = text.substr(b.position + b.length);
    if (!is_query_ident_text(name)) return QueryResult::Unsupported;
    // A two-sided range becomes two tests on the name in the middle. "400px <= width < 800px" asks
    // for width >= 400px, with the first operator flipped, and width < 800px. A page 450pt wide is
    // 600px and passes both; one of 600pt is 800px and fails the second.
    const QueryResult first = eval_media_feature(name, flip_range_op(a.op), low, width, height);
    if (first == QueryResult::Unsupported) return first;
    // Runs even if the first test was Unmatched, because an unreadable upper bound makes the whole
    // range Unsupported instead of false.
    const QueryResult second = eval_media_feature(name, b.op, high, width, height);
    if (second == QueryResult::Unsupported) return second;
    return query_result_of(first == QueryResult::Matched && second == QueryResult::Matched);
  }
  return QueryResult::Unsupported;
}

// Looks the lowered name up and compares the environment's value, on the left of op, with the one
// written in the query. Unknown names and unreadable values are Unsupported, which callers keep
// apart from a test that failed.
QueryResult eval_media_feature(std::string_view name, RangeOp op, std::string_view value, Pt width, Pt height) {
  name = trim_unicode_whitespace(name);
  if (name.empty()) return QueryResult::Unsupported;
  char buf[kMaxFeatureName];
  std::optional<std::string_view> lowered = lowered_name(name, buf);
  if (!lowered) return QueryResult::Unsupported;
  const auto& table = feature_table();
  auto it = table.find(*lowered);
  if (it == table.end()) return QueryResult::Unsupported;
  const FeatureSpec& spec = it->second;
  switch (spec.kind) {
    case FeatureKind::Width: return compare_length(width, op, value);
    case FeatureKind::Height: return compare_length(height, op, value);
    case FeatureKind::AspectRatio: {
      std::optional<float> ratio = parse_ratio(value);
      // The height is the divisor below, so a zero height is refused here. A page of 600pt by
      // 800pt gives 0.75 and equals "3/4".
      if (!ratio || height == Pt()) return QueryResult::Unsupported;
      return query_result_of(compare_with_tolerance(points_f32(width) / points_f32(height), op, *ratio));
    }
    case FeatureKind::Orientation:
      // The comparison is strict, so a square page counts as portrait.
      return match_keyword_value(width > height ? "landscape" : "portrait", op, value);
    case FeatureKind::Resolution: return compare_resolution(op, value);
    case FeatureKind::PixelRatio: {
      value = trim_unicode_whitespace(value);
      NumberScan scan = scan_css_number(value);
      // The number must fill the whole value: "1" reads, but "1x" does not, since a pixel ratio
      // takes no unit. It is compared with a fixed ratio of 1.
      if (!scan.found || scan.length != value.size()) return QueryResult::Unsupported;
      const float v = scanned_decimal_to_f32(value);
      if (!std::isfinite(v)) return QueryResult::Unsupported;
      return query_result_of(compare_with_tolerance(1.0f, op, v));
    }
    // With the table's 8 for "color", "color: 8" matches and "color >= 10" does not.
    case FeatureKind::Integer: return compare_integer_feature(spec.integer, op, value);
    case FeatureKind::Keyword: return match_keyword_value(spec.keyword, op, value);
  }
  return QueryResult::Unsupported;
}

// Tells whether some media rule, at whatever depth, has a query whose type is print. This is a
// reading of the text alone: "not print" and "print and (color)" both count, and page size and
// conditions play no part.
bool stylesheet_mentions_print_media(std::span<const CssRule> rules) {
  // An explicit stack: rule lists nest as deep as the parser allows.
  std::vector<std::span<const CssRule>> stack{rules};
  while (!stack.empty()) {
    // Copied out before the pop, which destroys the stack's own element.
    std::span<const CssRule> list = stack.back();
    stack.pop_back();
    // Visit in order: later siblings go under the nested lists.
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_at_rule()) continue;
      const AtRule& at = list[i].at_rule();
      if (at.name == "media") {
        bool print = false;
        (void)for_each_css_list_piece(at.prelude, ',', [&](std::string_view piece) {
          std::string_view query = trim_unicode_whitespace(piece);
          std::string_view candidate = query;
          if (keyword_at(query, 0, "not")) {
            std::string_view rest = trim_unicode_whitespace(query.substr(3));
            // For "not (" the candidate stays the whole query, whose first word is "not" and so
            // cannot be taken for a print type.
            if (!rest.empty() && rest[0] != '(') candidate = rest;
          } else if (keyword_at(query, 0, "only")) {
            candidate = query.substr(4);
          }
          std::optional<std::string_view> ident = scan_css_ident(candidate);
          print = ident && ascii_eq_ignore_case(*ident, "print");
          // Stops at the first print query, so a later item of the same list cannot overwrite the
          // result.
          return !print;
        });
        if (print) return true;
      }
      // Descends into any at-rule that holds rules, not just media rules, so a print query inside
      // another conditional group is found too.
      if (at.block.kind == AtRuleBlockKind::Rules && !at.block.rules.empty()) {
        // Finish this list after the nested one.
        if (i + 1 < list.size()) stack.push_back(list.subspan(i + 1));
        // Pushed last and so visited next. Leaving the loop skips nothing, because the rest of
        // this list is already waiting below it on the stack.
        stack.push_back(at.block.rules);
        break;
      }
    }
  }
  return false;
}

}  // namespace miraloten::css
