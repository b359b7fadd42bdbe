// The element records that the element compiles borrow from the compile's
// tree: a record asked for while lent is built alike, and comes back as it
// was lent.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "css/syntax/element_info.h"
#include "html/walk/story.h"
#include "html/walk/story_walk.h"
#include "markup/html_parser.h"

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

}  // namespace

TEST(RecordStore, LentRecordsAreBuiltAlikeAndComeBackAsLent) {
  const markup::DomNodeRef document = markup::parse_html_document(
      "<html lang=en><body id=b><div id=d class='X y'><h1 id=h>t</h1><p id=p title=T>a <b>b</b></p><p id=q></p>"
      "</div><section id=s></section></body></html>");
  for (const bool relational : {true, false}) {
    SCOPED_TRACE(relational);
    css::ElementInfoTree tree = css::build_element_info_tree(*document, relational);
    html::CompileContext ctx = html::CompileContext::make(*document, nullptr, nullptr);
    ctx.element_infos = &tree;
    html::walk::RecordStore store{&tree, std::vector<uint8_t>(tree.nodes.size(), 0), relational};
    ctx.record_store = &store;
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
