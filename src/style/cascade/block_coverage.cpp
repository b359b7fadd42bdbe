#include "style/cascade/block_coverage.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "style/cascade/apply_steps.h"
#include "style/var/pending_length.h"

namespace miraloten::style {

namespace {

// The coverage of one block as its families are read.
struct Coverage {
  bool skippable = true;
  bool var_sides = false;  // pending sides or var() declarations, resolved while applying
  uint64_t writes = 0, overwrites = 0;
  KeptVarResults* kept = nullptr;  // the kept resolutions under known maps, when given
  void put(uint64_t bits) { writes |= bits, overwrites |= bits; }
  void charge(uint32_t taken) {
    kept->cost += taken;
    kept->max_taken = std::max(kept->max_taken, taken);
  }
};

template <class T>
bool empty_family(const T& family) {
  return family == T{};
}

// Lengths overwrite their side; a pending side text is resolved at once
// against the custom properties (spending budget) and may leave the side
// as it was: under known maps, a kept result that resolved overwrites it
// and one that did not writes nothing.
bool side_group(const css::SideGroup& g, unsigned first_bit, Coverage& c) {
  for (size_t i = 0; i < 4; ++i) {
    const uint64_t bit = cover_bit(first_bit + unsigned(i));
    if (g.sides[i].length()) {
      c.put(bit);
    } else if (const css::PendingVarLength* pv = g.sides[i].pending()) {
      c.var_sides = true;
      const std::optional<KeptPendingLength> kept = c.kept ? kept_pending_length(c.kept->stamp, *pv) : std::nullopt;
      if (!kept) {
        if (c.kept) c.kept->complete = false;
        c.writes |= bit;
        continue;
      }
      c.charge(kept->taken);
      if (kept->resolved) c.put(bit);
    }
  }
  return true;
}

// A colour clears the pending text; a pending colour text replaces the
// text and only waits for the end of the cascade: it writes nothing else.
bool color_slots(const css::ColorSlots& f, Coverage& c) {
  if (f.color) c.put(cover_bit(kCoverColor) | cover_bit(kCoverColorPending));
  else if (f.pending) c.put(cover_bit(kCoverColorPending));
  return true;
}

// A pending text waits for the end of the cascade: size and line height
// take the parent's value meanwhile (an overwrite), family, weight and style
// keep theirs (the text alone is replaced); a value clears the text.
bool font_slots(css::FontSlots f, Coverage& c) {
  // The cascade marks the weight's origin for a block that sets it.
  if (f.weight || f.weight_pending) c.put(cover_bit(kCoverFontWeightOrigin));
  auto take = [&](auto& slot, unsigned bit) {
    if (slot) c.put(cover_bit(bit)), slot.reset();
  };
  auto take_text = [&](auto& value, std::optional<std::string>& text, unsigned bit, unsigned text_bit) {
    if (value) c.put(cover_bit(bit) | cover_bit(text_bit)), value.reset();
    if (text) c.put(cover_bit(text_bit)), text.reset();
  };
  take(f.size_pending, kCoverFontSize);
  take(f.line_height_pending, kCoverLineHeight);
  take_text(f.family, f.family_pending, kCoverFontFamily, kCoverFontFamilyPending);
  take_text(f.weight, f.weight_pending, kCoverFontWeight, kCoverFontWeightPending);
  take_text(f.style, f.style_pending, kCoverFontStyle, kCoverFontStylePending);
  take(f.size, kCoverFontSize);
  take(f.line_height, kCoverLineHeight);
  take(f.size_adjust, kCoverFontSizeAdjust);
  take(f.stretch, kCoverFontStretch);
  auto code = [&](uint8_t& slot, unsigned bit) {
    if (slot != css::kAbsentCode) c.put(cover_bit(bit)), slot = css::kAbsentCode;
  };
  code(f.kerning, kCoverFontKerning);
  code(f.ligatures, kCoverFontLigatures);
  code(f.caps, kCoverFontCaps);
  code(f.synthesis_weight, kCoverSynthesisWeight);
  code(f.synthesis_style, kCoverSynthesisStyle);
  code(f.synthesis_small_caps, kCoverSynthesisSmallCaps);
  code(f.synthesis_position, kCoverSynthesisPosition);
  return empty_family(f);
}

// Physical sizes; a pending one is set to auto with its text kept for the
// end of the cascade.
bool size_slots(const css::SizeSlots& f, Coverage& c) {
  if (f.aspect_ratio) return false;
  for (size_t i = 0; i < css::kSizePropertyCount; ++i) {
    if (f.sizes[i].empty()) continue;
    if (i >= css::kBlockSize) return false;  // logical
    c.put(cover_bit(kCoverSize + unsigned(i)));
  }
  return true;
}

bool border_slots(const css::BorderSlots& f, Coverage& c) {
  for (const css::BorderSideSlots& side : f.sides)
    if (side.width.pending()) c.skippable = false;  // resolved again when the block closes
  for (const css::BorderAssignment& a : f.history) {
    if (a.side > css::kBorderLeft) return false;  // a logical side
    // Side 0 is all four, else side id - 1 is the box slot.
    const uint64_t sides = a.side == css::kBorderAllPhysical ? 0xF : uint64_t(1) << (a.side - 1);
    switch (a.component) {
      case css::BorderComponent::Width:
        if (std::holds_alternative<css::LengthValue>(a.width)) {
          c.put(sides << kCoverBorderWidth);
        } else {
          c.writes |= sides << kCoverBorderWidth;
          c.skippable = false;  // resolved at once, spending budget
        }
        break;
      case css::BorderComponent::Style: c.put(sides << kCoverBorderStyle); break;
      case css::BorderComponent::Color: {
        const uint64_t bits =
            sides << kCoverBorderColor | (a.side == css::kBorderAllPhysical ? cover_bit(kCoverBorderAllColor) : 0);
        if (std::holds_alternative<css::LineColor>(a.color)) c.put(bits);
        else c.writes |= bits;  // a pending text only
        break;
      }
    }
  }
  return true;
}

bool has_pending_side(const css::SideGroup* g) {
  if (g)
    for (const css::LengthSlot& side : g->sides)
      if (side.pending()) return true;
  return false;
}

bool border_widths_pending(const css::BorderSlots& f) {
  for (const css::BorderSideSlots& side : f.sides)
    if (side.width.pending()) return true;
  for (const css::BorderAssignment& a : f.history)
    if (a.component == css::BorderComponent::Width && !std::holds_alternative<css::LengthValue>(a.width))
      return true;
  return false;
}

// Only a reset (what the border and border-image shorthands store)
// overwrites the whole group.
bool border_image_slots(const css::BorderImageGroup& f, Coverage& c) {
  if (!f.reset) return false;
  c.put(cover_bit(kCoverBorderImage));
  return true;
}

// Only a reset (the shorthand) overwrites the whole group, its pending
// text (read at the end of the cascade) included; a pending text alone is
// only written. An inherited reset, a position axis or currentColor reads
// more; other slots without a reset keep what they do not set.
bool background_slots(const css::BackgroundSlots& f, Coverage& c) {
  if ((f.reset && *f.reset == css::CssWideKeyword::Inherit) || f.positions_x || f.positions_y) return false;
  if (f.color && f.color->kind == css::BackgroundColorValue::Kind::CurrentColor) return false;
  if (f.reset) {
    c.put(cover_bit(kCoverBackground));
    return true;
  }
  css::BackgroundSlots rest = f;
  rest.pending.reset();
  if (!f.pending || !empty_family(rest)) return false;
  c.writes |= cover_bit(kCoverBackground);
  return true;
}

bool box_slots(css::BoxSlots f, Coverage& c) {
  if (f.display) c.put(cover_bit(kCoverDisplay)), f.display.reset();
  return empty_family(f);
}

bool decoration_slots(css::DecorationSlots f, Coverage& c) {
  if (!f.line.absent()) c.put(cover_bit(kCoverDecorationLine)), f.line = css::TextDecorationLine{};
  if (f.color.tag != css::SlotColorTag::Absent) c.put(cover_bit(kCoverDecorationColor)), f.color = css::SlotColor{};
  if (f.color_pending) c.writes |= cover_bit(kCoverDecorationColor), f.color_pending.reset();
  if (f.style != css::kAbsentCode) c.put(cover_bit(kCoverDecorationStyle)), f.style = css::kAbsentCode;
  if (f.thickness) c.put(cover_bit(kCoverDecorationThickness)), f.thickness.reset();
  if (f.thickness_pending) c.writes |= cover_bit(kCoverDecorationThickness), f.thickness_pending.reset();
  if (f.skip_ink != css::kAbsentCode) c.put(cover_bit(kCoverDecorationSkipInk)), f.skip_ink = css::kAbsentCode;
  return empty_family(f);
}

// What applying a property's value, once its var() references are
// substituted, may read as it stands: nothing for the physical box, border,
// font, colour and decoration properties (their currentColor values follow
// `color` after every block); for any other property, what an unclassified
// family may read.
uint64_t substituted_reads(std::string_view name) {
  static constexpr std::string_view kReadNothing[] = {
      "border", "border-top", "border-right", "border-bottom", "border-left", "border-width", "border-style",
      "border-color", "margin", "padding", "font", "color", "display", "width", "height", "line-height",
      "text-decoration", "font-family", "font-size", "font-weight", "font-style"};
  for (std::string_view n : kReadNothing)
    if (n == name) return 0;
  return kCoverageReadBits;
}

// What a var() declaration of the property may write, whatever its
// substituted value (one that fails writes nothing); for properties whose
// application reads nothing only (substituted_reads), else nothing.
// font-style and border-style are left out: their CSS-wide keywords are
// not classified.
std::optional<uint64_t> substituted_writes(std::string_view name) {
  constexpr uint64_t kFont = ((cover_bit(kCoverSynthesisPosition) << 1) - cover_bit(kCoverFontSize));
  constexpr uint64_t kFontTexts =
      cover_bit(kCoverFontFamilyPending) | cover_bit(kCoverFontWeightPending) | cover_bit(kCoverFontStylePending);
  constexpr uint64_t kBorder = ((cover_bit(kCoverBorderImage) << 1) - cover_bit(kCoverBorderWidth));
  constexpr uint64_t kDecoration = ((cover_bit(kCoverDecorationSkipInk) << 1) - cover_bit(kCoverDecorationLine));
  static constexpr std::pair<std::string_view, uint64_t> kWrites[] = {
      {"color", cover_bit(kCoverColor) | cover_bit(kCoverColorPending)},
      {"margin", uint64_t(0xF) << kCoverMargin},
      {"padding", uint64_t(0xF) << kCoverPadding},
      {"width", cover_bit(kCoverSize)},
      {"height", cover_bit(kCoverSize + 1)},
      {"display", cover_bit(kCoverDisplay)},
      {"line-height", cover_bit(kCoverLineHeight)},
      {"font", kFont | kFontTexts},
      {"font-family", cover_bit(kCoverFontFamily) | cover_bit(kCoverFontFamilyPending)},
      {"font-size", cover_bit(kCoverFontSize)},
      {"font-weight", cover_bit(kCoverFontWeight) | cover_bit(kCoverFontWeightPending)},
      {"text-decoration", kDecoration},
      {"border", kBorder},
      {"border-top", kBorder},
      {"border-right", kBorder},
      {"border-bottom", kBorder},
      {"border-left", kBorder},
      {"border-width", kBorder},
      {"border-color", kBorder},
  };
  for (const auto& [n, bits] : kWrites)
    if (n == name) return bits;
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> var_declaration_writes(std::string_view name) { return substituted_writes(name); }

BlockCoverage block_coverage(const css::SpecifiedValues& b, KeptVarResults* kept, const BlockCoverage* plain) {
  BlockCoverage out;  // not skippable, reading everything
  out.sets_font_weight = b.all.has_value() || (b.font && (b.font->weight || b.font->weight_pending));
  out.sets_display = b.box && b.box->display;
  out.steps = apply_step_mask(b);
  out.custom = bool(b.custom);
  out.var_parts = bool(b.var_declarations) || has_pending_side(b.margin.get()) || has_pending_side(b.padding.get());
  if (b.all || !b.revert_layer.empty()) {
    out.barrier = true;
    return out;
  }
  Coverage c;
  c.kept = kept;
  bool classified = true;
  auto family = [&](const auto& lazy, auto&& reader) {
    if (lazy && classified && !reader(*lazy, c)) classified = false;
  };
  family(b.color, color_slots);
  family(b.font, font_slots);
  family(b.margin, [](const css::SideGroup& g, Coverage& cv) { return side_group(g, kCoverMargin, cv); });
  family(b.padding, [](const css::SideGroup& g, Coverage& cv) { return side_group(g, kCoverPadding, cv); });
  family(b.sizes, size_slots);
  family(b.border, border_slots);
  family(b.border_image, border_image_slots);
  family(b.background, background_slots);
  family(b.box, box_slots);
  family(b.decoration, decoration_slots);
  // Custom properties are stored without reading any slot; var() in a
  // shorthand is applied through the property's handler, which may read
  // anything. Any other family is not classified: a copy without the
  // classified ones and the var() declarations must be empty. The kept
  // results change nothing of that: a plain coverage that writes a slot or
  // drops a step came past the same test.
  auto no_other_family = [&b] {
    css::SpecifiedValues rest = b;
    rest.color.reset(), rest.font.reset(), rest.margin.reset(), rest.padding.reset(), rest.sizes.reset();
    rest.border.reset(), rest.border_image.reset(), rest.background.reset(), rest.box.reset();
    rest.decoration.reset(), rest.custom.reset(), rest.var_declarations.reset();
    return rest == css::SpecifiedValues{};
  };
  if (b.custom) c.skippable = false;
  // Declarations with var() in a shorthand: applied at the block's end,
  // spending budget, writing whatever their substituted value sets.
  // Those of properties that read nothing and write known slots leave the
  // block skippable: left out, they charge the budget their kept results
  // took. Under known maps a kept result tells what its value writes and
  // reads; one that gives no value writes nothing.
  uint64_t var_reads = 0, var_writes = 0;
  bool var_known = true;  // every var() declaration classified by a kept result
  if (const css::VarDeclarations* vd = b.var_declarations.get()) {
    for (const css::VarDeclaration& d : vd->items) {
      const std::optional<apply_steps::KeptSubstitution> k =
          kept ? apply_steps::kept_substitution(kept->stamp, d) : std::nullopt;
      if (k && !(k->coverage && k->coverage->barrier)) {
        c.charge(k->taken);
        if (!k->coverage) continue;
        const BlockCoverage& sub = *k->coverage;
        // Applied within the block, the value does not mark the font
        // weight's origin; and its display, unlike a block's own, does not
        // stand for the user-agent display (KeptVarResults::var_display).
        constexpr uint64_t kOrigin = cover_bit(kCoverFontWeightOrigin);
        c.writes |= sub.writes & ~kOrigin;
        c.overwrites |= sub.overwrites & ~kOrigin;
        if (sub.overwrites & cover_bit(kCoverDisplay)) kept->var_display = true;
        var_reads |= sub.reads;
        if (sub.reads) c.skippable = false;  // not classified
        continue;
      }
      if (kept) kept->complete = false;
      var_known = false;
      var_reads |= substituted_reads(d.name);
      const std::optional<uint64_t> writes = substituted_writes(d.name);
      if (writes && substituted_reads(d.name) == 0) var_writes |= *writes;
      else c.skippable = false;
    }
    c.var_sides = true;
  }
  if (!classified || !((plain && (plain->writes != 0 || plain->droppable_steps != 0)) || no_other_family())) {
    out.reads = kCoverageReadBits;
    out.overwrites = classified ? c.overwrites : 0;
    return out;
  }
  out.reads = var_reads;
  out.writes = c.writes;
  out.overwrites = c.overwrites;
  // Every family here writes its slots in the steps overwritten_steps
  // names, but for pending border widths, which spend budget in the border
  // step. A var() shorthand, applied at the block's end, may read them,
  // unless kept results show that none reads anything: the shorthands then
  // leave out the same steps (KeptBlock::var_steps).
  if (!b.var_declarations || (kept && var_known && var_reads == 0)) {
    out.droppable_steps = step_bit(kStepFontsSize) | step_bit(kStepColor) | step_bit(kStepBackground) |
                          step_bit(kStepFontFamilyWeight) | step_bit(kStepDecoration) | step_bit(kStepBox) |
                          step_bit(kStepOutlineTablesRadius) | step_bit(kStepLayout);
    if (!(b.border && border_widths_pending(*b.border))) out.droppable_steps |= step_bit(kStepBorders);
  }
  // A block that writes nothing is applied (its closing fix-ups are cheap).
  out.skippable = c.skippable && (c.writes | var_writes) != 0;
  if (out.skippable) out.writes |= var_writes;
  out.var_sides = out.skippable && c.var_sides;
  // The droppable steps that write none of the block's slots run in no case.
  out.steps &= ~overwritten_steps(out, 0);
  return out;
}

}  // namespace miraloten::style
