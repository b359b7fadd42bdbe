// The wrappers around a recording probe child: which operations reach the
// child (and with what), which keep the interface default, and which hand
// back re-wrapped flowables.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "fakes.h"
#include "layout/containers/wrappers.h"

namespace miraloten::layout {
namespace {

using namespace testing;
using Log = std::shared_ptr<std::vector<std::string>>;

// Logged lengths are in thousandths of a point, so 320 pt reads "320000" and expectations compare
// exact integers rather than floats.
std::string m(Pt v) { return std::to_string(v.to_milli()); }

// Answers each operation with a value derived from its arguments and logs
// the call; copies log into the same list.
struct Probe final : Flowable {
  Log log;
  // Default height that wraps report; the tests on zero height and pixel rounding overwrite it
  // before handing the probe to a wrapper.
  Pt height = pt_truncated(30);
  // Chosen to undo cleanly in the expanded-width test: (320 - 20) / 3 = 100.
  Pt intrinsic = pt_truncated(320);
  bool out_of_flow = false;
  std::optional<std::string> text;
  explicit Probe(Log l) : log(std::move(l)) {}
  // Const operations can still log because the list sits behind a shared pointer; constness covers
  // the pointer, not the vector.
  void note(std::string s) const { log->push_back(std::move(s)); }
  FlowableBox clone_box() const override { return std::make_unique<Probe>(*this); }
  Size wrap(Pt w, Pt h) const override {
    note("wrap " + m(w) + " " + m(h));
    return {w, height};
  }
  // Logged under its own name, so a wrapper that falls back to plain wrap is told apart from one
  // that forwards this operation.
  Size wrap_resolved(Pt w, Pt h) const override {
    note("wrap_resolved " + m(w) + " " + m(h));
    return {w, height};
  }
  Size wrap_with_basis(Pt w, Pt b, Pt h) const override {
    note("wrap_with_basis " + m(w) + " " + m(b) + " " + m(h));
    return {w, height};
  }
  // Hands back two full clones whatever the room, so a wrapper's handling of both halves can be
  // checked without real content to divide.
  SplitPair split(Pt w, Pt h) const override {
    note("split " + m(w) + " " + m(h));
    return FlowablePair{clone_box(), clone_box()};
  }
  // The only draw variant that also emits a canvas command. That makes the child's position among
  // a wrapper's own commands visible, and tests that count commands rely on it adding exactly one.
  void draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    note("draw " + m(x) + " " + m(y) + " " + m(w) + " " + m(h));
    c.meta("child", "drawn");
  }
  void draw_stretched(Canvas&, Pt x, Pt y, Pt w, Pt h) const override {
    note("draw_stretched " + m(x) + " " + m(y) + " " + m(w) + " " + m(h));
  }
  void draw_resolved(Canvas&, Pt, Pt, Pt w, Pt h, bool s) const override {
    note("draw_resolved " + m(w) + " " + m(h) + (s ? " stretch" : ""));
  }
  void draw_as_item(Canvas&, Pt, Pt, Pt w, Pt h) const override { note("draw_as_item " + m(w) + " " + m(h)); }
  std::optional<std::string> text_content() const override {
    note("text_content");
    return text;
  }
  // Returns an unchanged clone; the text that arrived is seen only in the log.
  FlowableBox with_text(std::string_view t) const override {
    note("with_text " + std::string(t));
    return clone_box();
  }
  std::vector<FootnoteRequest> footnotes() const override {
    note("footnotes");
    return {note_request()};
  }
  static FootnoteRequest note_request() { return testing::note(5); }
  std::optional<Pt> intrinsic_width() const override {
    note("intrinsic_width");
    return intrinsic;
  }
  std::optional<Pt> max_content_width(Pt w) const override {
    note("max_content_width " + m(w));
    return intrinsic;
  }
  std::optional<Pt> first_baseline(Pt w) const override {
    note("first_baseline " + m(w));
    return pt_truncated(7);
  }
  bool is_out_of_flow() const override {
    note("is_out_of_flow");
    return out_of_flow;
  }
  // Shifts the origin by 1 and 2 pt and leaves the size alone, so a box taken from this rectangle
  // differs from the raw draw position.
  Rect positioned_rect(Pt x, Pt y, Pt, Pt, Pt w, Pt h) const override {
    note("positioned_rect");
    return Rect{x + pt_truncated(1), y + pt_truncated(2), w, h};
  }
  // With an extra width of 20 and a multiplier of 3, this 50 narrows to (50 - 20) / 3 = 10.
  Pt horizontal_extras(Pt b) const override {
    note("horizontal_extras " + m(b));
    return pt_truncated(50);
  }
  // Gives the width back unclamped; what matters is which of the two arguments the wrapper altered
  // on the way in.
  Pt clamp_width(Pt w, Pt b) const override {
    note("clamp_width " + m(w) + " " + m(b));
    return w;
  }
  std::optional<FloatPlacement> float_placement(Pt, Pt) const override {
    note("float_placement");
    return FloatPlacement{FloatSide::Right, pt_truncated(1), pt_truncated(2)};
  }
  // The 9 is a marker: seeing it in a wrapper's answer shows that the child's hints came through.
  BreakHints break_hints() const override {
    note("break_hints");
    BreakHints h;
    h.orphans = 9;
    return h;
  }
  FlowableBox clone_dyn(Pt a) const override {
    note("clone_dyn " + m(a));
    return clone_box();
  }
  FlowableBox with_stretch() const override {
    note("with_stretch");
    return clone_box();
  }
  // Both the order and the key "k" matter: the merge test overrides "k" and expects "j" to keep
  // its place after it.
  std::vector<MetaEntry> meta_entries() const override {
    note("meta_entries");
    return {{"k", "1"}, {"j", "0"}};
  }
  std::string_view type_name() const override { return "Probe"; }
};

struct Case {
  const char* name;
  std::function<void(const Flowable&, Canvas&)> call;
  std::vector<std::string> reaches;  // empty: keeps the default
};

// Clears the log before each case, so earlier calls do not count, and gives each case a fresh
// canvas. The whole list is compared, which means an extra, missing or reordered child call fails
// just like a wrong argument. Checks on returned values live inside the case's own lambda.
void run_table(const Flowable& wrapper, const Log& log, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->clear();
    Canvas canvas(pt_truncated(500), pt_truncated(500));
    c.call(wrapper, canvas);
    EXPECT_EQ(*log, c.reaches);
  }
}

