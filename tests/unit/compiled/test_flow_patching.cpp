// Records patched into a cached layout: the fit rule, bound values found in
// drawn text, constraint markers, paint programs cut from a compiled page
// and spliced again (the same bytes as compiling the page), their snapshot,
// and a program whose slots name another writer's fonts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compiled/compiled_document.h"
#include "compiled/flow_pages.h"
#include "compiled/flow_program.h"
#include "engine/builder.h"
#include "engine/engine.h"
#include "pdf/content/page_encode.h"
#include "pdf/content/paint_program.h"
#include "pdf/fonts/text.h"

namespace mq = miraloten;
namespace mqc = miraloten::compiled;
namespace mqp = miraloten::pdf;
using mq::Pt;

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(FlowPatching, FitRule) {
  mqc::TextConstraint box;
  box.fit_width = 100000;
  box.run_extent = 60000;
  struct Case {
    int64_t extent;
    const char* text;
    bool fits;
  };
  const Case cases[] = {
      {100010, "a", true}, {100011, "a", false}, {80000, "a\tb", false}, {80000, "a\nb", false}, {60000, "b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(mqc::flow_text_fits(box, c.extent, c.text), c.fits) << c.extent;
  // A run within half a point of its box takes no other extent.
  box.run_extent = 99600;
  EXPECT_TRUE(mqc::flow_text_fits(box, 99600, "x"));
  EXPECT_FALSE(mqc::flow_text_fits(box, 99500, "x"));
}

TEST(FlowPatching, ConstraintMarkers) {
  auto c = mqc::parse_text_constraint("72000:400000:100000:400000:90000:-500:+250:1:r");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->origin_x, 72000);
  EXPECT_EQ(c->fit_width, 400000);
  EXPECT_EQ(c->run_extent, 90000);
  EXPECT_EQ(c->letter_spacing, -500);
  EXPECT_EQ(c->word_spacing, 250);
  EXPECT_TRUE(c->pixel_snap);
  EXPECT_EQ(c->align, 'r');
  for (const char* bad : {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:2:l", "1:2:3:4:5:6:7:0:x", "-:2:3:4:5:6:7:0:l",
                          "1:2:3:4:5:6:7:0:l:1", "1:2:3:4:5:6:7a:0:l", "99999999999999999999:2:3:4:5:6:7:0:l"})
    EXPECT_FALSE(mqc::parse_text_constraint(bad)) << bad;
}

TEST(FlowPatching, BoundValuesInDrawnText) {
  auto shared = [](const char* t) { return std::make_shared<const std::string>(t); };
  const mqc::FlowValues values = {shared("7"), shared("Paris"), shared("Paris Nord"), shared("Lyon"), shared("7")};
  const mqc::FlowValueMap map = mqc::flow_value_map(values);
  auto spans = [&](const char* text) {
    std::vector<std::string> out;
    for (const mqc::FlowMatch& m : mqc::find_bound_values_in_text(text, map))
      out.push_back(std::string(text).substr(m.start, m.end - m.start) + "@" + std::to_string(m.start));
    return out;
  };
  EXPECT_EQ(spans("7"), std::vector<std::string>{"7@0"});  // a whole short value
  EXPECT_EQ(mqc::find_bound_values_in_text("7", map)[0].value_indices->size(), 2u);
  EXPECT_TRUE(spans("Day 7").empty());                      // a short value inside a text
  EXPECT_EQ(spans("From Paris Nord to Lyon"), (std::vector<std::string>{"Paris Nord@5", "Lyon@19"}));
  EXPECT_TRUE(spans("Lyon or Lyon").empty());               // twice: not used
  EXPECT_EQ(mqc::flow_probe_text("Zoë 19z"), "Apë 20a");
}

// A variant confirmed by its probe layout stands in for the probe of a
// later layout of the same key when that layout has the same commands and
// frames its bound texts alike; otherwise the probe runs.
TEST(FlowPatching, ProbedVariantConfirmsALaterLayoutOnlyWhereItVouchesForEveryBoundText) {
  namespace cmd = mq::canvas::cmd;
  auto page = [](std::vector<std::string> texts) {
    auto doc = std::make_shared<mq::canvas::Document>();
    doc->page_size = {Pt::from_points(200), Pt::from_points(200)};
    mq::canvas::Page p;
    for (size_t i = 0; i < texts.size(); ++i)
      p.commands.push_back(cmd::DrawString{Pt::from_points(10), Pt::from_points(int32_t(20 * (i + 1))), texts[i]});
    doc->pages.push_back(std::move(p));
    return std::shared_ptr<const mq::canvas::Document>(std::move(doc));
  };
  auto patched = [](const mqc::FlowProgram& program) {
    std::vector<size_t> commands;
    for (const mqc::FlowPatch& patch : program.patches) commands.push_back(patch.command);
    return commands;
  };
  mqp::CompiledTextCache cache;
  // The probe lays the texts out again with the bound ones' values changed:
  // command i shows value bound[i], or is static (-1).
  struct Layout {
    std::vector<std::string> texts;
    std::vector<std::string> values;
    std::vector<int> bound;
  };
  const Layout* current = nullptr;
  int probes = 0;
  mqc::FlowProbe probe = [&](const mqc::FlowValues& v) -> std::optional<mq::canvas::Document> {
    ++probes;
    std::vector<std::string> texts = current->texts;
    for (size_t i = 0; i < texts.size(); ++i)
      if (int b = current->bound[i]; b >= 0) {
        const std::string& old = current->values[size_t(b)];
        texts[i].replace(texts[i].find(old), old.size(), *v[size_t(b)]);
      }
    return *page(texts);
  };
  auto compile = [&](const Layout& layout, const mqc::FlowProgram* reference) {
    current = &layout;
    probes = 0;
    mqc::FlowValues values;
    for (const std::string& v : layout.values) values.push_back(std::make_shared<const std::string>(v));
    return mqc::compile_flow_text_commands(page(layout.texts), values, nullptr, cache, probe, reference);
  };
  // The reference: "Paris" is bound in "City: Paris"; the heading is static.
  const mqc::FlowProgram reference =
      compile({{"Offices", "City: Paris", "Note 1"}, {"Paris", "Note 1"}, {-1, 0, 1}}, nullptr);
  EXPECT_EQ(probes, 1);
  ASSERT_TRUE(reference.probed);
  EXPECT_EQ(patched(reference), (std::vector<size_t>{1, 2}));
  EXPECT_TRUE(reference.static_texts->contains("Offices"));
  struct Case {
    const char* what;
    Layout layout;
    int probes;  // 0: the reference vouched
    std::vector<size_t> patched;
  };
  const Case cases[] = {
      {"the same frames", {{"Offices", "City: Lyon", "Note 22"}, {"Lyon", "Note 22"}, {-1, 0, 1}}, 0, {1, 2}},
      {"another command count",
       {{"Offices", "City: Lyon", "Note 22", "More"}, {"Lyon", "Note 22"}, {-1, 0, 1, -1}},
       1,
       {1, 2}},
      {"other bytes around the value", {{"Offices", "Town: Lyon", "Note 22"}, {"Lyon", "Note 22"}, {-1, 0, 1}}, 1, {1, 2}},
      {"a value drawn as static text too", {{"Offices", "City: Lyon", "Offices"}, {"Lyon", "Offices"}, {-1, 0, 1}}, 1, {1, 2}},
      {"a value found where the reference had none",
       {{"Lyon!", "City: Lyon", "Note 22"}, {"Lyon!", "Note 22"}, {0, -1, 1}},
       1,
       {0, 2}},
  };
  for (const Case& c : cases) {
    const mqc::FlowProgram later = compile(c.layout, &reference);
    EXPECT_EQ(probes, c.probes) << c.what;
    EXPECT_EQ(patched(later), c.patched) << c.what;
    EXPECT_EQ(later.probed, c.probes == 1) << c.what;  // only a probe makes a reference
  }
}

// A caller's note of the patch that refused the last record is checked
// first: it changes which check refuses, never the answer.
TEST(FlowPatching, MisfitNoteChangesNoAnswer) {
  namespace cmd = mq::canvas::cmd;
  auto doc = std::make_shared<mq::canvas::Document>();
  doc->page_size = {Pt::from_points(200), Pt::from_points(200)};
  mq::canvas::Page p;
  p.commands.push_back(cmd::DrawString{Pt::from_points(10), Pt::from_points(20), "Pen"});
  p.commands.push_back(cmd::DrawString{Pt::from_points(10), Pt::from_points(40), "Ann"});
  doc->pages.push_back(std::move(p));
  auto values = [](std::vector<const char*> texts) {
    mqc::FlowValues out;
    for (const char* t : texts) out.push_back(std::make_shared<const std::string>(t));
    return out;
  };
  mqp::CompiledTextCache cache;
  // "Ann" is drawn once for two value positions: a record must give both the same text.
  const auto program = std::make_shared<const mqc::FlowProgram>(mqc::compile_flow_text_commands(
      std::shared_ptr<const mq::canvas::Document>(std::move(doc)), values({"Pen", "Ann", "Ann"}), nullptr, cache));
  ASSERT_EQ(program->patches.size(), 2u);
  mqc::GlyphUseMap glyphs;
  size_t misfit = SIZE_MAX;
  EXPECT_FALSE(mqc::instantiate_flow_program(program, values({"Cup", "Bob", "Ann"}), nullptr, cache, glyphs, &misfit));
  EXPECT_EQ(misfit, 1u);
  EXPECT_FALSE(mqc::instantiate_flow_program(program, values({"Cup", "Bob", "Ann"}), nullptr, cache, glyphs, &misfit));
  EXPECT_EQ(misfit, 1u);
  const auto noted = mqc::instantiate_flow_program(program, values({"Cup", "Bob", "Bob"}), nullptr, cache, glyphs, &misfit);
  const auto plain = mqc::instantiate_flow_program(program, values({"Cup", "Bob", "Bob"}), nullptr, cache, glyphs);
  ASSERT_TRUE(noted && plain);
  ASSERT_EQ(noted->overrides.size(), 1u);
  ASSERT_EQ(noted->overrides[0].size(), plain->overrides[0].size());
  for (size_t i = 0; i < plain->overrides[0].size(); ++i) {
    EXPECT_EQ(noted->overrides[0][i].text, plain->overrides[0][i].text);
    EXPECT_EQ(noted->overrides[0][i].command_index, plain->overrides[0][i].command_index);
  }
  EXPECT_EQ(noted->overrides[0][1].text, "Bob");
}

TEST(FlowPatching, SlotBytesAndSplices) {
  mqp::TextPaintSlot slot;
  slot.y = Pt::from_points(100);
  slot.font_size = Pt::from_points(12);
  EXPECT_EQ(mqp::paint_slot_middle(Pt::from_points(792), slot), " 680 Td\n");
  EXPECT_EQ(mqp::paint_slot_prefix("F2", Pt::from_milli(10500), slot), "BT\n/F2 10.5 Tf\n");
  slot.transformed = true;
  slot.m01 = 0.5f;
  EXPECT_EQ(mqp::paint_slot_prefix("F1", Pt::from_points(12), slot), "BT\n/F1 12 Tf\n1 0.5 0 1 ");
  EXPECT_EQ(mqp::paint_slot_middle(Pt::from_points(792), slot), " 100 Tm\n");

  mqc::FlowValues none;
  mqp::PaintProgram program;
  program.segments = {std::make_shared<const std::string>("0 0 m\n")};
  mq::canvas::PageGeometry g;
  g.width = g.media_width = Pt::from_points(612);
  g.height = g.media_height = Pt::from_points(792);
  auto plain = mqp::patch_compiled_page_content(program, {}, g);
  ASSERT_TRUE(plain.ok());
  const std::string framed(plain.value().begin(), plain.value().end());
  EXPECT_NE(framed.find("0 0 m\n"), std::string::npos);
  EXPECT_EQ(framed.substr(0, 2), "q\n");

  mqp::PaintSlot text;
  text.prefix = std::make_shared<const std::string>("BT\n/F1 12 Tf\n");
  text.middle = std::make_shared<const std::string>(" 680 Td\n");
  text.command = 3;
  program.slots = {text};
  program.segments.push_back(std::make_shared<const std::string>(""));
  mqp::CompiledTextOverride ov;
  ov.command_index = 3;
  ov.text = "a(b)\\";
  ov.x = Pt::from_milli(72500);
  auto spliced = mqp::patch_compiled_page_content(program, std::vector{ov}, g);
  ASSERT_TRUE(spliced.ok());
  const std::string bytes(spliced.value().begin(), spliced.value().end());
  EXPECT_NE(bytes.find("BT\n/F1 12 Tf\n72.5 680 Td\n(a\\(b\\)\\\\) Tj\nET\n"), std::string::npos) << bytes;
  program.slots[0].glyph_encoded = true;
  ov.text.clear();
  spliced = mqp::patch_compiled_page_content(program, std::vector{ov}, g);
  ASSERT_TRUE(spliced.ok());
  EXPECT_NE(std::string(spliced.value().begin(), spliced.value().end()).find("<> Tj\nET\n"), std::string::npos);
  // One override more than the slots, or another command: refused whole.
  const char* refused = "compiled flow page bindings do not match its parallel PDF paint program";
  auto more = mqp::patch_compiled_page_content(program, std::vector{ov, ov}, g);
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().message, refused);
  ov.command_index = 4;
  EXPECT_EQ(mqp::match_paint_program(program, std::vector{ov}), mqp::PaintMismatch::Command);
}

