#include "pdf/content/pages.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "canvas/packed.h"
#include "codec/flate.h"
#include "parallel/parallel.h"
#include "core/pdf_profiles.h"
#include "pdf/content/content.h"
#include "pdf/writer/format.h"
#include "pdf/writer/profile_checks.h"

namespace miraloten::pdf {

namespace {

constexpr size_t kNameTreeFanout = 64;

void append_milli(std::string& out, Pt v) { append_pdf_number(out, v.to_milli(), 3); }

Pt abs_pt(Pt v) { return v < Pt::ZERO ? -v : v; }

}  // namespace

PdfResult<> prepare_pdf_job(PdfWriter& w, size_t page_count) {
  if (w.options.profile != PdfProfile::Pdfvt1) return Unit{};
  if (page_count == 0) return pdf_vt_job_invalid("documents must contain at least one page");
  const size_t k = w.vt_document_nodes.size();
  size_t record = k;
  std::string id = "document-1";
  DpmDictionary metadata;
  const PdfVtJob* job = w.options.pdf_vt_job ? &*w.options.pdf_vt_job : nullptr;
  if (!w.pdfvt_records.empty()) {
    if (k >= w.pdfvt_records.size()) return pdf_vt_job_invalid("more input documents than declared in pdf_vt_job");
    record = w.pdfvt_records[k].record_index;
    id = w.pdfvt_records[k].document.id;
    metadata = w.pdfvt_records[k].document.metadata;
  }
  if (record == w.vt_record_nodes.size()) {
    VtRecordNode node;
    node.object_id = reserve_object_ids(w, 1);
    if (job && record < job->records.size()) {
      node.id = job->records[record].id;
      node.metadata = job->records[record].metadata;
    } else {
      node.id = "record-" + std::to_string(record + 1);
    }
    w.vt_record_nodes.push_back(std::move(node));
  }
  // Documents come record by record, so a document's record is the last one.
  VtRecordNode& parent = w.vt_record_nodes.back();
  const uint64_t d = reserve_object_ids(w, 1);
  parent.kids.push_back(d);
  VtDocumentNode node;
  node.id = std::move(id);
  node.metadata = std::move(metadata);
  node.object_id = d;
  node.parent_object_id = parent.object_id;
  node.first_page = w.page_dpart_ids.size();
  node.last_page = node.first_page + page_count - 1;
  w.vt_document_nodes.push_back(std::move(node));
  w.page_dpart_ids.insert(w.page_dpart_ids.end(), page_count, d);
  return Unit{};
}

uint64_t page_tree_leaf(PdfWriter& w) {
  if (w.current_leaf && w.current_leaf->kids.size() < kPageTreeLeafSize) return w.current_leaf->object_id;
  if (w.current_leaf) {
    w.page_tree_leaves.push_back(std::move(*w.current_leaf));
    w.current_leaf.reset();
  }
  PageTreeLeaf leaf;
  leaf.kids.reserve(kPageTreeLeafSize);
  leaf.object_id = reserve_object_ids(w, 1);
  w.current_leaf = std::move(leaf);
  return w.current_leaf->object_id;
}

uint64_t take_page_object_ids(PdfWriter& w) {
  const uint64_t content = reserve_object_ids(w, 2);
  if (w.current_leaf) w.current_leaf->kids.push_back(content + 1);
  return content;
}

std::string write_page_boxes(PdfProfile profile, const canvas::PageGeometry& g) {
  Pt b = g.bleed;
  if ((g.crop_marks || g.cross_marks) && b < Pt::from_points(6)) b = Pt::from_points(6);
  const bool pdfx = profile == PdfProfile::Pdfx4 || profile == PdfProfile::Pdfvt1;
  if (!pdfx && b == Pt::ZERO) return {};
  const Pt w = g.media_width, h = g.media_height;
  std::string out = " /TrimBox [";
  append_milli(out, b);
  out += ' ';
  append_milli(out, b);
  out += ' ';
  append_milli(out, w - b);
  out += ' ';
  append_milli(out, h - b);
  for (const char* box : {"] /BleedBox [0 0 ", "] /CropBox [0 0 "}) {
    out += box;
    append_milli(out, w);
    out += ' ';
    append_milli(out, h);
  }
  out += ']';
  return out;
}

namespace {

// The part of a page dictionary from the media box up to its contents,
// which depends only on the page's geometry and the profile: pages in a
// row mostly share it, so each thread keeps the last one it made.
struct PageDictionaryMiddle {
  bool made = false;
  PdfProfile profile = PdfProfile::None;
  canvas::PageGeometry geometry;
  std::string text;
};

const std::string& page_dictionary_middle(PdfProfile profile, const canvas::PageGeometry& geometry) {
  thread_local PageDictionaryMiddle middle;
  if (middle.made && middle.profile == profile && middle.geometry == geometry) return middle.text;
  std::string& text = middle.text;
  text.clear();
  text += " /MediaBox [0 0 ";
  append_milli(text, geometry.media_width);
  text += ' ';
  append_milli(text, geometry.media_height);
  text += ']';
  text += write_page_boxes(profile, geometry);
  text += " /Resources ";
  append_object_ref(text, kResourcesObject);
  text += " /Contents ";
  middle.made = true;
  middle.profile = profile;
  middle.geometry = geometry;
  return text;
}

}  // namespace

PdfResult<> write_page_dictionary(PdfWriter& w, uint64_t leaf_id, std::string_view contents, uint64_t page_id,
                                  uint64_t page_index, const canvas::PageGeometry& geometry) {
  w.page_ids.push_back(page_id);
  std::string text;
  text.reserve(192);
  text += "<< /Type /Page /Parent ";
  append_object_ref(text, leaf_id);
  text += page_dictionary_middle(w.options.profile, geometry);
  text += contents;
  if (page_index < w.page_dpart_ids.size()) {
    text += " /DPart ";
    append_object_ref(text, w.page_dpart_ids[page_index]);
  }
  if (core::pdf_profile_info(w.options.profile).emits_tagged_structure) {
    text += " /StructParents ";
    text += std::to_string(page_index);
    text += " /Tabs /S";
  }
  text += " >>";
  return write_dictionary_object(w, page_id, text);
}

// The page pipe, named for PageSequence's state.
namespace page_pipe {

// A compiled page waiting to be written: its numbers and geometry, its
// content and the coder that compresses it (none when it is stored as it is).
struct QueuedPage {
  uint64_t leaf = 0, content_id = 0, page_index = 0;
  canvas::PageGeometry geometry;
  std::vector<uint8_t> bytes;
  std::unique_ptr<codec::ZlibRangeCoder> coder;
  enum class State { Waiting, Running, Done } state = State::Waiting;
  std::optional<std::vector<uint8_t>> deflated;
  std::exception_ptr failure;
};

// Page contents compressed on worker threads while the next pages compile.
// The pages are written in order, each as soon as anything else is to be
// written (the writer settles them first) or the queue is full, so the
// output is that of writing every page when it is compiled. Workers start
// only when a long page waits while another compiles, never beyond the
// thread budget less the compiling thread (nor two); without them a page is
// compressed when it is written. A writer with page_compress_workers (a
// batch) keeps one pipe for all its documents (pages may be written while
// the next document compiles) and hands every page to be compressed to up
// to that many workers; a full queue writes only the pages ready at its
// front, waiting for the oldest one alone.
class PageContentPipe final : public DeferredOutput {
 public:
  // Two workers keep up with one compiling thread: a page compresses in
  // less time than it compiles. Each worker keeps its matcher tables.
  static constexpr size_t kMaxWorkers = 2;
  // Handing a page over costs more than compressing a short one (measured:
  // text pages of 10 to 50 KiB render slower with a worker), so only long
  // contents start one.
  static constexpr size_t kMinPageForWorker = 64 * 1024;
  explicit PageContentPipe(PdfWriter& w)
      : w_(w),
        batch_(w.page_compress_workers > 0),
        max_workers_(batch_ ? w.page_compress_workers
                            : std::min(std::max<size_t>(parallel::current_parallel_threads(), 1) - 1, kMaxWorkers)),
        queue_limit_(batch_ ? 4 * max_workers_ : std::max<size_t>(2, 2 * max_workers_)),
        min_page_for_worker_(batch_ ? 0 : kMinPageForWorker) {}
  ~PageContentPipe() override {
    if (w_.deferred_output == this) w_.deferred_output = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;
    }
    wake_.notify_all();
    for (parallel::NativeThread& t : workers_) t.join();
  }

