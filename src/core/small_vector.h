// `SmallVector<T, N>`: a vector whose first N items live inside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace miraloten::core {

// A vector with room for N items in its own record: a list that stays that
// short costs no allocation, and only the items in use are ever made (the
// room past them is raw bytes). Past N the items move to the heap, where
// they grow as a vector's do. Items stay contiguous either way.
template <class T, size_t N>
class SmallVector {
  static_assert(N > 0 && N < UINT32_MAX);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVector() noexcept = default;
  // n default-made items.
  explicit SmallVector(size_t n) { resize(n); }
  SmallVector(const SmallVector& o) {
    reserve(o.size_);
    std::uninitialized_copy(o.begin(), o.end(), data_);
    size_ = o.size_;
  }
  SmallVector(SmallVector&& o) noexcept(std::is_nothrow_move_constructible_v<T>) { take(o); }
  SmallVector& operator=(const SmallVector& o) {
    if (this != &o) {
      clear();
      reserve(o.size_);
      std::uninitialized_copy(o.begin(), o.end(), data_);
      size_ = o.size_;
    }
    return *this;
  }
  SmallVector& operator=(SmallVector&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &o) {
      clear();
      free_heap();
      take(o);
    }
    return *this;
  }
  ~SmallVector() {
    std::destroy_n(data_, size_);
    free_heap();
  }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) return *grow_and_emplace(std::forward<Args>(args)...);
    T* made = std::construct_at(data_ + size_, std::forward<Args>(args)...);
    ++size_;
    return *made;
  }
  void pop_back() { std::destroy_at(data_ + --size_); }
  // The items go; the room stays.
  void clear() {
    std::destroy_n(data_, size_);
    size_ = 0;
  }
  void reserve(size_t n) {
    if (n > capacity_) move_to(n);
  }
  void resize(size_t n) {
    if (n < size_) {
      std::destroy(data_ + n, data_ + size_);
    } else if (n > size_) {
      reserve(n);
      std::uninitialized_value_construct(data_ + size_, data_ + n);
    }
    size_ = uint32_t(n);
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  // Item by item against any list with a size and a begin.
  template <class List>
  bool operator==(const List& other) const
    requires requires { other.size(); other.begin(); }
  {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
  }

 private:
  T* room() { return reinterpret_cast<T*>(room_); }
  bool on_heap() const { return capacity_ > N; }
  void free_heap() {
    if (on_heap()) std::allocator<T>().deallocate(data_, capacity_);
    data_ = room();
    capacity_ = N;
  }

  // Takes o's items (its heap block, or each item moved from its room); o
  // is left empty in its own room. Expects this list empty in its room.
  void take(SmallVector& o) {
    if (o.on_heap()) {
      data_ = o.data_;
      capacity_ = o.capacity_;
      o.data_ = o.room();
      o.capacity_ = N;
    } else {
      std::uninitialized_move(o.data_, o.data_ + o.size_, data_);
      std::destroy_n(o.data_, o.size_);
    }
    size_ = o.size_;
    o.size_ = 0;
  }

  // The items move to a heap block of `n` (above the capacity).
  void move_to(size_t n) {
    T* block = std::allocator<T>().allocate(n);
    std::uninitialized_move(data_, data_ + size_, block);
    std::destroy_n(data_, size_);
    const uint32_t size = size_;
    free_heap();
    data_ = block;
    capacity_ = uint32_t(n);
    size_ = size;
  }

  // Made first: the arguments may name an item that moves.
  template <class... Args>
  T* grow_and_emplace(Args&&... args) {
    T item(std::forward<Args>(args)...);
    move_to(std::max<size_t>(2 * size_t(capacity_), N + 1));
    T* made = std::construct_at(data_ + size_, std::move(item));
    ++size_;
    return made;
  }

  T* data_ = room();
  uint32_t size_ = 0;
  uint32_t capacity_ = N;
  alignas(T) std::byte room_[N * sizeof(T)];
};

}  // namespace miraloten::core
