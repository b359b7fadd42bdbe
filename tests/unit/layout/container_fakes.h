// Children and builders for the container tests: a fixed-size child with
// settable margins, baselines, intrinsic widths, breaks and a line split,
// and containers built by hand as the box compile would.
#pragma once

#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "layout/containers/container.h"
#include "layout/containers/positioned.h"
#include "layout/containers/wrappers.h"

namespace miraloten::layout::testing {

// Turns plain numbers into lengths and boxes for a container to lay out, and turns what it draws
// back into strings a test can compare. A test makes Kids, sets their answers, and moves them
// through `kids` into `box`; the container then asks them through the Flowable overrides, whose
// queries answer with stored fields whatever width they are given. `draw` leaves a "kid" meta
// command with the label and the rectangle in milli-points, which `metas` can pick out. Numbers
// round to the nearest milli-point, halves away from zero, so -0.1 becomes -100.
inline Pt P(double v) { return Pt::from_milli(int64_t(v * 1000 + (v < 0 ? -0.5 : 0.5))); }
inline double ms(Pt v) { return double(v.to_milli()) / 1000.0; }
inline css::LengthValue L(double pt) { return css::LengthValue::absolute(P(pt)); }
inline css::LengthValue Pc(float fraction) { return css::LengthValue::percent(fraction); }

struct Kid final : Flowable {
  Pt w, h;              // w zero: the available width
  Pt line;              // splits into whole lines of this height when set
  // `wrap` does not add these to `h`, so a kid meant to have margins must count them into `h`
  // itself.
  std::optional<std::pair<Pt, Pt>> margins;  // collapsible (top, bottom)
  // Unset means the child has no answer, which differs from an answer of zero.
  std::optional<Pt> first_bl, last_bl, iw, min_w, max_w, leading;
  std::optional<std::string> text;
  std::optional<uint8_t> clear;
  BreakHints hints;
  bool indivisible = false, stacked = false, oof = false;
  int32_t z = 0;
  std::vector<FootnoteRequest> notes;
  std::string label = "kid";
  // Shared by every copy, clones and split halves included, so a test can keep the pointer, move
  // the kid into a box and still read the count.
  std::shared_ptr<int> wraps = std::make_shared<int>(0);

  FlowableBox clone_box() const override { return std::make_unique<Kid>(*this); }
  Size wrap(Pt aw, Pt) const override {
    ++*wraps;
    return {w == Pt::ZERO ? aw : w, h};
  }
  SplitPair split(Pt, Pt ah) const override {
    if (line <= Pt::ZERO) return std::nullopt;
    const int64_t lines = ah.to_milli() / line.to_milli();
    // A split must leave something on both sides. With `h` 30 and `line` 12, a height of 30 gives
    // two lines, 24 and 6; a height of 36 gives three lines, 36 >= 30, so there is no split.
    if (lines <= 0 || Pt::from_milli(lines * line.to_milli()) >= h) return std::nullopt;
    auto a = std::make_unique<Kid>(*this), b = std::make_unique<Kid>(*this);
    a->h = Pt::from_milli(lines * line.to_milli());
    b->h = h - a->h;
    a->label += "a";
    b->label += "b";
    return FlowablePair{std::move(a), std::move(b)};
  }
  void draw(Canvas& c, Pt x, Pt y, Pt aw, Pt ah) const override {
    c.meta("kid", label + "@" + std::to_string(x.to_milli()) + "," + std::to_string(y.to_milli()) + "," +
                      std::to_string(aw.to_milli()) + "," + std::to_string(ah.to_milli()));
  }
  std::optional<std::pair<Pt, Pt>> vertical_margins(Pt) const override { return margins; }
  std::optional<Pt> first_baseline(Pt) const override { return first_bl; }
  std::optional<Pt> last_baseline(Pt) const override { return last_bl; }
  std::optional<Pt> intrinsic_width() const override { return iw; }
  // Falls back to `iw`, so setting that one field answers all three width queries.
  std::optional<Pt> min_content_width(Pt) const override { return min_w ? min_w : iw; }
  std::optional<Pt> max_content_width(Pt) const override { return max_w ? max_w : iw; }
  std::optional<Pt> single_line_leading(Pt) const override { return leading; }
  std::optional<std::string> text_content() const override { return text; }
  std::optional<uint8_t> clear_side() const override { return clear; }
  BreakHints break_hints() const override { return hints; }
  bool is_indivisible() const override { return indivisible; }
  bool is_stacked() const override { return stacked; }
  bool is_out_of_flow() const override { return oof; }
  int32_t z_index() const override { return z; }
  std::vector<FootnoteRequest> footnotes() const override { return notes; }
  std::string_view type_name() const override { return "Kid"; }
};

inline std::unique_ptr<Kid> kid(double h, std::string label = "kid") {
  auto k = std::make_unique<Kid>();
  k->h = P(h);
  k->label = std::move(label);
  return k;
}

inline std::unique_ptr<ContainerFlowable> box(std::vector<FlowableBox> children = {}) {
  return std::make_unique<ContainerFlowable>(std::move(children), P(12), P(12));
}

// Takes the children by value and moves them in from left to right, since an initializer list
// could not hold move-only pointers. The arguments may be of different flowable types.
template <class... K>
std::vector<FlowableBox> kids(K... k) {
  std::vector<FlowableBox> out;
  (out.push_back(std::move(k)), ...);
  return out;
}

inline void all_sides(layout::CompactSides& s, double v) { s.fill(L(v)); }
inline void all_sides(layout::LeanSides& s, double v) { s = layout::CompactSides{L(v), L(v), L(v), L(v)}; }

// Values of the Meta commands with `key`, in order.
inline std::vector<std::string> metas(const std::vector<canvas::Command>& cs, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& c : cs)
    if (const auto* m = c.get_if<canvas::cmd::Meta>())
      if (m->key == key) out.push_back(m->value);
  return out;
}

inline std::vector<std::string> names(const std::vector<canvas::Command>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(canvas::command_name(c));
  return out;
}

}  // namespace miraloten::layout::testing
