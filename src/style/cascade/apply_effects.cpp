// Application steps of transforms, box shadows and filters.
#include "style/cascade/apply_steps.h"

#include <cmath>

#include "css/properties/effect_values.h"

namespace miraloten::style::apply_steps {

namespace {

// A parsed list wins over a pending text and clears the one the style held. A pending text on its
// own is only recorded: the list in the paint group stays as it was.
void apply_transform_list(Ctx& c, css::TransformProperty prop, css::SharedList<css::TransformFunction> PaintGroup::*field,
                          PendingText PendingTexts::*pending) {
  const css::TransformSlots* t = c.sp.transform.get();
  if (!t) return;
  ComputedStyle& s = c.s;
  if (const auto& v = t->lists[prop]) {
    PaintGroup& p = s.paint.edit();
    switch (v->kind) {
      case css::TransformListKind::Inherit: p.*field = (*c.parent.paint).*field; break;
      case css::TransformListKind::Initial: (p.*field).clear(); break;
      case css::TransformListKind::Functions: p.*field = v->functions; break;
    }
    // The pending group is made writable only when it holds a text for this property, so a style
    // with nothing pending keeps sharing it.
    if ((*s.pending).*pending) s.pending.edit().*pending = std::nullopt;
  } else if (t->pending[prop]) {
    s.pending.edit().*pending = t->pending[prop];
  }
}

// Amounts within 1e-6 of neutral count as neutral, so a brightness of 1.0000005 is still the
// identity and 1.00001 is not. The blur radius must be exactly zero, and a NaN amount fails the
// comparison, which keeps the filter.
bool filter_is_identity(const css::PaintFilterSpec& f) {
  auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-6f; };
  return near(f.saturate, 1) && near(f.brightness, 1) && near(f.contrast, 1) && near(f.invert, 0) &&
         near(f.sepia, 0) && near(f.hue_rotate, 0) && near(f.opacity, 1) && f.blur_radius == Pt() &&
         f.drop_shadows.empty() && f.operations.empty();
}

// Returns false when the value leaves the property unchanged.
bool resolve_filter_value(Ctx& c, const std::optional<css::PaintFilterSpec>& parsed,
                          const std::optional<std::string>& text, std::optional<css::PaintFilterSpec>& out,
                          bool* present) {
  std::optional<css::PaintFilterSpec> value;
  if (text) {
    // Lengths in the text are read against the element's own font size as it stands now, so that
    // size has to be settled before the filters are applied.
    value = css::parse_filter_list(*text, c.s.font_size, c.s.root_font_size);
    if (!value) return false;
    // Any text other than none counts as present, even when it works out to the identity and
    // leaves `out` empty. A parsed filter counts only when it changes something.
    if (present) *present = !css::ascii_eq_ignore_case(css::trim_unicode_whitespace(*text), "none");
  } else if (parsed) {
    value = parsed;
    if (present) *present = !filter_is_identity(*parsed);
  } else {
    return false;
  }
  // The identity is stored as no filter at all, so the callers' comparison finds no change when
  // the style had none.
  if (filter_is_identity(*value)) out.reset();
  else out = std::move(value);
  return true;
}

}  // namespace

void step_transforms(Ctx& c) {
  const css::TransformSlots* t = c.sp.transform.get();
  if (t) {
    apply_transform_list(c, css::kTranslate, &PaintGroup::translate, &PendingTexts::translate);
    apply_transform_list(c, css::kRotate, &PaintGroup::rotate, &PendingTexts::rotate);
    apply_transform_list(c, css::kScale, &PaintGroup::scale, &PendingTexts::scale);
    apply_transform_list(c, css::kTransform, &PaintGroup::transform_list, &PendingTexts::transform);
  }
  // Runs for a block without transform slots too, and after the four lists so that it works from
  // their new values.
  rebuild_effective_transform(c.s);
  const css::OriginPosition centre{LengthValue::percent(0.5f), LengthValue::percent(0.5f), kZero};
  auto origin = [&](const auto& v, SharedOrigin PaintGroup::*field) {
    if (!v) return;
    PaintGroup& p = c.s.paint.edit();
    switch (v->kind) {
      case css::OriginKind::Position: p.*field = v->position; break;
      case css::OriginKind::Inherit: p.*field = (*c.parent.paint).*field; break;
      case css::OriginKind::Initial: p.*field = centre; break;
    }
  };
  if (t) origin(t->origin, &PaintGroup::transform_origin);
  if (const css::ImageSlots* im = c.sp.images.get(); im && im->transform_box)
    apply_code<uint8_t>(c.s.transform_box, uint8_t(*im->transform_box), 2, c.parent.transform_box, 0);
  if (t) {
    apply_code<uint8_t>(c.s.transform_style, t->transform_style, css::kTransformStyleInherit,
                        c.parent.transform_style, 0);
    origin(t->perspective_origin, &PaintGroup::perspective_origin);
  }
}

void step_box_shadow(Ctx& c) {
  const css::ShadowSlots* sh = c.sp.box_shadow.get();
  if (!sh) return;
  PaintGroup& p = c.s.paint.edit();
  if (sh->first) p.first_box_shadow = *sh->first;
  // The list comes second and overrides `first`: with A in `first` and {B, C} in the list,
  // first_box_shadow ends as B. An empty list clears it. With `first` alone the stored list is
  // left as it was.
  if (sh->list) {
    p.box_shadows = *sh->list;
    if (p.box_shadows.empty()) p.first_box_shadow.reset();
    else p.first_box_shadow = p.box_shadows.front();
  }
}

void step_filters(Ctx& c) {
  const css::EffectSlots* e = c.sp.effects.get();
  if (!e) return;

  if (e->filter || e->filter_text) {
    std::optional<css::PaintFilterSpec> out;
    bool present = false;
    if (resolve_filter_value(c, e->filter, e->filter_text, out, &present)) {
      // A value that could not be read never gets here, so the old filter and its presence flag
      // stay together. Comparing before edit() keeps the paint group shared when nothing changes.
      if (out != c.s.paint->paint_filter) c.s.paint.edit().paint_filter = std::move(out);
      c.s.filter_present = present;
    }
  }
  if (e->backdrop_filter || e->backdrop_filter_text) {
    std::optional<css::PaintFilterSpec> out;
    if (resolve_filter_value(c, e->backdrop_filter, e->backdrop_filter_text, out, nullptr) &&
        out != c.s.paint->backdrop_filter)
      c.s.paint.edit().backdrop_filter = std::move(out);
  }
  // Drop-shadows that follow the current colour take it now and keep
  // following it.
  recolor_drop_shadows(c.s);
}

}  // namespace miraloten::style::apply_steps
