// Container split (fixed-height and child roads, the split point), the
// draw (compositing roots, decorations, stacking order) and positioned boxes.
#include <gtest/gtest.h>

#include "../time_bound.h"
#include "container_fakes.h"

namespace miraloten::layout {
namespace {

using namespace testing;
namespace cmd = canvas::cmd;

// Unchecked cast: the flowable must really be a ContainerFlowable. The reference is mutable even
// from a const box, since the owning pointer does not pass its constness on, and it lasts only as
// long as that box.
ContainerFlowable& as_box(const FlowableBox& f) { return static_cast<ContainerFlowable&>(*f); }
// Also casts without a check, so it suits only boxes whose direct children are all Kids. Nested
// boxes have to be descended into first, and a box with positioned children needs another way of
// counting.
std::vector<std::string> kid_labels(const ContainerFlowable& c) {
  std::vector<std::string> out;
  for (const auto& k : c.children) out.push_back(static_cast<const Kid&>(*k).label);
  return out;
}

// No children here: the height alone drives the cut, so 200 pt split at 120 leaves 120 and 80.
// Wrapping the fragments again shows that each carries its own reduced height and not the original
// 200.
TEST(ContainerSplit, FixedHeightRoadCutsTheBoxByItsHeight) {
  auto c = box();
  c->height = L(200);
  auto parts = c->split(P(100), P(120));
  ASSERT_TRUE(parts);
  EXPECT_EQ(ms(parts->first->wrap(P(100), UNBOUNDED_HEIGHT).height), 120);
  EXPECT_EQ(ms(parts->rest->wrap(P(100), UNBOUNDED_HEIGHT).height), 80);

  // With this value the 200 pt include the two 10 pt borders, so the fragments still add up to 200
  // (120 + 80) and the whole border box stays 200 tall.
  c->box_sizing = 1;
  c->border_width.set(0, L(10)), c->border_width.set(2, L(10));
  parts = c->split(P(100), P(120));
  ASSERT_TRUE(parts);
  const auto& first = as_box(parts->first);
  const auto& rest = as_box(parts->rest);
  EXPECT_EQ(ms(first.wrap(P(100), UNBOUNDED_HEIGHT).height), 120);
  EXPECT_EQ(ms(rest.wrap(P(100), UNBOUNDED_HEIGHT).height), 80);
  // The cut edges lose their borders: the first fragment keeps only the top one, the rest only the
  // bottom one. Were both kept, the slices would not join up as one box.
  EXPECT_EQ(first.border_width[2], L(0));
  EXPECT_EQ(first.border_width[0], L(10));
  EXPECT_EQ(rest.border_width[0], L(0));
  EXPECT_EQ(rest.border_width[2], L(10));
  // Both carry the whole box; the rest starts 120 pt into it.
  ASSERT_TRUE(first.fragment_box && rest.fragment_box);
  EXPECT_EQ(ms(first.fragment_box->offset_y), 0);
  EXPECT_EQ(ms(rest.fragment_box->offset_y), 120);
  EXPECT_EQ(ms(rest.fragment_box->border_box_height), 200);

  // A box that clips its overflow is cut the same way: each fragment clips
  // to its own box.
  c->overflow_x = 1;
  parts = c->split(P(100), P(120));
  ASSERT_TRUE(parts);
  EXPECT_EQ(ms(as_box(parts->first).wrap(P(100), UNBOUNDED_HEIGHT).height), 120);
}

// A row gives the children, the height offered, the labels expected on either side of the cut, and
// the break the rest must carry forward.
TEST(ContainerSplit, ChildRoadPlacesWhatFitsAndCarriesBreaks) {
  struct Row {
    const char* name;
    // A factory and not a finished box, because boxes are move-only and the rows sit in an
    // initializer list, which can only be copied from. The lambdas hold k by reference, so k must
    // outlive the table.
    std::function<std::unique_ptr<ContainerFlowable>()> make;
    double height;
    std::vector<std::string> first, rest;
    BreakBetween pending;
  };
  auto k = [](double h, std::string label, BreakBetween before = BreakBetween::Auto,
              BreakBetween after = BreakBetween::Auto) {
    auto x = kid(h, std::move(label));
    x->hints.break_before = before;
    x->hints.break_after = after;
    return x;
  };
  // The rows offered 500 pt have ample room, so only a forced break or a page name can cut them.
  // Where both sides of the gap ask for a break, the later child's wish is carried: Right followed
  // by Recto gives Recto. Always is carried as Page.
  const std::vector<Row> rows = {
      {"what does not fit moves", [&] { return box(kids(k(50, "a"), k(50, "b"), k(50, "c"))); }, 120, {"a", "b"},
       {"c"}, BreakBetween::Auto},
      {"a child is cut inside",
       [&] {
         auto c = kid(60, "c");
         // A line height makes a Kid cuttable between its lines. Child a takes 50 of the 80 pt, so
         // three of c's six lines stay; the halves get the suffixes a and b, hence "ca" and "cb".
         c->line = P(10);
         return box(kids(k(50, "a"), std::move(c)));
       },
       80, {"a", "ca"}, {"cb"}, BreakBetween::Auto},
      {"break-before page", [&] { return box(kids(k(10, "a"), k(10, "b", BreakBetween::Page))); }, 500, {"a"}, {"b"},
       BreakBetween::Page},
      {"break-before left", [&] { return box(kids(k(10, "a"), k(10, "b", BreakBetween::Left))); }, 500, {"a"}, {"b"},
       BreakBetween::Left},
      {"break-after right then break-before recto",
       [&] { return box(kids(k(10, "a", BreakBetween::Auto, BreakBetween::Right), k(10, "b", BreakBetween::Recto))); },
       500, {"a"}, {"b"}, BreakBetween::Recto},
      {"break-after always", [&] { return box(kids(k(10, "a", BreakBetween::Auto, BreakBetween::Always), k(10, "b"))); },
       500, {"a"}, {"b"}, BreakBetween::Page},
      {"named pages never share a fragment",
       [&] {
         auto b = k(10, "b");
         // Child a has no page name, so the two differ and the gap becomes a page break although
         // 500 pt would hold both.
         b->hints.page_name = page_key("wide");
         return box(kids(k(10, "a"), std::move(b)));
       },
       500, {"a"}, {"b"}, BreakBetween::Page},
      {"a heading keeps with what follows",
       [&] {
         auto p = kid(60, "p");
         // After x and h, 30 pt remain, room for three of p's lines. The break is still expected
         // before h, so the heading moves along with p and p is not cut.
         p->line = P(10);
         return box(kids(k(30, "x"), k(20, "h", BreakBetween::Auto, BreakBetween::Avoid), std::move(p)));
       },
       80, {"x"}, {"h", "p"}, BreakBetween::Auto},
      {"an indivisible child moves whole",
       [&] {
         auto img = kid(40, "img");
         // 50 + 40 exceeds 70, and the child may not be cut, so it goes to the rest whole.
         img->indivisible = true;
         return box(kids(k(50, "a"), std::move(img)));
       },
       70, {"a"}, {"img"}, BreakBetween::Auto},
      {"break-inside avoid moves a child that fits an empty fragment",
       [&] {
         auto p = kid(60, "p");
         p->line = P(10);
         // The 30 pt left after a would hold three lines. But p is 60 pt tall and fits an empty 80
         // pt fragment, so avoiding the break is possible and p moves uncut.
         p->hints.break_inside = BreakInside::Avoid;
         return box(kids(k(50, "a"), std::move(p)));
       },
       80, {"a"}, {"p"}, BreakBetween::Auto},
  };
  for (const Row& r : rows) {
    // The box that make() returns is destroyed at the end of this statement, so the checks below
    // also rely on the fragments owning all they need and not pointing back into the original.
    auto parts = r.make()->split(P(100), P(r.height));
    ASSERT_TRUE(parts) << r.name;
    EXPECT_EQ(kid_labels(as_box(parts->first)), r.first) << r.name;
    EXPECT_EQ(kid_labels(as_box(parts->rest)), r.rest) << r.name;
    // The forced break is handed on through the rest: whoever places it next reads there which
    // kind of page it has to start on.
    EXPECT_EQ(as_box(parts->rest).fragmentation.break_before, r.pending) << r.name;
    EXPECT_EQ(as_box(parts->first).fragment_mark, 1u) << r.name;
  }
}

// A refusal is an empty result. It covers both ends: nothing left to move (two 10 pt children in
// 100 pt) and nothing that can be placed (a 200 pt child without lines to cut between).
TEST(ContainerSplit, RefusesWhenNothingOrEverythingFits) {
  auto all_fit = box(kids(kid(10), kid(10)));
  EXPECT_FALSE(all_fit->split(P(100), P(100)));
  auto first_too_tall = box(kids(kid(200), kid(10)));
  EXPECT_FALSE(first_too_tall->split(P(100), P(100)));
  auto decorated = box(kids(kid(10), kid(10)));
  // 60 pt of margin and 40 pt of padding use up the 100 pt offered, so no child fits above the cut
  // even though each is just 10 pt tall.
  decorated->margin.set(0, L(60)), decorated->padding.set(0, L(40));
  EXPECT_FALSE(decorated->split(P(100), P(100)));
  auto forced_last = box(kids(kid(10), kid(10)));
  // A break after the last child has no following sibling to push on, so it must not produce an
  // empty rest.
  static_cast<Kid&>(*forced_last->children[1]).hints.break_after = BreakBetween::Page;
  EXPECT_FALSE(forced_last->split(P(100), P(100)));
}

// split_forced is for content that split refuses: it places the too-tall first child anyway and
// reports it through piece, so that the caller can go on with what follows.
TEST(ContainerSplit, LastResortTakesAnUncuttableFirstChildAndGoesOn) {
  // Alone in its box, nested, and last (nothing follows: no split, but named).
  auto flat = box(kids(kid(200, "tall"), kid(10, "b"), kid(10, "c")));
  // The top border shows up in the offset checked below: 5 pt of border plus the 200 pt child make
  // 205, well past the 100 pt offered.
  flat->border_width.set(0, L(5));
  ForcedPiece piece;
  // The ordinary split has to refuse first; otherwise the case would not exercise the last resort
  // at all.
  ASSERT_FALSE(flat->split(P(100), P(100)));
  auto parts = flat->split_forced(P(100), P(100), piece);
  ASSERT_TRUE(parts);
  EXPECT_EQ(kid_labels(as_box(parts->first)), std::vector<std::string>{"tall"});
  EXPECT_EQ(kid_labels(as_box(parts->rest)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(piece.type_name, "Kid");
  EXPECT_EQ(ms(piece.height), 200);
  // The rest lies below the whole first child in the sliced box.
  ASSERT_TRUE(as_box(parts->rest).fragment_box);
  EXPECT_EQ(ms(as_box(parts->rest).fragment_box->offset_y), 205);

  auto nested = box(kids(box(kids(kid(200, "tall"), kid(10, "in"))), kid(10, "after")));
  // Start from an empty piece, or the values of the previous case could satisfy the checks of this
  // one.
  piece = ForcedPiece{};
  parts = nested->split_forced(P(100), P(100), piece);
  ASSERT_TRUE(parts);
  // The outer box has to pass the forced split on to its first child. Both outer fragments then
  // hold a fragment of the inner box, and "after" follows the inner remainder in the rest.
  EXPECT_EQ(kid_labels(as_box(as_box(parts->first).children[0])), std::vector<std::string>{"tall"});
  EXPECT_EQ(kid_labels(as_box(as_box(parts->rest).children[0])), std::vector<std::string>{"in"});
  ASSERT_EQ(as_box(parts->rest).children.size(), 2u);
  EXPECT_EQ(static_cast<const Kid&>(*as_box(parts->rest).children[1]).label, "after");

  auto last = box(kids(kid(200, "tall")));
  piece = ForcedPiece{};
  // The return value and piece are independent: with nothing after the child there is no split to
  // return, yet the child that did not fit is still named.
  EXPECT_FALSE(last->split_forced(P(100), P(100), piece));
  EXPECT_EQ(piece.type_name, "Kid");
}

// The box holds eight 20 pt children inside 5 pt borders and 5 pt padding, 180 pt in all. Sliced
// fragments lose the edges at the cut; cloned ones each keep a full set.
TEST(ContainerSplit, SliceAndCloneDecorations) {
  auto make = [] {
    auto c = box();
    for (const char* l : {"a", "b", "c", "d", "e", "f", "g", "h"}) c->children.push_back(kid(20, l));
    all_sides(c->border_width, 5);
    all_sides(c->padding, 5);
    return c;
  };
  auto sliced = make()->split(P(100), P(120));
  ASSERT_TRUE(sliced);
  EXPECT_EQ(as_box(sliced->first).padding[2], L(0));
  EXPECT_EQ(as_box(sliced->rest).padding[0], L(0));
  // The second cut carries the offset of the first.
  auto again = as_box(sliced->rest).split(P(100), P(40));
  ASSERT_TRUE(again);
  EXPECT_EQ(ms(as_box(sliced->rest).fragment_box->offset_y), 120);
  EXPECT_EQ(ms(as_box(again->rest).fragment_box->offset_y), 160);

  auto cloned_box = make();
  // Cloned fragments are complete boxes in themselves, so the rest gets its top border back and
  // carries no fragment_box with a position in a larger box.
  cloned_box->decoration_clone = true;
  auto cloned = cloned_box->split(P(100), P(120));
  ASSERT_TRUE(cloned);
  // Room for content: 120 - 10 top - 10 bottom = 100: five children.
  EXPECT_EQ(kid_labels(as_box(cloned->first)), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(as_box(cloned->first).padding[2], L(5));
  EXPECT_EQ(as_box(cloned->rest).border_width[0], L(5));
  EXPECT_FALSE(as_box(cloned->rest).fragment_box);
}

TEST(ContainerSplit, OutOfFlowChildrenGoWhereTheyBelong) {
  // The lengths are left, top, right, bottom, width and height, in that order; a default
  // LengthValue leaves the inset unset. This box is pinned by left and top, the next one only by
  // its bottom.
  auto fixed = std::make_unique<AbsolutePositionedFlowable>(kid(5, "fixed"), L(0), L(0), css::LengthValue(),
                                                            css::LengthValue(), L(10), L(10), 0, P(12), P(12));
  fixed->fixed = true;
  auto bottom = std::make_unique<AbsolutePositionedFlowable>(kid(5, "bottom"), css::LengthValue(), css::LengthValue(),
                                                             css::LengthValue(), L(0), L(10), L(10), 0, P(12), P(12));
  auto c = box(kids(kid(50, "a"), std::move(fixed), std::move(bottom), kid(50, "b")));
  // In 60 pt the first 50 pt child fits and the second does not, so the cut falls between the two
  // in-flow children whatever the positioned ones do.
  auto parts = c->split(P(100), P(60));
  ASSERT_TRUE(parts);
  // Counts by dynamic_cast because the children are a mix of Kids and positioned boxes. The fixed
  // box is repeated in both fragments; the bottom-anchored one goes only where the box's bottom
  // edge is.
  auto count_abs = [](const ContainerFlowable& f) {
    int n = 0;
    for (const auto& k : f.children) n += dynamic_cast<const AbsolutePositionedFlowable*>(k.get()) != nullptr;
    return n;
  };
  EXPECT_EQ(count_abs(as_box(parts->first)), 1);  // the fixed box
  EXPECT_EQ(count_abs(as_box(parts->rest)), 2);   // the fixed box again and the bottom-anchored one
}

// Unlike split, try_split still returns parts when the only child cannot be placed: the first part
// is then empty but 200 pt tall, and the child stays in the rest. The fits flag tells the two
// outcomes apart.
TEST(ContainerSplit, TrySplitCutsGridRowFragments) {
  auto c = box(kids(kid(300)));
  c->border_width.set(0, L(2)), c->border_width.set(2, L(2));
  auto r = c->try_split(P(100), P(200));
  ASSERT_TRUE(r.is_split());
  EXPECT_FALSE(r.fits);
  EXPECT_TRUE(as_box(r.parts->first).children.empty());
  EXPECT_EQ(ms(r.parts->first->wrap(P(100), P(200)).height), 200);
  EXPECT_EQ(as_box(r.parts->first).border_width[2], L(0));
  EXPECT_EQ(as_box(r.parts->rest).border_width[0], L(0));
  // 300 pt of content and two 2 pt borders make 304, which 400 holds. The result is still a split,
  // now with fits set.
  r = c->try_split(P(100), P(400));
  ASSERT_TRUE(r.is_split());
  EXPECT_TRUE(r.fits);
  // No height at all, or a fixed height of 300 against 50 pt as below, gives no parts.
  EXPECT_FALSE(c->try_split(P(100), P(0)).is_split());
  c->height = L(300);
  EXPECT_FALSE(c->try_split(P(100), P(50)).is_split());
}

TEST(ContainerSplit, LinearInTheNumberOfChildren) {
  auto run = [](size_t n) {
    auto c = box();
    for (size_t i = 0; i < n; ++i) c->children.push_back(kid(10));
    // Building the box stays outside the timed part. The lambda returns nothing because
    // ASSERT_TRUE needs a void function to return from.
    return seconds_taken([&] {
      // The children are 10 pt each, so 5 pt per child puts the cut in the middle and leaves half
      // of them to move to the rest at either size.
      auto parts = c->split(P(100), Pt::from_points(int32_t(n) * 5));
      ASSERT_TRUE(parts);
    });
  };
  const size_t n = 10000 >> kSizeShift;
  const double small = run(n), large = run(4 * n);
  // Linear work takes about 4 times as long for 4 times the children. The factor of 16 leaves room
  // for noise, and the constant term covers runs too short to time well.
  EXPECT_LT(large, 16 * small + 0.05 * kTimeScale) << small << " " << large;
}

TEST(ContainerSplit, ExtractsPositionedBoxesOutOfStaticBoxes) {
  auto bottom = std::make_unique<AbsolutePositionedFlowable>(kid(5), css::LengthValue(), css::LengthValue(),
                                                             css::LengthValue(), L(0), L(10), L(10), 0, P(12), P(12));
  auto c = box(kids(kid(10), std::move(bottom)));
  // The call leaves c itself whole: the second call below finds both children again. Taken boxes
  // come back separately, and rest is the box without them.
  TakenBoxes t = c->extract_positioned();
  EXPECT_EQ(t.taken.size(), 1u);
  EXPECT_EQ(as_box(t.rest).children.size(), 1u);
  // Now the box is itself the containing block of its positioned children, so they have to stay
  // inside and nothing is taken out.
  c->positioned_or_transformed = true;
  t = c->extract_positioned();
  EXPECT_TRUE(t.taken.empty());
  EXPECT_EQ(as_box(t.rest).children.size(), 2u);
}

// ------------------------------------------------------------------ draw

TEST(ContainerDraw, OpacityCompositesTheBoxIntoAForm) {
  Canvas canvas(P(600), P(800));
  // Two commands beforehand make the position on the canvas visible in the form's id. The checks
  // below skip them, which is why the form is command 2 and SetOpacity command 4.
  canvas.meta("a", "1");
  canvas.meta("b", "2");
  auto c = box(kids(kid(10)));
  c->opacity = 0.5f;
  c->draw(canvas, P(10.25), P(20), P(100), P(500));
  const auto all = names(canvas.commands);
  const std::vector<std::string> tail(all.begin() + 2, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"DefineIsolatedForm", "SaveState", "SetOpacity", "DrawForm",
                                            "RestoreState"}));
  const auto& form = *canvas.commands[2].get_if<cmd::DefineIsolatedForm>();
  // The id joins the number of commands already on the canvas (2) and the position in thousandths
  // of a point: 10.25 becomes 10250 and 20 becomes 20000.
  EXPECT_EQ(form.resource_id, "composite:2:10250:20000");
  EXPECT_EQ(*canvas.commands[4].get_if<cmd::SetOpacity>(), (cmd::SetOpacity{0.5f, 0.5f}));
  // Inside the form the child keeps its page coordinates; it is not moved to the form's own
  // origin.
  EXPECT_EQ(metas(form.commands, "kid"), (std::vector<std::string>{"kid@10250,20000,100000,10000"}));

  Canvas plain(P(600), P(800));
  // Still below 1 as a float, but near enough to count as opaque, so no form is made.
  c->opacity = 0.9999995f;
  c->draw(plain, P(0), P(0), P(100), P(500));
  for (const auto& n : names(plain.commands)) EXPECT_NE(n, "DefineIsolatedForm");
}

TEST(ContainerDraw, TransformedFilterGetsAFormCutToItsRegion) {
  Canvas canvas(P(600), P(800));
  auto c = box();
  c->width = L(100);
  c->height = L(50);
  // The transform selects the form that is cut to the filter's region. It adds nothing to the
  // form's size, which still follows from the untransformed 100 by 50 box.
  c->edit_rare().transforms.push_back(css::transform_fn::Rotate{0.1f});
  css::PaintFilterSpec f;
  f.blur_radius = P(2);
  c->set_filter(f);
  c->draw(canvas, P(10), P(20), P(300), P(500));
  // The loop keeps the last command of each kind. The two pointers refer into canvas.commands, so
  // nothing may be drawn on this canvas while they are in use.
  const cmd::DefineForm* form = nullptr;
  const cmd::DrawFilteredForm* drawn = nullptr;
  std::optional<cmd::Translate> shift;
  for (const auto& k : canvas.commands) {
    if (auto* p = k.get_if<cmd::DefineForm>()) form = p;
    if (auto* p = k.get_if<cmd::DrawFilteredForm>()) drawn = p;
    if (auto* p = k.get_if<cmd::Translate>()) shift = *p;
  }
  ASSERT_TRUE(form && drawn && shift);
  // The blur of 2 pt reaches 6 pt, and a further 0.24 pt is added on each side: 100 + 2 × 6.24 =
  // 112.48, and 50 + 2 × 6.24 = 62.48. The shift is the box position less that margin: 10 − 6.24 =
  // 3.76 and 20 − 6.24 = 13.76.
  EXPECT_EQ(ms(form->width), 112.48);
  EXPECT_EQ(ms(form->height), 62.48);
  EXPECT_EQ(ms(shift->tx), 3.76);
  EXPECT_EQ(ms(shift->ty), 13.76);
  EXPECT_EQ(form->resource_id, "filter:0:10000:20000");
  EXPECT_EQ(drawn->resource_id, form->resource_id);
}

TEST(ContainerDraw, FilterRegionGrowsByBlurAndShadows) {
  FilterRegion r;
  // A blur reaches three times its radius, so 2 pt grows each side by 6.
  extend_filter_region_for_blur(r, P(2));
  EXPECT_EQ(r, (FilterRegion{P(-6), P(-6), P(6), P(6)}));
  // The shadow is the region so far, moved by (4, −3) and grown by 3 for its 1 pt blur, then
  // joined with the original. Right: 6 + 4 + 3 = 13. Top: −6 − 3 − 3 = −12. Left would be −5 and
  // bottom 6, so both stay as they were.
  extend_filter_region_for_drop_shadow(r, P(4), P(-3), P(1));
  EXPECT_EQ(r, (FilterRegion{P(-6), P(-12), P(13), P(6)}));
  // A negative radius must leave the region alone and not shrink it.
  extend_filter_region_for_blur(r, P(-1));
  EXPECT_EQ(r, (FilterRegion{P(-6), P(-12), P(13), P(6)}));
}

TEST(ContainerDraw, ChildrenPaintInStackingOrder) {
  auto stacked = [](std::string label, int32_t z) {
    auto k = kid(10, std::move(label));
    k->stacked = true;
    k->z = z;
    return k;
  };
  // The children are deliberately out of paint order, so document order cannot pass for stacking
  // order: negative z first, then the flow, then zero, then the positive ones ascending.
  auto c = box(kids(stacked("pos2", 2), stacked("zero", 0), kid(10, "flow"), stacked("neg", -1),
                    stacked("pos1", 1)));
  c->stacking_context = true;
  Canvas canvas(P(600), P(800));
  c->draw(canvas, P(0), P(0), P(100), P(500));
  std::vector<std::string> order;
  // The recorded value is the label, an @ and the rectangle; only the label matters for the order.
  for (const auto& v : metas(canvas.commands, "kid")) order.push_back(v.substr(0, v.find('@')));
  EXPECT_EQ(order, (std::vector<std::string>{"neg", "flow", "zero", "pos1", "pos2"}));
  // Tops follow the flow: the third child starts 20 pt down.
  EXPECT_EQ(metas(canvas.commands, "kid")[1], "flow@0,20000,100000,10000");
}

// Both roles get the same settings, a list numbering included, but only "L" may write the
// numbering marker. The figure marker appears for both.
TEST(ContainerDraw, StructureTagsAndMarkers) {
  for (const char* role : {"L", "LI"}) {
    auto c = box();
    c->set_structure_role(role);
    c->edit_rare().list_numbering = std::string("Decimal");
    c->figure_group = true;
    Canvas canvas(P(600), P(800));
    c->draw(canvas, P(0), P(0), P(100), P(500));
    const auto& tag = *canvas.commands[0].get_if<cmd::BeginTag>();
    EXPECT_EQ(tag.role, role);
    EXPECT_TRUE(tag.group_only);
    // A group tag encloses other tags and marks no content directly, so it must carry no content
    // id.
    EXPECT_FALSE(tag.mcid);
    EXPECT_EQ(metas(canvas.commands, "__mq_html_figure_group").size(), 1u);
    EXPECT_EQ(metas(canvas.commands, "__mq_list_numbering").size(), std::string(role) == "L" ? 1u : 0u);
    EXPECT_EQ(names(canvas.commands).back(), "EndTag");
  }
}

TEST(ContainerDraw, BordersFollowTheStrategyTable) {
  struct Row {
    const char* name;
    std::function<void(ContainerFlowable&)> set;
    // Names that must occur somewhere among the commands; their order and any further commands are
    // not checked.
    std::vector<std::string> expect_present;
  };
  const std::vector<Row> rows = {
      {"uniform solid square: one stroke", [](ContainerFlowable&) {}, {"Stroke"}},
      {"uniform solid rounded: the filled ring",
       [](ContainerFlowable& c) { c.border_radius.fill(L(6)); },
       {"FillEvenOdd"}},
      {"half alpha, rounded, two colours: a border-alpha form",
       [](ContainerFlowable& c) {
         c.border_radius.fill(L(6));
         c.edit_border_paint().alpha.fill(0.5f);
         c.edit_border_paint().color[1] = canvas::Color{1, 0, 0};
       },
       {"DefineIsolatedForm", "SetOpacity", "DrawForm"}},
      {"half alpha, one colour: an opacity group",
       [](ContainerFlowable& c) { c.edit_border_paint().alpha.fill(0.5f); },
       {"SetOpacity", "Stroke"}},
  };
  for (const Row& r : rows) {
    auto c = box();
    // The common starting point is a 100 by 50 box with 2 pt borders on all sides; a row's set
    // function changes only what selects its way of painting.
    c->width = L(100);
    c->height = L(50);
    all_sides(c->border_width, 2);
    r.set(*c);
    Canvas canvas(P(600), P(800));
    c->draw(canvas, P(0), P(0), P(300), P(500));
    const auto ns = names(canvas.commands);
    for (const auto& want : r.expect_present)
      EXPECT_NE(std::find(ns.begin(), ns.end(), want), ns.end()) << r.name << ": " << want;
    // The row's name switches this extra check on, so "border-alpha" has to stay in it. The last
    // two numbers of the id are the border box in thousandths: 100 + 2 × 2 = 104 and 50 + 2 × 2 =
    // 54.
    if (std::string(r.name).find("border-alpha") != std::string::npos) {
      const auto& f = *std::find_if(canvas.commands.begin(), canvas.commands.end(), [](const canvas::Command& k) {
                         return k.is<cmd::DefineIsolatedForm>();
                       })->get_if<cmd::DefineIsolatedForm>();
      EXPECT_EQ(f.resource_id, "border-alpha:1:104000:54000");
    }
  }
}

TEST(ContainerDraw, BackgroundSnapsAndInvisibleBoxesPaintOnlyChildren) {
  auto c = box(kids(kid(10)));
  c->width = L(10.2);
  c->background_color = canvas::Color{0, 1, 0};
  // Both edges go to the nearest multiple of 0.75 pt, and the width follows from them. The left
  // edge moves from 10 to 9.75, the right edge from 20.2 to 20.25, so the width becomes 10.5 and
  // not 10.2 rounded by itself.
  c->snap_x = true;
  Canvas canvas(P(600), P(800));
  c->draw(canvas, P(10), P(0), P(300), P(500));
  std::vector<cmd::DrawRect> rects;
  for (const auto& k : canvas.commands)
    if (auto* r = k.get_if<cmd::DrawRect>()) rects.push_back(*r);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(ms(rects[0].x), 9.75);
  EXPECT_EQ(ms(rects[0].width), 10.5);

  // Hiding a box drops its own background but not its subtree, so the child must still be drawn.
  c->visible = false;
  Canvas hidden(P(600), P(800));
  c->draw(hidden, P(10), P(0), P(300), P(500));
  for (const auto& k : hidden.commands) EXPECT_FALSE(k.is<cmd::DrawRect>());
  EXPECT_EQ(metas(hidden.commands, "kid").size(), 1u);
}

TEST(ContainerDraw, OverflowClipsAnAxisAndSilencesItsScrollMarkers) {
  auto inner = box();
  inner->width = L(500);
  auto c = box(kids(std::move(inner)));
  c->width = L(100);
  // Only the vertical axis clips, while the 500 pt child overflows the 100 pt box horizontally.
  c->overflow_y = 1;
  Canvas canvas(P(600), P(800));
  c->draw(canvas, P(0), P(0), P(300), P(500));
  std::vector<cmd::ClipRect> clips;
  for (const auto& k : canvas.commands)
    if (auto* r = k.get_if<cmd::ClipRect>()) clips.push_back(*r);
  ASSERT_EQ(clips.size(), 1u);
  // A clip rectangle cannot leave an axis out, so the free axis gets a range far beyond any page
  // here: from −1000000 pt, 2000000 pt wide.
  EXPECT_EQ(ms(clips[0].x), -1000000);
  EXPECT_EQ(ms(clips[0].width), 2000000);
  // The clip only hides the vertical axis: the child's right edge is marked.
  EXPECT_EQ(metas(canvas.commands, "__mq_html_scrollable_right"),
            (std::vector<std::string>{"100000", "500000"}));
}

// ------------------------------------------------------------------ positioned boxes

TEST(PositionedBoxes, AbsoluteBoxesPlaceAgainstTheContainingBlock) {
  struct Row {
    const char* name;
    css::LengthValue left, top, right, bottom, width, height;
    bool fixed;
    std::string expect;
  };
  const css::LengthValue A;
  // The containing block starts at (50, 100) and is 200 by 300; the static position is (5, 7). A
  // right inset of 10 with width 40 gives x = 50 + 200 − 10 − 40 = 200. Insets of 10 and 20 leave
  // 300 − 30 = 270 for the height. An axis without insets keeps the static position, and a fixed
  // box ignores the block.
  const std::vector<Row> rows = {
      {"right inset and width", A, A, L(10), A, L(40), A, false, "kid@200000,7000,40000,30000"},
      {"shrink to the intrinsic width at the static x", A, A, A, A, A, A, false, "kid@5000,7000,80000,30000"},
      {"top and bottom fill the height", L(0), L(10), A, A, A, A, false, "kid@50000,110000,80000,30000"},
      {"top and bottom with auto height", A, L(10), A, L(20), A, A, false, "kid@5000,110000,80000,270000"},
      {"fixed: against the page", L(1), L(2), A, A, L(40), A, true, "kid@1000,2000,40000,30000"},
  };
  for (const Row& r : rows) {
    auto content = kid(30);
    // The intrinsic width applies where a row sets no width; hence the 80000 in three of the
    // results.
    content->iw = P(80);
    auto abs = std::make_unique<AbsolutePositionedFlowable>(std::move(content), r.left, r.top, r.right, r.bottom,
                                                            r.width, r.height, 0, P(12), P(12));
    abs->fixed = r.fixed;
    Canvas canvas(P(600), P(800));
    // Positioned boxes take their containing block from the top of this stack, as x, y, width and
    // height.
    canvas.box_rect_stack.push_back({P(50), P(100), P(200), P(300)});
    abs->draw(canvas, P(5), P(7), P(0), P(0));
    EXPECT_EQ(metas(canvas.commands, "kid"), std::vector<std::string>{r.expect}) << r.name;
  }
  // A container that is a containing block pushes its padding box.
  auto abs = std::make_unique<AbsolutePositionedFlowable>(kid(30), A, A, L(10), A, L(40), A, 0, P(12), P(12));
  auto c = box(kids(std::move(abs)));
  c->positioned_or_transformed = true;
  c->width = L(200);
  c->height = L(300);
  all_sides(c->border_width, 1);
  Canvas canvas(P(600), P(800));
  // Drawn at (49, 99) with 1 pt borders, the padding box starts at (50, 100), so the x of 200
  // comes out as in the first row. The stack must be empty afterwards, or later boxes would be
  // placed against this one.
  c->draw(canvas, P(49), P(99), P(500), P(500));
  EXPECT_EQ(metas(canvas.commands, "kid"), std::vector<std::string>{"kid@200000,100000,40000,30000"});
  EXPECT_TRUE(canvas.box_rect_stack.empty());
}

TEST(PositionedBoxes, CompositedBoxesKeepTheOuterContainingBlock) {
  auto abs = std::make_unique<AbsolutePositionedFlowable>(kid(30), css::LengthValue(), css::LengthValue(), L(10),
                                                          css::LengthValue(), L(40), css::LengthValue(), 0, P(12),
                                                          P(12));
  auto c = box(kids(std::move(abs)));
  c->opacity = 0.5f;
  Canvas canvas(P(600), P(800));
  canvas.box_rect_stack.push_back({P(50), P(100), P(200), P(300)});
  // A starting value other than zero shows whether the counter survives drawing into a form.
  canvas.next_mcid = 7;
  c->draw(canvas, P(0), P(0), P(500), P(500));
  const auto& form = *canvas.commands[0].get_if<cmd::DefineIsolatedForm>();
  // Opacity alone does not make the box a containing block. The outer rectangle has to reach the
  // form's content: 50 + 200 − 10 − 40 = 200 again.
  EXPECT_EQ(metas(form.commands, "kid"), std::vector<std::string>{"kid@200000,0,40000,30000"});
  EXPECT_EQ(canvas.next_mcid, 7u);
}

TEST(PositionedBoxes, AlignedContentOnlyOnTheCssPixelGrid) {
  // The box sits at top 0 of its containing block, so this value is its page position. One CSS
  // pixel is 0.75 pt: 0.75 lies on the grid and picks the aligned content, 0.5 lies between two
  // pixels and picks the ordinary one. Exactly one of the two is drawn.
  for (auto [top, expect] : {std::pair{0.75, "aligned"}, std::pair{0.5, "inner"}}) {
    auto abs = std::make_unique<AbsolutePositionedFlowable>(kid(10, "inner"), L(0), L(0), css::LengthValue(),
                                                            css::LengthValue(), L(10), L(10), 0, P(12), P(12));
    abs->aligned_inner = kid(10, "aligned");
    Canvas canvas(P(600), P(800));
    canvas.box_rect_stack.push_back({P(0), P(top), P(100), P(100)});
    abs->draw(canvas, P(0), P(0), P(0), P(0));
    const auto v = metas(canvas.commands, "kid");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].substr(0, v[0].find('@')), expect);
  }
}

TEST(PositionedBoxes, RelativeOffsetsAndSplits) {
  struct Row {
    css::LengthValue left, top, right, bottom;
    double cw, ch, dx, dy;
  };
  const css::LengthValue A;
  // Left wins over right and top over bottom; a right or bottom inset used alone moves the box the
  // other way, so its sign flips. The percentage is taken against a height of −10, which gives no
  // usable base, so that offset is 0.
  const std::vector<Row> rows = {
      {L(10), A, L(20), A, 100, 100, 10, 0}, {A, A, L(20), A, 100, 100, -20, 0}, {A, A, A, A, 100, 100, 0, 0},
      {A, Pc(0.5f), A, A, 100, -10, 0, 0},   {A, L(3), A, L(9), 100, 100, 0, 3}, {A, A, A, L(9), 100, 100, 0, -9},
  };
  for (const Row& r : rows) {
    RelativePositionedFlowable rel;
    rel.inset_left = r.left, rel.inset_top = r.top, rel.inset_right = r.right, rel.inset_bottom = r.bottom;
    rel.inner = kid(10);
    const auto [dx, dy] = rel.resolve_offsets(P(r.cw), P(r.ch));
    EXPECT_EQ(ms(dx), r.dx);
    EXPECT_EQ(ms(dy), r.dy);
  }
  RelativePositionedFlowable rel;
  rel.inset_right = L(5);
  rel.inner = kid(30);
  EXPECT_FALSE(rel.split(P(100), P(10)));
  // With 10 pt lines the 30 pt child can be cut: 15 pt hold one line. Without them the split above
  // had to refuse.
  static_cast<Kid&>(*rel.inner).line = P(10);
  auto parts = rel.split(P(100), P(15));
  ASSERT_TRUE(parts);
  Canvas canvas(P(600), P(800));
  parts->rest->draw(canvas, P(20), P(0), P(100), P(100));
  // The rest is still shifted by the right inset of 5: drawn at 20, its content lands at 15.
  EXPECT_EQ(metas(canvas.commands, "kid"), std::vector<std::string>{"kidb@15000,0,100000,100000"});
}

// ------------------------------------------------------------------ deep nesting

// Records how deep the stack is where the innermost box is reached.
struct StackProbe final : Flowable {
  // Holds the address from the latest note() call, not a running extreme, so it has to be read
  // right after the operation being measured.
  static inline uintptr_t deepest = 0;
  static void note() {
    // A local's address stands for the stack position; volatile keeps the variable from being
    // optimized away.
    volatile char here = 0;
    deepest = reinterpret_cast<uintptr_t>(&here);
  }
  FlowableBox clone_box() const override { return std::make_unique<StackProbe>(*this); }
  Size wrap(Pt w, Pt) const override {
    note();
    return {w, P(10)};
  }
  SplitPair split(Pt, Pt) const override {
    note();
    return std::nullopt;
  }
  SplitPair split_forced(Pt, Pt, ForcedPiece&) const override {
    note();
    return std::nullopt;
  }
  void draw(Canvas&, Pt, Pt, Pt, Pt) const override { note(); }
  std::string_view type_name() const override { return "StackProbe"; }
};

// The stack a nesting level takes in wrap, split and draw; the depth a
// thread's stack holds follows from it (docs/architecture.md).
TEST(ContainerDepth, StackUsePerLevel) {
  constexpr int kDepth = 200;
  FlowableBox inner = std::make_unique<StackProbe>();
  for (int i = 0; i < kDepth; ++i) {
    // The extra child gives each level something after the inner box, so the last-resort split has
    // a remainder to return even though the probe refuses to be cut.
    auto c = box(kids(std::move(inner), kid(10)));
    c->padding.set(0, L(0.01));
    inner = std::move(c);
  }
  auto per_level = [&](auto&& op) {
    volatile char top = 0;
    op();
    // The stack grows downwards, so the outer address is the larger one and the difference is the
    // stack in use at the probe, shared out over the levels.
    return double(reinterpret_cast<uintptr_t>(&top) - StackProbe::deepest) / kDepth;
  };
  const double wrap = per_level([&] { inner->wrap(P(100), UNBOUNDED_HEIGHT); });
  const double split = per_level([&] { inner->split(P(100), P(5)); });
  ForcedPiece piece;
  const double forced = per_level([&] { EXPECT_TRUE(inner->split_forced(P(100), P(5), piece)); });
  Canvas canvas(P(600), P(800));
  const double draw = per_level([&] { inner->draw(canvas, P(0), P(0), P(100), P(800)); });
  std::printf("stack per nesting level: wrap %.0f, split %.0f, last-resort split %.0f, draw %.0f bytes\n", wrap,
              split, forced, draw);
  // Sanitizer builds pad every frame with red zones: only the shipped build's
  // frames carry the bound the story compile's depth limit rests on.
#ifndef MIRALOTEN_SANITIZED
  for (double v : {wrap, split, forced, draw}) EXPECT_LT(v, 4096);
#endif
}

TEST(ContainerDepth, TenThousandNestedBoxesWrapSplitAndDraw) {
  // Sanitizer builds keep the ratio of work, not the depth: their frames are
  // several times larger and their shadow memory follows the stack.
  constexpr int kDepth = 10000 >> kSizeShift;
  std::unique_ptr<ContainerFlowable> root;
  {
    FlowableBox inner = kid(10, "leaf");
    static_cast<Kid&>(*inner).line = P(1);
    for (int i = 0; i < kDepth; ++i) {
      auto c = box(kids(std::move(inner)));
      // 0.01 pt is a whole number of thousandths, so the paddings add up exactly: 10000 levels and
      // the 10 pt leaf make 110 pt.
      c->padding.set(0, L(0.01));
      inner = std::move(c);
    }
    root.reset(static_cast<ContainerFlowable*>(inner.release()));
  }
  // Runs on a thread with the stack the deepest input needs (see the
  // architecture notes for the depth a render thread's stack holds).
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size is in MiB, shifted to bytes. It has to be set before the thread is created, which is
  // why pthreads are used: std::thread offers no way to choose it.
  pthread_attr_setstacksize(&attr, size_t(kSizeShift == 0 ? 512 : 128) << 20);
  struct Work {
    ContainerFlowable* root;
    double height = 0;
    // The initial values are the opposite of what is expected at the end, so a step that never ran
    // shows up as a failure.
    bool split = false, forced = true;
    size_t commands = 0;
  } work{root.get()};
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto& w = *static_cast<Work*>(p);
                  w.height = ms(w.root->wrap(P(100), UNBOUNDED_HEIGHT).height);
                  w.split = w.root->split(P(100), P(5 + kDepth / 100.0)).has_value();  // 5 pt short of the whole
                  // The last resort for the leaf, alone all the way down: linear in the depth.
                  ForcedPiece piece;
                  // No box in the chain has a second child, so there is nothing to go on with at
                  // any level and the result is empty.
                  w.forced = w.root->split_forced(P(100), P(5), piece).has_value();
                  Canvas canvas(P(600), P(800));
                  w.root->draw(canvas, P(0), P(0), P(100), P(800));
                  w.commands = canvas.commands.size();
                  // Takes the tree over so that it is destroyed here, on the large stack, because
                  // freeing it also goes down through the nesting.
                  std::unique_ptr<ContainerFlowable> gone(w.root);
                  return nullptr;
                },
                &work),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  // The thread has already deleted the tree, so the pointer is dropped without deleting it again.
  // This has to come after the join.
  root.release();
  EXPECT_EQ(work.height, 10 + kDepth / 100.0);
  EXPECT_TRUE(work.split);
  EXPECT_FALSE(work.forced);
  EXPECT_GT(work.commands, 0u);
}

