#include "raster/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "core/text_tools.h"
#include "font/sfnt/be_read.h"
#include "font/cff/cff.h"
#include "font/cff/charstring.h"
#include "font/faces/glyph_outline.h"
#include "font/sfnt/glyph_path.h"
#include "font/shaping/native_shape.h"
#include "font/shaping/unshaped_text.h"
#include "font/faces/registry.h"
#include "raster/font_resolve.h"

namespace miraloten::raster {

using namespace canvas;

// The prepared fonts of one rasterisation call: table directory, outline
// source and each glyph's outline in font units, read once per font and
// reused by every text command that draws with the same bytes.
struct RasterTextCache;

namespace {

enum class OutlineKind : uint8_t { TrueType, Cff, Cff2 };

struct UnitGlyph {
  bool ok = false;
  std::vector<RasterPathSeg> segments;  // font units
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // outline box, font units
};

// Whether a glyph placed by `t` lies wholly outside the surface, with
// `margin` device pixels around its box (anti-aliasing, a stroke). Text far
// off the page (a word of millions of glyphs) then costs no filling.
bool misses_surface(const RasterSurface& surface, const UnitGlyph& g, const RasterTransform& t, float margin) {
  float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const Point p : {t.apply(g.min_x, g.min_y), t.apply(g.max_x, g.min_y), t.apply(g.min_x, g.max_y),
                        t.apply(g.max_x, g.max_y)}) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;  // left to the filler
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
  }
  return hi_x + margin < 0 || hi_y + margin < 0 || lo_x - margin > float(surface.width) ||
         lo_y - margin > float(surface.height);
}

// The device margin of a glyph drawn with an optional stroke of `width`
// (in the units `to_device` maps to pixels): a pixel, plus the miter's reach.
float glyph_margin(float width, float miter_limit, const RasterTransform& to_device) {
  if (!(width > 0)) return 1.0f;
  const Scales k = scales_of(to_device);
  const float reach = width * std::max(miter_limit, 1.0f) * std::max(k.sx, k.sy);
  return std::isfinite(reach) ? reach + 1.0f : INFINITY;
}

struct PreparedFont {
  std::shared_ptr<const void> keep;  // keeps the bytes alive while cached
  std::span<const uint8_t> bytes;
  const char* failure = nullptr;  // "parse_failed" or "missing_outlines"
  font::SfntDirectory tables;
  OutlineKind kind = OutlineKind::TrueType;
  std::optional<font::CffFont> cff;
  std::optional<font::Cff2Font> cff2;
  uint16_t units_per_em = 1000;
  std::unordered_map<uint16_t, UnitGlyph> glyphs;

  const UnitGlyph& glyph(uint16_t id);
};

constexpr size_t kMaxCachedGlyphs = 1 << 16;

bool box_ok(const font::OutlineBounds& b) {
  if (!b.has_bounds) return false;
  for (float v : {b.min_x, b.min_y, b.max_x, b.max_y})
    if (!std::isfinite(v) || v < -32768.0f || v > 32767.0f) return false;
  return true;
}

const UnitGlyph& PreparedFont::glyph(uint16_t id) {
  if (auto it = glyphs.find(id); it != glyphs.end()) return it->second;
  UnitGlyph g;
  font::GlyphPathBuilder builder;
  bool ok = false;
  switch (kind) {
    case OutlineKind::TrueType:
      if (auto contours = font::decode_glyf_outline(tables, id)) {
        font::write_glyf_contours(*contours, builder);
        ok = box_ok(builder.bounds);
      }
      break;
    case OutlineKind::Cff: ok = font::run_cff_glyph(*cff, id, builder) && box_ok(builder.bounds); break;
    case OutlineKind::Cff2: ok = font::run_cff2_glyph(*cff2, id, builder) && box_ok(builder.bounds); break;
  }
  g.ok = ok;
  if (ok) {
    g.min_x = builder.bounds.min_x, g.min_y = builder.bounds.min_y;
    g.max_x = builder.bounds.max_x, g.max_y = builder.bounds.max_y;
    g.segments.reserve(builder.segments.size());
    for (const font::OutlineSegment& s : builder.segments) {
      RasterPathSeg r;
      r.tag = SegTag(uint32_t(s.kind));
      std::copy(std::begin(s.v), std::end(s.v), r.v);
      g.segments.push_back(r);
    }
  }
  if (glyphs.size() >= kMaxCachedGlyphs) glyphs.clear();
  return glyphs.emplace(id, std::move(g)).first->second;
}

