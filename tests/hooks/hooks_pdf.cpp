// Test hooks over the PDF writer, for the qpdf, pikepdf, pypdf, hashlib and
// FNV oracles. A JSON spec describes the options and the pages; the pages
// are compiled by the small path compiler of the unit tests.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../unit/pdf/path_compiler.h"
#include "audit/json.h"
#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "hook_json.h"
#include "pdf/document/document.h"
#include "pdf/writer/format.h"
#include "pdf/writer/identity.h"
#include "pdf/content/page_encode.h"
#include "pdf/writer/pdf_time.h"
#include "hook_buffers.h"

using namespace miraloten;
using namespace miraloten::pdf;
using audit::JsonValue;

namespace {

// Copies the bytes into a malloc'd block for the caller to free; at least one byte is allocated,
// so an empty result is still a block of its own. The length is reported only through out_len, as
// PDF bytes may contain NULs.
char* hand_out_bytes(const void* data, size_t size, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(p, data, size);
  *out_len = size;
  return p;
}

char* hand_out(std::string_view s, size_t* out_len) { return hand_out_bytes(s.data(), s.size(), out_len); }

char* hand_out(const std::vector<uint8_t>& v, size_t* out_len) { return hand_out_bytes(v.data(), v.size(), out_len); }

// Treats a JSON null like a missing key. The readers below build on this, so a spec may write null
// to ask for the default.
const JsonValue* get(const JsonValue& v, std::string_view key) {
  const JsonValue* m = audit::json_object_get(v, key);
  return m && !m->is_null() ? m : nullptr;
}

// A value of another type counts as missing; no error is raised.
std::optional<std::string> text(const JsonValue& v, std::string_view key) {
  const JsonValue* m = get(v, key);
  return m && m->as_text() ? std::optional<std::string>(*m->as_text()) : std::nullopt;
}

// Gives the fallback when the key is missing, null or not readable as an unsigned number.
uint64_t number(const JsonValue& v, std::string_view key, uint64_t fallback = 0) {
  const JsonValue* m = get(v, key);
  auto n = m ? audit::json_as_unsigned(*m) : std::nullopt;
  return n ? *n : fallback;
}

// Only a JSON true switches a flag on; a missing key or another type reads as false.
bool flag(const JsonValue& v, std::string_view key) {
  const JsonValue* m = get(v, key);
  return m && m->as_bool() && *m->as_bool();
}

PdfWriterOptions options_from(const JsonValue& spec) {
  PdfWriterOptions o;
  // The name has to be one that match_pdf_profile knows, because the match is dereferenced
  // directly. Without the key the default profile of PdfWriterOptions stays.
  if (auto p = text(spec, "profile")) o.profile = *core::match_pdf_profile(*p);
  auto v = text(spec, "version").value_or("1.7");
  // Any version text other than "1.6" and "2.0" selects 1.7.
  o.version = v == "1.6" ? PdfVersion::V1_6 : v == "2.0" ? PdfVersion::V2_0 : PdfVersion::V1_7;
  o.lang = text(spec, "lang");
  o.title = text(spec, "title");
  o.document_timestamp = text(spec, "timestamp");
  o.compress_streams = flag(spec, "compress");
  o.compress_threshold = number(spec, "threshold");
  o.compact_compression = flag(spec, "compact");
  // The presence of the object is enough to set an output intent; its missing texts become empty
  // and a missing "n" becomes 0.
  if (const JsonValue* intent = get(spec, "intent")) {
    OutputIntentSettings s;
    s.icc_profile = from_hex(text(*intent, "icc_hex").value_or(""));
    s.identifier = text(*intent, "identifier").value_or("");
    s.info = text(*intent, "info");
    s.n_components = uint8_t(number(*intent, "n"));
    o.output_intent = std::move(s);
  }
  return o;
}

// Spec lengths are thousandths of a point, so 12345 means 12.345 points.
Pt milli(uint64_t v) { return Pt::from_milli(int64_t(v)); }
Pt kA4W() { return Pt::from_milli(595276); }
Pt kA4H() { return Pt::from_milli(841890); }

// {"size": [w, h]?, "presentation": "..."?, "rects": n, "ocg": [names], "text": bool}
canvas::Page page_from(const JsonValue& p, uint64_t seed) {
  namespace cmd = canvas::cmd;
  canvas::Page page;
  // Only a list of exactly two entries sets a page size, and both must be unsigned numbers. They
  // are passed on as decimal text: [300000, 400000] becomes "300000,400000".
  if (const JsonValue* size = get(p, "size"); size && size->as_list() && size->as_list()->size() == 2) {
    auto w = audit::json_as_unsigned((*size->as_list())[0]), h = audit::json_as_unsigned((*size->as_list())[1]);
    page.commands.push_back(cmd::Meta{"__mq_page_size", std::to_string(*w) + "," + std::to_string(*h)});
  }
  if (auto pres = text(p, "presentation")) page.commands.push_back(cmd::Meta{"__mq_page_presentation", *pres});
  // Each name wraps one fixed rectangle in its own optional content group, so no group is empty.
  // The entries must be strings.
  if (const JsonValue* groups = get(p, "ocg"); groups && groups->as_list())
    for (const JsonValue& g : *groups->as_list()) {
      page.commands.push_back(cmd::BeginOptionalContent{*g.as_text()});
      page.commands.push_back(cmd::DrawRect{milli(1000), milli(2000), milli(3000), milli(4000)});
      page.commands.push_back(cmd::EndMarkedContent{});
    }
  const uint64_t rects = number(p, "rects", 1);
  for (uint64_t i = 0; i < rects; ++i) {
    // One step of a linear congruential generator. Unsigned arithmetic wraps modulo 2^64, so the
    // same starting seed gives the same rectangles on each run.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The x position takes the top 20 bits of the seed and y the 20 bits from bit 24 up, so both
    // lie between 0 and 1048.575 points. The width depends on the index alone: 0 for the first
    // rectangle, 0.007 points for the second.
    page.commands.push_back(
        cmd::DrawRect{milli(seed >> 44), milli((seed >> 24) & 0xFFFFF), milli(i * 7 % 100000), milli(12345)});
  }
  if (flag(p, "text")) page.commands.push_back(cmd::DrawString{Pt(), Pt(), "x"});
  return page;
}

// An empty error means success, and only then does total hold the size reported by the writer.
struct Written {
  std::string error;
  uint64_t total = 0;
};

// Writes the spec's documents (and queued pages) into `sink`.
Written write_spec(const JsonValue& spec, PdfSink sink) {
  const PdfWriterOptions options = options_from(spec);
  Pt width = kA4W(), height = kA4H();
  // The list must start with two unsigned numbers, width then height; without it the pages are A4.
  if (const JsonValue* size = get(spec, "page_size"); size && size->as_list()) {
    width = milli(*audit::json_as_unsigned((*size->as_list())[0]));
    height = milli(*audit::json_as_unsigned((*size->as_list())[1]));
  }
  std::optional<FontFamilyLookup> fonts;
  // The lookup recognises exactly one family name. The lambda captures the name by value, so it
  // does not depend on the local variable.
  if (auto known = text(spec, "fonts")) fonts = FontFamilyLookup([known](std::string_view f) { return f == *known; });
  auto w = begin_pdf_output(std::move(sink), width, height, fonts, options);
  if (!w.ok()) return Written{w.error().message};
  testing::PathCompiler compiler;
  // One counter runs through the documents and then the queued pages, so successive pages start
  // from different seeds and differ in content.
  uint64_t seed = 1;
  if (const JsonValue* docs = get(spec, "documents"); docs && docs->as_list()) {
    for (size_t d = 0; d < docs->as_list()->size(); ++d) {
      canvas::Document doc;
      doc.page_size = canvas::Size{width, height};
      // A document in the spec is simply an array of page objects.
      for (const JsonValue& p : *(*docs->as_list())[d].as_list()) doc.pages.push_back(page_from(p, seed++));
      auto r = write_single_stream(*w, d, doc, compiler);
      if (!r.ok()) return Written{r.error().message};
    }
  }
  // Queued pages skip the compiler: their bytes are made up here and handed straight to the
  // encoding queue, after all documents are written.
  if (const JsonValue* queued = get(spec, "queued"); queued && queued->as_list()) {
    canvas::PageGeometry g;
    g.width = g.media_width = width;
    g.height = g.media_height = height;
    for (const JsonValue& q : *queued->as_list()) {
      std::string body;
      const uint64_t length = number(q, "bytes", 100);
      while (body.size() < length) body += std::to_string(seed++ % 1000) + " " + std::to_string(body.size()) + " l\n";
      // The loop above adds whole lines and may overshoot, so the body is cut to the exact length.
      // With seed 1 and length 10 it builds "1 0 l" and "2 6 l", 12 bytes with their newlines, and
      // drops the last two.
      body.resize(length);
      auto bytes = std::make_shared<const std::vector<uint8_t>>(body.begin(), body.end());
      if (text(q, "kind").value_or("raw") == "encoded")
        queue_page_encode(*w, EncodedPageContent{bytes, false}, g);
      else
        queue_page_encode(*w, RawPageContent{bytes}, g);
      // Checked after each page, so a full batch is encoded as soon as it forms. A shorter last
      // batch is still pending when write_pdf_document is called.
      if (w->pending_pages.size() == kPendingPageBatch) {
        auto r = encode_pages_parallel(*w);
        if (!r.ok()) return Written{r.error().message};
      }
    }
  }
  auto total = write_pdf_document(*w);
  if (!total.ok()) return Written{total.error().message};
  return Written{"", *total};
}

}  // namespace

