// The small flowables of the story that need no layout machinery of their
// own: spacers, list items and shape markers, footnote calls and their
// continuation, inline markers, the running-element marker and overlays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/core/flowable.h"

namespace miraloten::layout {

using SharedText = std::shared_ptr<const std::string>;

// L × n / d on whole milli-points, rounded half away from zero; 0 when d is 0.
Pt scale_fraction(Pt length, int64_t n, int64_t d);

// Vertical space of a fixed height over the full available width.
class Spacer final : public Flowable {
 public:
  BreakHints hints;
  Pt height;

  Spacer() = default;
  Spacer(BreakHints h, Pt height_) : hints(std::move(h)), height(height_) {}
  FlowableBox clone_box() const override { return std::make_unique<Spacer>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  std::optional<Pt> intrinsic_width() const override { return Pt::ZERO; }
  BreakHints break_hints() const override { return hints; }
  bool is_spacer() const override { return true; }
  std::string_view type_name() const override { return "miraloten::flowable::Spacer"; }
};

// A list marker beside the item's body, the two aligned on their first
// baselines; an inside marker narrows the body, an outside one hangs left.
// An item taller than the room splits through its body: the marker stays
// with the first part, the rest continues without one.
class ListItemFlowable final : public Flowable {
 public:
  std::optional<Pt> marker_min_height;
  BreakHints hints;
  // Never changed once built: copies, split parts and items with an equal
  // marker share one.
  std::shared_ptr<const Flowable> marker;
  FlowableBox body;
  Pt marker_gap;
  bool marker_inside = false;
  // The rest of a split item: the marker was drawn with an earlier part. It
  // still narrows an inside body, but is neither drawn nor measured.
  bool continued = false;

  ListItemFlowable() = default;
  ListItemFlowable(const ListItemFlowable& o);
  FlowableBox clone_box() const override { return std::make_unique<ListItemFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  SplitPair split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  // The body's footnotes, and its cut before the line of a footnote call.
  std::vector<FootnoteRequest> footnotes() const override;
  SplitPair split_before_footnote_line(Pt available_width, Pt available_height) const override;
  std::optional<Pt> first_baseline(Pt available_width) const override;
  // The body's widths, and an inside marker's beside them: a table cell, a
  // float or a flex item holding the item sizes itself by them.
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  std::optional<Pt> content_min_width(Pt available_width) const override;
  BreakHints break_hints() const override { return hints; }
  std::string_view type_name() const override { return "miraloten::flowable::ListItemFlowable"; }

 private:
  struct Measure {
    Pt marker_width, marker_height, body_width, body_height, marker_height_used;
  };
  Measure measure(Pt width, Pt body_height_limit) const;
  // The marker's size in an item `width` wide (`marker` set).
  Size marker_size(Pt width) const;
  // The shared baseline and both baselines, when marker and body have one.
  struct Baselines {
    Pt shared, marker, body;
  };
  std::optional<Baselines> aligned_baselines(const Measure& m) const;
  // A body width with the room an inside marker takes beside it (an outside
  // marker hangs in the list's padding and takes none).
  std::optional<Pt> beside_marker(std::optional<Pt> body_width) const;
  // A copy of the item's fields around another body.
  std::unique_ptr<ListItemFlowable> with_body(FlowableBox part, bool rest) const;
};

// The fields of a bullet, compared as a whole: items whose bullets are
// equal share one.
struct ListBulletRecord {
  BreakHints hints;
  Pt size;
  Pt height;
  Pt stroke_width;
  Pt shape_dy;
  SharedText role;  // equal when the same shared text
  canvas::Color color;
  bool visible = true;
  uint8_t shape = 0;  // 0 disc, 1 circle, 2 and above square
  bool operator==(const ListBulletRecord&) const = default;
};

// A disc, circle or square marker.
class ListBulletFlowable final : public Flowable, public ListBulletRecord {
 public:
  FlowableBox clone_box() const override { return std::make_unique<ListBulletFlowable>(*this); }
  Size wrap(Pt, Pt) const override { return {size, height}; }
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override { return size; }
  BreakHints break_hints() const override { return hints; }
  std::string_view type_name() const override { return "miraloten::flowable::ListBulletFlowable"; }
};

// The CJK numerals one to three drawn as bars and a stroked comma, so that
// these markers need no CJK font.
class CjkDecimalMarkerFlowable final : public Flowable {
 public:
  BreakHints hints;
  uint64_t numeral = 1;
  Pt size;
  Pt height;
  SharedText role;
  canvas::Color color;
  bool visible = true;

  FlowableBox clone_box() const override { return std::make_unique<CjkDecimalMarkerFlowable>(*this); }
  Size wrap(Pt, Pt) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override;
  BreakHints break_hints() const override { return hints; }
  std::string_view type_name() const override { return "miraloten::flowable::CjkDecimalMarkerFlowable"; }
};

// The inline box where a footnote is referenced: draws its call mark and
// carries one footnote request.
class FootnoteCallFlowable final : public Flowable {
 public:
  FootnoteArea area;
  FlowableBox body;
  uint8_t arrangement = 0;
  uint8_t keep = 0;
  FlowableBox call_mark;
  Pt raise;

  FootnoteCallFlowable() = default;
  FootnoteCallFlowable(const FootnoteCallFlowable& o);
  FlowableBox clone_box() const override { return std::make_unique<FootnoteCallFlowable>(*this); }
  Size wrap(Pt w, Pt h) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::vector<FootnoteRequest> footnotes() const override;
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> min_content_width(Pt w) const override;
  std::optional<Pt> max_content_width(Pt w) const override;
  std::optional<Pt> first_baseline(Pt w) const override;
  std::optional<Pt> last_baseline(Pt w) const override;
  std::optional<Pt> first_line_ascent(Pt w) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  std::optional<Pt> content_min_width(Pt w) const override;
  BreakHints break_hints() const override;
  std::string_view type_name() const override { return "miraloten::flowable::FootnoteCallFlowable"; }
};

// Footnotes that did not fit, carried onto a page of their own.
class FootnoteContinuationFlowable final : public Flowable {
 public:
  std::vector<FootnoteRequest> pending;

