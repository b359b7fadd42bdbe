// The render spine below the operations: the compiled-CSS cache, the page
// decorations of the text header and footer, and the decorated render.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/batch_pipeline.h"
#include "engine/compiled_css.h"
#include "engine/decorations.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/render_stream.h"
#include "markup/html_parser.h"

namespace mq = miraloten;
using mq::Pt;
using mq::engine::EngineBuilder;
using mq::engine::PdfEngine;

namespace {

PdfEngine build(EngineBuilder b = {}) {
  auto built = PdfEngine::build(std::move(b));
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

// A laid-out document of `n` empty pages, A4.
mq::canvas::Document blank_pages(size_t n) {
  mq::canvas::Document d;
  d.page_size = {Pt::from_milli(595280), Pt::from_milli(841890)};
  d.pages.resize(n);
  return d;
}

// The texts and baselines of the DrawStrings of one overlay page.
std::vector<std::pair<std::string, int64_t>> strings_of(const mq::canvas::Page& page) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& c : page.commands)
    if (const auto* s = c.get_if<mq::canvas::cmd::DrawString>()) out.emplace_back(s->text, s->y.to_milli());
  return out;
}

}  // namespace

TEST(CompiledCss, IdenticalKeysShareOneCompileAndTheCacheKeepsThirtyTwo) {
  PdfEngine engine = build();
  const std::vector<mq::engine::HeadStyleItem> head{{"h1{color:red}", ""}};
  const auto first = mq::engine::compile_html_document(engine, "p{}", head, 0);
  const auto again = mq::engine::compile_html_document(engine, "p{}", head, 1);
  EXPECT_EQ(first.styles.get(), again.styles.get());
  // Another head media text is another key.
  const auto other = mq::engine::compile_html_document(engine, "p{}", {{"h1{color:red}", "print"}}, 0);
  EXPECT_NE(first.styles.get(), other.styles.get());
  EXPECT_EQ(first.css_bytes, 3u + 13u);
  // Eviction by insertion order: 32 more keys push the first one out even
  // though it was looked up again meanwhile.
  for (int i = 0; i < 32; ++i) mq::engine::compile_html_document(engine, "p{}/*" + std::to_string(i) + "*/", {}, 0);
  const auto evicted = mq::engine::compile_html_document(engine, "p{}", head, 0);
  EXPECT_NE(first.styles.get(), evicted.styles.get());
}

TEST(CompiledCss, RegisteringABundleEmptiesTheCache) {
  PdfEngine engine = build();
  const auto before = mq::engine::compile_html_document(engine, "p{}", {}, 0);
  ASSERT_TRUE(engine.register_bundle({{"a.css", "p{color:blue}", {}, false, mq::assets::AssetKind::Css}}).ok());
  const auto after = mq::engine::compile_html_document(engine, "p{}", {}, 0);
  EXPECT_NE(before.styles.get(), after.styles.get());
  EXPECT_EQ(after.css_bytes, 3u + 13u);
}

TEST(CompiledCss, HeadStylesAreTheStyleElementsOfTheHeadInOrder) {
  const auto doc = mq::markup::parse_html_document(
      "<html><head><style media=' print '>a{}</style><style>b{}</style></head>"
      "<body><style>c{}</style></body></html>");
  const auto items = mq::engine::document_head_style_items(*doc);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (mq::engine::HeadStyleItem{"a{}", " print "}));
  EXPECT_EQ(items[1], (mq::engine::HeadStyleItem{"b{}", ""}));
}

TEST(PageDecorations, SlotsOfTextHeadersAndFooters) {
  const std::optional<std::string> none, a = "A", b = "B", c = "C";
  struct Case {
    const std::optional<std::string> &first, &other, &last;
    uint64_t page, count;
    std::optional<std::string> header, footer;
  };
  const Case cases[] = {
      {none, b, none, 1, 3, none, "B"},  {none, b, none, 2, 3, "B", "B"}, {none, b, none, 3, 3, "B", "B"},
      {none, b, none, 1, 1, none, "B"},  {a, none, c, 1, 1, "A", "C"},     {a, b, c, 1, 2, "A", "A"},
      {a, b, c, 2, 2, "C", "C"},         {a, none, none, 2, 2, none, none},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(mq::engine::header_slot(k.first, k.other, k.last, k.page, k.count), k.header) << k.page << "/" << k.count;
    EXPECT_EQ(mq::engine::footer_slot(k.first, k.other, k.last, k.page, k.count), k.footer) << k.page << "/" << k.count;
  }
}

