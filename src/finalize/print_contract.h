// The print-contract check of files that claim PDF/X-4 or PDF/VT-1: header
// and catalog version, encryption, the XMP packet and its agreement with the
// information dictionary, the file identifier, the output intent, forbidden
// interactive or external constructs, page boxes and annotations. Every
// defect becomes a finding code; nothing here fails.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/xml.h"
#include "pdfread/object.h"
#include "pdfread/pages.h"

namespace miraloten::finalize {

struct PrintContractFindings {
  std::vector<std::string> findings;  // byte order, each code once
  std::optional<std::string> xmp_modify_date;
};

// Namespace URIs of the XMP schemas the check reads.
inline constexpr std::string_view kNsPdfxId = "http://www.npes.org/pdfx/ns/id/";
inline constexpr std::string_view kNsPdfvtId = "http://www.npes.org/pdfvt/ns/id/";
inline constexpr std::string_view kNsDc = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kNsXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr std::string_view kNsXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kNsPdf = "http://ns.adobe.com/pdf/1.3/";
inline constexpr std::string_view kNsRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Deepest value below an object that the forbidden-construct scan accepts.
inline constexpr uint32_t FORBIDDEN_SCAN_MAX_DEPTH = 64;

PrintContractFindings inspect_pdf_conformance(const pdfread::PdfDocument& document, bool pdfvt_claimed);
// The same with the page list already collected.
PrintContractFindings inspect_pdf_conformance(const pdfread::PdfDocument& document, const pdfread::PageMap& pages,
                                              bool pdfvt_claimed);

// The trailer's `key` entry as a dictionary: direct, or one reference to a
// dictionary; anything else is absent.
const pdfread::Dictionary* resolve_trailer_dictionary(const pdfread::PdfDocument& document, std::string_view key);

// The decoded bytes of the catalog's Metadata stream (filters applied), or
// nothing when the catalog, the stream or its decoding is missing.
std::optional<pdfread::Bytes> read_metadata_stream(const pdfread::PdfDocument& document);

// A parsed XMP packet with the namespace URI of every element and attribute
// name resolved once: the prefix before the first ":" is bound by the
// nearest "xmlns:<prefix>" on the element or its ancestors (as
// markup::xml_name_in_namespace decides), found in one pass over the tree
// instead of one ancestor walk per name.
class XmpPacket {
 public:
  explicit XmpPacket(markup::XmlDocument document);
  // The resolved URIs point into the document.
  XmpPacket(const XmpPacket&) = delete;
  XmpPacket& operator=(const XmpPacket&) = delete;
  const markup::XmlDocument& document() const { return document_; }
  // Whether the name has a prefix bound to `namespace_uri` and the local
  // name (after the first ":") `local_name`.
  bool element_in(size_t node, std::string_view namespace_uri, std::string_view local_name) const;
  bool attribute_in(size_t node, size_t attribute, std::string_view namespace_uri,
                    std::string_view local_name) const;

 private:
  markup::XmlDocument document_;
  // Per node, then per attribute from attribute_begin_[node]: the bound URI.
  std::vector<std::optional<std::string_view>> element_ns_;
  std::vector<size_t> attribute_begin_;
  std::vector<std::optional<std::string_view>> attribute_ns_;
};

// The XMP property (namespace URI, local name) of a packet: present only
// when exactly one attribute or element gives a value. dc:title takes the
// text of its x-default rdf:Alt/rdf:li.
std::optional<std::string> xmp_property(const XmpPacket& packet, std::string_view namespace_uri,
                                        std::string_view local_name);

// Whether the object holds an interactive or external construct, or any
// value more than 64 levels below it. DPM entries are not looked into, and
// references are not followed.
bool has_forbidden_construct(const pdfread::PdfObject& object, uint32_t depth = 0);

// x1, y1, x2, y2.
using PageBox = std::array<float, 4>;

// A direct array of four finite numbers with x2 > x1 and y2 > y1.
std::optional<PageBox> read_page_box(const pdfread::PdfObject* value);

}  // namespace miraloten::finalize
