/*
 * Checks the exact text that the PDF writer's formatters give for numbers, names, strings and
 * document part metadata. Most tests walk a table of inputs and expected texts, while the
 * thousandths test builds its expectation with separate, simpler code. Metadata values reuse the
 * name and string rules, so a change in escaping shows up in several tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/writer/dpm.h"
#include "pdf/writer/format.h"

using namespace miraloten::pdf;

// The value is v divided by ten to the power n, with trailing zeros dropped and the point too when
// no fraction is left: 841890 with 3 gives 841.89, 3000 gives 3.
TEST(PdfFormat, Numbers) {
  struct Case {
    int64_t v;
    uint32_t n;
    const char* text;
  } cases[] = {
      {0, 3, "0"},          {12345, 3, "12.345"}, {-1500, 3, "-1.5"},       {595276, 3, "595.276"},
      {841890, 3, "841.89"}, {3000, 3, "3"},      {5, 3, "0.005"},          {-5, 6, "-0.000005"},
      {1, 0, "1"},          {INT64_MIN, 3, "-9223372036854775.808"},       {INT64_MAX, 6, "9223372036854.775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_pdf_number(c.v, c.n), c.text) << c.v;
}

// Thousandths against plain decimal text: the integer part, then the three
// digits of the fraction without their trailing zeros.
TEST(PdfFormat, ThousandthsAsDecimalText) {
  auto expected = [](int64_t v) {
    // The magnitude is taken in unsigned arithmetic, where wrapping is defined. For -1500 it is
    // 1500, giving "-1", then ".500" cut to ".5".
    const uint64_t m = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    std::string text = (v < 0 ? "-" : "") + std::to_string(m / 1000);
    if (m % 1000) {
      char frac[8];
      std::snprintf(frac, sizeof frac, ".%03u", unsigned(m % 1000));
      std::string f = frac;
      while (f.back() == '0') f.pop_back();
      text += f;
    }
    return text;
  };
  std::vector<int64_t> values;
  for (int64_t v = -21000; v <= 21000; ++v) values.push_back(v);
  for (int64_t v : {int64_t(99999999), int64_t(-123456789012), int64_t(1) << 40, INT64_MAX, INT64_MIN + 1})
    values.push_back(v);
  for (int64_t v : values) {
    // The leading x must survive, which shows that the call appends to the buffer and does not
    // replace it.
    std::string out = "x";
    append_pdf_milli(out, v);
    ASSERT_EQ(out, "x" + expected(v)) << v;
  }
}

// Underscore, dot and slash are escaped as well as space and #, and UTF-8 goes byte by byte. An
// empty name falls back to Span.
TEST(PdfFormat, Names) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"H1", "H1"},        {"Table Header", "Table#20Header"}, {"a-b_c", "a-b#5Fc"}, {"", "Span"},
      {"v1.2", "v1#2E2"},  {"\xC3\xA9", "#C3#A9"},            {"a#b/c", "a#23b#2Fc"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_pdf_name(c.in), c.out) << c.in;
}

TEST(PdfFormat, LiteralAndTextStrings) {
  EXPECT_EQ(escape_pdf_string("a(b)c\\d\ne\rf\tg"), "a\\(b\\)c\\\\d\\ne\\rf\tg");
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", "()"},
      {"(x) \\ y\n", "(\\(x\\) \\\\ y\\n)"},
      {"tab\there", "(tab\there)"},  // stays literal, tab byte inside
      {"Gr\xC3\xB6\xC3\x9F" "e", "<FEFF0047007200F600DF0065>"},
      {"\xCE\xA9", "<FEFF03A9>"},
      {"\xF0\x9F\x98\x80", "<FEFFD83DDE00>"},
      {"a(\xCE\xA9)", "<FEFF0061002803A90029>"},  // one non-ASCII character switches the whole text
      {"x\xFFy", "<FEFF0078FFFD0079>"},            // an ill-formed byte stands for U+FFFD
  };
  // Non-ASCII text becomes big-endian UTF-16 in hex after the mark FEFF, so U+1F600 needs the
  // surrogate pair D83D DE00.
  for (const auto& c : cases) EXPECT_EQ(encode_pdf_text_string(c.in), c.out) << c.in;
}

TEST(PdfFormat, DocumentPartMetadata) {
  DpmDictionary d;
  // Inserted as b, then a, but written in key order, so the output does not depend on insertion
  // order.
  d["b"] = DpmValue{int64_t(1)};
  d["a"] = DpmValue{std::vector<DpmValue>{DpmValue{true}, DpmValue{2.0}}};
  EXPECT_EQ(dpm_dictionary_to_pdf(d), "<< /a [true 2.0] /b 1 >>");
  EXPECT_EQ(dpm_dictionary_to_pdf({}), "<<  >>");

  struct Case {
    DpmValue v;
    const char* out;
  } cases[] = {
      {DpmValue{1e21}, "1000000000000000000000.0"},
      {DpmValue{3.0}, "3.0"},
      {DpmValue{2.5}, "2.5"},
      {DpmValue{0.1}, "0.1"},
      {DpmValue{-1e-7}, "-0.0000001"},
      {DpmValue{int64_t(-42)}, "-42"},
      {DpmValue{false}, "false"},
      {DpmValue{std::vector<DpmValue>{}}, "[]"},
      {DpmValue{std::string("Gr\xC3\xB6\xC3\x9F" "e")}, "<FEFF0047007200F600DF0065>"},
      {DpmValue{DpmDictionary{{"k v", DpmValue{std::string("(x)")}}}}, "<< /k#20v (\\(x\\)) >>"},
  };
  for (const auto& c : cases) EXPECT_EQ(dpm_value_to_pdf(c.v), c.out);

  EXPECT_EQ(dpart_dpm_entry("doc-1", d), " /DPM << /Miraloten << /ID (doc-1) /Metadata << /a [true 2.0] /b 1 >> >> >>");
}
