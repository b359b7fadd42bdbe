#include "raster/coverage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parallel/parallel.h"
#include "raster/composite.h"
#include "raster/gradient_row.h"
#include "raster/pixel_bounds.h"

namespace miraloten::raster {

uint32_t& sample_factor() {
  thread_local uint32_t factor = 4;
  return factor;
}

namespace {

struct Edge {
  float x0, y0, x1, y1;
  float ymin, ymax;
  int32_t wind;
  uint32_t poly;
};

// Edges whose y is NaN never meet a sample row and are left out; horizontal
// ones likewise.
bool counts_as_edge(float y0, float y1) { return y0 != y1 && !std::isnan(y0) && !std::isnan(y1); }
void add_edge(std::vector<Edge>& edges, Point a, Point b, uint32_t poly) {
  if (!counts_as_edge(a.y, b.y)) return;
  edges.push_back(Edge{a.x, a.y, b.x, b.y, std::min(a.y, b.y), std::max(a.y, b.y), b.y > a.y ? 1 : -1, poly});
}

enum class Rule { NonZero, EvenOdd, PolygonUnion };

// Pixels [lo, hi) of a row, relative to the shape's rectangle.
struct Interval {
  uint32_t lo, hi;
};

struct Crossing {
  uint64_t key;  // the x's IEEE total-order key
  float x;
  int32_t wind;
};

uint32_t total_order_key(float x) {
  int32_t bits = std::bit_cast<int32_t>(x);
  bits ^= (bits >> 31) & 0x7fffffff;
  return uint32_t(bits) ^ 0x80000000u;
}

void sort_crossings(std::vector<Crossing>& c) {
  if (c.size() <= 20) {
    for (size_t i = 1; i < c.size(); ++i) {
      Crossing v = c[i];
      size_t j = i;
      while (j > 0 && c[j - 1].key > v.key) {
        c[j] = c[j - 1];
        --j;
      }
      c[j] = v;
    }
  } else {
    std::sort(c.begin(), c.end(), [](const Crossing& a, const Crossing& b) { return a.key < b.key; });
  }
}

int popcount64(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return int((v * 0x0101010101010101ull) >> 56);
}

// The row-by-row scan converter. For every pixel row of the rectangle it
// finds the samples of its L sample rows, then hands the row's coverage
// bytes to the sink: sink(y, coverage, intervals), where coverage[i] belongs
// to pixel rect.x0 + i and is zero outside the sorted, disjoint intervals.
//
// A fill's spans on one sample row never overlap, so its samples are
// counted per pixel (a difference array per pixel row, O(spans) a row); the
// union of stroke polygons overlaps and sets bits in one 64-bit sample word
// per pixel. Both give the same set-sample counts.
class Scanner {
 public:
  static bool by_ymin(const Edge& a, const Edge& b) { return a.ymin < b.ymin; }

  // The union reads its polygons' edges from the list itself (`edges` stays
  // empty): a stroke of many segments keeps no edge records.
  Scanner(std::vector<Edge>& edges, PixelRect rect, uint32_t l, Rule rule, const PolygonList* polygons = nullptr)
      : edges_(edges), rect_(rect), l_(l), rule_(rule), list_(polygons) {
    if (rule_ == Rule::PolygonUnion) {
      // Each polygon is scanned on its own, over the rows its edges span.
      for (size_t i = 0; list_ && i < list_->size(); ++i) {
        auto poly = list_->polygon(i);
        if (poly.size() < 3) continue;
        float ymin = INFINITY, ymax = -INFINITY;
        bool any = false;
        for (size_t k = 0; k < poly.size(); ++k) {
          const float y0 = poly[k].y, y1 = poly[(k + 1) % poly.size()].y;
          if (!counts_as_edge(y0, y1)) continue;
          any = true;
          ymin = std::min(ymin, std::min(y0, y1));
          ymax = std::max(ymax, std::max(y0, y1));
        }
        if (any) polygons_.push_back(Polygon{uint32_t(i), ymin, ymax});
      }
      std::sort(polygons_.begin(), polygons_.end(), [](const Polygon& a, const Polygon& b) { return a.ymin < b.ymin; });
      words_.assign(rect.width(), 0);
    } else {
      // Bands of one fill share the edges, sorted once before they start.
      if (!std::is_sorted(edges_.begin(), edges_.end(), by_ymin))
        std::sort(edges_.begin(), edges_.end(), by_ymin);
      counts_.assign(size_t(rect.width()) + 2, 0);
    }
    coverage_.assign(rect.width(), 0);
    const uint32_t samples = l * l;
    for (uint32_t n = 0; n <= samples; ++n) to_byte_[n] = uint8_t((samples / 2 + n * 255) / samples);
    for (uint32_t n = samples + 1; n < 65; ++n) to_byte_[n] = 255;
  }

  template <class Sink>
  void run(Sink&& sink) {
    for (int64_t py = rect_.y0; py < rect_.y1; ++py) {
      touched_.clear();
      for (uint32_t sr = 0; sr < l_; ++sr) scan_row(py * l_ + sr, sr);
      merge_touched();
      for (const Interval& iv : touched_) {
        if (rule_ == Rule::PolygonUnion) {
          for (uint32_t i = iv.lo; i < iv.hi; ++i) {
            coverage_[i] = to_byte_[popcount64(words_[i])];
            words_[i] = 0;
          }
        } else {
          // Outside the touched intervals the running count is zero.
          int32_t n = 0;
          for (uint32_t i = iv.lo; i < iv.hi; ++i) {
            n += counts_[i];
            counts_[i] = 0;
            coverage_[i] = to_byte_[std::min<uint32_t>(uint32_t(n), l_ * l_)];
          }
          counts_[iv.hi] = 0;
        }
      }
      sink(uint32_t(py), coverage_.data(), std::span<const Interval>(touched_));
      for (const Interval& iv : touched_) std::memset(coverage_.data() + iv.lo, 0, iv.hi - iv.lo);
    }
  }

