// Counter texts: decimal values and the East Asian list styles that are
// not written digit for digit.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace miraloten::html {

// A signed value in decimal, "-" leading when negative.
std::string format_counter_negative(int32_t value);

// The decimal digits of `value`, each replaced by its symbol (0 to 9).
std::string format_cjk_counter(uint64_t value, std::span<const std::string_view, 10> digits);

// Additive: each row (weight, symbol), in descending weight order, used at
// most once. Values outside 1..limit, or that used no row, are written in
// ASCII digits.
std::string format_cjk_counter_grouped(uint64_t value, std::span<const std::pair<uint64_t, std::string_view>> rows,
                                       size_t row_count, uint64_t limit);

// The CJK decimal digits 〇 一 ... 九.
std::span<const std::string_view, 10> cjk_decimal_digits();

std::string format_cjk_earthly_branch(uint64_t value);
std::string format_cjk_heavenly_stem(uint64_t value);
std::string format_japanese_informal(uint64_t value);  // also korean-hanja-informal
std::string format_japanese_formal(uint64_t value);
std::string format_korean_hangul_formal(uint64_t value);
std::string format_korean_hanja_formal(uint64_t value);

}  // namespace miraloten::html
