/*
 * Turns the text of content, quotes and box-alignment values into typed values, and gives nothing
 * once a part does not fit. The content and quotes readers pull tokens one at a time; since next()
 * returns false both at the end and on bad input, each asks failed() before it accepts a value.
 * Words that stand for a whole value count only when they are the sole token. Function tokens go
 * to function_item, which splits the raw argument text and leans on the small helpers before it.
 * The alignment reader scans plain words instead and returns a view into its input, which must
 * outlive the result.
 */
#include "css/values/content_values.h"

#include <algorithm>
#include <span>

#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

ContentItem item(ContentItemKind kind) { return ContentItem{kind, {}, {}, {}, {}, {}}; }

// The counter style of a counter() argument: decimal when absent or unreadable.
template <class Parts>
ListStyleTypeValue style_or_decimal(const Parts& parts, size_t index) {
  // Works for a span of views as well as a vector of strings. An index past the end and a style
  // that cannot be read both reach the default, so a bad style never rejects the function around
  // it.
  if (index < parts.size())
    if (auto style = parse_counter_style_argument(parts[index])) return *style;
  return ListStyleTypeValue{};
}

// Plain identifier text is taken as it stands, and other text must be read by
// css_single_identifier. Both routes then pass the same validity check, so neither can let through
// a name the other would refuse.
std::optional<std::string> counter_name(std::string_view part) {
  const std::string_view t = trim_unicode_whitespace(part);
  std::optional<std::string> name;
  if (is_plain_identifier_text(t)) name.emplace(t);
  else name = css_single_identifier(t);
  if (!name || !is_valid_counter_name(*name)) return std::nullopt;
  return name;
}

// The attribute of a part that is exactly one attr() call.
std::optional<std::string> attr_call(std::string_view part) {
  // The one-token test refuses anything beside the call: `attr(href) x` gives more than one token
  // and fails.
  auto tokens = tokenize_css_value(part);
  if (!tokens || tokens->size() != 1) return std::nullopt;
  const CssValueToken& t = (*tokens)[0];
  if (t.kind != CssValueTokenKind::Function || !ascii_eq_ignore_case(t.text, "attr")) return std::nullopt;
  return parse_attr_argument(t.arguments);
}

// Reads a function token into `it`, a fresh item; false when it is no item.
bool function_item(const CssValueToken& t, ContentItem& it) {
  // On false the item may be partly filled, for example with a kind set before its argument was
  // refused. The caller has to drop it, which take() does by failing the whole value.
  const std::string_view name = t.text;
  if (ascii_eq_ignore_case(name, "url")) {
    auto url = parse_url_argument(t.arguments);
    if (!url) return false;
    it.kind = ContentItemKind::Url;
    it.text = std::move(*url);
    return true;
  }
  if (ascii_eq_ignore_case(name, "attr")) {
    auto attr = parse_attr_argument(t.arguments);
    if (!attr) return false;
    it.kind = ContentItemKind::Attr;
    it.attribute = std::move(*attr);
    return true;
  }
  if (ascii_eq_ignore_case(name, "leader")) {
    auto tokens = tokenize_css_value(trim_unicode_whitespace(t.arguments));
    if (!tokens || tokens->size() != 1) return false;
    const CssValueToken& arg = (*tokens)[0];
    it.kind = ContentItemKind::Leader;
    // An empty string matches none of these branches and fails like an unknown word, so a leader
    // item has a fill that is never empty.
    if (arg.kind == CssValueTokenKind::String && !arg.text.empty()) {
      it.text = arg.text;
    } else if (arg.kind == CssValueTokenKind::Ident && ascii_eq_ignore_case(arg.text, "space")) {
      it.text = " ";
    } else if (arg.kind == CssValueTokenKind::Ident && ascii_eq_ignore_case(arg.text, "solid")) {
      it.text = "_";
    } else if (arg.kind == CssValueTokenKind::Ident && ascii_eq_ignore_case(arg.text, "dotted")) {
      it.text = ".";
    } else {
      return false;
    }
    return true;
  }
  const bool counters = ascii_eq_ignore_case(name, "counters");
  if (counters || ascii_eq_ignore_case(name, "counter")) {
    // Name, separator and style at most are read; the rest are counted only.
    std::string_view part_buffer[3];
    const size_t count = split_top_level_commas_into(t.arguments, part_buffer);
    // The count can exceed the buffer: `counter(a, b, c, d)` counts 4 parts but stores 3. Without
    // the clamp the span would run past the array.
    const std::span<const std::string_view> parts(part_buffer, std::min<size_t>(count, 3));
    if (parts.empty() || (counters && parts.size() < 2)) return false;
    auto counter = counter_name(parts[0]);
    if (!counter) return false;
    it.kind = counters ? ContentItemKind::Counters : ContentItemKind::Counter;
    it.counter = std::move(*counter);
    if (counters) {
      // The separator must be exactly one string token; a bare word here fails the item rather
      // than counting as a style.
      auto sep = tokenize_css_value(parts[1]);
      if (!sep || sep->size() != 1 || (*sep)[0].kind != CssValueTokenKind::String) return false;
      it.separator = std::move((*sep)[0].text);
    }
    // The style follows the name in counter(), at index 1, but follows the separator in
    // counters(), at index 2.
    it.style = style_or_decimal(parts, counters ? 2 : 1);
    return true;
  }
  if (ascii_eq_ignore_case(name, "target-text")) {
    std::vector<std::string> parts = split_top_level_commas(t.arguments);
    if (parts.empty()) return false;
    auto attr = attr_call(parts[0]);
    if (!attr) return false;
    // The second argument is optional and is only checked against the four words; the item itself
    // keeps just the attribute.
    if (parts.size() > 1) {
      bool known = false;
      for (std::string_view w : {"content", "before", "after", "first-letter"})
        known = known || ascii_eq_ignore_case(trim_unicode_whitespace(parts[1]), w);
      if (!known) return false;
    }
    it.kind = ContentItemKind::TargetText;
    it.attribute = std::move(*attr);
    return true;
  }
  if (ascii_eq_ignore_case(name, "target-counter")) {
    std::vector<std::string> parts = split_top_level_commas(t.arguments);
    // The reference and the counter name are both required, while the third part may be missing or
    // unreadable and then means decimal.
    if (parts.size() < 2) return false;
    auto attr = attr_call(parts[0]);
    auto counter = counter_name(parts[1]);
    if (!attr || !counter) return false;
    it.kind = ContentItemKind::TargetCounter;
    it.attribute = std::move(*attr);
    it.counter = std::move(*counter);
    it.style = style_or_decimal(parts, 2);
    return true;
  }
  return false;
}

}  // namespace

