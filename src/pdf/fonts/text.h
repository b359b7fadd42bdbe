// Text showing and text encoding: font resources of page text, the BT ... ET
// objects of DrawString and DrawStringTransformed, and the three string
// encodings (WinAnsi literal, glyph-id hex string, shaped TJ array).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <mutex>
#include <unordered_map>

#include "core/pt.h"
#include "font/faces/registry.h"
#include "pdf/writer/shaped_run.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// The name trimmed of White_Space, then of double quotes, then of single
// quotes; the registered face's name when the registry has one for it.
std::string lookup_font_by_family(const font::FontRegistry* registry, std::string_view name);
// The same trimming, then ASCII lower case: the key of every font table.
std::string pdf_font_family_key(std::string_view name);

struct WinAnsiLiteral {
  std::string body;  // without the parentheses
  uint64_t replaced = 0;   // characters written as "?"
  uint64_t fallbacks = 0;  // characters written as two-character stand-ins
};
WinAnsiLiteral encode_winansi_literal(std::string_view text);

// The first n scalar values and "..." when the text is longer.
std::string truncate_with_ellipsis(std::string_view text, size_t n);

// "<" glyph ids as four upper-case hex digits ">" of the unshaped glyphs of
// the text in the family's face (font::unshaped_glyphs: invisible characters
// left out, a right-to-left run in drawing order; 0 for a missing glyph,
// which is not recorded); records new glyphs in `used_glyphs`.
std::string encode_glyph_hex_string(const font::FontRegistry* registry, std::string_view family,
                                    std::map<uint16_t, std::string>* used_glyphs, std::string_view text);

// family key, NUL, the size in thousandths, NUL, the text.
std::string shaped_run_cache_key(std::string_view family_key, Pt font_size, std::string_view text);
void append_shaped_run_cache_key(std::string& key, std::string_view family_key, Pt font_size, std::string_view text);

// The shaped "[...] TJ\n" run of the text in face 0 of the bytes, or none
// when the face cannot be read or shaped or every glyph is glyph 0. `plans`,
// when given, are the face's shaping plans (same result, faster).
std::optional<ShapedRun> shape_text_run_glyphs(font::Bytes face, std::string_view text,
                                               const font::ShapeCache* plans = nullptr);

// The hmtx advance of a glyph of face 0 (0 where the tables give none).
int32_t face_nominal_advance(font::Bytes face, uint16_t glyph);

// units x 1000 / units_per_em with 5 decimals (from integers, halves away
// from zero).
std::string format_em_thousandths(int64_t units, uint16_t units_per_em);
void append_em_thousandths(std::string& out, int64_t units, uint16_t units_per_em);

// Where a text object goes: plain (y is the top of the em box in page
// coordinates) or transformed (a text matrix with y written unchanged).
struct TextPlacement {
  bool transformed = false;
  float m00 = 1, m01 = 0, m10 = 0, m11 = 1;
  Pt y;
};

// Makes sure the family has a font resource and records it as used by the
// current document.
PdfResult<> resolve_text_font(PdfWriter& writer, std::string_view requested);
void record_page_font_use(PdfWriter& writer, std::string_view family);

// A text object kept open across the plain strings that follow one another
// on one baseline (the words of a line): the font and size (thousandths) it
// has set and that baseline. Its owner writes the "ET".
struct OpenTextObject {
  bool open = false;
  const PdfFontResource* font = nullptr;
  int64_t size_milli = 0;
  int64_t y_milli = 0;  // the baseline of the strings it holds
  int64_t x_milli = 0;  // where its last string starts (the line matrix)
};

// Appends one text object; true when one was written. With `object`, a
// plain string continues the open object (the font set only when it
// changes, moved by Td from the previous string's start) and leaves it open.
PdfResult<bool> emit_text_operators(PdfWriter& writer, std::string& content, std::string_view font_name, Pt font_size,
                                    Pt content_height, const TextPlacement& placement, Pt x, std::string_view text,
                                    const ShapedRun* shaped_run = nullptr, OpenTextObject* object = nullptr);

// Texts shaped ahead of the writer: a batch's render workers shape the
// strings of each document they finish (preshape_document_strings), and the
// writer's first shaping of the same face bytes and text takes the result.
// Shaping is a function of the two, so the bytes are those of shaping in
// the writer. Entries taken are dropped; at most kMaxEntries are held (a
// text past them is shaped by the writer).
class ShapeMemo {
 public:
  static constexpr size_t kMaxEntries = 1 << 16;
  // The texts a worker shaped, each once, put together under one hold of
  // the lock (the writer takes while the workers put).
  class Batch {
   public:
    bool holds(const void* face, std::string_view text);
    // Adds under the face and text `holds` was last asked for.
    void add(font::ShapedText shaped);

   private:
    friend class ShapeMemo;
    std::string key_;  // the key `holds` was last asked for
    std::unordered_map<std::string, font::ShapedText> entries_;
  };
  // Empties `batch` into the memo.
  void put(Batch& batch);
  std::optional<font::ShapedText> take(const void* face, std::string_view text);

 private:
  std::mutex lock_;
  std::unordered_map<std::string, font::ShapedText> entries_;  // by face address and text
};

// Shapes into `memo` the strings of the document's pages (not those of
// forms) that a registered face other than a standard-14 one shows.
void preshape_document_strings(ShapeMemo& memo, const font::FontRegistry& registry, const canvas::Document& document);

}  // namespace miraloten::pdf
