// Handlers of the fragmentation properties, generated content, counters,
// named strings, list styles and the text-decoration lines.
#include "css/properties/property_handlers.h"
#include "css/syntax/declarations.h"
#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

// A slot with a revert-layer mark: "revert-layer" empties it and sets the
// mark; a value read by `parse` is stored and clears the mark.
template <class Family, class Slot, class Parse>
bool store_marked(SpecifiedValues& r, Lazy<Family>& family, Slot Family::*slot, RevertFlag flag,
                  std::string_view value, Parse parse) {
  // After a successful call either the slot is empty with its mark set, or the value is stored
  // with the mark cleared. The two must change together, or a later declaration in the same block
  // would not fully replace an earlier one.
  if (is_revert_layer(value)) {
    // A family that does not exist has no slot to empty, so edit() is called only on one that is
    // there.
    if (family) family.edit().*slot = std::nullopt;
    r.revert_layer.set(flag);
    return true;
  }
  auto v = parse(value);
  // Leaves before anything is written, so a refused value keeps the slot and mark of an earlier
  // declaration.
  if (!v) return false;
  family.edit().*slot = std::move(*v);
  r.revert_layer.clear(flag);
  return true;
}

// The marks of the three list-style longhands, which the shorthand sets or clears together. They
// are the same flags that the longhand handlers use, so either form can override the other.
constexpr RevertFlag kListFlags[] = {RevertFlag::ListStyleType, RevertFlag::ListStyleImage,
                                     RevertFlag::ListStylePosition};

// Matches by suffix, so "linear-gradient" and "repeating-radial-gradient" both pass in any letter
// case. The size is tested first because size() - 8 would wrap around for a shorter name and
// substr would throw.
bool ends_with_gradient(std::string_view name) {
  return name.size() >= 8 && ascii_eq_ignore_case(name.substr(name.size() - 8), "gradient");
}

}  // namespace

// --- Fragmentation ---

bool handle_break_before(SpecifiedValues& r, std::string_view name, std::string_view value) {
  return store(r.fragmentation, &FragmentationSlots::break_before, parse_break_before(name, trimmed_lower(value)));
}

bool handle_break_after(SpecifiedValues& r, std::string_view name, std::string_view value) {
  return store(r.fragmentation, &FragmentationSlots::break_after, parse_break_after(name, trimmed_lower(value)));
}

bool handle_break_inside(SpecifiedValues& r, std::string_view name, std::string_view value) {
  return store(r.fragmentation, &FragmentationSlots::break_inside, parse_break_inside(name, trimmed_lower(value)));
}

bool parse_orphans_widows(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // A name other than "orphans" is taken as widows, so this handler must be bound to those two
  // properties only.
  return store(r.fragmentation, is_text(name, "orphans") ? &FragmentationSlots::orphans : &FragmentationSlots::widows,
               parse_line_count(value));
}

bool parse_footnote_display(SpecifiedValues& r, std::string_view, std::string_view value) {
  // Goes through store_marked and not store, since this slot has a revert-layer mark to keep in
  // step; the same holds for the footnote policy below.
  return store_marked(r, r.fragmentation, &FragmentationSlots::footnote_display, RevertFlag::FootnoteDisplay, value,
                      parse_footnote_display_value);
}

bool parse_footnote_policy(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_marked(r, r.fragmentation, &FragmentationSlots::footnote_policy, RevertFlag::FootnotePolicy, value,
                      parse_footnote_policy_value);
}

// --- Generated content ---

bool parse_string_set(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.content, &ContentSlots::string_set, parse_string_set_value(value));
}

bool handle_content(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.content, &ContentSlots::content, parse_content_value(value));
}

bool handle_quotes(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store(r.content, &ContentSlots::quotes, parse_quotes_value(value));
}

bool parse_counter_list(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // One handler serves three properties; a name that is neither of these two ends up in the
  // counter_set slot.
  const bool reset = is_text(name, "counter-reset"), increment = is_text(name, "counter-increment");
  // The 1 or 0 passed along agrees with the CSS default for a counter named without a number:
  // "counter-increment: a" adds 1, while reset and set use 0.
  return store(r.content,
               reset       ? &ContentSlots::counter_reset
               : increment ? &ContentSlots::counter_increment
                           : &ContentSlots::counter_set,
               parse_counter_entries(value, increment ? 1 : 0, reset));
}

// --- List styles ---