// Widths going in become width * 3 + 20 and bounded heights gain 10, so 100 by 50 reaches the
// child as 320 by 60. Answers such as the intrinsic width go back through the inverse, while the
// size returned by wrap stays at the child's 320.
TEST(ExpandedWidth, WidensWhatGoesInAndNarrowsWidthsThatComeBack) {
  auto log = std::make_shared<std::vector<std::string>>();
  ExpandedWidthFlowable e;
  e.child = std::make_unique<Probe>(log);
  e.width_multiplier = 3;
  e.extra_width = pt_truncated(20);
  e.extra_height = pt_truncated(10);
  e.column_span = 2;
  e.row_span = 3;
  const Pt w = pt_truncated(100), h = pt_truncated(50);
  // Exceptions to the plain widening: an unbounded height passes through without the extra 10,
  // clamp_width widens only its basis, and the spanning query passes 100 on as it is. A basis of
  // 10 becomes 10 * 3 + 20 = 50. The negative clone_dyn argument arrives as 0.
  run_table(e, log,
            {{"wrap", [&](const Flowable& f, Canvas&) { EXPECT_EQ(f.wrap(w, h).width, pt_truncated(320)); },
              {"wrap 320000 60000"}},
             {"unbounded", [&](const Flowable& f, Canvas&) { f.wrap(w, UNBOUNDED_HEIGHT); },
              {"wrap 320000 " + m(UNBOUNDED_HEIGHT)}},
             {"wrap_with_basis", [&](const Flowable& f, Canvas&) { f.wrap_with_basis(w, pt_truncated(10), h); },
              {"wrap_with_basis 320000 50000 60000"}},
             {"draw", [&](const Flowable& f, Canvas& c) { f.draw(c, pt_truncated(1), pt_truncated(2), w, h); },
              {"draw 1000 2000 320000 60000"}},
             {"draw_inline keeps the wrapper's draw",
              [&](const Flowable& f, Canvas& c) { f.draw_inline(c, pt_truncated(1), pt_truncated(2), w, h, pt_truncated(9)); },
              {"draw 1000 2000 320000 60000"}},
             {"draw_resolved", [&](const Flowable& f, Canvas& c) { f.draw_resolved(c, pt_truncated(1), pt_truncated(2), w, h, true); },
              {"draw_resolved 320000 60000 stretch"}},
             {"intrinsic narrowed",
              [&](const Flowable& f, Canvas&) { EXPECT_EQ(f.intrinsic_width(), pt_truncated(100)); }, {"intrinsic_width"}},
             {"horizontal_extras",
              [&](const Flowable& f, Canvas&) { EXPECT_EQ(f.horizontal_extras(w), pt_truncated(10)); },
              {"horizontal_extras 320000"}},
             {"clamp_width", [&](const Flowable& f, Canvas&) { f.clamp_width(w, w); }, {"clamp_width 100000 320000"}},
             {"first_line_ascent through own last_baseline",
              [&](const Flowable& f, Canvas&) { EXPECT_EQ(f.first_line_ascent(w), pt_truncated(7)); },
              {"first_baseline 320000"}},
             {"spanning width", [&](const Flowable& f, Canvas&) { f.spanning_max_content_width(w, w); },
              {"max_content_width 100000"}},
             {"break_hints", [&](const Flowable& f, Canvas&) { EXPECT_EQ(f.break_hints().orphans, 9u); },
              {"break_hints"}},
             {"text_content stays default",
              [&](const Flowable& f, Canvas&) { EXPECT_FALSE(f.text_content()); }, {}},
             {"footnotes stay default", [&](const Flowable& f, Canvas&) { EXPECT_TRUE(f.footnotes().empty()); }, {}},
             {"positioned_rect stays default",
              [&](const Flowable& f, Canvas&) { EXPECT_EQ(f.positioned_rect(w, w, w, w, w, w).x, w); }, {}},
             {"clone_dyn", [&](const Flowable& f, Canvas&) { f.clone_dyn(pt_truncated(-5)); }, {"clone_dyn 0"}}});

  // Splitting a cell that spans three rows leaves a first part of one row with no extra height but
  // the same width multiplier.
  auto parts = e.split_spanning(w, h);
  ASSERT_TRUE(parts);
  auto* first = dynamic_cast<ExpandedWidthFlowable*>(parts->first.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->row_span, 1u);
  EXPECT_EQ(first->extra_height, Pt::ZERO);
  EXPECT_EQ(first->width_multiplier, 3);
  // A cell of a single row has nothing to split across rows, so the result is empty.
  e.row_span = 1;
  EXPECT_FALSE(e.split_spanning(w, h));

  struct Narrow {
    int32_t multiplier;
    double extra, answer, expected;
  };
  // In order: (320 - 20) / 3 = 100; a zero multiplier only subtracts the extra, 30 - 20 = 10, with
  // no division; 10 - 20 would be negative and stops at 0; and half of the smallest unit, 0.001
  // pt, comes back as 0.001 rather than vanishing.
  for (const Narrow& n : {Narrow{3, 20, 320, 100}, Narrow{0, 20, 30, 10}, Narrow{3, 20, 10, 0}, Narrow{2, 0, 0.001, 0.001}}) {
    e.width_multiplier = n.multiplier;
    e.extra_width = pt_truncated(n.extra);
    EXPECT_EQ(e.narrow(pt_truncated(n.answer)), pt_truncated(n.expected));
  }
  e.width_multiplier = 0;  // the child gets only the extra width
  e.extra_width = pt_truncated(20);
  EXPECT_EQ(e.widen(pt_truncated(100)), pt_truncated(20));
}

