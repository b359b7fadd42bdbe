#include "css/syntax/declarations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "core/inline_list.h"
#include "css/syntax/syntax.h"
#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

// Byte classes for the declaration scans, one table lookup a byte.
enum : uint8_t {
  kStopsBlock = 1,   // ";" or a byte that nests (NestingScanner::is_plain_byte false)
  kStopsName = 2,    // ":" or a byte after which the quick path of parse_declaration gives way
                     // to the full scan: it opens a string, comment, escape or nesting
  kMarksValue = 4,   // bytes the quick path's value scan looks at: quotes, "\\", "/", "!"
};

struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (unsigned c = 0; c < 256; ++c)
      if (c == ';' || !NestingScanner::is_plain_byte(char(c))) of[c] |= kStopsBlock;
    for (char c : {':', '"', '\'', '\\', '/', '(', '[', '{', ')', ']', '}'}) of[(unsigned char)c] |= kStopsName;
    for (char c : {'"', '\'', '\\', '/', '!'}) of[(unsigned char)c] |= kMarksValue;
  }
  bool has(char c, uint8_t what) const { return of[(unsigned char)c] & what; }
};

constexpr ByteClasses kBytes;

// What the block scan saw of one declaration's text: whether it may hold a
// quote, "\\" or "/" (when not, its value needs no scan for them), where its
// first byte of the kStopsName class is (npos: none) and whether a "!"
// follows that byte.
struct ChunkMarks {
  bool may_hold_marks;
  bool known;  // false: the fields below are unset, scan for them
  size_t name_stop;
  bool bang;
  // Whether a "\\" or a "/*" (in a string or not) was met: without them
  // the quick path's value scan would find what the block scan found.
  bool escape_or_comment;
  // Whether no byte that nests, quotes, escapes or may open a comment was
  // met: then every "!" is at the top level.
  bool flat;

  // Nothing known: the declaration's own scans find it all.
  static constexpr ChunkMarks unknown() { return {true, false, std::string_view::npos, false, false, true}; }
  // What the block scan knows before the first byte of a declaration.
  static constexpr ChunkMarks known_empty() { return {false, true, std::string_view::npos, false, false, true}; }
};

__attribute__((always_inline)) inline Result<Unit, CssParseError> parse_one_declaration(
    std::string_view text, uint64_t base, std::vector<Declaration>& list, ParseCounters& counters,
    const ChunkMarks& marks);

}  // namespace

Result<std::vector<Declaration>, CssParseError> parse_declaration_list(std::string_view text) {
  ParseCounters counters;
  return parse_declaration_list(text, 0, counters);
}

Result<std::vector<Declaration>, CssParseError> parse_declaration_list(std::string_view text, uint64_t base,
                                                                        ParseCounters& counters) {
  std::vector<Declaration> list;
  // Room for one declaration per ";" and one more, up to a few dozen (the
  // vector grows as usual beyond).
  if (!text.empty()) list.reserve(std::min<size_t>(size_t(std::count(text.begin(), text.end(), ';')) + 1, 32));
  NestingScanner scan{text, base};
  size_t chunk = 0, pos = 0;
  const size_t size = text.size();
  while (pos < size) {
    if (!scan.quote) {
      // Bytes that neither nest nor end a declaration change nothing.
      while (pos < size && !kBytes.has(text[pos], kStopsBlock)) ++pos;
      if (pos == size) break;
      if (text[pos] == ';') {
        if (scan.top()) {
          MQ_TRY(Unit d, parse_one_declaration(text.substr(chunk, pos - chunk), base + chunk, list, counters,
                                               ChunkMarks::unknown()));
          (void)d;
          chunk = pos + 1;
        }
        ++pos;
        continue;
      }
    }
    bool plain;
    MQ_TRY(Unit u, scan.step(pos, plain));
    (void)u;
  }
  MQ_TRY(Unit d, parse_one_declaration(text.substr(chunk), base + chunk, list, counters, ChunkMarks::unknown()));
  (void)d;
  if (scan.quote) return err(CssParseError{"unterminated string", base + text.size()});
  give_declarations_shared_text(list, 0, counters.text, 0);
  return list;
}

