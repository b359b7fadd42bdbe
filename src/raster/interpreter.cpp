/*
 * Executes a list of canvas commands against a pixel surface. Interpreter::run sends each command
 * to its step overload, which changes the graphics state, extends the pending path or paints
 * through the current state. Command coordinates have y pointing down from the page top while the
 * state's space points up, so the steps flip y with the page height. Forms run as nested command
 * lists with a copied state, and isolated, masked and filtered ones go through full-surface
 * layers. RasterResources is shared by the whole nesting and holds the forms, the image cache and
 * the budgets that bound depth and memory.
 */
#include "raster/interpreter.h"

#include <algorithm>
#include <cmath>

#include "canvas/image_clip.h"
#include "core/base64.h"
#include "core/numbers.h"
#include "raster/composite.h"
#include "raster/filter_stage.h"
#include "raster/paint.h"
#include "raster/text.h"

namespace miraloten::raster {

using namespace canvas;

namespace {

float f(Pt p) { return p.to_f32(); }
bool finite(float a) { return std::isfinite(a); }
// Paints and image parameters never carry PlusDarker. The drawing calls receive the raw mode as a
// separate argument and handle it there.
uint8_t paint_blend(uint8_t raw) { return raw == kBlendPlusDarker ? kBlendNormal : raw; }

// The surface is too large for a layer: at most 2^62 - 1 pixels, not empty.
bool layer_size_ok(uint32_t w, uint32_t h) {
  return w != 0 && h != 0 && (unsigned __int128)w * h <= ((uint64_t(1) << 62) - 1);
}

RasterTransform placed_transform(const RasterTransform& m, float sx, float sy, float x, float y) {
  RasterTransform r;
  r.m00 = core::narrow_f32(double(sx) * m.m00);
  r.m01 = core::narrow_f32(double(sx) * m.m01);
  r.m10 = core::narrow_f32(double(sy) * m.m10);
  r.m11 = core::narrow_f32(double(sy) * m.m11);
  r.tx = core::narrow_f32(double(sx) * m.tx + x);
  r.ty = core::narrow_f32(double(sy) * m.ty + y);
  return r;
}

// Stretches a form to its box: a box of 100 over a form size of 50 gives 2. A form size of zero or
// less gives 1, which avoids a division by zero.
float form_scale(float box, Pt form_size) {
  const float fs = f(form_size);
  return double(fs) > 0x1p-150 ? box / fs : 1.0f;
}

// Pushes a form id while its body runs; refuses a form already being drawn
// (a form that draws itself would never end) and nesting past the limit.
class FormGuard {
 public:
  // A refusal leaves the list untouched and entered_ false, so callers must test entered() before
  // running the body.
  FormGuard(RasterResources& r, std::string_view id) : r_(r) {
    if (r.drawing_forms.size() >= kMaxFormDepth) return;
    if (std::find(r.drawing_forms.begin(), r.drawing_forms.end(), id) != r.drawing_forms.end()) return;
    r.drawing_forms.emplace_back(id);
    entered_ = true;
  }
  ~FormGuard() {
    // Guards live on the call stack and end in reverse order, so the last id is the one this guard
    // pushed.
    if (entered_) r_.drawing_forms.pop_back();
  }
  bool entered() const { return entered_; }

 private:
  RasterResources& r_;
  bool entered_ = false;
};

// A full-surface layer counted against the live-layer budget while it exists.
class LayerLease {
 public:
  // The product fits in 64 bits because layer_size_ok limits surfaces to 2^62 - 1 pixels: times 4
  // that is 2^64 - 4. Run that check before taking a lease.
  LayerLease(RasterResources& r, uint32_t w, uint32_t h) : r_(r), bytes_(uint64_t(w) * h * 4) {
    // A refused lease adds nothing to the count, and the destructor gives nothing back. Callers
    // have to test granted() before they allocate.
    if (r.live_layer_bytes + bytes_ > kMaxLiveLayerBytes) return;
    r.live_layer_bytes += bytes_;
    granted_ = true;
  }
  ~LayerLease() {
    if (granted_) r_.live_layer_bytes -= bytes_;
  }
  bool granted() const { return granted_; }

