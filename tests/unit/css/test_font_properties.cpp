// The font properties through the dispatcher: families, the font shorthand,
// sizes and line heights, weights, styles and stretches, variants, features,
// kerning and synthesis, and tab-size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "property_test_support.h"

using namespace miraloten;
using namespace miraloten::css;
using namespace miraloten::css::testing;

namespace {

// Copies the text behind each name pointer, so lists are compared by content and not by pointer.
// Order and duplicates are kept, which the tables below rely on.
std::vector<std::string> names_of(const FontFamilyValue& v) {
  std::vector<std::string> out;
  for (const auto& n : v.names) out.push_back(*n);
  return out;
}

// Hands back the font slots of a result without ever following a null pointer. The check has to be
// EXPECT because the ASSERT macros need a function returning void. A missing record therefore
// counts as a failure, and the caller goes on with a static empty set. The reference otherwise
// points into r and lives no longer than r does.
const FontSlots& font_slots(const SpecifiedValues& r) {
  EXPECT_NE(r.font.get(), nullptr);
  static const FontSlots kEmpty;
  return r.font ? *r.font : kEmpty;
}

// The size is given in points, while most texts in the tests use px. One px is 0.75pt, so 12px is
// expected as size_absolute(9).
FontSize size_absolute(float points) {
  FontSize s{FontSizeKind::Absolute};
  s.absolute = Pt::from_f32(points);
  return s;
}
// Goes through fixed_factor like the other expected factors here, so 150% and 1.5em can be
// compared exactly and not within a tolerance.
FontSize size_factor(float f) {
  FontSize s{FontSizeKind::Factor};
  s.factor = fixed_factor(f);
  return s;
}
LineHeight line_number(float n) {
  LineHeight l{LineHeightKind::Number};
  l.number = n;
  return l;
}

// The names that the generic keyword serif expands to, in fallback order. The family and shorthand
// tests both compare against this list, so a change to the expansion has to be made here once.
const std::vector<std::string> kSerif = {"Liberation Serif", "Times New Roman", "DejaVu Serif", "Times-Roman"};

}  // namespace

TEST(FontFamily, ListsKeywordsAndPending) {
  // Rows pair a written list with the names stored for it. Unquoted generics are matched in any
  // case and expand in place without removing duplicates, so Arial appears twice in the first row.
  // Quoted "serif" and 'inherit' are plain family names. Helvetica closes the lists that hold
  // neither an expanded generic nor just courier, and cursive counts as a name here. Empty entries
  // are dropped, so A,,B gives A and B.
  struct Case {
    const char* value;
    std::vector<std::string> names;
  } cases[] = {
      {"Arial, sans-serif", {"Arial", "Liberation Sans", "Arial", "DejaVu Sans", "Helvetica"}},
      {"'Open Sans'", {"Open Sans", "Helvetica"}},
      {"\"serif\"", {"serif", "Helvetica"}},
      {"SERIF", kSerif},
      {"courier", {"courier"}},
      {"'Courier New', Times New Roman Bold", {"Courier New", "Times New Roman Bold", "Helvetica"}},
      {"cursive", {"cursive", "Helvetica"}},
      {"'inherit'", {"inherit", "Helvetica"}},
      {"A,,B", {"A", "B", "Helvetica"}},
      {"\"'x'\", '\"y\"'", {"x", "\"y\"", "Helvetica"}},
  };
  for (const Case& c : cases) {
    auto [ok, r] = run({{"font-family", c.value}});
    ASSERT_TRUE(ok) << c.value;
    // Fatal, because the next line dereferences the optional family.
    ASSERT_TRUE(font_slots(r).family) << c.value;
    EXPECT_EQ(names_of(*font_slots(r).family), c.names) << c.value;
    EXPECT_FALSE(font_slots(r).family_pending);
  }
  // revert-layer stores the same kind as inherit for this property, while initial has a kind of
  // its own.
  EXPECT_EQ(run({{"font-family", "inherit"}}).second.font->family->kind, FontFamilyKind::Inherit);
  EXPECT_EQ(run({{"font-family", "revert-layer"}}).second.font->family->kind, FontFamilyKind::Inherit);
  EXPECT_EQ(run({{"font-family", "initial"}}).second.font->family->kind, FontFamilyKind::Initial);

  // var() anywhere, quotes included, keeps the value as written.
  auto [ok, r] = run({{"font-family", "Arial"}, {"font-family", " 'My var(x)' , VAR(--F) "}});
  EXPECT_TRUE(ok);
  // The pending text replaces the Arial set just before it: a family and its pending text are not
  // held together. The outer spaces are trimmed, but the letter case of VAR(--F) survives, since
  // family names keep their case.
  EXPECT_FALSE(r.font->family);
  EXPECT_EQ(r.font->family_pending, "'My var(x)' , VAR(--F)");

  // Starts from a stored family so that the refusals run against a slot that already has a value.
  // A list whose entries are all empty, such as two pairs of quotes, is refused like an empty
  // text.
  SpecifiedValues kept = run({{"font-family", "Arial"}}).second;
  for (const char* bad : {"", "  ", ",,", "'', \"\""}) expect_refused(kept, "font-family", bad);
}

