/*
 * Evaluates a chain of SVG filter primitives over a premultiplied RGBA layer and returns a layer
 * of the same size that is painted only inside the filter region. The entry point finds the
 * painted box, derives the region from it, and cuts out a window just large enough for all the
 * nodes to read from. The nodes then run in order, each taking its inputs from a shared Evaluation
 * that holds the source, the previous result and the named results still to be read. When the
 * program works in linear light, the source is decoded before the first node and the region
 * encoded after the last.
 */
#include "raster/svg_filter_program.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include "codec/blur.h"
#include "css/values/color_space.h"
#include "raster/filter_stage.h"

namespace miraloten::raster {

// Helpers in a named namespace: unity batches join this folder's files.
namespace svg_program {

namespace sf = canvas::svg_filter;
using Layer = std::shared_ptr<RasterSurface>;

// Half away from zero, clamped to a byte; NaN gives 0.
inline uint8_t to_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 254.5f) return 255;
  return uint8_t(int(v + 0.5f));
}

// c * 255 / a rounded half away from zero, clamped; a in 1..254.
inline uint32_t unpremultiply(uint32_t c, uint32_t a) {
  // Valid premultiplied input has c <= a; the clamp below covers anything larger. For example c =
  // 64, a = 128 gives (32640 + 128) / 256 = 128.
  if (a == 255) return c;
  return std::min<uint32_t>(255, (2 * c * 255 + a) / (2 * a));
}

// c * a / 255 exactly rounded.
inline uint8_t premultiply(uint32_t c, uint32_t a) { return uint8_t(mul255(c, a)); }

// value * alpha / 255 rounded to nearest.
inline uint8_t scale_by_alpha(uint32_t value, uint32_t alpha) {
  // Multiplying by 32897 and shifting by 23 equals an integer division by 255 for 16-bit values.
  // The largest input, 255 * 255 + 127 = 65152, keeps the product below 2^32.
  return uint8_t(((value * alpha + 127) * 32897u) >> 23);
}

using css::srgb_decode;
using css::srgb_encode;

using ByteTable = std::array<uint8_t, 256>;

// Built on the first call and shared afterwards; initialisation of a function-local static is
// thread-safe. Entries are rounded to bytes, so decoding and then encoding need not return the
// starting byte.
const ByteTable& decode_table() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (int u = 0; u < 256; ++u) t[size_t(u)] = to_byte(std::clamp(srgb_decode(float(u) / 255.0f), 0.0f, 1.0f) * 255.0f);
    return t;
  }();
  return table;
}

const ByteTable& encode_table() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (int u = 0; u < 256; ++u) t[size_t(u)] = to_byte(std::clamp(srgb_encode(float(u) / 255.0f), 0.0f, 1.0f) * 255.0f);
    return t;
  }();
  return table;
}

// Every colour byte un-premultiplied, mapped through the table and
// premultiplied again; transparent pixels become all zero.
void convert_colours(RasterSurface& s, const ByteTable& table) {
  uint8_t* p = s.pixels.data();
  const size_t n = s.pixels.size() / 4;
  for (size_t i = 0; i < n; ++i, p += 4) {
    const uint32_t a = p[3];
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    // The tables are defined on straight colour, so the alpha has to be divided out before the
    // lookup. Alpha itself is never converted.
    for (int k = 0; k < 3; ++k) p[k] = premultiply(table[unpremultiply(p[k], a)], a);
  }
}

// The box is half-open, {x0, y0, x1, y1} with x1 and y1 one past the last pixel of non-zero alpha.
// A layer without such a pixel gives nullopt.
std::optional<std::array<int32_t, 4>> painted_bounds(const RasterSurface& l) {
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint8_t* row = l.pixels.data() + size_t(y) * l.width * 4;
    int32_t first = -1, last = -1;
    for (uint32_t x = 0; x < l.width; ++x)
      if (row[size_t(x) * 4 + 3]) {
        if (first < 0) first = int32_t(x);
        last = int32_t(x);
      }
    if (first < 0) continue;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last + 1);
    y0 = std::min(y0, int32_t(y));
    // Rows are visited downwards, so the latest painted row is also the lowest and needs no
    // maximum.
    y1 = int32_t(y) + 1;
  }
  if (x1 < 0) return std::nullopt;
  return std::array<int32_t, 4>{x0, y0, x1, y1};
}

// Both limits are tested before the cast, because converting a float outside the int32 range is
// undefined. NaN fails the first test and gives 0.
int32_t clamp_edge(float v, uint32_t limit) {
  if (!(v > 0)) return 0;
  if (v >= float(limit)) return int32_t(limit);
  return int32_t(v);
}

