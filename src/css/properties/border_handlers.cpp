// Handlers of the 44 border names, the radii, the outline, the column rule
// and box-shadow.
#include <array>

#include "css/properties/property_handlers.h"
#include "css/syntax/text.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// Line stands for width, style and colour together, as a shorthand such as border-top sets them.
enum class Component : uint8_t { Width, Style, Color, Line };

// The sides of a border name, in order, and what it sets.
struct BorderTarget {
  Component component = Component::Line;
  // Id 0 is all four physical sides at once, 1 to 4 are the same sides singly from the top, 5 and
  // 6 the inline pair, 7 and 8 the block pair. Only the first `count` entries have a meaning.
  std::array<uint8_t, 4> sides{};
  uint8_t count = 0;
};

std::optional<BorderTarget> border_target(std::string_view name) {
  static constexpr std::pair<std::string_view, Component> kWords[] = {
      {"width", Component::Width}, {"color", Component::Color}, {"style", Component::Style}};
  // Each word is five letters after a "-": other names pass in one test.
  if (name.size() > 6 && name[name.size() - 6] == '-') {
    for (const auto& [word, component] : kWords) {
      if (name.substr(name.size() - word.size()) != word) continue;
      // The extra one drops the hyphen: "border-inline-color" leaves "border-inline".
      const std::string_view front = name.substr(0, name.size() - word.size() - 1);
      if (front == "border") return BorderTarget{component, {1, 2, 3, 4}, 4};
      if (front == "border-inline") return BorderTarget{component, {5, 6}, 2};
      if (front == "border-block") return BorderTarget{component, {7, 8}, 2};
      // The whole name and its front part must give the same nonzero side. For "border-top-width"
      // the front is "border-top", and the side found becomes the single target.
      if (uint8_t side = border_side_of_property(name); side && border_side_of_property(front) == side)
        return BorderTarget{component, {side}, 1};
    }
  }
  // The plain shorthand uses id 0 because its one line serves all four sides, so each component
  // needs only one history entry. border-width and its like list ids 1 to 4 instead, since their
  // values can differ by side.
  if (is_text(name, "border")) return BorderTarget{Component::Line, {0}, 1};
  if (is_text(name, "border-inline")) return BorderTarget{Component::Line, {5, 6}, 2};
  if (is_text(name, "border-block")) return BorderTarget{Component::Line, {7, 8}, 2};
  if (uint8_t side = border_side_of_property(name)) return BorderTarget{Component::Line, {side}, 1};
  return std::nullopt;
}

// The mark of one component of one side (1..8).
RevertFlag border_flag(Component c, uint8_t side) {
  // Side 6 with Width is logical and gives i = 1, the mark right after BorderInlineStartWidth.
  // This relies on the marks of a component being consecutive in the enum. Id 0 must be expanded
  // before it gets here, as side - 1 would wrap to 255.
  const bool logical = side >= 5;
  const uint8_t i = logical ? side - 5 : side - 1;
  switch (c) {
    case Component::Width: return revert_flag_at(logical ? RevertFlag::BorderInlineStartWidth : RevertFlag::BorderTopWidth, i);
    case Component::Style: return revert_flag_at(logical ? RevertFlag::BorderInlineStartStyle : RevertFlag::BorderTopStyle, i);
    default: return revert_flag_at(logical ? RevertFlag::BorderInlineStartColor : RevertFlag::BorderTopColor, i);
  }
}

// Side ids that an id stands for: 0 is the four physical sides.
template <class F>
void for_sides(uint8_t id, F f) {
  if (id == kBorderAllPhysical)
    for (uint8_t s = 1; s <= 4; ++s) f(s);
  else
    f(id);
}

// The marks of the four physical sides of a component are consecutive.
// Inline, so that each caller's component and direction fold into its marks.
[[gnu::always_inline]] inline void set_marks(SpecifiedValues& r, Component c, uint8_t id, bool on) {
  // A single side has one mark. `on` is true when revert-layer is recorded and false when a stored
  // value lifts it.
  if (id != kBorderAllPhysical) {
    r.revert_layer.set(border_flag(c, id), on);
    return;
  }
  const RevertFlag top = border_flag(c, 1);
  for (uint8_t k = 0; k < 4; ++k) r.revert_layer.set(revert_flag_at(top, k), on);
}

