// The text properties through the dispatcher: the keyword slots with their
// CSS-wide codes, pending texts and revert-layer marks; alignment,
// indentation, spacing, initial-letter; direction, writing modes and
// vertical-align; decoration, emphasis and shadows; border-spacing and the
// background position axes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "property_test_support.h"

using namespace miraloten;
using namespace miraloten::css;
using namespace miraloten::css::testing;

namespace {

// A record holds its text slots only once something has created them, so a refused value on a
// fresh record may leave r.text empty. The shared default block then answers with untouched slots,
// which the tables below expect to read 255. Otherwise the reference points into r and must not
// outlive it.
const TextSlots& text_of(const SpecifiedValues& r) {
  static const TextSlots kEmpty;
  return r.text ? *r.text : kEmpty;
}

// Turns a property name into a pointer to member, so that a table row can pick the byte it checks.
// Aliases such as word-wrap and overflow-wrap lead to one slot. A name without a line here falls
// through to text_orientation, so a new property in the tables needs its own line first, or the
// test would look at the wrong byte.
uint8_t TextSlots::*slot_of(std::string_view name) {
  if (name == "white-space-collapse") return &TextSlots::white_space;
  if (name == "text-wrap-mode") return &TextSlots::text_wrap_mode;
  if (name == "text-wrap-style") return &TextSlots::text_wrap_style;
  if (name == "word-break") return &TextSlots::word_break;
  if (name == "line-break") return &TextSlots::line_break;
  if (name == "overflow-wrap" || name == "word-wrap") return &TextSlots::overflow_wrap;
  if (name == "hyphens" || name == "-webkit-hyphens") return &TextSlots::hyphens;
  if (name == "text-justify") return &TextSlots::text_justify;
  if (name == "text-align") return &TextSlots::text_align;
  if (name == "text-align-last") return &TextSlots::text_align_last;
  if (name == "text-transform") return &TextSlots::text_transform;
  if (name == "unicode-bidi") return &TextSlots::unicode_bidi;
  if (name == "writing-mode") return &TextSlots::writing_mode;
  return &TextSlots::text_orientation;
}

}  // namespace

// Keyword codes, the CSS-wide keywords as each property maps them, and the
// cases each one refuses.
TEST(TextKeywords, CodesPerProperty) {
  // A code has meaning only within its property: inherit is 7 for white-space-collapse, 5 for
  // word-break and 3 for overflow-wrap. In text-align it shares code 2 with match-parent, so the
  // two cannot be told apart afterwards.
  struct Case {
    const char* name;
    const char* value;
    int code;  // -1: refused
  } cases[] = {
      {"white-space-collapse", "preserve", 3},  {"white-space-collapse", "PRESERVE-SPACES", 6},
      {"white-space-collapse", "inherit", 7},   {"white-space-collapse", "initial", 8},
      {"white-space-collapse", "normal", -1},   {"text-wrap-mode", "nowrap", 1},
      {"text-wrap-mode", "revert", 2},          {"text-wrap-mode", "foo", -1},
      {"text-wrap-mode", "", -1},               {"text-wrap-style", "avoid-orphans", 4},
      {"text-wrap-style", "unset", 5},          {"word-break", "keep-all", 3},
      {"word-break", "inherit", 5},             {"word-break", "initial", 6},
      {"word-break", "anywhere", -1},           {"word-break", "var(--w)", -1},
      {"line-break", "anywhere", 4},            {"line-break", "initial", 6},
      {"word-wrap", "anywhere", 2},             {"overflow-wrap", "inherit", 3},
      {"-webkit-hyphens", "auto", 2},           {"hyphens", "initial", 4},
      {"text-justify", "distribute", 3},        {"text-justify", "revert", 4},
      {"text-align", "inherit", 2},             {"text-align", "match-parent", 2},
      {"text-align", "revert", 0},              {"text-align", "justify-all", 7},
      {"text-align-last", "match-parent", 1},
      {"text-align-last", "revert", 8},         {"text-align-last", "unset", 7},
      {"text-align-last", "var(--a)", -1},      {"text-transform", "unset", 4},
      {"text-transform", "Capitalize", 3},      {"text-transform", "full-width", -1},
      {"unicode-bidi", "unset", 7},             {"unicode-bidi", "isolate-override", 4},
      {"writing-mode", "tb", 2},                {"writing-mode", "tb-lr", 2},
      {"writing-mode", "tb-rl", 1},             {"writing-mode", "lr-tb", 0},
      {"writing-mode", "rl-tb", -1},            {"text-orientation", "sideways-right", 2},
      {"text-orientation", "unset", 3},         {"text-orientation", "revert", 4},
  };
  for (const Case& c : cases) {
    // A new record for each row keeps an earlier accepted value from standing in the slot when a
    // later row expects 255.
    SpecifiedValues r;
    const bool ok = set(r, c.name, c.value);
    // writing-mode reports success even for a text it cannot read. The row "rl-tb" has code -1, so
    // set() must return true there while the slot still reads 255.
    const bool always = std::string_view(c.name) == "writing-mode";
    EXPECT_EQ(ok, c.code >= 0 || always) << c.name << ": " << c.value;
    // The name picks the member pointer and text_of() the block it applies to; -1 in the table
    // turns into 255, the value of an empty slot.
    EXPECT_EQ(text_of(r).*slot_of(c.name), c.code < 0 ? 255 : c.code) << c.name << ": " << c.value;
  }
  // direction lives in the record itself.
  SpecifiedValues d;
  // slot_of() cannot reach direction, because it is no member of TextSlots, so its codes are
  // checked by hand: 2 for unset and 3 for revert.
  EXPECT_TRUE(set(d, "direction", "unset"));
  EXPECT_EQ(d.direction, 2);
  EXPECT_TRUE(set(d, "direction", "revert"));
  EXPECT_EQ(d.direction, 3);
  expect_refused(d, "direction", "auto");
}

