#include "css/syntax/syntax.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "css/syntax/declarations.h"
#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

CssParseError make_error(const char* message, uint64_t offset) { return CssParseError{message, offset}; }

// Position of the "*/" closing a comment whose "/*" is at start, or npos.
size_t comment_close(std::string_view text, size_t start) {
  size_t close = text.find("*/", start + 2);
  return close;
}

// Skips white space and comments (and, at the top level, "<!--" and "-->").
Result<size_t, CssParseError> skip_blank(std::string_view text, size_t pos, uint64_t base, bool top_level) {
  while (pos < text.size()) {
    unsigned char c = (unsigned char)text[pos];
    if (is_css_space(c)) {
      ++pos;
    } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
      size_t close = comment_close(text, pos);
      if (close == std::string_view::npos) return err(make_error("unterminated comment", base + pos));
      pos = close + 2;
    } else if (top_level && c == '<' && text.compare(pos, 4, "<!--") == 0) {
      pos += 4;
    } else if (top_level && c == '-' && text.compare(pos, 3, "-->") == 0) {
      pos += 3;
    } else {
      break;
    }
  }
  return pos;
}

// The bytes that strip_css_comments looks at: a quote, "\\" or "/".
struct PreludeMarks {
  bool of[256] = {};
  constexpr PreludeMarks() {
    for (char c : {'"', '\'', '\\', '/'}) of[(unsigned char)c] = true;
  }
  bool has(char c) const { return of[(unsigned char)c]; }
};

constexpr PreludeMarks kPreludeMarks;

// The loop shared by the prelude and block end scans. Outside strings pos
// moves from stop byte to stop byte: to the next one after a byte handled in
// place, from where a longer step left it else; inside a string it runs to
// the quote or an escape. The visitor is told:
//  - stops(c): whether the scan ends at this stop byte outside strings;
//  - opened(): a bracket stepped over or a string opened;
//  - special(pos): a byte the scanner steps over itself (an escape, a "/",
//    or the escape or last byte met inside a string).
// Returns the position of the stop, or the text's size when none came.
template <class Stops, class Visitor>
[[gnu::always_inline]] inline Result<size_t, CssParseError> scan_nesting(NestingScanner& scan, size_t from,
                                                                         Visitor& visit) {
  const std::string_view text = scan.text;
  const size_t size = text.size();
  Stops stops(text);
  size_t pos = stops.next_from(from);
  while (pos < size) {
    if (!scan.quote) {
      const char c = text[pos];
      if (visit.stops(c)) return pos;
      // The scanner's steps for bytes that only open or close something
      // (";" changes nothing), taken here.
      if (c == ';') {
        pos = stops.next();
        continue;
      }
      if (scan.step_opener(c, pos)) {
        visit.opened();
        if (!scan.quote) pos = stops.next();
        continue;
      }
    } else {
      // Inside a string only its quote and escapes count.
      if (scan.step_string_run(pos)) {
        pos = stops.next_from(pos);
        continue;
      }
      if (pos == size) break;
    }
    visit.special(pos);
    bool plain;
    MQ_TRY(Unit u, scan.step(pos, plain));
    (void)u;
    if (!scan.quote) pos = stops.next_from(pos);
  }
  return size;
}

// Rules read before the list is sized for the rest of the text.
constexpr size_t kRulesBeforeEstimate = 16;

bool is_name_byte(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '-' || c >= 0x80; }

}  // namespace

namespace {

DeclarationText* make_declaration_text(size_t size, uint64_t refs) {
  auto* text = new (::operator new(sizeof(DeclarationText) + size)) DeclarationText;
  text->refs.store(refs, std::memory_order_relaxed);
  return text;
}

void free_declaration_text(DeclarationText* text) noexcept {
  text->~DeclarationText();
  ::operator delete(text);
}

// Past this, a piece is cut for the blocks at hand and the next few dozen.
constexpr size_t kTextPieceRest = 16 * 1024;

}  // namespace

char* DeclarationTextRoom::take(size_t size, uint64_t count, size_t rest, DeclarationText*& piece) {
  if (!piece_ || size_ - used_ < size) {
    leave();
    size_ = size + std::min(rest, kTextPieceRest);
    used_ = 0;
    piece_ = make_declaration_text(size_, 1);  // the room's own hold
  }
  piece_->refs.fetch_add(count, std::memory_order_relaxed);
  char* out = piece_->bytes() + used_;
  used_ += size;
  piece = piece_;
  return out;
}

