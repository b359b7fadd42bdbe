// `InlineList<T, N>`: a short list that stays in place.
#pragma once

#include <cstddef>
#include <vector>

namespace miraloten::core {

// A list whose first N items stay in place; more go to the heap at once, the
// ones in place copied there first, so the items stay contiguous. Slots not
// yet written are left as T's default construction leaves them (nothing at
// all for a trivial T), so a scan that keeps only a few items pays nothing
// for the room it does not use.
template <class T, size_t N>
class InlineList {
 public:
  void push_back(const T& item) {
    if (count_ < N) {
      inline_[count_] = item;
    } else {
      if (more_.empty()) more_.assign(inline_, inline_ + N);
      more_.push_back(item);
    }
    ++count_;
  }
  size_t size() const { return count_; }
  const T* data() const { return more_.empty() ? inline_ : more_.data(); }

 private:
  T inline_[N];
  std::vector<T> more_;
  size_t count_ = 0;
};

}  // namespace miraloten::core