TEST(TextKeywords, PendingTextsAndRevertLayerMarks) {
  // Properties with a pending text keep a var() value in lower case.
  for (const char* name : {"line-break", "hyphens", "text-wrap-mode", "text-wrap-style", "text-justify",
                           "white-space-collapse"}) {
    // ok tells about the last declaration only: white-space-collapse refuses "normal" in the table
    // above, and the pair still counts as taken. Where "normal" does read, the var() text that
    // follows has to empty the slot again.
    auto [ok, r] = run({{name, "normal"}, {name, " VAR(--K) "}});
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(text_of(r).*slot_of(name), 255) << name;
  }
  auto [ok, r] = run({{"line-break", "Var(--L)"}});
  // The custom property name is folded along with the function name, so --L is stored as --l.
  EXPECT_EQ(r.text->line_break_pending, "var(--l)");
  // A keyword that reads must drop the waiting text, otherwise the record would hold both a value
  // and a pending text for one property.
  EXPECT_TRUE(set(r, "line-break", "strict"));
  EXPECT_FALSE(r.text->line_break_pending);

  // revert-layer empties the slot and sets the mark; any other value clears
  // the mark again.
  const std::pair<const char*, RevertFlag> marks[] = {
      {"word-break", RevertFlag::WordBreak},   {"text-align", RevertFlag::TextAlign},
      {"text-transform", RevertFlag::TextTransform}, {"writing-mode", RevertFlag::WritingMode},
      {"direction", RevertFlag::Direction},    {"text-orientation", RevertFlag::TextOrientation}};
  for (const auto& [name, flag] : marks) {
    // The record is new for each property, so a mark left by one name cannot satisfy the check for
    // another.
    SpecifiedValues m;
    EXPECT_TRUE(set(m, name, "Revert-Layer")) << name;
    EXPECT_TRUE(m.revert_layer.test(flag)) << name;
    EXPECT_TRUE(set(m, name, "initial")) << name;
    EXPECT_FALSE(m.revert_layer.test(flag)) << name;
  }
  // A writing mode that does not read is taken and changes nothing.
  SpecifiedValues w = run({{"writing-mode", "vertical-lr"}}).second;
  EXPECT_TRUE(set(w, "writing-mode", "garbage"));
  // 2 is the code that vertical-lr stored before; a reset to 255 here would lose an earlier valid
  // declaration.
  EXPECT_EQ(w.text->writing_mode, 2);
}

