/*
 * Turns shown strings into drawing commands and moves the text matrix past them. A string is split
 * into character codes, which are first tried as one glyph run; if that emits nothing, text is
 * drawn code by code, and as a last resort as one decoded string. The drawing functions take the
 * graphics state as const and return whether they found something to draw, which is what picks the
 * next fallback. The text matrix in that state is the shared cursor: a piece must be drawn before
 * the matrix is advanced, since placement is computed from the matrix as it stands.
 */
#include "pdfraster/text.h"

#include <cmath>

#include "font/faces/base14.h"
#include "font/sfnt/sfnt.h"
#include "raster/text.h"

namespace miraloten::pdfraster {

using namespace canvas;

namespace {

struct TextPlacement {
  float a, b, c, d;  // the 2x2 part of text matrix x CTM
  float x0, y0;      // the text origin in device space
};

// Rise is applied along the text matrix's second row before the CTM, so it follows rotated or
// scaled text. With text matrix 1 0 0 1 100 200, rise 4 and a CTM that scales by 0.5, the origin
// is (50, 102) and a and d are 0.5.
TextPlacement placement(const PdfGraphicsState& st) {
  const Matrix6& t = st.text_matrix;
  const Matrix6& m = st.ctm;
  TextPlacement p;
  p.a = t[0] * m[0] + t[1] * m[2];
  p.b = t[0] * m[1] + t[1] * m[3];
  p.c = t[2] * m[0] + t[3] * m[2];
  p.d = t[2] * m[1] + t[3] * m[3];
  const float x = t[4] + st.rise * t[2], y = t[5] + st.rise * t[3];
  p.x0 = m[0] * x + m[2] * y + m[4];
  p.y0 = m[1] * x + m[3] * y + m[5];
  return p;
}

// Mode 3 neither fills nor strokes and mode 7 only adds to the clip, so nothing is painted. The
// advance functions do not test the mode, so invisible text still moves the text position.
bool invisible(const PdfGraphicsState& st) { return st.text_render_mode == 3 || st.text_render_mode == 7; }

void append_scalar_no_surrogates(std::string& out, uint32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) return;
  pdfread::append_utf8(out, cp);
}

// The base encoding's character of a byte; nothing for 0, surrogates and
// WinAnsi control bytes.
void append_base_encoding(std::string& out, uint8_t encoding, uint8_t byte) {
  // The value is used as a table subscript below, so anything above 4 falls back to table 0.
  if (encoding > 4) encoding = 0;
  if (encoding == 3 && byte < 32) return;
  const uint32_t cp = font::pdf_base_encoding_tables()[encoding][byte];
  if (cp == 0) return;
  append_scalar_no_surrogates(out, cp);
}

// The text of one simple-font byte: its code text, else the base encoding.
void append_simple_code(std::string& out, const RasterFont& font, uint8_t byte) {
  if (const std::string* t = font.code_text(byte)) out += *t;
  else append_base_encoding(out, font.base_encoding, byte);
}

std::optional<std::string> lookup_code(const RasterFont& font, uint16_t code) {
  if (!font.to_unicode) return std::nullopt;
  // The map is keyed by code length as well as value, so the font's own length is tried first and
  // the other one after it. The repeated length in the list costs a second lookup but cannot
  // change the result.
  for (uint8_t length : {uint8_t(font.two_byte_codes ? 2 : 1), uint8_t(1), uint8_t(2)})
    if (auto t = font.to_unicode->lookup(length, code)) return t;
  return std::nullopt;
}

float font_size_of(const PdfGraphicsState& st) { return st.font_size.to_f32(); }

}  // namespace

std::optional<std::vector<uint16_t>> string_codes(std::string_view bytes, bool two_byte) {
  std::vector<uint16_t> codes;
  if (two_byte) {
    if (bytes.size() < 2) return std::nullopt;
    codes.reserve(bytes.size() / 2);
    // The casts to uint8_t matter where char is signed: without them a byte of 0x80 or more would
    // sign-extend and spoil the code. Bytes 01 02 give 0x0102.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) codes.push_back(uint16_t((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1])));
  } else {
    codes.reserve(bytes.size());
    for (unsigned char b : bytes) codes.push_back(b);
  }
  return codes;
}

std::optional<std::vector<uint16_t>> shown_string_codes(const PdfObject& operand, const RasterFont* font) {
  const auto* s = operand.as_string();
  if (!s) return std::nullopt;
  return string_codes(s->bytes, font && font->two_byte_codes);
}

