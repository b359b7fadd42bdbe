// Frame placement on its own, footnote areas, and the event record texts.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/base64.h"
#include "diag/debug_log.h"
#include "fakes.h"
#include "layout/core/pagination_events.h"
#include "layout/core/placement.h"

namespace miraloten::layout {
namespace {

using namespace testing;

// The cursor has 60 used and 40 held back for notes, which together fill the frame's 100, so no
// height remains. The decision must come before the block is wrapped, and the block must come back
// untouched so that the caller can still place it elsewhere.
TEST(Placement, FullFrameAnswersWithoutMeasuring) {
  FrameCursor cursor(rect(0, 0, 100, 100));
  cursor.used = pt_truncated(60);
  cursor.footnote_reserve = pt_truncated(40);
  auto b = block(10);
  // Taken before the move, because b is null afterwards. The pointer stays usable only while the
  // decision owns the same object, which is why the identity check further down is an ASSERT and
  // comes before raw is read.
  const FakeBlock* raw = b.get();
  Canvas canvas(pt_truncated(200), pt_truncated(200));
  PlacementDecision d = decide_frame_placement(cursor, std::move(b), canvas);
  EXPECT_EQ(d.outcome, PlacementOutcome::NotPlaced);
  EXPECT_EQ(d.reason, "no_remaining_height");
  EXPECT_EQ(d.available_height, Pt::ZERO);
  ASSERT_EQ(d.flowable.get(), raw);
  EXPECT_EQ(raw->wraps, 0);
  EXPECT_TRUE(canvas.commands.empty());
}

// The height offered to a block is what the frame has left minus what its own notes need. With the
// note that is 90 - 20 = 70, too little for 85, and block(85) cannot be cut, so the answer changes
// from a fit to an overflow.
TEST(Placement, FootnotesTakeTheirRoomFirst) {
  Canvas canvas(pt_truncated(200), pt_truncated(200));
  for (bool with_note : {false, true}) {  // 85 fits in the 90 left, but not beside a 20 pt note
    FrameCursor cursor(rect(0, 0, 100, 100));
    cursor.used = pt_truncated(10);
    auto b = block(85);
    if (with_note) b->notes.push_back(note(20));
    auto d = decide_frame_placement(cursor, std::move(b), canvas);
    EXPECT_EQ(d.reason, with_note ? "unsplittable_overflow" : "fits_in_remaining_height");
  }
  {  // a split whose first part leaves no room for its notes is refused
    FrameCursor cursor(rect(0, 0, 100, 100));
    cursor.used = pt_truncated(10);
    // The second argument is the step at which the fake can be cut, so its smallest first part is
    // 90. That part alone would fill the 90 left, and the 20 pt note would have no room on the
    // same page as its call.
    auto b = block(200, 90);
    b->notes.push_back(note(20));
    auto d = decide_frame_placement(cursor, std::move(b), canvas);
    EXPECT_EQ(d.reason, "unsplittable_overflow");
  }
}

// Each area is 8 of note, 1 of rule and 2 of gap, 11 in all. The frame's bottom edge is at 10 +
// 100 = 110, and an area's rule is drawn at the top of that area.
TEST(Placement, TwoFootnoteAreasStackUpwardsEachWithItsRule) {
  Canvas canvas(pt_truncated(200), pt_truncated(200));
  FrameCursor cursor(rect(5, 10, 100, 100));
  for (int i = 0; i < 2; ++i) {
    auto b = block(10);
    FootnoteRequest r = note(8);
    r.has_rule = true;
    r.rule_thickness = pt_truncated(1);
    r.rule_gap = pt_truncated(2);
    r.rule_color = {1, 0, 0};
    b->notes.push_back(std::move(r));
    EXPECT_EQ(decide_frame_placement(cursor, std::move(b), canvas).outcome, PlacementOutcome::Placed);
  }
  std::vector<canvas::cmd::DrawRect> rules;
  for (const auto& c : canvas.commands)
    if (auto* r = std::get_if<canvas::cmd::DrawRect>(static_cast<const canvas::CommandVariant*>(&c))) rules.push_back(*r);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].y, pt_truncated(99));  // 10 + 100 - 11
  // The second area goes above the first, at 110 - 22 = 88. The first keeps its place at 99, since
  // its commands were already recorded when the second block arrived.
  EXPECT_EQ(rules[1].y, pt_truncated(88));
  // The reserve holds both whole areas with rules and gaps, 2 x 11, so later blocks are measured
  // against the height that is really left.
  EXPECT_EQ(cursor.footnote_reserve, pt_truncated(22));
  int fills = 0;
  for (const auto& c : canvas.commands) fills += std::holds_alternative<canvas::cmd::SetFillColor>(c);
  EXPECT_EQ(fills, 2);  // once in each saved state
}