TEST(WhiteSpace, ShorthandsAndTheirPendingTexts) {
  // Runs one shorthand and returns the two longhand slots it fills, given as member pointers. The
  // bytes are widened to int so that -1 for a refusal cannot be mistaken for a stored code or for
  // the empty 255.
  auto pair = [](const char* name, const char* v, uint8_t TextSlots::*a, uint8_t TextSlots::*b) {
    auto [ok, r] = run({{name, v}});
    return ok ? std::pair<int, int>{text_of(r).*a, text_of(r).*b} : std::pair<int, int>{-1, -1};
  };
  // In the pairs below the first number is the collapse slot and the second the wrap slot.
  auto ws = [&](const char* v) { return pair("white-space", v, &TextSlots::white_space, &TextSlots::text_wrap_mode); };
  // The same numbers as the longhands would store: 3 is preserve in the keyword table, and 0 is
  // the wrap mode that goes with it.
  EXPECT_EQ(ws("PRE-WRAP"), (std::pair<int, int>{3, 0}));
  EXPECT_EQ(ws("nowrap"), (std::pair<int, int>{2, 1}));
  // The code for preserve depends on the other half: it is 3 when lines wrap, but 1 together with
  // nowrap. The order of the two words makes no difference, as the next line shows.
  EXPECT_EQ(ws("preserve nowrap"), (std::pair<int, int>{1, 1}));
  EXPECT_EQ(ws("nowrap preserve"), (std::pair<int, int>{1, 1}));
  EXPECT_EQ(ws("break-spaces nowrap"), (std::pair<int, int>{4, 1}));
  EXPECT_EQ(ws("preserve-breaks"), (std::pair<int, int>{5, 0}));
  // A CSS-wide keyword is written to both slots in the numbering of each longhand, so inherit
  // becomes 7 on the left and 2 on the right.
  EXPECT_EQ(ws("Inherit"), (std::pair<int, int>{7, 2}));
  EXPECT_EQ(ws("initial"), (std::pair<int, int>{8, 3}));
  // Either half may be given once. The one-word values normal and pre already decide both halves,
  // so they take no partner, and neither does inherit.
  for (const char* bad : {"nowrap nowrap", "preserve collapse", "inherit nowrap", "normal nowrap", "pre nowrap", ""})
    EXPECT_EQ(ws(bad), (std::pair<int, int>{-1, -1})) << bad;

  auto tw = [&](const char* v) { return pair("text-wrap", v, &TextSlots::text_wrap_mode, &TextSlots::text_wrap_style); };
  // A half that the text leaves out is still written: balance names only the style, and the wrap
  // mode is set to 0.
  EXPECT_EQ(tw("balance"), (std::pair<int, int>{0, 1}));
  EXPECT_EQ(tw("nowrap pretty"), (std::pair<int, int>{1, 3}));
  EXPECT_EQ(tw("pretty nowrap"), (std::pair<int, int>{1, 3}));
  EXPECT_EQ(tw("unset"), (std::pair<int, int>{2, 5}));
  // Two words for the same half are refused: wrap and nowrap are both modes, balance and stable
  // both styles.
  for (const char* bad : {"wrap nowrap", "", "balance stable"}) EXPECT_EQ(tw(bad), (std::pair<int, int>{-1, -1})) << bad;

  // One marked text in both pending slots, lower case.
  auto [ok, r] = run({{"white-space", "pre"}, {"white-space", "var(--WS)"}});
  ASSERT_TRUE(ok);
  // pre had filled this slot; the var() value must empty it, since its result is not known yet.
  EXPECT_EQ(r.text->white_space, 255);
  // The prefix names the shorthand, which tells this text from a longhand's own pending text such
  // as "var(--l)" above. It has to be the same in both slots, because the value can be split into
  // halves only after substitution.
  EXPECT_EQ(r.text->white_space_pending, "__miraloten_white_space_shorthand__:var(--ws)");
  EXPECT_EQ(r.text->text_wrap_mode_pending, "__miraloten_white_space_shorthand__:var(--ws)");
  auto [ok2, r2] = run({{"text-wrap", "var(--T) balance"}});
  // The readable word balance is not applied early; it stays in the text and waits together with
  // the var().
  EXPECT_EQ(r2.text->text_wrap_style_pending, "__miraloten_text_wrap_shorthand__:var(--t) balance");
  // revert-layer marks both longhands.
  auto [ok3, r3] = run({{"white-space", "revert-layer"}});
  EXPECT_TRUE(r3.revert_layer.test(RevertFlag::WhiteSpace));
  EXPECT_TRUE(r3.revert_layer.test(RevertFlag::TextWrapMode));
}

