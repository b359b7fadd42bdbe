/*
 * Turns text elements into layout items: paragraphs and headings, preformatted text, list entries
 * and single inline runs. The element builders take an element's visible text, collapse its white
 * space, apply text-transform, report the glyphs the text needs and fill a layout::Paragraph whose
 * style comes from the computed style. A paragraph with generated content or with more than plain
 * text inside takes another road: its children are compiled into items and boxed together. The
 * last entry of `ancestors` is the element being compiled, so its parent is the entry before it.
 * Transforms must run before glyph reports and measuring, since both have to see the characters
 * that will be set.
 */
#include "html/text/paragraph_builder.h"

#include <chrono>
#include <cmath>

#include "css/syntax/matcher.h"
#include "diag/debug_log.h"
#include "diag/timing.h"
#include "html/text/generated_content.h"
#include "html/walk/item_wrapping.h"
#include "html/text/shape_tests.h"
#include "html/walk/element_style.h"
#include "html/walk/story_walk.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/core/css_px.h"
#include "layout/text/line_box.h"
#include "layout/text/text_paint.h"
#include "style/cascade/compute.h"
#include "style/finishing/font_resolve.h"
#include "style/cascade/rendered_text.h"

namespace miraloten::html {

using walk::concat_items;

namespace {

using Clock = std::chrono::steady_clock;


// Without a log this does nothing. Callers reset one time point before each stage, so each span
// covers only its own stage.
void log_span(const StoryOptions& options, std::string_view name, Clock::time_point start) {
  if (options.log) options.log->write_span(name, options.document_id, diag::ms_since(start));
}

// "H1".."H6" for the tags h1..h6 (exact bytes), "P" for every other tag.
std::string_view heading_role(std::string_view tag) {
  static constexpr std::string_view kRoles[] = {"H1", "H2", "H3", "H4", "H5", "H6"};
  // The size test comes first, so the two indexed bytes exist and h10 falls through to P. For h3
  // the index is '3' - '1' = 2, which gives H3.
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return kRoles[tag[1] - '1'];
  return "P";
}

// initial-letter set to a size (normal counts as unset).
bool has_initial_letter(const style::ComputedStyle& s) { return s.initial_letter && s.initial_letter->kind == 1; }

// The background colour as written (its alpha kept apart), else the
// flattened one.
const style::OptionalRgb& background_slot(const style::ComputedStyle& s) {
  // Callers that take the raw colour must carry background_alpha along or draw without it; the
  // flattened colour is only the fallback.
  return s.background_color_raw ? s.background_color_raw : s.background;
}

// NaN is caught first because std::clamp would hand it back unchanged: both of its comparisons are
// false.
float clamp_alpha(float a) { return std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 1.0f); }

// The ancestors of the element alone (the list without its last entry).
css::AncestorChain chain_above(const std::vector<css::ElementInfo>& ancestors) {
  // The empty case is kept apart because size() - 1 would wrap round to a huge length. The chain
  // points into the vector's storage, so the vector must not grow while the chain is in use.
  return css::AncestorChain(ancestors.data(), ancestors.empty() ? 0 : ancestors.size() - 1);
}

// Joins what the items' flowables report as text, in order. Items without a flowable or without
// text add nothing, so only the words of generated content come through.
std::string items_text(const std::vector<LayoutItem>& items) {
  std::string out;
  for (const LayoutItem& i : items)
    if (i.flowable)
      if (auto t = i.flowable->text_content()) out += *t;
  return out;
}

// Sets alignment, white-space handling and fragmentation from the computed style. Wrapping and
// keeping spaces are separate switches: pre-wrap keeps spaces and still wraps, nowrap does the
// reverse, pre keeps spaces and does not wrap. Callers that need fixed values overwrite them after
// this call.
void set_switches(layout::Paragraph& p, const style::ComputedStyle& style) {
  p.align = paragraph_alignment(style);
  p.align_last = last_line_alignment(style);
  const uint8_t ws = style.white_space;
  p.preserve_spaces = white_space_preserves_spaces(ws);
  p.break_spaces = ws == uint8_t(WhiteSpace::BreakSpaces);
  p.no_wrap = ws == uint8_t(WhiteSpace::Pre) || ws == uint8_t(WhiteSpace::NoWrap) || style.text_wrap_mode == 1;
  p.fragmentation = fragmentation_of(style);
}

// The ascent of the style's font is more than half a CSS pixel past the
// grid: the line box rounds its baseline instead of flooring it.
bool rounds_line_box(const style::TextStyle& u, const std::shared_ptr<const font::FontRegistry>& fonts) {
  // Only a font size off the pixel grid with a line height equal to it goes on to the probe. A
  // 12pt font is 12000 milli, 16 whole pixels of 750, and stops here; 11pt leaves 500 and goes on.
  if (!u.from_computed_style || u.font_size.to_milli() % layout::kCssPxMilli == 0 || u.line_height != u.font_size)
    return false;
  // The probe has no text; it exists only to ask for the ascent through the same style and fonts
  // that the real paragraph will use.
  layout::Paragraph probe = styled_paragraph(std::string(), u);
  probe.fonts = fonts;
  const auto ad = probe.font_ascent_descent();
  if (!ad) return false;
  const int64_t m = ad->first.to_milli();
  if (m <= 0) return false;
  // 375 milli points are half a CSS pixel, and exactly half counts. An ascent of 9400 floors to
  // 9000, leaves 400 and rounds; one of 9300 leaves 300 and does not.
  return m - layout::floor_css_px_milli(m) >= 375;
}

// The trip through Pt puts the float on the grid that lengths are stored in. Infinity and NaN
// become 0 before they reach the conversion.
float quantised(float v) { return std::isfinite(v) ? Pt::from_f32(v).to_f32() : 0.0f; }

// Sizes a first letter that sinks `s` lines so that its cap height meets
// the cap height of the paragraph's last sunk line.
void fit_initial_letter(style::TextStyle& v, const style::TextStyle& u, float s, const font::FontRegistry* fonts) {
  const Pt cap_main = layout::text_cap_height(fonts, u);
  const Pt cap_fl = layout::text_cap_height(fonts, v);
  // A cap height of zero would be the divisor below, so the style is left as it came.
  if (cap_fl <= Pt::ZERO) return;
  const Pt line = layout::style_line_height(fonts, u);
  // The letter must span s - 1 full lines plus the cap height of normal text. With s = 3, a 15pt
  // line and a 7pt cap height the target is 2 * 15 + 7 = 37pt.
  const Pt target = Pt::from_f32(quantised((s - 1.0f) * line.to_f32())) + cap_main;
  // Cap height grows in proportion to font size, so one division gives the first guess: a 10pt
  // letter style with a 7pt cap height and a 37pt target starts near 52.86pt.
  Pt h = Pt::from_f32(quantised(v.font_size.to_f32() * target.to_f32() / cap_fl.to_f32()));
  const Pt px = Pt::from_milli(layout::kCssPxMilli);
  // The measured cap height can still exceed the target, so the size steps down one pixel at a
  // time until it fits or reaches one pixel. The count bounds the work for very large letters.
  for (int i = 0; i < 512; ++i) {
    v.font_size = h;
    if (layout::text_cap_height(fonts, v) <= target || h <= px) break;
    h = h - px;
  }
  // The line height follows the font size and is marked as not normal, so that the letter's box
  // keeps the fitted size.
  v.font_size = v.line_height = std::max(h, px);
  v.normal_line_height = false;
}

// shift moves the glyph sideways so that its ink starts at the box edge; advance is the width the
// letter takes from the line.
struct LetterMetrics {
  Pt shift, advance;
};

// Decodes the first UTF-8 character. The lead byte gives the length: E2 80 9C is three bytes and
// yields 0x201C. A stray or cut-off sequence yields its first byte as the value, and empty text
// yields 0. Continuation bytes are masked, not checked.
uint32_t first_code_point(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char b = static_cast<unsigned char>(s[0]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (n == 1 || s.size() < n) return b;
  uint32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return c;
}

// Uses the same length table as first_code_point, so the two agree on where a character ends.
// Non-empty input gives at least one byte, which keeps the loop in first_letter_prefix moving
// forward.
std::string_view first_char(std::string_view s) {
  if (s.empty()) return s;
  const unsigned char b = static_cast<unsigned char>(s[0]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  return s.substr(0, std::min(n, s.size()));
}

// Font units to milli points: 650 units at 40pt in a font of 1000 units per em are 26000.
int64_t scale_half_away(int64_t units, Pt size, int64_t upem) {
  return layout::mul_div_milli(size.to_milli(), units, upem);
}

// Shift and advance of an initial letter from its glyph's ink bounds.
LetterMetrics initial_letter_metrics(const style::TextStyle& v, std::string_view letter,
                                     const std::shared_ptr<const font::FontRegistry>& fonts) {
  // Three fifths of the font size stands in for the width when no face can be found: 7.2pt for a
  // 12pt letter.
  const Pt fallback = Pt::from_milli(layout::mul_div_milli(v.font_size.to_milli(), 3, 5));
  if (!fonts) return {Pt::ZERO, fallback};
  const std::optional<style::SharedText> name = style::resolve_style_font_name(fonts.get(), v);
  if (!name || !*name || !fonts->find_face(**name)) return {Pt::ZERO, fallback};
  const font::CharGlyphBounds g = fonts->char_glyph_bounds(**name, first_code_point(letter));
  // Without ink bounds the letter keeps its text width, rounded up to a whole pixel, and is not
  // shifted.
  if (!g.present) {
    const Pt w = fonts->text_width(**name, v.font_size, letter);
    return {Pt::ZERO, layout::ceil_css_px(std::max(w, Pt::ZERO))};
  }
  const int64_t upem = std::max<int64_t>(g.units_per_em, 1);
  // Synthetic bold thickens the outline, so the ink box grows by 1/64 em on both sides: 15 units
  // of 1000 after integer division. Leaving it out would make the background too narrow for the
  // drawn letter.
  const int64_t bold = layout::wants_synthetic_bold(fonts.get(), v, **name) ? upem / 64 : 0;
  const int64_t left = scale_half_away(g.x_min - bold, v.font_size, upem);
  const int64_t right = scale_half_away(g.x_max + bold, v.font_size, upem);
  // With x_min 50, x_max 650, 1000 units per em and 40pt, the ink runs from 2000 to 26000 milli.
  // The shift is -2000 rounded to the nearest pixel, -2250, and the advance is 24000, already 32
  // whole pixels. The width rounds up so that it never cuts the ink.
  return {Pt::from_milli(layout::nearest_css_px_milli(-left)),
          Pt::from_milli(layout::ceil_css_px_milli(std::max<int64_t>(right - left, 0)))};
}

// Whether the element subtree below `root` nests more than `limit` levels.
bool subtree_deeper_than(const markup::DomNode& root, size_t limit) {
  // An explicit stack keeps a very deep tree from using up the call stack, which is the very case
  // this test is for. The root counts as depth 0, and a node at limit + 1 ends the search at once.
  std::vector<std::pair<const markup::DomNode*, size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > limit) return true;
    for (const auto& c : node->child_nodes())
      if (c->is_element()) stack.emplace_back(c.get(), depth + 1);
  }
  return false;
}

}  // namespace

