// The handlers of the colour and image properties: color, display, the
// background family, the mask family, border-image and mask-border,
// object-fit, object-position, image-rendering and transform-box.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/inline_list.h"
#include "css/properties/border_image.h"
#include "css/properties/display.h"
#include "css/properties/layer_values.h"
#include "css/properties/property_handlers.h"
#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/image.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// Gives an owned string, so the result stays valid after the value's own text is gone. Use it for
// keyword tests only: the case of url() text is lost in the copy.
std::string lower_trimmed(std::string_view value) { return ascii_lowercase(trim_unicode_whitespace(value)); }

// url(), image-set() or a gradient ("none" is the callers' own test).
std::optional<CssImage> image_token(std::string_view token) {
  // The readers run in turn and the first that accepts the token wins. The conic reader's answer
  // is returned as it is, so an empty result means that none of the five could read the token.
  if (auto v = parse_css_url(token)) return v;
  if (auto v = parse_image_set(token)) return v;
  if (auto v = parse_linear_gradient_function(token)) return v;
  if (auto v = parse_radial_gradient_function(token)) return v;
  return parse_conic_gradient(token);
}

// The repeat keywords, in any letter case.
bool is_repeat_keyword(std::string_view token) {
  // The length picks the few keywords worth comparing, so most other words are refused without a
  // comparison. A new keyword has to go under the case of its own length, or it is never matched.
  switch (token.size()) {
    case 5: return ascii_eq_ignore_case(token, "space") || ascii_eq_ignore_case(token, "round");
    case 6: return ascii_eq_ignore_case(token, "repeat");
    case 8: return ascii_eq_ignore_case(token, "repeat-x") || ascii_eq_ignore_case(token, "repeat-y");
    case 9: return ascii_eq_ignore_case(token, "no-repeat");
    case 12: return ascii_eq_ignore_case(token, "repeat-block");
    case 13: return ascii_eq_ignore_case(token, "repeat-inline");
    default: return false;
  }
}

// The tokens of one layer part, the first few kept inline (a layer rarely
// has more than four of a kind).
class LayerTokens {
 public:
  // The fifth token copies the four inline ones into the vector, which from then on holds them
  // all. Only views are kept, so the text they point into has to outlive this object.
  void push_back(std::string_view t) {
    if (size_ < kInline) inline_[size_] = t;
    else {
      // The vector is empty only when the fifth token arrives; from the sixth on the inline tokens
      // are already in it and must not be copied again.
      if (more_.empty()) more_.assign(inline_, inline_ + kInline);
      more_.push_back(t);
    }
    ++size_;
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // The total count, not the index, decides where to read: with five tokens even token 0 comes
  // from the vector. The index is not checked against size().
  std::string_view operator[](size_t i) const { return size_ <= kInline ? inline_[i] : more_[i]; }

 private:
  static constexpr size_t kInline = 4;
  std::string_view inline_[kInline];
  std::vector<std::string_view> more_;
  size_t size_ = 0;
};

// The tokens joined by single spaces: the token itself when there is one.
std::string_view join(const LayerTokens& tokens, std::string& storage) {
  // The result points either into the token's own text or into `storage`, so both have to stay
  // alive and unchanged while it is used. No tokens give an empty view.
  if (tokens.size() == 1) return tokens[0];
  storage.clear();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) storage += ' ';
    storage += tokens[i];
  }
  return storage;
}

// The tokens of one layer: those before the slash, then those after it.
struct LayerToken {
  // A view into the layer's text, not a copy.
  std::string_view text;
  bool after_slash = false;
};

// Calls f(token) for each token of a layer, in order; false (and no call)
// for a layer with two or more slashes. The slash splits outside
// parentheses, the tokens are its parts' top-level pieces between white
// space.
template <class F>
bool for_each_layer_token(std::string_view layer, F&& f) {
  // Both parts are cut before f is called for the first time. The background reader depends on
  // this, since its callback writes colours straight into the record and a refused layer must
  // leave no trace there.
  std::string_view parts[2];
  size_t count = 0, depth = 0, start = 0;
  for (size_t i = 0; i < layer.size(); ++i) {
    const char c = layer[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // The depth is unsigned, so a stray ")" must not take it below zero: it would wrap to a huge
      // number and hide each later slash.
      if (depth > 0) --depth;
    } else if (c == '/' && depth == 0) {
      if (count == 2) return false;
      // An empty first part still takes its place. For "/ cover" parts[0] is empty and parts[1] is
      // "cover", so the token is rightly reported as coming after the slash.
      parts[count++] = trim_unicode_whitespace(layer.substr(start, i - start));
      start = i + 1;
    }
  }
  if (std::string_view last = trim_unicode_whitespace(layer.substr(start)); !last.empty()) {
    if (count == 2) return false;
    parts[count++] = last;
  }
  for (size_t p = 0; p < count; ++p)
    for_each_top_level_space_piece(parts[p], [&](std::string_view t) { f(LayerToken{t, p == 1}); });
  return true;
}

