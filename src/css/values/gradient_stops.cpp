// Gradient colour stops: the readers of one stop argument, the reading of a
// linear or radial gradient's stop arguments, offset fix-up, clipping to
// [0, 1] and colour hints. Every step is linear in the number of stops and
// hints (hints are matched to intervals through a sorted index).
#include <algorithm>
#include <cmath>
#include <limits>

#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/gradient_detail.h"
#include "css/values/image.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// Em and rem in stop positions count the default text size, whatever the
// element's font.
const Pt kDefaultFontSize = Pt::from_points(12);

canvas::Color rgb_of(const CssColor& c) { return {c.r, c.g, c.b}; }

// Weight and offset are passed separately because a colour hint bends the colour weight while the
// offset stays linear. Weight 0 gives the colour of `a`, weight 1 that of `b`.
ShadingStop mix_stops(const ShadingStop& a, const ShadingStop& b, float w, float offset) {
  return {offset,
          {a.color.r + w * (b.color.r - a.color.r), a.color.g + w * (b.color.g - a.color.g),
           a.color.b + w * (b.color.b - a.color.b)},
          a.alpha + w * (b.alpha - a.alpha)};
}

// Hints sorted by value over a segment tree of the smallest original index:
// the first written hint inside an open interval is a binary search and a
// logarithmic range query, whatever the intervals.
class HintIndex {
 public:
  // NaN hints are left out because they would break the ordering std::sort relies on. The stored
  // index is the position in the original list, which first_inside needs to find the hint written
  // first.
  explicit HintIndex(const std::vector<float>& hints) {
    for (size_t i = 0; i < hints.size(); ++i)
      if (!std::isnan(hints[i])) sorted_.push_back({hints[i], i});
    std::sort(sorted_.begin(), sorted_.end());
    const size_t n = sorted_.size();
    // The leaves fill the upper half, tree_[n] to tree_[2n - 1], and each node from 1 to n - 1
    // holds the smaller of its two children. With no usable hints the tree is empty and
    // first_inside returns before touching it.
    tree_.resize(2 * n);
    for (size_t i = 0; i < n; ++i) tree_[n + i] = sorted_[i].second;
    for (size_t i = n; i-- > 1;) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }

  // The value of the first written hint h with e < h < f.
  std::optional<float> first_inside(float e, float f, const std::vector<float>& hints) const {
    // upper_bound skips hints equal to e and lower_bound stops before those equal to f, which
    // keeps both ends open. When e equals f and a hint sits there, lo lands after hi, so the test
    // below is not a plain equality.
    auto lo = std::upper_bound(sorted_.begin(), sorted_.end(), e, [](float v, const auto& p) { return v < p.first; });
    auto hi = std::lower_bound(sorted_.begin(), sorted_.end(), f, [](const auto& p, float v) { return p.first < v; });
    if (lo >= hi) return std::nullopt;
    const size_t n = sorted_.size();
    size_t best = std::numeric_limits<size_t>::max();
    // Climbs from the half-open leaf range [l, r), taking a node on its own whenever its parent
    // would reach outside the range. For hints {0.7, 0.3, 0.5} and the interval (0.2, 0.6), the
    // leaves hold indices 1, 2, 0; l = 3 and r = 5 cover the first two, best becomes 1 and the
    // result is 0.3.
    for (size_t l = size_t(lo - sorted_.begin()) + n, r = size_t(hi - sorted_.begin()) + n; l < r; l /= 2, r /= 2) {
      if (l & 1) best = std::min(best, tree_[l++]);
      if (r & 1) best = std::min(best, tree_[--r]);
    }
    return hints[best];
  }

 private:
  std::vector<std::pair<float, size_t>> sorted_;
  std::vector<size_t> tree_;
};

