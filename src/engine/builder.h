// The engine's whole configuration in one plain record, EngineBuilder, with
// the records it holds: margins, the running header and footer bands, the
// HTML header block, the watermark, page-data operations and the output
// intent. The builder only stores values: every value is checked before a
// setter is called (the option parsers, options.h) or in build()
// (engine.h). The engine keeps the builder it was built from as its
// configuration and rebuilds from changed copies of it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/asset.h"
#include "core/pt.h"
#include "finalize/template_binding.h"
#include "layout/core/page_data.h"
#include "pdf/writer/options.h"

namespace miraloten::engine {

using miraloten::Pt;

// Red, green and blue in 0..1.
using Rgb = std::array<float, 3>;

struct Margins {
  Pt top, right, bottom, left;
  static Margins all(Pt side) { return {side, side, side, side}; }
  bool operator==(const Margins&) const = default;
};

// A running header or footer of plain text. For the header `y` is the
// baseline's distance below the top edge, for the footer its distance above
// the bottom edge; `x` counts from the left edge.
struct TextBand {
  std::string font_name;
  std::optional<std::string> first, each, last;
  Pt font_size, x, y;
  Rgb color{};
  bool operator==(const TextBand&) const = default;
};

// A running header of HTML, drawn into its box (y downwards from the top).
struct HtmlHeaderBlock {
  std::optional<std::string> first, each, last;
  Pt x, y, width, height;
  bool operator==(const HtmlHeaderBlock&) const = default;
};

enum class WatermarkKind : uint8_t { Text, Html, Image };
enum class WatermarkLayer : uint8_t { Background, Overlay };
enum class WatermarkSemantics : uint8_t { Visual, Artifact, Ocg };

struct Watermark {
  WatermarkKind kind = WatermarkKind::Text;
  std::string content;  // the text, the HTML or the image reference
  std::string font_name;
  Pt font_size;
  float opacity = 0;
  float rotation_deg = 0;
  Rgb color{};
  WatermarkLayer layer = WatermarkLayer::Overlay;
  WatermarkSemantics semantics = WatermarkSemantics::Artifact;
  bool operator==(const Watermark&) const = default;
};

// Font "Helvetica", 48 pt, opacity 0.15, rotation 0, grey 0.6, overlay,
// artifact.
Watermark watermark_text_spec(std::string text);
Watermark watermark_html_spec(std::string html);
Watermark watermark_image_spec(std::string reference);

// How the values of one page-data key are gathered over a document's pages
// (the page-data record's own operation).
using PageDataOp = layout::PageDataOp;
using PageDataKind = layout::PageDataOp::Kind;

// "every", "count", "sum" or "sum:<scale>" (trimmed, ASCII case folded,
// scale: an optional "+" and decimal digits fitting 32 bits); none otherwise.
std::optional<PageDataOp> parse_paginated_context_op(std::string_view text);

// The ICC bytes (never empty), the trimmed identifier ("Custom" by default),
// the info text and the component count (1, 3 or 4).
using OutputIntentOptions = pdf::OutputIntentSettings;

enum class JitMode : uint8_t { Off, Plan, PlanAndReplay };

inline constexpr std::string_view default_font_name = "Helvetica";
inline constexpr std::string_view default_jit_log_path = "miraloten_jit.log";
inline constexpr std::string_view default_perf_log_path = "miraloten_perf.log";

// The writer's options as the engine keeps them: one record, so that what a
// caller sets is what the writer reads.
using WriterOptions = pdf::PdfWriterOptions;


struct EngineBuilder {
  std::optional<Watermark> watermark;
  std::vector<std::string> font_dirs;
  std::vector<std::string> font_files;
  assets::AssetList assets;  // replaced by PdfEngine::register_bundle
  WriterOptions writer_options = default_writer_options();
  std::optional<std::string> jit_log_path;
  std::optional<std::string> perf_log_path;
  std::optional<TextBand> header;
  std::optional<TextBand> footer;
  std::optional<finalize::TemplateBinding> template_binding;
  std::optional<HtmlHeaderBlock> header_html;
  Pt page_width = Pt::from_milli(595280);
  Pt page_height = Pt::from_milli(841890);
  Margins margins = Margins::all(Pt::from_points(36));
  uint64_t lazy_max_passes = 4;
  double lazy_budget_ms = 50.0;
  std::optional<std::unordered_map<std::string, PageDataOp>> paginated_context;
  // Only the keyed pages are held, however large their numbers.
  std::map<uint64_t, Margins> page_margins;
  bool page_size_set = false;
  bool margins_set = false;
  bool svg_as_form = false;
  bool svg_raster_fallback = true;
  bool shaped_measurement = true;
  bool perf_log_enabled = false;
  bool layout_strategy = false;  // lazy when true
  bool accept_lazy_layout_cost = false;
  JitMode jit_mode = JitMode::Off;

  static EngineBuilder default_builder() { return {}; }
  static WriterOptions default_writer_options();

  // Lengths arrive as 32-bit floats and become Pt (a non-finite one gives 0).
  void set_header(std::optional<std::string> first, std::optional<std::string> each,
                  std::optional<std::string> last, std::string font_name, float x, float y, float font_size,
                  Rgb color);
  void set_footer(std::optional<std::string> first, std::optional<std::string> each,
                  std::optional<std::string> last, std::string font_name, float x, float y, float font_size,
                  Rgb color);
  void set_header_html(std::optional<std::string> first, std::optional<std::string> each,
                       std::optional<std::string> last, float x, float y, float width, float height);
  void set_watermark(Watermark value) { watermark = std::move(value); }
  void set_output_intent(OutputIntentOptions value) { writer_options.output_intent = std::move(value); }
  void set_pdf_vt_job(pdf::PdfVtJob job) { writer_options.pdf_vt_job = std::move(job); }
  void set_template_binding(finalize::TemplateBinding binding) { template_binding = std::move(binding); }
  void set_paginated_context(std::unordered_map<std::string, PageDataOp> map) { paginated_context = std::move(map); }
  // Page 0 changes nothing; another page replaces its entry and sets margins_set.
  void page_margin(uint64_t page, Margins value);
  void add_font_dir(std::string path) { font_dirs.push_back(std::move(path)); }
  void add_font_file(std::string path) { font_files.push_back(std::move(path)); }

  // A deep copy: the builder shares nothing with its copies.
  EngineBuilder clone() const { return *this; }
};

}  // namespace miraloten::engine
