// Chinese, Japanese and Korean number words: the group-marker routine of the
// Chinese styles and the additive tables of the Japanese and Korean styles.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "html/counters/counter_formats.h"

namespace miraloten::html {

// One (weight, symbol) pair of an additive table; tables run from the
// largest weight down.
struct AdditiveEntry {
  uint32_t weight;
  std::string_view symbol;
};
using AdditiveTable = std::span<const AdditiveEntry>;

// Ten digit symbols, 0 to 9.
using DigitTable = std::span<const std::string_view, 10>;
// The markers of units, tens, hundreds and thousands.
using GroupMarkers = std::span<const std::string_view, 4>;

DigitTable chinese_informal_digits();
DigitTable trad_chinese_formal_digits();
DigitTable simp_chinese_formal_digits();
GroupMarkers chinese_informal_markers();
GroupMarkers chinese_formal_markers();

AdditiveTable japanese_informal_table();  // also Korean Hanja informal
AdditiveTable japanese_formal_table();
AdditiveTable korean_hangul_formal_table();
AdditiveTable korean_hanja_formal_table();

// n from 0 to 9999 in words with group markers ("一百零一"); zero places
// between words collapse to one zero digit, trailing ones vanish.
std::string format_chinese_counter(uint64_t n, DigitTable digits, GroupMarkers markers, bool informal);

// Walk the table from the largest weight. 0 and values past the limit give
// plain ASCII decimal (0 as "1").
std::string format_additive_counter(uint64_t n, AdditiveTable table, uint64_t limit);

// Markers: 1..9999 by the routine with the given suffix ("、" for Chinese);
// other values in CJK decimal digits followed by "、".
std::string format_cjk_additive_marker(uint64_t n, AdditiveTable table, std::string_view suffix);
std::string format_chinese_marker(uint64_t n, DigitTable digits, GroupMarkers markers, bool informal);

}  // namespace miraloten::html