extern "C" {

// Writes the spec into memory (path null or empty) or into the file at
// `path` through the stream sink. *ok = 1 with the PDF bytes (memory) or
// the total as decimal text (file); *ok = 0 with the error message.
char* mqh_pdf_write(const char* spec_text, size_t spec_len, const char* path, int* ok, size_t* out_len) {
  auto spec = audit::parse_json_document(std::string_view(spec_text, spec_len));
  if (!spec.ok()) {
    *ok = 0;
    return hand_out("bad spec: " + spec.error().message, out_len);
  }
  if (path && *path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      *ok = 0;
      return hand_out(std::string_view("cannot open the output file"), out_len);
    }
    // The descriptor must stay open for all of write_spec. The writer lives inside that call, so
    // the file can be closed once it returns.
    FdOutput output(fd);
    Written r = write_spec(*spec, PdfSink::stream(output));
    ::close(fd);
    *ok = r.error.empty();
    return hand_out(r.error.empty() ? std::to_string(r.total) : r.error, out_len);
  }
  std::vector<uint8_t> buffer;
  // The sink fills buffer during the call; the bytes are read only after write_spec has returned
  // without an error.
  Written r = write_spec(*spec, PdfSink::memory(buffer));
  *ok = r.error.empty();
  return r.error.empty() ? hand_out(buffer, out_len) : hand_out(r.error, out_len);
}