// Copies the all-sides colour into the physical sides without a colour of
// their own, then empties it (the same for the pending colour).
void release_all_sides_color(BorderSlots& b) {
  if (b.all_color) {
    for (uint8_t s = 1; s <= 4; ++s)
      if (!b.side(s).color) b.side(s).color = b.all_color;
    // If the shared colour stayed, the next call would copy it again into a side that had been
    // cleared in between.
    b.all_color.reset();
  }
  if (b.all_pending_color) {
    for (uint8_t s = 1; s <= 4; ++s)
      if (!b.side(s).pending_color) b.side(s).pending_color = b.all_pending_color;
    b.all_pending_color.reset();
  }
}

// The border slots, with room for the history of two shorthands (kept
// within the allocator's small sizes).
BorderSlots& border_slots(SpecifiedValues& r) {
  // Read this before edit(), after which the group exists. Six entries are two border shorthands
  // of three components each.
  const bool fresh = !r.border;
  BorderSlots& b = r.border.edit();
  if (fresh) b.history.reserve(6);
  return b;
}

void store_border_width(SpecifiedValues& r, uint8_t id, const BorderWidth& width) {
  BorderSlots& b = border_slots(r);
  // The history keeps each assignment in order and under the id it was given, so id 0 stays one
  // entry. The side slots hold only the latest value of each side.
  b.history.push_back(BorderAssignment{BorderComponent::Width, id, width, BorderStyle::None, {}});
  for_sides(id, [&](uint8_t s) { b.side(s).width.set(width); });
  // A stored value lifts the revert-layer mark of its sides, so the later declaration wins over an
  // earlier revert-layer.
  set_marks(r, Component::Width, id, false);
}

void store_border_style(SpecifiedValues& r, uint8_t id, BorderStyle style) {
  BorderSlots& b = border_slots(r);
  // The width and colour fields are only fillers here; the component tag tells which field of the
  // entry counts.
  b.history.push_back(BorderAssignment{BorderComponent::Style, id, {}, style, {}});
  for_sides(id, [&](uint8_t s) { b.side(s).style = style; });
  set_marks(r, Component::Style, id, false);
}

void store_border_color(SpecifiedValues& r, uint8_t id, const BorderColorValue& color) {
  BorderSlots& b = border_slots(r);
  b.history.push_back(BorderAssignment{BorderComponent::Color, id, {}, BorderStyle::None, color});
  // The shared colour must be settled into the sides before one of them changes. After a red
  // border-color, a blue border-left-color then alters the left side alone, and no shared red
  // remains.
  release_all_sides_color(b);
  const LineColor* c = std::get_if<LineColor>(&color);
  const std::string* text = std::get_if<std::string>(&color);
  for_sides(id, [&](uint8_t s) {
    BorderSideSlots& side = b.side(s);
    // Both slots are emptied first, so that a side holds either a colour or a pending text and
    // never both.
    side.color.reset();
    side.pending_color.reset();
    if (c) side.color = *c;
    else side.pending_color = *text;
  });
  // The shared slots are filled last because the release above empties them. It has also cleared
  // the other slot of the pair, so only one of the two is set.
  if (id == kBorderAllPhysical) {
    if (c) b.all_color = *c;
    else b.all_pending_color = *text;
  }
  set_marks(r, Component::Color, id, false);
}

void revert_border_width(SpecifiedValues& r, uint8_t id) {
  // Without a border group there is nothing to clear, and none is created; the mark alone records
  // the revert. No history entry is added.
  if (r.border) for_sides(id, [&](uint8_t s) { r.border.edit().side(s).width.clear(); });
  set_marks(r, Component::Width, id, true);
}