TEST(HyphenateCharacter, StringsAndKeywords) {
  // The return type is a plain auto, so the value is copied out before the record that run()
  // returned is destroyed.
  auto hc = [](const char* v) { return run({{"hyphenate-character", v}}).second.text->hyphenate_character; };
  EXPECT_EQ(hc("AUTO").kind, HyphenateCharacterKind::Auto);
  // The C++ literal stands for the CSS string '\2010'. The escape is not decoded to a character:
  // the backslash goes and the four digits stay as text.
  EXPECT_EQ(hc("'\\2010'"), (HyphenateCharacter{HyphenateCharacterKind::Text, "2010"}));
  // An escaped quote does not end the string, and the blanks after the closing quote are dropped.
  EXPECT_EQ(hc("\"a\\\"b\"  "), (HyphenateCharacter{HyphenateCharacterKind::Text, "a\"b"}));
  EXPECT_EQ(hc("revert").kind, HyphenateCharacterKind::Inherit);
  SpecifiedValues r = run({{"-webkit-hyphenate-character", "'-'"}}).second;
  // The three refusals are text after the closing quote, a string that is not closed, and a bare
  // character without quotes.
  for (const char* bad : {"'-' x", "'-", "-"}) expect_refused(r, "hyphenate-character", bad);
  EXPECT_TRUE(set(r, "hyphenate-character", " VAR(--H) "));
  EXPECT_EQ(r.text->hyphenate_character_pending, "VAR(--H)");  // letter case kept
  // The string stored before is gone: a waiting text and a value do not stand side by side.
  EXPECT_EQ(r.text->hyphenate_character.kind, HyphenateCharacterKind::Absent);
}

TEST(TextIndentSpacingInitialLetter, Values) {
  auto indent = [](const char* v) { return run({{"text-indent", v}}).second.text->text_indent; };
  // The keywords may stand on either side of the length, and both orders below give the same
  // record.
  EXPECT_EQ(indent("2em hanging each-line"), (TextIndent{LengthValue::em(2), true, true}));
  EXPECT_EQ(indent("each-line 2em hanging"), (TextIndent{LengthValue::em(2), true, true}));
  // A number without a unit is read as pixels here.
  EXPECT_EQ(indent("10"), (TextIndent{px(10), false, false}));
  EXPECT_EQ(indent("unset"), (TextIndent{kw(LengthKind::Inherit), false, false}));
  SpecifiedValues r = run({{"text-indent", "1px"}}).second;
  // Exactly one length is required and a keyword may appear once; a CSS-wide keyword must stand
  // alone. Unlike letter-spacing further down, this property does not take a var() text at all.
  for (const char* bad : {"2em 3em", "hanging", "hanging hanging 2em", "inherit 2em", "", "var(--i)"})
    expect_refused(r, "text-indent", bad);
  EXPECT_TRUE(set(r, "text-indent", "revert-layer"));
  // The 1px set earlier must be removed as well as marked, or the old length would still apply
  // beside the mark.
  EXPECT_FALSE(r.text->text_indent.length);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::TextIndent));

  // n is a plain char pointer, so one side is made a string_view to compare the characters and not
  // the addresses.
  auto spacing = [](const char* n, const char* v) {
    auto [ok, r] = run({{n, v}});
    return n == std::string_view("letter-spacing") ? r.text->letter_spacing : r.text->word_spacing;
  };
  // normal is stored as a zero length, not as a keyword of its own, so it cannot be told from an
  // explicit 0.
  EXPECT_EQ(spacing("letter-spacing", "NORMAL"), pt(0));
  // revert and unset part ways here: the first is stored as Initial, the second as Inherit.
  EXPECT_EQ(spacing("word-spacing", "revert"), kw(LengthKind::Initial));
  EXPECT_EQ(spacing("word-spacing", "unset"), kw(LengthKind::Inherit));
  EXPECT_EQ(spacing("letter-spacing", "-1px"), px(-1));
  // A reference is kept as written and read again once it substitutes.
  for (const char* name : {"letter-spacing", "text-align"}) {
    SpecifiedValues v;
    EXPECT_TRUE(set(v, name, "var(--s)"));
    // The list is dereferenced on the next line, so the test has to stop here if it was not
    // created.
    ASSERT_TRUE(v.var_declarations.get());
    EXPECT_EQ(v.var_declarations->items, (std::vector<VarDeclaration>{{name, "var(--s)"}}));
  }

  // Expected size and sink for a text. Without a second number the sink is the size cut down to a
  // whole number, so 2.5 gives 2; raise gives 1, even in "3 2 raise". A sink of 0 cannot come from
  // an accepted text, which frees it to mark refusals.
  struct Letter {
    const char* value;
    float size;
    uint64_t sink;  // 0: refused
  } letters[] = {
      {"3", 3, 3}, {"3 2", 3, 2}, {"3 raise", 3, 1}, {"raise 3", 3, 1}, {"3 2 raise", 3, 1}, {"2.5", 2.5f, 2},
      {"drop 3", 3, 3}, {"raise 3 2", 0, 0}, {"0.5", 0, 0}, {"3 2.5", 0, 0}, {"drop", 0, 0}, {"3 nan", 0, 0},
  };
  for (const Letter& l : letters) {
    // The leading "4" gives the second declaration something to overwrite, so that an erased value
    // can be told from one that was merely left alone.
    auto [ok, r2] = run({{"initial-letter", "4"}, {"initial-letter", l.value}});
    EXPECT_EQ(ok, l.sink != 0) << l.value;
    // A refused value also erases the accepted one before it.
    const InitialLetter expected =
        l.sink ? InitialLetter{InitialLetterKind::Value, l.size, l.sink} : InitialLetter{};
    EXPECT_EQ(r2.text->initial_letter, expected) << l.value;
  }
  EXPECT_EQ(run({{"initial-letter", "revert-layer"}}).second.text->initial_letter.kind, InitialLetterKind::Normal);
  EXPECT_EQ(run({{"initial-letter", "inherit"}}).second.text->initial_letter.kind, InitialLetterKind::Inherit);
}

