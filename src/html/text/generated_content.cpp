/*
 * Turns the computed style of a ::before or ::after pseudo-element into layout items appended to
 * the caller's list. compile_generated_content applies the counter changes first, then
 * evaluate_content_value reduces the content list to pieces, and a Builder lays the pieces out,
 * through text_only when they are all text and through mixed otherwise. Evaluation reads the
 * counters and moves the quote depth of the shared CompileContext, so the result depends on what
 * was compiled before: calls must follow document order.
 */
#include "html/text/generated_content.h"

#include <algorithm>

#include "assets/resolve.h"
#include "font/faces/registry.h"
#include "html/counters/counter_style.h"
#include "html/text/inline_assembly.h"
#include "html/walk/item_wrapping.h"
#include "html/walk/story_walk.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/containers/image_flowables.h"
#include "layout/core/simple_flowables.h"
#include "layout/text/leader.h"
#include "layout/text/line_box.h"
#include "layout/text/paragraph.h"
#include "layout/containers/positioned.h"
#include "markup/dom.h"
#include "markup/text_utils.h"
#include "style/computed/computed_style.h"
#include "style/computed/text_style.h"
#include "svg/image.h"
#include "svg/intrinsic.h"

namespace miraloten::html {

namespace {


// pre-line belongs here because it keeps line breaks but still collapses runs of spaces. Where
// this is false, the spaces at the ends of a text stay inside its paragraph.
bool collapses_spaces(uint8_t ws) {
  return ws == uint8_t(WhiteSpace::Normal) || ws == uint8_t(WhiteSpace::NoWrap) ||
         ws == uint8_t(WhiteSpace::PreLine);
}

// A counter style passed in by the caller wins; the item's own symbols are converted only when
// there is none.
std::string counter_text(const css::ContentItem& item, const std::optional<css::CounterStyleSpec>& spec,
                         int32_t value) {
  CounterStyleRef ref;
  ref.text = item.style.text;
  ref.symbols = spec;
  if (!ref.symbols && item.style.symbols) ref.symbols = counter_style_spec_from(*item.style.symbols);
  ref.kind = item.style.kind;
  return format_counter_value(ref, value);
}

// Only an absolute length of exactly zero counts. A length of another kind is taken as nonzero
// even if it would resolve to zero, which at worst builds a box that was not needed.
bool zero_length(const css::LengthValue& l) {
  return !l.is_keyword() && l.kind() == css::LengthKind::Absolute && l.absolute_pt() == Pt::ZERO;
}
// Auto counts as zero, so auto margins alone do not ask for a box.
bool all_zero(const std::array<css::LengthValue, 4>& sides) {
  return std::all_of(sides.begin(), sides.end(), [](const css::LengthValue& l) {
    return zero_length(l) || l.kind() == css::LengthKind::Auto;
  });
}

// A default-constructed group, built once, against which the radius and the border image are
// compared to see whether the style has set them.
const style::BoxGroup& initial_box() {
  static const style::BoxGroup box;
  return box;
}

// No margin, padding, border, radius, background, outline, filter,
// opacity or shadow.
bool undecorated_box(const style::ComputedStyle& s) {
  const style::BoxGroup& b = *s.box;
  const style::PaintGroup& p = *s.paint;
  // The border is absent when none of the four styles draws or when all four widths are zero. A
  // mix of the two across the sides counts as decorated.
  const bool no_border = std::all_of(b.border_style.begin(), b.border_style.end(), [](css::BorderStyle st) {
                           return st == css::BorderStyle::None || st == css::BorderStyle::Hidden;
                         }) ||
                         all_zero(b.border_width);
  // The opacity test leaves a small tolerance, so that a value a rounding error below 1 does not
  // force a box.
  return all_zero(b.margin) && all_zero(b.padding) && no_border && b.border_radius == initial_box().border_radius &&
         b.border_image == initial_box().border_image && !s.background_color_raw && !p.background_paint && p.background_images.empty() &&
         !b.outline_visible && !p.paint_filter && s.opacity >= 0.999999f && !p.first_box_shadow;
}

bool no_transform(const style::ComputedStyle& s) {
  const style::PaintGroup& p = *s.paint;
  return p.transform.empty() && p.transform_list.empty();
}

// One set size is enough to make this false. That is how an empty text with a width still gets its
// box in text_only and is not dropped in boxed.
bool auto_sizes(const style::ComputedStyle& s) {
  const style::BoxGroup& b = *s.box;
  auto a = [](const css::LengthValue& l) { return l.kind() == css::LengthKind::Auto; };
  return a(b.width) && a(b.height) && a(b.min_width) && a(b.max_width) && a(b.min_height) && a(b.max_height);
}

// Holds what the pieces of one pseudo-element share: text style, alignment and bold shift. It
// keeps references to the style and the input, so both must outlive it. The piece methods append
// to a list given by the caller and leave the Builder unchanged.
struct Builder {
  const style::ComputedStyle& style;
  const GeneratedContentInput& in;
  style::TextStyle text_style;
  InlineAlign align;
  // Vertical shift given to paragraphs and leaders alike, so that text and the leader beside it
  // stay level.
  Pt bold_offset;