TEST(Placement, FootnoteAreaRows) {
  // Arrangement 0 gives a note a row of its own, 1 keeps it on the open row whatever the widths,
  // and 2 starts a new row when it no longer fits. A row is as high as its tallest note, and the
  // area is the sum of its rows.
  auto inline_note = [](double w, double h, uint8_t arrangement) {
    FootnoteRequest r;
    auto b = block(h);
    b->width = pt_truncated(w);
    r.body = std::move(b);
    r.arrangement = arrangement;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<FootnoteRequest> notes;
    double height;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 0});
  {
    // The widths add up to 120 in a frame of 100, yet there is one row, so the height is the
    // larger of 10 and 12.
    std::vector<FootnoteRequest> v;
    v.push_back(inline_note(60, 10, 1));
    v.push_back(inline_note(60, 12, 1));  // inline always joins the row
    cases.push_back({"inline row", std::move(v), 12});
  }
  {
    // 60 + 60 passes 100, so the second note opens a row, and the block note adds a third: 10 + 12
    // + 5 = 27.
    std::vector<FootnoteRequest> v;
    v.push_back(inline_note(60, 10, 2));
    v.push_back(inline_note(60, 12, 2));  // wraps
    v.push_back(inline_note(20, 5, 0));   // block closes the row
    cases.push_back({"wrapping rows", std::move(v), 27});
  }
  {
    // The first note counts as 100 wide rather than 500 and fills its row exactly. Even 1 pt more
    // wraps, which gives 10 + 3.
    std::vector<FootnoteRequest> v;
    v.push_back(inline_note(500, 10, 2));  // wider than the frame counts as the frame width
    v.push_back(inline_note(1, 3, 2));
    cases.push_back({"wide inline", std::move(v), 13});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sum_child_heights_unbounded(c.notes, pt_truncated(100)), pt_truncated(c.height));
  }
}

// The second argument of note is the area maximum, here 45, and it is set on the first note alone.
// Notes are taken in order against a running height, and the vector is left intact, so it can be
// partitioned again with changed fields.
TEST(Placement, PartitionHonoursTheAreaMaximumAndKeep) {
  std::vector<FootnoteRequest> notes;
  notes.push_back(note(20, 45));
  notes.push_back(note(20));
  notes.push_back(note(20));
  notes.back().keep = 1;  // kept past the maximum, but only while no earlier note failed
  notes.push_back(note(1));
  // The running height goes 20, 40, then 60, which passes 45 but is allowed by keep. The last note
  // would make 61 and has no keep, so it waits.
  auto [now, later] = partition_footnote_items(notes, pt_truncated(100));
  EXPECT_EQ(now.size(), 3u);
  EXPECT_EQ(later.size(), 1u);
  notes[2].keep = 0;
  // Without keep the third note is put off. The fourth would fit at 40 + 1 = 41, but it must wait
  // too, or notes would appear out of order.
  auto [now2, later2] = partition_footnote_items(notes, pt_truncated(100));
  EXPECT_EQ(now2.size(), 2u);
  EXPECT_EQ(later2.size(), 2u);
  notes[0].max_height.reset();
  EXPECT_EQ(partition_footnote_items(notes, pt_truncated(100)).first.size(), 4u);
}

// With a maximum of 25 the first note fits at 20 and the second would make 40. When 10 is already
// taken by earlier notes, 10 + 20 = 30 passes 25, and the false argument withdraws the promise of
// at least one note. On a fresh frame that promise is needed, since a note refused there would be
// refused on the next one as well.
TEST(Placement, PartitionCapsTheNotesAloneAndAlwaysTakesOneOnAFreshFrame) {
  std::vector<FootnoteRequest> notes;
  notes.push_back(note(20, 25));
  notes.push_back(note(20));
  notes[0].has_rule = true;
  notes[0].rule_thickness = pt_truncated(10);  // the rule and gap do not count against the maximum
  notes[0].rule_gap = pt_truncated(10);
  const Pt w = pt_truncated(100);
  EXPECT_EQ(partition_footnote_items(notes, w).first.size(), 1u);
  // Notes already in the frame count; a frame holding notes may take none.
  EXPECT_EQ(partition_footnote_items(notes, w, pt_truncated(10), false).first.size(), 0u);
  // A note taller than the maximum is taken whole on a fresh frame, and its
  // area is not cut to the maximum.
  notes[0].max_height = pt_truncated(5);
  auto [now, later] = partition_footnote_items(notes, w);
  EXPECT_EQ(now.size(), 1u);
  EXPECT_EQ(later.size(), 1u);
  EXPECT_EQ(footnote_area_height(notes, w), pt_truncated(40));
}