 private:
  void add_active(const Edge& e) {
    ax0_.push_back(e.x0);
    ay0_.push_back(e.y0);
    ady_.push_back(e.y1 - e.y0);
    adx_.push_back(e.x1 - e.x0);
    aymax_.push_back(e.ymax);
    awind_.push_back(e.wind);
  }
  void remove_active(size_t k) {
    const size_t last = ax0_.size() - 1;
    ax0_[k] = ax0_[last];
    ay0_[k] = ay0_[last];
    ady_[k] = ady_[last];
    adx_[k] = adx_[last];
    aymax_[k] = aymax_[last];
    awind_[k] = awind_[last];
    ax0_.pop_back();
    ay0_.pop_back();
    ady_.pop_back();
    adx_.pop_back();
    aymax_.pop_back();
    awind_.pop_back();
  }

  // x = x0 + ((sy - y0) / (y1 - y0)) * (x1 - x0) for every active edge,
  // four at a time where the vector unit rounds exactly as scalar code.
  void crossing_xs(float sy) {
    const size_t n = ax0_.size();
    xs_.resize(n);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 vsy = _mm_set1_ps(sy);
    for (; i + 4 <= n; i += 4) {
      __m128 t = _mm_div_ps(_mm_sub_ps(vsy, _mm_loadu_ps(&ay0_[i])), _mm_loadu_ps(&ady_[i]));
      _mm_storeu_ps(&xs_[i], _mm_add_ps(_mm_loadu_ps(&ax0_[i]), _mm_mul_ps(t, _mm_loadu_ps(&adx_[i]))));
    }
#endif
    for (; i < n; ++i) xs_[i] = ax0_[i] + ((sy - ay0_[i]) / ady_[i]) * adx_[i];
  }

  // The union: every active polygon's crossings, sorted, paired even-odd.
  void scan_polygons(float sy, uint64_t row_bits) {
    while (next_ < polygons_.size() && polygons_[next_].ymin <= sy) active_polygons_.push_back(polygons_[next_++]);
    for (size_t k = 0; k < active_polygons_.size();) {
      if (!(sy < active_polygons_[k].ymax)) {
        active_polygons_[k] = active_polygons_.back();
        active_polygons_.pop_back();
        continue;
      }
      const Polygon& p = active_polygons_[k++];
      crossings_.clear();
      auto poly = list_->polygon(p.index);
      for (size_t i = 0; i < poly.size(); ++i) {
        const Point a = poly[i], b = poly[(i + 1) % poly.size()];
        if (!counts_as_edge(a.y, b.y)) continue;
        if (!(std::min(a.y, b.y) <= sy && sy < std::max(a.y, b.y))) continue;
        const float x = a.x + ((sy - a.y) / (b.y - a.y)) * (b.x - a.x);
        crossings_.push_back(Crossing{total_order_key(x), x, 0});
      }
      sort_crossings(crossings_);
      for (size_t i = 0; i + 1 < crossings_.size(); i += 2) {
        const float a = crossings_[i].x, b = crossings_[i + 1].x;
        if (a < b) span(a, b, row_bits);
        else if (b < a) span(b, a, row_bits);
      }
    }
  }

  void scan_row(int64_t r, uint32_t sample_row) {
    const float sy = (float(int32_t(r)) + 0.5f) / float(l_);
    if (rule_ == Rule::PolygonUnion) return scan_polygons(sy, uint64_t(sample_row) * l_);
    while (next_ < edges_.size() && edges_[next_].ymin <= sy) add_active(edges_[next_++]);
    for (size_t k = 0; k < aymax_.size();) {
      if (!(sy < aymax_[k])) remove_active(k);
      else ++k;
    }
    if (ax0_.empty()) return;
    crossing_xs(sy);
    crossings_.clear();
    for (size_t k = 0; k < xs_.size(); ++k)
      crossings_.push_back(Crossing{total_order_key(xs_[k]), xs_[k], awind_[k]});
    sort_crossings(crossings_);
    const uint64_t row_bits = uint64_t(sample_row) * l_;
    if (rule_ == Rule::NonZero) {
      int32_t winding = 0;
      float open = 0;
      for (size_t i = 0; i < crossings_.size();) {
        const float gx = crossings_[i].x;
        int32_t sum = 0;
        size_t j = i;
        while (j < crossings_.size() && (j == i || std::fabs(crossings_[j].x - gx) <= 1e-6f)) sum += crossings_[j++].wind;
        const int32_t before = winding;
        winding += sum;
        if (before == 0 && winding != 0) open = gx;
        else if (before != 0 && winding == 0) span(open, gx, row_bits);
        i = j;
      }
    } else {
      for (size_t i = 0; i + 1 < crossings_.size();) {
        const float a = crossings_[i].x, b = crossings_[i + 1].x;
        if (a < b) span(a, b, row_bits);
        else if (b < a) span(b, a, row_bits);
        i += 2;
      }
    }
  }

