/*
 * Copies selected properties of a computed style back from a snapshot and then settles the box
 * group. The main routine tests one flag per property and works in a fixed order: colour comes
 * before the values that follow it, and writing mode and direction come before the logical sides
 * that are mapped through them. Properties that also carry a pending text get value and text back
 * together. When a border width or style was touched, the last step zeroes the widths of unstyled
 * sides, derives the shared border colour and tries to share the resulting group with a recently
 * finished equal one.
 */
#include "style/cascade/revert.h"

#include <array>
#include <cmath>
#include <cstring>

#include "style/cascade/apply.h"

namespace miraloten::style {

using css::LengthKind;
using css::LengthValue;
using css::RevertFlag;

namespace {

// The limit is 2^-23, about 1.19e-7: 1e-7 counts as zero and 2e-7 does not. Because the comparison
// is negated, a NaN counts as zero too.
bool small(float x) { return !(std::fabs(x) > 0x1p-23f); }

}  // namespace

// Each component has to vanish by itself. A calc of 12pt minus 1em is not zero here, although it
// would cancel at a 12pt font size, because no font size is known at this point.
bool border_width_is_zero(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Absolute: return v.absolute_pt() == Pt();
    case LengthKind::Percent:
    case LengthKind::Em:
    case LengthKind::Rem: return small(v.number());
    case LengthKind::Calc: {
      const css::CalcLength c = v.calc_length();
      return c.abs == Pt() && small(c.percent) && small(c.em) && small(c.rem);
    }
    case LengthKind::FontRelative: {
      const css::FontRelativeLength f = v.font_relative_length();
      return f.base.abs == Pt() && small(f.base.percent) && small(f.base.em) && small(f.base.rem) && small(f.ex) &&
             small(f.ch) && small(f.cap) && small(f.lh) && small(f.rlh);
    }
    // A clamp with font bounds cannot be judged without a font, so it counts as non-zero.
    // Otherwise it is resolved with zero for all three reference lengths: a lower bound of 2pt
    // gives 2pt and so is not zero.
    case LengthKind::Clamped:
      return !v.clamped_length().has_font_bounds() && css::resolve_length(v, Pt(), Pt(), Pt()) == Pt();
    // Kinds not listed above carry no width that is tested here and are reported as zero.
    default: return true;
  }
}

namespace {

// Whether the length is the absolute zero that the widths start at.
bool is_zero_pt(const LengthValue& v) { return v.kind() == LengthKind::Absolute && v.absolute_pt() == Pt(); }

// Looks first and edits only when some width must change, so a group that is already settled is
// not opened for writing and can stay shared. Then it tries to fill in the border colour.
void finalize_box(ComputedStyle& style) {
  const BoxGroup& b = *style.box;
  bool change = !b.outline_visible && !is_zero_pt(b.outline_width);
  for (size_t i = 0; i < 4; ++i)
    if ((b.border_style[i] == css::BorderStyle::None || b.border_style[i] == css::BorderStyle::Hidden) &&
        !is_zero_pt(b.border_width[i]))
      change = true;
  if (change) {
    BoxGroup& w = style.box.edit();
    for (size_t i = 0; i < 4; ++i)
      if (w.border_style[i] == css::BorderStyle::None || w.border_style[i] == css::BorderStyle::Hidden)
        w.border_width[i] = LengthValue::absolute(Pt());
    if (!w.outline_visible) w.outline_width = LengthValue::absolute(Pt());
  }
  // Read again, because edit() may have given the style a group of its own, and b would then still
  // refer to the former one.
  const BoxGroup& f = *style.box;
  // A shared colour that is already set wins; the search below only fills an absent one.
  if (f.border_color) return;
  std::optional<Rgb> candidate;
  for (size_t i = 0; i < 4; ++i) {
    const LengthValue& w = f.border_width[i];
    // Sides without width do not take part, so their colours cannot prevent a shared one. With
    // widths 1pt, 0, 1pt, 0 and colours red, blue, red, blue the result is red.
    if (w.kind() == LengthKind::Absolute ? is_zero_pt(w) : border_width_is_zero(w)) continue;
    const OptionalRgb& c = f.border_side_colors[i];
    // A side that has width but no colour of its own leaves the shared colour absent, even if the
    // other sides agree.
    if (!c) return;
    if (!candidate) candidate = *c;
    else if (!(*c == *candidate)) return;
  }
  // With no side of non-zero width there is no candidate, and the group is not opened for writing.
  if (candidate) style.box.edit().border_color = candidate;
}

// The initial group as finalize_box leaves it (the outline width zero), one
// shared group for the process: styles that set nothing of the group take
// it rather than a copy of their own.
const Cow<BoxGroup>& finalized_initial_box() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // group can be handed out without a lock of its own.
  static const Cow<BoxGroup> group = [] {
    ComputedStyle s;
    finalize_box(s);
    return s.box;
  }();
  return group;
}

