/*
 * Describes a laid-out document as a plan, whose pages hold placements that point by index into a
 * list of command lists, and turns such a plan back into a document. Building copies the content
 * and the two decoration layers into the plan and orders each page's placements by layer; with a
 * log it also estimates what each list paints and writes two JSON lines. Replaying a page joins
 * the lists of its placements in order. apply_jit_mode chooses the route: only PlanAndReplay takes
 * its output from the plan, using the plan up on the way, while the other modes merge the layers
 * directly.
 */
#include "engine/jit_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "canvas/meta.h"
#include "core/text_tools.h"
#include "diag/json_string.h"
#include "engine/decorations.h"
#include "engine/engine.h"
#include "parallel/parallel.h"

namespace miraloten::engine {

using namespace canvas;

namespace {

// Affine (a, b, c, d, e, f): (x, y) -> (a x + c y + e, b x + d y + f).
struct Affine {
  // The defaults are the identity, which leaves points where they are.
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

float narrow(double v) { return static_cast<float>(v); }

// outer after inner.
Affine compose(const Affine& o, const Affine& i) {
  // Sums are formed in double and rounded to float once per entry. With a shift by (10, 0) as
  // outer and a scale by 2 as inner, a is 2 and e is 10, so (1, 0) goes to (12, 0): scaled first,
  // then moved.
  Affine r;
  r.a = narrow(double(o.a) * i.a + double(o.c) * i.b);
  r.c = narrow(double(o.a) * i.c + double(o.c) * i.d);
  r.b = narrow(double(o.b) * i.a + double(o.d) * i.b);
  r.d = narrow(double(o.b) * i.c + double(o.d) * i.d);
  r.e = narrow(double(o.a) * i.e + double(o.c) * i.f + o.e);
  r.f = narrow(double(o.b) * i.e + double(o.d) * i.f + o.f);
  return r;
}

std::pair<float, float> apply(const Affine& m, float x, float y) {
  return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

// Running bounds: minimum and maximum per axis, NaN coordinates skipped.
struct Bounds {
  // Starts inside out, so the first point sets both ends and empty() stays true until both axes
  // have received a number.
  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
  float max_x = -min_x, max_y = -min_x;

  void add(float x, float y) {
    if (!std::isnan(x)) min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    if (!std::isnan(y)) min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  }
  // All four corners are needed under rotation. A 10 by 10 box turned 45 degrees about its corner
  // is about 14.1 wide, yet the two ends of its diagonal can share the same x.
  void add_box(const Affine& m, float x0, float y0, float x1, float y1) {
    for (const auto& [x, y] : {apply(m, x0, y0), apply(m, x1, y0), apply(m, x0, y1), apply(m, x1, y1)}) add(x, y);
  }
  // A single point is not empty: it gives a box of width and height 0.
  bool empty() const { return !(min_x <= max_x && min_y <= max_y); }
  PlanBox box() const {
    return PlanBox{Pt::from_f32(min_x), Pt::from_f32(min_y), Pt::from_f32(std::max(max_x - min_x, 0.0f)),
                   Pt::from_f32(std::max(max_y - min_y, 0.0f))};
  }
};

// "x,y,w,h" in milli-points, each piece trimmed.
std::optional<std::array<int64_t, 4>> parse_bbox_marker(std::string_view value) {
  std::array<int64_t, 4> out{};
  size_t k = 0;
  while (k < 4) {
    const size_t comma = value.find(',');
    // from_chars does not skip leading white space, so " 2500" has to be trimmed first. When no
    // comma is left, substr takes the whole rest.
    const std::string_view piece = core::trim_unicode_whitespace(value.substr(0, comma));
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out[k]);
    // from_chars stops at the first character it cannot use. Comparing `end` with the end of the
    // piece refuses "12pt" instead of reading it as 12.
    if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return std::nullopt;
    ++k;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  // Too few pieces give none: "1,2,3" leaves the loop with k at 3.
  if (k != 4 || value.find(',') != std::string_view::npos) return std::nullopt;
  return out;
}

// Divides in double, so large values are rounded only once, on the way to float; 72500 gives 72.5.
float milli_to_f32(int64_t milli) { return float(double(milli) / 1000.0); }

// A 32-bit float with exactly `decimals` decimals.
void append_fixed(std::string& out, float v, int decimals) {
  // A float has at most 39 digits before the point. With a sign, the point and the 6 decimals used
  // at most here that makes 47 characters, so the length snprintf returns lies within the buffer.
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, double(v));
  out.append(buf, n > 0 ? size_t(n) : 0);
}
void append_pt(std::string& out, Pt v) { append_fixed(out, v.to_f32(), 3); }

void append_box(std::string& out, const PlanBox& b) {
  out += "{\"x\":";
  append_pt(out, b.x);
  out += ",\"y\":";
  append_pt(out, b.y);
  out += ",\"w\":";
  append_pt(out, b.w);
  out += ",\"h\":";
  append_pt(out, b.h);
  out += '}';
}

void append_size(std::string& out, Pt w, Pt h) {
  out += "{\"w\":";
  append_pt(out, w);
  out += ",\"h\":";
  append_pt(out, h);
  out += '}';
}

void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  diag::append_json_escaped(out, text);
  out += '"';
}

void append_page_data_value(std::string& out, const layout::PageDataValue& value) {
  if (const auto* every = std::get_if<std::vector<std::string>>(&value)) {
    out += "{\"every\":[";
    // Keeps log lines bounded: of 250 values the first 200 are written, followed by
    // "truncated":true and "total":250.
    const size_t shown = std::min<size_t>(every->size(), 200);
    for (size_t i = 0; i < shown; ++i) {
      if (i) out += ',';
      append_json_text(out, (*every)[i]);
    }
    out += ']';
    if (every->size() > 200) out += ",\"truncated\":true,\"total\":" + std::to_string(every->size());
    out += '}';
  } else if (const auto* count = std::get_if<uint64_t>(&value)) {
    out += "{\"count\":" + std::to_string(*count) + '}';
  } else {
    // Relies on PageDataSum being the one alternative left; std::get throws for another.
    const auto& sum = std::get<layout::PageDataSum>(value);
    out += "{\"sum\":" + std::to_string(sum.value) + ",\"scale\":" + std::to_string(sum.scale) + '}';
  }
}

// A layer without a case of its own is logged as content.
const char* layer_name(PlanLayer layer) {
  switch (layer) {
    case PlanLayer::Background: return "bg";
    case PlanLayer::Overlay: return "overlay";
    default: return "content";
  }
}

// {"type":"jit.plan", ...}: the summary with each page's painted bounds.
void write_plan_line(diag::DebugLog& log, const JitPlan& plan, const Document* background, const Document* overlay) {
  std::string line = "{\"type\":\"jit.plan\",\"doc_id\":" + std::to_string(plan.doc_id) +
                     ",\"pages\":" + std::to_string(plan.pages.size()) +
                     ",\"paintables\":" + std::to_string(plan.paintables.size()) +
                     ",\"overlay_pages\":" + std::to_string(overlay ? overlay->pages.size() : 0) +
                     ",\"background_pages\":" + std::to_string(background ? background->pages.size() : 0) +
                     ",\"page_data\":" + (plan.page_data ? "true" : "false") + ",\"page_bounds\":[";
  for (size_t i = 0; i < plan.pages.size(); ++i) {
    if (i) line += ',';
    Bounds u;
    for (const PlanPlacement& p : plan.pages[i].placements) {
      if (!p.bbox) continue;
      const float x = p.bbox->x.to_f32(), y = p.bbox->y.to_f32();
      // Two opposite corners are enough here, because these boxes already lie along the page's
      // axes.
      u.add(x, y);
      u.add(x + p.bbox->w.to_f32(), y + p.bbox->h.to_f32());
    }
    // A page without a placed box still gets an entry, so the position in page_bounds keeps
    // matching the page.
    if (u.empty()) {
      line += "null";
      continue;
    }
    line += "{\"x\":";
    append_fixed(line, u.min_x, 3);
    line += ",\"y\":";
    append_fixed(line, u.min_y, 3);
    line += ",\"w\":";
    append_fixed(line, std::max(u.max_x - u.min_x, 0.0f), 3);
    line += ",\"h\":";
    append_fixed(line, std::max(u.max_y - u.min_y, 0.0f), 3);
    line += '}';
  }
  line += "]}";
  log.write_line(line);
}

// {"type":"jit.docplan", ...}: the whole plan, without white space.
void write_docplan_line(diag::DebugLog& log, const JitPlan& plan) {
  std::string line = "{\"type\":\"jit.docplan\",\"doc_id\":" + std::to_string(plan.doc_id) + ",\"page_size\":";
  append_size(line, plan.page_width, plan.page_height);
  line += ",\"page_count\":" + std::to_string(plan.page_count) + ",\"font_use\":" + std::to_string(plan.font_use.size()) +
          ",\"pages\":[";
  for (size_t i = 0; i < plan.pages.size(); ++i) {
    const PlanPage& page = plan.pages[i];
    if (i) line += ',';
    line += "{\"n\":" + std::to_string(page.n) + ",\"page_count\":" + std::to_string(page.page_count) +
            ",\"page_size\":";
    append_size(line, page.page_width, page.page_height);
    line += ",\"placements\":[";
    for (size_t k = 0; k < page.placements.size(); ++k) {
      const PlanPlacement& p = page.placements[k];
      if (k) line += ',';
      line += "{\"id\":" + std::to_string(p.paintable) + ",\"layer\":\"" + layer_name(p.layer) + '"';
      if (p.bbox) {
        line += ",\"bbox\":";
        append_box(line, *p.bbox);
      }
      // build_jit_plan leaves the transform unset, so the plans it makes have no "tx" member.
      if (p.transform) {
        line += ",\"tx\":[";
        for (size_t t = 0; t < 6; ++t) {
          if (t) line += ',';
          append_fixed(line, (*p.transform)[t], 6);
        }
        line += ']';
      }
      line += '}';
    }
    line += ']';
    if (page.data && plan.page_data) {
      line += ",\"data\":{";
      // keys[k] names the value at index k, so the sort orders indices and leaves that pairing
      // alone: keys "b", "a" give the order 1, 0, and "a" is written with value 1. The shorter of
      // the two lists sets the number of entries.
      const std::vector<std::string>& keys = plan.page_data->keys;
      // Keys are kept in byte order.
      std::vector<size_t> order(std::min(keys.size(), page.data->size()));
      for (size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
      for (size_t k = 0; k < order.size(); ++k) {
        if (k) line += ',';
        append_json_text(line, keys[order[k]]);
        line += ':';
        append_page_data_value(line, (*page.data)[order[k]]);
      }
      line += '}';
    }
    line += '}';
  }
  line += "]}";
  log.write_line(line);
}

}  // namespace

uint64_t JitPlan::placement_count() const {
  uint64_t n = 0;
  for (const PlanPage& page : pages) n += page.placements.size();
  return n;
}

std::optional<std::array<float, 6>> command_affine_transform(const Command& command, Pt page_height) {
  // The matrix the page content writes (y up), seen from the page's top-down
  // coordinates: y -> h - y on both sides.
  const auto f = [](Pt v) { return double(v.to_f32()); };
  // (a, b, c, d, e, g) is the y-up matrix, and the return line converts it. A Translate by ty = 10
  // sets g = -10 and comes back as f = 10, a move down. A Scale by 2 on a page 800 high comes back
  // with f = 800 - 1600 = -800, so the bottom edge y = 800 stays in place.
  double a = 1, b = 0, c = 0, d = 1, e = 0, g = 0;
  const double h = f(page_height);
  if (const auto* t = command.get_if<cmd::Translate>()) {
    e = f(t->tx), g = -f(t->ty);
  } else if (const auto* o = command.get_if<cmd::CssTransformOrigin>()) {
    const double s = o->inverse ? -1.0 : 1.0;
    // Moves the origin to the given point, whose height above the bottom edge is h - y; the
    // inverse form takes the move back, so that transforms between the two act about that point.
    e = s * f(o->x), g = s * (h - f(o->y));
  } else if (const auto* sc = command.get_if<cmd::Scale>()) {
    a = sc->sx, d = sc->sy;
  } else if (const auto* r = command.get_if<cmd::Rotate>()) {
    // The angle is in radians. For a quarter turn the returned linear part is (0, 1, -1, 0), which
    // sends (1, 0) to (0, 1): a positive angle turns clockwise on the page.
    const double co = std::cos(r->angle), si = std::sin(r->angle);
    a = co, b = -si, c = si, d = co;
  } else if (const auto* m = command.get_if<cmd::ConcatMatrix>()) {
    // The sign changes cancel those in the return line, so the linear part comes back as given and
    // only the offsets depend on the page height.
    a = m->a, b = -m->b, c = -m->c, d = m->d, e = f(m->e), g = -f(m->f);
  } else {
    // Tells the caller that the command is no transform, so plan_page_bounds goes on to its other
    // cases.
    return std::nullopt;
  }
  return std::array<float, 6>{narrow(a), narrow(-b), narrow(-c), narrow(d), narrow(e + c * h), narrow(h - d * h - g)};
}

// Walks the commands like a renderer that keeps only font, size and matrix, and collects the area
// they paint in top-down page coordinates. The result is an estimate: clipping is not applied and
// line widths of paths are not added.
std::optional<PlanBox> plan_page_bounds(std::span<const Command> commands, Pt page_height,
                                        const font::FontRegistry* fonts) {
  struct State {
    // Font and size apply to text that comes before any font command.
    std::string font = "Helvetica";
    Pt size = Pt::from_points(12);
    Affine m;
  };
  State state;
  std::vector<State> saved;
  // Points are stored already transformed, so a change of matrix between building a path and
  // painting it does not move them.
  std::vector<std::pair<float, float>> path;
  Bounds bounds;
  const auto f = [](Pt v) { return v.to_f32(); };
  const auto text_width = [&](std::string_view text) -> float {
    if (fonts) return f(fonts->text_width(state.font, state.size, text));
    // Without fonts each character counts as 0.6 of the size: "abcde" at 10 pt is 30 pt wide.
    // UTF-8 continuation bytes are skipped, so "é" counts once.
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) chars += (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80;
    return f(Pt::from_f32(float(double(chars) * 0.6 * f(state.size))));
  };
  for (const Command& c : commands) {
    if (auto t = command_affine_transform(c, page_height)) {
      const auto& v = *t;
      // The new transform goes inside the current one: the latest command acts first on the points
      // that follow.
      state.m = compose(state.m, Affine{v[0], v[1], v[2], v[3], v[4], v[5]});
    } else if (c.is<cmd::SaveState>()) {
      saved.push_back(state);
    } else if (c.is<cmd::RestoreState>()) {
      // A restore without a matching save changes nothing.
      if (!saved.empty()) {
        state = std::move(saved.back());
        saved.pop_back();
      }
    } else if (const auto* n = c.get_if<cmd::SetFontName>()) {
      state.font = n->name;
    } else if (const auto* s = c.get_if<cmd::SetFontSize>()) {
      state.size = s->size;
    } else if (const auto* meta = c.get_if<cmd::Meta>()) {
      // The marker's box is added without the current matrix, since its numbers are taken as page
      // coordinates.
      if (meta->key != "__mq_bbox") continue;
      if (auto b = parse_bbox_marker(meta->value)) {
        const float x = milli_to_f32((*b)[0]), y = milli_to_f32((*b)[1]);
        bounds.add(x, y);
        bounds.add(x + milli_to_f32((*b)[2]), y + milli_to_f32((*b)[3]));
      }
    } else if (const auto* p = c.get_if<cmd::MoveTo>()) {
      path.push_back(apply(state.m, f(p->x), f(p->y)));
    } else if (const auto* l = c.get_if<cmd::LineTo>()) {
      path.push_back(apply(state.m, f(l->x), f(l->y)));
    } else if (const auto* cu = c.get_if<cmd::CurveTo>()) {
      // A Bézier curve stays within the hull of its control points, so adding these can make the
      // box too large but not too small.
      path.push_back(apply(state.m, f(cu->x1), f(cu->y1)));
      path.push_back(apply(state.m, f(cu->x2), f(cu->y2)));
      path.push_back(apply(state.m, f(cu->x), f(cu->y)));
    } else if (c.is<cmd::ClipPath>()) {
      // Setting a clip paints nothing. Its points must go, or the next fill would count them as
      // its own.
      path.clear();
    } else if (c.is<cmd::ShadingFill>() || c.is<cmd::Fill>() || c.is<cmd::FillEvenOdd>() || c.is<cmd::Stroke>() ||
               c.is<cmd::FillStroke>() || c.is<cmd::FillStrokeEvenOdd>()) {
      for (const auto& [x, y] : path) bounds.add(x, y);
      path.clear();
    } else if (const auto* ds = c.get_if<cmd::DrawString>()) {
      const float x = f(ds->x), y = f(ds->y);
      bounds.add_box(state.m, x, y, x + text_width(ds->text), y + f(state.size));
    } else if (const auto* dt = c.get_if<cmd::DrawStringTransformed>()) {
      const float w = text_width(dt->text), h = f(state.size), x = f(dt->x), y = f(dt->y);
      // The corners pass through the string's own matrix and position first, then through the
      // current matrix.
      for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, {w, 0.0f}, {0.0f, h}, {w, h}}) {
        const auto [px, py] = apply(state.m, u * dt->m00 + v * dt->m10 + x, u * dt->m01 + v * dt->m11 + y);
        bounds.add(px, py);
      }
    } else if (const auto* g = c.get_if<cmd::DrawGlyphRun>()) {
      float px = f(g->x), py = f(g->y), mx = px, my = py;
      for (const auto& [ax, ay] : g->advances) {
        px += f(ax), py += f(ay);
        mx = std::max(mx, px), my = std::max(my, py);
      }
      // Only pen positions are known, not outlines, so a margin of one font size, at least 1 pt,
      // makes room for the glyphs. A single glyph at (100, 100) with size 12 and an advance of 7
      // gives x from 88 to 119 and y from 88 to 112.
      const float pad = std::max(f(state.size), 1.0f);
      bounds.add_box(state.m, f(g->x) - pad, f(g->y) - pad, mx + pad, my + pad);
    } else if (const auto* sb = c.get_if<cmd::DrawSyntheticBoldGlyphRun>()) {
      float px = f(sb->x), py = f(sb->y);
      Bounds at;
      for (size_t i = 0; i < sb->glyph_ids.size(); ++i) {
        float gx = px, gy = py;
        // An offset shifts one glyph without moving the pen; an advance moves the pen for those
        // after it. Either list may be shorter than the glyph list, and missing entries count as
        // 0.
        if (i < sb->offsets.size()) gx += f(sb->offsets[i].first), gy += f(sb->offsets[i].second);
        at.add(gx, gy);
        if (i < sb->advances.size()) px += f(sb->advances[i].first), py += f(sb->advances[i].second);
      }
      if (at.empty()) continue;
      // A stroke is centred on the outline, so half its width lies outside.
      const float pad = f(sb->stroke_width) / 2 + std::max(f(state.size), 1.0f);
      bounds.add_box(state.m, at.min_x - pad, at.min_y - pad, at.max_x + pad, at.max_y + pad);
    } else {
      // A command holds one kind, so at most one of these tests sets the rectangle; commands that
      // place nothing, such as a colour change, leave it unset.
      std::optional<std::array<Pt, 4>> rect;
      if (const auto* r = c.get_if<cmd::DrawRect>()) rect = {r->x, r->y, r->width, r->height};
      if (const auto* r = c.get_if<cmd::DrawImage>()) rect = {r->x, r->y, r->width, r->height};
      if (const auto* r = c.get_if<cmd::DrawForm>()) rect = {r->x, r->y, r->width, r->height};
      if (const auto* r = c.get_if<cmd::DrawFilteredForm>()) rect = {r->x, r->y, r->width, r->height};
      if (const auto* r = c.get_if<cmd::DrawMaskedForm>()) rect = {r->x, r->y, r->width, r->height};
      if (!rect) continue;
      const float x = f((*rect)[0]), y = f((*rect)[1]);
      bounds.add_box(state.m, x, y, x + f((*rect)[2]), y + f((*rect)[3]));
    }
  }
  if (bounds.empty()) return std::nullopt;
  return bounds.box();
}

