// Text painting: run painters with synthetic bold and oblique, the line and
// run drawing (bidi, tabs, small capitals, spacing), decorations with ink
// skipping, shadows, the shared drawing routines, and the paragraph draw
// (alignment, justification, reading text, baselines, emphasis, initials,
// vertical columns).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "../time_bound.h"
#include "canvas/meta.h"
#include "core/text_tools.h"
#include "layout/core/css_px.h"
#include "layout/text/grapheme_breaks.h"
#include "layout/core/layout_trace.h"
#include "layout/text/text_decoration.h"
#include "layout/text/text_paint.h"
#include "text_fixtures.h"

using namespace miraloten;
using namespace miraloten::layout;
using namespace miraloten::layout::text_test;
using canvas::Canvas;
namespace cmd = canvas::cmd;

namespace {

// No registry: every character is max(1 pt, 0.6 x size) wide.
Paragraph plain_sized(std::string text, double size = 10) {
  Paragraph p = Paragraph::new_plain(std::move(text));
  p.style.edit().font_size = pt(size);
  p.style.edit().line_height = pt(size);
  p.style.edit().normal_line_height = false;
  return p;
}

std::vector<std::pair<double, std::string>> strings(const Canvas& c) {
  std::vector<std::pair<double, std::string>> out;
  for (const auto& s : commands_of<cmd::DrawString>(c)) out.emplace_back(pts(s.x), s.text);
  return out;
}

const std::string kLtr = "\xE2\x80\xAD", kRtl = "\xE2\x80\xAE", kPop = "\xE2\x80\xAC";

}  // namespace

// --- run painters ---

TEST(TextRunPainting, SyntheticBoldObliqueAndTheNudge) {
  auto r = preview_registry({{"Helvetica", "Sans"}, {"Helvetica-Bold", "SansBold"}});
  TextStyle s = style::default_text_style();
  s.font_name = shared_text("Sans");
  s.from_computed_style = true;  // pixel metrics
  s.font_weight = 700;
  {
    // Bold in a 400 face: one emboldened glyph run on the baseline under an
    // invisible copy of the text.
    Canvas c = page();
    paint_text_string(c, r.get(), s, "Sans", pt(10), pt(100), "Hi");
    const auto runs = commands_of<cmd::DrawSyntheticBoldGlyphRun>(c);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(pts(runs[0].y), 112);
    EXPECT_EQ(pts(runs[0].stroke_width), 0.375);
    EXPECT_EQ(runs[0].glyph_ids.size(), 2u);
    EXPECT_EQ(commands_of<cmd::SetTextRenderingMode>(c).front().mode, 3);
    ASSERT_EQ(commands_of<cmd::DrawString>(c).size(), 1u);
  }
  {
    // The face is bold already: nothing is synthesised.
    Canvas c = page();
    paint_text_string(c, r.get(), s, "SansBold", pt(10), pt(100), "Hi");
    EXPECT_TRUE(commands_of<cmd::DrawSyntheticBoldGlyphRun>(c).empty());
    EXPECT_EQ(command_names(c.commands), std::vector<std::string>{"DrawString"});
  }
  struct Size {
    double size;
    bool small_bold;
    double baseline, stroke;
  } sizes[] = {{8, false, 8.12, 0}, {8, true, 8, 0.25}, {36, false, 36.12, 1.125}};
  for (const Size& z : sizes) {
    TextStyle t = s;
    t.font_size = pt(z.size);
    t.small_size_bold_synthesis = z.small_bold;
    Canvas c = page();
    paint_text_string(c, r.get(), t, "Sans", pt(0), pt(0), "x");
    const auto runs = commands_of<cmd::DrawSyntheticBoldGlyphRun>(c);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(pts(runs[0].y), z.baseline) << z.size;
    EXPECT_EQ(pts(runs[0].stroke_width), z.stroke) << z.size;
  }
  // Without pixel metrics bold is fill and stroke text; a placeholder keeps
  // it so even with them.
  for (auto [pixel, text] : {std::pair{false, "Hi"}, std::pair{true, "a {{name}}"}}) {
    TextStyle t = s;
    t.from_computed_style = pixel;
    Canvas c = page();
    paint_text_string(c, r.get(), t, "Sans", pt(0), pt(0), text);
    EXPECT_EQ(command_names(c.commands),
              (std::vector<std::string>{"SaveState", "SetLineWidth", "SetTextRenderingMode", "DrawString",
                                        "RestoreState", "SetTextRenderingMode"}))
        << text;
  }
  // The nudge of plain text under pixel metrics.
  TextStyle plain_style = s;
  plain_style.font_weight = 400;
  for (auto [x, drawn] : {std::pair{10.05, 10.05}, {10.5, 10.5}, {10.55, 10.525}, {11.2, 11.175}}) {
    Canvas c = page();
    paint_text_string(c, r.get(), plain_style, "Sans", pt(x), pt(0), "a");
    EXPECT_EQ(pts(commands_of<cmd::DrawString>(c).at(0).x), drawn) << x;
  }
}