// The region in pixels, computed in single precision as its fields are.
std::array<int32_t, 4> filter_region(const std::array<int32_t, 4>& box, const RasterSurface& layer,
                                     const canvas::SvgFilterRegion& r) {
  // The region's fields are fractions of the painted box. With a box from 100 to 200, x = -0.25
  // and width = 1.5, the edges are -25 + 100 = 75 and 125 + 100 = 225; floor and ceil widen
  // fractional edges outwards to whole pixels.
  const float bw = float(box[2] - box[0]), bh = float(box[3] - box[1]);
  const float bx = float(box[0]), by = float(box[1]);
  const int32_t x0 = clamp_edge(std::floor(r.x * bw + bx), layer.width);
  const int32_t y0 = clamp_edge(std::floor(r.y * bh + by), layer.height);
  const int32_t x1 = clamp_edge(std::ceil((r.x + r.width) * bw + bx), layer.width);
  const int32_t y1 = clamp_edge(std::ceil((r.y + r.height) * bh + by), layer.height);
  // A negative width or height would put the far edge before the near one; the maximum turns that
  // into an empty region, so later loops and row copies see no reversed range.
  return {x0, y0, std::max(x0, x1), std::max(y0, y1)};
}


// Declared ahead of its definition because program_reach must use the same rounding as morphology.
uint64_t morphology_radius(Pt r, float scale);

// How far, in pixels, one output pixel of a blur of deviation `sigma` reads.
int64_t blur_reach(float sigma) {
  // The threshold must match the one in gaussian_blur, which passes its input through at or below
  // it.
  if (!(sigma > 0.05f)) return 0;
  const codec::BoxBlurPlan plan = codec::box_blur_plan(codec::box_blur_size(double(sigma)));
  // Cascaded boxes add up their radii; the extra pixel is a margin.
  return int64_t(plan.r1) + plan.r2 + plan.r3 + 1;
}

int64_t shift_reach(float px) {
  if (!std::isfinite(px)) return 0;  // such an offset moves everything away
  // The extra pixel covers the neighbour that interpolation reads: 2.5 gives 3 + 1 = 4. Capping at
  // 1e9 keeps the cast to an integer defined.
  return int64_t(std::min(std::ceil(std::fabs(px)), 1e9f)) + 1;
}

// An upper bound of the distance over which the program moves content: the
// sum of what each node reads around a pixel.
int64_t program_reach(const canvas::SvgFilterProgram& program, const Scales& k) {
  // Reaches are added even for nodes that do not feed each other, so the sum may be larger than
  // needed but covers the longest chain. An underestimate would cut off content that should have
  // moved into the region.
  int64_t total = 0;
  for (const canvas::SvgFilterNode& node : program.nodes) {
    int64_t r = 0;
    if (const auto* b = std::get_if<sf::GaussianBlur>(&node.primitive)) {
      // Uses the same mean of the two scaled deviations as gaussian_blur; the two must change
      // together.
      r = blur_reach((std::max(0.0f, b->std_deviation_x.to_f32() * k.s) + std::max(0.0f, b->std_deviation_y.to_f32() * k.s)) / 2);
    } else if (const auto* o = std::get_if<sf::Offset>(&node.primitive)) {
      r = std::max(shift_reach(o->dx.to_f32() * k.sx), shift_reach(o->dy.to_f32() * k.sy));
    } else if (const auto* m = std::get_if<sf::Morphology>(&node.primitive)) {
      r = int64_t(std::min<uint64_t>(std::max(morphology_radius(m->radius_x, k.sx), morphology_radius(m->radius_y, k.sy)),
                                     uint64_t(1e9)));
    } else if (const auto* d = std::get_if<sf::DropShadow>(&node.primitive)) {
      r = std::max(shift_reach(d->shadow.offset_x.to_f32() * k.sx), shift_reach(d->shadow.offset_y.to_f32() * k.sy)) +
          blur_reach(d->shadow.blur_radius.to_f32() * k.s);
    }
    // The cap leaves ample room in 64 bits when the reach is later added to or subtracted from a
    // coordinate.
    total = std::min<int64_t>(total + r, int64_t(1) << 40);
  }
  return total;
}

bool fits(const RasterSurface& l) {
  return uint64_t(l.width) * l.height <= kMaxSurfacePixels && l.pixels.size() == size_t(l.width) * l.height * 4;
}