// Checks the exact command order: scope begin, the entries, the child, the owner's box, scope end.
// The box comes from the child's positioned_rect, so a draw at 10, 20 gives 11000, 22000, followed
// by the unchanged 100 by 30.
TEST(MetaWrapper, DrawRecordsScopeEntriesChildAndOwnerBox) {
  auto log = std::make_shared<std::vector<std::string>>();
  MetaFlowable mf(std::make_unique<Probe>(log),
                  std::make_shared<const std::vector<MetaEntry>>(std::vector<MetaEntry>{{"mq.owner.source_id", "s12"}}));
  Canvas canvas(pt_truncated(500), pt_truncated(500));
  mf.draw(canvas, pt_truncated(10), pt_truncated(20), pt_truncated(100), pt_truncated(30));
  std::vector<std::string> got;
  for (const auto& c : canvas.commands) {
    // std::get throws on another alternative, so this loop also requires that the draw recorded
    // nothing but meta commands.
    const auto& meta = std::get<canvas::cmd::Meta>(c);
    got.push_back(std::string(meta.key) + "=" + meta.value);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"__mq_diag_scope_begin=flowable", "mq.owner.source_id=s12",
                                           "child=drawn", "__mq_bbox=11000,22000,100000,30000",
                                           "__mq_diag_scope_end=flowable"}));

  MetaFlowable empty_owner(std::make_unique<Probe>(log),
                           std::make_shared<const std::vector<MetaEntry>>(std::vector<MetaEntry>{{"mq.owner.source_id", ""}}));
  Canvas c2(pt_truncated(500), pt_truncated(500));
  empty_owner.draw(c2, pt_truncated(10), pt_truncated(20), pt_truncated(100), pt_truncated(30));
  // The four left are scope begin, the single entry, the child and scope end.
  EXPECT_EQ(c2.commands.size(), 4u);  // no box
}