// The parts of a layer that background and mask complete the same way.
struct LayerCommon {
  // These are views into the layer being read, so the read_ methods have to be called before that
  // layer's text goes away.
  LayerTokens position, size, repeat;
  std::vector<BackgroundBox> boxes;

  // With no position tokens, or with tokens the position reader refuses, the layer gets the
  // default position. The layer itself is kept and still adds its entry to the list; size and
  // repeat below follow the same rule.
  LayerPosition read_position() const {
    if (position.empty()) return {};
    std::string storage;
    return parse_background_position(join(position, storage)).value_or(LayerPosition{});
  }
  BackgroundSize read_size() const {
    if (size.empty()) return {};
    std::string storage;
    return parse_background_size(join(size, storage)).value_or(BackgroundSize{});
  }
  RepeatPair read_repeat() const {
    if (repeat.empty()) return {};
    std::string storage;
    return parse_repeat_pair(join(repeat, storage)).value_or(RepeatPair{});
  }
  // Origin and clip: none given, one for both, or the first two.
  std::pair<BackgroundBox, BackgroundBox> read_boxes(BackgroundBox default_origin) const {
    // The default origin is passed in because background starts at the padding box and mask at the
    // border box, while the clip starts at the border box for both. A single "content-box" sets
    // origin and clip alike; a third box is ignored.
    if (boxes.empty()) return {default_origin, BackgroundBox::BorderBox};
    if (boxes.size() == 1) return {boxes[0], boxes[0]};
    return {boxes[0], boxes[1]};
  }
};

// --- Backgrounds.

// One-item lists of the values a layer most often has, made once and shared
// by every record that holds one (a shared list is cloned before a change).
template <class T, size_t N>
class CommonLists {
 public:
  // Each list gets exactly one item, which is what lets find() call front() without an emptiness
  // test.
  explicit CommonLists(const std::array<T, N>& items) {
    for (size_t i = 0; i < N; ++i) lists_[i] = SharedList<T>{items[i]};
  }
  // A linear search by value, meant for a handful of items. The pointer leads into this object and
  // is valid only as long as it lives; the tables below are function statics, so theirs last for
  // the rest of the program.
  const SharedList<T>* find(const T& item) const {
    for (const SharedList<T>& l : lists_)
      if (l.front() == item) return &l;
    return nullptr;
  }

 private:
  std::array<SharedList<T>, N> lists_;
};

template <class T, size_t N>
CommonLists(const std::array<T, N>&) -> CommonLists<T, N>;

// Counts through all pairs of the style values 0 to 3: i = 6 gives 6 / 4 = 1 and 6 % 4 = 2, so
// entry 6 pairs style 1 with style 2. Changing the number of styles means changing the 4 and the
// 16 together.
constexpr std::array<RepeatPair, 16> every_repeat_pair() {
  std::array<RepeatPair, 16> out{};
  for (size_t i = 0; i < 16; ++i) out[i] = RepeatPair{RepeatStyle(i / 4), RepeatStyle(i % 4)};
  return out;
}

// Built on the first call and kept; the language makes the initialisation of a local static safe
// between threads. The other tables below work the same way.
const auto& common_images() {
  static const CommonLists lists(std::array<CssImage, 1>{image::None{}});
  return lists;
}
// Holds the value-initialised position, the same one LayerCommon::read_position gives a layer
// without position tokens, so a single layer of that sort finds its list here.
const auto& common_positions() {
  static const CommonLists lists(std::array<LayerPosition, 1>{});
  return lists;
}
const auto& common_sizes() {
  static const CommonLists lists(std::array<BackgroundSize, 1>{});
  return lists;
}
// Holds all 16 pairs, so whichever pair of styles a single layer has, its list is already there.
const auto& common_repeats() {
  static const CommonLists lists(every_repeat_pair());
  return lists;
}
const auto& common_attachments() {
  static const CommonLists lists(std::array<BackgroundAttachment, 3>{
      BackgroundAttachment::Scroll, BackgroundAttachment::Fixed, BackgroundAttachment::Local});
  return lists;
}
const auto& common_boxes() {
  static const CommonLists lists(
      std::array<BackgroundBox, 3>{BackgroundBox::BorderBox, BackgroundBox::PaddingBox, BackgroundBox::ContentBox});
  return lists;
}

