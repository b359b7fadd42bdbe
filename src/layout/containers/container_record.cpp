// The block container's record: its compact value types, setters, copies,
// the box record for painting, and the filter helpers the box builder and
// drawing share.
#include "layout/containers/container.h"

#include <algorithm>

#include <cstdint>
#include <mutex>

namespace miraloten::layout {

// Keeps the four kinds that name a page side and turns every other value into a plain page break.
// It does not tell whether a break is forced at all; the caller has to know that.
BreakBetween forced_break_kind(BreakBetween value) {
  switch (value) {
    case BreakBetween::Left:
    case BreakBetween::Right:
    case BreakBetween::Recto:
    case BreakBetween::Verso: return value;
    default: return BreakBetween::Page;
  }
}

// Neutral means 1 for the factors and opacity, and 0 for invert, sepia and hue. The operation list
// must be empty too, so even one operation that changes nothing keeps the filter. A NaN value
// fails its comparison and also counts as a real filter.
bool is_identity_filter(const css::PaintFilterSpec& f) {
  auto near = [](float v, float target) { return std::fabs(v - target) <= 1e-6f; };
  return near(f.saturate, 1) && near(f.brightness, 1) && near(f.contrast, 1) && near(f.invert, 0) &&
         near(f.sepia, 0) && near(f.hue_rotate, 0) && near(f.opacity, 1) && f.blur_radius <= Pt::ZERO &&
         f.drop_shadows.empty() && f.operations.empty();
}

canvas::PaintFilterSpec to_canvas_filter(const css::PaintFilterSpec& f) {
  canvas::PaintFilterSpec out;
  out.saturate = f.saturate;
  out.brightness = f.brightness;
  out.contrast = f.contrast;
  out.invert = f.invert;
  out.sepia = f.sepia;
  out.hue_rotate = f.hue_rotate;
  out.opacity = f.opacity;
  out.blur_radius = f.blur_radius;
  // Used for both the separate shadow list and the shadows inside the operation list, so the two
  // cannot drift apart.
  auto shadow = [](const css::FilterDropShadowSpec& s) {
    return canvas::FilterDropShadowSpec{s.offset_x, s.offset_y, s.blur_radius, s.color, s.opacity,
                                        s.color_is_current_color};
  };
  for (const auto& s : f.drop_shadows) out.drop_shadows.push_back(shadow(s));
  // The operations keep their order, because filter functions are applied one after another and a
  // different order can give a different picture.
  out.operations.reserve(f.operations.size());
  for (const auto& op : f.operations) {
    namespace c = canvas::filter_op;
    // Each alternative is copied to its canvas counterpart. An Svg operation without a program
    // becomes an empty one instead of following a null pointer. The last branch takes every type
    // not named before it, so a new alternative needs its own branch: it would otherwise fail to
    // compile, or become a Url if it has a reference member.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, css::filter_op::Saturate>) out.operations.push_back(c::Saturate{v.factor});
          else if constexpr (std::is_same_v<T, css::filter_op::Brightness>)
            out.operations.push_back(c::Brightness{v.factor});
          else if constexpr (std::is_same_v<T, css::filter_op::Contrast>) out.operations.push_back(c::Contrast{v.factor});
          else if constexpr (std::is_same_v<T, css::filter_op::Invert>) out.operations.push_back(c::Invert{v.amount});
          else if constexpr (std::is_same_v<T, css::filter_op::Sepia>) out.operations.push_back(c::Sepia{v.amount});
          else if constexpr (std::is_same_v<T, css::filter_op::HueRotate>) out.operations.push_back(c::HueRotate{v.angle});
          else if constexpr (std::is_same_v<T, css::filter_op::Opacity>) out.operations.push_back(c::Opacity{v.amount});
          else if constexpr (std::is_same_v<T, css::filter_op::Blur>) out.operations.push_back(c::Blur{v.radius});
          else if constexpr (std::is_same_v<T, css::FilterDropShadowSpec>) out.operations.push_back(c::DropShadow{shadow(v)});
          else if constexpr (std::is_same_v<T, css::filter_op::Svg>)
            out.operations.push_back(v.program ? c::Svg{*v.program} : c::Svg{});
          else out.operations.push_back(c::Url{v.reference});
        },
        op);
  }
  return out;
}

// Grows the region by three radii on each side, since a Gaussian blur has almost faded out at
// three standard deviations. A radius of 4 adds 12 all round; a negative radius adds nothing.
void extend_filter_region_for_blur(FilterRegion& r, Pt radius) {
  const Pt e = Pt::from_f32(3.0f * nonneg_pt(radius).to_f32());
  r.x0 = r.x0 - e;
  r.y0 = r.y0 - e;
  r.x1 = r.x1 + e;
  r.y1 = r.y1 + e;
}

