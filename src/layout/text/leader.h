// `LeaderFlowable`: fills the room inline layout gives it with repetitions of
// a short text (dots, rules), on a grid anchored at an origin so that
// leaders of successive lines line up. It asks for no width of its own.
#pragma once

#include <string>

#include "layout/text/paragraph.h"

namespace miraloten::layout {

class LeaderFlowable final : public Flowable {
 public:
  ParagraphSettings paragraph_settings;
  BreakHints hints;
  std::string text;  // the pattern

  // At most this many repetitions are drawn, however wide the room.
  static constexpr uint64_t kMaxRepetitions = uint64_t{1} << 20;

  LeaderFlowable() = default;
  LeaderFlowable(ParagraphSettings settings, BreakHints hints, std::string text);

  FlowableBox clone_box() const override { return std::make_unique<LeaderFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const override;
  std::optional<Pt> intrinsic_width() const override { return Pt::ZERO; }
  bool is_leader() const override { return true; }
  std::optional<Pt> first_baseline(Pt available_width) const override;
  std::optional<Pt> first_line_ascent(Pt available_width) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  BreakHints break_hints() const override { return hints; }
  std::string_view type_name() const override { return "leader"; }

  // The plain paragraph of the pattern repeated `count` times.
  Paragraph pattern_paragraph(uint64_t count) const;

 private:
  void fill(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const;
};

}  // namespace miraloten::layout
