#include "style/var/pending_length.h"

#include <array>
#include <bit>
#include <memory>
#include <string>

#include "style/var/var_cache.h"

namespace miraloten::style {

namespace {

struct Slot {
  uint64_t stamp = 0;
  bool used = false;
  std::string text;
  float scale = 0;
  uint32_t taken = 0;
  std::optional<css::LengthValue> value;
};

constexpr size_t kSlots = 512;

size_t slot_index(uint64_t stamp, const css::PendingVarLength& pending) {
  return size_t(quick_text_hash(pending.text, stamp ^ std::bit_cast<uint32_t>(pending.scale)) >> 40) & (kSlots - 1);
}

}  // namespace

std::optional<css::LengthValue> resolve_pending_length(const ComputedStyle& style, const css::PendingVarLength& pending,
                                                       VarBudget& budget) {
  thread_local std::unique_ptr<std::array<Slot, kSlots>> slots = std::make_unique<std::array<Slot, kSlots>>();
  const uint64_t stamp = style.custom->stamp;
  Slot& slot = (*slots)[slot_index(stamp, pending)];
  if (slot.used && slot.stamp == stamp && slot.text == pending.text &&
      std::bit_cast<uint32_t>(slot.scale) == std::bit_cast<uint32_t>(pending.scale) &&
      slot.taken <= budget.substitutions_left) {
    budget.substitutions_left -= slot.taken;
    return slot.value;
  }
  const uint32_t before = budget.substitutions_left;
  std::optional<css::LengthValue> value = resolve_length_text(style, pending.text, budget);
  if (value) value = scale_length_value(*value, pending.scale);
  // As in VarResultCache: a result cut short by the budget is not kept.
  if (budget.substitutions_left != 0 && pending.text.size() <= kMaxCachedVarText) {
    slot.stamp = stamp;
    slot.used = true;
    slot.text.assign(pending.text);
    slot.scale = pending.scale;
    slot.taken = before - budget.substitutions_left;
    slot.value = value;
  }
  return value;
}

}  // namespace miraloten::style
