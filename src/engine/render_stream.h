// A PDF written while its document is laid out: each page goes to the
// writer once the next one is finished, and is let go once written, so a
// long document holds a page or two at a time instead of all its pages.
// The output is byte for byte that of laying every page out first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/engine_error.h"
#include "engine/render.h"
#include "pdf/writer/sink.h"

namespace miraloten::engine {

// Whether the pages of `input` can be written as they are laid out: held
// packed for the writer alone, one layout pass, no page hook that reads the
// page count (running content), a profile without a job that counts the
// pages first (pdfvt1), no performance log (its lines keep their order) and
// no layout debug output (an abandoned layout would write it twice).
bool can_stream_pages(const PdfEngine& engine, const PreparedRenderInput& input);

// Renders `input` (hold_packed, see can_stream_pages) into `output`, each
// page written as the layout goes; the bytes written in total. Nothing
// (std::nullopt) when a page asked for the page pass (a shrink to fit or a
// continuation): the caller discards what was written and renders again
// the held way. Errors come as without streaming: the layout's first, then
// the writer's first.
EngineResult<std::optional<uint64_t>> render_streamed(const PdfEngine& engine, PreparedRenderInput&& input,
                                                      pdf::PdfOutput& output);

// The most pages a streamed render held at once in this process (for tests).
size_t streamed_pages_held_peak();

}  // namespace miraloten::engine