TEST(FontShorthand, Grammar) {
  auto [ok, r] = run({{"font", "italic bold 12px/1.5 Georgia, serif"}});
  ASSERT_TRUE(ok);
  const FontSlots& f = font_slots(r);
  // The optional parts before the size may set style and weight: bold becomes 700, and 12px
  // becomes 9pt.
  EXPECT_EQ(f.style, (FontStyle{FontStyleKind::Italic}));
  EXPECT_EQ(f.weight, (FontWeight{FontWeightKind::Number, 700}));
  EXPECT_EQ(f.size, size_absolute(9));
  EXPECT_EQ(f.line_height, line_number(1.5f));
  // Georgia is followed by the whole serif expansion, with no extra Helvetica after it.
  std::vector<std::string> georgia = {"Georgia"};
  georgia.insert(georgia.end(), kSerif.begin(), kSerif.end());
  EXPECT_EQ(names_of(*f.family), georgia);
  // The shorthand also resets properties its text does not mention. Stretch and size-adjust go to
  // Initial, and kerning, ligatures and caps get code 3, the code that the keyword initial stores
  // for them.
  EXPECT_EQ(f.stretch, (FontStretch{FontStretchKind::Initial}));
  EXPECT_EQ(f.size_adjust, (FontSizeAdjust{FontSizeAdjustKind::Initial}));
  EXPECT_EQ(f.kerning, 3);
  EXPECT_EQ(f.ligatures, 3);
  EXPECT_EQ(f.caps, 3);

  // The line height may stand apart from the slash, on either side.
  for (const char* v : {"12px /1.5 serif", "12px / 1.5 serif", "12px/ 1.5 serif"}) {
    auto [ok2, r2] = run({{"font", v}});
    ASSERT_TRUE(ok2) << v;
    EXPECT_EQ(r2.font->line_height, line_number(1.5f)) << v;
    EXPECT_EQ(names_of(*r2.font->family), kSerif) << v;
  }
  // Returns the style by value, because the result of run is a temporary that is gone when the
  // lambda returns.
  auto oblique = [](const char* v) { return run({{"font", v}}).second.font->style; };
  // Angles are stored in hundredths of a degree, so 10deg is 1000. With no angle the default is 14
  // degrees, 1400, and the 12px that follows oblique must be left for the size.
  EXPECT_EQ(oblique("oblique 10deg 12px serif"), (FontStyle{FontStyleKind::Oblique, 1000}));
  EXPECT_EQ(oblique("oblique 12px serif"), (FontStyle{FontStyleKind::Oblique, 1400}));
  // A width keyword is accepted in front of the size, but the slot still ends up as Initial and
  // not as the 750 that font-stretch: condensed stores.
  EXPECT_EQ(run({{"font", "condensed 12px serif"}}).second.font->stretch, (FontStretch{FontStretchKind::Initial}));
  // Among the leading parts, inherit is taken as a weight. The number beside an inheriting weight
  // stays at 400, and equality covers it too.
  EXPECT_EQ(run({{"font", "inherit 12px serif"}}).second.font->weight, (FontWeight{FontWeightKind::Inherit, 400}));
  EXPECT_EQ(run({{"font", "normal small-caps 300 10pt x"}}).second.font->weight, (FontWeight{FontWeightKind::Number, 300}));
  // A parsed value is stored as parsed even when it holds var().
  EXPECT_EQ(names_of(*run({{"font", "12px var(--f)"}}).second.font->family),
            (std::vector<std::string>{"var(--f)", "Helvetica"}));

  // A size and a family are both required, so 12px alone fails, and so does 700 serif, where the
  // number can only be a weight. A bare 0 is not a size here, although font-size accepts +0. After
  // a slash a valid line height must follow.
  SpecifiedValues kept = run({{"font", "10px a"}}).second;
  for (const char* bad : {"12px", "700 serif", "0 serif", "12px / serif", "12px/serif serif", "bogus 12px serif",
                          "12px /", ""})
    expect_refused(kept, "font", bad);
}

