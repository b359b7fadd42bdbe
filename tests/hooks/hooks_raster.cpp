// Test hooks over the canvas rasteriser: a small JSON description of a
// drawing becomes draw commands, which are rasterised to premultiplied RGBA
// or to PNG pages, so that pycairo, skia-python and Pillow can check them.
//
// {"width": pt, "height": pt, "dpi": n, "transparent": bool, "pdf_luminance": bool,
//  "pages": [[command, ...], ...]}
// A command is a list whose first item names it; lengths are points:
//   ["save"] ["restore"] ["translate", x, y] ["scale", sx, sy] ["rotate", radians]
//   ["concat", a, b, c, d, e, f] ["fill_color", r, g, b] ["stroke_color", r, g, b]
//   ["line_width", w] ["line_cap", n] ["line_join", n] ["miter_limit", m]
//   ["dash", [on, off, ...], phase] ["opacity", fill, stroke] ["blend", mode]
//   ["move", x, y] ["line", x, y] ["curve", x1, y1, x2, y2, x, y] ["close"]
//   ["fill"] ["fill_evenodd"] ["stroke"] ["fill_stroke"] ["fill_stroke_evenodd"]
//   ["rect", x, y, w, h] ["clip_rect", x, y, w, h] ["clip", evenodd]
//   ["axial", x0, y0, x1, y1, stops] ["radial", x0, y0, r0, x1, y1, r1, stops]
//   ["conic", cx, cy, start_deg, stops] with stops [[offset, r, g, b, a], ...]
//   ["image", x, y, w, h, id, interpolate] ["meta", key, value]
//   ["form", id, w, h, isolated, [commands]] ["draw_form", x, y, w, h, id]
//   ["masked_form", x, y, w, h, id, [[layer_id, mode, composite], ...]]
// Box painters expand in place into the commands they record (top-down box
// space, styles by their enumeration number, radii as 8 numbers or null):
//   ["borders", x, y, w, h, [top, right, bottom, left], [styles x4], [[r, g, b] x4], radii]
//   ["outline", x, y, w, h, width, offset, style, [r, g, b], radii]
//   ["ring", x, y, w, h, [top, right, bottom, left], [r, g, b], radii]   (a uniform solid rounded border)
//   ["rounded_stroke", x, y, w, h, width, style, [r, g, b], radii]      (a uniform rounded border of one width)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audit/json.h"
#include "hook_buffers.h"
#include "canvas/canvas.h"
#include "canvas/command.h"
#include "paint/borders.h"
#include "raster/coverage.h"
#include "raster/page.h"

using namespace miraloten;
using namespace miraloten::canvas;
using audit::JsonValue;

