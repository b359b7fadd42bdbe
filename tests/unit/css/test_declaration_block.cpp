// The declaration-block compile, the viewport-unit rewrite, the name table,
// custom properties and the all property.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <set>

#include "css/properties/declaration_block.h"
#include "css/properties/property_dispatch.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// Falls back to the input when the rewriter reports that it changed nothing, so table rows can
// state unchanged text directly. With the default 600 by 800 points, 1vw is 6pt and 1vh is 8pt.
std::string rewrite(std::string_view value, float w = 600, float h = 800) {
  std::string out;
  return rewrite_viewport_text(value, Pt::from_f32(w), Pt::from_f32(h), out) ? out : std::string(value);
}

}  // namespace

TEST(ViewportRewrite, UnitsBasesAndNumberForms) {
  struct C {
    const char* in;
    const char* out;
  };
  // vmin takes the smaller side and vmax the larger, so 10vmin is 60pt and 10vmax 80pt. The small
  // and dynamic prefixes use the same sizes: 5Dvh is 5 * 8 = 40pt. An exponent needs digits, so
  // 5e+vw is left alone, and a unit must end where the word ends, which rules out 5vwx. Quoted
  // strings are skipped, and an escaped quote does not close one. A plus sign is copied through,
  // while a minus becomes part of the number.
  const C cases[] = {
      {"50vw", "300.000000pt"},
      {"25vh", "200.000000pt"},
      {"10vmin", "60.000000pt"},
      {"10vmax", "80.000000pt"},
      {"5VW", "30.000000pt"},
      {"5Dvh", "40.000000pt"},
      {"12svmin", "72.000000pt"},
      {"1e2vw", "600.000000pt"},
      {".5vw", "3.000000pt"},
      {"5.vw", "30.000000pt"},
      {"calc(100vw - 20px)", "calc(600.000000pt - 20px)"},
      {"(5vw", "(30.000000pt"},
      {"+5vw", "+30.000000pt"},
      {"5e+vw", "5e+vw"},
      {"5vwx", "5vwx"},
      {"a5vw", "a5vw"},
      {"x_2vh", "x_2vh"},
      {"'5vw' 5vw", "'5vw' 30.000000pt"},
      {"\"a\\\"5vw\" 1vw", "\"a\\\"5vw\" 6.000000pt"},
      // A sign counts when the byte before it is no identifier character.
      {"-5vw", "-30.000000pt"},
      {"0 -10vw", "0 -60.000000pt"},
      {"a-5vw", "a-5vw"},
      {"--5vw", "--5vw"},
      // url() arguments stay as written, quoted or not.
      {"url(img/100vh.jpg) 1vw", "url(img/100vh.jpg) 6.000000pt"},
      {"URL( a/5vw.png )", "URL( a/5vw.png )"},
      {"url('5vw.png')", "url('5vw.png')"},
      {"curl(5vw)", "curl(30.000000pt)"},
  };
  for (const C& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.in;
  // A zero viewport still counts as a rewrite: the units become 0pt and do not stay in the text.
  EXPECT_EQ(rewrite("10vw 3vmax", 0, 0), "0.000000pt 0.000000pt");
  std::string untouched;
  // False means that no viewport unit was found. The second text has near misses only, since vmx
  // is no unit.
  EXPECT_FALSE(rewrite_viewport_text("  12px solid  ", Pt::from_points(600), Pt::from_points(800), untouched));
  EXPECT_FALSE(rewrite_viewport_text("avmx 5vmx", Pt::from_points(600), Pt::from_points(800), untouched));
}

TEST(PropertyTable, EveryNameOnceInRangeAndFound) {
  std::set<std::string_view> seen;
  for (const PropertyRow& row : supported_properties()) {
    // insert() reports false for a name already in the set, which is how a duplicate row is
    // caught.
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    // The two length constants must enclose the whole table, so a new row with a shorter or longer
    // name needs them adjusted.
    EXPECT_GE(row.name.size(), kMinPropertyNameLength);
    EXPECT_LE(row.name.size(), kMaxPropertyNameLength);
    const PropertyRow* found = find_property(row.name);
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found->name, row.name);
    std::string upper(row.name);
    // The cast matters because std::toupper is undefined for negative values, which a plain char
    // can hold.
    for (char& c : upper) c = char(std::toupper((unsigned char)c));
    // Comparing pointers, not names, proves that the upper-case spelling reaches the very same
    // row.
    EXPECT_EQ(find_property(upper), found) << upper;
  }
  EXPECT_EQ(seen.size(), kSupportedPropertyCount);
  // Names with trailing NUL bytes are not the shorter names.
  const std::initializer_list<std::string_view> refused_names = {
      "",      "Color ", "-webkit-flex", "-moz-box-sizing", "webkit-mask", "colour", "co", "--x",
      "border-top-left-radiusx", "\xC3\x89width", std::string_view("width\0", 6),
      std::string_view("top\0\0\0\0\0\0", 9)};
  for (std::string_view refused : refused_names) {
    EXPECT_EQ(find_property(refused), nullptr) << refused;
    SpecifiedValues r;
    // The list contains "--x", which has no table row but is accepted by the dispatcher as a
    // custom property, so names starting with two dashes are exempt from this check.
    EXPECT_FALSE(dispatch_property_declaration(refused, "red", r) && refused.substr(0, 2) != "--") << refused;
  }
  // A vendor prefix is neither stripped nor refused as such: these two spellings are found, while
  // -webkit-flex above is not.
  EXPECT_NE(find_property("-webkit-mask"), nullptr);
  EXPECT_NE(find_property("-WEBKIT-LINE-CLAMP"), nullptr);
}

