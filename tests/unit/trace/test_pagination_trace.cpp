/*
 * Checks the pagination trace, which is built from marker commands placed among a page's drawing
 * commands. The helpers write two kinds of marker: pagination events as key=value fields joined by
 * bars, and flowable boxes as four integers. The exporter turns them into events, break triggers,
 * owners per page, coverage, overlaps and warnings. Event indexes run on across pages, so the
 * position of a marker in the lists below decides which index the assertions read.
 */
#include <gtest/gtest.h>

#include <utility>

#include "core/base64.h"
#include "trace/render_traces.h"
#include "trace_values.h"

using namespace miraloten;
using namespace trace_test;

namespace {

// Url-safe digits, as the reader expects: it takes "_" as a digit in the last case of the marker
// test.
std::string b64url(std::string_view text) {
  std::string s = core::encode_base64(text, core::kBase64UrlSafe, false);
  return s;
}

// Builds a transition event. Without an owner id the owner field is left out entirely, so such a
// transition gives its target page no owner hint.
Command transition(int from, int to, std::string reason, std::string owner_id = "") {
  std::string v = "event=transition|from_page=" + std::to_string(from) + "|to_page=" + std::to_string(to) +
                  "|reason=" + reason + "|flowable=Block";
  if (!owner_id.empty()) v += "|owner_id_b64=" + b64url(owner_id);
  return meta("__mq_pagination_event", v);
}

// Coordinates are in thousandths of a point: box(98500, 98000, 10000, 10000) starts at 98.5, 98
// and is 10 points wide and high.
Command box(int x, int y, int w, int h) {
  return meta("__mq_bbox", std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                               std::to_string(h));
}

canvas::Document a4_document(std::vector<std::vector<Command>> pages) {
  canvas::Document doc;
  doc.page_size = {Pt::from_milli(595280), Pt::from_milli(841890)};
  for (auto& p : pages) doc.pages.push_back({std::move(p)});
  return doc;
}

}  // namespace

// Fields split at the first "=", so a=b=c gives "b=c". Segments without "=" are skipped, and of
// two fields with the same key the later one wins.
TEST(PaginationMarkers, FieldsAndBase64) {
  const trace::MarkerFields f("|result=split||result=placed|noeq|=empty|a=b=c|owner_tag_b64=ZGl2|bad=ZGl2==|"
                              "odd=ZGm|empty_tag=");
  EXPECT_EQ(f.get("result"), "placed");
  EXPECT_EQ(f.get(""), "empty");
  EXPECT_EQ(f.get("a"), "b=c");
  EXPECT_FALSE(f.get("noeq").has_value());
  EXPECT_EQ(trace::marker_field_b64_text(f, "owner_tag_b64"), "div");
  EXPECT_FALSE(trace::marker_field_b64_text(f, "bad").has_value());
  // The last digit m is 38, or 100110. Four of its bits finish the second byte and the remaining
  // 10 should be zero, so the text is refused.
  EXPECT_FALSE(trace::marker_field_b64_text(f, "odd").has_value());  // spare bits set
  EXPECT_EQ(trace::marker_field_b64_text(f, "empty_tag"), "");
  EXPECT_FALSE(trace::marker_field_b64_text(f, "missing").has_value());
  // "_w" is well-formed base64 for the single byte FF, which no UTF-8 text can contain; decoding
  // succeeds and the text check refuses it.
  const trace::MarkerFields invalid_utf8("t=_w");
  EXPECT_FALSE(trace::marker_field_b64_text(invalid_utf8, "t").has_value());
}

