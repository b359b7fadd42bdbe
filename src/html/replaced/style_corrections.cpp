/*
 * Completes an element's computed style with what needs the document tree or the parent's style:
 * automatic text direction, masks, clip paths and filters named by #id, and subgrid tracks.
 * apply_style_corrections runs these steps in place, and each writes its own fields. References
 * are looked up from the root that dom_root_of finds; masks become data URIs, while clip paths and
 * filters become compiled values. derive_element_layout_facts is a separate step that compares the
 * element with its parent.
 */
#include "html/replaced/style_corrections.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"
#include "font/shaping/bidi.h"
#include "html/walk/item_wrapping.h"
#include "html/replaced/clip_paths.h"
#include "html/grid/grid_placement.h"
#include "html/replaced/image_builder.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "markup/dom_query.h"
#include "markup/text_utils.h"
#include "svg/bridge.h"

namespace miraloten::html {

namespace {


// Quotes are escaped as well as markup signs, because the text ends up inside double-quoted
// attributes.
void append_xml_escaped(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

bool is_grid(css::DisplayValue d) { return d == css::DisplayValue::Grid || d == css::DisplayValue::InlineGrid; }
bool is_flex(css::DisplayValue d) { return d == css::DisplayValue::Flex || d == css::DisplayValue::InlineFlex; }

// The element a "#id" reference names, when it is one of `local_name`.
markup::DomNodeRef referenced_element(const markup::DomNodeRef& root, std::string_view reference,
                                      std::string_view local_name) {
  if (!root || reference.size() < 2 || reference.front() != '#') return nullptr;
  auto found = markup::query_selector(root, "#" + std::string(reference.substr(1)));
  if (!found.ok()) return nullptr;
  markup::DomNodeRef node = std::move(found.value());
  if (!node || !node->is_element() || !markup::ascii_eq_ignore_case(node->local_name(), local_name)) return nullptr;
  return node;
}

// Acts on dir="auto" only: the first strongly directional character of the element's text decides,
// giving 1 for right-to-left and 0 for left-to-right. Text without one, such as "123", keeps the
// direction the style already has.
void correct_direction(const markup::DomNode& element, style::ComputedStyle& style) {
  const auto dir = markup::get_attribute(element.attributes(), "dir");
  if (!dir || !markup::ascii_eq_ignore_case(*dir, "auto")) return;
  std::string text;
  markup::DomNode::text_content(element, text);
  if (const auto d = font::first_strong_direction(text)) style.direction = *d == font::BidiDirection::Rtl ? 1 : 0;
}

void correct_masks(const markup::DomNode& element, style::ComputedStyle& style) {
  const auto& images = style.paint->mask_images;
  auto hash_reference = [](const css::CssImage& image) -> std::optional<std::string_view> {
    const auto* url = std::get_if<css::image::Image>(&image);
    if (!url) return std::nullopt;
    const std::string_view ref = trim_ascii_space(url->source);
    if (ref.empty() || ref.front() != '#') return std::nullopt;
    return ref;
  };
  if (std::none_of(images.begin(), images.end(), [&](const css::CssImage& i) { return hash_reference(i); }))
    return;
  const markup::DomNodeRef root = dom_root_of(element);
  style::PaintGroup& paint = style.paint.edit();
  // The list of modes may be shorter than the list of images; padding it with MatchSource makes
  // index i valid for every image below.
  if (paint.mask_modes.size() < paint.mask_images.size())
    paint.mask_modes.edit().resize(paint.mask_images.size(), css::MaskMode::MatchSource);
  for (size_t i = 0; i < paint.mask_images.size(); ++i) {
    const std::optional<std::string_view> ref = hash_reference(paint.mask_images[i]);
    if (!ref) continue;
    const markup::DomNodeRef mask = referenced_element(root, *ref, "mask");
    if (!mask) continue;
    std::string type(markup::get_attribute(mask->attributes(), "mask-type").value_or("luminance"));
    for (char& c : type)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::get<css::image::Image>(paint.mask_images.edit()[i]).source = mask_element_data_uri(*mask);
    // Once the source is a data URI its link to the mask element is gone, so the element's
    // mask-type has to be settled here. A mode the style sets explicitly wins over it.
    if (paint.mask_modes[i] == css::MaskMode::MatchSource)
      paint.mask_modes.edit()[i] = type == "alpha" ? css::MaskMode::Alpha : css::MaskMode::Luminance;
  }
}

// Replaces a url(#id) clip with a concrete shape. Whenever a step finds nothing the function
// returns before editing, so the style keeps its reference.
void correct_clip_path(const markup::DomNode& element, style::ComputedStyle& style) {
  const auto& clip = style.paint->clip_path;
  if (!clip) return;
  const auto* url = std::get_if<css::shape::Url>(&*clip);
  if (!url) return;
  const std::string_view ref = trim_ascii_space(url->reference);
  if (ref.size() < 2 || ref.front() != '#') return;
  const markup::DomNodeRef clip_path = referenced_element(dom_root_of(element), ref, "clippath");
  if (!clip_path) return;
  const std::optional<std::string> units = css::svg_filter_attribute_value(*clip_path, "clipPathUnits");
  const bool bbox = units && is_object_bounding_box(*units);
  const bool evenodd = clip_path_is_evenodd(*clip_path);
  const std::vector<markup::DomNodeRef>& children = clip_path->child_nodes();
  std::optional<css::BasicShape> shape =
      clip_path_from_path_children(svg::compile_html_clip_path(children, bbox), children, bbox, evenodd);
  if (!shape) return;
  style::PaintGroup& paint = style.paint.edit();
  // The text in ref belongs to the old clip path, so the shape has to be complete before this
  // assignment.
  paint.clip_path = std::move(shape);
  paint.clip_path_inset.reset();
}

bool has_url_operation(const css::PaintFilterSpec& spec) {
  return std::any_of(spec.operations.begin(), spec.operations.end(),
                     [](const css::FilterOperation& op) { return std::holds_alternative<css::filter_op::Url>(op); });
}

// The program of the filter a url() names. Filter values are read in lower
// case, so a reference that matches no id exactly names the first element
// whose id equals it ignoring ASCII case ("#dropshadow" for id="dropShadow").
std::optional<css::SvgFilterProgram> referenced_filter_program(const markup::DomNodeRef& root,
                                                               std::string_view reference) {
  if (auto program = svg::compile_filter_effect(root, reference)) return program;
  const std::string_view ref = trim_ascii_space(reference);
  if (!root || ref.size() < 2 || ref.front() != '#') return std::nullopt;
  const std::string_view id = ref.substr(1);
  // An explicit stack takes the place of recursion. Children are pushed in reverse so that the
  // first child is popped first, which gives document order.
  std::vector<const markup::DomNode*> stack{root.get()};
  while (!stack.empty()) {
    const markup::DomNode* node = stack.back();
    stack.pop_back();
    if (node->is_element()) {
      const auto value = markup::get_attribute(node->attributes(), "id");
      // An id equal to the reference letter for letter is passed over, since it was already tried
      // above and gave no program.
      if (value && *value != id && markup::ascii_eq_ignore_case(*value, id))
        return svg::compile_filter_effect(root, "#" + std::string(*value));
    }
    const auto& children = node->child_nodes();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->get());
  }
  return std::nullopt;
}

// Every url(#id) of a filter becomes the program of the "filter" element it
// names; a filter naming anything else is dropped whole.
void correct_filters(const markup::DomNode& element, style::ComputedStyle& style) {
  const auto check = [&](std::optional<css::PaintFilterSpec> style::PaintGroup::*slot) {
    const auto& spec = style.paint.get().*slot;
    if (!spec || !has_url_operation(*spec)) return;
    const markup::DomNodeRef root = dom_root_of(element);
    // The work is done on a copy, so the style never holds a half-converted list: either all url()
    // operations are replaced and the copy is stored, or the slot is cleared.
    css::PaintFilterSpec compiled = *spec;
    for (css::FilterOperation& op : compiled.operations) {
      const auto* url = std::get_if<css::filter_op::Url>(&op);
      if (!url) continue;
      std::optional<css::SvgFilterProgram> program = referenced_filter_program(root, url->reference);
      if (!program) {
        (style.paint.edit().*slot).reset();
        return;
      }
      op = css::filter_op::Svg{std::make_shared<const css::SvgFilterProgram>(std::move(*program))};
    }
    style.paint.edit().*slot = std::move(compiled);
  };
  check(&style::PaintGroup::paint_filter);
  check(&style::PaintGroup::backdrop_filter);
}

// One axis of the parent grid together with the subgrid's placement on it. It holds references, so
// it must not outlive the two layout groups; correct_subgrid builds it and uses it at once.
struct SubgridAxis {
  const css::TrackList& parent_tracks;
  const css::LineNames& parent_names;
  uint64_t parent_count;
  const std::optional<css::GridLine>& start_line;
  const std::optional<css::GridLine>& end_line;
};

// Finds which parent tracks the subgrid covers and copies them, with their line names, over its
// own. With parent tracks 100, 200, 300 and 400 and a resolved start of 1 and span of 2, it takes
// 200 and 300, sets the count to 2 and builds names for three lines. An unresolved placement
// covers the whole parent axis.
void take_parent_axis(const SubgridAxis& axis, const GridLineNameMap& names, css::TrackList& tracks,
                      std::optional<uint64_t>& count, css::LineNames& line_names) {
  const uint64_t parent_count = std::max<uint64_t>(axis.parent_count, 1);
  uint64_t start = 0, span = parent_count;
  if (auto placed = resolve_grid_axis(axis.start_line.value_or(css::GridLine{}), axis.end_line.value_or(css::GridLine{}),
                                      parent_count, names)) {
    start = placed->start;
    span = placed->span;
  }
  // The clamps keep at least one track and bound both the memory reserved and the sum start + k.
  span = std::min<uint64_t>(std::max<uint64_t>(span, 1), css::kMaxGridTracks);
  start = std::min<uint64_t>(start, css::kMaxGridTracks);
  css::TrackList taken;
  taken.reserve(span);
  // The parent's count may exceed its track list, so tracks past the list get a default TrackSize.
  for (uint64_t k = 0; k < span; ++k)
    taken.push_back(start + k < axis.parent_tracks.size() ? axis.parent_tracks[start + k] : css::TrackSize{});
  tracks = std::move(taken);
  count = span;
  line_names = realign_grid_line_names(axis.parent_names, line_names, start, span);
}

// Reads the parent's tracks as they stand, so a nested subgrid sees the outer grid's tracks only
// if its parent was corrected first.
void correct_subgrid(const style::ComputedStyle& parent, style::ComputedStyle& style) {
  if (!is_grid(parent.display)) return;
  const style::LayoutGroup& pl = *parent.layout;
  if (style.layout->grid_template_columns_subgrid) {
    style::LayoutGroup& l = style.layout.edit();
    const SubgridAxis axis{pl.grid_template_columns, pl.grid_column_line_names,
                           pl.grid_columns.value_or(pl.grid_template_columns.size()), l.grid_column_start_line,
                           l.grid_column_end_line};
    const GridLineNameMap names =
        expand_grid_area_line_names(pl.grid_column_line_names, pl.grid_template_areas, false);
    take_parent_axis(axis, names, l.grid_template_columns, l.grid_columns, l.grid_column_line_names);
    // The element's own gap is overwritten, so that the borrowed tracks keep the parent's spacing
    // and stay in line with it.
    l.gap = pl.gap;
    l.column_gap_normal = pl.column_gap_normal;
  }
  if (style.layout->grid_template_rows_subgrid) {
    style::LayoutGroup& l = style.layout.edit();
    const SubgridAxis axis{pl.grid_template_rows, pl.grid_row_line_names,
                           pl.grid_rows.value_or(pl.grid_template_rows.size()), l.grid_row_start_line,
                           l.grid_row_end_line};
    const GridLineNameMap names = expand_grid_area_line_names(pl.grid_row_line_names, pl.grid_template_areas, true);
    take_parent_axis(axis, names, l.grid_template_rows, l.grid_rows, l.grid_row_line_names);
    l.row_gap = pl.row_gap;
  }
}

}  // namespace

// Climbs the parent links to the topmost node. The result is null for a node without a parent,
// never the node itself; referenced_element accepts that null.
markup::DomNodeRef dom_root_of(const markup::DomNode& node) {
  markup::DomNodeRef top = node.parent();
  while (top) {
    markup::DomNodeRef up = top->parent();
    if (!up) break;
    top = std::move(up);
  }
  return top;
}

// Wraps the mask's children in an SVG document of their own, sized by the mask's attributes. With
// x 10, y 5, width 80 and height 40 the document is 80 by 40 with the viewBox "10 5 80 40", so the
// mask region fills the picture. The values are copied as text, not parsed.
std::string mask_element_data_uri(const markup::DomNode& mask) {
  const markup::DomAttributeMap& a = mask.attributes();
  const std::string_view x = markup::get_attribute(a, "x").value_or("0");
  const std::string_view y = markup::get_attribute(a, "y").value_or("0");
  const std::string_view w = markup::get_attribute(a, "width").value_or("100");
  const std::string_view h = markup::get_attribute(a, "height").value_or("100");
  std::string doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  append_xml_escaped(w, doc);
  doc += "\" height=\"";
  append_xml_escaped(h, doc);
  doc += "\" viewBox=\"";
  append_xml_escaped(x, doc);
  doc += ' ';
  append_xml_escaped(y, doc);
  doc += ' ';
  append_xml_escaped(w, doc);
  doc += ' ';
  append_xml_escaped(h, doc);
  doc += "\">";
  for (const markup::DomNodeRef& child : mask.child_nodes())
    if (child) svg::serialize_svg_subtree(*child, doc);
  doc += "</svg>";
  return "data:image/svg+xml;base64," + core::encode_base64(doc);
}

css::LineNames realign_grid_line_names(const css::LineNames& parent, const css::LineNames& own, uint64_t start,
                                       uint64_t span) {
  const uint64_t lines = span >= css::kMaxGridTracks ? css::kMaxGridTracks + 1 : span + 1;
  css::LineNames out(lines);
  for (uint64_t k = 0; k < lines; ++k) {
    // A sum that would overflow is pinned to UINT64_MAX, which lies past the end of the parent
    // list, so that line gets no parent name.
    const uint64_t from = start > UINT64_MAX - k ? UINT64_MAX : start + k;
    if (from < parent.size()) out[k] = parent[from];
  }
  for (uint64_t f = 0; f < own.size(); ++f) {
    std::vector<std::string>& target = out[std::min<uint64_t>(f, lines - 1)];
    for (const std::string& name : own[f])
      if (std::find(target.begin(), target.end(), name) == target.end()) target.push_back(name);
  }
  return out;
}

void apply_style_corrections(const markup::DomNode& element, const css::ElementInfo& /*info*/,
                             const style::ComputedStyle& parent, style::ComputedStyle& style) {
  correct_direction(element, style);
  correct_masks(element, style);
  correct_clip_path(element, style);
  correct_filters(element, style);
  correct_subgrid(parent, style);
}

// Besides returning the facts, this changes the style: the class keep-together overrides its
// break_inside.
ElementLayoutFacts derive_element_layout_facts(const css::ElementInfo& info, const style::ComputedStyle& parent,
                                               style::ComputedStyle& style) {
  ElementLayoutFacts facts;
  facts.grid_or_spacing = is_grid(parent.display) || style.word_spacing != parent.word_spacing;
  facts.flex_child = is_flex(parent.display) || is_grid(parent.display);
  if (facts.flex_child) {
    bool vertical = false;
    if (is_flex(parent.display)) {
      const auto dir = parent.layout->flex_direction;
      const bool column = dir == css::FlexDirection::Column || dir == css::FlexDirection::ColumnReverse;
      // A column runs vertically in horizontal writing, and a row does so in vertical writing, so
      // the main axis is vertical when exactly one of the two conditions holds. A grid parent
      // skips this and uses the width.
      vertical = column != (parent.writing_mode != style::kHorizontalTb);
    }
    const css::LengthValue& basis = style.layout->flex_basis;
    const css::LengthValue& size = vertical ? style.box->height : style.box->width;
    // The flex-basis goes before the width or height; when both are auto-like, child_basis stays
    // as it was created.
    if (!is_auto_like(basis))
      facts.child_basis = basis;
    else if (!is_auto_like(size))
      facts.child_basis = size;
  }
  if (std::find(info.classes.begin(), info.classes.end(), "keep-together") != info.classes.end())
    style.break_inside = css::BreakInsideValue::Avoid;
  return facts;
}

}  // namespace miraloten::html
