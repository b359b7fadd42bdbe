#include "style/cascade/pending.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

#include "css/properties/font_values.h"
#include "css/properties/property_dispatch.h"
#include "css/properties/specified_values.h"
#include "css/properties/text_values.h"
#include "css/syntax/text.h"
#include "style/cascade/apply.h"
#include "style/finishing/font_metrics.h"
#include "style/var/var_cache.h"

namespace miraloten::style {

using css::LengthKind;
using css::LengthValue;

namespace {

// The shorthand whose whole text a marked pending text carries.
std::string_view marked_shorthand(std::string_view& text) {
  struct Marker {
    std::string_view marker, property;
  };
  static constexpr Marker kMarkers[] = {{css::kFontShorthandMarker, "font"},
                                        {css::kWhiteSpaceShorthandMarker, "white-space"},
                                        {css::kTextWrapShorthandMarker, "text-wrap"}};
  // Every marker starts with two underscores: other texts are passed over at once.
  if (text.size() < 2 || text[0] != '_' || text[1] != '_') return {};
  for (const Marker& m : kMarkers) {
    if (text.size() >= m.marker.size() && same_text_bytes(text.data(), m.marker.data(), m.marker.size())) {
      text.remove_prefix(m.marker.size());
      return m.property;
    }
  }
  return {};
}

// The text substituted and read by the property's own reader into a fresh
// block; null when it does not substitute or the reader refuses it. The
// block is kept per thread under the maps' stamp: the font shorthand's text
// alone is read for its size, line height, family, weight and style, and
// every element that shares the maps reads the same texts. The block
// returned stays valid until the next call on the same thread.
using SharedBlock = std::shared_ptr<const css::SpecifiedValues>;
const SharedBlock& reparse(const ComputedStyle& style, std::string_view property, std::string_view text,
                           VarBudget& budget) {
  if (std::string_view shorthand = marked_shorthand(text); !shorthand.empty()) property = shorthand;
  thread_local VarResultCache<SharedBlock> cache;
  // The last readings kept, asked for again first: the font shorthand's
  // text comes once for each of the five fields it sets, among the other
  // pending texts of the element.
  struct Recent {
    uint64_t stamp = 0;
    uint32_t taken = 0;
    bool held = false;
    std::string property, text;
    SharedBlock block;
  };
  thread_local std::array<Recent, 4> recent;
  thread_local size_t recent_next = 0;
  const uint64_t stamp = style.custom->stamp;
  for (Recent& r : recent) {
    if (r.held && r.stamp == stamp && r.text.size() == text.size() && r.property.size() == property.size() &&
        same_text_bytes(r.text.data(), text.data(), text.size()) &&
        same_text_bytes(r.property.data(), property.data(), property.size()) &&
        r.taken <= budget.substitutions_left) {
      budget.substitutions_left -= r.taken;
      return r.block;
    }
  }
  thread_local std::string prefix;
  prefix.assign(property);
  prefix += ':';  // no property name holds one
  bool cacheable = text.size() <= kMaxCachedVarText;
  auto remember = [&](const SharedBlock& block, uint32_t taken) {
    Recent& r = recent[recent_next];
    recent_next = (recent_next + 1) % recent.size();
    r.held = true;
    r.stamp = stamp;
    r.taken = taken;
    r.property.assign(property);
    r.text.assign(text);
    r.block = block;
  };
  if (cacheable) {
    const uint32_t left = budget.substitutions_left;
    if (const SharedBlock* hit = cache.find(stamp, prefix, text, budget)) {
      remember(*hit, left - budget.substitutions_left);
      return *hit;
    }
  }
  const uint32_t before = budget.substitutions_left;
  SharedBlock out;
  std::optional<std::string> s = substitute_vars_in_text(style, text, 0, budget);
  // A long substituted text makes a large record: those are not kept.
  if (s && s->size() > kMaxCachedVarText) cacheable = false;
  if (s && !css::trim_unicode_whitespace(*s).empty() && !css::contains_var(*s)) {
    css::SpecifiedValues block;
    if (css::dispatch_property_declaration(property, *s, block))
      out = std::make_shared<const css::SpecifiedValues>(std::move(block));
  }
  if (cacheable) {
    cache.store(stamp, prefix, text, out, before - budget.substitutions_left, budget);
    // Kept only as the cache keeps it: a reading cut short by the budget is not the text's own.
    if (budget.substitutions_left != 0) remember(out, before - budget.substitutions_left);
  }
  thread_local SharedBlock made;
  made = std::move(out);
  return made;
}

// What resolving one pending text would store, called once by its taker:
// the callable is kept in place, so making one allocates nothing (the
// stores capture a value, a shared block or a background's layers).
class Store {
 public:
  template <class F>
    requires(!std::is_same_v<F, Store> && std::is_invocable_v<F&, ComputedStyle&>)
  Store(F f) {  // NOLINT: made from each resolver's lambda
    static_assert(sizeof(F) <= kSize && alignof(F) <= alignof(std::max_align_t));
    new (buf_) F(std::move(f));
    ops_ = &kOps<F>;
  }
  Store(Store&& o) noexcept : ops_(o.ops_) {
    if (ops_) ops_->move(buf_, o.buf_);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  Store& operator=(Store&&) = delete;
  ~Store() {
    if (ops_) ops_->destroy(buf_);
  }
  void operator()(ComputedStyle& s) { ops_->call(buf_, s); }

 private:
  struct Ops {
    void (*call)(void*, ComputedStyle&);
    void (*move)(void* to, void* from);
    void (*destroy)(void*);
  };
  template <class F>
  static constexpr Ops kOps{[](void* p, ComputedStyle& s) { (*static_cast<F*>(p))(s); },
                            [](void* to, void* from) { new (to) F(std::move(*static_cast<F*>(from))); },
                            [](void* p) { static_cast<F*>(p)->~F(); }};
  static constexpr size_t kSize = 128;
  alignas(std::max_align_t) unsigned char buf_[kSize];
  const Ops* ops_ = nullptr;
};
using Resolver = std::optional<Store> (*)(const ComputedStyle&, const std::string&, VarBudget&);

std::optional<Store> length_store(const ComputedStyle& s, const std::string& text, VarBudget& budget,
                                  LengthValue BoxGroup::*box_field, LengthValue LayoutGroup::*layout_field,
                                  bool outline) {
  std::optional<LengthValue> v = resolve_length_text(s, text, budget);
  if (!v) return std::nullopt;
  LengthValue value = *v;
  if (outline && value.kind() == LengthKind::Initial) value = LengthValue::absolute(Pt());
  if (outline && value.kind() == LengthKind::Inherit) return Store([](ComputedStyle&) {});
  return Store([=](ComputedStyle& st) {
    if (box_field) st.box.edit().*box_field = value;
    else st.layout.edit().*layout_field = value;
  });
}

template <LengthValue BoxGroup::*F>
std::optional<Store> box_length(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  return length_store(s, t, b, F, nullptr, F == &BoxGroup::outline_offset);
}
template <LengthValue LayoutGroup::*F>
std::optional<Store> layout_length(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  return length_store(s, t, b, nullptr, F, false);
}

// A colour text's reading, kept per thread under the maps' stamp with the
// current colour (which currentcolor reads); the reading takes nothing else
// from the style.
std::optional<ResolvedColor> color_of(const ComputedStyle& style, std::string_view text, VarBudget& budget) {
  thread_local VarResultCache<std::optional<ResolvedColor>> cache;
  char prefix[sizeof(Rgb)];
  std::memcpy(prefix, &style.color, sizeof(Rgb));
  const std::string_view key(prefix, sizeof prefix);
  return cache.find_or_resolve(style.custom->stamp, key, text, budget,
                               [&] { return resolve_color_text(style, text, 0, budget); });
}

std::optional<Store> color_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  std::optional<ResolvedColor> c = color_of(s, t, b);
  if (!c) return std::nullopt;
  const float a = c->alpha;
  const Rgb rgb = a >= 1 ? c->rgb : Rgb{c->rgb.r * a + (1 - a), c->rgb.g * a + (1 - a), c->rgb.b * a + (1 - a)};
  return Store([=](ComputedStyle& st) { st.color = rgb; });
}

std::optional<Store> decoration_color_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  std::optional<ResolvedColor> c = color_of(s, t, b);
  if (!c) return std::nullopt;
  const float a = c->alpha;
  const Rgb rgb = a >= 1 ? c->rgb : Rgb{c->rgb.r * a + (1 - a), c->rgb.g * a + (1 - a), c->rgb.b * a + (1 - a)};
  return Store([=](ComputedStyle& st) {
    st.text_decoration_color = rgb;
    st.text_decoration_color_is_current = false;
  });
}

// A block read from the text, applied to the style as the block of the
// element itself (Inherit then reads the style's own value).
Store apply_as_own_block(SharedBlock shared) {
  const ApplyStepMask steps = apply_step_mask(*shared);
  return Store([shared = std::move(shared), steps](ComputedStyle& st) {
    const ComputedStyle self = st;
    ApplyInputs in;
    in.parent = &self;
    in.parent_font_size = self.font_size;
    in.parent_line_height = self.line_height;
    in.root_font_size = self.root_font_size;
    apply_cascaded_declarations(st, *shared, in, steps);
  });
}

template <const char* Property>
std::optional<Store> block_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  SharedBlock block = reparse(s, Property, t, b);
  if (!block) return std::nullopt;
  return apply_as_own_block(std::move(block));
}