// A splice writes the framed content in one go from the program's frame:
// the same bytes as the page wrappers give, for any geometry and text, and
// a geometry the frame was not made for (or a content without its last line
// feed) goes through the wrappers. A splice into a buffer that held another
// page gives the same bytes.
TEST(FlowPatching, FramedSpliceEqualsThePageWrappers) {
  auto geometry = [](uint8_t orientation, int bleed, bool marks) {
    mq::canvas::PageGeometry g;
    g.width = g.media_width = Pt::from_points(612);
    g.height = g.media_height = Pt::from_points(792);
    g.orientation = orientation;
    g.bleed = Pt::from_points(bleed);
    g.crop_marks = marks;
    return g;
  };
  const mq::canvas::PageGeometry geometries[] = {geometry(0, 0, false), geometry(1, 0, false), geometry(2, 9, false),
                                                 geometry(0, 0, true)};
  mqp::PaintSlot text;
  text.prefix = std::make_shared<const std::string>("BT\n/F1 12 Tf\n");
  text.middle = std::make_shared<const std::string>(" 680 Td\n");
  std::vector<uint8_t> reused(5000, 'x');
  for (const char* last : {"Q\n", "0 0 m", ""}) {
    mqp::PaintProgram program;
    program.segments = {std::make_shared<const std::string>("q\n"), std::make_shared<const std::string>(last)};
    program.slots = {text};
    for (const auto& made_for : geometries) {
      program.frame = mqp::page_content_frame(made_for);
      for (const auto& g : geometries)
        for (const char* t : {"Plain text 42", "a(b)\\", "M\xc3\xbcller \xe2\x89\xa4 \t"}) {
          mqp::CompiledTextOverride ov;
          ov.text = t;
          ov.x = Pt::from_milli(72500);
          auto framed = mqp::patch_compiled_page_content(program, std::vector{ov}, g);
          ASSERT_TRUE(framed.ok());
          ASSERT_TRUE(mqp::patch_compiled_page_content_into(program, std::vector{ov}, g, reused).ok());
          EXPECT_EQ(reused, framed.value());
          const std::string literal = "(" + mqp::encode_winansi_literal(t).body + ") Tj\n";
          std::vector<uint8_t> content;
          for (std::string_view part : {std::string_view("q\nBT\n/F1 12 Tf\n72.5 680 Td\n"), std::string_view(literal),
                                        std::string_view("ET\n"), std::string_view(last)})
            content.insert(content.end(), part.begin(), part.end());
          EXPECT_EQ(framed.value(), mqp::wrap_page_content_edge_scale(
                                        mqp::wrap_page_content_transform(std::move(content), g), g.media_height))
              << last << " " << int(made_for.orientation) << " " << int(g.orientation) << " " << t;
        }
    }
  }
}

