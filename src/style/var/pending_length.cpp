#include "style/var/pending_length.h"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "style/var/var_cache.h"

namespace miraloten::style {

namespace {

struct Slot {
  uint64_t serial = 0;  // new with every result written here
  uint64_t stamp = 0;
  uint64_t hash = 0;
  uint32_t scale_bits = 0;
  uint32_t taken = 0;
  bool used = false;
  std::string text;
  std::optional<css::LengthValue> value;
};

constexpr size_t kSlots = 512;

// The slot last found for one pending text object under a stamp: the same
// few blocks are applied element after element, so most lookups start from
// the object's address, not the text's hash. An entry is only a hint: the
// slot it names is compared in full before it is used.
struct Front {
  const css::PendingVarLength* site = nullptr;
  uint64_t stamp = 0;
  Slot* slot = nullptr;
};
constexpr size_t kFrontSlots = 1024;

// The slots of one group's pending sides under a stamp (null for a side
// that is not pending), found by the group's address; a hint as well. With
// an owner, the group's texts were checked against the slots when they held
// `serials`: while the owner and the serials stand, they still match.
struct GroupEntry {
  const std::array<css::LengthSlot, 4>* site = nullptr;
  uint64_t stamp = 0;
  uint64_t owner = 0;
  std::array<Slot*, 4> slots{};
  std::array<uint64_t, 4> serials{};
};
constexpr size_t kGroupEntries = 1024;

struct Tables {
  std::array<Slot, kSlots> slots;
  std::array<Front, kFrontSlots> front{};
  std::array<GroupEntry, kGroupEntries> groups{};
  // A group's results when some side was resolved again: copies, which a
  // later side's resolution cannot overwrite.
  std::array<std::optional<css::LengthValue>, 4> copies;
  uint64_t last_serial = 0;
};

// Made on a thread's first use; the plain pointer asks for no guard on each lookup.
[[gnu::noinline]] Tables* make_tables() {
  thread_local std::unique_ptr<Tables> owner = std::make_unique<Tables>();
  return owner.get();
}

Tables& tables() {
  thread_local Tables* t = nullptr;
  if (!t) t = make_tables();
  return *t;
}

// Whether the slot keeps the text's result under the stamp.
[[gnu::always_inline]] inline bool holds(const Slot& slot, uint64_t stamp, uint32_t scale_bits, const css::PendingVarLength& pending) {
  return slot.used && slot.stamp == stamp && slot.scale_bits == scale_bits &&
         slot.text.size() == pending.text.size() &&
         same_text_bytes(slot.text.data(), pending.text.data(), pending.text.size());
}

Front& front_of(Tables& t, uint64_t stamp, const css::PendingVarLength& pending) {
  return t.front[site_index(&pending, stamp, kFrontSlots)];
}

// The slot a text goes to under the stamp, and whether it keeps that text's result.
struct Place {
  Slot& slot;
  uint64_t hash;
  uint32_t scale_bits;
  bool kept;
};

Place place_of(Tables& t, uint64_t stamp, const css::PendingVarLength& pending) {
  const uint32_t scale_bits = std::bit_cast<uint32_t>(pending.scale);
  const uint64_t hash = quick_text_hash(pending.text, stamp ^ scale_bits);
  Slot& slot = t.slots[size_t(hash >> 40) & (kSlots - 1)];
  const bool kept = slot.hash == hash && holds(slot, stamp, scale_bits, pending);
  return {slot, hash, scale_bits, kept};
}

Slot* kept_slot(uint64_t stamp, const css::PendingVarLength& pending) {
  Tables& t = tables();
  Front& front = front_of(t, stamp, pending);
  if (front.site == &pending && front.stamp == stamp &&
      holds(*front.slot, stamp, std::bit_cast<uint32_t>(pending.scale), pending))
    return front.slot;
  const Place place = place_of(t, stamp, pending);
  if (!place.kept) return nullptr;
  front = {&pending, stamp, &place.slot};
  return &place.slot;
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

namespace {

// resolve_pending_length, with the slot that keeps the result (null when
// it is not kept).
const css::LengthValue* resolve_with_slot(const ComputedStyle& style, const css::PendingVarLength& pending,
                                          VarBudget& budget, Slot*& kept) {
  thread_local std::optional<css::LengthValue> unkept;
  const uint64_t stamp = style.custom->stamp;
  if (Slot* slot = kept_slot(stamp, pending); slot && slot->taken <= budget.substitutions_left) {
    budget.substitutions_left -= slot->taken;
    kept = slot;
    return slot->value ? &*slot->value : nullptr;
  }
  kept = nullptr;
  const uint32_t before = budget.substitutions_left;
  std::optional<css::LengthValue> value = resolve_length_text(style, pending.text, budget);
  if (value) value = scale_length_value(*value, pending.scale);
  // As in VarResultCache: a result cut short by the budget is not kept.
  if (budget.substitutions_left == 0 || pending.text.size() > kMaxCachedVarText) {
    unkept = value;
    return unkept ? &*unkept : nullptr;
  }
  Tables& t = tables();
  const Place place = place_of(t, stamp, pending);
  Slot& slot = place.slot;
  slot.serial = ++t.last_serial;
  slot.stamp = stamp;
  slot.hash = place.hash;
  slot.scale_bits = place.scale_bits;
  slot.taken = before - budget.substitutions_left;
  slot.used = true;
  slot.text.assign(pending.text);
  slot.value = value;
  front_of(t, stamp, pending) = {&pending, stamp, &slot};
  kept = &slot;
  return slot.value ? &*slot.value : nullptr;
}

}  // namespace

const css::LengthValue* resolve_pending_length(const ComputedStyle& style, const css::PendingVarLength& pending,
                                               VarBudget& budget) {
  Slot* kept = nullptr;
  return resolve_with_slot(style, pending, budget, kept);
}

std::array<const css::LengthValue*, 4> resolve_pending_sides(const ComputedStyle& style,
                                                             const std::array<css::LengthSlot, 4>& sides,
                                                             VarBudget& budget, uint64_t owner) {
  std::array<const css::LengthValue*, 4> out{};
  const uint64_t stamp = style.custom->stamp;
  Tables& t = tables();
  GroupEntry& e = t.groups[site_index(&sides, stamp, kGroupEntries)];
  if (e.site == &sides && e.stamp == stamp) {
    // Every side's slot must still keep its text, and the budget pay for
    // them all; else each side is resolved again in turn.
    bool kept = true;
    uint64_t cost = 0;
    if (owner != 0 && e.owner == owner) {
      // The same texts as when the entry was made: a slot unchanged since
      // keeps its text. One pass reads each slot once, its result with it.
      for (int i = 0; i < 4; ++i)
        if (const Slot* slot = e.slots[i]) {
          kept &= slot->serial == e.serials[i];
          cost += slot->taken;
          out[i] = slot->value ? &*slot->value : nullptr;
        }
      if (kept && cost <= budget.substitutions_left) {
        budget.substitutions_left -= uint32_t(cost);
        return out;
      }
      out = {};
      kept = false;
    } else {
      for (int i = 0; i < 4 && kept; ++i) {
        const css::PendingVarLength* pv = sides[i].pending();
        const Slot* slot = e.slots[i];
        if (!pv) {
          kept = slot == nullptr;
        } else {
          kept = slot && holds(*slot, stamp, std::bit_cast<uint32_t>(pv->scale), *pv);
          if (kept) cost += slot->taken;
        }
      }
      if (kept && owner != 0) {
        e.owner = owner;
        for (int i = 0; i < 4; ++i) e.serials[i] = e.slots[i] ? e.slots[i]->serial : 0;
      }
    }
    if (kept && cost <= budget.substitutions_left) {
      budget.substitutions_left -= uint32_t(cost);
      for (int i = 0; i < 4; ++i)
        if (const Slot* slot = e.slots[i]; slot && slot->value) out[i] = &*slot->value;
      return out;
    }
  }
  // Remembered when every side's result is kept (a later side's slot may
  // take an earlier one's place: the slots are checked once all are made).
  GroupEntry fresh{&sides, stamp, owner, {}, {}};
  for (int i = 0; i < 4; ++i) {
    const css::PendingVarLength* pv = sides[i].pending();
    if (!pv) continue;
    const css::LengthValue* v = resolve_with_slot(style, *pv, budget, fresh.slots[i]);
    t.copies[i] = v ? std::optional<css::LengthValue>(*v) : std::nullopt;
    out[i] = v ? &*t.copies[i] : nullptr;
  }
  for (int i = 0; i < 4; ++i) {
    const css::PendingVarLength* pv = sides[i].pending();
    if (pv && !(fresh.slots[i] && holds(*fresh.slots[i], stamp, std::bit_cast<uint32_t>(pv->scale), *pv)))
      return out;
    fresh.serials[i] = fresh.slots[i] ? fresh.slots[i]->serial : 0;
  }
  e = fresh;
  return out;
}

}  // namespace miraloten::style
