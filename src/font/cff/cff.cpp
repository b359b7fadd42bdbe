/*
 * Reads CFF and CFF2 font tables into structures that give a glyph's charstring, subroutines and
 * font dict without walking the raw bytes again. Both font parsers rest on two primitives, an
 * INDEX reader that checks offsets before exposing items and a DICT reader that turns bytes into
 * operator entries. The top DICT then supplies the offsets of charstrings, charset, FDArray,
 * FDSelect and variation store. Private DICTs are visited only to find local subroutines. Failure
 * is reported as nullopt, or as the Invalid kind for local subroutines, and the font parsers turn
 * either into rejection of the whole font.
 */
#include "font/cff/cff.h"

#include <charconv>
#include <cmath>
#include <string>

namespace miraloten::font {

namespace {

#include "font/cff/cff_data.inc"

// Turns a DICT number into an unsigned offset or size. Fractions, negatives, NaN, infinities and
// magnitudes above 2^31 give nullopt. Exactly 2147483648 is clamped to 2147483647, so 12.0 gives
// 12 and 12.5 gives nothing.
std::optional<uint32_t> whole_operand(double v) {
  if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) > 2147483648.0) return std::nullopt;
  if (v < 0) return std::nullopt;
  if (v >= 2147483648.0) return 2147483647u;
  return uint32_t(v);
}

}  // namespace

uint16_t cff_standard_encoding_sid(uint8_t code) { return kCffStandardEncodingSids[code]; }

// Checks the whole offset array up front, so items can later be located without repeating the
// checks. The field count_size is 2 for CFF and 4 for CFF2. On success, end is the position just
// past the INDEX, which callers use to find the structure that follows.
std::optional<CffIndex> parse_cff_index(Bytes table, uint64_t offset, int count_size) {
  if (!fits(table, offset, count_size)) return std::nullopt;
  CffIndex index;
  index.table = table;
  index.count = count_size == 2 ? be16(table, offset) : be32(table, offset);
  // An empty INDEX consists of the count alone, with no offset size or offset array, so its end
  // comes right after the count.
  if (index.count == 0) {
    index.end = offset + count_size;
    return index;
  }
  uint64_t p = offset + count_size;
  if (!fits(table, p, 1)) return std::nullopt;
  index.off_size = table[p];
  if (index.off_size < 1 || index.off_size > 4) return std::nullopt;
  index.offsets_at = p + 1;
  // Widened before adding one, because a 32-bit count of 0xFFFFFFFF would otherwise wrap to zero
  // entries and pass the bounds check.
  const uint64_t entries = uint64_t(index.count) + 1;
  if (!fits(table, index.offsets_at, entries * index.off_size)) return std::nullopt;
  uint32_t previous = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    uint32_t off = index.offset(uint32_t(i));
    // Offsets start at 1 and may not decrease, which keeps each item's length from going negative.
    // Equal neighbours are accepted and describe an empty item.
    if (off == 0 || off < previous || (i == 0 && off != 1)) return std::nullopt;
    previous = off;
  }
  // Offsets are 1-based, so the base sits one byte before the data. With a 2-byte count at 10
  // holding 2 and one-byte offsets 1, 4, 6, the offsets begin at 13, the base is 15, the data
  // fills 16 to 20 and end is 21.
  index.data_base = index.offsets_at + entries * index.off_size - 1;
  index.end = index.data_base + previous;
  if (index.end > table.size()) return std::nullopt;
  return index;
}