// With fallback families, a text the primary face shows whole measures as
// its one fallback run; other texts split into runs as before.
TEST(TextMeasuring, FallbackStackWidthsAsTheirRuns) {
  auto r = preview_registry({{"Helvetica", "Sans"}, {"Courier", "Mono"}});
  Paragraph p = Paragraph::new_plain("");
  p.fonts = r;
  p.style.edit().font_name = shared_text("Sans");
  p.style.edit().fallback_families = {shared_text("Mono")};
  p.style.edit().font_size = pt(10);
  for (const char* text : {"hello", "a b, c!", "x", "caf\u00e9", "\u4e2d\u6587 mixed"}) {
    const Pt expect = r->fallback_text_width("Sans", {"Mono"}, pt(10), text, p.style->kerning(), p.style->ligatures());
    EXPECT_EQ(measure_text_width(p, text), expect) << text;
    EXPECT_EQ(measure_text_width(p, text), expect) << text;  // from the paragraph's cache
  }
}

TEST(TextRunPainting, SlantsAndSkewedBoldOutlines) {
  auto r = preview_registry();
  TextStyle s = style::default_text_style();
  s.font_name = shared_text("Sans");
  struct Case {
    css::FontStyleKind kind;
    int16_t angle;
    uint8_t synthesis;
    std::optional<float> skew;  // none: drawn upright
  } cases[] = {{css::FontStyleKind::Italic, 0, 2, std::nullopt},
               {css::FontStyleKind::Italic, 0, 0, 0.25f},
               {css::FontStyleKind::Oblique, 1000, 2, 0.17632698f},
               {css::FontStyleKind::Oblique, 9000, 0, std::tan(89 * 0.017453292f)}};
  for (const Case& k : cases) {
    TextStyle t = s;
    t.font_style = {k.kind, k.angle};
    t.font_synthesis_style = k.synthesis;
    Canvas c = page();
    paint_text_string(c, r.get(), t, "Sans", pt(0), pt(100), "a");
    const auto skewed = commands_of<cmd::DrawStringTransformed>(c);
    if (!k.skew) {
      EXPECT_TRUE(skewed.empty());
      continue;
    }
    ASSERT_EQ(skewed.size(), 1u);
    EXPECT_NEAR(skewed[0].m10, *k.skew, 1e-6);
    EXPECT_EQ(pts(skewed[0].y), 800 - 100 - 12);
  }
  // Bold and oblique under pixel metrics: outlines filled and stroked, the
  // pen shifted by (0.125, 0.175) at 12 pt; a space advances without a path.
  TextStyle t = s;
  t.from_computed_style = true;
  t.font_weight = 700;
  t.font_style = {css::FontStyleKind::Italic, 0};
  Canvas c = page();
  paint_text_string(c, r.get(), t, "Sans", pt(10), pt(100), "l l");
  EXPECT_EQ(commands_of<cmd::FillStroke>(c).size(), 2u);
  EXPECT_EQ(commands_of<cmd::DrawStringTransformed>(c).size(), 1u);
  const auto moves = commands_of<cmd::MoveTo>(c);
  ASSERT_FALSE(moves.empty());
  // 'l' starts at its left side bearing on the baseline shifted up 0.175 pt.
  EXPECT_NEAR(pts(moves[0].y), 112 - 0.175, 0.01);
}

TEST(TextRunPainting, PlainRunsWithoutRegistryAndFallbackMarkers) {
  Paragraph p = plain_sized("ab", 12);
  p.style.edit().font_weight = 700;
  Canvas c = page();
  draw_styled_run(p, c, pt(5), pt(6), "ab", kRunRtl);
  EXPECT_EQ(commands_of<cmd::SetFontName>(c).at(0).name, "Helvetica-Bold");
  EXPECT_EQ(strings(c), (std::vector<std::pair<double, std::string>>{{5, kRtl + "ab" + kPop}}));
}

