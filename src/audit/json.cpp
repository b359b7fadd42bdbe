/*
 * Turns JSON text into a tree of JsonValue and offers lookups on the result. A Reader walks the
 * bytes once, its helpers for strings, numbers and literals moving one shared position forward,
 * and the first error ends the parse with a byte offset. Nesting is held in explicit stacks
 * instead of recursive calls, and release_children takes trees apart in the same manner, so deep
 * input does not use up the call stack. Parsed object members end up sorted by key without
 * repeats, which json_object_get needs for its binary search.
 */
#include "audit/json.h"

#include "core/text_tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace miraloten::audit {

namespace {

constexpr const char* kUnexpectedEnd = "unexpected end of input";
constexpr const char* kExpectedValue = "expected a JSON value";
constexpr const char* kInvalidLiteral = "invalid literal";
constexpr const char* kArraySeparator = "expected ',' or ']' in array";
constexpr const char* kQuotedKey = "expected a quoted object key";
constexpr const char* kColon = "expected ':' after object key";
constexpr const char* kObjectSeparator = "expected ',' or '}' in object";
constexpr const char* kUnterminatedString = "unterminated string";
constexpr const char* kControlByte = "unescaped control byte in string";
constexpr const char* kInvalidUtf8 = "invalid UTF-8 in string";
constexpr const char* kUnterminatedEscape = "unterminated escape sequence";
constexpr const char* kUnknownEscape = "unknown escape sequence";
constexpr const char* kHexDigits = "expected four hexadecimal Unicode digits";
constexpr const char* kHighSurrogate = "high surrogate must be followed by a low surrogate";
constexpr const char* kInvalidLow = "invalid low surrogate";
constexpr const char* kUnexpectedLow = "unexpected low surrogate";
constexpr const char* kInvalidScalar = "invalid Unicode scalar";
constexpr const char* kLeadingZero = "leading zero in number";
constexpr const char* kSignDigits = "expected digits after sign";
constexpr const char* kFractionDigits = "expected digits after decimal point";
constexpr const char* kExponentDigits = "expected exponent digits";
constexpr const char* kOutOfRange = "number is outside the supported range";
constexpr const char* kTrailingData = "trailing data after root value";

Err<ParseError> fail(size_t offset, const char* message) { return err(ParseError{offset, message}); }

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }



