// Handlers of the text properties: white space and line breaking,
// alignment, indentation and spacing, initial-letter, direction, bidi,
// writing modes, orientation, vertical alignment, decoration, emphasis,
// text shadows and border-spacing.
#include "css/properties/property_handlers.h"
#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// The keyword-slot protocol of a one-byte property: the CSS-wide keywords
// ("unset", "revert", "inherit" Inherit = n; "initial" Initial = n + 1;
// "revert-layer" absent with the mark set), then the property's keyword
// function; a text with var() is kept pending where the property has a
// pending text.
struct KeywordProperty {
  // The pointers to members let one function serve many properties: each table entry names the
  // byte it owns inside TextSlots, and the text family is reached through r.text.edit() at the
  // moment of writing.
  uint8_t TextSlots::*slot;
  // When present, this text and the slot exclude each other: storing a code resets the text, and
  // storing a text sets the slot to absent.
  std::optional<std::string> TextSlots::*pending;  // null: no var() handling
  RevertFlag flag;
  // With a count of 3, for example, "inherit", "unset" and "revert" are stored as 3 and "initial"
  // as 4. A new keyword code therefore moves both, and everything that reads the slot has to
  // follow.
  uint8_t inherit_code;  // the keyword count; Initial is one more
  // The function is called with text that is already trimmed and lowercased, and not for the
  // CSS-wide keywords, which are matched before it.
  uint8_t (*keyword)(std::string_view);  // 255 for no keyword
};

// Returns true when the declaration was taken. A refusal returns before r.text.edit() is reached,
// so a bad value neither allocates the text family nor disturbs what an earlier declaration
// stored.
bool apply_keyword_property(SpecifiedValues& r, std::string_view value, const KeywordProperty& p) {
  std::string f = trimmed_lower(value);
  uint8_t code;
  bool revert_layer = false;
  if (f == "unset" || f == "revert" || f == "inherit") {
    // "revert" is treated like "inherit" in this protocol, not like "initial" as in the handlers
    // that pass revert_is_initial to wide_code.
    code = p.inherit_code;
  } else if (f == "initial") {
    code = p.inherit_code + 1;
  } else if (f == "revert-layer") {
    // The slot alone cannot tell "never declared" from "revert-layer", since both are absent. The
    // mark in r.revert_layer makes the difference.
    code = kAbsentCode;
    revert_layer = true;
  } else {
    code = p.keyword(f);
    if (code == kAbsentCode) {
      // Without a pending member there is nowhere to keep the text, so a var() value is refused
      // just like an unknown word.
      if (!p.pending || !contains_var(f)) return false;
      TextSlots& t = r.text.edit();
      // The old code has to go, or a reader would find a value from an earlier declaration beside
      // the newer pending text.
      t.*p.slot = kAbsentCode;
      t.*p.pending = std::move(f);
      // An earlier "revert-layer" of the same property is overridden by this declaration, so its
      // mark must not survive.
      r.revert_layer.clear(p.flag);
      return true;
    }
  }
  TextSlots& t = r.text.edit();
  t.*p.slot = code;
  // A newer plain value replaces an earlier var() text. If the text stayed, it could still be
  // resolved later and win over this code.
  if (p.pending) (t.*p.pending).reset();
  // Called on every plain outcome, with false for ordinary values, so that the mark left by an
  // earlier "revert-layer" is taken away again.
  r.revert_layer.set(p.flag, revert_layer);
  return true;
}

// The wrap-mode reader answers 2 for no keyword, and 2 is also the slot's
// Inherit code: here it means no keyword, so that "foo" is refused instead of
// stored as inherit.
uint8_t text_wrap_mode_keyword(std::string_view t) {
  // "inherit" itself does not get here, because apply_keyword_property matches it first and stores
  // 2 from the table. The translation therefore loses no valid value.
  const uint8_t c = parse_text_wrap_mode_keyword(t);
  return c == 2 ? kAbsentCode : c;
}

// Codes 7 and 8 are Inherit and Initial. The white-space shorthand writes the same slot with
// kWhiteSpaceInherit and kWhiteSpaceInitial, so the numbers have to agree with those constants.
constexpr KeywordProperty kWhiteSpaceCollapse{&TextSlots::white_space, &TextSlots::white_space_pending,
                                              RevertFlag::WhiteSpace, 7, parse_white_space_collapse_keyword};
// This slot has three writers: this longhand and the white-space and text-wrap shorthands. The
// last declaration taken wins, and Inherit is 2 and Initial 3 for this one.
constexpr KeywordProperty kTextWrapMode{&TextSlots::text_wrap_mode, &TextSlots::text_wrap_mode_pending,
                                        RevertFlag::TextWrapMode, 2, text_wrap_mode_keyword};
// The slot is shared with the text-wrap shorthand, which writes kTextWrapStyleInherit and
// kTextWrapStyleInitial where this entry gives 5 and 6.
constexpr KeywordProperty kTextWrapStyle{&TextSlots::text_wrap_style, &TextSlots::text_wrap_style_pending,
                                         RevertFlag::TextWrapStyle, 5, parse_text_wrap_style_keyword};