// The running state of one evaluation.
struct Evaluation {
  // Holds references to the program and transform, so both must outlive the evaluation. Layers
  // have the window's size, not that of the original layer, and region is in window coordinates.
  const canvas::SvgFilterProgram& program;
  const RasterTransform& device;
  Scales k;
  uint32_t width = 0, height = 0;
  std::array<int32_t, 4> region{};
  // Apart from source and previous, these stay null until input first needs them.
  Layer source, source_alpha, previous, transparent;
  // Holds only results that a later node still reads; run_svg_filter_program adds and erases the
  // entries.
  std::unordered_map<std::string, Layer> named;

  RasterSurface blank() const { return RasterSurface::filled(width, height); }

  // The returned reference points into a layer owned by this object, so it stays valid only while
  // that layer is held. The caller therefore replaces previous and erases names after a node has
  // finished. A name that is not in the map reads as a transparent layer.
  const RasterSurface& input(const canvas::SvgFilterInput& in) {
    if (std::holds_alternative<sf::SourceGraphic>(in)) return *source;
    if (std::holds_alternative<sf::Previous>(in)) return *previous;
    if (std::holds_alternative<sf::SourceAlpha>(in)) {
      if (!source_alpha) {
        RasterSurface a = blank();
        // Only the alpha bytes are copied; the colour stays zero, which makes a black silhouette
        // of the source.
        for (size_t i = 3; i < a.pixels.size() && i < source->pixels.size(); i += 4) a.pixels[i] = source->pixels[i];
        source_alpha = std::make_shared<RasterSurface>(std::move(a));
      }
      return *source_alpha;
    }
    auto it = named.find(std::get<sf::Named>(in).name);
    if (it != named.end()) return *it->second;
    if (!transparent) transparent = std::make_shared<RasterSurface>(blank());
    return *transparent;
  }
};

std::optional<RasterSurface> gaussian_blur(Evaluation& ev, const sf::GaussianBlur& p) {
  const RasterSurface& in = ev.input(p.input);
  const float sx = std::max(0.0f, p.std_deviation_x.to_f32() * ev.k.s);
  const float sy = std::max(0.0f, p.std_deviation_y.to_f32() * ev.k.s);
  // One deviation serves both axes: scaled deviations of 4 and 2 blur with 3.
  const float sigma = (sx + sy) / 2;
  if (!(sigma > 0.05f)) return in;
  if (!fits(in)) return std::nullopt;
  codec::RgbaImage img{in.pixels, in.width, in.height};
  RasterSurface out;
  out.width = in.width;
  out.height = in.height;
  out.pixels = codec::gaussian_blur_rgba(img, double(sigma)).pixels;
  return out;
}

RasterSurface offset(Evaluation& ev, const sf::Offset& p) {
  const RasterSurface& in = ev.input(p.input);
  RasterSurface out = ev.blank();
  const float dx = p.dx.to_f32() * ev.k.sx, dy = p.dy.to_f32() * ev.k.sy;
  if (!std::isfinite(dx) || !std::isfinite(dy)) return out;
  // The source of pixel (x, y) is (x - dx, y - dy): the same whole and
  // fractional step for every pixel.
  const float fi = std::floor(-dx), fj = std::floor(-dy);
  // Both fractions lie in [0, 1). For dx = 2.25, floor(-2.25) is -3 and fx is 0.75, so pixel x
  // takes a quarter of source pixel x - 3 and three quarters of x - 2.
  const float fx = -dx - fi, fy = -dy - fj;
  const int64_t w = in.width, h = in.height;
  // Beyond this distance every sample falls outside the layer. Testing it as a float also keeps
  // the casts below in range.
  if (std::fabs(fi) > float(w + 2) || std::fabs(fj) > float(h + 2)) return out;
  const int64_t di = int64_t(fi), dj = int64_t(fj);
  auto at = [&](int64_t x, int64_t y, int k) -> float {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return float(in.pixels[size_t(y * w + x) * 4 + size_t(k)]);
  };
  for (int64_t y = 0; y < h; ++y) {
    const int64_t j = y + dj;
    // Row -1 is not skipped: its lower neighbour, row 0, still contributes to the interpolation.
    // The column test below works the same way.
    if (j + 1 < 0 || j >= h) continue;
    for (int64_t x = 0; x < w; ++x) {
      const int64_t i = x + di;
      if (i + 1 < 0 || i >= w) continue;
      uint8_t* o = out.pixel(uint32_t(x), uint32_t(y));
      // A whole-pixel shift copies bytes without any float arithmetic. An index of -1 passes the
      // tests above, hence the check here.
      if (fx == 0 && fy == 0) {
        if (i >= 0 && j >= 0) std::copy_n(in.pixel(uint32_t(i), uint32_t(j)), 4, o);
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        // Interpolating premultiplied values weights each colour by its own alpha, so transparent
        // neighbours do not tint the edge.
        const float v = (at(i + 1, j + 1, k) * fx + at(i, j + 1, k) * (1 - fx)) * fy +
                        (at(i + 1, j, k) * fx + at(i, j, k) * (1 - fx)) * (1 - fy);
        o[k] = to_byte(v);
      }
    }
  }
  return out;
}