// --- paragraph construction ---

layout::Paragraph styled_paragraph(std::string text, style::TextStyle text_style) {
  layout::Paragraph p = layout::Paragraph::new_plain(std::move(text));
  // The line height and the computed-style flag are read before the style is moved into the
  // paragraph. A computed line height of 14.4pt leaves 150 of 750 milli and sets the flag; 15pt is
  // 20 whole pixels and does not.
  const int64_t lh = text_style.line_height.to_milli();
  p.fractional_px_line_height = text_style.from_computed_style && lh % layout::kCssPxMilli != 0;
  p.style = std::move(text_style);
  return p;
}

style::TextStyle element_text_style(const style::ComputedStyle& style) {
  style::TextStyle t = style::build_text_style(style);
  // An ellipsis marks text that was cut off, and visible overflow cuts nothing. Clip here also
  // keeps report_glyphs from asking for the ellipsis glyph.
  if (style.overflow == css::Overflow::Visible) t.text_overflow = css::TextOverflow::Clip;
  return t;
}

// Does nothing unless there are both fonts and a report. Null fallback names are skipped, and
// Helvetica stands in when the style has no resolved font. The ellipsis is reported even for empty
// text, because layout may add it without its being in the content.
void report_glyphs(const font::FontRegistry* fonts, font::GlyphReport* report, const style::TextStyle& text_style,
                   std::string_view text) {
  if (!fonts || !report) return;
  std::vector<std::string> fallbacks;
  fallbacks.reserve(text_style.fallback_families.size());
  for (const auto& f : text_style.fallback_families)
    if (f) fallbacks.push_back(*f);
  const std::string_view primary = text_style.font_name ? std::string_view(*text_style.font_name) : "Helvetica";
  if (!text.empty()) fonts->glyph_report(primary, fallbacks, text, *report);
  if (text_style.text_overflow_ellipsis()) fonts->glyph_report(primary, fallbacks, "\u2026", *report);
}

