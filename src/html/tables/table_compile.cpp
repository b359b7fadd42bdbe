#include "html/tables/table_compile.h"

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

namespace miraloten::html {

namespace {

using Clock = std::chrono::steady_clock;
using css::DisplayValue;
using layout::RgbColor;
using layout::TableCell;
using layout::TableRow;


// The step timers read the clock only while a performance log is open.
thread_local bool t_timing = false;
Clock::time_point tick() { return t_timing ? Clock::now() : Clock::time_point(); }
double since(Clock::time_point start) { return t_timing ? diag::ms_since(start) : 0.0; }

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_html(std::string_view t) {
  while (!t.empty() && is_html_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_html_space(t.back())) t.remove_suffix(1);
  return t;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An attribute by name, compared ASCII case-insensitively.
std::optional<std::string_view> attribute_ci(const markup::DomNode& el, std::string_view name) {
  if (auto v = markup::get_attribute(el.attributes(), name)) return v;
  for (const markup::DomAttribute& a : el.attributes())
    if (lower(a.name) == name) return std::string_view(a.value);
  return std::nullopt;
}

// An unsigned decimal: optional "+", digits only, no overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  text = trim_html(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

bool is_length_set(const css::LengthValue& v) {
  return !v.is_keyword();
}

bool side_is_zero(const css::LengthValue& v) {
  switch (v.kind()) {
    case css::LengthKind::Absolute: return v.absolute_pt() <= Pt();
    case css::LengthKind::Percent:
    case css::LengthKind::Em:
    case css::LengthKind::Rem: return v.number() <= 0;
    case css::LengthKind::Calc: {
      const css::CalcLength c = v.calc_length();
      return c.abs <= Pt() && c.percent <= 0 && c.em <= 0 && c.rem <= 0;
    }
    case css::LengthKind::Clamped:
    case css::LengthKind::FontRelative: return false;
    default: return true;
  }
}

RgbColor rgb(const style::Rgb& c) { return RgbColor{c.r, c.g, c.b}; }

std::optional<RgbColor> background_of(const style::ComputedStyle& s) {
  if (s.background && s.background_alpha > 0) return rgb(*s.background);
  return std::nullopt;
}

uint8_t style_code(css::BorderStyle s) {
  return s == css::BorderStyle::None || s == css::BorderStyle::Hidden ? 0 : static_cast<uint8_t>(s);
}

layout::BorderSides border_block(const style::ComputedStyle& s) {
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

layout::FragmentationProps fragmentation_of(const style::ComputedStyle& s) {
  layout::FragmentationProps f;
  f.orphans = s.orphans;
  f.widows = s.widows;
  f.break_inside = static_cast<uint8_t>(s.break_inside);
  f.break_before = static_cast<uint8_t>(s.break_before);
  f.break_after = static_cast<uint8_t>(s.break_after);
  return f;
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
  if (list.empty() && value == T{}) return;
  if (list.size() < index) list.resize(index);
  list.push_back(std::move(value));
}

// The attribute names some selector of the stylesheets tests.
void collect_attribute_names(const css::CompoundSelector& c, std::set<std::string, std::less<>>& out) {
  for (const css::AttributeSelector& a : c.attributes) out.insert(lower(a.name));
  for (const css::PseudoClass& p : c.pseudos) {
    for (const css::CompoundSelector& inner : p.list) collect_attribute_names(inner, out);
    for (const css::RelativeSelector& r : p.relative) collect_attribute_names(r.compound, out);
  }
}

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
                                        const style::ComputedStyle& group_style) {
    ++n.cells;
    const std::string_view tag = el.local_name();
    // Style, from the slot of plain cells when the row is plain too.
    Clock::time_point t = tick();
    int slot = -1;
    if (row_eligible && plain_element(el, cell_info, true)) {
      const bool num = cell_info.classes.size() == 1;
      if (tag == "th" && section == Section::Header) slot = num ? 1 : 0;
      if (tag == "td" && section != Section::Header) slot = num ? 3 : 2;
    }
    // In the compiler, not in this frame: a cell's nested tables compile
    // beneath it, each with a compiler of its own.
    StyleSlot& own = own_cell_style;
    own.reset();
    const style::ComputedStyle* style_ptr;
    if (slot >= 0 && cell_slots[slot]) {
      ++n.cell_hit;
      style_ptr = &*cell_slots[slot];
    } else {
      ++n.cell_miss;
      if (slot >= 0) {
        cell_slots[slot] = compute(el, cell_info, row_style, false);
        style_ptr = &*cell_slots[slot];
      } else {
        own = compute(el, cell_info, row_style);
        style_ptr = &*own;
      }
    }
    n.cell_style += since(t);
    const style::ComputedStyle& cs = *style_ptr;
    if (cs.display == DisplayValue::None) return std::nullopt;
    if (env.enter_counters && cs.display != DisplayValue::Contents) env.enter_counters(el, cs);
    struct LeaveScope {
      TableCompileEnv& env;
      const markup::DomNode& el;
      ~LeaveScope() {
        if (env.leave_counters) env.leave_counters(el);
      }
    } leave{env, el};

    // Spans, clamped as HTML clamps them.
    uint64_t colspan = 1, rowspan = 1;
    if (auto v = attribute_ci(el, "colspan"))
      if (auto k = parse_unsigned(*v); k && *k > 0) colspan = std::min(*k, kMaxColumnSpan);
    const uint64_t left =
        src.index_in_group > src.group_row_count ? 1 : src.group_row_count - src.index_in_group + 1;
    if (auto v = attribute_ci(el, "rowspan")) {
      if (auto k = parse_unsigned(*v)) rowspan = std::min<uint64_t>(*k == 0 ? left : std::min(*k, left), kMaxRowSpan);
    }
    (void)column;

    // Content: nested when a child element is displayed or generated
    // content may exist; else the trimmed text.
    bool nested = false;
    bool has_element_children = false;
    const auto& children = el.child_nodes();
    for (const auto& child : children) has_element_children = has_element_children || child->is_element();
    if (env.compile_cell_content) {
      for (const auto& child : children) {
        if (!child->is_element()) continue;
        if (auto a = markup::get_attribute(child->attributes(), "data-mq-a11y-only")) {
          const std::string v = lower(trim_html(*a));
          if (v.empty() || v == "1" || v == "on" || v == "yes" || v == "true") {
            nested = true;
            break;
          }
        }
        env.ancestors.push_back(cell_info);
        const walk::SharedComputedStyle child_style = shared(*child, env.info_of(*child), cs);
        env.ancestors.pop_back();
        if (child_style->display != DisplayValue::None) {
          nested = true;
          break;
        }
      }
      if (!nested && env.has_before_after_rules) {
        for (uint8_t kind : {uint8_t(1), uint8_t(2)}) {
          if (walk::cascade_pseudo_style(env.styles, cell_info, cs, env.ancestors, kind, false)) {
            nested = true;
            break;
          }
        }
      }
    }
    layout::FlowableBox content;
    if (nested) {
      env.ancestors.push_back(cell_info);
      std::vector<layout::FlowableBox> boxes = group_inline_runs(env.compile_cell_content(el, cs));
      env.ancestors.pop_back();
      if (boxes.size() == 1) {
        content = std::move(boxes.front());
      } else if (boxes.size() > 1) {
        auto box = std::make_unique<layout::ContainerFlowable>(std::move(boxes), cs.font_size, cs.root_font_size);
        box->visible = cs.visibility == css::Visibility::Visible;
        content = std::move(box);
      }
    }
    return finish_cell(el, cell_info, column, row_style, section, src, row_height, row_collapsed, row_border,
                       group_border, group_style, cs, colspan, rowspan, has_element_children, std::move(content));
  }

  // The cell's text, look and records once its content is compiled: apart
  // from compile_cell, whose frame stays on the stack while nested tables
  // compile.
  [[gnu::noinline]] TableCell finish_cell(const markup::DomNode& el, const css::ElementInfo& cell_info, size_t column,
                                          const style::ComputedStyle& row_style, Section section, const RowSource& src,
                                          Pt row_height, bool row_collapsed, const layout::BorderSides& row_border,
                                          const layout::BorderSides& group_border,
                                          const style::ComputedStyle& group_style, const style::ComputedStyle& cs,
                                          uint64_t colspan, uint64_t rowspan, bool has_element_children,
                                          layout::FlowableBox content) {
    (void)section;
    const std::string_view tag = el.local_name();
    Clock::time_point t;
    std::string text;
    if (!content) {
      t = tick();
      std::string raw;
      if (has_element_children) {
        // Only hidden element children: the text that renders.
        env.ancestors.push_back(cell_info);
        walk::collect_visible_text(&env.ctx, el, env.styles, cs, env.ancestors, raw);
        env.ancestors.pop_back();
      } else {
        markup::DomNode::text_content(el, raw);
      }
      n.cell_text += since(t);
      text = std::string(trim_html(raw));
      if (!text.empty()) {
        text = apply_text_transform(text, cs.text_transform);
        for (unsigned char c : text) n.text_chars += (c & 0xC0) != 0x80;
      }
    }
    style::TextStyle ts = style::build_text_style(cs);
    if (!text.empty()) {
      ++n.glyph_report_calls;
      t = tick();
      if (env.fonts && env.options.glyph_report) {
        std::vector<std::string> fallbacks;
        for (const auto& f : ts.fallback_families)
          if (f) fallbacks.push_back(*f);
        const std::string primary = ts.font_name ? *ts.font_name : std::string();
        env.fonts->glyph_report(primary, fallbacks, text, *env.options.glyph_report);
        if (cs.text_overflow == css::TextOverflow::Ellipsis && cs.overflow != css::Overflow::Visible)
          env.fonts->glyph_report(primary, fallbacks, "\u2026", *env.options.glyph_report);
      }
      n.glyph_report += since(t);
    }
    const bool rtl = cs.direction == 1;
    uint8_t align = 0;
    switch (cs.text_align) {
      case 0: case 2: align = rtl ? 2 : 0; break;
      case 1: align = rtl ? 0 : 2; break;
      case 3: align = 0; break;
      case 4: align = 1; break;
      case 5: align = 2; break;
      default: align = 3; break;
    }
    layout::VerticalAlign valign;
    if (cs.vertical_align.keyword) {
      using K = css::VerticalAlignKeyword;
      switch (*cs.vertical_align.keyword) {
        case K::Top: valign.kind = layout::VerticalAlignKind::Top; break;
        case K::Middle: valign.kind = layout::VerticalAlignKind::Middle; break;
        case K::Bottom: valign.kind = layout::VerticalAlignKind::Bottom; break;
        default: break;
      }
    } else {
      valign.kind = layout::VerticalAlignKind::BaselineShift;
      valign.shift = css::resolve_length(cs.vertical_align.length, Pt(), cs.font_size, cs.root_font_size);
    }
    const style::BoxGroup& box = *cs.box;
    layout::Sides padding = box.padding;
    if (cellpadding) {
      const css::LengthValue ua = css::LengthValue::absolute(Pt::from_milli(750));
      bool all_zero = true, all_ua = true;
      for (const auto& p : padding) {
        all_zero = all_zero && side_is_zero(p);
        all_ua = all_ua && p == ua;
      }
      if (all_zero || all_ua) padding.fill(css::LengthValue::absolute(*cellpadding));
    }
    // Own borders; the table's border attribute gives plain cells grey ones.
    layout::Sides widths = box.border_width;
    const bool separate = table_style.border_collapse == css::BorderCollapse::Separate;
    if (separate) {
      if (side_is_zero(widths[0]) && !side_is_zero(row_border.widths[0])) widths[0] = row_border.widths[0];
      if (side_is_zero(widths[2]) && !side_is_zero(row_border.widths[2])) widths[2] = row_border.widths[2];
    }
    const style::Rgb base =
        box.border_color ? *box.border_color : separate && row_style.box->border_color ? *row_style.box->border_color
                                                                                       : cs.color;
    std::array<RgbColor, 4> colors;
    std::array<uint8_t, 4> styles;
    std::array<bool, 4> hidden;
    std::array<float, 4> alphas;
    for (size_t i = 0; i < 4; ++i) {
      colors[i] = rgb(box.border_side_colors[i] ? *box.border_side_colors[i] : base);
      styles[i] = style_code(box.border_style[i]);
      hidden[i] = box.border_style[i] == css::BorderStyle::Hidden;
      alphas[i] = std::clamp(box.border_side_alphas[i], 0.0f, 1.0f);
    }
    bool no_border = true;
    for (const auto& w : widths) no_border = no_border && side_is_zero(w);
    if (border_flag && no_border) {
      widths.fill(css::LengthValue::absolute(Pt::from_milli(750)));
      const float dark = 154.0f / 255.0f, light = 238.0f / 255.0f;
      colors = {RgbColor{dark, dark, dark}, RgbColor{light, light, light}, RgbColor{light, light, light},
                RgbColor{dark, dark, dark}};
      styles.fill(layout::kBorderSolid);
      hidden.fill(false);
      alphas.fill(1.0f);
    }
    std::optional<RgbColor> background = background_of(cs);
    if (!background) background = background_of(row_style);
    if (!background) background = background_of(group_style);
    if (!background && column < column_backgrounds.size()) background = column_backgrounds[column];

    static const layout::SharedText kTh = std::make_shared<const std::string>("TH");
    static const layout::SharedText kTd = std::make_shared<const std::string>("TD");
    const bool th = tag == "th";
    std::optional<std::string> scope;
    if (th) {
      const std::string v = lower(trim_html(attribute_ci(el, "scope").value_or("")));
      scope = v == "row"        ? "Row"
              : v == "col"      ? "Column"
              : v == "both"     ? "Both"
              : v == "rowgroup" ? "RowGroup"
              : v == "colgroup" ? "ColGroup"
              : v.empty()       ? "Column"
                                : v;
    }
    const uint8_t ws = cs.white_space;
    const bool preserve = ws == 1 || ws == 3 || ws == 4 || ws == 6;
    const bool no_wrap = ws == 1 || ws == 2 || cs.text_wrap_mode == 1;
    std::optional<layout::CellShadow> shadow;
    if (const auto& bs = cs.paint->first_box_shadow) {
      layout::CellShadow sh;
      sh.offset_x = bs->offset_x;
      sh.offset_y = bs->offset_y;
      sh.blur = bs->blur;
      sh.spread = bs->spread;
      sh.text = bs->color_text;
      sh.color = bs->color_text == std::optional<std::string>("currentcolor") ? rgb(cs.color)
                                                                               : RgbColor{bs->r, bs->g, bs->b};
      sh.alpha = bs->alpha;
      sh.inset = bs->inset;
      shadow = std::move(sh);
    }
    TableCell cell = TableCell::new_cell(std::move(text), std::move(ts), align, valign, padding, background, widths,
                                         colors[0], std::move(shadow), th ? kTh : kTd, std::move(scope), colspan,
                                         cs.root_font_size, env.fonts, preserve, no_wrap);
    cell.set_content(std::move(content));
    layout::CellLook& look = cell.edit_look();
    look.border_colors = colors;
    look.border_styles = styles;
    look.border_hidden = hidden;
    look.border_alphas = alphas;
    if (is_length_set(box.width)) {
      look.width = box.width;
      look.width_font_size = cs.font_size;
      look.width_root_font_size = cs.root_font_size;
    }
    cell.min_height = row_height;
    if (is_length_set(box.height))
      cell.min_height =
          std::max(row_height, css::resolve_length(box.height, Pt(), cs.font_size, cs.root_font_size));
    look.row_border = row_border;
    look.group_border = group_border;
    cell.first_row_in_group = src.index_in_group == 1;
    cell.last_row_in_group = src.index_in_group == src.group_row_count;
    cell.row_collapsed = row_collapsed;
    if (auto id = markup::get_attribute(el.attributes(), "data-mq-id"); id && !id->empty())
      cell.set_source_id(std::make_shared<const std::string>(*id));
    cell.rowspan = rowspan;
    if (semantics_map) {
      cell.semantics = part_semantics(el, cell_part_key, cell_part_context);
    } else {
      auto node = std::make_shared<canvas::TableSemanticNode>(*row_semantics());
      node->cell_key = ++next_key;
      cell.semantics = layout::CellSemantics::of(std::move(node));
    }
    look.visible = cs.visibility == css::Visibility::Visible;
    look.hide_when_empty = cs.empty_cells == css::EmptyCells::Hide;
    look.clip_content = cs.overflow != css::Overflow::Visible;
    look.positioned_container = cs.position != css::PositionKind::Static || !cs.paint->transform_list.empty();
    share_look(cell);
    return cell;
  }
};

// Children of a table that describe columns: widths, collapse, backgrounds.
struct ColumnLists {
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
  for (size_t i = 0; i < 4; ++i) any = any || s.box->border_style[i] != css::BorderStyle::None;
  if (!any) return std::nullopt;
  layout::ColumnBorderSpec spec;
  spec.widths = b.widths;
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
  const std::optional<layout::ColumnBorderSpec> own = own_border ? column_border_spec(s) : std::nullopt;
  const std::optional<layout::ColumnBorderSpec> group_spec =
      group ? column_border_spec(*group) : !own_border ? column_border_spec(s) : std::nullopt;
  for (uint64_t i = 0; i < span && out.widths.size() < kMaxTableColumns; ++i) {
    out.borders.push_back(own);
    const uint64_t at = group_start + i;
    out.group_borders.push_back({group_spec, group_span > 0 && at == 0, group_span > 0 && at + 1 == group_span});
    layout::ColumnWidthSpec spec;
    if (is_length_set(s.box->width)) spec.width = s.box->width;
    spec.font_size = s.font_size;
    spec.root_font_size = s.root_font_size;
    out.widths.push_back(spec);
    out.collapsed.push_back(s.visibility == css::Visibility::Collapse ||
                            (group && group->visibility == css::Visibility::Collapse));
    std::optional<RgbColor> bg = background_of(s);
    if (!bg && group) bg = background_of(*group);
    out.backgrounds.push_back(bg);
  }
}


}  // namespace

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
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || value < 0) return std::nullopt;
  return Pt::from_f32(value * 0.75f);
}