  // Samples of the span [lo, hi) on the current sample row.
  void span(float lo, float hi, uint64_t row_bits) {
    const float lf = float(l_);
    int64_t c0 = saturate_i32(std::ceil(lo * lf - 0.5f));
    int64_t c1 = saturate_i32(std::ceil(hi * lf - 0.5f));
    const int64_t base = rect_.x0 * l_;
    c0 = std::max(c0, base);
    c1 = std::min(c1, rect_.x1 * int64_t(l_));
    if (c1 <= c0) return;
    const uint64_t c0r = uint64_t(c0 - base), c1r = uint64_t(c1 - base) - 1;
    const uint32_t p0 = uint32_t(c0r / l_), p1 = uint32_t(c1r / l_);
    const uint32_t b0 = uint32_t(c0r % l_), b1 = uint32_t(c1r % l_);
    if (rule_ == Rule::PolygonUnion) {
      const uint64_t full = ((uint64_t(1) << l_) - 1) << row_bits;
      auto bits = [&](uint32_t from, uint32_t to) {  // bits from..to inclusive of the row
        return ((uint64_t(2) << to) - (uint64_t(1) << from)) << row_bits;
      };
      if (p0 == p1) {
        words_[p0] |= bits(b0, b1);
      } else {
        words_[p0] |= bits(b0, l_ - 1);
        for (uint32_t p = p0 + 1; p < p1; ++p) words_[p] |= full;
        words_[p1] |= bits(0, b1);
      }
    } else if (p0 == p1) {
      const int32_t k = int32_t(b1 - b0 + 1);
      counts_[p0] += k;
      counts_[p0 + 1] -= k;
    } else {
      const int32_t first = int32_t(l_ - b0), last = int32_t(b1 + 1), full = int32_t(l_);
      counts_[p0] += first;
      counts_[p0 + 1] += full - first;
      counts_[p1] += last - full;
      counts_[p1 + 1] -= last;
    }
    if (!touched_.empty() && touched_.back().hi >= p0 && touched_.back().lo <= p1 + 1) {
      touched_.back().lo = std::min(touched_.back().lo, p0);
      touched_.back().hi = std::max(touched_.back().hi, p1 + 1);
    } else {
      touched_.push_back(Interval{p0, p1 + 1});
    }
  }

  // Sorts the row's touched pixel ranges and joins those that meet.
  void merge_touched() {
    if (touched_.size() < 2) return;
    std::sort(touched_.begin(), touched_.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
    size_t out = 0;
    for (size_t i = 1; i < touched_.size(); ++i) {
      if (touched_[i].lo <= touched_[out].hi) touched_[out].hi = std::max(touched_[out].hi, touched_[i].hi);
      else touched_[++out] = touched_[i];
    }
    touched_.resize(out + 1);
  }

  std::vector<Edge>& edges_;
  PixelRect rect_;
  uint32_t l_;
  Rule rule_;
  size_t next_ = 0;
  // The active edges, one array per field.
  std::vector<float> ax0_, ay0_, ady_, adx_, aymax_, xs_;
  std::vector<int32_t> awind_;
  // The union's polygons: index in the list, sample-row extent.
  const PolygonList* list_;
  struct Polygon {
    uint32_t index;
    float ymin, ymax;
  };
  std::vector<Polygon> polygons_, active_polygons_;
  std::vector<Crossing> crossings_;
  std::vector<uint64_t> words_;
  std::vector<int32_t> counts_;
  std::vector<uint8_t> coverage_;
  uint8_t to_byte_[65];  // coverage byte of n set samples: (P/2 + 255n) / P
  std::vector<Interval> touched_;  // pixel ranges with samples in this row
};

uint32_t samples_per_side(bool anti_alias) {
  if (!anti_alias) return 1;
  uint32_t l = sample_factor();
  return l < 1 ? 1 : l > 8 ? 8 : l;
}

// Edges and rectangle of a fill; none when nothing can be covered.
std::optional<PixelRect> fill_edges(std::span<const Polyline> polylines, uint32_t width, uint32_t height,
                                   std::vector<Edge>& edges) {
  PixelBounds bounds;
  bool any_edge = false;
  for (const Polyline& pl : polylines) {
    const auto& p = pl.points;
    if (p.size() < 2) continue;
    for (size_t i = 0; i < p.size(); ++i) {
      bounds.add(p[i]);
      const Point& b = p[i + 1 < p.size() ? i + 1 : 0];
      any_edge = any_edge || p[i].y != b.y;
      add_edge(edges, p[i], b, 0);
    }
  }
  if (!any_edge) return std::nullopt;
  return bounds.rect(width, height);
}

// The rectangle of a union; none when no polygon has an edge to scan.
std::optional<PixelRect> union_rect(const PolygonList& polygons, uint32_t width, uint32_t height) {
  PixelBounds bounds;
  for (const Point& p : polygons.points) bounds.add(p);
  bool any_edge = false;
  for (size_t i = 0; i < polygons.size() && !any_edge; ++i) {
    auto poly = polygons.polygon(i);
    if (poly.size() < 3) continue;
    for (size_t k = 0; k < poly.size() && !any_edge; ++k)
      any_edge = counts_as_edge(poly[k].y, poly[(k + 1) % poly.size()].y);
  }
  if (!any_edge) return std::nullopt;
  return bounds.rect(width, height);
}

CoverageMask collect(std::vector<Edge>& edges, PixelRect rect, uint32_t l, Rule rule,
                     const PolygonList* polygons = nullptr) {
  CoverageMask mask;
  mask.x = uint32_t(rect.x0);
  mask.y = uint32_t(rect.y0);
  mask.width = rect.width();
  mask.height = rect.height();
  mask.data.assign(size_t(mask.width) * mask.height, 0);
  Scanner(edges, rect, l, rule, polygons).run([&](uint32_t y, const uint8_t* cov, std::span<const Interval> touched) {
    for (const Interval& iv : touched)
      std::memcpy(&mask.data[size_t(y - mask.y) * mask.width + iv.lo], cov + iv.lo, iv.hi - iv.lo);
  });
  return mask;
}

// `width` coverage bytes of 255, kept per thread and grown as needed: a
// fully covered row costs no allocation per fill.
const uint8_t* opaque_row(uint32_t width) {
  thread_local std::vector<uint8_t> row;
  if (row.size() < width) row.assign(width, 255);
  return row.data();
}

// j / 255 as a float for every coverage byte j.
const std::array<float, 256>& coverage_unit() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int j = 0; j < 256; ++j) t[j] = float(j) / 255.0f;
    return t;
  }();
  return table;
}

