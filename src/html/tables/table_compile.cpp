/*
 * Compiles a table element into a TableFlowable, and a caption into a container of its own.
 * compile_table scans the table's children twice, first sorting rows into header, body and footer
 * and then gathering column descriptions, and only after that walks the rows and has each cell
 * compiled. The state shared between rows and cells sits in a TableCompiler on the heap, and
 * nested tables re-enter compile_table from inside the row loop. Each row pushes its group and
 * itself onto env.ancestors and pops them at its end. Row spans travel from one row to the next in
 * a list indexed by column.
 */
#include "html/tables/table_compile.h"

#include <charconv>
#include <set>

#include "css/syntax/selector.h"
#include "html/tables/table_compile_parts.h"

namespace miraloten::html {

using namespace table_parts;

namespace {

// Used for each body row and for the table as a whole.
layout::FragmentationProps fragmentation_of(const style::ComputedStyle& s) {
  layout::FragmentationProps f;
  f.orphans = s.orphans;
  f.widows = s.widows;
  f.break_inside = static_cast<uint8_t>(s.break_inside);
  f.break_before = static_cast<uint8_t>(s.break_before);
  f.break_after = static_cast<uint8_t>(s.break_after);
  return f;
}

// The tag alone is enough, so a tbody styled as a block is still a row group. Callers must rule
// out display none themselves. is_row and is_cell work the same way.
bool is_row_group(std::string_view tag, DisplayValue d) {
  return tag == "thead" || tag == "tbody" || tag == "tfoot" || d == DisplayValue::TableRowGroup ||
         d == DisplayValue::TableHeaderGroup || d == DisplayValue::TableFooterGroup;
}

bool is_row(std::string_view tag, DisplayValue d) { return tag == "tr" || d == DisplayValue::TableRow; }

bool is_cell(std::string_view tag, DisplayValue d) {
  return tag == "td" || tag == "th" || d == DisplayValue::TableCell;
}

// Sets entry `index` of a per-row list, the rows before it default: a list
// of defaults alone stays empty.
template <class T>
void push_row_entry(std::vector<T>& list, size_t index, T value) {
  // Entries must come in rising order of index. If rows 0 to 2 are default and row 3 is not, the
  // list stays empty until row 3, is then sized to 3, and the new entry lands at index 3. From
  // then on default values are stored too, which keeps the positions right.
  if (list.empty() && value == T{}) return;
  if (list.size() < index) list.resize(index);
  list.push_back(std::move(value));
}

// The attribute names some selector of the stylesheets tests.
void collect_attribute_names(const css::CompoundSelector& c, std::set<std::string, std::less<>>& out) {
  for (const css::AttributeSelector& a : c.attributes) out.insert(lower(a.name));
  // Selectors nested in pseudo-classes count too: td:not([align]) tests align although the td
  // compound itself names no attribute.
  for (const css::PseudoClass& p : c.pseudos) {
    for (const css::CompoundSelector& inner : p.list) collect_attribute_names(inner, out);
    for (const css::RelativeSelector& r : p.relative) collect_attribute_names(r.compound, out);
  }
}

// Children of a table that describe columns: widths, collapse, backgrounds.
struct ColumnLists {
  // The five lists run in parallel with one entry a column. add_columns appends to all of them in
  // the same step, so the length of `widths` serves as the number of columns so far.
  std::vector<std::optional<layout::ColumnBorderSpec>> borders;
  std::vector<layout::ColumnGroupBorderSpec> group_borders;
  std::vector<layout::ColumnWidthSpec> widths;
  std::vector<bool> collapsed;
  std::vector<std::optional<RgbColor>> backgrounds;
};

// The border description of a column or column group; none without any
// visible side.
std::optional<layout::ColumnBorderSpec> column_border_spec(const style::ComputedStyle& s) {
  const layout::BorderSides b = border_block(s);
  bool any = false;
  // Goes by style, not width. A hidden side counts as a border here, because it still has a say
  // when borders collapse.
  for (size_t i = 0; i < 4; ++i) any = any || s.box->border_style[i] != css::BorderStyle::None;
  if (!any) return std::nullopt;
  layout::ColumnBorderSpec spec;
  spec.widths = b.widths;
  // A side without a style has no border whatever width it was given, so its width is set to zero.
  for (size_t i = 0; i < 4; ++i)
    if (s.box->border_style[i] == css::BorderStyle::None) spec.widths[i] = css::LengthValue::absolute(Pt());
  spec.colors = b.colors;
  spec.hidden = b.hidden;
  spec.styles = b.styles;
  spec.font_size = s.font_size;
  spec.root_font_size = s.root_font_size;
  return spec;
}

// `group_span` and `group_start` place the columns in their group (the
// first and last flags); without a group they are 0.
void add_columns(ColumnLists& out, uint64_t span, const style::ComputedStyle& s,
                 const style::ComputedStyle* group, uint64_t group_start = 0, uint64_t group_span = 0,
                 bool own_border = true) {
  // With own_border false the border of `s` is stored as the group's instead of the column's. This
  // serves a colgroup without col children, whose border goes around all its columns and not
  // around each.
  const std::optional<layout::ColumnBorderSpec> own = own_border ? column_border_spec(s) : std::nullopt;
  const std::optional<layout::ColumnBorderSpec> group_spec =
      group ? column_border_spec(*group) : !own_border ? column_border_spec(s) : std::nullopt;
  // The cap bounds the lists however large the span is.
  for (uint64_t i = 0; i < span && out.widths.size() < kMaxTableColumns; ++i) {
    out.borders.push_back(own);
    const uint64_t at = group_start + i;
    // In a group of 3 columns, a col with span 2 that starts at 1 gives positions 1 and 2.
    // Position 2 is flagged as last since 2 + 1 equals 3, and neither is first.
    out.group_borders.push_back({group_spec, group_span > 0 && at == 0, group_span > 0 && at + 1 == group_span});
    layout::ColumnWidthSpec spec;
    if (is_length_set(s.box->width)) spec.width = s.box->width;
    spec.font_size = s.font_size;
    spec.root_font_size = s.root_font_size;
    out.widths.push_back(spec);
    // A collapsed group collapses its columns, and a column without a background takes that of its
    // group.
    out.collapsed.push_back(s.visibility == css::Visibility::Collapse ||
                            (group && group->visibility == css::Visibility::Collapse));
    std::optional<RgbColor> bg = background_of(s);
    if (!bg && group) bg = background_of(*group);
    out.backgrounds.push_back(bg);
  }
}


}  // namespace

// Reads an attribute such as cellpadding as CSS pixels and returns points: "20" gives 15pt. The
// whole text must be a number, so "5px", "50%" and negative values give nothing, as does a missing
// or empty attribute.
std::optional<Pt> attribute_px_length(const markup::DomNode& element, std::string_view name) {
  if (!element.is_element()) return std::nullopt;
  const std::optional<std::string_view> raw = markup::get_attribute(element.attributes(), name);
  if (!raw) return std::nullopt;
  const std::string_view t = trim_html(*raw);
  if (t.empty()) return std::nullopt;
  float value = 0;
  const char* begin = t.data();
  if (*begin == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", so finiteness has to be tested separately.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || value < 0) return std::nullopt;
  return Pt::from_f32(value * 0.75f);
}

// Returns the table without its captions and without the box properties that table_element_box
// sets afterwards. On a normal return env.ancestors is no deeper than on entry.
layout::TableFlowable compile_table(const markup::DomNode& table, const style::ComputedStyle& table_style,
                                    TableCompileEnv& env) {
  // On the heap: its style slots are large, and this frame stays on the
  // stack while the cells' nested tables compile.
  const std::unique_ptr<TableCompiler> compiler(new TableCompiler{env, table, table_style});
  TableCompiler& tc = *compiler;
  t_timing = env.options.log != nullptr;
  const walk::TableSemanticMap* semantics = env.ctx.table_semantics_by_element.get();
  std::shared_ptr<const canvas::TableSemanticNode> table_node = semantics ? semantics->find(&table) : nullptr;
  // A table in the semantic map brings its own key, and its parts get keys counted from it. A
  // table outside the map takes a spare key, and its parts are numbered by the compiler as they
  // are met.
  if (table_node) {
    tc.semantics_map = semantics;
    tc.map_table_key = table_node->table_key;
  } else
    tc.table_key = env.ctx.next_spare_table_key++;
  tc.cellpadding = attribute_px_length(table, "cellpadding");
  const std::optional<Pt> border = attribute_px_length(table, "border");
  // A missing, malformed or zero border attribute leaves the flag off, and finish_cell then adds
  // no grey borders.
  tc.border_flag = border && *border > Pt();
  const Clock::time_point started = Clock::now();
  const css::StyleCollection& collection = env.styles.collection;
  // Sibling selectors can tell rows of one group apart; shared styles cannot.
  tc.slots_enabled = !collection.has_positional_selectors && !collection.has_sibling_selectors;
  // A slot gives several elements one style, which holds only while no selector can tell them
  // apart. A rule such as td[align] could, so the attribute names that rules test are gathered for
  // the compiler first.
  if (tc.slots_enabled) {
    for (const auto* list : {&env.styles.normal_rules(), &env.styles.important_rules()})
      for (const style::StyleRule& rule : *list)
        for (const css::CompoundSelector& c : rule.selector->compounds) collect_attribute_names(c, tc.tested_attributes);
  }
  const size_t depth = env.ancestors.size();

  // First pass: rows by section.
  std::vector<RowSource> header, body, footer, direct;
  // RowSource::cells is an index into this list and the one below it, so both must grow together.
  std::vector<std::vector<const markup::DomNode*>> anonymous_cells;
  std::vector<std::vector<uint64_t>> anonymous_keys;  // their keys, when known
  std::vector<const markup::DomNode*> pending;
  std::vector<uint64_t> pending_keys;
  uint64_t pending_parent_key = 0;
  // Turns a run of cells outside any row into one anonymous row. For the children td, td, tr, td
  // it makes a row of the first two and later one of the last. The row's node is its first cell,
  // which also gives its key and leads to its parent.
  auto close_pending = [&](std::vector<RowSource>& into) {
    if (pending.empty()) return;
    RowSource r;
    r.node = pending.front();
    r.key = pending_keys.front();
    r.parent_key = pending_parent_key;
    r.cells = uint32_t(anonymous_cells.size());
    anonymous_cells.push_back(std::move(pending));
    anonymous_keys.push_back(std::move(pending_keys));
    into.push_back(r);
    // A moved-from vector has unspecified contents, so both are cleared before the next run is
    // gathered.
    pending.clear();
    pending_keys.clear();
  };
  // Keys of the table's parts, in a table the check knows: a child's is the
  // one after its previous sibling's subtree.
  const bool keyed = tc.semantics_map != nullptr;
  // If the table's key is 10 and its first child's subtree takes 4 keys, the children start at 11
  // and 15. Text and hidden children move the count as well, or later keys would no longer match
  // the map.
  uint64_t next_child_key = tc.map_table_key + 1;
  // The section that the next header group will get. The first one is the header, and this then
  // turns to Body, so later header groups are laid out as body rows.
  Section current = Section::Header;
  // The passes before the row loop run in frames of their own: this one
  // stays on the stack while the cells' nested tables compile.
  [&]() __attribute__((noinline)) {
    for (const auto& child : table.child_nodes()) {
      const uint64_t child_key = next_child_key;
      if (!child->is_element()) {
        if (keyed) next_child_key += walk::subtree_key_count(*child);
        continue;
      }
      const std::string_view tag = child->local_name();
      const css::ElementInfo info = env.info_of(*child);
      const walk::SharedComputedStyle child_style = tc.shared(*child, info, table_style);
      const style::ComputedStyle& cs = *child_style;
      // A row group's keys are counted row by row by its walk below.
      const bool group = cs.display != DisplayValue::None && is_row_group(tag, cs.display);
      if (keyed && !group) next_child_key += walk::subtree_key_count(*child);
      if (cs.display == DisplayValue::None) continue;
      if (group) {
        // A group ends any run of loose cells before it, so cells on either side of a group never
        // share a row.
        close_pending(direct);
        Section section = Section::Body;
        if (tag == "thead" || cs.display == DisplayValue::TableHeaderGroup) {
          section = current;
          current = Section::Body;
        } else if (tag == "tfoot" || cs.display == DisplayValue::TableFooterGroup) {
          section = Section::Footer;
        }
        std::vector<RowSource> rows;
        // A long table is one group of many rows: its list is made once.
        rows.reserve(static_cast<size_t>(std::count_if(child->child_nodes().begin(), child->child_nodes().end(),
                                                       [](const auto& gc) { return gc->is_element(); })));
        // The rows' selectors are matched with the group as parent. The matching pop comes once
        // the group's children are done.
        env.ancestors.push_back(info);
        // A plain row of a plain group takes the style its group's first row
        // left in the shared slot, so only that first one's is kept: a long
        // table keeps no style per row.
        const bool group_plain = tc.slots_enabled && tc.plain_element(*child, info, false);
        bool first_row = true;
        uint64_t next_row_key = child_key + 1;
        for (const auto& gc : child->child_nodes()) {
          const uint64_t row_key = next_row_key;
          // Counted before the checks that skip text and hidden rows, since these take keys as
          // well.
          if (keyed) next_row_key += walk::subtree_key_count(*gc);
          if (!gc->is_element()) continue;
          // Looked at, not kept: the row loop makes the row's record on its turn.
          std::optional<css::ElementInfo> scratch;
          const css::ElementInfo& row_info = walk::look_ahead_record(env.ctx, *gc, scratch);
          const bool keep =
              first_row || !(group_plain && gc->local_name() == "tr" && tc.plain_element(*gc, row_info, false));
          const walk::SharedComputedStyle row_style = tc.shared(*gc, row_info, cs, keep);
          const style::ComputedStyle& gs = *row_style;
          if (gs.display == DisplayValue::None) continue;
          if (is_row(gc->local_name(), gs.display)) {
            // Cleared only when a displayed row is found, so a hidden row at the start does not
            // use up the one style that is kept for the group.
            first_row = false;
            close_pending(rows);
            RowSource r;
            r.node = gc.get();
            r.key = row_key;
            r.parent_key = child_key;
            rows.push_back(std::move(r));
          } else if (gs.display == DisplayValue::TableColumnGroup || gs.display == DisplayValue::TableColumn ||
                     gs.display == DisplayValue::TableCaption) {
            continue;
          } else {
            // Inside a group, any other displayed element becomes a cell of an anonymous row,
            // whatever its tag. Directly under the table only real cells do.
            pending.push_back(gc.get());
            pending_keys.push_back(row_key);
            pending_parent_key = child_key;
          }
        }
        // Must come before the numbering below, or a last run of loose cells would be missing from
        // the group's count.
        close_pending(rows);
        env.ancestors.pop_back();
        if (keyed) next_child_key = next_row_key;
        // Places count from 1 and start anew in each group, also when several groups end up in one
        // section. Row spans, the first and last row flags and the carried cells depend on them.
        for (size_t i = 0; i < rows.size(); ++i) {
          rows[i].index_in_group = uint32_t(i + 1);
          rows[i].group_row_count = uint32_t(std::max<size_t>(rows.size(), 1));
          rows[i].in_row_group = true;
          rows[i].section = section;
        }
        auto& into = section == Section::Header ? header : section == Section::Footer ? footer : body;
        if (into.empty()) {
          into = std::move(rows);
        } else {
          into.reserve(into.size() + rows.size());
          for (auto& r : rows) into.push_back(std::move(r));
        }
      } else if (is_row(tag, cs.display)) {
        close_pending(direct);
        RowSource r;
        r.node = child.get();
        r.key = child_key;
        r.parent_key = tc.map_table_key;
        direct.push_back(std::move(r));
      } else if (is_cell(tag, cs.display)) {
        pending.push_back(child.get());
        pending_keys.push_back(child_key);
        pending_parent_key = tc.map_table_key;
      }
    }
  }();
  close_pending(direct);
  // Rows directly in the table form one group of the body section, placed after the rows of its
  // row groups. in_row_group is not set for them, so the group's counters and its break-inside
  // rule are not applied.
  for (size_t i = 0; i < direct.size(); ++i) {
    direct[i].index_in_group = uint32_t(i + 1);
    direct[i].group_row_count = uint32_t(std::max<size_t>(direct.size(), 1));
    direct[i].section = Section::Body;
    body.push_back(std::move(direct[i]));
  }
  // Swapping with an empty vector frees the storage, which clear would keep.
  std::vector<RowSource>().swap(direct);
  // The rows go through the loop header first, then body and footer: the
  // three lists in turn, never copied into one.
  const size_t header_total = header.size();
  // Footer rows are counted with the body here, in the log and in the row positions below.
  const size_t other_total = body.size() + footer.size();
  if (env.styles.log) {
    env.styles.log->write_line("{\"type\":\"table.rows\",\"total\":" + std::to_string(header_total + other_total) +
                               ",\"header\":" + std::to_string(header_total) +
                               ",\"body\":" + std::to_string(other_total) + "}");
  }

  // Column pass.
  ColumnLists columns;
  [&]() __attribute__((noinline)) {
    for (const auto& child : table.child_nodes()) {
      // Once the limit is reached the remaining children are not even styled.
      if (!child->is_element() || columns.widths.size() >= kMaxTableColumns) continue;
      const std::string_view tag = child->local_name();
      const css::ElementInfo info = env.info_of(*child);
      const walk::SharedComputedStyle child_style = tc.shared(*child, info, table_style);
      const style::ComputedStyle& cs = *child_style;
      if (tag == "col" || cs.display == DisplayValue::TableColumn) {
        add_columns(columns, markup::span_attribute(*child), cs, nullptr);
      } else if (tag == "colgroup" || cs.display == DisplayValue::TableColumnGroup) {
        env.ancestors.push_back(info);
        // The total is needed before the first column is added, since add_columns marks the
        // group's last column by it. Both loops count the span of every element child, so position
        // and total agree.
        uint64_t total = 0;
        for (const auto& gc : child->child_nodes())
          if (gc->is_element()) total += markup::span_attribute(*gc);
        uint64_t position = 0;
        for (const auto& gc : child->child_nodes()) {
          if (!gc->is_element()) continue;
          const walk::SharedComputedStyle column_style = tc.shared(*gc, env.info_of(*gc), cs);
          const style::ComputedStyle& gs = *column_style;
          const uint64_t span = markup::span_attribute(*gc);
          if (gc->local_name() == "col" || gs.display == DisplayValue::TableColumn)
            add_columns(columns, span, gs, &cs, position, total);
          position += span;
        }
        env.ancestors.pop_back();
        // A colgroup without child elements stands for as many columns as its own span says. With
        // a span of 3, the first and third get the edge flags.
        if (total == 0) {
          const uint64_t span = markup::span_attribute(*child);
          add_columns(columns, span, cs, nullptr, 0, span, false);
        }
      }
    }
  }();
  tc.column_backgrounds = columns.backgrounds;

  // Row loop.
  struct Carried {
    std::shared_ptr<const TableCell> cell;  // one copy for all the columns it covers
    // Rows still to be covered, counting the one the entry is read in. A cell with rowspan 3 is
    // entered with 2.
    uint64_t rows_left = 0;
  };
  // `carried` holds the cells that reach into the current row from above, by column, and `next` is
  // filled meanwhile for the row below.
  std::vector<Carried> carried, next;
  std::vector<TableRow> header_rows, body_rows;
  std::vector<std::vector<std::pair<std::string, std::string>>> metadata;
  std::vector<layout::FragmentationProps> fragmentation;
  std::vector<std::optional<layout::KeepTogetherBlock>> keep;
  // One entry a row: made at their length, so that a long table's lists
  // take no room for growth.
  header_rows.reserve(header_total);
  body_rows.reserve(other_total);
  // Footer rows sit at the end of body_rows, so their number is enough to find where they begin.
  size_t footer_count = 0;
  size_t header_position = 0, other_position = 0;
  static const markup::DomNode* const kNoNode = nullptr;
  (void)kNoNode;
  const markup::DomNode* passing_parent = &table;  // keyed: the parent whose context `row_passed` is
  walk::TablePartContext row_passed{tc.map_table_key, 0, 0};
  for (std::vector<RowSource>* section_rows : {&header, &body, &footer})
  for (const RowSource& src : *section_rows) {
    // The row goes once its turn ends, when the compile lets subtrees go.
    struct ReleaseRow {
      CompileContext& ctx;
      const RowSource& src;
      // Compares the count of exceptions in flight, so the row is released on a normal end or a
      // continue but not while one unwinds. An anonymous row is left alone, as its node is one of
      // its cells. Declared first in the loop body, the guard acts last, when nothing reads the
      // row any more.
      int unwinding = std::uncaught_exceptions();
      ~ReleaseRow() {
        if (!src.anonymous() && std::uncaught_exceptions() == unwinding) walk::release_compiled_row(ctx, *src.node);
      }
    } release_row{env.ctx, src};
    // Keys are given in the order they are taken: the row, then the group at its first row, then
    // the cells as finish_cell makes them. Moving one of these steps changes the keys of all that
    // follow.
    tc.row_key = ++tc.next_key;
    // A new group starts with no shared styles and no carried cells, as spans end with their
    // group.
    if (src.index_in_group == 1) {
      tc.group_key = ++tc.next_key;
      tc.clear_slots();
      carried.clear();
    } else {
      carried = std::move(next);
    }
    next.clear();
    ++tc.n.rows;
    // Group style.
    Clock::time_point t = tick();
    // For an anonymous row the node is its first cell, and its parent is likewise the group or the
    // table.
    const markup::DomNode* parent = src.node->parent().get();
    // Kept in the compiler (on the heap), not in this frame: see above.
    StyleSlot& group_style = tc.group_style;
    group_style.reset();
    bool group_pushed = false;
    bool group_plain = true;
    if (parent && parent->is_element()) {
      css::ElementInfo group_info;
      // Rows directly in the table are given a tbody record as parent, so a selector such as
      // "tbody tr" matches them as it would after HTML parsing, which inserts that element.
      if (parent == &table) {
        group_info.tag = "tbody";
      } else {
        group_info = env.info_of(*parent);
        group_plain = tc.plain_element(*parent, group_info, false);
      }
      group_style = parent == &table ? tc.compute(table, group_info, table_style, false)
                                     : *tc.shared(*parent, group_info, table_style);
      env.ancestors.push_back(std::move(group_info));
      group_pushed = true;
    }
    const style::ComputedStyle& gs = group_style ? *group_style : table_style;
    tc.n.row_style += since(t);
    // Counters are entered only for a real, displayed row group: at its first row here, and left
    // at its last row near the end of the loop.
    const bool group_counts = src.in_row_group && parent && group_style && gs.display != DisplayValue::None &&
                              gs.display != DisplayValue::Contents;
    if (group_counts && src.index_in_group == 1 && env.enter_counters) env.enter_counters(*parent, gs);
    // Row record and style.
    const bool is_header = src.section == Section::Header;
    // Header rows are counted on their own, body and footer rows together. With 1 header, 2 body
    // and 1 footer row, the footer row is number 3 of 3.
    const size_t position = is_header ? ++header_position : ++other_position;
    const size_t count = std::max<size_t>(is_header ? header_total : other_total, 1);
    t = tick();
    css::ElementInfo row_info;
    if (src.anonymous()) {
      row_info.tag = "tr";
    } else {
      row_info = env.info_of(*src.node);
      ++tc.n.row_info_calls;
    }
    // A row of a row group whose place among the section's rows is its
    // place in the document has the style the row scan computed.
    const bool scanned_place = !src.anonymous() && group_pushed && parent != &table && row_info.index == position &&
                               row_info.sibling_count == count;
    // From here on, selectors that count rows see the place within the section instead of within
    // the parent.
    row_info.index = position;
    row_info.sibling_count = count;
    tc.n.row_info += since(t);
    if (env.styles.log) {
      env.styles.log->write_line(std::string("{\"type\":\"table.row\",\"kind\":\"") + (is_header ? "header" : "body") +
                                 "\",\"row_index\":" + std::to_string(position) +
                                 ",\"child_index\":" + std::to_string(position) +
                                 ",\"child_count\":" + std::to_string(count) + "}");
    }
    t = tick();
    // Also passed to compile_cell: a cell may take a shared style only if its row and group are
    // plain, because inherited values would differ otherwise.
    const bool row_eligible =
        tc.slots_enabled && group_plain && (src.anonymous() || tc.plain_element(*src.node, row_info, false));
    StyleSlot& own_row = tc.own_row_style;
    own_row.reset();
    const style::ComputedStyle* row_style;
    // Header rows have one slot and all other rows share the second.
    StyleSlot& slot = tc.row_slots[is_header ? 0 : 1];
    if (row_eligible && slot) {
      ++tc.n.row_hit;
      row_style = &*slot;
    } else {
      ++tc.n.row_miss;
      if (row_eligible) {
        slot = scanned_place ? *tc.shared(*src.node, row_info, gs) : tc.compute(*src.node, row_info, gs, false);
        row_style = &*slot;
      } else {
        own_row = scanned_place ? *tc.shared(*src.node, row_info, gs)
                                : tc.compute(*src.node, row_info, gs, !src.anonymous());
        row_style = &*own_row;
      }
    }
    tc.n.row_style += since(t);
    const style::ComputedStyle& rs = *row_style;
    // The cells match against this record, with the row's place as changed above.
    env.ancestors.push_back(row_info);
    const bool row_counts = !src.anonymous() && rs.display != DisplayValue::None && rs.display != DisplayValue::Contents;
    if (row_counts && env.enter_counters) env.enter_counters(*src.node, rs);

    const Pt row_height = is_length_set(rs.box->height)
                              ? std::max(Pt(), css::resolve_length(rs.box->height, Pt(), rs.font_size,
                                                                   rs.root_font_size))
                              : Pt();
    // A collapsed group collapses each of its rows, but only rows in a real group look at it, as
    // rows directly in the table have a made-up one.
    const bool row_collapsed = rs.visibility == css::Visibility::Collapse ||
                               (src.in_row_group && gs.visibility == css::Visibility::Collapse);
    const layout::BorderSides row_border = border_block(rs);
    const layout::BorderSides group_border = border_block(gs);

    // In a table the check knows: the row's record, and the context its
    // cells are given (an anonymous row's cells are children of its parent).
    layout::CellSemantics row_part;
    walk::TablePartContext cells_passed;
    if (keyed) {
      // The rows of a group share the context it passes.
      if (parent != passing_parent) {
        const walk::TablePartContext in_table{tc.map_table_key, 0, 0};
        passing_parent = parent;
        row_passed = !parent || parent == &table ? in_table : walk::enter_table_part(*parent, src.parent_key, in_table);
      }
      row_part = tc.part_semantics(*src.node, src.key, row_passed);
      cells_passed = src.anonymous() ? row_passed : walk::enter_table_part(*src.node, src.key, row_passed);
    }

    TableRow row;
    // The column the next cell would take.
    size_t cursor = 0;
    auto add_placeholder = [&](size_t col) {
      // Stands in for a spanning cell in a row it reaches into. The clone leaves the shared cell
      // untouched, so the borders and flags of this row can be set on it.
      TableCell p = TableCell::clone_fresh(*carried[col].cell);
      layout::CellLook& look = p.edit_look();
      look.row_border = row_border;
      look.group_border = group_border;
      tc.share_look(p);
      p.first_row_in_group = src.index_in_group == 1;
      p.last_row_in_group = src.index_in_group == src.group_row_count;
      p.row_collapsed = row_collapsed;
      p.semantics = keyed ? row_part : layout::CellSemantics::of(tc.row_semantics());
      row.push_back(std::move(p));
    };
    // Spans carried on to the next row: one row fewer each.
    next.resize(carried.size());
    for (size_t i = 0; i < carried.size(); ++i) {
      // A cell with rowspan 3 arrives in the second row with 2 left and is passed on with 1. In
      // the third row 1 is below 2, so it ends there, having made two placeholders.
      if (carried[i].cell && carried[i].rows_left >= 2) next[i] = {carried[i].cell, carried[i].rows_left - 1};
    }
    std::vector<const markup::DomNode*> cell_nodes;
    std::vector<uint64_t> cell_keys;  // by cell, when keyed
    if (src.anonymous()) {
      cell_nodes = anonymous_cells[src.cells];
      cell_keys = anonymous_keys[src.cells];
    } else {
      uint64_t next_cell_key = src.key + 1;
      for (const auto& c : (*src.node).child_nodes()) {
        if (c->is_element()) {
          // Every element child is taken as a cell whatever its tag, and compile_cell drops those
          // that are not displayed.
          cell_nodes.push_back(c.get());
          if (keyed) cell_keys.push_back(next_cell_key);
        }
        if (keyed) next_cell_key += walk::subtree_key_count(*c);
      }
    }
    row.reserve(cell_nodes.size() + carried.size());
    for (size_t k = 0; k < cell_nodes.size(); ++k) {
      const markup::DomNode* cn = cell_nodes[k];
      if (keyed) {
        // finish_cell reads these two fields from the compiler, so they must be set before each
        // compile_cell.
        tc.cell_part_key = cell_keys[k];
        tc.cell_part_context = cells_passed;
      }
      // Columns covered from above come first. If a cell above spans two rows in column 0, this
      // row's first cell lands in column 1.
      while (cursor < carried.size() && carried[cursor].cell) {
        add_placeholder(cursor);
        ++cursor;
      }
      t = tick();
      css::ElementInfo& cell_info = tc.cell_info;  // in the compiler: see the style slots
      cell_info = env.info_of(*cn);
      ++tc.n.cell_info_calls;
      tc.n.cell_info += since(t);
      std::optional<TableCell> cell = tc.compile_cell(*cn, cell_info, cursor, rs, row_eligible, src.section, src,
                                                      row_height, row_collapsed, row_border, group_border, gs);
      // A hidden cell leaves the cursor where it is, so the next cell takes its column.
      if (!cell) continue;
      // A table holds at most kMaxTableColumns columns: spans stop there.
      // Cells past the last column are dropped.
      if (cursor >= kMaxTableColumns) continue;
      // The check above keeps the cursor below the limit, so the subtraction cannot wrap and
      // leaves a span of at least 1.
      if (cell->colspan > kMaxTableColumns - cursor) cell->colspan = kMaxTableColumns - cursor;
      const uint64_t span = cell->colspan;
      if (cell->rowspan >= 2 && cursor < kMaxTableColumns) {
        const size_t end = static_cast<size_t>(std::min<uint64_t>(cursor + span, kMaxTableColumns));
        if (next.size() < end) next.resize(end);
        // Copied before the cell is moved into the row below. A cell at column 1 with colspan 2
        // and rowspan 3 puts this one copy into next[1] and next[2], each with 2 rows left.
        auto shared = std::make_shared<const TableCell>(*cell);
        for (size_t c = cursor; c < end; ++c) next[c] = {shared, cell->rowspan - 1};
      }
      row.push_back(std::move(*cell));
      cursor = cursor + span < cursor ? SIZE_MAX : cursor + span;
    }
    // Spans to the right of the row's last cell still need their placeholders.
    for (; cursor < carried.size(); ++cursor)
      if (carried[cursor].cell) add_placeholder(cursor);
    // Scopes close from the inside out, the row before its group. A continue added above this
    // point in the row loop would leave counters open and records on the ancestor stack.
    if (row_counts && env.leave_counters) env.leave_counters(*src.node);
    if (group_counts && src.index_in_group >= src.group_row_count && env.leave_counters) env.leave_counters(*parent);
    env.ancestors.pop_back();
    if (group_pushed) env.ancestors.pop_back();
    // Nothing reads the row's records again: a long table holds those of
    // the rows still ahead only.
    if (!src.anonymous()) walk::release_element_records(env.ctx, *src.node);
    // A row without cells or placeholders is left out, so positions in body_rows can differ from
    // those in the document. The lists filled below go by body_rows.
    if (row.empty()) continue;
    // Header rows get no entry in the metadata, fragmentation and keep lists, whose indices refer
    // to body_rows alone.
    if (is_header) {
      header_rows.push_back(std::move(row));
      continue;
    }
    body_rows.push_back(std::move(row));
    std::vector<std::pair<std::string, std::string>> meta;
    // Splits at semicolons and then at the first equals sign: "a=1; b = x=y; c" gives a with "1"
    // and b with "x=y". Pieces without an equals sign or with an empty key are passed over. For an
    // anonymous row the attribute is that of its first cell.
    if (auto v = markup::get_attribute(src.node->attributes(), "data-mq")) {
      std::string_view rest = *v;
      while (!rest.empty()) {
        const size_t semi = rest.find(';');
        std::string_view piece = trim_html(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim_html(piece.substr(0, eq));
        if (key.empty()) continue;
        meta.emplace_back(std::string(key), std::string(trim_html(piece.substr(eq + 1))));
      }
    }
    const size_t index = body_rows.size() - 1;
    push_row_entry(metadata, index, std::move(meta));
    push_row_entry(fragmentation, index, fragmentation_of(rs));
    std::optional<layout::KeepTogetherBlock> block;
    if (src.section == Section::Body && src.in_row_group &&
        (gs.break_inside == css::BreakInsideValue::Avoid || gs.break_inside == css::BreakInsideValue::AvoidPage)) {
      // Finds the group's first row by stepping back from this one. If this is index 6 in
      // body_rows and the third row of a group of 4, the block starts at 6 - 2 = 4 and ends before
      // 8. The min keeps the subtraction from wrapping.
      const size_t first = body_rows.size() - 1 - std::min(body_rows.size() - 1, size_t(src.index_in_group - 1));
      block = layout::KeepTogetherBlock{first, first + src.group_row_count};
    }
    push_row_entry(keep, index, std::move(block));
    // Counted after empty rows were left out, so the number matches the rows really stored.
    if (src.section == Section::Footer) ++footer_count;
  }
  for (auto* list : {&header, &body, &footer}) std::vector<RowSource>().swap(*list);
  // A table with header rows alone has them laid out as its body, as there would be nothing for a
  // header to repeat above.
  if (!header_rows.empty() && body_rows.empty()) {
    body_rows = std::move(header_rows);
    header_rows.clear();
    metadata.clear();
    fragmentation.clear();
    keep.clear();
    footer_count = 0;
  }
  if (env.options.log) {
    diag::DebugLog& log = *env.options.log;
    const auto& id = env.options.document_id;
    // Measured from start to end, so the time of nested tables is included.
    log.write_span("story.table", id, diag::ms_since(started));
    log.write_span("story.table.row_style", id, tc.n.row_style);
    log.write_span("story.table.cell_style", id, tc.n.cell_style);
    log.write_span("story.table.cell_text", id, tc.n.cell_text);
    log.write_span("story.table.glyph_report", id, tc.n.glyph_report);
    log.write_span("story.table.row_info", id, tc.n.row_info);
    log.write_span("story.table.cell_info", id, tc.n.cell_info);
    const std::pair<std::string_view, uint64_t> counts[] = {
        {"rows", tc.n.rows},           {"cells", tc.n.cells},
        {"text_chars", tc.n.text_chars}, {"row_style_cache_hit", tc.n.row_hit},
        {"row_style_cache_miss", tc.n.row_miss}, {"cell_style_cache_hit", tc.n.cell_hit},
        {"cell_style_cache_miss", tc.n.cell_miss}, {"glyph_report_calls", tc.n.glyph_report_calls},
        {"row_info_calls", tc.n.row_info_calls}, {"cell_info_calls", tc.n.cell_info_calls}};
    log.write_counts("story.table", id, counts);
  }
  // Drops whatever the compile may have left above the depth noted at the start, so the caller's
  // stack is as it was.
  if (env.ancestors.size() > depth) env.ancestors.resize(depth);

  // The table is put together in a frame of its own (its copies would
  // take room in this one).
  return [&]() __attribute__((noinline)) {
    // Taken before body_rows is moved into the table, and needed for the ranges below. The
    // keep-together ranges are worked out before the move for the same reason.
    const size_t total = body_rows.size();
    // Rows bound by row-spanning cells join the break-inside-avoid groups.
    std::vector<std::optional<layout::KeepTogetherBlock>> blocks = layout::keep_together_ranges(body_rows, keep);
    std::vector<std::optional<layout::KeepTogetherBlock>>().swap(keep);
    layout::TableFlowable t = layout::TableFlowable::new_table(std::move(body_rows));
    t = layout::TableFlowable::set_header_rows(std::move(t), std::move(header_rows));
    t.repeat_header = true;
    // Ranges leave out their end: 10 rows with 2 in the footer give a body of 0 to 8 and a footer
    // of 8 to 10. The min keeps the unsigned subtraction from wrapping.
    t.body_range = {0, total - std::min(total, footer_count)};
    t.footer_range = {t.body_range.second, total};
    t.repeat_footer = footer_count > 0;
    t.shade_header = false;
    t = layout::TableFlowable::set_row_metadata(std::move(t), std::move(metadata));
    t = layout::TableFlowable::set_row_fragmentation(std::move(t), std::move(fragmentation));
    t = layout::TableFlowable::set_keep_together(std::move(t), std::move(blocks));
    t = layout::TableFlowable::set_column_widths(std::move(t), std::move(columns.widths));
    t = layout::TableFlowable::set_collapsed_columns(std::move(t), std::move(columns.collapsed));
    t = layout::TableFlowable::set_column_borders(std::move(t), std::move(columns.borders));
    t = layout::TableFlowable::set_column_group_borders(std::move(t), std::move(columns.group_borders));
    t.fragmentation = fragmentation_of(table_style);
    // Only a table outside the semantic map gets here without a node, and its new one carries the
    // spare key taken at the start.
    if (!table_node) {
      auto own = std::make_shared<canvas::TableSemanticNode>();
      own->table_key = tc.table_key;
      table_node = std::move(own);
    }
    t.semantics = std::move(table_node);
    return t;
  }();
}

// Gathers the caption's visible text into at most one paragraph. A caption without text still
// returns a container with the caption role, so the result is never null.
layout::FlowableBox compile_table_caption(const markup::DomNode& caption, const style::ComputedStyle& cs,
                                          TableCompileEnv& env) {
  static const std::string kCaption = "Caption";
  std::string raw;
  // The caption must be on the stack while the styles of its child elements decide which text is
  // visible.
  env.ancestors.push_back(env.info_of(caption));
  walk::collect_visible_text(&env.ctx, caption, env.styles, cs, env.ancestors, raw);
  env.ancestors.pop_back();
  std::string text = collapse_white_space(raw, cs.white_space, false);
  const std::string_view trimmed = trim_html(text);
  std::vector<layout::FlowableBox> kids;
  if (!trimmed.empty()) {
    const uint8_t ws = cs.white_space;
    const bool preserve = ws == 1 || ws == 3 || ws == 4 || ws == 6;
    // `trimmed` is a view into `text`, so a new string is made from it before the assignment, and
    // the view must not be read after this line. Where spaces are preserved the untrimmed text is
    // kept.
    if (!preserve) text = std::string(trimmed);
    text = apply_text_transform(text, cs.text_transform);
    layout::ParagraphSettings settings;
    settings.style = style::build_text_style(cs);
    settings.fonts = env.fonts;
    settings.preserve_spaces = preserve;
    settings.no_wrap = ws == 1 || ws == 2 || cs.text_wrap_mode == 1;
    auto p = std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain_styled(settings, std::move(text)));
    const bool rtl = cs.direction == 1;
    // The same mapping as in finish_cell.
    switch (cs.text_align) {
      case 0: case 2: p->align = rtl ? 2 : 0; break;
      case 1: p->align = rtl ? 0 : 2; break;
      case 3: p->align = 0; break;
      case 4: p->align = 1; break;
      case 5: p->align = 2; break;
      default: p->align = 3; break;
    }
    p->break_spaces = ws == 4;
    // 750 thousandths of a point are one CSS pixel. A line height of 18pt is 24 whole pixels and
    // leaves no remainder, while 14.4pt is 19.2 pixels and leaves 150, which sets the flag if the
    // style uses pixel metrics.
    p->fractional_px_line_height =
        settings.style.pixel_metrics() && settings.style.line_height.to_milli() % 750 != 0;
    p->role = std::make_shared<const std::string>(kCaption);
    kids.push_back(std::move(p));
  }
  auto box = std::make_unique<layout::ContainerFlowable>(std::move(kids), cs.font_size, cs.root_font_size);
  box->set_structure_role(kCaption);
  return box;
}
}  // namespace miraloten::html
