// The pagination loop over stories of spacers and fake blocks, read back
// through the event records it leaves in the pages.
#include <gtest/gtest.h>

#include <random>

#include "diag/debug_log.h"
#include "fakes.h"
#include "layout/core/paginate.h"
#include "layout/containers/wrappers.h"
#include "layout/core/simple_flowables.h"

namespace miraloten::layout {
namespace {

using namespace testing;
using canvas::template_kind::BLANK_LEFT;
using canvas::template_kind::DEFAULT;
using canvas::template_kind::NAMED;

PaginationInput input(std::vector<PageTemplate> templates) {
  PaginationInput in;
  in.templates = std::move(templates);
  return in;
}

PaginationResult paginate_ok(PaginationInput in) {
  auto r = paginate_frames(std::move(in));
  if (!r.ok()) ADD_FAILURE() << r.error().to_string();
  return std::move(r).value();
}

// Gives one name per page, so an index into the result is a page index. A page without the marker
// gives an empty string instead of being skipped, which would shift the names after it.
std::vector<std::string> template_names(const canvas::Document& doc) {
  std::vector<std::string> out;
  for (auto& page : metas(doc, canvas::markers::PAGE_TEMPLATE)) out.push_back(page.empty() ? "" : page.front());
  return out;
}

// "reason" of each transition and "result/reason" of each layout record.
std::vector<std::vector<std::string>> event_log(const canvas::Document& doc) {
  // The outer index is the page and the inner one the order in which records were written. A
  // layout record reads "0:placed/fits_in_remaining_height", a transition "1:break_before_page
  // 1->2"; the leading number is the source order of the story item.
  std::vector<std::vector<std::string>> out;
  for (auto& page : metas(doc, canvas::markers::PAGINATION_EVENT)) {
    auto& p = out.emplace_back();
    for (auto& e : page)
      p.push_back(field(e, "event") == "layout"
                      ? field(e, "source_order") + ":" + field(e, "result") + "/" + field(e, "reason")
                      : field(e, "source_order") + ":" + field(e, "reason") + " " + field(e, "from_page") + "->" +
                            field(e, "to_page"));
  }
  return out;
}

std::unique_ptr<Spacer> spacer(double h, BreakBetween before = BreakBetween::Auto,
                               BreakBetween after = BreakBetween::Auto) {
  BreakHints hints;
  hints.break_before = before;
  hints.break_after = after;
  return std::make_unique<Spacer>(hints, pt_truncated(h));
}

TEST(Paginate, Errors) {
  auto none = paginate_frames(input({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().to_string(), "no page template available");

  // A frame of no height can take no 10 pt spacer, and a new page would bring the same frame
  // again. The loop has to report this instead of adding pages for ever.
  auto in = input({page_template(DEFAULT, "flat", {rect(0, 0, 100, 0)})});
  in.story.push_back(spacer(10));
  auto r = paginate_frames(std::move(in));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, LayoutError::Kind::Unplaceable);
  EXPECT_EQ(r.error().to_string(),
            "flowable cannot fit on any page: miraloten::flowable::Spacer size=100x10pt frame=100x0pt "
            "break_inside=Auto break_before=Auto break_after=Auto");
}

TEST(Paginate, EmptyStoryGivesOnePage) {
  auto r = paginate_ok(input({page_template(DEFAULT, "only", {rect(0, 0, 100, 100)})}));
  ASSERT_EQ(r.document.pages.size(), 1u);
  EXPECT_EQ(r.stats.size(), 1u);
  EXPECT_EQ(template_names(r.document), std::vector<std::string>{"only"});
}

TEST(Paginate, PositionalTemplatesServePagesInOrderThenRepeatTheLast) {
  // Kind 0 makes a template positional: page n takes the n-th of them. Two spacers of 60 pt do not
  // share a 100 pt frame, so five spacers need five pages and pages 4 and 5 fall back on "C".
  auto in = input({page_template(0, "A", {rect(0, 0, 100, 100)}), page_template(0, "B", {rect(0, 0, 100, 100)}),
                   page_template(0, "C", {rect(0, 0, 100, 100)})});
  for (int i = 0; i < 5; ++i) in.story.push_back(spacer(60));  // one a page
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(template_names(r.document), (std::vector<std::string>{"A", "B", "C", "C", "C"}));
}

TEST(Paginate, TemplateKindsByPageSideAndBlankPages) {
  std::vector<PageTemplate> t{page_template(DEFAULT, "any", {rect(0, 0, 100, 100)}),
                              page_template(3, "left", {rect(0, 0, 100, 100)}),
                              page_template(4, "right", {rect(0, 0, 100, 100)}),
                              page_template(2, "first", {rect(0, 0, 100, 100)}),
                              page_template(BLANK_LEFT, "blank-left", {rect(0, 0, 100, 100)})};
  // Page 1 has a kind of its own; after it, even pages are left pages and odd ones right pages.
  // The positions in the vector matter below, where "first" is erased by its index 3 and
  // "blank-left" by being the last.
  EXPECT_EQ(select_page_template(t, 1, false, std::nullopt).name, "first");
  EXPECT_EQ(select_page_template(t, 2, false, std::nullopt).name, "left");
  EXPECT_EQ(select_page_template(t, 3, false, std::nullopt).name, "right");
  EXPECT_EQ(select_page_template(t, 2, true, std::nullopt).name, "blank-left");
  EXPECT_EQ(select_page_template(t, 4, true, page_key("chapter")).name, "blank-left");  // no named template
  t.erase(t.begin() + 3);
  // Without "first", page 1 takes the default template and not "right", although page 3 does use
  // "right".
  EXPECT_EQ(select_page_template(t, 1, false, std::nullopt).name, "any");
  t.pop_back();
  EXPECT_EQ(select_page_template(t, 2, true, std::nullopt).name, "any");  // never the left template
}

TEST(Paginate, BreakBeforeRightAfterContentLeavesABlankLeftPage) {
  auto in = input({page_template(DEFAULT, "plain", {rect(0, 0, 100, 100)}),
                   page_template(BLANK_LEFT, "blank-left", {rect(0, 0, 100, 100)})});
  in.story.push_back(spacer(10));
  // The first spacer is on page 1, so the next page is 2, a left page. Asking for a right page
  // therefore leaves page 2 blank and puts the second spacer on page 3. Both transitions carry
  // source order 1, that of the box asking for the break.
  in.story.push_back(spacer(10, BreakBetween::Right));
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(template_names(r.document), (std::vector<std::string>{"plain", "blank-left", "plain"}));
  EXPECT_EQ(event_log(r.document), (std::vector<std::vector<std::string>>{
                                       {"0:placed/fits_in_remaining_height", "1:break_before_page 1->2"},
                                       {"1:break_before_side_blank 2->3"},
                                       {"1:placed/fits_in_remaining_height"},
                                   }));
}

TEST(Paginate, ForcedBreaksAtTheEdgesOfTheStory) {
  struct Case {
    const char* name;
    BreakBetween first_before, last_after;
    bool suppress_balance;
    size_t pages;
  };
  // Page 1 is a right page and still empty. A break to the left has to pass over it and gives two
  // pages; a break to the right or to any page is already met and adds none. A break after the
  // last box has nothing to move, so no empty page trails.
  for (const Case& c : {Case{"left first page", BreakBetween::Left, BreakBetween::Auto, false, 2},
                        Case{"right first page", BreakBetween::Right, BreakBetween::Auto, false, 1},
                        Case{"page on empty page", BreakBetween::Page, BreakBetween::Auto, false, 1},
                        Case{"after the last", BreakBetween::Auto, BreakBetween::Page, false, 1}}) {
    SCOPED_TRACE(c.name);
    auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
    in.story.push_back(spacer(10, c.first_before, c.last_after));
    EXPECT_EQ(paginate_ok(std::move(in)).document.pages.size(), c.pages);
  }
}

// A block whose multi-column flag asks for the forced break after it even at
// the end of the story.
struct BalanceStopper final : Flowable {
  FlowableBox clone_box() const override { return std::make_unique<BalanceStopper>(*this); }
  Size wrap(Pt w, Pt) const override { return {w, pt_truncated(5)}; }
  BreakHints break_hints() const override {
    BreakHints h;
    h.break_after = BreakBetween::Page;
    return h;
  }
  // This answer sets the outcome apart from a plain spacer with the same break after it, which
  // leaves one page in the test above; here the page count is two.
  bool suppresses_column_balance() const override { return true; }
  std::string_view type_name() const override { return "BalanceStopper"; }
};

TEST(Paginate, BreakAfterOfABalanceStopperAddsATrailingPage) {
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  in.story.push_back(std::make_unique<BalanceStopper>());
  EXPECT_EQ(paginate_ok(std::move(in)).document.pages.size(), 2u);
}

TEST(Paginate, NamedPagesChangeTheEmptyPageInPlaceAndStartANewOneAfterContent) {
  auto in = input({page_template(DEFAULT, "plain", {rect(0, 0, 100, 100)}),
                   page_template(NAMED, "wide", {rect(0, 0, 100, 100)}, 400, 300)});
  // The template's page name must match the key in the box's hints: the template is chosen by this
  // key and not by its label "wide".
  in.templates[1].page_name = page_key("wide");
  BreakHints named;
  named.page_name = page_key("wide");
  // This box meets an empty page 1, so the page takes the "wide" template where it stands and no
  // page is added. The spacer after it has no page name and page 1 now has content, so it starts
  // page 2 with the default template.
  in.story.push_back(std::make_unique<Spacer>(named, pt_truncated(10)));
  in.story.push_back(spacer(10));
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(template_names(r.document), (std::vector<std::string>{"wide", "plain"}));
  EXPECT_EQ(event_log(r.document)[0].back(), "1:named_page_transition 1->2");
  // The in-place change records the new page size on the first page.
  EXPECT_EQ(metas(r.document, canvas::markers::PAGE_SIZE)[0], std::vector<std::string>{"400000,300000"});
}

TEST(Paginate, SplitsGoOnInTheNextFrameAndPage) {
  auto in = input({page_template(DEFAULT, "two", {rect(10, 20, 100, 100), rect(10, 150, 100, 50)})});
  // The block is 250 pt tall in lines of 10 pt. The first frame takes 100, the second 50, and the
  // 100 left go to the first frame of page 2. That gives two splits on page 1, one going on in the
  // same page (1->1) and one on the next (1->2).
  in.story.push_back(block(250, 10));
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(event_log(r.document), (std::vector<std::vector<std::string>>{
                                       {"0:split/split_to_fit", "0:flowable_split 1->1", "0:split/split_to_fit",
                                        "0:flowable_split 1->2", "0:frame_exhausted 1->2"},
                                       {"0:placed/fits_in_remaining_height"},
                                   }));
  const std::string first = metas(r.document, canvas::markers::PAGINATION_EVENT)[0][0];
  EXPECT_EQ(first,
            "event=layout|source_order=0|segment_index=0|flowable=FakeBlock|frame_index=0|is_last_frame=0|"
            "placed_on_page_before=0|result=split|reason=split_to_fit|overflow_severity=none|cursor_y_before=0|"
            "avail_w=100000|avail_h=100000|frame_x=10000|frame_y=20000|frame_w=100000|frame_h=100000|"
            "wrapped_w=100000|wrapped_h=250000|placed_x=10000|placed_y=20000|placed_w=100000|placed_h=100000");
  // The third piece has segment index 2, since pieces are numbered from zero across frames and
  // pages.
  const std::string last = metas(r.document, canvas::markers::PAGINATION_EVENT)[1][0];
  EXPECT_EQ(field(last, "segment_index"), "2");
  EXPECT_EQ(field(last, "placed_h"), "100000");
  EXPECT_EQ(metas(r.document, "fake")[1], std::vector<std::string>{"block@10000,20000,100000,100000"});
}

TEST(Paginate, MovesAndOverflowSeverities) {
  // Page 1 holds a 60 pt block; the next does not fit beside it and moves.
  auto image = block(60);
  image->replaced = true;
  auto avoid = block(60, 10);
  // The block has 10 pt lines and could be cut to fill the 40 pt left on its page, but the avoid
  // hint makes it move whole.
  avoid->hints.break_inside = BreakInside::Avoid;
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  in.story.push_back(block(60));
  in.story.push_back(std::move(image));
  in.story.push_back(std::move(avoid));
  in.story.push_back(block(300));  // taller than any frame, cannot split
  auto r = paginate_ok(std::move(in));
  // Each page holds one block, and every block but the last is followed by the record of the next
  // one failing to fit. So log[n][1] names the block that moves on, and that block opens page n +
  // 1.
  const auto log = event_log(r.document);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0][1], "1:overflow/monolithic_replaced_move");
  EXPECT_EQ(log[1][1], "2:overflow/avoid_page_move");
  EXPECT_EQ(log[2][1], "3:overflow/unsplittable_overflow");
  // The 300 pt block first leaves page 3, as a fresh frame might have held it. On page 4 it has
  // the whole frame and still does not fit, so it is placed there by force instead of moving
  // again.
  EXPECT_EQ(log[3][0], "3:placed/forced_unsplittable_full_frame");
  const auto events = metas(r.document, canvas::markers::PAGINATION_EVENT);
  EXPECT_EQ(field(events[0][1], "overflow_severity"), "page_advance");
  // A move places nothing, so the record keeps a placed width of zero.
  EXPECT_EQ(field(events[0][1], "placed_w"), "0");
}

TEST(Paginate, FixedBoxesOnEveryPageOutOfFlowBoxesOnTheFirst) {
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  // Drawing order does not follow story order here. A fixed box with a negative z comes under the
  // flow, out-of-flow boxes come over it in order of z, and the other fixed box comes last, even
  // above the box with z 3.
  auto fixed_under = block(5, 0, "fixed-under");
  fixed_under->fixed = true;
  fixed_under->z = -1;
  auto fixed_over = block(5, 0, "fixed-over");
  fixed_over->fixed = true;
  auto abs_over = block(5, 0, "abs-over");
  abs_over->out_of_flow = true;
  abs_over->z = 3;
  auto abs_over_low = block(5, 0, "abs-over-low");
  abs_over_low->out_of_flow = true;
  in.story.push_back(std::move(fixed_under));
  in.story.push_back(std::move(abs_over));
  in.story.push_back(block(80, 0, "flow-1"));
  in.story.push_back(std::move(fixed_over));
  in.story.push_back(std::move(abs_over_low));
  in.story.push_back(block(80, 0, "flow-2"));
  auto r = paginate_ok(std::move(in));
  auto labels = metas(r.document, "fake");
  // Drops the "@x,y,w,h" part so that the labels alone are compared.
  for (auto& page : labels)
    for (auto& l : page) l = l.substr(0, l.find('@'));
  EXPECT_EQ(labels, (std::vector<std::vector<std::string>>{
                        {"fixed-under", "flow-1", "abs-over-low", "abs-over", "fixed-over"},
                        {"fixed-under", "flow-2", "fixed-over"}}));
  // The counts match the boxes drawn: five on page 1, and three on page 2, where the two
  // out-of-flow boxes do not appear again.
  EXPECT_EQ(r.stats[0].draw_count, 5u);
  EXPECT_EQ(r.stats[1].draw_count, 3u);
}

TEST(Paginate, DeferredFootnotesGoToAPageOfTheirOwn) {
  auto carrier = block(20);
  // The first note, 30 pt tall, fits the 40 pt area. The second would bring the notes to 60 pt and
  // is put off to a later page.
  carrier->notes.push_back(note(30, 40));
  carrier->notes.push_back(note(30));  // past the 40 pt area
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  in.story.push_back(std::move(carrier));
  in.story.push_back(spacer(10));
  auto r = paginate_ok(std::move(in));
  // The deferred note enters the story as an item of its own after the carrier. It takes source
  // order 1 and a page between two breaks, and the spacer that was second becomes number 2.
  EXPECT_EQ(event_log(r.document),
            (std::vector<std::vector<std::string>>{
                {"0:placed/fits_in_remaining_height", "1:break_before_page 1->2"},
                {"1:placed/fits_in_remaining_height", "1:break_after_page 2->3"},
                {"2:placed/fits_in_remaining_height"}}));
  EXPECT_EQ(field(metas(r.document, canvas::markers::PAGINATION_EVENT)[1][0], "flowable"),
            "FootnoteContinuationFlowable");
  // The carrier is drawn with the 70 pt left above its 30 pt note, not with its own 20 pt. The
  // note sits at the bottom of the frame, at 100 - 30 = 70.
  EXPECT_EQ(metas(r.document, "fake")[0], (std::vector<std::string>{"block@0,0,100000,70000", "note@0,70000,100000,30000"}));
  EXPECT_EQ(metas(r.document, "fake")[1], (std::vector<std::string>{"note@0,70000,100000,30000"}));
}

TEST(Paginate, ForcedFullFramePlacementKeepsItsFootnotes) {
  auto tall = block(300);
  // The block takes all of page 1 by force, which leaves the note no room there. The note must not
  // be lost: it comes on page 2, at the bottom of the frame (100 - 15 = 85).
  tall->notes.push_back(note(15));
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  in.story.push_back(std::move(tall));
  auto r = paginate_ok(std::move(in));
  const auto log = event_log(r.document);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0][0], "0:placed/forced_unsplittable_full_frame");
  EXPECT_EQ(metas(r.document, "fake")[1], (std::vector<std::string>{"note@0,85000,100000,15000"}));
}

