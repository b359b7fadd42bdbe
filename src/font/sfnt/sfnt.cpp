/*
 * Locates tables in font bytes and maps characters to glyphs. parse_sfnt_table_directory builds a
 * list of tagged slices and refuses it unless check_required_tables passes. for_each_cmap_subtable
 * is the single walk over the cmap; the listing, the Unicode lookup and the legacy selection
 * differ in the callback they give it. Lookups end in lookup_cmap, which branches by subtable
 * format. The slices point into the caller's bytes, which must outlive the directory and the
 * subtables taken from it.
 */
#include "font/sfnt/sfnt.h"

#include <algorithm>

namespace miraloten::font {

const char* sfnt_error_name(SfntError e) {
  switch (e) {
    case SfntError::FaceIndexOutOfRange: return "FaceIndexOutOfRange";
    case SfntError::UnknownFormat: return "UnknownFormat";
    case SfntError::Malformed: return "Malformed";
    case SfntError::MissingTable: return "MissingTable";
    case SfntError::InvalidHeader: return "InvalidHeader";
  }
  return "Malformed";
}

uint32_t sfnt_face_count(Bytes bytes) {
  if (bytes.size() >= 4 && be32(bytes, 0) == sfnt_tag("ttcf")) return bytes.size() >= 12 ? be32(bytes, 8) : 0;
  return 1;
}

Result<SfntDirectory, SfntError> parse_sfnt_table_directory(Bytes bytes, uint32_t face_index) {
  // 64 bits wide so that adding header and record sizes to a 32-bit offset from the file cannot
  // wrap.
  uint64_t start = 0;
  if (bytes.size() >= 4 && be32(bytes, 0) == sfnt_tag("ttcf")) {
    if (bytes.size() < 12) return err(SfntError::Malformed);
    if (face_index >= be32(bytes, 8)) return err(SfntError::FaceIndexOutOfRange);
    uint64_t entry = 12 + 4 * uint64_t(face_index);
    if (!fits(bytes, entry, 4)) return err(SfntError::Malformed);
    start = be32(bytes, entry);
  } else if (face_index != 0) {
    return err(SfntError::FaceIndexOutOfRange);
  }
  if (!fits(bytes, start, 4)) return err(SfntError::UnknownFormat);
  uint32_t version = be32(bytes, start);
  if (version != 0x00010000 && version != sfnt_tag("OTTO") && version != sfnt_tag("true") &&
      version != sfnt_tag("typ1"))
    return err(SfntError::UnknownFormat);
  if (!fits(bytes, start + 4, 2)) return err(SfntError::Malformed);
  uint64_t num_tables = be16(bytes, start + 4);
  // The header takes 12 bytes and a record 16, so 10 tables need 172 bytes from start. Passing
  // this once lets the loop read its records without further tests.
  if (!fits(bytes, start, 12 + 16 * num_tables)) return err(SfntError::Malformed);

  SfntDirectory dir;
  dir.reserve(num_tables);
  for (uint64_t i = 0; i < num_tables; ++i) {
    uint64_t rec = start + 12 + 16 * i;
    uint32_t offset = be32(bytes, rec + 8), length = be32(bytes, rec + 12);
    if (!fits(bytes, offset, length)) return err(SfntError::Malformed);
    dir.push_back({be32(bytes, rec), bytes.subspan(offset, length)});
  }
  // Duplicate tags: sorted once rather than compared pairwise, so that a
  // directory of 65535 records costs no quadratic time.
  if (dir.size() > 1) {
    std::vector<uint32_t> tags(dir.size());
    for (size_t i = 0; i < dir.size(); ++i) tags[i] = dir[i].tag;
    std::sort(tags.begin(), tags.end());
    if (std::adjacent_find(tags.begin(), tags.end()) != tags.end()) return err(SfntError::Malformed);
  }
  MQ_TRY(auto ok, check_required_tables(dir));
  (void)ok;
  return dir;
}

std::optional<Bytes> find_sfnt_table(const SfntDirectory& directory, uint32_t tag) {
  for (const SfntTable& t : directory)
    if (t.tag == tag) return t.bytes;
  return std::nullopt;
}

Result<Unit, SfntError> check_required_tables(const SfntDirectory& directory) {
  auto head = find_sfnt_table(directory, sfnt_tag("head"));
  auto hhea = find_sfnt_table(directory, sfnt_tag("hhea"));
  auto maxp = find_sfnt_table(directory, sfnt_tag("maxp"));
  if (!head || !hhea || !maxp) return err(SfntError::MissingTable);
  // These lengths keep the reads below, at head 12 and 18 and maxp 4, inside their tables; the 36
  // bytes of hhea reach past numberOfHMetrics at 34.
  if (head->size() < 54 || hhea->size() < 36 || maxp->size() < 6) return err(SfntError::InvalidHeader);
  if (be32(*head, 12) != 0x5F0F3CF5) return err(SfntError::InvalidHeader);
  uint16_t upem = be16(*head, 18);
  if (upem < 16 || upem > 16384) return err(SfntError::InvalidHeader);
  if (be16(*maxp, 4) == 0) return err(SfntError::InvalidHeader);
  return Unit{};
}

namespace {

// Calls f(subtable) for each usable encoding record in order until f returns
// true. No allocation: the Unicode lookup runs this on every character.
template <class F>
void for_each_cmap_subtable(const SfntDirectory& directory, F&& f) {
  auto cmap_opt = find_sfnt_table(directory, sfnt_tag("cmap"));
  if (!cmap_opt || cmap_opt->size() < 4) return;
  Bytes cmap = *cmap_opt;
  uint64_t n = be16(cmap, 2);
  if (!fits(cmap, 4, 8 * n)) return;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t rec = 4 + 8 * i;
    uint16_t platform = be16(cmap, rec);
    if (platform > 4) continue;
    uint64_t offset = be32(cmap, rec + 4);
    if (!fits(cmap, offset, 2)) continue;
    uint16_t format = be16(cmap, offset);
    uint64_t length;
    // The length field depends on the format: 16 bits at byte 2 for 0, 2, 4 and 6, 32 bits at byte
    // 4 for 8, 10, 12 and 13, and 32 bits at byte 2 for 14.
    if (format == 0 || format == 2 || format == 4 || format == 6) {
      if (!fits(cmap, offset, 4)) continue;
      length = be16(cmap, offset + 2);
    } else if (format == 8 || format == 10 || format == 12 || format == 13) {
      if (!fits(cmap, offset, 8)) continue;
      length = be32(cmap, offset + 4);
    } else if (format == 14) {
      if (!fits(cmap, offset, 6)) continue;
      length = be32(cmap, offset + 2);
    } else {
      continue;
    }
    if (!fits(cmap, offset, length)) continue;
    CmapSubtable sub{cmap.subspan(offset, length), uint8_t(platform), be16(cmap, rec + 2)};
    if (f(sub)) return;
  }
}

std::optional<uint16_t> glyph_or_none(uint64_t glyph) {
  // Glyph 0 is the missing glyph, so it counts as unmapped, which lets callers go on to another
  // subtable or code.
  if (glyph == 0 || glyph > 0xFFFF) return std::nullopt;
  return uint16_t(glyph);
}

std::optional<uint16_t> lookup_format2(Bytes s, uint32_t code) {
  if (code > 0xFFFF) return std::nullopt;
  uint32_t high = code >> 8, low = code & 0xFF;
  if (!fits(s, 6 + 2 * high, 2)) return std::nullopt;
  uint64_t key = be16(s, 6 + 2 * high);
  if (key % 8 != 0) return std::nullopt;
  // The 256 two-byte keys fill bytes 6 to 517, so the subheaders begin at 518. A key is a byte
  // offset in steps of 8, the size of a subheader.
  uint64_t sub = 518 + key;
  if (!fits(s, sub, 8)) return std::nullopt;
  uint32_t first = be16(s, sub), count = be16(s, sub + 2);
  int16_t delta = be16s(s, sub + 4);
  uint64_t range_offset = be16(s, sub + 6);
  if (low < first || low >= first + count) return std::nullopt;
  // The range offset counts from its own field at sub + 6, which is 524 + key. With key 8, range
  // offset 10 and low two above first, at is 524 + 8 + 10 + 4 = 546.
  uint64_t at = 524 + key + range_offset + 2 * uint64_t(low - first);
  if (!fits(s, at, 2)) return std::nullopt;
  uint16_t index = be16(s, at);
  // Tested before the delta is added, since 0 plus a delta would pass for a real glyph.
  if (index == 0) return std::nullopt;
  return glyph_or_none(uint16_t(index + delta));
}

std::optional<uint16_t> lookup_format4(Bytes s, uint32_t code) {
  if (code > 0xFFFF || !fits(s, 6, 2)) return std::nullopt;
  uint64_t seg_count = be16(s, 6) / 2;
  if (seg_count == 0 || !fits(s, 0, 16 + 8 * seg_count)) return std::nullopt;
  // Four arrays of 2-byte values, with 2 padding bytes after the first: 2 segments put ends at 14,
  // starts at 20, deltas at 24 and ranges at 28, 32 bytes in all.
  const uint64_t ends = 14, starts = 16 + 2 * seg_count, deltas = 16 + 4 * seg_count,
                 ranges = 16 + 6 * seg_count;
  // First segment whose endCode is at least the code.
  uint64_t lo = 0, hi = seg_count;
  // Relies on ascending end codes. lo stops at seg_count when the code lies past the last segment.
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (be16(s, ends + 2 * mid) < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == seg_count) return std::nullopt;
  uint16_t start = be16(s, starts + 2 * lo);
  // The search compared end codes only, so a code in a gap between segments is caught here.
  if (code < start) return std::nullopt;
  uint16_t delta = be16(s, deltas + 2 * lo);
  uint64_t range_pos = ranges + 2 * lo;
  uint16_t range_offset = be16(s, range_pos);
  // The sum wraps modulo 65536, so a large delta acts as a negative one: code 32 with delta 65507
  // gives 65539 - 65536 = glyph 3.
  if (range_offset == 0) return glyph_or_none(uint16_t(code + delta));
  // The range offset counts from its own field: with that field at 28, an offset of 4 and a code
  // three above start, the glyph is at 28 + 4 + 6 = 38.
  uint64_t at = range_pos + range_offset + 2 * uint64_t(code - start);
  if (!fits(s, at, 2)) return std::nullopt;
  uint16_t index = be16(s, at);
  if (index == 0) return std::nullopt;
  return glyph_or_none(uint16_t(index + delta));
}

// Groups are 12 bytes each from byte 16 and must be sorted by start code. For a group 65..90 with
// glyph 36, code 67 gives 36 + 2 = 38, or 36 when constant is set.
std::optional<uint16_t> lookup_groups(Bytes s, uint32_t code, bool constant) {
  if (!fits(s, 12, 4)) return std::nullopt;
  uint64_t n = be32(s, 12);
  if (n == 0 || !fits(s, 16, 12 * n)) return std::nullopt;
  // Last group whose startCharCode is at most the code.
  uint64_t lo = 0, hi = n;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (be32(s, 16 + 12 * mid) <= code)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo is now the number of groups starting at or before the code, so 0 means the code precedes
  // them all; otherwise lo - 1 is the only candidate.
  if (lo == 0) return std::nullopt;
  uint64_t g = 16 + 12 * (lo - 1);
  uint32_t start = be32(s, g), end = be32(s, g + 4), glyph = be32(s, g + 8);
  if (code < start || code > end) return std::nullopt;
  if (constant) return glyph_or_none(glyph);
  uint64_t sum = uint64_t(glyph) + (code - start);
  if (sum > 0xFFFFFFFFull) return std::nullopt;
  return glyph_or_none(sum);
}

}  // namespace