Result<DeclarationBlock, CssParseError> parse_declaration_block(std::string_view text, size_t open_brace,
                                                                uint64_t base, ParseCounters& counters) {
  const size_t size = text.size();
  const size_t start = open_brace + 1;
  // The block's declarations are read once its end is found: an
  // unterminated block or comment is reported first, as a scan for the end
  // alone would. Till then the scan keeps the extent and marks of each
  // piece with a byte a colon could be among (the others hold no
  // declaration), a few dozen in place; that also sizes the list at once.
  struct Chunk {  // left uninitialised until kept
    size_t start, end;
    ChunkMarks marks;
  };
  static_assert(std::is_trivially_default_constructible_v<Chunk>);
  constexpr size_t kInlineChunks = 24;
  core::InlineList<Chunk, kInlineChunks> chunks;
  size_t chunk = start, pos = start;
  ChunkMarks marks = ChunkMarks::known_empty();
  NestingScanner scan{text, base};
  // Outside strings pos moves from stop byte to stop byte: to the next one
  // after a byte handled in place, from where a longer step left it else.
  BlockStopScan stops(text);
  pos = stops.next_from(pos);
  while (pos < size) {
    if (!scan.quote) {
      const char c = text[pos];
      const bool closes = c == '}' && scan.braces == 0;
      if (closes || (c == ';' && scan.top())) {
        if (marks.name_stop != std::string_view::npos) chunks.push_back(Chunk{chunk, pos, marks});
        if (closes) {
          DeclarationBlock block;
          block.declarations.reserve(chunks.size());
          const Chunk* kept = chunks.data();
          for (size_t k = 0; k < chunks.size(); ++k) {
            const Chunk& piece = kept[k];
            MQ_TRY(Unit d, parse_one_declaration(text.substr(piece.start, piece.end - piece.start),
                                                 base + piece.start, block.declarations, counters, piece.marks));
            (void)d;
          }
          give_declarations_shared_text(block.declarations, 0, counters.text, size - pos - 1);
          block.after = pos + 1;
          return block;
        }
        chunk = pos + 1;
        marks = ChunkMarks::known_empty();
        pos = stops.next();
        continue;
      }
      if (c == ';') {  // nested
        pos = stops.next();
        continue;
      }
      if (marks.name_stop == std::string_view::npos) {
        if (kBytes.has(c, kStopsName)) marks.name_stop = pos - chunk;
      } else if (c == '!') {
        marks.bang = true;
      }
      // The steps of the scanner for bytes that only open or close
      // something, taken here; ":" and "!" neither nest nor end anything.
      if (c == ':' || c == '!') {
        pos = stops.next();
        continue;
      }
      if (scan.step_opener(c, pos)) {
        marks.flat = false;
        if (scan.quote)
          marks.may_hold_marks = true;
        else
          pos = stops.next();
        continue;
      }
    } else {
      // Inside a string only its quote and escapes count (and a "/*" in it
      // is noted for the declaration's quick path).
      const size_t from = pos;
      const bool closed = scan.step_string_run(pos);
      if (!marks.escape_or_comment)
        for (size_t k = from; k + 1 < pos; ++k)
          if (text[k] == '/' && text[k + 1] == '*') marks.escape_or_comment = true;
      if (closed) {
        pos = stops.next_from(pos);
        continue;
      }
      if (pos == size) break;
    }
    marks.flat = false;
    if (scan.quote || kBytes.has(text[pos], kMarksValue)) marks.may_hold_marks = true;
    if (text[pos] == '\\' || (text[pos] == '/' && pos + 1 < size && text[pos + 1] == '*'))
      marks.escape_or_comment = true;
    bool plain;
    MQ_TRY(Unit u, scan.step(pos, plain));
    (void)u;
    if (!scan.quote) pos = stops.next_from(pos);
  }
  return err(CssParseError{"unterminated block", base + open_brace});
}

Result<Unit, CssParseError> parse_declaration(std::string_view text, uint64_t base, std::vector<Declaration>& list,
                                              ParseCounters& counters) {
  const size_t from = list.size();
  MQ_TRY(Unit d, parse_one_declaration(text, base, list, counters, ChunkMarks::unknown()));
  (void)d;
  give_declarations_shared_text(list, from, counters.text, 0);
  return Unit{};
}