PreparedFont prepare_font(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep) {
  PreparedFont p;
  p.keep = std::move(keep);
  p.bytes = bytes;
  auto dir = font::parse_sfnt_table_directory(bytes, 0);
  if (!dir.ok()) {
    p.failure = "parse_failed";
    return p;
  }
  p.tables = std::move(dir).value();
  auto has = [&](const char* tag) { return font::find_sfnt_table(p.tables, font::sfnt_tag(tag)).has_value(); };
  if (has("glyf") && has("loca")) {
    p.kind = OutlineKind::TrueType;
  } else if (has("CFF ")) {
    p.kind = OutlineKind::Cff;
    p.cff = font::parse_cff_table(p.tables);
    if (!p.cff) p.failure = "parse_failed";
  } else if (has("CFF2")) {
    p.kind = OutlineKind::Cff2;
    p.cff2 = font::parse_cff2_table(p.tables);
    if (!p.cff2) p.failure = "parse_failed";
  } else {
    p.failure = "missing_outlines";
  }
  p.units_per_em = sfnt_units_per_em(p.tables);
  return p;
}

// The largest page-space x that the surface, grown by `margin` pixels and a
// few more for rounding, reaches under `device`; none when the transform
// does not invert.
std::optional<double> surface_reach_x(const RasterSurface& surface, const RasterTransform& device, float margin) {
  const double a = device.m00, b = device.m01, c = device.m10, d = device.m11;
  const double det = a * d - b * c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  const double m = double(margin) + 4.0;
  double reach = -INFINITY;
  for (const double X : {-m, double(surface.width) + m})
    for (const double Y : {-m, double(surface.height) + m})
      reach = std::max(reach, (d * (X - device.tx) - b * (Y - device.ty)) / det);
  if (!std::isfinite(reach)) return std::nullopt;
  return reach;
}

}  // namespace

struct RasterTextCache {
  std::map<const uint8_t*, std::unique_ptr<PreparedFont>> fonts;

  PreparedFont& get(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep) {
    auto it = fonts.find(bytes.data());
    if (it != fonts.end() && it->second->bytes.size() == bytes.size()) return *it->second;
    if (fonts.size() >= 64) fonts.clear();
    auto p = std::make_unique<PreparedFont>(prepare_font(bytes, std::move(keep)));
    return *fonts.insert_or_assign(bytes.data(), std::move(p)).first->second;
  }
};

namespace {

RasterTextCache& text_cache(RasterResources& r) {
  if (!r.text_cache) r.text_cache = std::make_shared<RasterTextCache>();
  return *r.text_cache;
}

bool debug_switch() {
  const char* v = std::getenv("MIRALOTEN_RASTER_DEBUG_TEXT");
  if (!v || !core::is_valid_utf8(v)) return false;
  const std::string lowered = core::fold_ascii_lower(v);
  return !(lowered.empty() || lowered == "0" || lowered == "false");
}

std::string preview(std::string_view text) {
  std::string out;
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < 48) {
    char32_t c = 0xFFFD;
    size_t n = core::decode_utf8_at(text, i, c);
    if (n == 0) n = 1, c = 0xFFFD;
    if (c < 32 || (c >= 127 && c <= 159)) out.push_back(' ');
    else core::append_utf8_raw(out, c);
    i += n;
    ++chars;
  }
  if (i < text.size()) out += "...";
  return out;
}

float font_size_of(const RasterState& st) {
  const float s = st.font_size.to_f32();
  return s > 0 ? s : 0.0f;
}

