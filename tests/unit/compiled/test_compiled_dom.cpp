// Slot placeholders, the compiled DOM snapshot, worker DOMs and per-row
// binding, including two workers on one snapshot at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "compiled/dom_snapshot.h"
#include "compiled/html_bindings.h"
#include "core/slots.h"
#include "markup/html_parser.h"

using namespace miraloten;
using namespace miraloten::compiled;
using core::scan_slot_placeholders;
using core::SlotPlaceholder;
using markup::DomNode;
using markup::DomNodeRef;

namespace {

// Writes each hit as name@start-end, with the end exclusive, so that one string compares names,
// offsets and order together.
std::string placeholders(std::string_view text) {
  std::string out;
  for (const SlotPlaceholder& p : scan_slot_placeholders(text)) {
    out += std::string(p.name) + "@" + std::to_string(p.start) + "-" + std::to_string(p.end) + " ";
  }
  return out;
}

TEST(SlotPlaceholders, Scan) {
  EXPECT_EQ(placeholders("Hi {{ name }}, {{a}}{{b.c-d_1}}"), "name@3-13 a@15-20 b.c-d_1@20-31 ");
  // A space inside the name, an empty name and a brace in the name each give no hit, and the scan
  // still goes on to find the last one.
  EXPECT_EQ(placeholders("{{bad name}} {{}} {{{x}}} {{ok}}"), "ok@26-32 ");
  // Offsets count bytes, not characters: 2 + 2 + 1 + 3 + 2 = 10.
  EXPECT_EQ(placeholders("{{\xC2\xA0z\xE2\x80\x83}}"), "z@0-10 ");  // Unicode white space trimmed
  // 64 characters is the longest name accepted; with its four braces it ends at 68, and the
  // 65-character one is passed over.
  EXPECT_EQ(placeholders("{{" + std::string(64, 'n') + "}}{{" + std::string(65, 'n') + "}}"),
            std::string(64, 'n') + "@0-68 ");
  EXPECT_EQ(placeholders("{{a}} {{b"), "a@0-5 ");  // an unclosed "{{" ends the scan
  EXPECT_EQ(placeholders("{{x {{y}}"), "");        // "x {{y" is no name
}

// A compiled snapshot of an HTML document whose slot names get ids in the
// order of `names`.
CompiledDomSnapshot compile(std::string_view html, const std::vector<std::string>& names) {
  SlotIds ids;
  for (std::size_t i = 0; i < names.size(); ++i) ids.emplace(names[i], i);
  // The parsed DOM is released when this function returns, so the snapshot has to own whatever
  // text and names the tests read from it later.
  DomNodeRef doc = markup::parse_html_document(html);
  CompiledDomSnapshot snap;
  snap.root = lower_dom_node(*doc, ids);
  return snap;
}

// The node reached by following child indices from `n`.
const CompiledDomNode& at(const CompiledDomNode& n, std::initializer_list<std::size_t> path) {
  // A pointer, because a reference could not be moved down the tree. The result refers into the
  // snapshot and lives no longer than it.
  const CompiledDomNode* p = &n;
  for (std::size_t i : path) p = &p->children.at(i);
  return *p;
}

// Relies on the body being the last child of the html element, and that element the last child of
// the document.
std::string body_dump(const DomNodeRef& doc) {
  DomNodeRef html = doc->child_nodes().back();
  return markup::dump_dom(*html->child_nodes().back());
}

// Leaves out the element's own line, so the children start at indent zero and the expected strings
// stay independent of where the slot sits.
std::string content_dump(const DomNodeRef& element) {
  std::string out;
  for (const DomNodeRef& c : element->child_nodes()) out += markup::dump_dom(*c);
  return out;
}

TEST(CompiledDom, LowerSegmentsAndBoundElements) {
  CompiledDomSnapshot snap =
      compile("<p>Hello {{name}},</p><p>{{a}}{{b}}</p><p>{{not a slot}}</p><div data-mq-bind-html=' rows '>old</div>",
              {"name", "a", "b", "rows"});
  // Root to html is child 0, and html to body is child 1, since the parser adds a head before it.
  const CompiledDomNode& body = at(snap.root, {0, 1});
  ASSERT_EQ(body.children.size(), 4u);
  const CompiledDomNode& greet = at(body, {0, 0});
  EXPECT_EQ(greet.kind, CompiledNodeKind::Text);
  EXPECT_EQ(greet.text, "Hello {{name}},");
  ASSERT_EQ(greet.segment_count, 3u);
  EXPECT_EQ(*greet.segments, (std::vector<TextSegment>{TextSegment::literal_text("Hello "), TextSegment::slot_ref(0),
                                                       TextSegment::literal_text(",")}));
  // Adjacent placeholders get no empty literal between them.
  EXPECT_EQ(*at(body, {1, 0}).segments, (std::vector<TextSegment>{TextSegment::slot_ref(1), TextSegment::slot_ref(2)}));
  // Text without a valid placeholder has a null segment list as well as a zero count, which marks
  // it as static; test for null before dereferencing.
  EXPECT_FALSE(at(body, {2, 0}).segments);
  EXPECT_EQ(at(body, {2, 0}).segment_count, 0u);
  const CompiledDomNode& bound = at(body, {3});
  EXPECT_EQ(bound.kind, CompiledNodeKind::BoundElement);
  // The attribute value was written with spaces around it, yet it resolves to id 3, so the name is
  // trimmed before the lookup.
  EXPECT_EQ(bound.slot, 3u);
  EXPECT_EQ(bound.name, "div");
  EXPECT_EQ(at(bound, {0}).text, "old");  // stored, never materialised
  EXPECT_EQ(at(body, {0}).kind, CompiledNodeKind::Element);
  // 0 is also a real slot id, here that of "name", so the kind and not the slot number tells
  // whether an element is bound.
  EXPECT_EQ(at(body, {0}).slot, 0u);

  // Names missing from the slot table are internal failures.
  EXPECT_THROW(compile("<p>{{x}}</p>", {}), InternalFailure);
  EXPECT_THROW(compile("<p data-mq-bind-html=x></p>", {}), InternalFailure);
}

TEST(CompiledDom, CloneMaterialisesSlotSites) {
  CompiledDomSnapshot snap =
      compile("<p id=k>Dear {{who}}</p><!--c--><td>x</td><table><tr><td data-mq-bind-html=cell>old</td></tr></table>",
              {"who", "cell"});
  // The counts are set by hand because compile() fills in just the root. BindRows leaves them
  // alone and still gets all its slots, so they do not limit what a clone collects.
  snap.text_slot_count = 1;
  snap.element_slot_count = 1;
  WorkerDom w = clone_compiled_dom(snap);
  ASSERT_EQ(w.text_slots.size(), 1u);
  ASSERT_EQ(w.element_slots.size(), 1u);
  EXPECT_TRUE(w.text_slots[0].node->is_text());
  // The text stays empty until a row is bound; the clone does not show the raw placeholder.
  EXPECT_EQ(w.text_slots[0].node->text(), "");
  // Path: html, body, p, text. Comparing the pointers proves the sharing, which equal contents
  // would not.
  EXPECT_EQ(w.text_slots[0].segments.get(), at(snap.root, {0, 1, 0, 0}).segments.get());  // shared, not copied
  EXPECT_EQ(w.element_slots[0].tag, "td");
  EXPECT_EQ(w.element_slots[0].slot, 1u);
  EXPECT_TRUE(w.element_slots[0].node->child_nodes().empty());
  // The td outside a table is dropped by HTML parsing rules and leaves its text behind, while the
  // table gains an implied tbody. The bound td keeps its attribute but not its old child.
  EXPECT_EQ(markup::dump_dom(*w.root),
            "#document\n"
            "  <html>\n"
            "    <head>\n"
            "    <body>\n"
            "      <p id=\"k\">\n"
            "        \"\"\n"
            "      <!-- c -->\n"
            "      \"x\"\n"
            "      <table>\n"
            "        <tbody>\n"
            "          <tr>\n"
            "            <td data-mq-bind-html=\"cell\">\n");
  // Both lists are filled by binding, so a fresh clone starts with neither.
  EXPECT_TRUE(w.bound_texts.empty());
  EXPECT_TRUE(w.scratch.empty());
}

TEST(CompiledDom, BindRows) {
  CompiledDomSnapshot snap = compile(
      "<p>Lit {{t}}</p><table><tr data-mq-bind-html=row></tr><tr><td data-mq-bind-html=cell></td></tr></table>"
      "<div data-mq-bind-html=plain>old</div>",
      {"row", "cell", "plain", "t"});
  WorkerDom w = clone_compiled_dom(snap);
  ASSERT_EQ(w.element_slots.size(), 3u);
  // Indexed first by slot id, in the order of the names given to compile(), then by row. The text
  // slot comes first in the document but reads column 3.
  std::vector<BindingColumn> cols = {
      {"<td>r0a</td><td>r0b</td>", "<td>r1</td>"},                   // row: cells land in the bound tr
      {"<span>a</span><span>b</span>", "<span>only</span>"},         // cell: spans land in the bound td
      {"plain text", "second"},                                       // plain: one text node
      {"v0", "v1"},                                                   // t
  };
  ASSERT_TRUE(bind_compiled_html(w, cols, 0).ok());
  EXPECT_EQ(w.text_slots[0].node->text(), "Lit v0");
  EXPECT_EQ(content_dump(w.element_slots[0].node), "<td>\n  \"r0a\"\n<td>\n  \"r0b\"\n");
  EXPECT_EQ(content_dump(w.element_slots[1].node), "<span>\n  \"a\"\n<span>\n  \"b\"\n");
  EXPECT_EQ(content_dump(w.element_slots[2].node), "\"plain text\"\n");
  // Captures the worker by reference, so each call sees the list as the latest bind left it.
  auto texts = [&] {
    std::string out;
    for (const auto& t : w.bound_texts) out += *t + "|";
    return out;
  };
  EXPECT_EQ(texts(), "Lit v0|r0a|r0b|a|b|plain text|");

  // The next row replaces everything; the first row's nodes are let go.
  DomNodeRef first_cell = w.element_slots[0].node->child_nodes().at(0);
  ASSERT_TRUE(bind_compiled_html(w, cols, 1).ok());
  EXPECT_EQ(first_cell->parent(), nullptr);
  EXPECT_EQ(content_dump(w.element_slots[0].node), "<td>\n  \"r1\"\n");
  EXPECT_EQ(content_dump(w.element_slots[1].node), "<span>\n  \"only\"\n");
  // New nodes must point at the bound td itself, not at an element of the wrapper they were parsed
  // in.
  EXPECT_EQ(w.element_slots[1].node->child_nodes().at(0)->parent(), w.element_slots[1].node);
  // The list is rebuilt and not appended to: row 0 gave six texts, row 1 gives four.
  EXPECT_EQ(texts(), "Lit v1|r1|only|second|");
}

TEST(CompiledDom, BindWithoutBoundElementsOnlyRebuildsText) {
  CompiledDomSnapshot snap = compile("<p>{{a}} and {{b}}!</p>", {"a", "b"});
  WorkerDom w = clone_compiled_dom(snap);
  // One row per column, so row 0 is the sole valid index. Binding row 1 throws, unlike bad HTML
  // content, which comes back as an error result.
  std::vector<BindingColumn> cols = {{"x"}, {"y"}};
  ASSERT_TRUE(bind_compiled_html(w, cols, 0).ok());
  EXPECT_EQ(w.text_slots[0].node->text(), "x and y!");
  ASSERT_EQ(w.bound_texts.size(), 1u);
  EXPECT_EQ(*w.bound_texts[0], "x and y!");
  // Outside the columns: the renderer's checks were skipped, an internal failure.
  EXPECT_THROW((void)bind_compiled_html(w, cols, 1), InternalFailure);
}

TEST(CompiledDom, BindErrorsKeepPreviousContent) {
  CompiledDomSnapshot snap =
      compile("<div data-mq-bind-html=a></div><div data-mq-bind-html=b></div><table><tr data-mq-bind-html=r></tr></table>",
              {"a", "b", "r"});
  WorkerDom w = clone_compiled_dom(snap);
  // Gives the slots known content first; the failing cases below are then compared with it.
  std::vector<BindingColumn> ok = {{"<b>x"}, {"y"}, {"<td>1</td>"}};
  ASSERT_TRUE(bind_compiled_html(w, ok, 0).ok());
  // An unclosed tag stays inside its own slot.
  EXPECT_EQ(content_dump(w.element_slots[0].node), "<b>\n  \"x\"\n");
  // The open b element of the first slot must not swallow its neighbour.
  EXPECT_EQ(content_dump(w.element_slots[1].node), "\"y\"\n");
  const std::string before = body_dump(w.root);

  // Wrappers carry this attribute with a slot number, as WrapperTexts shows, so content that
  // brings its own could be mistaken for one. It is refused in any letter case tried here and
  // whatever its value.
  const std::string reserved =
      "trusted HTML binding content must not use the reserved data-miraloten-compiler-binding-root attribute";
  // Each case holds one value for each of the three slots, then the expected message. Content
  // counts as spilled when part of it parses to a place outside its wrapper element, as when "a"
  // is followed by a closing div and more text.
  const std::pair<std::vector<BindingColumn>, std::string> cases[] = {
      {{{"<i data-miraloten-compiler-binding-root=0>z</i>"}, {"y"}, {""}}, reserved},  // its own number, repeated
      {{{"a"}, {"<i data-miraloten-compiler-binding-root=0></i>"}, {""}}, reserved},   // another slot's number
      {{{"<i DATA-MIRALOTEN-COMPILER-BINDING-ROOT=9></i>"}, {""}, {""}}, reserved},     // out of range
      {{{"<i data-miraloten-compiler-binding-root=' 1'></i>"}, {""}, {""}}, reserved},  // malformed
      {{{"a</div>lost"}, {"y"}, {""}}, "failed to materialize <div> HTML binding fragment for slot 0 of record 0"},
      {{{"a</div><p>lost</p>"}, {"y"}, {""}}, "failed to materialize <div> HTML binding fragment for slot 0 of record 0"},
      {{{"a"}, {"y"}, {"text<td>1</td>"}}, "failed to materialize <tr> HTML binding fragment for slot 2 of record 0"},  // foster-parented
      {{{"a"}, {"y"}, {"<td>1</td></tr><tr><td>2</td>"}}, "failed to materialize <tr> HTML binding fragment for slot 2 of record 0"},
      // The reserved-attribute check covers every slot before any spill is reported.
      {{{"a</div>b"}, {"<i data-miraloten-compiler-binding-root=1></i>"}, {""}}, reserved},
  };
  for (const auto& [cols, message] : cases) {
    auto r = bind_compiled_html(w, cols, 0);
    ASSERT_FALSE(r.ok()) << message;
    EXPECT_EQ(r.error().message, message) << cols[0][0] << " " << cols[1][0] << " " << cols[2][0];
    // A bind is all or nothing. In the foster-parented case slots 0 and 1 have good values and
    // slot 2 fails, yet slot 0 must still show the earlier content and not "a". Replacing nodes
    // before all slots have passed would break this.
    EXPECT_EQ(body_dump(w.root), before);
  }
  // A stray end tag with nothing after it loses nothing.
  std::vector<BindingColumn> stray = {{"a</div>"}, {"y"}, {"<td>1</td></tr>"}};
  // The closing tag ends the wrapper early, but no content follows that could land outside it.
  ASSERT_TRUE(bind_compiled_html(w, stray, 0).ok());
  EXPECT_EQ(content_dump(w.element_slots[0].node), "\"a\"\n");
}

TEST(CompiledDom, WrapperTexts) {
  // HTML parsing discards table parts found outside a table, so the wrapper supplies the ancestors
  // a cell needs. The number marks the element whose children are the slot's content.
  EXPECT_EQ(binding_wrapper_html("td", 2, "v"),
            "<table><tbody><tr><td data-miraloten-compiler-binding-root=\"2\">v</td></tr></tbody></table>");
  // Tags are matched without regard to case. A cell tag keeps its given spelling, whereas "Tr"
  // below comes out in lower case.
  EXPECT_EQ(binding_wrapper_html("TH", 0, ""),
            "<table><tbody><tr><TH data-miraloten-compiler-binding-root=\"0\"></TH></tr></tbody></table>");
  EXPECT_EQ(binding_wrapper_html("Tr", 1, ""),
            "<table><tbody><tr data-miraloten-compiler-binding-root=\"1\"></tr></tbody></table>");
  // Table sections and colgroup sit directly under the table, with no tbody around them.
  EXPECT_EQ(binding_wrapper_html("tfoot", 0, ""),
            "<table><tfoot data-miraloten-compiler-binding-root=\"0\"></tfoot></table>");
  EXPECT_EQ(binding_wrapper_html("colgroup", 0, ""),
            "<table><colgroup data-miraloten-compiler-binding-root=\"0\"></colgroup></table>");
  EXPECT_EQ(binding_wrapper_html("table", 0, ""), "<table data-miraloten-compiler-binding-root=\"0\"></table>");
  // An optgroup needs a select around it, while table and select themselves stand alone.
  EXPECT_EQ(binding_wrapper_html("optgroup", 0, ""),
            "<select><optgroup data-miraloten-compiler-binding-root=\"0\"></optgroup></select>");
  EXPECT_EQ(binding_wrapper_html("select", 0, ""), "<select data-miraloten-compiler-binding-root=\"0\"></select>");
  // A tag needing no special context gets a plain div, so the wrapper's tag can differ from the
  // bound element's.
  EXPECT_EQ(binding_wrapper_html("li", 0, "x"), "<div data-miraloten-compiler-binding-root=\"0\">x</div>");
}

TEST(CompiledDom, MillionLevelsWithoutRecursion) {
  // Built directly: a chain of a million elements under a document.
  DomNodeRef doc = DomNode::new_document();
  DomNodeRef cur = doc;
  for (int i = 0; i < 1'000'000; ++i) {
    DomNodeRef e = DomNode::new_element("div", markup::kXhtmlNamespace, {});
    // Append before the move below, which leaves e empty. The parent then owns the child, and cur
    // just walks down.
    DomNode::append_child(cur, e);
    cur = std::move(e);
  }
  DomNode::append_child(cur, DomNode::new_text("{{deep}}"));
  CompiledDomSnapshot snap;
  snap.root = lower_dom_node(*doc, SlotIds{{"deep", 0}});
  // Both references have to go before the chain is freed, as cur still holds the deepest element.
  // Releasing one level inside another would need a million nested calls and overflow the stack.
  // The clone below then works from the snapshot alone.
  doc.reset();
  cur.reset();
  {
    // The inner scope ends the worker DOM's life before the snapshot's, so each deep release is
    // exercised separately.
    WorkerDom w = clone_compiled_dom(snap);
    ASSERT_EQ(w.text_slots.size(), 1u);
    std::vector<BindingColumn> cols = {{"bottom"}};
    ASSERT_TRUE(bind_compiled_html(w, cols, 0).ok());
    EXPECT_EQ(w.text_slots[0].node->text(), "bottom");
  }
  snap = CompiledDomSnapshot{};  // the snapshot's release is iterative too
}

TEST(CompiledDom, TwoWorkersOnOneSnapshot) {
  CompiledDomSnapshot snap =
      compile("<h1>{{title}}</h1><ul data-mq-bind-html=items></ul><p>{{title}} / {{n}}</p>", {"title", "items", "n"});
  // Slots count text nodes, not placeholders: three placeholders lie in two nodes, as the
  // paragraph holds two of them.
  snap.text_slot_count = 2;
  snap.element_slot_count = 1;
  constexpr std::size_t kRows = 300;
  std::vector<BindingColumn> cols(3);
  for (std::size_t r = 0; r < kRows; ++r) {
    cols[0].push_back("T" + std::to_string(r));
    cols[1].push_back("<li>" + std::to_string(r) + "</li><li>x</li>");
    cols[2].push_back(std::to_string(r * 7));
  }
  // Both threads may add to this, hence atomic. The test thread checks the total after the joins.
  std::atomic<int> failures{0};
  auto worker = [&](std::size_t first) {
    // Each thread changes its own clone. The snapshot and the columns are shared without a lock,
    // which works because they are just read while the threads run.
    WorkerDom w = clone_compiled_dom(snap);
    // Steps of two split the rows: one worker takes 0, 2, 4 and so on, the other 1, 3, 5, so both
    // are binding different rows at the same time.
    for (std::size_t r = first; r < kRows; r += 2) {
      if (!bind_compiled_html(w, cols, r).ok()) ++failures;
      std::string expect = "<h1>\n  \"T" + std::to_string(r) + "\"\n";
      if (markup::dump_dom(*w.text_slots[0].node->parent()) != expect) ++failures;
      if (w.text_slots[1].node->text() != "T" + std::to_string(r) + " / " + std::to_string(r * 7)) ++failures;
      if (content_dump(w.element_slots[0].node) !=
          "<li>\n  \"" + std::to_string(r) + "\"\n<li>\n  \"x\"\n") {
        ++failures;
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  // Both joins must come before the count is read and before the locals captured by reference go
  // away.
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
