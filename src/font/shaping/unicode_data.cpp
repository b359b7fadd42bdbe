/*
 * Answers character property questions from static tables that the included file supplies. Most
 * lookups bisect a sorted table, and ASCII often takes a shortcut before that. Bidi classes, the
 * combining classes of the Basic Multilingual Plane and the filter for composition seconds are
 * instead expanded into direct-index arrays on first use, held in function-local statics and only
 * read afterwards. Mappings come back as spans into static storage, so callers may keep them; an
 * empty span or nullopt means the character has no entry.
 */
#include "font/shaping/unicode_data.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace miraloten::font {
namespace {

// Both ends are inclusive, here and in CodeRange.
struct CodeRange8 {
  char32_t first, last;
  uint8_t value;
};
struct CodeRange {
  char32_t first, last;
};
// A row names `count` characters starting at `index` in a separate pool, so mappings of different
// lengths share one fixed row size. The case mappings use the same row type.
struct Decomposition {
  char32_t code;
  uint16_t index;
  uint8_t count;
};
// 21 bits hold any Unicode code point, so ordering by key orders by first character, then by
// second. A with U+0301 gives 0x41 << 21 | 0x301 = 0x8200301.
struct CompositionPair {
  uint64_t key;  // first << 21 | second
  char32_t composite;
};
struct MirrorPair {
  char32_t code, mirror;
};
struct BracketPair {
  char32_t code, pair;
  uint8_t opening;
};

#include "font/shaping/unicode_data_tables.inc"

template <class T, size_t N>
const T* find_range(const T (&table)[N], char32_t c) {
  // upper_bound finds the first range that starts after c, so the one before it is the only
  // candidate. This needs sorted ranges without overlap: with 10-19 and 30-39, c = 25 lands on
  // 10-19 and is refused by its end.
  const T* it = std::upper_bound(table, table + N, c, [](char32_t v, const T& r) { return v < r.first; });
  if (it == table) return nullptr;
  --it;
  return c <= it->last ? it : nullptr;
}

// Bidi classes as a two-level table: a block index per 256 code points and
// the distinct 256-entry blocks, built once from the ranges (each block
// found among the earlier ones through a map of their contents; a block that
// one range covers, as most are, through its class).
struct BidiClassTrie {
  // 0x1100 blocks of 256 cover every code point up to 0x10FFFF.
  std::array<uint16_t, 0x1100> block_of{};
  std::vector<uint8_t> blocks;
  BidiClassTrie() {
    constexpr uint32_t kBlocks = 0x1100;
    std::array<uint8_t, 256> block{};
    std::unordered_map<std::string_view, uint16_t> seen;
    std::vector<std::array<uint8_t, 256>> distinct;
    // Each block adds at most one distinct copy, so this capacity is never exceeded and the views
    // used as map keys stay valid.
    distinct.reserve(kBlocks);
    // The block of one class, by the class, once found through the map.
    std::array<int32_t, 256> uniform;
    uniform.fill(-1);
    auto index_of = [&]() {
      const std::string_view contents(reinterpret_cast<const char*>(block.data()), block.size());
      auto it = seen.find(contents);
      if (it == seen.end()) {
        // The map's keys view the kept copies, which never move (reserved).
        distinct.push_back(block);
        const std::string_view kept(reinterpret_cast<const char*>(distinct.back().data()), block.size());
        it = seen.emplace(kept, static_cast<uint16_t>(distinct.size() - 1)).first;
      }
      return it->second;
    };
    // The ranges are sorted and do not overlap; a code point none covers is
    // class 0.
    const CodeRange8* range = std::begin(kBidiClassRanges);
    const CodeRange8* const ranges_end = std::end(kBidiClassRanges);
    // Blocks are visited in ascending order, so `range` only moves forward. A range that reaches
    // into the next block stays current for it.
    for (uint32_t b = 0; b < kBlocks; ++b) {
      const char32_t first = char32_t(b) * 256, last = first + 255;
      while (range != ranges_end && range->last < first) ++range;
      if (range != ranges_end && range->first <= first && range->last >= last) {
        int32_t& known = uniform[range->value];
        if (known < 0) {
          block.fill(range->value);
          known = index_of();
        }
        block_of[b] = static_cast<uint16_t>(known);
        continue;
      }
      // The buffer is reused, so what the previous block left must be cleared before gaps can read
      // as class 0.
      block.fill(0);
      for (const CodeRange8* r = range; r != ranges_end && r->first <= last; ++r) {
        const char32_t from = std::max(r->first, first), to = std::min(r->last, last);
        // Clips the range to this block; the + 1 turns an inclusive end into an iterator end. A
        // range 0x5F0-0x610 fills entries 0xF0-0xFF of block 5, then 0x00-0x10 of block 6.
        std::fill(block.begin() + (from - first), block.begin() + (to - first) + 1, r->value);
      }
      block_of[b] = index_of();
    }
    // Copies follow in index order, so the class of c is at blocks[block_of[c / 256] * 256 + c %
    // 256].
    blocks.reserve(distinct.size() * 256);
    for (const auto& d : distinct) blocks.insert(blocks.end(), d.begin(), d.end());
  }
};

const BidiClassTrie& bidi_trie() {
  static const BidiClassTrie trie;
  return trie;
}

}  // namespace

