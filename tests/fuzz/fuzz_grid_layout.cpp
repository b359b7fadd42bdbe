// Fuzz target: grid placement and flex line sizing over arbitrary lines,
// spans, flows, counts and item sizes. Every placement ends (the search is
// bounded), cells stay within the track limit and line sizes are never
// negative; wrapping, splitting and drawing the container end too.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "html/grid/grid_placement.h"
#include "canvas/canvas.h"
#include "layout/flex/flex.h"
#include "fuzz_target.h"

namespace fuzz_grid_layout {

using namespace miraloten;

namespace {

// Reads past the end give 0 and leave the position at size, so a short input still yields a
// complete, repeatable set of choices.
struct Bytes {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // Big-endian: bytes 0, 0, 1, 2 give 258. The shifts are done unsigned so that a high top bit
  // doesn't overflow a signed value.
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return static_cast<int32_t>(v);
  }
};

css::GridLine line(Bytes& b) {
  css::GridLine l;
  switch (b.byte() % 6) {
    case 0: break;
    case 1: l.kind = css::GridLineKind::Line; l.line = b.i32(); if (!l.line) l.line = 1; break;
    case 2: l.kind = css::GridLineKind::Name; l.name = "a"; break;
    // Setting the low bit keeps the signed number odd and so never zero: byte 0 gives 1, byte 0xFE
    // (-2) gives -1.
    case 3: l.kind = css::GridLineKind::NamedLine; l.name = "a"; l.line = int8_t(b.byte()) | 1; break;
    // A 32-bit value shifted by 0 to 32 still fits in 64 bits, and reaches spans far above the
    // track limit.
    case 4: l.kind = css::GridLineKind::Span; l.span = uint64_t(uint32_t(b.i32())) << (b.byte() % 33); break;
    default: l.kind = css::GridLineKind::SpanName; l.name = "a"; l.span = b.byte() + 1; break;
  }
  return l;
}

// A fixed-size child: it narrows to the offered width but never changes height, and its
// max-content width is twice its intrinsic one, so the two measures differ.
struct Box final : layout::Flowable {
  Pt width, height;
  layout::FlowableBox clone_box() const override { return std::make_unique<Box>(*this); }
  layout::Size wrap(Pt w, Pt) const override { return {std::min(width, w), height}; }
  std::optional<Pt> intrinsic_width() const override { return width; }
  std::optional<Pt> outer_max_content_width(Pt) const override { return width + width; }
  std::string_view type_name() const override { return "Box"; }
};

}  // namespace

MIRALOTEN_FUZZ_TARGET(grid_layout, data, size) {
  Bytes b{data, size};
  style::ComputedStyle container;
  auto& grid = container.layout.edit();
  grid.grid_template_columns.resize(b.byte() % 8);
  grid.grid_auto_flow = static_cast<css::GridAutoFlow>(b.byte() % 4);
  grid.grid_column_line_names = {{"a"}, {}, {"a"}};
  grid.grid_template_areas = {{"x", "x", ""}, {"", "y", "y"}};
  container.writing_mode = b.byte() % 2;
  const uint64_t columns = b.byte() % 40, rows = b.byte() % 40;
  // One state serves all the items, so each placement starts from what the earlier ones left.
  html::GridPlacementState state;
  for (int i = 0; i < 64 && b.at < b.size; ++i) {
    style::ComputedStyle item;
    auto& own = item.layout.edit();
    own.grid_column_start_line = line(b);
    own.grid_column_end_line = line(b);
    own.grid_row_start_line = line(b);
    own.grid_row_end_line = line(b);
    if (b.byte() % 5 == 0) own.grid_area_name = b.byte() % 2 ? "x" : "z";
    // A byte divisible by 7 passes a null style, which covers items without one.
    const auto p = html::place_grid_item(columns, rows, container, b.byte() % 7 ? &item : nullptr, state);
    if (p.cell_index < 0 || p.first_span > css::kMaxGridTracks || p.second_span > css::kMaxGridTracks) std::abort();
  }

  std::vector<layout::CompiledFlexItem> items;
  for (int i = 0; i < 16 && b.at < b.size; ++i) {
    auto box = std::make_unique<Box>();
    // The remainder keeps the sign, so widths run from -999999 to 999999 milli and negative ones
    // reach the layout; the basis below does the same.
    box->width = Pt::from_milli(b.i32() % 1000000);
    box->height = Pt::from_milli(b.byte() * 1000);
    layout::CompiledFlexItem c;
    c.child = std::move(box);
    // Signed eighths: factors run from -16 to 15.875, so negative grow and shrink are covered too.
    c.grow = static_cast<float>(int8_t(b.byte())) / 8.0f;
    c.shrink = static_cast<float>(int8_t(b.byte())) / 8.0f;
    if (b.byte() % 2) c.basis = css::LengthValue::absolute(Pt::from_milli(b.i32() % 1000000));
    items.push_back(std::move(c));
  }
  const bool column = b.byte() % 2;
  auto flex = layout::FlexFlowable::make(std::move(items), column, 0, 3, 3,
                                         css::LengthValue::absolute(Pt::from_milli(b.byte() * 500)), b.byte() % 2,
                                         Pt::from_points(12), Pt::from_points(12));
  const Pt width = Pt::from_milli(b.byte() * 5000);
  // The third argument is either the width itself or unbounded.
  const auto laid = layout::layout_flex_lines(flex, width, b.byte() % 2 ? Pt::UNBOUNDED : width, false);
  if (laid.height() < Pt()) std::abort();
  if (const auto* row = std::get_if<layout::FlexSingleRow>(&laid.shape)) {
    for (Pt w : row->outer_widths) {
      if (w < Pt()) std::abort();
    }
  }
  // The flowable face: as a grid or not, wrap, split what is left until it
  // fits (each cut keeps items in the first part or divides a row), draw.
  if (b.byte() % 2 && !flex.items.empty()) {
    flex.grid_columns = b.byte() % 5 + 1;
    flex.flex_wrap = true;
    // Zero to five row tracks, chosen without regard to the number of rows, so there can be too
    // few or too many. A track that isn't given a length keeps its default breadths.
    for (int t = b.byte() % 6; t > 0; --t) {
      css::TrackSize track;
      if (b.byte() % 2) {
        track.min.kind = track.max.kind = css::TrackBreadthKind::Length;
        track.min.length = track.max.length = css::LengthValue::absolute(Pt::from_milli(b.byte() * 700));
      }
      flex.row_tracks.push_back(track);
    }
  }
  // Adding 1 keeps the page at least 1000 milli high, even once the input has run out.
  const Pt page = Pt::from_milli((b.byte() + 1) * 1000);
  if (flex.wrap(width, page).height < Pt()) std::abort();
  // The splitting works on a clone because flex itself is still drawn at the end.
  layout::FlowableBox rest = flex.clone_box();
  // The loop ends when split gives nothing or no rest remains; 256 cuts is the upper limit if
  // neither happens.
  for (int cuts = 0; cuts < 256 && rest; ++cuts) {
    auto parts = rest->split(width, page);
    if (!parts) break;
    if (parts->first->wrap(width, Pt::UNBOUNDED).height < Pt()) std::abort();
    rest = std::move(parts->rest);
  }
  canvas::Canvas canvas(Pt::from_points(600), Pt::from_points(800));
  flex.draw(canvas, Pt(), Pt(), width, page);
  return 0;
}

}  // namespace fuzz_grid_layout
