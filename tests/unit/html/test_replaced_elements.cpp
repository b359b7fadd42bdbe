// img and inline svg elements: used sizes, the plain-box test, the PNG
// fallback switch and the "svg.compile" records.
#include <gtest/gtest.h>

#include "../temp_log.h"
#include "html/replaced/image_builder.h"
#include "html/replaced/svg_builder.h"
#include "layout/containers/container.h"
#include "layout/containers/image_flowables.h"
#include "replaced_test_support.h"

namespace miraloten::html {
namespace {

using replaced_test::FakeAssets;
using replaced_test::styled;

// Goes through whole thousandths of a point, so a length such as 37.5pt becomes 37500 and then
// exactly 37.5, which the size checks can compare without a tolerance.
double points_of(Pt v) { return double(v.to_milli()) / 1000.0; }

// The replaced flowable of an item: the item itself, or the one child of
// its wrapper.
const layout::Flowable* replaced_of(const LayoutItem& item, bool* wrapped = nullptr) {
  // A container here is taken to be the wrapper and must hold exactly one child. The EXPECT does
  // not stop the test, so an empty wrapper yields null instead of an out-of-range read, and
  // callers have to cope with null.
  if (const auto* box = dynamic_cast<const layout::ContainerFlowable*>(item.flowable.get())) {
    if (wrapped) *wrapped = true;
    EXPECT_EQ(box->children.size(), 1u);
    return box->children.empty() ? nullptr : box->children[0].get();
  }
  if (wrapped) *wrapped = false;
  return item.flowable.get();
}

// Tries the two replaced kinds in turn. A null pointer fails both casts too, so it ends in the
// recorded failure, and the zero size lets the caller go on to its next case.
std::pair<double, double> size_of(const layout::Flowable* f) {
  if (const auto* i = dynamic_cast<const layout::ImageFlowable*>(f)) return {points_of(i->width), points_of(i->height)};
  if (const auto* s = dynamic_cast<const layout::SvgFlowable*>(f)) return {points_of(s->width), points_of(s->height)};
  ADD_FAILURE() << "not a replaced flowable";
  return {0, 0};
}

struct ImgCase {
  const char* html;
  const char* css;
  double width, height;
  // True when the item must be a container around the image, false when it must be the bare image.
  bool wrapped;
};

// Pixels count 0.75pt each, so the 200x100 raster is 150x75pt. With max-width:50pt the height
// follows the ratio to 25pt, but an added min-height:100pt breaks the ratio and gives 50x100. A
// width of 50% comes to 112.5pt, so the base is 225pt. The one-pixel image would be 0.75pt and is
// raised to 1pt. With width=50 the height starts at 18.75pt; min-height:200pt lifts it to 200pt
// and the width to 400pt. The bare image appears only when both dimensions are given, or both are
// zero attributes, with no padding or opacity to carry.
TEST(ImgElement, UsedSizes) {
  FakeAssets assets;
  assets.raster["a.png"] = {200, 100};
  assets.raster["dot.png"] = {1, 1};
  // Declared after the assets it is built from, so it is destroyed before them.
  const paint::ScopedPaintServices installed(assets);
  const ImgCase cases[] = {
      {"<img src=a.png>", "", 150, 75, true},
      {"<img src=a.png width=100>", "", 75, 37.5, true},
      {"<img src=missing.png>", "", 48, 36, true},
      {"<img src=a.png>", "img{max-width:50pt}", 50, 25, true},
      {"<img src=a.png>", "img{max-width:50pt;min-height:100pt}", 50, 100, true},
      {"<img src=a.png>", "img{width:50%}", 112.5, 56.25, true},
      {"<img src=a.png>", "img{max-width:10%}", 150, 75, true},  // indefinite max: untouched
      {"<img src=dot.png>", "", 1, 1, true},
      {"<img src=a.png width=0 height=0>", "", 150, 75, false},  // zero attributes: no size
      {"<img src=a.png>", "img{width:100pt;aspect-ratio:2}", 100, 50, true},
      {"<img src=a.png width=80 height=20>", "", 60, 15, false},
      {"<img src=a.png>", "img{width:60pt;height:30pt}", 60, 30, false},
      {"<img src=a.png>", "img{width:60pt;height:30pt;padding:1pt}", 60, 30, true},
      {"<img src=a.png>", "img{width:60pt;height:30pt;opacity:.5}", 60, 30, true},
      {"<img src=a.png>", "img{min-width:300pt}", 300, 150, true},
      {"<img src=a.png>", "img{max-height:30pt;max-width:100pt}", 60, 30, true},
      // One dimension given: the limit table still keeps the ratio.
      {"<img src=a.png>", "img{height:30pt;min-width:80pt}", 80, 40, true},
      {"<img src=a.png width=50>", "img{min-height:200pt}", 400, 200, true},
  };
  for (const ImgCase& c : cases) {
    SCOPED_TRACE(std::string(c.html) + " " + c.css);
    const auto s = styled(c.html, "img", c.css);
    std::vector<LayoutItem> out;
    compile_img_element(out, {*s.element, s.style});
    // Fatal, because the next lines read out[0].
    ASSERT_EQ(out.size(), 1u);
    bool wrapped = false;
    const auto [w, h] = size_of(replaced_of(out[0], &wrapped));
    EXPECT_DOUBLE_EQ(w, c.width);
    EXPECT_DOUBLE_EQ(h, c.height);
    EXPECT_EQ(wrapped, c.wrapped);
  }
}

// Covers the order in which alternative text is looked up: alt, then aria-label, then title. A
// blank alt ends the search with no text even though aria-label is set, and an aria-label is kept
// with its surrounding spaces. A raster the assets know becomes a data URI, an unknown source
// keeps its own name as the resource id, and an image without src gets "image".
TEST(ImgElement, SourceAndAlternativeText) {
  FakeAssets assets;
  assets.raster["a.png"] = {200, 100};
  const paint::ScopedPaintServices installed(assets);
  struct Case {
    const char* html;
    std::string resource;
    std::optional<std::string> alt;
  } cases[] = {
      {"<img>", "image", std::nullopt},
      {"<img src=a.png alt='  ' aria-label=x>", "data:image/png;base64,FAKE:a.png", std::nullopt},
      {"<img src=b.png aria-label=' x ' title=y>", "b.png", " x "},
      {"<img src=b.png title=y>", "b.png", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const auto s = styled(c.html, "img");
    std::vector<LayoutItem> out;
    compile_img_element(out, {*s.element, s.style});
    ASSERT_EQ(out.size(), 1u);
    const auto* image = dynamic_cast<const layout::ImageFlowable*>(replaced_of(out[0]));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->resource_id, c.resource);
    EXPECT_EQ(image->alt_text, c.alt);
    EXPECT_EQ(*image->role, "Figure");
  }
}

// The 100x50 pixel asset must come out as vector content of 75x37.5pt, with one span record
// followed by one counts record in the log.
TEST(ImgElement, SvgAssetCompilesOnceWithOneSpanAndCount) {
  FakeAssets assets;
  assets.svg["p.svg"] = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'><rect width='10' height='10'/></svg>";
  const paint::ScopedPaintServices installed(assets);
  TempLog log;
  const auto s = styled("<img src=p.svg>", "img");
  std::vector<LayoutItem> out;
  compile_img_element(out, {*s.element, s.style, false, true, log.log.get()});
  ASSERT_EQ(out.size(), 1u);
  const auto* svg = dynamic_cast<const layout::SvgFlowable*>(replaced_of(out[0]));
  ASSERT_NE(svg, nullptr);
  EXPECT_EQ(size_of(svg), std::make_pair(75.0, 37.5));
  EXPECT_TRUE(svg->fill_available);  // drawn at the wrapper's size
  EXPECT_TRUE(svg->always_form);
  ASSERT_TRUE(svg->natural_size);
  ASSERT_TRUE(svg->image);
  const std::string text = log.text();
  EXPECT_TRUE(text.starts_with("{\"type\":\"perf.span\",\"name\":\"svg.compile\""));
  // The leading newline requires the counts record to start a line of its own, after the span that
  // opens the text.
  EXPECT_NE(text.find("\n{\"type\":\"perf.counts\",\"name\":\"svg.compile\""), std::string::npos);
  EXPECT_NE(text.find("\"counts\":{\"bytes\":" + std::to_string(assets.svg["p.svg"].size()) + "}"),
            std::string::npos);
  // Each record ends in a newline, so two newlines mean one span and one count. Compiling the
  // asset a second time with this log would push the number up.
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 2u);
}

TEST(ImgElement, ScaleByRatioGuards) {
  const Pt a = Pt::from_points(50), b = Pt::from_points(75), c = Pt::from_points(150);
  // The result is a * b / c: 50 * 75 / 150 = 25pt, or 25000 thousandths. A zero length or a
  // negative divisor gives zero.
  EXPECT_EQ(scale_length_by_ratio(a, b, c), Pt::from_milli(25000));
  EXPECT_EQ(scale_length_by_ratio(Pt(), b, c), Pt());
  EXPECT_EQ(scale_length_by_ratio(a, b, Pt::from_milli(-1)), Pt());
}

struct SvgCase {
  const char* html;
  const char* css;
  double width, height;
};

// A usable width in the style attribute beats the width attribute: 200px gives 150pt, not 37.5pt.
// The last width declaration decides, so 200px followed by 10em falls back to the attribute, as
// does the unitless 20. A missing dimension comes from the viewBox ratio, or else from the default
// 225x112.5pt. Widths and heights below 1pt are raised to 1pt.
TEST(InlineSvg, Sizes) {
  const SvgCase cases[] = {
      {"<svg width=100 height=50></svg>", "", 75, 37.5},
      {"<svg viewBox='0 0 200 100'></svg>", "", 150, 75},
      {"<svg></svg>", "", 225, 112.5},
      {"<svg style='width:200px' width=50 viewBox='0 0 200 100'></svg>", "", 150, 75},
      {"<svg style='width:200px' width=50></svg>", "", 150, 112.5},
      {"<svg style='width:200px;width:10em' width=50></svg>", "", 37.5, 112.5},
      {"<svg style='width:20' width=50></svg>", "", 37.5, 112.5},
      {"<svg style='width:-20px'></svg>", "", 225, 112.5},
      {"<svg height=100 viewBox='0 0 200 100'></svg>", "", 150, 75},
      {"<svg viewBox='0 0 200 100'></svg>", "svg{width:300pt}", 300, 150},
      {"<svg width=0.5 height=0.2></svg>", "", 1, 1},
  };
  for (const SvgCase& c : cases) {
    SCOPED_TRACE(std::string(c.html) + " " + c.css);
    const auto s = styled(c.html, "svg", c.css);
    std::vector<LayoutItem> out;
    compile_inline_svg_element(out, {*s.element, s.style, nullptr, s.style_attribute});
    ASSERT_EQ(out.size(), 1u);
    bool wrapped = false;
    const auto [w, h] = size_of(replaced_of(out[0], &wrapped));
    EXPECT_DOUBLE_EQ(w, c.width);
    EXPECT_DOUBLE_EQ(h, c.height);
    // Holds for every case in this table, which is why SvgCase has no field for it.
    EXPECT_TRUE(wrapped);
  }
}

// Compiles the same masked drawing twice. With the switch on it becomes a PNG image and leaves the
// log empty; with it off it stays an SVG flowable and the log names svg.compile.
TEST(InlineSvg, RasterFallbackSwitch) {
  const char* html =
      "<svg width=20 height=10 aria-label=' ' title=t><mask id=m><rect width=5 height=5 fill=white/></mask>"
      "<rect width=20 height=10 fill=red mask='url(#m)'/></svg>";
  const auto s = styled(html, "svg");
  for (const bool fallback : {true, false}) {
    SCOPED_TRACE(fallback);
    TempLog log;
    std::vector<LayoutItem> out;
    compile_inline_svg_element(out, {*s.element, s.style, nullptr, std::nullopt, fallback, false, log.log.get()});
    ASSERT_EQ(out.size(), 1u);
    const layout::Flowable* f = replaced_of(out[0]);
    if (fallback) {
      const auto* image = dynamic_cast<const layout::ImageFlowable*>(f);
      ASSERT_NE(image, nullptr);
      EXPECT_TRUE(image->resource_id.starts_with("data:image/png;base64,"));
      EXPECT_EQ(image->alt_text, std::nullopt);  // a blank aria-label ends the search
      EXPECT_EQ(log.text(), "");
    } else {
      const auto* svg = dynamic_cast<const layout::SvgFlowable*>(f);
      ASSERT_NE(svg, nullptr);
      EXPECT_TRUE(svg->source->starts_with("<svg"));
      EXPECT_NE(log.text().find("svg.compile"), std::string::npos);
    }
  }
}

TEST(InlineSvg, DeepSubtreeSerialisesWithoutRecursion) {
  std::string html = "<svg>";
  // The groups are left open and the parser closes them. At this depth, one stack frame per level
  // could exhaust the stack, so the test passes only if the tree is walked another way.
  for (int i = 0; i < 100000; ++i) html += "<g>";
  html += "</svg>";
  const auto s = styled(html, "svg");
  std::vector<LayoutItem> out;
  compile_inline_svg_element(out, {*s.element, s.style});
  ASSERT_EQ(out.size(), 1u);
  const auto* svg = dynamic_cast<const layout::SvgFlowable*>(replaced_of(out[0]));
  ASSERT_NE(svg, nullptr);
  // Each nested group needs at least "<g>" and "</g>", seven bytes, so the source must exceed
  // 700000 bytes. A smaller one would mean levels were dropped.
  EXPECT_GT(svg->source->size(), 100000u * 7);
}

TEST(InlineSvg, StyleAttributeSizes) {
  // The later height:auto cancels the earlier 1in instead of being skipped, so no height remains.
  const SvgStyleSizes read = svg_style_attribute_sizes("HEIGHT: 1in; width: 0; height: auto; width: 4pt");
  EXPECT_EQ(read.width, Pt::from_points(4));  // the last declaration wins
  EXPECT_EQ(read.height, std::nullopt);
  // 2cm is 2 / 2.54 * 72 = 56.692913pt.
  EXPECT_EQ(svg_style_attribute_sizes("width:10px;color:red;height:2cm").height, Pt::from_f32(56.692913f));
  EXPECT_EQ(svg_style_attribute_sizes("width: {").width, std::nullopt);
  std::string huge = "width:200px;";
  // Pads a valid declaration with spaces to one byte past the limit. The width must then be
  // ignored, which shows that the length alone rules the attribute out.
  huge.resize(kMaxSvgStyleAttributeBytes + 1, ' ');
  EXPECT_EQ(svg_style_attribute_sizes(huge).width, std::nullopt);
}

TEST(InlineSvg, FilterDefaults) {
  // Whitespace around the keyword is ignored, but a space inside it is not.
  EXPECT_TRUE(is_srgb_keyword("  sRGB\t"));
  EXPECT_FALSE(is_srgb_keyword("linearRGB"));
  EXPECT_FALSE(is_srgb_keyword("s rgb"));
  EXPECT_EQ(default_filter_index_list(), std::vector<int32_t>{0});
  EXPECT_EQ(default_blend_mode(), "normal");
  EXPECT_EQ(default_color_matrix_type(), "matrix");
}

}  // namespace
}  // namespace miraloten::html