layout::TableFlowable compile_table(const markup::DomNode& table, const style::ComputedStyle& table_style,
                                    TableCompileEnv& env) {
  // On the heap: its style slots are large, and this frame stays on the
  // stack while the cells' nested tables compile.
  const std::unique_ptr<TableCompiler> compiler(new TableCompiler{env, table, table_style});
  TableCompiler& tc = *compiler;
  t_timing = env.options.log != nullptr;
  const walk::TableSemanticMap* semantics = env.ctx.table_semantics_by_element.get();
  std::shared_ptr<const canvas::TableSemanticNode> table_node = semantics ? semantics->find(&table) : nullptr;
  if (table_node) {
    tc.semantics_map = semantics;
    tc.map_table_key = table_node->table_key;
  } else
    tc.table_key = env.ctx.next_spare_table_key++;
  tc.cellpadding = attribute_px_length(table, "cellpadding");
  const std::optional<Pt> border = attribute_px_length(table, "border");
  tc.border_flag = border && *border > Pt();
  const Clock::time_point started = Clock::now();
  const css::StyleCollection& collection = env.styles.collection;
  // Sibling selectors can tell rows of one group apart; shared styles cannot.
  tc.slots_enabled = !collection.has_positional_selectors && !collection.has_sibling_selectors;
  if (tc.slots_enabled) {
    for (const auto* list : {&env.styles.normal_rules(), &env.styles.important_rules()})
      for (const style::StyleRule& rule : *list)
        for (const css::CompoundSelector& c : rule.selector->compounds) collect_attribute_names(c, tc.tested_attributes);
  }
  const size_t depth = env.ancestors.size();

  // First pass: rows by section.
  std::vector<RowSource> header, body, footer, direct;
  std::vector<std::vector<const markup::DomNode*>> anonymous_cells;
  std::vector<std::vector<uint64_t>> anonymous_keys;  // their keys, when known
  std::vector<const markup::DomNode*> pending;
  std::vector<uint64_t> pending_keys;
  uint64_t pending_parent_key = 0;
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
    pending.clear();
    pending_keys.clear();
  };
  // Keys of the table's parts, in a table the check knows: a child's is the
  // one after its previous sibling's subtree.
  const bool keyed = tc.semantics_map != nullptr;
  uint64_t next_child_key = tc.map_table_key + 1;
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
        env.ancestors.push_back(info);
        // A plain row of a plain group takes the style its group's first row
        // left in the shared slot, so only that first one's is kept: a long
        // table keeps no style per row.
        const bool group_plain = tc.slots_enabled && tc.plain_element(*child, info, false);
        bool first_row = true;
        uint64_t next_row_key = child_key + 1;
        for (const auto& gc : child->child_nodes()) {
          const uint64_t row_key = next_row_key;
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
            pending.push_back(gc.get());
            pending_keys.push_back(row_key);
            pending_parent_key = child_key;
          }
        }
        close_pending(rows);
        env.ancestors.pop_back();
        if (keyed) next_child_key = next_row_key;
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
  for (size_t i = 0; i < direct.size(); ++i) {
    direct[i].index_in_group = uint32_t(i + 1);
    direct[i].group_row_count = uint32_t(std::max<size_t>(direct.size(), 1));
    direct[i].section = Section::Body;
    body.push_back(std::move(direct[i]));
  }
  std::vector<RowSource>().swap(direct);
  // The rows go through the loop header first, then body and footer: the
  // three lists in turn, never copied into one.
  const size_t header_total = header.size();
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
      if (!child->is_element() || columns.widths.size() >= kMaxTableColumns) continue;
      const std::string_view tag = child->local_name();
      const css::ElementInfo info = env.info_of(*child);
      const walk::SharedComputedStyle child_style = tc.shared(*child, info, table_style);
      const style::ComputedStyle& cs = *child_style;
      if (tag == "col" || cs.display == DisplayValue::TableColumn) {
        add_columns(columns, markup::span_attribute(*child), cs, nullptr);
      } else if (tag == "colgroup" || cs.display == DisplayValue::TableColumnGroup) {
        env.ancestors.push_back(info);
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
    uint64_t rows_left = 0;
  };
  std::vector<Carried> carried, next;
  std::vector<TableRow> header_rows, body_rows;
  std::vector<std::vector<std::pair<std::string, std::string>>> metadata;
  std::vector<layout::FragmentationProps> fragmentation;
  std::vector<std::optional<layout::KeepTogetherBlock>> keep;
  // One entry a row: made at their length, so that a long table's lists
  // take no room for growth.
  header_rows.reserve(header_total);
  body_rows.reserve(other_total);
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
      int unwinding = std::uncaught_exceptions();
      ~ReleaseRow() {
        if (!src.anonymous() && std::uncaught_exceptions() == unwinding) walk::release_compiled_row(ctx, *src.node);
      }
    } release_row{env.ctx, src};
    tc.row_key = ++tc.next_key;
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
    const markup::DomNode* parent = src.node->parent().get();
    // Kept in the compiler (on the heap), not in this frame: see above.
    StyleSlot& group_style = tc.group_style;
    group_style.reset();
    bool group_pushed = false;
    bool group_plain = true;
    if (parent && parent->is_element()) {
      css::ElementInfo group_info;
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
    const bool group_counts = src.in_row_group && parent && group_style && gs.display != DisplayValue::None &&
                              gs.display != DisplayValue::Contents;
    if (group_counts && src.index_in_group == 1 && env.enter_counters) env.enter_counters(*parent, gs);
    // Row record and style.
    const bool is_header = src.section == Section::Header;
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
    const bool row_eligible =
        tc.slots_enabled && group_plain && (src.anonymous() || tc.plain_element(*src.node, row_info, false));
    StyleSlot& own_row = tc.own_row_style;
    own_row.reset();
    const style::ComputedStyle* row_style;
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
    env.ancestors.push_back(row_info);
    const bool row_counts = !src.anonymous() && rs.display != DisplayValue::None && rs.display != DisplayValue::Contents;
    if (row_counts && env.enter_counters) env.enter_counters(*src.node, rs);

    const Pt row_height = is_length_set(rs.box->height)
                              ? std::max(Pt(), css::resolve_length(rs.box->height, Pt(), rs.font_size,
                                                                   rs.root_font_size))
                              : Pt();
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
    size_t cursor = 0;
    auto add_placeholder = [&](size_t col) {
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
        tc.cell_part_key = cell_keys[k];
        tc.cell_part_context = cells_passed;
      }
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
      if (!cell) continue;
      // A table holds at most kMaxTableColumns columns: spans stop there.
      // Cells past the last column are dropped.
      if (cursor >= kMaxTableColumns) continue;
      if (cell->colspan > kMaxTableColumns - cursor) cell->colspan = kMaxTableColumns - cursor;
      const uint64_t span = cell->colspan;
      if (cell->rowspan >= 2 && cursor < kMaxTableColumns) {
        const size_t end = static_cast<size_t>(std::min<uint64_t>(cursor + span, kMaxTableColumns));
        if (next.size() < end) next.resize(end);
        auto shared = std::make_shared<const TableCell>(*cell);
        for (size_t c = cursor; c < end; ++c) next[c] = {shared, cell->rowspan - 1};
      }
      row.push_back(std::move(*cell));
      cursor = cursor + span < cursor ? SIZE_MAX : cursor + span;
    }
    for (; cursor < carried.size(); ++cursor)
      if (carried[cursor].cell) add_placeholder(cursor);
    if (row_counts && env.leave_counters) env.leave_counters(*src.node);
    if (group_counts && src.index_in_group >= src.group_row_count && env.leave_counters) env.leave_counters(*parent);
    env.ancestors.pop_back();
    if (group_pushed) env.ancestors.pop_back();
    // Nothing reads the row's records again: a long table holds those of
    // the rows still ahead only.
    if (!src.anonymous()) walk::release_element_records(env.ctx, *src.node);
    if (row.empty()) continue;
    if (is_header) {
      header_rows.push_back(std::move(row));
      continue;
    }
    body_rows.push_back(std::move(row));
    std::vector<std::pair<std::string, std::string>> meta;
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
      const size_t first = body_rows.size() - 1 - std::min(body_rows.size() - 1, size_t(src.index_in_group - 1));
      block = layout::KeepTogetherBlock{first, first + src.group_row_count};
    }
    push_row_entry(keep, index, std::move(block));
    if (src.section == Section::Footer) ++footer_count;
  }
  for (auto* list : {&header, &body, &footer}) std::vector<RowSource>().swap(*list);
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
  if (env.ancestors.size() > depth) env.ancestors.resize(depth);

  // The table is put together in a frame of its own (its copies would
  // take room in this one).
  return [&]() __attribute__((noinline)) {
    const size_t total = body_rows.size();
    // Rows bound by row-spanning cells join the break-inside-avoid groups.
    std::vector<std::optional<layout::KeepTogetherBlock>> blocks = layout::keep_together_ranges(body_rows, keep);
    std::vector<std::optional<layout::KeepTogetherBlock>>().swap(keep);
    layout::TableFlowable t = layout::TableFlowable::new_table(std::move(body_rows));
    t = layout::TableFlowable::set_header_rows(std::move(t), std::move(header_rows));
    t.repeat_header = true;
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
    if (!table_node) {
      auto own = std::make_shared<canvas::TableSemanticNode>();
      own->table_key = tc.table_key;
      table_node = std::move(own);
    }
    t.semantics = std::move(table_node);
    return t;
  }();
}