// A box that never fits the 100 pt frame and cannot be cut: its last-resort
// split gives an uncuttable 300 pt piece and the 20 pt that follows it.
// With `line`, the piece can be cut on its own after all.
struct TallFirst final : Flowable {
  // Passed to the first piece as its line height. With zero the piece cannot be cut and is drawn
  // clipped; with 10 it goes through the normal split.
  double line = 0;
  FlowableBox clone_box() const override { return std::make_unique<TallFirst>(*this); }
  Size wrap(Pt w, Pt) const override { return {w, pt_truncated(320)}; }
  // Reached when a full frame is not enough and the normal split gives nothing. The name and
  // height put in `piece` are what the warning prints, so the warning speaks of "Piece" and 300 pt
  // and not of the 320 pt box.
  SplitPair split_forced(Pt, Pt, ForcedPiece& piece) const override {
    piece = ForcedPiece{"Piece", {}, pt_truncated(300)};
    return FlowablePair{block(300, line, "tall"), block(20, 0, "next")};
  }
  std::string_view type_name() const override { return "TallFirst"; }
};

TEST(Paginate, LastResortDrawsThePieceClippedToTheFrameAndGoesOn) {
  // The frame starts at y = 10, so that a clip taken from the page top instead of the frame shows
  // up in the check of the clip's bottom edge.
  auto in = input({page_template(DEFAULT, "p", {rect(0, 10, 100, 100)})});
  in.story.push_back(std::make_unique<TallFirst>());
  in.story.push_back(block(300));  // cannot be cut at all: clipped alone
  auto r = paginate_ok(std::move(in));
  const auto log = event_log(r.document);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0][0], "0:split/forced_unsplittable_full_frame");
  EXPECT_EQ(log[1][0], "0:placed/fits_in_remaining_height");
  EXPECT_EQ(log[2][0], "1:placed/forced_unsplittable_full_frame");
  // The second warning names page 3: the clipped piece fills page 1, the 20 pt remainder takes
  // page 2, and the next block does not fit below that remainder.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "[miraloten][layout] page 1: Piece is 300pt tall and cannot be cut to fit the 100pt frame: "
                            "drawn clipped to the frame, what follows goes on\n",
                            "[miraloten][layout] page 3: FakeBlock is 300pt tall and cannot be cut to fit the 100pt "
                            "frame: drawn clipped to the frame, what follows goes on\n"}));
  const auto labels = metas(r.document, "fake");
  EXPECT_EQ(labels[0], std::vector<std::string>{"tall@0,10000,100000,100000"});
  EXPECT_EQ(labels[1], std::vector<std::string>{"next@0,10000,100000,100000"});
  for (size_t page : {0u, 2u}) {
    std::optional<canvas::cmd::ClipRect> clip;
    // Keeps the last clip found on the page; its bottom edge must be 10 + 100 = 110 pt, however
    // tall the drawn box is.
    for (const auto& c : r.document.pages[page].commands)
      if (auto* k = c.get_if<canvas::cmd::ClipRect>()) clip = *k;
    ASSERT_TRUE(clip) << page;
    EXPECT_EQ((clip->y + clip->height).to_milli(), 110000) << page;  // the frame's bottom
  }
}