// word-break has a fifth code (Anywhere) that no keyword gives: Inherit is 5.
constexpr KeywordProperty kWordBreak{&TextSlots::word_break, nullptr, RevertFlag::WordBreak, 5,
                                     parse_word_break_keyword};
// "inherit" is stored as 5 and "initial" as 6; a var() value goes to line_break_pending.
constexpr KeywordProperty kLineBreak{&TextSlots::line_break, &TextSlots::line_break_pending, RevertFlag::LineBreak, 5,
                                     parse_line_break_keyword};
// The null pending member means that a var() value is refused here. Inherit is 3 and Initial 4.
constexpr KeywordProperty kOverflowWrap{&TextSlots::overflow_wrap, nullptr, RevertFlag::OverflowWrap, 3,
                                        parse_overflow_wrap_keyword};
// Inherit is 3 and Initial 4, the same numbers as for overflow-wrap, but here a var() value is
// kept in hyphens_pending.
constexpr KeywordProperty kHyphens{&TextSlots::hyphens, &TextSlots::hyphens_pending, RevertFlag::Hyphens, 3,
                                   parse_hyphens_keyword};
// Inherit is 4 and Initial 5. The handler that uses this entry stands further down with the
// alignment properties.
constexpr KeywordProperty kTextJustify{&TextSlots::text_justify, &TextSlots::text_justify_pending,
                                       RevertFlag::TextJustify, 4, parse_text_justify_keyword};

// A two-slot shorthand (white-space, text-wrap): both codes, or both pending
// texts with the shorthand's marker.
struct PairProperty {
  // First and second must follow the order of the code pair that the keyword reader returns:
  // collapse then wrap mode for white-space, wrap mode then wrap style for text-wrap.
  uint8_t TextSlots::*first;
  uint8_t TextSlots::*second;
  std::optional<std::string> TextSlots::*first_pending;
  std::optional<std::string> TextSlots::*second_pending;
  // Both marks are set or cleared together, since the shorthand replaces both longhands at once.
  RevertFlag first_flag, second_flag;
  std::pair<uint8_t, uint8_t> inherit, initial;
  // Put in front of the pending text. The longhands store unmarked text in the same members, so
  // the marker is what tells a whole shorthand value from a single longhand value.
  std::string_view marker;
};

// The caller has already run its keyword reader and passes the pair together with a flag saying
// whether it matched. The CSS-wide keywords are tested first, so for them both the pair and the
// flag are ignored.
bool apply_pair_property(SpecifiedValues& r, std::string_view value, const PairProperty& p,
                         std::pair<uint8_t, uint8_t> codes, bool parsed) {
  std::string f = trimmed_lower(value);
  bool revert_layer = false;
  if (f == "unset" || f == "revert" || f == "inherit") {
    codes = p.inherit;
  } else if (f == "initial") {
    codes = p.initial;
  } else if (f == "revert-layer") {
    // Both slots become absent and both marks are set, which undoes an earlier value of either
    // longhand in the same block.
    codes = {kAbsentCode, kAbsentCode};
    revert_layer = true;
  } else if (!parsed) {
    // As with the single-slot properties, the refusal comes before edit(), so both slots keep what
    // they had.
    if (!contains_var(f)) return false;
    TextSlots& t = r.text.edit();
    t.*p.first = t.*p.second = kAbsentCode;
    // The same full text goes into both members, because it is not known before var() is resolved
    // which words belong to which longhand. The text for "var(--x) nowrap" is therefore kept
    // twice, each time whole.
    t.*p.first_pending = std::string(p.marker) + f;
    t.*p.second_pending = std::string(p.marker) + f;
    // The pending shorthand now stands for both longhands, so a mark left on either by an earlier
    // declaration has to go.
    r.revert_layer.clear(p.first_flag);
    r.revert_layer.clear(p.second_flag);
    return true;
  }
  // Reached by the CSS-wide keywords and by a pair that was read. From here on nothing can fail,
  // so the two slots, their texts and their marks change together.
  TextSlots& t = r.text.edit();
  t.*p.first = codes.first;
  t.*p.second = codes.second;
  (t.*p.first_pending).reset();
  (t.*p.second_pending).reset();
  r.revert_layer.set(p.first_flag, revert_layer);
  r.revert_layer.set(p.second_flag, revert_layer);
  return true;
}

// A whole-value byte property without pending text: the folded value's code,
// "revert-layer" absent with the mark set; refused at 255.
bool apply_code(SpecifiedValues& r, uint8_t& slot, RevertFlag flag, std::string_view value, uint8_t code) {
  // Tested before the refusal below, because a keyword reader may well answer 255 for
  // "revert-layer", which is still a valid declaration.
  if (is_revert_layer(value)) {
    slot = kAbsentCode;
    r.revert_layer.set(flag);
    return true;
  }
  // The slot and the mark are both left alone on a refusal, so an earlier valid declaration stays
  // in force.
  if (code == kAbsentCode) return false;
  slot = code;
  r.revert_layer.clear(flag);
  return true;
}