// Reads that must find a set slot in the block, else the text is
// unresolved. (The text is read twice, its substitutions charged twice.)
template <const char* Property, bool (*Has)(const css::SpecifiedValues&)>
std::optional<Store> checked_block_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  const SharedBlock& block = reparse(s, Property, t, b);
  if (!block || !Has(*block)) return std::nullopt;
  return block_store<Property>(s, t, b);
}

constexpr char kBorderRadius[] = "border-radius";
constexpr char kTranslate[] = "translate";
constexpr char kRotate[] = "rotate";
constexpr char kScale[] = "scale";
constexpr char kTransform[] = "transform";
constexpr char kThickness[] = "text-decoration-thickness";
constexpr char kUnderlineOffset[] = "text-underline-offset";
constexpr char kUnderlinePosition[] = "text-underline-position";
constexpr char kTextShadow[] = "text-shadow";
constexpr char kLineBreak[] = "line-break";
constexpr char kTextJustify[] = "text-justify";
constexpr char kHyphens[] = "hyphens";
constexpr char kHyphenateCharacter[] = "hyphenate-character";
constexpr char kTextWrapMode[] = "text-wrap-mode";
constexpr char kTextWrapStyle[] = "text-wrap-style";
constexpr char kWhiteSpace[] = "white-space-collapse";
constexpr char kVerticalAlign[] = "vertical-align";
constexpr char kFontWeight[] = "font-weight";
constexpr char kFontStyle[] = "font-style";
constexpr char kFontFamily[] = "font-family";
constexpr char kGridColumns[] = "grid-template-columns";
constexpr char kGridRows[] = "grid-template-rows";

