/*
 * Renders content that is handed on as pixels: one draw command is replayed into a private surface
 * that covers just its box, and the result is cut out with its position in points. The form entry
 * points snap the box outward to pixels, place the command relative to the snapped corner, let
 * replay run it, and trim by what was painted or by the bounds the run reported. Mask layers take
 * a shorter way, with a surface the size of the mask and one byte per pixel. An empty optional
 * means nothing to draw, an error that the sizes or the run failed. The entry points that
 * rasterise hold the thread's sample factor at 8 until they return.
 */
#include "raster/fallback.h"

#include <algorithm>
#include <cmath>

#include "raster/coverage.h"
#include "raster/interpreter.h"
#include "raster/surface.h"

namespace miraloten::raster {

namespace {

// Raises the thread's sample factor to 8 for one call.
class SampleFactorScope {
 public:
  // saved_ is initialised before the body overwrites the thread's value. The destructor puts it
  // back on every return path, early error returns included, so later drawing on this thread is
  // unaffected.
  SampleFactorScope() : saved_(sample_factor()) { sample_factor() = 8; }
  ~SampleFactorScope() { sample_factor() = saved_; }

 private:
  uint32_t saved_;
};

// C++ division truncates toward zero, so an inexact quotient of operands with different signs is
// stepped down by one: -7 / 2 gives -3 and becomes -4. The 128-bit dividend holds milli-points
// times DPI without overflow.
int64_t floor_div(__int128 a, int64_t b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return int64_t(q);
}
// Uses ceil(a / b) = -floor(-a / b): for 7 / 2, floor_div(-7, 2) is -4, so the result is 4.
int64_t ceil_div(__int128 a, int64_t b) { return -floor_div(-a, b); }

Pt milli_to_pt_div(int64_t px, uint32_t dpi) {
  // px * 72 / dpi points, to the nearest milli-point.
  const __int128 m = __int128(px) * 72000;
  // Half the divisor is added to the magnitude, so halves round away from zero and -px gives
  // exactly the negative of px. One pixel at 110 DPI is 72000 / 110 = 654.5, which becomes 655
  // milli-points.
  const __int128 q = m >= 0 ? (m + dpi / 2) / dpi : -((-m + dpi / 2) / dpi);
  return Pt::from_milli(int64_t(q));
}

// Half-open pixel ranges, [x0, x1) by [y0, y1). They are signed because a widened box may start at
// -1.
struct Box {
  int64_t x0, y0, x1, y1;
};

// The box in page pixels, or none when empty.
std::optional<Box> pixel_box(Pt x, Pt y, Pt width, Pt height, uint32_t dpi, int64_t W, int64_t H, bool widen) {
  // The far edges are summed as points before the conversion, then starts round down and ends
  // round up, so every pixel the box touches is included. At 96 DPI, x = 10 pt and width = 10 pt
  // give 13.33 and 26.67, hence pixels 13 to 27.
  const int64_t xm = x.to_milli(), ym = y.to_milli();
  const int64_t xe = (x + width).to_milli(), ye = (y + height).to_milli();
  Box b{floor_div(__int128(xm) * dpi, 72000), floor_div(__int128(ym) * dpi, 72000),
        ceil_div(__int128(xe) * dpi, 72000), ceil_div(__int128(ye) * dpi, 72000)};
  // The margin pixel on each side may lie just off the page, so the clamp runs from -1 to W + 1.
  // Clamping to 0..W would take the margin from a box that touches the page edge.
  if (widen) {
    b = Box{std::clamp<int64_t>(b.x0 - 1, -1, W + 1), std::clamp<int64_t>(b.y0 - 1, -1, H + 1),
            std::clamp<int64_t>(b.x1 + 1, -1, W + 1), std::clamp<int64_t>(b.y1 + 1, -1, H + 1)};
  } else {
    b = Box{std::clamp<int64_t>(b.x0, 0, W), std::clamp<int64_t>(b.y0, 0, H), std::clamp<int64_t>(b.x1, 0, W),
            std::clamp<int64_t>(b.y1, 0, H)};
  }
  // A box wholly off the page collapses here, because the clamp moves both of its ends to the same
  // limit.
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return std::nullopt;
  return b;
}

// True when the filter changes colours and blurs nothing, so its effect needs no room beyond a
// one-pixel margin. A non-empty operation list decides alone, and the fixed fields are then not
// read. A list of unblurred shadows without a colour function gives false.
bool pointwise_filter(const canvas::PaintFilterSpec& f) {
  using namespace canvas::filter_op;
  if (!f.operations.empty()) {
    bool colour = false;
    for (const canvas::FilterOperation& op : f.operations) {
      // Relies on the order of the variant's alternatives: 0 to 6 are the colour functions, the
      // same numbers apply_filter_stage switches on. Reordering the variant would break both
      // places.
      if (op.index() <= 6) {
        colour = true;
      } else if (auto* d = std::get_if<DropShadow>(&op)) {
        if (d->spec.blur_radius > Pt::ZERO) return false;
      } else {
        return false;
      }
    }
    return colour;
  }
  if (f.blur_radius > Pt::ZERO) return false;
  for (const auto& s : f.drop_shadows)
    if (s.blur_radius > Pt::ZERO) return false;
  // Differences up to 1e-6 count as neutral, so a filter whose fields are all at their neutral
  // values is not pointwise.
  auto off = [](float v, float neutral) { return std::fabs(v - neutral) > 1e-6f; };
  return off(f.saturate, 1) || off(f.brightness, 1) || off(f.contrast, 1) || off(f.opacity, 1) || off(f.invert, 0) ||
         off(f.sepia, 0) || off(f.hue_rotate, 0);
}

struct Trim {
  uint32_t v, u, t, o;  // [v, t) x [u, o)
};

// Looks at the alpha byte alone and returns the smallest box around the pixels where it is not 0,
// or none when there are none.
std::optional<Trim> painted_box(const RasterSurface& s) {
  uint32_t x0 = s.width, y0 = s.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < s.height; ++y) {
    // The row's first and last painted pixels bound it.
    const uint8_t* row = s.pixel(0, y);
    uint32_t first = 0;
    while (first < s.width && row[size_t(first) * 4 + 3] == 0) ++first;
    // A row without paint must be skipped here: the scan from the right has no bound of its own
    // and stops only because a painted pixel exists.
    if (first == s.width) continue;
    uint32_t last = s.width;
    while (row[size_t(last - 1) * 4 + 3] == 0) --last;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y + 1;
  }
  // Without a painted row x0 is still the width and x1 still 0.
  if (x0 >= x1) return std::nullopt;
  return Trim{x0, y0, x1, y1};
}

// Copies the trimmed rows into a tightly packed buffer. The corner moves by the pixels cut off,
// turned into points: 4 columns at 96 DPI shift x by 4 * 72 / 96 = 3 pt.
FallbackRaster cut(const RasterSurface& s, const Trim& t, Pt ox, Pt oy, uint32_t dpi) {
  FallbackRaster r;
  r.width = t.t - t.v;
  r.height = t.o - t.u;
  r.pixels.reserve(size_t(r.width) * r.height * 4);
  for (uint32_t y = t.u; y < t.o; ++y) {
    const uint8_t* row = s.pixel(t.v, y);
    r.pixels.insert(r.pixels.end(), row, row + size_t(r.width) * 4);
  }
  const float k = 72.0f / float(dpi);
  r.x = ox + Pt::from_f32(float(t.v) * k);
  r.y = oy + Pt::from_f32(float(t.u) * k);
  return r;
}

Error size_error(const char* what, uint64_t w, uint64_t h, uint32_t dpi) {
  return Error{std::string("invalid ") + what + " raster size " + std::to_string(w) + "x" + std::to_string(h) +
               " at " + std::to_string(dpi) + " DPI"};
}

// The private raster of one command replayed in its box.
struct Replay {
  // ox and oy are the position of the surface's top-left pixel in page points. The state is kept
  // after the run because rasterize_filtered_form reads filtered_bounds from it.
  RasterSurface surface;
  Pt ox, oy;
  RasterState state;
};

// Works out the box again from the same page size, rectangle, DPI and widen flag as the caller.
// These must agree, since the caller has already placed the command relative to this box's corner.
Result<std::optional<Replay>, Error> replay(const char* what, Pt page_width, Pt page_height, Pt x, Pt y, Pt width,
                                            Pt height, uint32_t dpi, bool widen, const canvas::Command& command,
                                            RasterResources& resources) {
  MQ_TRY(uint32_t W, pixels_from_milli_points(page_width.to_milli(), dpi));
  MQ_TRY(uint32_t H, pixels_from_milli_points(page_height.to_milli(), dpi));
  auto box = pixel_box(x, y, width, height, dpi, W, H, widen);
  if (!box) return std::optional<Replay>();
  const uint64_t bw = uint64_t(box->x1 - box->x0), bh = uint64_t(box->y1 - box->y0);
  // Refused before the pixels exist.
  if (bw * bh > kMaxSurfacePixels) return err(size_error(what, bw, bh, dpi));
  Replay r;
  r.ox = milli_to_pt_div(box->x0, dpi);
  r.oy = milli_to_pt_div(box->y0, dpi);
  // The size in points is derived from the snapped pixel box, not from the requested width and
  // height, so that it matches the surface.
  const Pt box_h = milli_to_pt_div(box->y1 - box->y0, dpi);
  const Pt box_w = milli_to_pt_div(box->x1 - box->x0, dpi);
  r.surface = RasterSurface::filled(uint32_t(bw), uint32_t(bh));
  const float s = float(dpi) / 72.0f;
  // Flips the vertical axis: y = box_h lands on device row 0 and y = 0 on the bottom edge. For 100
  // rows at 96 DPI, box_h is 75 pt and s is 1.333, so y = 75 gives 0 and y = 0 gives 100.
  const RasterTransform base{s, 0, 0, -s, 0, s * box_h.to_f32()};
  std::vector<RasterState> stack;
  RasterPath path;
  // The box takes the place of the page: its height and width are passed as the page's would be,
  // and the command list is a span over one command.
  MQ_TRY(Unit done, rasterize_commands(r.surface, std::span(&command, 1), base, r.state, box_h.to_f32(),
                                       box_w.to_f32(), stack, path, resources));
  (void)done;
  return std::optional<Replay>(std::move(r));
}

// Keeps the resolution at 72 or more, which also keeps a DPI of 0 away from the divisions above.
// Each entry point applies it before any other use of dpi.
uint32_t effective_dpi(uint32_t dpi) { return dpi < 72 ? 72 : dpi; }

}  // namespace

