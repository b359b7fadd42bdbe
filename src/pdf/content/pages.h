// Page objects: one content stream and one page dictionary per page, the
// page boxes of the print profiles, the two-level page tree whose leaves
// hold at most 256 pages, and the name-tree writer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "canvas/meta.h"
#include "pdf/writer/writer.h"

namespace miraloten::codec {
class ZlibRangeCoder;
}

namespace miraloten::pdf {

// Turns one page's commands into its content-stream bytes (uncompressed),
// registering in the writer the resources the page uses and writing the
// resource objects it needs before the page's own stream is written.
class PageContentCompiler {
 public:
  virtual ~PageContentCompiler() = default;
  virtual PdfResult<std::vector<uint8_t>> compile_page_stream(PdfWriter& writer,
                                                              std::span<const canvas::Command> commands,
                                                              uint64_t page_index) = 0;
  // The same for a page whose geometry is known, appending the content to
  // `stream` while it is made (the prefix of the bytes returned), so that it
  // is being compressed before the page is done. A compiler that cannot
  // leaves the stream as it is.
  virtual PdfResult<std::vector<uint8_t>> compile_and_stream_page(PdfWriter& writer,
                                                                  std::span<const canvas::Command> commands,
                                                                  uint64_t page_index, const canvas::PageGeometry&,
                                                                  codec::ZlibRangeCoder&) {
    return compile_page_stream(writer, commands, page_index);
  }
};

// The pages of one input document written one by one in order, as they are
// given: begin, write for each page, then finish. write_single_stream is
// this over pages all known (after prepare_pdf_job and the font check).
class PageSequence {
 public:
  // Fails when the page size differs from the writer's by more than 0.01 pt.
  // With `check_fonts` each page's text fonts are checked as the page comes
  // (the check of require_embedded_fonts, which the caller did not make).
  static PdfResult<PageSequence> begin(PdfWriter& writer, uint64_t document_index, canvas::Size page_size,
                                       PageContentCompiler& compiler, bool check_fonts);
  PageSequence(PageSequence&&) noexcept;
  PageSequence& operator=(PageSequence&&) noexcept;
  // The pages compiled before a failure are written.
  ~PageSequence();

  // Compiles the next page and queues it to be written; `more` tells that
  // another page follows. With `consumed` (the same page, given up) it is
  // emptied once compiled. After a failure, or once a font cannot be
  // embedded, pages are only checked (and emptied), never written.
  PdfResult<> write(const canvas::Page& page, canvas::Page* consumed, bool more);
  // Writes the pages still queued; the font check's error first, then the
  // first failure of a page.
  PdfResult<> finish();
  // Whether a font cannot be embedded (finish then fails, naming one).
  bool fonts_failed() const;
  // The font lookup of the profile checks: the writer's, else one of its
  // glyph-service registry, made once for the sequence.
  const std::optional<FontFamilyLookup>& font_lookup() const;

 private:
  PageSequence();
  struct State;
  std::unique_ptr<State> state_;
};

// Writes every page of one input document (document index 0 for single
// documents; batches count their documents). The document's page size must
// match the writer's within 0.01 pt.
PdfResult<> write_single_stream(PdfWriter& writer, uint64_t document_index, const canvas::Document& document,
                                PageContentCompiler& compiler);
// The same for a document the caller gives up: each page's commands are
// released as soon as the page is written (the pages stay, empty).
PdfResult<> write_single_stream(PdfWriter& writer, uint64_t document_index, canvas::Document&& document,
                                PageContentCompiler& compiler);
// The same with the page content compiler (StreamPageContentCompiler).
PdfResult<> write_single_stream(PdfWriter& writer, uint64_t document_index, const canvas::Document& document);

// Starts the next input document of `page_count` pages. Only pdfvt1 acts:
// its record node when the record is new, its document node, and the node
// of each of its pages (numbers reserved now, between the pages); it fails
// for a document without pages or more documents than the job declares.
PdfResult<> prepare_pdf_job(PdfWriter& writer, size_t page_count);

// One page whose contents are a shared stream already written followed by
// its own bytes, written uncompressed.
PdfResult<> write_page_with_content(PdfWriter& writer, uint64_t shared_content_id, std::span<const uint8_t> own,
                                    const canvas::PageGeometry& geometry);

// The object number of the leaf the next page goes into.
uint64_t page_tree_leaf(PdfWriter& writer);

// Two new object numbers for a page: the content stream c (returned) and
// the page c + 1, which joins the open leaf.
uint64_t take_page_object_ids(PdfWriter& writer);

PdfResult<> write_page_dictionary(PdfWriter& writer, uint64_t leaf_id, std::string_view contents, uint64_t page_id,
                                  uint64_t page_index, const canvas::PageGeometry& geometry);

// " /TrimBox [...] /BleedBox [...] /CropBox [...]" for pdfx4 and pdfvt1, or
// for any profile when the page has a bleed (6 pt at least with crop or
// cross marks); else empty.
std::string write_page_boxes(PdfProfile profile, const canvas::PageGeometry& geometry);

// The closed leaves under their numbers, then the root as object 2.
PdfResult<> write_page_tree(PdfWriter& writer);

// A name tree of 64 entries per node, written bottom-up with the root last
// under `root_id`. The map must not be empty.
PdfResult<> write_name_tree(PdfWriter& writer, uint64_t root_id, const std::map<std::string, uint64_t>& entries);

}  // namespace miraloten::pdf