// The reader that keeps recent answers against the plain one: the same
// value, or the same refusal, whether a text is met first, again, after it
// made way for others, or is too long to keep.
TEST(FontShorthand, KeptAnswersMatchFreshReads) {
  // With 120 letters in the family name the text is 132 characters long, which makes it the one
  // that is too long to keep.
  const std::string long_family = "12px " + std::string(120, 'a') + ", serif";
  // Two texts occur twice in the list, so a repeat is met within a round as well as between
  // rounds. Refused texts such as 12px and caption are included because a refusal has to be
  // repeated just as faithfully as a value.
  const std::vector<std::string> texts = {
      "12px/1.4 \"Helvetica\", sans-serif", "bold 1em serif", "italic small-caps 700 10pt/2 'A B', monospace",
      "12px", "caption", "inherit", "x 12px serif", "oblique 10deg 12px/normal Arial", long_family,
      "12px/1.4 \"Helvetica\", sans-serif", "calc(1em + 2px)/calc(1.2) cursive", "var(--f)", "bold 1em serif"};
  // The first round meets the texts fresh, and the later two meet them after all the others have
  // been read.
  for (int round = 0; round < 3; ++round)
    for (const std::string& t : texts) {
      const std::optional<FontShorthandValue> kept = read_font_shorthand(t), fresh = parse_font_shorthand_body(t);
      // Fatal, so that past the next line both optionals are known to hold a value and can be
      // dereferenced.
      ASSERT_EQ(kept.has_value(), fresh.has_value()) << t;
      if (!fresh) continue;
      EXPECT_TRUE(kept->size == fresh->size && kept->line_height == fresh->line_height &&
                  kept->style == fresh->style && kept->weight == fresh->weight && kept->families == fresh->families)
          << t;
    }
}

TEST(FontShorthand, WholeValueKeywordsAndPending) {
  // "caption" behaves exactly like "initial".
  EXPECT_EQ(run({{"font", "caption"}}).second, run({{"font", "initial"}}).second);
  // Copies the slots out, since the record they belong to is a temporary that ends with this
  // statement.
  const FontSlots init = *run({{"font", "INITIAL"}}).second.font;
  EXPECT_EQ(init.size, FontSize{FontSizeKind::Initial});
  // Style has no separate initial state, so it is stored as Normal, while size does get an Initial
  // kind.
  EXPECT_EQ(init.style, FontStyle{FontStyleKind::Normal});
  EXPECT_EQ(init.kerning, 3);
  // The earlier italic shows that unset clears the style slot and does not merely leave it empty.
  const FontSlots inh = *run({{"font-style", "italic"}, {"font", "unset"}}).second.font;
  EXPECT_FALSE(inh.style);  // no Inherit code of its own
  EXPECT_EQ(inh.weight, (FontWeight{FontWeightKind::Inherit, 400}));
  EXPECT_EQ(inh.stretch, FontStretch{FontStretchKind::Inherit});
  EXPECT_EQ(inh.size_adjust, FontSizeAdjust{FontSizeAdjustKind::Inherit});
  // Code 2 is the inheriting one for ligatures, against 3 for initial.
  EXPECT_EQ(inh.ligatures, 2);

  // A value that does not parse but holds var() goes into five pending slots;
  // the reset properties keep what they had.
  auto [ok, r] = run({{"font-stretch", "condensed"}, {"font-size", "3px"}, {"font", " Bold VAR(--s) serif "}});
  ASSERT_TRUE(ok);
  // The prefix tells a whole shorthand text apart from the pending text of a single longhand. What
  // follows it is trimmed at both ends and keeps its letter case.
  const std::string pending = "__miraloten_font_shorthand__:Bold VAR(--s) serif";
  const FontSlots& f = *r.font;
  for (const auto* p : {&f.style_pending, &f.weight_pending, &f.size_pending, &f.line_height_pending,
                        &f.family_pending})
    EXPECT_EQ(*p, pending);
  // The 3px set earlier must go, or a resolved size and a pending one would stand side by side.
  // The stretch survives as 750, that is 75% in tenths of a percent.
  EXPECT_FALSE(f.size);
  EXPECT_EQ(f.stretch, (FontStretch{FontStretchKind::Value, 750}));
  // A later longhand replaces its pending text.
  set(r, "font-size", "10px");
  EXPECT_FALSE(r.font->size_pending);
  // Only the slot that the longhand belongs to is released. The family still waits for the
  // shorthand text.
  EXPECT_EQ(r.font->family_pending, pending);
}

