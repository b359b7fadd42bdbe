/*
 * Text helpers for line layout: walking UTF-8, cutting words into lines at hyphens or CJK
 * characters, fitting an ellipsis, mapping case, caching word widths, measuring upright glyphs and
 * dividing footnotes by height. The text walkers advance by `text_char_at`, whose length is at
 * least 1, so loops over malformed bytes still end. Hyphen breaking cuts a word into pieces, joins
 * them greedily and measures each joined string whole, while `break_cjk_lines` adds up
 * single-character widths. `WordCursor` keeps state between calls, namely its position in the text
 * and a table of widths already measured.
 */
#include "layout/text/text_routines.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>

#include "core/text_tools.h"
#include "font/sfnt/be_read.h"
#include "font/faces/glyph_outline.h"
#include "font/sfnt/sfnt.h"
#include "font/shaping/unicode_case.h"
#include "font/shaping/unicode_data.h"
#include "layout/core/css_px.h"
#include "layout/core/placement.h"
#include "layout/text/text_fonts.h"

namespace miraloten::layout {

// `pos` must lie inside the text. A byte that does not decode comes back as U+FFFD with length 1;
// a real U+FFFD takes three bytes in UTF-8, so callers recognise a stray byte by testing code and
// length together.
TextChar text_char_at(std::string_view text, size_t pos) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  char32_t c = 0;
  const size_t n = core::decode_utf8_at(text, pos, c);
  if (n == 0) return {0xFFFD, 1};
  return {c, n};
}

// Each undecodable byte counts as one character, in step with the loops that walk the text by
// `text_char_at`.
size_t count_text_chars(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    pos += b < 0x80 ? 1 : text_char_at(text, pos).length;
  }
  return n;
}

bool is_layout_white_space(char32_t c) { return core::is_unicode_white_space(c); }

namespace {

using Lines = std::vector<std::string>;

Pt measure(const Paragraph& p, std::string_view t) { return measure_text_width(p, t); }

// Cuts after every '-' (the hyphen stays with its piece).
std::vector<std::string_view> hyphen_pieces(std::string_view word) {
  // The pieces are views into `word` and joined together give it back. "a-b" yields "a-" and "b";
  // "ab-" yields only "ab-", because the tail is added only when it is not empty.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '-') {
      pieces.push_back(word.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < word.size()) pieces.push_back(word.substr(start));
  return pieces;
}

// Packs the pieces into lines no wider than available, every line but the
// last ending in `hyphen` (measured with it); nothing when a piece other than
// the last does not fit alone.
std::optional<Lines> pack_pieces(const Paragraph& paragraph, const std::vector<std::string_view>& pieces,
                                 std::string_view hyphen, Pt available) {
  const size_t n = pieces.size();
  // A line that is not the last is measured with its hyphen in place. The hyphen is appended to
  // the caller's string and cut off again, so the string must leave here with its old size.
  auto width_as = [&](std::string& text, bool last) {
    if (last) return measure(paragraph, text);
    const size_t size = text.size();
    text.append(hyphen);
    const Pt w = measure(paragraph, text);
    text.resize(size);
    return w;
  };
  Lines lines;
  std::string line, candidate;
  // Greedy packing. With pieces "ab", "cd", "ef", hyphen "-" and room for five characters of equal
  // width, "abcd-" fits and "abcdef" does not, so the lines are "abcd-" and "ef".
  for (size_t i = 0; i < n;) {
    line.assign(pieces[i]);
    if (width_as(line, i + 1 == n) > available) {
      // Only the last piece may be too wide, and only after an earlier line exists; it then
      // overflows on a line of its own. Any other piece that is too wide makes the whole split
      // fail.
      if (i + 1 == n && !lines.empty()) {
        lines.push_back(std::move(line));
        break;
      }
      return std::nullopt;
    }
    ++i;
    while (i < n) {
      candidate.assign(line);
      candidate.append(pieces[i]);
      // A candidate that takes in the last piece is measured without the hyphen, since nothing
      // would follow it on a further line.
      if (width_as(candidate, i + 1 == n) > available) break;
      line.swap(candidate);
      ++i;
    }
    if (i < n) line.append(hyphen);
    lines.push_back(std::move(line));
    line = std::string();
  }
  return lines;
}

constexpr std::string_view kEllipsisText = "\xE2\x80\xA6";

}  // namespace

