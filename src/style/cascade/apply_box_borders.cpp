// Application steps of the box and its borders: margins, padding and sizes with
// their logical sides, the borders replayed in the order written, outline,
// table fields, radii and box-decoration-break.
#include "style/cascade/apply_steps.h"

#include <cmath>

namespace miraloten::style {

// Corner index 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left of a
// logical corner 0 start-start, 1 start-end, 2 end-start, 3 end-end.
int logical_corner(int kind, uint8_t wm, uint8_t dir) {
  // The order runs clockwise from top-left, so an entry of the table is directly the corner index
  // that callers use on the radii. Reordering the names would send radii to the wrong corners.
  enum { TL, TR, BR, BL };
  static constexpr int kTable[4][4][2] = {
      // horizontal-tb ltr/rtl, vertical-rl & sideways-rl, vertical-lr, sideways-lr
      {{TL, TR}, {TR, BR}, {TL, BL}, {BL, TL}},  // start-start
      {{TR, TL}, {BR, TR}, {BL, TL}, {TL, BL}},  // start-end
      {{BL, BR}, {TL, BL}, {TR, BR}, {BR, TR}},  // end-start
      {{BR, BL}, {BL, TL}, {BR, TR}, {TR, BR}},  // end-end
  };
  // Writing modes other than the three tested here fall into the last column. For example,
  // end-start (kind 2) in vertical-rl with ltr reads row 2, column 1, entry 0, which is TL, so 0
  // is returned.
  const int column = wm == kHorizontalTb ? 0 : wm == kVerticalRl || wm == kSidewaysRl ? 1 : wm == kVerticalLr ? 2 : 3;
  // The mask keeps the row inside the table for any kind, and any direction other than 1 reads as
  // ltr.
  return kTable[kind & 3][column][dir == 1 ? 1 : 0];
}

}  // namespace miraloten::style

