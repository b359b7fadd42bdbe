// Font-face selection: a style's family list matched against the faces the
// stylesheets declared with @font-face. Without a font registry a face's
// first source names its family.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "css/rules/font_face.h"
#include "style/computed/computed_style.h"

namespace miraloten::style {

struct StyleContext;

struct SelectedFace {
  std::shared_ptr<const css::UnicodeRangeList> coverage;
  SharedText name;
  I32F32 size_factor{int64_t(1) << 32};
  bool weight_covered = false;
  bool style_agrees = false;
};

// The best faces of a family for the request (stretch first, then style,
// then weight), or nothing when the family has no usable face.
std::optional<std::vector<SelectedFace>> match_font_faces(const StyleContext& context, uint16_t weight,
                                                          uint16_t stretch, const css::FontStyle& style,
                                                          std::string_view family);

void select_font_faces(const StyleContext& context, ComputedStyle& style);

}  // namespace miraloten::style