 private:
  RasterResources& r_;
  uint64_t bytes_;
  bool granted_ = false;
};

// Runs a form body with a placed clone of the state on a fresh stack and path.
Result<Unit, Error> run_form_body(RasterSurface& surface, const RasterForm& form, RasterState nested,
                                  const RasterTransform& base, RasterResources& resources) {
  // With its own stack, a form that restores more often than it saves cannot pop its caller's
  // states, and its unfinished path does not leak out. The state is a copy too, so whatever the
  // body sets in it ends with the body.
  std::vector<RasterState> stack;
  RasterPath path;
  return rasterize_commands(surface, form.commands, base, nested, f(form.height), f(form.width), stack, path,
                            resources);
}

RasterState placed_state(const RasterState& state, const RasterForm& form, Pt x, Pt y, Pt w, Pt h, float page_h) {
  RasterState nested = state;
  const float sx = form_scale(f(w), form.width), sy = form_scale(f(h), form.height);
  // The box arrives with its top edge measured downward, while the transform needs the lower edge
  // measured upward. On a page 800 high, a box at y = 100 with height 200 starts at 800 - 100 -
  // 200 = 500.
  nested.transform = placed_transform(state.transform, sx, sy, f(x), page_h - f(y) - f(h));
  return nested;
}

std::vector<GradientStop> gradient_stops_from_shading(const std::vector<ShadingStop>& stops, float fill_opacity) {
  std::vector<GradientStop> out;
  // A shading without stops still paints: two equal black stops give one flat colour at the fill
  // opacity.
  if (stops.empty()) {
    out.push_back(GradientStop{0, 0, 0, fill_opacity, 0});
    out.push_back(GradientStop{0, 0, 0, fill_opacity, 1});
    return out;
  }
  for (const ShadingStop& s : stops) {
    GradientStop g{clamp01(s.color.r), clamp01(s.color.g), clamp01(s.color.b), clamp01(s.alpha * fill_opacity),
                   clamp01(s.offset)};
    // A stop with a NaN in any channel becomes opaque black, without the fill opacity, and keeps
    // its position.
    if (std::isnan(g.r) || std::isnan(g.g) || std::isnan(g.b) || std::isnan(g.a)) g = {0, 0, 0, 1, g.offset};
    out.push_back(g);
  }
  // The sort must be stable: two stops at the same offset make a hard edge, and their order
  // decides which colour lies on which side.
  std::stable_sort(out.begin(), out.end(), [](const GradientStop& a, const GradientStop& b) {
    return a.offset < b.offset;
  });
  return out;
}

// The interpreter's walk over one command list.
class Interpreter {
 public:
  Interpreter(RasterSurface& surface, const RasterTransform& base, RasterState& state, float h, float w,
              std::vector<RasterState>& stack, RasterPath& path, RasterResources& resources)
      : surface_(surface), base_(base), state_(state), h_(h), stack_(stack), path_(path), res_(resources) {
    // Copied at the start, because steps change state_.transform while ShadingFill needs the
    // transform the list began with.
    entry_ = state.transform;
    entry_device_ = compose(base, entry_);
    const double det = double(entry_.m00) * entry_.m11 - double(entry_.m01) * entry_.m10;
    // A determinant this close to zero has no usable inverse. The flag then turns off ShadingFill,
    // the one step that reads inv_entry_.
    entry_singular_ = !std::isfinite(det) || std::fabs(det) <= 0x1p-52;
    if (!entry_singular_) {
      // Stored as the four linear terms row by row, then the two offsets. The offsets depend on
      // the finished linear part, so they are filled in afterwards. For a scale of 2 and tx = 10
      // the inverse has 0.5 and -5.
      inv_entry_ = {entry_.m11 / det, -entry_.m01 / det, -entry_.m10 / det, entry_.m00 / det, 0, 0};
      inv_entry_[4] = -(inv_entry_[0] * entry_.tx + inv_entry_[1] * entry_.ty);
      inv_entry_[5] = -(inv_entry_[2] * entry_.tx + inv_entry_[3] * entry_.ty);
    }
    // Negative sizes become 0 and NaN is kept. ShadingFill refuses both.
    w_clamped_ = w > 0 ? w : (std::isnan(w) ? w : 0.0f);
    h_clamped_ = h > 0 ? h : (std::isnan(h) ? h : 0.0f);
  }

  // Stops at the first error and leaves the state, stack and path as they were at that point.
  // Dispatch is by overload, so a new command type needs a step of its own before this compiles.
  Result<Unit, Error> run(std::span<const Command> commands) {
    for (const Command& c : commands) {
      Result<Unit, Error> r = std::visit([&](const auto& v) { return step(v); }, c.variant());
      if (!r.ok()) return r;
    }
    return Unit{};
  }

 private:
  using Ok = Result<Unit, Error>;
  // Composed anew on each call, since nearly any step may have changed the transform before the
  // next paint.
  RasterTransform device() const { return compose(base_, state_.transform); }
  const ClipMask* clip() const { return state_.clip.get(); }