std::optional<uint16_t> lookup_cmap(Bytes s, uint32_t code) {
  if (s.size() < 2) return std::nullopt;
  switch (be16(s, 0)) {
    case 0:
      // One glyph byte per code from byte 6; the length of the subtable bounds the code, not a
      // fixed 256.
      if (fits(s, 6 + uint64_t(code), 1)) return glyph_or_none(s[6 + uint64_t(code)]);
      return std::nullopt;
    case 2: return lookup_format2(s, code);
    case 4: return lookup_format4(s, code);
    case 6: {
      if (code > 0xFFFF || !fits(s, 6, 4)) return std::nullopt;
      uint32_t first = be16(s, 6), count = be16(s, 8);
      // A first of 32 and a count of 96 cover 32..127; code 65 is then read at 10 + 2 * 33 = 76.
      if (code < first || code >= first + count) return std::nullopt;
      uint64_t at = 10 + 2 * uint64_t(code - first);
      return fits(s, at, 2) ? glyph_or_none(be16(s, at)) : std::nullopt;
    }
    case 10: {
      if (!fits(s, 12, 8)) return std::nullopt;
      uint64_t start = be32(s, 12), count = be32(s, 16);
      if (code < start || code >= start + count) return std::nullopt;
      uint64_t at = 20 + 2 * (code - start);
      return fits(s, at, 2) ? glyph_or_none(be16(s, at)) : std::nullopt;
    }
    case 12: return lookup_groups(s, code, false);
    case 13: return lookup_groups(s, code, true);
    // Formats 8 and 14 get through the subtable walk but map nothing here.
    default: return std::nullopt;
  }
}

