// Document metadata (XMP, output intent, Info, seed file) and the PDF/VT
// document parts.
#include <gtest/gtest.h>

#include <map>

#include "helpers.h"
#include "pdf/document/metadata.h"
#include "pdf/writer/profile_checks.h"

using namespace miraloten;
using namespace miraloten::pdf;
using namespace miraloten::pdf::testing;

namespace {

// Writes a whole A4 document with the given options and returns a copy of its bytes, so the text
// outlives the temporary buffer.
std::string written(const PdfWriterOptions& o, size_t pages = 1) { return std::string(text_of(write_pdf(a4_document(pages), o))); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

TEST(PdfMetadata, XmlTextAndPackets) {
  EXPECT_EQ(escape_xml_text("A & B <c>"), "A &amp; B &lt;c&gt;");
  EXPECT_EQ(escape_xml_text("\"it's\"\xC3\xA9"), "&quot;it&apos;s&quot;\xC3\xA9");

  const std::string t = "2024-03-05T06:07:08Z";
  // Profile None yields no packet at all. The cases below dereference the result directly and so
  // rely on their profiles yielding one.
  EXPECT_FALSE(write_xmp_packet(PdfProfile::None, PdfVersion::V1_7, "en", "T", t, std::nullopt).has_value());
  // The title holds & and angle brackets to show that it is escaped inside the packet. The
  // language is absent, so the dc:language element must be left out altogether, not written empty.
  const std::string a4 = *write_xmp_packet(PdfProfile::Pdfa4, PdfVersion::V2_0, std::nullopt, "A & B <c>", t, {});
  EXPECT_EQ(a4.substr(0, 55), "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:x");
  EXPECT_TRUE(contains(a4, " pdfaid:part=\"4\" pdfaid:rev=\"2020\"/>\n"));
  EXPECT_TRUE(contains(a4, "pdf:Producer=\"MiraLoten\" pdf:PDFVersion=\"2.0\"/>\n"));
  EXPECT_TRUE(contains(a4, "<rdf:li xml:lang=\"x-default\">A &amp; B &lt;c&gt;</rdf:li>"));
  EXPECT_FALSE(contains(a4, "dc:language"));
  // Compared against the tail of the packet, so nothing may follow the closing xpacket
  // instruction, not even a newline.
  const std::string end = "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  EXPECT_EQ(a4.substr(a4.size() - end.size()), end);

  const std::string both = *write_xmp_packet(PdfProfile::Tagged, PdfVersion::V1_7, "de", "T", t, {});
  // A missing language would also fail here, since npos is larger than any position. The Tagged
  // profile makes no PDF/A claim, hence no pdfaid anywhere.
  EXPECT_LT(both.find("<dc:language>"), both.find("<dc:title>"));
  EXPECT_EQ(both.find("pdfaid"), std::string::npos);

  DocumentIdentity id{t, "uuid:a", "uuid:b", "AB"};
  // PDF/VT-1 builds on PDF/X-4, so the packet has to carry both version marks. The modification
  // date is the same time string that was passed in.
  const std::string vt = *write_xmp_packet(PdfProfile::Pdfvt1, PdfVersion::V1_6, {}, "T", t, id);
  EXPECT_TRUE(contains(vt, "xmpMM:DocumentID=\"uuid:a\" xmpMM:InstanceID=\"uuid:b\" xmpMM:VersionID=\"1\""));
  EXPECT_TRUE(contains(vt, "pdf:Trapped=\"False\" pdf:PDFVersion=\"1.6\""));
  EXPECT_TRUE(contains(vt, "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>"));
  EXPECT_TRUE(contains(vt, "pdfvtid:GTS_PDFVTVersion=\"PDF/VT-1\" pdfvtid:GTS_PDFVTModDate=\"" + t + "\"/>"));

  // With neither title nor language given, the packet still carries the conformance declaration,
  // in a description of its own.
  const std::string wt = *write_xmp_packet(PdfProfile::Wtpdf1a, PdfVersion::V2_0, {}, {}, t, {});
  EXPECT_TRUE(contains(wt, "<rdf:Description rdf:about=\"\" xmlns:pdfd=\"http://pdfa.org/declarations/\">"));
  EXPECT_TRUE(contains(wt, "<pdfd:conformsTo>http://pdfa.org/declarations#wtpdf-accessibility1.0</pdfd:conformsTo>"));
}

TEST(PdfMetadata, OutputIntentInfoAndSeed) {
  // The info text is left unset here, so /Info repeats the condition identifier. Once it is set to
  // Coated below, that text takes its place. The parentheses check escaping in the fields that
  // repeat the identifier.
  OutputIntentSettings intent{Bytes{1, 2}, "FOGRA39 (x)", std::nullopt, 4};
  EXPECT_EQ(write_output_intent(intent, 12, PdfProfile::Pdfua1),
            "<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 12 0 R /OutputConditionIdentifier (FOGRA39 "
            "\\(x\\)) /OutputCondition (FOGRA39 \\(x\\)) /RegistryName (http://www.color.org) /Info (FOGRA39 \\(x\\)) "
            ">>");
  intent.info = "Coated";
  // The intent's subtype follows the profile: GTS_PDFX for PDF/X-4, GTS_PDFA1 for the PDF/UA case
  // above.
  EXPECT_TRUE(contains(write_output_intent(intent, 3, PdfProfile::Pdfx4), "/S /GTS_PDFX "));
  EXPECT_TRUE(contains(write_output_intent(intent, 3, PdfProfile::Pdfx4), " /Info (Coated) >>"));

  EXPECT_EQ(write_info_dictionary("Report", PdfProfile::Tagged, std::nullopt), "<< /Title (Report) >>");
  DocumentIdentity id{"2024-03-05T06:07:08Z", "uuid:a", "uuid:b", "AB"};
  // The ISO time 2024-03-05T06:07:08Z turns into D:20240305060708Z for both dates, and the
  // non-ASCII title switches to UTF-16 hex. The Tagged case above, without an identity, writes the
  // title alone.
  EXPECT_EQ(write_info_dictionary("R\xC3\xA9", PdfProfile::Pdfvt1, id),
            "<< /Title <FEFF005200E9> /GTS_PDFXVersion (PDF/X-4) /Trapped /False /GTS_PDFVTVersion (PDF/VT-1) "
            "/CreationDate (D:20240305060708Z) /ModDate (D:20240305060708Z) /Producer (MiraLoten) >>");

  const std::string seed = write_seed_embedded_file();
  // The 7 skips "stream" and its newline, so body is the offset of the first data byte. The 10
  // taken off below is the length of a newline plus "endstream", which leaves the 54 bytes of the
  // seed text itself.
  const size_t body = seed.find("stream\n") + 7;
  EXPECT_EQ(seed.size() - body - 10, 54u);
  EXPECT_EQ(write_seed_filespec(9),
            "<< /Type /Filespec /F (miraloten-pdfa4f-seed.txt) /UF (miraloten-pdfa4f-seed.txt) /Desc (MiraLoten "
            "PDF/A-4f associated file seed) /AFRelationship /Data /EF << /F 9 0 R /UF 9 0 R >> >>");
}

TEST(PdfMetadata, ObjectsPerProfile) {
  // Profile none: no metadata nor intent even when configured; Info with the title only.
  PdfWriterOptions none = options_for(PdfProfile::None);
  none.title = "Report";
  none.output_intent = rgb_intent();
  std::string pdf = written(none);
  EXPECT_FALSE(contains(pdf, "/Type /Metadata"));
  EXPECT_FALSE(contains(pdf, "/OutputIntent"));
  auto objects = objects_of(pdf);
  EXPECT_TRUE(contains(pdf, "\n<< /Title (Report) >>\nendobj\n"));
  // The search starts at the last trailer, so an /Info elsewhere in the file cannot satisfy the
  // check.
  EXPECT_TRUE(contains(pdf.substr(pdf.rfind("trailer")), " /Info "));

  // pdfua1 with an intent: GTS_PDFA1 although it needs none.
  PdfWriterOptions ua = options_for(PdfProfile::Pdfua1);
  ua.output_intent = rgb_intent();
  pdf = written(ua);
  EXPECT_TRUE(contains(pdf, "/S /GTS_PDFA1 "));
  // Object 1 is the catalog, which must point to both the metadata and the intent.
  EXPECT_TRUE(contains(objects_of(pdf)[1], " /Metadata "));
  EXPECT_TRUE(contains(objects_of(pdf)[1], " /OutputIntents ["));

  // pdfa4f: the seed file and its name tree; pdfa4 with a title: no Info.
  PdfWriterOptions a4f = options_for(PdfProfile::Pdfa4f);
  a4f.title = "T";
  pdf = written(a4f);
  objects = objects_of(pdf);
  const std::string& catalog = objects[1];
  ASSERT_TRUE(contains(catalog, " /Names << /EmbeddedFiles ")) << catalog;
  // stoull stops at the first character that is not a digit, so from a reference such as "12 0 R"
  // it reads just the object number. The added 15 is the length of the searched key with its
  // space, and the 6 below works the same way.
  const uint64_t names = std::stoull(catalog.substr(catalog.find("/EmbeddedFiles ") + 15));
  const uint64_t spec = std::stoull(catalog.substr(catalog.find(" /AF [") + 6));
  EXPECT_EQ(objects[names], "<< /Names [(miraloten-pdfa4f-seed.txt) " + std::to_string(spec) + " 0 R] >>");
  // The embedded stream takes the object number right before its filespec, and the filespec refers
  // back to it.
  EXPECT_TRUE(contains(objects[spec], "/EF << /F " + std::to_string(spec - 1) + " 0 R"));
  // No /Title key may appear anywhere in the file, although a title was set in the options.
  EXPECT_FALSE(contains(pdf, "/Title"));
  EXPECT_FALSE(contains(pdf.substr(pdf.rfind("trailer")), " /Info "));
}

TEST(PdfMetadata, XmpTextsMustBeXml10ForEveryProfileWritingXmp) {
  // An empty error means that the options must pass. The control characters 01 and 1F and the code
  // point U+FFFE are refused, while a tab is legal in XML 1.0. Profile None accepts even bad texts
  // because it writes no XMP. The literal "a\x01" "b" is split because a hex escape would
  // otherwise take in the b as another digit.
  struct Case {
    PdfProfile profile;
    std::optional<std::string> title, lang;
    std::string error;
  } cases[] = {
      {PdfProfile::Pdfua1, std::string("a\x01" "b"), {},
       "PDF_PROFILE_CONTRACT_VIOLATION: pdfua1: document title contains characters forbidden in XML 1.0"},
      {PdfProfile::Pdfa2b, {}, std::string("en\xEF\xBF\xBE"),
       "PDF_PROFILE_CONTRACT_VIOLATION: pdfa2b: document language contains characters forbidden in XML 1.0"},
      {PdfProfile::Tagged, std::string("ok\ttab"), std::string("en"), ""},
      {PdfProfile::None, std::string("a\x01"), std::string("\x02"), ""},
      {PdfProfile::Pdfx4, std::string("Report"), std::string("e\x1fn"),
       "PDF_PROFILE_CONTRACT_VIOLATION: pdfx4: document language contains characters forbidden in XML 1.0"},
  };
  for (const Case& c : cases) {
    PdfWriterOptions o = options_for(c.profile);
    // The title from options_for stays in place unless the case brings its own, whereas the
    // language is overwritten even when the case has none.
    if (c.title) o.title = c.title;
    o.lang = c.lang;
    auto r = validate_pdf_profile_options(o);
    EXPECT_EQ(r.ok() ? "" : r.error().message, c.error);
  }
}

TEST(PdfDocumentParts, JobRecordsAndPages) {
  PdfWriterOptions o = options_for(PdfProfile::Pdfvt1);
  // Record A holds documents A1 and A2, record B holds B1. The declared order matters, because
  // input documents are matched to these by position.
  PdfVtJob job{"J", {}, {}};
  job.records.push_back(PdfVtRecord{"A", {PdfVtDocument{"A1", {}}, PdfVtDocument{"A2", {}}}, {}});
  job.records.push_back(PdfVtRecord{"B", {PdfVtDocument{"B1", {{"k", DpmValue{int64_t(3)}}}}}, {}});
  o.pdf_vt_job = job;

  // Feeds one input document per entry of pages, with that many pages, and then finishes the file.
  // A failure lands in error, which success leaves untouched, so callers clear it between runs.
  auto run = [&](std::vector<size_t> pages, std::string& error) {
    Bytes out;
    PdfWriter w = fresh_writer(out, o);
    PathCompiler compiler;
    for (size_t d = 0; d < pages.size(); ++d) {
      auto r = write_single_stream(w, d, a4_document(pages[d]), compiler);
      if (!r.ok()) {
        error = r.error().message;
        return std::string();
      }
    }
    auto r = write_pdf_document(w);
    if (!r.ok()) error = r.error().message;
    return std::string(text_of(out));
  };
  std::string error;
  // Two, one and three pages put pages 0 and 1 in A1, page 2 in A2 and pages 3 to 5 in B1.
  const auto objects = objects_of(run({2, 1, 3}, error));
  ASSERT_EQ(error, "");
  // Page objects in order, and the document nodes they name.
  std::vector<uint64_t> pages;
  std::vector<uint64_t> parts;
  for (const auto& [id, text] : objects)
    if (text.rfind("<< /Type /Page ", 0) == 0) {
      pages.push_back(id);
      // The spaces around /DPart keep the search from matching longer keys such as /DPartRoot. The
      // 8 skips the searched text to reach the number.
      parts.push_back(std::stoull(text.substr(text.find(" /DPart ") + 8)));
    }
  ASSERT_EQ(pages.size(), 6u);
  // Pages of one document share a node, and the next document gets another even within the same
  // record.
  EXPECT_EQ(parts[0], parts[1]);
  EXPECT_NE(parts[1], parts[2]);
  EXPECT_EQ(parts[3], parts[5]);
  const std::string& a1 = objects.at(parts[0]);
  EXPECT_TRUE(contains(a1, " /Start " + std::to_string(pages[0]) + " 0 R /End " + std::to_string(pages[1]) +
                               " 0 R /DPM << /Miraloten << /ID (A1) /Metadata <<  >> >> >> >>"))
      << a1;
  // A document of a single page has only /Start, since its range ends where it begins.
  EXPECT_FALSE(contains(objects.at(parts[2]), "/End"));
  EXPECT_TRUE(contains(objects.at(parts[3]), "/End " + std::to_string(pages[5]) + " 0 R /DPM << /Miraloten << /ID (B1) "
                                                                                   "/Metadata << /k 3 >> >> >> >>"));
  // Follows the parent link upwards from A1 to its record, whose node must list both documents in
  // order.
  const uint64_t record_a = std::stoull(a1.substr(a1.find("/Parent ") + 8));
  EXPECT_EQ(objects.at(record_a), "<< /Type /DPart /Parent 5 0 R /DParts [" + std::to_string(parts[0]) + " 0 R " +
                                      std::to_string(parts[2]) + " 0 R] /DPM << /Miraloten << /ID (A) /Metadata <<  "
                                      ">> >> >> >>");
  EXPECT_EQ(record_a + 1, parts[0]);  // a record's number comes right before its first document's
  // Object 5 is the job node above the records and object 4 the root that names it. The fixed
  // numbers hold for a fresh writer with this profile.
  EXPECT_TRUE(contains(objects.at(5), "<< /Type /DPart /Parent 4 0 R /DParts [" + std::to_string(record_a) + " 0 R "));
  EXPECT_EQ(objects.at(4), "<< /Type /DPartRoot /DPartRootNode 5 0 R /NodeNameList [/Job /Record /Document] "
                           "/RecordLevel 1 >>");
  EXPECT_TRUE(contains(objects.at(1), " /DPartRoot 4 0 R"));

  // These three pages satisfy record A, but B1 is left without input.
  run({2, 1}, error);
  EXPECT_EQ(error, "PDF_VT_JOB_INVALID: fewer input documents than declared in pdf_vt_job");
  error.clear();
  // The job declares three documents, so the fourth has no place in it.
  run({1, 1, 1, 1}, error);
  EXPECT_EQ(error, "PDF_VT_JOB_INVALID: more input documents than declared in pdf_vt_job");
  error.clear();
  // The second document is empty, so its part would have no page to start at.
  run({1, 0}, error);
  EXPECT_EQ(error, "PDF_VT_JOB_INVALID: documents must contain at least one page");
}

TEST(PdfDocumentParts, WithoutJobEachDocumentIsARecord) {
  const PdfWriterOptions o = options_for(PdfProfile::Pdfvt1);
  Bytes out;
  PdfWriter w = fresh_writer(out, o);
  PathCompiler compiler;
  for (size_t d = 0; d < 3; ++d) ASSERT_TRUE(write_single_stream(w, d, a4_document(1), compiler).ok());
  ASSERT_TRUE(write_pdf_document(w).ok());
  const std::string pdf(text_of(out));
  for (const char* id : {"(record-1)", "(record-2)", "(record-3)", "(job)"})
    EXPECT_TRUE(contains(pdf, std::string("/DPM << /Miraloten << /ID ") + id)) << id;
  // Document numbering restarts in each record, so with one document per record the id document-1
  // must occur three times. The closing parenthesis keeps document-10 and the like from matching.
  size_t documents = 0;
  for (size_t at = pdf.find("/ID (document-1)"); at != std::string::npos; at = pdf.find("/ID (document-1)", at + 1))
    ++documents;
  EXPECT_EQ(documents, 3u);

  // No page at all: the tree cannot cover the job.
  Bytes empty;
  PdfWriter e = fresh_writer(empty, o);
  // No job was declared and no document written, so only finishing the file can notice that there
  // are no pages.
  auto r = write_pdf_document(e);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "PDF_VT_JOB_INVALID: DPart page coverage does not match the rendered job");

  // The same job through a stream sink: refused alike, and nothing of it
  // reaches the output (the sink would flush its bytes when dropped).
  ScriptedOutput output(size_t(1) << 20, size_t(1) << 20, false);
  {
    // The writer lives only inside this block. It has to be destroyed before the output is
    // inspected, or bytes flushed on destruction would go unseen.
    auto begun = begin_pdf_output(PdfSink::stream(output), kA4Width, kA4Height, all_fonts(), o);
    ASSERT_TRUE(begun.ok());
    PdfWriter s = std::move(begun).value();
    auto refused = write_pdf_document(s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, r.error().message);
  }
  EXPECT_TRUE(output.taken.empty()) << output.taken.size();
}
