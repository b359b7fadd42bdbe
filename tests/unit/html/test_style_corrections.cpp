// Style corrections after the cascade: dir=auto, url(#) masks (with escaped
// mask geometry), clip paths from clipPath elements, filter references,
// subgrids, and the flex/grid facts of an element.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "html/replaced/clip_paths.h"
#include "html/replaced/style_corrections.h"
#include "layout/containers/container.h"
#include "markup/xml.h"
#include "replaced_test_support.h"

namespace miraloten::html {
namespace {

using replaced_test::styled;
using replaced_test::styled_child;

// Apply_style_corrections and derive_element_layout_facts both take the element as a
// css::ElementInfo beside its style, so the tests build one from the DOM node of the styled
// element.
css::ElementInfo info_of(const markup::DomNode& e) { return css::build_element_info(e, false); }

// Works on a copy, so s.style keeps the computed values and a test can compare before and after.
// The parent is always the initial style here; a test whose result depends on the parent's own
// values, such as the subgrid one, has to call apply_style_corrections itself.
style::ComputedStyle corrected(const replaced_test::Styled& s) {
  style::ComputedStyle style = s.style;
  apply_style_corrections(*s.element, info_of(*s.element), style::initial_computed_style(), style);
  return style;
}

TEST(StyleCorrections, DirAutoTakesTheFirstStrongLetter) {
  struct Case {
    const char* html;
    const char* css;
    // 1 is rtl and 0 is ltr. The attribute value is matched without regard to case but not
    // trimmed: ' auto' leaves the Hebrew paragraph at 0.
    uint8_t direction;
  } cases[] = {
      {"<p dir=auto>\u05E9\u05DC\u05D5\u05DD abc</p>", "", 1},
      {"<p dir=AUTO>12, (\u05E9) abc</p>", "", 1},
      {"<p dir=auto>\u2067abc\u2069 \u05E9</p>", "", 1},  // letters inside an isolate are skipped
      {"<p dir=auto>\u05E9<b>x</b></p>", "", 1},
      {"<p dir=auto>abc \u05E9</p>", "p{direction:rtl}", 0},
      {"<p dir=auto>123 ...</p>", "p{direction:rtl}", 1},  // no strong letter: computed value stays
      {"<p dir=' auto'>\u05E9</p>", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(corrected(styled(c.html, "p", c.css)).direction, c.direction);
  }
}

// Gives the markup of a mask layer that became a base64 SVG data URL, or the raw source when the
// layer holds another URL, which is how the tests see that a reference was left alone. A failed
// decode is recorded as a test failure and yields an empty string.
std::string decoded_mask(const style::ComputedStyle& style, size_t layer = 0) {
  const auto* image = std::get_if<css::image::Image>(&style.paint->mask_images.at(layer));
  if (!image) return "<not a url>";
  constexpr std::string_view prefix = "data:image/svg+xml;base64,";
  if (!image->source.starts_with(prefix)) return image->source;
  auto bytes = core::decode_base64(std::string_view(image->source).substr(prefix.size()));
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "";
}

TEST(StyleCorrections, MaskReferenceBecomesAnSvgDocument) {
  // The mask gives only x, so y, width and height come from defaults, and its mask-type is in
  // mixed case. The p has a matching id but is no mask element.
  const char* html = "<div id=t></div><svg><mask id=m x=0 mask-type=Alpha><rect width='5'/></mask>"
                     "<p id=notmask></p></svg>";
  const auto s = styled(html, "div", "#t{mask-image:url(#m), url(#notmask), url(#none)}");
  const style::ComputedStyle style = corrected(s);
  // The missing geometry shows up as 0 for y and 100 for both sizes. The mask's children are
  // serialised anew, with double quotes and an explicit end tag for the rect.
  EXPECT_EQ(decoded_mask(style),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" viewBox=\"0 0 100 100\">"
            "<rect width=\"5\"></rect></svg>");
  EXPECT_EQ(decoded_mask(style, 1), "#notmask");
  EXPECT_EQ(decoded_mask(style, 2), "#none");
  // There is one mode per image layer, although the CSS names none. Only the layer whose reference
  // resolved takes its mode from mask-type.
  ASSERT_EQ(style.paint->mask_modes.size(), 3u);
  EXPECT_EQ(style.paint->mask_modes[0], css::MaskMode::Alpha);
  EXPECT_EQ(style.paint->mask_modes[1], css::MaskMode::MatchSource);

  // A mask-mode set in CSS wins over the mask's own mask-type, which is Alpha here.
  const auto lum = styled(html, "div", "#t{mask-image:url(#m);mask-mode:luminance}");
  EXPECT_EQ(corrected(lum).paint->mask_modes.at(0), css::MaskMode::Luminance);
}

TEST(StyleCorrections, MaskGeometryIsEscapedIntoWellFormedMarkup) {
  // These values end up inside attributes of the generated root element. Copied raw, the quote in
  // x would close viewBox and the text after it would turn into elements, and the < in width would
  // make the XML malformed.
  const char* html =
      "<div id=t></div><svg><mask id=m x='\"/><script>x</script><g a=\"' y='1&amp;2' width='<' height='50'>"
      "<rect width='5' height='5'/></mask></svg>";
  const style::ComputedStyle style = corrected(styled(html, "div", "#t{mask-image:url(#m)}"));
  const std::string svg = decoded_mask(style);
  auto doc = markup::parse_xml(svg);
  ASSERT_TRUE(doc.ok()) << svg;
  const markup::XmlNode& root = doc->nodes[doc->root];
  EXPECT_EQ(root.children.size(), 1u);  // only the rect: nothing injected
  std::map<std::string, std::string> attrs;
  for (const auto& a : root.attributes) attrs[a.name] = a.value;
  EXPECT_EQ(attrs["width"], "<");
  // The viewBox is x, y, width and height joined by spaces. The y value makes a round trip:
  // 1&amp;2 is read as 1&2, escaped when written, and read back as 1&2 by parse_xml.
  EXPECT_EQ(attrs["viewBox"], "\"/><script>x</script><g a=\" 1&2 < 50");
}

TEST(StyleCorrections, ClipPathReferences) {
  const char* svg_defs =
      "<svg><clipPath id=box clipPathUnits=objectBoundingBox><rect x='0' y='0' width='.5' height='.5'/></clipPath>"
      "<clipPath id=paths><path d='M100 40 L10 10'/><path style='fill:red; clip-rule: evenodd' d='M1 1Z'/>"
      "</clipPath><clipPath id=empty clipPathUnits=objectBoundingBox><path d='M0 0 L1 1'/></clipPath></svg>";
  const std::string html = std::string("<div id=t></div>") + svg_defs;
  {
    const auto s = styled(html, "div", "#t{clip-path:url(#box)}");
    const style::ComputedStyle style = corrected(s);
    ASSERT_TRUE(style.paint->clip_path);
    // The reference must be replaced by a real shape; which kind of shape is not pinned down here.
    EXPECT_FALSE(std::holds_alternative<css::shape::Url>(*style.paint->clip_path));
    EXPECT_FALSE(style.paint->clip_path_inset);
  }
  {
    const style::ComputedStyle style = corrected(styled(html, "div", "#t{clip-path:url(#paths)}"));
    ASSERT_TRUE(style.paint->clip_path);
    const auto* path = std::get_if<css::shape::Path>(&*style.paint->clip_path);
    ASSERT_NE(path, nullptr);
    // The data of both path children is joined with a space into one path, giving four segments:
    // move, line, move, close.
    EXPECT_EQ(path->data, "M100 40 L10 10 M1 1Z");
    ASSERT_EQ(path->segments.size(), 4u);
    // Path numbers are CSS pixels and become points at 0.75 each: 100 gives 75 pt, 40 gives 30 pt,
    // and the 10 of the line gives 7.5 pt, or 7500 thousandths.
    EXPECT_EQ(path->segments[0].p[0], Pt::from_points(75));
    EXPECT_EQ(path->segments[0].p[1], Pt::from_points(30));
    EXPECT_EQ(path->segments[1].p[0], Pt::from_milli(7500));
    EXPECT_EQ(path->segments[3].kind, css::PathSegment::Close);
    // One child with evenodd is enough for the joined path, even though the first path names no
    // rule.
    EXPECT_EQ(path->fill_rule, css::FillRule::Evenodd);
    EXPECT_TRUE(path->fill_rule_given);
  }
  // Bounding-box units without a bridge shape, and a reference to no clipPath: left as computed.
  for (const char* css : {"#t{clip-path:url(#empty)}", "#t{clip-path:url(#t)}"}) {
    SCOPED_TRACE(css);
    const auto s = styled(html, "div", css);
    // Compared with the computed style that corrected() left untouched, so the url reference
    // itself must survive.
    EXPECT_EQ(corrected(s).paint->clip_path, s.style.paint->clip_path);
  }
}

// The rule may come from the clipPath's own attribute or from a direct child, by attribute or
// style. Values are trimmed and matched without regard to case, an earlier nonzero does not block
// evenodd, and a declaration without a value is ignored.
TEST(ClipPaths, EvenOddRule) {
  struct Case {
    const char* svg;
    bool evenodd;
  } cases[] = {
      {"<clipPath clip-rule=' EvenOdd '></clipPath>", true},
      {"<clipPath><path style='clip-rule:evenodd'/></clipPath>", true},
      {"<clipPath><path style='CLIP-RULE: nonzero; clip-rule: evenodd'/></clipPath>", true},
      {"<clipPath><path style='clip-rule'/><path clip-rule=nonzero/></clipPath>", false},
      {"<clipPath>text<g><path clip-rule=evenodd/></g></clipPath>", false},  // grandchildren do not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.svg);
    const auto s = styled(std::string("<svg>") + c.svg + "</svg>", "clipPath");
    EXPECT_EQ(clip_path_is_evenodd(*s.element), c.evenodd);
  }
  // Unlike clip-rule, the units keyword is not trimmed: case is ignored, but a leading space makes
  // it fail.
  EXPECT_TRUE(is_object_bounding_box("OBJECTBOUNDINGBOX"));
  EXPECT_FALSE(is_object_bounding_box(" objectBoundingBox"));
}

TEST(StyleCorrections, UnresolvedFilterReferenceDropsTheFilter) {
  const char* html = "<div id=t></div><svg><filter id=f><feGaussianBlur stdDeviation='2'/></filter></svg>";
  // One unresolved reference drops the whole list, including the valid blur before it.
  EXPECT_FALSE(corrected(styled(html, "div", "#t{filter:blur(2px) url(#nope)}")).paint->paint_filter);
  // The id exists but belongs to a div, which counts as unresolved too.
  EXPECT_FALSE(corrected(styled(html, "div", "#t{backdrop-filter:url(#t)}")).paint->backdrop_filter);
  EXPECT_TRUE(corrected(styled(html, "div", "#t{filter:blur(2px)}")).paint->paint_filter);
}

TEST(StyleCorrections, FilterReferenceFindsMixedCaseIds) {
  // The filter value is read in lower case; the id keeps its case.
  const char* html =
      "<div id=t></div><svg><filter id=softGlow><feGaussianBlur stdDeviation='2'/></filter>"
      "<filter id=Tint><feFlood/></filter><filter id=tint><feOffset dx='1'/></filter></svg>";
  const auto glow = corrected(styled(html, "div", "#t{filter:url(#softGlow)}")).paint->paint_filter;
  ASSERT_TRUE(glow);
  const auto* program = std::get_if<css::filter_op::Svg>(&glow->operations[0]);
  ASSERT_TRUE(program && program->program);
  EXPECT_TRUE(std::holds_alternative<canvas::svg_filter::GaussianBlur>(program->program->nodes[0].primitive));
  // An exact match comes first.
  const auto tint = corrected(styled(html, "div", "#t{filter:url(#Tint)}")).paint->paint_filter;
  ASSERT_TRUE(tint);
  // The Offset belongs to id=tint, not to id=Tint, which stands first and is spelled as in the
  // CSS. The reference is already lower case when ids are compared, so tint is the exact match.
  EXPECT_TRUE(std::holds_alternative<canvas::svg_filter::Offset>(
      std::get<css::filter_op::Svg>(tint->operations[0]).program->nodes[0].primitive));
  // Ignoring case does not mean matching loosely: one extra letter finds no filter.
  EXPECT_FALSE(corrected(styled(html, "div", "#t{filter:url(#softglows)}")).paint->paint_filter);
}

TEST(StyleCorrections, FilterReferenceBecomesItsProgramForPainting) {
  const char* html = "<div id=t></div><svg><filter id=f><feGaussianBlur stdDeviation='2'/></filter></svg>";
  const auto filter = corrected(styled(html, "div", "#t{filter:sepia(1) url(#f)}")).paint->paint_filter;
  ASSERT_TRUE(filter);
  // Resolving the reference keeps the list's length and order: sepia stays at 0 and the program
  // sits at 1.
  ASSERT_EQ(filter->operations.size(), 2u);
  const auto* svg = std::get_if<css::filter_op::Svg>(&filter->operations[1]);
  ASSERT_TRUE(svg && svg->program);
  ASSERT_EQ(svg->program->nodes.size(), 1u);
  // The painter's copy carries the program itself.
  const canvas::PaintFilterSpec painted = layout::to_canvas_filter(*filter);
  const auto* carried = std::get_if<canvas::filter_op::Svg>(&painted.operations[1]);
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->program, *svg->program);
  EXPECT_TRUE(std::holds_alternative<canvas::svg_filter::GaussianBlur>(carried->program.nodes[0].primitive));
}

TEST(StyleCorrections, SubgridTakesItsParentsTracks) {
  const auto s = styled_child(
      "<div id=g><div id=s></div></div>", "div", "div",
      "#g{display:grid;grid-template-columns:[a] 10pt [b] 20pt [c] 30pt [d] 40pt [e];column-gap:7pt}"
      "#s{display:grid;grid-template-columns:subgrid [x] [y] [z] [w];grid-column:2 / 4}");
  style::ComputedStyle style = s.style;
  // The real parent style is passed because the subgrid copies tracks, gap and line names from it.
  apply_style_corrections(*s.element, info_of(*s.element), s.parent.style, style);
  const style::LayoutGroup& l = *style.layout;
  const style::LayoutGroup& p = *s.parent.style.layout;
  ASSERT_EQ(p.grid_template_columns.size(), 4u);
  ASSERT_EQ(l.grid_template_columns.size(), 2u);
  EXPECT_EQ(l.grid_template_columns[0], p.grid_template_columns[1]);
  EXPECT_EQ(l.grid_template_columns[1], p.grid_template_columns[2]);
  EXPECT_EQ(l.grid_columns, std::optional<uint64_t>(2));
  EXPECT_EQ(l.gap, p.gap);
  // Two tracks have three lines, b, c and d in the parent. The subgrid names are added to them in
  // order; w, a fourth set with no line left, joins the last one.
  EXPECT_EQ(l.grid_column_line_names, (css::LineNames{{"b", "x"}, {"c", "y"}, {"d", "z", "w"}}));
}

TEST(GridLineNames, Realign) {
  const css::LineNames parent{{"a"}, {"b"}, {"c"}, {"d"}};
  // The last two arguments are the zero-based first line and the number of tracks, so the result
  // has one entry more than the tracks. The sixth own set lies past the end and is folded into the
  // last line.
  EXPECT_EQ(realign_grid_line_names(parent, {{}, {}, {}, {}, {}, {"late", "b"}}, 1, 2),
            (css::LineNames{{"b"}, {"c"}, {"d", "late", "b"}}));
  // A name already on the line is not added again.
  EXPECT_EQ(realign_grid_line_names(parent, {{"b", "b"}}, 1, 1), (css::LineNames{{"b"}, {"c"}}));
  // Lines beyond the parent's last one exist but have no names.
  EXPECT_EQ(realign_grid_line_names(parent, {}, 3, 2), (css::LineNames{{"d"}, {}, {}}));
}

TEST(StyleCorrections, FlexChildBasisAndKeepTogether) {
  struct Case {
    const char* parent_css;
    const char* child_css;
    // The basis follows the parent's main axis: height in a column, width in a row, and width
    // again in a column with vertical writing. An explicit flex-basis comes before width.
    std::optional<double> basis;
    bool grid_or_spacing;
  } cases[] = {
      {"display:flex;flex-direction:column", "height:50pt;width:20pt", 50, false},
      {"display:flex", "height:50pt;width:20pt", 20, false},
      {"display:flex;flex-direction:column;writing-mode:vertical-rl", "height:50pt;width:20pt", 20, false},
      {"display:flex", "flex-basis:10pt;width:20pt", 10, false},
      {"display:grid", "height:50pt;width:20pt", 20, true},
      {"display:flex;word-spacing:2pt", "word-spacing:3pt", std::nullopt, true},
      {"display:block", "width:20pt", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.parent_css) + " / " + c.child_css);
    const auto s = styled_child("<div id=p><p class='Note KEEP-together'>x</p></div>", "div", "p",
                                std::string("#p{") + c.parent_css + "} p{" + c.child_css + "}");
    style::ComputedStyle style = s.style;
    const ElementLayoutFacts facts = derive_element_layout_facts(info_of(*s.element), s.parent.style, style);
    EXPECT_EQ(facts.grid_or_spacing, c.grid_or_spacing);
    // True in each case except display:block, so a grid parent counts as well. && binds before ||,
    // which lets the word-spacing case pass without a basis.
    EXPECT_EQ(facts.flex_child, c.basis.has_value() || c.grid_or_spacing && std::string(c.parent_css) != "");
    if (c.basis) {
      ASSERT_TRUE(facts.child_basis);
      EXPECT_EQ(facts.child_basis->absolute_pt(), Pt::from_f32(float(*c.basis)));
    } else {
      EXPECT_FALSE(facts.child_basis);
    }
    // No case sets break-inside in CSS. Avoid comes from the class KEEP-together, found among
    // several classes and in any case, whatever the parent's display.
    EXPECT_EQ(style.break_inside, css::BreakInsideValue::Avoid);
  }
}

}  // namespace
}  // namespace miraloten::html