// The stop added at offset 0 or 1 when clipping: interpolated between the
// stops around the edge, or the nearest colour.
ShadingStop edge_stop(const std::vector<ShadingStop>& s, float edge) {
  // Needs at least one stop, in ascending order. Starting at 1 means s[j - 1] exists even when the
  // first stop already lies past the edge.
  size_t j = 1;
  while (j < s.size() && !(s[j].offset > edge)) ++j;
  if (j == s.size()) {
    ShadingStop last = s.back();
    last.offset = edge;
    return last;
  }
  const ShadingStop& a = s[j - 1];
  const ShadingStop& b = s[j];
  const float span = b.offset - a.offset;
  // Dividing by a span this small would be unstable, so one colour is picked: `a` when both stops
  // lie past the edge, otherwise `b`, the later of the two.
  if (std::fabs(span) < 0.000001f) {
    ShadingStop pick = a.offset > edge ? a : b;
    pick.offset = edge;
    return pick;
  }
  // With stops at -0.5 and 0.5, edge 0 gives w = 0.5, an even mix. With stops at 0.2 and 0.8 it
  // gives about -0.33, which the clamp turns into 0, so the edge takes the first colour instead of
  // extrapolating.
  float w = (edge - a.offset) / span;
  w = w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
  return mix_stops(a, b, w, edge);
}

}  // namespace

std::optional<Pt> parse_px_pt_length(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  // One character can only be the unitless zero. Handling it here also keeps the size() - 2 below
  // from wrapping round.
  if (text.size() == 1) return text == "0" ? std::optional<Pt>(Pt()) : std::nullopt;
  const std::string_view unit = text.substr(text.size() - 2);
  float factor;
  if (ascii_eq_ignore_case(unit, "px"))
    factor = 0.75f;
  else if (ascii_eq_ignore_case(unit, "pt"))
    factor = 1.0f;
  else
    return std::nullopt;
  auto n = decimal_to_f32(trim_unicode_whitespace(text.substr(0, text.size() - 2)));
  if (!n) return std::nullopt;
  // Pixels become points here: "8px" gives 6. The product is tested again because only a finite
  // number of points may become a Pt.
  const float points = *n * factor;
  if (!std::isfinite(points)) return std::nullopt;
  return Pt::from_f32(points);
}

// A position is a fraction plus a fixed length, and calc() may fill both. With a 12 point base,
// 2em gives {0, 24 points}. Keywords, clamped and font-relative lengths have no such form and give
// nothing.
std::optional<GradientStopPosition> length_to_stop_position(const LengthValue& value, Pt em_base, Pt rem_base) {
  auto scaled = [](float count, Pt base) -> std::optional<Pt> {
    const float product = count * base.to_f32();
    if (!std::isfinite(product)) return std::nullopt;
    return Pt::from_f32(product);
  };
  switch (value.kind()) {
    case LengthKind::Absolute: return GradientStopPosition{0, value.absolute_pt()};
    case LengthKind::Percent:
      if (!std::isfinite(value.number())) return std::nullopt;
      return GradientStopPosition{value.number(), Pt()};
    case LengthKind::Em:
    case LengthKind::Rem: {
      auto length = scaled(value.number(), value.kind() == LengthKind::Em ? em_base : rem_base);
      if (!length) return std::nullopt;
      return GradientStopPosition{0, *length};
    }
    case LengthKind::Calc: {
      const CalcLength c = value.calc_length();
      if (!std::isfinite(c.percent)) return std::nullopt;
      // A product that is not finite counts as 0.
      return GradientStopPosition{c.percent, c.abs + scaled(c.em, em_base).value_or(Pt()) +
                                                 scaled(c.rem, rem_base).value_or(Pt())};
    }
    default: return std::nullopt;
  }
}