// The pieces already end in their own '-', so the packer gets an empty hyphen. `nullopt` covers
// three cases alike: no usable hyphen, a piece that cannot fit, and a word that fits whole on one
// line.
std::optional<Lines> split_at_hyphens(const Paragraph& paragraph, std::string_view word, Pt available) {
  if (word.find('-') == std::string_view::npos) return std::nullopt;
  const auto pieces = hyphen_pieces(word);
  const size_t n = pieces.size();
  if (n < 2) return std::nullopt;
  auto lines = pack_pieces(paragraph, pieces, "", available);
  if (!lines || lines->size() == 1) return std::nullopt;
  return lines;
}

// Unlike `split_at_hyphens`, this may return a single line: the word then fits whole, and the
// result is its text with the soft hyphens removed. The marks themselves are in no piece; the
// packer adds the visible hyphen only where a line ends.
std::optional<Lines> split_at_soft_hyphens(const Paragraph& paragraph, std::string_view word, Pt available) {
  if (paragraph.style->hyphens == 0 || word.find(kSoftHyphen) == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t at = word.find(kSoftHyphen, start);
    if (at == std::string_view::npos) {
      pieces.push_back(word.substr(start));
      break;
    }
    pieces.push_back(word.substr(start, at - start));
    start = at + kSoftHyphen.size();
  }
  const size_t n = pieces.size();
  if (n < 2) return std::nullopt;
  const std::string_view h = paragraph.style->hyphenate_character ? std::string_view(*paragraph.style->hyphenate_character)
                                                                  : std::string_view("-");
  return pack_pieces(paragraph, pieces, h, available);
}

// Text that fits is returned unchanged. Otherwise the result is the largest number of characters
// found to fit together with the ellipsis; when the ellipsis alone fills or exceeds the space, it
// is returned by itself, even if it overflows.
std::string fit_with_ellipsis(const Paragraph& paragraph, std::string_view text, Pt available) {
  if (text.empty()) return {};
  if (measure(paragraph, text) <= available) return std::string(text);
  if (available <= Pt::ZERO) return {};
  if (measure(paragraph, kEllipsisText) >= available) return std::string(kEllipsisText);
  // Byte offsets of every character start plus the end of the text, so n characters give n + 1
  // entries and a cut cannot fall inside a UTF-8 sequence.
  std::vector<size_t> bounds{0};
  for (size_t pos = 0; pos < text.size();) {
    pos += text_char_at(text, pos).length;
    bounds.push_back(pos);
  }
  const int64_t n = static_cast<int64_t>(bounds.size()) - 1;
  const bool rtl = paragraph.style->direction != 0;
  // Builds the text with k characters kept: the first k normally, the last k when the style's
  // direction is non-zero.
  auto candidate = [&](int64_t k) {
    std::string c(rtl ? text.substr(bounds[size_t(n - k)]) : text.substr(0, bounds[size_t(k)]));
    c.append(kEllipsisText);
    return c;
  };
  // Binary search that relies on the width growing with k. For n = 10 with 4 characters fitting,
  // it tries 5 (too wide), then 2, 3 and 4, and ends with best = 4. `best` may stay 0, which
  // leaves the ellipsis alone, already known to fit.
  int64_t lo = 0, hi = n, best = 0;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    if (measure(paragraph, candidate(mid)) <= available) {
      best = mid;
      lo = mid + 1;
    } else {
      if (lo + hi < 2) break;
      hi = mid - 1;
    }
  }
  return candidate(best);
}

namespace {

// The upper-case mapping small capitals use: only lower-case letters whose
// mapping differs from themselves.
std::span<const char32_t> small_caps_mapping(char32_t c) {
  if (c < 0x80) return font::upper_case_mapping(c);  // a-z only
  // No letters lie between U+0080 and U+00A9, so the property lookup can be skipped there.
  if (c < 0xAA || !font::is_lowercase(c)) return {};
  return font::upper_case_mapping(c);
}

}  // namespace

// Applies the same test as `small_caps_runs`, so it is true exactly when that function would
// return a converted run, but it stops at the first hit and builds no strings.
bool has_small_caps_letter(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const TextChar c = text_char_at(text, pos);
    if (!small_caps_mapping(c.code).empty() && !(c.code == 0xFFFD && c.length == 1)) return true;
    pos += c.length;
  }
  return false;
}

