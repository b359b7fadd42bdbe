#include "style/cascade/style_sharing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace miraloten::style {

namespace {

// Sets of a few entries, chosen by the key's hash: a document repeats
// groups of a few dozen distinct inputs (the children of a section, of a
// table row), more than one small ring would keep.
constexpr size_t kSharingSets = 32, kSharingWays = 4;

// The context facts a style depends on beyond its rule lists: entries of
// another context, or of one whose fonts or viewport changed since, never
// match.
struct Owner {
  uint64_t serial = 0;
  const font::FontRegistry* fonts = nullptr;
  Pt viewport_width, viewport_height, base_font_size;
  bool operator==(const Owner&) const = default;
};

struct Entry {
  bool used = false;
  uint64_t hash = 0;
  Owner owner;
  std::vector<uint32_t> normal, important;
  bool has_attribute = false;
  std::string attribute;
  ComputedStyle parent, style;
  bool has_unresolved = false;
  std::vector<std::string> unresolved;
};

// Entries carry their owner, so a thread that alternates between contexts
// keeps the styles of each rather than clearing the cache at every switch.
struct Cache {
  std::array<std::array<Entry, kSharingWays>, kSharingSets> sets;
  std::array<uint8_t, kSharingSets> next{};
  // Lookups since the last hit under the context of `idle_serial`, and the
  // elements passed over since then.
  uint64_t idle_serial = 0;
  uint32_t idle = 0, passed = 0;

  size_t set_of(uint64_t hash) const { return size_t(hash >> 20) % kSharingSets; }
};

// The cache is made on a thread's first use; `gone` (trivially destructible,
// so readable to the end) tells contexts destroyed after the thread's
// storage that there is nothing to forget.
thread_local bool gone = false;
struct Holder {
  std::unique_ptr<Cache> cache;
  ~Holder() { gone = true; }
};
thread_local Holder holder;

Owner owner_of(const StyleContext& c) {
  return {c.serial.value(), c.fonts, c.viewport_width, c.viewport_height, c.base_font_size};
}

// Out of line: the common path of thread_cache then needs no frame.
[[gnu::noinline]] Cache* make_thread_cache() {
  holder.cache = std::make_unique<Cache>();
  return holder.cache.get();
}

Cache* thread_cache() {
  if (gone) return nullptr;
  if (Cache* cache = holder.cache.get()) [[likely]]
    return cache;
  return make_thread_cache();
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

// The rule positions folded by a multiply per position (the finish below
// spreads the bits): the hash only picks a set, and every hit is compared
// in full.
uint64_t fold_rules(uint64_t h, std::span<const uint32_t> rules) {
  for (const uint32_t r : rules) h = (h + r + 1) * 0x9E3779B97F4A7C15ull;
  return h;
}

uint64_t hash_of(const Owner& owner, const SharingKey& key) {
  uint64_t h = key.normal.size() * 0x100000001b3ull + key.important.size();
  h = mix(h, owner.serial);
  h = fold_rules(h, key.normal);
  h = mix(h, h >> 29);
  h = fold_rules(h, key.important);
  h = mix(h, key.style_attribute ? std::hash<std::string_view>{}(*key.style_attribute) : 0x5bd1e995u);
  // A few parent fields: equal parents hash alike.
  h = mix(h, uint64_t(key.parent->font_size.raw()));
  h = mix(h, uint64_t(key.parent->display));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

bool same_key(const Entry& e, uint64_t hash, const Owner& owner, const SharingKey& key) {
  if (!e.used || e.hash != hash || !(e.owner == owner)) return false;
  if (!std::equal(e.normal.begin(), e.normal.end(), key.normal.begin(), key.normal.end())) return false;
  if (!std::equal(e.important.begin(), e.important.end(), key.important.begin(), key.important.end())) return false;
  if (e.has_attribute != key.style_attribute.has_value()) return false;
  if (key.style_attribute && e.attribute != *key.style_attribute) return false;
  return e.parent == *key.parent;
}

}  // namespace

uint64_t ContextSerial::next() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ContextSerial::forget_shared_styles(uint64_t value) {
  if (gone || !holder.cache) return;
  for (auto& set : holder.cache->sets)
    for (Entry& e : set)
      if (e.used && e.owner.serial == value) e = Entry{};
}

bool sharing_worth_trying(const StyleContext& context) {
  Cache* cache = thread_cache();
  if (!cache) return true;
  if (cache->idle_serial != context.serial.value()) {
    cache->idle_serial = context.serial.value();
    cache->idle = cache->passed = 0;
  }
  if (cache->idle < kSharingIdleLookups) return true;
  return ++cache->passed % kSharingIdleStride == 0;
}

std::optional<SharedStyle> find_shared_style(const StyleContext& context, const SharingKey& key,
                                             bool need_unresolved) {
  Cache* cache = thread_cache();
  if (!cache) return std::nullopt;
  const Owner owner = owner_of(context);
  if (key.hash == 0) key.hash = hash_of(owner, key) | 1;
  const uint64_t hash = key.hash;
  for (const Entry& e : cache->sets[cache->set_of(hash)]) {
    if (!same_key(e, hash, owner, key)) continue;
    if (need_unresolved && !e.has_unresolved) break;
    cache->idle = cache->passed = 0;
    return SharedStyle{&e.style, e.has_unresolved ? &e.unresolved : nullptr};
  }
  if (cache->idle < kSharingIdleLookups) ++cache->idle;
  return std::nullopt;
}

void store_shared_style(const StyleContext& context, const SharingKey& key, const ComputedStyle& style,
                        const std::vector<std::string>* unresolved) {
  Cache* cache = thread_cache();
  if (!cache) return;
  const Owner owner = owner_of(context);
  if (key.hash == 0) key.hash = hash_of(owner, key) | 1;
  const uint64_t hash = key.hash;
  // An entry of the same key (one made without the unresolved names) is replaced in place.
  const size_t set = cache->set_of(hash);
  Entry* slot = nullptr;
  for (Entry& e : cache->sets[set])
    if (same_key(e, hash, owner, key)) slot = &e;
  if (!slot) {
    slot = &cache->sets[set][cache->next[set]];
    cache->next[set] = uint8_t((cache->next[set] + 1) % kSharingWays);
  }
  Entry& e = *slot;
  e.used = true;
  e.hash = hash;
  e.owner = owner;
  e.normal.assign(key.normal.begin(), key.normal.end());
  e.important.assign(key.important.begin(), key.important.end());
  e.has_attribute = key.style_attribute.has_value();
  if (key.style_attribute) e.attribute.assign(*key.style_attribute);
  else e.attribute.clear();
  e.parent = *key.parent;
  e.style = style;
  e.has_unresolved = unresolved != nullptr;
  if (unresolved) e.unresolved = *unresolved;
  else e.unresolved.clear();
}

}  // namespace miraloten::style
