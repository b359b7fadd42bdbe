/*
 * Checks the canvas as a recorder: drawing calls append commands to the current page, and the
 * tests compare the resulting list. Setters for tracked state drop changes that would have no
 * effect, so the lists are often shorter than the calls made. Once a matrix is in the state,
 * coordinates are mapped while recording and transform commands are no longer written. Layer
 * groups take ranges of commands out of the list and return them sorted by z when the group
 * closes. Ending a page flushes open groups and resets the drawing state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/canvas_test_support.h"

using namespace miraloten;
using namespace miraloten::canvas;

namespace {

// Reduces commands to their names for tests where the order and kind matter and the arguments do
// not.
std::vector<std::string> names(const std::vector<Command>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(command_name(c));
  return out;
}

using miraloten::canvas::testing::pt;

Canvas letter() { return Canvas(pt(612), pt(792)); }

const Color kRed{1, 0, 0};
const Color kBlack{0, 0, 0};

}  // namespace

TEST(CanvasState, RedundantChangesDropped) {
  Canvas c = letter();
  // A new canvas already holds all the values set here, so none of these calls records a command.
  // They also pin the defaults.
  c.set_fill_color(kBlack);  // the default
  c.set_stroke_color(kBlack);
  c.set_font_name("Helvetica");
  c.set_font_size(pt(12));
  c.set_line_width(pt(1));
  c.set_line_cap(0);
  c.set_line_join(0);
  c.set_text_rendering_mode(0);
  c.set_blend_mode(BlendMode::Normal);
  EXPECT_TRUE(c.commands.empty());

  c.set_fill_color(kRed);
  c.set_fill_color(kRed);
  c.set_stroke_color(kRed);
  c.set_font_name("Times");
  c.set_font_name("Times");
  c.set_font_size(pt(10));
  c.set_font_size(pt(10));
  c.set_line_width(pt(2));
  c.set_line_width(pt(2));
  c.set_line_cap(1);
  c.set_line_join(2);
  c.set_text_rendering_mode(3);
  c.set_blend_mode(BlendMode::Multiply);
  c.set_blend_mode(BlendMode::Multiply);
  // Fourteen calls leave nine commands, because the five repeated values are dropped.
  EXPECT_EQ(names(c.commands),
            (std::vector<std::string>{"SetFillColor", "SetStrokeColor", "SetFontName", "SetFontSize", "SetLineWidth",
                                      "SetLineCap", "SetLineJoin", "SetTextRenderingMode", "SetBlendMode"}));
}

TEST(CanvasState, NaNColourAlwaysRecorded) {
  Canvas c = letter();
  // NaN is not equal to itself, so the comparison with the current colour can never find the
  // change redundant.
  Color odd{std::numeric_limits<float>::quiet_NaN(), 0, 0};
  c.set_fill_color(odd);
  c.set_fill_color(odd);
  EXPECT_EQ(c.commands.size(), 2u);
}

TEST(CanvasState, UntrackedStateAlwaysRecorded) {
  Canvas c = letter();
  // Opacity is clamped to the range 0 to 1 but not compared with an earlier value, so the same
  // call twice records two commands.
  c.set_opacity(1.5f, -0.2f);
  c.set_opacity(1.5f, -0.2f);
  ASSERT_EQ(c.commands.size(), 2u);
  EXPECT_EQ(c.commands[0], Command(cmd::SetOpacity{1.0f, 0.0f}));
  // NaN passes through the clamp unchanged, and the other component is unaffected.
  c.set_opacity(std::numeric_limits<float>::quiet_NaN(), 0.5f);
  auto* o = c.commands.back().get_if<cmd::SetOpacity>();
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(std::isnan(o->fill));
  EXPECT_EQ(o->stroke, 0.5f);
}

TEST(CanvasState, RestoreReRecordsOnlyFontAndMode) {
  Canvas c = letter();
  // A restore without a matching save records nothing, which keeps saves and restores balanced in
  // the output.
  c.restore_state();  // nothing saved
  EXPECT_TRUE(c.commands.empty());

  c.save_state();
  c.set_font_size(pt(10));
  c.restore_state();
  // After RestoreState the font size is recorded again with the saved 12 points, since it had
  // changed since the save.
  EXPECT_EQ(c.commands, (std::vector<Command>{cmd::SaveState{}, cmd::SetFontSize{pt(10)}, cmd::RestoreState{},
                                              cmd::SetFontSize{pt(12)}}));

  c.commands.clear();
  c.save_state();
  c.set_fill_color(kRed);
  c.set_line_width(pt(3));
  c.set_blend_mode(BlendMode::Screen);
  c.restore_state();
  // Colour, line width and blend mode are not repeated after the restore; the canvas just takes
  // back its saved values for later comparisons.
  EXPECT_EQ(names(c.commands), (std::vector<std::string>{"SaveState", "SetFillColor", "SetLineWidth",
                                                         "SetBlendMode", "RestoreState"}));
  c.set_fill_color(kBlack);  // already restored: nothing to record
  EXPECT_EQ(c.commands.size(), 5u);

  c.commands.clear();
  c.save_state();
  c.set_font_name("Courier");
  c.set_text_rendering_mode(1);
  c.restore_state();
  EXPECT_EQ(c.commands,
            (std::vector<Command>{cmd::SaveState{}, cmd::SetFontName{"Courier"}, cmd::SetTextRenderingMode{1},
                                  cmd::RestoreState{}, cmd::SetFontName{"Helvetica"}, cmd::SetTextRenderingMode{0}}));
}

TEST(CanvasState, SyntheticBoldAndOblique) {
  Canvas c = letter();
  c.set_fill_color(kRed);
  c.commands.clear();
  // Bold is made by filling and stroking the glyphs (mode 2) with the stroke in the fill colour,
  // all between a save and a restore. The text mode is then recorded once more, as after any
  // restore that changes it.
  c.draw_string_bold(pt(1), pt(2), "Hi", pt(-1));  // negative width clamps to 0
  EXPECT_EQ(c.commands,
            (std::vector<Command>{cmd::SaveState{}, cmd::SetStrokeColor{kRed}, cmd::SetLineWidth{Pt()},
                                  cmd::SetTextRenderingMode{2}, cmd::DrawString{pt(1), pt(2), "Hi"},
                                  cmd::RestoreState{}, cmd::SetTextRenderingMode{0}}));
  // The borrowed stroke colour must not leak: the tracked state is back to black, so a later
  // change to red would be recorded.
  EXPECT_EQ(c.state.stroke_color, kBlack);

  c.commands.clear();
  // The slant goes into the third matrix component. The y coordinate is converted to run from the
  // bottom of the page: 792 - 100 - 12 = 680, where 12 equals the default font size.
  c.draw_string_oblique(pt(5), pt(100), "x", 0.25f);
  EXPECT_EQ(c.commands,
            (std::vector<Command>{cmd::DrawStringTransformed{pt(5), pt(680), "x", 1.0f, 0.0f, 0.25f, 1.0f}}));

  // Already in mode 2 with matching colours and width: only the save, draw
  // and restore remain.
  Canvas d = letter();
  // Stroke and fill are both black and the width is already 1, so with mode 2 set beforehand none
  // of the bold setup is needed.
  d.set_text_rendering_mode(2);
  d.commands.clear();
  d.draw_string_bold_oblique(pt(0), pt(92), "y", pt(1), 0.2f);
  EXPECT_EQ(names(d.commands), (std::vector<std::string>{"SaveState", "DrawStringTransformed", "RestoreState"}));
  EXPECT_EQ(d.commands[1].get_if<cmd::DrawStringTransformed>()->y, pt(688));
}

TEST(CanvasTags, McidsCountPerPageAndSaturate) {
  Canvas c = letter();
  // Ids are handed out in order, but a tag that is group-only takes none, so the three tags get 0,
  // no id, and 1.
  c.begin_tag("P", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  c.begin_tag("Div", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
  c.begin_tag("Span", std::string("alt"), std::nullopt, 7u, uint16_t(2), false);
  // These pointers lead into the command list, so they are taken after the last tag is added;
  // growing the list could move its elements.
  auto* a = c.commands[0].get_if<cmd::BeginTag>();
  auto* g = c.commands[1].get_if<cmd::BeginTag>();
  auto* b = c.commands[2].get_if<cmd::BeginTag>();
  EXPECT_EQ(a->mcid, 0u);
  EXPECT_EQ(g->mcid, std::nullopt);
  EXPECT_TRUE(g->group_only);
  EXPECT_EQ(b->mcid, 1u);
  EXPECT_EQ(b->alt, "alt");
  EXPECT_EQ(b->table_id, 7u);
  EXPECT_EQ(b->col_index, 2u);

  // Ending the page empties the list and restarts the numbering at 0.
  c.show_page();
  c.begin_tag("P", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(c.commands[0].get_if<cmd::BeginTag>()->mcid, 0u);

  // At the top of the range the counter stays put, so both tags get the largest id instead of
  // wrapping to 0 and clashing with the first ones.
  c.next_mcid = UINT32_MAX;
  c.begin_tag("A", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  c.begin_tag("B", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(c.commands[1].get_if<cmd::BeginTag>()->mcid, UINT32_MAX);
  EXPECT_EQ(c.commands[2].get_if<cmd::BeginTag>()->mcid, UINT32_MAX);
}

TEST(CanvasFlattening, TranslationMapsRectangles) {
  Canvas c = letter();
  // From here on the matrix is part of the state. The two translations after it cancel out and
  // record nothing.
  c.combine_transform(Matrix4::translation(pt(10), pt(20)));
  c.translate(pt(1), pt(1));
  c.translate(pt(-1), pt(-1));
  c.draw_rect(pt(0), pt(0), pt(5), pt(5));
  // The rectangle is written as a closed path through its mapped corners: (0,0) goes to (10,20)
  // and (5,5) to (15,25).
  EXPECT_EQ(c.commands, (std::vector<Command>{cmd::MoveTo{pt(10), pt(20)}, cmd::LineTo{pt(15), pt(20)},
                                              cmd::LineTo{pt(15), pt(25)}, cmd::LineTo{pt(10), pt(25)},
                                              cmd::ClosePath{}, cmd::Fill{}}));
  c.commands.clear();
  c.clip_rect(pt(1), pt(1), pt(1), pt(1));
  EXPECT_EQ(names(c.commands),
            (std::vector<std::string>{"MoveTo", "LineTo", "LineTo", "LineTo", "ClosePath", "ClipPath"}));
  EXPECT_EQ(c.commands.back(), Command(cmd::ClipPath{false}));
}

TEST(CanvasFlattening, TransformsComposeAndEndOnRestore) {
  Canvas c = letter();
  c.save_state();
  // Even an identity matrix is enough to switch from recording transforms to folding them in.
  c.combine_transform(Matrix4::identity());
  c.translate(pt(10), pt(0));
  c.scale(2, 2);
  c.css_transform_origin(pt(1), pt(1), false);
  c.css_transform_origin(pt(1), pt(1), true);
  c.curve_to(pt(1), pt(1), pt(1), pt(1), pt(1), pt(1));
  // The latest transform is applied first: 1 is doubled to 2, then shifted by 10, giving x = 12,
  // while y is just doubled to 2. The two origin calls differ in their flag and undo each other.
  EXPECT_EQ(c.commands, (std::vector<Command>{cmd::SaveState{}, cmd::CurveTo{pt(12), pt(2), pt(12), pt(2), pt(12),
                                                                                 pt(2)}}));
  // The save was made before any matrix was set, so the restore removes it. Later transforms are
  // recorded as commands again and coordinates stay as given.
  c.restore_state();
  c.commands.clear();
  c.translate(pt(3), pt(4));
  c.move_to(pt(1), pt(1));
  c.draw_rect(pt(0), pt(0), pt(1), pt(1));
  c.css_transform_origin(pt(1), pt(2), true);
  EXPECT_EQ(c.commands, (std::vector<Command>{cmd::Translate{pt(3), pt(4)}, cmd::MoveTo{pt(1), pt(1)},
                                              cmd::DrawRect{pt(0), pt(0), pt(1), pt(1)},
                                              cmd::CssTransformOrigin{pt(1), pt(2), true}}));
}

TEST(CanvasFlattening, RotationAndMatrixFoldIn) {
  Canvas c = letter();
  c.combine_transform(Matrix4::identity());
  c.rotate(float(M_PI / 2));
  c.concat_matrix(1, 0, 0, 1, pt(5), pt(0));  // then a translation, applied first
  c.line_to(pt(1), pt(0));
  // (1,0) is shifted to (6,0) and then turned by 90 degrees to (0,6). The other order would give
  // (5,1).
  EXPECT_EQ(c.commands, (std::vector<Command>{cmd::LineTo{Pt(), pt(6)}}));
  c.show_page();
  EXPECT_FALSE(c.state.transform.has_value());
}

TEST(CanvasLayers, StableZOrder) {
  Canvas c = letter();
  c.push_layer_group();
  const int32_t zs[] = {5, -1, 5, 0};
  for (int i = 0; i < 4; ++i) {
    // Marks where the layer begins; capturing moves everything recorded from this index on out of
    // the list and into the open group.
    size_t start = c.commands.size();
    c.draw_rect(pt(i), pt(0), pt(1), pt(1));
    c.capture_layer_since(start, zs[i]);
  }
  EXPECT_TRUE(c.commands.empty());
  c.pop_layer_group();
  // Lower z comes first: -1, then 0, then the two layers at 5 in the order they were captured.
  std::vector<Command> want{cmd::DrawRect{pt(1), pt(0), pt(1), pt(1)}, cmd::DrawRect{pt(3), pt(0), pt(1), pt(1)},
                            cmd::DrawRect{pt(0), pt(0), pt(1), pt(1)}, cmd::DrawRect{pt(2), pt(0), pt(1), pt(1)}};
  EXPECT_EQ(c.commands, want);

  // More than 20 layers, many ties: same stable order.
  Canvas d = letter();
  d.push_layer_group();
  // Short lists can come out in stable order even from a sort that does not promise it, so this
  // one is longer. The z values cycle through -1, 0 and 1, giving 16 or 17 ties each.
  for (int i = 0; i < 50; ++i) {
    size_t start = d.commands.size();
    d.move_to(pt(i), pt(0));
    d.capture_layer_since(start, (i * 7) % 3 - 1);
  }
  d.pop_layer_group();
  std::vector<int> order;
  // The loop index was stored as x in points, so dividing the thousandths by 1000 gives it back.
  for (const auto& cm : d.commands) order.push_back(int(cm.get_if<cmd::MoveTo>()->x.to_milli() / 1000));
  std::vector<int> want_order;
  for (int z = -1; z <= 1; ++z)
    for (int i = 0; i < 50; ++i)
      if ((i * 7) % 3 - 1 == z) want_order.push_back(i);
  EXPECT_EQ(order, want_order);
}

TEST(CanvasLayers, CaptureKeepsFormsAndIgnoresClosedGroups) {
  Canvas c = letter();
  c.fill();
  c.capture_layer_since(0, 1);  // no group open: nothing moves
  EXPECT_EQ(c.commands.size(), 1u);

  c.push_layer_group();
  // Start equals the current size, so there is nothing to capture and no layer is made, as the
  // later count of one layer confirms.
  c.capture_layer_since(1, 1);  // empty range
  size_t start = c.commands.size();
  c.set_fill_color(kRed);
  c.define_form("F1", pt(10), pt(10), {cmd::Fill{}});
  c.draw_form(pt(0), pt(0), pt(10), pt(10), "F1");
  c.define_isolated_form("F2", pt(1), pt(1), {});
  c.capture_layer_since(start, 2);
  // Form definitions stay in the page's own list while the rest of the range moves to the layer.
  // That way F1 is defined before the layer that draws it returns, wherever its z places it.
  EXPECT_EQ(names(c.commands), (std::vector<std::string>{"Fill", "DefineForm", "DefineIsolatedForm"}));
  ASSERT_EQ(c.layer_groups.back().layers.size(), 1u);
  EXPECT_EQ(names(c.layer_groups.back().layers[0].commands),
            (std::vector<std::string>{"SetFillColor", "DrawForm"}));

  // A range of only form definitions makes no layer.
  start = c.commands.size();
  c.define_form("F3", pt(1), pt(1), {});
  c.capture_layer_since(start, 3);
  EXPECT_EQ(c.layer_groups.back().layers.size(), 1u);
  c.pop_layer_group();
  EXPECT_EQ(names(c.commands), (std::vector<std::string>{"Fill", "DefineForm", "DefineIsolatedForm", "DefineForm",
                                                         "SetFillColor", "DrawForm"}));
}

TEST(CanvasLayers, NestedGroupHandsWrappedLayersToParent) {
  Canvas c = letter();
  c.push_layer_group();
  size_t outer_start = c.commands.size();
  c.draw_rect(pt(9), pt(9), pt(1), pt(1));
  c.capture_layer_since(outer_start, 4);

  c.push_layer_group();
  size_t prefix_start = c.commands.size();
  c.clip_rect(pt(0), pt(0), pt(50), pt(50));
  // Remembers the clip recorded since prefix_start as the group's prefix, while leaving it in the
  // command list as well.
  c.snapshot_group_tail(prefix_start);
  size_t start = c.commands.size();
  c.fill();
  c.capture_layer_since(start, 3);
  // Closing an inner group passes its layers to the parent instead of writing them out. Each is
  // wrapped in a save, the prefix and a restore, because the parent may place it away from the
  // clip it depends on.
  c.pop_layer_group();
  EXPECT_EQ(c.commands, (std::vector<Command>{cmd::ClipRect{pt(0), pt(0), pt(50), pt(50)}}));
  ASSERT_EQ(c.layer_groups.size(), 1u);
  const auto& layers = c.layer_groups.back().layers;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[1].z, 3);
  EXPECT_EQ(layers[1].commands,
            (std::vector<Command>{cmd::SaveState{}, cmd::ClipRect{pt(0), pt(0), pt(50), pt(50)}, cmd::Fill{},
                                  cmd::RestoreState{}}));
  // Sorted with the parent's own layers when the outer group closes.
  c.pop_layer_group();
  // The inner layer has z 3 and the parent's rectangle z 4, so the fill is drawn first although it
  // was captured later.
  EXPECT_EQ(names(c.commands), (std::vector<std::string>{"ClipRect", "SaveState", "ClipRect", "Fill", "RestoreState",
                                                         "DrawRect"}));

  // Without a prefix the layer passes unchanged.
  Canvas d = letter();
  d.push_layer_group();
  d.push_layer_group();
  d.fill();
  // No prefix was remembered here, so there is nothing to reapply and the save and restore are
  // left out too.
  d.capture_layer_since(0, 1);
  d.pop_layer_group();
  EXPECT_EQ(d.layer_groups.back().layers[0].commands, (std::vector<Command>{cmd::Fill{}}));
}

TEST(CanvasLayers, FlushAndShowPageFlushInnermostFirst) {
  Canvas c = letter();
  c.push_layer_group();
  c.draw_rect(pt(1), pt(1), pt(1), pt(1));
  c.capture_layer_since(0, 0);
  c.push_layer_group();
  c.fill();
  c.capture_layer_since(0, 9);
  c.show_page();
  ASSERT_EQ(c.pages.size(), 1u);
  // Ending the page writes out each open group by itself, the innermost first. The fill has z 9
  // but still precedes the rectangle with z 0, because the groups are not sorted together as they
  // would be by pop_layer_group.
  EXPECT_EQ(names(c.pages[0].commands), (std::vector<std::string>{"Fill", "DrawRect"}));
  EXPECT_TRUE(c.layer_groups.empty());
}

TEST(CanvasPages, ShowPageResetsStateKeepsContext) {
  Canvas c = letter();
  c.set_page_size(pt(100), pt(200));
  c.set_fill_color(kRed);
  c.save_state();
  c.begin_tag("P", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  c.scroll_suppress_top = 2;
  c.clip_rect_stack.push_back({pt(1), pt(1), pt(1), pt(1)});
  // Drawing state, saved states and tag numbering start afresh, while the current page size,
  // scroll suppression and clip rectangles carry over to the next page.
  c.show_page();
  EXPECT_TRUE(c.commands.empty());
  EXPECT_TRUE(c.state_stack.empty());
  EXPECT_EQ(c.state.fill_color, kBlack);
  EXPECT_EQ(c.next_mcid, 0u);
  EXPECT_EQ(c.current_page_size, (Size{pt(100), pt(200)}));
  EXPECT_EQ(c.scroll_suppress_top, 2u);
  EXPECT_EQ(c.clip_rect_stack.size(), 1u);

  c.fill();
  c.push_layer_group();
  c.reset_page(pt(300), pt(400));
  // Resetting discards the pending fill and the open group without adding a page. The new size is
  // recorded in thousandths of a point, so 300 becomes 300000, and the canvas's own page_size
  // stays 612 by 792.
  EXPECT_EQ(c.commands, (std::vector<Command>{cmd::Meta{"__mq_page_size", "300000,400000"}}));
  EXPECT_TRUE(c.layer_groups.empty());
  EXPECT_EQ(c.scroll_suppress_top, 0u);
  EXPECT_TRUE(c.clip_rect_stack.empty());
  EXPECT_EQ(c.pages.size(), 1u);
  EXPECT_EQ(c.page_size, (Size{pt(612), pt(792)}));
}

TEST(CanvasPages, FinishAndTakeDocument) {
  {
    // A canvas with no finished page still yields one, though it is empty, so the document has at
    // least a page.
    Document d = letter().finish();
    EXPECT_EQ(d.page_size, (Size{pt(612), pt(792)}));
    ASSERT_EQ(d.pages.size(), 1u);
    EXPECT_TRUE(d.pages[0].commands.empty());
  }
  {
    Canvas c = letter();
    c.fill();
    c.show_page();
    EXPECT_EQ(std::move(c).finish().pages.size(), 1u);  // no empty page added
  }
  {
    Canvas c = letter();
    c.fill();
    c.show_page();
    c.record(cmd::Stroke{});
    // Commands recorded since the last show_page become a page of their own.
    Document d = std::move(c).finish();
    ASSERT_EQ(d.pages.size(), 2u);
    EXPECT_EQ(d.pages[1].commands, (std::vector<Command>{cmd::Stroke{}}));
  }
}

TEST(CanvasPages, TakeDocumentDropsCurrentPage) {
  Canvas c = letter();
  c.fill();
  // Unlike finish, this returns just the pages already ended by show_page and drops whatever is
  // pending, even when that leaves no pages.
  Document d = std::move(c).take_document();
  EXPECT_TRUE(d.pages.empty());

  Canvas e = letter();
  e.fill();
  e.show_page();
  e.record(cmd::Stroke{});
  d = std::move(e).take_document();
  ASSERT_EQ(d.pages.size(), 1u);
  EXPECT_EQ(d.pages[0].commands, (std::vector<Command>{cmd::Fill{}}));
}

TEST(CanvasPages, FinishKeepsContentOfOpenGroups) {
  // A page exists and the current page looks empty, but a layer captured into
  // a still-open group holds drawn content: it must reach the document.
  Canvas c = letter();
  c.fill();
  c.show_page();
  c.push_layer_group();
  c.draw_rect(pt(1), pt(2), pt(3), pt(4));
  c.capture_layer_since(0, 1);
  // Confirms the premise: the rectangle now lives in the open group, so a look at the command list
  // alone would judge the page empty and lose it.
  ASSERT_TRUE(c.commands.empty());
  Document d = std::move(c).finish();
  ASSERT_EQ(d.pages.size(), 2u);
  EXPECT_EQ(d.pages[1].commands, (std::vector<Command>{cmd::DrawRect{pt(1), pt(2), pt(3), pt(4)}}));

  // An open group with no layers still adds no empty page.
  Canvas e = letter();
  e.fill();
  e.show_page();
  e.push_layer_group();
  EXPECT_EQ(std::move(e).finish().pages.size(), 1u);
}
