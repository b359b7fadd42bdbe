/*
 * Spells numbers in Chinese, Japanese and Korean words by two routines. The Chinese one walks the
 * four decimal places and joins digit and place marker, while the Japanese and Korean tables hold
 * ready-made words that a greedy subtraction uses up from the largest weight down. The marker
 * functions add a suffix and switch to CJK decimal digits outside 1 to 9999. Tables are handed out
 * as spans over static data, so they stay valid for callers.
 */
#include "html/counters/cjk_counter.h"

#include <array>
#include <charconv>
#include <vector>

namespace miraloten::html {

namespace {

constexpr std::array<std::string_view, 10> kChineseInformal = {"零", "一", "二", "三", "四",
                                                               "五", "六", "七", "八", "九"};
constexpr std::array<std::string_view, 10> kTradFormal = {"零", "壹", "貳", "參", "肆",
                                                          "伍", "陸", "柒", "捌", "玖"};
constexpr std::array<std::string_view, 10> kSimpFormal = {"零", "壹", "贰", "叁", "肆",
                                                          "伍", "陆", "柒", "捌", "玖"};
constexpr std::array<std::string_view, 4> kInformalMarkers = {"", "十", "百", "千"};
constexpr std::array<std::string_view, 4> kFormalMarkers = {"", "拾", "佰", "仟"};

// A 36-entry table of thousands, hundreds, tens and units. With one_alone,
// 1000, 100 and 10 are the bare place marker.
struct CjkTable {
  // Owns the text that `entries` views. It is filled before the first view is taken; a later
  // change, or a copy of the table, would leave views pointing at the wrong strings.
  std::vector<std::string> storage;
  std::vector<AdditiveEntry> entries;
  CjkTable(const std::array<std::string_view, 9>& digits, const std::array<std::string_view, 3>& places,
           bool one_alone) {
    storage.reserve(36);
    static constexpr uint32_t kPlaceWeight[3] = {1000, 100, 10};
    for (int p = 0; p < 3; ++p) {
      for (int d = 9; d >= 1; --d) {
        std::string s = (one_alone && d == 1) ? std::string() : std::string(digits[d - 1]);
        s += places[p];
        storage.push_back(std::move(s));
      }
    }
    for (int d = 9; d >= 1; --d) storage.emplace_back(digits[d - 1]);
    entries.reserve(36);
    for (int i = 0; i < 36; ++i) {
      // Index 10 is in the second block of nine: 100 * (9 - 1) = 800, matching the eleventh string
      // stored, 八百 in Japanese.
      const uint32_t weight = i < 27 ? kPlaceWeight[i / 9] * static_cast<uint32_t>(9 - i % 9)
                                     : static_cast<uint32_t>(9 - (i - 27));
      entries.push_back({weight, storage[i]});
    }
  }
};

void append_ascii_decimal(std::string& out, uint64_t n) {
  char buf[24];
  // The largest uint64_t has 20 digits, so the buffer cannot run short.
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

DigitTable chinese_informal_digits() { return DigitTable(kChineseInformal); }
DigitTable trad_chinese_formal_digits() { return DigitTable(kTradFormal); }
DigitTable simp_chinese_formal_digits() { return DigitTable(kSimpFormal); }
GroupMarkers chinese_informal_markers() { return GroupMarkers(kInformalMarkers); }
GroupMarkers chinese_formal_markers() { return GroupMarkers(kFormalMarkers); }

AdditiveTable japanese_informal_table() {
  static const CjkTable table({"一", "二", "三", "四", "五", "六", "七", "八", "九"}, {"千", "百", "十"}, true);
  return table.entries;
}
AdditiveTable japanese_formal_table() {
  static const CjkTable table({"壱", "弐", "参", "四", "伍", "六", "七", "八", "九"}, {"阡", "百", "拾"}, false);
  return table.entries;
}
AdditiveTable korean_hangul_formal_table() {
  static const CjkTable table({"일", "이", "삼", "사", "오", "육", "칠", "팔", "구"}, {"천", "백", "십"}, false);
  return table.entries;
}
AdditiveTable korean_hanja_formal_table() {
  static const CjkTable table({"壹", "貳", "參", "四", "五", "六", "七", "八", "九"}, {"仟", "百", "拾"}, false);
  return table.entries;
}

std::string format_chinese_counter(uint64_t n, DigitTable digits, GroupMarkers markers, bool informal) {
  // Past 9999 there is no marker for the place, so callers divert such values beforehand.
  if (n == 0 || n > 9999) return std::string(digits[0]);
  std::string out;
  bool recorded = false, pending_zero = false;
  static constexpr uint64_t kPlace[4] = {1000, 100, 10, 1};
  for (int i = 0; i < 4; ++i) {
    const uint64_t d = (n / kPlace[i]) % 10;
    const size_t place = static_cast<size_t>(3 - i);
    if (d == 0) {
      // A zero is only noted once a digit has been written, and appears only when another digit
      // follows. So 1001 gives 一千零一 with one 零 for two empty places, and 1100 ends without any.
      if (recorded) pending_zero = true;
      continue;
    }
    if (pending_zero) {
      out += digits[0];
      pending_zero = false;
    }
    // Informal 12 is 十二, while 112 keeps its digit before the ten: 一百一十二.
    if (!(informal && n <= 19 && d == 1 && place == 1)) out += digits[d];
    out += markers[place];
    recorded = true;
  }
  if (out.empty()) out = digits[0];
  return out;
}

std::string format_additive_counter(uint64_t n, AdditiveTable table, uint64_t limit) {
  std::string out;
  if (n == 0 || n > limit) {
    append_ascii_decimal(out, n == 0 ? 1 : n);
    return out;
  }
  uint64_t rest = n;
  for (const AdditiveEntry& e : table) {
    // The loop lets a symbol repeat, which Hebrew needs: 900 is 400 + 400 + 100. Weights must not
    // be zero, or it would never end.
    while (rest >= e.weight) {
      out += e.symbol;
      rest -= e.weight;
    }
    if (rest == 0) break;
  }
  return out;
}

std::string format_cjk_additive_marker(uint64_t n, AdditiveTable table, std::string_view suffix) {
  std::string out;
  if (n >= 1 && n <= 9999) {
    out = format_additive_counter(n, table, 9999);
    out += suffix;
  } else {
    // Zero is raised to one here, giving 一、.
    out = format_cjk_counter(n < 1 ? 1 : n, cjk_decimal_digits());
    out += "、";
  }
  return out;
}

std::string format_chinese_marker(uint64_t n, DigitTable digits, GroupMarkers markers, bool informal) {
  std::string out = (n >= 1 && n <= 9999) ? format_chinese_counter(n, digits, markers, informal)
                                          : format_cjk_counter(n < 1 ? 1 : n, cjk_decimal_digits());
  out += "、";
  return out;
}

}  // namespace miraloten::html
