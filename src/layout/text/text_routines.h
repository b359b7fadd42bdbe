// The small text routines of line breaking and measuring: breaking overlong
// words at hyphens, soft hyphens or (CJK rules) between characters, the
// ellipsis fit, small-capital runs, text-transform, the word cursor with its
// width map, letter and word spacing, and the upright runs of vertical text.
// Widths come from `measure_text_width` of the paragraph given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pt.h"
#include "core/small_vector.h"
#include "layout/text/paragraph.h"

namespace miraloten::layout {

// U+00AD SOFT HYPHEN in UTF-8.
inline constexpr std::string_view kSoftHyphen = "\xC2\xAD";

// One character of a text: its code point and byte length. A byte that does
// not start a well-formed sequence is a unit of its own (U+FFFD, length 1),
// so cutting at these boundaries never loses a byte.
struct TextChar {
  char32_t code = 0;
  size_t length = 0;
};
TextChar text_char_at(std::string_view text, size_t pos);
size_t count_text_chars(std::string_view text);

// The Unicode White_Space characters.
bool is_layout_white_space(char32_t c);

// Pieces of an overlong word as lines, or absent when they do not help.
std::optional<std::vector<std::string>> split_at_hyphens(const Paragraph& paragraph, std::string_view word,
                                                         Pt available_width);
std::optional<std::vector<std::string>> split_at_soft_hyphens(const Paragraph& paragraph, std::string_view word,
                                                              Pt available_width);

// The text when it fits, else the longest prefix (suffix for right-to-left)
// that fits with "…" after it.
std::string fit_with_ellipsis(const Paragraph& paragraph, std::string_view text, Pt available_width);

// Runs of upper-cased lower-case letters (flag true) and of other
// characters. Only characters whose full upper-case mapping differs from
// themselves are converted.
std::vector<std::pair<std::string, bool>> small_caps_runs(std::string_view text);
// Whether `small_caps_runs` would convert a character of the text.
bool has_small_caps_letter(std::string_view text);

// 0 none, 1 upper case, 2 lower case, 3 capitalise.
std::string transform_text_case(std::string_view text, uint8_t code);

// The words of a text (runs between white space) with their widths, each
// distinct word measured once per cursor.
class WordCursor {
 public:
  WordCursor(const Paragraph& paragraph, std::string_view text) : paragraph_(paragraph), text_(text) {}
  std::optional<std::pair<std::string_view, Pt>> next_word_width();
  size_t position() const { return pos_; }

 private:
  const Paragraph& paragraph_;
  std::string_view text_;
  size_t pos_ = 0;
  // The widths by word: open addressing over a power-of-two table whose
  // first 32 slots live in the cursor, so that a text of few distinct words
  // allocates nothing (a node a word was a trip to the allocator a word). An
  // empty slot has no word (a word is never empty).
  struct WidthSlot {
    std::string_view word{};
    Pt width;
  };
  Pt word_width(std::string_view word);
  core::SmallVector<WidthSlot, 32> slots_{32};
  size_t filled_ = 0;
};

// width + letter_spacing x (characters - 1) + word_spacing x (U+0020 count),
// never negative.
Pt letter_spaced_width(Pt width, Pt letter_spacing, Pt word_spacing, std::string_view text);

// --- CJK ---

bool is_cjk_char(char32_t c);
// Whether an overlong word is cut character by character.
bool needs_cjk_breaking(uint8_t word_break, std::string_view text, bool any_character);
// The word cut into lines at the allowed break positions that fit (at least
// one line; a line that has none is cut before the overflowing character).
std::vector<std::string> break_cjk_lines(const Paragraph& paragraph, std::string_view text, Pt available_width);
// A word (a text without spaces) cut where a line may break inside it: after
// a hyphen-minus that follows a character and precedes one that is not a
// digit, and between two characters that `break_cjk_lines` may part with the
// given word-break and line-break codes (only in a text that needs CJK
// breaking). One piece, the word itself, when it has no such place.
std::vector<std::string_view> word_break_pieces(std::string_view word, uint8_t word_break, uint8_t line_break);
// Whether word_break_pieces may cut the word: it holds a hyphen-minus or a
// character past ASCII. A word without is its own one piece (no list made).
bool word_may_break_inside(std::string_view word);

// --- vertical text ---

struct VerticalRun {
  bool upright = false;
  std::string text;
  bool operator==(const VerticalRun&) const = default;
};
std::vector<VerticalRun> split_vertical_runs(uint8_t text_orientation, uint8_t writing_mode, std::string_view text);

struct UprightGlyphMetrics {
  Pt advance;       // at least 1 pt
  Pt origin_shift;  // vertical origin height minus the font size
  Pt centre_shift;  // em-box centre of the font used against the primary's
  bool operator==(const UprightGlyphMetrics&) const = default;
};
UprightGlyphMetrics upright_glyph_metrics(const Paragraph& paragraph, char32_t c);

// --- chunking and footnotes ---

// The text cut into consecutive pieces whose measured widths stay within
// `width` (each piece at least one character); `measure` gives the width of
// a one-character text and is asked once per distinct character.
template <class Measure>
std::vector<std::string> measure_table_cell_text_cached(Measure&& measure, std::string_view text, Pt width);

// The footnotes that travel with a fragment: taken in order while their
// stacked height stays within the first record's limit (or all of them
// without a limit); the rest with their limit cleared.
std::pair<std::vector<FootnoteRequest>, std::vector<FootnoteRequest>> take_footnotes_within_height(
    std::span<const FootnoteRequest> records, Pt available_width);

template <class Measure>
std::vector<std::string> measure_table_cell_text_cached(Measure&& measure, std::string_view text, Pt width) {
  std::vector<std::string> out;
  if (text.empty()) {
    out.emplace_back();
    return out;
  }
  std::optional<Pt> ascii[128];
  std::unordered_map<char32_t, Pt> others;
  std::string piece;
  Pt acc;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar c = text_char_at(text, pos);
    const std::string_view one = text.substr(pos, c.length);
    Pt w;
    if (c.code < 128 && c.length == 1) {
      if (!ascii[c.code]) ascii[c.code] = measure(one);
      w = *ascii[c.code];
    } else if (auto it = others.find(c.code); it != others.end() && c.length != 1) {
      w = it->second;
    } else {
      w = measure(one);
      if (c.length != 1) others.emplace(c.code, w);
    }
    if (!piece.empty() && acc + w > width) {
      out.push_back(std::move(piece));
      piece.clear();
      acc = w;
    } else {
      acc += w;
    }
    piece.append(one);
    pos += c.length;
  }
  out.push_back(std::move(piece));
  return out;
}

}  // namespace miraloten::layout
