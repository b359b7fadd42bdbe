/*
 * Turns the text of background, mask and image-placement values into enums and small structs.
 * Keyword readers fold the text to lower case in a fixed buffer and compare it with literals,
 * while the repeat, size and position readers lower the whole text and cut it into words. One
 * template serves the comma-list readers by running a component reader on each top-level piece. No
 * state is shared between calls; the main care is lifetime, since folded keywords and words are
 * views into storage local to the reader.
 */
#include "css/properties/layer_values.h"

#include <array>
#include <cmath>
#include <string>

#include "css/syntax/text.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// The trimmed text in lower case, in a small buffer; empty when it does not
// fit (no keyword is that long).
struct Lower {
  // Filled up to n and not zero-terminated, so it is read through view(). The longest keyword
  // compared with it, "destination-over", takes 16 of the 32 bytes.
  char buf[32];
  size_t n = 0;
  explicit Lower(std::string_view text) {
    text = trim_unicode_whitespace(text);
    // Returning before n is set keeps the view empty, and an empty view equals none of the
    // keywords.
    if (text.size() > sizeof buf) return;
    for (size_t i = 0; i < text.size(); ++i) buf[i] = ascii_lower(text[i]);
    n = text.size();
  }
  // The result points into this object, so readers hold the Lower in a named local for as long as
  // they compare.
  std::string_view view() const { return {buf, n}; }
};

// Compares exactly, so the caller passes words already in lower case.
std::optional<RepeatStyle> repeat_word(std::string_view w) {
  if (w == "repeat") return RepeatStyle::Repeat;
  if (w == "no-repeat") return RepeatStyle::NoRepeat;
  if (w == "space") return RepeatStyle::Space;
  if (w == "round") return RepeatStyle::Round;
  return std::nullopt;
}

// Words split at runs of Unicode white space (parentheses not considered),
// trimmed; up to out.size() kept, all counted.
size_t unicode_words(std::string_view text, std::span<std::string_view> out) {
  // With room for two words, "a b c" stores a and b but returns 3, which lets callers refuse extra
  // words without a larger buffer.
  size_t count = 0, i = 0;
  while (i < text.size()) {
    while (size_t n = white_space_length_at(text, i)) i += n;
    // Trailing white space ends the scan here; without this an empty word would be counted.
    if (i >= text.size()) break;
    const size_t start = i;
    while (i < text.size() && !white_space_length_at(text, i)) ++i;
    if (count < out.size()) out[count] = text.substr(start, i - start);
    ++count;
  }
  return count;
}

template <class T, class Read>
std::vector<T> read_list(std::string_view text, Read read) {
  std::vector<T> out;
  // Sized once: a long list grown by doubling holds up to twice its items.
  out.reserve(split_top_level_commas_into(text, {}));
  for_each_top_level_comma_piece(text, [&](std::string_view item) {
    // Order is kept but positions close up: "border-box, junk, content-box" gives two entries,
    // with ContentBox at index 1.
    if (auto v = read(item)) out.push_back(std::move(*v));
  });
  return out;
}

}  // namespace

bool simple_length_not_negative(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Absolute: return v.absolute_pt() >= Pt();
    case LengthKind::Percent:
    case LengthKind::Em:
    case LengthKind::Rem: return v.number() >= 0.0f;
    // Keyword kinds such as Auto carry no sign to test.
    default: return true;
  }
}

// CSS-wide keywords are not read here, so "initial" gives nothing, unlike in
// parse_attachment_keyword.
std::optional<BackgroundBox> parse_box_keyword(std::string_view text) {
  const Lower l(text);
  const std::string_view t = l.view();
  if (t == "border-box") return BackgroundBox::BorderBox;
  if (t == "padding-box") return BackgroundBox::PaddingBox;
  if (t == "content-box") return BackgroundBox::ContentBox;
  return std::nullopt;
}

std::optional<BackgroundAttachment> parse_attachment_keyword(std::string_view text) {
  const Lower l(text);
  const std::string_view t = l.view();
  // Scroll is the initial value, so the resetting keywords need no marker of their own. "inherit"
  // is not among them and gives nothing.
  if (t == "scroll" || t == "initial" || t == "unset" || t == "revert" || t == "revert-layer")
    return BackgroundAttachment::Scroll;
  if (t == "fixed") return BackgroundAttachment::Fixed;
  if (t == "local") return BackgroundAttachment::Local;
  return std::nullopt;
}

