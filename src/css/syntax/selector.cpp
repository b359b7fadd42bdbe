#include "css/syntax/selector.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/small_vector.h"
#include "core/text_tools.h"
#include "css/syntax/declarations.h"
#include "css/syntax/text.h"

namespace miraloten::css {

namespace {
inline uint16_t add_capped_count(uint16_t a, uint16_t b) {
  return uint16_t(std::min<uint32_t>(uint32_t(a) + b, 0xFFFF));
}
// The sum the parser takes of every compound, inlined where it is taken.
inline void add_specificity(Specificity& to, const Specificity& o) {
  to.ids = add_capped_count(to.ids, o.ids);
  to.classes = add_capped_count(to.classes, o.classes);
  to.types = add_capped_count(to.types, o.types);
}
}  // namespace

Specificity& Specificity::operator+=(const Specificity& o) {
  add_specificity(*this, o);
  return *this;
}

namespace {

// Reads an optionally signed decimal number that fits 32 signed bits.
std::optional<int32_t> parse_i32(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!is_ascii_digit((unsigned char)s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return std::nullopt;
  return int32_t(v);
}

// An optional "+" and digits fitting 64 unsigned bits, above zero.
std::optional<uint64_t> parse_positive_index(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit((unsigned char)c)) return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v == 0) return std::nullopt;
  return v;
}

// `classes`: the selector byte classes (below) of the text's bytes when the
// caller met them, all of them otherwise.
bool parse_compound_into(std::string_view text, uint32_t depth, bool inside_scan, CompoundSelector& compound,
                         uint8_t classes = 0xFF);

bool read_type_id_classes(std::string_view rest, CompoundSelector& compound);
bool is_plain_compound_text(std::string_view text);

// Each piece parsed in its place in the list (and taken out again when it
// is no compound selector).
std::vector<CompoundSelector> parse_compound_list(std::string_view text, uint32_t depth, bool inside_scan) {
  // One piece of names, "#", "." and "*" alone (":not(.x)"): what its parse
  // comes to is its tag, id and classes.
  if (is_plain_compound_text(text)) {
    std::vector<CompoundSelector> out(1);
    if (!read_type_id_classes(text, out[0])) out.pop_back();
    return out;
  }
  std::vector<CompoundSelector> out;
  (void)for_each_css_list_piece(text, ',', [&](std::string_view piece) {
    if (!parse_compound_into(piece, depth, inside_scan, out.emplace_back())) out.pop_back();
    return true;
  });
  return out;
}

// The text between "name(" and a final ")", when the part has that shape.
std::optional<std::string_view> functional_argument(std::string_view part, std::string_view name_with_paren) {
  if (part.size() < name_with_paren.size() + 1 || !ascii_starts_with_ignore_case(part, name_with_paren) ||
      part.back() != ')')
    return std::nullopt;
  return part.substr(name_with_paren.size(), part.size() - name_with_paren.size() - 1);
}

AttributeSelector parse_attribute_text(std::string_view text) {
  AttributeSelector sel;
  size_t op_pos = std::string_view::npos, op_len = 0;
  char quote = 0;
  // Only a text with "=" can hold an operator.
  const size_t scan_end = text.find('=') == std::string_view::npos ? 0 : text.size();
  for (size_t i = 0; i < scan_end; ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '=') {
      AttrOperator op;
      bool two = true;
      switch (c) {
        case '~': op = AttrOperator::Includes; break;
        case '|': op = AttrOperator::DashMatch; break;
        case '^': op = AttrOperator::Prefix; break;
        case '$': op = AttrOperator::Suffix; break;
        case '*': op = AttrOperator::Substring; break;
        default: two = false; op = AttrOperator::Equals; break;
      }
      if (two) {
        sel.op = op;
        op_pos = i;
        op_len = 2;
        break;
      }
    }
    if (c == '=') {
      sel.op = AttrOperator::Equals;
      op_pos = i;
      op_len = 1;
      break;
    }
  }
  if (op_pos == std::string_view::npos) {
    sel.name = ascii_lowercase(trim_unicode_whitespace(text));
    sel.op = AttrOperator::Exists;
    return sel;
  }
  sel.name = ascii_lowercase(trim_unicode_whitespace(text.substr(0, op_pos)));
  std::string_view rest = trim_unicode_whitespace(text.substr(op_pos + op_len));
  std::string_view flags;
  if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
    size_t close = rest.find(rest[0], 1);
    if (close != std::string_view::npos) {
      sel.value = std::string(rest.substr(1, close - 1));
      flags = trim_unicode_whitespace(rest.substr(close + 1));
    }
  } else if (!rest.empty()) {
    // First word is the value, the second (if any) the flags.
    size_t i = 0;
    while (i < rest.size() && !white_space_length_at(rest, i)) i += utf8_char_len(rest, i);
    sel.value = std::string(rest.substr(0, i));
    while (size_t n = white_space_length_at(rest, i)) i += n;
    size_t flag_start = i;
    while (i < rest.size() && !white_space_length_at(rest, i)) i += utf8_char_len(rest, i);
    flags = rest.substr(flag_start, i - flag_start);
  }
  sel.case_insensitive = flags == "i" || flags == "I";
  return sel;
}

