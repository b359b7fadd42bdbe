/*
 * Builds a RasterFont from a PDF font dictionary: its name, embedded program, glyph ids, and the
 * text and width of its character codes. load_raster_font drives this, gathering widths in a
 * WidthRecorder that becomes the sorted runs width_of searches. Damaged parts are mostly skipped
 * and leave defaults, while an unresolvable font reference is an error. FontProgramMap keeps
 * loaded fonts by object id and, once register_programs has been called, gives embedded programs
 * unique face names in a font registry. That call has to come before the loads, since a font
 * already kept is returned as it is.
 */
#include "pdfraster/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/text_tools.h"
#include "font/faces/base14.h"
#include "font/sfnt/family_key.h"
#include "font/faces/registry.h"
#include "pdfraster/glyph_names.h"
#include "pdfread/filters.h"

namespace miraloten::pdfraster {

namespace {

// Null goes in and comes out, so lookups can be chained without a test between them; a broken
// reference counts as absent.
const PdfObject* resolved(const PdfDocument& doc, const PdfObject* v) {
  return v ? pdf_raster_lookup_optional(doc.objects, *v) : nullptr;
}
const PdfObject* resolved_key(const PdfDocument& doc, const Dictionary& d, std::string_view key) {
  return resolved(doc, d.get(key));
}
const Dictionary* resolved_dict(const PdfDocument& doc, const PdfObject* v) {
  const PdfObject* o = resolved(doc, v);
  return o ? o->as_dict() : nullptr;
}

// A width read from a number: not above 0 gives 0.
std::optional<float> width_number(const PdfObject& o) {
  auto n = number_of(o);
  if (!n) return std::nullopt;
  // Not-a-number fails the comparison and so also gives 0.
  return *n > 0 ? *n : 0.0f;
}

// A value that is no stream and a stream whose filters fail both give nothing, so callers treat
// damaged data as absent.
std::optional<std::vector<uint8_t>> decoded_stream(const PdfObject* o) {
  if (!o) return std::nullopt;
  const PdfStream* s = o->as_stream();
  if (!s) return std::nullopt;
  auto data = pdfread::decode_stream_filters(*s);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The writer's Type3 glyph fonts are named base-T3-xx-B<number>.
void apply_writer_marker(RasterFont& font) {
  // The font changes only after the whole name has matched. For example Body-T3-0A-B12 gives the
  // bold value 12 and the name Body, while Body-B12 has no T3 part and stays as it is.
  const std::string& n = font.name;
  const size_t b = n.rfind("-B");
  if (b == std::string::npos) return;
  std::string_view number = std::string_view(n).substr(b + 2);
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return;
  uint64_t value = 0;
  for (char c : number) {
    value = value * 10 + uint64_t(c - '0');
    // Tested at each digit, so a long run of digits cannot overflow the 64-bit value before it is
    // refused.
    if (value > 0xFFFFFFFFu) return;
  }
  const std::string_view head = std::string_view(n).substr(0, b);
  const size_t t = head.rfind("-T3-");
  if (t == std::string_view::npos || t == 0) return;
  const std::string_view hex = head.substr(t + 4);
  if (hex.size() != 2 || !is_hex_digit(hex[0]) || !is_hex_digit(hex[1])) return;
  font.synthetic_bold = uint32_t(value);
  font.writer_marker = true;
  // The copy is complete before the assignment, which matters because head is a view into
  // font.name itself.
  font.name = std::string(head.substr(0, t));
}

// Width entries in reading order; later entries win. Each entry covers a
// stretch of codes, and the stretches are laid latest first, each code once,
// so a W array of many long ranges costs its length plus the code space.
class WidthRecorder {
 public:
  // Both ends must already lie within 0 to 65535, because the casts would cut off higher bits
  // without notice.
  void add(uint32_t first, uint32_t last, float width) { entries_.push_back({uint16_t(first), uint16_t(last), width}); }
  std::vector<WidthRun> finish() {
    std::vector<WidthRun> out;
    if (entries_.empty()) return out;
    // Runs that already rise without overlap are handed over unchanged, which spares the tables
    // below. Neighbours of equal width stay separate on this path; width_of works with either
    // form.
    if (std::is_sorted(entries_.begin(), entries_.end(),
                       [](const WidthRun& a, const WidthRun& b) { return a.last < b.first; }) &&
        disjoint()) {
      out = std::move(entries_);
    } else {
      // next leads from a code to the nearest code at or above it that has no owner yet. The extra
      // slot 65536 always stays its own root, so a search past the last code ends there.
      std::vector<uint32_t> next(65537);
      std::iota(next.begin(), next.end(), 0u);
      std::vector<int32_t> owner(65536, -1);
      auto find = [&](uint32_t i) {
        // The first loop finds the root and the second points each visited slot straight at it, so
        // later searches over the same stretch are short.
        uint32_t root = i;
        while (next[root] != root) root = next[root];
        while (next[i] != root) i = std::exchange(next[i], root);
        return root;
      };
      // Going backwards lets the later entry win. With 10 to 20 at 500 followed by 12 to 14 at
      // 600, the second takes 12 to 14 first; the first then takes 10 and 11, jumps to 15 and goes
      // on to 20.
      for (size_t k = entries_.size(); k-- > 0;) {
        const WidthRun& e = entries_[k];
        for (uint32_t c = find(e.first); c <= e.last; c = find(c)) {
          owner[c] = int32_t(k);
          next[c] = c + 1;
        }
      }
      // Rebuilds sorted runs from the owners: adjacent codes of equal width join, even from
      // different entries, and a code without an owner leaves a gap.
      for (uint32_t c = 0; c < 65536; ++c) {
        if (owner[c] < 0) continue;
        const float w = entries_[size_t(owner[c])].width;
        if (!out.empty() && out.back().last + 1u == c && out.back().width == w)
          out.back().last = uint16_t(c);
        else
          out.push_back({uint16_t(c), uint16_t(c), w});
      }
    }
    return out;
  }

 private:
  // Compares neighbours only, which is enough because each run must begin after the end of the one
  // before it.
  bool disjoint() const {
    for (size_t i = 1; i < entries_.size(); ++i)
      if (entries_[i].first <= entries_[i - 1].last) return false;
    return true;
  }
  std::vector<WidthRun> entries_;
};

// Array widths from code c on; stops after 65536 positions or when the code wraps.
void record_width_array(const PdfDocument& doc, const PdfArray& a, uint32_t c, WidthRecorder& rec) {
  for (size_t k = 0; k < a.size() && k < 65536; ++k) {
    const uint32_t code = (c + k) & 0xFFFF;
    // Starting from 65530, the entry at index 6 would wrap to code 0, so reading stops there
    // instead of overwriting low codes.
    if (code < c) break;
    const PdfObject* e = resolved(doc, &a[k]);
    // An unreadable entry still uses up its code, so the widths after it keep their places.
    if (!e) continue;
    if (auto w = width_number(*e)) rec.add(code, code, *w);
  }
}

// Reads the two forms of W: a code with an array of widths, or a first code, a last code and one
// width. For example 5 [300 400] 10 12 500 gives code 5 the width 300, 6 the width 400, and 10 to
// 12 the width 500.
void read_cid_widths(const PdfDocument& doc, const Dictionary& descendant, WidthRecorder& rec) {
  const PdfObject* w = resolved_key(doc, descendant, "W");
  const PdfArray* a = w ? w->as_array() : nullptr;
  if (!a) return;
  size_t i = 0;
  while (i < a->size()) {
    const PdfObject* first = resolved(doc, &(*a)[i]);
    auto c = first ? code_number(*first) : std::nullopt;
    // Something that is no code is stepped over alone, so reading picks up again at the next
    // usable code.
    if (!c) {
      ++i;
      continue;
    }
    if (i + 1 >= a->size()) break;
    const PdfObject* second = resolved(doc, &(*a)[i + 1]);
    if (const PdfArray* widths = second ? second->as_array() : nullptr) {
      record_width_array(doc, *widths, *c, rec);
      i += 2;
    } else if (auto last = second ? code_number(*second) : std::nullopt) {
      if (i + 2 >= a->size()) break;
      const PdfObject* third = resolved(doc, &(*a)[i + 2]);
      if (auto width = third ? width_number(*third) : std::nullopt)
        if (*last >= *c) rec.add(*c, *last, *width);
      // All three elements are used up even when the width is unreadable or the range runs
      // backwards; otherwise its last code would be taken for the start of a new entry.
      i += 3;
    } else {
      ++i;
    }
  }
}

GlyphIdMap cid_to_gid(const PdfDocument& doc, const Dictionary& descendant) {
  GlyphIdMap map;
  auto value = pdfread::pdf_dict_require(descendant, "CIDToGIDMap");
  if (!value.ok()) return map;
  const PdfObject* v = resolved(doc, *value);
  if (!v) return map;
  if (const auto* n = v->as_name()) {
    if (n->bytes == "Identity") map.kind = GlyphIdMap::Kind::Identity;
    return map;
  }
  if (auto data = decoded_stream(v)) {
    // Two bytes, high byte first, make the glyph id of the CID equal to the pair's index: 00 05 01
    // 02 maps CID 0 to 5 and CID 1 to 258. An odd last byte is dropped.
    for (size_t i = 0; i + 1 < data->size(); i += 2) map.table.push_back(uint16_t(((*data)[i] << 8) | (*data)[i + 1]));
    if (!map.table.empty()) map.kind = GlyphIdMap::Kind::Table;
  }
  return map;
}

// Takes glyph ids from Differences names made of g and four hex digits. After the number 65, the
// names g0010 and g0011 map code 65 to glyph 16 and code 66 to glyph 17.
GlyphIdMap type3_code_table(const PdfDocument& doc, const Dictionary& font) {
  GlyphIdMap map;
  const Dictionary* encoding = resolved_dict(doc, font.get("Encoding"));
  const PdfObject* diffs = encoding ? resolved_key(doc, *encoding, "Differences") : nullptr;
  const PdfArray* a = diffs ? diffs->as_array() : nullptr;
  if (!a) return map;
  std::vector<uint16_t> table(256, 0);
  bool any = false;
  uint32_t code = 0;
  for (const PdfObject& raw : *a) {
    const PdfObject* e = resolved(doc, &raw);
    if (e)
      if (auto c = code_number(*e)) {
        code = *c;
        continue;
      }
    if (e)
      if (const auto* n = e->as_name(); n && n->bytes.size() == 5 && n->bytes[0] == 'g' &&
                                        std::all_of(n->bytes.begin() + 1, n->bytes.end(), is_hex_digit)) {
        if (code < 256) {
          table[code] = uint16_t(std::stoul(n->bytes.substr(1), nullptr, 16));
          any = true;
        }
      }
    // Names of another form also take up a code, which keeps the names after them on their own
    // codes. The limit stops the counter from growing with the array.
    if (code < 65535) ++code;
  }
  // The flag is needed because a table of zeros alone would not tell whether a fitting name was
  // found.
  if (any) {
    map.kind = GlyphIdMap::Kind::Table;
    map.table = std::move(table);
  }
  return map;
}

// The flag is set for an empty text too, so a code known to have no text differs from one nothing
// was said about. The list gets its 256 entries at first use.
void set_code_text(RasterFont& font, uint8_t code, std::string text) {
  if (font.code_texts.empty()) font.code_texts.resize(256);
  font.code_texts[code] = std::move(text);
  font.has_code_text.set(code);
}

// Fills texts and widths from built-in metrics when the base font is one of the standard faces.
// The early returns leave the font and its widths untouched.
void apply_standard14(const PdfDocument& doc, const Dictionary& dict, RasterFont& font, WidthRecorder& widths) {
  auto base = pdfread::pdf_dict_require(dict, "BaseFont");
  if (!base.ok() || !(*base)->as_name()) return;
  auto metrics = font::base14_font_metrics(clean_font_name(lossy_utf8_string((*base)->as_name()->bytes)));
  if (!metrics) return;
  if (auto fd = pdfread::pdf_dict_require(dict, "FontDescriptor"); fd.ok())
    if (const Dictionary* d = resolved_dict(doc, *fd))
      if (d->contains("FontFile") || d->contains("FontFile2") || d->contains("FontFile3")) return;
  font.standard14 = true;
  // Stays empty when no known base encoding is named; the metrics' own code assignment is then
  // used below.
  std::optional<font::PdfBaseEncoding> local;
  if (auto enc = pdfread::pdf_dict_require(dict, "Encoding"); enc.ok())
    if (auto name = base_encoding_name(doc, **enc)) local = font::parse_pdf_base_encoding_name(*name);
  const std::map<uint8_t, std::string> differences = parse_encoding_differences(doc, dict);
  const bool own_widths = dict.contains("Widths");
  const auto& tables = font::pdf_base_encoding_tables();
  WidthRecorder metric_widths;
  for (uint32_t code = 0; code < 256; ++code) {
    // A Differences name comes first, even if the metrics lack that glyph: the code then gets an
    // empty text and does not fall back to the base encoding.
    std::optional<size_t> glyph;
    if (auto it = differences.find(uint8_t(code)); it != differences.end()) {
      glyph = metrics->glyph_by_name(it->second);
    } else if (!local) {
      glyph = metrics->glyph_for_code(uint8_t(code));
    } else {
      uint32_t cp = tables[size_t(*local)][code];
      if (*local == font::PdfBaseEncoding::WinAnsiEncoding && code < 32) cp = 0;
      // The soft hyphen and the no-break space are looked up as plain hyphen and space.
      if (cp == 0xAD) cp = 0x2D;
      if (cp == 0xA0) cp = 0x20;
      // Zero marks a code without a character, and surrogate values are no characters by
      // themselves.
      if (cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF)) glyph = metrics->glyph_for_char(cp);
    }
    if (glyph && *glyph >= metrics->glyph_count()) glyph.reset();
    if (glyph) {
      const font::Base14Glyph g = metrics->glyph(*glyph);
      set_code_text(font, uint8_t(code), std::string(g.character));
      if (!own_widths) metric_widths.add(code, code, float(g.width));
    } else {
      set_code_text(font, uint8_t(code), std::string());
    }
  }
  // Replaces what was recorded before only when the dictionary has no Widths key; otherwise the
  // document's own widths stand.
  if (!own_widths) widths = std::move(metric_widths);
}

}  // namespace

// Needs runs that are sorted and do not overlap, as WidthRecorder delivers them. The search finds
// the first run starting after the code, so the run before it is the one that can hold it; a code
// in a gap gives nothing.
std::optional<float> RasterFont::width_of(uint16_t code) const {
  auto it = std::upper_bound(widths.begin(), widths.end(), code,
                             [](uint16_t c, const WidthRun& r) { return c < r.first; });
  if (it == widths.begin()) return std::nullopt;
  --it;
  if (code > it->last) return std::nullopt;
  return it->width;
}

std::optional<uint16_t> code_number(const PdfObject& o) {
  if (const int64_t* i = o.as_int()) {
    if (*i < 0 || *i > 65535) return std::nullopt;
    return uint16_t(*i);
  }
  if (const float* f = o.as_real()) {
    // Written as a negated range test so that not-a-number is refused too. A real inside the range
    // is rounded, 2.5 becoming 3.
    if (!(*f >= 0.0f && *f <= 65535.0f)) return std::nullopt;
    return uint16_t(std::min(std::round(*f), 65535.0f));
  }
  return std::nullopt;
}

// Strips outer whitespace, leading slashes and quotes before looking for a subset prefix, so that
// the prefix stands at the very start: /ABCDEF+Body becomes Body.
std::string clean_font_name(std::string_view name) {
  std::string_view s = core::trim_unicode_whitespace(name);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  auto trim_char = [&](char q) {
    while (!s.empty() && s.front() == q) s.remove_prefix(1);
    while (!s.empty() && s.back() == q) s.remove_suffix(1);
  };
  trim_char('"');
  trim_char('\'');
  // The first plus sign must be at index 6 with six letters before it, which also proves there are
  // seven characters to remove.
  if (s.find('+') == 6 && std::all_of(s.begin(), s.begin() + 6, is_ascii_letter)) s.remove_prefix(7);
  return std::string(s);
}

std::optional<std::string> base_encoding_name(const PdfDocument& doc, const PdfObject& encoding) {
  const PdfObject* e = resolved(doc, &encoding);
  if (!e) return std::nullopt;
  if (const auto* n = e->as_name()) return n->bytes;
  if (const Dictionary* d = e->as_dict()) {
    const PdfObject* b = resolved_key(doc, *d, "BaseEncoding");
    if (b && b->as_name()) return b->as_name()->bytes;
  }
  return std::nullopt;
}

// A number sets the code and each name takes the next one: 39 /a 96 /b /c puts a at 39, b at 96
// and c at 97. Names before the first number count from 0.
std::map<uint8_t, std::string> parse_encoding_differences(const PdfDocument& doc, const Dictionary& font) {
  std::map<uint8_t, std::string> out;
  const Dictionary* encoding = resolved_dict(doc, font.get("Encoding"));
  const PdfObject* diffs = encoding ? resolved_key(doc, *encoding, "Differences") : nullptr;
  const PdfArray* a = diffs ? diffs->as_array() : nullptr;
  if (!a) return out;
  // The last name for each code wins: names are kept by reference until the end.
  std::array<const std::string*, 256> names{};
  uint32_t code = 0;
  for (const PdfObject& raw : *a) {
    const PdfObject* e = resolved(doc, &raw);
    if (!e) continue;
    if (auto c = code_number(*e)) {
      code = *c;
    } else if (const auto* n = e->as_name()) {
      if (code <= 255) names[code] = &n->bytes;
      if (code < 65535) ++code;
    }
  }
  for (size_t c = 0; c < 256; ++c)
    if (names[c]) out.emplace(uint8_t(c), lossy_utf8_string(*names[c]));
  return out;
}

namespace {

// A Type 1 program's own encoding is the font's when the font names no base
// encoding: each code the Differences leave gets the text of the program's
// glyph name, and a code without a glyph gets no text (not the standard
// encoding's character).
void apply_program_encoding(const PdfDocument& doc, const Dictionary& dict,
                            const std::map<uint8_t, std::string>& differences, RasterFont& font) {
  // Works on the program's own bytes, so it has to run after the embedded program was loaded.
  if (!font.program) return;
  if (const PdfObject* enc = resolved_key(doc, dict, "Encoding"))
    if (enc->as_name() || base_encoding_name(doc, *enc)) return;
  // A program from FontFile2 or FontFile3 is left alone.
  const Dictionary* descriptor = resolved_dict(doc, dict.get("FontDescriptor"));
  if (!descriptor || !descriptor->contains("FontFile")) return;
  const auto names = type1_program_encoding(*font.program);
  if (!names) return;
  for (uint32_t code = 0; code < 256; ++code) {
    if (differences.count(uint8_t(code))) continue;
    const std::string& name = (*names)[code];
    std::optional<std::string> text = name.empty() ? std::nullopt : glyph_name_text(name);
    // The glyph has a name but no known text, which is kept apart from a code without a glyph;
    // both receive an empty text below.
    if (!text && !name.empty() && name != ".notdef") font.unmapped_codes.set(code);
    set_code_text(font, uint8_t(code), text ? std::move(*text) : std::string());
  }
}

}  // namespace

// Tries the keys in this order and takes the first stream that decodes to some bytes, so a damaged
// or empty one does not hide a usable one after it.
FontProgram embedded_font_program(const PdfDocument& doc, const PdfObject& descriptor) {
  const Dictionary* d = resolved_dict(doc, &descriptor);
  if (!d) return nullptr;
  for (std::string_view key : {"FontFile2", "FontFile3", "FontFile"}) {
    auto data = decoded_stream(resolved_key(doc, *d, key));
    if (data && !data->empty()) return std::make_shared<const std::vector<uint8_t>>(std::move(*data));
  }
  return nullptr;
}

RasterResult<RasterFont> load_raster_font(const PdfDocument& document, const PdfObject& font_object) {
  MQ_TRY(const PdfObject* object, resolve_pdf_object(document.objects, font_object));
  RasterFont font;
  const Dictionary* dict = object->as_dict();
  // An object that is no dictionary gives a font with its defaults, not an error.
  if (!dict) return font;
  if (const PdfObject* base = dict->get("BaseFont"); base && base->as_name())
    font.name = clean_font_name(lossy_utf8_string(base->as_name()->bytes));
  // Must run once the name is set and before it is copied to face_name, or the marker would end up
  // in the face name.
  apply_writer_marker(font);
  if (auto data = decoded_stream(resolved_key(document, *dict, "ToUnicode"))) {
    auto map = std::make_shared<ToUnicodeMap>(ToUnicodeMap::parse(*data));
    // An empty map is dropped, so a null pointer also stands for a map without entries.
    if (!map->empty()) font.to_unicode = std::move(map);
  }
  const bool composite = dict->contains("Subtype") && dict->get("Subtype")->is_name("Type0");
  const Dictionary* descendant = nullptr;
  if (composite) {
    const PdfObject* d = resolved_key(document, *dict, "DescendantFonts");
    // Of the descendant fonts, only the first is used.
    if (const PdfArray* a = d ? d->as_array() : nullptr; a && !a->empty()) descendant = resolved_dict(document, &(*a)[0]);
    if (descendant)
      if (auto fd = pdfread::pdf_dict_require(*descendant, "FontDescriptor"); fd.ok())
        font.program = embedded_font_program(document, **fd);
  } else if (const PdfObject* fd = dict->get("FontDescriptor")) {
    font.program = embedded_font_program(document, *fd);
  }

  WidthRecorder widths;
  if (composite) {
    const PdfObject* encoding = resolved_key(document, *dict, "Encoding");
    // Without an Identity encoding, codes still count as two bytes long when the ToUnicode map has
    // multibyte codes.
    font.two_byte_codes = (encoding && (encoding->is_name("Identity-H") || encoding->is_name("Identity-V"))) ||
                          (font.to_unicode && font.to_unicode->has_multibyte_codes());
    font.default_width = 1000;
    if (descendant) {
      if (const PdfObject* dw = resolved_key(document, *descendant, "DW"))
        if (auto w = width_number(*dw)) font.default_width = *w;
      read_cid_widths(document, *descendant, widths);
      font.glyph_ids = cid_to_gid(document, *descendant);
    }
  } else {
    font.default_width = 500;
    if (const Dictionary* fd = resolved_dict(document, dict->get("FontDescriptor")))
      if (const PdfObject* mw = resolved_key(document, *fd, "MissingWidth"))
        if (auto w = width_number(*mw)) font.default_width = *w;
    uint32_t first_char = 0;
    if (const PdfObject* fc = resolved_key(document, *dict, "FirstChar")) {
      // An integer outside the code range restarts the widths at code 0, whereas an unusable value
      // of another kind keeps the initial 0.
      if (const int64_t* i = fc->as_int()) first_char = *i >= 0 && *i < 65536 ? uint32_t(*i) : 0;
      else if (auto c = code_number(*fc)) first_char = *c;
    }
    if (const PdfObject* w = resolved_key(document, *dict, "Widths"))
      if (const PdfArray* a = w->as_array()) record_width_array(document, *a, first_char, widths);
    if (const PdfObject* enc = resolved_key(document, *dict, "Encoding")) {
      std::optional<font::PdfBaseEncoding> kind;
      if (const auto* n = enc->as_name()) kind = font::parse_pdf_base_encoding_name(n->bytes);
      else if (enc->as_dict())
        if (auto name = base_encoding_name(document, *enc)) kind = font::parse_pdf_base_encoding_name(*name);
      font.base_encoding = kind ? uint8_t(*kind) : 0;
    }
    const std::map<uint8_t, std::string> differences = parse_encoding_differences(document, *dict);
    for (auto& [code, glyph] : differences) {
      // A name that yields no text is flagged as unmapped, except .notdef, which stands for no
      // character at all.
      if (auto text = glyph_name_text(glyph)) set_code_text(font, code, std::move(*text));
      else if (glyph != ".notdef") font.unmapped_codes.set(code);
    }
    const PdfObject* subtype = resolved_key(document, *dict, "Subtype");
    // This step needs a FontFile in the descriptor and the next one stops when it finds one, so a
    // font takes its texts from its program or from the built-in metrics, not from both.
    if (subtype && subtype->is_name("Type1")) apply_program_encoding(document, *dict, differences, font);
    if (subtype && subtype->is_name("Type1")) apply_standard14(document, *dict, font, widths);
    else if (dict->contains("Subtype") && dict->get("Subtype")->is_name("Type3"))
      font.glyph_ids = type3_code_table(document, *dict);
  }
  // Comes after the standard font step, which may have put another recorder in place of this one.
  font.widths = widths.finish();
  font.face_name = font.name;
  return font;
}

// ---- The call's fonts and programs ----

FontProgramMap::FontProgramMap() = default;
FontProgramMap::~FontProgramMap() = default;
FontProgramMap::FontProgramMap(FontProgramMap&&) noexcept = default;
FontProgramMap& FontProgramMap::operator=(FontProgramMap&&) noexcept = default;

void FontProgramMap::register_programs() {
  if (!registry_) registry_ = std::make_unique<font::FontRegistry>();
}

const font::FontRegistry* FontProgramMap::registry() const {
  // A registry without faces is reported as none, so callers need not test for an empty one.
  return registry_ && !registry_->faces().empty() ? registry_.get() : nullptr;
}

// Compares pointers, not bytes. This works for equal copies under one name because
// register_program makes them share the first copy.
std::string FontProgramMap::face_name_of(const FontProgram& program) const {
  for (const Registered& r : registered_)
    if (r.program == program) return r.face_name;
  return {};
}

// Both the registry and the font's program must exist, which load checks before calling.
void FontProgramMap::register_program(RasterFont& font) {
  for (const Registered& r : registered_) {
    if (r.cleaned_name != font.name) continue;
    // Same name and same bytes mean the same face. The pointer and the sizes are compared first,
    // so the full comparison runs only when it could succeed.
    if (r.program == font.program ||
        (r.program->size() == font.program->size() &&
         std::memcmp(r.program->data(), font.program->data(), r.program->size()) == 0)) {
      font.program = r.program;
      font.face_name = r.face_name;
      return;
    }
  }
  // A name whose key no earlier face holds as its own exact name.
  std::string face_name = font.name;
  auto taken = [&](const std::string& n) {
    const std::string key = css::font_family_key(n);
    auto it = registry_->family_index().find(key);
    // An empty key counts as taken, which forces a numbered name. A key held only as a derived one
    // does not block the name.
    return key.empty() || (it != registry_->family_index().end() && !registry_->family_derived_keys().contains(key));
  };
  // If Body is held by a different program, the next one becomes Body#2, then Body#3.
  for (uint32_t k = 2; taken(face_name); ++k) face_name = font.name + "#" + std::to_string(k);
  auto loaded = font::load_font_collection(*registry_, *font.program, face_name, font::FontSourceKind::RasterAsset);
  if (!loaded.ok()) {
    font.program = nullptr;  // refused: the text draws with a substitute
    return;
  }
  const size_t index = registry_->faces().size() - 1;
  font::FaceNames names;
  names.primary = face_name;
  registry_->index_face(index, names);
  // The name must lead back to this very face; if another face answers to it, text would be drawn
  // with the wrong glyphs, so the program is given up.
  if (registry_->find_face_index(face_name) != index) {
    font.program = nullptr;
    return;
  }
  font.face_name = face_name;
  // Reached only on success, so a refused program is never offered to a later font as a match.
  registered_.push_back({font.program, font.name, face_name});
}

RasterResult<std::shared_ptr<const RasterFont>> FontProgramMap::load(const PdfDocument& document,
                                                                     const PdfObject& value) {
  // A font written directly in place has no object id to be kept under, so it is read anew at each
  // call.
  const ObjectId* ref = value.as_ref();
  if (ref)
    if (auto it = loaded_.find(*ref); it != loaded_.end()) return it->second;
  MQ_TRY(RasterFont font, load_raster_font(document, value));
  // Has to happen before the font becomes shared and constant, because registering may change its
  // program and face name.
  if (registry_ && font.program) register_program(font);
  auto shared = std::make_shared<const RasterFont>(std::move(font));
  if (ref) loaded_.emplace(*ref, shared);
  return shared;
}

}  // namespace miraloten::pdfraster