// Paints coverage rows with one paint: clip, paint colour at the pixel
// centre mapped back to drawing space, composite.
class MaskPainter {
 public:
  MaskPainter(RasterSurface& surface, const PaintSource& source, uint8_t blend_mode, const RasterTransform& t,
              const ClipMask* clip)
      : surface_(surface),
        eval_(source),
        inverse_(invert(t)),
        mode_(blend_mode),
        clip_(clip),
        gradient_rows_(!eval_.is_solid() && blend_mode == kBlendNormal && has_gradient_row_path()) {}

  void row(uint32_t y, uint32_t x0, const uint8_t* cov, uint32_t lo, uint32_t hi) {
    if (gradient_rows_) {
      composite_gradient_row(surface_.pixel(0, y), y, x0, cov, lo, hi, clip_, eval_, inverse_);
      return;
    }
    const uint8_t* clip_row = nullptr;
    uint32_t clip_x0 = 0, clip_x1 = 0;
    if (clip_) {
      clip_row = clip_->row(y);
      if (!clip_row) return;
      clip_x0 = clip_->x0;
      clip_x1 = clip_->x1;
    }
    uint8_t* dst_row = surface_.pixel(0, y);
    // Gradients: the covered pixels' points first, then their colours in one
    // batch, then the compositing; the same arithmetic, in fewer calls.
    pending_.clear();
    points_.clear();
    for (uint32_t i = lo; i < hi; ++i) {
      const uint32_t h = cov[i];
      if (h == 0) continue;
      const uint32_t x = x0 + i;
      uint32_t clip_byte = 255;
      if (clip_) clip_byte = x >= clip_x0 && x < clip_x1 ? clip_row[x - clip_x0] : 0;
      const uint32_t j = mul255(clip_byte, h);
      if (j == 0) continue;
      if (eval_.is_solid()) {
        solid(dst_row + size_t(x) * 4, j);
        continue;
      }
      pending_.push_back({x, j});
      points_.push_back(inverse_.apply(float(x) + 0.5f, float(y) + 0.5f));
    }
    if (pending_.empty()) return;
    colors_.resize(points_.size());
    eval_.at_many(points_, colors_.data());
    for (size_t k = 0; k < pending_.size(); ++k)
      composite(dst_row + size_t(pending_[k].x) * 4, colors_[k], pending_[k].j);
  }

 private:
  void composite(uint8_t* dst, const Rgba& c, uint32_t j) {
    float s = coverage_unit()[j] * c[3];
    s = s < 0 ? 0 : s > 1 ? 1 : s;
#if defined(__SSE2__)
    // composite_pixel's Normal path, inline: its alpha, clamp01(1 * s), is s.
    if (mode_ == kBlendNormal) {
      if (s > 0) composite_normal_sse(dst, {c[0] * s, c[1] * s, c[2] * s, s}, s);
      return;
    }
#endif
    composite_pixel(dst, {c[0] * s, c[1] * s, c[2] * s, s}, mode_, 1.0f);
  }

  // A solid paint gives the same result for the same coverage over the same
  // pixel: remember recent ones.
  void solid(uint8_t* dst, uint32_t j) {
    uint32_t before;
    std::memcpy(&before, dst, 4);
    const uint64_t key = uint64_t(j) << 32 | before;
    if (key == last_.key && last_.valid) {
      std::memcpy(dst, &last_.result, 4);
      return;
    }
    Memo& m = memo_[(before * 0x9E3779B1u ^ j * 0x85EBCA77u) >> 24];
    if (!(m.valid && m.key == key)) {
      composite(dst, eval_.at(0, 0), j);
      m.valid = true;
      m.key = key;
      std::memcpy(&m.result, dst, 4);
    } else {
      std::memcpy(dst, &m.result, 4);
    }
    last_ = m;
  }

  struct Memo {
    uint64_t key = 0;
    uint32_t result = 0;
    bool valid = false;
  };

  RasterSurface& surface_;
  PaintEvaluator eval_;
  InverseTransform inverse_;
  uint8_t mode_;
  const ClipMask* clip_;
  bool gradient_rows_;  // a gradient in Normal mode: four pixels at a time
  Memo memo_[256];
  Memo last_;
  struct Pending {
    uint32_t x, j;
  };
  std::vector<Pending> pending_;
  std::vector<Point> points_;
  std::vector<Rgba> colors_;
};

// Whether the edges are the two sides of one axis-aligned rectangle whose
// inside holds every pixel of `rect` whole: then every sample of those
// pixels is covered (each sample row crosses the two sides, and the span
// between them holds all of the pixels' sample columns), under either rule.
// A page-filling shading under a clip is such a fill.
bool inside_rectangle(const std::vector<Edge>& edges, const PixelRect& rect) {
  if (edges.size() != 2) return false;
  const Edge& a = edges[0];
  const Edge& b = edges[1];
  if (a.x0 != a.x1 || b.x0 != b.x1 || a.ymin != b.ymin || a.ymax != b.ymax || a.wind == b.wind) return false;
  const float left = std::min(a.x0, b.x0), right = std::max(a.x0, b.x0);
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(a.ymin) || !std::isfinite(a.ymax)) return false;
  return right - left > 1e-6f && double(rect.x0) >= std::ceil(double(left)) &&
         double(rect.x1) <= std::floor(double(right)) && double(rect.y0) >= std::ceil(double(a.ymin)) &&
         double(rect.y1) <= std::floor(double(a.ymax));
}

