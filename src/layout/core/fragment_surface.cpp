#include "layout/core/fragment_surface.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

#include "canvas/canvas.h"
#include "layout/core/placement.h"

namespace miraloten::layout {

namespace {

// The vertical band of a line of text, in milli-points of the surface: the
// ascent above its baseline and the descent below it, as fractions of the
// font size (the recording keeps no face metrics).
struct TextBand {
  int64_t top, bottom;
  int64_t middle() const { return top + (bottom - top) / 2; }
};

constexpr int64_t kAscentPermille = 950, kDescentPermille = 250;

// Calls `on_text(index, band)` for every command that draws text, with the
// band it takes on the surface; translations are followed through saved
// states, other transforms leave the band where the untransformed text is.
template <typename OnText>
void for_each_text_band(const std::vector<canvas::Command>& commands, OnText on_text) {
  // The font size is text state that a restore leaves as it is; the
  // translation is restored.
  std::vector<int64_t> saved;
  int64_t dy = 0, font_size = canvas::GraphicsState{}.font_size.to_milli();
  for (size_t i = 0; i < commands.size(); ++i) {
    const canvas::Command& c = commands[i];
    // A string's y is the top of its em box, a glyph run's its baseline.
    Pt y;
    bool em_top = false;
    if (c.is<canvas::cmd::SaveState>()) {
      saved.push_back(dy);
      continue;
    } else if (c.is<canvas::cmd::RestoreState>()) {
      if (!saved.empty()) {
        dy = saved.back();
        saved.pop_back();
      }
      continue;
    } else if (const auto* t = c.get_if<canvas::cmd::Translate>()) {
      dy += t->ty.to_milli();
      continue;
    } else if (const auto* m = c.get_if<canvas::cmd::ConcatMatrix>()) {
      dy += m->f.to_milli();
      continue;
    } else if (const auto* f = c.get_if<canvas::cmd::SetFontSize>()) {
      font_size = std::max<int64_t>(f->size.to_milli(), 0);
      continue;
    } else if (const auto* d = c.get_if<canvas::cmd::DrawString>()) {
      y = d->y;
      em_top = true;
    } else if (const auto* d = c.get_if<canvas::cmd::DrawStringTransformed>()) {
      y = d->y;
      em_top = true;
    } else if (const auto* d = c.get_if<canvas::cmd::DrawGlyphRun>()) {
      y = d->y;
    } else if (const auto* d = c.get_if<canvas::cmd::DrawSyntheticBoldGlyphRun>()) {
      y = d->y;
    } else {
      continue;
    }
    const int64_t baseline = y.to_milli() + dy + (em_top ? font_size : 0);
    on_text(i, TextBand{baseline - font_size * kAscentPermille / 1000, baseline + font_size * kDescentPermille / 1000});
  }
}

}  // namespace

// The lines of text of a surface's recording, found once for the surface and
// all its bands: sorted by top for the cuts, each command's middle for the
// draws.
struct FragmentSurfaceText {
  struct Line {
    int64_t top, bottom;
  };
  static constexpr int64_t kNotText = INT64_MIN;

  std::once_flag once;
  std::vector<Line> by_top;
  int64_t tallest = 0;           // the largest bottom - top
  std::vector<int64_t> middle;   // by command: its line's middle, kNotText for other paint
  std::vector<int64_t> middles;  // the lines' middles, sorted
  size_t paint = 0;              // commands that draw no text

  void build(const std::vector<canvas::Command>& commands) {
    middle.assign(commands.size(), kNotText);
    for_each_text_band(commands, [&](size_t i, TextBand b) {
      by_top.push_back({b.top, b.bottom});
      tallest = std::max(tallest, b.bottom - b.top);
      middle[i] = b.middle();
      middles.push_back(b.middle());
    });
    std::sort(by_top.begin(), by_top.end(), [](const Line& a, const Line& b) { return a.top < b.top; });
    std::sort(middles.begin(), middles.end());
    paint = commands.size() - middles.size();
  }

  // The cut of a band that would end at `end`: moved up to the top of the
  // first line that `end` goes through, so that no line is cut, unless that
  // leaves nothing above it in the band (a line taller than the band). Only
  // the lines that begin less than the tallest line above `end` can reach
  // past it.
  int64_t line_boundary_cut(int64_t start, int64_t end) const {
    const int64_t after = std::max(start, end - tallest);
    auto it = std::upper_bound(by_top.begin(), by_top.end(), after,
                               [](int64_t v, const Line& l) { return v < l.top; });
    for (; it != by_top.end() && it->top < end; ++it)
      if (it->bottom > end) return it->top;
    return end;
  }

