// The parser never fails: hostile and huge inputs all end with a document,
// in time and memory proportional to the input.
#include <gtest/gtest.h>

#include "time_bound.h"

#include <chrono>
#include <random>
#include <string>

#include "markup/html_parser.h"

using namespace miraloten::markup;

namespace {

std::size_t count_nodes(const DomNode& root) {
  std::size_t n = 0;
  DomDescendants w = DomDescendants::of(root);
  while (w.next()) ++n;
  return n;
}

// Depth of the deepest node below root.
std::size_t max_depth(const DomNodeRef& root) {
  std::size_t best = 0;
  std::vector<std::pair<const DomNode*, std::size_t>> stack{{root.get(), 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    best = std::max(best, d);
    for (const auto& c : n->child_nodes()) stack.emplace_back(c.get(), d + 1);
  }
  return best;
}

bool has_html_structure(const DomNodeRef& doc) {
  return doc && doc->kind() == DomNodeKind::Document && !doc->child_nodes().empty() &&
         doc->child_nodes().back()->is_html_element_named("html");
}

TEST(HtmlRobustness, MillionLevelsDeep) {
  // A million under the sanitizers' scale: still far past what recursion survives there.
  constexpr std::size_t kDepth = 1000000 >> kSizeShift;
  // Each pattern, repeated, nests at least kDepth levels deep.
  const std::pair<const char*, std::size_t> patterns[] = {
      {"<div>", kDepth}, {"<b>", kDepth}, {"<svg>", kDepth}, {"<table><tr><td>", kDepth / 4 + 1},
      {"<math><mi>", kDepth / 2 + 1}};
  for (const auto& [tag, reps] : patterns) {
    std::string html;
    for (std::size_t i = 0; i < reps; ++i) html += tag;
    html += "leaf";
    DomNodeRef doc = parse_html_document(html);
    ASSERT_TRUE(has_html_structure(doc)) << tag;
    std::string text;
    DomNode::text_content(*doc, text);
    EXPECT_EQ(text, "leaf") << tag;
    EXPECT_GE(max_depth(doc), kDepth) << tag;
    doc.reset();  // release without recursion
  }
}

TEST(HtmlRobustness, DeepCloseMismatchesStayLinear) {
  // Many open elements and end tags that match nothing, or that must look past
  // everything open: each end tag must cost constant time.
  std::string html;
  for (int i = 0; i < 200000; ++i) html += "<div>";
  for (int i = 0; i < 200000; ++i) html += "</span><td><col></tr><li></p><form></form>";
  auto t0 = std::chrono::steady_clock::now();
  DomNodeRef doc = parse_html_document(html);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(has_html_structure(doc));
  EXPECT_LT(secs, 5.0 * kTimeScale);
}

TEST(HtmlRobustness, FormattingRecreationIsBounded) {
  // Without a bound every paragraph would re-create all open formatting
  // elements: output quadratic in input.
  std::string html;
  for (int i = 0; i < 5000; ++i) html += "<b id=" + std::to_string(i) + ">";
  for (int i = 0; i < 20000; ++i) html += "<p>x";
  DomNodeRef doc = parse_html_document(html);
  EXPECT_TRUE(has_html_structure(doc));
  EXPECT_LT(count_nodes(*doc), 2 * html.size());

  // Each re-creation copies the attributes too: a formatting element with a
  // thousand attributes re-created in every paragraph must not copy them a
  // thousand times.
  std::string attrs;
  for (int i = 0; i < 1000; ++i) attrs += " a" + std::to_string(i) + "=v";
  html = "<b" + attrs + ">";
  for (int i = 0; i < 1000; ++i) html += "<p>x";
  doc = parse_html_document(html);
  std::size_t attr_bytes = 0;
  DomDescendants w = DomDescendants::of(*doc);
  while (auto n = w.next()) {
    for (const DomAttribute& a : (*n)->attributes()) attr_bytes += a.name.size() + a.value.size();
  }
  EXPECT_LT(attr_bytes, std::size_t(2) << 20);
}

TEST(HtmlRobustness, RepeatedDocumentLevelTagsStayLinear) {
  // Tags that act on the document, html, head or body element, repeated many
  // times: each must cost about constant time, whatever came before it.
  std::string many_attrs = "<body";
  for (int i = 0; i < 12000; ++i) many_attrs += " a" + std::to_string(i);
  many_attrs += ">";
  for (int i = 0; i < 12000; ++i) many_attrs += "<body b" + std::to_string(i) + ">";
  std::string doctypes;
  for (int i = 0; i < 300000; ++i) doctypes += "<!doctype>";
  std::string framesets = "<body>" + std::string(600000, ' ');
  for (int i = 0; i < 30000; ++i) framesets += "<frameset></frameset>";
  const std::pair<const char*, const std::string*> cases[] = {
      {"body attributes", &many_attrs}, {"doctypes", &doctypes}, {"framesets", &framesets}};
  for (const auto& [what, html] : cases) {
    auto t0 = std::chrono::steady_clock::now();
    DomNodeRef doc = parse_html_document(*html);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(has_html_structure(doc)) << what;
    EXPECT_LT(secs, 1.0 * kTimeScale) << what;
  }
}

TEST(HtmlRobustness, TenMegabytesOfRandomTagsAndBytes) {
  static const char* pieces[] = {
      "<div>", "</div>", "<p>", "</p>", "<b>", "</b>", "<i>", "</i>", "<a href=x>", "</a>", "<table>",
      "</table>", "<tr>", "<td>", "</td>", "<th>", "<tbody>", "<col span=4000000000>", "<colgroup>",
      "<caption>", "<select>", "</select>", "<option>", "<optgroup>", "<svg>", "</svg>", "<math>", "<mi>",
      "<foreignObject>", "<desc>", "<title>", "</title>", "<textarea>", "</textarea>", "<script>",
      "</script>", "<style>", "</style>", "</template>", "<form>", "</form>", "<frame>",
      "<li>", "<ul>", "<h1>", "<h2>", "</h3>", "<pre>\n", "<plaintext", "<!--", "-->", "<![CDATA[", "]]>",
      "<!doctype x>", "</br>", "</body>", "</html>", "<head>", "</head>", "<body>", "<html>", "<input type=hidden>",
      "&amp", "&#x", "&notin;", "<", ">", "'", "\"", "=", "/", "\r\n", "\0", " ", "text",
  };
  std::mt19937_64 rng(12345);
  std::string html;
  html.reserve(10u << 20);
  while (html.size() < (10u << 20)) {
    if (rng() % 4 == 0) {
      std::size_t n = 1 + rng() % 8;
      for (std::size_t i = 0; i < n; ++i) html.push_back(char(rng()));
    } else {
      std::size_t k = rng() % (sizeof pieces / sizeof pieces[0]);
      std::string_view p = pieces[k];
      html.append(p == "\0" ? std::string_view("\0", 1) : p);
    }
  }
  // A plaintext element takes everything after it as text: turn each one
  // into an unknown tag so that the rest stays markup.
  for (std::size_t i = 0; (i = html.find("<plaintext", i)) != std::string::npos;) html[i + 1] = 'q';
  auto t0 = std::chrono::steady_clock::now();
  DomNodeRef doc = parse_html_document(html);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(has_html_structure(doc));
  // Frameset and template openers are left out of the mix: either would hide
  // most of the input (a detached body, skipped template content).
  std::size_t nodes = count_nodes(*doc);
  EXPECT_GT(nodes, 100000u);
  EXPECT_LT(nodes, html.size());
  EXPECT_LT(secs, 10.0 * kTimeScale);
}

}  // namespace

namespace {

TEST(HtmlRobustness, TagsWithHugeAttributeListsStayFast) {
  const int distinct = 200000 >> kSizeShift;
  std::string tag = "<svg";
  for (int i = 0; i < distinct * 3 / 2; ++i) tag += " a" + std::to_string(i % distinct) + "=v" + std::to_string(i);
  tag += " VIEWBOX=1 viewbox=2>";
  std::string html = "<body" + tag.substr(4) + "<body" + tag.substr(4) + tag;
  auto t0 = std::chrono::steady_clock::now();
  DomNodeRef doc = parse_html_document(html);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 5.0 * kTimeScale);
  const DomNode& body = *doc->child_nodes()[0]->child_nodes()[1];
  EXPECT_EQ(body.attributes().size(), size_t(distinct) + 1);
  EXPECT_EQ(get_attribute(body.attributes(), "a7"), "v7");  // the first occurrence wins
  EXPECT_EQ(get_attribute(body.child_nodes()[0]->attributes(), "viewBox"), "1");
}

}  // namespace