TEST(PageDecorations, OtherPagesBandsOnThreePagesAndTheFooterBaseline) {
  EngineBuilder b;
  b.set_header({}, "head {page}", {}, "Helvetica", 36, 18, 10, {0, 0, 0});
  b.set_footer({}, "foot {page}/{pages}", {}, "Helvetica", 20, 10, 12, {0, 0, 0});
  PdfEngine engine = build(std::move(b));
  const auto compiled = mq::engine::compile_html_document(engine, "", {}, 0);
  const auto deco = mq::engine::build_page_decorations(engine, blank_pages(3), *compiled.styles, nullptr, nullptr);
  ASSERT_TRUE(deco.overlay);
  EXPECT_FALSE(deco.background);
  ASSERT_EQ(deco.overlay->pages.size(), 3u);
  using Row = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(strings_of(deco.overlay->pages[0]), (Row{{"foot 1/3", 819890}}));
  EXPECT_EQ(strings_of(deco.overlay->pages[1]), (Row{{"head 2", 18000}, {"foot 2/3", 819890}}));
  EXPECT_EQ(strings_of(deco.overlay->pages[2]), (Row{{"head 3", 18000}, {"foot 3/3", 819890}}));

  EXPECT_EQ(mq::engine::footer_baseline(Pt::from_milli(841890), Pt::from_points(10), Pt::from_points(12)).to_milli(),
            819890);
  EXPECT_EQ(mq::engine::footer_baseline(Pt::from_points(100), Pt::from_points(95), Pt::from_points(12)).to_milli(), 0);
  // No page: empty layers, nothing drawn.
  const auto empty = mq::engine::build_page_decorations(engine, blank_pages(0), *compiled.styles, nullptr, nullptr);
  ASSERT_TRUE(empty.overlay);
  EXPECT_TRUE(empty.overlay->pages.empty());
}

TEST(PageDecorations, HtmlHeaderBlockReplacesTheTextHeaderWithOneFormPerText) {
  EngineBuilder b;
  b.set_header("text header", {}, {}, "Helvetica", 36, 18, 10, {0, 0, 0});
  b.set_header_html("<p>Page {page}</p>", "<p>Page {page}</p>", "<p>Page {page}</p>", 36, 10, 300, 30);
  PdfEngine engine = build(std::move(b));
  const auto compiled = mq::engine::compile_html_document(engine, "", {}, 0);
  const auto deco = mq::engine::build_page_decorations(engine, blank_pages(2), *compiled.styles, nullptr, nullptr);
  ASSERT_TRUE(deco.overlay);
  std::vector<std::string> ids;
  for (const auto& page : deco.overlay->pages) {
    ASSERT_EQ(page.commands.size(), 6u);
    const auto* form = page.commands[0].get_if<mq::canvas::cmd::DefineForm>();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->resource_id.rfind("hdr-", 0), 0u);
    EXPECT_EQ(form->resource_id.size(), 20u);
    ids.push_back(form->resource_id);
    EXPECT_TRUE(strings_of(page).empty());  // no text header
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST(RenderDocument, FooterLandsAfterTheBodyOnEveryPage) {
  EngineBuilder b;
  b.set_footer({}, "p. {page}", {}, "Helvetica", 20, 10, 12, {0, 0, 0});
  PdfEngine engine = build(std::move(b));
  std::string html = "<body>";
  for (int i = 0; i < 150; ++i) html += "<p>line " + std::to_string(i) + "</p>";
  const auto input = mq::engine::prepare_render_input(engine, html + "</body>", "", 0);
  auto rendered = mq::engine::render_document(engine, input);
  ASSERT_TRUE(rendered.ok()) << rendered.error().to_string();
  const auto& pages = rendered.value().document.pages;
  ASSERT_GE(pages.size(), 2u);
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto* last = pages[i].commands.back().get_if<mq::canvas::cmd::DrawString>();
    ASSERT_TRUE(last) << i;
    EXPECT_EQ(last->text, "p. " + std::to_string(i + 1));
  }
}

