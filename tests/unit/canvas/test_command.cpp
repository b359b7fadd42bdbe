/*
 * Checks Command as a value type: which variant index and name an alternative has, how copies
 * relate to their source, and what text debug_string gives. Commands nest, because a form
 * definition carries its own command list, so a copy has to reach through those lists while table
 * semantics stay one shared node. Meta keys have two storage forms, interned and owned, and the
 * tests overwrite the source strings to show that neither form depends on them. Boxed optional
 * fields are put through copy, move and reset and then compared by value.
 */
#include <gtest/gtest.h>

#include <memory>

#include "canvas/command.h"

using namespace miraloten;
using namespace miraloten::canvas;

// Samples positions across the variant instead of listing it whole. An alternative inserted or
// removed before a sampled one shifts its index, so a new command between Meta (7) and
// SetBlendMode (16) would make the checks from 16 onwards fail.
TEST(Command, VariantOrder) {
  struct Case {
    Command c;
    size_t index;
    const char* name;
  } cases[] = {
      {cmd::SaveState{}, 0, "SaveState"},
      {cmd::Meta{}, 7, "Meta"},
      {cmd::SetBlendMode{}, 16, "SetBlendMode"},
      {cmd::ShadingFill{}, 23, "ShadingFill"},
      {cmd::FillStrokeEvenOdd{}, 32, "FillStrokeEvenOdd"},
      {cmd::DrawImage{}, 38, "DrawImage"},
      {cmd::DrawMaskedForm{}, 43, "DrawMaskedForm"},
      {cmd::BeginTag{}, 44, "BeginTag"},
      {cmd::EndMarkedContent{}, 49, "EndMarkedContent"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.c.index(), c.index);
    EXPECT_STREQ(command_name(c.c), c.name);
  }
  // The numeric values are pinned through a cast, so adding an enumerator ahead of these two is
  // caught even though the names still compile.
  EXPECT_EQ(uint8_t(BlendMode::PlusDarker), 17);
  EXPECT_EQ(uint8_t(MaskComposite::Exclude), 4);
}

TEST(Command, CloneIsDeepButSharesTableSemantics) {
  // The node is const and held by shared_ptr, which is what makes sharing it between copies
  // harmless: no holder can alter it through this pointer.
  auto node = std::make_shared<const TableSemanticNode>(TableSemanticNode{7, 1, 2, std::nullopt, std::nullopt, {}, {}});
  cmd::BeginTag tag;
  tag.role = "TD";
  tag.table_semantics = node;
  Command form = cmd::DefineForm{"F", Pt::from_points(1), Pt::from_points(1), {tag, cmd::Meta{"k", "v"}}};
  Command copy = form;
  auto& inner = copy.get_if<cmd::DefineForm>()->commands;
  // The edit goes through the copy's nested list. If the copy shared that list with form, the next
  // check would read "changed" instead of "v".
  inner[1].get_if<cmd::Meta>()->value = "changed";
  EXPECT_EQ(form.get_if<cmd::DefineForm>()->commands[1].get_if<cmd::Meta>()->value, "v");
  // Compares addresses, not contents: after two levels of copying, the tag still points at the
  // node made above.
  EXPECT_EQ(inner[0].get_if<cmd::BeginTag>()->table_semantics.get(), node.get());
  EXPECT_NE(copy, form);
}

