// Finished pages held packed: every command kind round trips, commands kept
// whole stay the same objects, and bytes the packer did not write are an
// internal failure rather than a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "canvas/canvas_test_support.h"
#include "canvas/meta.h"
#include "canvas/packed.h"
#include "core/result.h"

namespace mq = miraloten;
using mq::Pt;
using mq::canvas::Command;
using mq::canvas::Page;
using mq::canvas::PackedCommands;
namespace cmd = mq::canvas::cmd;
namespace canvas = mq::canvas;
using mq::canvas::testing::pt;

namespace {

Pt raw(int64_t r) { return Pt::from_raw(r); }

// Every kind, with the values that stress the form: negative and extreme
// lengths, NaN-free odd floats, empty and non-ASCII strings, present and
// absent optionals, owned and vocabulary Meta keys.
std::vector<Command> every_command() {
  canvas::TableSemanticNode node;
  node.table_key = 1ull << 40;
  node.header_cells = std::vector<uint64_t>{1, 2};
  canvas::PaintFilterSpec filter;
  filter.blur_radius = pt(2);
  filter.operations = {canvas::filter_op::Url{"#f"}};
  std::vector<Command> out = {
      cmd::SaveState{}, cmd::RestoreState{}, cmd::Translate{raw(INT64_MIN), raw(INT64_MAX)},
      cmd::CssTransformOrigin{raw(-1), raw(1), true}, cmd::Scale{2, -0.5f}, cmd::Rotate{1e-30f},
      cmd::ConcatMatrix{1, 0.5f, -0.5f, 1, Pt::from_milli(100), Pt::from_milli(-200)},
      cmd::Meta{canvas::markers::OWNER_ID, "id-1"}, cmd::Meta{"k\u00e9y", ""}, cmd::Meta{"", "v"},
      cmd::SetFillColor{{0.1f, 0.2f, 0.3f}}, cmd::SetStrokeColor{{1, 1, 0}}, cmd::SetLineWidth{Pt::from_milli(750)},
      cmd::SetLineCap{2}, cmd::SetLineJoin{255}, cmd::SetMiterLimit{pt(10)},
      cmd::SetDash{{pt(3), Pt::from_milli(1500)}, Pt::from_milli(250)}, cmd::SetDash{{}, Pt::ZERO},
      cmd::SetOpacity{0.5f, 0.25f}, cmd::SetBlendMode{canvas::BlendMode::PlusDarker},
      cmd::ApplyBackdropFilter{pt(1), pt(2), pt(3), pt(4), pt(5), filter}, cmd::SetFontName{"DejaVu Sans"},
      cmd::SetFontSize{pt(12)}, cmd::SetTextRenderingMode{7}, cmd::ClipRect{pt(1), pt(2), pt(3), pt(4)},
      cmd::ClipPath{true}, cmd::ShadingFill{canvas::shading::Axial{0, 0, 1, 1, {{0, {1, 0, 0}, 1}}}},
      cmd::MoveTo{pt(1), pt(2)}, cmd::LineTo{pt(-3), pt(4)}, cmd::CurveTo{pt(1), pt(2), pt(3), pt(4), pt(5), pt(6)},
      cmd::ClosePath{}, cmd::Fill{}, cmd::FillEvenOdd{}, cmd::Stroke{}, cmd::FillStroke{}, cmd::FillStrokeEvenOdd{},
      cmd::DrawString{Pt::from_milli(72000), Pt::from_milli(100500), "Total: \u20ac1,234.50"},
      cmd::DrawStringTransformed{pt(1), pt(2), "r\u00f6t", 0, 1, -1, 0},
      cmd::DrawGlyphRun{pt(1), pt(2), {3, 65535}, {{raw(2576980377), Pt::ZERO}, {raw(-7), raw(1)}}, 1, 0, 0.2f, 1, true},
      cmd::DrawGlyphRun{pt(1), pt(2), {}, {}},
      cmd::DrawSyntheticBoldGlyphRun{pt(1), pt(2), {5}, {{pt(6), Pt::ZERO}}, {{raw(10), raw(-10)}}, Pt::from_milli(300)},
      cmd::DrawRect{pt(1), pt(2), pt(3), pt(4)},
      cmd::DrawImage{pt(1), pt(2), pt(3), pt(4), "img1", true, std::nullopt},
      cmd::DrawImage{pt(1), pt(2), pt(3), pt(4), "img2", false, canvas::ImageSourceClip{pt(1), pt(2), pt(3), pt(4), true}},
      cmd::DefineForm{"inner", pt(10), pt(20), {cmd::DrawRect{pt(0), pt(0), pt(1), pt(1)}}},
      cmd::DefineIsolatedForm{"outer", pt(30), pt(40), {cmd::Fill{}}},
      cmd::DrawForm{pt(1), pt(2), pt(3), pt(4), "form1"},
      cmd::DrawFilteredForm{pt(1), pt(2), pt(3), pt(4), "form2", filter, true},
      cmd::DrawMaskedForm{pt(1), pt(2), pt(3), pt(4), "form3", {{"m1", canvas::MaskMode::Luminance, canvas::MaskComposite::Exclude}}},
      cmd::BeginTag{"P", 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, nullptr},
      cmd::BeginTag{"TD", 4, "alt", "Row", 2, 7, true, 2, 4294967295u, nullptr},
      cmd::BeginTag{"TH", std::nullopt, std::nullopt, "Col", 1, 0, false, std::nullopt, 3,
                    std::make_shared<const canvas::TableSemanticNode>(node)},
      cmd::BeginTagActualText{"Span", 9, "fi"}, cmd::EndTag{}, cmd::BeginArtifact{"Pagination"},
      cmd::BeginArtifact{std::nullopt}, cmd::BeginOptionalContent{"layer"}, cmd::EndMarkedContent{},
  };
  return out;
}

}  // namespace

