/*
 * Builds one PageRuleSet out of the @page rules in a list of stylesheets. Whole sheets and @media
 * blocks are filtered by media query first, then collect_page_rules walks the surviving rules in
 * source order and writes each @page rule into the style slot of each of its selectors. A rule is
 * handled in two steps: its parsed declarations go straight into the PageStyle, then its raw text
 * is scanned again for margin-box and @footnote blocks. All of this works on the one set passed by
 * reference, so a later rule overrides an earlier one field by field. Most value readers return an
 * empty optional for text they cannot use, and the code that stores the result decides whether the
 * old value survives.
 */
#include "css/rules/page_rules.h"

#include <algorithm>
#include <cmath>

#include "core/fnv.h"
#include "css/rules/media_query.h"
#include "css/rules/query_text.h"
#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/font_keywords.h"
#include "css/values/lengths.h"
#include "css/values/value_numbers.h"
#include "diag/debug_log.h"

namespace miraloten::css {

namespace {


// Percentages and other kinds that need a context to resolve against count as unreadable here and
// give nothing.
std::optional<Pt> absolute_length(std::string_view text) {
  std::optional<LengthValue> v = parse_length_px_default(text);
  if (!v || v->kind() != LengthKind::Absolute) return std::nullopt;
  return v->absolute_pt();
}

// Clamps a negative length to zero but keeps an unreadable one empty, so callers can still tell
// "zero" from "no value".
std::optional<Pt> non_negative_length(std::string_view text) {
  std::optional<Pt> v = absolute_length(text);
  if (v && *v < Pt()) return Pt();
  return v;
}

// An absolute length or a finite percentage, as one margin side.
std::optional<PageMarginSide> margin_side(const LengthValue& v) {
  if (v.kind() == LengthKind::Absolute) return PageMarginSide{v.absolute_pt(), std::nullopt};
  if (v.kind() == LengthKind::Percent && std::isfinite(v.number())) return PageMarginSide{std::nullopt, v.number()};
  return std::nullopt;
}

// Keeps just the first entry of the list, so fallback families after it are dropped. The string is
// moved out of the local vector, which is not used again.
std::optional<std::string> first_identifier(std::string_view value) {
  std::optional<std::vector<std::string>> ids = css_identifier(value, true);
  if (!ids || ids->empty()) return std::nullopt;
  return std::move((*ids)[0]);
}

// A plain number is tried before a length and settles the matter: a negative or non-finite one
// returns the default-built value without a second try as a length. Thus "1.5" becomes Factor 1.5,
// and only text that is no plain number can become Length.
PageLineHeight line_height(std::string_view value) {
  value = trim_unicode_whitespace(value);
  PageLineHeight out;
  if (std::optional<float> n = parse_plain_number(value)) {
    if (std::isfinite(*n) && !(*n < 0)) {
      out.kind = PageLineHeight::Kind::Factor;
      out.factor = *n;
    }
    return out;
  }
  if (std::optional<Pt> length = absolute_length(value)) {
    out.kind = PageLineHeight::Kind::Length;
    out.length = *length;
  }
  return out;
}

// "page" with an optional value after it; other counters are ignored.
std::optional<int32_t> page_counter_value(std::string_view value, int32_t fallback) {
  // Words are cut again at commas, so "page,5" and "page 5" both give the pieces "page" and "5".
  // Empty pieces between commas are dropped.
  std::vector<std::string_view> pieces;
  for (std::string_view w : core::split_unicode_words(value)) {
    size_t start = 0;
    while (start <= w.size()) {
      // Clamping to the word's size makes the last piece end at the word's end; start then becomes
      // size + 1, which ends the loop.
      size_t comma = std::min(w.find(',', start), w.size());
      if (comma > start) pieces.push_back(w.substr(start, comma - start));
      start = comma + 1;
    }
  }
  // Only the first "page" counts. "chapter 2 page 5" skips two pieces, matches at index 2 and
  // returns 5.
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!ascii_eq_ignore_case(pieces[i], "page")) continue;
    if (i + 1 < pieces.size())
      if (std::optional<int64_t> v = parse_bounded_integer(pieces[i + 1], INT32_MIN, INT32_MAX)) return int32_t(*v);
    // Reached when nothing follows "page" or the next piece is not an integer in the int32 range,
    // as in "page chapter".
    return fallback;
  }
  return std::nullopt;
}