// Combining classes of the Basic Multilingual Plane in one array, built once;
// the rest by bisection.
const std::vector<uint8_t>& bmp_combining_classes() {
  static const std::vector<uint8_t> table = [] {
    // Characters that no range lists keep class 0. The array must span all 0x10000 entries because
    // canonical_combining_class indexes it without a bounds check.
    std::vector<uint8_t> t(0x10000, 0);
    for (const CodeRange8& r : kCombiningClassRanges)
      for (char32_t c = r.first; c <= r.last && c < 0x10000; ++c) t[c] = r.value;
    return t;
  }();
  return table;
}

uint8_t canonical_combining_class(char32_t c) {
  // Unicode's first nonzero combining class is at U+0300, so Latin text never touches the array.
  if (c < 0x300) return 0;
  if (c < 0x10000) return bmp_combining_classes()[c];
  const CodeRange8* r = find_range(kCombiningClassRanges, c);
  return r ? r->value : 0;
}

std::span<const char32_t> canonical_decomposition(char32_t c) {
  const Decomposition* end = std::end(kDecompositions);
  const Decomposition* it =
      std::lower_bound(std::begin(kDecompositions), end, c, [](const Decomposition& d, char32_t v) { return d.code < v; });
  if (it == end || it->code != c) return {};
  return {kDecompositionComponents + it->index, it->count};
}

// The characters that stand second in some composition pair, as a bitmap
// over the range they lie in: most pairs a text offers are quickly refused.
struct SecondChars {
  // Characters at or above the limit have no bit, and has() answers true for them so that the
  // bisection decides. The filter may let a useless pair through but must never refuse a real one.
  static constexpr char32_t kLimit = 0x20000;
  std::vector<uint64_t> bits = std::vector<uint64_t>(kLimit / 64, 0);
  SecondChars() {
    for (const CompositionPair& p : kCompositionPairs) {
      char32_t second = static_cast<char32_t>(p.key & 0x1FFFFF);
      // For U+0301, which is 769, this sets bit 1 of word 12.
      if (second < kLimit) bits[second / 64] |= uint64_t{1} << (second % 64);
    }
  }
  bool has(char32_t c) const { return c >= kLimit || ((bits[c / 64] >> (c % 64)) & 1); }
};

std::optional<char32_t> canonical_composite(char32_t a, char32_t b) {
  static const SecondChars seconds;
  if (!seconds.has(b)) return std::nullopt;
  // A second character wider than 21 bits would spill into the first one's part of the key and
  // could match an unrelated pair.
  if (a > 0x1FFFFF || b > 0x1FFFFF) return std::nullopt;
  uint64_t key = (static_cast<uint64_t>(a) << 21) | b;
  const CompositionPair* end = std::end(kCompositionPairs);
  const CompositionPair* it = std::lower_bound(std::begin(kCompositionPairs), end, key,
                                               [](const CompositionPair& p, uint64_t k) { return p.key < k; });
  if (it == end || it->key != key) return std::nullopt;
  return it->composite;
}

