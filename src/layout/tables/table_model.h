// The table model: cells grouped into rows, the content that every fragment
// of one table shares, and the table-level fields each fragment carries.
// Fragments share one TableData; the builders copy it before changing it
// when another fragment still holds it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "css/values/lengths.h"
#include "core/poison_mutex.h"
#include "layout/core/flowable.h"
#include "layout/text/paragraph.h"
#include "style/computed/text_style.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::layout {

using SharedText = std::shared_ptr<const std::string>;

struct RgbColor {
  float r = 0, g = 0, b = 0;
  bool operator==(const RgbColor&) const = default;
};

// Border style codes: 0 solid, 1 dotted, 2 dashed, 3 double, 4 groove,
// 5 ridge, 6 inset, 7 outset. none and hidden are stored as 0; a hidden
// side has its own flag.
enum BorderStyleCode : uint8_t {
  kBorderSolid, kBorderDotted, kBorderDashed, kBorderDouble, kBorderGroove, kBorderRidge, kBorderInset,
  kBorderOutset,
};

enum class VerticalAlignKind : uint8_t { Baseline, BaselineShift, Top, TextTop, Middle, TextBottom, Bottom };
struct VerticalAlign {
  VerticalAlignKind kind = VerticalAlignKind::Baseline;
  Pt shift;  // BaselineShift only
  bool operator==(const VerticalAlign&) const = default;
};

enum class BorderCollapse : uint8_t { Collapse = 0, Separate = 1 };

struct CellShadow {
  css::LengthValue offset_x, offset_y, blur, spread;
  std::optional<std::string> text;
  RgbColor color;
  float alpha = 1;
  bool inset = false;
  bool operator==(const CellShadow&) const = default;
};

struct FragmentationProps {
  std::optional<std::pair<uint8_t, uint8_t>> value;  // presence word, value word
  uint64_t orphans = 2, widows = 2;
  uint8_t break_inside = 0, break_before = 0, break_after = 0;
  bool operator==(const FragmentationProps&) const = default;
};

using Sides = std::array<css::LengthValue, 4>;  // top, right, bottom, left

// One side set of a box's borders.
struct BorderSides {
  Sides widths = {css::LengthValue::absolute(Pt()), css::LengthValue::absolute(Pt()),
                  css::LengthValue::absolute(Pt()), css::LengthValue::absolute(Pt())};
  std::array<RgbColor, 4> colors{};
  std::array<uint8_t, 4> styles{};
  std::array<bool, 4> hidden{};
  bool operator==(const BorderSides&) const = default;
};

struct CellLine {
  std::string text;
  Pt width;
  Pt natural_width;
  bool operator==(const CellLine&) const = default;
};
// A cell's text broken into lines; shared and never changed once built.
using CellLines = std::vector<CellLine>;
using SharedCellLines = std::shared_ptr<const CellLines>;

// Line layouts of a cell's text for up to four available widths (keys in
// milli-points), oldest first.
struct CellLineCache {
  static constexpr size_t kCapacity = 4;
  core::PoisonMutex mutex;
  std::vector<std::pair<uint64_t, SharedCellLines>> entries;
};

// What the cells of one style have in common: their text style, alignment,
// box, own borders and the borders of their row and row group. The compile
// gives equal looks one shared record; a look is never changed once a second
// cell holds it.
struct CellLookValues {
  style::TextStyle style;
  Pt line_height;
  uint8_t text_align = 0;  // 0 left, 1 center, 2 right, 3 justify
  VerticalAlign valign;
  bool preserve_whitespace = false;
  bool no_wrap = false;

  Sides padding;
  std::optional<css::LengthValue> width;
  Pt width_font_size, width_root_font_size, root_font_size;
  std::optional<RgbColor> background;
  std::optional<CellShadow> shadow;

  Sides border_widths;
  RgbColor border_color;
  std::array<RgbColor, 4> border_colors{};
  std::array<float, 4> border_alphas{1, 1, 1, 1};
  std::array<uint8_t, 4> border_styles{};
  std::array<bool, 4> border_hidden{};

  BorderSides row_border, group_border;

  SharedText role;
  std::optional<std::string> scope;

