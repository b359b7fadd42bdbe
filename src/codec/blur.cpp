#include "codec/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "codec/image.h"

namespace miraloten::codec {

namespace {

// Largest box size: beyond it 255 * N no longer fits the 32-bit range the
// reciprocal rounding is exact for, and ring buffers would grow with sigma.
constexpr uint64_t kMaxBoxSize = 256;
// Largest radius of the sampled Gaussian (sigma about 2048 px), which bounds
// its work per pixel.
constexpr int64_t kMaxGaussianRadius = 4096;

bool sigma_usable(double sigma) { return std::isfinite(sigma) && sigma > 0; }

// Blurs every line of one channel: `count` lines of `len` samples, sample k of
// line i at base + i * line_step + k * sample_step; writes the centred part back.
void blur_lines(uint8_t* base, size_t count, size_t len, size_t line_step, size_t sample_step, const BoxBlurPlan& plan,
                std::vector<uint8_t>& line, std::vector<uint8_t>& out, std::vector<uint64_t>& ring) {
  line.resize(len);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = base + i * line_step;
    for (size_t k = 0; k < len; ++k) line[k] = p[k * sample_step];
    box_blur_pass(line, plan, out, ring);
    for (size_t k = 0; k < len; ++k) p[k * sample_step] = out[plan.pad + k];
  }
}

// One line of the edge-clamped convolution, four channels a sample: at(x)
// is the sum over taps i in [-r, r] of weight(i) times sample clamp(x + i).
// The taps past either end all read the edge sample, so they are folded into
// one weight taken from the weight prefix sums: an output costs at most the
// line's length, whatever r. Where the weights differ by less than the bytes
// can show over the line (a sigma far beyond the line), the taps within it
// are summed from the line's prefix sums instead, at a constant cost.
class ClampedLine {
 public:
  ClampedLine(const std::vector<double>& weights, const std::vector<double>& prefix, int64_t r, double g)
      : weights_(weights), prefix_(prefix), r_(r), g_(g) {}

  // Sample k's channel c is sample(k, c).
  template <class Sample>
  void load(size_t n, Sample sample) {
    n_ = int64_t(n);
    samples_.resize(n * 4);
    for (size_t k = 0; k < n; ++k)
      for (size_t c = 0; c < 4; ++c) samples_[k * 4 + c] = sample(k, c);
    // Over the line the weights fall by a factor exp(-(n - 1)^2 / g).
    const double span = double(std::min<int64_t>(n_ - 1, 2 * r_));
    flat_ = span * span / g_ < 4e-9;
    if (flat_) {
      sums_.assign((n + 1) * 4, 0.0);
      for (size_t k = 0; k < n * 4; ++k) sums_[k + 4] = sums_[k] + samples_[k];
    }
  }

  void at(size_t xs, double out[4]) const {
    const int64_t x = int64_t(xs);
    const int64_t lo = std::max<int64_t>(-r_, -x), hi = std::min<int64_t>(r_, n_ - 1 - x);
    const double left = prefix_[size_t(lo + r_)], right = prefix_.back() - prefix_[size_t(hi + r_ + 1)];
    const double* first = samples_.data();
    const double* last = samples_.data() + size_t(n_ - 1) * 4;
    // Summed in locals: `out` may point into memory the compiler cannot tell apart.
    double a0 = left * first[0], a1 = left * first[1], a2 = left * first[2], a3 = left * first[3];
    if (flat_) {
      const double w = weights_[size_t(r_)];
      const double* a = sums_.data() + size_t(x + lo) * 4;
      const double* b = sums_.data() + size_t(x + hi + 1) * 4;
      a0 += w * (b[0] - a[0]), a1 += w * (b[1] - a[1]), a2 += w * (b[2] - a[2]), a3 += w * (b[3] - a[3]);
    } else {
      const double* s = samples_.data() + size_t(x + lo) * 4;
      const double* wt = weights_.data() + size_t(lo + r_);
      for (int64_t i = 0, taps = hi - lo + 1; i < taps; ++i, s += 4) {
        const double wv = wt[i];
        a0 += wv * s[0], a1 += wv * s[1], a2 += wv * s[2], a3 += wv * s[3];
      }
    }
    out[0] = a0 + right * last[0], out[1] = a1 + right * last[1];
    out[2] = a2 + right * last[2], out[3] = a3 + right * last[3];
  }