// Argument of an nth form: the text after "(" without trailing ")", trimmed.
std::string_view nth_argument(std::string_view part, size_t prefix_len) {
  std::string_view arg = part.substr(prefix_len);
  while (!arg.empty() && arg.back() == ')') arg.remove_suffix(1);
  return trim_unicode_whitespace(arg);
}

// The nth forms below write into a fresh record (kind Unsupported, no
// text, index, nth or lists), so that the record is made once, in its place.
void nth_simple(std::string_view arg, PseudoKind odd, PseudoKind even, PseudoKind index, PseudoKind general,
                PseudoClass& p) {
  if (arg == "odd") {
    p.kind = odd;
  } else if (arg == "even") {
    p.kind = even;
  } else if (auto n = parse_positive_index(arg)) {
    p.kind = index;
    p.index = *n;
  } else if (auto ab = parse_an_plus_b(arg)) {
    p.kind = general;
    p.nth = *ab;
  }
}

// A pseudo-class or pseudo-element without arguments, in any letter case.
PseudoKind plain_pseudo_kind(std::string_view part) {
  static constexpr std::pair<std::string_view, PseudoKind> names[] = {
      {"defined", PseudoKind::Defined},            {"empty", PseudoKind::Empty},
      {"scope", PseudoKind::Scope},                {"root", PseudoKind::Root},
      {"first-child", PseudoKind::FirstChild},     {"last-child", PseudoKind::LastChild},
      {"only-child", PseudoKind::OnlyChild},       {"first-of-type", PseudoKind::FirstOfType},
      {"last-of-type", PseudoKind::LastOfType},    {"only-of-type", PseudoKind::OnlyOfType},
      {"hover", PseudoKind::Hover},                {"before", PseudoKind::Before},
      {"after", PseudoKind::After},                {"marker", PseudoKind::Marker},
      {"footnote-call", PseudoKind::FootnoteCall}, {"footnote-marker", PseudoKind::FootnoteMarker},
      {"first-letter", PseudoKind::FirstLetter},   {"first-line", PseudoKind::FirstLine}};
  for (const auto& [name, kind] : names)
    if (ascii_eq_ignore_case(part, name)) return kind;
  return PseudoKind::Unsupported;
}

