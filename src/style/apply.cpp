/*
 * Turns one block of specified values into changes on a computed style. The entry point at the end
 * gathers the style, the block, the inputs and the parent into one context and passes it through a
 * fixed list of steps. A step looks at the slot groups it needs; a null group leaves its
 * properties alone, Inherit copies from the parent, and text that cannot be computed yet is kept
 * in the pending group. Order carries meaning: font size precedes em-based spacing, colour
 * precedes what follows it, and direction and writing mode precede the mapping of logical sides.
 * Style groups are read directly but written through edit(), so many places compare first and open
 * a group only for a real change.
 */
#include "style/apply.h"

#include <algorithm>
#include <cmath>

#include "css/properties/effect_values.h"
#include "css/syntax/text.h"
#include "style/font_metrics.h"

namespace miraloten::style {

using css::LengthKind;
using css::LengthValue;

namespace {

// The two initial values handed to apply_length. Margins, paddings, border and outline widths and
// gaps start from zero; sizes, insets, flex-basis and column-width start from a
// default-constructed LengthValue, which serves as auto.
const LengthValue kZero = LengthValue::absolute(Pt());
const LengthValue kAuto{};

// Composites the colour over white, so that code without transparency still gets a plausible
// opaque colour. Black at alpha 0.25 gives 0 * 0.25 + 0.75 = 0.75 in each channel. At alpha 1 or
// above the colour is returned untouched, which avoids rounding.
Rgb flatten(float r, float g, float b, float alpha) {
  const float a = std::clamp(alpha, 0.0f, 1.0f);
  if (a >= 1.0f) return Rgb{r, g, b};
  return Rgb{r * a + (1 - a), g * a + (1 - a), b * a + (1 - a)};
}

// A byte keyword with `own` values, then Inherit; anything above writes the
// initial value.
template <class T>
void apply_code(T& field, uint8_t code, uint8_t own, const T& parent_value, T initial_value) {
  // The absent code has to leave before the comparisons below, which would otherwise read it as a
  // keyword, as Inherit or as a request for the initial value. With own = 2, codes 0 and 1 are
  // stored, 2 copies the parent and 3 writes the initial value.
  if (code == css::kAbsentCode) return;
  if (code < own) field = T(code);
  else if (code == own) field = parent_value;
  else field = initial_value;
}

// A length slot with Inherit and Initial kinds.
void apply_length(LengthValue& field, const LengthValue& value, const LengthValue& parent_value,
                  const LengthValue& initial_value) {
  // Only the two wide kinds are replaced. Percentages, em and calc lengths go into the style as
  // written and are resolved by whoever reads them, which is why the parent's copy can be
  // inherited in the same unresolved form.
  if (value.kind() == LengthKind::Inherit) field = parent_value;
  else if (value.kind() == LengthKind::Initial) field = initial_value;
  else field = value;
}

// letter-spacing and word-spacing in points.
Pt spacing_points(const LengthValue& v, Pt font_size, Pt root_font_size) {
  // Multiplies a factor by a font size and turns a result that is not finite into zero, so that an
  // overflowing factor cannot reach the fixed-point conversion. A factor of 0.1 at 12pt gives
  // 1.2pt.
  auto scaled = [](float f, Pt base) {
    const float p = f * base.to_f32();
    return is_finite(f) && is_finite(p) ? Pt::from_f32(p) : Pt();
  };
  switch (v.kind()) {
    case LengthKind::Absolute: return v.absolute_pt();
    // Percentages are held as fractions (0.5 for 50%), so they share the em rule: both are a
    // multiple of the element's own font size.
    case LengthKind::Percent:
    case LengthKind::Em: return scaled(v.number(), font_size);
    case LengthKind::Rem: return scaled(v.number(), root_font_size);
    case LengthKind::Calc: return css::resolve_length_expr(v.calc_length(), font_size, font_size, root_font_size);
    case LengthKind::FontRelative:
    case LengthKind::Clamped: return css::resolve_length(v, font_size, font_size, root_font_size);
    // Auto has no meaning as a spacing and becomes zero. Inherit and Initial would also end here,
    // but step_spacing_breaks handles them before calling.
    default: return Pt();
  }
}

// resolve_font_size: absent when negative.
std::optional<Pt> resolve_font_size(const css::FontSize& fs, Pt parent_size, Pt root_size, Pt vw, Pt vh,
                                    const FontMetrics& metrics) {
  // Relative sizes are measured against the parent's font size, not the element's own, because the
  // own size is what is being computed. The result is checked once at the end, so each branch may
  // produce a negative value.
  Pt r;
  switch (fs.kind) {
    case css::FontSizeKind::Absolute: r = fs.absolute; break;
    // A factor of 1.5 on a 12pt parent gives 18pt. The product is computed in fixed point and
    // saturates at the end of the range, so a huge factor cannot wrap round to a negative size.
    case css::FontSizeKind::Factor: r = Pt::from_raw(I32F32::saturating_mul(parent_size.fixed(), fs.factor).bits); break;
    case css::FontSizeKind::Calc: r = resolve_length_terms(fs.calc, parent_size, root_size, vw, vh); break;
    case css::FontSizeKind::FontRelative: {
      const css::FontRelativeLength f = fs.font_relative.font_relative_length();
      // The plain part of the expression is resolved first, then the font-dependent units are
      // added to it as count times metric. With a base of 1pt, 2ex and an x-height of 5pt the size
      // is 1 + 10 = 11pt.
      r = css::resolve_length_expr(f.base, parent_size, parent_size, root_size);
      const std::array<std::pair<float, Pt>, 5> terms{{{f.ex, metrics.ex}, {f.ch, metrics.ch}, {f.cap, metrics.cap},
                                                        {f.lh, metrics.lh}, {f.rlh, metrics.rlh}}};
      for (const auto& [k, m] : terms) {
        const float p = k * m.to_f32();
        // A term that is not finite is left out by itself; the base and the other terms still
        // count.
        if (is_finite(k) && is_finite(p)) r = Pt::add(r, Pt::from_f32(p));
      }
      break;
    }
    case css::FontSizeKind::Inherit: r = parent_size; break;
    case css::FontSizeKind::Initial: r = root_size; break;
  }
  // The caller, step_fonts_size, answers an absent result with the parent's size, so a negative
  // size behaves like an inherited one.
  if (r < Pt()) return std::nullopt;
  return r;
}

// Drops the faces found for an earlier family list. family_faces runs parallel to font_families,
// one null per family, so a new list has to be assigned before this is called; otherwise the two
// vectors would differ in length. The key and the flags are put back together with the face they
// describe.
void clear_font_cache(ComputedStyle& s) {
  InheritedGroup& g = s.inherited.edit();
  g.family_faces.assign(g.font_families.size(), nullptr);
  g.resolved_font = nullptr;
  s.resolved_font_key = {0, uint64_t(1) << 32};
  s.resolved_font_flags = {false, false};
}

// One shared string for every style that falls back to this name, built on first use. Callers copy
// the shared pointer, not the text.
const SharedText& helvetica_text() {
  static const SharedText name = std::make_shared<const std::string>("Helvetica");
  return name;
}

// Shared by the two colour-follower steps: Inherit of text-emphasis-color
// copies the follower flag too.
void apply_follower_color(Rgb& field, bool& is_current, const css::SlotColor& c, const Rgb& parent_value,
                          bool parent_is_current, const Rgb& color, bool inherit_copies_flag) {
  switch (c.tag) {
    case css::SlotColorTag::Colour: field = Rgb{c.r, c.g, c.b}, is_current = false; break;
    case css::SlotColorTag::Inherit:
      // An inherited colour is normally a fixed value: the flag is cleared, so
      // refresh_color_followers will not replace it with this element's own colour. With
      // inherit_copies_flag set, a follower in the parent remains a follower here and takes this
      // element's colour at the next refresh.
      field = parent_value;
      is_current = inherit_copies_flag ? parent_is_current : false;
      break;
    case css::SlotColorTag::Initial:
    // The initial value is the current colour as well, so both kinds store today's colour and set
    // the flag that lets refresh_color_followers update it.
    case css::SlotColorTag::CurrentColor: field = color, is_current = true; break;
    default: break;
  }
}

// Two numberings meet here. Sides count 0 left, 1 top, 2 right, 3 bottom, while the four-element
// arrays of BoxGroup run top, right, bottom, left. box_slot_of_side converts, so left is side 0
// but slot 3. Indexing an array with a side number would touch the wrong edge.
OptionalRgb& side_color(BoxGroup& b, int side) { return b.border_side_colors[box_slot_of_side(side)]; }

// Takes a side number, not a slot. Side 0 has no case of its own and reaches the left colour
// through the default.
std::optional<std::string>& pending_side(PendingTexts& p, int side) {
  switch (side) {
    case 1: return p.border_top_color;
    case 2: return p.border_right_color;
    case 3: return p.border_bottom_color;
    default: return p.border_left_color;
  }
}

// The effective border colour of a parent's side: its own, else its
// border-color, else its colour.
Rgb parent_side_color(const ComputedStyle& parent, int side) {
  // The side array is indexed by slot, hence the conversion. The alpha is not part of the result;
  // apply_border_side_color reads it from the parent separately.
  if (const OptionalRgb& c = parent.box->border_side_colors[box_slot_of_side(side)]) return *c;
  if (parent.box->border_color) return *parent.box->border_color;
  return parent.color;
}

}  // namespace

// Declared here because the radius step uses it long before its definition at the end. It has to
// stay outside the unnamed namespace: a declaration inside would name a different function from
// the one defined below.
int logical_corner(int kind, uint8_t wm, uint8_t dir);

// --- Shared routines ---

void refresh_color_followers(ComputedStyle& s) {
  // Followers hold a copy of the colour, not a link to it, so the copies must be rewritten after
  // s.color changes. The flags decide which copies still follow; colours given explicitly are left
  // alone.
  if (s.text_decoration_color_is_current) s.text_decoration_color = s.color;
  if (s.text_emphasis_color_is_current) s.text_emphasis_color = s.color;
  // Bits 0 to 3 stand for the four border slots and bit 4 (0x10) for border_color. A value of 0x12
  // refreshes the right side, slot 1, and border_color. With no bit set the box group is not
  // opened for writing.
  if (const uint8_t current = s.box->border_current_colors) {
    BoxGroup& b = s.box.edit();
    for (int slot = 0; slot < 4; ++slot)
      if (current & (1u << slot)) b.border_side_colors[slot] = s.color;
    // border_color has its own bit because a later colour for a single side clears that side's bit
    // only; the whole-border colour can go on following while one side is fixed.
    if (current & 0x10) b.border_color = s.color;
  }
}

// Joins the individual transform properties and the transform list into the one list used for
// drawing. The order is fixed as translate, rotate, scale, then transform, whatever order they
// were declared in; transforms do not commute, so changing it would move elements.
void rebuild_effective_transform(ComputedStyle& s) {
  const PaintGroup& p = *s.paint;
  const size_t n = p.translate.size() + p.rotate.size() + p.scale.size() + p.transform_list.size();
  // Nothing to do when the sources and the result are all empty. If only the sources are empty the
  // function must go on, because an earlier result has to be cleared.
  if (n == 0 && p.transform.empty()) return;
  PaintGroup& w = s.paint.edit();
  w.transform.clear();
  w.transform.reserve(n);
  // The lists are read through w, the group just opened for writing, and not through p, which was
  // taken before edit() and may refer to the shared group.
  for (const auto* list : {&w.translate, &w.rotate, &w.scale, &w.transform_list})
    w.transform.insert(w.transform.end(), list->begin(), list->end());
}

void reset_style_for_all(ComputedStyle& style, const ComputedStyle& template_style) {
  // These values outlive the reset: custom properties, direction and the two root measures. They
  // have to be copied before the assignment of the template, which overwrites the whole style, and
  // are put back afterwards.
  Cow<CustomMaps> custom = style.custom;
  const uint8_t direction = style.direction;
  const Pt root_font_size = style.root_font_size, root_line_height = style.root_line_height;
  style = template_style;
  style.custom = std::move(custom);
  style.direction = direction;
  style.root_font_size = root_font_size;
  style.root_line_height = root_line_height;
}

void apply_logical_edges(std::array<LengthValue, 4>& edges, const std::array<LengthValue, 4>& parent_edges,
                         const std::array<const LengthValue*, 4>& logical, uint8_t wm, uint8_t dir) {
  // The index counts inline-start, inline-end, block-start, block-end, and a null entry means that
  // edge was not set. In horizontal left-to-right text inline-start is the left side, so it lands
  // in slot 3. Inherit reads the parent's edge at the same physical slot, found with this
  // element's writing mode and not the parent's.
  for (int i = 0; i < 4; ++i) {
    if (!logical[i]) continue;
    const size_t slot = box_slot_of_side(physical_side(i, wm, dir));
    apply_length(edges[slot], *logical[i], parent_edges[slot], kZero);
  }
}

// Sets three things that belong together: the side's colour, its alpha, and whether it follows the
// current colour. Returns the alpha after cleaning. The side is a side number, 0 for left.
float apply_border_side_color(ComputedStyle& style, int side, const css::LineColor& c, const ComputedStyle& parent) {
  Rgb rgb;
  float alpha = 1;
  switch (c.kind) {
    case css::LineColorKind::Rgb: rgb = Rgb{c.r, c.g, c.b}; break;
    case css::LineColorKind::Rgba: rgb = Rgb{c.r, c.g, c.b}, alpha = c.alpha; break;
    case css::LineColorKind::Inherit:
      // Colour and alpha are inherited separately: the colour may come from the parent's
      // border_color or text colour when the side has none, while the alpha is the one stored for
      // that side.
      rgb = parent_side_color(parent, side);
      alpha = parent.box->border_side_alphas[box_slot_of_side(side)];
      break;
    case css::LineColorKind::Initial: rgb = Rgb{}; break;
    case css::LineColorKind::CurrentColor: rgb = style.color; break;
  }
  // NaN is tested first because std::clamp hands it back unchanged. It becomes 0, a fully
  // transparent side.
  alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
  BoxGroup& b = style.box.edit();
  side_color(b, side) = rgb;
  b.border_side_alphas[box_slot_of_side(side)] = alpha;
  // The right side is slot 1, so its mask is 0x02. currentColor sets the bit, and the other kinds
  // clear it, or the next refresh would overwrite an explicit colour. The other sides' bits and
  // bit 4 are kept.
  const uint8_t bit = uint8_t(1u << box_slot_of_side(side));
  b.border_current_colors = c.kind == css::LineColorKind::CurrentColor ? b.border_current_colors | bit
                                                                        : b.border_current_colors & ~bit;
  return alpha;
}

std::optional<std::string>& pending_border_side_color(ComputedStyle& style, int side) {
  return pending_side(style.pending.edit(), side);
}

void set_pending_border_side_color(ComputedStyle& style, int side, std::optional<std::string> text) {
  // Clearing a text that is not there must not open the pending group for writing. The const_cast
  // only lets pending_side, which takes a mutable group, do the lookup; this path reads and
  // returns.
  if (!text && !pending_side(const_cast<PendingTexts&>(*style.pending), side)) return;
  pending_side(style.pending.edit(), side) = std::move(text);
}

void apply_background_position_axis(std::vector<css::LayerPosition>& positions,
                                    std::span<const css::PositionAxis> values, int axis) {
  // An empty list changes nothing, and leaving here also keeps the modulo below from dividing by
  // zero.
  if (values.empty()) return;
  // Both lists repeat until they reach the longer length, so no layer is lost. With two positions
  // and three x values, layer 2 takes its y from positions[0] and its x from values[2].
  const size_t n = std::max(positions.size(), values.size());
  std::vector<css::LayerPosition> out(n);
  for (size_t i = 0; i < n; ++i) {
    // Copies the whole old layer first so that the other axis survives. Without earlier positions
    // the other axis gets the default of LayerPosition.
    out[i] = positions.empty() ? css::LayerPosition{} : positions[i % positions.size()];
    (axis == 0 ? out[i].x : out[i].y) = values[i % values.size()];
  }
  positions = std::move(out);
}

namespace {

// The physical sides of a border side id, without an allocation.
struct SideList {
  // Only the first count entries are meaningful; begin and end stop there, so a range-for visits
  // one side or four. The numbers are side numbers, not slots.
  std::array<int, 4> sides{};
  size_t count = 0;
  const int* begin() const { return sides.data(); }
  const int* end() const { return sides.data() + count; }
};

SideList side_list(uint8_t id, uint8_t wm, uint8_t dir) {
  switch (id) {
    case css::kBorderTop: return {{1}, 1};
    case css::kBorderRight: return {{2}, 1};
    case css::kBorderBottom: return {{3}, 1};
    case css::kBorderLeft: return {{0}, 1};
    case css::kBorderInlineStart: return {{physical_side(0, wm, dir)}, 1};
    case css::kBorderInlineEnd: return {{physical_side(1, wm, dir)}, 1};
    case css::kBorderBlockStart: return {{physical_side(2, wm, dir)}, 1};
    case css::kBorderBlockEnd: return {{physical_side(3, wm, dir)}, 1};
    // Ids without a case, the whole-border ones among them, give the four sides in top, right,
    // bottom, left order.
    default: return {{1, 2, 3, 0}, 4};
  }
}

}  // namespace

std::vector<int> border_side_group_sides(uint8_t id, uint8_t wm, uint8_t dir) {
  const SideList list = side_list(id, wm, dir);
  return std::vector<int>(list.begin(), list.end());
}

// Resolves the text of a length against the style's current values and stores it in one edge. The
// group is passed by reference and may be a copy, so that callers can compare it with the original
// before opening the box group.
void resolve_pending_side(std::array<LengthValue, 4>& group, int side, const css::PendingVarLength& pending,
                          const std::array<LengthValue, 4>& parent_group, const ComputedStyle& style,
                          VarBudget& budget) {
  std::optional<LengthValue> v = resolve_length_text(style, pending.text, budget);
  // Text that does not resolve leaves the edge with the value it already had.
  if (!v) return;
  // The scale is applied before Inherit and Initial are examined, as the resolved text may itself
  // be one of those keywords; apply_length then takes the parent's edge or zero.
  const LengthValue scaled = scale_length_value(*v, pending.scale);
  const size_t slot = box_slot_of_side(side);
  apply_length(group[slot], scaled, parent_group[slot], kZero);
}

// --- The steps ---

namespace {

// Lives for one call of apply_cascaded_declarations and owns nothing. s is changed as the steps
// go, so a step sees the results of those before it, while the block, the inputs and the parent
// are read only.
struct Ctx {
  ComputedStyle& s;
  const css::SpecifiedValues& sp;
  const ApplyInputs& in;
  const ComputedStyle& parent;
  VarBudget& budget;
};

void step_fonts_size(Ctx& c) {
  const css::FontSlots* f = c.sp.font.get();
  if (!f) return;
  ComputedStyle& s = c.s;
  // This pattern returns throughout the steps: a usable value is stored and cancels the text an
  // earlier block left pending, while a block that brings only text records it. Without the reset,
  // the older text could later replace the newer value.
  if (f->size) {
    if (s.pending->font_size) s.pending.edit().font_size.reset();
    // The metrics come from the parent's font, matching resolve_font_size, which measures the
    // other relative units against the parent too.
    const FontMetrics metrics = parent_font_metrics(c.parent);
    std::optional<Pt> size =
        resolve_font_size(*f->size, c.in.parent_font_size, c.in.root_font_size, c.in.viewport_width,
                          c.in.viewport_height, metrics);
    s.font_size = size.value_or(c.in.parent_font_size);
  } else if (f->size_pending) {
    // Until the text is resolved the element has the inherited size, so that later steps that
    // multiply by font_size have a usable number.
    s.font_size = c.in.parent_font_size;
    s.pending.edit().font_size = f->size_pending;
  }
  if (f->size_adjust) {
    switch (f->size_adjust->kind) {
      case css::FontSizeAdjustKind::Number: s.font_size_adjust = f->size_adjust->number; break;
      case css::FontSizeAdjustKind::Inherit: s.font_size_adjust = c.parent.font_size_adjust; break;
      // Kinds other than a number and Inherit clear the adjustment; no value means that the font
      // size is used as it is.
      default: s.font_size_adjust.reset(); break;
    }
  }
  if (f->line_height) {
    if (s.pending->line_height) s.pending.edit().line_height.reset();
    switch (f->line_height->kind) {
      // The inherited line height is taken from the inputs and not from the parent style. Other
      // values are stored unresolved.
      case css::LineHeightKind::Inherit: s.line_height = c.in.parent_line_height; break;
      case css::LineHeightKind::Initial: s.line_height = css::LineHeight{}; break;
      default: s.line_height = *f->line_height; break;
    }
  } else if (f->line_height_pending) {
    s.line_height = c.in.parent_line_height;
    s.pending.edit().line_height = f->line_height_pending;
  }
}

void step_color(Ctx& c) {
  ComputedStyle& s = c.s;
  if (const css::ColorSlots* col = c.sp.color.get()) {
    if (col->color) {
      // The slot holds either a colour or a wide keyword. Keywords other than Inherit give a
      // default-constructed Rgb.
      if (const canvas::Color* rgb = std::get_if<canvas::Color>(&*col->color)) {
        s.color = Rgb{rgb->r, rgb->g, rgb->b};
      } else if (std::get<css::WideMarker>(*col->color) == css::WideMarker::Inherit) {
        s.color = c.parent.color;
      } else {
        s.color = Rgb{};
      }
      if (s.pending->color) s.pending.edit().color.reset();
    }
    // Checked after the value branch, which clears the pending text, so that a text in the same
    // block is still there afterwards.
    if (col->pending) s.pending.edit().color = col->pending;
  }
  // Runs even when the block has no colour slots. From here on s.color is settled, and the later
  // steps that copy it for backgrounds, decorations, borders and shadows depend on that.
  refresh_color_followers(s);
}

// border-image and mask-border: the reset, then each part the block sets.
void apply_border_image_group(ComputedBorderImage& b, const css::BorderImageGroup& g) {
  // The reset has to come first, or it would wipe the longhands given in the same block. Without a
  // reset, a part the block does not mention keeps what earlier blocks gave it.
  if (g.reset) {
    static const ComputedBorderImage initial = initial_border_image();
    b = initial;
  }
  if (g.source) b.source = *g.source;
  if (g.outset) b.outset = *g.outset;
  if (g.fill) b.fill = *g.fill;
  if (g.width) b.width = *g.width;
  if (g.slice) b.slice = *g.slice;
  if (g.repeat) b.repeat = *g.repeat;
}

void step_background(Ctx& c) {
  ComputedStyle& s = c.s;
  const css::BackgroundSlots* b = c.sp.background.get();
  if (b) {
    // A wide keyword on the whole background is applied before the longhands, so a background
    // colour or image in the same block still wins over it.
    if (b->reset) {
      if (*b->reset == css::CssWideKeyword::Inherit) {
        s.background = c.parent.background;
        s.background_color_raw = c.parent.background_color_raw;
        s.background_alpha = c.parent.background_alpha;
        PaintGroup& p = s.paint.edit();
        const PaintGroup& pp = *c.parent.paint;
        p.background_paint = pp.background_paint;
        p.background_images = pp.background_images;
        p.background_sizes = pp.background_sizes;
        p.background_positions = pp.background_positions;
        p.background_repeats = pp.background_repeats;
        p.background_attachments = pp.background_attachments;
        p.background_blend_modes = pp.background_blend_modes;
        p.background_origins = pp.background_origins;
        p.background_clips = pp.background_clips;
        // The parent's unresolved text is inherited too, or its absence. Comparing first avoids
        // opening the pending group when both already agree.
        if (s.pending->background != c.parent.pending->background)
          s.pending.edit().background = c.parent.pending->background;
      } else {
        s.background.reset();
        s.background_color_raw.reset();
        s.background_alpha = 1;
        PaintGroup& p = s.paint.edit();
        p.background_paint.reset();
        p.background_images.clear();
        p.background_sizes.clear();
        p.background_positions.clear();
        p.background_repeats.clear();
        p.background_attachments.clear();
        p.background_blend_modes.clear();
        p.background_origins.clear();
        p.background_clips.clear();
        if (s.pending->background) s.pending.edit().background.reset();
      }
    }
    if (b->color) {
      using K = css::BackgroundColorValue::Kind;
      switch (b->color->kind) {
        case K::Color: {
          const css::CssColor& col = b->color->color;
          // The colour is kept in three forms: raw, flattened on white, and alpha. Black at alpha
          // 0.25 gives a raw black, a flattened grey of 0.75 and an alpha of 0.25. NaN counts as
          // fully transparent.
          const float a = std::isnan(col.alpha) ? 0.0f : std::clamp(col.alpha, 0.0f, 1.0f);
          s.background_color_raw = Rgb{col.r, col.g, col.b};
          s.background = flatten(col.r, col.g, col.b, a);
          s.background_alpha = a;
          break;
        }
        // Transparent and Initial both leave the style without a background colour; what tells
        // them apart afterwards is the alpha, 0 here and 1 for Initial.
        case K::Transparent: s.background.reset(), s.background_color_raw.reset(), s.background_alpha = 0; break;
        case K::Inherit:
          s.background = c.parent.background;
          s.background_color_raw = c.parent.background_color_raw;
          s.background_alpha = c.parent.background_alpha;
          break;
        case K::Initial: s.background.reset(), s.background_color_raw.reset(), s.background_alpha = 1; break;
        // Copies the colour settled by step_color. Backgrounds have no follower flag, so
        // refresh_color_followers does not touch this copy and the colour step has to run first.
        case K::CurrentColor: s.background = s.background_color_raw = s.color, s.background_alpha = 1; break;
      }
      // A later value cancels an earlier block's pending background text.
      if (s.pending->background) s.pending.edit().background.reset();
    }
    if (b->images) {
      PaintGroup& p = s.paint.edit();
      // background_paint mirrors the first layer of background_images and must change with it; an
      // empty list therefore clears it.
      p.background_images = *b->images;
      if (p.background_images.empty()) p.background_paint.reset();
      else p.background_paint = p.background_images.front();
      if (s.pending->background) s.pending.edit().background.reset();
    } else if (b->first_image) {
      // Reached only when the block gave no full list. The single image becomes a one-layer list,
      // which keeps the mirror rule.
      PaintGroup& p = s.paint.edit();
      p.background_paint = *b->first_image;
      p.background_images.assign(1, *b->first_image);
      if (s.pending->background) s.pending.edit().background.reset();
    }
    if (b->sizes) s.paint.edit().background_sizes = *b->sizes;
    if (b->positions) s.paint.edit().background_positions = *b->positions;
    // The axis lists come after the full positions, so that they replace just the x or the y of
    // the layers set above or left by earlier blocks.
    if (b->positions_x) apply_background_position_axis(s.paint.edit().background_positions, *b->positions_x, 0);
    if (b->positions_y) apply_background_position_axis(s.paint.edit().background_positions, *b->positions_y, 1);
    if (b->repeats) s.paint.edit().background_repeats = *b->repeats;
    if (b->attachments) s.paint.edit().background_attachments = *b->attachments;
    if (b->blend_modes) s.paint.edit().background_blend_modes = *b->blend_modes;
    if (b->origins) s.paint.edit().background_origins = *b->origins;
    if (b->clips) s.paint.edit().background_clips = *b->clips;
  }
  // Masks.
  auto mask_root = [&]() {
    // True as soon as one mask layer or the mask border has a source other than none. The group is
    // fetched inside the lambda, so the answer reflects the edits made below before the call.
    const PaintGroup& p = *s.paint;
    for (const css::CssImage& i : p.mask_images)
      if (!std::holds_alternative<css::image::None>(i)) return true;
    return p.mask_border.source && !std::holds_alternative<css::image::None>(*p.mask_border.source);
  };
  // The flag is recomputed only if images or the mask border changed. Otherwise a block that sets
  // just a mask size, say, would overwrite a value that came from somewhere else.
  bool recompute_mask = false;
  if (const css::MaskSlots* m = c.sp.mask.get()) {
    if (m->images) s.paint.edit().mask_images = *m->images, recompute_mask = true;
    if (m->sizes) s.paint.edit().mask_sizes = *m->sizes;
    if (m->positions) s.paint.edit().mask_positions = *m->positions;
    if (m->repeats) s.paint.edit().mask_repeats = *m->repeats;
    if (m->origins) s.paint.edit().mask_origins = *m->origins;
    if (m->clips) s.paint.edit().mask_clips = *m->clips;
    if (m->modes) s.paint.edit().mask_modes = *m->modes;
    if (m->composites) s.paint.edit().mask_composites = *m->composites;
  }
  if (const css::BorderImageGroup* g = c.sp.mask_border.get()) {
    apply_border_image_group(s.paint.edit().mask_border, *g);
    recompute_mask = true;
  }
  if (recompute_mask) s.mask_backdrop_root = mask_root();
  // Written last on purpose: the colour and image branches above clear the pending background, and
  // would discard this block's own text.
  if (b && b->pending) s.pending.edit().background = b->pending;
}

void step_font_family_weight(Ctx& c) {
  const css::FontSlots* f = c.sp.font.get();
  if (!f) return;
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (f->family) {
    switch (f->family->kind) {
      case css::FontFamilyKind::Inherit: {
        InheritedGroup& g = s.inherited.edit();
        // With the same family list the parent's font lookup is valid here too, so faces, resolved
        // font, key and flags are copied along with it and no new lookup is needed.
        g.font_families = p.inherited->font_families;
        g.family_faces = p.inherited->family_faces;
        g.resolved_font = p.inherited->resolved_font;
        s.font_name = p.font_name;
        s.resolved_font_key = p.resolved_font_key;
        s.resolved_font_flags = p.resolved_font_flags;
        break;
      }
      case css::FontFamilyKind::Initial:
        // The list must be in place before clear_font_cache, which sizes the faces by it.
        // font_name always mirrors the first family.
        s.inherited.edit().font_families = css::FontFamilyList{helvetica_text()};
        s.font_name = helvetica_text();
        clear_font_cache(s);
        break;
      case css::FontFamilyKind::List:
        s.inherited.edit().font_families = f->family->names;
        // An empty list still needs a name to draw with, hence the fallback.
        s.font_name = f->family->names.empty() ? helvetica_text() : f->family->names.front();
        clear_font_cache(s);
        break;
    }
    if (s.pending->font_family) s.pending.edit().font_family.reset();
  }
  if (f->family_pending) {
    s.pending.edit().font_family = f->family_pending;
    // The old family list stays until the text is resolved, but the font found for it must not be
    // reused.
    clear_font_cache(s);
  }
  if (f->weight) {
    if (s.pending->font_weight) s.pending.edit().font_weight.reset();
    const uint16_t pw = p.font_weight;
    switch (f->weight->kind) {
      case css::FontWeightKind::Number: s.font_weight = f->weight->value; break;
      case css::FontWeightKind::Inherit: s.font_weight = pw; break;
      case css::FontWeightKind::Initial: s.font_weight = 400; break;
      // Relative weights depend on the parent alone, not on a weight set by an earlier block.
      // Bolder turns 300 into 400, 400 into 700 and 600 into 900; the next line turns 400 into
      // 100, 600 into 400 and 800 into 700.
      case css::FontWeightKind::Bolder: s.font_weight = pw < 350 ? 400 : pw < 550 ? 700 : 900; break;
      case css::FontWeightKind::Lighter: s.font_weight = pw < 550 ? 100 : pw < 750 ? 400 : 700; break;
    }
  } else if (f->weight_pending) {
    s.pending.edit().font_weight = f->weight_pending;
  }
  // In these three, 0 and 1 are stored and 2 inherits. The last argument is what higher codes
  // give: 1 for kerning and ligatures, 0 for small caps.
  apply_code<uint8_t>(s.font_kerning, f->kerning, 2, p.font_kerning, 1);
  apply_code<uint8_t>(s.font_ligatures, f->ligatures, 2, p.font_ligatures, 1);
  apply_code<uint8_t>(s.font_small_caps, f->caps, 2, p.font_small_caps, 0);
  if (f->stretch) {
    switch (f->stretch->kind) {
      case css::FontStretchKind::Value: s.font_stretch = f->stretch->value; break;
      case css::FontStretchKind::Inherit: s.font_stretch = p.font_stretch; break;
      case css::FontStretchKind::Initial: s.font_stretch = 1000; break;
    }
  }
  // apply_code does not fit here, because the codes above Inherit differ: 3 gives the initial
  // value 1, while 4 has to behave like Inherit.
  auto synthesis = [](uint8_t& field, uint8_t code, uint8_t parent_value) {
    if (code == css::kAbsentCode) return;
    if (code <= 1) field = code;
    else if (code == 3) field = 1;
    else field = parent_value;  // 2 Inherit, 4 revert-layer
  };
  synthesis(s.font_synthesis_weight, f->synthesis_weight, p.font_synthesis_weight);
  synthesis(s.font_synthesis_small_caps, f->synthesis_small_caps, p.font_synthesis_small_caps);
  synthesis(s.font_synthesis_position, f->synthesis_position, p.font_synthesis_position);
  if (f->synthesis_style != css::kAbsentCode) {
    const uint8_t code = f->synthesis_style;
    // This property has three keywords, 0 to 2, so its wide codes sit one higher than in the
    // lambda above: 4 is the initial value and the rest take the parent's.
    s.font_synthesis_style = code <= 2 ? code : code == 4 ? 0 : p.font_synthesis_style;
  }
  if (f->style) {
    s.font_style = *f->style;
    if (s.pending->font_style) s.pending.edit().font_style.reset();
  } else if (f->style_pending) {
    s.pending.edit().font_style = f->style_pending;
  }
}

void step_text_transform(Ctx& c) {
  if (const css::TextSlots* t = c.sp.text.get())
    apply_code<uint8_t>(c.s.text_transform, t->text_transform, css::kTextTransformInherit, c.parent.text_transform, 0);
}

// One routine for the four transform properties. The enum value picks the slot, and the two member
// pointers pick the matching list and pending text, so the three arguments must name the same
// property.
void apply_transform_list(Ctx& c, css::TransformProperty prop, std::vector<css::TransformFunction> PaintGroup::*field,
                          std::optional<std::string> PendingTexts::*pending) {
  const css::TransformSlots* t = c.sp.transform.get();
  if (!t) return;
  ComputedStyle& s = c.s;
  if (const auto& v = t->lists[prop]) {
    PaintGroup& p = s.paint.edit();
    switch (v->kind) {
      // Inherits the parent's list for this one property, not its joined transform; the joined
      // list is rebuilt from the parts afterwards.
      case css::TransformListKind::Inherit: p.*field = (*c.parent.paint).*field; break;
      case css::TransformListKind::Initial: (p.*field).clear(); break;
      case css::TransformListKind::Functions: p.*field = v->functions; break;
    }
    if ((*s.pending).*pending) s.pending.edit().*pending = std::nullopt;
  } else if (t->pending[prop]) {
    s.pending.edit().*pending = t->pending[prop];
  }
}

void step_transforms(Ctx& c) {
  const css::TransformSlots* t = c.sp.transform.get();
  if (t) {
    apply_transform_list(c, css::kTranslate, &PaintGroup::translate, &PendingTexts::translate);
    apply_transform_list(c, css::kRotate, &PaintGroup::rotate, &PendingTexts::rotate);
    apply_transform_list(c, css::kScale, &PaintGroup::scale, &PendingTexts::scale);
    apply_transform_list(c, css::kTransform, &PaintGroup::transform_list, &PendingTexts::transform);
  }
  // Must follow the four lists. It also runs without transform slots, so the joined list agrees
  // with whatever parts the style already carries.
  rebuild_effective_transform(c.s);
  // The initial origin, 50% 50% 0, used for both transform-origin and perspective-origin.
  const css::OriginPosition centre{LengthValue::percent(0.5f), LengthValue::percent(0.5f), kZero};
  auto origin = [&](const std::optional<css::TransformOriginValue>& v, css::OriginPosition PaintGroup::*field) {
    if (!v) return;
    PaintGroup& p = c.s.paint.edit();
    switch (v->kind) {
      case css::OriginKind::Position: p.*field = v->position; break;
      case css::OriginKind::Inherit: p.*field = (*c.parent.paint).*field; break;
      case css::OriginKind::Initial: p.*field = centre; break;
    }
  };
  if (t) origin(t->origin, &PaintGroup::transform_origin);
  // transform-box is stored with the image slots, so it is applied whether or not the block has
  // transform slots.
  if (const css::ImageSlots* im = c.sp.images.get(); im && im->transform_box)
    apply_code<uint8_t>(c.s.transform_box, uint8_t(*im->transform_box), 2, c.parent.transform_box, 0);
  if (t) {
    apply_code<uint8_t>(c.s.transform_style, t->transform_style, css::kTransformStyleInherit,
                        c.parent.transform_style, 0);
    origin(t->perspective_origin, &PaintGroup::perspective_origin);
  }
}

void step_decoration(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  const css::DecorationSlots* d = c.sp.decoration.get();
  const css::TextSlots* t = c.sp.text.get();
  if (d) {
    if (!d->line.absent()) {
      // The underline field also carries the wide keywords for the whole line value, so it is
      // tested before the three flags are read. A plain value replaces all three lines at once.
      if (d->line.underline == css::kTextDecorationInherit) s.text_decoration = p.text_decoration;
      else if (d->line.underline == css::kTextDecorationInitial) s.text_decoration = DecorationLines{};
      else s.text_decoration = DecorationLines{d->line.underline == 1, d->line.overline == 1, d->line.line_through == 1};
      s.text_decoration_flag = false;
    }
    if (d->color.tag != css::SlotColorTag::Absent) {
      // Passes false, so that an inherited decoration colour becomes fixed here; the emphasis
      // colour below passes true and stays a follower if the parent's was one.
      apply_follower_color(s.text_decoration_color, s.text_decoration_color_is_current, d->color,
                           p.text_decoration_color, p.text_decoration_color_is_current, s.color, false);
      if (s.pending->text_decoration_color) s.pending.edit().text_decoration_color.reset();
    } else if (d->color_pending) {
      s.pending.edit().text_decoration_color = d->color_pending;
    }
    if (d->thickness) {
      if (s.pending->text_decoration_thickness) s.pending.edit().text_decoration_thickness.reset();
      switch (d->thickness->kind) {
        case css::DecorationThicknessKind::Inherit: s.text_decoration_thickness = p.text_decoration_thickness; break;
        case css::DecorationThicknessKind::Initial: s.text_decoration_thickness = ComputedThickness{}; break;
        case css::DecorationThicknessKind::Width: {
          const css::LineThickness& w = d->thickness->width;
          // Thickness keywords carry no length, so just the kind is stored and the length check
          // below is skipped.
          if (w.kind != css::LineThicknessKind::Length) {
            s.text_decoration_thickness = ComputedThickness{w.kind, {}};
            break;
          }
          const LengthValue& l = w.length;
          bool ok = false;
          // Accepts a length only if its sign can be judged as not negative. A calc length is let
          // through unchecked, since its sign is known only once it is resolved. What is refused
          // falls back to the initial thickness.
          switch (l.kind()) {
            case LengthKind::Absolute: ok = l.absolute_pt() >= Pt(); break;
            case LengthKind::Percent:
            case LengthKind::Em:
            case LengthKind::Rem: ok = l.number() >= 0; break;  // NaN fails
            case LengthKind::Calc: ok = true; break;
            default: break;
          }
          s.text_decoration_thickness = ok ? ComputedThickness{css::LineThicknessKind::Length, l} : ComputedThickness{};
          break;
        }
      }
    } else if (d->thickness_pending) {
      s.pending.edit().text_decoration_thickness = d->thickness_pending;
    }
    apply_code<uint8_t>(s.text_decoration_style, d->style, 5, p.text_decoration_style, 0);
    apply_code<uint8_t>(s.text_decoration_skip_ink, d->skip_ink, 3, p.text_decoration_skip_ink, 0);
    apply_code<uint8_t>(s.text_emphasis_style, d->emphasis_style, 2, p.text_emphasis_style, 0);
    if (d->emphasis_color.tag != css::SlotColorTag::Absent)
      apply_follower_color(s.text_emphasis_color, s.text_emphasis_color_is_current, d->emphasis_color,
                           p.text_emphasis_color, p.text_emphasis_color_is_current, s.color, true);
    apply_code<uint8_t>(s.text_emphasis_position, d->emphasis_position, 2, p.text_emphasis_position, 0);
  }
  if (t) {
    switch (t->initial_letter.kind) {
      case css::InitialLetterKind::Value:
        s.initial_letter = ComputedInitialLetter{t->initial_letter.size, t->initial_letter.sink, 1};
        break;
      case css::InitialLetterKind::Inherit: s.initial_letter = p.initial_letter; break;
      case css::InitialLetterKind::Normal: s.initial_letter = ComputedInitialLetter{0, 0, 3}; break;
      default: break;
    }
  }
  if (d) {
    if (d->underline_offset) {
      if (s.pending->text_underline_offset) s.pending.edit().text_underline_offset.reset();
      switch (d->underline_offset->kind) {
        case css::UnderlineOffsetKind::Length: s.text_underline_offset = {false, d->underline_offset->length}; break;
        case css::UnderlineOffsetKind::Inherit: s.text_underline_offset = p.text_underline_offset; break;
        default: s.text_underline_offset = ComputedUnderlineOffset{}; break;
      }
    } else if (d->underline_offset_pending) {
      s.pending.edit().text_underline_offset = d->underline_offset_pending;
    }
    if (d->underline_position.vertical != css::kAbsentCode) {
      if (s.pending->text_underline_position) s.pending.edit().text_underline_position.reset();
      // The vertical code speaks for both parts when it is a wide keyword: 3 copies the parent's
      // pair and 4 writes the initial pair. Otherwise the two parts are stored side by side.
      const uint8_t v = d->underline_position.vertical;
      if (v == 3) s.text_underline_position = p.text_underline_position;
      else if (v == 4) s.text_underline_position = {0, 2};
      else s.text_underline_position = {v, d->underline_position.side};
    } else if (d->underline_position_pending) {
      s.pending.edit().text_underline_position = d->underline_position_pending;
    }
    if (d->text_shadow) {
      if (s.pending->text_shadow) s.pending.edit().text_shadow.reset();
      switch (d->text_shadow->kind) {
        case css::ShadowListKind::Inherit: s.inherited.edit().text_shadow = p.inherited->text_shadow; break;
        case css::ShadowListKind::Initial:
          // Clearing an empty list would open the inherited group for writing with nothing to
          // change.
          if (!s.inherited->text_shadow.empty()) s.inherited.edit().text_shadow.clear();
          break;
        case css::ShadowListKind::List: s.inherited.edit().text_shadow = d->text_shadow->shadows; break;
      }
    } else if (d->text_shadow_pending) {
      s.pending.edit().text_shadow = d->text_shadow_pending;
    }
  }
  if (const css::BoxSlots* b = c.sp.box.get(); b && b->text_overflow) {
    switch (*b->text_overflow) {
      case css::TextOverflow::Inherit: s.text_overflow = p.text_overflow; break;
      case css::TextOverflow::Initial: s.text_overflow = css::TextOverflow::Clip; break;
      default: s.text_overflow = *b->text_overflow; break;
    }
  }
  if (t && t->text_indent.length) {
    const LengthValue& l = *t->text_indent.length;
    // The length carries the wide keyword for the whole property, so the hanging and each-line
    // flags must follow it. Setting the length alone would leave flags from an earlier block.
    if (l.kind() == LengthKind::Inherit) {
      s.text_indent = p.text_indent;
      s.text_indent_hanging = p.text_indent_hanging;
      s.text_indent_each_line = p.text_indent_each_line;
    } else if (l.kind() == LengthKind::Initial) {
      s.text_indent = kZero;
      s.text_indent_hanging = s.text_indent_each_line = false;
    } else {
      s.text_indent = l;
      s.text_indent_hanging = t->text_indent.hanging;
      s.text_indent_each_line = t->text_indent.each_line;
    }
  }
}

void step_content(Ctx& c) {
  const css::ContentSlots* cs = c.sp.content.get();
  if (!cs) return;
  ComputedStyle& s = c.s;
  // Quotes come before content, because open-quote and close-quote below read the list that is set
  // here.
  if (cs->quotes) {
    switch (cs->quotes->kind) {
      case css::QuotesValueKind::Inherit: s.inherited.edit().quotes = c.parent.inherited->quotes; break;
      case css::QuotesValueKind::Auto: s.inherited.edit().quotes.assign(1, QuotePair{"\"", "\""}); break;
      case css::QuotesValueKind::Pairs: s.inherited.edit().quotes = cs->quotes->pairs; break;
    }
  }
  if (cs->content) {
    ContentGroup& g = s.content.edit();
    const css::ContentValue& v = *cs->content;
    switch (v.kind) {
      case css::ContentValueKind::Normal:
      case css::ContentValueKind::None:
      case css::ContentValueKind::Initial:
        // The three keywords are not told apart afterwards: both the flat text and the item list
        // become absent.
        g.content_text.reset();
        g.content_items.reset();
        break;
      case css::ContentValueKind::Text: {
        // Content is kept in two forms that must agree: content_text, one flat string, and
        // content_items, the parts in order. Plain text becomes a list of one literal item.
        g.content_text = v.text;
        css::ContentItem item;
        item.text = v.text;
        g.content_items = std::vector<css::ContentItem>{item};
        break;
      }
      case css::ContentValueKind::Inherit: {
        const ContentGroup& pg = *c.parent.content;
        // The parent's flat text decides whether there is anything to inherit. If the parent has
        // text but no items, a single literal item is built from the text so that both forms exist
        // here.
        if (pg.content_text) {
          g.content_text = pg.content_text;
          if (pg.content_items) {
            g.content_items = pg.content_items;
          } else {
            css::ContentItem item;
            item.text = *pg.content_text;
            g.content_items = std::vector<css::ContentItem>{item};
          }
        } else {
          g.content_text.reset();
          g.content_items.reset();
        }
        break;
      }
      case css::ContentValueKind::Items: {
        std::string buffer;
        std::vector<css::ContentItem> items;
        // Adds text to both forms and joins neighbours into one literal item. The literal "a"
        // followed by an attribute with value "b" gives one item "ab", and a counter after it
        // starts a new item. Empty pieces are skipped, so no empty item arises.
        auto add_text = [&](std::string_view piece) {
          if (piece.empty()) return;
          buffer.append(piece);
          if (items.empty() || items.back().kind != css::ContentItemKind::LiteralText) {
            css::ContentItem t;
            t.text = std::string(piece);
            items.push_back(std::move(t));
          } else {
            items.back().text.append(piece);
          }
        };
        auto attribute = [&](const std::string& name) -> const std::string* {
          // Without an element, or without the attribute, the item contributes nothing instead of
          // failing.
          if (!c.in.element) return nullptr;
          auto it = c.in.element->attributes.find(name);
          return it == c.in.element->attributes.end() ? nullptr : &it->second;
        };
        const std::vector<QuotePair>& quotes = s.inherited->quotes;
        for (const css::ContentItem& item : v.items) {
          switch (item.kind) {
            case css::ContentItemKind::LiteralText: add_text(item.text); break;
            case css::ContentItemKind::Attr:
              if (const std::string* a = attribute(item.attribute)) add_text(*a);
              break;
            case css::ContentItemKind::TargetText:
            case css::ContentItemKind::TargetCounter:
              if (const std::string* a = attribute(item.attribute)) {
                css::ContentItem copy = item;
                // The attribute's value is stored in the copied item, so that readers of the list
                // need no access to the element. The flat text gets nothing, as the target's text
                // or counter is not known here.
                copy.text = *a;
                items.push_back(std::move(copy));
              }
              break;
            case css::ContentItemKind::OpenQuote:
              // The flat text takes the first quote pair whatever the nesting. The item is added
              // unchanged in either case, even when there are no quotes.
              if (!quotes.empty()) buffer += quotes.front().first;
              items.push_back(item);
              break;
            case css::ContentItemKind::CloseQuote:
              if (!quotes.empty()) buffer += quotes.front().second;
              items.push_back(item);
              break;
            default: items.push_back(item); break;
          }
        }
        g.content_text = std::move(buffer);
        g.content_items = std::move(items);
        break;
      }
    }
  }
  auto counters = [&](const std::optional<std::vector<css::CounterEntry>>& src,
                      std::vector<ComputedCounter> ContentGroup::*field) {
    // An absent slot keeps the counters of earlier blocks, while a present but empty list clears
    // them.
    if (!src) return;
    std::vector<ComputedCounter> out;
    out.reserve(src->size());
    for (const css::CounterEntry& e : *src) out.push_back(ComputedCounter{e.name, e.value});
    s.content.edit().*field = std::move(out);
  };
  counters(cs->counter_reset, &ContentGroup::counter_reset);
  counters(cs->counter_increment, &ContentGroup::counter_increment);
  counters(cs->counter_set, &ContentGroup::counter_set);
}

void step_breaking_lists(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (const css::TextSlots* t = c.sp.text.get()) {
    apply_code<uint8_t>(s.word_break, t->word_break, css::kWordBreakInherit, p.word_break, 0);
    apply_code<uint8_t>(s.overflow_wrap, t->overflow_wrap, 3, p.overflow_wrap, 0);
    if (t->line_break != css::kAbsentCode) {
      if (s.pending->line_break) s.pending.edit().line_break.reset();
      const uint8_t code = t->line_break;
      // Codes 0 to 4 are the keywords and 6 is the initial value; what remains takes the parent's.
      s.line_break = code <= 4 ? code : code == 6 ? 0 : p.line_break;
    } else if (t->line_break_pending) {
      s.pending.edit().line_break = t->line_break_pending;
    }
  }
  const css::ContentSlots* cs = c.sp.content.get();
  if (!cs) return;
  if (cs->list_style_type) {
    s.list_style_type = cs->list_style_type->kind;
    InheritedGroup& g = s.inherited.edit();
    // Kind, marker text and symbols are replaced together. The reset on the next line keeps
    // symbols from an earlier block from staying attached to a new type.
    g.list_style_marker = cs->list_style_type->text;
    g.list_style_symbols.reset();
    if (cs->list_style_type->symbols) {
      const css::AnonymousListStyleSymbols& a = *cs->list_style_type->symbols;
      css::CounterStyleSpec spec;
      // The conversion goes through the number, so both enums must give the same values to the
      // systems they share. Reordering one of them would silently change how lists are counted.
      spec.system = css::CounterSystem(uint8_t(a.system));
      spec.symbols = a.symbols;
      spec.prefix = a.prefix;
      spec.suffix = a.suffix;
      spec.negative_prefix = a.negative_prefix;
      spec.negative_suffix = a.negative_suffix;
      spec.pad_width = a.pad_width;
      spec.pad_symbol = a.pad_symbol;
      spec.fixed_start = a.fixed_start;
      g.list_style_symbols = std::move(spec);
    }
  }
  if (cs->list_style_image) {
    const css::ListStyleImageValue& v = *cs->list_style_image;
    InheritedGroup& g = s.inherited.edit();
    switch (v.kind) {
      case css::ListStyleImageKind::None: g.list_style_image.reset(), g.list_style_image_paint.reset(); break;
      case css::ListStyleImageKind::Inherit:
        g.list_style_image = p.inherited->list_style_image;
        g.list_style_image_paint = p.inherited->list_style_image_paint;
        break;
      case css::ListStyleImageKind::Url:
        g.list_style_image = v.text;
        // The paint belonged to an earlier image and has to go, or it would be drawn in place of
        // the address just stored.
        g.list_style_image_paint.reset();
        break;
      case css::ListStyleImageKind::Image:
      case css::ListStyleImageKind::GradientText:
        g.list_style_image = v.text;
        // An image that was already parsed is used directly. Otherwise the text is parsed here and
        // its first layer taken; if nothing comes out, the text stays and there is no paint.
        if (v.image && !std::holds_alternative<css::image::None>(*v.image)) {
          g.list_style_image_paint = v.image;
        } else {
          g.list_style_image_paint.reset();
          std::vector<css::CssImage> layers = css::parse_image_layer_list(v.text);
          if (!layers.empty()) g.list_style_image_paint = layers.front();
        }
        break;
    }
  }
  if (cs->list_style_position) {
    switch (*cs->list_style_position) {
      case css::ListStylePosition::Inherit: s.list_style_position = p.list_style_position; break;
      case css::ListStylePosition::Inside: s.list_style_position = css::ListStylePosition::Inside; break;
      default: s.list_style_position = css::ListStylePosition::Outside; break;
    }
  }
}

void step_spacing_breaks(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (const css::TextSlots* t = c.sp.text.get()) {
    auto spacing = [&](const std::optional<LengthValue>& v, Pt& field, Pt parent_value) {
      if (!v) return;
      // Spacing is turned into points at once, unlike most lengths, using the element's own font
      // size from the first step. An inherited spacing is therefore the parent's final points and
      // is not scaled again.
      if (v->kind() == LengthKind::Inherit) field = parent_value;
      else if (v->kind() == LengthKind::Initial) field = Pt();
      else field = spacing_points(*v, s.font_size, c.in.root_font_size);
    };
    spacing(t->letter_spacing, s.letter_spacing, p.letter_spacing);
    spacing(t->word_spacing, s.word_spacing, p.word_spacing);
    if (t->tab_size) {
      switch (t->tab_size->kind) {
        case css::TabSizeKind::Number: {
          const float n = t->tab_size->number;
          // A number that is not finite, NaN included, becomes the usual 8, and a negative one
          // becomes 0. So -2 gives 0 and 2.5 stays.
          s.tab_size = ComputedTabSize{TabSizeKindComputed::Number, !is_finite(n) ? 8.0f : n > 0 ? n : 0.0f, {}};
          break;
        }
        case css::TabSizeKind::Length: s.tab_size = ComputedTabSize{TabSizeKindComputed::Length, 0, t->tab_size->length}; break;
        case css::TabSizeKind::Inherit: s.tab_size = p.tab_size; break;
        case css::TabSizeKind::Initial: s.tab_size = ComputedTabSize{}; break;
      }
    }
  }
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get()) {
    if (f->break_before) s.break_before = *f->break_before;
    if (f->break_after) s.break_after = *f->break_after;
    if (f->break_inside) s.break_inside = *f->break_inside;
    if (f->page) s.page = *f->page;
    auto lines = [&](const std::optional<css::LineCount>& v, uint64_t& field, uint64_t parent_value) {
      if (!v) return;
      // The initial count is 2. A count of 0 passes here and is raised to 1 in the closing step.
      if (v->kind == css::LineCountKind::Value) field = v->count;
      else if (v->kind == css::LineCountKind::Inherit) field = parent_value;
      else field = 2;
    };
    lines(f->orphans, s.orphans, p.orphans);
    lines(f->widows, s.widows, p.widows);
  }
}

void step_direction(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  // Direction and writing mode have to be settled before the box, border, radius and layout steps,
  // which use them to map logical sides, sizes and corners to physical ones.
  apply_code<uint8_t>(s.direction, c.sp.direction, 2, p.direction, 0);
  if (const css::TextSlots* t = c.sp.text.get()) {
    apply_code<uint8_t>(s.unicode_bidi, t->unicode_bidi, 6, p.unicode_bidi, 0);
    apply_code<uint8_t>(s.writing_mode, t->writing_mode, 5, p.writing_mode, 0);
    apply_code<uint8_t>(s.text_orientation, t->text_orientation, 3, p.text_orientation, 0);
  }
}

// One side group's physical then logical sides.
void apply_side_group(Ctx& c, const css::SideGroup* physical, const css::SideGroup* logical,
                      std::array<LengthValue, 4> BoxGroup::*field) {
  // Leaves before edit() when neither group exists, so an element without margins or paddings in
  // its block does not open its box group.
  if (!physical && !logical) return;
  BoxGroup& b = c.s.box.edit();
  const std::array<LengthValue, 4>& parent = (*c.parent.box).*field;
  if (physical)
    for (size_t i = 0; i < 4; ++i)
      if (const LengthValue* l = physical->sides[i].length()) apply_length((b.*field)[i], *l, parent[i], kZero);
  // Logical edges come second, so a logical edge wins over a physical one for the same side in one
  // block. Edges that hold pending text have no length and are resolved in the closing step.
  if (logical) {
    std::array<const LengthValue*, 4> l{};
    for (size_t i = 0; i < 4; ++i) l[i] = logical->sides[i].length();
    apply_logical_edges(b.*field, parent, l, c.s.writing_mode, c.s.direction);
  }
}

// Indexed by the slot numbers of the physical sizes, 0 to 5. The pending table below must keep the
// same order, because one index is used for both; swapping entries in one table would clear or
// fill the wrong text.
LengthValue BoxGroup::*const kSizeFields[6] = {&BoxGroup::width,     &BoxGroup::height,    &BoxGroup::min_width,
                                               &BoxGroup::min_height, &BoxGroup::max_width, &BoxGroup::max_height};
std::optional<std::string> PendingTexts::*const kSizePending[6] = {
    &PendingTexts::width,      &PendingTexts::height,    &PendingTexts::min_width,
    &PendingTexts::min_height, &PendingTexts::max_width, &PendingTexts::max_height};

void step_box(Ctx& c) {
  ComputedStyle& s = c.s;
  apply_side_group(c, c.sp.margin.get(), c.sp.margin_logical.get(), &BoxGroup::margin);
  apply_side_group(c, c.sp.padding.get(), c.sp.padding_logical.get(), &BoxGroup::padding);
  const css::SizeSlots* sz = c.sp.sizes.get();
  if (!sz) return;
  // Physical sizes: kWidth, kHeight, kMinWidth, kMinHeight, kMaxWidth, kMaxHeight.
  for (size_t i = 0; i < 6; ++i) {
    // Later lengths cancel the pending text of their own field alone; the other sizes keep theirs.
    if (const LengthValue* l = sz->sizes[i].length()) {
      apply_length(s.box.edit().*kSizeFields[i], *l, (*c.parent.box).*kSizeFields[i], kAuto);
      if ((*s.pending).*kSizePending[i]) s.pending.edit().*kSizePending[i] = std::nullopt;
    }
  }
  if (sz->aspect_ratio) {
    switch (sz->aspect_ratio->kind) {
      case css::AspectRatioKind::Ratio: s.box.edit().aspect_ratio = sz->aspect_ratio->ratio; break;
      case css::AspectRatioKind::Inherit: s.box.edit().aspect_ratio = c.parent.box->aspect_ratio; break;
      default: s.box.edit().aspect_ratio.reset(); break;
    }
  }
  // Logical sizes: kBlockSize, kInlineSize, kMinBlockSize, kMinInlineSize,
  // kMaxBlockSize, kMaxInlineSize map onto the physical index of their axis.
  const bool horizontal = s.writing_mode == kHorizontalTb;
  // Maps a logical size to its physical index in two parts: the axis, and the level 0 for the
  // size, 1 for the minimum, 2 for the maximum.
  auto target = [&](size_t logical) -> size_t {
    const bool inline_axis = logical == css::kInlineSize || logical == css::kMinInlineSize ||
                             logical == css::kMaxInlineSize;
    // The width is the inline axis in horizontal text and the block axis in vertical text, so
    // equality covers both cases. In a vertical mode kMinBlockSize gives false == false, hence the
    // width axis, and level 1 makes it kMinWidth.
    const bool width_axis = inline_axis == horizontal;
    const size_t level = logical == css::kBlockSize || logical == css::kInlineSize ? 0
                         : logical == css::kMinBlockSize || logical == css::kMinInlineSize ? 1 : 2;
    static constexpr size_t kWidthIdx[3] = {css::kWidth, css::kMinWidth, css::kMaxWidth};
    static constexpr size_t kHeightIdx[3] = {css::kHeight, css::kMinHeight, css::kMaxHeight};
    return width_axis ? kWidthIdx[level] : kHeightIdx[level];
  };
  static constexpr size_t kLogical[6] = {css::kInlineSize, css::kBlockSize, css::kMinInlineSize,
                                         css::kMaxInlineSize, css::kMinBlockSize, css::kMaxBlockSize};
  // Runs after the physical sizes, so that in one block a logical size wins over the physical size
  // it maps to.
  for (size_t logical : kLogical) {
    if (const LengthValue* l = sz->sizes[logical].length()) {
      const size_t i = target(logical);
      apply_length(s.box.edit().*kSizeFields[i], *l, (*c.parent.box).*kSizeFields[i], kAuto);
      if ((*s.pending).*kSizePending[i]) s.pending.edit().*kSizePending[i] = std::nullopt;
    }
  }
  // Pending texts wait until the lengths are stored, because storing a length clears the text of
  // the same field. The physical field is set to auto meanwhile.
  for (size_t i = 0; i < 6; ++i) {
    if (const css::PendingVarLength* pv = sz->sizes[i].pending()) {
      s.box.edit().*kSizeFields[i] = kAuto;
      s.pending.edit().*kSizePending[i] = pv->text;
    }
  }
  for (size_t logical : kLogical)
    if (const css::PendingVarLength* pv = sz->sizes[logical].pending())
      s.pending.edit().*kSizePending[target(logical)] = pv->text;
}

void step_text_align(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (const css::TextSlots* t = c.sp.text.get()) {
    // Here Inherit is code 2, in the middle of the keywords, so apply_code with its upper limit
    // cannot be used. Other codes are stored as they are.
    if (t->text_align != css::kAbsentCode) s.text_align = t->text_align == 2 ? p.text_align : t->text_align;
    apply_code<uint8_t>(s.text_align_last, t->text_align_last, css::kTextAlignLastInherit, p.text_align_last, 0);
    // Like apply_code, but with a code of its own for the initial value and with pending text. For
    // hyphens, codes 0 to 2 are stored, 4 writes 1 and the remaining code 3 takes the parent's. As
    // elsewhere, a code cancels older text.
    auto pending_code = [&](uint8_t code, uint8_t& field, uint8_t parent_value, uint8_t own, uint8_t initial_code,
                            uint8_t initial_value, const std::optional<std::string>& pending_text,
                            std::optional<std::string> PendingTexts::*pending) {
      if (code != css::kAbsentCode) {
        if ((*s.pending).*pending) s.pending.edit().*pending = std::nullopt;
        field = code < own ? code : code == initial_code ? initial_value : parent_value;
      } else if (pending_text) {
        s.pending.edit().*pending = pending_text;
      }
    };
    pending_code(t->text_justify, s.text_justify, p.text_justify, 4, 5, 0, t->text_justify_pending, &PendingTexts::text_justify);
    pending_code(t->hyphens, s.hyphens, p.hyphens, 3, 4, 1, t->hyphens_pending, &PendingTexts::hyphens);
    const css::HyphenateCharacter& hc = t->hyphenate_character;
    if (hc.kind != css::HyphenateCharacterKind::Absent) {
      if (s.pending->hyphenate_character) s.pending.edit().hyphenate_character.reset();
      InheritedGroup& g = s.inherited.edit();
      if (hc.kind == css::HyphenateCharacterKind::Text) g.hyphenate_character = hc.text;
      else if (hc.kind == css::HyphenateCharacterKind::Inherit) g.hyphenate_character = p.inherited->hyphenate_character;
      else g.hyphenate_character.reset();
    } else if (t->hyphenate_character_pending) {
      s.pending.edit().hyphenate_character = t->hyphenate_character_pending;
    }
    pending_code(t->text_wrap_mode, s.text_wrap_mode, p.text_wrap_mode, 2, 3, 0, t->text_wrap_mode_pending,
                 &PendingTexts::text_wrap_mode);
    pending_code(t->text_wrap_style, s.text_wrap_style, p.text_wrap_style, 5, 6, 0, t->text_wrap_style_pending,
                 &PendingTexts::text_wrap_style);
    if (t->vertical_align) {
      if (s.pending->vertical_align) s.pending.edit().vertical_align.reset();
      // An Initial length means the initial value only if there is no keyword; with one, the
      // keyword and the length are stored as a pair.
      if (t->vertical_align->is_inherit()) s.vertical_align = p.vertical_align;
      else if (t->vertical_align->length.kind() == LengthKind::Initial && !t->vertical_align->keyword)
        s.vertical_align = ComputedVerticalAlign{};
      else s.vertical_align = ComputedVerticalAlign{t->vertical_align->keyword, t->vertical_align->length};
    } else if (t->vertical_align_pending) {
      s.pending.edit().vertical_align = t->vertical_align_pending;
    }
  }
  refresh_color_followers(s);
}

// The block's border declarations are replayed in the order written (the
// block keeps longhands and shorthands in one history), so the last
// declaration of a side wins; a whole-border colour also sets border_color.
void step_borders(Ctx& c) {
  const css::BorderSlots* b = c.sp.border.get();
  if (!b) return;
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  for (const css::BorderAssignment& a : b->history) {
    // Logical sides are turned into physical ones at each entry, so that logical and physical
    // declarations compete in the order written and not by kind.
    const SideList sides = side_list(a.side, s.writing_mode, s.direction);
    if (a.component == css::BorderComponent::Color && a.side == css::kBorderAllPhysical) {
      if (const css::LineColor* lc = std::get_if<css::LineColor>(&a.color)) {
        Rgb rgb;
        float alpha = 1;
        switch (lc->kind) {
          case css::LineColorKind::Rgb: rgb = {lc->r, lc->g, lc->b}; break;
          case css::LineColorKind::Rgba: rgb = {lc->r, lc->g, lc->b}, alpha = lc->alpha; break;
          case css::LineColorKind::Inherit:
            // For the whole border the parent's border_color is taken, or its text colour without
            // one. A single alpha is needed, and the parent's first slot, the top, supplies it.
            rgb = p.box->border_color ? *p.box->border_color : p.color;
            alpha = p.box->border_side_alphas[0];
            break;
          case css::LineColorKind::Initial: break;
          case css::LineColorKind::CurrentColor: rgb = s.color; break;
        }
        alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
        BoxGroup& w = s.box.edit();
        w.border_color = rgb;
        w.border_side_colors.fill(rgb);
        w.border_side_alphas.fill(alpha);
        // 0x1F is the four side bits plus 0x10 for border_color, so currentColor makes the sides
        // and the whole-border colour follow together. A fixed colour clears the five bits.
        w.border_current_colors = lc->kind == css::LineColorKind::CurrentColor ? 0x1F : 0;
        const PendingTexts& pt = *s.pending;
        if (pt.border_color || pt.border_top_color || pt.border_right_color || pt.border_bottom_color ||
            pt.border_left_color) {
          PendingTexts& w2 = s.pending.edit();
          w2.border_color.reset();
          w2.border_top_color.reset(), w2.border_right_color.reset(), w2.border_bottom_color.reset(),
              w2.border_left_color.reset();
        }
      } else {
        PendingTexts& pt = s.pending.edit();
        // The text is recorded for the border and again for the four sides. A later colour for one
        // side can then cancel that side's text while the others still wait.
        pt.border_color = pt.border_top_color = pt.border_right_color = pt.border_bottom_color =
            pt.border_left_color = std::get<std::string>(a.color);
      }
      continue;
    }
    for (int side : sides) {
      const size_t slot = box_slot_of_side(side);
      switch (a.component) {
        case css::BorderComponent::Width:
          if (const LengthValue* l = std::get_if<LengthValue>(&a.width)) {
            apply_length(s.box.edit().border_width[slot], *l, p.box->border_width[slot], kZero);
          } else {
            const css::PendingVarLength pv{std::get<std::string>(a.width), 1.0f};
            // Worked out on a copy, so that the box group is opened only if the width really
            // changed. The text is resolved at once, because a later entry in the history may
            // replace it and an earlier one must not win.
            std::array<LengthValue, 4> g = s.box->border_width;
            resolve_pending_side(g, side, pv, p.box->border_width, s, c.budget);
            if (g != s.box->border_width) s.box.edit().border_width = g;
          }
          break;
        case css::BorderComponent::Style: s.box.edit().border_style[slot] = a.style; break;
        case css::BorderComponent::Color:
          if (const css::LineColor* lc = std::get_if<css::LineColor>(&a.color)) {
            apply_border_side_color(s, side, *lc, p);
            // A later side colour cancels an earlier pending text of the side.
            set_pending_border_side_color(s, side, std::nullopt);
          } else {
            set_pending_border_side_color(s, side, std::get<std::string>(a.color));
          }
          break;
      }
    }
  }
}

void step_outline_tables_radius(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (const css::OutlineSlots* o = c.sp.outline.get()) {
    if (o->width) apply_length(s.box.edit().outline_width, *o->width, p.box->outline_width, kZero);
    if (const LengthValue* l = o->offset.length()) {
      apply_length(s.box.edit().outline_offset, *l, p.box->outline_offset, kZero);
      if (s.pending->outline_offset) s.pending.edit().outline_offset.reset();
    } else if (const css::PendingVarLength* pv = o->offset.pending()) {
      s.pending.edit().outline_offset = pv->text;
    }
    if (o->style) s.box.edit().outline_style = *o->style;
    if (o->color) {
      const css::LineColor& lc = *o->color;
      BoxGroup& w = s.box.edit();
      switch (lc.kind) {
        case css::LineColorKind::Rgb: w.outline_color = Rgb{lc.r, lc.g, lc.b}; break;
        // The outline keeps no separate alpha, so its transparency is folded in by flattening on
        // white.
        case css::LineColorKind::Rgba: w.outline_color = flatten(lc.r, lc.g, lc.b, lc.alpha); break;
        // A parent without an outline colour hands down its text colour. The remaining kinds leave
        // the field absent on the next line.
        case css::LineColorKind::Inherit: w.outline_color = p.box->outline_color ? p.box->outline_color : p.color; break;
        default: w.outline_color.reset(); break;
      }
    }
    if (o->visible) s.box.edit().outline_visible = *o->visible;
  }
  if (const css::BoxSlots* b = c.sp.box.get()) {
    if (b->border_collapse) s.border_collapse = *b->border_collapse;
    if (b->caption_side) s.caption_side = *b->caption_side;
    if (b->border_spacing) s.border_spacing = *b->border_spacing;
    if (b->table_layout) s.table_layout = *b->table_layout;
    if (b->empty_cells) s.empty_cells = *b->empty_cells;
  }
  if (const css::RadiusSlots* r = c.sp.radius.get()) {
    // Eight lengths describe the four corners: the horizontal radius at the corner's index and the
    // vertical one four places on. Bottom-right, corner 2, uses entries 2 and 6.
    auto set_corner = [&](int corner, const LengthValue& h, const LengthValue& v) {
      BoxGroup& w = s.box.edit();
      w.border_radius[corner] = h;
      w.border_radius[corner + 4] = v;
    };
    if (!r->history.empty() || r->radii) {
      if (!r->history.empty()) {
        // The history is replayed in order, so a whole-radius entry overwrites the corners before
        // it and single corners after it win. The plain radii are used only when there is no
        // history.
        for (const css::RadiusAssignment& a : r->history) {
          if (a.whole) {
            s.box.edit().border_radius = a.radii;
            continue;
          }
          int corner = a.corner.corner;
          // Corner numbers from 4 up are logical: 4 is start-start and 7 is end-end. Subtracting 4
          // gives the kind that logical_corner expects.
          if (corner >= 4) corner = logical_corner(corner - 4, s.writing_mode, s.direction);
          set_corner(corner, a.corner.horizontal, a.corner.vertical);
        }
      } else {
        s.box.edit().border_radius = *r->radii;
      }
      if (s.pending->border_radius) s.pending.edit().border_radius.reset();
    }
    // Follows the reset above, so the block's own pending text is kept even if it also set radii.
    if (r->pending) s.pending.edit().border_radius = r->pending;
  }
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get(); f && f->box_decoration_break)
    s.box_decoration_break = *f->box_decoration_break;
  if (const css::BorderImageGroup* g = c.sp.border_image.get()) {
    apply_border_image_group(s.box.edit().border_image, *g);
  }
}