std::optional<RepeatPair> parse_repeat_pair(std::string_view text) {
  // The lowered text and the words cut from it may point into this string, so it has to outlive
  // them.
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower.empty()) return std::nullopt;
  // The axis forms are tested before the split, since repeat_word does not know them; "repeat-x
  // round" therefore gives nothing.
  if (lower == "repeat-x" || lower == "repeat-inline") return RepeatPair{RepeatStyle::Repeat, RepeatStyle::NoRepeat};
  if (lower == "repeat-y" || lower == "repeat-block") return RepeatPair{RepeatStyle::NoRepeat, RepeatStyle::Repeat};
  std::array<std::string_view, 2> words;
  const size_t n = unicode_words(lower, words);
  // The count covers words beyond the two stored, so "space round space" is refused here rather
  // than cut short.
  if (n < 1 || n > 2) return std::nullopt;
  auto x = repeat_word(words[0]);
  // A single word serves both axes: "space" gives {Space, Space}, while "round no-repeat" gives x
  // Round and y NoRepeat.
  auto y = n == 2 ? repeat_word(words[1]) : x;
  if (!x || !y) return std::nullopt;
  return RepeatPair{*x, *y};
}

std::optional<BackgroundSize> parse_background_size(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower.empty()) return std::nullopt;
  if (lower == "contain") return BackgroundSize{{}, {}, BackgroundSize::Kind::Contain};
  if (lower == "cover") return BackgroundSize{{}, {}, BackgroundSize::Kind::Cover};
  std::array<std::string_view, 2> words;
  const size_t n = unicode_words(lower, words);
  if (n < 1 || n > 2) return std::nullopt;
  BackgroundSize out;
  for (size_t i = 0; i < n; ++i) {
    // The word "auto" leaves this default-constructed and skips both the length reader and the
    // sign check. With one word, as in "50%", height is not assigned at all and keeps its default.
    LengthValue v;
    if (words[i] != "auto") {
      auto len = parse_length_px_default(words[i]);
      // One negative or unreadable word refuses the whole value: "10px -5%" gives nothing, not a
      // width alone.
      if (!len || !simple_length_not_negative(*len)) return std::nullopt;
      v = *len;
    }
    (i == 0 ? out.width : out.height) = v;
  }
  return out;
}

// Logical names map to fixed physical sides: "inline-start" is left and "block-end" is bottom,
// whatever the writing direction, which this function does not see.
std::optional<SideKeyword> classify_side_keyword(std::string_view t) {
  if (t == "left" || t == "x-start" || t == "inline-start") return SideKeyword{true, PositionAnchor::Start};
  if (t == "right" || t == "x-end" || t == "inline-end") return SideKeyword{true, PositionAnchor::End};
  if (t == "top" || t == "y-start" || t == "block-start") return SideKeyword{false, PositionAnchor::Start};
  if (t == "bottom" || t == "y-end" || t == "block-end") return SideKeyword{false, PositionAnchor::End};
  return std::nullopt;
}

std::optional<LayerPosition> parse_background_position(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(text, lower_storage);
  std::vector<std::string_view> tokens;
  {
    std::array<std::string_view, 8> few;
    const size_t n = unicode_words(lower, few);
    // The count n covers every word, but few holds at most eight. Past that, the text is scanned
    // again into a vector of the exact size.
    if (n <= few.size()) {
      tokens.assign(few.begin(), few.begin() + n);
    } else {
      tokens.resize(n);
      unicode_words(lower, tokens);
    }
  }
  if (tokens.empty()) return std::nullopt;
  const PositionAxis centered{PositionAnchor::Center, LengthValue::absolute(Pt())};
  const PositionAxis start{};
  if (tokens.size() == 1) {
    const std::string_view t = tokens[0];
    if (t == "center") return LayerPosition{centered, centered};
    if (auto side = classify_side_keyword(t)) {
      // A lone side fixes its own axis and centres the other: "top" gives x Center and y Start 0.
      const PositionAxis axis{side->anchor, LengthValue::absolute(Pt())};
      return side->horizontal ? LayerPosition{axis, centered} : LayerPosition{centered, axis};
    }
    auto len = parse_length_px_default(t);
    if (!len) return std::nullopt;
    // A lone length is horizontal: "20%" gives x Start 20% and y Center.
    return LayerPosition{{PositionAnchor::Start, *len}, centered};
  }
  std::optional<PositionAxis> x, y;
  // Places tokens that name no axis: "10px 20px" gives x 10px and y 20px. In "top center" the side
  // has already set y, so center goes to x.
  auto fill_first_unset = [&](const PositionAxis& axis) {
    if (!x)
      x = axis;
    else if (!y)
      y = axis;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (auto side = classify_side_keyword(t)) {
      LengthValue offset = LengthValue::absolute(Pt());
      // With two tokens, a length after a side belongs to the other axis: "left 10px" gives x
      // Start 0 and y Start 10px. From three tokens on it is the side's own offset: "right 10px
      // bottom 5px" gives x End 10px and y End 5px.
      if (tokens.size() >= 3 && i + 1 < tokens.size())
        if (auto len = parse_length_px_default(tokens[i + 1])) {
          offset = *len;
          // Steps over the offset, which would otherwise be read again as a position of its own. A
          // next token that is no length stays for the next turn: "right top 5px" puts 5px on y.
          ++i;
        }
      (side->horizontal ? x : y) = PositionAxis{side->anchor, offset};
    } else if (t == "center") {
      fill_first_unset(centered);
    } else {
      auto len = parse_length_px_default(t);
      if (!len) return std::nullopt;
      fill_first_unset(PositionAxis{PositionAnchor::Start, *len});
    }
  }
  return LayerPosition{x.value_or(start), y.value_or(start)};
}