// Fills `p`, a fresh record; a form it does not know leaves it Unsupported.
void parse_pseudo_part(std::string_view part, uint32_t depth, bool inside_scan, PseudoClass& p) {
  // Only a part with "(" can be a functional form, only one without it a
  // plain name.
  if (part.find('(') == std::string_view::npos) {
    p.kind = plain_pseudo_kind(part);
    return;
  }
  const bool may_nest = depth < kMaxSelectorNesting;
  // The functional names differ in their first letter (but for "not(" and
  // the nth forms), so that one look at it picks the form to try.
  const char first = ascii_lower(part[0]);
  static constexpr std::pair<std::string_view, PseudoKind> lists[] = {
      {"not(", PseudoKind::Not}, {"is(", PseudoKind::Is}, {"where(", PseudoKind::Where}};
  for (const auto& [prefix, kind] : lists) {
    if (first != prefix[0] || part.size() < 2 || ascii_lower(part[1]) != prefix[1]) continue;
    if (auto arg = functional_argument(part, prefix)) {
      if (!may_nest) return;
      p.list = parse_compound_list(trim_unicode_whitespace(*arg), depth + 1, inside_scan);
      if (!p.list.empty()) {
        p.kind = kind;
        return;
      }
    }
  }
  if (first != 'h' && first != 'd' && first != 'l' && first != 'n') return;
  if (auto arg = first == 'h' ? functional_argument(part, "has(") : std::nullopt) {
    if (!may_nest || inside_scan) return;
    if (auto pieces = split_css_list(trim_unicode_whitespace(*arg), ','); pieces.ok())
      for (const std::string& piece : *pieces)
        if (auto r = parse_relative_selector(piece, depth + 1, true)) p.relative.push_back(std::move(*r));
    if (!p.relative.empty()) {
      p.kind = PseudoKind::Has;
      return;
    }
  }
  if (auto arg = first == 'd' ? functional_argument(part, "dir(") : std::nullopt) {
    std::string v = ascii_lowercase(trim_unicode_whitespace(*arg));
    if (v == "ltr" || v == "rtl") {
      p.kind = PseudoKind::Dir;
      p.text = std::move(v);
    }
    return;
  }
  if (auto arg = first == 'l' ? functional_argument(part, "lang(") : std::nullopt) {
    std::string_view v = *arg;
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
    while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
    if (v.empty()) return;
    p.kind = PseudoKind::Lang;
    p.text = ascii_lowercase(v);
    return;
  }
  // The nth forms are recognised in lower case only.
  if (part.starts_with("nth-child(")) {
    std::string_view arg = nth_argument(part, 10);
    if (auto split = split_nth_of_selector(arg)) {
      if (!may_nest || inside_scan) return;
      auto ab = parse_an_plus_b(split->an_plus_b);
      auto list = parse_compound_list(split->selectors, depth + 1, true);
      if (!ab || list.empty()) return;
      p.kind = PseudoKind::NthChildOf;
      p.nth = *ab;
      p.list = std::move(list);
      return;
    }
    nth_simple(arg, PseudoKind::NthChildOdd, PseudoKind::NthChildEven, PseudoKind::NthChildIndex,
               PseudoKind::NthChild, p);
    return;
  }
  if (part.starts_with("nth-last-child(")) {
    if (auto ab = parse_an_plus_b(nth_argument(part, 15))) {
      p.kind = PseudoKind::NthLastChild;
      p.nth = *ab;
    }
    return;
  }
  if (part.starts_with("nth-of-type(")) {
    nth_simple(nth_argument(part, 12), PseudoKind::NthOfTypeOdd, PseudoKind::NthOfTypeEven,
               PseudoKind::NthOfTypeIndex, PseudoKind::NthOfType, p);
    return;
  }
  if (part.starts_with("nth-last-of-type(")) {
    if (auto ab = parse_an_plus_b(nth_argument(part, 17))) {
      p.kind = PseudoKind::NthLastOfType;
      p.nth = *ab;
    }
    return;
  }
}

}  // namespace

std::optional<AnPlusB> parse_an_plus_b(std::string_view text) {
  if (ascii_eq_ignore_case(text, "odd")) return AnPlusB{2, 1};
  if (ascii_eq_ignore_case(text, "even")) return AnPlusB{2, 0};
  // The text without spaces, in lower case: the text itself when it has
  // neither (the common case; one scan then finds the "n" too), else a copy.
  // A text with either is no plain number, so that the number form is read
  // from that text alone.
  std::string storage;
  std::string_view s = text;
  size_t n = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || (c >= 'A' && c <= 'Z')) {
      storage.reserve(text.size());
      for (char d : text)
        if (d != ' ') storage.push_back(ascii_lower(d));
      s = storage;
      n = s.find('n');
      break;
    }
    if (c == 'n' && n == std::string_view::npos) n = i;
  }
  if (n == std::string::npos) {
    if (auto v = parse_i32(s)) return AnPlusB{0, *v};
    return std::nullopt;
  }
  const std::string_view before = s.substr(0, n), after = s.substr(n + 1);
  AnPlusB r;
  if (before.empty() || before == "+") {
    r.a = 1;
  } else if (before == "-") {
    r.a = -1;
  } else if (auto v = parse_i32(before)) {
    r.a = *v;
  } else {
    return std::nullopt;
  }
  if (after.empty()) {
    r.b = 0;
  } else if (auto v = parse_i32(after)) {
    r.b = *v;
  } else {
    return std::nullopt;
  }
  return r;
}

