/*
 * Checks the profile claims, presence flags and blockers that an inspection reports for a PDF.
 * Most tests build a small file in memory with RawPdf, run it through inspect() and compare the
 * `profile` part of the result, often as whole lists, so that order and duplicates count. What
 * varies is the catalog text, the XMP packet or the extra objects. One test calls
 * extract_quoted_attribute directly, and the last one compares the inspection with a plain search
 * over random texts.
 */
#include <gtest/gtest.h>

#include <random>

#include "codec/flate.h"
#include "finalize/claims.h"
#include "raw_pdf.h"

using namespace miraloten;
using namespace miraloten::finalize;
using namespace miraloten::finalize::testing;

namespace {

using Texts = std::vector<std::string>;

// A one-page file whose catalog holds `catalog_extra` and an uncompressed
// metadata stream with `xmp`.
std::string file_with(std::string_view xmp, std::string catalog_extra = "") {
  // Object 9 is clear of the catalog, the page tree and the single page, which take 1 to 3.
  // Objects that `catalog_extra` refers to, such as 20, are not added, so those tests rest on the
  // key's text alone.
  RawPdf pdf = plain_pdf(1, "/Metadata 9 0 R " + catalog_extra);
  pdf.stream(9, "/Type /Metadata /Subtype /XML", xmp);
  return pdf.build();
}

PdfProfileIdentification identify(const std::string& file) { return inspect(file).profile; }

}  // namespace

