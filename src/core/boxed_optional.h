// `BoxedOptional<T>`: an optional value on the heap.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace miraloten::core {

// An optional value kept behind its own pointer, one pointer wide: for the
// large, rarely set values of a record (a declaration family's clip paths
// and border-image sizes, a container box's clip path or fragment box), so
// that the record stays small where they are not set. It reads and assigns
// like the `std::optional` it stands for and copies deeply, so a copied
// record never shares a value with its original.
template <class T>
class BoxedOptional {
 public:
  BoxedOptional() = default;
  BoxedOptional(std::nullopt_t) {}  // NOLINT: as std::optional
  BoxedOptional(const T& v) : p_(std::make_unique<T>(v)) {}  // NOLINT: as std::optional
  BoxedOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: as std::optional
  // Anything a T is made from (a string literal for a string field).
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  BoxedOptional(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}  // NOLINT: as std::optional
  BoxedOptional(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}  // NOLINT
  BoxedOptional(std::optional<T>&& v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}  // NOLINT
  BoxedOptional(const BoxedOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(const BoxedOptional& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  BoxedOptional& operator=(const T& v) {
    if (p_) *p_ = v;
    else p_ = std::make_unique<T>(v);
    return *this;
  }
  BoxedOptional& operator=(T&& v) {
    if (p_) *p_ = std::move(v);
    else p_ = std::make_unique<T>(std::move(v));
    return *this;
  }
  BoxedOptional& operator=(const std::optional<T>& v) {
    if (v) *this = *v;
    else p_.reset();
    return *this;
  }
  BoxedOptional& operator=(std::optional<T>&& v) {
    if (v) *this = std::move(*v);
    else p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  const T& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  T& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : T(std::forward<U>(fallback));
  }
  template <class... A>
  T& emplace(A&&... args) {
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }
  void reset() { p_.reset(); }
  // The value, or a shared default-made T while there is none: for records
  // whose unset boxed fields read as their initial values.
  const T& value_or_initial() const {
    static const T initial;
    return p_ ? *p_ : initial;
  }
  // The value to change, default-made first when there is none.
  T& ensure() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  std::optional<T> to_optional() const { return *this; }
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }  // NOLINT

  bool operator==(const BoxedOptional& o) const { return p_ && o.p_ ? *p_ == *o.p_ : !p_ == !o.p_; }
  bool operator==(std::nullopt_t) const { return !p_; }
  // A bare value: equal only when set to an equal value.
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             requires(const T& t, const U& u) { t == u; })
  bool operator==(const U& v) const {
    return p_ && *p_ == v;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace miraloten::core
