// The content interpreter of existing PDF pages: operations of one content
// stream (a page or a form) become draw commands, with the PDF graphics state
// kept here and every path point mapped through the CTM and flipped against
// the page height. Unknown operators and malformed operands are skipped; only
// resources the page needs stop it.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "pdfraster/resources.h"
#include "pdfread/pages.h"

namespace miraloten::pdfraster {

using pdfread::ContentOperation;
using Matrix6 = std::array<float, 6>;  // [a b c d e f]: (x, y) -> (a x + c y + e, b x + d y + f)
inline constexpr Matrix6 kIdentity{1, 0, 0, 1, 0, 0};

// M x N: M applied first.
Matrix6 multiply(const Matrix6& m, const Matrix6& n);

struct SoftMaskRef {
  PdfObject object;  // the SMask value as set, unresolved
  Matrix6 ctm;
};

struct PdfGraphicsState {
  std::string font_name = "Helvetica";
  std::optional<std::string> font_resource;
  std::optional<RasterColorSpace> fill_color_space = RasterColorSpace::of(DeviceFamily::Gray);
  std::optional<RasterColorSpace> stroke_color_space = RasterColorSpace::of(DeviceFamily::Gray);
  std::optional<SoftMaskRef> soft_mask;
  Matrix6 ctm = kIdentity;
  Pt font_size = Pt::from_points(12);
  Matrix6 text_matrix = kIdentity;
  Matrix6 text_line_matrix = kIdentity;
  int32_t text_render_mode = 0;
  float leading = 0, char_spacing = 0, word_spacing = 0, horizontal_scale = 1, rise = 0;
  float fill_alpha = 1, stroke_alpha = 1, fill_alpha_base = 1, stroke_alpha_base = 1;
  // Line width and dash in user space; the canvas takes them in page units,
  // scaled by the CTM's scale, which is the one they were last given at.
  float line_width = 1, dash_phase = 0, stroke_scale = 1;
  std::vector<float> dash;
};

// The forms whose content is being interpreted on this page.
inline constexpr size_t kMaxActiveForms = 64;
using ActiveForms = std::set<ObjectId>;

using Commands = std::vector<canvas::Command>;

// What travels unchanged through one page's interpretation.
struct PageRun {
  const PdfDocument& document;
  ActiveForms& active_forms;
  RasterPageContext& context;
  FontProgramMap& programs;
  float page_height;
};

RasterResult<Unit> interpret_pdf_page_content(PageRun& run, const std::vector<ContentOperation>& operations,
                                              const PageResources& resources, PdfGraphicsState& state,
                                              std::vector<PdfGraphicsState>& save_stack, Commands& out);

// The Do operator for one XObject of the resources.
RasterResult<Unit> draw_xobject(PageRun& run, ObjectId id, const PageResources& resources,
                                const PdfGraphicsState& state, Commands& out);

bool is_path_operator_run(const std::vector<ContentOperation>& operations);
std::optional<Matrix6> matrix_from_array(const PdfObject& object);

// The colour-space names of cs, CS and a shading's ColorSpace.
std::optional<RasterColorSpace> resolve_color_space_name(const PageResources& resources, std::string_view name);

// A device point (x, y) as command coordinates (x, H - y).
inline std::pair<Pt, Pt> page_point(float x, float y, float page_height) {
  return {Pt::from_f32(x), Pt::from_f32(page_height - y)};
}
// A PDF matrix as the command that applies it (b, c and f negated for the y flip).
inline canvas::cmd::ConcatMatrix concat_command(const Matrix6& m) {
  return canvas::cmd::ConcatMatrix{m[0], -m[1], -m[2], m[3], Pt::from_f32(m[4]), Pt::from_f32(-m[5])};
}

}  // namespace miraloten::pdfraster