void revert_border_style(SpecifiedValues& r, uint8_t id) {
  if (r.border) for_sides(id, [&](uint8_t s) { r.border.edit().side(s).style.reset(); });
  set_marks(r, Component::Style, id, true);
}

void revert_border_color(SpecifiedValues& r, uint8_t id) {
  if (r.border) {
    BorderSlots& b = r.border.edit();
    // Ids up to kBorderLeft are physical, including 0. The shared colour covers just those sides,
    // so it has to be released before one is cleared, or a later release would bring the colour
    // back. Logical sides leave it in place.
    if (id <= kBorderLeft) release_all_sides_color(b);
    for_sides(id, [&](uint8_t s) {
      b.side(s).color.reset();
      b.side(s).pending_color.reset();
    });
  }
  set_marks(r, Component::Color, id, true);
}

// The border-image longhands back to their state in a new record, with the
// group's reset flag set.
void reset_border_image(SpecifiedValues& r) {
  if (r.border_image) r.border_image.edit() = BorderImageGroup{};
  r.border_image.edit().reset = true;  // a fresh group is in its initial state
}

bool border_property(SpecifiedValues& r, const BorderTarget& t, std::string_view value) {
  // Checked before any parsing, since revert-layer applies to the target as a whole. For Line all
  // three tests below pass, so width, style and colour are reverted for each side.
  if (is_revert_layer(value)) {
    for (uint8_t k = 0; k < t.count; ++k) {
      const uint8_t s = t.sides[k];
      if (t.component == Component::Line || t.component == Component::Width) revert_border_width(r, s);
      if (t.component == Component::Line || t.component == Component::Style) revert_border_style(r, s);
      if (t.component == Component::Line || t.component == Component::Color) revert_border_color(r, s);
    }
    return true;
  }
  if (t.component == Component::Line) {
    // The line is parsed once, before anything is stored, so a refused value leaves the record
    // untouched.
    std::optional<BorderLine> line = parse_border_line_shorthand(value);
    if (!line) return false;
    for (uint8_t k = 0; k < t.count; ++k) {
      store_border_width(r, t.sides[k], line->width);
      store_border_style(r, t.sides[k], line->style);
      store_border_color(r, t.sides[k], line->color);
    }
    return true;
  }
  std::string_view part_buffer[4];
  const size_t part_count = split_top_level_whitespace_into(value, part_buffer);
  // A target takes at most one part per side: "1px 2px 3px" is refused for border-inline-width
  // because 3 > 2. The check also keeps the span below within the four-part buffer.
  if (part_count == 0 || part_count > t.count) return false;
  const std::span<const std::string_view> parts(part_buffer, part_count);
  // A CSS-wide keyword is valid only as the whole value, so "inherit 1px" is refused. A lone
  // keyword goes on to the component's parser.
  if (parts.size() >= 2)
    for (std::string_view p : parts)
      if (is_css_wide_keyword_any_case(p)) return false;
  // Spread over the sides: four take the box rule, two give start then end.
  auto spread = [&](auto values) {
    using T = typename decltype(values)::value_type;
    std::array<T, 4> out{};
    // The expansion can be dereferenced because one to four values reach this point. For a pair
    // with one value, the index min(1, 0) = 0 gives the end side the same value as the start.
    if (t.count == 4) out = *expand_box_sides(std::move(values));
    else
      for (uint8_t k = 0; k < t.count; ++k) out[k] = values[std::min<size_t>(k, values.size() - 1)];
    return out;
  };
  switch (t.component) {
    case Component::Width: {
      // All parts are parsed before the first store, so a bad second part cannot leave the first
      // side changed.
      std::vector<BorderWidth> v;
      for (std::string_view p : parts) {
        std::optional<BorderWidth> w = parse_border_width_value(p);
        if (!w) return false;
        v.push_back(std::move(*w));
      }
      auto sides = spread(std::move(v));
      for (uint8_t k = 0; k < t.count; ++k) store_border_width(r, t.sides[k], sides[k]);
      return true;
    }
    case Component::Style: {
      std::vector<BorderStyle> v;
      for (std::string_view p : parts) {
        std::optional<BorderStyle> s = parse_border_style_value(p);
        if (!s) return false;
        v.push_back(*s);
      }
      // With four sides, two styles become top and bottom, then right and left, by the box rule.
      auto sides = spread(std::move(v));
      for (uint8_t k = 0; k < t.count; ++k) store_border_style(r, t.sides[k], sides[k]);
      return true;
    }
    default: {
      std::vector<BorderColorValue> v;
      for (std::string_view p : parts) {
        std::optional<BorderColorValue> c = parse_border_color_value(p);
        if (!c) return false;
        v.push_back(std::move(*c));
      }
      // One colour for all four sides goes in under id 0. This makes one history entry instead of
      // four and fills the shared colour slots, which the spread path below does not do.
      if (t.count == 4 && v.size() == 1) {
        store_border_color(r, kBorderAllPhysical, v[0]);
        return true;
      }
      auto sides = spread(std::move(v));
      for (uint8_t k = 0; k < t.count; ++k) store_border_color(r, t.sides[k], sides[k]);
      return true;
    }
  }
}

}  // namespace

