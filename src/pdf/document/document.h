// Document assembly: after every page is written, write_pdf_document writes
// the objects of the document as a whole in one fixed order (fonts,
// optional content groups, the shared resources dictionary, the page tree,
// structure tree, document parts, metadata), then the Catalog, one classic
// cross-reference table and the trailer, and reports the writer's
// statistics to the attached logs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "diag/debug_log.h"
#include "pdf/content/pages.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// Finishes the output and returns the total number of bytes of the file.
// The writer is only dropped afterwards, whatever the result.
PdfResult<uint64_t> write_pdf_document(PdfWriter& writer);

// One document into one finished PDF over `sink`: begin_pdf_output,
// write_single_stream with document index 0, write_pdf_document.
PdfResult<uint64_t> write_pdf_output(const canvas::Document& document,
                                     const std::optional<FontFamilyLookup>& font_registry,
                                     const PdfWriterOptions& options, PdfSink sink, PageContentCompiler& compiler,
                                     std::shared_ptr<diag::DebugLog> jit_log = nullptr,
                                     std::shared_ptr<diag::DebugLog> perf_log = nullptr);

// The same into a memory buffer.
PdfResult<uint64_t> write_pdf_buffer(const canvas::Document& document,
                                     const std::optional<FontFamilyLookup>& font_registry,
                                     const PdfWriterOptions& options, std::vector<uint8_t>& buffer,
                                     PageContentCompiler& compiler,
                                     std::shared_ptr<diag::DebugLog> jit_log = nullptr,
                                     std::shared_ptr<diag::DebugLog> perf_log = nullptr);

// "<< /{name} {n} 0 R ... >>" with the names as they are; "<<  >>" when empty.
std::string format_resource_entries(std::span<const ResourceEntry> entries);

}  // namespace miraloten::pdf