  bool visible = true;
  bool hide_when_empty = false;
  bool clip_content = false;
  bool positioned_container = false;

  std::shared_ptr<const font::FontRegistry> font_registry;
  bool operator==(const CellLookValues&) const = default;
};

struct CellLook : CellLookValues {
  CellLook();
  CellLook(const CellLook&) = delete;
  CellLook& operator=(const CellLook&) = delete;
  // Names the look for the text measurements kept by it (table_cells.cpp):
  // unique to the look and its values, renewed when they change.
  uint64_t serial;
};
using SharedCellLook = std::shared_ptr<const CellLook>;
// The look of a cell made without one: the default text style, no box.
const SharedCellLook& default_cell_look();

// A cell's place in the structure of the document's tables (tagged output):
// the keys of its table, cell, row and row group in place, or, for the rare
// cell whose node holds more (header links or issues, a row-span end, keys
// past 32 bits), that whole node. A long table holds it for every cell until
// drawn, so it takes 16 bytes where a node takes 128.
class CellSemantics {
 public:
  CellSemantics() = default;
  CellSemantics(const CellSemantics& o);
  CellSemantics(CellSemantics&& o) noexcept : table_plus_one_(o.table_plus_one_), cell_(o.cell_), rest_(o.rest_) {
    o.table_plus_one_ = o.cell_ = 0;
    o.rest_ = 0;
  }
  CellSemantics& operator=(const CellSemantics& o);
  CellSemantics& operator=(CellSemantics&& o) noexcept;
  ~CellSemantics() { release(); }
  // The node's keys when they fit, else the node itself; none for null.
  static CellSemantics of(std::shared_ptr<const canvas::TableSemanticNode> node);
  static CellSemantics of(canvas::TableSemanticNode&& node);

  bool present() const { return table_plus_one_ != 0 || rest_ != 0; }
  explicit operator bool() const { return present(); }
  uint64_t table_key() const;
  std::optional<uint64_t> cell_key() const;
  std::optional<uint64_t> row_key() const;
  std::optional<uint64_t> group_key() const;
  // The node made anew (or the kept one); null when absent.
  std::shared_ptr<const canvas::TableSemanticNode> node() const;
  // The node with only the table, row group and (when kept) row keys.
  std::shared_ptr<const canvas::TableSemanticNode> without_cell_fields(bool keep_row_key) const;
  // Kept nodes compare by identity, keys by value.
  bool operator==(const CellSemantics& o) const;

  // The keys alone, as kept in place: how a long list keeps its records in
  // 16 bytes each. None for an absent record or one that keeps its node.
  struct Keys {
    uint32_t table_plus_one = 0, cell = 0, row = 0, group = 0;
  };
  std::optional<Keys> keys() const;
  static CellSemantics of(Keys keys);

 private:
  using NodeRef = std::shared_ptr<const canvas::TableSemanticNode>;
  // Takes the node's keys when they fit.
  bool take_keys(const canvas::TableSemanticNode& node);
  // The kept node (owned, on the heap), or null when the keys are in place
  // or the record is absent.
  const NodeRef* held() const {
    return table_plus_one_ == 0 ? reinterpret_cast<const NodeRef*>(static_cast<uintptr_t>(rest_)) : nullptr;
  }
  void hold(NodeRef node);
  void release();
  uint32_t row() const { return uint32_t(rest_); }
  uint32_t group() const { return uint32_t(rest_ >> 32); }
  // With the table key plus one (0 for none) go the cell key and, in
  // `rest_`, the row and row group keys (0: none); with 0 there, `rest_`
  // is the address of a kept node, or 0 for an absent record.
  uint32_t table_plus_one_ = 0, cell_ = 0;
  uint64_t rest_ = 0;
};

// What few cells have: nested content and a source id. Shared read-only,
// so copies of a cell see one content.
struct CellExtras {
  std::shared_ptr<const Flowable> content;
  SharedText source_id;
};

// One cell: its content and place, and its shared look.
struct TableCell {
  std::string text;
  SharedCellLook look = default_cell_look();
  // Null for a cell of plain text without a source id: a long table's
  // cells hold one pointer for the two.
  std::shared_ptr<const CellExtras> extras;
  CellSemantics semantics;
  // Made by the cell's first line layout (cell_line_layout), so that cells
  // not laid out yet hold none; copies made after it share it.
  mutable std::shared_ptr<CellLineCache> line_cache;

