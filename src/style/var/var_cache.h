// Results of var() resolutions kept per thread and reused: a resolution
// reads nothing but the custom-property maps, so the maps' stamp with the
// text (and what else the result depends on, folded into the key) names
// it. Each entry also keeps the substitutions it took, charged again to the
// element's budget on a hit; a hit whose substitutions would not fit the
// budget is refused, as is storing a result made while the budget ran dry,
// so a reused result is the one a fresh resolution would give.
// Internal to the cascade.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "style/computed/computed_style.h"
#include "style/computed/custom_properties.h"

namespace miraloten::style {

// A custom-property name ("--x") written without var().
inline bool is_bare_name(std::string_view t) { return t.size() > 1 && t[0] == '-' && t[1] == '-'; }

// Texts above this size are resolved every time (and never copied here).
inline constexpr size_t kMaxCachedVarText = 512;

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
    make_key(stamp, prefix, text);
    auto it = entries_.find(std::string_view(key_));
    if (it == entries_.end() || it->second.taken > budget.substitutions_left) return nullptr;
    budget.substitutions_left -= it->second.taken;
    return &it->second.value;
  }
  // Keeps a result made by `taken` substitutions, unless the budget has run
  // out (a result cut short by the budget is not the text's own).
  void store(uint64_t stamp, std::string_view text, V value, uint32_t taken, const VarBudget& after) {
    store(stamp, {}, text, std::move(value), taken, after);
  }
  void store(uint64_t stamp, std::string_view prefix, std::string_view text, V value, uint32_t taken,
             const VarBudget& after) {
    if (after.substitutions_left == 0 || text.size() > kMaxCachedVarText) return;
    if (entries_.size() >= kMaxEntries) entries_.clear();
    make_key(stamp, prefix, text);
    entries_.insert_or_assign(key_, Entry{std::move(value), taken});
  }

 private:
  static constexpr size_t kMaxEntries = 4096;
  struct Entry {
    V value;
    uint32_t taken = 0;
  };
  void make_key(uint64_t stamp, std::string_view prefix, std::string_view text) {
    key_.resize(sizeof stamp);
    std::memcpy(key_.data(), &stamp, sizeof stamp);
    key_.append(prefix);
    key_.append(text);
  }
  std::string key_;
  NameMap<Entry> entries_;
};

}  // namespace miraloten::style
