// Byte-level reader of PDF object syntax.
#pragma once

#include <string_view>

#include "pdfread/object.h"

namespace miraloten::pdfread {

inline bool is_pdf_whitespace(uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
inline bool is_pdf_delimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}
inline bool is_pdf_regular(uint8_t c) { return !is_pdf_whitespace(c) && !is_pdf_delimiter(c); }

class PdfLexer {
 public:
  PdfLexer(ByteView data, uint64_t pos = 0) : data(data), pos(pos) {}

  ByteView data;
  uint64_t pos;

  bool at_end() const { return pos >= data.size(); }
  // The byte under the cursor; only valid when !at_end().
  uint8_t peek() const { return data[size_t(pos)]; }

  void skip_whitespace_and_comments();
  std::string_view read_regular_token();
  bool match_keyword(std::string_view keyword);
  PdfResult<std::string> parse_name();
  PdfResult<PdfObject> parse_hex_string();
  PdfResult<Dictionary> parse_dictionary(uint32_t depth);
  PdfResult<PdfObject> parse_object(uint32_t depth);

 private:
  PdfResult<PdfObject> parse_literal_string();
  PdfResult<PdfObject> parse_array(uint32_t depth);
  PdfResult<PdfObject> parse_number_or_reference();
};

// Parses a signed 64-bit decimal: optional single sign, one or more digits.
bool parse_i64_token(std::string_view t, int64_t& out);
// Parses a decimal real rounded to a 32-bit float; false on a syntax error.
// `finite` is false for infinities and NaN, including overflow.
bool parse_real_token(std::string_view t, float& out, bool& finite);

}  // namespace miraloten::pdfread
