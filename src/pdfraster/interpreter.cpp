/*
 * Runs the operators of a PDF content stream in order and turns them into canvas commands, keeping
 * the graphics state alongside. Points are mapped through the CTM as they are read, so path
 * commands already hold page positions. XObjects recurse: Do leads to draw_xobject, which draws an
 * image or interprets a form's content with its own state, save stack and command list. Errors
 * travel up as results; a shading or XObject that fails is dropped with its commands, while an
 * exhausted budget stops everything. The set of active forms and the budget in PageRun are shared
 * by all levels of that recursion.
 */
#include "pdfraster/interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "canvas/matrix.h"
#include "pdfraster/forms.h"
#include "pdfraster/image.h"
#include "pdfraster/text.h"
#include "pdfread/filters.h"

namespace miraloten::pdfraster {

using namespace canvas;

// Callers pass as m the matrix that applies to a point first, as in multiply(operand, ctm) for cm.
// The product is not commutative, so swapping the arguments would move and scale content wrongly.
Matrix6 multiply(const Matrix6& m, const Matrix6& n) {
  const Matrix r = affine_concat_f32(Matrix{n[0], n[1], n[2], n[3], n[4], n[5]}, Matrix{m[0], m[1], m[2], m[3], m[4], m[5]});
  return {r.a, r.b, r.c, r.d, r.e, r.f};
}

// The device names and their short forms are tested before the resources, so a resource called RGB
// is not reached. An unknown name gives nothing, which cs and CS then store as having no color
// space.
std::optional<RasterColorSpace> resolve_color_space_name(const PageResources& resources, std::string_view name) {
  if (name == "G" || name == "DeviceGray") return RasterColorSpace::of(DeviceFamily::Gray);
  if (name == "RGB" || name == "DeviceRGB") return RasterColorSpace::of(DeviceFamily::Rgb);
  if (name == "CMYK" || name == "DeviceCMYK") return RasterColorSpace::of(DeviceFamily::Cmyk);
  if (auto it = resources.color_spaces.find(std::string(name)); it != resources.color_spaces.end()) return it->second;
  return std::nullopt;
}

// Tells draw_form whether the content consists only of path building, painting and simple line
// settings. One color, clip, state or text operator makes it false; an empty list counts as true.
bool is_path_operator_run(const std::vector<ContentOperation>& operations) {
  static constexpr std::string_view kPath[] = {"B", "F", "J", "M", "S", "b", "c", "f", "h",
                                               "j", "l", "m", "s", "w", "re", "f*", "B*", "b*"};
  for (const ContentOperation& op : operations)
    if (std::find(std::begin(kPath), std::end(kPath), op.operator_) == std::end(kPath)) return false;
  return true;
}

// All six numbers must be readable or there is no matrix at all; elements after the sixth are
// ignored.
std::optional<Matrix6> matrix_from_array(const PdfObject& object) {
  const PdfArray* a = object.as_array();
  if (!a || a->size() < 6) return std::nullopt;
  Matrix6 m;
  for (int i = 0; i < 6; ++i) {
    auto v = number_of((*a)[i]);
    if (!v) return std::nullopt;
    m[i] = *v;
  }
  return m;
}

namespace {

// Clamped to [0, 1], not-a-number to 0.
float clamp01_nan_zero(float x) { return std::isnan(x) ? 0.0f : std::max(0.0f, std::min(1.0f, x)); }


Color cmyk_to_rgb(float c, float m, float y, float k) {
  c = std::clamp(c, 0.0f, 1.0f), m = std::clamp(m, 0.0f, 1.0f), y = std::clamp(y, 0.0f, 1.0f),
  k = std::clamp(k, 0.0f, 1.0f);
  // For example 0, 0.5, 1, 0.2 gives red 0.8, green 0.4, blue 0. The clamping above keeps the
  // products within 0 to 1.
  return Color{(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
}

// Non-negative lengths; +inf gives 0.
Pt nonnegative_length(float v) {
  const float x = std::max(v, 0.0f);
  return std::isinf(x) ? Pt::ZERO : Pt::from_f32(x);
}

// Holds only references, so the graphics state and save stack are left to the caller as they stand
// after the last operator, with any unclosed q still on the stack. The referenced objects must
// outlive the run.
class Interpreter {
 public:
  // One object that cannot be drawn is left out, the commands it emitted
  // taken back, with a warning naming the page and the object; the page's
  // budget running out still ends the page.
  RasterResult<Unit> skip_undrawable(RasterResult<Unit> result, size_t before, const char* kind,
                                     const std::string& key, const ObjectId* id) {
    if (result.ok() || is_budget_error(result.error())) return result;
    // before must be the size of out_ taken just before the object was drawn; a later value would
    // leave part of the object's commands on the page. Budget spent on the object is not given
    // back.
    out_.erase(out_.begin() + std::ptrdiff_t(before), out_.end());
    if (run_.context.report_skips) {
      std::string object = "/" + key;
      if (id) object += " (" + std::to_string(id->number) + " " + std::to_string(id->generation) + " R)";
      std::fprintf(stderr, "[miraloten][pdf-images] page %u: %s %s skipped: %s\n", run_.context.page_number, kind,
                   object.c_str(), result.error().message.c_str());
    }
    return Unit{};
  }

  Interpreter(PageRun& run, const PageResources& resources, PdfGraphicsState& state,
              std::vector<PdfGraphicsState>& stack, Commands& out)
      : run_(run), res_(resources), st_(state), stack_(stack), out_(out), h_(run.page_height) {}

  RasterResult<Unit> run(const std::vector<ContentOperation>& ops) {
    for (const ContentOperation& op : ops) {
      // Each operator costs one step plus the commands it added. skip_undrawable takes back no
      // more than its own operator's commands, so the difference below cannot go negative.
      const size_t before = out_.size();
      MQ_TRY(Unit u, step(op));
      (void)u;
      if (!run_.context.spend(1, out_.size() - before)) return budget_error();
    }
    return Unit{};
  }

 private:
  // Operands 0..n-1 as numbers; false when any is missing or not a number.
  bool numbers(const ContentOperation& op, size_t n, float* v) const {
    // Extra operands are ignored. After a false result v may be partly overwritten, so it may be
    // read only when this returns true.
    if (op.operands.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      auto x = number_of(op.operands[i]);
      if (!x) return false;
      v[i] = *x;
    }
    return true;
  }
  const int64_t* integer(const ContentOperation& op) const {
    return op.operands.empty() ? nullptr : op.operands[0].as_int();
  }
  const std::string* name(const ContentOperation& op) const {
    if (op.operands.empty()) return nullptr;
    const auto* n = op.operands[0].as_name();
    return n ? &n->bytes : nullptr;
  }
  // Uses the CTM in force when the point is given, so a later cm does not move path points that
  // have already been emitted.
  std::pair<Pt, Pt> map(float x, float y) const {
    const Matrix6& m = st_.ctm;
    return page_point(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5], h_);
  }
  void move_to(float x, float y) {
    auto [px, py] = map(x, y);
    out_.push_back(cmd::MoveTo{px, py});
  }
  void line_to(float x, float y) {
    auto [px, py] = map(x, y);
    out_.push_back(cmd::LineTo{px, py});
  }
  // Points are mapped through the CTM before they reach the canvas, line
  // widths and dashes are not: they are given to it scaled by the CTM's scale
  // (the root of its determinant), again before a stroke when the CTM has
  // changed their scale since.
  void sync_stroke(bool width_set, bool dash_set) {
    const Matrix6& m = st_.ctm;
    // With a CTM scaling by 2 and 8 the determinant is 16 and the scale 4, so a line width of 3 is
    // sent as 12. An uneven scale is thus averaged, not applied per direction.
    float scale = std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2]));
    if (!std::isfinite(scale)) scale = 1;
    // The scale last used is part of the graphics state, so Q brings it back together with the
    // width and dash it belongs to.
    const bool rescaled = scale != st_.stroke_scale;
    st_.stroke_scale = scale;
    if (width_set || rescaled) out_.push_back(cmd::SetLineWidth{nonnegative_length(st_.line_width * scale)});
    // An empty pattern is sent only when d has just set it, since it must then replace an earlier
    // dash; for a solid line a change of scale alone needs no command.
    if (dash_set || (rescaled && !st_.dash.empty())) {
      std::vector<Pt> pattern;
      pattern.reserve(st_.dash.size());
      for (float d : st_.dash) pattern.push_back(Pt::from_f32(d * scale));
      out_.push_back(cmd::SetDash{std::move(pattern), Pt::from_f32(st_.dash_phase * scale)});
    }
  }
  // Both matrices are set together: the line matrix remembers where the line starts, so that Td
  // and T* measure from there and not from the text position reached since.
  void set_text_line(const Matrix6& line) {
    st_.text_line_matrix = line;
    st_.text_matrix = line;
  }
  void color_operands(const ContentOperation& op, bool fill) {
    std::vector<float> comps;
    // Operands that are not numbers, such as a pattern name after scn, are passed over. If the
    // rest makes no color in the current space, the previous color stays in force.
    for (const PdfObject& o : op.operands)
      if (auto v = number_of(o)) comps.push_back(*v);
    const auto& cs = fill ? st_.fill_color_space : st_.stroke_color_space;
    auto rgb = color_to_rgb(comps, cs ? &*cs : nullptr);
    if (!rgb) return;
    const Color c{(*rgb)[0], (*rgb)[1], (*rgb)[2]};
    if (fill) out_.push_back(cmd::SetFillColor{c});
    else out_.push_back(cmd::SetStrokeColor{c});
  }