// One named paper size in points, 72 to the inch, with the shorter side as the width. Legal, for
// instance, is 8.5 by 14 inches, hence 612 by 1008.
struct PaperSize {
  std::string_view name;
  float width, height;
};

// Compares exactly, so the word must already be in lower case; apply_size sees to that.
std::optional<std::pair<Pt, Pt>> paper_size(std::string_view word) {
  static constexpr PaperSize kSizes[] = {
      {"a5", 419.528f, 595.276f}, {"a4", 595.276f, 841.89f}, {"a3", 841.89f, 1190.551f},
      {"legal", 612, 1008},       {"ledger", 792, 1224},     {"tabloid", 792, 1224},
      {"jis-b4", 729, 1032},
  };
  if (word == "letter") return inches_to_pt_pair(8.5f, 11.0f);
  for (const PaperSize& s : kSizes)
    if (word == s.name) return std::pair{Pt::from_f32(s.width), Pt::from_f32(s.height)};
  return std::nullopt;
}

void apply_size(std::string_view value, PageStyle& style) {
  // A copy is needed because separators are overwritten: commas and line breaks become spaces, so
  // "10in, 5in" splits into two words.
  std::string text(value);
  for (char& c : text)
    if (c == ',' || c == '\n' || c == '\r') c = ' ';
  // Three states: empty means no orientation word was given and the size keeps its own
  // proportions. If both words appear, the last one wins.
  std::optional<bool> landscape;
  std::vector<std::string> size_words;
  for (std::string_view w : core::split_unicode_words(text)) {
    std::string lower = ascii_lowercase(w);
    if (lower == "portrait")
      landscape = false;
    else if (lower == "landscape")
      landscape = true;
    else
      size_words.push_back(std::move(lower));
  }
  std::optional<std::pair<Pt, Pt>> size;
  // One word must be a paper name and two words must both be absolute lengths. In all other cases
  // size stays empty and the style's field is left as it was.
  if (size_words.size() == 1) {
    size = paper_size(size_words[0]);
  } else if (size_words.size() == 2) {
    std::optional<Pt> w = absolute_length(size_words[0]), h = absolute_length(size_words[1]);
    if (w && h) size = std::pair{*w, *h};
  }
  // A page must have an area: zero or negative sizes keep the field.
  if (!size || !(size->first > Pt()) || !(size->second > Pt())) return;
  // Orientation sorts the two sides instead of swapping them, so the order they were given in does
  // not matter. "a4 landscape" turns 595.276 x 841.89 into 841.89 x 595.276, and "10in 5in
  // portrait" becomes 5in x 10in.
  if (landscape) {
    const Pt larger = std::max(size->first, size->second), smaller = std::min(size->first, size->second);
    size = *landscape ? std::pair{larger, smaller} : std::pair{smaller, larger};
  }
  style.size = size;
}

// "none" beats the other words wherever it stands. A value with none of the three words keeps the
// marks set before.
void apply_marks(std::string_view value, PageStyle& style) {
  bool none = false, crop = false, cross = false;
  for (std::string_view w : core::split_unicode_words(value)) {
    none = none || ascii_eq_ignore_case(w, "none");
    crop = crop || ascii_eq_ignore_case(w, "crop");
    cross = cross || ascii_eq_ignore_case(w, "cross");
  }
  if (none)
    style.marks = PageMarks{false, false};
  else if (crop || cross)
    style.marks = PageMarks{crop, cross};
}