  Builder(const style::ComputedStyle& s, const GeneratedContentInput& input)
      : style(s), in(input), text_style(generated_text_style(s, input.fonts.get())) {
    // Set in the body because the alignment is resolved against the font size of the finished text
    // style.
    align = walk::resolve_vertical_align(s, text_style.font_size);
    // A synthesised bold face is drawn a little higher than its regular one.
    if (text_style.font_synthesis_weight && !text_style.font_face_satisfies_weight && s.font_weight >= 600)
      bold_offset = Pt::from_milli(in.pseudo_kind == 2 ? -225 : -75);
  }

  // Passes text about to be laid out to the registry's glyph report, with the families that may
  // draw it. Does nothing unless there are a registry, options and a report to fill.
  void report(std::string_view text) const {
    if (!in.fonts || !in.options || !in.options->glyph_report) return;
    std::vector<std::string> fallbacks;
    for (const auto& f : text_style.fallback_families)
      if (f) fallbacks.push_back(*f);
    const std::string primary = text_style.font_name ? *text_style.font_name : std::string();
    in.fonts->glyph_report(primary, fallbacks, text, *in.options->glyph_report);
    // The ellipsis is not part of the text but may be drawn in its place, so its glyph is reported
    // as well.
    if (text_style.text_overflow_ellipsis())
      in.fonts->glyph_report(primary, fallbacks, "\u2026", *in.options->glyph_report);
  }

  // For loose pieces, which take the style's flex factors but not its flex basis; result_item sets
  // the basis for the pseudo-element's single item.
  LayoutItem inline_item(layout::FlowableBox f) const {
    LayoutItem item = LayoutItem::inline_item(std::move(f), align);
    item.flex_grow = style.layout->flex_grow;
    item.flex_shrink = style.layout->flex_shrink;
    return item;
  }

  layout::FlowableBox paragraph(std::string text) const {
    layout::ParagraphSettings settings;
    settings.style = text_style;
    settings.fonts = in.fonts;
    settings.fragmentation = fragmentation_of(style);
    settings.shift_y = bold_offset;
    const uint8_t ws = style.white_space;
    settings.preserve_spaces = white_space_preserves_spaces(ws);
    // pre and nowrap forbid wrapping by themselves, and the separate wrap mode can forbid it under
    // any white-space value.
    settings.no_wrap = ws == uint8_t(WhiteSpace::Pre) || ws == uint8_t(WhiteSpace::NoWrap) ||
                       style.text_wrap_mode == 1;
    auto p = std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain_styled(settings, std::move(text)));
    p->break_spaces = ws == uint8_t(WhiteSpace::BreakSpaces);
    p->align = paragraph_alignment(style);
    p->align_last = last_line_alignment(style);
    return p;
  }

  LayoutItem space_item() const {
    return inline_item(std::make_unique<layout::CollapsibleSpaceFlowable>(collapsible_space_for(text_style, in.fonts)));
  }