namespace miraloten::html {
namespace {

// Runs the whole path from HTML to story instead of calling the element compilers directly. Equal
// bounds in the first two cases demand a height of exactly 75pt, while the text line may add up to
// 20pt to the picture.
TEST(ReplacedInStory, ImgAndSvgReachTheStoryAtTheirSizes) {
  FakeAssets assets;
  assets.raster["a.png"] = {200, 100};
  const paint::ScopedPaintServices installed(assets);
  struct Case {
    const char* html;
    const char* css;
    double min_height, max_height;
  } cases[] = {
      {"<body><img src=a.png></body>", "img{display:block}", 75, 75},
      {"<body><svg viewBox='0 0 200 100'></svg></body>", "svg{display:block}", 75, 75},
      // In the line with its text: one line, not the picture between two.
      {"<body><p>a<img src=a.png>b</p></body>", "", 75, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const auto story = story_test::story_of(c.html, c.css);
    ASSERT_EQ(story.size(), 1u);
    // The 500pt width leaves ample room for the 150pt picture, so it has no need to shrink.
    const double h = points_of(story[0]->wrap(Pt::from_points(500), Pt::from_points(1000)).height);
    EXPECT_GE(h, c.min_height);
    EXPECT_LE(h, c.max_height);
  }
}

}  // namespace
}  // namespace miraloten::html