// The rows whose var() values are kept whole as pending declarations, in
// any letter case; other rows and other values of margin and padding are not.
TEST(PropertyTable, WholeVarDeclarationsByRow) {
  struct C {
    const char* name;
    const char* value;
    bool kept;
  };
  // Border rows keep a value that has var() anywhere in it. margin and padding do so only when a
  // single var() is the entire value, apart from blanks around it, so two of them or one inside
  // calc() are not kept. The function name matches in any letter case, and variable(x) is not
  // mistaken for it.
  const C cases[] = {
      {"border", "var(--b)", true},          {"BORDER-TOP", "1px var(--s) red", true},
      {"border-right", "var(--b)", true},    {"border-bottom", "var(--b)", true},
      {"border-left", "var(--b)", true},     {"Z-Index", "var(--z)", true},
      {"letter-spacing", "var(--s)", true},  {"text-align", "VAR(--a)", true},
      {"text-transform", "var(--t)", true},  {"margin", " var(--m) ", true},
      {"PADDING", "var(--p)", true},         {"margin", "var(--a) var(--b)", false},
      {"padding", "calc(var(--p) * 2)", false}, {"width", "var(--w)", false},
      {"border-top-width", "var(--w)", false},  {"z-index", "3", false},
      {"border", "1px solid variable(x)", false},
  };
  for (const C& c : cases) {
    SpecifiedValues r;
    (void)dispatch_property_declaration(c.name, c.value, r);
    // The list of pending declarations is allocated on demand, so the pointer is tested before the
    // items are read.
    const bool kept = r.var_declarations.get() && !r.var_declarations->items.empty();
    EXPECT_EQ(kept, c.kept) << c.name << ": " << c.value;
    if (kept && c.kept) {
      std::string lowered(c.name);
      for (char& ch : lowered) ch = char(std::tolower((unsigned char)ch));
      // The pending name is stored in lower case but the value exactly as written, including the
      // blanks around " var(--m) ".
      EXPECT_EQ(r.var_declarations->items[0].name, lowered);
      EXPECT_EQ(r.var_declarations->items[0].value, c.value);
    }
  }
}