// Registers the form under a fixed id, draws it with one filtered-form command, then chooses the
// trim: the bounds the run reported, else a rule for pointwise filters, else the painted box.
Result<std::optional<FallbackRaster>, Error> rasterize_filtered_form(
    Pt page_width, Pt page_height, Pt form_width, Pt form_height, std::span<const canvas::Command> form_commands,
    Pt x, Pt y, Pt width, Pt height, const canvas::PaintFilterSpec& filter, bool css_shadow, uint32_t dpi,
    const font::FontRegistry*, bool use_shaping) {
  dpi = effective_dpi(dpi);
  SampleFactorScope scope;
  const bool pointwise = pointwise_filter(filter);
  RasterResources resources;
  resources.use_shaping = use_shaping;
  static const std::string kId = "__miraloten_filtered_form";
  resources.forms.emplace(kId, std::make_shared<const RasterForm>(RasterForm{
                                   std::vector<canvas::Command>(form_commands.begin(), form_commands.end()),
                                   form_width, form_height, false}));
  // The command is placed relative to the raster's origin below, which
  // depends on the box; a first pass finds the box.
  MQ_TRY(uint32_t W, pixels_from_milli_points(page_width.to_milli(), dpi));
  MQ_TRY(uint32_t H, pixels_from_milli_points(page_height.to_milli(), dpi));
  auto box = pixel_box(x, y, width, height, dpi, W, H, pointwise);
  if (!box) return std::optional<FallbackRaster>();
  // Subtracting the snapped corner keeps the sub-pixel offset of the form. At 96 DPI without
  // widening, x = 10 pt snaps to pixel 13, which is 9.75 pt, so the command is drawn at 0.25 pt.
  const Pt ox = milli_to_pt_div(box->x0, dpi), oy = milli_to_pt_div(box->y0, dpi);
  const canvas::Command command = canvas::cmd::DrawFilteredForm{x - ox, y - oy, width, height, kId, filter, css_shadow};
  MQ_TRY(std::optional<Replay> r, replay("filtered-form", page_width, page_height, x, y, width, height, dpi, pointwise,
                                         command, resources));
  if (!r) return std::optional<FallbackRaster>();
  auto trim = painted_box(r->surface);
  if (!trim) return std::optional<FallbackRaster>();
  const RasterSurface& s = r->surface;
  // Reported bounds replace the painted box once clamped to the surface. If nothing is left after
  // clamping, the painted box stays.
  if (r->state.filtered_bounds) {
    const auto& fb = *r->state.filtered_bounds;
    const int64_t v = std::clamp<int64_t>(fb[0], 0, s.width), u = std::clamp<int64_t>(fb[1], 0, s.height);
    const int64_t t = std::clamp<int64_t>(fb[2], 0, s.width), o = std::clamp<int64_t>(fb[3], 0, s.height);
    if (v < t && u < o) trim = Trim{uint32_t(v), uint32_t(u), uint32_t(t), uint32_t(o)};
  } else if (pointwise) {
    bool shadows = !filter.drop_shadows.empty();
    for (const auto& op : filter.operations) shadows = shadows || std::holds_alternative<canvas::filter_op::DropShadow>(op);
    // With a shadow the painted box grows by one pixel per side, held inside the surface; the
    // tests for 0 stop the unsigned subtraction from wrapping. Without one the whole surface is
    // kept, transparent margin included.
    if (shadows)
      trim = Trim{trim->v ? trim->v - 1 : 0, trim->u ? trim->u - 1 : 0, std::min(trim->t + 1, s.width),
                  std::min(trim->o + 1, s.height)};
    else
      trim = Trim{0, 0, s.width, s.height};
  }
  return std::optional<FallbackRaster>(cut(s, *trim, r->ox, r->oy, dpi));
}