// The entries of one layer list, in layer order, the first kept in place.
template <class T>
using LayerEntries = core::InlineList<T, 1>;

// A layer list's shared list: a one-layer value whose entry is a common one
// allocates nothing for it.
template <class T, size_t N>
SharedList<T> take_layer_list(LayerEntries<T>& entries, const CommonLists<T, N>& common) {
  // Only a list of exactly one entry can be shared, as the common lists have one item each.
  // Otherwise the entries are released into the new list, so callers must not read them after this
  // call.
  if (entries.size() == 1)
    if (const SharedList<T>* l = common.find(entries.front())) return *l;
  if (entries.empty()) return {};
  return SharedList<T>(entries.release());
}

// Written as a negated "greater than" so that a NaN alpha also ends up transparent. Zero and
// negative alphas all become the same all-zero colour; an alpha of 1.5 is capped to 1 and the
// channels stay as they are.
BackgroundColorValue background_color_of(const CssColor& c) {
  if (!(c.alpha > 0.0f)) return {BackgroundColorValue::Kind::Transparent, CssColor{0, 0, 0, 0}};
  CssColor capped = c;
  if (capped.alpha > 1.0f) capped.alpha = 1.0f;
  return {BackgroundColorValue::Kind::Color, capped};
}

// A stored colour and a pending text exclude each other, so setting one drops the other. Clearing
// the mark undoes a "revert-layer" set earlier on the same record.
void store_background_color(SpecifiedValues& r, const BackgroundColorValue& value) {
  BackgroundSlots& b = r.background.edit();
  b.color = value;
  b.pending.reset();
  r.revert_layer.clear(RevertFlag::BackgroundColor);
}

// The pending text keeps the value as written (trimmed): it may hold url()
// references, whose case matters when the cascade reads it again. Keyword
// tests look at lower-cased copies.
void store_background_pending(SpecifiedValues& r, std::string text) {
  BackgroundSlots& b = r.background.edit();
  b.color.reset();
  b.pending = std::move(text);
  r.revert_layer.clear(RevertFlag::BackgroundColor);
}

// A non-empty list replaces the background list; an empty one changes
// nothing. The longhands are taken either way.
template <class T>
bool store_background_list(SpecifiedValues& r, std::optional<SharedList<T>> BackgroundSlots::*slot,
                           std::vector<T> list) {
  // The pointer to member lets one function serve several list slots. edit() is called only for a
  // list worth storing, so a value that gave nothing does not create the background group.
  if (!list.empty()) r.background.edit().*slot = std::move(list);
  return true;
}

// --- Masks.

// The one-layer initial value of every mask list, presence No, mark clear.
void reset_mask(SpecifiedValues& r) {
  // Each list gets one entry, which keeps them all equally long. Only the mask group and its mark
  // are touched.
  MaskSlots& m = r.mask.edit();
  m.present = false;
  m.images = std::vector<CssImage>{image::None{}};
  m.modes = std::vector<MaskMode>{MaskMode::MatchSource};
  m.repeats = std::vector<RepeatPair>{RepeatPair{}};
  m.positions = std::vector<LayerPosition>{LayerPosition{}};
  m.sizes = std::vector<BackgroundSize>{BackgroundSize{}};
  m.origins = std::vector<BackgroundBox>{BackgroundBox::BorderBox};
  m.clips = std::vector<BackgroundBox>{BackgroundBox::BorderBox};
  m.composites = std::vector<MaskComposite>{MaskComposite::Add};
  r.revert_layer.clear(RevertFlag::Mask);
}

// "none, url(a.png)" counts as having an image; "none, none" and an empty list do not.
bool any_image(const std::vector<CssImage>& images) {
  for (const CssImage& i : images)
    if (!std::holds_alternative<image::None>(i)) return true;
  return false;
}

// A non-empty list replaces the mask list; an empty one changes nothing.
template <class T>
bool store_mask_list(SpecifiedValues& r, std::optional<SharedList<T>> MaskSlots::*slot, std::vector<T> list) {
  // Unlike the background version this reports failure for an empty list, so the declaration is
  // refused instead of being taken without effect.
  if (list.empty()) return false;
  r.mask.edit().*slot = std::move(list);
  return true;
}

// --- Border-image and mask-border.

BorderImageGroup& group_of(SpecifiedValues& r, std::string_view name) {
  // The conditional evaluates only the chosen branch, so edit() is never called on the other
  // group. Call this after the value has been read successfully, since asking for the group
  // already opens it for change.
  return name.substr(0, 5) == "mask-" ? r.mask_border.edit() : r.border_image.edit();
}

}  // namespace

// --- color.

