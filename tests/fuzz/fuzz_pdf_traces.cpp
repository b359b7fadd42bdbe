// Fuzz target: a file through both PDF traces and the PDF/UA seed report, as
// the operations build them from bytes read once. Every outcome must be one
// the traces describe: a report, never a crash; the structure trace's counts
// must match the bytes whatever the reader made of them.
#include <cstdint>
#include <cstdlib>

#include "pdfread/reader.h"
#include "trace/pdf_traces.h"
#include "trace/pdf_ua_seed.h"
#include "fuzz_target.h"

namespace fuzz_pdf_traces {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(pdf_traces, data, size) {
  pdfread::ByteView bytes(data, size);
  const auto opened = pdfread::open_pdf_document(bytes);
  trace::PdfStructureTrace structure = trace::build_pdf_structure_trace("f.pdf", 0, bytes, opened);
  trace::PdfReadingOrderTrace reading = trace::build_pdf_reading_order_trace("f.pdf", 0, opened);
  // The two traces agree on whether the bytes opened.
  if (opened.ok() != reading.ok || structure.bytes_len != size) std::abort();
  if (!structure.ok && (structure.warnings.size() != 1 || structure.flags != trace::StructureRootFlags{}))
    std::abort();
  uint64_t blocks = 0;
  for (const auto& page : reading.pages) blocks += page.blocks.size();
  if (blocks != reading.total_blocks || reading.pages.size() != reading.page_count) std::abort();
  (void)trace::pdf_ua_seed_report("f.pdf", "error", structure, reading);
  return 0;
}

}  // namespace fuzz_pdf_traces
