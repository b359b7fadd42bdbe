// Test hooks of text painting: the runs `draw_text_line` draws for a text, the
// raw ink intervals of shaped glyphs in a band, and the word positions of a
// drawn paragraph, as JSON.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "font/faces/registry.h"
#include "hook_json.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_decoration.h"
#include "layout/text/text_paint.h"

using namespace miraloten;
using namespace miraloten::layout;

namespace {

std::shared_ptr<font::FontRegistry> registry_of(const uint8_t* font, size_t font_len, std::string& name) {
  auto registry = std::make_shared<font::FontRegistry>();
  auto loaded = font::load_font_collection(*registry, std::vector<uint8_t>(font, font + font_len), "Face",
                                           font::FontSourceKind::Bundle);
  if (!loaded.ok()) return nullptr;
  name = *loaded;
  return registry;
}

}  // namespace

extern "C" {

// draw_text_line of `text` without a registry (every character 1 pt wide) in
// a paragraph of the direction (0, 1) and bidi mode (0 normal, 5 plaintext).
// JSON [[x, text], ...] of the DrawString commands in order, x in
// milli-points, texts with their direction marks.
char* mqh_draw_text_line(const char* text, size_t len, int direction, int bidi_mode, size_t* out_len) {
  Paragraph p = Paragraph::new_plain(std::string(text, len));
  p.style.edit().font_size = Pt::from_points(1);
  p.style.edit().direction = static_cast<uint8_t>(direction);
  p.style.edit().unicode_bidi = static_cast<uint8_t>(bidi_mode);
  canvas::Canvas canvas(Pt::from_points(600), Pt::from_points(800));
  draw_text_line(p, canvas, Pt::ZERO, Pt::ZERO, p.text);
  std::string out = "[";
  for (const auto& c : canvas.commands) {
    const auto* s = c.get_if<canvas::cmd::DrawString>();
    if (!s) continue;
    if (out.size() > 1) out += ", ";
    out += "[" + std::to_string(s->x.to_milli()) + ", ";
    append_json_string(out, s->text);
    out += "]";
  }
  out += "]";
  return hook_text_out(out, out_len);
}

// The raw ink intervals (no stroke, no widening) of `text` shaped in the face
// at `size_milli` inside the band [top, bottom] below the baseline, in
// milli-points. JSON [[start, end], ...], or {"error": ...}.
char* mqh_glyph_ink_intervals(const uint8_t* font, size_t font_len, const char* text, size_t len, int64_t size_milli,
                              double band_top, double band_bottom, size_t* out_len) {
  std::string name;
  auto registry = registry_of(font, font_len, name);
  if (!registry) return hook_text_out("{\"error\": \"font\"}", out_len);
  auto shaped = registry->shaped_glyph_outlines(name, std::string_view(text, len), true, true);
  if (!shaped) return hook_text_out("{\"error\": \"shaping\"}", out_len);
  std::vector<std::pair<Pt, Pt>> gaps;
  glyph_ink_intervals(gaps, *shaped, Pt::from_milli(size_milli), Pt::ZERO, band_top, band_bottom, 0.0f, Pt::ZERO);
  std::string out = "[";
  for (size_t i = 0; i < gaps.size(); ++i) {
    if (i) out += ", ";
    out += "[" + std::to_string(gaps[i].first.to_milli()) + ", " + std::to_string(gaps[i].second.to_milli()) + "]";
  }
  out += "]";
  return hook_text_out(out, out_len);
}

// Draws a paragraph of `text` in the face at `size_milli` (line height
// 1.2 x size) at `width_milli` with the alignment code (0 left, 1 centre,
// 2 right, 3 justify). JSON [[line, x, word], ...]: the x of every word in
// milli-points, from where it is drawn (justified lines) or from its
// string's x plus the width of what precedes it in the string.
char* mqh_paragraph_word_positions(const uint8_t* font, size_t font_len, const char* text, size_t len,
                                   int64_t size_milli, int64_t width_milli, int align, size_t* out_len) {
  std::string name;
  auto registry = registry_of(font, font_len, name);
  if (!registry) return hook_text_out("{\"error\": \"font\"}", out_len);
  Paragraph p = Paragraph::new_plain(std::string(text, len));
  p.fonts = registry;
  p.style.edit().font_name = std::make_shared<const std::string>(name);
  p.style.edit().font_size = Pt::from_milli(size_milli);
  p.style.edit().line_height = Pt::from_milli(size_milli * 6 / 5);
  p.style.edit().normal_line_height = false;
  p.align = static_cast<uint8_t>(align);
  canvas::Canvas canvas(Pt::from_points(2000), Pt::from_points(20000));
  p.draw(canvas, Pt::ZERO, Pt::ZERO, Pt::from_milli(width_milli), Pt::UNBOUNDED);
  std::string out = "[";
  int64_t last_y = INT64_MIN;
  int line = -1;
  for (const auto& c : canvas.commands) {
    const auto* s = c.get_if<canvas::cmd::DrawString>();
    if (!s) continue;
    if (s->y.to_milli() != last_y) {
      last_y = s->y.to_milli();
      ++line;
    }
    const std::string_view t = s->text;
    for (size_t pos = 0; pos < t.size();) {
      const size_t start = t.find_first_not_of(' ', pos);
      if (start == std::string_view::npos) break;
      size_t end = t.find(' ', start);
      if (end == std::string_view::npos) end = t.size();
      const Pt x = s->x + measure_text_width(p, t.substr(0, start));
      if (out.size() > 1) out += ", ";
      out += "[" + std::to_string(line) + ", " + std::to_string(x.to_milli()) + ", ";
      append_json_string(out, t.substr(start, end - start));
      out += "]";
      pos = end;
    }
  }
  out += "]";
  return hook_text_out(out, out_len);
}

}  // extern "C"