 private:
  const std::vector<double>& weights_;
  const std::vector<double>& prefix_;
  int64_t r_;
  double g_;
  int64_t n_ = 0;
  bool flat_ = false;
  std::vector<double> samples_, sums_;
};

}  // namespace

uint64_t box_blur_size(double sigma) {
  double v = std::floor(sigma * 1.8799712059732503 + 0.5);
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(v);
}

BoxBlurPlan box_blur_plan(uint64_t d) {
  BoxBlurPlan plan;
  if (d == 0) d = 1;
  if (d > kMaxBoxSize) d = kMaxBoxSize;
  uint64_t w1 = d, w2 = d, w3 = (d % 2) ? d : d + 1;
  plan.r1 = uint32_t(w1 - 1);
  plan.r2 = uint32_t(w2 - 1);
  plan.r3 = uint32_t(w3 - 1);
  uint64_t n = w1 * w2 * w3;
  plan.reciprocal = (n / 2 + (uint64_t(1) << 32)) / n;
  uint64_t k = w1 + w2 + w3 - 2;
  plan.pad = uint32_t((k - 1) / 2);
  plan.forward = uint32_t(2 * plan.pad + 1);
  return plan;
}

void box_blur_pass(std::span<const uint8_t> line, const BoxBlurPlan& plan, std::vector<uint8_t>& out,
                   std::vector<uint64_t>& ring) {
  const size_t n = line.size();
  const size_t w1 = plan.r1 + 1, w2 = plan.r2 + 1, w3 = plan.r3 + 1;
  const size_t total = n + 2 * size_t(plan.pad);
  out.resize(total);
  // Three rings holding each box's last w inputs.
  ring.assign(w1 + w2 + w3, 0);
  uint64_t* h1 = ring.data();
  uint64_t* h2 = h1 + w1;
  uint64_t* h3 = h2 + w2;
  size_t i1 = 0, i2 = 0, i3 = 0;
  uint64_t s1 = 0, s2 = 0, s3 = 0;
  for (size_t k = 0; k < total; ++k) {
    uint64_t x = k < n ? line[k] : 0;
    s1 += x - h1[i1];
    h1[i1] = x;
    i1 = i1 + 1 == w1 ? 0 : i1 + 1;
    s2 += s1 - h2[i2];
    h2[i2] = s1;
    i2 = i2 + 1 == w2 ? 0 : i2 + 1;
    s3 += s2 - h3[i3];
    h3[i3] = s2;
    i3 = i3 + 1 == w3 ? 0 : i3 + 1;
    uint64_t v = (plan.reciprocal * s3 + (uint64_t(1) << 31)) >> 32;
    out[k] = uint8_t(v > 255 ? 255 : v);
  }
}

RgbaImage gaussian_blur_rgba(const RgbaImage& image, double sigma) {
  if (!sigma_usable(sigma) || image.width == 0 || image.height == 0) return image;
  uint64_t d = box_blur_size(sigma);
  if (d <= 1) return image;
  // The image is conceptually padded with transparent pixels; zero padding
  // does not change the full convolution, so only its size matters.
  if (d > (uint64_t(1) << 32)) return image;  // the padding alone passes 2^32
  uint64_t pad = 3 * ((d + 1) / 2);
  uint64_t pw = image.width + 2 * pad, ph = image.height + 2 * pad;
  if (pw >= (uint64_t(1) << 32) || ph >= (uint64_t(1) << 32) || pw * ph > kMaxImagePixels) return image;
  BoxBlurPlan plan = box_blur_plan(d);
  RgbaImage result = image;
  std::vector<uint8_t> line, out;
  std::vector<uint64_t> ring;
  const size_t w = image.width, h = image.height;
  for (size_t c = 0; c < 4; ++c) {
    blur_lines(result.pixels.data() + c, h, w, w * 4, 4, plan, line, out, ring);
    blur_lines(result.pixels.data() + c, w, h, 4, w * 4, plan, line, out, ring);
  }
  return result;
}