layout::FlowableBox compile_table_caption(const markup::DomNode& caption, const style::ComputedStyle& cs,
                                          TableCompileEnv& env) {
  static const std::string kCaption = "Caption";
  std::string raw;
  env.ancestors.push_back(env.info_of(caption));
  walk::collect_visible_text(&env.ctx, caption, env.styles, cs, env.ancestors, raw);
  env.ancestors.pop_back();
  std::string text = collapse_white_space(raw, cs.white_space, false);
  const std::string_view trimmed = trim_html(text);
  std::vector<layout::FlowableBox> kids;
  if (!trimmed.empty()) {
    const uint8_t ws = cs.white_space;
    const bool preserve = ws == 1 || ws == 3 || ws == 4 || ws == 6;
    if (!preserve) text = std::string(trimmed);
    text = apply_text_transform(text, cs.text_transform);
    layout::ParagraphSettings settings;
    settings.style = style::build_text_style(cs);
    settings.fonts = env.fonts;
    settings.preserve_spaces = preserve;
    settings.no_wrap = ws == 1 || ws == 2 || cs.text_wrap_mode == 1;
    auto p = std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain_styled(settings, std::move(text)));
    const bool rtl = cs.direction == 1;
    switch (cs.text_align) {
      case 0: case 2: p->align = rtl ? 2 : 0; break;
      case 1: p->align = rtl ? 0 : 2; break;
      case 3: p->align = 0; break;
      case 4: p->align = 1; break;
      case 5: p->align = 2; break;
      default: p->align = 3; break;
    }
    p->break_spaces = ws == 4;
    p->fractional_px_line_height =
        settings.style.pixel_metrics() && settings.style.line_height.to_milli() % 750 != 0;
    p->role = std::make_shared<const std::string>(kCaption);
    kids.push_back(std::move(p));
  }
  auto box = std::make_unique<layout::ContainerFlowable>(std::move(kids), cs.font_size, cs.root_font_size);
  box->set_structure_role(kCaption);
  return box;
}