  // State.
  Ok step(const cmd::SaveState&) {
    // The pending path is kept outside RasterState, so saving and restoring leave it alone.
    stack_.push_back(state_);
    return Unit{};
  }
  Ok step(const cmd::RestoreState&) {
    // A restore without a matching save is ignored.
    if (!stack_.empty()) {
      state_ = std::move(stack_.back());
      stack_.pop_back();
    }
    return Unit{};
  }
  Ok step(const cmd::Translate& c) {
    RasterTransform& m = state_.transform;
    const double x = f(c.tx), y = f(c.ty);
    // Moves along the transform's own axes. The y part is subtracted because the command counts
    // downward: from identity, a translation by (5, 7) gives tx = 5 and ty = -7.
    m.tx = core::narrow_f32(double(m.tx) + (double(m.m00) * x - double(m.m01) * y));
    m.ty = core::narrow_f32(double(m.ty) + (double(m.m10) * x - double(m.m11) * y));
    return Unit{};
  }
  Ok step(const cmd::CssTransformOrigin& c) {
    RasterTransform& m = state_.transform;
    // Used in pairs around a transform: the first moves the origin to the given point, the inverse
    // moves it back along the axes in force by then. With a page height of 800, the point (10,
    // 100) shifts an identity transform by (10, 700).
    const double s = c.inverse ? -1.0 : 1.0;
    const double x = f(c.x), yy = double(h_) - double(f(c.y));
    m.tx = core::narrow_f32(double(m.tx) + s * (double(m.m00) * x + double(m.m01) * yy));
    m.ty = core::narrow_f32(double(m.ty) + s * (double(m.m10) * x + double(m.m11) * yy));
    return Unit{};
  }
  Ok step(const cmd::Scale& c) {
    RasterTransform& m = state_.transform;
    // Scales the columns, which applies the scale before the existing transform, so tx and ty stay
    // put.
    m.m00 *= c.sx;
    m.m10 *= c.sx;
    m.m01 *= c.sy;
    m.m11 *= c.sy;
    return Unit{};
  }
  Ok step(const cmd::Rotate& c) {
    // The angle is in radians and turns the other way because y points up. The detour through
    // degrees cancels out except for float rounding, so shortening the expression can change the
    // low bits of the matrix.
    const float phi = c.angle * -180.0f / 3.1415927f * 0.017453292f;
    const float co = std::cos(phi), si = std::sin(phi);
    state_.transform = compose(state_.transform, RasterTransform{co, -si, si, co, 0, 0});
    return Unit{};
  }
  Ok step(const cmd::ConcatMatrix& c) {
    // Flipping y on both sides of a matrix negates the two off-diagonal terms and the vertical
    // offset, and leaves a, d and e as they are.
    state_.transform = compose(state_.transform, RasterTransform{c.a, -c.c, -c.b, c.d, f(c.e), -f(c.f)});
    return Unit{};
  }
  Ok step(const cmd::SetFillColor& c) {
    state_.fill_color = c.color;
    return Unit{};
  }
  Ok step(const cmd::SetStrokeColor& c) {
    state_.stroke_color = c.color;
    return Unit{};
  }
  Ok step(const cmd::SetLineWidth& c) {
    state_.line_width = std::max(Pt::ZERO, c.width);
    return Unit{};
  }
  Ok step(const cmd::SetMiterLimit& c) {
    state_.miter_limit = std::max(Pt::ZERO, c.limit);
    return Unit{};
  }
  Ok step(const cmd::SetLineCap& c) {
    state_.line_cap = c.cap;
    return Unit{};
  }
  Ok step(const cmd::SetLineJoin& c) {
    state_.line_join = c.join;
    return Unit{};
  }
  Ok step(const cmd::SetDash& c) {
    state_.dash = c.pattern;
    state_.dash_phase = c.phase;
    return Unit{};
  }
  Ok step(const cmd::SetOpacity& c) {
    state_.fill_opacity = std::clamp(c.fill, 0.0f, 1.0f);
    state_.stroke_opacity = std::clamp(c.stroke, 0.0f, 1.0f);
    return Unit{};
  }
  Ok step(const cmd::SetBlendMode& c) {
    state_.blend_mode = uint8_t(c.mode);
    return Unit{};
  }
  Ok step(const cmd::SetFontName& c) {
    state_.font_name = c.name;
    return Unit{};
  }
  Ok step(const cmd::SetFontSize& c) {
    state_.font_size = c.size;
    return Unit{};
  }
  Ok step(const cmd::SetTextRenderingMode& c) {
    // Values above 7 are treated as 7.
    state_.text_rendering_mode = std::min<uint8_t>(c.mode, 7);
    return Unit{};
  }

  // Paths.
  Ok step(const cmd::MoveTo& c) {
    // Set even when the point is then refused, so the next painting step still consumes and resets
    // the path. A point that is not finite leaves the current point unchanged.
    path_.pending = true;
    const Point p{f(c.x), h_ - f(c.y)};
    if (finite(p.x) && finite(p.y)) {
      path_.segments.push_back(RasterPathSeg::move_to(p.x, p.y));
      path_.current = path_.start = p;
      path_.has_current = path_.has_start = true;
    }
    return Unit{};
  }
  Ok step(const cmd::LineTo& c) {
    path_.pending = true;
    const Point p{f(c.x), h_ - f(c.y)};
    // Without a current point there is nothing to draw from, so the segment is dropped.
    if (finite(p.x) && finite(p.y) && path_.has_current) {
      path_.segments.push_back(RasterPathSeg::line_to(p.x, p.y));
      path_.current = p;
    }
    return Unit{};
  }
  Ok step(const cmd::CurveTo& c) {
    path_.pending = true;
    const float v[6] = {f(c.x1), h_ - f(c.y1), f(c.x2), h_ - f(c.y2), f(c.x), h_ - f(c.y)};
    // A curve is taken whole or not at all; one bad control point drops it.
    if (std::all_of(v, v + 6, [](float a) { return finite(a); }) && path_.has_current) {
      path_.segments.push_back(RasterPathSeg::cubic_to(v[0], v[1], v[2], v[3], v[4], v[5]));
      path_.current = {v[4], v[5]};
    }
    return Unit{};
  }
  Ok step(const cmd::ClosePath&) {
    if (path_.pending && path_.has_current && path_.has_start) {
      path_.segments.push_back(RasterPathSeg::close());
      // Drawing continues from the start of the closed subpath, so a line that follows needs no
      // new move.
      path_.current = path_.start;
    }
    return Unit{};
  }

  // The pending path's segments (the path becomes empty), or none.
  std::optional<std::vector<RasterPathSeg>> take_path() {
    // Distinguishes "no path begun" from "path begun but all its points refused". Both give
    // nothing, but the second still clears the path.
    if (!path_.pending) return std::nullopt;
    std::vector<RasterPathSeg> segs = std::move(path_.segments);
    path_ = RasterPath{};
    if (segs.empty()) return std::nullopt;
    return segs;
  }