// Neighbouring runs differ in their flag, and a run flagged true holds text already in upper case:
// "aB1c" gives ("A", true), ("B1", false), ("C", true). A mapping may hold several characters, so
// byte offsets in a run need not match those in the source.
std::vector<std::pair<std::string, bool>> small_caps_runs(std::string_view text) {
  std::vector<std::pair<std::string, bool>> runs;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar c = text_char_at(text, pos);
    // A stray byte gets no mapping and is copied as it is, instead of being replaced by an encoded
    // U+FFFD.
    const auto m = (c.code == 0xFFFD && c.length == 1) ? std::span<const char32_t>() : small_caps_mapping(c.code);
    const bool converted = !m.empty();
    if (runs.empty() || runs.back().second != converted) runs.emplace_back(std::string(), converted);
    std::string& out = runs.back().first;
    if (converted) {
      for (char32_t d : m) core::append_utf8_raw(out, d);
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return runs;
}

// Code 1 is upper case, 2 lower case, 3 capitalises words, and any other value returns the text
// unchanged. For code 3 only white space starts a new word, so "x-ray o'neil" becomes "X-ray
// O'neil".
std::string transform_text_case(std::string_view text, uint8_t code) {
  switch (code) {
    case 1: return font::upper_case_text(text);
    case 2: return font::lower_case_text(text);
    case 3: {
      std::string out;
      out.reserve(text.size());
      bool at_start = true;
      for (size_t pos = 0; pos < text.size();) {
        const TextChar c = text_char_at(text, pos);
        const bool stray = c.code == 0xFFFD && c.length == 1;
        if (!stray && is_layout_white_space(c.code)) {
          out.append(text.substr(pos, c.length));
          at_start = true;
        } else {
          if (at_start && !stray) {
            font::append_upper_case(out, c.code);
          } else {
            out.append(text.substr(pos, c.length));
          }
          // Any character that is not white space uses up the word start, punctuation and stray
          // bytes included: "(abc" keeps its small a.
          at_start = false;
        }
        pos += c.length;
      }
      return out;
    }
    default: return std::string(text);
  }
}

namespace {

// White space starting at pos: its byte length, 0 for none.
size_t white_at(std::string_view text, size_t pos) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return (b == 0x20 || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  return core::white_space_length_at(text, pos);
}

}  // namespace

// Skips leading white space, then returns the next word with its width, or `nullopt` once only
// white space is left. The position stays just behind the word for the next call, and the returned
// word is a view into the cursor's text.
std::optional<std::pair<std::string_view, Pt>> WordCursor::next_word_width() {
  while (pos_ < text_.size()) {
    const size_t w = white_at(text_, pos_);
    if (w == 0) break;
    pos_ += w;
  }
  if (pos_ >= text_.size()) return std::nullopt;
  const size_t start = pos_;
  while (pos_ < text_.size() && white_at(text_, pos_) == 0) {
    const unsigned char b = static_cast<unsigned char>(text_[pos_]);
    pos_ += b < 0x80 ? 1 : text_char_at(text_, pos_).length;
  }
  const std::string_view word = text_.substr(start, pos_ - start);
  return std::pair{word, word_width(word)};
}

// Open-addressing lookup with linear probing. An empty word marks a free slot, so `word` must not
// be empty, which `next_word_width` ensures. The mask works only while the slot count is a power
// of two, and the probe ends only because some slot is free.
Pt WordCursor::word_width(std::string_view word) {
  const size_t hash = std::hash<std::string_view>{}(word);
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; !slots_[i].word.empty(); i = (i + 1) & mask)
    if (slots_[i].word == word) return slots_[i].width;
  const Pt width = measure_text_width(paragraph_, word);
  // Kept at most three quarters full: past that the table doubles.
  if (4 * (filled_ + 1) > 3 * slots_.size()) {
    // Slot positions depend on the mask, so every occupied slot is placed anew in the larger
    // table. With 32 slots, the 25th distinct word triggers this, as 4 * 25 exceeds 3 * 32.
    core::SmallVector<WidthSlot, 32> grown(2 * slots_.size());
    mask = grown.size() - 1;
    for (const WidthSlot& slot : slots_) {
      if (slot.word.empty()) continue;
      size_t k = std::hash<std::string_view>{}(slot.word) & mask;
      while (!grown[k].word.empty()) k = (k + 1) & mask;
      grown[k] = slot;
    }
    slots_ = std::move(grown);
    // The free slot found earlier belongs to the old table, so the search for one starts again in
    // the new one.
    i = hash & mask;
    while (!slots_[i].word.empty()) i = (i + 1) & mask;
  }
  slots_[i] = WidthSlot{word, width};
  ++filled_;
  return width;
}