// The result covers both the source and its shifted, blurred shadow, so the region never shrinks.
// For x from 0 to 100 with dx 10 and blur 2, the spread is 6: the left edge stays at min(0, 4) = 0
// and the right edge moves to 116.
void extend_filter_region_for_drop_shadow(FilterRegion& r, Pt dx, Pt dy, Pt blur) {
  const Pt e = Pt::from_f32(3.0f * nonneg_pt(blur).to_f32());
  r.x0 = min_pt(r.x0, r.x0 + dx - e);
  r.y0 = min_pt(r.y0, r.y0 + dy - e);
  r.x1 = max_pt(r.x1, r.x1 + dx + e);
  r.y1 = max_pt(r.y1, r.y1 + dy + e);
}

// ------------------------------------------------------------------ record

ContainerFlowable::ContainerFlowable(std::vector<FlowableBox> kids, Pt fs, Pt rfs)
    : children(std::move(kids)), font_size(fs), root_font_size(rfs) {}

ContainerFlowable::ContainerFlowable(const ContainerFlowable& o) : ContainerFlowable(o, true) {}

// A field added to the class must be added here too, or each copy silently gets its default value.
// Without children the list starts empty and is not copied first. The memo is copied like the
// rest, so whoever changes the copy has to renew it with fresh().
ContainerFlowable::ContainerFlowable(const ContainerFlowable& o, bool with_children)
    : Flowable(o),
      rare_fields(o.rare_fields),
      fragmentation(o.fragmentation),
      background_image(o.background_image),
      margin(o.margin),
      border_width(o.border_width),
      border_radius(o.border_radius),
      padding(o.padding),
      width(o.width),
      max_width(o.max_width),
      min_width(o.min_width),
      height(o.height),
      min_height(o.min_height),
      max_height(o.max_height),
      fragment_box(o.fragment_box),
      children(with_children ? o.children : ChildList{}),
      background_layers(o.background_layers),
      background_color(o.background_color),
      layout_memo(o.layout_memo),
      border_paint(o.border_paint),
      structure_role(o.structure_role),
      font_size(o.font_size),
      root_font_size(o.root_font_size),
      background_alpha(o.background_alpha),
      opacity(o.opacity),
      box_sizing(o.box_sizing),
      overflow_x(o.overflow_x),
      overflow_y(o.overflow_y),
      clip_path_box(o.clip_path_box),
      mix_blend_mode(o.mix_blend_mode),
      fragment_mark(o.fragment_mark),
      will_change_backdrop_root(o.will_change_backdrop_root),
      mask_backdrop_root(o.mask_backdrop_root),
      isolation(o.isolation),
      forms_bfc(o.forms_bfc),
      visible(o.visible),
      figure_group(o.figure_group),
      positioned_or_transformed(o.positioned_or_transformed),
      inline_text(o.inline_text),
      decoration_clone(o.decoration_clone),
      stacking_context(o.stacking_context),
      column_span_all(o.column_span_all),
      snap_x(o.snap_x),
      snap_y(o.snap_y),
      transform_box_content(o.transform_box_content),
      single_child_tolerance(o.single_child_tolerance),
      display_inline(o.display_inline),
      clip_root_applied(o.clip_root_applied),
      will_change_root_applied(o.will_change_root_applied),
      mask_root_applied(o.mask_root_applied) {}

ContainerFlowable& ContainerFlowable::set_box_shadows(std::vector<css::BoxShadow> list) {
  // Clearing something that was never set must not create the rare record.
  if (list.empty() && !rare_fields) return *this;
  ContainerRareFields& r = edit_rare();
  r.box_shadows = std::move(list);
  // Read from the stored list, because the argument has already been moved from.
  r.first_box_shadow = r.box_shadows.empty() ? std::nullopt : std::optional<css::BoxShadow>(r.box_shadows.front());
  return *this;
}
ContainerFlowable& ContainerFlowable::set_filter(std::optional<css::PaintFilterSpec> value) {
  // A filter that changes nothing is treated as none. This has to come before the next test, so
  // that it does not create a rare record either.
  if (value && is_identity_filter(*value)) value = std::nullopt;
  if (!value && !rare_fields) return *this;
  edit_rare().filter = std::move(value);
  return *this;
}
ContainerFlowable& ContainerFlowable::set_backdrop_filter(std::optional<css::PaintFilterSpec> value) {
  if (value && is_identity_filter(*value)) value = std::nullopt;
  if (!value && !rare_fields) return *this;
  edit_rare().backdrop_filter = std::move(value);
  return *this;
}
// Reading creates no storage: a box without gutters refers to one shared zero.
const css::CompactLength& CompactGutters::operator[](size_t side) const {
  static const css::CompactLength zero = LengthValue::absolute(Pt());
  return sides_ ? (*sides_)[side] : zero;
}