TEST(Command, MetaKeysAreValuesWhetherInternedOrOwned) {
  // A marker key is held as a view of the vocabulary, whatever string it was
  // made from; any other key is owned. Both copy, move and compare as text.
  std::string built = std::string("__mq_") + "bbox";
  cmd::Meta marker{built, "1,2,3,4"};
  // Overwriting the source exposes a key that kept a view of the caller's buffer, since it would
  // no longer read as the marker.
  built.assign("overwritten");
  EXPECT_TRUE(marker.key.interned());
  EXPECT_EQ(marker.key, "__mq_bbox");

  // At 45 characters this exceeds the inline buffer of common std::string implementations, so the
  // owned key is tested with heap text. Refilling source at the same length then overwrites its
  // storage in place, and a key that still viewed it would read as x's.
  const std::string long_key = "data-" + std::string(40, 'k');
  std::string source = long_key;
  cmd::Meta other{source, "v"};
  source.assign(long_key.size(), 'x');
  EXPECT_FALSE(other.key.interned());
  EXPECT_EQ(other.key, long_key);

  cmd::Meta copy = other;
  other = marker;  // the owned key is released, the copy keeps its own
  EXPECT_EQ(copy.key, long_key);
  EXPECT_EQ(other, marker);
  // Assigning through a reference makes this a self-assignment, which must not release the owned
  // text before copying it.
  cmd::Meta& same = copy;
  copy = same;
  EXPECT_EQ(copy.key, long_key);
  cmd::Meta moved = std::move(copy);
  EXPECT_EQ(moved.key.view(), long_key);
  EXPECT_NE(moved, marker);
  EXPECT_TRUE(cmd::Meta{}.key.empty());
  // Every vocabulary key is found from a copy of its text; a key of the same
  // length but another text is owned.
  const auto vocabulary = meta_key_vocabulary();
  for (size_t i = 0; i < vocabulary.size(); ++i) {
    const std::string text(vocabulary[i]);
    const MetaKey key(text);
    EXPECT_TRUE(key.interned()) << text;
    // Vocabulary numbers start at one, because zero is what an owned key reports: entry 0 has
    // number 1.
    EXPECT_EQ(key.vocabulary_number(), i + 1) << text;
    // Equal data pointers prove that the view refers to the vocabulary's own characters and not to
    // the local copy in text.
    EXPECT_EQ(key.view().data(), vocabulary[i].data()) << text;
    EXPECT_EQ(MetaKey::from_vocabulary(i).view(), key.view()) << text;
    EXPECT_EQ(MetaKey::from_vocabulary(i).vocabulary_number(), i + 1) << text;
    std::string near = text;
    // Only the first character changes, and the y/z choice guarantees a difference even for a key
    // starting with z. For example, "__mq_bbox" becomes "z_mq_bbox".
    near.front() = near.front() == 'z' ? 'y' : 'z';
    EXPECT_FALSE(MetaKey(near).interned()) << near;
    EXPECT_EQ(MetaKey(near).vocabulary_number(), 0u) << near;
  }
  EXPECT_EQ(Command(cmd::Meta{std::string(), "v"}), Command(cmd::Meta{"", "v"}));
}

TEST(Command, BoxedFieldsCopyDeepAndCompareByValue) {
  // Rare large fields live behind a pointer: copies must not share them, and
  // present, absent and moved-from fields compare as the values they hold.
  PaintFilterSpec blur;
  blur.blur_radius = Pt::from_points(3);
  cmd::DrawFilteredForm form{Pt(), Pt(), Pt(), Pt(), "F", blur, true};
  cmd::DrawFilteredForm copy = form;
  // Replaces the whole box in the copy; form must still read 3 pt afterwards.
  copy.filter = PaintFilterSpec{};
  EXPECT_EQ(form.filter->blur_radius, Pt::from_points(3));
  EXPECT_NE(form, copy);
  cmd::DrawFilteredForm moved = std::move(copy);
  EXPECT_EQ(moved.filter, cmd::DrawFilteredForm{}.filter);
  EXPECT_EQ(copy.filter->blur_radius, Pt());  // NOLINT: a moved-from box reads as the default

  cmd::BeginTag tag;
  tag.role = "Figure";
  tag.alt = std::optional<std::string>("a cat");
  cmd::BeginTag other = tag;
  other.alt.reset();
  EXPECT_EQ(tag.alt, "a cat");
  EXPECT_FALSE(other.alt.has_value());
  EXPECT_NE(tag, other);
  // Assigning equal text again restores equality although the two fields were filled separately,
  // so the comparison looks at the text and not at the pointer.
  other.alt = std::string("a cat");
  EXPECT_EQ(tag, other);
  EXPECT_EQ(std::optional<std::string>(tag.alt), "a cat");
}

// Pt prints its raw fixed-point integer with 32 fractional bits: 1 pt is 1 * 2^32 = 4294967296 and
// 2 pt is 8589934592.
TEST(Command, DebugForm) {
  struct Case {
    Command c;
    const char* text;
  } cases[] = {
      {cmd::SaveState{}, "SaveState"},
      {cmd::Translate{Pt::from_points(1), Pt()}, "Translate(Pt(I32F32(4294967296)), Pt(I32F32(0)))"},
      {cmd::Meta{"__mq_page_size", "612000,792000"}, "Meta { key: \"__mq_page_size\", value: \"612000,792000\" }"},
      {cmd::SetFillColor{Color{1, 0, 0.5f}}, "SetFillColor(Color { r: 1.0, g: 0.0, b: 0.5 })"},
      {cmd::ClipPath{true}, "ClipPath { evenodd: true }"},
      {cmd::BeginArtifact{}, "BeginArtifact { subtype: None }"},
      {cmd::SetDash{{Pt::from_points(2)}, Pt()}, "SetDash { pattern: [Pt(I32F32(8589934592))], phase: Pt(I32F32(0)) }"},
      {cmd::DefineForm{"F", Pt(), Pt(), {cmd::Fill{}}},
       "DefineForm { resource_id: \"F\", width: Pt(I32F32(0)), height: Pt(I32F32(0)), commands: [Fill] }"},
      {cmd::DrawString{Pt(), Pt(), "a\"b\n"}, "DrawString { x: Pt(I32F32(0)), y: Pt(I32F32(0)), text: \"a\\\"b\\n\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.c), c.text);
}
