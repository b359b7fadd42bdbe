// Stylesheet syntax: a stylesheet text becomes an ordered list of style rules
// and at-rules. Selectors, preludes and values are delimited and cleaned of
// comments but not interpreted here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/text_tools.h"
#include "css/syntax/text.h"

namespace miraloten::css {

// Limits of one top-level parse.
inline constexpr uint64_t kMaxRules = 1'000'000;
inline constexpr uint64_t kMaxDeclarations = 1'000'000;
inline constexpr uint64_t kMaxAtRuleNesting = 128;
// Longest stylesheet or list text the system accepts, in bytes.
inline constexpr uint64_t kMaxCssInputBytes = 67'108'864;

struct CssParseError {
  std::string message;
  uint64_t offset = 0;  // byte offset into the top-level text
  const std::string& to_string() const { return message; }
};

// The error that callers make for a text over kMaxCssInputBytes.
CssParseError input_too_large_error();

// The bytes of the names and values of declarations read together (the
// blocks of one parse, or one declaration made alone), freed with the last
// declaration viewing them.
struct DeclarationText {
  std::atomic<uint64_t> refs;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

// Where the declarations of one parse take their bytes from: the texts of
// many blocks share one allocation rather than one each. The room holds its
// current piece until the parse ends; then the declarations alone keep it.
class DeclarationTextRoom {
 public:
  DeclarationTextRoom() = default;
  DeclarationTextRoom(const DeclarationTextRoom&) = delete;
  DeclarationTextRoom& operator=(const DeclarationTextRoom&) = delete;
  ~DeclarationTextRoom() { leave(); }

  // `size` bytes for `count` more declarations, in `piece`. A new piece has
  // room beyond them for up to `rest` bytes (at most what the input holds
  // after them, so that a short input gets no more than it can use).
  char* take(size_t size, uint64_t count, size_t rest, DeclarationText*& piece);

 private:
  void leave() noexcept;
  DeclarationText* piece_ = nullptr;
  size_t used_ = 0, size_ = 0;
};

// Shared by every nested parse of one top-level call; both counts saturate.
struct ParseCounters {
  uint64_t rules = 0;
  uint64_t declarations = 0;
  DeclarationTextRoom text;
};

// One declaration. Its name and value view bytes that it co-owns with the
// other declarations of its block, so a copy stays valid when the list it
// came from is gone; a copy costs a count, not a text. Readers treat the two
// views as read-only: only the constructors and the parser set them.
class Declaration {
 public:
  std::string_view name;
  std::string_view value;
  bool important = false;

