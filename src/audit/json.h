// Strict JSON reader (RFC 8259) for the embedded audit registries: no
// comments, no trailing commas, no single quotes, no leading plus. The first
// error ends the reading and is reported as a fixed message with the byte
// offset at which it was found. The reader never recurses and never writes
// JSON; deep nesting costs memory in proportion to the input only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace miraloten::audit {

// A number as written: unsigned and negative integers that fit their 64-bit
// kind stay integers; everything else (fraction, exponent, overflowing
// integer) is the nearest finite double.
struct JsonNumber {
  enum class Kind : uint8_t { Unsigned, Negative, Float };
  std::variant<uint64_t, int64_t, double> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const JsonNumber&) const = default;
};

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, Text, List, Object };
  using List = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  // Members ascending by key, bytewise (a prefix sorts first); keys unique.
  using Object = std::vector<Member>;

  JsonValue() = default;
  explicit JsonValue(bool b) : v_(b) {}
  explicit JsonValue(JsonNumber n) : v_(n) {}
  explicit JsonValue(std::string s) : v_(std::move(s)) {}
  explicit JsonValue(List l) : v_(std::move(l)) {}
  explicit JsonValue(Object o) : v_(std::move(o)) {}

  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      release_children();
      v_ = std::move(other.v_);
    }
    return *this;
  }
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  // Children are torn down with an explicit stack, so dropping a deeply
  // nested value cannot overflow the call stack.
  ~JsonValue() { release_children(); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const JsonNumber* as_number() const { return std::get_if<JsonNumber>(&v_); }
  const std::string* as_text() const { return std::get_if<std::string>(&v_); }
  const List* as_list() const { return std::get_if<List>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }

 private:
  void release_children() noexcept;
  std::variant<std::monostate, bool, JsonNumber, std::string, List, Object> v_;
};

struct ParseError {
  uint64_t offset = 0;
  std::string message;

  const std::string& to_string() const { return message; }
  // ParseError { offset: 3, message: "..." }
  std::string debug_string() const;
};

// One value between optional whitespace, then the end of the text.
Result<JsonValue, ParseError> parse_json_document(std::string_view text);

// The member's value when `value` is an object holding `key`; else nullptr.
const JsonValue* json_object_get(const JsonValue& value, std::string_view key);

// A count: an unsigned number; a negative zero; a finite, integral float in
// [0, 2^64). Anything else gives nothing.
std::optional<uint64_t> json_as_unsigned(const JsonValue& value);

}  // namespace miraloten::audit