// The pixels of `box` inside a rectangle whose sides all lie on pixel
// boundaries (the edges as inside_rectangle reads them): each holds every
// sample, and every other pixel of the box none, under either rule.
std::optional<PixelRect> whole_pixel_rectangle(const std::vector<Edge>& edges, const PixelRect& box) {
  if (edges.size() != 2) return std::nullopt;
  const Edge& a = edges[0];
  const Edge& b = edges[1];
  if (a.x0 != a.x1 || b.x0 != b.x1 || a.ymin != b.ymin || a.ymax != b.ymax || a.wind == b.wind) return std::nullopt;
  const double left = std::min(a.x0, b.x0), right = std::max(a.x0, b.x0), top = a.ymin, bottom = a.ymax;
  for (double v : {left, right, top, bottom})
    if (!std::isfinite(v) || v != std::floor(v)) return std::nullopt;
  if (!(right > left && bottom > top)) return std::nullopt;
  PixelRect inner{int64_t(std::max(left, double(box.x0))), int64_t(std::max(top, double(box.y0))),
                  int64_t(std::min(right, double(box.x1))), int64_t(std::min(bottom, double(box.y1)))};
  if (inner.x1 <= inner.x0 || inner.y1 <= inner.y0) inner = PixelRect{box.x0, box.y0, box.x0, box.y0};
  return inner;
}

// The left and right sides of the axis-aligned rectangle that two edges
// make, or nothing: other shapes, and sides closer than the scanner's 1e-6
// grouping of crossings or far enough out for the sample arithmetic to lose
// precision, are scanned.
struct AxisSides {
  float left, right;
};
std::optional<AxisSides> axis_rectangle_sides(const std::vector<Edge>& edges) {
  if (edges.size() != 2) return std::nullopt;
  const Edge& a = edges[0];
  const Edge& b = edges[1];
  if (a.x0 != a.x1 || b.x0 != b.x1 || a.ymin != b.ymin || a.ymax != b.ymax || a.wind == b.wind) return std::nullopt;
  const float left = std::min(a.x0, b.x0), right = std::max(a.x0, b.x0);
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(a.ymin) || !std::isfinite(a.ymax) ||
      right - left <= 1e-5f || std::fabs(right) > 1e7f || std::fabs(left) > 1e7f)
    return std::nullopt;
  return AxisSides{left, right};
}

// The coverage rows over `box` of an axis-aligned rectangle off pixel
// boundaries (the edges as inside_rectangle reads them), handed to the sink
// as the scanner would: each sample row between the top and the bottom
// crosses the two sides at exactly their x, so a pixel holds its sample rows
// in the rectangle times its sample columns between the sides, found with the
// scanner's own sample positions. False, with nothing handed on, for any
// other path.
template <class Sink>
bool scan_axis_rectangle(const std::vector<Edge>& edges, const PixelRect& box, uint32_t l, Sink&& sink) {
  const std::optional<AxisSides> sides = axis_rectangle_sides(edges);
  if (!sides) return false;
  const Edge& a = edges[0];
  const float left = sides->left, right = sides->right;
  const float lf = float(l);
  const int64_t base = box.x0 * l;
  const int64_t c0 = std::max<int64_t>(saturate_i32(std::ceil(left * lf - 0.5f)), base);
  const int64_t c1 = std::min<int64_t>(saturate_i32(std::ceil(right * lf - 0.5f)), box.x1 * int64_t(l));
  if (c1 <= c0) return true;  // no sample column inside: every byte 0
  const uint32_t first = uint32_t((c0 - base) / l), last = uint32_t((c1 - 1 - base) / l);
  const Interval span{first, last + 1};
  const uint32_t samples = l * l;
  thread_local std::vector<uint8_t> row;
  if (row.size() < box.width()) row.resize(box.width());
  uint32_t row_samples = UINT32_MAX;  // the sample rows `row` holds
  for (int64_t y = box.y0; y < box.y1; ++y) {
    uint32_t n = 0;
    for (uint32_t sr = 0; sr < l; ++sr) {
      const float sy = (float(int32_t(y * l + sr)) + 0.5f) / lf;
      n += a.ymin <= sy && sy < a.ymax;
    }
    if (n == 0) continue;
    if (n != row_samples) {
      row_samples = n;
      for (uint32_t i = first; i <= last; ++i) {
        const int64_t from = std::max<int64_t>(c0, base + int64_t(i) * l);
        const int64_t to = std::min<int64_t>(c1, base + int64_t(i + 1) * l);
        const uint32_t count = std::min<uint32_t>(n * uint32_t(to - from), samples);
        row[i] = uint8_t((samples / 2 + count * 255) / samples);
      }
    }
    sink(uint32_t(y), row.data(), std::span<const Interval>(&span, 1));
  }
  return true;
}