void apply_margin_shorthand(std::string_view value, PageStyle& style) {
  std::vector<PageMarginSide> sides;
  for (const LengthValue& v : parse_border_spacing(value))
    if (std::optional<PageMarginSide> side = margin_side(v)) sides.push_back(*side);
  // The usual CSS expansion of one to four values. "1in 2in 3in" gives top 1in, right and left
  // 2in, bottom 3in. With no usable side the earlier margins stay.
  switch (sides.size()) {
    case 0: return;
    case 1: style.margin_top = style.margin_right = style.margin_bottom = style.margin_left = sides[0]; return;
    case 2:
      style.margin_top = style.margin_bottom = sides[0];
      style.margin_right = style.margin_left = sides[1];
      return;
    case 3:
      style.margin_top = sides[0];
      style.margin_right = style.margin_left = sides[1];
      style.margin_bottom = sides[2];
      return;
    default:
      style.margin_top = sides[0];
      style.margin_right = sides[1];
      style.margin_bottom = sides[2];
      style.margin_left = sides[3];
  }
}

// The items of a margin box's content, or nothing when any item is unusable.
std::optional<std::vector<MarginBoxContentItem>> margin_box_content(std::string_view value) {
  // An empty vector and an empty optional differ here: "none" and "normal" give an empty vector,
  // which replaces the content of an older block in merge_margin_box_styles, while an unusable
  // value gives no vector and lets the older content stand.
  value = trim_unicode_whitespace(value);
  if (ascii_eq_ignore_case(value, "normal") || ascii_eq_ignore_case(value, "none"))
    return std::vector<MarginBoxContentItem>{};
  std::optional<std::vector<CssValueToken>> tokens = tokenize_css_value(value);
  if (!tokens) return std::nullopt;
  std::vector<MarginBoxContentItem> items;
  using Kind = MarginBoxContentItem::Kind;
  for (CssValueToken& token : *tokens) {
    if (token.kind == CssValueTokenKind::String) {
      items.push_back({Kind::LiteralText, std::move(token.text), RunningContentPosition::First});
      continue;
    }
    // One token that is neither a string nor a known function discards the whole value, including
    // items already collected.
    if (token.kind != CssValueTokenKind::Function) return std::nullopt;
    if (ascii_eq_ignore_case(token.text, "counter")) {
      std::string_view arg = trim_unicode_whitespace(token.arguments);
      if (ascii_eq_ignore_case(arg, "page"))
        items.push_back({Kind::PageCounter, {}, RunningContentPosition::First});
      else if (ascii_eq_ignore_case(arg, "pages"))
        items.push_back({Kind::PagesCounter, {}, RunningContentPosition::First});
      else
        return std::nullopt;
      continue;
    }
    const bool string_fn = ascii_eq_ignore_case(token.text, "string");
    if (!string_fn && !ascii_eq_ignore_case(token.text, "element")) return std::nullopt;
    // The arguments of string() and element() are tokenized on their own, with commas skipped.
    // string(title, last) yields the texts "title" and "last" and so a NamedString item at
    // position Last.
    std::optional<std::vector<CssValueToken>> args = tokenize_css_value(token.arguments);
    if (!args) return std::nullopt;
    std::vector<std::string> texts;
    for (CssValueToken& a : *args) {
      if (a.kind == CssValueTokenKind::Delim && a.text == ",") continue;
      // An argument that is neither an identifier nor a string is stored as empty text, so that
      // the check for blank texts below rejects the value instead of silently miscounting the
      // arguments.
      texts.push_back(a.kind == CssValueTokenKind::Ident || a.kind == CssValueTokenKind::String ? std::move(a.text)
                                                                                                  : std::string());
    }
    if (texts.empty() || texts.size() > 2) return std::nullopt;
    for (const std::string& t : texts)
      if (trim_unicode_whitespace(t).empty()) return std::nullopt;
    // Holds when the second argument is absent.
    RunningContentPosition position = RunningContentPosition::First;
    if (texts.size() == 2) {
      const std::string p = ascii_lowercase(texts[1]);
      if (p == "start") position = RunningContentPosition::Start;
      else if (p == "first") position = RunningContentPosition::First;
      else if (p == "last") position = RunningContentPosition::Last;
      else if (p == "first-except") position = RunningContentPosition::FirstExcept;
      else return std::nullopt;
    }
    items.push_back({string_fn ? Kind::NamedString : Kind::RunningElement, std::move(texts[0]), position});
  }
  return items;
}

