// Drawing a table fragment: table and group tags, repeated rows as
// artifacts, row markers and striping, each row's cells (tags, backgrounds,
// inset shadows, borders in three border models, nested content or text
// lines) and the outer border of the collapsed automatic model.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "canvas/canvas.h"
#include "layout/core/css_px.h"
#include "layout/core/layout_trace.h"
#include "layout/text/paragraph.h"
#include "layout/tables/table_borders.h"
#include "layout/tables/table_cells.h"
#include "layout/tables/table_flowable.h"
#include "layout/tables/table_rows.h"
#include "layout/text/text_decoration.h"
#include "layout/text/text_paint.h"
#include "paint/borders.h"
#include "paint/shadow.h"
#include "parallel/parallel.h"

namespace miraloten::layout {

namespace {

// The border model decides where a cell's borders lie. Separate paints them inside the cell's own
// box from its look. The collapsed two paint resolved borders: FixedCollapsed lets the box grow
// right and down by its right and bottom widths, PlainCollapsed centres each border on the cell's
// edge, half inside and half outside. Insets, background, text position and the table's outer
// border follow the same choice.
enum class Model { Separate, FixedCollapsed, PlainCollapsed };

// The fixed layout flag matters only once borders collapse; a separate table is Separate whatever
// its layout.
Model model_of(const TableFlowable& t) {
  if (t.border_collapse == BorderCollapse::Separate) return Model::Separate;
  return t.fixed_layout ? Model::FixedCollapsed : Model::PlainCollapsed;
}

canvas::Color color_of(const RgbColor& c) { return canvas::Color{c.r, c.g, c.b}; }


// The list of collapsed columns may be shorter than the table is wide; a column past its end
// counts as visible.
bool column_visible(const TableData& d, size_t i) { return i >= d.collapsed_columns.size() || !d.collapsed_columns[i]; }

void set_fill(Canvas& canvas, canvas::Color c) { canvas.set_fill_color(c); }

// Side 0 goes into the lowest byte and side 3 into the highest. Sides are numbered 0 top, 1 right,
// 2 bottom, 3 left throughout this code.
uint32_t pack(const std::array<uint8_t, 4>& s) {
  return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}

paint::BorderSides to_paint(const CellBorderSet& b) {
  paint::BorderSides s;
  s.widths.w = b.widths;
  s.colors = b.colors;
  s.alphas = b.alphas;
  s.styles = pack(b.styles);
  return s;
}

// The table row a drawn row index stands for: (list, index) or none.
struct RowRef {
  // Null stands for no row, and then the index means nothing; test it before use.
  const std::vector<TableRow>* list = nullptr;
  size_t index = 0;
};
// Drawn rows run through the header rows, the body range and the footer range, in that order, and
// footer rows live in body_rows too. With one header row, body range 10 to 13 and footer range 20
// to 21, drawn row 0 is header row 0, drawn row 2 is body row 11, drawn row 4 is body row 20, and
// drawn row 5 is none.
RowRef map_drawn_row(const TableFlowable& t, size_t drawn) {
  const TableData& d = *t.data;
  size_t i = drawn;
  if (t.show_header) {
    if (i < d.header_rows.size()) return {&d.header_rows, i};
    i -= d.header_rows.size();
  }
  // An inverted range counts as empty; a bare subtraction would wrap to a huge unsigned number and
  // swallow the footer rows.
  const size_t body = t.body_range.second > t.body_range.first ? t.body_range.second - t.body_range.first : 0;
  if (i < body) {
    const size_t r = t.body_range.first + i;
    return r < d.body_rows.size() ? RowRef{&d.body_rows, r} : RowRef{};
  }
  i -= body;
  if (t.show_footer) {
    const size_t r = t.footer_range.first + i;
    if (r < t.footer_range.second && r < d.body_rows.size()) return {&d.body_rows, r};
  }
  return {};
}

// Whether a drawn row counts for a row span.
bool drawn_row_counts(const TableFlowable& t, size_t drawn) {
  const RowRef ref = map_drawn_row(t, drawn);
  // An index that maps to no row counts, and so does a row without cells; only a row whose first
  // cell carries the collapsed flag is left out.
  if (!ref.list) return true;
  const TableRow& row = (*ref.list)[ref.index];
  return row.empty() || !row[0].row_collapsed;
}

// The paragraph the cells of one look draw their lines with, kept while a
// table draws (nested tables included) and let go when the outermost ends.
struct CellParagraphs {
  // The serial of the look the paragraph was made for; it has a meaning only while the paragraph
  // is set.
  uint64_t serial = 0;
  std::optional<Paragraph> paragraph;
  // How many scopes are open on this thread. Zero means that no table is drawing, and then no
  // paragraph may be kept.
  size_t depth = 0;
};
CellParagraphs& cell_paragraphs() {
  // One holder per thread, so tables drawn on several threads need no lock here.
  thread_local CellParagraphs kept;
  return kept;
}
struct CellParagraphScope {
  CellParagraphScope() { ++cell_paragraphs().depth; }
  ~CellParagraphScope() {
    CellParagraphs& kept = cell_paragraphs();
    // The end of a nested table leaves the paragraph to the table around it. If the nested one
    // changed the look, the serial no longer matches and the next text makes the paragraph anew.
    if (--kept.depth == 0) kept.paragraph.reset();
  }
  CellParagraphScope(const CellParagraphScope&) = delete;
  CellParagraphScope& operator=(const CellParagraphScope&) = delete;
};


}  // namespace

// Builds a fresh node from the keys alone, so the shared source stays as it is and other fields,
// such as row_span_end, keep their defaults. A null node gives null.
std::shared_ptr<const canvas::TableSemanticNode> without_cell_fields(
    const std::shared_ptr<const canvas::TableSemanticNode>& node, bool keep_row_key) {
  if (!node) return nullptr;
  auto copy = std::make_shared<canvas::TableSemanticNode>();
  copy->table_key = node->table_key;
  copy->group_key = node->group_key;
  if (keep_row_key) copy->row_key = node->row_key;
  return copy;
}

// Hands the whole box to one painter when the four sides agree in colour, alpha and solid style,
// or when the borders are separate. Otherwise it paints side by side, since each side may need its
// own opacity and style.
void paint_cell_borders(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CellBorderSet& b, bool separate) {
  const bool same_colors = b.colors[0] == b.colors[1] && b.colors[0] == b.colors[2] && b.colors[0] == b.colors[3];
  bool same_alpha = true;
  // Alphas are compared with a small tolerance, so that rounding alone does not force the
  // side-by-side path.
  for (size_t i = 1; i < 4; ++i) same_alpha = same_alpha && std::fabs(b.alphas[i] - b.alphas[0]) <= 1e-6f;
  const bool all_solid = b.styles[0] == kBorderSolid && b.styles[1] == kBorderSolid && b.styles[2] == kBorderSolid &&
                         b.styles[3] == kBorderSolid;
  if ((same_colors && same_alpha && all_solid) || separate) {
    paint::paint_borders_with_alpha(canvas, x, y, width, height, to_paint(b));
    return;
  }
  paint::SideWidths widths;
  widths.w = b.widths;
  // Top, bottom, left, right: where sides overlap at a corner, the vertical ones lie on top. The
  // collapsed model paints thicker horizontal borders again afterwards because of this.
  for (int side : {0, 2, 3, 1}) {
    // A side that would show nothing is skipped before any state is saved. Written as a negated
    // comparison, the alpha test also skips a NaN.
    if (!(b.alphas[side] > 0) || b.widths[side] <= Pt() || paint::is_no_color(b.colors[side])) continue;
    // Saved and restored for each side, so that one side's opacity does not carry over to the
    // next.
    canvas.save_state();
    if (b.alphas[side] < 1) canvas.set_opacity(b.alphas[side], b.alphas[side]);
    if (b.styles[side] == kBorderSolid) {
      paint::fill_border_side(canvas, side, x, y, width, height, b.widths[side], b.colors[side]);
    } else {
      paint::paint_border_side(canvas, side, x, y, width, height, widths, b.colors[side],
                               css::BorderStyle(b.styles[side]), false, std::nullopt);
    }
    canvas.restore_state();
  }
}

// Draws one line. Text with tabs is cut at them and each piece is drawn by a second call, which
// goes no deeper because a piece holds no tab. Text without tabs goes straight to the look's
// paragraph.
void draw_cell_text(const TableCell& cell, Canvas& canvas, Pt x, Pt y, std::string_view text) {
  if (text.find('\t') != std::string_view::npos) {
    const Pt space = measure_table_cell(cell, " ");
    // A negative tab size is brought to 0, and 0 turns tab stops off: the pieces then follow each
    // other directly, and the remainder below never divides by zero.
    const int64_t tab = std::max<int64_t>(resolve_tab_size(cell.look->style, space).to_milli(), 0);
    Pt pen = x;
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\t', start), text.size());
      // Stops are counted from the start of the line, not of the page. With stops every 36 pt and
      // the pen 10 pt in, the remainder is 10 and the pen moves 26 to reach 36. A pen already on a
      // stop moves a full 36 to the next one.
      if (!first && tab > 0) {
        const int64_t r = std::max<int64_t>((pen - x).to_milli(), 0);
        pen = pen + Pt::from_milli(tab - r % tab);
      }
      const std::string_view piece = text.substr(start, end - start);
      if (!piece.empty()) {
        draw_cell_text(cell, canvas, pen, y, piece);
        // The pen moves by the measured width, in the same style as the drawn text, because the
        // next tab stop is found from it.
        pen = pen + measure_table_cell(cell, piece);
      }
      first = false;
      // Leaves once the last piece is drawn. A text that ends in a tab still gets one more round
      // with an empty piece, which draws nothing.
      if (end == text.size()) break;
      start = end + 1;
    }
    return;
  }
  // One paragraph per look for the table's draw (CellParagraphScope): the
  // widths painting measures (runs of mixed direction) are kept in its memo
  // by text, made only if it measures.
  CellParagraphs& kept = cell_paragraphs();
  // Made anew for another look, and also whenever no table scope is open, since a paragraph from
  // outside a scope must not be relied on.
  if (kept.depth == 0 || !kept.paragraph || kept.serial != cell.look->serial) {
    kept.paragraph.emplace(cell.look->style);
    // A newly made paragraph starts without this look's fonts, so they are set each time it is
    // made, before any drawing.
    kept.paragraph->fonts = cell.look->font_registry;
    kept.serial = cell.look->serial;
  }
  draw_text_line(*kept.paragraph, canvas, x, y, text);
  // Outside a scope nobody would let the paragraph go later, so it ends with this call.
  if (kept.depth == 0) kept.paragraph.reset();
}

