/*
 * Joins an inline element's own items with its ::before and ::after items and gives a decorated
 * inline element its background or box. White space lost where generated content meets the
 * element's text is put back as a collapsible space; decide_inline_seams can settle this early
 * with the live context, and assemble_inline_content then uses the answer or works it out itself.
 * Spaces are measured by laying out a probe paragraph, and the measures are kept in a table per
 * thread while a SpaceMeasureScope is open. finish_inline_element then chooses between a colour
 * behind each item and one box around them all.
 */
#include "html/text/inline_assembly.h"

#include <cstdint>
#include <unordered_map>

#include "core/result.h"
#include "font/faces/registry.h"
#include "html/walk/element_style.h"
#include "html/walk/item_wrapping.h"
#include "html/walk/story_walk.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/text/inline_context.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_decoration.h"
#include "markup/dom.h"
#include "style/cascade/compute.h"
#include "style/finishing/font_metrics.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

namespace {

// A no-break space does not count: its UTF-8 bytes, C2 and A0, are not in this set.
bool is_seam_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Whether the child node that decides a seam is a text starting (or, from
// the back, ending) with white space. Comments, empty texts and hidden
// elements are passed over.
bool seam_has_space(const CompileContext* ctx, const markup::DomNode& element, const style::ComputedStyle& style,
                    const style::StyleContext& styles, std::span<const css::ElementInfo> ancestors, bool from_end) {
  const auto& kids = element.child_nodes();
  const size_t n = kids.size();
  for (size_t k = 0; k < n; ++k) {
    const markup::DomNode& child = *kids[from_end ? n - 1 - k : k];
    if (child.is_text()) {
      const std::string& t = child.text();
      if (t.empty()) continue;
      // The first text that is not empty settles the answer. Testing one byte is enough, because
      // ASCII bytes do not occur inside longer UTF-8 sequences.
      return is_seam_space(static_cast<unsigned char>(from_end ? t.back() : t.front()));
    }
    if (!child.is_element()) continue;
    std::optional<css::ElementInfo> scratch;
    // The child's style is needed only to learn whether it is displayed. Without a context its
    // element record is built afresh.
    const walk::SharedComputedStyle child_style =
        ctx ? walk::element_style(ctx, styles, child, walk::element_record(*ctx, child, scratch), style, ancestors)
            : walk::element_style(nullptr, styles, child, css::build_element_info(child, false), style, ancestors);
    if (child_style->display == css::DisplayValue::None) continue;
    // A displayed element ends the search: white space inside it belongs to its own content, not
    // to this seam.
    return false;
  }
  return false;
}

// Auto counts as zero. A length of another kind counts as nonzero, even if it would resolve to
// zero.
bool is_zero_side(const css::LengthValue& l) {
  return l.kind() == css::LengthKind::Auto || (l.kind() == css::LengthKind::Absolute && l.absolute_pt() == Pt::ZERO);
}

// A side counts only when its own style draws and its own width is not zero, so "0 solid" is no
// border.
bool has_border(const style::BoxGroup& b) {
  for (size_t i = 0; i < 4; ++i)
    if (b.border_style[i] != css::BorderStyle::None && b.border_style[i] != css::BorderStyle::Hidden &&
        !is_zero_side(b.border_width[i]))
      return true;
  return false;
}

bool has_padding(const style::BoxGroup& b) {
  for (const css::LengthValue& p : b.padding)
    if (!is_zero_side(p)) return true;
  return false;
}

// Leaves out the background colour, which the callers test separately because a colour alone can
// be drawn without a box.
bool has_background_images(const style::ComputedStyle& s) {
  return s.paint->background_paint || !s.paint->background_images.empty();
}

// A neighbour that is itself a collapsible space already separates the two sides; adding another
// would double the gap.
bool takes_seam_space(const LayoutItem& neighbour) {
  return neighbour.is_inline() && neighbour.flowable && !neighbour.flowable->is_collapsible_space();
}

}  // namespace

style::TextStyle generated_text_style(const style::ComputedStyle& style, const font::FontRegistry* fonts) {
  // Of the lengths that font metrics resolve, the text style reads only the
  // text indent and a tab size length: when neither may hold font units,
  // the style serves as it is (no copy of it).
  auto may_hold_font_units = [](const css::LengthValue& v) {
    // A clamped length may hold font units in its parts, so it is resolved as well.
    return v.kind() == css::LengthKind::FontRelative || v.kind() == css::LengthKind::Clamped;
  };
  // A tab size that is not a length has no font units to resolve, so its length is read only for
  // that kind.
  const bool resolve = may_hold_font_units(style.text_indent) ||
                       (style.tab_size.kind == style::TabSizeKindComputed::Length &&
                        may_hold_font_units(style.tab_size.length));
  std::optional<style::ComputedStyle> resolved;
  if (resolve) {
    resolved.emplace(style);
    style::resolve_font_relative_lengths(*resolved, fonts);
  }
  style::TextStyle ts = style::build_text_style(resolved ? *resolved : style);
  // An ellipsis applies only where the overflow is cut off; with visible overflow the text style
  // must not ask for one.
  if (style.overflow == css::Overflow::Visible) ts.text_overflow = css::TextOverflow::Clip;
  return ts;
}

namespace {

// The spaces measured on this thread while a story compile runs (its font
// registry does not change meanwhile), by a hash of the fields of the text
// style that differ most; each measure lays out a probe paragraph.
struct MeasuredSpace {
  // The full style is kept because the key hashes only some of its fields, so a hit must be
  // confirmed by comparison.
  style::TextStyle style;
  // Held weakly, so that the table does not keep a registry alive. It also exposes an entry whose
  // registry is gone when a new one has the same address, which the plain pointer below cannot
  // tell.
  std::weak_ptr<const font::FontRegistry> fonts;
  const font::FontRegistry* fonts_at = nullptr;
  layout::CollapsibleSpaceFlowable space;
};
// Past this many the measures start again: memory stays bounded.
constexpr size_t kMeasuredSpaces = 1024;
thread_local std::unordered_multimap<uint64_t, MeasuredSpace> t_measured;
// The number of open scopes on this thread. At zero the table is not used.
thread_local size_t t_measure_scopes = 0;

uint64_t space_key(const style::TextStyle& ts, const font::FontRegistry* fonts) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  // Equal names held in different strings give different keys. That costs an extra measure but
  // cannot return a wrong one, as the styles are compared in full.
  mix(reinterpret_cast<uintptr_t>(ts.font_name.get()));  // compared by identity
  mix(reinterpret_cast<uintptr_t>(fonts));
  mix(uint64_t(ts.font_size.raw()));
  mix(uint64_t(ts.line_height.raw()));
  mix(uint64_t(ts.letter_spacing.raw()));
  mix(uint64_t(ts.word_spacing.raw()));
  // The three values share one word at separate bit offsets, so a change in one does not look like
  // a change in another.
  mix((uint64_t(ts.font_weight) << 32) | (uint64_t(ts.font_stretch) << 8) | uint64_t(ts.font_style.kind));
  return h;
}

layout::CollapsibleSpaceFlowable measure_collapsible_space(const style::TextStyle& text_style,
                                                           const std::shared_ptr<const font::FontRegistry>& fonts);

}  // namespace