// Collects operands until an operator byte arrives, then stores both as one entry. Entries keep
// file order and duplicates, leaving it to the lookup functions to decide which one counts. A
// truncated number fails the whole DICT.
std::optional<CffDict> parse_cff_dict(Bytes d) {
  CffDict dict;
  std::vector<double> operands;
  uint32_t entry_begin = 0;
  size_t i = 0;
  const size_t n = d.size();
  while (i < n) {
    const uint8_t b0 = d[i];
    if (b0 == 28) {
      if (!fits(d, i + 1, 2)) return std::nullopt;
      operands.push_back(be16s(d, i + 1));
      i += 3;
    } else if (b0 == 29) {
      if (!fits(d, i + 1, 4)) return std::nullopt;
      operands.push_back(int32_t(be32(d, i + 1)));
      i += 5;
    } else if (b0 == 255) {
      if (!fits(d, i + 1, 4)) return std::nullopt;
      // A 16.16 fixed-point number: the bytes 00 01 80 00 read as 98304, and dividing by 65536
      // gives 1.5.
      operands.push_back(float(int32_t(be32(d, i + 1)) / 65536.0));
      i += 5;
    } else if (b0 >= 32 && b0 <= 246) {
      // One byte covers -107 to 107; for example, 139 encodes 0.
      operands.push_back(int(b0) - 139);
      i += 1;
    } else if (b0 >= 247 && b0 <= 250) {
      if (i + 1 >= n) return std::nullopt;
      // Two bytes continue where the one-byte form stops: 247 0 gives 108 and 250 255 gives 1131.
      // The next branch mirrors this for -108 to -1131.
      operands.push_back((int(b0) - 247) * 256 + d[i + 1] + 108);
      i += 2;
    } else if (b0 >= 251 && b0 <= 254) {
      if (i + 1 >= n) return std::nullopt;
      operands.push_back(-(int(b0) - 251) * 256 - d[i + 1] - 108);
      i += 2;
    } else if (b0 == 30) {
      // Packed decimal, two nibbles per byte, high nibble first. The bytes E2 A2 5F after the 30
      // spell -2.25. When the terminator is in the high nibble, the low one is ignored.
      std::string text;
      ++i;
      bool done = false;
      while (!done) {
        if (i >= n) return std::nullopt;
        const uint8_t byte = d[i++];
        for (int half = 0; half < 2 && !done; ++half) {
          const uint8_t nib = half == 0 ? byte >> 4 : byte & 0xF;
          if (nib <= 9) text += char('0' + nib);
          else if (nib == 0xA) text += '.';
          else if (nib == 0xB) text += 'E';
          else if (nib == 0xC) text += "E-";
          else if (nib == 0xE) text += '-';
          else if (nib == 0xF) done = true;
          else return std::nullopt;  // 0xD
        }
      }
      float v = 0;
      const char* first = text.data();
      const char* last = first + text.size();
      auto [ptr, ec] = std::from_chars(first, last, v);
      if (text.empty() || ec != std::errc() || ptr != last) {
        // from_chars refuses results out of float range; a decimal reading
        // rounds them to infinity or zero instead.
        if (text.empty() || ptr != last || ec != std::errc::result_out_of_range) return std::nullopt;
        v = float(std::strtod(text.c_str(), nullptr));
      }
      operands.push_back(v);
    } else {
      // An operator: 0..27 other than 12, 31, or 12 x.
      uint16_t op = b0;
      if (b0 == 12) {
        if (i + 1 >= n) return std::nullopt;
        op = cff_op2(d[i + 1]);
        i += 2;
      } else {
        i += 1;
      }
      // The byte range runs from the entry's first operand through its operator, so consecutive
      // entries adjoin without gaps.
      dict.push_back(DictEntry{op, std::move(operands), entry_begin, uint32_t(i)});
      // A moved-from vector has an unspecified content, so it is cleared before collecting the
      // next operands.
      operands.clear();
      entry_begin = uint32_t(i);
    }
  }
  // Numbers left over with no operator after them make the DICT malformed.
  if (!operands.empty()) return std::nullopt;
  return dict;
}

// Searches backwards so the last occurrence of a repeated operator wins, and takes its last
// operand. If that occurrence has no usable operand the result is nullopt; earlier occurrences are
// not tried.
std::optional<uint32_t> dict_last_int(const CffDict& dict, uint16_t op) {
  for (auto it = dict.rbegin(); it != dict.rend(); ++it) {
    if (it->op != op) continue;
    if (it->operands.empty()) return std::nullopt;
    return whole_operand(it->operands.back());
  }
  return std::nullopt;
}

// Operator 18 carries the size first and the offset second, and must have exactly those two
// operands. As above, only the last occurrence is considered.
std::optional<std::pair<uint32_t, uint32_t>> dict_private_range(const CffDict& dict) {
  for (auto it = dict.rbegin(); it != dict.rend(); ++it) {
    if (it->op != 18) continue;
    if (it->operands.size() != 2) return std::nullopt;
    auto size = whole_operand(it->operands[0]);
    auto offset = whole_operand(it->operands[1]);
    if (!size || !offset) return std::nullopt;
    return std::pair{*size, *offset};
  }
  return std::nullopt;
}

