/*
 * Turns drawing calls into a list of commands for the page being recorded. The setters of tracked
 * values append a command only when the value differs from the modelled graphics state, and paths
 * go through the current matrix when one is set. For z-ordering, a caller opens a layer group,
 * draws, and passes the list size it noted before drawing to capture_layer_since, which cuts those
 * commands out until the group is popped or flushed. show_page moves the list into a Page and
 * begins the next one with fresh state; finish hands the pages over as a Document.
 */
#include "canvas/canvas.h"

#include <algorithm>

#include "canvas/meta.h"
#include "canvas/packed.h"

namespace miraloten::canvas {

namespace {

std::string milli_text(Pt v) { return std::to_string(v.to_milli()); }

// The sort must be stable, so that layers with equal z paint in the order they were captured. With
// z values 2, 0, 2 the result is 0, then the first 2, then the second.
void sort_layers(std::vector<Layer>& layers) {
  std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) { return a.z < b.z; });
}

void append_moved(std::vector<Command>& to, std::vector<Command>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

Canvas::Canvas(Pt width, Pt height) : page_size{width, height}, current_page_size{width, height} {}

// At the top of the range the last id is handed out again rather than wrapping to 0, the id of the
// page's first tag. reset_graphics restarts the count, so each page numbers its tags from 0.
uint32_t Canvas::allocate_mcid() {
  uint32_t id = next_mcid;
  if (next_mcid != UINT32_MAX) ++next_mcid;
  return id;
}

void Canvas::apply_backdrop_filter(Pt x, Pt y, Pt width, Pt height, Pt radius, PaintFilterSpec filter) {
  record(cmd::ApplyBackdropFilter{x, y, width, height, radius, std::move(filter)});
}

void Canvas::draw_image(Pt x, Pt y, Pt width, Pt height, std::string_view resource_id, bool interpolate) {
  record(cmd::DrawImage{x, y, width, height, std::string(resource_id), interpolate, std::nullopt});
}

void Canvas::define_form(std::string resource_id, Pt width, Pt height, std::vector<Command> form_commands) {
  record(cmd::DefineForm{std::move(resource_id), width, height, std::move(form_commands)});
}

void Canvas::define_isolated_form(std::string resource_id, Pt width, Pt height, std::vector<Command> form_commands) {
  record(cmd::DefineIsolatedForm{std::move(resource_id), width, height, std::move(form_commands)});
}

void Canvas::draw_form(Pt x, Pt y, Pt width, Pt height, std::string_view resource_id) {
  record(cmd::DrawForm{x, y, width, height, std::string(resource_id)});
}

void Canvas::draw_masked_form(Pt x, Pt y, Pt width, Pt height, std::string_view resource_id,
                              std::vector<CompiledMaskLayer> layers) {
  record(cmd::DrawMaskedForm{x, y, width, height, std::string(resource_id), std::move(layers)});
}

// Markers are most of the commands of a text page: each is made in its
// new slot of the list with one move, not moved twice into a Command first.
void Canvas::meta(std::string_view key, std::string_view value) {
  commands.emplace_back().emplace<cmd::Meta>(cmd::Meta{MetaKey(key), std::string(value)});
}

void Canvas::meta_owned(std::string_view key, std::string value) {
  commands.emplace_back().emplace<cmd::Meta>(cmd::Meta{MetaKey(key), std::move(value)});
}

// The pattern of the tracked setters: compare, update the model, then record. The model starts at
// the GraphicsState defaults, so asking for Helvetica on a fresh page records nothing. A
// SetFontName passed straight to record() bypasses the model, and a later call here may then be
// skipped as redundant.
void Canvas::set_font_name(std::string_view name) {
  if (state.font_name == name) return;
  state.font_name.assign(name);
  record(cmd::SetFontName{state.font_name});
}

void Canvas::set_font_size(Pt size) {
  if (state.font_size == size) return;
  state.font_size = size;
  record(cmd::SetFontSize{size});
}

void Canvas::set_line_width(Pt width) {
  if (state.line_width == width) return;
  state.line_width = width;
  record(cmd::SetLineWidth{width});
}

void Canvas::set_line_cap(uint8_t cap) {
  if (state.line_cap == cap) return;
  state.line_cap = cap;
  record(cmd::SetLineCap{cap});
}

void Canvas::set_line_join(uint8_t join) {
  if (state.line_join == join) return;
  state.line_join = join;
  record(cmd::SetLineJoin{join});
}

void Canvas::set_text_rendering_mode(uint8_t mode) {
  if (state.text_rendering_mode == mode) return;
  state.text_rendering_mode = mode;
  record(cmd::SetTextRenderingMode{mode});
}

void Canvas::set_blend_mode(BlendMode mode) {
  if (state.blend_mode == mode) return;
  state.blend_mode = mode;
  record(cmd::SetBlendMode{mode});
}

void Canvas::set_fill_color(Color color) {
  if (state.fill_color == color) return;
  state.fill_color = color;
  record(cmd::SetFillColor{color});
}

void Canvas::set_stroke_color(Color color) {
  if (state.stroke_color == color) return;
  state.stroke_color = color;
  record(cmd::SetStrokeColor{color});
}

void Canvas::set_opacity(float fill, float stroke) {
  auto clamp = [](float v) {
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return v;  // NaN passes through
  };
  record(cmd::SetOpacity{clamp(fill), clamp(stroke)});
}

void Canvas::save_state() {
  state_stack.push_back(state);
  record(cmd::SaveState{});
}

void Canvas::restore_state() {
  if (state_stack.empty()) return;
  std::string font_name = std::move(state.font_name);
  Pt font_size = state.font_size;
  uint8_t mode = state.text_rendering_mode;
  state = std::move(state_stack.back());
  state_stack.pop_back();
  record(cmd::RestoreState{});
  // Example: save at 12 points, set 20, restore. The list gets RestoreState, then SetFontSize 12.
  // Colours, line width and the other values rest on RestoreState alone.
  if (state.font_name != font_name) record(cmd::SetFontName{state.font_name});
  if (state.font_size != font_size) record(cmd::SetFontSize{state.font_size});
  if (state.text_rendering_mode != mode) record(cmd::SetTextRenderingMode{state.text_rendering_mode});
}

// Calling this with no matrix set is what switches the canvas to flattening: from then on
// translate, scale, rotate and concat_matrix fold into the matrix and record nothing. The matrix
// is part of the saved state, so flattening entered after a save ends at the matching restore.
void Canvas::combine_transform(const Matrix4& m) {
  if (state.transform)
    state.transform = Matrix4::mul(*state.transform, m);
  else
    state.transform = m;
}

void Canvas::translate(Pt tx, Pt ty) {
  if (state.transform)
    combine_transform(Matrix4::translation(tx, ty));
  else
    record(cmd::Translate{tx, ty});
}

void Canvas::scale(float sx, float sy) {
  if (state.transform)
    combine_transform(Matrix4::scaling(sx, sy));
  else
    record(cmd::Scale{sx, sy});
}

void Canvas::rotate(float radians) {
  if (state.transform)
    combine_transform(Matrix4::rotation(radians));
  else
    record(cmd::Rotate{radians});
}

void Canvas::concat_matrix(float a, float b, float c, float d, Pt e, Pt f) {
  if (state.transform)
    combine_transform(Matrix4::affine(a, b, c, d, e, f));
  else
    record(cmd::ConcatMatrix{a, b, c, d, e, f});
}

// When recording, the inverse flag travels in the command; when flattening, it is resolved here.
// Origin (50, 20) folds in a translation by (50, 20) and the inverse call one by (-50, -20), so a
// transform placed between the two acts about that point.
void Canvas::css_transform_origin(Pt x, Pt y, bool inverse) {
  if (!state.transform) {
    record(cmd::CssTransformOrigin{x, y, inverse});
    return;
  }
  if (inverse)
    combine_transform(Matrix4::translation(x.neg(), y.neg()));
  else
    combine_transform(Matrix4::translation(x, y));
}

std::pair<Pt, Pt> Canvas::map(Pt x, Pt y) const {
  if (!state.transform) return {x, y};
  return state.transform->transform_point(x, y);
}

// Path segments are the most frequent commands: built in place in the list,
// without a Command passed by value first.
void Canvas::move_to(Pt x, Pt y) {
  auto [mx, my] = map(x, y);
  commands.emplace_back(cmd::MoveTo{mx, my});
}

void Canvas::line_to(Pt x, Pt y) {
  auto [mx, my] = map(x, y);
  commands.emplace_back(cmd::LineTo{mx, my});
}

void Canvas::curve_to(Pt x1, Pt y1, Pt x2, Pt y2, Pt x, Pt y) {
  auto [a1, b1] = map(x1, y1);
  auto [a2, b2] = map(x2, y2);
  auto [a, b] = map(x, y);
  commands.emplace_back(cmd::CurveTo{a1, b1, a2, b2, a, b});
}

// Built from move_to and line_to so that each corner is mapped on its own: a rotated rectangle no
// longer has sides along the axes and cannot be given as x, y, width and height. For 10, 20, 30,
// 40 the corners before mapping are (10, 20), (40, 20), (40, 60) and (10, 60).
void Canvas::rect_as_path(Pt x, Pt y, Pt width, Pt height) {
  Pt right = Pt::add(x, width);
  Pt top = Pt::add(y, height);
  move_to(x, y);
  line_to(right, y);
  line_to(right, top);
  line_to(x, top);
  record(cmd::ClosePath{});
}

void Canvas::clip_rect(Pt x, Pt y, Pt width, Pt height) {
  if (!state.transform) {
    record(cmd::ClipRect{x, y, width, height});
    return;
  }
  rect_as_path(x, y, width, height);
  record(cmd::ClipPath{false});
}

void Canvas::draw_rect(Pt x, Pt y, Pt width, Pt height) {
  if (!state.transform) {
    record(cmd::DrawRect{x, y, width, height});
    return;
  }
  rect_as_path(x, y, width, height);
  record(cmd::Fill{});
}

void Canvas::begin_tag(std::string_view role, std::optional<std::string> alt, std::optional<std::string> scope,
                       std::optional<uint32_t> table_id, std::optional<uint16_t> col_index, bool group_only) {
  // Made in its place in the list (a tag a word, in inline text).
  cmd::BeginTag& tag = commands.emplace_back().emplace<cmd::BeginTag>();
  tag.role.assign(role);
  // A group-only tag takes no id, so it leaves no gap in the page's numbering; its mcid keeps the
  // BeginTag default.
  if (!group_only) tag.mcid = allocate_mcid();
  tag.alt = std::move(alt);
  tag.scope = std::move(scope);
  tag.table_id = table_id;
  tag.col_index = col_index;
  tag.group_only = group_only;
}

// Opens a save that the caller must close with restore_state once the text is drawn. The stroke
// takes the fill colour, so what it adds matches the glyphs, and a negative width counts as zero.
void Canvas::begin_synthetic_bold(Pt stroke_width) {
  save_state();
  if (state.stroke_color != state.fill_color) {
    state.stroke_color = state.fill_color;
    record(cmd::SetStrokeColor{state.stroke_color});
  }
  if (stroke_width < Pt::ZERO) stroke_width = Pt::ZERO;
  if (stroke_width != state.line_width) {
    state.line_width = stroke_width;
    record(cmd::SetLineWidth{stroke_width});
  }
  if (state.text_rendering_mode != 2) {
    state.text_rendering_mode = 2;
    record(cmd::SetTextRenderingMode{2});
  }
}

void Canvas::draw_string_bold(Pt x, Pt y, std::string text, Pt stroke_width) {
  begin_synthetic_bold(stroke_width);
  record(cmd::DrawString{x, y, std::move(text)});
  restore_state();
}

void Canvas::draw_string_oblique(Pt x, Pt y, std::string text, float shear) {
  // Measures from the opposite page edge and takes off the font size: on a page 800 high, y 100 at
  // 12 points gives 688. It reads current_page_size and the tracked font size, so both must be set
  // before the text is drawn.
  Pt top = Pt::sub(Pt::sub(current_page_size.height, y), state.font_size);
  record(cmd::DrawStringTransformed{x, top, std::move(text), 1.0f, 0.0f, shear, 1.0f});
}

void Canvas::draw_string_bold_oblique(Pt x, Pt y, std::string text, Pt stroke_width, float shear) {
  begin_synthetic_bold(stroke_width);
  draw_string_oblique(x, y, std::move(text), shear);
  restore_state();
}

void Canvas::set_page_size(Pt width, Pt height) {
  current_page_size = Size{width, height};
  meta_owned(markers::PAGE_SIZE, milli_text(width) + "," + milli_text(height));
}

void Canvas::set_page_presentation(const PagePresentation& p) {
  Pt bleed = p.bleed < Pt::ZERO ? Pt::ZERO : p.bleed;
  meta_owned(markers::PAGE_PRESENTATION, milli_text(bleed) + "," + (p.crop_marks ? "1" : "0") + "," +
                                             (p.cross_marks ? "1" : "0") + "," + std::to_string(unsigned(p.orientation)));
}

void Canvas::mark_bbox(Pt x, Pt y, Pt width, Pt height) {
  meta_owned(markers::BBOX,
             milli_text(x) + "," + milli_text(y) + "," + milli_text(width) + "," + milli_text(height));
}

void Canvas::mark_scrollable_top(Pt top) {
  if (scroll_suppress_top == 0) meta_owned(markers::HTML_SCROLLABLE_TOP, milli_text(top));
}

void Canvas::mark_scrollable_right(Pt right) {
  if (scroll_suppress_right == 0) meta_owned(markers::HTML_SCROLLABLE_RIGHT, milli_text(right));
}

void Canvas::mark_scrollable_bottom(Pt bottom) {
  if (scroll_suppress_bottom == 0) meta_owned(markers::HTML_SCROLLABLE_BOTTOM, milli_text(bottom));
}

void Canvas::push_layer_group() { layer_groups.emplace_back(); }

void Canvas::capture_layer_since(size_t start, int32_t z) {
  if (layer_groups.empty() || start >= commands.size()) return;
  std::vector<Command> layer;
  layer.reserve(commands.size() - start);
  size_t keep = start;
  // Compacts in place: definitions slide down to `keep`, the rest move to the layer. With start 2
  // and the list p, q, Fill, DefineForm, DrawForm, the DefineForm moves to slot 2, Fill and
  // DrawForm make up the layer, and the list is cut to three.
  for (size_t i = start; i < commands.size(); ++i) {
    Command& c = commands[i];
    if (c.is<cmd::DefineForm>() || c.is<cmd::DefineIsolatedForm>()) {
      if (keep != i) commands[keep] = std::move(c);
      ++keep;
    } else {
      layer.push_back(std::move(c));
    }
  }
  commands.erase(commands.begin() + ptrdiff_t(keep), commands.end());
  if (!layer.empty()) layer_groups.back().layers.push_back(Layer{z, std::move(layer)});
}

void Canvas::snapshot_group_tail(size_t start) {
  if (layer_groups.empty()) return;
  // A start beyond the page is a caller error; take it as an empty tail.
  start = std::min(start, commands.size());
  layer_groups.back().prefix.assign(commands.begin() + ptrdiff_t(start), commands.end());
}

void Canvas::pop_layer_group() {
  if (layer_groups.empty()) return;
  LayerGroup group = std::move(layer_groups.back());
  layer_groups.pop_back();
  if (layer_groups.empty()) {
    // The outermost group appends after what the page already holds, so its layers paint on top.
    // The prefix is not needed here, as snapshot_group_tail copied it and left the originals in
    // the list.
    sort_layers(group.layers);
    for (auto& layer : group.layers) append_moved(commands, layer.commands);
    return;
  }
  LayerGroup& parent = layer_groups.back();
  for (auto& layer : group.layers) {
    if (group.prefix.empty()) {
      parent.layers.push_back(std::move(layer));
      continue;
    }
    // A layer handed to the parent leaves the place where the prefix was in force, so it carries
    // its own copy. Prefix ClipRect and layer Fill at z 3 become SaveState, ClipRect, Fill,
    // RestoreState, still at z 3; the save and restore keep the clip off the layers that follow.
    std::vector<Command> wrapped;
    wrapped.reserve(group.prefix.size() + layer.commands.size() + 2);
    wrapped.push_back(cmd::SaveState{});
    wrapped.insert(wrapped.end(), group.prefix.begin(), group.prefix.end());
    append_moved(wrapped, layer.commands);
    wrapped.push_back(cmd::RestoreState{});
    parent.layers.push_back(Layer{layer.z, std::move(wrapped)});
  }
}

// Unlike pop_layer_group, this hands nothing to a parent. When a page ends with groups open they
// are flushed innermost first, each sorted only within itself.
void Canvas::flush_layer_group() {
  if (layer_groups.empty()) return;
  LayerGroup group = std::move(layer_groups.back());
  layer_groups.pop_back();
  sort_layers(group.layers);
  for (auto& layer : group.layers) append_moved(commands, layer.commands);
}

void Canvas::reset_graphics() {
  state_stack.clear();
  state = GraphicsState{};
  next_mcid = 0;
}

// The order matters: open groups go into the list, the page is stored, a new list is set up, the
// state is reset, and only then does page_finished run. The callback thus finds the page last in
// `pages` and the canvas ready to record.
void Canvas::show_page() {
  while (!layer_groups.empty()) flush_layer_group();
  // A page is held until the document is written: keep no spare room, or
  // hold it packed. One handed on as it is finished is let go a page later:
  // it keeps its room, and the next page starts with as much.
  const size_t recorded = commands.size();
  if (pack_pages) {
    pages.push_back(Page{{}, pack_commands(std::move(commands))});
  } else {
    if (!page_finished) commands.shrink_to_fit();
    pages.push_back(Page{std::move(commands)});
  }
  commands = std::move(spare_commands);
  spare_commands = {};
  if (page_finished && !pack_pages) commands.reserve(recorded);
  reset_graphics();
  if (page_finished) page_finished(*this);
}

void Canvas::recycle_page(Page& page) {
  // clear() keeps the capacity, which is the thing being recycled. The Page itself stays in
  // `pages`, emptied, so the page count does not change.
  page.commands.clear();
  if (page.commands.capacity() > spare_commands.capacity()) spare_commands = std::move(page.commands);
  page = Page{};
}

// Starts the current page over and leaves the finished ones alone. set_page_size comes last
// because it records a marker, which the clear would drop.
void Canvas::reset_page(Pt width, Pt height) {
  commands.clear();
  reset_graphics();
  layer_groups.clear();
  box_rect_stack.clear();
  clip_rect_stack.clear();
  perspective_stack.clear();
  scroll_suppress_right = 0;
  scroll_suppress_bottom = 0;
  scroll_suppress_top = 0;
  set_page_size(width, height);
}

Document Canvas::finish() && {
  // Content captured into groups still open belongs to the current page:
  // flush it there before deciding whether that page is empty.
  while (!layer_groups.empty()) flush_layer_group();
  // A canvas on which nothing was drawn still gives one page; with finished pages and an empty
  // list, no blank page is added.
  if (!commands.empty() || pages.empty()) show_page();
  return Document{page_size, std::move(pages)};
}

Document Canvas::take_document() && { return Document{page_size, std::move(pages)}; }

}  // namespace miraloten::canvas