bool parse_color_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The folded text is a copy only when the value holds a capital letter.
  std::string storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), storage);
  // Writes the slot, drops any pending text and sets the mark to the given state in one step, so
  // the three cannot disagree. Its constant true lets each branch return it directly.
  auto store_marker = [&](std::optional<std::variant<canvas::Color, WideMarker>> slot, bool mark) {
    ColorSlots& c = r.color.edit();
    c.color = slot;
    c.pending.reset();
    r.revert_layer.set(RevertFlag::Color, mark);
    return true;
  };
  // color is an inherited property, so "unset" means inherit, and "currentcolor" on color itself
  // refers to the parent's colour as well. "revert" is stored the same way.
  if (is_text(v, "inherit") || is_text(v, "unset") || is_text(v, "revert") || is_text(v, "currentcolor"))
    return store_marker(WideMarker::Inherit, false);
  if (is_text(v, "initial")) return store_marker(WideMarker::Initial, false);
  if (is_text(v, "revert-layer")) return store_marker(std::nullopt, true);
  // Used only when parse_color gives up: a color-mix() it can already resolve is stored as a
  // finished colour.
  const bool late = value_has_var_or_color_mix(v);
  if (std::optional<CssColor> c = parse_color(v)) {
    float a = c->alpha < 0.0f ? 0.0f : c->alpha > 1.0f ? 1.0f : c->alpha;
    canvas::Color rgb{c->r, c->g, c->b};
    // The stored colour has no alpha, so a translucent one is blended over white here. A channel
    // of 0.5 at alpha 0.25 becomes 0.5 * 0.25 + 0.75 = 0.875.
    if (a < 1.0f) rgb = {c->r * a + (1.0f - a), c->g * a + (1.0f - a), c->b * a + (1.0f - a)};
    return store_marker(rgb, false);
  }
  if (!late) return false;
  // Reached only for text with var() or color-mix() that could not be read yet. The old colour has
  // to go, or it would stand beside the pending text that replaces it.
  ColorSlots& slots = r.color.edit();
  slots.color.reset();
  slots.pending = v;
  r.revert_layer.clear(RevertFlag::Color);
  return true;
}

// --- display.

bool parse_display(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The box group is opened only if it exists: there is nothing to clear otherwise, and the mark
  // alone carries the meaning.
  if (is_revert_layer(value)) {
    if (r.box) r.box.edit().display.reset();
    r.revert_layer.set(RevertFlag::Display);
    return true;
  }
  // The keyword reader lowers the text itself.
  const std::string_view v = trim_unicode_whitespace(value);
  // The CSS-wide keywords are tested before the display keywords. display is not inherited, so
  // "unset" is stored as Initial.
  std::optional<DisplaySpecified> stored;
  if (ascii_eq_ignore_case(v, "inherit"))
    stored = DisplayMarker::Inherit;
  else if (ascii_eq_ignore_case(v, "initial") || ascii_eq_ignore_case(v, "unset"))
    stored = DisplayMarker::Initial;
  else if (ascii_eq_ignore_case(v, "revert"))
    stored = DisplayMarker::Revert;
  else if (auto d = parse_display_keyword(v))
    stored = *d;
  // Nothing has been written up to here, so a refused value leaves the record and its mark as they
  // were.
  if (!stored) return false;
  r.box.edit().display = *stored;
  r.revert_layer.clear(RevertFlag::Display);
  return true;
}

// --- Backgrounds.

bool value_needs_late_color(std::string_view value) {
  // var( in any letter case; then currentcolor and color-mix(, read at each
  // "color" (one scan for the two).
  if (contains_var(value)) return true;
  // In "red currentColor" the word "color" is found at 11, and the seven characters from 4 on are
  // "current", so the answer is yes. The test for at least 7 comes first because the subtraction
  // would wrap on a smaller position.
  for (size_t from = 0; from < value.size();) {
    const size_t found = find_ascii_fold(value.substr(from), "color");
    if (found == std::string_view::npos) return false;
    const size_t at = from + found;
    if (ascii_starts_with_ignore_case(value.substr(at), "color-mix(") ||
        (at >= 7 && ascii_eq_ignore_case(value.substr(at - 7, 7), "current")))
      return true;
    from = at + 1;
  }
  return false;
}

void clear_background_slots(SpecifiedValues& r, CssWideKeyword keyword) {
  // A family made here is empty already.
  const bool fresh = !r.background;
  BackgroundSlots& b = r.background.edit();
  // Replacing the whole struct also drops what the background shorthand cannot express, such as
  // blend modes, and any pending text. `reset` then records which keyword the cleared slots stand
  // for.
  if (!fresh) b = BackgroundSlots{};
  b.reset = keyword;
  r.revert_layer.clear(RevertFlag::BackgroundColor);
}