  // Queues a compiled page; `more` tells that another page compiles next.
  PdfResult<> push(QueuedPage page, bool more) {
    if (queue_.size() >= queue_limit_) {
      MQ_TRY(Unit settled, write_front(w_, batch_ ? queue_limit_ - 1 : 0));
      (void)settled;
    }
    bool spawn = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(std::make_unique<QueuedPage>(std::move(page)));
      spawn = (more || batch_) && queue_.back()->coder && queue_.back()->bytes.size() >= min_page_for_worker_ &&
              workers_.size() < max_workers_ && idle_ == 0;
    }
    if (spawn) {
      auto t = parallel::NativeThread::spawn([this] { work(); });
      // Without a worker the page is compressed when it is written.
      if (t.ok()) workers_.push_back(std::move(t).value());
    }
    wake_.notify_one();
    w_.deferred_output = this;
    return Unit{};
  }

  // Pages compiled and not yet written (the owner's count).
  size_t queued() const { return queue_.size(); }

  // Writes every queued page in order. After a failed write nothing more
  // is written: every later call gives that failure again (the pages left
  // are dropped with the pipe).
  PdfResult<> settle(PdfWriter& w) override { return write_front(w, 0); }

 private:
  // Writes queued pages in order while more than `keep` are queued, then
  // those already compressed at the front; the rest stay queued, settled
  // before the next write.
  PdfResult<> write_front(PdfWriter& w, size_t keep) {
    if (w.deferred_output == this) w.deferred_output = nullptr;
    if (failure_) return *failure_;
    while (!queue_.empty()) {
      std::unique_ptr<QueuedPage> page;
      bool run_here = false;
      {
        std::unique_lock<std::mutex> hold(lock_);
        QueuedPage& front = *queue_.front();
        if (queue_.size() <= keep && front.state != QueuedPage::State::Done) break;
        if (front.state == QueuedPage::State::Waiting) {
          front.state = QueuedPage::State::Running;
          run_here = true;
        } else {
          done_.wait(hold, [&] { return front.state == QueuedPage::State::Done; });
        }
        // Taken out first: no worker holds it now.
        page = std::move(queue_.front());
        queue_.pop_front();
      }
      if (run_here) compress(*page);
      if (page->failure) std::rethrow_exception(page->failure);
      PdfResult<> written = write_page(w, *page);
      if (!written.ok()) {
        failure_ = written;
        return written;
      }
    }
    if (!queue_.empty()) w.deferred_output = this;
    return Unit{};
  }