TEST(Paginate, ALastResortPieceThatCanBeCutIsCutBeforeWhatFollows) {
  auto tall = std::make_unique<TallFirst>();
  tall->line = 10;
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  in.story.push_back(std::move(tall));
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(event_log(r.document)[0][0], "0:split/split_to_fit");
  const auto labels = metas(r.document, "fake");
  // The 300 pt piece fills three pages in cuts of 100 pt and "next" follows on the fourth. Had the
  // piece been clipped at once, only two pages would come out.
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[2], std::vector<std::string>{"tall@0,0,100000,100000"});
  EXPECT_EQ(labels[3], std::vector<std::string>{"next@0,0,100000,100000"});
}

// A long box stacked lazily: only ever known to be taller than the room,
// its whole height counted when asked for.
struct LongBox final : Flowable {
  // Shared by the copies, as clone_box copies the pointer: a whole-height wrap on any clone is
  // counted in the same place.
  std::shared_ptr<int> whole_wraps = std::make_shared<int>(0);
  FlowableBox clone_box() const override { return std::make_unique<LongBox>(*this); }
  Size wrap(Pt w, Pt) const override {
    ++*whole_wraps;
    return {w, pt_truncated(320)};
  }
  // An empty answer says that the box is taller than the room without telling its height, so the
  // loop has to go on without a size.
  std::optional<Size> wrap_within(Pt, Pt, Pt) const override { return std::nullopt; }
  SplitPair split_forced(Pt, Pt, ForcedPiece& piece) const override {
    piece = ForcedPiece{"Piece", {}, pt_truncated(300)};
    return FlowablePair{block(300, 10, "tall"), block(20, 0, "next")};
  }
  std::string_view type_name() const override { return "LongBox"; }
};