  // Dispatches on the length of the operator first, then on its text. Unknown operators, and
  // operators whose operands do not fit, are passed over without an error.
  RasterResult<Unit> step(const ContentOperation& op) {
    const std::string& o = op.operator_;
    float v[6];
    switch (o.size()) {
      case 1:
        switch (o[0]) {
          case 'q':
            // The state copy and the canvas's own saved state are pushed as a pair. Both are
            // needed: the copy holds the CTM, text settings and color spaces, which the commands
            // do not carry.
            stack_.push_back(st_);
            out_.push_back(cmd::SaveState{});
            break;
          case 'Q':
            if (!stack_.empty()) {
              st_ = std::move(stack_.back());
              stack_.pop_back();
            }
            out_.push_back(cmd::RestoreState{});
            break;
          case 'w':
            if (numbers(op, 1, v)) {
              // The width is stored as written in the file, without the scale, so that sync_stroke
              // can scale it afresh after the CTM changes.
              st_.line_width = v[0];
              sync_stroke(true, false);
            }
            break;
          case 'J':
            // Values outside the three defined styles are pulled to the nearest one: 5 becomes 2
            // and -1 becomes 0.
            if (auto* n = integer(op)) out_.push_back(cmd::SetLineCap{uint8_t(std::clamp<int64_t>(*n, 0, 2))});
            break;
          case 'j':
            if (auto* n = integer(op)) out_.push_back(cmd::SetLineJoin{uint8_t(std::clamp<int64_t>(*n, 0, 2))});
            break;
          case 'M':
            if (numbers(op, 1, v)) out_.push_back(cmd::SetMiterLimit{nonnegative_length(v[0])});
            break;
          case 'd':
            if (op.operands.size() >= 2) {
              // The old pattern goes first, so an operand that is not an array leaves a solid
              // line. Negative lengths lose their sign and elements that are not numbers are left
              // out.
              st_.dash.clear();
              if (const PdfArray* a = op.operands[0].as_array())
                for (const PdfObject& e : *a)
                  if (auto x = number_of(e)) st_.dash.push_back(std::fabs(*x));
              auto phase = number_of(op.operands[1]);
              st_.dash_phase = phase ? *phase : 0;
              sync_stroke(false, true);
            }
            break;
          case 'm':
            if (numbers(op, 2, v)) move_to(v[0], v[1]);
            break;
          case 'l':
            if (numbers(op, 2, v)) line_to(v[0], v[1]);
            break;
          case 'c':
            if (numbers(op, 6, v)) {
              auto [x1, y1] = map(v[0], v[1]);
              auto [x2, y2] = map(v[2], v[3]);
              auto [x3, y3] = map(v[4], v[5]);
              out_.push_back(cmd::CurveTo{x1, y1, x2, y2, x3, y3});
            }
            break;
          case 'h': out_.push_back(cmd::ClosePath{}); break;
          case 'W': out_.push_back(cmd::ClipPath{false}); break;
          case 'f':
          case 'F': out_.push_back(cmd::Fill{}); break;
          case 'S':
            // A cm may have come after the last w or d, so the width and dash are brought up to
            // date before the stroke uses them.
            sync_stroke(false, false);
            out_.push_back(cmd::Stroke{});
            break;
          case 's':
            sync_stroke(false, false);
            out_.push_back(cmd::ClosePath{});
            out_.push_back(cmd::Stroke{});
            break;
          case 'B':
            sync_stroke(false, false);
            out_.push_back(cmd::FillStroke{});
            break;
          case 'b':
            sync_stroke(false, false);
            out_.push_back(cmd::ClosePath{});
            out_.push_back(cmd::FillStroke{});
            break;
          case 'g':
            if (numbers(op, 1, v)) {
              // The color space is set along with the color, because a following sc reads its
              // operands in the space chosen last.
              st_.fill_color_space = RasterColorSpace::of(DeviceFamily::Gray);
              out_.push_back(cmd::SetFillColor{Color{v[0], v[0], v[0]}});
            }
            break;
          case 'G':
            if (numbers(op, 1, v)) {
              st_.stroke_color_space = RasterColorSpace::of(DeviceFamily::Gray);
              out_.push_back(cmd::SetStrokeColor{Color{v[0], v[0], v[0]}});
            }
            break;
          case 'k':
            if (numbers(op, 4, v)) {
              st_.fill_color_space = RasterColorSpace::of(DeviceFamily::Cmyk);
              out_.push_back(cmd::SetFillColor{cmyk_to_rgb(v[0], v[1], v[2], v[3])});
            }
            break;
          case 'K':
            if (numbers(op, 4, v)) {
              st_.stroke_color_space = RasterColorSpace::of(DeviceFamily::Cmyk);
              out_.push_back(cmd::SetStrokeColor{cmyk_to_rgb(v[0], v[1], v[2], v[3])});
            }
            break;
          default: break;
        }
        return Unit{};
      case 2: return step2(op, v);
      case 3:
        if (o == "scn") color_operands(op, true);
        else if (o == "SCN") color_operands(op, false);
        return Unit{};
      default: return Unit{};
    }
  }