// Every supported name reaches a handler that stores something for one of a
// few plain values; the names whose families are not built yet are refused
// and leave the record as it was.
TEST(PropertyTable, EveryNameReachesItsHandler) {
  // No single value suits every property, so each row is tried with the whole list and passes if
  // any one of them is stored.
  static constexpr std::string_view kCandidates[] = {
      "1px",  "auto", "none",    "solid", "currentcolor", "2",     "center", "row",     "wrap",
      "disc", "avoid", "balance", "visible", "clip",       "initial", "a", "auto / auto", "repeat",
      "padding-box", "alpha", "add", "normal"};
  for (const PropertyRow& row : supported_properties()) {
    // Rows without a built handler are recognised by the shared placeholder function they point
    // to. Giving such a row a real handler moves it to the stricter check below without any change
    // here.
    if (row.handler == not_yet_available) {
      for (std::string_view v : kCandidates) {
        SpecifiedValues r;
        EXPECT_FALSE(dispatch_property_declaration(row.name, v, r)) << row.name;
        EXPECT_TRUE(r.is_empty()) << row.name;
      }
      continue;
    }
    bool stored = false;
    for (std::string_view v : kCandidates) {
      SpecifiedValues r;
      // Returning true is not enough: a handler that accepts a value and leaves the fresh record
      // empty does not count as storing it.
      if (dispatch_property_declaration(row.name, v, r) && !r.is_empty()) stored = true;
    }
    EXPECT_TRUE(stored) << row.name;
  }
}

TEST(CustomProperties, MapsFollowTheLastDeclaration) {
  SpecifiedValues r;
  EXPECT_TRUE(dispatch_property_declaration("--Brand", "red", r));
  EXPECT_EQ(r.custom->colors.at("--brand"), (std::array<float, 3>{1, 0, 0}));
  // Names are lowercased, so this replaces the "--Brand" colour. The value is trimmed to "10px"
  // and filed as 7.5pt, and the entries left by "red" must vanish from the other typed maps, or a
  // lookup could still find the old colour.
  EXPECT_TRUE(dispatch_property_declaration("--brand", " 10px ", r));
  const CustomProperties& c = *r.custom;
  EXPECT_EQ(c.raw.at("--brand"), "10px");
  EXPECT_EQ(c.lengths.at("--brand"), LengthValue::absolute(Pt::from_f32(7.5f)));
  EXPECT_FALSE(c.colors.count("--brand") || c.color_alphas.count("--brand") || c.texts.count("--brand"));

  struct C {
    const char* value;
    const char* map;
  };
  // A value containing var() stays text. A comma list with spaces reads as font families, even
  // when it consists of numbers, but a list of empty strings falls back to text. A bare 0 is a
  // length.
  const C cases[] = {
      {"calc(var(--A) * 2)", "texts"}, {"255, 128, 0", "families"}, {"Arial, serif", "families"},
      {"\"\", ''", "texts"},           {"1.5em", "lengths"},        {"0", "lengths"},
  };
  for (const C& k : cases) {
    SpecifiedValues s;
    EXPECT_TRUE(dispatch_property_declaration("--v", k.value, s));
    const CustomProperties& m = *s.custom;
    // Names the first map that holds the value, testing texts before the typed ones.
    std::string where = m.texts.count("--v") ? "texts" : m.lengths.count("--v") ? "lengths"
                        : m.font_families.count("--v")                           ? "families"
                        : m.colors.count("--v")                                  ? "colors"
                                                                                 : "none";
    EXPECT_EQ(where, k.map) << k.value;
  }
  {
    // Colours with alpha are flattened over white; a triple of numbers is a
    // colour only without spaces around the numbers.
    SpecifiedValues c;
    dispatch_property_declaration("--c", "rgba(255, 0, 0, 0.5)", c);
    // Half-transparent red over white: red is 1 * 0.5 + 1 * 0.5 = 1, while green and blue are 0 *
    // 0.5 + 1 * 0.5 = 0.5. The alpha is then stored as 1 because it has already been applied; the
    // raw text keeps the original.
    EXPECT_EQ(c.custom->colors.at("--c"), (std::array<float, 3>{1, 0.5f, 0.5f}));
    EXPECT_EQ(c.custom->color_alphas.at("--c"), 1.0f);
    EXPECT_EQ(c.custom->raw.at("--c"), "rgba(255, 0, 0, 0.5)");
    dispatch_property_declaration("--t", "255,128,0", c);
    EXPECT_EQ(c.custom->colors.at("--t"), (std::array<float, 3>{1, 128.0f / 255, 0}));
  }
  SpecifiedValues s;
  dispatch_property_declaration("--v", "calc(VAR(--A) * 2)", s);
  // Both the function name and the referenced property are lowercased in the stored text, in line
  // with the lowercased keys of the maps.
  EXPECT_EQ(s.custom->texts.at("--v"), "calc(var(--a) * 2)");
}

