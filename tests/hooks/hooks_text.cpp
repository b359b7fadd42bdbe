// Test hooks of paragraph text layout: case transforms, and one paragraph
// laid out at a width in a face given as bytes (or none), with its metrics
// and its split at a height, as JSON.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "font/faces/registry.h"
#include "hook_json.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_routines.h"

using namespace miraloten;
using namespace miraloten::layout;

extern "C" {

// transform_text_case of a UTF-8 text (0 none, 1 upper, 2 lower, 3
// capitalise). Result malloc'd.
char* mqh_text_case(const char* text, size_t len, int code, size_t* out_len) {
  return hook_text_out(transform_text_case(std::string_view(text, len), static_cast<uint8_t>(code)), out_len);
}

// Lays out `text` at `width_milli` in a face loaded from the bytes (none: the estimate) at `size_milli` with line
// height normal (no floor under it). flags: 1 preserve spaces, 2 no wrap, 4 pixel metrics.
// JSON {"lines": [[text, width, separator], ...], "wrap": [w, h],
// "line_height", "cap_height", "x_height", "ascent", "descent",
// "split": null or [head texts, tail texts]} in milli-points; the split is
// taken at `height_milli` with the given orphans and widows.
char* mqh_text_layout(const uint8_t* font, size_t font_len, const char* text, size_t len, int64_t size_milli,
                      int64_t width_milli, int64_t height_milli, int flags, int orphans, int widows,
                      size_t* out_len) {
  auto registry = std::make_shared<font::FontRegistry>();
  Paragraph p = Paragraph::new_plain(std::string(text, len));
  if (font_len) {
    auto name = font::load_font_collection(*registry, std::vector<uint8_t>(font, font + font_len), "Face",
                                           font::FontSourceKind::Bundle);
    if (!name.ok()) return hook_text_out("{\"error\": \"font\"}", out_len);
    p.style.edit().font_name = std::make_shared<const std::string>(*name);
    p.fonts = registry;
  }
  p.style.edit().font_size = Pt::from_milli(size_milli);
  p.style.edit().line_height = Pt::ZERO;  // line-height normal: the face's own spacing
  p.style.edit().from_computed_style = (flags & 4) != 0;
  p.preserve_spaces = (flags & 1) != 0;
  p.no_wrap = (flags & 2) != 0;
  p.fragmentation.orphans = layout::line_count_hint(static_cast<uint64_t>(orphans));
  p.fragmentation.widows = layout::line_count_hint(static_cast<uint64_t>(widows));
  const Pt width = Pt::from_milli(width_milli);
  std::string out = "{\"lines\": [";
  const SharedLineLayout layout = layout_text(p, width);
  for (size_t i = 0; i < layout->size(); ++i) {
    const LayoutLine& line = (*layout)[i];
    if (i) out += ", ";
    out += "[";
    append_json_string(out, line.text);
    out += ", " + std::to_string(line.content_width.to_milli()) + ", " + std::to_string(line.separator) + "]";
  }
  const Size size = p.wrap(width, Pt::UNBOUNDED);
  out += "], \"wrap\": [" + std::to_string(size.width.to_milli()) + ", " + std::to_string(size.height.to_milli()) + "]";
  out += ", \"line_height\": " + std::to_string(style_line_height(p.fonts.get(), p.style).to_milli());
  out += ", \"cap_height\": " + std::to_string(text_cap_height(p.fonts.get(), p.style).to_milli());
  out += ", \"x_height\": " + std::to_string(p.x_height()->to_milli());
  const auto ad = *p.font_ascent_descent();
  out += ", \"ascent\": " + std::to_string(ad.first.to_milli()) + ", \"descent\": " + std::to_string(ad.second.to_milli());
  out += ", \"split\": ";
  const SplitPair parts = p.split(width, Pt::from_milli(height_milli));
  if (!parts) {
    out += "null";
  } else {
    auto list = [&](const Flowable& f) {
      // A rest of the split may view the lines it was cut from.
      const auto* rest = dynamic_cast<const ParagraphRest*>(&f);
      const auto lines = (rest ? rest->paragraph() : static_cast<const Paragraph&>(f)).line_texts(width);
      out += "[";
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ", ";
        append_json_string(out, lines[i]);
      }
      out += "]";
    };
    out += "[";
    list(*parts->first);
    out += ", ";
    list(*parts->rest);
    out += "]";
  }
  out += "}";
  return hook_text_out(out, out_len);
}

}  // extern "C"
