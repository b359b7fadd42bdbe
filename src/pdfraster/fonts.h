// Fonts of existing PDF files: a font object becomes the `RasterFont` that
// the text operators read (codes, glyph ids, widths, Unicode texts, the
// embedded program). Loading is forgiving: only a font object that cannot be
// resolved fails; everything else falls back to defaults.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfraster/context.h"
#include "pdfraster/to_unicode.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::pdfraster {

using FontProgram = std::shared_ptr<const std::vector<uint8_t>>;

// How a character code becomes a glyph id of the program.
struct GlyphIdMap {
  enum class Kind : uint8_t { None, Identity, Table };
  Kind kind = Kind::None;
  std::vector<uint16_t> table;  // Table: by code; codes past the end are used unchanged
  uint16_t glyph_for(uint16_t code) const {
    return kind == Kind::Table && code < table.size() ? table[code] : code;
  }
};

// Widths of a stretch of codes, in thousandths of the text size. A font's
// runs are sorted and disjoint.
struct WidthRun {
  uint16_t first = 0, last = 0;
  float width = 0;
};

struct RasterFont {
  std::string name = "Helvetica";  // the cleaned base font name
  std::shared_ptr<const ToUnicodeMap> to_unicode;  // null: empty
  GlyphIdMap glyph_ids;
  std::vector<WidthRun> widths;
  // Unicode texts of single-byte codes (simple fonts): present codes and texts.
  std::bitset<256> has_code_text;
  std::vector<std::string> code_texts;  // 256 entries when any is present
  // Single-byte codes whose glyph name (Differences, or the program's own
  // encoding) no glyph list knows: their text is lost.
  std::bitset<256> unmapped_codes;
  float default_width = 0;
  uint8_t base_encoding = 0;
  bool two_byte_codes = false;
  bool standard14 = false;
  FontProgram program;
  uint32_t synthetic_bold = 0;
  bool writer_marker = false;
  // The name the canvas finds the program's face under: `name`, or a
  // distinct name when another program of the same name was registered first.
  std::string face_name = "Helvetica";

  std::optional<float> width_of(uint16_t code) const;
  const std::string* code_text(uint16_t code) const {
    return code < 256 && has_code_text[code] ? &code_texts[code] : nullptr;
  }
  bool has_to_unicode() const { return to_unicode && !to_unicode->empty(); }
  std::optional<std::string> to_unicode_lookup(uint8_t length, uint32_t code) const {
    return to_unicode ? to_unicode->lookup(length, code) : std::nullopt;
  }
};

// The fonts and programs of one call, shared by its pages and forms.
// `by_name` keeps the first program met for each cleaned name; `loaded` the
// font objects already read (each is read once a call). When `registry` is
// set, every program is registered in it as it is met: a program the
// registry refuses is dropped (its font draws with a substitute), and a
// program that differs from one already registered under its name gets a
// name of its own, so that two subsets of one family never share glyph ids.
class FontProgramMap {
 public:
  FontProgramMap();
  ~FontProgramMap();
  FontProgramMap(FontProgramMap&&) noexcept;
  FontProgramMap& operator=(FontProgramMap&&) noexcept;

  // Starts registering programs into a new, empty registry.
  void register_programs();
  // The registry of the programs; null when none was registered.
  const font::FontRegistry* registry() const;

  // The font of a Font resource value, loaded once per object.
  RasterResult<std::shared_ptr<const RasterFont>> load(const PdfDocument& document, const PdfObject& value);

  std::map<std::string, FontProgram> by_name;
  // The registered name of a program (by identity); empty when unregistered.
  std::string face_name_of(const FontProgram& program) const;

 private:
  void register_program(RasterFont& font);

  struct Registered {
    FontProgram program;
    std::string cleaned_name, face_name;
  };
  std::map<ObjectId, std::shared_ptr<const RasterFont>> loaded_;
  std::vector<Registered> registered_;
  std::unique_ptr<font::FontRegistry> registry_;
};

RasterResult<RasterFont> load_raster_font(const PdfDocument& document, const PdfObject& font);

std::string clean_font_name(std::string_view name);
std::optional<std::string> base_encoding_name(const PdfDocument& document, const PdfObject& encoding);
std::map<uint8_t, std::string> parse_encoding_differences(const PdfDocument& document, const Dictionary& font);
FontProgram embedded_font_program(const PdfDocument& document, const PdfObject& descriptor);

// A code from a PDF number: an Integer 0..65535, or a Real in that range
// rounded half away from zero.
std::optional<uint16_t> code_number(const PdfObject& object);

}  // namespace miraloten::pdfraster