void step_box_shadow(Ctx& c) {
  const css::ShadowSlots* sh = c.sp.box_shadow.get();
  if (!sh) return;
  PaintGroup& p = c.s.paint.edit();
  // first_box_shadow mirrors the front of the list. A separate first shadow is stored before the
  // list is looked at, so a list in the same block decides both fields.
  if (sh->first) p.first_box_shadow = *sh->first;
  if (sh->list) {
    p.box_shadows = *sh->list;
    if (p.box_shadows.empty()) p.first_box_shadow.reset();
    else p.first_box_shadow = p.box_shadows.front();
  }
}

bool filter_is_identity(const css::PaintFilterSpec& f) {
  // Compares within a millionth, so rounding in a parsed factor does not create a filter. NaN is
  // near nothing and makes the filter count as real. Factors are neutral at 1, and invert, sepia
  // and hue rotation at 0.
  auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-6f; };
  return near(f.saturate, 1) && near(f.brightness, 1) && near(f.contrast, 1) && near(f.invert, 0) &&
         near(f.sepia, 0) && near(f.hue_rotate, 0) && near(f.opacity, 1) && f.blur_radius == Pt() &&
         f.drop_shadows.empty() && f.operations.empty();
}

// Returns false when the value leaves the property unchanged.
bool resolve_filter_value(Ctx& c, const std::optional<css::PaintFilterSpec>& parsed,
                          const std::optional<std::string>& text, std::optional<css::PaintFilterSpec>& out,
                          bool* present) {
  std::optional<css::PaintFilterSpec> value;
  if (text) {
    // Text is preferred to the parsed value and is read here, with the element's own font size, as
    // lengths such as em depend on it. Text that does not parse leaves the property unchanged.
    value = css::parse_filter_list(*text, c.s.font_size, c.s.root_font_size);
    if (!value) return false;
    // A text other than none counts as present even when its effect is nil, whereas a parsed value
    // is judged by its effect. So the filter can be absent while the flag is true.
    if (present) *present = !css::ascii_eq_ignore_case(css::trim_unicode_whitespace(*text), "none");
  } else if (parsed) {
    value = parsed;
    if (present) *present = !filter_is_identity(*parsed);
  } else {
    return false;
  }
  // Shadows that use the current colour get it here as a fixed colour with opacity 1. Shadows
  // occur both in drop_shadows and among the operations, so the two lists have to be visited.
  auto fix = [&](css::FilterDropShadowSpec& d) {
    if (!d.color_is_current_color) return;
    d.color = canvas::Color{c.s.color.r, c.s.color.g, c.s.color.b};
    d.opacity = 1;
    d.color_is_current_color = false;
  };
  for (css::FilterDropShadowSpec& d : value->drop_shadows) fix(d);
  for (css::FilterOperation& op : value->operations)
    if (auto* d = std::get_if<css::FilterDropShadowSpec>(&op)) fix(*d);
  // An identity filter is stored as absent, so that drawing code can take a missing filter to mean
  // no work.
  if (filter_is_identity(*value)) out.reset();
  else out = std::move(value);
  return true;
}