namespace {

bool table_internal(DisplayValue d) {
  return d >= DisplayValue::TableRowGroup && d <= DisplayValue::TableColumn;
}

layout::FlowableBox stack(std::vector<layout::FlowableBox> kids, const style::ComputedStyle& s,
                          std::optional<std::string> role) {
  auto box = std::make_unique<layout::ContainerFlowable>(std::move(kids), s.font_size, s.root_font_size);
  box->visible = s.visibility == css::Visibility::Visible;
  if (role) box->set_structure_role(*role);
  return box;
}

// The box of stacked rows or plain content: the element's own box with its
// background, borders and padding, as wide as its content needs (up to the
// space it is given); a given height is the least the box takes.
layout::FlowableBox stacked_table_box(std::vector<layout::FlowableBox> kids, const style::ComputedStyle& style) {
  style::ComputedStyle copy = style;
  style::BoxGroup& box = copy.box.edit();
  const auto auto_like = [](const css::LengthValue& v) {
    return v.kind() == css::LengthKind::Auto || v.kind() == css::LengthKind::Inherit ||
           v.kind() == css::LengthKind::Initial;
  };
  if (auto_like(box.width)) {
    // As wide as the widest child asks, never past the room given.
    std::optional<Pt> widest;
    bool all = true;
    for (const auto& k : kids) {
      if (k->is_out_of_flow()) continue;
      const std::optional<Pt> w = k->intrinsic_width();
      all = all && w.has_value();
      if (w) widest = std::max(widest.value_or(Pt()), *w);
    }
    if (all && widest && auto_like(box.max_width)) {
      box.width = css::LengthValue::absolute(*widest);
      box.max_width = css::LengthValue::percent(1.0f);
    } else {
      box.width = css::LengthValue::keyword(css::LengthKind::FitContent);
    }
  }
  if (is_length_set(box.height)) {
    css::LengthValue h = box.height;
    if (h.kind() == css::LengthKind::Absolute && box.max_height.kind() == css::LengthKind::Absolute)
      h = css::LengthValue::absolute(std::min(h.absolute_pt(), box.max_height.absolute_pt()));
    if (auto_like(box.min_height)) {
      box.min_height = h;
    } else if (h.kind() == css::LengthKind::Absolute && box.min_height.kind() == css::LengthKind::Absolute) {
      box.min_height = css::LengthValue::absolute(std::max(h.absolute_pt(), box.min_height.absolute_pt()));
    }
    box.height = css::LengthValue::keyword(css::LengthKind::Auto);
  }
  std::vector<LayoutItem> items;
  items.reserve(kids.size());
  for (auto& k : kids) items.push_back(LayoutItem::block(std::move(k)));
  return make_figure_wrapper(std::move(items), copy, "Table", {});
}

}  // namespace

