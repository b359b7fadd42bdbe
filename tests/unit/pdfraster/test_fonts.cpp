// Fonts of existing PDFs: glyph names, ToUnicode CMaps, font records, the
// call's programs and the limits on hostile font data.
#include <string>

#include "../time_bound.h"
#include "fixture.h"
#include "font/faces/base14.h"
#include "font/faces/registry.h"
#include "pdfraster/glyph_names.h"

namespace pdfraster_test {
namespace {

// Parses the whole CMap text afresh on each call, then asks for one code of the given byte length.
// An empty optional means the map has no text for that code, which the tests below keep apart from
// an empty string.
std::optional<std::string> cmap(std::string_view text, uint8_t length, uint32_t code) {
  return ToUnicodeMap::parse(pdfread::as_bytes(text)).lookup(length, code);
}

TEST(GlyphNames, ConventionsAndFixedNames) {
  const std::optional<std::string> none;
  // Rows that give no text show the limits: uni004 lacks a full group of four digits, D800 is a
  // surrogate, and 110000 lies above the last Unicode code point. A suffix after the dot is
  // dropped, but .sc also turns a into A, while f_f.sc has no text. The two straight-quote names
  // give curly quotes, U+201D and U+2019.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"uni0041", "A"},
      {"uni00410042", "AB"},
      {"uni004", none},
      {"uniD800", none},
      {"uni00A0", " "},
      {"u1F600", "\xF0\x9F\x98\x80"},
      {"u110000", none},
      {"a.sc", "A"},
      {"a.alt", "a"},
      {"f_f.sc", none},
      {".notdef", none},
      {" space\t", " "},
      {"\xFF\xFE", none},
      {"quotedbl", "\xE2\x80\x9D"},
      {"quotesingle", "\xE2\x80\x99"},
      {"nbspace", " "},
      {"fi", "fi"},
      {"dotlessi", "i"},
      {"zero", "0"},
      {"AE", "\xC3\x86"},
      {"Aacute", none},
      {"eacute", none},
      {"Space", none},  // case-sensitive
      {".", "."},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(glyph_name_to_unicode(name), want) << name;
  // A megabyte name costs one pass.
  std::string big = "uni";
  // Each group of four digits is one code point, so the name grows to 1,000,003 characters and
  // must give 250,000 letters A.
  for (int i = 0; i < 250000; ++i) big += "0041";
  EXPECT_EQ(glyph_name_to_unicode(big)->size(), 250000u);
}

TEST(ToUnicode, SectionsAndLookups) {
  EXPECT_EQ(cmap("1 beginbfchar <01> <0041> endbfchar", 1, 1), "A");
  // The byte length is part of the key: the value 1 read as a two-byte code is a different code
  // from the one-byte <01>.
  EXPECT_EQ(cmap("1 beginbfchar <01> <0041> endbfchar", 2, 1), std::nullopt);
  const char* range = "beginbfrange <0000> <0002> <0041> endbfrange";
  EXPECT_EQ(cmap(range, 2, 0), "A");
  // The destination advances with the code: 0041 plus offset 2 is 0043, the letter C. The high end
  // belongs to the range, so code 3 is the first one outside it.
  EXPECT_EQ(cmap(range, 2, 2), "C");
  EXPECT_EQ(cmap(range, 2, 3), std::nullopt);
  EXPECT_EQ(cmap(range, 1, 0), std::nullopt);
  const char* list = "beginbfrange <0000> <0002> [<0041> <0042>] endbfrange";
  EXPECT_EQ(cmap(list, 2, 1), "B");
  // Code 2 lies inside the range, but the array has no third element, so it has no text.
  EXPECT_EQ(cmap(list, 2, 2), std::nullopt);
  // The destination is UTF-16, so the surrogate pair D83D DE00 must join into the single code
  // point U+1F600, four bytes in UTF-8.
  EXPECT_EQ(cmap("beginbfrange <00> <00> <D83DDE00> endbfrange", 1, 0), "\xF0\x9F\x98\x80");
  // An odd number of hex digits is filled up with a zero at the end: 003 reads as 0030, the digit
  // 0.
  EXPECT_EQ(cmap("beginbfchar <01> <003> endbfchar", 1, 1), "0");
  // High below low: both skipped, the third string starts the next pair.
  const char* shifted = "beginbfrange <0041> <0040> <0061> <0062> <0041> endbfrange";
  EXPECT_EQ(cmap(shifted, 2, 0x41), std::nullopt);
  // After the skip, <0061> <0062> <0041> is read as a range of its own, so 0x62 has offset 1 and
  // gives B.
  EXPECT_EQ(cmap(shifted, 2, 0x62), "B");
  // A one-byte destination: no range, but a bfchar text read as UTF-8.
  EXPECT_EQ(cmap("beginbfrange <01> <02> <41> endbfrange", 1, 1), std::nullopt);
  EXPECT_EQ(cmap("beginbfchar <01> <41> endbfchar", 1, 1), "A");
  // A string with a non-hex byte gives no token: the pair shifts.
  EXPECT_EQ(cmap("beginbfchar <01> <4G> <0041> endbfchar", 1, 1), "A");
  // Overlaps: the range read last decides alone, even without a text.
  const char* overlap = "beginbfrange <00> <05> <0041> <02> <03> [<0061>] endbfrange";
  EXPECT_EQ(cmap(overlap, 1, 2), "a");
  // Code 3 belongs to the second range, whose array holds a single text. The lookup must not fall
  // back to the first range, which would give D.
  EXPECT_EQ(cmap(overlap, 1, 3), std::nullopt);
  // Codes 4 and 1 are outside the second range, so the first one still answers for them, with
  // offsets 4 and 1 from A.
  EXPECT_EQ(cmap(overlap, 1, 4), "E");
  EXPECT_EQ(cmap(overlap, 1, 1), "B");
  // bfchar wins over ranges; comments, strings and dictionaries are skipped.
  EXPECT_EQ(cmap("beginbfrange <00> <05> <0041> endbfrange beginbfchar <03> <007A> endbfchar", 1, 3), "z");
  // The result B shows how far the skipping goes: the comment and the parenthesised beginbfchar
  // open no section, but of the dictionary just the << and >> marks are passed over. The
  // beginbfchar between them still opens one, and its pair counts.
  EXPECT_EQ(cmap("% <01> <0041>\n(beginbfchar) << /R beginbfchar <01> <0042> >> endbfchar", 1, 1), "B");
  // An unclosed hex string ends tokenizing.
  EXPECT_EQ(cmap("beginbfchar <01> <0041> <02 <0042> endbfchar", 1, 2), std::nullopt);
  // Four-byte codes up to the top of the space.
  EXPECT_EQ(cmap("beginbfrange <FFFFFFFE> <FFFFFFFF> <0041> endbfrange", 4, 0xFFFFFFFF), "B");
  // Only the mappings count: code-space ranges are never consulted.
  EXPECT_EQ(cmap("begincodespacerange <0000> <FFFF> endcodespacerange beginbfchar <41> <0061> endbfchar", 1, 0x41), "a");
}

TEST(ToUnicode, RangeIndexMatchesTheBackwardSearch) {
  // Random overlapping ranges: the indexed lookup against a plain search
  // from the last range read to the first.
  std::string text = "beginbfrange\n";
  // A fixed seed keeps the ranges the same on each run, so a failure can be repeated. The unsigned
  // arithmetic may wrap, which is well defined.
  uint32_t seed = 12345;
  // Advances the seed, then returns its bits 8 to 15, a value from 0 to 255. The lowest bits of
  // such a generator repeat after short periods, so they are left out.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFF; };
  struct R {
    uint32_t lo, hi, base;
  };
  std::vector<R> ranges;
  char buf[64];
  for (int i = 0; i < 300; ++i) {
    uint32_t a = next(), b = next();
    // A pair with high below low would be skipped and shift the strings after it, so the ends are
    // put in order first.
    if (a > b) std::swap(a, b);
    // Bases run from 0x41 to 0x140, and an offset adds at most 255. The destinations stay far
    // below the surrogates but can carry from the low byte into the high one.
    const uint32_t base = 0x41 + next();
    // Two digits make the codes one byte long, matching the length 1 in the lookup below. Four
    // digits make the destination one UTF-16 unit.
    std::snprintf(buf, sizeof buf, "<%02X> <%02X> <%04X>\n", a, b, base);
    text += buf;
    ranges.push_back({a, b, base});
  }
  text += "endbfrange";
  const ToUnicodeMap map = ToUnicodeMap::parse(pdfread::as_bytes(text));
  for (uint32_t c = 0; c < 256; ++c) {
    std::optional<std::string> want;
    // Walking backwards makes the first hit the range read last, which is the rule the index has
    // to reproduce. A code that no range covers leaves the wanted value empty.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
      if (it->lo <= c && c <= it->hi) {
        want = std::string();
        pdfread::append_utf8(*want, it->base + (c - it->lo));
        break;
      }
    EXPECT_EQ(map.lookup(1, c), want) << c;
  }
}

// ---- Font records ----

RasterFont load(Doc& d, const std::string& font) {
  // The font is stored as an object of its own and passed as a reference, so loading goes through
  // the resolver as well.
  ObjectId id = d.add(font);
  auto r = load_raster_font(d.doc, PdfObject(id));
  EXPECT_TRUE(r.ok()) << error_text(r);
  // A failed load has already been reported by the EXPECT. The default record lets the calling
  // test go on without reading an error as a value.
  return r.ok() ? *r : RasterFont{};
}

TEST(RasterFonts, NamesAndWriterMarker) {
  // A subset tag is exactly six capital letters and a plus sign. Five letters, or a digit among
  // them, leave the name whole. Slashes, quotes and spaces around a name are stripped.
  const std::pair<const char*, const char*> names[] = {
      {"/ABCDEF+Helvetica", "Helvetica"}, {"ABCDE+Helvetica", "ABCDE+Helvetica"},
      {"ABC1EF+Helvetica", "ABC1EF+Helvetica"}, {"  //\"'Times'\"  ", "Times"}};
  for (const auto& [in, want] : names) EXPECT_EQ(clean_font_name(in), want) << in;
  // The marker has the form Base-T3-hex-Bnumber. It is refused, and the name kept whole, when the
  // hex part holds a g, the number is missing or negative, or the base is empty. The number must
  // fit 32 bits: 4294967295 passes, even with a plus sign, and 4294967296 does not.
  struct Case {
    const char* base;
    const char* name;
    uint32_t bold;
  } cases[] = {{"Base-T3-0a-B1200", "Base", 1200},         {"Base-T3-0g-B1200", "Base-T3-0g-B1200", 0},
               {"Base-T3-0a-B", "Base-T3-0a-B", 0},         {"Base-T3-0a-B-5", "Base-T3-0a-B-5", 0},
               {"Base-B1200", "Base-B1200", 0},             {"-T3-0a-B7", "-T3-0a-B7", 0},
               {"Base-T3-FF-B+4294967295", "Base", 4294967295u}, {"Base-T3-FF-B4294967296", "Base-T3-FF-B4294967296", 0}};
  for (const Case& c : cases) {
    Doc d;
    RasterFont f = load(d, std::string("<< /Type /Font /Subtype /Type3 /BaseFont /") + c.base + " >>");
    EXPECT_EQ(f.name, c.name) << c.base;
    EXPECT_EQ(f.synthetic_bold, c.bold) << c.base;
    EXPECT_EQ(f.writer_marker, c.bold != 0) << c.base;
  }
}

TEST(RasterFonts, CompositeFonts) {
  Doc d;
  // The W array mixes both forms: 1 [500 (x) 600] lists widths from code 1 on, and 10 12 250 gives
  // one width to codes 10 to 12. The string is no width but still uses up code 2, so 600 belongs
  // to code 3.
  ObjectId desc = d.add("<< /Type /Font /Subtype /CIDFontType2 /W [1 [500 (x) 600] 10 12 250] >>");
  RasterFont f = load(d, "<< /Subtype /Type0 /BaseFont /F /Encoding /Identity-H /DescendantFonts [" + ref(desc) + "] >>");
  EXPECT_TRUE(f.two_byte_codes);
  EXPECT_EQ(f.default_width, 1000);
  EXPECT_EQ(f.width_of(1), 500);
  EXPECT_EQ(f.width_of(2), std::nullopt);
  EXPECT_EQ(f.width_of(3), 600);
  for (uint16_t c : {10, 11, 12}) EXPECT_EQ(f.width_of(c), 250);
  EXPECT_EQ(f.width_of(13), std::nullopt);
  EXPECT_EQ(f.glyph_ids.kind, GlyphIdMap::Kind::None);

  // Wrap at the top of the code space; later entries win; a negative DW is 0.
  ObjectId wrap = d.add("<< /DW -5 /W [65535 [100 200] 5 9 300 7 [1 2] 1 3 400] /CIDToGIDMap /Identity >>");
  RasterFont g = load(d, "<< /Subtype /Type0 /DescendantFonts [" + ref(wrap) + "] >>");
  EXPECT_EQ(g.default_width, 0);
  EXPECT_EQ(g.width_of(65535), 100);
  // The second width after 65535 would belong to code 65536. It is dropped and must not come round
  // to code 0.
  EXPECT_EQ(g.width_of(0), std::nullopt);
  EXPECT_EQ(g.width_of(5), 300);
  EXPECT_EQ(g.width_of(7), 1);
  EXPECT_EQ(g.width_of(8), 2);
  // The range 5 to 9 set 300, then the list from 7 replaced codes 7 and 8, so 9 keeps the earlier
  // width.
  EXPECT_EQ(g.width_of(9), 300);
  EXPECT_EQ(g.width_of(2), 400);
  EXPECT_EQ(g.glyph_ids.kind, GlyphIdMap::Kind::Identity);
  EXPECT_FALSE(g.two_byte_codes);  // no Identity encoding, no ToUnicode

  // A predefined CMap with one-byte ToUnicode codes reads one-byte codes; two-byte ones two.
  ObjectId one = d.stream("<< >>", "beginbfchar <41> <0061> endbfchar");
  ObjectId two = d.stream("<< >>", "beginbfrange <0001> <0002> <0061> endbfrange");
  // The explicit length keeps the zero bytes in the string. The entries are big-endian pairs, 0005
  // and 0007, and the odd fifth byte makes no entry.
  ObjectId gid = d.stream("<< >>", std::string("\x00\x05\x00\x07\x01", 5));
  ObjectId cid = d.add("<< /CIDToGIDMap " + ref(gid) + " >>");
  RasterFont h = load(d, "<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /ToUnicode " + ref(one) +
                             " /DescendantFonts [" + ref(cid) + "] >>");
  EXPECT_FALSE(h.two_byte_codes);
  EXPECT_EQ(h.glyph_ids.kind, GlyphIdMap::Kind::Table);
  EXPECT_EQ(h.glyph_ids.table, (std::vector<uint16_t>{5, 7}));
  EXPECT_EQ(h.glyph_ids.glyph_for(1), 7);
  // A code past the end of the table stands for itself: 9 gives glyph 9.
  EXPECT_EQ(h.glyph_ids.glyph_for(9), 9);
  RasterFont k = load(d, "<< /Subtype /Type0 /ToUnicode " + ref(two) + " /DescendantFonts [" + ref(cid) + "] >>");
  EXPECT_TRUE(k.two_byte_codes);
}

TEST(RasterFonts, SimpleFonts) {
  Doc d;
  // A FirstChar beyond the code range counts as 0, so the widths start at code 0. The Differences
  // run from 255 would put /y at 256, which has no slot.
  RasterFont f = load(d, "<< /Subtype /TrueType /FirstChar 70000 /Widths [10 (x) 30] "
                         "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /A /B 255 /x /y] >> >>");
  EXPECT_EQ(f.default_width, 500);
  EXPECT_EQ(f.width_of(0), 10);
  EXPECT_EQ(f.width_of(1), std::nullopt);
  EXPECT_EQ(f.width_of(2), 30);
  EXPECT_EQ(f.base_encoding, 3);
  EXPECT_EQ(*f.code_text(65), "A");
  EXPECT_EQ(*f.code_text(66), "B");
  EXPECT_EQ(*f.code_text(255), "x");
  EXPECT_EQ(f.code_text(67), nullptr);
  ObjectId fd = d.add("<< /MissingWidth -3 >>");
  // The fractional FirstChar 31.5 is rounded to 32, a negative MissingWidth becomes 0, and an
  // unknown encoding name leaves the base encoding at 0.
  RasterFont g = load(d, "<< /Subtype /TrueType /FirstChar 31.5 /Widths [7] /FontDescriptor " + ref(fd) +
                             " /Encoding /Bogus >>");
  EXPECT_EQ(g.default_width, 0);
  EXPECT_EQ(g.width_of(32), 7);
  EXPECT_EQ(g.base_encoding, 0);
  // Type3: the writer's g-names give glyph ids; CharProcs are not read.
  RasterFont t = load(d, "<< /Subtype /Type3 /Encoding << /Differences [0 /g0041 /foo /g00ZZ /G0042] >> >>");
  ASSERT_EQ(t.glyph_ids.kind, GlyphIdMap::Kind::Table);
  EXPECT_EQ(t.glyph_ids.table[0], 0x41);
  // Codes 1 to 3 hold a name without the g form, one with digits that are not hex, and one with a
  // capital G. Each of them gives glyph 0.
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(t.glyph_ids.table[c], 0);
  // Not a dictionary: the default record; a missing object: the resolver's error.
  RasterFont n = load(d, "42");
  EXPECT_EQ(n.name, "Helvetica");
  EXPECT_EQ(n.default_width, 0);
  EXPECT_EQ(error_text(load_raster_font(d.doc, PdfObject(ObjectId{999, 0}))),
            "invalid configuration: pdf raster error: missing PDF object 999 0");
}

TEST(RasterFonts, StandardFourteenMetrics) {
  Doc d;
  auto metrics = *miraloten::font::base14_font_metrics("Helvetica");
  // The expected width comes from the metrics table itself, so the test checks that the font
  // record uses it without fixing a number here.
  const uint16_t a_width = *metrics.width_of_char('A');
  RasterFont f = load(d, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  EXPECT_TRUE(f.standard14);
  EXPECT_EQ(f.width_of('A'), float(a_width));
  EXPECT_EQ(*f.code_text('A'), "A");
  EXPECT_EQ(*f.code_text(1), "");  // every code has an entry
  // The font's own Widths replace the built-in ones entirely: A becomes 1, and C has no width
  // although the metrics know it.
  RasterFont w = load(d, "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [1] "
                         "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [66 /nosuchglyph] >> >>");
  EXPECT_EQ(w.width_of('A'), 1);
  EXPECT_EQ(w.width_of('C'), std::nullopt);
  EXPECT_EQ(*w.code_text(0x80), "\xE2\x82\xAC");  // WinAnsi euro
  EXPECT_EQ(*w.code_text('B'), "");                // a Differences name not in the metrics
  ObjectId fd = d.add("<< /FontFile 7 0 R >>");
  RasterFont e = load(d, "<< /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor " + ref(fd) + " >>");
  // A FontFile entry in the descriptor turns off the standard-font treatment, and the built-in
  // widths go with it.
  EXPECT_FALSE(e.standard14);
  EXPECT_EQ(e.width_of('A'), std::nullopt);
}

TEST(RasterFonts, EachFontObjectLoadsOnceACall) {
  Doc d;
  ObjectId font = d.add("<< /Subtype /Type1 /BaseFont /Courier >>");
  FontProgramMap programs;
  auto a = programs.load(d.doc, PdfObject(font));
  auto b = programs.load(d.doc, PdfObject(font));
  ASSERT_TRUE(a.ok() && b.ok());
  // Comparing the pointers proves that the second load returned the same record and not an equal
  // copy.
  EXPECT_EQ(a->get(), b->get());
}

// The preview fonts serve as embedded TrueType programs.

TEST(RasterFonts, ProgramsOfOneNameKeepTheirOwnFaces) {
  Doc d;
  ObjectId sans = d.stream("<< >>", preview_bytes(4));   // Helvetica's preview
  ObjectId serif = d.stream("<< >>", preview_bytes(8));  // Times-Roman's preview
  // The same bytes under a second object id: the face can be shared just by comparing contents,
  // not ids.
  ObjectId sans_again = d.stream("<< >>", preview_bytes(4));
  ObjectId garbage = d.stream("<< >>", "not a font at all");
  // Builds fonts that differ in nothing but their program. They all carry the name Family after
  // the subset tag, so the registry has to tell the faces apart.
  auto font = [&](ObjectId program) {
    ObjectId fd = d.add("<< /FontFile2 " + ref(program) + " >>");
    return d.add("<< /Subtype /TrueType /BaseFont /ABCDEF+Family /FontDescriptor " + ref(fd) + " >>");
  };
  ObjectId f1 = font(sans), f2 = font(serif), f3 = font(sans_again), f4 = font(garbage);
  FontProgramMap programs;
  programs.register_programs();
  auto r1 = programs.load(d.doc, PdfObject(f1));
  auto r2 = programs.load(d.doc, PdfObject(f2));
  auto r3 = programs.load(d.doc, PdfObject(f3));
  auto r4 = programs.load(d.doc, PdfObject(f4));
  ASSERT_TRUE(r1.ok() && r2.ok() && r3.ok() && r4.ok());
  EXPECT_EQ((*r1)->face_name, "Family");
  EXPECT_EQ((*r2)->face_name, "Family#2");
  EXPECT_EQ((*r3)->face_name, "Family");  // byte-equal programs share one face
  EXPECT_EQ((*r3)->program, (*r1)->program);
  EXPECT_EQ((*r4)->program, nullptr);  // refused by the registry: no program
  const auto* registry = programs.registry();
  ASSERT_NE(registry, nullptr);
  // Four fonts leave two faces: the first and third share one, the second has its own, and the
  // garbage adds none.
  EXPECT_EQ(registry->faces().size(), 2u);
  EXPECT_EQ(*registry->find_face("Family")->data, *(*r1)->program);
  EXPECT_EQ(*registry->find_face("Family#2")->data, *(*r2)->program);
}

TEST(RasterFonts, HostileSizesStayLinear) {
  const unsigned n = 1000000 >> kSizeShift;
  {
    // W of n ranges of the whole code space: each code is set once.
    std::string w = "<< /W [";
    // Widths cycle from 1 to 900, so the answer reveals which range won. Writing out each range in
    // full would cost n times 65,536 steps.
    for (unsigned i = 0; i < n; ++i) w += "0 65535 " + std::to_string(i % 900 + 1) + " ";
    w += "] >>";
    Doc d;
    ObjectId desc = d.add(w);
    RasterFont f;
    const double t = seconds_taken([&] {
      f = load(d, "<< /Subtype /Type0 /DescendantFonts [" + ref(desc) + "] >>");
    });
    // The last range decides. With n at 1,000,000, 999,999 % 900 is 99, so the width is 100.
    EXPECT_EQ(f.width_of(40000), float((n - 1) % 900 + 1));
    // All codes end with the same width, and the record must hold them as one run.
    EXPECT_EQ(f.widths.size(), 1u);
    EXPECT_LT(t, 4 * kTimeScale);
  }
  {
    // A ToUnicode of n ranges, n codes looked up.
    std::string text = "beginbfrange\n";
    char buf[48];
    for (unsigned i = 0; i < n; ++i) {
      // Six digits make three-byte codes. Range i covers i to i + 3, so neighbours overlap and
      // each code from 0 to n - 1 has at least its own range.
      std::snprintf(buf, sizeof buf, "<%06X> <%06X> <%04X>\n", i, i + 3, 0x41 + i % 26);
      text += buf;
    }
    text += "endbfrange";
    size_t hits = 0;
    const double t = seconds_taken([&] {
      ToUnicodeMap map = ToUnicodeMap::parse(pdfread::as_bytes(text));
      for (unsigned c = 0; c < n; ++c) hits += map.lookup(3, c).has_value();
    });
    EXPECT_EQ(hits, n);
    EXPECT_LT(t, 6 * kTimeScale);
  }
  {
    // Differences of n names.
    std::string diffs = "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [0 ";
    // Each block of 256 entries starts again at code 0 with /A and fills codes 1 to 255 with B, so
    // no name runs past the last code. Code 0 is rewritten in each block and must end as A.
    for (unsigned i = 0; i < n; ++i) diffs += (i % 256 == 0 ? "0 /A " : "/uni0042 ");
    diffs += "] >> >>";
    Doc d;
    RasterFont f;
    const double t = seconds_taken([&] { f = load(d, diffs); });
    EXPECT_EQ(*f.code_text(0), "A");
    EXPECT_LT(t, 4 * kTimeScale);
  }
}

}  // namespace
}  // namespace pdfraster_test