// Letter spacing goes between characters, n - 1 times, and word spacing on each U+0020 only. "a b"
// at 10 pt wide with 1 pt letter and 2 pt word spacing gives 10 + 2 * 1 + 1 * 2 = 14 pt. Negative
// spacing cannot take the result below zero.
Pt letter_spaced_width(Pt width, Pt letter_spacing, Pt word_spacing, std::string_view text) {
  int64_t extra = 0;
  if (letter_spacing != Pt::ZERO) {
    const size_t n = count_text_chars(text);
    if (n > 1) {
      // The product is formed in 128 bits so it can be clamped before it is narrowed to 64 bits.
      const __int128 e = static_cast<__int128>(letter_spacing.to_milli()) * static_cast<int64_t>(n - 1);
      extra = e > Pt::MAX_MILLI ? Pt::MAX_MILLI : e < -Pt::MAX_MILLI ? -Pt::MAX_MILLI : static_cast<int64_t>(e);
    }
  }
  if (word_spacing != Pt::ZERO && !text.empty()) {
    const int64_t s = std::count(text.begin(), text.end(), ' ');
    if (s > 0) {
      const __int128 e = static_cast<__int128>(word_spacing.to_milli()) * s;
      extra += e > Pt::MAX_MILLI ? Pt::MAX_MILLI : e < -Pt::MAX_MILLI ? -Pt::MAX_MILLI : static_cast<int64_t>(e);
    }
  }
  return std::max(width + Pt::from_milli(extra), Pt::ZERO);
}

// --- CJK ---

bool is_cjk_char(char32_t c) {
  // Besides ideographs this covers kana, Hangul syllables, CJK punctuation and full-width forms.
  // U+FFFD lies outside the ranges, so stray bytes do not count as CJK.
  return (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x3100 && c <= 0x312F) || (c >= 0x31A0 && c <= 0x31BF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F);
}

namespace {

// Binary search, so the tables passed in must stay in ascending order when characters are added.
template <size_t N>
bool in_set(const std::array<char32_t, N>& set, char32_t c) {
  return std::binary_search(set.begin(), set.end(), c);
}

// Opening quotes and brackets, which must not be left at the end of a line.
constexpr std::array<char32_t, 17> kNoBreakAfter{0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E,
                                                 0x3010, 0x3014, 0x3016, 0x3018, 0x301A, 0x301D,
                                                 0xFF08, 0xFF3B, 0xFF5B, 0xFF5F, 0xFF62};
// Closing quotes, brackets and sentence punctuation, which must not begin a line.
constexpr std::array<char32_t, 28> kNoBreakBefore{
    0x2019, 0x201D, 0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301B, 0x301E,
    0x301F, 0xFF01, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF60, 0xFF61, 0xFF63, 0xFF64};
// Small kana, the long-vowel mark and iteration marks; they are kept from starting a line only
// when `line_break` is 3.
constexpr std::array<char32_t, 27> kStrictNoBreakBefore{
    0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096, 0x30A1, 0x30A3,
    0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x30FC, 0x30FD, 0x30FE};

// The order of the tests sets the priority. `word_break` 2 or 4 allows a break between any two
// characters, ahead of the tables; `line_break` 4 does the same and also overrides `word_break` 3.
// Otherwise one side must be CJK: U+4E00 before "a" may break, U+4E00 before U+3002 may not.
bool cjk_break_allowed(uint8_t word_break, uint8_t line_break, char32_t a, char32_t b) {
  if (word_break == 2 || word_break == 4) return true;
  if (word_break == 3 || line_break == 4) return line_break == 4;
  if (!is_cjk_char(a) && !is_cjk_char(b)) return false;
  if (in_set(kNoBreakAfter, a)) return false;
  if (in_set(kNoBreakBefore, b)) return false;
  if (line_break == 3 && in_set(kStrictNoBreakBefore, b)) return false;
  return true;
}

}  // namespace

bool needs_cjk_breaking(uint8_t word_break, std::string_view text, bool any_character) {
  if (any_character) return true;
  if (word_break == 3) return false;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar c = text_char_at(text, pos);
    if (is_cjk_char(c.code)) return true;
    pos += c.length;
  }
  return false;
}