  void fill(std::span<const RasterPathSeg> segs, bool even_odd) {
    // The mode is passed twice on purpose: the paint holds Normal in place of PlusDarker, and the
    // last argument tells the drawing call which one was meant.
    fill_path_blended(surface_, segs, solid_state_paint(state_.fill_color, state_.fill_opacity, state_.blend_mode),
                      even_odd, device(), clip(), state_.blend_mode);
  }
  void stroke(std::span<const RasterPathSeg> segs) {
    stroke_path_blended(surface_, segs,
                        solid_state_paint(state_.stroke_color, state_.stroke_opacity, state_.blend_mode),
                        stroke_style_from_state(state_), device(), clip(), state_.blend_mode);
  }
  Ok step(const cmd::Fill&) {
    if (auto segs = take_path()) fill(*segs, false);
    return Unit{};
  }
  Ok step(const cmd::FillEvenOdd&) {
    if (auto segs = take_path()) fill(*segs, true);
    return Unit{};
  }
  Ok step(const cmd::Stroke&) {
    if (auto segs = take_path()) stroke(*segs);
    return Unit{};
  }
  Ok step(const cmd::FillStroke&) {
    // Does not use take_path, because this function takes and resets the path itself.
    fill_and_stroke_path(surface_, state_, path_, false, device());
    return Unit{};
  }
  Ok step(const cmd::FillStrokeEvenOdd&) {
    fill_and_stroke_path(surface_, state_, path_, true, device());
    return Unit{};
  }

  // The rectangle's path in upward space, or none when a value is not
  // finite or a side is not positive.
  std::optional<std::vector<RasterPathSeg>> rect(Pt x, Pt y, Pt w, Pt h) const {
    const float fx = f(x), fy = f(y), fw = f(w), fh = f(h);
    // The comparisons are negated so that zero and negative sides both fail. A refused rectangle
    // leaves the surface, or the clip, unchanged.
    if (!finite(fx) || !finite(fy) || !finite(fw) || !finite(fh) || !(fw > 0) || !(fh > 0)) return std::nullopt;
    return rect_path(fx, h_ - fy - fh, fw, fh);
  }
  Ok step(const cmd::DrawRect& c) {
    if (auto segs = rect(c.x, c.y, c.width, c.height)) fill(*segs, false);
    return Unit{};
  }
  Ok clip_to(const std::vector<RasterPathSeg>& segs, bool even_odd) {
    // Running out of clip memory ends the whole walk with an error, whereas a layer over its
    // budget is skipped quietly. Going on with the old clip would paint outside the intended area.
    if (!intersect_clip_path(state_.clip, segs, even_odd, device(), surface_.width, surface_.height,
                             &res_.clip_budget))
      return err(Error{"raster clip masks exceed the memory limit (" + std::to_string(res_.clip_budget.limit) +
                       " bytes alive)"});
    return Unit{};
  }
  Ok step(const cmd::ClipRect& c) {
    if (auto segs = rect(c.x, c.y, c.width, c.height)) return clip_to(*segs, false);
    return Unit{};
  }
  Ok step(const cmd::ClipPath& c) {
    if (auto segs = take_path()) return clip_to(*segs, c.evenodd);
    return Unit{};
  }

  // Shadings.
  Ok step(const cmd::ShadingFill& c) {
    // The shading covers the whole page rectangle, and the clip alone limits what shows.
    if (!finite(w_clamped_) || !finite(h_clamped_) || !(w_clamped_ > 0) || !(h_clamped_ > 0)) return Unit{};
    std::vector<GradientStop> stops;
    auto stops_of = [&](const std::vector<ShadingStop>& s) { return gradient_stops_from_shading(s, state_.fill_opacity); };
    // The offset moves radial and conic centres, not axial ends. Its y part is subtracted because
    // the centres are already flipped.
    const float ox = state_.shading_offset[0], oy = state_.shading_offset[1];
    std::optional<PaintSource> source;
    if (auto* a = std::get_if<shading::Axial>(&c.shading)) {
      const float v[4] = {a->x0, h_ - a->y0, a->x1, h_ - a->y1};
      if (std::all_of(v, v + 4, [](float a) { return finite(a); })) source = PaintSource::linear(v[0], v[1], v[2], v[3], {}, stops_of(a->stops));
    } else if (auto* r = std::get_if<shading::Radial>(&c.shading)) {
      const float x0 = r->x0 + ox, y0 = h_ - r->y0 - oy, x1 = r->x1 + ox, y1 = h_ - r->y1 - oy;
      const bool points_ok = finite(x0) && finite(y0) && finite(x1) && finite(y1);
      // A zero start radius takes the focal form, which needs a positive end radius that is not
      // subnormal. Under pdf_luminance the same shading goes to the two-circle form, which also
      // accepts a zero end radius.
      if (r->r0 == 0.0f && !state_.pdf_luminance) {
        if (points_ok && std::isnormal(r->r1) && r->r1 > 0)
          source = PaintSource::focal_radial(r->r1, x0, y0, x1, y1, {}, stops_of(r->stops));
      } else if (points_ok && finite(r->r0) && finite(r->r1) && r->r0 >= 0 && r->r1 >= 0) {
        source = PaintSource::radial(r->r0, r->r1, x0, y0, x1, y1, {}, stops_of(r->stops));
      }
    } else if (auto* k = std::get_if<shading::Conic>(&c.shading)) {
      const float cx = k->center_x + ox, cy = h_ - k->center_y - oy;
      if (finite(cx) && finite(cy) && finite(k->start_angle_deg))
        source = PaintSource::conic(k->start_angle_deg, cx, cy, {}, stops_of(k->stops));
    }
    if (!source || entry_singular_) return Unit{};
    // The gradient follows the current transform relative to the entry one.
    const RasterTransform& m = state_.transform;
    const auto& n = inv_entry_;
    // The rectangle is drawn with the entry transform, so the gradient needs just what changed
    // since: inverse entry times current. With an entry scale of 2 and tx = 10, a translation by 5
    // makes the current tx 20, and 0.5 · 20 - 5 = 5. If nothing changed, the product is the
    // identity.
    source->transform = RasterTransform{
        core::narrow_f32(n[0] * m.m00 + n[1] * m.m10), core::narrow_f32(n[0] * m.m01 + n[1] * m.m11),
        core::narrow_f32(n[2] * m.m00 + n[3] * m.m10), core::narrow_f32(n[2] * m.m01 + n[3] * m.m11),
        core::narrow_f32(n[0] * m.tx + n[1] * m.ty + n[4]), core::narrow_f32(n[2] * m.tx + n[3] * m.ty + n[5])};
    RasterPaint paint{std::move(*source), true, paint_blend(state_.blend_mode)};
    fill_path_blended(surface_, rect_path(0, 0, w_clamped_, h_clamped_), paint, false, entry_device_, clip(),
                      state_.blend_mode);
    return Unit{};
  }

