/*
 * Starts a PDF output and writes its objects. All bytes go through write_sink_bytes, which keeps
 * the sink, the running hash and the byte count in step. An object writer first settles deferred
 * output, then records the byte count as the object's offset, then writes; another order would
 * give wrong offsets. Ids come from reserve_object_ids, which also makes room for their offsets,
 * and write_stream_object adds compression on top of write_indirect_object.
 */
#include "pdf/writer/writer.h"

#include <cstring>

#include "codec/flate.h"
#include "core/text_tools.h"
#include "pdf/writer/profile_checks.h"

namespace miraloten::pdf {

namespace {

// Bytes above 127 right after the header mark the file as binary for tools that would otherwise
// treat it as text.
constexpr uint8_t kBinaryComment[6] = {'%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};

bool is_pdfx_family(PdfProfile p) { return p == PdfProfile::Pdfx4 || p == PdfProfile::Pdfvt1; }

// Must run just before the object's first byte is written. An id outside the table is ignored, so
// ids have to be reserved first.
void record_offset(PdfWriter& w, uint64_t id) {
  if (id < w.xref_offsets.size()) w.xref_offsets[id] = w.bytes_written;
}

// Fills the buffer from its end. The do loop gives "0" for zero, and the longest value has 20
// digits.
void append_decimal(std::string& out, uint64_t v) {
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = char('0' + v % 10);
    v /= 10;
  } while (v);
  out.append(p, size_t(buf + sizeof buf - p));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Its own writes then go straight through.
PdfResult<> settle_deferred_output(PdfWriter& w) {
  DeferredOutput* deferred = w.deferred_output;
  if (!deferred) return Unit{};
  // Cleared first, so the writes made by settle do not come back here and recurse. A settle that
  // fails is not tried again by the next write either.
  w.deferred_output = nullptr;
  return deferred->settle(w);
}

// The resource is not always the first object of its block: with first_object_id 10 it is 10, 12
// or 14, depending on the kind.
uint64_t PdfFontResource::resource_object_id() const {
  switch (kind) {
    case PdfFontKind::Standard: return first_object_id;
    case PdfFontKind::SimpleTrueType: return first_object_id + 2;
    case PdfFontKind::Composite: return first_object_id + 4;
  }
  return first_object_id;
}

PdfResult<PdfWriter> begin_pdf_output(PdfSink sink, Pt page_width, Pt page_height,
                                      std::optional<FontFamilyLookup> font_registry, const PdfWriterOptions& options,
                                      std::shared_ptr<diag::DebugLog> jit_log,
                                      std::shared_ptr<diag::DebugLog> perf_log) {
  PdfWriterOptions forced = options;
  // The version is settled before the checks and the header, so both see the one that is written.
  forced.version = core::output_pdf_version(forced.profile, forced.version);
  MQ_TRY(Unit checked, validate_pdf_profile_options(forced));
  (void)checked;

  const bool vt = forced.profile == PdfProfile::Pdfvt1;
  PdfWriter w(std::move(sink));
  // Has to exist before the header goes out, so that the hash covers the file from its first byte.
  if (is_pdfx_family(forced.profile)) w.running_hash = audit::sha256_new();
  w.options = std::move(forced);
  w.page_width = page_width;
  w.page_height = page_height;
  w.font_registry = std::move(font_registry);
  w.jit_log = std::move(jit_log);
  w.perf_log = std::move(perf_log);

  std::string header = "%PDF-";
  header += core::pdf_version_text(w.options.version);
  header += '\n';
  MQ_TRY(Unit h1, write_sink_bytes(w, header));
  MQ_TRY(Unit h2, write_sink_bytes(w, std::span<const uint8_t>(kBinaryComment)));
  (void)h1, (void)h2;

  // Flattens the job in order: records with two and one documents give entries with record index
  // 0, 0 and 1.
  if (w.options.pdf_vt_job) {
    const PdfVtJob& job = *w.options.pdf_vt_job;
    for (size_t r = 0; r < job.records.size(); ++r)
      for (const PdfVtDocument& d : job.records[r].documents) w.pdfvt_records.push_back(PdfVtRecordDocument{r, d});
  }
  // The ids below first_free are set aside with offset 0 until their objects are written. The
  // first id handed out is therefore 4, or 6 for pdfvt1, where 4 and 5 belong to the two dpart
  // objects.
  const uint64_t first_free = vt ? 6 : 4;
  w.xref_offsets.assign(first_free, 0);
  w.next_object_id = first_free;
  if (vt) {
    w.dpart_root_id = 4;
    w.dpart_root_node_id = 5;
  }
  return w;
}

PdfResult<> write_sink_bytes(PdfWriter& w, std::span<const uint8_t> bytes) {
  MQ_TRY(Unit settled, settle_deferred_output(w));
  (void)settled;
  MQ_TRY(Unit ok, w.sink.write(bytes));
  (void)ok;
  // Hashed and counted after the sink has accepted the bytes, so a failed write changes neither.
  if (w.running_hash) audit::sha256_update(*w.running_hash, bytes.data(), bytes.size());
  add_saturating(w.bytes_written, bytes.size());
  return Unit{};
}

PdfResult<> write_sink_bytes(PdfWriter& w, std::string_view text) {
  return write_sink_bytes(w, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

namespace {

// "{id} 0 obj\n", written into the end of `head`.
std::string_view object_header(char (&head)[32], uint64_t id) {
  char* end = head + sizeof head;
  // At most 20 digits and 7 fixed characters, 27 of the 32 bytes. The view points into `head`,
  // which must outlive it.
  char* p = end - 7;
  std::memcpy(p, " 0 obj\n", 7);
  do {
    *--p = char('0' + id % 10);
    id /= 10;
  } while (id);
  return std::string_view(p, size_t(end - p));
}

}  // namespace

PdfResult<> write_dictionary_object(PdfWriter& w, uint64_t id, std::string_view body) {
  // The writes below would settle as well, but by then the offset would be recorded: deferred
  // bytes would land in front of the object and its offset would point at them.
  MQ_TRY(Unit settled, settle_deferred_output(w));
  (void)settled;
  record_offset(w, id);
  char head[32];
  MQ_TRY(Unit h, write_sink_bytes(w, object_header(head, id)));
  MQ_TRY(Unit b, write_sink_bytes(w, body));
  (void)h, (void)b;
  return write_sink_bytes(w, std::string_view("\nendobj\n"));
}

// `rest` must hold everything after the header, the end of the object included, since nothing is
// added here.
PdfResult<> write_prepared_object(PdfWriter& w, uint64_t id, std::span<const uint8_t> rest) {
  MQ_TRY(Unit settled, settle_deferred_output(w));
  (void)settled;
  record_offset(w, id);
  char head[32];
  MQ_TRY(Unit h, write_sink_bytes(w, object_header(head, id)));
  (void)h;
  return write_sink_bytes(w, rest);
}

// Outer blanks of the dictionary are trimmed: " /A 1 " with length 5 gives "<< /A 1 /Length 5 >>",
// an empty one "<< /Length 5 >>". The length must count the data exactly as written, without the
// end marker.
void append_stream_head(std::string& out, std::string_view dictionary, uint64_t length) {
  std::string_view trimmed = core::trim_unicode_whitespace(dictionary);
  out.reserve(out.size() + trimmed.size() + 40);
  out += "<< ";
  if (!trimmed.empty()) {
    out += trimmed;
    out += ' ';
  }
  out += "/Length ";
  append_decimal(out, length);
  out += " >>\nstream\n";
}

PdfResult<> write_indirect_object(PdfWriter& w, uint64_t id, std::string_view dictionary,
                                  std::span<const uint8_t> data) {
  // Declared out here because `dictionary` may be pointed at it and is read until the head is
  // built.
  std::string dict_text;
  // These are plain text matches, so callers must keep the key order and the single spaces for an
  // object to be recognised.
  if (w.options.profile == PdfProfile::Pdfvt1 && starts_with(dictionary, "/Type /XObject ")) {
    // PDF/VT: an image with a relative-colorimetric intent and no soft mask
    // is encapsulated; forms and other images are not.
    bool encapsulated = starts_with(dictionary, "/Type /XObject /Subtype /Image ") &&
                        dictionary.find(" /Intent /RelativeColorimetric") != std::string_view::npos &&
                        dictionary.find(" /SMask ") == std::string_view::npos;
    dict_text.assign(dictionary);
    dict_text += " /GTS_Scope /File /GTS_Encapsulated ";
    dict_text += encapsulated ? "true" : "false";
    dictionary = dict_text;
  }
  MQ_TRY(Unit settled, settle_deferred_output(w));
  (void)settled;
  record_offset(w, id);
  std::string head;
  append_decimal(head, id);
  head += " 0 obj\n";
  append_stream_head(head, dictionary, data.size());
  MQ_TRY(Unit a, write_sink_bytes(w, head));
  MQ_TRY(Unit b, write_sink_bytes(w, data));
  (void)a, (void)b;
  return write_sink_bytes(w, kStreamObjectEnd);
}

PdfResult<> write_stream_object(PdfWriter& w, uint64_t id, std::string_view dictionary,
                                std::span<const uint8_t> data) {
  add_saturating(w.stats.content_stream_raw_bytes, data.size());
  // Data exactly as long as the threshold is compressed, and with a threshold of 0 even empty data
  // is.
  if (!w.options.compress_streams || data.size() < w.options.compress_threshold) {
    add_saturating(w.stats.content_stream_encoded_bytes, data.size());
    return write_indirect_object(w, id, dictionary, data);
  }
  std::vector<uint8_t> deflated = codec::deflate_zlib_parallel(data, 64);
  add_saturating(w.stats.content_stream_encoded_bytes, deflated.size());
  add_saturating(w.stats.content_stream_compressed, 1);
  std::string_view trimmed = core::trim_unicode_whitespace(dictionary);
  // The filter goes at the end, so the leading "/Type /XObject " that write_indirect_object looks
  // for stays in place.
  std::string dict(trimmed);
  if (!dict.empty()) dict += ' ';
  dict += "/Filter /FlateDecode";
  return write_indirect_object(w, id, dict, deflated);
}

// With next_object_id 6, a count of 3 returns 6, and the table grows to 9 entries, whose new
// offsets stay 0 until the objects are written.
uint64_t reserve_object_ids(PdfWriter& w, uint64_t count) {
  const uint64_t first = w.next_object_id;
  add_saturating(w.next_object_id, count);
  if (w.xref_offsets.size() < w.next_object_id) w.xref_offsets.resize(w.next_object_id, 0);
  return first;
}

PdfWriter::PdfWriter(PdfWriter&&) noexcept = default;
PdfWriter& PdfWriter::operator=(PdfWriter&&) noexcept = default;
PdfWriter::~PdfWriter() = default;

}  // namespace miraloten::pdf