TEST(FontSize, ValuesAndLineHeights) {
  // Copies the size out of the temporary result. The -> in the checks below relies on the value
  // having been accepted and stored.
  auto size_of = [](const char* v) { return run({{"font-size", v}}).second.font->size; };
  EXPECT_EQ(size_of("medium"), size_absolute(12));
  EXPECT_EQ(size_of("XXX-Large"), size_absolute(30));
  // Percentages and em both become a factor, so 150% and 1.5em store the same thing.
  EXPECT_EQ(size_of("150%"), size_factor(1.5f));
  EXPECT_EQ(size_of("1.5em"), size_factor(1.5f));
  EXPECT_EQ(size_of("12px"), size_absolute(9));
  EXPECT_EQ(size_of("+0"), size_absolute(0));
  // Compared on the raw bits, so that even a change in rounding shows. In units of 2^-32 these are
  // exactly the floats 0.8f and 1.2f.
  EXPECT_EQ(size_of("smaller")->factor.bits, 3435973888);
  EXPECT_EQ(size_of("larger")->factor.bits, 5153960960);
  EXPECT_EQ(size_of("revert-layer"), FontSize{FontSizeKind::Inherit});
  // Lengths that cannot be reduced to points or to a single factor stay as Calc. A negative calc()
  // is accepted too, although a plain -5px is refused below.
  for (const char* v : {"2rem", "10vw", "calc(-5px)", "calc(1em + 2px)"}) EXPECT_EQ(size_of(v)->kind, FontSizeKind::Calc) << v;
  // A part in ex makes the whole value FontRelative, even when calc() mixes it with px.
  EXPECT_EQ(size_of("2ex")->kind, FontSizeKind::FontRelative);
  EXPECT_EQ(size_of("calc(2ex + 1px)")->kind, FontSizeKind::FontRelative);
  SpecifiedValues kept = run({{"font-size", "1px"}}).second;
  // A bare number is refused unless it is zero, and 1e39px is refused because it exceeds the range
  // of a float.
  for (const char* bad : {"-5px", "12", "10deg", "inf", "1e39px", "", "bigger"}) expect_refused(kept, "font-size", bad);

  auto [ok, r] = run({{"font-size", "1px"}, {"font-size", "Var(--X)"}});
  EXPECT_TRUE(ok);
  EXPECT_FALSE(r.font->size);
  // The pending text of a size is stored in lower case, unlike that of a family or of the
  // shorthand.
  EXPECT_EQ(r.font->size_pending, "var(--x)");

  auto lh = [](const char* v) { return run({{"line-height", v}}).second.font->line_height; };
  EXPECT_EQ(lh("1.5"), line_number(1.5f));
  // A bare 0 is a number for line-height, not a length of zero as it is for font-size.
  EXPECT_EQ(lh("0"), line_number(0));
  EXPECT_EQ(lh("normal"), LineHeight{LineHeightKind::Normal});
  // 150% and 1.5 are kept apart as Factor and Number, though both carry the value 1.5.
  EXPECT_EQ(lh("150%")->kind, LineHeightKind::Factor);
  EXPECT_EQ(lh("150%")->factor, fixed_factor(1.5f));
  EXPECT_EQ(lh("12pt")->kind, LineHeightKind::Absolute);
  EXPECT_EQ(lh("calc(-1px)")->kind, LineHeightKind::Calc);
  SpecifiedValues lkept = run({{"line-height", "2"}}).second;
  // 2ex is refused here although font-size takes it.
  for (const char* bad : {"-1", "2ex", "nan", "-2px", "x"}) expect_refused(lkept, "line-height", bad);

  // Returns the whole result, not just the slot.
  auto adjust = [](const char* v) { return run({{"font-size-adjust", v}}); };
  EXPECT_EQ(adjust("0.5").second.font->size_adjust, (FontSizeAdjust{FontSizeAdjustKind::Number, fixed_factor(0.5f)}));
  // Negative zero passes the sign check that refuses -0.5, and it equals a plain zero factor.
  EXPECT_EQ(adjust("-0").second.font->size_adjust, (FontSizeAdjust{FontSizeAdjustKind::Number, fixed_factor(0)}));
  EXPECT_EQ(adjust("revert").second.font->size_adjust, FontSizeAdjust{FontSizeAdjustKind::Inherit});
  // revert-layer is accepted but leaves the earlier none in place, whereas revert stores Inherit.
  auto [rl, rr] = run({{"font-size-adjust", "none"}, {"font-size-adjust", "revert-layer"}});
  EXPECT_TRUE(rl);
  EXPECT_EQ(rr.font->size_adjust, FontSizeAdjust{FontSizeAdjustKind::NoneKeyword});
  // This property does not keep var() as pending text but refuses it.
  for (const char* bad : {"-0.5", "var(--a)", "inf", "1px"}) expect_refused(rr, "font-size-adjust", bad);
}