layout::CollapsibleSpaceFlowable collapsible_space_for(const style::TextStyle& text_style,
                                                       const std::shared_ptr<const font::FontRegistry>& fonts) {
  // Outside a scope nothing would clear the table, so the space is measured afresh each time.
  if (t_measure_scopes == 0) return measure_collapsible_space(text_style, fonts);
  const uint64_t key = space_key(text_style, fonts.get());
  // Different styles can share a key, so the entries under it are checked one by one.
  for (auto [it, end] = t_measured.equal_range(key); it != end; ++it) {
    const MeasuredSpace& m = it->second;
    if (m.fonts_at != fonts.get() || !(m.style == text_style)) continue;
    // An expired registry locks to null and so does not match. Without a registry the pointer
    // comparison above is sufficient.
    if (fonts && m.fonts.lock() != fonts) continue;
    return m.space;
  }
  layout::CollapsibleSpaceFlowable s = measure_collapsible_space(text_style, fonts);
  // Clearing before the insertion keeps the table at 1024 entries or fewer. Callers get copies, so
  // no space they hold is lost with it.
  if (t_measured.size() >= kMeasuredSpaces) t_measured.clear();
  t_measured.emplace(key, MeasuredSpace{text_style, fonts, fonts.get(), s});
  return s;
}