bool parse_border_property(SpecifiedValues& r, std::string_view name, std::string_view value) {
  std::optional<BorderTarget> t = border_target(name);
  // The border-image reset below follows only an accepted value, revert-layer included. Names such
  // as border-top or border-width leave the image alone.
  if (!t || !border_property(r, *t, value)) return false;
  if (is_text(name, "border")) reset_border_image(r);
  return true;
}

// --- Radii ---

bool handle_border_radius(SpecifiedValues& r, std::string_view, std::string_view value) {
  // `radii` and `pending` replace each other: parsed radii drop an older pending text, and a
  // pending text drops older radii. Only the parsed form is added to the history.
  if (std::optional<BorderRadii> radii = parse_border_radius_shorthand(value)) {
    RadiusSlots& s = r.radius.edit();
    s.radii = *radii;
    s.pending.reset();
    RadiusAssignment& a = s.history.emplace_back();
    a.whole = true;
    a.radii = *radii;
    return true;
  }
  std::string v = trimmed_lower(value);
  // Text that does not parse is kept only if it contains var(). Anything else is refused before
  // the slots are touched.
  if (!contains_var(v)) return false;
  RadiusSlots& s = r.radius.edit();
  s.radii.reset();
  s.pending = std::move(v);
  return true;
}

bool parse_border_corner_radius(SpecifiedValues& r, std::string_view name, std::string_view value) {
  std::string_view part_buffer[2];
  const size_t part_count = split_top_level_whitespace_into(value, part_buffer);
  // No more than two parts may pass, as both the buffer and `radii` have two places.
  if (part_count == 0 || part_count > 2) return false;
  const std::span<const std::string_view> parts(part_buffer, part_count);
  LengthValue radii[2];
  for (size_t k = 0; k < parts.size(); ++k) {
    std::optional<LengthValue> l = parse_length_strict(parts[k]);
    if (!l || !is_acceptable_radius(*l)) return false;
    radii[k] = *l;
  }
  // A single radius serves both directions of the corner: "10px" is stored as 10px and 10px.
  if (parts.size() == 1) radii[1] = radii[0];
  std::optional<uint8_t> corner = corner_of_radius_property(name);
  if (!corner) return false;
  RadiusSlots& s = r.radius.edit();
  // The corner goes only into the history and drops a pending shorthand. `radii` keeps the last
  // whole value, so the order between the two can be read from the history alone.
  s.pending.reset();
  s.history.push_back(RadiusAssignment{false, {}, CornerRadius{*corner, radii[0], radii[1]}});
  return true;
}

// --- Outline ---

