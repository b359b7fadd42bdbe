// Page tree, inherited attributes, page content and content tokens. (Page text
// runs, which need the fonts, live in pdfraster/text_runs.h.)
#pragma once

#include <set>
#include <variant>

#include "pdfread/object.h"

namespace miraloten::pdfread {

using PageMap = std::map<uint32_t, ObjectId>;

PageMap collect_pdf_pages(const PdfDocument& document);
// The pages the trailer's Root reaches through its page tree, in order,
// without collect_pdf_pages's fallback to every /Type /Page object.
std::vector<ObjectId> page_tree_pages(const PdfDocument& document);
void walk_page_tree(const PdfDocument& document, ObjectId node, std::vector<ObjectId>& pages,
                    std::set<ObjectId>& visited);
PdfResult<const PdfObject*> inherited_media_box(const ObjectTable& objects, ObjectId page);
PdfResult<const PdfObject*> inherited_resources(const ObjectTable& objects, ObjectId page);
PdfResult<const PdfObject*> inherited_crop_box(const ObjectTable& objects, ObjectId page);
// The page's decoded content streams joined, each ending on a line break. The
// joined content of one page is capped like a single stream's output.
PdfResult<Bytes> page_content_bytes(const PdfDocument& document, ObjectId page);
PdfResult<Bytes> page_content_bytes_limited(const PdfDocument& document, ObjectId page, uint64_t limit);
PdfResult<Unit> guard_content_nesting(const PdfDocument& document, const PdfObject& value, Bytes& content,
                                      uint32_t depth, uint64_t limit = FILTER_OUTPUT_LIMIT);

struct ContentOperation {
  std::string operator_;
  std::vector<PdfObject> operands;
};

PdfResult<std::vector<ContentOperation>> tokenize_content_stream(ByteView content);
// Tokenizes; when that fails and the data holds BI, cuts inline images out and
// tries again. The error is the first tokenizer error.
PdfResult<std::vector<ContentOperation>> tokenize_content_without_inline_images(ByteView content);

}  // namespace miraloten::pdfread