bool has_radius(const css::SpecifiedValues& b) { return b.radius && (b.radius->radii || !b.radius->history.empty()); }
template <css::TransformProperty P>
bool has_transform(const css::SpecifiedValues& b) { return b.transform && b.transform->lists[P].has_value(); }
bool has_thickness(const css::SpecifiedValues& b) { return b.decoration && b.decoration->thickness.has_value(); }
bool has_underline_offset(const css::SpecifiedValues& b) { return b.decoration && b.decoration->underline_offset.has_value(); }
bool has_underline_position(const css::SpecifiedValues& b) {
  return b.decoration && b.decoration->underline_position.vertical != css::kAbsentCode;
}
bool has_text_shadow(const css::SpecifiedValues& b) { return b.decoration && b.decoration->text_shadow.has_value(); }
bool has_line_break(const css::SpecifiedValues& b) { return b.text && b.text->line_break != css::kAbsentCode; }
bool has_text_justify(const css::SpecifiedValues& b) { return b.text && b.text->text_justify != css::kAbsentCode; }
bool has_hyphens(const css::SpecifiedValues& b) { return b.text && b.text->hyphens != css::kAbsentCode; }
bool has_hyphenate_character(const css::SpecifiedValues& b) {
  return b.text && b.text->hyphenate_character.kind != css::HyphenateCharacterKind::Absent;
}
bool has_wrap_mode(const css::SpecifiedValues& b) { return b.text && b.text->text_wrap_mode != css::kAbsentCode; }
bool has_wrap_style(const css::SpecifiedValues& b) { return b.text && b.text->text_wrap_style != css::kAbsentCode; }
bool has_white_space(const css::SpecifiedValues& b) { return b.text && b.text->white_space != css::kAbsentCode; }
bool has_vertical_align(const css::SpecifiedValues& b) { return b.text && b.text->vertical_align.has_value(); }
bool has_weight(const css::SpecifiedValues& b) { return b.font && b.font->weight.has_value(); }
bool has_style(const css::SpecifiedValues& b) { return b.font && b.font->style.has_value(); }
bool has_grid_columns(const css::SpecifiedValues& b) { return b.grid && b.grid->columns && !b.grid->columns->pending; }
bool has_grid_rows(const css::SpecifiedValues& b) { return b.grid && b.grid->rows && !b.grid->rows->pending; }