// Whether the edges are the two sides of one axis-aligned rectangle that
// holds whole every pixel the clip lets through: every byte of the clip's box
// outside the pixels whose samples the rectangle all covers is zero. Those
// pixels are found with the scanner's own sample positions (sample row
// (r + 0.5) / L active from ymin up to below ymax; sample columns c from
// ceil(lo L - 0.5) up to below ceil(hi L - 0.5)), so the answer is exact.
bool rectangle_holds_clip(const std::vector<Edge>& edges, const ClipMask& clip) {
  if (clip.empty()) return false;
  const std::optional<AxisSides> sides = axis_rectangle_sides(edges);
  if (!sides) return false;
  const Edge& a = edges[0];
  const float left = sides->left, right = sides->right;
  const uint32_t l = samples_per_side(true);
  const float lf = float(l);
  // Whole pixel columns [fx0, fx1) within the box.
  const int64_t c0 = int64_t(std::ceil(left * lf - 0.5f)), c1 = int64_t(std::ceil(right * lf - 0.5f));
  const int64_t whole0 = c0 <= 0 ? 0 : (c0 + l - 1) / l, whole1 = c1 <= 0 ? 0 : c1 / l;
  const uint32_t fx0 = uint32_t(std::clamp<int64_t>(whole0, clip.x0, clip.x1));
  const uint32_t fx1 = uint32_t(std::clamp<int64_t>(whole1, fx0, clip.x1));
  const auto sample_y = [&](int64_t r) { return (float(int32_t(r)) + 0.5f) / lf; };
  const auto zero = [](const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      if (p[i]) return false;
    return true;
  };
  const uint32_t w = clip.box_width();
  for (uint32_t y = clip.y0; y < clip.y1; ++y) {
    const uint8_t* row = clip.row(y);
    const int64_t r = int64_t(y) * l;
    const bool whole_row = a.ymin <= sample_y(r) && sample_y(r + l - 1) < a.ymax;
    if (!whole_row) {
      if (!zero(row, w)) return false;
    } else if (!zero(row, fx0 - clip.x0) || !zero(row + (fx1 - clip.x0), clip.x1 - fx1)) {
      return false;
    }
  }
  return true;
}

// Whether the segment from (x0, y0) to (x1, y1) meets the closed box
// [bx0, bx1] x [by0, by1] (Liang-Barsky).
bool segment_meets_box(double x0, double y0, double x1, double y1, double bx0, double by0, double bx1, double by1) {
  double t0 = 0, t1 = 1;
  auto side = [&](double p, double q) {  // p t <= q
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  const double dx = x1 - x0, dy = y1 - y0;
  return side(-dx, x0 - bx0) && side(dx, bx1 - x0) && side(-dy, y0 - by0) && side(dy, by1 - y0);
}

// Whether the path holds the clip's whole box inside: no segment of its
// closed polylines meets the box of the box's samples, so every sample has
// the winding of the box's centre, and that winding is inside under the rule.
// Every sample is then covered and the clip comes out as it was.
bool path_holds_clip_box(std::span<const Polyline> lines, const std::vector<Edge>& edges, const ClipMask& clip,
                         bool even_odd) {
  if (edges.empty() || clip.empty()) return false;
  // The samples lie half a sample step (at least 1/16 pixel) inside the
  // pixels; the margin keeps segments well clear of them. Far coordinates
  // lose that precision in the scanner's floats.
  constexpr double kMargin = 1e-2, kFar = 1e5;
  const double inset = 0.5 / double(samples_per_side(true)) - kMargin;
  const double bx0 = clip.x0 + inset, by0 = clip.y0 + inset, bx1 = clip.x1 - inset, by1 = clip.y1 - inset;
  for (const Polyline& pl : lines) {
    const auto& p = pl.points;
    if (p.size() < 2) continue;
    for (size_t i = 0; i < p.size(); ++i) {
      const Point& a = p[i];
      const Point& b = p[i + 1 < p.size() ? i + 1 : 0];
      if (!(std::fabs(a.x) < kFar && std::fabs(a.y) < kFar)) return false;  // NaN included
      if (segment_meets_box(a.x, a.y, b.x, b.y, bx0, by0, bx1, by1)) return false;
    }
  }
  const double cx = 0.5 * (double(clip.x0) + clip.x1), cy = 0.5 * (double(clip.y0) + clip.y1);
  int64_t winding = 0;
  for (const Edge& e : edges) {
    if (!(e.ymin <= cy && cy < e.ymax)) continue;
    const double x = e.x0 + (cy - e.y0) / (double(e.y1) - e.y0) * (double(e.x1) - e.x0);
    if (x < cx) winding += e.wind;
  }
  return even_odd ? (winding & 1) != 0 : winding != 0;
}

void paint_edges(RasterSurface& surface, std::vector<Edge>& edges, std::optional<PixelRect> rect, Rule rule,
                 const PaintSource& source, bool anti_alias, uint8_t blend_mode, const RasterTransform& t,
                 const ClipMask* clip, const PolygonList* polygons = nullptr) {
  if (!rect) return;
  if (clip) {
    // Nothing outside the clip's box is painted: the scan stays inside it.
    rect->x0 = std::max<int64_t>(rect->x0, clip->x0);
    rect->y0 = std::max<int64_t>(rect->y0, clip->y0);
    rect->x1 = std::min<int64_t>(rect->x1, clip->x1);
    rect->y1 = std::min<int64_t>(rect->y1, clip->y1);
    if (rect->x1 <= rect->x0 || rect->y1 <= rect->y0) return;
  }
  const uint32_t x0 = uint32_t(rect->x0);
  const uint32_t l = samples_per_side(anti_alias);  // the sample factor is the calling thread's
  const bool full = rule != Rule::PolygonUnion && inside_rectangle(edges, *rect);
  auto paint_rows = [&](PixelRect rows) {
    MaskPainter painter(surface, source, blend_mode, t, clip);
    if (full) {
      // Every sample of these rows lies inside: coverage 255 throughout.
      const uint8_t* opaque = opaque_row(rows.width());
      for (int64_t y = rows.y0; y < rows.y1; ++y) painter.row(uint32_t(y), x0, opaque, 0, rows.width());
      return;
    }
    Scanner(edges, rows, l, rule, polygons).run([&](uint32_t y, const uint8_t* cov, std::span<const Interval> touched) {
      for (const Interval& iv : touched) painter.row(y, x0, cov, iv.lo, iv.hi);
    });
  };
  // A large shape is painted in bands of rows on the workers: every pixel
  // depends on its own samples alone, so the bytes are the same. Each band
  // starts its scan anew, so a shape of many edges stays on one thread.
  const uint64_t area = uint64_t(rect->width()) * rect->height();
  const size_t workers = parallel::current_parallel_threads();
  const uint64_t bands = std::min<uint64_t>(uint64_t(workers) * 4, rect->height() / 16);
  const uint64_t shape_size = polygons ? polygons->points.size() : edges.size();
  if (workers < 2 || area < (uint64_t(1) << 18) || bands < 2 || shape_size * bands > area) {
    paint_rows(*rect);
    return;
  }
  if (rule != Rule::PolygonUnion) std::sort(edges.begin(), edges.end(), Scanner::by_ymin);
  std::vector<PixelRect> parts;
  for (uint64_t b = 0; b < bands; ++b) {
    PixelRect part = *rect;
    part.y0 = rect->y0 + int64_t(rect->height() * b / bands);
    part.y1 = rect->y0 + int64_t(rect->height() * (b + 1) / bands);
    if (part.y1 > part.y0) parts.push_back(part);
  }
  parallel::parallel_map_chunks(std::span<const PixelRect>(parts), [&](size_t, const PixelRect& part) {
    paint_rows(part);
    return 0;
  });
}

void fill_impl(RasterSurface& surface, std::span<const RasterPathSeg> segs, const PaintSource& source, bool anti_alias,
               uint8_t blend_mode, bool even_odd, const RasterTransform& t, const ClipMask* clip) {
  std::vector<Polyline> lines = flatten_path(segs, t);
  std::vector<Edge> edges;
  auto rect = fill_edges(lines, surface.width, surface.height, edges);
  paint_edges(surface, edges, rect, even_odd ? Rule::EvenOdd : Rule::NonZero, source, anti_alias, blend_mode, t,
              clip);
}

void stroke_impl(RasterSurface& surface, std::span<const RasterPathSeg> segs, const PaintSource& source,
                 bool anti_alias, uint8_t blend_mode, const StrokeStyle& style, const RasterTransform& t,
                 const ClipMask* clip) {
  PolygonList polygons = stroke_outline(segs, style, t);
  if (polygons.empty()) return;
  std::vector<Edge> none;
  auto rect = union_rect(polygons, surface.width, surface.height);
  paint_edges(surface, none, rect, Rule::PolygonUnion, source, anti_alias, blend_mode, t, clip, &polygons);
}

// Coverage of a path into a zeroed clip-sized buffer region, row by row.
template <class Sink>
void scan_clip_path(std::span<const RasterPathSeg> segs, bool even_odd, const RasterTransform& t, uint32_t width,
                    uint32_t height, std::optional<PixelRect>& rect_out, Sink&& sink) {
  std::vector<Polyline> lines = flatten_path(segs, t);
  std::vector<Edge> edges;
  rect_out = fill_edges(lines, width, height, edges);
  if (!rect_out) return;
  Scanner(edges, *rect_out, samples_per_side(true), even_odd ? Rule::EvenOdd : Rule::NonZero).run(sink);
}

}  // namespace