// A transform that places font units at a scale and an origin, after `outer`.
RasterTransform placed(const RasterTransform& outer, float a, float b, float c, float d, float x, float y) {
  return compose(outer, RasterTransform{a, c, b, d, x, y});
}

// One attempt's font: its bytes and whether it came from a system file.
struct AttemptFont {
  std::span<const uint8_t> bytes;
  std::shared_ptr<const void> keep;
  bool fallback = false;
  const font::ShapeCache* plans = nullptr;  // a registry face's shaping plans
};

// The registry face, then resolve_raster_font: `draw` returns a failure
// reason or null. Returns the reasons for the skip lines.
struct Attempts {
  bool registry_tried = false;
  const char* registry_reason = nullptr;
  bool resolved = false;
  const char* resolved_reason = nullptr;
  bool drawn = false;
};

template <class Draw>
Attempts run_attempts(const TextDrawContext& ctx, Draw&& draw) {
  Attempts a;
  if (const font::FontRegistry* reg = ctx.resources.registry)
    if (const font::FontFace* face = reg->find_face(ctx.state.font_name)) {
      a.registry_tried = true;
      a.registry_reason = draw(AttemptFont{face->bytes(), face->data, false, reg->shape_cache(face->data)});
      if (!a.registry_reason) {
        a.drawn = true;
        return a;
      }
    }
  if (auto r = resolve_raster_font(ctx.state.font_name)) {
    a.resolved = true;
    a.resolved_reason = draw(AttemptFont{r->bytes, r->system, r->is_system(), r->plans});
    a.drawn = !a.resolved_reason;
  }
  return a;
}

}  // namespace

uint16_t sfnt_units_per_em(const font::SfntDirectory& tables) {
  auto head = font::find_sfnt_table(tables, font::sfnt_tag("head"));
  if (!head || head->size() < 20) return 1000;
  const uint16_t u = font::be16(*head, 18);
  return u < 1 ? 1 : u;
}

std::optional<uint16_t> sfnt_advance_width(const font::SfntDirectory& tables, uint16_t glyph) {
  auto maxp = font::find_sfnt_table(tables, font::sfnt_tag("maxp"));
  if (!maxp || maxp->size() < 6 || glyph >= font::be16(*maxp, 4)) return std::nullopt;
  auto hhea = font::find_sfnt_table(tables, font::sfnt_tag("hhea"));
  if (!hhea || hhea->size() < 36) return std::nullopt;
  const uint16_t metrics = font::be16(*hhea, 34);
  if (metrics == 0) return std::nullopt;
  auto hmtx = font::find_sfnt_table(tables, font::sfnt_tag("hmtx"));
  const size_t index = std::min<size_t>(metrics - 1, glyph);
  if (!hmtx || hmtx->size() < index * 4 + 2) return std::nullopt;
  return font::be16(*hmtx, index * 4);
}