// Only the one longhand of a marked shorthand text is taken.
template <const char* Property, bool (*Has)(const css::SpecifiedValues&),
          css::SpecifiedValues (*Keep)(const css::SpecifiedValues&)>
std::optional<Store> longhand_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  const SharedBlock& block = reparse(s, Property, t, b);
  if (!block || !Has(*block)) return std::nullopt;
  return apply_as_own_block(std::make_shared<const css::SpecifiedValues>(Keep(*block)));
}

// What applying a block of one font weight or style ends with, besides
// the value: the colour followers, the effective transform and the closing
// fix-ups (the style serves as its own parent).
void close_own_font_block(ComputedStyle& st) {
  refresh_color_followers(st);
  rebuild_effective_transform(st);
  if (st.orphans == 0) st.orphans = 1;
  if (st.widows == 0) st.widows = 1;
  if (st.font_size < Pt()) st.font_size = st.root_font_size;
}

// The weight of a marked shorthand text or of its own, stored as
// longhand_store would apply it, without a block: relative weights and
// inherit read the style's own weight.
std::optional<Store> font_weight_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  const SharedBlock& block = reparse(s, kFontWeight, t, b);
  if (!block || !has_weight(*block)) return std::nullopt;
  return Store([w = *block->font->weight](ComputedStyle& st) {
    st.font_weight = css::applied_font_weight(w, st.font_weight);
    close_own_font_block(st);
  });
}

std::optional<Store> font_style_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  const SharedBlock& block = reparse(s, kFontStyle, t, b);
  if (!block || !has_style(*block)) return std::nullopt;
  return Store([v = *block->font->style](ComputedStyle& st) {
    st.font_style = v;
    close_own_font_block(st);
  });
}
template <uint8_t css::TextSlots::*F>
css::SpecifiedValues keep_text_code(const css::SpecifiedValues& b) {
  css::SpecifiedValues out;
  out.text.edit().*F = (*b.text).*F;
  return out;
}

std::optional<Store> opacity_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  std::optional<float> n = substitute_var_recursive(s, t, 0, b);
  if (!n) return std::nullopt;
  const float v = std::clamp(*n, 0.0f, 1.0f);
  return Store([v](ComputedStyle& st) { st.opacity = v; });
}

// A background text's reading as it is stored: its layers in one shared
// list, which every style that takes them shares.
struct KeptBackground {
  css::SharedList<css::CssImage> layers;
  std::optional<ResolvedColor> color;
  bool transparent = false;
};

// A background text's reading, kept per thread under the maps' stamp with
// what else it takes from the style: the current colour and the font sizes
// of stop positions.
std::optional<KeptBackground> background_of(const ComputedStyle& style, std::string_view text, VarBudget& budget) {
  thread_local VarResultCache<std::optional<KeptBackground>> cache;
  char prefix[sizeof(Rgb) + 2 * sizeof(int64_t)];
  const int64_t sizes[2] = {style.font_size.raw(), style.root_font_size.raw()};
  std::memcpy(prefix, &style.color, sizeof(Rgb));
  std::memcpy(prefix + sizeof(Rgb), sizes, sizeof sizes);
  const std::string_view key(prefix, sizeof prefix);
  return cache.find_or_resolve(style.custom->stamp, key, text, budget, [&]() -> std::optional<KeptBackground> {
    std::optional<ResolvedBackground> r = resolve_background_text(style, text, budget);
    if (!r) return std::nullopt;
    return KeptBackground{css::SharedList<css::CssImage>(std::move(r->layers)), r->color, r->transparent};
  });
}