layout::FlowableBox build_flex_table_row(
    const std::vector<std::pair<const markup::DomNode*, style::ComputedStyle>>& cells,
    const style::ComputedStyle& row_style, TableCompileEnv& env, const std::vector<bool>& collapsed_columns) {
  // Until flexible rows exist, the cells of a row stack in order.
  std::vector<layout::FlowableBox> kids;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i < collapsed_columns.size() && collapsed_columns[i]) continue;
    const auto& [node, cs] = cells[i];
    std::vector<layout::FlowableBox> items;
    if (env.compile_cell_content) {
      env.ancestors.push_back(env.info_of(*node));
      items = group_inline_runs(env.compile_cell_content(*node, cs));
      env.ancestors.pop_back();
    }
    if (items.size() == 1) {
      kids.push_back(std::move(items.front()));
    } else {
      auto box = std::make_unique<layout::ContainerFlowable>(std::move(items), cs.font_size, cs.root_font_size);
      box->visible = cs.visibility == css::Visibility::Visible;
      kids.push_back(std::move(box));
    }
  }
  if (kids.empty()) return nullptr;
  return stack(std::move(kids), row_style, "TR");
}

layout::FlowableBox compile_table_row_box(const markup::DomNode& row, const style::ComputedStyle& style,
                                          TableCompileEnv& env, const std::vector<bool>& collapsed_columns) {
  std::vector<std::pair<const markup::DomNode*, style::ComputedStyle>> cells;
  env.ancestors.push_back(env.info_of(row));
  for (const auto& c : row.child_nodes()) {
    if (!c->is_element()) continue;
    const walk::SharedComputedStyle cs = walk::element_style(&env.ctx, env.styles, *c, env.info_of(*c), style, env.ancestors);
    if (cs->display != DisplayValue::None) cells.emplace_back(c.get(), *cs);
  }
  env.ancestors.pop_back();
  return build_flex_table_row(cells, style, env, collapsed_columns);
}