std::optional<NthOfSplit> split_nth_of_selector(std::string_view text) {
  const size_t at = find_ascii_fold(text, " of ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view before = trim_unicode_whitespace(text.substr(0, at)), after = trim_unicode_whitespace(text.substr(at + 4));
  if (before.empty() || after.empty()) return std::nullopt;
  return NthOfSplit{std::string(before), std::string(after)};
}

namespace {

// Byte classes for the selector scans: bytes that an ordinary run of a
// selector (names, ".", "#", "-", digits) never holds.
enum : uint8_t {
  kSplitsComplex = 1,   // quotes, brackets, combinators, bytes that may begin white space
  kSplitsCompound = 2,  // quotes, brackets and ":"
  kPlain = 4,           // names, ".", "#", "*", ASCII white space, ">", "+", "~"
  kUpper = 8,           // "A" to "Z"
  kNameCut = 16,        // "#" and ".", where a name of a compound ends
  kColon = 32,          // ":", where a pseudo part may begin
  kOpenBracket = 64,    // "[", where an attribute test may begin
};

struct SelectorBytes {
  uint8_t of[256] = {};
  SelectorBytes() {
    for (unsigned c = 0; c < 256; ++c)
      if (core::may_begin_white_space((unsigned char)c)) of[c] |= kSplitsComplex;
    for (char c : {'"', '\'', '(', ')', '[', ']', '>', '+', '~'}) of[(unsigned char)c] |= kSplitsComplex;
    for (char c : {'"', '\'', '(', ')', '[', ']', ':'}) of[(unsigned char)c] |= kSplitsCompound;
    for (unsigned c = 0; c < 128; ++c)
      if ((c | 0x20) - 'a' < 26 || is_ascii_digit((unsigned char)c) || core::may_begin_white_space((unsigned char)c))
        of[c] |= kPlain;
    for (char c : {'-', '_', '.', '#', '*', '>', '+', '~'}) of[(unsigned char)c] |= kPlain;
    for (unsigned c = 'A'; c <= 'Z'; ++c) of[c] |= kUpper;
    of[(unsigned char)'#'] |= kNameCut;
    of[(unsigned char)'.'] |= kNameCut;
    of[(unsigned char)':'] |= kColon;
    of[(unsigned char)'['] |= kOpenBracket;
  }
  bool has(char c, uint8_t what) const { return of[(unsigned char)c] & what; }
};

const SelectorBytes& selector_bytes() {
  static const SelectorBytes bytes;
  return bytes;
}

// Names, digits, "-", "_", ".", "#" and "*" alone (no white space, no
// combinator): a compound read as tag, id and classes.
bool is_plain_compound_text(std::string_view text) {
  const SelectorBytes& bytes = selector_bytes();
  for (const char c : text)
    if ((bytes.of[(unsigned char)c] & (kPlain | kSplitsComplex)) != kPlain) return false;
  return true;
}

// The end of the part that starts at `start`: the next colon outside
// parentheses, brackets and (inside brackets) quotes, or the end of the text.
size_t compound_part_end(std::string_view text, size_t start) {
  const SelectorBytes& bytes = selector_bytes();
  uint64_t parens = 0, brackets = 0;
  char quote = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (!quote) {
      // Other bytes change nothing here.
      while (i < text.size() && !bytes.has(text[i], kSplitsCompound)) ++i;
      if (i == text.size()) break;
    }
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (brackets && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == '(') {
      parens = saturating_inc(parens);
    } else if (c == ')') {
      if (parens) --parens;
    } else if (c == '[') {
      brackets = saturating_inc(brackets);
    } else if (c == ']') {
      if (brackets) --brackets;
    } else if (c == ':' && parens == 0 && brackets == 0) {
      return i;
    }
  }
  return text.size();
}

// Tag, id and classes of a base without attribute selectors: segments cut
// at "#" and ".", lower-cased (only a segment holding a capital is walked
// again for that). The class list is sized once, at its first class when
// more follow. True when a name was read (a lone "#", "." or an empty text
// reads none).
bool read_type_id_classes(std::string_view rest, CompoundSelector& compound) {
  const SelectorBytes& bytes = selector_bytes();
  const char* const data = rest.data();
  const size_t size = rest.size();
  bool any = false;
  char kind = 0;  // 0 tag, '#' id, '.' class
  size_t seg_start = 0;
  for (size_t i = 0;; ++i) {
    uint8_t seen = 0;
    for (; i < size; ++i) {
      const uint8_t k = bytes.of[(unsigned char)data[i]];
      if (k & kNameCut) break;
      seen |= k;
    }
    if (i > seg_start) {
      any = true;
      const std::string_view seg(data + seg_start, i - seg_start);
      std::string* name;
      if (kind == 0) {
        name = &compound.tag.emplace(seg);
      } else if (kind == '#') {
        name = &compound.id.emplace(seg);
      } else {
        // Every later "." may begin a class.
        if (compound.classes.empty() && i < size && std::memchr(data + i, '.', size - i))
          compound.classes.reserve(1 + size_t(std::count(data + i, data + size, '.')));
        name = &compound.classes.emplace_back(seg);
      }
      if (seen & kUpper)
        for (char& ch : *name)
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (i == size) break;
    kind = data[i];
    seg_start = i + 1;
  }
  return any;
}

}  // namespace

namespace {

// Fills an empty record; false (the record then partly filled) for a text
// that is no compound selector.
bool parse_compound_into(std::string_view text, uint32_t depth, bool inside_scan, CompoundSelector& compound,
                         uint8_t classes) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return false;

  // 1. The base runs up to the first top-level colon; pseudo parts follow,
  // one per further colon (read in step 4).
  const size_t base_end = classes & kColon ? compound_part_end(text, 0) : text.size();
  const std::string_view base = text.substr(0, base_end);

  // 2. Take the attribute selectors out of the base; 3. tag, id and classes
  // of what remains (the base itself when it holds no "[").
  // A few attribute texts are kept inline.
  core::SmallVector<std::string_view, 4> attributes;
  if (!(classes & kOpenBracket) || base.find('[') == std::string_view::npos) {
    read_type_id_classes(base, compound);
  } else {
    // The text outside the brackets: a slice of the base while it is one
    // run at its start (the common case), else a joined copy.
    std::string_view rest;
    std::string joined;
    bool copied = false;
    for (size_t i = 0; i < base.size();) {
      if (base[i] != '[') {
        const size_t run_end = std::min(base.find('[', i), base.size());
        if (i == 0) {
          rest = base.substr(0, run_end);
        } else {
          if (!copied) joined.assign(rest);
          copied = true;
          joined.append(base.substr(i, run_end - i));
        }
        i = run_end;
        continue;
      }
      size_t j = i + 1;
      char quote = 0;
      while (j < base.size()) {
        char c = base[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == ']') {
          break;
        }
        ++j;
      }
      std::string_view inner = trim_unicode_whitespace(base.substr(i + 1, j - i - 1));
      if (!inner.empty()) attributes.push_back(inner);
      i = j < base.size() ? j + 1 : j;
    }
    read_type_id_classes(copied ? std::string_view(joined) : rest, compound);
  }
  // 4. Pseudo parts.
  for (size_t start = base_end; start < text.size();) {
    const size_t end = compound_part_end(text, start + 1);
    const std::string_view part = trim_unicode_whitespace(text.substr(start + 1, end - start - 1));
    start = end;
    if (part.empty()) continue;
    parse_pseudo_part(part, depth, inside_scan, compound.pseudos.emplace_back());
  }
  // 5. Attribute selectors.
  if (attributes.size() > 0) {
    const std::string_view* texts = attributes.data();
    compound.attributes.reserve(attributes.size());
    for (size_t k = 0; k < attributes.size(); ++k) compound.attributes.push_back(parse_attribute_text(texts[k]));
  }
  return compound.tag || compound.id || !compound.classes.empty() || !compound.attributes.empty() ||
         !compound.pseudos.empty();
}

}  // namespace