TEST(FlowPatching, SnapshotKeepsProgramsThatNameOnlyFonts) {
  mqp::PaintProgramCache cache;
  auto with_fonts = std::make_shared<mqp::PaintProgram>();
  with_fonts->fonts = std::vector<std::string>{"Helvetica"};
  cache.insert(1, 0, with_fonts);
  cache.insert(1, 1, std::make_shared<mqp::PaintProgram>());  // draws an image: no font list
  std::vector<mqp::FontLink> links(1);
  links[0].family = "Helvetica";
  auto snapshot = mqp::snapshot_paint_program_cache(cache, links);
  EXPECT_EQ(snapshot->find(1, 0), with_fonts);
  EXPECT_EQ(snapshot->find(1, 1), nullptr);
  EXPECT_NE(cache.find(1, 1), nullptr);
  EXPECT_EQ(snapshot->font_links().size(), 1u);
  EXPECT_TRUE(mqp::snapshot_paint_program_cache(mqp::PaintProgramCache(), {})->empty());

  using mq::canvas::Command;
  namespace cmd = mq::canvas::cmd;
  std::vector<Command> page = {Command(cmd::DrawString{Pt::ZERO, Pt::ZERO, "a"}), Command(cmd::SaveState{}),
                               Command(cmd::SetFontName{"Courier"}), Command(cmd::DrawString{Pt::ZERO, Pt::ZERO, "b"}),
                               Command(cmd::RestoreState{}), Command(cmd::DrawString{Pt::ZERO, Pt::ZERO, "c"})};
  EXPECT_EQ(mqp::collect_paint_program_fonts(page), (std::vector<std::string>{"Helvetica", "Courier"}));
  page.push_back(Command(cmd::SetOpacity{0.5f, 1}));
  EXPECT_FALSE(mqp::collect_paint_program_fonts(page));
}