// Gives the text before white space is collapsed. An element with display none gives an empty
// string, which the callers treat like an element without content.
std::string element_visible_text(const markup::DomNode& element, const style::StyleContext& styles,
                                 const style::ComputedStyle& style, std::vector<css::ElementInfo>& ancestors,
                                 const CompileContext* ctx) {
  std::string out;
  if (style.display == css::DisplayValue::None) return out;
  bool has_element_child = false;
  for (const auto& c : element.child_nodes()) {
    if (c->is_element()) {
      has_element_child = true;
      break;
    }
  }
  // Without element children, or deeper than the compile walks, the text
  // is read without styling (each styled level costs the whole chain above).
  if (!has_element_child || subtree_deeper_than(element, kMaxCompileDepth)) {
    markup::DomNode::text_content(element, out);
    return out;
  }
  walk::collect_visible_text(ctx, element, styles, style, ancestors, out);
  return out;
}

// Returns leading white space and punctuation, the first other character and the punctuation right
// after it: "(A) b" gives "(A)". Text with no such character gives an empty view. The result
// points into `text`, so it must be used before that string changes.
std::string_view first_letter_prefix(std::string_view text) {
  auto punctuation = [](uint32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E) || (c >= 0x2000 && c <= 0x206F) || (c >= 0x2E00 && c <= 0x2E7F) ||
           (c >= 0x3001 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF65);
  };
  auto white = [](uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  size_t i = 0;
  bool letter = false;
  while (i < text.size()) {
    const std::string_view ch = first_char(text.substr(i));
    const uint32_t c = first_code_point(ch);
    if (!letter) {
      if (!white(c) && !punctuation(c)) letter = true;
    } else if (white(c) || !punctuation(c)) {
      break;
    }
    i += ch.size();
  }
  return letter ? text.substr(0, i) : std::string_view();
}

