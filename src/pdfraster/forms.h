// Page-sized forms that carry a whole list of commands (forms drawn with Do,
// shadings), the clip of a BBox entry, and soft masks.
#pragma once

#include "pdfraster/interpreter.h"

namespace miraloten::pdfraster {

// Appends DefineForm "pdf-preview-form-{n}" of the page's size and returns its id.
std::string define_page_form(Commands&& commands, RasterPageContext& context, Commands& out, float page_height);
void draw_page_form(Commands&& commands, RasterPageContext& context, Commands& out, float page_height);
// The BBox of `dict` under `m` as a clip path; nothing without a BBox.
RasterResult<Unit> clip_to_bbox(const PdfDocument& document, const Dictionary& dict, const Matrix6& m, Commands& out,
                                float page_height);

// Places a finished command list on the page: as a page form, or through the
// state's soft mask as a masked form. On failure nothing reaches `out`.
RasterResult<Unit> emit_with_soft_mask(PageRun& run, Commands&& commands, const PageResources& resources,
                                       const PdfGraphicsState& state, Commands& out);
RasterResult<Dictionary> read_group_dictionary(const PdfDocument& document, const PdfObject& object);

// The sh operator: a shading of the resources painted over the current clip.
RasterResult<Unit> paint_shading(PageRun& run, const PdfObject& shading, const PageResources& resources,
                                 const PdfGraphicsState& state, Commands& out);
std::optional<Matrix6> invert_affine(const Matrix6& m);
struct PolygonPoint {
  float x, y;
};
std::vector<PolygonPoint> clip_polygon_half_plane(const std::vector<PolygonPoint>& points, PolygonPoint origin,
                                                  PolygonPoint direction, float threshold, bool keep_below);

}  // namespace miraloten::pdfraster
