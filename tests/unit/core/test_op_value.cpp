/*
 * Builds values from native C++ types and reads each back with std::get by type, which throws if
 * another alternative is held, so the tests check the chosen node as well as the value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/op_value.h"

using miraloten::core::OpValue;

// Each native value lands in the node that keeps its sign and width.
TEST(OpValue, NativeValuesPickTheirNode) {
  EXPECT_EQ(std::get<int64_t>(OpValue(-5).v), -5);
  EXPECT_EQ(std::get<int64_t>(OpValue(std::numeric_limits<int64_t>::min()).v), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(std::get<uint64_t>(OpValue(uint32_t{4294967295u}).v), 4294967295u);
  EXPECT_EQ(std::get<uint64_t>(OpValue(size_t{7}).v), 7u);
  EXPECT_EQ(std::get<bool>(OpValue(true).v), true);
  // The float is widened, not reparsed: 0.1f as a double differs from the double 0.1.
  EXPECT_EQ(std::get<double>(OpValue(0.1f).v), static_cast<double>(0.1f));
  // A string literal converts to bool by a built-in conversion, so text must be caught before the
  // bool case can take it.
  EXPECT_EQ(std::get<std::string>(OpValue("x").v), "x");
  EXPECT_EQ(std::get<std::string>(OpValue(std::string_view("y")).v), "y");
  EXPECT_TRUE(OpValue(std::optional<int>()).is_none());
  EXPECT_EQ(std::get<int64_t>(OpValue(std::optional<int>(3)).v), 3);
  EXPECT_EQ(std::get<OpValue::Bytes>(OpValue::bytes(std::string("\0a", 2)).v).data, std::string("\0a", 2));
  auto list = OpValue::str_list({"a", "b"});
  ASSERT_EQ(std::get<OpValue::List>(list.v).size(), 2u);
  EXPECT_EQ(std::get<OpValue::Tuple>(OpValue::tuple({1, "a"}).v).items.size(), 2u);
}