// --- builders ---

std::vector<LayoutItem> compile_paragraph_element(ElementCompile& e, const style::StyleContext& styles,
                                                  Ancestors& ancestors, CompileContext& ctx,
                                                  const StoryOptions& options) {
  const std::string_view role = heading_role(e.node.local_name());
  const style::ComputedStyle& style = e.style;
  const std::shared_ptr<const font::FontRegistry>& fonts = options.fonts;
  std::string visible;
  // Generated content short-circuits the test, so `visible` is filled only when the flat road may
  // follow. That road relies on it and does not read the element again.
  if (e.has_generated_content || !is_plain_text_subtree(e.node, styles, style, ancestors, &ctx, &visible)) {
    bool block_pseudo = false;
    for (const auto* list : {&e.before_items, &e.after_items})
      for (const LayoutItem& i : *list) block_pseudo = block_pseudo || !i.is_inline();
    // Asked before the children compile, which then takes the styles this
    // test computed.
    const bool inline_only = !block_pseudo && has_only_inline_content(e.node, styles, style, ancestors, &ctx);
    walk::release_children_when_compiled(ctx, e.node);
    std::vector<LayoutItem> items =
        concat_items(std::move(e.before_items), compile_element_children(e.node, styles, style, ancestors, ctx, options),
                     std::move(e.after_items));
    // One block among the generated items is enough to leave the run as it is; otherwise all items
    // are brought onto shared lines with the paragraph's own vertical alignment.
    if (inline_only)
      items = coerce_inline_run(std::move(items), walk::resolve_vertical_align(style, style.font_size), style, fonts,
                                true, options.shared_texts.get());
    return make_figure_wrapper_item(std::move(items), style, role, {});
  }

  // Flat road: the whole content is one paragraph.
  const std::optional<style::ComputedStyle> line_style = walk::cascade_pseudo_style(
      styles, e.info(), style, chain_above(ancestors), uint8_t(css::PseudoTarget::FirstLine), false);
  Clock::time_point t = Clock::now();
  // The shape test has read the visible text on its way.
  std::string text = collapse_white_space(visible, style.white_space, true);
  log_span(options, "story.text.extract", t);
  if (text.empty()) return make_figure_wrapper_item({}, style, role, {});

  t = Clock::now();
  std::string body = apply_text_transform(text, style.text_transform);
  const style::TextStyle u = element_text_style(style);

  // ::first-letter: made unless its style changes nothing.
  std::optional<style::ComputedStyle> letter_style;
  // The style is moved out of `e`, so it must not be read from there afterwards.
  if (e.first_letter_style) letter_style = std::move(*e.first_letter_style);
  std::string letter;
  style::TextStyle v;
  if (letter_style) {
    v = element_text_style(*letter_style);
    const bool floated =
        letter_style->float_ == css::FloatValue::Left || letter_style->float_ == css::FloatValue::Right;
    // A letter that looks just like the rest stays in the body and needs no separate measuring. A
    // float or an initial-letter size counts as a difference by itself, since it changes the
    // layout even with an equal text style.
    const bool same = !has_initial_letter(*letter_style) && !floated && v == u && !letter_style->background &&
                      letter_style->text_transform == style.text_transform;
    const std::string_view prefix = same ? std::string_view() : first_letter_prefix(body);
    // Also reached when the text has only punctuation and spaces. Clearing letter_style makes the
    // later steps behave as if there were no ::first-letter rule.
    if (prefix.empty()) {
      letter_style.reset();
    } else {
      // The prefix is a view into `body`, so the letter is copied out before the erase. From here
      // on `body` holds only what follows the letter.
      letter = apply_text_transform(prefix, letter_style->text_transform);
      body.erase(0, prefix.size());
    }
  }
  log_span(options, "story.text.transform", t);

  // ::first-line: kept when it changes the style, the background or the case.
  std::shared_ptr<layout::FirstLineStyle> first_line;
  if (line_style) {
    const style::TextStyle w = element_text_style(*line_style);
    if (w != u || line_style->background || line_style->text_transform != style.text_transform) {
      first_line = std::make_shared<layout::FirstLineStyle>();
      first_line->style = w;
      if (const auto& bg = background_slot(*line_style))
        first_line->background_color = std::array<float, 4>{bg->r, bg->g, bg->b, clamp_alpha(line_style->background_alpha)};
      first_line->text_transform = line_style->text_transform;
    }
  }

  t = Clock::now();
  const font::FontRegistry* registry = fonts.get();
  report_glyphs(registry, options.glyph_report, u, body);
  if (letter_style) report_glyphs(registry, options.glyph_report, v, letter);
  // Where the first line ends is not known yet, so the whole body is reported in its style and
  // case.
  if (first_line)
    report_glyphs(registry, options.glyph_report, first_line->style,
                  apply_text_transform(body, first_line->text_transform));
  log_span(options, "story.glyph.report", t);

  const bool round = rounds_line_box(u, fonts);
  // The body is copied, not moved: its first character is needed later to measure the letter
  // against its neighbour.
  layout::Paragraph p = styled_paragraph(body, u);
  walk::share_paragraph_style(p, options.shared_texts.get());
  set_switches(p, style);
  p.fonts = fonts;
  p.role = walk::role_text(role);
  if (first_line) {
    p.first_line_style = first_line;
    // Overrides what styled_paragraph derived from the main style alone, as the lines no longer
    // share one style.
    p.fractional_px_line_height = false;
    p.first_line_from_computed = first_line->style.from_computed_style;
  }

  if (letter_style) {
    const bool floated =
        letter_style->float_ == css::FloatValue::Left || letter_style->float_ == css::FloatValue::Right;
    layout::FlowableBox float_box;
    const bool initial = has_initial_letter(*letter_style);
    // initial-letter wins over float: a letter with both gets no box here and is sized to its
    // lines instead.
    if (!initial && floated) {
      // The letter as a box of its own that the first lines flow around.
      style::ComputedStyle box_style = *letter_style;
      box_style.display = css::DisplayValue::Block;
      // The box shrinks to the letter; with an automatic block width it would take the whole line
      // and leave no room beside it.
      box_style.box.edit().width = css::LengthValue::keyword(css::LengthKind::MaxContent);
      layout::Paragraph inner = styled_paragraph(letter, v);
      inner.fonts = fonts;
      inner.preserve_spaces = true;
      inner.no_wrap = true;
      std::vector<LayoutItem> items;
      items.push_back(LayoutItem::block(
          std::make_unique<layout::CssLineBoxFlowable>(std::make_unique<layout::Paragraph>(std::move(inner)), false,
                                                       false, false)));
      float_box = make_figure_wrapper(std::move(items), box_style, std::nullopt, {});
    }
    const float s = initial ? letter_style->initial_letter->size : 1.0f;
    if (std::isfinite(s) && s >= 1.0f && !letter.empty()) {
      LetterMetrics m;
      if (initial) {
        // Fitting comes first because the metrics scale with the font size in `v`.
        fit_initial_letter(v, u, s, registry);
        m = initial_letter_metrics(v, letter, fonts);
      } else {
        layout::Paragraph probe = styled_paragraph(letter, v);
        probe.fonts = fonts;
        const std::string_view next = first_char(body);
        Pt w;
        if (next.empty()) {
          w = layout::measure_text_width(probe, letter);
        } else {
          // Measuring the pair and taking off the next character keeps the kerning between them.
          // If "AV" is 14.8pt and "V" is 8pt, "A" advances 6.8pt, whatever its width alone.
          w = layout::measure_text_width(probe, letter + std::string(next)) - layout::measure_text_width(probe, next);
        }
        m = {Pt::ZERO, std::max(w, Pt::ZERO)};
      }
      layout::FloatingInitial fi;
      fi.style = v;
      fi.text = letter;
      if (const auto& bg = background_slot(*letter_style)) {
        fi.has_background = true;
        fi.background_color = {bg->r, bg->g, bg->b};
      }
      fi.background_opacity = clamp_alpha(letter_style->background_alpha);
      // A sink of 0 still takes one line, and a letter without initial-letter takes exactly one.
      fi.line_span = initial ? std::max<uint64_t>(letter_style->initial_letter->sink, 1) : 1;
      fi.text_offset_x = m.shift;
      fi.background_width = m.advance;
      // float_box is set only for a floated letter without initial-letter, so the side matters
      // only in this branch: 1 for right, 0 for left.
      if (float_box) {
        fi.state = 0;
        fi.flowable = std::move(float_box);
        fi.side = letter_style->float_ == css::FloatValue::Right ? 1 : 0;
      } else {
        fi.state = 2;
      }
      p.floating_initial = std::move(fi);
    }
  }

  std::vector<LayoutItem> items;
  items.push_back(LayoutItem::block(std::make_unique<layout::CssLineBoxFlowable>(
      std::make_unique<layout::Paragraph>(std::move(p)), round, false, u.text_shadow.empty())));
  // The paragraph already carries the role, so the wrapper gets none. On the other road there is
  // no single paragraph, and the wrapper is given the role instead.
  return make_figure_wrapper_item(std::move(items), style, std::nullopt, {});
}

