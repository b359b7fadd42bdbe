/*
 * Answers metric questions about the 14 standard PDF fonts from built-in tables, and finds the
 * embedded font file that previews each of them. Loose names are first reduced to an index into
 * kBase14FontNames; the index leads either to the canonical name and its metrics or to a preview
 * file. Base14Metrics then maps characters, glyph names and codes to a glyph index that selects
 * the width. Text measuring adds a lazily built ASCII table on top of those searches.
 */
#include "font/faces/base14.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/pt.h"
#include "core/result.h"
#include "core/text_tools.h"
#include "font/sfnt/family_key.h"
#include "font/faces/preview_font_files.h"
#include "font/shaping/unicode_data.h"
#include "markup/text_utils.h"

namespace miraloten::font {

namespace {

// One font's row in the included data. A glyph index is a position in `names` and also selects
// from `widths`. `encoding` points to 256 entries holding glyph index + 1. The field order differs
// from the order in which Base14Metrics is filled below.
struct Base14Entry {
  std::string_view name;
  std::span<const Base14GlyphName> names;
  std::span<const Base14CodePoint> by_code_point;
  const uint16_t* encoding;
  std::span<const uint16_t> widths;
};

#include "font/faces/base14_data.inc"

// Preview file of each canonical name.
constexpr std::string_view kPreviewFileNames[14] = {
    "MiralotenPreviewMono-Regular.ttf",   "MiralotenPreviewMono-Bold.ttf",
    "MiralotenPreviewMono-Italic.ttf",    "MiralotenPreviewMono-BoldItalic.ttf",
    "MiralotenPreviewSans-Regular.ttf",   "MiralotenPreviewSans-Bold.ttf",
    "MiralotenPreviewSans-Italic.ttf",    "MiralotenPreviewSans-BoldItalic.ttf",
    "MiralotenPreviewSerif-Regular.ttf",  "MiralotenPreviewSerif-Bold.ttf",
    "MiralotenPreviewSerif-Italic.ttf",   "MiralotenPreviewSerif-BoldItalic.ttf",
    "MiralotenPreviewSymbol-Regular.ttf", "MiralotenPreviewDingbats-Regular.ttf",
};

// Index of a canonical name compared ASCII case-insensitively.
std::optional<size_t> base14_index_folded(std::string_view name) {
  for (size_t i = 0; i < kBase14FontNames.size(); ++i)
    if (markup::ascii_eq_ignore_case(kBase14FontNames[i], name)) return i;
  return std::nullopt;
}

}  // namespace

// The position in this list is the base-14 index handed around in this file, and kPreviewFileNames
// follows the same order: index 5 is Helvetica-Bold and MiralotenPreviewSans-Bold.ttf. Reordering
// one list means reordering the other.
const std::array<std::string_view, 14> kBase14FontNames = {
    "Courier",     "Courier-Bold",     "Courier-Oblique", "Courier-BoldOblique", "Helvetica",
    "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman", "Times-Bold",
    "Times-Italic", "Times-BoldItalic", "Symbol",          "ZapfDingbats",
};

std::optional<size_t> Base14Metrics::glyph_for_char(uint32_t code_point) const {
  // A binary search, so the table must be in ascending code point order. lower_bound stops at the
  // first entry not below the target, hence the equality test after it.
  auto it = std::lower_bound(by_code_point.begin(), by_code_point.end(), code_point,
                             [](const Base14CodePoint& e, uint32_t cp) { return e.code_point < cp; });
  if (it == by_code_point.end() || it->code_point != code_point) return std::nullopt;
  return it->glyph_index;
}

std::optional<size_t> Base14Metrics::glyph_by_name(std::string_view name) const {
  // Relies on the names being sorted by byte value. The position found is itself the glyph index,
  // so re-sorting the names would also mean rearranging the widths.
  auto it = std::lower_bound(names.begin(), names.end(), name,
                             [](const Base14GlyphName& g, std::string_view n) { return g.name < n; });
  if (it == names.end() || it->name != name) return std::nullopt;
  return size_t(it - names.begin());
}

std::optional<size_t> Base14Metrics::glyph_for_code(uint8_t code) const {
  // Entries are stored one too high so that 0 can mean no glyph: 34 stands for glyph 33, and 1 for
  // glyph 0.
  if (encoding[code] == 0) return std::nullopt;
  return size_t(encoding[code] - 1);
}

std::optional<uint16_t> Base14Metrics::width_of_char(uint32_t code_point) const {
  auto g = glyph_for_char(code_point);
  if (!g) return std::nullopt;
  return widths[*g];
}

bool is_base14_font_name(std::string_view name) { return base14_family_index(name).has_value(); }

std::optional<size_t> base14_family_index(std::string_view family) {
  return base14_index_folded(strip_font_name_quotes(family));
}

// Needs the exact canonical spelling, case included. base14_family_metrics is the tolerant way in:
// it strips quotes, ignores ASCII case and then passes the canonical name here.
std::optional<Base14Metrics> base14_font_metrics(std::string_view name) {
  for (const Base14Entry& e : k_base14_entries)
    if (e.name == name)
      return Base14Metrics{e.names, e.widths, e.by_code_point, std::span<const uint16_t, 256>(e.encoding, 256)};
  return std::nullopt;
}

std::optional<Base14Metrics> base14_family_metrics(std::string_view family) {
  auto index = base14_family_index(family);
  if (!index) return std::nullopt;
  return base14_font_metrics(kBase14FontNames[*index]);
}

namespace {

// Glyph index + 1 of each ASCII character (0: none) for each code-point
// table of the standard fonts (the Latin fonts share one), found once: text
// set in these fonts is mostly ASCII, and a search per character showed.
const std::array<uint16_t, 128>* ascii_glyphs(std::span<const Base14CodePoint> by_code_point) {
  struct Table {
    const Base14CodePoint* key = nullptr;
    std::array<uint16_t, 128> glyph{};
  };
  // Built on first use; C++ runs the initialiser of a local static once even when several threads
  // arrive together.
  static const std::array<Table, 14> tables = [] {
    std::array<Table, 14> t{};
    for (size_t i = 0; i < 14; ++i) {
      const Base14Entry& e = k_base14_entries[i];
      const Base14Metrics m{e.names, e.widths, e.by_code_point, std::span<const uint16_t, 256>(e.encoding, 256)};
      // Tables are recognised by address, not content. Fonts sharing a code-point table match the
      // first row with that address, while metrics over some other table get nullptr and fall back
      // to the search.
      t[i].key = e.by_code_point.data();
      for (uint32_t c = 0; c < 128; ++c)
        if (auto g = m.glyph_for_char(c)) t[i].glyph[c] = uint16_t(*g + 1);
    }
    return t;
  }();
  for (const Table& t : tables)
    if (t.key == by_code_point.data()) return &t.glyph;
  return nullptr;
}

}  // namespace

// The soft hyphen is default ignorable in Unicode but is kept visible here, because
// base14_text_width_milli measures it as a hyphen.
bool is_invisible_in_standard_font(uint32_t c) { return c != 0xAD && is_default_ignorable(c); }

// Rounds each character to a whole thousandth before adding, half away from zero: size 10500 and
// width 333 give 3496500, which becomes 3497. The total is therefore a sum of rounded advances and
// can differ from rounding once at the end. Negative totals come back as 0.
int64_t base14_text_width_milli(const Base14Metrics& metrics, int64_t size_milli, std::string_view text) {
  const std::array<uint16_t, 128>* ascii = ascii_glyphs(metrics.by_code_point);
  // Characters without a glyph are measured as a question mark, or as 0 if the font has none
  // either.
  const uint16_t unknown = ascii && (*ascii)['?'] ? metrics.widths[(*ascii)['?'] - 1]
                                                  : metrics.width_of_char('?').value_or(0);
  // Below this size a character's term is exact in 64 bits.
  const bool small = size_milli > -(int64_t(1) << 40) && size_milli < (int64_t(1) << 40);
  __int128 sum = 0;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    uint16_t width;
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80 && ascii) {
      ++pos;
      const uint16_t g = (*ascii)[byte];
      width = g ? metrics.widths[g - 1] : unknown;
    } else {
      // A result of 0 marks bytes that do not decode: one byte is skipped, so the loop always
      // advances, and U+FFFD is measured in its place.
      const size_t n = core::decode_utf8_at(text, pos, c);
      pos += n == 0 ? 1 : n;
      if (n == 0) c = 0xFFFD;
      if (is_invisible_in_standard_font(c)) continue;
      if (c == 0xAD) c = '-';
      if (c == 0xA0) c = ' ';
      width = metrics.width_of_char(c).value_or(unknown);
    }
    if (small) {
      // The size is below 2^40 in magnitude and the width below 2^16, so the product stays under
      // 2^56 and cannot overflow.
      const int64_t p = size_milli * int64_t(width);
      sum += p >= 0 ? (p + 500) / 1000 : -((-p + 500) / 1000);
    } else {
      const __int128 p = __int128(size_milli) * width;
      sum += p >= 0 ? (p + 500) / 1000 : -((-p + 500) / 1000);
    }
    // Widths are unsigned, so the terms all share the sign of the size. Once the sum has passed
    // the maximum it could only grow, and stopping early gives the same answer.
    if (sum > Pt::MAX_MILLI) return Pt::MAX_MILLI;
  }
  return sum < 0 ? 0 : int64_t(sum);
}

