// Handlers of the flex, grid, box-alignment, multi-column and container
// properties.
#include "css/properties/property_handlers.h"
#include "css/syntax/text.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// Builds a fresh template: subgrid, pending and auto_repeat hold their defaults, so assigning the
// result clears what the axis held before.
GridAxisTemplate axis_template(TrackList tracks, LineNames names) {
  GridAxisTemplate t;
  // Taken before the move below, which may leave tracks empty.
  t.track_count = tracks.size();
  t.tracks = std::move(tracks);
  t.line_names = std::move(names);
  return t;
}

// Replaces rows, columns and areas together but leaves auto_flow, auto_rows and auto_columns
// alone; parse_grid_shorthand resets those itself.
void apply_grid_template(SpecifiedValues& r, GridTemplate&& t) {
  GridSlots& g = r.grid.edit();
  g.rows = axis_template(std::move(t.rows), std::move(t.row_names));
  g.columns = axis_template(std::move(t.columns), std::move(t.column_names));
  g.areas = std::move(t.areas);
}

// Writes the start line and the number derived from it together, so that the two slots stay in
// step. The number is computed first because the line is moved away right after.
void store_start(GridSlots& g, bool row, GridLine line) {
  (row ? g.row_start_number : g.column_start_number) = grid_start_number(line);
  (row ? g.row_start : g.column_start) = std::move(line);
}

}  // namespace

// --- Flex ---

bool parse_flex_shorthand(SpecifiedValues& r, std::string_view, std::string_view value) {
  // Parsing comes before edit(), so a refused value returns false and leaves the earlier slots as
  // they were.
  std::optional<FlexShorthand> f = parse_flex_shorthand_value(value);
  if (!f) return false;
  FlexSlots& s = r.flex.edit();
  s.grow = f->grow;
  s.shrink = f->shrink;
  s.basis.set(f->basis);
  return true;
}

bool handle_flex_factor(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // Serves two properties with one reader: "flex-grow" picks grow, and any other name lands in
  // shrink.
  return store(r.flex, is_text(name, "flex-grow") ? &FlexSlots::grow : &FlexSlots::shrink, parse_flex_factor(value));
}

// Tries the keywords, then a length, then text with var(). The first step that succeeds writes
// basis and returns true; if none does, basis stays unchanged.
bool parse_flex_basis(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  // Stays empty when no keyword matched, which keeps that case apart from a real Auto.
  std::optional<LengthKind> keyword;
  if (is_text(v, "auto")) keyword = LengthKind::Auto;
  else if (is_text(v, "content")) keyword = LengthKind::Content;
  else if (is_text(v, "min-content")) keyword = LengthKind::MinContent;
  else if (is_text(v, "max-content")) keyword = LengthKind::MaxContent;
  else if (is_text(v, "fit-content")) keyword = LengthKind::FitContent;
  else if (is_text(v, "inherit")) keyword = LengthKind::Inherit;
  else if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) keyword = LengthKind::Initial;
  if (keyword) {
    r.flex.edit().basis.set(LengthValue::keyword(*keyword));
    return true;
  }
  if (std::optional<LengthValue> l = parse_length_px_default(v)) {
    r.flex.edit().basis.set(*l);
    return true;
  }
  // A value with var() has no length to store yet, so it is accepted as pending text. Other
  // unreadable text is refused.
  if (!contains_var(v)) return false;
  r.flex.edit().basis.set_pending(std::string(v));
  return true;
}

bool handle_flex_flow(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::optional<std::pair<FlexDirection, FlexWrap>> f = parse_flex_flow(value);
  if (!f) return false;
  // Both slots are written from the pair, so a flow value replaces a direction and a wrap set
  // earlier.
  FlexSlots& s = r.flex.edit();
  s.direction = f->first;
  s.wrap = f->second;
  return true;
}

// The property name goes unused in handlers that serve one property; those that serve several
// compare it to pick the slot.
bool handle_flex_direction(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.flex, &FlexSlots::direction, parse_flex_direction(value));
}