TEST(FontWeightStyleStretch, Values) {
  auto weight = [](const char* v) { return run({{"font-weight", v}}).second.font->weight; };
  EXPECT_EQ(weight("400"), weight("normal"));
  EXPECT_EQ(weight("BOLD"), (FontWeight{FontWeightKind::Number, 700}));
  // The weight range is 1 to 1000 with both ends included. The refused list below tries 0 and
  // 1001, just outside it, and 450.5, since a weight must be whole.
  EXPECT_EQ(weight("1")->value, 1);
  EXPECT_EQ(weight("+1000")->value, 1000);
  EXPECT_EQ(weight("bolder")->kind, FontWeightKind::Bolder);
  EXPECT_EQ(weight("revert")->kind, FontWeightKind::Inherit);
  SpecifiedValues kept = run({{"font-weight", "100"}}).second;
  for (const char* bad : {"0", "1001", "450.5", "-100", "+", ""}) expect_refused(kept, "font-weight", bad);
  EXPECT_EQ(run({{"font-weight", "VAR(--W)"}}).second.font->weight_pending, "var(--w)");

  auto style = [](const char* v) { return run({{"font-style", v}}).second.font->style; };
  EXPECT_EQ(style("oblique 10deg"), (FontStyle{FontStyleKind::Oblique, 1000}));
  // Angles are limited to 90 degrees, so 100deg is stored as 9000.
  EXPECT_EQ(style("oblique 100deg"), (FontStyle{FontStyleKind::Oblique, 9000}));
  // -0.5rad is about -28.648 degrees, or -2864.8 hundredths, which rounds to -2865.
  EXPECT_EQ(style("oblique -0.5rad"), (FontStyle{FontStyleKind::Oblique, -2865}));
  EXPECT_EQ(style("oblique 0"), (FontStyle{FontStyleKind::Oblique, 0}));
  EXPECT_EQ(style("Oblique"), (FontStyle{FontStyleKind::Oblique, 1400}));
  // "initial" stores Normal and keeps the angle; the inheriting keywords
  // empty the slot.
  EXPECT_EQ(run({{"font-style", "oblique 10deg"}, {"font-style", "initial"}}).second.font->style,
            (FontStyle{FontStyleKind::Normal, 1000}));
  EXPECT_FALSE(run({{"font-style", "italic"}, {"font-style", "inherit"}}).second.font->style);
  SpecifiedValues skept = run({{"font-style", "italic"}}).second;
  // The space after oblique is required, and what follows it must be an angle.
  for (const char* bad : {"oblique bold", "oblique10deg", "slanted"}) expect_refused(skept, "font-style", bad);
  EXPECT_EQ(run({{"font-style", "var(--s)"}}).second.font->style_pending, "var(--s)");

  auto stretch = [](const char* v) { return run({{"font-stretch", v}}).second.font->stretch; };
  // Stretch is stored in tenths of a percent, so 112.5% becomes 1125.
  EXPECT_EQ(stretch("semi-expanded")->value, 1125);
  EXPECT_EQ(stretch("62.5%")->value, 625);
  EXPECT_EQ(stretch("50 %")->value, 500);  // the number is trimmed before the sign
  // 0.04% is 0.4 of a tenth and would round to nothing, so it is raised to the lowest code, 1. At
  // the other end 5000% is held at 10000, which is 1000%. Zero itself is refused below.
  EXPECT_EQ(stretch("0.04%")->value, 1);
  EXPECT_EQ(stretch("5000%")->value, 10000);
  EXPECT_EQ(stretch("unset")->kind, FontStretchKind::Inherit);
  auto [ok, r] = run({{"font-stretch", "condensed"}, {"font-stretch", "revert-layer"}});
  EXPECT_TRUE(ok);
  // The value from before revert-layer is still there.
  EXPECT_EQ(r.font->stretch->value, 750);
  for (const char* bad : {"0%", "-10%", "var(--s)", "wide"}) expect_refused(r, "font-stretch", bad);
}