TEST(TextRunDrawing, TabsSoftHyphensSmallCapsAndSpacing) {
  {
    // Tab size 8 with a 3 pt space from x0 = 10: b on the first stop at 34.
    Paragraph p = plain_sized("a\tb", 5);
    Canvas c = page();
    draw_styled_run(p, c, pt(10), pt(0), "a\tb", kRunUnmarked);
    EXPECT_EQ(strings(c), (std::vector<std::pair<double, std::string>>{{10, "a"}, {34, "b"}}));
    // A piece that ends on a stop is followed by a whole tab; a tab size of
    // 0 lets pieces touch.
    Canvas d = page();
    draw_styled_run(p, d, pt(0), pt(0), "aaaaaaaa\tb", kRunUnmarked);
    EXPECT_EQ(strings(d).back().first, 48);
    p.style.edit().tab_size.number = 0;
    Canvas e = page();
    draw_styled_run(p, e, pt(0), pt(0), "a\tb", kRunUnmarked);
    EXPECT_EQ(strings(e).back().first, 3);
  }
  {
    Paragraph p = plain_sized("x", 5);
    Canvas c = page();
    draw_styled_run(p, c, pt(0), pt(0), "a\xC2\xAD" "b", kRunUnmarked);
    EXPECT_EQ(strings(c), (std::vector<std::pair<double, std::string>>{{0, "ab"}}));
  }
  {
    // Small capitals: b becomes a B of 8.25 pt standing 3.75 pt lower.
    Paragraph p = plain_sized("Ab", 12);
    p.style.edit().font_small_caps = 1;
    Canvas c = page();
    draw_styled_run(p, c, pt(0), pt(100), "Ab", kRunUnmarked);
    const auto s = commands_of<cmd::DrawString>(c);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].text, "A");
    EXPECT_EQ(pts(s[0].y), 100);
    EXPECT_EQ(s[1].text, "B");
    EXPECT_EQ(pts(s[1].y), 103.75);
    EXPECT_EQ(pts(s[1].x), 7.2);
    const auto sizes = commands_of<cmd::SetFontSize>(c);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(pts(sizes.back().size), 12);
    EXPECT_EQ(pts(c.state.font_size), 12);
    // A lower-case letter without an upper-case form does not cut again
    // and again: the segments carry small caps no further.
    Canvas d = page();
    draw_styled_run(p, d, pt(0), pt(0), "\xC2\xAA" "a", kRunUnmarked);
    EXPECT_FALSE(commands_of<cmd::DrawString>(d).empty());
  }
  {
    // Letter spacing in a registered face: characters one by one, 2 pt in
    // all for three characters; right to left they go last to first.
    auto r = preview_registry();
    Paragraph p = plain_sized("abc", 10);
    p.fonts = r;
    p.style.edit().font_name = shared_text("Sans");
    p.style.edit().letter_spacing = pt(1);
    Canvas c = page();
    draw_styled_run(p, c, pt(0), pt(0), "abc", kRunLtr);
    const auto s = commands_of<cmd::DrawString>(c);
    ASSERT_EQ(s.size(), 3u);
    const double wa = pts(r->text_width_with_features("Sans", pt(10), "a", true, true));
    EXPECT_EQ(pts(s[1].x), wa + 1);
    EXPECT_EQ(s[0].text, kLtr + "a" + kPop);
    Canvas d = page();
    draw_styled_run(p, d, pt(0), pt(0), "abc", kRunRtl);
    EXPECT_EQ(commands_of<cmd::DrawString>(d).front().text, kRtl + "c" + kPop);
  }
}

TEST(TextLineDrawing, BidiRunsOverridesAndCachedLevels) {
  const std::string hebrew = "\xD7\x90\xD7\x91";  // alef bet
  {
    // Latin, Hebrew, Latin: three runs in visual order with their marks.
    Paragraph p = plain_sized("ab " + hebrew + " cd", 1);
    Canvas c = page();
    draw_text_line(p, c, pt(0), pt(0), p.text);
    EXPECT_EQ(strings(c), (std::vector<std::pair<double, std::string>>{
                              {0, kLtr + "ab " + kPop}, {3, kRtl + hebrew + kPop}, {5, kLtr + " cd" + kPop}}));
  }
  {
    // An override keeps the logical order and never draws its own marks.
    Paragraph p = plain_sized(hebrew + "ab", 1);
    p.style.edit().unicode_bidi = 3;
    Canvas c = page();
    draw_text_line(p, c, pt(0), pt(0), p.text);
    EXPECT_EQ(strings(c), (std::vector<std::pair<double, std::string>>{{0, kLtr + hebrew + "ab" + kPop}}));
  }
  {
    // Arabic-Indic digits in brackets: the brackets resolve right to left
    // in a left-to-right paragraph, so the line goes through the algorithm.
    const std::string one = "\xD9\xA1", two = "\xD9\xA2";
    Paragraph p = plain_sized(one + "(" + two + ")", 1);
    Canvas c = page();
    draw_text_line(p, c, pt(0), pt(0), p.text);
    EXPECT_EQ(strings(c), (std::vector<std::pair<double, std::string>>{
                              {0, kRtl + ")" + kPop}, {1, kLtr + two + kPop}, {2, kRtl + "(" + kPop},
                              {3, kLtr + one + kPop}}));
  }
  {
    // Plain ASCII in a left-to-right paragraph is drawn unmarked.
    Paragraph p = plain_sized("abc", 1);
    Canvas c = page();
    draw_text_line(p, c, pt(0), pt(0), p.text);
    EXPECT_EQ(strings(c), (std::vector<std::pair<double, std::string>>{{0, "abc"}}));
  }
  {
    // Cached levels of the whole text decide the runs.
    Paragraph p = plain_sized("abcd", 1);
    p.bidi_levels = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0, 0, 1, 1});
    Canvas c = page();
    draw_text_line(p, c, pt(0), pt(0), p.text);
    EXPECT_EQ(strings(c), (std::vector<std::pair<double, std::string>>{{0, kLtr + "ab" + kPop},
                                                                       {2, kRtl + "cd" + kPop}}));
  }
}

// --- shared routines ---

