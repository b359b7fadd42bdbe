// The closing step: custom properties checked against their registrations,
// then the fix-ups that need the whole block applied.
#include "css/properties/property_dispatch.h"
#include "style/apply_steps.h"

namespace miraloten::style::apply_steps {

// Custom properties and the closing steps.
void step_custom_and_close(Ctx& c) {
  ComputedStyle& s = c.s;
  if (const css::CustomProperties* cp = c.sp.custom.get()) {
    // Names whose raw text fails the syntax of their registration. The entries are views of the
    // names in cp->raw, not copies, so they hold only while cp stays alive and unchanged.
    std::vector<std::string_view> rejected;
    if (c.in.registrations && !c.in.registrations->empty()) {
      for (const auto& [name, text] : cp->raw) {
        auto it = c.in.registrations->find(name);
        if (it != c.in.registrations->end() && !registered_value_valid(it->second.syntax, text))
          rejected.push_back(name);
      }
    }
    auto skip = [&](std::string_view name) {
      return std::find(rejected.begin(), rejected.end(), name) != rejected.end();
    };
    CustomMaps& m = s.custom.edit();
    auto drop = [](auto& map, const std::string& name) {
      auto it = map.find(name);
      if (it != map.end()) map.erase(it);
    };
    // A name keeps one kind of typed value, so storing it as a length erases it from the other
    // kinds. Where the block lists a name under two kinds, the later loop wins: a name in both
    // lengths and texts ends up in custom_texts alone.
    for (const auto& [name, v] : cp->lengths) {
      if (skip(name)) continue;
      m.custom_lengths[name] = v;
      drop(m.custom_colors, name), drop(m.custom_color_alphas, name), drop(m.custom_texts, name),
          drop(m.custom_font_families, name);
    }
    for (const auto& [name, v] : cp->colors) {
      if (skip(name)) continue;
      m.custom_colors[name] = Rgb{v[0], v[1], v[2]};
      drop(m.custom_lengths, name), drop(m.custom_texts, name), drop(m.custom_font_families, name);
    }
    for (const auto& [name, v] : cp->color_alphas)
      if (!skip(name)) m.custom_color_alphas[name] = v;
    for (const auto& [name, v] : cp->texts) {
      if (skip(name)) continue;
      m.custom_texts[name] = v;
      drop(m.custom_lengths, name), drop(m.custom_colors, name), drop(m.custom_color_alphas, name),
          drop(m.custom_font_families, name);
    }
    for (const auto& [name, v] : cp->raw)
      if (!skip(name)) m.custom_raw_values[name] = v;
    for (const auto& [name, v] : cp->font_families) {
      if (skip(name)) continue;
      m.custom_font_families[name] = v;
      drop(m.custom_lengths, name), drop(m.custom_colors, name), drop(m.custom_color_alphas, name),
          drop(m.custom_texts, name);
    }
    // Whatever the style already held under a rejected name goes too, not just the block's value.
    // Without an initial value the name stays unset. The lookup cannot miss, since each name in
    // the list was found in these same registrations above.
    for (std::string_view name : rejected) {
      remove_custom_property(s, name);
      auto it = c.in.registrations->find(std::string(name));
      if (it->second.initial_value) set_custom_property(s, name, *it->second.initial_value);
    }
  }
  // Pending side texts of margins, paddings and border widths.
  auto pending_group = [&](const css::SideGroup* physical, const css::SideGroup* logical,
                           std::array<LengthValue, 4> BoxGroup::*field) {
    auto any_pending = [](const css::SideGroup* group) {
      if (group)
        for (const css::LengthSlot& side : group->sides)
          if (side.pending()) return true;
      return false;
    };
    if (!any_pending(physical) && !any_pending(logical)) return;
    // The sides are resolved in a copy, so that the box is opened for writing only if one of them
    // really changed.
    std::array<LengthValue, 4> g = (*s.box).*field;
    const std::array<LengthValue, 4>& parent = (*c.parent.box).*field;
    // Slots run top, right, bottom, left, while side numbers start at left: slot 3 is side 0.
    static constexpr int kSideOfSlot[4] = {1, 2, 3, 0};
    if (physical)
      for (int i = 0; i < 4; ++i)
        if (const css::PendingVarLength* pv = physical->sides[i].pending())
          resolve_pending_side(g, kSideOfSlot[i], *pv, parent, s, c.budget);
    // Runs after the physical sides, so a logical text that lands on the same side overwrites it.
    // The mapping needs the style's writing mode and direction to be settled by now.
    if (logical)
      for (int i = 0; i < 4; ++i)
        if (const css::PendingVarLength* pv = logical->sides[i].pending())
          resolve_pending_side(g, physical_side(i, s.writing_mode, s.direction), *pv, parent, s, c.budget);
    if (g != (*s.box).*field) s.box.edit().*field = g;
  };
  pending_group(c.sp.margin.get(), c.sp.margin_logical.get(), &BoxGroup::margin);
  pending_group(c.sp.padding.get(), c.sp.padding_logical.get(), &BoxGroup::padding);
  if (const css::BorderSlots* b = c.sp.border.get()) {
    std::array<LengthValue, 4> g = s.box->border_width;
    // Ids 1 to 4 are physical sides; ids 5 to 8 are logical and reach physical_side as 0 to 3, so
    // id 6 becomes logical side 1. The -1 entries are never read.
    static constexpr int kSideOfId[9] = {-1, 1, 2, 3, 0, -1, -1, -1, -1};
    for (uint8_t id = 1; id <= 8; ++id) {
      const css::PendingVarLength* pv = b->side(id).width.pending();
      if (!pv) continue;
      const int side = id <= 4 ? kSideOfId[id] : physical_side(id - 5, s.writing_mode, s.direction);
      resolve_pending_side(g, side, *pv, c.parent.box->border_width, s, c.budget);
    }
    if (g != s.box->border_width) s.box.edit().border_width = g;
  }
  // Shorthands (and the few properties) whose value held var(): the
  // references substituted against the custom properties known so far, and
  // the text read and applied as the block's own declaration, in order.
  if (const css::VarDeclarations* vd = c.sp.var_declarations.get()) {
    for (const css::VarDeclaration& d : vd->items) {
      std::optional<std::string> text = substitute_vars_in_text(s, d.value, 0, c.budget);
      // A declaration whose text does not substitute, or still holds var(), is skipped and the
      // style keeps what it had.
      if (!text || css::contains_var(*text)) continue;
      css::SpecifiedValues one;
      if (!css::dispatch_property_declaration(d.name, *text, one)) continue;
      // Runs with the default mask and fix-ups, so the next declaration starts from this one's
      // finished result.
      apply_cascaded_declarations(s, one, c.in);
    }
  }
  if (s.orphans == 0) s.orphans = 1;
  if (s.widows == 0) s.widows = 1;
  if (s.font_size < Pt()) s.font_size = c.in.root_font_size;
}

}  // namespace miraloten::style::apply_steps
