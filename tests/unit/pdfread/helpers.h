// Small helpers shared by the reader's unit tests.
#pragma once

#include <string>
#include <string_view>

#include "pdfread/lexer.h"
#include "pdfread/object.h"

namespace pdftest {

using namespace miraloten::pdfread;

inline ByteView bv(std::string_view s) { return as_bytes(s); }

// Stores the lexer's position in end even when parsing fails, so a test can check how far the
// lexer read.
inline PdfResult<PdfObject> parse(std::string_view s, uint64_t* end = nullptr) {
  PdfLexer lx(bv(s), 0);
  auto r = lx.parse_object(0);
  if (end) *end = lx.pos;
  return r;
}

// Pass only text that parses: the result is unwrapped without looking at ok().
inline PdfObject obj(std::string_view s) { return parse(s).value(); }

template <class T>
std::string error_text(const PdfResult<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}

inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The dictionary text must parse too. Data is copied by length, so NUL bytes survive if the view
// includes them.
inline PdfStream stream_of(std::string_view dict, std::string_view data) {
  PdfLexer lx(bv(dict), 0);
  return PdfStream{lx.parse_dictionary(0).value(), Bytes(data.begin(), data.end())};
}

}  // namespace pdftest
