/*
 * Turns SVG text into a tree of drawable items: paths, text runs, images, and groups carrying a
 * filter, mask or source id. parse_svg_document gathers style rules first, then gradients, whose
 * stops consult those rules, then the id map, and starts a recursive walk at the root. There
 * compile_svg_element decides whether an element's output needs a group, while walk_svg_element
 * cascades style, composes the transform and emits by element name. One Walk carries the budgets
 * and the stack of ids being expanded through the recursion; once a budget is spent the walk winds
 * down and the items so far are returned.
 */
#include "svg/document.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text_tools.h"
#include "css/syntax/declarations.h"
#include "css/values/color.h"
#include "font/faces/registry.h"
#include "style/finishing/font_resolve.h"
#include "style/computed/text_style.h"
#include "svg/cascade.h"
#include "svg/values.h"

namespace miraloten::svg {

namespace {

using markup::XmlDocument;

constexpr float kRadToDeg = 57.29578f;
constexpr size_t kMaxMaskDepth = 32;
constexpr size_t kMaxClipDepth = 32;

// The right-hand matrix acts on a point first. Callers therefore write mul(parent, own), so an
// element's own transform applies in its local space before the parent's.
Matrix mul(const Matrix& a, const Matrix& b) { return canvas::affine_concat_f32(a, b); }

// An image reference as drawn: a base64 data: URI loses the white space that
// SVG authors wrap its payload with (XML turns line breaks in attributes into
// spaces), which no base64 reader downstream accepts; other text is kept.
std::string image_source_text(std::string_view href) {
  // The first comma ends the header of a data: URI, so "data:image/png;base64,AB CD" keeps its
  // header as written and gets the payload "ABCD".
  const size_t comma = href.find(',');
  if (comma == std::string_view::npos || href.size() < 5 || !ascii_ieq(href.substr(0, 5), "data:") ||
      href.substr(0, comma).find(";base64") == std::string_view::npos)
    return std::string(href);
  std::string out(href.substr(0, comma + 1));
  for (char ch : href.substr(comma + 1))
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f') out.push_back(ch);
  return out;
}

// The state of one document's walk.
struct Walk {
  // These four references point at locals of parse_svg_document, which must outlive the walk. That
  // function fills the leading members by position, so reordering or inserting one changes what
  // its braces initialise; item_bytes, declared last, keeps its default.
  const XmlDocument& doc;
  const SvgGradientMap& gradients;
  const SvgIdMap& ids;
  const SvgStyleContext& ctx;
  // Ids of the use targets, patterns and markers now being expanded, innermost last. One stack
  // serves the three kinds, so a cycle that runs from a marker through a pattern back to the
  // marker is caught, and the nesting limit counts them together.
  std::vector<std::string> use_stack;
  uint64_t budget = kSvgWorkBudget;
  size_t depth = 0;

