// Running elements and named strings resolved page by page from markers.
#include <gtest/gtest.h>

#include "layout/core/running_content.h"

namespace miraloten::layout {
namespace {

using canvas::Command;
using canvas::Page;
namespace cmd = canvas::cmd;

// Sizes are given in points and cut to whole milli-points. The form's own command list stays
// empty, because resolving needs just its id and size.
Command form(std::string id, double w = 10, double h = 5) {
  return cmd::DefineForm{std::move(id), Pt::from_milli(int64_t(w * 1000)), Pt::from_milli(int64_t(h * 1000)), {}};
}
// The name follows the colon in the key, and the value is the id of a form. The marker counts only
// if a form with that id is defined.
Command element(std::string_view name, std::string id) {
  return cmd::Meta{"__mq_running_element:" + std::string(name), std::move(id)};
}
// Same key layout as above, but the value is the string itself, so no form is involved.
Command string_marker(std::string_view name, std::string value) {
  return cmd::Meta{"__mq_named_string:" + std::string(name), std::move(value)};
}

// Slot ids of one running element on a page ("-" for an empty slot).
std::string element_slots(const PageRunningContent& rc, std::string_view name) {
  // "absent" means the name has no entry at all, which differs from an entry whose slots are empty
  // and print as "-".
  auto it = rc.running_elements.find(name);
  if (it == rc.running_elements.end()) return "absent";
  std::string out;
  for (const auto& s : it->second) out += (s ? s->resource_id : "-") + " ";
  return out;
}
std::string string_slots(const PageRunningContent& rc, std::string_view name) {
  auto it = rc.named_strings.find(name);
  if (it == rc.named_strings.end()) return "absent";
  std::string out;
  for (const auto& s : it->second) out += (s ? "[" + *s + "]" : "-") + " ";
  return out;
}

// Pages 2 and 4 assign nothing, so all four of their slots show the last value from before. On a
// page that assigns, start is the carried value, first and last come from the page, and
// first-except is empty. Page 1 has nothing to carry, so its start slot takes the page's first
// value, a.
TEST(RunningContent, FourPagesCarryTheLastValueOnward) {
  std::vector<Page> pages(4);
  pages[0].commands = {form("a"), element("h", "a"), form("b"), element("h", "b"), string_marker("s", "a"),
                       string_marker("s", "b")};
  pages[2].commands = {form("c"), element("h", "c"), string_marker("s", "c")};
  const auto rc = resolve_running_content(pages);
  ASSERT_EQ(rc.size(), 4u);
  // start, first, last, first-except
  const char* expected_elements[] = {"a a b - ", "b b b b ", "b c c - ", "c c c c "};
  const char* expected_strings[] = {"[a] [a] [b] - ", "[b] [b] [b] [b] ", "[b] [c] [c] - ", "[c] [c] [c] [c] "};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(element_slots(rc[i], "h"), expected_elements[i]) << "page " << i + 1;
    EXPECT_EQ(string_slots(rc[i], "s"), expected_strings[i]) << "page " << i + 1;
  }
}

TEST(RunningContent, MarkerEdgeCases) {
  std::vector<Page> pages(2);
  // Six of these look like assignments to a running element or come close, but only the empty name
  // and "H" may produce entries, which is why the map must hold exactly two.
  pages[0].commands = {
      form("f", 30, 12),
      element("", "f"),                                       // the empty name is a name
      element("H", "f"),                                      // case matters
      element("gone", "nowhere"),                             // no such form: ignored
      cmd::Meta{"__mq_running_element", "f"},                 // no colon: not a marker
      string_marker("", "empty-name"),
      string_marker("blank", ""),                             // an empty value is an assignment
      cmd::DefineForm{"nested", Pt(), Pt(), {element("inner", "f")}},  // inside forms: not read
  };
  // The form id f is defined again with another size, and lowercase h appears for the first time.
  // It must not pick up anything from the H of page 1.
  pages[1].commands = {form("f", 99, 99), element("h", "f"), string_marker("blank", "x")};
  const auto rc = resolve_running_content(pages);
  ASSERT_EQ(rc.size(), 2u);
  EXPECT_EQ(element_slots(rc[0], ""), "f f f - ");
  EXPECT_EQ(element_slots(rc[0], "H"), "f f f - ");
  EXPECT_EQ(element_slots(rc[0], "h"), "absent");
  EXPECT_EQ(element_slots(rc[0], "gone"), "absent");
  EXPECT_EQ(element_slots(rc[0], "inner"), "absent");
  EXPECT_EQ(rc[0].running_elements.size(), 2u);
  EXPECT_EQ(string_slots(rc[0], ""), "[empty-name] [empty-name] [empty-name] - ");
  EXPECT_EQ(string_slots(rc[0], "blank"), "[] [] [] - ");
  // The carried value is an empty string and prints as "[]". It must not be mistaken for a slot
  // without a value.
  EXPECT_EQ(string_slots(rc[1], "blank"), "[] [x] [x] - ");
  // The size is the first definition's, though page 2 defines the id again.
  const auto& h = rc[1].running_elements.at("h")[1];
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->width, Pt::from_points(30));
  EXPECT_EQ(h->height, Pt::from_points(12));
  // Page 2 does not assign H, so the value of page 1 fills every slot, first-except included.
  EXPECT_EQ(element_slots(rc[1], "H"), "f f f f ");
}

// The element marker names a form that no page defines, so it leaves no entry, while the string
// carries on to page 2. No pages give an empty result, and blank pages give one default entry
// each.
TEST(RunningContent, WithoutFormsOnlyNamedStringsResolve) {
  std::vector<Page> pages(2);
  pages[0].commands = {element("h", "a"), string_marker("s", "v")};
  const auto rc = resolve_running_content(pages);
  ASSERT_EQ(rc.size(), 2u);
  EXPECT_TRUE(rc[0].running_elements.empty());
  EXPECT_EQ(string_slots(rc[1], "s"), "[v] [v] [v] [v] ");
  EXPECT_TRUE(resolve_running_content({}).empty());
  std::vector<Page> blank(3);
  for (const auto& r : resolve_running_content(blank)) EXPECT_EQ(r, PageRunningContent{});
}

}  // namespace
}  // namespace miraloten::layout