// An in-flow child of zero height is reported as 0.01 pt when the wrapper carries an owner entry.
// Out-of-flow children, entries that are not owner keys and an empty entry list all keep the
// height at 0.
TEST(MetaWrapper, KeepsOwnersOfZeroHeightVisible) {
  auto log = std::make_shared<std::vector<std::string>>();
  // Local to this test and hides the table Case above; this one describes a wrapper's setup rather
  // than a call.
  struct Case {
    std::vector<MetaEntry> entries;
    bool out_of_flow;
    double expected;
  };
  for (const Case& c : {Case{{{"mq.owner.tag", "p"}}, false, 0.01}, Case{{{"mq.owner.tag", "p"}}, true, 0},
                        Case{{{"mq.reading.layout", "1"}}, false, 0}, Case{{}, false, 0}}) {
    auto probe = std::make_unique<Probe>(log);
    probe->height = Pt::ZERO;
    probe->out_of_flow = c.out_of_flow;
    MetaFlowable mf(std::move(probe), std::make_shared<const std::vector<MetaEntry>>(c.entries));
    EXPECT_EQ(mf.wrap(pt_truncated(10), pt_truncated(10)).height, pt_truncated(c.expected));
    // The resolved path must apply the same minimum, or the two measurements of one flowable would
    // disagree.
    EXPECT_EQ(mf.wrap_resolved(pt_truncated(10), pt_truncated(10)).height, pt_truncated(c.expected));
  }
}

