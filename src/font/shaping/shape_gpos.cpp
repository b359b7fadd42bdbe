// GPOS lookup application: types 1 to 9 at one buffer index. Positioning
// changes advances, offsets and attachments, never the buffer's length.
#include <algorithm>

#include "font/shaping/shape_layout.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::font {
namespace {

using S = LookupStatus;

// The low byte has one bit for each 16-bit field present, so the size is twice the number of set
// bits; the high byte adds nothing. Format 0x0005 has two bits set and so takes 4 bytes.
size_t value_record_size(uint16_t format) {
  unsigned v = format & 0xFF;  // the set bits among 0 to 7, without a library call
  v = v - ((v >> 1) & 0x55);
  v = (v & 0x33) + ((v >> 2) & 0x33);
  return 2 * ((v + (v >> 4)) & 0x0F);
}

// Format 1 has one record at sub + 6 shared by the whole Coverage, while Format 2 has a count
// there and then one record per Coverage index. With vf 0x0004 a record is 2 bytes, so index 3 is
// read at sub + 8 + 6.
S single_adjust(LookupContext& ctx, size_t sub, uint16_t format, uint32_t ci, GlyphBuffer& buf, size_t index) {
  Bytes t = ctx.table();
  uint16_t vf;
  if (!read_u16(t, sub + 4, vf)) return S::Malformed;
  size_t rec = sub + 6;
  if (format == 2) {
    uint16_t count;
    if (!read_u16(t, sub + 6, count)) return S::Malformed;
    if (ci >= count) return S::Malformed;
    rec = sub + 8 + ci * value_record_size(vf);
  }
  bool whole = apply_value_record(t, rec, vf, buf[index]);
  // A failed read can leave earlier fields already added to the glyph, so the advance is reported
  // as changed whatever the outcome.
  ctx.advance_changed(index);
  return whole ? S::Applied : S::Malformed;
}

// The first of two glyphs after `index` that the flags do not skip, or the
// buffer's size.
size_t pair_partner(LookupContext& ctx, const LookupFlags& flags, const GlyphBuffer& buf, size_t index) {
  size_t second = index + 1;
  while (second < buf.size() && ctx.skip(buf[second], flags)) ++second;
  return second;
}

// The PairValueRecord a pair subtable holds for (first, second), read
// without touching the buffer.
// `dense`, when given, answers Coverage and class questions from arrays.
PairHit find_pair(LookupContext& ctx, size_t sub, uint16_t format, uint16_t first, uint16_t second,
                  const LookupPlan::PairTables* dense = nullptr) {
  Bytes t = ctx.table();
  PairHit hit;
  uint16_t cov;
  if (!read_u16(t, sub + 2, cov)) return hit.fail();
  std::optional<uint32_t> ci;
  // The dense array holds the Coverage index plus one, so 0 stands for an uncovered glyph and 4
  // for index 3. A glyph past the array's end is looked up in the font's table instead.
  if (dense && first < dense->coverage.size()) {
    if (dense->coverage[first]) ci = dense->coverage[first] - 1;
  } else {
    ci = ctx.coverage(sub + cov, first);
  }
  if (!ci) return hit;
  if (!read_u16(t, sub + 4, hit.vf1) || !read_u16(t, sub + 6, hit.vf2)) return hit.fail();
  size_t size1 = value_record_size(hit.vf1), size2 = value_record_size(hit.vf2);
  if (format == 1) {
    uint16_t set_count, set_off, pair_count;
    if (!read_u16(t, sub + 8, set_count)) return hit.fail();
    if (*ci >= set_count || !read_u16(t, sub + 10 + 2 * size_t{*ci}, set_off)) return hit.fail();
    size_t set = sub + set_off;
    if (!read_u16(t, set, pair_count)) return hit.fail();
    size_t stride = 2 + size1 + size2;
    size_t found = SIZE_MAX;
    if (ctx.sorted_records(set + 2, pair_count, stride)) {
      // Records sorted by their second glyph: bisection finds the same record
      // as the scan from the start.
      const uint8_t* base = t.data() + set + 2;
      size_t lo = 0, hi = pair_count;
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        // This read has no bounds check, so the branch relies on sorted_records having accepted
        // pair_count records of this stride.
        uint16_t g = static_cast<uint16_t>((base[mid * stride] << 8) | base[mid * stride + 1]);
        if (g == second) {
          found = mid;
          break;
        }
        if (g < second) lo = mid + 1;
        else hi = mid;
      }
    } else {
      for (size_t k = 0; k < pair_count; ++k) {
        uint16_t g;
        if (!read_u16(t, set + 2 + k * stride, g)) return hit.fail();
        if (g == second) {
          found = k;
          break;
        }
      }
    }
    if (found == SIZE_MAX) return hit;
    // The first 2 skips the pair count and the last 2 the second glyph's id: record 2 with stride
    // 6 gives set + 2 + 12 + 2 = set + 16.
    hit.rec = set + 2 + found * stride + 2;
  } else {
    uint16_t cd1, cd2, class1_count, class2_count;
    if (!read_u16(t, sub + 8, cd1) || !read_u16(t, sub + 10, cd2) || !read_u16(t, sub + 12, class1_count) ||
        !read_u16(t, sub + 14, class2_count)) {
      return hit.fail();
    }
    uint16_t c1 = dense && first < dense->class1.size() ? dense->class1[first] : ctx.class_of(sub + cd1, first).value_or(0);
    uint16_t c2 =
        dense && second < dense->class2.size() ? dense->class2[second] : ctx.class_of(sub + cd2, second).value_or(0);
    if (c1 >= class1_count || c2 >= class2_count) return hit.fail();
    // The matrix is stored row by row, one row per first class. With 5 second classes and 2 bytes
    // per cell, c1 = 2 and c2 = 3 give cell 13, at sub + 16 + 26. The check above keeps c2 from
    // running into the next row.
    hit.rec = sub + 16 + (size_t{c1} * class2_count + c2) * (size1 + size2);
  }
  // In Format 2 a covered first glyph with both classes in range gets here even when the cell's
  // values are zero, so later subtables are not tried for that pair.
  hit.status = S::Applied;
  return hit;
}

