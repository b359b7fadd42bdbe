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
#include <unordered_map>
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

// The writer's shaped lines by shaped_run_cache_key: only the "[...] TJ\n"
// line is kept, since a hit reads nothing else (the glyph map went into the
// font's used glyphs when the text was first shaped, and adding it again
// changes nothing). Bounded in two generations: when the current one is
// full it becomes the old one and the old one goes; a hit in the old one
// moves back. Distinct texts grow with the document (a long one has few
// repeated lines), so without a bound the cache would too. A text shaped
// again gives the same line, so the bound changes no byte.
class ShapedLineCache {
 public:
  static constexpr size_t kGenerationSize = 4096;

  const std::string* find(const std::string& key) {
    if (auto it = current_.find(key); it != current_.end()) return &it->second;
    auto old = old_.find(key);
    if (old == old_.end()) return nullptr;
    auto node = old_.extract(old);
    return &insert_node(std::move(node));
  }
  const std::string& insert(const std::string& key, std::string tj) {
    if (current_.size() >= kGenerationSize) retire();
    return current_.insert_or_assign(key, std::move(tj)).first->second;
  }
  size_t size() const { return current_.size() + old_.size(); }

 private:
  using Map = std::unordered_map<std::string, std::string>;
  void retire() {
    old_ = std::move(current_);
    current_ = Map();
  }
  const std::string& insert_node(Map::node_type node) {
    if (current_.size() >= kGenerationSize) retire();
    return current_.insert(std::move(node)).position->second;
  }
  Map current_, old_;
};

}  // namespace miraloten::pdf