TEST(Placement, PageAreaMarkerAndStack) {
  Canvas canvas(pt_truncated(200), pt_truncated(200));
  FrameCursor cursor(rect(10.5, -2.25, 100, 50));
  // The marker holds the frame's own x, y, width and height as whole milli-points, so 10.5 becomes
  // 10500 and -2.25 becomes -2250. The 3 passed here does not move it. Each rectangle pushed while
  // drawing must be popped again.
  draw_flowable_in_page_area(cursor, *block(5), canvas, pt_truncated(3), pt_truncated(100), pt_truncated(50));
  EXPECT_EQ(metas(canvas::Document{{}, {canvas::Page{canvas.commands}}}, canvas::markers::HTML_PAGE_AREA)[0],
            std::vector<std::string>{"10500,-2250,100000,50000"});
  EXPECT_TRUE(canvas.box_rect_stack.empty());
}

// --- event records ---

TEST(PaginationEvents, OwnerSuffix) {
  struct Case {
    std::vector<MetaEntry> owner;
    std::string suffix;
  };
  // Fields come out in a fixed order, selector before classes, whatever the order of the entries.
  // A repeated key keeps its first value, an empty value still writes its field, and keys such as
  // source_id and page are skipped. Values are encoded as raw bytes, so text that is not valid
  // UTF-8 passes through.
  const std::vector<Case> cases{
      {{{"mq.owner.tag", "p"}, {"mq.owner.id", "intro"}}, "|owner_tag_b64=cA|owner_id_b64=aW50cm8"},
      {{}, ""},
      {{{"mq.owner.source_id", "s1"}, {"mq.owner.page", "2"}}, ""},
      {{{"mq.owner.tag", "p"}, {"mq.owner.tag", "div"}}, "|owner_tag_b64=cA"},
      {{{"mq.owner.classes", "\xFF\xFE"}, {"mq.owner.selector", ""}}, "|owner_selector_b64=|owner_classes_b64=__4"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_owner_fields_b64(c.owner), c.suffix);
  // The alphabet agrees with the decoder once translated back.
  const std::string enc = core::encode_base64("\xFB\xFF", core::kBase64UrlSafe, false);
  // The two bytes encode to "-_8", which uses both characters that differ from the standard
  // alphabet. The decoder needs "+/8=", so the letters are swapped and the padding put back until
  // the length is a multiple of four.
  std::string std_form = enc;
  for (char& ch : std_form) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  while (std_form.size() % 4) std_form += '=';
  auto back = core::decode_base64(std_form);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::string(back->begin(), back->end()), "\xFB\xFF");
}

TEST(PaginationEvents, TransitionRecordAndJsonLine) {
  // mkstemp overwrites the X characters in place, so the template has to be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/mq_events_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; the log gets its own stream on the same path.
  close(fd);
  {
    // The log lives in an inner scope so that it is gone, and its stream with it, before the path
    // is opened for reading. Otherwise the line could still sit in a stdio buffer.
    auto log = std::make_shared<diag::DebugLog>(diag::DebugLog::File(std::fopen(path, "w")));
    Canvas canvas(pt_truncated(100), pt_truncated(100));
    TransitionEventFields f;
    f.from_page = 1;
    f.to_page = 2;
    f.reason = "frame_exhausted";
    f.flowable = "odd\"name\\";
    f.segment_index = 3;
    write_transition_pagination_event(canvas, log.get(), std::nullopt, f);
    // Without a log the event is still recorded on the canvas, so there are two commands but only
    // one counted log entry.
    write_transition_pagination_event(canvas, nullptr, 9, f);
    EXPECT_EQ(log->count("jit.page_break.trigger"), 1u);
    ASSERT_EQ(canvas.commands.size(), 2u);
    EXPECT_EQ(std::get<canvas::cmd::Meta>(canvas.commands[0]).value,
              "event=transition|from_page=1|to_page=2|from_frame_index=0|to_frame_index=0|reason=frame_exhausted|"
              "flowable=odd\"name\\|source_order=0|segment_index=3");
  }
  std::FILE* in = std::fopen(path, "r");
  char buf[512] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  std::fclose(in);
  std::remove(path);
  // The JSON line escapes the quote and the backslash, while the canvas record above carries them
  // as they are. A missing document id is written as null, not left out.
  EXPECT_EQ(std::string(buf),
            "{\"type\":\"jit.page_break\",\"doc_id\":null,\"code\":\"PAGE_BREAK_TRIGGER\",\"reason\":\"frame_exhausted\","
            "\"from_page\":1,\"to_page\":2,\"frame_index\":0,\"flowable\":\"odd\\\"name\\\\\"}\n");
}

}  // namespace
}  // namespace miraloten::layout
