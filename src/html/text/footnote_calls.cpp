/*
 * Compiles a footnote element into one inline item whose FootnoteCallFlowable holds both the mark
 * in the running text and the note's body. compile_footnote_call settles the footnote counter
 * first, because mark and marker both fall back to its number, then builds the mark, the body and
 * the flowable in turn. The body is a single paragraph for plain text with an unstyled marker and
 * is grouped from compiled items otherwise.
 */
#include "html/text/footnote_calls.h"

#include <algorithm>
#include <limits>

#include "font/faces/registry.h"
#include "html/counters/counter_formats.h"
#include "html/text/generated_content.h"
#include "html/text/inline_assembly.h"
#include "html/text/paragraph_builder.h"
#include "html/walk/item_wrapping.h"
#include "html/walk/owner_meta.h"
#include "html/walk/story_walk.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/text/paragraph.h"
#include "markup/dom.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

namespace {

constexpr uint8_t kFootnoteCall = 4, kFootnoteMarker = 5;

// Reports glyphs only when the options ask for it. The ellipsis is reported by itself, since
// overflow can draw it without the text containing it.
void report_footnote_text(const FootnoteCallInput& in, const style::TextStyle& ts, std::string_view text) {
  if (!in.fonts || !in.options || !in.options->glyph_report) return;
  std::vector<std::string> fallbacks;
  for (const auto& f : ts.fallback_families)
    if (f) fallbacks.push_back(*f);
  const std::string primary = ts.font_name ? *ts.font_name : std::string();
  in.fonts->glyph_report(primary, fallbacks, text, *in.options->glyph_report);
  if (ts.text_overflow_ellipsis()) in.fonts->glyph_report(primary, fallbacks, "\u2026", *in.options->glyph_report);
}

// The content text of a ::footnote-call or ::footnote-marker style.
std::optional<std::string> content_text_of(const std::optional<style::ComputedStyle>& pseudo, CompileContext& ctx) {
  // No value means no pseudo style or no content list, and callers fall back to the number.
  // Content that yields no text gives an empty string instead, which suppresses that number.
  if (!pseudo) return std::nullopt;
  const std::optional<std::vector<ContentPiece>> pieces = evaluate_content_value(*pseudo, ctx);
  if (!pieces) return std::nullopt;
  std::string text;
  for (const ContentPiece& p : *pieces)
    if (p.kind == ContentPiece::Kind::Text && p.text) text += *p.text;
  return text;
}

}  // namespace

std::string collapsed_element_text(const markup::DomNode& element, uint8_t white_space) {
  return collapse_white_space(collect_cell_text(element), white_space, true);
}

bool has_non_text_child(const markup::DomNode& element) {
  return std::any_of(element.child_nodes().begin(), element.child_nodes().end(),
                     [](const markup::DomNodeRef& n) { return !n->is_text(); });
}

