// PDF syntax from application values: numbers, names and strings. Pure
// functions; none writes and none fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace miraloten::pdf {

// v is already scaled by 10^decimals: "0" for 0; else the sign, the integer
// part and, when the remainder is not 0, "." and the remainder padded to
// `decimals` digits with trailing zeros cut. (12345, 3) gives "12.345",
// (-1500, 3) gives "-1.5".
std::string format_pdf_number(int64_t v, uint32_t decimals);
void append_pdf_number(std::string& out, int64_t v, uint32_t decimals);

// A name without its "/": ASCII letters, digits and "-" stay, every other
// byte becomes "#XX"; the empty text gives "Span".
std::string escape_pdf_name(std::string_view text);

// The inside of a literal string: line feed, carriage return, "(", ")" and
// backslash escaped; every other byte copied.
std::string escape_pdf_string(std::string_view text);

// A whole string object: "(...)" when every byte is ASCII, else "<FEFF"
// and the UTF-16 code units as four upper-case hex digits each, then ">".
std::string encode_pdf_text_string(std::string_view text);

}  // namespace miraloten::pdf
