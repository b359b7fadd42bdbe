// The result tree of an operation: every kind of value an operation hands
// back to Python, built by engine code that knows nothing of Python and turned
// into Python objects by the one converter of the boundary
// (python/op_value_convert.h), node by node:
//   None -> None, bool -> bool, Int (signed) and UInt (unsigned) -> int,
//   Float -> float, Str (UTF-8) -> str, Bytes -> bytes,
//   FloatList -> list of float, List -> list, Tuple -> tuple (items in order),
//   Dict -> dict (keys inserted in the order held), Native -> a new capsule
//   of its kind holding the object.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/key_text.h"
#include "core/python_free.h"

namespace miraloten::core {

// The object kinds that travel through Python as named capsules.
enum class NativeKind : uint8_t { PdfEngine, AssetBundle, Asset, CompiledDocument };

// Type-erased owner of the object that a capsule holds. The boundary knows
// the type of each kind and reads it back with native_value<T>.
struct NativeObject {
  virtual ~NativeObject() = default;
};

template <class T>
struct NativeBox final : NativeObject {
  explicit NativeBox(T v) : value(std::move(v)) {}
  T value;
};

template <class T>
T& native_value(NativeObject& object) {
  return static_cast<NativeBox<T>&>(object).value;
}

// A dict key: a string literal, kept by reference (most keys: no copy, no
// allocation), or a text of its own. Sixteen bytes: a trace may hold
// millions of keys.
class DictKey {
 public:
  template <size_t N>
  consteval DictKey(const char (&literal)[N]) : text_(KeyText::literal(literal, N - 1)) {}
  DictKey(std::string text) : DictKey(std::string_view(text)) {}
  explicit DictKey(std::string_view text) : text_(text) {}
  std::string_view view() const { return text_.view(); }
  // A literal's text, which ends with a NUL byte; null for a text of its own.
  const char* literal() const { return text_.owned() ? nullptr : text_.data(); }

 private:
  KeyText text_;
};

struct DictMember;

class OpValue {
 public:
  MIRALOTEN_FREE_OF_PYTHON(OpValue);
  using List = std::vector<OpValue>;
  using Dict = std::vector<DictMember>;
  using FloatList = std::vector<double>;
  struct Tuple {
    List items;
  };
  struct Bytes {
    std::string data;
  };
  struct Native {
    NativeKind kind;
    std::shared_ptr<NativeObject> object;
  };
  using Variant = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Bytes, FloatList, List,
                               Tuple, Dict, Native>;

  OpValue() = default;
  OpValue(std::nullopt_t);
  OpValue(bool b);
  // Signed integers become Int, unsigned ones UInt (never negative).
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>,
                                      int> = 0>
  OpValue(I i);
  // A 32-bit float is widened exactly.
  OpValue(float f);
  OpValue(double d);
  OpValue(std::string s);
  OpValue(std::string_view s);
  OpValue(const char* s);
  OpValue(Bytes b);
  OpValue(FloatList f);
  OpValue(List l);
  OpValue(Tuple t);
  OpValue(Dict d);
  OpValue(Native n);
  // An absent optional value is None.
  template <class T>
  OpValue(std::optional<T> value) {
    if (value) *this = OpValue(std::move(*value));
  }

  static OpValue bytes(std::string data);
  static OpValue tuple(List items);
  static OpValue str_list(std::vector<std::string> texts);
  template <class T>
  static OpValue native(NativeKind kind, T object) {
    return Native{kind, std::make_shared<NativeBox<T>>(std::move(object))};
  }

  bool is_none() const { return std::holds_alternative<std::monostate>(v); }

  Variant v;
};

struct DictMember {
  DictKey key;
  OpValue value;
};

// Defined once DictMember is complete: constructing the variant instantiates
// the destructor of every alternative, Dict among them (clang instantiates a
// non-dependent constexpr call where it stands).
template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>, int>>
inline OpValue::OpValue(I i) {
  if constexpr (std::is_signed_v<I>)
    v = static_cast<int64_t>(i);
  else
    v = static_cast<uint64_t>(i);
}
inline OpValue::OpValue(std::nullopt_t) {}
inline OpValue::OpValue(bool b) : v(b) {}
inline OpValue::OpValue(float f) : v(static_cast<double>(f)) {}
inline OpValue::OpValue(double d) : v(d) {}
inline OpValue::OpValue(std::string s) : v(std::move(s)) {}
inline OpValue::OpValue(std::string_view s) : v(std::string(s)) {}
inline OpValue::OpValue(const char* s) : v(std::string(s)) {}
inline OpValue::OpValue(Bytes b) : v(std::move(b)) {}
inline OpValue::OpValue(FloatList f) : v(std::move(f)) {}
inline OpValue::OpValue(List l) : v(std::move(l)) {}
inline OpValue::OpValue(Tuple t) : v(std::move(t)) {}
inline OpValue::OpValue(Dict d) : v(std::move(d)) {}
inline OpValue::OpValue(Native n) : v(std::move(n)) {}
inline OpValue OpValue::bytes(std::string data) { return Bytes{std::move(data)}; }
inline OpValue OpValue::tuple(List items) { return Tuple{std::move(items)}; }
inline OpValue OpValue::str_list(std::vector<std::string> texts) {
  List items;
  items.reserve(texts.size());
  for (std::string& t : texts) items.emplace_back(std::move(t));
  return items;
}

}  // namespace miraloten::core
