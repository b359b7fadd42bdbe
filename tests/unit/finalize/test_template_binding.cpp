/*
 * Checks how pages are matched to template ids through feature markers, page template names and a
 * default. Hand-built pages go through apply_template_bindings, or through page_feature_sets and
 * page_template_names on their own. The outcome is compared as resolutions, as exact error text,
 * or as the record list from page_template_feature_hits. The pages hold only a SaveState and Meta
 * commands, so the markers and the binding decide each result.
 */
#include <gtest/gtest.h>

#include "finalize/template_binding.h"

using namespace miraloten;
using namespace miraloten::finalize;

namespace {

using Marks = std::vector<std::pair<std::string, std::string>>;

// Turns each inner list into one page, keeping the order and any repeated keys, which the
// first-marker and later-off cases depend on. The leading SaveState means even a page without
// marks holds a command that is not Meta.
std::vector<canvas::Page> pages_with(const std::vector<Marks>& marks) {
  std::vector<canvas::Page> pages;
  for (const Marks& page : marks) {
    canvas::Page p;
    p.commands.push_back(canvas::cmd::SaveState{});
    for (const auto& [k, v] : page) p.commands.push_back(canvas::cmd::Meta{k, v});
    pages.push_back(std::move(p));
  }
  return pages;
}

// With the last argument left out there is no default id, so a page that matches nothing becomes
// an error.
TemplateBinding binding(std::map<std::string, std::string> by_feature,
                        std::map<std::string, std::string> by_page_template = {},
                        std::optional<std::string> default_id = std::nullopt) {
  TemplateBinding b;
  b.by_feature = std::move(by_feature);
  b.by_page_template = std::move(by_page_template);
  b.default_template_id = std::move(default_id);
  return b;
}

// Folds success into "ok" so that a table row can compare one string whichever way the call ends.
std::string error_of(const core::EngineResult<std::vector<TemplateBindingResolution>>& r) {
  return r.ok() ? "ok" : r.error().to_string();
}

}  // namespace

TEST(TemplateBinding, SourcesInOrderOfPrecedence) {
  // If the " c " key were matched, the third page would resolve to tpl-c by feature; expecting
  // tpl-d there shows that it is not.
  TemplateBinding b = binding({{"a", "tpl-x"}, {"b", "tpl-x"}, {" c ", "tpl-c"}}, {{"Cover", "tpl-c"}}, "tpl-d");
  auto pages = pages_with({
      // Both features bind the same id: it wins over the page template and the default.
      {{"mq.page_template", "Cover"}, {"mq.feature.b", "on"}, {"mq.feature.a", ""}},
      {{"mq.page_template", "Cover"}},
      // A name with a leading space does not match; a spaced by_feature key never does.
      {{"mq.page_template", " Cover"}, {"mq.feature.c", "1"}},
      {},
  });
  auto r = apply_template_bindings(pages, b);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  ASSERT_EQ(r->size(), 4u);
  // The hits come out sorted, although the page marks b before a, and the empty value of a counts
  // as on.
  EXPECT_EQ((*r)[0].feature_hits, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*r)[0].template_id, "tpl-x");
  EXPECT_EQ((*r)[0].source, BindingSource::Feature);
  // The page template name is still reported when a feature decided the template.
  EXPECT_EQ((*r)[0].page_template_name, "Cover");
  EXPECT_EQ((*r)[1].template_id, "tpl-c");
  EXPECT_EQ((*r)[1].source, BindingSource::PageTemplate);
  EXPECT_TRUE((*r)[1].feature_hits.empty());
  EXPECT_EQ((*r)[2].template_id, "tpl-d");
  EXPECT_EQ((*r)[2].source, BindingSource::Default);
  // The name is returned with its space, exactly as marked.
  EXPECT_EQ((*r)[2].page_template_name, " Cover");
  EXPECT_EQ((*r)[3].page_template_name, std::nullopt);
  EXPECT_EQ((*r)[3].page_index, 3u);
}

TEST(TemplateBinding, FeatureValuesThatCount) {
  // Matching ignores case and surrounding blanks, and an empty value means on. The short form "y"
  // is not accepted.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"", true},   {"TRUE", true}, {"  yes ", true}, {"On", true}, {"1", true},
               {"No", false}, {"0", false},  {"false", false}, {"y", false}};
  for (const Case& c : cases) {
    auto sets = page_feature_sets(pages_with({{{"mq.feature.x", c.value}}}), "mq.feature.");
    // A set holds a name at most once, so the count is 1 for on and 0 for off.
    EXPECT_EQ(sets[0].count("x") == 1, c.on) << c.value;
  }
  // A later "off" does not remove an earlier "on"; names are trimmed, blank
  // names skipped; keys outside the prefix are ignored.
  auto sets = page_feature_sets(
      pages_with({{{"mq.feature. x ", "on"}, {"mq.feature.x", "off"}, {"mq.feature.  ", "on"}, {"other.y", "1"}}}),
      "mq.feature.");
  EXPECT_EQ(sets[0], (std::set<std::string>{"x"}));
  // An empty prefix takes every non-blank key, whatever its value.
  sets = page_feature_sets(pages_with({{{" k ", "off"}, {" ", "1"}}}), "");
  EXPECT_EQ(sets[0], (std::set<std::string>{"k"}));
}

