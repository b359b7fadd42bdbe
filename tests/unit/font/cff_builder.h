// Builds CFF pieces byte by byte for the charstring and CFF reader tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "font/cff/cff.h"
#include "sfnt_builder.h"

namespace font_test {

// An INDEX over the objects with a count field of `count_size` bytes.
inline Buf cff_index(const std::vector<Buf>& objects, int count_size = 2) {
  Buf b;
  if (count_size == 2) put16(b, uint32_t(objects.size()));
  else put32(b, uint32_t(objects.size()));
  if (objects.empty()) return b;
  b.push_back(4);
  uint32_t off = 1;
  put32(b, off);
  for (const auto& o : objects) put32(b, off += uint32_t(o.size()));
  for (const auto& o : objects) b.insert(b.end(), o.begin(), o.end());
  return b;
}

// A charstring integer operand.
inline void cs_int(Buf& b, int v) {
  if (v >= -107 && v <= 107) {
    b.push_back(uint8_t(v + 139));
  } else {
    b.push_back(28);
    put16(b, uint16_t(int16_t(v)));
  }
}

// A charstring from numbers and operators: ints are operands, strings name
// an operator byte ("rmoveto") or two ("12 35").
struct Cs {
  Buf bytes;
  Cs& n(std::initializer_list<int> values) {
    for (int v : values) cs_int(bytes, v);
    return *this;
  }
  Cs& op(int code) {
    if (code >= 0x0C00) {
      bytes.push_back(12);
      bytes.push_back(uint8_t(code & 0xFF));
    } else {
      bytes.push_back(uint8_t(code));
    }
    return *this;
  }
};

// Owns the bytes behind a hand-made CffFont.
struct TestCff {
  Buf charstrings_bytes, gsubrs_bytes, lsubrs_bytes;
  miraloten::font::CffFont font;

  TestCff(const std::vector<Buf>& glyphs, const std::vector<Buf>& gsubrs = {}, std::optional<std::vector<Buf>> lsubrs = {},
          std::vector<uint16_t> charset = {}) {
    using namespace miraloten::font;
    charstrings_bytes = cff_index(glyphs);
    gsubrs_bytes = cff_index(gsubrs);
    font.charstrings = *parse_cff_index(charstrings_bytes, 0, 2);
    font.global_subrs = *parse_cff_index(gsubrs_bytes, 0, 2);
    if (lsubrs) {
      lsubrs_bytes = cff_index(*lsubrs);
      font.fd_local_subrs.push_back(*parse_cff_index(lsubrs_bytes, 0, 2));
    } else {
      font.fd_local_subrs.push_back(std::nullopt);
    }
    if (charset.empty())
      for (size_t i = 0; i < glyphs.size(); ++i) charset.push_back(uint16_t(i));
    font.charset = charset;
  }
};

}  // namespace font_test
