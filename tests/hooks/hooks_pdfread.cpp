// Test hooks over the PDF reader, for the pikepdf / qpdf / zlib oracles.
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdfraster/text_runs.h"
#include "pdfread/filters.h"
#include "pdfread/lexer.h"
#include "pdfread/pages.h"
#include "pdfread/reader.h"
#include "pdfread/writer.h"

using namespace miraloten::pdfread;

namespace {

char* hand_out(const std::string& s, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(s.size() ? s.size() : 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  *out_len = s.size();
  return p;
}

void json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  static const char* hex = "0123456789abcdef";
  for (char ch : s) {
    uint8_t c = uint8_t(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (c < 0x20 || c >= 0x7F) {
      // Bytes as \u00XX: Python reads them back with latin-1.
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(char(c));
    }
  }
  out.push_back('"');
}

const PdfObject* resolve(const PdfDocument& doc, const PdfObject* o) {
  for (int k = 0; o && o->as_ref() && k < 32; ++k) {
    auto it = doc.objects.find(*o->as_ref());
    o = it == doc.objects.end() ? nullptr : &it->second;
  }
  return o;
}

std::string serialized(const PdfObject& o) {
  std::string s;
  (void)serialize_pdf_object(s, o, 0);
  return s;
}

}  // namespace

extern "C" {

// Opens the file at `path` and describes it as JSON: version, trailer keys,
// object count, and per page its id, resolved MediaBox numbers, the keys of
// its resolved Resources and its content bytes (latin-1 escaped), or errors.
char* mqh_pdfread_describe(const char* path, size_t* out_len) {
  std::string out;
  auto doc = open_pdf_file(path);
  if (!doc.ok()) {
    out = "{\"error\": ";
    json_string(out, doc.error().to_string());
    out += "}";
    return hand_out(out, out_len);
  }
  const PdfDocument& d = *doc;
  out = "{\"version\": ";
  json_string(out, d.version);
  out += ", \"objects\": " + std::to_string(d.objects.size());
  out += ", \"max_object_number\": " + std::to_string(d.max_object_number);
  out += ", \"trailer_keys\": [";
  bool first = true;
  for (const auto& [k, v] : d.trailer.entries()) {
    if (!first) out += ", ";
    first = false;
    json_string(out, k);
  }
  out += "], \"pages\": [";
  PageMap pages = collect_pdf_pages(d);
  first = true;
  for (const auto& [n, id] : pages) {
    if (!first) out += ", ";
    first = false;
    out += "{\"id\": [" + std::to_string(id.number) + ", " + std::to_string(id.generation) + "]";
    auto mb = inherited_media_box(d.objects, id);
    if (mb.ok()) {
      out += ", \"media_box\": [";
      const PdfObject* box = resolve(d, *mb);
      if (box && box->as_array()) {
        bool f2 = true;
        for (const PdfObject& e : *box->as_array()) {
          const PdfObject* r = resolve(d, &e);
          if (!f2) out += ", ";
          f2 = false;
          if (r && r->as_int())
            out += std::to_string(*r->as_int());
          else if (r && r->as_real())
            out += serialized(*r);
          else
            out += "null";
        }
      }
      out += "]";
    } else {
      out += ", \"media_box_error\": ";
      json_string(out, mb.error().to_string());
    }
    auto res = inherited_resources(d.objects, id);
    if (res.ok()) {
      out += ", \"resource_keys\": [";
      const PdfObject* r = resolve(d, *res);
      const Dictionary* rd = r ? r->as_dict() : nullptr;
      bool f2 = true;
      if (rd)
        for (const auto& [k, v] : rd->entries()) {
          if (!f2) out += ", ";
          f2 = false;
          json_string(out, k);
        }
      out += "]";
    } else {
      out += ", \"resources_error\": ";
      json_string(out, res.error().to_string());
    }
    auto content = page_content_bytes(d, id);
    if (content.ok()) {
      out += ", \"content\": ";
      json_string(out, as_chars(*content));
    } else {
      out += ", \"content_error\": ";
      json_string(out, content.error().to_string());
    }
    out += "}";
  }
  out += "]}";
  return hand_out(out, out_len);
}

// Decodes `data` through the filters of the stream dictionary written in `dict`
// (PDF syntax). Returns 0 and the bytes, or 1 and the error text.
int mqh_pdfread_decode(const char* dict, const unsigned char* data, size_t len, char** out, size_t* out_len) {
  std::string_view src(dict);
  PdfLexer lx(as_bytes(src), 0);
  auto parsed = lx.parse_dictionary(0);
  if (!parsed.ok()) {
    *out = hand_out(parsed.error().to_string(), out_len);
    return 1;
  }
  PdfStream stream{std::move(parsed).value(), Bytes(data, data + len)};
  auto r = decode_stream_filters(stream);
  if (!r.ok()) {
    *out = hand_out(r.error().to_string(), out_len);
    return 1;
  }
  *out = hand_out(std::string(as_chars(*r)), out_len);
  return 0;
}

// Opens `in_path`, keeps the objects reachable from the trailer, renumbers
// them from 1, optionally compresses unfiltered streams, and writes `out_path`.
// Returns the error text, or an empty text.
char* mqh_pdfread_rewrite(const char* in_path, const char* out_path, int compress, size_t* out_len) {
  auto doc = open_pdf_file(in_path);
  if (!doc.ok()) return hand_out(doc.error().to_string(), out_len);
  PdfDocument& d = doc.value();
  collect_reference_closure(d);
  renumber_objects(d, 1);
  if (compress) compress_stream_object_flate(d);
  auto w = write_pdf_file(d, out_path);
  return hand_out(w.ok() ? std::string() : w.error().to_string(), out_len);
}

// Text runs of one page, each followed by a NUL; an error comes back as
// "ERROR:" and its text.
char* mqh_pdfread_text_runs(const char* path, unsigned page, size_t* out_len) {
  auto doc = open_pdf_file(path);
  if (!doc.ok()) return hand_out("ERROR:" + doc.error().to_string(), out_len);
  std::string out;
  for (const auto& item : miraloten::pdfraster::extract_page_text_runs(*doc, page)) {
    if (auto* e = std::get_if<PdfReadError>(&item)) return hand_out("ERROR:" + e->to_string(), out_len);
    out += std::get<std::string>(item);
    out.push_back('\0');
  }
  return hand_out(out, out_len);
}
}
