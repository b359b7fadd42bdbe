// Test hooks over SVG rendering: the PNG fallback of an SVG text at its
// intrinsic size, and the name and debug text of a drawing's first filtered
// group, so that Pillow, other SVG renderers and Python's own hash() can
// check them.
#include <cstring>
#include <string>
#include <vector>

#include "hook_buffers.h"
#include "svg/document.h"
#include "svg/image.h"
#include "svg/intrinsic.h"
#include "svg/replay.h"

using namespace miraloten;

namespace {

const svg::SvgItem* first_filtered(const std::vector<svg::SvgItem>& items) {
  for (const svg::SvgItem& item : items) {
    const auto* g = std::get_if<svg::CompiledGroup>(&item.value);
    if (!g) continue;
    if (g->filter) return &item;
    if (const svg::SvgItem* inner = first_filtered(g->items)) return inner;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// The intrinsic size in points: 0 when known, 1 when the SVG has none.
int mqh_svg_intrinsic_size(const char* text, size_t len, double* width, double* height) {
  auto size = svg::svg_intrinsic_size(std::string_view(text, len));
  if (!size) return 1;
  *width = size->first.to_f32();
  *height = size->second.to_f32();
  return 0;
}

// The PNG fallback's data URI for a target of width × height points; 1 when
// there is none.
int mqh_svg_png_data_uri(const char* text, size_t len, double width, double height, unsigned char** out,
                         size_t* out_len) {
  auto uri = svg::svg_to_png_data_uri(std::string_view(text, len), Pt::from_f32(float(width)),
                                      Pt::from_f32(float(height)), {});
  if (!uri) return 1;
  *out = to_malloc(std::vector<uint8_t>(uri->begin(), uri->end()));
  *out_len = uri->size();
  return 0;
}

// The debug text of the first filtered group and its effect name; 1 when
// the drawing has none.
int mqh_svg_first_effect(const char* text, size_t len, double width, double height, unsigned char** debug,
                         size_t* debug_len, char* name, size_t name_cap) {
  const auto items = svg::parse_svg_document(std::string_view(text, len), Pt::from_f32(float(width)),
                                             Pt::from_f32(float(height)));
  const svg::SvgItem* group = first_filtered(items);
  if (!group) return 1;
  const std::string d = svg::debug_text(*group);
  *debug = to_malloc(std::vector<uint8_t>(d.begin(), d.end()));
  *debug_len = d.size();
  put_text(svg::svg_effect_name(*group), name, name_cap);
  return 0;
}

}  // extern "C"
