// A block that cannot be split between its parts, cut into page-sized bands:
// the block is drawn once into a recording, each band ends between two lines
// of text where it can, and each band draws the recording as a form shifted
// up by its offset, clipped to the band, with the text of its own lines.
#pragma once

#include <memory>
#include <string>

#include "layout/core/flowable.h"
#include "layout/core/page_template_content.h"

namespace miraloten::layout {

struct FragmentSurfaceText;

class CompiledFragmentSurfaceFlowable final : public Flowable {
 public:
  CompiledFragmentSurfaceFlowable(BreakHints hints, FlowableBox inner, Pt width, Pt height, std::string key,
                                  std::shared_ptr<const std::string> role);
  CompiledFragmentSurfaceFlowable(const CompiledFragmentSurfaceFlowable& other);

  FlowableBox clone_box() const override;
  Size wrap(Pt available_width, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  TrySplitResult try_split(Pt available_width, Pt available_height) const override;
  // The first band reports every note its block calls (where the calls lie
  // is not known): the notes are drawn, never lost with the block.
  std::vector<FootnoteRequest> footnotes() const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override { return width_; }
  std::optional<Pt> min_content_width(Pt) const override { return width_; }
  std::optional<Pt> max_content_width(Pt) const override { return width_; }
  BreakHints break_hints() const override { return hints_; }
  std::string_view type_name() const override { return "miraloten::flowable::CompiledFragmentSurfaceFlowable"; }

  const std::string& key() const { return *key_; }
  Pt width() const { return width_; }
  Pt full_height() const { return full_height_; }
  Pt visible_height() const { return visible_height_; }
  Pt offset() const { return offset_; }
  const Flowable& inner() const { return *inner_; }

 private:
  const SurfaceCommands& recording() const;
  // The recording's lines of text, found on the first call.
  const FragmentSurfaceText& text(const std::vector<canvas::Command>& commands) const;
  // The band cut at the height, before room is left for notes.
  SplitPair split_band(Pt available_height) const;

  BreakHints hints_;
  FlowableBox inner_;
  std::shared_ptr<const std::string> key_;
  std::shared_ptr<FragmentSurfaceCell> recording_;
  std::shared_ptr<FragmentSurfaceText> text_;  // shared like the recording
  Pt width_, full_height_, visible_height_, offset_;
  std::shared_ptr<const std::string> role_;
};

}  // namespace miraloten::layout
