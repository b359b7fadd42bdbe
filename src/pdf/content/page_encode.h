// Parallel encoding of queued page content: the compiled-flow writer plans
// pages (object numbers, geometry, content) into the writer's queue; the
// content of all queued pages is then encoded on pool workers and written
// from the calling thread in queue order, so the output never depends on
// the number of workers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "canvas/meta.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// Queued pages are flushed by their writer in batches of this size.
inline constexpr size_t kPendingPageBatch = 512;

// Plans one page into the queue: its leaf, content and page numbers (the
// page joins the open leaf now) and its page index, which counts the pages
// already queued.
void queue_page_encode(PdfWriter& writer, PageEncodeJob job, const canvas::PageGeometry& geometry);

// The encoding settings, read once per batch from the writer's options.
struct PageEncodeSettings {
  bool compress = false;
  uint64_t threshold = 0;
  bool compact = false;
};

struct EncodedPage {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  uint64_t raw_length = 0;
  bool deflated = false;
};

// One page's encoding; runs on pool workers and touches no writer state.
// Raw bytes and patched programs are deflated as the settings ask (effort
// 64 when compact or under 4096 bytes, else 4); encoded content passes.
PdfResult<EncodedPage> run_page_encode_job(const PageEncodeSettings& settings, const PendingPage& page);

// The results in page order, or the first failure (nothing is kept then).
PdfResult<std::vector<EncodedPage>> collect_encoded_page_results(std::vector<PdfResult<EncodedPage>> results);

// Appends to `out` a page's content stream object after its "{n} 0 obj\n"
// line, byte for byte as write_indirect_object writes the content (with
// /Filter /FlateDecode when `deflated`): what a PreparedPageContent holds.
void frame_page_content_object(std::vector<uint8_t>& out, std::span<const uint8_t> data, bool deflated);

// Writes a prepared page at once, content stream object and page
// dictionary numbered as queue_page_encode numbers them, when no page waits
// in the queue: the output is that of queueing it and flushing. Once
// written, its buffer is handed back to `spent` for reuse.
PdfResult<> write_prepared_page(PdfWriter& writer, PreparedPageContent& page, const canvas::PageGeometry& geometry,
                                std::vector<std::vector<uint8_t>>& spent);

// Empties the queue in every case; writes each page's content stream and
// page dictionary in queue order, or returns the first error. With `spent`,
// the buffers of the prepared pages written are handed back there for reuse
// (emptied, their capacity kept).
PdfResult<> encode_pages_parallel(PdfWriter& writer, std::vector<std::vector<uint8_t>>* spent = nullptr);

}  // namespace miraloten::pdf