// Length of the well-formed UTF-8 sequence at s[pos] (lead byte >= 0x80), or
// 0 when it cannot be decoded (bad lead, truncated, overlong, surrogate,
// above U+10FFFF).
size_t utf8_sequence_length(const uint8_t* s, size_t pos, size_t n) {
  uint8_t b0 = s[pos];
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Some lead bytes narrow the second byte: E0 80 would be overlong and ED A0 would begin a
    // surrogate. In the same way F0 needs at least 90 to reach U+10000, and F4 stops at 8F, the
    // end of U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Has to come before the reads below, which would otherwise run past the end on a truncated
  // sequence.
  if (n - pos < len) return 0;
  if (s[pos + 1] < lo || s[pos + 1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if ((s[pos + i] & 0xC0) != 0x80) return 0;
  return len;
}

// Good for one document() call, since the position and stacks are not reset. It points into the
// caller's text, which must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : s_(reinterpret_cast<const uint8_t*>(text.data())), n_(text.size()) {}

  Result<JsonValue, ParseError> document();

 private:
  // An open container: its elements so far are items_[first..] (and, for an
  // object, keys_[first_key..]), shared stacks that keep deep nesting cheap.
  struct Frame {
    bool is_object;
    size_t first;
    // Keys still waiting for their values in enclosing objects lie below this index and must
    // survive when this object closes.
    size_t first_key;
  };

  void skip_ws() {
    while (pos_ < n_) {
      uint8_t c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  Result<std::string, ParseError> text();
  Result<uint32_t, ParseError> hex4();
  Result<JsonNumber, ParseError> number();
  Result<Unit, ParseError> literal(JsonValue& out);

  const uint8_t* s_;
  size_t n_;
  size_t pos_ = 0;
  std::vector<JsonValue> items_;
  std::vector<std::string> keys_;
};

// Sorts members by key and keeps, for a repeated key, the value given last.
JsonValue::Object finish_object(JsonValue::Object members) {
  // Stability keeps repeated keys in input order, so the last of each run is the one given last.
  // For example a:1, b:2, a:3 sorts to a:1, a:3, b:2 and shrinks to a:3, b:2.
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonValue::Member& a, const JsonValue::Member& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    // The test avoids moving an element onto itself when nothing has been dropped yet.
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
  return members;
}

// A state machine whose labels stand for "a value must follow", "a value is complete" and "a key
// must follow". For [1,{"a":2}] the list frame starts at item 0 and 1 is pushed; the object frame
// starts at item 1, key 0, and 2 is pushed. The closing brace turns item 1 and key 0 into an
// object, which replaces them as item 1, and the bracket then gathers both items into the list.
Result<JsonValue, ParseError> Reader::document() {
  std::vector<Frame> stack;
  JsonValue value;
  skip_ws();

parse_value:
  skip_ws();
  if (pos_ >= n_) return fail(n_, kUnexpectedEnd);
  switch (s_[pos_]) {
    case '"': {
      MQ_TRY(std::string t, text());
      value = JsonValue(std::move(t));
      break;
    }
    case '[':
      ++pos_;
      skip_ws();
      // Empty containers finish here without a frame. A closing bracket is accepted only here or
      // after a complete value, so [1,] fails at the bracket with kExpectedValue.
      if (pos_ < n_ && s_[pos_] == ']') {
        ++pos_;
        value = JsonValue(JsonValue::List{});
        break;
      }
      stack.push_back(Frame{false, items_.size(), keys_.size()});
      goto parse_value;
    case '{':
      ++pos_;
      skip_ws();
      if (pos_ < n_ && s_[pos_] == '}') {
        ++pos_;
        value = JsonValue(JsonValue::Object{});
        break;
      }
      stack.push_back(Frame{true, items_.size(), keys_.size()});
      goto parse_key;
    case 't':
    case 'f':
    case 'n': {
      MQ_TRY([[maybe_unused]] Unit done, literal(value));
      break;
    }
    default:
      if (s_[pos_] == '-' || is_digit(s_[pos_])) {
        MQ_TRY(JsonNumber n, number());
        value = JsonValue(n);
        break;
      }
      return fail(pos_, kExpectedValue);
  }

have_value:
  if (stack.empty()) {
    skip_ws();
    if (pos_ < n_) return fail(pos_, kTrailingData);
    return value;
  }
  {
    const Frame top = stack.back();
    items_.push_back(std::move(value));
    skip_ws();
    char close = top.is_object ? '}' : ']';
    if (pos_ >= n_ || (s_[pos_] != ',' && s_[pos_] != close))
      return fail(std::min(pos_, n_), top.is_object ? kObjectSeparator : kArraySeparator);
    if (s_[pos_] == ',') {
      ++pos_;
      if (!top.is_object) goto parse_value;
      skip_ws();
      goto parse_key;
    }
    ++pos_;
    // Taken after the push above, since that could reallocate items_; nothing is added to items_
    // before the erase below.
    auto first = items_.begin() + std::ptrdiff_t(top.first);
    if (!top.is_object) {
      JsonValue::List list(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
      value = JsonValue(std::move(list));
    } else {
      JsonValue::Object members;
      members.reserve(items_.size() - top.first);
      // Keys and items pair up one to one, because each key was pushed just before its value and
      // inner objects removed their own keys when they closed.
      for (size_t i = top.first, k = top.first_key; i < items_.size(); ++i, ++k)
        members.emplace_back(std::move(keys_[k]), std::move(items_[i]));
      keys_.resize(top.first_key);
      value = JsonValue(finish_object(std::move(members)));
    }
    items_.erase(first, items_.end());
    stack.pop_back();
    // The closed container is now a complete value itself, either the root or the next item of the
    // enclosing frame.
    goto have_value;
  }

parse_key:
  // Both jumps to this label skip white space first. A brace after a comma, as in {"a":1,}, is
  // refused here.
  if (pos_ >= n_ || s_[pos_] != '"') return fail(std::min(pos_, n_), kQuotedKey);
  {
    MQ_TRY(std::string key, text());
    keys_.push_back(std::move(key));
  }
  skip_ws();
  if (pos_ >= n_ || s_[pos_] != ':') return fail(std::min(pos_, n_), kColon);
  ++pos_;
  goto parse_value;
}

// Reads exactly four digits, most significant first, so 00e9 gives 0xE9. A failure points at the
// offending byte, and success leaves the position after the fourth digit.
Result<uint32_t, ParseError> Reader::hex4() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= n_) return fail(n_, kHexDigits);
    int h = core::hex_digit_value(s_[pos_]);
    if (h < 0) return fail(pos_, kHexDigits);
    v = v * 16 + uint32_t(h);
    ++pos_;
  }
  return v;
}

// At the opening quotation mark; ends after the closing one.
Result<std::string, ParseError> Reader::text() {
  ++pos_;
  std::string out;
  for (;;) {
    // Copy the run of plain bytes in one go.
    size_t start = pos_;
    while (pos_ < n_) {
      uint8_t c = s_[pos_];
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(reinterpret_cast<const char*>(s_ + start), pos_ - start);
    if (pos_ >= n_) return fail(n_, kUnterminatedString);
    uint8_t c = s_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) return fail(pos_, kControlByte);
    if (c >= 0x80) {
      // The whole sequence is checked before it is copied, so malformed bytes never reach the
      // output.
      size_t len = utf8_sequence_length(s_, pos_, n_);
      if (len == 0) return fail(pos_, kInvalidUtf8);
      out.append(reinterpret_cast<const char*>(s_ + pos_), len);
      pos_ += len;
      continue;
    }
    // Backslash.
    ++pos_;
    if (pos_ >= n_) return fail(n_, kUnterminatedEscape);
    // The position moves past the escape letter at once, so an unknown escape is reported at the
    // byte after that letter.
    uint8_t e = s_[pos_++];
    // Inside this switch, continue resumes the outer loop; only the u case breaks out to the code
    // point handling below.
    switch (e) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case '/': out.push_back('/'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'u': break;
      default: return fail(pos_, kUnknownEscape);
    }
    MQ_TRY(uint32_t cp, hex4());
    // A low surrogate may appear only as the second half of a pair, which is consumed below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(pos_, kUnexpectedLow);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ >= n_ || s_[pos_] != '\\') return fail(pos_, kHighSurrogate);
      if (pos_ + 1 >= n_ || s_[pos_ + 1] != 'u') return fail(pos_ + 1, kHighSurrogate);
      pos_ += 2;
      MQ_TRY(uint32_t low, hex4());
      if (low < 0xDC00 || low > 0xDFFF) return fail(pos_, kInvalidLow);
      cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
    }
    if (cp > 0x10FFFF) return fail(pos_, kInvalidScalar);
    core::append_utf8_raw(out, cp);
  }
}