TEST(PackedCommands, EveryKindRoundTripsCopiedAndMoved) {
  const std::vector<Command> commands = every_command();
  std::vector<bool> seen(std::variant_size_v<canvas::CommandVariant>);
  for (const Command& c : commands) seen[c.index()] = true;
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "kind " << i << " untested";

  PackedCommands packed = canvas::pack_commands(std::vector<Command>(commands));
  EXPECT_EQ(packed.count, commands.size());
  EXPECT_EQ(canvas::unpack_commands(packed), commands);  // a copy: `packed` stays whole
  EXPECT_EQ(canvas::unpack_commands(packed), commands);
  // Each command alone, so that a field written and not read shows as its own kind.
  for (const Command& c : commands)
    EXPECT_EQ(canvas::unpack_commands(canvas::pack_commands({c})), std::vector<Command>{c}) << canvas::command_name(c);
  // Moved out, the kept commands are the same objects: table semantics stay shared.
  const auto* tag = commands[commands.size() - 7].get_if<cmd::BeginTag>();
  ASSERT_TRUE(tag && tag->table_semantics);
  std::vector<Command> back = canvas::unpack_commands(std::move(packed));
  EXPECT_EQ(back, commands);
  EXPECT_EQ(back[commands.size() - 7].get_if<cmd::BeginTag>()->table_semantics, tag->table_semantics);
  // A vocabulary key comes back held by view, an unknown one owned.
  for (const Command& c : back)
    if (const auto* meta = c.get_if<cmd::Meta>())
      EXPECT_EQ(meta->key.interned(), meta->key == canvas::markers::OWNER_ID || meta->key.empty());
}

TEST(PackedCommands, PagesPackUnpackAndReadInEitherForm) {
  Page page{every_command()};
  const std::vector<Command> original = page.commands;
  std::vector<Command> scratch;
  EXPECT_EQ(canvas::page_commands(page, scratch).data(), page.commands.data());

  canvas::pack_page(page);
  EXPECT_TRUE(canvas::is_packed(page));
  EXPECT_TRUE(page.commands.empty());
  const std::span<const Command> view = canvas::page_commands(page, scratch);
  EXPECT_TRUE(std::equal(view.begin(), view.end(), original.begin(), original.end()));
  EXPECT_TRUE(canvas::is_packed(page));  // reading leaves the page packed
  canvas::pack_page(page);               // packing twice changes nothing
  EXPECT_EQ(canvas::unpack_commands(page.packed), original);

  std::vector<Page> pages{page, Page{}, Page{{cmd::Fill{}}}};
  EXPECT_TRUE(canvas::any_packed(pages));
  canvas::unpack_pages(pages);
  EXPECT_FALSE(canvas::any_packed(pages));
  EXPECT_EQ(pages[0].commands, original);
  EXPECT_TRUE(pages[1].commands.empty());
  // An empty page has no packed form: it stays as it is.
  Page empty;
  canvas::pack_page(empty);
  EXPECT_FALSE(canvas::is_packed(empty));
  // Equal pages pack to equal bytes (what comparing whole passes relies on).
  Page a{original}, b{original};
  canvas::pack_page(a);
  canvas::pack_page(b);
  EXPECT_EQ(a.packed.bytes, b.packed.bytes);
}