bool parse_outline_property(SpecifiedValues& r, std::string_view name, std::string_view value) {
  const bool revert = is_revert_layer(value);
  if (is_text(name, "outline-width")) {
    if (revert) {
      if (r.outline) r.outline.edit().width.reset();
      r.revert_layer.set(RevertFlag::OutlineWidth);
      return true;
    }
    std::optional<BorderWidth> w = parse_border_width_value(value);
    // The slot holds a plain length, so a width that parses to another alternative is refused
    // here.
    if (!w || !std::holds_alternative<LengthValue>(*w)) return false;
    r.outline.edit().width = std::get<LengthValue>(*w);
    r.revert_layer.clear(RevertFlag::OutlineWidth);
    return true;
  }
  if (is_text(name, "outline-style")) {
    if (revert) {
      if (r.outline) {
        r.outline.edit().style.reset();
        r.outline.edit().visible.reset();
      }
      r.revert_layer.set(RevertFlag::OutlineStyle);
      return true;
    }
    std::string v_storage;
    const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
    std::optional<BorderStyle> style;
    // These three keywords leave `style` empty, which stores no style and sets `visible` to false.
    if (!is_text(v, "initial") && !is_text(v, "unset") && !is_text(v, "revert")) {
      // The outer optional tells whether the word is an outline style at all, the inner one
      // whether it names a border style. Only an empty outer one is refused.
      std::optional<std::optional<BorderStyle>> s = parse_outline_style_keyword(v);
      if (!s) return false;
      style = *s;
    }
    OutlineSlots& o = r.outline.edit();
    o.style = style;
    o.visible = style.has_value();
    r.revert_layer.clear(RevertFlag::OutlineStyle);
    return true;
  }
  if (is_text(name, "outline-color")) {
    if (revert) {
      if (r.outline) r.outline.edit().color.reset();
      r.revert_layer.set(RevertFlag::OutlineColor);
      return true;
    }
    std::optional<BorderColorValue> c = parse_border_color_value(value);
    if (!c || !std::holds_alternative<LineColor>(*c)) return false;
    r.outline.edit().color = std::get<LineColor>(*c);
    r.revert_layer.clear(RevertFlag::OutlineColor);
    return true;
  }
  if (is_text(name, "outline-offset")) {
    if (revert) {
      if (r.outline) r.outline.edit().offset.clear();
      r.revert_layer.set(RevertFlag::OutlineOffset);
      return true;
    }
    // The offset has its own slot and mark, and the outline shorthand below changes neither.
    std::optional<SideLength> o = parse_side_length(value, false, true);
    if (!o) return false;
    r.outline.edit().offset.set(*o);
    r.revert_layer.clear(RevertFlag::OutlineOffset);
    return true;
  }
  if (!is_text(name, "outline")) return false;
  if (revert) {
    if (r.outline) {
      OutlineSlots& o = r.outline.edit();
      o.width.reset();
      o.style.reset();
      o.visible.reset();
      o.color.reset();
    }
    // The marks are set even when the record has no outline group.
    for (RevertFlag f : {RevertFlag::OutlineWidth, RevertFlag::OutlineStyle, RevertFlag::OutlineColor})
      r.revert_layer.set(f);
    return true;
  }
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  if (v.empty()) return false;
  std::optional<LengthValue> width;
  std::optional<std::optional<BorderStyle>> style;
  std::optional<BorderColorValue> color;
  if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) {
    // This engages the outer optional with an empty inner one: the style counts as given, but
    // there is none. With the defaults below the result is a medium width, no style and `visible`
    // false.
    style.emplace();
    color = LineColor::keyword(LineColorKind::Initial);
  } else {
    // A width, a style and a colour at most: a fourth part never fits.
    std::string_view part_buffer[3];
    const size_t part_count = split_top_level_whitespace_into(v, part_buffer);
    if (part_count > 3) return false;
    for (std::string_view part : std::span<const std::string_view>(part_buffer, part_count)) {
      // Each part is tried as style, then width, then colour, and a kind already found is not
      // tried again. For "solid 2px red", solid fills the style, 2px the width, and red falls
      // through to the colour. The order of the parts is therefore free.
      if (!style) {
        if ((style = parse_outline_style_keyword(part))) continue;
      }
      if (!width && !contains_var(part)) {
        if (std::optional<BorderWidth> w = parse_border_width_value(part)) {
          width = std::get<LengthValue>(*w);
          continue;
        }
      }
      // A part that reaches this point can only be a colour, so a second one refuses the whole
      // value.
      if (color) return false;
      if (!(color = parse_border_color_value(part))) return false;
    }
  }
  // A colour kept as text is refused before the group is edited, so the old outline stays.
  if (color && !std::holds_alternative<LineColor>(*color)) return false;
  OutlineSlots& o = r.outline.edit();
  // A shorthand also sets what it leaves out: the width becomes medium, the colour currentColor,
  // and the style empty. "red" alone therefore stores a colour with `visible` false.
  o.width = width.value_or(LengthValue::absolute(Pt::from_f32(kMediumLineWidthPt)));
  o.style = style ? *style : std::nullopt;
  o.visible = o.style.has_value();
  o.color = color ? std::get<LineColor>(*color) : LineColor::keyword(LineColorKind::CurrentColor);
  for (RevertFlag f : {RevertFlag::OutlineWidth, RevertFlag::OutlineStyle, RevertFlag::OutlineColor})
    r.revert_layer.clear(f);
  return true;
}

