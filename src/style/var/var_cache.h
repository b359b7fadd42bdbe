// Results of var() resolutions kept per thread and reused: a resolution
// reads nothing but the custom-property maps, so the maps' stamp with the
// text (and what else the result depends on, folded into the key) names
// it. Each entry also keeps the substitutions it took, charged again to the
// element's budget on a hit; a hit whose substitutions would not fit the
// budget is refused, as is storing a result made while the budget ran dry,
// so a reused result is the one a fresh resolution would give.
// Internal to the cascade.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/text_tools.h"
#include "style/computed/computed_style.h"
#include "style/computed/custom_properties.h"

namespace miraloten::style {

// A custom-property name ("--x") written without var().
inline bool is_bare_name(std::string_view t) { return t.size() > 1 && t[0] == '-' && t[1] == '-'; }

// A table index for a site (a value's address) under a stamp; `slots` is a
// power of two.
inline size_t site_index(const void* site, uint64_t stamp, size_t slots) {
  const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(site)) >> 4 ^ stamp) * 0x9E3779B97F4A7C15ull;
  return size_t(h >> 40) & (slots - 1);
}

// Texts above this size are resolved every time (and never copied here).
inline constexpr size_t kMaxCachedVarText = 512;

// The bytes of a text shorter than eight as one word (on little-endian
// machines the word the bytes make, first byte lowest): two overlapping
// loads in place of a loop (the overlap ORs equal bytes).
[[gnu::always_inline]] inline uint64_t short_text_word(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return uint64_t(lo) | uint64_t(hi) << (8 * (n - 4));
  }
  if (n >= 2) {
    uint16_t lo, hi;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + n - 2, 2);
    return uint64_t(lo) | uint64_t(hi) << (8 * (n - 2));
  }
  return n ? uint8_t(p[0]) : 0;
}