TEST(TextDrawingRoutines, ConstraintMarkerMetricsAndCorners) {
  Canvas c = page();
  emit_text_constraint_marker(c, pt(72), pt(450), pt(100), pt(100), pt(0), pt(0), 1, 0);
  EXPECT_TRUE(c.commands.empty());
  {
    ScopedTextConstraintRecording on(true);
    emit_text_constraint_marker(c, pt(72), pt(450), pt(100), pt(100), pt(0), pt(0), 1, 0);
    emit_text_constraint_marker(c, pt(0), pt(-5), pt(10), pt(10), pt(-0.5), pt(2), 0, 3);
  }
  EXPECT_FALSE(text_constraint_recording());
  const auto metas = commands_of<cmd::Meta>(c);
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0].key, "mq.compile.text.constraint");
  EXPECT_EQ(metas[0].value, "72000:450000:100000:450000:100000:0:0:1:l");
  EXPECT_EQ(metas[1].value, "0:0:10000:0:10000:-500:2000:0:j");

  TextStyle s = style::default_text_style();
  EXPECT_EQ(style_ascent_descent(s, nullptr), (std::pair{pt(9.6), pt(2.4)}));
  s.from_computed_style = true;
  EXPECT_EQ(style_ascent_descent(s, nullptr), (std::pair{pt(9.75), pt(2.25)}));
  for (auto [height, odd] : {std::pair{13.5, true}, {14.25, false}, {12.6, false}})
    EXPECT_EQ(has_odd_pixel_leading(s, nullptr, pt(height)), odd) << height;

  for (auto [r, sp, want] : {std::tuple{0.0, 10.0, 0.0}, {4, 2, 6}, {2, 4, 5.5}, {2, -1, 1}, {1, -5, 0}})
    EXPECT_EQ(pts(shadow_corner_radius(pt(r), pt(sp))), want) << r << " " << sp;

  Canvas d = page();
  stroke_solid_line(d, pt(0), pt(0), pt(10), pt(2));
  stroke_solid_line(d, pt(0), pt(0), pt(10), pt(2));
  EXPECT_EQ(commands_of<cmd::SetLineWidth>(d).size(), 1u);
  EXPECT_EQ(commands_of<cmd::SetDash>(d).size(), 2u);
}

// --- decorations ---

TEST(TextDecorations, PositionsAndThicknesses) {
  struct Case {
    double size;
    bool pixel;
    double thickness, under, over, through;  // relative to the baseline
  } cases[] = {{12, false, 0.6, 1.2, -10.8, -3.6}, {12, true, 0.75, 0.75, -11.88, -3.6},
               {24, true, 2.25, 2.25, -23.76, -7.2}};
  for (const Case& k : cases) {
    TextStyle s = style::default_text_style();
    s.font_size = pt(k.size);
    s.from_computed_style = k.pixel;
    s.text_decoration = {true, true, true};
    Canvas c = page();
    paint_text_decorations(c, s, nullptr, pt(10), pt(100), pt(50), "text", DecorationPhase::BeforeText);
    paint_text_decorations(c, s, nullptr, pt(10), pt(100), pt(50), "text", DecorationPhase::AfterText);
    const double base = 100 + k.size;
    const auto moves = commands_of<cmd::MoveTo>(c);
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[0].y, pt(base + k.over)) << k.size;
    EXPECT_EQ(moves[1].y, pt(base + k.under)) << k.size;
    EXPECT_EQ(moves[2].y, pt(base + k.through)) << k.size;
    EXPECT_EQ(pts(commands_of<cmd::SetLineWidth>(c).at(0).width), k.thickness);
    EXPECT_EQ(pts(commands_of<cmd::LineTo>(c).at(0).x), 60);
  }
  TextStyle s = style::default_text_style();
  s.text_decoration.underline = true;
  // Offset 2 pt, thickness 1 pt: centre 2.5 pt below the baseline.
  s.text_underline_offset = {false, css::LengthValue::absolute(pt(2))};
  s.text_decoration_thickness = {css::LineThicknessKind::Length, css::LengthValue::absolute(pt(1))};
  Canvas c = page();
  paint_text_decorations(c, s, nullptr, pt(0), pt(0), pt(10), std::nullopt, DecorationPhase::BeforeText);
  EXPECT_EQ(pts(commands_of<cmd::MoveTo>(c).at(0).y), 14.5);
  // 1% of 12 pt is held at 0.5 pt.
  s.text_decoration_thickness = {css::LineThicknessKind::Length, css::LengthValue::percent(0.01f)};
  Canvas d = page();
  paint_text_decorations(d, s, nullptr, pt(0), pt(0), pt(10), std::nullopt, DecorationPhase::BeforeText);
  EXPECT_EQ(pts(commands_of<cmd::SetLineWidth>(d).at(0).width), 0.5);
  // No width: nothing at all; phase 1 without a line-through: the state only.
  Canvas e = page();
  paint_text_decorations(e, s, nullptr, pt(0), pt(0), pt(0), std::nullopt, DecorationPhase::BeforeText);
  EXPECT_TRUE(e.commands.empty());
  paint_text_decorations(e, s, nullptr, pt(0), pt(0), pt(5), std::nullopt, DecorationPhase::AfterText);
  EXPECT_EQ(command_names(e.commands), (std::vector<std::string>{"SaveState", "RestoreState"}));
}

TEST(TextDecorations, LineStyles) {
  {
    Canvas c = page();
    draw_decoration_line(c, 4, pt(0), pt(10), pt(10), pt(1));
    std::vector<double> ends;
    for (const auto& curve : commands_of<cmd::CurveTo>(c)) ends.push_back(pts(curve.x));
    EXPECT_EQ(ends, (std::vector<double>{3, 6, 9, 10}));
    EXPECT_EQ(pts(commands_of<cmd::CurveTo>(c)[0].y1), 8.75);  // the first half-wave goes up
  }
  {
    Canvas c = page();
    draw_decoration_line(c, 2, pt(0), pt(0), pt(10), pt(0));
    const auto dashes = commands_of<cmd::SetDash>(c);
    ASSERT_EQ(dashes.size(), 2u);
    EXPECT_EQ(dashes[0].pattern, (std::vector<Pt>{pt(0.01), pt(0)}));
    EXPECT_EQ(commands_of<cmd::SetLineCap>(c).front().cap, 1);
  }
  {
    Canvas c = page();
    draw_decoration_line(c, 1, pt(0), pt(10), pt(10), pt(0.25));
    const auto moves = commands_of<cmd::MoveTo>(c);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(pts(moves[0].y), 9);
    EXPECT_EQ(pts(moves[1].y), 11);
  }
}

