#include "engine/render_stream.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "canvas/canvas.h"
#include "canvas/packed.h"
#include "core/pdf_profiles.h"
#include "engine/asset_loading.h"
#include "engine/compiled_css.h"
#include "page/page_shrink.h"
#include "parallel/parallel.h"
#include "pdf/content/content.h"
#include "pdf/content/pages.h"
#include "pdf/document/document.h"
#include "pdf/writer/writer.h"

namespace miraloten::engine {

namespace {

std::atomic<size_t> g_held_peak{0};

EngineError writer_failure(std::string message) { return EngineError{EngineError::Kind::IoFailure, std::move(message)}; }

// The writer of a streamed render, fed by the paginator. A page is written
// when the next one is finished: the page pass reads a page with its
// neighbours (a page's overflow continues on the next, or the previous),
// and a page that needs the pass at all abandons the stream. The writer
// begins at the first page, when the page size is known. Its first failure
// stops the writing, and waits for the end of the layout, whose error comes
// first.
class StreamedPdf final : public PageConsumer {
 public:
  StreamedPdf(const PdfEngine& engine, pdf::PdfOutput& output) : engine_(engine), output_(output) {}

  void page_finished(canvas::Canvas& canvas) override {
    std::vector<canvas::Page>& pages = canvas.pages;
    const size_t k = pages.size() - 1;
    if (abandoned_) {
      pages[k] = canvas::Page{};
      return;
    }
    const page::PageAreaInfo info =
        page::page_area_info(pages[k], canvas.page_size.width, canvas.page_size.height);
    const bool pass = page::needs_shrink(info) || (k > 0 && (page::overflows_top(info) ||
                                                             page::overflows_bottom(*previous_)));
    if (pass) {
      abandon(pages);
      return;
    }
    previous_ = info;
    note_held(k + 1 - next_);
    if (k > 0) write_through(pages, k, canvas.page_size, false, &canvas);
  }

  bool abandoned() const override { return abandoned_; }

  // Writes the pages not yet written and ends the document.
  EngineResult<uint64_t> finish(canvas::Document& document) {
    if (!document.pages.empty()) note_held(document.pages.size() - next_);
    write_through(document.pages, document.pages.size(), document.page_size, true);
    if (failure_) return err(*failure_);
    // Without streaming no page is compiled when a font cannot be embedded:
    // the warnings of the pages compiled before it was found are dropped.
    if (!sequence_->fonts_failed()) images_->release_warnings();
    auto written = sequence_->finish();
    if (!written.ok()) return err(writer_failure(written.error().message));
    sequence_.reset();
    auto total = pdf::write_pdf_document(*writer_);
    if (!total.ok()) return err(writer_failure(total.error().message));
    return total.value();
  }

 private:
  void note_held(size_t held) {
    size_t peak = g_held_peak.load();
    while (held > peak && !g_held_peak.compare_exchange_weak(peak, held)) {
    }
  }

  // The writer, as every render begins it; its image warnings are held
  // until the layout has written its own.
  void begin(canvas::Size page_size) {
    if (writer_ || failure_) return;
    auto images = std::make_shared<ImageSourceReader>(engine_.state().assets, true);
    images->hold_warnings();
    auto begun = begin_engine_writer(engine_, pdf::PdfSink::stream(output_, 1 << 20), page_size.width,
                                     page_size.height,
                                     std::shared_ptr<const pdf::ImageAssetReader>(images, &images->for_pdf()));
    if (!begun.ok()) {
      failure_ = begun.error();
      return;
    }
    writer_.emplace(std::move(begun).value());
    images_ = std::move(images);
    auto sequence = pdf::PageSequence::begin(*writer_, 0, page_size, compiler_, true);
    if (!sequence.ok()) {
      failure_ = writer_failure(sequence.error().message);
      return;
    }
    sequence_.emplace(std::move(sequence).value());
  }

  // Writes the pages from the next one up to `end` (excluded), emptying
  // each; `at_end`: no page follows them. With `canvas`, the room of each
  // page's commands goes back to it for a later page.
  void write_through(std::vector<canvas::Page>& pages, size_t end, canvas::Size page_size, bool at_end,
                     canvas::Canvas* canvas = nullptr) {
    begin(page_size);
    for (; next_ < end; ++next_) {
      canvas::Page& page = pages[next_];
      const bool recycle = canvas && !canvas::is_packed(page);
      // A failure is kept by the sequence (finish reports it); the pages
      // after it are only checked.
      if (sequence_) (void)sequence_->write(page, recycle ? nullptr : &page, next_ + 1 < end || !at_end);
      if (recycle) canvas->recycle_page(page);
      page = canvas::Page{};
    }
  }

  // The pages go back to the held path: what is held is let go, and the
  // writer with what it wrote.
  void abandon(std::vector<canvas::Page>& pages) {
    abandoned_ = true;
    for (size_t i = next_; i < pages.size(); ++i) pages[i] = canvas::Page{};
    sequence_.reset();
    writer_.reset();
    images_.reset();
  }

  const PdfEngine& engine_;
  pdf::PdfOutput& output_;
  pdf::StreamPageContentCompiler compiler_;
  std::shared_ptr<ImageSourceReader> images_;
  std::optional<pdf::PdfWriter> writer_;
  std::optional<pdf::PageSequence> sequence_;  // after writer_: it refers to it
  std::optional<EngineError> failure_;         // the writer's first, before its pages
  std::optional<page::PageAreaInfo> previous_;
  size_t next_ = 0;  // the first page not yet written
  bool abandoned_ = false;
};

}  // namespace

bool can_stream_pages(const PdfEngine& engine, const PreparedRenderInput& input) {
  const EngineState& state = engine.state();
  if (!input.hold_packed || !only_the_writer_reads_pages(state) || state.perf_log) return false;
  if (state.writer_options.profile == core::PdfProfile::Pdfvt1) return false;
  if (layout_pass_limit(engine, *input.compiled.styles) != 1) return false;
  if (parallel::table_debug_enabled() || parallel::scroll_debug_enabled() || parallel::baseline_debug_enabled() ||
      parallel::split_debug_enabled())
    return false;
  for (const layout::PageTemplate& t : *input.compiled.page_templates)
    if (t.running_content_hook && *t.running_content_hook) return false;
  return true;
}

EngineResult<std::optional<uint64_t>> render_streamed(const PdfEngine& engine, PreparedRenderInput&& input,
                                                      pdf::PdfOutput& output) {
  StreamedPdf stream(engine, output);
  input.page_consumer = &stream;
  MQ_TRY(RenderedDocument rendered, render_document(engine, std::move(input)));
  if (stream.abandoned()) return std::optional<uint64_t>();
  MQ_TRY(uint64_t total, stream.finish(rendered.document));
  return std::optional<uint64_t>(total);
}

size_t streamed_pages_held_peak() { return g_held_peak.load(); }

}  // namespace miraloten::engine