namespace {

// Walks text unshaped from the pen (page units from x0), the glyphs and
// advances measurement counted; false when `visit` ended it.
bool walk_by_cmap(const font::SfntDirectory& dir, std::string_view text, float size, float x0, float y0, float& pen,
                  const GlyphVisitor& visit) {
  const float upem = float(sfnt_units_per_em(dir));
  const float s = size / upem;
  return font::with_unshaped_glyphs(dir, text, [&](std::span<const font::UnshapedGlyph> glyphs) {
    for (const font::UnshapedGlyph& g : glyphs) {
      if (g.glyph != 0 && !visit({x0 + pen, y0, s, g.glyph})) return false;
      pen += float(g.advance) * s;
    }
    return true;
  });
}

// Glyphs of one shaping, those of clusters [from, to) only (byte offsets of
// the shaped text); false when `visit` ended it.
bool visit_shaped(const font::ShapedText& shaped, size_t offset, size_t from, size_t to, float size, float x0,
                  float y0, float& px, float& py, const GlyphVisitor& visit) {
  const float s = size / float(shaped.units_per_em);
  for (const font::ShapedGlyph& g : shaped.glyphs) {
    const size_t cluster = offset + g.cluster;
    if (cluster < from || cluster >= to) continue;
    if (g.glyph_id != 0 && !visit({x0 + px + float(g.x_offset) * s, y0 + py + float(g.y_offset) * s, s, g.glyph_id}))
      return false;
    px += float(g.x_advance) * s;
    py += float(g.y_advance) * s;
  }
  return true;
}

// Texts up to this many bytes are shaped whole; longer ones made only of
// characters below U+0250 (left to right, no marks: shaping there reaches a
// few neighbours at most) are shaped in windows of this size, each with
// kShapeContext characters of context on either side, whose glyphs are those
// of shaping the text whole.
constexpr size_t kShapeWindow = size_t(16) << 10;
constexpr size_t kShapeContext = 64;

bool windowed_text(std::string_view text) {
  if (text.size() <= 2 * kShapeWindow) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = uint8_t(text[i]);
    if (b < 0x80) continue;
    // Two-byte sequences up to U+024F only: lead bytes C2..C9, then a
    // continuation byte (below 0x90 after C9).
    if (b < 0xC2 || b > 0xC9 || i + 1 >= text.size()) return false;
    const uint8_t next = uint8_t(text[i + 1]);
    if ((next & 0xC0) != 0x80 || (b == 0xC9 && next >= 0x90)) return false;
    ++i;
  }
  return true;
}

bool is_continuation(std::string_view text, size_t i) { return i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80; }

// Whether the shaper sees Latin script in the text (any character at or above
// U+0041 among characters below U+0250).
bool has_latin(std::string_view text) {
  for (char c : text)
    if (uint8_t(c) >= 0x41) return true;
  return false;
}

}  // namespace

void walk_raster_text(std::span<const uint8_t> bytes, std::string_view text, bool shaping,
                      const font::ShapeCache* plans, float size, float x0, float y0, const GlyphVisitor& visit) {
  auto by_cmap = [&](std::string_view rest, float pen) {
    auto dir = font::parse_sfnt_table_directory(bytes, 0);
    if (dir.ok()) walk_by_cmap(*dir, rest, size, x0, y0, pen, visit);
  };
  if (!shaping) return by_cmap(text, 0);
  const size_t marks = font::leading_feature_marks(text);
  const std::string_view body = text.substr(marks);
  if (!windowed_text(body)) {
    auto shaped = font::shape_text(bytes, text, plans);
    if (!shaped || shaped->glyphs.empty()) return by_cmap(text, 0);
    float px = 0, py = 0;
    visit_shaped(*shaped, 0, 0, SIZE_MAX, size, x0, y0, px, py, visit);
    return;
  }
  const bool latin = has_latin(body);
  std::string slice(text.substr(0, marks));
  float px = 0, py = 0;
  for (size_t from = 0; from < body.size();) {
    size_t to = std::min(body.size(), from + kShapeWindow);
    while (is_continuation(body, to)) ++to;
    size_t lo = from, hi = to;
    for (size_t k = 0; k < kShapeContext && lo > 0; ++k)
      for (--lo; lo > 0 && is_continuation(body, lo);) --lo;
    for (size_t k = 0; k < kShapeContext && hi < body.size(); ++k)
      for (++hi; is_continuation(body, hi);) ++hi;
    // The script the shaper picks is that of the whole text: a window
    // without it is shaped with the rest of the text instead.
    if (has_latin(body.substr(lo, hi - lo)) != latin) hi = to = body.size();
    slice.resize(marks);
    slice.append(body.substr(lo, hi - lo));
    auto shaped = font::shape_text(bytes, slice, plans);
    if (!shaped || shaped->glyphs.empty()) {
      // Shaping is all or nothing: the text is drawn by cmap from here.
      if (from == 0) return by_cmap(text, 0);
      return by_cmap(body.substr(from), px);
    }
    if (!visit_shaped(*shaped, lo, from, to, size, x0, y0, px, py, visit)) return;
    from = to;
  }
}