void parse_background_shorthand(std::string_view value, SpecifiedValues& r) {
  const std::string_view t = trim_unicode_whitespace(value);
  // A value that is just one colour ends here or in the next test, without setting any layer list.
  // The caller has cleared the group before, so those lists remain unset.
  if (ascii_eq_ignore_case(t, "currentcolor")) {
    store_background_color(r, {BackgroundColorValue::Kind::CurrentColor, {}});
    return;
  }
  if (std::optional<CssColor> c = parse_color(t)) {
    store_background_color(r, background_color_of(*c));
    return;
  }
  // Called with an empty destination just to count the pieces. The count only sizes the lists
  // below; the loop does its own counting.
  const size_t layer_count = split_top_level_commas_into(t, {});
  // One entry per layer in each list: sized once, up front.
  LayerEntries<CssImage> images;
  LayerEntries<LayerPosition> positions;
  LayerEntries<BackgroundSize> sizes;
  LayerEntries<RepeatPair> repeats;
  LayerEntries<BackgroundAttachment> attachments;
  LayerEntries<BackgroundBox> origins, clips;
  images.reserve(layer_count), positions.reserve(layer_count), sizes.reserve(layer_count), repeats.reserve(layer_count);
  attachments.reserve(layer_count), origins.reserve(layer_count), clips.reserve(layer_count);
  size_t layers = 0;
  for_each_top_level_comma_piece(t, [&](std::string_view layer) {
    ++layers;
    LayerCommon common;
    BackgroundAttachment attachment = BackgroundAttachment::Scroll;
    // Images are functions and colours never repeat keywords, so those are
    // told apart first; the order of the other tests decides.
    const bool whole = for_each_layer_token(layer, [&](const LayerToken& token) {
      // The search for "(" spares plain words the five image readers. A colour function such as
      // rgb() passes it, is refused by image_token and goes on down the chain to parse_color.
      if (ascii_eq_ignore_case(token.text, "none")) {
        images.push_back(image::None{});
      } else if (std::optional<CssImage> i;
                 token.text.find('(') != std::string_view::npos && (i = image_token(token.text))) {
        images.push_back(std::move(*i));
      } else if (ascii_eq_ignore_case(token.text, "currentcolor")) {
        // Goes straight into the record, not into a list, because a background has one colour for
        // all its layers. If several are given, the last one read stays.
        store_background_color(r, {BackgroundColorValue::Kind::CurrentColor, {}});
      } else if (is_repeat_keyword(token.text)) {
        // Keywords are recognised on either side of the slash; only words that nothing else claims
        // depend on it. In "center / cover no-repeat" the position is "center", the size "cover"
        // and the repeat "no-repeat".
        common.repeat.push_back(token.text);
      } else if (auto c = parse_color(token.text)) {
        store_background_color(r, background_color_of(*c));
      } else if (auto box = parse_box_keyword(token.text)) {
        common.boxes.push_back(*box);
      } else if (auto a = parse_attachment_keyword(token.text)) {
        // A layer holds one attachment, so a later keyword replaces an earlier one.
        attachment = *a;
      } else {
        (token.after_slash ? common.size : common.position).push_back(token.text);
      }
    });
    // A refused layer adds nothing to the lists, and since its tokens were never handed out it has
    // not set a colour either.
    if (!whole) return;
    positions.push_back(common.read_position());
    sizes.push_back(common.read_size());
    repeats.push_back(common.read_repeat());
    attachments.push_back(attachment);
    const auto [origin, clip] = common.read_boxes(BackgroundBox::PaddingBox);
    origins.push_back(origin);
    clips.push_back(clip);
  });
  if (layers > 0) {
    BackgroundSlots& b = r.background.edit();
    b.positions = take_layer_list(positions, common_positions());
    b.sizes = take_layer_list(sizes, common_sizes());
    b.repeats = take_layer_list(repeats, common_repeats());
    b.attachments = take_layer_list(attachments, common_attachments());
    b.origins = take_layer_list(origins, common_boxes());
    b.clips = take_layer_list(clips, common_boxes());
    if (!images.empty()) {
      // The first image has to be copied before take_layer_list, which may release the entries and
      // leave nothing to read.
      b.first_image = images.front();
      b.images = take_layer_list(images, common_images());
    }
  }
  // Must come last. Reading the layers may have stored a colour, which would clear the pending
  // text; in this order the text replaces the colour, while the layer lists already stored stay in
  // place.
  if (value_needs_late_color(value)) store_background_pending(r, std::string(t));
}