std::optional<CoverageMask> rasterize_fill(std::span<const Polyline> polylines, bool even_odd, uint32_t width,
                                           uint32_t height, bool anti_alias) {
  std::vector<Edge> edges;
  auto rect = fill_edges(polylines, width, height, edges);
  if (!rect) return std::nullopt;
  return collect(edges, *rect, samples_per_side(anti_alias), even_odd ? Rule::EvenOdd : Rule::NonZero);
}

std::optional<CoverageMask> rasterize_polygon_union(const PolygonList& polygons, uint32_t width, uint32_t height,
                                                    bool anti_alias) {
  std::vector<Edge> none;
  auto rect = union_rect(polygons, width, height);
  if (!rect) return std::nullopt;
  return collect(none, *rect, samples_per_side(anti_alias), Rule::PolygonUnion, &polygons);
}

void fill_path(RasterSurface& surface, std::span<const RasterPathSeg> segs, const RasterPaint& paint, bool even_odd,
               const RasterTransform& t, const ClipMask* clip) {
  fill_impl(surface, segs, paint.source, paint.anti_alias, paint.blend_mode, even_odd, t, clip);
}

void stroke_path(RasterSurface& surface, std::span<const RasterPathSeg> segs, const RasterPaint& paint,
                 const StrokeStyle& style, const RasterTransform& t, const ClipMask* clip) {
  stroke_impl(surface, segs, paint.source, paint.anti_alias, paint.blend_mode, style, t, clip);
}

void fill_path_blended(RasterSurface& surface, std::span<const RasterPathSeg> segs, const RasterPaint& paint,
                       bool even_odd, const RasterTransform& t, const ClipMask* clip, uint8_t raw_blend_mode) {
  if (raw_blend_mode != kBlendPlusDarker) return fill_path(surface, segs, paint, even_odd, t, clip);
  if (surface.width == 0 || surface.height == 0) return;
  RasterSurface layer = RasterSurface::filled(surface.width, surface.height);
  fill_impl(layer, segs, paint.source, paint.anti_alias, kBlendNormal, even_odd, t, clip);
  composite_plus_darker(surface, layer);
}

