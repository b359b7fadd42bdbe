// `Paragraph::draw`: the reading-text markers, then line by line the line
// box, baseline snapping, alignment, justification, shadows, decorations and
// the text; the floating initial, the first-line background and emphasis
// marks around them; and the columns of vertical writing.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "canvas/canvas.h"
#include "font/shaping/bidi.h"
#include "font/shaping/unicode_data.h"
#include "layout/core/css_px.h"
#include "layout/text/grapheme_breaks.h"
#include "layout/core/layout_trace.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_decoration.h"
#include "layout/text/text_paint.h"
#include "layout/text/text_routines.h"

namespace miraloten::layout {

namespace {

canvas::Color to_color(const style::Rgb& c) { return canvas::Color{c.r, c.g, c.b}; }

// Takes the ratio as two integers and works in milli-points, so no float enters the layout: 14 pt
// with 5 and 7 gives 10 pt.
Pt nearest_milli_div(Pt v, int64_t num, int64_t den) { return Pt::from_milli(mul_div_milli(v.to_milli(), num, den)); }

// A plain paragraph with another style, sharing the drawn paragraph's fonts.
Paragraph styled_plain(std::string text, const TextStyle& style, const Paragraph& source) {
  Paragraph p = Paragraph::new_plain(std::move(text));
  p.style = style;
  p.fonts = source.fonts;
  // The flag is set only for pixel metrics with a line height that is not a whole number of CSS
  // pixels; a negative remainder is first moved into the positive range.
  int64_t r = style.line_height.to_milli() % kCssPxMilli;
  if (r < 0) r += kCssPxMilli;
  p.fractional_px_line_height = style.pixel_metrics() && r != 0;
  return p;
}

// Needs p.floating_initial to hold a value. In state 2 the initial is text set on a baseline of
// the paragraph; in other states it is a flowable drawn as a box at the top, and nothing is drawn
// if there is none.
void draw_floating_initial(const Paragraph& p, Canvas& canvas, Pt x, Pt y0, Pt available_width) {
  const FloatingInitial& initial = *p.floating_initial;
  const font::FontRegistry* fonts = p.fonts.get();
  if (initial.state != 2) {
    if (!initial.flowable) return;
    // The size must be known before drawing: side 1 puts the box flush with the right edge, which
    // depends on its width, and the wrapped height is passed on to draw.
    const Size size = initial.flowable->wrap(available_width, UNBOUNDED_HEIGHT);
    const Pt xi = initial.side == 1 ? x + available_width - size.width : x;
    initial.flowable->draw(canvas, xi, y0, available_width, size.height);
    return;
  }
  const Paragraph text_paragraph = styled_plain(initial.text, initial.style, p);
  // Line height and baseline offset come from the surrounding paragraph's style, not the
  // initial's, because the initial has to stand on one of the paragraph's own baselines.
  const Pt lh = style_line_height(fonts, p.style);
  const Pt offset = baseline_in_line(p.style, fonts, lh);
  // A span of 0 counts like 1; subtracting from the unsigned 0 would wrap to a huge number of
  // lines.
  const uint64_t span = initial.line_span == 0 ? 0 : initial.line_span - 1;
  // The initial sits on the baseline of the last line it spans: with a span of 3 and 14 pt lines
  // it goes 28 pt below the first baseline. The capped span and the 128-bit product keep the
  // multiplication from overflowing before the clamp brings it into the range of Pt.
  const __int128 extra = static_cast<__int128>(lh.to_milli()) * static_cast<__int128>(std::min<uint64_t>(span, 1u << 30));
  const Pt below = Pt::from_milli(static_cast<int64_t>(std::clamp<__int128>(extra, -Pt::MAX_MILLI, Pt::MAX_MILLI)));
  const Pt baseline = y0 + offset + below;
  // Text positions in this code lie one font size above the baseline, so each conversion between
  // the two subtracts or adds the font size of the text being drawn.
  const Pt text_y = baseline - initial.style.font_size;
  canvas.save_state();
  if (initial.has_background) {
    // The inner save and restore confine the background's colour and opacity to the rectangle;
    // otherwise the letter would be painted with that opacity too.
    canvas.save_state();
    const auto [a, d] = style_ascent_descent(initial.style, fonts);
    canvas.set_fill_color(canvas::Color{initial.background_color[0], initial.background_color[1],
                                        initial.background_color[2]});
    if (initial.background_opacity < 1.0f) canvas.set_opacity(initial.background_opacity, initial.background_opacity);
    canvas.draw_rect(x, baseline - a, initial.background_width, a + d);
    canvas.restore_state();
  }
  canvas.set_fill_color(to_color(initial.style.color));
  canvas.set_font_size(initial.style.font_size);
  draw_text_line(text_paragraph, canvas, x + initial.text_offset_x, text_y, initial.text);
  canvas.restore_state();
}

// Fills the band from ascent to descent around the baseline, not the whole line box, so extra line
// height stays unpainted. It must run before the line's text, which would otherwise be covered.
void draw_first_line_background(const Paragraph& record, const FirstLineStyle& first, Canvas& canvas, Pt x_text,
                                Pt text_y, Pt content_width) {
  if (!first.background_color) return;
  const auto& c = *first.background_color;
  const auto [a, d] = style_ascent_descent(record.style, record.fonts.get());
  const Pt baseline = text_y + record.style->font_size;
  canvas.save_state();
  canvas.set_fill_color(canvas::Color{c[0], c[1], c[2]});
  if (c[3] < 1.0f) {
    // A negative alpha is raised to 0; a value of 1 or more sets no opacity at all.
    const float alpha = std::max(c[3], 0.0f);
    canvas.set_opacity(alpha, alpha);
  }
  canvas.draw_rect(x_text, baseline - a, content_width, a + d);
  canvas.restore_state();
}

// Sets one bullet per visible character, walking the text with the same widths and spacing rules
// as the line. The position below or above the text comes from emphasis_under.
void draw_emphasis_marks(const Paragraph& record, Canvas& canvas, std::string_view text, Pt x_text, Pt text_y) {
  const TextStyle& style = record.style;
  const Pt size = style.font_size;
  const Pt mark_size = half_away(size);
  // The marks use a copy of the text's style at half size, stripped of decorations, shadows and
  // emphasis, so that none of these is repeated on the bullets.
  TextStyle mark_style = style;
  mark_style.font_size = mark_size;
  mark_style.line_height = mark_size;
  mark_style.normal_line_height = false;
  mark_style.color = style.text_emphasis_color;
  mark_style.text_decoration = {};
  mark_style.text_shadow.clear();
  mark_style.text_emphasis_style = 0;
  const Paragraph mark = styled_plain("\xE2\x80\xA2", mark_style, record);
  // With pixel metrics the bullet's width is a fixed share of its size rather than a measurement:
  // 14 pt text has 7 pt marks, taken as 4.5 pt wide.
  const Pt mark_width = style.pixel_metrics() ? nearest_milli_div(mark_size, 9, 14)
                                              : measure_text_width(mark, "\xE2\x80\xA2");
  const Pt baseline = text_y + size;
  Pt mark_y;
  if (style.emphasis_under()) {
    // For 14 pt text the mark's own baseline falls 10 pt below the text baseline, so its y is 3 pt
    // below that baseline once the 7 pt mark size is taken off.
    mark_y = baseline + nearest_milli_div(size, 5, 7) - mark_size;
  } else {
    const Pt gap = style.pixel_metrics() ? Pt::from_milli(750) : nearest_milli_div(size, 1, 28);
    mark_y = text_y - gap - mark_size;
  }
  canvas.save_state();
  canvas.set_fill_color(to_color(style.text_emphasis_color));
  canvas.set_font_size(mark_size);
  Pt x = x_text;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar c = text_char_at(text, pos);
    const std::string_view one = text.substr(pos, c.length);
    pos += c.length;
    const Pt w = measure_text_width(record, one);
    // Control characters and white space get no mark, but their width still moves x, so later
    // marks stay above or below their own characters.
    const bool control = c.code <= 0x1F || (c.code >= 0x7F && c.code <= 0x9F);
    if (!is_layout_white_space(c.code) && !control) {
      // The shift turns negative when the bullet is wider than the character, which then has the
      // mark hanging over evenly on both sides.
      const Pt centred = Pt::from_milli(half_away_milli((w - mark_width).to_milli()));
      draw_text_line(mark, canvas, x + centred, mark_y, "\xE2\x80\xA2");
    }
    x = x + w;
    // Spacing is added only between characters, and word spacing only after an ASCII space.
    if (pos < text.size()) {
      x = x + style.letter_spacing;
      if (c.code == ' ') x = x + style.word_spacing;
    }
  }
  canvas.restore_state();
}

void draw_vertical_columns(const Paragraph& p, Canvas& canvas, Pt x, Pt y0, Pt available_width,
                           Pt available_height) {
  // Columns run downwards, so the text is broken against the available height; the width only
  // serves to place columns from the right.
  const std::vector<std::string> columns = p.line_texts(available_height);
  if (columns.empty()) return;
  const TextStyle& style = p.style;
  // A column is at least 1 pt wide, so a zero line height cannot stack all columns on one spot.
  const Pt col = std::max(style_line_height(p.fonts.get(), style), Pt::from_points(1));
  const Pt half = half_away(col);
  const float angle = style.writing_mode == 4 ? -std::numbers::pi_v<float> / 2 : std::numbers::pi_v<float> / 2;
  const bool right_to_left = style.writing_mode == 1 || style.writing_mode == 3;
  for (size_t i = 0; i < columns.size(); ++i) {
    // The product is formed in 128 bits and capped, so a very large column index cannot overflow
    // the offset.
    const __int128 offset_milli = static_cast<__int128>(col.to_milli()) * static_cast<__int128>(i);
    const Pt offset = Pt::from_milli(static_cast<int64_t>(std::min<__int128>(offset_milli, Pt::MAX_MILLI)));
    // From the right, with 50 pt available and 20 pt columns, the columns start 30 and 10 pt from
    // x; a third would start at -10 and is held at x.
    const Pt col_x = right_to_left ? x + std::max(Pt::ZERO, available_width - col - offset) : x + offset;
    Pt y_cur = y0;
    for (const VerticalRun& run : split_vertical_runs(style.text_orientation, style.writing_mode, columns[i])) {
      if (run.text.empty()) continue;
      if (!run.upright) {
        const Pt w = measure_text_width(p, run.text);
        canvas.save_state();
        // The two origin calls use the same point around the rotation, half a column in from the
        // run's corner, so the run turns within its column. The saved state keeps the rotation
        // from reaching the next run.
        canvas.css_transform_origin(col_x + half, y_cur + half, false);
        canvas.rotate(angle);
        canvas.css_transform_origin(col_x + half, y_cur + half, true);
        draw_text_shadows(p, canvas, col_x, y_cur, run.text, w);
        draw_text_line(p, canvas, col_x, y_cur, run.text);
        canvas.restore_state();
        // After the quarter turn the run's measured width is its extent along the column, so y
        // advances by it.
        y_cur = y_cur + w;
        continue;
      }
      for (size_t pos = 0; pos < run.text.size();) {
        const TextChar c = text_char_at(run.text, pos);
        const std::string_view one = std::string_view(run.text).substr(pos, c.length);
        pos += c.length;
        const Pt w = measure_text_width(p, one);
        // Upright characters are placed one at a time: the width only centres the glyph across the
        // column, while the metrics supply the shifts and the advance down it.
        const UprightGlyphMetrics m = upright_glyph_metrics(p, c.code);
        const Pt gx = col_x + half_away(col - w) + m.centre_shift;
        const Pt gy = y_cur + m.origin_shift;
        draw_text_shadows(p, canvas, gx, gy, one, w);
        draw_text_line(p, canvas, gx, gy, one);
        y_cur = y_cur + m.advance;
      }
    }
  }
}

// Whether a character belongs to a script whose letters join: spreading
// them apart would break the joins, so such lines keep their letters.
bool is_joining_letter(char32_t c) {
  // Only values 1 to 5 count as joining; 0 and anything above 5 leave the letter free to be
  // spread.
  const uint8_t j = font::joining_type(c);
  return j >= 1 && j <= 5;
}

struct JustifyPiece {
  // A view into the line's text, so pieces must not outlive the LayoutLine they were cut from.
  std::string_view text;
  Pt width;
  uint8_t level = 0;
};

// The line's pieces in visual order: by the levels of the line (rule L2)
// when the text needs the bidi algorithm, else in logical order.
void order_pieces(const Paragraph& record, std::string_view line, std::vector<JustifyPiece>& pieces,
                  const std::vector<size_t>& starts) {
  const TextStyle& style = record.style;
  // A set direction or unicode_bidi settles the question; otherwise the text is scanned up to the
  // first right-to-left or Arabic number class, so purely left-to-right lines skip the full
  // algorithm.
  bool needs_bidi = style.direction != 0 || style.unicode_bidi != 0;
  const font::BidiClassTable& classes = font::BidiClassTable::get();
  for (size_t pos = 0; pos < line.size() && !needs_bidi;) {
    const TextChar c = text_char_at(line, pos);
    pos += c.length;
    const font::BidiClass k = classes(c.code);
    needs_bidi = k == font::BidiClass::R || k == font::BidiClass::AL || k == font::BidiClass::AN ||
                 k == font::BidiClass::RLE ||
                 k == font::BidiClass::RLO || k == font::BidiClass::RLI;
  }
  if (!needs_bidi) return;
  // With unicode_bidi 5 no base level is given and it is left to be resolved from the text;
  // otherwise the style's direction fixes it at 0 or 1.
  const std::optional<uint8_t> level =
      style.unicode_bidi == 5 ? std::nullopt : std::optional<uint8_t>(style.direction == 1 ? 1 : 0);
  const font::BidiInfo info = font::bidi_resolve(line, level);
  if (info.paragraphs.empty()) return;
  const font::BidiParagraph& first = info.paragraphs.front();
  const std::vector<uint8_t> levels = font::bidi_line_levels(info, first, first.start, first.end);
  std::vector<uint8_t> piece_levels;
  piece_levels.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Each piece takes the level at its first byte, so starts must run parallel to pieces. An
    // offset outside the resolved range, including one that wraps below first.start, falls back to
    // the paragraph's level.
    const size_t at = starts[i] - first.start;
    piece_levels.push_back(at < levels.size() ? levels[at] : first.level);
  }
  std::vector<JustifyPiece> visual;
  visual.reserve(pieces.size());
  // Pieces with levels 0, 1, 1, 0 come out as first, third, second, fourth. Only pieces is
  // reordered, so starts no longer matches it afterwards.
  for (size_t i : font::bidi_reorder_visual(piece_levels)) visual.push_back(pieces[i]);
  pieces = std::move(visual);
}