// Runs `fn` on the un-premultiplied channels (in [0, 1]) of every painted
// pixel and premultiplies its answer with the new alpha.
template <class Fn>
RasterSurface per_pixel(const RasterSurface& in, Fn fn) {
  RasterSurface out = in;
  uint8_t* p = out.pixels.data();
  const size_t n = out.pixels.size() / 4;
  for (size_t i = 0; i < n; ++i, p += 4) {
    const uint32_t a = p[3];
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    float c[4] = {float(unpremultiply(p[0], a)) / 255.0f, float(unpremultiply(p[1], a)) / 255.0f,
                  float(unpremultiply(p[2], a)) / 255.0f, float(a) / 255.0f};
    fn(c);
    // Alpha is rounded to its byte first and the colours are multiplied by that byte, which
    // guarantees that no stored colour exceeds the stored alpha.
    const uint8_t na = to_byte(std::clamp(c[3], 0.0f, 1.0f) * 255.0f);
    for (int k = 0; k < 3; ++k) p[k] = premultiply(to_byte(std::clamp(c[k], 0.0f, 1.0f) * 255.0f), na);
    p[3] = na;
  }
  return out;
}

RasterSurface color_matrix(Evaluation& ev, const sf::ColorMatrix& p) {
  const auto& m = p.matrix;
  return per_pixel(ev.input(p.input), [&](float* c) {
    // The inputs are copied out first because the loop overwrites c while later rows still need
    // the old values. Each row of the matrix has four factors and a constant in units of [0, 1].
    const float r = c[0], g = c[1], b = c[2], a = c[3];
    for (int i = 0; i < 4; ++i) c[i] = m[5 * i] * r + m[5 * i + 1] * g + m[5 * i + 2] * b + m[5 * i + 3] * a + m[5 * i + 4];
  });
}

float transfer(const canvas::TransferFunction& f, float c) {
  namespace t = canvas::transfer;
  if (const auto* table = std::get_if<t::Table>(&f)) {
    const size_t n = table->values.size();
    if (n == 0) return c;
    if (n == 1) return table->values[0];
    // n values span n - 1 equal segments. For {0, 1, 0} and c = 0.75, x is 1.5, so the result lies
    // halfway between entries 1 and 2: 0.5.
    const float x = std::min(c, 1.0f) * float(n - 1);
    const size_t k = size_t(std::clamp(std::floor(x), 0.0f, float(n - 1)));
    // At c = 1 the index is already the last entry, so the neighbour is held there instead of
    // reading past the end.
    const size_t k2 = std::min(k + 1, n - 1);
    return table->values[k] + (x - float(k)) * (table->values[k2] - table->values[k]);
  }
  if (const auto* d = std::get_if<t::Discrete>(&f)) {
    const size_t n = d->values.size();
    if (n == 0) return c;
    // n values make n equal steps. With {0, 1}, c = 0.5 selects entry 1, while c = 1 gives index 2
    // and is held at the last entry.
    const float x = std::floor(std::min(c, 1.0f) * float(n));
    return d->values[std::min(size_t(std::max(x, 0.0f)), n - 1)];
  }
  if (const auto* l = std::get_if<t::Linear>(&f)) return l->slope * c + l->intercept;
  if (const auto* g = std::get_if<t::Gamma>(&f)) return g->amplitude * std::pow(std::max(c, 0.0f), g->exponent) + g->offset;
  return c;
}

RasterSurface component_transfer(Evaluation& ev, const sf::ComponentTransfer& p) {
  // Each channel's answer depends on its own byte alone: one table per channel.
  std::array<std::array<float, 256>, 4> tables;
  for (size_t ch = 0; ch < 4; ++ch)
    for (size_t u = 0; u < 256; ++u) tables[ch][u] = transfer(p.functions[ch], float(u) / 255.0f);
  return per_pixel(ev.input(p.input), [&](float* c) {
    // per_pixel hands over bytes divided by 255, so rounding c * 255 recovers exactly the byte
    // that indexes the table.
    for (size_t ch = 0; ch < 4; ++ch) c[ch] = tables[ch][size_t(to_byte(c[ch] * 255.0f))];
  });
}