std::vector<LayoutItem> compile_preformatted_element(ElementCompile& e, const style::StyleContext& styles,
                                                     Ancestors& ancestors, CompileContext& ctx,
                                                     const StoryOptions& options) {
  Clock::time_point t = Clock::now();
  // Collapsed as pre whatever the element's own white-space says, so the written spaces and line
  // breaks survive.
  std::string text = collapse_white_space(element_visible_text(e.node, styles, e.style, ancestors, &ctx),
                                          uint8_t(WhiteSpace::Pre), true);
  log_span(options, "story.text.extract", t);
  if (!e.before_items.empty() || !e.after_items.empty())
    text = items_text(e.before_items) + text + items_text(e.after_items);
  if (text.empty()) return make_figure_wrapper_item({}, e.style, std::nullopt, {});
  t = Clock::now();
  std::string body = apply_text_transform(text, e.style.text_transform);
  log_span(options, "story.text.transform", t);
  const style::TextStyle u = element_text_style(e.style);
  t = Clock::now();
  report_glyphs(options.fonts.get(), options.glyph_report, u, body);
  log_span(options, "story.glyph.report", t);
  layout::Paragraph p = styled_paragraph(std::move(body), u);
  set_switches(p, e.style);
  // Spaces and line breaks stay as written; lines wrap where white-space
  // lets them (pre-wrap, break-spaces, ...), never under pre or nowrap.
  const uint8_t ws = e.style.white_space;
  // These lines must follow set_switches, which derives preserve_spaces from the style: under
  // white-space normal it would drop the indentation. Such text keeps its spaces here and can
  // still wrap.
  p.preserve_spaces = true;
  p.break_spaces = ws == uint8_t(WhiteSpace::BreakSpaces);
  p.no_wrap = ws == uint8_t(WhiteSpace::Pre) || ws == uint8_t(WhiteSpace::NoWrap) || e.style.text_wrap_mode == 1;
  p.fonts = options.fonts;
  p.role = walk::role_text("Code");
  std::vector<LayoutItem> items;
  items.push_back(LayoutItem::block(std::make_unique<layout::Paragraph>(std::move(p))));
  return make_figure_wrapper_item(std::move(items), e.style, std::nullopt, {});
}