std::optional<CompoundSelector> parse_compound_selector(std::string_view text, uint32_t depth, bool inside_scan) {
  CompoundSelector compound;
  if (!parse_compound_into(text, depth, inside_scan, compound)) return std::nullopt;
  return compound;
}

std::optional<RelativeSelector> parse_relative_selector(std::string_view text, uint32_t depth, bool inside_scan) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  RelativeSelector rel;
  if (text[0] == '>' || text[0] == '+' || text[0] == '~') {
    rel.combinator = text[0] == '>' ? Combinator::Child : text[0] == '+' ? Combinator::NextSibling
                                                                          : Combinator::SubsequentSibling;
    text = trim_unicode_whitespace(text.substr(1));
  }
  auto compound = parse_compound_selector(text, depth, inside_scan);
  if (!compound) return std::nullopt;
  rel.compound = std::move(*compound);
  return rel;
}

namespace {

// The part of a compound's specificity that its names and attribute tests
// give: all of it for a compound without pseudo-classes.
inline Specificity names_specificity(const CompoundSelector& compound) {
  Specificity s;
  s.ids = compound.id ? 1 : 0;
  s.types = compound.tag && !(compound.tag->size() == 1 && (*compound.tag)[0] == '*') ? 1 : 0;
  s.classes = uint16_t(std::min<size_t>(compound.classes.size() + compound.attributes.size(), 0xFFFF));
  return s;
}

enum class PlainRead : uint8_t { NotPlain, Failed, Parsed };

// A selector whose bytes are all plain (no attribute, pseudo-class, escape,
// quote or nesting): its compounds are the runs between white space and
// combinators, the last combinator between two runs joining them (a
// descendant step when there is none; leading and trailing ones count for
// nothing), each run read as tag, id and classes. One scan checks the bytes
// and counts the runs, a second fills the records in place with their
// specificity. NotPlain leaves `out` untouched.
PlainRead read_plain_selector(std::string_view text, CssSelector& out, Specificity& specificity) {
  const SelectorBytes& bytes = selector_bytes();
  const char* const data = text.data();
  const size_t size = text.size();
  // A run begins at a byte without kSplitsComplex after one with it (the
  // start counts as one with it).
  size_t count = 0;
  uint8_t before = kSplitsComplex;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t k = bytes.of[(unsigned char)data[i]];
    if (!(k & kPlain)) return PlainRead::NotPlain;
    count += before & ~k & kSplitsComplex;
    before = k;
  }
  if (count == 0) return PlainRead::Failed;
  out.compounds.resize(count);
  out.combinators.reserve(count - 1);
  Specificity total;
  Combinator pending = Combinator::Descendant;
  size_t n = 0;
  for (size_t i = 0; i < size;) {
    const char c = data[i];
    if (bytes.has(c, kSplitsComplex)) {
      if (c == '>')
        pending = Combinator::Child;
      else if (c == '+')
        pending = Combinator::NextSibling;
      else if (c == '~')
        pending = Combinator::SubsequentSibling;
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < size && !bytes.has(data[i], kSplitsComplex)) ++i;
    CompoundSelector& compound = out.compounds[n];
    if (!read_type_id_classes(std::string_view(data + start, i - start), compound)) return PlainRead::Failed;
    if (n > 0) out.combinators.push_back(pending);
    pending = Combinator::Descendant;
    add_specificity(total, names_specificity(compound));
    ++n;
  }
  specificity = total;
  return PlainRead::Parsed;
}