TEST(TextDecorations, SkipInkCutsTheUnderlineUnderDescenders) {
  auto r = preview_registry();
  TextStyle s = style::default_text_style();
  s.font_name = shared_text("Sans");
  s.font_size = pt(24);
  s.text_decoration.underline = true;
  auto gaps_of = [&](const TextStyle& style, std::string_view text) {
    Canvas c = page();
    paint_text_decorations(c, style, r.get(), pt(0), pt(0), pt(200), text, DecorationPhase::BeforeText);
    const bool clipped = !commands_of<cmd::ClipPath>(c).empty();
    // The clip holds the outer rectangle and one per gap.
    return clipped ? commands_of<cmd::ClosePath>(c).size() - 1 : 0;
  };
  EXPECT_EQ(gaps_of(s, "p"), 1u);
  EXPECT_EQ(gaps_of(s, "p a g"), 2u);
  // Letters close together: their widened gaps merge into one.
  TextStyle thick = s;
  thick.text_decoration_thickness = {css::LineThicknessKind::Length, css::LengthValue::absolute(pt(4))};
  EXPECT_EQ(gaps_of(thick, "pg"), 1u);
  EXPECT_EQ(gaps_of(s, "ace"), 0u);
  TextStyle none = s;
  none.skip_ink = 1;
  EXPECT_EQ(gaps_of(none, "pg"), 0u);
  // Under pixel metrics at 12 pt the band is empty.
  TextStyle pixel = s;
  pixel.font_size = pt(12);
  pixel.from_computed_style = true;
  EXPECT_EQ(gaps_of(pixel, "pg"), 0u);
}

TEST(TextDecorations, InkIntervalsOfOutlines) {
  // A square from (0, -500) to (100, 500) in a 1000-unit em at 10 pt: the
  // band 0.2 .. 0.4 pt below the baseline is crossed between x 0 and 1 pt.
  font::ShapedGlyphOutline g;
  g.units_per_em = 1000;
  g.x_advance = 200;
  auto seg = [](font::OutlineSegmentKind k, float x, float y) {
    font::OutlineSegment s{k, {}};
    s.v[0] = x;
    s.v[1] = y;
    return s;
  };
  g.segments = {seg(font::OutlineSegmentKind::Move, 0, -500), seg(font::OutlineSegmentKind::Line, 100, -500),
                seg(font::OutlineSegmentKind::Line, 100, 500), seg(font::OutlineSegmentKind::Line, 0, 500),
                font::OutlineSegment{font::OutlineSegmentKind::Close, {}}};
  std::vector<font::ShapedGlyphOutline> glyphs{g, g};
  std::vector<std::pair<Pt, Pt>> gaps;
  glyph_ink_intervals(gaps, glyphs, pt(10), pt(5), 0.2, 0.4, 0.0f, pt(0.5));
  EXPECT_EQ(gaps, (std::vector<std::pair<Pt, Pt>>{{pt(4.75), pt(6.25)}, {pt(6.75), pt(8.25)}}));
  // A skew moves the ink by skew x y at each crossing.
  gaps.clear();
  glyph_ink_intervals(gaps, std::span(glyphs).first(1), pt(10), pt(0), 0.2, 0.4, 0.5f, pt(0));
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0], (std::pair{pt(-0.2), pt(0.9)}));
}

// --- shadows ---