bool is_unicode_cmap_subtable(const CmapSubtable& t) {
  if (t.platform_id == 0) return true;
  if (t.platform_id != 3) return false;
  if (t.encoding_id == 1) return true;
  if (t.encoding_id == 10) {
    uint16_t format = be16(t.bytes, 0);
    return format == 12 || format == 13;
  }
  return false;
}

std::vector<CmapSubtable> list_cmap_subtables(const SfntDirectory& directory) {
  std::vector<CmapSubtable> out;
  for_each_cmap_subtable(directory, [&](const CmapSubtable& s) {
    out.push_back(s);
    return false;
  });
  return out;
}

std::optional<uint16_t> cmap_glyph_for_char(const SfntDirectory& directory, uint32_t code_point) {
  std::optional<uint16_t> found;
  for_each_cmap_subtable(directory, [&](const CmapSubtable& s) {
    if (!is_unicode_cmap_subtable(s)) return false;
    found = lookup_cmap(s.bytes, code_point);
    // Stopping only on a hit lets a later Unicode subtable answer for a code that earlier ones
    // lack.
    return found.has_value();
  });
  return found;
}

std::optional<SelectedCmap> select_cmap_subtable(const SfntDirectory& directory) {
  bool unicode = false;
  std::optional<CmapSubtable> symbol, first;
  for_each_cmap_subtable(directory, [&](const CmapSubtable& s) {
    if (is_unicode_cmap_subtable(s)) {
      unicode = true;
      return true;
    }
    // Overwritten by each later (3,0) record, whereas first keeps its initial value. A Unicode
    // subtable ends the walk at once, as the result is then none whatever was collected.
    if (s.platform_id == 3 && s.encoding_id == 0) symbol = s;
    if (!first) first = s;
    return false;
  });
  if (unicode) return std::nullopt;
  if (symbol) return SelectedCmap{*symbol, true};
  if (first) return SelectedCmap{*first, false};
  return std::nullopt;
}