bool parse_general_selector(std::string_view text, CssSelector& sel, Specificity& specificity);

}  // namespace

bool parse_complex_selector_into(std::string_view text, CssSelector& out, Specificity& specificity) {
  switch (read_plain_selector(text, out, specificity)) {
    case PlainRead::Parsed:
      return true;
    case PlainRead::Failed:
      return false;
    case PlainRead::NotPlain:
      break;
  }
  return parse_general_selector(text, out, specificity);
}

std::optional<CssSelector> parse_complex_selector(std::string_view text, Specificity& specificity) {
  // One record, filled in place by either reader.
  std::optional<CssSelector> sel;
  if (!parse_complex_selector_into(text, sel.emplace(), specificity)) sel.reset();
  return sel;
}

std::optional<CssSelector> parse_complex_selector(std::string_view text) {
  Specificity ignored;
  return parse_complex_selector(text, ignored);
}

namespace {

// Fills `sel`, an empty record; false (the record then partly filled) for a
// text that is no selector.
bool parse_general_selector(std::string_view text, CssSelector& sel, Specificity& specificity) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return false;
  // 1. The compound texts and the combinators between them, in one scan; a
  // handful are kept inline.
  struct Piece {
    std::string_view text;
    Combinator combinator;  // before this compound (unused for the first)
    uint8_t classes;        // of its bytes; without kSplitsCompound, tag, id and classes alone
  };
  core::SmallVector<Piece, 8> listed;
  // Every piece after the first is preceded by white space or a combinator,
  // which set this (the last one met wins).
  Combinator pending = Combinator::Descendant;
  // The byte classes met since the current piece began.
  uint8_t seen = 0;
  // True when the text from `from` to `to` holds a piece.
  auto append = [&](size_t from, size_t to) __attribute__((always_inline)) {
    if (from == to) return false;
    const std::string_view piece = trim_unicode_whitespace(text.substr(from, to - from));
    if (piece.empty()) return false;
    listed.push_back(Piece{piece, pending, seen});
    return true;
  };
  uint64_t parens = 0, brackets = 0;
  char quote = 0;
  size_t start = 0, i = 0;
  const SelectorBytes& bytes = selector_bytes();
  while (i < text.size()) {
    if (!quote) {
      // Other bytes change nothing here but the classes seen.
      for (; i < text.size(); ++i) {
        const uint8_t k = bytes.of[(unsigned char)text[i]];
        if (k & kSplitsComplex) break;
        seen |= k;
      }
      if (i == text.size()) break;
    }
    char c = text[i];
    seen |= bytes.of[(unsigned char)c];
    if (quote) {
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    const bool nested = parens || brackets;
    if (nested && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == '(') {
      parens = saturating_inc(parens);
    } else if (c == ')') {
      if (parens) --parens;
    } else if (c == '[') {
      brackets = saturating_inc(brackets);
    } else if (c == ']') {
      if (brackets) --brackets;
    } else if (!nested && (c == '>' || c == '+' || c == '~')) {
      append(start, i);
      pending = c == '>' ? Combinator::Child : c == '+' ? Combinator::NextSibling : Combinator::SubsequentSibling;
      start = ++i;
      seen = 0;
      continue;
    } else if (!nested && core::may_begin_white_space((unsigned char)c)) {
      if (size_t n = white_space_length_at(text, i)) {
        if (append(start, i)) pending = Combinator::Descendant;
        i += n;
        start = i;
        seen = 0;
        continue;
      }
    }
    ++i;
  }
  append(start, text.size());
  const size_t count = listed.size();
  if (count == 0) return false;
  // 2. The compounds, each parsed in its place (a plain one is read as tag,
  // id and classes at once, what its parse would come to), and their
  // specificity.
  const Piece* pieces = listed.data();
  sel.compounds.resize(count);
  sel.combinators.reserve(count - 1);
  Specificity total;
  for (size_t k = 0; k < count; ++k) {
    CompoundSelector& compound = sel.compounds[k];
    if (!(pieces[k].classes & kSplitsCompound)) {
      if (!read_type_id_classes(pieces[k].text, compound)) return false;
      add_specificity(total, names_specificity(compound));
    } else {
      if (!parse_compound_into(pieces[k].text, 0, false, compound, pieces[k].classes)) return false;
      add_specificity(total, compound_specificity(compound));
    }
    if (k > 0) sel.combinators.push_back(pieces[k].combinator);
  }
  specificity = total;
  return true;
}

}  // namespace

