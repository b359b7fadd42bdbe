/*
 * Builds the finished TableCell for one element of a table row. compile_cell settles the style,
 * the spans and whether the cell holds nested boxes, then hands over to finish_cell, which reads
 * plain text if there are no boxes and fills in padding, borders, background, look and semantics.
 * Both read state that compile_table sets beforehand: the style slots, the cell's part key and
 * context, the column backgrounds, and env.ancestors with the row's record on top. Pushes onto
 * env.ancestors must be matched by pops, since the next cell's selectors are matched against the
 * same stack.
 */
#include "html/tables/table_compile_parts.h"

namespace miraloten::html::table_parts {

namespace {

// An attribute by name, compared ASCII case-insensitively.
std::optional<std::string_view> attribute_ci(const markup::DomNode& el, std::string_view name) {
  // The exact lookup goes first and the scan is the fallback. Only the element's side is lowered
  // in the scan, so callers must pass `name` in lower case.
  if (auto v = markup::get_attribute(el.attributes(), name)) return v;
  for (const markup::DomAttribute& a : el.attributes())
    if (lower(a.name) == name) return std::string_view(a.value);
  return std::nullopt;
}

// An unsigned decimal: optional "+", digits only, no overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  // "+3" and " 3 " give 3, while "-1", "2.5", "3px" and "++3" give nothing. The plus sign is
  // removed by hand because from_chars does not accept one.
  text = trim_html(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both checks are needed: from_chars reports overflow through ec, but stops quietly at trailing
  // characters, which only the end pointer shows.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Whether a length adds nothing, judged without resolving it. Negative values count as zero. A
// calc is zero only when none of its parts is positive, so 2pt minus 1% is not zero. Clamped and
// font-relative lengths would need resolving first, so they count as set.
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

}  // namespace

// Returns nothing for a cell with display none, and the caller then gives it no column. The style
// reference used to the end points into the compiler, either to a shared slot or to
// own_cell_style, so neither may be changed before finish_cell returns.
std::optional<TableCell> TableCompiler::compile_cell(const markup::DomNode& el, const css::ElementInfo& cell_info,
                                                     size_t column, const style::ComputedStyle& row_style,
                                                     bool row_eligible, Section section, const RowSource& src,
                                                     Pt row_height, bool row_collapsed,
                                                     const layout::BorderSides& row_border,
                                                     const layout::BorderSides& group_border,
                                                     const style::ComputedStyle& group_style) {
  ++n.cells;
  const std::string_view tag = el.local_name();
  // Style, from the slot of plain cells when the row is plain too.
  Clock::time_point t = tick();
  // Slots 0 and 1 are for th in header rows, 2 and 3 for td in other rows, the odd one of each
  // pair for cells with exactly one class. A td in a header row or a th in a body row stays at -1
  // and has its style computed for itself.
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
  // The first cell to reach an empty slot computes its style and leaves it there; later cells of
  // the same kind only point to it.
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
  // This return comes before the counters are entered and before the guard below exists, so a
  // hidden cell touches no counter scope.
  if (cs.display == DisplayValue::None) return std::nullopt;
  if (env.enter_counters && cs.display != DisplayValue::Contents) env.enter_counters(el, cs);
  // Closes the cell's counter scope on the way out, by return or by exception. Being a local of
  // this method, it acts only after the nested content and finish_cell are done, so the scope is
  // open while they run.
  struct LeaveScope {
    TableCompileEnv& env;
    const markup::DomNode& el;
    ~LeaveScope() {
      if (env.leave_counters) env.leave_counters(el);
    }
  } leave{env, el};

  // Spans, clamped as HTML clamps them.
  uint64_t colspan = 1, rowspan = 1;
  // A missing, malformed or zero colspan stays 1. compile_table cuts the value again where it
  // would run past the last column allowed.
  if (auto v = attribute_ci(el, "colspan"))
    if (auto k = parse_unsigned(*v); k && *k > 0) colspan = std::min(*k, kMaxColumnSpan);
  // The rows from this one to the end of its group, itself included: row 3 of 5 gives 5 - 3 + 1 =
  // 3. The test keeps the unsigned subtraction from wrapping.
  const uint64_t left =
      src.index_in_group > src.group_row_count ? 1 : src.group_row_count - src.index_in_group + 1;
  if (auto v = attribute_ci(el, "rowspan")) {
    // A rowspan of 0 means all rows left in the group. In row 3 of 5, the values 0 and 10 both
    // give 3, and 2 stays 2. No span leaves its group, which compile_table relies on when it drops
    // carried cells at a group's first row.
    if (auto k = parse_unsigned(*v)) rowspan = std::min<uint64_t>(*k == 0 ? left : std::min(*k, left), kMaxRowSpan);
  }
  (void)column;

  // Content: nested when a child element is displayed or generated
  // content may exist; else the trimmed text.
  bool nested = false;
  // Kept apart from `nested`: a cell whose child elements are all hidden is not nested, yet its
  // text must be gathered with their styles in mind.
  bool has_element_children = false;
  const auto& children = el.child_nodes();
  for (const auto& child : children) has_element_children = has_element_children || child->is_element();
  // Without the callback nothing can compile boxes, so the cell is taken as text whatever its
  // children are.
  if (env.compile_cell_content) {
    for (const auto& child : children) {
      if (!child->is_element()) continue;
      // A child marked this way makes the cell nested whatever its display, so the test comes
      // before the child's style is looked up. The attribute without a value counts as set.
      if (auto a = markup::get_attribute(child->attributes(), "data-mq-a11y-only")) {
        const std::string v = lower(trim_html(*a));
        if (v.empty() || v == "1" || v == "on" || v == "yes" || v == "true") {
          nested = true;
          break;
        }
      }
      // The child's selectors need the cell as its parent on the stack. The pop comes before the
      // break below, so the stack is level on either way out of the loop.
      env.ancestors.push_back(cell_info);
      const walk::SharedComputedStyle child_style = shared(*child, env.info_of(*child), cs);
      env.ancestors.pop_back();
      if (child_style->display != DisplayValue::None) {
        nested = true;
        break;
      }
    }
    if (!nested && env.has_before_after_rules) {
      // Kinds 1 and 2 are the ones compile_table_box_element uses for the items before and after
      // the children. The cell's record is passed by itself here and is not on the stack.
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
    // The callback built in compile_table_box_element takes the top of the stack as the cell's own
    // record, so the push must come right before the call.
    env.ancestors.push_back(cell_info);
    std::vector<layout::FlowableBox> boxes = group_inline_runs(env.compile_cell_content(el, cs));
    env.ancestors.pop_back();
    // One box is used as it is, and several go into a container so that the cell holds a single
    // flowable. With none, content stays null and finish_cell falls back to text.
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

// The second half of compile_cell, run with style and spans settled. A non-null content means
// nested boxes, and the text then stays empty; null means the text is read here.
TableCell TableCompiler::finish_cell(const markup::DomNode& el, const css::ElementInfo& cell_info, size_t column,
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
      // Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
      // passed over, so a two-byte letter adds one.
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
      // The ellipsis is not part of the cell's text, so its glyph is reported separately when
      // clipped text may end in one.
      if (cs.text_overflow == css::TextOverflow::Ellipsis && cs.overflow != css::Overflow::Visible)
        env.fonts->glyph_report(primary, fallbacks, "\u2026", *env.options.glyph_report);
    }
    n.glyph_report += since(t);
  }
  const bool rtl = cs.direction == 1;
  uint8_t align = 0;
  // Values 0 and 2 follow the direction, giving 0 in left-to-right text and 2 in right-to-left;
  // value 1 is the reverse. Values 3, 4 and 5 give the same result in either direction.
  // compile_table_caption repeats this mapping, so change both together.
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
      // Other keywords keep the kind that a new VerticalAlign starts with.
      default: break;
    }
  } else {
    valign.kind = layout::VerticalAlignKind::BaselineShift;
    valign.shift = css::resolve_length(cs.vertical_align.length, Pt(), cs.font_size, cs.root_font_size);
  }
  const style::BoxGroup& box = *cs.box;
  layout::Sides padding = box.padding;
  // The table's cellpadding replaces the padding only when all four sides are zero or all four are
  // 0.75pt, which is one CSS pixel. A cell with a single side of 4px keeps its own padding on
  // every side.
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
  // With separate borders the row's top and bottom widths pass to cells that have none there. The
  // row's left and right sides are not handed on.
  if (separate) {
    if (side_is_zero(widths[0]) && !side_is_zero(row_border.widths[0])) widths[0] = row_border.widths[0];
    if (side_is_zero(widths[2]) && !side_is_zero(row_border.widths[2])) widths[2] = row_border.widths[2];
  }
  // The colour for sides without one of their own: the cell's border colour, then the row's when
  // borders are separate, then the text colour.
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
  // Tested after the row's widths were merged in, so a cell that took a border from its row keeps
  // it. The greys give an inset look: top and left dark, right and bottom light, each 0.75pt wide.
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
  // The nearest background wins, in the order cell, row, group, column. A cell over several
  // columns takes the colour of its first, and the bound is needed as a table may describe fewer
  // columns than it has.
  if (!background) background = background_of(row_style);
  if (!background) background = background_of(group_style);
  if (!background && column < column_backgrounds.size()) background = column_backgrounds[column];

