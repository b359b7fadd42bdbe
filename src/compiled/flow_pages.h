// The compiled-flow page writer of reflowed bindings. The first time a
// prototype page is written it is compiled in full and cut open at its bound
// texts into a paint program (kept per variant serial and page); a later
// record on the same page has its texts spliced into the program: by the
// writer's page encoder, or already by the reflow worker that laid the
// record out, when every page of the record had a program. A program cut
// by another output names that output's fonts: a page is spliced only when
// each of its slots names the font this writer gave the same family, else
// it is compiled again. Tagged profiles compile every page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiled/flow_program.h"
#include "core/engine_error.h"
#include "pdf/content/page_encode.h"
#include "pdf/content/paint_program.h"
#include "pdf/writer/writer.h"

namespace miraloten::compiled {

// The calling thread's state for one batch.
struct FlowPageWriter {
  FlowPageWriter(pdf::PdfWriter& w, std::shared_ptr<pdf::PaintProgramCache> programs)
      : writer(w), cache(std::move(programs)) {}
  pdf::PdfWriter& writer;
  std::shared_ptr<pdf::PaintProgramCache> cache;
  size_t next_link = 0;                          // font links registered so far
  std::vector<bool> link_glyphs_added;           // per font link: its glyphs are in the writer's font
  size_t link_glyphs_count = 0;                  // links whose glyphs were added
  size_t fonts_seen = 0;                         // fonts of the writer when last looked
  std::map<std::string, uint64_t> first_pages;   // family key -> page at which it was first registered
  // Font name -> the family and key the writer resolves it to (the registry
  // does not change during a batch): spares the registry lookups per page.
  struct ResolvedFont {
    std::string family, key;
  };
  std::map<std::string, ResolvedFont, std::less<>> resolved_fonts;
  // Programs whose slots matched this writer's fonts, with their distinct
  // fonts as resolved (held here, so an address is never reused for another).
  std::unordered_map<std::shared_ptr<const pdf::PaintProgram>, std::vector<const ResolvedFont*>> matched_programs;
  // Buffers of content stream objects already written, for reuse.
  std::vector<std::vector<uint8_t>> spent_buffers;
};

// Writes one record (its pages queued in the writer): page size within
// 0.01 pt of the writer's, embedded fonts as the profile asks, the next
// document of the job, every page, then the record's new glyphs.
core::EngineResult<Unit> write_compiled_flow_record(FlowPageWriter& state, uint64_t record, FlowInstance& instance);

// One page of a record: path B (`encoded`, the object a worker made),
// tagged, spliced from a cached program, or compiled and cut into a program
// (serial 0: never cut). `geometry`, when given, is the page's size as
// page_size_from_commands gives it.
core::EngineResult<Unit> write_compiled_flow_page(FlowPageWriter& state, uint64_t serial, uint64_t page,
                                                  std::span<const canvas::Command> commands,
                                                  std::vector<pdf::CompiledTextOverride>& overrides,
                                                  std::optional<pdf::PreparedPageContent> encoded,
                                                  const canvas::PageGeometry* geometry = nullptr);

// The fonts of the writer, in registration order, with their glyphs and
// the page at which each was registered: what a snapshot hands to a later
// batch.
std::vector<pdf::FontLink> flow_font_links(const FlowPageWriter& state);

// On a worker: every page of the record spliced from the programs `view`
// finds, encoded as the settings ask and framed as its content stream
// object; none when a page has no matching program. `geometries` are the
// pages' sizes; buffers are taken from `spare` first.
core::EngineResult<std::optional<std::vector<pdf::PreparedPageContent>>> render_reflow_record_pages(
    pdf::PaintProgramView& view, const FlowInstance& instance, std::span<const canvas::PageGeometry> geometries,
    const pdf::PageEncodeSettings& settings, std::vector<std::vector<uint8_t>>& spare);

}  // namespace miraloten::compiled
