/*
 * Keeps three values per thread, a trace context, a text width override and a recording flag, each
 * behind an accessor that returns a reference to its thread-local cell. The scoped objects
 * exchange a new value into the cell and write the old one back on destruction, so they must end
 * on the thread that made them, in reverse order. The timing and count writers look the context up
 * at the moment they write.
 */
#include "layout/core/layout_trace.h"

#include <algorithm>

#include "layout/core/flowable.h"

namespace miraloten::layout {

namespace {

std::optional<LayoutTraceContext>& trace_cell() {
  thread_local std::optional<LayoutTraceContext> cell;
  return cell;
}

std::optional<Pt>& override_cell() {
  thread_local std::optional<Pt> cell;
  return cell;
}

bool& recording_cell() {
  thread_local bool cell = false;
  return cell;
}

}  // namespace

bool text_constraint_recording() { return recording_cell(); }

ScopedTextConstraintRecording::ScopedTextConstraintRecording(bool on) : previous_(std::exchange(recording_cell(), on)) {}

ScopedTextConstraintRecording::~ScopedTextConstraintRecording() { recording_cell() = previous_; }

const LayoutTraceContext* layout_trace_context() {
  // The pointer aims into this thread's cell, so it must not be kept past the scope that installed
  // the context.
  const auto& cell = trace_cell();
  return cell ? &*cell : nullptr;
}

ScopedLayoutTrace::ScopedLayoutTrace(std::optional<LayoutTraceContext> context)
    : previous_(std::exchange(trace_cell(), std::move(context))) {}

ScopedLayoutTrace::~ScopedLayoutTrace() { trace_cell() = std::move(previous_); }

LayoutInstant layout_timing_start() {
  if (!layout_trace_context()) return std::nullopt;
  return std::chrono::steady_clock::now();
}

void record_layout_timing(std::string_view name, LayoutInstant start) {
  if (!start) return;
  const auto elapsed = std::chrono::steady_clock::now() - *start;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Whole seconds and the remainder are converted apart: 1500000000 ns gives 1 + 0.5 seconds, so
  // 1500 ms.
  const double ms = (double(ns / 1000000000) + double(ns % 1000000000) / 1e9) * 1000.0;
  const LayoutTraceContext* context = layout_trace_context();
  if (context && context->log) context->log->write_span(name, context->doc_id, ms);
}

void record_layout_counts(std::string_view name, std::span<const std::pair<std::string_view, uint64_t>> counts) {
  const LayoutTraceContext* context = layout_trace_context();
  if (context && context->log) context->log->write_counts(name, context->doc_id, counts);
}

std::optional<Pt> text_constraint_width_override() { return override_cell(); }

void draw_inline_item(const Flowable& item, canvas::Canvas& canvas, Pt x, Pt y, Pt available_width,
                      Pt available_height, Pt origin_x, Pt override_width) {
  // A nested draw saves the width of the item around it, so that width is back in force once the
  // inner item is done.
  struct Restore {
    std::optional<Pt> saved;
    ~Restore() { override_cell() = saved; }
  } restore{std::exchange(override_cell(), std::max(override_width, Pt::ZERO))};
  if (item.is_leader()) {
    item.draw_inline(canvas, x, y, available_width, available_height, origin_x);
  } else {
    item.draw(canvas, x, y, available_width, available_height);
  }
}

}  // namespace miraloten::layout
