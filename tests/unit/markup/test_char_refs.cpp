// Character references and newline normalisation.
#include <gtest/gtest.h>

#include <string>

#include "markup/char_refs.h"

using namespace miraloten::markup;

namespace {

// These tests pin the named reference table, the decoder built around such references, newline
// normalisation and the C1 replacement table. Each Row gives an input, whether it is decoded as an
// attribute value, and the expected UTF-8; std::string lets a row contain a NUL byte.
struct Row {
  std::string in;
  bool attr;
  std::string out;
};

TEST(CharRefs, TableShape) {
  auto table = html_named_char_refs();
  ASSERT_EQ(table.size(), 2231u);
  EXPECT_STREQ(table[0].name, "AElig");
  EXPECT_STREQ(table[1].name, "AElig;");
  EXPECT_STREQ(table[table.size() - 2].name, "zwj;");
  EXPECT_STREQ(table[table.size() - 1].name, "zwnj;");
  // Strict bytewise order also rules out duplicates. A name without its semicolon is a separate
  // entry and sorts just before the longer one.
  for (std::size_t i = 1; i < table.size(); ++i) {
    ASSERT_LT(std::string_view(table[i - 1].name), std::string_view(table[i].name)) << i;
  }
  // This name is 32 bytes with its semicolon, exactly the length limit noted in the decoding rows.
  ASSERT_NE(find_named_char_ref("CounterClockwiseContourIntegral;"), nullptr);
  EXPECT_EQ(find_named_char_ref("amp")->first, 0x26u);
  EXPECT_EQ(find_named_char_ref("Amp"), nullptr);  // case-sensitive
}

TEST(CharRefs, Decoding) {
  // In an attribute, a name without a semicolon stays literal before a letter or "=", yet decodes
  // before "-" or at the end. Raw carriage returns become newlines, while those written as &#13;
  // survive.
  const std::vector<Row> rows = {
      {"", false, ""},
      {"&amp;&amp&AMP;&AMP", false, "&&&&"},
      {"&ampx", false, "&x"},
      {"&notit;", false, "\xC2\xAC" "it;"},
      {"&ampx", true, "&ampx"},
      {"&amp=", true, "&amp="},
      {"&amp;x", true, "&x"},
      {"a&amp", true, "a&"},
      {"&amp-", true, "&-"},
      {"&#65;&#65&#x41;&#X41&#x41", false, "AAAAA"},
      {"&#;&#x;&#&", false, "&#;&#x;&#&"},
      {"&#0;&#128;&#x81;&#xD800;&#x110000;", false, "\xEF\xBF\xBD\xE2\x82\xAC\xC2\x81\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#99999999999;", false, "&#99999999999;"},
      {"&#x00000000041;", false, "A"},
      {"&NotEqualTilde;", false, "\xE2\x89\x82\xCC\xB8"},
      {"&fjlig;", false, "fj"},
      {"&nosuchname;&;", false, "&nosuchname;&;"},
      {"a\r\nb\rc", false, "a\nb\nc"},
      {std::string("x\0y", 3), false, "x\xEF\xBF\xBDy"},
      {"&#13;&#x0d;", false, "\r\r"},
      {"&#x9F;&#x9d;", false, "\xC5\xB8\xC2\x9D"},
      {"&#1114111;", false, "\xF4\x8F\xBF\xBF"},
      // A long alphanumeric run after '&' only tries names up to 32 bytes.
      {"&" + std::string(100000, 'a'), false, "&" + std::string(100000, 'a')},
      {"&lt" + std::string(100, 'z'), false, "<" + std::string(100, 'z')},
  };
  for (const Row& r : rows) EXPECT_EQ(decode_html_char_ref(r.in, r.attr), r.out) << r.in << " attr=" << r.attr;
}

TEST(CharRefs, NormalizeNewlines) {
  // The explicit length of 12 keeps the bytes after the NUL. The three line breaks "\r\n", "\r"
  // and "\r\n" give three newlines, and the reference is left undecoded.
  EXPECT_EQ(normalize_newlines(std::string("a\r\n\r\r\n\0&amp;", 12)), "a\n\n\n\xEF\xBF\xBD&amp;");
  EXPECT_EQ(normalize_newlines("\r"), "\n");
}

TEST(CharRefs, C1Table) {
  int replaced = 0;
  // Entry i stands for code point 0x80 + i; five of the 32 map to themselves, 0x81 among them.
  for (uint32_t i = 0; i < 32; ++i) replaced += c1_replacements[i] != 0x80 + i;
  EXPECT_EQ(replaced, 27);
  EXPECT_EQ(c1_replacements[0x99 - 0x80], 0x2122u);
}

}  // namespace
