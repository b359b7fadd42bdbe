/*
 * Compiles one flex or grid element into a single block item. Children and generated content
 * become pending items, which are sorted by order (flex) or cell index (grid) and handed to
 * build_flex_flowable. For a grid, prepare_grid must fix the track counts before anything is
 * placed, and the in-flow placements share one GridPlacementState, so the sequence of
 * place_grid_item calls decides who gets which cell. assemble_grid_cells then fills empty cells
 * and stacks items that share one. compile_grid supplies the callbacks that tie this to the story
 * walk.
 */
#include "html/grid/grid_compile.h"

#include <algorithm>
#include <map>

#include "html/grid/grid_placement.h"
#include "html/grid/grid_tracks.h"
#include "html/walk/element_style.h"
#include "html/walk/story_walk.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"

namespace miraloten::html {
namespace {

using style::ComputedStyle;

bool is_grid(const ComputedStyle& style) {
  return style.display == css::DisplayValue::Grid || style.display == css::DisplayValue::InlineGrid;
}
bool in_flow(const ComputedStyle& s) {
  return s.display != css::DisplayValue::None && s.display != css::DisplayValue::Contents &&
         s.position != css::PositionKind::Absolute && s.position != css::PositionKind::Fixed;
}
// Shifts a style value down by one so that 0 becomes 255, the default PendingFlexItem uses for its
// own align and justify values; 1 becomes 0, 2 becomes 1.
uint8_t minus_one(uint8_t v) { return v == 0 ? 255 : static_cast<uint8_t>(v - 1); }

// Everything that is fixed before the items are placed.
struct GridFrame {
  uint64_t columns = 1, rows = 1;
  // The column tracks with implicit ones appended; its contents belong to the final `columns`, so
  // the two must change together.
  css::TrackList resolved;
  std::optional<css::LengthValue> equal_basis;
  // Cursor and occupied cells shared by ::before, the in-flow children and ::after, in the order
  // they are placed.
  GridPlacementState state;
  std::map<size_t, GridPlacement> preplaced;  // by child index
};

// The steps depend on each other: tracks give the column count, the column count gives the rows,
// and in column flow the rows can change the column count again. Implicit columns are therefore
// appended a second time, and the equal basis is taken last, from the final count. A container
// without element children counts as having one item, so no count is worked out for zero items.
GridFrame prepare_grid(const ComputedStyle& style, const std::vector<std::pair<size_t, ComputedStyle>>& element_styles) {
  GridFrame g;
  const uint64_t n = std::max<uint64_t>(element_styles.size(), 1);
  std::vector<const ComputedStyle*> all;
  for (const auto& [i, s] : element_styles) all.push_back(&s);
  g.resolved = resolved_column_tracks(style, n);
  g.columns = std::max<uint64_t>(grid_column_count(style, g.resolved, all), 1);
  const css::TrackList& auto_columns = style.layout->grid_auto_columns;
  append_implicit_columns(g.resolved, auto_columns, g.columns);
  g.rows = grid_row_count(style, g.columns, n);
  const css::GridAutoFlow flow = style.layout->grid_auto_flow;
  if (flow == css::GridAutoFlow::Column || flow == css::GridAutoFlow::ColumnDense) {
    g.columns = std::max<uint64_t>(grid_column_flow_count(style, g.columns, g.rows, all, n), 1);
    append_implicit_columns(g.resolved, auto_columns, g.columns);
  }
  g.equal_basis = equal_column_basis(g.columns, style.layout->gap);
  return g;
}

// Places the in-flow children by (order, child index) when any has an order.
void preplace_by_order(const ComputedStyle& style, GridFrame& g,
                       const std::vector<std::pair<size_t, ComputedStyle>>& element_styles) {
  std::vector<const std::pair<size_t, ComputedStyle>*> flowing;
  bool ordered = false;
  for (const auto& entry : element_styles) {
    // Children left out here get no entry in `preplaced`; compile_flex_container deals with them
    // when it reaches them.
    if (!in_flow(entry.second)) continue;
    flowing.push_back(&entry);
    ordered = ordered || entry.second.layout->order != 0;
  }
  // With every order at 0 the main loop places children in document order anyway, so the map can
  // stay empty.
  if (!ordered) return;
  // Stability keeps document order among equal orders: children 0, 1, 2 with orders 1, 0, 0 are
  // placed as 1, 2, 0.
  std::stable_sort(flowing.begin(), flowing.end(), [](const auto* a, const auto* b) {
    return a->second.layout->order < b->second.layout->order;
  });
  for (const auto* entry : flowing)
    g.preplaced[entry->first] = place_grid_item(g.columns, g.rows, style, &entry->second, g.state);
}

// Row-flow spans from a placement: (column span, row span).
std::pair<uint64_t, uint64_t> spans_of(const ComputedStyle& style, const GridPlacement& p) {
  // place_grid_item swaps the two spans for vertical writing modes; this swaps them back.
  return style.writing_mode == 0 ? std::pair{p.first_span, p.second_span} : std::pair{p.second_span, p.first_span};
}

void take_track_basis(PendingFlexItem& item, const css::TrackList& tracks, uint64_t columns,
                      const std::optional<css::LengthValue>& item_basis,
                      const std::optional<css::LengthValue>& equal_basis) {
  // Needs sort_value to hold the cell index already. Cell 7 in a grid of 3 columns is column 1; a
  // negative cell counts as 0.
  const uint64_t column = static_cast<uint64_t>(std::max(item.sort_value, 0)) % std::max<uint64_t>(columns, 1);
  TrackFlexBasis b = track_flex_basis(tracks, column, item_basis, equal_basis);
  item.grow = b.factor;
  item.basis = std::move(b.basis);
  // The track decides the size in a grid, so the item's own grow and shrink are not used.
  item.shrink = 0;
}

// The ::before or ::after content as at most one item.
void compile_generated_flex_item(std::vector<PendingFlexItem>& pending, const std::vector<LayoutItem>& items,
                                 uint64_t order_key, const ComputedStyle& container, GridFrame* grid) {
  if (items.empty()) return;
  const FlexItemValues values = aggregate_flex_values(items);
  PendingFlexItem p;
  if (items.size() == 1) {
    // The generated items are borrowed as const, so their flowables are cloned rather than moved.
    p.flowable = items.front().flowable->clone_box();
  } else {
    std::vector<LayoutItem> copies;
    for (const LayoutItem& item : items) {
      // The copies carry no flex values; those were already gathered from the originals into
      // `values`.
      LayoutItem c = item.is_inline() ? LayoutItem::inline_item(item.flowable->clone_box(), item.align)
                                      : LayoutItem::block(item.flowable->clone_box());
      copies.push_back(std::move(c));
    }
    p.flowable = flex_item_box(std::move(copies), container);
  }
  // Leaves before any placement, so content without a box takes no grid cell.
  if (!p.flowable) return;
  p.z_index = p.flowable->z_index();
  p.order = values.order;
  p.order_key = order_key;
  if (grid) {
    // A null item style means no lines and no spans: the content takes a single automatically
    // placed cell.
    const GridPlacement at = place_grid_item(grid->columns, grid->rows, container, nullptr, grid->state);
    p.sort_value = at.cell_index;
    take_track_basis(p, container.layout->grid_template_columns, grid->columns, values.basis, grid->equal_basis);
  } else {
    p.basis = values.basis;
    p.grow = values.grow;
    p.shrink = values.shrink;
    p.sort_value = values.order;
  }
  pending.push_back(std::move(p));
}

// Overlay class of a box sharing a cell: negative z or plain, layered,
// out of flow at z 0, positive z.
int overlay_class(const layout::Flowable& box, int32_t z) {
  // Negative and plain boxes share class 0 because the later sort on z puts the negative ones
  // first. Out of flow is tested before stacked, so a box that is both gets class 2.
  if (z < 0) return 0;
  if (z > 0) return 3;
  if (box.is_out_of_flow()) return 2;
  if (box.is_stacked()) return 1;
  return 0;
}

}  // namespace

std::vector<PendingFlexItem> assemble_grid_cells(std::vector<PendingFlexItem> items, uint64_t columns,
                                                 const css::TrackList& resolved, std::optional<uint64_t> occupied_max,
                                                 const std::optional<css::LengthValue>& equal_basis) {
  const uint64_t c = std::max<uint64_t>(columns, 1);
  // Bound the cells: rows past the budget are clamped into the last row.
  const uint64_t max_rows = std::max<uint64_t>(kMaxGridCells / c, 1);
  // Clamps the row but keeps the column. With c = 3 there are at most 349525 rows, so cell 1048580
  // (row 349526, column 2) becomes 1048574, column 2 of the last row.
  auto clamp_cell = [&](uint64_t cell) {
    const uint64_t row = std::min(cell / c, max_rows - 1);
    return std::min<uint64_t>(row * c + cell % c, INT32_MAX);
  };
  // Clamping has to come before the sort: it can bring items from different rows into one cell,
  // and the loop below expects those side by side.
  for (PendingFlexItem& p : items) p.sort_value = static_cast<int32_t>(clamp_cell(uint64_t(std::max(p.sort_value, 0))));
  std::stable_sort(items.begin(), items.end(), [](const PendingFlexItem& a, const PendingFlexItem& b) {
    return a.sort_value != b.sort_value ? a.sort_value < b.sort_value : a.order_key < b.order_key;
  });
  int64_t m = items.empty() ? -1 : items.back().sort_value;
  if (occupied_max) m = std::max<int64_t>(m, static_cast<int64_t>(clamp_cell(*occupied_max)));
  // Without items or occupied cells this still yields one row of spacers.
  m = std::max<int64_t>(m, 0);
  // Rounds up to the end of the row, so that each row is complete: with c = 3, m = 4 gives last =
  // 5.
  const uint64_t last = std::min<uint64_t>((static_cast<uint64_t>(m) / c + 1) * c - 1, INT32_MAX);
  std::vector<PendingFlexItem> cells;
  cells.reserve(last + 1);
  size_t at = 0;
  for (uint64_t cell = 0; cell <= last; ++cell) {
    // [at, end) is the run of items in this cell. The items are sorted by cell, so one pass over
    // them serves all cells.
    size_t end = at;
    while (end < items.size() && static_cast<uint64_t>(items[end].sort_value) == cell) ++end;
    if (end - at == 1) {
      cells.push_back(std::move(items[at]));
    } else if (end > at) {
      // Within a shared cell `order` comes before document position. This also decides which item
      // lends its flex values to the overlay, and the stable layer sort below keeps this sequence
      // for equal class and z.
      std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(at), items.begin() + static_cast<std::ptrdiff_t>(end),
                       [](const PendingFlexItem& a, const PendingFlexItem& b) { return a.order < b.order; });
      struct Layer {
        int cls;
        int32_t z;
        layout::FlowableBox box;
      };
      std::vector<Layer> layers;
      for (size_t k = at; k < end; ++k) {
        const int cls = overlay_class(*items[k].flowable, items[k].z_index);
        layers.push_back({cls, items[k].z_index, std::move(items[k].flowable)});
      }
      std::stable_sort(layers.begin(), layers.end(),
                       [](const Layer& a, const Layer& b) { return a.cls != b.cls ? a.cls < b.cls : a.z < b.z; });
      auto overlay = std::make_unique<layout::OverlayFlowable>();
      for (Layer& l : layers) overlay->layers.push_back({std::move(l.box), l.z});
      // The flowable has already gone into a layer; what is taken here is the first item's basis,
      // factors and alignment, which size the whole cell.
      PendingFlexItem p = std::move(items[at]);
      p.flowable = std::move(overlay);
      // Each layer carries its own z, so the cell as a whole stays at 0.
      p.z_index = 0;
      cells.push_back(std::move(p));
    } else {
      // A spacer keeps later cells in their columns, because position in the list is what puts a
      // cell in a column.
      PendingFlexItem p;
      p.flowable = std::make_unique<layout::Spacer>();
      TrackFlexBasis b = track_flex_basis(resolved, cell % c, std::nullopt, equal_basis);
      p.grow = b.factor;
      p.basis = std::move(b.basis);
      p.shrink = 0;
      p.sort_value = static_cast<int32_t>(cell);
      cells.push_back(std::move(p));
    }
    at = end;
  }
  return cells;
}

