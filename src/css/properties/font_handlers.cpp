// Handlers of the font properties: font, font-family, font-size,
// line-height, font-size-adjust, font-weight, font-style, font-stretch, the
// variant, kerning, feature and synthesis properties, and tab-size.
#include <algorithm>

#include "css/properties/property_handlers.h"
#include "css/syntax/text.h"
#include "css/values/font_keywords.h"

namespace miraloten::css {

namespace {

// A value slot and its pending text: storing one empties the other.
template <class T>
void store_value(std::optional<T>& slot, std::optional<std::string>& pending, T value) {
  slot = std::move(value);
  pending.reset();
}
// The text is taken by value, so that parse_font_shorthand can hand one text to five slots and
// move it into the last.
template <class T>
void store_pending(std::optional<T>& slot, std::optional<std::string>& pending, std::string text) {
  slot.reset();
  pending = std::move(text);
}

// The value parsed from the folded text, or else the folded text kept
// pending when it holds var(); refused otherwise.
template <class T, class Parse>
bool store_or_pending(SpecifiedValues& r, std::string_view value, std::optional<T> FontSlots::*slot,
                      std::optional<std::string> FontSlots::*pending, Parse parse) {
  // The folded text is an owned string because it may end up in the pending slot. It is moved from
  // on the last path alone, after parse and contains_var have read it.
  std::string f = trimmed_lower(value);
  if (std::optional<T> v = parse(f)) {
    // The group is opened for writing after the value has been accepted, so a refused declaration
    // leaves r.font as it was.
    FontSlots& font = r.font.edit();
    store_value(font.*slot, font.*pending, std::move(*v));
    return true;
  }
  if (!contains_var(f)) return false;
  FontSlots& font = r.font.edit();
  store_pending(font.*slot, font.*pending, std::move(f));
  return true;
}

// A byte slot of kerning, ligatures or caps: "revert-layer" is accepted and
// writes nothing; refused at 255.
bool store_code(SpecifiedValues& r, uint8_t FontSlots::*slot, uint8_t code, bool revert_layer) {
  // This test has to come before the next one: css_wide_keyword_code has no code for
  // "revert-layer" and answers 255, which would be refused.
  if (revert_layer) return true;
  if (code == kAbsentCode) return false;
  r.font.edit().*slot = code;
  return true;
}

}  // namespace

// Family names keep their written case, so the folding store_or_pending is not used here. The
// var() test comes first because the list parser takes nearly any text as a name: "var(--x)" would
// be stored as a family called that.
bool parse_font_family_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  const std::string_view trimmed = trim_unicode_whitespace(value);
  if (contains_var(trimmed)) {
    FontSlots& font = r.font.edit();
    store_pending(font.family, font.family_pending, std::string(trimmed));
    return true;
  }
  std::optional<FontFamilyValue> v = parse_font_family_value(trimmed);
  if (!v) return false;
  FontSlots& font = r.font.edit();
  store_value(font.family, font.family_pending, std::move(*v));
  return true;
}

bool parse_font_shorthand(SpecifiedValues& r, std::string_view, std::string_view value) {
  const std::string_view trimmed = trim_unicode_whitespace(value);
  std::optional<FontShorthandValue> v = read_font_shorthand(trimmed);
  if (!v) {
    if (!contains_var(trimmed)) return false;
    // The marker in front sets this text apart from a longhand's pending text, which is stored
    // without it. All five slots get the whole shorthand, since no part of it can be told apart
    // yet.
    std::string text = std::string(kFontShorthandMarker) + std::string(trimmed);
    FontSlots& font = r.font.edit();
    store_pending(font.style, font.style_pending, text);
    store_pending(font.weight, font.weight_pending, text);
    store_pending(font.size, font.size_pending, text);
    store_pending(font.line_height, font.line_height_pending, text);
    store_pending(font.family, font.family_pending, std::move(text));
    return true;
  }
  FontSlots& font = r.font.edit();
  // Tells a shorthand that is one CSS-wide or system keyword from one that merely contains such a
  // word. "inherit 12px serif" has an inherited weight but an absolute size, so it fails both
  // tests below and takes the last branch.
  auto all_are = [&](FontSizeKind s, LineHeightKind l, FontWeightKind w, FontFamilyKind f) {
    return v->size.kind == s && v->line_height.kind == l && v->weight.kind == w && v->families.kind == f;
  };
  uint8_t reset_code;  // of kerning, ligatures and caps
  if (all_are(FontSizeKind::Initial, LineHeightKind::Initial, FontWeightKind::Initial, FontFamilyKind::Initial)) {
    // The reset codes are those of css_wide_keyword_code: 3 for initial, 2 for inherit.
    reset_code = 3;
    font.size_adjust = FontSizeAdjust{FontSizeAdjustKind::Initial};
    font.stretch = FontStretch{FontStretchKind::Initial};
    font.style = FontStyle{FontStyleKind::Normal};
  } else if (all_are(FontSizeKind::Inherit, LineHeightKind::Inherit, FontWeightKind::Inherit,
                     FontFamilyKind::Inherit)) {
    reset_code = 2;
    font.size_adjust = FontSizeAdjust{FontSizeAdjustKind::Inherit};
    font.stretch = FontStretch{FontStretchKind::Inherit};
    font.style.reset();  // the style slot has no Inherit of its own
  } else {
    // An ordinary shorthand has no syntax for size-adjust, stretch, kerning or ligatures, so these
    // go back to initial. Caps does too: the body parser accepts "small-caps" but records nothing
    // for it.
    reset_code = 3;
    font.size_adjust = FontSizeAdjust{FontSizeAdjustKind::Initial};
    font.stretch = FontStretch{FontStretchKind::Initial};
    font.style = v->style;
  }
  font.kerning = font.ligatures = font.caps = reset_code;
  font.weight = v->weight;
  font.size = v->size;
  font.line_height = v->line_height;
  font.family = std::move(v->families);
  // The slots above were written directly and not through store_value, so the pending texts must
  // be emptied by hand. Otherwise the text of an earlier var() declaration would stay beside the
  // new value.
  font.style_pending.reset();
  font.weight_pending.reset();
  font.size_pending.reset();
  font.line_height_pending.reset();
  font.family_pending.reset();
  return true;
}