// The box groups last finished on this thread: elements mostly repeat the
// boxes of the elements before them, and a style that takes an equal group
// from here frees its own copy at once (and a dropped style later lowers one
// count instead of freeing a group).
struct RecentBoxGroups {
  static constexpr size_t kCount = 8;
  std::array<Cow<BoxGroup>, kCount> groups;
  // The slot to overwrite next; the slots are used as a ring.
  size_t next = 0;
};

// Equal bytes are equal values: a group copied from another and written
// the same way mostly matches byte for byte; else (padding bytes may differ)
// the fields are compared.
bool same_box(const BoxGroup& a, const BoxGroup& b) {
  // The byte test also accepts groups holding the same NaN bits, for instance in the side alphas,
  // which a plain float comparison would call unequal.
  return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(BoxGroup)) == 0 || a == b;
}

// Call it only with a finished box: the group may be stored here and given to later styles on this
// thread.
void share_recent_box(ComputedStyle& style) {
  // One set per thread, so searching and replacing need no locking.
  thread_local RecentBoxGroups recent;
  const BoxGroup& b = *style.box;
  for (const Cow<BoxGroup>& g : recent.groups) {
    // The style already uses a remembered group; storing it again would waste a slot.
    if (g.shares_with(style.box)) return;
    if (!g.is_initial() && same_box(*g, b)) {
      BoxGroup::keep_spare(style.box.share_value_of(g));
      return;
    }
  }
  // No equal group was found, so this one takes the oldest slot. After slot 7 the index returns to
  // 0, and the ninth distinct group replaces the first.
  recent.groups[recent.next] = style.box;
  recent.next = (recent.next + 1) % RecentBoxGroups::kCount;
}

}  // namespace

void finalize_border_widths(ComputedStyle& style) {
  // An untouched group would always finish the same way, so the prepared one is taken and both the
  // checks and the search are skipped.
  if (style.box.is_initial()) {
    style.box = finalized_initial_box();
    return;
  }
  // Finishing comes first so that the search compares settled groups: two boxes that differ only
  // in the width of a side styled none become equal here and can be shared.
  finalize_box(style);
  share_recent_box(style);
}

// Gives one side a concrete colour, taken from the first of three places in the snapshot that has
// one: the side itself, the shared border colour, the text colour. A side with no colour under a
// shared blue becomes blue; with neither, it takes the snapshot's text colour, not the current
// one.
void revert_border_side_color(ComputedStyle& style, int side, const ComputedStyle& snapshot) {
  const size_t slot = box_slot_of_side(side);
  const BoxGroup& sb = *snapshot.box;
  Rgb c = sb.border_side_colors[slot] ? *sb.border_side_colors[slot]
          : sb.border_color           ? *sb.border_color
                                      : snapshot.color;
  BoxGroup& w = style.box.edit();
  w.border_side_colors[slot] = c;
  const float a = sb.border_side_alphas[slot];
  // NaN is tested first because std::clamp would pass it through. NaN becomes 0, 1.5 becomes 1 and
  // 0.4 stays as it is.
  w.border_side_alphas[slot] = std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 1.0f);
  const PendingTexts& sp = *snapshot.pending;
  PendingText text;
  const PendingText* side_text = side == 1 ? &sp.border_top_color
                                                : side == 2 ? &sp.border_right_color
                                                : side == 3 ? &sp.border_bottom_color
                                                            : &sp.border_left_color;
  // The text is chosen in the same order as the colour, side before shared. When the snapshot has
  // neither, the empty text is handed on.
  if (*side_text) text = *side_text;
  else if (sp.border_color) text = sp.border_color;
  set_pending_border_side_color(style, side, std::move(text));
}

