/*
 * Builds and edits the content of tables: cells with their looks and semantic keys, and the rows
 * and per-row lists a fragment points to. Cells share looks through counted pointers, and
 * fragments share their `TableData` the same way, so writers go through `edit_look` or
 * `data_for_write`, which copy what another owner still holds. Both also drop measurements made
 * from the old values. Semantic nodes are packed into a few integers where their keys fit and held
 * on the heap otherwise, with the accessors hiding which form is in use.
 */
#include "layout/tables/table_model.h"

#include <algorithm>
#include <cmath>

#include "font/faces/registry.h"

namespace miraloten::layout {

namespace {

// The line height of a cell: with "normal", the face's own spacing at the
// size when that is taller than the style's line height.
Pt effective_line_height(const style::TextStyle& style, const font::FontRegistry* registry) {
  if (!style.normal_line_height || !registry || !style.font_name) return style.line_height;
  const font::FontFace* face = registry->find_face(*style.font_name);
  if (!face) return style.line_height;
  // The descender is subtracted, so a negative one adds to the height. With ascender 800,
  // descender -200 and line gap 90 the sum is 1090; at 10pt that is 10000 * 1090 / 1000 = 10900
  // milli-points, or 10.9pt. A style line height of 12pt would still win below.
  const int64_t sum = int64_t(face->metrics.ascender) - int64_t(face->metrics.descender) + face->metrics.line_gap;
  if (sum <= 0) return style.line_height;
  const int64_t size_milli = style.font_size.to_milli();  // already rounded half away from zero
  const long double natural = static_cast<long double>(size_milli) * static_cast<long double>(sum) / 1000.0L;
  const Pt natural_height = Pt::from_milli(static_cast<int64_t>(std::llroundl(natural)));
  return std::max(style.line_height, natural_height);
}

BorderSides default_border_sides() { return BorderSides{}; }

// Makes a per-row list exactly n long, padding with fill; a list of fills
// alone is kept empty (readers take a row past the end as the fill).
template <typename T>
void fit_length(std::vector<T>& list, size_t n, const T& fill) {
  // An empty list passes this test too and stays empty. The whole list is checked, entries past n
  // included, so one differing entry there keeps the list at full length.
  if (std::all_of(list.begin(), list.end(), [&](const T& v) { return v == fill; })) {
    // Swapping with an empty vector gives the storage back, which `clear()` would not.
    std::vector<T>().swap(list);
    return;
  }
  list.resize(n, fill);
}

}  // namespace

uint32_t next_table_id() {
  // Relaxed order is enough: callers need distinct numbers, and no other data is published through
  // the counter.
  static std::atomic<uint32_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

namespace {
uint64_t next_look_serial() {
  static std::atomic<uint64_t> counter{1};  // 0 marks no look
  return counter.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// A serial belongs to one look object. Copies in this code assign the `CellLookValues` part alone,
// so the new look keeps the serial it got here.
CellLook::CellLook() : serial(next_look_serial()) {}

const SharedCellLook& default_cell_look() {
  // This static keeps a reference of its own, so a cell holding the default look sees a use count
  // of at least 2 and `edit_look` copies it instead of changing it for all its users.
  static const SharedCellLook kLook = std::make_shared<CellLook>();
  return kLook;
}

TableCell TableCell::new_cell(std::string text, style::TextStyle style, uint8_t text_align, VerticalAlign valign,
                              Sides padding, std::optional<RgbColor> background, Sides border_widths,
                              RgbColor border_color, std::optional<CellShadow> shadow, SharedText role,
                              std::optional<std::string> scope, uint64_t colspan, Pt root_font_size,
                              std::shared_ptr<const font::FontRegistry> font_registry, bool preserve_whitespace,
                              bool no_wrap) {
  auto look = std::make_shared<CellLook>();
  // Both values are read from `style` before it is moved into the look on the lines below;
  // `font_registry` is likewise moved only later.
  look->line_height = effective_line_height(style, font_registry.get());
  look->width_font_size = style.font_size;
  look->style = std::move(style);
  look->text_align = text_align;
  look->valign = valign;
  look->padding = std::move(padding);
  look->background = background;
  look->border_widths = std::move(border_widths);
  look->border_color = border_color;
  look->border_colors = {border_color, border_color, border_color, border_color};
  look->shadow = std::move(shadow);
  look->role = std::move(role);
  look->scope = std::move(scope);
  look->width_root_font_size = root_font_size;
  look->root_font_size = root_font_size;
  look->font_registry = std::move(font_registry);
  look->preserve_whitespace = preserve_whitespace;
  look->no_wrap = no_wrap;
  look->row_border = default_border_sides();
  look->group_border = default_border_sides();
  TableCell cell;
  cell.text = std::move(text);
  cell.look = std::move(look);
  // A span of 0 counts as 1, and one too large for 32 bits is cut to UINT32_MAX instead of
  // wrapping to a small number.
  cell.colspan = colspan == 0 ? 1 : uint32_t(std::min<uint64_t>(colspan, UINT32_MAX));
  cell.rowspan = 1;
  return cell;
}

namespace {

// A key kept in 32 bits: 0 stands for none, so a present key must be 1 or more.
bool fits_key(const std::optional<uint64_t>& key) { return !key || (*key >= 1 && *key <= UINT32_MAX); }
// The cast loses nothing only for keys that `fits_key` has accepted, so test first.
uint32_t small_key(const std::optional<uint64_t>& key) { return key ? uint32_t(*key) : 0; }
std::optional<uint64_t> key_or_none(uint32_t key) { return key ? std::optional<uint64_t>(key) : std::nullopt; }

}  // namespace

// Packs the node's keys into this object, or returns false with nothing written when a key is out
// of range or the node has a field the packed form has no room for. The table key is stored plus
// one, so that key 0 differs from "no packed keys"; hence UINT32_MAX itself is refused. Table 4,
// cell 9, row 2, group 3 become 5, 9 and 2 | 3 << 32 = 12884901890.
bool CellSemantics::take_keys(const canvas::TableSemanticNode& n) {
  if (!(n.table_key < UINT32_MAX && fits_key(n.cell_key) && fits_key(n.row_key) && fits_key(n.group_key) &&
        !n.row_span_end && !n.header_cells && n.header_issues.empty()))
    return false;
  table_plus_one_ = uint32_t(n.table_key + 1);
  cell_ = small_key(n.cell_key);
  rest_ = uint64_t(small_key(n.row_key)) | uint64_t(small_key(n.group_key)) << 32;
  return true;
}

// Stores the address of a heap-allocated reference in `rest_`, with `table_plus_one_` 0 to mark
// that `rest_` is not a pair of keys. The old `rest_` is overwritten without being freed, so call
// this on an object that holds no node. A null node leaves the object absent.
void CellSemantics::hold(NodeRef node) {
  table_plus_one_ = cell_ = 0;
  rest_ = node ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(new NodeRef(std::move(node)))) : 0;
}

void CellSemantics::release() {
  // `held()` is null for packed keys, and deleting null does nothing. It has to come before the
  // fields are cleared, since they contain the pointer.
  delete held();
  table_plus_one_ = cell_ = 0;
  rest_ = 0;
}

CellSemantics::CellSemantics(const CellSemantics& o) {
  // A held node needs a heap reference of its own: copying `rest_` would leave two objects
  // deleting the same pointer. The node itself stays shared.
  if (const NodeRef* node = o.held())
    hold(*node);
  else
    table_plus_one_ = o.table_plus_one_, cell_ = o.cell_, rest_ = o.rest_;
}

CellSemantics& CellSemantics::operator=(const CellSemantics& o) {
  if (this != &o) {
    // The copy is made before the old state is released, so an allocation that throws leaves this
    // object as it was.
    CellSemantics copy(o);
    *this = std::move(copy);
  }
  return *this;
}

CellSemantics& CellSemantics::operator=(CellSemantics&& o) noexcept {
  if (this != &o) {
    // Frees a reference held here before its address is overwritten. Clearing the source
    // afterwards hands over ownership, so that the pointer is deleted once.
    release();
    table_plus_one_ = o.table_plus_one_, cell_ = o.cell_, rest_ = o.rest_;
    o.table_plus_one_ = o.cell_ = 0;
    o.rest_ = 0;
  }
  return *this;
}

bool CellSemantics::operator==(const CellSemantics& o) const {
  const NodeRef* a = held();
  const NodeRef* b = o.held();
  // Held nodes are compared by address, not by content: two nodes made separately with equal
  // fields differ. A held node never equals packed keys.
  if (a || b) return a && b && *a == *b;
  return table_plus_one_ == o.table_plus_one_ && cell_ == o.cell_ && rest_ == o.rest_;
}

CellSemantics CellSemantics::of(std::shared_ptr<const canvas::TableSemanticNode> node) {
  CellSemantics out;
  // When the keys fit, the caller's node is not kept, and `node()` later builds a different object
  // with the same keys.
  if (node && !out.take_keys(*node)) out.hold(std::move(node));
  return out;
}

CellSemantics CellSemantics::of(canvas::TableSemanticNode&& node) {
  CellSemantics out;
  // A refused `take_keys` has only read the node, so it can still be moved whole.
  if (!out.take_keys(node)) out.hold(std::make_shared<const canvas::TableSemanticNode>(std::move(node)));
  return out;
}

// None both for absent semantics and for a held node, so a caller that gets none must still ask
// `node()`. The table key comes out still plus one, as the matching `of(Keys)` expects it.
std::optional<CellSemantics::Keys> CellSemantics::keys() const {
  if (table_plus_one_ == 0) return std::nullopt;
  return Keys{table_plus_one_, cell_, row(), group()};
}

CellSemantics CellSemantics::of(Keys keys) {
  CellSemantics out;
  if (keys.table_plus_one == 0) return out;  // absent
  out.table_plus_one_ = keys.table_plus_one;
  out.cell_ = keys.cell;
  out.rest_ = uint64_t(keys.row) | uint64_t(keys.group) << 32;
  return out;
}

uint64_t CellSemantics::table_key() const {
  if (const NodeRef* node = held()) return (*node)->table_key;
  // An absent object also answers 0, so this value alone does not tell it from table key 0.
  return table_plus_one_ ? uint64_t(table_plus_one_ - 1) : 0;
}
std::optional<uint64_t> CellSemantics::cell_key() const {
  if (const NodeRef* node = held()) return (*node)->cell_key;
  // No test of `table_plus_one_` is needed, as `cell_` is set to 0 whenever the object is emptied
  // or holds a node.
  return key_or_none(cell_);
}
std::optional<uint64_t> CellSemantics::row_key() const {
  if (const NodeRef* node = held()) return (*node)->row_key;
  return table_plus_one_ ? key_or_none(row()) : std::nullopt;
}
std::optional<uint64_t> CellSemantics::group_key() const {
  if (const NodeRef* node = held()) return (*node)->group_key;
  return table_plus_one_ ? key_or_none(group()) : std::nullopt;
}

std::shared_ptr<const canvas::TableSemanticNode> CellSemantics::node() const {
  if (const NodeRef* node = held()) return *node;
  if (!present()) return nullptr;
  // Packed keys give a new node at each call, so two results for the same cell are equal in
  // content but not in address.
  auto n = std::make_shared<canvas::TableSemanticNode>();
  n->table_key = table_key();
  n->cell_key = cell_key();
  n->row_key = row_key();
  n->group_key = group_key();
  return n;
}

std::shared_ptr<const canvas::TableSemanticNode> CellSemantics::without_cell_fields(bool keep_row_key) const {
  if (!present()) return nullptr;
  auto n = std::make_shared<canvas::TableSemanticNode>();
  n->table_key = table_key();
  n->group_key = group_key();
  if (keep_row_key) n->row_key = row_key();
  return n;
}

// Makes an invisible placeholder from a cell: the semantics, row flags and look values carry over,
// while text, content and source id do not. The spans are not taken over either.
TableCell TableCell::clone_fresh(const TableCell& source) {
  TableCell cell;
  cell.semantics = source.semantics;
  cell.first_row_in_group = source.first_row_in_group;
  cell.last_row_in_group = source.last_row_in_group;
  cell.row_collapsed = source.row_collapsed;
  cell.placeholder = true;
  cell.line_cache = source.line_cache;  // measurements survive the copy
  auto look = std::make_shared<CellLook>();
  // Assigning through the base leaves out the serial, so the new look is not mistaken for the
  // source's once its fields change below.
  if (source.look) static_cast<CellLookValues&>(*look) = *source.look;
  look->shadow.reset();
  look->background.reset();
  look->width.reset();
  look->role.reset();
  look->scope.reset();
  look->visible = false;
  cell.look = std::move(look);
  return cell;
}

namespace {

// A fresh extras record (another cell may share the old one); none when
// both fields are empty.
std::shared_ptr<const CellExtras> make_extras(std::shared_ptr<const Flowable> content, SharedText source_id) {
  if (!content && !source_id) return nullptr;
  return std::make_shared<const CellExtras>(CellExtras{std::move(content), std::move(source_id)});
}

}  // namespace

void TableCell::set_content(std::shared_ptr<const Flowable> content) {
  // The record is replaced as a whole, so the other field is carried over from the old one;
  // `set_source_id` does the same the other way round.
  extras = make_extras(std::move(content), extras ? extras->source_id : nullptr);
}

void TableCell::set_source_id(SharedText id) {
  extras = make_extras(extras ? extras->content : nullptr, std::move(id));
}

// Gives the cell a look that no other cell shares and returns it for writing. Copying the cell
// afterwards shares the look again, so call this anew for later edits instead of keeping the
// reference.
CellLook& TableCell::edit_look() {
  // use_count counts strong references only; looks are never held weakly.
  if (!look || look.use_count() != 1) {
    auto copy = std::make_shared<CellLook>();
    if (look) static_cast<CellLookValues&>(*copy) = *look;
    look = std::move(copy);
  } else {
    // The caller may change the text style: widths measured in it go.
    const_cast<CellLook&>(*look).serial = next_look_serial();
  }
  text_width = 0;
  // Made by make_shared<CellLook> above or here: never a const object.
  return const_cast<CellLook&>(*look);
}

// The widest row by summed column spans, or the longest per-column list if that is longer, and at
// least 1. Rows with spans 2 + 1 + 3 and 4 give 6; a `collapsed_columns` list of 8 entries would
// raise that to 8.
size_t TableData::column_count() const {
  size_t count = 1;
  auto widen = [&count](const std::vector<TableRow>& rows) {
    for (const TableRow& row : rows) {
      uint64_t sum = 0;
      for (const TableCell& cell : row) {
        const uint64_t span = cell.colspan == 0 ? 1 : cell.colspan;
        // Compares before adding, so that the sum stops at UINT64_MAX instead of wrapping round to
        // a small count.
        sum = sum > UINT64_MAX - span ? UINT64_MAX : sum + span;
      }
      if (row.empty()) sum = 1;
      count = std::max<size_t>(count, static_cast<size_t>(std::min<uint64_t>(sum, SIZE_MAX)));
    }
  };
  widen(header_rows);
  widen(body_rows);
  count = std::max({count, column_widths.size(), column_borders.size(), column_group_borders.size(),
                    collapsed_columns.size()});
  return count;
}

// Joins the given blocks and the reach of spanning cells into disjoint half-open row ranges, and
// gives each row in a range that whole range. The result is empty when there is nothing to keep
// together, else one entry per body row.
std::vector<std::optional<KeepTogetherBlock>> keep_together_ranges(
    const std::vector<TableRow>& body_rows, const std::vector<std::optional<KeepTogetherBlock>>& avoid_groups) {
  const size_t n = body_rows.size();
  std::vector<KeepTogetherBlock> ranges;
  for (size_t r = 0; r < n && r < avoid_groups.size(); ++r) {
    if (const auto& block = avoid_groups[r]) {
      // Blocks are cut at the last row, and one that starts at or past its end is dropped.
      const size_t end = std::min(block->end_row, n);
      if (block->first_row < end) ranges.push_back({block->first_row, end});
    }
  }
  for (size_t r = 0; r < n; ++r) {
    for (const TableCell& cell : body_rows[r]) {
      if (cell.placeholder || cell.rowspan <= 1) continue;
      // A span may run past the table: rowspan 5 on row 8 of 10 reaches 2 rows, giving [8, 10). On
      // the last row it reaches 1 and makes no range.
      const uint64_t reach = std::min<uint64_t>(cell.rowspan, n - r);
      if (reach > 1) ranges.push_back({r, r + static_cast<size_t>(reach)});
    }
  }
  if (ranges.empty()) return {};
  // The merge below looks only at the next range, which is enough once they are in order of first
  // row.
  std::sort(ranges.begin(), ranges.end(),
            [](const KeepTogetherBlock& a, const KeepTogetherBlock& b) { return a.first_row < b.first_row; });
  std::vector<std::optional<KeepTogetherBlock>> out(n);
  size_t i = 0;
  while (i < ranges.size()) {
    KeepTogetherBlock merged = ranges[i++];
    // Ranges must overlap to merge; ones that merely touch stay apart, leaving a break possible
    // between them. [0, 3), [2, 5) and [4, 6) become [0, 6), but [0, 2) and [2, 4) remain two.
    while (i < ranges.size() && ranges[i].first_row < merged.end_row) {
      // The maximum matters when a range lies inside the merged one: [0, 6) followed by [1, 3)
      // must still end at 6.
      merged.end_row = std::max(merged.end_row, ranges[i].end_row);
      ++i;
    }
    for (size_t r = merged.first_row; r < merged.end_row; ++r) out[r] = merged;
  }
  return out;
}

// Returns content that this table alone owns, copying it first when another fragment shares it. A
// memoized pass holds the data in its key and so counts as an owner too.
TableData& TableFlowable::data_for_write() {
  if (!data) data = std::make_shared<TableData>();
  // use_count counts strong references only; TableData is never held weakly.
  if (data.use_count() != 1) data = std::make_shared<TableData>(*data);
  // Cached layouts describe the content before the write, so they are dropped along with this
  // fragment's memo. Finish the change before laying out again, as a layout made in between would
  // be stale.
  data->layout_cache.reset();
  pass_memo.store(nullptr);
  return *data;
}

TableFlowable TableFlowable::new_table(std::vector<TableRow> body_rows) {
  TableFlowable table;
  auto data = std::make_shared<TableData>();
  // Counted before the rows are moved away. The footer range starts out empty at the end of the
  // body rows, [n, n).
  const size_t n = body_rows.size();
  data->body_rows = std::move(body_rows);
  table.data = std::move(data);
  table.body_range = {0, n};
  table.footer_range = {n, n};
  table.border_colors = {};
  table.id = next_table_id();
  return table;
}

// Like the setters below, takes the table by value and returns it: a caller that passes a copy
// keeps its own rows, because the shared content is copied before the write.
TableFlowable TableFlowable::set_header_rows(TableFlowable table, std::vector<TableRow> rows) {
  table.data_for_write().header_rows = std::move(rows);
  return table;
}

TableFlowable TableFlowable::set_row_metadata(TableFlowable table,
                                              std::vector<std::vector<std::pair<std::string, std::string>>> metadata) {
  TableData& data = table.data_for_write();
  // The length comes from the body rows present now. Rows without an entry get an empty list, and
  // surplus entries are cut.
  fit_length(metadata, data.body_rows.size(), {});
  data.row_metadata = std::move(metadata);
  return table;
}

TableFlowable TableFlowable::set_row_fragmentation(TableFlowable table, std::vector<FragmentationProps> props) {
  TableData& data = table.data_for_write();
  fit_length(props, data.body_rows.size(), FragmentationProps{});
  data.row_fragmentation = std::move(props);
  return table;
}

TableFlowable TableFlowable::set_keep_together(TableFlowable table,
                                               std::vector<std::optional<KeepTogetherBlock>> blocks) {
  TableData& data = table.data_for_write();
  // Fits the list's length only; the blocks are stored as given. The empty list that
  // `keep_together_ranges` returns passes through unchanged.
  fit_length(blocks, data.body_rows.size(), std::optional<KeepTogetherBlock>{});
  data.keep_together = std::move(blocks);
  return table;
}

TableFlowable TableFlowable::set_column_widths(TableFlowable table, std::vector<ColumnWidthSpec> widths) {
  // Per-column lists are not fitted to the rows: their length counts in `column_count()`, so a
  // longer list widens the table.
  table.data_for_write().column_widths = std::move(widths);
  return table;
}

TableFlowable TableFlowable::set_column_borders(TableFlowable table,
                                                std::vector<std::optional<ColumnBorderSpec>> borders) {
  table.data_for_write().column_borders = std::move(borders);
  return table;
}

TableFlowable TableFlowable::set_column_group_borders(TableFlowable table, std::vector<ColumnGroupBorderSpec> borders) {
  table.data_for_write().column_group_borders = std::move(borders);
  return table;
}

TableFlowable TableFlowable::set_collapsed_columns(TableFlowable table, std::vector<bool> collapsed) {
  table.data_for_write().collapsed_columns = std::move(collapsed);
  return table;
}

TableFlowable TableFlowable::set_table_role(TableFlowable table) {
  // One string serves all tables. The role sits on the fragment and not in its shared content, so
  // setting it needs no copy and leaves cached layouts in place.
  static const SharedText kTable = std::make_shared<const std::string>("Table");
  table.role = kTable;
  return table;
}

}  // namespace miraloten::layout