namespace {

// The table box's compile is split so that the frame left on the stack while
// the cells' nested tables compile holds none of its paths' locals.

void emit_table_box(std::vector<LayoutItem>& out, const style::ComputedStyle& style, layout::FlowableBox box) {
  if (!box) return;
  if (style.display == DisplayValue::InlineTable) {
    out.push_back(LayoutItem::inline_item(std::move(box)));
  } else {
    out.push_back(LayoutItem::block(std::move(box)));
  }
}

// Whether the box holds table parts, its captions compiled meanwhile.
[[gnu::noinline]] bool scan_table_box(const markup::DomNode& element, const style::ComputedStyle& style,
                                      TableCompileEnv& env, std::vector<layout::FlowableBox>& top,
                                      std::vector<layout::FlowableBox>& bottom) {
  auto child_style = [&](const markup::DomNode& c, const style::ComputedStyle& parent) {
    return *walk::element_style(&env.ctx, env.styles, c, env.info_of(c), parent, env.ancestors);
  };
  bool is_table = false;
  for (const auto& c : element.child_nodes()) {
    if (!c->is_element()) continue;
    const style::ComputedStyle cs = child_style(*c, style);
    if (table_internal(cs.display) || c->local_name() == "tr" || c->local_name() == "tbody" ||
        c->local_name() == "thead" || c->local_name() == "tfoot" || c->local_name() == "td" ||
        c->local_name() == "th") {
      is_table = true;
    } else if (cs.display == DisplayValue::TableCaption) {
      auto cap = compile_table_caption(*c, cs, env);
      (cs.caption_side == css::CaptionSide::Bottom ? bottom : top).push_back(std::move(cap));
    }
  }
  return is_table;
}

// A box with table parts, its table compiled: the table in a wrapper with
// its captions.
[[gnu::noinline]] std::vector<LayoutItem> table_element_box(const markup::DomNode& element,
                                                            const style::ComputedStyle& style,
                                                            std::vector<layout::FlowableBox>& top,
                                                            std::vector<layout::FlowableBox>& bottom,
                                                            std::unique_ptr<layout::TableFlowable> compiled) {
  layout::TableFlowable t = layout::TableFlowable::set_table_role(std::move(*compiled));
  compiled.reset();
  const style::BoxGroup& box = *style.box;
  t.border_collapse = style.border_collapse == css::BorderCollapse::Collapse ? layout::BorderCollapse::Collapse
                                                                             : layout::BorderCollapse::Separate;
  t.border_spacing_h = style.border_spacing.horizontal;
  t.border_spacing_v = style.border_spacing.vertical;
  const layout::BorderSides sides = border_block(style);
  t.border_widths = sides.widths;
  t.border_colors = sides.colors;
  t.border_styles = sides.styles;
  t.border_hidden = sides.hidden;
  t.font_size = style.font_size;
  t.root_font_size = style.root_font_size;
  t.min_height = is_length_set(box.height)
                     ? std::max(Pt(), css::resolve_length(box.height, Pt(), style.font_size, style.root_font_size))
                     : Pt();
  t.fixed_layout = style.table_layout == css::TableLayout::Fixed && is_length_set(box.width);
  t.rtl = style.direction == 1;
  // The presentational border and cellspacing of a table element.
  if (element.local_name() == "table") {
    const TableFrame frame = resolve_table_frame(element, style);
    for (size_t i = 0; i < 4; ++i) {
      t.border_widths[i] = frame.border_widths[i];
      t.border_colors[i] = RgbColor{frame.border_colors[i].r, frame.border_colors[i].g, frame.border_colors[i].b};
      t.border_styles[i] = static_cast<uint8_t>(frame.border_styles[i]);
      t.border_hidden[i] = frame.border_hidden[i];
    }
    t.border_spacing_h = frame.horizontal_spacing;
    t.border_spacing_v = frame.vertical_spacing;
  }
  std::vector<layout::FlowableBox> kids;
  for (auto& c : top) kids.push_back(std::move(c));
  for (auto& c : bottom) kids.push_back(std::move(c));
  const bool separate = t.border_collapse == layout::BorderCollapse::Separate;
  std::array<css::LengthValue, 4> wrapper_borders;
  std::array<canvas::Color, 4> wrapper_colors;
  std::array<css::BorderStyle, 4> wrapper_styles;
  for (size_t i = 0; i < 4; ++i) {
    wrapper_borders[i] = separate ? t.border_widths[i] : css::LengthValue::absolute(Pt());
    wrapper_colors[i] = canvas::Color{t.border_colors[i].r, t.border_colors[i].g, t.border_colors[i].b};
    wrapper_styles[i] = t.border_hidden[i] ? css::BorderStyle::Hidden : css::BorderStyle(t.border_styles[i]);
    if (t.border_widths[i] == css::LengthValue::absolute(Pt()) && !separate) wrapper_styles[i] = css::BorderStyle::None;
  }
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(top.size()),
              std::make_unique<layout::TableFlowable>(std::move(t)));
  std::optional<Pt> widest;
  if (!is_length_set(box.width))
    for (const auto& k : kids)
      if (auto w = k->intrinsic_width()) widest = std::max(widest.value_or(Pt()), *w);
  auto wrapper = std::make_unique<layout::ContainerFlowable>(std::move(kids), style.font_size,
                                                             style.root_font_size);
  wrapper->margin = layout::compact_lengths(box.margin);
  wrapper->padding = layout::compact_lengths(box.padding);
  wrapper->border_width = layout::compact_lengths(wrapper_borders);
  wrapper->edit_border_paint().color = wrapper_colors;
  wrapper->edit_border_paint().style = wrapper_styles;
  wrapper->visible = style.visibility == css::Visibility::Visible;
  // The box that holds the table and its captions is what moves to the
  // next page when the table asks not to be cut.
  wrapper->fragmentation.break_inside = style.break_inside;
  // The table's own background colour, under its cells.
  if (const auto& bg = style.background_color_raw ? style.background_color_raw : style.background) {
    wrapper->background_color = canvas::Color{bg->r, bg->g, bg->b};
    wrapper->background_alpha = std::isnan(style.background_alpha) ? 0.0f : std::clamp(style.background_alpha, 0.0f, 1.0f);
  }
  if (is_length_set(box.width)) {
    wrapper->width = box.width;
  } else if (widest) {
    // Shrink to the content, never past the space the box is given.
    wrapper->width = css::LengthValue::absolute(*widest);
    wrapper->max_width = css::LengthValue::percent(1.0f);
  }
  std::vector<LayoutItem> out;
  emit_table_box(out, style, std::move(wrapper));
  return out;
}