std::optional<Store> background_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  std::optional<KeptBackground> r = background_of(s, t, b);
  if (!r) return std::nullopt;
  return Store([r = std::move(*r)](ComputedStyle& st) {
    if (!r.layers.empty()) {
      // The group is written only when the layers change.
      const PaintGroup& held = *st.paint;
      const bool same = held.background_images == r.layers && held.background_paint &&
                        *held.background_paint == r.layers.front();
      if (!same) {
        PaintGroup& p = st.paint.edit();
        p.background_paint = r.layers.front();
        p.background_images = r.layers;
      }
    }
    if (r.transparent || r.color) st.background_is_current = false;
    if (r.transparent) {
      st.background.reset();
      st.background_color_raw.reset();
      st.background_alpha = 0;
    } else if (r.color) {
      const float a = r.color->alpha;
      if (a > 0) {
        const Rgb c = r.color->rgb;
        st.background = a >= 1 ? c : Rgb{c.r * a + (1 - a), c.g * a + (1 - a), c.b * a + (1 - a)};
        st.background_color_raw = c;
      } else {
        st.background.reset();
        st.background_color_raw.reset();
      }
      st.background_alpha = a;
    }
  });
}

std::optional<Store> border_color_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  std::optional<ResolvedColor> c = color_of(s, t, b);
  if (!c) return std::nullopt;
  return Store([c = *c](ComputedStyle& st) {
    BoxGroup& w = st.box.edit();
    w.border_color = c.rgb;
    w.border_side_colors.fill(c.rgb);
    w.border_side_alphas.fill(c.alpha);
    w.border_current_colors = 0;
  });
}

template <size_t Slot>
std::optional<Store> side_color_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  std::optional<ResolvedColor> c = color_of(s, t, b);
  if (!c) return std::nullopt;
  return Store([c = *c](ComputedStyle& st) {
    BoxGroup& w = st.box.edit();
    w.border_side_colors[Slot] = c.rgb;
    w.border_side_alphas[Slot] = c.alpha;
    w.border_current_colors &= uint8_t(~(1u << Slot));
  });
}

std::optional<Store> font_family_store(const ComputedStyle& s, const std::string& t, VarBudget& b) {
  SharedBlock block = reparse(s, kFontFamily, t, b);
  if (!block || !block->font || !block->font->family) return std::nullopt;
  const css::FontFamilyValue& family = *block->font->family;
  if (family.kind == css::FontFamilyKind::Inherit) return Store([](ComputedStyle&) {});
  if (family.kind == css::FontFamilyKind::List && family.names.empty()) return Store([](ComputedStyle&) {});
  // The shared block is held, not its family list copied.
  return Store([block = std::move(block)](ComputedStyle& st) {
    static const css::FontFamilyList kHelvetica{std::make_shared<const std::string>("Helvetica")};
    const css::FontFamilyValue& v = *block->font->family;
    const css::FontFamilyList& names = v.kind == css::FontFamilyKind::Initial ? kHelvetica : v.names;
    // The group is written only when it changes: the usual element takes
    // the family it inherited, with the font cache still clear, and leaves
    // the group shared.
    const InheritedGroup& held = *st.inherited;
    const bool same_names = std::equal(held.font_families.begin(), held.font_families.end(), names.begin(),
                                       names.end(), [](const SharedText& a, const SharedText& b) { return a == b; });
    const bool clear = !held.resolved_font && held.family_faces.size() == names.size() &&
                       std::all_of(held.family_faces.begin(), held.family_faces.end(),
                                   [](const auto& faces) { return faces == nullptr; });
    if (!same_names || !clear) {
      InheritedGroup& g = st.inherited.edit();
      if (!same_names) g.font_families = names;
      g.family_faces.assign(g.font_families.size(), nullptr);
      g.resolved_font = nullptr;
    }
    st.font_name = st.inherited->font_families.front();
    st.resolved_font_key = {0, uint64_t(1) << 32};
    st.resolved_font_flags = {false, false};
  });
}

// One pending field: where its text lives and how it resolves.
struct PendingField {
  PendingText PendingTexts::*text;
  Resolver resolve;
};

