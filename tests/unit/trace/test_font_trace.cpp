/*
 * Checks the font usage map and the font resolution trace against small hand-built pages. The
 * usage walk goes through a page's commands with a current font and pending markers and follows
 * form draws into their bodies; entries are keyed by requested name, resolved name and fallback
 * reason. The resolution trace is checked for what such entries lead to: a PDF target, a raster
 * target and warnings. Expected counts are worked out by hand, so changing a command in a list
 * means redoing the numbers below it.
 */
#include <gtest/gtest.h>

#include "trace/render_traces.h"
#include "trace_values.h"

using namespace miraloten;
using namespace trace_test;

namespace {

// The 1 x 1 point size has no bearing on the expected counts, which depend on the body.
Command form(std::string id, std::vector<Command> body) {
  return cmd::DefineForm{std::move(id), Pt::from_points(1), Pt::from_points(1), std::move(body)};
}
Command draw(std::string id) { return cmd::DrawForm{Pt(), Pt(), Pt(), Pt(), std::move(id)}; }

const trace::FontUsageStats& usage_of(const trace::FontUsageMap& map, trace::FontUsageKey key) {
  // Static, because the function returns a reference and a missing key needs something that
  // outlives the call. ADD_FAILURE does not stop the test, so the caller goes on comparing against
  // these default stats and may report further failures.
  static const trace::FontUsageStats none;
  auto it = map.find(key);
  if (it == map.end()) {
    ADD_FAILURE() << "no usage " << key.requested_name << " / " << key.resolved_name;
    return none;
  }
  return it->second;
}

}  // namespace

// The first definition of a form name wins, even for a draw that stands before it, so "second
// definition" adds no count. A form starts with the font and pending markers of the place that
// draws it, and what it does to them ends with it. Drawing a form that is already open, or an
// unknown name, adds nothing.
TEST(FontUsage, MarkersFormsAndSamples) {
  std::vector<canvas::Page> pages(2);
  pages[0].commands = {
      cmd::SetFontName{"Times-Roman"},
      meta("font.requested_name", "Serif"),
      meta("font.fallback_reason", "glyph_fallback"),
      draw("self"),  // the pending markers reach the first draw inside...
      text_at(0, 0, "  "),  // ...and still the next one after it
      text_at(0, 0, "plain"),
      form("self", {cmd::SetFontName{"Courier"}, text_at(0, 0, std::string(49, 'a')), draw("self")}),
      form("self", {text_at(0, 0, "second definition")}),
      draw("self"),
      cmd::DrawMaskedForm{Pt(), Pt(), Pt(), Pt(), "self", {}},
      cmd::DrawGlyphRun{},
      form("outer", {draw("inner"), draw("inner"), form("inner", {text_at(0, 0, "nested")})}),
      draw("outer"),
      draw("outer"),
      draw("missing"),
  };
  pages[1].commands = {text_at(0, 0, "page two"), draw("outer")};  // forms of page 1 are not seen here
  const trace::FontUsageMap usage = trace::collect_font_usage(pages);
  // Courier and Times-Roman with and without the markers make four keys; the fifth is Helvetica,
  // which page two gets without setting a font.
  ASSERT_EQ(usage.size(), 5u);
  const auto& courier_marked = usage_of(usage, {"Serif", "Courier", "glyph_fallback"});
  EXPECT_EQ(courier_marked.text_draw_count, 1u);
  EXPECT_EQ(courier_marked.sample_text, std::string(48, 'a') + "...");
  const auto& blank = usage_of(usage, {"Serif", "Times-Roman", "glyph_fallback"});
  EXPECT_EQ(blank.text_draw_count, 1u);
  // Two spaces count as a draw but give no sample text.
  EXPECT_FALSE(blank.sample_text.has_value());
  // From the draw of "self" after its definitions; the masked draw of the same form adds nothing.
  EXPECT_EQ(usage_of(usage, {"Courier", "Courier", std::nullopt}).text_draw_count, 1u);
  const auto& times = usage_of(usage, {"Times-Roman", "Times-Roman", std::nullopt});
  // Two draws of outer times two of inner make 4. The inner form is found although its definition
  // stands inside outer, after its draws.
  EXPECT_EQ(times.text_draw_count, 5u);  // plain, nested four times
  EXPECT_EQ(times.glyph_run_count, 1u);
  EXPECT_EQ(times.sample_text, "plain");
  EXPECT_EQ(usage_of(usage, {"Helvetica", "Helvetica", std::nullopt}).sample_text, "page two");
}