  Pt min_height;
  // The width of `text` in the look, once measured: the hash of the text it
  // is of (never 0; 0 for none) in the high 32 bits, the width in
  // milli-points in the low ones. measure_table_cell reads and sets it
  // atomically; a changed look clears it.
  mutable uint64_t text_width = 0;
  // Clamped by the compile to far below 2^32.
  uint32_t colspan = 1, rowspan = 1;

  bool first_row_in_group = false, last_row_in_group = false;
  bool row_collapsed = false;
  bool placeholder = false;

  static TableCell new_cell(std::string text, style::TextStyle style, uint8_t text_align, VerticalAlign valign,
                            Sides padding, std::optional<RgbColor> background, Sides border_widths,
                            RgbColor border_color, std::optional<CellShadow> shadow, SharedText role,
                            std::optional<std::string> scope, uint64_t colspan, Pt root_font_size,
                            std::shared_ptr<const font::FontRegistry> font_registry, bool preserve_whitespace,
                            bool no_wrap);
  // The nested content and the source id; null when there are none.
  const Flowable* content() const { return extras ? extras->content.get() : nullptr; }
  const std::string* source_id() const { return extras && extras->source_id ? extras->source_id.get() : nullptr; }
  void set_content(std::shared_ptr<const Flowable> content);
  void set_source_id(SharedText id);

  // The copy that stands in a slot covered by another cell's span: no
  // text, content, background, shadow, width or tag, and not shown.
  static TableCell clone_fresh(const TableCell& source);
  // The look to change: this cell's own (a copy when another cell shares
  // it), with widths measured afresh.
  CellLook& edit_look();
};

using TableRow = std::vector<TableCell>;
// A row that visibility: collapse removed (its first cell carries the mark).
inline bool row_is_collapsed(const TableRow& row) { return !row.empty() && row[0].row_collapsed; }

struct KeepTogetherBlock {
  size_t first_row = 0, end_row = 0;
  bool operator==(const KeepTogetherBlock&) const = default;
};

struct ColumnWidthSpec {
  std::optional<css::LengthValue> width;
  Pt font_size, root_font_size;
};

struct ColumnBorderSpec {
  Sides widths;
  std::array<RgbColor, 4> colors{};
  std::array<bool, 4> hidden{};
  std::array<uint8_t, 4> styles{};
  Pt font_size, root_font_size;
};

struct ColumnGroupBorderSpec {
  std::optional<ColumnBorderSpec> spec;
  bool first_in_group = false, last_in_group = false;
};

struct TableData {
  std::vector<TableRow> header_rows;
  std::vector<TableRow> body_rows;  // body rows, then footer rows
  // Per body row; empty when no row has any (a long plain table keeps none).
  std::vector<std::vector<std::pair<std::string, std::string>>> row_metadata;
  std::vector<FragmentationProps> row_fragmentation;
  std::vector<std::optional<KeepTogetherBlock>> keep_together;
  std::vector<ColumnWidthSpec> column_widths;
  std::vector<std::optional<ColumnBorderSpec>> column_borders;
  std::vector<ColumnGroupBorderSpec> column_group_borders;
  std::vector<bool> collapsed_columns;
  // The last layout of the table; any change empties it.
  std::shared_ptr<const void> layout_cache;

  // The widest summed colspan of any row (a row without cells counts 1) and
  // the lengths of the column lists; at least 1.
  size_t column_count() const;
};

// Break-inside-avoid ranges merged with the ranges that row-spanning cells
// bind, cut to the body rows: per body row the block that holds it (empty
// when no row is bound).
std::vector<std::optional<KeepTogetherBlock>> keep_together_ranges(
    const std::vector<TableRow>& body_rows, const std::vector<std::optional<KeepTogetherBlock>>& avoid_groups);

struct TableLayoutPass;  // table_flowable.h