// The content bytes of the writer's pending page `i`, uncompressed.
std::string pending_content(const mqp::PdfWriter& w, size_t i) {
  auto encoded = mqp::run_page_encode_job(mqp::PageEncodeSettings{}, w.pending_pages.at(i));
  EXPECT_TRUE(encoded.ok());
  return std::string(encoded.value().bytes->begin(), encoded.value().bytes->end());
}

TEST(FlowPatching, SplicedPagesEqualCompiledPagesOfTheSameRecord) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "needs " << kDejaVu;
  mq::engine::EngineBuilder config;
  config.add_font_file(kDejaVu);
  auto engine = mq::engine::PdfEngine::build(config);
  ASSERT_TRUE(engine.ok());
  auto doc = mqc::compile_pdf_document(
      engine.value(),
      "<html><body style=\"font-family: 'DejaVu Sans'\"><p>Offices in Paris and Lyon</p>"
      "<p style=\"text-align: right\">City: {{city}}</p><div data-mq-bind-html=\"body\"></div></body></html>",
      "");
  ASSERT_TRUE(doc.ok());
  auto program = mqc::compiled_reflow_program(*doc.value());
  ASSERT_TRUE(program.ok());
  const mqc::BindingColumn bodies = {"<p>Total: $1,234.50</p>", "<p>Total: $99</p>"};
  const mqc::BindingColumn cities = {"Paris", "Zoë"};
  const std::vector<const mqc::BindingColumn*> columns = {&bodies, &cities};
  mqc::WorkerDom dom = mqc::clone_compiled_dom(program.value()->dom);
  mqc::GlyphUseMap glyphs;
  auto first = mqc::compile_flow_program(*program.value(), 0, dom, glyphs, columns, nullptr);
  auto second = mqc::compile_flow_program(*program.value(), 1, dom, glyphs, columns, nullptr);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(second.value().cache_hit);
  // The static "Paris" stays; the bound city and total are patched.
  std::vector<std::string> texts;
  for (const auto& ov : second.value().overrides[0]) texts.push_back(ov.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"City: Zoë", "Total: $99"}));
  // The right-aligned city moves by its change of width.
  EXPECT_NE(second.value().overrides[0][0].x, first.value().overrides[0][0].x);
  // Its glyphs are reported with their texts, "ë" among them.
  bool e_diaeresis = false;
  for (const auto& [font, map] : second.value().font_use)
    for (const auto& [g, t] : map) e_diaeresis = e_diaeresis || t == "ë";
  EXPECT_TRUE(e_diaeresis);

  auto write = [&](std::vector<mqc::FlowInstance*> records, std::shared_ptr<mqp::PaintProgramCache> cache,
                   std::vector<uint8_t>& sink) {
    auto writer = mqc::begin_compiled_output(*doc.value(), mqp::PdfSink::memory(sink));
    EXPECT_TRUE(writer.ok());
    auto w = std::make_unique<mqp::PdfWriter>(std::move(writer).value());
    mqc::FlowPageWriter state{*w, std::move(cache)};
    for (size_t r = 0; r < records.size(); ++r) {
      mqc::FlowInstance copy = *records[r];
      EXPECT_TRUE(mqc::write_compiled_flow_record(state, r, copy).ok());
    }
    return w;
  };
  std::vector<uint8_t> a, b, c;
  // Record 1 compiled (first sight of the page) and record 1 spliced into
  // the program cut from record 0's page: the same content.
  auto alone = write({&second.value()}, std::make_shared<mqp::PaintProgramCache>(), a);
  auto cache = std::make_shared<mqp::PaintProgramCache>();
  auto spliced = write({&first.value(), &second.value()}, cache, b);
  EXPECT_EQ(alone->stats.compiled_flow_parallel_pages, 0u);
  EXPECT_EQ(spliced->stats.compiled_flow_parallel_pages, 1u);
  ASSERT_TRUE(std::holds_alternative<mqp::BoundPageContent>(spliced->pending_pages.at(1).job));
  EXPECT_EQ(pending_content(*spliced, 1), pending_content(*alone, 0));

  // A program whose slots name a font this writer calls otherwise is not
  // spliced: the page is compiled again, with the same bytes.
  auto foreign = std::make_shared<mqp::PaintProgram>(*cache->find(first.value().program->serial, 0));
  for (auto& slot : foreign->slots) slot.resource_name = "F9";
  auto stale = std::make_shared<mqp::PaintProgramCache>();
  stale->insert(first.value().program->serial, 0, foreign);
  auto relinked = write({&second.value()}, stale, c);
  EXPECT_EQ(relinked->stats.compiled_flow_parallel_pages, 0u);
  EXPECT_EQ(pending_content(*relinked, 0), pending_content(*alone, 0));
}

}  // namespace
