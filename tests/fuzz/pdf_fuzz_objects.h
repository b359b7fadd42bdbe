// Small PDF objects for the fuzz targets that build a document by hand: an
// object parsed from its text (null when it does not parse) and a stream from
// its dictionary text and data.
#pragma once

#include <string_view>
#include <utility>

#include "pdfread/lexer.h"
#include "pdfread/writer.h"

namespace miraloten::pdfread::fuzzing {

inline PdfObject object(std::string_view text) {
  PdfLexer lx(as_bytes(text));
  auto r = lx.parse_object(0);
  return r.ok() ? *r : PdfObject();
}

inline PdfObject stream(std::string_view dict, std::string_view data) {
  PdfStream s;
  const PdfObject parsed = object(dict);  // kept alive while its dictionary is copied
  if (const auto* d = parsed.as_dict()) s.dict = *d;
  s.data.assign(data.begin(), data.end());
  return PdfObject(std::move(s));
}

}  // namespace miraloten::pdfread::fuzzing