namespace {

struct BadInput {
  std::string what;
};

double num(const JsonValue& v) {
  const audit::JsonNumber* n = v.as_number();
  if (!n) throw BadInput{"number expected"};
  switch (n->kind()) {
    case audit::JsonNumber::Kind::Unsigned: return double(std::get<uint64_t>(n->value));
    case audit::JsonNumber::Kind::Negative: return double(std::get<int64_t>(n->value));
    default: return std::get<double>(n->value);
  }
}
float f32(const JsonValue& v) { return float(num(v)); }
Pt pt(const JsonValue& v) { return Pt::from_milli(int64_t(std::llround(num(v) * 1000))); }
const std::string& text(const JsonValue& v) {
  if (!v.as_text()) throw BadInput{"text expected"};
  return *v.as_text();
}
const JsonValue::List& list(const JsonValue& v) {
  if (!v.as_list()) throw BadInput{"list expected"};
  return *v.as_list();
}

std::vector<ShadingStop> stops(const JsonValue& v) {
  std::vector<ShadingStop> out;
  for (const JsonValue& s : list(v)) {
    const auto& l = list(s);
    if (l.size() != 5) throw BadInput{"stop needs 5 numbers"};
    out.push_back(ShadingStop{f32(l[0]), Color{f32(l[1]), f32(l[2]), f32(l[3])}, f32(l[4])});
  }
  return out;
}

std::vector<Command> commands(const JsonValue& v);

Command command(const JsonValue& v) {
  const auto& a = list(v);
  if (a.empty()) throw BadInput{"empty command"};
  const std::string& name = text(a[0]);
  auto need = [&](size_t n) {
    if (a.size() != n + 1) throw BadInput{name + ": wrong item count"};
  };
  if (name == "save") return need(0), cmd::SaveState{};
  if (name == "restore") return need(0), cmd::RestoreState{};
  if (name == "translate") return need(2), cmd::Translate{pt(a[1]), pt(a[2])};
  if (name == "scale") return need(2), cmd::Scale{f32(a[1]), f32(a[2])};
  if (name == "rotate") return need(1), cmd::Rotate{f32(a[1])};
  if (name == "concat")
    return need(6), cmd::ConcatMatrix{f32(a[1]), f32(a[2]), f32(a[3]), f32(a[4]), pt(a[5]), pt(a[6])};
  if (name == "fill_color") return need(3), cmd::SetFillColor{Color{f32(a[1]), f32(a[2]), f32(a[3])}};
  if (name == "stroke_color") return need(3), cmd::SetStrokeColor{Color{f32(a[1]), f32(a[2]), f32(a[3])}};
  if (name == "line_width") return need(1), cmd::SetLineWidth{pt(a[1])};
  if (name == "line_cap") return need(1), cmd::SetLineCap{uint8_t(num(a[1]))};
  if (name == "line_join") return need(1), cmd::SetLineJoin{uint8_t(num(a[1]))};
  if (name == "miter_limit") return need(1), cmd::SetMiterLimit{pt(a[1])};
  if (name == "dash") {
    need(2);
    std::vector<Pt> pattern;
    for (const JsonValue& d : list(a[1])) pattern.push_back(pt(d));
    return cmd::SetDash{pattern, pt(a[2])};
  }
  if (name == "opacity") return need(2), cmd::SetOpacity{f32(a[1]), f32(a[2])};
  if (name == "blend") return need(1), cmd::SetBlendMode{BlendMode(uint8_t(num(a[1])))};
  if (name == "move") return need(2), cmd::MoveTo{pt(a[1]), pt(a[2])};
  if (name == "line") return need(2), cmd::LineTo{pt(a[1]), pt(a[2])};
  if (name == "curve") return need(6), cmd::CurveTo{pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4]), pt(a[5]), pt(a[6])};
  if (name == "close") return need(0), cmd::ClosePath{};
  if (name == "fill") return need(0), cmd::Fill{};
  if (name == "fill_evenodd") return need(0), cmd::FillEvenOdd{};
  if (name == "stroke") return need(0), cmd::Stroke{};
  if (name == "fill_stroke") return need(0), cmd::FillStroke{};
  if (name == "fill_stroke_evenodd") return need(0), cmd::FillStrokeEvenOdd{};
  if (name == "rect") return need(4), cmd::DrawRect{pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4])};
  if (name == "clip_rect") return need(4), cmd::ClipRect{pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4])};
  if (name == "clip") return need(1), cmd::ClipPath{a[1].as_bool() && *a[1].as_bool()};
  if (name == "axial")
    return need(5), cmd::ShadingFill{shading::Axial{f32(a[1]), f32(a[2]), f32(a[3]), f32(a[4]), stops(a[5])}};
  if (name == "radial")
    return need(7), cmd::ShadingFill{shading::Radial{f32(a[1]), f32(a[2]), f32(a[3]), f32(a[4]), f32(a[5]), f32(a[6]),
                                                     stops(a[7]), false}};
  if (name == "conic")
    return need(4), cmd::ShadingFill{shading::Conic{f32(a[1]), f32(a[2]), 0, f32(a[3]), stops(a[4]), false}};
  if (name == "image")
    return need(6), cmd::DrawImage{pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4]), text(a[5]),
                                   a[6].as_bool() && *a[6].as_bool(), std::nullopt};
  if (name == "meta") return need(2), cmd::Meta{text(a[1]), text(a[2])};
  if (name == "form") {
    need(5);
    bool isolated = a[4].as_bool() && *a[4].as_bool();
    if (isolated) return cmd::DefineIsolatedForm{text(a[1]), pt(a[2]), pt(a[3]), commands(a[5])};
    return cmd::DefineForm{text(a[1]), pt(a[2]), pt(a[3]), commands(a[5])};
  }
  if (name == "draw_form") return need(5), cmd::DrawForm{pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4]), text(a[5])};
  if (name == "masked_form") {
    need(6);
    std::vector<CompiledMaskLayer> layers;
    for (const JsonValue& l : list(a[6])) {
      const auto& item = list(l);
      if (item.size() != 3) throw BadInput{"mask layer needs 3 items"};
      layers.push_back(CompiledMaskLayer{text(item[0]), MaskMode(uint8_t(num(item[1]))),
                                         MaskComposite(uint8_t(num(item[2])))});
    }
    return cmd::DrawMaskedForm{pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4]), text(a[5]), layers};
  }
  throw BadInput{"unknown command " + name};
}

