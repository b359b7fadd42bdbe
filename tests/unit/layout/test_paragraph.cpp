// Paragraph text layout: metrics, font resolution, measuring, line breaking,
// splitting with orphans and widows, queries, the per-thread records, and the
// property that the lines joined by their separators give the text back.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "../font/sfnt_builder.h"
#include "../temp_log.h"
#include "../time_bound.h"
#include "canvas/canvas.h"
#include "core/text_tools.h"
#include "layout/core/css_px.h"
#include "layout/core/last_resort.h"
#include "layout/core/layout_trace.h"
#include "layout/core/shared_flowable.h"
#include "layout/core/simple_flowables.h"
#include "layout/text/line_box.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_fonts.h"
#include "layout/text/text_routines.h"
#include "layout/points.h"

using namespace miraloten;
using namespace miraloten::layout;

namespace {

using miraloten::layout::test_points::pt;
using miraloten::layout::test_points::pts;

// A face with the given vertical metrics in its hhea table (upem 1000).
std::shared_ptr<font::FontRegistry> face_registry(int ascender, int descender, int gap, std::string_view name) {
  using namespace font_test;
  // Offsets 4, 6 and 8 of the hhea table hold the ascender, the descender and the line gap as
  // signed 16-bit numbers. The casts go through int16_t so that a negative descender keeps its bit
  // pattern.
  Buf hhea = hhea_table();
  set16(hhea, 4, uint16_t(int16_t(ascender)));
  set16(hhea, 6, uint16_t(int16_t(descender)));
  set16(hhea, 8, uint16_t(int16_t(gap)));
  TableList t{{"head", head_table()}, {"hhea", hhea}, {"maxp", maxp_table()}};
  auto r = std::make_shared<font::FontRegistry>();
  EXPECT_TRUE(font::load_font_collection(*r, build_sfnt(t), name, font::FontSourceKind::Bundle).ok());
  return r;
}

// No registry: every character is 0.6 x size wide (6 pt at 10 pt).
Paragraph plain(std::string text, double size = 10, double line_height = 10) {
  Paragraph p = Paragraph::new_plain(std::move(text));
  p.style.edit().font_size = pt(size);
  p.style.edit().line_height = pt(line_height);
  // Turns off the normal line height so that the given line height decides; with 10 pt font and
  // line the tests can count lines as multiples of 10.
  p.style.edit().normal_line_height = false;
  return p;
}

std::vector<std::string> texts(const Paragraph& p, double width) { return p.line_texts(pt(width)); }

}  // namespace

TEST(TextMetrics, CapHeightLineHeightAndBaselines) {
  TextStyle s = style::default_text_style();
  EXPECT_EQ(pts(text_cap_height(nullptr, s)), 8.25);
  EXPECT_EQ(pts(style_line_height(nullptr, s)), 14.4);

  auto face = face_registry(800, -200, 90, "Gap");
  s.font_name = std::make_shared<const std::string>("Gap");
  s.font_size = pt(10);
  s.line_height = pt(1);
  // The face asks for 800 + 200 + 90 = 1090 units of 1000, which is 10.9 pt at 10 pt and wins over
  // the 1 pt set above.
  EXPECT_EQ(pts(style_line_height(face.get(), s)), 10.9);
  s.line_height = pt(12);
  EXPECT_EQ(pts(style_line_height(face.get(), s)), 12);  // the explicit value is a floor
  s.font_name = std::make_shared<const std::string>("Unknown");
  // An unregistered name has no metrics to offer, so the explicit 12 pt is all that is left.
  EXPECT_EQ(pts(style_line_height(face.get(), s)), 12);

  // In the third case the line has 12 - (8 + 2) = 2 pt of leading; half of it above the 8 pt
  // ascent gives 9. The cases with `pixel` set land on whole CSS pixels of 0.75 pt: 10.5 pt is 14
  // of them and 9.75 pt is 13.
  struct Case {
    int ascender, descender;
    double line_box;
    bool pixel;
    double baseline;
  } cases[] = {{920, -240, 15, true, 10.5}, {900, -160, 12, true, 9.75}, {800, -200, 12, false, 9}};
  for (const Case& c : cases) {
    auto r = face_registry(c.ascender, c.descender, 0, "Face");
    TextStyle t = style::default_text_style();
    t.font_name = std::make_shared<const std::string>("Face");
    t.font_size = pt(10);
    t.from_computed_style = c.pixel;
    EXPECT_EQ(pts(baseline_in_line(t, r.get(), pt(c.line_box))), c.baseline) << c.ascender;
  }
  TextStyle t = style::default_text_style();
  t.font_size = pt(10);
  // Without a registry the baseline matches that of the 800/-200 face above.
  EXPECT_EQ(pts(baseline_in_line(t, nullptr, pt(12))), 9);

  // Emphasis marks above at 12 pt with a 14.4 pt line.
  TextStyle e = style::default_text_style();
  e.text_emphasis_style = 1;
  EXPECT_EQ(pts(emphasis_line_room(nullptr, e).first), 8.743);
  e.from_computed_style = true;
  EXPECT_EQ(pts(emphasis_line_room(nullptr, e).first), 8.85);
}

