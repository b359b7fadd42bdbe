#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"

using miraloten::core::decode_base64;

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
