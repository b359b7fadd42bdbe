/*
 * Pins the JSON parser's contract from the outside: which documents it accepts, which message and
 * byte offset it gives for those it rejects, and which of three representations a number ends up
 * in. The accepting tables go through parse_render, which flattens either a value or an error into
 * one string, so a mismatch shows what came back. The rejecting tables compare message and offset
 * separately. The remaining tests cover key lookup, conversion to an unsigned count, and nesting
 * deep enough to overflow the stack of a recursive parser.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "audit/json.h"

using namespace miraloten::audit;

namespace {

// Compact rendering for comparisons: numbers tagged by kind (u, n, f).
std::string render(const JsonValue& v) {
  // Strings are printed without escaping and objects in their stored order, so the expected texts
  // also pin decoded bytes and key order.
  switch (v.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return *v.as_bool() ? "true" : "false";
    case JsonValue::Kind::Number: {
      const JsonNumber& n = *v.as_number();
      // The tag keeps apart values that would print alike: 1 renders as u1 and 1.0 as f1.
      if (auto* u = std::get_if<uint64_t>(&n.value)) return "u" + std::to_string(*u);
      if (auto* i = std::get_if<int64_t>(&n.value)) return "n" + std::to_string(*i);
      char buf[40];
      // Seventeen significant digits tell any two different doubles apart, so an error in the last
      // bit of a conversion shows. The longest finite result, such as f-1.7976931348623157e+308,
      // has 25 characters and fits the buffer.
      std::snprintf(buf, sizeof buf, "f%.17g", std::get<double>(n.value));
      return buf;
    }
    case JsonValue::Kind::Text: return "\"" + *v.as_text() + "\"";
    case JsonValue::Kind::List: {
      std::string out = "[";
      // Before the first element the text holds just the opening bracket, so a size above 1 means
      // a comma is due.
      for (const auto& c : *v.as_list()) out += (out.size() > 1 ? "," : "") + render(c);
      return out + "]";
    }
    case JsonValue::Kind::Object: {
      std::string out = "{";
      for (const auto& [k, c] : *v.as_object()) out += (out.size() > 1 ? "," : "") + k + ":" + render(c);
      return out + "}";
    }
  }
  return "?";
}

// A rejected document becomes an "error ..." string instead of being dereferenced, so an
// unexpected failure appears as an ordinary mismatch with its offset and message.
std::string parse_render(std::string_view text) {
  auto r = parse_json_document(text);
  if (!r.ok()) return "error " + r.error().debug_string();
  return render(*r);
}

}  // namespace

TEST(Json, AcceptedDocuments) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {" {} ", "{}"},
      {"\t[\r\n]\n", "[]"},
      {"[null,true,false]", "[null,true,false]"},
      {R"({"b":1,"a":[2,{"c":null}]})", "{a:[u2,{c:null}],b:u1}"},
      {R"({"a":1,"a":2})", "{a:u2}"},
      {R"({"ab":1,"b":2,"a":3,"":4})", "{:u4,a:u3,ab:u1,b:u2}"},
      {R"({"a":1,"b":2,"a":3})", "{a:u3,b:u2}"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\"\\/\b\f\n\r\t\""},
      {R"("\u0041\u00e9\u20AC")", "\"A\xc3\xa9\xe2\x82\xac\""},
      {R"("\uD83D\uDE00")", "\"\xf0\x9f\x98\x80\""},
      {"\"\xf0\x9f\x98\x80 \xe4\xb8\x96\"", "\"\xf0\x9f\x98\x80 \xe4\xb8\x96\""},
      {std::string("\"\\u0000\"", 8), std::string("\"\0\"", 3)},
      {"[[[[[]]]]]", "[[[[[]]]]]"},
      {"[1 , 2\t,\n3 ]", "[u1,u2,u3]"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_render(c.input), c.want) << c.input;
}

// Offsets count bytes, and where they point depends on the error. A misspelt literal is reported
// at its start ("[fals]" gives 1), malformed UTF-8 at the first byte of the sequence, and a number
// out of range just past its last character ("1e400" gives 5). "nullx" is a complete null followed
// by trailing data at 4. In the last case the bad second surrogate is noticed after both escapes:
// 1 quote + 6 + 6 = 13.
TEST(Json, RejectedDocumentsGiveMessageAndOffset) {
  struct Case {
    std::string input;
    size_t offset;
    const char* message;
  } cases[] = {
      {"", 0, "unexpected end of input"},
      {"   ", 3, "unexpected end of input"},
      {"[", 1, "unexpected end of input"},
      {"{} x", 3, "trailing data after root value"},
      {"[1]]", 3, "trailing data after root value"},
      {"nullx", 4, "trailing data after root value"},
      {"[1,]", 3, "expected a JSON value"},
      {"[1 2]", 3, "expected ',' or ']' in array"},
      {"[1", 2, "expected ',' or ']' in array"},
      {"[truex]", 5, "expected ',' or ']' in array"},
      {"[0x1]", 2, "expected ',' or ']' in array"},
      {"{", 1, "expected a quoted object key"},
      {"{'a':1}", 1, "expected a quoted object key"},
      {"{1:1}", 1, "expected a quoted object key"},
      {R"({"a":1,})", 7, "expected a quoted object key"},
      {R"({"a" 1})", 5, "expected ':' after object key"},
      {R"({"a")", 4, "expected ':' after object key"},
      {R"({"a":})", 5, "expected a JSON value"},
      {R"({"a":1 "b":2})", 7, "expected ',' or '}' in object"},
      {R"({"a":1)", 6, "expected ',' or '}' in object"},
      {"+1", 0, "expected a JSON value"},
      {".5", 0, "expected a JSON value"},
      {"True", 0, "expected a JSON value"},
      {"NaN", 0, "expected a JSON value"},
      {"/**/1", 0, "expected a JSON value"},
      {"\xef\xbb\xbf{}", 0, "expected a JSON value"},
      {"\f1", 0, "expected a JSON value"},
      {"tru", 0, "invalid literal"},
      {"nul", 0, "invalid literal"},
      {"[fals]", 1, "invalid literal"},
      {"01", 1, "leading zero in number"},
      {"-01", 2, "leading zero in number"},
      {"-", 1, "expected digits after sign"},
      {"[-]", 2, "expected digits after sign"},
      {"-Infinity", 1, "expected digits after sign"},
      {"1.", 2, "expected digits after decimal point"},
      {"1.e5", 2, "expected digits after decimal point"},
      {"1e", 2, "expected exponent digits"},
      {"1e+", 3, "expected exponent digits"},
      {"1E-x", 3, "expected exponent digits"},
      {"1e400", 5, "number is outside the supported range"},
      {"[-1e400]", 7, "number is outside the supported range"},
      {"\"abc", 4, "unterminated string"},
      {"\"a\tb\"", 2, "unescaped control byte in string"},
      {std::string("\"a\0\"", 4), 2, "unescaped control byte in string"},
      {"\"\xff\"", 1, "invalid UTF-8 in string"},
      {"\"a\xc0\xaf\"", 2, "invalid UTF-8 in string"},
      {"\"\xed\xa0\x80\"", 1, "invalid UTF-8 in string"},
      {"\"\xf4\x90\x80\x80\"", 1, "invalid UTF-8 in string"},
      {"\"\xe2\x82\"", 1, "invalid UTF-8 in string"},
      {"\"\\", 2, "unterminated escape sequence"},
      {"\"\\x\"", 3, "unknown escape sequence"},
      {"\"\\U0041\"", 3, "unknown escape sequence"},
      {"\"\\u12\"", 5, "expected four hexadecimal Unicode digits"},
      {"\"\\u12", 5, "expected four hexadecimal Unicode digits"},
      {"\"\\uD83D\\u12G4\"", 11, "expected four hexadecimal Unicode digits"},
      {"\"\\uDE00\"", 7, "unexpected low surrogate"},
      {"\"\\uD83D\"", 7, "high surrogate must be followed by a low surrogate"},
      {"\"\\uD83Dx\"", 7, "high surrogate must be followed by a low surrogate"},
      {"\"\\uD83D\\n\"", 8, "high surrogate must be followed by a low surrogate"},
      {"\"\\uD83D\\", 8, "high surrogate must be followed by a low surrogate"},
      {"\"\\uD83D\\u0041\"", 13, "invalid low surrogate"},
      {"\"\\uD83D\\uD83D\"", 13, "invalid low surrogate"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_document(c.input);
    // Stops the test here, since the error may be read only from a failed result.
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
    EXPECT_EQ(r.error().offset, c.offset) << c.input;
  }
}