  // One text: spaces at its ends become collapsible spaces where spaces
  // collapse, so that they meet the neighbouring text's.
  void text_piece(std::string_view raw, std::vector<LayoutItem>& out) const {
    // The case transform runs before collapsing. The text " a b " then gives a space item, the
    // paragraph "a b" and another space item.
    const std::string text = collapse_white_space(apply_text_transform(raw, style.text_transform), style.white_space, false);
    if (text.empty()) return;
    // Preserved spaces are real text: they stay in the paragraph and must not merge with a
    // neighbour's.
    if (!collapses_spaces(style.white_space)) {
      report(text);
      out.push_back(inline_item(paragraph(text)));
      return;
    }
    const bool leading = text.front() == ' ';
    const bool trailing = text.back() == ' ';
    const size_t b = text.find_first_not_of(' ');
    // For " a b " the first other character is at 1 and the last at 3, so three characters are
    // taken. A text of spaces alone has no such character and leaves the body empty.
    const std::string body = b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(' ') - b + 1);
    // A text of spaces alone gives one space item, not two, because the trailing space is added
    // only after a body.
    if (leading || (body.empty() && trailing)) out.push_back(space_item());
    if (!body.empty()) {
      report(body);
      out.push_back(inline_item(paragraph(body)));
      if (trailing) out.push_back(space_item());
    }
  }

  // Lays out one url() piece as an image or an SVG flowable. A reference that is blank after
  // trimming adds nothing.
  void image_piece(std::string_view reference, std::vector<LayoutItem>& out) const {
    const std::string_view ref = core_trim(reference);
    if (ref.empty()) return;
    // Both lookups are made. The raster lookup supplies the pixel size and wins if both answer,
    // while the SVG text decides which kind of flowable is built.
    const std::optional<std::string> svg_text = assets::resolve_asset_image(in.assets, ref);
    const auto raster = assets::resolve_raster_image_asset(in.assets, ref);
    // An image of unknown size becomes a square of the font size, at least one point wide, so it
    // still takes up room.
    const Pt fallback = std::max(text_style.font_size, Pt::from_points(1));
    std::optional<std::pair<Pt, Pt>> intrinsic;
    if (raster) {
      // Pixels become points at 96 to 72 per inch: 200 by 100 pixels give 150 by 75 points.
      intrinsic = std::pair{Pt::from_f32(float(raster->first) * 0.75f), Pt::from_f32(float(raster->second) * 0.75f)};
    } else if (svg_text) {
      intrinsic = svg::svg_intrinsic_size(*svg_text);
    }
    const Pt w = intrinsic ? intrinsic->first : fallback;
    const Pt h = intrinsic ? intrinsic->second : fallback;
    // One shared role string serves the generated images, which saves an allocation for each.
    static const auto artifact = std::make_shared<const std::string>("Artifact");
    // Used for raster images and for SVGs turned into PNGs, so both get the same settings. The
    // lambda appends the finished item itself.
    auto image = [&](std::string source) {
      auto f = std::make_unique<layout::ImageFlowable>();
      // A size with a zero or negative side is not recorded as intrinsic, although the width and
      // height below still take it.
      if (intrinsic && intrinsic->first > Pt::ZERO && intrinsic->second > Pt::ZERO) f->intrinsic_size = intrinsic;
      f->resource_id = std::move(source);
      f->width = w;
      f->height = h;
      f->visible = style.visibility == css::Visibility::Visible;
      f->disable_interpolation = style.image_rendering == css::ImageRendering::Pixelated;
      f->object_fit = static_cast<paint::ObjectFit>(style.object_fit);
      f->length_bases = {style.font_size, style.root_font_size};
      f->blend_mode = static_cast<uint8_t>(style.mix_blend_mode);
      f->role = artifact;
      std::optional<canvas::PaintFilterSpec> filter;
      if (style.paint->paint_filter) filter = layout::to_canvas_filter(*style.paint->paint_filter);
      auto filtered = std::make_unique<layout::ImageFlowable>(std::move(*f).with_filter(filter));
      out.push_back(inline_item(std::move(filtered)));
    };
    // Without SVG text the image is drawn from its data URI; if the assets give none, the trimmed
    // reference itself becomes the resource id.
    if (!svg_text) {
      std::optional<std::string> uri = assets::resolve_asset_data_uri(in.assets, ref);
      image(uri ? std::move(*uri) : std::string(ref));
      return;
    }
    const svg::SvgHost host{};
    // Rasterising happens only when the option allows it and the SVG needs it. If the conversion
    // yields nothing, control falls through to the vector path below.
    if (in.options && in.options->svg_raster_fallback && svg::svg_needs_raster(*svg_text)) {
      if (std::optional<std::string> png = svg::svg_to_png_data_uri(*svg_text, w, h, host)) {
        image(std::move(*png));
        return;
      }
    }
    auto f = std::make_unique<layout::SvgFlowable>();
    if (intrinsic && intrinsic->first > Pt::ZERO && intrinsic->second > Pt::ZERO) f->natural_size = intrinsic;
    f->source = std::make_shared<const std::string>(*svg_text);
    // The compile gets sizes clamped at zero, since an intrinsic size may be negative; the
    // flowable's own width and height are not clamped.
    f->image = svg::compile_svg_image(*svg_text, std::max(w, Pt::ZERO), std::max(h, Pt::ZERO), host, false);
    f->width = w;
    f->height = h;
    f->length_bases = {style.font_size, style.root_font_size};
    f->always_form = in.options && in.options->svg_form_reuse;
    f->visible = style.visibility == css::Visibility::Visible;
    f->blend_mode = static_cast<uint8_t>(style.mix_blend_mode);
    f->role = artifact;
    out.push_back(inline_item(std::move(f)));
  }