// Member pointers select the length and its pending text once, so both copies are sure to concern
// the same side. Any number other than 1, 2 or 3 selects the left side.
void revert_inset_side(ComputedStyle& style, int side, const ComputedStyle& snapshot) {
  LengthValue BoxGroup::*field = side == 1   ? &BoxGroup::inset_top
                                 : side == 2 ? &BoxGroup::inset_right
                                 : side == 3 ? &BoxGroup::inset_bottom
                                             : &BoxGroup::inset_left;
  PendingText PendingTexts::*pending = side == 1   ? &PendingTexts::inset_top
                                                      : side == 2 ? &PendingTexts::inset_right
                                                      : side == 3 ? &PendingTexts::inset_bottom
                                                                  : &PendingTexts::inset_left;
  style.box.edit().*field = (*snapshot.box).*field;
  // Compared first so that equal texts do not open the pending group for writing.
  if ((*style.pending).*pending != (*snapshot.pending).*pending)
    style.pending.edit().*pending = (*snapshot.pending).*pending;
}

// The snapshot is only read. The order of the steps matters: s.color has to be final before the
// current-colour cases, and writing mode and direction before the logical ones. Flags that are not
// set leave their property alone, apart from values derived from a reverted one.
void revert_to_cascade_snapshot(ComputedStyle& s, const css::RevertLayerFlags& flags, const ComputedStyle& snap) {
  auto on = [&](RevertFlag f) { return flags.test(f); };
  if (on(RevertFlag::FontSynthesisWeight)) s.font_synthesis_weight = snap.font_synthesis_weight;
  if (on(RevertFlag::FontSynthesisStyle)) s.font_synthesis_style = snap.font_synthesis_style;
  if (on(RevertFlag::FontSynthesisSmallCaps)) s.font_synthesis_small_caps = snap.font_synthesis_small_caps;
  if (on(RevertFlag::FontSynthesisPosition)) s.font_synthesis_position = snap.font_synthesis_position;
  // The font synthesis flags are handled above this exit, so they take effect whatever empty()
  // reports.
  if (flags.empty()) return;
  // Restores one pending text, opening the group for writing only when the text differs. It
  // accompanies the value it belongs to, since a value from the snapshot beside a text from the
  // later cascade would disagree.
  auto pending = [&](PendingText PendingTexts::*field) {
    if ((*s.pending).*field != (*snap.pending).*field) s.pending.edit().*field = (*snap.pending).*field;
  };
  // 4 to 17.
  if (on(RevertFlag::Color)) {
    s.color = snap.color;
    pending(&PendingTexts::color);
    // Runs once the new colour is in place, so that what depends on it is brought up to date even
    // if its own flag is not set.
    refresh_color_followers(s);
  }
  if (on(RevertFlag::BackgroundColor)) {
    s.background = snap.background;
    s.background_color_raw = snap.background_color_raw;
    s.background_alpha = snap.background_alpha;
    s.background_is_current = snap.background_is_current;
    // The snapshot's stored background was made from the snapshot's colour. If only the background
    // is reverted while the colour went from red to blue, a current-colour background must become
    // blue, not red.
    if (s.background_is_current) s.background = s.background_color_raw = s.color;
    pending(&PendingTexts::background);
  }
  // The comma operator keeps both the value and its pending text under the one condition; a
  // semicolon there would make the second copy unconditional.
  if (on(RevertFlag::Width)) s.box.edit().width = snap.box->width, pending(&PendingTexts::width);
  if (on(RevertFlag::Height)) s.box.edit().height = snap.box->height, pending(&PendingTexts::height);
  if (on(RevertFlag::BoxSizing)) s.box_sizing = snap.box_sizing;
  if (on(RevertFlag::Display)) s.display = snap.display;
  if (on(RevertFlag::Visibility)) s.visibility = snap.visibility;
  if (on(RevertFlag::Position)) s.position = snap.position, s.running_name = snap.running_name;
  if (on(RevertFlag::Float)) s.float_ = snap.float_;
  if (on(RevertFlag::FootnotePolicy)) s.footnote_policy = snap.footnote_policy;
  if (on(RevertFlag::FootnoteDisplay)) s.footnote_display = snap.footnote_display;
  if (on(RevertFlag::Clear)) s.clear = snap.clear;
  if (on(RevertFlag::ZIndex)) s.z_index = snap.z_index, s.z_index_auto = snap.z_index_auto;
  if (on(RevertFlag::Perspective)) s.paint.edit().perspective = snap.paint->perspective;
  // 22 to 58.
  if (on(RevertFlag::Opacity)) s.opacity = snap.opacity, pending(&PendingTexts::opacity);
  if (on(RevertFlag::Filter)) s.paint.edit().paint_filter = snap.paint->paint_filter, s.filter_present = snap.filter_present;
  if (on(RevertFlag::BackdropFilter)) s.paint.edit().backdrop_filter = snap.paint->backdrop_filter;
  // One pass after both filters are copied serves either flag, and it comes after the colour step
  // so that it sees the final s.color.
  if (on(RevertFlag::Filter) || on(RevertFlag::BackdropFilter)) recolor_drop_shadows(s);
  if (on(RevertFlag::WillChange)) s.will_change_backdrop_root = snap.will_change_backdrop_root;
  if (on(RevertFlag::Mask)) s.mask_backdrop_root = snap.mask_backdrop_root;
  if (on(RevertFlag::ClipPath)) {
    PaintGroup& p = s.paint.edit();
    p.clip_path = snap.paint->clip_path;
    p.clip_path_box = snap.paint->clip_path_box;
    p.clip_path_inset = snap.paint->clip_path_inset;
  }
  if (on(RevertFlag::Clip)) s.paint.edit().clip = snap.paint->clip;
  if (on(RevertFlag::BoxShadow)) {
    PaintGroup& p = s.paint.edit();
    p.first_box_shadow = snap.paint->first_box_shadow;
    p.box_shadows = snap.paint->box_shadows;
  }
  if (on(RevertFlag::TextShadow))
    s.inherited.edit().text_shadow = snap.inherited->text_shadow, pending(&PendingTexts::text_shadow);
  if (on(RevertFlag::TextDecorationLine))
    s.text_decoration = snap.text_decoration, s.text_decoration_flag = snap.text_decoration_flag;
  if (on(RevertFlag::TextDecorationColor)) {
    s.text_decoration_color = snap.text_decoration_color;
    s.text_decoration_color_is_current = snap.text_decoration_color_is_current;
    pending(&PendingTexts::text_decoration_color);
    // Same rule as for the background: a decoration that follows the text colour takes the colour
    // of this style, not the one stored in the snapshot.
    if (s.text_decoration_color_is_current) s.text_decoration_color = s.color;
  }
  if (on(RevertFlag::TextDecorationThickness))
    s.text_decoration_thickness = snap.text_decoration_thickness, pending(&PendingTexts::text_decoration_thickness);
  if (on(RevertFlag::TextDecorationStyle)) s.text_decoration_style = snap.text_decoration_style;
  if (on(RevertFlag::TextDecorationSkipInk)) s.text_decoration_skip_ink = snap.text_decoration_skip_ink;
  if (on(RevertFlag::TextEmphasisStyle)) s.text_emphasis_style = snap.text_emphasis_style;
  if (on(RevertFlag::TextEmphasisColor)) {
    s.text_emphasis_color = snap.text_emphasis_color;
    s.text_emphasis_color_is_current = snap.text_emphasis_color_is_current;
    if (s.text_emphasis_color_is_current) s.text_emphasis_color = s.color;
  }
  if (on(RevertFlag::TextEmphasisPosition)) s.text_emphasis_position = snap.text_emphasis_position;
  if (on(RevertFlag::TextUnderlineOffset))
    s.text_underline_offset = snap.text_underline_offset, pending(&PendingTexts::text_underline_offset);
  if (on(RevertFlag::TextUnderlinePosition))
    s.text_underline_position = snap.text_underline_position, pending(&PendingTexts::text_underline_position);
  if (on(RevertFlag::TextOverflow)) s.text_overflow = snap.text_overflow;
  if (on(RevertFlag::TextIndent)) {
    s.text_indent = snap.text_indent;
    s.text_indent_hanging = snap.text_indent_hanging;
    s.text_indent_each_line = snap.text_indent_each_line;
  }
  if (on(RevertFlag::LetterSpacing)) s.letter_spacing = snap.letter_spacing;
  if (on(RevertFlag::WordSpacing)) s.word_spacing = snap.word_spacing;
  if (on(RevertFlag::TabSize)) s.tab_size = snap.tab_size;
  if (on(RevertFlag::TextAlign)) s.text_align = snap.text_align;
  if (on(RevertFlag::TextAlignLast)) s.text_align_last = snap.text_align_last;
  if (on(RevertFlag::TextJustify)) s.text_justify = snap.text_justify, pending(&PendingTexts::text_justify);
  if (on(RevertFlag::TextTransform)) s.text_transform = snap.text_transform;
  if (on(RevertFlag::WhiteSpace)) s.white_space = snap.white_space, pending(&PendingTexts::white_space);
  if (on(RevertFlag::TextWrapMode)) s.text_wrap_mode = snap.text_wrap_mode, pending(&PendingTexts::text_wrap_mode);
  if (on(RevertFlag::TextWrapStyle)) s.text_wrap_style = snap.text_wrap_style, pending(&PendingTexts::text_wrap_style);
  if (on(RevertFlag::VerticalAlign)) s.vertical_align = snap.vertical_align, pending(&PendingTexts::vertical_align);
  // The type is stored in the style itself but its marker and symbols in the inherited group, so
  // all three are copied together to stay consistent.
  if (on(RevertFlag::ListStyleType)) {
    s.list_style_type = snap.list_style_type;
    InheritedGroup& g = s.inherited.edit();
    g.list_style_marker = snap.inherited->list_style_marker;
    g.list_style_symbols = snap.inherited->list_style_symbols;
  }
  if (on(RevertFlag::ListStyleImage)) {
    InheritedGroup& g = s.inherited.edit();
    g.list_style_image = snap.inherited->list_style_image;
    g.list_style_image_paint = snap.inherited->list_style_image_paint;
  }
  if (on(RevertFlag::ListStylePosition)) s.list_style_position = snap.list_style_position;
  if (on(RevertFlag::WordBreak)) s.word_break = snap.word_break;
  if (on(RevertFlag::OverflowWrap)) s.overflow_wrap = snap.overflow_wrap;
  // 18 to 21.
  if (on(RevertFlag::Direction)) s.direction = snap.direction;
  if (on(RevertFlag::UnicodeBidi)) s.unicode_bidi = snap.unicode_bidi;
  // Has to precede everything below that turns inline and block into physical sides, as does
  // direction just above. Those steps then use the reverted mode, not the one the reverted layer
  // had set.
  if (on(RevertFlag::WritingMode)) s.writing_mode = snap.writing_mode;
  if (on(RevertFlag::TextOrientation)) s.text_orientation = snap.text_orientation;
  // 59 to 63.
  if (on(RevertFlag::LineBreak)) s.line_break = snap.line_break, pending(&PendingTexts::line_break);
  if (on(RevertFlag::Hyphens)) s.hyphens = snap.hyphens, pending(&PendingTexts::hyphens);
  if (on(RevertFlag::HyphenateCharacter)) {
    s.inherited.edit().hyphenate_character = snap.inherited->hyphenate_character;
    pending(&PendingTexts::hyphenate_character);
  }
  if (on(RevertFlag::MixBlendMode)) s.mix_blend_mode = snap.mix_blend_mode;
  if (on(RevertFlag::Isolation)) s.isolation = snap.isolation;
  // The overflow group.
  const bool horizontal = s.writing_mode == kHorizontalTb;
  bool overflow = false;
  if (on(RevertFlag::OverflowX)) s.overflow_x = snap.overflow_x, overflow = true;
  if (on(RevertFlag::OverflowY)) s.overflow_y = snap.overflow_y, overflow = true;
  // The inline axis is x in horizontal text and y in any other writing mode, and the block axis is
  // the reverse. In a vertical mode this flag therefore restores overflow_y.
  if (on(RevertFlag::OverflowInline)) {
    if (horizontal) s.overflow_x = snap.overflow_x;
    else s.overflow_y = snap.overflow_y;
    overflow = true;
  }
  if (on(RevertFlag::OverflowBlock)) {
    if (horizontal) s.overflow_y = snap.overflow_y;
    else s.overflow_x = snap.overflow_x;
    overflow = true;
  }
  // The combined value depends on both axes, so it is computed again even if just one of them was
  // restored.
  if (overflow) s.overflow = combined_overflow(s.overflow_x, s.overflow_y);
  // Insets 92 to 95 (top, right, bottom, left), then 116 to 119.
  static constexpr int kSideOfIndex[4] = {1, 2, 3, 0};
  // Flags run top, right, bottom, left, whereas sides are numbered from left, so index 0 becomes
  // side 1 and index 3 becomes side 0.
  for (int i = 0; i < 4; ++i)
    if (on(css::revert_flag_at(RevertFlag::InsetTop, i))) revert_inset_side(s, kSideOfIndex[i], snap);
  // A side flagged both physically and logically is simply copied twice from the same snapshot, so
  // the order of the two loops does not affect the result.
  for (int i = 0; i < 4; ++i)
    if (on(css::revert_flag_at(RevertFlag::InsetInlineStart, i)))
      revert_inset_side(s, physical_side(i, s.writing_mode, s.direction), snap);
  // 68 to 71.
  if (on(RevertFlag::OutlineWidth)) s.box.edit().outline_width = snap.box->outline_width;
  if (on(RevertFlag::OutlineStyle)) {
    BoxGroup& w = s.box.edit();
    w.outline_style = snap.box->outline_style;
    w.outline_visible = snap.box->outline_visible;
  }
  if (on(RevertFlag::OutlineColor)) s.box.edit().outline_color = snap.box->outline_color;
  if (on(RevertFlag::OutlineOffset)) s.box.edit().outline_offset = snap.box->outline_offset, pending(&PendingTexts::outline_offset);
  // Margins and paddings, physical (72 to 79) then logical (96 to 103).
  auto side_group = [&](RevertFlag first, std::array<LengthValue, 4> BoxGroup::*field, bool logical) {
    // A physical index is already the array slot. A logical one is first mapped to a side and then
    // to its slot. The same slot is read and written, so a logical flag restores the physical side
    // it means under the final writing mode.
    for (int i = 0; i < 4; ++i) {
      if (!on(css::revert_flag_at(first, i))) continue;
      const size_t slot = logical ? box_slot_of_side(physical_side(i, s.writing_mode, s.direction)) : size_t(i);
      (s.box.edit().*field)[slot] = ((*snap.box).*field)[slot];
    }
  };
  side_group(RevertFlag::MarginTop, &BoxGroup::margin, false);
  side_group(RevertFlag::PaddingTop, &BoxGroup::padding, false);
  side_group(RevertFlag::MarginInlineStart, &BoxGroup::margin, true);
  side_group(RevertFlag::PaddingInlineStart, &BoxGroup::padding, true);
  // Border colours.
  const bool all_colors = on(RevertFlag::BorderTopColor) && on(RevertFlag::BorderRightColor) &&
                          on(RevertFlag::BorderBottomColor) && on(RevertFlag::BorderLeftColor);
  // The shared colour speaks for the whole border, so it goes back only when all four physical
  // sides do. It is restored before the loops below, which then write each flagged side.
  if (all_colors) {
    s.box.edit().border_color = snap.box->border_color;
    pending(&PendingTexts::border_color);
  }
  for (int i = 0; i < 4; ++i)
    if (on(css::revert_flag_at(RevertFlag::BorderTopColor, i))) revert_border_side_color(s, kSideOfIndex[i], snap);
  for (int i = 0; i < 4; ++i)
    if (on(css::revert_flag_at(RevertFlag::BorderInlineStartColor, i)))
      revert_border_side_color(s, physical_side(i, s.writing_mode, s.direction), snap);
  // Border widths and styles.
  bool borders = false;
  // Widths and styles set the borders mark, since either one can upset the rule that a side styled
  // none or hidden has no width.
  for (int i = 0; i < 4; ++i) {
    if (on(css::revert_flag_at(RevertFlag::BorderTopWidth, i)))
      s.box.edit().border_width[i] = snap.box->border_width[i], borders = true;
  }
  for (int i = 0; i < 4; ++i) {
    if (!on(css::revert_flag_at(RevertFlag::BorderInlineStartWidth, i))) continue;
    const size_t slot = box_slot_of_side(physical_side(i, s.writing_mode, s.direction));
    s.box.edit().border_width[slot] = snap.box->border_width[slot], borders = true;
  }
  for (int i = 0; i < 4; ++i) {
    if (on(css::revert_flag_at(RevertFlag::BorderTopStyle, i)))
      s.box.edit().border_style[i] = snap.box->border_style[i], borders = true;
  }
  // Logical styles use the same mapping as the logical widths above, so a start edge has its width
  // and style restored on the same side.
  for (int i = 0; i < 4; ++i) {
    if (!on(css::revert_flag_at(RevertFlag::BorderInlineStartStyle, i))) continue;
    const size_t slot = box_slot_of_side(physical_side(i, s.writing_mode, s.direction));
    s.box.edit().border_style[slot] = snap.box->border_style[slot], borders = true;
  }
  // Comes last because it needs the widths, styles and side colours in their final state. If only
  // the style goes back, from solid to none, a remaining width of 3pt is set to zero here.
  if (borders) finalize_border_widths(s);
}

}  // namespace miraloten::style