float synthetic_bold_stroke_width(float size, float sw) {
  if (!(sw > 0) || !(size > 0)) return 0;
  const float px = size * 1.3333334f;
  float factor;
  if (px <= 9) factor = 1.3333334f;
  else if (px >= 36) factor = 1.0f;
  else factor = (px - 9) / -27.0f * 0.33333337f + 1.3333334f;
  const float w = factor * sw;
  if (!std::isfinite(w) || w < 0) return 0;
  return Pt::from_f32(w).to_f32();
}

void draw_text_command(const TextDrawContext& ctx, const cmd::DrawString& c) {
  const float size = font_size_of(ctx.state);
  if (size == 0) return;
  const bool debug = debug_switch();
  const RasterState& st = ctx.state;
  const RasterPaint fill = solid_state_paint(st.fill_color, st.fill_opacity, st.blend_mode);
  const RasterPaint stroke = solid_state_paint(st.stroke_color, st.stroke_opacity, st.blend_mode);
  const float ox = c.x.to_f32(), oy = ctx.page_height - c.y.to_f32() - size;
  const uint8_t mode = st.text_rendering_mode;
  std::optional<StrokeStyle> style;
  RasterTextCache& cache = text_cache(ctx.resources);
  auto draw = [&](const AttemptFont& f) -> const char* {
    PreparedFont& font = cache.get(f.bytes, f.keep);
    if (font.failure) return font.failure;
    size_t drawn = 0, placed_glyphs = 0;
    bool beyond = false;  // the rest of the run lies past the surface
    std::optional<GlyphPlacement> first;
    float margin = 1.0f;
    if (mode == 1 || mode == 2) {
      if (!style) style = stroke_style_from_state(st);
      margin = glyph_margin(style->width, style->miter_limit, ctx.device);
    }
    // The pen moves right along the run (advances are not negative; a kerning
    // pair narrows one, it does not turn it back), and every drawn outline
    // lies within 2^15 font units of its origin (an offset moves it by as
    // much again): past the surface's reach by 2^17 units no later glyph can
    // touch the surface, so the rest of the run is neither shaped nor drawn.
    const std::optional<double> reach = surface_reach_x(ctx.surface, ctx.device, margin);
    walk_raster_text(f.bytes, c.text, ctx.resources.use_shaping, f.plans, size, ox, oy, [&](const GlyphPlacement& p) {
      if (placed_glyphs++ == 0) first = p;
      if (reach && double(p.x) - 131072.0 * double(p.scale) > *reach + std::fabs(*reach) * 1e-6 + 1.0)
        return !(beyond = true);
      const UnitGlyph& g = font.glyph(p.glyph);
      if (!g.ok || g.segments.empty()) return true;
      const RasterTransform t = placed(ctx.device, p.scale, 0, 0, p.scale, p.x, p.y);
      if (misses_surface(ctx.surface, g, t, margin)) {
        ++drawn;  // drawn, off the surface
        return true;
      }
      if (mode == 0 || mode == 2)
        fill_path_blended(ctx.surface, g.segments, fill, false, t, st.clip.get(), st.blend_mode);
      if (mode == 1 || mode == 2) {
        if (!style) style = stroke_style_from_state(st);
        // The stroke style is in page units: the path goes through the scale
        // so that the line width keeps its size.
        std::vector<RasterPathSeg> scaled = g.segments;
        for (RasterPathSeg& s : scaled)
          for (int k = 0; k < 6; k += 2) s.v[k] = s.v[k] * p.scale + p.x, s.v[k + 1] = s.v[k + 1] * p.scale + p.y;
        stroke_path_blended(ctx.surface, scaled, stroke, *style, ctx.device, st.clip.get(), st.blend_mode);
      }
      ++drawn;
      return true;
    });
    if (placed_glyphs == 0) return "no_placements";
    if (drawn == 0 && !beyond) return "no_outlines";
    if (debug)
      std::fprintf(stderr,
                   "[raster-text] draw font='%s' fallback=%s size=%.2f fill_opacity=%.2f clip=%s glyphs=%zu "
                   "at=(%.2f,%.2f) first=(%.2f,%.2f) text='%s'\n",
                   st.font_name.c_str(), f.fallback ? "true" : "false", double(size), double(st.fill_opacity),
                   st.clip ? "true" : "false", drawn, double(ox), double(oy), double(first->x), double(first->y),
                   preview(c.text).c_str());
    return nullptr;
  };
  const Attempts a = run_attempts(ctx, draw);
  if (!debug || a.drawn) return;
  const std::string text = preview(c.text);
  if (a.registry_tried)
    std::fprintf(stderr, "[raster-text] skip: %s font='%s' text='%s'\n", a.registry_reason, st.font_name.c_str(),
                 text.c_str());
  else if (a.resolved)
    std::fprintf(stderr, "[raster-text] skip: %s font='%s' text='%s'\n", a.resolved_reason, st.font_name.c_str(),
                 text.c_str());
  else
    std::fprintf(stderr, "[raster-text] skip: unresolved font='%s' text='%s'\n", st.font_name.c_str(), text.c_str());
}