// Decides whether word spacing applies: code 32 itself, a code text made up of spaces and no-break
// spaces, or a ToUnicode text of exactly one plain space.
bool is_word_space_code(const RasterFont& font, uint16_t code) {
  if (code == 32) return true;
  if (const std::string* t = font.code_text(code)) {
    std::string_view v = *t;
    bool spaces = true;
    for (size_t i = 0; i < v.size() && spaces;) {
      if (v[i] == ' ') ++i;
      else if (v.substr(i, 2) == "\xC2\xA0") i += 2;
      else spaces = false;
    }
    if (spaces) return true;
  }
  auto t = lookup_code(font, code);
  return t && *t == " ";
}

// Widths are in thousandths of the font size. Width 500 at size 12 with character spacing 1 gives
// 7; a space with word spacing 2 gives 9, and a horizontal scale of 0.5 halves that to 4.5.
// Negative widths and scales count as 0, but negative spacing can still make the result negative.
float code_advance(uint16_t code, const PdfGraphicsState& st, const RasterFont& font) {
  const float w = font.width_of(code).value_or(font.default_width);
  float a = font_size_of(st) * std::max(w, 0.0f) / 1000 + st.char_spacing;
  if (is_word_space_code(font, code)) a += st.word_spacing;
  return std::max(st.horizontal_scale, 0.0f) * a;
}

// Moves the origin along the matrix's first row, so the step follows the baseline's direction and
// scale. With matrix 2 0 0 2 10 20, a tx of 7 moves the origin to (24, 20).
void advance_text_matrix(PdfGraphicsState& st, float tx) {
  st.text_matrix[4] += tx * st.text_matrix[0];
  st.text_matrix[5] += tx * st.text_matrix[1];
}

// Returns false before any command is pushed, so a caller can fall back to another way of drawing
// without showing the text twice.
bool draw_glyph_run_text(Commands& out, const PdfGraphicsState& st, const std::vector<uint16_t>& codes,
                         const RasterFont* font, float h) {
  if (codes.empty() || !font || invisible(st) || !font->program || font->glyph_ids.kind == GlyphIdMap::Kind::None)
    return false;
  const TextPlacement p = placement(st);
  std::vector<uint16_t> glyphs;
  std::vector<std::pair<Pt, Pt>> advances;
  glyphs.reserve(codes.size());
  advances.reserve(codes.size());
  for (uint16_t code : codes) {
    glyphs.push_back(font->glyph_ids.glyph_for(code));
    const float a = code_advance(code, st, *font);
    // Advances are turned into device space here through the first row of the combined matrix, as
    // text moves along its own x axis.
    advances.emplace_back(Pt::from_f32(p.a * a), Pt::from_f32(p.b * a));
  }
  // Device y grows upwards from the page bottom, while the run's y is measured down from the top.
  const Pt x = Pt::from_f32(p.x0), y = Pt::from_f32(h - p.y0);
  // As for transformed strings: the run's matrix carries the scale.
  out.push_back(cmd::SetFontSize{st.font_size});
  const bool identity =
      std::fabs(p.a - 1) < 0.001f && std::fabs(p.b) < 0.001f && std::fabs(p.c) < 0.001f && std::fabs(p.d - 1) < 0.001f;
  // The synthetic bold command carries no matrix, so it is used only when the combined matrix is
  // within 0.001 of identity in its 2x2 part. The stroke is in millionths of the font size: a
  // value of 20000 at size 12 gives 0.24.
  if (font->synthetic_bold != 0 && identity) {
    std::vector<std::pair<Pt, Pt>> offsets(glyphs.size());
    const Pt stroke = Pt::from_f32(float(font->synthetic_bold) * font_size_of(st) / 1000000.0f);
    out.push_back(cmd::DrawSyntheticBoldGlyphRun{x, y, std::move(glyphs), std::move(advances), std::move(offsets), stroke});
  } else {
    out.push_back(cmd::DrawGlyphRun{x, y, std::move(glyphs), std::move(advances), p.a, p.b, p.c, p.d, false});
  }
  return true;
}

void draw_text_string(Commands& out, const PdfGraphicsState& st, std::string text, float h) {
  if (invisible(st)) return;
  const TextPlacement p = placement(st);
  if (std::fabs(p.b) > 0.0001f || std::fabs(p.c) > 0.0001f) {
    // The matrix carries the scale: the size is the text state's own, not
    // the scaled one an earlier upright string set.
    out.push_back(cmd::SetFontSize{st.font_size});
    out.push_back(cmd::DrawStringTransformed{Pt::from_f32(p.x0), Pt::from_f32(p.y0), std::move(text), p.a, p.b, p.c, p.d});
    return;
  }
  // The size on the page: the text matrix's vertical scale times the CTM's
  // (text under a 0.1 cm is drawn a tenth as large, as its placement is).
  float k = std::sqrt(p.c * p.c + p.d * p.d);
  // Written as a negated test so that NaN also fails it. A collapsed vertical scale falls back to
  // the horizontal one, then to 1.
  if (!(k > 0.0001f)) {
    k = std::sqrt(p.a * p.a + p.b * p.b);
    if (!(k > 0.0001f)) k = 1;
  }
  const float s = std::max(font_size_of(st) * k, 0.01f);
  out.push_back(cmd::SetFontSize{Pt::from_f32(s)});
  // The string is placed one font size above the baseline: with page height 792, y0 700 and size
  // 12, y is 80, where a glyph run would get 92.
  out.push_back(cmd::DrawString{Pt::from_f32(p.x0), Pt::from_f32(h - p.y0 - s), std::move(text)});
}