JitPlan build_jit_plan(uint64_t doc_id, const Document& document, const Document* background,
                       const Document* overlay, std::optional<layout::PageDataRecords> page_data,
                       std::shared_ptr<diag::DebugLog> log, const font::FontRegistry* fonts) {
  JitPlan plan;
  const size_t count = document.pages.size();
  plan.pages.reserve(count);
  plan.paintables.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const std::vector<Command>& content = document.pages[i].commands;
    // Asked page by page, because the transforms and the fallback box depend on this page's
    // height.
    const PageGeometry geometry =
        page_size_from_commands(content, document.page_size.width, document.page_size.height);
    PlanPage page;
    page.n = i + 1;
    page.page_count = count;
    page.page_width = geometry.width;
    page.page_height = geometry.height;
    // Pages beyond the end of the records simply carry no data.
    if (page_data && i < page_data->pages.size()) page.data = page_data->pages[i];
    const auto place = [&](const std::vector<Command>& commands, PlanLayer layer) {
      // An empty list gets neither a paintable nor a placement, so a page may have none at all.
      if (commands.empty()) return;
      std::optional<PlanBox> box;
      // The scan serves the log lines, so it is skipped without a log. Then, or when the list
      // paints nothing measurable, the whole page stands in as the box.
      if (log) box = plan_page_bounds(commands, geometry.height, fonts);
      if (!box) box = PlanBox{Pt::ZERO, Pt::ZERO, geometry.width, geometry.height};
      plan.paintables.push_back(commands);
      page.placements.push_back(PlanPlacement{box, plan.paintables.size() - 1, std::nullopt, layer});
    };
    place(content, PlanLayer::Content);
    if (background && i < background->pages.size()) place(background->pages[i].commands, PlanLayer::Background);
    if (overlay && i < overlay->pages.size()) place(overlay->pages[i].commands, PlanLayer::Overlay);
    // Replay paints placements from first to last, so the enumerator order of PlanLayer decides
    // what lies on top.
    std::stable_sort(page.placements.begin(), page.placements.end(),
                     [](const PlanPlacement& a, const PlanPlacement& b) { return a.layer < b.layer; });
    plan.pages.push_back(std::move(page));
  }
  plan.doc_id = doc_id;
  plan.page_width = document.page_size.width;
  plan.page_height = document.page_size.height;
  plan.page_count = count;
  // Moved only now, because the loop above reads it, and before the log lines, which read it from
  // the plan.
  plan.page_data = std::move(page_data);
  if (log) {
    write_plan_line(*log, plan, background, overlay);
    write_docplan_line(*log, plan);
  }
  return plan;
}

