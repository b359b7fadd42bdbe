// The pending side lengths of compiled blocks (margins, paddings, border
// widths written with var()), resolved and scaled. Internal to the cascade.
#pragma once

#include <array>
#include <optional>

#include "css/properties/box_values.h"
#include "css/values/lengths.h"
#include "style/computed/computed_style.h"
#include "style/computed/custom_properties.h"

namespace miraloten::style {

// The pending text resolved as a length and multiplied by its scale;
// nothing when it does not resolve. Every element that shares custom
// properties asks for the same few texts, block after block, so the result
// is kept per thread under the maps' stamp, the text and the scale; a kept
// result charges the budget the substitutions it took, as
// resolve_length_text does. The length stays valid until the next call on
// the same thread.
const css::LengthValue* resolve_pending_length(const ComputedStyle& style, const css::PendingVarLength& pending,
                                               VarBudget& budget);

// The pending sides of one group of four (a block's margins or paddings)
// resolved as resolve_pending_length resolves each, in side order, budget
// and all: null for a side that is not pending or does not resolve. The
// group's kept results are found from its address, with one lookup for the
// four. A nonzero `owner` vouches that the group at this address holds the
// same texts whenever it comes with that owner (ApplyInputs::lasting_serial):
// the texts are then not compared again. The lengths stay valid until the
// next call on the same thread.
std::array<const css::LengthValue*, 4> resolve_pending_sides(const ComputedStyle& style,
                                                             const std::array<css::LengthSlot, 4>& sides,
                                                             VarBudget& budget, uint64_t owner = 0);

// The substitutions a kept result of the text took, when one is kept under
// the style's maps; nothing charged.
std::optional<uint32_t> kept_pending_length_cost(const ComputedStyle& style, const css::PendingVarLength& pending);

// A kept result under the maps of `stamp`: the substitutions it took and
// whether the text resolved (a side that resolves is written whatever it
// held; one that does not is left as it was).
struct KeptPendingLength {
  uint32_t taken = 0;
  bool resolved = false;
};
std::optional<KeptPendingLength> kept_pending_length(uint64_t stamp, const css::PendingVarLength& pending);

}  // namespace miraloten::style