// The same on a slot of the text family, allocated only when something is
// stored.
bool apply_text_code(SpecifiedValues& r, uint8_t TextSlots::*slot, RevertFlag flag, std::string_view value,
                     uint8_t code) {
  // This repeats the refusal test of apply_code on purpose: r.text.edit() below is evaluated as an
  // argument, so by the time apply_code could refuse, the family would already be allocated.
  if (code == kAbsentCode && !is_revert_layer(value)) return false;
  return apply_code(r, r.text.edit().*slot, flag, value, code);
}
// The counterpart of apply_text_code for the decoration family, with the same early test ahead of
// edit().
bool apply_decoration_code(SpecifiedValues& r, uint8_t DecorationSlots::*slot, RevertFlag flag,
                           std::string_view value, uint8_t code) {
  if (code == kAbsentCode && !is_revert_layer(value)) return false;
  return apply_code(r, r.decoration.edit().*slot, flag, value, code);
}

// Inherit / Initial codes by the CSS-wide keyword of a folded value: `a` for
// "unset" and "inherit", `b` for "revert" and "initial" (or as given).
uint8_t wide_code(std::string_view f, uint8_t inherit_code, uint8_t initial_code, bool unset_is_initial,
                  bool revert_is_initial) {
  if (f == "inherit") return inherit_code;
  if (f == "initial") return initial_code;
  // The flags exist because properties differ. decoration_style passes true for both, so "unset"
  // and "revert" give its Initial code 6; skip-ink passes false for both, so they give its Inherit
  // code 3.
  if (f == "unset") return unset_is_initial ? initial_code : inherit_code;
  if (f == "revert") return revert_is_initial ? initial_code : inherit_code;
  // "revert-layer" also ends here. Callers pass the absent code on with the value, and apply_code
  // then recognises the keyword and sets the mark.
  return kAbsentCode;
}

// Stores a decoration value or its pending text, or sets revert-layer.
template <class T>
void decoration_store(SpecifiedValues& r, T DecorationSlots::*slot, std::optional<std::string> DecorationSlots::*pending,
                      RevertFlag flag, std::type_identity_t<T> value, bool revert_layer) {
  // T is deduced from the slot pointer alone, since type_identity_t keeps the value out of
  // deduction. That lets a caller pass a plain DecorationThickness for a slot that is an optional
  // of it.
  DecorationSlots& d = r.decoration.edit();
  d.*slot = std::move(value);
  (d.*pending).reset();
  // Callers pass an empty value together with true for "revert-layer", so the slot ends up cleared
  // and marked.
  r.revert_layer.set(flag, revert_layer);
}
// Keeps a var() text for later. Callers use it for slots whose default-constructed value stands
// for nothing stored; a byte slot would get 0, which is a real code such as "solid" for the
// decoration style.
template <class T>
void decoration_pending(SpecifiedValues& r, T DecorationSlots::*slot, std::optional<std::string> DecorationSlots::*pending,
                        RevertFlag flag, std::string text) {
  DecorationSlots& d = r.decoration.edit();
  d.*slot = T{};
  d.*pending = std::move(text);
  // A pending text is a declaration of its own, so it overrides an earlier "revert-layer".
  r.revert_layer.clear(flag);
}

}  // namespace

// --- White space, wrapping, line breaking, hyphenation ---

bool parse_white_space_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The CSS-wide pairs come from the named constants, while the longhand entries above spell the
  // same codes as numbers. Both forms end up in the same slots.
  static constexpr PairProperty kPair{&TextSlots::white_space,
                                      &TextSlots::text_wrap_mode,
                                      &TextSlots::white_space_pending,
                                      &TextSlots::text_wrap_mode_pending,
                                      RevertFlag::WhiteSpace,
                                      RevertFlag::TextWrapMode,
                                      {kWhiteSpaceInherit, kTextWrapModeInherit},
                                      {kWhiteSpaceInitial, kTextWrapModeInitial},
                                      kWhiteSpaceShorthandMarker};
  // The reader sees the raw value before the CSS-wide keywords are tested. That is harmless,
  // because apply_pair_property drops its answer when one of them matches.
  const std::pair<uint8_t, uint8_t> codes = parse_white_space_keywords(value);
  // The second code is the wrap mode, where the reader uses 2 to say that the value did not match.
  // The same 2 means Inherit once stored, so the test must happen here, before the number can
  // reach the slot.
  return apply_pair_property(r, value, kPair, codes, codes.second != 2);
}

bool parse_text_wrap_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The wrap mode is the first member here but the second one in the white-space pair, so the two
  // tables cannot be swapped or merged.
  static constexpr PairProperty kPair{&TextSlots::text_wrap_mode,
                                      &TextSlots::text_wrap_style,
                                      &TextSlots::text_wrap_mode_pending,
                                      &TextSlots::text_wrap_style_pending,
                                      RevertFlag::TextWrapMode,
                                      RevertFlag::TextWrapStyle,
                                      {kTextWrapModeInherit, kTextWrapStyleInherit},
                                      {kTextWrapModeInitial, kTextWrapStyleInitial},
                                      kTextWrapShorthandMarker};
  const std::pair<uint8_t, uint8_t> codes = parse_text_wrap_shorthand_keywords(value);
  // The test for 2 is on the first code, because that is where the wrap mode sits in this pair.
  return apply_pair_property(r, value, kPair, codes, codes.first != 2);
}