  // Images.
  std::shared_ptr<const RasterImage> resolve_image(const std::string& id) {
    // A hit may hold null, which means that this id failed before; it is not tried again.
    if (auto it = res_.images.find(id); it != res_.images.end()) return it->second;
    // Frees the cache before decoding, so an overfull cache and a newly decoded image do not sit
    // in memory together.
    release_images_over_budget(res_);
    std::optional<RasterImage> decoded;
    std::string_view sv = id;
    bool from_asset = true;
    if (sv.starts_with("data:") && sv.find(',') != std::string_view::npos) {
      const size_t comma = sv.find(',');
      const std::string_view header = sv.substr(5, comma - 5);
      // Keeps the part before the first parameter: "image/png;base64" gives "image/png".
      std::string_view media = header.substr(0, header.find(';'));
      if (media.empty()) media = "application/octet-stream";
      const std::string_view payload = sv.substr(comma + 1);
      if (header.find(";base64") != std::string_view::npos) {
        auto bytes = core::decode_base64(payload);
        // If the base64 text is malformed, from_asset stays true and the whole id is tried as an
        // asset name. Once the payload decodes, a picture that fails does not fall back.
        if (bytes.ok()) {
          decoded = decode_raster_image_source(*bytes, media);
          from_asset = false;
        }
      } else {
        decoded = decode_raster_image_source(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), media);
        from_asset = false;
      }
    }
    if (from_asset && res_.assets) {
      auto bytes = res_.assets->read_asset_file(id);
      if (bytes.ok()) decoded = decode_raster_image_source(*bytes, std::nullopt);
    }
    std::shared_ptr<const RasterImage> image;
    if (decoded) image = std::make_shared<const RasterImage>(std::move(*decoded));
    // Failures are stored as null too, so a broken image used many times costs one attempt.
    keep_image(res_, id, image);
    return image;
  }

  std::shared_ptr<const RasterImage> cropped(const std::string& id, const RasterImage& full, const ImagePixelRect& r) {
    // A crop is cached next to whole images. The zero byte and the rectangle keep its key apart
    // from the plain id and from other crops of the same image.
    std::string key = id;
    key += '\0';
    key += "miraloten-source-crop:" + std::to_string(r.x) + ":" + std::to_string(r.y) + ":" + std::to_string(r.width) +
           ":" + std::to_string(r.height);
    if (auto it = res_.images.find(key); it != res_.images.end() && it->second) return it->second;
    // This may drop the full image from the cache. The caller's shared pointer keeps its pixels
    // alive until the copy is done.
    release_images_over_budget(res_);
    auto crop = std::make_shared<RasterImage>();
    crop->width = r.width;
    crop->height = r.height;
    crop->pixels.resize(size_t(r.width) * r.height * 4);
    // Copies row by row and does not check bounds, so the rectangle must lie within the full
    // image.
    for (uint32_t row = 0; row < r.height; ++row)
      std::copy_n(full.pixels.data() + (size_t(r.y + row) * full.width + r.x) * 4, size_t(r.width) * 4,
                  crop->pixels.data() + size_t(row) * r.width * 4);
    keep_image(res_, key, crop);
    return crop;
  }

  Ok step(const cmd::DrawImage& c) {
    std::shared_ptr<const RasterImage> image = resolve_image(c.resource_id);
    if (!image || image->width == 0 || image->height == 0) return Unit{};
    Pt bx = c.x, by = c.y, bw = c.width, bh = c.height;
    if (c.source_clip) {
      if (auto r = image_source_clip_pixels(*c.source_clip, c.width, c.height, image->width, image->height)) {
        image = cropped(c.resource_id, *image, *r);
        ImageExtent e = scale_image_extent(*r, c.x, c.y, c.width, c.height);
        bx = e.x;
        by = e.y;
        bw = e.width;
        bh = e.height;
        if (c.source_clip->snap_target_origin_to_css_pixel) {
          // 750 thousandths of a point are one CSS pixel (72 / 96 = 0.75). An origin of 1000 is
          // rounded to 1 · 750 = 750.
          auto snap = [](Pt p) { return Pt::from_milli(*core::round_div_i128(p.to_milli(), 750) * 750); };
          bx = snap(bx);
          by = snap(by);
        }
      }
    }
    // Image rows run downward, so the y scale is negative and the origin is the top edge of the
    // box. An image 100 pixels wide in a box of 50 gets an x scale of 0.5.
    const RasterTransform placement{f(bw) / float(image->width), 0, 0, -(f(bh) / float(image->height)), f(bx),
                                    h_ - f(by)};
    ImageDrawParams params{clamp01(state_.fill_opacity), paint_blend(state_.blend_mode),
                           c.interpolate && !state_.no_smoothing};
    draw_image_blended(surface_, *image, params, compose(device(), placement), clip(), state_.blend_mode);
    return Unit{};
  }

