// Handlers of the transform, perspective, filter, compositing and clipping
// properties.
#include "css/properties/property_handlers.h"
#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

// Empties a slot of the effects family (when the family exists) and sets the
// property's revert-layer mark.
template <class F>
bool revert_effect(SpecifiedValues& r, RevertFlag flag, F empty_slot) {
  // With no effects family there is no slot to empty, but the mark below is still set, so the
  // revert is recorded either way.
  if (r.effects) empty_slot(r.effects.edit());
  r.revert_layer.set(flag);
  // The constant true lets a handler return this call directly as its own "taken" answer.
  return true;
}

// Parses before it touches the record, so a list that does not read leaves the earlier spec, text
// and mark in place. The member pointers choose between the filter and the backdrop-filter slots;
// spec and text must belong to the same property, as they are written together.
void store_filter(SpecifiedValues& r, std::string_view value, std::optional<PaintFilterSpec> EffectSlots::*spec,
                  std::optional<std::string> EffectSlots::*text, RevertFlag flag) {
  // Both em and rem lengths resolve against kFilterDeclarationFontSize here; the text stored below
  // still carries the original units.
  std::optional<PaintFilterSpec> parsed =
      parse_filter_list(value, kFilterDeclarationFontSize, kFilterDeclarationFontSize);
  if (!parsed) return;
  EffectSlots& e = r.effects.edit();
  e.*spec = std::move(*parsed);
  e.*text = std::string(trim_unicode_whitespace(value));
  // A later usable value cancels an earlier revert: "revert-layer" followed by "blur(2pt)" ends
  // with the spec stored and the mark cleared.
  r.revert_layer.clear(flag);
}

}  // namespace

// --- Transforms ---

bool parse_transform_property(SpecifiedValues& r, std::string_view name, std::string_view value) {
  std::optional<TransformProperty> property = transform_property_of(name);
  if (!property) return false;
  std::string f = trimmed_lower(value);
  std::optional<TransformListValue> v;
  if (f == "none") {
    // "none" is a real value, a function list with no entries, and so differs from an empty
    // optional, which here means "not read yet".
    v = TransformListValue{TransformListKind::Functions, {}};
  } else if (f == "inherit") {
    v = TransformListValue{TransformListKind::Inherit, {}};
  } else if (f == "initial" || f == "unset" || f == "revert" || f == "revert-layer") {
    v = TransformListValue{TransformListKind::Initial, {}};
  } else {
    std::optional<std::vector<TransformFunction>> functions;
    switch (*property) {
      case kScale: functions = parse_scale_property(value); break;
      case kRotate: functions = parse_rotate_property(value); break;
      case kTranslate: functions = parse_translate_property(value); break;
      default: functions = parse_transform_list(value); break;
    }
    if (functions) v = TransformListValue{TransformListKind::Functions, std::move(*functions)};
    else if (!contains_var(f)) return false;
  }
  TransformSlots& t = r.transform.edit();
  t.lists[*property] = std::move(v);
  // Tests the stored slot because v has been moved from. Clearing the other slot matters when
  // declarations repeat: a readable value after one with var() must not leave the old pending text
  // behind.
  if (t.lists[*property]) t.pending[*property].reset();
  else t.pending[*property] = std::move(f);
  return true;
}

// The origin is replaced only after a successful parse; a rejected value leaves the earlier one.
bool parse_transform_origin_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::optional<TransformOriginValue> v = parse_transform_origin(value);
  if (!v) return false;
  r.transform.edit().origin = *v;
  return true;
}

bool parse_perspective_origin_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::optional<TransformOriginValue> v = parse_perspective_origin(value);
  if (!v) return false;
  r.transform.edit().perspective_origin = *v;
  return true;
}

// Keywords are matched on the trimmed lower-case text, and whatever is left must be a length.
// "revert-layer" is the one keyword that empties the slot instead of filling it.
bool parse_perspective_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  // f may view this string, so the string has to be declared first and live as long as f.
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  std::optional<PerspectiveValue> v;
  if (f == "none" || f == "initial" || f == "unset" || f == "revert") {
    v = PerspectiveValue{PerspectiveKind::None};
  } else if (f == "inherit") {
    v = PerspectiveValue{PerspectiveKind::Inherit};
  } else if (f == "revert-layer") {
    if (r.transform) r.transform.edit().perspective.reset();
    r.revert_layer.set(RevertFlag::Perspective);
    // Returns here because the shared ending would store a value and clear the mark that was just
    // set.
    return true;
  } else if (std::optional<LengthValue> l = parse_length_strict(value)) {
    v = PerspectiveValue{PerspectiveKind::Length, *l};
  } else {
    return false;
  }
  r.transform.edit().perspective = v;
  r.revert_layer.clear(RevertFlag::Perspective);
  return true;
}

// The code is chosen in full before the record is edited, so an unknown keyword returns false with
// no change.
bool parse_transform_style_value(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string f_storage;
  const std::string_view f = ascii_lowered(trim_unicode_whitespace(value), f_storage);
  uint8_t code;
  if (f == "flat") code = kTransformStyleFlat;
  else if (f == "preserve-3d") code = kTransformStylePreserve3d;
  else if (f == "inherit") code = kTransformStyleInherit;
  else if (f == "initial" || f == "unset" || f == "revert" || f == "revert-layer") code = kTransformStyleInitial;
  else return false;
  r.transform.edit().transform_style = code;
  return true;
}

// --- Filters ---