  // Takes n units of the document's work budget; false once it is spent.
  bool spend(uint64_t n = 1) {
    // A request larger than the remainder empties the budget instead of leaving a small rest, so
    // the loops that test for zero stop too. With 3 units left, spend(5) sets the budget to 0 and
    // returns false, and a following spend(1) fails as well.
    if (budget < n) {
      budget = 0;
      return false;
    }
    budget -= n;
    return true;
  }
  std::optional<size_t> find(std::string_view id) const {
    auto it = ids.find(std::string(id));
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
  bool on_stack(std::string_view id) const {
    return std::find(use_stack.begin(), use_stack.end(), id) != use_stack.end();
  }
  // Takes the weight of an item about to be made (its bytes, contents
  // included) from the document's item budget; false, and the walk stops,
  // once the items would pass it.
  bool charge(uint64_t bytes) {
    // Zeroing the work budget as well makes the failure final: with item_bytes alone at 0,
    // elements would still be visited and cascaded for items that cannot be stored.
    if (item_bytes < bytes) {
      item_bytes = 0;
      budget = 0;
      return false;
    }
    item_bytes -= bytes;
    return true;
  }
  // One marker, pattern tile or "use" instance: an element's work and an
  // item's weight, however little it will draw.
  bool instantiate() { return spend() && charge(sizeof(SvgItem)); }
  uint64_t item_bytes = kSvgItemBytesBudget;
  // Whether another expansion may be pushed.
  bool may_expand(std::string_view id) const { return !on_stack(id) && use_stack.size() < kMaxSvgExpansionNesting; }
  std::string_view name(size_t node) const { return markup::xml_local_name(doc, node); }
  std::optional<std::string_view> attr(size_t node, std::string_view n) const {
    return markup::xml_attribute(doc, node, n);
  }
};

// Counts one level of nesting for as long as it lives, so early returns also give the level back.
// It holds a reference, so the counter must outlive the guard.
struct DepthGuard {
  size_t& depth;
  explicit DepthGuard(size_t& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

void compile_svg_element(Walk& w, std::vector<SvgItem>& items, size_t node, const Matrix& transform,
                         const SvgStyle& parent, bool read_source_id);
void walk_svg_element(Walk& w, std::vector<SvgItem>& items, size_t node, Matrix transform, const SvgStyle& parent);

// ---------------------------------------------------------------- clip paths and masks

void collect_clip_path_segments(Walk& w, Segs& out, size_t node, Matrix transform, size_t depth,
                                std::vector<size_t>& use_nodes) {
  // Gathers geometry without cascading styles, since a clip needs outlines and no paint. The depth
  // limit stops deep nesting and the spend stops wide fan-out, such as uses of groups that hold
  // two more uses, which doubles the work at each level.
  if (depth > kMaxClipDepth || !w.spend()) return;
  if (auto t = w.attr(node, "transform")) transform = mul(transform, parse_svg_transform(*t));
  const std::string_view name = w.name(node);
  if (name == "g" || name == "svg" || name == "defs" || name == "clipPath") {
    for (size_t child : w.doc.nodes[node].children) collect_clip_path_segments(w, out, child, transform, depth + 1, use_nodes);
  } else if (name == "use") {
    auto id = svg_href_target(w.doc, node);
    if (!id) return;
    auto target = w.find(*id);
    // A reference that reaches an element already being expanded is a cycle.
    if (!target || std::find(use_nodes.begin(), use_nodes.end(), *target) != use_nodes.end()) return;
    const float x = parse_svg_length(w.attr(node, "x")).value_or(0.0f);
    const float y = parse_svg_length(w.attr(node, "y")).value_or(0.0f);
    // The target stays listed while its subtree is collected and is removed after, so a shape may
    // be used twice side by side but not inside itself. These are node indices, kept apart from
    // the ids in Walk's use_stack.
    use_nodes.push_back(*target);
    collect_clip_path_segments(w, out, *target, mul(transform, svg_translate(x, y)), depth + 1, use_nodes);
    use_nodes.pop_back();
  } else if (name.size() <= 8) {
    // The outline comes in the element's local space; mapping it here puts segments from
    // differently transformed children into one common space.
    if (auto segs = svg_shape_outline(w.doc, node, name)) {
      Segs mapped = transform_path(*segs, transform);
      out.insert(out.end(), mapped.begin(), mapped.end());
    }
  }
}

// Sorts the shapes of a mask into those light enough to show the masked content (kept) and the
// rest (cut). Unlike the clip collector it cascades styles on the way down, because fill colour
// and opacity decide the list. A cycle of uses ends at the depth limit or with the work budget.
void collect_mask_segments(Walk& w, size_t node, Matrix transform, const SvgStyle& parent, Segs& kept, Segs& cut,
                           size_t depth) {
  if (depth > kMaxMaskDepth || !w.spend()) return;
  SvgStyle style = parent;
  cascade_svg_style(w.doc, node, w.ctx.rules, style);
  if (auto t = w.attr(node, "transform")) transform = mul(transform, parse_svg_transform(*t));
  const std::string_view name = w.name(node);
  if (name == "g" || name == "svg" || name == "mask" || name == "defs") {
    for (size_t child : w.doc.nodes[node].children) collect_mask_segments(w, child, transform, style, kept, cut, depth + 1);
  } else if (name == "use") {
    auto id = svg_href_target(w.doc, node);
    if (!id) return;
    auto target = w.find(*id);
    if (!target) return;
    const float x = parse_svg_length(w.attr(node, "x")).value_or(0.0f);
    const float y = parse_svg_length(w.attr(node, "y")).value_or(0.0f);
    collect_mask_segments(w, *target, mul(transform, svg_translate(x, y)), style, kept, cut, depth + 1);
  } else if (name.size() <= 8) {
    if (auto segs = svg_shape_outline(w.doc, node, name)) {
      // A gradient fill is not evaluated; it counts as white. The colour weights sum to 1, so
      // white gives 1.0, pure green 0.7152 and pure red 0.2126. At fill opacity 0.6, green drops
      // to about 0.43, below the 0.5 threshold, and moves to the cut list.
      float luminance = 0;
      if (style.fill.color) {
        const Color& c = *style.fill.color;
        luminance = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
      } else if (style.fill.gradient_id) {
        luminance = 1;
      }
      const float weight = luminance * style.fill_opacity;
      Segs mapped = transform_path(*segs, transform);
      Segs& list = weight >= 0.5f ? kept : cut;
      list.insert(list.end(), mapped.begin(), mapped.end());
    }
  }
}

// ---------------------------------------------------------------- filter summary

void collect_filter_effects(const XmlDocument& doc, size_t node, canvas::PaintFilterSpec& spec, float s, size_t depth) {
  // Summarises a filter as one blur, a list of drop shadows, a hue rotation and a saturation
  // factor; how the primitives are wired to each other is not read. The factor s turns the
  // filter's lengths into the output space.
  if (depth > kMaxSvgElementDepth) return;
  // Returns the largest deviation listed, as the summary has one radius for both axes: "2 5" gives
  // 5. A missing attribute reads as "0", and NaN or negative entries leave the running maximum as
  // it is.
  auto sigma_of = [&](size_t n) {
    auto v = markup::xml_attribute(doc, n, "stdDeviation");
    if (!v) v = markup::xml_attribute(doc, n, "stddeviation");
    float sigma = 0;
    for (float x : parse_svg_number_list(v ? *v : std::string_view("0")))
      if (!std::isnan(x)) sigma = std::max(sigma, x);
    return sigma;
  };
  for (size_t child : doc.nodes[node].children) {
    const std::string_view name = markup::xml_local_name(doc, child);
    // The longest name handled below, feGaussianBlur, has 14 letters, so a longer name cannot
    // match.
    if (name.size() > 14) continue;
    if (ascii_ieq(name, "g") || ascii_ieq(name, "filter")) {
      collect_filter_effects(doc, child, spec, s, depth + 1);
    } else if (ascii_ieq(name, "feGaussianBlur")) {
      const Pt blur = Pt::from_f32(sigma_of(child) * s);
      // Several blurs keep the largest radius; they are not added up.
      if (blur > spec.blur_radius) spec.blur_radius = blur;
    } else if (ascii_ieq(name, "feDropShadow")) {
      const float sigma = sigma_of(child);
      const float dx = parse_svg_length(markup::xml_attribute(doc, child, "dx")).value_or(2.0f);
      const float dy = parse_svg_length(markup::xml_attribute(doc, child, "dy")).value_or(2.0f);
      Color color{0, 0, 0};
      if (auto c = markup::xml_attribute(doc, child, "flood-color"))
        if (auto parsed = parse_svg_color(*c)) color = *parsed;
      const float opacity = clamp01(parse_svg_length(markup::xml_attribute(doc, child, "flood-opacity")).value_or(1.0f));
      canvas::FilterDropShadowSpec shadow;
      shadow.offset_x = Pt::from_f32(dx * s);
      shadow.offset_y = Pt::from_f32(dy * s);
      shadow.blur_radius = Pt::from_f32(sigma * s);
      shadow.color = color;
      shadow.opacity = opacity;
      shadow.color_is_current_color = false;
      spec.drop_shadows.push_back(shadow);
    } else if (ascii_ieq(name, "feColorMatrix")) {
      auto values_text = markup::xml_attribute(doc, child, "values");
      const std::vector<float> values = values_text ? parse_svg_number_list(*values_text) : std::vector<float>{};
      const std::string_view type = markup::xml_attribute(doc, child, "type").value_or("matrix");
      if (values.empty()) continue;
      // Hue angles add up and are turned from degrees to radians (90 becomes about 1.571), while
      // saturation factors multiply, with negatives raised to 0. The type "matrix", also assumed
      // when the attribute is absent, matches neither branch and leaves the spec unchanged.
      if (ascii_ieq(type, "huerotate")) spec.hue_rotate += values[0] * kDegToRad;
      else if (type == "saturate") spec.saturate *= std::max(values[0], 0.0f);
    }
  }
}

// ---------------------------------------------------------------- paths, gradients, patterns

void emit_svg_path_item(Walk& w, std::vector<SvgItem>& items, const Segs& outline, const SvgStyle& style,
                        const Matrix& transform, const std::optional<std::pair<Segs, bool>>& clip) {
  // Emits one path item with its geometry already in output space, so stroke lengths have to be
  // brought into that space as well. A path with neither a fill nor a visible stroke returns
  // before it costs budget.
  const bool fill_paints = style.fill.color || style.fill.gradient_id;
  const bool stroke_paints = style.stroke.color && style.stroke_width > 0;
  if (!fill_paints && !stroke_paints) return;
  // The weight is charged before the copies below are made, so a huge outline or clip is refused
  // before it is duplicated. The clip counts in full because the item stores its own copy of it.
  const uint64_t weight = sizeof(SvgItem) + outline.size() * sizeof(PathSeg) +
                          style.dash_pattern.size() * sizeof(float) +
                          (clip ? clip->first.size() * sizeof(PathSeg) : 0);
  if (!w.spend() || !w.charge(weight)) return;
  Segs segs = transform_path(outline, transform);
  for (PathSeg& s : segs)
    for (float& v : s.c) v = quantize_svg_coord(v);
  CompiledPath path;
  path.style = style;
  // Drops a shading that came along with the copied style; the one set below is computed for this
  // outline's box.
  path.style.fill_shading.reset();
  if (stroke_paints) {
    // The segments are already transformed, so a width or dash left in local units would come out
    // at the wrong size. With a scale factor of 2, a width of 1.5 becomes 3 and a dash of 4
    // becomes 8.
    const float s = matrix_scale_factor(transform);
    path.style.stroke_width *= s;
    for (float& d : path.style.dash_pattern) d *= s;
    path.style.dash_offset *= s;
  }
  // A plain colour takes precedence over the gradient id. A shape without area, such as a
  // horizontal line, gets no shading, because a fraction of a zero extent cannot place a gradient.
  if (!style.fill.color && style.fill.gradient_id) {
    const OutlineBox box = outline_box(segs);
    const float bw = box.right - box.left, bh = box.bottom - box.top;
    auto it = w.gradients.find(*style.fill.gradient_id);
    if (std::isfinite(box.left) && std::isfinite(box.top) && std::isfinite(bw) && std::isfinite(bh) && bw > 0 &&
        bh > 0 && it != w.gradients.end()) {
      const float bx = box.left, by = box.top;
      if (const auto* lin = std::get_if<LinearGradient>(&it->second)) {
        if (!lin->stops.empty()) {
          // Fractions are placed inside the box: with bx 10 and bw 200, 0.5 becomes 110. A
          // coordinate written with a percent sign is a fraction in either unit mode.
          auto rx = [&](const GradientCoord& g) {
            return (!lin->user_space_on_use || g.fraction) ? g.value * bw + bx : g.value;
          };
          auto ry = [&](const GradientCoord& g) {
            return (!lin->user_space_on_use || g.fraction) ? g.value * bh + by : g.value;
          };
          float x1 = rx(lin->x1), y1 = ry(lin->y1), x2 = rx(lin->x2), y2 = ry(lin->y2);
          if (lin->transform) {
            std::tie(x1, y1) = apply_matrix(*lin->transform, x1, y1);
            std::tie(x2, y2) = apply_matrix(*lin->transform, x2, y2);
          }
          path.style.fill_shading = canvas::shading::Axial{quantize_svg_coord(x1), quantize_svg_coord(y1),
                                                           quantize_svg_coord(x2), quantize_svg_coord(y2), lin->stops};
        }
      } else if (const auto* rad = std::get_if<RadialGradient>(&it->second)) {
        if (!rad->stops.empty()) {
          // A fractional radius is measured against the shorter side: 0.5 on a box of 200 by 100
          // gives 50.
          const float m = std::min(bw, bh);
          float cx, cy, r;
          if (rad->user_space_on_use) {
            cx = rad->cx.fraction ? rad->cx.value * bw + bx : rad->cx.value;
            cy = rad->cy.fraction ? rad->cy.value * bh + by : rad->cy.value;
            r = rad->r.fraction ? rad->r.value * m : rad->r.value;
          } else {
            cx = rad->cx.value * bw + bx;
            cy = rad->cy.value * bh + by;
            r = rad->r.value * m;
          }
          if (rad->transform) {
            std::tie(cx, cy) = apply_matrix(*rad->transform, cx, cy);
            r *= matrix_scale_factor(*rad->transform);
          }
          cx = quantize_svg_coord(cx);
          cy = quantize_svg_coord(cy);
          // The negated comparison is also true for NaN, so negative, NaN and infinite radii
          // become 0 before they are quantized.
          if (!(r >= 0) || std::isinf(r)) r = 0;
          r = quantize_svg_coord(r);
          path.style.fill_shading = canvas::shading::Radial{cx, cy, 0, cx, cy, r, rad->stops, false};
        }
      }
    }
  }
  path.segs = std::move(segs);
  path.clip = clip;
  items.push_back(SvgItem{std::move(path)});
}

// Fills a shape with a pattern by compiling the pattern's children once per tile and masking the
// tiles with the shape's outline. The grid is laid out in the shape's local space, and the tile
// matrices bring in the shape's transform. Degenerate boxes, tile sizes that are not positive and
// oversized grids return without an item.
void emit_pattern_tiles(Walk& w, std::vector<SvgItem>& items, const Segs& outline, const SvgStyle& shape_style,
                        const Matrix& transform, size_t pattern, const std::string& pattern_id) {
  if (!w.may_expand(pattern_id)) return;
  const OutlineBox box = outline_box(outline);
  const float bw = box.right - box.left, bh = box.bottom - box.top;
  if (!std::isfinite(box.left) || !std::isfinite(box.top) || !std::isfinite(bw) || !std::isfinite(bh) || !(bw > 0) ||
      !(bh > 0))
    return;
  auto units = attribute_either(w.doc, pattern, "patternUnits", "patternunits");
  const bool user_units = units && ascii_ieq(*units, "userSpaceOnUse");
  auto percent_number = [](std::string_view t) {
    return parse_svg_float(trim(t.substr(0, t.size() - 1))).value_or(0.0f);
  };
  // Places the pattern origin. In box units, the default, x="0.25" on a box starting at 10 with
  // width 200 gives 0.25 * 200 + 10 = 60, the same as "25%"; in user units a plain number is used
  // unchanged. A missing attribute gives the box edge.
  auto position = [&](std::string_view attr, float origin, float extent) {
    auto v = w.attr(pattern, attr);
    if (!v) return origin;
    const std::string_view t = trim(*v);
    if (ends_with(t, "%")) return origin + (percent_number(t) / 100.0f) * extent;
    const float n = parse_svg_length(t).value_or(0.0f);
    return user_units ? n : n * extent + origin;
  };
  // Works like position, but an extent has no origin to add. A missing width or height gives 0,
  // which ends the function at the check below.
  auto size = [&](std::string_view attr, float extent) {
    auto v = w.attr(pattern, attr);
    if (!v) return 0.0f;
    const std::string_view t = trim(*v);
    if (ends_with(t, "%")) return (percent_number(t) / 100.0f) * extent;
    const float n = parse_svg_length(t).value_or(0.0f);
    return user_units ? n : n * extent;
  };
  const float x = position("x", box.left, bw), y = position("y", box.top, bh);
  const float tw = size("width", bw), th = size("height", bh);
  if (!std::isfinite(tw) || !std::isfinite(th) || !(tw > 0) || !(th > 0)) return;
  // Steps by whole tiles to the last tile edge at or before the box. With the box at 10, x at 25
  // and tiles of 10, floor(-1.5) is -2 and the grid starts at 5.
  const float x0 = std::floor((box.left - x) / tw) * tw + x;
  const float y0 = std::floor((box.top - y) / th) * th + y;
  // Tiles needed along one axis plus one spare, at most 256: 3.5 tiles round up to 4 and give 5.
  // The large constant is 2 to the power 64; converting a float of that size to uint64_t would be
  // undefined, and adding 1 to the maximum would wrap to 0. Zero, negative and NaN input gives 1.
  auto count = [](float v) -> uint64_t {
    const float c = std::ceil(v);
    uint64_t n;
    if (!(c > 0)) n = 0;
    else if (c >= 1.8446744e19f) n = std::numeric_limits<uint64_t>::max();
    else n = uint64_t(c);
    n = n == std::numeric_limits<uint64_t>::max() ? n : n + 1;
    return std::min<uint64_t>(n, 256);
  };
  const uint64_t cols = count((box.left + bw - x0) / tw);
  const uint64_t rows = count((box.top + bh - y0) / th);
  // Both axes are capped at 256, so the product cannot overflow. A grid of 256 by 64 still passes;
  // a larger product draws no tiles.
  if (cols * rows > 16384) return;
  auto vb = parse_view_box(attribute_either(w.doc, pattern, "viewBox", "viewbox"));
  Matrix pattern_transform;
  if (auto t = attribute_either(w.doc, pattern, "patternTransform", "patterntransform"))
    pattern_transform = parse_svg_transform(*t);
  auto content_units = attribute_either(w.doc, pattern, "patternContentUnits", "patterncontentunits");
  const bool bbox_content = content_units && ascii_ieq(*content_units, "objectBoundingBox");
  // Pattern content starts from the default style and the pattern's own cascade, not from the
  // shape being filled. The markers are cleared so that paths in a tile do not inherit them from
  // the pattern element.
  SvgStyle content_style = default_svg_style();
  cascade_svg_style(w.doc, pattern, w.ctx.rules, content_style);
  content_style.marker_start = content_style.marker_mid = content_style.marker_end = std::nullopt;
  Matrix content;
  // A view box takes precedence over bounding-box content units.
  if (vb) content = preserve_aspect_ratio_transform(vb, std::nullopt, tw, th);
  else if (bbox_content) content = svg_scale(bw, bh);
  const Matrix base = mul(transform, pattern_transform);
  std::vector<SvgItem> tiles;
  // The id stays on the stack while tiles are compiled, so content filled with the same pattern
  // fails may_expand and does not recurse. No return stands between push and pop, which keeps the
  // stack balanced.
  w.use_stack.push_back(pattern_id);
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      // The break leaves just this row, but a refusal has emptied the work budget, so the
      // remaining rows stop at their first column.
      if (!w.instantiate()) break;
      // Read from the right: content is scaled into a tile, shifted to its grid cell, put through
      // the pattern transform and then through the shape's transform. Computing the cell as x0 + c
      // * tw avoids the rounding error that adding tw again and again would build up.
      const Matrix t = mul(mul(base, svg_translate(x0 + float(c) * tw, y0 + float(r) * th)), content);
      for (size_t child : w.doc.nodes[pattern].children) compile_svg_element(w, tiles, child, t, content_style, true);
    }
  }
  w.use_stack.pop_back();
  if (tiles.empty()) return;
  CompiledGroup group;
  group.items = std::move(tiles);
  // The transformed outline, under the shape's own fill rule, cuts off the parts of edge tiles
  // that stick out beyond the shape.
  group.mask = CompiledMask{transform_path(outline, transform), shape_style.fill_rule_evenodd, true};
  items.push_back(SvgItem{std::move(group)});
}

// ---------------------------------------------------------------- markers

struct MarkerVertex {
  // Directions, in radians, of the segments arriving at and leaving the vertex. A side without a
  // segment stays empty, such as in at a MoveTo point or out at the end of the path.
  std::optional<float> in, out;
  float x = 0, y = 0;
};

// Lists the points where markers can stand, with their directions. A line or curve first writes
// its starting direction into the previous vertex and then pushes its end point, because push
// changes both the pen and the last vertex. For a move to (0,0) and lines to (10,0) and (10,10),
// the middle vertex gets in 0 and out pi/2.
std::vector<MarkerVertex> marker_vertices(const Segs& segs) {
  std::vector<MarkerVertex> v;
  float px = 0, py = 0, sx = 0, sy = 0;
  bool open = false;
  auto push = [&](float x, float y, std::optional<float> in) {
    v.push_back(MarkerVertex{in, std::nullopt, x, y});
    px = x;
    py = y;
  };
  for (const PathSeg& s : segs) {
    switch (s.kind) {
      case PathSeg::MoveTo:
        push(s.c[0], s.c[1], std::nullopt);
        sx = s.c[0];
        sy = s.c[1];
        open = true;
        break;
      case PathSeg::LineTo: {
        const float a = std::atan2(s.c[1] - py, s.c[0] - px);
        if (!v.empty()) v.back().out = a;
        push(s.c[0], s.c[1], a);
        break;
      }
      case PathSeg::CurveTo: {
        float dx = s.c[0] - px, dy = s.c[1] - py;
        // With the first control point on the start point, the vector between them has no
        // direction, so the one to the second control point is used. The end direction falls back
        // in the same way, to the vector from the first control point.
        if (std::fabs(dx) <= 1e-6f && std::fabs(dy) <= 1e-6f) {
          dx = s.c[2] - px;
          dy = s.c[3] - py;
        }
        float ex = s.c[4] - s.c[2], ey = s.c[5] - s.c[3];
        if (std::fabs(ex) <= 1e-6f && std::fabs(ey) <= 1e-6f) {
          ex = s.c[4] - s.c[0];
          ey = s.c[5] - s.c[1];
        }
        if (!v.empty()) v.back().out = std::atan2(dy, dx);
        push(s.c[4], s.c[5], std::atan2(ey, ex));
        break;
      }
      default:
        if (open) {
          // Closing adds a vertex at the subpath's start that arrives along the closing line, so a
          // closed triangle has four vertices.
          const float a = std::atan2(sy - py, sx - px);
          if (!v.empty()) v.back().out = a;
          push(sx, sy, a);
        } else {
          open = false;
        }
        break;
    }
  }
  return v;
}

// Replaces context-fill and context-stroke with the paint of the shape that carries the marker. It
// reads the fill and stroke attributes, and other values leave the style as it was.
void apply_context_paint(const XmlDocument& doc, size_t node, const SvgStyle& shape, SvgStyle& style) {
  if (auto f = markup::xml_attribute(doc, node, "fill")) {
    const std::string_view t = trim(*f);
    if (ascii_ieq(t, "context-fill")) style.fill = shape.fill;
    else if (ascii_ieq(t, "context-stroke")) style.fill = shape.stroke;
  }
  if (auto s = markup::xml_attribute(doc, node, "stroke")) {
    const std::string_view t = trim(*s);
    if (ascii_ieq(t, "context-fill")) style.stroke = shape.fill;
    else if (ascii_ieq(t, "context-stroke")) style.stroke = shape.stroke;
  }
}

enum class MarkerKind { Start, Mid, End };

// Draws one marker at a vertex by compiling the marker's children under a matrix built here. The
// angle is in radians and matters for the auto orientations alone. An id that is already being
// expanded, leads nowhere or names another kind of element draws nothing.
void emit_svg_marker(Walk& w, std::vector<SvgItem>& items, const std::string& id, MarkerKind kind,
                     const SvgStyle& shape, const Matrix& transform, float x, float y, float angle) {
  if (!w.may_expand(id)) return;
  auto marker = w.find(id);
  if (!marker || !ascii_ieq(w.name(*marker), "marker") || !w.instantiate()) return;
  const size_t m = *marker;
  auto box = [&](std::string_view camel, std::string_view lower) {
    auto v = parse_svg_length(attribute_either(w.doc, m, camel, lower));
    // Absent or unreadable sizes count as 3, the SVG default; negative ones become 0 and stop the
    // marker at the check below.
    return v ? std::max(*v, 0.0f) : 3.0f;
  };
  const float mw = box("markerWidth", "markerwidth"), mh = box("markerHeight", "markerheight");
  if (!(mw > 0) || !(mh > 0)) return;
  const Matrix view = preserve_aspect_ratio_transform(parse_view_box(attribute_either(w.doc, m, "viewBox", "viewbox")),
                                                      std::nullopt, mw, mh);
  const float ref_x = parse_svg_length(attribute_either(w.doc, m, "refX", "refx")).value_or(0.0f);
  const float ref_y = parse_svg_length(attribute_either(w.doc, m, "refY", "refy")).value_or(0.0f);
  // refX and refY are given in view box units, so they pass through the view transform before they
  // can be subtracted in marker units.
  const auto [rx, ry] = apply_matrix(view, ref_x, ref_y);
  auto units = attribute_either(w.doc, m, "markerUnits", "markerunits");
  // By default a marker grows with the line: a markerWidth of 3 on a stroke of 2 spans 6 units of
  // the shape's space.
  const float scale = (units && ascii_ieq(*units, "userSpaceOnUse")) ? 1.0f : std::max(shape.stroke_width, 0.0f);
  const std::string_view orient = trim(w.attr(m, "orient").value_or("0"));
  float degrees;
  // Turns a start marker by half a circle, so one arrowhead can point outwards at both ends of a
  // path. Values other than the two auto forms are read as fixed degrees.
  if (orient == "auto-start-reverse") degrees = angle * kRadToDeg + (kind == MarkerKind::Start ? 180.0f : 0.0f);
  else if (orient == "auto") degrees = angle * kRadToDeg;
  else degrees = parse_svg_length(orient).value_or(0.0f);
  // The factor added last acts first: a content point goes through the marker's own transform, the
  // view, the shift that brings the reference point to the origin, the scale and the rotation, and
  // then moves to the vertex. Scaling and rotation have to follow the shift, or they would swing
  // the marker around the wrong point.
  Matrix t = mul(transform, svg_translate(x, y));
  t = mul(t, svg_rotate(degrees * kDegToRad));
  t = mul(t, svg_scale(scale, scale));
  t = mul(t, svg_translate(-rx, -ry));
  t = mul(t, view);
  if (auto own = w.attr(m, "transform")) t = mul(t, parse_svg_transform(*own));
  SvgStyle marker_style = default_svg_style();
  cascade_svg_style(w.doc, m, w.ctx.rules, marker_style);
  apply_context_paint(w.doc, m, shape, marker_style);
  w.use_stack.push_back(id);
  for (size_t child : w.doc.nodes[m].children) {
    SvgStyle child_style = marker_style;
    // Applied to the marker's direct children as well as to the marker. The child's own cascade
    // runs later, in walk_svg_element, on top of this style.
    apply_context_paint(w.doc, child, shape, child_style);
    compile_svg_element(w, items, child, t, child_style, true);
  }
  w.use_stack.pop_back();
}

void emit_markers(Walk& w, std::vector<SvgItem>& items, const Segs& outline, const SvgStyle& style,
                  const Matrix& transform) {
  // A lone point has no direction, so an outline with fewer than two vertices gets no markers.
  // Start uses the leaving direction of the first vertex, End the arriving direction of the last.
  const std::vector<MarkerVertex> v = marker_vertices(outline);
  if (v.size() < 2) return;
  if (style.marker_start)
    emit_svg_marker(w, items, *style.marker_start, MarkerKind::Start, style, transform, v[0].x, v[0].y,
                    v[0].out.value_or(0.0f));
  if (style.marker_mid && v.size() >= 3) {
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      if (w.budget == 0) break;
      float a = 0;
      // Adds the two directions as unit vectors to get their bisector, since averaging the angles
      // breaks at the wrap: 170 and -170 degrees average to 0, while the vector sum points to 180.
      if (v[i].in && v[i].out) a = std::atan2(std::sin(*v[i].in) + std::sin(*v[i].out), std::cos(*v[i].in) + std::cos(*v[i].out));
      else if (v[i].in) a = *v[i].in;
      else if (v[i].out) a = *v[i].out;
      emit_svg_marker(w, items, *style.marker_mid, MarkerKind::Mid, style, transform, v[i].x, v[i].y, a);
    }
  }
  if (style.marker_end)
    emit_svg_marker(w, items, *style.marker_end, MarkerKind::End, style, transform, v.back().x, v.back().y,
                    v.back().in.value_or(0.0f));
}

void emit_svg_shape(Walk& w, std::vector<SvgItem>& items, size_t node, const Segs& outline, const SvgStyle& style,
                    const Matrix& transform) {
  // The clip is built in the same space as the emitted path, since transform already holds the
  // shape's own transform attribute. A reference that does not lead to a clipPath element is
  // ignored.
  std::optional<std::pair<Segs, bool>> clip;
  if (auto ref = w.attr(node, "clip-path")) {
    if (auto id = parse_svg_url_ref(*ref)) {
      auto target = w.find(*id);
      if (target && w.name(*target) == "clipPath") {
        auto rule = w.attr(*target, "clip-rule");
        const bool evenodd = rule && ascii_ieq(trim(*rule), "evenodd");
        Segs segs;
        std::vector<size_t> use_nodes;
        collect_clip_path_segments(w, segs, *target, transform, 0, use_nodes);
        if (!segs.empty()) clip = std::make_pair(std::move(segs), evenodd);
      }
    }
  }
  // gradient_id may name a pattern as well as a gradient. In that case the tiles go in first and
  // the path follows without the id, so it adds its stroke and does not look for a gradient. With
  // neither a stroke nor a plain fill it adds nothing.
  const SvgStyle* path_style = &style;
  SvgStyle without_pattern;
  if (style.fill.gradient_id) {
    auto target = w.find(*style.fill.gradient_id);
    if (target && ascii_ieq(w.name(*target), "pattern")) {
      emit_pattern_tiles(w, items, outline, style, transform, *target, *style.fill.gradient_id);
      without_pattern = style;
      without_pattern.fill.gradient_id.reset();
      path_style = &without_pattern;
    }
  }
  emit_svg_path_item(w, items, outline, *path_style, transform, clip);
  // Markers follow the path in the item list. They get the untouched style, because context paints
  // and the stroke scale refer to the shape as it was styled.
  if (style.marker_start || style.marker_mid || style.marker_end) emit_markers(w, items, outline, style, transform);
}

// ---------------------------------------------------------------- text

bool synthetic_bold_for(const SvgStyle& style, const SvgStyleContext& ctx, const std::string& font_name) {
  // Bold is imitated when a weight of 700 or more is asked for and the chosen face is lighter:
  // weight 700 on a face of class 400 gives true, weight 600 gives false. Without a registry the
  // face cannot be looked up and the answer is false.
  if (!style.font_synthesis_weight || style.font_face_satisfies_weight || !ctx.registry || style.font_weight < 700)
    return false;
  const font::FontFace* face = ctx.registry->find_face(font_name);
  return face && face->metrics.weight_class < 700;
}

float italic_shear_for(const SvgStyle& style, const SvgStyleContext& ctx, const std::string& font_name) {
  // Returns the shear that imitates a slanted face, or 0 for none. Italic asks for it under Auto
  // alone, oblique under any mode but None.
  const auto kind = style.font_style.kind;
  const bool wanted = (kind == css::FontStyleKind::Italic && style.font_synthesis_style == FontSynthesisStyle::Auto) ||
                      (kind == css::FontStyleKind::Oblique && style.font_synthesis_style != FontSynthesisStyle::None);
  if (!wanted || style.font_face_satisfies_style || !ctx.registry) return 0;
  const font::FontFace* face = ctx.registry->find_face(font_name);
  // A face with a non-zero italic angle is already slanted, and shearing it would slant it twice.
  if (!face || face->metrics.italic_angle != 0) return 0;
  if (kind == css::FontStyleKind::Italic) return 0.25f;
  // The angle is stored in hundredths of a degree: 1400 means 14 degrees and gives a shear of
  // about 0.249. The clamp keeps the tangent bounded, as it grows without limit towards 90
  // degrees.
  const float degrees = std::clamp(float(style.font_style.angle) / 100.0f, -89.0f, 89.0f);
  return std::tan(degrees * kDegToRad);
}

// Adds up the widths of the runs below a node, for text-anchor shifts. It has to descend into the
// same child elements and collapse white space in the same way as emit_svg_text_runs, or anchored
// text would be off by the difference. The caller passes the node's own cascaded style.
float measure_svg_text_subtree(const XmlDocument& doc, size_t node, const SvgStyle& style, const SvgStyleContext& ctx,
                               size_t depth) {
  if (depth > kMaxSvgElementDepth) return 0;
  float total = 0;
  for (const markup::XmlContent& content : doc.nodes[node].content) {
    if (const auto* text = std::get_if<markup::XmlText>(&content)) {
      const std::string run = collapse_svg_whitespace(text->text);
      if (!run.empty()) total += measure_svg_text(run, style, ctx);
    } else {
      const size_t child = std::get<markup::XmlChild>(content).index;
      const std::string_view name = markup::xml_local_name(doc, child);
      if (ascii_ieq(name, "tspan") || ascii_ieq(name, "a")) {
        SvgStyle child_style = style;
        cascade_svg_style(doc, child, ctx.rules, child_style);
        total += measure_svg_text_subtree(doc, child, child_style, ctx, depth + 1);
      }
    }
  }
  return total;
}

// Where the next run starts, in the text's local units. It is passed by reference through nested
// spans, so text after a span continues where the span ended.
struct Pen {
  float x = 0, y = 0;
};

void emit_svg_text_runs(Walk& w, std::vector<SvgItem>& items, size_t node, const Matrix& transform,
                        const SvgStyle& style, Pen& pen, size_t depth) {
  if (depth > kMaxSvgElementDepth) return;
  for (const markup::XmlContent& content : w.doc.nodes[node].content) {
    if (w.budget == 0) return;
    if (const auto* text = std::get_if<markup::XmlText>(&content)) {
      std::string run = collapse_svg_whitespace(text->text);
      if (trim(run).empty()) continue;
      const float advance = measure_svg_text(run, style, w.ctx);
      // A run without a plain fill colour emits nothing, yet the pen moves on below, so it still
      // holds its place in the line.
      if (style.fill.color && w.spend() && w.charge(sizeof(SvgItem) + run.size())) {
        CompiledText t;
        // Position and size stay in local units and the matrix travels with the item, unlike
        // paths, whose points are transformed up front.
        t.x = quantize_svg_coord(pen.x);
        t.y = quantize_svg_coord(pen.y);
        t.font_name = resolve_svg_font_name(style, w.ctx);
        float size = std::max(style.font_size, 0.0f);
        if (std::isinf(size)) size = 0;
        t.font_size = quantize_svg_coord(size);
        t.advance_width = quantize_svg_coord(advance);
        t.synthetic_bold = synthetic_bold_for(style, w.ctx, t.font_name);
        t.italic_shear = italic_shear_for(style, w.ctx, t.font_name);
        t.fill = *style.fill.color;
        t.opacity = clamp01(style.fill_opacity);
        t.transform = transform;
        t.text = std::move(run);
        items.push_back(SvgItem{std::move(t)});
      }
      pen.x += advance;
    } else {
      const size_t child = std::get<markup::XmlChild>(content).index;
      const std::string_view name = w.name(child);
      if (!ascii_ieq(name, "tspan") && !ascii_ieq(name, "a")) continue;
      SvgStyle child_style = style;
      cascade_svg_style(w.doc, child, w.ctx.rules, child_style);
      Matrix child_transform = transform;
      if (auto t = w.attr(child, "transform")) child_transform = mul(transform, parse_svg_transform(*t));
      // x and y set the pen, and dx and dy then shift it, so the order matters: x="100" with
      // dx="5" starts at 105 wherever the previous run ended.
      if (auto x = parse_first_svg_number(w.attr(child, "x"))) pen.x = *x;
      if (auto y = parse_first_svg_number(w.attr(child, "y"))) pen.y = *y;
      pen.x += parse_first_svg_number(w.attr(child, "dx")).value_or(0.0f);
      pen.y += parse_first_svg_number(w.attr(child, "dy")).value_or(0.0f);
      // A span with its own x starts a new anchored stretch and is measured by itself: a width of
      // 40 at 100 starts at 80 for the middle anchor and at 60 for the end anchor. Without x the
      // span simply continues from the pen.
      if (w.attr(child, "x") && child_style.text_anchor != TextAnchor::Start) {
        const float width = measure_svg_text_subtree(w.doc, child, child_style, w.ctx, depth + 1);
        pen.x -= child_style.text_anchor == TextAnchor::End ? width : width * 0.5f;
      }
      emit_svg_text_runs(w, items, child, child_transform, child_style, pen, depth + 1);
    }
  }
}

// ---------------------------------------------------------------- the walk

void instantiate_svg_symbol(Walk& w, std::vector<SvgItem>& items, size_t use, size_t symbol, const Matrix& transform,
                            const SvgStyle& use_style) {
  auto vb = parse_view_box(attribute_either(w.doc, symbol, "viewBox", "viewbox"));
  // The use's size wins over the symbol's, which wins over the view box. With a 24 by 24 view box
  // and width="48" on the use alone, the result is 48 by 24. With none of the three the extent is
  // 0 and nothing is drawn.
  auto extent = [&](std::string_view attr, float from_box) {
    if (auto v = parse_svg_length(w.attr(use, attr))) return *v;
    if (auto v = parse_svg_length(w.attr(symbol, attr))) return *v;
    return vb ? from_box : 0.0f;
  };
  const float width = extent("width", vb ? vb->width : 0), height = extent("height", vb ? vb->height : 0);
  if (width <= 0 || height <= 0) return;
  SvgStyle style = use_style;
  // The symbol's cascade runs on top of the use's style, so its children inherit from the use and
  // not from the place where the symbol is defined.
  cascade_svg_style(w.doc, symbol, w.ctx.rules, style);
  Matrix t = mul(transform, preserve_aspect_ratio_transform(vb, std::nullopt, width, height));
  if (auto own = w.attr(symbol, "transform")) t = mul(t, parse_svg_transform(*own));
  for (size_t child : w.doc.nodes[symbol].children) compile_svg_element(w, items, child, t, style, true);
}

void walk_svg_element(Walk& w, std::vector<SvgItem>& items, size_t node, Matrix transform, const SvgStyle& parent) {
  const std::string_view name = w.name(node);
  // Only these names draw; skipping the others before the cascade keeps
  // definitions ("defs", "clipPath", ...) cheap.
  static constexpr std::string_view kDrawn[] = {"g",       "svg",     "use",     "path",     "rect",
                                                "line",    "circle",  "ellipse", "polygon",  "polyline",
                                                "text",    "image"};
  // The length test rejects long names before the search; "polyline" is among the longest, with
  // eight letters. As "symbol" is not listed, a symbol's content is drawn through a use.
  if (name.size() > 8 || std::find(std::begin(kDrawn), std::end(kDrawn), name) == std::end(kDrawn)) return;
  SvgStyle style = parent;
  cascade_svg_style(w.doc, node, w.ctx.rules, style);
  if (auto t = w.attr(node, "transform")) transform = mul(transform, parse_svg_transform(*t));
  if (name == "g" || name == "svg") {
    for (size_t child : w.doc.nodes[node].children) {
      if (w.budget == 0) return;
      compile_svg_element(w, items, child, transform, style, true);
    }
  } else if (name == "use") {
    auto id = svg_href_target(w.doc, node);
    if (!id || !w.may_expand(*id)) return;
    auto target = w.find(*id);
    if (!target || !w.instantiate()) return;
    const float x = parse_svg_length(w.attr(node, "x")).value_or(0.0f);
    const float y = parse_svg_length(w.attr(node, "y")).value_or(0.0f);
    const Matrix t = mul(transform, svg_translate(x, y));
    // Pushed before the target is compiled, so a use inside it that refers to the same id is
    // refused by may_expand. The pop has to match it on the same path.
    w.use_stack.push_back(*id);
    if (ascii_ieq(w.name(*target), "symbol")) instantiate_svg_symbol(w, items, node, *target, t, style);
    else compile_svg_element(w, items, *target, t, style, true);
    w.use_stack.pop_back();
  } else if (name == "text") {
    const float x = parse_first_svg_number(w.attr(node, "x")).value_or(0.0f);
    const float y = parse_first_svg_number(w.attr(node, "y")).value_or(0.0f);
    const float dx = parse_first_svg_number(w.attr(node, "dx")).value_or(0.0f);
    const float dy = parse_first_svg_number(w.attr(node, "dy")).value_or(0.0f);
    Pen pen{x + dx, y + dy};
    // Shifts the start by the width of the whole text content, nested spans included: a width of
    // 40 moves the pen back by 20 for the middle anchor and by 40 for the end anchor.
    if (style.text_anchor != TextAnchor::Start) {
      const float width = measure_svg_text_subtree(w.doc, node, style, w.ctx, 0);
      pen.x -= style.text_anchor == TextAnchor::End ? width : width * 0.5f;
    }
    emit_svg_text_runs(w, items, node, transform, style, pen, 0);
  } else if (name == "image") {
    auto href = w.attr(node, "href");
    if (!href) href = w.attr(node, "xlink:href");
    if (!href || href->empty()) return;
    const float x = parse_svg_length(w.attr(node, "x")).value_or(0.0f);
    const float y = parse_svg_length(w.attr(node, "y")).value_or(0.0f);
    const float width = parse_svg_length(w.attr(node, "width")).value_or(0.0f);
    const float height = parse_svg_length(w.attr(node, "height")).value_or(0.0f);
    if (width <= 0 || height <= 0) return;
    // The size of href is an upper bound for the stored text, because image_source_text can
    // shorten it but not lengthen it. Charging first refuses a huge data: URI before it is copied.
    if (!w.spend() || !w.charge(sizeof(SvgItem) + href->size())) return;
    CompiledImage image;
    image.source = image_source_text(*href);
    image.opacity = clamp01(style.fill_opacity);
    // A rotated or skewed image is not an upright rectangle, so the local rectangle is stored with
    // its matrix. The tolerance lets rounding noise in b and c count as zero.
    if (std::fabs(transform.b) > 0.0001f || std::fabs(transform.c) > 0.0001f) {
      image.x = quantize_svg_coord(x);
      image.y = quantize_svg_coord(y);
      image.width = quantize_svg_coord(width);
      image.height = quantize_svg_coord(height);
      image.transform = transform;
    } else {
      const Matrix& m = transform;
      // Transforms two opposite corners. A negative scale gives a negative extent, which becomes
      // the smaller coordinate and a positive size: with a = -1, c = 0, e = 100, x = 10 and width
      // 20, x0 is 90 and wt is -20, so the stored x is 70 and the width 20. Zero and NaN extents
      // draw nothing.
      const float x0 = m.a * x + m.c * y + m.e;
      const float wt = (m.a * (x + width) + m.c * (y + height) + m.e) - x0;
      const float y0 = m.b * x + m.d * y + m.f;
      const float ht = (m.b * (x + width) + m.d * (y + height) + m.f) - y0;
      if (!(std::fabs(wt) > 0) || !(std::fabs(ht) > 0)) return;
      image.x = quantize_svg_coord(wt < 0 ? x0 + wt : x0);
      image.y = quantize_svg_coord(ht < 0 ? y0 + ht : y0);
      image.width = quantize_svg_coord(std::fabs(wt));
      image.height = quantize_svg_coord(std::fabs(ht));
    }
    items.push_back(SvgItem{std::move(image)});
  } else {
    auto segs = svg_shape_outline(w.doc, node, name);
    if (segs) emit_svg_shape(w, items, node, *segs, style, transform);
  }
}

// Compiles one element and, if it has a filter, a mask or a source id, wraps the items it produced
// in a group. Group children, use targets, tiles and marker content come through here, so the
// depth limit and the charge of one work unit cover them.
void compile_svg_element(Walk& w, std::vector<SvgItem>& items, size_t node, const Matrix& transform,
                         const SvgStyle& parent, bool read_source_id) {
  if (w.depth >= kMaxSvgElementDepth || !w.spend()) return;
  DepthGuard guard(w.depth);
  // Used for the filter scale and the mask geometry, which belong to the element's own space.
  // walk_svg_element gets the plain transform because it applies the attribute itself; handing it
  // effect would apply the attribute twice.
  Matrix effect = transform;
  if (auto t = w.attr(node, "transform")) effect = mul(transform, parse_svg_transform(*t));
  std::optional<canvas::PaintFilterSpec> filter;
  if (auto ref = w.attr(node, "filter"))
    if (auto id = parse_svg_url_ref(*ref))
      if (auto target = w.find(*id); target && ascii_ieq(w.name(*target), "filter")) {
        float s = matrix_scale_factor(effect);
        if (!(s > 0)) s = 0;
        canvas::PaintFilterSpec spec;
        collect_filter_effects(w.doc, *target, spec, s, 0);
        filter = std::move(spec);
      }
  std::optional<CompiledMask> mask;
  if (auto ref = w.attr(node, "mask"))
    if (auto id = parse_svg_url_ref(*ref))
      if (auto target = w.find(*id); target && ascii_ieq(w.name(*target), "mask")) {
        Segs kept, cut;
        // Mask content starts from the default style, so the fill of the masked element does not
        // leak into the luminance test.
        collect_mask_segments(w, *target, effect, default_svg_style(), kept, cut, 0);
        CompiledMask m;
        // Has to be read before kept is moved from and the cut shapes are joined to it.
        m.paints_anything = !kept.empty();
        m.segs = std::move(kept);
        m.segs.insert(m.segs.end(), cut.begin(), cut.end());
        // Even-odd over the joined lists turns dark shapes into holes: a point inside both a white
        // rectangle and a black circle on top of it is covered twice and falls outside, while a
        // point in the rectangle alone is covered once and stays.
        m.evenodd = true;
        mask = std::move(m);
      }
  std::optional<std::string> source_id;
  // The call for the root passes false, so an id there does not wrap the whole drawing in a group;
  // the calls made during the walk pass true.
  if (read_source_id)
    if (auto v = w.attr(node, "data-mq-id"))
      if (std::string_view t = trim(*v); !t.empty()) source_id = std::string(t);
  if (!filter && !mask && !source_id) {
    walk_svg_element(w, items, node, transform, parent);
    return;
  }
  // The items go into a list of their own first, so filter and mask apply to the element as a
  // whole, and an element that draws nothing leaves no empty group.
  std::vector<SvgItem> own;
  walk_svg_element(w, own, node, transform, parent);
  if (own.empty()) return;
  CompiledGroup group;
  group.items = std::move(own);
  group.filter = std::move(filter);
  group.mask = std::move(mask);
  group.source_id = std::move(source_id);
  items.push_back(SvgItem{std::move(group)});
}

// ---------------------------------------------------------------- gradients

std::optional<Color> read_stop_color(std::string_view value) {
  if (auto c = css::parse_color(value)) return Color{c->r, c->g, c->b};
  return parse_svg_color(value);
}

// Reads "25%" as 0.25 marked as a fraction and "40" as 40 without the mark; emit_svg_path_item
// uses the mark to place the value inside the shape's box. An unreadable percentage keeps the
// default's number but is marked as a fraction.
GradientCoord read_gradient_coord(const XmlDocument& doc, size_t node, std::string_view name, GradientCoord def) {
  auto v = markup::xml_attribute(doc, node, name);
  if (!v) return def;
  const std::string_view t = trim(*v);
  if (ends_with(t, "%")) {
    auto n = parse_svg_float(trim(t.substr(0, t.size() - 1)));
    if (!n) return GradientCoord{def.value, true};
    return GradientCoord{*n / 100.0f, true};
  }
  if (auto n = parse_svg_length(t)) return GradientCoord{*n, false};
  return def;
}

// Reads a gradient's stops in document order and skips a stop without a readable offset or colour.
// The colour comes from the attribute, then the matching rules, then the style attribute, and a
// later source replaces an earlier one.
std::vector<canvas::ShadingStop> read_stops(const XmlDocument& doc, size_t gradient,
                                            const std::vector<SvgStyleRule>& rules) {
  std::vector<canvas::ShadingStop> stops;
  for (size_t child : doc.nodes[gradient].children) {
    if (markup::xml_local_name(doc, child) != "stop") continue;
    auto offset_text = markup::xml_attribute(doc, child, "offset");
    if (!offset_text) continue;
    const std::string_view t = trim(*offset_text);
    std::optional<float> offset;
    if (ends_with(t, "%")) {
      if (auto n = parse_svg_float(trim(t.substr(0, t.size() - 1)))) offset = *n / 100.0f;
    } else {
      offset = parse_svg_float(t);
    }
    if (!offset) continue;
    std::optional<Color> color;
    auto take = [&](std::string_view value) {
      // A value that does not parse leaves the colour found so far in place.
      if (auto c = read_stop_color(value)) color = *c;
    };
    if (auto v = markup::xml_attribute(doc, child, "stop-color")) take(*v);
    auto is_stop_color = [](const css::Declaration& d) { return ascii_ieq(d.name, "stop-color"); };
    if (!rules.empty()) {
      const auto matches = matching_svg_rules(doc, child, rules);
      // Normal declarations go first and important ones second, so an important colour replaces
      // the normal ones from the rules whatever their order.
      for (bool important : {false, true})
        for (const SvgStyleRule* r : matches)
          for (const css::Declaration& d : r->declarations)
            if (d.important == important && is_stop_color(d)) take(trim(d.value));
    }
    if (auto style_text = markup::xml_attribute(doc, child, "style"); style_text && style_text->size() <= kMaxSvgStyleText) {
      if (auto decls = css::parse_declaration_list(*style_text)) {
        for (bool important : {false, true})
          for (const css::Declaration& d : decls.value())
            if (d.important == important && is_stop_color(d)) take(trim(d.value));
      }
    }
    if (!color) continue;
    // NaN is tested first because std::clamp would pass it through. Other offsets are limited to
    // the range 0 to 1, so 150% becomes 1; a stop at 0.3 after one at 0.5 is then stored at 0.5.
    float o = std::isnan(*offset) ? 0.0f : std::clamp(*offset, 0.0f, 1.0f);
    // An offset below an earlier one takes the earlier one: the painters sort
    // stops by offset, which would otherwise move this stop's colour forward.
    if (!stops.empty()) o = std::max(o, stops.back().offset);
    stops.push_back(canvas::ShadingStop{o, *color, 1.0f});
  }
  return stops;
}

}  // namespace

// Builds the map in two steps: it reads the gradients and notes their references, then fills in
// borrowed stops, since a gradient may refer to one that comes later in the document. A gradient
// without an id is skipped, as no paint could name it, and a repeated id replaces the earlier
// entry.
SvgGradientMap collect_svg_gradients(const XmlDocument& doc, const std::vector<SvgStyleRule>& rules) {
  SvgGradientMap map;
  std::vector<std::pair<std::string, std::string>> references;
  for (size_t n = 0; n < doc.nodes.size(); ++n) {
    const std::string_view name = markup::xml_local_name(doc, n);
    const bool linear = name == "linearGradient";
    if (!linear && name != "radialGradient") continue;
    auto id = markup::xml_attribute(doc, n, "id");
    if (!id) continue;
    auto href = markup::xml_attribute(doc, n, "href");
    if (!href) href = markup::xml_attribute(doc, n, "xlink:href");
    if (href) {
      std::string_view s = trim(*href);
      while (!s.empty() && s.front() == '"') s.remove_prefix(1);
      while (!s.empty() && s.back() == '"') s.remove_suffix(1);
      while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
      while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
      // Keeps references within the document, without the hash sign; a "#" with nothing after it
      // is dropped.
      if (s.size() >= 2 && s[0] == '#') references.emplace_back(std::string(*id), std::string(s.substr(1)));
    }
    auto units = markup::xml_attribute(doc, n, "gradientUnits");
    const bool user_space = units && *units == "userSpaceOnUse";
    std::optional<Matrix> transform;
    if (auto t = markup::xml_attribute(doc, n, "gradientTransform")) transform = parse_svg_transform(*t);
    std::vector<canvas::ShadingStop> stops = read_stops(doc, n, rules);
    if (linear) {
      LinearGradient g;
      g.stops = std::move(stops);
      g.x1 = read_gradient_coord(doc, n, "x1", g.x1);
      g.y1 = read_gradient_coord(doc, n, "y1", g.y1);
      g.x2 = read_gradient_coord(doc, n, "x2", g.x2);
      g.y2 = read_gradient_coord(doc, n, "y2", g.y2);
      g.user_space_on_use = user_space;
      g.transform = transform;
      map.insert_or_assign(std::string(*id), SvgGradient(std::move(g)));
    } else {
      RadialGradient g;
      g.stops = std::move(stops);
      g.cx = read_gradient_coord(doc, n, "cx", g.cx);
      g.cy = read_gradient_coord(doc, n, "cy", g.cy);
      g.r = read_gradient_coord(doc, n, "r", g.r);
      g.user_space_on_use = user_space;
      g.transform = transform;
      map.insert_or_assign(std::string(*id), SvgGradient(std::move(g)));
    }
  }
  auto stops_of = [](SvgGradient& g) -> std::vector<canvas::ShadingStop>& {
    return std::visit([](auto& v) -> std::vector<canvas::ShadingStop>& { return v.stops; }, g);
  };
  for (const auto& [from, to] : references) {
    auto target = map.find(to);
    auto self = map.find(from);
    if (target == map.end() || self == map.end()) continue;
    // Stops are the one part taken over from the target, and just when the gradient has none
    // itself. Copying leaves the target's stops intact for other gradients that refer to it.
    std::vector<canvas::ShadingStop> copy = stops_of(target->second);
    if (stops_of(self->second).empty()) stops_of(self->second) = std::move(copy);
  }
  return map;
}

// Adds to spec and does not reset it, so effects already in it are combined with those of this
// filter.
void collect_svg_filter_effects(const XmlDocument& doc, size_t filter_node, canvas::PaintFilterSpec& spec,
                                float scale) {
  collect_filter_effects(doc, filter_node, spec, scale, 0);
}

// Reduces a stretch of white space to one space, dropping it at the start but keeping it at the
// end: "  a  b " becomes "a b ". The trailing space matters where a span follows, as it separates
// the two words. White space alone gives an empty string.
std::string collapse_svg_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false, started = false;
  size_t i = 0;
  while (i < text.size()) {
    const size_t ws = core::white_space_length_at(text, i);
    if (ws) {
      pending = started;
      i += ws;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    started = true;
    out += text[i];
    ++i;
  }
  if (pending) out += ' ';
  return out;
}

// Maps one family name to a font name. A name the registry knows wins over the aliases, so a
// registered Arial is used as itself. Otherwise common names map to Helvetica, Times-Roman or
// Courier, and an unknown name is returned without its quotes.
std::string svg_standard_font(std::string_view family, const font::FontRegistry* registry) {
  std::string_view s = trim(family);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  if (s.empty()) return "Helvetica";
  if (registry && registry->find_face(s)) return std::string(s);
  // The key keeps letters, in lower case, and digits, so "Times New Roman" and "times-new-roman"
  // both become "timesnewroman" and match one entry.
  std::string key;
  for (char c : s) {
    const char l = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) key += l;
  }
  static constexpr std::string_view kSans[] = {"arial", "arialmt", "systemui", "helvetica", "sansserif", "helveticaneue"};
  static constexpr std::string_view kSerif[] = {"times", "serif", "timesroman", "timesnewroman"};
  static constexpr std::string_view kMono[] = {"courier", "monospace", "couriernew"};
  for (auto k : kSans)
    if (key == k) return "Helvetica";
  for (auto k : kSerif)
    if (key == k) return "Times-Roman";
  for (auto k : kMono)
    if (key == k) return "Courier";
  return std::string(s);
}

