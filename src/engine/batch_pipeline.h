// A batch of documents with one CSS rendered on scoped workers while the
// calling thread streams each finished document into one PDF (a file or
// memory), in input order, as soon as it is next. A bounded channel keeps the renderers at
// most a few documents per worker ahead of the writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "core/engine_error.h"
#include "pdf/writer/sink.h"

namespace miraloten::engine {

class PdfEngine;

// Messages the channel holds: four per worker, at most 256.
size_t batch_channel_capacity(size_t workers);

// "1.25ms": two decimals in the largest of s, ms, µs and ns that keeps the
// value at least 1.
std::string format_duration(uint64_t nanoseconds);

// The job of one document in jit_mode "replay": rendered up to its plan,
// which is replayed page by page on the pool (one worker inside a pool job).
core::EngineResult<canvas::Document> render_planned_batch_item(const PdfEngine& engine, std::string_view css,
                                                               size_t index, std::string_view html);

// The bytes of the finished PDF. Errors: the first document's page setup,
// "no documents provided to merge" (after the PDF header is written), the
// first render error received, the writer's I/O errors (a page size other
// than the first document's by more than 0.01 pt among them).
core::EngineResult<uint64_t> run_jit_batch_pipeline(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                                    std::string_view css, pdf::PdfOutput& output);

// The same pipeline appending to `bytes` the PDF of the documents merged
// (write_pdf_buffer_many's bytes), each document's pages written as soon as
// it and all before it are rendered; returns the byte count. The errors are
// those of rendering them all and then write_pdf_buffer_many: the
// lowest-indexed render failure, then the merge's and the writer's.
core::EngineResult<uint64_t> run_merged_batch_pipeline(const PdfEngine& engine, const std::vector<std::string>& htmls,
                                                       std::string_view css, std::vector<uint8_t>& bytes);

}  // namespace miraloten::engine