TEST(MetaWrapper, TextEntriesAndDerivedFlowables) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto entries = std::make_shared<const std::vector<MetaEntry>>(std::vector<MetaEntry>{{"k", "2"}, {"new", "x"}});
  MetaFlowable mf(std::make_unique<Probe>(log), entries, "(", ")");
  // The probe has no text by default, so the wrapper puts a three-byte placeholder between its
  // prefix and suffix.
  EXPECT_EQ(mf.text_content(), "(\xEF\xBF\xBC)");
  // Wrapper entries win on equal keys but keep the child's position: "k" changes from 1 to 2 in
  // place, "j" survives, and "new" goes to the end.
  EXPECT_EQ(mf.meta_entries(), (std::vector<MetaEntry>{{"k", "2"}, {"j", "0"}, {"new", "x"}}));
  // The two calls above have already logged; without this the exact comparison below would see
  // them as well.
  log->clear();
  // The wrapper strips its own prefix and suffix before passing the text on, so the child receives
  // "abc".
  auto with = mf.with_text("(abc)");
  EXPECT_EQ(*log, std::vector<std::string>{"with_text abc"});
  EXPECT_NE(dynamic_cast<MetaFlowable*>(with.get()), nullptr);
  // Text without the surrounding "(" and ")" cannot be mapped back onto the child, and null
  // reports that.
  EXPECT_EQ(mf.with_text("x"), nullptr);

  auto parts = mf.split(pt_truncated(10), pt_truncated(10));
  ASSERT_TRUE(parts);
  // Both halves must be wrapped again, each with the same entry list and prefix.
  for (const FlowableBox* part : {&parts->first, &parts->rest}) {
    auto* w = dynamic_cast<MetaFlowable*>(part->get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->entries.get(), entries.get());  // shared, not copied
    EXPECT_EQ(w->text_before(), "(");
  }
  // The probe defines no try_split of its own, yet the parts must still come back wrapped.
  auto tried = mf.try_split(pt_truncated(10), pt_truncated(10));
  EXPECT_TRUE(tried.fits);
  EXPECT_NE(dynamic_cast<MetaFlowable*>(tried.parts->rest.get()), nullptr);
  EXPECT_NE(dynamic_cast<MetaFlowable*>(mf.with_stretch().get()), nullptr);
  EXPECT_NE(dynamic_cast<MetaFlowable*>(mf.take_bottom_anchored().rest.get()), nullptr);
  // Not passed on: the detached copy keeps the wrapper, a column draw is scoped.
  EXPECT_NE(dynamic_cast<MetaFlowable*>(mf.clone_detached().get()), nullptr);
  Canvas column(pt_truncated(500), pt_truncated(500));
  mf.draw_in_column(column, Pt::ZERO, Pt::ZERO, pt_truncated(1), pt_truncated(2));
  EXPECT_EQ(column.commands.size(), 5u);  // scope begin, two entries, the child, scope end

  // Unlike the expanded-width wrapper, this one forwards positioned_rect and footnotes to its
  // child.
  run_table(mf, log,
            {{"positioned_rect", [](const Flowable& f, Canvas&) { f.positioned_rect(pt_truncated(1), pt_truncated(1), pt_truncated(1), pt_truncated(1), pt_truncated(1), pt_truncated(1)); },
              {"positioned_rect"}},
             {"footnotes", [](const Flowable& f, Canvas&) { EXPECT_EQ(f.footnotes().size(), 1u); }, {"footnotes"}},
             {"float_placement", [](const Flowable& f, Canvas&) { EXPECT_TRUE(f.float_placement(pt_truncated(1), pt_truncated(1))); },
              {"float_placement"}},
             {"is_out_of_flow", [](const Flowable& f, Canvas&) { f.is_out_of_flow(); }, {"is_out_of_flow"}},
             {"break_hints", [](const Flowable& f, Canvas&) { EXPECT_EQ(f.break_hints().orphans, 9u); }, {"break_hints"}}});
}

// Layout and drawing calls go to the child unchanged, while text and footnotes keep the interface
// default. The empty expected logs show that the child is not even asked.
TEST(ClearWrapper, ForwardsLayoutButNotText) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto probe = std::make_unique<Probe>(log);
  // Gives the child real text, so the missing text_content must be the wrapper's doing.
  probe->text = "hello";
  ClearFlowable cf(std::move(probe), 2);
  EXPECT_EQ(cf.clear_side(), uint8_t{2});
  run_table(cf, log,
            {{"text_content", [](const Flowable& f, Canvas&) { EXPECT_FALSE(f.text_content()); }, {}},
             {"footnotes", [](const Flowable& f, Canvas&) { EXPECT_TRUE(f.footnotes().empty()); }, {}},
             {"wrap", [](const Flowable& f, Canvas&) { f.wrap(pt_truncated(1), pt_truncated(2)); }, {"wrap 1000 2000"}},
             {"draw_inline reaches draw",
              [](const Flowable& f, Canvas& c) { f.draw_inline(c, pt_truncated(0), pt_truncated(0), pt_truncated(1), pt_truncated(2), pt_truncated(3)); },
              {"draw 0 0 1000 2000"}},
             {"first_line_ascent reaches first_baseline",
              [](const Flowable& f, Canvas&) { EXPECT_EQ(f.first_line_ascent(pt_truncated(4)), pt_truncated(7)); }, {"first_baseline 4000"}}});
  auto parts = cf.split(pt_truncated(1), pt_truncated(1));
  ASSERT_TRUE(parts);
  // A reference dynamic_cast throws on a type mismatch, so this checks both that the rest is
  // wrapped again and that it keeps the clear value.
  EXPECT_EQ(dynamic_cast<ClearFlowable&>(*parts->rest).clear, 2);
  EXPECT_EQ(dynamic_cast<ClearFlowable&>(*cf.with_stretch()).clear, 2);
}