  static void compress(QueuedPage& page) {
    try {
      if (page.coder) page.deflated = page.coder->finish(page.bytes);
    } catch (...) {
      page.failure = std::current_exception();
    }
    page.coder.reset();
  }

  void work() noexcept {
    parallel::detail::Restore<bool> flag(parallel::detail::in_parallel_worker(), true);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      QueuedPage* next = nullptr;
      ++idle_;
      wake_.wait(hold, [&] {
        for (auto& p : queue_)
          if (p->state == QueuedPage::State::Waiting) return true;
        return closing_;
      });
      --idle_;
      for (auto& p : queue_)
        if (p->state == QueuedPage::State::Waiting) {
          next = p.get();
          break;
        }
      if (!next) return;  // closing, nothing waits
      next->state = QueuedPage::State::Running;
      hold.unlock();
      compress(*next);
      hold.lock();
      next->state = QueuedPage::State::Done;
      done_.notify_all();
    }
  }

  // write_stream_object of the page's content (empty dictionary), with the
  // compressed bytes when the page was compressed, then its dictionary.
  static PdfResult<> write_page(PdfWriter& w, QueuedPage& page) {
    if (!page.deflated) {
      MQ_TRY(Unit s, write_stream_object(w, page.content_id, "", page.bytes));
      (void)s;
    } else {
      add_saturating(w.stats.content_stream_raw_bytes, page.bytes.size());
      add_saturating(w.stats.content_stream_encoded_bytes, page.deflated->size());
      add_saturating(w.stats.content_stream_compressed, 1);
      MQ_TRY(Unit s, write_indirect_object(w, page.content_id, "/Filter /FlateDecode", *page.deflated));
      (void)s;
    }
    add_saturating(w.stats.page_content_streams, 1);
    std::string contents;
    append_object_ref(contents, page.content_id);
    return write_page_dictionary(w, page.leaf, contents, page.content_id + 1, page.page_index, page.geometry);
  }

  PdfWriter& w_;
  const bool batch_;
  const size_t max_workers_, queue_limit_, min_page_for_worker_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::deque<std::unique_ptr<QueuedPage>> queue_;  // the owner pushes and pops; workers mark
  std::vector<parallel::NativeThread> workers_;
  size_t idle_ = 0;
  bool closing_ = false;
  std::optional<PdfResult<>> failure_;  // the owner's: a page could not be written
};

}  // namespace page_pipe