bool handle_background(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (std::optional<CssWideKeyword> k = parse_css_wide_keyword(value)) {
    clear_background_slots(r, *k);
    return true;
  }
  // The shorthand resets its longhands, so older slots are cleared before the layers are read;
  // clearing afterwards would wipe the new values. If nothing in the value can be read, the group
  // is left at its initial state and the declaration still counts as taken.
  clear_background_slots(r, CssWideKeyword::Initial);
  parse_background_shorthand(value, r);
  return true;
}

bool parse_background_color(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string storage;
  // The folded text serves the keyword and colour tests only. The pending text further down is
  // taken from `value` again to keep its letter case.
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), storage);
  using Kind = BackgroundColorValue::Kind;
  if (is_text(v, "inherit")) {
    store_background_color(r, {Kind::Inherit, {}});
  } else if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) {
    // background-color is not inherited, so "unset" means the initial value; "revert" is stored as
    // that too.
    store_background_color(r, {Kind::Initial, {}});
  } else if (is_text(v, "currentcolor")) {
    store_background_color(r, {Kind::CurrentColor, {}});
  } else if (is_text(v, "revert-layer")) {
    // The store helpers cannot be used here because they clear the very mark this branch sets. The
    // colour and the pending text are dropped by hand, and only if the group exists.
    if (r.background) {
      BackgroundSlots& b = r.background.edit();
      b.color.reset();
      b.pending.reset();
    }
    r.revert_layer.set(RevertFlag::BackgroundColor);
  } else if (std::optional<CssColor> c = parse_color(v)) {
    store_background_color(r, background_color_of(*c));
  } else if (value_has_var_or_color_mix(v)) {
    store_background_pending(r, std::string(trim_unicode_whitespace(value)));
  } else {
    return false;
  }
  return true;
}

bool parse_background_image_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::vector<CssImage> list = parse_image_layer_list(value);
  if (!list.empty()) {
    BackgroundSlots& b = r.background.edit();
    // `first_image` mirrors the head of `images`, so the two are always written together, and
    // before the list is moved away.
    b.first_image = list.front();
    b.images = std::move(list);
  } else if (value_needs_late_color(value)) {
    store_background_pending(r, std::string(trim_unicode_whitespace(value)));
  }
  return true;
}

bool parse_background_position_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::vector<LayerPosition> list = parse_position_layer_list(value);
  if (list.empty()) return true;
  BackgroundSlots& b = r.background.edit();
  b.positions = std::move(list);
  // The new list sets both axes, so the separate x and y lists from earlier declarations must not
  // survive it.
  b.positions_x.reset();
  b.positions_y.reset();
  return true;
}

bool parse_background_size_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_background_list(r, &BackgroundSlots::sizes, parse_background_size_list(value));
}

bool parse_background_repeat_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_background_list(r, &BackgroundSlots::repeats, parse_repeat_list(value));
}

bool parse_background_origin_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_background_list(r, &BackgroundSlots::origins, parse_box_keyword_list(value));
}

bool parse_background_clip_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_background_list(r, &BackgroundSlots::clips, parse_box_keyword_list(value));
}

bool parse_background_attachment_list(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::vector<BackgroundAttachment> attachments;
  // An item that is no attachment keyword adds no entry: "fixed, x, local" gives a list of two.
  for_each_top_level_comma_piece(value, [&](std::string_view item) {
    if (auto a = parse_attachment_keyword(item)) attachments.push_back(*a);
  });
  return store_background_list(r, &BackgroundSlots::attachments, std::move(attachments));
}

bool parse_background_blend_mode_list(SpecifiedValues& r, std::string_view, std::string_view value) {
  const std::string v = lower_trimmed(value);
  // All four store the initial value as a list of one layer. The lowered copy is used for these
  // tests, while the items below are read from the value itself.
  if (v == "unset" || v == "revert" || v == "initial" || v == "revert-layer") {
    r.background.edit().blend_modes = std::vector<BlendMode>{BlendMode::Normal};
    return true;
  }
  if (v == "inherit") return true;
  std::vector<BlendMode> modes;
  for (const std::string& item : split_top_level_on_char(value, ','))
    if (auto m = parse_blend_mode(item)) modes.push_back(*m);
  if (!modes.empty()) r.background.edit().blend_modes = std::move(modes);
  return true;
}

// --- Masks.

