// Cascade order: origin, layers, importance, specificity, source order.
#include <gtest/gtest.h>

#include <string>

#include "css/syntax/cascade_order.h"

using namespace miraloten::css;

namespace {

// The name only serves to print the result; the cases rank entries by the other three fields.
struct Entry {
  std::string name;
  std::optional<uint64_t> layer;
  uint64_t source_order;
  Specificity specificity;
};

std::string order(const std::vector<const Entry*>& list) {
  std::string s;
  for (const Entry* e : list) s += (s.empty() ? "" : " ") + e->name;
  return s;
}

// The pointers refer into the given vector, which must outlive the list and must not grow while
// the list is in use. Sorting then moves pointers, not entries.
std::vector<const Entry*> refs(const std::vector<Entry>& entries) {
  std::vector<const Entry*> out;
  for (const auto& e : entries) out.push_back(&e);
  return out;
}

}  // namespace

TEST(CssCascadeOrder, NormalOrder) {
  // In the rows below, user-agent rules have source orders under 10 and author rules have 11 or
  // more, so the first number separates the two origins.
  const CascadeOrderContext ctx{10, 3};
  struct Case {
    const char* what;
    std::vector<Entry> collected;
    const char* expected;
  };
  // Lists are sorted from weakest to strongest, so the last name is the rule that wins. In the
  // first row the user-agent id rule comes first despite its higher specificity, because origin is
  // compared before it. In the last row a user-agent rule in layer 2 still precedes an author rule
  // in layer 0.
  const Case cases[] = {
      {"origin before specificity",
       {{"author-type", {}, 12, {0, 0, 1}}, {"ua-id", {}, 2, {1, 0, 0}}},
       "ua-id author-type"},
      {"earlier layers first, unlayered last",
       {{"unlayered", {}, 14, {0, 0, 1}}, {"b", 1, 13, {0, 0, 1}}, {"a", 0, 12, {0, 0, 1}}},
       "a b unlayered"},
      {"layer before specificity",
       {{"b-type", 1, 11, {0, 0, 1}}, {"a-id", 0, 12, {1, 0, 0}}},
       "a-id b-type"},
      {"specificity before source order",
       {{"#x", {}, 11, {1, 0, 0}}, {".y", {}, 12, {0, 1, 0}}},
       ".y #x"},
      {"equal specificity: later wins",
       {{"late", {}, 20, {0, 1, 0}}, {"early", {}, 11, {0, 1, 0}}},
       "early late"},
      {"ids, then classes, then types",
       {{"c3", {}, 11, {0, 0, 3}}, {"b1", {}, 12, {0, 1, 0}}, {"b1c1", {}, 13, {0, 1, 1}}, {"a1", {}, 14, {1, 0, 0}}},
       "c3 b1 b1c1 a1"},
      {"ties keep the collected order",
       {{"div-p", {}, 11, {0, 0, 2}}, {"body-p", {}, 11, {0, 0, 2}}},
       "div-p body-p"},
      {"user-agent layers sort inside their origin",
       {{"author-layered", 0, 11, {0, 0, 1}}, {"ua-unlayered", {}, 3, {0, 0, 1}}, {"ua-layered", 2, 4, {0, 0, 1}}},
       "ua-layered ua-unlayered author-layered"},
  };
  for (const auto& c : cases) {
    auto list = refs(c.collected);
    cascade_sort(list, ctx);
    EXPECT_EQ(order(list), c.expected) << c.what;
  }
}

TEST(CssCascadeOrder, ImportantOrder) {
  const CascadeOrderContext ctx{10, 2};
  struct Case {
    const char* what;
    std::vector<Entry> collected;
    const char* expected;
  };
  // In the row without an origin key, the user-agent rule has source order 2 yet comes last,
  // because (0, 1, 0) outranks (0, 0, 1). In the saturation row the expected order also agrees
  // with specificity: (0, 0, 1) before (0, 1, 0).
  const Case cases[] = {
      {"unlayered first, earliest layer last",
       {{"a", 0, 12, {0, 0, 1}}, {"b", 1, 13, {0, 0, 1}}, {"unlayered", {}, 14, {0, 0, 1}}},
       "unlayered b a"},
      {"no origin key",
       {{"author", {}, 12, {0, 0, 1}}, {"ua", {}, 2, {0, 1, 0}}},
       "author ua"},
      {"layer key saturates at zero",
       {{"beyond", 7, 12, {0, 1, 0}}, {"unlayered", {}, 11, {0, 0, 1}}},
       "unlayered beyond"},
      {"specificity then source order",
       {{"late", {}, 15, {0, 1, 0}}, {"id", {}, 11, {1, 0, 0}}, {"early", {}, 12, {0, 1, 0}}},
       "early late id"},
  };
  for (const auto& c : cases) {
    auto list = refs(c.collected);
    cascade_sort_important(list, ctx);
    EXPECT_EQ(order(list), c.expected) << c.what;
  }
}

TEST(CssCascadeOrder, SvgOrderAndShortLists) {
  // The id rule has a lower source order than the last type rule but still sorts behind it, on
  // specificity. The two type rules tie there, so orders 0 and 2 decide.
  std::vector<Entry> svg = {{"#r", {}, 1, {1, 0, 0}}, {"rect", {}, 0, {0, 0, 1}}, {"rect!", {}, 2, {0, 0, 1}}};
  auto list = refs(svg);
  svg_rule_sort(list);
  EXPECT_EQ(order(list), "rect rect! #r");

  std::vector<const Entry*> empty;
  cascade_sort(empty, {});
  EXPECT_TRUE(empty.empty());
  Entry one{"one", {}, 5, {}};
  std::vector<const Entry*> single{&one};
  cascade_sort_important(single, {});
  // Compares addresses, so the list must still hold the very same entry.
  EXPECT_EQ(single.front(), &one);
}

TEST(CssCascadeOrder, StableOnManyTies) {
  std::vector<Entry> entries;
  // Indexes divisible by 3 are unlayered and the rest are in layer 1. Source order and specificity
  // are equal throughout, so only the layer and the stability of the sort can decide the result.
  for (int i = 0; i < 500; ++i) entries.push_back({std::to_string(i), i % 3 ? std::optional<uint64_t>(1) : std::nullopt, 50, {0, 1, 0}});
  auto list = refs(entries);
  cascade_sort(list, {0, 2});
  // Layered entries first, each group in collected order.
  uint64_t last_layer = 0;
  // No entry is in layer 0, so the first entry always counts as a change of layer and its index
  // isn't compared.
  int last_index = -1;
  for (const Entry* e : list) {
    // Maps unlayered entries to the largest value, so that a layer number that never falls means
    // layered entries come first.
    uint64_t layer = e->layer.value_or(UINT64_MAX);
    int index = std::stoi(e->name);
    // Indexes must rise only within one group; at the step from layer 1 to the unlayered entries
    // they start again from 0.
    if (layer == last_layer) {
      EXPECT_GT(index, last_index);
    }
    EXPECT_GE(layer, last_layer);
    last_layer = layer;
    last_index = index;
  }
}