using page_pipe::QueuedPage;

struct PageSequence::State {
  State(PdfWriter& w, PageContentCompiler& c) : w(w), compiler(c) {
    if (w.page_compress_workers == 0) {
      pipe = &own_pipe.emplace(w);
      return;
    }
    // The writer's pipe outlives the sequence; the writer stays in place
    // while it holds pages.
    if (!w.page_pipe) w.page_pipe = std::make_shared<page_pipe::PageContentPipe>(w);
    pipe = static_cast<page_pipe::PageContentPipe*>(w.page_pipe.get());
  }
  PdfWriter& w;
  PageContentCompiler& compiler;
  std::optional<page_pipe::PageContentPipe> own_pipe;
  page_pipe::PageContentPipe* pipe = nullptr;  // own_pipe's or the writer's
  std::vector<canvas::Command> unpacked;  // a page held packed, unpacked here
  // The font lookup of the profile checks: the writer's, else one of the
  // glyph-service registry's (`own_lookup`).
  const std::optional<FontFamilyLookup>* lookup = nullptr;
  std::optional<FontFamilyLookup> own_lookup;
  bool check_fonts = false, fonts_failed = false;
  std::set<std::string> font_names, page_font_names;
  std::optional<PdfResult<>> failure;  // the first page that could not be written
};

PdfResult<PageSequence> PageSequence::begin(PdfWriter& w, uint64_t document_index, canvas::Size page_size,
                                            PageContentCompiler& compiler, bool check_fonts) {
  const Pt limit = Pt::from_milli(10);
  if (abs_pt(page_size.width - w.page_width) > limit || abs_pt(page_size.height - w.page_height) > limit)
    return invalid_input("mixed page sizes are not supported in a single PDF stream");
  PageSequence pages;
  pages.state_ = std::make_unique<State>(w, compiler);
  State& s = *pages.state_;
  s.lookup = &w.font_registry;
  if (!w.font_registry && w.registry) {
    std::shared_ptr<const font::FontRegistry> registry = w.registry;
    s.own_lookup =
        FontFamilyLookup([registry](std::string_view family) { return registry->find_face(family) != nullptr; });
    s.lookup = &s.own_lookup;
  }
  s.check_fonts =
      check_fonts && w.options.profile != PdfProfile::None && w.options.profile != PdfProfile::Tagged;
  w.document_index = document_index;
  w.struct_elements_at_start = w.struct_elements.size();
  return pages;
}

PageSequence::PageSequence() = default;
PageSequence::PageSequence(PageSequence&&) noexcept = default;
PageSequence& PageSequence::operator=(PageSequence&&) noexcept = default;
PageSequence::~PageSequence() {
  // A failure leaves the pages compiled before it written, as without the pipe.
  if (state_ && state_->own_pipe) (void)state_->own_pipe->settle(state_->w);
}

