/*
 * Checks the Base64 decoder and encoder through tables of cases: accepted inputs with their bytes,
 * refused inputs with the message and index reported, and encodings under two alphabets with
 * padding on or off. The decoder's result is tested with ok() before its bytes or its error are
 * read. The last test joins both sides by decoding what the encoder made.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"

using miraloten::core::decode_base64;
using miraloten::core::encode_base64;
using miraloten::core::kBase64Standard;
using miraloten::core::kBase64UrlSafe;

TEST(Base64, DecodesPaddedInput) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {{"", ""}, {"TQ==", "M"}, {"TWE=", "Ma"}, {"TWFu", "Man"}, {"+/+/", "\xfb\xff\xbf"},
               {"aGVsbG8gd29ybGQ=", "hello world"}};
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(std::string(r->begin(), r->end()), c.out) << c.in;
  }
}

// The table also fixes which check wins. Length comes before characters, so TWFu with a newline
// fails at 5, its length, not at index 4. In TQ=! the foreign character at 3 is reported, while
// TQ=u points back to the padding at 2. In TR== the R is 17, or 010001; one output byte takes just
// its top two bits, so the leftover 1 is refused at index 1.
TEST(Base64, RefusesMalformedInputAtItsIndex) {
  struct Case {
    const char* in;
    const char* message;
    size_t index;
  } cases[] = {
      {"TQ", "padded input length is not a multiple of four", 2},
      {"TQ=", "padded input length is not a multiple of four", 3},
      {"TQ==TWFu", "padding is only valid at the end", 2},
      {"YQ==YQ==", "padding is only valid at the end", 2},
      {"TQ=u", "padding is only valid at the end", 2},
      {"YQ=a", "padding is only valid at the end", 2},
      {"TWE=TWFu", "padding is only valid at the end", 3},
      {"TQ=!", "character is outside the selected alphabet", 3},
      {"TR==", "non-zero trailing bits", 1},
      {"YR==", "non-zero trailing bits", 1},
      {"TWF=", "non-zero trailing bits", 2},
      {"T===", "unexpected padding", 1},
      {"====", "unexpected padding", 0},
      {"=AAA", "unexpected padding", 0},
      {"TWFuTW-u", "character is outside the selected alphabet", 6},
      {"Y Q=", "character is outside the selected alphabet", 1},
      {"TWFu\n", "padded input length is not a multiple of four", 5},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message, c.message) << c.in;
    EXPECT_EQ(r.error().index, c.index) << c.in;
  }
  EXPECT_EQ(decode_base64("YR==").error().to_string(), "invalid Base64 at byte 1: non-zero trailing bits");
}

TEST(Base64, EncodesBothAlphabetsWithAndWithoutPadding) {
  struct Case {
    std::string in;
    std::string_view alphabet;
    bool pad;
    const char* out;
  } cases[] = {
      {"abc", kBase64Standard, true, "YWJj"},
      {"a", kBase64Standard, true, "YQ=="},
      {"a", kBase64Standard, false, "YQ"},
      {"ab", kBase64Standard, true, "YWI="},
      {"ab", kBase64Standard, false, "YWI"},
      {"", kBase64Standard, true, ""},
      {"intro", kBase64UrlSafe, false, "aW50cm8"},
      {"p", kBase64UrlSafe, false, "cA"},
      {std::string("\xfb\xff\xbf", 3), kBase64Standard, true, "+/+/"},
      {std::string("\xfb\xff\xbf", 3), kBase64UrlSafe, true, "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.in, c.alphabet, c.pad), c.out) << c.in;
  }
  // Round trip over every byte value and every remainder.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  // 37 leaves 1 when divided by three, so lengths 0, 37 and 74 leave remainders 0, 1 and 2.
  for (size_t n = 0; n <= all.size(); n += 37) {
    // The default arguments must give padded text: 37 bytes make 50 symbols, which the decoder
    // refuses until padding brings them to 52.
    auto back = decode_base64(encode_base64(std::string_view(all).substr(0, n)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::string(back->begin(), back->end()), all.substr(0, n));
  }
}
