// The element records that the element compiles borrow from the compile's
// tree: a record asked for while lent is built alike, and comes back as it
// was lent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "css/syntax/element_info.h"
#include "html/walk/story.h"
#include "html/walk/story_walk.h"
#include "markup/html_parser.h"
#include "story_test_support.h"

using namespace miraloten;

namespace {

const markup::DomNode* by_id(const markup::DomNode& root, std::string_view id) {
  for (const auto& c : root.child_nodes()) {
    if (c->is_element())
      if (auto v = markup::get_attribute(c->attributes(), "id"); v && *v == id) return c.get();
    if (const markup::DomNode* found = by_id(*c, id)) return found;
  }
  return nullptr;
}

// The facts a selector reads, with the sibling lists by their sizes.
std::string facts(const css::ElementInfo& r) {
  std::string out = r.tag + "#" + r.id.value_or("-") + " " + std::to_string(r.index) + "/" +
                    std::to_string(r.sibling_count) + " " + std::to_string(r.type_index) + "/" +
                    std::to_string(r.type_count) + (r.empty ? " empty" : "") + " lang=" + r.lang.value_or("-");
  for (const auto& c : r.classes) out += " ." + c;
  for (const auto& [k, v] : std::map<std::string, std::string>(r.attributes.begin(), r.attributes.end()))
    out += " [" + k + "=" + v + "]";
  out += " prev=" + std::string(r.preceding_siblings.empty() ? "-" : (*r.preceding_siblings.begin()).tag);
  out += " next=" + std::to_string(r.following_siblings.size()) + " kids=" + std::to_string(r.children.size());
  const css::QueryContainerFacts& c = r.container_facts();
  out += " container=" + std::to_string(c.container_type) + (c.width ? " w" : "") + (c.height ? " h" : "");
  return out;
}

// The document both store tests walk.
markup::DomNodeRef store_document() {
  return markup::parse_html_document(
      "<html lang=en><body id=b><div id=d class='X y'><h1 id=h>t</h1><p id=p title=T>a <b>b</b></p><p id=q></p>"
      "</div><section id=s></section></body></html>");
}

// A compile context reading its records from a store over the tree built
// for `document`.
struct StoreCompile {
  css::ElementInfoTree tree;
  html::CompileContext ctx;
  html::walk::RecordStore store;
  StoreCompile(const markup::DomNode& document, bool relational)
      : tree(css::build_element_info_tree(document, relational)),
        ctx(html::CompileContext::make(document, nullptr, nullptr)),
        store{&tree, std::vector<uint8_t>(tree.nodes.size(), 0), relational} {
    ctx.element_infos = &tree;
    ctx.record_store = &store;
  }
};

}  // namespace

TEST(RecordStore, LentRecordsAreBuiltAlikeAndComeBackAsLent) {
  const markup::DomNodeRef document = store_document();
  for (const bool relational : {true, false}) {
    SCOPED_TRACE(relational);
    StoreCompile compile(*document, relational);
    css::ElementInfoTree& tree = compile.tree;
    html::CompileContext& ctx = compile.ctx;
    html::walk::RecordStore& store = compile.store;
    const markup::DomNode *body = by_id(*document, "b"), *div = by_id(*document, "d"), *p = by_id(*document, "p"),
                          *section = by_id(*document, "s");
    // Siblings in order, then a jump back and across: each lookup finds its
    // own record.
    for (const char* id : {"h", "p", "q", "s", "d", "p", "b", "q", "h"}) {
      const markup::DomNode* el = by_id(*document, id);
      EXPECT_EQ(facts(html::walk::element_info_of(ctx, *el)), facts(tree.nodes[*tree.find(el)].element)) << id;
    }
    const std::string body_was = facts(html::walk::element_info_of(ctx, *body));
    const std::string div_was = facts(html::walk::element_info_of(ctx, *div));
    const std::string p_was = facts(html::walk::element_info_of(ctx, *p));

    size_t body_slot = 0, div_slot = 0, p_slot = 0;
    std::optional<css::ElementInfo> own;
    css::ElementInfo& body_record = html::walk::borrow_element_record(ctx, *body, body_slot, own);
    css::ElementInfo& div_record = html::walk::borrow_element_record(ctx, *div, div_slot, own);
    // A record lent from the tree is the tree's own, not a copy.
    EXPECT_EQ(&div_record, &tree.nodes[div_slot].element);
    EXPECT_FALSE(own.has_value());
    EXPECT_EQ(facts(div_record), div_was);
    // Asked for while lent, a record is built with the same facts.
    EXPECT_EQ(facts(html::walk::element_info_of(ctx, *div)), div_was);
    std::optional<css::ElementInfo> scratch;
    EXPECT_EQ(facts(html::walk::element_record(ctx, *body, scratch)), body_was);
    // Lent twice, the second borrower gets a record of its own.
    size_t again = 0;
    EXPECT_EQ(&html::walk::borrow_element_record(ctx, *div, again, own), &*own);
    EXPECT_EQ(facts(*own), div_was);
    EXPECT_EQ(again, SIZE_MAX);

    EXPECT_TRUE(store.lends_below(*body));
    EXPECT_FALSE(store.lends_below(*div));  // the innermost
    EXPECT_FALSE(store.lends_below(*section));
    std::optional<css::ElementInfo> p_own;
    css::ElementInfo& p_record = html::walk::borrow_element_record(ctx, *p, p_slot, p_own);
    EXPECT_TRUE(store.lends_below(*div));
    EXPECT_TRUE(store.lends_below(*document));  // above every lent one

    // The compile fills the container facts; the tree gets them back clear.
    p_record.container = std::make_shared<css::QueryContainerFacts>(
        css::QueryContainerFacts{{"c"}, 2, Pt::from_points(10), {}, {}, {}});
    html::walk::return_element_record(ctx, p_slot);
    html::walk::return_element_record(ctx, div_slot);
    html::walk::return_element_record(ctx, body_slot);
    EXPECT_TRUE(store.open.empty());
    EXPECT_EQ(facts(html::walk::element_info_of(ctx, *p)), p_was);
    EXPECT_EQ(facts(html::walk::element_info_of(ctx, *div)), div_was);
    EXPECT_EQ(facts(html::walk::element_info_of(ctx, *body)), body_was);
  }
}