void step_filters(Ctx& c) {
  const css::EffectSlots* e = c.sp.effects.get();
  if (!e) return;
  if (e->filter || e->filter_text) {
    std::optional<css::PaintFilterSpec> out;
    bool present = false;
    if (resolve_filter_value(c, e->filter, e->filter_text, out, &present)) {
      // Compared before writing, which keeps the paint group shared when the filter is the same as
      // before.
      if (out != c.s.paint->paint_filter) c.s.paint.edit().paint_filter = std::move(out);
      c.s.filter_present = present;
    }
  }
  if (e->backdrop_filter || e->backdrop_filter_text) {
    std::optional<css::PaintFilterSpec> out;
    if (resolve_filter_value(c, e->backdrop_filter, e->backdrop_filter_text, out, nullptr) &&
        out != c.s.paint->backdrop_filter)
      c.s.paint.edit().backdrop_filter = std::move(out);
  }
}

void step_layout(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  const css::EffectSlots* e = c.sp.effects.get();
  if (e) {
    if (e->will_change != css::kWillChangeNotSet) s.will_change_backdrop_root = e->will_change == css::kWillChangeBackdrop;
    if (e->mix_blend_mode != css::kAbsentCode) s.mix_blend_mode = css::BlendMode(e->mix_blend_mode);
    if (e->isolation != css::kAbsentCode)
      s.isolation = e->isolation == css::kIsolationIsolate ||
                    (e->isolation == css::kIsolationInherit && p.isolation);
    if (e->opacity) {
      switch (e->opacity->kind) {
        case css::OpacityKind::Value:
          // Keeps opacity within 0 to 1. NaN would pass through std::clamp, so it is turned into 0
          // first.
          s.opacity = std::isnan(e->opacity->value) ? 0.0f : std::clamp(e->opacity->value, 0.0f, 1.0f);
          break;
        case css::OpacityKind::Inherit: s.opacity = p.opacity; break;
        case css::OpacityKind::Initial: s.opacity = 1; break;
      }
      if (s.pending->opacity) s.pending.edit().opacity.reset();
    } else if (e->opacity_pending) {
      s.pending.edit().opacity = e->opacity_pending;
    }
  }
  // Applies only without mask images in the block; with them step_background has already worked
  // out the flag from the images, and this would overwrite it.
  if (const css::MaskSlots* m = c.sp.mask.get(); m && m->present && !m->images) s.mask_backdrop_root = *m->present;
  if (const css::ColumnSlots* col = c.sp.columns.get()) {
    if (col->container_names) {
      LayoutGroup& l = s.layout.edit();
      switch (col->container_names->kind) {
        case css::ContainerNamesKind::Names: l.container_name = col->container_names->names; break;
        case css::ContainerNamesKind::Inherit: l.container_name = p.layout->container_name; break;
        case css::ContainerNamesKind::Initial: l.container_name.clear(); break;
      }
    }
    if (col->container_type) {
      LayoutGroup& l = s.layout.edit();
      if (*col->container_type == css::ContainerType::Inherit) l.container_type = p.layout->container_type;
      else if (*col->container_type == css::ContainerType::Initial) l.container_type = css::ContainerType::Normal;
      else l.container_type = *col->container_type;
    }
  }
  if (e && e->clip_path) {
    PaintGroup& pg = s.paint.edit();
    const css::ClipPathValue& v = *e->clip_path;
    if (const css::BasicShape* shape = v.shape()) {
      pg.clip_path = *shape;
      pg.clip_path_box = v.reference_box;
    } else if (std::get<css::ClipPathKeyword>(v.value) == css::ClipPathKeyword::Inherit) {
      pg.clip_path = p.paint->clip_path;
      pg.clip_path_box = p.paint->clip_path_box;
    } else if (v.reference_box != css::GeometryBox::BorderBox &&
               std::get<css::ClipPathKeyword>(v.value) == css::ClipPathKeyword::None) {
      pg.clip_path.reset();  // a lone geometry box
      pg.clip_path_box = v.reference_box;
    } else {
      pg.clip_path.reset();
      pg.clip_path_box = css::GeometryBox::BorderBox;
    }
    // clip_path_inset is a second copy kept only while the clip path is an inset shape. It is set
    // after the branches, so inherited and cleared paths are covered as well.
    if (pg.clip_path && std::holds_alternative<css::shape::Inset>(*pg.clip_path)) pg.clip_path_inset = pg.clip_path;
    else pg.clip_path_inset.reset();
  }
  if (e && e->clip) {
    PaintGroup& pg = s.paint.edit();
    switch (e->clip->kind) {
      case css::ClipKind::Rect: pg.clip = *e->clip; break;
      case css::ClipKind::Inherit: pg.clip = p.paint->clip; break;
      default: pg.clip.reset(); break;
    }
  }
  const css::TextSlots* t = c.sp.text.get();
  if (t) {
    if (t->white_space != css::kAbsentCode) {
      const uint8_t code = t->white_space;
      s.white_space = code < css::kWhiteSpaceInherit ? code : code == css::kWhiteSpaceInitial ? 0 : p.white_space;
      if (s.pending->white_space) s.pending.edit().white_space.reset();
    } else if (t->white_space_pending) {
      s.pending.edit().white_space = t->white_space_pending;
    }
  }
  const css::BoxSlots* b = c.sp.box.get();
  if (b) {
    if (b->display) {
      if (const css::DisplayValue* d = std::get_if<css::DisplayValue>(&*b->display)) {
        s.display = *d;
      } else {
        switch (std::get<css::DisplayMarker>(*b->display)) {
          case css::DisplayMarker::Inherit: s.display = p.display; break;
          case css::DisplayMarker::Initial: s.display = css::DisplayValue::Inline; break;
          // Revert goes back to the display value that the inputs supply for the element, not to
          // the initial inline.
          case css::DisplayMarker::Revert: s.display = c.in.ua_display; break;
        }
      }
    }
    if (b->visibility) {
      if (*b->visibility == css::Visibility::Inherit) s.visibility = p.visibility;
      else if (*b->visibility == css::Visibility::Initial) s.visibility = css::Visibility::Visible;
      else s.visibility = *b->visibility;
    }
    if (b->position) {
      s.position = b->position->kind;
      if (b->position->running_name) s.running_name = b->position->running_name;
    }
  }
  if (const css::ColumnSlots* col = c.sp.columns.get(); col) (void)col;
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get()) (void)f;
  if (const css::ContentSlots* cs = c.sp.content.get(); cs && cs->string_set) {
    LayoutGroup& l = s.layout.edit();
    switch (cs->string_set->kind) {
      case css::StringSetKind::Entries: l.string_set = cs->string_set->entries; break;
      case css::StringSetKind::Inherit: l.string_set = p.layout->string_set; break;
      case css::StringSetKind::None: l.string_set.clear(); break;
    }
  }
  if (b && b->float_) s.float_ = *b->float_;
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get()) {
    if (f->footnote_policy) {
      const auto v = *f->footnote_policy;
      s.footnote_policy = v == css::FootnotePolicy::Inherit ? p.footnote_policy
                          : v == css::FootnotePolicy::Initial ? css::FootnotePolicy::Auto : v;
    }
    if (f->footnote_display) {
      const auto v = *f->footnote_display;
      s.footnote_display = v == css::FootnoteDisplay::Inherit ? p.footnote_display
                           : v == css::FootnoteDisplay::Initial ? css::FootnoteDisplay::Block : v;
    }
  }
  if (b && b->clear) s.clear = *b->clear;
  if (b && b->z_index) {
    switch (b->z_index->kind) {
      case css::ZIndexKind::Auto: s.z_index = 0, s.z_index_auto = true; break;
      case css::ZIndexKind::Integer: s.z_index = b->z_index->value, s.z_index_auto = false; break;
      case css::ZIndexKind::Inherit: s.z_index = p.z_index, s.z_index_auto = p.z_index_auto; break;
    }
  }
  if (const css::TransformSlots* tr = c.sp.transform.get(); tr && tr->perspective) {
    std::optional<LengthValue> v;
    switch (tr->perspective->kind) {
      case css::PerspectiveKind::Length: v = tr->perspective->length; break;
      case css::PerspectiveKind::Inherit: v = p.paint->perspective; break;
      case css::PerspectiveKind::None: break;
    }
    if (v != s.paint->perspective) s.paint.edit().perspective = v;
  }
  if (b && b->box_sizing) s.box_sizing = *b->box_sizing;
  // Insets: physical, logical, then pending texts.
  LengthValue BoxGroup::*const kInset[4] = {&BoxGroup::inset_left, &BoxGroup::inset_top, &BoxGroup::inset_right,
                                           &BoxGroup::inset_bottom};  // by side number
  std::optional<std::string> PendingTexts::*const kInsetPending[4] = {
      &PendingTexts::inset_left, &PendingTexts::inset_top, &PendingTexts::inset_right, &PendingTexts::inset_bottom};
  // Takes a side number, unlike the slot groups, whose order is top, right, bottom, left;
  // kSideOfSlot converts between them. A length cancels the side's pending text.
  auto assign_inset = [&](int side, const LengthValue& v) {
    apply_length(s.box.edit().*kInset[side], v, (*p.box).*kInset[side], kAuto);
    if ((*s.pending).*kInsetPending[side]) s.pending.edit().*kInsetPending[side] = std::nullopt;
  };
  static constexpr int kSideOfSlot[4] = {1, 2, 3, 0};  // top, right, bottom, left
  const css::SideGroup* inset = c.sp.inset.get();
  const css::SideGroup* inset_logical = c.sp.inset_logical.get();
  if (inset)
    for (int i : {3, 0, 1, 2})  // left, top, right, bottom
      if (const LengthValue* l = inset->sides[i].length()) assign_inset(kSideOfSlot[i], *l);
  // Logical insets follow the physical ones and so win for the same side.
  if (inset_logical)
    for (int i = 0; i < 4; ++i)
      if (const LengthValue* l = inset_logical->sides[i].length())
        assign_inset(physical_side(i, s.writing_mode, s.direction), *l);
  // Texts come after both passes of lengths, because assign_inset would clear them. If a logical
  // and a physical text reach the same side, the physical one is written second and stays.
  if (inset_logical)
    for (int i = 0; i < 4; ++i)
      if (const css::PendingVarLength* pv = inset_logical->sides[i].pending())
        s.pending.edit().*kInsetPending[physical_side(i, s.writing_mode, s.direction)] = pv->text;
  if (inset)
    for (int i : {3, 0, 1, 2})
      if (const css::PendingVarLength* pv = inset->sides[i].pending())
        s.pending.edit().*kInsetPending[kSideOfSlot[i]] = pv->text;
  // Flex and alignment.
  if (const css::FlexSlots* f = c.sp.flex.get()) {
    LayoutGroup& l = s.layout.edit();
    if (f->direction) l.flex_direction = *f->direction;
    if (f->wrap) l.flex_wrap = *f->wrap;
    if (const LengthValue* bl = f->basis.length()) {
      apply_length(l.flex_basis, *bl, p.layout->flex_basis, kAuto);
      if (s.pending->flex_basis) s.pending.edit().flex_basis.reset();
    }
    if (const css::PendingVarLength* pv = f->basis.pending()) s.pending.edit().flex_basis = pv->text;
    if (f->order) l.order = *f->order;
  }
  const css::AlignmentSlots* al = c.sp.alignment.get();
  if (al) {
    LayoutGroup& l = s.layout.edit();
    if (al->justify_content) l.justify_content = *al->justify_content;
    if (al->align_items) l.align_items = *al->align_items;
    if (al->align_self) l.align_self = *al->align_self;
    if (al->justify_items) l.justify_items = *al->justify_items;
    if (al->justify_self) l.justify_self = *al->justify_self;
    if (al->align_content) l.align_content = *al->align_content;
  }
  // Multi-column.
  if (const css::ColumnSlots* col = c.sp.columns.get()) {
    LayoutGroup& l = s.layout.edit();
    if (col->count) {
      // A count of 0 becomes 1, so later code can divide by it, and huge counts are capped. Auto
      // is a separate flag, which leaves a usable number in the field.
      l.column_count = std::clamp<uint64_t>(col->count->count, 1, css::kMaxColumnCount);
      l.column_count_auto = col->count->is_auto;
    }
    if (col->width) apply_length(l.column_width, *col->width, p.layout->column_width, kAuto);
    if (col->fill) l.column_fill = *col->fill;
    if (col->span) l.column_span = *col->span == css::ColumnSpan::Inherit ? p.layout->column_span : *col->span;
    // The initial rule width is 2250 thousandths of a point, 2.25pt, which equals 3 CSS pixels.
    if (col->rule_width)
      apply_length(l.column_rule_width, *col->rule_width, p.layout->column_rule_width,
                   LengthValue::absolute(Pt::from_milli(2250)));
    if (col->rule_style) {
      // Styles numbered 8 and above draw no line. They are recorded as solid but not visible, so
      // readers must check column_rule_visible before the style.
      const bool visible = uint8_t(*col->rule_style) < 8;
      l.column_rule_style = visible ? *col->rule_style : css::BorderStyle::Solid;
      l.column_rule_visible = visible;
    }
    if (col->rule_color) {
      const css::LineColor& lc = *col->rule_color;
      switch (lc.kind) {
        case css::LineColorKind::Rgb: l.column_rule_color = Rgb{lc.r, lc.g, lc.b}; break;
        case css::LineColorKind::Rgba: l.column_rule_color = flatten(lc.r, lc.g, lc.b, lc.alpha); break;
        case css::LineColorKind::Inherit:
          l.column_rule_color = p.layout->column_rule_color ? p.layout->column_rule_color : p.color;
          break;
        default: l.column_rule_color.reset(); break;
      }
    }
  }
  // Gaps.
  if (al) {
    // Handles a length first and a text second, so a length clears older text without removing one
    // that arrives in the same slot.
    auto gap = [&](const css::LengthSlot& slot, LengthValue LayoutGroup::*field,
                   std::optional<std::string> PendingTexts::*pending) {
      if (const LengthValue* l = slot.length()) {
        apply_length(s.layout.edit().*field, *l, (*p.layout).*field, kZero);
        if ((*s.pending).*pending) s.pending.edit().*pending = std::nullopt;
      }
      if (const css::PendingVarLength* pv = slot.pending()) s.pending.edit().*pending = pv->text;
    };
    gap(al->row_gap, &LayoutGroup::row_gap, &PendingTexts::row_gap);
    // The column gap is stored in the field called gap, while the row gap has a field of its own
    // name.
    gap(al->column_gap, &LayoutGroup::gap, &PendingTexts::gap);
    // The normal flag is updated only with the gap itself; a block that sets just the row gap must
    // not alter it.
    if (!al->column_gap.empty()) s.layout.edit().column_gap_normal = al->column_gap_normal;
  }
  // Grid.
  if (const css::GridSlots* g = c.sp.grid.get()) {
    LayoutGroup& l = s.layout.edit();
    auto axis = [&](const std::optional<css::GridAxisTemplate>& t, std::optional<uint64_t>& count,
                    css::TrackList& tracks, bool& subgrid, std::optional<std::string> PendingTexts::*pending,
                    css::LineNames& names, std::optional<css::AutoRepeat>& repeat) {
      if (!t) return;
      // With pending text the function stops before the tracks, so the axis keeps its earlier
      // tracks, names and repeat until the text is resolved.
      if (t->pending) {
        s.pending.edit().*pending = t->pending;
        return;
      }
      count = t->track_count ? std::optional<uint64_t>(t->track_count) : std::nullopt;
      tracks = t->tracks;
      // An explicit track list decides the count: four tracks give 4, whatever track_count said.
      // The given count matters only when the list is empty.
      if (!tracks.empty()) count = tracks.size();
      subgrid = t->subgrid;
      if ((*s.pending).*pending) s.pending.edit().*pending = std::nullopt;
      names = t->line_names;
      repeat = t->auto_repeat;
    };
    axis(g->columns, l.grid_columns, l.grid_template_columns, l.grid_template_columns_subgrid,
         &PendingTexts::grid_template_columns, l.grid_column_line_names, l.grid_column_auto_repeat);
    axis(g->rows, l.grid_rows, l.grid_template_rows, l.grid_template_rows_subgrid, &PendingTexts::grid_template_rows,
         l.grid_row_line_names, l.grid_row_auto_repeat);
    if (g->auto_columns) l.grid_auto_columns = *g->auto_columns;
    if (g->auto_rows) l.grid_auto_rows = *g->auto_rows;
    if (g->auto_flow) l.grid_auto_flow = *g->auto_flow;
    if (g->areas) l.grid_template_areas = *g->areas;
    if (g->column_start) l.grid_column_start_line = *g->column_start;
    if (g->column_end) l.grid_column_end_line = *g->column_end;
    if (g->row_start) l.grid_row_start_line = *g->row_start;
    if (g->row_end) l.grid_row_end_line = *g->row_end;
    if (g->area_name) {
      // The name auto means that no area is named and is stored as absent, so it cannot be looked
      // up as an area called auto.
      if (*g->area_name == "auto") l.grid_area_name.reset();
      else l.grid_area_name = *g->area_name;
    }
    if (g->column_start) l.grid_column_start = g->column_start_number ? std::optional<uint64_t>(g->column_start_number) : std::nullopt;
    if (g->row_start) l.grid_row_start = g->row_start_number ? std::optional<uint64_t>(g->row_start_number) : std::nullopt;
  }
  if (const css::FlexSlots* f = c.sp.flex.get()) {
    // Flex factors have no upper limit here, but negative values and NaN become 0, so that sums of
    // factors stay meaningful.
    auto non_negative = [](float v) { return std::isnan(v) || v < 0 ? 0.0f : v; };
    if (f->grow) s.layout.edit().flex_grow = non_negative(*f->grow);
    if (f->shrink) s.layout.edit().flex_shrink = non_negative(*f->shrink);
  }
  // Overflow and replaced content.
  if (b) {
    const bool horizontal = s.writing_mode == kHorizontalTb;
    bool any = false;
    if (b->overflow_x) s.overflow_x = *b->overflow_x, any = true;
    if (b->overflow_y) s.overflow_y = *b->overflow_y, any = true;
    // Inline overflow is the x axis in horizontal text and the y axis otherwise; the block axis
    // takes the other one. Both run after the physical values and win over them.
    if (b->overflow_inline) (horizontal ? s.overflow_x : s.overflow_y) = *b->overflow_inline, any = true;
    if (b->overflow_block) (horizontal ? s.overflow_y : s.overflow_x) = *b->overflow_block, any = true;
    // The combined value is derived from both axes, so it is recomputed once after the last of the
    // four possible changes, and not at all if none was made.
    if (any) s.overflow = combined_overflow(s.overflow_x, s.overflow_y);
    if (b->overflow_clip_margin) apply_length(s.overflow_clip_margin, *b->overflow_clip_margin, p.overflow_clip_margin, kZero);
    if (b->scrollbar_gutter) s.scrollbar_gutter = *b->scrollbar_gutter;
  }
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get(); f && f->line_clamp)
    s.line_clamp = f->line_clamp->none() ? std::nullopt : std::optional<uint64_t>(f->line_clamp->lines);
  if (const css::ImageSlots* im = c.sp.images.get()) {
    if (im->object_fit) {
      if (const css::ObjectFit* v = std::get_if<css::ObjectFit>(&*im->object_fit)) s.object_fit = *v;
      else if (std::get<css::WideMarker>(*im->object_fit) == css::WideMarker::Inherit) s.object_fit = p.object_fit;
      else s.object_fit = css::ObjectFit::Fill;
    }
    if (im->image_rendering) {
      const auto v = *im->image_rendering;
      s.image_rendering = v == css::ImageRendering::Inherit ? p.image_rendering
                          : v == css::ImageRendering::Initial ? css::ImageRendering::Auto : v;
    }
    if (im->object_position) {
      if (const css::LayerPosition* v = std::get_if<css::LayerPosition>(&*im->object_position)) s.object_position = *v;
      else if (std::get<css::WideMarker>(*im->object_position) == css::WideMarker::Inherit)
        s.object_position = p.object_position;
      else s.object_position = ComputedStyle{}.object_position;
    }
  }
}

