// Test hooks over the font readers and the registry, for the fontTools
// oracle and the Debian font packages. Results are JSON texts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "font/faces/base14.h"
#include "font/sfnt/kern.h"
#include "font/sfnt/metrics.h"
#include "font/sfnt/names.h"
#include "font/faces/registry.h"
#include "font/sfnt/sfnt.h"
#include "hook_json.h"

using namespace miraloten;
using namespace miraloten::font;

namespace {

// Takes the tag from its high byte down, so the text comes out in reading order: 0x6B65726E gives
// "kern". The four shifts are 24, 16, 8 and 0, and the narrowing to char keeps just the low byte
// of each shifted value.
std::string tag_text(uint32_t tag) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char(tag >> (24 - 8 * i));
  return s;
}

// The separator goes in front of every item but the first, so an empty list gives "[]" and there
// is no trailing comma to remove.
void append_list(std::string& out, const std::vector<std::string>& items) {
  out += "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append_json_string(out, items[i]);
  }
  out += "]";
}

// Works on iterators so that any of the metric containers can be passed. Byte-sized integers are
// promoted by std::to_string and print as numbers, not as characters.
template <class It>
void append_numbers(std::string& out, It begin, It end) {
  out += "[";
  for (It it = begin; it != end; ++it) {
    if (it != begin) out += ", ";
    out += std::to_string(*it);
  }
  out += "]";
}

// The switch has no default, which lets a compiler with switch warnings point out an enumerator
// added later without a name here. A value outside the cases falls through to the empty text.
const char* kind_name(FontSourceKind k) {
  switch (k) {
    case FontSourceKind::Directory: return "Directory";
    case FontSourceKind::File: return "File";
    case FontSourceKind::Bundle: return "Bundle";
    case FontSourceKind::RasterAsset: return "RasterAsset";
  }
  return "";
}

// Appends one complete JSON object, braces included, and leaves the separator before it to the
// caller. Every member after the first carries its own leading comma, so members can be added at
// the end without touching the earlier ones.
void append_metrics(std::string& out, const FaceMetrics& m) {
  out += "{\"widths_1000\": ";
  append_numbers(out, m.widths_1000.begin(), m.widths_1000.end());
  out += ", \"advances\": ";
  append_numbers(out, m.advances.begin(), m.advances.end());
  out += ", \"glyph_ids\": ";
  append_numbers(out, m.glyph_ids.begin(), m.glyph_ids.end());
  out += ", \"kerning\": [";
  bool first = true;
  // Two 16-bit numbers are packed in each kerning key. The low half is printed first and the high
  // half second: key 0x00240041 with value -50 gives [65, 36, -50].
  for (const auto& [key, v] : m.latin_kerning) {
    out += (first ? "" : ", ") + ("[" + std::to_string(key & 0xFFFF) + ", " + std::to_string(key >> 16) + ", " +
                                  std::to_string(v) + "]");
    first = false;
  }
  out += "], \"bbox\": ";
  append_numbers(out, m.bbox.begin(), m.bbox.end());
  // Writes a leading comma and the member name itself, so it can only be called once the object
  // has a first member. An absent pair still produces the member, with the value null, so the set
  // of keys stays the same for every face.
  auto pair = [&](const char* name, const std::optional<std::pair<int16_t, int16_t>>& p) {
    out += std::string(", \"") + name + "\": ";
    out += p ? "[" + std::to_string(p->first) + ", " + std::to_string(p->second) + "]" : "null";
  };
  pair("underline", m.underline);
  pair("strikeout", m.strikeout);
  out += ", \"underline_thickness_units\": " +
         (m.underline_thickness_units ? std::to_string(*m.underline_thickness_units) : std::string("null"));
  out += ", \"units_per_em\": " + std::to_string(m.units_per_em) + ", \"ascent\": " + std::to_string(m.ascent) +
         ", \"descent\": " + std::to_string(m.descent) + ", \"ascender\": " + std::to_string(m.ascender) +
         ", \"descender\": " + std::to_string(m.descender) + ", \"line_gap\": " + std::to_string(m.line_gap) +
         ", \"cap_height\": " + std::to_string(m.cap_height) + ", \"italic_angle\": " +
         std::to_string(m.italic_angle) + ", \"weight_class\": " + std::to_string(m.weight_class) +
         ", \"fixed_pitch\": " + (m.fixed_pitch ? "true" : "false") + ", \"symbolic\": " +
         (m.symbolic ? "true" : "false") + "}";
}

}  // namespace