bool draw_text_per_code(Commands& out, const PdfGraphicsState& state, const std::vector<uint16_t>& codes,
                        const RasterFont* font, float h) {
  if (codes.empty() || !font) return false;
  // Works on a copy, because the caller advances the real matrix by the whole string afterwards;
  // moving it here too would count the advance twice.
  PdfGraphicsState st = state;
  bool drew = false;
  std::string text;
  for (uint16_t code : codes) {
    text.clear();
    if (font->standard14) {
      if (const std::string* t = font->code_text(code)) text = *t;
    } else if (auto t = lookup_code(*font, code)) {
      text = std::move(*t);
    } else if (font->two_byte_codes) {
      append_scalar_no_surrogates(text, code);
    } else {
      append_simple_code(text, *font, uint8_t(code & 0xFF));
    }
    if (!text.empty()) {
      draw_text_string(out, st, text, h);
      drew = true;
    }
    // Codes without text still advance, so the ones after them keep their place.
    advance_text_matrix(st, code_advance(code, st, *font));
  }
  return drew;
}

// Tries ToUnicode, then the simple font's code texts and base encoding, then the general PDF text
// string decoding, and last a lossy UTF-8 reading of the raw bytes.
std::optional<std::string> decode_shown_text(const PdfObject* operand, const RasterFont* font) {
  if (!operand) return std::nullopt;
  const pdfread::PdfString* s = operand->as_string();
  if (s && font && font->has_to_unicode()) {
    if (s->bytes.empty()) return std::string();
    std::string text;
    bool hit = false;
    uint32_t code = 0;
    uint8_t length = 0;
    for (unsigned char byte : s->bytes) {
      code = (code << 8) | byte;
      ++length;
      // Code lengths are found by growing the code a byte at a time until the map knows it, so the
      // shortest match wins. If only the two-byte code 0x0041 is mapped, bytes 00 41 miss at
      // length 1 and hit at length 2. Four bytes without a match become one U+FFFD.
      if (auto t = font->to_unicode->lookup(length, code)) {
        text += *t;
        hit = true;
        code = 0, length = 0;
      } else if (length == 4) {
        text += "\xEF\xBF\xBD";
        code = 0, length = 0;
      }
    }
    if (length > 0) {
      if (auto t = font->to_unicode->lookup(length, code)) {
        text += *t;
        hit = true;
      } else {
        text += "\xEF\xBF\xBD";
      }
    }
    // Without a single match the collected U+FFFD characters are dropped and the next decoding is
    // tried.
    if (hit) return text;
  }
  if (s && font && !font->two_byte_codes) {
    std::string text;
    for (unsigned char byte : s->bytes) append_simple_code(text, *font, byte);
    return text;
  }
  auto decoded = pdfread::decode_pdf_text_string(*operand);
  if (decoded.ok()) return std::move(decoded).value();
  if (s) return lossy_utf8_string(s->bytes);
  return std::nullopt;
}

void append_shown_text(std::string& buffer, const PdfObject& operand, const RasterFont* font) {
  if (const int64_t* i = operand.as_int()) {
    // TJ numbers are subtracted in thousandths of the font size, so this is a gap wider than a
    // tenth of it. Exactly -100 adds no space.
    if (*i < -100) buffer.push_back(' ');
  } else if (const float* f = operand.as_real()) {
    if (*f < -100.0f) buffer.push_back(' ');
  } else if (operand.as_string()) {
    if (auto t = decode_shown_text(&operand, font)) buffer += *t;
  } else if (const PdfArray* a = operand.as_array()) {
    for (const PdfObject& e : *a) append_shown_text(buffer, e, font);
  }
}