TEST(VerticalAlign, KeywordsLengthsAndPending) {
  // The result is an optional, and the calls below that use an arrow rely on the text having been
  // stored as a value and not as a pending text.
  auto va = [](const char* v) { return run({{"vertical-align", v}}).second.text->vertical_align; };
  // tag() folds two cases into one byte: the number of the keyword here, and the number of the
  // length kind for 10% below.
  EXPECT_EQ(va("TEXT-TOP")->tag(), uint8_t(VerticalAlignKeyword::TextTop));
  EXPECT_EQ(va("initial")->keyword, VerticalAlignKeyword::Baseline);
  // vertical-align is not an inherited property in CSS, so unset means the initial value,
  // baseline.
  EXPECT_EQ(va("unset")->keyword, VerticalAlignKeyword::Baseline);
  // Zero is the one bare number shown to be accepted; "5" without a unit is refused further down.
  EXPECT_EQ(va("0"), (VerticalAlign{std::nullopt, pt(0)}));
  EXPECT_EQ(va("10%")->tag(), uint8_t(LengthKind::Percent));
  EXPECT_EQ(va("-2px"), (VerticalAlign{std::nullopt, px(-2)}));
  auto [ok, r] = run({{"vertical-align", "sub"}, {"vertical-align", "inherit"}});
  EXPECT_TRUE(ok);
  // inherit has no value form here. It waits as text in the pending slot, and the sub stored
  // before it must go.
  EXPECT_FALSE(r.text->vertical_align);
  EXPECT_EQ(r.text->vertical_align_pending, "inherit");
  EXPECT_TRUE(set(r, "vertical-align", "CALC(VAR(--V))"));
  EXPECT_EQ(r.text->vertical_align_pending, "calc(var(--v))");
  expect_refused(r, "vertical-align", "5");
  EXPECT_TRUE(set(r, "vertical-align", "revert-layer"));
  // The calc() text from two steps before has to be cleared too, or it would be substituted later
  // in spite of the mark.
  EXPECT_FALSE(r.text->vertical_align_pending);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::VerticalAlign));
}