// A cheap filter on bytes: true only means a break is possible, since any non-ASCII byte passes.
bool word_may_break_inside(std::string_view word) {
  for (const char b : word)
    if (b == '-' || static_cast<unsigned char>(b) >= 0x80) return true;
  return false;  // ASCII without a hyphen: no place to break
}

// The pieces are views that join up to `word` again. A plain ASCII word without a hyphen returns
// whole, whatever `word_break` says.
std::vector<std::string_view> word_break_pieces(std::string_view word, uint8_t word_break, uint8_t line_break) {
  if (!word_may_break_inside(word)) return {word};
  const bool cjk = needs_cjk_breaking(word_break, word, false);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  char32_t prev = 0;
  bool has_prev = false;
  for (size_t pos = 0; pos < word.size();) {
    const TextChar c = text_char_at(word, pos);
    if (has_prev && pos > start) {
      // "well-known" is cut after its hyphen. There is no cut after a hyphen that opens the word,
      // after one preceded by another hyphen, or before a digit, so "-x" and "3-4" stay whole.
      const bool after_hyphen = prev == '-' && pos >= 2 && word[pos - 2] != '-' && !(c.code >= '0' && c.code <= '9');
      if (after_hyphen || (cjk && cjk_break_allowed(word_break, line_break, prev, c.code))) {
        pieces.push_back(word.substr(start, pos - start));
        start = pos;
      }
    }
    prev = c.code;
    has_prev = true;
    pos += c.length;
  }
  pieces.push_back(word.substr(start));
  return pieces;
}

// Greedy breaking by summed character widths. Every line takes at least one character, so the loop
// ends even when `available` is zero, and empty text gives one empty line.
std::vector<std::string> break_cjk_lines(const Paragraph& paragraph, std::string_view text, Pt available) {
  std::vector<TextChar> chars;
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar c = text_char_at(text, pos);
    chars.push_back(c);
    starts.push_back(pos);
    pos += c.length;
  }
  const size_t n = chars.size();
  std::vector<std::string> lines;
  if (n == 0) {
    lines.emplace_back();
    return lines;
  }
  std::array<std::optional<Pt>, 128> ascii{};
  std::unordered_map<char32_t, Pt> others;
  auto width = [&](size_t j) {
    const TextChar c = chars[j];
    const std::string_view one = text.substr(starts[j], c.length);
    if (c.code < 128) {
      if (!ascii[c.code]) ascii[c.code] = measure_text_width(paragraph, one);
      return *ascii[c.code];
    }
    // All stray bytes share the code U+FFFD though the bytes themselves differ, so their widths
    // are not stored under that code.
    if (c.length == 1) return measure_text_width(paragraph, one);  // a stray byte
    auto it = others.find(c.code);
    if (it == others.end()) it = others.emplace(c.code, measure_text_width(paragraph, one)).first;
    return it->second;
  };
  auto slice = [&](size_t from, size_t to) {
    const size_t end = to < n ? starts[to] : text.size();
    return std::string(text.substr(starts[from], end - starts[from]));
  };
  const uint8_t wb = paragraph.style->word_break, lb = paragraph.style->line_break;
  size_t t = 0;
  for (;;) {
    Pt s;
    // `e` is the character index behind the latest permitted break on this line; while it equals
    // `t` there is none.
    size_t e = t;
    for (size_t j = t;; ++j) {
      s += width(j);
      if (j > t && s > available) {
        // Without a permitted break the line is cut just before the character that overflowed.
        // With characters 10 wide, 25 available and breaks allowed everywhere, the third brings
        // the sum to 30 and the line ends after two. Characters between the break and `j` are
        // added up again on the next line.
        const size_t end = e > t ? e : j;
        lines.push_back(slice(t, end));
        t = end;
        break;
      }
      if (j + 1 == n) {
        lines.push_back(slice(t, n));
        return lines;
      }
      if (cjk_break_allowed(wb, lb, chars[j].code, chars[j + 1].code)) e = j + 1;
    }
  }
}

// --- vertical text ---

namespace {

bool upright_in_mixed(char32_t c) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 18> kRanges{{
      {0x1100, 0x11FF}, {0x2E80, 0x303F}, {0x3040, 0x30FF}, {0x3100, 0x312F}, {0x3130, 0x318F}, {0x31A0, 0x31EF},
      {0x3200, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7AF}, {0xD7B0, 0xD7FF},
      {0xFE10, 0xFE1F}, {0xFE30, 0xFE4F}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFF},
  }};
  for (const auto& [a, b] : kRanges)
    if (c >= a && c <= b) return true;
  return false;
}

}  // namespace

