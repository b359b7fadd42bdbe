/*
 * Checks how queued pages become content streams in the output. Pages are queued with
 * queue_page_encode, and encode_pages_parallel encodes the pending batch and empties the queue,
 * while write_pdf_document handles what is left before it finishes the file. The output must not
 * depend on the number of threads, and a failing page must keep its whole batch out. Several
 * checks rely on a fresh writer having already put out 15 bytes and giving the first content
 * stream object number 5.
 */
#include <gtest/gtest.h>

#include "codec/flate.h"
#include "helpers.h"
#include "parallel/parallel.h"
#include "pdf/content/page_encode.h"

using namespace miraloten;
using namespace miraloten::pdf;
using namespace miraloten::pdf::testing;

namespace {

canvas::PageGeometry a4_sheet() {
  canvas::PageGeometry g;
  g.width = g.media_width = kA4Width;
  g.height = g.media_height = kA4Height;
  return g;
}

// Builds repeatable content of exactly n bytes from the seed. The loop may run past n, so the last
// line is cut by the resize. The unsigned seed wraps on overflow, which keeps the sequence well
// defined.
std::shared_ptr<const Bytes> content(size_t n, uint32_t seed) {
  Bytes b;
  b.reserve(n);
  std::string line;
  while (b.size() < n) {
    line = std::to_string(seed % 997) + " " + std::to_string(b.size() % 613) + " m\n";
    seed = seed * 1103515245u + 12345u;
    b.insert(b.end(), line.begin(), line.end());
  }
  b.resize(n);
  return std::make_shared<const Bytes>(std::move(b));
}

// A bound page whose text is fixed in advance. With matches false, patching returns an error
// instead, which lets a test make one chosen page fail.
class Program : public BoundPageProgram {
 public:
  explicit Program(std::string text, bool matches = true) : text_(std::move(text)), matches_(matches) {}
  PdfResult<std::vector<uint8_t>> patch_bound_text() const override {
    if (!matches_) return invalid_input("bindings do not match the page program");
    return bytes_of(text_);
  }

 private:
  std::string text_;
  bool matches_;
};

// Writes a fixed mix of 600 queued pages and finishes the file.
Bytes queued_file(size_t threads, PdfWriterOptions o) {
  Bytes out;
  PdfWriter w = fresh_writer(out, o);
  for (uint32_t i = 0; i < 600; ++i) {
    PageEncodeJob job;
    // Raw pages grow from 3000 to 7179 bytes and so lie on both sides of the 4096-byte step in
    // compression effort, while the bound pages are tiny. Mixing long and short work makes it
    // likelier that threads finish out of page order.
    if (i % 3 == 0)
      job = RawPageContent{content(3000 + i * 7, i)};
    else if (i % 3 == 1)
      job = BoundPageContent{std::make_shared<Program>("BT (page " + std::to_string(i) + ") Tj ET")};
    else
      job = EncodedPageContent{content(100, i), false};
    queue_page_encode(w, std::move(job), a4_sheet());
    if (w.pending_pages.size() == kPendingPageBatch) {
      parallel::detail::Restore<size_t> budget(parallel::detail::parallel_thread_budget(), threads);
      EXPECT_TRUE(encode_pages_parallel(w).ok());
    }
  }
  // Covers the pages still queued after the last full batch, which are encoded while the document
  // is finished.
  parallel::detail::Restore<size_t> budget(parallel::detail::parallel_thread_budget(), threads);
  EXPECT_TRUE(write_pdf_document(w).ok());
  return out;
}

}  // namespace

TEST(PageEncoding, EmptyQueueWritesNothing) {
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  ASSERT_TRUE(encode_pages_parallel(w).ok());
  // The 15 bytes were there before the call, so an empty queue adds nothing, and the timers stay
  // at zero.
  EXPECT_EQ(out.size(), 15u);
  EXPECT_EQ(w.stats.compile_flow_pipeline_ns, 0u);
  EXPECT_EQ(w.stats.compile_flow_write_ns, 0u);
}

TEST(PageEncoding, SameBytesForAnyWorkerCount) {
  PdfWriterOptions o;
  o.compress_streams = true;
  o.compress_threshold = 200;
  // The single-thread file is the reference, and the runs with more threads must match it byte for
  // byte.
  const Bytes one = queued_file(1, o);
  for (size_t threads : {2, 3, 8}) EXPECT_EQ(queued_file(threads, o), one) << threads;
}

TEST(PageEncoding, PageIndicesCountQueuedPages) {
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(PdfProfile::Tagged));
  for (int i = 0; i < 600; ++i) {
    queue_page_encode(w, RawPageContent{content(10, i)}, a4_sheet());
    if (w.pending_pages.size() == kPendingPageBatch) {
      ASSERT_TRUE(encode_pages_parallel(w).ok());
    }
  }
  // Reading back() needs a queue that is not empty, so 600 must not be a multiple of
  // kPendingPageBatch. Index 599 shows that counting goes on across batches.
  EXPECT_EQ(w.pending_pages.back().page_index, 599u);
  ASSERT_TRUE(encode_pages_parallel(w).ok());
  EXPECT_TRUE(w.pending_pages.empty());
  ASSERT_EQ(w.page_ids.size(), 600u);
  const std::string_view t = text_of(out);
  const uint64_t last = w.page_ids.back();
  // The search starts at the last page's own offset, so an earlier page cannot match. The
  // structure key equals the page index.
  EXPECT_NE(t.find("/StructParents 599 /Tabs /S >>", w.xref_offsets[last]), std::string_view::npos);
  EXPECT_EQ(w.stats.page_content_streams, 600u);
}