// Custom properties and the closing steps.
void step_custom_and_close(Ctx& c) {
  ComputedStyle& s = c.s;
  if (const css::CustomProperties* cp = c.sp.custom.get()) {
    // Holds views of the names in cp->raw, which the block keeps alive for the whole step. A
    // rejected name is skipped in the loops below, so its invalid value is not stored.
    std::vector<std::string_view> rejected;
    if (c.in.registrations && !c.in.registrations->empty()) {
      for (const auto& [name, text] : cp->raw) {
        // Only registered properties are checked, and against their raw text. Unregistered names
        // accept any value.
        auto it = c.in.registrations->find(name);
        if (it != c.in.registrations->end() && !registered_value_valid(it->second.syntax, text))
          rejected.push_back(name);
      }
    }
    auto skip = [&](std::string_view name) {
      return std::find(rejected.begin(), rejected.end(), name) != rejected.end();
    };
    CustomMaps& m = s.custom.edit();
    // A property has one type at a time, so storing it under one type erases it from maps of other
    // types. If --a was a length and is now a font family, the old length must not be found any
    // more.
    auto drop = [](auto& map, const std::string& name) {
      auto it = map.find(name);
      if (it != map.end()) map.erase(it);
    };
    for (const auto& [name, v] : cp->lengths) {
      if (skip(name)) continue;
      m.custom_lengths[name] = v;
      drop(m.custom_colors, name), drop(m.custom_color_alphas, name), drop(m.custom_texts, name),
          drop(m.custom_font_families, name);
    }
    for (const auto& [name, v] : cp->colors) {
      if (skip(name)) continue;
      m.custom_colors[name] = Rgb{v[0], v[1], v[2]};
      drop(m.custom_lengths, name), drop(m.custom_texts, name), drop(m.custom_font_families, name);
    }
    for (const auto& [name, v] : cp->color_alphas)
      if (!skip(name)) m.custom_color_alphas[name] = v;
    for (const auto& [name, v] : cp->texts) {
      if (skip(name)) continue;
      m.custom_texts[name] = v;
      drop(m.custom_lengths, name), drop(m.custom_colors, name), drop(m.custom_color_alphas, name),
          drop(m.custom_font_families, name);
    }
    // Raw text is kept in addition to the typed value, so nothing is dropped from the typed maps
    // here.
    for (const auto& [name, v] : cp->raw)
      if (!skip(name)) m.custom_raw_values[name] = v;
    for (const auto& [name, v] : cp->font_families) {
      if (skip(name)) continue;
      m.custom_font_families[name] = v;
      drop(m.custom_lengths, name), drop(m.custom_colors, name), drop(m.custom_color_alphas, name),
          drop(m.custom_texts, name);
    }
    for (std::string_view name : rejected) {
      // A rejected value does not leave the earlier one in force: the property is removed, then
      // set to its registered initial value if there is one. The lookup cannot fail, because a
      // name is rejected only after being found in the registrations.
      remove_custom_property(s, name);
      auto it = c.in.registrations->find(std::string(name));
      if (it->second.initial_value) set_custom_property(s, name, *it->second.initial_value);
    }
  }
  // Pending side texts of margins, paddings and border widths.
  auto pending_group = [&](const css::SideGroup* physical, const css::SideGroup* logical,
                           std::array<LengthValue, 4> BoxGroup::*field) {
    auto any_pending = [](const css::SideGroup* group) {
      if (group)
        for (const css::LengthSlot& side : group->sides)
          if (side.pending()) return true;
      return false;
    };
    // Most blocks have no pending sides, and returning here saves copying four lengths and
    // comparing them.
    if (!any_pending(physical) && !any_pending(logical)) return;
    // Resolved only now, after the custom properties of this block are stored, so that a margin
    // can use a variable declared beside it. The copy is written back only if an edge changed.
    std::array<LengthValue, 4> g = (*s.box).*field;
    const std::array<LengthValue, 4>& parent = (*c.parent.box).*field;
    static constexpr int kSideOfSlot[4] = {1, 2, 3, 0};
    if (physical)
      for (int i = 0; i < 4; ++i)
        if (const css::PendingVarLength* pv = physical->sides[i].pending())
          resolve_pending_side(g, kSideOfSlot[i], *pv, parent, s, c.budget);
    if (logical)
      for (int i = 0; i < 4; ++i)
        if (const css::PendingVarLength* pv = logical->sides[i].pending())
          resolve_pending_side(g, physical_side(i, s.writing_mode, s.direction), *pv, parent, s, c.budget);
    if (g != (*s.box).*field) s.box.edit().*field = g;
  };
  pending_group(c.sp.margin.get(), c.sp.margin_logical.get(), &BoxGroup::margin);
  pending_group(c.sp.padding.get(), c.sp.padding_logical.get(), &BoxGroup::padding);
  if (const css::BorderSlots* b = c.sp.border.get()) {
    // Border widths were already tried during the replay in step_borders, before this block's
    // custom properties were stored. The slots that still hold text are resolved again with them
    // in place.
    std::array<LengthValue, 4> g = s.box->border_width;
    static constexpr int kSideOfId[9] = {-1, 1, 2, 3, 0, -1, -1, -1, -1};
    for (uint8_t id = 1; id <= 8; ++id) {
      const css::PendingVarLength* pv = b->side(id).width.pending();
      if (!pv) continue;
      // Ids 1 to 4 are top, right, bottom, left and go through the table. Ids 5 to 8 are the
      // logical sides, and subtracting 5 gives the index physical_side expects: 6 becomes 1,
      // inline-end.
      const int side = id <= 4 ? kSideOfId[id] : physical_side(id - 5, s.writing_mode, s.direction);
      resolve_pending_side(g, side, *pv, c.parent.box->border_width, s, c.budget);
    }
    if (g != s.box->border_width) s.box.edit().border_width = g;
  }
  // At least one line must stay on each side of a break, so a count of 0 is raised here, whichever
  // way it reached the style.
  if (s.orphans == 0) s.orphans = 1;
  if (s.widows == 0) s.widows = 1;
  // step_fonts_size refuses negative sizes but falls back on the parent's size without checking
  // it, so a negative one can still arrive and is replaced by the root size.
  if (s.font_size < Pt()) s.font_size = c.in.root_font_size;
}

}  // namespace