// This longhand writes the slot named white_space, which holds the collapse half of the
// white-space shorthand; the wrap half is left untouched.
bool parse_white_space_collapse_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_keyword_property(r, value, kWhiteSpaceCollapse);
}
bool parse_text_wrap_mode_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_keyword_property(r, value, kTextWrapMode);
}
bool parse_text_wrap_style_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_keyword_property(r, value, kTextWrapStyle);
}
// word-break has no pending text, so a value with var() is refused and an earlier value stays.
bool parse_word_break_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_keyword_property(r, value, kWordBreak);
}
bool parse_line_break_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_keyword_property(r, value, kLineBreak);
}
bool parse_overflow_wrap_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_keyword_property(r, value, kOverflowWrap);
}
bool parse_hyphens_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_keyword_property(r, value, kHyphens);
}

// Two forms of the value are kept side by side: the lowercased one to match keywords and look for
// var(), and the trimmed original for the text, whose letter case must be preserved.
bool parse_hyphenate_character_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  const std::string_view trimmed = trim_unicode_whitespace(value);
  std::string f_storage;
  // The result is a view that may point into f_storage, so the string is declared outside and has
  // to live as long as f.
  const std::string_view f = ascii_lowered(trimmed, f_storage);
  // Stays default-constructed for "revert-layer", the same empty value that is stored beside a
  // pending text.
  HyphenateCharacter v;
  bool revert_layer = false;
  if (f == "auto") v.kind = HyphenateCharacterKind::Auto;
  else if (f == "unset" || f == "revert" || f == "inherit") v.kind = HyphenateCharacterKind::Inherit;
  else if (f == "initial") v.kind = HyphenateCharacterKind::Initial;
  else if (f == "revert-layer") revert_layer = true;
  else if (std::optional<HyphenateCharacter> text = parse_hyphenate_character_text(trimmed)) v = std::move(*text);
  else if (contains_var(f)) {
    // Tried last, after the text reader, so a var() value is kept pending only when it could not
    // be read as a plain string.
    TextSlots& t = r.text.edit();
    t.hyphenate_character = HyphenateCharacter{};
    // Kept in its written case, unlike the pending texts of the keyword properties, since a
    // fallback inside var() may be a string whose letters are shown to the user.
    t.hyphenate_character_pending = std::string(trimmed);
    r.revert_layer.clear(RevertFlag::HyphenateCharacter);
    return true;
  } else {
    return false;
  }
  TextSlots& t = r.text.edit();
  t.hyphenate_character = std::move(v);
  t.hyphenate_character_pending.reset();
  r.revert_layer.set(RevertFlag::HyphenateCharacter, revert_layer);
  return true;
}

// --- Alignment, indentation, spacing, transformation, initial letter ---

bool parse_text_align_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  // No wide_code step comes first, so CSS-wide keywords other than "revert-layer" depend on what
  // parse_text_align_keyword answers for them.
  return apply_text_code(r, &TextSlots::text_align, RevertFlag::TextAlign, value, parse_text_align_keyword(value));
}

bool handle_text_align_last(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  // "unset" follows "inherit" and "revert" follows "initial". The property's own keywords are
  // tried only if none of these matched.
  uint8_t code = wide_code(f, kTextAlignLastInherit, kTextAlignLastInitial, false, true);
  if (code == kAbsentCode) code = parse_text_align_last_keyword(f);
  return apply_text_code(r, &TextSlots::text_align_last, RevertFlag::TextAlignLast, value, code);
}

bool handle_text_transform(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  // The same mapping as for text-align-last: "unset" inherits and "revert" gives Initial.
  uint8_t code = wide_code(f, kTextTransformInherit, kTextTransformInitial, false, true);
  if (code == kAbsentCode) code = parse_text_transform_keyword(f);
  return apply_text_code(r, &TextSlots::text_transform, RevertFlag::TextTransform, value, code);
}

bool parse_text_justify_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_keyword_property(r, value, kTextJustify);
}

bool handle_text_indent(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) {
    // If no text family exists there is nothing to clear, and the mark alone is enough, so the
    // family is not allocated for it.
    if (r.text) r.text.edit().text_indent = TextIndent{};
    r.revert_layer.set(RevertFlag::TextIndent);
    return true;
  }
  // Reading comes first and writing after, so a value that does not read leaves the earlier indent
  // and its mark as they were.
  std::optional<TextIndent> v = parse_text_indent_value(value);
  if (!v) return false;
  r.text.edit().text_indent = *v;
  r.revert_layer.clear(RevertFlag::TextIndent);
  return true;
}

bool parse_letter_word_spacing(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // One handler serves two properties: a name other than "letter-spacing" is taken as word
  // spacing, so it must be registered for these two alone.
  const bool letter = name == "letter-spacing";
  const RevertFlag flag = letter ? RevertFlag::LetterSpacing : RevertFlag::WordSpacing;
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  std::optional<LengthValue> v;
  if (f == "revert-layer") {
    // Clears the one slot that the name selects, and again does so only if the family is already
    // there.
    if (r.text) (letter ? r.text.edit().letter_spacing : r.text.edit().word_spacing).reset();
    r.revert_layer.set(flag);
    return true;
  }
  // "unset" means inherit here because letter and word spacing are inherited properties in CSS,
  // while "revert" is stored as Initial.
  if (f == "unset" || f == "inherit") v = LengthValue::keyword(LengthKind::Inherit);
  else if (f == "revert" || f == "initial") v = LengthValue::keyword(LengthKind::Initial);
  else v = parse_spacing_length(f);
  if (!v) return false;
  (letter ? r.text.edit().letter_spacing : r.text.edit().word_spacing) = *v;
  r.revert_layer.clear(flag);
  return true;
}