  static const layout::SharedText kTh = std::make_shared<const std::string>("TH");
  static const layout::SharedText kTd = std::make_shared<const std::string>("TD");
  const bool th = tag == "th";
  std::optional<std::string> scope;
  // Only th gets a scope. Without the attribute it heads its column, and an unlisted value is
  // passed on trimmed and in lower case.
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
  // compile_table_caption tests the same sets of values, and the two should stay alike.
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
    // A shadow given as currentcolor takes the cell's text colour, as the r, g and b stored with
    // it do not follow the cell.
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
  // The width is stored unresolved, so the font sizes go with it for em and rem units. The height
  // is resolved below at once.
  if (is_length_set(box.width)) {
    look.width = box.width;
    look.width_font_size = cs.font_size;
    look.width_root_font_size = cs.root_font_size;
  }
  // The row's height is a floor for its cells: a row of 40pt and a cell of 30pt give 40pt, a cell
  // of 60pt gives 60pt.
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
  // A table in the semantic map has its part record made from the key and context that
  // compile_table stored just before this cell. Otherwise the row's node is copied before the cell
  // key is set, so that the row's own node is left without it.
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
  // A transform makes a cell the containing block for positioned descendants just as a position
  // other than static does.
  look.positioned_container = cs.position != css::PositionKind::Static || !cs.paint->transform_list.empty();
  // Must follow the last change to the look, since a look still being filled is not yet the one to
  // share.
  share_look(cell);
  return cell;
}

}  // namespace miraloten::html::table_parts