// Scopes may nest; the inner ones only raise the count.
SpaceMeasureScope::SpaceMeasureScope() { ++t_measure_scopes; }

SpaceMeasureScope::~SpaceMeasureScope() {
  // Only the last scope to close drops the measures, so none outlives the compile in which the
  // registry is known to stay the same.
  if (--t_measure_scopes == 0) t_measured.clear();
}

namespace {

layout::CollapsibleSpaceFlowable measure_collapsible_space(const style::TextStyle& text_style,
                                                           const std::shared_ptr<const font::FontRegistry>& fonts) {
  // A paragraph of one space in the style answers every metric, so that a
  // space sits on the same baseline as the words around it.
  layout::CollapsibleSpaceFlowable s;
  layout::ParagraphSettings settings;
  settings.style = text_style;
  settings.fonts = fonts;
  const layout::Paragraph probe = layout::Paragraph::new_plain_styled(settings, std::string(" "));
  // Negative letter or word spacing could make the width negative, so it is clamped at zero.
  s.width = std::max(layout::measure_text_width(probe, " "), Pt::ZERO);
  const Pt line_height = std::max(layout::style_line_height(fonts.get(), text_style), Pt::ZERO);
  s.line_height_value = line_height;
  s.height = line_height;
  // Asked with unbounded height, so that the answer does not depend on the room left on a page.
  const std::optional<Pt> baseline = probe.first_baseline(layout::UNBOUNDED_HEIGHT);
  // Without a baseline the space sits with its bottom on the line, its whole height above the
  // baseline.
  s.baseline = baseline.value_or(line_height);
  s.first_line_ascent_value = probe.first_line_ascent(layout::UNBOUNDED_HEIGHT).value_or(s.baseline);
  s.x_height_value = probe.x_height().value_or(Pt::ZERO);
  if (const auto ad = probe.font_ascent_descent()) {
    s.ascent = ad->first;
    s.descent = ad->second;
  } else {
    // Without font metrics the line itself is split at the baseline: a height of 14 with the
    // baseline at 11 gives an ascent of 11 and a descent of 3. The descent is not allowed below
    // zero.
    s.ascent = s.baseline;
    s.descent = std::max(Pt::sub(line_height, s.baseline), Pt::ZERO);
  }
  return s;
}

}  // namespace

LayoutItem make_collapsible_space_item(const style::ComputedStyle& style,
                                       const std::shared_ptr<const font::FontRegistry>& fonts) {
  const style::TextStyle ts = generated_text_style(style, fonts.get());
  // Only an inline element's own vertical alignment is applied; other displays get the default
  // one.
  const InlineAlign align =
      style.display == css::DisplayValue::Inline ? walk::resolve_vertical_align(style, style.font_size) : InlineAlign{};
  return LayoutItem::inline_item(std::make_unique<layout::CollapsibleSpaceFlowable>(collapsible_space_for(ts, fonts)),
                                 align);
}