std::string resolve_svg_font_name(const SvgStyle& style, const SvgStyleContext& ctx) {
  // A name that is already resolved skips the family list; parse_svg_document sets one on the root
  // from the host's text style.
  if (style.resolved_font_name) return *style.resolved_font_name;
  std::string_view families = style.font_family;
  style::TextStyle text = style::default_text_style();
  text.fallback_families.clear();
  size_t comma = families.find(',');
  // Without a comma, substr takes the whole list and the loop is skipped. "Inter, Arial" gives
  // Inter as the main name and, if Arial is not registered, Helvetica as the fallback.
  text.font_name = std::make_shared<const std::string>(svg_standard_font(families.substr(0, comma), ctx.registry));
  while (comma != std::string_view::npos) {
    families.remove_prefix(comma + 1);
    comma = families.find(',');
    text.fallback_families.push_back(
        std::make_shared<const std::string>(svg_standard_font(families.substr(0, comma), ctx.registry)));
  }
  text.font_unicode_ranges.assign(1, nullptr);
  text.font_weight = style.font_weight;
  text.font_style = style.font_style;
  const style::ResolvedFontStack stack = style::resolve_style_font(ctx.registry, text);
  return stack.primary ? *stack.primary : std::string("Helvetica");
}

// Measures one run in local units. Without a registry the width is estimated as 0.6 of the font
// size per character, so "abc" at size 10 gives 18.
float measure_svg_text(std::string_view run, const SvgStyle& style, const SvgStyleContext& ctx) {
  float size = std::max(style.font_size, 0.0f);
  if (std::isinf(size)) size = 0;
  if (ctx.registry) return ctx.registry->text_width(resolve_svg_font_name(style, ctx), Pt::from_f32(size), run).to_f32();
  size_t chars = 0;
  // UTF-8 continuation bytes have the bit form 10xxxxxx and are not counted, so a two-byte letter
  // counts once.
  for (unsigned char c : run)
    if ((c & 0xC0) != 0x80) ++chars;
  return size * float(chars) * 0.6f;
}

