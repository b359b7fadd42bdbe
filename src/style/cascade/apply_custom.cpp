// The closing step: custom properties checked against their registrations,
// then the fix-ups that need the whole block applied.
#include <array>
#include <memory>

#include "css/properties/property_dispatch.h"
#include "style/cascade/apply_steps.h"
#include "style/cascade/block_coverage.h"
#include "style/var/pending_length.h"
#include "style/var/shared_maps.h"
#include "style/var/var_cache.h"

namespace miraloten::style::apply_steps {

namespace {

// A substituted declaration's record, the application steps it has
// anything for and what applying it writes and reads.
struct Substituted {
  std::shared_ptr<const css::SpecifiedValues> values;
  ApplyStepMask steps = 0;
  BlockCoverage coverage;
};

// A declaration whose value held var(): the value substituted and read by
// the property's handler; no record when a reference does not resolve, the
// text still holds var() or the handler refuses it. The record is kept per
// thread under the maps' stamp, for the other elements that share them.

VarResultCache<Substituted>& substituted_cache() {
  thread_local VarResultCache<Substituted> cache;
  return cache;
}

// The cache key's prefix: the property name and a colon (no name holds one).
std::string& substituted_prefix(const css::VarDeclaration& d) {
  thread_local std::string prefix;
  // Most calls ask for the name the last one did.
  if (prefix.size() == d.name.size() + 1 && same_text_bytes(prefix.data(), d.name.data(), d.name.size())) return prefix;
  prefix.assign(d.name);
  prefix += ':';
  return prefix;
}

// The kept record a declaration of an owned block found last under a
// stamp, by the declaration's address: while the owner and the cache's
// generation stand, it is the record the cache would find.
struct OwnedFind {
  const css::VarDeclaration* site = nullptr;
  uint64_t stamp = 0, owner = 0, generation = 0;
  const Substituted* record = nullptr;
  uint32_t taken = 0;
};

// The record for the declaration under the style's maps: a kept one (its
// substitutions charged), else one made now. A nonzero `owner` vouches for
// the declaration at its address as ApplyInputs::lasting_serial does.
// Valid until the next call on the same thread.
const Substituted& substituted_declaration(const ComputedStyle& s, const css::VarDeclaration& d, VarBudget& budget,
                                           uint64_t owner = 0) {
  thread_local Substituted unkept;
  // On the heap, made at the first use: a thread-local array this size
  // would be carried (and cleared) by every thread the library starts.
  thread_local std::unique_ptr<std::array<OwnedFind, 512>> owned;
  VarResultCache<Substituted>& cache = substituted_cache();
  const uint64_t stamp = s.custom->stamp;
  OwnedFind* memo = nullptr;
  if (owner != 0) {
    if (!owned) owned = std::make_unique<std::array<OwnedFind, 512>>();
    memo = &(*owned)[site_index(&d, stamp, owned->size())];
    if (memo->site == &d && memo->stamp == stamp && memo->owner == owner && memo->generation == cache.generation() &&
        memo->taken <= budget.substitutions_left) {
      budget.substitutions_left -= memo->taken;
      return *memo->record;
    }
  }
  const std::string& prefix = substituted_prefix(d);
  bool cacheable = prefix.size() + d.value.size() <= kMaxCachedVarText;
  if (cacheable) {
    const uint32_t left = budget.substitutions_left;
    if (const Substituted* hit = cache.find(stamp, prefix, d.value, budget)) {
      if (memo) *memo = {&d, stamp, owner, cache.generation(), hit, left - budget.substitutions_left};
      return *hit;
    }
  }
  const uint32_t before = budget.substitutions_left;
  Substituted out;
  std::optional<std::string> text = substitute_vars_in_text(s, d.value, 0, budget);
  // A long substituted text makes a large record: those are not kept.
  if (text && text->size() > kMaxCachedVarText) cacheable = false;
  if (text && !css::contains_var(*text)) {
    css::SpecifiedValues one;
    if (css::dispatch_property_declaration(d.name, *text, one)) {
      out.steps = apply_step_mask(one);
      out.coverage = block_coverage(one);
      out.values = std::make_shared<const css::SpecifiedValues>(std::move(one));
    }
  }
  if (cacheable) cache.store(stamp, prefix, d.value, out, before - budget.substitutions_left, budget);
  unkept = std::move(out);
  return unkept;
}

// Whether storing the block's custom properties would leave the maps as
// they are (the usual case for an element that matches the rules its
// parent matched): the maps then keep their stamp, and with it the var()
// results already resolved against them.
bool custom_maps_hold(const CustomMaps& m, const css::CustomProperties& cp) {
  // An empty map needs no lookup (which would hash the name).
  auto same = [](const auto& map, const std::string& name, const auto& value) {
    if (map.empty()) return false;
    auto it = map.find(name);
    return it != map.end() && it->second == value;
  };
  auto absent = [](const auto& map, const std::string& name) { return map.empty() || map.find(name) == map.end(); };
  for (const auto& [name, v] : cp.raw)
    if (!same(m.custom_raw_values, name, v)) return false;
  for (const auto& [name, v] : cp.lengths)
    if (!same(m.custom_lengths, name, v) || !absent(m.custom_colors, name) || !absent(m.custom_color_alphas, name) ||
        !absent(m.custom_texts, name) || !absent(m.custom_font_families, name))
      return false;
  for (const auto& [name, v] : cp.colors)
    if (!same(m.custom_colors, name, Rgb{v[0], v[1], v[2]}) || !absent(m.custom_lengths, name) ||
        !absent(m.custom_texts, name) || !absent(m.custom_font_families, name))
      return false;
  for (const auto& [name, v] : cp.color_alphas)
    if (!same(m.custom_color_alphas, name, v)) return false;
  for (const auto& [name, v] : cp.texts)
    if (!same(m.custom_texts, name, v) || !absent(m.custom_lengths, name) || !absent(m.custom_colors, name) ||
        !absent(m.custom_color_alphas, name) || !absent(m.custom_font_families, name))
      return false;
  for (const auto& [name, v] : cp.font_families)
    if (!same(m.custom_font_families, name, v) || !absent(m.custom_lengths, name) || !absent(m.custom_colors, name) ||
        !absent(m.custom_color_alphas, name) || !absent(m.custom_texts, name))
      return false;
  return true;
}

// The block's custom properties checked against their registrations and
// stored.
void store_custom_properties(Ctx& c, const css::CustomProperties* cp) {
  ComputedStyle& s = c.s;
  std::vector<std::string_view> rejected;
  if (c.in.registrations && !c.in.registrations->empty()) {
    for (const auto& [name, text] : cp->raw) {
      auto it = c.in.registrations->find(name);
      if (it != c.in.registrations->end() && !registered_value_valid(it->second.syntax, text))
        rejected.push_back(name);
    }
  }
  if (c.in.custom_known == cp && c.in.custom_known_stamp == s.custom->stamp &&
      (!c.in.registrations || c.in.registrations->empty())) {
    if (c.in.custom_known_holds) return;
  } else if (rejected.empty() && custom_maps_hold(*s.custom, *cp)) {
    return;
  }
  auto skip = [&](std::string_view name) {
    return std::find(rejected.begin(), rejected.end(), name) != rejected.end();
  };
  CustomMaps& m = edit_custom_maps(s);
  auto drop = [](auto& map, const std::string& name) {
    auto it = map.find(name);
    if (it != map.end()) map.erase(it);
  };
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
  for (std::string_view name : rejected) {
    remove_custom_property(s, name);
    auto it = c.in.registrations->find(std::string(name));
    if (it->second.initial_value) set_custom_property(s, name, *it->second.initial_value);
  }
  share_equal_custom_maps(s);
}

bool border_widths_pending(const css::BorderSlots& b) {
  for (uint8_t id = 1; id <= 8; ++id)
    if (b.side(id).width.pending()) return true;
  return false;
}

}  // namespace

std::optional<uint32_t> kept_substitution_cost(const ComputedStyle& s, const css::VarDeclaration& d) {
  const std::string& prefix = substituted_prefix(d);
  if (prefix.size() + d.value.size() > kMaxCachedVarText) return std::nullopt;
  return substituted_cache().kept_cost(s.custom->stamp, prefix, d.value);
}

std::optional<KeptSubstitution> kept_substitution(uint64_t stamp, const css::VarDeclaration& d) {
  const std::string& prefix = substituted_prefix(d);
  if (prefix.size() + d.value.size() > kMaxCachedVarText) return std::nullopt;
  const auto kept = substituted_cache().kept(stamp, prefix, d.value);
  if (!kept) return std::nullopt;
  return KeptSubstitution{kept->second, kept->first->values ? &kept->first->coverage : nullptr};
}

bool custom_properties_keep_maps(const ComputedStyle& s, const css::CustomProperties& cp,
                                 const Registrations* registrations) {
  if (registrations && !registrations->empty())
    for (const auto& [name, text] : cp.raw)
      if (registrations->find(name) != registrations->end()) return false;
  return custom_maps_hold(*s.custom, cp);
}

// Custom properties and the closing steps.
void step_custom_and_close(Ctx& c) {
  ComputedStyle& s = c.s;
  const uint64_t owner = &c.sp == c.in.lasting_block ? c.in.lasting_serial : 0;
  if (const css::CustomProperties* cp = c.sp.custom.get()) store_custom_properties(c, cp);
  // Pending side texts of margins, paddings and border widths.
  auto pending_group = [&](const css::SideGroup* physical, const css::SideGroup* logical,
                           std::array<LengthValue, 4> BoxGroup::*field) {
    auto any_pending = [](const css::SideGroup* group) {
      if (group)
        for (const css::LengthSlot& side : group->sides)
          if (side.pending()) return true;
      return false;
    };
    const bool physical_pending = any_pending(physical), logical_pending = any_pending(logical);
    if (!physical_pending && !logical_pending) return;
    const std::array<LengthValue, 4>& parent = (*c.parent.box).*field;
    // Each side that resolves is stored in place, the group written only
    // when a side changes, and then made writable once for the rest.
    // (Resolving reads nothing a stored side changes.)
    const std::array<LengthValue, 4>* held = &((*s.box).*field);
    BoxGroup* writable = nullptr;
    auto store_slot = [&](size_t slot, const LengthValue& v) {
      const LengthValue& next = applied_length(v, parent[slot], kZero);
      if (!writable) {
        if ((*held)[slot] == next) return;
        writable = &s.box.edit();
      }
      (writable->*field)[slot] = next;
    };
    if (physical_pending) {
      // A physical group's sides are in the box's slot order.
      const std::array<const LengthValue*, 4> v = resolve_pending_sides(s, physical->sides, c.budget, owner);
      for (size_t i = 0; i < 4; ++i)
        if (v[i]) store_slot(i, *v[i]);
    }
    if (logical_pending) {
      const std::array<const LengthValue*, 4> v = resolve_pending_sides(s, logical->sides, c.budget, owner);
      for (int i = 0; i < 4; ++i)
        if (v[i]) store_slot(box_slot_of_side(physical_side(i, s.writing_mode, s.direction)), *v[i]);
    }
  };
  if (c.sp.margin || c.sp.margin_logical)
    pending_group(c.sp.margin.get(), c.sp.margin_logical.get(), &BoxGroup::margin);
  if (c.sp.padding || c.sp.padding_logical)
    pending_group(c.sp.padding.get(), c.sp.padding_logical.get(), &BoxGroup::padding);
  if (const css::BorderSlots* b = c.sp.border.get(); b && border_widths_pending(*b)) {
    std::array<LengthValue, 4> g = s.box->border_width;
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
      if (const Substituted& one = substituted_declaration(s, d, c.budget, owner); one.values)
        apply_cascaded_declarations(s, *one.values, c.in, one.steps & c.in.var_steps);
    }
  }
  close_block(c);
}

void close_block(Ctx& c) {
  ComputedStyle& s = c.s;
  if (s.orphans == 0) s.orphans = 1;
  if (s.widows == 0) s.widows = 1;
  if (s.font_size < Pt()) s.font_size = c.in.root_font_size;
}

}  // namespace miraloten::style::apply_steps