void apply_cascaded_declarations(ComputedStyle& style, const css::SpecifiedValues& specified,
                                 const ApplyInputs& inputs) {
  // Serves when the caller supplies no budget; it then covers this one call. A caller that passes
  // its own shares it with the pending texts resolved here. inputs.parent is dereferenced on the
  // next line and must not be null.
  VarBudget local;
  Ctx c{style, specified, inputs, *inputs.parent, inputs.budget ? *inputs.budget : local};
  // The order below is part of the result. Moving step_direction after step_box would map logical
  // margins with the old writing mode, and moving step_color later would give backgrounds and
  // decorations the old colour.
  step_fonts_size(c);                // 1
  step_color(c);                     // 2
  step_background(c);                // 3
  step_font_family_weight(c);        // 4
  step_text_transform(c);
  step_transforms(c);                // 5
  step_decoration(c);                // 6
  step_content(c);                   // 7
  step_breaking_lists(c);            // 8
  step_spacing_breaks(c);            // 9
  step_direction(c);                 // 10
  step_box(c);                       // 11
  step_text_align(c);                // 12
  step_borders(c);                   // 13
  step_outline_tables_radius(c);     // 14
  step_box_shadow(c);                // 15
  step_filters(c);                   // 16
  step_layout(c);                    // 17
  // Comes last, because the pending sides it resolves need both the final writing mode and the
  // custom properties it has just stored.
  step_custom_and_close(c);
}