// Returns an empty list for text that does not parse or holds no svg element. The first svg
// element in node order is the root, but rules, gradients and ids are gathered from the whole
// document, so definitions count wherever they stand.
std::vector<SvgItem> parse_svg_document(std::string_view text, Pt width, Pt height, const SvgHost& host) {
  auto parsed = markup::parse_xml(text);
  if (!parsed) return {};
  const XmlDocument& doc = parsed.value();
  std::optional<size_t> root;
  for (size_t n = 0; n < doc.nodes.size(); ++n)
    if (ascii_ieq(markup::xml_local_name(doc, n), "svg")) {
      root = n;
      break;
    }
  if (!root) return {};
  SvgStyleContext ctx;
  ctx.registry = host.registry;
  uint64_t counter = 0;
  for (size_t n = 0; n < doc.nodes.size(); ++n) {
    if (!ascii_ieq(markup::xml_local_name(doc, n), "style")) continue;
    std::string content;
    for (const markup::XmlContent& c : doc.nodes[n].content)
      if (const auto* t = std::get_if<markup::XmlText>(&c)) content += t->text;
    const std::string_view sheet = trim(content);
    // An empty, oversized or unparsable sheet is skipped and the others still count.
    if (sheet.empty() || sheet.size() > kMaxSvgStyleText) continue;
    auto rules = css::parse_stylesheet(sheet);
    if (!rules) continue;
    collect_svg_style_rules(rules.value(), ctx.rules, counter);
  }
  const SvgGradientMap gradients = collect_svg_gradients(doc, ctx.rules);
  SvgIdMap ids;
  // try_emplace keeps the first element when an id is repeated, so references lead to the earliest
  // one.
  for (size_t n = 0; n < doc.nodes.size(); ++n)
    if (auto id = markup::xml_attribute(doc, n, "id")) ids.try_emplace(std::string(*id), n);
  const float tw = width.to_f32(), th = height.to_f32();
  Matrix root_transform;
  // Fits the drawing to the requested size: a 24 by 24 view box shown at 48 by 48 is doubled.
  // Without a view box the root's own width and height are the source size and the axes scale
  // separately, so 100 by 50 shown at 50 by 50 scales by 0.5 and 1.
  if (auto vb = parse_view_box(attribute_either(doc, *root, "viewBox", "viewbox"))) {
    root_transform =
        preserve_aspect_ratio_transform(vb, attribute_either(doc, *root, "preserveAspectRatio", "preserveaspectratio"), tw, th);
  } else {
    auto w = parse_svg_length(markup::xml_attribute(doc, *root, "width"));
    auto h = parse_svg_length(markup::xml_attribute(doc, *root, "height"));
    if (w && h && *w > 0 && *h > 0) root_transform = svg_scale(tw / *w, th / *h);
  }
  SvgStyle root_style = default_svg_style();
  if (host.text_style) {
    const style::TextStyle& ts = *host.text_style;
    std::string family = ts.font_name ? *ts.font_name : std::string("Helvetica");
    // Rebuilds the comma-separated form that resolve_svg_font_name splits again. A null entry
    // leaves an empty name, which svg_standard_font turns into Helvetica.
    for (const auto& f : ts.fallback_families) {
      family += ", ";
      if (f) family += *f;
    }
    root_style.font_family = std::move(family);
    const style::ResolvedFontStack stack = style::resolve_style_font(host.registry, ts);
    if (stack.primary) root_style.resolved_font_name = *stack.primary;
    root_style.font_weight = ts.font_weight;
    root_style.font_style = ts.font_style;
    if (root_style.font_style.kind != css::FontStyleKind::Oblique) root_style.font_style.angle = 0;
    root_style.font_synthesis_weight = ts.font_synthesis_weight;
    root_style.font_synthesis_style = FontSynthesisStyle(std::min<uint8_t>(ts.font_synthesis_style, 2));
    root_style.font_face_satisfies_weight = ts.font_face_satisfies_weight;
    root_style.font_face_satisfies_style = ts.font_face_satisfies_style;
  }
  std::vector<SvgItem> items;
  Walk w{doc, gradients, ids, ctx, {}, kSvgWorkBudget, 0};
  compile_svg_element(w, items, *root, root_transform, root_style, false);
  return items;
}

}  // namespace miraloten::svg
