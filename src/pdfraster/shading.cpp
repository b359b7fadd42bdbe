// Axial and radial shadings sampled into gradient stops, and the radial-band
// function shading written by this system's own PDF writer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text_tools.h"
#include "pdfraster/context.h"
#include "pdfraster/forms.h"
#include "pdfraster/function.h"
#include "pdfread/filters.h"

namespace miraloten::pdfraster {

using namespace canvas;

namespace {

// Shared by all pieces of one gradient, since they append to the same list.
constexpr size_t kMaxStops = 32768;
// Each level halves the interval, so the deepest pieces are 2^-20 of the piece that build started
// with.
constexpr uint32_t kMaxRefineDepth = 20;
// About an eighth of one step of an 8-bit channel: 1/255 is roughly 0.0039.
constexpr float kStopTolerance = 0.00048828125f;  // 2^-11
constexpr size_t kMaxBands = 4096;
// Measured in decoded bytes, 1 MiB.
constexpr size_t kMaxBandProgram = 1048576;


// Approximates a shading function by linear colour stops. build cuts 0..1 at the function's
// boundaries and refine halves the pieces until straight interpolation is close enough. The
// functions are held by reference, so the caller's vector must outlive the builder.
struct StopBuilder {
  const std::vector<ShadingFunction>& functions;
  double t0, t1;
  DeviceFamily family;
  std::vector<ShadingStop> stops;

