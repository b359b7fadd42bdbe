// The render-time reading-order trace.
#include "canvas/packed.h"
#include "trace/pdf_text.h"
#include "trace/render_traces.h"
#include "trace/text_blocks.h"

namespace miraloten::trace {

namespace {

using core::OpValue;

// Moves the text, the role and the tag path out of the block, so a block can be converted just
// once.
OpValue block_value(TextBlock& block) {
  const float x = block.bbox[0], y = block.bbox[1];
  // The box is stored as two corners and reported as a corner plus a size, with negative
  // differences clamped to zero. {10, 20, 60, 32} gives w 50 and h 12; with 4 in place of 60, w
  // would be 0.
  const float w = block.bbox[2] - x > 0 ? block.bbox[2] - x : 0.0f;
  const float h = block.bbox[3] - y > 0 ? block.bbox[3] - y : 0.0f;
  OpValue owner = owner_metadata_dict(block.owner);
  return OpValue::Dict{{"index", block.index},
                       {"command_index", block.command_index},
                       {"kind", block.kind},
                       {"text", std::move(block.text)},
                       {"x", x},
                       {"y", y},
                       {"w", w},
                       {"h", h},
                       {"bbox", OpValue::Dict{{"x", x}, {"y", y}, {"w", w}, {"h", h}}},
                       {"top_role", std::move(block.top_role)},
                       {"tag_path", OpValue::str_list(std::move(block.tag_path))},
                       {"owner", std::move(owner)}};
}

}  // namespace

// Takes one page at a time through unpacking, measuring, scanning, release and conversion. The
// document comes in as an rvalue because its pages lose their commands on the way, so the caller
// cannot run another trace over them afterwards.
OpValue export_render_time_reading_order_trace(canvas::Document&& document, const font::FontRegistry& fonts) {
  OpValue::List pages;
  pages.reserve(document.pages.size());
  uint64_t total_blocks = 0, non_empty = 0, artifacts = 0, untagged = 0, draw_forms = 0, define_forms = 0;
  for (size_t i = 0; i < document.pages.size(); ++i) {
    // Has to run before the commands are read. The reference taken on the next line points into
    // the page and must not be used after the release below.
    canvas::unpack_page(document.pages[i]);
    const std::vector<canvas::Command>& commands = document.pages[i].commands;
    // Worked out before the scan, which needs the page height.
    const canvas::PageGeometry size =
        canvas::page_size_from_commands(commands, document.page_size.width, document.page_size.height);
    TextBlockScan scan = collect_diag_scope_events(commands, size.height, fonts);
    // The blocks are still read below, so a scan result must not point into the commands given up
    // here.
    release_page_commands(document.pages[i]);
    OpValue::List blocks;
    blocks.reserve(scan.blocks.size());
    for (TextBlock& block : scan.blocks) blocks.push_back(block_value(block));
    // Converting the blocks emptied their strings but not the vector, so its size is still right
    // here and in the page's block_count.
    bump(total_blocks, scan.blocks.size());
    if (!scan.blocks.empty()) bump(non_empty);
    bump(artifacts, scan.artifact_text_blocks_excluded);
    bump(untagged, scan.untagged_text_blocks);
    bump(draw_forms, scan.draw_form_count);
    bump(define_forms, scan.define_form_count);
    pages.push_back(OpValue::Dict{{"page_index", i},
                                  {"page", i + 1},
                                  {"width", size.width.to_f32()},
                                  {"height", size.height.to_f32()},
                                  {"block_count", scan.blocks.size()},
                                  {"blocks", std::move(blocks)},
                                  {"draw_form_count", scan.draw_form_count},
                                  {"define_form_count", scan.define_form_count},
                                  {"artifact_text_blocks_excluded", scan.artifact_text_blocks_excluded}});
  }
  OpValue::List warnings;
  // One warning covers the whole document, however many pages draw forms; the pages' own
  // draw_form_count values show where they are.
  if (draw_forms > 0)
    warnings.push_back(OpValue::Dict{
        {"code", "RENDER_TIME_TRACE_DRAW_FORM_PRESENT"},
        {"message", "Render-time reading-order trace excludes text inside drawn form XObjects (seed limitation)."}});
  OpValue summary = OpValue::Dict{{"page_count", document.pages.size()},
                                  {"total_blocks", total_blocks},
                                  {"non_empty_pages", non_empty},
                                  {"artifact_text_blocks_excluded", artifacts},
                                  {"untagged_text_blocks", untagged},
                                  {"draw_form_count_total", draw_forms},
                                  {"define_form_count_total", define_forms}};
  return OpValue::Dict{{"schema", "miraloten.pdf.reading_order_trace.v1"},
                       {"schema_version", 1},
                       {"seed_only", true},
                       {"extractor", "render_time_commands"},
                       {"source", "engine_render_time"},
                       {"ok", true},
                       {"pages", std::move(pages)},
                       {"summary", std::move(summary)},
                       {"warnings", std::move(warnings)},
                       {"generated_at_unix_ms", unix_time_ms()}};
}

}  // namespace miraloten::trace
