// Leaf flowables of replaced content: a raster image fitted into its box by
// object-fit and object-position (sliced across frames when it is taller
// than the space left, drawn through a filter form under a CSS filter), a
// box painted with one gradient, and the interface answers of the SVG box.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "canvas/command.h"
#include "css/values/image.h"
#include "layout/flowable.h"
#include "paint/object_fit.h"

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

// The SVG box's answers to the interface; its drawing belongs to SVG
// rendering. It measures like a fill-available image.
class SvgFlowable : public Flowable {
 public:
  BreakHints hints;
  Pt width, height;
  bool fill_available = false;
  std::optional<std::pair<Pt, Pt>> slice_box;
  Pt slice_offset;

  FlowableBox clone_box() const override { return std::make_unique<SvgFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  FlowableBox with_box_size(Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override { return width; }
  BreakHints break_hints() const override { return hints; }
  bool contains_replaced() const override { return true; }
  bool is_replaced() const override { return true; }
  bool is_indivisible() const override { return true; }
  std::string_view type_name() const override { return "miraloten::flowable::SvgFlowable"; }
};

}  // namespace miraloten::layout
