// Text runs of compiled documents: a bound value that differs from the
// compiled text only in digits is patched into the compiled run without
// shaping; anything else is shaped afresh and remembered. One cache serves
// every render of a compiled document, on any number of threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pt.h"
#include "font/faces/registry.h"
#include "pdf/writer/shaped_run.h"

namespace miraloten::pdf {

// How a pair of ASCII characters shapes.
struct AsciiPairMetrics {
  bool simple = false;
  uint16_t first_glyph = 0;
  int32_t first_advance = 0;  // within the pair, kerning included
  int32_t first_nominal = 0;  // hmtx advance of the first glyph
  uint16_t second_glyph = 0;
};

// A face with simple digits: each of "0" to "9" shapes alone to one glyph
// without offsets. Immutable but for the pair cells, each filled once.
class CompiledTextFont {
 public:
  CompiledTextFont(std::shared_ptr<const std::vector<uint8_t>> face, std::array<uint16_t, 10> digit_glyphs,
                   std::array<int32_t, 10> digit_advances, uint16_t units_per_em);

  const std::vector<uint8_t>& face() const { return *face_; }
  uint16_t digit_glyph(int d) const { return digit_glyphs_[size_t(d)]; }
  int32_t digit_advance(int d) const { return digit_advances_[size_t(d)]; }
  uint16_t units_per_em() const { return units_per_em_; }
  // Shapes the pair on first use; bytes of 128 or more are never simple.
  AsciiPairMetrics pair(uint8_t a, uint8_t b) const;

 private:
  struct Cell {
    std::once_flag once;
    AsciiPairMetrics metrics;
  };
  std::shared_ptr<const std::vector<uint8_t>> face_;
  std::array<uint16_t, 10> digit_glyphs_;
  std::array<int32_t, 10> digit_advances_;
  uint16_t units_per_em_;
  std::unique_ptr<Cell[]> cells_;  // 128 x 128
};

class CompiledTextCache {
 public:
  static constexpr size_t kMaxRuns = 20000;

  std::shared_ptr<const CompiledTextFont> resolve_font(const font::FontRegistry& registry, std::string_view family);
  std::optional<ShapedRun> find_run(const std::string& key) const;
  // Stores the run when there is room and the key is still absent.
  void store_run(const std::string& key, const ShapedRun& run);
  size_t run_count() const;

 private:
  mutable std::shared_mutex fonts_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const CompiledTextFont>> fonts_;
  mutable std::shared_mutex runs_mutex_;
  std::unordered_map<std::string, ShapedRun> runs_;
};

std::shared_ptr<const CompiledTextFont> resolve_compiled_text_font(CompiledTextCache& cache,
                                                                   const font::FontRegistry& registry,
                                                                   std::string_view family);
AsciiPairMetrics ascii_pair_metrics(const CompiledTextFont& font, uint8_t a, uint8_t b);

// The run of `text`: the template's run itself when the text is the
// template's, the template's run with digits patched when only digits in a
// number-like context differ, else the text shaped afresh (none when the
// family has no face, the registry does not shape or shaping gives nothing).
std::optional<ShapedRun> write_compiled_text_tj(CompiledTextCache& cache, const font::FontRegistry& registry,
                                                std::string_view family, std::string_view template_text,
                                                const ShapedRun* template_run,
                                                std::shared_ptr<const CompiledTextFont> font, std::string_view text);

// width + letter x (characters - 1) + word x spaces on the thousandths grid;
// not below 0.
Pt text_spacing_extent(Pt letter_spacing, Pt word_spacing, Pt width, std::string_view text);

}  // namespace miraloten::pdf