// The float takes no space in the flow, reports its child's size through float_placement, and
// draws the child at its own measured size instead of the box it is given.
TEST(FloatWrapper, PlacesItsChildAtTheEdge) {
  auto log = std::make_shared<std::vector<std::string>>();
  // A child with a settable width, needed because Probe echoes the offered width and would always
  // fill the line.
  struct Sized final : Flowable {
    Log log;
    Pt width;
    FlowableBox clone_box() const override { return std::make_unique<Sized>(*this); }
    Size wrap(Pt, Pt) const override { return {width, pt_truncated(25)}; }
    void draw(Canvas&, Pt x, Pt, Pt w, Pt h) const override { log->push_back(m(x) + " " + m(w) + " " + m(h)); }
    std::string_view type_name() const override { return "Sized"; }
  };
  // The box starts at x = 10 and is 200 wide. A right float of 60 lands at 10 + 200 - 60 = 150;
  // one of 300 is cut to 200 and so starts at 10; a left float stays at 10.
  for (auto [side, child_w, expected] :
       {std::tuple{FloatSide::Right, 60.0, "150000 60000 25000"}, std::tuple{FloatSide::Right, 300.0, "10000 200000 25000"},
        std::tuple{FloatSide::Left, 60.0, "10000 60000 25000"}}) {
    auto child = std::make_unique<Sized>();
    child->log = log;
    child->width = pt_truncated(child_w);
    FloatFlowable ff(std::move(child), side);
    EXPECT_EQ(ff.wrap(pt_truncated(200), pt_truncated(100)), Size{});
    // Placement reports the child's own width, so the 300 pt child still shows 300 here although
    // its drawing is limited to 200.
    EXPECT_EQ(ff.float_placement(pt_truncated(200), pt_truncated(100)), (FloatPlacement{side, pt_truncated(child_w), pt_truncated(25)}));
    EXPECT_TRUE(ff.is_out_of_flow());
    log->clear();
    Canvas canvas(pt_truncated(500), pt_truncated(500));
    // Even with stretch set and 100 pt of height on offer, the child is drawn at its own 25.
    ff.draw_resolved(canvas, pt_truncated(10), pt_truncated(0), pt_truncated(200), pt_truncated(100), true);
    EXPECT_EQ(*log, std::vector<std::string>{expected});
  }
}

