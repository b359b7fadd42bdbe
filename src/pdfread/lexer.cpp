/*
 * Reads PDF object syntax by recursive descent over one shared cursor, pos. parse_object skips
 * white space and comments, chooses a branch from the next byte, and is called again by the array
 * and dictionary parsers for their contents, with a depth that bounds the recursion. Reading moves
 * the cursor forward, except that a number tried as the start of a reference rewinds to its own
 * end. The optional string index, line-end index and skip memo hold absolute offsets, so they must
 * belong to the same bytes the lexer reads.
 */
#include "pdfread/lexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text_tools.h"

namespace miraloten::pdfread {

// Where a skip ends depends only on the bytes from a given point onward, so an end stored in the
// memo for that point holds for any later walk that reaches it.
void PdfLexer::skip_whitespace_and_comments() {
  const size_t n = data.size();
  size_t p = pos < n ? size_t(pos) : n;
  uint32_t steps = 0;
  uint64_t last_point = 0;
  while (p < n) {
    uint8_t c = data[p];
    if (skips && steps >= SkipMemo::kShortWalk && (is_pdf_whitespace(c) || c == '%')) {
      // Points: white space at multiples of the spacing, and comment starts
      // at least the spacing apart. Every comment start is looked up, since
      // an earlier walk may have kept it.
      const bool aligned = is_pdf_whitespace(c) && p % SkipMemo::kSpacing == 0;
      if (aligned || c == '%') {
        auto known = skips->ends_.find(p);
        if (known != skips->ends_.end()) {
          p = size_t(known->second);
          break;
        }
        // Aligned points are a full spacing apart by themselves; a comment start is kept only when
        // it is the first point of this walk or at least 64 bytes past the last one, which bounds
        // the memo on dense comments.
        if (aligned || skips->pending_.empty() || p - last_point >= SkipMemo::kSpacing) {
          skips->pending_.push_back(p);
          last_point = p;
        }
      }
    }
    ++steps;
    if (is_pdf_whitespace(c)) {
      ++p;
    } else if (c == '%') {
      if (line_ends) {
        // next gives the CR or LF itself, which the following round steps over as white space.
        p = size_t(line_ends->next(p));
      } else {
        while (p < n && data[p] != '\r' && data[p] != '\n') ++p;
      }
    } else {
      break;
    }
  }
  if (skips && !skips->pending_.empty()) {
    // All points gathered on this walk share its end, also when it finished by a jump. The list
    // must be emptied here, or the next walk would store its own end for them.
    for (uint64_t point : skips->pending_) skips->ends_.emplace(point, p);
    skips->pending_.clear();
  }
  // p was clamped to the data size, so a cursor already beyond the data stays where it is.
  if (p > pos) pos = p;
}

// Returns a view into data, not a copy, and an empty one at a delimiter, at white space or at the
// end.
std::string_view PdfLexer::read_regular_token() {
  const size_t n = data.size();
  if (pos >= n) return {};
  size_t start = size_t(pos), p = start;
  while (p < n && is_pdf_regular(data[p])) ++p;
  pos = p;
  return as_chars(data.subspan(start, p - start));
}

bool PdfLexer::match_keyword(std::string_view keyword) {
  const size_t n = data.size();
  // Testing pos first keeps the unsigned subtraction from wrapping around.
  if (pos >= n || n - size_t(pos) < keyword.size()) return false;
  if (as_chars(data.subspan(size_t(pos), keyword.size())) != keyword) return false;
  size_t after = size_t(pos) + keyword.size();
  // The keyword must be a whole token: "true" matches in "true]" but not in "trues", and on
  // failure the cursor has not moved.
  if (after < n && is_pdf_regular(data[after])) return false;
  pos = after;
  return true;
}


PdfResult<std::string> PdfLexer::parse_name() {
  const size_t n = data.size();
  if (pos >= n || data[size_t(pos)] != '/') return parse_error("expected PDF name");
  size_t p = size_t(pos) + 1;
  std::string out;
  while (p < n && is_pdf_regular(data[p])) {
    uint8_t c = data[p];
    // An escape needs two hex digits inside the data: "/A#42" gives "AB", while in "/A#4G" the "#"
    // is kept as an ordinary byte.
    if (c == '#' && p + 2 < n) {
      int h = core::hex_digit_value(data[p + 1]), l = core::hex_digit_value(data[p + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(char(h * 16 + l));
        p += 3;
        continue;
      }
    }
    out.push_back(char(c));
    ++p;
  }
  pos = p;
  return out;
}

// Expects the cursor on "<", which is stepped over unchecked. high holds the first digit of a
// pair, or -1 between pairs.
PdfResult<PdfObject> PdfLexer::parse_hex_string() {
  const size_t n = data.size();
  size_t p = size_t(pos) + 1;
  std::string out;
  int high = -1;
  while (true) {
    if (p >= n) {
      pos = p;
      return parse_error("unterminated PDF hex string");
    }
    uint8_t c = data[p++];
    if (is_pdf_whitespace(c)) continue;
    if (c == '>') break;
    int v = core::hex_digit_value(c);
    if (v < 0) {
      pos = p - 1;
      return parse_error("invalid PDF hex string");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(char(high * 16 + v));
      high = -1;
    }
  }
  // A missing last digit counts as zero: <414> gives the bytes 0x41 0x40.
  if (high >= 0) out.push_back(char(high * 16));
  pos = p;
  return PdfObject::string(std::move(out), true);
}

// For "(a(b)c)" the starts 0 and 2 are pushed with levels 1 and 2; the ")" at 4 closes the inner
// one with end 5, the ")" at 6 the outer one with end 7. Starts are appended in rising order,
// which the binary search in end_of relies on.
LiteralStringIndex::LiteralStringIndex(ByteView data) {
  // Pending starts form a stack whose levels never decrease upwards.
  std::vector<std::pair<int64_t, size_t>> pending;  // (level at which the string ends + 1, entry)
  // Signed, because stray ")" bytes outside strings take the level below zero.
  int64_t level = 0;
  const size_t n = data.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if (c == '\\') {
      if (i + 1 < n && data[i + 1] == '(') {
        // An escaped "(" leaves the level; a string starting there ends when it drops by one.
        ends_.emplace_back(i + 1, kUnterminated);
        pending.emplace_back(level, ends_.size() - 1);
      }
      // The escaped byte is passed over, so it cannot change the level, just as
      // parse_literal_string treats it.
      ++i;
    } else if (c == '(') {
      ++level;
      ends_.emplace_back(i, kUnterminated);
      pending.emplace_back(level, ends_.size() - 1);
    } else if (c == ')') {
      // Several starts can share a level, since an escaped "(" is pushed without raising it; one
      // ")" then ends them all.
      while (!pending.empty() && pending.back().first == level) {
        ends_[pending.back().second].second = i + 1;
        pending.pop_back();
      }
      --level;
    }
  }
}

std::optional<uint64_t> LiteralStringIndex::end_of(uint64_t pos) const {
  auto it = std::lower_bound(ends_.begin(), ends_.end(), pos,
                             [](const std::pair<uint64_t, uint64_t>& e, uint64_t p) { return e.first < p; });
  if (it == ends_.end() || it->first != pos) return std::nullopt;
  return it->second;
}

LineEndIndex::LineEndIndex(ByteView data) : size_(data.size()) {
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] == '\r' || data[i] == '\n') ends_.push_back(i);
}