std::optional<ContentItem> parse_quote_keyword(std::string_view text) {
  if (ascii_eq_ignore_case(text, "open-quote")) return item(ContentItemKind::OpenQuote);
  if (ascii_eq_ignore_case(text, "close-quote")) return item(ContentItemKind::CloseQuote);
  if (ascii_eq_ignore_case(text, "no-open-quote")) return item(ContentItemKind::NoOpenQuote);
  if (ascii_eq_ignore_case(text, "no-close-quote")) return item(ContentItemKind::NoCloseQuote);
  return std::nullopt;
}

// Both readers take the tokens one at a time, so that a long value that
// fails early costs little and nothing is kept twice.
std::optional<ContentValue> parse_content_value(std::string_view text) {
  CssValueTokenReader reader(text);
  CssValueToken first, t;
  if (!reader.next(first)) return std::nullopt;
  // Reading one token ahead tells a lone keyword from the start of a list. `none` alone is a
  // keyword, but in `none "a"` it goes to take(), where it is no quote keyword and fails the
  // value.
  bool more = reader.next(t);
  if (!more && reader.failed()) return std::nullopt;
  if (!more && first.kind == CssValueTokenKind::Ident) {
    const std::string& word = first.text;
    if (ascii_eq_ignore_case(word, "none")) return ContentValue{ContentValueKind::None, {}, {}};
    if (ascii_eq_ignore_case(word, "normal")) return ContentValue{ContentValueKind::Normal, {}, {}};
    if (ascii_eq_ignore_case(word, "inherit")) return ContentValue{ContentValueKind::Inherit, {}, {}};
    for (std::string_view w : {"initial", "unset", "revert", "revert-layer"})
      if (ascii_eq_ignore_case(word, w)) return ContentValue{ContentValueKind::Initial, {}, {}};
    auto quote = parse_quote_keyword(word);
    if (!quote) return std::nullopt;
    return ContentValue{ContentValueKind::Items, {}, {std::move(*quote)}};
  }
  // Strings alone join into one text; the items are built only once some
  // other item shows up.
  std::string joined;
  std::vector<size_t> ends;  // end of each string in `joined`
  std::vector<ContentItem> items;
  bool all_text = true;
  // Takes one token into the value being built and returns false when the token rules out the
  // whole value. While all_text holds, strings live only in `joined` and `ends`; after the first
  // identifier or function they go straight into `items`.
  auto take = [&](CssValueToken& token) {
    switch (token.kind) {
      case CssValueTokenKind::String:
        if (all_text) {
          joined += token.text;
          ends.push_back(joined.size());
        } else {
          ContentItem& it = items.emplace_back();
          it.text = std::move(token.text);
        }
        return true;
      case CssValueTokenKind::Delim:
        return token.text == "/";
      case CssValueTokenKind::Number:
        return false;
      case CssValueTokenKind::Ident:
      case CssValueTokenKind::Function:
        break;
    }
    // A failed item fails the whole value, so the strings before it may
    // become items first and the item be read in its place.
    if (all_text) {
      all_text = false;
      // Room for a few further items: a move of an item is dear.
      items.reserve(ends.size() + 4);
      // Cuts the joined text back into its strings. After `"a" "bc"`, joined is "abc" and ends is
      // {1, 3}, so the pieces are substr(0, 1) and substr(1, 2).
      for (size_t k = 0, begin = 0; k < ends.size(); begin = ends[k++])
        items.emplace_back().text = joined.substr(begin, ends[k] - begin);
    }
    ContentItem& it = items.emplace_back();
    if (token.kind == CssValueTokenKind::Function) return function_item(token, it);
    std::optional<ContentItem> quote = parse_quote_keyword(token.text);
    if (!quote) return false;
    it.kind = quote->kind;
    return true;
  };
  if (!take(first)) return std::nullopt;
  // The token read ahead is already in `t`, so the body runs before the next read.
  for (; more; more = reader.next(t))
    if (!take(t)) return std::nullopt;
  if (reader.failed()) return std::nullopt;
  if (!all_text) return ContentValue{ContentValueKind::Items, {}, std::move(items)};
  // Neither strings nor items were seen, so the value held nothing but "/" delimiters.
  if (ends.empty()) return std::nullopt;
  return ContentValue{ContentValueKind::Text, std::move(joined), {}};
}