  // The fill is passed on as written, without case transform or collapsing, so a fill such as ". "
  // keeps its space.
  void leader_piece(std::string_view fill, std::vector<LayoutItem>& out) const {
    layout::ParagraphSettings settings;
    settings.style = text_style;
    settings.fonts = in.fonts;
    settings.shift_y = bold_offset;
    report(fill);
    out.push_back(inline_item(
        std::make_unique<layout::LeaderFlowable>(settings, fragmentation_of(style), std::string(fill))));
  }

  // Trims spaces and the range from tab to carriage return, which also covers line feed, vertical
  // tab and form feed. The result is a view into the argument and lives no longer than it.
  static std::string_view core_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
    return s;
  }

  // The items in one box of the pseudo-element's own.
  layout::FlowableBox boxed(std::vector<LayoutItem> items, const style::ComputedStyle& box_style) const {
    // The wrapper takes precedence and is called even without items. It may return null, as the
    // branch below does, so callers test the box before using it.
    if (in.figure_wrapper) return in.figure_wrapper(std::move(items), box_style);
    // An empty box whose only decoration is a transform draws nothing.
    if (items.empty() && undecorated_box(box_style) && auto_sizes(box_style)) return nullptr;
    auto box = std::make_unique<layout::ContainerFlowable>(group_inline_runs(std::move(items)), box_style.font_size,
                                                           box_style.root_font_size);
    box->visible = box_style.visibility == css::Visibility::Visible;
    return box;
  }

  // An inline box takes part in the line with the resolved vertical alignment, while a block
  // carries none. An auto-like flex basis leaves the item's own default in place.
  LayoutItem result_item(layout::FlowableBox f, bool inline_boxed) const {
    LayoutItem item = inline_boxed ? LayoutItem::inline_item(std::move(f), align) : LayoutItem::block(std::move(f));
    if (!is_auto_like(style.layout->flex_basis)) item.basis = style.layout->flex_basis;
    item.flex_grow = style.layout->flex_grow;
    item.flex_shrink = style.layout->flex_shrink;
    return item;
  }

  // Collects the pieces into a local list first, because whether they go out singly or in one box
  // depends on the style, and an empty list must add nothing.
  void mixed(const std::vector<ContentPiece>& pieces, std::vector<LayoutItem>& out) const {
    std::vector<LayoutItem> items;
    for (const ContentPiece& p : pieces) {
      // Skips pieces without text, which makes the dereferences in the switch valid.
      if (!p.text) continue;
      switch (p.kind) {
        case ContentPiece::Kind::Text: text_piece(*p.text, items); break;
        case ContentPiece::Kind::Image: image_piece(*p.text, items); break;
        case ContentPiece::Kind::Leader: leader_piece(*p.text, items); break;
      }
    }
    if (items.empty()) return;
    // Plain inline content is handed over item by item, so that the line can break between the
    // pieces and the spaces at their ends meet the neighbours'.
    if (undecorated_box(style) && no_transform(style) && style.display == css::DisplayValue::Inline) {
      for (LayoutItem& i : items) out.push_back(std::move(i));
      return;
    }
    // Width and height do not apply to inline boxes, so they are cleared before boxing. This is
    // done on a copy because the style belongs to the caller.
    style::ComputedStyle copy = style;
    if (style.display == css::DisplayValue::Inline) {
      style::BoxGroup& b = copy.box.edit();
      b.width = b.height = b.min_width = b.max_width = b.min_height = b.max_height = css::LengthValue();
    }
    if (layout::FlowableBox box = boxed(std::move(items), copy))
      out.push_back(result_item(std::move(box), walk::is_inline_level(style.display)));
  }

  // Lays out content that is text alone. Unlike mixed, it can produce a box with nothing in it,
  // which is how content "" with a border or a background gets drawn.
  void text_only(const std::vector<ContentPiece>& pieces, std::vector<LayoutItem>& out) const {
    std::string joined;
    for (const ContentPiece& p : pieces)
      if (p.text) joined += *p.text;
    const std::string text =
        collapse_white_space(apply_text_transform(joined, style.text_transform), style.white_space, false);
    const bool styled = !(auto_sizes(style) && undecorated_box(style) && no_transform(style));
    // An empty text with no styling has nothing to show and adds no item.
    if (!styled && text.empty()) return;
    const bool inline_level = walk::is_inline_level(style.display);
    // Only plain inline text goes through text_piece, where its end spaces become items of their
    // own. Block text and preserved white space stay one paragraph.
    if (inline_level && !styled && collapses_spaces(style.white_space)) {
      text_piece(text, out);
      return;
    }
    report(text);
    // An empty text gets this far only when styled. Its paragraph is then replaced by the box,
    // which is built without items.
    layout::FlowableBox content = paragraph(text);
    if (styled) {
      std::vector<LayoutItem> items;
      if (!text.empty()) {
        layout::FlowableBox body = std::move(content);
        if (inline_level) {
          // Nudged as a browser places an inline box's text.
          auto rel = std::make_unique<layout::RelativePositionedFlowable>();
          // A quarter point to the left and half a point up. Relative positioning moves the drawn
          // text without changing the room it takes in the box.
          rel->inset_left = css::LengthValue::absolute(Pt::from_milli(-250));
          rel->inset_top = css::LengthValue::absolute(Pt::from_milli(-500));
          rel->inner = std::move(body);
          rel->font_size = style.font_size;
          rel->root_font_size = style.root_font_size;
          rel->hints = fragmentation_of(style);
          body = std::move(rel);
        }
        // The text is a block inside the box even for an inline pseudo-element: the box around it
        // is what joins the line.
        items.push_back(LayoutItem::block(std::move(body)));
      }
      content = boxed(std::move(items), style);
      if (!content) return;
    }
    // The marker is added after boxing, so it stands beside the decorated box and not inside it.
    if (walk::is_list_item_display(style.display) && in.list_marker) content = with_list_marker(std::move(content));
    out.push_back(result_item(std::move(content), inline_level));
  }

  // The content as the body of a list item beside the pseudo-element's
  // marker, in a line box; unchanged without a marker.
  layout::FlowableBox with_list_marker(layout::FlowableBox content) const {
    std::optional<std::pair<layout::FlowableBox, Pt>> marker = in.list_marker(style);
    if (!marker || !marker->first) return content;
    auto item = std::make_unique<layout::ListItemFlowable>();
    item->hints = fragmentation_of(style);
    item->body = std::move(content);
    item->marker_inside = style.list_style_position == css::ListStylePosition::Inside;
    if (item->marker_inside) {
      // The marker's width must be read here, before the marker is moved into the item further
      // down.
      const Pt width = marker->first->intrinsic_width().value_or(Pt::ZERO);
      // Marker and gap together fill four thirds of the font size. At 12 points that is 16, so a
      // marker 5 wide leaves a gap of 11, and one wider than 16 leaves none.
      item->marker_gap = std::max(Pt::ZERO, text_style.font_size.mul_div(4, 3) - width);
    } else {
      item->marker_gap = marker->second;
    }
    item->marker = std::move(marker->first);
    return std::make_unique<layout::CssLineBoxFlowable>(std::move(item), false, false, false);
  }
};

}  // namespace

