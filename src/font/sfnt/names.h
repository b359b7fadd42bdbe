// Face names from the 'name' table, the primary name and aliases of a face,
// and TrueType/OpenType collections: which face a file stands for and how it
// is cut out into a standalone font.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "font/sfnt/sfnt.h"

namespace miraloten::font {

struct NameRecord {
  Bytes bytes;  // the string bytes inside the name table
  uint8_t platform_id = 0;
  uint16_t encoding_id = 0;
  uint16_t language_id = 0;
  uint16_t name_id = 0;
};

struct FaceNames {
  std::string primary;
  std::vector<std::string> families;  // name id 1, then 16, when present
  std::vector<std::string> aliases;   // full name, PostScript name, file stem, each unless equal to primary
};

// Usable records (platform 0..4, string inside the table) in table order.
std::vector<NameRecord> read_name_records(const SfntDirectory& tables);

// UTF-16BE strings of platform 0, and of platform 3 encodings 0 and 1.
std::optional<std::string> decode_name_string(const NameRecord& record);

// The file stem of a path: its final component up to the last "." (the whole
// component when its only "." leads it); none without a final component.
std::optional<std::string_view> path_file_stem(std::string_view path);

// Names of a face; only the file stem of the hint (a path or an asset name) is used.
FaceNames face_names_from_tables(const SfntDirectory& tables, std::string_view hint);

// The primary name that registering these bytes would give.
std::optional<std::string> read_font_face_names(Bytes bytes, std::string_view hint);

// The face of a collection whose names match the hint's stem (0 when none
// does, or when the bytes are not a collection of 1..256 faces).
uint32_t select_collection_face(Bytes bytes, std::string_view hint);

// A standalone sfnt holding face `index` of a collection: tables in their
// order with their checksums, 4-byte aligned, head checkSumAdjustment redone.
std::optional<std::vector<uint8_t>> extract_collection_face(Bytes bytes, uint32_t index);

}  // namespace miraloten::font
