// Leaf flowables of replaced content: a raster image fitted into its box by
// object-fit and object-position (sliced across frames when it is taller
// than the space left, drawn through a filter form under a CSS filter), a
// box painted with one gradient, and the interface answers of the SVG box.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "canvas/command.h"
#include "css/values/image.h"
#include "layout/core/flowable.h"
#include "paint/object_fit.h"
#include "svg/image.h"

namespace miraloten::layout {

class ImageFlowable final : public Flowable {
 public:
  std::optional<std::pair<Pt, Pt>> intrinsic_size;
  std::optional<std::pair<Pt, Pt>> slice_box;  // the box the image is fitted into, on slices
  BreakHints hints;
  paint::ObjectPosition object_position{};
  std::string resource_id;
  std::optional<std::string> alt_text;
  std::optional<canvas::PaintFilterSpec> filter;
  Pt width, height;
  Pt slice_offset;  // the height consumed by earlier slices
  paint::LengthBases length_bases;
  std::shared_ptr<const std::string> role;
  bool fill_available = false;
  bool visible = true;
  bool disable_interpolation = false;
  bool snap_to_css_pixels = false;
  paint::ObjectFit object_fit = paint::ObjectFit::Fill;
  uint8_t blend_mode = 0;

  FlowableBox clone_box() const override { return std::make_unique<ImageFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  FlowableBox with_box_size(Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override { return width; }
  BreakHints break_hints() const override { return hints; }
  bool contains_replaced() const override { return true; }
  bool is_replaced() const override { return true; }
  bool is_indivisible() const override { return true; }
  std::string_view type_name() const override { return "miraloten::flowable::ImageFlowable"; }

  // The flowable with the filter set; an absent filter, or one that changes
  // nothing, leaves it without one.
  ImageFlowable with_filter(const std::optional<canvas::PaintFilterSpec>& spec) &&;

 private:
  void draw_filtered(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
};

class BackgroundPaintFlowable final : public Flowable {
 public:
  BreakHints hints;
  css::CssImage image;
  Pt width, height;
  std::shared_ptr<const std::string> role;
  bool visible = true;
  uint8_t blend_mode = 0;

  FlowableBox clone_box() const override { return std::make_unique<BackgroundPaintFlowable>(*this); }
  Size wrap(Pt, Pt) const override { return {width, height}; }
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override { return width; }
  BreakHints break_hints() const override { return hints; }
  std::string_view type_name() const override { return "miraloten::flowable::BackgroundPaintFlowable"; }
};

// The one drawing an SVG box keeps compiled at a drawn size other than its
// own; shared by the box, its copies and its slices.
struct SvgSizeCache {
  std::mutex mutex;
  std::shared_ptr<const svg::SvgImage> image;
};

// An SVG picture: a fixed-size box (or the box layout offers) that splits
// into slices and draws its compiled drawing fitted by object-fit, directly,
// through a form keyed by content, or as its PNG fallback.
class SvgFlowable : public Flowable {
 public:
  BreakHints hints;
  std::shared_ptr<const std::string> source;
  std::shared_ptr<const svg::SvgImage> image;  // compiled at width × height
  Pt width, height;
  bool fill_available = false;                  // takes the box layout offers
  std::optional<std::pair<Pt, Pt>> natural_size;
  paint::ObjectFit object_fit = paint::ObjectFit::Fill;
  paint::ObjectPosition object_position{};
  paint::LengthBases length_bases{Pt::from_points(12), Pt::from_points(12)};
  std::optional<std::pair<Pt, Pt>> slice_box;  // the whole drawing's box, on slices
  Pt slice_offset;                              // the height of the drawing above this slice
  std::shared_ptr<SvgSizeCache> size_cache;
  bool needs_raster = false;
  bool no_interpolation = false;
  bool always_form = false;
  bool visible = true;
  uint8_t blend_mode = 0;
  std::shared_ptr<const std::string> role;
  std::optional<std::string> alt;

  FlowableBox clone_box() const override { return std::make_unique<SvgFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  FlowableBox with_box_size(Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override { return width; }
  BreakHints break_hints() const override { return hints; }
  bool contains_replaced() const override { return true; }
  bool is_replaced() const override { return true; }
  bool is_indivisible() const override { return true; }
  std::string_view type_name() const override { return "miraloten::flowable::SvgFlowable"; }

  // The image to draw at (w, h): the box's own, or the one the size cache
  // keeps for that size, compiled there when it is missing.
  std::shared_ptr<const svg::SvgImage> image_for_size(Pt w, Pt h) const;
};

}  // namespace miraloten::layout