  // The lines whose middle lies in [from, to).
  size_t lines_between(int64_t from, int64_t to) const {
    if (to <= from) return 0;
    return size_t(std::lower_bound(middles.begin(), middles.end(), to) -
                  std::lower_bound(middles.begin(), middles.end(), from));
  }
};

CompiledFragmentSurfaceFlowable::CompiledFragmentSurfaceFlowable(BreakHints hints, FlowableBox inner, Pt width,
                                                                 Pt height, std::string key,
                                                                 std::shared_ptr<const std::string> role)
    : hints_(hints),
      inner_(std::move(inner)),
      key_(std::make_shared<const std::string>(std::move(key))),
      recording_(std::make_shared<FragmentSurfaceCell>()),
      text_(std::make_shared<FragmentSurfaceText>()),
      width_(width),
      full_height_(height),
      visible_height_(height),
      offset_(),
      role_(std::move(role)) {}

CompiledFragmentSurfaceFlowable::CompiledFragmentSurfaceFlowable(const CompiledFragmentSurfaceFlowable& other)
    : Flowable(other),
      hints_(other.hints_),
      inner_(other.inner_ ? other.inner_->clone_box() : nullptr),
      key_(other.key_),
      recording_(other.recording_),
      text_(other.text_),
      width_(other.width_),
      full_height_(other.full_height_),
      visible_height_(other.visible_height_),
      offset_(other.offset_),
      role_(other.role_) {}

FlowableBox CompiledFragmentSurfaceFlowable::clone_box() const {
  return std::make_unique<CompiledFragmentSurfaceFlowable>(*this);
}

Size CompiledFragmentSurfaceFlowable::wrap(Pt, Pt) const { return Size{width_, visible_height_}; }

const SurfaceCommands& CompiledFragmentSurfaceFlowable::recording() const {
  const Flowable* inner = inner_.get();
  return recording_->get(width_, full_height_, [inner](canvas::Canvas& c, Pt cx, Pt cy, Pt w, Pt h) {
    if (inner) inner->draw(c, cx, cy, w, h);
  });
}

const FragmentSurfaceText& CompiledFragmentSurfaceFlowable::text(const std::vector<canvas::Command>& commands) const {
  std::call_once(text_->once, [&] { text_->build(commands); });
  return *text_;
}

SplitPair CompiledFragmentSurfaceFlowable::split(Pt available_width, Pt available_height) const {
  return split_beside_footnotes(*this, available_width, available_height, [&](Pt h) { return split_band(h); });
}

std::vector<FootnoteRequest> CompiledFragmentSurfaceFlowable::footnotes() const {
  if (offset_ > Pt::ZERO || !inner_) return {};
  return inner_->footnotes();
}

SplitPair CompiledFragmentSurfaceFlowable::split_band(Pt available_height) const {
  int64_t h = available_height.to_milli();
  const int64_t visible = visible_height_.to_milli();
  if (h <= 0 || h >= visible) return std::nullopt;
  // The band ends between two lines of text where one lies within it.
  if (const SurfaceCommands& commands = recording()) {
    const int64_t start = offset_.to_milli();
    h = text(*commands).line_boundary_cut(start, start + h) - start;
  }
  const int64_t rest = visible - h;
  if (rest <= 0) return std::nullopt;
  auto first = std::make_unique<CompiledFragmentSurfaceFlowable>(*this);
  first->visible_height_ = Pt::from_milli(h);
  first->hints_.break_before = BreakBetween::Auto;
  first->hints_.break_after = BreakBetween::Auto;
  auto second = std::make_unique<CompiledFragmentSurfaceFlowable>(*this);
  second->visible_height_ = Pt::from_milli(rest);
  second->offset_ = Pt::from_milli(offset_.to_milli() + h);
  second->hints_.break_before = BreakBetween::Auto;
  return FlowablePair{std::move(first), std::move(second)};
}

TrySplitResult CompiledFragmentSurfaceFlowable::try_split(Pt available_width, Pt available_height) const {
  TrySplitResult r;
  r.parts = split(available_width, available_height);
  return r;
}

// Each band draws the surface's paint whole, clipped to the band, but only
// the lines of text whose middle lies in the band: a line clipped away on
// this page is not in its text either, so no line reads twice.
void CompiledFragmentSurfaceFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt, Pt) const {
  const SurfaceCommands& commands = recording();
  const int64_t start = offset_.to_milli(), end = start + visible_height_.to_milli();
  const bool first = start <= 0, last = end >= full_height_.to_milli();
  std::string key = *key_;
  std::vector<canvas::Command> shown;
  if (commands) {
    if (first && last) {
      shown = *commands;
    } else {
      const FragmentSurfaceText& lines = text(*commands);
      const int64_t from = first ? INT64_MIN : start, to = last ? INT64_MAX : end;
      shown.reserve(lines.paint + lines.lines_between(from, to));
      for (size_t i = 0; i < commands->size(); ++i) {
        const int64_t m = lines.middle[i];
        if (m == FragmentSurfaceText::kNotText || (m >= from && m < to)) shown.push_back((*commands)[i]);
      }
      key += ":" + std::to_string(start);
    }
  }
  canvas.define_form(key, width_, full_height_, std::move(shown));
  if (role_) canvas.begin_tag(*role_, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  canvas.save_state();
  canvas.clip_rect(x, y, width_, visible_height_);
  canvas.draw_form(x, y - offset_, width_, full_height_, key);
  canvas.restore_state();
  if (role_) canvas.end_tag();
}

}  // namespace miraloten::layout
