/*
 * Turns gradients into PDF objects and the operators that paint them. Axial and radial gradients
 * become function and shading bodies built as text with object numbers already in them, which are
 * then written under those numbers, so nothing else may take a number between building and
 * writing. Conic gradients get no shading object and are drawn as a fan of filled wedges. A
 * translucent axial or radial gradient is split into an opaque colour shading and a grey one that
 * serves as a luminosity soft mask. The writer remembers names and masks by a hash of the gradient
 * and the page height, so a repeated gradient is painted from the existing objects.
 */
#include "pdf/content/shading.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "core/stable_hash.h"
#include "pdf/content/content_arms.h"
#include "pdf/writer/format.h"

namespace miraloten::pdf {

namespace cmd = canvas::cmd;
using canvas::ShadingStop;

namespace {

// The reference points into the given shading and must not outlive it.
const std::vector<ShadingStop>& stops_of(const canvas::Shading& s) {
  return std::visit([](const auto& v) -> const std::vector<ShadingStop>& { return v.stops; }, s);
}

canvas::Shading with_stops(const canvas::Shading& s, std::vector<ShadingStop> stops) {
  canvas::Shading out = s;
  std::visit([&](auto& v) { v.stops = std::move(stops); }, out);
  return out;
}

// Only a jump in alpha counts. Opaque red and opaque blue both at 0.5 are not a hard pair, while
// alpha 1 and alpha 0 both at 0.5 are.
bool hard_pair(const ShadingStop& a, const ShadingStop& b) {
  return std::fabs(b.offset - a.offset) <= 1e-6f && std::fabs(b.alpha - a.alpha) > 1e-6f;
}

// Compares neighbours in the order given, without sorting, so callers get a meaningful count only
// for stops already in offset order.
size_t hard_count(const std::vector<ShadingStop>& stops) {
  size_t n = 0;
  for (size_t i = 1; i < stops.size(); ++i) n += hard_pair(stops[i - 1], stops[i]) ? 1 : 0;
  return n;
}

// NaN has to be caught first, because std::clamp would hand it back unchanged.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

void append_f6(std::string& out, float v) { append_pdf_real6(out, v); }

void append_decimal(std::string& out, uint64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// write_color_components, appended.
void append_color_components(std::string& out, const canvas::Color& color, bool cmyk) {
  const ColorComponents c = color_components(color, cmyk);
  for (int i = 0; i < c.count; ++i) {
    if (i) out.push_back(' ');
    append_f6(out, c.v[i]);
  }
}

// Stops by offset, equal offsets in their given order.
void sort_stops(std::vector<ShadingStop>& stops) {
  // Stability matters at a jump: of two stops with one offset, the first ends the part before it
  // and the second starts the part after it.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const ShadingStop& a, const ShadingStop& b) { return a.offset < b.offset; });
}

std::vector<ShadingStop> sorted_stops(std::span<const ShadingStop> stops) {
  std::vector<ShadingStop> out(stops.begin(), stops.end());
  sort_stops(out);
  return out;
}

// The PostScript band program of a radial gradient with hard stops; none
// when no band results.
std::optional<std::string> band_program(std::span<const ShadingStop> given, bool cmyk) {
  const std::vector<ShadingStop> stops = sorted_stops(given);
  std::vector<std::pair<float, canvas::Color>> bands;
  // A band runs up to the later stop's offset in the earlier stop's colour. Red at 0 and 0.5 with
  // blue at 0.5 and 1 gives the bands (0.5, red) and (1, blue), and the pair at 0.5 adds none.
  for (size_t i = 1; i < stops.size(); ++i)
    if (std::fabs(stops[i].offset - stops[i - 1].offset) > 1e-6f)
      bands.emplace_back(clamp01(stops[i].offset), stops[i - 1].color);
  if (bands.empty()) return std::nullopt;
  // The last band is the innermost else branch and has no test, so it also colours whatever lies
  // beyond the last offset.
  std::string chain = "pop " + write_color_components(bands.back().second, cmyk);
  // Wraps the tests from the inside out, so that the smallest offset is tested first. Each dup
  // leaves a copy of the radius for the next test, and the branch taken pops it before pushing its
  // colour. With a single band the loop does not run.
  for (size_t k = bands.size() - 1; k-- > 0;) {
    std::string next = "dup ";
    append_f6(next, bands[k].first);
    next += " le { pop " + write_color_components(bands[k].second, cmyk) + " } { " + chain + " } ifelse";
    chain = std::move(next);
  }
  // Starts with x and y on the stack and leaves the distance from the origin, the square root of
  // x² + y², for the chain to test.
  return "{ dup mul exch dup mul add sqrt " + chain + " }";
}

}  // namespace

bool has_hard_color_stop(std::span<const canvas::Command> commands) {
  for (const canvas::Command& c : commands)
    if (auto* f = c.get_if<cmd::ShadingFill>())
      if (hard_count(stops_of(f->shading)) > 0) return true;
  return false;
}

// Writes alpha as a grey level, so that a luminosity mask made from the result gives the alpha
// back. Geometry is kept and the stops themselves become opaque.
canvas::Shading alpha_ramp_stops(const canvas::Shading& s) {
  std::vector<ShadingStop> stops;
  for (const ShadingStop& st : stops_of(s)) {
    const float a = clamp01(st.alpha);
    stops.push_back(ShadingStop{st.offset, canvas::Color{a, a, a}, 1.0f});
  }
  return with_stops(s, std::move(stops));
}

// Blends colours weighted by alpha, then divides the weight out again, leaving opaque stops whose
// alpha is supplied by a separate mask. From opaque red to blue at alpha 0, the half-way colour is
// (0.5 red + 0 blue) / 0.5, so it stays red and does not drift to purple.
canvas::Shading unpremultiplied_color_stops(const canvas::Shading& s) {
  const std::vector<ShadingStop>& in = stops_of(s);
  std::vector<ShadingStop> out;
  constexpr float kTiny = 1.0f / 8388608.0f;  // 2^-23
  if (in.size() == 1) {
    out.push_back(ShadingStop{in[0].offset, in[0].color, 1.0f});
  } else if (in.size() >= 2) {
    out.reserve(1 + 128 * (in.size() - 1));
    auto color_or_black = [&](const ShadingStop& st) {
      // A stop with practically no alpha has no colour to recover by division, so it gets the
      // default colour.
      return clamp01(st.alpha) <= kTiny ? canvas::Color{} : st.color;
    };
    out.push_back(ShadingStop{in[0].offset, color_or_black(in[0]), 1.0f});
    for (size_t i = 1; i < in.size(); ++i) {
      const ShadingStop& p = in[i - 1];
      const ShadingStop& q = in[i];
      // Two stops at one offset stay a jump: the second is added alone, with no samples between
      // them.
      if (std::fabs(q.offset - p.offset) <= kTiny) {
        out.push_back(ShadingStop{q.offset, color_or_black(q), 1.0f});
        continue;
      }
      const float a0 = clamp01(p.alpha), a1 = clamp01(q.alpha);
      // The result of the division is not linear in t, while a PDF function between two stops is.
      // 128 short steps approximate the curve, so two stops become 129.
      for (int j = 1; j <= 128; ++j) {
        const float t = float(j) / 128.0f;
        const float a = a0 + t * (a1 - a0);
        canvas::Color c{};
        if (a > kTiny) {
          c.r = (p.color.r * a0 + t * (q.color.r * a1 - p.color.r * a0)) / a;
          c.g = (p.color.g * a0 + t * (q.color.g * a1 - p.color.g * a0)) / a;
          c.b = (p.color.b * a0 + t * (q.color.b * a1 - p.color.b * a0)) / a;
        }
        out.push_back(ShadingStop{p.offset + t * (q.offset - p.offset), c, 1.0f});
      }
    }
  }
  return with_stops(s, std::move(out));
}

// Rewrites commands into a form where the gradients' alpha is painted as grey. It gives none as
// soon as one command cannot be carried over, and also when there was no gradient to convert.
std::optional<std::vector<canvas::Command>> vector_mask_commands(std::span<const canvas::Command> commands) {
  if (commands.empty()) return std::nullopt;
  size_t hard_axials = 0;
  // Counted ahead of the rewriting, since one hard axial gradient is accepted only if it is the
  // sole one among the commands.
  for (const canvas::Command& c : commands)
    if (auto* f = c.get_if<cmd::ShadingFill>())
      if (std::holds_alternative<canvas::shading::Axial>(f->shading) && hard_count(stops_of(f->shading)) > 0)
        ++hard_axials;
  std::vector<canvas::Command> out;
  bool converted = false;
  const size_t kFill = canvas::CommandVariant(cmd::Fill{}).index();
  for (const canvas::Command& c : commands) {
    if (auto* o = c.get_if<cmd::SetOpacity>()) {
      // Full opacity and, below, the normal blend mode change nothing here, so they are dropped.
      // Other values end the attempt.
      if (o->fill >= 0.9999999f && o->stroke >= 0.9999999f) continue;
      return std::nullopt;
    }
    if (auto* b = c.get_if<cmd::SetBlendMode>()) {
      if (b->mode == canvas::BlendMode::Normal) continue;
      return std::nullopt;
    }
    // The index test refuses Fill and the alternatives declared after it in CommandVariant.
    // Reordering that variant therefore changes which commands are accepted.
    if (c.is<cmd::ApplyBackdropFilter>() || c.is<cmd::SetFontName>() || c.is<cmd::SetFontSize>() ||
        c.is<cmd::SetTextRenderingMode>() || c.index() >= kFill)
      return std::nullopt;
    if (auto* f = c.get_if<cmd::ShadingFill>()) {
      const size_t hard = hard_count(stops_of(f->shading));
      canvas::Shading s = alpha_ramp_stops(f->shading);
      if (hard > 0) {
        auto* axial = std::get_if<canvas::shading::Axial>(&s);
        if (!axial || hard_axials != 1 || hard != 1) return std::nullopt;
        const float dx = axial->x1 - axial->x0, dy = axial->y1 - axial->y0;
        const float L = std::hypot(dx, dy);
        // Moves a hard edge by 0.24 units along the gradient's direction without changing its
        // length: an axis from (0, 0) to (100, 0) becomes (0.24, 0) to (100.24, 0). An axis of
        // almost no length has no direction and stays put.
        if (L > 1e-6f) {
          const float mx = 0.24f * (dx / L), my = 0.24f * (dy / L);
          axial->x0 += mx;
          axial->y0 += my;
          axial->x1 += mx;
          axial->y1 += my;
        }
      }
      out.push_back(cmd::ShadingFill{std::move(s)});
      converted = true;
      continue;
    }
    out.push_back(c);
  }
  if (!converted) return std::nullopt;
  return out;
}

uint64_t hash_resource_key(const canvas::Shading& s, Pt H) {
  core::SipHasher13 inner;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, canvas::shading::Axial>) {
          // The leading number keeps the kinds apart, so that gradients of different kinds do not
          // feed the hash the same values.
          inner.write_u8(1);
          for (float f : {v.x0, v.y0, v.x1, v.y1}) inner.write_f32_bits(f);
        } else if constexpr (std::is_same_v<T, canvas::shading::Radial>) {
          inner.write_u8(2);
          inner.write_u8(v.hard_stops ? 1 : 0);
          for (float f : {v.x0, v.y0, v.r0, v.x1, v.y1, v.r1}) inner.write_f32_bits(f);
        } else {
          inner.write_u8(3);
          inner.write_u8(v.hard_stops ? 1 : 0);
          for (float f : {v.center_x, v.center_y, v.radius, v.start_angle_deg}) inner.write_f32_bits(f);
        }
        inner.write_u64(v.stops.size());
        for (const ShadingStop& st : v.stops)
          for (float f : {st.offset, st.color.r, st.color.g, st.color.b, st.alpha}) inner.write_f32_bits(f);
      },
      s);
  core::SipHasher13 outer;
  outer.write_u64(inner.finish());
  // The page height belongs to the key because the written coordinates are flipped by it. The same
  // gradient on a page of another height needs its own object.
  outer.write_u64(uint64_t(H.to_milli()));
  return outer.finish();
}

