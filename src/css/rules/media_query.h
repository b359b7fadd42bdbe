// Media queries, evaluated straight from their text against the one medium
// the engine renders to: a page of the caller's width and height, 96 dots
// per inch, 8-bit colour, no pointer, hover or scripting, a light colour
// scheme and standard dynamic range. Whatever cannot be read is Unsupported,
// which never matches; nothing here fails.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/pt.h"
#include "css/rules/query_text.h"
#include "css/syntax/syntax.h"

namespace miraloten::diag {
class DebugLog;
}

namespace miraloten::css {

// Conditions nest at most this deep (parentheses, "not", "and", "or").
inline constexpr uint32_t kMaxQueryNesting = 64;

// Whether the comma-separated query list matches. A page of 0 x 0 matches
// every list. With a log, adds to "css.media.matched", "css.media.unmatched"
// and "css.media.unsupported".
bool evaluate_media_query(std::string_view query_list, Pt page_width, Pt page_height, bool prefer_print,
                          diag::DebugLog* log = nullptr);

// A media condition: "or" binds loosest, then "and", "not", parentheses and
// a feature (which may stand without parentheses).
QueryResult eval_media_condition(std::string_view text, Pt page_width, Pt page_height, uint32_t depth);

// The text inside one pair of parentheses: "name: value", a range such as
// "width > 600px" or "400px <= width <= 800px", or a bare name.
QueryResult eval_media_feature_expression(std::string_view text, Pt page_width, Pt page_height);

// One feature test, the environment on the left of the operator.
QueryResult eval_media_feature(std::string_view name, RangeOp op, std::string_view value, Pt page_width,
                               Pt page_height);

// Whether some @media prelude of the rules (at any depth) names the print
// type; "not print" names it too.
bool stylesheet_mentions_print_media(std::span<const CssRule> rules);

}  // namespace miraloten::css