  FootnoteContinuationFlowable() = default;
  explicit FootnoteContinuationFlowable(std::vector<FootnoteRequest> p) : pending(std::move(p)) {}
  FlowableBox clone_box() const override { return std::make_unique<FootnoteContinuationFlowable>(*this); }
  Size wrap(Pt, Pt) const override { return {}; }
  std::vector<FootnoteRequest> footnotes() const override { return pending; }
  BreakHints break_hints() const override;
  std::string_view type_name() const override { return "FootnoteContinuationFlowable"; }
};

// Text for assistive technology only: an empty span with replacement text.
class ScreenReaderTextFlowable final : public Flowable {
 public:
  BreakHints hints;
  SharedText text;

  FlowableBox clone_box() const override { return std::make_unique<ScreenReaderTextFlowable>(*this); }
  Size wrap(Pt, Pt) const override { return {}; }
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override { return Pt::ZERO; }
  BreakHints break_hints() const override { return hints; }
  std::string_view type_name() const override { return "screen-reader-text"; }
};

// One collapsible white space with metrics fixed when it was built.
class CollapsibleSpaceFlowable final : public Flowable {
 public:
  Pt ascent, descent, width, line_height_value, height, baseline, first_line_ascent_value, x_height_value;

  FlowableBox clone_box() const override { return std::make_unique<CollapsibleSpaceFlowable>(*this); }
  Size wrap(Pt, Pt) const override { return {width, height}; }
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<std::string> text_content() const override { return std::string(" "); }
  std::optional<Pt> intrinsic_width() const override { return width; }
  bool is_collapsible_space() const override { return true; }
  std::optional<Pt> first_baseline(Pt) const override { return baseline; }
  // A space offers a line its text baseline, as the words beside it do; the
  // line would otherwise take its whole height as ascent.
  std::optional<Pt> inline_baseline(Pt) const override { return baseline; }
  std::optional<Pt> first_line_ascent(Pt) const override { return first_line_ascent_value; }
  std::optional<Pt> x_height() const override { return x_height_value; }
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override { return std::pair{ascent, descent}; }
  std::optional<Pt> line_height() const override { return line_height_value; }
  std::string_view type_name() const override { return "miraloten::flowable::CollapsibleSpaceFlowable"; }
  std::optional<InlineMetrics> inline_metrics(Pt, bool intrinsic) const override {
    InlineMetrics m;
    m.size = {width, height};
    m.x_height = x_height_value;
    if (intrinsic) m.intrinsic_width = width;
    m.last_baseline = m.inline_baseline = baseline;
    m.font_ascent_descent = std::pair{ascent, descent};
    return m;
  }
};

// A forced line break: no width, the height of the line it ends. Declared
// with the HTML compile's names.
class ForcedLineBreakFlowable final : public Flowable {
 public:
  Pt height;

  ForcedLineBreakFlowable() = default;
  explicit ForcedLineBreakFlowable(Pt h) : height(h) {}
  FlowableBox clone_box() const override { return std::make_unique<ForcedLineBreakFlowable>(*this); }
  Size wrap(Pt, Pt) const override { return {Pt::ZERO, height}; }
  std::optional<Pt> line_break_height() const override { return height; }
  std::string_view type_name() const override { return "miraloten::html::ForcedLineBreakFlowable"; }
};

// Where a leader draws its repetitions: `offset` from the box's x, and how
// many times the pattern is repeated.
struct LeaderFill {
  Pt offset;
  uint64_t repetitions = 0;
  bool operator==(const LeaderFill&) const = default;
};
// The fill of a leader drawn at x with width W, its grid anchored at
// `origin`, for a pattern `pattern_width` wide (at least 0.001 pt counts).
// None when W is not positive.
std::optional<LeaderFill> leader_fill(Pt x, Pt width, Pt origin, Pt pattern_width);

// Stands where a running element left the flow: draws its content once into
// a form named from that content and records the markers that page setup
// reads (the form of the running element, the named strings' values).
class RunningElementMarkerFlowable final : public Flowable {
 public:
  BreakHints hints;
  FlowableBox content;
  SharedText name;
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> named_strings;

  RunningElementMarkerFlowable() = default;
  RunningElementMarkerFlowable(const RunningElementMarkerFlowable& o);
  FlowableBox clone_box() const override { return std::make_unique<RunningElementMarkerFlowable>(*this); }
  Size wrap(Pt, Pt) const override { return {}; }
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  BreakHints break_hints() const override { return hints; }
  bool is_running_element() const override { return true; }
  std::string_view type_name() const override { return "css-running-element-marker"; }
};

// Several flowables on one rectangle, later entries painted over earlier ones.
class OverlayFlowable final : public Flowable {
 public:
  struct Entry {
    FlowableBox flowable;
    int32_t layer = 0;  // carried with the entry; the overlay does not read it
  };
  std::vector<Entry> layers;

  OverlayFlowable() = default;
  OverlayFlowable(const OverlayFlowable& o);
  FlowableBox clone_box() const override { return std::make_unique<OverlayFlowable>(*this); }
  Size wrap(Pt w, Pt h) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override;
  std::string_view type_name() const override { return "miraloten::flowable::OverlayFlowable"; }

 private:
  void draw_layers(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretched) const;
};

}  // namespace miraloten::layout