// Stacking lazily, the last resort asks a box's whole height only for the
// warning that names it: for a document-long box it lays out all that
// remains.
TEST(Paginate, StackingLazilyTheLastResortAsksTheWholeHeightOnlyForItsWarning) {
  auto box = std::make_unique<LongBox>();
  // Taken before the box is moved into the story, since the test has no access to the box
  // afterwards.
  const std::shared_ptr<int> wraps = box->whole_wraps;
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  // Turns on the lazy way, in which the loop may ask wrap_within instead of wrap. The count of
  // zero below depends on it.
  in.exact_wrapped_heights = false;
  in.story.push_back(std::move(box));
  in.story.push_back(block(300));  // cannot be cut at all: clipped alone
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(event_log(r.document)[0][0], "0:split/split_to_fit");
  EXPECT_EQ(*wraps, 0);
  // The cuttable piece takes pages 1 to 3 and its remainder page 4, so the block clipped by force
  // is on page 5. The long box itself is cut without a warning, hence no whole height was asked of
  // it.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "[miraloten][layout] page 5: FakeBlock is 300pt tall and cannot be cut to fit the 100pt "
                            "frame: drawn clipped to the frame, what follows goes on\n"}));
}

// Cut before a forced break with nothing above it: the empty first part
// still ends the page.
struct BreakFirst final : Flowable {
  FlowableBox clone_box() const override { return std::make_unique<BreakFirst>(); }
  // At 120 pt the box is taller than the 100 pt frame, which makes the loop call split.
  Size wrap(Pt w, Pt) const override { return {w, pt_truncated(120)}; }
  SplitPair split(Pt, Pt) const override {
    auto rest = block(20, 0, "after");
    // The break sits on the remainder, while the first part has no height. The loop must take the
    // zero-height part as progress and still honour the break; otherwise "after" would land on
    // page 1.
    rest->hints.break_before = BreakBetween::Page;
    return FlowablePair{block(0, 0, "empty"), std::move(rest)};
  }
  std::string_view type_name() const override { return "BreakFirst"; }
};

