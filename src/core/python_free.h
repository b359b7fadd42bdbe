// What may run while the Python layer has released the interpreter lock:
// engine functions declared so, given and giving only values of types
// declared free of Python objects. Both are opt-in: nothing qualifies by
// default. Python.h is kept out of every folder but src/python/, and the
// declarations below are refused there and in any file that sees Python
// (scripts/check_layering.py), so what they declare cannot reach Python.
//
// A class opts in inside its body, naming itself (a derived class does not
// inherit it):
//     struct PageSetup { ...; MIRALOTEN_FREE_OF_PYTHON(PageSetup); };
// A function opts in at global scope, after its namespace is closed:
//     MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::pdf::render_pages);
// A class template opts in through a partial specialisation of
// core::python_free that holds only when its arguments are free.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

#define MIRALOTEN_FREE_OF_PYTHON(Self) using free_of_python = Self
#define MIRALOTEN_RUNS_WITHOUT_LOCK(function) \
  template <>                                  \
  inline constexpr bool miraloten::core::runs_without_lock<&function> = true

namespace miraloten::core {

template <class T>
struct python_free
    : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                         requires { requires std::is_same_v<typename T::free_of_python, T>; }> {};

template <class T>
struct python_free<const T> : python_free<T> {};
template <class T>
struct python_free<volatile T> : python_free<T> {};
template <class T>
struct python_free<const volatile T> : python_free<T> {};
template <class T>
struct python_free<T&> : python_free<T> {};
template <class T>
struct python_free<T&&> : python_free<T> {};
template <class T>
struct python_free<T*> : python_free<T> {};
template <class T, size_t N>
struct python_free<T[N]> : python_free<T> {};

template <class C, class Tr, class A>
struct python_free<std::basic_string<C, Tr, A>> : python_free<C> {};
template <class C, class Tr>
struct python_free<std::basic_string_view<C, Tr>> : python_free<C> {};
template <class T, size_t N>
struct python_free<std::array<T, N>> : python_free<T> {};
template <class T, size_t N>
struct python_free<std::span<T, N>> : python_free<T> {};
template <class T, class A>
struct python_free<std::vector<T, A>> : python_free<T> {};
template <class T>
struct python_free<std::optional<T>> : python_free<T> {};
template <class T, class D>
struct python_free<std::unique_ptr<T, D>> : std::conjunction<python_free<T>, python_free<D>> {};
template <class T>
struct python_free<std::default_delete<T>> : python_free<T> {};
template <class T>
struct python_free<std::shared_ptr<T>> : python_free<T> {};
template <class A, class B>
struct python_free<std::pair<A, B>> : std::conjunction<python_free<A>, python_free<B>> {};
template <class... T>
struct python_free<std::tuple<T...>> : std::conjunction<python_free<T>...> {};
template <class... T>
struct python_free<std::variant<T...>> : std::conjunction<python_free<T>...> {};
template <>
struct python_free<std::monostate> : std::true_type {};
template <class K, class V, class C, class A>
struct python_free<std::map<K, V, C, A>> : std::conjunction<python_free<K>, python_free<V>> {};
template <class K, class V, class H, class Q, class A>
struct python_free<std::unordered_map<K, V, H, Q, A>> : std::conjunction<python_free<K>, python_free<V>> {};

template <class T, class E>
struct python_free<Result<T, E>> : std::conjunction<python_free<T>, python_free<E>> {};
template <>
struct python_free<Error> : std::true_type {};
template <>
struct python_free<Unit> : std::true_type {};

template <class T>
concept PythonFree = python_free<T>::value;

// Whether the function F may run without the interpreter lock.
template <auto F>
inline constexpr bool runs_without_lock = false;

}  // namespace miraloten::core
