// The table compile's pieces shared by its files, private to this folder:
// the table (table_compile.cpp), its cells (table_cell_compile.cpp), the
// table box with its captions (table_box.cpp) and the stacked rows of a box
// without table parts (table_stacked_rows.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>
#include <string>

#include "css/syntax/selector.h"
#include "diag/debug_log.h"
#include "diag/timing.h"
#include "font/faces/registry.h"
#include "html/tables/table_frame.h"
#include "html/walk/element_style.h"
#include "html/walk/story_walk.h"
#include "html/walk/table_semantics.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/text/paragraph.h"
#include "layout/tables/table_borders.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

#include "html/tables/table_compile.h"

namespace miraloten::html::table_parts {

using Clock = std::chrono::steady_clock;
using css::DisplayValue;
using layout::RgbColor;
using layout::TableCell;
using layout::TableRow;

// The step timers read the clock only while a performance log is open.
inline thread_local bool t_timing = false;
inline Clock::time_point tick() { return t_timing ? Clock::now() : Clock::time_point(); }
inline double since(Clock::time_point start) { return t_timing ? diag::ms_since(start) : 0.0; }

inline bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline std::string_view trim_html(std::string_view t) {
  while (!t.empty() && is_html_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_html_space(t.back())) t.remove_suffix(1);
  return t;
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline bool is_length_set(const css::LengthValue& v) {
  return !v.is_keyword();
}

inline RgbColor rgb(const style::Rgb& c) { return RgbColor{c.r, c.g, c.b}; }

inline std::optional<RgbColor> background_of(const style::ComputedStyle& s) {
  if (s.background && s.background_alpha > 0) return rgb(*s.background);
  return std::nullopt;
}

inline uint8_t style_code(css::BorderStyle s) {
  return s == css::BorderStyle::None || s == css::BorderStyle::Hidden ? 0 : static_cast<uint8_t>(s);
}

inline layout::BorderSides border_block(const style::ComputedStyle& s) {
  layout::BorderSides b;
  const style::BoxGroup& box = *s.box;
  for (size_t i = 0; i < 4; ++i) {
    b.widths[i] = box.border_width[i];
    const style::OptionalRgb& own = box.border_side_colors[i];
    b.colors[i] = rgb(own ? *own : box.border_color ? *box.border_color : s.color);
    b.styles[i] = style_code(box.border_style[i]);
    b.hidden[i] = box.border_style[i] == css::BorderStyle::Hidden;
  }
  return b;
}

enum class Section : uint8_t { Header, Body, Footer };

// One row of the table, kept from the first pass until its turn: a long
// table holds one a row, so it stays small (the cells of an anonymous row are
// kept aside).
struct RowSource {
  const markup::DomNode* node = nullptr;
  // The keys of the node and of its parent (the table or a row group), in
  // a table the semantics check knows; else 0.
  uint64_t key = 0, parent_key = 0;
  uint32_t index_in_group = 1, group_row_count = 1;
  uint32_t cells = UINT32_MAX;  // an anonymous row's cells: their index in the table's list of them
  bool in_row_group = false;
  Section section = Section::Body;
  bool anonymous() const { return cells != UINT32_MAX; }
};

struct Counters {
  uint64_t rows = 0, cells = 0, text_chars = 0, row_hit = 0, row_miss = 0, cell_hit = 0, cell_miss = 0,
           glyph_report_calls = 0, row_info_calls = 0, cell_info_calls = 0;
  double row_style = 0, cell_style = 0, cell_text = 0, glyph_report = 0, row_info = 0, cell_info = 0;
};

// The slot of a computed style shared by the plain rows or cells of one
// row group.
using StyleSlot = std::optional<style::ComputedStyle>;

struct TableCompiler {
  TableCompileEnv& env;
  const markup::DomNode& table;
  const style::ComputedStyle& table_style;
  std::optional<Pt> cellpadding;
  bool border_flag = false;
  std::set<std::string, std::less<>> tested_attributes;
  bool slots_enabled = true;
  Counters n;
  StyleSlot row_slots[2];   // header, other
  StyleSlot cell_slots[4];  // th, th.num, td, td.num
  StyleSlot group_style, own_row_style;  // the row in hand's
  StyleSlot own_cell_style;              // the cell in hand's
  css::ElementInfo cell_info;            // the cell in hand's record
  std::vector<std::optional<RgbColor>> column_backgrounds;
  // The looks given out lately: a cell whose look equals one of them takes
  // that one, so the cells of a column (and of rows alike) share one record.
  static constexpr size_t kRecentLooks = 8;
  std::array<layout::SharedCellLook, kRecentLooks> recent_looks;
  size_t next_look_slot = 0;

  size_t last_shared = 0;  // the slot that matched last: tried first

  void share_look(TableCell& cell) {
    const layout::CellLookValues& values = *cell.look;
    for (size_t k = 0; k <= kRecentLooks; ++k) {
      const size_t slot = k == 0 ? last_shared : k - 1;
      if (k > 0 && slot == last_shared) continue;
      const layout::SharedCellLook& known = recent_looks[slot];
      if (known && static_cast<const layout::CellLookValues&>(*known) == values) {
        cell.look = known;
        last_shared = slot;
        return;
      }
    }
    recent_looks[next_look_slot] = cell.look;
    next_look_slot = (next_look_slot + 1) % kRecentLooks;
  }
  // The header semantics of the document's tables: the records the check
  // kept (this table's own, its cells with "headers"); the other parts take
  // their keys from their place below the table (`map_table_key`), counted
  // as the rows come. Null for a table the check does not know (an element
  // made a table by CSS), which numbers its own keys from the compile's spare
  // ones below. Split fragments carry the keys so the structure tree joins
  // their groups and rows.
  const walk::TableSemanticMap* semantics_map = nullptr;
  uint64_t map_table_key = 0;
  uint64_t table_key = 0, group_key = 0, row_key = 0, next_key = 0;
  // The key and context of the cell compile_cell is given.
  uint64_t cell_part_key = 0;
  walk::TablePartContext cell_part_context;

  // A part's record in a table the check knows: the kept one, else the one
  // of its place.
  layout::CellSemantics part_semantics(const markup::DomNode& el, uint64_t key, walk::TablePartContext passed) const {
    if (layout::CellSemantics kept = semantics_map->find_cell(&el)) return kept;
    return walk::table_part_record(el, key, passed);
  }

  std::shared_ptr<const canvas::TableSemanticNode> row_semantics() const {
    auto node = std::make_shared<canvas::TableSemanticNode>();
    node->table_key = table_key;
    node->group_key = group_key;
    node->row_key = row_key;
    return node;
  }

  style::ComputedStyle compute(const markup::DomNode& el, const css::ElementInfo& info,
                               const style::ComputedStyle& parent, bool with_attribute = true) {
    std::optional<std::string> attribute;
    if (with_attribute) attribute = style::style_attribute_text(el);
    std::optional<std::string_view> view;
    if (attribute) view = *attribute;
    return walk::cascade_element_style(env.styles, info, parent, view, env.ancestors);
  }
  // The same for an element with its record from the tree, through the
  // compile's style cache (the walk takes it from there).
  walk::SharedComputedStyle shared(const markup::DomNode& el, const css::ElementInfo& info,
                                   const style::ComputedStyle& parent, bool keep = true) {
    return walk::element_style(&env.ctx, env.styles, el, info, parent, env.ancestors, keep);
  }

  // An element whose style no plain sibling may stand in for.
  bool plain_element(const markup::DomNode& el, const css::ElementInfo& info, bool allow_num_class) const {
    if (info.id) return false;
    if (!info.classes.empty() && !(allow_num_class && info.classes.size() == 1 && info.classes[0] == "num"))
      return false;
    for (const markup::DomAttribute& a : el.attributes()) {
      const std::string name = lower(a.name);
      if (name == "style" || name == "dir" || name == "lang" || tested_attributes.count(name)) return false;
    }
    return true;
  }

  void clear_slots() {
    for (auto& s : row_slots) s.reset();
    for (auto& s : cell_slots) s.reset();
  }

  std::optional<TableCell> compile_cell(const markup::DomNode& el, const css::ElementInfo& cell_info, size_t column,
                                        const style::ComputedStyle& row_style, bool row_eligible, Section section,
                                        const RowSource& src, Pt row_height, bool row_collapsed,
                                        const layout::BorderSides& row_border, const layout::BorderSides& group_border,
                                        const style::ComputedStyle& group_style);

  // The cell's text, look and records once its content is compiled: apart
  // from compile_cell, whose frame stays on the stack while nested tables
  // compile.
  [[gnu::noinline]] TableCell finish_cell(const markup::DomNode& el, const css::ElementInfo& cell_info, size_t column,
                                          const style::ComputedStyle& row_style, Section section, const RowSource& src,
                                          Pt row_height, bool row_collapsed, const layout::BorderSides& row_border,
                                          const layout::BorderSides& group_border,
                                          const style::ComputedStyle& group_style, const style::ComputedStyle& cs,
                                          uint64_t colspan, uint64_t rowspan, bool has_element_children,
                                          layout::FlowableBox content);
};

inline bool table_internal(DisplayValue d) {
  return d >= DisplayValue::TableRowGroup && d <= DisplayValue::TableColumn;
}

// Adds the table box as a block, or as an inline item for an inline table.
void emit_table_box(std::vector<LayoutItem>& out, const style::ComputedStyle& style, layout::FlowableBox box);

// A box without table parts: its rows stack.
[[gnu::noinline]] std::vector<LayoutItem> stacked_rows_box(const markup::DomNode& element,
                                                           const style::ComputedStyle& style, TableCompileEnv& env,
                                                           std::vector<LayoutItem> before,
                                                           std::vector<LayoutItem> after,
                                                           std::vector<layout::FlowableBox>& top,
                                                           std::vector<layout::FlowableBox>& bottom);

}  // namespace miraloten::html::table_parts