RgbaImage gaussian_blur_alpha(const RgbaImage& image, double sigma) {
  if (!sigma_usable(sigma) || image.width == 0 || image.height == 0) return image;
  uint64_t d = box_blur_size(sigma);
  if (d <= 1) return image;
  const size_t w = image.width, h = image.height, count = w * h;
  std::vector<uint8_t> alpha(count);
  size_t best = 0;
  for (size_t i = 0; i < count; ++i) {
    alpha[i] = image.pixels[i * 4 + 3];
    if (alpha[i] > alpha[best]) best = i;
  }
  const uint32_t v = alpha[best];
  if (v == 0) return image;
  uint32_t colour[3];
  for (int c = 0; c < 3; ++c) {
    uint32_t straight = uint16_t(image.pixels[best * 4 + c] * 255u + v / 2) / v;
    colour[c] = straight > 255 ? 255 : straight;
  }
  BoxBlurPlan plan = box_blur_plan(d);
  std::vector<uint8_t> line, out;
  std::vector<uint64_t> ring;
  blur_lines(alpha.data(), h, w, w, 1, plan, line, out, ring);
  blur_lines(alpha.data(), w, h, 1, w, plan, line, out, ring);
  RgbaImage result;
  result.width = image.width;
  result.height = image.height;
  result.pixels.resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    uint32_t s = alpha[i];
    for (int c = 0; c < 3; ++c) result.pixels[i * 4 + c] = uint8_t((colour[c] * s + 127) / 255);
    result.pixels[i * 4 + 3] = uint8_t(s);
  }
  return result;
}

RgbaImage gaussian_blur_rgba_clamped(const RgbaImage& image, double sigma) {
  if (!sigma_usable(sigma) || image.width == 0 || image.height == 0) return image;
  float two_sigma = float(sigma) * 2.0f;
  double rf = std::ceil(double(two_sigma));
  int64_t r = rf > double(kMaxGaussianRadius) ? kMaxGaussianRadius : int64_t(rf);
  if (r < 1) r = 1;
  const double g = (sigma * 2.0) * sigma;
  // 2 sigma^2 underflows for sigma below about 1e-162: the kernel is then the
  // centre tap alone, as for any tiny sigma (0 / 0 would make every weight NaN).
  if (!(g > 0)) return image;
  std::vector<double> weights(size_t(2 * r + 1));
  double sum = 0;
  for (int64_t i = -r; i <= r; ++i) {
    double wv = std::exp(-double(i * i) / g);
    weights[size_t(i + r)] = wv;
    sum += wv;
  }
  for (double& wv : weights) wv /= sum;
  // prefix[k]: the sum of the first k weights, for the taps folded onto an edge.
  std::vector<double> prefix(weights.size() + 1);
  for (size_t k = 0; k < weights.size(); ++k) prefix[k + 1] = prefix[k] + weights[k];
  const size_t w = image.width, h = image.height;
  std::vector<double> horiz(w * h * 4);
  ClampedLine line(weights, prefix, r, g);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = image.pixels.data() + y * w * 4;
    line.load(w, [&](size_t x, size_t c) { return double(row[x * 4 + c]); });
    for (size_t x = 0; x < w; ++x) line.at(x, &horiz[(y * w + x) * 4]);
  }
  RgbaImage result;
  result.width = image.width;
  result.height = image.height;
  result.pixels.resize(w * h * 4);
  for (size_t x = 0; x < w; ++x) {
    line.load(h, [&](size_t y, size_t c) { return horiz[(y * w + x) * 4 + c]; });
    for (size_t y = 0; y < h; ++y) {
      double acc[4];
      line.at(y, acc);
      for (int c = 0; c < 4; ++c) {
        const double v = std::round(acc[c]);
        result.pixels[(y * w + x) * 4 + c] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return result;
}

}  // namespace miraloten::codec
