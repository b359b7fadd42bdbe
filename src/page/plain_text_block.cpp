#include "page/plain_text_block.h"

#include <algorithm>
#include <tuple>

#include "font/registry.h"
#include "page/page_geometry.h"

namespace miraloten::page {

namespace {

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

PlainTextBlock::PlainTextBlock(std::string text, const style::TextStyle& style, uint8_t alignment,
                               std::shared_ptr<const font::FontRegistry> fonts)
    : text_(std::move(text)), style_(style), alignment_(alignment), fonts_(std::move(fonts)) {}

canvas::Size PlainTextBlock::wrap(Pt available_width, Pt) {
  const std::string_view family = style_.font_name ? std::string_view(*style_.font_name) : "Helvetica";
  if (fonts_) {
    text_width_ = fonts_->text_width(family, style_.font_size, text_);
  } else {
    text_width_ = style_.font_size.mul_f32(0.6f * static_cast<float>(code_points(text_)));
  }
  return canvas::Size{std::min(text_width_, std::max(available_width, Pt::ZERO)), style_.line_height};
}

void PlainTextBlock::draw(canvas::Canvas& canvas, Pt x, Pt y, Pt available_width, Pt) const {
  const std::string_view family = style_.font_name ? std::string_view(*style_.font_name) : "Helvetica";
  Pt ascent = style_.font_size.mul_f32(0.8f), descent = style_.font_size.mul_f32(0.2f);
  if (fonts_) {
    if (auto ad = fonts_->ascent_descent(family, style_.font_size)) std::tie(ascent, descent) = *ad;
  }
  Pt tx = x;
  if (alignment_ == 1) tx = x + half_length(available_width - text_width_);
  if (alignment_ == 2) tx = x + available_width - text_width_;
  const Pt baseline = y + half_length(style_.line_height - (ascent + descent)) + ascent;
  canvas.set_fill_color(canvas::Color{style_.color.r, style_.color.g, style_.color.b});
  canvas.set_font_name(family);
  canvas.set_font_size(style_.font_size);
  canvas.record(canvas::cmd::DrawString{tx, baseline, text_});
}

}  // namespace miraloten::page