// Forms drawing each other in a ring: every walk meets a form already open,
// so the results depend on which forms are open; they stay exact.
TEST(FontUsage, FormRingsStayExact) {
  std::vector<canvas::Page> pages(1);
  auto& c = pages[0].commands;
  c.push_back(form("a", {text_at(0, 0, "a"), draw("b"), draw("c")}));
  c.push_back(form("b", {text_at(0, 0, "b"), draw("c"), draw("a")}));
  c.push_back(form("c", {text_at(0, 0, "c"), draw("a"), draw("b")}));
  c.push_back(draw("a"));
  c.push_back(draw("b"));
  // Walked by hand: a -> {b -> {c -> (a, b open)}, c -> {(a open), b -> (c, a open)}}: 5 draws from "a".
  const trace::FontUsageMap usage = trace::collect_font_usage(pages);
  // The other 5 come from "b" by symmetry. One stored result per form name would be wrong: b gives
  // 2 draws while a alone is open, but 1 while a and c are open.
  EXPECT_EQ(usage_of(usage, {"Helvetica", "Helvetica", std::nullopt}).text_draw_count, 10u);
}

// The draw of x uses up the requested_name marker, so w, drawn in the same font, gets a key of its
// own: four entries from three font names.
TEST(FontResolutionTrace, TargetsAndWarnings) {
  font::FontRegistry fonts;
  std::vector<canvas::Page> pages(1);
  pages[0].commands = {
      meta("font.requested_name", "helvetica"), cmd::SetFontName{"Helvetica"}, text_at(0, 0, "x"),
      cmd::SetFontName{"ABCDEF+Helvetica"}, text_at(0, 0, "y"),
      cmd::SetFontName{"'Times-Roman'"}, text_at(0, 0, "z"),
      cmd::SetFontName{"Helvetica"}, text_at(0, 0, "w"),
  };
  const OpValue t = trace::export_font_resolution_trace(pages, fonts);
  EXPECT_EQ(keys(t), (std::vector<std::string>{"schema", "schema_version", "extractor", "source", "summary", "fonts",
                                               "warnings"}));
  const OpValue& list = at(t, "fonts");
  ASSERT_EQ(size_of(list), 4u);
  // Byte order of the keys: "'Times-Roman'", "ABCDEF+Helvetica", "Helvetica", "helvetica".
  const OpValue& times = item(list, 0);
  EXPECT_EQ(str(at(times, "resolved_name")), "'Times-Roman'");
  EXPECT_EQ(str(at(at(times, "pdf_target"), "outcome")), "base14");
  // The quotes are gone in the PDF target, while the entry's own resolved_name keeps them.
  EXPECT_EQ(str(at(at(times, "pdf_target"), "resolved_name")), "Times-Roman");
  const OpValue& subset = item(list, 1);
  // The name with its subset prefix is not taken for plain Helvetica.
  EXPECT_EQ(str(at(at(subset, "pdf_target"), "outcome")), "viewer_fallback");
  EXPECT_EQ(str(at(at(subset, "raster_target"), "outcome")), "bundled_substitute");
  EXPECT_FALSE(flag(at(subset, "deterministic")));
  const OpValue& same = item(list, 2);
  EXPECT_EQ(str(at(at(same, "pdf_target"), "outcome")), "base14");
  EXPECT_EQ(str(at(at(same, "raster_target"), "resolved_file_name")), "MiralotenPreviewSans-Regular.ttf");
  const OpValue& lower = item(list, 3);
  EXPECT_EQ(str(at(lower, "requested_name")), "helvetica");
  EXPECT_EQ(str(at(at(lower, "pdf_target"), "outcome")), "base14_fallback");
  EXPECT_EQ(u64(at(at(t, "summary"), "pdf_viewer_fallback_count")), 1u);
  // The prefixed name is the one left out, so base14_fallback still counts as deterministic.
  EXPECT_EQ(u64(at(at(t, "summary"), "deterministic_font_count")), 3u);
  EXPECT_EQ(strs(at(t, "warnings")),
            std::vector<std::string>{"pdf viewer fallback detected for 1 font request(s)"});
}