// An integer without fraction or exponent stays exact while it fits: unsigned when it has no minus
// sign, signed when it has one, "-0" included. Beyond 64 bits, or with a fraction or exponent, it
// becomes a double. So 9007199254740993 (2^53 + 1) survives as an integer, but with ".0" it rounds
// to 9007199254740992. The two inputs near 2.47e-324 lie on either side of half the smallest
// subnormal: one rounds up to it, the other down to zero.
TEST(Json, NumberKindsAtTheEdges) {
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {"0", "u0"},
      {"-0", "n0"},
      {"-0.0", "f-0"},
      {"1.0", "f1"},
      {"1E2", "f100"},
      {"18446744073709551615", "u18446744073709551615"},
      {"18446744073709551616", "f1.8446744073709552e+19"},
      {"-9223372036854775808", "n-9223372036854775808"},
      {"-9223372036854775809", "f-9.2233720368547758e+18"},
      {"-18446744073709551616", "f-1.8446744073709552e+19"},
      {"9007199254740993", "u9007199254740993"},
      {"9007199254740993.0", "f9007199254740992"},
      {"1.7976931348623157e308", "f1.7976931348623157e+308"},
      {"1.7976931348623158e308", "f1.7976931348623157e+308"},
      {"4.9406564584124654e-324", "f4.9406564584124654e-324"},
      {"2.4703282292062328e-324", "f4.9406564584124654e-324"},
      {"2.4703282292062327e-324", "f0"},
      {"-1e-400", "f-0"},
      {"0e999999999999999999", "f0"},
      {"1e-999999999999999999", "f0"},
      {"0.0000000001e310", "f1.0000000000000001e+300"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_render(c.input), c.want) << c.input;
  // Too small a magnitude turns into zero, but too large a one is an error. The value decides, not
  // the written exponent: 100e307 is 1e309 and fails, while 0.0000000001e310 above is accepted.
  // The offset is the full length because the whole number is read before its range is judged.
  for (const char* overflow : {"1.7976931348623159e308", "100e307", "1000000000000000000000e300", "1e999999999999999999",
                               "-1e309"}) {
    auto r = parse_json_document(overflow);
    ASSERT_FALSE(r.ok()) << overflow;
    EXPECT_EQ(r.error().message, "number is outside the supported range");
    EXPECT_EQ(r.error().offset, std::string_view(overflow).size());
  }
  // Zero and negative zero compare equal, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(std::get<double>(parse_json_document("-1e-400")->as_number()->value)));
}

