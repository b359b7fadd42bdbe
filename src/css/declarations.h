// Declarations, comma lists and value tokens: the CSS text routines below
// the rule level.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/syntax.h"

namespace miraloten::css {

Result<std::vector<Declaration>, CssParseError> parse_declaration_list(std::string_view text, uint64_t base,
                                                                        ParseCounters& counters);
// Top-level convenience (a style attribute): base 0, fresh counters.
Result<std::vector<Declaration>, CssParseError> parse_declaration_list(std::string_view text);

Result<Unit, CssParseError> parse_declaration(std::string_view text, uint64_t base, std::vector<Declaration>& list,
                                              ParseCounters& counters);

struct ImportantSplit {
  std::string value;
  bool important = false;
};
ImportantSplit split_important(std::string_view value);

Result<std::vector<std::string>, CssParseError> split_css_list(std::string_view text, char separator);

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

}  // namespace miraloten::css