namespace {

// split_important_view of a trimmed value in which every "!" is at the top
// level: the last "!" is the one to test.
ImportantSplitView split_flat_important(std::string_view value) {
  const size_t bang = value.rfind('!');
  if (bang != std::string_view::npos &&
      ascii_eq_ignore_case(trim_unicode_whitespace(value.substr(bang + 1)), "important"))
    return ImportantSplitView{trim_unicode_whitespace_end(value.substr(0, bang)), true};
  return ImportantSplitView{value, false};
}

Result<Unit, CssParseError> parse_declaration_by_steps(std::string_view text, uint64_t base,
                                                       std::vector<Declaration>& list, ParseCounters& counters);

// Inline in the block scan, which reads most declarations; the full road is
// a call.
__attribute__((always_inline)) inline Result<Unit, CssParseError> parse_one_declaration(
    std::string_view text, uint64_t base, std::vector<Declaration>& list, ParseCounters& counters,
    const ChunkMarks& marks) {
  if (text.empty()) return Unit{};
  const bool may_hold_marks = marks.may_hold_marks;
  // Quick path, with the very result of the full one: a name without
  // nesting bytes and a value without comments or escapes, whose quotes
  // (if any) all close. A "/" that opens no comment ("12px/1.4") is an
  // ordinary byte to both.
  {
    size_t colon = 0;
    if (marks.known) {
      colon = std::min(marks.name_stop, text.size());
    } else {
      while (colon < text.size() && !kBytes.has(text[colon], kStopsName)) ++colon;
    }
    if (colon == text.size()) return Unit{};  // no colon at all
    if (text[colon] == ':') {
      std::string_view raw = text.substr(colon + 1);
      bool plain = true, bang = false;
      char quote = 0;
      // The block scan's marks stand for the value scan when it met no
      // escape and no comment.
      const bool scan_value = may_hold_marks && !(marks.known && !marks.escape_or_comment);
      if (!scan_value) bang = marks.known ? marks.bang : raw.find('!') != std::string_view::npos;
      for (size_t i = 0; scan_value && i < raw.size(); ++i) {
        const char c = raw[i];
        if (!kBytes.has(c, kMarksValue)) continue;
        if (c == '\\' || (c == '/' && i + 1 < raw.size() && raw[i + 1] == '*')) {
          plain = false;
          break;
        }
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '!') {
          bang = true;
        }
      }
      if (plain && !quote) {
        std::string_view name = trim_unicode_whitespace_quick(text.substr(0, colon));
        if (name.empty() || name[0] == '@') return Unit{};
        std::string_view value = trim_unicode_whitespace_quick(raw);
        bool important = false;
        if (bang) {
          const ImportantSplitView split =
              marks.known && marks.flat ? split_flat_important(value) : split_important_view(value);
          value = split.value;
          important = split.important;
        }
        if (value.empty()) return Unit{};
        counters.declarations = saturating_inc(counters.declarations);
        if (counters.declarations > kMaxDeclarations) return err(CssParseError{"declaration limit exceeded", base});
        append_viewing_declaration(list, name, value, important);
        return Unit{};
      }
    }
  }
  return parse_declaration_by_steps(text, base, list, counters);
}

// The full road of parse_one_declaration, for the declarations its quick
// path leaves: the scanner finds the colon, comments are stripped.
Result<Unit, CssParseError> parse_declaration_by_steps(std::string_view text, uint64_t base,
                                                       std::vector<Declaration>& list, ParseCounters& counters) {
  NestingScanner scan{text, base};
  size_t pos = 0, colon = std::string_view::npos;
  while (pos < text.size()) {
    size_t at = pos;
    bool plain;
    bool level_zero = scan.top();
    MQ_TRY(Unit u, scan.step(pos, plain));
    (void)u;
    if (plain && level_zero && text[at] == ':') {
      colon = at;
      break;
    }
  }
  if (colon == std::string_view::npos) return Unit{};
  MQ_TRY(std::string name, strip_css_comments(text.substr(0, colon), base));
  if (name.empty() || name[0] == '@') return Unit{};
  MQ_TRY(std::string raw_value, strip_css_comments(text.substr(colon + 1), base + colon + 1));
  ImportantSplit value = split_important(raw_value);
  if (value.value.empty()) return Unit{};
  counters.declarations = saturating_inc(counters.declarations);
  if (counters.declarations > kMaxDeclarations) return err(CssParseError{"declaration limit exceeded", base});
  list.push_back(Declaration(name, value.value, value.important));
  return Unit{};
}

}  // namespace