// Produces one identifier per glyph, so the result has glyph_count elements whichever encoding is
// used.
std::optional<std::vector<uint16_t>> parse_cff_charset(Bytes table, uint32_t offset, uint32_t glyph_count) {
  if (glyph_count == 0) return std::nullopt;
  std::vector<uint16_t> charset;
  // Values 0 to 2 select predefined charsets instead of a position in the table. Charset 0 maps
  // each glyph to its own number, and the limits keep glyph numbers within the predefined lists.
  if (offset <= 2) {
    const uint16_t* source = nullptr;
    uint32_t limit = 229;
    if (offset == 1) source = kCffExpertCharsetSids, limit = 166;
    if (offset == 2) source = kCffExpertSubsetCharsetSids, limit = 87;
    if (glyph_count > limit) return std::nullopt;
    charset.resize(glyph_count);
    for (uint32_t g = 0; g < glyph_count; ++g) charset[g] = source ? source[g] : uint16_t(g);
    return charset;
  }
  if (!fits(table, offset, 1)) return std::nullopt;
  charset.reserve(glyph_count);
  // Glyph 0 is implicit and not stored, so the encoded data starts at glyph 1. This is why format
  // 0 holds glyph_count - 1 values.
  charset.push_back(0);
  const uint8_t format = table[offset];
  uint64_t p = uint64_t(offset) + 1;
  if (format == 0) {
    if (!fits(table, p, 2ull * (glyph_count - 1))) return std::nullopt;
    for (uint32_t g = 1; g < glyph_count; ++g) charset.push_back(be16(table, p + 2ull * (g - 1)));
    return charset;
  }
  if (format != 1 && format != 2) return std::nullopt;
  const uint64_t record = format == 1 ? 3 : 4;
  while (charset.size() < glyph_count) {
    if (!fits(table, p, record)) return std::nullopt;
    const uint32_t first = be16(table, p);
    const uint32_t left = format == 1 ? table[p + 2] : be16(table, p + 2);
    const uint64_t remaining = glyph_count - charset.size();
    // A record covers left + 1 glyphs, so left must stay below the number still needed. With 5
    // glyphs and only glyph 0 filled, 4 remain: first 10 and left 3 adds 10 to 13, while left 4 is
    // rejected. The sum check stops identifiers wrapping past 65535.
    if (left >= remaining || first + left > 65535) return std::nullopt;
    for (uint32_t k = 0; k <= left; ++k) charset.push_back(uint16_t(first + k));
    p += record;
  }
  return charset;
}

// Maps each glyph to a font dict number, either from one byte per glyph (format 0) or from ranges
// (formats 3 and 4). Success guarantees that each value is below fd_count, so it can index the
// font dict list.
std::optional<std::vector<uint16_t>> parse_fd_select(Bytes table, uint32_t offset, uint32_t glyph_count,
                                                     uint32_t fd_count) {
  if (!fits(table, offset, 1)) return std::nullopt;
  // No fd_count can exceed this value, so a glyph left unassigned would fail the final check.
  constexpr uint32_t kUnset = 0xFFFFFFFF;
  std::vector<uint32_t> entries(glyph_count, kUnset);
  const uint8_t format = table[offset];
  const uint64_t p = uint64_t(offset) + 1;
  if (format == 0) {
    if (!fits(table, p, glyph_count)) return std::nullopt;
    for (uint32_t g = 0; g < glyph_count; ++g) entries[g] = table[p + g];
  } else if (format == 3 || format == 4) {
    const bool wide = format == 4;
    const uint64_t head = wide ? 4 : 2, rec = wide ? 6 : 3, sentinel = wide ? 4 : 2;
    if (!fits(table, p, head)) return std::nullopt;
    const uint64_t n_ranges = wide ? be32(table, p) : be16(table, p);
    // At least one range is required, so the first record exists when it is read below. The bounds
    // check also includes the sentinel that closes the last range.
    if (n_ranges < 1 || !fits(table, offset, 1 + head + rec * n_ranges + sentinel)) return std::nullopt;
    auto first_of = [&](uint64_t r) -> uint64_t {
      uint64_t at = p + head + rec * r;
      return wide ? be32(table, at) : be16(table, at);
    };
    const uint64_t last = [&]() -> uint64_t {
      uint64_t at = p + head + rec * n_ranges;
      return wide ? be32(table, at) : be16(table, at);
    }();
    if (first_of(0) != 0 || last != glyph_count) return std::nullopt;
    for (uint64_t r = 0; r < n_ranges; ++r) {
      const uint64_t start = first_of(r);
      // A range ends where the next begins, and the last ends at the sentinel. In format 3, starts
      // 0 and 3 with sentinel 5 give glyphs 0 to 2 the first font dict value and glyphs 3 and 4
      // the second.
      const uint64_t stop = r + 1 < n_ranges ? first_of(r + 1) : last;
      const uint64_t at = p + head + rec * r + (wide ? 4 : 2);
      const uint32_t fd = wide ? be16(table, at) : table[at];
      // Keeps the writes inside entries even when the starts are out of order. A range with equal
      // start and stop is allowed and assigns nothing.
      if (stop < start || stop > glyph_count) return std::nullopt;
      for (uint64_t g = start; g < stop; ++g) entries[g] = fd;
    }
  } else {
    return std::nullopt;
  }
  std::vector<uint16_t> out(glyph_count);
  for (uint32_t g = 0; g < glyph_count; ++g) {
    if (entries[g] >= fd_count) return std::nullopt;
    out[g] = uint16_t(entries[g]);
  }
  return out;
}