RasterSurface flood(Evaluation& ev, const sf::Flood& p) {
  RasterSurface out = ev.blank();
  // The colour is brought into the program's working space, since the final encoding step also
  // applies to flooded pixels.
  const auto rgb = filter_color_to_rgb8(p.color, ev.program.linear_rgb);
  const uint8_t a = to_byte(std::clamp(p.opacity, 0.0f, 1.0f) * 255.0f);
  const uint8_t px[4] = {premultiply(rgb[0], a), premultiply(rgb[1], a), premultiply(rgb[2], a), a};
  const auto [x0, y0, x1, y1] = ev.region;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) std::copy_n(px, 4, out.pixel(uint32_t(x), uint32_t(y)));
  return out;
}

RasterSurface composite_in(Evaluation& ev, const sf::CompositeIn& p) {
  RasterSurface out = ev.input(p.input);
  const RasterSurface& mask = ev.input(p.input2);
  const size_t n = std::min(out.pixels.size(), mask.pixels.size()) / 4;
  uint8_t* o = out.pixels.data();
  for (size_t i = 0; i < n; ++i, o += 4) {
    const uint32_t a = mask.pixels[i * 4 + 3];
    // Scaling colour and alpha by the same factor keeps the pixel premultiplied.
    for (int k = 0; k < 4; ++k) o[k] = scale_by_alpha(o[k], a);
  }
  return out;
}

// The window extreme of `n` values read at `src` with `stride`, written to
// `dst` with the same stride. `queue` is scratch of at least n entries.
void window_pass(const uint8_t* src, uint8_t* dst, size_t n, size_t stride, uint64_t radius, bool dilate,
                 std::vector<uint32_t>& queue) {
  // A sliding window of 2 * radius + 1 values. The queue holds positions whose values are strictly
  // ordered, with the window's extreme at the head, so the time is linear in n whatever the
  // radius. With radius 1, dilating 0 9 0 0 gives 9 9 9 0 and eroding 5 5 5 5 gives 0 5 5 0. The
  // two buffers must not overlap, because src is read again after dst has been written.
  if (n == 0) return;
  if (radius == 0) {
    for (size_t i = 0; i < n; ++i) dst[i * stride] = src[i * stride];
    return;
  }
  queue.resize(n);
  size_t head = 0, tail = 0, next = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t reach = std::min<uint64_t>(n - 1, uint64_t(i) + radius);
    for (; next <= reach; ++next) {
      const uint8_t v = src[next * stride];
      // Entries that the new value equals or beats can never be the extreme again, as the new one
      // also stays in the window longer.
      while (tail > head) {
        const uint8_t back = src[size_t(queue[tail - 1]) * stride];
        if (dilate ? back <= v : back >= v) --tail;
        else break;
      }
      queue[tail++] = uint32_t(next);
    }
    while (uint64_t(queue[head]) + radius < i) ++head;
    uint8_t v = src[size_t(queue[head]) * stride];
    // Positions outside the line count as 0: they win every minimum.
    if (!dilate && (uint64_t(i) < radius || uint64_t(i) + radius >= n)) v = 0;
    dst[i * stride] = v;
  }
}

// Rounds to the nearest whole pixel, 2.5 giving 3. NaN and non-positive values give 0, and the cap
// keeps the cast and the window sums in range.
uint64_t morphology_radius(Pt r, float scale) {
  const float v = r.to_f32() * scale;
  if (!(v > 0)) return 0;
  if (v >= 1e9f) return uint64_t(1e9);
  return uint64_t(v + 0.5f);
}

RasterSurface morphology(Evaluation& ev, const sf::Morphology& p) {
  const RasterSurface& in = ev.input(p.input);
  const uint64_t rx = morphology_radius(p.radius_x, ev.k.sx), ry = morphology_radius(p.radius_y, ev.k.sy);
  if (rx == 0 && ry == 0) return in;
  const bool dilate = p.op == canvas::MorphologyOperator::Dilate;
  // The extreme over a rectangle is the extreme of its rows' extremes, so a horizontal pass into
  // mid and a vertical pass into out are enough. A radius of zero on one axis makes that pass a
  // plain copy.
  RasterSurface mid = ev.blank(), out = ev.blank();
  if (in.pixels.size() != mid.pixels.size()) return in;
  std::vector<uint32_t> queue;
  const size_t w = in.width, h = in.height;
  for (size_t y = 0; y < h; ++y)
    for (size_t k = 0; k < 4; ++k)
      window_pass(in.pixels.data() + y * w * 4 + k, mid.pixels.data() + y * w * 4 + k, w, 4, rx, dilate, queue);
  for (size_t x = 0; x < w; ++x)
    for (size_t k = 0; k < 4; ++k)
      window_pass(mid.pixels.data() + x * 4 + k, out.pixels.data() + x * 4 + k, h, w * 4, ry, dilate, queue);
  return out;
}