namespace {

// The entries of one stop argument appended to `out`; false (and nothing
// appended) when the argument is no colour stop.
bool append_color_stop_entries(std::string_view argument, std::vector<ColorStopEntry>& out) {
  std::array<std::string_view, 3> tokens;
  const size_t n = split_top_level_whitespace_into(argument, tokens);
  if (n < 1 || n > 3) return false;
  auto color = parse_color(tokens[0]);
  if (!color) return false;
  if (n == 1) {
    out.push_back({rgb_of(*color), color->alpha, std::nullopt});
    return true;
  }
  // Every position is read before anything is appended, which is what leaves `out` untouched on
  // failure.
  std::optional<GradientStopPosition> positions[2];
  for (size_t i = 1; i < n; ++i) {
    auto length = parse_length_strict(tokens[i]);
    if (!length) return false;
    positions[i - 1] = length_to_stop_position(*length, kDefaultFontSize, kDefaultFontSize);
    if (!positions[i - 1]) return false;
  }
  // Two positions make two entries of one colour: `red 10% 30%` becomes red at 10% and red at 30%.
  for (size_t i = 1; i < n; ++i) out.push_back({rgb_of(*color), color->alpha, positions[i - 1]});
  return true;
}

}  // namespace

std::optional<std::vector<ColorStopEntry>> parse_color_stop_entries(std::string_view argument) {
  std::vector<ColorStopEntry> entries;
  if (!append_color_stop_entries(argument, entries)) return std::nullopt;
  return entries;
}

std::optional<std::vector<AbsoluteStop>> parse_absolute_color_stop(std::string_view argument) {
  std::array<std::string_view, 4> few;
  const size_t n = split_top_level_whitespace_into(argument, few);
  if (n < 2) return std::nullopt;
  std::vector<std::string> many;
  // Up to four tokens are served as views from `few`; a longer argument is split again into
  // `many`. The lambda captures `many` by reference, so it sees the strings filled in on the next
  // line.
  auto token = [&](size_t i) -> std::string_view { return n <= few.size() ? few[i] : std::string_view(many[i]); };
  if (n > few.size()) many = split_top_level_whitespace(argument);
  auto color = parse_color(token(0));
  if (!color) return std::nullopt;
  std::vector<AbsoluteStop> stops;
  stops.reserve(n - 1);
  for (size_t i = 1; i < n; ++i) {
    auto offset = parse_px_pt_length(token(i));
    if (!offset) return std::nullopt;
    stops.push_back({rgb_of(*color), color->alpha, *offset});
  }
  return stops;
}

// Gives each stop an offset and makes the sequence ascending. Fewer than two stops give an empty
// list, which callers test for and which keeps n - 1 from being zero.
std::vector<ShadingStop> fix_up_stop_offsets(const std::vector<FractionStop>& stops) {
  const size_t n = stops.size();
  std::vector<ShadingStop> out;
  if (n < 2) return out;
  out.reserve(n);
  bool any = false;
  for (const FractionStop& s : stops) any |= s.has_position;
  std::vector<float> offsets(n);
  if (!any) {
    for (size_t i = 0; i < n; ++i) offsets[i] = float(i) / float(n - 1);
  } else {
    std::vector<bool> known(n);
    for (size_t i = 0; i < n; ++i) {
      known[i] = stops[i].has_position;
      offsets[i] = stops[i].fraction;
    }
    // Fixing both ends first guarantees that every run of unplaced stops lies between two known
    // offsets.
    if (!known[0]) offsets[0] = 0.0f, known[0] = true;
    if (!known[n - 1]) offsets[n - 1] = 1.0f, known[n - 1] = true;
    // Runs without positions are spread between the written positions
    // around them, before the running maximum.
    size_t p = 0;
    for (size_t k = 1; k < n; ++k) {
      if (!known[k]) continue;
      if (k > p + 1) {
        const float a = offsets[p];
        // Positions 0.2, none, none, 0.8 give 0.4 and 0.6 in between. For 0.6, none, 0.4 the
        // maximum makes b equal 0.6, so the middle stop stays at 0.6 rather than running
        // backwards.
        const float b = std::isnan(a) ? offsets[k] : std::max(a, offsets[k]);
        for (size_t l = p + 1; l < k; ++l) offsets[l] = a + (b - a) * float(l - p) / float(k - p);
      }
      p = k;
    }
  }
  float running = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < n; ++i) {
    // A stop written before an earlier one is pulled up to it: 0, 0.5, 0.3 becomes 0, 0.5, 0.5.
    running = std::max(offsets[i], running);
    out.push_back({running, stops[i].color, stops[i].alpha});
  }
  return out;
}

