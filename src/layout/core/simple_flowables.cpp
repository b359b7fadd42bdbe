/*
 * Measures, splits and draws the small flowables: spacers, list items, shape markers, footnote
 * calls, invisible text, running elements and overlays. List items carry most of the logic:
 * measure sizes the marker and the body, aligned_baselines puts their first lines on one baseline,
 * and wrap, split and draw work from these results so that the space reserved matches what is
 * drawn. The shape markers derive their geometry from one size through scale_fraction. The others
 * mostly pass calls to a child that may be null, or record metadata on the canvas.
 */
#include "layout/core/simple_flowables.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "canvas/canvas.h"
#include "canvas/meta.h"
#include "core/fnv.h"
#include "core/text_tools.h"
#include "paint/shape_paths.h"

namespace miraloten::layout {

namespace {

const Pt kQuarterPixel = Pt::from_milli(750);  // how much baseline alignment may grow an item
// Taken off the shared baseline when aligning would make the item taller than its taller part.
// aligned_baselines and first_baseline both subtract it, so the baseline reported stays in step
// with the one drawn.
const Pt kBaselineNudge = Pt::from_milli(1500);


}  // namespace

// Returns length * n / d, rounded half away from zero and clamped to the range of Pt; a zero
// denominator gives zero. The product is formed in 128 bits, so two 64-bit factors cannot overflow
// it.
Pt scale_fraction(Pt length, int64_t n, int64_t d) {
  if (d == 0) return Pt::ZERO;
  if (d < 0) {
    d = -d;
    n = -n;
  }
  const __int128 num = static_cast<__int128>(length.to_milli()) * n;
  __int128 q = num / d, r = num % d;
  // Division truncates toward zero, so the sign is taken from the product, as the quotient may
  // already be 0. With a fraction of 1/2, 5 milli gives 2 remainder 1 and becomes 3; -1 gives 0
  // remainder -1 and becomes -1.
  if (2 * (r < 0 ? -r : r) >= d) q += num < 0 ? -1 : 1;
  // The clamp comes before the cast below, which could otherwise cut off high bits.
  const __int128 lim = Pt::MAX_MILLI;
  if (q > lim) q = lim;
  if (q < -lim) q = -lim;
  return Pt::from_milli(static_cast<int64_t>(q));
}

// --- Spacer ---

Size Spacer::wrap(Pt available_width, Pt) const { return {available_width, max_pt(height, Pt::ZERO)}; }

// --- ListItemFlowable ---

ListItemFlowable::ListItemFlowable(const ListItemFlowable& o)
    : Flowable(o),
      marker_min_height(o.marker_min_height),
      hints(o.hints),
      marker(o.marker),
      body(o.body ? o.body->clone_box() : nullptr),
      marker_gap(o.marker_gap),
      marker_inside(o.marker_inside),
      continued(o.continued) {}

// Needs a marker: measure and beside_marker test for one before they call this.
Size ListItemFlowable::marker_size(Pt width) const {
  Size ms = marker->wrap(width, UNBOUNDED_HEIGHT);
  // The marker keeps its own width in an item narrower than it, as in
  // browsers: narrowed, it would be drawn over the item's first words.
  if (auto iw = marker->intrinsic_width()) ms.width = max_pt(ms.width, *iw);
  return ms;
}

// The body gives up width only to an inside marker: at width 200 with a marker of 12 and a gap of
// 6 it gets 182. An outside marker hangs beside the item and leaves the full width.
ListItemFlowable::Measure ListItemFlowable::measure(Pt width, Pt body_height_limit) const {
  Measure m{};
  if (marker) {
    const Size ms = marker_size(width);
    m.marker_width = ms.width;
    // A continued item draws no marker, so it takes no height, but its width still counts: the
    // body then keeps the same indent as in the first part.
    if (!continued) m.marker_height = ms.height;
  }
  // The floor of one point keeps the body's width positive when the marker and gap use up the
  // whole item.
  m.body_width = marker_inside ? max_pt(width - m.marker_width - marker_gap, Pt::from_points(1)) : width;
  if (body) m.body_height = body->wrap(m.body_width, body_height_limit).height;
  // The raw marker height is kept beside this one, because baseline alignment and centring start
  // from the marker's real box and not from the minimum.
  m.marker_height_used =
      marker_min_height && !continued ? max_pt(m.marker_height, *marker_min_height) : m.marker_height;
  return m;
}

// Gives the common baseline only when marker and body are both present, both have a first baseline
// and the item is not continued. With a marker of height 16 and baseline 14, and a body of height
// 30 and baseline 10, the common baseline is 14 and the aligned height 14 + 20 = 34. That exceeds
// 30, so the baseline moves up to 12.5: the body is drawn 2.5 lower and the marker 1.5 above the
// item's top.
std::optional<ListItemFlowable::Baselines> ListItemFlowable::aligned_baselines(const Measure& m) const {
  if (!marker || !body || continued) return std::nullopt;
  const auto mb = marker->first_baseline(m.marker_width);
  if (!mb) return std::nullopt;
  const auto bb = body->first_baseline(m.body_width);
  if (!bb) return std::nullopt;
  Pt v = max_pt(*mb, *bb);
  const Pt aligned = v + max_pt(m.body_height - *bb, m.marker_height - *mb);
  if (max_pt(m.body_height, m.marker_height_used) < aligned) v = v - kBaselineNudge;
  return Baselines{v, *mb, *bb};
}

Size ListItemFlowable::wrap(Pt available_width, Pt available_height) const {
  const Measure m = measure(available_width, available_height);
  const Pt l = max_pt(m.body_height, m.marker_height_used);
  if (marker && body && !continued) {
    const auto mb = marker->first_baseline(m.marker_width);
    const auto bb = mb ? body->first_baseline(m.body_width) : std::nullopt;
    if (mb && bb) {
      const Pt o = max_pt(*mb, *bb) + max_pt(m.body_height - *bb, m.marker_height - *mb);
      // Alignment may add at most the cap above the taller part. For a part height of 30 and an
      // aligned height of 34 the item is 30.75 high; an aligned height of 30.5 would be taken as
      // it is.
      return {available_width, max_pt(l, min_pt(o, l + kQuarterPixel))};
    }
  }
  return {available_width, l};
}

// Follows the same rule as aligned_baselines, but falls back to the one part that has a baseline
// when the other has none. The height is unbounded, so the result does not depend on the space
// left on a page.
std::optional<Pt> ListItemFlowable::first_baseline(Pt available_width) const {
  const Measure m = measure(available_width, UNBOUNDED_HEIGHT);
  const std::optional<Pt> mb = marker && !continued ? marker->first_baseline(m.marker_width) : std::nullopt;
  const std::optional<Pt> bb = body ? body->first_baseline(m.body_width) : std::nullopt;
  if (!mb) return bb;
  if (!bb) return mb;
  const Pt v = max_pt(*mb, *bb);
  const Pt aligned = v + max_pt(m.body_height - *bb, m.marker_height - *mb);
  return max_pt(m.body_height, m.marker_height_used) < aligned ? v - kBaselineNudge : v;
}

// Widens a body width by an inside marker and its gap: 100 with a marker of 12 and a gap of 6
// gives 118. An outside marker adds nothing, and an unknown width stays unknown.
std::optional<Pt> ListItemFlowable::beside_marker(std::optional<Pt> body_width) const {
  if (!body_width || !marker_inside || !marker) return body_width;
  return *body_width + marker_size(Pt::UNBOUNDED).width + marker_gap;
}

// A missing body counts as zero and not as unknown, so an item with only an inside marker still
// reports the marker's width plus the gap. The three methods below do the same.
std::optional<Pt> ListItemFlowable::intrinsic_width() const {
  return beside_marker(body ? body->intrinsic_width() : std::optional<Pt>(Pt::ZERO));
}

std::optional<Pt> ListItemFlowable::min_content_width(Pt available_width) const {
  return beside_marker(body ? body->min_content_width(available_width) : std::optional<Pt>(Pt::ZERO));
}

std::optional<Pt> ListItemFlowable::max_content_width(Pt available_width) const {
  return beside_marker(body ? body->max_content_width(available_width) : std::optional<Pt>(Pt::ZERO));
}

std::optional<Pt> ListItemFlowable::content_min_width(Pt available_width) const {
  return beside_marker(body ? body->content_min_width(available_width) : std::optional<Pt>(Pt::ZERO));
}

// Builds one part of a split item around a piece of the body. The fields are copied one by one, so
// a new field has to be added here as well as in the copy constructor.
std::unique_ptr<ListItemFlowable> ListItemFlowable::with_body(FlowableBox part, bool rest) const {
  auto out = std::make_unique<ListItemFlowable>();
  out->marker_min_height = marker_min_height;
  out->hints = hints;
  out->marker = marker;
  out->body = std::move(part);
  out->marker_gap = marker_gap;
  out->marker_inside = marker_inside;
  // Once continued, an item stays so: when a rest is split again, its first part must not show the
  // marker a second time.
  out->continued = continued || rest;
  return out;
}

SplitPair ListItemFlowable::split(Pt available_width, Pt available_height) const {
  if (!body) return std::nullopt;
  const Measure m = measure(available_width, available_height);
  // The marker sits on the body's first line, so it must fit with that line.
  if (m.marker_height_used > available_height) return std::nullopt;
  Pt body_top = Pt::ZERO;
  // Alignment can push the body down, which leaves less room for it: a shared baseline of 12.5
  // over a body baseline of 10 costs 2.5. The nudge can also put the body above the top, and this
  // must not count as extra room.
  if (auto b = aligned_baselines(m)) body_top = max_pt(b->shared - b->body, Pt::ZERO);
  Pt room = available_height - body_top;
  // Baseline alignment can make the first part up to a quarter pixel taller
  // than its body: a second cut takes that excess off the body's room.
  for (int attempt = 0; attempt < 2 && room > Pt::ZERO; ++attempt) {
    // Each attempt cuts the whole body afresh, so the second one does not work on pieces of the
    // first.
    SplitPair parts = body->split(m.body_width, room);
    if (!parts) return std::nullopt;
    auto first = with_body(std::move(parts->first), false);
    const Pt height = first->wrap(available_width, available_height).height;
    if (height <= available_height) return FlowablePair{std::move(first), with_body(std::move(parts->rest), true)};
    // If the first part comes out 100.5 high where 100 is available, the next cut gets 0.5 less
    // room. When the second attempt is still too tall, the item is not split.
    room = room - (height - available_height);
  }
  return std::nullopt;
}

// Unlike split, this neither tests that the marker fits nor measures the first part again: the
// body gets the full height, and its cut is taken as it comes.
SplitPair ListItemFlowable::split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const {
  if (!body) return std::nullopt;
  const Measure m = measure(available_width, available_height);
  SplitPair parts = body->split_forced(m.body_width, available_height, piece);
  if (!parts) return std::nullopt;
  return FlowablePair{with_body(std::move(parts->first), false), with_body(std::move(parts->rest), true)};
}

// Only the body is asked; a marker contributes no footnotes.
std::vector<FootnoteRequest> ListItemFlowable::footnotes() const {
  return body ? body->footnotes() : std::vector<FootnoteRequest>{};
}

SplitPair ListItemFlowable::split_before_footnote_line(Pt available_width, Pt available_height) const {
  if (!body) return std::nullopt;
  const Measure m = measure(available_width, available_height);
  SplitPair parts = body->split_before_footnote_line(m.body_width, available_height);
  if (!parts) return std::nullopt;
  return FlowablePair{with_body(std::move(parts->first), false), with_body(std::move(parts->rest), true)};
}

// Vertical placement has three cases: a shared baseline, a marker centred in its minimum height,
// or both parts at the top. A continued item never has a shared baseline, so its body starts at y.
void ListItemFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  const Measure m = measure(width, height);
  Pt marker_y = y, body_y = y;
  if (auto b = aligned_baselines(m)) {
    marker_y = y + b->shared - b->marker;
    body_y = y + b->shared - b->body;
  } else if (marker_min_height) {
    // Half the spare height goes above the marker: a minimum of 20 and a marker of 14 move it down
    // by 3.
    marker_y = y + scale_fraction(max_pt(*marker_min_height - m.marker_height, Pt::ZERO), 1, 2);
  }
  Pt marker_x, body_x, body_w;
  if (marker_inside) {
    marker_x = x;
    body_x = x + m.marker_width + marker_gap;
    body_w = m.body_width;
  } else {
    // An outside marker ends one gap before the item's left edge: at x 100, with a width of 12 and
    // a gap of 6, it starts at 82.
    marker_x = x - m.marker_width - marker_gap;
    body_x = x;
    body_w = width;
  }
  if (marker && !continued) marker->draw(canvas, marker_x, marker_y, m.marker_width, height);
  if (body) body->draw(canvas, body_x, body_y, body_w, height);
}