// Repeats the box computation of rasterize_filtered_form without drawing, so the DPI floor, the
// widening rule and the rounding must stay the same in both. The phase equals the x and y that
// function gives its command.
Result<std::optional<FilteredFormPlacement>, Error> filtered_form_placement(Pt page_width, Pt page_height, Pt x,
                                                                            Pt y, Pt width, Pt height,
                                                                            const canvas::PaintFilterSpec& filter,
                                                                            uint32_t dpi) {
  dpi = effective_dpi(dpi);
  const bool widen = pointwise_filter(filter);
  MQ_TRY(uint32_t W, pixels_from_milli_points(page_width.to_milli(), dpi));
  MQ_TRY(uint32_t H, pixels_from_milli_points(page_height.to_milli(), dpi));
  auto box = pixel_box(x, y, width, height, dpi, W, H, widen);
  if (!box) return std::optional<FilteredFormPlacement>();
  FilteredFormPlacement p;
  p.origin_x = milli_to_pt_div(box->x0, dpi);
  p.origin_y = milli_to_pt_div(box->y0, dpi);
  p.phase_x = x - p.origin_x;
  p.phase_y = y - p.origin_y;
  p.width = uint32_t(box->x1 - box->x0);
  p.height = uint32_t(box->y1 - box->y0);
  // The box before the page edges clamped it.
  const int64_t grow = widen ? 1 : 0;
  // The same rounding and margin as pixel_box but without the clamp, so a difference in any edge
  // means the page cut the box. A widened box starting at pixel 0 has its edge at -1 in both and
  // does not count as cut.
  const int64_t x0 = floor_div(__int128(x.to_milli()) * dpi, 72000) - grow;
  const int64_t y0 = floor_div(__int128(y.to_milli()) * dpi, 72000) - grow;
  const int64_t x1 = ceil_div(__int128((x + width).to_milli()) * dpi, 72000) + grow;
  const int64_t y1 = ceil_div(__int128((y + height).to_milli()) * dpi, 72000) + grow;
  p.cut_by_page = box->x0 != x0 || box->y0 != y0 || box->x1 != x1 || box->y1 != y1;
  return std::optional<FilteredFormPlacement>(p);
}

