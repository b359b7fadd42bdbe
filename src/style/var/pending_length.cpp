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
  uint64_t hash = 0;
  uint32_t scale_bits = 0;
  uint32_t taken = 0;
  bool used = false;
  std::string text;
  std::optional<css::LengthValue> value;
};

constexpr size_t kSlots = 512;

std::array<Slot, kSlots>& pending_slots() {
  thread_local std::unique_ptr<std::array<Slot, kSlots>> slots = std::make_unique<std::array<Slot, kSlots>>();
  return *slots;
}

// The slot a text goes to under the stamp, and whether it keeps that text's result.
struct Place {
  Slot& slot;
  uint64_t hash;
  uint32_t scale_bits;
  bool kept;
};

Place place_of(uint64_t stamp, const css::PendingVarLength& pending) {
  const uint32_t scale_bits = std::bit_cast<uint32_t>(pending.scale);
  const uint64_t hash = quick_text_hash(pending.text, stamp ^ scale_bits);
  Slot& slot = pending_slots()[size_t(hash >> 40) & (kSlots - 1)];
  const bool kept = slot.used && slot.hash == hash && slot.stamp == stamp && slot.scale_bits == scale_bits &&
                    slot.text.size() == pending.text.size() &&
                    same_text_bytes(slot.text.data(), pending.text.data(), pending.text.size());
  return {slot, hash, scale_bits, kept};
}

Slot* kept_slot(uint64_t stamp, const css::PendingVarLength& pending) {
  const Place place = place_of(stamp, pending);
  return place.kept ? &place.slot : nullptr;
}

}  // namespace

std::optional<uint32_t> kept_pending_length_cost(const ComputedStyle& style, const css::PendingVarLength& pending) {
  if (const Slot* slot = kept_slot(style.custom->stamp, pending)) return slot->taken;
  return std::nullopt;
}

std::optional<KeptPendingLength> kept_pending_length(uint64_t stamp, const css::PendingVarLength& pending) {
  if (const Slot* slot = kept_slot(stamp, pending)) return KeptPendingLength{slot->taken, slot->value.has_value()};
  return std::nullopt;
}

const css::LengthValue* resolve_pending_length(const ComputedStyle& style, const css::PendingVarLength& pending,
                                               VarBudget& budget) {
  thread_local std::optional<css::LengthValue> unkept;
  const uint64_t stamp = style.custom->stamp;
  const Place place = place_of(stamp, pending);
  Slot& slot = place.slot;
  if (place.kept && slot.taken <= budget.substitutions_left) {
    budget.substitutions_left -= slot.taken;
    return slot.value ? &*slot.value : nullptr;
  }
  const uint32_t before = budget.substitutions_left;
  std::optional<css::LengthValue> value = resolve_length_text(style, pending.text, budget);
  if (value) value = scale_length_value(*value, pending.scale);
  // As in VarResultCache: a result cut short by the budget is not kept.
  if (budget.substitutions_left == 0 || pending.text.size() > kMaxCachedVarText) {
    unkept = value;
    return unkept ? &*unkept : nullptr;
  }
  slot.stamp = stamp;
  slot.hash = place.hash;
  slot.scale_bits = place.scale_bits;
  slot.taken = before - budget.substitutions_left;
  slot.used = true;
  slot.text.assign(pending.text);
  slot.value = value;
  return slot.value ? &*slot.value : nullptr;
}

}  // namespace miraloten::style