std::vector<LayoutItem> compile_footnote_call(const FootnoteCallInput& in, CompileContext& ctx) {
  const style::ComputedStyle& style = in.style;
  const auto& increments = style.content->counter_increment;
  auto& stack = ctx.counters["footnote"];
  // A style that itself increments footnote is not stepped here; otherwise each call adds one.
  if (std::none_of(increments.begin(), increments.end(),
                   [](const style::ComputedCounter& c) { return c.name == "footnote"; })) {
    // The first call opens the counter at 0 on the parent of the current element, so the step
    // below makes it 1.
    if (stack.empty()) stack.push_back({ctx.current_element ? ctx.current_element->parent().get() : nullptr, 0});
    // Added in 64 bits and capped, so a counter at the int32_t maximum stays there instead of
    // overflowing.
    const int64_t v = int64_t(stack.back().value) + 1;
    stack.back().value = static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
  }
  const int32_t n = ctx.counter_value("footnote").value_or(0);

  const std::optional<style::ComputedStyle> call_style =
      style::compute_element_style_lite(in.styles, in.info, style, in.ancestors, kFootnoteCall, false);
  const std::string call_text = content_text_of(call_style, ctx).value_or(format_counter_negative(n));
  // Only a mark without a ::footnote-call style is raised, and only if font_synthesis_position is
  // not 0. At a font size of 10 pt the offset set below is -3.8 pt.
  const bool raise = !call_style && style.font_synthesis_position != 0;
  font::GlyphReport* const report = in.options ? in.options->glyph_report : nullptr;
  LayoutItem call = make_call_run(call_text, call_style ? *call_style : style, style.font_size, raise, in.fonts, report);

  const std::optional<style::ComputedStyle> marker_style =
      style::compute_element_style_lite(in.styles, in.info, style, in.ancestors, kFootnoteMarker, false);
  // Unlike the mark's, this fallback ends in a dot and a space, which set the number off from the
  // note's text.
  const std::string marker_text = content_text_of(marker_style, ctx).value_or(format_counter_negative(n) + ". ");

  layout::FlowableBox body;
  // An unstyled marker shares the element's text style, so marker and text can be one paragraph. A
  // marker style or any child that is not text needs separate items.
  if (!marker_style && !has_non_text_child(in.element)) {
    // The transform covers the element's text only, not the marker.
    const std::string text =
        marker_text + apply_text_transform(collapsed_element_text(in.element, style.white_space), style.text_transform);
    const style::TextStyle ts = generated_text_style(style, in.fonts.get());
    report_footnote_text(in, ts, text);
    layout::ParagraphSettings settings;
    settings.style = ts;
    settings.fonts = in.fonts;
    settings.fragmentation = fragmentation_of(style);
    const uint8_t ws = style.white_space;
    settings.preserve_spaces = white_space_preserves_spaces(ws);
    settings.no_wrap = ws == uint8_t(WhiteSpace::Pre) || ws == uint8_t(WhiteSpace::NoWrap) || style.text_wrap_mode == 1;
    auto p = std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain_styled(settings, text));
    p->break_spaces = ws == uint8_t(WhiteSpace::BreakSpaces);
    p->align = paragraph_alignment(style);
    p->align_last = last_line_alignment(style);
    // Shared by all such paragraphs, so the string is allocated once.
    static const auto role_p = std::make_shared<const std::string>("P");
    p->role = role_p;
    body = std::move(p);
  } else {
    std::vector<LayoutItem> items;
    items.push_back(make_call_run(marker_text, marker_style ? *marker_style : style, style.font_size, false, in.fonts, report));
    if (in.compile_children) {
      // One inline run: block children take the baseline.
      for (LayoutItem& i : in.compile_children()) {
        if (!i.is_inline()) {
          i.shape = LayoutItem::Shape::Inline;
          i.align = {};
        }
        items.push_back(std::move(i));
      }
    }
    std::vector<layout::FlowableBox> flowables = group_inline_runs(std::move(items));
    // A lone flowable is the body itself; none or several go into a container that carries the
    // element's visibility.
    if (flowables.size() == 1) {
      body = std::move(flowables.front());
    } else {
      auto box = std::make_unique<layout::ContainerFlowable>(std::move(flowables), style.font_size,
                                                             style.root_font_size);
      box->visible = style.visibility == css::Visibility::Visible;
      body = std::move(box);
    }
  }

  auto f = std::make_unique<layout::FootnoteCallFlowable>();
  f->area = in.area;
  f->body = std::move(body);
  f->arrangement = static_cast<uint8_t>(style.footnote_display);
  f->keep = static_cast<uint8_t>(style.footnote_policy);
  f->call_mark = std::move(call.flowable);
  // Raised by 0.38 em: the call draws at y + raise with y measured
  // downwards, so the offset is negative.
  f->raise = raise ? -style.font_size.mul_div(38, 100) : Pt::ZERO;
  // Only call.flowable was moved out above, so call.align can still be read.
  LayoutItem item = LayoutItem::inline_item(std::move(f), call.align);
  item.flex_grow = 0.0f;
  item.flex_shrink = 1.0f;
  item.order = style.layout->order;
  std::vector<LayoutItem> out;
  out.push_back(std::move(item));
  return out;
}

}  // namespace miraloten::html