  // Forms.
  Ok step(const cmd::DefineForm& c) {
    // Replaces an earlier form with the same id. A body already running is unaffected, since
    // find_form hands out a shared pointer that keeps the old one alive.
    res_.forms[c.resource_id] = std::make_shared<const RasterForm>(RasterForm{c.commands, c.width, c.height, false});
    return Unit{};
  }
  Ok step(const cmd::DefineIsolatedForm& c) {
    res_.forms[c.resource_id] = std::make_shared<const RasterForm>(RasterForm{c.commands, c.width, c.height, true});
    return Unit{};
  }

  std::shared_ptr<const RasterForm> find_form(const std::string& id) const {
    auto it = res_.forms.find(id);
    return it == res_.forms.end() ? nullptr : it->second;
  }

  // Composites a full-surface layer as an isolated group: identity
  // transform, the current fill opacity, blend mode and clip.
  void composite_layer(const RasterSurface& layer) {
    // Interpolation changes nothing here: under the identity each pixel centre falls on a texel
    // centre, so one weight is 1 and the others 0.
    ImageDrawParams params{clamp01(state_.fill_opacity), paint_blend(state_.blend_mode), true};
    draw_surface_blended(surface_, layer, params, RasterTransform{}, clip(), state_.blend_mode);
  }

  Ok step(const cmd::DrawForm& c) {
    std::shared_ptr<const RasterForm> form = find_form(c.resource_id);
    if (!form) return Unit{};
    FormGuard guard(res_, c.resource_id);
    if (!guard.entered()) return Unit{};
    RasterState nested = placed_state(state_, *form, c.x, c.y, c.width, c.height, h_);
    // A plain form draws straight onto the surface and inherits opacity and blend mode, so its
    // overlapping parts blend with each other.
    if (!form->isolated) return run_form_body(surface_, *form, std::move(nested), base_, res_);
    if (!layer_size_ok(surface_.width, surface_.height)) return Unit{};
    LayerLease lease(res_, surface_.width, surface_.height);
    if (!lease.granted()) return Unit{};
    RasterSurface layer = RasterSurface::filled(surface_.width, surface_.height);
    // Opacity and blend mode apply once, when the finished layer is composited. Leaving them in
    // the nested state would apply them to each shape as well.
    nested.fill_opacity = 1;
    nested.stroke_opacity = 1;
    nested.blend_mode = 0;
    // An error in the body leaves this step at once; the guard and the lease undo their
    // bookkeeping on the way out.
    MQ_TRY(Unit done, run_form_body(layer, *form, std::move(nested), base_, res_));
    (void)done;
    composite_layer(layer);
    return Unit{};
  }