// Only builds text; the caller writes the bodies under consecutive numbers starting at first.
// Stops A at 0.25 and B at 0.75 are extended to 0, 0.25, 0.75 and 1, giving three functions first
// to first + 2 and a joining function first + 3 with bounds 0.25 and 0.75. That last one is
// referenced, and next is first + 4.
ShadingObjects write_shading_function(std::span<const ShadingStop> given, uint64_t first, bool cmyk) {
  std::vector<ShadingStop> stops;
  stops.reserve(given.size() + 2);
  stops.assign(given.begin(), given.end());
  // At least two stops are needed to form an interval: an empty list becomes the default colour
  // throughout, and a single stop is repeated at 1.
  if (stops.empty()) {
    stops.push_back(ShadingStop{0, {}, 1});
    stops.push_back(ShadingStop{1, {}, 1});
  } else if (stops.size() == 1) {
    ShadingStop copy = stops[0];
    copy.offset = 1;
    stops.push_back(copy);
  }
  // Clamping goes before sorting because it also removes NaN, which would break the ordering the
  // sort relies on.
  for (ShadingStop& st : stops) st.offset = clamp01(st.offset);
  sort_stops(stops);
  if (stops.front().offset > 0) {
    ShadingStop copy = stops.front();
    copy.offset = 0;
    stops.insert(stops.begin(), copy);
  }
  if (stops.back().offset < 1) {
    ShadingStop copy = stops.back();
    copy.offset = 1;
    stops.push_back(copy);
  }
  ShadingObjects out;
  const size_t functions = stops.size() - 1;
  out.bodies.reserve(functions == 1 ? 2 : functions + 2);  // and the shading the caller appends
  uint64_t n = first;
  for (size_t i = 1; i < stops.size(); ++i) {
    std::string body;
    body.reserve(128);
    body += "<< /FunctionType 2 /Domain [0 1] /C0 [";
    append_color_components(body, stops[i - 1].color, cmyk);
    body += "] /C1 [";
    append_color_components(body, stops[i].color, cmyk);
    body += "] /N 1 >>";
    out.bodies.push_back(std::move(body));
    ++n;
  }
  // Two stops need one function over the whole of 0 to 1, which is referenced directly with
  // nothing to join.
  if (functions == 1) {
    out.referenced = first;
    out.next = n;
    return out;
  }
  std::string f = "<< /FunctionType 3 /Domain [0 1] /Functions [";
  for (size_t i = 0; i < functions; ++i) {
    if (i) f.push_back(' ');
    append_decimal(f, first + i);
    f += " 0 R";
  }
  f += "] /Bounds [";
  // Only the inner stops are bounds, so there is one fewer than there are functions. The ends 0
  // and 1 are already given by the domain.
  for (size_t i = 1; i + 1 < stops.size(); ++i) {
    if (i > 1) f.push_back(' ');
    append_f6(f, stops[i].offset);
  }
  f += "] /Encode [";
  // Every piece is mapped back onto 0 to 1, the domain the single functions are written with.
  for (size_t i = 0; i < functions; ++i) f += i ? " 0 1" : "0 1";
  f += "] >>";
  out.bodies.push_back(std::move(f));
  out.referenced = n++;
  out.next = n;
  return out;
}