PdfResult<> PageSequence::write(const canvas::Page& page, canvas::Page* consumed, bool more) {
  State& s = *state_;
  PdfWriter& w = s.w;
  // After a failed page, or a font that cannot be embedded, the pages
  // after it are only checked for their fonts.
  if ((s.fonts_failed || s.failure) && !s.check_fonts) {
    if (consumed) *consumed = canvas::Page{};
    return Unit{};
  }
  std::span<const canvas::Command> commands;
  if (consumed && canvas::is_packed(*consumed)) {
    s.unpacked = canvas::unpack_commands(std::move(consumed->packed));
    commands = s.unpacked;
  } else {
    commands = canvas::page_commands(page, s.unpacked);
  }
  if (s.check_fonts) {
    // As if checked before any page is compiled: once a font cannot be
    // embedded nothing more is compiled, and finish names the first of the
    // document's fonts that cannot (as the check over all pages does).
    s.page_font_names.clear();
    collect_text_font_names(commands, s.page_font_names);
    for (const std::string& name : s.page_font_names)
      if (s.font_names.insert(name).second && (!*s.lookup || !(**s.lookup)(name))) s.fonts_failed = true;
  }
  if (s.fonts_failed || s.failure) {
    if (consumed) *consumed = canvas::Page{};
    s.unpacked.clear();
    return Unit{};
  }
  auto run = [&]() -> PdfResult<> {
    QueuedPage next;
    next.page_index = w.page_ids.size() + s.pipe->queued();
    next.geometry = canvas::page_size_from_commands(commands, w.page_width, w.page_height);
    next.leaf = page_tree_leaf(w);
    next.content_id = take_page_object_ids(w);
    w.current_page_index = next.page_index;
    // Compressed while it compiles: the ranges of a long page are coded on
    // workers as the compile makes them; the rest when it is written.
    const bool compress = w.options.compress_streams;
    if (compress) next.coder = std::make_unique<codec::ZlibRangeCoder>(64);
    MQ_TRY(next.bytes, next.coder ? s.compiler.compile_and_stream_page(w, commands, next.page_index, next.geometry,
                                                                       *next.coder)
                                  : s.compiler.compile_page_stream(w, commands, next.page_index));
    if (consumed) *consumed = canvas::Page{};
    s.unpacked.clear();
    if (next.bytes.size() < w.options.compress_threshold) next.coder.reset();
    return s.pipe->push(std::move(next), more);
  };
  PdfResult<> result = run();
  if (!result.ok()) {
    s.failure = result;
    s.unpacked.clear();
    if (consumed) *consumed = canvas::Page{};
    (void)s.pipe->settle(w);
  }
  return result;
}

bool PageSequence::fonts_failed() const { return state_->fonts_failed; }

const std::optional<FontFamilyLookup>& PageSequence::font_lookup() const { return *state_->lookup; }

PdfResult<> PageSequence::finish() {
  State& s = *state_;
  if (s.fonts_failed) {
    MQ_TRY(Unit fonts_ok, require_embedded_fonts(s.font_names, *s.lookup, s.w.options));
    (void)fonts_ok;
  }
  if (s.failure) return *s.failure;
  // The writer's pipe is settled before its next write, or by the document.
  if (!s.own_pipe) return Unit{};
  return s.pipe->settle(s.w);
}

namespace {

// Writes the pages of `document`; with `consumed` (the same document, given
// up by the caller) each page's commands are released once its content is
// compiled, so the writer holds one page's commands beyond what is left.
PdfResult<> write_pages(PdfWriter& w, uint64_t document_index, const canvas::Document& document,
                        PageContentCompiler& compiler, canvas::Document* consumed) {
  MQ_TRY(PageSequence pages, PageSequence::begin(w, document_index, document.page_size, compiler, false));
  MQ_TRY(Unit fonts_ok, require_embedded_fonts(document.pages, pages.font_lookup(), w.options));
  MQ_TRY(Unit job_ok, prepare_pdf_job(w, document.pages.size()));
  (void)fonts_ok, (void)job_ok;
  for (size_t k = 0; k < document.pages.size(); ++k) {
    MQ_TRY(Unit written, pages.write(document.pages[k], consumed ? &consumed->pages[k] : nullptr,
                                     k + 1 < document.pages.size()));
    (void)written;
  }
  return pages.finish();
}

}  // namespace

PdfResult<> write_single_stream(PdfWriter& w, uint64_t document_index, const canvas::Document& document,
                                PageContentCompiler& compiler) {
  return write_pages(w, document_index, document, compiler, nullptr);
}

PdfResult<> write_single_stream(PdfWriter& w, uint64_t document_index, canvas::Document&& document,
                                PageContentCompiler& compiler) {
  return write_pages(w, document_index, document, compiler, &document);
}

PdfResult<> write_single_stream(PdfWriter& w, uint64_t document_index, const canvas::Document& document) {
  StreamPageContentCompiler compiler;
  return write_single_stream(w, document_index, document, compiler);
}

