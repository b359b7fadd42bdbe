// Errors are values: a fallible function returns Result<T, E>, holding either
// its value or an error record. Only an internal failure (a broken invariant,
// a fault on a worker thread) unwinds, as InternalFailure, up to _dispatch.
#pragma once

#include <cassert>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace miraloten {

// The one exception type of the system: an unexpected internal failure. It is
// caught by the Python boundary, which poisons the locked object.
class InternalFailure : public std::runtime_error {
 public:
  explicit InternalFailure(const std::string& what) : std::runtime_error(what) {}
};

[[noreturn]] inline void internal_failure(const std::string& what) { throw InternalFailure(what); }

// Tag wrapper so that Result<T, E> can be built from an error even when T and E
// are the same type.
template <class E>
struct Err {
  E error;
};
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// A plain message error for code that has no richer error record.
struct Error {
  std::string message;
  const std::string& to_string() const { return message; }
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                          !std::is_same_v<std::decay_t<U>, T>,
                                      int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class F>
  Result(Err<F>&& e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}
  template <class F>
  Result(const Err<F>& e) : v_(std::in_place_index<1>, E(e.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check_ok();
    return std::get<0>(v_);
  }
  const T& value() const& {
    check_ok();
    return std::get<0>(v_);
  }
  T&& value() && {
    check_ok();
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    check_err();
    return std::get<1>(v_);
  }
  const E& error() const& {
    check_err();
    return std::get<1>(v_);
  }
  E&& error() && {
    check_err();
    return std::get<1>(std::move(v_));
  }

 private:
  void check_ok() const {
    if (v_.index() != 0) internal_failure("Result: value taken from an error");
  }
  void check_err() const {
    if (v_.index() != 1) internal_failure("Result: error taken from a value");
  }
  std::variant<T, E> v_;
};

// Result of an operation with no value.
struct Unit {};

}  // namespace miraloten

// Propagate the error of a Result expression, else bind its value:
//   MQ_TRY(auto x, parse(...));
#define MQ_CONCAT_INNER(a, b) a##b
#define MQ_CONCAT(a, b) MQ_CONCAT_INNER(a, b)
#define MQ_TRY(decl, expr)                                         \
  auto MQ_CONCAT(mq_try_, __LINE__) = (expr);                      \
  if (!MQ_CONCAT(mq_try_, __LINE__).ok())                          \
    return ::miraloten::err(std::move(MQ_CONCAT(mq_try_, __LINE__)).error()); \
  decl = std::move(MQ_CONCAT(mq_try_, __LINE__)).value()
