// Style sharing: two elements computed against one context from equal
// parent styles, the same matched rules in the same cascade order and the
// same style attribute text get the same style, so the second takes a copy
// of the first's (sharing its copy-on-write groups) instead of applying the
// blocks again. Matching still runs for every element; only the
// application is shared. Blocks that read the element itself (attr()) and
// the root are never shared.
//
// Each thread keeps 128 recent styles, each tagged with its context's
// serial (an entry never serves another context; a context's entries go
// when it does); the parent style and the rule lists are compared in full on
// every hit (the hash only narrows the search). Style attributes over 4 KiB
// are not shared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"

namespace miraloten::style {

struct SharingKey {
  // The matched rules' positions in the context's normal and important
  // lists, in cascade order.
  std::span<const uint32_t> normal, important;
  std::optional<std::string_view> style_attribute;
  const ComputedStyle* parent = nullptr;
  // The key's hash, made by the first lookup and reused by the store that
  // follows a miss (0: not made yet).
  mutable uint64_t hash = 0;
};

struct SharedStyle {
  const ComputedStyle* style = nullptr;
  // The var() names left unresolved, when the entry was made with a log.
  const std::vector<std::string>* unresolved = nullptr;
};

// Whether the element should ask the thread's cache (and store its style on
// a miss): after kSharingIdleLookups lookups in a row without a hit under
// one context, as in documents whose elements rarely repeat their inputs,
// one element in kSharingIdleStride asks, until a hit comes or another
// context asks. Results are the same either way.
inline constexpr uint32_t kSharingIdleLookups = 256, kSharingIdleStride = 16;
bool sharing_worth_trying(const StyleContext& context);

// The stored style for the key, or nothing. With `need_unresolved` only
// entries that kept their unresolved names count.
std::optional<SharedStyle> find_shared_style(const StyleContext& context, const SharingKey& key,
                                             bool need_unresolved);

// Keeps a computed style for later elements with the same key.
void store_shared_style(const StyleContext& context, const SharingKey& key, const ComputedStyle& style,
                        const std::vector<std::string>* unresolved);

}  // namespace miraloten::style