  RasterResult<Unit> step2(const ContentOperation& op, float* v) {
    const std::string& o = op.operator_;
    if (o == "cm") {
      if (numbers(op, 6, v)) st_.ctm = multiply(Matrix6{v[0], v[1], v[2], v[3], v[4], v[5]}, st_.ctm);
    } else if (o == "re") {
      if (numbers(op, 4, v)) {
        const float x = v[0], y = v[1], w = v[2], h = v[3];
        // Each corner is mapped on its own, so under a rotated or skewed CTM the rectangle becomes
        // the right parallelogram. For 10 20 30 40 the corners are (10,20), (40,20), (40,60),
        // (10,60).
        move_to(x, y);
        line_to(x + w, y);
        line_to(x + w, y + h);
        line_to(x, y + h);
        out_.push_back(cmd::ClosePath{});
      }
    } else if (o == "W*") {
      out_.push_back(cmd::ClipPath{true});
    } else if (o == "f*") {
      out_.push_back(cmd::FillEvenOdd{});
    } else if (o == "B*") {
      sync_stroke(false, false);
      out_.push_back(cmd::FillStrokeEvenOdd{});
    } else if (o == "b*") {
      sync_stroke(false, false);
      out_.push_back(cmd::ClosePath{});
      out_.push_back(cmd::FillStrokeEvenOdd{});
    } else if (o == "gs") {
      if (const std::string* n = name(op)) return set_ext_gstate(lossy_utf8_string(*n));
    } else if (o == "sh") {
      if (const std::string* n = name(op)) {
        const std::string key = lossy_utf8_string(*n);
        auto it = res_.shadings.find(key);
        const size_t before = out_.size();
        // A missing shading is made an error so that it is reported as skipped; a Do whose name is
        // not in the resources does nothing and gives no warning.
        RasterResult<Unit> r = it == res_.shadings.end() ? raster_error("missing shading resource " + key)
                                                         : paint_shading(run_, it->second, res_, st_, out_);
        // A shading held directly in the resources has no object number, so the warning then names
        // only its key.
        const ObjectId* id = it == res_.shadings.end() ? nullptr : it->second.as_ref();
        return skip_undrawable(std::move(r), before, "shading", key, id);
      }
    } else if (o == "Do") {
      if (const std::string* n = name(op)) {
        const std::string key = lossy_utf8_string(*n);
        auto it = res_.xobjects.find(key);
        if (it != res_.xobjects.end()) {
          const size_t before = out_.size();
          return skip_undrawable(draw_xobject(run_, it->second, res_, st_, out_), before, "XObject", key,
                                 &it->second);
        }
      }
    } else if (o == "rg" || o == "RG") {
      if (numbers(op, 3, v)) {
        const bool fill = o == "rg";
        (fill ? st_.fill_color_space : st_.stroke_color_space) = RasterColorSpace::of(DeviceFamily::Rgb);
        const Color c{v[0], v[1], v[2]};
        if (fill) out_.push_back(cmd::SetFillColor{c});
        else out_.push_back(cmd::SetStrokeColor{c});
      }
    } else if (o == "cs" || o == "CS") {
      // Only the space changes here; no color command is emitted, so the canvas keeps its color
      // until the next operator that sets one.
      if (const std::string* n = name(op))
        (o == "cs" ? st_.fill_color_space : st_.stroke_color_space) =
            resolve_color_space_name(res_, lossy_utf8_string(*n));
    } else if (o == "sc") {
      color_operands(op, true);
    } else if (o == "SC") {
      color_operands(op, false);
    } else if (o == "BT") {
      st_.text_matrix = kIdentity;
      st_.text_line_matrix = kIdentity;
    } else if (o == "TL") {
      if (numbers(op, 1, v)) st_.leading = v[0];
    } else if (o == "Tc") {
      if (numbers(op, 1, v)) st_.char_spacing = v[0];
    } else if (o == "Tw") {
      if (numbers(op, 1, v)) st_.word_spacing = v[0];
    } else if (o == "Tz") {
      // The operand is a percentage, so 80 is stored as 0.8. Zero, negative and not-a-number
      // operands all end as 0, since the comparison is false for them.
      if (numbers(op, 1, v)) st_.horizontal_scale = v[0] / 100 > 0 ? v[0] / 100 : 0;
    } else if (o == "Ts") {
      if (numbers(op, 1, v)) st_.rise = v[0];
    } else if (o == "Tr") {
      if (const int64_t* n = integer(op)) st_.text_render_mode = int32_t(std::clamp<int64_t>(*n, 0, 7));
    } else if (o == "Tf") {
      if (const std::string* n = name(op)) set_font(lossy_utf8_string(*n), op);
    } else if (o == "Td" || o == "TD") {
      if (numbers(op, 2, v)) {
        // The leading is the negated vertical offset: 0 -14 TD sets it to 14, and each T* after it
        // moves down another 14.
        if (o == "TD") st_.leading = -v[1];
        set_text_line(multiply(Matrix6{1, 0, 0, 1, v[0], v[1]}, st_.text_line_matrix));
      }
    } else if (o == "T*") {
      set_text_line(multiply(Matrix6{1, 0, 0, 1, 0, -st_.leading}, st_.text_line_matrix));
    } else if (o == "Tm") {
      if (numbers(op, 6, v)) set_text_line(Matrix6{v[0], v[1], v[2], v[3], v[4], v[5]});
    } else if (o == "Tj") {
      show_text(out_, st_, op.operands.empty() ? nullptr : &op.operands[0], current_font(), h_);
    } else if (o == "TJ") {
      if (!op.operands.empty()) show_text_array(out_, st_, op.operands[0], current_font(), h_);
    }
    return Unit{};
  }