// A render handed its input lets the parsed document go once the story of
// its one layout pass is compiled; the passes of target counters keep it
// for the next pass. (The bytes are the same either way: HeldPages below
// renders both roads.)
TEST(RenderDocument, OnePassLetsTheDocumentGo) {
  PdfEngine engine = build();
  const std::string html = "<p><a href='#x'>to x</a></p><p id=x>x</p>";
  for (const auto& [css, released] :
       {std::pair{"", true}, std::pair{"a::after { content: target-counter(attr(href), page) }", false}}) {
    mq::engine::PreparedRenderInput input = mq::engine::prepare_render_input(engine, html, css, 0);
    const std::weak_ptr<mq::markup::DomNode> dom = input.document;
    auto rendered = mq::engine::render_document(engine, std::move(input));
    ASSERT_TRUE(rendered.ok()) << css;
    EXPECT_EQ(dom.expired(), released) << css;
    EXPECT_FALSE(rendered.value().document.pages.empty()) << css;
  }
}

TEST(BatchPipeline, ChannelCapacityAndDurationTexts) {
  EXPECT_EQ(mq::engine::batch_channel_capacity(1), 4u);
  EXPECT_EQ(mq::engine::batch_channel_capacity(8), 32u);
  EXPECT_EQ(mq::engine::batch_channel_capacity(64), 256u);
  EXPECT_EQ(mq::engine::batch_channel_capacity(1000), 256u);
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0.00ns"}, {999, "999.00ns"}, {1000, "1.00\u00b5s"}, {1250000, "1.25ms"}, {2500000000ull, "2.50s"}};
  for (const auto& [ns, text] : cases) EXPECT_EQ(mq::engine::format_duration(ns), text) << ns;
}

// Pages held packed from pagination to the writer give the bytes of pages
// held as lists: a long text, margin boxes (running content unpacks the
// pages), target counters (their page map reads packed markers), content
// wider than the page (the shrink unpacks them), forms and images.
TEST(HeldPages, PackedPagesWriteTheSameBytes) {
  std::string words;
  for (int i = 0; i < 400; ++i) words += "word" + std::to_string(i) + (i % 7 ? " " : " <b>bold</b> <i>it</i> ");
  struct Case {
    const char* name;
    std::string html, css;
  };
  const std::vector<Case> cases = {
      {"text", "<p>" + words + "</p><p id=x>" + words + "</p>", "p { font-size: 14pt }"},
      {"margin boxes", "<h1>Title</h1><p>" + words + "</p>",
       "@page { margin: 72pt; @top-center { content: \"Page \" counter(page) } } h1 { string-set: t content() }"},
      {"target counter", "<p><a href='#end'>to the end</a></p><p>" + words + "</p><p id=end>end</p>",
       "a::after { content: target-counter(attr(href), page) }"},
      {"wider than the page", "<div style='width: 2000px'>" + words + "</div>", ""},
      {"forms and images",
       "<p style='opacity: .5; transform: rotate(3deg)'>" + words +
           "</p><svg width=40 height=40><circle cx=20 cy=20 r=10 fill=red /></svg>"
           "<div style='background: linear-gradient(red, blue); height: 30px; filter: blur(2px)'></div>",
       ""},
  };
  PdfEngine engine = build();
  for (const Case& c : cases) {
    const std::string html = c.html + "<p style='break-before: page'>last</p>";
    auto packed = mq::engine::render_to_buffer(engine, html, c.css);
    ASSERT_TRUE(packed.ok()) << c.name;
    mq::engine::PreparedRenderInput input = mq::engine::prepare_render_input(engine, html, c.css, 0);
    auto rendered = mq::engine::render_document(engine, input);
    ASSERT_TRUE(rendered.ok()) << c.name;
    for (const mq::canvas::Page& page : rendered.value().document.pages) EXPECT_TRUE(page.packed.bytes.empty());
    std::vector<uint8_t> lists;
    ASSERT_TRUE(mq::engine::write_pdf_to_buffer(engine, rendered.value().document, lists).ok()) << c.name;
    EXPECT_GT(rendered.value().document.pages.size(), 1u) << c.name;
    EXPECT_EQ(packed.value(), lists) << c.name;
  }
}

