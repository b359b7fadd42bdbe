// Paint order of laid-out entries (inline-block children, flex items): laid
// out in document order, painted by z value, then non-positioned before
// positioned, then by index in the list they refer to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace miraloten::layout {

// Stable sort; lists of fewer than two entries are left as they are.
// `z_of(e)`, `positioned_of(e)` and `index_of(e)` read an entry's key: they
// are asked during every comparison and nothing is cached.
template <class Entry, class ZOf, class PositionedOf, class IndexOf>
void sort_paint_order(std::vector<Entry>& entries, ZOf z_of, PositionedOf positioned_of, IndexOf index_of) {
  if (entries.size() < 2) return;
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const int32_t za = z_of(a), zb = z_of(b);
    if (za != zb) return za < zb;
    const bool pa = positioned_of(a), pb = positioned_of(b);
    if (pa != pb) return !pa;
    return index_of(a) < index_of(b);
  });
}

}  // namespace miraloten::layout
