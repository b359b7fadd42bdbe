/*
 * Implements the object model's lookup, comparison and text conversion. A Dictionary is a vector
 * sorted by key without duplicates: lookups and edits go through one binary search, and
 * from_unsorted brings pairs in reading order into that form. Text strings are turned into UTF-8
 * according to their leading bytes, with helpers for UTF-16 and for single-byte text. Failures of
 * the text decoder and of required-key lookup come back as PdfResult errors.
 */
#include "pdfread/object.h"

#include <algorithm>

namespace miraloten::pdfread {

std::string PdfReadError::to_string() const {
  switch (kind) {
    case Kind::Io: return "I/O error: " + message;
    case Kind::Parse: return "PDF parse error: " + message;
    case Kind::MissingObject:
      return "missing PDF object " + std::to_string(number) + " " + std::to_string(generation);
    case Kind::Expected: return "PDF object is not " + message;
    case Kind::UnsupportedFilter: return "unsupported PDF filter " + message;
    case Kind::Stream: return "PDF stream error: " + message;
  }
  return message;
}

// Gives the index of the first entry whose key is not less than key, possibly size(), so callers
// must check for an exact match. Code that edits through the mutable entries() must keep keys
// sorted and unique, or this search misses entries.
size_t Dictionary::lower_bound(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  return size_t(it - entries_.begin());
}

const PdfObject* Dictionary::get(std::string_view key) const {
  size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) return &entries_[i].second;
  return nullptr;
}

// The pointer leads into the entries vector, so inserting or erasing an entry can invalidate it.
PdfObject* Dictionary::get(std::string_view key) {
  size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) return &entries_[i].second;
  return nullptr;
}

void Dictionary::set(std::string key, PdfObject value) {
  size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) {
    entries_[i].second = std::move(value);
    return;
  }
  // Inserting at the search position keeps the order; later entries shift by one.
  entries_.emplace(entries_.begin() + std::ptrdiff_t(i), std::move(key), std::move(value));
}

bool Dictionary::erase(std::string_view key) {
  size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) {
    entries_.erase(entries_.begin() + std::ptrdiff_t(i));
    return true;
  }
  return false;
}

Dictionary Dictionary::from_unsorted(std::vector<Entry> pairs) {
  Dictionary d;
  bool sorted = true;
  // The comparison is strict, so equal neighbours also count as unsorted and reach the merge
  // below. Pairs already in order skip the sort.
  for (size_t i = 1; i < pairs.size() && sorted; ++i) sorted = pairs[i - 1].first < pairs[i].first;
  if (!sorted) {
    // Stable sort keeps reading order among equal keys; the last one wins.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    std::vector<Entry> out;
    out.reserve(pairs.size());
    // Reading B=1, A=2, B=3 sorts to A=2, B=1, B=3 and merges to A=2, B=3.
    for (auto& p : pairs) {
      if (!out.empty() && out.back().first == p.first)
        out.back().second = std::move(p.second);
      else
        out.push_back(std::move(p));
    }
    pairs = std::move(out);
  }
  d.entries_ = std::move(pairs);
  return d;
}

// Sorted entries make equality independent of reading order. Values compare by kind first, so the
// integer 1 differs from the real 1.0.
bool Dictionary::operator==(const Dictionary& o) const { return entries_ == o.entries_; }
bool PdfStream::operator==(const PdfStream& o) const { return dict == o.dict && data == o.data; }

// The pointer refers into dict and is valid only as long as that entry stays in place. A stored
// null object counts as present.
PdfResult<const PdfObject*> pdf_dict_require(const Dictionary& dict, std::string_view key) {
  if (const PdfObject* v = dict.get(key)) return v;
  return expected_error("a dictionary key");
}

bool pdf_result_is_nonempty_string(const PdfResult<const PdfObject*>& result) {
  if (!result.ok()) return false;
  const PdfString* s = (*result)->as_string();
  return s && !s->bytes.empty();
}


namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; then
// `bad` is the length of the maximal invalid prefix (at least 1), which one
// U+FFFD replaces.
size_t utf8_sequence_length(std::string_view s, size_t i, size_t* bad = nullptr) {
  auto b = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // Bounds of the second byte, narrowed for four lead bytes: after E0 and F0 they exclude overlong
  // forms, after ED surrogates, and after F4 code points above 10FFFF.
  uint32_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    if (bad) *bad = 1;
    return 0;
  }
  size_t k = 1;
  while (k < n && i + k < s.size()) {
    uint8_t x = b(i + k);
    bool ok = k == 1 ? (x >= lo && x <= hi) : (x & 0xC0) == 0x80;
    if (!ok) break;
    ++k;
  }
  if (k == n) return n;
  // For E2 82 41 the loop stops at 41 with k = 2, so the two bytes become one replacement and 41
  // is read afresh. A sequence cut off by the end of the string is handled the same way.
  if (bad) *bad = k;
  return 0;
}

constexpr uint16_t kDocEncodingLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr uint16_t kDocEncoding80[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                         0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                         0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                         0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};

uint32_t doc_encoding(uint8_t b) {
  if (b < 0x18) return 0xFFFD;
  if (b < 0x20) return kDocEncodingLow[b - 0x18];
  if (b < 0x7F) return b;
  // Must come before the table lookup below: with 0x7F gone, b - 0x80 runs from 0 to 30, exactly
  // the table's range.
  if (b == 0x7F || b == 0x9F || b == 0xAD) return 0xFFFD;
  if (b < 0x9F) return kDocEncoding80[b - 0x80];
  if (b == 0xA0) return 0x20AC;
  return b;
}

}  // namespace

bool decode_utf16(std::string_view s, bool big_endian, std::string& out) {
  size_t units = s.size() / 2;
  auto unit = [&](size_t k) -> uint32_t {
    uint8_t a = uint8_t(s[2 * k]), b = uint8_t(s[2 * k + 1]);
    return big_endian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= units) return false;
      uint32_t l = unit(k + 1);
      if (l < 0xDC00 || l > 0xDFFF) return false;
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of k then
      // passes the low half.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

// Every round advances by at least one byte, as bad is never below 1. The result can outgrow the
// input, since one invalid byte becomes three.
std::string lossy_utf8_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad = 1;
    size_t n = utf8_sequence_length(s, i, &bad);
    if (n == 0) {
      append_utf8(out, 0xFFFD);
      i += bad;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// The byte-order mark decides the encoding and is dropped from the result. Marked text with
// invalid contents is an error, whereas unmarked text is mapped byte by byte and cannot fail.
PdfResult<std::string> decode_pdf_text_string(const PdfObject& object) {
  const PdfString* str = object.as_string();
  if (!str) return expected_error("a string");
  std::string_view b = str->bytes;
  std::string out;
  if (b.size() >= 2 && uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF) {
    if (!decode_utf16(b.substr(2), true, out)) return parse_error("invalid UTF-16BE PDF string");
    return out;
  }
  if (b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE) {
    if (!decode_utf16(b.substr(2), false, out)) return parse_error("invalid UTF-16LE PDF string");
    return out;
  }
  if (b.size() >= 3 && uint8_t(b[0]) == 0xEF && uint8_t(b[1]) == 0xBB && uint8_t(b[2]) == 0xBF) {
    if (!is_valid_utf8(b.substr(3))) return parse_error("invalid UTF-8 PDF string");
    return std::string(b.substr(3));
  }
  out.reserve(b.size());
  for (char c : b) append_utf8(out, doc_encoding(uint8_t(c)));
  return out;
}

}  // namespace miraloten::pdfread
