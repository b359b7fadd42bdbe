// What may run while the Python layer has released the interpreter lock:
// engine functions declared so, given and giving only values of types
// declared free of Python objects. Both are opt-in: nothing qualifies by
// default. Python.h is kept out of every folder but src/python/
// (scripts/check_layering.py), and the opt-ins are refused by the compiler
// there: they are made through the two macros below, which name a witness
// and check where they are written (any file under src/python/ fails to
// compile). Any other spelling (a typedef of free_of_python, a qualified or
// class-keyed specialisation of python_free or runs_without_lock, whether
// split over lines or around comments) lacks the witness and grants
// nothing, so without_gil refuses the work at compile time.
//
// A class opts in inside its body, naming itself (a derived class does not
// inherit it):
//     struct PageSetup { ...; MIRALOTEN_FREE_OF_PYTHON(PageSetup); };
// A function opts in at global scope, after its namespace is closed:
//     MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::pdf::render_pages);
// A class template opts in through a partial specialisation of
// core::python_free that derives from core::free_when<condition>.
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

#define MIRALOTEN_FREE_OF_PYTHON(Self)                                                            \
  static_assert(::miraloten::core::declared_outside_python(__FILE__),                              \
                "a type may not be declared free of Python where Python is seen (src/python/)");   \
  using free_of_python = Self;                                                                     \
  using python_unseen_witness = ::miraloten::core::PythonUnseen
#define MIRALOTEN_RUNS_WITHOUT_LOCK(function)                                                      \
  static_assert(::miraloten::core::declared_outside_python(__FILE__),                              \
                "a function may not be declared free of Python where Python is seen (src/python/)"); \
  template <>                                                                                      \
  inline constexpr const ::miraloten::core::PythonUnseen*                                          \
      miraloten::core::runs_without_lock<&function> = &::miraloten::core::python_unseen

namespace miraloten::core {

// The witness every opt-in names.
struct PythonUnseen {};
inline constexpr PythonUnseen python_unseen{};

// Whether a file (its __FILE__) lies outside src/python/, the one folder
// that sees Python.
consteval bool declared_outside_python(std::string_view file) {
  return file.find("src/python/") == std::string_view::npos && file.find("src\\python\\") == std::string_view::npos;
}

// The base of python_free's answers: the answer with the witness.
template <bool Free>
struct free_when : std::bool_constant<Free> {
  using python_unseen_witness = PythonUnseen;
};

template <class T>
struct python_free
    : free_when<std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                requires {
                  requires std::is_same_v<typename T::free_of_python, T>;
                  requires std::is_same_v<typename T::python_unseen_witness, PythonUnseen>;
                }> {};

// Free of Python by an answer that carries the witness: a specialisation
// written without it grants nothing.
template <class T>
inline constexpr bool free_v = requires {
  requires python_free<T>::value;
  requires std::is_same_v<typename python_free<T>::python_unseen_witness, PythonUnseen>;
};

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
struct python_free<std::unique_ptr<T, D>> : free_when<free_v<T> && free_v<D>> {};
template <class T>
struct python_free<std::default_delete<T>> : python_free<T> {};
template <class T>
struct python_free<std::shared_ptr<T>> : python_free<T> {};
template <class A, class B>
struct python_free<std::pair<A, B>> : free_when<free_v<A> && free_v<B>> {};
template <class... T>
struct python_free<std::tuple<T...>> : free_when<(free_v<T> && ...)> {};
template <class... T>
struct python_free<std::variant<T...>> : free_when<(free_v<T> && ...)> {};
template <>
struct python_free<std::monostate> : free_when<true> {};
template <class K, class V, class C, class A>
struct python_free<std::map<K, V, C, A>> : free_when<free_v<K> && free_v<V>> {};
template <class K, class V, class H, class Q, class A>
struct python_free<std::unordered_map<K, V, H, Q, A>> : free_when<free_v<K> && free_v<V>> {};

template <class T, class E>
struct python_free<Result<T, E>> : free_when<free_v<T> && free_v<E>> {};
template <>
struct python_free<Error> : free_when<true> {};
template <>
struct python_free<Unit> : free_when<true> {};

template <class T>
concept PythonFree = free_v<T>;

// Whether the function F may run without the interpreter lock: the witness
// when it was declared so, else null.
template <auto F>
inline constexpr const PythonUnseen* runs_without_lock = nullptr;

}  // namespace miraloten::core
