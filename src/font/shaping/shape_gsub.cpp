// GSUB lookup application: types 1 to 8 at one buffer index.
#include <algorithm>

#include "font/shaping/shape_layout.h"

namespace miraloten::font {
namespace {

using S = LookupStatus;

// Types 1 to 4 at a covered glyph.
S single(LookupContext& ctx, size_t sub, uint16_t format, uint32_t ci, ShapingGlyph& g) {
  Bytes t = ctx.table();
  if (format == 1) {
    int16_t delta;
    if (!read_i16(t, sub + 4, delta)) return S::Malformed;
    // The sum wraps at 65536, so glyph 65530 with delta 10 becomes glyph 4. The new id goes to
    // note_glyph, as after the other glyph writes in this file; a new kind of substitution has to
    // do the same.
    g.glyph_id = static_cast<uint16_t>(g.glyph_id + delta);
    ctx.note_glyph(g.glyph_id);
    return S::Applied;
  }
  uint16_t count, glyph;
  if (!read_u16(t, sub + 4, count)) return S::Malformed;
  if (ci >= count || !read_u16(t, sub + 6 + 2 * size_t{ci}, glyph)) return S::Malformed;
  g.glyph_id = glyph;
  ctx.note_glyph(glyph);
  return S::Applied;
}

S multiple(LookupContext& ctx, size_t sub, uint32_t ci, GlyphBuffer& buf, size_t index) {
  Bytes t = ctx.table();
  uint16_t seq_count, seq_off, glyph_count;
  if (!read_u16(t, sub + 4, seq_count)) return S::Malformed;
  if (ci >= seq_count || !read_u16(t, sub + 6 + 2 * size_t{ci}, seq_off)) return S::Malformed;
  size_t seq = sub + seq_off;
  // The whole glyph list is checked before the buffer changes, so the be16 reads below need no
  // check of their own and a truncated sequence leaves the buffer as it was.
  if (!read_u16(t, seq, glyph_count) || !fits(t, seq + 2, size_t{2} * glyph_count)) return S::Malformed;
  // An empty sequence deletes the glyph and counts as applied, so callers must expect a shorter
  // buffer.
  if (glyph_count == 0) {
    buf.erase(index);
    return S::Applied;
  }
  // A sequence whose output the same lookup expands again would grow the
  // buffer without end: past the cap, the stage is malformed.
  if (buf.size() + glyph_count - 1 > ctx.max_glyphs()) return S::Malformed;
  // Copied before the first write, so the inserted records take the cluster, code point and other
  // fields of the original and then get their own glyph ids. Three output glyphs need two copies.
  ShapingGlyph original = buf[index];
  buf[index].glyph_id = be16(t, seq + 2);
  ctx.note_glyph(buf[index].glyph_id);
  if (glyph_count > 1) {
    buf.insert(index + 1, glyph_count - 1u, original);
    for (size_t k = 1; k < glyph_count; ++k) {
      buf[index + k].glyph_id = be16(t, seq + 2 + 2 * k);
      ctx.note_glyph(buf[index + k].glyph_id);
    }
  }
  return S::Applied;
}

S alternate(LookupContext& ctx, size_t sub, uint32_t ci, ShapingGlyph& g) {
  Bytes t = ctx.table();
  uint16_t set_count, set_off, glyph_count, glyph;
  if (!read_u16(t, sub + 4, set_count)) return S::Malformed;
  if (ci >= set_count || !read_u16(t, sub + 6 + 2 * size_t{ci}, set_off)) return S::Malformed;
  if (!read_u16(t, sub + set_off, glyph_count)) return S::Malformed;
  // An empty set leaves the glyph alone; otherwise the first alternate is taken.
  if (glyph_count == 0) return S::NotApplied;
  if (!read_u16(t, sub + set_off + 2, glyph)) return S::Malformed;
  g.glyph_id = glyph;
  ctx.note_glyph(glyph);
  return S::Applied;
}

// Ligatures are tried in the font's order and the first match wins, so a longer one is reached
// only if it is listed before a shorter one that also matches.
S ligature(LookupContext& ctx, const LookupFlags& flags, size_t sub, uint32_t ci, GlyphBuffer& buf, size_t index,
           unsigned depth) {
  Bytes t = ctx.table();
  uint16_t set_count, set_off, lig_count;
  if (!read_u16(t, sub + 4, set_count)) return S::Malformed;
  if (ci >= set_count || !read_u16(t, sub + 6 + 2 * size_t{ci}, set_off)) return S::Malformed;
  size_t set = sub + set_off;
  if (!read_u16(t, set, lig_count)) return S::Malformed;
  std::vector<uint32_t>& pos = ctx.positions_at(depth);
  // The positions after the index that the lookup does not skip, found as
  // far as a Ligature needs them and shared by the Ligatures of the set.
  std::vector<uint32_t>& seen = ctx.scratch();
  seen.assign(1, static_cast<uint32_t>(index));
  bool buffer_ends = false;
  // Grows `seen` until it has an entry k, or returns false at the buffer's end; buffer_ends keeps
  // later calls from scanning again. With index 3 and a skipped glyph at 4, `seen` becomes 3, 5.
  auto position = [&](size_t k) -> bool {
    while (seen.size() <= k && !buffer_ends) {
      size_t i = seen.back();
      do {
        if (++i >= buf.size()) {
          buffer_ends = true;
          return false;
        }
      } while (ctx.skip(buf[i], flags));
      seen.push_back(static_cast<uint32_t>(i));
    }
    return seen.size() > k;
  };
  // With the face's plans: when every Ligature of the set can be read and the
  // next glyph is no Ligature's second component, none matches.
  if (const TablePlans* plans = ctx.plans()) {
    if (const GlyphDigest* seconds = plans->ligature_seconds(set)) {
      // Having no second glyph at all also rules out the set, because the loop below passes over
      // ligatures with fewer than two components.
      if (!position(1) || !seconds->may_have(buf[seen[1]].glyph_id)) return S::NotApplied;
    }
  }
  for (size_t l = 0; l < lig_count; ++l) {
    uint16_t lig_off, lig_glyph, comp_count;
    if (!read_u16(t, set + 2 + 2 * l, lig_off)) return S::Malformed;
    size_t lig = set + lig_off;
    if (!read_u16(t, lig, lig_glyph) || !read_u16(t, lig + 2, comp_count)) return S::Malformed;
    if (comp_count < 2) continue;
    bool same = true;
    if (fits(t, lig + 4, size_t{2} * (comp_count - 1u))) {
      // Every component can be read: comparing as the positions are found
      // decides the same as finding them all first.
      for (size_t k = 1; k < comp_count && same; ++k) same = position(k) && be16(t, lig + 2 + 2 * k) == buf[seen[k]].glyph_id;
    } else {
      // Running out of glyphs is a mismatch, even when the components cannot all be read. The
      // table counts as malformed only if the glyphs are there and match up to the unreadable
      // component.
      if (!position(comp_count - 1u)) continue;
      for (size_t k = 1; k < comp_count && same; ++k) {
        uint16_t c;
        if (!read_u16(t, lig + 4 + 2 * (k - 1), c)) return S::Malformed;
        same = c == buf[seen[k]].glyph_id;
      }
    }
    if (!same) continue;
    pos.assign(seen.begin(), seen.begin() + comp_count);

    size_t first = pos.front(), last = pos.back();
    uint32_t cluster = UINT32_MAX;
    // The range takes in the skipped glyphs too: clusters 4, 5 and 6 all become 4, so a mark in
    // between stays with the ligature.
    for (size_t i = first; i <= last; ++i) cluster = std::min(cluster, buf[i].cluster);
    for (size_t i = first; i <= last; ++i) buf[i].cluster = cluster;
    // A new id is the cluster plus one, as 0 means no ligature; the largest cluster is used
    // unchanged so that the sum does not wrap to 0. A first glyph that already has an id keeps it,
    // so marks stamped with that id still match.
    uint32_t lig_id = buf[index].ligature_id != 0 ? buf[index].ligature_id
                                                  : (cluster == UINT32_MAX ? UINT32_MAX : cluster + 1);
    uint32_t counter = 0;
    // Counts original components, so a component that is itself a ligature adds all its parts: a
    // 2-part ligature, a mark and a plain glyph stamp the mark with 2 and end at 3. Marks after
    // the last component are not stamped, since `next` is then the position right after it.
    for (size_t k = 0; k < pos.size(); ++k) {
      uint16_t cc = buf[pos[k]].component_count;
      counter = std::min<uint32_t>(counter + (cc == 0 ? 1 : cc), 65535);
      size_t next = k + 1 < pos.size() ? pos[k + 1] : pos[k] + 1;
      for (size_t i = pos[k] + 1; i < next; ++i) {
        if (ctx.is_mark(buf[i].code_point, buf[i].glyph_id)) {
          buf[i].ligature_id = lig_id;
          buf[i].ligature_component = static_cast<uint16_t>(counter);
        }
      }
    }
    ShapingGlyph& g = buf[index];
    g.glyph_id = lig_glyph;
    ctx.note_glyph(lig_glyph);
    g.ligature_id = lig_id;
    g.ligature_component = 0;
    g.component_count = static_cast<uint16_t>(counter);
    // Erasing from the back keeps the positions still to be erased valid. The loop stops before
    // pos[0], which holds the ligature.
    for (size_t k = pos.size(); k-- > 1;) buf.erase(pos[k]);
    return S::Applied;
  }
  return S::NotApplied;
}

S reverse_chain(LookupContext& ctx, const LookupFlags& flags, size_t sub, GlyphBuffer& buf, size_t index) {
  Bytes t = ctx.table();
  uint16_t format, cov;
  if (!read_u16(t, sub, format)) return S::Malformed;
  if (format != 1) return S::NotApplied;
  if (!read_u16(t, sub + 2, cov)) return S::Malformed;
  std::optional<uint32_t> ci = ctx.coverage(sub + cov, buf[index].glyph_id);
  if (!ci) return S::NotApplied;
  uint16_t count;
  size_t p = sub + 4;
  if (!read_u16(t, p, count) || !fits(t, p + 2, size_t{2} * count)) return S::Malformed;
  size_t i = index;
  // Backtrack coverages start with the glyph nearest `index` and go outward, so `i` carries on
  // from one to the next. Running off the buffer's start means no match.
  for (size_t k = 0; k < count; ++k) {
    do {
      if (i == 0) return S::NotApplied;
      --i;
    } while (ctx.skip(buf[i], flags));
    if (!ctx.coverage(sub + be16(t, p + 2 + 2 * k), buf[i].glyph_id)) return S::NotApplied;
  }
  // The arrays follow each other with varying lengths, so `p` steps over a count and its offsets:
  // 2 backtrack entries put the lookahead count at sub + 10.
  p += 2 + size_t{2} * count;
  if (!read_u16(t, p, count) || !fits(t, p + 2, size_t{2} * count)) return S::Malformed;
  i = index;
  for (size_t k = 0; k < count; ++k) {
    do {
      if (++i >= buf.size()) return S::NotApplied;
    } while (ctx.skip(buf[i], flags));
    if (!ctx.coverage(sub + be16(t, p + 2 + 2 * k), buf[i].glyph_id)) return S::NotApplied;
  }
  p += 2 + size_t{2} * count;
  uint16_t glyph;
  if (!read_u16(t, p, count)) return S::Malformed;
  // Substitutes are indexed by the Coverage index of the glyph being replaced, and nothing is
  // written until the whole context has matched.
  if (*ci >= count || !read_u16(t, p + 2 + 2 * size_t{*ci}, glyph)) return S::Malformed;
  buf[index].glyph_id = glyph;
  ctx.note_glyph(glyph);
  return S::Applied;
}

}  // namespace

LookupStatus apply_gsub_lookup_at(LookupContext& ctx, size_t lookup, GlyphBuffer& buf, size_t index, unsigned depth) {
  if (depth >= kMaxLookupDepth || index >= buf.size()) return S::NotApplied;
  LookupHeader h;
  if (!read_lookup_header(ctx.table(), lookup, h)) return S::Malformed;
  if (ctx.skip(buf[index], h.flags)) return S::NotApplied;
  for (size_t s = 0; s < h.subtable_count; ++s) {
    size_t off = be16(ctx.table(), h.subtables + 2 * s);
    S r = apply_gsub_subtable(ctx, h.type, h.flags, lookup + off, buf, index, depth);
    if (r != S::NotApplied) return r;
  }
  return S::NotApplied;
}

LookupStatus apply_gsub_subtable(LookupContext& ctx, uint16_t type, const LookupFlags& flags, size_t sub,
                                 GlyphBuffer& buf, size_t index, unsigned depth) {
  Bytes t = ctx.table();
  // Extensions are followed by changing this call's own copies of type, sub and depth. Nested
  // lookups start from the raised depth, so hops count towards kMaxLookupDepth.
  for (unsigned hops = 0; type == 7; ++hops) {
    if (hops == kMaxExtensionHops) return S::Malformed;
    uint16_t format;
    uint32_t off;
    if (!read_u16(t, sub, format)) return S::Malformed;
    if (format != 1) return S::NotApplied;
    if (!read_u16(t, sub + 2, type) || !read_u32(t, sub + 4, off)) return S::Malformed;
    sub += off;
    ++depth;
  }
  if (type < 1 || type > 8) return S::NotApplied;
  if (index >= buf.size()) return S::NotApplied;
  // Contextual types leave before the Coverage read below, because in their Format 3 the field at
  // sub + 2 is a count.
  if (type == 5 || type == 6) {
    return apply_context_subtable(ctx, sub, type == 6, buf, index, flags, depth,
                                  [&](const RuleMatch& m, std::vector<uint32_t>& positions) {
                                    return apply_nested_gsub_lookups(ctx, m.records_offset, m.record_count, positions,
                                                                     buf, depth);
                                  });
  }
  if (type == 8) return reverse_chain(ctx, flags, sub, buf, index);
  uint16_t format, cov;
  if (!read_u16(t, sub, format) || !read_u16(t, sub + 2, cov)) return S::Malformed;
  std::optional<uint32_t> ci = ctx.coverage(sub + cov, buf[index].glyph_id);
  if (!ci) return S::NotApplied;
  switch (type) {
    case 1:
      return format == 1 || format == 2 ? single(ctx, sub, format, *ci, buf[index]) : S::NotApplied;
    case 2:
      return format == 1 ? multiple(ctx, sub, *ci, buf, index) : S::NotApplied;
    case 3:
      return format == 1 ? alternate(ctx, sub, *ci, buf[index]) : S::NotApplied;
    default:
      return format == 1 ? ligature(ctx, flags, sub, *ci, buf, index, depth) : S::NotApplied;
  }
}

LookupStatus apply_nested_gsub_lookups(LookupContext& ctx, size_t records, uint16_t count,
                                       std::vector<uint32_t>& positions, GlyphBuffer& buf, unsigned depth) {
  LookupRecords list{ctx.table(), records, count};
  if (S s = list.check(); s != S::Applied) return s;
  bool applied = false;
  for (size_t r = 0; r < count; ++r) {
    uint16_t seq_index = list.sequence_index(r);
    if (seq_index >= positions.size()) return S::Malformed;
    // The position is read afresh for each record, since earlier ones may have moved it. One that
    // is now past the buffer's end is passed over, not treated as malformed.
    size_t p = positions[seq_index];
    if (p >= buf.size()) continue;
    std::optional<size_t> lookup = list.lookup(r);
    if (!lookup) return S::Malformed;
    size_t before = buf.size();
    S s = apply_gsub_lookup_at(ctx, *lookup, buf, p, depth + 1);
    if (s == S::Malformed) return S::Malformed;
    if (s != S::Applied) continue;
    applied = true;
    size_t after = buf.size();
    // Later positions follow the change in length. From 2, 3, 5, growth by 2 at the first gives 2,
    // 5, 7, and a ligature of the glyphs at 2 and 3 gives 2, 2, 4. Inserted glyphs get no position
    // of their own.
    for (size_t k = seq_index + 1u; k < positions.size(); ++k) {
      if (after >= before) {
        uint64_t v = uint64_t{positions[k]} + (after - before);
        if (v > UINT32_MAX) return S::Malformed;
        positions[k] = static_cast<uint32_t>(v);
      } else {
        size_t d = before - after;
        size_t v = positions[k] >= d ? positions[k] - d : 0;
        // Clamping to `p` keeps a position inside the removed stretch from landing before the
        // glyph just changed.
        positions[k] = static_cast<uint32_t>(std::max(v, p));
      }
    }
  }
  return applied ? S::Applied : S::NotApplied;
}

}  // namespace miraloten::font