std::vector<LayoutItem> compile_list_item_text(ElementCompile& e, const style::StyleContext& styles,
                                               Ancestors& ancestors, CompileContext& ctx,
                                               const StoryOptions& options) {
  // The entries of a list belong to the list compile; while it hands them
  // back to the element walk they keep their plain markers there.
  const std::string_view parent =
      ancestors.size() >= 2 ? std::string_view(ancestors[ancestors.size() - 2].tag) : std::string_view();
  if (parent == "ol" || parent == "ul") {
    // The counter goes up before the entry compiles, so the entry sees its own number and not the
    // previous one.
    if (parent == "ol") walk::increment_counter(ctx, "list-item", 1);
    return compile_list_item(e, styles, ancestors, ctx, options);
  }
  const std::string text =
      collapse_white_space(element_visible_text(e.node, styles, e.style, ancestors, &ctx),
                           e.style.white_space, true);
  if (text.empty()) return make_figure_wrapper_item({}, e.style, "LI", {});
  // The marker is added after the emptiness test and the transform, so an empty entry does not
  // become a lone dash. It goes in before the glyph report, which thus covers it.
  std::string body = "- " + apply_text_transform(text, e.style.text_transform);
  const style::TextStyle u = element_text_style(e.style);
  report_glyphs(options.fonts.get(), options.glyph_report, u, body);
  layout::Paragraph p = styled_paragraph(std::move(body), u);
  set_switches(p, e.style);
  p.fonts = options.fonts;
  p.role = walk::role_text("LI");
  std::vector<LayoutItem> out;
  out.push_back(LayoutItem::block(std::make_unique<layout::Paragraph>(std::move(p))));
  return out;
}

