// The sfnt table directory (plain fonts and faces of "ttcf" collections) and
// the character map. Every reader of font data starts here: the directory
// holds slices of the caller's bytes (nothing is copied), and the cmap is read
// in place on every lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "font/sfnt/be_read.h"

namespace miraloten::font {

// A table tag as a 32-bit big-endian value: sfnt_tag("cmap").
constexpr uint32_t sfnt_tag(std::string_view four) {
  return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 | uint32_t(uint8_t(four[2])) << 8 |
         uint32_t(uint8_t(four[3]));
}

struct SfntTable {
  uint32_t tag = 0;
  Bytes bytes;  // a slice of the font bytes
};

// Tables in the order of the font's table records; tags are unique.
using SfntDirectory = std::vector<SfntTable>;

// Why a directory is refused, in the order the checks run.
enum class SfntError { FaceIndexOutOfRange, UnknownFormat, Malformed, MissingTable, InvalidHeader };

const char* sfnt_error_name(SfntError e);

// The directory of face `face_index` (0 for a plain font), checked with
// check_required_tables. Table offsets count from the start of `bytes`, also
// for collection faces.
Result<SfntDirectory, SfntError> parse_sfnt_table_directory(Bytes bytes, uint32_t face_index);

// head, hhea and maxp present and sane (magic number, unitsPerEm 16..16384,
// numGlyphs not 0).
Result<Unit, SfntError> check_required_tables(const SfntDirectory& directory);

// The bytes of the first table tagged `tag`, or nothing.
std::optional<Bytes> find_sfnt_table(const SfntDirectory& directory, uint32_t tag);

// Number of faces: numFonts of a "ttcf" collection, else 1. 0 for a
// collection header that cannot be read.
uint32_t sfnt_face_count(Bytes bytes);

struct CmapSubtable {
  Bytes bytes;  // exactly the subtable's declared length
  uint8_t platform_id = 0;
  uint16_t encoding_id = 0;
};

// The usable subtables in the order of the cmap's encoding records (platforms
// 0..4, formats 0..14 with a readable length that fits the cmap table).
std::vector<CmapSubtable> list_cmap_subtables(const SfntDirectory& directory);

// Glyph of `code` in one subtable (formats 0, 2, 4, 6, 10, 12, 13); never 0.
std::optional<uint16_t> lookup_cmap(Bytes subtable, uint32_t code);

// Platform 0, (3,1), or (3,10) of format 12 or 13.
bool is_unicode_cmap_subtable(const CmapSubtable& subtable);

// The Unicode lookup used everywhere: the first Unicode subtable that maps the
// code point gives its glyph.
std::optional<uint16_t> cmap_glyph_for_char(const SfntDirectory& directory, uint32_t code_point);

struct SelectedCmap {
  CmapSubtable subtable;
  bool symbol = false;  // a Windows Symbol (3,0) subtable
};

// The legacy subtable of a face without any Unicode subtable: the last (3,0)
// subtable with the symbol flag, else the first subtable. None when the face
// has a Unicode subtable or no usable one.
std::optional<SelectedCmap> select_cmap_subtable(const SfntDirectory& directory);

// Glyph of `code` through a legacy subtable: the code itself, then code + 0xF000.
std::optional<uint16_t> lookup_legacy_cmap(Bytes subtable, uint32_t code);

// Whether face 0 of `font_bytes` maps the code point (Unicode, else legacy).
bool face_covers_char(Bytes font_bytes, uint32_t code_point);
// The same over an already parsed directory.
bool directory_covers_char(const SfntDirectory& directory, uint32_t code_point);

}  // namespace miraloten::font
