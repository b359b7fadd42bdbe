// Benchmark: write a PDF of PAGES pages, each with 4096 bytes of content,
// compressed, into memory. Two paths: queued page content encoded on the
// worker pool (1 worker, then all), and pages compiled one by one
// (write_single_stream). Usage: bench_pdf_writer [PAGES] [REPEATS].
// Prints the best time and pages per second of each path.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "parallel/parallel.h"
#include "pdf/document/document.h"
#include "pdf/content/page_encode.h"

using namespace miraloten;
using namespace miraloten::pdf;

namespace {

// The same generator as bench_pdf_writer.py: rectangles until 4096 bytes.
std::vector<uint8_t> page_content(size_t i) {
  // Rectangles are appended until the text reaches 4096 bytes. The numbers depend on both i and k,
  // so pages differ: page 0 begins with "0 0 1 1 re f" and page 1 with "7 3 1 2 re f".
  std::string s;
  for (size_t k = 0; s.size() < 4096; ++k)
    s += std::to_string((i * 7 + k * 13) % 500) + " " + std::to_string((i * 3 + k * 29) % 800) + " " +
         std::to_string(k % 97 + 1) + " " + std::to_string((i + k) % 41 + 1) + " re f\n";
  // The loop usually overshoots, so the last rectangle may be cut short to give each page exactly
  // 4096 bytes.
  s.resize(4096);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Hands out each page's prebuilt content.
class PrebuiltCompiler : public PageContentCompiler {
 public:
  explicit PrebuiltCompiler(const std::vector<std::shared_ptr<const std::vector<uint8_t>>>& c) : contents_(c) {}
  PdfResult<std::vector<uint8_t>> compile_page_stream(PdfWriter&, std::span<const canvas::Command>,
                                                      uint64_t page_index) override {
    // Returns a copy of the stored bytes, so this path pays for copying 4096 bytes per page. The
    // index must be below the number of contents, which write_compiled ensures by sizing the
    // document's pages to match.
    return *contents_[page_index];
  }

 private:
  // A reference, not a copy: the vector must outlive the compiler.
  const std::vector<std::shared_ptr<const std::vector<uint8_t>>>& contents_;
};

PdfWriterOptions bench_options() {
  PdfWriterOptions o;
  o.compress_streams = true;
  o.compress_threshold = 0;
  return o;
}

// A4 in thousandths of a point: 595.276 by 841.890 pt.
const Pt kW = Pt::from_milli(595276), kH = Pt::from_milli(841890);

// Queues the pages in order and encodes whenever a full batch is pending. Pages queued after the
// last full batch are left for write_pdf_document to finish.
size_t write_queued(const std::vector<std::shared_ptr<const std::vector<uint8_t>>>& contents) {
  std::vector<uint8_t> out;
  auto w = begin_pdf_output(PdfSink::memory(out), kW, kH, std::nullopt, bench_options());
  canvas::PageGeometry g;
  g.width = g.media_width = kW;
  g.height = g.media_height = kH;
  for (const auto& c : contents) {
    queue_page_encode(*w, RawPageContent{c}, g);
    if (w->pending_pages.size() == kPendingPageBatch && !encode_pages_parallel(*w).ok()) std::abort();
  }
  auto total = write_pdf_document(*w);
  if (!total.ok()) std::abort();
  return *total;
}

size_t write_compiled(const std::vector<std::shared_ptr<const std::vector<uint8_t>>>& contents) {
  // The document's pages hold no commands of their own; they only set the page count, and the
  // compiler supplies the content.
  canvas::Document doc;
  doc.page_size = canvas::Size{kW, kH};
  doc.pages.resize(contents.size());
  PrebuiltCompiler compiler(contents);
  std::vector<uint8_t> out;
  auto total = write_pdf_buffer(doc, std::nullopt, bench_options(), out, compiler);
  if (!total.ok()) std::abort();
  return *total;
}

// Keeps the fastest run, since interference from the rest of the system only adds time. The byte
// count comes from the last run. With repeats at 0 or below nothing runs, and the result stays
// 1e30.
template <class F>
double best_of(int repeats, F&& run, size_t& bytes) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    bytes = run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t pages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> contents;
  contents.reserve(pages);
  // The contents are built before the clock starts, so generating them is not measured.
  for (size_t i = 0; i < pages; ++i) contents.push_back(std::make_shared<const std::vector<uint8_t>>(page_content(i)));

  const size_t all = parallel::worker_thread_count();
  size_t bytes = 0;
  for (size_t workers : {size_t(1), all}) {
    // Lives for one pass of the loop, so the changed thread budget covers just the runs timed in
    // that pass.
    parallel::detail::Restore<size_t> budget(parallel::detail::parallel_thread_budget(), workers);
    double s = best_of(repeats, [&] { return write_queued(contents); }, bytes);
    std::printf("queued workers %zu best_seconds %.4f pages_per_second %.0f bytes %zu\n", workers, s,
                double(pages) / s, bytes);
  }
  double s = best_of(repeats, [&] { return write_compiled(contents); }, bytes);
  std::printf("compiled workers 1 best_seconds %.4f pages_per_second %.0f bytes %zu\n", s, double(pages) / s, bytes);
  return 0;
}