// The first page yields events 0 to 4 and the second events 5 and 6. The transition from -1 to -5
// is the one counted as a frame transition, although its two numbers differ.
TEST(PaginationTrace, BreakTriggersAttributionAndEvents) {
  font::FontRegistry fonts;
  canvas::Document doc = a4_document({
      {text_at(36, 36, "one"), transition(1, 2, "frame_overflow"), transition(1, 2, "frame_overflow"),
       transition(1, 2, "break_before_page", "s2"), transition(-1, -5, "frame_exhausted"),
       meta("__mq_pagination_event",
            "event=layout|flowable=Para|result=overflow|overflow_severity=fatal_unplaceable|placed_w=0|placed_h=5")},
      {text_at(36, 36, "two"), meta("__mq_pagination_event", "noevent=1"),
       meta("__mq_pagination_event",
            "event=layout|flowable=Para|result=split|frame_index=+2|is_last_frame=true|placed_x=-1500|placed_w=2000|"
            "placed_h=3000")},
  });
  const OpValue t = trace::export_pagination_trace(std::move(doc), fonts);
  const OpValue& triggers = at(t, "dominant_break_triggers");
  ASSERT_EQ(size_of(triggers), 2u);
  // The list is not ordered by count: break_before_page with 1 stands ahead of frame_overflow with
  // 2. The frame transition's reason does not appear.
  EXPECT_EQ(str(at(item(triggers, 0), "reason")), "break_before_page");
  EXPECT_EQ(u64(at(item(triggers, 0), "count")), 1u);
  EXPECT_EQ(str(at(item(triggers, 1), "reason")), "frame_overflow");
  EXPECT_EQ(u64(at(item(triggers, 1), "count")), 2u);

  const OpValue& attribution = at(t, "page_break_attribution");
  ASSERT_EQ(size_of(attribution), 3u);  // the frame transition has none
  EXPECT_EQ(str(at(at(item(attribution, 2), "owner"), "id")), "s2");
  EXPECT_EQ(keys(item(attribution, 0)),
            (std::vector<std::string>{"page", "from_page", "to_page", "reason", "flowable_name", "owner",
                                      "owner_label", "source_order", "segment_index", "from_frame_index",
                                      "to_frame_index"}));

  const OpValue& s = at(t, "summary");
  EXPECT_EQ(u64(at(s, "event_count")), 7u);
  EXPECT_EQ(u64(at(s, "page_transition_count")), 3u);
  EXPECT_EQ(u64(at(s, "frame_transition_count")), 1u);
  EXPECT_EQ(u64(at(s, "fatal_overflow_count")), 1u);
  EXPECT_EQ(u64(at(s, "split_count")), 1u);

  const OpValue& events = at(t, "events");
  // Event 4 has zero width and no x. A missing y alone does not drop the rectangle, as event 6
  // shows.
  EXPECT_TRUE(at(item(events, 4), "placed_rect").is_none());
  const OpValue& unknown = item(events, 5);
  EXPECT_EQ(str(at(unknown, "event_type")), "unknown");
  EXPECT_EQ(u64(at(unknown, "event_index")), 5u);
  // A marker without an event field still becomes an event, but with a short record.
  EXPECT_EQ(keys(unknown).size(), 6u);
  const OpValue& split = item(events, 6);
  // The number reader accepts a leading plus sign, while the word "true" for is_last_frame does
  // not read as true.
  EXPECT_EQ(u64(at(split, "frame_index")), 2u);
  EXPECT_FALSE(flag(at(split, "is_last_frame")));
  EXPECT_EQ(f64(at(at(split, "placed_rect"), "x")), -1.5);
  EXPECT_TRUE(at(at(split, "placed_rect"), "y").is_none());
  EXPECT_EQ(f64(at(at(split, "placed_rect"), "h")), 3.0);

  // Page 2 has the hinted owner only through the transitions' target, but
  // owns no content box: its text has no owner either.
  const OpValue& page2 = item(at(t, "pages"), 1);
  EXPECT_EQ(str(at(page2, "dominant_owner_source")), "page_transition_hint");
  EXPECT_EQ(str(at(at(page2, "dominant_owner"), "id")), "s2");
  EXPECT_EQ(str(at(item(at(page2, "owner_candidates"), 0), "source")), "page_transition_hint");
  // Comes from the fatal overflow event on page 1.
  EXPECT_EQ(strs(at(item(at(t, "pages"), 0), "suspect_cause_codes")),
            std::vector<std::string>{"overflow_clipping_or_unbreakable_flowable"});
}

