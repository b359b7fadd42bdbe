// Run painting, synthetic bold glyphs, and the drawing of lines and runs.
#include "layout/text/text_paint.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "core/slots.h"
#include "font/shaping/bidi.h"
#include "font/faces/text_measure.h"
#include "font/shaping/unicode_data.h"
#include "layout/core/css_px.h"
#include "layout/text/text_fonts.h"
#include "layout/text/text_routines.h"

namespace miraloten::layout {

namespace {

// The first two force the direction of the characters that follow, whatever their own direction,
// and the third ends that. Each takes three bytes in UTF-8.
constexpr std::string_view kLre = "\xE2\x80\xAD";  // U+202D
constexpr std::string_view kRle = "\xE2\x80\xAE";  // U+202E
constexpr std::string_view kPdf = "\xE2\x80\xAC";  // U+202C

uint16_t font_style_code(const TextStyle& style) { return static_cast<uint16_t>(style.font_style.kind); }

bool face_is_upright(const font::FontFace& face) {
  // Both signs of a slanted design must be missing; a face with either one is not slanted a second
  // time.
  return face.metrics.italic_angle == 0 && face.regular_rank.italic == 0;
}

// 500 units at 12 pt and 1000 units per em give 6 pt. upem must not be 0, and the callers put 1 in
// its place.
Pt scale_units(int64_t value, int64_t size_milli, int64_t upem) {
  return Pt::from_milli(mul_div_milli(size_milli, value, upem));
}

// Covers the embedding, override and isolate characters with their terminators. draw_text_line
// takes them out of the text once the levels are known.
bool is_explicit_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::string wrap_direction_marks(std::string_view text, uint8_t direction) {
  if (direction == kRunUnmarked) return std::string(text);
  std::string out;
  // The six extra bytes are the two marks. The pieces arrive already cut by direction, so forcing
  // one direction on the whole piece is enough.
  out.reserve(text.size() + 6);
  out.append(direction == kRunRtl ? kRle : kLre);
  out.append(text);
  out.append(kPdf);
  return out;
}

bool wants_synthetic_bold(const font::FontRegistry* registry, const TextStyle& style, std::string_view font) {
  // A true result implies a registry and a registered face, and paint_text_string depends on that
  // when it dereferences the registry for bold text. The face itself must be lighter than 700, or
  // it would be thickened twice.
  if (!style.font_synthesis_weight || style.font_face_satisfies_weight || style.font_weight < 700 || !registry)
    return false;
  const font::FontFace* face = registry->find_face(font);
  return face && face->metrics.weight_class < 700;
}

bool wants_synthetic_oblique(const font::FontRegistry* registry, const TextStyle& style, std::string_view font) {
  const uint16_t fs = font_style_code(style);
  if (fs == 0 || style.font_face_satisfies_style || !registry) return false;
  // Style code 1 needs the synthesis setting at 0, while other slanted codes are refused just at
  // 1, so a setting of 2 still lets code 2 be slanted.
  const bool permitted = fs == 1 ? style.font_synthesis_style == 0 : style.font_synthesis_style != 1;
  if (!permitted) return false;
  const font::FontFace* face = registry->find_face(font);
  return face && face_is_upright(*face);
}

float synthetic_skew(const TextStyle& style) {
  const uint16_t fs = font_style_code(style);
  if (fs == 0) return 0.0f;
  if (fs == 2) {
    // The angle is stored in hundredths of a degree: 1400 is 14 degrees, a skew of about 0.249.
    // The clamp stays clear of 90 degrees, where the tangent has no bound. Other slanted codes use
    // the fixed 0.25.
    const float degrees = std::clamp(static_cast<float>(style.font_style.angle) / 100.0f, -89.0f, 89.0f);
    return std::tan(degrees * 0.017453292f);
  }
  return 0.25f;
}

Pt synthetic_bold_stroke(Pt font_size) {
  // One thirty-second of the size with a minimum of 0.25 pt: 16 pt text gets 0.5 pt, and sizes of
  // 8 pt or less get the minimum.
  const float p = font_size.to_f32() * 0.03125f;
  const Pt floor = Pt::from_milli(250);
  if (!std::isfinite(p)) return floor;
  return std::max(Pt::from_f32(p), floor);
}

bool primary_covers(const font::FontRegistry& registry, const ResolvedFontStack& stack, std::string_view text) {
  // A primary face limited to certain character ranges cannot take the shortcut, since its glyph
  // table alone does not show what it may draw.
  const bool primary_unrestricted = stack.unicode_ranges.empty() || !stack.unicode_ranges.front();
  const font::FontFace* face = primary_unrestricted ? registry.find_face(*stack.primary) : nullptr;
  if (!face) return false;
  for (unsigned char b : text)
    if (b < 0x20 || b >= 0x80 || face->metrics.glyph_ids[b - 0x20] == 0) return false;
  return true;
}

std::vector<font::FontRun> style_font_runs(const font::FontRegistry& registry, const ResolvedFontStack& stack,
                                           std::string_view text) {
  const std::string_view primary = *stack.primary;
  if (primary_covers(registry, stack, text)) {
    std::vector<font::FontRun> one;
    // Covered text becomes one run in the primary face; empty text gives no runs here, so callers
    // must not expect at least one.
    if (!text.empty()) one.push_back(font::FontRun{std::string(text), std::string(primary)});
    return one;
  }
  const font::CandidateRanges ranges = stack.candidate_ranges();
  return registry.fallback_runs(primary, stack.fallback_names(), ranges.empty() ? nullptr : &ranges, text);
}

// --- run painters ---

void paint_text_run(Canvas& canvas, const font::FontRegistry* registry, const TextStyle& style,
                    std::string_view run_font, std::string_view primary, Pt x, Pt y, std::string text) {
  // Under pixel metrics, a run that fell back to another font and is all CJK may be painted by
  // glyph id, provided the face has CFF outlines. The rest goes on to paint_text_string.
  if (registry && style.pixel_metrics() && run_font != primary && !text.empty()) {
    size_t count = 0;
    bool all_cjk = true;
    for (size_t pos = 0; pos < text.size() && all_cjk; ++count) {
      const TextChar c = text_char_at(text, pos);
      all_cjk = is_cjk_char(c.code);
      pos += c.length;
    }
    const font::FontFace* face = all_cjk ? registry->find_face(run_font) : nullptr;
    if (face && face->has_cff) {
      std::vector<uint16_t> ids;
      std::vector<std::pair<Pt, Pt>> advances;
      ids.reserve(count);
      advances.reserve(count);
      const int64_t size = style.font_size.to_milli();
      bool usable = true;
      for (size_t pos = 0; pos < text.size();) {
        const TextChar c = text_char_at(text, pos);
        pos += c.length;
        const uint16_t g = registry->glyph_id_for_char(run_font, c.code);
        // One character without a glyph or outline sends the whole run to the string path. Nothing
        // has been recorded by then, so no part is painted twice.
        if (g == 0 || !registry->glyph_outline(run_font, g)) {
          usable = false;
          break;
        }
        ids.push_back(g);
        int64_t e = 0;
        if (auto a = registry->glyph_advance(run_font, g)) {
          const int64_t upem = std::max<int64_t>(a->second, 1);
          // The advance is first rounded to thousandths of the em: 1229 units of 2048 become 600,
          // or 6 pt at 10 pt. A glyph without a known advance counts as 0.
          e = std::min<int64_t>((int64_t(a->first) * 1000 + upem / 2) / upem, 65535);
        }
        advances.emplace_back(Pt::from_milli(mul_div_milli(size, e, 1000)), Pt::ZERO);
      }
      if (usable) {
        // Glyph runs are placed on the baseline, one font size below y, whereas the string
        // commands take y itself.
        canvas.record(canvas::cmd::DrawGlyphRun{x, y + style.font_size, std::move(ids), std::move(advances), 1.0f,
                                                0.0f, 0.0f, 1.0f, true});
        canvas.save_state();
        // Text rendering mode 3 is invisible text in PDF. The glyph run gives the ink, and the
        // string is laid over it so the characters stay in the page as text.
        canvas.set_text_rendering_mode(3);
        paint_text_string(canvas, registry, style, run_font, x, y, std::move(text));
        canvas.restore_state();
        return;
      }
    }
  }
  paint_text_string(canvas, registry, style, run_font, x, y, std::move(text));
}

void paint_text_string(Canvas& canvas, const font::FontRegistry* registry, const TextStyle& style,
                       std::string_view font, Pt x, Pt y, std::string text) {
  // The plain search spares most text the full scan. This must come before the next statement,
  // which may move the text away.
  const bool placeholders = text.find("{{") != std::string::npos && !core::scan_slot_placeholders(text).empty();
  // Without a feature switched off the text goes on as it is (no copy).
  std::string marked = style.kerning() && style.ligatures()
                           ? std::move(text)
                           : font::mark_feature_flags(text, style.kerning(), style.ligatures());
  const bool bold = wants_synthetic_bold(registry, style, font);
  const bool oblique = wants_synthetic_oblique(registry, style, font);
  const Pt stroke = synthetic_bold_stroke(style.font_size);
  const float skew = synthetic_skew(style);
  // Bold text with placeholders stays a string command, because outlines would fix the shapes of
  // the placeholder itself.
  if (placeholders && bold) {
    if (oblique) {
      canvas.draw_string_bold_oblique(x, y, std::move(marked), stroke, skew);
    } else {
      canvas.draw_string_bold(x, y, std::move(marked), stroke);
    }
    return;
  }
  if (bold && oblique) {
    // The glyph painter returns false before it has touched the canvas, so the other branch can
    // still draw the whole text. On true the ink is there, and the string follows invisibly.
    if (style.pixel_metrics() && paint_synthetic_bold_glyphs(canvas, *registry, style.font_size,
                                                             style.small_size_bold_synthesis, font, skew, x, y,
                                                             marked, stroke)) {
      canvas.save_state();
      canvas.set_text_rendering_mode(3);
      canvas.draw_string_oblique(x, y, std::move(marked), skew);
      canvas.restore_state();
    } else {
      canvas.draw_string_bold_oblique(x, y, std::move(marked), stroke, skew);
    }
    return;
  }
  if (bold) {
    if (style.pixel_metrics() && paint_synthetic_bold_glyphs(canvas, *registry, style.font_size,
                                                             style.small_size_bold_synthesis, font, 0.0f, x, y,
                                                             marked, stroke)) {
      canvas.save_state();
      canvas.set_text_rendering_mode(3);
      canvas.record(canvas::cmd::DrawString{x, y, std::move(marked)});
      canvas.restore_state();
    } else {
      canvas.draw_string_bold(x, y, std::move(marked), stroke);
    }
    return;
  }
  if (oblique) {
    canvas.draw_string_oblique(x, y, std::move(marked), skew);
    return;
  }
  // Positions just after or well before a CSS-pixel boundary are pulled
  // 0.025 pt to the left.
  Pt drawn_x = x;
  if (style.pixel_metrics()) {
    // With 750 milli to the pixel, a remainder of 50 is moved left by 25, while 0 and 95 to 562
    // stay. The remainder of a negative x is first made positive: -100 counts as 650 and is moved.
    int64_t r = x.to_milli() % kCssPxMilli;
    if (r < 0) r += kCssPxMilli;
    if ((r >= 1 && r <= 94) || r >= 563) drawn_x = x - Pt::from_milli(25);
  }
  // The most frequent text command: made in its place in the list.
  canvas.commands.emplace_back().emplace<canvas::cmd::DrawString>(canvas::cmd::DrawString{drawn_x, y, std::move(marked)});
}

// Paints the ink of bold text from outlines and returns false when the registry has none for the
// font. An empty glyph list counts as success, as there is nothing to paint.
bool paint_synthetic_bold_glyphs(Canvas& canvas, const font::FontRegistry& registry, Pt font_size,
                                 bool small_size_bold_synthesis, std::string_view font, float skew, Pt x, Pt y,
                                 std::string_view text, Pt stroke) {
  auto shaped = registry.shaped_glyph_outlines(font, text, true, true);
  if (!shaped) return false;
  if (shaped->empty()) return true;
  canvas.save_state();
  // The stroke thickens the fill, so both need the same colour or the letters would show an
  // outline.
  if (canvas.state.stroke_color != canvas.state.fill_color) canvas.set_stroke_color(canvas.state.fill_color);
  const int64_t size = font_size.to_milli();
  if (skew == 0.0f) {
    // The size decides stroke and baseline. At 12 pt the run is stroked and sits on the baseline;
    // at 36 pt it is stroked and 0.12 pt lower; at 8 pt without the flag it is 0.12 pt lower with
    // no stroke.
    const bool big = font_size > Pt::from_points(9) || small_size_bold_synthesis;
    const bool mid = big && font_size < Pt::from_points(30);
    canvas::cmd::DrawSyntheticBoldGlyphRun run;
    run.glyph_ids.reserve(shaped->size());
    run.advances.reserve(shaped->size());
    run.offsets.reserve(shaped->size());
    for (const font::ShapedGlyphOutline& g : *shaped) {
      const int64_t upem = g.units_per_em == 0 ? 1 : g.units_per_em;
      run.glyph_ids.push_back(g.glyph_id);
      // Font units grow upwards and page coordinates downwards, so the vertical values change
      // sign.
      run.advances.emplace_back(scale_units(g.x_advance, size, upem), -scale_units(g.y_advance, size, upem));
      run.offsets.emplace_back(scale_units(g.x_offset, size, upem), -scale_units(g.y_offset, size, upem));
    }
    run.x = x;
    run.y = y + font_size + (mid ? Pt::ZERO : Pt::from_milli(120));
    run.stroke_width = big ? std::max(stroke, Pt::ZERO) : Pt::ZERO;
    canvas.record(std::move(run));
  } else {
    Pt dx = Pt::from_milli(200), dy = Pt::from_milli(200);
    if (font_size <= Pt::from_points(18)) {
      // The slanted path starts a little left of and above the pen. At 12 pt that is 0.125 pt left
      // and 0.175 pt up, above 18 pt it is 0.2 pt both ways, and the minimum of 0 stops tiny sizes
      // from moving right.
      dx = std::max(Pt::from_milli(mul_div_milli(size, 1, 80)) - Pt::from_milli(25), Pt::ZERO);
      dy = Pt::from_milli(mul_div_milli(size, 1, 120)) + Pt::from_milli(75);
    }
    double pen_x = double((x - dx).to_milli()) / 1000.0;
    double pen_y = double((y + font_size - dy).to_milli()) / 1000.0;
    canvas.set_line_width(std::max(stroke, Pt::ZERO));
    for (const font::ShapedGlyphOutline& g : *shaped) {
      const float scale = font_size.to_f32() / static_cast<float>(g.units_per_em == 0 ? 1 : g.units_per_em);
      const double ox = pen_x + double(Pt::from_f32(float(g.x_offset) * scale).to_milli()) / 1000.0;
      const double oy = pen_y - double(Pt::from_f32(float(g.y_offset) * scale).to_milli()) / 1000.0;
      // Scales a point, slants it by its height and returns page coordinates in whole
      // milli-points. The canvas and the curve conversion below use the same rounded values.
      auto map = [&](float px, float py) {
        const float sx = px * scale + skew * (py * scale);
        const float sy = py * scale;
        return std::pair<int64_t, int64_t>{Pt::milli_from_f32(float(ox + double(sx))),
                                           Pt::milli_from_f32(float(oy - double(sy)))};
      };
      std::pair<int64_t, int64_t> current{0, 0}, start{0, 0};
      bool any = false;
      for (const font::OutlineSegment& s : g.segments) {
        switch (s.kind) {
          case font::OutlineSegmentKind::Move: {
            current = start = map(s.v[0], s.v[1]);
            canvas.move_to(Pt::from_milli(current.first), Pt::from_milli(current.second));
            break;
          }
          case font::OutlineSegmentKind::Line: {
            current = map(s.v[0], s.v[1]);
            canvas.line_to(Pt::from_milli(current.first), Pt::from_milli(current.second));
            break;
          }
          case font::OutlineSegmentKind::Cubic: {
            const auto a = map(s.v[0], s.v[1]), b = map(s.v[2], s.v[3]), c = map(s.v[4], s.v[5]);
            canvas.curve_to(Pt::from_milli(a.first), Pt::from_milli(a.second), Pt::from_milli(b.first),
                            Pt::from_milli(b.second), Pt::from_milli(c.first), Pt::from_milli(c.second));
            current = c;
            break;
          }
          case font::OutlineSegmentKind::Quad: {
            const auto q = map(s.v[0], s.v[1]), p = map(s.v[2], s.v[3]);
            // The path has no quadratic command, so the curve becomes a cubic whose control points
            // lie two thirds of the way from each end to the quadratic one. For X values 0, 300
            // and 600 they are 200 and 400.
            const int64_t c1x = current.first + mul_div_milli(q.first - current.first, 2, 3);
            const int64_t c1y = current.second + mul_div_milli(q.second - current.second, 2, 3);
            const int64_t c2x = p.first + mul_div_milli(q.first - p.first, 2, 3);
            const int64_t c2y = p.second + mul_div_milli(q.second - p.second, 2, 3);
            canvas.curve_to(Pt::from_milli(c1x), Pt::from_milli(c1y), Pt::from_milli(c2x), Pt::from_milli(c2y),
                            Pt::from_milli(p.first), Pt::from_milli(p.second));
            current = p;
            break;
          }
          case font::OutlineSegmentKind::Close:
            canvas.close_path();
            // Closing returns to the contour's start, and a quadratic that follows needs that
            // point as its beginning.
            current = start;
            break;
        }
        any = true;
      }
      // Each glyph is painted by itself. One without segments, such as a space, records no paint
      // but still moves the pen.
      if (any) canvas.record(canvas::cmd::FillStroke{});
      pen_x += double(Pt::from_f32(float(g.x_advance) * scale).to_milli()) / 1000.0;
      pen_y -= double(Pt::from_f32(float(g.y_advance) * scale).to_milli()) / 1000.0;
    }
  }
  canvas.restore_state();
  return true;
}

// --- line and run drawing ---

void draw_styled_run(const Paragraph& paragraph, Canvas& canvas, Pt x, Pt y, std::string_view text,
                     uint8_t direction) {
  // Soft hyphens, tabs and small capitals are handled in turn, each by calling this method again
  // on text or a style that no longer triggers that step, so the recursion ends. What reaches the
  // font code below is plain text in one style.
  const TextStyle& style = paragraph.style;
  // Soft hyphens are never drawn.
  if (auto stripped = strip_soft_hyphens(text)) {
    draw_styled_run(paragraph, canvas, x, y, *stripped, direction);
    return;
  }
  // Tab stops, counted from the start of this run.
  if (text.find('\t') != std::string_view::npos) {
    const int64_t tab = resolve_tab_size(style, measure_text_width(paragraph, " ")).to_milli();
    const Pt x0 = x;
    size_t start = 0;
    for (bool first = true;; first = false) {
      const size_t end = text.find('\t', start);
      const std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
      if (!first && tab > 0) {
        // Moves on to the next stop: with stops every 36 pt, a position of 50 pt moves 22 pt to 72
        // pt, and one exactly on a stop moves a full 36 pt. Tabs in a row each move one stop,
        // since the empty piece between them draws nothing.
        const int64_t d = std::max<int64_t>(0, (x - x0).to_milli());
        x = x + Pt::from_milli(tab - d % tab);
      }
      if (!piece.empty()) {
        draw_styled_run(paragraph, canvas, x, y, piece, direction);
        x = x + measure_text_width(paragraph, piece);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return;
  }
  // Synthesised small capitals on the common baseline. The derived styles
  // have small caps off, so a segment is never cut again.
  if (style.small_caps() && style.font_synthesis_small_caps && has_small_caps_letter(text)) {
    // Seventy percent of the size on the pixel grid: 12 pt gives 8.4 and then 8.25 pt.
    const Pt small = nearest_css_px(Pt::from_milli(mul_div_milli(style.font_size.to_milli(), 7, 10)));
    for (auto& [segment, converted] : small_caps_runs(text)) {
      TextStyle s = style;
      s.font_small_caps = 0;
      if (converted) s.font_size = small;
      const Pt size = s.font_size;
      const Paragraph derived = paragraph.with_text_and_style(segment, std::move(s), true);
      canvas.set_font_size(size);
      // Strings hang from their top, so the smaller segment is lowered by the difference in size.
      // At 12 and 8.25 pt it starts 3.75 pt lower, and both baselines fall 12 pt under y.
      draw_styled_run(derived, canvas, x, y + style.font_size - size, segment, direction);
      x = x + measure_text_width(derived, segment);
    }
    // The segments changed the canvas font size, and text drawn after this expects the style's own
    // size.
    canvas.set_font_size(style.font_size);
    return;
  }
  const font::FontRegistry* registry = paragraph.fonts.get();
  if (!registry) {
    const SharedText name = standard14_variant_name(nullptr, style.font_name, style.font_weight,
                                                    static_cast<uint16_t>(style.font_style.kind));
    canvas.set_font_name(name ? std::string_view(*name) : std::string_view("Helvetica"));
    canvas.record(canvas::cmd::DrawString{x, y, wrap_direction_marks(text, direction)});
    return;
  }
  // held must live to the end of the method, because stack and primary refer into what it owns.
  const auto held = style::resolved_style_font(registry, style);
  const ResolvedFontStack& stack = *held;
  const std::string_view primary = *stack.primary;
  const std::string_view requested = style.font_name ? std::string_view(*style.font_name) : std::string_view();
  // Shared by all runs through the lambda, so spacing is left out after the last character of the
  // whole text and not at the end of each run.
  size_t chars_left = count_text_chars(text);
  const bool spaced = style.letter_spacing != Pt::ZERO || style.word_spacing != Pt::ZERO;
  const bool kerning = style.kerning(), ligatures = style.ligatures();
  auto paint_run = [&](std::string_view run_text, std::string_view family, bool last) {
    emit_font_fallback_markers(canvas, registry, requested, family, primary);
    canvas.set_font_name(family);
    // Spacing is applied by placing characters one by one, which needs a registered face; without
    // one the run is drawn as a single string.
    if (spaced && registry->find_face(family)) {
      std::vector<std::string_view> chars;
      for (size_t pos = 0; pos < run_text.size();) {
        const size_t n = text_char_at(run_text, pos).length;
        chars.push_back(run_text.substr(pos, n));
        pos += n;
      }
      // The characters are placed from left to right, so a right-to-left run is reversed first and
      // its first character ends up rightmost.
      if (direction == kRunRtl && chars.size() >= 2) std::reverse(chars.begin(), chars.end());
      for (std::string_view c : chars) {
        paint_text_run(canvas, registry, style, family, primary, x, y, wrap_direction_marks(c, direction));
        const Pt w = registry->text_width_with_features(family, style.font_size, c, kerning, ligatures);
        Pt gap;
        if (chars_left > 1) {
          // A space gets word and letter spacing together when word spacing is set; other
          // characters get letter spacing alone.
          gap = (c == " " && style.word_spacing != Pt::ZERO) ? style.word_spacing + style.letter_spacing
                                                              : style.letter_spacing;
        }
        if (chars_left > 0) --chars_left;
        x = x + w + gap;
      }
    } else {
      paint_text_run(canvas, registry, style, family, primary, x, y, wrap_direction_marks(run_text, direction));
      // Nothing is placed after the last run: it needs no width.
      if (!last) {
        x = x + registry->text_width_with_features(family, style.font_size, run_text, kerning, ligatures);
        chars_left -= std::min(chars_left, count_text_chars(run_text));
      }
    }
  };
  // A text its primary face covers is one run, painted from the text itself.
  if (primary_covers(*registry, stack, text)) {
    if (!text.empty()) paint_run(text, primary, true);
    return;
  }
  const std::vector<font::FontRun> runs = style_font_runs(*registry, stack, text);
  // Comparing addresses finds the last run, whose width is not measured. For the others x moves on
  // inside the lambda.
  for (const font::FontRun& run : runs) paint_run(run.text, run.family, &run == &runs.back());
}

void draw_text_line(const Paragraph& paragraph, Canvas& canvas, Pt x, Pt y, std::string_view text) {
  const TextStyle& style = paragraph.style;
  // Levels kept for the whole paragraph text.
  if (paragraph.bidi_levels && text == paragraph.text && paragraph.bidi_levels->size() == text.size()) {
    const std::vector<uint8_t>& levels = *paragraph.bidi_levels;
    struct Run {
      size_t start, end;
    };
    std::vector<Run> runs;
    std::vector<uint8_t> run_levels;
    for (size_t pos = 0; pos < text.size();) {
      const size_t n = text_char_at(text, pos).length;
      // Neighbouring characters of one level form a run, read from the level at each character's
      // first byte.
      if (run_levels.empty() || run_levels.back() != levels[pos]) {
        runs.push_back({pos, pos + n});
        run_levels.push_back(levels[pos]);
      } else {
        runs.back().end = pos + n;
      }
      pos += n;
    }
    // Gives run indexes from left to right: levels 1, 2, 1 come out as 2, 1, 0. Odd levels read
    // right to left, so the remainder by 2 serves as the direction.
    for (size_t i : font::bidi_reorder_visual(run_levels)) {
      const std::string_view piece = text.substr(runs[i].start, runs[i].end - runs[i].start);
      draw_styled_run(paragraph, canvas, x, y, piece, run_levels[i] % 2);
      x = x + measure_text_width(paragraph, piece);
    }
    return;
  }
  // Left-to-right text without right-to-left characters keeps its order, so it is drawn whole and
  // without marks. ASCII bytes are passed over before any table lookup.
  if (style.direction == 0 && style.unicode_bidi == 0) {
    bool needs_bidi = false;
    const font::BidiClassTable& classes = font::BidiClassTable::get();
    for (size_t pos = 0; pos < text.size() && !needs_bidi;) {
      const unsigned char b = static_cast<unsigned char>(text[pos]);
      if (b < 0x80) {
        ++pos;
        continue;
      }
      const TextChar c = text_char_at(text, pos);
      pos += c.length;
      const font::BidiClass k = classes(c.code);
      // Arabic-Indic digits count too: brackets around them resolve right
      // to left even in a left-to-right paragraph.
      needs_bidi = k == font::BidiClass::AL || k == font::BidiClass::R || k == font::BidiClass::AN ||
                   k == font::BidiClass::RLE || k == font::BidiClass::RLI || k == font::BidiClass::RLO;
    }
    if (!needs_bidi) {
      draw_styled_run(paragraph, canvas, x, y, text, kRunUnmarked);
      return;
    }
  }
  if (text.empty()) {
    draw_styled_run(paragraph, canvas, x, y, text, kRunUnmarked);
    return;
  }
  std::string overridden;
  std::string_view analysed = text;
  if (style.unicode_bidi == 3 || style.unicode_bidi == 4) {
    // The marks make the analysis treat the whole text as one direction. They also shift its
    // offsets by three bytes, so the pieces below must be cut from analysed and not from text.
    overridden.append(style.direction == 1 ? kRle : kLre);
    overridden.append(text);
    overridden.append(kPdf);
    analysed = overridden;
  }
  // An unset level leaves the base direction to be found from the text itself; otherwise the
  // style's direction sets it.
  const std::optional<uint8_t> level =
      style.unicode_bidi == 5 ? std::nullopt : std::optional<uint8_t>(style.direction == 1 ? 1 : 0);
  const font::BidiInfo info = font::bidi_resolve(analysed, level);
  if (info.paragraphs.empty()) {
    draw_styled_run(paragraph, canvas, x, y, text, kRunUnmarked);
    return;
  }
  const font::BidiParagraph& first = info.paragraphs.front();
  std::string piece;
  for (const font::BidiRun& run : font::bidi_visual_runs(info, first, first.start, first.end)) {
    piece.clear();
    const std::string_view span = analysed.substr(run.start, run.end - run.start);
    for (size_t pos = 0; pos < span.size();) {
      const TextChar c = text_char_at(span, pos);
      // The controls have done their work in the levels. Left in, they would be drawn and measured
      // along with the text, and those added above would come back.
      if (!is_explicit_bidi_control(c.code)) piece.append(span.substr(pos, c.length));
      pos += c.length;
    }
    // A run made up of controls alone has nothing to draw and leaves x where it is.
    if (piece.empty()) continue;
    draw_styled_run(paragraph, canvas, x, y, piece, run.level % 2);
    x = x + measure_text_width(paragraph, piece);
  }
}

}  // namespace miraloten::layout