Document collect_replayed_pages(std::vector<std::optional<std::vector<Command>>> pages, Pt width, Pt height) {
  Document out;
  out.page_size = Size{width, height};
  out.pages.reserve(pages.size());
  for (auto& page : pages) {
    // Stops at the first missing page rather than skipping it: with the third of four missing, two
    // pages come out, so page numbers never shift.
    if (!page) break;
    out.pages.push_back(Page{std::move(*page)});
  }
  return out;
}

namespace {

void write_paint_line(diag::DebugLog& log, uint64_t doc_id, size_t page_index, size_t commands) {
  log.write_line("{\"type\":\"jit.paint\",\"doc_id\":" + std::to_string(doc_id) +
                 ",\"page\":" + std::to_string(page_index + 1) + ",\"commands\":" + std::to_string(commands) + "}");
}

size_t replayed_size(const JitPlan& plan, const PlanPage& page) {
  size_t n = 0;
  for (const PlanPlacement& p : page.placements) {
    if (p.paintable >= plan.paintables.size()) internal_failure("a plan placement names no paintable");
    n += plan.paintables[p.paintable].size();
  }
  return n;
}

}  // namespace

std::vector<Command> replay_plan_step(const JitPlan& plan, const std::shared_ptr<diag::DebugLog>& log,
                                      size_t page_index) {
  const PlanPage& page = plan.pages[page_index];
  std::vector<Command> out;
  // replayed_size also checks the index of each placement, so it has to run before the loop below
  // uses them. page_index itself must be less than the number of pages.
  out.reserve(replayed_size(plan, page));
  for (const PlanPlacement& p : page.placements) {
    const std::vector<Command>& paintable = plan.paintables[p.paintable];
    // Copies, because the plan is const here and may be replayed again.
    out.insert(out.end(), paintable.begin(), paintable.end());
  }
  if (log) write_paint_line(*log, plan.doc_id, page_index, out.size());
  return out;
}