bool parse_initial_letter_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  InitialLetter v;
  // "revert-layer" is folded into Normal here and sets no mark, unlike in most handlers around it.
  if (f == "normal" || f == "unset" || f == "initial" || f == "revert" || f == "revert-layer") {
    v.kind = InitialLetterKind::Normal;
  } else if (f == "inherit") {
    v.kind = InitialLetterKind::Inherit;
  } else if (std::optional<InitialLetter> size = parse_initial_letter_size(f)) {
    v = *size;
  } else {
    // A refused value also erases an accepted one of the same block.
    if (r.text) r.text.edit().initial_letter = InitialLetter{};
    return false;
  }
  r.text.edit().initial_letter = v;
  return true;
}

// --- Direction, bidi, writing modes, orientation, vertical alignment ---

bool parse_direction_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The direction slot lies directly in SpecifiedValues, not in a family that is allocated on
  // demand, so apply_code can be called without the early refusal test.
  return apply_code(r, r.direction, RevertFlag::Direction, value, direction_code(value));
}

bool parse_unicode_bidi_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_text_code(r, &TextSlots::unicode_bidi, RevertFlag::UnicodeBidi, value, unicode_bidi_code(value));
}

bool parse_writing_mode_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  apply_text_code(r, &TextSlots::writing_mode, RevertFlag::WritingMode, value, writing_mode_code(value));
  return true;  // an unknown writing mode leaves the slot as it was, and still counts as taken
}

bool parse_text_orientation_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return apply_text_code(r, &TextSlots::text_orientation, RevertFlag::TextOrientation, value,
                         text_orientation_code(value));
}

bool parse_vertical_align_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f = trimmed_lower(value);
  if (f == "revert-layer") {
    // Both the value and the pending text are cleared, otherwise an earlier var() text could still
    // be resolved after "revert-layer".
    if (r.text) {
      TextSlots& t = r.text.edit();
      t.vertical_align.reset();
      t.vertical_align_pending.reset();
    }
    r.revert_layer.set(RevertFlag::VerticalAlign);
    return true;
  }
  std::optional<VerticalAlign> v = parse_vertical_align_keyword_or_length(f);
  // An inherit result is not stored as a value. It is rewritten to the text "inherit" and goes the
  // way of the var() texts, so the slot is empty and the pending text holds the word.
  if (v && v->is_inherit()) v.reset(), f = "inherit";  // resolved with the pending texts
  else if (!v && !contains_var(f)) return false;
  TextSlots& t = r.text.edit();
  // After a value is taken, exactly one of the two members is filled: a length or keyword in
  // vertical_align, or a text in vertical_align_pending.
  t.vertical_align = v;
  if (v) t.vertical_align_pending.reset();
  else t.vertical_align_pending = std::move(f);
  r.revert_layer.clear(RevertFlag::VerticalAlign);
  return true;
}

// --- Decoration and emphasis ---

namespace {

// The colour, thickness and style longhands on a folded value, so that the
// shorthand offers its (already folded) parts without copying them.
bool decoration_color(SpecifiedValues& r, std::string_view f) {
  // An empty text is refused before the colour reader sees it.
  if (f.empty()) return false;
  SlotColor c;
  // The decoration colour is not an inherited property, so "unset" goes with "initial" here,
  // unlike for the emphasis colour further down.
  if (f == "unset" || f == "revert" || f == "initial") c.tag = SlotColorTag::Initial;
  else if (f == "inherit") c.tag = SlotColorTag::Inherit;
  else if (f == "currentcolor") c.tag = SlotColorTag::CurrentColor;
  else if (f == "revert-layer") c.tag = SlotColorTag::Absent;
  else if (std::optional<CssColor> parsed = parse_color(f)) c = slot_colour_over_white(parsed->r, parsed->g, parsed->b, parsed->alpha);
  else if (value_has_var_or_color_mix(f)) {
    // Colour mixes are kept as text as well as var(), because neither could be turned into a fixed
    // colour at this point.
    decoration_pending(r, &DecorationSlots::color, &DecorationSlots::color_pending, RevertFlag::TextDecorationColor,
                       std::string(f));
    return true;
  } else {
    return false;
  }
  // For "revert-layer" the tag is Absent and the last argument is true; for the others the mark is
  // cleared.
  decoration_store(r, &DecorationSlots::color, &DecorationSlots::color_pending, RevertFlag::TextDecorationColor, c,
                   f == "revert-layer");
  return true;
}

bool decoration_style(SpecifiedValues& r, std::string_view f) {
  // The position in this list is the stored code, so "dotted" gives 2. Reordering the list would
  // change the meaning of stored values.
  static constexpr std::string_view kStyles[] = {"solid", "double", "dotted", "dashed", "wavy"};
  // The five styles take 0 to 4, which leaves 5 for Inherit and 6 for Initial. "unset" and
  // "revert" both give 6, as the property is not inherited.
  uint8_t code = wide_code(f, 5, 6, true, true);
  // The loop stops at the first match and does not run at all if a CSS-wide keyword has already
  // given a code.
  for (uint8_t i = 0; i < 5 && code == kAbsentCode; ++i)
    if (f == kStyles[i]) code = i;
  return apply_decoration_code(r, &DecorationSlots::style, RevertFlag::TextDecorationStyle, f, code);
}

bool decoration_thickness(SpecifiedValues& r, std::string_view f) {
  // Empty at the end means "revert-layer" and nothing else, because an unreadable value returns
  // false and a var() text returns true before the store.
  std::optional<DecorationThickness> v;
  if (f == "unset" || f == "revert" || f == "initial") v = DecorationThickness{DecorationThicknessKind::Initial};
  else if (f == "inherit") v = DecorationThickness{DecorationThicknessKind::Inherit};
  else if (f != "revert-layer") {
    if (std::optional<LineThickness> w = parse_line_width(f)) {
      v = DecorationThickness{DecorationThicknessKind::Width, *w};
    } else if (contains_var(f)) {
      decoration_pending(r, &DecorationSlots::thickness, &DecorationSlots::thickness_pending,
                         RevertFlag::TextDecorationThickness, std::string(f));
      return true;
    } else {
      return false;
    }
  }
  decoration_store(r, &DecorationSlots::thickness, &DecorationSlots::thickness_pending,
                   RevertFlag::TextDecorationThickness, v, !v);
  return true;
}

}  // namespace