TEST(FontVariants, KerningLigaturesCapsAndFeatures) {
  // Each row sets one property and gives all three codes, so a write to a neighbouring slot shows
  // up as well. Code 2 comes from the inheriting keywords and 3 from initial. Note that
  // font-variant: normal writes ligatures and caps, while small-caps writes only caps.
  struct Case {
    const char* name;
    const char* value;
    int kerning, ligatures, caps;  // -1: not stored
  } cases[] = {
      {"font-kerning", "normal", 1, -1, -1},
      {"font-kerning", "auto", 1, -1, -1},
      {"font-kerning", "NONE", 0, -1, -1},
      {"font-kerning", "unset", 2, -1, -1},
      {"font-variant", "normal", -1, 1, 0},
      {"font-variant", "small-caps", -1, -1, 1},
      {"font-variant", "initial", -1, 3, 3},
      {"font-variant-caps", "small-caps", -1, -1, 1},
      {"font-variant-ligatures", "discretionary-ligatures common-ligatures", -1, 1, -1},
      {"font-variant-ligatures", "no-common-ligatures", -1, 0, -1},
      {"font-feature-settings", "'liga' 0", -1, 0, -1},
      {"font-feature-settings", "\"liga\" off, \"kern\" 1", -1, 0, -1},
      {"font-feature-settings", "\"liga\" 1", -1, 1, -1},
      {"font-feature-settings", "\"liga\" on", -1, 1, -1},
      {"font-feature-settings", "\"liga\"  0", -1, 1, -1},
      {"font-feature-settings", "revert", -1, 2, -1},
  };
  for (const Case& c : cases) {
    auto [ok, r] = run({{c.name, c.value}});
    ASSERT_TRUE(ok) << c.name << ": " << c.value;
    // A slot that has not been written holds 255, which the table spells as -1.
    auto code = [](int v) { return v < 0 ? 255 : v; };
    EXPECT_EQ(r.font->kerning, code(c.kerning)) << c.name << ": " << c.value;
    EXPECT_EQ(r.font->ligatures, code(c.ligatures)) << c.name << ": " << c.value;
    EXPECT_EQ(r.font->caps, code(c.caps)) << c.name << ": " << c.value;
  }
  SpecifiedValues kept = run({{"font-kerning", "none"}, {"font-variant", "normal"}}).second;
  // A kern entry alone is refused, while the table accepts it beside a liga entry, and only the
  // liga part shows in the codes.
  const std::pair<const char*, const char*> refused[] = {
      {"font-kerning", ""},
      {"font-variant", "small-caps common-ligatures"},
      {"font-variant-ligatures", "discretionary-ligatures"},
      {"font-variant-ligatures", "no-common-ligatures historical-ligatures"},
      {"font-feature-settings", "\"kern\" 1"},
      {"font-variant-caps", "var(--c)"},
  };
  for (const auto& [n, v] : refused) expect_refused(kept, n, v);
  // revert-layer is accepted and writes nothing.
  for (const char* n : {"font-kerning", "font-variant", "font-variant-caps", "font-variant-ligatures",
                        "font-feature-settings"}) {
    // The copy is taken anew for each property and the entire record is compared, so a stray
    // revert mark would fail the test as well as a changed code.
    SpecifiedValues before = kept;
    EXPECT_TRUE(set(kept, n, "revert-layer")) << n;
    EXPECT_EQ(kept, before) << n;
  }
}