namespace {

// The fragment of a target reference (the referring attribute's value):
// what follows its last "#", when that is not empty.
std::optional<std::string_view> reference_fragment(std::string_view reference) {
  const size_t hash = reference.rfind('#');
  if (hash == std::string_view::npos || hash + 1 == reference.size()) return std::nullopt;
  // The view shares the reference's storage; the callers copy it into a string before looking it
  // up.
  return reference.substr(hash + 1);
}

}  // namespace

// Text, counters, attributes and quotes gather in one string, which is flushed only before an
// image or a leader and at the end. So "Fig. ", a counter at 2 and url(a.png) give the text "Fig.
// 2" and then the image.
std::optional<std::vector<ContentPiece>> evaluate_content_value(const style::ComputedStyle& style,
                                                                CompileContext& ctx) {
  const style::ContentGroup& c = *style.content;
  if (!c.content_items) {
    if (!c.content_text) return std::nullopt;
    return std::vector<ContentPiece>{ContentPiece{ContentPiece::Kind::Text, *c.content_text}};
  }
  std::vector<ContentPiece> pieces;
  std::string text;
  auto flush = [&] {
    // A moved-from string has an unspecified value, so it is cleared before more text is added to
    // it.
    if (!text.empty()) pieces.push_back(ContentPiece{ContentPiece::Kind::Text, std::move(text)});
    text.clear();
  };
  const auto& quotes = style.inherited->quotes;
  // The pair of a nesting depth: the pair at that index, else the last.
  auto quote = [&](uint64_t depth, bool open) -> std::string {
    // Without quote pairs the marks are empty, yet the depth still changes. With two pairs, depth
    // 3 uses the pair at index 1.
    if (quotes.empty()) return {};
    const size_t i = static_cast<size_t>(std::min<uint64_t>(depth, quotes.size() - 1));
    return open ? quotes[i].first : quotes[i].second;
  };
  for (size_t k = 0; k < c.content_items->size(); ++k) {
    const css::ContentItem& item = (*c.content_items)[k];
    // The list of counter styles may be shorter than the items; an item past its end has none.
    const std::optional<css::CounterStyleSpec> spec =
        k < c.item_counter_styles.size() ? c.item_counter_styles[k] : std::nullopt;
    switch (item.kind) {
      case css::ContentItemKind::LiteralText: text += item.text; break;
      // A counter that does not exist reads as 0.
      case css::ContentItemKind::Counter: text += counter_text(item, spec, ctx.counter_value(item.counter).value_or(0)); break;
      case css::ContentItemKind::Counters: {
        // Writes the values of the nested counters in stored order with the separator between
        // them: 2 and 1 with "." give "2.1". Without values a single 0 is written, as for
        // counter().
        const auto it = ctx.counters.find(item.counter);
        if (it == ctx.counters.end() || it->second.empty()) {
          text += counter_text(item, spec, 0);
        } else {
          for (size_t n = 0; n < it->second.size(); ++n) {
            if (n) text += item.separator;
            text += counter_text(item, spec, it->second[n].value);
          }
        }
        break;
      }
      case css::ContentItemKind::Attr:
        // Without a current element, or without the attribute, nothing is added.
        if (ctx.current_element)
          if (auto v = markup::get_attribute(ctx.current_element->attributes(), item.attribute)) text += *v;
        break;
      case css::ContentItemKind::TargetText:
        if (const std::optional<std::string_view> id = reference_fragment(item.text); id && ctx.target_texts)
          if (auto it = ctx.target_texts->find(std::string(*id)); it != ctx.target_texts->end()) text += it->second;
        break;
      case css::ContentItemKind::TargetCounter: {
        // Only the page counter can be targeted: the page the fragment's
        // element landed on in the previous pass, else 0.
        int32_t value = 0;
        // A page number of 2^31 or more does not fit the signed value and is written as 0 instead
        // of turning negative.
        if (markup::ascii_eq_ignore_case(item.counter, "page") && ctx.target_pages)
          if (const std::optional<std::string_view> id = reference_fragment(item.text))
            if (auto it = ctx.target_pages->find(std::string(*id)); it != ctx.target_pages->end())
              value = it->second < (uint32_t{1} << 31) ? static_cast<int32_t>(it->second) : 0;
        text += counter_text(item, spec, value);
        break;
      }
      case css::ContentItemKind::Url:
        flush();
        pieces.push_back(ContentPiece{ContentPiece::Kind::Image, item.text});
        break;
      case css::ContentItemKind::Leader:
        flush();
        pieces.push_back(ContentPiece{ContentPiece::Kind::Leader, item.text});
        break;
      case css::ContentItemKind::OpenQuote:
        // An opening mark uses the depth before it is raised, and a closing mark the depth after
        // it is lowered. Both marks of a pair thus use the same index: from depth 0, open and
        // close both take pair 0.
        text += quote(ctx.quote_depth, true);
        if (ctx.quote_depth < UINT64_MAX) ++ctx.quote_depth;
        break;
      case css::ContentItemKind::CloseQuote:
        // At depth 0 there is no quote to close: no mark is written, and the unsigned depth must
        // not go below zero.
        if (ctx.quote_depth > 0) {
          --ctx.quote_depth;
          text += quote(ctx.quote_depth, false);
        }
        break;
      case css::ContentItemKind::NoOpenQuote:
        if (ctx.quote_depth < UINT64_MAX) ++ctx.quote_depth;
        break;
      case css::ContentItemKind::NoCloseQuote:
        if (ctx.quote_depth > 0) --ctx.quote_depth;
        break;
    }
  }
  flush();
  // A list whose parts all came out empty still gives one empty text, which tells it apart from
  // content none and lets a decorated box be drawn.
  if (pieces.empty()) pieces.push_back(ContentPiece{ContentPiece::Kind::Text, std::string()});
  return pieces;
}