// Access through a non-const object creates all four sides at zero, even if the caller only reads.
// Use a const reference where nothing is written.
css::CompactLength& CompactGutters::operator[](size_t side) {
  if (!sides_) {
    const css::CompactLength zero = LengthValue::absolute(Pt());
    sides_ = CompactSides{zero, zero, zero, zero};
  }
  return (*sides_)[side];
}

// Built on first use, so it is ready even for another static object that asks for it during
// program start.
const CompactSides& LeanSides::shared_default() {
  static const CompactSides zero{LengthValue::absolute(Pt()), LengthValue::absolute(Pt()), LengthValue::absolute(Pt()),
                                 LengthValue::absolute(Pt())};
  return zero;
}

LeanSides& LeanSides::operator=(const CompactSides& v) {
  // The argument may be the very record held here, and letting go of it below would destroy the
  // value before it was read.
  if (&v == p_) return *this;
  // Four zero sides need no record of their own. Otherwise a record already owned is overwritten
  // in place.
  if (std::all_of(v.begin(), v.end(), lean_detail::is_zero)) {
    drop();
  } else if (owned()) {
    *const_cast<CompactSides*>(p_) = v;
  } else {
    // The shared zero record must never be written to, so the first side that is not zero gets the
    // object a record of its own.
    p_ = new CompactSides(v);
  }
  return *this;
}

void LeanSides::set(size_t side, const css::CompactLength& v) {
  // Changes a local copy and assigns it as a whole. Setting the last non-zero side to zero thus
  // also gives up the owned record.
  CompactSides sides = *p_;
  sides[side] = v;
  *this = sides;
}

LeanLength& LeanLength::operator=(const css::CompactLength& v) {
  if (&v == p_) return *this;
  // Auto and zero are the common cases and take no storage of their own; any other length is owned
  // by this object.
  if (v.kind() == LengthKind::Auto) {
    drop();
  } else if (lean_detail::is_zero(v)) {
    // The old value is let go before the pointer moves to the shared zero, or an owned length
    // would leak.
    drop();
    p_ = &zero_length();
  } else if (owned()) {
    *const_cast<css::CompactLength*>(p_) = v;
  } else {
    // Reached only when the current value is not owned, so replacing the pointer loses nothing.
    p_ = new css::CompactLength(v);
  }
  return *this;
}

namespace {
const css::CompactLength& zero_length() { return lean_detail::zero_length; }
}  // namespace

CompactCorners& CompactCorners::operator=(const CompactRadii& values) {
  // The corners are stored only when at least one of the eight values is not zero; square corners
  // clear the storage.
  bool square = true;
  for (const css::CompactLength& v : values) square = square && lean_detail::is_zero(v);
  if (square) corners_.reset();
  else corners_ = values;
  return *this;
}

const css::CompactLength& CompactCorners::operator[](size_t corner) const {
  return corners_ ? (*corners_)[corner] : zero_length();
}

css::CompactLength& CompactCorners::operator[](size_t corner) {
  if (!corners_) {
    // All eight values start at zero, so writing one of them leaves the others square.
    const css::CompactLength& z = zero_length();
    corners_ = CompactRadii{z, z, z, z, z, z, z, z};
  }
  return (*corners_)[corner];
}

void CompactCorners::set_zero(std::initializer_list<size_t> corners) {
  // With nothing stored the corners are zero already. When something is stored it stays in place,
  // even if every value becomes zero.
  if (!corners_) return;
  for (size_t c : corners) (*corners_)[c] = zero_length();
}

// Gives the same eight lengths whether or not the corners are stored, so callers need not know the
// difference.
std::array<LengthValue, 8> CompactCorners::full() const {
  if (corners_) return full_lengths(*corners_);
  std::array<LengthValue, 8> out;
  out.fill(LengthValue::absolute(Pt()));
  return out;
}

// The initial transform origin in CSS: half the width, half the height and no depth.
const css::OriginPosition& CompactOrigin::initial() {
  static const css::OriginPosition centre{LengthValue::percent(0.5f), LengthValue::percent(0.5f),
                                          LengthValue::absolute(Pt())};
  return centre;
}

// The initial value is stored as nothing, so only boxes with another origin carry one.
CompactOrigin& CompactOrigin::operator=(const css::OriginPosition& value) {
  if (value == initial()) value_.reset();
  else value_ = value;
  return *this;
}

