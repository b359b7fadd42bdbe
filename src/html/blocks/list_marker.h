// The marker of a list-item box that no list numbers: a ::before or ::after
// of display list-item.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "html/walk/story.h"
#include "layout/core/flowable.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

// The first of: the list-style-image, a drawn bullet, a drawn CJK numeral
// (items 1 to 3), a paragraph of the number `n` in the list style; with the
// gap an outside marker keeps from its body. None when the list style
// gives no marker.
std::optional<std::pair<layout::FlowableBox, Pt>> build_list_marker(const style::ComputedStyle& style, bool ordered,
                                                                    uint64_t n, const StoryOptions& options);

}  // namespace miraloten::html
