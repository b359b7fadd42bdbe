// Application steps of colour and backgrounds: color with its followers, the
// background and mask layers, border-image and mask-border.
#include "style/cascade/apply_steps.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace miraloten::style::apply_steps {

void step_color(Ctx& c) {
  ComputedStyle& s = c.s;
  if (const css::ColorSlots* col = c.sp.color.get()) {
    if (col->color) {
      if (const canvas::Color* rgb = std::get_if<canvas::Color>(&*col->color)) {
        s.color = Rgb{rgb->r, rgb->g, rgb->b};
      } else if (std::get<css::WideMarker>(*col->color) == css::WideMarker::Inherit) {
        s.color = c.parent.color;
      } else {
        s.color = Rgb{};
      }
      if (s.pending->color) s.pending.edit().color.reset();
    }
    if (col->pending) s.pending.edit().color = col->pending;
  }
  refresh_color_followers(s);
}

// border-image and mask-border: the reset, then each part the block sets.
void apply_border_image_group(ComputedBorderImage& b, const css::BorderImageGroup& g) {
  if (g.reset) {
    static const ComputedBorderImage initial = initial_border_image();
    b = initial;
  }
  if (g.source) b.source = *g.source;
  if (g.outset) b.outset = *g.outset;
  if (g.fill) b.fill = *g.fill;
  if (g.width) b.width = *g.width;
  if (g.slice) b.slice = *g.slice;
  if (g.repeat) b.repeat = *g.repeat;
}

