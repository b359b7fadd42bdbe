// Text shaping: one UTF-8 text in one sfnt face to positioned glyphs, with
// GSUB and GPOS over the raw font bytes, Arabic joining, Devanagari
// reordering, fractions, mirroring and variation sequences.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string_view>
#include <vector>

#include "font/sfnt/be_read.h"
#include "font/shaping/feature_marks.h"

namespace miraloten::font {

// One glyph of a shaped text. Lengths are font units.
struct ShapedGlyph {
  uint32_t cluster = 0;     // UTF-8 byte offset (after the leading switch marks)
  uint32_t code_point = 0;  // the character the glyph stands for
  int32_t x_advance = 0;
  int32_t y_advance = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
  uint16_t glyph_id = 0;
  bool operator==(const ShapedGlyph&) const = default;
};

struct ShapedText {
  std::vector<ShapedGlyph> glyphs;  // in visual order, left to right
  uint16_t units_per_em = 1000;
};

class TablePlans;
struct ShapeFace;

// What shaping can read once from a font's layout tables and reuse for every
// text: the plans of the GSUB and GPOS lookups, which of their tables ascend,
// the GDEF glyph classes. Made for one font's bytes (which must stay alive
// and unchanged while it is used), it never changes afterwards but for the
// stage lookups its plans keep as they are first asked for (published once,
// under a lock), so any number of threads may shape with it at once. Results are the same with it
// as without it; only faster.
class ShapeCache {
 public:
  explicit ShapeCache(Bytes font);
  ~ShapeCache();
  ShapeCache(const ShapeCache&) = delete;
  ShapeCache& operator=(const ShapeCache&) = delete;
  // Whether it was made for these very bytes.
  bool serves(Bytes font) const { return font.data() == font_.data() && font.size() == font_.size(); }
  const TablePlans* gsub() const { return gsub_.get(); }
  const TablePlans* gpos() const { return gpos_.get(); }
  std::span<const uint8_t> glyph_classes() const { return glyph_classes_; }
  // The hmtx advance of every glyph below numGlyphs (-1 where it cannot be read).
  std::span<const int32_t> advances() const { return advances_; }
  // The face's tables as shaping reads them (with these advances), copied
  // by each shaping instead of reading the table directory again; none when
  // the directory cannot be read.
  const ShapeFace* face() const { return face_.get(); }
  // For left-to-right text of `script` shaped with its default features:
  // one bit per glyph below numGlyphs, set where no substitution those
  // stages run can act on the glyph (it is in none of their lookups' first
  // Coverages), so that a text of such glyphs alone, with no fraction to
  // mark, passes substitution unchanged. Null when that cannot be told
  // (a damaged or unplanned lookup, a stage that cannot be read, Arabic and
  // Devanagari); read once per script and kept, as stage lookups are.
  const std::vector<uint64_t>* substitution_inert_glyphs(uint32_t script) const;

 private:
  struct InertGlyphs {
    uint32_t script;
    std::optional<std::vector<uint64_t>> bits;
  };
  static constexpr size_t kInertSlots = 16;
  mutable std::array<std::atomic<const InertGlyphs*>, kInertSlots> inert_{};
  mutable std::mutex inert_write_;
  mutable std::vector<std::unique_ptr<const InertGlyphs>> inert_owned_;  // under inert_write_

  Bytes font_;
  std::unique_ptr<ShapeFace> face_;
  static constexpr uint32_t kLowCodePoints = 0x250;
  std::vector<int32_t> low_glyphs_;  // the face's glyph of each code point below kLowCodePoints, -1 for none
  std::unique_ptr<TablePlans> gsub_, gpos_;
  std::vector<uint8_t> glyph_classes_;
  std::vector<int32_t> advances_;
};

// Shapes `text` with face 0 of `font`. Nothing when the table directory cannot
// be read, or when a substitution or positioning stage meets a malformed
// table or a script the table does not support: shaping is all or nothing.
// A cache made for the same bytes is used; one made for other bytes is not.
std::optional<ShapedText> shape_text(Bytes font, std::string_view text, const ShapeCache* cache = nullptr);

}  // namespace miraloten::font