// Sums the same terms as code_advance, with the horizontal scale applied once at the end. Keep the
// two in step, or text drawn per code will not end where the next piece starts.
std::optional<float> text_advance_from_codes(const PdfObject& operand, const PdfGraphicsState& st,
                                             const RasterFont* font, std::string_view text) {
  const pdfread::PdfString* s = operand.as_string();
  if (!font || !s) return std::nullopt;
  auto codes = string_codes(s->bytes, font->two_byte_codes);
  if (!codes) return text_advance_from_unicode(text, st, font);
  const float size = font_size_of(st);
  float sum = 0;
  for (uint16_t code : *codes) {
    const float w = font->width_of(code).value_or(font->default_width);
    sum += std::max(w, 0.0f) / 1000 * size;
    sum += st.char_spacing;
    if (is_word_space_code(*font, code)) sum += st.word_spacing;
  }
  return sum * std::max(st.horizontal_scale, 0.0f);
}

// Measures decoded text by the embedded program's own glyph widths. A character without a glyph or
// width, or a font without a readable program, counts as half the font size, so 6 at size 12.
float text_advance_from_unicode(std::string_view text, const PdfGraphicsState& st, const RasterFont* font) {
  const float size = font_size_of(st);
  const float estimate = std::max(size, 0.01f) * 0.5f;
  if (text.empty()) return 0;
  std::optional<font::SfntDirectory> tables;
  if (font && font->program)
    if (auto dir = font::parse_sfnt_table_directory(*font->program, 0); dir.ok()) tables = std::move(dir).value();
  const float scale = tables ? size / float(raster::sfnt_units_per_em(*tables)) : 0;
  float sum = 0;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0xFFFD;
    size_t n = core::decode_utf8_at(text, i, cp);
    // Undecodable input is counted as one U+FFFD and skips one byte, which keeps the loop moving
    // forward.
    if (n == 0) {
      n = 1;
      cp = 0xFFFD;
    }
    i += n;
    float advance = estimate;
    if (tables)
      if (auto g = font::cmap_glyph_for_char(*tables, cp))
        if (auto w = raster::sfnt_advance_width(*tables, *g)) advance = float(*w) * scale;
    sum += advance;
    sum += st.char_spacing;
    if (cp == 0x20) sum += st.word_spacing;
  }
  return sum * std::max(st.horizontal_scale, 0.0f);
}

namespace {

// Steps 1 and 2 of Tj and of each TJ element: the glyph run and the text.
struct ShownPiece {
  std::optional<std::vector<uint16_t>> codes;
  bool drew = false;
  std::string text;
};

ShownPiece show_piece(Commands& out, const PdfGraphicsState& st, const PdfObject* operand, const RasterFont* font,
                      float h) {
  ShownPiece p;
  if (operand) p.codes = shown_string_codes(*operand, font);
  if (p.codes) p.drew = draw_glyph_run_text(out, st, *p.codes, font, h);
  // Decoded even when the glyph run was drawn, because the advance may have to be measured from
  // the text.
  p.text = decode_shown_text(operand, font).value_or(std::string());
  return p;
}

float piece_advance(const PdfObject* operand, const PdfGraphicsState& st, const RasterFont* font,
                    const std::string& text) {
  if (!operand) return text_advance_from_unicode(text, st, font);
  if (auto a = text_advance_from_codes(*operand, st, font, text)) return *a;
  return text_advance_from_unicode(text, st, font);
}

}  // namespace

void show_text(Commands& out, PdfGraphicsState& st, const PdfObject* operand, const RasterFont* font, float h) {
  ShownPiece p = show_piece(out, st, operand, font, h);
  if (!p.drew) {
    bool drew = font && p.codes && draw_text_per_code(out, st, *p.codes, font, h);
    if (!drew && !p.text.empty()) draw_text_string(out, st, p.text, h);
  }
  advance_text_matrix(st, piece_advance(operand, st, font, p.text));
}

void show_text_array(Commands& out, PdfGraphicsState& st, const PdfObject& operand, const RasterFont* font, float h) {
  const PdfArray* a = operand.as_array();
  if (!a || a->empty()) return;
  for (const PdfObject& e : *a) {
    ShownPiece p = show_piece(out, st, &e, font, h);
    bool drew = p.drew;
    if (!drew && font && p.codes) drew = draw_text_per_code(out, st, *p.codes, font, h);
    if (!drew) {
      if (!p.text.empty()) {
        draw_text_string(out, st, p.text, h);
      } else {
        // A number moves the position against its sign: -250 at size 12 moves it forward by 3. The
        // continue keeps the string advance below from being added on top.
        if (auto n = number_of(e)) advance_text_matrix(st, std::max(st.horizontal_scale, 0.0f) * (-*n / 1000) * font_size_of(st));
        continue;
      }
    }
    advance_text_matrix(st, piece_advance(&e, st, font, p.text));
  }
}

}  // namespace miraloten::pdfraster