TEST(TextShadows, UnblurredLayersAndBlurredForms) {
  auto shadow = [](double blur, float alpha) {
    css::ShadowSpec s;
    s.offset_x = css::LengthValue::absolute(pt(1));
    s.offset_y = css::LengthValue::em(0.5f);
    s.blur = css::LengthValue::absolute(pt(blur));
    s.r = 1;
    s.alpha = alpha;
    return s;
  };
  Paragraph p = plain_sized("text", 12);
  p.style.edit().text_shadow = {shadow(4, 1)};
  Canvas c = page();
  draw_text_shadows(p, c, pt(10), pt(20), "text", pt(100));
  const auto forms = commands_of<cmd::DefineForm>(c);
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(pts(forms[0].width), 116.5);
  EXPECT_EQ(pts(forms[0].height), 25.5);
  EXPECT_EQ(forms[0].resource_id, "text-shadow:0:11000:26000");
  const auto drawn = commands_of<cmd::DrawFilteredForm>(c);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(pts(drawn[0].x), 11 - 6.75);
  EXPECT_EQ(pts(drawn[0].y), 26 - 6.75);
  EXPECT_EQ(pts(drawn[0].filter->blur_radius), 2);
  EXPECT_TRUE(drawn[0].css_shadow);
  // The text sits at (pad, pad) inside the form.
  const auto inner = commands_of<cmd::DrawString>(forms[0].commands);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(pts(inner[0].x), 6.75);

  // Blur 0.5 pt: pad 2 pt. Alpha 0.001: nothing. Alpha 1.5: opacity 1.
  // Two shadows: the last is painted first.
  p.style.edit().text_shadow = {shadow(0.5, 1)};
  Canvas d = page();
  draw_text_shadows(p, d, pt(0), pt(0), "t", pt(6));
  EXPECT_EQ(pts(commands_of<cmd::DefineForm>(d).at(0).height), 16);
  p.style.edit().text_shadow = {shadow(0, 0.001f)};
  Canvas e = page();
  draw_text_shadows(p, e, pt(0), pt(0), "t", pt(6));
  EXPECT_TRUE(e.commands.empty());
  p.style.edit().text_shadow = {shadow(0.01, 1.5f), shadow(0, 0.5f)};
  p.style.edit().text_shadow[1].offset_x = css::LengthValue::percent(0.5f);
  Canvas f = page();
  draw_text_shadows(p, f, pt(0), pt(0), "t", pt(6));
  const auto opacities = commands_of<cmd::SetOpacity>(f);
  ASSERT_EQ(opacities.size(), 2u);
  EXPECT_EQ(opacities[0].fill, 0.5f);
  EXPECT_EQ(opacities[1].fill, 1.0f);
  const auto s = commands_of<cmd::DrawString>(f);
  EXPECT_EQ(pts(s[0].x), 0);  // 50% resolves to 0
  EXPECT_EQ(pts(s[1].x), 1);
  EXPECT_EQ(pts(s[1].y), 6);
  // An unblurred shadow of underlined text repeats the underline in the
  // shadow colour.
  p.style.edit().text_shadow = {shadow(0, 1)};
  p.style.edit().text_decoration.underline = true;
  Canvas g = page();
  draw_text_shadows(p, g, pt(0), pt(0), "t", pt(6));
  EXPECT_EQ(commands_of<cmd::SetStrokeColor>(g).at(0).color, (canvas::Color{1, 0, 0}));
}

// --- paragraph drawing ---

TEST(ParagraphDraw, PlainLineCommandsAndReadingText) {
  Paragraph p = plain_sized("hello", 10);
  p.role = std::make_shared<const std::string>("P");
  p.style.edit().color = {1, 0, 0};
  Canvas c = page();
  p.draw(c, pt(10), pt(20), pt(200), pt(100));
  EXPECT_EQ(command_names(c.commands),
            (std::vector<std::string>{"BeginTag", "Meta", "SetFillColor", "SetFontSize", "DrawString", "Meta",
                                      "EndTag"}));
  const auto metas = commands_of<cmd::Meta>(c);
  EXPECT_EQ(metas[0].key, "mq.reading.text.begin");
  EXPECT_EQ(metas[0].value, "hello");
  EXPECT_EQ(metas[1].key, "mq.reading.text.end");
  // Baseline at 20 + 8 (no leading), text y = baseline - size.
  EXPECT_EQ(pts(commands_of<cmd::DrawString>(c).at(0).y), 18);

  // Reading text with a soft wrap and a forced break.
  Paragraph q = plain_sized("aa bb\ncc", 1);
  Canvas d = page();
  q.draw(d, pt(0), pt(0), pt(2.5), pt(100));
  EXPECT_EQ(commands_of<cmd::Meta>(d).at(0).value, "aa bb\ncc");
  // Not visible: only the timing (none without a trace) is recorded.
  q.style.edit().visible = false;
  Canvas e = page();
  q.draw(e, pt(0), pt(0), pt(100), pt(100));
  EXPECT_TRUE(e.commands.empty());
  // The constraint marker comes before the text while recording.
  ScopedTextConstraintRecording on(true);
  Canvas f = page();
  p.draw(f, pt(10), pt(20), pt(200), pt(100));
  EXPECT_EQ(commands_of<cmd::Meta>(f).at(1).value, "10000:200000:30000:200000:30000:0:0:0:l");
}

TEST(ParagraphDraw, AlignmentAndJustification) {
  // Ten 1 pt letters a word, spaces of 1 pt plus 2 pt word spacing: three
  // words are 36 pt; the fourth word goes to the next line.
  const std::string w(10, 'a');
  Paragraph p = plain_sized(w + " " + w + " " + w + " " + std::string(70, 'b'), 1);
  p.style.edit().word_spacing = pt(2);
  p.style.edit().text_decoration.underline = true;
  p.align = 3;
  Canvas c = page();
  p.draw(c, pt(5), pt(0), pt(100), pt(100));
  const auto s = strings(c);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (std::pair{5.0, w}));
  EXPECT_EQ(s[1].first, 50);
  EXPECT_EQ(s[2].first, 95);
  EXPECT_EQ(s[3].first, 5);  // the last line goes to the start side
  const auto lines = commands_of<cmd::LineTo>(c);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(pts(lines[0].x), 105);  // decorations span the slack

  // A line with a tab is drawn as written.
  Paragraph tabbed = plain_sized(w + "\t" + w + " " + std::string(90, 'b'), 1);
  tabbed.preserve_spaces = false;
  tabbed.align = 3;
  Canvas d0 = page();
  tabbed.draw(d0, pt(0), pt(0), pt(100), pt(100));
  EXPECT_EQ(strings(d0).at(0).first, 0);
  // Centre and right.
  for (auto [code, x] : {std::pair{uint8_t(1), 45.0}, {uint8_t(2), 90.0}}) {
    Paragraph q = plain_sized(w, 1);
    q.align = code;
    Canvas d = page();
    q.draw(d, pt(0), pt(0), pt(100), pt(100));
    EXPECT_EQ(strings(d).at(0).first, x);
  }
  // Plaintext: each line's first strong letter decides its start side.
  Paragraph q = plain_sized("\xD7\x90\xD7\x90\nab", 1);
  q.style.edit().unicode_bidi = 5;
  Canvas d = page();
  q.draw(d, pt(0), pt(0), pt(100), pt(100));
  const auto t = strings(d);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].first, 98);
  EXPECT_EQ(t[1].first, 0);
}

