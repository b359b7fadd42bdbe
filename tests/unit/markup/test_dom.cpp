// The DOM node model: identity, snapshots, walkers, attributes, spans, release.
#include <gtest/gtest.h>

#include <utility>

#include "markup/dom.h"
#include "markup/html_parser.h"

using namespace miraloten::markup;

namespace {

DomNodeRef el(const char* name) { return DomNode::new_element(name, kXhtmlNamespace, {}); }

std::string names(const std::vector<DomNodeRef>& nodes) {
  std::string out;
  for (const auto& n : nodes) out += (n->is_element() ? n->local_name() : "#") + " ";
  return out;
}

TEST(Dom, InsertBeforeAndAppendChild) {
  DomNodeRef p = el("p"), a = el("a"), b = el("b"), stray = el("x");
  DomNode::append_child(p, a);
  DomNode::insert_before(p, a.get(), b);
  DomNode::insert_before(p, stray.get(), el("c"));  // not a child: appended
  EXPECT_EQ(names(DomNode::children(*p)), "b a c ");
  EXPECT_EQ(b->parent(), p);

  // Re-appending elsewhere leaves the node listed by the old parent too.
  DomNodeRef q = el("q");
  DomNode::append_child(q, a);
  EXPECT_EQ(names(DomNode::children(*p)), "b a c ");
  EXPECT_EQ(a->parent(), q);
}

// A node holds its name or its text data, never both, and its namespace by
// kind: each reads back through its own accessor only.
TEST(Dom, NamesTextsAndNamespacesByKind) {
  DomNodeRef p = el("p"), text = DomNode::new_text("hi"), doctype = DomNode::new_doctype("html");
  EXPECT_EQ(p->local_name(), "p");
  EXPECT_EQ(p->text(), "");
  p->text() = "lost";  // an element has no data: the write goes nowhere
  EXPECT_EQ(p->local_name(), "p");
  EXPECT_EQ(std::as_const(*p).text(), "");
  EXPECT_EQ(text->text(), "hi");
  EXPECT_EQ(text->local_name(), "");
  EXPECT_EQ(doctype->doctype_name(), "html");
  EXPECT_EQ(doctype->text(), "");
  const struct {
    std::string_view ns;
    DomNamespace kind;
  } cases[] = {{kXhtmlNamespace, DomNamespace::Xhtml}, {kSvgNamespace, DomNamespace::Svg},
               {kMathmlNamespace, DomNamespace::Mathml}, {"urn:x", DomNamespace::Other}, {"", DomNamespace::Other}};
  for (const auto& c : cases) {
    DomNodeRef e = DomNode::new_element("e", c.ns, {});
    EXPECT_EQ(e->namespace_uri(), c.ns);
    EXPECT_EQ(e->namespace_kind(), c.kind) << c.ns;
  }
  EXPECT_EQ(text->namespace_uri(), "");
}

// Attributes and a namespace other than the three are kept apart from the
// node until an element has one; each survives a change to the other, and
// nodes without children or attributes (texts, comments, doctypes) take none.
TEST(Dom, AttributesNamespacesAndLeafNodes) {
  DomNodeRef e = DomNode::new_element("e", "urn:x", DomAttributeMap::from_entries({{"", "id", "a"}}));
  e->mutable_attributes().set("", "class", "c");
  EXPECT_EQ(e->namespace_uri(), "urn:x");
  EXPECT_EQ(get_attribute(e->attributes(), "id"), "a");
  EXPECT_EQ(get_attribute(e->attributes(), "class"), "c");
  DomNodeRef bare = el("p");
  EXPECT_TRUE(bare->attributes().empty());
  bare->mutable_attributes().set("", "id", "b");
  EXPECT_EQ(get_attribute(bare->attributes(), "id"), "b");
  EXPECT_EQ(bare->namespace_uri(), kXhtmlNamespace);

  for (DomNodeRef leaf : {DomNode::new_text("t"), DomNode::new_comment("c"), DomNode::new_doctype("html")}) {
    DomNodeRef child = el("x");
    DomNode::append_child(leaf, child);
    DomNode::insert_before(leaf, nullptr, el("y"));
    DomNode::append_text(leaf, "more");
    leaf->mutable_children().push_back(el("z"));
    leaf->mutable_attributes().set("", "id", "lost");
    EXPECT_TRUE(leaf->child_nodes().empty());
    EXPECT_EQ(leaf->last_child(), nullptr);
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_TRUE(leaf->attributes().empty());
    EXPECT_EQ(leaf->namespace_uri(), "");
  }
}

TEST(Dom, SnapshotsAndParentLifetime) {
  DomNodeRef p = el("p");
  DomNode::append_child(p, el("a"));
  auto snap = DomNode::children(*p);
  DomNode::append_child(p, el("b"));
  EXPECT_EQ(snap.size(), 1u);
  DomNodeRef child = snap[0];
  snap.clear();
  p.reset();  // the parent goes; the child survives with a dead parent link
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_TRUE(DomNode::preceding_element_siblings(child).empty());
}

TEST(Dom, TextContentAndWalker) {
  DomNodeRef doc = parse_html_document("<div>a<!--c--><b>x<i>y</i></b>z</div><p>q");
  std::string out;
  DomNode::text_content(*doc, out);
  EXPECT_EQ(out, "axyzq");
  std::string comment_text;
  DomNode::text_content(*DomNode::new_comment("nope"), comment_text);
  EXPECT_EQ(comment_text, "");

  // Walker from the children of an element a(b, c), d yields a, b, c, d.
  DomNodeRef root = el("r"), a = el("a"), d = el("d");
  DomNode::append_child(root, a);
  DomNode::append_child(a, el("b"));
  DomNode::append_child(a, el("c"));
  DomNode::append_child(root, d);
  DomDescendants w = DomDescendants::of(*root);
  std::string seen;
  while (auto n = w.next()) seen += (*n)->local_name();
  EXPECT_EQ(seen, "abcd");
}

TEST(Dom, PrecedingElementSiblings) {
  DomNodeRef doc = parse_html_document("<div>t<a></a>u<b></b><i></i></div>");
  DomNodeRef div = doc->child_nodes()[0]->child_nodes()[1]->child_nodes()[0];
  auto kids = DomNode::children(*div);
  EXPECT_TRUE(DomNode::preceding_element_siblings(kids[1]).empty());  // <a> after text
  EXPECT_EQ(names(DomNode::preceding_element_siblings(kids[4])), "a b ");
}

TEST(Dom, AttributeLookup) {
  DomAttributeMap m;
  set_attribute_if_absent(m, "data-x", "1");
  set_attribute_if_absent(m, "id", "first");
  set_attribute_if_absent(m, "ID", "second");  // first occurrence wins
  m.set("urn:ns", "title", "namespaced");
  EXPECT_EQ(get_attribute(m, "DATA-X"), "1");
  EXPECT_EQ(get_attribute(m, "id"), "first");
  EXPECT_FALSE(get_attribute(m, "title").has_value());
  EXPECT_FALSE(get_attribute(m, "data-").has_value());
  // Key order: namespace first, then name, bytewise.
  std::string order;
  for (const auto& a : m) order += a.name + ",";
  EXPECT_EQ(order, "data-x,id,title,");
  // The namespaced entry is found by its exact key, and a copy of the map
  // owns its namespace (equal, then unchanged when the original changes).
  ASSERT_NE(m.find_exact("urn:ns", "title"), nullptr);
  EXPECT_EQ(m.find_exact("", "title"), nullptr);
  DomAttributeMap copy = m;
  EXPECT_TRUE(copy == m);
  m.set("urn:other", "title", "x");
  EXPECT_EQ(*copy.find_exact("urn:ns", "title"), "namespaced");
  EXPECT_EQ(m[3].ns.view(), "urn:other");
}

TEST(Dom, SpanAttribute) {
  struct Row {
    const char* html;
    std::size_t span;
  } rows[] = {
      {"<col span=' 3 '>", 3}, {"<col span=+3>", 3},        {"<col span=0>", 1},
      {"<col span=-2>", 1},    {"<col span=3px>", 1},       {"<col span=+>", 1},
      {"<col span=''>", 1},    {"<col>", 1},                {"<col span='\xC2\xA0" "7\xE3\x80\x80'>", 7},
      // Absurd spans are clamped so that table code cannot be made to allocate billions.
      {"<col span=4000000000>", 1000}, {"<col span=1000>", 1000}, {"<col span=1001>", 1000},
      {"<col span=99999999999999999999999>", 1},
  };
  for (const Row& r : rows) {
    DomNodeRef doc = parse_html_document(std::string("<table>") + r.html);
    DomDescendants w = DomDescendants::of(*doc);
    std::size_t got = 0;
    while (auto n = w.next()) {
      if ((*n)->is_element_named("col")) got = span_attribute(**n);
    }
    EXPECT_EQ(got, r.span) << r.html;
  }
  EXPECT_EQ(span_attribute(*DomNode::new_text("5")), 1u);
}

TEST(Dom, DeepTreesUseNoStackInProportionToDepth) {
  // Built by hand, a chain a million deep: walk, text, dump and release must
  // all work without recursion.
  constexpr int kDepth = 1000000;
  DomNodeRef root = el("root");
  DomNodeRef cur = root;
  for (int i = 0; i < kDepth; ++i) {
    DomNodeRef next = el("d");
    DomNode::append_child(cur, next);
    cur = next;
  }
  DomNode::append_child(cur, DomNode::new_text("leaf"));
  cur.reset();
  std::string text;
  DomNode::text_content(*root, text);
  EXPECT_EQ(text, "leaf");
  std::size_t count = 0;
  DomDescendants w = DomDescendants::of(*root);
  while (w.next()) ++count;
  EXPECT_EQ(count, std::size_t(kDepth) + 1);
  EXPECT_GT(dump_dom(*root).size(), std::size_t(kDepth));
  root.reset();  // releasing must not recurse either
}

TEST(Dom, ReleaseKeepsSubtreesThatAreStillHeld) {
  DomNodeRef root = el("r"), mid = el("m"), leaf = el("l");
  DomNode::append_child(root, mid);
  DomNode::append_child(mid, leaf);
  DomNode::append_child(leaf, DomNode::new_text("t"));
  leaf.reset();
  root.reset();  // mid is still held: it keeps its children
  ASSERT_EQ(mid->child_nodes().size(), 1u);
  std::string t;
  DomNode::text_content(*mid, t);
  EXPECT_EQ(t, "t");
}

TEST(Dom, ReleaseKeepsAHeldSubtreeBelowReleasedNodes) {
  // root > a > (held > c > "t", d > e): a and d go, held keeps its children.
  DomNodeRef root = el("r"), a = el("a"), held = el("h"), c = el("c"), d = el("d");
  DomNode::append_child(root, a);
  DomNode::append_child(a, held);
  DomNode::append_child(held, c);
  DomNode::append_child(c, DomNode::new_text("t"));
  DomNode::append_child(a, d);
  DomNode::append_child(d, el("e"));
  std::weak_ptr<DomNode> gone = d;
  a.reset();
  c.reset();
  d.reset();
  root.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(held->parent(), nullptr);
  std::string t;
  DomNode::text_content(*held, t);
  EXPECT_EQ(t, "t");
}

}  // namespace

