// Arabic joining, the Arabic substitution stages and the shadda order.
#include "font/shaping/shape_stages.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::font {
namespace {

constexpr uint8_t N = 7;  // "none": the cell sets nothing

struct JoiningCell {
  uint8_t prev_form, form, next;
};

// Rows: states 0-6; columns: joining types U, L, R, D (and C), ALAPH, DALATH RISH.
// Forms: 0 isol, 1 fina, 2 fin2, 3 fin3, 4 medi, 5 med2, 6 init.
constexpr JoiningCell kJoining[7][6] = {
    {{N, N, 0}, {N, 0, 2}, {N, 0, 1}, {N, 0, 2}, {N, 0, 1}, {N, 0, 6}},
    {{N, N, 0}, {N, 0, 2}, {N, 0, 1}, {N, 0, 2}, {N, 2, 5}, {N, 0, 6}},
    {{N, N, 0}, {N, 0, 2}, {6, 1, 1}, {6, 1, 3}, {6, 1, 4}, {6, 1, 6}},
    {{N, N, 0}, {N, 0, 2}, {4, 1, 1}, {4, 1, 3}, {4, 1, 4}, {4, 1, 6}},
    {{N, N, 0}, {N, 0, 2}, {5, 0, 1}, {5, 0, 2}, {5, 2, 5}, {5, 0, 6}},
    {{N, N, 0}, {N, 0, 2}, {0, 0, 1}, {0, 0, 2}, {0, 2, 5}, {0, 0, 6}},
    {{N, N, 0}, {N, 0, 2}, {N, 0, 1}, {N, 0, 2}, {N, 3, 5}, {N, 0, 6}},
};

}  // namespace

void assign_joining_forms(GlyphBuffer& buf) {
  std::span<ShapingGlyph> all = buf.contiguous();
  for (ShapingGlyph& g : all) g.joining_form = N;
  uint8_t state = 0;
  ShapingGlyph* prev = nullptr;
  for (ShapingGlyph& g : all) {
    uint8_t type = joining_type(g.code_point);
    if (type == 7) continue;  // transparent
    const JoiningCell& cell = kJoining[state][type];
    if (prev && cell.prev_form != N) prev->joining_form = cell.prev_form;
    g.joining_form = cell.form;
    state = cell.next;
    prev = &g;
  }
}

bool apply_arabic_stages(LookupContext& gsub, GlyphBuffer& buf, bool ligatures_enabled) {
  const uint32_t arab = tag("arab");
  assign_joining_forms(buf);
  const uint32_t first[] = {tag("stch"), tag("ccmp"), tag("locl")};
  if (!apply_feature_stage(gsub, arab, first, buf)) return false;
  const uint32_t forms[] = {tag("isol"), tag("fina"), tag("fin2"), tag("fin3"), tag("medi"), tag("med2"), tag("init")};
  for (uint8_t k = 0; k < 7; ++k) {
    if (!apply_masked_stage(gsub, arab, forms[k], buf,
                            [k](const ShapingGlyph& g) { return g.joining_form == k; })) {
      return false;
    }
  }
  const uint32_t rlig[] = {tag("rlig")};
  const uint32_t contextual[] = {tag("rclt"), tag("calt")};
  const uint32_t ligatures[] = {tag("mset"), tag("liga"), tag("clig")};
  return apply_feature_stage(gsub, arab, rlig, buf) && apply_feature_stage(gsub, arab, contextual, buf) &&
         apply_switched_feature_stage(gsub, arab, ligatures, buf, true, ligatures_enabled);
}

void reorder_shadda(GlyphBuffer& buf) {
  // Each shadda moves in front of the vowel marks (fathatan to kasra) of its
  // cluster directly before it. Consecutive shaddas jump the same marks, so
  // the marks wait in `marks` and the shaddas that jumped them in `shaddas`.
  auto is_vowel = [](uint32_t c) { return c >= 0x64B && c <= 0x650; };
  GlyphBuffer out;
  std::vector<ShapingGlyph> shaddas, marks;
  bool moved = false;
  auto flush = [&] {
    for (const ShapingGlyph& g : shaddas) out.push_back(g);
    for (const ShapingGlyph& g : marks) out.push_back(g);
    shaddas.clear();
    marks.clear();
  };
  for (size_t k = 0; k < buf.size(); ++k) {
    const ShapingGlyph& g = buf[k];
    if (!marks.empty() && g.cluster == marks.back().cluster) {
      if (g.code_point == 0x651) {
        shaddas.push_back(g);
        moved = true;
        continue;
      }
      if (is_vowel(g.code_point)) {
        marks.push_back(g);
        continue;
      }
    }
    flush();
    if (is_vowel(g.code_point)) {
      marks.push_back(g);
    } else {
      out.push_back(g);
    }
  }
  if (!moved) return;
  flush();
  buf = std::move(out);
}

}  // namespace miraloten::font