  Declaration() = default;
  // Copies both texts.
  Declaration(std::string_view name, std::string_view value, bool important = false);
  Declaration(const Declaration& other) noexcept
      : name(other.name), value(other.value), important(other.important), text_(other.text_) {
    if (text_) text_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Declaration(Declaration&& other) noexcept
      : name(std::exchange(other.name, {})),
        value(std::exchange(other.value, {})),
        important(other.important),
        text_(std::exchange(other.text_, nullptr)) {}
  Declaration& operator=(const Declaration& other) noexcept {
    Declaration copy(other);
    swap(copy);
    return *this;
  }
  Declaration& operator=(Declaration&& other) noexcept {
    Declaration taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Declaration() {
    if (text_ && text_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_text(text_);
  }

  bool operator==(const Declaration& other) const {
    return important == other.important && name == other.name && value == other.value;
  }

 private:
  // Views texts that must outlive it until give_declarations_shared_text
  // copies them into a shared text.
  Declaration(std::string_view name, std::string_view value, bool important, DeclarationText* text)
      : name(name), value(value), important(important), text_(text) {}
  void swap(Declaration& other) noexcept {
    std::swap(name, other.name);
    std::swap(value, other.value);
    std::swap(important, other.important);
    std::swap(text_, other.text_);
  }
  static void free_text(DeclarationText* text) noexcept;

  DeclarationText* text_ = nullptr;

  friend Declaration& append_viewing_declaration(std::vector<Declaration>& list, std::string_view name,
                                                 std::string_view value, bool important);
  friend void give_declarations_shared_text(std::vector<Declaration>& list, size_t from, DeclarationTextRoom& room,
                                            size_t rest);
};

// The parser's two steps: declarations appended as views of the sheet's
// text, then given a copy of those texts from the room, the one copy shared
// by all of them (a declaration that already owns its text keeps it).
// Nothing may read the list between them once the viewed text is gone.
// `rest`: the bytes of the input after the list's text (see take).
Declaration& append_viewing_declaration(std::vector<Declaration>& list, std::string_view name,
                                        std::string_view value, bool important);
void give_declarations_shared_text(std::vector<Declaration>& list, size_t from, DeclarationTextRoom& room,
                                   size_t rest);

struct CssRule;

enum class AtRuleBlockKind : uint8_t { None, Rules, Declarations, Raw };

struct AtRuleBlock {
  AtRuleBlockKind kind = AtRuleBlockKind::None;
  std::vector<CssRule> rules;               // kind Rules
  std::vector<Declaration> declarations;    // kind Declarations
  std::string raw;                          // kind Raw
};

struct StyleRule {
  std::string selector;
  std::vector<Declaration> declarations;
};

struct AtRule {
  std::string name;  // ASCII-lowered, escapes as written
  std::string prelude;
  AtRuleBlock block;
  uint64_t start = 0;  // offset of the "@"
  uint64_t end = 0;    // offset just after the ";" or "}" (or the end of the text)
};

struct CssRule {
  std::variant<StyleRule, AtRule> value;
  bool is_style() const { return value.index() == 0; }
  bool is_at_rule() const { return value.index() == 1; }
  const StyleRule& style() const { return std::get<0>(value); }
  const AtRule& at_rule() const { return std::get<1>(value); }
};

Result<std::vector<CssRule>, CssParseError> parse_stylesheet(std::string_view text, uint64_t base, uint64_t depth,
                                                             ParseCounters& counters);
// Top-level convenience: base 0, depth 0, fresh counters.
Result<std::vector<CssRule>, CssParseError> parse_stylesheet(std::string_view text);

Result<std::string, CssParseError> strip_css_comments(std::string_view text, uint64_t base);

size_t skip_css_escape(std::string_view text, size_t backslash);

// Bracket, string, escape and comment tracking shared by the stylesheet and
// declaration scanners: the callers look at the byte at pos (outside a
// string when `quote` is 0) and then step over it.
struct NestingScanner {
  std::string_view text;
  uint64_t base;
  uint64_t parens = 0, brackets = 0, braces = 0;
  char quote = 0;

  bool top() const { return !quote && parens == 0 && brackets == 0 && braces == 0; }

  // Advances pos over one scanning unit. Returns an error for an unterminated
  // comment; sets plain when the unit was an ordinary character examined at
  // any depth outside strings (before the depth change it may cause).
  Result<Unit, CssParseError> step(size_t& pos, bool& plain) {
    if (!quote && is_plain_byte(text[pos])) {  // the common case, inline
      plain = true;
      ++pos;
      return Unit{};
    }
    return step_special(pos, plain);
  }

  // Outside a string: steps over `c` at pos when it only opens or closes
  // something (a bracket, or a quote that opens a string) and returns true;
  // any other byte is left for step().
  bool step_opener(char c, size_t& pos) {
    switch (c) {
      case '(': parens = saturating_inc(parens); break;
      case ')': if (parens) --parens; break;
      case '[': brackets = saturating_inc(brackets); break;
      case ']': if (brackets) --brackets; break;
      case '{': braces = saturating_inc(braces); break;
      case '}': if (braces) --braces; break;
      case '"': case '\'': quote = c; break;
      default: return false;
    }
    ++pos;
    return true;
  }

  // Inside a string: steps past its closing quote and returns true, or stops
  // at an escape or the end of the text and returns false.
  bool step_string_run(size_t& pos) {
    const size_t size = text.size();
    while (pos < size && text[pos] != quote && text[pos] != '\\') ++pos;
    if (pos == size || text[pos] != quote) return false;
    quote = 0;
    ++pos;
    return true;
  }

  // Bytes that neither open nor close anything: not a quote, a backslash,
  // "/" or a bracket.
  static constexpr bool is_plain_byte(char c) {
    switch (c) {
      case '"': case '\'': case '\\': case '/': case '(': case ')': case '[': case ']': case '{': case '}':
        return false;
      default:
        return true;
    }
  }

 private:
  Result<Unit, CssParseError> step_special(size_t& pos, bool& plain);
};

struct PreludeEnd {
  size_t position;
  char character;  // ';' or '{'
  // Whether the prelude holds a quote, a backslash or a "/": without them
  // stripping its comments is trimming it.
  bool marked = true;
};
Result<std::optional<PreludeEnd>, CssParseError> find_prelude_end(std::string_view text, size_t start, uint64_t base);

// The first position from pos on whose byte has a class in `what` (classes
// by byte in `of`), or the text's size; four bytes a step while it can.
inline size_t skip_byte_classes(const uint8_t (&of)[256], std::string_view text, size_t pos, uint8_t what) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  while (pos + 4 <= size && !((of[p[pos]] | of[p[pos + 1]] | of[p[pos + 2]] | of[p[pos + 3]]) & what)) pos += 4;
  while (pos < size && !(of[p[pos]] & what)) ++pos;
  return pos;
}

// The positions of the bytes of one small set in a text, in order. The
// bytes of a sixteen-byte window are tested at once into a mask whose bits
// the following calls take one by one, so a scan that stops every few bytes
// tests each byte once. Targets without SSE2 build the mask a byte at a time.
template <char... Stops>
class StopByteScan {
 public:
  static constexpr size_t kWindow = 16;

  explicit StopByteScan(std::string_view text) : data_(text.data()), size_(text.size()), window_(size_ + kWindow) {}

  // The first position from pos (at most the text's size) on whose byte is
  // in the set, or the text's size.
  __attribute__((always_inline)) size_t next_from(size_t pos) {
    if (pos - window_ < kWindow) {  // inside the window at hand
      mask_ = window_stops_ & (~0u << (pos - window_));
    } else {
      window_ = pos;
      mask_ = window_stops_ = pos < size_ ? window_mask(pos) : 0;
    }
    return next();
  }
  // The position of the next byte in the set after the one last found, or
  // the text's size.
  __attribute__((always_inline)) size_t next() {
    while (!mask_) {
      window_ += kWindow;
      if (window_ >= size_) return size_;
      mask_ = window_stops_ = window_mask(window_);
    }
    const size_t pos = window_ + size_t(__builtin_ctz(mask_));
    mask_ &= mask_ - 1;
    return pos;
  }

  static constexpr bool is_stop(char c) { return ((c == Stops) || ...); }

 private:
#if defined(__SSE2__)
  // The lanes of `bytes` equal to `c`, or to `c` and the byte one bit away
  // when both are in the set ("(" and ")", ":" and ";", "[" and "{"): one
  // test for the two, made by the pair's even or lower-case byte while the
  // other makes none. An all-zero vector when the test is the partner's.
  template <char c, class Bytes>
  static Bytes hits_of(const Bytes& bytes) {
    constexpr char low_bit = char(c ^ 1), case_bit = char(c ^ 0x20);
    if constexpr (is_stop(low_bit)) {
      if constexpr (c & 1) return Bytes{};
      else return (Bytes)((bytes & char(~1)) == c);
    } else if constexpr (is_stop(case_bit) && !is_stop(char(case_bit ^ 1))) {
      if constexpr (!(c & 0x20)) return Bytes{};
      else return (Bytes)((bytes | char(0x20)) == c);
    } else {
      return (Bytes)(bytes == c);
    }
  }
#endif

 public:

  // Bit i set when p[i] is in the set, over kWindow bytes: one byte at a
  // time, and (where the target has SSE2) all at once.
  static uint32_t scalar_mask(const char* p) {
    uint32_t mask = 0;
    for (size_t i = 0; i < kWindow; ++i) mask |= uint32_t(is_stop(p[i])) << i;
    return mask;
  }
#if defined(__SSE2__)
  static uint32_t vector_mask(const char* p) {
    typedef char Bytes __attribute__((vector_size(16)));
    Bytes bytes;
    __builtin_memcpy(&bytes, p, sizeof bytes);
    const Bytes hits = (hits_of<Stops>(bytes) | ...);
    return uint32_t(__builtin_ia32_pmovmskb128(hits));
  }
  static uint32_t mask_of(const char* p) { return vector_mask(p); }
#else
  static uint32_t mask_of(const char* p) { return scalar_mask(p); }
#endif

 private:
  uint32_t window_mask(size_t pos) const {
    const size_t left = size_ - pos;
    if (left >= kWindow) return mask_of(data_ + pos);
    char tail[kWindow] = {};
    __builtin_memcpy(tail, data_ + pos, left);
    return mask_of(tail) & ((1u << left) - 1);
  }

  const char* data_;
  size_t size_;
  size_t window_;     // start of the window whose mask is held (past the text: none)
  uint32_t window_stops_ = 0;  // the window's bytes in the set
  uint32_t mask_ = 0;          // those not yet found
};

// ";" and the bytes that open or close something: what the prelude scan
// stops at.
using PreludeStopScan = StopByteScan<';', '"', '\'', '\\', '/', '(', ')', '[', ']', '{', '}'>;
// The same and ":" and "!", which the block scan notes for the declarations.
using BlockStopScan = StopByteScan<';', '"', '\'', '\\', '/', '(', ')', '[', ']', '{', '}', ':', '!'>;
static_assert([] {
  for (unsigned c = 0; c < 256; ++c) {
    const bool nests = c == ';' || !NestingScanner::is_plain_byte(char(c));
    const bool notes = nests || c == ':' || c == '!';
    if (PreludeStopScan::is_stop(char(c)) != nests || BlockStopScan::is_stop(char(c)) != notes) return false;
  }
  return true;
}());

// trim_unicode_whitespace, with ASCII white space at the ends (the common
// case: the text around a declaration or a selector) taken off inline.
inline std::string_view trim_unicode_whitespace_quick(std::string_view text) {
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && ascii_space(*begin)) ++begin;
  while (end > begin && ascii_space(end[-1])) --end;
  const std::string_view trimmed(begin, size_t(end - begin));
  // Other ASCII at both ends neither begins nor ends white space.
  if (trimmed.empty() || ((unsigned char)*begin | (unsigned char)end[-1]) < 0x80) return trimmed;
  return core::trim_unicode_whitespace(trimmed);
}

struct BlockEnd {
  std::string_view content;  // between the braces
  size_t after;              // just after the closing "}"
};
Result<BlockEnd, CssParseError> find_block_end(std::string_view text, size_t open_brace, uint64_t base);

bool is_grouping_at_rule(std::string_view lowered_name);
bool is_descriptor_at_rule(std::string_view lowered_name);

}  // namespace miraloten::css