paint::CornerRadii radii(const JsonValue& v) {
  paint::CornerRadii r;
  if (v.is_null()) return r;
  const auto& l = list(v);
  if (l.size() != 8) throw BadInput{"radii need 8 numbers"};
  for (size_t i = 0; i < 8; ++i) r.r[i] = pt(l[i]);
  return r;
}

Color rgb(const JsonValue& v) {
  const auto& l = list(v);
  if (l.size() != 3) throw BadInput{"colour needs 3 numbers"};
  return Color{f32(l[0]), f32(l[1]), f32(l[2])};
}

// A box painter's request, or false when the command is a plain one.
bool painter(const JsonValue& v, std::vector<Command>& out) {
  const auto& a = list(v);
  if (a.empty() || !a[0].as_text()) return false;
  const std::string& name = *a[0].as_text();
  if (name != "borders" && name != "outline" && name != "ring" && name != "rounded_stroke") return false;
  Canvas canvas(Pt::from_points(1000), Pt::from_points(1000));
  if (name == "borders") {
    if (a.size() != 9) throw BadInput{"borders: wrong item count"};
    paint::SideWidths widths;
    std::array<Color, 4> colors{};
    uint32_t styles = 0;
    for (int i = 0; i < 4; ++i) {
      widths.w[i] = pt(list(a[5]).at(i));
      styles |= uint32_t(num(list(a[6]).at(i))) << (8 * i);
      colors[i] = rgb(list(a[7]).at(i));
    }
    std::optional<paint::CornerRadii> r;
    if (!a[8].is_null()) r = radii(a[8]);
    paint::paint_borders(canvas, pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4]), widths, colors, styles, r);
  } else if (name == "ring") {
    if (a.size() != 8) throw BadInput{"ring: wrong item count"};
    paint::SideWidths widths;
    for (int i = 0; i < 4; ++i) widths.w[i] = pt(list(a[5]).at(i));
    paint::fill_rounded_border_ring(canvas, pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4]), widths, rgb(a[6]), radii(a[7]));
  } else if (name == "rounded_stroke") {
    if (a.size() != 9) throw BadInput{"rounded_stroke: wrong item count"};
    paint::stroke_rounded_border(canvas, pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4]), pt(a[5]),
                                 rgb(a[7]), css::BorderStyle(uint8_t(num(a[6]))), radii(a[8]));
  } else {
    if (a.size() != 10) throw BadInput{"outline: wrong item count"};
    paint::paint_outline(canvas, pt(a[1]), pt(a[2]), pt(a[3]), pt(a[4]), pt(a[5]), pt(a[6]),
                         css::BorderStyle(uint8_t(num(a[7]))), rgb(a[8]), radii(a[9]));
  }
  for (Command& c : canvas.commands) out.push_back(std::move(c));
  return true;
}

