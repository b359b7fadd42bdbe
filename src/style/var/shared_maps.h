// Equal custom-property maps made apart, shared. Internal to the cascade.
#pragma once

#include "style/computed/computed_style.h"

namespace miraloten::style {

// After the style's maps were written: when this thread has recently made
// maps equal to them, the style takes those (and their stamp, with the var()
// results already kept under it), else its maps are remembered. Siblings
// and cousins that match the same rules, and each run over a document
// again, then resolve their var() texts once. Bounded: at most 256 maps of
// at most 256 properties each are remembered.
void share_equal_custom_maps(ComputedStyle& style);

}  // namespace miraloten::style
