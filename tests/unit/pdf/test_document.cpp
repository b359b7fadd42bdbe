/*
 * Builds PDF files in memory, then checks their object numbers, dictionaries, identifiers and log
 * records byte by byte. The text of a finished file goes to parse_tail, which reads the
 * cross-reference table and trailer from the end, and object_body then follows the table's offsets
 * to single objects. Some tests call write_pdf or write_pdf_buffer for a whole document. Others
 * drive a PdfWriter by hand, where pages are compiled and numbers reserved first and
 * write_pdf_document comes last, because it writes the table. Expected object numbers are literal,
 * so a change in the order of number reservation shows up in many tests at once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "audit/sha256.h"
#include "helpers.h"
#include "pdf/document/document.h"
#include "pdf/writer/identity.h"
#include "pdf/document/optional_content.h"
#include "temp_log.h"

using namespace miraloten;
using namespace miraloten::pdf;
using namespace miraloten::pdf::testing;

namespace {

// Offsets of the cross-reference entries, from the file's own table.
struct XrefEntry {
  // For kind 'n' this is the byte offset of the object; for kind 'f' it is the number of the next
  // free object, so it must not be used as an offset.
  uint64_t field;
  char kind;
};

// The index in entries is the object number, because parse_tail expects a table that starts at
// object 0. The trailer member runs to the end of the file and so includes the startxref lines and
// the end marker.
struct Parsed {
  uint64_t startxref = 0;
  std::vector<XrefEntry> entries;
  std::string trailer;
};

// Works backwards from the end of the file: the last "startxref" gives the offset of the table,
// and the table's header gives the number of entries. The text must be a complete file, as a
// missing keyword or number makes substr or stoull go wrong instead of giving an empty result.
Parsed parse_tail(std::string_view t) {
  Parsed p;
  size_t sx = t.rfind("startxref\n");
  // The keyword and its newline take 10 bytes; stoull stops at the newline after the digits, so
  // the rest of the file can stay in the substring.
  p.startxref = std::stoull(std::string(t.substr(sx + 10)));
  size_t at = p.startxref;
  EXPECT_EQ(t.substr(at, 7), "xref\n0 ");
  size_t nl = t.find('\n', at + 7);
  const uint64_t size = std::stoull(std::string(t.substr(at + 7, nl - at - 7)));
  at = nl + 1;
  // Table entries have a fixed length of 20 bytes: 10 digits, a space, 5 generation digits, a
  // space, the kind letter at position 17 and a two-byte line end. The loop leaves at just behind
  // the last entry, where the trailer begins.
  for (uint64_t i = 0; i < size; ++i, at += 20)
    p.entries.push_back(XrefEntry{std::stoull(std::string(t.substr(at, 10))), t[at + 17]});
  p.trailer = std::string(t.substr(at));
  return p;
}

// Skips the "N 0 obj" line at the recorded offset and stops before "endobj". The id must belong to
// an entry of kind 'n'; an id past the table throws std::out_of_range.
std::string object_body(std::string_view t, const Parsed& p, uint64_t id) {
  size_t start = t.find('\n', p.entries.at(id).field) + 1;
  return std::string(t.substr(start, t.find("\nendobj\n", start) - start));
}

// The top-level "key":value pairs of a flat JSON object, values as written.
std::vector<std::pair<std::string, std::string>> json_pairs(std::string_view object) {
  std::vector<std::pair<std::string, std::string>> out;
  // Position 1 is just behind the opening brace. For {"a":1,"b":2} the first key ends at 3, its
  // value ends at the comma at 6, and the scan goes on at 7 with the next quote. After the closing
  // brace at reaches the end and the loop stops.
  size_t at = 1;
  while (at < object.size() && object[at] == '"') {
    size_t key_end = object.find('"', at + 1);
    // The value ends at the first comma or brace, so nested objects and strings that contain
    // either character are outside what this reader can take. String values keep their quotes.
    size_t value_end = object.find_first_of(",}", key_end + 2);
    out.emplace_back(std::string(object.substr(at + 1, key_end - at - 1)),
                     std::string(object.substr(key_end + 2, value_end - key_end - 2)));
    at = value_end + 1;
  }
  return out;
}

// Keeps the order of the pairs, which lets tests compare the field order of a record and not just
// its set of keys.
std::vector<std::string> keys_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> keys;
  for (const auto& p : pairs) keys.push_back(p.first);
  return keys;
}


}  // namespace

TEST(PdfDocument, EveryOffsetPointsAtItsObject) {
  for (PdfProfile p : {PdfProfile::None, PdfProfile::Pdfx4, PdfProfile::Pdfa4, PdfProfile::Pdfvt1}) {
    const Bytes out = write_pdf(a4_document(300), options_for(p));
    std::string_view t = text_of(out);
    const Parsed parsed = parse_tail(t);
    // The table has to follow the last object directly, with no bytes between them.
    EXPECT_EQ(t.substr(parsed.startxref - 7, 7), "endobj\n");
    for (uint64_t n = 1; n < parsed.entries.size(); ++n) {
      // A free entry holds a link to another object number, so there is no object header to look
      // for.
      if (parsed.entries[n].kind != 'n') continue;
      const std::string head = std::to_string(n) + " 0 obj\n";
      EXPECT_EQ(t.substr(parsed.entries[n].field, head.size()), head) << n;
    }
    EXPECT_EQ(t.substr(t.size() - 5), "%%EOF");
  }
}

TEST(PdfDocument, TrailerAndTableWithoutProfile) {
  // Raw streams and no profile give the smallest file: six objects, plus entry 0, which makes
  // seven table entries.
  PdfWriterOptions o;
  o.compress_streams = false;
  const Bytes out = write_pdf(a4_document(1), o);
  std::string_view t = text_of(out);
  const Parsed p = parse_tail(t);
  // Catalog 1, tree 2, resources 3, leaf 4, content 5, page 6.
  ASSERT_EQ(p.entries.size(), 7u);
  // The header "xref\n0 7\n" takes 9 bytes and is followed by the 20 bytes of entry 0. Its link is
  // 0 because no other number is free.
  EXPECT_EQ(t.substr(p.startxref, 9 + 20), std::string("xref\n0 7\n0000000000 65535 f \n"));
  EXPECT_EQ(p.trailer, "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(p.startxref) + "\n%%EOF");
  // The /Font dictionary is written even when no font is used, and its empty body leaves two
  // spaces between the brackets.
  EXPECT_EQ(object_body(t, p, 3), "<< /Font <<  >> >>");
  EXPECT_EQ(object_body(t, p, 1), "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(object_body(t, p, 2), "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
  EXPECT_EQ(object_body(t, p, 4), "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [6 0 R] >>");
  // Object order: leaf content and page, then resources, tree, Catalog.
  EXPECT_LT(p.entries[6].field, p.entries[3].field);
  EXPECT_LT(p.entries[3].field, p.entries[4].field);
  EXPECT_LT(p.entries[2].field, p.entries[1].field);
}

TEST(PdfDocument, CatalogEntries) {
  PdfWriterOptions o;
  o.lang = "en";
  o.title = "T";
  o.output_intent = rgb_intent();  // ignored without a profile
  Bytes out = write_pdf(a4_document(1), o);
  Parsed p = parse_tail(text_of(out));
  EXPECT_EQ(object_body(text_of(out), p, 1),
            "<< /Type /Catalog /Pages 2 0 R /Lang (en) /ViewerPreferences << /DisplayDocTitle true >> >>");

  // Parentheses and the backslash have to be escaped inside a PDF literal string, while the UTF-8
  // bytes of the accented letters pass through unchanged.
  o.lang = "fr (\xC3\xA9t\xC3\xA9)\\";
  o.title = "";  // an empty title still counts
  out = write_pdf(a4_document(1), o);
  p = parse_tail(text_of(out));
  EXPECT_EQ(object_body(text_of(out), p, 1),
            "<< /Type /Catalog /Pages 2 0 R /Lang (fr \\(\xC3\xA9t\xC3\xA9\\)\\\\) /ViewerPreferences << "
            "/DisplayDocTitle true >> >>");
}

TEST(PdfDocument, TrailerIdentifiers) {
  using core::PdfVersion;
  // Pairs of profile and requested version, with whether the trailer carries an /ID. Without a
  // profile the version alone decides; the profiles listed here have one at 1.7 too.
  struct Case {
    PdfProfile profile;
    PdfVersion version;
    bool has_id;
  } cases[] = {
      {PdfProfile::None, PdfVersion::V1_7, false},
      {PdfProfile::None, PdfVersion::V1_6, false},
      {PdfProfile::None, PdfVersion::V2_0, true},  // every 2.0 file has one
      {PdfProfile::Pdfa2b, PdfVersion::V1_7, true},
      {PdfProfile::Tagged, PdfVersion::V1_7, true},
      {PdfProfile::Pdfa4, PdfVersion::V1_7, true},
      {PdfProfile::Pdfx4, PdfVersion::V1_7, true},
  };
  for (const auto& c : cases) {
    PdfWriterOptions o = options_for(c.profile);
    o.version = c.version;
    o.lang = "de";
    const Bytes out = write_pdf(a4_document(2), o);
    const Parsed p = parse_tail(text_of(out));
    const size_t at = p.trailer.find(" /ID [<");
    ASSERT_EQ(at != std::string::npos, c.has_id) << p.trailer;
    if (!c.has_id) continue;
    // The search string is 7 bytes long, so the 32 hex digits of the first identifier start at at
    // + 7.
    const std::string id = p.trailer.substr(at + 7, 32);
    // Both identifiers of the array are the same. The length adds up the opening (7), the first id
    // (32), the separator "> <" (3), the second id (32) and the closing ">]" (2).
    EXPECT_EQ(p.trailer.substr(at, 7 + 32 + 3 + 32 + 2), " /ID [<" + id + "> <" + id + ">]");
    if (c.profile == PdfProfile::Pdfx4) continue;  // content-derived, checked below
    // The identifier is derived from the version that ends up in the file, which depends on the
    // profile as well as on the requested version.
    const PdfVersion written = core::output_pdf_version(c.profile, c.version);
    // The inputs can be recovered from the finished file: 2 pages, the highest object number (the
    // table size less entry 0) and the offset of the table. Hashing other values in the writer
    // breaks this equality.
    EXPECT_EQ(id, fallback_document_id(c.profile, written, o.lang, o.title, 2, p.entries.size() - 1, p.startxref));
  }
}

TEST(PdfDocument, FallbackIdentifierInputs) {
  // Only language, title and page count vary; the object count 9 and table offset 1200 stay fixed,
  // so a difference between two ids comes from the argument that changed.
  auto id = [](std::optional<std::string> lang, std::optional<std::string> title, uint64_t pages = 1) {
    return fallback_document_id(PdfProfile::Pdfa2b, core::PdfVersion::V1_7, lang, title, pages, 9, 1200);
  };
  EXPECT_EQ(id(std::nullopt, std::nullopt).size(), 32u);
  EXPECT_NE(id(std::nullopt, std::nullopt), id("", std::nullopt));  // an empty language still counts
  // Both calls join to the same letters "ab", so the fields must be kept apart in the hash input
  // and not just appended to one another.
  EXPECT_NE(id("a", "b"), id("ab", std::nullopt));
  EXPECT_NE(id(std::nullopt, std::nullopt, 1), id(std::nullopt, std::nullopt, 2));
  EXPECT_EQ(id("x", "y"), id("x", "y"));
}

TEST(PdfDocument, InstanceIdentifiers) {
  // Same bytes before the identity: the document id follows the fields,
  // the instance id and the trailer id also follow the timestamp.
  auto make = [](const std::string& timestamp, std::optional<std::string> info) {
    Bytes out;
    PdfWriterOptions o = options_for(PdfProfile::Pdfx4);
    o.output_intent->info = info;
    PdfWriter w = fresh_writer(out, o);
    // Puts some object bytes through the writer before the identity is asked for, the same ones in
    // each run.
    EXPECT_TRUE(write_dictionary_object(w, 4, "<< >>").ok());
    auto id = document_instance_ids(w, timestamp, identity_fields(w.options));
    // Asking for the identity uses up the running hash: it is gone from the writer afterwards, so
    // later bytes can no longer change the result.
    EXPECT_FALSE(w.running_hash.has_value());
    return *id;
  };
  const DocumentIdentity a = make("2024-03-05T06:07:08Z", "sRGB");
  const DocumentIdentity b = make("2024-03-05T06:07:09Z", "sRGB");
  // Only the output intent's info text differs from a, at the same timestamp, which shows that
  // this option is one of the identity fields.
  const DocumentIdentity c = make("2024-03-05T06:07:08Z", "other");
  EXPECT_EQ(a.document_id, b.document_id);
  EXPECT_NE(a.instance_id, b.instance_id);
  EXPECT_NE(a.id_hex, b.id_hex);
  EXPECT_NE(a.document_id, c.document_id);
  EXPECT_EQ(a.timestamp, "2024-03-05T06:07:08Z");
  // The prefix "uuid:" takes 5 characters and the hyphenated UUID 36.
  EXPECT_EQ(a.document_id.size(), 41u);
  EXPECT_EQ(a.document_id.substr(0, 5), "uuid:");
  EXPECT_EQ(a.id_hex.size(), 32u);

  Bytes out;
  PdfWriter plain = fresh_writer(out, PdfWriterOptions{});
  // With default options the writer has no identity to give, and the call answers with an empty
  // optional, not with an error or a made-up id.
  EXPECT_FALSE(document_instance_ids(plain, "1970-01-01T00:00:00Z", identity_fields(plain.options)).has_value());
}

TEST(PdfDocument, UuidFromDigest) {
  audit::Sha256Digest d{};
  // The bytes run from F0 to FF twice, so both halves of the digest are equal. Two bytes change on
  // the way to the UUID: F6 becomes 86, where the high digit is set to version 8, and F8 becomes
  // B8, where the top two bits are set to 10.
  for (int i = 0; i < 32; ++i) d[i] = uint8_t(0xF0 + i % 16);
  EXPECT_EQ(uuid_from_digest(d), "uuid:f0f1f2f3-f4f5-86f7-b8f9-fafbfcfdfeff");
  // With zero input only the forced version and variant bits remain, which gives the two groups
  // that read 8000.
  d.fill(0);
  EXPECT_EQ(uuid_from_digest(d), "uuid:00000000-0000-8000-8000-000000000000");
}

TEST(PdfDocument, ReservedNumbersNeverWrittenAreFree) {
  // A number reserved by hand and dropped is the one free entry besides 0,
  // linked from entry 0; every other number of the file was written.
  Bytes out;
  PdfWriterOptions o = options_for(PdfProfile::Pdfvt1);
  PdfWriter w = fresh_writer(out, o);
  PathCompiler compiler;
  ASSERT_TRUE(write_single_stream(w, 0, a4_document(1), compiler).ok());
  // The number is taken after the page and before the closing objects, so it lies in the middle of
  // the table and is not simply its last entry.
  const uint64_t dropped = reserve_object_ids(w, 1);
  ASSERT_TRUE(write_pdf_document(w).ok());
  const Parsed p = parse_tail(text_of(out));
  // Requires at least one object behind the dropped number, and also guards the indexing below.
  ASSERT_GT(p.entries.size(), dropped + 1);
  // The free list is a ring: entry 0 names the dropped number, and that entry names 0 again.
  EXPECT_EQ(p.entries[0].field, dropped);
  EXPECT_EQ(p.entries[dropped].field, 0u);
  EXPECT_EQ(p.entries[dropped].kind, 'f');
  const std::string_view t = text_of(out);
  // The offset 10 is the length of "xref\n0 NN\n" and so depends on a table of 10 to 99 entries.
  // The generation is 00000 here, unlike the 65535 of entry 0.
  EXPECT_EQ(t.substr(p.startxref + 10 + dropped * 20, 20), "0000000000 00000 f \n");
  for (uint64_t n = 1; n < p.entries.size(); ++n) {
    if (n != dropped) EXPECT_EQ(p.entries[n].kind, 'n') << n;
  }
}

TEST(PdfDocument, SharedResourcesDictionary) {
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  PathCompiler compiler;
  ASSERT_TRUE(write_single_stream(w, 0, a4_document(1), compiler).ok());
  // The numbers are set by hand, so the expected references show which object of each font is
  // named in the resources: Composite first + 4 (10 gives 14), SimpleTrueType first + 2 (20 gives
  // 22), Standard the first itself.
  auto font = [](const char* name, uint64_t first, PdfFontKind kind) {
    PdfFontResource f;
    f.resource_name = name;
    f.first_object_id = first;
    f.kind = kind;
    return f;
  };
  // Entered out of order on purpose of the check below, where the fonts come out as F1, F2, F3.
  w.fonts_used["b"] = font("F2", 10, PdfFontKind::Composite);
  w.fonts_used["a"] = font("F1", 7, PdfFontKind::Standard);
  w.fonts_used["c"] = font("F3", 20, PdfFontKind::SimpleTrueType);
  PdfType3Font t3;
  t3.resource_name = "T3F1";
  t3.first_object_id = 30;
  w.type3_fonts[Type3FontKey{"z", 0, 0}] = t3;
  // The form is added before the images, but /XObject lists the images first; the order follows
  // the kind of resource and not the order of these calls.
  w.forms.push_back({"Fm1", 40});
  w.images.push_back({"Im1", 41});
  w.images.push_back({"Im2", 42});
  w.extgstates.push_back({"GS1", 43});
  w.shadings.push_back({"Sh1", 44});
  w.ocg_names = {"MQWM"};
  // Moves the counter past the numbers given by hand above, the highest being 44. The next number
  // handed out is 45, which the optional content group receives when the document is written.
  reserve_object_ids(w, 45 - w.next_object_id);
  ASSERT_TRUE(write_pdf_document(w).ok());
  const Parsed p = parse_tail(text_of(out));
  EXPECT_EQ(object_body(text_of(out), p, 3),
            "<< /Font << /F1 7 0 R /F2 14 0 R /F3 22 0 R /T3F1 30 0 R >> /XObject << /Im1 41 0 R /Im2 42 0 R /Fm1 "
            "40 0 R >> /ExtGState << /GS1 43 0 R >> /Shading << /Sh1 44 0 R >> /Properties << /MQWM 45 0 R >> >>");
  EXPECT_EQ(format_resource_entries({}), "<<  >>");
}

TEST(PdfDocument, OptionalContentGroups) {
  using namespace canvas::cmd;
  canvas::Document doc = a4_document(0);
  // B occurs five times, twice on each of the first two pages and once on the third, yet yields
  // one group. A is met after B but gets the lower number, because groups are numbered by name.
  for (int i = 0; i < 3; ++i)
    doc.pages.push_back(path_page({BeginOptionalContent{"B"}, DrawRect{}, EndMarkedContent{},
                                   BeginOptionalContent{i == 2 ? "A" : "B"}, EndMarkedContent{}}));
  doc.pages.push_back(path_page({BeginOptionalContent{"Water mark#1"}, EndMarkedContent{}}));
  PdfWriterOptions o;
  o.compress_streams = false;
  const Bytes out = write_pdf(doc, o);
  const std::string_view t = text_of(out);
  const Parsed p = parse_tail(t);
  // Pages take 4..12; the groups follow in name order: A 13, B 14, "Water mark#1" 15.
  EXPECT_EQ(object_body(t, p, 13),
            "<< /Type /OCG /Name (A) /Intent [/View /Design] /Usage << /View << /ViewState /ON >> /Print << "
            "/PrintState /ON >> >> >>");
  // The /Name entry is a literal string, so the space and the number sign stay as they are.
  EXPECT_NE(object_body(t, p, 15).find("/Name (Water mark#1)"), std::string::npos);
  // As a resource key the same text is a PDF name: the space becomes #20 and the number sign #23,
  // which puts "#231" before the closing space.
  EXPECT_EQ(object_body(t, p, 3),
            "<< /Font <<  >> /Properties << /A 13 0 R /B 14 0 R /Water#20mark#231 15 0 R >> >>");
  // All lists of the catalog entry hold the same groups in the same order, so one string serves
  // for each of them.
  const std::string refs = "13 0 R 14 0 R 15 0 R";
  EXPECT_EQ(object_body(t, p, 1),
            "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + refs + "] /D << /Order [" + refs +
                "] /ON [" + refs + "] /AS [<< /Event /View /Category [/View] /OCGs [" + refs +
                "] >> << /Event /Print /Category [/Print] /OCGs [" + refs + "] >>] >> >> >>");
  // The content stream has to use exactly the escaped key of /Properties, otherwise the marked
  // content would refer to no group. Streams are left uncompressed above so that this text can be
  // found.
  EXPECT_NE(t.find("/OC /Water#20mark#231 BDC\n"), std::string_view::npos);
  EXPECT_EQ(write_ocg_list({}), "");
}

TEST(PdfDocument, StatisticsAndLogRecords) {
  TempLog jit, perf;
  PdfWriterOptions o = options_for(PdfProfile::Pdfua1);
  o.compress_streams = true;
  o.compress_threshold = 40;  // the 31-byte page streams stay raw
  canvas::Document doc = a4_document(2);
  // One more rectangle lifts the second page over the threshold of 40 bytes, so the run has one
  // stored and one compressed stream.
  doc.pages[1].commands.push_back(canvas::cmd::DrawRect{});
  Bytes out;
  PathCompiler compiler;
  auto total = write_pdf_buffer(doc, all_fonts(), o, out, compiler, jit.log, perf.log);
  ASSERT_TRUE(total.ok());
  EXPECT_EQ(*total, out.size());

  std::string jit_text = jit.text();
  // The font usage line comes first; these pages show no text.
  const std::string fonts_line = "{\"type\":\"jit.fonts\",\"docs\":[]}\n";
  ASSERT_EQ(jit_text.substr(0, fonts_line.size()), fonts_line);
  jit_text.erase(0, fonts_line.size());
  const size_t nl = jit_text.find('\n');
  const auto link = json_pairs(jit_text.substr(0, nl));
  // The order matters: the record is compared as a sequence, and the expected keys of the counts
  // record are cut from this list by position further down.
  const std::vector<std::string> link_keys = {
      "type", "ms", "bytes", "pages", "fonts", "images", "forms", "shadings", "extgstates", "image_bytes",
      "content_stream_raw_bytes", "content_stream_encoded_bytes", "content_stream_compressed",
      "content_stream_ratio_ppm", "page_content_streams", "page_content_reused_references",
      "font_program_source_bytes", "font_program_subset_bytes", "font_program_encoded_bytes",
      "font_program_subsets", "font_program_compressed", "font_program_subset_glyphs"};
  EXPECT_EQ(keys_of(link), link_keys);
  EXPECT_EQ(link[0].second, "\"jit.link\"");
  // The dot and three digits make 4 characters; the time itself varies from run to run and is not
  // compared.
  EXPECT_EQ(link[1].second.size() - link[1].second.find('.'), 4u);  // three decimals
  // Page 1 holds 31 bytes (under the threshold, stored), page 2 44 (deflated).
  const std::map<std::string, std::string> values(link.begin(), link.end());
  EXPECT_EQ(values.at("bytes"), std::to_string(out.size()));
  EXPECT_EQ(values.at("pages"), "2");
  EXPECT_EQ(values.at("content_stream_raw_bytes"), "75");
  EXPECT_EQ(values.at("content_stream_compressed"), "1");
  EXPECT_EQ(values.at("page_content_streams"), "2");
  const uint64_t encoded = std::stoull(values.at("content_stream_encoded_bytes"));
  // The ratio is in millionths and rounds down; 75 is the sum of 31 and 44 raw bytes.
  EXPECT_EQ(values.at("content_stream_ratio_ppm"), std::to_string(encoded * 1000000 / 75));
  // Comparing the whole rest of the log also proves that no further record follows the profile
  // line.
  EXPECT_EQ(jit_text.substr(nl + 1),
            "{\"type\":\"jit.pdf_profile\",\"pdf_version\":\"1.7\",\"pdf_profile\":\"pdfua1\",\"metadata\":true,"
            "\"output_intent\":false,\"tagged_structure\":true,\"struct_tree_root\":true,\"page_boxes\":false,"
            "\"pdfvt_dpart_root\":false,\"embedded_files\":false,\"pdf_declaration\":false,"
            "\"requires_output_intent\":false,\"requires_embedded_fonts\":true}\n");

  const std::string perf_text = perf.text();
  std::vector<std::string> lines;
  for (size_t at = 0; at < perf_text.size();) {
    size_t e = perf_text.find('\n', at);
    lines.push_back(perf_text.substr(at, e - at));
    at = e + 1;
  }
  // Five time spans and one record of counts.
  ASSERT_EQ(lines.size(), 6u);
  const char* spans[] = {"pdf.link", "compile.flow.pdf_shader", "compile.flow.compress", "compile.flow.pipeline",
                         "compile.flow.write"};
  for (size_t i = 0; i < 5; ++i) {
    const std::string head = std::string("{\"type\":\"perf.span\",\"name\":\"") + spans[i] +
                             "\",\"doc_id\":null,\"unit\":\"ms\",\"ms\":";
    EXPECT_EQ(lines[i].substr(0, head.size()), head);
  }
  // Unlike the other spans, this one has a fixed value of zero, so the complete line can be
  // compared.
  EXPECT_EQ(lines[2],
            "{\"type\":\"perf.span\",\"name\":\"compile.flow.compress\",\"doc_id\":null,\"unit\":\"ms\",\"ms\":0.000}");
  const std::string counts_head = "{\"type\":\"perf.counts\",\"name\":\"pdf.link\",\"doc_id\":null,\"counts\":{";
  ASSERT_EQ(lines[5].substr(0, counts_head.size()), counts_head);
  // Starts one character early to keep the opening brace that json_pairs skips, and ends one short
  // to drop the brace that closes the outer record.
  const auto counts = json_pairs(lines[5].substr(counts_head.size() - 1, lines[5].size() - counts_head.size()));
  // Takes the 14 keys from "bytes" to "page_content_reused_references". With 7 flow counters, the
  // 6 font program keys and 5 profile flags the total is 32.
  std::vector<std::string> count_keys(link_keys.begin() + 2, link_keys.begin() + 16);
  for (const char* k : {"compiled_flow_parallel_pages", "compiled_flow_worker_encoded_pages",
                        "compiled_flow_fallback_pages", "compiled_flow_reject_shape_pages",
                        "compiled_flow_reject_count_pages", "compiled_flow_reject_command_pages",
                        "compiled_flow_reject_transform_pages"})
    count_keys.push_back(k);
  count_keys.insert(count_keys.end(), link_keys.begin() + 16, link_keys.end());
  for (const char* k : {"profile_metadata", "profile_output_intent", "profile_tagged_structure",
                        "profile_pdfvt_dpart_root", "profile_embedded_files"})
    count_keys.push_back(k);
  EXPECT_EQ(count_keys.size(), 32u);
  EXPECT_EQ(keys_of(counts), count_keys);
  // Keys that occur in both records must carry the same value, since they describe the same run.
  for (const auto& [k, v] : counts)
    if (values.contains(k)) {
      EXPECT_EQ(v, values.at(k)) << k;
    }
}

TEST(PdfDocument, CompressionRatio) {
  TempLog jit, jit2, jit3;
  Bytes out;
  PdfWriterOptions o;
  o.compress_streams = false;
  PdfWriter w = fresh_writer(out, o);
  w.jit_log = jit.log;
  // With no content bytes there is nothing to divide by, and the ratio is reported as 1, that is
  // 1000000 millionths.
  ASSERT_TRUE(write_pdf_document(w).ok());  // no streams: 1000000
  EXPECT_NE(jit.text().find("\"content_stream_ratio_ppm\":1000000,"), std::string::npos);

  Bytes out2;
  PdfWriter w2 = fresh_writer(out2, o);
  w2.jit_log = jit2.log;
  // The counters are set directly, as no page is compiled here: 5 of 10 bytes gives 500000. The
  // comma in the search text makes sure that the number ends there.
  w2.stats.content_stream_raw_bytes = 10;
  w2.stats.content_stream_encoded_bytes = 5;
  ASSERT_TRUE(write_pdf_document(w2).ok());
  EXPECT_NE(jit2.text().find("\"content_stream_ratio_ppm\":500000,"), std::string::npos);

  Bytes out3;
  PdfWriter w3 = fresh_writer(out3, o);
  w3.jit_log = jit3.log;
  // Multiplying the encoded size by 1000000 would overflow 64 bits at this size. The expected
  // third, rounded down to 333333, comes out only if the calculation avoids that.
  w3.stats.content_stream_raw_bytes = UINT64_MAX;
  w3.stats.content_stream_encoded_bytes = UINT64_MAX / 3;
  ASSERT_TRUE(write_pdf_document(w3).ok());
  EXPECT_NE(jit3.text().find("\"content_stream_ratio_ppm\":333333,"), std::string::npos);
}

TEST(PdfDocument, FailedRunWritesNoRecord) {
  TempLog jit;
  canvas::Document doc = a4_document(3);
  // The failing command is on the second page; the message below counts from 0 and therefore says
  // page 1.
  doc.pages[1].commands.push_back(canvas::cmd::Meta{"fail", ""});
  Bytes out;
  PathCompiler compiler;
  auto r = write_pdf_buffer(doc, all_fonts(), PdfWriterOptions{}, out, compiler, jit.log, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "page 1 cannot be compiled");
  // Not even the font usage line, otherwise the first record of a run, may be in the log after a
  // failure.
  EXPECT_EQ(jit.text(), "");
}