extern "C" {

// The directory of one face: its tables (tag, offset in the bytes, length),
// its cmap subtables (platform, encoding, format, offset in the bytes), the
// legacy subtable choice, the names and the metrics; or {"error": name}.
char* mqh_font_describe(const unsigned char* data, size_t len, unsigned face, const char* hint, size_t* out_len) {
  Bytes bytes(data, len);
  auto dir = parse_sfnt_table_directory(bytes, face);
  std::string out;
  // A refused directory still gives a valid JSON text, returned through the same call as a normal
  // result. The caller has to look for the "error" key, and nothing below may dereference `dir`
  // before this test.
  if (!dir.ok()) {
    out = "{\"error\": ";
    append_json_string(out, sfnt_error_name(dir.error()));
    out += "}";
    return hook_text_out(out, out_len);
  }
  out = "{\"tables\": [";
  for (size_t i = 0; i < dir->size(); ++i) {
    const SfntTable& t = (*dir)[i];
    out += i ? ", [" : "[";
    append_json_string(out, tag_text(t.tag));
    // The subtraction is an offset only because the table's bytes point into the caller's buffer.
    // A directory that held copies of its tables would make this number meaningless.
    out += ", " + std::to_string(t.bytes.data() - data) + ", " + std::to_string(t.bytes.size()) + "]";
  }
  out += "], \"subtables\": [";
  // The position of a subtable in this list is the number that mqh_font_cmap_lookup takes as
  // `subtable`; both call list_cmap_subtables, so the indexes agree.
  auto subs = list_cmap_subtables(*dir);
  for (size_t i = 0; i < subs.size(); ++i) {
    // The third number is read from the subtable itself: a cmap subtable starts with its format as
    // a big-endian 16-bit value. The fourth is again a pointer difference from the start of
    // `data`.
    out += (i ? ", [" : "[") + std::to_string(subs[i].platform_id) + ", " + std::to_string(subs[i].encoding_id) +
           ", " + std::to_string(be16(subs[i].bytes, 0)) + ", " + std::to_string(subs[i].bytes.data() - data) + "]";
  }
  out += "], \"legacy\": ";
  // No acceptable subtable is a normal outcome and prints null. Otherwise the list holds the
  // platform, the encoding and whether the choice counts as a symbol subtable.
  auto sel = select_cmap_subtable(*dir);
  out += sel ? "[" + std::to_string(sel->subtable.platform_id) + ", " + std::to_string(sel->subtable.encoding_id) +
                   ", " + (sel->symbol ? "true" : "false") + "]"
             : std::string("null");
  FaceNames names = face_names_from_tables(*dir, hint);
  out += ", \"primary\": ";
  append_json_string(out, names.primary);
  out += ", \"families\": ";
  append_list(out, names.families);
  out += ", \"aliases\": ";
  append_list(out, names.aliases);
  ParsedFaceMetrics pm = parse_face_metrics(*dir);
  out += ", \"has_cff\": ";
  out += pm.has_cff ? "true" : "false";
  // The three parts are printed in the order italic, weight bucket, weight distance, the same
  // order mqh_font_register uses, so the two outputs can be compared directly.
  RegularRank rank = regular_face_rank(*dir);
  out += ", \"rank\": [" + std::to_string(rank.italic) + ", " + std::to_string(rank.weight_bucket) + ", " +
         std::to_string(rank.weight_distance) + "]";
  out += ", \"metrics\": ";
  append_metrics(out, pm.metrics);
  out += "}";
  return hook_text_out(out, out_len);
}

// Looks up n codes: in cmap subtable `subtable` (list order) of the face, or
// with the Unicode rule when subtable is -1, or face_covers_char when -2.
// Unmapped codes give 0. Returns 0, or 1 when the directory is refused.
int mqh_font_cmap_lookup(const unsigned char* data, size_t len, unsigned face, int subtable, const uint32_t* codes,
                         size_t n, uint32_t* glyphs) {
  Bytes bytes(data, len);
  auto dir = parse_sfnt_table_directory(bytes, face);
  // Returns before the loop, so `glyphs` is left as the caller had it when the result is 1.
  if (!dir.ok()) return 1;
  auto subs = list_cmap_subtables(*dir);
  for (size_t i = 0; i < n; ++i) {
    // Declared inside the loop so that each code starts without a glyph and a miss cannot repeat
    // the previous answer. With -2 the value is a flag, 1 for covered, and not a glyph id; that
    // call gets the whole bytes and no face number.
    std::optional<uint16_t> g;
    if (subtable == -1)
      g = cmap_glyph_for_char(*dir, codes[i]);
    else if (subtable == -2)
      g = face_covers_char(bytes, codes[i]) ? std::optional<uint16_t>(1) : std::nullopt;
    else if (size_t(subtable) < subs.size())
      g = lookup_cmap(subs[subtable].bytes, codes[i]);
    // An index past the end of the list matches no branch, so all codes give 0 and the hook still
    // returns 0. Other negative numbers, such as -3, end the same way, since size_t turns them
    // into huge values.
    glyphs[i] = g.value_or(0);
  }
  return 0;
}

// kern_pair_value for n (left, right) pairs.
int mqh_font_kern_pairs(const unsigned char* data, size_t len, unsigned face, const uint16_t* pairs, size_t n,
                        int32_t* values) {
  auto dir = parse_sfnt_table_directory(Bytes(data, len), face);
  if (!dir.ok()) return 1;
  // The pairs lie flat in the array: pair 1 is read from pairs[2] and pairs[3]. `pairs` must
  // therefore hold 2 * n entries and `values` n.
  for (size_t i = 0; i < n; ++i) values[i] = kern_pair_value(*dir, pairs[2 * i], pairs[2 * i + 1]);
  return 0;
}

// The standalone font of a collection face, or 1.
int mqh_font_extract(const unsigned char* data, size_t len, unsigned index, unsigned char** out, size_t* out_len) {
  // When there is no face to extract, the return comes before `out` and `out_len` are written, so
  // the caller may read them only after a 0.
  auto face = extract_collection_face(Bytes(data, len), index);
  if (!face) return 1;
  *out = static_cast<unsigned char*>(std::malloc(face->size() ? face->size() : 1));
  // The bytes are copied because `face` is destroyed on return. The caller owns the block, which
  // comes from malloc and so is released with free; it has at least one byte even for an empty
  // font.
  std::memcpy(*out, face->data(), face->size());
  *out_len = face->size();
  return 0;
}

unsigned mqh_font_select_collection_face(const unsigned char* data, size_t len, const char* hint) {
  return select_collection_face(Bytes(data, len), hint);
}

// Runs the registration sequence over newline-separated directories and
// files and one optional font asset; describes the faces, then looks up each
// newline-separated name.
char* mqh_font_register(const char* dirs, const char* files, const unsigned char* asset, size_t asset_len,
                        const char* asset_name, const char* lookups, size_t* out_len) {
  // Cuts a text at its line feeds and drops empty pieces, so "a\n\nb" gives "a" and "b". The text
  // must not be null, as it goes straight into a std::string.
  auto split = [](const char* text) {
    std::vector<std::string> parts;
    std::string s(text);
    size_t start = 0;
    // `start` may equal the size after a trailing line feed. That last pass finds nothing, pushes
    // nothing and moves `start` past the end, which stops the loop; an empty text takes the same
    // way.
    while (start <= s.size()) {
      size_t nl = s.find('\n', start);
      if (nl == std::string::npos) nl = s.size();
      if (nl > start) parts.push_back(s.substr(start, nl - start));
      start = nl + 1;
    }
    return parts;
  };
  std::vector<std::filesystem::path> dir_paths, file_paths;
  for (auto& d : split(dirs)) dir_paths.push_back(d);
  for (auto& f : split(files)) file_paths.push_back(f);
  std::vector<FontAssetBytes> assets;
  // A null `asset` means no asset, and `asset_name` is then not used. Otherwise the bytes are
  // copied into the list.
  if (asset) assets.push_back({asset_name, std::vector<uint8_t>(asset, asset + asset_len)});
  FontRegistry r;
  // The registry is new for each call, so no faces carry over between calls. An error does not end
  // the hook: the faces registered by then are still listed beside it.
  auto result = register_engine_fonts(r, dir_paths, file_paths, assets);
  std::string out = "{\"error\": ";
  if (result.ok())
    out += "null";
  else
    append_json_string(out, result.error().to_string());
  out += ", \"faces\": [";
  for (size_t i = 0; i < r.faces().size(); ++i) {
    const FontFace& f = r.faces()[i];
    out += i ? ", {" : "{";
    out += "\"name\": ";
    append_json_string(out, f.name);
    out += ", \"source\": ";
    append_json_string(out, f.source);
    out += ", \"kind\": ";
    append_json_string(out, kind_name(f.source_kind));
    out += ", \"digest\": ";
    append_json_string(out, audit::sha256_hex(f.sfnt_digest));
    out += ", \"bytes\": " + std::to_string(f.data->size());
    out += std::string(", \"has_cff\": ") + (f.has_cff ? "true" : "false");
    out += ", \"rank\": [" + std::to_string(f.regular_rank.italic) + ", " +
           std::to_string(f.regular_rank.weight_bucket) + ", " + std::to_string(f.regular_rank.weight_distance) +
           "]}";
  }
  out += "], \"lookups\": [";
  auto names = split(lookups);
  for (size_t i = 0; i < names.size(); ++i) {
    // The number is the position in the "faces" list above. Results line up with the non-empty
    // lines of `lookups` only, because split has dropped the empty ones; an unknown name gives
    // null.
    auto index = r.find_face_index(names[i]);
    out += (i ? ", " : "") + (index ? std::to_string(*index) : std::string("null"));
  }
  out += "]}";
  return hook_text_out(out, out_len);
}

// Standard-14 metrics of a canonical name: glyphs [name, character, width],
// the code-point rows and the encoding; null for other names.
char* mqh_base14_metrics(const char* name, size_t* out_len) {
  auto m = base14_font_metrics(name);
  // The answer is the JSON value null as a text, so the caller can parse it like any other result.
  if (!m) return hook_text_out("null", out_len);
  std::string out = "{\"glyphs\": [";
  for (size_t i = 0; i < m->glyph_count(); ++i) {
    Base14Glyph g = m->glyph(i);
    out += i ? ", [" : "[";
    append_json_string(out, g.name);
    out += ", ";
    append_json_string(out, g.character);
    out += ", " + std::to_string(g.width) + "]";
  }
  out += "], \"by_code_point\": [";
  for (size_t i = 0; i < m->by_code_point.size(); ++i)
    out += (i ? ", [" : "[") + std::to_string(m->by_code_point[i].code_point) + ", " +
           std::to_string(m->by_code_point[i].glyph_index) + "]";
  out += "], \"encoding\": ";
  append_numbers(out, m->encoding.begin(), m->encoding.end());
  out += "}";
  return hook_text_out(out, out_len);
}

// The preview font for a name (normalize_font_name): its file name and
// bytes; 1 when the name has none.
int mqh_preview_font(const char* name, char* file_name, size_t cap, const unsigned char** bytes, size_t* len) {
  // An unknown name returns before any output is written. The font bytes are handed out by
  // pointer, not copied as in mqh_font_extract, so the caller must not free them.
  auto p = normalize_font_name(name);
  if (!p) return 1;
  // One byte is kept for the terminator, so `cap` must be at least 1. With a cap of 8, an
  // 11-character name is cut to 7 without notice.
  size_t n = std::min(cap - 1, p->file_name.size());
  std::memcpy(file_name, p->file_name.data(), n);
  file_name[n] = 0;
  *bytes = p->bytes.data();
  *len = p->bytes.size();
  return 0;
}

int mqh_is_base14_font_name(const char* name) { return is_base14_font_name(name) ? 1 : 0; }

// The 256 code points of base encoding `index` (PdfBaseEncoding order).
void mqh_pdf_base_encoding(unsigned index, uint16_t* out) {
  // The remainder keeps the index within five tables, so 5 gives table 0 again and 7 gives table
  // 2.
  const auto& t = pdf_base_encoding_tables()[index % 5];
  std::memcpy(out, t.data(), 256 * sizeof(uint16_t));
}

// parse_pdf_base_encoding_name as its number, 255 for none.
unsigned mqh_parse_pdf_base_encoding_name(const char* name) {
  auto e = parse_pdf_base_encoding_name(name);
  // Test for 255 before passing the result to mqh_pdf_base_encoding: 255 % 5 is 0, so "none" would
  // come back as the first table.
  return e ? unsigned(*e) : 255;
}
}
