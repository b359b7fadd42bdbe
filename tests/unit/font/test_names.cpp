// Face names, the file stem, collection face choice and extraction.
#include <gtest/gtest.h>

#include "font/sfnt/names.h"
#include "sfnt_builder.h"

using namespace miraloten::font;
using namespace font_test;

namespace {

// The hint stands for the path or asset name a font was loaded under. It matters when the name
// table yields too little, and its stem can also become an alias.
FaceNames names_of(const Buf& font, std::string_view hint) {
  auto dir = parse_sfnt_table_directory(font, 0);
  EXPECT_TRUE(dir.ok());
  return face_names_from_tables(*dir, hint);
}


}  // namespace

// Each case is one name table and one hint. The name ids used are 1 (family), 4 (full name), 6
// (PostScript name) and 16 (typographic family).
TEST(FaceNames, PrimaryAliasesFamilies) {
  struct Case {
    const char* what;
    Buf name;
    std::string hint, primary;
    std::vector<std::string> families, aliases;
  };
  // The primary name is id 6, then 4, then 16, then 1, then the hint's stem, then a fixed default.
  // Families list id 1 before id 16 even where the records come the other way round. The full name
  // and the stem become aliases only when they differ from the primary: "x" does, while
  // "ExampleSans-Bold" from the first path does not.
  std::vector<Case> cases = {
      {"PostScript name first", windows_names({{1, u"Example Sans"}, {4, u"Example Sans Bold"}, {6, u"ExampleSans-Bold"},
                                               {16, u"Example"}}),
       "/fonts/ExampleSans-Bold.ttf", "ExampleSans-Bold", {"Example Sans", "Example"},
       {"Example Sans Bold"}},
      {"full name without id 6", windows_names({{1, u"Example Sans"}, {4, u"Example Sans Bold"}}), "/f/x.ttf",
       "Example Sans Bold", {"Example Sans"}, {"x"}},
      {"only Macintosh records: the stem", name_table({{1, 0, 0, 1, Buf{'A', 'b'}}, {1, 0, 0, 6, Buf{'A', 'b'}}}),
       "/fonts/ExampleSans.ttf", "ExampleSans", {}, {}},
      {"first record of an id wins, whatever its language",
       name_table({{3, 1, 0x407, 1, utf16be(u"Beispiel")}, {3, 1, 0x409, 1, utf16be(u"Example")}}), "", "Beispiel",
       {"Beispiel"}, {}},
      {"odd length and unpaired surrogate skipped",
       name_table({{3, 1, 0x409, 6, Buf{0, 'A', 0}}, {0, 3, 0, 6, utf16be(u"\xD800x")},
                   {3, 1, 0x409, 6, utf16be(u"Good-Name")}}),
       "", "Good-Name", {}, {}},
      {"Windows encoding 10 is not read", name_table({{3, 10, 0x409, 6, utf16be(u"Wide")}}), "a/b/c.otf", "c", {}, {}},
      {"family string when no full or PostScript name", windows_names({{16, u"Typo Family"}, {1, u"Legacy"}}), "",
       "Typo Family", {"Legacy", "Typo Family"}, {}},
      {"no names and no hint", Buf{}, "", "EmbeddedFont", {}, {}},
      {"asset name without extension", Buf{}, "My Font Asset", "My Font Asset", {}, {}},
      {"astral characters decode", windows_names({{6, u"X\xD83D\xDE00"}}), "", "X\xF0\x9F\x98\x80", {}, {}},
  };
  for (const auto& c : cases) {
    // An empty buffer stands for a font without a name table, not for a name table of zero length.
    Buf font = c.name.empty() ? minimal_font() : minimal_font({{"name", c.name}});
    FaceNames n = names_of(font, c.hint);
    EXPECT_EQ(n.primary, c.primary) << c.what;
    EXPECT_EQ(n.families, c.families) << c.what;
    EXPECT_EQ(n.aliases, c.aliases) << c.what;
  }
}

TEST(FaceNames, RecordsOutsideTheTableAreDropped) {
  Buf name = windows_names({{1, u"Fam"}, {6, u"PS"}});
  Buf bad_count = name;
  // The count sits at offset 2. At 12 bytes a record, 300 records need 3600 bytes, far more than
  // the table has.
  set16(bad_count, 2, 300);  // records beyond the table: no records at all
  Buf bad_storage = name;
  // The start of the string storage, at offset 4, is moved one byte past the end of the table.
  set16(bad_storage, 4, uint32_t(name.size() + 1));
  Buf bad_offset = name;
  // Skips the 6-byte header and the first 12-byte record, then patches the string offset, which is
  // at byte 10 of a record.
  set16(bad_offset, 6 + 12 + 10, 0x7000);  // the second record's string leaves the table
  for (const Buf* b : {&bad_count, &bad_storage}) {
    // The directory entries point into the font's bytes, so the font needs a name and must live as
    // long as dir is used.
    Buf font = minimal_font({{"name", *b}});
    auto dir = parse_sfnt_table_directory(font, 0);
    EXPECT_TRUE(read_name_records(*dir).empty());
  }
  Buf font = minimal_font({{"name", bad_offset}});
  auto dir = parse_sfnt_table_directory(font, 0);
  ASSERT_EQ(read_name_records(*dir).size(), 1u);
  // Losing one record does not discard the others: the PostScript name is gone, so the primary
  // falls back to the family.
  EXPECT_EQ(face_names_from_tables(*dir, "").primary, "Fam");
}

