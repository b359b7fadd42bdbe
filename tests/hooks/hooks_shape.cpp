// Test hooks of text shaping and its Unicode data: whole-table dumps of the
// character properties for comparison with Python's unicodedata.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "font/shaping/native_shape.h"
#include "hook_json.h"
#include "font/shaping/unicode_data.h"

namespace mf = miraloten::font;


extern "C" {

// One byte per code point U+0000..U+10FFFF of a property: 0 combining class,
// 1 joining type, 2 Mn/Me/Cf, 3 decimal digit, 4 bidi class, 5 Lowercase,
// 6 Cased, 7 Case_Ignorable. Result
// malloc'd (free with mqh_free).
char* mqh_unicode_property_table(int which, size_t* out_len) {
  std::string out(0x110000, '\0');
  for (char32_t c = 0; c < 0x110000; ++c) {
    uint8_t v = 0;
    switch (which) {
      case 0: v = mf::canonical_combining_class(c); break;
      case 1: v = mf::joining_type(c); break;
      case 2: v = mf::is_mark_or_format(c); break;
      case 3: v = mf::is_decimal_digit(c); break;
      case 4: v = static_cast<uint8_t>(mf::bidi_class(c)); break;
      case 5: v = mf::is_lowercase(c); break;
      case 6: v = mf::is_cased(c); break;
      case 7: v = mf::is_case_ignorable(c); break;
      default: break;
    }
    out[c] = static_cast<char>(v);
  }
  return hook_text_out(out, out_len);
}

// Text lines "cp:c1 c2" (hex) of every canonical decomposition, then
// "cp=mirror" of every mirroring pair. Result malloc'd.
char* mqh_unicode_mappings(size_t* out_len) {
  std::string out;
  char buf[32];
  for (char32_t c = 0; c < 0x110000; ++c) {
    auto d = mf::canonical_decomposition(c);
    if (!d.empty()) {
      std::snprintf(buf, sizeof buf, "%X:", static_cast<unsigned>(c));
      out += buf;
      for (size_t i = 0; i < d.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %X" : "%X", static_cast<unsigned>(d[i]));
        out += buf;
      }
      out += '\n';
    }
    if (auto m = mf::mirror_char(c)) {
      std::snprintf(buf, sizeof buf, "%X=%X\n", static_cast<unsigned>(c), static_cast<unsigned>(*m));
      out += buf;
    }
  }
  return hook_text_out(out, out_len);
}

namespace {
char* shaped_json(const std::optional<mf::ShapedText>& shaped, size_t* out_len) {
  if (!shaped) return hook_text_out("null", out_len);
  std::string out = "{\"units_per_em\": " + std::to_string(shaped->units_per_em) + ", \"glyphs\": [";
  char buf[160];
  for (size_t i = 0; i < shaped->glyphs.size(); ++i) {
    const mf::ShapedGlyph& g = shaped->glyphs[i];
    std::snprintf(buf, sizeof buf, "%s[%u, %u, %d, %d, %d, %d, %u]", i ? ", " : "", g.cluster, g.code_point,
                  g.x_advance, g.y_advance, g.x_offset, g.y_offset, unsigned{g.glyph_id});
    out += buf;
  }
  out += "]}";
  return hook_text_out(out, out_len);
}
}  // namespace

// shape_text of the text in face 0 of the font: JSON {"units_per_em": n,
// "glyphs": [[cluster, code_point, x_advance, y_advance, x_offset, y_offset,
// glyph_id], ...]} or null. With use_cache, through a ShapeCache made for the
// font first. Result malloc'd.
char* mqh_shape_text(const unsigned char* font, size_t font_len, const char* text, size_t text_len, int use_cache,
                     size_t* out_len) {
  mf::Bytes bytes(font, font_len);
  std::optional<mf::ShapeCache> cache;
  if (use_cache) cache.emplace(bytes);
  return shaped_json(mf::shape_text(bytes, std::string_view(text, text_len), cache ? &*cache : nullptr), out_len);
}

// canonical_composite(a, b), or 0.
uint32_t mqh_unicode_composite(uint32_t a, uint32_t b) {
  auto c = mf::canonical_composite(a, b);
  return c ? static_cast<uint32_t>(*c) : 0;
}
}