ImportantSplitView split_important_view(std::string_view value) {
  // Only a value that ends in "important" can be important: the rest need
  // no scan for its "!".
  {
    const std::string_view trimmed = trim_unicode_whitespace_quick(value);
    constexpr std::string_view kImportant = "important";
    if (trimmed.size() < kImportant.size() + 1 ||
        !ascii_eq_ignore_case(trimmed.substr(trimmed.size() - kImportant.size()), kImportant))
      return ImportantSplitView{trimmed, false};
  }
  // Comments were removed before; the scanner cannot fail without them, but
  // a stray "/*" is simply passed over here.
  NestingScanner scan{value, 0};
  size_t pos = 0, bang = std::string_view::npos;
  const size_t size = value.size();
  while (pos < size) {
    if (!scan.quote) {
      // Plain bytes other than "!" change nothing.
      while (pos < size && value[pos] != '!' && NestingScanner::is_plain_byte(value[pos])) ++pos;
      if (pos == size) break;
      if (value[pos] == '!') {
        if (scan.top()) bang = pos;
        ++pos;
        continue;
      }
    }
    size_t at = pos;
    bool plain;
    bool level_zero = scan.top();
    auto r = scan.step(pos, plain);
    if (!r.ok()) {
      pos = at + 1;
      continue;
    }
    if (plain && level_zero && value[at] == '!') bang = at;
  }
  if (bang != std::string_view::npos && ascii_eq_ignore_case(trim_unicode_whitespace(value.substr(bang + 1)), "important"))
    return ImportantSplitView{trim_unicode_whitespace_end(value.substr(0, bang)), true};
  return ImportantSplitView{trim_unicode_whitespace(value), false};
}

ImportantSplit split_important(std::string_view value) {
  const ImportantSplitView split = split_important_view(value);
  return ImportantSplit{std::string(split.value), split.important};
}

Result<std::vector<std::string>, CssParseError> split_css_list(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  MQ_TRY(Unit u, detail::scan_css_list(text, separator, [&](size_t start, size_t end, bool comment) {
           std::string_view slice = text.substr(start, end - start);
           if (!comment) {
             pieces.emplace_back(trim_unicode_whitespace(slice));
             return true;
           }
           auto stripped = strip_css_comments(slice, start);
           if (!stripped.ok()) return false;  // cannot happen: the scan saw the comment closed
           pieces.push_back(std::move(*stripped));
           return true;
         }));
  (void)u;
  return pieces;
}

std::optional<char32_t> decode_css_escape(std::string_view text, size_t& pos) {
  size_t i = pos + 1;
  if (i >= text.size()) {
    pos = text.size();
    return char32_t(0xFFFD);
  }
  unsigned char c = (unsigned char)text[i];
  if (c == '\n' || c == '\f') {
    pos = i + 1;
    return std::nullopt;
  }
  if (c == '\r') {
    pos = i + 1;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return std::nullopt;
  }
  if (is_hex_digit(c)) {
    uint32_t value = 0;
    size_t digits = 0;
    while (i < text.size() && digits < 6 && is_hex_digit((unsigned char)text[i])) {
      unsigned char h = (unsigned char)text[i];
      value = value * 16 + (is_ascii_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      ++i, ++digits;
    }
    if (i < text.size()) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        i += 2;
      else if (is_css_space((unsigned char)text[i]))
        ++i;
    }
    pos = i;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return char32_t(0xFFFD);
    return char32_t(value);
  }
  // Any other character stands for itself.
  size_t len = utf8_char_len(text, i);
  char32_t cp;
  if (len == 1) {
    cp = c;
  } else {
    cp = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
  }
  pos = i + len;
  return cp;
}

