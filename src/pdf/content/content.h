// The page content compiler: one list of draw commands (a page, a form body
// or a vector soft mask) into the bytes of a PDF content stream. Every
// resource the bytes name (fonts, Type3 fonts, images, shadings, forms,
// graphics states, optional content) is registered in the writer, and
// tagged pages append their structure elements to `struct_elements`.
//
// Coordinates: commands are top-down; every absolute y is written as H - y,
// H being the content height of the compile. No flipping matrix is written.
// Lengths go out on the thousandths grid with 3 decimals, unit-less factors
// with 6.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "canvas/meta.h"
#include "pdf/content/pages.h"
#include "pdf/writer/shaped_run.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// A bound text of a compiled document, replacing the text of the command at
// `command_index` (DrawStringTransformed when `transformed`, else DrawString).
struct CompiledTextOverride {
  uint64_t command_index = 0;
  bool transformed = false;
  std::string text;
  Pt x;
  std::optional<ShapedRun> shaped_run;
};

// Where an overridden text object landed in the content.
struct TextPaintSlot {
  std::string font_name;
  bool transformed = false;
  float m00 = 1, m01 = 0, m10 = 0, m11 = 1;  // transformed only
  Pt y;
  uint64_t command_index = 0;
  Pt font_size;
  size_t content_start = 0, content_end = 0;  // before "BT", after "ET\n"
};

// The state of one compile.
struct PageContentState {
  std::string content;
  Pt content_height;
  bool tagged_page = false;
  std::string font_name = "Helvetica";
  Pt font_size = Pt::from_points(12);
  canvas::Color fill_color;
  uint8_t text_rendering_mode = 0;

  struct Saved {
    std::string font_name;
    Pt font_size;
    canvas::Color fill_color;
    uint8_t text_rendering_mode = 0;
  };
  std::vector<Saved> saved_states;
  // Open structure elements with whether their tag opened a marked-content
  // sequence (an EMC closes only what was opened).
  struct OpenElement {
    size_t index = 0;
    bool sequence = false;
  };
  std::vector<OpenElement> open_elements;
  std::vector<uint8_t> marked_content_kinds;  // 1 artifact, 0 optional content
  uint32_t artifact_depth = 0;
  uint32_t suppressed_tag_depth = 0;
  bool auto_artifact_open = false;
  // Every open "q" (Q) and marked-content sequence (E) in opening order,
  // closed innermost first at the end of the stream.
  std::string open_closers;
};

// The tagged profiles: pages (not forms) get marked content and elements.
bool profile_tags_pages(PdfProfile profile);

// Compiles `commands` with content height `content_height`. `is_page` with a
// tagged profile writes tags; `overrides` must be sorted by strictly
// increasing command index; `paint_slots`, when given, receives one slot per
// drawn override. Only the bytes return: everything else stays in the writer.
// `stream`, when given, receives the bytes in pieces while they are made.
PdfResult<std::vector<uint8_t>> compile_page_content(PdfWriter& writer, std::span<const canvas::Command> commands,
                                                     Pt content_height, bool is_page, uint64_t page_index,
                                                     std::span<const CompiledTextOverride> overrides = {},
                                                     std::vector<TextPaintSlot>* paint_slots = nullptr,
                                                     codec::ZlibRangeCoder* stream = nullptr);

// A page: its geometry from its own markers (the writer's page size as the
// default), compiled, then framed by the page transform and the edge scale.
PdfResult<std::vector<uint8_t>> compile_page_stream(PdfWriter& writer, std::span<const canvas::Command> commands,
                                                    uint64_t page_index);
// With `stream`, the framed bytes are appended to it while the page compiles.
PdfResult<std::vector<uint8_t>> compile_page_stream_with_geometry(PdfWriter& writer,
                                                                  std::span<const canvas::Command> commands,
                                                                  uint64_t page_index,
                                                                  const canvas::PageGeometry& geometry,
                                                                  codec::ZlibRangeCoder* stream = nullptr);

// "q\n{matrix} cm\n" content "Q\n" for bleed and rotation; unchanged without.
std::vector<uint8_t> wrap_page_content_transform(std::vector<uint8_t> content, const canvas::PageGeometry& geometry);
// "q\n0.99999996 0 0 0.99999996 0 {t} cm\n" content "Q\n": keeps the top edge
// of the media fixed and pulls the rest in by 4e-8.
std::vector<uint8_t> wrap_page_content_edge_scale(std::vector<uint8_t> content, Pt media_height);

// The compiler of write_single_stream.
class StreamPageContentCompiler final : public PageContentCompiler {
 public:
  PdfResult<std::vector<uint8_t>> compile_page_stream(PdfWriter& writer, std::span<const canvas::Command> commands,
                                                      uint64_t page_index) override;
  PdfResult<std::vector<uint8_t>> compile_and_stream_page(PdfWriter& writer, std::span<const canvas::Command> commands,
                                                          uint64_t page_index, const canvas::PageGeometry& geometry,
                                                          codec::ZlibRangeCoder& stream) override;
};

}  // namespace miraloten::pdf