std::vector<ShadingStop> apply_color_hints(std::vector<ShadingStop> stops, const std::vector<float>& hints) {
  if (stops.size() < 2 || hints.empty()) return stops;
  const HintIndex index(hints);
  std::vector<ShadingStop> out;
  // Each applied hint sits in its own interval and adds nine stops.
  out.reserve(stops.size() + 9 * std::min(hints.size(), stops.size() - 1));
  out.push_back(stops[0]);
  for (size_t i = 1; i < stops.size(); ++i) {
    const ShadingStop& a = stops[i - 1];
    const ShadingStop& b = stops[i];
    const float e = a.offset, f = b.offset;
    // At most one hint applies per interval, and one lying exactly on a stop belongs to neither
    // side. Finding a hint also implies e < f, so the division below is by a positive number.
    auto h = index.first_inside(e, f, hints);
    if (h) {
      float t = (*h - e) / (f - e);
      // Keeps t away from 0 and 1, where the logarithm would be infinite or zero and the exponent
      // useless.
      t = t < 0.00001f ? 0.00001f : t > 0.99999f ? 0.99999f : t;
      if (std::fabs(t - 0.5f) > 0.000001f) {
        // The exponent satisfies pow(t, p) = 0.5, so the even mix falls on the hint. For t = 0.25,
        // p is 0.5. A hint at the midpoint would give p = 1, the plain linear blend, and is
        // skipped above.
        const float p = -0.6931472f / std::log(t);
        float xs[9];
        // Six samples go on the longer side of the hint, two on the shorter and one on the hint
        // itself. Both branches list them in ascending order, which keeps the output offsets
        // sorted.
        if (t > 0.5f) {
          for (int k = 0; k < 6; ++k) xs[k] = float(7 + k) * t / 13.0f;
          xs[6] = t;
          xs[7] = t + (1.0f - t) / 3.0f;
          xs[8] = t + 2.0f * (1.0f - t) / 3.0f;
        } else {
          xs[0] = t / 3.0f;
          xs[1] = 2.0f * t / 3.0f;
          xs[2] = t;
          for (int k = 1; k <= 6; ++k) xs[2 + k] = t + float(k) * (1.0f - t) / 13.0f;
        }
        // Between stops at 0.2 and 0.6 a hint at 0.3 gives t = 0.25; its sample lands at offset
        // 0.3 with weight 0.5.
        for (float x : xs) out.push_back(mix_stops(a, b, std::pow(x, p), e + x * (f - e)));
      }
    }
    out.push_back(b);
  }
  return out;
}

std::pair<std::vector<ShadingStop>, GradientRepeat> parse_gradient_stops(const std::vector<FractionStop>& fraction_stops,
                                                                         const std::vector<float>& hints,
                                                                         const std::vector<AbsoluteStop>& absolute,
                                                                         bool repeating) {
  if (repeating && absolute.size() >= 2) {
    const Pt first = absolute.front().offset, last = absolute.back().offset;
    // The period is zero when the last stop does not lie past the first; the fraction stops are
    // then used instead.
    const Pt period = std::max(first, last) - first;
    if (period > Pt()) {
      std::vector<ShadingStop> stops;
      stops.reserve(absolute.size());
      Pt m;
      for (const AbsoluteStop& s : absolute) {
        // Offsets count from the first stop under a running maximum, in units of the period. Stops
        // at 10, 30, 20 and 50 points have period 40 and become 0, 0.5, 0.5 and 1.
        m = std::max(m, s.offset - first);
        stops.push_back({m.to_f32() / period.to_f32(), s.color, s.alpha});
      }
      return {std::move(stops), GradientRepeat::of_length(period)};
    }
  }
  if (repeating) {
    // A repeating gradient is not clipped to [0, 1], because the distance from its first to its
    // last stop is the repeat length.
    std::vector<ShadingStop> stops = apply_color_hints(fix_up_stop_offsets(fraction_stops), hints);
    GradientRepeat repeat;
    if (stops.size() >= 2) repeat = GradientRepeat::of_fraction(std::max(stops.back().offset - stops.front().offset, 0.0f));
    return {std::move(stops), repeat};
  }
  std::vector<ShadingStop> s = fix_up_stop_offsets(fraction_stops);
  if (s.size() >= 2) {
    std::vector<ShadingStop> clipped;
    clipped.reserve(s.size() + 2);
    bool has_zero = false, has_one = false;
    // Only an exact 0 or 1 counts as present; otherwise an edge stop is made from the unclipped
    // list. Stops at -0.5 and 0.5 become 0, 0.5 and 1, the last in the final colour.
    for (const ShadingStop& stop : s) has_zero |= stop.offset == 0.0f, has_one |= stop.offset == 1.0f;
    if (!has_zero) clipped.push_back(edge_stop(s, 0.0f));
    for (const ShadingStop& stop : s)
      if (stop.offset >= 0.0f && stop.offset <= 1.0f) clipped.push_back(stop);
    if (!has_one) clipped.push_back(edge_stop(s, 1.0f));
    s = std::move(clipped);
  }
  // Hints are matched after clipping, so one outside [0, 1] falls in no interval and has no
  // effect.
  return {apply_color_hints(std::move(s), hints), GradientRepeat::none()};
}