void parse_filter_property(SpecifiedValues& r, std::string_view value) {
  store_filter(r, value, &EffectSlots::filter, &EffectSlots::filter_text, RevertFlag::Filter);
}
void parse_backdrop_filter_property(SpecifiedValues& r, std::string_view value) {
  store_filter(r, value, &EffectSlots::backdrop_filter, &EffectSlots::backdrop_filter_text, RevertFlag::BackdropFilter);
}
// Spec and text are emptied together, as store_filter fills them together; resetting one alone
// would leave a pair that disagrees.
void reset_filter_slot(SpecifiedValues& r) {
  revert_effect(r, RevertFlag::Filter, [](EffectSlots& e) { e.filter.reset(), e.filter_text.reset(); });
}
void reset_backdrop_filter_slot(SpecifiedValues& r) {
  revert_effect(r, RevertFlag::BackdropFilter,
                [](EffectSlots& e) { e.backdrop_filter.reset(), e.backdrop_filter_text.reset(); });
}

// Any name other than exactly "backdrop-filter" is handled as filter.
bool handle_filter(SpecifiedValues& r, std::string_view name, std::string_view value) {
  const bool backdrop = name == "backdrop-filter";
  // Has to be tested before parsing: the filter parser knows no such function, would refuse the
  // text, and the old filter would stay.
  if (is_revert_layer(value)) {
    backdrop ? reset_backdrop_filter_slot(r) : reset_filter_slot(r);
  } else {
    backdrop ? parse_backdrop_filter_property(r, value) : parse_filter_property(r, value);
  }
  return true;  // a filter that does not read leaves the record as it was and still counts as taken
}

// --- Compositing ---

bool parse_opacity_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::optional<OpacityValue> v = parse_opacity_value(value);
  std::string f;
  // The lower-case copy is built only when the typed parse fails, since only the var() test and
  // the pending slot need it.
  if (!v) {
    f = trimmed_lower(value);
    if (!contains_var(f)) return false;
  }
  EffectSlots& e = r.effects.edit();
  // Assigning an empty v clears an older typed opacity, so a value waiting in opacity_pending
  // never sits beside a stale number.
  e.opacity = v;
  if (v) e.opacity_pending.reset();
  else e.opacity_pending = std::move(f);
  r.revert_layer.clear(RevertFlag::Opacity);
  return true;
}

bool handle_opacity(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // Must come before the parse: parse_opacity_value accepts "revert-layer" too and would store it
  // as Initial, with no mark set.
  if (is_revert_layer(value))
    return revert_effect(r, RevertFlag::Opacity, [](EffectSlots& e) { e.opacity.reset(), e.opacity_pending.reset(); });
  return parse_opacity_property(r, name, value);
}

// The slot is a plain code, not an optional, and kAbsentCode stands for "empty"; no BlendMode may
// have that number.
bool handle_mix_blend_mode(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value))
    return revert_effect(r, RevertFlag::MixBlendMode, [](EffectSlots& e) { e.mix_blend_mode = kAbsentCode; });
  std::optional<BlendMode> mode = parse_blend_mode(value);
  if (!mode) return false;
  r.effects.edit().mix_blend_mode = uint8_t(*mode);
  r.revert_layer.clear(RevertFlag::MixBlendMode);
  return true;
}

bool handle_isolation(SpecifiedValues& r, std::string_view, std::string_view value) {
  // Tested first for the same reason as in handle_opacity: parse_isolation maps "revert-layer" to
  // kIsolationInitial.
  if (is_revert_layer(value))
    return revert_effect(r, RevertFlag::Isolation, [](EffectSlots& e) { e.isolation = kAbsentCode; });
  const uint8_t code = parse_isolation(value);
  // parse_isolation reports a rejected text as 255, so this test depends on kAbsentCode having
  // that value.
  if (code == kAbsentCode) return false;
  r.effects.edit().isolation = code;
  r.revert_layer.clear(RevertFlag::Isolation);
  return true;
}

void parse_will_change(SpecifiedValues& r, std::string_view value) {
  std::optional<uint8_t> code = will_change_code(value);
  // An unusable value leaves both the earlier code and the revert mark alone.
  if (!code) return;
  r.effects.edit().will_change = *code;
  r.revert_layer.clear(RevertFlag::WillChange);
}

bool handle_will_change(SpecifiedValues& r, std::string_view, std::string_view value) {
  // will_change_code would take "revert-layer" for an ordinary property name and return
  // kWillChangeNone. The slot is emptied with kWillChangeNotSet instead, which keeps "nothing
  // declared" apart from a declared "auto".
  if (is_revert_layer(value))
    return revert_effect(r, RevertFlag::WillChange, [](EffectSlots& e) { e.will_change = kWillChangeNotSet; });
  parse_will_change(r, value);
  return true;  // a value that cannot be used is ignored and still counts as taken
}

// --- Clipping ---

bool handle_clip_path(SpecifiedValues& r, std::string_view, std::string_view value) {
  // Emptying the slot and setting the mark go together; a valid shape later in the block undoes
  // both.
  if (is_revert_layer(value)) return revert_effect(r, RevertFlag::ClipPath, [](EffectSlots& e) { e.clip_path.reset(); });
  std::optional<ClipPathValue> v = parse_basic_shape(value);
  if (!v) return false;
  r.effects.edit().clip_path = std::move(*v);
  r.revert_layer.clear(RevertFlag::ClipPath);
  return true;
}

bool handle_clip(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) return revert_effect(r, RevertFlag::Clip, [](EffectSlots& e) { e.clip.reset(); });
  std::optional<ClipValue> v = parse_clip(value);
  // Returns before the effects family is edited, so a bad clip neither replaces the old one nor
  // clears its mark.
  if (!v) return false;
  r.effects.edit().clip = *v;
  r.revert_layer.clear(RevertFlag::Clip);
  return true;
}

}  // namespace miraloten::css