RasterSurface merge(Evaluation& ev, const sf::Merge& p) {
  if (p.inputs.empty()) return ev.blank();
  // The first input over nothing is itself.
  RasterSurface acc = ev.input(p.inputs.front());
  // Later inputs are painted over earlier ones with source-over.
  for (size_t k = 1; k < p.inputs.size(); ++k) {
    const RasterSurface& in = ev.input(p.inputs[k]);
    const size_t n = std::min(in.pixels.size(), acc.pixels.size()) / 4;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* s = &in.pixels[i * 4];
      uint8_t* d = &acc.pixels[i * 4];
      if (s[3] == 255) {
        std::copy_n(s, 4, d);
        continue;
      }
      if ((s[0] | s[1] | s[2] | s[3]) == 0) continue;
      const uint32_t keep = 255 - s[3];
      // The backdrop keeps the share the source leaves uncovered. With s = 100 at alpha 128 and d
      // = 200, keep is 127 and the result is 100 + 100 = 200. The minimum stops the sum wrapping
      // round in a byte.
      for (int c = 0; c < 4; ++c) d[c] = uint8_t(std::min<uint32_t>(255, s[c] + (d[c] * keep + 127) / 255));
    }
  }
  return acc;
}

RasterSurface blend(Evaluation& ev, const sf::Blend& p) {
  const RasterSurface& src = ev.input(p.input);
  const RasterSurface& dst = ev.input(p.input2);
  RasterSurface out;
  out.width = src.width;
  out.height = src.height;
  out.pixels.assign(src.pixels.size(), 0);
  const size_t n = std::min(src.pixels.size(), dst.pixels.size()) / 4;
  using canvas::BlendMode;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &src.pixels[i * 4];
    const uint8_t* b = &dst.pixels[i * 4];
    const float as = float(s[3]) / 255.0f, ab = float(b[3]) / 255.0f;
    const float ar = as + ab - as * ab;
    uint8_t* o = &out.pixels[i * 4];
    const uint8_t alpha = to_byte(ar * 255.0f);
    o[3] = alpha;
    // The colour is divided by ar further down; a pixel this transparent keeps the zeros it was
    // created with.
    if (ar <= 1.1920929e-7f) continue;
    for (int k = 0; k < 3; ++k) {
      const float cs = s[3] ? float(unpremultiply(s[k], s[3])) / 255.0f : 0.0f;
      const float cb = b[3] ? float(unpremultiply(b[k], b[3])) / 255.0f : 0.0f;
      // Modes without a case below keep the source colour, which makes them ordinary source-over.
      float mixed = cs;
      switch (p.mode) {
        case BlendMode::Multiply: mixed = cs * cb; break;
        case BlendMode::Screen: mixed = cs + cb - cs * cb; break;
        case BlendMode::Darken: mixed = std::min(cs, cb); break;
        case BlendMode::Lighten: mixed = std::isnan(cb) ? cs : std::max(cs, cb); break;
        default: break;
      }
      // Three areas add up: both layers overlapping, source alone and backdrop alone. With both
      // alphas 0.5 each weighs 0.25 and ar is 0.75, so Multiply of 1 over 0 gives 0.25 / 0.75, a
      // third. Dividing by ar yields straight colour, which is then premultiplied.
      const float c = (mixed * as * ab + cs * as * (1 - ab) + cb * ab * (1 - as)) / ar;
      o[k] = premultiply(to_byte(std::clamp(c, 0.0f, 1.0f) * 255.0f), alpha);
    }
  }
  return out;
}

// Calls `f` with every input the primitive reads.
template <class F>
void for_each_input(const canvas::SvgFilterPrimitive& primitive, F&& f) {
  // Must visit everything evaluate reads, because the lifetime of named results is worked out from
  // it. An input left out here could be dropped before its reader runs, which would then see a
  // transparent layer.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, sf::Merge>) {
          for (const canvas::SvgFilterInput& in : p.inputs) f(in);
        } else if constexpr (std::is_same_v<T, sf::CompositeIn> || std::is_same_v<T, sf::Blend>) {
          f(p.input);
          f(p.input2);
        } else if constexpr (!std::is_same_v<T, sf::Flood>) {
          f(p.input);
        }
      },
      primitive);
}

// Named results alive at once, in bytes, past which an evaluation fails
// rather than holding more layers.
constexpr uint64_t kMaxLiveResultBytes = uint64_t(1) << 31;