bool handle_flex_wrap(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.flex, &FlexSlots::wrap, parse_flex_wrap(value));
}

bool handle_order(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.flex, &FlexSlots::order, parse_css_int32(trim_unicode_whitespace(value)));
}

// --- Grid ---

bool handle_grid_template_axis(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // Filled by the first form that reads: subgrid, then a track list, then text with var(). The
  // slots are not touched until one of them succeeds.
  std::optional<GridAxisTemplate> t;
  if (std::optional<LineNames> names = parse_subgrid_line_names(value)) {
    t.emplace();
    // A subgrid has line names but no tracks of its own, so tracks and track_count stay at their
    // defaults.
    t->subgrid = true;
    t->line_names = std::move(*names);
  } else if (std::optional<TrackList> tracks = parse_grid_auto_track_list(value)) {
    // Names are read in a statement of their own, before tracks is moved from; inside one call the
    // order of the arguments would be unspecified.
    LineNames names = grid_template_line_names(value, *tracks);
    t = axis_template(std::move(*tracks), std::move(names));
    // Set after the assignment above, which replaces the whole template and would wipe it.
    t->auto_repeat = parse_auto_repeat(value);
  } else if (contains_var(value)) {
    t.emplace();
    t->pending = std::string(value);
  } else {
    return false;
  }
  // The whole axis is replaced, so a pending text or subgrid flag from an earlier declaration does
  // not survive.
  GridSlots& g = r.grid.edit();
  (is_text(name, "grid-template-rows") ? g.rows : g.columns) = std::move(*t);
  return true;
}

bool handle_grid_template_areas(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.grid, &GridSlots::areas, parse_grid_template_areas(value));
}

bool handle_grid_auto_tracks(SpecifiedValues& r, std::string_view name, std::string_view value) {
  return store(r.grid, is_text(name, "grid-auto-rows") ? &GridSlots::auto_rows : &GridSlots::auto_columns,
               parse_grid_auto_track_list(value));
}

bool handle_grid_auto_flow(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.grid, &GridSlots::auto_flow, parse_grid_auto_flow(value));
}

bool parse_grid_template_shorthand(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::optional<GridTemplate> t = parse_grid_template(value);
  if (!t) return false;
  apply_grid_template(r, std::move(*t));
  return true;
}

// Decides by which half is the auto-flow side. In "auto-flow dense 40px / 1fr 2fr" it is the
// first: columns get 1fr 2fr, rows become empty, auto_rows gets 40px and auto_flow becomes
// RowDense. With the halves swapped, rows get the explicit tracks, auto_columns gets 40px and the
// flow is ColumnDense.
bool parse_grid_shorthand(SpecifiedValues& r, std::string_view, std::string_view value) {
  auto halves = split_slash_pair(value);
  if (!halves) return false;
  std::optional<AutoFlowSide> row_side = parse_auto_flow_side(halves->first);
  std::optional<AutoFlowSide> column_side = parse_auto_flow_side(halves->second);
  // Both halves cannot flow, since one of them has to give the explicit tracks.
  if (row_side && column_side) return false;
  if (!row_side && !column_side) {
    // With no flow side, the whole value, slash included, is read again as a grid template.
    std::optional<GridTemplate> t = parse_grid_template(value);
    if (!t) return false;
    apply_grid_template(r, std::move(*t));
    GridSlots& g = r.grid.edit();
    // apply_grid_template leaves these three alone, so they are reset here; otherwise implicit
    // tracks from an earlier declaration would stay in force.
    g.auto_flow = GridAutoFlow::Row;
    g.auto_rows = TrackList{};
    g.auto_columns = TrackList{};
    return true;
  }
  // One half is the auto-flow side; the other gives the explicit tracks.
  const bool rows_flow = row_side.has_value();
  const std::string_view explicit_half = rows_flow ? halves->second : halves->first;
  // This is the last step that can fail, and it comes before edit(), so a bad explicit half
  // changes nothing.
  std::optional<TrackList> tracks = parse_grid_auto_track_list(explicit_half);
  if (!tracks) return false;
  // Exactly one side is set at this point, so the dereference is valid. The reference lets its
  // tracks be moved out below.
  AutoFlowSide& side = rows_flow ? *row_side : *column_side;
  GridSlots& g = r.grid.edit();
  LineNames names = grid_template_line_names(explicit_half, *tracks);
  GridAxisTemplate explicit_axis = axis_template(std::move(*tracks), std::move(names));
  (rows_flow ? g.columns : g.rows) = std::move(explicit_axis);
  (rows_flow ? g.rows : g.columns) = GridAxisTemplate{};
  // The flow forms name no areas, so those of an earlier template are cleared.
  g.areas = GridAreas{};
  if (rows_flow) {
    g.auto_flow = side.dense ? GridAutoFlow::RowDense : GridAutoFlow::Row;
    g.auto_rows = std::move(side.tracks);
    g.auto_columns = TrackList{};
  } else {
    g.auto_flow = side.dense ? GridAutoFlow::ColumnDense : GridAutoFlow::Column;
    g.auto_columns = std::move(side.tracks);
    g.auto_rows = TrackList{};
  }
  return true;
}

