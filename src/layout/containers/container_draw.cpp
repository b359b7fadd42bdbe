// The container draw: the chain of compositing roots (each draws a copy of
// the box without its effect into a form and applies the effect around the
// form), then the main paint path: the box's transform and clips, its
// decorations (shadows, background, border image or borders, outline), the
// overflow clip and the children in stacking order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <variant>

#include "layout/containers/container.h"
#include "paint/background.h"
#include "paint/border_image.h"
#include "paint/borders.h"
#include "paint/clip_path.h"
#include "paint/geometry.h"
#include "paint/shadow.h"
#include "paint/transform.h"
#include "parallel/parallel.h"

namespace miraloten::layout {

using paint::CornerRadii;
using paint::SideWidths;

namespace {

// The four values run top, right, bottom, left, the order in which draw_main and the margin
// lookups read them.
SideWidths sides(const std::array<Pt, 4>& v) { return SideWidths{v}; }

// The ids of the forms being drawn around the current draw (innermost
// last). A form drawn inside another one starts on a fresh canvas, so its
// command count, and with it its id, can repeat an enclosing form's: boxes
// nested at one place would then define a form that draws itself.
thread_local std::vector<std::string> enclosing_forms;

// Keeps an id on the list exactly as long as the object lives, so the entry also goes when a draw
// throws. Copying is deleted because a second destructor would pop an entry that belongs to an
// outer form.
struct EnclosingForm {
  explicit EnclosingForm(const std::string& id) { enclosing_forms.push_back(id); }
  ~EnclosingForm() { enclosing_forms.pop_back(); }
  EnclosingForm(const EnclosingForm&) = delete;
  EnclosingForm& operator=(const EnclosingForm&) = delete;
};

// prefix, count and values joined with ':'; a "+" is appended while the id
// is one of an enclosing form.
std::string form_id(std::string_view prefix, size_t count, std::initializer_list<Pt> values) {
  // With prefix "filter:", count 12 and values of 10 and 20 points the id is
  // "filter:12:10000:20000". If that form is being drawn around this one, the id becomes
  // "filter:12:10000:20000+", and gains further signs until it matches no entry. The list is
  // finite, so the loop ends.
  std::string id(prefix);
  id += std::to_string(count);
  for (Pt v : values) {
    id += ':';
    id += std::to_string(v.to_milli());
  }
  while (std::find(enclosing_forms.begin(), enclosing_forms.end(), id) != enclosing_forms.end()) id += '+';
  return id;
}

std::string length_debug(const LengthValue& v) {
  // Indexed by the numeric value of LengthKind, so the names must stay in the enum's order and a
  // new kind needs its name here; otherwise the lookup gives a wrong name or runs past the array.
  static constexpr const char* kNames[] = {"Auto", "Content", "MinContent", "MaxContent", "FitContent",
                                           "Absolute", "Percent", "Em", "Rem", "Calc", "Clamped",
                                           "FontRelative", "Inherit", "Initial"};
  std::string out = kNames[size_t(v.kind())];
  if (v.kind() == LengthKind::Absolute) out += "(" + v.absolute_pt().debug_string() + ")";
  if (v.kind() == LengthKind::Percent || v.kind() == LengthKind::Em || v.kind() == LengthKind::Rem)
    out += "(" + std::to_string(v.number()) + ")";
  return out;
}

// Draws `copy` on a fresh canvas of (w, h) whose origin sits at (ox, oy) of
// the parent, with the parent's containing blocks, clips, perspectives,
// scroll suppression and marked-content numbering carried over, and gives
// back the commands of its first page.
std::vector<canvas::Command> draw_on_fresh(Canvas& parent, const std::string& id, const ContainerFlowable& copy, Pt w,
                                           Pt h, Pt ox, Pt oy, Pt x, Pt y, Pt aw, Pt ah) {
  // The new canvas has its own commands and graphics state. What the draw reads from its
  // surroundings therefore has to be copied by hand, and new inherited state on Canvas would need
  // a line here too.
  Canvas fresh(w, h);
  // Only positions move into the form's coordinates; sizes stay. With ox = 30, a containing block
  // at x = 50 is seen at 20 inside the form.
  for (auto r : parent.box_rect_stack) fresh.box_rect_stack.push_back({r[0] - ox, r[1] - oy, r[2], r[3]});
  for (auto r : parent.clip_rect_stack) fresh.clip_rect_stack.push_back({r[0] - ox, r[1] - oy, r[2], r[3]});
  // The first two values are the viewing point and shift with the origin; the third is the
  // distance and does not.
  for (auto p : parent.perspective_stack) fresh.perspective_stack.push_back({p[0] - ox, p[1] - oy, p[2]});
  fresh.scroll_suppress_right = parent.scroll_suppress_right;
  fresh.scroll_suppress_top = parent.scroll_suppress_top;
  fresh.scroll_suppress_bottom = parent.scroll_suppress_bottom;
  // Marked-content numbers continue from the parent and are handed back after the draw, so content
  // in the form and content after it do not share a number.
  fresh.next_mcid = parent.next_mcid;
  {
    // The inner scope takes the id off the list as soon as the copy is drawn, since the form no
    // longer encloses anything from then on.
    const EnclosingForm enclosing(id);
    copy.draw(fresh, x, y, aw, ah);
  }
  parent.next_mcid = fresh.next_mcid;
  canvas::Document doc = std::move(fresh).finish();
  // A draw that yields no page gives an empty command list, and the callers then define an empty
  // form instead of failing.
  if (doc.pages.empty()) return {};
  return std::move(doc.pages.front().commands);
}

struct Snapped {
  Pt bx, by, bw, bh;
};
// Adds the left and top margins to the flow position to get the border box, then snaps position
// and size together per axis. Painting uses this result; the children in draw_main are placed from
// the unsnapped position.
Snapped snap_box(const paint::BoxRecord& rec, Pt x, Pt y, const ContainerLayout& L) {
  const auto [bx, bw] = paint::snap_x_to_css_px(rec, x + L.margin[3], L.border_box_width);
  const auto [by, bh] = paint::snap_y_to_css_px(rec, y + L.margin[0], L.border_box_height);
  return {bx, by, bw, bh};
}

paint::BoxLayout box_layout(const ContainerLayout& L) {
  paint::BoxLayout b;
  b.margins = L.margin;
  b.borders = L.border;
  b.paddings = L.inset;
  b.width = L.border_box_width;
  b.height = L.border_box_height;
  b.content_height = L.content_height;
  return b;
}

// Gives entry i of a list that repeats when it is shorter than the image list: with two entries,
// layer 2 takes entry 0 again. An empty list gives the fallback, which also avoids a remainder by
// zero.
template <class T, class V>
T at_or(const std::vector<V>& list, size_t i, T fallback) {
  return list.empty() ? fallback : T(list[i % list.size()]);
}

}  // namespace

// ------------------------------------------------------------------ small steps

void ContainerFlowable::begin_structure_tag(Canvas& canvas, std::string_view role,
                                            const std::string* numbering, bool figure_group) {
  // The tag is opened before its meta entries are written; draw_main closes it with end_tag as its
  // last step.
  canvas.begin_tag(role, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
  if (figure_group) canvas.meta("__mq_html_figure_group", "true");
  if (role == "L" && numbering) canvas.meta("__mq_list_numbering", *numbering);
}

// The result tells the caller whether an entry was pushed, so that it pops only its own. A
// distance that resolves to zero or less pushes nothing. Needs perspective_origin to be present
// whenever perspective is.
bool ContainerFlowable::push_perspective(Canvas& canvas, Pt bx, Pt by, Pt bw, Pt bh) const {
  if (!rare().perspective) return false;
  // The distance is resolved against the box width; the origin takes the width for x and the
  // height for y, relative to the border box corner.
  const Pt d = resolve(*rare().perspective, bw);
  if (d <= Pt::ZERO) return false;
  canvas.perspective_stack.push_back(
      {bx + resolve(rare().perspective_origin->x, bw), by + resolve(rare().perspective_origin->y, bh), d});
  return true;
}

// ------------------------------------------------------------------ draw

void ContainerFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt aw, Pt ah) const {
  // When floats_in_flow gives a replacement for this width, that one is drawn in full, effects
  // included, and this object paints nothing itself.
  if (auto resolved = floats_in_flow(aw)) return resolved->draw(canvas, x, y, aw, ah);
  // A true result means the box has been drawn through a copy. That copy comes back through draw()
  // with one effect fewer, so the recursion peels the effects off one at a time until draw_main
  // paints the plain box.
  if (draw_roots(canvas, x, y, aw, ah)) return;
  draw_main(canvas, x, y, aw, ah);
}

// The first matching branch becomes the outermost effect, so the order of the branches is the
// nesting order. Each branch must clear the field or set the flag that led into it on the copy
// before drawing it, or the copy would take the same branch again without end.
bool ContainerFlowable::draw_roots(Canvas& canvas, Pt x, Pt y, Pt aw, Pt ah) const {
  // Most forms here are as large as the page and sit at its origin, so the copy can draw at the
  // same x and y as the box.
  const Pt cw = canvas.current_page_size.width, ch = canvas.current_page_size.height;
  float alpha = opacity;
  if (!(alpha == alpha)) alpha = 1;  // not a number: no opacity change
  // The test for NaN has to come first: the clamp does not turn NaN into a number in range.
  alpha = std::clamp(alpha, 0.0f, 1.0f);
  // Draws the copy into a page-sized isolated form and places it. The id is taken before drawing,
  // from the command count at that moment, and the form is defined before it is used.
  auto isolated = [&](std::string_view prefix, const ContainerFlowable& copy) {
    std::string id = form_id(prefix, canvas.commands.size(), {x, y});
    auto cmds = draw_on_fresh(canvas, id, copy, cw, ch, Pt::ZERO, Pt::ZERO, x, y, aw, ah);
    canvas.define_isolated_form(id, cw, ch, std::move(cmds));
    canvas.draw_form(Pt::ZERO, Pt::ZERO, cw, ch, id);
  };

  // Group opacity and blending.
  if (mix_blend_mode != 0 || alpha < 0.999999f) {
    // Opacity and blending act on the finished form as one picture, so overlapping children do not
    // show through one another as they would if each were painted half transparent.
    std::string id = form_id("composite:", canvas.commands.size(), {x, y});
    auto copy = clone_record(false);
    copy->mix_blend_mode = 0;
    // The form is already isolated, so the copy needs no second isolation form inside it.
    copy->isolation = false;
    copy->opacity = 1.0f;
    auto cmds = draw_on_fresh(canvas, id, *copy, cw, ch, Pt::ZERO, Pt::ZERO, x, y, aw, ah);
    canvas.define_isolated_form(id, cw, ch, std::move(cmds));
    // Opacity and blend mode are set around the placed form alone; the restore keeps them from
    // reaching whatever is drawn next.
    canvas.save_state();
    if (alpha < 0.999999f) canvas.set_opacity(alpha, alpha);
    if (mix_blend_mode != 0) canvas.set_blend_mode(canvas::BlendMode(mix_blend_mode));
    canvas.draw_form(Pt::ZERO, Pt::ZERO, cw, ch, id);
    canvas.restore_state();
    return true;
  }
  if (isolation) {
    auto copy = clone_record(false);
    copy->isolation = false;
    isolated("isolation:", *copy);
    return true;
  }
  // While a mask is still to be applied the filter waits. The mask branch further down draws a
  // copy with mask_root_applied set, and that copy then runs the filter, which puts the filter
  // inside the mask.
  const bool mask_pending = mask_backdrop_root && !mask_root_applied;
  if (rare().filter && !mask_pending) {
    std::string id = form_id("filter:", canvas.commands.size(), {x, y});
    auto copy = clone_record(false);
    if (copy->rare_fields) copy->edit_rare().filter.reset();
    // Clips are taken off the copy and applied around the filtered form instead, so a blur is cut
    // at the clip edge rather than spreading out past it.
    const bool clipped = rare().clip_path || rare().clip_rect;
    if (clipped) {
      if (copy->rare_fields) copy->edit_rare().clip_path.reset();
      if (copy->rare_fields) copy->edit_rare().clip_rect.reset();
      copy->clip_root_applied = true;
    }
    // A transformed box gets a form cut to its filter region.
    bool cut = false;
    // The defaults describe a page-sized form; the cut case replaces them. The last four keep the
    // transform origin and the snapped size for use when the form is placed.
    Pt fx, fy, fw = cw, fh = ch, ox, oy, bw, bh;
    // The filter has to work on the untransformed box, with the transform applied to its result.
    // The form therefore covers just the box plus the room the filter needs, and the transform
    // moves to the parent canvas.
    if (!rare().transforms.empty()) {
      const auto L = cached_layout(aw, ah);
      const Snapped s = snap_box(box_record(), x, y, *L);
      bw = s.bw;
      bh = s.bh;
      ox = s.bx + resolve(rare().transform_origin->x, s.bw);
      oy = s.by + resolve(rare().transform_origin->y, s.bh);
      FilterRegion r;
      cut = true;
      // A filter comes either as an ordered list of operations or, when that list is empty, as one
      // blur radius with a list of drop shadows; both grow the same region.
      if (rare().filter->operations.empty()) {
        extend_filter_region_for_blur(r, rare().filter->blur_radius);
        for (const auto& d : rare().filter->drop_shadows)
          extend_filter_region_for_drop_shadow(r, d.offset_x, d.offset_y, d.blur_radius);
      } else {
        // Only blurs and drop shadows enlarge the region. An operation with a variant index above
        // 8 gives up the cut: the form stays page-sized and the copy keeps its transforms.
        // Reordering the variant's alternatives would change what this test selects.
        for (const auto& op : rare().filter->operations) {
          if (const auto* b = std::get_if<css::filter_op::Blur>(&op)) {
            extend_filter_region_for_blur(r, b->radius);
          } else if (const auto* d = std::get_if<css::FilterDropShadowSpec>(&op)) {
            extend_filter_region_for_drop_shadow(r, d->offset_x, d->offset_y, d->blur_radius);
          } else if (op.index() > 8) {
            cut = false;
            break;
          }
        }
      }
      if (cut) {
        // Sides that grow get 0.24 points extra, the others get nothing. A region reaching 6
        // points out to the left and right pads 6.24 on both, so a box 100 points wide gets a form
        // 112.48 wide.
        auto pad = [](Pt outward) { return outward > Pt::ZERO ? outward + Pt::from_milli(240) : Pt::ZERO; };
        const Pt pl = pad(-r.x0), pt_ = pad(-r.y0), pr = pad(r.x1), pb = pad(r.y1);
        fx = s.bx - pl;
        fy = s.by - pt_;
        fw = s.bw + pl + pr;
        fh = s.bh + pt_ + pb;
        // The transform is applied below when the form is placed; left on the copy it would take
        // effect twice.
        if (copy->rare_fields) copy->edit_rare().transforms.clear();
      }
    }
    // Subtracting the form's corner from x and y puts the box inside its padding instead of at the
    // form's edge.
    auto cmds = cut ? draw_on_fresh(canvas, id, *copy, fw, fh, fx, fy, x - fx, y - fy, aw, ah)
                    : draw_on_fresh(canvas, id, *copy, cw, ch, Pt::ZERO, Pt::ZERO, x, y, aw, ah);
    canvas.define_form(id, fw, fh, std::move(cmds));
    // Taken after the form is defined, so the definition stays out of the commands handed over as
    // a layer at the end of this branch.
    const size_t mark = canvas.commands.size();
    const bool clip_rect_saved = !canvas.clip_rect_stack.empty();
    if (clip_rect_saved) {
      // The innermost clip rectangle is recorded again after the mark, so the captured commands
      // carry their own clip.
      const auto top = canvas.clip_rect_stack.back();
      canvas.save_state();
      canvas.clip_rect(top[0], top[1], top[2], top[3]);
    }
    if (cut) {
      canvas.save_state();
      // The origin is moved in, the list applied, and the origin moved back; the last argument
      // selects the direction.
      canvas.css_transform_origin(ox, oy, false);
      paint::apply_css_transform_list(box_record(), canvas, rare().transforms, bw, bh);
      canvas.css_transform_origin(ox, oy, true);
    }
    bool clip_saved = false;
    if (clipped) {
      const auto L = cached_layout(aw, ah);
      // Runs after the transform, so the clip follows the box, and before the move to the form's
      // corner, because x and y are still page coordinates here. The result tells whether a state
      // was opened that needs a restore.
      clip_saved = paint::apply_clip_path(box_record(), canvas, x, y, box_layout(*L));
    }
    if (cut) canvas.translate(fx, fy);
    // The form is placed at zero because the translation has already moved the origin to the
    // region's corner when the form was cut; otherwise it covers the page.
    canvas.record(canvas::cmd::DrawFilteredForm{Pt::ZERO, Pt::ZERO, fw, fh, id, to_canvas_filter(*rare().filter), false});
    // The three restores mirror the saves in reverse, each under its own condition. A save without
    // its restore would leak a clip or transform into later drawing.
    if (clip_saved) canvas.restore_state();
    if (cut) canvas.restore_state();
    if (clip_rect_saved) canvas.restore_state();
    canvas.capture_layer_since(mark, 0);
    return true;
  }
  // Here the copy keeps its clip fields and draw_main applies them inside the isolated form; the
  // flag alone stops this branch from running again.
  if ((rare().clip_path || rare().clip_rect) && !clip_root_applied) {
    auto copy = clone_record(false);
    copy->clip_root_applied = true;
    isolated("clip-root:", *copy);
    return true;
  }
  // Works on what has been painted so far, so it must be recorded before the box's own form is
  // drawn on top.
  if (rare().backdrop_filter) {
    const auto L = cached_layout(aw, ah);
    const paint::BoxRecord rec = box_record();
    const Snapped s = snap_box(rec, x, y, *L);
    const auto radii = css::resolve_corner_radii(full_lengths(border_radius), s.bw, s.bh, font_size, root_font_size);
    // The backdrop call takes a single radius, so the smallest of the resolved corners is used:
    // corners of 4, 8, 8 and 8 give 4.
    const Pt radius = *std::min_element(radii.begin(), radii.end());
    // A hidden box skips the backdrop effect, yet its copy is still drawn below because children
    // are not bound by this flag.
    if (visible) {
      const bool t = !rare().transforms.empty();
      if (t) {
        const Pt ox = s.bx + resolve(rare().transform_origin->x, s.bw), oy = s.by + resolve(rare().transform_origin->y, s.bh);
        // The transform surrounds the backdrop call alone. The copy keeps its transforms and
        // applies them itself in draw_main.
        canvas.save_state();
        canvas.css_transform_origin(ox, oy, false);
        paint::apply_css_transform_list(rec, canvas, rare().transforms, s.bw, s.bh);
        canvas.css_transform_origin(ox, oy, true);
      }
      canvas.apply_backdrop_filter(s.bx, s.by, s.bw, s.bh, radius, to_canvas_filter(*rare().backdrop_filter));
      if (t) canvas.restore_state();
    }
    auto copy = clone_record(false);
    if (copy->rare_fields) copy->edit_rare().backdrop_filter.reset();
    isolated("backdrop-root:", *copy);
    return true;
  }
  if (will_change_backdrop_root && !will_change_root_applied) {
    auto copy = clone_record(false);
    copy->will_change_root_applied = true;
    isolated("will-change-root:", *copy);
    return true;
  }
  if (mask_pending) {
    // Stands in when the box is marked as a mask root but has no mask record, so the code below
    // can read empty lists instead of testing for null.
    static const MaskRecord no_mask;
    const MaskRecord& m = rare().mask ? *rare().mask : no_mask;
    // Also true for an empty image list. Without a mask border either, the box gets an isolated
    // form and no masking.
    const bool no_layers = std::all_of(m.images.begin(), m.images.end(), [](const css::CssImage& i) {
      return std::holds_alternative<css::image::None>(i);
    });
    auto copy = clone_record(false);
    copy->mask_root_applied = true;
    if (no_layers && !m.border) {
      isolated("mask-root:", *copy);
      return true;
    }
    const auto L = cached_layout(aw, ah);
    const paint::BoxRecord rec = box_record();
    const Snapped s = snap_box(rec, x, y, *L);
    // Without any area there is nothing to mask, so the box counts as drawn; its children are left
    // out too, even where they would overflow it.
    if (!(s.bw > Pt::ZERO) || !(s.bh > Pt::ZERO)) return true;
    const std::string id = form_id("mask-program:", canvas.commands.size(), {s.bx, s.by, s.bw, s.bh});
    // The source form has the size of the border box, with its origin at the box corner, which is
    // why x and y are made relative to that corner.
    auto source = draw_on_fresh(canvas, id, *copy, s.bw, s.bh, s.bx, s.by, x - s.bx, y - s.by, aw, ah);
    canvas.define_isolated_form(id + ":source", s.bw, s.bh, std::move(source));
    const CornerRadii radii = paint::resolve_radius_lengths(rec, full_lengths(border_radius), s.bw, s.bh);
    paint::BackgroundBoxInputs inputs;
    // The box sits at zero because the mask layers are painted on canvases of their own that have
    // exactly its size.
    inputs.border_box = paint::Rect{Pt::ZERO, Pt::ZERO, s.bw, s.bh};
    inputs.borders = sides(L->border);
    inputs.paddings = sides(L->inset);
    inputs.content_width = L->content_width;
    inputs.content_height = L->content_height;
    inputs.radii = radii;
    std::vector<canvas::CompiledMaskLayer> layers;
    // The number of images decides the number of layers; the other lists repeat or fall back to
    // their defaults through at_or. Every mask image is painted like a background layer into a
    // form of its own.
    for (size_t i = 0; i < m.images.size(); ++i) {
      paint::BackgroundLayer layer;
      layer.image = m.images[i];
      layer.size = at_or<css::BackgroundSize>(m.sizes, i, css::BackgroundSize{});
      layer.position = at_or<css::LayerPosition>(m.positions, i, css::LayerPosition{});
      const css::RepeatPair rp = at_or<css::RepeatPair>(m.repeats, i, css::RepeatPair{});
      layer.repeat_x = rp.x;
      layer.repeat_y = rp.y;
      // A mask without an origin starts at the border box, unlike the background layers in
      // paint_decorations, which default to the padding box.
      layer.origin = at_or<css::BackgroundBox>(m.origins, i, css::BackgroundBox::BorderBox);
      layer.clip = at_or<css::BackgroundBox>(m.clips, i, css::BackgroundBox::BorderBox);
      Canvas c(s.bw, s.bh);
      paint::paint_background_layer(rec, c, inputs, layer);
      canvas::Document doc = std::move(c).finish();
      const std::string lid = id + ":layer:" + std::to_string(i);
      canvas.define_form(lid, s.bw, s.bh, doc.pages.empty() ? std::vector<canvas::Command>{}
                                                            : std::move(doc.pages.front().commands));
      const auto mode = at_or<css::MaskMode>(m.modes, i, css::MaskMode::MatchSource);
      const auto comp = at_or<css::MaskComposite>(m.composites, i, css::MaskComposite::Add);
      // NotAMaskMode has no counterpart on the canvas side and becomes MatchSource. The other
      // modes, and the composites, are cast by value, so the two pairs of enums must keep the same
      // numbering.
      layers.push_back(canvas::CompiledMaskLayer{lid, mode == css::MaskMode::NotAMaskMode ? canvas::MaskMode::MatchSource
                                                                                           : canvas::MaskMode(mode),
                                                 canvas::MaskComposite(comp)});
    }
    if (m.border) {
      Canvas c(s.bw, s.bh);
      // The record is copied so that the filter can be dropped for the mask border without
      // touching the one used for the image layers.
      paint::BoxRecord brec = rec;
      brec.filter = nullptr;
      paint::paint_border_image(brec, &*m.border, c, Pt::ZERO, Pt::ZERO, s.bw, s.bh, sides(L->border));
      canvas::Document doc = std::move(c).finish();
      const std::string bid = id + ":border";
      canvas.define_form(bid, s.bw, s.bh, doc.pages.empty() ? std::vector<canvas::Command>{}
                                                            : std::move(doc.pages.front().commands));
      // The border comes after the image layers, and its alpha is added to theirs.
      layers.push_back(canvas::CompiledMaskLayer{bid, canvas::MaskMode::Alpha, canvas::MaskComposite::Add});
    }
    canvas.draw_masked_form(s.bx, s.by, s.bw, s.bh, id + ":source", std::move(layers));
    return true;
  }
  // No effect is left, so draw() goes on to the main paint path.
  return false;
}

void ContainerFlowable::draw_main(Canvas& canvas, Pt x, Pt y, Pt aw, Pt ah) const {
  // Opens the group that collects this box's layers. It is matched by the flush or pop near the
  // end, which must be reached on every path through this method.
  canvas.push_layer_group();
  const bool tagged = structure_role && !structure_role->empty();
  if (tagged) begin_structure_tag(canvas, *structure_role, rare().list_numbering ? &*rare().list_numbering : nullptr, figure_group);

  // The shared pointer is held for the whole draw, so the reference stays valid even if drawing
  // the children makes the cache replace its entry.
  const std::shared_ptr<const ContainerLayout> layout = cached_layout(aw, ah);
  const ContainerLayout& L = *layout;
  const paint::BoxRecord rec = box_record();
  const auto [bx, by, bw, bh] = snap_box(rec, x, y, L);
  const Pt bt = L.border[0], br = L.border[1], bb = L.border[2], bl = L.border[3];
  const Pt pt_ = L.inset[0], pr = L.inset[1], pb = L.inset[2], pl = L.inset[3];
  // Floored at zero, since borders and padding can be wider than the snapped box. These sizes
  // serve as the reference box for a transform based on the content box.
  const Pt cw = nonneg_pt(bw - bl - br - pl - pr), ch = nonneg_pt(bh - bt - bb - pt_ - pb);

  // Recorded before the overflow clip raises the suppress counters, so the box's own edge still
  // counts although its clipped content may not.
  canvas.mark_scrollable_right(bx + bw);
  if (parallel::scroll_debug_enabled()) {
    std::string bg = "None";
    if (background_color)
      bg = "Some(Color { r: " + std::to_string(background_color->r) + ", g: " + std::to_string(background_color->g) +
           ", b: " + std::to_string(background_color->b) + " })";
    std::fprintf(stderr,
                 "container scroll right=%s x=%s border_box_width=%s avail_width=%s authored_width=%s children=%zu "
                 "background=%s\n",
                 (bx + bw).debug_string().c_str(), bx.debug_string().c_str(), bw.debug_string().c_str(),
                 aw.debug_string().c_str(), length_debug(width).c_str(), children.size(), bg.c_str());
  }

  const bool transformed = !rare().transforms.empty();
  if (transformed) {
    Pt rx = bx, ry = by, rw = bw, rh = bh;
    // Percentages in the transform and its origin refer to this rectangle: the border box by
    // default, the content box when asked for.
    if (transform_box_content) rx = bx + bl + pl, ry = by + bt + pt_, rw = cw, rh = ch;
    const Pt ox = rx + resolve(rare().transform_origin->x, rw), oy = ry + resolve(rare().transform_origin->y, rh);
    const Pt oz = resolve(rare().transform_origin->z, rw);
    std::optional<paint::PerspectiveContext> persp;
    // Only the innermost perspective applies, the one pushed last by an enclosing box.
    if (!canvas.perspective_stack.empty()) {
      const auto& p = canvas.perspective_stack.back();
      persp = paint::PerspectiveContext{p[0], p[1], p[2]};
    }
    const canvas::Matrix4 M = paint::compute_css_transform_matrix(rec, rare().transforms, persp, ox, oy, oz, rw, rh);
    // Starting from the untransformed edges means a transform can extend the scrollable area but
    // not shrink it. A box from 10 to 110 scaled by 2 about its centre reaches 160; scaled by one
    // half it ends at 85, and the right edge stays 110.
    Pt right = bx + bw, top = by, bottom = by + bh;
    for (const auto& [cx, cy] : {std::pair{bx, by}, std::pair{bx + bw, by}, std::pair{bx, by + bh},
                                 std::pair{bx + bw, by + bh}}) {
      const auto [X, Y] = M.transform_point(cx, cy);
      right = max_pt(right, X);
      top = min_pt(top, Y);
      bottom = max_pt(bottom, Y);
    }
    canvas.mark_scrollable_right(right);
    canvas.mark_scrollable_top(top);
    canvas.mark_scrollable_bottom(bottom);
    canvas.save_state();
    // A flat list is replayed step by step around its origin. Otherwise the full matrix is used,
    // and it needs no origin moves because the origin and perspective were passed in when it was
    // computed.
    if (paint::is_two_dimensional(rare().transforms)) {
      canvas.css_transform_origin(ox, oy, false);
      paint::apply_css_transform_list(rec, canvas, rare().transforms, rw, rh);
      canvas.css_transform_origin(ox, oy, true);
    } else {
      canvas.combine_transform(M);
    }
  }

  const CornerRadii radii = paint::resolve_radius_lengths(rec, full_lengths(border_radius), bw, bh);
  // Applied inside the transform and before any painting, so it cuts both the decorations and the
  // children.
  const bool clip_saved = paint::apply_clip_path(rec, canvas, x, y, box_layout(L));
  // Visibility governs just the box's own decorations; the children are drawn either way.
  if (visible) paint_decorations(canvas, bx, by, bw, bh, L, radii);

  const bool clip_x = overflow_x != 0, clip_y = overflow_y != 0;
  if (clip_x || clip_y) {
    // The clip margin counts only on an axis whose overflow value is 2. The clip is the padding
    // box grown by it: with a width of 100, side borders of 2 and a margin of 5, it starts 3 left
    // of the box and is 106 wide.
    const Pt m = nonneg_pt(resolve(rare().overflow_clip_margin, bw));
    const Pt mx = overflow_x == 2 ? m : Pt::ZERO, my = overflow_y == 2 ? m : Pt::ZERO;
    const Pt kx = bx + bl - mx, ky = by + bt - my;
    const Pt kw = nonneg_pt(bw - bl - br + mx + mx), kh = nonneg_pt(bh - bt - bb + my + my);
    canvas.save_state();
    // Taken after the save, so the tail handed to snapshot_group_tail holds the clip commands and
    // not the save.
    const size_t n = canvas.commands.size();
    const Pt far = Pt::from_points(1'000'000);
    if (!clip_x) {
      // When one axis is free, its range runs a million points both ways, so it does not cut in
      // practice. Rounded corners are ignored here, as they would cut into the free axis.
      canvas.clip_rect(-far, ky, far + far, kh);
    } else if (!clip_y) {
      canvas.clip_rect(kx, -far, kw, far + far);
    } else {
      const CornerRadii inner = paint::inner_border_radii(radii, sides(L.border));
      // The radii are first reduced to the padding edge and then grown by the margins, so the
      // curve follows the enlarged rectangle.
      paint::clip_rounded_rect(canvas, kx, ky, kw, kh, paint::outer_border_radii(inner, SideWidths{{my, mx, my, mx}}));
    }
    canvas.snapshot_group_tail(n);
    // While a counter is above zero, the content drawn is inside a clip on that side. The limit
    // test keeps the counter from wrapping round to zero, which would end the suppression. The
    // counters go down again after the children.
    if (clip_x && canvas.scroll_suppress_right != UINT64_MAX) ++canvas.scroll_suppress_right;
    if (clip_y) {
      if (canvas.scroll_suppress_bottom != UINT64_MAX) ++canvas.scroll_suppress_bottom;
      if (canvas.scroll_suppress_top != UINT64_MAX) ++canvas.scroll_suppress_top;
    }
  }

  // Taken from the layout position, not the snapped box, so rounding for painting does not add up
  // through nested containers.
  const Pt cx = x + L.margin[3] + bl + pl, cy = y + L.margin[0] + bt + pt_;
  const Pt pw = nonneg_pt(L.border_box_width - bl - br), ph = nonneg_pt(L.border_box_height - bt - bb);
  const size_t cb_depth = canvas.box_rect_stack.size();
  // Descendants positioned against this box find its padding box here. The depth noted above lets
  // the cleanup drop this entry and anything left on top of it.
  if (positioned_or_transformed) canvas.box_rect_stack.push_back({x + L.margin[3] + bl, y + L.margin[0] + bt, pw, ph});
  const bool perspective_pushed = push_perspective(canvas, bx, by, bw, bh);

  // Pass 1: child tops and stacking classes.
  struct Stacked {
    // The sort key; the index leads back to the child, and the rectangle holds the position and
    // available size its draw will get.
    int32_t z;
    size_t index;
    Rect rect;
  };
  std::vector<Stacked> negative, zero, positive;
  const size_t n = children.size();
  std::vector<Pt> tops(n, cy);
  std::vector<uint8_t> stacked(n, 0);
  const Pt lcw = L.content_width, avail = L.child_available_height;
  // The layout's recorded size is preferred; a child without one is measured again with the same
  // width and height limits.
  auto own_height = [&](size_t i) {
    const auto size = L.child_size(i);
    return size ? size->height : children[i]->wrap(lcw, avail).height;
  };
  auto draw_height = [&](size_t i) {
    const Flowable& c = *children[i];
    // A child may ask for the parent's content height or the available height instead of its own.
    // An available height of 100,000,000 points or more counts as unbounded and is not passed on.
    if (c.uses_parent_content_height()) return L.content_height;
    if (c.uses_parent_available_height() && avail < Pt::from_points(100'000'000)) return avail;
    return own_height(i);
  };
  // The first is the running position in the flow, the others the lowest float bottom per side.
  // Clearing moves the running position down to them.
  Pt c = cy, left_float = cy, right_float = cy;
  std::optional<Pt> prev_bottom;
  for (size_t i = 0; i < n; ++i) {
    const Flowable& k = *children[i];
    const bool oof = k.is_out_of_flow();
    std::optional<FloatPlacement> fp;
    if (oof) fp = k.float_placement(lcw, avail);
    if (!oof) {
      if (const auto side = k.clear_side()) {
        // Side 0 clears left floats, 1 right ones and 2 both. Clearing also forgets the previous
        // bottom margin, so the next top margin does not collapse across it.
        if (*side == 0) c = max_pt(c, left_float), prev_bottom.reset();
        else if (*side == 1) c = max_pt(c, right_float), prev_bottom.reset();
        else if (*side == 2) c = max_pt(c, max_pt(left_float, right_float)), prev_bottom.reset();
      }
      const auto vm = k.vertical_margins(lcw);
      // Heights include margins, so two neighbours have used up both; this takes back the excess.
      // Margins of 10 and 6 that collapse to 10 move the position up by 6.
      if (vm && prev_bottom) c = c - (*prev_bottom + vm->first - collapse_margins(*prev_bottom, vm->first));
      prev_bottom = vm ? std::optional<Pt>(vm->second) : std::nullopt;
    }
    // A margin that has collapsed through the container's edge is not spent inside it. At position
    // 100, with a collapsed top of 12 and a height of 40, the child starts at 88 and the flow goes
    // on at 128.
    const Pt top = c - L.collapsed_top(i);
    tops[i] = top;
    if (!oof) {
      c = c + own_height(i) - L.collapsed_top(i) - L.collapsed_bottom(i);
    } else if (fp) {
      // A float leaves the flow position alone and only lowers the bottom of its side. An
      // out-of-flow child without a float placement changes neither.
      Pt& bottom = fp->side == FloatSide::Right ? right_float : left_float;
      bottom = max_pt(bottom, top + nonneg_pt(fp->height));
    }
    if (oof || k.is_stacked()) {
      stacked[i] = 1;
      // Floats get the content width, other out-of-flow children the padding box size, and stacked
      // children in the flow the same size as ordinary ones.
      const Rect r = oof ? Rect{cx, top, fp ? lcw : pw, ph} : Rect{cx, top, lcw, draw_height(i)};
      const int32_t z = k.z_index();
      (z < 0 ? negative : z == 0 ? zero : positive).push_back(Stacked{z, i, r});
    }
  }
  // Compares z alone; the stable sort then keeps children of equal z in document order. The zero
  // list needs no sorting, as its keys are equal.
  auto by_z = [](const Stacked& a, const Stacked& b) { return a.z < b.z; };
  std::stable_sort(negative.begin(), negative.end(), by_z);
  // Paint order is negative children, plain flow, zero, then positive, so later groups cover
  // earlier ones.
  for (const Stacked& s : negative) children[s.index]->draw(canvas, s.rect.x, s.rect.y, s.rect.width, s.rect.height);
  for (size_t i = 0; i < n; ++i)
    if (!stacked[i]) children[i]->draw(canvas, cx, tops[i], lcw, draw_height(i));
  for (const Stacked& s : zero) children[s.index]->draw(canvas, s.rect.x, s.rect.y, s.rect.width, s.rect.height);
  std::stable_sort(positive.begin(), positive.end(), by_z);
  for (const Stacked& s : positive) {
    const size_t start = canvas.commands.size();
    // The number of layers before the child is drawn marks which ones it adds.
    const size_t k = canvas.layer_groups.empty() ? 0 : canvas.layer_groups.back().layers.size();
    children[s.index]->draw(canvas, s.rect.x, s.rect.y, s.rect.width, s.rect.height);
    canvas.capture_layer_since(start, s.z);
    if (!canvas.layer_groups.empty()) {
      auto& layers = canvas.layer_groups.back().layers;
      // Layers added during the child's draw, such as a filtered form captured at 0, take the
      // child's own z, so they sort with it and not below its siblings.
      for (size_t j = k; j < layers.size(); ++j) layers[j].z = s.z;
    }
  }

  // Cutting back to the noted depth, rather than popping once, also removes entries a child may
  // have left behind.
  if (canvas.box_rect_stack.size() > cb_depth) canvas.box_rect_stack.resize(cb_depth);
  if (perspective_pushed && !canvas.perspective_stack.empty()) canvas.perspective_stack.pop_back();
  if (stacking_context) {
    // Runs while the clips, the transform and the tag of this box are still open, so what it
    // writes falls inside them. It must stay above the restores.
    canvas.flush_layer_group();
  } else {
    canvas.pop_layer_group();
  }
  if (clip_x && canvas.scroll_suppress_right > 0) --canvas.scroll_suppress_right;
  if (clip_y) {
    if (canvas.scroll_suppress_bottom > 0) --canvas.scroll_suppress_bottom;
    if (canvas.scroll_suppress_top > 0) --canvas.scroll_suppress_top;
  }
  // Restores go from the innermost save outward: overflow clip, clip path, transform. The tag was
  // opened before them and closes last.
  if (clip_x || clip_y) canvas.restore_state();
  if (clip_saved) canvas.restore_state();
  if (transformed) canvas.restore_state();
  if (tagged) canvas.end_tag();
}

// ------------------------------------------------------------------ decorations

void ContainerFlowable::paint_decorations(Canvas& canvas, Pt bx, Pt by, Pt bw, Pt bh, const ContainerLayout& L,
                                          const CornerRadii& r) const {
  const paint::BoxRecord rec = box_record();
  // A piece of a broken box paints the decorations of the whole box, shifted so that its own part
  // lands in place. With an offset of 300 and the piece at 50, the full box starts at -250. Cloned
  // decorations treat the piece as a box of its own.
  const bool slice = fragment_box && !decoration_clone;
  const Pt dy = slice ? by - fragment_box->offset_y : by;
  const Pt dh = slice ? fragment_box->border_box_height : bh;
  const std::array<Pt, 4> borders = slice ? fragment_box->borders : L.border;
  const std::array<Pt, 4> paddings = slice ? fragment_box->paddings : L.inset;
  // The radii are resolved against the full height, so the curve is that of the unbroken box, not
  // of the piece.
  const CornerRadii radii = slice ? paint::resolve_radius_lengths(rec, fragment_box->radii, bw, dh) : r;
  const Pt dcw = nonneg_pt(bw - borders[3] - borders[1] - paddings[3] - paddings[1]);
  const Pt dch = nonneg_pt(dh - borders[0] - borders[2] - paddings[0] - paddings[2]);
  // Cuts a paint step to the piece's rectangle when slicing; otherwise it just runs the step. The
  // outer shadows and the outline do not go through it, because they lie outside that rectangle.
  auto clipped = [&](auto&& paint_step) {
    if (slice) {
      canvas.save_state();
      paint::clip_box_rect(canvas, bx, by, bw, bh);
    }
    paint_step();
    if (slice) canvas.restore_state();
  };

  for (size_t i = rare().box_shadows.size(); i-- > 0;)
    paint::paint_outer_box_shadow(rec, canvas, bx, dy, bw, dh, radii, rare().box_shadows[i]);

  if (background_color) {
    clipped([&] {
      // The colour's own alpha, separate from the opacity of the box, which draw_roots has already
      // dealt with.
      const float alpha = std::clamp(background_alpha, 0.0f, 1.0f);
      const bool group = alpha < 0.999999f;
      if (group) {
        canvas.save_state();
        canvas.set_opacity(alpha, alpha);
      }
      canvas.set_fill_color(*background_color);
      const css::BackgroundBox kind =
          background_layers->clips.empty() ? css::BackgroundBox::BorderBox : background_layers->clips.front();
      paint::Rect rect =
          paint::background_clip_rect(kind, bx, dy, bw, dh, sides(borders), paddings[0], paddings[3], dcw, dch);
      CornerRadii rr = paint::background_clip_radii(kind, radii, sides(borders), sides(paddings));
      if (kind == css::BackgroundBox::BorderBox) {
        const BorderPaint& bp = border_sides_paint();
        paint::BorderSides bs{sides(borders), bp.color, bp.alpha,
                              paint::pack_styles(bp.style[0], bp.style[1], bp.style[2], bp.style[3]), std::nullopt};
        if (const auto d = paint::uniform_border_fast_path(bs)) {
          // When the border qualifies, the fill is pulled in on all four sides and its radii
          // shrink to match. An inset of 0.5 turns a width of 100 into 99.
          rect = paint::Rect{rect.x + *d, rect.y + *d, nonneg_pt(rect.width - *d - *d), nonneg_pt(rect.height - *d - *d)};
          rr = paint::inner_border_radii(rr, SideWidths::uniform(*d));
        }
      }
      if (!rr.has_radii()) {
        canvas.draw_rect(rect.x, rect.y, rect.width, rect.height);
      } else {
        paint::fill_rounded_rect(canvas, rect.x, rect.y, rect.width, rect.height, rr);
      }
      if (group) canvas.restore_state();
    });
  }

  const std::vector<css::CssImage>* images = &background_layers->images;
  std::vector<css::CssImage> single;
  // The single image is used only when the layer list is empty. The local vector must outlive the
  // pointer, as the layers below read through it.
  if (images->empty() && background_image) {
    single.push_back(*background_image);
    images = &single;
  }
  if (!images->empty()) {
    paint::BackgroundBoxInputs inputs;
    inputs.border_box = paint::Rect{bx, dy, bw, dh};
    inputs.borders = sides(borders);
    inputs.paddings = sides(paddings);
    inputs.content_width = dcw;
    inputs.content_height = dch;
    inputs.radii = radii;
    auto layer_at = [&](size_t i) {
      const BackgroundLayers& bl = *background_layers;
      paint::BackgroundLayer layer;
      layer.image = (*images)[i];
      layer.size = at_or<css::BackgroundSize>(bl.sizes, i, css::BackgroundSize{});
      layer.position = at_or<css::LayerPosition>(bl.positions, i, css::LayerPosition{});
      const css::RepeatPair rp = at_or<css::RepeatPair>(bl.repeats, i, css::RepeatPair{});
      layer.repeat_x = rp.x;
      layer.repeat_y = rp.y;
      layer.attachment = at_or<css::BackgroundAttachment>(bl.attachments, i, css::BackgroundAttachment::Scroll);
      layer.blend_mode = at_or<uint8_t>(bl.blend_modes, i, uint8_t(0));
      layer.origin = at_or<css::BackgroundBox>(bl.origins, i, css::BackgroundBox::PaddingBox);
      layer.clip = at_or<css::BackgroundBox>(bl.clips, i, css::BackgroundBox::BorderBox);
      return layer;
    };
    // Counting is skipped when the layer count times the limit per layer cannot exceed the limit
    // for the box.
    size_t painted = images->size();
    if (painted > paint::kMaxBoxTiles / paint::kMaxLayerTiles) {
      uint64_t draws = 0;
      for (painted = 0; painted < images->size(); ++painted) {
        draws += paint::background_layer_tile_draws(rec, canvas, inputs, layer_at(painted));
        // Counting starts at the topmost layer. The one that goes over the limit and those beneath
        // it are dropped, so the upper layers survive.
        if (draws > paint::kMaxBoxTiles) break;
      }
    }
    // The first image in the list belongs on top, so painting runs from the last to the first.
    for (size_t i = painted; i-- > 0;) {
      const paint::BackgroundLayer layer = layer_at(i);
      clipped([&] { paint::paint_background_layer(rec, canvas, inputs, layer); });
    }
  }

  if (!rare().box_shadows.empty()) {
    // Inset shadows follow this box's own padding edge, also when it is sliced. They lie above the
    // background and below the borders.
    const CornerRadii inner = paint::inner_border_radii(r, sides(L.border));
    const Pt ix = bx + L.border[3], iy = by + L.border[0];
    const Pt iw = nonneg_pt(bw - L.border[3] - L.border[1]), ih = nonneg_pt(bh - L.border[0] - L.border[2]);
    for (size_t i = rare().box_shadows.size(); i-- > 0;)
      paint::paint_inset_box_shadow(rec, canvas, ix, iy, iw, ih, inner, rare().box_shadows[i]);
  }

  bool painted = false;
  if (rare().border_image)
    clipped([&] {
      // The result tells whether the image was really painted. If not, the ordinary borders are
      // drawn as the fallback.
      painted = paint::paint_border_image(rec, &*rare().border_image, canvas, bx, dy, bw, dh, sides(borders));
    });
  const bool any_border = std::any_of(borders.begin(), borders.end(), [](Pt v) { return v > Pt::ZERO; });
  if (!painted && any_border) clipped([&] { paint_border_strategy(canvas, bx, dy, bw, dh, sides(borders), radii); });

  // Painted after the other decorations, around this piece's own box and not the unbroken one.
  if (rare().outline_visible) {
    const Pt w = resolve(rare().outline_width, bw);
    if (w > Pt::ZERO)
      paint::paint_outline(canvas, bx, by, bw, bh, w, resolve(rare().outline_offset, bw), rare().outline_style, rare().outline_color, r);
  }
}

void ContainerFlowable::paint_border_strategy(Canvas& canvas, Pt bx, Pt dy, Pt bw, Pt dh, const SideWidths& borders,
                                              const CornerRadii& radii) const {
  const BorderPaint& bp = border_sides_paint();
  const auto& a = bp.alpha;
  // Equal within a small tolerance, as the alphas are floats. When it holds, one opacity can cover
  // the whole border, so joins between sides do not show darker.
  const bool A = std::fabs(a[1] - a[0]) <= 1e-6f && std::fabs(a[2] - a[0]) <= 1e-6f && std::fabs(a[3] - a[0]) <= 1e-6f;
  const float alpha = std::clamp(a[0], 0.0f, 1.0f);
  const bool G = A && alpha < 1.0f;
  const auto& col = bp.color;
  const bool C = col[0] == col[1] && col[0] == col[2] && col[0] == col[3];
  const auto& w = borders.w;
  const bool W = w[0] == w[1] && w[0] == w[2] && w[0] == w[3];
  const auto& st = bp.style;
  const bool S = st[0] == st[1] && st[0] == st[2] && st[0] == st[3];
  const css::BorderStyle s = st[0];
  const bool R = radii.has_radii();
  const uint32_t packed = paint::pack_styles(st[0], st[1], st[2], st[3]);
  const Pt one = Pt::from_points(1);
  const std::optional<CornerRadii> side_radii = R ? std::optional<CornerRadii>(radii) : std::nullopt;

  auto side_painter = [&](Canvas& c, Pt x0, Pt y0) {
    // With equal alphas the sides are painted opaque, as a shared opacity is already set or not
    // needed; otherwise each side brings its own alpha.
    if (A) {
      paint::paint_borders(c, x0, y0, bw, dh, borders, col, packed, side_radii);
    } else {
      paint::paint_borders_with_alpha(c, x0, y0, bw, dh, paint::BorderSides{borders, col, a, packed, side_radii});
    }
  };
  // Limits painting to the band between the outer and inner outlines. If the borders leave no room
  // inside, the inner outline is left out and the whole rounded box stays open.
  auto ring_clip = [&](Canvas& c, Pt x0, Pt y0) {
    paint::append_rounded_rect_path(c, x0, y0, bw, dh, radii, false);
    const Pt iw = bw - borders.left() - borders.right(), ih = dh - borders.top() - borders.bottom();
    if (iw > Pt::ZERO && ih > Pt::ZERO)
      paint::append_rounded_rect_path(c, x0 + borders.left(), y0 + borders.top(), iw, ih,
                                      paint::inner_border_radii(radii, borders), false);
    c.clip_path(true);
  };

  // Sides of different colours meet under a rounded clip, so they are painted opaque into a form
  // and the opacity is applied to it once.
  if (G && R && !C) {
    Canvas fresh(bw, dh);
    fresh.save_state();
    ring_clip(fresh, Pt::ZERO, Pt::ZERO);
    paint::paint_borders(fresh, Pt::ZERO, Pt::ZERO, bw, dh, borders, col, packed, side_radii);
    fresh.restore_state();
    canvas::Document doc = std::move(fresh).finish();
    const std::string id = form_id("border-alpha:", canvas.commands.size(), {bw, dh});
    canvas.define_isolated_form(id, bw, dh,
                                doc.pages.empty() ? std::vector<canvas::Command>{} : std::move(doc.pages[0].commands));
    canvas.save_state();
    canvas.set_opacity(alpha, alpha);
    canvas.draw_form(bx, dy, bw, dh, id);
    canvas.restore_state();
    return;
  }
  // The remaining cases paint directly with the opacity set on the state; the matching restore is
  // the last step of the method.
  if (G) {
    canvas.save_state();
    canvas.set_opacity(alpha, alpha);
  }
  using css::BorderStyle;
  const bool uniform = S && C && A;
  const bool three_d = s == BorderStyle::Groove || s == BorderStyle::Ridge || s == BorderStyle::Inset ||
                       s == BorderStyle::Outset;
  if (uniform && R && s == BorderStyle::Solid) {
    // The order of these tests matters. This one takes solid rounded borders of any widths, so the
    // next solid test is reached only with square corners.
    paint::fill_rounded_border_ring(canvas, bx, dy, bw, dh, borders, col[0], radii);
  } else if (uniform && W && s == BorderStyle::Solid && w[0] >= one) {
    paint::stroke_rounded_border(canvas, bx, dy, bw, dh, w[0], col[0], s, radii);
  } else if (uniform && W && R && w[0] >= one && three_d) {
    paint::paint_rounded_3d_border(canvas, bx, dy, bw, dh, w[0], col[0], s, radii);
  } else if (uniform && W && R && w[0] >= one && s == BorderStyle::Double) {
    paint::stroke_rounded_double_border(canvas, bx, dy, bw, dh, w[0], col[0], radii);
  } else if (uniform && W && R && w[0] >= one) {
    // Reached by uniform rounded styles not taken above, such as dashed or dotted, when the width
    // is at least one point.
    paint::stroke_rounded_border(canvas, bx, dy, bw, dh, w[0], col[0], s, radii);
  } else if (R) {
    // Rounded borders with mixed sides, or non-solid ones thinner than a point, are painted side
    // by side and cut to the ring.
    canvas.save_state();
    ring_clip(canvas, bx, dy);
    side_painter(canvas, bx, dy);
    canvas.restore_state();
  } else {
    side_painter(canvas, bx, dy);
  }
  if (G) canvas.restore_state();
}

}  // namespace miraloten::layout