// Finding and applying are split so that a hit kept by apply_pair_lookup can be applied again at
// other indexes. The two value records lie back to back. When the second fails, the change to the
// first glyph stays.
S apply_pair(LookupContext& ctx, const PairHit& hit, GlyphBuffer& buf, size_t index, size_t second) {
  if (hit.status != S::Applied) return hit.status;
  Bytes t = ctx.table();
  bool ok = apply_value_record(t, hit.rec, hit.vf1, buf[index]);
  ctx.advance_changed(index);
  if (!ok) return S::Malformed;
  ok = apply_value_record(t, hit.rec + value_record_size(hit.vf1), hit.vf2, buf[second]);
  ctx.advance_changed(second);
  return ok ? S::Applied : S::Malformed;
}

S pair_adjust(LookupContext& ctx, const LookupFlags& flags, size_t sub, uint16_t format, GlyphBuffer& buf,
              size_t index) {
  size_t second = pair_partner(ctx, flags, buf, index);
  if (second >= buf.size()) return S::NotApplied;
  return apply_pair(ctx, find_pair(ctx, sub, format, buf[index].glyph_id, buf[second].glyph_id), buf, index, second);
}

// Joins the entry anchor of the glyph at `index` to the exit anchor of the nearest earlier glyph
// the flags do not skip. Both must be in the same Coverage, or the subtable does not apply.
S cursive(LookupContext& ctx, const LookupFlags& flags, size_t sub, GlyphBuffer& buf, size_t index) {
  Bytes t = ctx.table();
  uint16_t cov, count;
  if (!read_u16(t, sub + 2, cov)) return S::Malformed;
  std::optional<uint32_t> ci = ctx.coverage(sub + cov, buf[index].glyph_id);
  if (!ci || index == 0) return S::NotApplied;
  size_t prev = index;
  do {
    if (prev == 0) return S::NotApplied;
    --prev;
  } while (ctx.skip(buf[prev], flags));
  std::optional<uint32_t> pi = ctx.coverage(sub + cov, buf[prev].glyph_id);
  if (!pi) return S::NotApplied;
  if (!read_u16(t, sub + 4, count)) return S::Malformed;
  if (*ci >= count || *pi >= count) return S::Malformed;
  uint16_t entry_off, exit_off;
  // A record is an entry offset followed by an exit offset, 4 bytes in all. Index 2 has its entry
  // at sub + 14 and index 1 its exit at sub + 12.
  if (!read_u16(t, sub + 6 + 4 * size_t{*ci}, entry_off) || !read_u16(t, sub + 6 + 4 * size_t{*pi} + 2, exit_off))
    return S::Malformed;
  if (entry_off == 0 || exit_off == 0) return S::NotApplied;
  std::optional<Anchor> entry = read_anchor(t, sub + entry_off);
  std::optional<Anchor> exit = read_anchor(t, sub + exit_off);
  if (!entry || !exit) return S::Malformed;
  ShapingGlyph& p = buf[prev];
  ShapingGlyph& c = buf[index];
  if (!ctx.rtl()) {
    // The previous advance now ends at the exit anchor, and the current glyph moves back so that
    // its entry lies on the pen. With exit x 500, entry x 20, no offsets and an advance of 600,
    // the advances become 500 and 580 and x_offset becomes -20. The advance uses the old x_offset,
    // so it must be computed before that is overwritten.
    p.x_advance = exit->x + p.x_offset;
    c.x_advance -= entry->x + c.x_offset;
    c.x_offset = -entry->x;
  } else {
    p.x_advance -= exit->x + p.x_offset;
    p.x_offset = -exit->x;
    c.x_advance = entry->x + c.x_offset;
  }
  ctx.advance_changed(prev);
  // The lookup's flag, not the run's direction, decides which glyph hangs from the other. y_offset
  // holds just the height difference to the parent: exit y 100 and entry y 40 give the current
  // glyph 60, or with the flag set the previous glyph -60.
  if (!(flags.flag & kRightToLeft)) {
    c.cursive_parent = static_cast<uint32_t>(prev);
    c.y_offset = exit->y - entry->y;
  } else {
    p.cursive_parent = static_cast<uint32_t>(index);
    p.y_offset = entry->y - exit->y;
  }
  return S::Applied;
}

