// Page-data records, the tolerant sum reader, number formatting, page
// tokens, page copies of compiled lists and recorded fragment surfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "layout/core/page_data.h"
#include "layout/core/page_template_content.h"

namespace miraloten::layout {
namespace {

using canvas::Command;
using canvas::Page;
namespace cmd = canvas::cmd;

// Wraps a key and a value in one Meta command, the form in which a page carries its page data in
// these tests.
Command marker(std::string key, std::string value) { return cmd::Meta{std::move(key), std::move(value)}; }

TEST(PageData, SumReaderTable) {
  struct Case {
    const char* text;
    uint32_t scale;
    // Empty means the text holds no digit, as in "n/a" and "-", which keeps it apart from a sum of
    // zero. Otherwise the value is scaled by ten to the power of `scale`, so "12.5" at scale 2 is
    // 1250. Overflow saturates to the same size on both sides: the negative limit is -INT64_MAX,
    // not INT64_MIN.
    std::optional<int64_t> value;
  } cases[] = {
      {"12.5", 2, 1250},
      {"7.255", 2, 725},  // extra fraction digits are cut, not rounded
      {"n/a", 2, std::nullopt},
      {"12.9", 0, 12},
      {"-0.5", 2, -50},
      {"5-", 2, -500},  // the first sign counts wherever it stands
      {"$1,234.5", 2, 123450},
      {"+-3", 0, 3},
      {"1.2.3", 2, 123},  // a second "." is ignored
      {".5", 1, 5},
      {"-", 2, std::nullopt},
      {"99999999999999999999", 0, INT64_MAX},
      {"-99999999999999999999", 2, -INT64_MAX},
      {"1", 19, INT64_MAX},           // 10^19 saturates
      {"0.1", 4000000000u, INT64_MAX},  // no loop over a huge scale
  };
  for (const Case& c : cases) EXPECT_EQ(parse_page_data_sum(c.text, c.scale), c.value) << c.text << " " << c.scale;
}

TEST(PageData, FormatTable) {
  // The value is an integer scaled by ten to the power of `scale`, so 5 at scale 2 needs zeros
  // filled in to read 0.05. INT64_MIN is in the table because its magnitude does not fit int64_t
  // and so cannot be had by negating it in that type.
  struct Case {
    int64_t v;
    uint32_t scale;
    const char* text;
  } cases[] = {{12345, 2, "123.45"},   {5, 2, "0.05"},   {-5, 2, "-0.05"},  {0, 3, "0.000"}, {7, 0, "7"},
               {-7, 0, "-7"},          {1975, 2, "19.75"}, {INT64_MIN, 0, "-9223372036854775808"},
               {INT64_MIN, 2, "-92233720368547758.08"}, {5, 20, "0.00000000000000000005"}};
  for (const Case& c : cases) EXPECT_EQ(format_page_data_value(c.v, c.scale), c.text);
  // A scale beyond the zero fill limit stays bounded.
  EXPECT_EQ(format_page_data_value(1, 4000000000u).size(), 2u + 65535u);
}

// Page 0 sums 1250 + 725 = 1975, with "n/a" adding nothing; page 1 sums -50, so the total is 1925.
// Page 0 also has a "hit" inside a form, page 1 has a key outside the config, and "unused" is
// configured but found on neither page.
PageDataRecords sample_records() {
  std::vector<Page> pages(2);
  pages[0].commands = {marker("amount", "12.5"), marker("amount", "7.255"), marker("amount", "n/a"),
                       marker("tag", "a"),       marker("tag", "b"),        marker("hit", "x"),
                       cmd::DefineForm{"f", Pt(), Pt(), {marker("hit", "inside a form")}}};
  pages[1].commands = {marker("tag", "c"), marker("amount", "-0.5"), marker("other", "1")};
  PageDataConfig config{{"amount", {PageDataOp::Kind::Sum, 2}},
                        {"tag", {PageDataOp::Kind::Every, 0}},
                        {"hit", {PageDataOp::Kind::Count, 0}},
                        {"unused", {PageDataOp::Kind::Count, 0}}};
  return build_page_data_records(pages, config);
}

TEST(PageData, RecordsPerPageAndTotals) {
  const PageDataRecords r = sample_records();
  EXPECT_EQ(r.page_count, 2u);
  EXPECT_EQ(*r.page_value(0, "amount"), PageDataValue(PageDataSum{1975, 2}));
  EXPECT_EQ(*r.page_value(1, "amount"), PageDataValue(PageDataSum{-50, 2}));
  EXPECT_EQ(*r.total("amount"), PageDataValue(PageDataSum{1925, 2}));
  EXPECT_EQ(*r.total("tag"), PageDataValue(std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*r.page_value(0, "hit"), PageDataValue(uint64_t{1}));  // the form's marker does not count
  // A configured count without markers answers zero. Null is kept for a key outside the config and
  // for a page index past the end, as the last two checks show.
  EXPECT_EQ(*r.page_value(1, "unused"), PageDataValue(uint64_t{0}));
  EXPECT_EQ(*r.total("unused"), PageDataValue(uint64_t{0}));
  EXPECT_EQ(r.page_value(0, "other"), nullptr);
  EXPECT_EQ(r.page_value(2, "amount"), nullptr);
}

TEST(PageData, TokenTable) {
  const PageDataRecords r = sample_records();
  struct Case {
    const char* text;
    // Counted from one, unlike the index of page_value: page 1 reads the records at index 0, hence
    // 19.75. Pages 0 and 3 have no records here, so their data tokens stay as written.
    uint64_t page;
    // With null, {page} and {pages} still expand while a data token is left in the text.
    const PageDataRecords* records;
    const char* out;
  } cases[] = {
      {"Page {page} of {pages}", 3, nullptr, "Page 3 of 10"},
      {"Page {page} of {pages}", 3, &r, "Page 3 of 10"},
      {"{sum:amount}", 1, &r, "19.75"},
      {"{ sum : amount }", 1, &r, "19.75"},
      {"{SUM:amount}", 1, &r, "{SUM:amount}"},
      {"{count:hit}/{count:unused}", 1, &r, "1/0"},
      {"[{every:tag}]", 1, &r, "[a,b]"},
      {"[{every:hit}]", 2, &r, "[{every:hit}]"},  // a count is not a list
      {"{total:amount} {total_count:hit} {total_every:tag}", 2, &r, "19.25 1 a,b,c"},
      {"{total:hit}", 1, &r, "{total:hit}"},
      {"{sum:}", 1, &r, "{sum:}"},
      {"{sum amount}", 1, &r, "{sum amount}"},
      {"{nope:amount}", 1, &r, "{nope:amount}"},
      {"{sum:missing}", 1, &r, "{sum:missing}"},
      {"a {sum:amount", 1, &r, "a {sum:amount"},
      {"{x{sum:amount}", 1, &r, "{x{sum:amount}"},  // the body runs to the first "}"
      {"{sum:amount}", 0, &r, "{sum:amount}"},
      {"{sum:amount}", 3, &r, "{sum:amount}"},  // no entry for page 3
      {"{sum:amount}", 1, nullptr, "{sum:amount}"},
  };
  // The page count of 10 is an argument of its own and need not agree with the records, which
  // cover two pages.
  for (const Case& c : cases)
    EXPECT_EQ(expand_page_data_tokens(c.text, c.page, 10, c.records), c.out) << c.text << " page " << c.page;
}

TEST(PageTemplateContent, InstantiateExpandsDrawnStringsAlsoInsideForms) {
  const Pt x = Pt::from_points(3), y = Pt::from_points(4);
  cmd::DrawGlyphRun glyphs;
  glyphs.glyph_ids = {1, 2};
  const std::vector<Command> list = {
      cmd::DrawString{x, y, "{page}/{pages}"},
      cmd::DefineForm{"f", Pt::from_points(5), Pt::from_points(6), {cmd::DrawString{x, y, "{page}/{pages}"}}},
      cmd::DefineIsolatedForm{"g", Pt(), Pt(), {cmd::DrawString{x, y, "{pages}"}}},
      cmd::DrawStringTransformed{x, y, "{page}"},
      marker("m", "{page}"),
      glyphs,
  };
  const std::vector<Command> out = instantiate_page_template(list, 2, 5, nullptr);
  ASSERT_EQ(out.size(), list.size());
  EXPECT_EQ(out[0], Command(cmd::DrawString{x, y, "2/5"}));
  EXPECT_EQ(out[1], Command(cmd::DefineForm{"f", Pt::from_points(5), Pt::from_points(6), {cmd::DrawString{x, y, "2/5"}}}));
  EXPECT_EQ(out[2], Command(cmd::DefineIsolatedForm{"g", Pt(), Pt(), {cmd::DrawString{x, y, "5"}}}));
  // The transformed string, the Meta value and the glyph run come back as they were, although the
  // first two hold a {page} token.
  for (size_t i = 3; i < list.size(); ++i) EXPECT_EQ(out[i], list[i]);
  EXPECT_EQ(std::get<cmd::DrawString>(list[0]).text, "{page}/{pages}");  // the input is untouched
}

TEST(PageTemplateContent, FragmentSurfaceRecordsOnceAcrossThreads) {
  FragmentSurfaceCell cell;
  std::atomic<int> calls{0};
  const SurfaceDraw draw = [&](canvas::Canvas& c, Pt x, Pt y, Pt w, Pt h) {
    ++calls;
    c.draw_rect(x, y, w, h);
  };
  std::vector<std::thread> threads;
  // Sized before the threads start, so the slots do not move while they are written. Each thread
  // writes its own slot, and the joins come before the reads.
  std::vector<const std::vector<Command>*> seen(6);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = cell.get(Pt::from_points(20), Pt::from_points(10), draw).get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  // Equal addresses show that the threads were given one list. The raw pointers are read after the
  // handles returned by get() are gone, so the cell has to keep the list alive.
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  ASSERT_EQ(seen[0]->size(), 1u);
  EXPECT_EQ((*seen[0])[0], Command(cmd::DrawRect{Pt(), Pt(), Pt::from_points(20), Pt::from_points(10)}));
  // A surface that draws nothing records an empty list.
  EXPECT_TRUE(record_fragment_surface(Pt::from_points(1), Pt::from_points(1), [](canvas::Canvas&, Pt, Pt, Pt, Pt) {})
                  ->empty());
}

}  // namespace
}  // namespace miraloten::layout