// --- shape markers ---

void ListBulletFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt, Pt) const {
  // Leaves before the tag is opened, so a hidden bullet puts no empty tag in the document.
  if (!visible) return;
  if (role) canvas.begin_tag(*role, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  const Pt half = scale_fraction(size, 1, 2);
  const Pt cx = x + half;
  const Pt cy = y + scale_fraction(height, 1, 2) + shape_dy;
  canvas.save_state();
  canvas.set_fill_color(color);
  canvas.set_stroke_color(color);
  if (shape == 0) {
    paint::draw_bullet_ellipse(canvas, cx, cy, half, half);
    canvas.fill();
  } else if (shape == 1) {
    canvas.set_line_width(max_pt(stroke_width, Pt::ZERO));
    // A stroke lies half inside and half outside its path, so the radius shrinks by half the
    // stroke width. At size 6 and stroke 1 it is 2.5, and the outer edge falls at 3, the same as
    // for the filled disc.
    const Pt r = scale_fraction(max_pt(size - stroke_width, Pt::ZERO), 1, 2);
    paint::draw_bullet_ellipse(canvas, cx, cy, r, r);
    canvas.record(canvas::cmd::Stroke{});
  } else {
    canvas.draw_rect(x, cy - half, size, size);
  }
  canvas.restore_state();
  if (role) canvas.end_tag();
}

namespace {
// One bar of a numeral: x, y, width and height, each as a numerator and denominator applied to the
// marker's size. At size 50, an x of 7/50 is 7 from the left.
struct Bar {
  int64_t xn, xd, yn, yd, wn, wd, hn, hd;
};
constexpr Bar kBars1[] = {{1, 25, 34, 55, 101, 110, 2, 25}};
constexpr Bar kBars2[] = {{7, 50, 4, 11, 5, 7, 2, 25}, {3, 55, 19, 20, 8, 9, 2, 25}};
constexpr Bar kBars3[] = {{31, 275, 63, 200, 25, 33, 1, 14}, {2, 11, 7, 11, 20, 33, 2, 25}, {3, 55, 109, 110, 48, 55, 1, 14}};
}  // namespace

// Twice the size: the numeral fills the first square and the short stroke after it lies in the
// second. Must agree with intrinsic_width below.
Size CjkDecimalMarkerFlowable::wrap(Pt, Pt) const { return {scale_fraction(size, 2, 1), height}; }
std::optional<Pt> CjkDecimalMarkerFlowable::intrinsic_width() const { return scale_fraction(size, 2, 1); }

void CjkDecimalMarkerFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt, Pt) const {
  // Only 1 to 3 have bars. For another numeral nothing is drawn, though wrap still reserves the
  // space.
  if (!visible || numeral < 1 || numeral > 3) return;
  if (role) canvas.begin_tag(*role, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  canvas.save_state();
  canvas.set_fill_color(color);
  std::span<const Bar> bars = numeral == 1 ? std::span<const Bar>(kBars1)
                              : numeral == 2 ? std::span<const Bar>(kBars2)
                                             : std::span<const Bar>(kBars3);
  // Keeps thin bars visible at small sizes: at size 5 a height of 2/25 would be 0.4 and is raised
  // to 0.5.
  const Pt min_bar = Pt::from_milli(500);
  for (const Bar& b : bars) {
    canvas.draw_rect(x + scale_fraction(size, b.xn, b.xd), y + scale_fraction(size, b.yn, b.yd),
                     scale_fraction(size, b.wn, b.wd), max_pt(scale_fraction(size, b.hn, b.hd), min_bar));
  }
  canvas.set_stroke_color(color);
  const Pt eleventh = scale_fraction(size, 1, 11);
  canvas.set_line_width(max_pt(eleventh, Pt::ZERO));
  canvas.set_line_cap(1);
  // At size 66 the stroke runs from (72, 59) to (83, 71) relative to the marker's corner, inside
  // the width of 132 that wrap reserves.
  const Pt sx = x + size + eleventh;
  const Pt sy = y + scale_fraction(size, 59, 66);
  canvas.move_to(sx, sy);
  canvas.line_to(sx + scale_fraction(size, 1, 6), sy + scale_fraction(size, 2, 11));
  canvas.record(canvas::cmd::Stroke{});
  canvas.restore_state();
  if (role) canvas.end_tag();
}

// --- footnotes ---

FootnoteCallFlowable::FootnoteCallFlowable(const FootnoteCallFlowable& o)
    : Flowable(o),
      area(o.area),
      body(o.body ? o.body->clone_box() : nullptr),
      arrangement(o.arrangement),
      keep(o.keep),
      call_mark(o.call_mark ? o.call_mark->clone_box() : nullptr),
      raise(o.raise) {}

// Gives exactly one request per call, with a clone of the body, so this flowable keeps its own and
// can be asked again.
std::vector<FootnoteRequest> FootnoteCallFlowable::footnotes() const {
  std::vector<FootnoteRequest> out(1);
  FootnoteRequest& r = out.front();
  // The cast limits the assignment to the request's area part; the remaining fields are set one by
  // one below.
  static_cast<FootnoteArea&>(r) = area;
  r.body = body ? body->clone_box() : nullptr;
  r.arrangement = arrangement;
  r.keep = keep;
  return out;
}

// Without a call mark the call takes no space, yet its footnote is still requested.
Size FootnoteCallFlowable::wrap(Pt w, Pt h) const { return call_mark ? call_mark->wrap(w, h) : Size{}; }
void FootnoteCallFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  // The offset is added to y, which grows downwards in this file, so a negative value lifts the
  // mark. wrap and the baselines do not include it.
  if (call_mark) call_mark->draw(canvas, x, y + raise, width, height);
}
std::optional<Pt> FootnoteCallFlowable::intrinsic_width() const {
  return call_mark ? call_mark->intrinsic_width() : std::nullopt;
}
std::optional<Pt> FootnoteCallFlowable::min_content_width(Pt w) const {
  return call_mark ? call_mark->min_content_width(w) : std::nullopt;
}
std::optional<Pt> FootnoteCallFlowable::max_content_width(Pt w) const {
  return call_mark ? call_mark->max_content_width(w) : std::nullopt;
}
std::optional<Pt> FootnoteCallFlowable::first_baseline(Pt w) const {
  return call_mark ? call_mark->first_baseline(w) : std::nullopt;
}
std::optional<Pt> FootnoteCallFlowable::last_baseline(Pt w) const {
  return call_mark ? call_mark->last_baseline(w) : std::nullopt;
}
std::optional<Pt> FootnoteCallFlowable::first_line_ascent(Pt w) const {
  return call_mark ? call_mark->first_line_ascent(w) : std::nullopt;
}
std::optional<Pt> FootnoteCallFlowable::x_height() const { return call_mark ? call_mark->x_height() : std::nullopt; }
std::optional<std::pair<Pt, Pt>> FootnoteCallFlowable::font_ascent_descent() const {
  return call_mark ? call_mark->font_ascent_descent() : std::nullopt;
}
std::optional<Pt> FootnoteCallFlowable::content_min_width(Pt w) const {
  return call_mark ? call_mark->content_min_width(w) : std::nullopt;
}
BreakHints FootnoteCallFlowable::break_hints() const { return call_mark ? call_mark->break_hints() : BreakHints{}; }