TEST(Paginate, AnEmptyFirstPartBeforeAForcedBreakEndsThePage) {
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  in.story.push_back(std::make_unique<BreakFirst>());
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(event_log(r.document)[0][0], "0:split/split_to_fit");
  EXPECT_EQ(metas(r.document, "fake"),
            (std::vector<std::vector<std::string>>{{"empty@0,0,100000,100000"}, {"after@0,0,100000,100000"}}));
}

TEST(Paginate, StopsWhenNoProgressIsPossible) {
  {  // templates without frames
    auto in = input({page_template(DEFAULT, "frameless", {})});
    in.story.push_back(spacer(10));
    auto r = paginate_frames(std::move(in));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, LayoutError::Kind::Unplaceable);
  }
  {  // a split whose rest never gets smaller
    struct Endless final : Flowable {
      FlowableBox clone_box() const override { return std::make_unique<Endless>(); }
      Size wrap(Pt w, Pt) const override { return {w, pt_truncated(500)}; }
      // Each split places 50 pt but hands back a new box of the full 500 pt, so the remainder
      // never shrinks. The loop must notice this and give the error; it would otherwise add pages
      // without end.
      SplitPair split(Pt, Pt) const override { return FlowablePair{block(50), std::make_unique<Endless>()}; }
      std::string_view type_name() const override { return "Endless"; }
    };
    auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
    in.story.push_back(std::make_unique<Endless>());
    auto r = paginate_frames(std::move(in));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("Endless size=100x500pt"), std::string::npos) << r.error().to_string();
  }
  {  // frameless pages between usable ones are skipped, not fatal
    // Page 2 is a left page and its template has no frame. The second 90 pt block cannot join the
    // first, passes over page 2 and lands on page 3, while the empty page stays in the document.
    auto in = input({page_template(2, "first", {rect(0, 0, 100, 100)}), page_template(3, "left", {}),
                     page_template(4, "right", {rect(0, 0, 100, 100)})});
    in.story.push_back(block(90));
    in.story.push_back(block(90));
    auto r = paginate_ok(std::move(in));
    EXPECT_EQ(template_names(r.document), (std::vector<std::string>{"first", "left", "right"}));
  }
}