// The eight line styles all collapse into Visible, so which one was asked for is not kept. Nothing
// is returned for other words, which lets the border-top shorthand go on to try them as a width or
// colour.
std::optional<FootnoteBorderStyle> footnote_border_style(std::string_view word) {
  const std::string w = ascii_lowercase(trim_unicode_whitespace(word));
  if (w == "none" || w == "hidden") return FootnoteBorderStyle::None;
  for (std::string_view s : {"solid", "dotted", "dashed", "double", "groove", "ridge", "inset", "outset"})
    if (w == s) return FootnoteBorderStyle::Visible;
  return std::nullopt;
}

// Two passes over the list give !important its precedence: normal declarations are applied first,
// important ones over them, and within a pass the later one wins. For "color: red !important;
// color: blue" blue is applied first and red last, so red stays.
template <class Record, class Apply>
void apply_in_order(std::span<const Declaration> declarations, Record& record, Apply apply) {
  for (bool important : {false, true})
    for (const Declaration& d : declarations)
      if (d.important == important) apply(d, record);
}

// An empty source leaves the target alone, which is what lets a later block override only the
// fields it sets.
template <class T>
void take_if_set(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

// Whether `pos` is a character boundary of the text: its end, or a byte that
// does not continue a UTF-8 sequence.
bool on_boundary(std::string_view text, uint64_t pos) {
  // An offset past the end is refused before any byte is read.
  return pos == text.size() || (pos < text.size() && ((unsigned char)text[pos] & 0xC0) != 0x80);
}

// The underscore is not included, so "@footnote_x {" is read as the name "footnote" followed by
// "_"; the check for an opening brace after the name then turns it away.
bool is_css_name_byte(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-'; }

// The margin-box and @footnote blocks of one @page rule's own text.
void scan_margin_blocks(std::string_view text, PageRuleSet& set) {
  // Lowercasing ASCII letters keeps each byte at its offset, so a position found in one text is
  // valid in the other. Names are searched in the lowered copy, while block contents are cut from
  // the original to keep the case of strings.
  const std::string lowered = ascii_lowercase(text);
  const std::string_view low = lowered;
  size_t t = 0;
  while (true) {
    const size_t at_page = low.find("@page", t);
    if (at_page == std::string_view::npos) return;
    t = at_page + 5;
    // The match must be the whole at-keyword: "@page-x" or "@pages" is passed over. The search
    // position is already behind the match, so the loop moves on.
    if (t < low.size()) {
      const unsigned char next = (unsigned char)low[t];
      if (is_ascii_alpha(next) || is_ascii_digit(next) || next == '_' || next == '-') continue;
    }
    const size_t open = low.find('{', t);
    if (open == std::string_view::npos) return;
    const std::string_view prelude = text.substr(t, open - t);
    // A semicolon means the at-rule ended before this brace, as in "@page x; a {", so the brace
    // belongs to something else and the search resumes just inside it.
    if (prelude.find(';') != std::string_view::npos) {
      t = open + 1;
      continue;
    }
    const std::optional<size_t> close = find_matching_brace(text, open);
    if (!close) return;
    const size_t after_page = *close + 1;
    if (*close == open + 1) {
      t = after_page;
      continue;
    }
    std::optional<std::vector<PageSelector>> selectors;  // read on the first margin block
    size_t a = open + 1;
    while (true) {
      const size_t at = low.find('@', a);
      if (at == std::string_view::npos || at >= *close) break;
      size_t name_end = at + 1;
      while (name_end < low.size() && is_css_name_byte((unsigned char)low[name_end])) ++name_end;
      const std::string_view name = low.substr(at + 1, name_end - at - 1);
      const bool footnote = name == "footnote";
      const std::optional<MarginBoxPosition> position = margin_box_position(name);
      // Resuming directly after the name, not after a block, still finds a margin box that comes
      // later within the same @page block.
      if (!footnote && !position) {
        a = name_end;
        continue;
      }
      size_t brace = name_end;
      while (brace < low.size() && is_css_space((unsigned char)low[brace])) ++brace;
      if (brace >= low.size() || low[brace] != '{') {
        a = name_end;
        continue;
      }
      const std::optional<size_t> block_close = find_matching_brace(text, brace);
      if (!block_close || *block_close > *close) break;
      // Moved past the block before the checks below, so that skipping an oversized or unparsable
      // block cannot visit it again.
      a = *block_close + 1;
      const std::string_view content = text.substr(brace + 1, *block_close - brace - 1);
      if (content.size() > kMaxCssInputBytes) continue;
      auto declarations = parse_declaration_list(content);
      if (!declarations.ok()) continue;
      // Parsed at most once per @page rule and shared by its margin blocks; a rule without any
      // never pays for it.
      if (!selectors) selectors = parse_page_selector_list(prelude);
      for (const PageSelector& selector : *selectors) {
        PageStyle& style = page_style_for_selector(set, selector);
        if (footnote) {
          // Declarations go into an empty record first and only the fields that were set are
          // copied over. An unreadable value in this block therefore cannot erase what an earlier
          // block set; the margin-box path below does the same through its merge.
          FootnoteAreaStyle fresh;
          apply_in_order(*declarations, fresh, apply_footnote_descriptor);
          FootnoteAreaStyle& f = style.footnote;
          take_if_set(f.border_top_width, fresh.border_top_width);
          take_if_set(f.padding_top, fresh.padding_top);
          take_if_set(f.max_height, fresh.max_height);
          take_if_set(f.border_top_color, fresh.border_top_color);
          take_if_set(f.border_top_style, fresh.border_top_style);
          continue;
        }
        PageMarginBox box;
        box.position = position;
        apply_in_order(*declarations, box, apply_margin_box_descriptor);
        // A style holds at most one box per position from this loop: a repeated block for the same
        // position is merged into the first one.
        auto existing = std::find_if(style.margin_boxes.begin(), style.margin_boxes.end(),
                                     [&](const PageMarginBox& b) { return b.position == position; });
        if (existing != style.margin_boxes.end())
          *existing = merge_margin_box_styles(*existing, box);
        else
          style.margin_boxes.push_back(std::move(box));
      }
    }
    t = after_page;
  }
}

}  // namespace

// The index is cast straight to MarginBoxPosition, so the names must stay in the order of its
// enumerators. Matching ignores case.
std::optional<MarginBoxPosition> margin_box_position(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "top-left-corner", "top-left",    "top-center",  "top-right",    "top-right-corner", "bottom-left-corner",
      "bottom-left",     "bottom-center", "bottom-right", "bottom-right-corner", "left-top", "left-middle",
      "left-bottom",     "right-top",   "right-middle", "right-bottom",
  };
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (ascii_eq_ignore_case(name, kNames[i])) return MarginBoxPosition(i);
  return std::nullopt;
}