// A box without table parts: its rows stack.
[[gnu::noinline]] std::vector<LayoutItem> stacked_rows_box(const markup::DomNode& element,
                                                           const style::ComputedStyle& style, TableCompileEnv& env,
                                                           std::vector<LayoutItem> before,
                                                           std::vector<LayoutItem> after,
                                                           std::vector<layout::FlowableBox>& top,
                                                           std::vector<layout::FlowableBox>& bottom) {
  std::vector<LayoutItem> out;
  auto child_style = [&](const markup::DomNode& c, const style::ComputedStyle& parent) {
    return *walk::element_style(&env.ctx, env.styles, c, env.info_of(c), parent, env.ancestors);
  };
  auto emit = [&](layout::FlowableBox box) { emit_table_box(out, style, std::move(box)); };
  // Rows stack: captions, header, body and footer rows in order.
  std::vector<bool> collapsed;
  std::vector<layout::FlowableBox> head, body_list, foot;
  for (auto& f : group_inline_runs(std::move(before))) body_list.push_back(std::move(f));
  std::vector<std::pair<const markup::DomNode*, style::ComputedStyle>> run;
  auto flush = [&] {
    if (run.empty()) return;
    if (auto row = build_flex_table_row(run, style, env, collapsed)) body_list.push_back(std::move(row));
    run.clear();
  };
  top.clear();
  bottom.clear();
  bool table_children = false;
  for (const auto& c : element.child_nodes()) {
    if (!c->is_element()) continue;
    const DisplayValue d = child_style(*c, style).display;
    table_children = table_children || (d >= DisplayValue::TableRowGroup && d <= DisplayValue::TableCaption);
  }
  if (!table_children) {
    // Plain content only: it stacks whole, text included.
    if (env.compile_children)
      for (auto& f : group_inline_runs(env.compile_children(element, style))) body_list.push_back(std::move(f));
  }
  for (const auto& c : element.child_nodes()) {
    if (!table_children) break;
    if (!c->is_element()) continue;
    style::ComputedStyle cs = child_style(*c, style);
    if (cs.display == DisplayValue::TableCell) {
      run.emplace_back(c.get(), std::move(cs));
      continue;
    }
    if (cs.display == DisplayValue::None) continue;
    flush();
    switch (cs.display) {
      case DisplayValue::TableRow:
        if (cs.visibility != css::Visibility::Collapse)
          if (auto row = compile_table_row_box(*c, cs, env, collapsed)) body_list.push_back(std::move(row));
        walk::release_element_records(env.ctx, *c);  // the row is compiled
        break;
      case DisplayValue::TableCaption: {
        auto cap = compile_table_caption(*c, cs, env);
        (cs.caption_side == css::CaptionSide::Bottom ? bottom : top).push_back(std::move(cap));
        break;
      }
      case DisplayValue::TableColumn:
        collapsed.push_back(cs.visibility == css::Visibility::Collapse);
        break;
      case DisplayValue::TableColumnGroup:
        collapsed.push_back(cs.visibility == css::Visibility::Collapse);
        break;
      case DisplayValue::TableRowGroup:
      case DisplayValue::TableHeaderGroup:
      case DisplayValue::TableFooterGroup: {
        std::vector<layout::FlowableBox> group_rows;
        env.ancestors.push_back(env.info_of(*c));
        for (const auto& r : c->child_nodes()) {
          if (!r->is_element()) continue;
          const style::ComputedStyle rs = child_style(*r, cs);
          if (rs.display != DisplayValue::TableRow) continue;
          if (cs.visibility == css::Visibility::Collapse || rs.visibility == css::Visibility::Collapse) continue;
          if (auto row = compile_table_row_box(*r, rs, env, collapsed)) group_rows.push_back(std::move(row));
          walk::release_element_records(env.ctx, *r);  // the row is compiled
        }
        env.ancestors.pop_back();
        if (group_rows.empty()) break;
        const char* role = cs.display == DisplayValue::TableHeaderGroup   ? "THead"
                           : cs.display == DisplayValue::TableFooterGroup ? "TFoot"
                                                                           : "TBody";
        auto group = stack(std::move(group_rows), cs, role);
        (cs.display == DisplayValue::TableHeaderGroup   ? head
         : cs.display == DisplayValue::TableFooterGroup ? foot
                                                         : body_list)
            .push_back(std::move(group));
        break;
      }
      default:
        if (env.compile_cell_content) {
          env.ancestors.push_back(env.info_of(*c));
          for (auto& f : group_inline_runs(env.compile_cell_content(*c, cs))) body_list.push_back(std::move(f));
          env.ancestors.pop_back();
        }
        break;
    }
  }
  flush();
  for (auto& f : group_inline_runs(std::move(after))) body_list.push_back(std::move(f));
  std::vector<layout::FlowableBox> kids;
  for (auto* list : {&top, &head, &body_list, &foot, &bottom})
    for (auto& f : *list) kids.push_back(std::move(f));
  if (kids.empty()) return out;
  emit(stacked_table_box(std::move(kids), style));
  return out;
}

}  // namespace