// Stores the size unresolved: "2em" is kept as a factor of 2 and "16px" as 12 points, while
// CSS-wide words become kinds of their own and do not empty the slot.
bool parse_font_size_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_or_pending(r, value, &FontSlots::size, &FontSlots::size_pending,
                          [](std::string_view f) { return parse_font_size_keyword_or_length(f); });
}

bool parse_line_height_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_or_pending(r, value, &FontSlots::line_height, &FontSlots::line_height_pending,
                          [](std::string_view f) { return parse_line_height_length(f); });
}

bool parse_font_weight_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_or_pending(r, value, &FontSlots::weight, &FontSlots::weight_pending,
                          [](std::string_view f) { return parse_font_weight_number_or_keyword(f); });
}

// "revert-layer" has to be caught here, because the value parser does not know the word and would
// refuse it. No text is kept pending for this property.
bool parse_font_size_adjust(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) return true;
  std::optional<FontSizeAdjust> v = parse_font_size_adjust_value(value);
  if (!v) return false;
  r.font.edit().size_adjust = *v;
  return true;
}

// Inherit is expressed by an empty style slot, as FontStyle has no kind for it. The four words
// therefore clear both the value and the pending text, and if r.font is absent there is nothing to
// clear.
bool parse_font_style_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f = trimmed_lower(value);
  if (f == "inherit" || f == "unset" || f == "revert" || f == "revert-layer") {
    if (r.font) {
      FontSlots& font = r.font.edit();
      font.style.reset();
      font.style_pending.reset();
    }
    return true;
  }
  if (f == "initial") {
    FontSlots& font = r.font.edit();
    // After "oblique 20deg" the stored angle is 2000 (hundredths of a degree), and "initial" then
    // gives Normal with 2000. An empty slot takes the default angle.
    const int16_t angle = font.style ? font.style->angle : kDefaultObliqueAngle;  // the angle stays
    store_value(font.style, font.style_pending, FontStyle{FontStyleKind::Normal, angle});
    return true;
  }
  return store_or_pending(r, f, &FontSlots::style, &FontSlots::style_pending,
                          [](std::string_view t) { return parse_font_style(t); });
}

bool parse_font_stretch_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  // The view may point into f_storage, so the two must live equally long.
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  if (f == "revert-layer") return true;
  FontStretch stretch;
  if (f == "inherit" || f == "unset" || f == "revert") {
    stretch.kind = FontStretchKind::Inherit;
  } else if (f == "initial") {
    stretch.kind = FontStretchKind::Initial;
  } else if (std::optional<uint16_t> v = parse_font_stretch_keyword(f)) {
    // The keyword branch sets the value alone and relies on the default kind of FontStretch.
    stretch.value = *v;
  } else {
    return false;
  }
  r.font.edit().stretch = stretch;
  return true;
}

bool parse_font_kerning_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  // Codes of the kerning slot: 0 none, 1 auto or normal, 2 inherit, 3 initial; 255 is refused in
  // store_code.
  const uint8_t code = f == "auto" || f == "normal" ? 1 : f == "none" ? 0 : css_wide_keyword_code(f);
  return store_code(r, &FontSlots::kerning, code, f == "revert-layer");
}