// The resolution order (grid, lengths, radius, transforms, colours, the
// text fields, opacity; the background, border colours and font family
// after the colour followers).
const std::array<PendingField, 45>& resolution_order() {
  static const std::array<PendingField, 45> kOrder{{
      {&PendingTexts::grid_template_columns, &checked_block_store<kGridColumns, has_grid_columns>},
      {&PendingTexts::grid_template_rows, &checked_block_store<kGridRows, has_grid_rows>},
      {&PendingTexts::width, &box_length<&BoxGroup::width>},
      {&PendingTexts::max_width, &box_length<&BoxGroup::max_width>},
      {&PendingTexts::height, &box_length<&BoxGroup::height>},
      {&PendingTexts::min_width, &box_length<&BoxGroup::min_width>},
      {&PendingTexts::min_height, &box_length<&BoxGroup::min_height>},
      {&PendingTexts::max_height, &box_length<&BoxGroup::max_height>},
      {&PendingTexts::inset_left, &box_length<&BoxGroup::inset_left>},
      {&PendingTexts::inset_top, &box_length<&BoxGroup::inset_top>},
      {&PendingTexts::inset_right, &box_length<&BoxGroup::inset_right>},
      {&PendingTexts::inset_bottom, &box_length<&BoxGroup::inset_bottom>},
      {&PendingTexts::flex_basis, &layout_length<&LayoutGroup::flex_basis>},
      {&PendingTexts::gap, &layout_length<&LayoutGroup::gap>},
      {&PendingTexts::row_gap, &layout_length<&LayoutGroup::row_gap>},
      {&PendingTexts::outline_offset, &box_length<&BoxGroup::outline_offset>},
      {&PendingTexts::border_radius, &checked_block_store<kBorderRadius, has_radius>},
      {&PendingTexts::translate, &checked_block_store<kTranslate, has_transform<css::kTranslate>>},
      {&PendingTexts::rotate, &checked_block_store<kRotate, has_transform<css::kRotate>>},
      {&PendingTexts::scale, &checked_block_store<kScale, has_transform<css::kScale>>},
      {&PendingTexts::transform, &checked_block_store<kTransform, has_transform<css::kTransform>>},
      {&PendingTexts::color, &color_store},
      {&PendingTexts::text_decoration_color, &decoration_color_store},
      {&PendingTexts::text_decoration_thickness, &checked_block_store<kThickness, has_thickness>},
      {&PendingTexts::text_underline_offset, &checked_block_store<kUnderlineOffset, has_underline_offset>},
      {&PendingTexts::text_underline_position, &checked_block_store<kUnderlinePosition, has_underline_position>},
      {&PendingTexts::text_shadow, &checked_block_store<kTextShadow, has_text_shadow>},
      {&PendingTexts::line_break, &checked_block_store<kLineBreak, has_line_break>},
      {&PendingTexts::text_justify, &checked_block_store<kTextJustify, has_text_justify>},
      {&PendingTexts::hyphens, &checked_block_store<kHyphens, has_hyphens>},
      {&PendingTexts::hyphenate_character, &checked_block_store<kHyphenateCharacter, has_hyphenate_character>},
      {&PendingTexts::text_wrap_mode,
       &longhand_store<kTextWrapMode, has_wrap_mode, keep_text_code<&css::TextSlots::text_wrap_mode>>},
      {&PendingTexts::text_wrap_style,
       &longhand_store<kTextWrapStyle, has_wrap_style, keep_text_code<&css::TextSlots::text_wrap_style>>},
      {&PendingTexts::white_space,
       &longhand_store<kWhiteSpace, has_white_space, keep_text_code<&css::TextSlots::white_space>>},
      {&PendingTexts::vertical_align, &checked_block_store<kVerticalAlign, has_vertical_align>},
      {&PendingTexts::font_weight, &font_weight_store},
      {&PendingTexts::font_style, &font_style_store},
      {&PendingTexts::opacity, &opacity_store},
      {&PendingTexts::background, &background_store},
      {&PendingTexts::border_color, &border_color_store},
      {&PendingTexts::border_top_color, &side_color_store<0>},
      {&PendingTexts::border_right_color, &side_color_store<1>},
      {&PendingTexts::border_bottom_color, &side_color_store<2>},
      {&PendingTexts::border_left_color, &side_color_store<3>},
      {&PendingTexts::font_family, &font_family_store},
  }};
  return kOrder;
}