TEST(FaceNames, FileStem) {
  struct Case {
    std::string path;
    std::optional<std::string> stem;
  };
  // Only the last extension goes, a leading dot starts no extension, and a trailing slash is
  // ignored. An empty path, a bare root and a final ".." have no stem, which is not the same as an
  // empty one.
  std::vector<Case> cases = {{"/fonts/ExampleSans.ttf", "ExampleSans"}, {"a.tar.gz", "a.tar"}, {".hidden", ".hidden"},
                             {"dir/", "dir"},  {"noext", "noext"}, {"", std::nullopt}, {"/", std::nullopt},
                             {"a/..", std::nullopt}, {"x.", "x"}};
  for (const auto& c : cases) {
    auto got = path_file_stem(c.path);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.stem) << c.path;
  }
}

TEST(Collections, FaceChoiceAndExtraction) {
  // Both faces share the family name, so only the PostScript name can tell them apart.
  Buf regular = minimal_font({{"name", windows_names({{1, u"Example Sans"}, {6, u"ExampleSans-Regular"}})}});
  Buf bold = minimal_font({{"name", windows_names({{1, u"Example Sans"}, {6, u"ExampleSans-Bold"}})}}, 2048);
  Buf ttc = collection({regular, bold});
  EXPECT_EQ(select_collection_face(ttc, "/f/ExampleSans-Bold.ttc"), 1u);
  // The compact key drops case, spaces and hyphens, so both this hint and "ExampleSans-Bold"
  // become "examplesansbold".
  EXPECT_EQ(select_collection_face(ttc, "example sans bold"), 1u);  // compact key
  EXPECT_EQ(select_collection_face(ttc, "Example Sans"), 0u);
  // A hint that matches no face gives face 0, as does a font that is not a collection, so the
  // caller gets a usable index without a separate check.
  EXPECT_EQ(select_collection_face(ttc, "/f/Collection.ttc"), 0u);
  EXPECT_EQ(select_collection_face(regular, "ExampleSans-Bold"), 0u);
  EXPECT_EQ(read_font_face_names(ttc, "ExampleSans-Bold.ttc"), "ExampleSans-Bold");

  auto face = extract_collection_face(ttc, 1);
  ASSERT_TRUE(face);
  auto dir = parse_sfnt_table_directory(*face, 0);
  ASSERT_TRUE(dir.ok());
  auto original = parse_sfnt_table_directory(ttc, 1);
  ASSERT_EQ(dir->size(), original->size());
  // A font whose head checksum adjustment is right sums to this constant over its big-endian
  // 32-bit words. The extracted face must therefore have its own adjustment worked out.
  uint32_t sum = 0;
  for (size_t k = 0; k + 4 <= face->size(); k += 4) sum += get32(*face, k);
  EXPECT_EQ(sum, 0xB1B0AFBAu);
  for (size_t i = 0; i < dir->size(); ++i) {
    EXPECT_EQ((*dir)[i].tag, (*original)[i].tag);
    EXPECT_EQ(((*dir)[i].bytes.data() - face->data()) % 4, 0);
    Buf got((*dir)[i].bytes.begin(), (*dir)[i].bytes.end()), want((*original)[i].bytes.begin(), (*original)[i].bytes.end());
    // Bytes 8 to 11 of head hold that adjustment, which depends on the whole file and so may
    // differ after extraction. They are cleared on both sides, and the rest must match byte for
    // byte.
    if ((*dir)[i].tag == sfnt_tag("head")) std::fill(got.begin() + 8, got.begin() + 12, 0), std::fill(want.begin() + 8, want.begin() + 12, 0);
    EXPECT_EQ(got, want);
  }

  EXPECT_FALSE(extract_collection_face(ttc, 2));
  EXPECT_FALSE(extract_collection_face(regular, 0));
  Buf many = collection({regular, bold}, 257);  // declares 257 faces
  // With too many faces declared, the choice falls back to 0 and extraction is refused, although
  // the bold face is present at index 1.
  EXPECT_EQ(select_collection_face(many, "ExampleSans-Bold"), 0u);
  EXPECT_FALSE(extract_collection_face(many, 1));
  Buf cut = ttc;
  cut.resize(ttc.size() - 8);  // the last table leaves the data
  EXPECT_FALSE(extract_collection_face(cut, 1));
  // The damage touches only the second face. Extraction checks the tables of the face asked for,
  // so the first one still comes out.
  EXPECT_TRUE(extract_collection_face(cut, 0));
}
