// @font-face rules compile into aliases: under the family key of the rule,
// the names of the fonts that stand for the family (local() names and url()
// file stems) with the rule's weight, stretch and style ranges, size
// adjustment and Unicode ranges. No font data is fetched here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pt.h"
#include "css/syntax/syntax.h"

namespace miraloten::css {

enum class FontFaceStyle : uint8_t { Normal = 0, Italic = 1, Oblique = 2 };

using UnicodeRangeList = std::vector<std::pair<uint32_t, uint32_t>>;

struct FontFaceAlias {
  // Source names in src order, no two equal ASCII case-insensitively; shared
  // by the copies of an alias.
  std::vector<std::shared_ptr<const std::string>> sources;
  I32F32 size_adjust{int64_t(1) << 32};  // 1.0 is 100%
  // (first, last) pairs, first <= last <= U+10FFFF; none: every character.
  std::shared_ptr<const UnicodeRangeList> unicode_ranges;
  uint16_t weight_min = 400, weight_max = 400;
  uint16_t stretch_min = 1000, stretch_max = 1000;  // tenths of a percent
  FontFaceStyle style = FontFaceStyle::Normal;
};

// The family key and alias of a rule, or nothing without a usable family or
// source. Each descriptor comes from its last declaration, !important or not.
std::optional<std::pair<std::string, FontFaceAlias>> compile_font_face(std::span<const Declaration> declarations);

// The name inside local() or url(): one identifier or string, identifiers
// joined by spaces, or else the raw text without its outer quotes.
std::optional<std::string> font_face_source_name(std::string_view argument);

}  // namespace miraloten::css