  // The font of the last Tf, when the resources hold it.
  const RasterFont* current_font() const {
    // The key is looked up anew for each text operator, in this run's resources. A form that
    // inherits the state and has its own font under the same key therefore shows text in its own
    // font.
    if (!st_.font_resource) return nullptr;
    auto it = res_.fonts.find(*st_.font_resource);
    return it == res_.fonts.end() ? nullptr : it->second.get();
  }

  void set_font(std::string resource, const ContentOperation& op) {
    // Without a matching resource the key itself serves as the font name, so later text still has
    // a name to go by.
    std::string font_name = resource;
    // A font with a program is drawn from the face registered for it.
    if (auto it = res_.fonts.find(resource); it != res_.fonts.end())
      font_name = it->second->program ? it->second->face_name : it->second->name;
    // A missing or non-numeric size operand gives 12; a negative size is used without its sign.
    float size = 12;
    if (op.operands.size() >= 2)
      if (auto s = number_of(op.operands[1])) size = std::isnan(*s) ? 0.0f : std::fabs(*s);
    st_.font_resource = std::move(resource);
    st_.font_name = font_name;
    st_.font_size = Pt::from_f32(size);
    out_.push_back(cmd::SetFontName{std::move(font_name)});
    out_.push_back(cmd::SetFontSize{st_.font_size});
  }