uint64_t LineEndIndex::next(uint64_t pos) const {
  auto it = std::lower_bound(ends_.begin(), ends_.end(), pos);
  return it == ends_.end() ? size_ : *it;
}

// Expects the cursor on "(". The index, when present, serves only to refuse a string that never
// closes; the bytes are still decoded here.
PdfResult<PdfObject> PdfLexer::parse_literal_string() {
  const size_t n = data.size();
  if (strings) {
    auto end = strings->end_of(pos);
    if (end && *end == LiteralStringIndex::kUnterminated) {
      // Leaves the cursor at the end, as the full scan below would on the same failure.
      pos = n;
      return parse_error("unterminated PDF literal string");
    }
  }
  size_t p = size_t(pos) + 1;
  std::string out;
  // Counts open parentheses including the outer one, so balanced inner pairs stay in the text and
  // only the ")" met at 1 ends the string.
  int64_t nesting = 1;
  while (true) {
    if (p >= n) {
      pos = p;
      return parse_error("unterminated PDF literal string");
    }
    // Copy a run of plain bytes at once.
    size_t run = p;
    while (run < n && data[run] != '(' && data[run] != ')' && data[run] != '\\') ++run;
    if (run > p) {
      out.append(reinterpret_cast<const char*>(data.data()) + p, run - p);
      p = run;
      continue;
    }
    uint8_t c = data[p++];
    if (c == '(') {
      ++nesting;
      out.push_back('(');
    } else if (c == ')') {
      if (nesting == 1) break;
      --nesting;
      out.push_back(')');
    } else if (c != '\\') {
      out.push_back(char(c));
    } else {
      if (p >= n) {
        pos = p;
        return parse_error("unterminated PDF literal string");
      }
      uint8_t e = data[p++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        // A backslash before a line end joins the lines and adds nothing; CR LF counts as one line
        // end.
        case '\n': break;
        case '\r':
          if (p < n && data[p] == '\n') ++p;
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = e - '0';
            // Takes at most two more octal digits: "\101" gives 65, and in "\1012" the 2 is plain
            // text. Values above 255 keep their low eight bits, so "\777" gives 255.
            for (int k = 0; k < 2 && p < n && data[p] >= '0' && data[p] <= '7'; ++k) v = v * 8 + (data[p++] - '0');
            out.push_back(char(v & 0xFF));
          } else {
            out.push_back(char(e));  // ( ) \ and any other byte: the byte itself
          }
      }
    }
  }
  pos = p;
  return PdfObject::string(std::move(out), false);
}