void DeclarationTextRoom::leave() noexcept {
  if (piece_ && piece_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_declaration_text(piece_);
  piece_ = nullptr;
}

Declaration::Declaration(std::string_view name, std::string_view value, bool important) : important(important) {
  if (name.empty() && value.empty()) return;
  text_ = make_declaration_text(name.size() + value.size(), 1);
  char* out = text_->bytes();
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  if (!value.empty()) std::memcpy(out + name.size(), value.data(), value.size());
  this->name = std::string_view(out, name.size());
  this->value = std::string_view(out + name.size(), value.size());
}

void Declaration::free_text(DeclarationText* text) noexcept { free_declaration_text(text); }

Declaration& append_viewing_declaration(std::vector<Declaration>& list, std::string_view name,
                                        std::string_view value, bool important) {
  return list.emplace_back(Declaration(name, value, important, nullptr));
}

void give_declarations_shared_text(std::vector<Declaration>& list, size_t from, DeclarationTextRoom& room,
                                   size_t rest) {
  // Each viewing declaration's name and value are slices of one text, the
  // name first, and the declarations follow each other in it: the slice from
  // the name's start to the value's end (a colon and some white space
  // between) is what a declaration needs.
  auto extent = [](const Declaration& d) { return size_t(d.value.data() + d.value.size() - d.name.data()); };
  size_t size = 0;
  uint64_t count = 0;
  const char* first = nullptr;
  const char* last = nullptr;
  for (size_t k = from; k < list.size(); ++k) {
    const Declaration& d = list[k];
    if (!d.text_ && !d.name.empty()) {
      size += extent(d);
      if (!count) first = d.name.data();
      last = d.value.data() + d.value.size();
      ++count;
    }
  }
  if (count == 0) return;
  DeclarationText* text;
  // With little between them (the usual "; " and line breaks), the slices
  // and what separates them are copied at once.
  const size_t span = size_t(last - first);
  if (span - size <= size / 2) {
    char* out = room.take(span, count, rest, text);
    std::memcpy(out, first, span);
    for (size_t k = from; k < list.size(); ++k) {
      Declaration& d = list[k];
      if (d.text_ || d.name.empty()) continue;
      d.name = std::string_view(out + (d.name.data() - first), d.name.size());
      d.value = std::string_view(out + (d.value.data() - first), d.value.size());
      d.text_ = text;
    }
    return;
  }
  char* out = room.take(size, count, rest, text);
  for (size_t k = from; k < list.size(); ++k) {
    Declaration& d = list[k];
    if (d.text_ || d.name.empty()) continue;
    const size_t n = extent(d);
    std::memcpy(out, d.name.data(), n);
    const size_t value_offset = size_t(d.value.data() - d.name.data());
    d.name = std::string_view(out, d.name.size());
    d.value = std::string_view(out + value_offset, d.value.size());
    d.text_ = text;
    out += n;
  }
}

CssParseError input_too_large_error() {
  return CssParseError{"input exceeds " + std::to_string(kMaxCssInputBytes) + " bytes", kMaxCssInputBytes};
}

size_t skip_css_escape(std::string_view text, size_t backslash) {
  size_t pos = backslash + 1;
  if (pos >= text.size()) return text.size();
  if (is_hex_digit((unsigned char)text[pos])) {
    size_t digits = 0;
    while (pos < text.size() && digits < 6 && is_hex_digit((unsigned char)text[pos])) ++pos, ++digits;
    if (pos < text.size()) {
      if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
        pos += 2;
      else if (is_css_space((unsigned char)text[pos]))
        ++pos;
    }
    return pos;
  }
  return pos + utf8_char_len(text, pos);
}

Result<Unit, CssParseError> NestingScanner::step_special(size_t& pos, bool& plain) {
  plain = false;
  char c = text[pos];
  if (quote) {
    if (c == '\\') {
      pos = skip_css_escape(text, pos);
      return Unit{};
    }
    if (c == quote) quote = 0;
    ++pos;
    return Unit{};
  }
  switch (c) {
    case '"':
    case '\'':
      quote = c;
      break;
    case '\\':
      pos = skip_css_escape(text, pos);
      return Unit{};
    case '/':
      if (pos + 1 < text.size() && text[pos + 1] == '*') {
        size_t close = text.find("*/", pos + 2);
        if (close == std::string_view::npos) return err(CssParseError{"unterminated comment", base + pos});
        pos = close + 2;
        return Unit{};
      }
      plain = true;
      break;
    case '(':
      parens = saturating_inc(parens);
      break;
    case ')':
      if (parens) --parens;
      break;
    case '[':
      brackets = saturating_inc(brackets);
      break;
    case ']':
      if (brackets) --brackets;
      break;
    case '{':
      braces = saturating_inc(braces);
      break;
    case '}':
      if (braces) --braces;
      break;
    default:
      plain = true;
      break;
  }
  ++pos;
  return Unit{};
}

Result<std::string, CssParseError> strip_css_comments(std::string_view text, uint64_t base) {
  // Without "/", quotes and backslashes there is nothing to strip or check.
  bool plain = true;
  for (char c : text)
    if (c == '/' || c == '"' || c == '\'' || c == '\\') {
      plain = false;
      break;
    }
  if (plain) return std::string(trim_unicode_whitespace(text));
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (quote) {
      if (c == '\\') {
        size_t n = 1 + utf8_char_len(text, i + 1);
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
      out.push_back(c);
      if (c == quote) quote = 0;
      ++i;
    } else if (c == '\\') {
      size_t end = skip_css_escape(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t close = comment_close(text, i);
      if (close == std::string_view::npos) return err(make_error("unterminated comment", base + i));
      size_t next = close + 2;
      if (!out.empty() && white_space_length_before(out, out.size()) == 0 && next < text.size() &&
          white_space_length_at(text, next) == 0)
        out.push_back(' ');
      i = next;
    } else {
      if (c == '"' || c == '\'') quote = c;
      out.push_back(c);
      ++i;
    }
  }
  if (quote) return err(make_error("unterminated string", base + text.size()));
  std::string_view trimmed = trim_unicode_whitespace(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

Result<std::optional<PreludeEnd>, CssParseError> find_prelude_end(std::string_view text, size_t start, uint64_t base) {
  NestingScanner scan{text, base};
  struct {
    const NestingScanner& scan;
    bool marked = false;
    bool stops(char c) const { return scan.parens == 0 && scan.brackets == 0 && (c == ';' || c == '{'); }
    void opened() {
      if (scan.quote) marked = true;
    }
    void special(size_t pos) {
      if (kPreludeMarks.has(scan.text[pos])) marked = true;
    }
  } visit{scan};
  MQ_TRY(const size_t end, scan_nesting<PreludeStopScan>(scan, start, visit));
  if (end < text.size()) return std::optional<PreludeEnd>(PreludeEnd{end, text[end], visit.marked});
  if (scan.quote) return err(make_error("unterminated string", base + text.size()));
  return std::optional<PreludeEnd>();
}

Result<BlockEnd, CssParseError> find_block_end(std::string_view text, size_t open_brace, uint64_t base) {
  NestingScanner scan{text, base};
  struct {
    const NestingScanner& scan;
    bool stops(char c) const { return scan.braces == 0 && c == '}'; }
    void opened() {}
    void special(size_t) {}
  } visit{scan};
  MQ_TRY(const size_t end, scan_nesting<PreludeStopScan>(scan, open_brace + 1, visit));
  if (end < text.size()) return BlockEnd{text.substr(open_brace + 1, end - open_brace - 1), end + 1};
  return err(make_error("unterminated block", base + open_brace));
}

bool is_grouping_at_rule(std::string_view n) {
  return n == "media" || n == "layer" || n == "scope" || n == "supports" || n == "container" || n == "starting-style";
}

bool is_descriptor_at_rule(std::string_view n) {
  return n == "page" || n == "property" || n == "font-face" || n == "counter-style" || n == "view-transition";
}

Result<std::vector<CssRule>, CssParseError> parse_stylesheet(std::string_view text) {
  ParseCounters counters;
  return parse_stylesheet(text, 0, 0, counters);
}

Result<std::vector<CssRule>, CssParseError> parse_stylesheet(std::string_view text, uint64_t base, uint64_t depth,
                                                             ParseCounters& counters) {
  if (depth > kMaxAtRuleNesting) return err(make_error("at-rule nesting limit exceeded", base));
  std::vector<CssRule> rules;
  size_t pos = 0;
  while (pos < text.size()) {
    MQ_TRY(pos, skip_blank(text, pos, base, depth == 0));
    if (pos >= text.size()) break;
    const size_t rule_start = pos;
    bool appended = false;  // a rule made at the end of `rules`, to be counted
    bool stop = false;
    char c = text[pos];
    if (c == '@') {
      size_t name_end = pos + 1;
      while (name_end < text.size()) {
        unsigned char b = (unsigned char)text[name_end];
        if (b == '\\')
          name_end = skip_css_escape(text, name_end);
        else if (is_name_byte(b))
          ++name_end;
        else
          break;
      }
      if (name_end == pos + 1) {
        // "@" without a name: skip the statement or block, record nothing.
        MQ_TRY(auto end, find_prelude_end(text, pos + 1, base));
        if (!end) {
          stop = true;
          pos = text.size();
        } else if (end->character == ';') {
          pos = end->position + 1;
        } else {
          MQ_TRY(auto block, find_block_end(text, end->position, base));
          pos = block.after;
        }
      } else {
        AtRule at;
        at.name = ascii_lowercase(text.substr(pos + 1, name_end - pos - 1));
        at.start = base + rule_start;
        MQ_TRY(auto end, find_prelude_end(text, name_end, base));
        size_t prelude_end = end ? end->position : text.size();
        const std::string_view prelude = text.substr(name_end, prelude_end - name_end);
        if (end && !end->marked) {
          at.prelude = trim_unicode_whitespace_quick(prelude);
        } else {
          MQ_TRY(at.prelude, strip_css_comments(prelude, base + name_end));
        }
        if (!end) {
          at.end = base + text.size();
          pos = text.size();
          stop = true;
        } else if (end->character == ';') {
          pos = end->position + 1;
          at.end = base + pos;
        } else {
          MQ_TRY(auto block, find_block_end(text, end->position, base));
          uint64_t content_base = base + end->position + 1;
          if (is_grouping_at_rule(at.name)) {
            at.block.kind = AtRuleBlockKind::Rules;
            MQ_TRY(at.block.rules, parse_stylesheet(block.content, content_base, depth + 1, counters));
          } else if (is_descriptor_at_rule(at.name)) {
            at.block.kind = AtRuleBlockKind::Declarations;
            MQ_TRY(at.block.declarations, parse_declaration_list(block.content, content_base, counters));
          } else {
            at.block.kind = AtRuleBlockKind::Raw;
            MQ_TRY(at.block.raw, strip_css_comments(block.content, content_base));
          }
          pos = block.after;
          at.end = base + pos;
        }
        rules.push_back(CssRule{std::move(at)});
        appended = true;
      }
    } else if (c == '}') {
      return err(make_error("unexpected closing brace", base + pos));
    } else {
      MQ_TRY(auto end, find_prelude_end(text, pos, base));
      if (!end) {
        stop = true;
        pos = text.size();
      } else if (end->character == ';') {
        pos = end->position + 1;
      } else {
        const std::string_view prelude = text.substr(pos, end->position - pos);
        // The selector text: a slice of the sheet unless comments were
        // stripped from it.
        std::string stripped;
        std::string_view selector;
        if (end->marked) {
          MQ_TRY(stripped, strip_css_comments(prelude, base + pos));
          selector = stripped;
        } else {
          selector = trim_unicode_whitespace_quick(prelude);
        }
        if (!selector.empty()) {
          MQ_TRY(DeclarationBlock block, parse_declaration_block(text, end->position, base, counters));
          StyleRule& rule = std::get<0>(rules.emplace_back().value);
          rule.selector = end->marked ? std::move(stripped) : std::string(selector);  // at its exact size
          rule.declarations = std::move(block.declarations);
          appended = true;
          pos = block.after;
        } else {
          MQ_TRY(auto block, find_block_end(text, end->position, base));
          pos = block.after;
        }
      }
    }
    if (pos <= rule_start) return err(make_error("parser made no forward progress", base + rule_start));
    if (appended) {
      counters.rules = saturating_inc(counters.rules);
      if (counters.rules > kMaxRules) return err(make_error("rule limit exceeded", base + pos));
      // Once a few rules are read, room for as many as the whole text holds
      // at their density (and an eighth more), so that a large sheet's list
      // does not move step by step; never more than about twice the text's
      // bytes, whatever the first rules were like. Top level only: nested
      // lists, alive at once, would each take that much.
      if (depth == 0 && rules.size() == kRulesBeforeEstimate && pos < text.size()) {
        const size_t estimate = rules.size() * text.size() / pos;
        rules.reserve(std::min(estimate + estimate / 8, 2 * text.size() / sizeof(CssRule)));
      }
    }
    if (stop) break;
  }
  // An estimate far off (dense first rules, then long ones) keeps no more
  // room than growth step by step would.
  if (rules.capacity() > 2 * rules.size() + kRulesBeforeEstimate) rules.shrink_to_fit();
  return rules;
}

}  // namespace miraloten::css