// --- Column rule ---

bool parse_column_rule_property(SpecifiedValues& r, std::string_view name, std::string_view value) {
  if (is_text(name, "column-rule")) {
    std::optional<BorderLine> line = parse_border_line_shorthand(value);
    // The column slots take only a plain length and a LineColor. If either part is something else,
    // the whole shorthand is refused and the slots keep their values.
    if (!line || !std::holds_alternative<LengthValue>(line->width) ||
        !std::holds_alternative<LineColor>(line->color))
      return false;
    ColumnSlots& c = r.columns.edit();
    c.rule_width = std::get<LengthValue>(line->width);
    c.rule_style = line->style;
    c.rule_color = std::get<LineColor>(line->color);
    return true;
  }
  if (is_text(name, "column-rule-width")) {
    std::optional<BorderWidth> w = parse_border_width_value(value);
    // The longhand has the same limit as the shorthand: only a plain length is stored.
    if (!w || !std::holds_alternative<LengthValue>(*w)) return false;
    r.columns.edit().rule_width = std::get<LengthValue>(*w);
    return true;
  }
  if (is_text(name, "column-rule-style")) {
    std::optional<BorderStyle> s = parse_border_style_value(value);
    if (!s) return false;
    r.columns.edit().rule_style = *s;
    return true;
  }
  if (is_text(name, "column-rule-color")) {
    std::optional<BorderColorValue> c = parse_border_color_value(value);
    if (!c || !std::holds_alternative<LineColor>(*c)) return false;
    r.columns.edit().rule_color = std::get<LineColor>(*c);
    return true;
  }
  return false;
}

// --- Box shadows ---

void store_box_shadow_list(SpecifiedValues& r, std::vector<BoxShadow> list) {
  ShadowSlots& s = r.box_shadow.edit();
  // `first` repeats the front of the list and is empty when the list is. It must be copied before
  // the list is moved into its slot.
  if (list.empty()) s.first.reset();
  else s.first = list.front();
  s.list = std::move(list);
  r.revert_layer.clear(RevertFlag::BoxShadow);
}

void reset_box_shadow(SpecifiedValues& r) {
  // Drops the whole group and sets the mark. Storing an empty list differs: the group stays, with
  // no shadows in it, and the mark is cleared.
  r.box_shadow.reset();
  r.revert_layer.set(RevertFlag::BoxShadow);
}

bool handle_box_shadow(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) {
    reset_box_shadow(r);
    return true;
  }
  std::optional<std::vector<BoxShadow>> list = parse_box_shadow_list(value);
  // A missing list means the value did not parse. An empty list is a valid result and is stored.
  if (!list) return false;
  store_box_shadow_list(r, std::move(*list));
  return true;
}

}  // namespace miraloten::css