uint8_t paragraph_alignment(const style::ComputedStyle& style) {
  // The code of the start edge: 0 (left), or 2 (right) when the direction is 1. The opposite edge
  // is 2 - d, so value 1 gives 2 in the first case and 0 in the second.
  const uint8_t d = style.direction == 1 ? 2 : 0;
  switch (style.text_align) {
    case 1: return uint8_t(2 - d);
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    // Both values justify; they differ only in the last line, which last_line_alignment settles.
    case 6:
    case 7: return 3;
    default: return d;  // start, match-parent
  }
}

uint8_t last_line_alignment(const style::ComputedStyle& style) {
  const uint8_t d = style.direction == 1 ? 2 : 0;
  switch (style.text_align_last) {
    case 1: return d;
    case 2: return uint8_t(2 - d);
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    // Without an explicit last-line value the paragraph's alignment decides: 7 justifies the last
    // line too, 6 sets it at the start edge, and the others need no override.
    default:
      if (style.text_align == 7) return 3;
      if (style.text_align == 6) return d;
      return 255;
  }
}

void compile_generated_content(std::vector<LayoutItem>& out, const style::ComputedStyle& style,
                               CompileContext& ctx, const GeneratedContentInput& in) {
  // Returning here leaves the counters and the quote depth as they were.
  if (style.display == css::DisplayValue::None || style.display == css::DisplayValue::Contents) return;
  // The pseudo-element's own counter changes come before its content is evaluated, so that
  // counter() sees them. They also come before the implied list-item step, which must count on
  // from a reset made here.
  if (in.update_element_counters) in.update_element_counters(style.content->counter_reset);
  // A list-item box counts itself, unless its own increments name the counter.
  if (walk::is_list_item_display(style.display) &&
      std::none_of(style.content->counter_increment.begin(), style.content->counter_increment.end(),
                   [](const style::ComputedCounter& c) { return c.name == "list-item"; }))
    walk::increment_counter(ctx, "list-item", 1);
  const std::optional<std::vector<ContentPiece>> pieces = evaluate_content_value(style, ctx);
  if (!pieces) return;
  const Builder b(style, in);
  // An empty decorated box and a list marker are handled only on the text path, so the choice
  // affects more than how the pieces are joined.
  const bool all_text =
      std::all_of(pieces->begin(), pieces->end(), [](const ContentPiece& p) { return p.kind == ContentPiece::Kind::Text; });
  if (all_text)
    b.text_only(*pieces, out);
  else
    b.mixed(*pieces, out);
}

}  // namespace miraloten::html