// All sheets are parsed before any is evaluated, because page_setup_from_parsed must look through
// the whole list for print rules before it can filter the first one.
PageRuleSet page_setup_from_stylesheets(std::span<const StylesheetSource> sources, bool force_print,
                                        std::optional<std::pair<Pt, Pt>> page_size, diag::DebugLog* log) {
  std::vector<ParsedStylesheet> sheets;
  StylesheetCursor cursor{sources, 0};
  while (std::optional<ParsedStylesheet> sheet = next_parsed_stylesheet(cursor)) sheets.push_back(std::move(*sheet));
  return page_setup_from_parsed(sheets, force_print, page_size, log);
}

PageRuleSet page_setup_from_parsed(std::span<const ParsedStylesheet> sheets, bool force_print,
                                   std::optional<std::pair<Pt, Pt>> page_size, diag::DebugLog* log) {
  // A single sheet that names the print type switches the preference on for the @media blocks of
  // every sheet, so it has to be settled before the collecting loop.
  bool prefer_print = force_print;
  for (size_t i = 0; i < sheets.size() && !prefer_print; ++i)
    prefer_print = stylesheet_mentions_print_media(sheets[i].rules);
  // Without a page size both sides are zero, and evaluate_media_query then matches every list, so
  // no sheet or @media block is filtered out.
  const Pt width = page_size ? page_size->first : Pt(), height = page_size ? page_size->second : Pt();
  PageRuleSet set;
  for (const ParsedStylesheet& sheet : sheets) {
    if (sheet.source->media && !evaluate_media_query(*sheet.source->media, width, height, true, log)) continue;
    collect_page_rules(sheet.rules, sheet.source->text, set, width, height, prefer_print, log);
  }
  return set;
}

