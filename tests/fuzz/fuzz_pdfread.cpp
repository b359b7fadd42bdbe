// Fuzz target: open a file as a PDF and exercise everything a reader of it
// would touch: pages, inherited attributes, content, tokens, text runs, the
// writer; the raw bytes also go through the lexer, tokenizer and filters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdfraster/text_runs.h"
#include "pdfread/filters.h"
#include "pdfread/lexer.h"
#include "pdfread/pages.h"
#include "pdfread/reader.h"
#include "pdfread/writer.h"
#include "fuzz_target.h"

namespace fuzz_pdfread {

using namespace miraloten::pdfread;

namespace {
// Small enough that a mutated bomb cannot make one input slow.
constexpr uint64_t kFuzzLimit = 1 << 22;
}

MIRALOTEN_FUZZ_TARGET(pdfread, data, size) {
  ByteView bytes(data, size);

  PdfLexer lx(bytes, 0);
  (void)lx.parse_object(0);
  (void)tokenize_content_without_inline_images(bytes);
  static const char* const kFilters[] = {"/FlateDecode", "/LZWDecode", "/ASCII85Decode", "/ASCIIHexDecode",
                                         "/RunLengthDecode"};
  if (size > 0) {
    PdfStream s;
    s.dict.set("Filter", PdfObject::name(kFilters[data[0] % 5] + 1));
    Dictionary parms;
    parms.set("Predictor", PdfObject(int64_t(data[0] & 1 ? 12 : 2)));
    parms.set("Columns", PdfObject(int64_t(1 + data[0] % 7)));
    parms.set("Colors", PdfObject(int64_t(1 + data[0] % 3)));
    s.dict.set("DecodeParms", PdfObject(parms));
    s.data.assign(data + 1, data + size);
    (void)decode_stream_filters_limited(s, kFuzzLimit);
  }

  // The rescan's recognizer predicts its reads exactly: at every candidate
  // (a digit after white space or a delimiter), and objects at a sample of
  // other positions.
  if (size <= 4096) {
    ScanIndexes index(bytes);
    for (uint64_t p = 0; p < size; ++p) {
      if (data[p] >= '0' && data[p] <= '9' && (p == 0 || !is_pdf_regular(data[p - 1]))) {
        auto read = parse_indirect_object(bytes, p, std::nullopt, &index);
        if (index.recognizer().indirect_object_end(p) != (read.ok() ? std::optional<uint64_t>(read->end) : std::nullopt))
          std::abort();
      }
      if (p % 16 == data[0] % 16) {
        PdfLexer lx = index.lexer(p);
        auto object = lx.parse_object(0);
        if (index.recognizer().object_end(p, 0) != (object.ok() ? std::optional<uint64_t>(lx.pos) : std::nullopt))
          std::abort();
      }
    }
  }

  auto doc = open_pdf_document(bytes);
  if (!doc.ok()) return 0;
  PdfDocument& d = doc.value();
  PageMap pages = collect_pdf_pages(d);
  int budget = 16;
  for (const auto& [n, id] : pages) {
    if (--budget < 0) break;
    (void)inherited_media_box(d.objects, id);
    (void)inherited_resources(d.objects, id);
    auto content = page_content_bytes_limited(d, id, kFuzzLimit);
    if (content.ok()) (void)tokenize_content_without_inline_images(*content);
  }
  if (!pages.empty() && size < 20000) (void)miraloten::pdfraster::extract_page_text_runs(d, 1);
  for (auto& [id, obj] : d.objects)
    if (const PdfStream* s = obj.as_stream()) (void)decode_stream_filters_limited(*s, kFuzzLimit);
  collect_reference_closure(d);
  renumber_objects(d, 1);
  auto written = build_pdf_file(d);
  if (written.ok()) (void)open_pdf_document(as_bytes(*written));
  return 0;
}

}  // namespace fuzz_pdfread