std::optional<QuotesValue> parse_quotes_value(std::string_view text) {
  CssValueTokenReader reader(text);
  CssValueToken open, close;
  if (!reader.next(open)) return std::nullopt;
  const bool paired = reader.next(close);
  if (!paired && reader.failed()) return std::nullopt;
  if (!paired && open.kind == CssValueTokenKind::Ident) {
    const std::string& word = open.text;
    if (ascii_eq_ignore_case(word, "none")) return QuotesValue{QuotesValueKind::Pairs, {}};
    for (std::string_view w : {"auto", "initial", "revert", "revert-layer"})
      if (ascii_eq_ignore_case(word, w)) return QuotesValue{QuotesValueKind::Auto, {}};
    for (std::string_view w : {"inherit", "unset", "match-parent"})
      if (ascii_eq_ignore_case(word, w)) return QuotesValue{QuotesValueKind::Inherit, {}};
    return std::nullopt;
  }
  // The strings of a long value counted first: the pairs are allocated once
  // at their size (a short one is not read twice).
  size_t strings = 0;
  if (text.size() >= 512) {
    CssValueTokenReader counter(text);
    CssValueToken t;
    while (counter.next(t)) strings += t.kind == CssValueTokenKind::String ? 1 : 0;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // For a short text the count stayed 0, so this reserves nothing and the vector grows as needed.
  pairs.reserve(strings / 2);
  // The first round uses the two tokens already read, later rounds read their own. Running out
  // before an opening string ends the list, but running out before a closing one fails: `"a" "b"
  // "c"` stores (a, b), then finds no partner for c.
  for (bool first = true;; first = false) {
    if (!first) {
      if (!reader.next(open)) break;
      if (!reader.next(close)) return std::nullopt;
    } else if (!paired) {
      return std::nullopt;
    }
    if (open.kind != CssValueTokenKind::String || close.kind != CssValueTokenKind::String) return std::nullopt;
    pairs.emplace_back(std::move(open.text), std::move(close.text));
  }
  // The loop also leaves when the reader stops on bad input, so the pairs count only after this
  // check.
  if (reader.failed()) return std::nullopt;
  return QuotesValue{QuotesValueKind::Pairs, std::move(pairs)};
}

// Scans backwards so the last word is met first. For "center safe" the word "safe" is passed over,
// `end` moves to its start and the next round returns "center".
std::optional<std::string_view> parse_content_alignment(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    while (end > 0 && is_css_space((unsigned char)text[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !is_css_space((unsigned char)text[start - 1])) --start;
    // Reached with an empty word only when nothing but white space was left.
    if (start == end) break;
    std::string_view word = text.substr(start, end - start);
    if (!ascii_eq_ignore_case(word, "safe") && !ascii_eq_ignore_case(word, "unsafe")) return word;
    end = start;
  }
  return std::nullopt;
}

}  // namespace miraloten::css