// Recurses into matching @media blocks in place, which keeps source order across nesting levels.
// The sheet text is handed down whole because the start and end of a rule are offsets into it.
void collect_page_rules(std::span<const CssRule> rules, std::string_view sheet_text, PageRuleSet& set, Pt page_width,
                        Pt page_height, bool prefer_print, diag::DebugLog* log) {
  for (const CssRule& rule : rules) {
    if (!rule.is_at_rule()) continue;
    const AtRule& at = rule.at_rule();
    if (at.name == "media") {
      if (evaluate_media_query(at.prelude, page_width, page_height, prefer_print, log) &&
          at.block.kind == AtRuleBlockKind::Rules)
        collect_page_rules(at.block.rules, sheet_text, set, page_width, page_height, prefer_print, log);
      continue;
    }
    if (at.name != "page") continue;
    // Plain descriptors are applied here for each selector; the margin blocks come from the text
    // scan below, which runs whatever kind the parsed block has.
    if (at.block.kind == AtRuleBlockKind::Declarations)
      for (const PageSelector& selector : parse_page_selector_list(at.prelude))
        apply_in_order(at.block.declarations, page_style_for_selector(set, selector), apply_page_descriptor);
    // These checks keep both offsets within the text and in order, so the substr call cannot throw
    // and the slice does not cut a UTF-8 sequence.
    if (at.start <= at.end && on_boundary(sheet_text, at.start) && on_boundary(sheet_text, at.end))
      scan_margin_blocks(sheet_text.substr(at.start, at.end - at.start), set);
  }
}

// An empty prelude still passes through the loop once and yields one selector without a name,
// which is how a bare "@page" reaches the unnamed styles. "chapter:first, :left" yields chapter
// with First and an unnamed one with Left.
std::vector<PageSelector> parse_page_selector_list(std::string_view prelude) {
  std::vector<PageSelector> out;
  size_t start = 0;
  while (start <= prelude.size()) {
    const size_t comma = std::min(prelude.find(',', start), prelude.size());
    const std::string_view piece = trim_unicode_whitespace(prelude.substr(start, comma - start));
    // Advanced before the pseudo-class check, since skipping a selector would otherwise loop on
    // the same piece forever.
    start = comma + 1;
    PageSelector selector;
    const size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = trim_unicode_whitespace(piece.substr(0, colon));
      if (!name.empty()) selector.name = std::string(name);
      std::optional<PagePseudoClass> pseudo = parse_page_pseudo_class(piece.substr(colon + 1));
      // An unknown pseudo-class drops this selector alone. So does a second one: for
      // "toc:first:left" the text "first:left" matches no keyword.
      if (!pseudo) continue;
      selector.pseudo = *pseudo;
    } else if (!piece.empty()) {
      selector.name = std::string(piece);
    }
    out.push_back(std::move(selector));
  }
  return out;
}