namespace miraloten::style::apply_steps {

namespace {

// One side group's physical then logical sides.
void apply_side_group(Ctx& c, const css::SideGroup* physical, const css::SideGroup* logical,
                      std::array<LengthValue, 4> BoxGroup::*field) {
  // Leaving before edit() matters: a block with neither group must not unshare the box group.
  if (!physical && !logical) return;
  std::array<LengthValue, 4>& edges = c.s.box.edit().*field;
  const std::array<LengthValue, 4>& parent = (*c.parent.box).*field;
  if (physical)
    for (size_t i = 0; i < 4; ++i)
      if (const css::CompactLength* l = physical->sides[i].stored_length()) apply_length(edges[i], *l, parent[i], kZero);
  // Logical sides (inline-start, inline-end, block-start, block-end) onto their physical slots.
  if (logical)
    for (int i = 0; i < 4; ++i)
      if (const css::CompactLength* l = logical->sides[i].stored_length()) {
        // Logical sides are written after the physical ones, so they win when both reach one slot.
        // The slot comes from this element's writing mode and direction, which must be settled
        // before this step, and the parent's value is read from that same physical slot whatever
        // the parent's own writing mode is.
        const size_t slot = box_slot_of_side(physical_side(i, c.s.writing_mode, c.s.direction));
        apply_length(edges[slot], *l, parent[slot], kZero);
      }
}

// The order must match the physical size indices of the block's size slots, because both the loop
// index and the result of target() select a member here.
LengthValue BoxGroup::*const kSizeFields[6] = {&BoxGroup::width,     &BoxGroup::height,    &BoxGroup::min_width,
                                               &BoxGroup::min_height, &BoxGroup::max_width, &BoxGroup::max_height};
// Kept parallel to kSizeFields: one index must name the same dimension in both tables, or a new
// length would clear the pending text of another size.
PendingText PendingTexts::*const kSizePending[6] = {
    &PendingTexts::width,      &PendingTexts::height,    &PendingTexts::min_width,
    &PendingTexts::min_height, &PendingTexts::max_width, &PendingTexts::max_height};

}  // namespace

// Sizes are applied in layers: stored physical lengths, stored logical lengths, then pending
// texts. Writing the texts last keeps the clearing done for stored lengths from erasing a text
// that this same block supplies.
void step_box(Ctx& c) {
  ComputedStyle& s = c.s;
  apply_side_group(c, c.sp.margin.get(), c.sp.margin_logical.get(), &BoxGroup::margin);
  apply_side_group(c, c.sp.padding.get(), c.sp.padding_logical.get(), &BoxGroup::padding);
  const css::SizeSlots* sz = c.sp.sizes.get();
  if (!sz) return;
  const BoxGroup& pb = *c.parent.box;
  // Physical sizes: kWidth, kHeight, kMinWidth, kMinHeight, kMaxWidth, kMaxHeight.
  for (size_t i = 0; i < 6; ++i) {
    if (const css::CompactLength* l = sz->sizes[i].stored_length()) {
      apply_length(s.box.edit().*kSizeFields[i], *l, pb.*kSizeFields[i], kAuto);
      // A text left by an earlier block must not outlive the length that replaces it. The test
      // reads through the shared group first, so the texts are unshared only when there is
      // something to clear.
      if ((*s.pending).*kSizePending[i]) s.pending.edit().*kSizePending[i] = std::nullopt;
    }
  }
  if (sz->aspect_ratio) {
    switch (sz->aspect_ratio->kind) {
      case css::AspectRatioKind::Ratio: s.box.edit().aspect_ratio = sz->aspect_ratio->ratio; break;
      case css::AspectRatioKind::Inherit: s.box.edit().aspect_ratio = pb.aspect_ratio; break;
      default: s.box.edit().aspect_ratio.reset(); break;
    }
  }
  // Logical sizes: kBlockSize, kInlineSize, kMinBlockSize, kMinInlineSize,
  // kMaxBlockSize, kMaxInlineSize map onto the physical index of their axis.
  const bool horizontal = s.writing_mode == kHorizontalTb;
  // Turns a logical size into its physical index. In a vertical mode kMinBlockSize is not on the
  // inline axis and horizontal is false, so the two agree and the width axis is chosen; level 1
  // then gives kMinWidth.
  auto target = [&](size_t logical) -> size_t {
    const bool inline_axis = logical == css::kInlineSize || logical == css::kMinInlineSize ||
                             logical == css::kMaxInlineSize;
    // Equality covers both cases at once: the inline axis is the width in horizontal text, and the
    // block axis is the width in vertical text.
    const bool width_axis = inline_axis == horizontal;
    const size_t level = logical == css::kBlockSize || logical == css::kInlineSize ? 0
                         : logical == css::kMinBlockSize || logical == css::kMinInlineSize ? 1 : 2;
    static constexpr size_t kWidthIdx[3] = {css::kWidth, css::kMinWidth, css::kMaxWidth};
    static constexpr size_t kHeightIdx[3] = {css::kHeight, css::kMinHeight, css::kMaxHeight};
    return width_axis ? kWidthIdx[level] : kHeightIdx[level];
  };
  // The order within this list has no effect on the result, since the six logical sizes map to six
  // different physical ones in any writing mode.
  static constexpr size_t kLogical[6] = {css::kInlineSize, css::kBlockSize, css::kMinInlineSize,
                                         css::kMaxInlineSize, css::kMinBlockSize, css::kMaxBlockSize};
  for (size_t logical : kLogical) {
    if (const css::CompactLength* l = sz->sizes[logical].stored_length()) {
      const size_t i = target(logical);
      apply_length(s.box.edit().*kSizeFields[i], *l, pb.*kSizeFields[i], kAuto);
      if ((*s.pending).*kSizePending[i]) s.pending.edit().*kSizePending[i] = std::nullopt;
    }
  }
  for (size_t i = 0; i < 6; ++i) {
    if (const css::PendingVarLength* pv = sz->sizes[i].pending()) {
      // The field falls back to kAuto so that no length from an earlier block stands in while the
      // text is still unresolved.
      s.box.edit().*kSizeFields[i] = kAuto;
      s.pending.edit().*kSizePending[i] = pv->text;
    }
  }
  for (size_t logical : kLogical)
    if (const css::PendingVarLength* pv = sz->sizes[logical].pending())
      s.pending.edit().*kSizePending[target(logical)] = pv->text;
}

// The block's border declarations are replayed in the order written (the
// block keeps longhands and shorthands in one history), so the last
// declaration of a side wins; a whole-border colour also sets border_color.
void step_borders(Ctx& c) {
  const css::BorderSlots* b = c.sp.border.get();
  if (!b) return;
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  const BoxGroup& pb = *p.box;
  // The box group made writable once for the block (nothing below shares it again).
  BoxGroup* writable = nullptr;
  // Calls edit() on first use and then reuses the pointer, so a history holding only pending
  // whole-border colours never asks for a writable box group here.
  auto box = [&]() -> BoxGroup& {
    if (!writable) writable = &s.box.edit();
    return *writable;
  };
  for (const css::BorderAssignment& a : b->history) {
    const SideList sides = side_list(a.side, s.writing_mode, s.direction);
    // A whole-border colour is handled apart from the side loop because it also writes the shared
    // border_color and the current-colour mask, which must agree with the four sides.
    if (a.component == css::BorderComponent::Color && a.side == css::kBorderAllPhysical) {
      if (const css::LineColor* lc = std::get_if<css::LineColor>(&a.color)) {
        Rgb rgb;
        float alpha = 1;
        switch (lc->kind) {
          case css::LineColorKind::Rgb: rgb = {lc->r, lc->g, lc->b}; break;
          case css::LineColorKind::Rgba: rgb = {lc->r, lc->g, lc->b}, alpha = lc->alpha; break;
          case css::LineColorKind::Inherit:
            // A parent without a border colour of its own hands down its text colour, not this
            // element's.
            rgb = pb.border_color ? *pb.border_color : p.color;
            alpha = pb.border_side_alphas[0];
            break;
          case css::LineColorKind::Initial: break;
          case css::LineColorKind::CurrentColor: rgb = s.color; break;
        }
        // NaN is tested first because std::clamp would return it unchanged. An alpha of 1.7
        // becomes 1, -0.5 becomes 0 and NaN becomes 0.
        alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
        BoxGroup& w = box();
        w.border_color = rgb;
        w.border_side_colors.fill(rgb);
        w.border_side_alphas.fill(alpha);
        // Assigned rather than merged, so a fixed colour drops the current-colour marks that an
        // earlier declaration left.
        w.border_current_colors = lc->kind == css::LineColorKind::CurrentColor ? 0x1F : 0;
        const PendingTexts& pt = *s.pending;
        // A resolved colour for the whole border replaces the general text and those of the four
        // sides; if one stayed, it would still speak for a declaration that has lost.
        if (pt.border_color || pt.border_top_color || pt.border_right_color || pt.border_bottom_color ||
            pt.border_left_color) {
          PendingTexts& w2 = s.pending.edit();
          w2.border_color.reset();
          w2.border_top_color.reset(), w2.border_right_color.reset(), w2.border_bottom_color.reset(),
              w2.border_left_color.reset();
        }
      } else {
        // Only the texts change here, and the colours already in the box group stay as they are. A
        // later side declaration in the history can then replace the text of its own side alone.
        PendingTexts& pt = s.pending.edit();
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
            apply_length(box().border_width[slot], *l, pb.border_width[slot], kZero);
          } else {
            const css::PendingVarLength pv{std::get<std::string>(a.width), 1.0f};
            // The pending width is resolved on a copy, which is compared with the current widths
            // before box() is called. A resolution that changes nothing therefore leaves the group
            // shared. Reading through s.box also sees widths written earlier in this loop.
            std::array<LengthValue, 4> g = s.box->border_width;
            resolve_pending_side(g, side, pv, pb.border_width, s, c.budget);
            if (g != s.box->border_width) box().border_width = g;
          }
          break;
        case css::BorderComponent::Style: box().border_style[slot] = a.style; break;
        case css::BorderComponent::Color:
          if (const css::LineColor* lc = std::get_if<css::LineColor>(&a.color)) {
            apply_border_side_color(s, side, *lc, p);
            // A later side colour cancels an earlier pending text of the side
            // (the initial texts hold none).
            if (!s.pending.is_initial()) set_pending_border_side_color(s, side, std::nullopt);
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
    // The offset is either a length or a text. A length cancels an older text, while a text leaves
    // the previous length in the box group.
    if (const css::CompactLength* l = o->offset.stored_length()) {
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
        // The outline colour is stored without a separate alpha, unlike the border sides, so the
        // alpha has to be folded into the colour here.
        case css::LineColorKind::Rgba: w.outline_color = flatten(lc.r, lc.g, lc.b, lc.alpha); break;
        // If the parent has no outline colour, its text colour is stored as a fixed value. With
        // red text on the parent and blue on this element, the inherited outline is red.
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
    // The radii hold four horizontal values followed by four vertical ones in the same corner
    // order, so corner 2 writes entries 2 and 6. Both the box group and the radii inside it are
    // shared, so each needs its own edit().
    auto set_corner = [&](int corner, const LengthValue& h, const LengthValue& v) {
      BoxGroup& w = s.box.edit();
      css::BorderRadii& radii = w.border_radius.edit();
      radii[corner] = h;
      radii[corner + 4] = v;
    };
    // When there is a history it is replayed and the plain radii are ignored. Replay order
    // matters, because a whole assignment overwrites the corners set before it.
    if (!r->history.empty() || r->radii) {
      if (!r->history.empty()) {
        for (const css::RadiusAssignment& a : r->history) {
          if (a.whole) {
            s.box.edit().border_radius = a.radii;
            continue;
          }
          int corner = a.corner.corner;
          // Corner codes from 4 up are logical. Code 6 becomes kind 2, end-start, which in
          // horizontal ltr text is bottom-left, so entries 3 and 7 are written.
          if (corner >= 4) corner = logical_corner(corner - 4, s.writing_mode, s.direction);
          set_corner(corner, a.corner.horizontal, a.corner.vertical);
        }
      } else {
        s.box.edit().border_radius = *r->radii;
      }
      if (s.pending->border_radius) s.pending.edit().border_radius.reset();
    }
    // Written after the clearing above, so the block's own text survives even when the block also
    // sets radii.
    if (r->pending) s.pending.edit().border_radius = r->pending;
  }
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get(); f && f->box_decoration_break)
    s.box_decoration_break = *f->box_decoration_break;
  if (const css::BorderImageGroup* g = c.sp.border_image.get()) apply_border_image_field(s.box, &BoxGroup::border_image, *g);
}

}  // namespace miraloten::style::apply_steps
