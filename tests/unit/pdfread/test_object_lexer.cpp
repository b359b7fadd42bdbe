/*
 * Checks the PDF object model and the lexer that fills it from bytes, by comparing values and
 * exact error texts. The helpers parse and obj turn a short byte string into a result or an
 * object, and error_text turns a failure into its message. Some tests drive a PdfLexer directly,
 * to call one method or to start at a chosen position. Whole messages are compared, byte offsets
 * included, so a change of wording in the reader shows up here.
 */
#include <gtest/gtest.h>

#include "helpers.h"

using namespace pdftest;
using namespace std::string_literals;

TEST(PdfObjectModel, ErrorTexts) {
  EXPECT_EQ(PdfReadError::io("No such file").to_string(), "I/O error: No such file");
  EXPECT_EQ(PdfReadError::parse("x").to_string(), "PDF parse error: x");
  EXPECT_EQ(PdfReadError::missing({12, 0}).to_string(), "missing PDF object 12 0");
  EXPECT_EQ(PdfReadError::expected("a name").to_string(), "PDF object is not a name");
  EXPECT_EQ(PdfReadError::unsupported_filter("DCTDecode").to_string(), "unsupported PDF filter DCTDecode");
  EXPECT_EQ(PdfReadError::stream("y").to_string(), "PDF stream error: y");
}

TEST(PdfObjectModel, DictionaryOrderAndRequire) {
  Dictionary d;
  d.set("b", PdfObject(1));
  d.set("B", PdfObject(2));
  d.set("a", PdfObject(3));
  d.set("\xff", PdfObject(4));
  d.set("ab", PdfObject(5));
  d.set("a", PdfObject(6));  // replaces
  std::string order;
  // The expected order is by unsigned byte value: B (0x42), a, ab, b, then 0xFF. Comparing keys as
  // signed chars would put \xff first. Setting "a" twice leaves one entry with the later value.
  for (const auto& [k, v] : d.entries()) order += k + ",";
  EXPECT_EQ(order, "B,a,ab,b,\xff,");
  EXPECT_EQ(*d.get("a")->as_int(), 6);
  EXPECT_EQ(error_text(pdf_dict_require(d, "Missing")), "PDF object is not a dictionary key");
  EXPECT_EQ(*pdf_dict_require(d, "B").value()->as_int(), 2);

  // The helper takes the whole result, so a failed lookup, an empty string and an integer all
  // answer false without a separate check by the caller.
  PdfResult<const PdfObject*> missing = pdf_dict_require(d, "zz");
  PdfObject empty = PdfObject::string(""), full = PdfObject::string("x");
  EXPECT_FALSE(pdf_result_is_nonempty_string(missing));
  EXPECT_FALSE(pdf_result_is_nonempty_string(PdfResult<const PdfObject*>(&empty)));
  EXPECT_TRUE(pdf_result_is_nonempty_string(PdfResult<const PdfObject*>(&full)));
  EXPECT_FALSE(pdf_result_is_nonempty_string(PdfResult<const PdfObject*>(d.get("b"))));
}