std::optional<PagePseudoClass> parse_page_pseudo_class(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "first")) return PagePseudoClass::First;
  if (ascii_eq_ignore_case(text, "left")) return PagePseudoClass::Left;
  if (ascii_eq_ignore_case(text, "right")) return PagePseudoClass::Right;
  if (ascii_eq_ignore_case(text, "blank")) return PagePseudoClass::Blank;
  return std::nullopt;
}

// Finds the style to write to, creating the named entry on first use. Use the returned reference
// before the next call, since adding a name can move the entries of set.named.
PageStyle& page_style_for_selector(PageRuleSet& set, const PageSelector& selector) {
  // The enumerator's number is the array index, so the unnamed and the named style arrays both
  // need a slot for each pseudo-class.
  const size_t slot = size_t(selector.pseudo);
  if (!selector.name) return set.unnamed[slot];
  const std::string_view name = trim_unicode_whitespace(*selector.name);
  const uint64_t hash = core::fnv1a_64_update(core::kFnv1a64Offset, name);
  // The index maps a name's hash to its place in set.named. The size is taken before the
  // push_back, so it is the index the new entry will get, and names stay in order of first
  // appearance.
  auto [it, inserted] = set.named_index.try_emplace(hash, set.named.size());
  if (inserted) set.named.push_back(NamedPageRules{std::string(name), hash, {}});
  return set.named[it->second].styles[slot];
}

// Size, bleed, marks and the margins keep their old value when the new one is unreadable. The
// remaining descriptors store the reader's result as it is, so an unreadable value clears what was
// set before.
void apply_page_descriptor(const Declaration& d, PageStyle& style) {
  const std::string name = ascii_lowercase(d.name);
  const std::string_view value = d.value;
  if (name == "size") {
    apply_size(value, style);
  } else if (name == "bleed") {
    if (ascii_eq_ignore_case(trim_unicode_whitespace(value), "auto"))
      style.bleed = Pt();
    else if (std::optional<Pt> v = non_negative_length(value))
      style.bleed = v;
  } else if (name == "marks") {
    apply_marks(value, style);
  } else if (name == "margin") {
    apply_margin_shorthand(value, style);
  } else if (name == "margin-top" || name == "margin-right" || name == "margin-bottom" || name == "margin-left") {
    PageMarginSide& side = name == "margin-top"      ? style.margin_top
                           : name == "margin-right"  ? style.margin_right
                           : name == "margin-bottom" ? style.margin_bottom
                                                     : style.margin_left;
    if (std::optional<LengthValue> v = parse_length_px_default(value))
      if (std::optional<PageMarginSide> s = margin_side(*v)) side = *s;
  } else if (name == "font-size") {
    style.font_size = absolute_length(value);
  } else if (name == "color") {
    style.color = parse_color(value);
  } else if (name == "background" || name == "background-color") {
    style.background_color = parse_color(value);
  } else if (name == "font-family") {
    style.font_family = first_identifier(value);
  } else if (name == "font-weight") {
    style.font_weight = parse_font_weight_keyword(value);
  } else if (name == "line-height") {
    style.line_height = line_height(value);
  } else if (name == "counter-reset") {
    // The fallbacks differ: a bare "page" resets to 0 here but increments by 1 below.
    style.counter_reset = page_counter_value(value, 0);
  } else if (name == "counter-increment") {
    style.counter_increment = page_counter_value(value, 1);
  } else if (name == "page-orientation") {
    const std::string v = ascii_lowercase(trim_unicode_whitespace(value));
    style.page_orientation = v == "upright"        ? std::optional(PageOrientation::Upright)
                             : v == "rotate-left"  ? std::optional(PageOrientation::RotateLeft)
                             : v == "rotate-right" ? std::optional(PageOrientation::RotateRight)
                                                   : std::nullopt;
  }
}

