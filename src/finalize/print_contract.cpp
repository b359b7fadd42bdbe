/*
 * Runs a fixed sequence of checks over a parsed PDF: a failed read becomes an absent value, and
 * the checks turn absence or disagreement into codes, so one broken part does not stop the later
 * ones. Only a missing catalog ends the run early. The metadata stream is parsed once into an
 * XmpPacket, whose constructor resolves prefixes to namespace URIs; xmp_property then scans that
 * packet once per property, and some results are compared with the information dictionary. After
 * the document-level checks come a recursive scan of the object table and a loop over the pages.
 * Sorting and removing repeated codes comes last.
 */
#include "finalize/print_contract.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "codec/icc.h"
#include "core/text_tools.h"
#include "pdf/writer/pdf_time.h"
#include "pdfread/filters.h"
#include "pdfread/references.h"

namespace miraloten::finalize {

using pdfread::Bytes;
using pdfread::Dictionary;
using pdfread::PdfDocument;
using pdfread::PdfObject;

namespace {

// References are followed one level only here: a missing object, or one that
// is itself a reference, counts as absent.
const PdfObject* follow_once(const PdfDocument& document, const PdfObject* value) {
  return pdfread::resolve_or_null(document.objects, value, pdfread::kFollowOnce);
}

// Null covers both an absent target and one of another type, so callers need a single test.
const pdfread::PdfStream* stream_entry(const PdfDocument& document, const PdfObject* value) {
  const PdfObject* target = follow_once(document, value);
  return target ? target->as_stream() : nullptr;
}

const pdfread::PdfArray* array_entry(const PdfDocument& document, const PdfObject* value) {
  const PdfObject* target = follow_once(document, value);
  return target ? target->as_array() : nullptr;
}

// A String value of the key, decoded; anything else is absent.
std::optional<std::string> read_text_entry(const Dictionary& dict, std::string_view key) {
  // The value must be a direct string here; a reference to a string counts as absent.
  const PdfObject* value = dict.get(key);
  if (!value || !value->as_string()) return std::nullopt;
  auto text = pdfread::decode_pdf_text_string(*value);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

// A missing value and one made only of whitespace are treated alike.
bool is_blank(const std::optional<std::string>& text) {
  return !text || core::trim_unicode_whitespace(*text).empty();
}

// Coinciding edges count as contained, so a box contains itself; the fallbacks in effective_boxes
// rely on this.
bool contains(const PageBox& outer, const PageBox& inner) {
  return outer[0] <= inner[0] && outer[1] <= inner[1] && inner[2] <= outer[2] && inner[3] <= outer[3];
}

// The XMP value turned into a PDF date: "D:" + its digits + "Z".
std::optional<std::string> xmp_as_pdf_date(const std::optional<std::string>& xmp_value) {
  if (!xmp_value) return std::nullopt;
  auto timestamp = pdf::parse_document_timestamp(*xmp_value);
  if (!timestamp.ok()) return std::nullopt;
  return pdf::format_pdf_date(*timestamp);
}

bool is_valid_xmp_date(const std::optional<std::string>& value) {
  // 20 characters is the length of YYYY-MM-DDThh:mm:ssZ, so a value with fractional seconds or
  // with +hh:mm in place of Z fails here whatever the parser accepts.
  return value && value->size() == 20 && pdf::parse_document_timestamp(*value).ok();
}

struct PageBoxes {
  std::optional<PageBox> media, crop, bleed, trim;
};

// The order matters: crop falls back to media and bleed to the crop just settled, so a page with
// only a MediaBox gets three equal boxes. An entry read_page_box rejects falls back like a missing
// one. Trim has no fallback beyond ArtBox and may stay empty.
PageBoxes effective_boxes(const Dictionary& page) {
  PageBoxes b;
  b.media = read_page_box(page.get("MediaBox"));
  b.crop = read_page_box(page.get("CropBox"));
  if (!b.crop) b.crop = b.media;
  b.bleed = read_page_box(page.get("BleedBox"));
  if (!b.bleed) b.bleed = b.crop;
  b.trim = read_page_box(page.get("TrimBox"));
  if (!b.trim) b.trim = read_page_box(page.get("ArtBox"));
  return b;
}

bool page_boxes_valid(const Dictionary& page, const PageBoxes& b) {
  // Bleed needs no test of its own: effective_boxes fills it from crop, so a present crop
  // guarantees it and the dereferences below hold.
  if (!b.media || !b.crop || !b.trim) return false;
  if (!contains(*b.media, *b.crop) || !contains(*b.crop, *b.bleed) || !contains(*b.bleed, *b.trim)) return false;
  // Having both keys fails even when the two boxes are equal.
  return !(page.contains("TrimBox") && page.contains("ArtBox"));
}

// A page without an Annots array passes. Once there is an annotation, whatever prevents the
// comparison (no dictionary, no print area, no readable Rect) counts as a failure.
bool annotations_clear_of_print_area(const PdfDocument& document, const Dictionary& page,
                                     const std::optional<PageBox>& print_area) {
  const pdfread::PdfArray* annots = array_entry(document, page.get("Annots"));
  if (!annots) return true;
  for (const PdfObject& element : *annots) {
    const PdfObject* annot = follow_once(document, &element);
    const Dictionary* dict = annot ? annot->as_dict() : nullptr;
    if (!dict || !print_area) return false;
    std::optional<PageBox> rect = read_page_box(dict->get("Rect"));
    if (!rect) return false;
    const PageBox& p = *print_area;
    const PageBox& r = *rect;
    // The rectangles are clear when one lies strictly beyond the other on some axis. Touching is
    // not clear: with a print area ending at x = 200, a Rect starting at 200 fails because 200 >
    // 200 is false, while one starting at 201 passes.
    bool clear = p[0] > r[2] || r[0] > p[2] || p[1] > r[3] || r[1] > p[3];
    if (!clear) return false;
  }
  return true;
}

bool is_pdfx_output_intent(const PdfObject* intent) {
  const Dictionary* dict = intent ? intent->as_dict() : nullptr;
  if (!dict) return false;
  const PdfObject* s = dict->get("S");
  return s && s->is_name("GTS_PDFX");
}

bool output_intent_profile_valid(const PdfDocument& document, const Dictionary& intent) {
  const pdfread::PdfStream* stream = stream_entry(document, intent.get("DestOutputProfile"));
  if (!stream) return false;
  auto data = pdfread::decode_stream_filters(*stream);
  if (!data.ok()) return false;
  auto icc = codec::validate_icc_profile(*data);
  if (!icc.ok()) return false;
  // The stream's N must be a direct integer equal to the component count found in the profile
  // itself, so a profile with 4 components and N 3 is rejected.
  const PdfObject* n = stream->dict.get("N");
  return n && n->as_int() && *n->as_int() == icc->components;
}

}  // namespace

const Dictionary* resolve_trailer_dictionary(const PdfDocument& document, std::string_view key) {
  return pdfread::resolve_dictionary(document.objects, document.trailer.get(key), pdfread::kFollowOnce);
}

// A filtered stream is still read here, although inspect_pdf_conformance reports the Filter entry
// as a finding.
std::optional<Bytes> read_metadata_stream(const PdfDocument& document) {
  const Dictionary* catalog = resolve_trailer_dictionary(document, "Root");
  if (!catalog) return std::nullopt;
  const pdfread::PdfStream* stream = stream_entry(document, catalog->get("Metadata"));
  if (!stream) return std::nullopt;
  auto data = pdfread::decode_stream_filters(*stream);
  if (!data.ok()) return std::nullopt;
  return std::move(*data);
}

namespace {

bool name_matches(std::string_view name, const std::optional<std::string_view>& bound, std::string_view namespace_uri,
                  std::string_view local_name) {
  // Prefixes are compared by the URI they are bound to, not by spelling. A name without a prefix,
  // or with an unbound one, has no URI and cannot match.
  if (!bound || *bound != namespace_uri) return false;
  size_t colon = name.find(':');
  return colon != std::string_view::npos && name.substr(colon + 1) == local_name;
}

// The prefix of a qualified name: the text before its first ":", if any.
std::optional<std::string_view> prefix_of(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return name.substr(0, colon);
}

}  // namespace

// The document is moved into the member first, and the views are then taken from document_; taking
// them from the parameter would leave them pointing at a moved-from object.
XmpPacket::XmpPacket(markup::XmlDocument document) : document_(std::move(document)) {
  const auto& nodes = document_.nodes;
  element_ns_.resize(nodes.size());
  attribute_begin_.resize(nodes.size() + 1);
  // Nodes come in start-tag order, so the open elements form a stack; each
  // prefix keeps the stack of its bindings in force.
  std::unordered_map<std::string_view, std::vector<std::string_view>> bindings;
  std::vector<size_t> open;
  // Remembers which prefixes each open element pushed, so closing it pops exactly those bindings.
  // It grows and shrinks in step with `open`.
  std::vector<std::vector<std::string_view>> declared;  // per open element
  constexpr std::string_view kXmlns = "xmlns:";
  auto bound = [&](std::string_view name) -> std::optional<std::string_view> {
    std::optional<std::string_view> prefix = prefix_of(name);
    if (!prefix) return std::nullopt;
    // An empty stack means the prefix was declared only on elements already closed, which is the
    // same as unbound.
    auto it = bindings.find(*prefix);
    if (it == bindings.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    const markup::XmlNode& node = nodes[i];
    // Closes elements until the parent is on top; a node without a parent closes whatever is open.
    // With nodes 0, 1 (child of 0), 2 (child of 1) and 3 (child of 0), reaching 3 pops 2 and then
    // 1, which restores the bindings in force inside 0.
    while (!open.empty() && (!node.parent || open.back() != *node.parent)) {
      for (std::string_view prefix : declared.back()) bindings[prefix].pop_back();
      declared.pop_back();
      open.pop_back();
    }
    open.push_back(i);
    declared.emplace_back();
    // Declarations are collected before any name is resolved, because an element may use a prefix
    // that it declares itself, in its own name or in an attribute placed before the declaration.
    for (const markup::XmlAttribute& attribute : node.attributes) {
      std::string_view name = attribute.name;
      if (!name.starts_with(kXmlns)) continue;
      std::string_view prefix = name.substr(kXmlns.size());
      bindings[prefix].push_back(attribute.value);
      declared.back().push_back(prefix);
    }
    element_ns_[i] = bound(node.name);
    attribute_begin_[i] = attribute_ns_.size();
    for (const markup::XmlAttribute& attribute : node.attributes) attribute_ns_.push_back(bound(attribute.name));
  }
  // Closing entry: the attributes of node i occupy the slots from attribute_begin_[i] up to
  // attribute_begin_[i + 1], for the last node too.
  attribute_begin_[nodes.size()] = attribute_ns_.size();
}

bool XmpPacket::element_in(size_t node, std::string_view namespace_uri, std::string_view local_name) const {
  return name_matches(document_.nodes[node].name, element_ns_[node], namespace_uri, local_name);
}

bool XmpPacket::attribute_in(size_t node, size_t attribute, std::string_view namespace_uri,
                             std::string_view local_name) const {
  return name_matches(document_.nodes[node].attributes[attribute].name, attribute_ns_[attribute_begin_[node] + attribute],
                      namespace_uri, local_name);
}

// Counts the places that give a value and keeps a pointer to the first. Two values make the
// property absent even when they are equal, so the scan can stop once the count reaches 2.
std::optional<std::string> xmp_property(const XmpPacket& packet, std::string_view namespace_uri,
                                        std::string_view local_name) {
  const bool is_title = namespace_uri == kNsDc && local_name == "title";
  const std::string* found = nullptr;
  // Stands in for an x-default item without text, so that item still counts as a value. It is
  // static because `found` may point to it until the return copies it.
  static const std::string kEmpty;
  size_t count = 0;
  auto take = [&](const std::string* value) {
    if (++count == 1) found = value;
  };
  const auto& nodes = packet.document().nodes;
  for (size_t i = 0; i < nodes.size() && count < 2; ++i) {
    const markup::XmlNode& node = nodes[i];
    for (size_t a = 0; a < node.attributes.size(); ++a)
      if (packet.attribute_in(i, a, namespace_uri, local_name)) take(&node.attributes[a].value);
    if (!packet.element_in(i, namespace_uri, local_name)) continue;
    if (!is_title) {
      // An element without text gives no value and does not count, so it does not clash with an
      // attribute that carries the same property.
      if (node.text) take(&*node.text);
      continue;
    }
    for (size_t alt : node.children) {
      if (!packet.element_in(alt, kNsRdf, "Alt")) continue;
      for (size_t li : nodes[alt].children) {
        if (!packet.element_in(li, kNsRdf, "li")) continue;
        for (const markup::XmlAttribute& attribute : nodes[li].attributes) {
          if (attribute.name != "xml:lang") continue;
          if (attribute.value == "x-default") take(nodes[li].text ? &*nodes[li].text : &kEmpty);
          // Only the first xml:lang attribute of an item decides, whether or not it is x-default.
          break;
        }
      }
    }
  }
  if (count != 1) return std::nullopt;
  return *found;
}

namespace {

// JavaScript, JS, AA, OpenAction, AcroForm, EmbeddedFiles, OPI, Ref.
bool is_forbidden_key(std::string_view key) {
  // Switching on the length spares most keys a string comparison. A key added here must go under
  // the case of its exact length, or it will not be found.
  switch (key.size()) {
    case 2:
      return key == "JS" || key == "AA";
    case 3:
      return key == "OPI" || key == "Ref";
    case 8:
      return key == "AcroForm";
    case 10:
      return key == "JavaScript" || key == "OpenAction";
    case 13:
      return key == "EmbeddedFiles";
    default:
      return false;
  }
}

bool is_forbidden_action(const PdfObject& s) {
  const pdfread::PdfName* name = s.as_name();
  if (!name) return false;
  static constexpr std::string_view kActions[] = {"Sound", "Movie", "Launch", "ImportData", "SubmitForm", "JavaScript"};
  for (std::string_view action : kActions)
    if (name->bytes == action) return true;
  return false;
}

}  // namespace

// Exceeding the depth limit counts as a hit, so a structure too deep to examine is reported. The
// object itself is level 0: a value at level 64 is still examined, one at level 65 returns true.
bool has_forbidden_construct(const PdfObject& object, uint32_t depth) {
  if (depth > FORBIDDEN_SCAN_MAX_DEPTH) return true;
  if (const pdfread::PdfArray* array = object.as_array()) {
    for (const PdfObject& element : *array)
      if (has_forbidden_construct(element, depth + 1)) return true;
    return false;
  }
  const Dictionary* dict = object.as_dict();
  if (const pdfread::PdfStream* stream = object.as_stream()) {
    // F is tested only on stream dictionaries, where it names an external file; the same key in a
    // plain dictionary is not a hit.
    if (stream->dict.contains("F")) return true;
    dict = &stream->dict;
  }
  if (!dict) return false;
  // One pass over the entries: the answer is the same whichever construct
  // is met first.
  for (const auto& [key, value] : dict->entries()) {
    if (is_forbidden_key(key)) return true;
    if (key == "S" && is_forbidden_action(value)) return true;
  }
  for (const auto& [key, value] : dict->entries()) {
    // Keys inside DPM are free metadata, so an entry there called Ref or JS does not count. The
    // DPM key itself has already passed the first loop.
    if (key == "DPM") continue;
    if (has_forbidden_construct(value, depth + 1)) return true;
  }
  return false;
}

// The corners are not reordered: [0 0 612 792] is accepted, but [612 0 0 792] is rejected because
// x2 is not greater than x1. Elements must be direct numbers.
std::optional<PageBox> read_page_box(const PdfObject* value) {
  const pdfread::PdfArray* array = value ? value->as_array() : nullptr;
  if (!array || array->size() != 4) return std::nullopt;
  PageBox box;
  for (size_t k = 0; k < 4; ++k) {
    const PdfObject& v = (*array)[k];
    if (const int64_t* i = v.as_int()) {
      box[k] = static_cast<float>(*i);
    } else if (const float* f = v.as_real()) {
      box[k] = *f;
    } else {
      return std::nullopt;
    }
    if (!std::isfinite(box[k])) return std::nullopt;
  }
  // The comparison uses the converted floats, so large integers that differ only beyond float
  // precision, such as 16777216 and 16777217, give zero width and are rejected.
  if (!(box[2] > box[0]) || !(box[3] > box[1])) return std::nullopt;
  return box;
}

PrintContractFindings inspect_pdf_conformance(const PdfDocument& document, bool pdfvt_claimed) {
  return inspect_pdf_conformance(document, pdfread::collect_pdf_pages(document), pdfvt_claimed);
}

PrintContractFindings inspect_pdf_conformance(const PdfDocument& document, const pdfread::PageMap& pages,
                                              bool pdfvt_claimed) {
  PrintContractFindings result;
  std::vector<std::string>& found = result.findings;
  if (document.version != "1.6") found.emplace_back("requires_pdf16");
  if (document.trailer.contains("Encrypt")) found.emplace_back("encryption_forbidden");
  const Dictionary* catalog = resolve_trailer_dictionary(document, "Root");
  if (!catalog) {
    // Replaces the codes gathered so far, so a missing catalog is the sole finding, even for an
    // encrypted file.
    result.findings = {"pdfx_missing_catalog"};
    return result;
  }
  // The catalog entry may be missing; only one that is present and not the name 1.6 is reported.
  if (const PdfObject* version = catalog->get("Version"); version && !version->is_name("1.6"))
    found.emplace_back("catalog_version");

  const pdfread::PdfStream* metadata = stream_entry(document, catalog->get("Metadata"));
  if (!metadata || metadata->dict.contains("Filter")) found.emplace_back("metadata_missing_or_filtered");

  std::optional<XmpPacket> packet;
  {
    Bytes bytes;
    // A filtered stream has been reported above but is still decoded, so the properties inside it
    // are checked as well.
    if (metadata) {
      auto decoded = pdfread::decode_stream_filters(*metadata);
      if (decoded.ok()) bytes = std::move(*decoded);
    }
    std::string_view text = pdfread::as_chars(bytes);
    if (core::is_valid_utf8(text)) {
      auto parsed = markup::parse_xml(text);
      if (parsed.ok()) packet.emplace(std::move(*parsed));
    }
    if (!packet) found.emplace_back("metadata_invalid_xml");
  }
  auto property = [&](std::string_view ns, std::string_view local) -> std::optional<std::string> {
    // Without a packet each property is absent, so one unparsable stream also brings the findings
    // for the claim, title, identifiers, dates and trapping.
    if (!packet) return std::nullopt;
    return xmp_property(*packet, ns, local);
  };

  // An empty optional differs from the literal, so a missing or ambiguous claim is reported like a
  // wrong one.
  if (property(kNsPdfxId, "GTS_PDFXVersion") != "PDF/X-4") found.emplace_back("xmp_profile_claim");
  if (pdfvt_claimed && property(kNsPdfvtId, "GTS_PDFVTVersion") != "PDF/VT-1")
    found.emplace_back("xmp_vt_profile_claim");
  const std::optional<std::string> title = property(kNsDc, "title");
  if (is_blank(title)) found.emplace_back("title_required");
  for (std::string_view name : {"DocumentID", "InstanceID", "VersionID", "RenditionClass"})
    if (is_blank(property(kNsXmpMM, name))) found.emplace_back("missing_" + std::string(name));
  const std::optional<std::string> create_date = property(kNsXmp, "CreateDate");
  const std::optional<std::string> modify_date = property(kNsXmp, "ModifyDate");
  const std::optional<std::string> metadata_date = property(kNsXmp, "MetadataDate");
  if (!is_valid_xmp_date(create_date)) found.emplace_back("invalid_CreateDate");
  if (!is_valid_xmp_date(modify_date)) found.emplace_back("invalid_ModifyDate");
  if (!is_valid_xmp_date(metadata_date)) found.emplace_back("invalid_MetadataDate");
  // Stored as found, even when the check above has just rejected it.
  result.xmp_modify_date = modify_date;
  const std::optional<std::string> trapped = property(kNsPdf, "Trapped");
  if (trapped != "True" && trapped != "False") found.emplace_back("trapping_status");

  if (const Dictionary* info = resolve_trailer_dictionary(document, "Info")) {
    // Two absent titles compare equal, so they give no mismatch; title_required already covers
    // that case.
    if (read_text_entry(*info, "Title") != title) found.emplace_back("info_title_mismatch");
    std::optional<std::string> info_trapped;
    // Info holds a name and XMP holds text, so the name's bytes are compared: /True agrees with
    // the text True.
    if (const PdfObject* t = info->get("Trapped"); t && t->as_name()) info_trapped = t->as_name()->bytes;
    if (info_trapped != trapped) found.emplace_back("info_trapped_mismatch");
    // The strings must agree exactly after the XMP date is converted, so the same instant written
    // with +00'00' in place of Z is a mismatch. If neither side can be read they compare equal,
    // and invalid_CreateDate reports the XMP side.
    if (info->contains("CreationDate") && read_text_entry(*info, "CreationDate") != xmp_as_pdf_date(create_date))
      found.emplace_back("info_date_mismatch");
    if (info->contains("ModDate") && read_text_entry(*info, "ModDate") != xmp_as_pdf_date(modify_date))
      found.emplace_back("info_date_mismatch");
  }
  if (pdfvt_claimed) {
    std::optional<std::string> vt_date = property(kNsPdfvtId, "GTS_PDFVTModDate");
    // Unlike the Info comparisons, absence on either side is a mismatch here. The raw XMP texts
    // are compared, without parsing.
    if (!modify_date || !vt_date || *modify_date != *vt_date) found.emplace_back("vt_mod_date_mismatch");
  }

  {
    const PdfObject* id = document.trailer.get("ID");
    const pdfread::PdfArray* ids = id ? id->as_array() : nullptr;
    bool ok = ids && ids->size() == 2;
    for (size_t k = 0; ok && k < 2; ++k) {
      const pdfread::PdfString* s = (*ids)[k].as_string();
      // Each identifier must be a direct string of 16 bytes; the two are not compared with each
      // other.
      ok = s && s->bytes.size() == 16;
    }
    if (!ok) found.emplace_back("trailer_id");
  }

  {
    const Dictionary* first = nullptr;
    size_t count = 0;
    if (const pdfread::PdfArray* intents = array_entry(document, catalog->get("OutputIntents"))) {
      for (const PdfObject& element : *intents) {
        const PdfObject* intent = follow_once(document, &element);
        if (!is_pdfx_output_intent(intent)) continue;
        // The first matching intent is kept even when there are several, so its identifier and
        // profile are checked in addition to the count finding.
        if (++count == 1) first = intent->as_dict();
      }
    }
    if (count != 1) found.emplace_back("output_intent_count");
    if (first) {
      if (is_blank(read_text_entry(*first, "OutputConditionIdentifier")))
        found.emplace_back("output_intent_identifier");
      if (!output_intent_profile_valid(document, *first)) found.emplace_back("invalid_output_intent_icc");
    }
  }

  // The scan does not follow references, but an indirect object's target is an entry of this table
  // and gets its own scan from level 0. One hit is enough, since the code is reported once.
  for (const auto& [id, object] : document.objects) {
    if (has_forbidden_construct(object)) {
      found.emplace_back("forbidden_construct");
      break;
    }
  }

  // Each flag is dropped at its first failing page and its check then skipped; the loop ends early
  // only when both have failed.
  bool boxes_ok = true, annotations_ok = true;
  for (const auto& [number, id] : pages) {
    const PdfObject* object = pdfread::find_object(document.objects, id);
    const Dictionary* page = object ? object->as_dict() : nullptr;
    if (!page) continue;
    PageBoxes boxes = effective_boxes(*page);
    if (boxes_ok && !page_boxes_valid(*page, boxes)) boxes_ok = false;
    // The bleed box, after its fallbacks, serves as the print area. Where it is absent, a page
    // with at least one annotation fails.
    if (annotations_ok && !annotations_clear_of_print_area(document, *page, boxes.bleed)) annotations_ok = false;
    if (!boxes_ok && !annotations_ok) break;
  }
  if (!boxes_ok) found.emplace_back("invalid_page_boxes");
  if (!annotations_ok) found.emplace_back("annotation_in_print_area");

  // std::unique removes only neighbouring duplicates, so the sort must come first. Repeats do
  // occur: both date comparisons can add info_date_mismatch.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return result;
}

}  // namespace miraloten::finalize