std::vector<Command> commands(const JsonValue& v) {
  std::vector<Command> out;
  for (const JsonValue& c : list(v))
    if (!painter(c, out)) out.push_back(command(c));
  return out;
}

struct Drawing {
  Document doc;
  raster::RasterPageOptions options;
};

Drawing drawing(const char* json, size_t len) {
  auto parsed = audit::parse_json_document(std::string_view(json, len));
  if (!parsed.ok()) throw BadInput{"json: " + parsed.error().message};
  const JsonValue& root = *parsed;
  auto get = [&](const char* key) { return audit::json_object_get(root, key); };
  Drawing d;
  d.doc.page_size = Size{get("width") ? pt(*get("width")) : Pt::from_points(100),
                         get("height") ? pt(*get("height")) : Pt::from_points(100)};
  d.options.dpi = get("dpi") ? uint32_t(num(*get("dpi"))) : 72;
  d.options.transparent = get("transparent") && get("transparent")->as_bool() && *get("transparent")->as_bool();
  d.options.pdf_luminance =
      get("pdf_luminance") && get("pdf_luminance")->as_bool() && *get("pdf_luminance")->as_bool();
  if (get("pages"))
    for (const JsonValue& p : list(*get("pages"))) d.doc.pages.push_back(Page{commands(p)});
  return d;
}

}  // namespace

extern "C" {

// Page `page` as premultiplied RGBA: 0 ok, 1 with the error text.
int mqh_raster_json_rgba(const char* json, size_t len, unsigned page, unsigned char** out, unsigned* width,
                         unsigned* height, char* err, size_t err_cap) {
  try {
    Drawing d = drawing(json, len);
    if (page >= d.doc.pages.size()) throw BadInput{"no such page"};
    raster::RasterResources resources;
    resources.assets = d.options.assets;
    // Earlier pages run too: they may define forms used on this one.
    for (unsigned i = 0; i <= page; ++i) {
      auto r = raster::rasterize_page(d.doc.pages[i].commands, d.doc.page_size.width, d.doc.page_size.height,
                                      d.options, resources);
      if (!r.ok()) throw BadInput{r.error().message};
      if (i == page) {
        *out = to_malloc(r->pixels);
        *width = r->width;
        *height = r->height;
      }
    }
    return 0;
  } catch (const BadInput& e) {
    put_text(e.what, err, err_cap);
    return 1;
  }
}

// Every page as PNG, each preceded by its length as 4 bytes, big-endian.
int mqh_raster_json_png(const char* json, size_t len, unsigned char** out, size_t* out_len, char* err,
                        size_t err_cap) {
  try {
    Drawing d = drawing(json, len);
    auto r = raster::rasterize_pages_to_png(d.doc, d.options);
    if (!r.ok()) throw BadInput{r.error().message};
    std::vector<uint8_t> all;
    for (const auto& png : *r) {
      uint32_t n = uint32_t(png.size());
      for (int i = 3; i >= 0; --i) all.push_back(uint8_t(n >> (8 * i)));
      all.insert(all.end(), png.begin(), png.end());
    }
    *out = to_malloc(all);
    *out_len = all.size();
    return 0;
  } catch (const BadInput& e) {
    put_text(e.what, err, err_cap);
    return 1;
  }
}
}