  Ok step(const cmd::DrawMaskedForm& c) {
    std::shared_ptr<const RasterForm> form = find_form(c.resource_id);
    if (!form) return Unit{};
    // The call holds its own lease and releases it on return, so the finished pixels have to be
    // leased again below.
    MQ_TRY(std::optional<RasterSurface> content,
           rasterize_form_layer(surface_.width, surface_.height, c.resource_id, *form, c.x, c.y, c.width, c.height,
                                h_, base_, state_, res_));
    if (!content) return Unit{};
    // The content and the mask (a float a pixel) stay alive while the mask layers are drawn.
    LayerLease content_lease(res_, surface_.width, surface_.height);
    // A mask value is a four-byte float, the same size as an RGBA pixel, so a lease of layer size
    // fits it.
    LayerLease mask_lease(res_, surface_.width, surface_.height);
    if (!content_lease.granted() || !mask_lease.granted()) return Unit{};
    const std::array<float, 2> offset =
        state_.pdf_luminance ? std::array<float, 2>{0, 0} : std::array<float, 2>{0.12f, 0.12f};
    MQ_TRY(std::optional<std::vector<float>> mask,
           build_mask_layers(surface_.width, surface_.height, c.layers, c.x, c.y, c.width, c.height, h_, offset, base_,
                             state_, res_));
    if (!mask) return Unit{};
    const size_t n = std::min(mask->size(), content->pixels.size() / 4);
    for (size_t i = 0; i < n; ++i) {
      const float m = (*mask)[i];
      // All four channels are scaled, because the pixels are premultiplied: halving alpha alone
      // would leave colours larger than their alpha.
      for (int k = 0; k < 4; ++k) {
        float v = std::round(float(content->pixels[i * 4 + k]) * m);
        content->pixels[i * 4 + k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    composite_layer(*content);
    return Unit{};
  }

  // The form's layer through the filter stage (filter_stage.h).
  Ok step(const cmd::DrawFilteredForm& c) {
    std::shared_ptr<const RasterForm> form = find_form(c.resource_id);
    if (!form) return Unit{};
    MQ_TRY(std::optional<RasterSurface> layer,
           rasterize_form_layer(surface_.width, surface_.height, c.resource_id, *form, c.x, c.y, c.width, c.height,
                                h_, base_, state_, res_));
    if (!layer) return Unit{};
    LayerLease lease(res_, surface_.width, surface_.height);
    if (!lease.granted()) return Unit{};
    auto bounds = apply_filter_stage(surface_, std::move(*layer), c.filter, c.css_shadow, device(), state_.blend_mode,
                                     clip());
    // When the filter reports no bounds, those from an earlier filtered form stay in place.
    if (bounds) state_.filtered_bounds = bounds;
    return Unit{};
  }
  // What is painted under the box, filtered in place (filter_stage.h).
  Ok step(const cmd::ApplyBackdropFilter& c) {
    apply_backdrop_filter(surface_, f(c.x), h_ - f(c.y) - f(c.height), f(c.width), f(c.height), f(c.radius),
                          c.filter.get(), device(), state_.blend_mode, clip());
    return Unit{};
  }

  // Text (text.h).
  template <class TextCommand>
  Ok draw_text(const TextCommand& c) {
    // The context is built for each command, so it carries the transform and state in force at
    // that moment.
    draw_text_command(TextDrawContext{surface_, state_, device(), h_, res_}, c);
    return Unit{};
  }
  Ok step(const cmd::DrawString& c) { return draw_text(c); }
  Ok step(const cmd::DrawStringTransformed& c) { return draw_text(c); }
  Ok step(const cmd::DrawGlyphRun& c) { return draw_text(c); }
  Ok step(const cmd::DrawSyntheticBoldGlyphRun& c) { return draw_text(c); }

  // Marked content and metadata.
  Ok step(const cmd::Meta&) { return Unit{}; }
  // These commands paint nothing, but std::visit needs an overload for each one.
  Ok step(const cmd::BeginTag&) { return Unit{}; }
  Ok step(const cmd::BeginTagActualText&) { return Unit{}; }
  Ok step(const cmd::EndTag&) { return Unit{}; }
  Ok step(const cmd::BeginArtifact&) { return Unit{}; }
  Ok step(const cmd::BeginOptionalContent&) { return Unit{}; }
  Ok step(const cmd::EndMarkedContent&) { return Unit{}; }

  RasterSurface& surface_;
  const RasterTransform& base_;
  // The caller's own state, changed in place, as are the stack and the path. What a list leaves in
  // them is visible after the walk.
  RasterState& state_;
  float h_;
  std::vector<RasterState>& stack_;
  RasterPath& path_;
  RasterResources& res_;
  RasterTransform entry_;
  RasterTransform entry_device_;
  bool entry_singular_ = true;
  std::array<double, 6> inv_entry_{};
  float w_clamped_ = 0, h_clamped_ = 0;
};

}  // namespace

namespace {

// Failures stay remembered: they hold no pixels.
void drop_cached_pixels(RasterResources& resources) {
  auto& images = resources.images;
  // Images still in use survive this, as their users hold shared pointers. Null entries add no
  // bytes to the count, so resetting it to zero is exact.
  for (auto it = images.begin(); it != images.end();) it = it->second ? images.erase(it) : std::next(it);
  resources.cached_image_bytes = 0;
}

}  // namespace

void release_images_over_budget(RasterResources& resources) {
  if (resources.cached_image_bytes > kMaxCachedImageBytes) drop_cached_pixels(resources);
}

void keep_image(RasterResources& resources, const std::string& key, std::shared_ptr<const RasterImage> image) {
  auto& images = resources.images;
  // Takes the old entry out of the count first, so replacing a key does not count its bytes twice.
  // It also lets the emplace below insert, as emplace would leave an existing key alone.
  if (auto it = images.find(key); it != images.end()) {
    if (it->second) resources.cached_image_bytes -= it->second->pixels.size();
    images.erase(it);
  }
  const uint64_t bytes = image ? image->pixels.size() : 0;
  // The cache is emptied all at once, not by age. An image larger than the whole budget is still
  // stored, and release_images_over_budget removes it before the next decode.
  if (bytes > 0 && resources.cached_image_bytes + bytes > kMaxCachedImageBytes) drop_cached_pixels(resources);
  resources.cached_image_bytes += bytes;
  images.emplace(key, std::move(image));
}

Result<Unit, Error> rasterize_commands(RasterSurface& surface, std::span<const Command> commands,
                                       const RasterTransform& base, RasterState& state, float page_height,
                                       float page_width, std::vector<RasterState>& stack, RasterPath& path,
                                       RasterResources& resources) {
  if (commands.empty()) return Unit{};
  return Interpreter(surface, base, state, page_height, page_width, stack, path, resources).run(commands);
}

RasterPaint solid_state_paint(const Color& color, float opacity, uint8_t blend_mode) {
  float c[4] = {color.r, color.g, color.b, opacity};
  bool nan = false;
  for (float& v : c) {
    // The NaN test comes before clamping and covers the opacity as well. One NaN turns the whole
    // paint into opaque black.
    nan = nan || std::isnan(v);
    v = clamp01(v);
  }
  RasterPaint p;
  p.source = nan ? PaintSource::solid(0, 0, 0, 1) : PaintSource::solid(c[0], c[1], c[2], c[3]);
  p.anti_alias = true;
  p.blend_mode = paint_blend(blend_mode);
  return p;
}

StrokeStyle stroke_style_from_state(const RasterState& state) {
  StrokeStyle s;
  std::vector<float> dash;
  dash.reserve(state.dash.size() * 2);
  for (Pt p : state.dash) dash.push_back(std::max(0.0f, f(p)));
  // A dash pattern needs pairs of dash and gap, so an odd list is repeated: 1 2 3 becomes 1 2 3 1
  // 2 3.
  if (dash.size() % 2 == 1) dash.insert(dash.end(), dash.begin(), dash.end());
  const float phase = f(state.dash_phase);
  float sum = 0;
  bool all_finite = true;
  for (float d : dash) {
    sum += d;
    all_finite = all_finite && finite(d);
  }
  // A pattern with no length would never advance along the path, so such dashes are dropped and
  // the stroke is solid.
  if (dash.size() >= 2 && finite(phase) && all_finite && sum > 1.1920929e-7f) {
    s.dash = std::move(dash);
    s.dash_phase = phase;
  }
  s.width = std::max(0.0f, f(state.line_width));
  s.miter_limit = std::max(0.0f, f(state.miter_limit));
  // Values other than 1 and 2 fall back to 0, for joins as well.
  s.line_cap = state.line_cap == 1 ? 1 : state.line_cap == 2 ? 2 : 0;
  s.line_join = state.line_join == 1 ? 1 : state.line_join == 2 ? 2 : 0;
  return s;
}

void fill_and_stroke_path(RasterSurface& surface, const RasterState& state, RasterPath& path, bool even_odd,
                          const RasterTransform& device) {
  if (!path.pending) return;
  std::vector<RasterPathSeg> segs = std::move(path.segments);
  // The path is reset before the empty check, so a path whose points were all refused does not
  // linger. The fill is painted first and the stroke covers its edge.
  path = RasterPath{};
  if (segs.empty()) return;
  const ClipMask* clip = state.clip.get();
  fill_path_blended(surface, segs, solid_state_paint(state.fill_color, state.fill_opacity, state.blend_mode), even_odd,
                    device, clip, state.blend_mode);
  stroke_path_blended(surface, segs, solid_state_paint(state.stroke_color, state.stroke_opacity, state.blend_mode),
                      stroke_style_from_state(state), device, clip, state.blend_mode);
}

// An empty optional means that the layer was refused for size, nesting or memory, and callers skip
// the drawing. An error comes from the form's commands alone.
Result<std::optional<RasterSurface>, Error> rasterize_form_layer(uint32_t width, uint32_t height,
                                                                 std::string_view resource_id, const RasterForm& form,
                                                                 Pt x, Pt y, Pt box_width, Pt box_height,
                                                                 float page_height, const RasterTransform& base,
                                                                 const RasterState& state, RasterResources& resources) {
  if (!layer_size_ok(width, height)) return std::optional<RasterSurface>{};
  FormGuard guard(resources, resource_id);
  if (!guard.entered()) return std::optional<RasterSurface>{};
  LayerLease lease(resources, width, height);
  if (!lease.granted()) return std::optional<RasterSurface>{};
  RasterSurface layer = RasterSurface::filled(width, height);
  RasterState nested = placed_state(state, form, x, y, box_width, box_height, page_height);
  // The content is drawn at full strength in Normal mode; the caller applies opacity and blend
  // mode when it composites the layer.
  nested.blend_mode = 0;
  nested.fill_opacity = 1;
  nested.stroke_opacity = 1;
  MQ_TRY(Unit done, run_form_body(layer, form, std::move(nested), base, resources));
  (void)done;
  return std::optional<RasterSurface>(std::move(layer));
}

Result<std::optional<std::vector<float>>, Error> build_mask_layers(
    uint32_t width, uint32_t height, std::span<const CompiledMaskLayer> layers, Pt x, Pt y, Pt box_width,
    Pt box_height, float page_height, std::array<float, 2> shading_offset, const RasterTransform& base,
    const RasterState& state, RasterResources& resources) {
  // Stays empty until a layer is drawn. If none can be, the caller gets no mask and skips the
  // masked content.
  std::optional<std::vector<float>> mask;
  RasterState layer_state = state;
  layer_state.shading_offset = shading_offset;
  const bool pdf = state.pdf_luminance;
  // Each set of weights adds up to 1, so opaque white gives a mask value of 1.
  const float wr = pdf ? 0.30f : 0.2126f, wg = pdf ? 0.59f : 0.7152f, wb = pdf ? 0.11f : 0.0722f;
  // Runs from the last layer to the first: the last one drawn forms the base and its own composite
  // mode is not used. Each earlier layer is then combined on top with its mode.
  for (size_t li = layers.size(); li-- > 0;) {
    const CompiledMaskLayer& layer = layers[li];
    auto it = resources.forms.find(layer.resource_id);
    if (it == resources.forms.end()) continue;
    std::shared_ptr<const RasterForm> form = it->second;
    MQ_TRY(std::optional<RasterSurface> pixels,
           rasterize_form_layer(width, height, layer.resource_id, *form, x, y, box_width, box_height, page_height,
                                base, layer_state, resources));
    if (!pixels) continue;
    const size_t n = pixels->pixels.size() / 4;
    std::vector<float> values(n);
    const uint8_t* p = pixels->pixels.data();
    if (layer.mode == MaskMode::Luminance) {
      // The channels are premultiplied, so transparent areas count as dark without a look at
      // alpha.
      for (size_t i = 0; i < n; ++i, p += 4)
        values[i] = (wr * float(p[0]) + wg * float(p[1]) + wb * float(p[2])) / 255.0f;
    } else {
      for (size_t i = 0; i < n; ++i, p += 4) values[i] = float(p[3]) / 255.0f;
    }
    if (!mask) {
      mask = std::move(values);
      continue;
    }
    std::vector<float>& l = *mask;
    const size_t m = std::min(l.size(), values.size());
    for (size_t i = 0; i < m; ++i) {
      // k is the layer being added and b the mask so far. For k = 0.25 and b = 0.5, Add gives
      // 0.625, Subtract 0.125, DestinationOut 0.375, Intersect 0.125 and the default, exclusion,
      // 0.5.
      const float k = values[i], b = l[i];
      float v;
      switch (layer.composite) {
        case MaskComposite::Add: v = b * (1 - k) + k; break;
        case MaskComposite::Subtract: v = k * (1 - b); break;
        case MaskComposite::DestinationOut: v = b * (1 - k); break;
        case MaskComposite::Intersect: v = b * k; break;
        default: v = b * (1 - k) + k * (1 - b); break;
      }
      l[i] = clamp01(v);
    }
  }
  return mask;
}

}  // namespace miraloten::raster