bool parse_font_variant_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  if (f == "revert-layer") return true;
  // ligatures starts as absent, meaning "leave the slot alone". caps has no start value, so each
  // branch that goes on must set it.
  uint8_t ligatures = kAbsentCode, caps;
  if (f == "normal") {
    ligatures = 1, caps = 0;
  } else if (f == "small-caps") {
    caps = 1;
  } else if (const uint8_t k = css_wide_keyword_code(f); k != kAbsentCode) {
    ligatures = caps = k;
  } else {
    return false;
  }
  FontSlots& font = r.font.edit();
  font.caps = caps;
  // "small-caps" says nothing of ligatures, so an earlier choice survives it, while "normal" and
  // the CSS-wide words reset both slots.
  if (ligatures != kAbsentCode) font.ligatures = ligatures;
  return true;
}

bool parse_font_variant_caps(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  // Here "normal" is 0, unlike in the kerning and ligatures slots, where it is 1.
  const uint8_t code = f == "normal" ? 0 : f == "small-caps" ? 1 : css_wide_keyword_code(f);
  return store_code(r, &FontSlots::caps, code, f == "revert-layer");
}

bool parse_font_variant_ligatures(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  uint8_t code;
  if (f == "normal") {
    code = 1;
  } else if (f == "none" || f == "no-common-ligatures") {
    code = 0;
  } else {
    // A list of words turns ligatures on when one of them is "common-ligatures": "common-ligatures
    // discretionary-ligatures" gives 1.
    bool common = false;
    size_t i = 0;
    while (i < f.size()) {
      if (size_t ws = white_space_length_at(f, i)) {
        i += ws;
        continue;
      }
      const size_t start = i;
      while (i < f.size() && !white_space_length_at(f, i)) i += utf8_char_len(f, i);
      // The whole word is compared, so the tail of "no-common-ligatures" does not count as a
      // match.
      common = common || std::string_view(f).substr(start, i - start) == "common-ligatures";
    }
    code = common ? 1 : css_wide_keyword_code(f);
  }
  return store_code(r, &FontSlots::ligatures, code, f == "revert-layer");
}

// Reads the "liga" feature and no other, and writes the same slot as font-variant-ligatures, so
// the later declaration of the two wins.
bool parse_font_feature_settings(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f = trimmed_lower(value);
  if (f == "revert-layer") return true;
  uint8_t code = f == "normal" ? 1 : css_wide_keyword_code(f);
  if (code == kAbsentCode) {
    // With one kind of quote the searches below need a single spelling: 'liga' 0, 'kern' 1 is
    // searched as "liga" 0, "kern" 1 and gives code 0.
    std::replace(f.begin(), f.end(), '\'', '"');
    if (f.find("\"liga\"") == std::string::npos) return false;
    code = f.find("\"liga\" 0") != std::string::npos || f.find("\"liga\" off") != std::string::npos ? 0 : 1;
  }
  r.font.edit().ligatures = code;
  return true;
}

bool handle_font_synthesis(SpecifiedValues& r, std::string_view name, std::string_view value) {
  std::optional<SynthesisCodes> codes = parse_font_synthesis(name, value);
  if (!codes) return false;
  FontSlots& font = r.font.edit();
  // An absent code means that the declaration says nothing of that slot, so a longhand leaves the
  // other three and their flags alone. Where a code is written, the revert flag is updated with it
  // and follows the latest declaration.
  auto put = [&](uint8_t FontSlots::*slot, uint8_t code, uint8_t revert_code, RevertFlag flag) {
    if (code == kAbsentCode) return;
    font.*slot = code;
    r.revert_layer.set(flag, code == revert_code);
  };
  put(&FontSlots::synthesis_weight, codes->weight, kSynthesisRevertLayer, RevertFlag::FontSynthesisWeight);
  // Style is compared with a revert code of its own, because parse_font_synthesis makes its
  // keyword codes one higher than the others.
  put(&FontSlots::synthesis_style, codes->style, kSynthesisStyleRevertLayer, RevertFlag::FontSynthesisStyle);
  put(&FontSlots::synthesis_small_caps, codes->small_caps, kSynthesisRevertLayer, RevertFlag::FontSynthesisSmallCaps);
  put(&FontSlots::synthesis_position, codes->position, kSynthesisRevertLayer, RevertFlag::FontSynthesisPosition);
  return true;
}

// The value lives in r.text, not r.font. Value and revert flag exclude each other: "revert-layer"
// empties the slot and sets the flag, and a value that reads fills the slot and clears the flag.
bool handle_tab_size(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) {
    if (r.text) r.text.edit().tab_size.reset();
    r.revert_layer.set(RevertFlag::TabSize);
    return true;
  }
  std::optional<TabSize> v = parse_tab_size(value);
  if (!v) return false;
  r.text.edit().tab_size = *v;
  r.revert_layer.clear(RevertFlag::TabSize);
  return true;
}

}  // namespace miraloten::css