// Shadow colour texts: resolved, or the shadow made transparent (text kept).
void resolve_shadow_colors(const ComputedStyle& st, std::vector<css::ShadowSpec>& list, VarBudget& budget) {
  for (css::ShadowSpec& sh : list) {
    if (!sh.color_text) continue;
    if (std::optional<ResolvedColor> c = color_of(st, *sh.color_text, budget)) {
      sh.r = c->rgb.r, sh.g = c->rgb.g, sh.b = c->rgb.b;
      sh.alpha = std::clamp(c->alpha * sh.alpha, 0.0f, 1.0f);
      sh.color_text.reset();
    } else {
      sh.alpha = 0;
    }
  }
}

bool has_shadow_text(const std::vector<css::ShadowSpec>& list) {
  for (const css::ShadowSpec& s : list)
    if (s.color_text) return true;
  return false;
}

// A specified font size over the current (inherited) size; ex, ch and cap
// take the fixed ratios here, whatever the faces.
std::optional<Pt> computed_font_size(const ComputedStyle& st, const css::FontSize& fs, Pt vw, Pt vh) {
  const Pt parent = st.font_size;
  switch (fs.kind) {
    case css::FontSizeKind::Absolute: return fs.absolute < Pt() ? std::nullopt : std::optional<Pt>(fs.absolute);
    case css::FontSizeKind::Factor: return Pt::from_raw(I32F32::saturating_mul(parent.fixed(), fs.factor).bits);
    case css::FontSizeKind::Calc: {
      const Pt r = resolve_length_terms(fs.calc, parent, st.root_font_size, vw, vh);
      return r < Pt() ? std::nullopt : std::optional<Pt>(r);
    }
    case css::FontSizeKind::FontRelative: {
      const LengthValue v = resolve_font_relative_units(font_relative_context(st, nullptr), fs.font_relative);
      const Pt r = css::resolve_length(v, parent, parent, st.root_font_size);
      return r < Pt() ? std::nullopt : std::optional<Pt>(r);
    }
    case css::FontSizeKind::Inherit: return parent;
    case css::FontSizeKind::Initial: return st.root_font_size;
  }
  return std::nullopt;
}

// The font size of a pending text, marked (the font shorthand's) or not.
std::optional<Pt> font_size_of(const ComputedStyle& st, const std::string& text, Pt vw, Pt vh, VarBudget& budget) {
  const SharedBlock& block = reparse(st, "font-size", text, budget);
  if (!block || !block->font || !block->font->size) return std::nullopt;
  return computed_font_size(st, *block->font->size, vw, vh);
}

// A line height as stored: inherit keeps the current one, initial is normal.
css::LineHeight computed_line_height(const ComputedStyle& st, const css::LineHeight& lh) {
  if (lh.kind == css::LineHeightKind::Inherit) return st.line_height;
  if (lh.kind == css::LineHeightKind::Initial) return css::LineHeight{};
  return lh;
}

// The line height of a pending text; the font shorthand, which always sets
// it, gives normal when it leaves it out.
std::optional<css::LineHeight> line_height_of(const ComputedStyle& st, const std::string& text, VarBudget& budget) {
  std::string_view t = text;
  const bool marked = !marked_shorthand(t).empty();
  const SharedBlock& block = reparse(st, "line-height", text, budget);
  if (!block) return std::nullopt;
  if (!block->font || !block->font->line_height) {
    if (marked) return css::LineHeight{};
    return std::nullopt;
  }
  return computed_line_height(st, *block->font->line_height);
}

}  // namespace

void resolve_pending_font_size(ComputedStyle& style, Pt vw, Pt vh, VarBudget& budget) {
  if (!style.pending->font_size) return;
  const std::string& text = *style.pending->font_size;
  std::optional<Pt> size = font_size_of(style, text, vw, vh, budget);
  if (!size) return;
  style.font_size = *size;
  style.pending.edit().font_size.reset();
}

void resolve_pending_line_height(ComputedStyle& style, VarBudget& budget) {
  if (!style.pending->line_height) return;
  const std::string& text = *style.pending->line_height;
  std::optional<css::LineHeight> lh = line_height_of(style, text, budget);
  if (!lh) return;
  style.line_height = *lh;
  style.pending.edit().line_height.reset();
}