namespace {

// Inline content with forced line breaks (a <br> directly in a cell) is one
// run of lines, as in a block: the breaks end lines of it, and the cell's
// widths are those of its lines. Without a break the items stay as they are.
std::vector<LayoutItem> inline_run_with_breaks(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                               const StoryOptions& options) {
  bool has_break = false, inline_only = true;
  for (const LayoutItem& i : items) {
    const bool line_break = i.flowable && i.flowable->line_break_height();
    has_break = has_break || line_break;
    inline_only = inline_only && (i.is_inline() || line_break);
  }
  if (!has_break || !inline_only) return items;
  return coerce_inline_run(std::move(items), walk::resolve_vertical_align(style, style.font_size), style, options.fonts,
                           true, options.shared_texts.get());
}

}  // namespace

std::vector<LayoutItem> compile_table_box(const markup::DomNode& element, const style::ComputedStyle& style,
                                          TableCompileEnv& env, std::vector<LayoutItem> before,
                                          std::vector<LayoutItem> after) {
  std::vector<layout::FlowableBox> top, bottom;
  if (before.empty() && after.empty() && scan_table_box(element, style, env, top, bottom)) {
    // Made in place on the heap, not in this frame.
    std::unique_ptr<layout::TableFlowable> table(new layout::TableFlowable(compile_table(element, style, env)));
    return table_element_box(element, style, top, bottom, std::move(table));
  }
  return stacked_rows_box(element, style, env, std::move(before), std::move(after), top, bottom);
}

std::vector<LayoutItem> compile_table_box_element(ElementCompile& e, const style::StyleContext& styles,
                                                  Ancestors& ancestors, CompileContext& ctx,
                                                  const StoryOptions& options) {
  TableCompileEnv env{
      styles,
      ancestors,
      ctx,
      options.fonts,
      options,
      [&ctx](const markup::DomNode& n) { return walk::element_info_of(ctx, n); },
      [&](const markup::DomNode& n, const style::ComputedStyle& s) {
        // The cell's record is on the ancestor stack; generated content
        // looks it up as the element's own.
        const css::ElementInfo info = ancestors.back();
        ancestors.pop_back();
        std::vector<LayoutItem> before = compile_pseudo_element(styles, info, s, 1, ancestors, ctx, options);
        std::vector<LayoutItem> after = compile_pseudo_element(styles, info, s, 2, ancestors, ctx, options);
        ancestors.push_back(info);
        std::vector<LayoutItem> children = compile_element_children(n, styles, s, ancestors, ctx, options);
        std::vector<LayoutItem> items = walk::concat_items(std::move(before), std::move(children), std::move(after));
        return inline_run_with_breaks(std::move(items), s, options);
      },
      [&](const markup::DomNode& n, const style::ComputedStyle& s) {
        return compile_element_children(n, styles, s, ancestors, ctx, options);
      },
      [&ctx](const markup::DomNode& n, const style::ComputedStyle& s) {
        walk::apply_counters(ctx, s, n.parent().get());
      },
      [&ctx](const markup::DomNode& n) { walk::close_counter_scope(ctx, &n); },
      ctx.before_rules || ctx.after_rules};
  return compile_table_box(e.node, e.style, env, std::move(e.before_items), std::move(e.after_items));
}

}  // namespace miraloten::html