// Builds one unbreakable inline run. The switches are set by hand and not through set_switches,
// because the run never wraps or keeps extra spaces, whatever its white-space value.
LayoutItem make_call_run(std::string text, const style::ComputedStyle& style, Pt size, bool raise,
                         const std::shared_ptr<const font::FontRegistry>& fonts, font::GlyphReport* report) {
  std::string body = apply_text_transform(text, style.text_transform);
  style::TextStyle u = element_text_style(style);
  if (raise) {
    // A raised run is set at four fifths of the given size, not of the style's own: 10pt gives
    // 8pt. Its line height shrinks along with it.
    u.font_size = u.line_height = Pt::from_milli(layout::mul_div_milli(size.to_milli(), 4, 5));
    u.normal_line_height = true;
  }
  report_glyphs(fonts.get(), report, u, body);
  layout::Paragraph p = styled_paragraph(std::move(body), std::move(u));
  p.align = paragraph_alignment(style);
  p.align_last = last_line_alignment(style);
  p.preserve_spaces = false;
  p.no_wrap = true;
  p.fonts = fonts;
  p.fragmentation = fragmentation_of(style);
  // `size` is also the base for vertical-align in a run that is not raised; a raised one takes the
  // default alignment and ignores the style's.
  return LayoutItem::inline_item(std::make_unique<layout::Paragraph>(std::move(p)),
                                 raise ? InlineAlign{} : walk::resolve_vertical_align(style, size));
}

}  // namespace miraloten::html