TEST(FontResolution, VariantNamesAliasesAndStacks) {
  auto name = [](const char* s) { return std::make_shared<const std::string>(s); };
  struct Case {
    const char* family;
    uint16_t weight, style;
    const char* expected;
  } cases[] = {
      {"  \"HELVETICA\"  ", 400, 1, "Helvetica-Oblique"}, {"Times", 700, 0, "Times"},
      {"helvetica", 699, 0, "helvetica"},                 {"helvetica", 700, 0, "Helvetica-Bold"},
      {"Times-Roman", 700, 1, "Times-BoldItalic"},        {"courier", 900, 2, "Courier-BoldOblique"},
  };
  // Weight turns bold at 700 and not at 699. Quotes, outer spaces and case do not matter for the
  // match, but a name that needs no variant comes back as it was written. "Times" is not one of
  // the known names, while "Times-Roman" is, so "Times" stays unchanged even when bold.
  for (const Case& c : cases)
    EXPECT_EQ(*standard14_variant_name(nullptr, name(c.family), c.weight, c.style), c.expected) << c.family;

  EXPECT_TRUE(is_standard14_alias(" 'Symbol' "));
  EXPECT_TRUE(is_standard14_alias("zapfDINGBATS"));
  EXPECT_FALSE(is_standard14_alias("Times"));
  EXPECT_FALSE(is_standard14_alias(""));

  // With a registry, unusable families drop out, ranges travel with theirs.
  auto face = face_registry(800, -200, 0, "Body");
  TextStyle s = style::default_text_style();
  // The registry holds only "Body". "Nowhere" and "Times" drop out, and "Body" moves up from first
  // fallback to primary.
  s.font_name = name("Nowhere");
  s.fallback_families = {name("Body"), name("Times")};
  auto range = std::make_shared<const css::UnicodeRangeList>(css::UnicodeRangeList{{0x41, 0x5A}});
  // The entries run in parallel to the primary name followed by the fallbacks, so `range` belongs
  // to "Body" and must move up with it. The fourth entry has no family and is ignored.
  s.font_unicode_ranges = {nullptr, range, nullptr, range};  // one entry too many
  ResolvedFontStack stack = resolve_style_font(face.get(), s);
  EXPECT_EQ(*stack.primary, "Body");
  EXPECT_TRUE(stack.fallbacks.empty());
  ASSERT_EQ(stack.unicode_ranges.size(), 1u);
  EXPECT_EQ(stack.unicode_ranges[0], range);
  // Without a registry nothing can be found unusable: both fallbacks stay, with three ranges for
  // three families.
  stack = resolve_style_font(nullptr, s);
  EXPECT_EQ(stack.fallbacks.size(), 2u);
  EXPECT_EQ(stack.unicode_ranges.size(), 3u);
  // Now no named family is registered, so the stack ends at "Helvetica". It takes a null range,
  // not the one that stood beside a dropped family.
  s.fallback_families = {name("Times")};
  stack = resolve_style_font(face.get(), s);
  EXPECT_EQ(*stack.primary, "Helvetica");
  EXPECT_EQ(stack.unicode_ranges.size(), 1u);
  EXPECT_EQ(stack.unicode_ranges[0], nullptr);

  // Resolutions and lookups kept for a registry end with a face registered
  // after them: a bold "Body" then finds "Body Bold".
  TextStyle bold = style::default_text_style();
  bold.font_name = name("Body");
  bold.font_weight = 700;
  EXPECT_EQ(*resolve_style_font(face.get(), bold).primary, "Body");
  EXPECT_EQ(style::resolved_style_font(face.get(), bold), style::resolved_style_font(face.get(), bold));
  // Looks up the missing face on purpose: a miss kept from this call must not hide the face that
  // is registered below.
  EXPECT_EQ(face->find_face("Body Bold"), nullptr);
  // The epoch is the mark by which kept lookups are told to be stale. It has to change with a
  // registration and also differ between two registries holding the same names.
  const font::FontRegistry::LookupEpoch before = face->lookup_epoch();
  {
    using namespace font_test;
    TableList t{{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table()}};
    ASSERT_TRUE(font::load_font_collection(*face, build_sfnt(t), "Body Bold", font::FontSourceKind::Bundle).ok());
  }
  EXPECT_FALSE(face->lookup_epoch() == before);
  EXPECT_NE(face->find_face("Body Bold"), nullptr);
  EXPECT_EQ(*resolve_style_font(face.get(), bold).primary, "Body Bold");
  // Another registry of the same names is another epoch.
  EXPECT_FALSE(face_registry(800, -200, 0, "Body")->lookup_epoch() == face->lookup_epoch());

  struct Marker {
    const char* requested;
    const char* actual;
    const char* resolved;
    const char* reason;  // null: no marker
  } markers[] = {{"Body", "Body", "Body", nullptr},
                 {"Helvetica", "Helvetica-Bold", "Helvetica-Bold", "variant_resolution"},
                 {"Body", "Other", "Body", "glyph_fallback"},
                 {"Nowhere", "Body", "Body", "unregistered_primary_fallback"},
                 {"Nowhere", "Other", "Body", "unregistered_primary_glyph_fallback"}};
  for (const Marker& m : markers) {
    canvas::Canvas c(pt(100), pt(100));
    emit_font_fallback_markers(c, face.get(), m.requested, m.actual, m.resolved);
    const auto doc = std::move(c).finish();
    const auto& cmds = doc.pages.front().commands;
    if (!m.reason) {
      EXPECT_TRUE(cmds.empty());
      continue;
    }
    // The markers come as a pair of Meta commands, and the reason is the second of them.
    ASSERT_EQ(cmds.size(), 2u);
    const auto& reason = std::get<canvas::cmd::Meta>(cmds[1]);
    EXPECT_EQ(reason.key, "font.fallback_reason");
    EXPECT_EQ(reason.value, m.reason) << m.requested;
  }
}