TEST(TextDecoration, ShorthandAndLonghands) {
  // The parts may come in free order, and line keywords add up. The last word, extra, belongs to
  // no longhand and is passed over without refusing the value. The slots are copied because the
  // record is a temporary.
  const DecorationSlots d = *run({{"text-decoration", "underline overline wavy 2px blue extra"}}).second.decoration;
  EXPECT_EQ(d.line, (TextDecorationLine{1, 1, 0}));
  EXPECT_EQ(d.style, 4);
  EXPECT_EQ(d.thickness, (DecorationThickness{DecorationThicknessKind::Width, LineThickness{LineThicknessKind::Length, px(2)}}));
  EXPECT_EQ(d.color, (SlotColor{SlotColorTag::Colour, 0, 0, 1}));

  const DecorationSlots none_red = *run({{"text-decoration", "none red"}}).second.decoration;
  EXPECT_EQ(none_red.line, (TextDecorationLine{0, 0, 0}));
  EXPECT_EQ(none_red.color.r, 1.0f);
  // none wins over a line keyword that stands before it, so the underline is taken back.
  EXPECT_EQ(run({{"text-decoration", "underline none"}}).second.decoration->line, (TextDecorationLine{0, 0, 0}));

  // A whole-value keyword: the line takes it, the others their initial value.
  const DecorationSlots inh = *run({{"text-decoration", "inherit"}}).second.decoration;
  // The keyword is kept as a special value in the underline field, not in a field of its own, so
  // code that reads underline as a yes or no must look for it first.
  EXPECT_EQ(inh.line.underline, kTextDecorationInherit);
  EXPECT_EQ(inh.color.tag, SlotColorTag::CurrentColor);
  EXPECT_EQ(inh.thickness->kind, DecorationThicknessKind::Initial);
  // The style numbering goes on past its keywords: wavy was 4 above, 5 is inherit and 6 is
  // initial.
  EXPECT_EQ(inh.style, 6);
  // A CSS-wide keyword as one part is taken by every longhand parser.
  const DecorationSlots part = *run({{"text-decoration", "underline inherit"}}).second.decoration;
  EXPECT_EQ(part.color.tag, SlotColorTag::Inherit);
  EXPECT_EQ(part.thickness->kind, DecorationThicknessKind::Inherit);
  EXPECT_EQ(part.style, 5);
  // A var() part is pending in both the colour and the thickness.
  const DecorationSlots var = *run({{"text-decoration", "underline var(--c)"}}).second.decoration;
  EXPECT_EQ(var.color_pending, "var(--c)");
  EXPECT_EQ(var.thickness_pending, "var(--c)");
  SpecifiedValues kept = run({{"text-decoration", "underline"}}).second;
  // A colour alone names no line, and the shorthand is refused without one.
  expect_refused(kept, "text-decoration", "red");

  // Colours are folded over white.
  auto colour = [](const char* n, const char* v) {
    // Reads the colour slot that belongs to the name; the slots are copied first, as the record
    // ends with the statement.
    const DecorationSlots d = *run({{n, v}}).second.decoration;
    return n == std::string_view("text-decoration-color") ? d.color : d.emphasis_color;
  };
  for (const char* n : {"text-decoration-color", "text-emphasis-color"}) {
    // Half transparent black over white gives 0 * 0.5 + 1 * 0.5 = 0.5 in the three channels. The
    // alpha itself is not kept, so transparent ends up as plain white.
    EXPECT_EQ(colour(n, "rgba(0, 0, 0, 0.5)"), (SlotColor{SlotColorTag::Colour, 0.5f, 0.5f, 0.5f})) << n;
    EXPECT_EQ(colour(n, "transparent"), (SlotColor{SlotColorTag::Colour, 1, 1, 1})) << n;
  }
  // text-decoration-color is not inherited in CSS while text-emphasis-color is, so the same unset
  // has to lead to different tags.
  EXPECT_EQ(colour("text-decoration-color", "unset").tag, SlotColorTag::Initial);
  EXPECT_EQ(colour("text-emphasis-color", "unset").tag, SlotColorTag::Inherit);
  // A var() deep inside a function makes the entire text wait, not just the argument it stands in.
  EXPECT_EQ(run({{"text-decoration-color", "color-mix(in srgb, var(--a), red)"}}).second.decoration->color_pending,
            "color-mix(in srgb, var(--a), red)");
  // Not every longhand has a pending slot: these two refuse a var() text, although the decoration
  // colour above accepts one.
  expect_refused(kept, "text-decoration-style", "var(--s)");
  expect_refused(kept, "text-emphasis-color", "var(--e)");

  auto offset = [](const char* v) { return run({{"text-underline-offset", v}}).second.decoration->underline_offset; };
  // Percentages are stored as fractions, so 10% becomes 0.1.
  EXPECT_EQ(offset("10%"), (TextUnderlineOffset{UnderlineOffsetKind::Length, LengthValue::percent(0.1f)}));
  EXPECT_EQ(offset("AUTO")->kind, UnderlineOffsetKind::Auto);
  // Font-relative units like ex and the min() function read as lengths elsewhere, but are refused
  // for this offset.
  expect_refused(kept, "text-underline-offset", "1ex");
  expect_refused(kept, "text-underline-offset", "min(1px, 1em)");

  auto position = [](const char* v) { return run({{"text-underline-position", v}}).second.decoration->underline_position; };
  // The first number is the vertical part and the second the side. Their order in the text is
  // free.
  EXPECT_EQ(position("under left"), (TextUnderlinePosition{2, 0}));
  EXPECT_EQ(position("left under"), (TextUnderlinePosition{2, 0}));
  // A part that is not given has its own code: 0 for the vertical part here, and 2 for the side in
  // the from-font case below.
  EXPECT_EQ(position("right"), (TextUnderlinePosition{0, 1}));
  EXPECT_EQ(position("from-font"), (TextUnderlinePosition{1, 2}));
  // auto stands alone, under and from-font compete for the same part, and so do left and right.
  for (const char* bad : {"auto under", "under from-font", "left right", ""})
    expect_refused(kept, "text-underline-position", bad);
  EXPECT_EQ(run({{"text-underline-position", "var(--P)"}}).second.decoration->underline_position_pending, "var(--p)");

  EXPECT_EQ(run({{"text-decoration-skip-ink", "revert"}}).second.decoration->skip_ink, 3);
  auto [rl, rr] = run({{"text-decoration", "revert-layer"}});
  // The shorthand must mark its four longhands one by one; a missing mark would let that longhand
  // keep a value from this layer.
  for (RevertFlag f : {RevertFlag::TextDecorationLine, RevertFlag::TextDecorationColor,
                       RevertFlag::TextDecorationThickness, RevertFlag::TextDecorationStyle})
    EXPECT_TRUE(rr.revert_layer.test(f));
}