// The temporary string from trimmed_lower lives until the end of the full expression, so the view
// handed to decoration_color stays valid for the whole call. The next two handlers rely on the
// same rule.
bool parse_text_decoration_color_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return decoration_color(r, trimmed_lower(value));
}

bool parse_text_decoration_style_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return decoration_style(r, trimmed_lower(value));
}

bool parse_text_decoration_thickness_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return decoration_thickness(r, trimmed_lower(value));
}

bool parse_text_decoration_skip_ink_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  // The three keywords take 0 to 2, so Inherit is 3 and Initial 4. For "revert-layer" the code is
  // absent, and apply_decoration_code finds the keyword in the value.
  uint8_t code = f == "auto" ? 0 : f == "none" ? 1 : f == "all" ? 2 : wide_code(f, 3, 4, false, false);
  return apply_decoration_code(r, &DecorationSlots::skip_ink, RevertFlag::TextDecorationSkipInk, value, code);
}

bool parse_text_underline_offset_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f = trimmed_lower(value);
  std::optional<TextUnderlineOffset> v;
  // The underline offset is inherited in CSS, so "unset" and "revert" join "inherit" here, whereas
  // for the thickness they give Initial.
  if (f == "unset" || f == "revert" || f == "inherit") v = TextUnderlineOffset{UnderlineOffsetKind::Inherit};
  else if (f == "initial") v = TextUnderlineOffset{UnderlineOffsetKind::Initial};
  else if (f != "revert-layer") {
    v = parse_underline_offset_length(f);
    if (!v) {
      if (!contains_var(f)) return false;
      // The move of f is the last use of it, as the function returns directly afterwards.
      decoration_pending(r, &DecorationSlots::underline_offset, &DecorationSlots::underline_offset_pending,
                         RevertFlag::TextUnderlineOffset, std::move(f));
      return true;
    }
  }
  decoration_store(r, &DecorationSlots::underline_offset, &DecorationSlots::underline_offset_pending,
                   RevertFlag::TextUnderlineOffset, v, !v);
  return true;
}

bool parse_text_underline_position_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f = trimmed_lower(value);
  TextUnderlinePosition v;
  // The CSS-wide codes 3 and 4 are put in the vertical part alone; the rest of the struct keeps
  // its default.
  if (f == "unset" || f == "revert" || f == "inherit") v.vertical = 3;
  else if (f == "initial") v.vertical = 4;
  else if (f != "revert-layer") {
    std::optional<TextUnderlinePosition> p = parse_underline_position_keywords(f);
    if (!p) {
      if (!contains_var(f)) return false;
      decoration_pending(r, &DecorationSlots::underline_position, &DecorationSlots::underline_position_pending,
                         RevertFlag::TextUnderlinePosition, std::move(f));
      return true;
    }
    v = *p;
  }
  // This slot has no empty optional to test, so "revert-layer" is recognised from f. That works
  // because f is moved from only on the var() path, which has returned.
  decoration_store(r, &DecorationSlots::underline_position, &DecorationSlots::underline_position_pending,
                   RevertFlag::TextUnderlinePosition, v, f == "revert-layer");
  return true;
}