// A fragment's last layout pass, which its wrap, split and draw at one width
// read alike; a copy shares it, and a pass kept for other fields (another
// range, width or content) is not used. Read and set under a lock.
class TablePassMemo {
 public:
  TablePassMemo() = default;
  TablePassMemo(const TablePassMemo& o) : pass_(o.load()) {}
  TablePassMemo& operator=(const TablePassMemo& o) {
    if (this != &o) store(o.load());
    return *this;
  }
  std::shared_ptr<const TableLayoutPass> load() const;
  void store(std::shared_ptr<const TableLayoutPass> pass) const;

 private:
  mutable std::shared_ptr<const TableLayoutPass> pass_;
};

// A table fragment: the rows [body_range) of its shared content, with the
// header and footer rows when it shows them. Layout, split and draw live in
// table_flowable.cpp.
struct TableFlowable : public Flowable {
  FragmentationProps fragmentation;
  css::LengthValue border_spacing_h = css::LengthValue::absolute(Pt());
  css::LengthValue border_spacing_v = css::LengthValue::absolute(Pt());
  Sides border_widths;
  std::array<RgbColor, 4> border_colors{};
  std::array<bool, 4> border_hidden{};
  std::array<uint8_t, 4> border_styles{};
  Pt font_size = Pt::from_points(12), root_font_size = Pt::from_points(12);
  Pt min_height;
  std::shared_ptr<TableData> data;
  std::pair<size_t, size_t> body_range{0, 0}, footer_range{0, 0};
  SharedText role;
  std::shared_ptr<const canvas::TableSemanticNode> semantics;
  uint32_t id = 0;
  bool show_header = true, repeat_header = false, show_footer = true, repeat_footer = false;
  bool shade_header = false, is_first_fragment = true, is_last_fragment = true;
  BorderCollapse border_collapse = BorderCollapse::Separate;
  bool fixed_layout = false, rtl = false;
  TablePassMemo pass_memo;

  static TableFlowable new_table(std::vector<TableRow> body_rows);
  static TableFlowable set_header_rows(TableFlowable table, std::vector<TableRow> rows);
  static TableFlowable set_row_metadata(TableFlowable table,
                                        std::vector<std::vector<std::pair<std::string, std::string>>> metadata);
  static TableFlowable set_row_fragmentation(TableFlowable table, std::vector<FragmentationProps> props);
  static TableFlowable set_keep_together(TableFlowable table, std::vector<std::optional<KeepTogetherBlock>> blocks);
  static TableFlowable set_column_widths(TableFlowable table, std::vector<ColumnWidthSpec> widths);
  static TableFlowable set_column_borders(TableFlowable table, std::vector<std::optional<ColumnBorderSpec>> borders);
  static TableFlowable set_column_group_borders(TableFlowable table, std::vector<ColumnGroupBorderSpec> borders);
  static TableFlowable set_collapsed_columns(TableFlowable table, std::vector<bool> collapsed);
  static TableFlowable set_table_role(TableFlowable table);

  // The TableData this fragment may change: itself when no other fragment
  // holds it, else a fresh copy; the layout cache is emptied either way.
  TableData& data_for_write();

  // --- the flowable interface (table_flowable.cpp) ---
  FlowableBox clone_box() const override;
  Size wrap(Pt available_width, Pt available_height) const override;
  // Stacking lazily, a collapsed-border fragment lays out its body rows in
  // order only until they prove it taller than `limit`.
  std::optional<Size> wrap_within(Pt available_width, Pt available_height, Pt limit) const override;
  bool stacks_forward(Pt available_width) const override;
  // Stacking lazily: the body rows left (and no height in hand).
  std::optional<std::pair<uint64_t, Pt>> rest_progress(Pt available_width) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  // The cut between body rows, before room is left for notes.
  SplitPair split_rows(Pt available_width, Pt available_height) const;
  // The notes called in the cells this fragment holds, row by row: the
  // header's only in the first fragment, the footer's only in the last, so
  // that repeated rows call no note twice.
  std::vector<FootnoteRequest> footnotes() const override;
  SplitPair split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const override;
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  bool is_indivisible() const override;
  BreakHints break_hints() const override;
  std::string_view type_name() const override { return "miraloten::flowable::TableFlowable"; }
};

// The next table id: process-wide, from 1, wrapping at 2^32.
uint32_t next_table_id();

}  // namespace miraloten::layout