bool handle_grid_placement(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // No branch below refuses a value, because parse_grid_line yields a line and not an optional;
  // edit() can therefore come first.
  GridSlots& g = r.grid.edit();
  if (is_text(name, "grid-row-start")) store_start(g, true, parse_grid_line(value));
  else if (is_text(name, "grid-column-start")) store_start(g, false, parse_grid_line(value));
  else if (is_text(name, "grid-row-end")) g.row_end = parse_grid_line(value);
  else if (is_text(name, "grid-column-end")) g.column_end = parse_grid_line(value);
  else if (is_text(name, "grid-row") || is_text(name, "grid-column")) {
    auto [start, end] = parse_grid_line_pair(value);
    const bool row = is_text(name, "grid-row");
    store_start(g, row, std::move(start));
    (row ? g.row_end : g.column_end) = std::move(end);
  } else if (value.find('/') != std::string_view::npos) {
    // Holds row start, column start, row end and column end, in that order. "1 / 2 / 3" fills
    // three of them and the last stays a default GridLine.
    GridLine lines[4];
    size_t k = 0, start = 0;
    while (k < 4) {
      const size_t slash = value.find('/', start);
      // At the last piece slash is npos, which as a length makes substr take the rest. In "1 / 2"
      // the first slash is at 2, so the first piece is "1 " and the next begins at 3.
      lines[k++] = parse_grid_line(value.substr(start, slash == std::string_view::npos ? slash : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    store_start(g, true, std::move(lines[0]));
    store_start(g, false, std::move(lines[1]));
    g.row_end = std::move(lines[2]);
    g.column_end = std::move(lines[3]);
    // Explicit lines take over from an area name set earlier.
    g.area_name.reset();
  } else {
    // Without a slash the value is an area name, kept in its written case because such CSS names
    // are case-sensitive. "auto" in any case clears the name, as does blank text.
    const std::string_view trimmed = trim_unicode_whitespace(value);
    if (trimmed.empty() || ascii_eq_ignore_case(trimmed, "auto")) g.area_name.reset();
    else g.area_name = std::string(trimmed);
  }
  return true;
}

// --- Box alignment ---

bool handle_justify_content(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.alignment, &AlignmentSlots::justify_content, parse_justify_content(value));
}

bool handle_align_content(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.alignment, &AlignmentSlots::align_content, parse_align_content(value));
}

bool handle_align_items(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // Both properties share one reader; a name other than "align-items" writes justify_items.
  return store(r.alignment, is_text(name, "align-items") ? &AlignmentSlots::align_items : &AlignmentSlots::justify_items,
               parse_align_items(value));
}

bool handle_align_self(SpecifiedValues& r, std::string_view name, std::string_view value) {
  return store(r.alignment, is_text(name, "align-self") ? &AlignmentSlots::align_self : &AlignmentSlots::justify_self,
               parse_align_self(value));
}

bool handle_place_content(SpecifiedValues& r, std::string_view, std::string_view value) {
  auto v = parse_place_content(value);
  if (!v) return false;
  AlignmentSlots& a = r.alignment.edit();
  // The pair holds the align value first and the justify value second; swapping them would
  // exchange the two axes.
  a.align_content = v->first;
  a.justify_content = v->second;
  return true;
}

bool handle_place_items(SpecifiedValues& r, std::string_view, std::string_view value) {
  auto v = parse_place_items(value);
  if (!v) return false;
  AlignmentSlots& a = r.alignment.edit();
  // Same pair order as in handle_place_content: align, then justify.
  a.align_items = v->first;
  a.justify_items = v->second;
  return true;
}

bool handle_place_self(SpecifiedValues& r, std::string_view, std::string_view value) {
  auto v = parse_place_self(value);
  if (!v) return false;
  AlignmentSlots& a = r.alignment.edit();
  // Align first here too, then justify.
  a.align_self = v->first;
  a.justify_self = v->second;
  return true;
}

// --- Multi-column and containers ---

bool parse_columns(SpecifiedValues& r, std::string_view, std::string_view value) {
  auto v = parse_columns_value(value);
  if (!v) return false;
  ColumnSlots& c = r.columns.edit();
  // Both slots are written, so the shorthand replaces a count and a width set by their own
  // properties.
  c.count = v->first;
  c.width = v->second;
  return true;
}

bool handle_column_width(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.columns, &ColumnSlots::width, parse_column_width(value));
}