// Picks the renderer at compile time for each alternative; nullopt means the node could not be
// rendered and ends the whole run. The final branch takes whatever is not listed, so a new
// primitive needs its own branch.
std::optional<RasterSurface> evaluate(Evaluation& ev, const canvas::SvgFilterPrimitive& primitive) {
  return std::visit(
      [&](const auto& p) -> std::optional<RasterSurface> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, sf::GaussianBlur>) return gaussian_blur(ev, p);
        else if constexpr (std::is_same_v<T, sf::Offset>) return offset(ev, p);
        else if constexpr (std::is_same_v<T, sf::ColorMatrix>) return color_matrix(ev, p);
        else if constexpr (std::is_same_v<T, sf::ComponentTransfer>) return component_transfer(ev, p);
        else if constexpr (std::is_same_v<T, sf::Flood>) return flood(ev, p);
        else if constexpr (std::is_same_v<T, sf::CompositeIn>) return composite_in(ev, p);
        else if constexpr (std::is_same_v<T, sf::Morphology>) return morphology(ev, p);
        else if constexpr (std::is_same_v<T, sf::DropShadow>)
          return render_drop_shadow(ev.input(p.input), p.shadow, ev.device, ev.program.linear_rgb, true);
        else if constexpr (std::is_same_v<T, sf::Merge>) return merge(ev, p);
        else return blend(ev, p);
      },
      primitive);
}

}  // namespace svg_program

std::optional<SvgFilterOutput> run_svg_filter_program(const RasterSurface& layer, const canvas::SvgFilterProgram& program,
                                                      const RasterTransform& device) {
  using namespace svg_program;
  const Scales k = scales_of(device);
  // Refused before any layer is allocated; programs without a blur may exceed the limit.
  if (uint64_t(layer.width) * layer.height > kMaxSurfacePixels && svg_filter_program_blurs(program)) return std::nullopt;
  const std::optional<std::array<int32_t, 4>> box = painted_bounds(layer);
  const std::array<int32_t, 4> region = box ? filter_region(*box, layer, program.region) : std::array<int32_t, 4>{};
  // With nothing painted there is no box to measure the region against, so the result is blank and
  // its region is all zeros.
  if (!box) return SvgFilterOutput{RasterSurface::filled(layer.width, layer.height), region};

  // Every pixel the result keeps lies in the region and depends only on
  // pixels within the program's reach of it; outside the painted box and
  // the region the source is transparent. The work runs on that window.
  const int64_t reach = program_reach(program, k);
  auto grow = [&](int64_t lo, int64_t hi, int64_t limit) {
    return std::pair<int64_t, int64_t>{std::max<int64_t>(0, lo - reach), std::min<int64_t>(limit, hi + reach)};
  };
  // For a region of 75 to 225, a box of 100 to 200 and a reach of 10, the window is 65 to 235, cut
  // at the layer's edges. Since the painted box is never empty here, the window is at least one
  // pixel in each direction.
  const auto [wx0, wx1] = grow(std::min(region[0], (*box)[0]), std::max(region[2], (*box)[2]), layer.width);
  const auto [wy0, wy1] = grow(std::min(region[1], (*box)[1]), std::max(region[3], (*box)[3]), layer.height);
  const bool whole = wx0 == 0 && wy0 == 0 && wx1 == int64_t(layer.width) && wy1 == int64_t(layer.height);
  const uint32_t w = uint32_t(wx1 - wx0), h = uint32_t(wy1 - wy0);

  Evaluation ev{program, device, k, w, h, {}, {}, {}, {}, {}, {}};
  // The window contains the region, so the shifted edges stay within 0 and the window's size.
  ev.region = {int32_t(region[0] - wx0), int32_t(region[1] - wy0), int32_t(region[2] - wx0), int32_t(region[3] - wy0)};
  {
    RasterSurface source;
    if (whole) {
      source = layer;
    } else {
      source = RasterSurface::filled(w, h);
      for (uint32_t y = 0; y < h; ++y)
        std::copy_n(layer.pixel(uint32_t(wx0), uint32_t(wy0) + y), size_t(w) * 4, source.pixel(0, y));
    }
    if (program.linear_rgb) convert_colours(source, decode_table());
    ev.source = std::make_shared<RasterSurface>(std::move(source));
  }
  // Lets a first node that asks for the previous result read the source graphic.
  ev.previous = ev.source;
  // A result is kept only until the last node that reads it.
  std::unordered_map<std::string_view, size_t> last_read;
  // Later nodes overwrite earlier indices, leaving the last reader of each name. The string_view
  // keys point into the program's own strings, which outlive this map.
  for (size_t i = 0; i < program.nodes.size(); ++i)
    for_each_input(program.nodes[i].primitive, [&](const canvas::SvgFilterInput& in) {
      if (const auto* n = std::get_if<sf::Named>(&in)) last_read[n->name] = i;
    });
  const uint64_t layer_bytes = uint64_t(w) * h * 4;
  for (size_t i = 0; i < program.nodes.size(); ++i) {
    const canvas::SvgFilterNode& node = program.nodes[i];
    // Checked before the node runs and counting the layer it is about to make. At 4096 by 4096
    // pixels a layer takes 64 MiB, so the run fails once 32 names are held.
    if (uint64_t(ev.named.size() + 1) * layer_bytes > kMaxLiveResultBytes) return std::nullopt;
    std::optional<RasterSurface> out = evaluate(ev, node.primitive);
    if (!out) return std::nullopt;
    // Names are released only now because evaluate worked on references into these layers.
    for_each_input(node.primitive, [&](const canvas::SvgFilterInput& in) {
      if (const auto* n = std::get_if<sf::Named>(&in))
        if (last_read[n->name] == i) ev.named.erase(n->name);
    });
    ev.previous = std::make_shared<RasterSurface>(std::move(*out));
    if (!node.result) continue;
    const auto read = last_read.find(*node.result);
    // A result that no later node reads by name is not stored; the next node can still reach it as
    // previous. Storing it would hold memory and count against the limit.
    if (read == last_read.end() || read->second <= i) continue;
    ev.named[*node.result] = ev.previous;
  }
  // Release the intermediate layers; the last output is taken, not copied,
  // unless a name still holds it.
  ev.named.clear();
  // With no nodes, previous and source share one layer, so this reference must go before the use
  // count below can be 1.
  ev.source.reset();
  ev.source_alpha.reset();
  ev.transparent.reset();
  RasterSurface last = ev.previous.use_count() == 1 ? std::move(*ev.previous) : *ev.previous;
  ev.previous.reset();
  if (program.linear_rgb) {
    // Only the region survives: convert it alone.
    RasterSurface kept = RasterSurface::filled(w, h);
    for (int32_t y = ev.region[1]; y < ev.region[3]; ++y)
      std::copy(last.pixel(uint32_t(ev.region[0]), uint32_t(y)), last.pixel(uint32_t(ev.region[2]), uint32_t(y)),
                kept.pixel(uint32_t(ev.region[0]), uint32_t(y)));
    last = std::move(kept);
    convert_colours(last, encode_table());
  }
  // The output has the full layer's size again. Copying only the region's rows, shifted back by
  // the window's origin, leaves everything outside the region transparent.
  SvgFilterOutput result{RasterSurface::filled(layer.width, layer.height), region};
  for (int32_t y = region[1]; y < region[3]; ++y)
    std::copy(last.pixel(uint32_t(region[0] - wx0), uint32_t(y - wy0)),
              last.pixel(uint32_t(region[2] - wx0), uint32_t(y - wy0)),
              result.layer.pixel(uint32_t(region[0]), uint32_t(y)));
  return result;
}

