/*
 * Decides an @supports condition by recursive descent over its text: "or" is split first, then
 * "and", then a leading "not", then selector(...), and last the parentheses around a group or a
 * declaration. A leaf is answered by the engine's own code, which compiles the declaration into an
 * empty record or parses the selector. Unsupported travels up as a third result beside true and
 * false, so a "not" around unreadable text does not turn it into a match.
 */
#include "css/rules/supports_query.h"

#include "css/properties/declaration_block.h"
#include "css/rules/media_query.h"
#include "css/rules/rule_traits.h"
#include "css/syntax/selector.h"

namespace miraloten::css {

QueryResult eval_supports_condition(std::string_view text, uint32_t depth) {
  if (depth > kMaxQueryNesting) return QueryResult::Unsupported;
  text = trim_unicode_whitespace(text);
  if (text.empty()) return QueryResult::Unsupported;

  std::optional<size_t> parts = count_keyword_parts(text, "or");
  if (!parts) return QueryResult::Unsupported;
  if (*parts > 1) {
    bool matched = false, unsupported = false;
    cut_at_keyword(text, "or", [&](std::string_view part) {
      const QueryResult r = eval_supports_condition(part, depth + 1);
      // A match does not end the walk but an Unsupported part does, so "(display: block) or
      // nonsense" is Unsupported although its first part matched.
      unsupported = r == QueryResult::Unsupported;
      matched = matched || r == QueryResult::Matched;
      return !unsupported;
    });
    return unsupported ? QueryResult::Unsupported : query_result_of(matched);
  }
  parts = count_keyword_parts(text, "and");
  if (!parts) return QueryResult::Unsupported;
  if (*parts > 1) {
    QueryResult result = QueryResult::Matched;
    cut_at_keyword(text, "and", [&](std::string_view part) {
      // The first part that is not Matched gives the result, so an Unmatched part hides an
      // unreadable one after it.
      result = eval_supports_condition(part, depth + 1);
      return result == QueryResult::Matched;
    });
    return result;
  }
  if (starts_with_not(text)) {
    const QueryResult r = eval_supports_condition(text.substr(3), depth + 1);
    return r == QueryResult::Unsupported ? r : query_result_of(r == QueryResult::Unmatched);
  }
  if (std::optional<std::string_view> selector = function_call_argument(text, "selector"))
    return query_result_of(selector_is_supported(trim_unicode_whitespace(*selector)));
  std::optional<std::string_view> inner = strip_enclosing_parens(text);
  if (!inner) return QueryResult::Unsupported;
  std::string_view in = trim_unicode_whitespace(*inner);
  switch (has_and_or_split(in)) {
    case KeywordSplit::Error: return QueryResult::Unsupported;
    case KeywordSplit::Yes: return eval_supports_condition(in, depth + 1);
    case KeywordSplit::No: break;
  }
  // Doubled parentheses, as in "((color: red))", shed one pair per level here; only bare text goes
  // on to be split at its colon.
  if (starts_with_not(in) || strip_enclosing_parens(in) || function_call_argument(in, "selector"))
    return eval_supports_condition(in, depth + 1);
  const TopLevelColon colon = find_top_level_colon(in);
  if (colon.status != ColonSearch::Found) return QueryResult::Unsupported;
  std::string_view name = trim_unicode_whitespace(in.substr(0, colon.position));
  std::string_view value = trim_unicode_whitespace(in.substr(colon.position + 1));
  if (name.empty() || value.empty()) return QueryResult::Unsupported;
  return query_result_of(declaration_is_supported(name, value));
}

bool declaration_is_supported(std::string_view name, std::string_view value) {
  const Declaration declaration{name, value, false};
  SpecifiedValues record;
  rewrite_viewport_units(declaration, record, Pt(), Pt());
  return !specified_values_is_empty(record);
}

bool selector_is_supported(std::string_view selector) { return parse_complex_selector(selector).has_value(); }

}  // namespace miraloten::css