// A lone CSS-wide keyword sets all four longhands at once. Otherwise the line is read first and is
// required, then the parts are offered to the colour, thickness and style longhands, and what no
// part supplies gets its default. A later shorthand thus replaces every longhand set before it.
bool parse_text_decoration_shorthand(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  constexpr RevertFlag kFlags[] = {RevertFlag::TextDecorationLine, RevertFlag::TextDecorationColor,
                                   RevertFlag::TextDecorationThickness, RevertFlag::TextDecorationStyle};
  const bool inherit = f == "inherit";
  if (inherit || f == "unset" || f == "revert" || f == "initial" || f == "revert-layer") {
    const bool revert_layer = f == "revert-layer";
    DecorationSlots& d = r.decoration.edit();
    if (revert_layer) {
      // The four slots are emptied and, in the loop below, all four marks are set, so each
      // longhand reverts on its own.
      d.line = TextDecorationLine{};
      d.color = SlotColor{};
      d.thickness.reset();
      d.style = kAbsentCode;
    } else {
      d.line = TextDecorationLine{inherit ? kTextDecorationInherit : kTextDecorationInitial, 0, 0};
      // The defaults are the same as those filled in at the end of the function for missing parts:
      // currentcolor, Initial thickness and style code 6.
      d.color = SlotColor{SlotColorTag::CurrentColor};
      d.thickness = DecorationThickness{DecorationThicknessKind::Initial};
      d.style = 6;
    }
    // Pending texts of earlier var() declarations must go in both branches. The style has none, as
    // decoration_style refuses var().
    d.color_pending.reset();
    d.thickness_pending.reset();
    for (RevertFlag flag : kFlags) r.revert_layer.set(flag, revert_layer);
    return true;
  }
  std::optional<TextDecorationLine> line = scan_text_decoration_lines(f);
  // Must come before the first write: from the next line on, the longhands are changed one after
  // another and the function no longer refuses.
  if (!line) return false;
  r.decoration.edit().line = *line;
  r.revert_layer.clear(RevertFlag::TextDecorationLine);
  const TopLevelParts parts(f, false);
  // Offers the parts in order until the longhand takes one and stores it itself. This relies on
  // the longhands writing nothing when they refuse. For "underline red 2px" the colour refuses
  // "underline" and takes "red", the thickness takes "2px", and the style finds nothing.
  auto offer = [&](bool (*longhand)(SpecifiedValues&, std::string_view)) {
    for (std::string_view part : parts)
      if (longhand(r, trim_unicode_whitespace(part))) return true;
    return false;
  };
  // A part is not used up when it is taken. In "underline var(--x)" the colour keeps var(--x) as
  // pending text, and the thickness is offered the same part and keeps it too.
  if (!offer(decoration_color))
    decoration_store(r, &DecorationSlots::color, &DecorationSlots::color_pending, RevertFlag::TextDecorationColor,
                     SlotColor{SlotColorTag::CurrentColor}, false);
  if (!offer(decoration_thickness))
    decoration_store(r, &DecorationSlots::thickness, &DecorationSlots::thickness_pending,
                     RevertFlag::TextDecorationThickness,
                     std::optional<DecorationThickness>(DecorationThickness{DecorationThicknessKind::Initial}), false);
  if (!offer(decoration_style)) {
    // Written directly, without decoration_store, because the style has no pending text to reset.
    r.decoration.edit().style = 6;
    r.revert_layer.clear(RevertFlag::TextDecorationStyle);
  }
  return true;
}

bool parse_text_emphasis_style_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  // Inherit is 2 and Initial 3, and the text-emphasis shorthand writes the same two numbers into
  // this slot.
  uint8_t code = wide_code(f, 2, 3, false, true);
  // "revert-layer" is kept away from the keyword reader so that the code stays absent and
  // apply_code sets the mark.
  if (code == kAbsentCode && f != "revert-layer")
    if (std::optional<uint8_t> s = parse_emphasis_style_keywords(f)) code = *s;
  return apply_decoration_code(r, &DecorationSlots::emphasis_style, RevertFlag::TextEmphasisStyle, value, code);
}

bool parse_text_emphasis_color_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  // Left at its default for "revert-layer", which is the empty colour that goes with the mark.
  SlotColor c;
  if (f == "unset" || f == "inherit") c.tag = SlotColorTag::Inherit;
  else if (f == "revert" || f == "initial") c.tag = SlotColorTag::Initial;
  else if (f != "revert-layer") {
    std::optional<SlotColor> parsed = parse_emphasis_color(f);
    // Returns before edit(), so a colour that cannot be read leaves the earlier one in place.
    if (!parsed) return false;
    c = *parsed;
  }
  r.decoration.edit().emphasis_color = c;
  r.revert_layer.set(RevertFlag::TextEmphasisColor, f == "revert-layer");
  return true;
}

bool parse_text_emphasis_position_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  uint8_t code = wide_code(f, 2, 3, false, true);
  if (code == kAbsentCode && f != "revert-layer") {
    // The words may come in either order and words other than these two are ignored. "under left"
    // gives 1 and "over right" gives 0, while "right" alone gives no code and is refused.
    bool under = false, over = false;
    for_each_top_level_whitespace_piece(f, [&](std::string_view part) {
      under = under || part == "under";
      over = over || part == "over";
    });
    // "under" is tested first and so wins if both words are present.
    code = under ? 1 : over ? 0 : kAbsentCode;
  }
  return apply_decoration_code(r, &DecorationSlots::emphasis_position, RevertFlag::TextEmphasisPosition, value, code);
}