namespace {
Specificity most_specific(const std::vector<CompoundSelector>& list) {
  Specificity best;
  for (const auto& c : list) {
    Specificity s = compound_specificity(c);
    if (s > best) best = s;
  }
  return best;
}
}  // namespace

Specificity compound_specificity(const CompoundSelector& compound) {
  Specificity s = names_specificity(compound);
  for (const PseudoClass& p : compound.pseudos) {
    switch (p.kind) {
      case PseudoKind::Where:
        break;
      case PseudoKind::Not:
      case PseudoKind::Is:
        add_specificity(s, most_specific(p.list));
        break;
      case PseudoKind::Has: {
        Specificity best;
        for (const auto& r : p.relative) {
          Specificity c = compound_specificity(r.compound);
          if (c > best) best = c;
        }
        add_specificity(s, best);
        break;
      }
      case PseudoKind::NthChildOf:
        s.classes = add_capped_count(s.classes, 1);
        add_specificity(s, most_specific(p.list));
        break;
      default:
        s.classes = add_capped_count(s.classes, 1);
        break;
    }
  }
  return s;
}

Specificity selector_specificity(const CssSelector& selector) {
  Specificity s;
  for (const auto& c : selector.compounds) add_specificity(s, compound_specificity(c));
  return s;
}

}  // namespace miraloten::css