void draw_text_command(const TextDrawContext& ctx, const cmd::DrawStringTransformed& c) {
  const float size = font_size_of(ctx.state);
  if (c.text.empty() || size == 0) return;
  const RasterState& st = ctx.state;
  const RasterPaint fill = solid_state_paint(st.fill_color, st.fill_opacity, st.blend_mode);
  const RasterTransform dt = compose(ctx.device, RasterTransform{c.m00, c.m10, c.m01, c.m11, c.x.to_f32(), c.y.to_f32()});
  RasterTextCache& cache = text_cache(ctx.resources);
  run_attempts(ctx, [&](const AttemptFont& f) -> const char* {
    PreparedFont& font = cache.get(f.bytes, f.keep);
    if (font.failure) return font.failure;
    size_t drawn = 0, placed_glyphs = 0;
    bool beyond = false;
    const std::optional<double> reach = surface_reach_x(ctx.surface, dt, 1.0f);
    walk_raster_text(f.bytes, c.text, ctx.resources.use_shaping, f.plans, size, 0, 0, [&](const GlyphPlacement& p) {
      ++placed_glyphs;
      if (reach && double(p.x) - 131072.0 * double(p.scale) > *reach + std::fabs(*reach) * 1e-6 + 1.0)
        return !(beyond = true);
      const UnitGlyph& g = font.glyph(p.glyph);
      if (!g.ok || g.segments.empty()) return true;
      const RasterTransform t = placed(dt, p.scale, 0, 0, p.scale, p.x, p.y);
      if (!misses_surface(ctx.surface, g, t, 1.0f))
        fill_path_blended(ctx.surface, g.segments, fill, false, t, st.clip.get(), st.blend_mode);
      ++drawn;
      return true;
    });
    if (placed_glyphs == 0) return "no_placements";
    return drawn || beyond ? nullptr : "no_outlines";
  });
}

