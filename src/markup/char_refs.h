// HTML character references: named (the HTML standard's 2,231-entry table) and
// numeric, plus line-break and NUL normalisation of literal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace miraloten::markup {

struct NamedCharRef {
  const char* name;  // without the leading '&'; legacy names lack the ';'
  uint32_t first;
  uint32_t second;   // 0 when the reference stands for one character
};

// The whole table, sorted bytewise by name.
std::span<const NamedCharRef> html_named_char_refs();

// Exact, case-sensitive lookup; null when absent.
const NamedCharRef* find_named_char_ref(std::string_view name);

// Replacements of numeric references 0x80..0x9F (index value - 0x80); an entry
// equal to its own value means "not replaced".
extern const uint32_t c1_replacements[32];

// Decodes every character reference of a run of HTML text and normalises the
// literal text between references (CR LF and CR become LF, NUL becomes U+FFFD).
// `in_attribute` applies the attribute rule to legacy names without ';'.
std::string decode_html_char_ref(std::string_view text, bool in_attribute);

// CR LF and lone CR become LF; U+0000 becomes U+FFFD.
std::string normalize_newlines(std::string_view text);
void append_normalized_newlines(std::string& out, std::string_view text);

}  // namespace miraloten::markup