std::vector<LayoutItem> compile_flex_container(const markup::DomNode& element, const ComputedStyle& style,
                                               const std::vector<LayoutItem>& before,
                                               const std::vector<LayoutItem>& after,
                                               const FlexChildCompiler& compiler) {
  const bool grid_mode = is_grid(style);
  const auto& children = element.child_nodes();
  // Element children's styles, by child index; computed once here.
  std::vector<std::pair<size_t, ComputedStyle>> element_styles;
  // Maps a child index to its slot in element_styles; nodes that are not elements have none.
  // Indexes are kept because the vector may reallocate while it grows; pointers into it are taken
  // only once it is full.
  std::vector<std::optional<size_t>> style_at(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i]->is_element()) continue;
    style_at[i] = element_styles.size();
    element_styles.emplace_back(i, compiler.child_style(*children[i]));
  }
  std::optional<GridFrame> grid;
  if (grid_mode) grid = prepare_grid(style, element_styles);
  // Null means flex mode; the code below tests this pointer to choose between the two modes.
  GridFrame* g = grid ? &*grid : nullptr;

  std::vector<PendingFlexItem> pending;
  // Key 0 sorts ahead of every child, whose keys start at 1024. In a grid this call also comes
  // before preplace_by_order, so ::before gets its cell ahead of children with a low order.
  compile_generated_flex_item(pending, before, 0, style, g);
  if (g) preplace_by_order(style, *g, element_styles);

  for (size_t i = 0; i < children.size(); ++i) {
    const ComputedStyle* child_style = style_at[i] ? &element_styles[*style_at[i]].second : nullptr;
    std::vector<LayoutItem> items = compiler.compile_child(*children[i], child_style);
    if (items.empty()) continue;
    const uint64_t key = flex_child_order_key(i);
    // A display: contents child has no box of its own, so each of its layout items becomes a
    // separate item of this container.
    if (child_style && child_style->display == css::DisplayValue::Contents) {
      for (size_t k = 0; k < items.size(); ++k) {
        PendingFlexItem p;
        // The flex values are read before the item is moved into `one`.
        const std::optional<css::LengthValue> basis = items[k].basis;
        const float grow = items[k].flex_grow, shrink = items[k].flex_shrink;
        p.order = items[k].order;
        std::vector<LayoutItem> one;
        one.push_back(std::move(items[k]));
        std::vector<layout::FlowableBox> boxes = group_inline_runs(std::move(one));
        if (boxes.empty()) continue;
        p.flowable = std::move(boxes.back());
        p.z_index = p.flowable->z_index();
        // Child keys lie 1024 apart, so the items of one such child stay in sequence and the first
        // 1024 of them sort before the next child. Near the top of the range the key saturates
        // instead of wrapping to the front.
        p.order_key = key > UINT64_MAX - k ? UINT64_MAX : key + k;
        if (g) {
          p.sort_value = place_grid_item(g->columns, g->rows, style, nullptr, g->state).cell_index;
          take_track_basis(p, g->resolved, g->columns, std::nullopt, g->equal_basis);
        } else {
          if (length_gives_size(basis)) p.basis = basis;
          p.grow = grow;
          p.shrink = shrink;
          p.sort_value = p.order;
        }
        pending.push_back(std::move(p));
      }
      continue;
    }
    // Must run before the items are moved into flex_item_box.
    const FlexItemValues values = aggregate_flex_values(items);
    PendingFlexItem p;
    p.flowable = flex_item_box(std::move(items), style);
    if (!p.flowable) continue;
    p.order = values.order;
    p.order_key = key;
    if (child_style) {
      p.align_self = minus_one(static_cast<uint8_t>(child_style->layout->align_self));
      p.justify_self = minus_one(static_cast<uint8_t>(child_style->layout->justify_self));
      p.z_index = child_style->z_index;
    }
    if (g) {
      GridPlacement at;
      // An out-of-flow child is placed against a fresh state, so it neither avoids taken cells nor
      // takes any from its siblings. With automatic lines it lands in cell 0.
      if (p.flowable->is_out_of_flow()) {
        GridPlacementState fresh;
        at = place_grid_item(g->columns, g->rows, style, child_style, fresh);
      } else if (auto it = g->preplaced.find(i); it != g->preplaced.end()) {
        at = it->second;
      } else {
        at = place_grid_item(g->columns, g->rows, style, child_style, g->state);
      }
      p.sort_value = at.cell_index;
      const auto [column_span, row_span] = spans_of(style, at);
      // The basis set below covers just the track of the starting column; what further spanned
      // tracks add travels in the wrapper.
      if (auto w = grid_span_wrapper(style, g->resolved, g->columns, at.cell_index, column_span, row_span)) {
        auto wrapper = std::make_unique<layout::ExpandedWidthFlowable>();
        wrapper->child = std::move(p.flowable);
        wrapper->extra_width = w->extra_width;
        wrapper->extra_height = w->extra_height;
        wrapper->column_span = w->column_span;
        wrapper->row_span = w->row_span;
        wrapper->width_multiplier = static_cast<int32_t>(w->track_span);
        p.flowable = std::move(wrapper);
      }
      take_track_basis(p, g->resolved, g->columns, values.basis, g->equal_basis);
    } else {
      p.basis = values.basis;
      p.grow = values.grow;
      p.shrink = values.shrink;
      p.sort_value = values.order;
    }
    pending.push_back(std::move(p));
  }
  // The largest key puts ::after behind the children of equal order or cell, and placing it last
  // gives it what the children left free.
  compile_generated_flex_item(pending, after, UINT64_MAX, style, g);

  std::stable_sort(pending.begin(), pending.end(), [](const PendingFlexItem& a, const PendingFlexItem& b) {
    return a.sort_value != b.sort_value ? a.sort_value < b.sort_value : a.order_key < b.order_key;
  });
  std::optional<layout::FlexFlowable> flex;
  css::LengthValue width = style.box->width;
  if (g) {
    std::optional<uint64_t> occupied;
    // A spanning item occupies cells beyond the one it starts in, so the highest occupied key also
    // has a say in how many rows are built.
    if (!g->state.occupied.empty()) occupied = g->state.occupied.max_key();
    std::vector<PendingFlexItem> cells =
        assemble_grid_cells(std::move(pending), g->columns, g->resolved, occupied, g->equal_basis);
    GridFlexSettings settings;
    settings.columns = g->columns;
    settings.column_tracks = g->resolved;
    // Uses the number of assembled cells, spacers included, so the cells must be built first.
    settings.row_tracks = grid_row_tracks(style, cells.size(), g->columns, g->rows);
    flex = build_flex_flowable(style, std::move(cells), &settings);
    if (auto w = inline_grid_width(style, g->resolved, g->columns)) width = *w;
  } else {
    flex = build_flex_flowable(style, std::move(pending), nullptr);
  }
  const std::string_view name = element.local_name();
  const std::string role = name == "figure" ? "Figure" : name == "figcaption" ? "Caption" : "";
  LayoutItem result = LayoutItem::block(
      compiler.make_box(std::make_unique<layout::FlexFlowable>(std::move(*flex)), width, role, name == "figure"));
  // The element's own flex values go on the result for a container around it. When that container
  // is compiled through compile_grid, its compile_child writes all four again from the style, the
  // order included.
  if (length_gives_size(style.layout->flex_basis)) result.basis = style.layout->flex_basis;
  result.flex_grow = style.layout->flex_grow;
  result.flex_shrink = style.layout->flex_shrink;
  result.order = 0;
  std::vector<LayoutItem> out;
  out.push_back(std::move(result));
  return out;
}