  RasterResult<Unit> set_ext_gstate(const std::string& key) {
    auto it = res_.ext_gstates.find(key);
    if (it == res_.ext_gstates.end()) return Unit{};
    const ExtGStateEntry& e = it->second;
    if (e.fill_alpha) st_.fill_alpha = *e.fill_alpha;
    if (e.stroke_alpha) st_.stroke_alpha = *e.stroke_alpha;
    if (e.soft_mask) {
      // The reference is resolved only to recognise None. Otherwise the unresolved object is kept
      // with the present CTM, because the mask is placed by the matrix in force at gs, not by the
      // one at painting time. A failure here is not skipped like a shading's but ends the run.
      MQ_TRY(const PdfObject* sm, resolve_pdf_object(run_.document.objects, *e.soft_mask));
      if (sm->is_name("None")) st_.soft_mask.reset();
      else st_.soft_mask = SoftMaskRef{*e.soft_mask, st_.ctm};
    }
    // The base holds what surrounding groups contribute and the other factor is the state's own
    // alpha: 0.5 and 0.4 give 0.2. It is sent even when the entry changes neither.
    out_.push_back(cmd::SetOpacity{clamp01_nan_zero(st_.fill_alpha_base * st_.fill_alpha),
                                   clamp01_nan_zero(st_.stroke_alpha_base * st_.stroke_alpha)});
    return Unit{};
  }

