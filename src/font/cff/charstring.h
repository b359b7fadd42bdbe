// The Type 2 charstring interpreter of CFF and CFF2 glyphs: drawing, hint
// declarations, subroutines, endchar composition of accented characters and
// the CFF2 blend and vsindex at the default instance. One algorithm writes
// into two sinks: the outline record (font units) and the rasteriser's glyph
// path (output space).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "font/cff/cff.h"
#include "font/sfnt/glyph_path.h"
#include "font/sfnt/outline.h"

namespace miraloten::font {

enum class CharstringResult : uint32_t { Continue = 0, Finished = 1, Failed = 2 };

// Work limits of one glyph: the nesting of subroutines is bounded, but a
// glyph could call them over and over; operators and segments are counted.
inline constexpr int kMaxSubrDepth = 10;
inline constexpr uint64_t kMaxCharstringOperators = 10'000'000;
inline constexpr uint32_t kMaxCharstringSegments = 100'000;

// What the subsetter learns from a run: every subroutine called, with the
// operand token that named it when that token came right before the call
// (empty otherwise), and the glyphs an endchar composition draws.
class CharstringTrace {
 public:
  virtual ~CharstringTrace() = default;
  virtual void subr_call(bool global, uint32_t index, Bytes operand_token) = 0;
  virtual void composition(uint16_t base_glyph, uint16_t accent_glyph) = 0;
};

// A sink that draws nothing (subsetting, validation).
struct NullGlyphSink {
  OutlineBounds bounds;
  void move_to(float x, float y) { bounds.add_point(x, y); }
  void line_to(float x, float y) { bounds.add_point(x, y); }
  void cubic_to(float a, float b, float c, float d, float x, float y) {
    bounds.add_point(a, b);
    bounds.add_point(c, d);
    bounds.add_point(x, y);
  }
  void close() {}
};

template <class Sink>
struct CharstringContext {
  std::vector<float> scalars;  // region scalars of the current vsindex (CFF2)
  std::array<float, 513> stack{};
  uint32_t stack_size = 0;
  uint32_t stack_limit = 48;  // 48 for CFF, 513 for CFF2
  const CffIndex* global_subrs = nullptr;
  const CffIndex* local_subrs = nullptr;
  Sink* sink = nullptr;
  const CffFont* composition_source = nullptr;           // CFF
  const ItemVariationStore* variation_store = nullptr;  // CFF2
  uint32_t hint_count = 0;
  float x = 0, y = 0;
  bool is_cff2 = false;
  bool vsindex_seen = false;
  bool blend_seen = false;
  bool path_open = false;
  bool contour_closed = true;
  bool width_seen = false;
  uint64_t operators_run = 0;
  uint32_t segments = 0;
  CharstringTrace* trace = nullptr;
};

// The bias added to a subroutine number, by the size of its index.
inline uint32_t subr_bias(uint32_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

CharstringResult run_cff_charstring(CharstringContext<GlyphOutline>& ctx, Bytes charstring, int depth);
CharstringResult run_cff_charstring_raster(CharstringContext<RasterGlyphPath>& ctx, Bytes charstring, int depth);

// Runs glyph `glyph` from the start state of its font: Finished is required
// of a CFF glyph, anything but Failed is accepted of a CFF2 glyph. A glyph
// id past the CharStrings count (or CFF2 scalars that cannot be had) fails.
// Sink is GlyphOutline, RasterGlyphPath or NullGlyphSink.
template <class Sink>
bool run_cff_glyph(const CffFont& font, uint16_t glyph, Sink& sink, CharstringTrace* trace = nullptr);
template <class Sink>
bool run_cff2_glyph(const Cff2Font& font, uint16_t glyph, Sink& sink, CharstringTrace* trace = nullptr);

}  // namespace miraloten::font