std::vector<LayoutItem> compile_grid(ElementCompile& e, const style::StyleContext& styles, Ancestors& ancestors,
                                     CompileContext& ctx, const StoryOptions& options) {
  FlexChildCompiler compiler;
  // The callbacks capture by reference and are valid only during this call; compile_flex_container
  // uses them before it returns.
  compiler.child_style = [&](const markup::DomNode& child) {
    std::optional<css::ElementInfo> scratch;
    return *walk::element_style(&ctx, styles, child, walk::element_record(ctx, child, scratch), e.style, ancestors);
  };
  compiler.compile_child = [&](const markup::DomNode& child, const ComputedStyle* child_style) {
    std::vector<LayoutItem> items;
    compile_child_node(child, styles, e.style, ancestors, ctx, options, items);
    // The element's flex values travel on its items.
    if (child_style && child_style->display != css::DisplayValue::Contents) {
      // Every item of the element gets the same values, so aggregate_flex_values finds the
      // element's own. Items of a display: contents child keep theirs, as they are the real flex
      // items.
      const auto& own = *child_style->layout;
      for (LayoutItem& item : items) {
        item.basis = own.flex_basis;
        item.flex_grow = own.flex_grow;
        item.flex_shrink = own.flex_shrink;
        item.order = own.order;
      }
    }
    return items;
  };
  compiler.make_box = [&](layout::FlowableBox flex, const css::LengthValue& width, const std::string& role,
                          bool) -> layout::FlowableBox {
    std::vector<LayoutItem> items;
    items.push_back(LayoutItem::block(std::move(flex)));
    std::optional<std::string_view> box_role;
    if (!role.empty()) box_role = role;
    // The width differs only when inline_grid_width supplied one; that case needs a copy of the
    // style with the new width.
    if (width == e.style.box->width) return make_figure_wrapper(std::move(items), e.style, box_role, FigureNumbering{});
    ComputedStyle sized = e.style;
    sized.box.edit().width = width;
    return make_figure_wrapper(std::move(items), sized, box_role, FigureNumbering{});
  };
  return compile_flex_container(e.node, e.style, e.before_items, e.after_items, compiler);
}

}  // namespace miraloten::html