extern "C" {

// Paints paths on a width x height transparent surface and returns the
// seconds spent painting alone (path building and the surface are not
// timed). `segs` holds, per segment, a tag and six floats; `path_ends[i]` is
// the segment count after path i. Modes: 0 fill nonzero, 1 fill even-odd,
// 2 stroke 2 pt wide dashed [6 3]; without the paths: 3 one page-filling
// linear gradient, 4 150 page-filling linear gradients each under a 40 x 40
// clip, 5 a page-filling radial gradient and a half-transparent linear one
// over it, 6 a page-filling linear gradient of 100,000 stops. Colours cycle
// through a small palette.
double mqh_raster_bench_paint(const float* segs, const unsigned* path_ends, unsigned paths, unsigned width,
                              unsigned height, int mode, unsigned* checksum) {
  std::vector<std::vector<raster::RasterPathSeg>> built(paths);
  unsigned start = 0;
  for (unsigned p = 0; p < paths; ++p) {
    for (unsigned s = start; s < path_ends[p]; ++s) {
      raster::RasterPathSeg seg;
      seg.tag = raster::SegTag(uint32_t(segs[s * 7]));
      std::memcpy(seg.v, segs + s * 7 + 1, sizeof seg.v);
      built[p].push_back(seg);
    }
    start = path_ends[p];
  }
  raster::RasterSurface surface = raster::RasterSurface::filled(width, height);
  const float palette[4][4] = {{0.9f, 0.2f, 0.1f, 1}, {0.1f, 0.5f, 0.9f, 0.7f}, {0.2f, 0.8f, 0.3f, 1},
                               {0.5f, 0.1f, 0.6f, 0.5f}};
  raster::StrokeStyle dashed;
  dashed.width = 2;
  dashed.dash = std::vector<float>{6, 3};
  auto t0 = std::chrono::steady_clock::now();
  const float w = float(width), h = float(height);
  const auto page = raster::rect_path(0, 0, w, h);
  std::vector<raster::GradientStop> stops{{1, 0, 0, 1, 0}, {1, 1, 0, 1, 0.4f}, {0, 0, 1, 1, 1}};
  if (mode == 3) {
    raster::RasterPaint paint{raster::PaintSource::linear(0, 0, w, h, {}, stops), true, 0};
    raster::fill_path(surface, page, paint, false, {}, nullptr);
  } else if (mode == 4) {
    // 150 page-filling gradients, each under its own 40 x 40 clip.
    raster::RasterPaint paint{raster::PaintSource::linear(0, 0, w, h, {}, stops), true, 0};
    for (unsigned i = 0; i < 150; ++i) {
      std::shared_ptr<raster::ClipMask> clip;
      const float x = float((i * 97) % std::max(width - 40, 1u)), y = float((i * 211) % std::max(height - 40, 1u));
      raster::intersect_clip_path(clip, raster::rect_path(x, y, 40, 40), false, {}, width, height);
      raster::fill_path(surface, page, paint, false, {}, clip.get());
    }
  } else if (mode == 5) {
    // A radial gradient over the page, then a linear one at half opacity.
    std::vector<raster::GradientStop> faded = stops;
    for (auto& s : faded) s.a = 0.5f;
    raster::RasterPaint radial{raster::PaintSource::radial(0, w / 2, w / 2, h / 2, w / 2, h / 2, {}, stops), true, 0};
    raster::RasterPaint linear{raster::PaintSource::linear(0, 0, w, h, {}, faded), true, 0};
    raster::fill_path(surface, page, radial, false, {}, nullptr);
    raster::fill_path(surface, page, linear, false, {}, nullptr);
  } else if (mode == 6) {
    // A linear gradient of 100,000 stops.
    std::vector<raster::GradientStop> many(100000);
    for (size_t i = 0; i < many.size(); ++i)
      many[i] = {float(i % 3 == 0), float(i % 3 == 1), float(i % 3 == 2), 1, float(i) / float(many.size() - 1)};
    raster::RasterPaint paint{raster::PaintSource::linear(0, 0, w, h, {}, many), true, 0};
    raster::fill_path(surface, page, paint, false, {}, nullptr);
  }
  for (unsigned p = 0; p < paths && mode < 3; ++p) {
    const float* c = palette[p % 4];
    raster::RasterPaint paint{raster::PaintSource::solid(c[0], c[1], c[2], c[3]), true, 0};
    if (mode == 2) raster::stroke_path(surface, built[p], paint, dashed, raster::RasterTransform{}, nullptr);
    else raster::fill_path(surface, built[p], paint, mode == 1, raster::RasterTransform{}, nullptr);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  unsigned sum = 0;
  for (uint8_t b : surface.pixels) sum = sum * 31 + b;
  *checksum = sum;
  return seconds;
}
}
