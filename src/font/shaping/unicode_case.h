// Case conversion of UTF-8 texts with the full Unicode case mappings: upper
// case, and lower case with the final-sigma rule. Bytes that do not form a
// well-formed character are copied as they are.
#pragma once

#include <string>
#include <string_view>

namespace miraloten::font {

std::string upper_case_text(std::string_view text);
// A capital sigma becomes a final sigma after a cased letter (case-ignorable
// characters between them skipped) when no cased letter follows it likewise.
std::string lower_case_text(std::string_view text);

// Appends the full upper-case mapping of c (c itself when it has none).
void append_upper_case(std::string& out, char32_t c);

}  // namespace miraloten::font