// Writing modes 3 and 4 make every run sideways. Otherwise orientation 1 sets all characters
// upright, 0 decides by character, and other values give sideways runs. The run texts joined in
// order equal the input, stray bytes included.
std::vector<VerticalRun> split_vertical_runs(uint8_t orientation, uint8_t writing_mode, std::string_view text) {
  std::vector<VerticalRun> runs;
  const bool sideways_mode = writing_mode == 3 || writing_mode == 4;
  for (size_t pos = 0; pos < text.size();) {
    const TextChar c = text_char_at(text, pos);
    const bool upright = !sideways_mode && (orientation == 1 || (orientation == 0 && upright_in_mixed(c.code)));
    if (runs.empty() || runs.back().upright != upright) runs.push_back(VerticalRun{upright, {}});
    runs.back().text.append(text.substr(pos, c.length));
    pos += c.length;
  }
  return runs;
}

namespace {

// Values are in font units; they become lengths only after scaling by size / `upem`.
struct VerticalMetrics {
  int64_t advance_height = 0;
  int64_t top = 0;  // glyph top + top side bearing
  int64_t upem = 1000;
};

// Reads the advance and glyph top from the face's vertical tables. Any missing or too short table
// that it needs gives `nullopt`, on which `upright_glyph_metrics` falls back to ascent and
// descent.
std::optional<VerticalMetrics> face_vertical_metrics(const font::FontRegistry& fonts, std::string_view family,
                                                     char32_t c) {
  const font::FontFace* face = fonts.find_face(family);
  if (!face) return std::nullopt;
  const font::SfntDirectory* tables = face->directory();
  if (!tables) return std::nullopt;
  std::optional<uint16_t> glyph = font::cmap_glyph_for_char(*tables, c);
  // Glyph 0 is the missing-glyph shape, so it counts as not mapped.
  if (!glyph || *glyph == 0) return std::nullopt;
  const auto maxp = font::find_sfnt_table(*tables, font::sfnt_tag("maxp"));
  const auto vhea = font::find_sfnt_table(*tables, font::sfnt_tag("vhea"));
  const auto vmtx = font::find_sfnt_table(*tables, font::sfnt_tag("vmtx"));
  if (!maxp || maxp->size() < 6 || font::be16(*maxp, 4) <= *glyph) return std::nullopt;
  if (!vhea || vhea->size() < 36 || !vmtx) return std::nullopt;
  const uint32_t long_count = font::be16(*vhea, 34);
  if (long_count == 0) return std::nullopt;
  const uint32_t g = *glyph;
  uint64_t advance_at = 0, bearing_at = 0;
  // `vmtx` begins with `long_count` four-byte entries of advance and bearing, followed by two-byte
  // bearings for the remaining glyphs, which share the last advance. With `long_count` 3, glyph 5
  // has its advance at byte 8 and its bearing at 12 + 2 * 2 = 16.
  if (g < long_count) {
    advance_at = uint64_t(4) * g;
    bearing_at = advance_at + 2;
  } else {
    advance_at = uint64_t(4) * (long_count - 1);
    bearing_at = uint64_t(4) * long_count + uint64_t(2) * (g - long_count);
  }
  if (advance_at + 2 > vmtx->size() || bearing_at + 2 > vmtx->size()) return std::nullopt;
  std::vector<font::OutlineSegment> scratch;
  const font::GlyphBox box = font::load_glyph_outline(*tables, *glyph, scratch);
  if (!box.present) return std::nullopt;
  VerticalMetrics m;
  m.advance_height = font::be16(*vmtx, advance_at);
  m.top = int64_t(box.y_max) + font::be16s(*vmtx, bearing_at);
  const auto head = font::find_sfnt_table(*tables, font::sfnt_tag("head"));
  if (head && head->size() >= 20) {
    const uint16_t u = font::be16(*head, 18);
    // The result is used as a divisor, so it is kept at 1 or more; without a usable `head` table
    // the default of 1000 stays.
    m.upem = u < 2 ? 1 : u;
  }
  return m;
}

}  // namespace