// Finds the top of the text block from the vertical alignment, then walks the lines, each one line
// height below the last. For each line it works out the horizontal offset and the baseline, and
// paints shadows, decorations and text. Lines given by the caller are used as they are and must
// have been laid out for this box's width; without them the cell is laid out here.
void draw_cell_text_lines(const TableFlowable& table, const TableCell& cell, Canvas& canvas, size_t drawn_row,
                          size_t cell_index, const CellTextBox& box, const SharedCellLines& given, Pt spacing_v) {
  const SharedCellLines lines = given ? given : cell_line_layout(cell, box.width);
  const size_t n = lines->size();
  const Pt text_height = times_pt(cell.look->line_height, n);
  const font::FontRegistry* registry = cell.look->font_registry.get();
  // The look's line metrics: cells of one look (most of a table) share them.
  struct LookMetrics {
    uint64_t serial = 0;
    bool known = false, odd_leading = false;
    Pt baseline;
  };
  thread_local LookMetrics metrics;
  // The known flag tells a metrics entry not yet filled from one for a look whose serial happens
  // to be 0. Only the last look is kept, so a row that alternates between looks computes again at
  // each change.
  if (!metrics.known || metrics.serial != cell.look->serial) {
    metrics.serial = cell.look->serial;
    metrics.odd_leading = has_odd_pixel_leading(cell.look->style, registry, cell.look->line_height);
    metrics.baseline = baseline_in_line(cell.look->style, registry, cell.look->line_height);
    metrics.known = true;
  }
  // Despite its name this is not about the first line: it is the look's odd-leading flag, and it
  // shifts every line of the cell.
  const bool first = metrics.odd_leading;
  const Pt line_baseline = metrics.baseline;
  // Room to spare counts only if strictly positive; text that fills the box exactly has no slack.
  const bool slack = box.height > text_height;
  const Model model = model_of(table);
  const bool verbose = parallel::table_debug_enabled() && parallel::table_debug_verbose_enabled();
  if (verbose) {
    // Indexed by the value of VerticalAlignKind, so the names must stay in the order of that enum.
    static const char* const kNames[] = {"Baseline", "BaselineShift", "Top", "TextTop", "Middle", "TextBottom",
                                         "Bottom"};
    std::string valign = kNames[static_cast<size_t>(cell.look->valign.kind)];
    if (cell.look->valign.kind == VerticalAlignKind::BaselineShift) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "(%.3f)", double(cell.look->valign.shift.to_f32()));
      valign += buf;
    }
    std::fprintf(stderr, "[table.debug.text] id=%u row=%zu cell=%zu valign=%s no_wrap=%s centered_collapsed=%s"
                 " positive_odd_pixel_leading=%s has_middle_slack=%s\n",
                 table.id, drawn_row, cell_index, valign.c_str(), cell.look->no_wrap ? "true" : "false",
                 model == Model::PlainCollapsed ? "true" : "false", first ? "true" : "false",
                 slack ? "true" : "false");
  }
  // The start for the kinds that the switch leaves alone, Baseline, BaselineShift, Top and
  // TextTop: the top of the content box.
  Pt text_y = box.top;
  Pt lift;
  switch (cell.look->valign.kind) {
    case VerticalAlignKind::Middle: {
      // Centred text sits half a point low unless one of the cases below applies. Collapsed
      // automatic tables drop the nudge for odd leading with slack or no-wrap. The other models
      // drop it for odd leading with slack, and move up a quarter point for no-wrap text without
      // slack in a table with vertical spacing.
      Pt nudge = Pt::from_milli(500);
      if (model == Model::PlainCollapsed) {
        if ((slack || cell.look->no_wrap) && first) nudge = Pt();
      } else if (spacing_v > Pt() && cell.look->no_wrap && !slack) {
        nudge = Pt::from_milli(-250);
      } else if (slack && first) {
        nudge = Pt();
      }
      // With a content box of 30 pt and 12 pt of text, the spare 18 is halved to 9, and the
      // half-point nudge puts the text 9.5 below the top. Text taller than the box gives a
      // negative half, so it overflows at both ends.
      text_y = (box.top + half_away(box.height - text_height)) + nudge;
      break;
    }
    case VerticalAlignKind::TextBottom:
    case VerticalAlignKind::Bottom:
      // Measured up from the bottom of the whole cell, not from the content box, whose height is
      // clamped at 0. Text that is too tall therefore keeps its bottom edge and overflows upwards.
      text_y = ((box.row_y + box.cell_height) - box.inset_bottom) - text_height;
      break;
    default:
      break;
  }
  // The lift moves the painted text, its shadows and its decorations up together, as all of them
  // use the same drawing position. The line advance is not touched.
  if (model == Model::PlainCollapsed && cell.look->no_wrap &&
      (cell.look->valign.kind == VerticalAlignKind::Baseline || cell.look->valign.kind == VerticalAlignKind::BaselineShift ||
       cell.look->valign.kind == VerticalAlignKind::Top))
    lift = Pt::from_milli(250);
  // An invisible cell stops here: it has taken part in the debug report but paints nothing.
  if (!cell.look->visible) return;
  const TextStyle& style = cell.look->style;
  canvas.set_fill_color(canvas::Color{style.color.r, style.color.g, style.color.b});
  canvas.set_font_size(style.font_size);
  // The paragraph shadows are drawn through: made only for a shadowed cell.
  std::optional<Paragraph> shadow;
  const bool has_shadow = !style.text_shadow.empty();
  if (has_shadow) {
    shadow.emplace(style);
    shadow->fonts = cell.look->font_registry;
    shadow->fractional_px_line_height = style.pixel_metrics() && style.line_height.to_milli() % kCssPxMilli != 0;
  }
  const bool decorated = style.text_decoration.underline || style.text_decoration.overline ||
                         style.text_decoration.line_through;
  Pt line_top = text_y;
  for (const CellLine& line : *lines) {
    // Alignment is never given a line wider than its box, so an overlong line is placed like one
    // that just fills it.
    const Pt w = std::min(line.width, box.width);
    const Pt x = box.x + text_align_offset(cell.look->text_align, box.width, w);
    Pt b = line_baseline;
    // The shift comes before the snap so that the final offset lies on a whole CSS pixel (0.75
    // pt). An offset of 9.6 becomes 9.225 and snaps to 9. Snapped first, it would be 9.75 and end
    // off the grid at 9.375.
    if (first) b = b - Pt::from_milli(375);
    if (style.pixel_metrics()) b = nearest_css_px(b);
    const Pt baseline = line_top + b;
    // The text and decoration calls take a position one font size above the baseline, which is why
    // the debug line adds the font size back.
    const Pt draw_y = (baseline - style.font_size) - lift;
    if (verbose) {
      std::fprintf(stderr, "[table.debug.text.geometry] id=%u row=%zu cell=%zu cell_y_pt=%.3f cell_height_pt=%.3f"
                   " pad_top_pt=%.3f pad_bottom_pt=%.3f content_height_pt=%.3f font_size_pt=%.3f"
                   " line_height_pt=%.3f text_y_pt=%.3f baseline_pt=%.3f draw_y_pt=%.3f\n",
                   table.id, drawn_row, cell_index, double(box.row_y.to_f32()), double(box.cell_height.to_f32()),
                   double(box.inset_top.to_f32()), double(box.inset_bottom.to_f32()), double(box.height.to_f32()),
                   double(style.font_size.to_f32()), double(cell.look->line_height.to_f32()), double(text_y.to_f32()),
                   double((draw_y + style.font_size).to_f32()), double(draw_y.to_f32()));
    }
    // Decorations run on over one more letter spacing. A negative spacing could take a very short
    // line below zero, hence the floor.
    const Pt deco = decorated ? std::max(Pt(), w + style.letter_spacing) : w;
    // The order is the painting order: shadows lie under everything, then come the decorations
    // that belong behind the glyphs, the text, and the decorations that go over it.
    if (has_shadow) draw_text_shadows(*shadow, canvas, x, draw_y, line.text, deco);
    paint_text_decorations(canvas, style, registry, x, draw_y, deco, line.text, DecorationPhase::BeforeText);
    emit_text_constraint_marker(canvas, box.x, box.width, w, line.natural_width, style.letter_spacing,
                                style.word_spacing, style.pixel_metrics() ? 1 : 0, cell.look->text_align);
    draw_cell_text(cell, canvas, x, draw_y, line.text);
    paint_text_decorations(canvas, style, registry, x, draw_y, deco, line.text, DecorationPhase::AfterText);
    line_top = line_top + cell.look->line_height;
  }
}