TEST(TemplateBinding, PageTemplateNameIsTheFirstNonBlankMarker) {
  auto names = page_template_names(
      pages_with({{{"mq.page_template", "  "}, {"mq.page_template.x", "A"}, {"mq.page_template", " B "},
                   {"mq.page_template", "C"}},
                  {}}),
      "mq.page_template");
  // The blank marker is passed over, the longer key "mq.page_template.x" is not taken for the
  // marker, and C comes too late. The blanks around B stay.
  EXPECT_EQ(names[0], " B ");
  // A page without a marker still gets an entry, which keeps names and pages aligned by index.
  EXPECT_EQ(names[1], std::nullopt);
}

TEST(TemplateBinding, Errors) {
  // Messages count pages from 1. In the first row the empty first page resolves to the default,
  // but that default does not settle the conflict on page 2. In the second row features and ids
  // are sorted separately, so the lists do not pair up: "a" belongs to z. Quotes and backslashes
  // are escaped.
  struct Case {
    TemplateBinding binding;
    std::vector<Marks> pages;
    const char* expected;
  } cases[] = {
      {binding({{"a", "tpl-x"}, {"b", "tpl-y"}}, {}, "d"),
       {{}, {{"mq.feature.b", ""}, {"mq.feature.a", ""}}},
       "invalid configuration: ambiguous feature bindings on page 2: features=[\"a\", \"b\"] "
       "template_ids={\"tpl-x\", \"tpl-y\"}"},
      {binding({{"q\"t", "x\\y"}, {"z", "a"}}),
       {{{"mq.feature.q\"t", ""}, {"mq.feature.z", ""}}},
       "invalid configuration: ambiguous feature bindings on page 1: features=[\"q\\\"t\", \"z\"] "
       "template_ids={\"a\", \"x\\\\y\"}"},
      {binding({}), {{}}, "invalid configuration: no template binding for page 1 (template_name=None)"},
      {binding({}, {{"Cover", "c"}}),
       {{{"mq.page_template", "Cover"}}, {{"mq.page_template", "Body"}}},
       "invalid configuration: no template binding for page 2 (template_name=Some(\"Body\"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(apply_template_bindings(pages_with(c.pages), c.binding)), c.expected);
  // An empty binding over no pages is an empty list.
  EXPECT_EQ(error_of(apply_template_bindings({}, TemplateBinding())), "ok");
  // Names and feature sets must have one entry per page each; one name against zero sets is
  // refused before any binding is tried.
  EXPECT_EQ(error_of(resolve_template_bindings(TemplateBinding(), {std::nullopt}, {})),
            "invalid configuration: finalize binding mismatch: page_template_names=1 page_features=0");
}

TEST(TemplateBinding, FeatureHitsRecords) {
  // The first page is bound by feature a, since P has no binding of its own; the second, unmarked,
  // falls to the default.
  auto r = apply_template_bindings(pages_with({{{"mq.page_template", "P"}, {"mq.feature.a", ""}}, {}}),
                                   binding({{"a", "x"}}, {}, "d"));
  ASSERT_TRUE(r.ok());
  core::OpValue hits = page_template_feature_hits(*r);
  const auto& list = std::get<core::OpValue::List>(hits.v);
  ASSERT_EQ(list.size(), 2u);
  const auto& second = std::get<core::OpValue::Dict>(list[1].v);
  std::vector<std::string> keys;
  for (const auto& m : second) keys.emplace_back(m.key.view());
  // Comparing a vector fixes the order of the keys too, and the lookups by position below rely on
  // it.
  EXPECT_EQ(keys, (std::vector<std::string>{"page_index", "page", "page_template_name", "feature_hits", "template_id",
                                            "source"}));
  // For the second page page_index is 1, counted from 0, and page is 2, counted from 1.
  EXPECT_EQ(std::get<uint64_t>(second[0].value.v), 1u);
  EXPECT_EQ(std::get<uint64_t>(second[1].value.v), 2u);
  // A missing name is kept as a none value, so the record has the same keys for a page without a
  // marker.
  EXPECT_TRUE(second[2].value.is_none());
  EXPECT_EQ(std::get<std::string>(second[5].value.v), "default");
  const auto& first = std::get<core::OpValue::Dict>(list[0].v);
  EXPECT_EQ(std::get<std::string>(first[2].value.v), "P");
  EXPECT_EQ(std::get<std::string>(first[5].value.v), "feature");
}
