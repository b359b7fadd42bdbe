/*
 * Tries an image, a bullet and a CJK numeral before plain counter text and stops at the first that
 * yields a marker, so the order of the tests decides which one shows.
 */
#include "html/blocks/list_marker.h"

#include "html/blocks/list_compile.h"
#include "html/counters/counter_style.h"

namespace miraloten::html {

std::optional<std::pair<layout::FlowableBox, Pt>> build_list_marker(const style::ComputedStyle& style, bool ordered,
                                                                    uint64_t n, const StoryOptions& options) {
  if (auto image = build_image_marker(style, options.assets, options.svg_raster_fallback))
    return std::make_pair(std::move(*image), Pt::from_points(6));
  if (auto bullet = build_bullet_marker(style, ordered)) return bullet;
  if (auto cjk = build_cjk_decimal_marker(style, n)) return std::make_pair(std::move(*cjk), Pt::ZERO);
  std::optional<std::string> text = format_counter(style, ordered, n);
  // Empty text, such as an empty custom marker string, counts as no marker.
  if (!text || text->empty()) return std::nullopt;
  return std::make_pair(list_paragraph(style, std::move(*text), "Lbl", list_break_hints(style), options), Pt::ZERO);
}

}  // namespace miraloten::html