// A document laid out lazily, as a render held for the writer lays it out,
// and eagerly, as a render whose pages are read lays it out: the bytes agree.
struct LazyCase {
  const char* name;
  std::string html, css;
};
void expect_lazy_bytes_equal_eager(const std::vector<LazyCase>& cases) {
  PdfEngine engine = build();
  for (const LazyCase& c : cases) {
    auto lazy = mq::engine::render_to_buffer(engine, c.html, c.css);
    ASSERT_TRUE(lazy.ok()) << c.name;
    mq::engine::PreparedRenderInput input = mq::engine::prepare_render_input(engine, c.html, c.css, 0);
    auto rendered = mq::engine::render_document(engine, input);
    ASSERT_TRUE(rendered.ok()) << c.name;
    EXPECT_GT(rendered.value().document.pages.size(), 2u) << c.name;
    std::vector<uint8_t> eager;
    ASSERT_TRUE(mq::engine::write_pdf_to_buffer(engine, rendered.value().document, eager).ok()) << c.name;
    EXPECT_TRUE(lazy.value() == eager) << c.name << ": " << lazy.value().size() << " bytes lazily, " << eager.size()
                                       << " eagerly";
  }
}

// Pages held packed go only to the writer, so the body is laid out lazily,
// as its pages come; held as lists, it is laid out whole first. Both give
// the same bytes where the whole body's height could tell otherwise:
// negative margins and margins collapsing through empty boxes after the
// page in hand, avoided breaks near a page's end, widows and orphans, a
// float, forced breaks and a body whose border and background are drawn
// around every page's fragment.
TEST(HeldPages, LazyBodyLayoutWritesTheSameBytes) {
  auto paragraphs = [](int n, int from) {
    std::string out;
    for (int i = from; i < from + n; ++i) {
      out += "<p>Paragraph " + std::to_string(i) + ":";
      for (int w = 0; w < 20 + i % 13 * 4; ++w) out += " word" + std::to_string((i * 7 + w) % 31);
      out += "</p>";
    }
    return out;
  };
  const std::vector<LazyCase> cases = {
      {"plain", paragraphs(120, 0), ""},
      {"negative margins late", paragraphs(80, 0) + "<p style='margin-top: -300pt'>up</p>" + paragraphs(20, 80) +
                                    "<div style='margin-bottom: -2000pt'></div><p>last</p>",
       ""},
      {"collapsing through empty boxes",
       paragraphs(30, 0) + "<div style='margin: 40pt 0'></div><div><div style='margin: 60pt 0'></div></div>" +
           paragraphs(30, 30) + "<div style='margin-top: 90pt'><p style='margin-top: 120pt'>deep</p></div>" +
           paragraphs(30, 60),
       "p { margin: 8pt 0 12pt }"},
      {"avoided breaks near page ends",
       [&] {
         std::string out;
         for (int i = 0; i < 40; ++i)
           out += "<h2>Heading " + std::to_string(i) + "</h2>" + paragraphs(2, i * 2) +
                  "<div style='break-inside: avoid'>" + paragraphs(3, 100 + i) + "</div>";
         return out;
       }(),
       "h2 { break-after: avoid } p { orphans: 3; widows: 3 }"},
      {"lists and a float",
       [&] {
         std::string out;
         for (int i = 0; i < 40; ++i) {
           out += "<h2>Section</h2><ul>";
           for (int k = 0; k < 5; ++k) out += "<li>item " + std::to_string(i * 5 + k) + " of the list</li>";
           out += "</ul>";
           if (i == 20) out += "<div style='float: right; width: 80pt; height: 60pt; background: #ccc'></div>";
         }
         return out;
       }(),
       ""},
      {"forced breaks", paragraphs(40, 0) + "<p style='break-before: page'>new page</p>" + paragraphs(40, 40), ""},
      {"nested in wrappers", "<main><article>" + paragraphs(60, 0) + "<p style='margin-top: -200pt'>up</p>" +
                                 paragraphs(40, 60) + "</article><p>between</p><section>" + paragraphs(40, 100) +
                                 "<div style='break-inside: avoid'>" + paragraphs(4, 140) + "</div></section></main>" +
                                 "<footer>end</footer>",
       "article { margin: 20pt 0 } section { padding-top: 10pt }"},
      {"a long table alone", [] {
         std::string out = "<table><thead><tr><th>No.</th><th>Item</th></tr></thead><tbody>";
         for (int r = 0; r < 300; ++r) out += "<tr><td>" + std::to_string(r) + "</td><td>item of the row</td></tr>";
         return out + "</tbody></table>";
       }(),
       "table { border-collapse: collapse } td, th { border: 0.5pt solid #444 }"},
      {"body border and background", paragraphs(100, 0),
       "body { border: 2pt solid #333; padding: 6pt; background: linear-gradient(#fff, #eee) }"},
  };
  expect_lazy_bytes_equal_eager(cases);
}