// Content shorter than the threshold stays raw, and a length equal to it is compressed: 99 against
// 100 is stored, 100 is deflated. From 4096 bytes on the effort drops from 64 to 4, unless compact
// compression is asked for.
TEST(PageEncoding, DeflatePolicy) {
  struct Case {
    size_t length;
    bool compress, compact;
    uint64_t threshold;
    int effort;  // 0: stored raw
  } cases[] = {
      {4095, true, false, 100, 64}, {4096, true, false, 100, 4},  {4096, true, true, 100, 64},
      {4095, true, true, 100, 64},  {4096, false, false, 0, 0},   {99, true, false, 100, 0},
      {100, true, false, 100, 64},
  };
  for (const auto& c : cases) {
    PdfWriterOptions o;
    o.compress_streams = c.compress;
    o.compact_compression = c.compact;
    o.compress_threshold = c.threshold;
    Bytes out;
    PdfWriter w = fresh_writer(out, o);
    auto bytes = content(c.length, 7);
    queue_page_encode(w, RawPageContent{bytes}, a4_sheet());
    ASSERT_TRUE(encode_pages_parallel(w).ok());
    const Bytes stored = c.effort ? codec::deflate_zlib_parallel(*bytes, uint32_t(c.effort)) : *bytes;
    const std::string head = "5 0 obj\n<< " + std::string(c.effort ? "/Filter /FlateDecode " : "") + "/Length " +
                             std::to_string(stored.size()) + " >>\nstream\n";
    // Skips the 15 header bytes and compares the stream's dictionary and data in one piece, so a
    // wrong /Length shows up too.
    EXPECT_EQ(text_of(out).substr(15, head.size() + stored.size()), head + std::string(text_of(stored)))
        << c.length << " " << c.effort;
    EXPECT_EQ(w.stats.content_stream_raw_bytes, c.length);
    EXPECT_EQ(w.stats.content_stream_encoded_bytes, stored.size());
    EXPECT_EQ(w.stats.content_stream_compressed, c.effort ? 1u : 0u);
  }
}

TEST(PageEncoding, StoredEncodedContentKeepsItsFlag) {
  PdfWriterOptions o;
  o.compress_streams = false;  // not consulted for stored content
  Bytes out;
  PdfWriter w = fresh_writer(out, o);
  auto deflated = std::make_shared<const Bytes>(codec::deflate_zlib_parallel(bytes_of("0 0 m"), 64));
  // The flag says that the bytes are already deflated. They must go out as they are, with the
  // filter named, even though compression is off.
  queue_page_encode(w, EncodedPageContent{deflated, true}, a4_sheet());
  queue_page_encode(w, EncodedPageContent{std::make_shared<const Bytes>(bytes_of("1 1 m")), false}, a4_sheet());
  ASSERT_TRUE(encode_pages_parallel(w).ok());
  const std::string_view t = text_of(out);
  EXPECT_NE(t.find("5 0 obj\n<< /Filter /FlateDecode /Length " + std::to_string(deflated->size()) + " >>"),
            std::string_view::npos);
  // Each page takes two object numbers, so the second content stream is number 7.
  EXPECT_NE(t.find("7 0 obj\n<< /Length 5 >>\nstream\n1 1 m\nendstream"), std::string_view::npos);
  EXPECT_EQ(w.stats.content_stream_compressed, 1u);
}

TEST(PageEncoding, AFailedPageFailsTheWholeBatch) {
  for (size_t threads : {1, 4}) {
    Bytes out;
    PdfWriter w = fresh_writer(out, PdfWriterOptions{});
    queue_page_encode(w, RawPageContent{content(10, 1)}, a4_sheet());
    // The failing page sits between two good ones, so the checks below show that neither neighbour
    // is written and that the queue is emptied all the same.
    queue_page_encode(w, BoundPageContent{std::make_shared<Program>("x", false)}, a4_sheet());
    queue_page_encode(w, RawPageContent{content(10, 2)}, a4_sheet());
    parallel::detail::Restore<size_t> budget(parallel::detail::parallel_thread_budget(), threads);
    auto r = encode_pages_parallel(w);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "bindings do not match the page program");
    EXPECT_EQ(out.size(), 15u);
    EXPECT_TRUE(w.pending_pages.empty());
    EXPECT_TRUE(w.page_ids.empty());
    // Document assembly hands the error on.
    queue_page_encode(w, BoundPageContent{std::make_shared<Program>("x", false)}, a4_sheet());
    // The writer still accepts a new page after the failed batch, and the message arrives
    // unchanged.
    EXPECT_EQ(write_pdf_document(w).error().message, "bindings do not match the page program");
  }
}