// Draws a single row, whatever its name suggests: an optional row tag, then each cell from the
// table's starting side, with the cursor moving by cell width and spacing. For each cell it
// resolves insets and borders, opens the tag, paints background, inset shadow and borders, and
// then the content. It needs the heights of all drawn rows, because a spanning cell reaches into
// later ones. The height it was given is returned unchanged.
Pt draw_table_body(const TableFlowable& table, Canvas& canvas, Pt x0, Pt y, std::span<const Pt> widths, Pt hs,
                   const TableRow& cells, Pt row_height, size_t drawn_row,
                   const std::vector<SharedCellLines>* line_layouts, std::span<const Pt> drawn_heights, Pt vs,
                   CollapsedRowBorders* row_borders, CollapsedRowBorders* above) {
  const TableData& d = *table.data;
  // The kept borders are used only if they were set up for this very row at this drawn index;
  // otherwise both helpers below resolve from scratch, by column and span instead of by cell
  // index.
  const bool memo = row_borders && above && row_borders->holds(&cells, drawn_row);
  auto resolved = [&](size_t j, size_t q, size_t span) -> CollapsedBorder {
    if (memo) return row_borders->at(table, j, widths);
    return resolve_collapsed_cell_border(table, drawn_row, q, span, widths, cells[j]);
  };
  auto neighbours = [&](size_t j, size_t q, size_t span) {
    return memo ? neighbour_border_widths(table, *row_borders, *above, j, widths)
                : neighbour_border_widths(table, drawn_row, q, span, widths);
  };
  const Model model = model_of(table);
  // A collapsed row gets neither a row tag nor cell tags; the flag is read from its first cell.
  const bool row_collapsed = !cells.empty() && cells[0].row_collapsed;
  bool row_tag = false;
  if (table.role && !row_collapsed) {
    canvas.begin_tag("TR", std::nullopt, std::nullopt, table.id, std::nullopt, true);
    row_tag = true;
    // The row tag takes its record from the first cell that has one, with the cell's own fields
    // removed and the row key kept.
    for (const TableCell& cell : cells) {
      if (!cell.semantics) continue;
      // Must come straight after the tag was begun, while it is still the last command recorded.
      if (auto* tag = std::get_if<canvas::cmd::BeginTag>(&canvas.commands.back().variant()))
        tag->table_semantics = cell.semantics.without_cell_fields(true);
      break;
    }
  }
  // At least one column is assumed even when there are no widths, which is why each use of a width
  // checks the index first.
  const size_t c_count = std::max<size_t>(widths.size(), 1);
  size_t visible = 0;
  Pt total;
  for (size_t i = 0; i < c_count; ++i) {
    if (!column_visible(d, i)) continue;
    ++visible;
    if (i < widths.size()) total = total + widths[i];
  }
  // Spacing lies between visible columns only, one gap fewer than there are columns.
  if (visible > 1) total = total + times_pt(hs, std::min<size_t>(visible - 1, INT32_MAX));
  // Left to right, the cursor is the left edge of the next cell; right to left, its right edge.
  // With columns of 100 and 50 and spacing 2 the total is 152, so a right-to-left row starts at x0
  // + 154. Its first cell begins at x0 + 54 and its second at x0 + 2.
  Pt cursor = visible == 0 ? x0 : (table.rtl ? (x0 + hs) + total : x0 + hs);
  // Column -> cell index, for the left neighbour of the collapsed models.
  std::vector<std::pair<size_t, size_t>> placed;  // (first, span) per cell
  placed.reserve(cells.size());
  {
    size_t q = 0;
    for (const TableCell& cell : cells) {
      // The span is held between 1 and the columns left: in a table of 4 columns, a cell at column
      // 3 with a column span of 5 gets 1, and a span of 0 counts as 1.
      const size_t span = std::max<size_t>(1, std::min<uint64_t>(std::max<size_t>(c_count > q ? c_count - q : 0, 1),
                                                                  std::max<uint64_t>(cell.colspan, 1)));
      placed.push_back({q, span});
      // Stops at the largest value instead of wrapping, so later cells cannot seem to start at
      // column 0 again.
      q = q + span < q ? SIZE_MAX : q + span;
    }
  }
  for (size_t ci = 0; ci < cells.size(); ++ci) {
    const TableCell& cell = cells[ci];
    const size_t q = placed[ci].first, span = placed[ci].second;
    const size_t end = q + span < q ? SIZE_MAX : q + span;
    size_t n = 0;
    Pt width;
    for (size_t i = q; i < end && i < c_count; ++i) {
      n += column_visible(d, i) ? 1 : 0;
      if (i < widths.size()) width = width + widths[i];
    }
    // A span also covers the gaps inside it: two visible columns of 50 with spacing 2 make a cell
    // 102 wide.
    if (n >= 2) width = width + times_pt(hs, n - 1);
    // Adds a gap only if a visible column still follows, so hidden trailing columns leave no stray
    // space.
    auto advance_spacing = [&] {
      if (end >= c_count) return;
      for (size_t i = end; i < c_count; ++i) {
        if (column_visible(d, i)) {
          cursor = table.rtl ? cursor - hs : cursor + hs;
          return;
        }
      }
    };
    // A cell that lies wholly in hidden columns paints nothing and leaves the cursor where it is,
    // without even a gap.
    if (width <= Pt() || n == 0) continue;
    // A placeholder paints nothing but holds its columns: the cursor passes it as if it were
    // drawn, so the cells after it stay in their columns.
    if (cell.placeholder) {
      cursor = table.rtl ? cursor - width : cursor + width;
      advance_spacing();
      continue;
    }
    // From here on x is the left edge in both directions.
    const Pt x = table.rtl ? cursor - width : cursor;
    Pt height = row_height;
    if (cell.rowspan > 1) {
      // A span ends with the rows drawn in this fragment. A row span of 3 with two rows left, each
      // 20 high and 2 apart, gives 20 + 20 + 2 = 42. Halving the largest size keeps the sum from
      // wrapping for a huge span.
      const size_t stop = std::min<size_t>(drawn_heights.size(), drawn_row + std::min<uint64_t>(cell.rowspan, SIZE_MAX / 2));
      height = Pt();
      size_t k = 0;
      for (size_t r = drawn_row; r < stop; ++r, ++k) height = height + drawn_heights[r];
      if (k >= 1) height = height + times_pt(vs, k - 1);
    }
    const Pt em = cell.look->style.font_size, rem = cell.look->root_font_size;
    // Percentages are taken of the cell's full width, spanned columns and gaps included.
    const LookInsets resolved_insets = look_insets(*cell.look, width);
    const std::array<Pt, 4>& padding = resolved_insets.padding;
    CellBorderSet borders;
    std::array<Pt, 4> border_inset;
    if (model == Model::Separate) {
      borders.widths = resolved_insets.borders;
      for (size_t i = 0; i < 4; ++i) {
        borders.colors[i] = color_of(cell.look->border_colors[i]);
        borders.alphas[i] = cell.look->border_alphas[i];
        borders.styles[i] = cell.look->border_styles[i];
      }
      border_inset = borders.widths;
    } else {
      // The collapsed result brings widths, colours and styles but sets no alphas; those stay as
      // CellBorderSet starts them.
      const CollapsedBorder cb = resolved(ci, q, span);
      borders.widths = cb.widths;
      for (size_t i = 0; i < 4; ++i) {
        borders.colors[i] = color_of(cb.colors[i]);
        borders.styles[i] = cb.styles[i];
      }
      // What is painted and what pushes the content in differ here: the inset also depends on the
      // borders of the left and upper neighbours, not just on the cell's own widths.
      const auto [left, top] = neighbours(ci, q, span);
      border_inset = border_insets_from(table, drawn_row, q, left, top, cb.widths);
    }
    std::array<Pt, 4> inset;
    for (size_t i = 0; i < 4; ++i) inset[i] = padding[i] + border_inset[i];

    // The same condition closes this scope after the cell. Skipped and placeholder cells have
    // already left the loop, so begin and end stay paired.
    if (cell.source_id()) {
      canvas.meta("__mq_diag_scope_begin", "table-cell");
      canvas.meta_owned("mq.owner.source_id", *cell.source_id());
      canvas.mark_bbox(x, y, width, height);
    }
    bool cell_tag = false;
    if (cell.look->role && !row_collapsed) {
      // A column index that does not fit 16 bits is left out instead of being cut to a wrong
      // column.
      canvas.begin_tag(*cell.look->role, std::nullopt, cell.look->scope, table.id,
                       q < 65536 ? std::optional<uint16_t>(static_cast<uint16_t>(q)) : std::nullopt, false);
      cell_tag = true;
      // The tag is filled in below before any other command is recorded, since recording may move
      // the commands in memory.
      auto* tag = std::get_if<canvas::cmd::BeginTag>(&canvas.commands.back().variant());
      uint32_t counted = 1;
      std::shared_ptr<const canvas::TableSemanticNode> semantics = cell.semantics.node();
      // The tag reports the rows a reader can see, not the declared span: rows without height and
      // collapsed rows are left out, and the count stays within the cell's own section. With one
      // header row and three body rows, a cell in drawn row 2 with a row span of 5 stops at row 4
      // and counts rows 2 and 3.
      if (cell.rowspan > 1) {
        const size_t h = table.show_header ? d.header_rows.size() : 0;
        const size_t body = table.body_range.second > table.body_range.first
                                ? table.body_range.second - table.body_range.first
                                : 0;
        // The limit for a footer cell; header and body cells get the end of their section instead.
        size_t limit = drawn_heights.size();
        if (table.show_header && drawn_row < h) limit = h;
        else if (drawn_row < h + body) limit = h + body;
        const size_t stop = std::min({limit, drawn_row + static_cast<size_t>(std::min<uint64_t>(cell.rowspan, SIZE_MAX / 2)),
                                      drawn_heights.size()});
        uint32_t k = 0;
        for (size_t r = drawn_row; r < stop; ++r)
          if (drawn_heights[r] > Pt() && drawn_row_counts(table, r)) ++k;
        // Even a cell whose rows all fail to count spans one row.
        counted = std::max<uint32_t>(k, 1);
        if (semantics) {
          std::optional<uint64_t> end_key;
          const RowRef ref = map_drawn_row(table, drawn_row);
          if (ref.list) {
            // Counted in the source rows, not the drawn ones, so the key names the true last row
            // even if this fragment ends before it. Row 4 with a span of 3 ends at row 6. A sum
            // that wraps becomes the largest value and fails the size check, which leaves the key
            // unset.
            const uint64_t last = ref.index + cell.rowspan - 1 < ref.index ? UINT64_MAX : ref.index + cell.rowspan - 1;
            if (last < ref.list->size()) {
              for (const TableCell& other : (*ref.list)[last]) {
                if (const std::optional<uint64_t> row_key = other.semantics.row_key()) {
                  end_key = row_key;
                  break;
                }
              }
            }
          }
          // The cell's node is shared and const, so the end key goes into a copy that only this
          // tag uses.
          auto copy = std::make_shared<canvas::TableSemanticNode>(*semantics);
          copy->row_span_end = end_key;
          semantics = std::move(copy);
        }
      }
      if (tag) {
        tag->column_span = static_cast<uint32_t>(std::max<size_t>(n, 1));
        tag->row_span = counted;
        tag->table_semantics = std::move(semantics);
      }
    }
    // Hiding empty cells applies to the separate model alone. Such a cell loses background,
    // borders and content but keeps its tag and its place in the row.
    const bool hidden_empty = model == Model::Separate && cell.look->hide_when_empty && !cell.content() && cell.text.empty();
    if (!hidden_empty) {
      if (cell.look->visible) {
        if (cell.look->background) {
          Pt bx = x, by = y, bw = width, bh = height;
          // The background starts after the left and upper neighbours' borders, which reach into
          // this cell's box, and runs to its right and bottom edges, beyond which its own borders
          // lie.
          if (model == Model::FixedCollapsed) {
            const auto [l, a] = neighbours(ci, q, span);
            bx = x + l;
            by = y + a;
            bw = std::max(Pt(), width - l);
            bh = std::max(Pt(), height - a);
          } else if (model == Model::PlainCollapsed) {
            // The first drawn row has no row above, so its own top border stands in.
            const Pt above = drawn_row == 0 ? borders.widths[0]
                                            : neighbours(ci, q, span).second;
            // Only the height shrinks, by the half borders inside the cell: with 20 of height, 2
            // above and 4 below, the fill starts 1 lower and is 17 high.
            const Pt t = half_border(above), b = half_border(borders.widths[2]);
            by = y + t;
            bh = std::max(Pt(), (height - t) - b);
          }
          set_fill(canvas, color_of(*cell.look->background));
          canvas.draw_rect(bx, by, bw, bh);
        }
        if (cell.look->shadow && cell.look->shadow->inset && cell.look->shadow->alpha > 0) {
          const CellShadow& s = *cell.look->shadow;
          // Percentages in the vertical offset are taken of the height, all others of the width.
          // Negative blur and spread count as 0.
          const Pt ox = css::resolve_length(s.offset_x, width, em, rem);
          const Pt oy = css::resolve_length(s.offset_y, height, em, rem);
          const Pt blur = std::max(Pt(), css::resolve_length(s.blur, width, em, rem));
          const Pt spread = std::max(Pt(), css::resolve_length(s.spread, width, em, rem));
          canvas.save_state();
          // Keeps the inset shadow inside the cell; the restore below must follow, or the cell's
          // borders would be clipped as well.
          canvas.clip_rect(x, y, width, height);
          paint::paint_box_shadow(canvas, x, y, width, height, ox, std::min(s.alpha, 1.0f), oy, spread, blur,
                                  color_of(s.color));
          canvas.restore_state();
        }
        const bool any = borders.widths[0] > Pt() || borders.widths[1] > Pt() || borders.widths[2] > Pt() ||
                         borders.widths[3] > Pt();
        Pt rx = x, ry = y, rw = width, rh = height;
        if (model == Model::FixedCollapsed) {
          rw = width + borders.widths[1];
          rh = height + borders.widths[2];
        } else if (model == Model::PlainCollapsed) {
          // The painted box grows by half a border on each side so that borders are centred on the
          // cell's edges. A cell 100 wide with a left border of 2 and a right one of 4 gives a box
          // from x - 1, 103 wide.
          const Pt l = half_border(borders.widths[3]), r = half_border(borders.widths[1]);
          const Pt t = half_border(borders.widths[0]), b = half_border(borders.widths[2]);
          rx = x - l;
          ry = y - t;
          rw = (width + l) + r;
          rh = (height + t) + b;
        }
        paint::SideWidths side_widths;
        side_widths.w = borders.widths;
        if (any) {
          paint_cell_borders(canvas, rx, ry, rw, rh, borders, model == Model::Separate);
          if (model == Model::PlainCollapsed) {
            // A horizontal border thicker than both vertical ones takes the corners, so it is
            // painted a second time over them, across the full width.
            const Pt m = std::max(borders.widths[3], borders.widths[1]);
            if (borders.widths[0] > m) {
              if (borders.styles[0] == kBorderSolid) {
                set_fill(canvas, borders.colors[0]);
                canvas.draw_rect(rx, ry, rw, borders.widths[0]);
              } else {
                paint::paint_border_side(canvas, 0, rx, ry, rw, rh, side_widths, borders.colors[0],
                                         css::BorderStyle(borders.styles[0]), false, std::nullopt);
              }
            }
            if (borders.widths[2] > m) {
              if (borders.styles[2] == kBorderSolid) {
                paint::fill_border_side(canvas, 2, rx, ry, rw, rh, borders.widths[2], borders.colors[2]);
              } else {
                paint::paint_border_side(canvas, 2, rx, ry, rw, rh, side_widths, borders.colors[2],
                                         css::BorderStyle(borders.styles[2]), false, std::nullopt);
              }
            }
          }
        }
        // The neighbour was painted before this cell, whose background and borders may since have
        // covered the shared edge, so that edge is painted again.
        if (model != Model::Separate && q > 0) {
          // The left neighbour's right border over this cell's left edge.
          for (size_t j = 0; j < ci; ++j) {
            // Looks for the cell that covers the column just before this one. For a cell at column
            // 3, a neighbour starting at 1 with a span of 2 covers columns 1 and 2 and is the
            // match.
            if (placed[j].first > q - 1 || placed[j].first + placed[j].second <= q - 1) continue;
            const CollapsedBorder nb = resolved(j, placed[j].first, placed[j].second);
            const Pt nr = nb.widths[1];
            if (nr > Pt()) {
              CellBorderSet set;
              // A box as wide as the border with only its left side set. All four sides get the
              // same colour and style, so a solid border takes the single-painter path.
              set.widths = {Pt(), Pt(), Pt(), nr};
              set.colors.fill(color_of(nb.colors[1]));
              set.styles.fill(nb.styles[1]);
              if (model == Model::PlainCollapsed) {
                const Pt nt = half_border(nb.widths[0]), nbot = half_border(nb.widths[2]);
                // Centred on the shared edge and lengthened by the neighbour's half borders, to
                // match the box the neighbour itself was painted with.
                paint_cell_borders(canvas, x - half_border(nr), y - nt, nr, (height + nt) + nbot, set, false);
              } else {
                paint_cell_borders(canvas, x, y, nr, height + nb.widths[2], set, false);
              }
              // The strip just painted runs over this cell's corners; where its own top or bottom
              // border is thicker, that border is put back on top.
              if (nr < borders.widths[0])
                paint::paint_border_side(canvas, 0, rx, ry, rw, rh, side_widths, borders.colors[0],
                                         css::BorderStyle(borders.styles[0]), false, std::nullopt);
              if (nr < borders.widths[2])
                paint::paint_border_side(canvas, 2, rx, ry, rw, rh, side_widths, borders.colors[2],
                                         css::BorderStyle(borders.styles[2]), false, std::nullopt);
            }
            // Cells follow each other without overlap, so no second cell can cover that column.
            break;
          }
        }
      }
      const Pt cx = x + inset[3], cy = y + inset[0];
      // Insets wider than the cell leave an empty content box, not a negative one.
      const Pt cw = std::max(Pt(), (width - inset[3]) - inset[1]);
      const Pt ch = std::max(Pt(), (height - inset[0]) - inset[2]);
      if (cell.look->clip_content) {
        canvas.save_state();
        // Clips at the inner edge of the borders, so content may run into the padding but not over
        // the borders. The state is restored after the content is drawn.
        canvas.clip_rect(x + border_inset[3], y + border_inset[0],
                         std::max(Pt(), (width - border_inset[3]) - border_inset[1]),
                         std::max(Pt(), (height - border_inset[0]) - border_inset[2]));
      }
      // Nested content is drawn even in a cell whose look is invisible; only plain text depends on
      // that flag here.
      if (cell.content()) {
        // Content that wants more than the cell offers is given the height of the content box; the
        // height also fixes its vertical position below.
        const Pt h = std::clamp(cell.content()->wrap(cw, ch).height, Pt(), ch);
        Pt ny = cy;
        switch (cell.look->valign.kind) {
          // Unlike text, nested content with a baseline alignment is centred: 10 high in a box of
          // 40, it starts 15 down.
          case VerticalAlignKind::Baseline:
          case VerticalAlignKind::BaselineShift:
          case VerticalAlignKind::Middle:
            ny = cy + half_away(ch - h);
            break;
          case VerticalAlignKind::TextBottom:
          case VerticalAlignKind::Bottom:
            ny = ((y + height) - inset[2]) - h;
            break;
          default:
            break;
        }
        cell.content()->draw(canvas, cx, ny, cw, h);
      } else if (cell.look->visible) {
        SharedCellLines given;
        if (line_layouts && ci < line_layouts->size()) given = (*line_layouts)[ci];
        // The box is filled by position: cell top and height, top and bottom inset, then the
        // content box. All are of one type, so a swapped pair would compile unnoticed.
        draw_cell_text_lines(table, cell, canvas, drawn_row, ci,
                             CellTextBox{y, height, inset[0], inset[2], cx, cy, cw, ch}, given, vs);
      }
      if (cell.look->clip_content) canvas.restore_state();
    }
    // Tag and diagnostic scope close in the reverse of the order in which they were opened.
    if (cell_tag) canvas.end_tag();
    if (cell.source_id()) canvas.meta("__mq_diag_scope_end", "table-cell");
    cursor = table.rtl ? cursor - width : cursor + width;
    advance_spacing();
  }
  if (row_tag) canvas.end_tag();
  return row_height;
}

