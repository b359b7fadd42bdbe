// Byte-level reader of PDF object syntax.
#pragma once

#include <optional>
#include <unordered_map>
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

// Where a literal string starting at each "(" of a file ends, from one pass
// over the file. A scan from any "(" runs in step with the pass after that
// byte, so its end is where the pass's nesting first drops below the level it
// had there. Lets a whole-file rescan refuse unterminated strings at once.
class LiteralStringIndex {
 public:
  static constexpr uint64_t kUnterminated = UINT64_MAX;
  explicit LiteralStringIndex(ByteView data);
  // Position just after the closing ")", kUnterminated, or nullopt when `pos`
  // holds no "(".
  std::optional<uint64_t> end_of(uint64_t pos) const;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> ends_;
};

// Positions of every CR and LF of a file: a comment ends at the first one
// after its "%", found by one search instead of a scan, so that a rescan over
// a long line of comments stays linear.
class LineEndIndex {
 public:
  explicit LineEndIndex(ByteView data);
  // The first CR or LF at or after `pos`, or the end of the data.
  uint64_t next(uint64_t pos) const;

 private:
  std::vector<uint64_t> ends_;
  uint64_t size_;
};

// Where runs of white space and comments end, remembered at points about 64
// bytes apart along every long run walked. A skip is a fixed walk (one byte
// over white space, a whole comment at a time), so a later read that starts
// inside a run already walked meets one of the points within a few steps and
// jumps to the end: reads from many offsets inside one long run (damaged
// cross-reference entries) cost one walk of the run in all, not one each.
class SkipMemo {
 public:
  // Steps walked before the memo is consulted: short gaps never touch it.
  static constexpr uint32_t kShortWalk = 16;
  static constexpr uint64_t kSpacing = 64;

 private:
  friend class PdfLexer;
  std::unordered_map<uint64_t, uint64_t> ends_;
  std::vector<uint64_t> pending_;
};

class PdfLexer {
 public:
  PdfLexer(ByteView data, uint64_t pos = 0) : data(data), pos(pos) {}

  ByteView data;
  uint64_t pos;
  // Optional: answers for literal strings that never end, and where comments end.
  const LiteralStringIndex* strings = nullptr;
  const LineEndIndex* line_ends = nullptr;
  SkipMemo* skips = nullptr;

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
