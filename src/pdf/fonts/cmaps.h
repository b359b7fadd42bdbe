// The CMap programs of the font objects: the ToUnicode maps of composite
// fonts (two-byte glyph codes) and of Type3 fonts (one-byte codes), and the
// encoding map of a renumbered CFF subset. Each returns the whole stream
// text; the caller writes it unfiltered without extra dictionary keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace miraloten::pdf {

// Glyph id -> text, as bfchar entries "<XXXX> <UTF-16BE hex>".
std::string write_identity_to_unicode_cmap(const std::map<uint16_t, std::string>& glyph_text);

// Face glyph id -> glyph id in the subset program, as cidchar entries.
std::string write_cff_subset_cmap(const std::map<uint16_t, uint16_t>& renumbering);

// One-byte code -> text, as bfchar entries "<XX> <UTF-16BE hex>".
std::string write_to_unicode_cmap(const std::map<uint8_t, std::string>& code_text);

// UTF-8 text as UTF-16BE in upper-case hex, four digits per code unit; an
// ill-formed byte stands for U+FFFD.
void append_utf16be_hex(std::string& out, std::string_view text);

}  // namespace miraloten::pdf
