/*
 * Builds an OpenType font holding glyph 0, the requested glyphs and whatever those glyphs draw by
 * composition, from a font with CFF or CFF2 outlines. The work runs in one direction: read_cff or
 * read_cff2 collects the DICTs, each kept glyph is run once with a SubrUsage trace, then
 * subroutines, strings and Font DICTs are renumbered and the outline table is laid out and
 * written. Layout depends on every piece having its final size first, so the charset and the DICT
 * bodies, which add strings, are built before any offset is computed. Subroutine operands are
 * patched by their address in the input table, so those bytes must stay in place throughout. The
 * metrics, cmap and the remaining tables are then rebuilt or copied around the outlines.
 */
#include "font/subset/cff_subset.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "font/cff/cff.h"
#include "font/cff/charstring.h"
#include "font/sfnt/metrics.h"
#include "font/sfnt/sfnt.h"
#include "font/subset/truetype_subset.h"

namespace miraloten::font {

namespace {

using ByteVec = std::vector<uint8_t>;

Error subset_error(const char* what) { return Error{std::string("CFF subset: ") + what}; }

// --- INDEX and DICT writing ---

uint8_t offset_size_for(uint64_t last_offset) {
  // The argument is the data size plus one, because INDEX offsets count from 1. So 254 bytes of
  // data fit one-byte offsets, while 255 bytes give a last offset of 256 and need two.
  return last_offset < (1u << 8) ? 1 : last_offset < (1u << 16) ? 2 : last_offset < (1u << 24) ? 3 : 4;
}

// Must agree byte for byte with write_index, since the layout places everything after an INDEX by
// this figure. Objects of 3 and 5 bytes with a two-byte count take 2 + 1 + 3 * 1 + 8 = 14 bytes.
// `count_size` is 2 for CFF and 4 for CFF2.
uint64_t index_size(const std::vector<ByteVec>& objects, int count_size) {
  if (objects.empty()) return uint64_t(count_size);
  uint64_t data = 0;
  for (const auto& o : objects) data += o.size();
  return count_size + 1 + (objects.size() + 1) * offset_size_for(data + 1) + data;
}

// Writes count, offset size, offsets and data. There is one offset more than there are objects,
// the last marking the end of the data: objects of 3 and 5 bytes get the offsets 1, 4, 9.
void write_index(ByteVec& out, const std::vector<ByteVec>& objects, int count_size) {
  if (count_size == 2) append_be16(out, uint32_t(objects.size()));
  else append_be32(out, uint32_t(objects.size()));
  // An empty INDEX is its count alone, with no offset size and no offsets; index_size makes the
  // same exception.
  if (objects.empty()) return;
  uint64_t data = 0;
  for (const auto& o : objects) data += o.size();
  const uint8_t off_size = offset_size_for(data + 1);
  out.push_back(off_size);
  uint64_t off = 1;
  auto put_offset = [&](uint64_t v) {
    for (int k = off_size - 1; k >= 0; --k) out.push_back(uint8_t(v >> (8 * k)));
  };
  put_offset(off);
  for (const auto& o : objects) put_offset(off += o.size());
  for (const auto& o : objects) out.insert(out.end(), o.begin(), o.end());
}

// Picks the shortest integer form by range. 1000 falls in the two-byte form: 1000 - 108 = 892,
// written as 3 + 247 = 250 and 124; -1000 gives 254 and 124. A value's size thus depends on its
// magnitude, which is why offsets go through dict_int5 instead.
void dict_int(ByteVec& out, int32_t v) {
  if (v >= -107 && v <= 107) {
    out.push_back(uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    v -= 108;
    out.push_back(uint8_t((v >> 8) + 247));
    out.push_back(uint8_t(v & 0xFF));
  } else if (v >= -1131 && v <= -108) {
    v = -v - 108;
    out.push_back(uint8_t((v >> 8) + 251));
    out.push_back(uint8_t(v & 0xFF));
  } else if (v >= -32768 && v <= 32767) {
    out.push_back(28);
    append_be16(out, uint16_t(int16_t(v)));
  } else {
    out.push_back(29);
    append_be32(out, uint32_t(v));
  }
}

// A fixed five-byte integer, so that offsets can be filled in later.
void dict_int5(ByteVec& out, uint32_t v) {
  out.push_back(29);
  append_be32(out, v);
}

// Two-byte operators are held with the escape byte 12 in the high half: 0x0C24 goes out as 12, 36.
void dict_op(ByteVec& out, uint16_t op) {
  if (op >= 0x0C00) {
    out.push_back(12);
    out.push_back(uint8_t(op & 0xFF));
  } else {
    out.push_back(uint8_t(op));
  }
}

// A Type 2 charstring integer operand (-32768..32767): the DICT encoding.
ByteVec charstring_int(int32_t v) {
  ByteVec out;
  dict_int(out, v);
  return out;
}

// The DICT operators that hold string ids, which must be remapped when the String INDEX is
// rebuilt. For 12 30 (ROS) only the first two operands are ids; copy_dict sees to that.
bool is_sid_operator(uint16_t op) {
  return op <= 4 || op == cff_op2(0) || op == cff_op2(21) || op == cff_op2(22) || op == cff_op2(30) ||
         op == cff_op2(38);
}

// --- the input font ---

struct FontDictIn {
  Bytes raw;                      // the Font DICT (empty for a plain CFF's Top DICT stand-in)
  CffDict dict;
  std::optional<Bytes> private_raw;
  CffDict private_dict;
  std::optional<CffIndex> subrs;
};

// The input table split into the parts the subset rewrites. `fds` holds at least the one entry
// made for a font without a Font DICT array, so that plain and CID-keyed fonts go through the same
// code.
struct CffIn {
  bool cff2 = false;
  bool cid = false;
  Bytes table;
  Bytes name;       // CFF: the font's name
  Bytes top_raw;    // the Top DICT
  CffDict top;
  std::optional<CffIndex> strings;  // CFF
  std::vector<FontDictIn> fds;      // one for a plain CFF (the Top DICT's Private)
  bool has_fd_array = false;
  bool has_fd_select = false;
  std::optional<Bytes> vstore;  // CFF2: length field and store
};

// Returns the variation store with its two-byte length field in front, ready to be copied whole.
// Copying it whole keeps every variation data index used by the copied charstrings and Private
// DICTs valid.
std::optional<Bytes> exact_vstore(Bytes table, uint32_t offset) {
  if (!fits(table, offset, 2)) return std::nullopt;
  const uint16_t length = be16(table, offset);
  if (length != 0) {
    if (!fits(table, uint64_t(offset) + 2, length)) return std::nullopt;
    return table.subspan(offset, 2 + uint64_t(length));
  }
  // A zero length runs to the table's end: measure the store itself.
  Bytes s = table.subspan(uint64_t(offset) + 2);
  // Eight bytes cover the store's format, region list offset and data count; the data offsets
  // follow from byte 8. The extent then grows to the furthest end of the region list or of any
  // variation data block.
  if (s.size() < 8) return std::nullopt;
  uint64_t extent = 8 + 4ull * be16(s, 6);
  const uint32_t regions_at = be32(s, 2);
  if (fits(s, regions_at, 4))
    extent = std::max<uint64_t>(extent, regions_at + 4 + 6ull * be16(s, regions_at) * be16(s, regions_at + 2));
  for (uint32_t i = 0; i < be16(s, 6) && fits(s, 8 + 4ull * i, 4); ++i) {
    const uint64_t at = be32(s, 8 + 4ull * i);
    if (!fits(s, at, 6)) continue;
    const uint64_t items = be16(s, at), word = be16(s, at + 2), regions = be16(s, at + 4);
    const uint64_t wc = word & 0x7FFF;
    // Bytes of one delta row. The low 15 bits of `word` count the wider columns; the top bit
    // doubles both widths, from 2 and 1 bytes to 4 and 2. With 5 regions and 2 wide columns a row
    // takes 2 * 2 + 3 = 7 bytes, or 14 with the bit set.
    const uint64_t row = (word & 0x8000) ? 4 * wc + 2 * (regions - std::min(wc, regions))
                                         : 2 * wc + (regions - std::min(wc, regions));
    extent = std::max<uint64_t>(extent, at + 6 + 2 * regions + items * row);
  }
  extent = std::min<uint64_t>(extent, s.size());
  if (extent > 0xFFFF) return std::nullopt;
  return table.subspan(offset, 2 + extent);
}

// Fills in the Private DICT and local subroutines of `fd`. A DICT without a Private entry is not
// an error: it returns true and leaves `private_raw` unset, which later code tests. False means
// the data is out of bounds or cannot be parsed.
bool read_private(Bytes table, const CffDict& dict, FontDictIn& fd, int count_size) {
  auto range = dict_private_range(dict);
  if (!range) return true;
  if (!fits(table, range->second, range->first)) return false;
  fd.private_raw = table.subspan(range->second, range->first);
  auto pd = parse_cff_dict(*fd.private_raw);
  if (!pd) return false;
  fd.private_dict = std::move(*pd);
  if (auto subrs_at = dict_last_int(fd.private_dict, 19)) {
    // The Subrs offset counts from the start of the Private DICT, not from the start of the table.
    auto idx = parse_cff_index(table, uint64_t(range->second) + *subrs_at, count_size);
    if (!idx) return false;
    fd.subrs = *idx;
  }
  return true;
}

// Expects a table that parse_cff_bytes has already accepted, as subset_cff_font arranges, because
// parsed DICTs are dereferenced directly. The Name, Top DICT and String INDEXes follow one
// another, so each one starts where the previous ended.
std::optional<CffIn> read_cff(Bytes t) {
  CffIn in;
  in.table = t;
  const uint8_t header_size = t[2];
  auto names = parse_cff_index(t, header_size, 2);
  auto top_index = parse_cff_index(t, names->end, 2);
  auto strings = parse_cff_index(t, top_index->end, 2);
  if (!names || !top_index || !strings || names->size() < 1) return std::nullopt;
  in.name = (*names)[0];
  in.top_raw = (*top_index)[0];
  in.top = *parse_cff_dict(in.top_raw);
  in.strings = *strings;
  // The ROS operator (12 30) is what marks a CID-keyed font; such a font keeps its Private DICTs
  // in the Font DICT array rather than in the Top DICT.
  for (const DictEntry& e : in.top) in.cid = in.cid || e.op == cff_op2(30);
  if (in.cid) {
    auto fd_array = parse_cff_index(t, *dict_last_int(in.top, cff_op2(36)), 2);
    if (!fd_array) return std::nullopt;
    in.has_fd_array = in.has_fd_select = true;
    for (uint32_t i = 0; i < fd_array->size(); ++i) {
      FontDictIn fd;
      fd.raw = (*fd_array)[i];
      fd.dict = *parse_cff_dict(fd.raw);
      if (!read_private(t, fd.dict, fd, 2)) return std::nullopt;
      in.fds.push_back(std::move(fd));
    }
  } else {
    FontDictIn fd;
    if (!read_private(t, in.top, fd, 2)) return std::nullopt;
    in.fds.push_back(std::move(fd));
  }
  return in;
}

// The CFF2 counterpart, to be run after parse_cff2_bytes has accepted the table. The Top DICT sits
// right after the header with its length at byte 3, and INDEX counts take four bytes.
std::optional<CffIn> read_cff2(Bytes t) {
  CffIn in;
  in.cff2 = true;
  in.table = t;
  in.top_raw = t.subspan(t[2], be16(t, 3));
  in.top = *parse_cff_dict(in.top_raw);
  if (auto vs = dict_last_int(in.top, 24)) {
    in.vstore = exact_vstore(t, *vs);
    if (!in.vstore) return std::nullopt;
  }
  if (auto fda = dict_last_int(in.top, cff_op2(36))) {
    auto fd_array = parse_cff_index(t, *fda, 4);
    if (!fd_array) return std::nullopt;
    in.has_fd_array = true;
    for (uint32_t i = 0; i < fd_array->size(); ++i) {
      FontDictIn fd;
      fd.raw = (*fd_array)[i];
      fd.dict = *parse_cff_dict(fd.raw);
      if (!read_private(t, fd.dict, fd, 4)) return std::nullopt;
      in.fds.push_back(std::move(fd));
    }
  } else {
    in.fds.emplace_back();
  }
  in.has_fd_select = dict_last_int(in.top, cff_op2(37)).has_value();
  return in;
}

// --- subroutine usage ---

struct CallSite {
  bool global;
  uint32_t fd;
  uint32_t index;
};

// Records which subroutines the kept glyphs reach and where each call's operand lies. The caller
// sets `fd` before each glyph, since a local index means nothing without its Font DICT. Calls made
// from inside subroutines are recorded under the Font DICT of the glyph being run.
class SubrUsage final : public CharstringTrace {
 public:
  SubrUsage(uint32_t global_count, const std::vector<FontDictIn>& fds) : global(global_count, 0) {
    for (const auto& fd : fds) local.emplace_back(fd.subrs ? fd.subrs->size() : 0, 0);
  }
  void subr_call(bool is_global, uint32_t index, Bytes token) override {
    (is_global ? global : local[fd])[index] = 1;
    // Without the operand's bytes the call cannot be rewritten. The use is still marked, and
    // `untokened` later rules out renumbering.
    if (token.empty()) {
      untokened = true;
      return;
    }
    // One operand can be reached many times: a shared subroutine runs for several glyphs, possibly
    // under different Font DICTs. Each target is kept so that they can be checked against one
    // another before the bytes are changed.
    auto& entry = sites[token.data()];
    entry.first = token.size();
    entry.second.push_back(CallSite{is_global, fd, index});
  }
  void composition(uint16_t base, uint16_t accent) override {
    composed.push_back(base);
    composed.push_back(accent);
  }

  uint32_t fd = 0;
  std::vector<uint8_t> global;
  std::vector<std::vector<uint8_t>> local;
  // Keyed by the operand's address in the input table; the value is its byte length and the calls
  // seen there.
  std::map<const uint8_t*, std::pair<size_t, std::vector<CallSite>>> sites;
  bool untokened = false;
  std::vector<uint16_t> composed;
};

// Old index -> new index of the used entries (-1 for unused), and the count.
std::pair<std::vector<int32_t>, uint32_t> renumber(const std::vector<uint8_t>& used) {
  // Used flags {0, 1, 0, 1} give the map {-1, 0, -1, 1} and the count 2.
  std::vector<int32_t> map(used.size(), -1);
  uint32_t next = 0;
  for (size_t i = 0; i < used.size(); ++i)
    if (used[i]) map[i] = int32_t(next++);
  return {std::move(map), next};
}

// The bytes of a body with the call operands rewritten.
ByteVec splice(Bytes body, const std::map<const uint8_t*, std::pair<size_t, ByteVec>>& edits) {
  ByteVec out;
  out.reserve(body.size() + 4);
  const uint8_t* p = body.data();
  const uint8_t* end = body.data() + body.size();
  // Edits cover the whole table in address order, so the search starts at this body and stops at
  // its end. With no edits the body comes back unchanged.
  for (auto it = edits.lower_bound(p); it != edits.end() && it->first < end; ++it) {
    out.insert(out.end(), p, it->first);
    out.insert(out.end(), it->second.second.begin(), it->second.second.end());
    // Skips the old operand, whose length may differ from that of the new one.
    p = it->first + it->second.first;
  }
  out.insert(out.end(), p, end);
  return out;
}

// --- charset, FDSelect ---

ByteVec write_charset(const std::vector<uint16_t>& sids) {
  // sids[0] is .notdef and is not written.
  const size_t n = sids.size();
  // All three charset formats are built and the shortest is returned, the lower format winning a
  // tie. For ids 0, 5, 6, 7 format 0 takes 7 bytes, format 1 takes 4 and format 2 takes 5, so
  // format 1 is used.
  ByteVec f0{0};
  for (size_t i = 1; i < n; ++i) append_be16(f0, sids[i]);
  ByteVec f1{1}, f2{2};
  bool f1_ok = true;
  for (size_t i = 1; i < n;) {
    size_t j = i;
    while (j + 1 < n && sids[j + 1] == sids[j] + 1) ++j;
    size_t left = j - i;
    append_be16(f2, sids[i]);
    append_be16(f2, uint32_t(left));
    for (size_t k = i; k <= j;) {
      // Format 1 counts the ids after the first in one byte, so a range covers at most 256 ids. A
      // run of 300 becomes one range of 256 and one of 44.
      size_t chunk = std::min<size_t>(j - k, 255);
      append_be16(f1, sids[k]);
      f1.push_back(uint8_t(chunk));
      k += chunk + 1;
    }
    i = j + 1;
  }
  (void)f1_ok;
  ByteVec* best = &f0;
  if (f1.size() < best->size()) best = &f1;
  if (f2.size() < best->size()) best = &f2;
  return *best;
}

// Maps each new glyph to its new Font DICT. Equal neighbours are merged into ranges, each holding
// its first glyph and Font DICT; the glyph count written at the end closes the last range.
ByteVec write_fd_select(const std::vector<uint16_t>& fds, bool cff2) {
  const bool wide = std::any_of(fds.begin(), fds.end(), [](uint16_t f) { return f > 255; });
  ByteVec ranges;
  uint32_t count = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (i > 0 && fds[i] == fds[i - 1]) continue;
    ++count;
    if (wide) {
      append_be32(ranges, uint32_t(i));
      append_be16(ranges, fds[i]);
    } else {
      append_be16(ranges, uint32_t(i));
      ranges.push_back(uint8_t(fds[i]));
    }
  }
  ByteVec out;
  if (wide || (cff2 && count > 0xFFFF)) {
    out.push_back(4);
    append_be32(out, count);
    out.insert(out.end(), ranges.begin(), ranges.end());
    append_be32(out, uint32_t(fds.size()));
    return out;
  }
  // One byte per glyph against a range list with 5 bytes around it. Ten glyphs split evenly
  // between two Font DICTs take 11 bytes either way, and format 0 wins the tie.
  if (!wide && fds.size() + 1 <= 3 + ranges.size() + 2) {
    out.push_back(0);
    for (uint16_t f : fds) out.push_back(uint8_t(f));
    return out;
  }
  out.push_back(3);
  append_be16(out, count);
  out.insert(out.end(), ranges.begin(), ranges.end());
  append_be16(out, uint32_t(fds.size()));
  return out;
}

// --- the OpenType tables around the outlines ---

struct CmapPair {
  uint32_t code;
  uint16_t glyph;
};

// Every (code, new glyph) of the face's Unicode (or symbol) mapping that
// reaches a kept glyph.
std::vector<CmapPair> kept_mappings(const SfntDirectory& tables, const std::vector<int32_t>& new_id, bool& symbol) {
  // Format 12 is preferred because it reaches beyond the BMP, then format 4. Only when the face
  // has neither as a Unicode subtable is the legacy choice asked for, and `symbol` is set from it.
  std::vector<CmapPair> out;
  auto subtables = list_cmap_subtables(tables);
  const CmapSubtable* pick = nullptr;
  for (const auto& s : subtables)
    if (is_unicode_cmap_subtable(s) && be16(s.bytes, 0) == 12) pick = pick ? pick : &s;
  for (const auto& s : subtables)
    if (!pick && is_unicode_cmap_subtable(s) && be16(s.bytes, 0) == 4) pick = &s;
  symbol = false;
  if (!pick) {
    auto legacy = select_cmap_subtable(tables);
    if (!legacy) return out;
    for (const auto& s : subtables)
      if (s.bytes.data() == legacy->subtable.bytes.data()) pick = &s;
    symbol = legacy->symbol;
    if (!pick) return out;
  }
  Bytes s = pick->bytes;
  auto add = [&](uint32_t code, uint32_t glyph) {
    // Drops codes whose glyph is not kept; new_id is -1 for those.
    if (glyph < new_id.size() && new_id[glyph] >= 0) out.push_back(CmapPair{code, uint16_t(new_id[glyph])});
  };
  const uint16_t format = be16(s, 0);
  if (format == 12 && s.size() >= 16) {
    const uint32_t groups = be32(s, 12);
    for (uint64_t i = 0; i < groups && fits(s, 16 + 12 * i, 12); ++i) {
      // The end is clamped to the last Unicode code point, which bounds the loop whatever the
      // group claims.
      const uint32_t start = be32(s, 16 + 12 * i), end = std::min<uint32_t>(be32(s, 20 + 12 * i), 0x10FFFF);
      const uint32_t glyph = be32(s, 24 + 12 * i);
      for (uint64_t c = start; c <= end; ++c) add(uint32_t(c), uint32_t(glyph + (c - start)));
    }
  } else {
    // Any other format: ask the subtable itself for the BMP.
    for (uint32_t c = 0; c <= 0xFFFF; ++c)
      if (auto g = lookup_cmap(s, c)) add(c, *g);
  }
  return out;
}

// The BMP mappings as format 4. Its u16 length holds at most 8,189 segments: past that the
// subtable keeps the first 8,188 and the closing one, `complete` turns false, and the format 12
// subtable written beside it holds every mapping.
ByteVec format4_subtable(const std::vector<CmapPair>& pairs, bool& complete) {
  // A subtable without a glyph array takes 16 + 8 * segments bytes: 8,189 segments make 65,528,
  // while 8,190 would make 65,536 and no longer fit the u16 length.
  constexpr size_t kMaxSegments = 8189;
  std::vector<CmapSegment4> segs;
  complete = true;
  for (const CmapPair& p : pairs) {
    // 0xFFFF belongs to the closing segment. A mapping for it is left to format 12, which
    // build_cmap adds in that case.
    if (p.code > 0xFFFE) continue;
    // The delta is taken modulo 65536: code 0x41 to glyph 3 gives 0xFFC2, and 0x41 + 0xFFC2 wraps
    // back to 3. Neighbouring codes share a segment only while this delta stays the same.
    const uint16_t d = uint16_t(p.glyph - p.code);
    if (!segs.empty() && segs.back().end + 1 == p.code && segs.back().delta == d) {
      segs.back().end = p.code;
    } else if (segs.size() == kMaxSegments - 1) {
      complete = false;
      break;
    } else {
      segs.push_back(CmapSegment4{p.code, p.code, d});
    }
  }
  // The closing segment the format requires; delta 1 takes 0xFFFF to glyph 0.
  segs.push_back(CmapSegment4{0xFFFF, 0xFFFF, 1});
  return write_cmap_format4(segs, 0);
}

// Merges runs in which code and glyph rise together, so codes 65, 66, 67 to glyphs 4, 5, 6 become
// a single 12-byte group. Expects pairs sorted by code without duplicates, as build_cmap passes
// them.
ByteVec format12_subtable(const std::vector<CmapPair>& pairs) {
  ByteVec groups;
  uint32_t count = 0;
  uint32_t start = 0, end = 0, glyph = 0;
  bool open = false;
  auto flush = [&] {
    if (!open) return;
    append_be32(groups, start);
    append_be32(groups, end);
    append_be32(groups, glyph);
    ++count;
  };
  for (const CmapPair& p : pairs) {
    if (open && p.code == end + 1 && p.glyph == glyph + (p.code - start)) {
      end = p.code;
      continue;
    }
    flush();
    start = end = p.code;
    glyph = p.glyph;
    open = true;
  }
  // The last run is still open when the loop ends.
  flush();
  ByteVec b;
  append_be16(b, 12);
  append_be16(b, 0);
  append_be32(b, 16 + uint32_t(groups.size()));
  append_be32(b, 0);
  append_be32(b, count);
  b.insert(b.end(), groups.begin(), groups.end());
  return b;
}

ByteVec build_cmap(std::vector<CmapPair> pairs, bool symbol) {
  // Both subtable writers only compare a pair with the one before it, and both formats need
  // ascending codes. The source subtable's groups need not come in that order or be free of
  // overlap, so pairs are sorted and cut to one per code.
  std::sort(pairs.begin(), pairs.end(), [](const CmapPair& a, const CmapPair& b) { return a.code < b.code; });
  pairs.erase(std::unique(pairs.begin(), pairs.end(), [](const CmapPair& a, const CmapPair& b) { return a.code == b.code; }),
              pairs.end());
  bool complete = true;
  ByteVec f4 = format4_subtable(pairs, complete);
  // Format 12 is added when format 4 ran out of segments or a code lies past what it can hold.
  // `pairs` is sorted, so the last code decides.
  const bool wide = !complete || (!pairs.empty() && pairs.back().code > 0xFFFE);
  ByteVec out;
  append_be16(out, 0);
  append_be16(out, wide ? 2 : 1);
  // Subtables start after the 4-byte header and 8 bytes per encoding record: at 12 with one
  // record, at 20 with two.
  const uint32_t first = 4 + 8 * (wide ? 2 : 1);
  append_be16(out, 3);
  append_be16(out, symbol ? 0 : 1);
  append_be32(out, first);
  if (wide) {
    append_be16(out, 3);
    append_be16(out, 10);
    append_be32(out, first + uint32_t(f4.size()));
  }
  out.insert(out.end(), f4.begin(), f4.end());
  if (wide) {
    ByteVec f12 = format12_subtable(pairs);
    out.insert(out.end(), f12.begin(), f12.end());
  }
  return out;
}

}  // namespace

// Returns the subset file and leaves the old ids of the kept glyphs in `remapper`, in new-id
// order. That list is cleared first, so an early error leaves it empty; an error after the glyphs
// are settled leaves it filled.
Result<std::vector<uint8_t>> subset_cff_font(Bytes font, uint32_t face_index, GlyphRemapper& remapper,
                                             SubrPolicy policy) {
  remapper.kept_mut().clear();
  auto dir = parse_sfnt_table_directory(font, face_index);
  if (!dir.ok()) return err(subset_error("unreadable font"));
  const SfntDirectory& tables = *dir;
  auto cff_table = find_sfnt_table(tables, sfnt_tag("CFF "));
  auto cff2_table = cff_table ? std::nullopt : find_sfnt_table(tables, sfnt_tag("CFF2"));
  if (!cff_table && !cff2_table) return err(subset_error("no CFF or CFF2 table"));
  const bool cff2 = !cff_table;
  const Bytes t = cff2 ? *cff2_table : *cff_table;

  std::optional<CffFont> f1;
  std::optional<Cff2Font> f2;
  if (cff2) f2 = parse_cff2_bytes(t);
  else f1 = parse_cff_bytes(t);
  if (!f1 && !f2) return err(subset_error("malformed outline table"));
  auto in = cff2 ? read_cff2(t) : read_cff(t);
  if (!in) return err(subset_error("malformed outline table"));
  const CffIndex& charstrings = cff2 ? f2->charstrings : f1->charstrings;
  const CffIndex& gsubrs = cff2 ? f2->global_subrs : f1->global_subrs;
  const std::optional<std::vector<uint16_t>>& fd_select = cff2 ? f2->fd_select : f1->fd_select;
  const uint32_t glyph_count = charstrings.size();
  // Without an FDSelect every glyph belongs to Font DICT 0.
  auto fd_of = [&](uint32_t g) -> uint32_t {
    return fd_select && g < fd_select->size() ? (*fd_select)[g] : 0;
  };

  // Kept glyphs: glyph 0, the caller's and what compositions draw; every
  // kept glyph is run once to learn the subroutines it calls.
  std::vector<uint8_t> kept(glyph_count, 0);
  std::vector<uint16_t> work{0};
  kept[0] = 1;
  for (uint16_t g : remapper.requested()) {
    if (g >= glyph_count) return err(subset_error("glyph id beyond the font's glyph count"));
    if (!kept[g]) kept[g] = 1, work.push_back(g);
  }
  SubrUsage usage(gsubrs.size(), in->fds);
  bool all_ran = true;
  // A composition can bring in glyphs that have not been run yet, so they join the work list.
  // `kept` is set when a glyph is queued, so each one runs once and the loop ends even if
  // compositions refer back to each other.
  while (!work.empty()) {
    const uint16_t g = work.back();
    work.pop_back();
    usage.fd = fd_of(g);
    NullGlyphSink sink;
    bool ok = cff2 ? run_cff2_glyph(*f2, g, sink, &usage) : run_cff_glyph(*f1, g, sink, &usage);
    all_ran = all_ran && ok;
    for (uint16_t c : usage.composed)
      if (c < glyph_count && !kept[c]) kept[c] = 1, work.push_back(c);
    usage.composed.clear();
  }
  std::vector<uint16_t>& order = remapper.kept_mut();
  std::vector<int32_t> new_id(glyph_count, -1);
  // New ids follow the old order, so glyph 0 stays 0; keeping 0, 7 and 12 gives new ids 0, 1 and
  // 2.
  for (uint32_t g = 0; g < glyph_count; ++g)
    if (kept[g]) new_id[g] = int32_t(order.size()), order.push_back(uint16_t(g));
  const uint32_t n = uint32_t(order.size());

  // Font DICTs in use, renumbered.
  std::vector<int32_t> new_fd(in->fds.size(), -1);
  std::vector<uint32_t> fd_order;
  for (uint16_t g : order) {
    uint32_t fd = fd_of(g);
    if (fd < new_fd.size() && new_fd[fd] < 0) new_fd[fd] = 0, fd_order.push_back(fd);
  }
  // Sorting keeps the Font DICTs in their original order instead of the order in which glyphs met
  // them. From here on `fd_order`, `privates` and `fd_bodies` share the same positions.
  std::sort(fd_order.begin(), fd_order.end());
  for (size_t i = 0; i < fd_order.size(); ++i) new_fd[fd_order[i]] = int32_t(i);
  if (fd_order.empty()) fd_order.push_back(0), new_fd[0] = 0;

  // Subroutines: which to keep, and the renumbered call operands.
  if (!all_ran) policy = SubrPolicy::Keep;
  auto [global_map, global_count] = renumber(usage.global);
  std::vector<std::pair<std::vector<int32_t>, uint32_t>> local_maps;
  for (const auto& used : usage.local) local_maps.push_back(renumber(used));
  std::map<const uint8_t*, std::pair<size_t, ByteVec>> edits;
  // Drop removes unused subroutines, which shifts indexes and may change the bias, so every
  // recorded operand has to be rewritten. Where that cannot be done it falls back to Blank, which
  // keeps the numbering and only empties unused bodies.
  if (policy == SubrPolicy::Drop) {
    if (usage.untokened) policy = SubrPolicy::Blank;
    for (const auto& [at, site] : usage.sites) {
      if (policy != SubrPolicy::Drop) break;
      std::optional<int32_t> value;
      for (const CallSite& c : site.second) {
        const auto& [map, count] = c.global ? std::pair{global_map, global_count} : local_maps[c.fd];
        // The operand is the index less a bias that depends on the subroutine count. Old index 700
        // among 1,000 is stored as 700 - 107 = 593; as new index 5 of 40 it becomes 5 - 107 =
        // -102, which takes a single byte.
        int32_t v = map[c.index] - int32_t(subr_bias(count));
        // The same operand bytes reach targets that would now need different numbers, for instance
        // a global subroutine calling local ones under two Font DICTs. One set of bytes cannot
        // serve both.
        if (value && *value != v) policy = SubrPolicy::Blank;
        value = v;
      }
      edits.emplace(at, std::pair{site.first, charstring_int(*value)});
    }
    // Edits gathered before the fallback must go, as splice would still apply them to the
    // charstrings.
    if (policy != SubrPolicy::Drop) edits.clear();
  }
  // The smallest valid body: a lone return operator (11) in CFF, and nothing at all in CFF2, where
  // a subroutine ends with its bytes.
  const ByteVec blank = cff2 ? ByteVec{} : ByteVec{11};
  auto subr_objects = [&](const CffIndex* list, const std::vector<uint8_t>& used) {
    std::vector<ByteVec> out;
    if (!list) return out;
    for (uint32_t i = 0; i < list->size(); ++i) {
      if (policy == SubrPolicy::Drop) {
        // Kept subroutines are spliced as well, since they may contain calls of their own.
        if (used[i]) out.push_back(splice((*list)[i], edits));
      } else if (policy == SubrPolicy::Blank && !used[i]) {
        out.push_back(blank);
      } else {
        Bytes b = (*list)[i];
        out.emplace_back(b.begin(), b.end());
      }
    }
    return out;
  };
  std::vector<ByteVec> new_gsubrs = subr_objects(&gsubrs, usage.global);
  std::vector<ByteVec> new_charstrings;
  new_charstrings.reserve(n);
  for (uint16_t g : order) new_charstrings.push_back(splice(charstrings[g], edits));

  // Private DICTs with their local subroutines, per kept Font DICT.
  struct PrivateOut {
    ByteVec dict;
    std::vector<ByteVec> subrs;
  };
  std::vector<PrivateOut> privates;
  for (uint32_t fd : fd_order) {
    const FontDictIn& in_fd = in->fds[fd];
    PrivateOut p;
    if (!in_fd.private_raw) {
      privates.push_back(std::move(p));
      continue;
    }
    p.subrs = subr_objects(in_fd.subrs ? &*in_fd.subrs : nullptr, usage.local[fd]);
    // Entries are copied as raw bytes, which keeps real numbers and blends exactly as encoded.
    // Only Subrs (19) is left out, because its offset changes.
    for (const DictEntry& e : in_fd.private_dict)
      if (e.op != 19) p.dict.insert(p.dict.end(), in_fd.private_raw->begin() + e.begin, in_fd.private_raw->begin() + e.end);
    if (!p.subrs.empty()) {
      // The subroutines are written straight after the DICT and the offset counts from the DICT's
      // start, so it equals the DICT's final size: the current size plus 5 bytes of integer and 1
      // of operator. A 40-byte DICT gets offset 46.
      dict_int5(p.dict, uint32_t(p.dict.size() + 6));
      dict_op(p.dict, 19);
    }
    privates.push_back(std::move(p));
  }

  // Strings (CFF): the ones still named, renumbered.
  std::vector<ByteVec> new_strings;
  std::map<uint32_t, uint32_t> sid_map;
  // Ids below 391 are CFF's standard strings and stay as they are. Others are numbered from 391 in
  // order of first use, so the first custom string asked for becomes 391 whatever its old id. An
  // id past the String INDEX gives nullopt.
  auto map_sid = [&](uint32_t sid) -> std::optional<uint32_t> {
    if (sid < 391) return sid;
    if (!in->strings || sid - 391 >= in->strings->size()) return std::nullopt;
    auto [it, inserted] = sid_map.try_emplace(sid, uint32_t(391 + new_strings.size()));
    if (inserted) {
      Bytes s = (*in->strings)[sid - 391];
      new_strings.emplace_back(s.begin(), s.end());
    }
    return it->second;
  };
  // A DICT with the SID operands renumbered and the listed operators left out.
  auto copy_dict = [&](Bytes raw, const CffDict& dict, std::initializer_list<uint16_t> drop) -> std::optional<ByteVec> {
    ByteVec out;
    for (const DictEntry& e : dict) {
      if (std::find(drop.begin(), drop.end(), e.op) != drop.end()) continue;
      if (!cff2 && is_sid_operator(e.op)) {
        const size_t sids = e.op == cff_op2(30) ? 2 : 1;
        for (size_t i = 0; i < e.operands.size(); ++i) {
          const double v = e.operands[i];
          // Such operands are written again as integers, so a fraction or an out-of-range value
          // makes the DICT unsupported.
          if (std::trunc(v) != v || std::fabs(v) > 65535) return std::nullopt;
          if (i < sids) {
            if (v < 0) return std::nullopt;  // a string id is never negative
            auto mapped = map_sid(uint32_t(v));
            if (!mapped) return std::nullopt;
            dict_int(out, int32_t(*mapped));
          } else {
            dict_int(out, int32_t(v));
          }
        }
        dict_op(out, e.op);
        continue;
      }
      out.insert(out.end(), raw.begin() + e.begin, raw.begin() + e.end);
    }
    return out;
  };

  ByteVec charset;
  if (!cff2) {
    std::vector<uint16_t> sids(n);
    for (uint32_t k = 0; k < n; ++k) {
      if (in->cid) {
        // In a CID-keyed subset each CID becomes the new glyph id, so text that selects by CID
        // must use the new ids.
        sids[k] = uint16_t(k);
      } else {
        auto m = map_sid(f1->charset[order[k]]);
        if (!m) return err(subset_error("glyph name outside the string table"));
        sids[k] = uint16_t(*m);
      }
    }
    charset = write_charset(sids);
  }
  // A CFF2 font with a single Font DICT needs no FDSelect, while a CID-keyed CFF always gets one.
  const bool write_fd_select_table = in->has_fd_select && (!cff2 || fd_order.size() > 1);
  ByteVec fd_select_bytes;
  if (write_fd_select_table) {
    std::vector<uint16_t> fds(n);
    for (uint32_t k = 0; k < n; ++k) fds[k] = uint16_t(std::max(new_fd[fd_of(order[k])], 0));
    fd_select_bytes = write_fd_select(fds, cff2);
  }

  // Font DICTs without their Private entry; it is appended with the layout.
  std::vector<ByteVec> fd_bodies;
  if (in->has_fd_array) {
    for (uint32_t fd : fd_order) {
      auto body = copy_dict(in->fds[fd].raw, in->fds[fd].dict, {18});
      if (!body) return err(subset_error("unsupported Font DICT"));
      fd_bodies.push_back(std::move(*body));
    }
  }
  // The dropped operators either hold offsets that top_dict writes anew or describe the full font:
  // its unique ids (13, 14), its Encoding (16) and its CID count (12 34). Entries keep their order
  // and new ones are appended, so ROS stays first where the format wants it.
  std::optional<ByteVec> top_body;
  if (cff2)
    top_body = copy_dict(in->top_raw, in->top, {17, 24, cff_op2(36), cff_op2(37)});
  else
    top_body = copy_dict(in->top_raw, in->top,
                         {13, 14, 15, 16, 17, 18, cff_op2(34), cff_op2(35), cff_op2(36), cff_op2(37)});
  if (!top_body) return err(subset_error("unsupported Top DICT"));

  // Layout, in two passes: the sizes first (every offset is a fixed five-byte
  // integer), then the bytes.
  const int cs = cff2 ? 4 : 2;
  // Called once with zeros to learn the size and again with the real offsets. Both calls must give
  // the same length, so every value goes through dict_int5 and the conditions depend only on the
  // input, not on the arguments.
  auto top_dict = [&](uint32_t charset_at, uint32_t fd_select_at, uint32_t charstrings_at, uint32_t fd_array_at,
                      uint32_t private_size, uint32_t private_at, uint32_t vstore_at) {
    ByteVec d = *top_body;
    if (!cff2 && in->cid) {
      dict_int5(d, n);
      dict_op(d, cff_op2(34));
    }
    if (!cff2) {
      dict_int5(d, charset_at);
      dict_op(d, 15);
    }
    dict_int5(d, charstrings_at);
    dict_op(d, 17);
    if (cff2 && in->vstore) {
      dict_int5(d, vstore_at);
      dict_op(d, 24);
    }
    if (in->has_fd_array) {
      dict_int5(d, fd_array_at);
      dict_op(d, cff_op2(36));
    }
    if (write_fd_select_table) {
      dict_int5(d, fd_select_at);
      dict_op(d, cff_op2(37));
    }
    if (!in->has_fd_array && in->fds[0].private_raw && !cff2) {
      dict_int5(d, private_size);
      dict_int5(d, private_at);
      dict_op(d, 18);
    }
    return d;
  };
  auto fd_dicts = [&](const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    std::vector<ByteVec> out;
    for (size_t i = 0; i < fd_bodies.size(); ++i) {
      ByteVec d = fd_bodies[i];
      if (!privates[i].dict.empty() || in->fds[fd_order[i]].private_raw) {
        dict_int5(d, ranges[i].first);
        dict_int5(d, ranges[i].second);
        dict_op(d, 18);
      }
      out.push_back(std::move(d));
    }
    return out;
  };

  // The Top DICT comes before everything it points to, so its size is needed before the first
  // offset can be known.
  const size_t top_size = top_dict(0, 0, 0, 0, 0, 0, 0).size();
  // `pos` walks the table in exactly the order in which it is written below. A part added or moved
  // here must be added or moved there as well; the size comparison at the end catches a difference
  // in total length.
  uint64_t pos = 0;
  ByteVec name_obj(in->name.begin(), in->name.end());
  if (cff2) {
    pos = 5 + top_size;
  } else {
    pos = 4 + index_size({name_obj}, 2) + index_size({ByteVec(top_size)}, 2) + index_size(new_strings, 2);
  }
  pos += index_size(new_gsubrs, cs);
  uint32_t vstore_at = 0, charset_at = 0, fd_select_at = 0, charstrings_at = 0, fd_array_at = 0;
  if (cff2 && in->vstore) vstore_at = uint32_t(pos), pos += in->vstore->size();
  if (!cff2) charset_at = uint32_t(pos), pos += charset.size();
  if (write_fd_select_table) fd_select_at = uint32_t(pos), pos += fd_select_bytes.size();
  charstrings_at = uint32_t(pos);
  pos += index_size(new_charstrings, cs);
  std::vector<std::pair<uint32_t, uint32_t>> private_ranges(privates.size(), {0, 0});
  if (in->has_fd_array) {
    fd_array_at = uint32_t(pos);
    // The ranges are still zero here; only the size matters, and it does not depend on them. The
    // Private DICTs are placed next, which fills the ranges in for the real write.
    pos += index_size(fd_dicts(private_ranges), cs);
  }
  for (size_t i = 0; i < privates.size(); ++i) {
    private_ranges[i] = {uint32_t(privates[i].dict.size()), uint32_t(pos)};
    pos += privates[i].dict.size() + (privates[i].subrs.empty() ? 0 : index_size(privates[i].subrs, cs));
  }
  // A DICT's five-byte integer is a signed 32-bit value, so offsets have to stay below 2^31.
  // Checking the total covers each offset computed above.
  if (pos >= (1ull << 31)) return err(subset_error("subset too large"));

  ByteVec out;
  out.reserve(pos);
  const ByteVec top = top_dict(charset_at, fd_select_at, charstrings_at, fd_array_at, private_ranges[0].first,
                               private_ranges[0].second, vstore_at);
  if (cff2) {
    // CFF2 header: version 2.0, header size 5, then the Top DICT's length, as that DICT is not
    // wrapped in an INDEX.
    out = {2, 0, 5};
    append_be16(out, uint32_t(top.size()));
    out.insert(out.end(), top.begin(), top.end());
  } else {
    // CFF header: version 1.0, header size 4 and an offset size of 4.
    out = {1, 0, 4, 4};
    write_index(out, {name_obj}, 2);
    write_index(out, {top}, 2);
    write_index(out, new_strings, 2);
  }
  write_index(out, new_gsubrs, cs);
  if (cff2 && in->vstore) out.insert(out.end(), in->vstore->begin(), in->vstore->end());
  if (!cff2) out.insert(out.end(), charset.begin(), charset.end());
  if (write_fd_select_table) out.insert(out.end(), fd_select_bytes.begin(), fd_select_bytes.end());
  write_index(out, new_charstrings, cs);
  if (in->has_fd_array) write_index(out, fd_dicts(private_ranges), cs);
  for (const PrivateOut& p : privates) {
    out.insert(out.end(), p.dict.begin(), p.dict.end());
    if (!p.subrs.empty()) write_index(out, p.subrs, cs);
  }
  if (out.size() != pos) return err(subset_error("layout mismatch"));

  // The OpenType tables around the outlines.
  auto table_bytes = [&](const char* tag) { return find_sfnt_table(tables, sfnt_tag(tag)); };
  auto hhea_in = table_bytes("hhea");
  auto head_in = table_bytes("head");
  if (!hhea_in || hhea_in->size() < 36 || !head_in || head_in->size() < 54)
    return err(subset_error("missing head or hhea"));
  const uint16_t long_metrics_in = be16(*hhea_in, 34);
  Bytes hmtx_in = table_bytes("hmtx").value_or(Bytes{});
  std::vector<uint16_t> advances(n);
  std::vector<int16_t> lsbs(n);
  uint16_t advance_max = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint16_t g = order[k];
    advances[k] = glyph_advance_units(tables, g);
    advance_max = std::max(advance_max, advances[k]);
    // Glyphs past the long metrics have only a 2-byte bearing, stored after the 4-byte records.
    // With 3 long metrics, glyph 1 has its bearing at 6 and glyph 5 at 12 + 2 * 2 = 16.
    uint64_t at = g < long_metrics_in ? 4ull * g + 2 : 4ull * long_metrics_in + 2ull * (g - long_metrics_in);
    lsbs[k] = be16s_or(hmtx_in, at);
  }
  // Trailing glyphs with equal advances share the last long record. Advances 500, 600, 600, 600
  // leave 2 long records, so hmtx takes 2 * 4 + 2 * 2 = 12 bytes.
  uint32_t long_metrics = n;
  while (long_metrics > 1 && advances[long_metrics - 1] == advances[long_metrics - 2]) --long_metrics;
  ByteVec hmtx;
  for (uint32_t k = 0; k < n; ++k) {
    if (k < long_metrics) append_be16(hmtx, advances[k]);
    append_be16(hmtx, uint16_t(lsbs[k]));
  }
  ByteVec hhea(hhea_in->begin(), hhea_in->end());
  // Offset 10 is the largest advance and 34 the number of long records; the latter must match the
  // hmtx just built or readers would misplace the bearings.
  store_be16(hhea, 10, advance_max);
  store_be16(hhea, 34, long_metrics);
  ByteVec maxp;
  // Version 0.5 of maxp, the form for CFF outlines, holds nothing but the glyph count.
  append_be32(maxp, 0x00005000);
  append_be16(maxp, n);
  ByteVec post(32, 0);
  if (auto post_in = table_bytes("post"); post_in && post_in->size() >= 32) post.assign(post_in->begin(), post_in->begin() + 32);
  // Version 3.0 carries no glyph names, so the 32-byte header is the whole table. The other
  // fields, such as the italic angle, come from the input, or are zero when it has no usable post
  // table.
  store_be32(post, 0, 0x00030000);
  bool symbol = false;
  ByteVec cmap = build_cmap(kept_mappings(tables, new_id, symbol), symbol);

  std::vector<std::pair<uint32_t, ByteVec>> out_tables;
  out_tables.emplace_back(sfnt_tag(cff2 ? "CFF2" : "CFF "), std::move(out));
  out_tables.emplace_back(sfnt_tag("head"), ByteVec(head_in->begin(), head_in->end()));
  out_tables.emplace_back(sfnt_tag("hhea"), std::move(hhea));
  out_tables.emplace_back(sfnt_tag("hmtx"), std::move(hmtx));
  out_tables.emplace_back(sfnt_tag("maxp"), std::move(maxp));
  out_tables.emplace_back(sfnt_tag("post"), std::move(post));
  out_tables.emplace_back(sfnt_tag("cmap"), std::move(cmap));
  // Copied as they are when present. Input tables not named here are left out of the subset.
  for (const char* tag : {"OS/2", "name", "fvar", "avar"})
    if (auto b = table_bytes(tag)) out_tables.emplace_back(sfnt_tag(tag), ByteVec(b->begin(), b->end()));
  auto file = write_sfnt(sfnt_tag("OTTO"), out_tables);
  if (!file) return err(subset_error("cannot write the font"));
  return std::move(*file);
}

}  // namespace miraloten::font