std::vector<std::vector<Command>> replay_plan_parallel(const JitPlan& plan, const std::shared_ptr<diag::DebugLog>& log) {
  // The calls share the plan read-only and build separate lists, so none has to wait for another's
  // result.
  return parallel::parallel_map_chunks(std::span<const PlanPage>(plan.pages), [&](size_t i, const PlanPage&) {
    return replay_plan_step(plan, log, i);
  });
}

Document apply_jit_mode(const PdfEngine& engine, uint64_t doc_id, Document content,
                        std::optional<Document> background, std::optional<Document> overlay,
                        std::optional<layout::PageDataRecords> page_data, std::optional<JitPlan> plan) {
  const EngineState& state = engine.state();
  // A plan handed in is used as it is. Otherwise the layers are passed by pointer and copied into
  // the plan, which leaves them whole for the merge below.
  if (state.jit_mode != JitMode::Off && !plan)
    plan = build_jit_plan(doc_id, content, background ? &*background : nullptr, overlay ? &*overlay : nullptr,
                          std::move(page_data), state.jit_log, state.fonts.get());
  // In a mode that plans without replaying, the plan has served its purpose once its log lines are
  // written.
  if (state.jit_mode != JitMode::PlanAndReplay) {
    merge_page_decorations(content, PageDecorations{std::move(overlay), std::move(background)});
    return content;
  }
  // The plan is consumed: a paintable's last placement takes its commands
  // instead of a copy (every placement of a built plan names its own).
  JitPlan& p = *plan;
  // Counts the placements still to come for each paintable. With two of them, the first copies the
  // commands and the second may move them.
  std::vector<size_t> uses(p.paintables.size(), 0);
  for (const PlanPage& page : p.pages)
    for (const PlanPlacement& placement : page.placements) {
      if (placement.paintable >= p.paintables.size()) internal_failure("a plan placement names no paintable");
      ++uses[placement.paintable];
    }
  const std::shared_ptr<diag::DebugLog>& log = state.jit_log;
  std::vector<std::optional<std::vector<Command>>> pages;
  pages.reserve(p.pages.size());
  for (size_t i = 0; i < p.pages.size(); ++i) {
    const PlanPage& page = p.pages[i];
    std::vector<Command> out;
    for (const PlanPlacement& placement : page.placements) {
      std::vector<Command>& paintable = p.paintables[placement.paintable];
      // The decrement has to stand first: it must happen for every placement, and the next branch
      // reads the lowered count. When `out` is still empty the whole vector is taken over without
      // touching single commands.
      if (--uses[placement.paintable] == 0 && out.empty()) {
        out = std::move(paintable);
      } else if (uses[placement.paintable] == 0) {
        out.insert(out.end(), std::make_move_iterator(paintable.begin()), std::make_move_iterator(paintable.end()));
      } else {
        out.insert(out.end(), paintable.begin(), paintable.end());
      }
    }
    if (log) write_paint_line(*log, p.doc_id, i, out.size());
    // Every entry is filled, so collect_replayed_pages keeps all pages of the plan.
    pages.emplace_back(std::move(out));
  }
  return collect_replayed_pages(std::move(pages), p.page_width, p.page_height);
}

}  // namespace miraloten::engine