// The caller has already seen t, f or n. What follows the word is not examined here: truex passes
// and then fails in document() as trailing data at offset 4.
Result<Unit, ParseError> Reader::literal(JsonValue& out) {
  static constexpr std::string_view kWords[] = {"true", "false", "null"};
  uint8_t c = s_[pos_];
  std::string_view word = c == 't' ? kWords[0] : c == 'f' ? kWords[1] : kWords[2];
  // The length test comes first so that memcmp stays within the text.
  if (n_ - pos_ < word.size() || std::memcmp(s_ + pos_, word.data(), word.size()) != 0)
    return fail(pos_, kInvalidLiteral);
  pos_ += word.size();
  out = c == 'n' ? JsonValue() : JsonValue(c == 't');
  return Unit{};
}

// Decimal exponent of the leading significant digit of a number text that
// is known to be non-zero and well formed; saturates far beyond double range.
int64_t magnitude_exponent(std::string_view t) {
  // Two traces: 1200.5e3 has four integer digits, so 3 + 3 = 6; 0.004e-2 has two zeros after the
  // point, so -3 - 2 = -5.
  size_t i = 0;
  if (t[i] == '-') ++i;
  int64_t mag = 0;
  bool found = false;
  int64_t int_digits = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (!found && t[i] != '0') {
      found = true;
      int_digits = 0;
    }
    if (found && int_digits < 1000000000) ++int_digits;
  }
  if (found) mag = int_digits - 1;
  if (i < t.size() && t[i] == '.') {
    ++i;
    int64_t zeros = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      if (!found) {
        if (t[i] == '0') {
          if (zeros < 1000000000) ++zeros;
        } else {
          found = true;
          mag = -(zeros + 1);
        }
      }
    }
  }
  int64_t exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    for (; i < t.size(); ++i) {
      // Digits are ignored once the value reaches 1000000000, so it stays below ten times that and
      // cannot overflow.
      if (exp < 1000000000) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return mag + exp;
}

