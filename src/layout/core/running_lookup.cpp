/*
 * Finds a page's running element by name, then by position, giving null at whichever step has
 * nothing.
 */
#include "layout/core/running_lookup.h"

namespace miraloten::layout {

const RunningElementEntry* find_running_element(const PageRunningContent& record, std::string_view name,
                                                RunningPosition position) {
  if (record.running_elements.empty()) return nullptr;
  const auto it = record.running_elements.find(name);
  if (it == record.running_elements.end()) return nullptr;
  const size_t slot = static_cast<size_t>(position);
  // A slot can exist yet be empty, so range and content are both tested.
  if (slot >= it->second.size() || !it->second[slot]) return nullptr;
  return &*it->second[slot];
}

}  // namespace miraloten::layout
