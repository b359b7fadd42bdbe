// The interpreter-lock rule: Python objects are touched only with the lock
// held. Code that runs without it is a captureless callable given only
// Python-free values, and returns a Python-free value; the compiler refuses
// anything that holds a Python object (PyObject*, PyRef, PyErr, PyResult, the
// call and its items), so nothing can reach Python, raise into it or release
// a reference while the lock is out.
#pragma once

#include <Python.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace miraloten::python {

// Types that hold a Python object declare `using holds_python = void;`.
template <class T>
struct python_free : std::bool_constant<!requires { typename T::holds_python; }> {};
template <>
struct python_free<PyObject> : std::false_type {};
template <>
struct python_free<PyTypeObject> : std::false_type {};
template <class T>
struct python_free<T*> : python_free<std::remove_cv_t<T>> {};
template <class T>
struct python_free<T&> : python_free<std::remove_cv_t<T>> {};
template <class T>
struct python_free<std::optional<T>> : python_free<T> {};
template <class T, class A>
struct python_free<std::vector<T, A>> : python_free<T> {};
template <class T, size_t N>
struct python_free<std::span<T, N>> : python_free<std::remove_cv_t<T>> {};
template <class T, class D>
struct python_free<std::unique_ptr<T, D>> : python_free<std::remove_cv_t<T>> {};
template <class T>
struct python_free<std::shared_ptr<T>> : python_free<std::remove_cv_t<T>> {};
template <class T>
struct python_free<std::reference_wrapper<T>> : python_free<std::remove_cv_t<T>> {};
template <class A, class B>
struct python_free<std::pair<A, B>> : std::conjunction<python_free<A>, python_free<B>> {};
template <class... T>
struct python_free<std::tuple<T...>> : std::conjunction<python_free<T>...> {};
template <class... T>
struct python_free<std::variant<T...>> : std::conjunction<python_free<T>...> {};
template <class K, class V, class... R>
struct python_free<std::map<K, V, R...>> : std::conjunction<python_free<K>, python_free<V>> {};
template <class K, class V, class... R>
struct python_free<std::unordered_map<K, V, R...>> : std::conjunction<python_free<K>, python_free<V>> {};
template <class T, class E>
struct python_free<Result<T, E>> : std::conjunction<python_free<T>, python_free<E>> {};

template <class T>
concept PythonFree = python_free<std::remove_cvref_t<T>>::value;

// A function, or a lambda without captures: everything it works on arrives
// as an argument, where the compiler can see it.
template <class W>
concept CapturesNothing = std::is_function_v<std::remove_pointer_t<std::decay_t<W>>> ||
                          (std::is_class_v<std::decay_t<W>> && std::is_empty_v<std::decay_t<W>>);

// Whether a row's operation may release the lock (the Gil column).
enum class Gil : uint8_t { Held, Released };

struct OpCall;
// The row's Gil column of the running call (an internal failure when the
// body releases the lock although its row says it keeps it).
void check_may_release(const OpCall& call);

// Runs work(args...) with the interpreter lock released and takes it back
// before returning, or before a failure unwinding out of the work goes on, so
// that poisoning and the error report happen under the lock.
template <class Work, class... Args>
  requires CapturesNothing<Work> && (PythonFree<Args> && ...) &&
           std::is_invocable_v<Work&, Args&&...> && PythonFree<std::invoke_result_t<Work&, Args&&...>>
std::invoke_result_t<Work&, Args&&...> without_gil(const OpCall& call, Work work, Args&&... args) {
  check_may_release(call);
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return std::invoke(work, std::forward<Args>(args)...);
}

}  // namespace miraloten::python