bool parse_list_style_type_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The reader returns two nested optionals: an empty outer one refuses the declaration, and an
  // empty inner one is a valid result that empties the slot.
  return store_marked(r, r.content, &ContentSlots::list_style_type, RevertFlag::ListStyleType, value,
                      [&](std::string_view v) -> std::optional<std::optional<ListStyleTypeValue>> {
                        std::string f_storage;
                        const std::string_view f = ascii_lowered(trim_unicode_whitespace(v), f_storage);
                        // Inheriting is kept as an empty slot with its mark cleared; the cleared
                        // mark is what tells it from "revert-layer", which empties the slot too.
                        if (is_text(f, "inherit") || is_text(f, "unset")) return std::optional<ListStyleTypeValue>();
                        if (is_text(f, "initial") || is_text(f, "revert"))
                          return std::optional(ListStyleTypeValue{ListStyleType::Disc, {}, {}});
                        // Reads the text as written and not the lowered copy, because custom
                        // counter style names and strings are case-sensitive.
                        std::optional<ListStyleTypeValue> t = parse_list_style_type(v);
                        if (!t) return std::nullopt;
                        // Wraps the value once more, so that the outer optional says "accepted"
                        // and the inner one holds the type.
                        return std::optional(std::move(t));
                      });
}

bool parse_list_style_image(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_marked(
      r, r.content, &ContentSlots::list_style_image, RevertFlag::ListStyleImage, value,
      [](std::string_view v) -> std::optional<ListStyleImageValue> {
        std::string f_storage;
        const std::string_view f = ascii_lowered(trim_unicode_whitespace(v), f_storage);
        if (is_text(f, "none") || is_text(f, "initial") || is_text(f, "revert")) return ListStyleImageValue{ListStyleImageKind::None, {}, {}};
        // Unlike the type, the image has a kind of its own for inheriting, so this slot is filled
        // and not emptied.
        if (is_text(f, "inherit") || is_text(f, "unset")) return ListStyleImageValue{ListStyleImageKind::Inherit, {}, {}};
        // Starts again from the original text, since lower-casing would damage the case of a URL.
        const std::string_view trimmed = trim_unicode_whitespace(v);
        std::optional<std::vector<CssValueToken>> tokens = tokenize_css_value(trimmed, 1);
        // The whole value has to be a single function, so "url(a) url(b)" is refused.
        if (!tokens || tokens->size() != 1 || (*tokens)[0].kind != CssValueTokenKind::Function) return std::nullopt;
        const CssValueToken& t = (*tokens)[0];
        if (ascii_eq_ignore_case(t.text, "url")) {
          std::optional<std::string> url = parse_url_argument(t.arguments);
          if (!url) return std::nullopt;
          return ListStyleImageValue{ListStyleImageKind::Url, std::move(*url), {}};
        }
        // A gradient is handed on as its full text, name and parentheses included, whereas url()
        // gives only its argument.
        if (ends_with_gradient(t.text)) return list_style_gradient(std::string(trimmed));
        return std::nullopt;
      });
}

bool parse_list_style_position(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_marked(r, r.content, &ContentSlots::list_style_position, RevertFlag::ListStylePosition, value,
                      parse_list_style_position_value);
}

