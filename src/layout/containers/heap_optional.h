// `HeapOptional<T>`: an optional value kept on the heap, one pointer wide.
// The container record holds many large values that most boxes never set
// (clip paths, border images, the whole box of a fragment); kept in place
// they made every box about 10 KB. It reads and assigns like the
// `std::optional<T>` it replaces, and copies deeply, so a copied record
// never shares a value with its original.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace miraloten::layout {

template <class T>
class HeapOptional {
 public:
  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}  // NOLINT: implicit like std::optional
  HeapOptional(const T& v) : value_(std::make_unique<T>(v)) {}  // NOLINT
  HeapOptional(T&& v) : value_(std::make_unique<T>(std::move(v))) {}  // NOLINT
  HeapOptional(const std::optional<T>& v) {  // NOLINT
    if (v) value_ = std::make_unique<T>(*v);
  }
  HeapOptional(std::optional<T>&& v) {  // NOLINT
    if (v) value_ = std::make_unique<T>(std::move(*v));
  }
  HeapOptional(const HeapOptional& o) : value_(o.value_ ? std::make_unique<T>(*o.value_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& o) {
    if (this != &o) assign(o.value_.get());
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  HeapOptional& operator=(const T& v) {
    assign(&v);
    return *this;
  }
  HeapOptional& operator=(T&& v) {
    if (value_)
      *value_ = std::move(v);
    else
      value_ = std::make_unique<T>(std::move(v));
    return *this;
  }
  HeapOptional& operator=(const std::optional<T>& v) {
    assign(v ? &*v : nullptr);
    return *this;
  }
  HeapOptional& operator=(std::optional<T>&& v) {
    if (v)
      *this = std::move(*v);
    else
      value_.reset();
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() { value_.reset(); }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return value_ != nullptr; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  template <class U>
  T value_or(U&& fallback) const {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  // The value as a plain optional (a copy).
  std::optional<T> to_optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  bool operator==(std::nullopt_t) const { return !value_; }
  bool operator==(const HeapOptional& o) const {
    if (!value_ || !o.value_) return !value_ && !o.value_;
    return *value_ == *o.value_;
  }

 private:
  void assign(const T* v) {
    if (!v)
      value_.reset();
    else if (value_)
      *value_ = *v;
    else
      value_ = std::make_unique<T>(*v);
  }

  std::unique_ptr<T> value_;
};

}  // namespace miraloten::layout
