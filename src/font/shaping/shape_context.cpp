// Sequence context and chained sequence context matching, shared by GSUB
// types 5 and 6 and GPOS types 7 and 8 (the subtable layouts are the same).
#include "font/shaping/shape_layout.h"

namespace miraloten::font {
namespace {

using Kind = RuleMatch::Kind;

// Malformed and NoMatch must stay distinct: match_rule_sets tries the next rule after NoMatch but
// hands Malformed straight back, and the feature stages turn a malformed lookup into a failed
// stage.
RuleMatch malformed() { return RuleMatch{Kind::Malformed, 0, 0}; }
RuleMatch no_match() { return RuleMatch{Kind::NoMatch, 0, 0}; }

// How a sequence entry is compared with a glyph.
enum class Compare { Glyph, Class, Coverage };

struct Sequence {
  Compare compare;
  size_t classdef = 0;  // ClassDef offset (Class)
  // Compare::Coverage entries are offsets from the start of the subtable, not from the array that
  // holds them.
  size_t base = 0;      // what Coverage offsets are relative to (Coverage)
};

// Entry `k` of the sequence array at `array` against a glyph; -1 when the
// entry cannot be read, else 0 or 1.
int entry_matches(LookupContext& ctx, const Sequence& seq, size_t array, size_t k, uint16_t glyph) {
  uint16_t v;
  if (!read_u16(ctx.table(), array + 2 * k, v)) return -1;
  switch (seq.compare) {
    case Compare::Glyph:
      return v == glyph;
    case Compare::Class:
      // A glyph the ClassDef gives no class counts as class 0, so a rule entry of 0 matches it.
      return ctx.class_of(seq.classdef, glyph).value_or(0) == v;
    case Compare::Coverage:
      return ctx.coverage(seq.base + v, glyph).has_value();
  }
  return 0;
}

// Walks back from `first`, which is itself left out, and collects `count` positions that the
// lookup flags do not skip, nearest first. With first = 5, count = 2 and nothing skipped, `out` is
// 4, 3. Backtrack arrays are stored in that same order, so entry k can be compared with out[k]. A
// count of 0 succeeds with an empty list.
bool match_backtrack_positions(LookupContext& ctx, const GlyphBuffer& buf, size_t first, size_t count,
                         const LookupFlags& flags, std::vector<uint32_t>& out) {
  out.clear();
  size_t i = first;
  while (out.size() < count) {
    do {
      // Tested before the decrement, since `i` is unsigned and would wrap at the start of the
      // buffer.
      if (i == 0) return false;
      --i;
    } while (ctx.skip(buf[i], flags));
    out.push_back(static_cast<uint32_t>(i));
  }
  return true;
}

// The forward counterpart: `after` is the last position already matched and is not tested itself.
// With after = 5, count = 2 and glyph 6 skipped, `out` is 7, 8. Running off the end of the buffer
// is a failure to match, not an error.
bool match_lookahead_positions(LookupContext& ctx, const GlyphBuffer& buf, size_t after, size_t count,
                         const LookupFlags& flags, std::vector<uint32_t>& out) {
  out.clear();
  size_t i = after;
  while (out.size() < count) {
    do {
      if (++i >= buf.size()) return false;
    } while (ctx.skip(buf[i], flags));
    out.push_back(static_cast<uint32_t>(i));
  }
  return true;
}

// Compares entries first..count-1 of the array with the glyphs at positions
// [first..count) (entry k against position k + shift).
int compare_run(LookupContext& ctx, const GlyphBuffer& buf, const Sequence& seq, size_t array,
                const std::vector<uint32_t>& positions, size_t first, size_t shift) {
  // Stops at the first entry that differs or cannot be read, so later entries are not looked at.
  // An empty run gives 1, which lets a rule without backtrack or lookahead pass.
  for (size_t k = first; k < positions.size(); ++k) {
    int m = entry_matches(ctx, seq, array, k - shift, buf[positions[k]].glyph_id);
    if (m <= 0) return m;
  }
  return 1;
}

// One rule of a SequenceContext format 1 or 2 at `rule`.
RuleMatch match_rule(LookupContext& ctx, size_t rule, const Sequence& seq, const GlyphBuffer& buf, size_t index,
                     const LookupFlags& flags, std::vector<uint32_t>& positions) {
  uint16_t glyph_count, lookup_count;
  if (!read_u16(ctx.table(), rule, glyph_count) || !read_u16(ctx.table(), rule + 2, lookup_count)) return malformed();
  // Positions are found before any entry is read, so a rule longer than the remaining text is
  // NoMatch even if its array runs past the table. A glyph count of 0 also fails here, which keeps
  // `glyph_count - 1` below from wrapping.
  if (!match_input_positions(ctx, buf, index, glyph_count, flags, positions)) return no_match();
  // The rule's array begins with the second glyph, hence shift 1: positions[1] is compared with
  // entry 0. The first glyph was settled by the choice of rule set.
  int m = compare_run(ctx, buf, seq, rule + 4, positions, 1, 1);
  if (m < 0) return malformed();
  if (m == 0) return no_match();
  // The lookup records follow the glyph_count - 1 entries: with three input glyphs they start at
  // rule + 4 + 4 = rule + 8.
  return RuleMatch{Kind::Match, rule + 4 + 2 * size_t(glyph_count - 1), lookup_count};
}

// One ChainedSequenceRule, comparing by `back`, `input` and `ahead`.
// The input array of a rule leaves out the first glyph (it is the one that
// chose the rule set); that of a format 3 subtable holds it (`input_has_first`).
RuleMatch match_chain_rule(LookupContext& ctx, size_t rule, const Sequence& back, const Sequence& input,
                           const Sequence& ahead, const GlyphBuffer& buf, size_t index, const LookupFlags& flags,
                           std::vector<uint32_t>& positions, std::vector<uint32_t>& scratch,
                           bool input_has_first = false) {
  Bytes t = ctx.table();
  uint16_t n;
  // `p` moves over the variable-length arrays in turn, so each count must be read before the next
  // part can be found. With 2 backtrack, 3 input (first one left out) and 1 lookahead entries, the
  // parts start at rule, rule + 6 and rule + 12, the lookup count is at rule + 16 and its records
  // at rule + 18.
  size_t p = rule;
  if (!read_u16(t, p, n)) return malformed();
  // `scratch` takes the backtrack positions and later the lookahead ones. `positions` must be
  // another vector, because the caller needs the input positions after a match.
  if (!match_backtrack_positions(ctx, buf, index, n, flags, scratch)) return no_match();
  int m = compare_run(ctx, buf, back, p + 2, scratch, 0, 0);
  if (m <= 0) return m < 0 ? malformed() : no_match();
  p += 2 + size_t{2} * n;
  if (!read_u16(t, p, n)) return malformed();
  if (!match_input_positions(ctx, buf, index, n, flags, positions)) return no_match();
  // Serves as both first position and shift, so entry 0 meets positions[1] when the array leaves
  // out the first glyph and positions[0] when it holds it.
  const size_t skipped = input_has_first ? 0 : 1;
  m = compare_run(ctx, buf, input, p + 2, positions, skipped, skipped);
  if (m <= 0) return m < 0 ? malformed() : no_match();
  // `n` is at least 1 here, as match_input_positions refuses a count of 0, so the subtraction
  // cannot wrap.
  p += 2 + size_t{2} * (n - skipped);
  if (!read_u16(t, p, n)) return malformed();
  // Lookahead starts after the last matched input glyph, not at index + n, since skipped glyphs
  // may lie between the input glyphs.
  if (!match_lookahead_positions(ctx, buf, positions.back(), n, flags, scratch)) return no_match();
  m = compare_run(ctx, buf, ahead, p + 2, scratch, 0, 0);
  if (m <= 0) return m < 0 ? malformed() : no_match();
  p += 2 + size_t{2} * n;
  uint16_t lookup_count;
  if (!read_u16(t, p, lookup_count)) return malformed();
  return RuleMatch{Kind::Match, p + 2, lookup_count};
}

// A ChainedSequenceRule of glyph ids (format 1).
RuleMatch match_chain_rule_glyphs(LookupContext& ctx, size_t rule, const GlyphBuffer& buf, size_t index,
                                  const LookupFlags& flags, std::vector<uint32_t>& positions,
                                  std::vector<uint32_t>& scratch) {
  Sequence glyphs{Compare::Glyph};
  return match_chain_rule(ctx, rule, glyphs, glyphs, glyphs, buf, index, flags, positions, scratch);
}

// A ChainedClassSequenceRule (format 2), through the backtrack, input and
// lookahead ClassDefs at the given offsets.
RuleMatch match_chain_rule_classes(LookupContext& ctx, size_t rule, size_t back_classes, size_t input_classes,
                                   size_t ahead_classes, const GlyphBuffer& buf, size_t index,
                                   const LookupFlags& flags, std::vector<uint32_t>& positions,
                                   std::vector<uint32_t>& scratch) {
  Sequence back{Compare::Class, back_classes}, input{Compare::Class, input_classes},
      ahead{Compare::Class, ahead_classes};
  return match_chain_rule(ctx, rule, back, input, ahead, buf, index, flags, positions, scratch);
}

// Formats 1 and 2 of both kinds: pick the rule set by Coverage Index or class
// and try its rules in order.
RuleMatch match_rule_sets(LookupContext& ctx, size_t sub, size_t set_count_at, uint32_t set_index,
                          bool chained, const Sequence& back, const Sequence& input, const Sequence& ahead,
                          const GlyphBuffer& buf, size_t index, const LookupFlags& flags,
                          std::vector<uint32_t>& positions) {
  Bytes t = ctx.table();
  uint16_t set_count, set_off, rule_count;
  if (!read_u16(t, set_count_at, set_count)) return malformed();
  // An index past the set array makes the subtable malformed, whether it is a Coverage Index or a
  // class, whereas an offset of 0 below means a set without rules and is a plain NoMatch.
  if (set_index >= set_count) return malformed();
  if (!read_u16(t, set_count_at + 2 + 2 * size_t{set_index}, set_off)) return malformed();
  if (set_off == 0) return no_match();
  size_t set = sub + set_off;
  if (!read_u16(t, set, rule_count)) return malformed();
  std::vector<uint32_t>& scratch = ctx.scratch();
  // The first rule that matches wins, so the font's rule order decides between a long sequence and
  // a shorter one that begins alike.
  for (size_t r = 0; r < rule_count; ++r) {
    uint16_t rule_off;
    if (!read_u16(t, set + 2 + 2 * r, rule_off)) return malformed();
    RuleMatch m;
    if (!chained) {
      m = match_rule(ctx, set + rule_off, input, buf, index, flags, positions);
    } else if (input.compare == Compare::Glyph) {
      m = match_chain_rule_glyphs(ctx, set + rule_off, buf, index, flags, positions, scratch);
    } else {
      m = match_chain_rule_classes(ctx, set + rule_off, back.classdef, input.classdef, ahead.classdef, buf, index,
                                   flags, positions, scratch);
    }
    if (m.kind != Kind::NoMatch) return m;
  }
  return no_match();
}

// Format 3 of both kinds: coverage lists.
RuleMatch match_coverages(LookupContext& ctx, size_t sub, bool chained, const GlyphBuffer& buf, size_t index,
                          const LookupFlags& flags, std::vector<uint32_t>& positions) {
  Bytes t = ctx.table();
  Sequence cov{Compare::Coverage, 0, sub};
  if (!chained) {
    uint16_t glyph_count, lookup_count;
    if (!read_u16(t, sub + 2, glyph_count) || !read_u16(t, sub + 4, lookup_count)) return malformed();
    if (!match_input_positions(ctx, buf, index, glyph_count, flags, positions)) return no_match();
    // Here the list holds the first glyph's Coverage too, so comparison starts at entry 0. No
    // separate Coverage test has been made for that glyph beforehand.
    int m = compare_run(ctx, buf, cov, sub + 6, positions, 0, 0);
    if (m <= 0) return m < 0 ? malformed() : no_match();
    return RuleMatch{Kind::Match, sub + 6 + 2 * size_t{glyph_count}, lookup_count};
  }
  // The chained layout has its backtrack count right after the format field, so sub + 2 can be
  // read as a rule whose input array includes the first glyph.
  return match_chain_rule(ctx, sub + 2, cov, cov, cov, buf, index, flags, positions, ctx.scratch(), true);
}

}  // namespace

// Puts `start` in front of count - 1 positions found after it. The glyph at `start` is not tested
// against the flags here. On success `out` has exactly `count` ascending entries and is not empty,
// which match_chain_rule relies on when it takes positions.back().
bool match_input_positions(LookupContext& ctx, const GlyphBuffer& buf, size_t start, size_t count,
                           const LookupFlags& flags, std::vector<uint32_t>& out) {
  if (count == 0 || start >= buf.size()) {
    out.clear();
    return false;
  }
  if (!match_lookahead_positions(ctx, buf, start, count - 1, flags, out)) return false;
  out.insert(out.begin(), static_cast<uint32_t>(start));
  return true;
}

// Tests one subtable with the glyph at `index` as first input glyph, and changes no glyph. `index`
// must lie inside the buffer, as it is used unchecked. On a match the result locates the lookup
// records and `positions` holds the input glyphs; after any other result `positions` may hold
// leftovers of a rule that failed.
RuleMatch match_context_subtable(LookupContext& ctx, size_t sub, bool chained, const GlyphBuffer& buf, size_t index,
                                 const LookupFlags& flags, std::vector<uint32_t>& positions) {
  Bytes t = ctx.table();
  uint16_t format, cov;
  if (!read_u16(t, sub, format)) return malformed();
  uint16_t glyph = buf[index].glyph_id;
  if (format == 1 || format == 2) {
    if (!read_u16(t, sub + 2, cov)) return malformed();
    // In format 1 the Coverage Index picks the rule set. In format 2 Coverage is just a gate and
    // the glyph's class picks the set, so an uncovered glyph stops here even if its class has
    // rules.
    std::optional<uint32_t> ci = ctx.coverage(sub + cov, glyph);
    if (!ci) return no_match();
    if (format == 1) {
      Sequence glyphs{Compare::Glyph};
      return match_rule_sets(ctx, sub, sub + 4, *ci, chained, glyphs, glyphs, glyphs, buf, index, flags, positions);
    }
    if (!chained) {
      uint16_t classdef;
      if (!read_u16(t, sub + 4, classdef)) return malformed();
      Sequence classes{Compare::Class, sub + classdef};
      uint16_t c = ctx.class_of(sub + classdef, glyph).value_or(0);
      return match_rule_sets(ctx, sub, sub + 6, c, false, classes, classes, classes, buf, index, flags, positions);
    }
    uint16_t back_cd, input_cd, ahead_cd;
    if (!read_u16(t, sub + 4, back_cd) || !read_u16(t, sub + 6, input_cd) || !read_u16(t, sub + 8, ahead_cd))
      return malformed();
    Sequence back{Compare::Class, sub + back_cd}, input{Compare::Class, sub + input_cd},
        ahead{Compare::Class, sub + ahead_cd};
    // The set is picked by the input ClassDef; the backtrack and lookahead ClassDefs may number
    // the same glyph differently.
    uint16_t c = ctx.class_of(sub + input_cd, glyph).value_or(0);
    return match_rule_sets(ctx, sub, sub + 10, c, true, back, input, ahead, buf, index, flags, positions);
  }
  if (format == 3) return match_coverages(ctx, sub, chained, buf, index, flags, positions);
  // An unknown format is passed over as NoMatch and does not fail the text.
  return no_match();
}

}  // namespace miraloten::font
