// A shaped text ready to paint: the "[...] TJ\n" line of glyph ids with their
// spacing adjustments and the text each glyph stands for. Its parts are
// shared, so copies are cheap and the compiled-text caches hand them out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "font/native_shape.h"

namespace miraloten::pdf {

enum class ShapedRunOrigin : uint8_t { Shaped, Patched };

struct ShapedRun {
  std::shared_ptr<const std::string> tj;                          // one "[...] TJ\n" line
  std::shared_ptr<const std::map<uint16_t, std::string>> glyph_map;  // glyph id -> its text
  std::shared_ptr<const std::vector<font::ShapedGlyph>> glyphs;
  std::shared_ptr<const std::vector<int32_t>> nominal_advances;   // hmtx advance per glyph, 0 when unknown
  uint16_t units_per_em = 1000;
  ShapedRunOrigin origin = ShapedRunOrigin::Shaped;
};

}  // namespace miraloten::pdf