  PageRun& run_;
  const PageResources& res_;
  PdfGraphicsState& st_;
  std::vector<PdfGraphicsState>& stack_;
  Commands& out_;
  float h_;
};

// Fetches or decodes the image, then places it. The unit square in which PDF images are defined is
// mapped by the CTM, so the matrix alone gives the box, whatever the pixel size.
RasterResult<Unit> draw_image(PageRun& run, ObjectId id, const PdfStream& stream, const PdfGraphicsState& state,
                              Commands& out) {
  RasterPageContext& ctx = run.context;
  std::string resource_id;
  if (auto it = ctx.image_cache.find(id); it != ctx.image_cache.end()) {
    resource_id = it->second.id;
    // The page's image list is filled on a cache hit too, since an image decoded for an earlier
    // page may not be listed for this one.
    if (ctx.page_images) ctx.page_images->emplace(resource_id, it->second.pixels);
  } else {
    auto decoded = decode_pdf_image_xobject(run.document, stream);
    if (!decoded) return raster_error("unsupported image xobject encoding");
    CachedImage cached;
    // The id is either the whole image as a data URI or a short key made from the object number,
    // with the pixels kept beside it. bytes records the size of whichever form is held.
    if (ctx.image_data_uris) {
      cached.id = image_data_uri(*decoded);
      cached.bytes = cached.id.size();
    } else {
      cached.id = "pdf-image:" + std::to_string(id.number) + ":" + std::to_string(id.generation);
      cached.pixels = decoded_image_pixels(std::move(*decoded));
      cached.bytes = cached.pixels ? cached.pixels->pixels.size() : 0;
    }
    // The id is copied and the pixels are shared out before cached is moved into the cache below;
    // this order must stay.
    resource_id = cached.id;
    if (ctx.page_images) ctx.page_images->emplace(resource_id, cached.pixels);
    ctx.remember_image(id, std::move(cached));
  }
  const Matrix6& m = state.ctm;
  const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  // An axis swap, rotation or skew beyond the tolerance gives no command. As this is not an error,
  // no warning is printed either.
  if (std::fabs(b) > 0.0001f || std::fabs(c) > 0.0001f) return Unit{};
  // Negative scales put the far edge first, so the edges are sorted: a = -100 and e = 300 give x0
  // = 200 and x1 = 300.
  const float x0 = std::min(e, e + a), x1 = std::max(e, e + a), y0 = std::min(f, f + d), y1 = std::max(f, f + d);
  if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1) || !(x1 - x0 > 0) || !(y1 - y0 > 0))
    return Unit{};
  const float h = run.page_height;
  // The box is given from its top edge, measured down from the top of the page: with a page height
  // of 800 and y1 = 700 the image starts at 100.
  cmd::DrawImage image{Pt::from_f32(x0), Pt::from_f32(h - y1), Pt::from_f32(x1 - x0), Pt::from_f32(y1 - y0),
                       std::move(resource_id), false, std::nullopt};
  // A negative scale mirrors the image: flip it about its own box.
  const bool flip_x = a < 0, flip_y = d < 0;
  if (!flip_x && !flip_y) {
    out.push_back(std::move(image));
    return Unit{};
  }
  // Mirroring about the box means x becomes x0 + x1 - x: between 200 and 300, 200 goes to 300 and
  // back, so the box itself stays in place. The save and restore keep the mirror from later
  // content.
  const Matrix6 mirror{flip_x ? -1.0f : 1.0f, 0, 0, flip_y ? -1.0f : 1.0f, flip_x ? x0 + x1 : 0.0f,
                       flip_y ? y0 + y1 : 0.0f};
  out.push_back(cmd::SaveState{});
  out.push_back(concat_command(mirror));
  out.push_back(std::move(image));
  out.push_back(cmd::RestoreState{});
  return Unit{};
}