// Writes straight into the box it is given. scan_margin_blocks passes one holding nothing but its
// position, then merges it with the older box. Names not listed are ignored.
void apply_margin_box_descriptor(const Declaration& d, PageMarginBox& box) {
  const std::string name = ascii_lowercase(d.name);
  const std::string_view value = d.value;
  if (name == "content") box.content = margin_box_content(value);
  else if (name == "color") box.color = parse_color(value);
  else if (name == "background" || name == "background-color") box.background_color = parse_color(value);
  else if (name == "width") box.width = absolute_length(value);
  else if (name == "font-family") box.font_family = first_identifier(value);
  else if (name == "font-size") box.font_size = absolute_length(value);
  else if (name == "font-weight") box.font_weight = parse_font_weight_keyword(value);
  else if (name == "line-height") box.line_height = line_height(value);
}

void apply_footnote_descriptor(const Declaration& d, FootnoteAreaStyle& f) {
  const std::string name = ascii_lowercase(d.name);
  const std::string_view value = d.value;
  if (name == "border-top-width") {
    f.border_top_width = non_negative_length(value);
  } else if (name == "padding-top") {
    f.padding_top = non_negative_length(value);
  } else if (name == "max-height") {
    f.max_height = non_negative_length(value);
  } else if (name == "border-top-color") {
    f.border_top_color = parse_color(value);
  } else if (name == "border-top-style") {
    f.border_top_style = footnote_border_style(value);
  } else if (name == "border-top") {
    // Each word is tried as a style, then a width, then a colour, and the first reading that
    // succeeds takes it. "2px solid red" sets all three fields; a part that is left out keeps its
    // value, and a word that fits none is ignored.
    for (std::string_view w : core::split_unicode_words(value)) {
      const std::string piece = ascii_lowercase(w);
      if (std::optional<FootnoteBorderStyle> s = footnote_border_style(piece))
        f.border_top_style = s;
      else if (std::optional<Pt> width = non_negative_length(piece))
        f.border_top_width = width;
      else if (std::optional<CssColor> c = parse_color(piece))
        f.border_top_color = c;
    }
  }
}

// Starts from the older box and lets each field set in the newer one replace it.
PageMarginBox merge_margin_box_styles(const PageMarginBox& older, const PageMarginBox& newer) {
  PageMarginBox out = older;
  take_if_set(out.position, newer.position);
  take_if_set(out.content, newer.content);
  take_if_set(out.color, newer.color);
  take_if_set(out.background_color, newer.background_color);
  take_if_set(out.width, newer.width);
  take_if_set(out.font_family, newer.font_family);
  take_if_set(out.font_size, newer.font_size);
  take_if_set(out.font_weight, newer.font_weight);
  // The line height is not an optional, so the Unset kind plays the part of "no value" here.
  if (newer.line_height.kind != PageLineHeight::Kind::Unset) out.line_height = newer.line_height;
  return out;
}

// Returns the offset of the brace that closes the one at open, or nothing if the text ends first.
// In "{a{b}c}" from offset 0 the depth rises to 2 at offset 2, falls to 1 at 4, and 6 is returned.
std::optional<size_t> find_matching_brace(std::string_view text, size_t open) {
  if (open >= text.size() || text[open] != '{') return std::nullopt;
  uint64_t depth = 1;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // Braces inside strings are not counted. A backslash skips the next character, so an escaped
      // quote does not end the string; one at the very end pushes i past the size, which the check
      // below covers.
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      if (i >= text.size()) return std::nullopt;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      // This is the closing slash; the loop's own increment then steps past it.
      i = end + 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace miraloten::css