// Types 4 (mark-to-base), 5 (mark-to-ligature) and 6 (mark-to-mark).
S mark_attach(LookupContext& ctx, uint16_t type, size_t sub, GlyphBuffer& buf, size_t index) {
  Bytes t = ctx.table();
  uint16_t mark_cov, base_cov, class_count, mark_array, base_array;
  if (!read_u16(t, sub + 2, mark_cov)) return S::Malformed;
  std::optional<uint32_t> mi = ctx.coverage(sub + mark_cov, buf[index].glyph_id);
  if (!mi) return S::NotApplied;
  // This also keeps index - 1 below from wrapping for type 6.
  if (type != 4 && index == 0) return S::NotApplied;
  ctx.prepare_mark_search(buf);
  size_t base;
  // Mark-to-mark takes the record directly before, without consulting the lookup's flags, and
  // gives up unless that is a mark.
  if (type == 6) {
    base = index - 1;
    if (!ctx.is_mark(buf[base].code_point, buf[base].glyph_id)) return S::NotApplied;
  } else if (type == 4 && canonical_combining_class(buf[index].code_point) == 0) {
    base = ctx.first_non_mark_of_cluster(buf, index);
    if (base == ShapingGlyph::kNone) base = ctx.non_mark_before(index);
  } else {
    base = ctx.non_mark_before(index);
  }
  if (base == ShapingGlyph::kNone) return S::NotApplied;
  if (!read_u16(t, sub + 4, base_cov)) return S::Malformed;
  std::optional<uint32_t> bi = ctx.coverage(sub + base_cov, buf[base].glyph_id);
  if (!bi) return S::NotApplied;
  if (!read_u16(t, sub + 6, class_count) || !read_u16(t, sub + 8, mark_array) || !read_u16(t, sub + 10, base_array))
    return S::Malformed;
  std::optional<MarkRecord> mark = read_mark_record(t, sub + mark_array, *mi);
  if (!mark || mark->mark_class >= class_count) return S::Malformed;
  size_t array = sub + base_array;
  uint16_t count, anchor_off;
  if (!read_u16(t, array, count)) return S::Malformed;
  if (*bi >= count) return S::Malformed;
  size_t anchor_base = array;  // what the anchor offset is relative to
  size_t entry;
  // For ligatures the array entry leads to a table of its own, with a component count and one row
  // of anchors per component. Anchor offsets then count from that table, so anchor_base moves with
  // it.
  if (type == 5) {
    uint16_t attach_off, components;
    if (!read_u16(t, array + 2 + 2 * size_t{*bi}, attach_off)) return S::Malformed;
    if (attach_off == 0) return S::NotApplied;
    anchor_base = array + attach_off;
    if (!read_u16(t, anchor_base, components)) return S::Malformed;
    if (components == 0) return S::NotApplied;
    const ShapingGlyph& m = buf[index];
    size_t component = components - 1u;
    // The GSUB ligature step stamps marks with the ligature's id and a component number from 1. A
    // matching mark on component 2 of 3 uses row 1; with 2 classes and class 1 its offset is at
    // anchor_base + 2 + 6. Without a matching stamp the mark goes to the last component.
    if (m.ligature_id != 0 && m.ligature_id == buf[base].ligature_id && m.ligature_component != 0)
      component = std::min<size_t>(m.ligature_component - 1u, components - 1u);
    entry = anchor_base + 2 + 2 * (component * class_count + mark->mark_class);
  } else {
    entry = array + 2 + 2 * (size_t{*bi} * class_count + mark->mark_class);
  }
  if (!read_u16(t, entry, anchor_off)) return S::Malformed;
  if (anchor_off == 0) return S::NotApplied;
  std::optional<Anchor> base_anchor = read_anchor(t, anchor_base + anchor_off);
  if (!base_anchor) return S::Malformed;
  attach_mark(ctx, buf, base, index, *base_anchor, mark->anchor);
  return S::Applied;
}

}  // namespace