TEST(Json, ObjectGetAndCounts) {
  auto doc = parse_json_document(R"({"a":1,"ab":"x","b":[]})");
  ASSERT_TRUE(doc.ok());
  ASSERT_NE(json_object_get(*doc, "ab"), nullptr);
  EXPECT_EQ(*json_object_get(*doc, "ab")->as_text(), "x");
  // Keys match exactly, by case and full length. A missing key gives null, and so does a lookup in
  // a value that is not an object.
  EXPECT_EQ(json_object_get(*doc, "A"), nullptr);
  EXPECT_EQ(json_object_get(*doc, "abc"), nullptr);
  EXPECT_EQ(json_object_get(*json_object_get(*doc, "b"), "a"), nullptr);  // not an object

  // Any whole, non-negative number below 2^64 converts, whichever kind it was stored as: 3.0 is a
  // double and -0 a signed integer, yet both have a count. The largest unsigned value passes, and
  // 2^64, one more, does not.
  struct Case {
    const char* input;
    std::optional<uint64_t> want;
  } cases[] = {
      {"7", 7},
      {"18446744073709551615", UINT64_MAX},
      {"-0", 0},
      {"-1", std::nullopt},
      {"3.0", 3},
      {"-0.0", 0},
      {"1e19", 10000000000000000000ull},
      {"18446744073709551616", std::nullopt},  // 2^64 as a float
      {"2.5", std::nullopt},
      {"-2.0", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_as_unsigned(*parse_json_document(c.input)), c.want) << c.input;
}

TEST(Json, DeepNestingNeitherRecursesNorCrashes) {
  const size_t depth = 1000000;
  std::string open(depth, '[');
  // The error offset equals the depth, which shows that all the brackets were consumed before the
  // end of input was reported.
  auto r = parse_json_document(open);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "unexpected end of input");
  EXPECT_EQ(r.error().offset, depth);

  std::string nested = open + std::string(depth, ']');
  auto ok = parse_json_document(nested);
  ASSERT_TRUE(ok.ok());  // and is torn down without recursion at scope end

  std::string objects;
  // Builds 100,000 nested objects around a single 1, since objects nest through a key and a colon
  // and not just a bracket.
  for (size_t i = 0; i < depth / 10; ++i) objects += "{\"a\":";
  objects += "1" + std::string(depth / 10, '}');
  EXPECT_TRUE(parse_json_document(objects).ok());
}

TEST(Json, ParseErrorDebugForm) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((ParseError{3, "invalid literal"}).debug_string(), "ParseError { offset: 3, message: \"invalid literal\" }");
}