// Asks for a page break on both sides, so that it is kept apart from what comes before and after
// it.
BreakHints FootnoteContinuationFlowable::break_hints() const {
  BreakHints h;
  h.break_before = BreakBetween::Page;
  h.break_after = BreakBetween::Page;
  return h;
}

// --- inline markers ---

void ScreenReaderTextFlowable::draw(Canvas& canvas, Pt, Pt, Pt, Pt) const {
  // Tested before an id is allocated, so blank text uses none. The trimming serves the test only:
  // the text is recorded with its outer spaces.
  if (!text || core::trim_unicode_whitespace(*text).empty()) return;
  const uint32_t id = canvas.allocate_mcid();
  // The tag opens and closes with nothing drawn between, so the text exists only as the tag's
  // actual text.
  canvas.record(canvas::cmd::BeginTagActualText{"Span", id, *text});
  canvas.record(canvas::cmd::EndTag{});
}

void CollapsibleSpaceFlowable::draw(Canvas& canvas, Pt, Pt, Pt, Pt) const {
  canvas.meta(canvas::markers::READING_TEXT, " ");
}

// Places a repeated pattern on a grid that starts at the origin, so leaders on different lines
// line up. For x 13, origin 0, width 50 and pattern 5, x lies 3 past a grid point: the fill starts
// 2 in, 9 patterns fit and 8 are returned.
std::optional<LeaderFill> leader_fill(Pt x, Pt width, Pt origin, Pt pattern_width) {
  const int64_t w = width.to_milli();
  if (w <= 0) return std::nullopt;
  // A pattern of zero or negative width becomes one milli, which keeps the divisions below valid.
  const int64_t p = std::max<int64_t>(pattern_width.to_milli(), 1);
  int64_t r = (x.to_milli() - origin.to_milli()) % p;
  // The remainder takes the sign of the dividend: x 3 with origin 5 and pattern 5 gives -2, which
  // becomes 3.
  if (r < 0) r += p;
  const int64_t s = (p - r) % p;
  const int64_t n = w > s ? (w - s) / p : 0;
  if (n > 1) return LeaderFill{Pt::from_milli(s), static_cast<uint64_t>(n - 1)};
  // When at most one pattern fits on the grid, a single one is placed at the very start, off the
  // grid.
  return LeaderFill{Pt::ZERO, 1};
}