namespace {

TEST(Dom, ParsedNodesOutliveTheirDocument) {
  // Parsed nodes share their document's memory; a node held after the
  // document goes keeps that memory alive, and mixing nodes of different
  // origins in one tree is fine.
  DomNodeRef keep;
  {
    DomNodeRef doc = parse_html_document("<div id=a><p>one<b>two</b></p></div>");
    keep = doc->child_nodes()[0]->child_nodes()[1]->child_nodes()[0];  // the div
  }
  DomNodeRef other = parse_html_document("<i>three</i>");
  DomNodeRef i_el = other->child_nodes()[0]->child_nodes()[1]->child_nodes()[0];
  DomNode::append_child(keep, i_el);
  DomNode::append_child(keep, DomNode::new_text("four"));
  other.reset();
  std::string text;
  DomNode::text_content(*keep, text);
  EXPECT_EQ(text, "onetwothreefour");
  EXPECT_EQ(keep->parent(), nullptr);  // the body went with the document
  EXPECT_EQ(get_attribute(keep->attributes(), "id"), "a");
}

TEST(Dom, HeldNodesKeepTheirMemoryWhileTheRestIsReused) {
  // Nodes of a long document spread over many blocks of the document's
  // memory: a few held ones keep theirs while the rest goes back and is
  // taken again by the next documents.
  auto rows = [](const char* tag) {
    std::string html = "<table>";
    for (int r = 0; r < 4000; ++r) html += "<tr><td>" + std::string(tag) + std::to_string(r) + "</td></tr>";
    return html + "</table>";
  };
  std::vector<DomNodeRef> kept;
  {
    DomNodeRef doc = parse_html_document(rows("cell number "));
    DomDescendants w = DomDescendants::of(*doc);
    std::size_t i = 0;
    while (auto n = w.next()) {
      if ((*n)->is_text() && i++ % 500 == 0) kept.push_back(*n);
    }
  }
  for (int round = 0; round < 3; ++round) parse_html_document(rows("other text here "));
  ASSERT_EQ(kept.size(), 8u);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    EXPECT_EQ(kept[k]->text(), "cell number " + std::to_string(k * 500));
    EXPECT_TRUE(kept[k]->is_text());
    EXPECT_EQ(kept[k]->parent(), nullptr);  // its cell went with the document
  }
}

}  // namespace