// The index must be below 14, as the lookups by name guarantee; it is not checked here. A file
// absent from the embedded set is treated as an internal error, not as an unknown font.
PreviewFont preview_font(size_t base14_index) {
  std::string_view file = kPreviewFileNames[base14_index];
  for (const EmbeddedFontFile& f : embedded_preview_font_files())
    if (f.file_name == file) return PreviewFont{f.bytes, file};
  internal_failure("preview font not embedded: " + std::string(file));
}

std::optional<PreviewFont> normalize_font_name(std::string_view name) {
  std::string_view s = strip_font_name_quotes(name);
  size_t plus = s.find('+');
  // Drops the tag of a subset font: ABCDEF+Helvetica becomes Helvetica. Only six ASCII capitals
  // before the plus count as a tag; anything else stays in the name, which then matches no
  // standard font.
  if (plus == 6 && std::all_of(s.begin(), s.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    s.remove_prefix(7);
  auto index = base14_index_folded(s);
  if (!index) return std::nullopt;
  return preview_font(*index);
}

std::optional<PdfBaseEncoding> parse_pdf_base_encoding_name(std::string_view name) {
  static constexpr std::string_view kNames[5] = {"StandardEncoding", "MacRomanEncoding", "MacExpertEncoding",
                                                 "WinAnsiEncoding", "PDFDocEncoding"};
  // The position becomes the enum value, so kNames must keep the order of PdfBaseEncoding.
  // Matching is exact and case-sensitive.
  for (size_t i = 0; i < 5; ++i)
    if (name == kNames[i]) return PdfBaseEncoding(i);
  return std::nullopt;
}

const std::array<PdfBaseEncodingTable, 5>& pdf_base_encoding_tables() {
  static const std::array<PdfBaseEncodingTable, 5> tables = [] {
    std::array<PdfBaseEncodingTable, 5> t{};
    // Copies 256 entries per encoding into arrays that know their size. This happens once, and the
    // returned reference stays valid for later callers.
    for (size_t e = 0; e < 5; ++e) std::copy(k_base_encodings[e], k_base_encodings[e] + 256, t[e].begin());
    return t;
  }();
  return tables;
}

}  // namespace miraloten::font