// Draws the line justified when it can be; false leaves it to be drawn as a
// normal line.
bool draw_justified_line(const Paragraph& record, Canvas& canvas, const LayoutLine& line, Pt x_text, Pt text_y,
                         Pt available_width) {
  // Every refusal comes before the first paint call, so a false result leaves the canvas untouched
  // and the caller can draw the line normally without doubling anything.
  const TextStyle& style = record.style;
  const std::string_view text = line.text;
  if (style.text_justify == 1 || record.preserve_spaces || text.empty() || text.find('\t') != text.npos)
    return false;
  const Pt slack = std::max(Pt::ZERO, available_width - line.start_offset);
  const Pt extra = slack - line.content_width;
  // Lines that already fill the width, overflow it or lack less than 0.01 pt are not stretched.
  if (extra < Pt::from_milli(10)) return false;
  std::vector<JustifyPiece> pieces;
  std::vector<size_t> starts;
  int64_t gap_milli = 0;
  if (style.text_justify == 3) {
    // Letters spread apart: whole grapheme clusters, never joining scripts.
    for (size_t pos = 0; pos < text.size();) {
      const TextChar c = text_char_at(text, pos);
      if (is_joining_letter(c.code)) return false;
      pos += c.length;
    }
    size_t start = 0;
    for (size_t end : grapheme_cluster_ends(text)) {
      pieces.push_back({text.substr(start, end - start), Pt::ZERO});
      starts.push_back(start);
      start = end;
    }
    // A single cluster has no gap to widen, and the gap count below would be a zero divisor.
    if (pieces.size() < 2) return false;
    const int64_t n = static_cast<int64_t>(pieces.size()) - 1;
    // Clusters keep their own widths, so the gap is purely the added space, rounded to the nearest
    // milli-point: 1000 over 3 gaps gives 333, and the odd 1 is not handed out.
    gap_milli = (extra.to_milli() + n / 2) / n;
    for (auto& piece : pieces) piece.width = measure_text_width(record, piece.text);
  } else {
    size_t spaces = 0;
    for (char ch : text) spaces += ch == ' ';
    for (size_t pos = 0; pos < text.size();) {
      while (pos < text.size()) {
        const TextChar c = text_char_at(text, pos);
        if (!is_layout_white_space(c.code)) break;
        pos += c.length;
      }
      const size_t start = pos;
      while (pos < text.size()) {
        const TextChar c = text_char_at(text, pos);
        if (is_layout_white_space(c.code)) break;
        pos += c.length;
      }
      if (pos > start) {
        pieces.push_back({text.substr(start, pos - start), Pt::ZERO});
        starts.push_back(start);
      }
    }
    // Requires as many ASCII spaces as gaps between words. "a  b" has two spaces for one gap and
    // is refused, as is a line with an additional leading or trailing space.
    if (pieces.size() < 2 || spaces != pieces.size() - 1) return false;
    Pt total;
    for (auto& piece : pieces) {
      piece.width = measure_text_width(record, piece.text);
      total = total + piece.width;
    }
    const int64_t n = static_cast<int64_t>(spaces);
    // Words are drawn without their spaces, so the gap holds the natural space plus the added one.
    // With content of 100 pt, words totalling 88 pt, 20 pt extra and 4 spaces, each gap is 32 / 4
    // = 8 pt.
    gap_milli = ((std::max(Pt::ZERO, line.content_width - total) + extra).to_milli() + n / 2) / n;
  }
  // Reordering follows measuring, so each width travels with its piece.
  order_pieces(record, text, pieces, starts);
  const Pt gap = Pt::from_milli(gap_milli);
  const font::FontRegistry* fonts = record.fonts.get();
  const Pt deco_y = text_y + record.decoration_offset_y;
  // Decorations are painted once across the full justified width instead of per piece, so they run
  // unbroken through the gaps.
  paint_text_decorations(canvas, record.style, fonts, x_text, deco_y, slack, std::nullopt,
                         DecorationPhase::BeforeText);
  Pt x = x_text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    draw_text_shadows(record, canvas, x, text_y, pieces[i].text, pieces[i].width);
    draw_text_line(record, canvas, x, text_y, pieces[i].text);
    x = x + pieces[i].width;
    if (i + 1 < pieces.size()) x = x + gap;
  }
  paint_text_decorations(canvas, record.style, fonts, x_text, deco_y, slack, std::nullopt,
                         DecorationPhase::AfterText);
  return true;
}