TEST(TextEmphasis, StylesPositionsAndShorthand) {
  // Returns the pair whole, so a refusal can be checked through first without touching a
  // decoration block that may not exist.
  auto style = [](const char* v) { return run({{"text-emphasis-style", v}}); };
  EXPECT_EQ(style("filled dot").second.decoration->emphasis_style, 1);
  // A repeated shape is accepted and counts once.
  EXPECT_EQ(style("dot dot").second.decoration->emphasis_style, 1);
  EXPECT_EQ(style("none").second.decoration->emphasis_style, 0);
  EXPECT_EQ(style("revert").second.decoration->emphasis_style, 3);
  // A fill word alone names no shape, and circle is not among the shapes that are read.
  for (const char* bad : {"filled", "open", "circle", ""}) EXPECT_FALSE(style(bad).first) << bad;

  auto position = [](const char* v) { return run({{"text-emphasis-position", v}}); };
  EXPECT_EQ(position("over right").second.decoration->emphasis_position, 0);
  // The two words may be swapped, but the side alone is not enough: "left" is refused on the next
  // line.
  EXPECT_EQ(position("left under").second.decoration->emphasis_position, 1);
  EXPECT_FALSE(position("left").first);

  auto shorthand = [](const char* v) { return run({{"text-emphasis", v}}); };
  // The first colour is taken and the second is passed over, so red stays.
  const DecorationSlots d = *shorthand("dot red blue").second.decoration;
  EXPECT_EQ(d.emphasis_style, 1);
  EXPECT_EQ(d.emphasis_color, (SlotColor{SlotColorTag::Colour, 1, 0, 0}));
  const DecorationSlots n = *shorthand("none").second.decoration;
  EXPECT_EQ(n.emphasis_style, 0);
  // The shorthand sets both longhands, so leaving the colour out resets it to the current colour.
  EXPECT_EQ(n.emphasis_color.tag, SlotColorTag::CurrentColor);
  // As with text-decoration, a colour on its own does not make a value: the style is required.
  EXPECT_FALSE(shorthand("red").first);
  EXPECT_EQ(shorthand("unset").second.decoration->emphasis_color.tag, SlotColorTag::Inherit);
}