bool handle_column_count(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.columns, &ColumnSlots::count, parse_column_count(value));
}

bool handle_column_fill(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.columns, &ColumnSlots::fill, parse_column_fill(value));
}

bool handle_column_span(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.columns, &ColumnSlots::span, parse_column_span(value));
}

bool parse_container_shorthand(SpecifiedValues& r, std::string_view, std::string_view value) {
  const std::string_view trimmed = trim_unicode_whitespace(value);
  std::string v_storage;
  // The lowered copy serves the CSS-wide keywords. Names are read from the trimmed text instead,
  // since container names are case-sensitive.
  const std::string_view v = ascii_lowered(trimmed, v_storage);
  ColumnSlots& c = r.columns.edit();
  if (is_text(v, "inherit")) {
    // A CSS-wide keyword stands for the whole shorthand, so names and type take the same marker.
    c.container_names = ContainerNames{ContainerNamesKind::Inherit, {}};
    c.container_type = ContainerType::Inherit;
    return true;
  }
  if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert") || is_text(v, "revert-layer")) {
    c.container_names = ContainerNames{ContainerNamesKind::Initial, {}};
    c.container_type = ContainerType::Initial;
    return true;
  }
  // Without a slash this is npos, and substr(0, npos) hands on the whole text as names.
  const size_t slash = trimmed.find('/');
  if (std::optional<ContainerNames> names = parse_container_name(trimmed.substr(0, slash)))
    c.container_names = std::move(*names);
  std::optional<ContainerType> type;
  // A slash at the very end is allowed: substr at size() gives an empty view rather than throwing.
  if (slash != std::string_view::npos) type = parse_container_type(trimmed.substr(slash + 1));
  // "sidebar / inline-size" takes its type from after the slash. "sidebar" alone leaves type empty
  // and stores Normal, which replaces a container-type set earlier.
  c.container_type = type.value_or(ContainerType::Normal);
  return true;
}

bool handle_container_type(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The container slots live in the column group, hence r.columns here and in the handler below.
  return store(r.columns, &ColumnSlots::container_type, parse_container_type(value));
}

bool handle_container_name(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.columns, &ColumnSlots::container_names, parse_container_name(value));
}

}  // namespace miraloten::css
