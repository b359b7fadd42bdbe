/*
 * Turns queued page contents into content stream objects and page dictionaries. queue_page_encode
 * fixes each page's leaf, object ids and index up front, so the order in which encoding finishes
 * cannot change the numbering. encode_pages_parallel then takes the queue, has run_page_encode_job
 * turn every job into bytes without touching the writer, and writes the results one after another
 * in queue order. Prepared pages already hold their finished object and skip the encoding when the
 * whole queue is prepared; write_prepared_page writes one such page without the queue. Their
 * emptied buffers go back to the caller for reuse.
 */
#include "pdf/content/page_encode.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "codec/flate.h"
#include "parallel/parallel.h"
#include "pdf/content/pages.h"
#include "pdf/writer/format.h"

namespace miraloten::pdf {

namespace {

uint64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Takes the bytes over. Content shorter than the threshold stays plain, while a length equal to it
// goes to the deflater.
EncodedPage encode_bytes(const PageEncodeSettings& s, std::vector<uint8_t>&& bytes) {
  EncodedPage page;
  // Read before the bytes are moved away below.
  page.raw_length = bytes.size();
  if (!s.compress || bytes.size() < s.threshold) {
    // Kept as they are: handed over without a copy.
    page.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return page;
  }
  codec::DeflatedPayload d = codec::deflate_with_mode(bytes, s.compress, s.threshold, s.compact);
  page.bytes = std::move(d.bytes);
  // The flag comes from the payload, not from having called the deflater, because it decides
  // whether the stream names a filter.
  page.deflated = d.compressed;
  return page;
}

}  // namespace

// Needs the writer, so it belongs on the thread that owns it; the encoding itself can run
// elsewhere.
void queue_page_encode(PdfWriter& w, PageEncodeJob job, const canvas::PageGeometry& geometry) {
  PendingPage page;
  page.leaf_id = page_tree_leaf(w);
  page.content_id = take_page_object_ids(w);
  // Counts written and waiting pages before this one is added: with 3 written and 2 waiting the
  // new index is 5.
  page.page_index = w.page_ids.size() + w.pending_pages.size();
  page.geometry = geometry;
  page.job = std::move(job);
  w.pending_pages.push_back(std::move(page));
}

// Reads only the settings and the page, which is what lets several workers run it at once. Failure
// can come from patching bound text and is returned as that page's result.
PdfResult<EncodedPage> run_page_encode_job(const PageEncodeSettings& s, const PendingPage& page) {
  if (auto* raw = std::get_if<RawPageContent>(&page.job)) {
    // Stands in for a null pointer, so a raw page without bytes is treated as an empty one.
    static const std::vector<uint8_t> kEmpty;
    const std::vector<uint8_t>& bytes = raw->bytes ? *raw->bytes : kEmpty;
    if (!s.compress || bytes.size() < s.threshold) {
      // Kept as they are: shared, not copied.
      return EncodedPage{raw->bytes ? raw->bytes : std::make_shared<const std::vector<uint8_t>>(), bytes.size(),
                         false};
    }
    codec::DeflatedPayload d = codec::deflate_with_mode(bytes, s.compress, s.threshold, s.compact);
    return EncodedPage{std::move(d.bytes), d.raw_length, d.compressed};
  }
  if (auto* bound = std::get_if<BoundPageContent>(&page.job)) {
    MQ_TRY(std::vector<uint8_t> bytes, bound->program->patch_bound_text());
    return encode_bytes(s, std::move(bytes));
  }
  // The null bytes are deliberate: the write loop recognises prepared jobs and takes the object
  // from the job itself.
  if (auto* prepared = std::get_if<PreparedPageContent>(&page.job))
    // Written as it is: its bytes stay in the job.
    return EncodedPage{nullptr, prepared->raw_length, prepared->deflated};
  const auto& encoded = std::get<EncodedPageContent>(page.job);
  // The stored size is reported as the raw length too, so for these pages both byte statistics
  // rise by the same amount.
  uint64_t length = encoded.bytes ? encoded.bytes->size() : 0;
  return EncodedPage{encoded.bytes, length, encoded.deflated};
}

// Appends to out without clearing it. The length in the head is that of the data as passed, after
// any deflating.
void frame_page_content_object(std::vector<uint8_t>& out, std::span<const uint8_t> data, bool deflated) {
  // Kept per thread: a head is longer than a short string holds inline.
  thread_local std::string head;
  // Clearing keeps the capacity, so later pages on this thread need no new allocation for the
  // head.
  head.clear();
  append_stream_head(head, deflated ? "/Filter /FlateDecode" : "", data.size());
  out.reserve(out.size() + head.size() + data.size() + kStreamObjectEnd.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), kStreamObjectEnd.begin(), kStreamObjectEnd.end());
}