// The style slot numbers its states differently from the other three. For style, 0 is on, 1 is
// off, 2 is oblique-only, 3 inherits and 4 is initial. For the others, 0 is off, 1 is on, 2
// inherits and 3 is initial. That is why none gives {0, 1, 0, 0}. The shorthand writes all four
// slots, and a longhand leaves the other three at 255.
TEST(FontSynthesis, CodesAndMarks) {
  struct Case {
    const char* name;
    const char* value;
    std::array<uint8_t, 4> codes;  // weight, style, small-caps, position
  } cases[] = {
      {"font-synthesis", "weight style", {1, 0, 0, 0}},
      {"font-synthesis", "position  small-caps", {0, 1, 1, 1}},
      {"font-synthesis", "none", {0, 1, 0, 0}},
      {"font-synthesis", "initial", {3, 4, 3, 3}},
      {"font-synthesis", "revert", {2, 3, 2, 2}},
      {"font-synthesis-style", "oblique-only", {255, 2, 255, 255}},
      {"font-synthesis-weight", "auto", {1, 255, 255, 255}},
      {"font-synthesis-position", "None", {255, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    auto [ok, r] = run({{c.name, c.value}});
    ASSERT_TRUE(ok) << c.name << ": " << c.value;
    const FontSlots& f = *r.font;
    // Gathers the four slots in the order of the table so that one comparison covers them all.
    EXPECT_EQ((std::array<uint8_t, 4>{f.synthesis_weight, f.synthesis_style, f.synthesis_small_caps,
                                      f.synthesis_position}),
              c.codes)
        << c.name << ": " << c.value;
  }
  // One record is carried through all the steps below, because each step checks what it does to
  // the marks left by the one before.
  SpecifiedValues r;
  EXPECT_TRUE(set(r, "font-synthesis-style", "revert-layer"));
  // For this longhand, revert-layer leaves both a code, 5, and a mark in the revert flags.
  EXPECT_EQ(r.font->synthesis_style, 5);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::FontSynthesisStyle));
  EXPECT_TRUE(set(r, "font-synthesis", "revert-layer"));
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::FontSynthesisPosition));
  EXPECT_TRUE(set(r, "font-synthesis", "style"));
  // The shorthand names only style, yet the mark for weight goes too, since the shorthand sets
  // every one of the four slots.
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::FontSynthesisWeight));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::FontSynthesisStyle));
  // A repeated word is refused, and so is a list with one unknown word.
  for (const char* bad : {"style style", "weight bold", ""}) expect_refused(r, "font-synthesis", bad);
  expect_refused(r, "font-synthesis-weight", "");
  // oblique-only is a value of the style longhand alone.
  expect_refused(r, "font-synthesis-small-caps", "oblique-only");
}

TEST(TabSize, NumbersLengthsAndRevertLayer) {
  // The tab size lives in the text group of the record, not among the font slots.
  auto tab = [](const char* v) { return run({{"tab-size", v}}).second.text->tab_size; };
  EXPECT_EQ(tab("4"), (TabSize{TabSizeKind::Number, {}, 4}));
  EXPECT_EQ(tab("0"), (TabSize{TabSizeKind::Number, {}, 0}));
  // For a length the number field stays at 8, and equality compares it too.
  EXPECT_EQ(tab("20px"), (TabSize{TabSizeKind::Length, px(20), 8}));
  // Relative lengths and math functions are stored as lengths without being resolved here.
  for (const char* v : {"2em", "1.5rem", "calc(10px + 1em)", "clamp(0px, 2em, 40px)", "max(1px, 2em)", "2ex"})
    EXPECT_EQ(tab(v)->kind, TabSizeKind::Length) << v;
  EXPECT_EQ(tab("revert")->kind, TabSizeKind::Inherit);
  SpecifiedValues r = run({{"tab-size", "3"}}).second;
  // Percentages are refused even inside calc(), and var() is not kept as pending text.
  for (const char* bad : {"-1", "-2px", "50%", "calc(10px + 50%)", "clamp(-1px, 2em, 40px)", "min(1px, 2em)",
                          "var(--t)", "inf", "auto"})
    expect_refused(r, "tab-size", bad);
  EXPECT_TRUE(set(r, "tab-size", "REVERT-LAYER"));
  // revert-layer empties the slot and leaves only the mark. An ordinary value set later must clear
  // that mark again, as the last two lines check.
  EXPECT_FALSE(r.text->tab_size);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::TabSize));
  EXPECT_TRUE(set(r, "tab-size", "2"));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::TabSize));
}
