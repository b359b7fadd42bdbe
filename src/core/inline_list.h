// `InlineList<T, N>`: a short list that stays in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace miraloten::core {

// A list whose first N items stay in place; more go to the heap at once, the
// ones in place moved there first, so the items stay contiguous. Slots not
// yet written are left as T's default construction leaves them (nothing at
// all for a trivial T), so a scan that keeps only a few items pays nothing
// for the room it does not use. An item popped or cleared from its place
// stays there, holding what it holds, until the slot is written again. Once
// on the heap, the list stays there until it is emptied.
template <class T, size_t N>
class InlineList {
  static_assert(N > 0);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineList() = default;
  // Only the items in use are copied (slots past them may never have been
  // written).
  InlineList(const InlineList& o) : more_(o.more_), count_(o.count_) {
    if (more_.empty()) std::copy(o.inline_, o.inline_ + count_, inline_);
  }
  InlineList& operator=(const InlineList& o) {
    if (this == &o) return *this;
    more_ = o.more_;
    count_ = o.count_;
    if (more_.empty()) std::copy(o.inline_, o.inline_ + count_, inline_);
    return *this;
  }
  // Only the items in use move; the source is left empty.
  InlineList(InlineList&& o) noexcept(std::is_nothrow_move_assignable_v<T>)
      : more_(std::move(o.more_)), count_(o.count_) {
    if (more_.empty()) std::move(o.inline_, o.inline_ + count_, inline_);
    o.more_.clear();
    o.count_ = 0;
  }
  InlineList& operator=(InlineList&& o) noexcept(std::is_nothrow_move_assignable_v<T>) {
    if (this == &o) return *this;
    more_ = std::move(o.more_);
    count_ = o.count_;
    if (more_.empty()) std::move(o.inline_, o.inline_ + count_, inline_);
    o.more_.clear();
    o.count_ = 0;
    return *this;
  }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (more_.empty()) {
      if (count_ < N) {
        T& slot = inline_[count_];
        if constexpr (sizeof...(Args) == 1 && (std::is_same_v<std::remove_cvref_t<Args>, T> && ...))
          slot = (std::forward<Args>(args), ...);  // an item: assigned, not made twice
        else
          slot = T(std::forward<Args>(args)...);
        ++count_;
        return slot;
      }
      // Made first: the arguments may name an item that moves.
      T item(std::forward<Args>(args)...);
      spill(2 * N);
      T& made = more_.emplace_back(std::move(item));
      ++count_;
      return made;
    }
    T& made = more_.emplace_back(std::forward<Args>(args)...);
    ++count_;
    return made;
  }
  void pop_back() {
    if (!more_.empty()) more_.pop_back();
    --count_;
  }
  void clear() {
    more_.clear();
    count_ = 0;
  }
  // The items as a vector (the heap's own once they are there); the list is
  // left empty.
  std::vector<T> release() {
    std::vector<T> out;
    if (more_.empty()) {
      out.reserve(count_);
      for (size_t i = 0; i < count_; ++i) out.push_back(std::move(inline_[i]));
    } else {
      out = std::move(more_);
    }
    clear();
    return out;
  }
  // Room for n items; past N, the items move to the heap now.
  void reserve(size_t n) {
    if (n <= N) return;
    if (more_.empty())
      spill(n);
    else
      more_.reserve(n);
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T* data() { return more_.empty() ? inline_ : more_.data(); }
  const T* data() const { return more_.empty() ? inline_ : more_.data(); }
  T* begin() { return data(); }
  T* end() { return data() + count_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + count_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[count_ - 1]; }
  const T& back() const { return data()[count_ - 1]; }

  // Item by item against any list with a size and a begin.
  template <class List>
  bool operator==(const List& other) const
    requires requires { other.size(); other.begin(); }
  {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
  }

 private:
  // The items in place move to the heap, which takes room for `room`.
  void spill(size_t room) {
    more_.reserve(std::max(room, count_ + 1));
    for (size_t i = 0; i < count_; ++i) more_.push_back(std::move(inline_[i]));
  }

  T inline_[N];
  std::vector<T> more_;
  size_t count_ = 0;
};

}  // namespace miraloten::core