ShadingObjects write_shading_object(const canvas::Shading& s, uint64_t first, Pt H, bool cmyk) {
  const std::string cs = cmyk ? "/DeviceCMYK" : "/DeviceRGB";  // short: no allocation
  const float Hf = H.to_f32();
  ShadingObjects out;
  std::string body;
  if (auto* a = std::get_if<canvas::shading::Axial>(&s)) {
    out = write_shading_function(a->stops, first, cmyk);
    body.reserve(160);
    body += "<< /ShadingType 2 /ColorSpace ";
    body += cs;
    body += " /Coords [";
    append_f6(body, a->x0);
    body.push_back(' ');
    // Input y runs downwards and PDF y upwards: with a height of 800, y 100 is written as 700.
    append_f6(body, Hf - a->y0);
    body.push_back(' ');
    append_f6(body, a->x1);
    body.push_back(' ');
    append_f6(body, Hf - a->y1);
    body += "] /Function ";
    append_decimal(body, out.referenced);
    body += " 0 R /Extend [true true] >>";
  } else if (auto* r = std::get_if<canvas::shading::Radial>(&s)) {
    if (!r->hard_stops) {
      out = write_shading_function(r->stops, first, cmyk);
      body = "<< /ShadingType 3 /ColorSpace " + cs + " /Coords [";
      for (float v : {r->x0, Hf - r->y0, r->r0, r->x1, Hf - r->y1}) {
        append_f6(body, v);
        body.push_back(' ');
      }
      append_f6(body, r->r1);
      body += "] /Function " + std::to_string(out.referenced) + " 0 R /Extend [true true] >>";
    } else {
      if (auto program = band_program(r->stops, cmyk)) {
        std::string range;
        for (int i = 0; i < (cmyk ? 4 : 3); ++i) range += i ? " 0 1" : "0 1";
        out.bodies.push_back("<< /FunctionType 4 /Domain [-1000 1000 -1000 1000] /Range [" + range + "] /Length " +
                             std::to_string(program->size()) + " >>\nstream\n" + *program + "\nendstream");
        out.referenced = first;
        out.next = first + 1;
      } else {
        out = write_shading_function(sorted_stops(r->stops), first, cmyk);
      }
      // The function works in units of the outer radius around the centre, and the matrix places
      // it on the page with y flipped. Radius 50 and centre (100, 200) at height 800 give 50 0 0
      // -50 100 600, so the page point (125, 600) becomes (0.5, 0) and is tested as offset 0.5.
      body = "<< /ShadingType 1 /ColorSpace " + cs + " /Domain [-1000 1000 -1000 1000] /Matrix [";
      append_f6(body, r->r1);
      body += " 0 0 -";
      append_f6(body, r->r1);
      body.push_back(' ');
      append_f6(body, r->x0);
      body.push_back(' ');
      append_f6(body, Hf - r->y0);
      body += "] /Function " + std::to_string(out.referenced) + " 0 R >>";
    }
  }
  out.bodies.push_back(std::move(body));
  // The shading body comes last, so it takes the number after the functions. From here on
  // referenced means the shading and no longer its function.
  out.referenced = out.next;
  out.next += 1;
  return out;
}

