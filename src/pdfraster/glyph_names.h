// Glyph names of simple-font encodings (Differences) to Unicode text: the
// uniXXXX and uXXXX[XX] forms, suffixes after a point, one-character names
// and a short list of common names, then the standard fonts' glyph lists; and
// the built-in encodings of Type 1 font programs.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace miraloten::pdfraster {

std::optional<std::string> glyph_name_to_unicode(std::string_view name);

// The same, then the names of the standard fonts' glyph lists (the Latin
// fonts', then Symbol's), so that the text of a font with its own encoding
// reads whatever the font calls its glyphs.
std::optional<std::string> glyph_name_text(std::string_view name);

// The built-in encoding of a Type 1 font program (the "dup code /name put"
// entries of the /Encoding array in its clear-text part): the glyph name of
// each code, empty for none. None when the program is not Type 1, uses
// StandardEncoding or has no encoding array.
std::optional<std::array<std::string, 256>> type1_program_encoding(std::span<const uint8_t> program);

}  // namespace miraloten::pdfraster