TEST(TextWidth, TabsSmallCapsSoftHyphensAndCache) {
  Paragraph p = plain("");
  struct Case {
    const char* text;
    double width;
  } cases[] = {
      {"abc", 18},                // 3 x 6 pt
      {"a\tb", 54},               // the tab stop at 8 spaces (48 pt), then b
      {"a\xC2\xAD" "b", 12},      // soft hyphens take no room
      {"\xC2\xAD\xC2\xAD", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pts(measure_text_width(p, c.text)), c.width) << c.text;

  Paragraph caps = plain("", 12);
  // Small caps draw lower-case letters as capitals at a reduced size, 8.25 pt here, so "x"
  // measures 0.6 x 8.25 = 4.95.
  caps.style.edit().font_small_caps = 1;
  // A at 12 pt (7.2) and B at 8.25 pt (4.95); the feminine ordinal is
  // lower case without an upper-case form and stays as it is.
  EXPECT_EQ(pts(measure_text_width(caps, "Ab")), 12.15);
  EXPECT_EQ(pts(measure_text_width(caps, "\xC2\xAA")), 7.2);
  EXPECT_EQ(pts(measure_text_width(caps, "x\xC2\xAA")), 4.95 + 7.2);

  Paragraph spaced = plain("");
  spaced.style.edit().letter_spacing = pt(1);
  spaced.style.edit().word_spacing = pt(2);
  // Three characters make 18 pt. Letter spacing goes between them, two gaps of 1 pt with none
  // after the last, and the single space adds the 2 pt of word spacing.
  EXPECT_EQ(pts(measure_text_width(spaced, "a b")), 18 + 2 + 2);
  // Strongly negative spacing would make the width negative; it stops at zero.
  EXPECT_EQ(pts(letter_spaced_width(pt(5), pt(-100), Pt::ZERO, "ab")), 0);

  // The memos are made on first use (a plain copy makes them, to share them);
  // a fresh copy has none until laid out.
  Paragraph lazy = plain("a b");
  EXPECT_FALSE(lazy.memos.made());
  // Cloning is a plain copy, so it creates the memos and both paragraphs hold the same ones. What
  // the clone lays out is then kept for the original as well, which the equal addresses show.
  const FlowableBox lazy_copy = lazy.clone_box();
  lazy_copy->wrap(pt(100), pt(100));
  EXPECT_EQ(&lazy.layout_memo(), &static_cast<const Paragraph&>(*lazy_copy).layout_memo());
  EXPECT_FALSE(lazy.copy(true).memos.made());

  // The cache holds 64 strings and drops the oldest first. After 65 new ones the strings measured
  // earlier and "w0" are gone, and "w1" is at the front.
  for (int i = 0; i < 65; ++i) measure_text_width(p, "w" + std::to_string(i));
  EXPECT_EQ(p.widths().entries.size(), 64u);
  EXPECT_EQ(p.widths().entries.front().text, "w1");

  // Standard-14 widths from the built-in tables when asked for.
  Paragraph builtin = plain("", 10);
  builtin.builtin_metrics = true;
  // Each of the two letters is 0.667 of the font size wide; the widths are simply added, without
  // kerning the pair.
  EXPECT_EQ(pts(measure_text_width(builtin, "AV")), 6.67 + 6.67);
}

// The cursor's width table grows past the room it holds in place: every
// word, met first or again, before or after the table grew, keeps its own
// width (words of different lengths, so a width read from another slot shows).
TEST(TextRoutines, WordCursorWidthsAcrossTableGrowth) {
  Paragraph p = plain("");
  std::vector<std::string> words;
  // The number at the end makes the 150 words distinct, and the run of one to seven letters varies
  // their widths.
  for (int i = 0; i < 150; ++i) words.push_back(std::string(size_t(i % 7 + 1), char('a' + i % 26)) + std::to_string(i));
  std::string text = "  ";
  // The second round meets each word again, after the table has grown. The separators alternate
  // between a single space and a mix of spaces and a tab, and all of them must be skipped.
  for (int round = 0; round < 2; ++round)
    for (const std::string& w : words) text += w + (w.size() % 2 ? " " : " \t ");
  WordCursor cursor(p, text);
  size_t n = 0;
  while (auto next = cursor.next_word_width()) {
    const std::string& expected = words[n % words.size()];
    ASSERT_EQ(next->first, expected) << n;
    EXPECT_EQ(next->second, measure_text_width(p, expected)) << expected;
    ++n;
  }
  EXPECT_EQ(n, 2 * words.size());
  // The cursor ends behind the trailing white space and not behind the last word.
  EXPECT_EQ(cursor.position(), text.size());
}

TEST(TextRoutines, HyphensEllipsisCaseAndCjk) {
  Paragraph p = plain("");
  using Lines = std::vector<std::string>;
  EXPECT_FALSE(split_at_hyphens(p, "plain", pt(10)));
  // A hyphen at the very end leaves nothing to put on the next line, so it is no place to split.
  EXPECT_FALSE(split_at_hyphens(p, "end-", pt(10)));
  EXPECT_FALSE(split_at_hyphens(p, "a-b", pt(100)));         // fits whole
  EXPECT_FALSE(split_at_hyphens(p, "abcdef-g", pt(12)));     // first piece too wide
  // "ab-" is 18 pt wide and fits in 20. The hyphen stays with the first part, so joining the parts
  // gives the word back.
  EXPECT_EQ(*split_at_hyphens(p, "ab-cdefgh", pt(20)), (Lines{"ab-", "cdefgh"}));
  EXPECT_FALSE(split_at_soft_hyphens(p, "ab", pt(20)));
  // "abcd-" is exactly 30 pt wide, so a full line still fits. The soft hyphens inside the line
  // vanish and the one at the break turns into a visible hyphen, which has to be counted in the
  // width.
  EXPECT_EQ(*split_at_soft_hyphens(p, "ab\xC2\xAD" "cd\xC2\xAD" "ef", pt(30)), (Lines{"abcd-", "ef"}));
  Paragraph none = p;
  none.style.edit().hyphens = 0;
  EXPECT_FALSE(split_at_soft_hyphens(none, "ab\xC2\xAD" "cd", pt(6)));

  EXPECT_EQ(fit_with_ellipsis(p, "abcdef", pt(36)), "abcdef");
  // Four characters of 6 pt fill the 24 pt, so the ellipsis takes the place of the fourth and the
  // rest is cut.
  EXPECT_EQ(fit_with_ellipsis(p, "abcdef", pt(24)), "abc\xE2\x80\xA6");
  EXPECT_EQ(fit_with_ellipsis(p, "abcdef", Pt::ZERO), "");
  // The ellipsis is wider than the 5 pt given, yet it is kept on its own; only a width of zero
  // gives an empty string.
  EXPECT_EQ(fit_with_ellipsis(p, "abcdef", pt(5)), "\xE2\x80\xA6");
  Paragraph rtl = p;
  rtl.style.edit().direction = 1;
  // In right-to-left text the end of the string is kept and the beginning is cut.
  EXPECT_EQ(fit_with_ellipsis(rtl, "abcdef", pt(24)), "def\xE2\x80\xA6");

  // The no-break space starts a new word for capitalizing, just as the ordinary space does.
  EXPECT_EQ(transform_text_case("ab\xC2\xA0" "cd ef", 3), "Ab\xC2\xA0" "Cd Ef");
  EXPECT_EQ(transform_text_case("stra\xC3\x9F" "e", 1), "STRASSE");
  EXPECT_EQ(transform_text_case("\xCE\x9F\xCE\xA3 \xCE\xA3", 2), "\xCE\xBF\xCF\x82 \xCF\x83");  // final sigma
  EXPECT_EQ(transform_text_case("\xFF" "a", 1), "\xFF" "A");  // stray bytes kept

  // Ideographs 6 pt wide in 15 pt: two and one; a full stop never starts a line.
  EXPECT_EQ(break_cjk_lines(p, "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89", pt(15)),
            (Lines{"\xE4\xB8\x80\xE4\xBA\x8C", "\xE4\xB8\x89"}));
  EXPECT_EQ(break_cjk_lines(p, "\xE4\xB8\x80\xE4\xBA\x8C\xE3\x80\x82", pt(15)),
            (Lines{"\xE4\xB8\x80", "\xE4\xBA\x8C\xE3\x80\x82"}));
  // Letters without any break place are cut by width: two of 6 pt fit in 15 pt and a third would
  // reach 18.
  EXPECT_EQ(break_cjk_lines(p, "abcde", pt(15)), (Lines{"ab", "cd", "e"}));  // cut before the overflow
  Paragraph strict = p;
  strict.style.edit().line_break = 3;  // a small tsu never starts a line
  EXPECT_EQ(break_cjk_lines(strict, "\xE4\xB8\x80\xE4\xBA\x8C\xE3\x83\x83", pt(15)),
            (Lines{"\xE4\xB8\x80", "\xE4\xBA\x8C\xE3\x83\x83"}));
  EXPECT_EQ(break_cjk_lines(p, "", pt(15)), (Lines{""}));
  EXPECT_FALSE(needs_cjk_breaking(3, "\xE4\xB8\x80", false));
  EXPECT_TRUE(needs_cjk_breaking(3, "abc", true));

  // Vertical runs: Latin sideways, ideographs upright.
  const auto runs = split_vertical_runs(0, 1, "ab\xE4\xB8\x80" "1");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[1].upright);
  EXPECT_EQ(split_vertical_runs(1, 3, "ab").front().upright, false);
  Paragraph v = plain("", 10);
  v.style.edit().from_computed_style = true;
  // 9.75 pt is 13 whole CSS pixels of 0.75 pt, although the font size of 10 pt lies between 13 and
  // 14.
  EXPECT_EQ(pts(upright_glyph_metrics(v, 0x4E00).advance), 9.75);

  // Character chunking: each distinct character measured once.
  int calls = 0;
  // Counts its calls, so the test can see that repeated characters do not reach the measuring
  // function again. "abcab" has three distinct characters and gives three calls.
  auto five = [&](std::string_view) {
    ++calls;
    return pt(5);
  };
  EXPECT_EQ(measure_table_cell_text_cached(five, "abcab", pt(10)), (Lines{"ab", "ca", "b"}));
  EXPECT_EQ(calls, 3);
  // Each character is 5 pt wide and the width is only 3, so every one gets a line of its own. The
  // cut goes by character: the two bytes of each stay together.
  EXPECT_EQ(measure_table_cell_text_cached(five, "\xC3\xA9\xC3\xA9\xC3\xA9", pt(3)),
            (Lines{"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}));
}

TEST(LineBreaking, WordPathForcedBreaksIndentsAndClamp) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(texts(plain("  ab   cd  "), 100), (Lines{"ab cd"}));
  EXPECT_EQ(texts(plain(""), 100), (Lines{""}));
  // An unbreakable word overflows on a line of its own, and no blank line follows it.
  EXPECT_EQ(texts(plain("abcdefghij"), 30), (Lines{"abcdefghij"}));
  EXPECT_EQ(texts(plain("ab abcdefghij cd"), 30), (Lines{"ab", "abcdefghij", "cd"}));
  // A hyphenated word ends the line with its part up to the hyphen.
  EXPECT_EQ(texts(plain("ab well-known"), 60), (Lines{"ab well-", "known"}));
  // What follows the hyphen of an overlong word breaks further where the
  // text lets it, first word of a line or not.
  Paragraph anywhere = plain("ab-cdefghijklmn");
  // Lets a word break anywhere when it is too long. After "ab-" the remainder goes in steps of
  // five letters, 5 x 6 = 30 pt, down to "mn".
  anywhere.style.edit().overflow_wrap = 1;
  EXPECT_EQ(texts(anywhere, 30), (Lines{"ab-", "cdefg", "hijkl", "mn"}));
  Paragraph after_word = plain("x ab-cdefghijklmn");
  after_word.style.edit().overflow_wrap = 1;
  EXPECT_EQ(texts(after_word, 30), (Lines{"x ab-", "cdefg", "hijkl", "mn"}));
  // Without overflow_wrap the part after the hyphen has no break place and runs past the 30 pt.
  EXPECT_EQ(texts(plain("ab-cdefghijklmn"), 30), (Lines{"ab-", "cdefghijklmn"}));

  // A newline at the end opens a second, empty line. Its separator 2 stands for the newline before
  // it; 1 stands for a space and 0 for nothing in between.
  const auto layout = layout_text(plain("word\n"), pt(100));
  ASSERT_EQ(layout->size(), 2u);
  EXPECT_EQ((*layout)[1].separator, 2);
  EXPECT_TRUE((*layout)[1].after_forced_break);

  Paragraph hang = plain("aa bb cc dd");
  hang.style.edit().text_indent = css::LengthValue::absolute(pt(12));
  // With a hanging indent the first line stays at the edge and the others move in by 12 pt. They
  // have 18 pt of the 30 left, which holds one word of 12 pt but not two of 30, so the four words
  // need three lines.
  hang.style.edit().text_indent_hanging = true;
  const auto h = layout_text(hang, pt(30));
  ASSERT_EQ(h->size(), 3u);
  EXPECT_EQ(pts((*h)[0].start_offset), 0);
  EXPECT_EQ(pts((*h)[1].start_offset), 12);
  EXPECT_EQ((*h)[1].separator, 1);

  Paragraph clamp = plain("a\nb\nc\nd\ne");
  clamp.style.edit().line_clamp = 2;
  // The last line allowed gets the ellipsis although "b" itself fits, to show that lines were
  // dropped.
  EXPECT_EQ(texts(clamp, 100), (Lines{"a", "b\xE2\x80\xA6"}));

  Paragraph pre = plain("ab cd ef");
  pre.preserve_spaces = true;
  // With preserved spaces the space at the break stays at the end of the line: "ab cd " takes 36
  // of the 40 pt.
  EXPECT_EQ(texts(pre, 40), (Lines{"ab cd ", "ef"}));
  // Under break-spaces a space takes room and a line breaks after one.
  pre.break_spaces = true;
  EXPECT_EQ(texts(pre, 40), (Lines{"ab cd ", "ef"}));
  EXPECT_EQ(texts(pre, 20), (Lines{"ab ", "cd ", "ef"}));
  Paragraph nowrap = plain("abcdef ghij\nk");
  nowrap.no_wrap = true;
  // Without wrapping, a newline is the one thing that ends a line here, whatever the width.
  EXPECT_EQ(texts(nowrap, 20), (Lines{"abcdef ghij", "k"}));
  // The fresh copy starts with no memos, so the layout kept for 20 pt above is not at hand when
  // the ellipsis is turned on.
  nowrap = nowrap.copy(true);
  nowrap.style.edit().text_overflow = css::TextOverflow::Ellipsis;
  EXPECT_EQ(texts(nowrap, 20), (Lines{"ab\xE2\x80\xA6", "k"}));

  // The memo holds four widths; a fifth evicts the first.
  Paragraph memo = plain("a b c");
  for (int w : {10, 20, 30, 40, 50}) layout_text(memo, pt(w));
  EXPECT_EQ(memo.layout_memo().entries.size(), 4u);
  // Widths are kept in thousandths of a point, so 20000 is 20 pt. The entry for 10 pt was the
  // oldest and had to go.
  EXPECT_EQ(memo.layout_memo().entries.front().first, 20000);
  // Zero and negative widths are raised to the same 1 pt, so both calls get the one kept layout.
  EXPECT_EQ(layout_text(memo, pt(0)), layout_text(memo, pt(-5)));  // both 1 pt
}

TEST(LineBreaking, FirstLineRemainderKeepsCutWordsAndForcedBreaks) {
  using Lines = std::vector<std::string>;
  auto first_line = std::make_shared<FirstLineStyle>();
  first_line->style = plain("").style;
  // Upper-casing changes the text of the first line only. Line two must therefore be taken from
  // the original text, at the place where the first line stopped, and keep its own case.
  first_line->text_transform = 1;
  // The first line ends inside a hyphenated word: its rest follows.
  Paragraph p = plain("ab well-known\nnext line");
  p.first_line_style = first_line;
  EXPECT_EQ(texts(p, 60), (Lines{"AB WELL-", "known", "next line"}));
  const auto layout = layout_text(p, pt(60));
  // The break is inside "well-known", right after the hyphen. The separator is 0, since a space
  // there would change the word when the lines are joined.
  EXPECT_EQ((*layout)[1].separator, 0);
  EXPECT_EQ((*layout)[2].separator, 2);
  // Ideographs cut by width, and a line ending its segment.
  Paragraph cjk = plain("\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\n" "x");
  cjk.first_line_style = first_line;
  EXPECT_EQ(texts(cjk, 15), (Lines{"\xE4\xB8\x80\xE4\xBA\x8C", "\xE4\xB8\x89", "x"}));
  Paragraph whole = plain("ab cd\nef");
  whole.first_line_style = first_line;
  EXPECT_EQ(texts(whole, 100), (Lines{"AB CD", "ef"}));
  // The sharp s becomes two letters in the first line and is consumed once.
  Paragraph sharp = plain("\xC3\x9F" "a bc de");
  sharp.first_line_style = first_line;
  EXPECT_EQ(texts(sharp, 30), (Lines{"SSA", "bc de"}));
}

TEST(ParagraphSplit, OrphansWidowsAndParts) {
  struct Case {
    const char* text;
    double height;
    uint64_t orphans, widows;
    // Lines are 10 pt tall. At 45 pt four of five lines fit, but two must be left for the rest, so
    // the head has three. Of three lines at 25 pt two fit and one is given up for the same reason.
    // At 15 pt one line fits, fewer than the two orphans, and there is no split; with both limits
    // at zero one line is enough.
    int head;  // 0: no split
  } cases[] = {
      {"a\nb\nc\nd\ne", 25, 2, 2, 2}, {"a\nb\nc\nd\ne", 45, 2, 2, 3}, {"a\nb\nc", 25, 2, 2, 1},
      {"a\nb\nc", 15, 2, 2, 0},       {"a\nb\nc", 100, 2, 2, 0},      {"a\nb\nc", 5, 2, 2, 0},
      {"a\nb\nc\nd", 15, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Paragraph p = plain(c.text);
    p.fragmentation.orphans = c.orphans;
    p.fragmentation.widows = c.widows;
    const auto parts = p.split(pt(100), pt(c.height));
    if (c.head == 0) {
      EXPECT_FALSE(parts) << c.text << " " << c.height;
      continue;
    }
    ASSERT_TRUE(parts) << c.text << " " << c.height;
    const auto& head = static_cast<const Paragraph&>(*parts->first);
    // The head holds other text than the paragraph it came from, so it must not share the layouts
    // kept for that one.
    EXPECT_EQ(&head.layout_memo() == &p.layout_memo(), false);
    EXPECT_EQ(head.line_texts(pt(100)).size(), size_t(c.head)) << c.text << " " << c.height;
  }
  {
    // An empty frame's last resort: the lines that fit when the limits
    // refuse every break, nothing when none fits or all do.
    const LastResortSplit scope;
    // With 15 pt one line fits and is taken although two orphans are asked for. With 5 pt no line
    // fits and with 100 pt all do, and in both cases there is nothing to split.
    for (const auto& [height, head] : {std::pair{15.0, size_t(1)}, {5.0, size_t(0)}, {100.0, size_t(0)}}) {
      const auto parts = plain("a\nb\nc").split(pt(100), pt(height));
      ASSERT_EQ(parts.has_value(), head != 0) << height;
      if (parts) EXPECT_EQ(static_cast<const Paragraph&>(*parts->first).line_texts(pt(100)).size(), head);
    }
    // Limits that can be met are still met.
    EXPECT_EQ(static_cast<const Paragraph&>(*plain("a\nb\nc").split(pt(100), pt(25))->first).text, "a");
  }
  Paragraph p = plain("a\nb\nc\nd\ne");
  p.fragmentation.break_before = BreakBetween::Page;
  p.fragmentation.break_after = BreakBetween::Page;
  auto first_line = std::make_shared<FirstLineStyle>();
  first_line->style = p.style;
  p.first_line_style = first_line;
  const auto parts = p.split(pt(100), pt(25));
  ASSERT_TRUE(parts);
  const auto& head = static_cast<const Paragraph&>(*parts->first);
  const auto& tail = static_cast<const Paragraph&>(*parts->rest);
  // The newline at the cut belongs to neither part; the page break takes its place.
  EXPECT_EQ(head.text, "a\nb");
  EXPECT_EQ(tail.text, "c\nd\ne");
  EXPECT_EQ(*tail.line_flags, (std::vector<uint8_t>{2, 2, 2}));
  // Neither side of the cut may ask for a break. The break after the paragraph goes with the tail,
  // so that it acts once, behind the last line.
  EXPECT_EQ(head.fragmentation.break_before, BreakBetween::Auto);
  EXPECT_EQ(head.fragmentation.break_after, BreakBetween::Auto);
  EXPECT_EQ(tail.fragmentation.break_after, BreakBetween::Page);
  // The tail goes on with a paragraph already begun, so its top line is not a first line and the
  // ::first-line style stays with the head.
  EXPECT_TRUE(tail.continuation);
  EXPECT_FALSE(tail.first_line_style);
  EXPECT_TRUE(head.first_line_style);
  // Two and three lines of 10 pt add up to the five of the whole: the cut neither loses nor
  // repeats a line.
  EXPECT_EQ(pts(head.wrap(pt(100), pt(100)).height) + pts(tail.wrap(pt(100), pt(100)).height), 50);

  // wrap never reports more than the available width.
  EXPECT_EQ(pts(plain("abcdefghij").wrap(pt(30), pt(100)).width), 30);
  // Empty text still takes up one line.
  EXPECT_EQ(pts(plain("").wrap(pt(30), pt(100)).height), 10);
}

// The first line's metrics are kept in the layout memo: a record changed in
// place (its style, its ::first-line style) answers as a fresh copy does.
TEST(ParagraphQueries, KeptFirstLineMetricsFollowInPlaceChanges) {
  auto fonts = face_registry(800, -200, 0, "Tall");
  font_test::Buf small_face;
  {
    using namespace font_test;
    Buf hhea = hhea_table();
    // 700 and -300 add up to the same 1000 units as 800 and -200. The line height stays the same
    // and only the baseline moves, so a stale baseline cannot be put down to a new line height.
    set16(hhea, 4, uint16_t(int16_t(700)));
    set16(hhea, 6, uint16_t(int16_t(-300)));
    small_face = build_sfnt(TableList{{"head", head_table()}, {"hhea", hhea}, {"maxp", maxp_table()}});
  }
  ASSERT_TRUE(font::load_font_collection(*fonts, small_face, "Short", font::FontSourceKind::Bundle).ok());
  Paragraph p = plain("word", 10, 12);
  p.fonts = fonts;
  p.style.edit().font_name = std::make_shared<const std::string>("Tall");
  // copy(true) leaves the memos behind, so the fresh paragraph works everything out from the
  // fields as they are now. Any answer kept too long differs from it.
  auto same_as_fresh = [](const Paragraph& q, const char* step) {
    const Paragraph fresh = q.copy(true);
    EXPECT_EQ(q.first_baseline(pt(100)), fresh.first_baseline(pt(100))) << step;
    EXPECT_EQ(q.inline_baseline(pt(100)), fresh.inline_baseline(pt(100))) << step;
    EXPECT_EQ(q.x_height(), fresh.x_height()) << step;
    EXPECT_EQ(q.font_ascent_descent(), fresh.font_ascent_descent()) << step;
  };
  const Pt tall = *p.first_baseline(pt(100));
  same_as_fresh(p, "initial");
  p.style.edit().font_name = std::make_shared<const std::string>("Short");
  EXPECT_NE(*p.first_baseline(pt(100)), tall);
  same_as_fresh(p, "family");
  // The unary plus turns each lambda into a plain function pointer, which gives the list a single
  // element type. The changes add up on the same paragraph from step to step.
  for (auto change : {+[](Paragraph& q) { q.style.edit().font_size = pt(14); },
                      +[](Paragraph& q) { q.style.edit().line_height = pt(20); },
                      +[](Paragraph& q) { q.style.edit().from_computed_style = true; },
                      +[](Paragraph& q) { q.style.edit().text_emphasis_style = 1; },
                      +[](Paragraph& q) {
                        auto first = std::make_shared<FirstLineStyle>();
                        first->style = q.style;
                        first->style.font_size = pt(20);
                        q.first_line_style = first;
                      }}) {
    // Fills the memo just before the change. Without this call the next query would compute anew
    // anyway and a stale value could not show.
    p.first_baseline(pt(100));
    change(p);
    same_as_fresh(p, "in place");
  }
}

TEST(ParagraphQueries, KeptIntrinsicWidthFollowsInPlaceChanges) {
  // The intrinsic width is kept in the memo that plain copies share: a copy
  // changed in place answers as a fresh paragraph of its fields does.
  Paragraph p = plain("ab cd", 10, 12);
  p.word_segment = true;
  EXPECT_EQ(pts(*p.intrinsic_width()), 30);
  // The first call computes the width and the second can answer from the memo; both must give 5 x
  // 6 = 30 pt.
  EXPECT_EQ(pts(*p.intrinsic_width()), 30);
  for (auto change : {+[](Paragraph& q) { q.text = "abcdefg"; },
                      +[](Paragraph& q) { q.text = "a  b c"; },
                      +[](Paragraph& q) { q.preserve_spaces = true; },
                      +[](Paragraph& q) { q.no_wrap = true; }}) {
    // A plain copy shares the memo with `p`, and the call after it makes sure that a width is kept
    // there. The change then touches the copy alone, so the shared width no longer fits its
    // fields.
    Paragraph copy = p.copy(false);
    copy.intrinsic_width();
    change(copy);
    EXPECT_EQ(copy.intrinsic_width(), copy.copy(true).intrinsic_width()) << copy.text;
  }
}

TEST(ParagraphQueries, CopiesShareTheStyleRecordUntilOneChangesIt) {
  Paragraph p = plain("word", 10, 12);
  p.word_segment = true;
  const Pt narrow = *p.intrinsic_width();  // its memo holds the record too
  // Even a copy with fresh memos points at the same style record; only the memos are left out.
  Paragraph q = p.copy(true);
  EXPECT_EQ(&*q.style, &*p.style);
  // edit() finds the record in use elsewhere and makes a copy of it first. Writing in place would
  // change the font size of `p`, and of the memo that holds the record, behind their backs.
  q.style.edit().font_size = pt(20);
  EXPECT_NE(&*q.style, &*p.style);
  EXPECT_EQ(p.style->font_size, pt(10));
  EXPECT_EQ(*p.intrinsic_width(), narrow);
  EXPECT_GT(*q.intrinsic_width(), narrow);
  EXPECT_FALSE(q.same_record(p));
  // Records made apart compare by value.
  q.style.edit().font_size = pt(10);
  // Setting the old size back does not bring the shared record back. The addresses still differ,
  // so same_record has to look at the values.
  EXPECT_NE(&*q.style, &*p.style);
  EXPECT_TRUE(q.same_record(p));
}

TEST(ParagraphQueries, BaselinesHeightsWidthsAndCopies) {
  Paragraph p = plain("aa bb cc", 10, 12);
  // The 10 pt text has 2 pt of leading in a 12 pt line: 1 pt above an ascent of 8 gives 9.
  EXPECT_EQ(pts(*p.first_baseline(pt(100))), 9);
  EXPECT_EQ(pts(*p.last_baseline(pt(100))), 9);
  // At 12 pt each word has a line of its own, so the last baseline is two lines of 12 plus 9.
  EXPECT_EQ(pts(*p.last_baseline(pt(12))), 33);  // three lines
  EXPECT_EQ(pts(*p.single_line_leading(pt(100))), 2);
  // There is no single answer for a paragraph of several lines, so the query gives none.
  EXPECT_FALSE(p.single_line_leading(pt(12)));

  Paragraph px = plain("x", 12, 12);
  EXPECT_EQ(pts(*px.x_height()), 6);
  EXPECT_EQ(pts(px.font_ascent_descent()->first), 9.6);
  px.style.edit().from_computed_style = true;
  // With computed-style metrics the 9.6 pt ascent becomes 9.75 pt, 13 CSS pixels of 0.75 pt. The
  // same switch turns the x-height of 5 pt at size 10 into 5.25 pt, which is 7 pixels.
  EXPECT_EQ(pts(px.font_ascent_descent()->first), 9.75);
  EXPECT_EQ(pts(px.font_ascent_descent()->second), 3);
  EXPECT_EQ(pts(*px.inline_baseline(pt(100))) - pts(*px.first_baseline(pt(100))), 0.75);
  Paragraph px10 = plain("x", 10, 10);
  px10.style.edit().from_computed_style = true;
  EXPECT_EQ(pts(*px10.x_height()), 5.25);

  // The two leading spaces collapse into one but still count, giving " a b" at 6 pt a character.
  // Text of spaces alone comes down to a single space in the same way.
  EXPECT_EQ(pts(*plain("  a b").intrinsic_width()), 6 * 4);
  EXPECT_EQ(pts(*plain("   ").intrinsic_width()), 6);
  // The word can break after its hyphen, so the widest part that cannot be cut is "well-" or
  // "known", each five characters.
  EXPECT_EQ(pts(*plain("well-known fact").min_content_width(pt(100))), 30);

  Paragraph bidi = plain("abc");
  bidi.style.edit().direction = 1;
  bidi.style.edit().unicode_bidi = 2;
  EXPECT_EQ(*bidi.text_content(), "\xE2\x81\xA7" "abc\xE2\x81\xA9");
  bidi.style.edit().unicode_bidi = 5;
  EXPECT_EQ(*bidi.text_content(), "\xE2\x81\xA8" "abc\xE2\x81\xA9");
  // The levels are given per byte of text_content: two isolate marks of three bytes each around
  // "abc" make 9. Eight are refused, and the paragraph keeps the three that belong to its own
  // text.
  const std::vector<uint8_t> levels(9, 1);
  EXPECT_FALSE(bidi.with_bidi_levels(std::span(levels).first(8)));
  auto leveled = bidi.with_bidi_levels(levels);
  ASSERT_TRUE(leveled);
  EXPECT_EQ(static_cast<const Paragraph&>(*leveled).bidi_levels->size(), 3u);

  Paragraph vertical = plain("ab");
  vertical.style.edit().writing_mode = 1;
  // Vertical text has no horizontal baseline or x-height to give, and split refuses it even when
  // the room is too small.
  EXPECT_FALSE(vertical.first_baseline(pt(100)));
  EXPECT_FALSE(vertical.x_height());
  EXPECT_TRUE(vertical.uses_parent_content_height());
  EXPECT_FALSE(vertical.split(pt(100), pt(5)));
}

// Text items of several shapes: one line, several, none, a face with pixel
// metrics and spacing, a fractional line height, emphasis, a ::first-line
// style.
std::vector<std::pair<std::string, Paragraph>> text_item_cases() {
  auto fonts = face_registry(800, -200, 0, "Tall");
  std::vector<std::pair<std::string, Paragraph>> cases;
  cases.emplace_back("word", plain("word", 10, 12));
  cases.emplace_back("lines", plain("aa bb cc dd", 10, 12));
  cases.emplace_back("empty", plain("", 10, 12));
  {
    // Each emplace_back copies `p` as it stands and the next case changes it further. The emphasis
    // case therefore also has the face, the spacing and the fractional line height.
    Paragraph p = plain("x yy", 12, 12);
    p.fonts = fonts;
    p.style.edit().font_name = std::make_shared<const std::string>("Tall");
    p.style.edit().from_computed_style = true;
    p.style.edit().letter_spacing = pt(1);
    cases.emplace_back("face, pixel metrics, spacing", p);
    p.fractional_px_line_height = true;
    cases.emplace_back("fractional line height", p);
    p.style.edit().text_emphasis_style = 1;
    cases.emplace_back("emphasis", p);
  }
  {
    Paragraph p = plain("aa bb cc", 10, 12);
    auto first = std::make_shared<FirstLineStyle>();
    first->style = p.style;
    first->style.font_size = pt(20);
    first->style.line_height = pt(24);
    p.first_line_style = first;
    cases.emplace_back("first line", p);
  }
  return cases;
}

// The one-call query inline layout and line boxes use answers as each of the
// queries it stands for, through the wrappers that pass everything on.
TEST(ParagraphQueries, InlineMetricsAnswerAsEachQuery) {
  auto expect_same = [](const Flowable& f, Pt w, const std::string& what) {
    // The intrinsic width is worked out on request. Without the flag the field must be empty even
    // where the query itself has an answer.
    for (const bool intrinsic : {false, true}) {
      const std::optional<InlineMetrics> m = f.inline_metrics(w, intrinsic);
      ASSERT_TRUE(m) << what;
      EXPECT_EQ(m->size, f.wrap(w, UNBOUNDED_HEIGHT)) << what;
      EXPECT_EQ(m->x_height, f.x_height()) << what;
      EXPECT_EQ(m->intrinsic_width, intrinsic ? f.intrinsic_width() : std::nullopt) << what;
      EXPECT_EQ(m->inline_spacing, f.inline_spacing()) << what;
      EXPECT_EQ(m->last_baseline, f.last_baseline(w)) << what;
      EXPECT_EQ(m->inline_baseline, f.inline_baseline(w)) << what;
      EXPECT_EQ(m->font_ascent_descent, f.font_ascent_descent()) << what;
      EXPECT_EQ(m->rounds_own_baselines, f.rounds_own_baselines(w)) << what;
    }
  };
  for (const auto& [name, p] : text_item_cases()) {
    // At 12 pt the lines break after each short word; at 100 pt the texts fit on one line. Both
    // are needed, since some queries answer only for a single line.
    for (const double w : {12.0, 100.0}) {
      const std::string what = name + " at " + std::to_string(w);
      expect_same(p, pt(w), what);
      expect_same(p.copy(true), pt(w), what + " (fresh)");
      // The line box holds the paragraph through a shared wrapper, so the query has to pass two
      // layers. If one of them did not pass it on, the optional would be empty or its values would
      // differ.
      const auto shared = std::make_shared<const Paragraph>(p.copy(true));
      const CssLineBoxFlowable line_box(std::make_unique<SharedFlowable>(shared), true, false, true);
      expect_same(line_box, pt(w), what + " (line box)");
    }
  }
  CollapsibleSpaceFlowable space;
  space.width = pt(3);
  space.height = pt(12);
  space.baseline = pt(9);
  space.x_height_value = pt(5);
  space.ascent = pt(8);
  space.descent = pt(2);
  expect_same(space, pt(100), "space");
  Paragraph vertical = plain("ab");
  vertical.style.edit().writing_mode = 1;
  // An empty result tells the caller to fall back on the separate queries; it is not an error.
  EXPECT_FALSE(vertical.inline_metrics(pt(100), true));  // asked one by one
}

// A text item in a CSS line box draws from its own layout what the line box
// would draw asking it each query: the item's draw moved by the shift of its
// last and inline baselines (none when it rounds its own baselines).
TEST(ParagraphQueries, LineBoxDrawsTextAsItsQueriesPlaceIt) {
  // Neither coordinate is a multiple of 0.75 pt, so rounding and flooring to CSS pixels can give
  // different positions.
  const Pt x = Pt::from_milli(3250), y = Pt::from_milli(7310), h = pt(200);
  for (const auto& [name, p] : text_item_cases()) {
    for (const double w : {12.0, 100.0}) {
      for (const bool round : {false, true}) {
        for (const bool skip_top : {false, true}) {
          const std::string what = name + " at " + std::to_string(w) + (round ? " round" : " floor") +
                                   (skip_top ? " skip top" : "");
          const auto shared = std::make_shared<const Paragraph>(p.copy(true));
          const CssLineBoxFlowable line_box(std::make_unique<SharedFlowable>(shared), round, false, skip_top);
          canvas::Canvas drawn(pt(300), pt(300));
          line_box.draw(drawn, x, y, pt(w), h);
          // A second fresh copy is used for the expected drawing, so it cannot profit from layouts
          // kept while the line box was drawing.
          const Paragraph asked = p.copy(true);
          canvas::Canvas expected(pt(300), pt(300));
          Pt at = y;
          // A paragraph that rounds its own baselines must not be shifted as well, or it would be
          // moved twice. The same goes for one without a last baseline: it is drawn at `y`.
          if (!asked.rounds_own_baselines(pt(w)))
            if (const std::optional<Pt> b = asked.last_baseline(pt(w)))
              at = y + css_line_box_shift(y, *b, asked.inline_baseline(pt(w)), round, skip_top);
          asked.draw(expected, x, at, pt(w), h);
          EXPECT_EQ(drawn.commands, expected.commands) << what;
        }
      }
    }
  }
}

TEST(LayoutRecords, TimingCountsAndWidthOverride) {
  Paragraph p = plain("a b c");
  p.wrap(pt(100), pt(100));  // no context: nothing recorded
  TempLog log;
  {
    ScopedLayoutTrace trace(LayoutTraceContext{7, log.log});
    // The width of 100 pt was already laid out before the trace began, so this wrap is the one
    // recorded as a cache hit, with 5 bytes and 1 line. The next one, at 50 pt, is new.
    p.wrap(pt(100), pt(100));
    p.wrap(pt(50), pt(100));
  }
  // The trace has ended with its scope, so this wrap must not add a third span.
  p.wrap(pt(70), pt(100));
  const std::string text = log.text();
  size_t spans = 0;
  for (size_t at = text.find("\"layout.text.wrap\""); at != std::string::npos; at = text.find("\"layout.text.wrap\"", at + 1))
    ++spans;
  EXPECT_EQ(spans, 2u);
  EXPECT_NE(text.find("{\"type\":\"perf.counts\",\"name\":\"layout.text.counts\",\"doc_id\":7,\"counts\":{\"bytes\":5,"
                      "\"lines\":1,\"cache_hit\":1}}"),
            std::string::npos);
  EXPECT_EQ(layout_trace_context(), nullptr);

  struct Probe final : Flowable {
    // Mutable because draw is const and still has to note the width it saw.
    mutable std::optional<Pt> seen;
    FlowableBox clone_box() const override { return std::make_unique<Probe>(*this); }
    Size wrap(Pt, Pt) const override { return {}; }
    std::string_view type_name() const override { return "probe"; }
    void draw(Canvas&, Pt, Pt, Pt, Pt) const override {
      seen = text_constraint_width_override();
      // Leaving draw by an exception shows that the override is taken back while the stack
      // unwinds. A leftover override would change the layout of later text on the same thread.
      throw std::runtime_error("draw failed");
    }
  } probe;
  canvas::Canvas c(pt(10), pt(10));
  // The width override of -3 pt reaches the item as zero, not as a negative width.
  EXPECT_THROW(draw_inline_item(probe, c, Pt::ZERO, Pt::ZERO, pt(5), pt(5), Pt::ZERO, pt(-3)), std::runtime_error);
  EXPECT_EQ(probe.seen, Pt::ZERO);
  EXPECT_FALSE(text_constraint_width_override());

  // Code 2 moves the line by all of the free room, 100 - 40 = 60, and code 0 by none. A line wider
  // than its room would get a negative offset and stays at 0.
  struct AlignCase {
    uint8_t code;
    double available, line, offset;
  } aligns[] = {{1, 100, 99.999, 0.001}, {2, 100, 40, 60}, {0, 100, 40, 0}, {1, 10, 40, 0}};
  for (const auto& a : aligns) EXPECT_EQ(pts(text_align_offset(a.code, pt(a.available), pt(a.line))), a.offset);
  EXPECT_EQ(pts(ceil_to_css_px(pt(0.75))), 0.75);
  // One CSS pixel is 0.75 pt. A thousandth more already goes up to the second pixel, 1.5 pt, while
  // an exact pixel stays as it is.
  EXPECT_EQ(pts(ceil_to_css_px(pt(0.751))), 1.5);
  EXPECT_EQ(pts(ceil_to_css_px(pt(-1))), -1);
}

// Without clamp, ellipsis or soft hyphens, the lines joined by their
// separators give the text back (white space collapsed on the word path).
TEST(LineBreaking, LinesJoinedBySeparatorsGiveTheText) {
  std::mt19937 rng(39);
  const char* alphabet[] = {"a", "b", "-", " ", "  ", "\n", "\xE4\xB8\x80", "\xE3\x80\x82", "\xC3\xA9", "\t"};
  // The expected text for the collapsing mode: the words of each stretch between newlines, joined
  // by one space. Newlines are kept, so a blank stretch still counts as a line.
  auto collapse = [](std::string_view text) {
    std::string out;
    for (size_t start = 0;;) {
      const size_t nl = text.find('\n', start);
      const std::string_view seg = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
      std::string joined;
      for (auto w : core::split_unicode_words(seg)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(w);
      }
      out.append(joined);
      if (nl == std::string_view::npos) break;
      out.push_back('\n');
      start = nl + 1;
    }
    return out;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = int(rng() % 40);
    for (int i = 0; i < n; ++i) text.append(alphabet[rng() % std::size(alphabet)]);
    Paragraph p = plain(text);
    // Mode 0 collapses white space, mode 1 keeps spaces and still wraps, mode 2 does not wrap at
    // all.
    const int mode = int(rng() % 3);
    p.preserve_spaces = mode == 1;
    p.no_wrap = mode == 2;
    p.style.edit().word_break = uint8_t(rng() % 5);
    p.style.edit().overflow_wrap = uint8_t(rng() % 3);
    // Includes a width of zero, which the layout raises to 1 pt, so that lines narrower than any
    // character come up too.
    const Pt width = pt(double(rng() % 80));
    std::string joined;
    const auto layout = layout_text(p, width);
    for (size_t k = 0; k < layout->size(); ++k) {
      const LayoutLine& line = (*layout)[k];
      // A separator describes what stood before its line, so that of the first line is left out. A
      // value of 0 adds nothing: the line was cut inside a word or after a hyphen.
      if (k > 0) joined.append(line.separator == 2 ? "\n" : line.separator == 1 ? " " : "");
      joined.append(line.text);
    }
    EXPECT_EQ(joined, mode == 0 ? collapse(text) : text) << "mode " << mode << " width " << pts(width);
  }
}

// Equal words share one record: any field of the record tells them apart,
// an equal role made apart or fresh memos do not, a floating initial always does.
TEST(ParagraphRecord, SameRecordComparesEveryFieldButTheMemos) {
  Paragraph base = Paragraph::new_plain("word");
  base.role = std::make_shared<const std::string>("P");
  struct Case {
    const char* name;
    std::function<void(Paragraph&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"fresh memos", [](Paragraph& p) { p.reset_memos(); }, true},
      {"equal role made apart", [](Paragraph& p) { p.role = std::make_shared<const std::string>("P"); }, true},
      {"other role", [](Paragraph& p) { p.role = std::make_shared<const std::string>("H1"); }, false},
      {"no role", [](Paragraph& p) { p.role.reset(); }, false},
      {"text", [](Paragraph& p) { p.text = "ward"; }, false},
      {"style", [](Paragraph& p) { p.style.edit().font_size = pt(13); }, false},
      {"shift", [](Paragraph& p) { p.shift_y = pt(1); }, false},
      {"bidi levels", [](Paragraph& p) { p.bidi_levels = std::make_shared<const std::vector<uint8_t>>(4, 1); }, false},
      {"word segment", [](Paragraph& p) { p.word_segment = true; }, false},
      {"align last", [](Paragraph& p) { p.align_last = 1; }, false},
      {"floating initial", [](Paragraph& p) { p.floating_initial = FloatingInitial{}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain copy begins equal in all fields and sharing the memos, so the one change decides the
    // result.
    Paragraph other = base.copy(false);
    c.change(other);
    // Compared in both directions, as a field checked on one side alone would give different
    // answers.
    EXPECT_EQ(base.same_record(other), c.same);
    EXPECT_EQ(other.same_record(base), c.same);
  }
}

TEST(ParagraphRobustness, HugeWordsAndSoftHyphensStayLinear) {
  auto time_for = [](std::string text) {
    Paragraph p = plain(std::move(text));
    return seconds_taken([&] { p.wrap(pt(300), UNBOUNDED_HEIGHT); });
  };
  // About ten million characters without a break place, made smaller by the build's size shift.
  const size_t big = (size_t(10) << 20) >> kSizeShift;
  EXPECT_LT(time_for(std::string(big, 'x')), 2.0 * kTimeScale);
  std::string soft;
  for (size_t i = 0; i < (size_t(1000000) >> kSizeShift); ++i) soft.append("a\xC2\xAD");
  const double small = time_for(soft.substr(0, soft.size() / 8));
  const double large = time_for(soft);
  EXPECT_LT(large, 2.0 * kTimeScale);
  // The large text is eight times the small one, so linear work takes about 8 times as long. The
  // bound allows 32 times plus a small constant for timer noise; quadratic work would need 64
  // times.
  EXPECT_LT(large, 8 * 4 * small + 0.05 * kTimeScale);
}

TEST(ParagraphThreads, WrapAndSplitAtAlternatingWidths) {
  Paragraph p = plain("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor\nincididunt ut");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  // The expected sizes come from fresh copies before the threads start, so they neither use nor
  // fill the memos of `p`.
  const auto expected = [&](Pt w) { return Paragraph(p.copy(true)).wrap(w, UNBOUNDED_HEIGHT); };
  const Size a = expected(pt(90)), b = expected(pt(150));
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Adding the thread number makes the two threads ask for opposite widths in the same
        // round, so each keeps touching the entry that the other needs.
        const bool odd = (i + t) % 2 != 0;
        const Size s = p.wrap(odd ? pt(90) : pt(150), UNBOUNDED_HEIGHT);
        if (!(s == (odd ? a : b))) ++mismatches;
        p.split(odd ? pt(90) : pt(150), pt(25));
        // Six more widths are more than the four layouts a memo holds, so entries are evicted
        // while the other thread may still be reading one.
        for (int k = 0; k < 6; ++k) p.wrap(pt(20 + 10 * k), UNBOUNDED_HEIGHT);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Mismatches are counted in the threads and checked once, after both have been joined.
  EXPECT_EQ(mismatches.load(), 0);
}