// Draws the source through the mask layers with one masked-form command, then trims to the painted
// pixels. The box is never widened here.
Result<std::optional<FallbackRaster>, Error> rasterize_masked_form(
    Pt page_width, Pt page_height, Pt source_width, Pt source_height, std::span<const canvas::Command> source_commands,
    std::span<const FallbackMaskLayer> layers,
    const std::unordered_map<std::string, FallbackFormDefinition>& forms, Pt x, Pt y, Pt width, Pt height,
    uint32_t dpi, const font::FontRegistry*, bool use_shaping) {
  dpi = effective_dpi(dpi);
  SampleFactorScope scope;
  RasterResources resources;
  resources.use_shaping = use_shaping;
  // Definitions without commands are left out. The command lists are copied, so the resources do
  // not depend on the caller's vectors.
  for (const auto& [id, def] : forms)
    if (def.commands)
      resources.forms[id] = std::make_shared<const RasterForm>(RasterForm{*def.commands, def.width, def.height, def.isolated});
  static const std::string kId = "__miraloten_masked_form_source";
  // Assigned after the loop, so the source wins if a caller's form has the same id.
  resources.forms[kId] = std::make_shared<const RasterForm>(RasterForm{
      std::vector<canvas::Command>(source_commands.begin(), source_commands.end()), source_width, source_height, true});
  MQ_TRY(uint32_t W, pixels_from_milli_points(page_width.to_milli(), dpi));
  MQ_TRY(uint32_t H, pixels_from_milli_points(page_height.to_milli(), dpi));
  auto box = pixel_box(x, y, width, height, dpi, W, H, false);
  if (!box) return std::optional<FallbackRaster>();
  const Pt ox = milli_to_pt_div(box->x0, dpi), oy = milli_to_pt_div(box->y0, dpi);
  canvas::cmd::DrawMaskedForm masked{x - ox, y - oy, width, height, kId, {}};
  // Only the id, mode and composite of a layer are passed on; its own commands and size are not
  // read here.
  for (const FallbackMaskLayer& l : layers) masked.layers.push_back({l.resource_id, l.mode, l.composite});
  const canvas::Command command = std::move(masked);
  MQ_TRY(std::optional<Replay> r,
         replay("masked-form", page_width, page_height, x, y, width, height, dpi, false, command, resources));
  if (!r) return std::optional<FallbackRaster>();
  auto trim = painted_box(r->surface);
  if (!trim) return std::optional<FallbackRaster>();
  return std::optional<FallbackRaster>(cut(r->surface, *trim, r->ox, r->oy, dpi));
}