bool parse_mask_shorthand(std::string_view value, SpecifiedValues& r) {
  reset_mask(r);
  const std::string v = lower_trimmed(value);
  if (v == "none" || v == "unset" || v == "revert" || v == "initial") return true;
  // The layers are collected here and moved into the record in one piece at the end, so a fault in
  // a later layer cannot leave lists of different lengths behind.
  MaskSlots built;
  built.present = false;
  // Each slot is an optional and starts out unset; the lists have to exist before anything is
  // reserved in or added to them.
  built.images.emplace(), built.modes.emplace(), built.repeats.emplace(), built.positions.emplace();
  built.sizes.emplace(), built.origins.emplace(), built.clips.emplace(), built.composites.emplace();
  // One entry per layer in each list: sized once, up front.
  const size_t layer_count = split_top_level_commas_into(value, {});
  built.images->reserve(layer_count), built.modes->reserve(layer_count), built.repeats->reserve(layer_count);
  built.positions->reserve(layer_count), built.sizes->reserve(layer_count), built.origins->reserve(layer_count);
  built.clips->reserve(layer_count), built.composites->reserve(layer_count);
  size_t layers = 0;
  bool failed = false;
  for_each_top_level_comma_piece(value, [&](std::string_view layer) {
    // The callback has no way to stop the walk, so after a fault the remaining layers are simply
    // passed over.
    if (failed) return;
    ++layers;
    LayerCommon common;
    // The image starts as None and is added once per layer whether or not a token replaces it.
    // That keeps all eight lists the same length, so entry i of each belongs to layer i.
    CssImage layer_image = image::None{};
    MaskMode mode = MaskMode::MatchSource;
    MaskComposite composite = MaskComposite::Add;
    const bool whole = for_each_layer_token(layer, [&](const LayerToken& token) {
      // The order of the tests matters: the position and size parts take whatever is left, so
      // every keyword has to be tried before them. A second image in the same layer replaces the
      // first.
      if (ascii_eq_ignore_case(token.text, "none")) {
        layer_image = image::None{};
      } else if (auto i = image_token(token.text)) {
        layer_image = std::move(*i);
      } else if (auto box = parse_box_keyword(token.text)) {
        common.boxes.push_back(*box);
      } else if (MaskMode m = parse_mask_mode_keyword(token.text); m != MaskMode::NotAMaskMode) {
        mode = m;
      } else if (auto c = parse_mask_composite_keyword(token.text, false)) {
        // The `false` passed to the reader asks for the unprefixed composite keywords; the
        // composite longhand chooses by property name instead.
        composite = *c;
      } else if (is_repeat_keyword(token.text)) {
        common.repeat.push_back(token.text);
      } else {
        (token.after_slash ? common.size : common.position).push_back(token.text);
      }
    });
    if (!whole) {
      failed = true;
      return;
    }
    built.images->push_back(std::move(layer_image));
    built.modes->push_back(mode);
    built.repeats->push_back(common.read_repeat());
    built.positions->push_back(common.read_position());
    built.sizes->push_back(common.read_size());
    const auto [origin, clip] = common.read_boxes(BackgroundBox::BorderBox);
    built.origins->push_back(origin);
    built.clips->push_back(clip);
    built.composites->push_back(composite);
  });
  if (failed || layers == 0) return false;
  // Has to be worked out before the lists are moved into the record on the next line. The revert
  // mark needs no attention here, as reset_mask has already cleared it.
  built.present = any_image(*built.images);
  r.mask.edit() = std::move(built);
  return true;
}

bool handle_mask(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) {
    // Only an existing mask group is changed; a record without one just receives the mark.
    if (r.mask) r.mask.edit().present.reset();
    r.revert_layer.set(RevertFlag::Mask);
    return true;
  }
  return parse_mask_shorthand(value, r);
}

bool parse_mask_image_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::vector<CssImage> list = parse_image_layer_list(value);
  if (list.empty()) return false;
  MaskSlots& m = r.mask.edit();
  // Read from the list before it is moved, as a moved-from list could no longer answer. Presence
  // and images change together so that one never describes an older version of the other.
  m.present = any_image(list);
  m.images = std::move(list);
  r.revert_layer.clear(RevertFlag::Mask);
  return true;
}

bool parse_mask_mode_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::vector<MaskMode> modes;
  for_each_top_level_comma_piece(value, [&](std::string_view item) {
    // This reader signals an unknown word with the value NotAMaskMode, not with an empty optional,
    // so that value must be kept out of the list. If no item is known, the list is empty and the
    // declaration is refused.
    if (MaskMode m = parse_mask_mode_keyword(item); m != MaskMode::NotAMaskMode) modes.push_back(m);
  });
  return store_mask_list(r, &MaskSlots::modes, std::move(modes));
}

bool parse_mask_repeat_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_mask_list(r, &MaskSlots::repeats, parse_repeat_list(value));
}

bool parse_mask_position_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_mask_list(r, &MaskSlots::positions, parse_position_layer_list(value));
}

bool parse_mask_size_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_mask_list(r, &MaskSlots::sizes, parse_background_size_list(value));
}

