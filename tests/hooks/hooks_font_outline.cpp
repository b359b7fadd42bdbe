// Test hooks over glyph outlines, the charstring interpreter's two sinks,
// text measurement, fallback and the glyph report, the subsetters and the
// font programs, for the fontTools, uharfbuzz and OpenType Sanitizer oracles.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "font/cff/cff.h"
#include "font/subset/cff_subset.h"
#include "font/cff/charstring.h"
#include "font/faces/glyph_outline.h"
#include "font/faces/registry.h"
#include "font/subset/truetype_subset.h"
#include "hook_buffers.h"
#include "hook_json.h"

using namespace miraloten;
using namespace miraloten::font;

namespace {

void append_float(std::string& out, float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", double(v));
  out += buf;
}

void append_segments(std::string& out, const std::vector<OutlineSegment>& segs) {
  out += "[";
  for (size_t i = 0; i < segs.size(); ++i) {
    out += i ? ", [" : "[";
    const int points[] = {1, 1, 2, 3, 0};
    const auto kind = uint32_t(segs[i].kind);
    out += std::to_string(kind);
    for (int p = 0; p < 2 * points[kind]; ++p) {
      out += ", ";
      append_float(out, segs[i].v[p]);
    }
    out += "]";
  }
  out += "]";
}

std::vector<std::string> split_lines(const char* text) {
  std::vector<std::string> parts;
  std::string s(text ? text : "");
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    if (nl > start) parts.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return parts;
}

}  // namespace