RasterResult<Unit> draw_form(PageRun& run, ObjectId id, const PdfStream& stream, const PageResources& resources,
                             const PdfGraphicsState& state, Commands& out) {
  // The test comes before the insertion and before leave exists. Otherwise refusing a nested call
  // would erase the outer call's entry, and the cycle would no longer be noticed.
  if (run.active_forms.size() >= kMaxActiveForms || run.active_forms.contains(id))
    return raster_error("cyclic or excessively deep form reference");
  run.active_forms.insert(id);
  struct Leave {
    ActiveForms& set;
    ObjectId id;
    ~Leave() { set.erase(id); }
  } leave{run.active_forms, id};
  auto data = pdfread::decode_stream_filters(stream);
  if (!data.ok()) return pdf_raster_error(data.error());
  auto parsed = pdfread::tokenize_content_without_inline_images(*data);
  if (!parsed.ok()) return pdf_raster_error(parsed.error());
  const std::vector<ContentOperation>& ops = *parsed;
  // The whole form is charged before its resources are loaded, so an oversized one stops early.
  // The interpreter charges each operator again as it runs.
  if (!run.context.spend(ops.size(), 0)) return budget_error();
  const Dictionary& dict = stream.dict;
  const PageResources* effective = &resources;
  PageResources merged;
  if (const PdfObject* own = dict.get("Resources")) {
    MQ_TRY(PageResources mine, load_page_resources(run.document, *own, run.programs));
    // The form's entries replace those of the same key, while the other names of the surrounding
    // content stay usable. merged is declared outside this block because effective points to it
    // until the content has run.
    merged = resources;
    for (auto& [k, f] : mine.fonts) merged.fonts.insert_or_assign(k, std::move(f));
    for (auto& [k, x] : mine.xobjects) merged.xobjects.insert_or_assign(k, x);
    for (auto& [k, g] : mine.ext_gstates) merged.ext_gstates.insert_or_assign(k, std::move(g));
    for (auto& [k, c] : mine.color_spaces) merged.color_spaces.insert_or_assign(k, std::move(c));
    for (auto& [k, s] : mine.shadings) merged.shadings.insert_or_assign(k, std::move(s));
    effective = &merged;
  }
  Matrix6 matrix = kIdentity;
  if (const PdfObject* m = dict.get("Matrix"))
    if (auto mm = matrix_from_array(*m)) matrix = *mm;
  // A group counts only when its S entry, after following references, is the name Transparency;
  // anything unreadable on the way leaves this false.
  bool group = false;
  if (const PdfObject* g = dict.get("Group"))
    if (const PdfObject* gd = pdf_raster_lookup_optional(run.document.objects, *g); gd && gd->as_dict())
      if (const PdfObject* s = pdf_dict_get_s(*gd->as_dict()))
        if (const PdfObject* sv = pdf_raster_lookup_optional(run.document.objects, *s))
          group = sv->is_name("Transparency");
  // The form works on a copy, so its changes to color, font or CTM do not reach the content that
  // called it.
  PdfGraphicsState copy = state;
  copy.ctm = multiply(matrix, state.ctm);
  const bool masked = group && state.soft_mask.has_value();
  if (masked) {
    // The caller's mask and alpha are left to emit_with_soft_mask, which receives the untouched
    // state. Keeping them here as well would apply them to the content a second time.
    copy.soft_mask.reset();
    copy.fill_alpha = copy.stroke_alpha = copy.fill_alpha_base = copy.stroke_alpha_base = 1;
  } else if (group) {
    copy.fill_alpha_base = clamp01_nan_zero(state.fill_alpha_base * state.fill_alpha);
    copy.stroke_alpha_base = clamp01_nan_zero(state.stroke_alpha_base * state.stroke_alpha);
  }
  Commands list;
  // Path-only content keeps its own coordinates, and the CTM goes to the canvas as one command.
  // The local CTM must then become identity, or each point would be transformed twice.
  if (is_path_operator_run(ops)) {
    list.push_back(concat_command(copy.ctm));
    copy.ctm = kIdentity;
  }
  // Must follow the choice above, because the box is mapped with whichever CTM the content itself
  // will use, and must come before the content it clips.
  MQ_TRY(Unit clipped, clip_to_bbox(run.document, dict, copy.ctm, list, run.page_height));
  (void)clipped;
  // A fresh stack keeps a surplus Q inside the form from popping states that the caller saved. The
  // separate list means a failure part-way leaves nothing of the form in out.
  std::vector<PdfGraphicsState> stack;
  MQ_TRY(Unit done, interpret_pdf_page_content(run, ops, *effective, copy, stack, list));
  (void)done;
  // Released before the result is emitted, so the form no longer counts as active while a soft
  // mask is drawn. The guard's second erase then finds nothing to remove.
  run.active_forms.erase(id);
  if (masked) return emit_with_soft_mask(run, std::move(list), resources, state, out);
  draw_page_form(std::move(list), run.context, out, run.page_height);
  return Unit{};
}

}  // namespace