std::optional<uint16_t> lookup_legacy_cmap(Bytes subtable, uint32_t code) {
  if (auto g = lookup_cmap(subtable, code)) return g;
  // Keeps the addition below from wrapping. Symbol fonts commonly place their codes from 0xF000
  // up, so 0x41 is tried again as 0xF041.
  if (code > 0xFFFFFFFFu - 0xF000) return std::nullopt;
  return lookup_cmap(subtable, code + 0xF000);
}

bool directory_covers_char(const SfntDirectory& directory, uint32_t code_point) {
  // Surrogates and values above 0x10FFFF are not characters, so they skip the Unicode lookup; the
  // legacy lookup still takes them as plain codes.
  bool scalar = code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
  if (scalar && cmap_glyph_for_char(directory, code_point)) return true;
  auto legacy = select_cmap_subtable(directory);
  return legacy && lookup_legacy_cmap(legacy->subtable.bytes, code_point).has_value();
}

bool face_covers_char(Bytes font_bytes, uint32_t code_point) {
  // Bytes that do not parse cover no character. The directory is parsed anew on each call, so
  // repeated questions about one font are cheaper through directory_covers_char.
  auto dir = parse_sfnt_table_directory(font_bytes, 0);
  return dir.ok() && directory_covers_char(*dir, code_point);
}

}  // namespace miraloten::font