// Once the compile is done with a subtree it lets its records go (without
// relational facts, where records stand alone); one asked for again is
// built with the same facts, and counted.
TEST(RecordStore, ReleasedRecordsAreBuiltAgainAlike) {
  const markup::DomNodeRef document = store_document();
  for (const bool relational : {true, false}) {
    SCOPED_TRACE(relational);
    StoreCompile compile(*document, relational);
    css::ElementInfoTree& tree = compile.tree;
    html::CompileContext& ctx = compile.ctx;
    std::map<std::string, std::string> was;
    for (const char* id : {"b", "d", "h", "p", "q", "s"})
      was[id] = facts(html::walk::element_info_of(ctx, *by_id(*document, id)));
    // The div's subtree goes; the lent body, and what is not below the div,
    // stay.
    size_t body_slot = 0;
    std::optional<css::ElementInfo> own;
    html::walk::borrow_element_record(ctx, *by_id(*document, "b"), body_slot, own);
    html::walk::release_element_records(ctx, *by_id(*document, "d"));
    html::walk::release_element_records(ctx, *by_id(*document, "b"));  // lent: nothing goes
    auto check = [&](std::initializer_list<const char*> gone) {
      for (const char* id : {"b", "d", "h", "p", "q", "s"}) {
        const size_t slot = *tree.find(by_id(*document, id));
        const bool kept =
            relational || std::find_if(gone.begin(), gone.end(), [&](const char* g) { return std::string_view(g) == id; }) == gone.end();
        EXPECT_EQ(tree.nodes.live(slot), kept) << id;
        const uint64_t rebuilt = html::walk::rebuilt_element_records();
        EXPECT_EQ(facts(html::walk::element_info_of(ctx, *by_id(*document, id))), was[id]) << id;
        EXPECT_EQ(html::walk::rebuilt_element_records() - rebuilt, kept ? 0u : 1u) << id;
      }
    };
    check({"d", "h", "p", "q"});
    html::walk::return_element_record(ctx, body_slot);
    html::walk::release_element_records(ctx, *by_id(*document, "b"));
    check({"b", "d", "h", "p", "q", "s"});
  }
}

// The story compile reads no record again once it let it go: a long table,
// lists and paragraphs of spans rebuild none.
TEST(RecordStore, StoryCompileReadsNoReleasedRecord) {
  std::string html = "<html><body><table><thead><tr><th>A</th><th>B</th></tr></thead><tbody>";
  for (int r = 0; r < 300; ++r) html += "<tr><td>" + std::to_string(r) + "</td><td>x <b>y</b></td></tr>";
  html += "</tbody></table>";
  for (int i = 0; i < 100; ++i)
    html += "<h2>S</h2><p>a <span class=em>b c</span> d</p><ul><li>one</li><li>two <i>x</i></li></ul><ol><li>n</li></ol>";
  html += "<dl><dt>t</dt><dd>d</dd></dl><div style='display:flex'><p>f</p><p>g</p></div>";
  // Boxes of table display, with rows and with a row group.
  for (const char* group : {"", "<div style='display:table-row-group'>"}) {
    html += "<div style='display:table'>" + std::string(group);
    for (int r = 0; r < 3; ++r)
      html += "<div style='display:table-row'><div style='display:table-cell'>c <b>d</b></div></div>";
    html += std::string(*group ? "</div>" : "") + "</div>";
  }
  html += "</body></html>";
  const uint64_t rebuilt = html::walk::rebuilt_element_records();
  const std::vector<layout::FlowableBox> story = story_test::story_of(html, ".em { font-style: italic }");
  EXPECT_FALSE(story.empty());
  EXPECT_EQ(html::walk::rebuilt_element_records(), rebuilt);
}
