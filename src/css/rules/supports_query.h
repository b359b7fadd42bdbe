// @supports conditions, decided by what this engine itself understands: a
// declaration is supported when the property dispatcher stores a value for
// it, a selector when the selector parser reads it.
#pragma once

#include <cstdint>
#include <string_view>

#include "css/rules/query_text.h"

namespace miraloten::css {

// "or" (every part is evaluated, so a later Unsupported part wins), "and",
// "not", "selector(...)" and parenthesised declarations; anything else, and
// nesting deeper than 64 levels, is Unsupported.
QueryResult eval_supports_condition(std::string_view text, uint32_t depth);

// The declaration, compiled alone into a fresh record (viewport units
// against a 0 x 0 viewport), sets something.
bool declaration_is_supported(std::string_view name, std::string_view value);

bool selector_is_supported(std::string_view selector);

}  // namespace miraloten::css