// The same for a box in columns the length of the document: laid out
// lazily, its children are measured as the page being filled needs them;
// balancing the last page, filling columns in turn, spanning children,
// avoided breaks, negative margins late, forced breaks and nested columns
// give the bytes of the whole measure.
TEST(HeldPages, LazyColumnLayoutWritesTheSameBytes) {
  auto paragraphs = [](int n, int from) {
    std::string out;
    for (int i = from; i < from + n; ++i) {
      out += "<p>Paragraph " + std::to_string(i) + ":";
      for (int w = 0; w < 12 + i % 11 * 5; ++w) out += " word" + std::to_string((i * 7 + w) % 31);
      out += "</p>";
    }
    return out;
  };
  const std::string cols = ".c { columns: 2; column-gap: 12pt } ";
  const std::vector<LazyCase> cases = {
      {"balanced", "<div class=c>" + paragraphs(260, 0) + "</div>", cols},
      {"balanced, three columns with rules",
       "<p>before</p><div class=c>" + paragraphs(200, 0) + "</div><p>after</p>",
       ".c { columns: 3; column-rule: 1pt solid #999 }"},
      {"auto fill", "<div class=c>" + paragraphs(200, 0) + "</div>", cols + ".c { column-fill: auto }"},
      {"spanners",
       "<div class=c>" + paragraphs(80, 0) + "<h2 class=s>Across</h2>" + paragraphs(90, 80) +
           "<h2 class=s>Again</h2>" + paragraphs(5, 170) + "</div>",
       cols + ".s { column-span: all }"},
      {"avoided breaks and negative margins late",
       [&] {
         std::string out = "<div class=c>";
         for (int i = 0; i < 30; ++i)
           out += paragraphs(4, i * 4) + "<div style='break-inside: avoid'>" + paragraphs(3, 200 + i) + "</div>";
         return out + "<p style='margin-top: -300pt'>up</p>" + paragraphs(20, 300) +
                "<div style='margin-bottom: -2000pt'></div><p>last</p></div>";
       }(),
       cols + "p { orphans: 3; widows: 3 }"},
      {"forced breaks", "<div class=c>" + paragraphs(100, 0) + "<p style='break-before: page'>new page</p>" +
                            paragraphs(100, 100) + "<p style='break-before: column'>new column</p>" +
                            paragraphs(40, 200) + "</div>",
       cols},
      {"nested columns",
       [&] {
         std::string out = "<div class=c>";
         for (int i = 0; i < 12; ++i) out += paragraphs(12, i * 12) + "<div class=c>" + paragraphs(6, 500 + i * 6) + "</div>";
         return out + "</div>";
       }(),
       cols},
      {"in a bordered box", "<section><div class=c>" + paragraphs(200, 0) + "</div></section>",
       cols + "section { border: 1pt solid #333; padding: 4pt }"},
  };
  expect_lazy_bytes_equal_eager(cases);
}

TEST(StreamedRender, HoldsTwoPagesAtMostAndWritesTheHeldBytes) {
  PdfEngine engine = build();
  std::string html = "<html><body>";
  for (int i = 0; i < 1500; ++i) html += "<p>Paragraph " + std::to_string(i) + " of a long report.</p>";
  html += "</body></html>";
  const auto held = mq::engine::render_to_buffer(engine, html, "");
  ASSERT_TRUE(held.ok());
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("mq_streamed_" + std::to_string(::getpid()) + ".pdf");
  const auto written = mq::engine::render_to_file(engine, html, "", path.string());
  ASSERT_TRUE(written.ok());
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(path);
  EXPECT_EQ(bytes, held.value());
  // Dozens of pages went through one or two at a time.
  EXPECT_GE(mq::engine::streamed_pages_held_peak(), 1u);
  EXPECT_LE(mq::engine::streamed_pages_held_peak(), 2u);
}