// Answers both seams while the context is at hand; the result is meant to be passed to
// assemble_inline_content. Whether the element's own items already carry a space is left for that
// call to check.
InlineSeams decide_inline_seams(const CompileContext& ctx, const std::vector<LayoutItem>& before,
                                const std::vector<LayoutItem>& after, const markup::DomNode& element,
                                const style::ComputedStyle& style, const style::StyleContext& styles,
                                std::span<const css::ElementInfo> ancestors) {
  InlineSeams seams;
  if (white_space_preserves_spaces(style.white_space)) return seams;
  // The tests on the neighbour come first because they are cheap, while looking for the space may
  // compute the styles of child elements.
  seams.lead = !before.empty() && takes_seam_space(before.back()) &&
               seam_has_space(&ctx, element, style, styles, ancestors, false);
  seams.trail = !after.empty() && takes_seam_space(after.front()) &&
                seam_has_space(&ctx, element, style, styles, ancestors, true);
  return seams;
}

void assemble_inline_content(std::vector<LayoutItem>& out, std::vector<LayoutItem> own,
                             std::vector<LayoutItem> before, std::vector<LayoutItem> after,
                             const markup::DomNode& element, const style::ComputedStyle& style,
                             const style::StyleContext& styles, std::span<const css::ElementInfo> ancestors,
                             const std::shared_ptr<const font::FontRegistry>& fonts, const InlineSeams* seams) {
  const bool keeps_spaces = white_space_preserves_spaces(style.white_space);
  // A seam whose own side already begins (or ends) with a collapsible
  // space keeps that one.
  const bool own_leads_with_space = !own.empty() && own.front().flowable && own.front().flowable->is_collapsible_space();
  const bool own_ends_with_space = !own.empty() && own.back().flowable && own.back().flowable->is_collapsible_space();
  // Given seams replace only the search through the child nodes; the neighbours are tested again
  // here on the actual lists. With "Note:" before and the element text " see", the lead puts one
  // space between the two.
  const bool lead = !keeps_spaces && !own_leads_with_space && !before.empty() && takes_seam_space(before.back()) &&
                    (seams ? seams->lead : seam_has_space(nullptr, element, style, styles, ancestors, false));
  const bool trail = !keeps_spaces && !own_ends_with_space && !after.empty() && takes_seam_space(after.front()) &&
                     (seams ? seams->trail : seam_has_space(nullptr, element, style, styles, ancestors, true));
  // Room for the three lists and the two possible seam spaces. Both flags had to be settled before
  // this point, because the loops below move the items out.
  out.reserve(out.size() + before.size() + own.size() + after.size() + 2);
  for (LayoutItem& i : before) out.push_back(std::move(i));
  if (lead) out.push_back(make_collapsible_space_item(style, fonts));
  for (LayoutItem& i : own) out.push_back(std::move(i));
  if (trail) out.push_back(make_collapsible_space_item(style, fonts));
  for (LayoutItem& i : after) out.push_back(std::move(i));
}

std::optional<style::Rgb> simple_inline_background(const style::ComputedStyle& style,
                                                   const std::vector<LayoutItem>& items) {
  // A plain colour can be painted behind each item. Borders, padding and images belong to the
  // element as a whole and need one box, and with no items there is nothing to paint behind.
  if (!style.background_color_raw || has_background_images(style) || has_border(*style.box) ||
      has_padding(*style.box) || items.empty())
    return std::nullopt;
  for (const LayoutItem& i : items)
    if (!i.is_inline()) return std::nullopt;
  return *style.background_color_raw;
}

std::vector<LayoutItem> wrap_inline_backgrounds(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                                style::Rgb color, Pt line_height, Pt offset, bool snap) {
  const layout::BreakHints hints = fragmentation_of(style);
  for (LayoutItem& item : items) {
    // finish_inline_element gets here only after simple_inline_background has found every item
    // inline; the check holds other callers to the same rule.
    if (!item.is_inline()) throw InternalFailure("inline background around a block item");
    item.flowable = std::make_unique<layout::InlineBackgroundFlowable>(
        hints, std::move(item.flowable), std::max(line_height, Pt::ZERO), offset, color, snap);
  }
  return items;
}