TEST(CompileBlock, NormalAndImportantPassesAndAll) {
  // The flag decides which half of the result a declaration goes to. The unknown "-x" is passed
  // over without disturbing its neighbours.
  std::vector<Declaration> list = {
      {"margin-top", "1px", true},
      {"--x", "1px", false},
      {"direction", "rtl", false},
      {"all", " INHERIT ", false},
      {"-x", "1", false},
  };
  CompiledDeclarationBlock b = compile_declaration_block(list, Pt::from_points(600), Pt::from_points(800));
  EXPECT_EQ(b.normal.all, CssWideKeyword::Inherit);
  // The custom property comes before "all: inherit" in the list and is still there afterwards, so
  // all does not clear it.
  EXPECT_TRUE(b.normal.custom->lengths.count("--x"));
  EXPECT_FALSE(b.important.custom);
  EXPECT_TRUE(compile_declaration_block({}, Pt(), Pt()).normal.is_empty());

  // Viewport lengths reach the handlers as points, signed ones too; a url()
  // argument keeps its digits.
  const std::vector<Declaration> viewport = {{"width", "50vw", false},
                                             {"margin-left", "-10vw", false},
                                             {"list-style-image", "url(img/100vh.png)", false}};
  // The page is 600pt wide, so 50vw becomes 300pt and -10vw becomes -60pt. The sides run top,
  // right, bottom, left, which puts margin-left at index 3.
  CompiledDeclarationBlock v = compile_declaration_block(viewport, Pt::from_points(600), Pt::from_points(800));
  EXPECT_EQ(*v.normal.sizes->sizes[kWidth].length(), LengthValue::absolute(Pt::from_points(300)));
  EXPECT_EQ(*v.normal.margin->sides[3].length(), LengthValue::absolute(Pt::from_points(-60)));
  EXPECT_EQ(v.normal.content->list_style_image->text, "img/100vh.png");

  SpecifiedValues r;
  r.direction = 1;
  r.revert_layer.set(RevertFlag::Direction);
  r.revert_layer.set(RevertFlag::Float);
  r.box.edit().float_ = FloatValue::Left;
  // A refused keyword must leave the record untouched, so each round compares it with a copy taken
  // just before the call.
  for (const char* refused : {"revert", "revert-layer", "none"}) {
    SpecifiedValues before = r;
    EXPECT_FALSE(apply_all_keyword(r, refused));
    EXPECT_EQ(r, before);
  }
  // Accepting the keyword clears the earlier properties but spares direction together with its
  // revert flag. The Float flag and the whole box family go, and the keyword itself is remembered
  // in all.
  EXPECT_TRUE(apply_all_keyword(r, "unset"));
  EXPECT_EQ(r.direction, 1);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::Direction));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::Float));
  EXPECT_FALSE(r.box);
  EXPECT_EQ(r.all, CssWideKeyword::Unset);
}

TEST(Record, LazyFamiliesCompareAsEmptyAndCopyOnWrite) {
  SpecifiedValues a, b;
  // Comparison goes by content: an allocated family with nothing set equals one that was never
  // made.
  a.box.edit();  // allocated but empty
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.is_empty());
  a.box.edit().clear = ClearValue::Both;
  SpecifiedValues c = a;
  // The copy still shares the family at this point. Writing through edit() gives the record its
  // own family first, so the copy keeps Both.
  a.box.edit().clear = ClearValue::Left;
  EXPECT_EQ(c.box->clear, ClearValue::Both);
  EXPECT_NE(a, c);
  EXPECT_FALSE(a.is_empty());

  SideGroup g;
  for (LengthSlot& side : g.sides) side.set(LengthValue::em(1));
  // The side argument counts from 1, so 3 clears index 2 and spares the others; 0 clears all four.
  reset_side_slots(g, 3);
  EXPECT_TRUE(g.sides[2].empty());
  EXPECT_FALSE(g.sides[0].empty() || g.sides[1].empty() || g.sides[3].empty());
  reset_side_slots(g, 0);
  for (const LengthSlot& side : g.sides) EXPECT_TRUE(side.empty());
}

