// Devanagari: dotted circles, the word-based reordering and its stages. The
// unit of every step is a run of consecutive Devanagari records (a word).
#include <algorithm>

#include "font/shaping/shape_stages.h"

namespace miraloten::font {
namespace {

constexpr uint32_t kRa = 0x930, kVirama = 0x94D, kDottedCircle = 0x25CC;

bool in_run(uint32_t c) {
  return (c >= 0x900 && c <= 0x97F) || c == 0x200C || c == 0x200D || c == kDottedCircle || (c >= 0xA8E0 && c <= 0xA8FF);
}
// The dotted circle counts as a base, so a run that has one is not given another. Some code points
// of a run, such as 0x93D, are neither base nor dependent.
bool is_base(uint32_t c) {
  return (c >= 0x904 && c <= 0x939) || (c >= 0x958 && c <= 0x961) || (c >= 0x972 && c <= 0x97F) || c == kDottedCircle;
}
bool is_dependent(uint32_t c) {
  return (c >= 0x900 && c <= 0x903) || (c >= 0x93A && c <= 0x93C) || (c >= 0x93E && c <= 0x94F) ||
         (c >= 0x955 && c <= 0x957) || (c >= 0x962 && c <= 0x963);
}
bool is_pre_base_matra(uint32_t c) { return c == 0x93F || c == 0x94E; }
bool is_final_sign(uint32_t c) { return (c >= 0x900 && c <= 0x903) || (c >= 0x951 && c <= 0x957); }

// Calls f(start, end) for every Devanagari run; f returns where to continue.
template <class F>
void for_each_run(GlyphBuffer& buf, F f) {
  for (size_t i = 0; i < buf.size();) {
    if (!in_run(buf[i].code_point)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < buf.size() && in_run(buf[j].code_point)) ++j;
    // f must return an index above i or the loop would not end; the callers here return j.
    i = f(i, j);
  }
}

template <class Key>
void stable_sort_run(GlyphBuffer& buf, size_t i, size_t j, Key key) {
  if (j - i < 2) return;
  std::span<ShapingGlyph> all = buf.contiguous();
  std::stable_sort(all.begin() + static_cast<ptrdiff_t>(i), all.begin() + static_cast<ptrdiff_t>(j),
                   [&](const ShapingGlyph& a, const ShapingGlyph& b) { return key(a) < key(b); });
}

}  // namespace

void insert_dotted_circles(const ShapeFace& face, GlyphBuffer& buf) {
  std::optional<uint16_t> circle = face.glyph(kDottedCircle);
  if (!circle) return;
  GlyphBuffer out;
  // `out` stays empty until a run needs a circle; then the records before that run are copied, and
  // the tail after the walk. buf itself does not change meanwhile, so i and j stay valid.
  size_t copied = 0;  // records of buf already in out
  for_each_run(buf, [&](size_t i, size_t j) {
    bool dependent = false, base = false;
    for (size_t k = i; k < j; ++k) {
      dependent |= is_dependent(buf[k].code_point);
      base |= is_base(buf[k].code_point);
    }
    if (dependent && !base) {
      for (; copied < i; ++copied) out.push_back(buf[copied]);
      ShapingGlyph g;
      g.code_point = kDottedCircle;
      g.glyph_id = *circle;
      g.cluster = buf[i].cluster;
      out.push_back(g);
    }
    return j;
  });
  if (out.empty()) return;
  for (; copied < buf.size(); ++copied) out.push_back(buf[copied]);
  buf = std::move(out);
}

void indic_initial_reorder(GlyphBuffer& buf) {
  for_each_run(buf, [&](size_t i, size_t j) {
    // Only the start of the run is tested, so a later Ra and virama are not marked.
    if (j - i >= 3 && buf[i].code_point == kRa && buf[i + 1].code_point == kVirama && is_base(buf[i + 2].code_point))
      buf[i].reph = 1;
    std::optional<uint32_t> base_cluster;
    for (size_t k = i; k < j; ++k) {
      uint32_t c = buf[k].code_point;
      if (is_base(c)) {
        base_cluster = buf[k].cluster;
      } else if (base_cluster && (is_dependent(c) || c == 0x200C || c == 0x200D || (c >= 0xA8E0 && c <= 0xA8FF))) {
        // Dependent signs and joiners take the cluster of the nearest base before them; those
        // ahead of any base keep their own.
        buf[k].cluster = *base_cluster;
      }
    }
    // The last base of the run anchors the sort; a run without one uses its first record.
    size_t base = i;
    for (size_t k = i; k < j; ++k)
      if (is_base(buf[k].code_point)) base = k;
    uint32_t b = buf[base].cluster;
    stable_sort_run(buf, i, j, [b](const ShapingGlyph& g) {
      uint32_t c = g.code_point;
      // Pre-base matras sort first, then clusters below the last base's, the base, its dependents
      // and the final signs. Bases at clusters 0 and 1 with 0x93F on the second get the keys
      // (3,0), (4,1) and (2,1), so the matra moves to the front of the word.
      unsigned cls = is_pre_base_matra(c) ? 2 : g.cluster < b ? 3 : is_base(c) ? 4 : is_final_sign(c) ? 14 : 5;
      return std::pair<unsigned, uint32_t>(cls, g.cluster);
    });
    return j;
  });
}

void indic_final_reorder(GlyphBuffer& buf) {
  for_each_run(buf, [&](size_t i, size_t j) {
    bool reph = false;
    uint32_t lowest = UINT32_MAX;
    for (size_t k = i; k < j; ++k) {
      reph |= buf[k].reph == 1;
      lowest = std::min(lowest, buf[k].cluster);
    }
    // The sort below moves the reph to the end of the run, past the other clusters, so the whole
    // run becomes one cluster.
    if (reph)
      for (size_t k = i; k < j; ++k) buf[k].cluster = lowest;
    stable_sort_run(buf, i, j, [](const ShapingGlyph& g) {
      return is_pre_base_matra(g.code_point) ? 0 : g.reph == 1 ? 2 : 1;
    });
    // Non-decreasing clusters: a cluster below the one before it is given to
    // the records back to the nearest one at or below it. The prefix is kept
    // as a stack of (cluster, count) segments, so each record is moved once.
    std::vector<std::pair<uint32_t, size_t>> segments;
    // Clusters 0, 2, 1 show the merge: the 1 pops the segment of the 2 and takes over its count,
    // leaving (0,1) and (1,2), which are written back as 0, 1, 1.
    for (size_t k = i; k < j; ++k) {
      uint32_t m = buf[k].cluster;
      size_t count = 1;
      while (!segments.empty() && segments.back().first > m) {
        count += segments.back().second;
        segments.pop_back();
      }
      segments.emplace_back(m, count);
    }
    size_t k = i;
    for (const auto& [cluster, count] : segments)
      for (size_t c = 0; c < count; ++c) buf[k++].cluster = cluster;
    return j;
  });
}

bool apply_devanagari_stages(const ShapeFace& face, LookupContext& gsub, GlyphBuffer& buf) {
  const uint32_t dev2 = tag("dev2");
  const uint32_t first[] = {tag("locl"), tag("ccmp")};
  if (!apply_feature_stage(gsub, dev2, first, buf)) return false;
  insert_dotted_circles(face, buf);
  // The circles were inserted without note_glyph, so the context's glyph set is computed afresh
  // before the next stage.
  gsub.set_glyphs(buffer_digest(buf));
  indic_initial_reorder(buf);
  const uint32_t basic[] = {tag("nukt"), tag("akhn"), tag("rphf"), tag("rkrf"), tag("pref"),
                            tag("blwf"), tag("abvf"), tag("half"), tag("pstf"), tag("vatu")};
  // Each basic feature is a stage of its own and works on the output of those before it, so the
  // array's order matters. The presentation features are passed to a single stage together.
  for (uint32_t f : basic) {
    const uint32_t one[] = {f};
    if (!apply_feature_stage(gsub, dev2, one, buf)) return false;
  }
  indic_final_reorder(buf);
  const uint32_t presentation[] = {tag("cjct"), tag("init"), tag("pres"), tag("abvs"),
                                   tag("blws"), tag("psts"), tag("haln")};
  return apply_feature_stage(gsub, dev2, presentation, buf);
}

}  // namespace miraloten::font