// Corner index 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left of a
// logical corner 0 start-start, 1 start-end, 2 end-start, 3 end-end.
int logical_corner(int kind, uint8_t wm, uint8_t dir) {
  // The table is read as corner kind, then writing mode, then direction. For start-end in
  // vertical-rl with left-to-right text, row 1, column 1 and entry 0 give bottom-right.
  enum { TL, TR, BR, BL };
  static constexpr int kTable[4][4][2] = {
      // horizontal-tb ltr/rtl, vertical-rl & sideways-rl, vertical-lr, sideways-lr
      {{TL, TR}, {TR, BR}, {TL, BL}, {BL, TL}},  // start-start
      {{TR, TL}, {BR, TR}, {BL, TL}, {TL, BL}},  // start-end
      {{BL, BR}, {TL, BL}, {TR, BR}, {BR, TR}},  // end-start
      {{BR, BL}, {BL, TL}, {BR, TR}, {TR, BR}},  // end-end
  };
  // A writing mode that is not named here falls into the last column, the one for sideways-lr.
  const int column = wm == kHorizontalTb ? 0 : wm == kVerticalRl || wm == kSidewaysRl ? 1 : wm == kVerticalLr ? 2 : 3;
  // The mask keeps the kind within the four rows, and a direction other than 1 is read as left to
  // right, so no argument can index outside the table.
  return kTable[kind & 3][column][dir == 1 ? 1 : 0];
}

}  // namespace miraloten::style