namespace {

struct RunCommand {
  float x, y;
  const std::vector<uint16_t>& glyph_ids;
  const std::vector<std::pair<Pt, Pt>>& advances;
  const std::vector<std::pair<Pt, Pt>>* offsets;
  float m00, m01, m10, m11;
  float stroke_width;  // 0: no stroke
};

void draw_glyph_run(const TextDrawContext& ctx, const RunCommand& run) {
  const float size = font_size_of(ctx.state);
  if (run.glyph_ids.empty() || size == 0) return;
  const bool debug = debug_switch();
  const RasterState& st = ctx.state;
  const RasterPaint fill = solid_state_paint(st.fill_color, st.fill_opacity, st.blend_mode);
  const RasterPaint stroke = solid_state_paint(st.stroke_color, st.stroke_opacity, st.blend_mode);
  std::optional<StrokeStyle> style;
  if (run.stroke_width > 0) {
    style.emplace();
    style->width = run.stroke_width;
    style->miter_limit = 4.0f;
  }
  RasterTextCache& cache = text_cache(ctx.resources);
  run_attempts(ctx, [&](const AttemptFont& f) -> const char* {
    PreparedFont& font = cache.get(f.bytes, f.keep);
    if (font.failure) return font.failure;
    const float s = size / float(font.units_per_em);
    float pen_x = run.x, pen_y = ctx.page_height - run.y;
    size_t drawn = 0, blank = 0, missing = 0;
    std::vector<RasterPathSeg> scaled;
    const RasterTransform run_matrix{run.m00, run.m10, run.m01, run.m11, 0, 0};
    const float margin = style ? glyph_margin(style->width, style->miter_limit, compose(ctx.device, run_matrix)) : 1.0f;
    for (size_t i = 0; i < run.glyph_ids.size(); ++i) {
      const uint16_t gid = run.glyph_ids[i];
      std::optional<uint16_t> width;
      bool width_read = false;
      auto advance_width = [&] {
        if (!width_read) width = sfnt_advance_width(font.tables, gid), width_read = true;
        return width;
      };
      if (gid != 0) {
        const UnitGlyph& g = font.glyph(gid);
        if (!g.ok) {
          if (advance_width()) ++blank;
          else ++missing;
        } else if (!g.segments.empty()) {
          float dx = 0, dy = 0;
          if (run.offsets && i < run.offsets->size())
            dx = (*run.offsets)[i].first.to_f32(), dy = (*run.offsets)[i].second.to_f32();
          const float px = pen_x + dx, py = pen_y - dy;
          const RasterTransform gt = compose(ctx.device, RasterTransform{run.m00, run.m10, run.m01, run.m11, px, py});
          const RasterTransform t = compose(gt, RasterTransform{s, 0, 0, s, 0, 0});
          const bool off_surface = misses_surface(ctx.surface, g, t, margin);  // still counted as drawn
          if (!off_surface) fill_path_blended(ctx.surface, g.segments, fill, false, t, st.clip.get(), st.blend_mode);
          if (style && !off_surface) {
            // Stroked in glyph space at the run's scale, so the width is in points.
            scaled = g.segments;
            for (RasterPathSeg& seg : scaled)
              for (float& v : seg.v) v *= s;
            stroke_path_blended(ctx.surface, scaled, stroke, *style, gt, st.clip.get(), st.blend_mode);
          }
          ++drawn;
        }
      }
      float ax = 0, ay = 0;
      if (i < run.advances.size()) {
        ax = run.advances[i].first.to_f32();
        ay = run.advances[i].second.to_f32();
      } else if (auto w = advance_width()) {
        ax = float(*w) * s * run.m00;
        ay = float(*w) * s * run.m01;
      } else {
        ax = size * 0.5f;
      }
      if (std::isfinite(ax)) pen_x += ax;
      if (std::isfinite(ay)) pen_y += ay;
    }
    if (drawn > 0) {
      if (debug)
        std::fprintf(stderr, "[raster-glyph] draw font='%s' fallback=%s size=%.2f clip=%s glyphs=%zu at=(%.2f,%.2f)\n",
                     st.font_name.c_str(), f.fallback ? "true" : "false", double(size), st.clip ? "true" : "false",
                     drawn, double(run.x), double(ctx.page_height - run.y));
      return nullptr;
    }
    return blank > 0 && missing == 0 ? nullptr : "no_outlines";
  });
}

}  // namespace

void draw_text_command(const TextDrawContext& ctx, const cmd::DrawGlyphRun& c) {
  draw_glyph_run(ctx, RunCommand{c.x.to_f32(), c.y.to_f32(), c.glyph_ids, c.advances, nullptr, c.m00, c.m01, c.m10,
                                 c.m11, 0});
}

void draw_text_command(const TextDrawContext& ctx, const cmd::DrawSyntheticBoldGlyphRun& c) {
  const float width = synthetic_bold_stroke_width(font_size_of(ctx.state), c.stroke_width.to_f32());
  draw_glyph_run(ctx, RunCommand{c.x.to_f32(), c.y.to_f32(), c.glyph_ids, c.advances, &c.offsets, 1, 0, 0, 1, width});
}

}  // namespace miraloten::raster
