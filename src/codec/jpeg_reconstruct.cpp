// JPEG reconstruction: dequantisation and the inverse DCT into one sample
// plane per component, bilinear resampling to the image grid and colour
// conversion to RGBA. All arithmetic is double precision in a fixed order, so
// the pixels are reproducible bit for bit.
#include <cmath>

#include "codec/jpeg_internal.h"

namespace miraloten::codec {

namespace {

struct IdctTable {
  double t[8][8];   // t[x][u]: sample position x, frequency u
  double tt[8][8];  // transposed: tt[u][x] = t[x][u]
};

const IdctTable& idct_cosine_table() {
  static const IdctTable table = [] {
    IdctTable tab{};
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) {
        double value;
        if (u == 0) {
          value = 0.7071067811865476;
        } else {
          int k = (2 * x + 1) * u;
          value = std::cos(double(k) * 3.141592653589793 * 0.0625);
        }
        tab.t[x][u] = value;
        tab.tt[u][x] = value;
      }
    }
    return tab;
  }();
  return table;
}

inline uint8_t clamp_byte(double rounded) {
  if (rounded <= 0.0) return 0;
  if (rounded >= 255.0) return 255;
  return uint8_t(rounded);
}

inline uint8_t round_clamp(double x) { return clamp_byte(jpeg_round(x)); }

// Per-component sampling geometry along one axis: for each output position,
// the two source samples and the weight of the second.
struct Axis {
  std::vector<uint32_t> i0, i1;
  std::vector<double> f, one_minus_f;
};

Axis make_axis(uint32_t length, uint32_t factor, uint32_t factor_max) {
  Axis a;
  a.i0.resize(length);
  a.i1.resize(length);
  a.f.resize(length);
  a.one_minus_f.resize(length);
  const int64_t max_i = int64_t((uint64_t(length) * factor + factor_max - 1) / factor_max) - 1;
  for (uint32_t x = 0; x < length; ++x) {
    double s = (double(factor) * (double(x) + 0.5)) / double(factor_max) - 0.5;
    double fl = std::floor(s);
    int64_t i0 = fl < 0.0 ? 0 : int64_t(fl);
    if (i0 > max_i) i0 = max_i;
    int64_t i1 = std::min<int64_t>(i0 + 1, max_i);
    double sc = s < 0.0 ? 0.0 : (s > double(max_i) ? double(max_i) : s);
    double f = sc - double(i0);
    a.i0[x] = uint32_t(i0);
    a.i1[x] = uint32_t(i1);
    a.f[x] = f;
    a.one_minus_f[x] = 1.0 - f;
  }
  return a;
}

struct Plane {
  std::vector<uint8_t> samples;
  size_t stride = 0;
};

}  // namespace

