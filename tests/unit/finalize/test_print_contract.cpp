/*
 * Tests the PDF/X-4 and PDF/VT conformance check, which returns a sorted list of finding codes.
 * PrintFile starts as a file with no findings; a case edits its objects, trailer or XMP packet,
 * and check() builds, opens and inspects the result. Expected lists are compared whole, so a
 * missing code and an extra one both fail. The later tests work on the XMP side alone: property
 * lookup, namespace resolution against a plain ancestor walk, and the time taken on a very deep
 * packet.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "codec/flate.h"
#include "finalize/print_contract.h"
#include "pdf/helpers.h"
#include "pdfread/reader.h"
#include "raw_pdf.h"
#include "time_bound.h"

using namespace miraloten;
using namespace miraloten::finalize;
using namespace miraloten::finalize::testing;

namespace {

using Texts = std::vector<std::string>;

// Copied by iterator range, because profile data holds zero bytes that a C string conversion would
// stop at.
const std::string kCmyk = [] {
  auto b = pdf::testing::icc_profile("prtr", "CMYK");
  return std::string(b.begin(), b.end());
}();

// The parts of an XMP packet that the cases change.
struct Xmp {
  // The defaults agree with the information dictionary that PrintFile writes: same title, same
  // trapped state and the same dates in both notations. Changing one side alone therefore brings a
  // mismatch finding as well.
  std::string pdfx = "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>";
  std::string title = R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Report</rdf:li></rdf:Alt></dc:title>)";
  std::string create = "2024-01-31T12:00:00Z";
  std::string modify = "2024-01-31T12:00:00Z";
  std::string trapped = "False";
  std::string description_extra;  // more attributes of rdf:Description
  std::string elements_extra;

  // The dates and the trapped state are written as attributes and the PDF/X claim and title as
  // elements. description_extra lands inside the start tag of rdf:Description, so it can add
  // attributes but not child elements.
  std::string text() const {
    return R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">)"
           R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="")"
           R"( xmlns:pdfxid="http://www.npes.org/pdfx/ns/id/" xmlns:pdfvtid="http://www.npes.org/pdfvt/ns/id/")"
           R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/")"
           R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:pdf="http://ns.adobe.com/pdf/1.3/")"
           " xmp:CreateDate=\"" + create + "\" xmp:ModifyDate=\"" + modify +
           "\" xmp:MetadataDate=\"2024-01-31T12:00:00Z\" pdf:Trapped=\"" + trapped + "\" " + description_extra + ">" +
           pdfx + title +
           "<xmpMM:DocumentID>uuid:a</xmpMM:DocumentID><xmpMM:InstanceID>uuid:b</xmpMM:InstanceID>"
           "<xmpMM:VersionID>1</xmpMM:VersionID><xmpMM:RenditionClass>default</xmpMM:RenditionClass>" +
           elements_extra + R"(</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";
  }
};

// A PDF/X-4 file that meets every rule of the check; the cases change it.
constexpr uint32_t kInfo = 20, kMetadata = 21, kIntent = 22, kIcc = 23;

// Cases reach objects by number: 1 is the catalog, 2 the page tree and 3 the page. Numbers 8 and 9
// are used for objects that a case adds. The packet, object 21, is not there until build() writes
// it.
struct PrintFile {
  RawPdf pdf;
  Xmp xmp;
  // Writes the same packet through a FlateDecode filter, so only the presence of the filter is at
  // fault.
  bool compress_metadata = false;
  std::optional<std::string> raw_packet;  // written in place of the packet

  // Sets up all parts but the metadata stream, which the catalog already refers to as 21 0 R.
  PrintFile() {
    pdf = pages_pdf(1, [](size_t) { return std::string("/MediaBox [0 0 612 792] /TrimBox [10 10 602 782]"); },
                    "/Metadata 21 0 R /OutputIntents [22 0 R]");
    pdf.version = "1.6";
    pdf.add(kInfo, "<< /Title (Report) /Trapped /False /CreationDate (D:20240131120000Z) /ModDate (D:20240131120000Z) >>");
    pdf.add(kIntent, "<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (FOGRA39) /DestOutputProfile 23 0 R >>");
    pdf.stream(kIcc, "/N 4", kCmyk);
    // Replaces the whole trailer, so /Root must be given again. Each identifier has 32 hex digits,
    // which is 16 bytes.
    pdf.trailer = "/Root 1 0 R /Info 20 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]";
  }

  // Writes the packet at the last moment, so edits to xmp made after construction, or between two
  // calls, take effect. It changes pdf, which is why neither this method nor check() is const.
  std::string build() {
    std::string packet = raw_packet ? *raw_packet : xmp.text();
    if (compress_metadata) {
      auto z = codec::deflate_zlib_parallel(pdfread::as_bytes(packet), 64);
      pdf.stream(kMetadata, "/Type /Metadata /Subtype /XML /Filter /FlateDecode", pdfread::as_chars(z));
    } else {
      pdf.stream(kMetadata, "/Type /Metadata /Subtype /XML", packet);
    }
    return pdf.build();
  }

  PrintContractFindings check(bool pdfvt = false) {
    // The bytes are kept in a named variable so that they stay alive while the document is being
    // inspected.
    std::string file = build();
    auto doc = pdfread::open_pdf_document(pdfread::as_bytes(file));
    // A file that does not open is a mistake in the test setup, so it throws instead of passing as
    // an empty list of findings.
    if (!doc.ok()) throw std::runtime_error(doc.error().to_string());
    return inspect_pdf_conformance(*doc, pdfvt);
  }
};

// Returns a separate file for each case, with the change applied to the sound defaults.
template <class Change>
PrintFile changed(Change change) {
  PrintFile f;
  change(f);
  return f;
}

// Replaces the first match only. A missing pattern throws, because the case would otherwise go on
// to test an unchanged file.
void replace(std::string& s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + std::string(from));
  s.replace(at, from.size(), to);
}

// The depth counts the arrays alone: a depth of 2 gives "[[1]]".
std::string nested_arrays(int depth) {
  std::string s = "1";
  for (int i = 0; i < depth; ++i) s = "[" + s + "]";
  return s;
}

}  // namespace

TEST(PrintContract, Findings) {
  // The codes expected when no packet can be used: each property that would be read from it counts
  // as missing or invalid, on top of the codes for the packet itself.
  const Texts xmp_codes = {"invalid_CreateDate", "invalid_MetadataDate", "invalid_ModifyDate",
                           "metadata_invalid_xml", "metadata_missing_or_filtered", "missing_DocumentID",
                           "missing_InstanceID", "missing_RenditionClass", "missing_VersionID",
                           "title_required", "trapping_status", "xmp_profile_claim",
                           // the information dictionary no longer agrees with the absent packet
                           "info_date_mismatch", "info_title_mismatch", "info_trapped_mismatch"};
  Texts no_metadata = xmp_codes;
  // Findings are compared in sorted order, and the info codes above were appended out of order.
  std::sort(no_metadata.begin(), no_metadata.end());
  Texts bad_packet = no_metadata;
  // A packet that is present, unfiltered and unparsable loses just this one code. Erasing from the
  // sorted list keeps the order intact.
  bad_packet.erase(std::find(bad_packet.begin(), bad_packet.end(), "metadata_missing_or_filtered"));
  // Some rows show which checks still run. Without a catalog nothing else is reported, although
  // that file is also encrypted and version 1.7. A compressed packet is still decoded and read, so
  // it brings a single code. The short identifier row cuts two hex digits from the second string,
  // leaving 15 bytes. An annotation starting at x = 607 touches a bleed box that ends at 607 and
  // is reported, while one at 607.5 is not.
  struct Case {
    const char* what;
    PrintFile file;
    Texts findings;
  } cases[] = {
      {"clean", PrintFile{}, {}},
      {"version 1.7", changed([](PrintFile& f) { f.pdf.version = "1.7"; }), {"requires_pdf16"}},
      {"encrypted", changed([](PrintFile& f) { f.pdf.trailer += " /Encrypt 20 0 R"; }), {"encryption_forbidden"}},
      {"no catalog",
       changed([](PrintFile& f) { f.pdf.trailer = "/Encrypt 20 0 R"; f.pdf.version = "1.7"; }),
       {"pdfx_missing_catalog"}},
      {"catalog is an array", changed([](PrintFile& f) { f.pdf.trailer = "/Root 8 0 R"; f.pdf.add(8, "[1]"); }),
       {"pdfx_missing_catalog"}},
      {"catalog version 1.7", changed([](PrintFile& f) { replace(f.pdf.objects[1], "/Pages", "/Version /1.7 /Pages"); }),
       {"catalog_version"}},
      {"catalog version 1.6", changed([](PrintFile& f) { replace(f.pdf.objects[1], "/Pages", "/Version /1.6 /Pages"); }),
       {}},
      {"no metadata", changed([](PrintFile& f) { replace(f.pdf.objects[1], "/Metadata 21 0 R", ""); }), no_metadata},
      {"compressed packet", changed([](PrintFile& f) { f.compress_metadata = true; }),
       {"metadata_missing_or_filtered"}},
      {"packet not XML", changed([](PrintFile& f) { f.raw_packet = "<x:xmpmeta>"; }), bad_packet},
      {"packet not UTF-8", changed([](PrintFile& f) { f.raw_packet = "<a>\xff</a>"; }), bad_packet},
      {"claim as attribute and element",
       changed([](PrintFile& f) { f.xmp.description_extra = "pdfxid:GTS_PDFXVersion=\"PDF/X-4\""; }),
       {"xmp_profile_claim"}},
      {"claim under another namespace",
       changed([](PrintFile& f) {
         // The address differs from the one in Xmp::text() only by its missing final slash, and
         // that is enough for the claim not to count.
         f.xmp.pdfx = R"(<p:GTS_PDFXVersion xmlns:p="http://www.npes.org/pdfx/ns/id">PDF/X-4</p:GTS_PDFXVersion>)";
       }),
       {"xmp_profile_claim"}},
      {"title only in English",
       changed([](PrintFile& f) { replace(f.xmp.title, "x-default", "en"); }),
       {"info_title_mismatch", "title_required"}},
      {"blank title",
       changed([](PrintFile& f) { replace(f.xmp.title, ">Report<", ">   <"); replace(f.pdf.objects[kInfo], "(Report)", "(   )"); }),
       {"title_required"}},
      {"no such day", changed([](PrintFile& f) { f.xmp.create = "2024-02-30T00:00:00Z"; }),
       {"info_date_mismatch", "invalid_CreateDate"}},
      {"date with an offset", changed([](PrintFile& f) { f.xmp.create = "2024-01-31T12:00:00+01:00"; }),
       {"info_date_mismatch", "invalid_CreateDate"}},
      {"info date with an offset",
       changed([](PrintFile& f) { replace(f.pdf.objects[kInfo], "/CreationDate (D:20240131120000Z)", "/CreationDate (D:20240131120000+00'00')"); }),
       {"info_date_mismatch"}},
      {"no ModDate in info", changed([](PrintFile& f) {
         // The packet's date now differs from the one in the information dictionary, but with
         // ModDate removed below there is nothing left to compare it with.
         f.xmp.modify = "2025-05-05T05:05:05Z";
         replace(f.pdf.objects[kInfo], "/ModDate (D:20240131120000Z)", "");
       }),
       {}},
      {"info title differs", changed([](PrintFile& f) { replace(f.pdf.objects[kInfo], "(Report)", "(Other)"); }),
       {"info_title_mismatch"}},
      {"info trapped as a string", changed([](PrintFile& f) { replace(f.pdf.objects[kInfo], "/Trapped /False", "/Trapped (False)"); }),
       {"info_trapped_mismatch"}},
      {"trapping unknown", changed([](PrintFile& f) { f.xmp.trapped = "Unknown"; }),
       {"info_trapped_mismatch", "trapping_status"}},
      {"no info at all", changed([](PrintFile& f) { f.xmp.trapped = "Unknown"; replace(f.pdf.trailer, "/Info 20 0 R", ""); }),
       {"trapping_status"}},
      {"short identifier", changed([](PrintFile& f) { replace(f.pdf.trailer, "EEFF>]", "EE>]"); }), {"trailer_id"}},
      {"identifier by reference",
       changed([](PrintFile& f) { f.pdf.trailer = "/Root 1 0 R /Info 20 0 R /ID 8 0 R"; f.pdf.add(8, "[<00> <00>]"); }),
       {"trailer_id"}},
      {"two PDF/X intents", changed([](PrintFile& f) { replace(f.pdf.objects[1], "[22 0 R]", "[22 0 R 22 0 R]"); }),
       {"output_intent_count"}},
      {"only a PDF/A intent", changed([](PrintFile& f) { replace(f.pdf.objects[kIntent], "GTS_PDFX", "GTS_PDFA1"); }),
       {"output_intent_count"}},
      {"intents by reference", changed([](PrintFile& f) {
         // The array moves into object 8 and the catalog points to it, so the check has to follow
         // the reference to find the intent.
         replace(f.pdf.objects[1], "/OutputIntents [22 0 R]", "/OutputIntents 8 0 R");
         f.pdf.add(8, "[22 0 R]");
       }),
       {}},
      {"blank identifier", changed([](PrintFile& f) { replace(f.pdf.objects[kIntent], "(FOGRA39)", "( )"); }),
       {"output_intent_identifier"}},
      {"CMYK profile with N 3", changed([](PrintFile& f) { f.pdf.stream(kIcc, "/N 3", kCmyk); }),
       {"invalid_output_intent_icc"}},
      {"profile that is not ICC", changed([](PrintFile& f) { f.pdf.stream(kIcc, "/N 4", "not a profile"); }),
       {"invalid_output_intent_icc"}},
      {"OpenAction nested", changed([](PrintFile& f) { f.pdf.add(9, "<< /A << /B [<< /OpenAction 1 >>] >> >>"); }),
       {"forbidden_construct"}},
      {"OpenAction inside DPM", changed([](PrintFile& f) { f.pdf.add(9, "<< /DPM << /OpenAction 1 >> >>"); }), {}},
      {"launch action", changed([](PrintFile& f) { f.pdf.add(9, "<< /S /Launch >>"); }), {"forbidden_construct"}},
      {"external stream", changed([](PrintFile& f) { f.pdf.stream(9, "/F (data.bin)", ""); }), {"forbidden_construct"}},
      {"64 nested arrays", changed([](PrintFile& f) { f.pdf.add(9, nested_arrays(64)); }), {}},
      {"65 nested arrays", changed([](PrintFile& f) { f.pdf.add(9, nested_arrays(65)); }), {"forbidden_construct"}},
      {"inherited MediaBox", changed([](PrintFile& f) {
         // The box moves up to the page tree node, from which a page inherits it under the general
         // PDF rules. The check still wants it on the page itself.
         replace(f.pdf.objects[3], "/MediaBox [0 0 612 792] ", "");
         replace(f.pdf.objects[2], "/Count", "/MediaBox [0 0 612 792] /Count");
       }),
       {"invalid_page_boxes"}},
      {"TrimBox and ArtBox", changed([](PrintFile& f) { replace(f.pdf.objects[3], "/TrimBox", "/ArtBox [20 20 500 500] /TrimBox"); }),
       {"invalid_page_boxes"}},
      {"ArtBox alone", changed([](PrintFile& f) { replace(f.pdf.objects[3], "/TrimBox", "/ArtBox"); }), {}},
      {"bleed beyond crop",
       changed([](PrintFile& f) { replace(f.pdf.objects[3], "/TrimBox", "/CropBox [5 5 607 787] /BleedBox [0 0 612 792] /TrimBox"); }),
       {"invalid_page_boxes"}},
      {"box of reals and an inverted box",
       changed([](PrintFile& f) { replace(f.pdf.objects[3], "/TrimBox [10 10 602 782]", "/TrimBox [10.5 10 602 782] /BleedBox [612 0 0 792]"); }),
       {}},
      {"annotation touching the bleed edge",
       changed([](PrintFile& f) { replace(f.pdf.objects[3], "/TrimBox", "/BleedBox [5 5 607 787] /Annots [<< /Rect [607 100 650 120] >>] /TrimBox"); }),
       {"annotation_in_print_area"}},
      {"annotation outside the bleed",
       changed([](PrintFile& f) { replace(f.pdf.objects[3], "/TrimBox", "/BleedBox [5 5 607 787] /Annots [<< /Rect [607.5 100 650 120] >>] /TrimBox"); }),
       {}},
      {"annotation that is missing",
       changed([](PrintFile& f) { replace(f.pdf.objects[3], "/TrimBox", "/Annots [99 0 R] /TrimBox"); }),
       {"annotation_in_print_area"}},
      {"annotation without a Rect",
       changed([](PrintFile& f) { replace(f.pdf.objects[3], "/TrimBox", "/Annots 9 0 R /TrimBox"); f.pdf.add(9, "[<< /Subtype /Link >>]"); }),
       {"annotation_in_print_area"}},
  };
  // Taken by non-const reference, since check() writes the packet into the file.
  for (auto& c : cases) {
    PrintContractFindings r = c.file.check();
    EXPECT_EQ(r.findings, c.findings) << c.what;
  }
}

// Three pages without a TrimBox or ArtBox share one defect, and its code must appear a single
// time.
TEST(PrintContract, SameDefectOnSeveralPagesOnce) {
  PrintFile f;
  // Assigning a new pdf drops the objects that the constructor added, so they are copied back from
  // a clean file below. Three pages take objects 3 to 5 and stay clear of numbers 20 to 23.
  f.pdf = pages_pdf(3, [](size_t) { return std::string("/MediaBox [0 0 612 792]"); }, "/Metadata 21 0 R /OutputIntents [22 0 R]");
  f.pdf.version = "1.6";
  PrintFile clean;
  for (uint32_t n : {kInfo, kIntent, kIcc}) f.pdf.objects[n] = clean.pdf.objects[n];
  // The trailer is needed too, or the missing information dictionary and identifier would change
  // the findings.
  f.pdf.trailer = clean.pdf.trailer;
  EXPECT_EQ(f.check().findings, Texts{"invalid_page_boxes"});
}

TEST(PrintContract, ModifyDateAndPdfVt) {
  PrintFile f;
  PrintContractFindings x4 = f.check(false);
  // The date is handed back as the text found in the packet, not in a converted form.
  EXPECT_EQ(x4.xmp_modify_date, "2024-01-31T12:00:00Z");
  EXPECT_TRUE(x4.findings.empty());
  // Without the PDF/VT properties a PDF/VT check finds both.
  EXPECT_EQ(f.check(true).findings, (Texts{"vt_mod_date_mismatch", "xmp_vt_profile_claim"}));
  // The version claim and a modification date equal to xmp:ModifyDate are both needed to clear the
  // two findings.
  f.xmp.description_extra = R"(pdfvtid:GTS_PDFVTVersion="PDF/VT-1" pdfvtid:GTS_PDFVTModDate="2024-01-31T12:00:00Z")";
  EXPECT_TRUE(f.check(true).findings.empty());
  // 13:00 at +01:00 is the same instant as 12:00Z, yet it counts as a mismatch: naming the same
  // moment is not enough.
  f.xmp.description_extra = R"(pdfvtid:GTS_PDFVTVersion="PDF/VT-1" pdfvtid:GTS_PDFVTModDate="2024-01-31T13:00:00+01:00")";
  EXPECT_EQ(f.check(true).findings, Texts{"vt_mod_date_mismatch"});

  PrintFile no_catalog;
  // An empty trailer has no /Root, so neither the catalog nor the packet can be reached and there
  // is no date to return.
  no_catalog.pdf.trailer = "";
  EXPECT_FALSE(no_catalog.check().xmp_modify_date.has_value());
}

TEST(PrintContract, XmpPropertyLookup) {
  // Parses and looks up in one step. XML that does not parse throws, so it cannot be mistaken for
  // an absent property.
  auto lookup = [](std::string_view xml, std::string_view ns, std::string_view local) {
    auto doc = markup::parse_xml(xml);
    if (!doc.ok()) throw std::runtime_error(doc.error().to_string());
    return xmp_property(XmpPacket(std::move(*doc)), ns, local);
  };
  const std::string rdf = R"( xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#")";
  // An absent value and an empty one are different results: an empty x-default item gives "",
  // while an empty CreateDate element gives no value. A property given both as attribute and as
  // element is also absent, as neither is preferred. The row with an unprefixed CreateDate expects
  // nothing even though its default namespace has the right address.
  struct Case {
    std::string xml;
    std::string_view ns, local;
    std::optional<std::string> value;
  } cases[] = {
      {R"(<r xmlns:a="http://ns.adobe.com/xap/1.0/" a:CreateDate="x"/>)", kNsXmp, "CreateDate", "x"},
      {R"(<r xmlns:a="http://ns.adobe.com/xap/1.0/"><a:CreateDate>y</a:CreateDate></r>)", kNsXmp, "CreateDate", "y"},
      // An inner declaration decides for its element.
      {R"(<r xmlns:a="http://ns.adobe.com/xap/1.0/"><a:CreateDate xmlns:a="urn:other">y</a:CreateDate></r>)", kNsXmp,
       "CreateDate", std::nullopt},
      {R"(<r xmlns:a="http://ns.adobe.com/xap/1.0/" a:CreateDate="x"><a:CreateDate>y</a:CreateDate></r>)", kNsXmp,
       "CreateDate", std::nullopt},
      {R"(<CreateDate xmlns="http://ns.adobe.com/xap/1.0/">z</CreateDate>)", kNsXmp, "CreateDate", std::nullopt},
      {R"(<r xmlns:a="http://ns.adobe.com/xap/1.0/"><a:CreateDate/></r>)", kNsXmp, "CreateDate", std::nullopt},
      {"<d:title xmlns:d=\"http://purl.org/dc/elements/1.1/\"" + rdf +
           R"(><rdf:Alt><rdf:li xml:lang="de">T</rdf:li><rdf:li xml:lang="x-default">Title</rdf:li></rdf:Alt></d:title>)",
       kNsDc, "title", "Title"},
      {"<d:title xmlns:d=\"http://purl.org/dc/elements/1.1/\"" + rdf +
           R"(><rdf:Alt><rdf:li xml:lang="x-default"/></rdf:Alt></d:title>)",
       kNsDc, "title", ""},
      // An li without xml:lang gives nothing, and two x-default items are absent.
      {"<d:title xmlns:d=\"http://purl.org/dc/elements/1.1/\"" + rdf +
           R"(><rdf:Alt><rdf:li>A</rdf:li><rdf:li xml:lang="x-default">B</rdf:li></rdf:Alt></d:title>)",
       kNsDc, "title", "B"},
      {"<d:title xmlns:d=\"http://purl.org/dc/elements/1.1/\"" + rdf +
           R"(><rdf:Alt><rdf:li xml:lang="x-default">A</rdf:li><rdf:li xml:lang="x-default">B</rdf:li></rdf:Alt></d:title>)",
       kNsDc, "title", std::nullopt},
      {R"(<d:title xmlns:d="http://purl.org/dc/elements/1.1/">Plain</d:title>)", kNsDc, "title", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c.xml, c.ns, c.local), c.value) << c.xml;
}

// Compares the names that XmpPacket resolves with those from xml_name_in_namespace, which works on
// the tree for one name at a time. The two must agree for each node and attribute.
TEST(PrintContract, ResolvedNamesAgreeWithAncestorWalks) {
  // The input gathers the awkward names: prefix a is bound again to u3 and then back to u1, prefix
  // c is used both with and without a declaration, and there are names with two colons, no prefix
  // or an empty prefix.
  const std::string xml =
      R"(<r xmlns:a="u1" xmlns:b="u2" a:x="1" b:x="2" c:x="3">)"
      R"(<a:x xmlns:a="u3" a:y="4"><b:x><a:x xmlns:a="u1" a:x:z="5"/></b:x></a:x>)"
      R"(<a:x><c:x xmlns:c="u4"/><c:x/></a:x><x/><:x/></r>)";
  auto doc = markup::parse_xml(xml);
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  // The document is moved into the packet on the next line, so the reference walk needs its own
  // copy. Node and attribute indexes mean the same in both.
  const markup::XmlDocument copy = *doc;
  XmpPacket packet(std::move(*doc));
  size_t checked = 0;
  // The empty address is included to see that names without a known namespace are treated alike on
  // both sides.
  for (std::string_view uri : {"u1", "u2", "u3", "u4", ""}) {
    for (std::string_view local : {"x", "y", "x:z", "z"}) {
      for (size_t i = 0; i < copy.nodes.size(); ++i) {
        const markup::XmlNode& node = copy.nodes[i];
        EXPECT_EQ(packet.element_in(i, uri, local), markup::xml_name_in_namespace(copy, i, node.name, uri, local))
            << i << " " << uri << " " << local;
        // Counts the attribute comparisons in the loop header, for the check after the loops.
        for (size_t a = 0; a < node.attributes.size(); ++a, ++checked)
          EXPECT_EQ(packet.attribute_in(i, a, uri, local),
                    markup::xml_name_in_namespace(copy, i, node.attributes[a].name, uri, local))
              << i << " " << node.attributes[a].name << " " << uri << " " << local;
      }
    }
  }
  // Guards against a parse that yields no attributes, in which case the inner loop would pass
  // without comparing anything.
  EXPECT_GT(checked, 0u);
}

// Guards the running time of the lookup. Walking up from each of 200,000 nested elements would
// take about 200,000 × 200,000 / 2, or 20 billion, steps, which could not finish within the limit.
TEST(PrintContract, DeepPacketStaysLinear) {
  // 200,000 nested dc:title elements: one ancestor walk per name would be quadratic.
  const int depth = 200000;
  std::string xml = R"(<r xmlns:d="http://purl.org/dc/elements/1.1/">)";
  for (int i = 0; i < depth; ++i) xml += "<d:title>";
  for (int i = 0; i < depth; ++i) xml += "</d:title>";
  xml += "</r>";
  // The clock starts after the text is built, so the limit covers parsing, building the packet and
  // both lookups.
  auto start = std::chrono::steady_clock::now();
  auto doc = markup::parse_xml(xml);
  ASSERT_TRUE(doc.ok());
  XmpPacket packet(std::move(*doc));
  // Each element matches dc:title, so this lookup meets the full depth of candidates. The next one
  // asks for a property that is not there at all, so it cannot end early on a match.
  EXPECT_FALSE(xmp_property(packet, kNsDc, "title").has_value());
  EXPECT_FALSE(xmp_property(packet, kNsXmp, "CreateDate").has_value());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The limit is multiplied by kTimeScale, so a change to the time allowed belongs there and not
  // in this number alone.
  EXPECT_LT(seconds, 2.0 * kTimeScale);
}