namespace {

// Follows a Private DICT to its local subroutine INDEX. No range, or no usable operator 19, yields
// a default LocalSubrs, whereas a range outside the table, a malformed DICT or a bad INDEX yields
// Invalid. Callers must keep these outcomes apart, since Invalid rejects the font.
LocalSubrs private_subrs(Bytes table, std::optional<std::pair<uint32_t, uint32_t>> range, int count_size) {
  LocalSubrs out;
  if (!range) return out;
  const auto [size, offset] = *range;
  if (!fits(table, offset, size)) return LocalSubrs{LocalSubrsKind::Invalid, {}};
  auto dict = parse_cff_dict(table.subspan(offset, size));
  if (!dict) return LocalSubrs{LocalSubrsKind::Invalid, {}};
  auto subrs_offset = dict_last_int(*dict, 19);
  if (!subrs_offset) return out;
  // The operand is relative to the start of the Private DICT, not the table: a DICT at 500 with
  // operand 40 puts the INDEX at 540.
  auto index = parse_cff_index(table, uint64_t(offset) + *subrs_offset, count_size);
  if (!index) return LocalSubrs{LocalSubrsKind::Invalid, {}};
  return LocalSubrs{LocalSubrsKind::Present, *index};
}

// Local subroutines of every Font DICT of an FDArray; none on failure.
std::optional<std::vector<std::optional<CffIndex>>> fd_array_subrs(Bytes table, uint32_t fd_array_offset,
                                                                   int count_size) {
  auto fd_array = parse_cff_index(table, fd_array_offset, count_size);
  if (!fd_array || fd_array->size() == 0) return std::nullopt;
  std::vector<std::optional<CffIndex>> out;
  out.reserve(fd_array->size());
  for (uint32_t i = 0; i < fd_array->size(); ++i) {
    auto fd = parse_cff_dict((*fd_array)[i]);
    if (!fd) return std::nullopt;
    LocalSubrs subrs = private_subrs(table, dict_private_range(*fd), count_size);
    if (subrs.kind == LocalSubrsKind::Invalid) return std::nullopt;
    // A font dict without local subroutines still gets an empty slot, so positions keep matching
    // the numbers in FDSelect.
    out.push_back(subrs.kind == LocalSubrsKind::Present ? std::optional<CffIndex>(subrs.subrs) : std::nullopt);
  }
  return out;
}

}  // namespace

LocalSubrs parse_private_subrs(Bytes table, std::optional<std::pair<uint32_t, uint32_t>> range) {
  return private_subrs(table, range, 2);
}

LocalSubrs parse_private_subrs_cff2(Bytes table, std::optional<std::pair<uint32_t, uint32_t>> range) {
  return private_subrs(table, range, 4);
}

// Gives one axis's contribution at the default position, coordinate 0. The axis is neutral (1)
// when its peak is 0, its bounds are out of order, or its range straddles 0. Otherwise 0 lies
// outside the range or on its edge and the result is 0: start 0, peak 16384, end 16384 gives 0.
float region_axis_scalar(int16_t start, int16_t peak, int16_t end) {
  if (peak < start || end < peak || peak == 0 || (start < 0 && 0 < end)) return 1.0f;
  return 0.0f;
}

