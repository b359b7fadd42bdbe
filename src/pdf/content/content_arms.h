// The arms of the page content compiler that live in their own files, and
// the helpers they share. Internal to src/pdf/.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pdf/content/content.h"

namespace miraloten::pdf {

// One running compile.
struct ContentCompile {
  PdfWriter& w;
  PageContentState& s;
  std::string& out;  // == s.content
  Pt H;
};

inline bool writer_cmyk(const PdfWriter& w) { return w.options.color_space == OutputColorSpace::Cmyk; }

// thousandths(H) - thousandths(y) [- thousandths(height)].
inline int64_t flip_milli(Pt H, Pt y) { return H.to_milli() - y.to_milli(); }
inline int64_t flip_box_milli(Pt H, Pt y, Pt height) { return H.to_milli() - y.to_milli() - height.to_milli(); }

// Refused under PDF/A-1, which forbids transparency: "{profile} forbids
// transparency: {construct}".
PdfResult<> check_transparency_allowed(const PdfWriter& w, std::string_view construct);

// Arms (each appends to c.out and registers resources in c.w).
PdfResult<> draw_image_command(ContentCompile& c, const canvas::cmd::DrawImage& d);
PdfResult<> shading_fill_command(ContentCompile& c, const canvas::Shading& shading);
PdfResult<> draw_form_command(ContentCompile& c, const canvas::cmd::DrawForm& d);
PdfResult<> draw_filtered_form_command(ContentCompile& c, const canvas::cmd::DrawFilteredForm& d);
// The filtered forms drawn by a command list that are not embedded yet,
// rasterised and encoded on worker threads while the list compiles: a draw
// takes its raster when it is ready, or makes it itself when no worker has
// started it. Ending the value (the compile is over, or has failed) lets the
// workers finish the raster they are on and joins them.
class FilterRasterJobs {
 public:
  struct Batch;
  FilterRasterJobs() = default;
  FilterRasterJobs(FilterRasterJobs&&) noexcept = default;
  FilterRasterJobs& operator=(FilterRasterJobs&&) = delete;
  ~FilterRasterJobs();
  std::shared_ptr<Batch> batch;
};
FilterRasterJobs prepare_filtered_rasters(PdfWriter& w, std::span<const canvas::Command> commands, bool is_page);
PdfResult<> draw_masked_form_command(ContentCompile& c, const canvas::cmd::DrawMaskedForm& d);
void draw_glyph_run_command(ContentCompile& c, const canvas::cmd::DrawGlyphRun& d);
PdfResult<> draw_synthetic_bold_command(ContentCompile& c, const canvas::cmd::DrawSyntheticBoldGlyphRun& d);

// Registers a definition; see forms.cpp for the rules on repeated ids.
void register_form_definition(PdfWriter& w, const std::string& id, Pt width, Pt height,
                              const std::vector<canvas::Command>& commands, bool isolated);
// The opacity ExtGState of (fill, stroke) thousandths, made on first use.
PdfResult<std::string> write_opacity_ext_gstate(PdfWriter& w, uint16_t fill, uint16_t stroke);
// Writes an ExtGState object of the given dictionary under the next GS name
// and lists it among the page resources; that name.
PdfResult<std::string> write_ext_gstate(PdfWriter& w, std::string_view body);

}  // namespace miraloten::pdf