// A quick hash of a short text, eight bytes at a time, for choosing a slot
// (the slot's entry is always compared in full).
inline uint64_t quick_text_hash(std::string_view t, uint64_t seed) {
  uint64_t h = seed ^ (uint64_t(t.size()) * 0x9E3779B97F4A7C15ull);
  size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  // The last bytes: the final eight (overlapping the words above), or the
  // few there are, without a variable-length copy.
  uint64_t w = 0;
  if (t.size() >= 8) {
    if (i < t.size()) std::memcpy(&w, t.data() + t.size() - 8, 8);
  } else {
    w = short_text_word(t.data(), t.size());
  }
  h = (h ^ w) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

using core::same_text_bytes;

// Lookups go first to a small table of recent hits indexed by a quick hash
// of the key: a hit there costs that hash and a comparison of the key, not
// the map's hashing and key building.
template <class V>
class VarResultCache {
 public:
  // The result for the text under the stamp, its substitutions taken from
  // the budget; null when there is none or the budget could not pay.
  // `prefix` holds whatever else the result depends on (a property name,
  // the current colour's bits); it is part of the key, so it must end
  // unambiguously (a fixed size, or a separator that no name holds).
  const V* find(uint64_t stamp, std::string_view text, VarBudget& budget) { return find(stamp, {}, text, budget); }
  const V* find(uint64_t stamp, std::string_view prefix, std::string_view text, VarBudget& budget) {
    Node* node = lookup(stamp, prefix, text, true);
    if (!node || node->second.taken > budget.substitutions_left) return nullptr;
    budget.substitutions_left -= node->second.taken;
    return &node->second.value;
  }
  // The substitutions the kept result for the text took, when one is kept;
  // nothing charged.
  std::optional<uint32_t> kept_cost(uint64_t stamp, std::string_view prefix, std::string_view text) {
    const Node* node = lookup(stamp, prefix, text, false);
    if (!node) return std::nullopt;
    return node->second.taken;
  }
  // The kept result for the text and the substitutions it took; nothing
  // charged.
  std::optional<std::pair<const V*, uint32_t>> kept(uint64_t stamp, std::string_view prefix, std::string_view text) {
    const Node* node = lookup(stamp, prefix, text, false);
    if (!node) return std::nullopt;
    return std::pair<const V*, uint32_t>{&node->second.value, node->second.taken};
  }
  // The kept result for the text under the stamp and prefix, else what
  // `resolve()` gives, kept (with the substitutions it took) when the text is
  // short enough.
  template <class F>
  V find_or_resolve(uint64_t stamp, std::string_view prefix, std::string_view text, VarBudget& budget, F&& resolve) {
    const bool cacheable = text.size() <= kMaxCachedVarText;
    if (cacheable)
      if (const V* hit = find(stamp, prefix, text, budget)) return *hit;
    const uint32_t before = budget.substitutions_left;
    V out = resolve();
    if (cacheable) store(stamp, prefix, text, out, before - budget.substitutions_left, budget);
    return out;
  }
  // Keeps a result made by `taken` substitutions, unless the budget has run
  // out (a result cut short by the budget is not the text's own).
  void store(uint64_t stamp, std::string_view text, V value, uint32_t taken, const VarBudget& after) {
    store(stamp, {}, text, std::move(value), taken, after);
  }
  void store(uint64_t stamp, std::string_view prefix, std::string_view text, V value, uint32_t taken,
             const VarBudget& after) {
    if (after.substitutions_left == 0 || text.size() > kMaxCachedVarText) return;
    if (entries_.size() >= kMaxEntries) {
      ++generation_;
      entries_.clear();
      if (recent_) std::fill_n(recent_.get(), kRecentSlots, nullptr);
    }
    // The table of recent hits is made with the first entry: a thread
    // that never keeps a result carries none.
    if (!recent_) recent_ = std::make_unique<Node*[]>(kRecentSlots);
    make_key(stamp, prefix, text);
    // A new key moves no other entry; a replaced one changes what was found.
    if (!entries_.insert_or_assign(key_, Entry{std::move(value), taken}).second) ++generation_;
  }
  // Changes whenever a kept result is dropped or replaced: a result found
  // earlier stays where it was, and is the text's, while this number stays
  // the same.
  uint64_t generation() const { return generation_; }

 private:
  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kRecentSlots = 1024;
  struct Entry {
    V value;
    uint32_t taken = 0;
  };
  using Node = std::pair<const std::string, Entry>;
  static size_t recent_slot(uint64_t stamp, std::string_view prefix, std::string_view text) {
    return size_t(quick_text_hash(text, quick_text_hash(prefix, stamp)) >> 40) & (kRecentSlots - 1);
  }
  // The kept entry for the key: its recent-hit slot first (there is no
  // table until the first entry is kept), then the map; a map hit goes
  // into the slot when `remember`.
  Node* lookup(uint64_t stamp, std::string_view prefix, std::string_view text, bool remember) {
    Node** recent = recent_ ? &recent_[recent_slot(stamp, prefix, text)] : nullptr;
    if (recent && *recent && key_matches((*recent)->first, stamp, prefix, text)) return *recent;
    make_key(stamp, prefix, text);
    auto it = entries_.find(std::string_view(key_));
    if (it == entries_.end()) return nullptr;
    if (recent && remember) *recent = &*it;
    return &*it;
  }
  // Whether a key is the stamp, the prefix and the text.
  static bool key_matches(const std::string& key, uint64_t stamp, std::string_view prefix, std::string_view text) {
    return key.size() == sizeof stamp + prefix.size() + text.size() &&
           std::memcmp(key.data(), &stamp, sizeof stamp) == 0 &&
           same_text_bytes(key.data() + sizeof stamp, prefix.data(), prefix.size()) &&
           same_text_bytes(key.data() + sizeof stamp + prefix.size(), text.data(), text.size());
  }
  void make_key(uint64_t stamp, std::string_view prefix, std::string_view text) {
    key_.resize(sizeof stamp);
    std::memcpy(key_.data(), &stamp, sizeof stamp);
    key_.append(prefix);
    key_.append(text);
  }
  std::string key_;
  NameMap<Entry> entries_;
  // Entries stay put until the map is cleared, which empties this too.
  // On the heap: the caches are thread-local, and every thread the library
  // starts would otherwise carry (and clear) their tables.
  std::unique_ptr<Node*[]> recent_;
  uint64_t generation_ = 0;
};

}  // namespace miraloten::style