namespace gradient_detail {

std::optional<StopReading> read_stops(const ArgumentSource& for_each_argument, bool repeating) {
  std::vector<AbsoluteStop> absolute;
  std::vector<ColorStopEntry> entries;
  std::vector<float> hints;
  for_each_argument([&](std::string_view argument) {
    // Absolute stops only count in a repeating gradient.
    if (repeating)
      if (auto stops = parse_absolute_color_stop(argument)) absolute.insert(absolute.end(), stops->begin(), stops->end());
    // A failed attempt leaves `entries` as it was, so the same argument can then be tried as a
    // hint.
    if (append_color_stop_entries(argument, entries)) {
    } else if (auto hint = parse_percentage(trim_unicode_whitespace(argument))) {
      hints.push_back(*hint);
    }
  });
  // A length cannot become a fraction here, where the size of the gradient is not known. Such
  // stops get evenly spaced offsets, and the written positions are returned beside them, index for
  // index.
  const bool deferred = !repeating && hints.empty() && !entries.empty() &&
                        std::any_of(entries.begin(), entries.end(),
                                    [](const ColorStopEntry& e) { return e.position && e.position->length != Pt(); });
  StopReading out;
  if (deferred) {
    const size_t n = entries.size();
    // A single stop is no gradient, and it would make the divisor n - 1 below zero.
    if (n == 1) return std::nullopt;
    out.stops.reserve(n);
    StopPositions positions;
    positions.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      out.stops.push_back({float(i) / float(n - 1), entries[i].color, entries[i].alpha});
      positions.push_back(entries[i].position);
    }
    out.stop_positions = std::move(positions);
    return out;
  }
  std::vector<FractionStop> fraction;
  fraction.reserve(entries.size());
  for (const ColorStopEntry& e : entries)
    fraction.push_back({e.color, e.alpha, e.position.has_value(), e.position ? e.position->fraction : 0.0f});
  // Swapping with an empty vector releases the entries' memory before the further stop lists are
  // built; clear() would keep the capacity.
  std::vector<ColorStopEntry>().swap(entries);
  auto [stops, repeat] = parse_gradient_stops(fraction, hints, absolute, repeating);
  if (stops.size() < 2) return std::nullopt;
  out.stops = std::move(stops);
  out.repeat = repeat;
  return out;
}

}  // namespace gradient_detail

std::optional<StopReading> read_stop_arguments(const std::vector<std::string_view>& arguments, bool repeating) {
  // The views are only borrowed while the call runs, so the argument text needs to live no longer
  // than that.
  return gradient_detail::read_stops(
      [&](const std::function<void(std::string_view)>& visit) {
        for (std::string_view a : arguments) visit(a);
      },
      repeating);
}

}  // namespace miraloten::css