// Families made while an arena is installed come from it and are only
// destroyed with their last record; copies made under another arena or none
// are ordinary families.
TEST(Record, LazyFamiliesFromALentArena) {
  // A bump allocator over a fixed buffer that also counts requests. It is declared before the
  // records so that it outlives them, since lent families sit inside its room. The alignment of 16
  // lets offsets stand in for addresses when a block is aligned.
  struct Lender {
    alignas(16) std::byte room[4096];
    size_t used = 0, takes = 0;
  } lender;
  lazy_detail::FamilyArena arena{[](void* owner, size_t bytes, size_t align) -> void* {
                                   auto& l = *static_cast<Lender*>(owner);
                                   // Rounds the offset up to the next multiple of align: with 10
                                   // bytes used and an alignment of 8, (10 + 7) / 8 * 8 gives 16.
                                   l.used = (l.used + align - 1) / align * align;
                                   void* p = l.room + l.used;
                                   l.used += bytes;
                                   ++l.takes;
                                   return p;
                                 },
                                 &lender};
  // No arena is installed yet, so this family is an ordinary one and serves as the contrast to the
  // lent ones.
  SpecifiedValues outside;
  outside.box.edit().clear = ClearValue::Left;
  {
    SpecifiedValues lent;
    {
      lazy_detail::FamilyArenaScope scope(&arena);
      {
        // Allocations under the null scope must not reach the lender, and when it ends the outer
        // arena has to be back in force for the next edit.
        lazy_detail::FamilyArenaScope none(nullptr);  // nested: no arena, then this one again
        SpecifiedValues heap;
        heap.box.edit();
      }
      lent.box.edit().clear = ClearValue::Both;
      lent.color = outside.color;  // null copies null
      lent.sizes.edit();
      lent.sizes.reset();  // destroyed, its room stays lent
      SpecifiedValues copy = outside;  // shares the ordinary family until it writes
      EXPECT_EQ(copy.box.get(), outside.box.get());
      // The write forces a private family, and with the arena installed that new one comes from
      // the lender, although the family it was copied from is ordinary.
      copy.box.edit().clear = ClearValue::Right;
      EXPECT_EQ(outside.box->clear, ClearValue::Left);
      SpecifiedValues same_arena = lent;  // shares the lent family
      EXPECT_EQ(same_arena.box.get(), lent.box.get());
    }
    // The three requests are the box of lent, its sizes, and the box that copy made when it wrote.
    // The null copy and the shared copies ask for nothing, and the reset does not lower the count.
    EXPECT_EQ(lender.takes, 3u);
    auto in_room = [&](const void* p) {
      return static_cast<const std::byte*>(p) >= lender.room && static_cast<const std::byte*>(p) < lender.room + 4096;
    };
    EXPECT_TRUE(in_room(lent.box.get()));
    EXPECT_FALSE(in_room(outside.box.get()));
    // Outside the scope a copy cannot share the lent family, because it might outlive the room. It
    // gets an ordinary one with equal content instead.
    SpecifiedValues later = lent;  // an ordinary copy
    EXPECT_FALSE(in_room(later.box.get()));
    EXPECT_EQ(later, lent);
    // A move hands over the existing family without allocating, so it stays in the room even
    // though no arena is installed now.
    SpecifiedValues moved = std::move(lent);
    EXPECT_TRUE(in_room(moved.box.get()));
    EXPECT_EQ(moved.box->clear, ClearValue::Both);
    later = std::move(moved);  // drops the ordinary family, takes the lent one
    EXPECT_TRUE(in_room(later.box.get()));
  }
  // The copies and moves made after the scope closed, and the destruction of the records, asked
  // the lender for nothing more.
  EXPECT_EQ(lender.takes, 3u);
}
