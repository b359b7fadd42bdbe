// Test hooks over PDF inspection: the inspection of a file or of bytes as
// JSON with the keys and nesting of the inspect_pdf dictionary.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "finalize/inspect.h"
#include "hook_json.h"

using namespace miraloten;
using namespace miraloten::finalize;

namespace {

char* hand_out(const std::string& s, size_t* out_len) {
  // At least one byte is requested, because malloc(0) may return null. No NUL is appended; the
  // reader must use *out_len.
  char* p = static_cast<char*>(std::malloc(s.size() ? s.size() : 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  *out_len = s.size();
  return p;
}

// Builds JSON text in out, with a single first flag deciding where commas go. No stack of levels
// is needed: open sets the flag for the new container, and close clears it because the closed
// container is itself an element of its parent. Opening an object, writing key a with an empty
// array and then key b gives {"a": [], "b": with the comma in place.
struct Json {
  std::string out;
  bool first = true;

  // A key must be followed by exactly one value or one opened container. It writes the comma
  // itself, so item is for array elements only.
  void key(std::string_view k) {
    if (!first) out += ", ";
    first = false;
    append_json_string(out, k);
    out += ": ";
  }
  void open(char c) {
    out.push_back(c);
    first = true;
  }
  void close(char c) {
    out.push_back(c);
    first = false;
  }
  void item() {
    if (!first) out += ", ";
    first = false;
  }
  // A plain C string would convert to bool in preference to string_view and print true, so text
  // must arrive as std::string or std::string_view.
  void value(bool b) { out += b ? "true" : "false"; }
  void value(uint64_t n) { out += std::to_string(n); }
  void value(std::string_view s) { append_json_string(out, s); }
  template <class T>
  void value(const std::optional<T>& v) {
    // An absent value still prints null after its key, so the set of keys does not depend on what
    // was found in the PDF.
    if (v) {
      value(*v);
    } else {
      out += "null";
    }
  }
  void texts(const std::vector<std::string>& list) {
    open('[');
    for (const std::string& t : list) {
      item();
      value(std::string_view(t));
    }
    close(']');
  }
  template <class T>
  void field(std::string_view k, const T& v) {
    key(k);
    value(v);
  }
  void dpm(const DpmValue& v);
  // This and dpm call each other, so metadata may nest dictionaries and arrays to whatever depth
  // the value has. Keys appear in the dictionary's own iteration order.
  void dpm_dictionary(const DpmDictionary& d) {
    open('{');
    for (const auto& [k, v] : d) {
      key(k);
      dpm(v);
    }
    close('}');
  }
};

void Json::dpm(const DpmValue& v) {
  if (auto* s = std::get_if<std::string>(&v.value)) {
    value(std::string_view(*s));
  } else if (auto* i = std::get_if<int64_t>(&v.value)) {
    // Written directly because a signed integer matches the bool and uint64_t overloads of value
    // equally well, and the unsigned one would lose the sign.
    out += std::to_string(*i);
  } else if (auto* d = std::get_if<double>(&v.value)) {
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // whatever the locale.
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    std::string_view text(buf, size_t(r.ptr - buf));
    out += text;
    // A whole number such as 2.0 comes out as "2", which Python would load as an int; the suffix
    // makes it "2.0". Text with an exponent, such as 1e+20, already loads as a float and is left
    // alone.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
  } else if (auto* b = std::get_if<bool>(&v.value)) {
    value(*b);
  } else if (auto* a = std::get_if<std::vector<DpmValue>>(&v.value)) {
    open('[');
    for (const DpmValue& e : *a) {
      item();
      dpm(e);
    }
    close(']');
  } else {
    // The dictionary is taken as the one type left; if the variant gained another alternative,
    // std::get would throw here until a branch was added.
    dpm_dictionary(std::get<DpmDictionary>(v.value));
  }
}

std::string inspection_json(const Result<PdfInspection, PdfInspectError>& r) {
  Json j;
  j.open('{');
  // A failed inspection yields an object with the error key alone, and returning here keeps *r
  // from being read without a value.
  if (!r.ok()) {
    // The view only has to last until field returns, since the text is copied into out.
    j.field("error", std::string_view(r.error().to_string()));
    j.close('}');
    return j.out;
  }
  const PdfInspection& i = *r;
  j.field("pdf_version", std::string_view(i.pdf_version));
  j.field("page_count", i.page_count);
  j.field("encrypted", i.encrypted);
  j.field("file_size_bytes", i.file_size_bytes);
  // The list is written as a constant empty array; no field of the inspection feeds it.
  j.key("warnings");
  j.open('[');
  j.close(']');
  const PdfProfileIdentification& p = i.profile;
  j.key("profile");
  j.open('{');
  j.key("claims");
  j.texts(p.claims);
  j.field("metadata_present", p.metadata_present);
  j.field("output_intent_present", p.output_intent_present);
  j.field("struct_tree_root_present", p.struct_tree_root_present);
  j.field("mark_info_present", p.mark_info_present);
  j.field("lang_present", p.lang_present);
  j.field("embedded_font_count", p.embedded_font_count);
  j.field("embedded_files_present", p.embedded_files_present);
  j.field("pdf_declaration_present", p.pdf_declaration_present);
  j.field("dpart_root_present", p.dpart_root_present);
  j.field("dpart_present", p.dpart_present);
  j.field("page_dpart_present", p.page_dpart_present);
  j.field("pdfvt_dpart_root_node_valid", p.pdfvt_dpart_root_node_valid);
  j.field("pdfvt_dpart_parent_valid", p.pdfvt_dpart_parent_valid);
  j.field("pdfvt_dpart_node_name_list_valid", p.pdfvt_dpart_node_name_list_valid);
  j.field("pdfvt_dpart_leaf_valid", p.pdfvt_dpart_leaf_valid);
  j.field("pdfvt_dpart_page_range_valid", p.pdfvt_dpart_page_range_valid);
  j.field("pdfvt_dpart_graph_valid", p.pdfvt_dpart_graph_valid);
  j.field("pdfvt_mod_date_matches_xmp", p.pdfvt_mod_date_matches_xmp);
  // Lists of text go through key and texts, as value has no overload for a vector.
  j.key("seed_blockers");
  j.texts(p.seed_blockers);
  j.field("pdfx_contract_valid", p.pdfx_contract_valid);
  j.field("pdfvt_record_level", p.pdfvt_record_level);
  j.field("pdfvt_record_count", p.pdfvt_record_count);
  j.field("pdfvt_document_count", p.pdfvt_document_count);
  j.field("pdfvt_dpm_node_count", p.pdfvt_dpm_node_count);
  j.field("pdfvt_dpm_valid", p.pdfvt_dpm_valid);
  j.field("pdfvt_reuse_hint_count", p.pdfvt_reuse_hint_count);
  j.field("pdfvt_encapsulated_xobject_count", p.pdfvt_encapsulated_xobject_count);
  j.field("pdfvt_reuse_hints_valid", p.pdfvt_reuse_hints_valid);
  j.key("pdfvt_parts");
  j.open('[');
  for (const PdfVtPart& part : p.pdfvt_parts) {
    j.item();
    j.open('{');
    // The cast picks the uint64_t overload exactly; a narrower integer type would be ambiguous
    // between it and bool.
    j.field("object_id", uint64_t(part.object_id));
    j.field("depth", part.depth);
    j.field("name", std::string_view(part.name));
    j.field("id", part.id);
    j.field("first_page", part.first_page);
    j.field("last_page", part.last_page);
    j.key("metadata");
    // The key is written just before, so the dictionary's opening brace becomes its value; a part
    // without metadata gives {}.
    j.dpm_dictionary(part.metadata);
    j.close('}');
  }
  j.close(']');
  j.field("document_timestamp", p.document_timestamp);
  j.close('}');
  j.key("composition");
  j.open('[');
  // The codes are derived from the whole inspection, not from the profile alone, so this list sits
  // at the top level beside "profile".
  for (PdfIssueKind kind : pdf_asset_summary(i)) {
    j.item();
    j.value(pdf_issue_code(kind));
  }
  j.close(']');
  j.close('}');
  return j.out;
}

}  // namespace

extern "C" {

// The inspection of the file at `path` as JSON, or {"error": text}.
char* mqh_inspect_pdf_path(const char* path, size_t* out_len) {
  return hand_out(inspection_json(inspect_pdf_path(path)), out_len);
}

// The same over bytes in memory.
char* mqh_inspect_pdf_bytes(const uint8_t* data, size_t len, size_t* out_len) {
  // The view does not own the bytes, so data must stay valid during the call; the returned JSON is
  // a separate copy.
  return hand_out(inspection_json(inspect_pdf_file(pdfread::ByteView(data, len))), out_len);
}

}  // extern "C"
