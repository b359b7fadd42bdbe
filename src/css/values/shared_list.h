// `SharedList<T>`: an immutable list shared by counted reference; the empty
// list holds nothing. The stylesheet walk shares its scope and container
// lists this way, and a long list value is parsed once into the declaration
// block's record, the computed style that takes it raising a reference count
// instead of copying the items. It reads like a `const std::vector<T>` (and
// converts to one by reference, or to a span); a writer goes through `edit()`,
// which clones the items first while anyone else holds them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace miraloten::css {

template <class T>
class SharedList {
 public:
  using value_type = T;
  using size_type = size_t;
  using const_reference = const T&;
  using reference = const T&;
  using const_iterator = const T*;
  using iterator = const_iterator;

  SharedList() = default;
  SharedList(std::vector<T>&& items) { set_items(std::move(items)); }
  SharedList(const std::vector<T>& items) { set_items(std::vector<T>(items)); }
  SharedList(std::initializer_list<T> items) { set_items(std::vector<T>(items)); }
  template <class It>
  SharedList(It first, It last) {
    set_items(std::vector<T>(first, last));
  }
  SharedList& operator=(std::vector<T>&& items) {
    set_items(std::move(items));
    return *this;
  }
  SharedList& operator=(const std::vector<T>& items) {
    set_items(std::vector<T>(items));
    return *this;
  }

  const std::vector<T>& items() const { return p_ ? *p_ : empty_items(); }
  operator const std::vector<T>&() const { return items(); }

  std::span<const T> span() const { return p_ ? std::span<const T>(*p_) : std::span<const T>(); }
  operator std::span<const T>() const { return span(); }
  const_iterator begin() const { return p_ ? p_->data() : nullptr; }
  const_iterator end() const { return p_ ? p_->data() + p_->size() : nullptr; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return (*p_)[i]; }
  const T& at(size_t i) const { return items().at(i); }
  const T& front() const { return p_->front(); }
  const T& back() const { return p_->back(); }
  const T* data() const { return items().data(); }

  // The items to change, cloned first while shared.
  std::vector<T>& edit() {
    if (!p_) p_ = std::make_shared<std::vector<T>>();
    else if (p_.use_count() != 1) p_ = std::make_shared<std::vector<T>>(*p_);
    return const_cast<std::vector<T>&>(*p_);
  }
  void push_back(const T& item) { edit().push_back(item); }
  void push_back(T&& item) { edit().push_back(std::move(item)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return edit().emplace_back(std::forward<A>(args)...);
  }
  void reserve(size_t n) { edit().reserve(n); }
  void assign(size_t n, const T& item) { set_items(std::vector<T>(n, item)); }
  template <class It>
  void assign(It first, It last) {
    set_items(std::vector<T>(first, last));
  }
  void clear() { p_.reset(); }
  // A new list: these items and one more at the end.
  SharedList with_appended(T item) const {
    std::vector<T> items(begin(), end());
    items.push_back(std::move(item));
    return SharedList(std::move(items));
  }
  // True when both hold the very same items (not merely equal ones).
  bool shares_with(const SharedList& o) const { return p_ == o.p_; }

  bool operator==(const SharedList& o) const { return p_ == o.p_ || items() == o.items(); }
  bool operator==(const std::vector<T>& o) const { return items() == o; }

 private:
  void set_items(std::vector<T>&& items) {
    if (items.empty()) p_.reset();
    else p_ = std::make_shared<std::vector<T>>(std::move(items));
  }
  static const std::vector<T>& empty_items() {
    static const std::vector<T> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<T>> p_;
};

}  // namespace miraloten::css