// --- running elements ---

RunningElementMarkerFlowable::RunningElementMarkerFlowable(const RunningElementMarkerFlowable& o)
    : Flowable(o),
      hints(o.hints),
      content(o.content ? o.content->clone_box() : nullptr),
      name(o.name),
      named_strings(o.named_strings) {}

namespace {
// Feeds the low byte first by shifting, so the hash does not depend on the machine's byte order.
uint64_t hash_le64(uint64_t state, int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) state = core::fnv1a_64_byte(state, static_cast<uint8_t>(u >> (8 * i)));
  return state;
}
}  // namespace

// Draws the content on a canvas of its own and stores the resulting commands as a form, so nothing
// of it shows at this spot. The metadata entries then link the running name to the form. The
// content's own width is used when it is positive, else the width given.
void RunningElementMarkerFlowable::draw(Canvas& canvas, Pt, Pt, Pt width, Pt) const {
  if (!content) return;
  Pt w = width;
  if (auto iw = content->intrinsic_width(); iw && *iw > Pt::ZERO) w = *iw;
  if (w <= Pt::ZERO) return;
  const Pt h = content->wrap(w, UNBOUNDED_HEIGHT).height;
  if (h <= Pt::ZERO) return;
  Canvas form_canvas(w, h);
  content->draw(form_canvas, Pt::ZERO, Pt::ZERO, w, h);
  canvas::Document doc = std::move(form_canvas).finish();
  std::vector<canvas::Command> commands;
  if (!doc.pages.empty()) commands = std::move(doc.pages.front().commands);

  const std::string_view running_name = name ? std::string_view(*name) : std::string_view();
  uint64_t hash = core::fnv1a_64_update(core::kFnv1a64Offset, running_name);
  // The name, size and commands all enter the hash, so equal content under one running name gets
  // the same form name, and a change in any of them normally gives another.
  hash = hash_le64(hash, w.to_milli());
  hash = hash_le64(hash, h.to_milli());
  for (const canvas::Command& c : commands) hash = core::fnv1a_64_update(hash, canvas::debug_string(c));
  // Sixteen hex digits and the terminating zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  std::string form_name = "css-running-";
  form_name += hex;

  // The commands are moved away here, so the hash over them has to be finished before this.
  canvas.define_form(form_name, w, h, std::move(commands));
  std::string key(canvas::markers::RUNNING_ELEMENT_PREFIX);
  key += running_name;
  canvas.meta_owned(key, std::move(form_name));
  if (named_strings) {
    for (const auto& [string_name, value] : *named_strings) {
      std::string k(canvas::markers::NAMED_STRING_PREFIX);
      k += string_name;
      canvas.meta(k, value);
    }
  }
}