TEST(PackedCommands, BytesItDidNotWriteFailCleanly) {
  const std::vector<Command> commands = every_command();
  const PackedCommands good = canvas::pack_commands(std::vector<Command>(commands));
  auto fails = [](const PackedCommands& p) {
    try {
      (void)canvas::unpack_commands(p);
      return false;
    } catch (const mq::InternalFailure&) {
      return true;
    }
  };
  // Every truncation, one command more or fewer than the bytes hold, a kept
  // command missing or left over, an unknown tag and a kept kind in the bytes.
  for (size_t n = 0; n < good.bytes.size(); ++n) {
    PackedCommands cut = good;
    cut.bytes.resize(n);
    EXPECT_TRUE(fails(cut)) << "cut at " << n;
  }
  for (int64_t delta : {-1, 1}) {
    PackedCommands p = good;
    p.count = uint64_t(int64_t(p.count) + delta);
    EXPECT_TRUE(fails(p));
  }
  PackedCommands huge = good;
  huge.count = UINT64_MAX;
  EXPECT_TRUE(fails(huge));
  PackedCommands missing = good;
  missing.kept.pop_back();
  EXPECT_TRUE(fails(missing));
  PackedCommands extra = good;
  extra.kept.push_back(cmd::Fill{});
  EXPECT_TRUE(fails(extra));
  for (uint8_t tag : {uint8_t(50), uint8_t(200), uint8_t(canvas::CommandVariant(cmd::ShadingFill{}).index())}) {
    PackedCommands p;
    p.bytes = {tag, 0, 0, 0, 0, 0, 0, 0};
    p.count = 1;
    EXPECT_TRUE(fails(p)) << int(tag);
  }
  // Random changes to good bytes: each decodes or fails, never faults or
  // allocates beyond what the bytes can describe.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    PackedCommands p = good;
    for (int k = 0; k < 1 + round % 4; ++k) p.bytes[random() % p.bytes.size()] = uint8_t(random());
    try {
      (void)canvas::unpack_commands(p);
    } catch (const mq::InternalFailure&) {
    }
  }
}

TEST(PackedCommands, MarkersAloneComeWithTheirPositions) {
  const std::vector<Command> commands = every_command();
  const PackedCommands packed = canvas::pack_commands(std::vector<Command>(commands));
  std::vector<Command> markers{cmd::Fill{}};  // what was there is replaced
  std::vector<size_t> positions{99};
  // A vocabulary key and an owned one asked for; the third Meta's key is not.
  const std::string_view keys[] = {canvas::markers::OWNER_ID, "k\u00e9y", canvas::markers::PAGE_SIZE};
  canvas::unpack_markers(packed, keys, markers, positions);
  std::vector<Command> expected;
  std::vector<size_t> expected_positions;
  for (size_t i = 0; i < commands.size(); ++i)
    if ((commands[i].is<cmd::Meta>() && commands[i].get_if<cmd::Meta>()->key != "") ||
        commands[i].is<cmd::DefineForm>() || commands[i].is<cmd::DefineIsolatedForm>()) {
      expected.push_back(commands[i]);
      expected_positions.push_back(i);
    }
  EXPECT_EQ(markers, expected);
  EXPECT_EQ(positions, expected_positions);
  PackedCommands cut = packed;
  cut.bytes.pop_back();
  EXPECT_THROW(canvas::unpack_markers(cut, keys, markers, positions), mq::InternalFailure);
}