// Never destroyed, so boxes that outlive other static objects can still use it. It holds an empty
// set rather than null, which lets the setters read background_layers without a test.
const std::shared_ptr<const BackgroundLayers>& no_background_layers() {
  static const auto* none = new std::shared_ptr<const BackgroundLayers>(std::make_shared<const BackgroundLayers>());
  return *none;
}

ContainerFlowable& ContainerFlowable::set_background_image(std::optional<css::CssImage> image) {
  // The layer set is const and may be shared with other boxes, so it is copied, changed and put in
  // place of the old one. Sizes, positions and the other lists carry over.
  auto layers = std::make_shared<BackgroundLayers>(*background_layers);
  layers->images.clear();
  // Copied here because the same image is moved into background_image further down.
  if (image) layers->images.push_back(*image);
  background_layers = std::move(layers);
  background_image = std::move(image);
  return *this;
}
// Null stands for no layers. background_image has to mirror the first image of the set, so it is
// renewed together with the layers.
ContainerFlowable& ContainerFlowable::set_shared_background_layers(std::shared_ptr<const BackgroundLayers> layers) {
  background_layers = layers ? std::move(layers) : no_background_layers();
  if (background_layers->images.empty())
    background_image = std::nullopt;
  else
    background_image = background_layers->images.front();
  return *this;
}
ContainerFlowable& ContainerFlowable::set_background_layers(
    std::vector<css::CssImage> images, std::vector<css::BackgroundSize> sizes,
    std::vector<css::LayerPosition> positions, std::vector<css::RepeatPair> repeats,
    std::vector<css::BackgroundAttachment> attachments, std::vector<css::BackgroundBox> origins,
    std::vector<css::BackgroundBox> clips) {
  // Taken before the list is moved away below.
  background_image = images.empty() ? std::nullopt : std::optional<css::CssImage>(images.front());
  auto layers = std::make_shared<BackgroundLayers>();
  layers->images = std::move(images);
  layers->sizes = std::move(sizes);
  layers->positions = std::move(positions);
  layers->repeats = std::move(repeats);
  layers->attachments = std::move(attachments);
  layers->origins = std::move(origins);
  layers->clips = std::move(clips);
  // Blend modes are not among the arguments, so they come from the old set, which must still be in
  // place at this point.
  layers->blend_modes = background_layers->blend_modes;
  background_layers = std::move(layers);
  return *this;
}
ContainerFlowable& ContainerFlowable::set_structure_role(std::string role) {
  // Held as a shared constant string, so copies of the box share one text instead of each holding
  // its own.
  structure_role = std::make_shared<const std::string>(std::move(role));
  return *this;
}

std::unique_ptr<ContainerFlowable> ContainerFlowable::copy_without_children() const {
  auto c = std::unique_ptr<ContainerFlowable>(new ContainerFlowable(*this, false));
  // Layout kept for the full box does not fit one without its children.
  c->layout_memo.fresh();
  return c;
}

// Pass true when the copy is about to be changed, so that it does not start from layout kept for
// the old values. clone_box passes false because its copy is identical.
std::unique_ptr<ContainerFlowable> ContainerFlowable::clone_record(bool fresh_memo) const {
  auto c = std::make_unique<ContainerFlowable>(*this);
  if (fresh_memo) c->layout_memo.fresh();
  return c;
}

FlowableBox ContainerFlowable::clone_box() const { return clone_record(false); }

paint::BoxRecord ContainerFlowable::box_record() const {
  paint::BoxRecord r;
  r.snap_x = snap_x;
  r.snap_y = snap_y;
  r.font_size = font_size;
  r.root_font_size = root_font_size;
  r.radius_lengths = full_lengths(border_radius);
  // The clip path and the filter are pointers into this box's rare fields, not copies. The record
  // must not be used after the box is gone or those fields are replaced.
  r.clip_path = rare().clip_path ? &*rare().clip_path : nullptr;
  r.clip_path_box = clip_path_box;
  r.clip_path_inset = std::optional<paint::SideLengths>(rare().clip_rect);
  // With cloned decoration each fragment is painted with its own geometry, so the size of the
  // whole box is passed on only when the decoration is sliced.
  if (fragment_box && !decoration_clone) r.whole_box = *fragment_box;
  r.per_fragment_geometry = decoration_clone;
  r.filter = rare().filter ? &*rare().filter : nullptr;
  return r;
}

bool ContainerFlowable::has_definite_height() const {
  switch (height.kind()) {
    case LengthKind::Auto:
    case LengthKind::Percent:
    case LengthKind::Inherit:
    case LengthKind::Initial: return false;
    // A calc height is definite only without a percent part: calc(20pt + 10pt) is, calc(50% -
    // 10pt) still waits for the parent's height.
    case LengthKind::Calc: return height.calc_length().percent == 0.0f;
    default: return true;
  }
}

}  // namespace miraloten::layout