// Entry point for page content, and for form content through draw_form. state and save_stack are
// changed in place, so a caller can go on from where this run ended.
RasterResult<Unit> interpret_pdf_page_content(PageRun& run, const std::vector<ContentOperation>& operations,
                                              const PageResources& resources, PdfGraphicsState& state,
                                              std::vector<PdfGraphicsState>& save_stack, Commands& out) {
  Interpreter interpreter(run, resources, state, save_stack, out);
  return interpreter.run(operations);
}

RasterResult<Unit> draw_xobject(PageRun& run, ObjectId id, const PageResources& resources,
                                const PdfGraphicsState& state, Commands& out) {
  auto it = run.document.objects.find(id);
  // A missing object or one that is not a stream is an error, which Do reports as a skipped
  // XObject. A stream without a usable Subtype, or with another one, draws nothing and is not
  // reported.
  if (it == run.document.objects.end()) return pdf_raster_error(PdfReadError::missing(id));
  const PdfStream* stream = it->second.as_stream();
  if (!stream) return read_error("a stream");
  const PdfObject* subtype = stream->dict.get("Subtype");
  if (!subtype || !subtype->as_name()) return Unit{};
  if (subtype->is_name("Image")) return draw_image(run, id, *stream, state, out);
  if (subtype->is_name("Form")) return draw_form(run, id, *stream, resources, state, out);
  return Unit{};
}

}  // namespace miraloten::pdfraster
