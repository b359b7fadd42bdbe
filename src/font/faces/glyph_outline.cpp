/*
 * Turns glyphs into outline segments, bounding boxes and the measures derived from them. TrueType
 * glyphs are decoded here, composites recursively, into one list of points and contour ends, which
 * is then written as segments; CFF and CFF2 glyphs run through their charstring interpreters. The
 * registry services find a face, map characters to glyphs and load outlines on top of that, with
 * parsed CFF tables cached per face and character bounds remembered per thread. Font-relative
 * units come last and fall back on those bounds when the OS/2 table lacks a height.
 */
#include "font/faces/glyph_outline.h"

#include <algorithm>
#include <cmath>

#include "font/cff/cff.h"
#include "font/cff/charstring.h"
#include "font/sfnt/metrics.h"
#include "font/shaping/native_shape.h"
#include "font/shaping/unshaped_text.h"
#include "font/faces/registry.h"

namespace miraloten::font {

namespace {

// Flag bits of a composite glyph's component record. They settle how many bytes follow the glyph
// index and how these are read.
constexpr uint16_t kArg1And2AreWords = 0x0001;
constexpr uint16_t kArgsAreXyValues = 0x0002;
constexpr uint16_t kRoundXyToGrid = 0x0004;
constexpr uint16_t kWeHaveAScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kWeHaveAnXAndYScale = 0x0040;
constexpr uint16_t kWeHaveATwoByTwo = 0x0080;
constexpr uint16_t kWeHaveInstructions = 0x0100;
constexpr uint16_t kScaledComponentOffset = 0x0800;
constexpr uint16_t kUnscaledComponentOffset = 0x1000;

// Signed fixed point with 14 fraction bits: 0x4000 reads as 1.0 and 0xC000 as -1.0.
float f2dot14(Bytes b, uint64_t at) { return float(be16s(b, at)) / 16384.0f; }

// Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
float round_half_away(float v) { return std::round(v); }

// Decodes one glyph with all its components. visited_ and components_ belong to that single walk,
// so each top-level glyph needs a new decoder.
class GlyfDecoder {
 public:
  // Has to succeed before decode is called. The sizes asked for reach the glyph count at byte 4 of
  // maxp and the loca format at byte 50 of head.
  bool init(const SfntDirectory& tables) {
    auto maxp = find_sfnt_table(tables, sfnt_tag("maxp"));
    auto head = find_sfnt_table(tables, sfnt_tag("head"));
    auto loca = find_sfnt_table(tables, sfnt_tag("loca"));
    auto glyf = find_sfnt_table(tables, sfnt_tag("glyf"));
    if (!maxp || maxp->size() < 6 || !head || !loca || !glyf || head->size() < 52) return false;
    num_glyphs_ = be16(*maxp, 4);
    int16_t format = be16s(*head, 50);
    if (format != 0 && format != 1) return false;
    long_ = format == 1;
    loca_ = *loca;
    glyf_ = *glyf;
    return true;
  }

  // Appends the glyph's contours to `out`.
  bool decode(uint16_t g, int depth, GlyfContours& out) {
    if (depth > kMaxCompositeDepth) return false;
    // Holds the path from the top glyph down to this one, not all glyphs seen. A component may
    // therefore appear twice side by side but cannot contain itself.
    if (std::find(visited_.begin(), visited_.end(), g) != visited_.end()) return false;
    if (g >= num_glyphs_) return false;
    uint64_t start, end;
    if (!long_) {
      // A glyph's end is the next entry's start, so entry g + 1 must be there as well.
      if (!fits(loca_, 0, 2ull * g + 4)) return false;
      // Short entries store half the byte offset: 50 means byte 100.
      start = 2ull * be16(loca_, 2ull * g);
      end = 2ull * be16(loca_, 2ull * g + 2);
    } else {
      if (!fits(loca_, 0, 4ull * g + 8)) return false;
      start = be32(loca_, 4ull * g);
      end = be32(loca_, 4ull * g + 4);
    }
    // An empty glyph (a space) has no outline of its own, but as a component it just adds nothing:
    // tone letters and the like are composites over such glyphs.
    if (start == end && depth > 0 && end <= glyf_.size()) return true;
    // At the top level an empty glyph fails here. The 10 bytes are the contour count and the
    // bounding box that start a glyph.
    if (start >= end || end > glyf_.size() || end - start < 10) return false;
    Bytes glyph = glyf_.subspan(start, end - start);
    visited_.push_back(g);
    const int16_t contours = be16s(glyph, 0);
    // A negative contour count marks a composite; zero adds nothing and still succeeds.
    bool ok = contours < 0 ? composite(glyph, depth, out) : contours == 0 ? true : simple(glyph, contours, out);
    visited_.pop_back();
    return ok;
  }