TEST(Paginate, TransitionsReachTheDebugLog) {
  auto log = std::make_shared<diag::DebugLog>(diag::DebugLog::File{});
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  in.debug_log = log;
  in.doc_id = 7;
  // The second spacer does not fit in the 20 pt that the first leaves, so there is a single change
  // of page. That one change is logged twice, once for the overflow and once for the used-up
  // frame.
  in.story.push_back(spacer(80));
  in.story.push_back(spacer(80));
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(log->count("jit.page_break.trigger"), 2u);  // frame_overflow and frame_exhausted
}

TEST(Paginate, RandomStoriesStayInsideTheirFrames) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    // The two frames differ in width and height, so a remainder carried to the next frame has to
    // be wrapped again for it.
    auto in = input({page_template(DEFAULT, "p", {rect(10, 10, 90, 120), rect(110, 10, 80, 60)})});
    std::uniform_int_distribution<int> kind(0, 5), height(0, 300);
    for (int i = 0; i < 30; ++i) {
      // Half of the blocks get 7 pt lines and can be cut; the others cannot. Heights run up to 300
      // pt, far above both frames, so forced placements come up as well. The order in which the
      // two random calls run is up to the compiler, and the check below must hold for either
      // order.
      auto b = block(height(rng), kind(rng) < 3 ? 7 : 0);
      switch (kind(rng)) {
        case 0: b->replaced = true; break;
        case 1: b->hints.break_inside = BreakInside::Avoid; break;
        case 2: b->notes.push_back(note(height(rng) / 10.0, 30)); break;
        case 3: b->hints.break_before = BreakBetween::Right; break;
        default: break;
      }
      in.story.push_back(std::move(b));
    }
    auto r = paginate_ok(std::move(in));
    for (auto& page : metas(r.document, canvas::markers::PAGINATION_EVENT)) {
      for (auto& e : page) {
        // Transitions have no placed rectangle and an overflow record places nothing, so neither
        // can be checked against the frame.
        if (field(e, "event") != "layout" || field(e, "result") == "overflow") continue;
        const int64_t fx = std::stoll(field(e, "frame_x")), fy = std::stoll(field(e, "frame_y"));
        const int64_t fw = std::stoll(field(e, "frame_w")), fh = std::stoll(field(e, "frame_h"));
        const int64_t x = std::stoll(field(e, "placed_x")), y = std::stoll(field(e, "placed_y"));
        const int64_t w = std::stoll(field(e, "placed_w")), h = std::stoll(field(e, "placed_h"));
        // The values are integers in thousandths of a point, so the comparison is exact. A box may
        // touch the right or bottom edge of its frame but not pass it.
        EXPECT_TRUE(x >= fx && y >= fy && x + w <= fx + fw && y + h <= fy + fh) << e;
      }
    }
  }
}