// Reads the store behind its 2-byte length prefix and precomputes each region's scalar at the
// default position. Offsets inside the store count from just after that prefix.
std::optional<ItemVariationStore> parse_item_variation_store(Bytes table, uint32_t offset) {
  if (!fits(table, offset, 2)) return std::nullopt;
  const uint16_t length = be16(table, offset);
  const uint64_t start = uint64_t(offset) + 2;
  Bytes store;
  // A zero length is taken to mean that the store runs to the end of the table.
  if (length == 0) {
    store = table.subspan(start);
  } else {
    if (!fits(table, start, length)) return std::nullopt;
    store = table.subspan(start, length);
  }
  if (store.size() < 8 || be16(store, 0) != 1) return std::nullopt;
  const uint32_t region_list = be32(store, 2);
  const uint16_t data_count = be16(store, 6);
  if (!fits(store, 8, 4ull * data_count)) return std::nullopt;
  if (!fits(store, region_list, 4)) return std::nullopt;
  const uint16_t axes = be16(store, region_list), regions = be16(store, region_list + 2);
  if (!fits(store, uint64_t(region_list) + 4, 6ull * axes * regions)) return std::nullopt;
  ItemVariationStore out;
  out.raw = store;
  out.region_scalars.reserve(regions);
  for (uint32_t r = 0; r < regions; ++r) {
    float scalar = 1.0f;
    for (uint32_t a = 0; a < axes; ++a) {
      uint64_t at = uint64_t(region_list) + 4 + 6ull * (uint64_t(r) * axes + a);
      // The product means a single axis at 0 switches the region off, while a region without axes
      // keeps 1.
      scalar *= region_axis_scalar(be16s(store, at), be16s(store, at + 2), be16s(store, at + 4));
    }
    out.region_scalars.push_back(scalar);
  }
  out.region_index_lists.reserve(data_count);
  for (uint32_t i = 0; i < data_count; ++i) {
    const uint64_t data = be32(store, 8 + 4ull * i);
    if (!fits(store, data, 6)) return std::nullopt;
    const uint16_t n = be16(store, data + 4);
    if (!fits(store, data + 6, 2ull * n)) return std::nullopt;
    std::vector<uint16_t> indices(n);
    for (uint32_t k = 0; k < n; ++k) {
      indices[k] = be16(store, data + 6 + 2ull * k);
      // Checked here because cff2_region_scalars uses these indices without testing them again.
      if (indices[k] >= regions) return std::nullopt;
    }
    out.region_index_lists.push_back(std::move(indices));
  }
  return out;
}

// Returns scalars in the order of the region list chosen by vsindex. An empty store with index 0
// gives an empty list instead of a failure; other out-of-range indices give nullopt.
std::optional<std::vector<float>> cff2_region_scalars(const ItemVariationStore& store, uint32_t vsindex) {
  if (vsindex == 0 && store.region_index_lists.empty()) return std::vector<float>{};
  if (vsindex >= store.region_index_lists.size()) return std::nullopt;
  std::vector<float> out;
  out.reserve(store.region_index_lists[vsindex].size());
  for (uint16_t r : store.region_index_lists[vsindex]) out.push_back(store.region_scalars[r]);
  return out;
}