TEST(ParagraphDraw, RightToLeftJustificationKeepsVisualOrderAndClusters) {
  // Three Hebrew words in a right-to-left paragraph: the first word is the
  // rightmost piece.
  const std::string a = "\xD7\x90\xD7\x90", b = "\xD7\x91\xD7\x91", g = "\xD7\x92\xD7\x92";
  Paragraph p = plain_sized(a + " " + b + " " + g + " " + std::string(120, 'x'), 1);
  p.style.edit().direction = 1;
  p.align = 3;
  Canvas c = page();
  p.draw(c, pt(0), pt(0), pt(100), pt(100));
  const auto s = strings(c);
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0], (std::pair{0.0, kRtl + g + kPop}));
  EXPECT_EQ(s[2], (std::pair{98.0, kRtl + a + kPop}));
  // Inter-character justification keeps a base and its combining mark
  // together, and leaves joining scripts alone.
  Paragraph q = plain_sized("ae\xCC\x81" "b " + std::string(120, 'x'), 1);
  q.align = 3;
  q.style.edit().text_justify = 3;
  Canvas d = page();
  q.draw(d, pt(0), pt(0), pt(100), pt(100));
  const auto t = strings(d);
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[1].second, "e\xCC\x81");
  Paragraph r = plain_sized("\xD8\xA8\xD8\xA8 " + std::string(120, 'x'), 1);
  r.align = 3;
  r.style.edit().text_justify = 3;
  Canvas e = page();
  r.draw(e, pt(0), pt(0), pt(100), pt(100));
  EXPECT_EQ(strings(e).size(), 2u);
}

TEST(ParagraphDraw, BaselineSnappingEmphasisAndInitials) {
  {
    // Floor, round and raise on a baseline of 10.4 pt.
    struct Mode {
      bool floor, fractional, ceil;
      double baseline;
    } modes[] = {{true, false, false, 9.75}, {false, true, false, 10.5}, {false, false, true, 10.5}};
    for (const Mode& m : modes) {
      Paragraph p = plain_sized("a\nb", 13);  // ascent 10.4, descent 2.6 in a 13 pt box
      p.snap_baseline_floor = m.floor;
      p.fractional_px_line_height = m.fractional;
      p.snap_baseline_ceil = m.ceil;
      Canvas c = page();
      p.draw(c, pt(0), pt(0), pt(100), pt(100));
      EXPECT_EQ(pts(commands_of<cmd::DrawString>(c).at(0).y) + 13, m.baseline);
    }
  }
  {
    // Emphasis over 12 pt text: 6 pt marks whose em box ends 0.429 pt above
    // the text's; spaces get none.
    Paragraph p = plain_sized("a b", 12);
    p.style.edit().text_emphasis_style = 1;
    p.style.edit().text_emphasis_color = {0, 0, 1};
    Canvas c = page();
    const Pt x = pt(0);
    p.draw(c, x, pt(100), pt(200), pt(100));
    const auto s = commands_of<cmd::DrawString>(c);
    ASSERT_EQ(s.size(), 3u);
    const double text_y = pts(s[0].y);
    EXPECT_EQ(pts(s[1].y), text_y - 0.429 - 6);
    EXPECT_EQ(s[1].text, "\xE2\x80\xA2");
  }
  {
    // A text initial spanning 3 lines of 20 pt with baseline offset 15 pt.
    Paragraph p = plain_sized("body text", 20);
    p.style.edit().line_height = pt(20);
    FloatingInitial initial;
    initial.state = 2;
    initial.text = "D";
    initial.line_span = 3;
    initial.style.font_size = pt(40);
    initial.has_background = true;
    initial.background_width = pt(30);
    p.floating_initial = std::move(initial);
    Canvas c = page();
    p.draw(c, pt(0), pt(100), pt(300), pt(300));
    const auto s = commands_of<cmd::DrawString>(c);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].text, "D");
    EXPECT_EQ(pts(s[0].y), 156 - 40);  // baseline 100 + 16 + 2 x 20
    const auto rects = commands_of<cmd::DrawRect>(c);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(pts(rects[0].y), 156 - 32);
    EXPECT_EQ(commands_of<cmd::Meta>(c).at(0).value, "Dbody text");
  }
}