// --- overlay ---

OverlayFlowable::OverlayFlowable(const OverlayFlowable& o) : Flowable(o) {
  layers.reserve(o.layers.size());
  // An empty entry is copied as an empty entry, so the layers keep their positions.
  for (const Entry& e : o.layers) layers.push_back(Entry{e.flowable ? e.flowable->clone_box() : nullptr, e.layer});
}

Size OverlayFlowable::wrap(Pt w, Pt h) const {
  Size out{};
  bool first = true;
  for (const Entry& e : layers) {
    if (!e.flowable) continue;
    const Size s = e.flowable->wrap(w, h);
    // The first layer's size is taken as it is and not compared with the initial zero; later
    // layers can only enlarge it.
    out.width = first ? s.width : max_pt(out.width, s.width);
    out.height = first ? s.height : max_pt(out.height, s.height);
    first = false;
  }
  return out;
}

std::optional<Pt> OverlayFlowable::intrinsic_width() const {
  Pt widest = Pt::ZERO;
  bool first = true;
  for (const Entry& e : layers) {
    if (!e.flowable) continue;
    const auto iw = e.flowable->intrinsic_width();
    // One layer without a width of its own leaves the whole overlay without one, while an overlay
    // with no layers gives zero.
    if (!iw) return std::nullopt;
    widest = first ? *iw : max_pt(widest, *iw);
    first = false;
  }
  return widest;
}

// Draws in list order, so later layers cover earlier ones; each gets the same rectangle.
void OverlayFlowable::draw_layers(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretched) const {
  for (const Entry& e : layers) {
    if (!e.flowable) continue;
    const bool push = e.flowable->is_out_of_flow() && e.flowable->uses_containing_block();
    // An out-of-flow layer finds its containing block on this stack. The rectangle is pushed for
    // that layer only and popped right after it, so the next layer does not see it.
    if (push) canvas.box_rect_stack.push_back({x, y, max_pt(width, Pt::ZERO), max_pt(height, Pt::ZERO)});
    if (stretched) {
      e.flowable->draw_stretched(canvas, x, y, width, height);
    } else {
      e.flowable->draw(canvas, x, y, width, height);
    }
    if (push && !canvas.box_rect_stack.empty()) canvas.box_rect_stack.pop_back();
  }
}

void OverlayFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  draw_layers(canvas, x, y, width, height, false);
}
void OverlayFlowable::draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  draw_layers(canvas, x, y, width, height, true);
}

}  // namespace miraloten::layout