std::optional<char32_t> mirror_char(char32_t c) {
  const MirrorPair* end = std::end(kMirrorPairs);
  const MirrorPair* it =
      std::lower_bound(std::begin(kMirrorPairs), end, c, [](const MirrorPair& p, char32_t v) { return p.code < v; });
  if (it == end || it->code != c) return std::nullopt;
  return it->mirror;
}

bool is_mark_or_format(char32_t c) { return find_range(kMarkOrFormatRanges, c) != nullptr; }

bool is_default_ignorable(char32_t c) {
  return c == 0xAD || c == 0x34F || c == 0x61C || (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180E) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return find_range(kDecimalDigitRanges, c) != nullptr;
}

uint8_t joining_type(char32_t c) {
  // A row in the table wins; only characters without one fall back to 7 for marks and format
  // characters, or 0.
  if (const CodeRange8* r = find_range(kJoiningTypeRanges, c)) return r->value;
  return is_mark_or_format(c) ? 7 : 0;
}

const BidiClassTable& BidiClassTable::get() {
  // The table receives raw pointers into the trie, which stay valid because the trie is a static
  // that is not changed after it is built.
  static const BidiClassTable table(bidi_trie().block_of.data(), bidi_trie().blocks.data());
  return table;
}

BidiClass bidi_class(char32_t c) { return BidiClassTable::get()(c); }

std::optional<BidiBracket> bidi_bracket(char32_t c) {
  const BracketPair* end = std::end(kBracketPairs);
  const BracketPair* it =
      std::lower_bound(std::begin(kBracketPairs), end, c, [](const BracketPair& p, char32_t v) { return p.code < v; });
  if (it == end || it->code != c) return std::nullopt;
  return BidiBracket{it->pair, it->opening != 0};
}

namespace {

template <size_t N, size_t M>
std::span<const char32_t> case_mapping(const Decomposition (&rows)[N], const char32_t (&pool)[M], char32_t c) {
  const Decomposition* it =
      std::lower_bound(rows, rows + N, c, [](const Decomposition& r, char32_t v) { return r.code < v; });
  if (it == rows + N || it->code != c) return {};
  return {pool + it->index, it->count};
}

}  // namespace

std::span<const char32_t> upper_case_mapping(char32_t c) {
  // ASCII first: it is most of the text that passes here.
  if (c < 0x80) {
    // Static because the returned span points into it; an automatic array would be gone when the
    // caller reads it.
    static constexpr char32_t kAsciiUpper[26] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
                                                 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'};
    if (c >= 'a' && c <= 'z') return {kAsciiUpper + (c - 'a'), 1};
    return {};
  }
  return case_mapping(kUpperCaseMappings, kUpperCaseChars, c);
}

std::span<const char32_t> lower_case_mapping(char32_t c) {
  if (c < 0x80) {
    static constexpr char32_t kAsciiLower[26] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                                                 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z'};
    if (c >= 'A' && c <= 'Z') return {kAsciiLower + (c - 'A'), 1};
    return {};
  }
  return case_mapping(kLowerCaseMappings, kLowerCaseChars, c);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return find_range(kLowercaseRanges, c) != nullptr;
}

bool is_cased(char32_t c) {
  // Setting bit 0x20 folds capitals onto small letters. The neighbours stay outside: '@' becomes
  // 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return find_range(kCasedRanges, c) != nullptr;
}

// There is no ASCII shortcut here because Unicode counts some ASCII characters, such as the
// apostrophe, as case-ignorable.
bool is_case_ignorable(char32_t c) { return find_range(kCaseIgnorableRanges, c) != nullptr; }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return find_range(kAlphabeticRanges, c) != nullptr;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return find_range(kUppercaseRanges, c) != nullptr;
}

}  // namespace miraloten::font