 private:
  Bytes glyf_, loca_;
  bool long_ = false;
  uint16_t num_glyphs_ = 0;
  std::vector<uint16_t> visited_;
  // Counts components over the whole tree and is not reset between levels, which bounds the total
  // work where the depth limit alone would not.
  size_t components_ = 0;

  // Appends a glyph with contours of its own. After the header come the last point index of each
  // contour, the instructions, the flags, then all x and all y deltas.
  bool simple(Bytes g, int16_t n, GlyfContours& out) {
    const uint64_t L = g.size();
    if (10 + 2ull * n > L) return false;
    int32_t previous = -1;
    for (int i = 0; i < n; ++i) {
      int32_t e = be16(g, 10 + 2ull * i);
      // Contour ends must rise strictly, so the last one also gives the number of points.
      if (e <= previous) return false;
      previous = e;
    }
    if (previous == 65535) return false;
    if (previous == 0) return true;
    const uint32_t points = uint32_t(previous) + 1;
    // Measured against all points gathered so far, so the limit holds for a composite as a whole.
    if (out.points.size() + points > kMaxGlyphPoints) return false;
    if (!fits(g, 10 + 2ull * n, 2)) return false;
    // Steps over the instructions: with 2 contours and 20 instruction bytes the flags start at 12
    // + 4 + 20 = 36.
    uint64_t p = 12 + 2ull * n + be16(g, 10 + 2ull * n);
    const size_t base = out.points.size();
    out.points.resize(base + points);
    GlyfPoint* pts = out.points.data() + base;
    // Flags, kept in the on_curve slot's neighbour: one byte per point.
    std::vector<uint8_t>& flags = flag_scratch_;
    // One buffer serves all components, and its old contents are fully overwritten below. That is
    // possible because a simple glyph never recurses.
    flags.resize(points);
    for (uint32_t i = 0; i < points;) {
      if (p >= L) return fail(out, base);
      uint8_t f = g[p++];
      uint32_t repeat = 1;
      if (f & 0x08) {
        if (p >= L) return fail(out, base);
        // The byte after a repeating flag counts the extra points, so a 3 there gives the flag to
        // 4 points in all.
        repeat += g[p++];
      }
      // A repeat that runs past the last point is rejected, which also keeps the writes below
      // inside the buffer.
      if (repeat > points - i) return fail(out, base);
      for (uint32_t k = 0; k < repeat; ++k) flags[i++] = f;
    }
    // p runs on from the first pass to the second, so the x pass has to consume exactly its own
    // bytes for y to begin in the right place.
    for (int axis = 0; axis < 2; ++axis) {
      const uint8_t short_bit = axis == 0 ? 0x02 : 0x04, same_bit = axis == 0 ? 0x10 : 0x20;
      int32_t v = 0;
      for (uint32_t i = 0; i < points; ++i) {
        const uint8_t f = flags[i];
        // With the short bit set, the same bit is the sign of a one-byte delta: 5 adds 5 when it
        // is set and subtracts 5 when not. Without the short bit, the same bit means that the
        // coordinate does not change and has no bytes; otherwise a signed 16-bit delta follows.
        if (f & short_bit) {
          if (p >= L) return fail(out, base);
          int32_t d = g[p++];
          v += (f & same_bit) ? d : -d;
        } else if (!(f & same_bit)) {
          if (p + 2 > L) return fail(out, base);
          v += be16s(g, p);
          p += 2;
        }
        if (v < -32768 || v > 32767) return fail(out, base);
        if (axis == 0) {
          pts[i].x = float(v);
          pts[i].on_curve = f & 0x01;
        } else {
          pts[i].y = float(v);
        }
      }
    }
    // Ends are stored as one past the last point, counted over the whole output: a contour ending
    // at point 3 with base 10 gives 14. They are added only once the points are complete, so fail
    // has no ends to take back.
    for (int i = 0; i < n; ++i) out.ends.push_back(uint32_t(base) + be16(g, 10 + 2ull * i) + 1);
    return true;
  }

