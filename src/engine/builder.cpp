/*
 * Fills the records an EngineBuilder stores from loose setter arguments. The three public
 * watermark functions differ only in the kind they hand to one helper, and the header and footer
 * setters share another, so a change in either helper reaches its callers together. Nothing here
 * raises an error: the operation parser returns none for text it does not accept, and margins for
 * page 0 are dropped.
 */
#include "engine/builder.h"

#include <charconv>

#include "core/text_tools.h"

namespace miraloten::engine {

namespace {

Watermark watermark_spec(WatermarkKind kind, std::string content) {
  Watermark w;
  w.kind = kind;
  w.content = std::move(content);
  w.font_name = default_font_name;
  w.font_size = Pt::from_points(48);
  w.opacity = 0.15f;
  w.rotation_deg = 0;
  w.color = {0.6f, 0.6f, 0.6f};
  w.layer = WatermarkLayer::Overlay;
  w.semantics = WatermarkSemantics::Artifact;
  return w;
}

// TextBand is filled by position, and its order differs from the parameters': the font name goes
// first and font_size stands before x and y. These three lengths share a type, so reordering the
// fields would swap them without a compile error.
TextBand text_band(std::optional<std::string> first, std::optional<std::string> each,
                   std::optional<std::string> last, std::string font_name, float x, float y, float font_size,
                   Rgb color) {
  return TextBand{std::move(font_name), std::move(first), std::move(each), std::move(last),
                  Pt::from_f32(font_size),  Pt::from_f32(x),  Pt::from_f32(y),  color};
}

}  // namespace

Watermark watermark_text_spec(std::string text) { return watermark_spec(WatermarkKind::Text, std::move(text)); }
Watermark watermark_html_spec(std::string html) { return watermark_spec(WatermarkKind::Html, std::move(html)); }
Watermark watermark_image_spec(std::string reference) {
  return watermark_spec(WatermarkKind::Image, std::move(reference));
}

std::optional<PageDataOp> parse_paginated_context_op(std::string_view text) {
  const std::string op = core::fold_ascii_lower(core::trim_unicode_whitespace(text));
  if (op == "every") return PageDataOp{PageDataKind::Every, 2};
  if (op == "count") return PageDataOp{PageDataKind::Count, 2};
  if (op == "sum") return PageDataOp{PageDataKind::Sum, 2};
  if (!op.starts_with("sum:")) return std::nullopt;
  // `digits` views into `op`, which must outlive the parse. The second trim admits "sum: 3", and
  // the plus sign is removed by hand because from_chars does not take one; "sum:" and "sum:+" end
  // up empty and give none.
  std::string_view digits = core::trim_unicode_whitespace(std::string_view(op).substr(4));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t scale = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scale);
  // Both tests are needed: `ec` reports a missing digit or a value above 4294967295, while `end`
  // catches trailing text, as in "sum:2x", where parsing stops at the x.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return PageDataOp{PageDataKind::Sum, scale};
}

WriterOptions EngineBuilder::default_writer_options() {
  WriterOptions o;
  o.compress_streams = true;
  o.compress_threshold = 128;
  o.compact_compression = false;
  o.glyph_fonts = true;
  o.text_shaping = true;
  o.share_identical_resources = true;
  o.color_space = pdf::OutputColorSpace::Srgb;
  o.version = core::PdfVersion::V1_7;
  o.profile = core::PdfProfile::None;
  return o;
}

void EngineBuilder::set_header(std::optional<std::string> first, std::optional<std::string> each,
                               std::optional<std::string> last, std::string font_name, float x, float y,
                               float font_size, Rgb color) {
  // Replaces the whole band, so a part passed as none clears what an earlier call stored.
  header = text_band(std::move(first), std::move(each), std::move(last), std::move(font_name), x, y, font_size, color);
}

void EngineBuilder::set_footer(std::optional<std::string> first, std::optional<std::string> each,
                               std::optional<std::string> last, std::string font_name, float x, float y,
                               float font_size, Rgb color) {
  footer = text_band(std::move(first), std::move(each), std::move(last), std::move(font_name), x, y, font_size, color);
}

void EngineBuilder::set_header_html(std::optional<std::string> first, std::optional<std::string> each,
                                    std::optional<std::string> last, float x, float y, float width, float height) {
  header_html = HtmlHeaderBlock{std::move(first), std::move(each), std::move(last), Pt::from_f32(x),
                                Pt::from_f32(y),   Pt::from_f32(width), Pt::from_f32(height)};
}

void EngineBuilder::page_margin(uint64_t page, Margins value) {
  if (page == 0) return;
  page_margins.insert_or_assign(page, value);
  // The flag covers the whole document, not just this page: where it is set, resolve_page_setup
  // discards the @page margins altogether.
  margins_set = true;
}

}  // namespace miraloten::engine