namespace {

PdfResult<> write_bodies(PdfWriter& w, const ShadingObjects& objects) {
  // The bodies already refer to each other by numbers counted from the writer's next free one, so
  // this reservation must start at that same number.
  const uint64_t first = reserve_object_ids(w, objects.bodies.size());
  for (size_t i = 0; i < objects.bodies.size(); ++i) {
    MQ_TRY(Unit ok, write_dictionary_object(w, first + i, objects.bodies[i]));
    (void)ok;
  }
  return Unit{};
}

PdfResult<> conic_fan(ContentCompile& c, const canvas::shading::Conic& g) {
  // Written as a negated comparison so that a NaN radius also draws nothing.
  if (g.stops.size() < 2 || !(g.radius > 0)) return Unit{};
  std::string& out = c.out;
  const bool cmyk = writer_cmyk(c.w);
  // The wedges reach four radii out, and their straight outer edges stay well beyond the radius.
  // The fan sets no clip of its own, so its visible edge comes from the clip in force.
  const float cx = g.center_x, cy = c.H.to_f32() - g.center_y, R = 4.0f * g.radius;
  auto point = [&](float t) {
    // Here t is a fraction of a full turn, measured clockwise from straight up. With a start angle
    // of 0, t = 0.25 lands directly to the right of the centre.
    const float a = (t * 360.0f + g.start_angle_deg) * 0.017453292f;
    return std::pair<float, float>{cx + R * std::sin(a), cy + R * std::cos(a)};
  };
  auto move_line = [&](float x, float y, const char* op) {
    append_f6(out, x);
    out.push_back(' ');
    append_f6(out, y);
    out += op;
  };
  auto wedge_head = [&](const canvas::Color& color, float alpha) -> PdfResult<> {
    out += fill_color_operator(color, cmyk);
    // Opacity is kept in thousandths, so 0.5 becomes 500. The negated test below sends NaN to 0
    // before the conversion to an integer, which NaN must not reach.
    const float m = std::round(std::min(alpha, 1.0f) * 1000.0f);
    const uint16_t o = !(m > 0) ? 0 : m >= 1000 ? 1000 : uint16_t(m);
    if (o < 1000) {
      MQ_TRY(Unit ok, check_transparency_allowed(c.w, "opacity below 1"));
      (void)ok;
    }
    MQ_TRY(std::string name, write_opacity_ext_gstate(c.w, o, o));
    out += "/" + name + " gs\n";
    return Unit{};
  };
  out += "q\n";
  if (g.hard_stops) {
    for (size_t i = 0; i + 1 < g.stops.size(); ++i) {
      const ShadingStop& a = g.stops[i];
      const ShadingStop& b = g.stops[i + 1];
      if (std::fabs(b.offset - a.offset) <= 1e-6f) continue;
      // Inner edges move by the same small amount for the band that ends there and the one that
      // starts there, so neighbours still meet. The edges at 0 and 1 stay fixed.
      const float t0 = a.offset > 0 ? a.offset + 0.00001f : 0.0f;
      const float t1 = b.offset < 1 ? b.offset + 0.00001f : 1.0f;
      if (!(a.alpha > 1e-6f) || !(t1 - t0 > 1e-7f)) continue;
      MQ_TRY(Unit ok, wedge_head(a.color, a.alpha));
      (void)ok;
      // Uses about one straight piece per eighth of a turn: a band of 0.25 gets 2 and one of 0.3
      // gets 3. At 45 degrees the middle of a chord is still about 3.7 radii from the centre.
      const int n = std::max(1, int(std::ceil(8.0f * std::fabs(b.offset - a.offset))));
      move_line(cx, cy, " m\n");
      for (int k = 0; k <= n; ++k) {
        auto [x, y] = point(t0 + float(k) * (t1 - t0) / float(n));
        move_line(x, y, " l\n");
      }
      out += "h\nf\n";
    }
  } else {
    // Gives each wedge about two units of arc at the radius, within limits: radius 100 gives 314
    // wedges, radius 20 is raised to 128 and radius 300 is held at 720.
    const int N = std::clamp(int(std::llround(3.14159265358979323846 * double(g.radius))), 128, 720);
    for (int i = 0; i < N; ++i) {
      // A wedge has one flat colour, taken at its middle.
      const float tm = std::min(1.0f, (float(i) / float(N) + float(i + 1) / float(N)) / 2.0f);
      canvas::Color color;
      float alpha;
      if (!(tm > g.stops[0].offset)) {
        color = g.stops[0].color;
        alpha = g.stops[0].alpha;
      } else {
        size_t j = 1;
        while (j < g.stops.size() && g.stops[j].offset < tm) ++j;
        if (j == g.stops.size()) {
          color = g.stops.back().color;
          alpha = g.stops.back().alpha;
        } else {
          const ShadingStop& p = g.stops[j - 1];
          const ShadingStop& q = g.stops[j];
          // Stops that practically share an offset take the later one's colour, which also avoids
          // dividing by a difference near zero.
          float f = std::fabs(q.offset - p.offset) <= 1e-6f ? 1.0f : (tm - p.offset) / (q.offset - p.offset);
          f = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
          color = canvas::Color{p.color.r + f * (q.color.r - p.color.r), p.color.g + f * (q.color.g - p.color.g),
                                p.color.b + f * (q.color.b - p.color.b)};
          alpha = p.alpha + f * (q.alpha - p.alpha);
        }
      }
      // Widens the wedge by 0.4 of its width on both sides, so that neighbours overlap and no thin
      // gap shows between them. With 128 wedges, the first runs from -0.4/128 to 1.4/128.
      const float t0 = float(i) / float(N) - 0.4f / float(N);
      const float t1 = float(i + 1) / float(N) + 0.4f / float(N);
      if (!(alpha > 1e-6f) || !(t1 - t0 > 1e-7f)) continue;
      MQ_TRY(Unit ok, wedge_head(color, alpha));
      (void)ok;
      auto [x0, y0] = point(t0);
      auto [x1, y1] = point(t1);
      move_line(cx, cy, " m\n");
      move_line(x0, y0, " l\n");
      move_line(x1, y1, " l\n");
      out += "h\nf\n";
    }
  }
  out += "Q\n";
  return Unit{};
}

}  // namespace