TEST(TextShadow, Lists) {
  auto list = [](const char* v) { return run({{"text-shadow", v}}).second.decoration->text_shadow; };
  // none is a list that is present and empty, which differs from a slot that was not set.
  EXPECT_EQ(list("NONE"), (ShadowList{ShadowListKind::List, {}}));
  EXPECT_EQ(list("revert")->kind, ShadowListKind::Inherit);
  EXPECT_EQ(list("initial")->kind, ShadowListKind::Initial);
  const ShadowList one = *list("1px 1px");
  ASSERT_EQ(one.shadows.size(), 1u);
  // A blur that is left out is stored as a zero length, so readers need no case for its absence.
  EXPECT_EQ(one.shadows[0].blur, pt(0));
  EXPECT_EQ(one.shadows[0].color_text, "currentcolor");
  // The colour may stand before or after the lengths, but not twice; two colours are refused
  // below.
  EXPECT_EQ(list("red 1px 2px"), list("1px 2px red"));
  const ShadowSpec half = list("0 0 rgba(0, 0, 0, 0.5)")->shadows[0];
  EXPECT_EQ(half.alpha, 0.5f);  // not folded over white
  EXPECT_EQ(half.r, 0.0f);
  EXPECT_EQ(list("1em 1em 2rem, -1px -2px 3px blue")->shadows.size(), 2u);
  // A var() in the place of the colour does not hold up the list: the lengths are stored and only
  // the colour text waits.
  EXPECT_EQ(list("1px 1px VAR(--C)")->shadows[0].color_text, "var(--c)");

  SpecifiedValues kept = run({{"text-shadow", "1px 1px"}}).second;
  // A text shadow takes two or three lengths, without spread, percentages or inset; bare numbers
  // other than zero and a negative blur are refused. One bad item, as in the last text, spoils the
  // list.
  for (const char* bad : {"1px", "1px 1px 1px 1px", "10% 1px", "1 1 red", "1px 1px -2px", "1px 1px red blue",
                          "1px 1px red currentcolor", "inset 1px 1px", "1px 1px, 2px"})
    expect_refused(kept, "text-shadow", bad);
  // Unreadable with var(): the whole value waits, the list is dropped.
  EXPECT_TRUE(set(kept, "text-shadow", "var(--x) 1px red"));
  EXPECT_FALSE(kept.decoration->text_shadow);
  EXPECT_EQ(kept.decoration->text_shadow_pending, "var(--x) 1px red");
}

TEST(BorderSpacingAndBackgroundAxes, LenientLists) {
  auto spacing = [](const char* v) { return run({{"border-spacing", v}}).second.box->border_spacing; };
  // A single length serves for both directions.
  EXPECT_EQ(spacing("2px"), (BorderSpacing{px(2), px(2)}));
  EXPECT_EQ(spacing("2px 4px 6px"), (BorderSpacing{px(2), px(4)}));
  // Words that do not read are skipped, so 4px still counts as the second length; a third length,
  // as in the line before, is ignored.
  EXPECT_EQ(spacing("2px foo 4px"), (BorderSpacing{px(2), px(4)}));
  EXPECT_EQ(spacing("4"), (BorderSpacing{px(4), px(4)}));
  SpecifiedValues kept;
  // Leniency ends where no length is left: with nothing to store, the declaration is refused.
  expect_refused(kept, "border-spacing", "inherit");

  auto [ok, r] = run({{"background-position-x", "right 10px, garbage, 20%"}});
  EXPECT_TRUE(ok);
  // The unreadable middle item is dropped and the rest closes up, so 20% moves from the third
  // place to the second. The size is asserted because both places are indexed next.
  ASSERT_EQ(r.background->positions_x->size(), 2u);
  // right measures from the end edge, with 10px as the distance from it; a bare 20% counts from
  // the start.
  EXPECT_EQ((*r.background->positions_x)[0], (PositionAxis{PositionAnchor::End, px(10)}));
  EXPECT_EQ((*r.background->positions_x)[1], (PositionAxis{PositionAnchor::Start, LengthValue::percent(0.2f)}));
  auto [ok2, r2] = run({{"background-position-y", "bottom"}});
  EXPECT_EQ((*r2.background->positions_y)[0], (PositionAxis{PositionAnchor::End, pt(0)}));
  // Nothing that reads: accepted, nothing stored.
  for (const char* v : {"inherit", "garbage, more"}) {
    SpecifiedValues e;
    EXPECT_TRUE(set(e, "background-position-x", v));
    // Being accepted is no sign that something was stored: the record must equal one that was not
    // touched.
    EXPECT_TRUE(e.is_empty());
  }
}