namespace {

// The background and mask layers of the paint group as the block sets them.
void background_layers(Ctx& c) {
  ComputedStyle& s = c.s;
  if (const css::BackgroundSlots* b = c.sp.background.get()) {
    if (b->reset && *b->reset == css::CssWideKeyword::Inherit) {
      PaintGroup& p = s.paint.edit();
      const PaintGroup& pp = *c.parent.paint;
      p.background_paint = pp.background_paint;
      p.background_images = pp.background_images;
      p.background_sizes = pp.background_sizes;
      p.background_positions = pp.background_positions;
      p.background_repeats = pp.background_repeats;
      p.background_attachments = pp.background_attachments;
      p.background_blend_modes = pp.background_blend_modes;
      p.background_origins = pp.background_origins;
      p.background_clips = pp.background_clips;
    }
    // The layer lists: the block's own where it sets them, else empty after
    // a reset. A list equal to the one held is left as it is, so the group
    // is neither unshared nor copied for it.
    const bool cleared = b->reset && *b->reset != css::CssWideKeyword::Inherit;
    auto put = [&](auto member, const auto& value) {
      using List = std::remove_cvref_t<decltype((*s.paint).*member)>;
      const List& held = (*s.paint).*member;
      if (value) {
        if (held != *value) s.paint.edit().*member = *value;
      } else if (cleared && !held.empty()) {
        (s.paint.edit().*member).clear();
      }
    };
    if (b->images || b->first_image) {
      const PaintGroup& held = *s.paint;
      if (b->images) {
        const auto& images = *b->images;  // the block's shared list: assigning it shares it
        const bool same = held.background_images == images &&
                          (images.empty() ? !held.background_paint
                                          : held.background_paint && *held.background_paint == images.front());
        if (!same) {
          PaintGroup& p = s.paint.edit();
          p.background_images = images;
          if (images.empty()) p.background_paint.reset();
          else p.background_paint = images.front();
        }
      } else {
        const css::CssImage& first = *b->first_image;
        const bool same = held.background_paint && *held.background_paint == first &&
                          held.background_images.size() == 1 && held.background_images.front() == first;
        if (!same) {
          PaintGroup& p = s.paint.edit();
          p.background_paint = first;
          p.background_images.assign(1, first);
        }
      }
    } else if (cleared && (s.paint->background_paint || !s.paint->background_images.empty())) {
      PaintGroup& p = s.paint.edit();
      p.background_paint.reset();
      p.background_images.clear();
    }
    put(&PaintGroup::background_sizes, b->sizes);
    put(&PaintGroup::background_positions, b->positions);
    if (b->positions_x) apply_background_position_axis(s.paint.edit().background_positions.edit(), *b->positions_x, 0);
    if (b->positions_y) apply_background_position_axis(s.paint.edit().background_positions.edit(), *b->positions_y, 1);
    put(&PaintGroup::background_repeats, b->repeats);
    put(&PaintGroup::background_attachments, b->attachments);
    put(&PaintGroup::background_blend_modes, b->blend_modes);
    put(&PaintGroup::background_origins, b->origins);
    put(&PaintGroup::background_clips, b->clips);
  }
  if (const css::MaskSlots* m = c.sp.mask.get()) {
    if (m->images) s.paint.edit().mask_images = *m->images;
    if (m->sizes) s.paint.edit().mask_sizes = *m->sizes;
    if (m->positions) s.paint.edit().mask_positions = *m->positions;
    if (m->repeats) s.paint.edit().mask_repeats = *m->repeats;
    if (m->origins) s.paint.edit().mask_origins = *m->origins;
    if (m->clips) s.paint.edit().mask_clips = *m->clips;
    if (m->modes) s.paint.edit().mask_modes = *m->modes;
    if (m->composites) s.paint.edit().mask_composites = *m->composites;
  }
  if (const css::BorderImageGroup* g = c.sp.mask_border.get()) apply_border_image_field(s.paint, &PaintGroup::mask_border, *g);
}

// The paint groups that background families (with no masks) made from the
// initial group, kept per thread so that elements whose background comes
// from an equal family share one group instead of each copying its own.
// Found by the block's address and confirmed by the family's value, so an
// entry left from a block since freed is never taken for another.
class BackgroundGroups {
 public:
  static constexpr size_t kSlots = 1024;
  // The group for the block's family, made from the initial one when no
  // entry holds it.
  void apply(Ctx& c, const css::BackgroundSlots& b) {
    if (entries_.empty()) entries_.resize(kSlots);
    const uintptr_t key = reinterpret_cast<uintptr_t>(&c.sp);
    Entry& e = entries_[((key >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - 10)];
    static_assert(kSlots == 1024);
    // A block that stays at its address while its owner lives
    // (ApplyInputs::lasting_serial) is told by its address and owner alone.
    const uint64_t owner = &c.sp == c.in.lasting_block ? c.in.lasting_serial : 0;
    if (e.key == key && e.family && ((owner && e.owner == owner) || *e.family == b)) {
      c.s.paint = e.group;
      e.owner = owner;
      return;
    }
    background_layers(c);
    e.key = key;
    e.owner = owner;
    if (e.family) *e.family = b;
    else e.family = std::make_unique<css::BackgroundSlots>(b);
    e.group = c.s.paint;
  }

 private:
  struct Entry {
    uintptr_t key = 0;
    uint64_t owner = 0;  // the lasting owner of the block at `key`, 0 when none
    std::unique_ptr<css::BackgroundSlots> family;
    Cow<PaintGroup> group;
  };
  std::vector<Entry> entries_;
};

bool has_mask_image(const PaintGroup& p) {
  for (const css::CssImage& i : p.mask_images)
    if (!std::holds_alternative<css::image::None>(i)) return true;
  return p.mask_border->source && !std::holds_alternative<css::image::None>(*p.mask_border->source);
}

}  // namespace

void step_background(Ctx& c) {
  ComputedStyle& s = c.s;
  const css::BackgroundSlots* b = c.sp.background.get();
  const bool inherit = b && b->reset && *b->reset == css::CssWideKeyword::Inherit;
  if (b) {
    if (b->reset) {
      if (inherit) {
        s.background = c.parent.background;
        s.background_color_raw = c.parent.background_color_raw;
        s.background_alpha = c.parent.background_alpha;
        s.background_is_current = false;
        if (s.pending->background != c.parent.pending->background)
          s.pending.edit().background = c.parent.pending->background;
      } else {
        s.background.reset();
        s.background_color_raw.reset();
        s.background_alpha = 1;
        s.background_is_current = false;
        if (s.pending->background) s.pending.edit().background.reset();
      }
    }
    if (b->color) {
      using K = css::BackgroundColorValue::Kind;
      s.background_is_current = b->color->kind == K::CurrentColor;
      switch (b->color->kind) {
        case K::Color: {
          const css::CssColor& col = b->color->color;
          const float a = std::isnan(col.alpha) ? 0.0f : std::clamp(col.alpha, 0.0f, 1.0f);
          s.background_color_raw = Rgb{col.r, col.g, col.b};
          s.background = flatten(col.r, col.g, col.b, a);
          s.background_alpha = a;
          break;
        }
        case K::Transparent: s.background.reset(), s.background_color_raw.reset(), s.background_alpha = 0; break;
        case K::Inherit:
          s.background = c.parent.background;
          s.background_color_raw = c.parent.background_color_raw;
          s.background_alpha = c.parent.background_alpha;
          break;
        case K::Initial: s.background.reset(), s.background_color_raw.reset(), s.background_alpha = 1; break;
        case K::CurrentColor: s.background = s.background_color_raw = s.color, s.background_alpha = 1; break;
      }
      // A later value cancels an earlier block's pending background text.
      if (s.pending->background) s.pending.edit().background.reset();
    }
    if ((b->images || b->first_image) && s.pending->background) s.pending.edit().background.reset();
  }
  // The layers read only the block and the group they start from (and the
  // parent's, inherited): from the initial group, an equal family gives an
  // equal group. A pending text writes the group again at the end, so its
  // group is made as before, held by this style alone.
  if (b && !inherit && !b->pending && !c.sp.mask && !c.sp.mask_border && s.paint.is_initial()) {
    thread_local BackgroundGroups groups;
    groups.apply(c, *b);
  } else {
    background_layers(c);
  }
  if ((c.sp.mask && c.sp.mask->images) || c.sp.mask_border) s.mask_backdrop_root = has_mask_image(*s.paint);
  if (b && b->pending) s.pending.edit().background = b->pending;
}

}  // namespace miraloten::style::apply_steps
