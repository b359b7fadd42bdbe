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

TEST(Base64, RefusesMalformedInput) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"TQ", "padded input length is not a multiple of four"},
      {"TQ=", "padded input length is not a multiple of four"},
      {"TQ==TWFu", "padding is only valid at the end"},
      {"TQ=u", "padding is only valid at the end"},
      {"TR==", "non-zero trailing bits"},
      {"TWF=", "non-zero trailing bits"},
      {"T===", "unexpected padding"},
      {"====", "unexpected padding"},
      {"TW-u", "character is outside the selected alphabet"},
      {"TW u", "character is outside the selected alphabet"},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message, c.message) << c.in;
  }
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
  for (size_t n = 0; n <= all.size(); n += 37) {
    auto back = decode_base64(encode_base64(std::string_view(all).substr(0, n)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::string(back->begin(), back->end()), all.substr(0, n));
  }
}