bool parse_mask_origin_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_mask_list(r, &MaskSlots::origins, parse_box_keyword_list(value));
}

bool parse_mask_clip_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_mask_list(r, &MaskSlots::clips, parse_box_keyword_list(value));
}

bool parse_mask_composite_list(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // The prefixed property has its own set of composite keywords, so the name decides how each item
  // is read. A name shorter than the prefix just compares unequal.
  const bool webkit = name.substr(0, 8) == "-webkit-";
  std::vector<MaskComposite> list;
  for_each_top_level_comma_piece(value, [&](std::string_view item) {
    if (auto c = parse_mask_composite_keyword(item, webkit)) list.push_back(*c);
  });
  return store_mask_list(r, &MaskSlots::composites, std::move(list));
}

// --- Border-image and mask-border.

bool parse_border_image_shorthand(SpecifiedValues& r, std::string_view name, std::string_view value) {
  std::optional<BorderImageParts> parts = parse_border_image_shorthand_value(value);
  if (!parts) return false;
  // Starts from an empty group and replaces the old one whole, so longhands set earlier do not
  // show through. Until the value has been read nothing in the record changes.
  BorderImageGroup g;
  g.reset = true;
  g.source = std::move(parts->source);
  // Without a slice in the shorthand, `slice` and `fill` keep the defaults of a new group.
  if (parts->slice) {
    g.slice = parts->slice->sides;
    g.fill = parts->slice->fill;
  }
  g.width = parts->width;
  g.outset = parts->outset;
  g.repeat = parts->repeat;
  group_of(r, name) = std::move(g);
  return true;
}

bool parse_mask_border_shorthand(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // The work is the same for both families; the name passed along is what makes group_of pick the
  // mask-border group.
  return parse_border_image_shorthand(r, name, value);
}

bool parse_border_image_source(SpecifiedValues& r, std::string_view name, std::string_view value) {
  std::optional<CssImage> source = parse_border_image_source_value(value);
  if (!source) return false;
  // The group is asked for only after the value has been read, so a refused value does not open or
  // create it. The other longhands of both families keep to this order.
  group_of(r, name).source = std::move(*source);
  return true;
}

bool parse_mask_border_source(SpecifiedValues& r, std::string_view name, std::string_view value) {
  return parse_border_image_source(r, name, value);
}

bool parse_border_image_slice_property(SpecifiedValues& r, std::string_view name, std::string_view value) {
  std::optional<BorderImageSlice> slice = parse_border_image_slice(value);
  if (!slice) return false;
  BorderImageGroup& g = group_of(r, name);
  g.slice = slice->sides;
  // Written even when false, so a later slice without "fill" switches off the one set before.
  g.fill = slice->fill;
  return true;
}

bool parse_mask_border_slice(SpecifiedValues& r, std::string_view name, std::string_view value) {
  return parse_border_image_slice_property(r, name, value);
}

bool parse_border_image_width(SpecifiedValues& r, std::string_view name, std::string_view value) {
  auto width = parse_border_image_width_value(value);
  if (!width) return false;
  group_of(r, name).width = *width;
  return true;
}

bool parse_border_image_outset(SpecifiedValues& r, std::string_view name, std::string_view value) {
  auto outset = parse_border_image_outset_value(value);
  if (!outset) return false;
  group_of(r, name).outset = *outset;
  return true;
}

bool handle_border_image_repeat(SpecifiedValues& r, std::string_view name, std::string_view value) {
  auto repeat = parse_border_image_repeat(value);
  if (!repeat) return false;
  group_of(r, name).repeat = *repeat;
  return true;
}

// --- Image placement and rendering.

bool handle_object_fit(SpecifiedValues& r, std::string_view, std::string_view value) {
  // This and the next three handlers store into the same `images` group, each in its own slot. The
  // value is read before edit(), so a refused one leaves the group as it was.
  auto v = parse_object_fit_value(value);
  if (!v) return false;
  r.images.edit().object_fit = *v;
  return true;
}

bool handle_object_position(SpecifiedValues& r, std::string_view, std::string_view value) {
  auto v = parse_object_position_value(value);
  if (!v) return false;
  r.images.edit().object_position = *v;
  return true;
}

bool handle_image_rendering(SpecifiedValues& r, std::string_view, std::string_view value) {
  auto v = parse_image_rendering(value);
  if (!v) return false;
  r.images.edit().image_rendering = *v;
  return true;
}

bool parse_transform_box(SpecifiedValues& r, std::string_view, std::string_view value) {
  auto v = parse_transform_box_keyword(value);
  if (!v) return false;
  r.images.edit().transform_box = *v;
  return true;
}

}  // namespace miraloten::css