double jpeg_round(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

void jpeg_reconstruct_block(const int32_t* F, const uint16_t* Q, uint8_t* out, size_t stride) {
  int32_t ac = 0;
  for (int i = 1; i < 64; ++i) ac |= F[i];
  if (ac == 0) {
    uint8_t value = round_clamp((double(F[0]) * double(Q[0])) * 0.125 + 128.0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) out[y * stride + x] = value;
    return;
  }
  const IdctTable& table = idct_cosine_table();
  // Rows: tmp[v][x] = sum over u of (t[x][u] * F[v][u]) * Q[v][u]. Zero
  // coefficients add a signed zero to a sum that starts at +0.0, which
  // changes nothing, so they are skipped; likewise all-zero rows below.
  double tmp[8][8];
  bool row_used[8];
  for (int v = 0; v < 8; ++v) {
    const int32_t* f = F + 8 * v;
    const uint16_t* q = Q + 8 * v;
    double acc[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    bool used = false;
    for (int u = 0; u < 8; ++u) {
      if (f[u] == 0) continue;
      used = true;
      const double fu = double(f[u]);
      const double qu = double(q[u]);
      const double* tu = table.tt[u];
      for (int x = 0; x < 8; ++x) acc[x] += (tu[x] * fu) * qu;
    }
    row_used[v] = used;
    for (int x = 0; x < 8; ++x) tmp[v][x] = acc[x];
  }
  // Columns: s = sum over v of tmp[v][x] * t[y][v].
  for (int y = 0; y < 8; ++y) {
    double s[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double* ty = table.t[y];
    for (int v = 0; v < 8; ++v) {
      if (!row_used[v]) continue;
      const double c = ty[v];
      for (int x = 0; x < 8; ++x) s[x] += tmp[v][x] * c;
    }
    uint8_t* row = out + y * stride;
    for (int x = 0; x < 8; ++x) row[x] = round_clamp(s[x] * 0.25 + 128.0);
  }
}

Result<DecodedImage, JpegError> finish_jpeg_decode(JpegDecoder dec) {
  if (!dec.frame) return err(jpeg_error("missing JPEG frame", 0));
  JpegFrame& frame = *dec.frame;
  for (const JpegComponent& c : frame.components) {
    if (!frame.progressive && !c.scanned) return err(jpeg_error("sequential component omits its scan", 0));
    if (frame.progressive && c.approximation[0] == 0xFF)
      return err(jpeg_error("progressive component omits its DC scan", 0));
  }

  const size_t ncomp = frame.components.size();
  std::vector<Plane> planes(ncomp);
  for (size_t ci = 0; ci < ncomp; ++ci) {
    JpegComponent& c = frame.components[ci];
    if (!dec.quant_tables[c.quant_selector].present)
      return err(jpeg_error("component references an undefined quantization table", 0));
    const uint64_t plane_width = uint64_t(c.padded_blocks_across) * 8;
    const uint64_t plane_height = uint64_t(c.padded_blocks_down) * 8;
    if (plane_width > UINT32_MAX) return err(jpeg_error("JPEG component width overflow", 0));
    if (plane_height > UINT32_MAX) return err(jpeg_error("JPEG component height overflow", 0));
    if (plane_width * plane_height > (uint64_t(1) << 30))
      return err(jpeg_error("JPEG component plane exceeds the image limit", 0));
    // Only the blocks covering the component's own samples are ever read by
    // resampling, so the plane holds just those.
    Plane& plane = planes[ci];
    plane.stride = size_t(c.blocks_across) * 8;
    plane.samples.resize(plane.stride * size_t(c.blocks_down) * 8);
    const uint16_t* q = dec.quant_tables[c.quant_selector].values.data();
    for (uint32_t r = 0; r < c.blocks_down; ++r) {
      const int32_t* blocks = c.coefficients.get() + size_t(64) * (size_t(r) * c.padded_blocks_across);
      uint8_t* out = plane.samples.data() + size_t(r) * 8 * plane.stride;
      for (uint32_t col = 0; col < c.blocks_across; ++col)
        jpeg_reconstruct_block(blocks + size_t(64) * col, q, out + size_t(col) * 8, plane.stride);
    }
    c.coefficients.reset();
  }

  const uint32_t width = frame.width, height = frame.height;
  if (uint64_t(width) * height > kMaxImagePixels) return err(jpeg_error("JPEG output exceeds the image limit", 0));

  DecodedImage image;
  image.width = width;
  image.height = height;
  image.adobe_marker = dec.adobe_transform ? 1 : 0;
  image.adobe_transform = dec.adobe_transform.value_or(0);
  image.color_kind = ncomp == 1 ? ImageColorKind::Gray : ncomp == 3 ? ImageColorKind::Rgb : ImageColorKind::Cmyk;
  image.pixels.resize(size_t(width) * height * 4);

  // Colour model.
  bool ycc = false;
  if (ncomp == 3) {
    const auto& cs = frame.components;
    const bool rgb_ids = cs[0].id == 'R' && cs[1].id == 'G' && cs[2].id == 'B';
    if (dec.jfif_seen)
      ycc = true;
    else if (!dec.adobe_transform)
      ycc = !rgb_ids;
    else
      ycc = *dec.adobe_transform == 1 || (*dec.adobe_transform != 0 && !rgb_ids);
  } else if (ncomp == 4) {
    ycc = dec.adobe_transform && *dec.adobe_transform == 2;
  }

  // Per-component axes; full-resolution components read their plane directly.
  std::vector<Axis> xs(ncomp), ys(ncomp);
  std::vector<bool> full(ncomp);
  for (size_t ci = 0; ci < ncomp; ++ci) {
    const JpegComponent& c = frame.components[ci];
    full[ci] = c.h == frame.h_max && c.v == frame.v_max;
    if (!full[ci]) {
      xs[ci] = make_axis(width, c.h, frame.h_max);
      ys[ci] = make_axis(height, c.v, frame.v_max);
    }
  }

  // YCbCr terms, each computed exactly as in the per-pixel formulas.
  double cr_r[256], cb_g[256], cr_g[256], cb_b[256];
  for (int i = 0; i < 256; ++i) {
    double d = double(i) - 128.0;
    cr_r[i] = d * 1.402;
    cb_g[i] = d * -0.344136;
    cr_g[i] = d * -0.714136;
    cb_b[i] = d * 1.772;
  }
  auto to_rgb = [&](uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out) {
    const double yd = double(y);
    out[0] = round_clamp(cr_r[cr] + yd);
    out[1] = round_clamp((cb_g[cb] + yd) + cr_g[cr]);
    out[2] = round_clamp(yd + cb_b[cb]);
  };

  std::vector<std::vector<uint8_t>> rows(ncomp, std::vector<uint8_t>(width));
  const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
  uint8_t* px = image.pixels.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t ci = 0; ci < ncomp; ++ci) {
      const Plane& plane = planes[ci];
      if (full[ci]) {
        src[ci] = plane.samples.data() + size_t(y) * plane.stride;
        continue;
      }
      const Axis& ax = xs[ci];
      const Axis& ay = ys[ci];
      const uint8_t* r0 = plane.samples.data() + size_t(ay.i0[y]) * plane.stride;
      const uint8_t* r1 = plane.samples.data() + size_t(ay.i1[y]) * plane.stride;
      const double fy = ay.f[y], gy = ay.one_minus_f[y];
      uint8_t* dst = rows[ci].data();
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t x0 = ax.i0[x], x1 = ax.i1[x];
        const double fx = ax.f[x], gx = ax.one_minus_f[x];
        const double value = (double(r1[x1]) * fx + double(r1[x0]) * gx) * fy + (double(r0[x1]) * fx + double(r0[x0]) * gx) * gy;
        dst[x] = round_clamp(value);
      }
      src[ci] = dst;
    }
    if (ncomp == 1) {
      const uint8_t* g = src[0];
      for (uint32_t x = 0; x < width; ++x, px += 4) {
        px[0] = px[1] = px[2] = g[x];
        px[3] = 255;
      }
    } else if (ncomp == 3) {
      const uint8_t *a = src[0], *b = src[1], *c = src[2];
      if (ycc) {
        for (uint32_t x = 0; x < width; ++x, px += 4) {
          to_rgb(a[x], b[x], c[x], px);
          px[3] = 255;
        }
      } else {
        for (uint32_t x = 0; x < width; ++x, px += 4) {
          px[0] = a[x];
          px[1] = b[x];
          px[2] = c[x];
          px[3] = 255;
        }
      }
    } else {
      const uint8_t *a = src[0], *b = src[1], *c = src[2], *k = src[3];
      for (uint32_t x = 0; x < width; ++x, px += 4) {
        const uint32_t kk = k[x];
        if (!dec.adobe_transform) {
          px[0] = uint8_t(255 - std::min<uint32_t>(255, a[x] + kk));
          px[1] = uint8_t(255 - std::min<uint32_t>(255, b[x] + kk));
          px[2] = uint8_t(255 - std::min<uint32_t>(255, c[x] + kk));
        } else {
          uint8_t rgb[3] = {a[x], b[x], c[x]};
          if (ycc) to_rgb(a[x], b[x], c[x], rgb);
          px[0] = uint8_t((rgb[0] * kk + 127) / 255);
          px[1] = uint8_t((rgb[1] * kk + 127) / 255);
          px[2] = uint8_t((rgb[2] * kk + 127) / 255);
        }
        px[3] = 255;
      }
    }
  }
  return image;
}

}  // namespace miraloten::codec
