// Declarations, comma lists and value tokens: the CSS text routines below
// the rule level.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/syntax/syntax.h"
#include "css/syntax/text.h"

namespace miraloten::css {

Result<std::vector<Declaration>, CssParseError> parse_declaration_list(std::string_view text, uint64_t base,
                                                                        ParseCounters& counters);
// Top-level convenience (a style attribute): base 0, fresh counters.
Result<std::vector<Declaration>, CssParseError> parse_declaration_list(std::string_view text);

// The block whose "{" is at `open_brace`: its declarations, as
// parse_declaration_list reads the text between the braces, and the position
// just after the closing "}". Errors and their order are those of finding the
// block's end first and then reading its declarations.
struct DeclarationBlock {
  std::vector<Declaration> declarations;
  size_t after = 0;
};
Result<DeclarationBlock, CssParseError> parse_declaration_block(std::string_view text, size_t open_brace,
                                                                uint64_t base, ParseCounters& counters);

Result<Unit, CssParseError> parse_declaration(std::string_view text, uint64_t base, std::vector<Declaration>& list,
                                              ParseCounters& counters);

struct ImportantSplit {
  std::string value;
  bool important = false;
};
ImportantSplit split_important(std::string_view value);
// The same as a slice of `value`.
struct ImportantSplitView {
  std::string_view value;
  bool important = false;
};
ImportantSplitView split_important_view(std::string_view value);

Result<std::vector<std::string>, CssParseError> split_css_list(std::string_view text, char separator);

// The pieces of split_css_list handed over one at a time, without building
// the list: piece(text) returns false to stop. The whole text is checked
// first, so nothing is handed over when the split fails. A piece is a
// trimmed slice of the text unless it holds a comment; then it is a stripped
// copy that lives until the call returns.
template <class F>
Result<Unit, CssParseError> for_each_css_list_piece(std::string_view text, char separator, F&& piece);

enum class CssValueTokenKind : uint8_t { Ident, Function, String, Number, Delim };

struct CssValueToken {
  CssValueTokenKind kind = CssValueTokenKind::Delim;
  std::string text;       // identifier, function name, string, number text or the delimiter
  std::string arguments;  // Function only: raw text between the parentheses
  bool operator==(const CssValueToken&) const = default;
};

std::optional<std::vector<CssValueToken>> tokenize_css_value(std::string_view text);
// The same for a grammar of at most `max_tokens` tokens: nothing as soon as
// a further token follows.
std::optional<std::vector<CssValueToken>> tokenize_css_value(std::string_view text, size_t max_tokens);

// The tokens of a value one at a time, for readers that need not keep them
// all. The whole value still decides failure: a reader that stops before the
// end has not seen a later fault.
class CssValueTokenReader {
 public:
  explicit CssValueTokenReader(std::string_view text) : text_(text) {}
  // The next token: false at the end of the text or on a fault.
  bool next(CssValueToken& out);
  // True once a fault (an unterminated string, comment or function, an
  // empty identifier) was met.
  bool failed() const { return failed_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

std::optional<std::vector<std::string>> css_identifier(std::string_view text, bool strings_allowed);
std::optional<std::string> css_single_identifier(std::string_view text);

// Decodes the escape at the backslash at pos and moves pos past it; nothing
// for a line continuation.
std::optional<char32_t> decode_css_escape(std::string_view text, size_t& pos);

bool starts_css_identifier(std::string_view text, size_t pos);

struct NumberScan {
  bool found = false;
  size_t length = 0;
};
NumberScan scan_css_number(std::string_view text);

std::optional<float> parse_length_px(std::string_view text);

namespace detail {

// Without a separator, a quote or a comment the text is one piece: only
// those can cut it or make the split fail.
inline bool is_single_css_list_piece(std::string_view text, char separator) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == separator || c == '"' || c == '\'' || (c == '/' && i + 1 < text.size() && text[i + 1] == '*'))
      return false;
  }
  return true;
}

// One pass of the list split: calls piece(start, end, holds_comment) for
// each piece until it returns false; returns the split's error, if any.
template <class F>
Result<Unit, CssParseError> scan_css_list(std::string_view text, char separator, F&& piece) {
  if (text.size() > kMaxCssInputBytes) return err(input_too_large_error());
  if (is_single_css_list_piece(text, separator)) {
    piece(size_t(0), text.size(), false);
    return Unit{};
  }
  NestingScanner scan{text, 0};
  size_t start = 0, pos = 0;
  bool comment = false;
  while (pos < text.size()) {
    const size_t at = pos;
    bool plain;
    const bool level_zero = scan.top();
    if (!scan.quote && text[at] == '/' && at + 1 < text.size() && text[at + 1] == '*') comment = true;
    MQ_TRY(Unit u, scan.step(pos, plain));
    (void)u;
    if (plain && level_zero && text[at] == separator) {
      if (!piece(start, at, comment)) return Unit{};
      start = at + 1;
      comment = false;
    }
  }
  if (scan.quote) return err(CssParseError{"unterminated string", text.size()});
  piece(start, text.size(), comment);
  return Unit{};
}

}  // namespace detail

template <class F>
Result<Unit, CssParseError> for_each_css_list_piece(std::string_view text, char separator, F&& piece) {
  if (text.size() <= kMaxCssInputBytes && detail::is_single_css_list_piece(text, separator)) {
    piece(trim_unicode_whitespace(text));
    return Unit{};
  }
  MQ_TRY(Unit checked, detail::scan_css_list(text, separator, [](size_t, size_t, bool) { return true; }));
  (void)checked;
  return detail::scan_css_list(text, separator, [&](size_t start, size_t end, bool comment) -> bool {
    std::string_view slice = text.substr(start, end - start);
    if (!comment) return piece(trim_unicode_whitespace(slice));
    auto stripped = strip_css_comments(slice, start);
    return stripped.ok() ? bool(piece(std::string_view(*stripped))) : false;
  });
}

}  // namespace miraloten::css