TEST(PdfObjectModel, TextStringDecoding) {
  // The s suffix keeps NUL bytes in the inputs. The leading bytes choose the decoder: FE FF D8 3D
  // DE 00 is a surrogate pair, 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An odd last byte is
  // dropped (the D8 in the first case), while a lone surrogate is an error. EF BB without BF is no
  // mark, so each byte decodes by itself.
  struct Case {
    std::string bytes;
    std::string text;  // or the error text
  } cases[] = {
      {"\xFE\xFF\x00\x41\xD8"s, "A"},
      {"\xFE\xFF\xD8\x00"s, "PDF parse error: invalid UTF-16BE PDF string"},
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
      {"\xFE\xFF\xDC\x00\x00\x41"s, "PDF parse error: invalid UTF-16BE PDF string"},
      {"\xFF\xFE\x41\x00"s, "A"},
      {"\xFF\xFE\x00\xDC"s, "PDF parse error: invalid UTF-16LE PDF string"},
      {"\xEF\xBB\xBF"s, ""},
      {"\xEF\xBB\xBF\xC3\xA9"s, "\xC3\xA9"},
      {"\xEF\xBB\xBF\xC3"s, "PDF parse error: invalid UTF-8 PDF string"},
      {"\xEF\xBB"s, "\xC3\xAF\xC2\xBB"},
      {"\x80"s, "\xE2\x80\xA2"},
      {"\x09\x0A\x0D\x00"s, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xA0"s, "\xE2\x82\xAC"},
      {"\xE9"s, "\xC3\xA9"},
      {"\x18\x9F\xAD\x7F"s, "\xCB\x98\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {""s, ""},
  };
  for (const auto& c : cases) {
    auto r = decode_pdf_text_string(PdfObject::string(c.bytes));
    EXPECT_EQ(r.ok() ? *r : r.error().to_string(), c.text) << c.bytes;
  }
  EXPECT_EQ(error_text(decode_pdf_text_string(PdfObject(1))), "PDF object is not a string");
}

TEST(PdfLexer, NumbersAndReferences) {
  uint64_t end = 0;
  EXPECT_EQ(obj("12 0 R"), PdfObject(ObjectId{12, 0}));
  // "12 0" could begin a reference until the third token is seen. When that is not R, the result
  // is the first integer and end goes back to 2, just after "12", so that the caller can read the
  // rest again.
  EXPECT_EQ(parse("12 0 obj", &end).value(), PdfObject(12));
  EXPECT_EQ(end, 2u);
  EXPECT_EQ(parse("12 -1 R", &end).value(), PdfObject(12));
  EXPECT_EQ(end, 2u);
  EXPECT_EQ(obj("4294967296 0 R"), PdfObject(int64_t(4294967296)));
  EXPECT_EQ(obj("1 65536 R"), PdfObject(1));
  EXPECT_EQ(obj("4294967295 65535 R"), PdfObject(ObjectId{4294967295u, 65535}));
  EXPECT_EQ(obj("1 % c\n 2 %c\n R"), PdfObject(ObjectId{1, 2}));
  EXPECT_EQ(obj("1 2 Rx"), PdfObject(1));
  EXPECT_EQ(obj("1 2.0 R"), PdfObject(1));

  // Negative input compares equal to a float, which is why -16777217 (2^24 + 1 in size) comes out
  // as -16777216. An integer too long for 64 bits also becomes a float. Underflow gives 0, whereas
  // overflow, as in 1e39 below, is an error.
  EXPECT_EQ(obj("-98"), PdfObject(-98.0f));
  EXPECT_EQ(obj("+17"), PdfObject(17));
  EXPECT_EQ(obj("-0"), PdfObject(0));
  EXPECT_EQ(obj("-.002"), PdfObject(-0.002f));
  EXPECT_EQ(obj("5."), PdfObject(5.0f));
  EXPECT_EQ(obj("1e5"), PdfObject(100000.0f));
  EXPECT_EQ(obj("-16777217"), PdfObject(-16777216.0f));
  EXPECT_EQ(obj("99999999999999999999"), PdfObject(1e20f));
  EXPECT_EQ(obj("1e-60"), PdfObject(0.0f));
  EXPECT_EQ(obj("007"), PdfObject(7));

  struct Bad {
    const char* in;
    const char* text;
  } bad[] = {
      {"1e39", "PDF parse error: non-finite PDF real number"},
      {"-inf", "PDF parse error: non-finite PDF real number"},
      {"+NaN", "PDF parse error: non-finite PDF real number"},
      {"infx", "PDF parse error: unexpected PDF object token at byte 0"},
      {".", "PDF parse error: invalid PDF real number"},
      {"+", "PDF parse error: invalid PDF real number"},
      {"12abc", "PDF parse error: invalid PDF real number"},
      {"1.2.3", "PDF parse error: invalid PDF real number"},
      {"+-5", "PDF parse error: invalid PDF real number"},
      {"1\xC3", "PDF parse error: invalid PDF number"},
  };
  for (const auto& b : bad) EXPECT_EQ(error_text(parse(b.in)), b.text) << b.in;
}

TEST(PdfLexer, KeywordsStringsNames) {
  EXPECT_EQ(error_text(parse("truex")), "PDF parse error: unexpected PDF object token at byte 0");
  EXPECT_EQ(obj("true]"), PdfObject(true));
  EXPECT_EQ(obj("false"), PdfObject(false));
  EXPECT_EQ(obj(" null "), PdfObject());
  EXPECT_EQ(error_text(parse("  }")), "PDF parse error: unexpected PDF object token at byte 2");

  // Octal escapes take up to three digits: \1011 is \101 (A) followed by a plain 1, and \777 is
  // 511, cut to its low byte 0xFF. An odd hex digit count is padded with 0, so ABC gives AB C0.
  // The explicit length 5 is needed because a NUL, which counts as white space between hex digits,
  // would end a C string early.
  struct Case {
    std::string in;
    std::string bytes;
    bool hex;
  } strings[] = {
      {"(a(b)c)", "a(b)c", false},
      {"(a\\\nb)", "ab", false},
      {"(a\\\r\nb)", "ab", false},
      {"(a\\\rb)", "ab", false},
      {"(\\1011)", "A1", false},
      {"(\\777)", "\xFF", false},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\\\q)", "\n\r\t\b\f()\\q", false},
      {"(raw\r\nline)", "raw\r\nline", false},
      {"<48 65 6C6C 6F>", "Hello", true},
      {"<ABC>", "\xAB\xC0", true},
      {std::string("<4\0001>", 5), "A", true},
      {"<>", "", true},
  };
  for (const auto& c : strings) {
    auto r = parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << error_text(r);
    EXPECT_EQ(*r, PdfObject::string(c.bytes, c.hex)) << c.in;
  }
  EXPECT_EQ(error_text(parse("(abc")), "PDF parse error: unterminated PDF literal string");
  EXPECT_EQ(error_text(parse("(abc\\")), "PDF parse error: unterminated PDF literal string");
  EXPECT_EQ(error_text(parse("<4G>")), "PDF parse error: invalid PDF hex string");
  EXPECT_EQ(error_text(parse("<41")), "PDF parse error: unterminated PDF hex string");
  EXPECT_EQ(error_text(parse("<")), "PDF parse error: unterminated PDF hex string");

  EXPECT_EQ(obj("/A#42"), PdfObject::name("AB"));
  // A # without two hex digits after it stays in the name as it is, both before a delimiter and at
  // the end of input.
  EXPECT_EQ(obj("/A#4 "), PdfObject::name("A#4"));
  EXPECT_EQ(obj("/A#4"), PdfObject::name("A#4"));
  EXPECT_EQ(obj("/ "), PdfObject::name(""));
  EXPECT_EQ(obj("/a#2f#2F"), PdfObject::name("a//"));
  PdfLexer lx(bv("A"), 0);
  EXPECT_EQ(error_text(lx.parse_name()), "PDF parse error: expected PDF name");
}

TEST(PdfLexer, ContainersAndNesting) {
  Dictionary d = obj("<</A 1 /A 2>>").as_dict() ? *obj("<</A 1 /A 2>>").as_dict() : Dictionary();
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(*d.get("A"), PdfObject(2));
  EXPECT_EQ(error_text(parse("<< /A >>")), "PDF parse error: unexpected PDF object token at byte 6");
  EXPECT_EQ(error_text(parse("<< /A 1")), "PDF parse error: expected PDF name");
  EXPECT_EQ(error_text(parse("[1 2")), "PDF parse error: unexpected end of PDF object");
  PdfLexer lx(bv("[1]"), 0);
  EXPECT_EQ(error_text(lx.parse_dictionary(0)), "PDF parse error: expected PDF dictionary");

  PdfArray arr = *obj("[1 %comment\n2]").as_array();
  EXPECT_EQ(arr, (PdfArray{PdfObject(1), PdfObject(2)}));

  auto nested = [](int n, std::string_view inner) {
    return std::string(size_t(n), '[') + std::string(inner) + std::string(size_t(n), ']');
  };
  // The outermost array is at depth 0, so 257 brackets put the innermost at depth 256, the deepest
  // allowed. A scalar counts as a level too: the 1 inside 257 arrays is at depth 257 and fails.
  EXPECT_TRUE(parse(nested(257, "")).ok());
  EXPECT_EQ(error_text(parse(nested(258, ""))), "PDF parse error: PDF object nesting limit exceeded");
  EXPECT_EQ(error_text(parse(nested(257, "1"))), "PDF parse error: PDF object nesting limit exceeded");
  // Dictionaries count one level each; deep hostile input stays an error.
  std::string dicts;
  for (int i = 0; i < 300; ++i) dicts += "<</A ";
  dicts += "1";
  for (int i = 0; i < 300; ++i) dicts += ">>";
  EXPECT_EQ(error_text(parse(dicts)), "PDF parse error: PDF object nesting limit exceeded");
  EXPECT_EQ(error_text(parse(std::string(100000, '['))), "PDF parse error: PDF object nesting limit exceeded");

  // Position 10 lies beyond the 3 bytes. The lexer must treat it as the end of input and not
  // compute a remaining length that wraps around.
  PdfLexer past(bv("1 2"), 10);
  EXPECT_EQ(past.read_regular_token(), "");
  EXPECT_EQ(error_text(past.parse_object(0)), "PDF parse error: unexpected end of PDF object");
  EXPECT_EQ(error_text(parse("  % only a comment")), "PDF parse error: unexpected end of PDF object");
}

TEST(PdfObjectModel, LossyUtf8ReplacesMaximalInvalidParts) {
  // The literals are split because a hex escape takes every hex digit that follows: \xFFB would be
  // one escape. Each replacement covers the longest prefix that could still begin a valid
  // sequence. E2 82 is one such prefix and gives one mark, but ED cannot be followed by A0, so ED,
  // A0 and 80 give three.
  EXPECT_EQ(lossy_utf8_string("A\xFF" "B"), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(lossy_utf8_string("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");  // one truncated sequence
  EXPECT_EQ(lossy_utf8_string("\xE2\x82\xAC"), "\xE2\x82\xAC");
  EXPECT_EQ(lossy_utf8_string("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8_string("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8_string("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}