PdfResult<PdfObject> PdfLexer::parse_array(uint32_t depth) {
  ++pos;
  PdfArray items;
  while (true) {
    skip_whitespace_and_comments();
    if (!at_end() && peek() == ']') {
      ++pos;
      return PdfObject(std::move(items));
    }
    // At the end of the data parse_object returns an error, so an unclosed array cannot loop
    // forever.
    MQ_TRY(PdfObject item, parse_object(depth + 1));
    items.push_back(std::move(item));
  }
}

PdfResult<Dictionary> PdfLexer::parse_dictionary(uint32_t depth) {
  const size_t n = data.size();
  if (pos >= n || n - size_t(pos) < 2 || data[size_t(pos)] != '<' || data[size_t(pos) + 1] != '<')
    return parse_error("expected PDF dictionary");
  pos += 2;
  std::vector<Dictionary::Entry> pairs;
  while (true) {
    skip_whitespace_and_comments();
    if (pos + 1 < n && data[size_t(pos)] == '>' && data[size_t(pos) + 1] == '>') {
      pos += 2;
      return Dictionary::from_unsorted(std::move(pairs));
    }
    MQ_TRY(std::string key, parse_name());
    // Passes depth on unchanged because parse_object already added one level when it entered the
    // dictionary; arrays add theirs per item instead.
    MQ_TRY(PdfObject value, parse_object(depth));
    pairs.emplace_back(std::move(key), std::move(value));
  }
}

bool parse_i64_token(std::string_view t, int64_t& out) {
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return false;
  uint64_t v = 0;
  // The negative side reaches one further, so that -9223372036854775808 fits.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return false;
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, so v cannot wrap: at 922337203685477580 a positive number may
    // still take the digit 7 but not 8.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negating in unsigned arithmetic avoids signed overflow at the smallest value.
  out = neg ? int64_t(0 - v) : int64_t(v);
  return true;
}