// Evaluates the layers over the full mask area, with no page box and no trim, and turns the float
// result into bytes.
Result<std::optional<MaskRaster>, Error> rasterize_mask_layers(std::span<const FallbackMaskLayer> layers,
                                                               Pt mask_width, Pt mask_height, uint32_t dpi,
                                                               const font::FontRegistry*, bool use_shaping) {
  dpi = effective_dpi(dpi);
  SampleFactorScope scope;
  MQ_TRY(uint32_t W, pixels_from_milli_points(mask_width.to_milli(), dpi));
  MQ_TRY(uint32_t H, pixels_from_milli_points(mask_height.to_milli(), dpi));
  // Refused before allocating.
  if (uint64_t(W) * H > kMaxSurfacePixels) return err(size_error("mask", W, H, dpi));
  RasterResources resources;
  resources.use_shaping = use_shaping;
  std::vector<canvas::CompiledMaskLayer> reduced;
  for (const FallbackMaskLayer& l : layers) {
    // Layers sharing an id share one entry, and the last one's commands and size hold for them
    // all.
    resources.forms[l.resource_id] =
        std::make_shared<const RasterForm>(RasterForm{l.commands, l.width, l.height, false});
    reduced.push_back({l.resource_id, l.mode, l.composite});
  }
  const float s = float(dpi) / 72.0f;
  // The same vertical flip as in replay, with the mask height as the page height.
  const RasterTransform base{s, 0, 0, -s, 0, s * mask_height.to_f32()};
  RasterState state;
  MQ_TRY(std::optional<std::vector<float>> values,
         build_mask_layers(W, H, reduced, Pt::ZERO, Pt::ZERO, mask_width, mask_height, mask_height.to_f32(),
                           {0.12f, 0.12f}, base, state, resources));
  if (!values) return std::optional<MaskRaster>();
  MaskRaster out;
  out.width = W;
  out.height = H;
  out.values.resize(size_t(W) * H);
  bool any = false;
  // Bounded by both sizes; entries without a computed value keep the 0 that resize gave them.
  for (size_t i = 0; i < out.values.size() && i < values->size(); ++i) {
    out.values[i] = unit_to_byte((*values)[i]);
    any = any || out.values[i] != 0;
  }
  // Tested on the converted bytes, so values that become 0 count as nothing to draw.
  if (!any) return std::optional<MaskRaster>();
  return std::optional<MaskRaster>(std::move(out));
}

}  // namespace miraloten::raster