TEST(CssPixelHeight, SnapsHeightsToWholePixels) {
  auto log = std::make_shared<std::vector<std::string>>();
  // One CSS pixel is 0.75 pt. 10 pt is 13.33 px, rounds to 13 and gives 9.75; 10.2 pt is 13.6 px,
  // rounds to 14 and gives 10.5. Exact halves move away from zero: 0.375 pt is half a pixel and
  // becomes 0.75, and the negative case mirrors it.
  for (auto [in, out] : {std::pair{10.0, 9.75}, {10.2, 10.5}, {0.3, 0.0}, {0.375, 0.75}, {-0.375, -0.75}}) {
    auto probe = std::make_unique<Probe>(log);
    probe->height = pt_truncated(in);
    CssPixelHeightFlowable px(std::move(probe));
    // Only the height is snapped; the width of 5 pt is not a whole number of pixels and stays as
    // it is.
    EXPECT_EQ(px.wrap(pt_truncated(5), pt_truncated(5)), (Size{pt_truncated(5), pt_truncated(out)})) << in;
  }
  CssPixelHeightFlowable px(std::make_unique<Probe>(log));
  // A draw height below zero reaches the child as 0, through draw_inline as well, which ends in
  // the same draw.
  run_table(px, log,
            {{"negative draw height", [](const Flowable& f, Canvas& c) { f.draw(c, pt_truncated(0), pt_truncated(0), pt_truncated(1), pt_truncated(-3)); },
              {"draw 0 0 1000 0"}},
             {"draw_inline", [](const Flowable& f, Canvas& c) { f.draw_inline(c, pt_truncated(0), pt_truncated(0), pt_truncated(1), pt_truncated(-3), pt_truncated(1)); },
              {"draw 0 0 1000 0"}},
             {"contains_out_of_flow asks is_out_of_flow",
              [](const Flowable& f, Canvas&) { f.contains_out_of_flow(); }, {"is_out_of_flow"}},
             {"footnotes reach the child", [](const Flowable& f, Canvas&) { EXPECT_EQ(f.footnotes().size(), 1u); }, {"footnotes"}}});
  EXPECT_NE(dynamic_cast<CssPixelHeightFlowable*>(px.with_text("x").get()), nullptr);
}

TEST(CssPixelHeight, FirstPartOfASplitNeverRoundsPastItsRoom) {
  // Lines of 10.2 pt: three of them (30.6 pt, 40.8 px) round up to 30.75 pt.
  struct Case {
    double room, first;
  };
  // With 30.7 pt of room, 30.75 would overflow, so the first part drops to 40 px, 30 pt. With 31
  // pt the usual rounding fits. The rest is the same in both cases, so the tighter room changes
  // the reported height and not where the lines are divided.
  for (const Case c : {Case{30.7, 30.0}, Case{31.0, 30.75}}) {
    const CssPixelHeightFlowable px(block(100, 10.2));
    SplitPair parts = px.split(pt_truncated(50), pt_truncated(c.room));
    ASSERT_TRUE(parts) << c.room;
    EXPECT_EQ(parts->first->wrap(pt_truncated(50), pt_truncated(c.room)).height, pt_truncated(c.first)) << c.room;
    // The rest rounds as before: 69.4 pt is 92.53 px, 69.75 pt.
    EXPECT_EQ(parts->rest->wrap(pt_truncated(50), pt_truncated(500)).height, pt_truncated(69.75)) << c.room;
  }
}

}  // namespace
}  // namespace miraloten::layout

namespace miraloten::layout {
namespace {

// Four threads clone, draw and measure one const wrapper with no locking, so those const
// operations must not change state that the clones or the shared entry list have in common.
TEST(Wrappers, ReadFromSeveralThreadsAtOnce) {
  auto entries = std::make_shared<const std::vector<MetaEntry>>(std::vector<MetaEntry>{{"mq.owner.source_id", "s"}});
  const MetaFlowable shared(std::make_unique<CssPixelHeightFlowable>(testing::block(10.2)), entries);
  std::vector<std::thread> threads;
  // Atomic because every worker increments it; it is read only after the joins.
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // The canvas and the clone belong to one iteration; only the wrapper and the counter are
        // shared between threads.
        Canvas c(testing::pt_truncated(100), testing::pt_truncated(100));
        auto copy = shared.clone_box();
        copy->draw(c, Pt::ZERO, Pt::ZERO, testing::pt_truncated(50), testing::pt_truncated(50));
        // The 10.2 pt block snaps to 10.5. The five commands are scope begin, the owner entry, the
        // block's own, the owner box and scope end.
        if (shared.wrap(testing::pt_truncated(50), testing::pt_truncated(50)).height == testing::pt_truncated(10.5) && c.commands.size() == 5) ++good;
      }
    });
  }
  // The workers hold references to locals of this test, so they must finish before it returns;
  // destroying a thread that is still joinable would also terminate the program.
  for (auto& t : threads) t.join();
  // 4 threads times 200 rounds; a single wrong height or command count leaves the total short.
  EXPECT_EQ(good.load(), 800);
}

}  // namespace
}  // namespace miraloten::layout