// Decides a pair across the lookup's subtables and keeps the decision, so a known pair needs just
// the positioning. Testing the glyph at `index` against the flags is left to the caller.
LookupStatus apply_pair_lookup(LookupContext& ctx, LookupFilter& filter, GlyphBuffer& buf, size_t index) {
  size_t second = pair_partner(ctx, filter.flags(), buf, index);
  if (second >= buf.size()) return S::NotApplied;
  uint16_t first_glyph = buf[index].glyph_id, second_glyph = buf[second].glyph_id;
  bool known;
  PairHit& hit = filter.pair_memo(first_glyph, second_glyph, known);
  if (!known) {
    // `hit` is a reference, so the outcome is written into the memo itself, be it a match, a
    // malformed table or the default left when no subtable holds the pair.
    hit = PairHit{};
    const std::vector<LookupPlan::PairTables>& dense = filter.pair_tables();
    for (size_t k = 0; k < filter.subtables().size(); ++k) {
      const LookupFilter::Subtable& st = filter.subtables()[k];
      uint16_t format = be16(ctx.table(), st.offset);
      if (format != 1 && format != 2) continue;
      hit = find_pair(ctx, st.offset, format, first_glyph, second_glyph, k < dense.size() ? &dense[k] : nullptr);
      if (hit.status != S::NotApplied) break;
    }
  }
  return apply_pair(ctx, hit, buf, index, second);
}

// Fields are packed in bit order and absent ones take no room: 0x0005 has x_offset at `offset` and
// x_advance at offset + 2. On false, the fields read so far have already been added.
bool apply_value_record(Bytes t, size_t offset, uint16_t format, ShapingGlyph& g) {
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (!(format & (1u << bit))) continue;
    int16_t v;
    if (!read_i16(t, offset, v)) return false;
    offset += 2;
    switch (bit) {
      case 0: g.x_offset += v; break;
      case 1: g.y_offset += v; break;
      case 2: g.x_advance += v; break;
      case 3: g.y_advance += v; break;
      // Bits 4 to 7 stand for device offsets. They are not used, but reading them means a record
      // cut short by the table's end is still reported.
      default: break;
    }
  }
  return true;
}

std::optional<Anchor> read_anchor(Bytes t, size_t offset) {
  uint16_t format;
  int16_t x, y;
  if (!read_u16(t, offset, format) || format < 1 || format > 3) return std::nullopt;
  if (!read_i16(t, offset + 2, x) || !read_i16(t, offset + 4, y)) return std::nullopt;
  return Anchor{x, y};
}

std::optional<MarkRecord> read_mark_record(Bytes t, size_t mark_array, uint32_t mark_index) {
  uint16_t count, mark_class, anchor_off;
  if (!read_u16(t, mark_array, count) || mark_index >= count) return std::nullopt;
  // Record 2 lies at mark_array + 10. Its anchor offset counts from the start of the mark array,
  // not from the record.
  size_t rec = mark_array + 2 + 4 * size_t{mark_index};
  if (!read_u16(t, rec, mark_class) || !read_u16(t, rec + 2, anchor_off)) return std::nullopt;
  std::optional<Anchor> a = read_anchor(t, mark_array + anchor_off);
  if (!a) return std::nullopt;
  return MarkRecord{mark_class, *a};
}

void attach_mark(LookupContext& ctx, GlyphBuffer& buf, size_t base, size_t mark, Anchor base_anchor,
                 Anchor mark_anchor) {
  ShapingGlyph& m = buf[mark];
  const ShapingGlyph& b = buf[base];
  m.mark_base = static_cast<uint32_t>(base);
  m.mark_anchor_dx = base_anchor.x - mark_anchor.x;
  m.mark_anchor_dy = base_anchor.y - mark_anchor.y;
  // Pen of the base minus pen of the mark: the advances between them, with
  // the sign of the run's direction.
  int64_t between = ctx.rtl() ? ctx.advance_sum(buf, base + 1, mark + 1) : -ctx.advance_sum(buf, base, mark);
  m.x_offset = static_cast<int32_t>(b.x_offset + m.mark_anchor_dx + between);
  m.y_offset = b.y_offset + m.mark_anchor_dy;
}