TEST(Paginate, RunningContentPassCountsPagesAndWrapsTheHooksDrawing) {
  std::vector<std::pair<uint64_t, int32_t>> seen;
  auto hook = std::make_shared<const PageHook>([&](Canvas& c, const PageContext& ctx) {
    seen.emplace_back(ctx.page_number, ctx.page_counter);
    // Every call already knows the final count of three, so the hooks have to run after the whole
    // story is paginated.
    EXPECT_EQ(ctx.page_count, 3u);
    c.meta("footer", std::to_string(ctx.page_counter));
  });
  auto in = input({page_template(0, "reset", {rect(0, 0, 100, 100)}), page_template(0, "plain", {rect(0, 0, 100, 100)})});
  // The counter starts at 10 on page 1 and goes on from there: page 2 shows 11 and page 3 shows
  // 12, while page_number stays 2 and 3. Page 1 resets the counter but has no hook, so it does not
  // appear in `seen`.
  in.templates[0].counter_reset = 10;
  in.templates[1].running_content_hook = hook;
  for (int i = 0; i < 3; ++i) in.story.push_back(spacer(60));
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, int32_t>>{{2, 11}, {3, 12}}));
  const auto& p2 = r.document.pages[1].commands;
  EXPECT_TRUE(std::holds_alternative<canvas::cmd::SaveState>(p2.front()));
  EXPECT_TRUE(std::holds_alternative<canvas::cmd::RestoreState>(p2.back()));
  // The statistics must cover the commands added by the running-content pass too, so they have to
  // be brought up to date after it.
  EXPECT_EQ(r.stats[1].command_count, p2.size());
  EXPECT_EQ(metas(r.document, "footer")[0].size(), 0u);  // no hook on the first template
}