std::vector<BackgroundBox> parse_box_keyword_list(std::string_view text) {
  return read_list<BackgroundBox>(text, parse_box_keyword);
}
std::vector<RepeatPair> parse_repeat_list(std::string_view text) {
  return read_list<RepeatPair>(text, parse_repeat_pair);
}
std::vector<BackgroundSize> parse_background_size_list(std::string_view text) {
  return read_list<BackgroundSize>(text, parse_background_size);
}
std::vector<LayerPosition> parse_position_layer_list(std::string_view text) {
  return read_list<LayerPosition>(text, parse_background_position);
}

std::optional<MaskComposite> parse_mask_composite_keyword(std::string_view text, bool webkit) {
  const Lower l(text);
  const std::string_view t = l.view();
  if (t == "add" || t == "source-over") return MaskComposite::Add;
  if (t == "subtract") return MaskComposite::Subtract;
  if (t == "intersect" || t == "source-in") return MaskComposite::Intersect;
  if (t == "exclude" || t == "xor") return MaskComposite::Exclude;
  // These names count just when the flag is set; "xor", "source-over" and "source-in" are accepted
  // above either way.
  if (webkit) {
    if (t == "source-out") return MaskComposite::DestinationOut;
    if (t == "destination-over") return MaskComposite::Add;
    if (t == "destination-in") return MaskComposite::Intersect;
    if (t == "destination-out") return MaskComposite::Subtract;
  }
  return std::nullopt;
}

std::optional<ObjectFitValue> parse_object_fit_value(std::string_view text) {
  const Lower l(text);
  const std::string_view t = l.view();
  if (t == "fill") return ObjectFit::Fill;
  if (t == "contain") return ObjectFit::Contain;
  if (t == "cover") return ObjectFit::Cover;
  if (t == "none") return ObjectFit::None;
  if (t == "scale-down") return ObjectFit::ScaleDown;
  if (t == "inherit") return WideMarker::Inherit;
  // "unset" reads as Initial here, while parse_object_position_value reads it as Inherit.
  if (t == "initial" || t == "unset" || t == "revert" || t == "revert-layer") return WideMarker::Initial;
  return std::nullopt;
}

std::optional<ObjectPositionValue> parse_object_position_value(std::string_view text) {
  // Serves the CSS-wide keywords alone. A position too long for the buffer leaves t empty, matches
  // none of them and reaches parse_background_position with its full text.
  const Lower l(text);
  const std::string_view t = l.view();
  if (t == "inherit" || t == "unset") return WideMarker::Inherit;
  if (t == "initial" || t == "revert" || t == "revert-layer") return WideMarker::Initial;
  if (auto p = parse_background_position(text)) return *p;
  return std::nullopt;
}

// Takes one word: "stretch round" matches nothing, so a pair has to be split before the call.
std::optional<BorderImageRepeat> parse_border_image_repeat_keyword(std::string_view word) {
  const Lower l(word);
  const std::string_view t = l.view();
  if (t == "stretch") return BorderImageRepeat::Stretch;
  if (t == "repeat") return BorderImageRepeat::Repeat;
  if (t == "round") return BorderImageRepeat::Round;
  if (t == "space") return BorderImageRepeat::Space;
  return std::nullopt;
}

std::optional<ImageRendering> parse_image_rendering(std::string_view text) {
  const Lower l(text);
  const std::string_view t = l.view();
  if (t == "auto" || t == "smooth" || t == "high-quality") return ImageRendering::Auto;
  if (t == "pixelated" || t == "crisp-edges") return ImageRendering::Pixelated;
  if (t == "inherit" || t == "unset") return ImageRendering::Inherit;
  if (t == "initial" || t == "revert" || t == "revert-layer") return ImageRendering::Initial;
  return std::nullopt;
}

std::optional<TransformBox> parse_transform_box_keyword(std::string_view text) {
  const Lower l(text);
  const std::string_view t = l.view();
  // These names fold into one result, so a caller cannot tell "view-box" from "border-box"
  // afterwards.
  if (t == "border-box" || t == "fill-box" || t == "view-box" || t == "stroke-box") return TransformBox::BorderBox;
  if (t == "content-box") return TransformBox::ContentBox;
  if (t == "inherit") return TransformBox::Inherit;
  if (t == "initial" || t == "unset" || t == "revert" || t == "revert-layer") return TransformBox::Initial;
  return std::nullopt;
}

}  // namespace miraloten::css