void resolve_pending_values(ComputedStyle& style, VarBudget& budget) {
  bool transforms = false;
  static const PendingTexts kNone;
  if (!style.pending.is_initial() && *style.pending != kNone) {
    const Cow<PendingTexts> held = style.pending;  // taken: every field ends absent
    const PendingTexts& texts = *held;
    for (const PendingField& f : resolution_order()) {
      const PendingText& text = texts.*(f.text);
      if (!text) continue;
      if (f.text == &PendingTexts::background) refresh_color_followers(style);
      if (std::optional<Store> store = f.resolve(style, *text, budget)) {
        (*store)(style);
        if (f.text == &PendingTexts::translate || f.text == &PendingTexts::rotate || f.text == &PendingTexts::scale ||
            f.text == &PendingTexts::transform)
          transforms = true;
      }
    }
    if (transforms) rebuild_effective_transform(style);
    // Every visited field is absent afterwards; font size and line height
    // are left to their own steps.
    PendingText font_size = style.pending->font_size, line_height = style.pending->line_height;
    style.pending.reset();
    if (font_size || line_height) {
      PendingTexts& w = style.pending.edit();
      w.font_size = std::move(font_size);
      w.line_height = std::move(line_height);
    }
  }
  refresh_color_followers(style);
  // Shadow colours.
  const PaintGroup& p = *style.paint;
  const bool first = p.first_box_shadow && p.first_box_shadow->color_text;
  if (first || has_shadow_text(p.box_shadows)) {
    PaintGroup& w = style.paint.edit();
    if (first) {
      std::vector<css::ShadowSpec> one{*w.first_box_shadow};
      resolve_shadow_colors(style, one, budget);
      w.first_box_shadow = one.front();
    }
    resolve_shadow_colors(style, w.box_shadows.edit(), budget);
    if (!w.box_shadows.empty()) w.first_box_shadow = w.box_shadows.front();
  }
  if (has_shadow_text(style.inherited->text_shadow)) {
    std::vector<css::ShadowSpec> list = style.inherited->text_shadow;
    resolve_shadow_colors(style, list, budget);
    style.inherited.edit().text_shadow = std::move(list);
  }
}

std::vector<std::string> collect_unresolved_vars(const ComputedStyle& style, Pt vw, Pt vh, const VarBudget& budget) {
  std::vector<std::string> out;
  const PendingTexts& p = *style.pending;
  if (p == PendingTexts{}) return out;
  VarBudget probe = budget;
  if (p.font_size && !font_size_of(style, *p.font_size, vw, vh, probe)) out.push_back(*p.font_size);
  if (p.line_height && !line_height_of(style, *p.line_height, probe)) out.push_back(*p.line_height);
  // The trace's order.
  static constexpr PendingText PendingTexts::*kTraceOrder[] = {
      &PendingTexts::width, &PendingTexts::max_width, &PendingTexts::height, &PendingTexts::min_width,
      &PendingTexts::min_height, &PendingTexts::max_height, &PendingTexts::inset_left, &PendingTexts::inset_top,
      &PendingTexts::inset_right, &PendingTexts::inset_bottom, &PendingTexts::flex_basis, &PendingTexts::gap,
      &PendingTexts::row_gap, &PendingTexts::outline_offset, &PendingTexts::border_radius, &PendingTexts::translate,
      &PendingTexts::rotate, &PendingTexts::scale, &PendingTexts::transform, &PendingTexts::color,
      &PendingTexts::background, &PendingTexts::border_color, &PendingTexts::border_top_color,
      &PendingTexts::border_right_color, &PendingTexts::border_bottom_color, &PendingTexts::border_left_color,
      &PendingTexts::text_decoration_color, &PendingTexts::text_decoration_thickness,
      &PendingTexts::text_underline_offset, &PendingTexts::text_underline_position, &PendingTexts::text_shadow,
      &PendingTexts::line_break, &PendingTexts::text_justify, &PendingTexts::hyphens,
      &PendingTexts::hyphenate_character, &PendingTexts::text_wrap_mode, &PendingTexts::text_wrap_style,
      &PendingTexts::white_space, &PendingTexts::vertical_align, &PendingTexts::font_weight, &PendingTexts::font_style,
      &PendingTexts::font_family,
  };
  for (auto field : kTraceOrder) {
    const PendingText& text = p.*field;
    if (!text) continue;
    for (const PendingField& f : resolution_order()) {
      if (f.text != field) continue;
      if (!f.resolve(style, *text, probe)) out.push_back(*text);
      break;
    }
  }
  return out;
}

}  // namespace miraloten::style