  // Removes the half-filled points of this glyph. Returning false lets a caller do it in one
  // statement.
  bool fail(GlyfContours& out, size_t base) {
    out.points.resize(base);
    return false;
  }

  // Appends the components one after another, each decoded in its own coordinates, then
  // transformed and moved into place. On failure, components already appended stay in out, so the
  // caller has to discard it.
  bool composite(Bytes g, int depth, GlyfContours& out) {
    const uint64_t L = g.size();
    const size_t glyph_base = out.points.size();
    uint64_t p = 10;
    uint16_t flags = 0;
    do {
      if (++components_ > kMaxGlyphComponents) return false;
      if (p + 4 > L) return false;
      flags = be16(g, p);
      const uint16_t index = be16(g, p + 2);
      p += 4;
      int32_t arg1, arg2;
      if (flags & kArg1And2AreWords) {
        if (p + 4 > L) return false;
        // Offsets are signed, while point numbers are unsigned; the byte form below makes the same
        // distinction.
        arg1 = (flags & kArgsAreXyValues) ? be16s(g, p) : be16(g, p);
        arg2 = (flags & kArgsAreXyValues) ? be16s(g, p + 2) : be16(g, p + 2);
        p += 4;
      } else {
        if (p + 2 > L) return false;
        arg1 = (flags & kArgsAreXyValues) ? int8_t(g[p]) : g[p];
        arg2 = (flags & kArgsAreXyValues) ? int8_t(g[p + 1]) : g[p + 1];
        p += 2;
      }
      float a = 1, b = 0, c = 0, d = 1;
      // At most one form of scale is read, the fullest first. Without any, the matrix stays the
      // identity.
      if (flags & kWeHaveATwoByTwo) {
        if (p + 8 > L) return false;
        a = f2dot14(g, p), b = f2dot14(g, p + 2), c = f2dot14(g, p + 4), d = f2dot14(g, p + 6);
        p += 8;
      } else if (flags & kWeHaveAnXAndYScale) {
        if (p + 4 > L) return false;
        a = f2dot14(g, p), d = f2dot14(g, p + 2);
        p += 4;
      } else if (flags & kWeHaveAScale) {
        if (p + 2 > L) return false;
        a = d = f2dot14(g, p);
        p += 2;
      }
      const size_t comp_base = out.points.size();
      const size_t comp_contours = out.ends.size();
      // The component's points land from comp_base on, so the loops below touch these alone and
      // leave earlier components where they are.
      if (!decode(index, depth + 1, out)) return false;
      for (size_t i = comp_base; i < out.points.size(); ++i) {
        GlyfPoint& q = out.points[i];
        // Both old values are copied first because each new coordinate depends on both.
        const float x = q.x, y = q.y;
        q.x = a * x + c * y;
        q.y = b * x + d * y;
      }
      float dx, dy;
      if (flags & kArgsAreXyValues) {
        dx = float(arg1);
        dy = float(arg2);
        // A scaled offset goes through the matrix too: with a scale of 0.5, an offset of 100 moves
        // the component by 50. If both bits are set, the unscaled reading wins.
        if ((flags & kScaledComponentOffset) && !(flags & kUnscaledComponentOffset)) {
          const float ox = dx, oy = dy;
          dx = a * ox + c * oy;
          dy = b * ox + d * oy;
        }
      } else {
        // Point matching: arg1 numbers the points this composite has gathered so far, arg2 those
        // of the new component after its transform. The shift brings the second point onto the
        // first. The first component has nothing before it to match, so it is rejected in this
        // mode.
        const size_t before = comp_base - glyph_base, mine = out.points.size() - comp_base;
        if (uint32_t(arg1) >= before || uint32_t(arg2) >= mine) return false;
        const GlyfPoint& p1 = out.points[glyph_base + uint32_t(arg1)];
        const GlyfPoint& p2 = out.points[comp_base + uint32_t(arg2)];
        dx = p1.x - p2.x;
        dy = p1.y - p2.y;
      }
      // Comes after the offset has been scaled, so it is the final shift that is rounded.
      if (flags & kRoundXyToGrid) {
        dx = round_half_away(dx);
        dy = round_half_away(dy);
      }
      for (size_t i = comp_base; i < out.points.size(); ++i) {
        out.points[i].x += dx;
        out.points[i].y += dy;
      }
      (void)comp_contours;
    } while (flags & kMoreComponents);
    // Looks at the flags of the last component. The instructions are not used, but a length that
    // runs past the glyph makes it invalid.
    if (flags & kWeHaveInstructions) {
      if (p + 2 > L) return false;
      if (p + 2 + be16(g, p) > L) return false;
    }
    return true;
  }