// Fetches the layout pass for this width, lists the shown rows with their heights and lines, then
// draws header, body and footer from that list while row_y moves down. In the collapsed automatic
// model the table's own border comes last, over the cells. The height argument is not used.
void TableFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt) const {
  const LayoutInstant start = layout_timing_start();
  // Must live until the last row is drawn, as it keeps the shared paragraph; nested tables only
  // add to its depth.
  const CellParagraphScope paragraphs;
  const TableData& d = *data;
  if (role) {
    canvas.begin_tag(*role, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    if (semantics)
      if (auto* tag = std::get_if<canvas::cmd::BeginTag>(&canvas.commands.back().variant()))
        tag->table_semantics = semantics;
  }
  // Held for the whole draw: the widths, heights and line pointers used below refer into this
  // pass.
  const auto held = held_table_layout_pass(*this, available_width);
  const TableLayoutPass& pass = *held;
  const Pt vs = pass.spacing_v, hs = pass.spacing_h;
  const std::vector<Pt>& widths = pass.column_widths;
  const size_t body_count = body_range.second > body_range.first ? body_range.second - body_range.first : 0;
  if (parallel::table_debug_enabled()) {
    std::string list;
    for (size_t i = 0; i < widths.size(); ++i) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%s%.3f", i ? "," : "", double(widths[i].to_f32()));
      list += buf;
    }
    std::fprintf(stderr, "[table.debug.draw] id=%u data_ptr=0x%" PRIxPTR " cols=%zu avail_width_pt=%.3f"
                 " col_widths_pt=[%s] body_rows=%zu include_header=%s x_pt=%.3f y_pt=%.3f\n",
                 id, reinterpret_cast<uintptr_t>(data.get()), pass.columns, double(available_width.to_f32()),
                 list.c_str(), body_count, show_header ? "true" : "false", double(x.to_f32()), double(y.to_f32()));
  }
  const Model model = model_of(*this);
  // One memo for the fragment's collapsed borders: cells of equal looks in
  // equal places resolve once.
  CollapsedBorderMemo border_memo;
  std::array<Pt, 4> outer{};
  if (model == Model::PlainCollapsed) outer = collapsed_outer_borders(*this, widths, &border_memo);
  // Moves the cells in by half the outer left border. With an outer border of 4 they start at x +
  // 2, and a first cell with that same border paints it from x itself, inside the width given.
  const Pt x0 = model == Model::PlainCollapsed ? x + half_border(outer[3]) : x;
  const size_t counted = counted_row_count(*this);
  // A fragment without counted rows gets no leading spacing or border.
  Pt row_y = counted > 0 ? (model == Model::PlainCollapsed ? (y + vs) + half_border(outer[0]) : y + vs) : y;

  // Shown rows with their heights and (shared) line layouts.
  struct Shown {
    const TableRow* row;
    Pt height;
    // Points into the pass, or is null when no lines were kept. An entry may be emptied only after
    // its row has been drawn.
    const std::vector<SharedCellLines>* lines;
  };
  std::vector<Shown> shown;
  const size_t header_count = show_header ? d.header_rows.size() : 0;
  shown.reserve(header_count + body_count + (show_footer ? footer_range.second - footer_range.first : 0));
  auto add = [&](const TableRow& row, size_t drawn, const std::vector<SharedCellLines>* lines, Pt h) {
    (void)drawn;
    shown.push_back({&row, h, lines});
  };
  if (pass.shared || pass.collapsed) {
    // row_heights: header rows, then footer rows. A shared row's lines are
    // those its layout kept (none for an edge row of the fragment's own).
    const SharedTableLayout* s = pass.shared.get();
    // A row beyond the kept cells gives null, and its cells are then laid out as they are drawn.
    auto kept = [&](const std::vector<std::vector<SharedCellLines>>& cells, size_t i) {
      return i < cells.size() ? &cells[i] : nullptr;
    };
    size_t k = 0;
    // The height at k is read before the comma steps k on. After the header k stands at the first
    // footer height, as body heights come from elsewhere in this branch.
    for (size_t i = 0; i < header_count; ++i)
      add(d.header_rows[i], k, s ? kept(s->header_cells, i) : nullptr, pass.row_heights[k]), ++k;
    for (size_t i = body_range.first; i < body_range.second && i < d.body_rows.size(); ++i) {
      const Pt h = pass.body_row_height(*this, i);
      // Only rows from lead_end up to, but not including, trail_start use the common lines. With
      // 11 and 19, rows 10 and 19 are edge rows and row 11 is not.
      const bool edge = i < pass.lead_end || i >= pass.trail_start;
      const std::vector<SharedCellLines>* lines =
          edge ? nullptr : s ? kept(s->body_cells, i) : kept(pass.collapsed->body_cells, i);
      add(d.body_rows[i], shown.size(), lines, h);
    }
    if (show_footer)
      for (size_t i = footer_range.first; i < footer_range.second && i < d.body_rows.size(); ++i)
        add(d.body_rows[i], shown.size(), nullptr, pass.row_heights[k]), ++k;
  } else {
    // Without a common layout the pass lists the height of each drawn row in order, so one index
    // runs through header, body and footer.
    size_t k = 0;
    for (size_t i = 0; i < header_count; ++i) add(d.header_rows[i], k, nullptr, pass.row_heights[k]), ++k;
    for (size_t i = body_range.first; i < body_range.second && i < d.body_rows.size(); ++i)
      add(d.body_rows[i], k, nullptr, pass.row_heights[k]), ++k;
    if (show_footer)
      for (size_t i = footer_range.first; i < footer_range.second && i < d.body_rows.size(); ++i)
        add(d.body_rows[i], k, nullptr, pass.row_heights[k]), ++k;
  }
  // Complete before the first row is drawn, because a spanning cell adds up the heights of rows
  // still to come.
  std::vector<Pt> drawn_heights(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) drawn_heights[i] = shown[i].height;

  size_t counted_left = counted;
  size_t index = 0;
  CollapsedRowBorders row_borders, above_borders;
  row_borders.memo = above_borders.memo = &border_memo;
  auto draw_row = [&](size_t drawn, size_t meta_row, bool has_meta) {
    const Shown& s = shown[drawn];
    const TableRow& row = *s.row;
    if (has_meta && meta_row < d.row_metadata.size())
      for (const auto& [key, value] : d.row_metadata[meta_row]) canvas.meta(key, value);
    if (shade_header) {
      // Striping goes by rows drawn so far, header included: with one header row, the first body
      // row has index 1 and stays plain, the second has index 2 and turns grey. The negative value
      // means no fill.
      const float grey = drawn < header_count ? 0.9f : (index % 2 == 0 ? 0.95f : -1.0f);
      if (grey >= 0) {
        set_fill(canvas, canvas::Color{grey, grey, grey});
        canvas.draw_rect(x, row_y, available_width, s.height);
      }
    }
    // Collapsed borders: each cell's resolved once for its row's measuring
    // and drawing, and the row before kept for the insets.
    CollapsedRowBorders* memo = nullptr;
    // The kept borders serve only if the shown row found for this index is this same object;
    // otherwise the row resolves its borders cell by cell.
    if (model != Model::Separate && shown_row(*this, drawn) == &row) {
      // Swap first, then reset: the row just drawn becomes the one above, and the older storage is
      // used again. Reset first, the borders of the row above would be lost.
      std::swap(row_borders, above_borders);
      row_borders.reset(row, drawn, widths.size());
      memo = &row_borders;
    }
    // An empty entry may be one an earlier draw emptied; without lines, each
    // cell lays its text out at its content width as it is drawn (the line
    // cache holds the layout the row's height was measured with).
    const std::vector<SharedCellLines>* lines = s.lines && !s.lines->empty() ? s.lines : nullptr;
    draw_table_body(*this, canvas, x0, row_y, widths, hs, row, s.height, drawn, lines, drawn_heights, vs, memo,
                    &above_borders);
    const bool counts = row.empty() || !row[0].row_collapsed;
    if (counts && counted_left > 0) --counted_left;
    row_y = row_y + s.height;
    // Spacing follows a row only while counted rows remain, so none trails the last one; the outer
    // border adds the closing gap itself.
    if (counted_left > 0) row_y = row_y + vs;
    ++index;
  };
  // A group's record comes from the first cell of the row that has one, without cell fields and
  // without the row key, since a group spans many rows.
  auto group_record = [&](const TableRow& row) -> std::shared_ptr<const canvas::TableSemanticNode> {
    for (const TableCell& cell : row)
      if (cell.semantics) return cell.semantics.without_cell_fields(false);
    return nullptr;
  };
  auto open_group = [&](std::string_view name, const std::vector<TableRow>& rows, size_t from, size_t to) {
    canvas.begin_tag(name, std::nullopt, std::nullopt, id, std::nullopt, true);
    auto* tag = std::get_if<canvas::cmd::BeginTag>(&canvas.commands.back().variant());
    // The first row in the range that yields a record settles it. Nothing is recorded in between,
    // so the tag pointer still holds.
    for (size_t i = from; i < to && i < rows.size(); ++i) {
      if (auto rec = group_record(rows[i])) {
        if (tag) tag->table_semantics = std::move(rec);
        break;
      }
    }
  };

  // Must advance in the order the shown rows were listed, as it indexes that list and the heights.
  size_t drawn = 0;
  if (show_header && !d.header_rows.empty()) {
    // A header repeated on a later fragment is marked as an artifact, so that tagged content
    // carries it once. The mark encloses the group tag and must close after it.
    const bool artifact = semantics && !is_first_fragment;
    if (artifact) canvas.record(canvas::cmd::BeginArtifact{});
    if (role) open_group("THead", d.header_rows, 0, d.header_rows.size());
    for (size_t i = 0; i < header_count; ++i) draw_row(drawn++, 0, false);
    if (role) canvas.end_tag();
    if (artifact) canvas.record(canvas::cmd::EndMarkedContent{});
  }
  bool body_open = false;
  bool pending_start = true;
  for (size_t i = body_range.first; i < body_range.second && i < d.body_rows.size(); ++i) {
    const TableRow& row = d.body_rows[i];
    const bool collapsed = !row.empty() && row[0].row_collapsed;
    // The first body row of a fragment opens a group even in the middle of one, so a group split
    // over fragments has a body tag in each.
    const bool starts = i == body_range.first || (!row.empty() && row[0].first_row_in_group);
    if (role) {
      if (starts) pending_start = true;
      // A group whose first row is collapsed opens at its next row that is not; the pending flag
      // carries the start over.
      if (pending_start && !collapsed) {
        if (body_open) canvas.end_tag();
        open_group("TBody", d.body_rows, i, i + 1);
        body_open = true;
        pending_start = false;
      }
    }
    draw_row(drawn++, i, true);
    // A drawn body row is not shown again: its line layouts go (a later
    // layout of it makes them anew).
    for (const TableCell& cell : row) release_cell_lines(cell);
    // Swapping with an empty vector gives the memory back, which clearing would not. The entry
    // itself stays, empty, and draw_row treats that as having no lines.
    if (pass.shared && i < pass.shared->body_cells.size()) std::vector<SharedCellLines>().swap(pass.shared->body_cells[i]);
    if (pass.collapsed && i < pass.collapsed->body_cells.size())
      std::vector<SharedCellLines>().swap(pass.collapsed->body_cells[i]);
  }
  if (body_open) canvas.end_tag();
  if (show_footer && footer_range.first < footer_range.second) {
    // The mirror of the header: the footer counts as real content on the last fragment only.
    const bool artifact = semantics && !is_last_fragment;
    if (artifact) canvas.record(canvas::cmd::BeginArtifact{});
    if (role) open_group("TFoot", d.body_rows, footer_range.first, footer_range.second);
    // Footer rows pass their body index for metadata, and their lines are not released here as
    // those of body rows are.
    for (size_t i = footer_range.first; i < footer_range.second && i < d.body_rows.size(); ++i)
      draw_row(drawn++, i, true);
    if (role) canvas.end_tag();
    if (artifact) canvas.record(canvas::cmd::EndMarkedContent{});
  }

  if (model == Model::PlainCollapsed) {
    std::array<Pt, 4> own;
    for (size_t i = 0; i < 4; ++i)
      own[i] = css::resolve_length(border_widths[i], available_width, font_size, root_font_size);
    std::array<Pt, 4> widest{};
    // Takes in every cell of the shown rows, not just those at the table's edge.
    for (const Shown& s : shown)
      for (const TableCell& cell : *s.row) {
        const std::array<Pt, 4> borders = look_insets(*cell.look, available_width).borders;
        for (size_t i = 0; i < 4; ++i) widest[i] = std::max(widest[i], borders[i]);
      }
    CellBorderSet set;
    bool any = false;
    for (size_t i = 0; i < 4; ++i) {
      // The table's own border is painted on a side only if it beat each cell's border there and
      // is the one the outer edge was resolved to. With 3 against a widest of 1 it is painted; at
      // 1 against 1 the cells' borders stand.
      if (own[i] > widest[i] && own[i] == outer[i]) {
        set.widths[i] = own[i];
        any = true;
      }
      set.colors[i] = color_of(border_colors[i]);
      // In collapsed borders CSS draws inset as ridge and outset as groove.
      set.styles[i] = border_styles[i] == kBorderInset ? kBorderRidge
                      : border_styles[i] == kBorderOutset ? kBorderGroove
                                                          : border_styles[i];
    }
    if (any) {
      // The fragment's own height: its rows, the spacing and the bottom half border.
      const Pt height = ((row_y - y) + (counted > 0 ? vs : Pt())) + half_border(outer[2]);
      // Uses the fragment's full box, not the cells' shifted start; sides left at width 0 are
      // passed over.
      paint_cell_borders(canvas, x, y, available_width, height, set, false);
    }
  }
  if (role) canvas.end_tag();
  record_layout_timing("layout.table.draw", start);
}

}  // namespace miraloten::layout
