/*
 * Builds the texts that identify the output and writes them as objects. write_metadata_objects
 * drives the work: it fixes one timestamp, has the XMP packet built and written, then adds the
 * output intent and the PDF/A-4f seed file where the options call for them. Each object that is
 * referenced is numbered and written before the one that refers to it. The numbers the Catalog
 * needs come back in MetadataObjects. The Info dictionary is built separately and repeats the
 * PDF/X keys of the packet, so a change to one must be made in both.
 */
#include "pdf/document/metadata.h"

#include "core/pdf_profiles.h"
#include "pdf/writer/format.h"
#include "pdf/writer/pdf_time.h"

namespace miraloten::pdf {

namespace {

// Namespaces of the XMP packet.
constexpr std::string_view kNsX = "adobe:ns:meta/";
constexpr std::string_view kNsRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kNsXmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kNsXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
constexpr std::string_view kNsPdf = "http://ns.adobe.com/pdf/1.3/";
constexpr std::string_view kNsDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kNsPdfaid = "http://www.aiim.org/pdfa/ns/id/";
constexpr std::string_view kNsPdfxid = "http://www.npes.org/pdfx/ns/id/";
constexpr std::string_view kNsPdfuaid = "http://www.aiim.org/pdfua/ns/id/";
constexpr std::string_view kNsPdfvtid = "http://www.npes.org/pdfvt/ns/id/";
constexpr std::string_view kNsPdfd = "http://pdfa.org/declarations/";
constexpr std::string_view kWtpdfReuse = "http://pdfa.org/declarations#wtpdf-reuse1.0";
constexpr std::string_view kWtpdfAccessibility = "http://pdfa.org/declarations#wtpdf-accessibility1.0";
// The ICC characterization data registry.
constexpr std::string_view kIccRegistry = "http://www.color.org";

constexpr std::string_view kSeedName = "miraloten-pdfa4f-seed.txt";
// This text is 54 bytes long, and write_seed_embedded_file states that number literally as /Size
// and /Length. Changing the text means changing both numbers.
constexpr std::string_view kSeedContent = "MiraLoten deterministic PDF/A-4f associated file seed.";

bool is_pdfx_family(PdfProfile p) { return p == PdfProfile::Pdfx4 || p == PdfProfile::Pdfvt1; }

// Leaves the start tag open after the namespace declaration; the caller appends attributes and
// closes the element.
std::string description_open(std::string_view prefix, std::string_view ns) {
  std::string out = "<rdf:Description xmlns:";
  out += prefix;
  out += "=\"";
  out += ns;
  out += "\" ";
  return out;
}

// Shared by PDF/X-4 and PDF/VT-1, since a PDF/VT-1 file also identifies itself as PDF/X-4. The
// version is a child element here, not an attribute.
std::string pdfx_block() {
  std::string out = "<rdf:Description xmlns:pdfxid=\"";
  out += kNsPdfxid;
  out += "\"><pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion></rdf:Description>\n";
  return out;
}

// Returns the schema block by which the profile is recognised. The timestamp is used only for
// PDF/VT-1, whose modification date then equals the one in the xmp block.
std::string identification_block(PdfProfile profile, std::string_view t) {
  using P = PdfProfile;
  // Covers parts 1 to 3, which state a part and a conformance level: pdfa('2', 'U') gives part 2,
  // conformance U.
  auto pdfa = [](char part, char level) {
    std::string out = description_open("pdfaid", kNsPdfaid);
    out += "pdfaid:part=\"";
    out += part;
    out += "\" pdfaid:conformance=\"";
    out += level;
    out += "\"/>\n";
    return out;
  };
  switch (profile) {
    case P::Pdfa1a: return pdfa('1', 'A');
    case P::Pdfa1b: return pdfa('1', 'B');
    case P::Pdfa2a: return pdfa('2', 'A');
    case P::Pdfa2b: return pdfa('2', 'B');
    case P::Pdfa2u: return pdfa('2', 'U');
    case P::Pdfa3a: return pdfa('3', 'A');
    case P::Pdfa3b: return pdfa('3', 'B');
    case P::Pdfa3u: return pdfa('3', 'U');
    // Part 4 states a revision year. Plain PDF/A-4 has no conformance attribute; only the e and f
    // variants add one.
    case P::Pdfa4: return description_open("pdfaid", kNsPdfaid) + "pdfaid:part=\"4\" pdfaid:rev=\"2020\"/>\n";
    case P::Pdfa4e:
    case P::Pdfa4f:
      return description_open("pdfaid", kNsPdfaid) + "pdfaid:part=\"4\" pdfaid:conformance=\"" +
             (profile == P::Pdfa4e ? "E" : "F") + "\" pdfaid:rev=\"2020\"/>\n";
    case P::Pdfx4: return pdfx_block();
    case P::Pdfua1: return description_open("pdfuaid", kNsPdfuaid) + "pdfuaid:part=\"1\"/>\n";
    case P::Pdfua2: return description_open("pdfuaid", kNsPdfuaid) + "pdfuaid:part=\"2\" pdfuaid:rev=\"2024\"/>\n";
    case P::Pdfvt1:
      return pdfx_block() + description_open("pdfvtid", kNsPdfvtid) +
             "pdfvtid:GTS_PDFVTVersion=\"PDF/VT-1\" pdfvtid:GTS_PDFVTModDate=\"" + std::string(t) + "\"/>\n";
    // These two profiles are stated as a declaration with a conformsTo address, and they differ
    // only in that address.
    case P::Wtpdf1r:
    case P::Wtpdf1a: {
      std::string out = "<rdf:Description rdf:about=\"\" xmlns:pdfd=\"";
      out += kNsPdfd;
      out += "\"><pdfd:declarations><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><pdfd:conformsTo>";
      out += escape_xml_text(profile == P::Wtpdf1r ? kWtpdfReuse : kWtpdfAccessibility);
      out += "</pdfd:conformsTo></rdf:li></rdf:Bag></pdfd:declarations></rdf:Description>\n";
      return out;
    }
    // A tagged file claims no standard, so its packet carries no identification block.
    case P::None:
    case P::Tagged: return {};
  }
  return {};
}

}  // namespace

// Works on single characters and does not recognise existing entities, so an ampersand that is
// already part of one is escaped again. Callers therefore pass raw text.
std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The language and the title are escaped on the way in; the timestamp and the identity strings are
// inserted verbatim.
std::optional<std::string> write_xmp_packet(PdfProfile profile, PdfVersion version,
                                            const std::optional<std::string>& lang,
                                            const std::optional<std::string>& title, std::string_view t,
                                            const std::optional<DocumentIdentity>& identity) {
  // write_metadata_objects returns for this profile before it calls here, which is why it can
  // dereference the result without a test.
  if (profile == PdfProfile::None) return std::nullopt;
  const std::string ts(t);
  std::string out = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"";
  out += kNsX;
  out += "\">\n<rdf:RDF xmlns:rdf=\"";
  out += kNsRdf;
  out += "\">\n";
  // One timestamp serves the creation, modification and metadata dates, so the three cannot
  // disagree within a packet.
  out += description_open("xmp", kNsXmp) + "xmp:CreateDate=\"" + ts + "\" xmp:ModifyDate=\"" + ts +
         "\" xmp:MetadataDate=\"" + ts + "\"/>\n";
  if (identity)
    out += description_open("xmpMM", kNsXmpMM) + "xmpMM:DocumentID=\"" + identity->document_id +
           "\" xmpMM:InstanceID=\"" + identity->instance_id +
           "\" xmpMM:VersionID=\"1\" xmpMM:RenditionClass=\"default\"/>\n";
  out += description_open("pdf", kNsPdf) + "pdf:Producer=\"MiraLoten\" ";
  // The Info dictionary states the same trapping value for these profiles, and the two have to
  // stay equal.
  if (is_pdfx_family(profile)) out += "pdf:Trapped=\"False\" ";
  out += "pdf:PDFVersion=\"";
  out += core::pdf_version_text(version);
  out += "\"/>\n";
  out += identification_block(profile, ts);
  if (lang) {
    out += "<rdf:Description xmlns:dc=\"";
    out += kNsDc;
    out += "\"><dc:language><rdf:Bag><rdf:li>" + escape_xml_text(*lang) +
           "</rdf:li></rdf:Bag></dc:language></rdf:Description>\n";
  }
  if (title) {
    out += "<rdf:Description xmlns:dc=\"";
    out += kNsDc;
    // An XMP title is a list of language alternatives; x-default marks the entry used when no
    // other language matches.
    out += "\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + escape_xml_text(*title) +
           "</rdf:li></rdf:Alt></dc:title></rdf:Description>\n";
  }
  out += "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return out;
}

std::string write_metadata_stream(std::string_view packet) {
  // /Length counts the packet alone. The line break before endstream is not part of the stream
  // data.
  std::string out = "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(packet.size()) + " >>\nstream\n";
  out += packet;
  out += "\nendstream";
  return out;
}

PdfResult<> write_icc_profile_stream(PdfWriter& w, uint64_t id, std::span<const uint8_t> icc_profile,
                                     uint8_t n_components) {
  // The writer gets the extra dictionary entry and the raw profile bytes separately. /N has to
  // equal the number of colour components of the profile.
  return write_indirect_object(w, id, "/N " + std::to_string(n_components), icc_profile);
}

std::string write_output_intent(const OutputIntentSettings& intent, uint64_t icc_id, PdfProfile profile) {
  // Escaped once, then used for the condition identifier, the condition and, when no info text is
  // given, for /Info as well.
  const std::string id = escape_pdf_string(intent.identifier);
  std::string out = "<< /Type /OutputIntent /S /";
  // PDF/X and PDF/VT use the PDF/X subtype; the remaining profiles share the PDF/A one.
  out += is_pdfx_family(profile) ? "GTS_PDFX" : "GTS_PDFA1";
  out += " /DestOutputProfile " + std::to_string(icc_id) + " 0 R /OutputConditionIdentifier (" + id +
         ") /OutputCondition (" + id + ") /RegistryName (";
  out += kIccRegistry;
  out += ") /Info (" + (intent.info ? escape_pdf_string(*intent.info) : id) + ") >>";
  return out;
}

std::string write_info_dictionary(const std::optional<std::string>& title, PdfProfile profile,
                                  const std::optional<DocumentIdentity>& identity) {
  std::string entries;
  // Puts one space between entries and none before the first, whichever of the optional entries
  // are present.
  auto add = [&](std::string_view e) {
    if (!entries.empty()) entries += ' ';
    entries += e;
  };
  // The encoder's result is used as a complete string object, so no parentheses are added here,
  // unlike for the dates below.
  if (title) add("/Title " + encode_pdf_text_string(*title));
  if (is_pdfx_family(profile)) {
    add("/GTS_PDFXVersion (PDF/X-4)");
    add("/Trapped /False");
    if (profile == PdfProfile::Pdfvt1) add("/GTS_PDFVTVersion (PDF/VT-1)");
  }
  if (identity) {
    const std::string d = format_pdf_date(identity->timestamp);
    // Creation and modification date are the same value, as in the packet. Without an identity the
    // dates and the producer are left out.
    add("/CreationDate (" + d + ") /ModDate (" + d + ") /Producer (MiraLoten)");
  }
  return "<< " + entries + " >>";
}

std::string write_seed_embedded_file() {
  // The dates are fixed at the epoch, not taken from the document timestamp, so the seed object
  // has the same bytes in each output.
  std::string out =
      "<< /Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 54 /CreationDate (D:19700101000000Z) "
      "/ModDate (D:19700101000000Z) >> /Length 54 >>\nstream\n";
  out += kSeedContent;
  out += "\nendstream";
  return out;
}

// Both the /F and the /UF entry of /EF point to the single embedded stream numbered e.
std::string write_seed_filespec(uint64_t e) {
  const std::string id = std::to_string(e);
  std::string out = "<< /Type /Filespec /F (";
  out += kSeedName;
  out += ") /UF (";
  out += kSeedName;
  out += ") /Desc (MiraLoten PDF/A-4f associated file seed) /AFRelationship /Data /EF << /F " + id + " 0 R /UF " +
         id + " 0 R >> >>";
  return out;
}

// Each number is reserved just before its object is written, so the numbers follow the writing
// order. A failed write ends the sequence at once and returns the error.
PdfResult<MetadataObjects> write_metadata_objects(PdfWriter& w, const std::optional<DocumentIdentity>& identity) {
  MetadataObjects out;
  const PdfWriterOptions& o = w.options;
  // All fields of the result stay empty, so the Catalog gets no entries from here.
  if (o.profile == PdfProfile::None) return out;
  const std::string t = o.document_timestamp ? *o.document_timestamp : default_document_timestamp();
  const std::optional<std::string> packet = write_xmp_packet(o.profile, o.version, o.lang, o.title, t, identity);
  const uint64_t metadata = reserve_object_ids(w, 1);
  MQ_TRY(Unit m, write_dictionary_object(w, metadata, write_metadata_stream(*packet)));
  (void)m;
  out.metadata_id = metadata;
  if (o.output_intent) {
    // The ICC stream goes first because the intent dictionary needs its number.
    const uint64_t icc = reserve_object_ids(w, 1);
    MQ_TRY(Unit i, write_icc_profile_stream(w, icc, o.output_intent->icc_profile, o.output_intent->n_components));
    const uint64_t intent = reserve_object_ids(w, 1);
    MQ_TRY(Unit d, write_dictionary_object(w, intent, write_output_intent(*o.output_intent, icc, o.profile)));
    (void)i, (void)d;
    out.output_intent_id = intent;
  }
  if (o.profile == PdfProfile::Pdfa4f) {
    // The stream, the file specification and the name tree form a chain of references, written
    // from the innermost outwards.
    const uint64_t file = reserve_object_ids(w, 1);
    MQ_TRY(Unit f, write_dictionary_object(w, file, write_seed_embedded_file()));
    const uint64_t spec = reserve_object_ids(w, 1);
    MQ_TRY(Unit s, write_dictionary_object(w, spec, write_seed_filespec(file)));
    const uint64_t names = reserve_object_ids(w, 1);
    MQ_TRY(Unit n, write_dictionary_object(w, names,
                                           "<< /Names [(" + std::string(kSeedName) + ") " + std::to_string(spec) +
                                               " 0 R] >>"));
    (void)f, (void)s, (void)n;
    // The order of the pair matters: the name tree first, then the file specification.
    out.embedded_files = std::pair{names, spec};
  }
  return out;
}

}  // namespace miraloten::pdf