  std::vector<uint8_t> flag_scratch_;
};

}  // namespace

// Drops partial contours on failure, so a result is a completely decoded glyph.
std::optional<GlyfContours> decode_glyf_outline(const SfntDirectory& tables, uint16_t glyph) {
  GlyfDecoder decoder;
  if (!decoder.init(tables)) return std::nullopt;
  GlyfContours out;
  if (!decoder.decode(glyph, 0, out)) return std::nullopt;
  return out;
}

// Gives a box that is not present for an outline without bounds, or with a bound that is not
// finite or lies outside 16 bits. The test comes before the casts because converting such a float
// to int16_t is undefined. The casts drop the fraction: -10.7 becomes -10.
GlyphBox glyph_box_from_bounds(const OutlineBounds& b) {
  GlyphBox box;
  if (!b.has_bounds) return box;
  for (float v : {b.min_x, b.min_y, b.max_x, b.max_y})
    if (!std::isfinite(v) || v < -32768.0f || v > 32767.0f) return box;
  box.present = true;
  box.x_min = int16_t(b.min_x);
  box.y_min = int16_t(b.min_y);
  box.x_max = int16_t(b.max_x);
  box.y_max = int16_t(b.max_y);
  return box;
}

// Takes glyf outlines when both glyf and loca are there, then CFF, then CFF2. CFF tables are
// parsed anew on each call; glyph_outline goes through cached_cff instead.
GlyphBox load_glyph_outline(const SfntDirectory& tables, uint16_t glyph, GlyphOutline& outline) {
  if (find_sfnt_table(tables, sfnt_tag("glyf")) && find_sfnt_table(tables, sfnt_tag("loca"))) {
    auto contours = decode_glyf_outline(tables, glyph);
    if (!contours) return {};
    write_glyf_contours(*contours, outline);
    return glyph_box_from_bounds(outline.bounds);
  }
  if (find_sfnt_table(tables, sfnt_tag("CFF "))) {
    auto font = parse_cff_table(tables);
    if (!font || !run_cff_glyph(*font, glyph, outline)) return {};
    return glyph_box_from_bounds(outline.bounds);
  }
  auto font = parse_cff2_table(tables);
  if (!font || !run_cff2_glyph(*font, glyph, outline)) return {};
  return glyph_box_from_bounds(outline.bounds);
}

GlyphBox load_glyph_outline(const SfntDirectory& tables, uint16_t glyph, std::vector<OutlineSegment>& segments) {
  GlyphOutline outline;
  // Lends the caller's vector to the outline and takes it back afterwards, also when loading
  // fails.
  outline.segments = std::move(segments);
  GlyphBox box = load_glyph_outline(tables, glyph, outline);
  segments = std::move(outline.segments);
  return box;
}

// Font units grow upward while page coordinates grow downward, hence the subtraction. The slant
// moves a point sideways by its height: 7 pt above the baseline with a slant of 0.2 shifts x by
// 1.4 pt.
std::pair<Pt, Pt> GlyphPointToPt::operator()(float x, float y) const {
  const Pt dy = Pt::from_f32(y * scale);
  const Pt page_y = baseline_y - dy;
  const Pt slant_term = Pt::from_f32(dy.to_f32() * slant);
  const Pt page_x = origin_x + Pt::from_f32(x * scale) + slant_term;
  return {page_x, page_y};
}

// --- registry glyph services ---

struct ParsedCffTables {
  // At most one of the two is filled. Both empty records a failed parse, which is cached too, so a
  // broken table is not parsed for each glyph.
  std::optional<CffFont> cff;
  std::optional<Cff2Font> cff2;
};

std::shared_ptr<const ParsedCffTables> FontRegistry::cached_cff(size_t face_index, const SfntDirectory& tables) const {
  {
    core::PoisonMutex::Guard lock(caches_->cff_mutex);
    if (auto it = caches_->cff.find(face_index); it != caches_->cff.end()) return it->second;
  }
  // Parsed outside the lock; a racing thread's equal result is dropped.
  auto parsed = std::make_shared<ParsedCffTables>();
  if (find_sfnt_table(tables, sfnt_tag("CFF ")))
    parsed->cff = parse_cff_table(tables);
  else
    parsed->cff2 = parse_cff2_table(tables);
  core::PoisonMutex::Guard lock(caches_->cff_mutex);
  return caches_->cff.try_emplace(face_index, std::move(parsed)).first->second;
}

// A blank glyph such as a space gives nullopt, just as an unknown family does, since a present
// bounding box is required. Callers that need the advance of blank glyphs have to get it
// elsewhere.
std::optional<GlyphOutlineResult> FontRegistry::glyph_outline(std::string_view family, uint16_t glyph) const {
  const std::optional<size_t> index = find_face_index(family);
  if (!index) return std::nullopt;
  const FontFace* face = &face_at(*index);
  const SfntDirectory* tables = face->directory();
  if (!tables) return std::nullopt;
  GlyphOutlineResult result;
  if (find_sfnt_table(*tables, sfnt_tag("glyf")) && find_sfnt_table(*tables, sfnt_tag("loca"))) {
    if (!load_glyph_outline(*tables, glyph, result.segments).present) return std::nullopt;
  } else {
    const std::shared_ptr<const ParsedCffTables> parsed = cached_cff(*index, *tables);
    GlyphOutline outline;
    const bool ran = parsed->cff    ? run_cff_glyph(*parsed->cff, glyph, outline)
                     : parsed->cff2 ? run_cff2_glyph(*parsed->cff2, glyph, outline)
                                    : false;
    if (!ran || !glyph_box_from_bounds(outline.bounds).present) return std::nullopt;
    result.segments = std::move(outline.segments);
  }
  result.units_per_em = units_per_em_of(*tables);
  result.advance = glyph_advance_units(*tables, glyph);
  return result;
}

namespace {

// Tries the Unicode lookup first and the legacy subtable when that finds nothing. Surrogates and
// values above 0x10FFFF are not characters and go straight to the legacy lookup.
std::optional<uint16_t> char_glyph(const SfntDirectory& tables, uint32_t code_point) {
  const bool scalar = code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
  if (scalar)
    if (auto g = cmap_glyph_for_char(tables, code_point)) return g;
  auto legacy = select_cmap_subtable(tables);
  if (!legacy) return std::nullopt;
  return lookup_legacy_cmap(legacy->subtable.bytes, code_point);
}

}  // namespace

// Returns 0, the missing-glyph id, for an unknown family, an unreadable face and an unmapped
// character alike.
uint16_t FontRegistry::glyph_id_for_char(std::string_view family, uint32_t code_point) const {
  const FontFace* face = find_face(family);
  if (!face) return 0;
  const SfntDirectory* tables = face->directory();
  if (!tables) return 0;
  return char_glyph(*tables, code_point).value_or(0);
}

namespace {

// The uncached lookup. Any step that fails, or a glyph without an outline, leaves present false.
CharGlyphBounds char_glyph_bounds_of(const FontRegistry& registry, std::string_view family, uint32_t code_point) {
  CharGlyphBounds out;
  const FontFace* face = registry.find_face(family);
  if (!face) return out;
  const SfntDirectory* tables = face->directory();
  if (!tables) return out;
  auto glyph = char_glyph(*tables, code_point);
  if (!glyph) return out;
  GlyphOutline scratch;
  GlyphBox box = load_glyph_outline(*tables, *glyph, scratch);
  if (!box.present) return out;
  out.present = true;
  out.x_min = box.x_min;
  out.x_max = box.x_max;
  out.y_max = box.y_max;
  out.units_per_em = units_per_em_of(*tables);
  return out;
}

}  // namespace

CharGlyphBounds FontRegistry::char_glyph_bounds(std::string_view family, uint32_t code_point) const {
  // Per thread and registry epoch: inline layout asks every run for its
  // x-height, that is for the bounds of one glyph read from its outline.
  struct Answer {
    std::string family;
    uint32_t code_point;
    CharGlyphBounds bounds;
  };
  // One memo per thread, shared by the registries used on it; a different epoch clears it.
  thread_local struct {
    LookupEpoch epoch;
    std::vector<Answer> answers;
  } memo;
  const LookupEpoch epoch = lookup_epoch();
  if (!(memo.epoch == epoch)) {
    memo.answers.clear();
    memo.epoch = epoch;
  }
  if (epoch.serial != 0)
    for (const Answer& a : memo.answers)
      if (a.code_point == code_point && a.family == family) return a.bounds;
  const CharGlyphBounds out = char_glyph_bounds_of(*this, family, code_point);
  // Stores the answer only if the registry did not change while it was worked out. Serial 0 turns
  // the memo off.
  if (epoch.serial != 0 && lookup_epoch() == epoch) {
    // Holds 32 answers at most; the oldest goes first, whether or not it was used recently.
    if (memo.answers.size() >= 32) memo.answers.erase(memo.answers.begin());
    memo.answers.push_back({std::string(family), code_point, out});
  }
  return out;
}

// Gives one entry per glyph in drawing order. Nullopt means the face is missing or could not be
// shaped, while an empty vector means there was nothing to draw.
std::optional<std::vector<ShapedGlyphOutline>> FontRegistry::shaped_glyph_outlines(std::string_view family,
                                                                                   std::string_view text,
                                                                                   bool kerning,
                                                                                   bool ligatures) const {
  const FontFace* face = find_face(family);
  if (!face) return std::nullopt;
  const SfntDirectory* tables = face->directory();
  if (!tables) return std::nullopt;
  if (!shaping_enabled_) {
    // The glyphs the writer draws when the registry does not shape.
    const uint16_t upem = std::max<uint16_t>(units_per_em_of(*tables), 1);
    return with_unshaped_glyphs(*tables, text, [&](std::span<const UnshapedGlyph> glyphs) {
      std::vector<ShapedGlyphOutline> out(glyphs.size());
      for (size_t i = 0; i < glyphs.size(); ++i) {
        // The returned box is ignored on purpose: a blank glyph keeps its entry and advance, just
        // without segments.
        load_glyph_outline(*tables, glyphs[i].glyph, out[i].segments);
        out[i].x_advance = glyphs[i].advance;
        out[i].glyph_id = glyphs[i].glyph;
        out[i].units_per_em = upem;
      }
      return std::optional<std::vector<ShapedGlyphOutline>>(std::move(out));
    });
  }
  auto shaped = shape_face_text(*face, mark_feature_flags(text, kerning, ligatures));
  if (!shaped) return std::nullopt;
  std::vector<ShapedGlyphOutline> out;
  if (shaped->glyphs.empty()) return out;
  const uint16_t upem = std::max<uint16_t>(shaped->units_per_em, 1);
  out.reserve(shaped->glyphs.size());
  for (const ShapedGlyph& g : shaped->glyphs) {
    ShapedGlyphOutline o;
    load_glyph_outline(*tables, g.glyph_id, o.segments);
    o.x_advance = g.x_advance;
    o.y_advance = g.y_advance;
    o.x_offset = g.x_offset;
    o.y_offset = g.y_offset;
    o.glyph_id = g.glyph_id;
    o.units_per_em = upem;
    out.push_back(std::move(o));
  }
  return out;
}

namespace {

// (m a + b / 2) / b, mirrored for negative products.
int64_t scale_milli(int64_t m, int64_t a, int64_t b) {
  if (b < 1) b = 1;
  __int128 p = __int128(m) * a;
  __int128 q = p >= 0 ? (p + b / 2) / b : -((-p + b / 2) / b);
  return int64_t(q);
}

}  // namespace

// Works out the x-height, the advance of "0" and the cap height at a size. Each height takes the
// first source that gives a value: the OS/2 table, the bounds of a sample glyph, then a fixed
// share of the size, with the face's own cap height tried before that share.
std::optional<FontRelativeUnits> FontRegistry::font_relative_unit(std::string_view family, Pt size) const {
  const FontFace* face = find_face(family);
  if (!face) return std::nullopt;
  const SfntDirectory* tables = face->directory();
  if (!tables) return std::nullopt;
  const int64_t m = size.to_milli();
  const int64_t u = units_per_em_of(*tables);
  auto os2 = find_sfnt_table(*tables, sfnt_tag("OS/2"));
  // The two heights were added in version 2 of OS/2, at bytes 86 and 88; the size tests below make
  // sure that each is really there.
  const bool v2 = os2 && os2->size() >= 2 && be16(*os2, 0) >= 2;
  FontRelativeUnits units;

  if (v2 && os2->size() >= 88 && be16s(*os2, 86) > 0) {
    // At 12 pt, a height of 1062 in 2048 units gives 12000 * 1062 / 2048, rounded to 6223
    // thousandths of a point.
    units.ex = Pt::from_milli(scale_milli(m, be16s(*os2, 86), u));
  } else if (CharGlyphBounds x = char_glyph_bounds(family, 'x'); x.present) {
    int64_t v = scale_milli(m, std::max<int16_t>(x.y_max, 0), std::max<uint16_t>(x.units_per_em, 1));
    // A height measured from the glyph is rounded up to a multiple of 750 thousandths: 6223
    // becomes 6750. Zero stays zero.
    if (v > 0) v = (v + 749) / 750 * 750;
    units.ex = Pt::from_milli(v);
  } else {
    units.ex = size / 2;
  }

  units.ch = text_width(family, size, "0");

  if (v2 && os2->size() >= 90 && be16s(*os2, 88) > 0) {
    units.cap = Pt::from_milli(scale_milli(m, be16s(*os2, 88), u));
  } else if (CharGlyphBounds h = char_glyph_bounds(family, 'H'); h.present) {
    int64_t v = scale_milli(m, std::max<int16_t>(h.y_max, 0), std::max<uint16_t>(h.units_per_em, 1));
    // Rounds to the nearest multiple of 750 here, not upward as for the x-height: 8600 becomes
    // 8250.
    units.cap = Pt::from_milli(scale_milli(v, 1, 750) * 750);
  } else if (face->metrics.cap_height > 0) {
    // This height is in thousandths of an em, so the divisor is 1000 and not the face's units per
    // em.
    units.cap = Pt::from_milli(scale_milli(m, face->metrics.cap_height, 1000));
  } else {
    units.cap = size * 0.7f;
  }
  return units;
}

}  // namespace miraloten::font