void stroke_path_blended(RasterSurface& surface, std::span<const RasterPathSeg> segs, const RasterPaint& paint,
                         const StrokeStyle& style, const RasterTransform& t, const ClipMask* clip,
                         uint8_t raw_blend_mode) {
  if (raw_blend_mode != kBlendPlusDarker) return stroke_path(surface, segs, paint, style, t, clip);
  if (surface.width == 0 || surface.height == 0) return;
  RasterSurface layer = RasterSurface::filled(surface.width, surface.height);
  stroke_impl(layer, segs, paint.source, paint.anti_alias, kBlendNormal, style, t, clip);
  composite_plus_darker(surface, layer);
}

void rasterize_clip_mask(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height,
                         std::span<const RasterPathSeg> segs, bool even_odd, const RasterTransform& t) {
  std::fill(buffer.begin(), buffer.end(), 0);
  std::optional<PixelRect> rect;
  scan_clip_path(segs, even_odd, t, width, height, rect,
                 [&](uint32_t y, const uint8_t* cov, std::span<const Interval> touched) {
                   for (const Interval& iv : touched)
                     std::memcpy(&buffer[size_t(y) * width + rect->x0 + iv.lo], cov + iv.lo, iv.hi - iv.lo);
                 });
}

bool intersect_clip_path(std::shared_ptr<ClipMask>& clip, std::span<const RasterPathSeg> segs, bool even_odd,
                         const RasterTransform& t, uint32_t width, uint32_t height, ClipBudget* budget) {
  if (!clip && (width == 0 || height == 0)) return true;
  const uint32_t cw = clip ? clip->width : width, ch = clip ? clip->height : height;
  std::vector<Polyline> lines = flatten_path(segs, t);
  std::vector<Edge> edges;
  std::optional<PixelRect> rect = fill_edges(lines, cw, ch, edges);
  // A rectangle holding whole every pixel the clip lets through changes what
  // no pixel gets through: the clip stays shared without a scan of its box
  // (nested q ... re W n, repeated 100,000 times, stay cheap).
  if (clip && rectangle_holds_clip(edges, *clip)) return true;
  // So does any path holding the whole box inside (a page-covering triangle).
  if (clip && path_holds_clip_box(lines, edges, *clip, even_odd)) return true;
  if (rect && clip) {
    // Outside the old box nothing gets through, whatever the path covers.
    rect->x0 = std::max<int64_t>(rect->x0, clip->x0);
    rect->y0 = std::max<int64_t>(rect->y0, clip->y0);
    rect->x1 = std::min<int64_t>(rect->x1, clip->x1);
    rect->y1 = std::min<int64_t>(rect->y1, clip->y1);
    if (rect->x1 <= rect->x0 || rect->y1 <= rect->y0) rect.reset();
  }
  const PixelRect box = rect ? *rect : PixelRect{};
  const uint64_t bytes = uint64_t(box.width()) * box.height();
  std::shared_ptr<uint64_t> live = budget ? budget->live : nullptr;
  if (live) {
    if (bytes > budget->limit - std::min(*live, budget->limit)) return false;
    *live += bytes;
  }
  std::shared_ptr<ClipMask> fresh(new ClipMask, [live, bytes](ClipMask* m) {
    if (live) *live -= bytes;
    delete m;
  });
  fresh->width = cw;
  fresh->height = ch;
  fresh->x0 = uint32_t(box.x0);
  fresh->y0 = uint32_t(box.y0);
  fresh->x1 = uint32_t(box.x1);
  fresh->y1 = uint32_t(box.y1);
  fresh->box.assign(size_t(bytes), 0);
  if (rect) {
    const ClipMask* old = clip.get();
    const uint32_t w = box.width();
    auto write_row = [&](uint32_t y, const uint8_t* cov, std::span<const Interval> touched) {
      uint8_t* out = fresh->box.data() + size_t(y - box.y0) * w;
      if (!old) {
        for (const Interval& iv : touched) std::memcpy(out + iv.lo, cov + iv.lo, iv.hi - iv.lo);
        return;
      }
      // Coverage is zero outside the touched intervals.
      const uint8_t* before = old->row(y) + (box.x0 - old->x0);
      for (const Interval& iv : touched)
        for (uint32_t x = iv.lo; x < iv.hi; ++x) out[x] = uint8_t(mul255(before[x], cov[x]));
    };
    if (const auto inner = whole_pixel_rectangle(edges, box)) {
      // A rectangle on pixel boundaries (the usual `re W n`): the scan would
      // give 255 over its pixels and 0 elsewhere, so write that directly.
      const uint8_t* full = opaque_row(w);
      const Interval span{uint32_t(inner->x0 - box.x0), uint32_t(inner->x1 - box.x0)};
      for (int64_t y = inner->y0; y < inner->y1; ++y) write_row(uint32_t(y), full, {&span, 1});
    } else if (!scan_axis_rectangle(edges, box, samples_per_side(true), write_row)) {
      Scanner(edges, box, samples_per_side(true), even_odd ? Rule::EvenOdd : Rule::NonZero).run(write_row);
    }
  }
  // A path that changes nothing (the same rectangle again, one that holds the
  // whole clip) leaves the clip shared.
  if (clip && clip->x0 == fresh->x0 && clip->y0 == fresh->y0 && clip->x1 == fresh->x1 && clip->y1 == fresh->y1 &&
      clip->box == fresh->box)
    return true;
  clip = std::move(fresh);
  return true;
}

}  // namespace miraloten::raster