std::vector<LayoutItem> set_inline_kind(std::vector<LayoutItem> items, InlineAlign align) {
  return make_items_inline(std::move(items), align);
}

// Items without a flowable or without a known width add nothing, so a sum of zero can also mean
// that nothing could be measured.
Pt sum_intrinsic_widths(const std::vector<LayoutItem>& items) {
  Pt sum;
  for (const LayoutItem& i : items)
    if (i.flowable)
      if (std::optional<Pt> w = i.flowable->intrinsic_width()) sum = Pt::add(sum, *w);
  return sum;
}

std::vector<LayoutItem> finish_inline_element(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                              const style::ComputedStyle& parent,
                                              const std::shared_ptr<const font::FontRegistry>& fonts,
                                              const FigureWrapper& figure_wrapper) {
  // Only sub and super realign the items here, measured against the parent's font size since they
  // shift within the parent's line.
  if (style.vertical_align.keyword && (*style.vertical_align.keyword == css::VerticalAlignKeyword::Sub ||
                                       *style.vertical_align.keyword == css::VerticalAlignKeyword::Super))
    items = set_inline_kind(std::move(items), walk::resolve_vertical_align(style, parent.font_size));

  if (const std::optional<style::Rgb> color = simple_inline_background(style, items)) {
    // An estimate used when the font has no metrics: 12 points for a 10 point font. With an ascent
    // of 9 and a descent of 2.5 it becomes 11.5.
    Pt line_height = style.font_size.mul_f32(1.2f);
    if (fonts && style.font_name)
      if (auto ad = fonts->ascent_descent(*style.font_name, style.font_size)) line_height = Pt::add(ad->first, ad->second);
    // A single item's background moves by three quarters of a point, unless white space is
    // break-spaces. Several items get no shift.
    const Pt offset = items.size() < 2 && style.white_space != uint8_t(WhiteSpace::BreakSpaces) ? Pt::from_milli(-750)
                                                                                               : Pt::ZERO;
    return wrap_inline_backgrounds(std::move(items), style, *color, line_height, offset, true);
  }

  // A style with a colour alone arrives here when the items are empty or include a block, and then
  // needs a box as well.
  const bool decorated = style.background_color_raw || has_background_images(style) || has_border(*style.box) ||
                         has_padding(*style.box);
  if (!decorated) return items;
  // Must be summed before the items are moved into the box.
  const Pt width = sum_intrinsic_widths(items);
  style::ComputedStyle copy = style;
  // A sum of zero leaves the width auto instead of fixing the box at no width, and a width the
  // style already sets is kept.
  if (width > Pt::ZERO && is_auto_like(copy.box->width)) {
    // The width is the text's own: padding and borders add to it, whatever
    // box-sizing says (it does not apply to inline boxes).
    copy.box.edit().width = css::LengthValue::absolute(width);
    copy.box_sizing = css::BoxSizing::ContentBox;
  }
  layout::FlowableBox box;
  if (figure_wrapper) {
    box = figure_wrapper(std::move(items), copy);
  } else {
    auto c = std::make_unique<layout::ContainerFlowable>(group_inline_runs(std::move(items)), copy.font_size,
                                                         copy.root_font_size);
    c->visible = copy.visibility == css::Visibility::Visible;
    c->width = copy.box->width;
    box = std::move(c);
  }
  std::vector<LayoutItem> out;
  // The wrapper may return no box; the element then adds no items.
  if (!box) return out;
  // The box is aligned as one item within the parent's line, hence the parent's font size.
  LayoutItem item = LayoutItem::inline_item(std::move(box), walk::resolve_vertical_align(copy, parent.font_size));
  if (!is_auto_like(copy.layout->flex_basis)) item.basis = copy.layout->flex_basis;
  item.flex_grow = copy.layout->flex_grow;
  item.flex_shrink = copy.layout->flex_shrink;
  out.push_back(std::move(item));
  return out;
}

}  // namespace miraloten::html