TEST(ParagraphDraw, VerticalColumns) {
  Paragraph p = plain_sized("ab cd ef gh ij", 10);
  p.style.edit().line_height = pt(20);
  p.style.edit().writing_mode = 1;
  p.style.edit().text_orientation = 2;  // sideways runs
  Canvas c = page();
  p.draw(c, pt(0), pt(0), pt(100), pt(12));
  std::vector<double> origins;
  for (const auto& o : commands_of<cmd::CssTransformOrigin>(c))
    if (!o.inverse) origins.push_back(pts(o.x) - 10);
  EXPECT_EQ(origins, (std::vector<double>{80, 60, 40, 20, 0}));
  EXPECT_NEAR(commands_of<cmd::Rotate>(c).at(0).angle, 1.5707964f, 1e-7);
}

TEST(GraphemeClusters, UnicodeBreakTestFile) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  if (!in) GTEST_SKIP() << "unicode-data is not installed";
  std::string raw;
  size_t cases = 0;
  while (std::getline(in, raw)) {
    const std::string line = raw.substr(0, raw.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string token, text;
    std::vector<size_t> ends;
    while (fields >> token) {
      if (token == "\xC3\xB7") {  // ÷
        if (!text.empty()) ends.push_back(text.size());
      } else if (token != "\xC3\x97") {  // ×
        const auto c = static_cast<char32_t>(std::stoul(token, nullptr, 16));
        core::append_utf8_raw(text, c);
      }
    }
    EXPECT_EQ(grapheme_cluster_ends(text), ends) << raw;
    ++cases;
  }
  EXPECT_GT(cases, 600u);
}

TEST(TextPaintRobustness, NestedControlsAndHugeGlyphsStayLinear) {
  // 200 nested embeddings (deeper than the algorithm's stack keeps) around
  // a Hebrew word: drawn, the controls themselves never.
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += i % 2 ? "\xE2\x80\xAB" : "\xE2\x81\xA7";  // RLE, RLI
  nested += "\xD7\x90" "a";
  Paragraph p = plain_sized(nested, 1);
  Canvas c = page();
  draw_text_line(p, c, pt(0), pt(0), p.text);
  std::string drawn;
  for (const auto& s : commands_of<cmd::DrawString>(c)) drawn += s.text;
  EXPECT_NE(drawn.find("\xD7\x90"), std::string::npos);
  EXPECT_EQ(drawn.find("\xE2\x80\xAB"), std::string::npos);

  // A glyph of 65,535 points zigzagging through the band: one pass.
  font::ShapedGlyphOutline g;
  g.units_per_em = 1000;
  font::OutlineSegment move{font::OutlineSegmentKind::Move, {0, -500}};
  g.segments.push_back(move);
  for (int i = 1; i < 65535; ++i) {
    font::OutlineSegment line{font::OutlineSegmentKind::Line, {float(i % 1000), i % 2 ? 500.0f : -500.0f}};
    g.segments.push_back(line);
  }
  std::vector<font::ShapedGlyphOutline> glyphs(8, g);
  std::vector<std::pair<Pt, Pt>> gaps;
  const double seconds = seconds_taken([&] {
    glyph_ink_intervals(gaps, glyphs, pt(10), pt(0), 0.1, 0.2, 0.25f, pt(0.5));
  });
  EXPECT_EQ(gaps.size(), 8u);
  EXPECT_LT(seconds, 1.0 * kTimeScale);
}

TEST(TextRunPainting, CjkInACffFallbackFaceIsAGlyphRun) {
  std::ifstream in("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto r = preview_registry();
  auto cjk = font::load_font_collection(*r, std::move(bytes), "Noto Sans CJK JP", font::FontSourceKind::Bundle);
  ASSERT_TRUE(cjk.ok());
  ASSERT_TRUE(r->find_face(*cjk)->has_cff);
  TextStyle s = style::default_text_style();
  s.font_name = shared_text("Sans");
  s.from_computed_style = true;
  const std::string han = "\xE6\xBC\xA2\xE5\xAD\x97";  // 漢字
  {
    // In the fallback face: the glyphs on the baseline, the text invisible
    // over them.
    Canvas c = page();
    paint_text_run(c, r.get(), s, *cjk, "Sans", pt(10), pt(100), han);
    EXPECT_EQ(command_names(c.commands),
              (std::vector<std::string>{"DrawGlyphRun", "SaveState", "SetTextRenderingMode", "DrawString",
                                        "RestoreState", "SetTextRenderingMode"}));
    const auto run = commands_of<cmd::DrawGlyphRun>(c).at(0);
    EXPECT_EQ(pts(run.y), 112);
    EXPECT_EQ(run.glyph_ids.size(), 2u);
    EXPECT_EQ(pts(run.advances[1].first), 12);  // full-width ideographs
    EXPECT_TRUE(run.text_drawn_over);            // the invisible copy carries the text
  }
  // As the primary face, mixed with a Latin letter, or without pixel
  // metrics: text only.
  TextStyle plain_style = s;
  plain_style.from_computed_style = false;
  for (auto [style, primary, text] : {std::tuple{s, std::string(*cjk), han}, {s, std::string("Sans"), han + "a"},
                                      {plain_style, std::string("Sans"), han}}) {
    Canvas c = page();
    paint_text_run(c, r.get(), style, *cjk, primary, pt(10), pt(100), text);
    EXPECT_TRUE(commands_of<cmd::DrawGlyphRun>(c).empty()) << text;
    EXPECT_EQ(commands_of<cmd::DrawString>(c).size(), 1u);
  }
}