  // Maps t from 0..1 to the shading's domain, so t = 0.5 over 2..6 evaluates at 4. The outputs of
  // all functions are joined in order, which covers both one function with n outputs and n
  // functions with one output. from_left chooses the side to take at a boundary where the function
  // jumps.
  RasterResult<Color> color(double t, bool from_left) {
    const double x = t * (t1 - t0) + t0;
    float v[4];
    size_t n = 0;
    for (const ShadingFunction& f : functions) {
      MQ_TRY(std::vector<double> out, evaluate_shading_function(f, from_left, x));
      for (double o : out)
        if (n < 4) v[n++] = float(o);
    }
    switch (family) {
      case DeviceFamily::Gray:
        if (n < 1) break;
        return Color{clamp01(v[0]), clamp01(v[0]), clamp01(v[0])};
      case DeviceFamily::Rgb:
        if (n < 3) break;
        return Color{clamp01(v[0]), clamp01(v[1]), clamp01(v[2])};
      // Black scales what the other inks leave: c = 0.2 with k = 0.5 gives red 0.8 * 0.5 = 0.4.
      case DeviceFamily::Cmyk: {
        if (n < 4) break;
        const float c = clamp01(v[0]), m = clamp01(v[1]), y = clamp01(v[2]), k = clamp01(v[3]);
        return Color{(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
      }
    }
    return shading_error("invalid gradient color");
  }

  // Appends the stops after ta up to and including tb; the stop at ta is already in the list. The
  // left half is finished before the right, so positions come out in ascending order without
  // sorting. For a grey of t * t over 0..1 the midpoint error of a piece of width w is w * w / 4:
  // 1/1024 at 1/16 is too much, 1/4096 at 1/32 passes, so 32 stops follow the first.
  RasterResult<Unit> refine(double ta, Color ca, double tb, Color cb, uint32_t depth) {
    const double d = tb - ta;
    float error = 0;
    // The midpoint alone would miss a curve that crosses the straight line there, such as an S
    // shape.
    static constexpr float kAt[3] = {0.25f, 0.5f, 0.75f};
    for (float k : kAt) {
      MQ_TRY(Color s, color(ta + double(k) * d, false));
      const float lerp[3] = {ca.r + (cb.r - ca.r) * k, ca.g + (cb.g - ca.g) * k, ca.b + (cb.b - ca.b) * k};
      const float got[3] = {s.r, s.g, s.b};
      for (int c = 0; c < 3; ++c) {
        const float e = std::fabs(got[c] - lerp[c]);
        if (!std::isnan(e)) error = std::max(error, e);
      }
    }
    if (error > kStopTolerance) {
      // A jump that is not among the breakpoints keeps its error at any width, so the depth limit
      // is what ends the recursion, with an error.
      if (depth >= kMaxRefineDepth || stops.size() >= kMaxStops)
        return shading_error("gradient interpolation limit exceeded");
      const double m = (ta + tb) / 2;
      MQ_TRY(Color cm, color(m, false));
      MQ_TRY(Unit a, refine(ta, ca, m, cm, depth + 1));
      MQ_TRY(Unit b, refine(m, cm, tb, cb, depth + 1));
      (void)a, (void)b;
      return Unit{};
    }
    if (stops.size() > kMaxStops - 1) return shading_error("too many gradient stops");
    stops.push_back(ShadingStop{float(tb), cb, 1});
    return Unit{};
  }

  // Each piece contributes its own start and end, so an inner boundary gets two stops at the same
  // position and a jump in colour stays sharp. Breaks 0, 0.5, 1 with linear pieces give stops at
  // 0, 0.5, 0.5 and 1.
  RasterResult<std::vector<ShadingStop>> build() {
    std::vector<double> breaks{0, 1};
    for (const ShadingFunction& f : functions) {
      // Slope and offset are the ones color uses to map t, so the boundaries land on the same
      // scale: over the domain 2..6, x = 3 belongs at t = 0.25.
      MQ_TRY(Unit u, collect_breakpoints(f, t1 - t0, t0, 0, 1, breaks));
      (void)u;
      if (breaks.size() > kMaxBreakpoints) return shading_error("too many function boundaries");
    }
    std::sort(breaks.begin(), breaks.end());
    // Equal neighbours would make pieces of zero width. std::unique removes adjacent duplicates,
    // hence the sort before it.
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    for (size_t i = 0; i + 1 < breaks.size(); ++i) {
      const double ta = breaks[i], tb = breaks[i + 1];
      MQ_TRY(Color ca, color(ta, false));
      // The end is taken from the left, so it has the colour just before the boundary; the next
      // piece starts with the colour from the other side.
      MQ_TRY(Color cb, color(tb, true));
      stops.push_back(ShadingStop{float(ta), ca, 1});
      MQ_TRY(Unit u, refine(ta, ca, tb, cb, 0));
      (void)u;
    }
    return std::move(stops);
  }
};

// ---- The radial-band program ----

class BandTokens {
 public:
  // The tokens are views, so the text they were cut from must outlive this object.
  explicit BandTokens(std::vector<std::string_view> t) : tokens_(std::move(t)) {}
  bool done() const { return at_ >= tokens_.size(); }
  bool next_is(std::string_view s) const { return !done() && tokens_[at_] == s; }
  // Moves on only when the token matches. Running out of tokens and meeting a different one are
  // reported apart.
  RasterResult<Unit> expect(std::string_view s) {
    if (done()) return shading_error("incomplete radial-band function");
    if (tokens_[at_] != s) return shading_error("unsupported radial-band calculator program");
    ++at_;
    return Unit{};
  }
  // Infinity and NaN parse as numbers and are then refused with their own message, so later
  // comparisons of boundaries see finite values.
  RasterResult<float> number() {
    if (done()) return shading_error("incomplete radial-band function");
    const std::string_view t = tokens_[at_++];
    float v = 0;
    if (!parse_float(t, v)) return shading_error("invalid radial-band number");
    if (!std::isfinite(v)) return shading_error("nonfinite radial-band number");
    return v;
  }

 private:
  // Checks the syntax by hand before converting. Forms such as 5. and .5 pass, while a lone point
  // or 1e without exponent digits does not.
  static bool parse_float(std::string_view t, float& v) {
    std::string_view body = t;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    std::string lower;
    for (char c : body) lower.push_back(char(std::tolower(uint8_t(c))));
    if (lower == "inf" || lower == "infinity" || lower == "nan") {
      v = lower == "nan" ? NAN : (t[0] == '-' ? -INFINITY : INFINITY);
      return true;
    }
    // Digits with an optional fraction and exponent; at least one digit.
    size_t i = 0, digits = 0;
    while (i < body.size() && std::isdigit(uint8_t(body[i]))) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && std::isdigit(uint8_t(body[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      size_t exp_digits = 0;
      while (i < body.size() && std::isdigit(uint8_t(body[i]))) ++i, ++exp_digits;
      if (exp_digits == 0) return false;
    }
    if (i != body.size()) return false;
    // std::from_chars does not accept a leading plus, so it is cut off here.
    const std::string_view num = t[0] == '+' ? t.substr(1) : t;
    auto r = std::from_chars(num.data(), num.data() + num.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is infinite; underflow keeps the nearest value (0).
      double dv = 0;
      std::from_chars(num.data(), num.data() + num.size(), dv);
      v = std::fabs(dv) > 1 ? (dv < 0 ? -INFINITY : INFINITY) : float(dv);
      return true;
    }
    return r.ec == std::errc() && r.ptr == num.data() + num.size();
  }
  std::vector<std::string_view> tokens_;
  size_t at_ = 0;
};

// Reads the body of one branch: pop drops the radius left on the stack, then comes one number per
// colour component. A surplus number is caught by the caller, which expects a brace next.
RasterResult<Color> band_color(BandTokens& tokens, DeviceFamily family) {
  MQ_TRY(Unit p, tokens.expect("pop"));
  (void)p;
  float v[4];
  for (uint32_t k = 0; k < family_components(family); ++k) {
    MQ_TRY(v[k], tokens.number());
  }
  const RasterColorSpace cs = RasterColorSpace::of(family);
  auto rgb = color_to_rgb(std::span<const float>(v, family_components(family)), &cs);
  if (!rgb) return shading_error("unsupported radial-band color");
  return Color{(*rgb)[0], (*rgb)[1], (*rgb)[2]};
}

// Splits at the Unicode White_Space characters after setting braces apart.
std::vector<std::string_view> band_tokens(const std::string& text) {
  std::vector<std::string_view> out;
  // npos means that no token is open.
  size_t i = 0, start = std::string::npos;
  auto flush = [&](size_t end) {
    if (start != std::string::npos && end > start) out.emplace_back(text.data() + start, end - start);
    start = std::string::npos;
  };
  while (i < text.size()) {
    const uint8_t c = uint8_t(text[i]);
    size_t len = 1;
    char32_t cp = c;
    // The lower bound of 1 keeps the loop moving whatever the decoder returns.
    if (c >= 0x80) len = std::max<size_t>(1, core::decode_utf8_at(text, i, cp));
    const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000;
    if (space) {
      flush(i);
    } else if (c == '{' || c == '}') {
      // A brace ends the token before it and is a token itself, so {pop 1} gives {, pop, 1 and }.
      flush(i);
      out.emplace_back(text.data() + i, 1);
    } else if (start == std::string::npos) {
      start = i;
    }
    i += len;
  }
  flush(text.size());
  return out;
}

// Recognises one fixed shape of calculator program instead of evaluating it: the distance from the
// origin, then nested comparisons that pick a constant colour per ring. Anything else is an error.
// The rings become a radial gradient with paired stops, painted in the space of the shading's
// Matrix.
RasterResult<Unit> radial_band(PageRun& run, const Dictionary& shading, DeviceFamily family,
                               const PdfGraphicsState& state, Commands& list) {
  const ObjectTable& objects = run.document.objects;
  MQ_TRY(const PdfObject* fn, require_resolved(objects, shading, "Function"));
  const PdfStream* program = fn->as_stream();
  if (!program) return shading_error("unsupported function-based shading");
  MQ_TRY(const PdfObject* type, require_resolved(objects, program->dict, "FunctionType"));
  if (!type->as_int() || *type->as_int() != 4) return shading_error("unsupported function-based shading");
  MQ_TRY(auto domain_opt, optional_number_array(objects, shading, "Domain"));
  const std::vector<double> domain = domain_opt ? *domain_opt : std::vector<double>{0, 1, 0, 1};
  if (domain.size() != 4 || !(domain[0] < domain[1]) || !(domain[2] < domain[3]))
    return shading_error("unsupported radial-band domain");
  const PdfObject* fdomain = program->dict.get("Domain");
  if (!fdomain) return read_error("a dictionary key");
  MQ_TRY(std::vector<double> fd, read_number_array(objects, *fdomain));
  // A function clips its input to its own Domain. Requiring both domains to be equal means that
  // this clipping cannot alter a point inside the shading, so it needs no modelling.
  if (fd != domain) return shading_error("unsupported radial-band domain");
  const PdfObject* frange = program->dict.get("Range");
  if (!frange) return read_error("a dictionary key");
  MQ_TRY(std::vector<double> fr, read_number_array(objects, *frange));
  std::vector<double> want;
  for (uint32_t k = 0; k < family_components(family); ++k) want.insert(want.end(), {0.0, 1.0});
  // With 0..1 for every component the Range does no more than the usual limits of a device colour.
  if (fr != want) return shading_error("unsupported radial-band range");
  // One byte above the limit is allowed, so that an output of exactly the limit can be told from a
  // longer one.
  auto data = pdfread::decode_stream_filters_limited(*program, kMaxBandProgram + 1);
  if (!data.ok()) {
    // Output beyond the cap is this program's own limit, not a damaged stream.
    if (data.error().kind == PdfReadError::Kind::Stream && data.error().message.find("limit") != std::string::npos)
      return shading_error("radial-band program exceeds the gradient limit");
    return pdf_raster_error(data.error());
  }
  if (data->size() > kMaxBandProgram) return shading_error("radial-band program exceeds the gradient limit");
  const std::string text(data->begin(), data->end());
  if (!core::is_valid_utf8(text)) return shading_error("invalid radial-band program encoding");
  BandTokens tokens(band_tokens(text));
  // From x and y on the stack this computes sqrt(x * x + y * y), the radius that the comparisons
  // test.
  for (std::string_view t : {"{", "dup", "mul", "exch", "dup", "mul", "add", "sqrt"}) {
    MQ_TRY(Unit u, tokens.expect(t));
    (void)u;
  }
  std::vector<ShadingStop> stops;
  float previous = 0;
  size_t bands = 0;
  // Each round reads dup b le { pop colour } { and leaves the else branch open for the next. One
  // band up to 0.5 in colour A with B outside gives the stops 0 A, 0.5 A, 0.5 B, 1 B.
  while (tokens.next_is("dup")) {
    MQ_TRY(Unit d, tokens.expect("dup"));
    (void)d;
    MQ_TRY(float b, tokens.number());
    // Boundaries may repeat but not fall, which keeps the stops in order within 0..1.
    if (b < previous || b > 1 || bands >= kMaxBands) return shading_error("invalid radial-band boundary");
    for (std::string_view t : {"le", "{"}) {
      MQ_TRY(Unit u, tokens.expect(t));
      (void)u;
    }
    MQ_TRY(Color c, band_color(tokens, family));
    stops.push_back(ShadingStop{previous, c, 1});
    stops.push_back(ShadingStop{b, c, 1});
    for (std::string_view t : {"}", "{"}) {
      MQ_TRY(Unit u, tokens.expect(t));
      (void)u;
    }
    previous = b;
    ++bands;
  }
  MQ_TRY(Color last, band_color(tokens, family));
  stops.push_back(ShadingStop{previous, last, 1});
  stops.push_back(ShadingStop{1, last, 1});
  // Each band left one else branch open, so the program has to close as many as were read.
  for (size_t i = 0; i < bands; ++i) {
    for (std::string_view t : {"}", "ifelse"}) {
      MQ_TRY(Unit u, tokens.expect(t));
      (void)u;
    }
  }
  MQ_TRY(Unit end, tokens.expect("}"));
  (void)end;
  if (!tokens.done()) return shading_error("unexpected radial-band program suffix");

  MQ_TRY(auto matrix_opt, optional_number_array(objects, shading, "Matrix"));
  Matrix6 matrix = kIdentity;
  if (matrix_opt) {
    if (matrix_opt->size() != 6) return shading_error("invalid radial-band matrix");
    for (int i = 0; i < 6; ++i) matrix[i] = float((*matrix_opt)[i]);
  }
  // The shading's Matrix is applied first, then the CTM.
  const Matrix6 m = multiply(matrix, state.ctm);
  // A matrix that flattens the plane leaves no area to paint, so nothing is drawn and no error is
  // raised.
  if (!invert_affine(m)) return Unit{};
  const float h = run.page_height;
  list.push_back(cmd::SaveState{});
  // The BBox is clipped with the CTM alone, before the combined matrix is added, because it is not
  // given in the space of the shading's Matrix.
  MQ_TRY(Unit clipped, clip_to_bbox(run.document, shading, state.ctm, list, h));
  (void)clipped;
  list.push_back(concat_command(m));
  const float d0 = float(domain[0]), d1 = float(domain[1]), d2 = float(domain[2]), d3 = float(domain[3]);
  // Nothing is painted outside the domain, so it becomes a clip. The rectangle starts at its top
  // edge after the flip: -1 1 -1 1 on a page 792 high gives x -1, y 791 and a size of 2 x 2.
  list.push_back(cmd::ClipRect{Pt::from_f32(d0), Pt::from_f32(h - d3), Pt::from_f32(d1 - d0), Pt::from_f32(d3 - d2)});
  // Both circles are centred on the origin, which is (0, h) after the flip, with radii 0 and 1, so
  // a stop's position equals the radius in the program.
  list.push_back(cmd::ShadingFill{shading::Radial{0, h, 0, 0, h, 1, std::move(stops), true}});
  list.push_back(cmd::RestoreState{});
  return Unit{};
}

}  // namespace

// Empty for a matrix that is singular or nearly so. The determinant is taken in double to limit
// cancellation between float products. [2 0 0 2 10 20] inverts to [0.5 0 0 0.5 -5 -10].
std::optional<Matrix6> invert_affine(const Matrix6& m) {
  const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
  if (!std::isfinite(det) || std::fabs(det) <= 2.220446049250313e-16) return std::nullopt;
  const float a = float(m[3] / det), b = float(-m[1] / det), c = float(-m[2] / det), d = float(m[0] / det);
  const float e = -(m[4] * a + m[5] * c), f = -(m[4] * b + m[5] * d);
  const Matrix6 r{a, b, c, d, e, f};
  // The determinant can pass while a quotient overflows float, so the results are checked as well.
  for (float v : r)
    if (!std::isfinite(v)) return std::nullopt;
  return r;
}

// One step of Sutherland-Hodgman clipping: keeps the part of the polygon where the dot product of
// (p - o) and dir is at least the threshold, or at most it with keep_below. dir is not normalised,
// so the threshold must be in units of its length squared. Points on the line are kept.
std::vector<PolygonPoint> clip_polygon_half_plane(const std::vector<PolygonPoint>& points, PolygonPoint o,
                                                  PolygonPoint dir, float threshold, bool keep_below) {
  std::vector<PolygonPoint> out;
  if (points.empty()) return out;
  auto side = [&](PolygonPoint p) {
    const float s = (p.x - o.x) * dir.x + (p.y - o.y) * dir.y - threshold;
    return keep_below ? -s : s;
  };
  // Starting from the last point makes the closing edge one of those tested.
  PolygonPoint prev = points.back();
  float sp = side(prev);
  for (PolygonPoint cur : points) {
    const float sc = side(cur);
    // The signs differ here, so the divisor cannot be zero. With side values -4 at x = 0 and 6 at
    // x = 10 the fraction is -4 / -10 = 0.4, which puts the crossing at x = 4.
    if ((sp >= 0) != (sc >= 0))
      out.push_back({prev.x + (cur.x - prev.x) * (sp / (sp - sc)), prev.y + (cur.y - prev.y) * (sp / (sp - sc))});
    if (sc >= 0) out.push_back(cur);
    prev = cur;
    sp = sc;
  }
  return out;
}

// Validates the shading and builds its commands in a local list, which reaches the output at the
// very end. An error on the way therefore leaves no unbalanced SaveState or half a path behind.
RasterResult<Unit> paint_shading(PageRun& run, const PdfObject& shading_object, const PageResources& resources,
                                 const PdfGraphicsState& state, Commands& out) {
  const ObjectTable& objects = run.document.objects;
  MQ_TRY(const PdfObject* resolved, resolve_pdf_object(objects, shading_object));
  // Types 4 to 7 are streams: their dictionary names the type.
  const Dictionary* sd = resolved->dict_or_stream_dict();
  if (!sd) return read_error("a dictionary");
  MQ_TRY(const PdfObject* type_object, require_resolved(objects, *sd, "ShadingType"));
  const int64_t* type = type_object->as_int();
  if (!type) return read_error("an integer");
  if (*type < 1 || *type > 3) return shading_error("unsupported ShadingType " + std::to_string(*type));
  MQ_TRY(const PdfObject* cs_object, require_resolved(objects, *sd, "ColorSpace"));
  std::optional<RasterColorSpace> cs;
  if (const auto* name = cs_object->as_name()) cs = resolve_color_space_name(resources, lossy_utf8_string(name->bytes));
  else cs = parse_raster_color_space(run.document, *cs_object);
  // Gradient colours are computed straight from device components, so other colour spaces are
  // refused.
  if (!cs || !cs->device()) return shading_error("unsupported gradient color space");
  const DeviceFamily family = cs->device()->family;
  const uint32_t n = family_components(family);
  const float H = run.page_height, W = run.context.page_width;

  Commands list;
  if (*type == 1) {
    MQ_TRY(Unit u, radial_band(run, *sd, family, state, list));
    (void)u;
  } else {
    MQ_TRY(auto domain_opt, optional_number_array(objects, *sd, "Domain"));
    MQ_TRY(auto domain, number_pair(domain_opt ? *domain_opt : std::vector<double>{0, 1}));
    if (domain.first >= domain.second) return shading_error("shading domain must increase");
    MQ_TRY(const PdfObject* fn, require_resolved(objects, *sd, "Function"));
    uint32_t counter = 0;
    std::vector<ShadingFunction> functions;
    if (const PdfArray* fa = fn->as_array()) {
      // An array holds one function per component, a single function has to yield all components
      // itself. Either way the builder gets exactly n values.
      if (fa->size() != n) return shading_error("gradient function array must match the color space");
      for (const PdfObject& e : *fa) {
        MQ_TRY(ShadingFunction f, build_shading_function(run.document, e, 0, counter));
        if (f.outputs != 1) return shading_error("component functions must have one output");
        functions.push_back(std::move(f));
      }
    } else {
      MQ_TRY(ShadingFunction f, build_shading_function(run.document, *fn, 0, counter));
      if (f.outputs != n) return shading_error("gradient function outputs must match the color space");
      functions.push_back(std::move(f));
    }
    StopBuilder builder{functions, domain.first, domain.second, family, {}};
    MQ_TRY(std::vector<ShadingStop> stops, builder.build());
    const PdfObject* coords_entry = sd->get("Coords");
    if (!coords_entry) return read_error("a dictionary key");
    MQ_TRY(std::vector<double> coords, read_number_array(objects, *coords_entry));
    if (coords.size() != (*type == 2 ? 4u : 6u)) return shading_error("invalid shading coordinate count");
    // Without an Extend entry the gradient stops at both ends.
    bool extend[2] = {false, false};
    if (const PdfObject* ext = sd->get("Extend")) {
      MQ_TRY(const PdfObject* e, resolve_pdf_object(objects, *ext));
      const PdfArray* ea = e->as_array();
      if (!ea) return read_error("an array");
      if (ea->size() != 2) return shading_error("invalid Extend array");
      for (int i = 0; i < 2; ++i) {
        MQ_TRY(const PdfObject* b, resolve_pdf_object(objects, (*ea)[i]));
        if (!b->as_bool()) return shading_error("Extend entries must be booleans");
        extend[i] = *b->as_bool();
      }
    }
    if (*type == 3 && (!extend[0] || !extend[1])) return shading_error("nonextended radial shading is not supported");
    std::optional<Shading> value;
    std::vector<PolygonPoint> polygon;
    // With a CTM that cannot be inverted, value stays empty and nothing is painted.
    if (auto inv = invert_affine(state.ctm)) {
      const Matrix6& i = *inv;
      // The page corners taken back to user space give an area that covers the page under any
      // rotation or skew, so an extended gradient reaches every edge.
      for (PolygonPoint p : {PolygonPoint{0, 0}, PolygonPoint{W, 0}, PolygonPoint{W, H}, PolygonPoint{0, H}})
        polygon.push_back({i[0] * p.x + i[2] * p.y + i[4], i[1] * p.x + i[3] * p.y + i[5]});
      if (*type == 2) {
        const float x0 = float(coords[0]), y0 = float(coords[1]), x1 = float(coords[2]), y1 = float(coords[3]);
        // L is the squared length of the axis, which is also the dot product at its end point: an
        // axis from (0, 0) to (3, 4) gives 25. That makes it the threshold for cutting beyond the
        // end. An axis of almost no length has no direction and paints nothing.
        const float dx = x1 - x0, dy = y1 - y0, L = dx * dx + dy * dy;
        if (L > 1.1920929e-7f) {
          if (!extend[0]) polygon = clip_polygon_half_plane(polygon, {x0, y0}, {dx, dy}, 0, false);
          if (!extend[1]) polygon = clip_polygon_half_plane(polygon, {x0, y0}, {dx, dy}, L, true);
          value = shading::Axial{x0, H - y0, x1, H - y1, std::move(stops)};
        }
      } else {
        if (coords[2] < 0 || coords[5] < 0) return shading_error("negative radial radius");
        value = shading::Radial{float(coords[0]), H - float(coords[1]), float(coords[2]), float(coords[3]),
                                H - float(coords[4]), float(coords[5]), std::move(stops), false};
      }
    }
    // Fewer than three points means that clipping has left no area on the page.
    if (value && polygon.size() >= 3) {
      list.push_back(cmd::SaveState{});
      // Polygon, BBox and gradient are all in user space, so the CTM has to be applied before any
      // of them.
      list.push_back(concat_command(state.ctm));
      auto [px, py] = page_point(polygon[0].x, polygon[0].y, H);
      list.push_back(cmd::MoveTo{px, py});
      for (size_t k = 1; k < polygon.size(); ++k) {
        auto [qx, qy] = page_point(polygon[k].x, polygon[k].y, H);
        list.push_back(cmd::LineTo{qx, qy});
      }
      list.push_back(cmd::ClosePath{});
      list.push_back(cmd::ClipPath{false});
      MQ_TRY(auto bbox, optional_number_array(objects, *sd, "BBox"));
      if (bbox) {
        const auto& b = *bbox;
        if (b.size() != 4 || !(b[0] < b[2]) || !(b[1] < b[3])) return shading_error("invalid shading BBox");
        // The upper edge b[3] becomes the smaller y after the flip, so the rectangle starts there.
        list.push_back(cmd::ClipRect{Pt::from_f32(float(b[0])), Pt::from_f32(H - float(b[3])),
                                     Pt::from_f32(float(b[2] - b[0])), Pt::from_f32(float(b[3] - b[1]))});
      }
      list.push_back(cmd::ShadingFill{std::move(*value)});
      list.push_back(cmd::RestoreState{});
    }
  }
  // The commands are charged to the budget before they are handed on to the output.
  if (!run.context.spend(0, list.size())) return budget_error();
  return emit_with_soft_mask(run, std::move(list), resources, state, out);
}

}  // namespace miraloten::pdfraster
