#include "style/var/shared_maps.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace miraloten::style {

namespace {

// A digest of the maps, the same whatever the order of their entries: the
// texts as written and the size of each map (the typed maps follow from the
// texts but for registered initial values, which equality catches). Adds the
// texts' bytes to `bytes`.
uint64_t maps_digest(const CustomMaps& m, size_t& bytes) {
  const std::hash<std::string_view> hash;
  uint64_t sum = 0;
  for (const auto& [name, value] : m.custom_raw_values) {
    sum += (uint64_t(hash(name)) * 0x9E3779B97F4A7C15ull) ^ uint64_t(hash(value));
    bytes += name.size() + value.size();
  }
  const uint64_t sizes[] = {m.custom_lengths.size(), m.custom_colors.size(), m.custom_color_alphas.size(),
                            m.custom_texts.size(), m.custom_raw_values.size(), m.custom_font_families.size()};
  for (uint64_t n : sizes) sum = sum * 31 + n;
  return sum;
}

constexpr size_t kMaxRemembered = 256;
// Larger maps are neither remembered nor looked for: the table outlives the
// document, and must not keep large maps alive.
constexpr size_t kMaxRememberedProperties = 256;
// Nor maps whose texts are long: what stays remembered after a render is at
// most kMaxRemembered x kMaxRememberedBytes of text.
constexpr size_t kMaxRememberedBytes = 16 * 1024;

}  // namespace

void share_equal_custom_maps(ComputedStyle& style) {
  thread_local std::unordered_map<uint64_t, Cow<CustomMaps>> remembered;
  if (style.custom->custom_raw_values.size() > kMaxRememberedProperties) return;
  size_t bytes = 0;
  const uint64_t digest = maps_digest(*style.custom, bytes);
  if (bytes > kMaxRememberedBytes) return;
  auto it = remembered.find(digest);
  if (it != remembered.end()) {
    if (it->second.shares_with(style.custom)) return;
    if (*it->second == *style.custom) {
      style.custom = it->second;
      return;
    }
    it->second = style.custom;  // the digest now names these maps
    return;
  }
  if (remembered.size() >= kMaxRemembered) remembered.clear();
  remembered.emplace(digest, style.custom);
}

}  // namespace miraloten::style
