// Per-thread layout records: the trace context the render pipeline installs
// around pagination (counts and timing spans go to its DebugLog; a thread
// without one records nothing and reads no clock), and the width override
// that inline item drawing keeps in force around one item.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/pt.h"
#include "diag/debug_log.h"

namespace miraloten::canvas {
class Canvas;
}

namespace miraloten::layout {

class Flowable;

struct LayoutTraceContext {
  std::optional<uint64_t> doc_id;
  std::shared_ptr<diag::DebugLog> log;
};

// The calling thread's context, or null.
const LayoutTraceContext* layout_trace_context();

// Installs a context on the calling thread for its lifetime and puts the
// previous one back when it ends.
class ScopedLayoutTrace {
 public:
  explicit ScopedLayoutTrace(std::optional<LayoutTraceContext> context);
  ~ScopedLayoutTrace();
  ScopedLayoutTrace(const ScopedLayoutTrace&) = delete;
  ScopedLayoutTrace& operator=(const ScopedLayoutTrace&) = delete;

 private:
  std::optional<LayoutTraceContext> previous_;
};

using LayoutInstant = std::optional<std::chrono::steady_clock::time_point>;

// The clock, read only when the calling thread has a context.
LayoutInstant layout_timing_start();

// Writes a "perf.span" record of the time since `start` through the thread's
// context; nothing without a start or a context.
void record_layout_timing(std::string_view name, LayoutInstant start);

// Writes a "perf.counts" record through the thread's context, when it has one.
void record_layout_counts(std::string_view name, std::span<const std::pair<std::string_view, uint64_t>> counts);

// Text-constraint recording: while it is on for a thread, the text that
// thread draws records "mq.compile.text.constraint" markers for the compiled
// flow writer. Off on every thread until a scope turns it on.
bool text_constraint_recording();

// Sets the calling thread's recording flag for its lifetime and puts the
// previous value back when it ends.
class ScopedTextConstraintRecording {
 public:
  explicit ScopedTextConstraintRecording(bool on);
  ~ScopedTextConstraintRecording();
  ScopedTextConstraintRecording(const ScopedTextConstraintRecording&) = delete;
  ScopedTextConstraintRecording& operator=(const ScopedTextConstraintRecording&) = delete;

 private:
  bool previous_;
};

// The text constraint width in force on this thread (absent outside an
// inline item's draw).
std::optional<Pt> text_constraint_width_override();

// Draws one inline item with the override set to max(width, 0); leaders get
// the alignment origin. The previous override comes back afterwards, also
// when the draw unwinds.
void draw_inline_item(const Flowable& item, canvas::Canvas& canvas, Pt x, Pt y, Pt available_width,
                      Pt available_height, Pt origin_x, Pt override_width);

}  // namespace miraloten::layout