// Tests the lengths in points before scaling, so a blur too small to show in pixels still counts.
bool svg_filter_program_blurs(const canvas::SvgFilterProgram& program) {
  for (const canvas::SvgFilterNode& node : program.nodes) {
    if (const auto* b = std::get_if<canvas::svg_filter::GaussianBlur>(&node.primitive))
      if (b->std_deviation_x > Pt::ZERO || b->std_deviation_y > Pt::ZERO) return true;
    if (const auto* d = std::get_if<canvas::svg_filter::DropShadow>(&node.primitive))
      if (d->shadow.blur_radius > Pt::ZERO) return true;
  }
  return false;
}

// Runs the same window pass on a single packed line, with stride 1; positions beyond its ends
// count as 0 when eroding.
std::vector<uint8_t> morphology_pass_1d(const std::vector<uint8_t>& line, uint32_t radius, bool dilate) {
  std::vector<uint8_t> out(line.size());
  std::vector<uint32_t> queue;
  svg_program::window_pass(line.data(), out.data(), line.size(), 1, radius, dilate, queue);
  return out;
}

std::array<uint8_t, 3> filter_color_to_rgb8(const canvas::Color& color, bool linear) {
  auto channel = [&](float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    // NaN passes through clamp, since all its comparisons are false, and is turned into 0 here
    // before any decoding. Without linear, 0.5 becomes 127.5 and rounds to 128.
    if (std::isnan(v)) v = 0;
    if (linear) v = svg_program::srgb_decode(v);
    return svg_program::to_byte(v * 255.0f);
  };
  return {channel(color.r), channel(color.g), channel(color.b)};
}

}  // namespace miraloten::raster