UprightGlyphMetrics upright_glyph_metrics(const Paragraph& paragraph, char32_t c) {
  const TextStyle& style = paragraph.style;
  const Pt size = style.font_size;
  // One em of advance and no shifts is the answer when there is no registry, no font run or no
  // ascent and descent for the face.
  UprightGlyphMetrics out{size, Pt::ZERO, Pt::ZERO};
  const font::FontRegistry* fonts = paragraph.fonts.get();
  std::string one;
  core::append_utf8_raw(one, c);
  if (fonts) {
    const ResolvedFontStack stack = resolve_style_font(fonts, style);
    const font::CandidateRanges ranges = stack.candidate_ranges();
    const auto runs = fonts->fallback_runs(*stack.primary, stack.fallback_names(), ranges.empty() ? nullptr : &ranges,
                                           one);
    if (!runs.empty()) {
      const std::string& f = runs.front().family;
      const auto ad = fonts->ascent_descent(f, size);
      if (auto vm = face_vertical_metrics(*fonts, f, c)) {
        if (ad) {
          const int64_t s = size.to_milli();
          out.advance = Pt::from_milli(mul_div_milli(s, vm->advance_height, vm->upem));
          const Pt v = Pt::from_milli(mul_div_milli(s, vm->top, vm->upem));
          // The shift is the scaled glyph top less the font size. At 10 pt with a top of 880 in
          // 1000 units, v is 8.8 pt and the shift is -1.2 pt.
          out.origin_shift = v - size;
          // Half of ascent minus descent is the height of the face's middle above the baseline: 8
          // and 2 give 3. The difference from the primary face's middle lines up a fallback glyph
          // with the primary text.
          const Pt centre_f = half_away(ad->first - ad->second);
          auto primary = fonts->ascent_descent(*stack.primary, size);
          if (!primary) primary = ad;
          Pt centre_p;
          if (style.pixel_metrics()) {
            const Pt a = nearest_css_px(primary->first), d = nearest_css_px(primary->second);
            Pt h = half_away(a + d);
            // With pixel metrics the half height is rounded up to a whole CSS pixel: ascent 15 px
            // and descent 4 px give 9.5, then 10, so the middle lies at 5 px and not 5.5.
            if (h > Pt::ZERO) h = ceil_css_px(h);
            centre_p = a - h;
          } else {
            centre_p = half_away(primary->first - primary->second);
          }
          out.centre_shift = centre_f - centre_p;
        }
      } else if (ad) {
        out.advance = ad->first + ad->second;
        // Half of what the face's height exceeds the em by, never negative. At 10 pt with ascent 9
        // and descent 3 the advance is 12 pt and the shift 1 pt.
        out.origin_shift = half_away(std::max(Pt::ZERO, ad->first + ad->second - size));
      }
    }
  }
  if (style.pixel_metrics()) out.advance = nearest_css_px(out.advance);
  // Applied after pixel rounding, so the advance is at least one point even if rounding gave zero.
  out.advance = std::max(out.advance, Pt::from_points(1));
  return out;
}

// --- footnotes ---

std::pair<std::vector<FootnoteRequest>, std::vector<FootnoteRequest>> take_footnotes_within_height(
    std::span<const FootnoteRequest> records, Pt available_width) {
  std::vector<FootnoteRequest> taken, rest;
  if (records.empty()) return {std::move(taken), std::move(rest)};
  // The first record alone decides the limit; without one there, all records are taken.
  if (!records.front().max_height) {
    taken.assign(records.begin(), records.end());
    return {std::move(taken), std::move(rest)};
  }
  const Pt limit = std::max(*records.front().max_height, Pt::ZERO);
  for (const FootnoteRequest& record : records) {
    // Once one record has been put aside, all later ones follow it, even those marked `keep`, so
    // the notes stay in order.
    if (rest.empty()) {
      std::vector<FootnoteRequest> candidate(taken);
      candidate.push_back(record);
      const Pt height = sum_child_heights_unbounded(candidate, available_width);
      // The height is that of the whole list so far, not of this record alone. A `keep` record is
      // taken even past the limit, and its height then counts against those after it.
      if (record.keep != 0 || limit >= height) {
        taken.push_back(record);
        continue;
      }
    }
    FootnoteRequest aside(record);
    // Without its limit, a list that starts with this record is taken whole when passed in again.
    aside.max_height.reset();
    rest.push_back(std::move(aside));
  }
  return {std::move(taken), std::move(rest)};
}

}  // namespace miraloten::layout
