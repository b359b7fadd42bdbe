/*
 * Reads the strings of the name table for two purposes: choosing the names of a face, and finding
 * which face of a collection a path or asset name refers to. Both go through read_name_records and
 * decode_name_string, and both reduce the hint to its file stem. read_font_face_names chains face
 * selection, directory parsing and naming. extract_collection_face works apart from these and
 * rebuilds one face as a standalone font from its raw table records.
 */
#include "font/sfnt/names.h"

#include "core/text_tools.h"
#include "font/sfnt/family_key.h"
#include "pdfread/object.h"

namespace miraloten::font {

namespace {

constexpr uint32_t kTtcf = sfnt_tag("ttcf");

bool is_collection(Bytes b) { return b.size() >= 4 && be32(b, 0) == kTtcf; }

bool is_face_name_id(uint16_t id) { return id == 1 || id == 4 || id == 6 || id == 16; }

}  // namespace

std::vector<NameRecord> read_name_records(const SfntDirectory& tables) {
  std::vector<NameRecord> out;
  auto name_opt = find_sfnt_table(tables, sfnt_tag("name"));
  if (!name_opt || name_opt->size() < 6) return out;
  Bytes name = *name_opt;
  uint64_t count = be16(name, 2), storage = be16(name, 4);
  // A count whose records overrun the table rejects the whole table, while a single bad record
  // below is only skipped. Two records need 6 + 24 = 30 bytes.
  if (!fits(name, 0, 6 + 12 * count) || storage > name.size()) return out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t rec = 6 + 12 * i;
    uint16_t platform = be16(name, rec);
    uint64_t length = be16(name, rec + 8), offset = be16(name, rec + 10);
    if (platform > 4 || !fits(name, storage + offset, length)) continue;
    out.push_back({name.subspan(storage + offset, length), uint8_t(platform), be16(name, rec + 2), be16(name, rec + 4),
                   be16(name, rec + 6)});
  }
  return out;
}