TEST(PaginationTrace, CoverageAndOverlaps) {
  font::FontRegistry fonts;
  canvas::Document doc = a4_document({
      {},  // nothing drawn, no box
      {cmd::Fill{}, box(0, 0, 10000, 10000)},
      // Overlaps of 1.5 x 2, 2 x 2 and 0.9 x 10 pt with the first box.
      {cmd::Fill{}, box(0, 0, 100000, 100000), box(98500, 98000, 10000, 10000), box(98000, 0, 10000, 2000),
       box(99100, 50000, 5000, 10000), box(50000, 50000, 0, 100000), meta("__mq_bbox", "1,2,3"),
       meta("__mq_bbox", "1,2,x,4")},
  });
  // A fourth page for text drawn five times at one spot, without any box marker.
  doc.pages.push_back({});
  for (int i = 0; i < 5; ++i) doc.pages.back().commands.push_back(text_at(100, 100, "stacked"));
  const OpValue t = trace::export_pagination_trace(std::move(doc), fonts);
  const OpValue& pages = at(t, "pages");

  const OpValue& empty = item(pages, 0);
  EXPECT_TRUE(flag(at(empty, "low_coverage")));
  EXPECT_EQ(f64(at(empty, "occupied_area_ratio")), 0.0);
  EXPECT_EQ(strs(at(empty, "suspect_cause_codes")), std::vector<std::string>{"content_collapsed_into_small_region"});
  EXPECT_EQ(str(at(empty, "dominant_owner_source")), "none");
  EXPECT_TRUE(at(empty, "dominant_owner").is_none());

  // One box of 10 x 10 points covers about 0.0002 of the page.
  const OpValue& tiny = item(pages, 1);
  EXPECT_TRUE(flag(at(tiny, "low_coverage")));
  EXPECT_EQ(strs(at(tiny, "suspect_cause_codes")),
            (std::vector<std::string>{"content_collapsed_into_small_region", "root_or_wrapper_sizing_mismatch"}));

  const OpValue& boxes = item(pages, 2);
  // The box of zero width is counted; the markers with three numbers or with a letter are not.
  EXPECT_EQ(u64(at(boxes, "flowable_bbox_count")), 5u);
  // The three overlaps cover 3, 4 and 9 square points, and a single one is counted, so touching is
  // not enough.
  EXPECT_EQ(u64(at(boxes, "flowable_overlap_count")), 1u);

  const OpValue& stacked = item(pages, 3);
  // Five draws at the same place make 5 * 4 / 2 = 10 pairs. The count is complete, while the
  // samples stop at 4, for the page and for the document.
  EXPECT_EQ(u64(at(stacked, "text_overlap_count")), 10u);
  EXPECT_EQ(size_of(at(stacked, "text_overlap_samples")), 4u);
  EXPECT_EQ(size_of(at(t, "text_overlap_samples")), 4u);

  const OpValue& s = at(t, "summary");
  EXPECT_EQ(u64(at(s, "low_coverage_page_count")), 2u);  // visible draws without boxes are not low
  EXPECT_TRUE(flag(at(s, "layout_collapse_detected")));
  EXPECT_EQ(u64(at(at(t, "layout_collapse_diagnostics"), "page_count")), 4u);
  std::vector<std::string> codes;
  for (size_t i = 0; i < size_of(at(t, "warnings")); ++i) codes.push_back(str(at(item(at(t, "warnings"), i), "code")));
  // One warning for each of the first two pages, then the box overlap of the third and the text
  // overlap of the fourth.
  EXPECT_EQ(codes, (std::vector<std::string>{"LOW_COVERAGE_PAGE", "LOW_COVERAGE_PAGE", "FLOWABLE_OVERPRINT",
                                             "TEXT_OVERLAP"}));
}