// Returns 1 for right-to-left and 0 for left-to-right; text without a strong character, such as
// digits only, takes the fallback.
uint8_t strong_direction(std::string_view text, uint8_t fallback) {
  const auto d = font::first_strong_direction(text);
  if (!d) return fallback;
  return *d == font::BidiDirection::Rtl ? 1 : 0;
}

}  // namespace

void Paragraph::draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const {
  draw_lines(canvas, x, y, available_width, available_height, nullptr, nullptr);
}

// Both pointers may be null: missing lines are laid out here, and missing metrics are computed
// when needed. Given ones are only read during the call.
void Paragraph::draw_lines(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height,
                           const LineLayout* laid_out, const FirstLineMetrics::Values* metrics) const {
  const LayoutInstant start = layout_timing_start();
  // Hidden text leaves before the tag and the reading marker are opened, so it adds neither to the
  // output; only the timing is recorded.
  if (!style->visible) {
    record_layout_timing("layout.text.draw", start);
    return;
  }
  const Pt y0 = y + offset_y + shift_y;
  if (role) canvas.begin_tag(*role, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  const bool vertical = style->writing_mode != 0;
  SharedLineLayout layout;
  // The local handle keeps the computed lines alive while the reference below points into them.
  // For vertical text they feed only the reading text, since the columns are broken again when
  // drawn.
  if (!laid_out) layout = layout_text(*this, vertical ? available_height : available_width);
  const LineLayout& lines = laid_out ? *laid_out : *layout;

  // Rebuilds the logical text across line breaks: an initial "O", then "nce upon", then "a time"
  // with separator 1 gives "Once upon a time". Separator 2 gives a newline instead.
  std::string reading = floating_initial ? floating_initial->text : std::string();
  for (const LayoutLine& line : lines) {
    if (line.separator == 2) {
      reading.push_back('\n');
    } else if (line.separator == 1) {
      reading.push_back(' ');
    }
    reading.append(line.text);
  }
  canvas.meta_owned("mq.reading.text.begin", std::move(reading));
  canvas.set_fill_color(to_color(style->color));
  canvas.set_font_size(style->font_size);

  if (vertical) {
    draw_vertical_columns(*this, canvas, x, y0, available_width, available_height);
  } else {
    if (floating_initial) {
      draw_floating_initial(*this, canvas, x, y0, available_width);
      // A flowable initial is drawn without a surrounding save and restore here, so the
      // paragraph's colour and size are set again.
      canvas.set_fill_color(to_color(style->color));
      canvas.set_font_size(style->font_size);
    }
    std::optional<Paragraph> variant;
    bool round_baselines = false;
    // Rounding to the nearest pixel applies only to fractional line heights over two or more lines
    // without a first-line style. The styled first-line copy is made only when no floating initial
    // is present.
    if (!first_line_style && fractional_px_line_height) {
      round_baselines = lines.size() >= 2;
    } else if (first_line_style && !floating_initial) {
      variant = with_text_and_style(std::string(), first_line_style->style, continuation);
    }
    const font::FontRegistry* registry = fonts.get();
    // Without a ::first-line style every line is set in the paragraph's
    // style, whose line metrics the layout memo keeps.
    std::optional<FirstLineMetrics::Values> kept;
    if (!first_line_style) kept = metrics ? *metrics : first_line_metrics();
    const bool initial_at_right = floating_initial && floating_initial->state != 2 && floating_initial->side == 1;
    Pt top = y0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const LayoutLine& line = lines[i];
      const bool last = i + 1 == lines.size();
      const bool before_forced = !last && lines[i + 1].after_forced_break;
      const Pt line_top = top + line.gap_before;
      Pt x_base = x;
      if (initial_at_right) {
        // A line that opens the paragraph, or follows a forced break under text_indent_each_line,
        // is indented normally; hanging inverts the choice, so the other lines get the indent.
        const bool a = (i == 0 && !continuation) || (line.after_forced_break && style->text_indent_each_line);
        const Pt indent = a != style->text_indent_hanging
                              ? css::resolve_length(style->text_indent, available_width, style->font_size,
                                                    style->root_font_size)
                              : Pt::ZERO;
        // The start offset is taken off here and added back for x_text, so beside a right-hand
        // initial the text starts at x plus the indent alone.
        x_base = x + indent - line.start_offset;
      }
      const Paragraph& record = (i == 0 && variant) ? *variant : *this;
      const TextStyle& rs = record.style;
      const Pt lh = kept ? kept->line_height : style_line_height(registry, rs);
      const auto [room_above, room_below] =
          kept ? std::pair{kept->emphasis_above, kept->emphasis_below} : emphasis_line_room(registry, rs);
      const Pt box_height = lh + room_above + room_below;

      uint8_t code = align;
      // An align_last other than 255 wins on the last line and before a forced break. Next,
      // unicode_bidi 5 picks the side from each line's own text, and last, justified text falls
      // back to its start side there: 0 for left-to-right, 2 for right-to-left.
      if (align_last != 255 && (last || before_forced)) {
        code = align_last;
      } else if (style->unicode_bidi == 5 && (style->text_align == 0 || style->text_align == 1)) {
        const uint8_t d = strong_direction(line.text, style->direction == 1 ? 1 : 0);
        code = style->text_align == 0 ? uint8_t(2 * d) : uint8_t(2 * (1 - d));
      } else if (align == 3 && (last || before_forced)) {
        const uint8_t d = style->unicode_bidi == 5 ? strong_direction(line.text, style->direction == 1 ? 1 : 0)
                                                  : (style->direction == 1 ? 1 : 0);
        code = uint8_t(2 * d);
      }

      const Pt b = line_top + room_above + (kept ? kept->baseline : baseline_in_line(rs, registry, lh));
      int64_t m = b.to_milli();
      // At most one snap applies, with floor taking precedence over nearest and nearest over ceil.
      // It moves only the drawn baseline; the next line starts from the unsnapped box height, so
      // rounding does not build up down the paragraph.
      if (snap_baseline_floor) {
        m = floor_css_px_milli(m);
      } else if (round_baselines) {
        m = nearest_css_px_milli(m);
      } else if (snap_baseline_ceil && m >= 1) {
        m = ceil_css_px_milli(m);
      }
      const Pt text_y = Pt::from_milli(m) - rs.font_size;
      const Pt x_aligned = x_base + text_align_offset(code, available_width, line.width);
      const Pt x_text = x_aligned + line.start_offset;
      if (i == 0 && variant) draw_first_line_background(record, *first_line_style, canvas, x_text, text_y,
                                                        line.content_width);
      canvas.set_fill_color(to_color(rs.color));
      canvas.set_font_size(rs.font_size);
      // A justified line has already painted its shadows, decorations and text, so only the step
      // to the next line remains; on false the line goes through the normal path below.
      if (code == 3 && draw_justified_line(record, canvas, line, x_text, text_y, available_width)) {
        top = line_top + box_height;
        continue;
      }
      const Pt deco_y = text_y + record.decoration_offset_y;
      Pt deco_width = line.content_width;
      // The decoration also covers the letter spacing after the last character: 50 pt of content
      // with 2 pt spacing gives 52 pt. Strongly negative spacing stops at zero width.
      if (rs.text_decoration.any()) deco_width = std::max(Pt::ZERO, line.content_width + rs.letter_spacing);
      draw_text_shadows(record, canvas, x_text, text_y, line.text, deco_width);
      paint_text_decorations(canvas, rs, registry, x_text, deco_y, deco_width, line.text,
                             DecorationPhase::BeforeText);
      emit_text_constraint_marker(canvas, x_base + line.start_offset, available_width, line.width,
                                  line.content_width, rs.letter_spacing, rs.word_spacing,
                                  rs.pixel_metrics() ? 1 : 0, code);
      draw_text_line(record, canvas, x_text, text_y, line.text);
      if (rs.emphasis()) draw_emphasis_marks(record, canvas, line.text, x_text, text_y);
      // Painted last so that this phase lies over the text and its emphasis marks, while the
      // earlier phase lies beneath them.
      paint_text_decorations(canvas, rs, registry, x_text, deco_y, deco_width, line.text,
                             DecorationPhase::AfterText);
      top = line_top + box_height;
    }
  }
  // The marker closes before the tag, mirroring the order in which they were opened; a return
  // added in between would leave both open.
  canvas.meta("mq.reading.text.end", "");
  if (role) canvas.end_tag();
  record_layout_timing("layout.text.draw", start);
}

}  // namespace miraloten::layout