// The parts are gathered in three locals and written to the slots at the end, so a refusal midway
// through the tokens leaves the earlier list-style values and marks untouched.
bool parse_list_style_shorthand(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  std::optional<ListStyleTypeValue> type;
  std::optional<ListStyleImageValue> image;
  std::optional<ListStylePosition> position;
  if (is_text(f, "revert-layer")) {
    // The family is edited only if it exists, but the marks below are set in either case: the
    // revert has to be recorded even when this block has stored no list style.
    if (r.content) {
      ContentSlots& c = r.content.edit();
      c.list_style_type.reset();
      c.list_style_image.reset();
      c.list_style_position.reset();
    }
    for (RevertFlag flag : kListFlags) r.revert_layer.set(flag);
    return true;
  }
  if (is_text(f, "inherit") || is_text(f, "unset")) {
    // The type is left empty on purpose, as that is how the list-style-type handler stores
    // inheriting too; only the image and the position have an explicit Inherit.
    image = ListStyleImageValue{ListStyleImageKind::Inherit, {}, {}};
    position = ListStylePosition::Inherit;
  } else if (is_text(f, "initial") || is_text(f, "revert")) {
    type = ListStyleTypeValue{ListStyleType::Disc, {}, {}};
    image = ListStyleImageValue{ListStyleImageKind::None, {}, {}};
    position = ListStylePosition::Initial;
  } else {
    CssValueTokenReader reader(value);
    CssValueToken t;
    // Tokens may come in any order, and each is sorted by its kind and name into one of the three
    // parts.
    while (reader.next(t)) {
      if (t.kind == CssValueTokenKind::Ident && ascii_eq_ignore_case(t.text, "none")) {
        if (!type) type = ListStyleTypeValue{ListStyleType::None, {}, {}};
        if (!image) image = ListStyleImageValue{ListStyleImageKind::None, {}, {}};
      } else if (t.kind == CssValueTokenKind::Ident &&
                 (ascii_eq_ignore_case(t.text, "inside") || ascii_eq_ignore_case(t.text, "outside"))) {
        // A second position refuses the whole declaration, as in "inside outside".
        if (position) return false;
        position = ascii_eq_ignore_case(t.text, "inside") ? ListStylePosition::Inside : ListStylePosition::Outside;
      } else if (t.kind == CssValueTokenKind::Ident) {
        // Any other identifier has to be a list style type. The branch comes after the test for
        // "inside" and "outside", so those two are not read as type names. A type that is already
        // set, as in "disc circle", refuses the declaration before the reader is called.
        if (type || !(type = parse_list_style_type(t.text))) return false;
      } else if (t.kind == CssValueTokenKind::String) {
        // A string, a symbols() function and a type name all compete for the one type slot, so two
        // of them together are refused.
        if (type) return false;
        type = ListStyleTypeValue{ListStyleType::CustomString, std::move(t.text), {}};
      } else if (t.kind == CssValueTokenKind::Function && ascii_eq_ignore_case(t.text, "url")) {
        if (image) return false;
        std::optional<std::string> url = parse_url_argument(t.arguments);
        if (!url) return false;
        image = ListStyleImageValue{ListStyleImageKind::Url, std::move(*url), {}};
      } else if (t.kind == CssValueTokenKind::Function && ascii_eq_ignore_case(t.text, "symbols")) {
        if (type) return false;
        std::optional<AnonymousListStyleSymbols> symbols = parse_symbols_function(t.arguments);
        if (!symbols) return false;
        type = ListStyleTypeValue{ListStyleType::AnonymousSymbols, {}, std::move(*symbols)};
      } else if (t.kind == CssValueTokenKind::Function && ends_with_gradient(t.text)) {
        if (image) return false;
        // The token keeps the name and the arguments apart, so the text is put together again:
        // "linear-gradient" and "red, blue" become "linear-gradient(red, blue)", the form the
        // image longhand passes.
        image = list_style_gradient(t.text + "(" + t.arguments + ")");
      } else {
        return false;
      }
    }
    // The loop ends both at the end of the text and on a reading error; without this test a value
    // read only in part would be filled up with defaults and stored.
    if (reader.failed()) return false;
    // Parts that were not given go back to their initial values, as a CSS shorthand requires:
    // "square" alone also sets the image to None and the position to Outside.
    if (!type) type = ListStyleTypeValue{ListStyleType::Disc, {}, {}};
    if (!image) image = ListStyleImageValue{ListStyleImageKind::None, {}, {}};
    if (!position) position = ListStylePosition::Outside;
  }
  ContentSlots& c = r.content.edit();
  // Assigned even when the local is empty, so that "inherit" removes a type stored by an earlier
  // declaration.
  c.list_style_type = std::move(type);
  c.list_style_image = std::move(image);
  c.list_style_position = position;
  // Without this, marks left by an earlier "revert-layer" in the block would stand beside the new
  // values.
  for (RevertFlag flag : kListFlags) r.revert_layer.clear(flag);
  return true;
}

// --- Text decoration lines ---

bool parse_text_decoration_line(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  TextDecorationLine line;
  if (is_text(f, "revert-layer")) {
    // The line is a plain value and not an optional, so emptying it means storing a default one;
    // the mark set below tells this from a line that was declared.
    if (r.decoration) r.decoration.edit().line = TextDecorationLine{};
    r.revert_layer.set(RevertFlag::TextDecorationLine);
    return true;
  }
  if (is_text(f, "inherit")) {
    // The CSS-wide keywords have no field of their own: they are special values in `underline`, so
    // a user of the line must test that field for them before reading it as an underline.
    line.underline = kTextDecorationInherit;
  } else if (is_text(f, "initial") || is_text(f, "unset") || is_text(f, "revert")) {
    // text-decoration-line is not inherited, which is why "unset" goes with "initial".
    line.underline = kTextDecorationInitial;
  } else if (std::optional<TextDecorationLine> scanned = scan_text_decoration_lines(f)) {
    line = *scanned;
  } else {
    return false;
  }
  // Reached only with an accepted value, so an unreadable one neither edits the family nor clears
  // the mark.
  r.decoration.edit().line = line;
  r.revert_layer.clear(RevertFlag::TextDecorationLine);
  return true;
}

}  // namespace miraloten::css
