/*
 * Checks UTF-8 validation and the quoting of text for debug output. The validator is compared with
 * a plain byte-by-byte reference, first on chosen sequences at shifting offsets and then on random
 * strings from a fixed seed. Quoting is checked against a table of exact results.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/text_tools.h"

namespace {

// RFC 3629, byte by byte: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool reference_valid_utf8(const std::string& s) {
  size_t i = 0;
  // The bounds test comes first, so a sequence cut off by the end of the string is refused without
  // reading past it.
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || b > 0xF4) return false;
    for (size_t k = 1; k < len; ++k)
      if (!cont(i + k)) return false;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // starts with 2, becomes 0x82 and ends as 0x20AC.
    uint32_t c = b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    // C0 AF decodes to 0x2F, below the two-byte minimum of 0x80; ED A0 80 is the surrogate 0xD800;
    // F4 90 80 80 is 0x110000, just past the limit.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Long ASCII runs are skipped a word at a time: a multi-byte or bad sequence
// at every offset around the word edges must still be seen.
TEST(TextTools, Utf8ValidityMatchesTheDefinitionAtEveryOffset) {
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80",     "\xC0\xAF",
                                "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF",     "\xC3"};
  for (const std::string& piece : pieces) {
    for (size_t before = 0; before < 20; ++before) {
      for (size_t after : {0, 1, 7, 8, 9}) {
        std::string s = std::string(before, 'a') + piece + std::string(after, 'b');
        EXPECT_EQ(miraloten::core::is_valid_utf8(s), reference_valid_utf8(s)) << before << " " << after;
      }
    }
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 40, 'x');
    // About one character in six is replaced, which leaves ASCII runs of varied length between the
    // random bytes.
    for (char& ch : s)
      if (rng() % 6 == 0) ch = static_cast<char>(rng() % 256);
    EXPECT_EQ(miraloten::core::is_valid_utf8(s), reference_valid_utf8(s)) << round;
  }
  EXPECT_TRUE(miraloten::core::is_valid_utf8(""));
  EXPECT_TRUE(miraloten::core::is_valid_utf8(std::string(1000, '\0')));
}

TEST(TextTools, QuoteDebugText) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"main", "\"main\""},
      {"", "\"\""},
      {std::string("a\t\r\n\0b", 6), "\"a\\t\\r\\n\\0b\""},
      {"q\"b\\s'", "\"q\\\"b\\\\s'\""},
      {"\x01\x1F\x7F", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xC2\x85\xC2\x9F\xC2\xA0", "\"\\u{85}\\u{9f}\xC2\xA0\""},  // C1 controls escaped, no-break space kept
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xFF" "x\xC3", "\"\\u{fffd}x\\u{fffd}\""},
  };
  // Malformed bytes don't end the quoting: FF and a lone C3 each become an escaped U+FFFD, and the
  // x between them is kept.
  for (const auto& c : cases) EXPECT_EQ(miraloten::core::quote_debug_text(c.text), c.quoted) << c.text;
}