// Checks the JSON grammar by hand before converting, because from_chars accepts forms JSON
// forbids, such as leading zeros. Plain integers stay exact when they fit 64 bits; anything with a
// fraction or exponent, such as 1e3, becomes a double.
Result<JsonNumber, ParseError> Reader::number() {
  size_t start = pos_;
  bool negative = false;
  if (s_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n_ || !is_digit(s_[pos_])) return fail(pos_, kSignDigits);
  if (s_[pos_] == '0') {
    ++pos_;
    // Catches 01, reported at the second digit.
    if (pos_ < n_ && is_digit(s_[pos_])) return fail(pos_, kLeadingZero);
  } else {
    while (pos_ < n_ && is_digit(s_[pos_])) ++pos_;
  }
  size_t int_end = pos_;
  bool integral = true;
  if (pos_ < n_ && s_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= n_ || !is_digit(s_[pos_])) return fail(pos_, kFractionDigits);
    while (pos_ < n_ && is_digit(s_[pos_])) ++pos_;
  }
  if (pos_ < n_ && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < n_ && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= n_ || !is_digit(s_[pos_])) return fail(pos_, kExponentDigits);
    while (pos_ < n_ && is_digit(s_[pos_])) ++pos_;
  }
  const char* first = reinterpret_cast<const char*>(s_ + start);
  const char* last = reinterpret_cast<const char*>(s_ + pos_);

  if (integral) {
    const char* digits = first + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    // Reads the digits without the sign. If they exceed 64 bits, control falls through to the
    // double conversion, so 18446744073709551616 is kept as a floating value.
    auto r = std::from_chars(digits, reinterpret_cast<const char*>(s_ + int_end), magnitude);
    if (r.ec == std::errc()) {
      if (!negative) return JsonNumber{magnitude};
      constexpr uint64_t kMinMagnitude = uint64_t(1) << 63;
      // Also takes -0, stored as a signed zero integer that json_as_unsigned reads as 0.
      if (magnitude < kMinMagnitude) return JsonNumber{-int64_t(magnitude)};
      // 2^63 has no positive int64_t to negate, so the minimum is given directly. Larger negative
      // magnitudes go on to the double conversion.
      if (magnitude == kMinMagnitude) return JsonNumber{std::numeric_limits<int64_t>::min()};
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d, std::chars_format::general);
  // For example 1e400 has exponent 400 and fails, while 1e-400 has -400 and becomes zero. Zero
  // itself is in range, so the helper's need for a non-zero text is met.
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both ends alike: too large fails, too small is zero.
    if (magnitude_exponent(std::string_view(first, size_t(last - first))) >= 0) return fail(pos_, kOutOfRange);
    // Underflow keeps the sign of the text.
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) {
    return fail(pos_, kOutOfRange);
  }
  return JsonNumber{d};
}

}  // namespace

// Moves descendants into one flat vector and empties each container before it is destroyed, so
// destruction does not recurse level by level through a deep tree.
void JsonValue::release_children() noexcept {
  auto has_children = [](const JsonValue& v) {
    if (auto* l = v.as_list()) return !l->empty();
    if (auto* o = v.as_object()) return !o->empty();
    return false;
  };
  if (!has_children(*this)) return;
  std::vector<JsonValue> pending;
  auto take = [&pending](JsonValue& v) {
    if (auto* l = std::get_if<List>(&v.v_)) {
      for (auto& c : *l) pending.push_back(std::move(c));
      l->clear();
    } else if (auto* o = std::get_if<Object>(&v.v_)) {
      for (auto& m : *o) pending.push_back(std::move(m.second));
      o->clear();
    }
  };
  take(*this);
  while (!pending.empty()) {
    // Moved out before the pop because take() pushes onto pending, which could reallocate and
    // leave a reference into it dangling.
    JsonValue v = std::move(pending.back());
    pending.pop_back();
    take(v);
  }
}

std::string ParseError::debug_string() const {
  return "ParseError { offset: " + std::to_string(offset) + ", message: \"" + message + "\" }";
}

Result<JsonValue, ParseError> parse_json_document(std::string_view text) { return Reader(text).document(); }

// Depends on the byte order of keys set up by finish_object; an object built in another order
// would give wrong misses. Returns null for a non-object or an absent key, whereas a member
// holding JSON null gives a pointer. That pointer refers into the value and lasts only while the
// object is unchanged.
const JsonValue* json_object_get(const JsonValue& value, std::string_view key) {
  const JsonValue::Object* o = value.as_object();
  if (!o) return nullptr;
  auto it = std::lower_bound(o->begin(), o->end(), key,
                             [](const JsonValue::Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it == o->end() || it->first != key) return nullptr;
  return &it->second;
}

// Accepts a number in whatever form it was stored, provided it is a whole number from 0 to 2^64 -
// 1: 4.0 gives 4, while 1.5, -1 and text give nothing.
std::optional<uint64_t> json_as_unsigned(const JsonValue& value) {
  const JsonNumber* n = value.as_number();
  if (!n) return std::nullopt;
  switch (n->kind()) {
    case JsonNumber::Kind::Unsigned:
      return std::get<uint64_t>(n->value);
    case JsonNumber::Kind::Negative:
      if (std::get<int64_t>(n->value) == 0) return uint64_t(0);
      return std::nullopt;
    case JsonNumber::Kind::Float: {
      // The checks below come before the cast because converting a double outside the target's
      // range is undefined. Negative zero passes the sign test and gives 0.
      double d = std::get<double>(n->value);
      // 2^64 exactly is the first double out of range.
      if (!std::isfinite(d) || d < 0 || d >= 18446744073709551616.0 || std::trunc(d) != d) return std::nullopt;
      return uint64_t(d);
    }
  }
  return std::nullopt;
}

}  // namespace miraloten::audit