PdfResult<> write_page_with_content(PdfWriter& w, uint64_t shared_content_id, std::span<const uint8_t> own,
                                    const canvas::PageGeometry& geometry) {
  const uint64_t page_index = w.page_ids.size();
  const uint64_t leaf = page_tree_leaf(w);
  const uint64_t c = take_page_object_ids(w);
  add_saturating(w.stats.content_stream_raw_bytes, own.size());
  add_saturating(w.stats.content_stream_encoded_bytes, own.size());
  MQ_TRY(Unit s, write_indirect_object(w, c, "", own));
  (void)s;
  add_saturating(w.stats.page_content_streams, 1);
  std::string contents = "[";
  append_object_ref(contents, shared_content_id);
  contents += ' ';
  append_object_ref(contents, c);
  contents += ']';
  return write_page_dictionary(w, leaf, contents, c + 1, page_index, geometry);
}

PdfResult<> write_page_tree(PdfWriter& w) {
  uint64_t total = 0;
  std::string text;
  for (const PageTreeLeaf& leaf : w.page_tree_leaves) {
    text = "<< /Type /Pages /Parent ";
    append_object_ref(text, kPageTreeRootObject);
    text += " /Count ";
    text += std::to_string(leaf.kids.size());
    text += " /Kids [";
    for (size_t i = 0; i < leaf.kids.size(); ++i) {
      if (i) text += ' ';
      append_object_ref(text, leaf.kids[i]);
    }
    text += "] >>";
    MQ_TRY(Unit ok, write_dictionary_object(w, leaf.object_id, text));
    (void)ok;
    add_saturating(total, leaf.kids.size());
  }
  text = "<< /Type /Pages /Count ";
  text += std::to_string(total);
  text += " /Kids [";
  for (size_t i = 0; i < w.page_tree_leaves.size(); ++i) {
    if (i) text += ' ';
    append_object_ref(text, w.page_tree_leaves[i].object_id);
  }
  text += "] >>";
  return write_dictionary_object(w, kPageTreeRootObject, text);
}

PdfResult<> write_name_tree(PdfWriter& w, uint64_t root_id, const std::map<std::string, uint64_t>& entries) {
  if (entries.empty()) return Unit{};
  // One node of the level being built: its number and its key range.
  struct Node {
    uint64_t id;
    std::string first, last;
  };
  // Keys are written as literal strings, escaped so that any key stays
  // one string.
  auto limits = [](const std::string& first, const std::string& last) {
    return " /Limits [(" + escape_pdf_string(first) + ") (" + escape_pdf_string(last) + ")]";
  };

  std::vector<Node> level;
  {
    const bool single = entries.size() <= kNameTreeFanout;
    auto it = entries.begin();
    while (it != entries.end()) {
      std::string names;
      const std::string* first = &it->first;
      const std::string* last = first;
      for (size_t k = 0; k < kNameTreeFanout && it != entries.end(); ++k, ++it) {
        if (k) names += ' ';
        names += '(';
        names += escape_pdf_string(it->first);
        names += ") ";
        append_object_ref(names, it->second);
        last = &it->first;
      }
      const uint64_t id = single ? root_id : reserve_object_ids(w, 1);
      std::string text = "<< /Names [" + names + "]" + (single ? std::string() : limits(*first, *last)) + " >>";
      MQ_TRY(Unit ok, write_dictionary_object(w, id, text));
      (void)ok;
      level.push_back(Node{id, *first, *last});
    }
  }
  while (level.size() > 1) {
    const bool single = level.size() <= kNameTreeFanout;
    std::vector<Node> next;
    for (size_t start = 0; start < level.size(); start += kNameTreeFanout) {
      const size_t end = std::min(start + kNameTreeFanout, level.size());
      std::string kids;
      for (size_t k = start; k < end; ++k) {
        if (k > start) kids += ' ';
        append_object_ref(kids, level[k].id);
      }
      const uint64_t id = single ? root_id : reserve_object_ids(w, 1);
      std::string text = "<< /Kids [" + kids + "]" +
                         (single ? std::string() : limits(level[start].first, level[end - 1].last)) + " >>";
      MQ_TRY(Unit ok, write_dictionary_object(w, id, text));
      (void)ok;
      next.push_back(Node{id, level[start].first, level[end - 1].last});
    }
    level = std::move(next);
  }
  return Unit{};
}

}  // namespace miraloten::pdf