TEST(Claims, FromRawBytes) {
  const std::string tagged = "/StructTreeRoot 20 0 R /MarkInfo << /Marked true >>";
  // Part and conformance are matched separately over the whole file, so part 1, part 2 and one
  // level A give both pdfa1a and pdfa2a, and a second level outside the element still counts.
  // Upper and lower case must match exactly. Part 4 with the 2020 revision gives plain pdfa4, but
  // with conformance F it gives pdfa4f instead. A PDF/UA claim displaces "tagged", while a WTPDF
  // claim does not.
  struct Case {
    std::string xmp, catalog;
    // Compared in order: the claims are sorted by their bytes, whichever way round the texts stand
    // in the file.
    Texts claims;
  } cases[] = {
      {R"(<x pdfaid:part="2" pdfaid:conformance="B"/>)", "", {"pdfa2b"}},
      {R"(<x pdfaid:part="2" pdfaid:conformance="B"/> pdfaid:conformance="U")", "", {"pdfa2b", "pdfa2u"}},
      // Element form, apostrophes and white space around "=" are not seen.
      {"<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>", "", {}},
      {"pdfaid:part='2' pdfaid:conformance='B'", "", {}},
      {R"(pdfaid:part = "2" pdfaid:conformance="B")", "", {}},
      {R"(pdfaid:part="4" pdfaid:rev="2020")", "", {"pdfa4"}},
      {R"(pdfaid:part="4" pdfaid:rev="2020" pdfaid:conformance="F")", "", {"pdfa4f"}},
      {R"(pdfaid:part="1" pdfaid:conformance="A" pdfaid:part="2")", "", {"pdfa1a", "pdfa2a"}},
      {"", tagged, {"tagged"}},
      {R"(pdfuaid:part="1")", tagged, {"pdfua1"}},
      {R"(pdfuaid:part="2")", "", {"pdfua2"}},
      {"http://pdfa.org/declarations/wtpdf#reuse1.0", tagged, {"tagged", "wtpdf1r"}},
      {"http://pdfa.org/declarations/wtpdf#accessibility1.0", "", {"wtpdf1a"}},
      {"<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>", "", {"pdfx4"}},
      {R"(pdfxid:GTS_PDFXVersion="PDF/X-4")", "", {}},
      {R"(pdfvtid:GTS_PDFVTVersion="PDF/VT-1")", "", {"pdfvt1"}},
      {R"(PDFAID:PART="1" pdfaid:conformance="a")", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(identify(file_with(c.xmp, c.catalog)).claims, c.claims) << c.xmp;
}

TEST(Claims, CompressedPacketIsUnseen) {
  RawPdf pdf = plain_pdf(1, "/Metadata 9 0 R");
  std::vector<uint8_t> packet = codec::deflate_zlib_parallel(pdfread::as_bytes(R"(<x pdfaid:part="2" pdfaid:conformance="B"/>)"), 64);
  pdf.stream(9, "/Type /Metadata /Subtype /XML /Filter /FlateDecode", pdfread::as_chars(packet));
  // Compression hides the packet's text from the byte search, so no claim is found. The name
  // /Metadata in the catalog and in the stream's dictionary stays readable and still sets the
  // flag.
  PdfProfileIdentification id = identify(pdf.build());
  EXPECT_TRUE(id.claims.empty());
  EXPECT_TRUE(id.metadata_present);
}

TEST(Claims, PresenceFlags) {
  // The key is enough, whatever its value holds: an empty /OutputIntents array sets its flag, and
  // /EmbeddedFiles does so although object 30 is not in the file.
  RawPdf pdf = plain_pdf(1, "/Lang (en) /OutputIntents [] /Names << /EmbeddedFiles 30 0 R >>");
  // No object refers to 20, yet its keys are counted. /FontFile is also the beginning of
  // /FontFile2 and /FontFile3, so each of the three adds one.
  pdf.add(20, "<< /FontFile 21 0 R /FontFile2 22 0 R /FontFile3 23 0 R >>");
  pdf.stream(9, "/Type /Metadata", "<pdfd:declarations>");
  PdfProfileIdentification id = identify(pdf.build());
  EXPECT_TRUE(id.metadata_present);  // a byte search: the name as a Type value counts
  EXPECT_TRUE(id.output_intent_present);
  EXPECT_FALSE(id.struct_tree_root_present);
  EXPECT_FALSE(id.mark_info_present);
  EXPECT_TRUE(id.lang_present);
  EXPECT_EQ(id.embedded_font_count, 3u);
  EXPECT_TRUE(id.embedded_files_present);
  EXPECT_TRUE(id.pdf_declaration_present);
}

TEST(Claims, BlockersInTableOrder) {
  // The codes come in a fixed order, not an alphabetical one: the missing structure tree is listed
  // before the missing mark info. Which codes can appear depends on the claim: pdfa1a wants an
  // output intent, structure tree, mark info and language, pdfa2b passes with an output intent
  // alone, and pdfua1 is not blocked for lacking one.
  struct Case {
    std::string xmp, catalog;
    // An empty dictionary is enough for /MarkInfo, and a reference to the absent object 20 is
    // enough for /StructTreeRoot.
    Texts blockers;
  } cases[] = {
      {R"(pdfaid:part="1" pdfaid:conformance="A")",
       "",
       {"profile_requires_output_intent", "pdfa_missing_struct_tree_root", "pdfa_missing_mark_info",
        "pdfa_missing_lang"}},
      // Two level-A claims add each code once.
      {R"(pdfaid:part="1" pdfaid:part="2" pdfaid:conformance="A")",
       "/OutputIntents [] /Lang (en)",
       {"pdfa_missing_struct_tree_root", "pdfa_missing_mark_info"}},
      {R"(pdfaid:part="4" pdfaid:conformance="F")", "/OutputIntents []", {"pdfa4f_missing_embedded_files"}},
      {R"(pdfaid:part="2" pdfaid:conformance="B")", "/OutputIntents []", {}},
      {R"(pdfuaid:part="1")", "/MarkInfo << >>", {"pdfua_missing_struct_tree_root", "pdfua_missing_lang"}},
      {"http://pdfa.org/declarations/wtpdf#reuse1.0",
       "/StructTreeRoot 20 0 R /MarkInfo << >> /Lang (en)",
       {"wtpdf_missing_pdf_declaration"}},
      {"<pdfd:declarations>http://pdfa.org/declarations/wtpdf#accessibility1.0",
       "/StructTreeRoot 20 0 R /MarkInfo << >> /Lang (en)",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(identify(file_with(c.xmp, c.catalog)).seed_blockers, c.blockers) << c.xmp;
}

TEST(Claims, OptionalChecksOnlyForPrintClaims) {
  PdfProfileIdentification id = identify(file_with(R"(pdfaid:part="2" pdfaid:conformance="B")"));
  // An empty optional means that the check did not run, which differs from a check that ran and
  // gave false. The hint count below has no such state and stays 0.
  EXPECT_FALSE(id.pdfx_contract_valid.has_value());
  EXPECT_FALSE(id.pdfvt_mod_date_matches_xmp.has_value());
  EXPECT_FALSE(id.pdfvt_reuse_hints_valid.has_value());
  EXPECT_FALSE(id.document_timestamp.has_value());
  EXPECT_EQ(id.pdfvt_reuse_hint_count, 0u);
}

TEST(Claims, PdfVtWithoutPartsListsFindingsThenPartCodes) {
  const std::string xmp = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                          R"(<rdf:Description xmlns:pdfvtid="http://www.npes.org/pdfvt/ns/id/" xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
                          R"( pdfvtid:GTS_PDFVTVersion="PDF/VT-1" pdfvtid:GTS_PDFVTModDate="2024-01-31T12:00:00Z")"
                          R"( xmp:ModifyDate='2024-01-31T12:00:00Z'/></rdf:RDF></x:xmpmeta>)";
  // The key is there with an empty array: the list expected below has output_intent_count but not
  // profile_requires_output_intent.
  PdfProfileIdentification id = identify(file_with(xmp, "/OutputIntents []"));
  EXPECT_EQ(id.claims, Texts{"pdfvt1"});
  // Stops the test before the next line would read an empty optional.
  ASSERT_TRUE(id.pdfx_contract_valid.has_value());
  EXPECT_FALSE(*id.pdfx_contract_valid);
  // Comparing an optional with a plain value also fails when it is empty, so no separate
  // has_value() check is needed. The file has no XObject stream, hence no hint that could be
  // invalid.
  EXPECT_EQ(id.pdfvt_reuse_hints_valid, true);
  // Apostrophes and double quotes hold the same text: the dates agree.
  EXPECT_EQ(id.pdfvt_mod_date_matches_xmp, true);
  EXPECT_EQ(id.document_timestamp, "2024-01-31T12:00:00Z");
  // Sorted by bytes with capitals first, so invalid_MetadataDate comes before invalid_page_boxes.
  const Texts findings = {"invalid_CreateDate", "invalid_MetadataDate", "invalid_page_boxes",
                          "missing_DocumentID", "missing_InstanceID", "missing_RenditionClass",
                          "missing_VersionID", "output_intent_count", "requires_pdf16", "title_required",
                          "trailer_id", "trapping_status", "xmp_profile_claim"};
  Texts expected = findings;
  // The part codes keep an order of their own, with pdfvt_missing_dpart_root before
  // pdfvt_missing_dpart, so sorting the whole list would break the comparison.
  for (const char* code : {"pdfvt_missing_dpart_root", "pdfvt_missing_dpart", "pdfvt_missing_page_dpart",
                           "pdfvt_invalid_dpart_root_node", "pdfvt_invalid_dpart_parent",
                           "pdfvt_invalid_dpart_node_name_list", "pdfvt_invalid_dpart_leaf",
                           "pdfvt_invalid_dpart_page_range", "pdfvt_invalid_dpart_graph"})
    expected.emplace_back(code);
  EXPECT_EQ(id.seed_blockers, expected);

  // The same instant in another time-zone notation is a different text.
  std::string other = xmp;
  // 37 is the length of the whole attribute: 15 for the name and equals sign, 2 for the
  // apostrophes and 20 for the date. GTS_PDFVTModDate is left alone, so just one side changes.
  other.replace(other.find("xmp:ModifyDate='2024-01-31T12:00:00Z'"), 37, "xmp:ModifyDate='2024-01-31T13:00:00+01:00'");
  PdfProfileIdentification mismatch = identify(file_with(other, "/OutputIntents []"));
  EXPECT_EQ(mismatch.pdfvt_mod_date_matches_xmp, false);
  // Asserts that the code is present, not where it stands in the list.
  EXPECT_NE(std::find(mismatch.seed_blockers.begin(), mismatch.seed_blockers.end(), "pdfvt_mod_date_mismatch"),
            mismatch.seed_blockers.end());
}

TEST(Claims, ReuseHints) {
  // /Global fails without a /GTS_Env and /Stream fails with an empty one, while /File and
  // /SingleUse stand alone. The scope must be a name: the string (File) is refused. An
  // encapsulated image needs a known /Intent or an image mask; an encapsulated form needs neither.
  struct Case {
    std::string xobject;
    bool valid;
    // A hint is counted once its /GTS_Scope key is there, valid or not. Only `/GTS_Encapsulated
    // true` counts as encapsulated: false is valid and adds nothing, while the number 1 is invalid
    // and adds nothing.
    uint64_t hints, encapsulated;
  } cases[] = {
      {"/GTS_Scope /File", true, 1, 0},
      {"/GTS_Scope /SingleUse", true, 1, 0},
      {"/GTS_Scope /Global /GTS_Env (press)", true, 1, 0},
      {"/GTS_Scope /Global", false, 1, 0},
      {"/GTS_Scope /Stream /GTS_Env ()", false, 1, 0},
      {"/GTS_Scope /Record", false, 1, 0},  // no valid RecordLevel in this file
      {"/GTS_Scope (File)", false, 1, 0},
      {"/GTS_Scope /Page", false, 1, 0},
      {"/Subtype /Image /GTS_Encapsulated true /Intent /Perceptual", true, 0, 1},
      {"/Subtype /Image /GTS_Encapsulated true /ImageMask true", true, 0, 1},
      {"/Subtype /Image /GTS_Encapsulated true", false, 0, 1},
      {"/Subtype /Image /GTS_Encapsulated true /Intent /Bright", false, 0, 1},
      {"/Subtype /Form /GTS_Encapsulated true", true, 0, 1},
      {"/Subtype /Image /GTS_Encapsulated false", true, 0, 0},
      {"/Subtype /Image /GTS_Encapsulated 1", false, 0, 0},
  };
  for (const auto& c : cases) {
    RawPdf pdf = plain_pdf(1, "/Metadata 9 0 R");
    // The PDF/VT claim is what makes the reuse checks run, so each row needs it.
    pdf.stream(9, "/Type /Metadata", R"(pdfvtid:GTS_PDFVTVersion="PDF/VT-1")");
    // The page does not refer to object 10, so the check has to find it among the file's objects
    // and not through page resources.
    pdf.stream(10, "/Type /XObject " + c.xobject, "q Q");
    // Only XObject streams take part.
    pdf.add(11, "<< /Type /XObject /GTS_Scope /Bogus >>");
    PdfProfileIdentification id = identify(pdf.build());
    EXPECT_EQ(id.pdfvt_reuse_hints_valid, c.valid) << c.xobject;
    EXPECT_EQ(id.pdfvt_reuse_hint_count, c.hints) << c.xobject;
    EXPECT_EQ(id.pdfvt_encapsulated_xobject_count, c.encapsulated) << c.xobject;
    bool blocked = std::find(id.seed_blockers.begin(), id.seed_blockers.end(), "pdfvt_invalid_reuse_hint") !=
                   id.seed_blockers.end();
    // Blocker and flag must agree in both directions. A file without document parts has other
    // blockers as well, so one code is looked up instead of comparing the whole list.
    EXPECT_EQ(blocked, !c.valid) << c.xobject;
  }
}

TEST(Claims, ExtractQuotedAttribute) {
  // The value ends at the same quote character that opened it, so a value in apostrophes may hold
  // a double quote. Empty quotes give an empty string, which is not the same as no value. A byte
  // that is not valid UTF-8 gives no value.
  struct Case {
    std::string bytes;
    std::optional<std::string> value;
  } cases[] = {
      {R"(a k="v1" k="v2")", "v1"},
      {"k='it\"s'", "it\"s"},
      {R"(k="")", ""},
      {"k=", std::nullopt},
      {"k=v", std::nullopt},
      {R"(k="open)", std::nullopt},
      {"k=\"\xff\"", std::nullopt},
      // Later occurrences are never tried.
      {R"(k=v k="v")", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_quoted_attribute(pdfread::as_bytes(c.bytes), "k="), c.value) << c.bytes;
  // No metadata stream at all: an empty view without storage.
  EXPECT_FALSE(extract_quoted_attribute(pdfread::ByteView(), "k="));
}

// The claims and flags of one pass over the bytes agree with one plain search
// per text, on texts made of the searched texts, their prefixes and noise
// (also cut at the end of the file).
TEST(Claims, OnePassAgreesWithOneSearchPerText) {
  // Several pieces are only the beginning of a searched text, and /FontFile is both a searched
  // text and the beginning of /FontFile2. Pieces can also join, as `pdfaid:conformance=` and a
  // quote do, so the expected results come from searching the finished file and not from the list
  // of pieces drawn.
  const std::vector<std::string> pieces = {
      "/Metadata", "/MarkInfo", "/OutputIntents", "/StructTreeRoot", "/Lang", "/FontFile", "/FontFile2",
      "/EmbeddedFiles", "<pdfd:declarations>", "pdfaid:part=\"1\"", "pdfaid:part=\"2\"", "pdfaid:part=\"4\"",
      "pdfaid:part=\"", "pdfaid:conformance=\"A\"", "pdfaid:conformance=\"B\"", "pdfaid:conformance=\"U\"",
      "pdfaid:conformance=\"F\"", "pdfaid:conformance=", "pdfaid:conformance=\"", "pdfaid:rev=\"2020\"",
      "pdfuaid:part=\"1\"", "pdfuaid:part=\"2\"", "pdfuaid:part=\"", "pdfvtid:GTS_PDFVTVersion=\"PDF/VT-1\"",
      "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>", "<pdfxid:GTS_PDFXVersion>", "/", "pdf", "p",
      "\"", "<", "http://pdfa.org/declarations/wtpdf#reuse1.0", "http://pdfa.org/declarations/wtpdf#accessibility1.0",
      "http://pdfa.org/declarations/wtpdf#", " ", "x"};
  auto has = [](const std::string& s, std::string_view t) { return s.find(t) != std::string::npos; };
  // A fixed seed with plain `%` instead of a library distribution gives the same texts on every
  // standard library, so a failing round can be repeated.
  std::mt19937 rng(26);
  for (int round = 0; round < 3000; ++round) {
    std::string noise;
    for (int k = int(rng() % 12); k > 0; --k) noise += pieces[rng() % pieces.size()];
    // About one in three non-empty texts is cut to a random shorter length, so the file may end in
    // the middle of a searched text.
    if (!noise.empty() && rng() % 3 == 0) noise.resize(rng() % noise.size());
    // The raw bytes of a small valid file followed by the noise.
    std::string file = plain_pdf(1).build() + noise;
    // The noise stands after %%EOF and the file must still open, since inspect() throws otherwise.
    PdfProfileIdentification id = inspect(file).profile;
    EXPECT_EQ(id.metadata_present, has(file, "/Metadata")) << noise;
    EXPECT_EQ(id.mark_info_present, has(file, "/MarkInfo")) << noise;
    EXPECT_EQ(id.output_intent_present, has(file, "/OutputIntents")) << noise;
    EXPECT_EQ(id.struct_tree_root_present, has(file, "/StructTreeRoot")) << noise;
    EXPECT_EQ(id.lang_present, has(file, "/Lang")) << noise;
    EXPECT_EQ(id.embedded_files_present, has(file, "/EmbeddedFiles")) << noise;
    EXPECT_EQ(id.pdf_declaration_present, has(file, "<pdfd:declarations>")) << noise;
    uint64_t fonts = 0;
    // /FontFile cannot overlap itself, so moving on by one byte counts each occurrence once.
    for (size_t at = file.find("/FontFile"); at != std::string::npos; at = file.find("/FontFile", at + 1)) ++fonts;
    EXPECT_EQ(id.embedded_font_count, fonts) << noise;
    Texts expected;
    const char* levels[][2] = {{"a", "A"}, {"b", "B"}, {"u", "U"}, {"e", "E"}, {"f", "F"}};
    for (int part = 1; part <= 4; ++part) {
      std::string part_text = "pdfaid:part=\"" + std::to_string(part) + "\"";
      if (!has(file, part_text)) continue;
      for (const auto& [code, letter] : levels) {
        // Part 4 takes only levels e and f. Parts 1 to 3 take a, b and u, except that part 1 has
        // no u: part 1 with conformance U alone expects no claim.
        bool allowed = part == 4 ? (*code == 'e' || *code == 'f') : (*code != 'e' && *code != 'f' && !(part == 1 && *code == 'u'));
        if (allowed && has(file, std::string("pdfaid:conformance=\"") + letter + "\""))
          expected.push_back("pdfa" + std::to_string(part) + code);
      }
      // A conformance attribute rules out plain pdfa4 even when it is cut off after the equals
      // sign or names a level that part 4 does not take. Part 4 with revision 2020 and level B
      // therefore expects nothing.
      if (part == 4 && has(file, "pdfaid:rev=\"2020\"") && !has(file, "pdfaid:conformance=")) expected.push_back("pdfa4");
    }
    if (has(file, "pdfuaid:part=\"1\"")) expected.push_back("pdfua1");
    if (has(file, "pdfuaid:part=\"2\"")) expected.push_back("pdfua2");
    if (has(file, "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>")) expected.push_back("pdfx4");
    if (has(file, "pdfvtid:GTS_PDFVTVersion=\"PDF/VT-1\"")) expected.push_back("pdfvt1");
    if (has(file, kWtpdfReuseDeclaration)) expected.push_back("wtpdf1r");
    if (has(file, kWtpdfAccessibilityDeclaration)) expected.push_back("wtpdf1a");
    // Both flags were compared with the plain search above, so they can be used here. A PDF/UA
    // part 1 or 2 text takes the place of this claim.
    if (id.struct_tree_root_present && id.mark_info_present && !has(file, "pdfuaid:part=\"1\"") &&
        !has(file, "pdfuaid:part=\"2\""))
      expected.push_back("tagged");
    // The codes were added by kind, not by name: wtpdf1r went in before wtpdf1a, and tagged went
    // in last although it sorts before both.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(id.claims, expected) << noise;
  }
}