// Begins an output under the spec's options, writes `prefix` raw after the
// header, and forms the identity: JSON {"document_id", "instance_id",
// "id_hex"} or {"none": true}, or {"error": ...}.
char* mqh_pdf_identity(const char* spec_text, size_t spec_len, const unsigned char* prefix, size_t prefix_len,
                       size_t* out_len) {
  auto spec = audit::parse_json_document(std::string_view(spec_text, spec_len));
  if (!spec.ok()) return hand_out("{\"error\": \"bad spec\"}", out_len);
  std::vector<uint8_t> buffer;
  // The page size is always A4 and no font lookup is given, whatever the spec says about them;
  // only its options are used.
  auto w = begin_pdf_output(PdfSink::memory(buffer), kA4W(), kA4H(), std::nullopt, options_from(*spec));
  std::string out;
  if (!w.ok()) {
    out = "{\"error\": ";
    append_json_string(out, w.error().message);
    return hand_out(out + "}", out_len);
  }
  (void)write_sink_bytes(*w, std::span<const uint8_t>(prefix, prefix_len));
  // Without a timestamp in the spec, the writer's default one enters the identity.
  const DocumentTimestamp t = w->options.document_timestamp.value_or(default_document_timestamp());
  auto id = document_instance_ids(*w, t, identity_fields(w->options));
  if (!id) return hand_out("{\"none\": true}", out_len);
  out = "{\"document_id\": ";
  append_json_string(out, id->document_id);
  out += ", \"instance_id\": ";
  append_json_string(out, id->instance_id);
  out += ", \"id_hex\": ";
  append_json_string(out, id->id_hex);
  return hand_out(out + "}", out_len);
}

// The text as a PDF text string object.
char* mqh_pdf_text_string(const char* text, size_t len, size_t* out_len) {
  return hand_out(encode_pdf_text_string(std::string_view(text, len)), out_len);
}

// parse_document_timestamp: "ok:" + the timestamp, or "error:" + the message.
char* mqh_pdf_parse_timestamp(const char* text, size_t len, size_t* out_len) {
  auto r = parse_document_timestamp(std::string_view(text, len));
  return hand_out(r.ok() ? "ok:" + *r : "error:" + r.error().message, out_len);
}

// timestamp_from_unix_seconds, the same way.
char* mqh_pdf_timestamp_from_seconds(unsigned long long seconds, size_t* out_len) {
  auto r = timestamp_from_unix_seconds(seconds);
  return hand_out(r.ok() ? "ok:" + *r : "error:" + r.error().message, out_len);
}
}