bool starts_css_identifier(std::string_view text, size_t pos) {
  if (pos >= text.size()) return false;
  unsigned char c = (unsigned char)text[pos];
  if (c == '_' || c == '\\' || is_ascii_alpha(c) || c >= 0x80) return true;
  if (c != '-') return false;
  if (pos + 1 >= text.size()) return true;
  unsigned char n = (unsigned char)text[pos + 1];
  return n == '-' || n == '_' || n == '\\' || is_ascii_alpha(n) || n >= 0x80;
}

NumberScan scan_css_number(std::string_view text) {
  size_t i = 0, digits = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && is_ascii_digit((unsigned char)text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_ascii_digit((unsigned char)text[i])) ++i, ++digits;
  }
  if (digits == 0) return {};
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t exp_start = j;
    while (j < text.size() && is_ascii_digit((unsigned char)text[j])) ++j;
    if (j > exp_start) i = j;
  }
  return NumberScan{true, i};
}

namespace {

bool is_ident_byte(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_' || c >= 0x80; }

// Reads a quoted string at pos (on the quote); nothing on a raw line break or
// a missing closing quote.
std::optional<std::string> read_string(std::string_view text, size_t& pos) {
  char quote = text[pos];
  std::string out;
  size_t i = pos + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == quote) {
      pos = i + 1;
      return out;
    }
    if (c == '\n' || c == '\f' || c == '\r') return std::nullopt;
    if (c == '\\') {
      if (auto ch = decode_css_escape(text, i)) append_utf8_raw(out, *ch);
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return std::nullopt;
}

}  // namespace

// The token's fields are written in place, so that a reused token keeps its
// strings' storage; a fault leaves it as it was.
bool CssValueTokenReader::next(CssValueToken& out) {
  const std::string_view text = text_;
  size_t& pos = pos_;
  if (failed_) return false;
  while (pos < text.size() && is_css_space((unsigned char)text[pos])) ++pos;
  if (pos >= text.size()) return false;
  auto fail = [&] {
    failed_ = true;
    return false;
  };
  auto set = [&](CssValueTokenKind kind, std::string_view token_text) {
    out.kind = kind;
    out.text.assign(token_text);
    out.arguments.clear();
  };
  char c = text[pos];
  if (c == '"' || c == '\'') {
    // A string without escapes is its bytes up to the closing quote.
    size_t i = pos + 1;
    while (i < text.size() && text[i] != c && text[i] != '\\' && text[i] != '\n' && text[i] != '\f' &&
           text[i] != '\r')
      ++i;
    if (i < text.size() && text[i] == c) {
      set(CssValueTokenKind::String, text.substr(pos + 1, i - pos - 1));
      pos = i + 1;
      return true;
    }
    auto s = read_string(text, pos);
    if (!s) return fail();
    out.kind = CssValueTokenKind::String;
    out.text = std::move(*s);
    out.arguments.clear();
    return true;
  }
  NumberScan num = scan_css_number(text.substr(pos));
  if (num.found) {
    set(CssValueTokenKind::Number, text.substr(pos, num.length));
    pos += num.length;
    return true;
  }
  if (!starts_css_identifier(text, pos)) {
    size_t len = utf8_char_len(text, pos);
    set(CssValueTokenKind::Delim, text.substr(pos, len));
    pos += len;
    return true;
  }
  // A name without escapes is one run of its bytes; one with escapes is
  // decoded into a string of its own.
  const size_t name_start = pos;
  while (pos < text.size() && is_ident_byte((unsigned char)text[pos])) ++pos;
  std::string escaped;
  const bool has_escape = pos < text.size() && text[pos] == '\\';
  if (has_escape) {
    escaped.assign(text, name_start, pos - name_start);
    while (pos < text.size()) {
      unsigned char b = (unsigned char)text[pos];
      if (b == '\\') {
        if (auto ch = decode_css_escape(text, pos)) append_utf8_raw(escaped, *ch);
      } else if (is_ident_byte(b)) {
        // A run of plain bytes at once.
        const size_t start = pos;
        while (++pos < text.size() && is_ident_byte((unsigned char)text[pos])) {
        }
        escaped.append(text, start, pos - start);
      } else {
        break;
      }
    }
    if (escaped.empty()) return fail();
  } else if (pos == name_start) {
    return fail();
  }
  const std::string_view name = has_escape ? std::string_view(escaped) : text.substr(name_start, pos - name_start);
  if (pos < text.size() && text[pos] == '(') {
    size_t args_start = pos + 1, i = args_start;
    NestingScanner scan{text, 0};
    bool closed = false;
    while (i < text.size()) {
      if (!scan.quote && scan.parens == 0 && text[i] == ')') {
        closed = true;
        break;
      }
      bool plain;
      if (!scan.step(i, plain).ok()) return fail();  // unterminated comment
    }
    if (!closed) return fail();
    out.kind = CssValueTokenKind::Function;
    out.text.assign(name);
    out.arguments.assign(text.substr(args_start, i - args_start));
    pos = i + 1;
  } else {
    set(CssValueTokenKind::Ident, name);
  }
  return true;
}

std::optional<std::vector<CssValueToken>> tokenize_css_value(std::string_view text) {
  std::vector<CssValueToken> tokens;
  CssValueTokenReader reader(text);
  CssValueToken t;
  while (reader.next(t)) tokens.push_back(std::move(t));
  if (reader.failed()) return std::nullopt;
  return tokens;
}

std::optional<std::vector<CssValueToken>> tokenize_css_value(std::string_view text, size_t max_tokens) {
  std::vector<CssValueToken> tokens;
  CssValueTokenReader reader(text);
  CssValueToken t;
  while (reader.next(t)) {
    if (tokens.size() == max_tokens) return std::nullopt;
    tokens.push_back(std::move(t));
  }
  if (reader.failed()) return std::nullopt;
  return tokens;
}

std::optional<std::vector<std::string>> css_identifier(std::string_view text, bool strings_allowed) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    while (pos < text.size() && is_css_space((unsigned char)text[pos])) ++pos;
    if (pos >= text.size()) break;
    char c = text[pos];
    if (c == '"' || c == '\'') {
      if (!strings_allowed) return std::nullopt;
      auto s = read_string(text, pos);
      if (!s) return std::nullopt;
      out.push_back(std::move(*s));
      continue;
    }
    unsigned char first = (unsigned char)c;
    if (is_ascii_digit(first)) return std::nullopt;
    if (first == '-' && pos + 1 < text.size() && is_ascii_digit((unsigned char)text[pos + 1])) return std::nullopt;
    std::string ident;
    while (pos < text.size()) {
      unsigned char b = (unsigned char)text[pos];
      if (is_css_space(b)) break;
      if (b == '\\') {
        if (auto ch = decode_css_escape(text, pos)) append_utf8_raw(ident, *ch);
      } else if (is_ident_byte(b)) {
        ident.push_back(char(b));
        ++pos;
      } else {
        return std::nullopt;
      }
    }
    if (ident.empty()) return std::nullopt;
    out.push_back(std::move(ident));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> css_single_identifier(std::string_view text) {
  auto ids = css_identifier(text, false);
  if (!ids || ids->size() != 1) return std::nullopt;
  return std::move((*ids)[0]);
}

std::optional<float> parse_length_px(std::string_view text) {
  text = trim_unicode_whitespace(text);
  NumberScan num = scan_css_number(text);
  if (!num.found) return std::nullopt;
  std::string_view digits = text.substr(0, num.length);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  std::string unit = ascii_lowercase(trim_unicode_whitespace(text.substr(num.length)));
  double factor;
  if (unit == "px") factor = 1;
  else if (unit == "in") factor = 96;
  else if (unit == "cm") factor = 37.79527559055118;
  else if (unit == "mm") factor = 3.7795275590551185;
  else if (unit == "q") factor = 0.9448818897637796;
  else if (unit == "pt") factor = 1.3333333333333333;
  else if (unit == "pc") factor = 16;
  else if (unit.empty()) {
    if (value != 0) return std::nullopt;
    return 0.0f;
  } else {
    return std::nullopt;
  }
  double px = value * factor;
  if (!std::isfinite(px) || std::fabs(px) > 3.4028234663852886e38) return std::nullopt;
  return float(px);
}

}  // namespace miraloten::css