TEST(Paginate, AFloatOfTheStoryStandsWhereItFallsWithTheTextBesideIt) {
  // Frames of 100 x 100: a float 30 wide and 50 tall after 80 pt of flow
  // does not fit page 1; it goes to page 2 with the 10 pt lines beside it,
  // in the band right of it, the rest below at the full width (drawn with
  // the room left as their height).
  auto in = input({page_template(DEFAULT, "p", {rect(0, 0, 100, 100)})});
  auto floated = block(50, 0, "float");
  floated->width = pt_truncated(30);
  in.story.push_back(block(80, 0, "flow-1"));
  in.story.push_back(std::make_unique<FloatFlowable>(std::move(floated), FloatSide::Left));
  // Beside the 50 pt float there is room for five lines in the 70 pt band at x = 30. The other 20
  // pt of text go below it, starting at y = 50 with the full 100 pt width.
  in.story.push_back(block(70, 10, "text"));
  auto r = paginate_ok(std::move(in));
  EXPECT_EQ(metas(r.document, "fake"),
            (std::vector<std::vector<std::string>>{
                {"flow-1@0,0,100000,100000"},
                {"float@0,0,30000,50000", "text@30000,0,70000,50000", "text@0,50000,100000,50000"}}));
}

}  // namespace
}  // namespace miraloten::layout