std::optional<std::string> decode_name_string(const NameRecord& r) {
  bool readable = r.platform_id == 0 || (r.platform_id == 3 && (r.encoding_id == 0 || r.encoding_id == 1));
  if (!readable || r.bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  if (!pdfread::decode_utf16(pdfread::as_chars(r.bytes), true, out)) return std::nullopt;
  return out;
}

// Trailing slashes and final "." components are dropped first, so "fonts/a.b.ttf/." gives "a.b",
// while "..", "/" and an empty path give none. The result is a view into the characters of path
// and must not outlive them.
std::optional<std::string_view> path_file_stem(std::string_view path) {
  std::string_view name;
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A "." component is no file name: the one before it is.
    if (name == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    break;
  }
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

FaceNames face_names_from_tables(const SfntDirectory& tables, std::string_view hint) {
  std::optional<std::string> family, full, postscript, typographic, first_family;
  for (const NameRecord& r : read_name_records(tables)) {
    if (!is_face_name_id(r.name_id)) continue;
    std::optional<std::string>* slot = r.name_id == 1 ? &family : r.name_id == 4 ? &full : r.name_id == 6 ? &postscript
                                                                                                          : &typographic;
    // The first record that decodes wins for its name id; one that cannot be decoded leaves the
    // slot open for a later record.
    if (*slot) continue;
    auto text = decode_name_string(r);
    if (!text) continue;
    // Kept apart from the slots so that, as a primary name, whichever of ids 1 and 16 decodes
    // first in table order is taken.
    if ((r.name_id == 1 || r.name_id == 16) && !first_family) first_family = *text;
    *slot = std::move(*text);
  }
  std::optional<std::string> stem;
  if (auto s = path_file_stem(hint); s && core::is_valid_utf8(*s)) stem = std::string(*s);

  FaceNames names;
  if (postscript)
    names.primary = *postscript;
  else if (full)
    names.primary = *full;
  else if (first_family)
    names.primary = *first_family;
  else if (stem)
    names.primary = *stem;
  else
    names.primary = "EmbeddedFont";
  if (family) names.families.push_back(*family);
  if (typographic) names.families.push_back(*typographic);
  for (const auto* alias : {&full, &postscript, &stem})
    if (*alias && **alias != names.primary) names.aliases.push_back(**alias);
  return names;
}

uint32_t select_collection_face(Bytes bytes, std::string_view hint) {
  if (bytes.size() < 12 || !is_collection(bytes)) return 0;
  uint32_t faces = be32(bytes, 8);
  if (faces < 1 || faces > 256) return 0;
  auto stem = path_file_stem(hint);
  std::string_view text = stem && core::is_valid_utf8(*stem) ? *stem : hint;
  std::string key = font_family_key(text), compact = compact_family_key(text);
  for (uint32_t i = 0; i < faces; ++i) {
    auto dir = parse_sfnt_table_directory(bytes, i);
    // A face that does not parse is passed over so that later faces can still match.
    if (!dir.ok()) continue;
    for (const NameRecord& r : read_name_records(*dir)) {
      if (!is_face_name_id(r.name_id)) continue;
      auto name = decode_name_string(r);
      if (name && (font_family_key(*name) == key || compact_family_key(*name) == compact)) return i;
    }
  }
  return 0;
}

std::optional<std::string> read_font_face_names(Bytes bytes, std::string_view hint) {
  // For a plain font the selection gives 0, the one index the parser accepts there.
  auto dir = parse_sfnt_table_directory(bytes, select_collection_face(bytes, hint));
  if (!dir.ok()) return std::nullopt;
  return face_names_from_tables(*dir, hint).primary;
}

std::optional<std::vector<uint8_t>> extract_collection_face(Bytes bytes, uint32_t index) {
  if (bytes.size() <= 11 || !is_collection(bytes)) return std::nullopt;
  uint32_t faces = be32(bytes, 8);
  if (index >= faces || faces > 256) return std::nullopt;
  // The 4-byte face offsets begin at byte 12, so entry index ends at 16 + 4 * index.
  if (!fits(bytes, 0, 16 + 4 * uint64_t(index))) return std::nullopt;
  uint64_t start = be32(bytes, 12 + 4 * uint64_t(index));
  if (!fits(bytes, start, 12)) return std::nullopt;
  uint32_t version = be32(bytes, start);
  if (version != 0x00010000 && version != sfnt_tag("OTTO") && version != sfnt_tag("true") &&
      version != sfnt_tag("typ1"))
    return std::nullopt;
  uint64_t n = be16(bytes, start + 4);
  if (!fits(bytes, start + 12, 16 * n)) return std::nullopt;

  // Room for the header and all records is made up front, so a table's position is final once it
  // is appended: with 3 tables the first starts at 12 + 48 = 60.
  std::vector<uint8_t> out(12 + 16 * n, 0);
  std::copy(bytes.begin() + start, bytes.begin() + start + 12, out.begin());
  auto pad = [&] {
    while (out.size() % 4) out.push_back(0);
  };
  auto put32 = [&](uint64_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = uint8_t(v >> (24 - 8 * k));
  };
  std::optional<uint64_t> head_at;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t rec = start + 12 + 16 * i;
    uint32_t tag = be32(bytes, rec), offset = be32(bytes, rec + 8), length = be32(bytes, rec + 12);
    if (!fits(bytes, offset, length)) return std::nullopt;
    pad();
    uint64_t at = out.size();
    // Offsets are stored in 32 bits, so the output must stay below 4 GiB.
    if (at + length >= (uint64_t(1) << 32)) return std::nullopt;
    out.insert(out.end(), bytes.begin() + offset, bytes.begin() + offset + length);
    pad();
    if (out.size() >= (uint64_t(1) << 32)) return std::nullopt;
    // Tag and checksum carry over, but the offset must point to the table's new place. A 10-byte
    // table at 60 ends at 70 and is padded to 72, where the next one starts.
    std::copy(bytes.begin() + rec, bytes.begin() + rec + 8, out.begin() + 12 + 16 * i);
    put32(12 + 16 * i + 8, uint32_t(at));
    put32(12 + 16 * i + 12, length);
    if (tag == sfnt_tag("head") && length >= 12 && !head_at) head_at = at;
  }
  if (head_at) {
    // The adjustment field must be zero while the file is summed; storing the constant minus the
    // sum then makes all 32-bit words add up to 0xB1B0AFBA modulo 2^32. pad has left the size a
    // multiple of 4, so the loop covers every byte.
    put32(*head_at + 8, 0);
    uint32_t sum = 0;
    for (size_t k = 0; k + 4 <= out.size(); k += 4) sum += be32(out, k);
    put32(*head_at + 8, 0xB1B0AFBAu - sum);
  }
  return out;
}

}  // namespace miraloten::font