bool parse_real_token(std::string_view t, float& out, bool& finite) {
  finite = true;
  std::string_view body = t;
  if (!body.empty() && body[0] == '+') {
    // from_chars takes a leading "-" but no "+", so the plus is removed here and a second sign
    // such as "+-5" is refused.
    body.remove_prefix(1);
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) return false;
  }
  if (body.empty()) return false;
  // from_chars accepts no hexadecimal floats in general format, and inf, infinity and nan in any case.
  float f = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), f, std::chars_format::general);
  if (ptr != body.data() + body.size()) return false;
  if (ec == std::errc::invalid_argument) return false;
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the magnitude as a double.
    double d = 0;
    // 1e40 fits a double but exceeds the float range, so it is reported as not finite; 1e-50
    // becomes zero.
    auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond the double range too: overflow when the exponent is positive.
      size_t e = body.find_first_of("eE");
      bool negative_exponent = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
      if (!negative_exponent) {
        // out is not written on this path, so callers must look at finite before using it.
        finite = false;
        return true;
      }
      out = body[0] == '-' ? -0.0f : 0.0f;
      return true;
    }
    if (std::fabs(d) > double(std::numeric_limits<float>::max())) {
      finite = false;
      return true;
    }
    out = float(d);
    return true;
  }
  if (!std::isfinite(f)) finite = false;
  out = f;
  return true;
}

// An integer may begin a reference, which takes two more tokens to tell: "12 0 R" becomes a
// reference to object 12, while in "[12 0 5]" the 12 stands alone.
PdfResult<PdfObject> PdfLexer::parse_number_or_reference() {
  std::string_view token = read_regular_token();
  if (!is_valid_utf8(token)) return parse_error("invalid PDF number");
  bool realish = token.find_first_of(".eE") != std::string_view::npos;
  int64_t value = 0;
  if (!realish && parse_i64_token(token, value) && value >= 0) {
    uint64_t after = pos;
    skip_whitespace_and_comments();
    std::string_view g = read_regular_token();
    int64_t gen = 0;
    if (!g.empty() && g.find('.') == std::string_view::npos && parse_i64_token(g, gen) && gen >= 0) {
      skip_whitespace_and_comments();
      // The number must fit 32 bits and the generation 16, as ObjectId stores them; otherwise the
      // narrowing casts would name another object.
      if (match_keyword("R") && uint64_t(value) < (uint64_t(1) << 32) && gen < (1 << 16))
        return PdfObject(ObjectId{uint32_t(value), uint16_t(gen)});
    }
    // Gives back what was read ahead, so the following tokens are parsed again as objects of their
    // own.
    pos = after;
    return PdfObject(value);
  }
  float f = 0;
  bool finite = true;
  if (!parse_real_token(token, f, finite)) return parse_error("invalid PDF real number");
  if (!finite) return parse_error("non-finite PDF real number");
  return PdfObject(f);
}

PdfResult<PdfObject> PdfLexer::parse_object(uint32_t depth) {
  // Bounds the call stack on deeply nested input; arrays and dictionaries both count towards the
  // limit.
  if (depth > PDF_MAX_NESTING) return parse_error("PDF object nesting limit exceeded");
  skip_whitespace_and_comments();
  if (at_end()) return parse_error("unexpected end of PDF object");
  uint8_t c = peek();
  switch (c) {
    case '(': return parse_literal_string();
    case '/': {
      MQ_TRY(std::string name, parse_name());
      return PdfObject::name(std::move(name));
    }
    case '<':
      // "<<" opens a dictionary and a single "<" a hex string, so the second byte must be looked
      // at first.
      if (pos + 1 < data.size() && data[size_t(pos) + 1] == '<') {
        MQ_TRY(Dictionary d, parse_dictionary(depth + 1));
        return PdfObject(std::move(d));
      }
      return parse_hex_string();
    case '[': return parse_array(depth);
    case 't':
      if (match_keyword("true")) return PdfObject(true);
      break;
    case 'f':
      if (match_keyword("false")) return PdfObject(false);
      break;
    case 'n':
      if (match_keyword("null")) return PdfObject();
      break;
    default:
      if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return parse_number_or_reference();
  }
  return parse_error("unexpected PDF object token at byte " + std::to_string(pos));
}

}  // namespace miraloten::pdfread
