// The render-time traces: read back from the draw commands of a rendered
// `Document`, no PDF written. Each returns its dict as an `OpValue` tree,
// keys in the order of its format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "assets/resolve.h"
#include "canvas/command.h"
#include "canvas/meta.h"
#include "canvas/table_semantics.h"
#include "core/op_value.h"
#include "font/faces/registry.h"

namespace miraloten::trace {

// "miraloten.pdf.reading_order_trace.v1": every text draw outside artifacts,
// page by page in drawing order, with its box, tags and owner. Each page's
// commands are released once read, so that the pages and the trace are not
// held whole at once.
core::OpValue export_render_time_reading_order_trace(canvas::Document&& document, const font::FontRegistry& fonts);

// ---- structure trace ----

// The "TH" cells and "TR" rows drawn outside artifacts over all pages.
canvas::EmittedTableStructure structure_trace_collect_pages(std::span<const canvas::Page> pages);

// "miraloten.pdf.structure_trace.v1": tags, artifacts, actual texts and
// table header links of the pages.
core::OpValue build_structure_trace(const canvas::Document& document);

// ---- font resolution trace ----

struct FontUsageKey {
  std::string requested_name;
  std::string resolved_name;
  std::optional<std::string> fallback_reason;
  auto operator<=>(const FontUsageKey&) const = default;
};

struct FontUsageStats {
  std::optional<std::string> sample_text;
  uint64_t text_draw_count = 0;
  uint64_t transformed_text_draw_count = 0;
  uint64_t glyph_run_count = 0;
};

using FontUsageMap = std::map<FontUsageKey, FontUsageStats>;

// The font usage of all pages; forms are followed where they are drawn.
FontUsageMap collect_font_usage(std::span<const canvas::Page> pages);

// "miraloten.font_resolution_trace.v1": each (requested, resolved, reason)
// with its counts and its PDF and raster-preview targets.
core::OpValue export_font_resolution_trace(std::span<const canvas::Page> pages, const font::FontRegistry& fonts);

// ---- pagination trace ----

// The fields of a "__mq_pagination_event" value: name=text pieces split at
// "|", the later of a repeated name winning. Views into the value.
class MarkerFields {
 public:
  explicit MarkerFields(std::string_view value);
  std::optional<std::string_view> get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, std::string_view>> fields_;  // in value order; the last match wins
};
MarkerFields parse_marker_fields(std::string_view value);

// A field in URL-safe base64 without pad, decoded to UTF-8 text; none when
// missing, malformed or not UTF-8.
std::optional<std::string> marker_field_b64_text(const MarkerFields& fields, std::string_view name);

// "miraloten.pagination_trace.v1": the pagination events, page break
// attribution and per-page layout diagnostics. Releases each page's commands
// once read.
core::OpValue export_pagination_trace(canvas::Document&& document, const font::FontRegistry& fonts);

// ---- typography drift and region text alignment ----

struct TextBlock;

// The next block from `cursor` on whose innermost role is "TH" or "TD", or
// whose open roles hold "TR", "TH", "TD" or "TABLE"; advances the cursor
// past it. Null when none is left.
const TextBlock* next_table_like_block(std::span<const TextBlock> blocks, size_t& cursor);

// "miraloten.typography_drift_trace.v1": text blocks likely to read badly
// in print (fragmented words, wide lines, capitals locked in by a substitute
// font, odd character widths). Releases each page's commands once read.
core::OpValue build_typography_drift_trace(canvas::Document&& document, const font::FontRegistry& fonts);

// "miraloten.region_text_alignment_trace.v1": the text of table cells
// grouped into visual rows, dense rows flagged; dense pages without tables.
core::OpValue build_region_text_alignment_trace(const canvas::Document& document, const font::FontRegistry& fonts);

// "miraloten.asset_resolution_trace.v1": every distinct "src" of the
// document's img elements resolved against the engine's assets, once each.
core::OpValue build_asset_resolution_trace(const assets::AssetSet* assets, bool svg_raster_fallback,
                                           std::string_view html);

}  // namespace miraloten::trace