PdfResult<> shading_fill_command(ContentCompile& c, const canvas::Shading& shading) {
  if (auto* conic = std::get_if<canvas::shading::Conic>(&shading)) return conic_fan(c, *conic);
  PdfWriter& w = c.w;
  const uint64_t key = hash_resource_key(shading, c.H);
  std::string name;
  std::optional<std::string> mask;
  if (auto it = w.shading_names.find(key); it != w.shading_names.end()) {
    name = it->second;
    if (auto m = w.shading_masks.find(key); m != w.shading_masks.end()) mask = m->second;
  } else {
    name = "Sh";
    append_decimal(name, w.shading_counter);
    add_saturating(w.shading_counter, 1);
    bool translucent = false;
    // One stop below full alpha is enough to need a mask for the whole gradient.
    for (const ShadingStop& st : stops_of(shading)) translucent = translucent || st.alpha < 0.9999999f;
    if (translucent) {
      MQ_TRY(Unit ok, check_transparency_allowed(w, "soft mask"));
      (void)ok;
    }
    const canvas::Shading colour = translucent ? unpremultiplied_color_stops(shading) : shading;
    // The numbers are taken from the writer without being reserved yet. The bodies must be written
    // right after this, before any other call can use up a number.
    const ShadingObjects objects = write_shading_object(colour, w.next_object_id, c.H, writer_cmyk(w));
    MQ_TRY(Unit written, write_bodies(w, objects));
    (void)written;
    w.shadings.push_back(ResourceEntry{name, objects.referenced});
    w.shading_names.emplace(key, name);
    if (translucent) {
      // Reads the next free number anew, since the colour bodies have used some. The mask is RGB
      // even in a CMYK job, to match the colour space of its transparency group.
      const ShadingObjects alpha = write_shading_object(alpha_ramp_stops(shading), w.next_object_id, c.H, false);
      MQ_TRY(Unit a, write_bodies(w, alpha));
      const uint64_t form = reserve_object_ids(w, 1);
      std::string dict = "/Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 ";
      append_pdf_length(dict, w.page_width);
      dict.push_back(' ');
      append_pdf_length(dict, c.H);
      dict += "] /Resources << /Shading << /MaskSh " + std::to_string(alpha.referenced) +
              " 0 R >> >> /Group << /S /Transparency /CS /DeviceRGB /I true /K false >>";
      static constexpr std::string_view kPaint = "/MaskSh sh\n";
      MQ_TRY(Unit b, write_indirect_object(w, form, dict,
                                           std::span(reinterpret_cast<const uint8_t*>(kPaint.data()), kPaint.size())));
      // The mask takes the form's luminosity as opacity, so grey 0.25 lets a quarter through. The
      // black backdrop makes places the form does not paint fully transparent.
      MQ_TRY(std::string gs_name, write_ext_gstate(w, "<< /Type /ExtGState /SMask << /S /Luminosity /G " +
                                                          std::to_string(form) + " 0 R /BC [0 0 0] >> /AIS false >>"));
      (void)a, (void)b;
      w.shading_masks.emplace(key, gs_name);
      mask = std::move(gs_name);
    }
  }
  std::string& out = c.out;
  if (mask) {
    // The save and restore keep the soft mask from applying to whatever the page draws next.
    // Without a mask no state changes, so none is saved.
    out += "q\n/";
    out += *mask;
    out += " gs\n/";
    out += name;
    out += " sh\nQ\n";
  } else {
    out.push_back('/');
    out += name;
    out += " sh\n";
  }
  return Unit{};
}

}  // namespace miraloten::pdf
