// A shaped text ready to paint: the "[...] TJ\n" line of glyph ids with their
// spacing adjustments and the text each glyph stands for. Its parts are
// shared, so copies are cheap and the compiled-text caches hand them out.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "font/shaping/native_shape.h"

namespace miraloten::pdf {

enum class ShapedRunOrigin : uint8_t { Shaped, Patched };

struct ShapedRun {
  std::shared_ptr<const std::string> tj;                          // one "[...] TJ\n" line
  std::shared_ptr<const std::map<uint16_t, std::string>> glyph_map;  // glyph id -> its text
  std::shared_ptr<const std::vector<font::ShapedGlyph>> glyphs;
  std::shared_ptr<const std::vector<int32_t>> nominal_advances;   // hmtx advance per glyph, 0 when unknown
  uint16_t units_per_em = 1000;
  ShapedRunOrigin origin = ShapedRunOrigin::Shaped;
  // Patched runs: the digits patched in (bit d for digit d) and their
  // glyphs, part of the glyph map besides `glyph_map`, so that new digits
  // reach the subset and the ToUnicode map without copying the map.
  uint16_t patched_digits = 0;
  std::array<uint16_t, 10> digit_glyphs{};

  // Calls f(glyph, text) for every entry of the glyph map.
  template <class F>
  void for_each_glyph_text(F&& f) const {
    if (glyph_map)
      for (const auto& [g, t] : *glyph_map) f(g, std::string_view(t));
    static constexpr char kDigits[] = "0123456789";
    for (int d = 0; d < 10; ++d)
      if (patched_digits >> d & 1) f(digit_glyphs[size_t(d)], std::string_view(kDigits + d, 1));
  }
};

}  // namespace miraloten::pdf
