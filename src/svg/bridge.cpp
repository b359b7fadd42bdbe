/*
 * Turns SVG held in a document tree into forms the rest of the program can use: markup text, a CSS
 * basic shape for a clip, and filter programs for painting. For filters,
 * compile_html_filter_element swaps each URL operation for a program from compile_filter_effect,
 * which finds the element and passes its child elements one by one to read_primitive. The
 * attribute readers mostly keep a missing attribute, which gets a default, apart from an
 * unreadable one, which gives no value, and a primitive without a value gives up the whole filter.
 * Pixel lengths become points at 0.75pt each. The tree is only read, and no state is kept between
 * calls.
 */
#include "svg/bridge.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text_tools.h"
#include "css/syntax/element_info.h"
#include "css/values/color.h"
#include "markup/dom_query.h"
#include "svg/values.h"

namespace miraloten::svg {

namespace {

using markup::DomNode;
using markup::DomNodeKind;
using markup::DomNodeRef;
namespace sf = canvas::svg_filter;


// Each source character is looked at once and the output is not scanned again, so the "&" of a new
// entity is not escaped a second time. Quotes can stay as they are between tags.
void escape_text(std::string_view text, std::string& out) {
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
}

// Quotes matter here because open_tag puts the value between double quotes; a bare one would end
// the attribute early.
void escape_attribute(std::string_view text, std::string& out) {
  for (char c : text) {
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '\'') out += "&apos;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
}

void open_tag(const DomNode& e, std::string& out) {
  out += '<';
  out += e.local_name();
  std::vector<const markup::DomAttribute*> attrs;
  attrs.reserve(e.attributes().size());
  bool has_xmlns = false;
  for (const markup::DomAttribute& a : e.attributes()) {
    attrs.push_back(&a);
    has_xmlns = has_xmlns || ascii_ieq(a.name, "xmlns");
  }
  // Sorting by name makes the markup independent of the order in which attributes were set. The
  // pointers are sorted, so the node's own list keeps its order.
  std::stable_sort(attrs.begin(), attrs.end(),
                   [](const markup::DomAttribute* a, const markup::DomAttribute* b) { return a->name < b->name; });
  for (const markup::DomAttribute* a : attrs) {
    out += ' ';
    out += a->name;
    out += "=\"";
    escape_attribute(a->value, out);
    out += '"';
  }
  // An XML reader needs the namespace to see the output as SVG. It is added just when absent,
  // since a repeated attribute is an XML error.
  if (ascii_ieq(e.local_name(), "svg") && !has_xmlns) out += " xmlns=\"http://www.w3.org/2000/svg\"";
  out += '>';
}

// ------------------------------------------------------------ filter value readers

std::optional<std::string> attr(const DomNode& e, std::string_view name) {
  return css::svg_filter_attribute_value(e, name);
}

// A missing or blank attribute means the previous result. The two keywords match in any case, and
// other text becomes a Named input as written, without a check that an earlier primitive has that
// result name.
canvas::SvgFilterInput read_filter_input(const DomNode& e, std::string_view name) {
  auto v = attr(e, name);
  if (!v) return sf::Previous{};
  const std::string_view t = trim(*v);
  if (t.empty()) return sf::Previous{};
  if (ascii_ieq(t, "sourcegraphic")) return sf::SourceGraphic{};
  if (ascii_ieq(t, "sourcealpha")) return sf::SourceAlpha{};
  return sf::Named{std::string(t)};
}

// Infinity and NaN are refused here, so callers can do arithmetic on the result without testing it
// again.
std::optional<float> finite_number(std::string_view text) {
  auto v = parse_svg_float(trim(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Three outcomes: def when the attribute is missing, no value when it is unreadable, otherwise the
// number. "120%" and "1.2" both give 1.2.
std::optional<float> parse_number_or_percentage(const DomNode& e, std::string_view name, float def) {
  auto v = attr(e, name);
  if (!v) return def;
  const std::string_view t = trim(*v);
  std::optional<float> r;
  if (!t.empty() && t.back() == '%') {
    if (auto n = parse_svg_float(trim(t.substr(0, t.size() - 1)))) r = *n / 100.0f;
  } else {
    r = parse_svg_float(t);
  }
  if (!r || !std::isfinite(*r)) return std::nullopt;
  return r;
}

std::optional<float> parse_filter_number(const DomNode& e, std::string_view name, float def) {
  auto v = attr(e, name);
  if (!v) return def;
  return finite_number(*v);
}

// def is in pixels like the attribute itself, so a default of 2 comes back as 1.5pt.
std::optional<Pt> parse_filter_px_length(const DomNode& e, std::string_view name, float def) {
  auto v = attr(e, name);
  if (!v) return Pt::from_f32(def * 0.75f);
  auto n = finite_number(*v);
  if (!n) return std::nullopt;
  return Pt::from_f32(*n * 0.75f);
}

// A missing attribute gives no list, a blank one gives an empty list, and one bad item spoils the
// whole. Callers rely on the difference between the first two.
std::optional<std::vector<float>> parse_filter_number_list(const DomNode& e, std::string_view name) {
  auto v = attr(e, name);
  if (!v) return std::nullopt;
  std::vector<float> out;
  const std::string_view t = trim(*v);
  size_t i = 0;
  auto sep = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; };
  while (i < t.size()) {
    while (i < t.size() && sep(t[i])) ++i;
    const size_t start = i;
    while (i < t.size() && !sep(t[i])) ++i;
    // Reached when the text ends in separators, such as the comma of "1,2,"; i is then at the end
    // and the loop stops.
    if (i == start) continue;
    auto n = finite_number(t.substr(start, i - start));
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// A missing or unreadable colour is opaque black. The alpha is returned beside the colour because
// callers multiply it with flood-opacity.
std::pair<canvas::Color, float> read_flood_color(const DomNode& e) {
  if (auto v = attr(e, "flood-color"))
    if (auto c = css::parse_color(*v)) return {canvas::Color{c->r, c->g, c->b}, c->alpha};
  return {canvas::Color{0, 0, 0}, 1.0f};
}

// Keeps the inputs in document order and skips other children. A merge node without "in" still
// counts, as the previous result.
std::vector<canvas::SvgFilterInput> collect_merge_node_inputs(const DomNode& merge) {
  std::vector<canvas::SvgFilterInput> out;
  for (const DomNodeRef& child : merge.child_nodes())
    if (child->is_element() && ascii_ieq(child->local_name(), "feMergeNode")) out.push_back(read_filter_input(*child, "in"));
  return out;
}

// Negative sizes become zero: -4 gives 0 and 4 gives 3pt.
Pt css_length(float v) {
  const float p = std::max(v, 0.0f) * 0.75f;
  return std::isfinite(p) ? Pt::from_f32(p) : Pt::ZERO;
}

canvas::TransferFunction read_transfer_function(const DomNode& f) {
  const std::string type = core::fold_ascii_lower(attr(f, "type").value_or("identity"));
  // More lenient than the primitive readers: an unreadable number falls back to its default
  // instead of failing the filter.
  auto value = [&](std::string_view name, float def) {
    auto v = attr(f, name);
    if (!v) return def;
    return finite_number(*v).value_or(def);
  };
  // A missing or unreadable list becomes an empty table, again without failing the filter.
  if (type == "table") return canvas::transfer::Table{parse_filter_number_list(f, "tableValues").value_or(std::vector<float>{})};
  if (type == "discrete")
    return canvas::transfer::Discrete{parse_filter_number_list(f, "tableValues").value_or(std::vector<float>{})};
  if (type == "linear") return canvas::transfer::Linear{value("slope", 1), value("intercept", 0)};
  if (type == "gamma") return canvas::transfer::Gamma{value("amplitude", 1), value("exponent", 1), value("offset", 0)};
  return canvas::transfer::Identity{};
}

// No value means either an element name not handled here or an attribute that could not be read;
// the caller does not tell them apart. The name is folded first, so the names compared below must
// be written in lower case.
std::optional<canvas::SvgFilterPrimitive> read_primitive(const DomNode& e) {
  const std::string name = core::fold_ascii_lower(e.local_name());
  if (name == "feflood") {
    auto [color, alpha] = read_flood_color(e);
    auto opacity = parse_filter_number(e, "flood-opacity", 1);
    if (!opacity) return std::nullopt;
    // The two opacities multiply: a colour alpha of 0.5 with a flood-opacity of 0.5 gives 0.25.
    return sf::Flood{color, std::clamp(*opacity, 0.0f, 1.0f) * alpha};
  }
  if (name == "femerge") return sf::Merge{collect_merge_node_inputs(e)};
  if (name == "feblend") {
    const std::string mode = core::fold_ascii_lower(attr(e, "mode").value_or("normal"));
    // Stays Normal for a mode not listed below, so an unknown mode does not fail the filter.
    canvas::BlendMode m = canvas::BlendMode::Normal;
    if (mode == "multiply") m = canvas::BlendMode::Multiply;
    else if (mode == "screen") m = canvas::BlendMode::Screen;
    else if (mode == "darken") m = canvas::BlendMode::Darken;
    else if (mode == "lighten") m = canvas::BlendMode::Lighten;
    return sf::Blend{read_filter_input(e, "in"), read_filter_input(e, "in2"), m};
  }
  if (name == "feoffset") {
    auto dx = parse_filter_px_length(e, "dx", 0), dy = parse_filter_px_length(e, "dy", 0);
    if (!dx || !dy) return std::nullopt;
    return sf::Offset{read_filter_input(e, "in"), *dx, *dy};
  }
  if (name == "fecomposite") {
    auto op = attr(e, "operator");
    // Just the "in" operator is handled. Any other, or none given, fails the primitive and with it
    // the filter.
    if (!op || !ascii_ieq(trim(*op), "in")) return std::nullopt;
    return sf::CompositeIn{read_filter_input(e, "in"), read_filter_input(e, "in2")};
  }
  if (name == "femorphology") {
    auto radius = parse_filter_number_list(e, "radius");
    if (!radius) return std::nullopt;
    const float rx = radius->empty() ? 0.0f : (*radius)[0];
    // One radius serves both axes: "2" gives 1.5pt by 1.5pt, "2 4" gives 1.5pt by 3pt. A blank
    // attribute gives zero for both.
    const float ry = radius->size() > 1 ? (*radius)[1] : rx;
    auto op = attr(e, "operator");
    const bool dilate = op && ascii_ieq(trim(*op), "dilate");
    return sf::Morphology{read_filter_input(e, "in"),
                          dilate ? canvas::MorphologyOperator::Dilate : canvas::MorphologyOperator::Erode,
                          css_length(rx), css_length(ry)};
  }
  if (name == "fedropshadow") {
    auto [color, alpha] = read_flood_color(e);
    auto opacity = parse_filter_number(e, "flood-opacity", 1);
    if (!opacity) return std::nullopt;
    std::vector<float> sigma = parse_filter_number_list(e, "stdDeviation").value_or(std::vector<float>{0});
    auto dx = parse_filter_px_length(e, "dx", 2), dy = parse_filter_px_length(e, "dy", 2);
    if (!dx || !dy) return std::nullopt;
    float sum = 0;
    for (float s : sigma) sum += s;
    // The shadow has a single blur radius, so the deviations are averaged: "2 4" gives 3px, stored
    // as 2.25pt. The divisor of 1 keeps an empty list from dividing zero by zero.
    const float mean = sum / float(sigma.empty() ? 1 : sigma.size());
    canvas::FilterDropShadowSpec shadow;
    shadow.offset_x = *dx;
    shadow.offset_y = *dy;
    shadow.blur_radius = Pt::from_f32(mean * 0.75f);
    shadow.color = color;
    shadow.opacity = alpha * std::clamp(*opacity, 0.0f, 1.0f);
    shadow.color_is_current_color = false;
    return sf::DropShadow{read_filter_input(e, "in"), shadow};
  }
  if (name == "fecolormatrix") {
    const std::string type = core::fold_ascii_lower(attr(e, "type").value_or("matrix"));
    // Four rows of five, one row each for red, green, blue and alpha, the fifth column being the
    // constant. It starts as all zeros, so a branch need set just the entries it uses.
    std::array<float, 20> m{};
    if (type == "matrix") {
      auto values = parse_filter_number_list(e, "values");
      if (!values || values->size() != 20) return std::nullopt;
      std::copy(values->begin(), values->end(), m.begin());
    } else if (type == "luminancetoalpha") {
      // These are the first three entries of the alpha row. The colour rows stay zero, so the
      // result is black with the luminance as its alpha; the weights add up to 1, so opaque white
      // gives alpha 1.
      m[15] = 0.2125f, m[16] = 0.7154f, m[17] = 0.0721f;
    } else if (type == "saturate") {
      auto s = parse_filter_number(e, "values", 1);
      if (!s) return std::nullopt;
      // At 1, also the default, the rows reduce to the identity, as in 0.213 + 0.787 = 1 and 0.715
      // - 0.715 = 0. At 0 the three colour rows are equal, which gives grey. Negative amounts
      // count as 0, and large ones are not capped.
      const float v = std::max(*s, 0.0f);
      m = {0.213f + 0.787f * v, 0.715f - 0.715f * v, 0.072f - 0.072f * v, 0, 0,
           0.213f - 0.213f * v, 0.715f + 0.285f * v, 0.072f - 0.072f * v, 0, 0,
           0.213f - 0.213f * v, 0.715f - 0.715f * v, 0.072f + 0.928f * v, 0, 0,
           0, 0, 0, 1, 0};
    } else {
      return std::nullopt;
    }
    return sf::ColorMatrix{read_filter_input(e, "in"), m};
  }
  if (name == "fegaussianblur") {
    auto sigma = parse_filter_number_list(e, "stdDeviation");
    if (!sigma) return std::nullopt;
    // As with the morphology radius, one value serves both axes: "4" gives 3pt each way. Here a
    // missing attribute fails the primitive, while a blank one means no blur.
    const float sx = sigma->empty() ? 0.0f : (*sigma)[0];
    const float sy = sigma->size() > 1 ? (*sigma)[1] : sx;
    return sf::GaussianBlur{read_filter_input(e, "in"), css_length(sx), css_length(sy)};
  }
  if (name == "fecomponenttransfer") {
    std::array<canvas::TransferFunction, 4> functions;
    for (const DomNodeRef& child : e.child_nodes()) {
      if (!child->is_element()) continue;
      const std::string fname = core::fold_ascii_lower(child->local_name());
      // The slots run red, green, blue, alpha. A channel without a child keeps its default-built
      // function, and when a child is repeated the last one counts.
      const int channel = fname == "fefuncr" ? 0 : fname == "fefuncg" ? 1 : fname == "fefuncb" ? 2 : fname == "fefunca" ? 3 : -1;
      if (channel >= 0) functions[size_t(channel)] = read_transfer_function(*child);
    }
    return sf::ComponentTransfer{read_filter_input(e, "in"), std::move(functions)};
  }
  return std::nullopt;
}

// With a bounding box the value is a fraction of that box, so 0.5 becomes percent(0.5). Without
// one it is in pixels, and 20 becomes 15pt.
css::LengthValue user_or_fraction(float v, bool object_bounding_box) {
  return object_bounding_box ? css::LengthValue::percent(v) : css::LengthValue::absolute(Pt::from_f32(v * 0.75f));
}

// One attribute of a clip shape, or none when it is unreadable.
std::optional<float> clip_value(const DomNode& e, std::string_view name, bool object_bounding_box) {
  auto v = attr(e, name);
  // A missing attribute is zero, so a rect without a width compiles to an empty shape instead of
  // failing.
  if (!v) return 0.0f;
  std::string_view t = trim(*v);
  std::optional<float> r;
  if (object_bounding_box) {
    if (!t.empty() && t.back() == '%') {
      if (auto n = parse_svg_float(trim(t.substr(0, t.size() - 1)))) r = *n / 100.0f;
    } else {
      r = parse_svg_float(t);
    }
  } else {
    // The unit is matched in lower case and just for pixel values; in bounding box mode the text
    // is a fraction or a percentage.
    if (t.size() >= 2 && t.substr(t.size() - 2) == "px") t = trim(t.substr(0, t.size() - 2));
    r = parse_svg_float(t);
  }
  if (!r || !std::isfinite(*r)) return std::nullopt;
  return r;
}

}  // namespace

void serialize_svg_subtree(const DomNode& node, std::string& out) {
  // An explicit stack: the depth of a document costs heap, not thread stack.
  struct Frame {
    const DomNode* node;
    size_t next_child;
  };
  // Text is written at once and needs no frame. An element gets its opening tag now and a frame
  // that leads to its closing tag later. Other kinds of node write nothing, and their children are
  // not visited.
  auto enter = [&](const DomNode& n, std::vector<Frame>& stack) {
    if (n.kind() == DomNodeKind::Text) {
      escape_text(n.text(), out);
    } else if (n.is_element()) {
      open_tag(n, out);
      stack.push_back(Frame{&n, 0});
    }
  };
  std::vector<Frame> stack;
  enter(node, stack);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& children = top.node->child_nodes();
    if (top.next_child < children.size()) {
      // next_child has to advance before enter runs: enter may push, which can move the stack's
      // storage and leave top dangling. The loop then fetches top afresh.
      const DomNode& child = *children[top.next_child++];
      enter(child, stack);
      continue;
    }
    // Reached once all children are written, so every element gets a closing tag, even one without
    // children.
    out += "</";
    out += top.node->local_name();
    out += '>';
    stack.pop_back();
  }
}

std::optional<css::BasicShape> compile_html_clip_path(std::span<const DomNodeRef> shape_nodes, bool bbox) {
  // A CSS basic shape is one shape, so a clip made of several nodes, or of none, cannot be
  // expressed and gives no value.
  if (shape_nodes.size() != 1 || !shape_nodes[0] || !shape_nodes[0]->is_element()) return std::nullopt;
  const DomNode& e = *shape_nodes[0];
  const std::string name = core::fold_ascii_lower(e.local_name());
  auto read = [&](std::string_view n) { return clip_value(e, n, bbox); };
  // Negative radii become zero, as do the negative width and height of a rect below.
  auto radius = [&](float v) { return css::ShapeRadius{css::ShapeRadiusKind::Length, user_or_fraction(std::max(v, 0.0f), bbox)}; };
  if (name == "rect") {
    auto x = read("x"), y = read("y"), w = read("width"), h = read("height");
    if (!x || !y || !w || !h) return std::nullopt;
    css::shape::Xywh r;
    r.x = user_or_fraction(*x, bbox);
    r.y = user_or_fraction(*y, bbox);
    r.width = user_or_fraction(std::max(*w, 0.0f), bbox);
    r.height = user_or_fraction(std::max(*h, 0.0f), bbox);
    return css::BasicShape(r);
  }
  if (name == "ellipse") {
    auto rx = read("rx"), ry = read("ry"), cx = read("cx"), cy = read("cy");
    if (!rx || !ry || !cx || !cy) return std::nullopt;
    return css::BasicShape(css::shape::Ellipse{radius(*rx), radius(*ry), user_or_fraction(*cx, bbox), user_or_fraction(*cy, bbox)});
  }
  if (name == "circle") {
    auto r = read("r"), cx = read("cx"), cy = read("cy");
    if (!r || !cx || !cy) return std::nullopt;
    // A fraction of the box applies to each axis by itself: r = 0.5 in a 200 by 100 box is 100
    // across and 50 down. The radius of a CSS circle is a single length and could not hold both.
    if (bbox)
      return css::BasicShape(css::shape::Ellipse{radius(*r), radius(*r), user_or_fraction(*cx, bbox), user_or_fraction(*cy, bbox)});
    return css::BasicShape(css::shape::Circle{radius(*r), user_or_fraction(*cx, bbox), user_or_fraction(*cy, bbox)});
  }
  return std::nullopt;
}

std::optional<canvas::SvgFilterProgram> compile_filter_effect(const DomNodeRef& document, std::string_view reference) {
  const std::string_view ref = trim(reference);
  if (ref.size() < 2 || ref[0] != '#' || !document) return std::nullopt;
  // The id is matched as text: "#1" or "#a.b" name the elements whose id is
  // "1" or "a.b", which a selector would not find.
  const DomNodeRef element = markup::find_element_by_id(document, ref.substr(1));
  if (!element || !ascii_ieq(element->local_name(), "filter")) return std::nullopt;
  // The defaults reach 10% beyond the box on every side, from -0.1 to 1.1 on each axis.
  auto x = parse_number_or_percentage(*element, "x", -0.1f);
  auto y = parse_number_or_percentage(*element, "y", -0.1f);
  auto w = parse_number_or_percentage(*element, "width", 1.2f);
  auto h = parse_number_or_percentage(*element, "height", 1.2f);
  if (!x || !y || !w || !h) return std::nullopt;
  canvas::SvgFilterProgram program;
  auto cif = attr(*element, "color-interpolation-filters");
  // Linear light is the default: a missing attribute or any value but "srgb" leaves it on.
  program.linear_rgb = !(cif && ascii_ieq(trim(*cif), "srgb"));
  program.region = canvas::SvgFilterRegion{*x, *y, std::max(*w, 0.0f), std::max(*h, 0.0f)};
  for (const DomNodeRef& child : element->child_nodes()) {
    if (!child->is_element()) continue;
    auto primitive = read_primitive(*child);
    // Leaving out one primitive would change what later ones see as the previous or a named
    // result, so the whole filter is dropped instead.
    if (!primitive) return std::nullopt;
    program.nodes.push_back(canvas::SvgFilterNode{std::move(*primitive), attr(*child, "result")});
  }
  if (program.nodes.empty()) return std::nullopt;
  return program;
}

std::optional<canvas::PaintFilterSpec> compile_html_filter_element(const DomNodeRef& document,
                                                                  const canvas::PaintFilterSpec& spec) {
  // Works on a copy, so spec stays as it was when a reference fails. Operations that are not URLs
  // keep their place and value, and one failed reference drops the entire list.
  canvas::PaintFilterSpec out = spec;
  for (canvas::FilterOperation& op : out.operations) {
    const auto* url = std::get_if<canvas::filter_op::Url>(&op);
    if (!url) continue;
    auto program = compile_filter_effect(document, url->url);
    if (!program) return std::nullopt;
    // url points into op and is dangling after this assignment, so the program has to be compiled
    // before it.
    op = canvas::filter_op::Svg{std::move(*program)};
  }
  return out;
}

}  // namespace miraloten::svg