extern "C" {

// Outlines of glyphs [first, first + count) of face 0: per glyph
// {"box": [x_min, y_min, x_max, y_max] or null, "segs": [[kind, coords...]]};
// with raster != 0 through the rasteriser's glyph path for CFF and CFF2
// faces, mapped by scale and offset, with its bounds in font units.
char* mqh_font_outlines(const unsigned char* data, size_t len, unsigned first, unsigned count, int raster, float scale,
                        float ox, float oy, size_t* out_len) {
  std::string out = "[";
  auto dir = parse_sfnt_table_directory(Bytes(data, len), 0);
  if (dir.ok()) {
    auto cff = parse_cff_table(*dir);
    auto cff2 = cff ? std::nullopt : parse_cff2_table(*dir);
    for (unsigned i = 0; i < count; ++i) {
      const uint16_t g = uint16_t(first + i);
      out += i ? ", " : "";
      std::vector<OutlineSegment> segs;
      GlyphBox box;
      if (raster && (cff || cff2)) {
        GlyphPathBuilder path;
        path.scale = scale;
        path.offset_x = ox;
        path.offset_y = oy;
        bool ok = cff ? run_cff_glyph(*cff, g, path) : run_cff2_glyph(*cff2, g, path);
        if (ok) box = glyph_box_from_bounds(path.bounds);
        segs = std::move(path.segments);
      } else {
        box = load_glyph_outline(*dir, g, segs);
      }
      out += "{\"box\": ";
      out += box.present ? "[" + std::to_string(box.x_min) + ", " + std::to_string(box.y_min) + ", " +
                               std::to_string(box.x_max) + ", " + std::to_string(box.y_max) + "]"
                         : std::string("null");
      out += ", \"segs\": ";
      append_segments(out, box.present ? segs : std::vector<OutlineSegment>{});
      out += "}";
    }
  }
  out += "]";
  return hook_text_out(out, out_len);
}

// TrueType subset keeping glyph ids: 0 and the font, or 1.
int mqh_font_subset_truetype(const unsigned char* data, size_t len, const uint16_t* glyphs, size_t n,
                             unsigned char** out, size_t* out_len, size_t* kept) {
  std::set<uint16_t> set(glyphs, glyphs + n);
  auto subset = subset_truetype(Bytes(data, len), set);
  if (!subset) return 1;
  *out = to_malloc(subset->font);
  *out_len = subset->font.size();
  *kept = subset->glyph_count;
  return 0;
}

// CFF/CFF2 subset; `kept` receives up to 65536 old glyph ids in new order.
// policy: 0 drop unused subroutines, 1 blank them, 2 keep them.
int mqh_font_subset_cff(const unsigned char* data, size_t len, const uint16_t* glyphs, size_t n, int policy,
                        unsigned char** out, size_t* out_len, uint16_t* kept, size_t* kept_len, char* msg,
                        size_t cap) {
  std::vector<uint16_t> ids(glyphs, glyphs + n);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  GlyphRemapper remapper(ids);
  auto r = subset_cff_font(Bytes(data, len), 0, remapper, SubrPolicy(policy));
  if (!r.ok()) {
    put_text(r.error().to_string(), msg, cap);
    return 1;
  }
  *out = to_malloc(*r);
  *out_len = r->size();
  std::copy(remapper.kept().begin(), remapper.kept().end(), kept);
  *kept_len = remapper.kept().size();
  return 0;
}

// cmap subsetting of one cmap table.
void mqh_font_subset_cmap(const unsigned char* data, size_t len, const uint16_t* glyphs, size_t n,
                          unsigned char** out, size_t* out_len) {
  GlyphIdSet set;
  for (size_t i = 0; i < n; ++i) set.insert(glyphs[i]);
  auto r = subset_cmap(Bytes(data, len), set);
  *out = to_malloc(r);
  *out_len = r.size();
}

// A registry over newline-separated font files, with the shaping switch.
void* mqh_font_registry_new(const char* files, int shaping) {
  auto* r = new FontRegistry();
  r->set_shaping_enabled(shaping != 0);
  for (const auto& f : split_lines(files)) r->register_font_file(f, FontSourceKind::File);
  return r;
}

void mqh_font_registry_free(void* r) { delete static_cast<FontRegistry*>(r); }

char* mqh_font_registry_names(void* r, size_t* out_len) {
  std::string out = "[";
  const auto& faces = static_cast<FontRegistry*>(r)->faces();
  for (size_t i = 0; i < faces.size(); ++i) {
    out += i ? ", " : "";
    append_json_string(out, faces[i].name);
  }
  out += "]";
  return hook_text_out(out, out_len);
}

// Width in thousandths of a point; mode 0 text_width, 1 text_width_fast,
// 2 with kerning off, 3 with ligatures off.
long long mqh_font_text_width(void* r, const char* family, long long size_milli, const char* text, size_t text_len,
                              int mode) {
  auto* reg = static_cast<FontRegistry*>(r);
  std::string_view t(text, text_len);
  Pt size = Pt::from_milli(size_milli);
  Pt w = mode == 1   ? reg->text_width_fast(family, size, t)
         : mode == 2 ? reg->text_width_with_features(family, size, t, false, true)
         : mode == 3 ? reg->text_width_with_features(family, size, t, true, false)
                     : reg->text_width(family, size, t);
  return w.to_milli();
}

// Fallback runs and the glyph report of one text over newline-separated
// candidate families: {"runs": [[family, text]...], "report": [...]}.
char* mqh_font_fallback(void* r, const char* candidates, const char* text, size_t text_len, size_t* out_len) {
  auto* reg = static_cast<FontRegistry*>(r);
  auto names = split_lines(candidates);
  std::string primary = names.empty() ? "" : names[0];
  std::vector<std::string> rest(names.size() > 1 ? names.begin() + 1 : names.end(), names.end());
  std::string_view t(text, text_len);
  std::string out = "{\"runs\": [";
  auto runs = reg->fallback_runs(primary, rest, nullptr, t);
  for (size_t i = 0; i < runs.size(); ++i) {
    out += i ? ", [" : "[";
    append_json_string(out, runs[i].family);
    out += ", ";
    append_json_string(out, runs[i].text);
    out += "]";
  }
  GlyphReport report;
  reg->glyph_report(primary, rest, t, report);
  out += "], \"report\": [";
  bool first = true;
  for (const auto& [cp, e] : report.entries) {
    out += first ? "{" : ", {";
    first = false;
    out += "\"codepoint\": " + std::to_string(cp) + ", \"char\": ";
    append_json_string(out, e.character);
    out += ", \"fonts_tried\": [";
    for (size_t i = 0; i < e.fonts_tried.size(); ++i) {
      out += i ? ", " : "";
      append_json_string(out, e.fonts_tried[i]);
    }
    out += "], \"count\": " + std::to_string(e.count) + "}";
  }
  out += "]}";
  return hook_text_out(out, out_len);
}

// The embedded program of a family for a glyph set: kind 0 TrueType subset,
// 1 CFF program. Returns 1 when there is none. The JSON holds the tag, the
// glyph count and the glyph map.
int mqh_font_embed(void* r, const char* family, const uint16_t* glyphs, size_t n, int kind, unsigned char** program,
                   size_t* program_len, unsigned char** compressed, size_t* compressed_len, char** meta,
                   size_t* meta_len) {
  auto* reg = static_cast<FontRegistry*>(r);
  std::set<uint16_t> set(glyphs, glyphs + n);
  std::string m;
  const std::vector<uint8_t>* prog = nullptr;
  const std::optional<std::vector<uint8_t>>* z = nullptr;
  std::shared_ptr<const SubsetFontProgram> tt;
  std::shared_ptr<const CffSubsetFontProgram> cff;
  if (kind == 0) {
    tt = reg->embed_font_subset(family, set);
    if (!tt) return 1;
    prog = &tt->program;
    z = &tt->compressed;
    m = "{\"tag\": \"" + tt->subset_tag + "\", \"glyph_count\": " + std::to_string(tt->glyph_count) +
        ", \"glyph_map\": {}";
  } else {
    cff = reg->embed_font_program(family, set);
    if (!cff) return 1;
    prog = &cff->program;
    z = &cff->compressed;
    m = "{\"tag\": \"" + cff->subset_tag + "\", \"glyph_count\": " + std::to_string(cff->glyph_count) +
        ", \"glyph_map\": {";
    bool first = true;
    for (const auto& [a, b] : cff->glyph_map) {
      m += (first ? "\"" : ", \"") + std::to_string(a) + "\": " + std::to_string(b);
      first = false;
    }
    m += "}";
  }
  m += ", \"record\": \"" + std::to_string(reinterpret_cast<uintptr_t>(prog)) + "\"}";
  *program = to_malloc(*prog);
  *program_len = prog->size();
  *compressed = z->has_value() ? to_malloc(**z) : nullptr;
  *compressed_len = z->has_value() ? (*z)->size() : 0;
  *meta = hook_text_out(m, meta_len);
  return 0;
}

}  // extern "C"

extern "C" {

// Decodes every glyph of face 0 into outline segments (the CFF tables read
// once, as a rasteriser prepares a font); the number of segments written.
long long mqh_font_decode_all(const unsigned char* data, size_t len) {
  auto dir = parse_sfnt_table_directory(Bytes(data, len), 0);
  if (!dir.ok()) return -1;
  long long total = 0;
  const uint16_t n = be16(*find_sfnt_table(*dir, sfnt_tag("maxp")), 4);
  GlyphOutline outline;
  auto cff = parse_cff_table(*dir);
  auto cff2 = cff ? std::nullopt : parse_cff2_table(*dir);
  for (uint32_t g = 0; g < n; ++g) {
    outline.segments.clear();
    outline.bounds = OutlineBounds{};
    if (cff) run_cff_glyph(*cff, uint16_t(g), outline);
    else if (cff2) run_cff2_glyph(*cff2, uint16_t(g), outline);
    else load_glyph_outline(*dir, uint16_t(g), outline);
    total += (long long)outline.segments.size();
  }
  return total;
}

}  // extern "C"