// The first subtable that applies or is malformed ends the lookup. The depth limit stops
// contextual lookups that call each other in a circle, and reaching it counts as not applied.
LookupStatus apply_gpos_lookup_at(LookupContext& ctx, size_t lookup, GlyphBuffer& buf, size_t index, unsigned depth) {
  if (depth >= kMaxLookupDepth || index >= buf.size()) return S::NotApplied;
  Bytes t = ctx.table();
  LookupHeader h;
  if (!read_lookup_header(t, lookup, h)) return S::Malformed;
  if (ctx.skip(buf[index], h.flags)) return S::NotApplied;
  for (size_t s = 0; s < h.subtable_count; ++s) {
    size_t sub = lookup + be16(t, h.subtables + 2 * s);
    uint16_t type = h.type;
    unsigned sub_depth = depth;
    bool usable = true;
    // An extension replaces the type and moves `sub` by a 32-bit offset from itself; the new type
    // may be 9 again, hence the loop and its cap. A hop also uses up depth: from depth 1, one hop
    // makes 2, so nested lookups run at 3.
    for (unsigned hops = 0; type == 9; ++hops) {
      uint16_t format;
      uint32_t ext;
      if (hops == kMaxExtensionHops) return S::Malformed;
      if (!read_u16(t, sub, format)) return S::Malformed;
      if (format != 1) {
        usable = false;
        break;
      }
      if (!read_u16(t, sub + 2, type) || !read_u32(t, sub + 4, ext)) return S::Malformed;
      sub += ext;
      ++sub_depth;
    }
    if (!usable || type < 1 || type > 8) continue;
    S r = apply_gpos_subtable(ctx, type, h.flags, sub, buf, index, sub_depth);
    if (r != S::NotApplied) return r;
  }
  return S::NotApplied;
}

// Expects a type from 1 to 8 with extensions already resolved, since whatever is left at the end
// goes to mark_attach.
LookupStatus apply_gpos_subtable(LookupContext& ctx, uint16_t type, const LookupFlags& flags, size_t sub,
                                 GlyphBuffer& buf, size_t index, unsigned depth) {
  Bytes t = ctx.table();
  uint16_t format;
  if (!read_u16(t, sub, format)) return S::Malformed;
  if (type == 7 || type == 8) {
    return apply_context_subtable(ctx, sub, type == 8, buf, index, flags, depth,
                                  [&](const RuleMatch& m, std::vector<uint32_t>& positions) {
                                    return apply_nested_gpos_lookups(ctx, m.records_offset, m.record_count, positions,
                                                                     buf, depth);
                                  });
  }
  if (type == 2) return format == 1 || format == 2 ? pair_adjust(ctx, flags, sub, format, buf, index) : S::NotApplied;
  if (!(format == 1 || (type == 1 && format == 2))) return S::NotApplied;
  if (type == 1) {
    uint16_t cov;
    if (!read_u16(t, sub + 2, cov)) return S::Malformed;
    std::optional<uint32_t> ci = ctx.coverage(sub + cov, buf[index].glyph_id);
    return ci ? single_adjust(ctx, sub, format, *ci, buf, index) : S::NotApplied;
  }
  if (type == 3) return cursive(ctx, flags, sub, buf, index);
  return mark_attach(ctx, type, sub, buf, index);
}

// The positions can stay constant because positioning adds and removes no records;
// apply_nested_gsub_lookups has to shift them. A malformed record ends the loop but leaves earlier
// adjustments in place.
LookupStatus apply_nested_gpos_lookups(LookupContext& ctx, size_t records, uint16_t count,
                                       const std::vector<uint32_t>& positions, GlyphBuffer& buf, unsigned depth) {
  LookupRecords list{ctx.table(), records, count};
  if (S s = list.check(); s != S::Applied) return s;
  bool applied = false;
  for (size_t r = 0; r < count; ++r) {
    uint16_t seq_index = list.sequence_index(r);
    if (seq_index >= positions.size()) return S::Malformed;
    std::optional<size_t> lookup = list.lookup(r);
    if (!lookup) return S::Malformed;
    S s = apply_gpos_lookup_at(ctx, *lookup, buf, positions[seq_index], depth + 1);
    if (s == S::Malformed) return S::Malformed;
    applied |= s == S::Applied;
  }
  return applied ? S::Applied : S::NotApplied;
}

}  // namespace miraloten::font
