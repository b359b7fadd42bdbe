// The reader's object model: PDF values, parsed documents and the one error
// type of every reader, filter, serializer and copy operation.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/text_tools.h"

namespace miraloten::pdfread {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr uint32_t PDF_MAX_NESTING = 256;
// Cap of every filter's output and of one page's joined content.
inline constexpr uint64_t FILTER_OUTPUT_LIMIT = 536870912;

struct ObjectId {
  uint32_t number = 0;
  uint16_t generation = 0;
  auto operator<=>(const ObjectId&) const = default;
};

struct PdfReadError {
  enum class Kind : uint8_t { Io, Parse, MissingObject, Expected, UnsupportedFilter, Stream };
  Kind kind = Kind::Parse;
  std::string message;  // Io, Parse, Expected, UnsupportedFilter, Stream
  uint32_t number = 0;  // MissingObject
  uint16_t generation = 0;

  static PdfReadError io(std::string m) { return {Kind::Io, std::move(m)}; }
  // The system's text naming the file it concerns: `No such file or directory: "a.pdf"`.
  static PdfReadError parse(std::string m) { return {Kind::Parse, std::move(m)}; }
  static PdfReadError missing(ObjectId id) { return {Kind::MissingObject, {}, id.number, id.generation}; }
  static PdfReadError expected(std::string what) { return {Kind::Expected, std::move(what)}; }
  static PdfReadError unsupported_filter(std::string name) { return {Kind::UnsupportedFilter, std::move(name)}; }
  static PdfReadError stream(std::string m) { return {Kind::Stream, std::move(m)}; }

  std::string to_string() const;
  bool operator==(const PdfReadError&) const = default;
};

template <class T>
using PdfResult = Result<T, PdfReadError>;

inline Err<PdfReadError> parse_error(std::string m) { return err(PdfReadError::parse(std::move(m))); }
inline Err<PdfReadError> stream_error(std::string m) { return err(PdfReadError::stream(std::move(m))); }
inline Err<PdfReadError> expected_error(std::string m) { return err(PdfReadError::expected(std::move(m))); }

struct PdfObject;

// Ordered map from name bytes to objects; keys sorted unsigned byte-wise
// (std::string compares through char_traits<char>, which is unsigned).
class Dictionary {
 public:
  using Entry = std::pair<std::string, PdfObject>;

  const PdfObject* get(std::string_view key) const;
  PdfObject* get(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Inserts or replaces.
  void set(std::string key, PdfObject value);
  bool erase(std::string_view key);
  // Defined below PdfObject: the entries' type must be complete first.
  size_t size() const;
  bool empty() const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  // Builds from pairs in reading order; a later duplicate key replaces an earlier one.
  static Dictionary from_unsorted(std::vector<Entry> pairs);
  bool operator==(const Dictionary& o) const;

 private:
  size_t lower_bound(std::string_view key) const;
  std::vector<Entry> entries_;
};

struct PdfName {
  std::string bytes;
  bool operator==(const PdfName&) const = default;
};
struct PdfString {
  std::string bytes;
  bool is_hex = false;
  bool operator==(const PdfString&) const = default;
};
using PdfArray = std::vector<PdfObject>;
struct PdfStream {
  Dictionary dict;
  Bytes data;
  bool operator==(const PdfStream&) const;
};
struct PdfNull {
  bool operator==(const PdfNull&) const = default;
};

struct PdfObject {
  enum class Kind : uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };
  std::variant<PdfNull, bool, int64_t, float, PdfName, PdfString, PdfArray, Dictionary, PdfStream, ObjectId> v;

  PdfObject() = default;
  PdfObject(bool b) : v(b) {}
  PdfObject(int64_t i) : v(i) {}
  PdfObject(int i) : v(int64_t(i)) {}
  PdfObject(float f) : v(f) {}
  PdfObject(PdfName n) : v(std::move(n)) {}
  PdfObject(PdfString s) : v(std::move(s)) {}
  PdfObject(PdfArray a) : v(std::move(a)) {}
  PdfObject(Dictionary d) : v(std::move(d)) {}
  PdfObject(PdfStream s) : v(std::move(s)) {}
  PdfObject(ObjectId r) : v(r) {}

  static PdfObject name(std::string b) { return PdfObject(PdfName{std::move(b)}); }
  static PdfObject string(std::string b, bool hex = false) { return PdfObject(PdfString{std::move(b), hex}); }

  Kind kind() const { return Kind(v.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  const bool* as_bool() const { return std::get_if<bool>(&v); }
  const int64_t* as_int() const { return std::get_if<int64_t>(&v); }
  const float* as_real() const { return std::get_if<float>(&v); }
  const PdfName* as_name() const { return std::get_if<PdfName>(&v); }
  const PdfString* as_string() const { return std::get_if<PdfString>(&v); }
  const PdfArray* as_array() const { return std::get_if<PdfArray>(&v); }
  PdfArray* as_array() { return std::get_if<PdfArray>(&v); }
  const Dictionary* as_dict() const { return std::get_if<Dictionary>(&v); }
  Dictionary* as_dict() { return std::get_if<Dictionary>(&v); }
  const PdfStream* as_stream() const { return std::get_if<PdfStream>(&v); }
  PdfStream* as_stream() { return std::get_if<PdfStream>(&v); }
  const ObjectId* as_ref() const { return std::get_if<ObjectId>(&v); }
  ObjectId* as_ref() { return std::get_if<ObjectId>(&v); }
  // The dictionary of a dictionary or of a stream.
  const Dictionary* dict_or_stream_dict() const {
    if (auto* d = as_dict()) return d;
    if (auto* s = as_stream()) return &s->dict;
    return nullptr;
  }
  bool is_name(std::string_view n) const {
    auto* p = as_name();
    return p && p->bytes == n;
  }
  bool operator==(const PdfObject& o) const { return v == o.v; }
};

inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }

using ObjectTable = std::map<ObjectId, PdfObject>;

struct PdfDocument {
  std::string version;
  Dictionary trailer;
  ObjectTable objects;
  uint32_t max_object_number = 0;
};

// The stored value under `key`, unconverted; a missing key is Expected "a dictionary key".
PdfResult<const PdfObject*> pdf_dict_require(const Dictionary& dict, std::string_view key);
// True only for a String result with at least one byte; an error counts as false.
bool pdf_result_is_nonempty_string(const PdfResult<const PdfObject*>& result);
// PDF text string to UTF-8: UTF-16BE/LE or UTF-8 after a byte-order mark, else PDFDocEncoding.
PdfResult<std::string> decode_pdf_text_string(const PdfObject& object);

// Helpers shared by the reader.
inline void append_utf8(std::string& out, uint32_t cp) { core::append_utf8_raw(out, cp); }
using core::is_valid_utf8;
// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8_string(std::string_view s);
// Strict UTF-16 (an odd last byte is ignored) appended to out as UTF-8;
// false at an unpaired surrogate.
bool decode_utf16(std::string_view s, bool big_endian, std::string& out);
inline std::string_view as_chars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace miraloten::pdfread
