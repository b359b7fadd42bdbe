/*
 * Replaces families declared with @font-face by the source names of the faces that best fit a
 * style's weight, stretch and slant. The first family may expand into several equally good faces,
 * while a later family is swapped one for one. The original first name and the number of entries
 * standing for it are kept in the style, so that an inherited list can be matched again with other
 * font properties. Names and coverage lists keep the same length and order throughout.
 */
#include "style/finishing/font_faces.h"

#include <tuple>

#include "css/values/family_key.h"
#include "style/computed/style_context.h"

namespace miraloten::style {

namespace {

uint32_t distance_to_range(uint32_t v, uint32_t lo, uint32_t hi) {
  if (v < lo) return lo - v;
  if (v > hi) return v - hi;
  return 0;
}

}  // namespace

std::optional<std::vector<SelectedFace>> match_font_faces(const StyleContext& context, uint16_t weight,
                                                          uint16_t stretch, const css::FontStyle& style,
                                                          std::string_view family) {
  const auto& table = context.collection.font_face_aliases;
  auto it = table.find(css::font_family_key(family));
  if (it == table.end()) return std::nullopt;
  std::vector<SelectedFace> kept;
  std::tuple<uint32_t, uint32_t, uint32_t> best{UINT32_MAX, UINT32_MAX, UINT32_MAX};
  const uint16_t wanted = uint16_t(style.kind);
  for (const css::FontFaceAlias& face : it->second) {
    if (face.sources.empty() || !face.sources.front()) continue;
    const uint32_t d_stretch = distance_to_range(stretch, face.stretch_min, face.stretch_max);
    const uint16_t have = uint16_t(face.style);
    // A normal request scores 0 for a normal face and 2 for a slanted one; a slanted request
    // scores 0 for its own kind, 1 for the other slant and 2 for normal.
    const uint32_t d_style = wanted == 0 ? (have == 0 ? 0 : 2) : have == wanted ? 0 : have == 0 ? 2 : 1;
    const uint32_t d_weight = distance_to_range(weight, face.weight_min, face.weight_max);
    const std::tuple<uint32_t, uint32_t, uint32_t> score{d_stretch, d_style, d_weight};
    // Tuples compare left to right, so a smaller stretch distance wins whatever the weight. Equal
    // scores are all kept, in declaration order, so faces that differ only in coverage survive
    // together.
    if (score > best) continue;
    if (score < best) kept.clear(), best = score;
    SelectedFace f;
    f.coverage = face.unicode_ranges;
    f.name = face.sources.front();
    f.size_factor = face.size_adjust;
    f.weight_covered = d_weight == 0;
    f.style_agrees = (wanted == 0) == (have == 0);
    kept.push_back(std::move(f));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

void select_font_faces(const StyleContext& context, ComputedStyle& style) {
  if (context.collection.font_face_aliases.empty()) return;
  style.resolved_font_flags = {false, false};
  // Only the size factor is reset, to 1.0; entry 0 is still read below as the number of families
  // an inherited selection takes up.
  style.resolved_font_key[1] = uint64_t(1) << 32;
  const InheritedGroup& g = *style.inherited;
  SharedText family = g.resolved_font;
  const bool from_parent = family != nullptr;
  if (!family && !g.font_families.empty() && g.font_families.front() &&
      context.collection.font_face_aliases.count(css::font_family_key(*g.font_families.front())))
    family = g.font_families.front();
  css::FontFamilyList families = g.font_families;
  std::vector<std::shared_ptr<const css::UnicodeRangeList>> faces = g.family_faces;
  faces.resize(families.size());
  size_t after = 0;
  bool changed = false;
  if (family) {
    if (auto selected = match_font_faces(context, style.font_weight, style.font_stretch, style.font_style, *family)) {
      // Leading entries to replace: with {A1, A2, B} and a stored count of 2, a new match A3 gives
      // {A3, B}. An empty list ends at 0, which keeps the inserts below in range.
      size_t stood_for = from_parent ? size_t(style.resolved_font_key[0]) : 1;
      stood_for = std::clamp<size_t>(stood_for, 1, std::max<size_t>(1, families.size()));
      stood_for = std::min(stood_for, families.size());
      css::FontFamilyList new_families;
      std::vector<std::shared_ptr<const css::UnicodeRangeList>> new_faces;
      bool weight = true, agrees = true;
      for (const SelectedFace& f : *selected) {
        new_families.push_back(f.name);
        new_faces.push_back(f.coverage);
        weight = weight && f.weight_covered;
        agrees = agrees && f.style_agrees;
      }
      after = new_families.size();
      new_families.insert(new_families.end(), families.begin() + stood_for, families.end());
      new_faces.insert(new_faces.end(), faces.begin() + stood_for, faces.end());
      families = std::move(new_families);
      faces = std::move(new_faces);
      style.inherited.edit().resolved_font = family;
      style.resolved_font_key = {uint64_t(selected->size()), uint64_t(selected->front().size_factor.bits)};
      style.resolved_font_flags = {weight, agrees};
      changed = true;
    }
  }
  // Starts past the faces just inserted, so that their source names are not matched as families
  // again.
  for (size_t i = after; i < families.size(); ++i) {
    if (!families[i] || !context.collection.font_face_aliases.count(css::font_family_key(*families[i]))) continue;
    if (auto selected = match_font_faces(context, style.font_weight, style.font_stretch, style.font_style, *families[i])) {
      families[i] = selected->front().name;
      faces[i] = selected->front().coverage;
      changed = true;
    }
  }
  faces.resize(families.size());
  // Edited only on a change, so that an untouched group stays shared.
  if (changed || faces.size() != style.inherited->family_faces.size()) {
    InheritedGroup& w = style.inherited.edit();
    w.font_families = std::move(families);
    w.family_faces = std::move(faces);
  }
  if (!style.inherited->font_families.empty()) style.font_name = style.inherited->font_families.front();
}

}  // namespace miraloten::style
