// The registry: family keys, which face a key names, registration from
// directories, files and bytes, the content key, and the size queries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "font/sfnt/family_key.h"
#include "font/faces/registry.h"
#include "sfnt_builder.h"

using namespace miraloten;
using namespace miraloten::font;
using namespace font_test;

namespace {

// An empty family or postscript leaves out that name record, so a spec with both empty gives a
// face without any name of its own.
struct FaceSpec {
  std::u16string family, postscript;
  uint16_t weight = 400;
  bool italic = false;
};

Buf face_font(const FaceSpec& s) {
  std::vector<std::pair<uint16_t, std::u16string>> names;
  if (!s.family.empty()) names.push_back({1, s.family});
  if (!s.postscript.empty()) names.push_back({6, s.postscript});
  Buf hhea = hhea_table(1);
  // Ascender 800 and descender -200 at 1000 units per em, with a single glyph 600 wide: just
  // enough for the face to register.
  set16(hhea, 4, 800), set16(hhea, 6, uint16_t(-200));
  Buf hmtx;
  put16(hmtx, 600), put16(hmtx, 0);
  // fsSelection at offset 62 gets bit 0 for an italic face and bit 6, regular, for an upright one.
  // The weight goes to offset 4.
  return build_sfnt({{"head", head_table(1000)}, {"hhea", hhea}, {"maxp", maxp_table(1)}, {"hmtx", hmtx},
                     {"OS/2", os2_table(96, {{4, s.weight}, {62, s.italic ? 1u : 0x40u}})},
                     {"name", windows_names(names)}});
}

// Registers each spec as bytes and returns the registry.
FontRegistry registry_of(const std::vector<FaceSpec>& specs) {
  FontRegistry r;
  // Each font adds one face, so a spec's position is also its face index, and the tests below rely
  // on that. The hints "face0", "face1" and so on stay distinct, so an alias taken from them
  // cannot collide with a name under test.
  for (size_t i = 0; i < specs.size(); ++i)
    EXPECT_TRUE(load_font_collection(r, face_font(specs[i]), "face" + std::to_string(i), FontSourceKind::Bundle).ok());
  return r;
}

std::optional<size_t> face_of(const FontRegistry& r, std::string_view name) { return r.find_face_index(name); }

// Owns one directory on disk for the length of a test. The destructor removes it with all its
// contents, also when a failed ASSERT leaves the test early.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // The process id keeps test processes running side by side apart, and the object's address
    // separates two directories alive in one test.
    path = std::filesystem::temp_directory_path() / ("mq_font_" + std::to_string(::getpid()) + "_" +
                                                      std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  void write(const std::string& name, const Buf& bytes) const {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // can be read at once.
    std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

}  // namespace

TEST(FontRegistry, FamilyKey) {
  struct Case {
    std::string in, key;
  };
  // Outer white space goes first, including U+00A0 and U+2003, then the quotes, nested ones too.
  // Space inside the quotes stays, as in " foo ", and so do double spaces between words. Only
  // ASCII letters are lowered: the capital E with an acute accent keeps its bytes.
  std::vector<Case> cases = {{"  'Example Sans'  ", "example sans"}, {"\"Example Sans\"", "example sans"},
                             {"EXAMPLE SANS", "example sans"},       {"Example  Sans", "example  sans"},
                             {"\" Foo \"", " foo "},                  {"\"'Mixed'\"", "mixed"},
                             {"\xC2\xA0\xC3\x89" "cole\xE2\x80\x83", "\xC3\x89" "cole"}};
  for (const auto& c : cases) EXPECT_EQ(font_family_key(c.in), c.key) << c.in;
  // Unlike the family key, this one also drops spaces and hyphens, so it serves loose matching
  // where spellings differ.
  EXPECT_EQ(compact_family_key("Example Sans CJK-JP"), "examplesanscjkjp");
}

// Faces register in the order listed, and want is the index of the face the key must name after
// the last one.
TEST(FontRegistry, WhichFaceAKeyNames) {
  struct Case {
    const char* what;
    std::vector<FaceSpec> faces;
    std::string lookup;
    std::optional<size_t> want;
  };
  // Weight is not ranked by distance from 400: 450 is 50 away and still beats 399, which is 1
  // away. The results agree with the CSS order for weight 400: first 400 to 500, then lighter,
  // then heavier. So 300 beats 700. Slant decides between equal weights, and on a full tie the
  // earlier face stays.
  std::vector<Case> cases = {
      {"bold before regular: the family names the regular",
       {{u"Fam", u"Fam-Bold", 700}, {u"Fam", u"Fam-Regular", 400}}, "fam", 1},
      {"bold 700 and light 300: the light", {{u"Fam", u"Fam-Bold", 700}, {u"Fam", u"Fam-Light", 300}}, "Fam", 1},
      {"450 beats 399", {{u"Fam", u"A", 399}, {u"Fam", u"B", 450}}, "Fam", 1},
      {"ties keep the earlier face", {{u"Fam", u"A", 400}, {u"Fam", u"B", 400}}, "Fam", 0},
      {"italic and upright of one weight: upright", {{u"Fam", u"Fam-It", 400, true}, {u"Fam", u"Fam-Rg", 400}}, "Fam",
       1},
      {"same PostScript name: the first keeps it", {{u"One", u"Same-PS"}, {u"Two", u"Same-PS"}}, "same-ps", 0},
      {"an exact name takes a key over from a family name", {{u"Alpha", u"Alpha-Bold", 700}, {u"Other", u"Alpha", 700}},
       "alpha", 1},
      {"a family name never takes an exact name's key", {{u"Other", u"Alpha", 700}, {u"Alpha", u"Alpha-Reg", 400}},
       "alpha", 0},
      // The key taken over stays family-derived: a later family face with a
      // better rank than the exact-name face takes it back.
      {"a better family face retakes a taken-over key",
       {{u"Alpha", u"Alpha-Bold", 700}, {u"Other", u"Alpha", 700}, {u"Alpha", u"Alpha-Regular", 400}}, "alpha", 2},
      {"a worse family face does not",
       {{u"Alpha", u"Alpha-Bold", 700}, {u"Other", u"Alpha", 400}, {u"Alpha", u"Alpha-Black", 900}}, "alpha", 1},
      {"unknown name", {{u"Fam", u"Fam-Regular"}}, "Nope", std::nullopt},
  };
  // A fresh registry is built for each case, so no key carries over from the one before.
  for (const auto& c : cases) EXPECT_EQ(face_of(registry_of(c.faces), c.lookup), c.want) << c.what;

  FontRegistry r = registry_of({{u"Alpha", u"Alpha-Bold", 700}, {u"Other", u"Alpha", 700}});
  // The key now names face 1 by its exact name, yet it is still marked as family-derived. That
  // mark is what lets a better family face take it back in the case above.
  EXPECT_TRUE(r.family_derived_keys().count("alpha"));
  EXPECT_FALSE(r.family_derived_keys().count("alpha-bold"));
  EXPECT_EQ(r.find_face("  'ALPHA-BOLD' ")->name, "Alpha-Bold");
}

TEST(FontRegistry, RegistersDirectoriesAndFilesInOrder) {
  TempDir dir;
  Buf a = face_font({u"A Fam", u"A-Font"}), b = face_font({u"B Fam", u"B-Font"});
  // Written before a.otf but expected after it, so faces are ordered by file name and not by
  // creation. The upper-case extension is accepted.
  dir.write("b.TTF", b);
  dir.write("a.otf", a);
  // Holds the same bytes as a.otf but adds no face, and neither does notes.txt, even when it is
  // listed as a file below.
  dir.write("c.woff", a);
  dir.write("e.ttf", Buf{1, 2, 3});  // not a font: skipped silently
  // A directory whose name looks like a font file must be passed over.
  std::filesystem::create_directory(dir.path / "d.ttf");
  dir.write("notes.txt", a);
  // A collection whose file stem matches none of its faces: face 0.
  Buf ttc = collection({face_font({u"Cjk", u"Cjk-Regular"}), face_font({u"Cjk", u"Cjk-Bold", 700})});
  // The collections live in a second directory that is not scanned, so they can enter only through
  // the list of files.
  TempDir other;
  other.write("cjk.ttc", ttc);
  other.write("Cjk-Bold.TTC", ttc);

  FontRegistry r;
  ASSERT_TRUE(register_engine_fonts(r, {dir.path, dir.path / "missing"},
                                    {dir.path / "notes.txt", other.path / "cjk.ttc", other.path / "Cjk-Bold.TTC"},
                                    {})
                  .ok());
  // Directory faces come first, then listed files in list order. The missing directory is no
  // error, and each collection file gives one face, not two.
  ASSERT_EQ(r.faces().size(), 4u);
  EXPECT_EQ(r.faces()[0].name, "A-Font");
  EXPECT_EQ(r.faces()[0].source, (dir.path / "a.otf").string());
  EXPECT_EQ(r.faces()[0].source_kind, FontSourceKind::Directory);
  EXPECT_EQ(r.faces()[1].name, "B-Font");
  EXPECT_EQ(r.faces()[2].name, "Cjk-Regular");
  // The part after # is the index of the chosen face within its collection; a.otf, a plain font,
  // has no such suffix.
  EXPECT_EQ(r.faces()[2].source, (other.path / "cjk.ttc").string() + "#0");
  EXPECT_EQ(r.faces()[2].source_kind, FontSourceKind::File);
  EXPECT_EQ(r.faces()[3].name, "Cjk-Bold");
  EXPECT_EQ(r.faces()[3].source, (other.path / "Cjk-Bold.TTC").string() + "#1");
  // The extracted face is a standalone font.
  EXPECT_TRUE(parse_sfnt_table_directory(r.faces()[3].bytes(), 0).ok());
  EXPECT_EQ(r.find_face("b")->name, "B-Font");  // file stem alias
  // Both collection faces have this family name. The regular one keeps the key, since weight 400
  // ranks before 700.
  EXPECT_EQ(r.find_face("cjk")->name, "Cjk-Regular");
}

TEST(FontRegistry, FontBytesGivenByName) {
  FontRegistry r;
  auto bad = load_font_collection(r, {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}, "bad.ttf", FontSourceKind::Bundle);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "invalid font data for bad.ttf");
  // A collection header that declares one face but ends where that face's offset should start. The
  // message speaks of a collection, because the signature was recognised before the data failed.
  auto bad_ttc = load_font_collection(r, {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1}, "x.ttc", FontSourceKind::Bundle);
  ASSERT_FALSE(bad_ttc.ok());
  EXPECT_EQ(bad_ttc.error().to_string(), "invalid font collection data for x.ttc");
  // A failed load leaves nothing behind, neither a face nor a key.
  EXPECT_TRUE(r.faces().empty());
  EXPECT_TRUE(r.family_index().empty());

  auto unnamed = load_font_collection(r, face_font({}), "", FontSourceKind::RasterAsset);
  ASSERT_TRUE(unnamed.ok());
  // With no name records and an empty hint, the loader returns the default name.
  EXPECT_EQ(*unnamed, "EmbeddedFont");
  EXPECT_EQ(r.faces()[0].source_kind, FontSourceKind::RasterAsset);

  // The fonts are taken in order and the first bad one ends the call with its error. The good one
  // before it stays registered, which makes two faces with the unnamed one from above.
  auto result = register_engine_fonts(r, {}, {}, {{"good.ttf", face_font({u"G", u"G-R"})}, {"bad.otf", Buf(40, 7)}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "invalid font data for bad.otf");
  EXPECT_EQ(r.faces().size(), 2u);
}

// The content key covers the tables' bytes: fonts whose directories are
// byte-identical but whose glyphs differ must not share a cached program.
TEST(FontRegistry, CacheKeyCoversTableBytes) {
  Buf glyf_a(16, 1), glyf_b(16, 2);
  Buf a = minimal_font({{"glyf", glyf_a}, {"loca", Buf(16, 9)}});
  Buf b = minimal_font({{"glyf", glyf_b}, {"loca", Buf(16, 9)}});
  ASSERT_EQ(a.size(), b.size());
  // The 12-byte header and five 16-byte records match, so a key made from the directory alone
  // could not tell these fonts apart.
  ASSERT_TRUE(std::equal(a.begin(), a.begin() + 12 + 16 * 5, b.begin()));  // same directory, checksums included
  EXPECT_NE(sfnt_cache_key(a), sfnt_cache_key(b));

  // The same tables laid out in another physical order share the key.
  Buf swapped = a;
  // The extra tables follow head, hhea and maxp in the directory, so glyf is record 3 and loca
  // record 4.
  size_t glyf_rec = 12 + 16 * 3, loca_rec = 12 + 16 * 4;
  // Reads the big-endian offset at byte 8 of a record. The top byte is widened before the shift,
  // so it cannot run into the sign bit of an int.
  auto off = [&](size_t rec) { return size_t(a[rec + 8]) << 24 | a[rec + 9] << 16 | a[rec + 10] << 8 | a[rec + 11]; };
  size_t g = off(glyf_rec), l = off(loca_rec);
  // The two tables can trade places because both are 16 bytes long. Their offsets are then
  // exchanged as well, so each record still leads to its own content.
  std::copy(a.begin() + l, a.begin() + l + 16, swapped.begin() + g);
  std::copy(a.begin() + g, a.begin() + g + 16, swapped.begin() + l);
  set32(swapped, glyf_rec + 8, uint32_t(l)), set32(swapped, loca_rec + 8, uint32_t(g));
  // Makes sure the bytes did change; otherwise the equal keys below would prove nothing.
  EXPECT_NE(swapped, a);
  EXPECT_EQ(sfnt_cache_key(swapped), sfnt_cache_key(a));

  Buf tiny{1, 2, 3};
  // Bytes too short to be a font still get a key: the SHA-256 digest of the whole input.
  EXPECT_EQ(sfnt_cache_key(tiny), audit::sha256_digest(tiny.data(), tiny.size()));
}

TEST(FontRegistry, SizeQueries) {
  Buf hhea = hhea_table(1);
  set16(hhea, 4, 1854), set16(hhea, 6, uint16_t(-434));
  Buf hmtx;
  put16(hmtx, 1139), put16(hmtx, 0);
  // Three glyphs but only one long metric, so glyphs 1 and 2 take over its advance of 1139.
  Buf font = build_sfnt({{"head", head_table(2048)}, {"hhea", hhea}, {"maxp", maxp_table(3)}, {"hmtx", hmtx},
                         {"name", windows_names({{6, u"Sized"}})}});
  FontRegistry r;
  ASSERT_TRUE(load_font_collection(r, font, "sized.ttf", FontSourceKind::Bundle).ok());
  ASSERT_TRUE(load_font_collection(r, face_font({u"Flat", u"Flat"}), "flat.ttf", FontSourceKind::Bundle).ok());
  auto ad = r.ascent_descent("Sized", Pt::from_points(12));
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->first.to_milli(), 10863);  // 12 x 1854 / 2048 = 10.8633
  // The descent comes back as a positive size, although hhea stores -434.
  EXPECT_EQ(ad->second.to_milli(), 2543);  // 12 x 434 / 2048 = 2.5430
  EXPECT_FALSE(r.ascent_descent("Nope", Pt::from_points(12)));
  EXPECT_EQ(r.glyph_advance("Sized", 2), (std::pair<uint16_t, uint16_t>{1139, 2048}));  // last long metric
  // A glyph out of range gives advance 0 together with the units per em. Only an unknown family
  // gives no value.
  EXPECT_EQ(r.glyph_advance("Sized", 3), (std::pair<uint16_t, uint16_t>{0, 2048}));     // out of range
  EXPECT_FALSE(r.glyph_advance("Nope", 1));

  Buf zero_hhea = hhea_table(1);
  set16(zero_hhea, 6, uint16_t(-100));
  Buf zero = build_sfnt({{"head", head_table(1000)}, {"hhea", zero_hhea}, {"maxp", maxp_table(1)},
                         {"name", windows_names({{6, u"Zero"}})}});
  ASSERT_TRUE(load_font_collection(r, zero, "zero.ttf", FontSourceKind::Bundle).ok());
  // The face registers without trouble, but with an ascender of 0 and no OS/2 table to fall back
  // on the query gives no value, despite the descender of -100.
  EXPECT_FALSE(r.ascent_descent("Zero", Pt::from_points(12)));
}
