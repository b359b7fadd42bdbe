/*
 * Turns a number and a list style into text, either as a list marker with its suffix or as a bare
 * counter value. Both paths settle the specially treated styles first, then try groups of styles
 * in turn: digit tables, additive tables, Chinese words and simple alphabets, where a lookup
 * returns nothing if the style is not its own. A style that no group claims is written in decimal.
 * Markers take an unsigned number; counter values are signed, and in the grouped styles zero and
 * negative values fall back to decimal. The symbol tables are statics built on first use and
 * viewed from then on.
 */
#include "html/counters/counter_style.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "html/counters/cjk_counter.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

using css::ListStyleType;

namespace {

// The lead byte tells the length and each following byte carries six bits: 0x0966 becomes E0 A5
// A6. No range check is made, so `c` must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Unicode scalar values of UTF-8 text.
uint64_t char_count(std::string_view s) {
  uint64_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so the three bytes of "、" count
  // as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void append_decimal(std::string& out, uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

std::string decimal(uint64_t n) {
  std::string out;
  append_decimal(out, n);
  return out;
}

// Owned UTF-8 symbols with views over them.
struct SymbolSet {
  std::vector<std::string> storage;
  // Views into `storage`. Moving a set keeps them valid, since the vector hands over its elements
  // in place; copying one would leave the copy viewing the source.
  std::vector<std::string_view> views;
  // Must run after the last string is added, because a growing vector may move its strings.
  void finish() {
    views.assign(storage.begin(), storage.end());
  }
  static SymbolSet from_code_points(char32_t first, size_t count, char32_t skip = 0) {
    SymbolSet set;
    for (char32_t c = first; set.storage.size() < count; ++c) {
      // A skipped code point does not count towards `count`, so the range simply runs one further.
      // The default of 0 skips nothing for the ranges used here.
      if (c == skip) continue;
      set.storage.emplace_back();
      append_utf8(set.storage.back(), c);
    }
    set.finish();
    return set;
  }
  // Splits text into its code points, one symbol each.
  static SymbolSet split(std::string_view text) {
    SymbolSet set;
    for (size_t i = 0; i < text.size();) {
      // The symbol extends over the continuation bytes that follow its first byte. A combining
      // mark would become a symbol of its own, so the lists below need one code point per letter.
      size_t j = i + 1;
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
      set.storage.emplace_back(text.substr(i, j - i));
      i = j;
    }
    set.finish();
    return set;
  }
};

// The digit styles and the first code point of their digits.
struct DigitStyle {
  ListStyleType kind;
  char32_t zero;
};
// Ten consecutive code points are read from each start, so Thai runs from 0x0E50 to 0x0E59. A
// script whose digits are not consecutive cannot be listed here.
constexpr DigitStyle kDigitStyles[] = {
    {ListStyleType::ArabicIndic, 0x0660}, {ListStyleType::Bengali, 0x09E6},   {ListStyleType::Cambodian, 0x17E0},
    {ListStyleType::Devanagari, 0x0966},  {ListStyleType::Gujarati, 0x0AE6},  {ListStyleType::Gurmukhi, 0x0A66},
    {ListStyleType::Kannada, 0x0CE6},     {ListStyleType::Lao, 0x0ED0},       {ListStyleType::Malayalam, 0x0D66},
    {ListStyleType::Mongolian, 0x1810},   {ListStyleType::Myanmar, 0x1040},   {ListStyleType::Oriya, 0x0B66},
    {ListStyleType::Persian, 0x06F0},     {ListStyleType::Tamil, 0x0BE6},     {ListStyleType::Telugu, 0x0C66},
    {ListStyleType::Thai, 0x0E50},        {ListStyleType::Tibetan, 0x0F20},
};
constexpr size_t kDigitStyleCount = std::size(kDigitStyles);

struct DigitTables {
  // Parallel to kDigitStyles: the same index names the style and its symbols.
  std::array<SymbolSet, kDigitStyleCount> sets;
  DigitTables() {
    for (size_t i = 0; i < kDigitStyleCount; ++i) sets[i] = SymbolSet::from_code_points(kDigitStyles[i].zero, 10);
  }
};

// The digit table of a digit style or CjkDecimal; nothing for other kinds.
std::optional<DigitTable> digit_table(ListStyleType kind) {
  // These digits are not consecutive code points, so they come from their own table.
  if (kind == ListStyleType::CjkDecimal) return cjk_decimal_digits();
  static const DigitTables tables;
  for (size_t i = 0; i < kDigitStyleCount; ++i) {
    // The span has a fixed extent of ten, which holds because each set was built with exactly ten
    // symbols.
    if (kDigitStyles[i].kind == kind) return DigitTable(tables.sets[i].views.data(), 10);
  }
  return std::nullopt;
}

const SymbolSet& earthly_branches() {
  static const SymbolSet s = SymbolSet::split("子丑寅卯辰巳午未申酉戌亥");
  return s;
}
const SymbolSet& heavenly_stems() {
  static const SymbolSet s = SymbolSet::split("甲乙丙丁戊己庚辛壬癸");
  return s;
}
const SymbolSet& greek() {
  // From 0x03B1 to 0x03C9, leaving out the final sigma 0x03C2, which is a second form of a letter
  // already in the list; that makes 24.
  static const SymbolSet s = SymbolSet::from_code_points(0x03B1, 24, 0x03C2);
  return s;
}
// The four sets are built together on the first call. Any kind other than the three named cases
// gets the katakana iroha set, so callers test is_kana first.
const SymbolSet& kana(ListStyleType kind) {
  static const SymbolSet hiragana =
      SymbolSet::split("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわゐゑをん");
  static const SymbolSet hiragana_iroha =
      SymbolSet::split("いろはにほへとちりぬるをわかよたれそつねならむうゐのおくやまけふこえてあさきゆめみしゑひもせす");
  static const SymbolSet katakana =
      SymbolSet::split("アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヰヱヲン");
  static const SymbolSet katakana_iroha =
      SymbolSet::split("イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセス");
  switch (kind) {
    case ListStyleType::Hiragana: return hiragana;
    case ListStyleType::HiraganaIroha: return hiragana_iroha;
    case ListStyleType::Katakana: return katakana;
    default: return katakana_iroha;
  }
}

// Armenian: 36 consecutive letters for 1..9, 10..90, 100..900, 1000..9000.
struct ArmenianTable {
  SymbolSet letters;
  std::vector<AdditiveEntry> entries;
  explicit ArmenianTable(char32_t first) : letters(SymbolSet::from_code_points(first, 36)) {
    // Going down from the last letter puts the largest weight first, as the greedy walk requires.
    for (int i = 35; i >= 0; --i) {
      // The remainder gives the digit and the quotient the power of ten: letter 20 has 20 % 9 + 1
      // = 3 and 20 / 9 = 2, hence 300.
      uint32_t weight = static_cast<uint32_t>(i % 9 + 1);
      for (int p = 0; p < i / 9; ++p) weight *= 10;
      entries.push_back({weight, letters.views[static_cast<size_t>(i)]});
    }
  }
};

AdditiveTable armenian_table(bool lower) {
  static const ArmenianTable upper_table(0x0531), lower_table(0x0561);
  return lower ? AdditiveTable(lower_table.entries) : AdditiveTable(upper_table.entries);
}

constexpr AdditiveEntry kGeorgian[] = {
    {10000, "ჵ"}, {9000, "ჰ"}, {8000, "ჯ"}, {7000, "ჴ"}, {6000, "ხ"}, {5000, "ჭ"}, {4000, "წ"}, {3000, "ძ"},
    {2000, "ც"},  {1000, "ჩ"}, {900, "შ"},  {800, "ყ"},  {700, "ღ"},  {600, "ქ"},  {500, "ფ"},  {400, "ჳ"},
    {300, "ტ"},   {200, "ს"},  {100, "რ"},  {90, "ჟ"},   {80, "პ"},   {70, "ო"},   {60, "ჲ"},   {50, "ნ"},
    {40, "მ"},    {30, "ლ"},   {20, "კ"},   {10, "ი"},   {9, "თ"},    {8, "ჱ"},    {7, "ზ"},    {6, "ვ"},
    {5, "ე"},     {4, "დ"},    {3, "გ"},    {2, "ბ"},    {1, "ა"},
};

// 15 to 19 have entries of their own ahead of 10, so 15 is written טו and 16 טז instead of
// starting with the letter for ten; 115 takes 100 and then 15. Hundreds above 400 come from
// repeating entries: 900 is תתק.
constexpr AdditiveEntry kHebrew[] = {
    {10000, "י׳"}, {9000, "ט׳"}, {8000, "ח׳"}, {7000, "ז׳"}, {6000, "ו׳"}, {5000, "ה׳"}, {4000, "ד׳"},
    {3000, "ג׳"},  {2000, "ב׳"}, {1000, "א׳"}, {400, "ת"},   {300, "ש"},   {200, "ר"},   {100, "ק"},
    {90, "צ"},     {80, "פ"},    {70, "ע"},    {60, "ס"},    {50, "נ"},    {40, "מ"},    {30, "ל"},
    {20, "כ"},     {19, "יט"},   {18, "יח"},   {17, "יז"},   {16, "טז"},   {15, "טו"},   {10, "י"},
    {9, "ט"},      {8, "ח"},     {7, "ז"},     {6, "ו"},     {5, "ה"},     {4, "ד"},     {3, "ג"},
    {2, "ב"},      {1, "א"},
};

struct AdditiveStyle {
  AdditiveTable table;
  uint64_t limit;
};

// The limits are the top of each table: 9999 for Armenian, 10000 + 9999 for Georgian, 10000 + 999
// for Hebrew. Without one, 20000 in Georgian would print the letter for 10000 twice.
std::optional<AdditiveStyle> western_additive(ListStyleType kind) {
  switch (kind) {
    case ListStyleType::Armenian: return AdditiveStyle{armenian_table(false), 9999};
    case ListStyleType::LowerArmenian: return AdditiveStyle{armenian_table(true), 9999};
    case ListStyleType::Georgian: return AdditiveStyle{kGeorgian, 19999};
    case ListStyleType::Hebrew: return AdditiveStyle{kHebrew, 10999};
    default: return std::nullopt;
  }
}

std::optional<AdditiveTable> cjk_additive(ListStyleType kind) {
  switch (kind) {
    case ListStyleType::JapaneseInformal:
    case ListStyleType::KoreanHanjaInformal: return japanese_informal_table();
    case ListStyleType::JapaneseFormal: return japanese_formal_table();
    case ListStyleType::KoreanHangulFormal: return korean_hangul_formal_table();
    case ListStyleType::KoreanHanjaFormal: return korean_hanja_formal_table();
    default: return std::nullopt;
  }
}

struct ChineseStyle {
  DigitTable digits;
  GroupMarkers markers;
  // Lets 10 to 19 drop the leading 一.
  bool informal;
};

std::optional<ChineseStyle> chinese(ListStyleType kind) {
  switch (kind) {
    case ListStyleType::SimpChineseInformal:
    case ListStyleType::TradChineseInformal:
      return ChineseStyle{chinese_informal_digits(), chinese_informal_markers(), true};
    case ListStyleType::SimpChineseFormal:
      return ChineseStyle{simp_chinese_formal_digits(), chinese_formal_markers(), false};
    case ListStyleType::TradChineseFormal:
      return ChineseStyle{trad_chinese_formal_digits(), chinese_formal_markers(), false};
    default: return std::nullopt;
  }
}

std::optional<std::string_view> bullet_symbol(ListStyleType kind) {
  switch (kind) {
    case ListStyleType::Disc: return "•";
    case ListStyleType::Circle: return "◦";
    case ListStyleType::Square: return "■";
    case ListStyleType::DisclosureOpen: return "▾";
    case ListStyleType::DisclosureClosed: return "▸";
    default: return std::nullopt;
  }
}

bool is_kana(ListStyleType kind) {
  return kind == ListStyleType::Hiragana || kind == ListStyleType::HiraganaIroha ||
         kind == ListStyleType::Katakana || kind == ListStyleType::KatakanaIroha;
}

// The bare text of a positive value in the styles whose marker and counter
// text share one routine: Ethiopic, roman, Latin, Greek, kana.
std::optional<std::string> simple_representation(ListStyleType kind, uint64_t n) {
  switch (kind) {
    case ListStyleType::EthiopicNumeric: return format_ethiopic_numeric(n);
    case ListStyleType::LowerRoman: return format_roman(n, false);
    case ListStyleType::UpperRoman: return format_roman(n, true);
    case ListStyleType::LowerAlpha: return format_latin_alpha(n, false);
    case ListStyleType::UpperAlpha: return format_latin_alpha(n, true);
    case ListStyleType::LowerGreek: return format_alphabetic(n, greek().views.data(), greek().views.size());
    default:
      if (is_kana(kind)) {
        const SymbolSet& set = kana(kind);
        return format_alphabetic(n, set.views.data(), set.views.size());
      }
      return std::nullopt;
  }
}

std::string padded_two(uint64_t n) {
  std::string out;
  // 7 becomes 07; 10 and above stay as they are.
  if (n < 10) out += '0';
  append_decimal(out, n);
  return out;
}

}  // namespace

css::CounterStyleSpec counter_style_spec_from(const css::AnonymousListStyleSymbols& s) {
  css::CounterStyleSpec spec;
  // The system is carried over by its numeric value, so both types must number the systems alike.
  spec.system = static_cast<css::CounterSystem>(s.system);
  spec.symbols = s.symbols;
  spec.prefix = s.prefix;
  spec.suffix = s.suffix;
  spec.negative_prefix = s.negative_prefix;
  spec.negative_suffix = s.negative_suffix;
  spec.pad_width = s.pad_width;
  spec.pad_symbol = s.pad_symbol;
  spec.fixed_start = s.fixed_start;
  return spec;
}

// Greedy over weights that include the subtractive pairs: 1994 takes m, cm, xc and iv. Without
// those pairs 4 would come out as iiii. Values are clamped to 1 to 3999, so 0 reads i and 5000
// reads mmmcmxcix.
std::string format_roman(uint64_t n, bool upper) {
  static constexpr std::pair<uint32_t, std::string_view> kPairs[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"},
  };
  uint64_t v = n < 1 ? 1 : (n > 3999 ? 3999 : n);
  std::string out;
  for (const auto& [weight, letters] : kPairs) {
    while (v >= weight) {
      out += letters;
      v -= weight;
    }
  }
  if (upper) {
    // The table holds lower-case ASCII letters only, so a fixed offset is enough.
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string format_latin_alpha(uint64_t n, bool upper) {
  // Filled from the end. The largest uint64_t needs 14 letters, so 16 bytes suffice.
  char buf[16];
  char* p = buf + sizeof buf;
  uint64_t v = n < 1 ? 1 : n;
  const char base = upper ? 'A' : 'a';
  while (v > 0) {
    // There is no zero letter, so one is taken off before each division. For 28, d = 27 gives b
    // and leaves 1, which gives a: "ab". Without the subtraction, 26 would not come out as z.
    const uint64_t d = v - 1;
    *--p = static_cast<char>(base + d % 26);
    v = d / 26;
  }
  return std::string(p, buf + sizeof buf);
}

std::string format_alphabetic(uint64_t n, const std::string_view* symbols, size_t count) {
  // No symbols would mean a division by zero, and a single one would yield n copies of it.
  if (count < 2) return decimal(n);
  uint64_t v = n < 1 ? 1 : n;
  std::vector<size_t> places;
  while (v > 0) {
    const uint64_t d = v - 1;
    places.push_back(static_cast<size_t>(d % count));
    v = d / count;
  }
  std::string out;
  // The places were collected from the lowest up, so they are read backwards. With 24 Greek
  // letters, 25 gives αα.
  for (auto it = places.rbegin(); it != places.rend(); ++it) out += symbols[*it];
  return out;
}

std::string format_fixed_marker(uint64_t n, const std::string_view* symbols, size_t count, std::string_view suffix) {
  std::string out;
  // Out of range, the caller's suffix gives way to ". ": with twelve branches, 13 becomes "13. "
  // and 0 becomes "1. ".
  if (n >= 1 && n <= count) {
    out = symbols[n - 1];
    out += suffix;
  } else {
    append_decimal(out, n < 1 ? 1 : n);
    out += ". ";
  }
  return out;
}

std::string format_ethiopic_numeric(uint64_t n) {
  // Handled apart because the rule that drops a leading one would leave 1 with no text at all.
  if (n <= 1) return "፩";
  std::vector<uint32_t> groups;
  // Groups of two decimal digits, lowest first: 12345 gives 45, 23, 1. Read from the top, the 1 is
  // dropped before ፼, then come 23 with ፻ and 45, giving ፼፳፫፻፵፭.
  for (uint64_t v = n; v > 0; v /= 100) groups.push_back(static_cast<uint32_t>(v % 100));
  std::string out;
  for (size_t i = groups.size(); i-- > 0;) {
    const uint32_t g = groups[i];
    if (g != 0) {
      // A one is left out in the highest group and before ፻, so 100 is ፻ alone, while 101 keeps
      // its final one: ፻፩.
      const bool drop = g == 1 && (i + 1 == groups.size() || i % 2 == 1);
      if (!drop) {
        if (g >= 10) append_utf8(out, 0x1372 + g / 10 - 1);
        if (g % 10 != 0) append_utf8(out, 0x1369 + g % 10 - 1);
      }
      if (i % 2 == 1) out += "፻";
    }
    // Stands outside the test for a zero group: in 1000000 the group at index 2 is empty, yet ፼
    // must still follow ፻.
    if (i % 2 == 0 && i != 0) out += "፼";
  }
  return out;
}

std::string format_with_counter_style(int32_t value, const css::CounterStyleSpec& spec, bool with_affixes) {
  // The styles work on the magnitude and the sign is added near the end. Widening first matters
  // because the smallest int32_t has no positive counterpart in 32 bits.
  const uint32_t m = value < 0 ? static_cast<uint32_t>(-(static_cast<int64_t>(value))) : static_cast<uint32_t>(value);
  const std::vector<std::string>* symbols = spec.symbols ? &*spec.symbols : nullptr;
  const size_t k = symbols ? symbols->size() : 0;
  std::string rep;
  // Handling an empty symbol list here keeps the cases below from indexing it or dividing by zero.
  if (k == 0 || spec.system == css::CounterSystem::ExtendsDecimal) {
    rep = decimal(m);
  } else {
    switch (spec.system) {
      case css::CounterSystem::Cyclic:
        // With three symbols, 4 wraps to index 0. Zero also takes the first symbol, since m - 1
        // would wrap round.
        rep = (*symbols)[(m == 0 ? 0 : m - 1) % k];
        break;
      case css::CounterSystem::Numeric:
        // Dividing by a base of 1 would never reach zero.
        if (k < 2) {
          rep = decimal(m);
        } else if (m == 0) {
          // The loop below writes nothing for zero, so its digit is given directly.
          rep = (*symbols)[0];
        } else {
          std::vector<size_t> places;
          for (uint64_t v = m; v > 0; v /= k) places.push_back(static_cast<size_t>(v % k));
          for (auto it = places.rbegin(); it != places.rend(); ++it) rep += (*symbols)[*it];
        }
        break;
      case css::CounterSystem::Alphabetic:
        if (k < 2 || m == 0) {
          rep = decimal(m);
        } else {
          std::vector<size_t> places;
          for (uint64_t v = m; v > 0;) {
            // As in format_alphabetic, one is taken off per place: with three symbols, 4 is the
            // first symbol twice.
            const uint64_t d = v - 1;
            places.push_back(static_cast<size_t>(d % k));
            v = d / k;
          }
          for (auto it = places.rbegin(); it != places.rend(); ++it) rep += (*symbols)[*it];
        }
        break;
      case css::CounterSystem::Symbolic: {
        const uint64_t i = m == 0 ? 0 : m - 1;
        // The symbol is repeated once more after each full round: with two symbols, 5 gives i = 4,
        // so the first symbol three times. Past kMaxSymbolicLength characters the value is written
        // in decimal, which bounds the string a large value can ask for.
        const std::string& symbol = (*symbols)[i % k];
        const uint64_t times = i / k + 1;
        // An empty symbol repeats to nothing; bytes that start no character
        // still count as one, so the bound holds for any bytes.
        if (symbol.empty()) break;
        if (times * std::max<uint64_t>(char_count(symbol), 1) > kMaxSymbolicLength) {
          rep = decimal(m);
        } else {
          rep.reserve(times * symbol.size());
          for (uint64_t t = 0; t < times; ++t) rep += symbol;
        }
        break;
      }
      case css::CounterSystem::Fixed: {
        // Signed 64-bit arithmetic makes a value below the start a negative index, not a huge one.
        // With a start of 3, 4 takes index 1.
        const int64_t i = static_cast<int64_t>(m) - static_cast<int64_t>(spec.fixed_start);
        rep = (i >= 0 && static_cast<uint64_t>(i) < k) ? (*symbols)[static_cast<size_t>(i)] : decimal(m);
        break;
      }
      case css::CounterSystem::ExtendsDecimal: break;
    }
  }
  // Pads wider than a rule may declare are passed over, as the rule reader does.
  if (spec.pad_width > 0 && spec.pad_width <= css::kMaxCounterPadWidth && !spec.pad_symbol.empty()) {
    const uint64_t length = char_count(rep);
    if (length < spec.pad_width) {
      const uint64_t pad_chars = std::max<uint64_t>(char_count(spec.pad_symbol), 1);
      // Rounds up to whole pad symbols, so the result may exceed the width: width 4, one character
      // present and a two-character pad give two pads, five characters in all.
      const uint64_t times = (spec.pad_width - length + pad_chars - 1) / pad_chars;
      std::string padded;
      padded.reserve(times * spec.pad_symbol.size() + rep.size());
      for (uint64_t t = 0; t < times; ++t) padded += spec.pad_symbol;
      padded += rep;
      rep = std::move(padded);
    }
  }
  if (value < 0) rep = spec.negative_prefix + rep + spec.negative_suffix;
  // Added last, so prefix and suffix enclose the negative signs as well as the padding.
  if (with_affixes) rep = spec.prefix + rep + spec.suffix;
  return rep;
}

std::optional<std::string> format_counter(ListStyleType kind, const std::optional<std::string>& marker,
                                          const std::optional<css::CounterStyleSpec>& symbols, bool ordered,
                                          uint64_t n) {
  // Resolved first, so the tests below see a concrete style.
  if (kind == ListStyleType::Auto) kind = ordered ? ListStyleType::Decimal : ListStyleType::Disc;
  if (kind == ListStyleType::None) return std::nullopt;
  if (auto bullet = bullet_symbol(kind)) {
    std::string out(*bullet);
    out += ' ';
    return out;
  }
  std::string out;
  switch (kind) {
    case ListStyleType::Decimal:
      append_decimal(out, n);
      out += ". ";
      return out;
    case ListStyleType::DecimalLeadingZero:
      out = padded_two(n);
      out += ". ";
      return out;
    case ListStyleType::CjkEarthlyBranch:
      // The count must match the number of symbols split out in earthly_branches.
      return format_fixed_marker(n, earthly_branches().views.data(), 12, "、");
    case ListStyleType::CjkHeavenlyStem:
      return format_fixed_marker(n, heavenly_stems().views.data(), 10, "、");
    case ListStyleType::CustomString:
      // Passed on unchanged, with no suffix; an absent string means no marker.
      return marker;
    case ListStyleType::CustomCounterStyleName:
    case ListStyleType::AnonymousSymbols: {
      if (!symbols) {
        // Without a definition, anonymous symbols give no marker, whereas a named style falls back
        // to decimal.
        if (kind == ListStyleType::AnonymousSymbols) return std::nullopt;
        append_decimal(out, n);
        out += ". ";
        return out;
      }
      // The formatter takes a signed 32-bit value, so larger numbers are held at its maximum
      // instead of turning negative.
      const int32_t v = n > 2147483647u ? 2147483647 : static_cast<int32_t>(n);
      return format_with_counter_style(v, *symbols, true);
    }
    default: break;
  }
  if (auto digits = digit_table(kind)) {
    out = format_cjk_counter(n, *digits);
    out += kind == ListStyleType::CjkDecimal ? "、" : ". ";
    return out;
  }
  if (auto additive = western_additive(kind)) {
    out = format_additive_counter(n, additive->table, additive->limit);
    out += ". ";
    return out;
  }
  if (auto table = cjk_additive(kind)) {
    // The suffix has to depend on the style, not the table, because Korean Hanja informal shares
    // the Japanese informal table.
    const bool korean = kind == ListStyleType::KoreanHangulFormal || kind == ListStyleType::KoreanHanjaInformal ||
                        kind == ListStyleType::KoreanHanjaFormal;
    return format_cjk_additive_marker(n, *table, korean ? ", " : "、");
  }
  if (auto c = chinese(kind)) return format_chinese_marker(n, c->digits, c->markers, c->informal);
  if (auto text = simple_representation(kind, n)) {
    out = std::move(*text);
    if (kind == ListStyleType::EthiopicNumeric) {
      out += "/ ";
    } else {
      out += is_kana(kind) ? "、" : ". ";
    }
    return out;
  }
  append_decimal(out, n);
  out += ". ";
  return out;
}

std::optional<std::string> format_counter(const style::ComputedStyle& style, bool ordered, uint64_t n) {
  // Reads through `style.inherited`, which must therefore be set.
  return format_counter(style.list_style_type, style.inherited->list_style_marker,
                        style.inherited->list_style_symbols, ordered, n);
}

std::string format_counter_value(const CounterStyleRef& ref, int32_t value) {
  const ListStyleType kind = ref.kind;
  switch (kind) {
    case ListStyleType::Auto:
    case ListStyleType::Decimal: return format_counter_negative(value);
    case ListStyleType::None: return std::string();
    case ListStyleType::DecimalLeadingZero: {
      // Widened before negating for the sake of the smallest int32_t. The sign goes before the
      // padding: -7 is "-07".
      const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value))
                                           : static_cast<uint64_t>(value);
      return value < 0 ? "-" + padded_two(magnitude) : padded_two(magnitude);
    }
    case ListStyleType::CustomString: return ref.text ? *ref.text : format_counter_negative(value);
    case ListStyleType::CustomCounterStyleName:
    case ListStyleType::AnonymousSymbols:
      return ref.symbols ? format_with_counter_style(value, *ref.symbols, false) : format_counter_negative(value);
    default: break;
  }
  // Tested before the sign, so a bullet style shows its symbol for zero and negative values too.
  if (auto bullet = bullet_symbol(kind)) return std::string(*bullet);
  // From here on the value is at least 1, which the index n - 1 below relies on and which keeps
  // the routines from turning 0 into 1.
  if (value <= 0) return format_counter_negative(value);
  const uint64_t n = static_cast<uint64_t>(value);
  if (auto digits = digit_table(kind)) return format_cjk_counter(n, *digits);
  if (kind == ListStyleType::CjkEarthlyBranch || kind == ListStyleType::CjkHeavenlyStem) {
    const SymbolSet& set = kind == ListStyleType::CjkEarthlyBranch ? earthly_branches() : heavenly_stems();
    return n <= set.views.size() ? std::string(set.views[n - 1]) : decimal(n);
  }
  if (auto additive = western_additive(kind)) return format_additive_counter(n, additive->table, additive->limit);
  if (auto table = cjk_additive(kind)) {
    // The range is tested here because format_additive_counter would write larger values in ASCII
    // digits, not CJK ones.
    return n <= 9999 ? format_additive_counter(n, *table, 9999) : format_cjk_counter(n, cjk_decimal_digits());
  }
  if (auto c = chinese(kind)) {
    // Past 9999 format_chinese_counter would return just the zero digit.
    return n <= 9999 ? format_chinese_counter(n, c->digits, c->markers, c->informal)
                     : format_cjk_counter(n, cjk_decimal_digits());
  }
  if (auto text = simple_representation(kind, n)) return std::move(*text);
  return decimal(n);
}

}  // namespace miraloten::html
