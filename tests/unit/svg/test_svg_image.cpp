// Compiled SVG pictures, the PNG fallback, form keys, intrinsic sizes and
// the bridges from HTML (subtree markup, clip shapes, filter programs).
#include <gtest/gtest.h>

#include <cmath>

#include "codec/png.h"
#include "core/base64.h"
#include "markup/dom_query.h"
#include "markup/html_parser.h"
#include "svg/bridge.h"
#include "svg/image.h"
#include "svg/intrinsic.h"
#include "svg/svg_test_support.h"

using namespace miraloten;
using namespace miraloten::svg;
using namespace miraloten::canvas;

namespace {

using miraloten::svg::testing::pt;

// The dimension readers differ in strictness, and the two size functions built for images and
// backgrounds differ in what they accept, so a change to one must not be copied blindly to the
// other.
TEST(SvgIntrinsic, Readers) {
  // A bare number and a px suffix both count as CSS pixels at 0.75 pt, so 120 becomes 90 pt.
  EXPECT_EQ(parse_svg_dimension(std::string_view("120")), pt(90));
  EXPECT_EQ(parse_svg_dimension(std::string_view("120px")), pt(90));
  // A space after the unit is refused here, while parse_svg_size_px below accepts surrounding
  // spaces and reads " 64px " as 48 pt.
  EXPECT_EQ(parse_svg_dimension(std::string_view("120px ")), std::nullopt);
  EXPECT_EQ(parse_svg_dimension(std::string_view("-8")), pt(-6));
  EXPECT_EQ(parse_svg_dimension(std::string_view("10pt")), std::nullopt);
  // 1e39 is beyond the float range and comes back as zero, not as a missing value. A caller
  // therefore sees a present but empty dimension.
  EXPECT_EQ(parse_svg_dimension(std::string_view("1e39")), Pt::ZERO);
  EXPECT_EQ(parse_svg_size_px(" 64px "), pt(48));
  // Zero and negative sizes count as missing in this reader, whereas parse_svg_dimension above
  // passes -8 px on as -6 pt.
  EXPECT_EQ(parse_svg_size_px("0"), std::nullopt);
  EXPECT_EQ(parse_svg_size_px("-3"), std::nullopt);
  // Commas and spaces both separate the numbers, and the stray x is skipped, so three spellings
  // give 200 × 100 px, which is 150 × 75 pt.
  for (const char* vb : {"0 0 200 100", "0,0,200,100", "0 0 x 200 100"})
    EXPECT_EQ(parse_svg_viewbox(std::string_view(vb)), (PtSize{pt(150), pt(75)})) << vb;
  EXPECT_EQ(parse_svg_viewbox(std::string_view("0 0 200")), std::nullopt);
  EXPECT_EQ(parse_svg_viewbox(std::string_view("0 0 200 0")), std::nullopt);

  // With width 200 and a 400 × 100 viewBox, the image size derives its height: 200 × 100 / 400 =
  // 50 px, giving 150 × 37.5 pt. The background size takes the viewBox whole, 300 × 75 pt. A fifth
  // viewBox number is tolerated for images and refused for backgrounds. A lone height without a
  // viewBox gives neither size, and an upper-case or prefixed root is still recognised.
  struct Case {
    const char* svg;
    std::optional<PtSize> image, background;
  } cases[] = {
      {"<svg width='200' viewBox='0 0 400 100'/>", PtSize{pt(150), pt(37.5)}, PtSize{pt(300), pt(75)}},
      {"<svg viewBox='0 0 400 100'/>", PtSize{pt(300), pt(75)}, PtSize{pt(300), pt(75)}},
      {"<svg height='10'/>", std::nullopt, std::nullopt},
      {"<svg viewBox='0 0 400 100 7'/>", PtSize{pt(300), pt(75)}, std::nullopt},
      {"<SVG width='4' height='8'/>", PtSize{pt(3), pt(6)}, PtSize{pt(3), pt(6)}},
      {"<svg:svg xmlns:svg='http://www.w3.org/2000/svg' width='4' height='8'/>", PtSize{pt(3), pt(6)},
       PtSize{pt(3), pt(6)}},
      {"<svg width='4'", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(svg_intrinsic_size(c.svg), c.image) << c.svg;
    EXPECT_EQ(svg_background_intrinsic_size(c.svg), c.background) << c.svg;
  }
}

// The decision looks at element and attribute names: a filter attribute asks for a raster even
// when its reference matches no element, and an empty marker is enough. Names are case-sensitive,
// so Mask does not count, and markup with elements left open answers false.
TEST(SvgImageCompile, NeedsRaster) {
  EXPECT_FALSE(svg_needs_raster("<svg><linearGradient id='g'/></svg>"));
  EXPECT_TRUE(svg_needs_raster("<svg><rect filter='url(#none)'/></svg>"));
  EXPECT_TRUE(svg_needs_raster("<svg><marker/></svg>"));
  EXPECT_FALSE(svg_needs_raster("<svg><Mask/></svg>"));
  EXPECT_FALSE(svg_needs_raster("<svg><mask>"));
}

// A masked drawing in a 75 × 30 pt box falls back to one picture of
// 100 × 40 pixels, decoded by the PNG reader.
TEST(SvgImageCompile, FallbackPictureIsOnePixelPerCssPixel) {
  const std::string svg =
      "<svg viewBox='0 0 75 30'><mask id='m'><rect width='75' height='30' fill='white'/></mask>"
      "<rect width='75' height='30' fill='red' mask='url(#m)'/></svg>";
  auto image = compile_svg_image(svg, pt(75), pt(30), {}, true);
  // ASSERT is needed here because the next line dereferences the optional. The later ASSERTs guard
  // the decoded bytes and the picture in the same way.
  ASSERT_TRUE(image->png_fallback);
  const std::string& uri = *image->png_fallback;
  ASSERT_EQ(uri.rfind("data:image/png;base64,", 0), 0u);
  // 22 is the length of the "data:image/png;base64," prefix checked above; what follows is pure
  // base64.
  auto bytes = core::decode_base64(std::string_view(uri).substr(22));
  ASSERT_TRUE(bytes);
  auto png = codec::decode_png(bytes.value());
  ASSERT_TRUE(png);
  EXPECT_EQ(png.value().width, 100u);
  EXPECT_EQ(png.value().height, 40u);

  Canvas c(pt(200), pt(200));
  // The fallback replaces the vector drawing: one DrawImage carries the box size, the offset (1,
  // 2) and the same URI. Vector commands beside it would paint the content twice.
  draw_svg_items(false, *image, c, pt(1), pt(2));
  ASSERT_EQ(c.commands.size(), 1u);
  EXPECT_EQ(c.commands[0], Command(cmd::DrawImage{pt(1), pt(2), pt(75), pt(30), uri, true, std::nullopt}));
  // A root without content yields no URI even for a 10 × 10 pt box, so callers must handle an
  // empty result.
  EXPECT_FALSE(svg_to_png_data_uri("<svg/>", pt(10), pt(10), {}));
}

TEST(SvgImageCompile, FormsAndKeys) {
  const std::string svg = "<svg width='10' height='10'><rect width='10' height='10'/></svg>";
  auto a = compile_svg_image(svg, pt(10), pt(10), {}, false);
  auto b = compile_svg_image(svg, pt(10), pt(10), {}, false);
  // Two separate compilations of the same markup must share a key, so it has to come from content
  // and not from object identity.
  EXPECT_EQ(svg_form_cache_key(svg, false, *a, false), svg_form_cache_key(svg, false, *b, false));
  EXPECT_EQ(svg_form_cache_key(svg, false, *a, false).rfind("svg:", 0), 0u);
  // The last argument selects the prefix, which keeps blended and plain forms of one picture under
  // different keys.
  EXPECT_EQ(svg_form_cache_key(svg, false, *a, true).rfind("svg-blend:", 0), 0u);
  // Same markup, but a box 20 pt wide instead of 10. If the keys were equal, a cache could hand
  // back a form laid out for the wrong box.
  auto c = compile_svg_image(svg, pt(20), pt(10), {}, false);
  EXPECT_NE(svg_form_cache_key(svg, false, *a, false), svg_form_cache_key(svg, false, *c, false));
  const auto commands = render_svg_on_canvas(false, *a);
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands.front(), Command(cmd::SaveState{}));
  // The clip starts at the form's own origin and covers the 10 × 10 pt box. The save and restore
  // around it keep the clip from reaching whatever is drawn afterwards.
  EXPECT_EQ(commands[1], Command(cmd::ClipRect{Pt::ZERO, Pt::ZERO, pt(10), pt(10)}));
  EXPECT_EQ(commands.back(), Command(cmd::RestoreState{}));
}

TEST(SvgBridge, SubtreeMarkup) {
  // The HTML parser decodes &amp; and lower-cases XMLNS, so the serializer works from decoded text
  // and must escape it again.
  markup::DomNodeRef doc = markup::parse_html_document(
      "<body><svg viewBox='0 0 1 1'><path y='1' x='2' class='a<b' d=\"it's\"><g></g></path><!-- c --> t&amp;x "
      "</svg><svg XMLNS='http://www.w3.org/2000/svg'></svg>");
  auto svgs = markup::query_selector_all(doc, "svg");
  ASSERT_TRUE(svgs);
  ASSERT_EQ(svgs.value().size(), 2u);
  std::string out;
  serialize_svg_subtree(*svgs.value()[0], out);
  // Attributes come out sorted by name (y, x, class, d becomes class, d, x, y), which makes the
  // markup independent of source order. The missing xmlns is added, the comment is dropped, and
  // the empty g keeps a written end tag.
  EXPECT_EQ(out,
            "<svg viewBox=\"0 0 1 1\" xmlns=\"http://www.w3.org/2000/svg\"><path class=\"a&lt;b\" d=\"it&apos;s\" "
            "x=\"2\" y=\"1\"><g></g></path> t&amp;x </svg>");
  std::string second;
  serialize_svg_subtree(*svgs.value()[1], second);
  // The second svg already declares its namespace. Adding another would repeat an attribute in one
  // tag, which is not well-formed XML.
  EXPECT_EQ(second.find("xmlns=\"http://www.w3.org/2000/svg\" xmlns"), std::string::npos);
}

TEST(SvgBridge, ClipShapes) {
  // Builds a detached SVG element directly, so the cases need no parsed document.
  auto element = [](const char* name, std::vector<markup::DomAttribute> attrs) {
    return markup::DomNode::new_element(name, "http://www.w3.org/2000/svg",
                                        markup::DomAttributeMap::from_entries(std::move(attrs)));
  };
  using css::LengthValue;
  std::vector<markup::DomNodeRef> circle{element("circle", {{"", "r", "50%"}})};
  // With the flag set, a percentage radius becomes an ellipse whose two radii are both the
  // fraction 0.5, not 50. Below, a plain 10 with the flag off stays a circle of 10 × 0.75 = 7.5
  // pt.
  auto ellipse = compile_html_clip_path(circle, true);
  ASSERT_TRUE(ellipse);
  const auto& e = std::get<css::shape::Ellipse>(*ellipse);
  EXPECT_EQ(e.radius_x.length, LengthValue::percent(0.5f));
  EXPECT_EQ(e.radius_y.length, LengthValue::percent(0.5f));
  std::vector<markup::DomNodeRef> user{element("circle", {{"", "r", "10"}})};
  EXPECT_EQ(std::get<css::shape::Circle>(*compile_html_clip_path(user, false)).radius.length,
            LengthValue::absolute(pt(7.5)));
  // A negative width is clamped to zero and the shape survives, while the unreadable x further
  // down discards the whole shape.
  std::vector<markup::DomNodeRef> rect{element("rect", {{"", "width", "-5"}, {"", "height", "4px"}})};
  const auto rect_shape = compile_html_clip_path(rect, false);
  ASSERT_TRUE(rect_shape);
  const auto& r = std::get<css::shape::Xywh>(*rect_shape);
  EXPECT_EQ(r.width, LengthValue::absolute(Pt::ZERO));
  EXPECT_EQ(r.height, LengthValue::absolute(pt(3)));
  std::vector<markup::DomNodeRef> bad{element("rect", {{"", "x", "abc"}})};
  EXPECT_FALSE(compile_html_clip_path(bad, false));
  // A clip path made of two shapes gives no result, not just the first shape.
  std::vector<markup::DomNodeRef> two{element("rect", {}), element("rect", {})};
  EXPECT_FALSE(compile_html_clip_path(two, false));
  std::vector<markup::DomNodeRef> polygon{element("polygon", {})};
  EXPECT_FALSE(compile_html_clip_path(polygon, false));
}

// Wraps the body in a whole document, because the filter functions look up their element by id
// from the document node. The open body tag is closed by the HTML parser.
markup::DomNodeRef html(const std::string& body) {
  return markup::parse_html_document("<body><svg>" + body + "</svg>");
}

TEST(SvgBridge, FilterPrograms) {
  namespace sf = canvas::svg_filter;
  auto blur = compile_filter_effect(html("<filter id='f'><feGaussianBlur stdDeviation='4'/></filter>"), "#f");
  ASSERT_TRUE(blur);
  // The deviation of 4 px becomes 3 pt on both axes, and a missing in attribute means the previous
  // result. Without region attributes the area starts 10 % outside the box and spans 120 % of it.
  ASSERT_EQ(blur->nodes.size(), 1u);
  EXPECT_EQ(blur->nodes[0].primitive,
            SvgFilterPrimitive(sf::GaussianBlur{sf::Previous{}, pt(3), pt(3)}));
  EXPECT_EQ(blur->nodes[0].result, std::nullopt);
  EXPECT_EQ(blur->region, (SvgFilterRegion{-0.1f, -0.1f, 1.2f, 1.2f}));
  EXPECT_TRUE(blur->linear_rgb);

  // Ids are matched as text, not as selectors.
  for (const char* id : {"1", "a.b"}) {
    // As selectors, #1 would be invalid and #a.b would ask for id a with class b. The region takes
    // percentages and plain fractions alike: 5% is 0.05 and 2 is 2.0.
    auto program = compile_filter_effect(
        html(std::string("<filter id='") + id + "' color-interpolation-filters='SRGB' x='5%' width='2'>"
                                                  "<feOffset dx='4' result='o'/></filter>"),
        std::string("#") + id);
    ASSERT_TRUE(program) << id;
    EXPECT_FALSE(program->linear_rgb);
    EXPECT_EQ(program->region.x, 0.05f);
    EXPECT_EQ(program->region.width, 2.0f);
    EXPECT_EQ(program->nodes[0].result, "o");
  }

  // One primitive that cannot be compiled rejects the whole program, even after a valid blur, and
  // so does an empty filter. Keywords are trimmed and compared without case, as ' IN ' shows, but
  // dx='4px' is refused for its unit.
  struct Case {
    const char* body;
    bool compiles;
  } cases[] = {
      {"<feGaussianBlur stdDeviation='abc'/>", false},
      {"<feTurbulence/>", false},
      {"<feGaussianBlur stdDeviation='4'/><feTurbulence/>", false},
      {"<feComposite operator='over'/>", false},
      {"<feColorMatrix type='hueRotate' values='90'/>", false},
      {"<feColorMatrix values='1 2 3'/>", false},
      {"<feOffset dx='4px'/>", false},
      {"", false},
      {"<feComposite operator=' IN '/>", true},
      {"<feColorMatrix type='luminanceToAlpha'/>", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compile_filter_effect(html(std::string("<filter id='f'>") + c.body + "</filter>"), "#f").has_value(),
              c.compiles)
        << c.body;

  // In contrast to the table above, these gaps fall back to defaults and the program still
  // compiles.
  auto mixed = compile_filter_effect(
      html("<filter id='f'><feMerge><feMergeNode in='SourceAlpha'/><feMergeNode/><feMergeNode in='x'/></feMerge>"
           "<feBlend mode='Multiply'/><feBlend mode='overlay'/><feDropShadow/>"
           "<feComponentTransfer><feFuncR type='table' tableValues='0 1'/><feFuncR type='linear' slope='2'/>"
           "<feFuncB type='Gamma' exponent='x'/></feComponentTransfer></filter>"),
      "#f");
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->nodes.size(), 5u);
  // A merge input without a name means the previous result. The name x matches no earlier result,
  // yet it is kept as written.
  EXPECT_EQ(mixed->nodes[0].primitive,
            SvgFilterPrimitive(sf::Merge{{sf::SourceAlpha{}, sf::Previous{}, sf::Named{"x"}}}));
  EXPECT_EQ(std::get<sf::Blend>(mixed->nodes[1].primitive).mode, BlendMode::Multiply);
  // The mode overlay falls back to Normal, while the capitalised Multiply above is recognised.
  EXPECT_EQ(std::get<sf::Blend>(mixed->nodes[2].primitive).mode, BlendMode::Normal);
  const auto& shadow = std::get<sf::DropShadow>(mixed->nodes[3].primitive).shadow;
  // The default shadow offset is 2 px, hence 1.5 pt.
  EXPECT_EQ(shadow.offset_x, pt(1.5));
  EXPECT_EQ(shadow.blur_radius, Pt::ZERO);
  EXPECT_EQ(shadow.opacity, 1.0f);
  const auto& transfer = std::get<sf::ComponentTransfer>(mixed->nodes[4].primitive);
  // Slots follow the channel order, so 0 is red and 2 is blue. Of the two feFuncR elements the
  // later one fills the slot, and the unreadable exponent becomes 1.
  EXPECT_EQ(transfer.functions[0], TransferFunction(canvas::transfer::Linear{2, 0}));
  EXPECT_EQ(transfer.functions[2], TransferFunction(canvas::transfer::Gamma{1, 1, 0}));

  PaintFilterSpec spec;
  // One reference without a matching filter fails the whole list, although the blur before it is
  // usable. When it resolves, the Svg operation takes the same position, so the order of
  // operations is kept.
  spec.operations = {filter_op::Blur{pt(2)}, filter_op::Url{"#missing"}};
  EXPECT_FALSE(compile_html_filter_element(html("<filter id='f'><feOffset/></filter>"), spec));
  spec.operations = {filter_op::Blur{pt(2)}, filter_op::Url{"#f"}};
  auto resolved = compile_html_filter_element(html("<filter id='f'><feOffset/></filter>"), spec);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(std::holds_alternative<filter_op::Svg>(resolved->operations[1]));
}

}  // namespace