// The header is followed by the name, top DICT, string and global subroutine INDEXes back to back.
// Each one's start is known only from the previous one's end, so they must be parsed in this
// order. Exactly one top DICT is accepted.
std::optional<CffFont> parse_cff_bytes(Bytes t) {
  if (t.size() < 3 || t[0] != 1) return std::nullopt;
  const uint8_t header_size = t[2];
  if (header_size < 4 || header_size > t.size()) return std::nullopt;
  auto names = parse_cff_index(t, header_size, 2);
  if (!names) return std::nullopt;
  auto top_index = parse_cff_index(t, names->end, 2);
  if (!top_index || top_index->size() != 1) return std::nullopt;
  auto strings = parse_cff_index(t, top_index->end, 2);
  if (!strings) return std::nullopt;
  auto gsubrs = parse_cff_index(t, strings->end, 2);
  if (!gsubrs) return std::nullopt;
  auto top = parse_cff_dict((*top_index)[0]);
  if (!top) return std::nullopt;
  // Only charstring type 2 is accepted. The last such operator decides, and one that is absent or
  // has no operands counts as type 2.
  for (auto it = top->rbegin(); it != top->rend(); ++it) {
    if (it->op != cff_op2(6)) continue;
    if (!it->operands.empty() && it->operands.back() != 2.0) return std::nullopt;
    break;
  }
  auto cs_offset = dict_last_int(*top, 17);
  if (!cs_offset) return std::nullopt;
  auto charstrings = parse_cff_index(t, *cs_offset, 2);
  if (!charstrings || charstrings->size() < 1 || charstrings->size() > 65535) return std::nullopt;
  const uint32_t glyphs = charstrings->size();
  // Without a usable charset operator the offset becomes 0, the predefined charset, which allows
  // at most 229 glyphs.
  auto charset = parse_cff_charset(t, dict_last_int(*top, 15).value_or(0), glyphs);
  if (!charset) return std::nullopt;
  CffFont font;
  font.charstrings = *charstrings;
  font.global_subrs = *gsubrs;
  font.charset = std::move(*charset);
  bool cid = false;
  // Operator 12 30 marks a CID-keyed font, which needs both FDArray and FDSelect.
  for (const DictEntry& e : *top) cid = cid || e.op == cff_op2(30);
  if (cid) {
    auto fd_array_offset = dict_last_int(*top, cff_op2(36));
    auto fd_select_offset = dict_last_int(*top, cff_op2(37));
    if (!fd_array_offset || !fd_select_offset) return std::nullopt;
    auto subrs = fd_array_subrs(t, *fd_array_offset, 2);
    if (!subrs) return std::nullopt;
    font.fd_local_subrs = std::move(*subrs);
    // The FDArray has to be read first, because its length is the bound for the font dict numbers.
    font.fd_select = parse_fd_select(t, *fd_select_offset, glyphs, uint32_t(font.fd_local_subrs.size()));
    if (!font.fd_select) return std::nullopt;
  } else {
    LocalSubrs subrs = parse_private_subrs(t, dict_private_range(*top));
    if (subrs.kind == LocalSubrsKind::Invalid) return std::nullopt;
    // A font that is not CID-keyed gets a one-element list and no fd_select, so its single Private
    // DICT takes the place of font dict 0.
    font.fd_local_subrs.push_back(subrs.kind == LocalSubrsKind::Present ? std::optional<CffIndex>(subrs.subrs)
                                                                        : std::nullopt);
  }
  return font;
}

// In CFF2 the top DICT is stored directly after the header, with its length in header bytes 3 and
// 4, and the global subroutine INDEX follows it. INDEX counts are 4 bytes wide here.
std::optional<Cff2Font> parse_cff2_bytes(Bytes t) {
  if (t.size() < 5 || t[0] != 2) return std::nullopt;
  const uint8_t header_size = t[2];
  const uint16_t top_length = be16(t, 3);
  if (header_size < 5 || uint64_t(header_size) + top_length > t.size()) return std::nullopt;
  auto top = parse_cff_dict(t.subspan(header_size, top_length));
  if (!top) return std::nullopt;
  auto gsubrs = parse_cff_index(t, uint64_t(header_size) + top_length, 4);
  if (!gsubrs) return std::nullopt;
  auto cs_offset = dict_last_int(*top, 17);
  if (!cs_offset) return std::nullopt;
  auto charstrings = parse_cff_index(t, *cs_offset, 4);
  if (!charstrings || charstrings->size() < 1 || charstrings->size() > 65535) return std::nullopt;
  Cff2Font font;
  font.charstrings = *charstrings;
  font.global_subrs = *gsubrs;
  if (auto vstore = dict_last_int(*top, 24)) {
    auto store = parse_item_variation_store(t, *vstore);
    if (!store) return std::nullopt;
    font.variation_store = std::move(*store);
  }
  if (auto fd_array_offset = dict_last_int(*top, cff_op2(36))) {
    auto subrs = fd_array_subrs(t, *fd_array_offset, 4);
    if (!subrs) return std::nullopt;
    font.fd_local_subrs = std::move(*subrs);
  } else {
    // Keeps the list non-empty when there is no FDArray, so font dict 0 still exists, without
    // local subroutines.
    font.fd_local_subrs.push_back(std::nullopt);
  }
  if (auto fd_select_offset = dict_last_int(*top, cff_op2(37))) {
    font.fd_select =
        parse_fd_select(t, *fd_select_offset, charstrings->size(), uint32_t(font.fd_local_subrs.size()));
    if (!font.fd_select) return std::nullopt;
  } else if (font.fd_local_subrs.size() != 1) {
    return std::nullopt;
  }
  return font;
}

std::optional<CffFont> parse_cff_table(const SfntDirectory& tables) {
  auto t = find_sfnt_table(tables, sfnt_tag("CFF "));
  if (!t) return std::nullopt;
  return parse_cff_bytes(*t);
}

std::optional<Cff2Font> parse_cff2_table(const SfntDirectory& tables) {
  auto t = find_sfnt_table(tables, sfnt_tag("CFF2"));
  if (!t) return std::nullopt;
  return parse_cff2_bytes(*t);
}

}  // namespace miraloten::font