// Returns the first error in page order, whichever worker failed first, and drops the pages
// gathered so far.
PdfResult<std::vector<EncodedPage>> collect_encoded_page_results(std::vector<PdfResult<EncodedPage>> results) {
  std::vector<EncodedPage> pages;
  pages.reserve(results.size());
  for (auto& r : results) {
    if (!r.ok()) return err(std::move(r).error());
    pages.push_back(std::move(r).value());
  }
  return pages;
}

namespace {

// A page's dictionary, once its content stream object is written.
PdfResult<> write_page_after_content(PdfWriter& w, uint64_t leaf_id, uint64_t content_id, uint64_t page_index,
                                     const canvas::PageGeometry& geometry) {
  add_saturating(w.stats.page_content_streams, 1);
  std::string contents;  // "{id} 0 R": within the string's inline room
  append_object_ref(contents, content_id);
  // The page dictionary uses the id right after its content stream's, so take_page_object_ids has
  // to hand out consecutive ids.
  return write_page_dictionary(w, leaf_id, contents, content_id + 1, page_index, geometry);
}

// A prepared page's content stream object and page dictionary.
PdfResult<> write_prepared_page_objects(PdfWriter& w, const PreparedPageContent& prepared, uint64_t leaf_id,
                                        uint64_t content_id, uint64_t page_index, const canvas::PageGeometry& geometry) {
  add_saturating(w.stats.content_stream_raw_bytes, prepared.raw_length);
  add_saturating(w.stats.content_stream_encoded_bytes, prepared.stream_length);
  if (prepared.deflated) add_saturating(w.stats.content_stream_compressed, 1);
  // The object is already framed, so its bytes go out without another pass through the encoder.
  MQ_TRY(Unit s, write_prepared_object(w, content_id, prepared.object));
  (void)s;
  return write_page_after_content(w, leaf_id, content_id, page_index, geometry);
}

// Hands a written prepared page's buffer back for reuse.
void give_back(PreparedPageContent& prepared, std::vector<std::vector<uint8_t>>& spent) {
  // clear empties the vector but keeps its allocation, which is what makes it worth handing back.
  prepared.object.clear();
  spent.push_back(std::move(prepared.object));
}

// Asks for the first bytes of a prepared page about to be written: they were
// made on another core, and copying several pages' bytes at once overlaps
// their transfers.
void prefetch_prepared(const PendingPage& page) {
  if (const auto* prepared = std::get_if<PreparedPageContent>(&page.job)) {
    const uint8_t* data = prepared->object.data();
    // At most 2048 bytes in steps of 64, so 32 requests for a large page and fewer for a small
    // one.
    const size_t size = std::min<size_t>(prepared->object.size(), 2048);
    for (size_t at = 0; at < size; at += 64) __builtin_prefetch(data + at);
  }
}

}  // namespace

// Takes its index from the written pages alone, unlike queue_page_encode, so waiting pages must be
// written first. The page's buffer is emptied into spent only after the write succeeded.
PdfResult<> write_prepared_page(PdfWriter& w, PreparedPageContent& page, const canvas::PageGeometry& geometry,
                                std::vector<std::vector<uint8_t>>& spent) {
  const uint64_t leaf_id = page_tree_leaf(w);
  const uint64_t content_id = take_page_object_ids(w);
  MQ_TRY(Unit written, write_prepared_page_objects(w, page, leaf_id, content_id, w.page_ids.size(), geometry));
  (void)written;
  give_back(page, spent);
  return Unit{};
}