// Sorts the parts into colour and style without a fixed order, so "filled red dot" and "red filled
// dot" give the same result. Style and colour are then stored together, after the last point where
// the value can be refused.
bool parse_text_emphasis_shorthand(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  uint8_t style;
  SlotColor colour;
  const bool revert_layer = f == "revert-layer";
  if (f == "unset" || f == "inherit") {
    style = 2, colour.tag = SlotColorTag::Inherit;
  } else if (f == "revert" || f == "initial") {
    style = 3, colour.tag = SlotColorTag::Initial;
  } else if (revert_layer) {
    // The colour keeps its default, so both slots are empty when the marks are set below.
    style = kAbsentCode;
  } else {
    std::optional<SlotColor> found;
    std::string style_text;
    for_each_top_level_whitespace_piece(f, [&](std::string_view part) {
      if (std::optional<SlotColor> c = parse_emphasis_color(part)) {
        // The first colour wins. Later ones are dropped here and do not reach the style text
        // either.
        if (!found) found = c;
        return;
      }
      // The remaining words are joined again with single spaces, so the style reader sees "filled
      // dot" for "filled red dot".
      if (!style_text.empty()) style_text.push_back(' ');
      style_text += part;
    });
    std::optional<uint8_t> s = parse_emphasis_style_keywords(style_text);
    if (!s) return false;
    style = *s;
    // A style without a colour resets the colour to currentcolor, even if text-emphasis-color was
    // set earlier in the block.
    colour = found.value_or(SlotColor{SlotColorTag::CurrentColor});
  }
  DecorationSlots& d = r.decoration.edit();
  d.emphasis_style = style;
  d.emphasis_color = colour;
  r.revert_layer.set(RevertFlag::TextEmphasisStyle, revert_layer);
  r.revert_layer.set(RevertFlag::TextEmphasisColor, revert_layer);
  return true;
}

// --- Shadows and border spacing ---

bool parse_text_shadow_list(SpecifiedValues& r, std::string_view, std::string_view value) {
  // Keywords are compared in place: a long list is not copied to be folded.
  const std::string_view t = trim_unicode_whitespace(value);
  // Stays empty for "revert-layer" alone; the other outcomes either fill it or return.
  std::optional<ShadowList> v;
  if (ascii_eq_ignore_case(t, "unset") || ascii_eq_ignore_case(t, "revert") || ascii_eq_ignore_case(t, "inherit")) {
    v = ShadowList{ShadowListKind::Inherit, {}};
  } else if (ascii_eq_ignore_case(t, "initial")) {
    v = ShadowList{ShadowListKind::Initial, {}};
  } else if (!ascii_eq_ignore_case(t, "revert-layer")) {
    std::optional<std::vector<ShadowSpec>> list = parse_shadow_list_items(value);
    // The lowercased copy is made only on this path, when the list did not read and the text has
    // to be searched for var().
    if (!list) {
      std::string f = trimmed_lower(value);
      if (!contains_var(f)) return false;
      decoration_pending(r, &DecorationSlots::text_shadow, &DecorationSlots::text_shadow_pending,
                         RevertFlag::TextShadow, std::move(f));
      return true;
    }
    v = ShadowList{ShadowListKind::List, std::move(*list)};
  }
  // Read before v is moved into the call, so the mark does not depend on the order in which
  // arguments are evaluated.
  const bool revert_layer = !v;
  decoration_store(r, &DecorationSlots::text_shadow, &DecorationSlots::text_shadow_pending, RevertFlag::TextShadow,
                   std::move(v), revert_layer);
  return true;
}

// Reads one axis of a comma-separated list. For "10px, 20px" on the x axis the parts become "10px
// top" and "20px top", and the x half of each result is kept.
void parse_background_position_axis_list(std::string_view value, bool x_axis, SpecifiedValues& r) {
  std::vector<PositionAxis> axes;
  for_each_top_level_comma_piece(value, [&](std::string_view part) {
    // The other axis is made up so that the part reads as a whole position.
    const std::string text = x_axis ? std::string(part) + " top" : "left " + std::string(part);
    // A part that does not read adds no entry, so the stored list can be shorter than the number
    // of commas suggests.
    if (std::optional<LayerPosition> p = parse_background_position(text)) axes.push_back(x_axis ? p->x : p->y);
  });
  // With nothing read, the earlier list stays and the background family is not allocated.
  if (axes.empty()) return;
  BackgroundSlots& b = r.background.edit();
  (x_axis ? b.positions_x : b.positions_y) = std::move(axes);
}

bool handle_background_position_axis(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // A name other than "background-position-x" is taken as the y axis.
  parse_background_position_axis_list(value, name == "background-position-x", r);
  return true;  // parts that do not read are skipped, and the declaration counts as taken
}

bool handle_border_spacing(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The spacing is kept with the box values, and this handler sets no revert mark; what is
  // accepted is decided by parse_border_spacing_value alone.
  std::optional<BorderSpacing> v = parse_border_spacing_value(value);
  if (!v) return false;
  r.box.edit().border_spacing = *v;
  return true;
}

}  // namespace miraloten::css