TEST(ContainerDraw, LinesBesideAFloatAreSetInTheBandAndTheRestBelowAtFullWidth) {
  // A left float 40 pt wide and 25 pt tall, then a text of 10 pt lines, 50 pt
  // tall: the lines that start beside the float (0, 10 and 20 pt) go in the
  // band right of it, the rest full width below them; a cleared kid after a
  // right float starts below it.
  struct Row {
    const char* name;
    FloatSide side;
    std::optional<uint8_t> clear;
    std::vector<std::string> expect;
  };
  const std::vector<Row> rows = {
      {"left", FloatSide::Left, std::nullopt,
       {"float@0,0,40000,25000", "texta@40000,0,60000,30000", "textb@0,30000,100000,20000"}},
      {"right", FloatSide::Right, std::nullopt,
       {"float@60000,0,40000,25000", "texta@0,0,60000,30000", "textb@0,30000,100000,20000"}},
      {"cleared", FloatSide::Right, uint8_t{1}, {"float@60000,0,40000,25000", "text@0,25000,100000,50000"}},
  };
  for (const Row& r : rows) {
    auto fl = kid(25, "float");
    // The float's own width; what is left of the 100 pt is the 60 pt band in which the text's
    // first three lines are set.
    fl->w = P(40);
    auto text = kid(50, "text");
    text->line = P(10);
    text->clear = r.clear;
    auto c = box(kids(std::make_unique<FloatFlowable>(std::move(fl), r.side), std::move(text)));
    // Cleared text starts under the float, so the heights add up: 25 + 50 = 75. Otherwise the 25
    // pt float stands beside the 50 pt text and adds nothing.
    EXPECT_EQ(ms(c->wrap(P(100), UNBOUNDED_HEIGHT).height), r.clear ? 75 : 50) << r.name;
    Canvas canvas(P(600), P(800));
    c->draw(canvas, P(0), P(0), P(100), P(500));
    EXPECT_EQ(metas(canvas.commands, "kid"), r.expect) << r.name;
  }
}

}  // namespace
}  // namespace miraloten::layout