PdfResult<> encode_pages_parallel(PdfWriter& w, std::vector<std::vector<uint8_t>>* spent) {
  if (w.pending_pages.empty()) return Unit{};
  // The queue is taken out whole before any work. After an error its pages are not put back.
  std::vector<PendingPage> queue = std::move(w.pending_pages);
  w.pending_pages.clear();
  const PageEncodeSettings settings{w.options.compress_streams, w.options.compress_threshold,
                                    w.options.compact_compression};
  const auto encode_start = std::chrono::steady_clock::now();

  std::vector<PdfResult<EncodedPage>> results;
  // Decides how the queue is encoded. One raw or bound page is enough to send the whole queue to
  // the pool.
  bool all_encoded = true, all_prepared = true;
  for (const PendingPage& p : queue) {
    const bool prepared = std::holds_alternative<PreparedPageContent>(p.job);
    all_prepared = all_prepared && prepared;
    all_encoded = all_encoded && (prepared || std::holds_alternative<EncodedPageContent>(p.job));
  }
  if (all_prepared) {
    // Nothing to encode: the write below takes each page's object as it is.
  } else if (all_encoded) {
    // These jobs only hand over pointers and lengths, so a plain loop does and no workers are
    // needed.
    results.reserve(queue.size());
    for (const PendingPage& p : queue) results.push_back(run_page_encode_job(settings, p));
  } else {
    // The pool picks the worker count (1 on a pool worker, else the
    // thread's budget or the process-wide count, never above the pages).
    results = parallel::parallel_map_chunks(
        std::span<const PendingPage>(queue),
        [&settings](size_t, const PendingPage& p) { return run_page_encode_job(settings, p); });
  }
  add_saturating(w.stats.compile_flow_pipeline_ns, nanoseconds_since(encode_start));

  // Every page must have encoded before the first is written, so an encoding error leaves no page
  // of this batch half done.
  MQ_TRY(std::vector<EncodedPage> encoded, collect_encoded_page_results(std::move(results)));

  const auto write_start = std::chrono::steady_clock::now();
  constexpr size_t kPrefetchAhead = 8;
  // The first 8 pages are requested here and the loop then stays 8 ahead: with 20 pages, 0 to 7
  // come first and writing page 0 requests page 8. Each page is requested once.
  for (size_t i = 0; i < std::min(queue.size(), kPrefetchAhead); ++i) prefetch_prepared(queue[i]);
  for (size_t i = 0; i < queue.size(); ++i) {
    const PendingPage& p = queue[i];
    if (i + kPrefetchAhead < queue.size()) prefetch_prepared(queue[i + kPrefetchAhead]);
    if (const auto* prepared = std::get_if<PreparedPageContent>(&p.job)) {
      MQ_TRY(Unit s, write_prepared_page_objects(w, *prepared, p.leaf_id, p.content_id, p.page_index, p.geometry));
      (void)s;
      continue;
    }
    // Results line up with the queue by position. In a mixed queue prepared pages hold a place as
    // well, and when all are prepared the list is empty but this line is not reached.
    const EncodedPage& e = encoded.at(i);
    add_saturating(w.stats.content_stream_raw_bytes, e.raw_length);
    const size_t length = e.bytes ? e.bytes->size() : 0;
    add_saturating(w.stats.content_stream_encoded_bytes, length);
    if (e.deflated) add_saturating(w.stats.content_stream_compressed, 1);
    std::span<const uint8_t> data = e.bytes ? std::span<const uint8_t>(*e.bytes) : std::span<const uint8_t>();
    MQ_TRY(Unit s, write_indirect_object(w, p.content_id, e.deflated ? "/Filter /FlateDecode" : "", data));
    (void)s;
    MQ_TRY(Unit d, write_page_after_content(w, p.leaf_id, p.content_id, p.page_index, p.geometry));
    (void)d;
  }
  add_saturating(w.stats.compile_flow_write_ns, nanoseconds_since(write_start));
  // Buffers are handed back only after every page is written; with a null spent they are freed
  // with the queue's pages.
  if (spent)
    for (PendingPage& p : queue)
      if (auto* prepared = std::get_if<PreparedPageContent>(&p.job)) give_back(*prepared, *spent);
  // The next pages queue into the same storage.
  queue.clear();
  // Swapped in only while nothing new is waiting, so that no queued page is lost.
  if (w.pending_pages.empty()) w.pending_pages.swap(queue);
  return Unit{};
}

}  // namespace miraloten::pdf
