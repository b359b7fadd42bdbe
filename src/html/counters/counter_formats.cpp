/*
 * Turns counter values into text by swapping digits for symbols, by looking up short symbol lists,
 * or by an additive walk over 36 ready-made words. Each additive table is built on first use and
 * kept in a static, so its string views stay valid. The Japanese and Korean formatters take 1 to
 * 9999 from these tables and write other values in CJK decimal digits.
 */
#include "html/counters/counter_formats.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace miraloten::html {

namespace {

using Row = std::pair<uint64_t, std::string_view>;
using RowTable = std::array<Row, 36>;

struct MarkerAdditiveStyle {
  std::array<std::string_view, 9> digits;
  std::string_view ten, hundred, thousand;
  bool one_with_digit;  // 10 written digit + marker rather than the marker alone
};

// The 36 rows 9000 ... 1000, 900 ... 100, 90 ... 10, 9 ... 1.
RowTable make_rows(const MarkerAdditiveStyle& s, std::vector<std::string>& storage) {
  RowTable rows{};
  // Rows take views of the strings while storage is still growing. Without this reserve a
  // reallocation would move short strings, whose bytes lie inside the string object, and leave
  // earlier rows dangling.
  storage.reserve(36);
  const std::string_view markers[3] = {s.thousand, s.hundred, s.ten};
  const uint64_t weights[3] = {1000, 100, 10};
  size_t at = 0;
  for (int place = 0; place < 4; ++place) {
    for (int n = 9; n >= 1; --n) {
      std::string symbol;
      if (place == 3) {
        symbol = s.digits[n - 1];
      } else {
        if (n > 1 || s.one_with_digit) symbol = s.digits[n - 1];
        symbol += markers[place];
      }
      storage.push_back(std::move(symbol));
      rows[at++] = {place == 3 ? uint64_t(n) : weights[place] * uint64_t(n), storage.back()};
    }
  }
  return rows;
}

struct Table {
  // Must be declared before `rows`: members are initialized in declaration order, and the
  // initializer of `rows` fills this vector. A copied Table would still view the strings of its
  // source.
  std::vector<std::string> storage;
  RowTable rows;
  explicit Table(const MarkerAdditiveStyle& s) : rows(make_rows(s, storage)) {}
};

const Table& japanese_informal() {
  static const Table t(MarkerAdditiveStyle{{"一", "二", "三", "四", "五", "六", "七", "八", "九"}, "十", "百", "千", false});
  return t;
}
const Table& japanese_formal() {
  static const Table t(MarkerAdditiveStyle{{"壱", "弐", "参", "四", "伍", "六", "七", "八", "九"}, "拾", "百", "阡", true});
  return t;
}
const Table& korean_hangul_formal() {
  static const Table t(MarkerAdditiveStyle{{"일", "이", "삼", "사", "오", "육", "칠", "팔", "구"}, "십", "백", "천", true});
  return t;
}
const Table& korean_hanja_formal() {
  static const Table t(MarkerAdditiveStyle{{"壹", "貳", "參", "四", "五", "六", "七", "八", "九"}, "拾", "百", "仟", true});
  return t;
}

std::string additive(uint64_t value, const Table& t) {
  // Zero goes to the digit routine and gives 〇.
  if (value >= 1 && value <= 9999) return format_cjk_counter_grouped(value, t.rows, t.rows.size(), 9999);
  return format_cjk_counter(value, cjk_decimal_digits());
}

}  // namespace

std::string format_counter_negative(int32_t value) { return std::to_string(value); }

std::span<const std::string_view, 10> cjk_decimal_digits() {
  static constexpr std::array<std::string_view, 10> digits = {"〇", "一", "二", "三", "四",
                                                                "五", "六", "七", "八", "九"};
  return digits;
}

std::string format_cjk_counter(uint64_t value, std::span<const std::string_view, 10> digits) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string out;
  // Each CJK decimal digit takes three bytes in UTF-8; the figure only sizes the buffer.
  out.reserve(static_cast<size_t>(r.ptr - buf) * 3);
  for (const char* p = buf; p != r.ptr; ++p) out += digits[static_cast<size_t>(*p - '0')];
  return out;
}

std::string format_cjk_counter_grouped(uint64_t value, std::span<const std::pair<uint64_t, std::string_view>> rows,
                                       size_t row_count, uint64_t limit) {
  if (value >= 1 && value <= limit) {
    std::string out;
    uint64_t rest = value;
    // A count larger than the span is cut to the rows that exist.
    const size_t n = std::min(row_count, rows.size());
    for (size_t i = 0; i < n && rest > 0; ++i) {
      // With a row for each multiple of each place, one pass is enough: 3205 uses 3000, 200 and 5.
      // A zero weight is skipped because it would add its symbol without reducing the rest.
      if (rows[i].first != 0 && rows[i].first <= rest) {
        out += rows[i].second;
        rest -= rows[i].first;
      }
    }
    if (!out.empty()) return out;
  }
  return std::to_string(value);
}

std::string format_cjk_earthly_branch(uint64_t value) {
  static constexpr std::string_view symbols[12] = {"子", "丑", "寅", "卯", "辰", "巳",
                                                   "午", "未", "申", "酉", "戌", "亥"};
  // Values do not wrap round: 13 is written "13", not 子 again.
  if (value >= 1 && value <= 12) return std::string(symbols[value - 1]);
  return std::to_string(value);
}

std::string format_cjk_heavenly_stem(uint64_t value) {
  static constexpr std::string_view symbols[10] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
  if (value >= 1 && value <= 10) return std::string(symbols[value - 1]);
  return std::to_string(value);
}

std::string format_japanese_informal(uint64_t value) { return additive(value, japanese_informal()); }
std::string format_japanese_formal(uint64_t value) { return additive(value, japanese_formal()); }
std::string format_korean_hangul_formal(uint64_t value) { return additive(value, korean_hangul_formal()); }
std::string format_korean_hanja_formal(uint64_t value) { return additive(value, korean_hanja_formal()); }

}  // namespace miraloten::html
