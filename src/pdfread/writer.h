// Writing reader objects back out: the exact serializer, the whole-file writer
// with one classic cross-reference section, reference closure and renumbering.
#pragma once

#include <deque>
#include <string>

#include "pdfread/object.h"

namespace miraloten::pdfread {

PdfResult<Unit> serialize_pdf_object(std::string& buffer, const PdfObject& object, uint32_t depth);
PdfResult<Unit> serialize_pdf_dictionary(std::string& buffer, const Dictionary& dictionary, uint32_t depth);
void write_pdf_name(std::string& buffer, std::string_view name);
void format_pdf_real(std::string& buffer, float value);

// Serializes the whole file into memory (steps shared with write_pdf_file).
PdfResult<std::string> build_pdf_file(PdfDocument& document);
// Writes the file only once its bytes read back with the page tree the
// reader sees in `document` (or `expected_pages` pages, for a caller that
// pruned the document first): a written page tree that does not read back
// is an error, and nothing is written.
PdfResult<Unit> write_pdf_file(PdfDocument& document, const std::string& path);
PdfResult<Unit> write_pdf_file(PdfDocument& document, const std::string& path, size_t expected_pages);
// The check of write_pdf_file on built bytes.
PdfResult<Unit> check_written_pages(ByteView bytes, size_t expected_pages);
void compress_stream_object_flate(PdfDocument& document);

void collect_object_references(const PdfObject& object, std::deque<ObjectId>& queue);
void collect_dictionary_references(const Dictionary& dictionary, std::deque<ObjectId>& queue);
void remap_object_references(PdfObject& object, const std::map<ObjectId, ObjectId>& mapping);
void collect_reference_closure(PdfDocument& document);
void renumber_objects(PdfDocument& document, uint32_t first);

}  // namespace miraloten::pdfread
