/*
 * Follows page information that travels inside the command list as Meta key and value text. Canvas
 * methods write the markers, with lengths as integer milli-points, and page_size_from_commands
 * reads size and presentation back from the same keys. Other functions walk the command tree to
 * index owner ids, widen scroll extents into an accumulator passed by the caller, or strip tags
 * and metadata. The remaining tests cover the order in which owner labels are preferred and how a
 * page template is chosen by page number, blankness and name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/meta.h"
#include "canvas/canvas_test_support.h"

using namespace miraloten;
using namespace miraloten::canvas;

namespace {

using miraloten::canvas::testing::pt;
// Returning Command instead of cmd::Meta lets the calls sit directly in the braced command lists
// below.
Command meta(std::string k, std::string v) { return cmd::Meta{std::move(k), std::move(v)}; }

}  // namespace

TEST(Markers, CanvasWritesExactFormats) {
  Canvas c(pt(612), pt(792));
  c.set_page_size(Pt::from_milli(595276), Pt::from_milli(841890));
  // The text order differs from the struct order: bleed, crop marks, cross marks, then
  // orientation, which is the second member here. A negative bleed is written as 0, so this call
  // gives "0,1,0,1" and the next one "3500,0,1,2".
  c.set_page_presentation(PagePresentation{Pt::from_milli(-5), 1, true, false});
  c.set_page_presentation(PagePresentation{Pt::from_f32(3.5f), 2, false, true});
  // Box coordinates keep their sign, unlike the bleed above: -1.5 pt is written as -1500.
  c.mark_bbox(Pt::from_milli(-1500), Pt(), pt(10), Pt::from_milli(7));
  c.mark_scrollable_top(Pt::from_milli(-20));
  c.mark_scrollable_right(pt(700));
  c.mark_scrollable_bottom(pt(1));
  // With a nonzero suppress counter the matching mark call appends nothing, so the expected list
  // holds just the three scroll markers written before this point.
  c.scroll_suppress_top = 1;
  c.scroll_suppress_right = 1;
  c.scroll_suppress_bottom = 1;
  c.mark_scrollable_top(pt(1));
  c.mark_scrollable_right(pt(1));
  c.mark_scrollable_bottom(pt(1));
  EXPECT_EQ(c.commands, (std::vector<Command>{
                            meta("__mq_page_size", "595276,841890"),
                            meta("__mq_page_presentation", "0,1,0,1"),
                            meta("__mq_page_presentation", "3500,0,1,2"),
                            meta("__mq_bbox", "-1500,0,10000,7"),
                            meta("__mq_html_scrollable_top", "-20"),
                            meta("__mq_html_scrollable_right", "700000"),
                            meta("__mq_html_scrollable_bottom", "1000"),
                        }));
  // set_page_size updates the current size only; page_size still holds what the constructor
  // received.
  EXPECT_EQ(c.current_page_size, (Size{Pt::from_milli(595276), Pt::from_milli(841890)}));
  EXPECT_EQ(c.page_size, (Size{pt(612), pt(792)}));
}

// The whole text must be one decimal integer with an optional single sign. Leading zeros are
// accepted, while spaces, fractions, a bare sign and values one step beyond the int64_t limits
// give nullopt instead of a partial or clamped number.
TEST(Markers, IntegerFields) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 0}, {"+5", 5}, {"-1000", -1000}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"1.5", std::nullopt}, {"--1", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_marker_int(c.text), c.value) << '"' << c.text << '"';
}

// The last well-formed marker decides. A malformed one is skipped as a whole, so "612000,792000"
// followed by ",792000" keeps the earlier size. With no valid marker the size passed in is used:
// 100 by 200 pt reads as 100000 by 200000.
TEST(PageGeometry, SizeMarkers) {
  struct Case {
    std::vector<std::string> values;  // in page order
    int64_t width, height;            // milli-points
  } cases[] = {
      {{"612000,792000", "595276,841890"}, 595276, 841890},
      {{"612000,792000", "612000,792000,0"}, 612000, 792000},
      {{"612000,792000", "612000"}, 612000, 792000},
      {{"612000,792000", ",792000"}, 612000, 792000},
      {{"612000,792000", "+,5"}, 612000, 792000},
      {{"612000,792000", "612 000,792000"}, 612000, 792000},
      {{"-1000,2000"}, -1000, 2000},
      {{"612000,"}, 100000, 200000},
      {{}, 100000, 200000},
  };
  for (const auto& c : cases) {
    std::vector<Command> page{cmd::Fill{}};
    for (const auto& v : c.values) page.push_back(meta("__mq_page_size", v));
    page.push_back(cmd::Stroke{});
    auto g = page_size_from_commands(page, pt(100), pt(200));
    EXPECT_EQ(g.width.to_milli(), c.width);
    EXPECT_EQ(g.height.to_milli(), c.height);
    // Without a presentation marker there is no bleed or margin, so the media is as wide as the
    // page.
    EXPECT_EQ(g.media_width, g.width);
  }
  // Markers inside form definitions do not count.
  std::vector<Command> page{cmd::DefineForm{"F", pt(1), pt(1), {meta("__mq_page_size", "1000,1000")}}};
  // The nested marker says 1 pt wide, but the result is the 5 pt fallback, which shows that the
  // search stays at the top level.
  EXPECT_EQ(page_size_from_commands(page, pt(5), pt(6)).width, pt(5));
}

// Media grows on both sides: a 3000 bleed without marks gives 612000 + 2 * 3000 = 618000. With
// crop marks the same bleed leaves 6000 a side, hence 624000, while an 8000 bleed with cross marks
// leaves 8000 a side, hence 628000. Orientations 1 and 2 swap media width and height but leave the
// page size alone. An invalid marker must leave every field at its default, so a partly applied
// one would show up in these rows.
TEST(PageGeometry, PresentationMarkers) {
  struct Case {
    const char* value;
    int64_t bleed, media_w, media_h;
    bool crop, cross;
    uint8_t orientation;
  } cases[] = {
      {"3000,1,0,0", 3000, 624000, 804000, true, false, 0},
      {"3000,0,0,0", 3000, 618000, 798000, false, false, 0},
      {"8000,0,1,0", 8000, 628000, 808000, false, true, 0},
      {"0,0,0,1", 0, 792000, 612000, false, false, 1},
      {"0,true,0,0", 0, 612000, 792000, false, false, 0},
      {"-2000,0,0,2", 0, 792000, 612000, false, false, 2},
      {"0,1,1,3", 0, 612000, 792000, false, false, 0},    // invalid
      {"0,1,1", 0, 612000, 792000, false, false, 0},      // invalid
      {"0,1,1,1,0", 0, 612000, 792000, false, false, 0},  // invalid
      {"x,1,1,1", 0, 612000, 792000, false, false, 0},    // invalid
      {"0,1,1,01", 0, 612000, 792000, false, false, 0},   // invalid
  };
  for (const auto& c : cases) {
    std::vector<Command> page{meta("__mq_page_size", "612000,792000"), meta("__mq_page_presentation", c.value)};
    auto g = page_size_from_commands(page, pt(1), pt(1));
    EXPECT_EQ(g.width, pt(612)) << c.value;
    EXPECT_EQ(g.height, pt(792)) << c.value;
    EXPECT_EQ(g.bleed.to_milli(), c.bleed) << c.value;
    EXPECT_EQ(g.media_width.to_milli(), c.media_w) << c.value;
    EXPECT_EQ(g.media_height.to_milli(), c.media_h) << c.value;
    EXPECT_EQ(g.crop_marks, c.crop) << c.value;
    EXPECT_EQ(g.cross_marks, c.cross) << c.value;
    EXPECT_EQ(g.orientation, c.orientation) << c.value;
  }
  // The last valid marker wins over an earlier one; media saturates.
  std::vector<Command> page{meta("__mq_page_presentation", "1000,0,0,0"), meta("__mq_page_presentation", "2000,0,0,0"),
                            meta("__mq_page_presentation", "bad")};
  EXPECT_EQ(page_size_from_commands(page, pt(0), pt(0)).bleed.to_milli(), 2000);
  // Adding the 2 pt bleed to both sides of the largest Pt must stop at Pt::MAX and not wrap to a
  // negative width.
  EXPECT_EQ(page_size_from_commands(page, Pt::MAX, pt(0)).media_width, Pt::MAX);
}

TEST(OwnerMeta, FieldsAndLabels) {
  OwnerMeta o;
  EXPECT_EQ(o.primary_label(), std::nullopt);
  // Surrounding white space is trimmed before the value is stored.
  o.set_from_meta_key("mq.owner.id", "  main\n");
  EXPECT_EQ(o.id, "main");
  // Keys must match exactly: neither a longer key nor one in upper case may set a field, which the
  // comparison with only_id confirms.
  o.set_from_meta_key("mq.owner.ids", "x");
  o.set_from_meta_key("MQ.OWNER.TAG", "x");
  OwnerMeta only_id;
  only_id.id = "main";
  EXPECT_EQ(o, only_id);
  EXPECT_EQ(o.primary_label(), "main");
  EXPECT_EQ(o.display_label(), std::nullopt);  // never the id
  // A blank value clears an id set earlier instead of being ignored.
  o.set_from_meta_key("mq.owner.id", "  ");
  EXPECT_EQ(o.id, std::nullopt);
  // Trimming is not limited to ASCII, so this value also counts as blank and leaves no id.
  o.set_from_meta_key("mq.owner.id", "\xE3\x80\x80\xC2\xA0");
  EXPECT_EQ(o.id, std::nullopt);

  o.set_from_meta_key("mq.owner.classes", "a b");
  EXPECT_EQ(o.primary_label(), std::nullopt);  // never the classes
  // From here fields are added from weak to strong, so each check shows the newest one overtaking
  // the others: role beats tag, dom_path beats role, and selector beats dom_path.
  o.set_from_meta_key("mq.owner.tag", "div");
  o.set_from_meta_key("mq.owner.role", "note");
  EXPECT_EQ(o.primary_label(), "note");
  EXPECT_EQ(o.display_label(), "note");
  o.set_from_meta_key("mq.owner.dom_path", "html>body>div");
  EXPECT_EQ(o.primary_label(), "html>body>div");
  o.set_from_meta_key("mq.owner.component", "Card");
  EXPECT_EQ(o.primary_label(), "html>body>div");  // dom_path before component
  EXPECT_EQ(o.display_label(), "Card");
  o.set_from_meta_key("mq.owner.selector", "div.card");
  EXPECT_EQ(o.primary_label(), "div.card");
  // The selector changes the primary label only; the display label stays with the component.
  EXPECT_EQ(o.display_label(), "Card");
}

TEST(CommandTree, OwnerIdsAndScrollExtents) {
  std::vector<Command> page{
      meta("mq.owner.id", "a"),
      meta("mq.owner.id", ""),
      cmd::DefineForm{"F", pt(1), pt(1),
                      {meta("mq.owner.id", "b"), meta("__mq_html_scrollable_top", "-500"),
                       cmd::DefineIsolatedForm{"G", pt(1), pt(1), {meta("__mq_html_scrollable_bottom", "9000")}}}},
      meta("__mq_html_scrollable_top", "100"),
      meta("__mq_html_scrollable_top", "junk"),
      meta("__mq_html_scrollable_right", "300"),
      meta("__mq_html_scrollable_right", "200"),
      meta("__mq_html_scrollable_bottom", "8000"),
  };
  // "b" is mapped beforehand to show that the first index recorded for an id is kept: the nested
  // "b" on page 3 does not replace 0. The empty id adds no entry.
  std::unordered_map<std::string, size_t> ids{{"b", 0}};
  index_owner_ids(page, 3, ids);
  EXPECT_EQ(ids, (std::unordered_map<std::string, size_t>{{"a", 3}, {"b", 0}}));

  std::optional<int64_t> top, bottom;
  // Starts between the two right-hand markers, so 300 has to raise it and 200 must not lower it
  // again.
  int64_t right = 250;
  min_scrollable_top(page, top);
  max_scrollable_right(page, right);
  max_scrollable_bottom(page, bottom);
  // The minimum of 100 and the nested -500, with "junk" skipped. The bottom value 9000 sits two
  // forms deep, so the walk has to enter both kinds of form definition.
  EXPECT_EQ(top, -500);
  EXPECT_EQ(right, 300);
  EXPECT_EQ(bottom, 9000);
  int64_t high = 1000;
  max_scrollable_right(page, high);
  EXPECT_EQ(high, 1000);  // starts from the accumulator
  std::optional<int64_t> none;
  // With no markers an empty accumulator stays empty and does not turn into 0.
  min_scrollable_top(std::vector<Command>{}, none);
  EXPECT_EQ(none, std::nullopt);
}

TEST(CommandTree, StripTagsAndMeta) {
  EXPECT_EQ(strip_tags_and_meta(std::vector<Command>{cmd::BeginTag{}, cmd::DrawString{}, cmd::EndTag{}, meta("k", "v")}),
            (std::vector<Command>{cmd::DrawString{}}));
  // EndMarkedContent has to survive, because the artifact and the optional content that it closes
  // are kept too; dropping it with the tags would leave them open. Forms are rebuilt with their id
  // and size intact, and only their inner lists are filtered.
  std::vector<Command> page{cmd::BeginArtifact{}, cmd::BeginTagActualText{"Span", 0, "x"},
                            cmd::DefineForm{"F", pt(2), pt(3), {cmd::BeginTag{}, cmd::Fill{}, cmd::EndTag{}}},
                            cmd::DefineIsolatedForm{"G", pt(4), pt(5), {meta("a", "b"), cmd::Stroke{}}},
                            cmd::EndMarkedContent{}, cmd::BeginOptionalContent{"oc"}, cmd::EndMarkedContent{}};
  EXPECT_EQ(strip_tags_and_meta(page),
            (std::vector<Command>{cmd::BeginArtifact{}, cmd::DefineForm{"F", pt(2), pt(3), {cmd::Fill{}}},
                                  cmd::DefineIsolatedForm{"G", pt(4), pt(5), {cmd::Stroke{}}}, cmd::EndMarkedContent{},
                                  cmd::BeginOptionalContent{"oc"}, cmd::EndMarkedContent{}}));
}

namespace {
// Carries the kind and name used for selection, plus a tag that lets a test tell which entry came
// back. The name is a borrowed pointer, so the string must outlive the entry.
struct Tpl {
  uint32_t kind;
  const std::string* name;
  int tag;
};
}  // namespace

TEST(PageTemplates, Selection) {
  // chapter and chapter_copy hold equal text at different addresses, which is what separates
  // matching by identity from matching by text.
  static const std::string chapter = "chapter", chapter_copy = "chapter", other = "other";
  auto pick = [](const std::vector<Tpl>& ts, uint32_t n, bool blank, bool named, const std::string* name) {
    return select_page_template(std::span<const Tpl>(ts), n, blank, named, name).tag;
  };
  // Not selected by kind: by position, the last standing in beyond the end.
  std::vector<Tpl> positional{{0, nullptr, 1}, {0, nullptr, 2}};
  // Pages 0 and 1 both take the first entry, so position is the page number less one, held within
  // the list: page 3 of two entries gives the second.
  EXPECT_EQ(pick(positional, 0, false, false, nullptr), 1);
  EXPECT_EQ(pick(positional, 1, false, false, nullptr), 1);
  EXPECT_EQ(pick(positional, 2, false, false, nullptr), 2);
  EXPECT_EQ(pick(positional, 3, false, false, nullptr), 2);

  std::vector<Tpl> plain{{1, nullptr, 1}, {2, nullptr, 2}, {4, nullptr, 4}};
  EXPECT_EQ(pick(plain, 1, false, false, nullptr), 2);
  EXPECT_EQ(pick(plain, 2, false, false, nullptr), 1);  // no left entry: default
  EXPECT_EQ(pick(plain, 3, false, false, nullptr), 4);
  // The same page number gives 4 when not blank; a blank page finds no entry of its own here and
  // drops to the default.
  EXPECT_EQ(pick(plain, 3, true, false, nullptr), 1);

  std::vector<Tpl> only_named{{7, &chapter, 7}};
  EXPECT_EQ(pick(only_named, 1, false, true, &chapter), 7);
  // Names match by identity, not text; then no kind fits: the first entry.
  std::vector<Tpl> mixed{{3, nullptr, 3}, {7, &chapter, 7}, {10, &chapter, 10}, {8, &chapter, 8},
                         {12, &chapter, 12}, {6, nullptr, 6}, {9, &other, 9}};
  EXPECT_EQ(pick(mixed, 1, false, true, &chapter), 8);
  EXPECT_EQ(pick(mixed, 3, false, true, &chapter), 10);
  // The kind 9 entry is passed over because its name is other. The page then takes 7, which
  // carries the right name, before the unnamed entry 3 is considered.
  EXPECT_EQ(pick(mixed, 4, false, true, &chapter), 7);  // no named left of this name
  EXPECT_EQ(pick(mixed, 5, true, true, &chapter), 12);
  // The address differs from that of chapter, so no named entry matches and the result is the
  // unnamed 3.
  EXPECT_EQ(pick(mixed, 4, false, true, &chapter_copy), 3);
  // With the named flag off, the name passed in has no effect: the blank page gets 6, where the
  // same page with the flag on got 12.
  EXPECT_EQ(pick(mixed, 5, true, false, &chapter), 6);
  EXPECT_EQ(pick(mixed, 5, false, false, nullptr), 3);  // no right, no default: the first
}
