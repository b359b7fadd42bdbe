#include <gtest/gtest.h>

#include <limits>

#include "codec/png.h"
#include "raster_test_util.h"

using namespace rt;
using raster::RasterResources;
using raster::RasterSurface;

namespace {
const Px kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

Cmds with(Cmds a, const Cmds& b) {
  append(a, b);
  return a;
}
// Alpha coverage on a transparent page, as a quick probe of where paint landed.
int alpha(const RasterSurface& s, uint32_t x, uint32_t y) { return s.pixel(x, y)[3]; }
}  // namespace

TEST(Interpreter, CoordinatesAndTransforms) {
  // Command y runs down from the top edge.
  Cmds tri{cmd::MoveTo{P(10), P(10)}, cmd::LineTo{P(20), P(10)}, cmd::LineTo{P(20), P(20)}, cmd::Fill{}};
  RasterSurface s = draw(tri, 40, 40, true);
  EXPECT_EQ(alpha(s, 18, 12), 255);
  EXPECT_EQ(alpha(s, 18, 28), 0);
  struct Case {
    const char* name;
    Cmds prefix;
    double square_y;  // a 4 x 4 square at (0, square_y)
    uint32_t in_x, in_y, out_x, out_y;  // a pixel it covers and one it does not
  } cases[] = {
      {"translate", {cmd::Translate{P(5), P(10)}}, 0, 6, 11, 1, 1},
      {"scale about the bottom-left corner", {cmd::Scale{0.5f, 0.5f}}, 36, 1, 39, 3, 37},
      {"rotate a quarter turn clockwise", {cmd::Translate{P(20), P(-20)}, cmd::Rotate{float(M_PI / 2)}}, 36, 21, 21,
       1, 37},
      {"concat", {cmd::ConcatMatrix{1, 0, 0, 1, P(8), P(3)}}, 0, 9, 4, 1, 1},
      {"css origin around a scale",
       {cmd::CssTransformOrigin{P(2), P(2), false}, cmd::Scale{2, 2}, cmd::CssTransformOrigin{P(2), P(2), true}}, 0, 5,
       5, 7, 7},
  };
  for (const auto& c : cases) {
    RasterSurface t = draw(with(c.prefix, with(rect_path_cmds(0, c.square_y, 4, 4), {cmd::Fill{}})), 40, 40, true);
    EXPECT_EQ(alpha(t, c.in_x, c.in_y), 255) << c.name;
    EXPECT_EQ(alpha(t, c.out_x, c.out_y), 0) << c.name;
  }
}

TEST(Interpreter, PathConsumptionAndState) {
  // Fill before any path, and a second Fill, paint nothing.
  EXPECT_EQ(alpha(draw({cmd::Fill{}}, 10, 10, true), 5, 5), 0);
  Cmds twice = with(rect_path_cmds(0, 0, 10, 10), {cmd::SetOpacity{0.5f, 1}, cmd::Fill{}, cmd::Fill{}});
  EXPECT_EQ(alpha(draw(twice, 10, 10, true), 5, 5), 128);
  // A NaN MoveTo still sets pending: the Fill consumes the earlier segments.
  Cmds nan_move = with(rect_path_cmds(0, 0, 10, 10), {cmd::Fill{}});
  nan_move.insert(nan_move.end() - 1, cmd::MoveTo{Pt::from_f32(kNaN), P(0)});
  EXPECT_EQ(alpha(draw(nan_move, 10, 10, true), 5, 5), 255);
  // ClosePath on an empty path appends nothing; RestoreState on an empty stack changes nothing.
  EXPECT_EQ(alpha(draw({cmd::ClosePath{}, cmd::RestoreState{}, cmd::Fill{}}, 10, 10, true), 5, 5), 0);
  // FillStroke with nothing pending draws nothing; after a paint the path is empty.
  Cmds fs = with(rect_path_cmds(2, 2, 6, 6), {cmd::Fill{}, cmd::FillStroke{}});
  EXPECT_EQ(alpha(draw(fs, 10, 10, true), 1, 1), 0);
  // Opacity is clamped; a NaN fill colour paints opaque black.
  Cmds op = with(rect_path_cmds(0, 0, 10, 10), {cmd::SetOpacity{1.5f, -2}, fill_color(kNaN, 1, 1), cmd::Fill{}});
  EXPECT_EQ(px(draw(op, 10, 10), 5, 5), kBlack);
  // Save and restore bring the colour back; the clip lives in the state.
  Cmds sr{fill_color(1, 0, 0), cmd::SaveState{}, fill_color(0, 0, 1), cmd::ClipRect{P(0), P(0), P(5), P(10)},
          cmd::RestoreState{}};
  append(sr, rect_path_cmds(0, 0, 10, 10));
  sr.push_back(cmd::Fill{});
  RasterSurface s = draw(sr, 10, 10);
  EXPECT_EQ(px(s, 2, 2), (Px{255, 0, 0, 255}));
  EXPECT_EQ(px(s, 8, 2), (Px{255, 0, 0, 255}));
}

TEST(Interpreter, RectsClipsAndBlend) {
  struct Case {
    const char* name;
    Cmds cmds;
    Px at_2_2, at_8_8;
  } cases[] = {
      {"draw rect", {fill_color(0, 0, 0), cmd::DrawRect{P(0), P(0), P(5), P(5)}}, kBlack, kWhite},
      {"draw rect width 0", {cmd::DrawRect{P(0), P(0), P(0), P(5)}}, kWhite, kWhite},
      {"clip rect", {cmd::ClipRect{P(0), P(0), P(5), P(5)}, cmd::DrawRect{P(0), P(0), P(10), P(10)}}, kBlack, kWhite},
      {"clip width 0 leaves the clip", {cmd::ClipRect{P(0), P(0), P(0), P(5)}, cmd::DrawRect{P(0), P(0), P(10), P(10)}},
       kBlack, kBlack},
      {"clip outside hides all", {cmd::ClipRect{P(50), P(50), P(5), P(5)}, cmd::DrawRect{P(0), P(0), P(10), P(10)}},
       kWhite, kWhite},
      {"nested clips intersect",
       {cmd::ClipRect{P(0), P(0), P(5), P(10)}, cmd::ClipRect{P(0), P(6), P(10), P(4)},
        cmd::DrawRect{P(0), P(0), P(10), P(10)}},
       kWhite, kWhite},
      {"clip path even-odd",
       with(with(rect_path_cmds(0, 0, 10, 10), rect_path_cmds(1, 1, 3, 3)),
            {cmd::ClipPath{true}, cmd::DrawRect{P(0), P(0), P(10), P(10)}}),
       kWhite, kBlack},
      {"multiply over grey",
       {fill_color(0.5f, 0.5f, 0.5f), cmd::DrawRect{P(0), P(0), P(10), P(10)},
        cmd::SetBlendMode{BlendMode::Multiply}, fill_color(1, 0, 0), cmd::DrawRect{P(0), P(0), P(5), P(5)}},
       {128, 0, 0, 255}, {128, 128, 128, 255}},
      {"plus darker", {cmd::SetBlendMode{BlendMode::PlusDarker}, fill_color(0.5f, 0.5f, 0.5f),
                       cmd::DrawRect{P(0), P(0), P(5), P(5)}},
       {128, 128, 128, 255}, kWhite},
  };
  for (const auto& c : cases) {
    RasterSurface s = draw(c.cmds, 10, 10);
    EXPECT_EQ(px(s, 2, 2), c.at_2_2) << c.name;
    EXPECT_EQ(px(s, 8, 8), c.at_8_8) << c.name;
  }
}

TEST(Interpreter, StrokeStyleFromState) {
  raster::RasterState st;
  st.dash = {P(3)};
  auto s = raster::stroke_style_from_state(st);
  ASSERT_TRUE(s.dash);
  EXPECT_EQ(*s.dash, (std::vector<float>{3, 3}));
  st.dash = {P(0), P(0)};
  EXPECT_FALSE(raster::stroke_style_from_state(st).dash);
  st.dash = {P(2), P(1)};
  st.dash_phase = Pt::MAX;  // finite as a Pt; a non-finite phase cannot come from a Pt
  EXPECT_TRUE(raster::stroke_style_from_state(st).dash);
  st.line_cap = 7;
  st.line_join = 9;
  st.line_width = P(-2);
  s = raster::stroke_style_from_state(st);
  EXPECT_EQ(s.line_cap, 0);
  EXPECT_EQ(s.line_join, 0);
  EXPECT_EQ(s.width, 0);
  // A dashed stroke at 72 DPI: [3] draws 3 and skips 3.
  Cmds dashed{cmd::SetLineWidth{P(2)}, cmd::SetDash{{P(3)}, P(0)}, cmd::MoveTo{P(0), P(5)}, cmd::LineTo{P(18), P(5)},
              cmd::Stroke{}};
  RasterSurface d = draw(dashed, 20, 10, true);
  EXPECT_EQ(alpha(d, 1, 5), 255);
  EXPECT_EQ(alpha(d, 4, 5), 0);
  EXPECT_EQ(alpha(d, 7, 5), 255);
  // Text rendering mode is clamped to 7; text draws nothing yet.
  raster::RasterState state;
  std::vector<raster::RasterState> stack;
  raster::RasterPath path;
  RasterResources res;
  RasterSurface surf = RasterSurface::filled(4, 4);
  Cmds text{cmd::SetTextRenderingMode{9}, cmd::DrawString{P(0), P(0), "Hi"}};
  ASSERT_TRUE(raster::rasterize_commands(surf, text, {}, state, 4, 4, stack, path, res).ok());
  EXPECT_EQ(state.text_rendering_mode, 7);
}

TEST(Interpreter, Shadings) {
  ShadingStop red{0, Color{1, 0, 0}, 1}, blue{1, Color{0, 0, 1}, 1};
  // No stops: black at the fill opacity over the whole page, limited by the clip.
  Cmds none{cmd::SetOpacity{0.5f, 1}, cmd::ClipRect{P(0), P(0), P(5), P(10)},
            cmd::ShadingFill{shading::Axial{0, 0, 10, 0, {}}}};
  RasterSurface s = draw(none, 10, 10, true);
  EXPECT_EQ(px(s, 2, 2), (Px{0, 0, 0, 128}));
  EXPECT_EQ(alpha(s, 7, 2), 0);
  // A Translate moves the gradient, not the area.
  Cmds moved{cmd::Translate{P(10), P(0)}, cmd::ShadingFill{shading::Axial{0, 0, 10, 0, {red, blue}}}};
  RasterSurface m = draw(moved, 40, 10);
  EXPECT_EQ(px(m, 2, 5), (Px{255, 0, 0, 255}));  // before the start: first colour, painted all the same
  EXPECT_EQ(px(m, 14, 5), (Px{140, 0, 115, 255}));  // pixel centre 14.5: t = 0.45
  EXPECT_EQ(px(m, 30, 5), (Px{0, 0, 255, 255}));
  // r0 = 0: a focal gradient for HTML pages, two circles for the PDF rasteriser.
  Cmds radial{cmd::ShadingFill{shading::Radial{5, 5, 0, 20, 5, 10, {red, blue}, false}}};
  RasterSurface html = draw(radial, 40, 10, false, nullptr, false);
  RasterSurface pdf = draw(radial, 40, 10, false, nullptr, true);
  EXPECT_EQ(px(html, 35, 5), (Px{0, 0, 255, 255}));  // beyond the end circle: last colour
  EXPECT_EQ(px(pdf, 35, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(px(html, 0, 5), (Px{255, 0, 0, 255}));   // behind the focus: t = 0
  EXPECT_EQ(px(pdf, 0, 5), kWhite);                  // no usable root: transparent
  // Invalid geometry paints nothing.
  Cmds bad{cmd::ShadingFill{shading::Radial{5, 5, -1, 20, 5, 10, {red}, false}}};
  EXPECT_EQ(alpha(draw(bad, 10, 10, true), 5, 5), 0);
}

namespace {
class CountingAssets : public raster::AssetFileReader {
 public:
  std::vector<uint8_t> bytes;
  mutable int reads = 0;
  Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view) const override {
    ++reads;
    if (bytes.empty()) return err(Error{"not found"});
    return bytes;
  }
};
std::string base64(const std::vector<uint8_t>& b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t v = b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += i + 1 < b.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < b.size() ? a[v & 63] : '=';
  }
  return out;
}
// 10 x 20 pixels: left half red, right half blue; top row green.
std::vector<uint8_t> test_png() {
  std::vector<uint8_t> rgba(10 * 20 * 4);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 10; ++x) {
      uint8_t* p = &rgba[(y * 10 + x) * 4];
      p[0] = y > 0 && x < 5 ? 255 : 0;
      p[1] = y == 0 ? 255 : 0;
      p[2] = y > 0 && x >= 5 ? 255 : 0;
      p[3] = 255;
    }
  return *codec::encode_png(rgba, 10, 20);
}
}  // namespace

TEST(Interpreter, Images) {
  const std::string uri = "data:image/png;base64," + base64(test_png());
  // 10 x 20 pixels in a 100 x 100 box: 10 pt per pixel across, 5 down, top row at the top.
  RasterSurface s = draw({cmd::DrawImage{P(0), P(0), P(100), P(100), uri, false, std::nullopt}}, 100, 100);
  EXPECT_EQ(px(s, 5, 2), (Px{0, 255, 0, 255}));
  EXPECT_EQ(px(s, 5, 7), (Px{255, 0, 0, 255}));
  EXPECT_EQ(px(s, 49, 50), (Px{255, 0, 0, 255}));
  EXPECT_EQ(px(s, 50, 50), (Px{0, 0, 255, 255}));
  // A source clip: the right half of the image fills the right half of the box.
  ImageSourceClip right{P(50), P(0), P(100), P(100), false};
  RasterSurface c = draw({cmd::DrawImage{P(0), P(0), P(100), P(100), uri, false, right}}, 100, 100);
  EXPECT_EQ(px(c, 40, 50), kWhite);
  EXPECT_EQ(px(c, 60, 50), (Px{0, 0, 255, 255}));
  // With the snap flag the part's origin moves to the 0.75 pt grid: 10.6 -> 10.5, which covers
  // pixel 10's centre.
  for (bool flag : {false, true}) {
    ImageSourceClip snap{P(50), P(0), P(100), P(100), flag};
    RasterResources res;
    Cmds snapped{cmd::DrawImage{P(-39.4), P(0), P(100), P(100), uri, false, snap}};
    RasterSurface n = draw(snapped, 100, 100, true, &res);
    EXPECT_EQ(alpha(n, 10, 50), flag ? 255 : 0);
    EXPECT_EQ(alpha(n, 11, 50), 255);
    EXPECT_EQ(res.images.size(), 2u);  // the image and its crop
  }
  // Failures are cached: the same bad asset id is read once; "data:,abc" is not an image.
  CountingAssets assets;
  RasterResources res2;
  res2.assets = &assets;
  Cmds bad{cmd::DrawImage{P(0), P(0), P(10), P(10), "missing.png", false, std::nullopt},
           cmd::DrawImage{P(0), P(0), P(10), P(10), "missing.png", false, std::nullopt},
           cmd::DrawImage{P(0), P(0), P(10), P(10), "data:,abc", false, std::nullopt},
           cmd::DrawImage{P(0), P(0), P(10), P(10), "data:image/png;base64,@@@@", false, std::nullopt}};
  RasterSurface b = draw(bad, 10, 10, true, &res2);
  EXPECT_EQ(assets.reads, 2);  // "missing.png" once, then the undecodable Base64 id as an asset path
  EXPECT_EQ(alpha(b, 5, 5), 0);
  // An asset that reads fine is decoded without a media type.
  assets.bytes = test_png();
  RasterResources res3;
  res3.assets = &assets;
  EXPECT_EQ(alpha(draw({cmd::DrawImage{P(0), P(0), P(10), P(10), "ok.png", false, std::nullopt}}, 10, 10, true, &res3),
                  5, 5),
            255);
}

namespace {
Cmds square_form(const std::string& id, double size, float r, float g, float b, bool isolated = false) {
  Cmds body{fill_color(r, g, b), cmd::DrawRect{P(0), P(0), P(size), P(size)}};
  if (isolated) return {cmd::DefineIsolatedForm{id, P(size), P(size), body}};
  return {cmd::DefineForm{id, P(size), P(size), body}};
}
}  // namespace

TEST(Interpreter, Forms) {
  // A 20 x 20 form drawn into a 10 x 5 box is scaled; a form of width 0 is drawn unscaled.
  Cmds scaled = square_form("f", 20, 0, 0, 0);
  scaled.push_back(cmd::DrawForm{P(10), P(10), P(10), P(5), "f"});
  RasterSurface s = draw(scaled, 40, 40, true);
  EXPECT_EQ(alpha(s, 15, 12), 255);
  EXPECT_EQ(alpha(s, 15, 16), 0);
  EXPECT_EQ(alpha(s, 21, 12), 0);
  Cmds unscaled{cmd::DefineForm{"z", P(0), P(10), {cmd::DrawRect{P(0), P(0), P(5), P(5)}}},
                cmd::DrawForm{P(10), P(10), P(30), P(30), "z"}};
  RasterSurface u = draw(unscaled, 40, 40, true);
  EXPECT_EQ(alpha(u, 14, 12), 255);
  EXPECT_EQ(alpha(u, 16, 12), 0);  // factor 1 across, 3 down
  // Redefinition replaces the form for later draws, also on later pages.
  RasterResources res;
  Cmds first = square_form("g", 10, 1, 0, 0);
  draw(first, 10, 10, false, &res);
  Cmds second = {cmd::DrawForm{P(0), P(0), P(10), P(10), "g"}};
  EXPECT_EQ(px(draw(second, 10, 10, false, &res), 5, 5), (Px{255, 0, 0, 255}));
  draw(square_form("g", 10, 0, 0, 1), 10, 10, false, &res);
  EXPECT_EQ(px(draw(second, 10, 10, false, &res), 5, 5), (Px{0, 0, 255, 255}));
  // Opacity 0.5: an isolated form composites its layer once; a plain one applies it per shape.
  for (bool isolated : {true, false}) {
    Cmds body{cmd::DrawRect{P(0), P(0), P(10), P(10)}, cmd::DrawRect{P(0), P(0), P(10), P(10)}};
    Cmds c{isolated ? Command(cmd::DefineIsolatedForm{"o", P(10), P(10), body})
                    : Command(cmd::DefineForm{"o", P(10), P(10), body}),
           cmd::SetOpacity{0.5f, 0.5f}, cmd::DrawForm{P(0), P(0), P(10), P(10), "o"}};
    EXPECT_EQ(alpha(draw(c, 10, 10, true), 5, 5), isolated ? 128 : 192) << isolated;
  }
  // Missing ids are skipped.
  EXPECT_EQ(alpha(draw({cmd::DrawForm{P(0), P(0), P(10), P(10), "nope"}}, 10, 10, true), 5, 5), 0);
}

TEST(Interpreter, FormsThatDrawThemselvesAreSkippedWhileDrawn) {
  Cmds loop{cmd::DefineForm{"a", P(10), P(10),
                            {cmd::DrawRect{P(0), P(0), P(2), P(2)}, cmd::DrawForm{P(0), P(0), P(10), P(10), "b"}}},
            cmd::DefineForm{"b", P(10), P(10),
                            {cmd::DrawRect{P(8), P(8), P(2), P(2)}, cmd::DrawForm{P(0), P(0), P(10), P(10), "a"}}},
            cmd::DefineIsolatedForm{"c", P(10), P(10), {cmd::DrawForm{P(0), P(0), P(10), P(10), "c"}}},
            cmd::DrawForm{P(0), P(0), P(10), P(10), "a"}, cmd::DrawForm{P(0), P(0), P(10), P(10), "c"}};
  RasterSurface s = draw(loop, 10, 10, true);
  EXPECT_EQ(alpha(s, 1, 1), 255);  // a, then b inside it; a inside b is skipped
  EXPECT_EQ(alpha(s, 9, 9), 255);
  // A body that redefines its own id keeps running on its own commands.
  Cmds redefine{cmd::DefineForm{"r", P(10), P(10),
                                {cmd::DefineForm{"r", P(10), P(10), {}}, cmd::DrawRect{P(0), P(0), P(10), P(10)}}},
                cmd::DrawForm{P(0), P(0), P(10), P(10), "r"}};
  EXPECT_EQ(alpha(draw(redefine, 10, 10, true), 5, 5), 255);
}

TEST(Interpreter, MaskedForms) {
  auto layer = [](const std::string& id, float grey, double x0, double w) {
    return cmd::DefineForm{id, P(20), P(20), {fill_color(grey, grey, grey), cmd::DrawRect{P(x0), P(0), P(w), P(20)}}};
  };
  Cmds defs = square_form("content", 20, 1, 0, 0);
  defs.push_back(layer("white-left", 1, 0, 10));
  defs.push_back(layer("black-left", 0, 0, 10));
  defs.push_back(layer("white-mid", 1, 5, 10));
  using L = CompiledMaskLayer;
  struct Case {
    const char* name;
    std::vector<L> layers;
    int at_2, at_7, at_17;  // alpha at x = 2, 7, 17 (y = 10)
  } cases[] = {
      {"luminance white", {L{"white-left", MaskMode::Luminance, MaskComposite::Add}}, 255, 255, 0},
      {"alpha white", {L{"white-left", MaskMode::Alpha, MaskComposite::Add}}, 255, 255, 0},
      {"luminance black hides", {L{"black-left", MaskMode::Luminance, MaskComposite::Add}}, 0, 0, 0},
      {"alpha black shows", {L{"black-left", MaskMode::Alpha, MaskComposite::Add}}, 255, 255, 0},
      {"intersect",
       {L{"white-mid", MaskMode::Alpha, MaskComposite::Intersect}, L{"white-left", MaskMode::Alpha, MaskComposite::Add}},
       0, 255, 0},
      {"exclude",
       {L{"white-mid", MaskMode::Alpha, MaskComposite::Exclude}, L{"white-left", MaskMode::Alpha, MaskComposite::Add}},
       255, 0, 0},
      {"missing layers", {L{"nope", MaskMode::Alpha, MaskComposite::Add}}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Cmds cmds = defs;
    cmds.push_back(cmd::DrawMaskedForm{P(0), P(0), P(20), P(20), "content", c.layers});
    RasterSurface s = draw(cmds, 20, 20, true);
    EXPECT_EQ(alpha(s, 2, 10), c.at_2) << c.name;
    EXPECT_EQ(alpha(s, 7, 10), c.at_7) << c.name;
    EXPECT_EQ(alpha(s, 17, 10), c.at_17) << c.name;
  }
  // Luminance weights: pure green counts 0.7152 for HTML pages, 0.59 with the PDF weights.
  Cmds green = square_form("content", 20, 1, 0, 0);
  green.push_back(cmd::DefineForm{"g", P(20), P(20), {fill_color(0, 1, 0), cmd::DrawRect{P(0), P(0), P(20), P(20)}}});
  green.push_back(cmd::DrawMaskedForm{P(0), P(0), P(20), P(20), "content", {L{"g", MaskMode::Luminance}}});
  EXPECT_EQ(alpha(draw(green, 20, 20, true, nullptr, false), 10, 10), 182);
  EXPECT_EQ(alpha(draw(green, 20, 20, true, nullptr, true), 10, 10), 150);
}

TEST(Interpreter, DeepSavesUnderAClipShareTheMask) {
  Cmds cmds{cmd::ClipRect{P(0), P(0), P(5), P(10)}};
  cmds.insert(cmds.end(), 100000, cmd::SaveState{});
  cmds.push_back(cmd::DrawRect{P(0), P(0), P(10), P(10)});
  RasterResources res;
  raster::RasterPageOptions opt;
  opt.dpi = 720;  // 100 x 100 pixels: a copied mask per save would be 1 GB
  auto s = raster::rasterize_page(cmds, P(10), P(10), opt, res);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(px(*s, 20, 50), kBlack);
  EXPECT_EQ(px(*s, 80, 50), kWhite);
}

TEST(Interpreter, NestedFormLayersAreBounded) {
  // A chain of 100 isolated forms, each drawing the next: nesting stops at the depth limit
  // instead of holding a hundred full-surface layers.
  Cmds cmds;
  for (int i = 0; i < 100; ++i) {
    Cmds body{cmd::DrawRect{P(i % 10), P(0), P(1), P(1)}};
    if (i + 1 < 100) body.push_back(cmd::DrawForm{P(0), P(0), P(10), P(10), "f" + std::to_string(i + 1)});
    cmds.push_back(cmd::DefineIsolatedForm{"f" + std::to_string(i), P(10), P(10), body});
  }
  cmds.push_back(cmd::DrawForm{P(0), P(0), P(10), P(10), "f0"});
  RasterResources res;
  RasterSurface s = draw(cmds, 10, 10, true, &res);
  EXPECT_EQ(alpha(s, 0, 0), 255);
  EXPECT_EQ(res.live_layer_bytes, 0u);
  EXPECT_TRUE(res.drawing_forms.empty());
}

TEST(Interpreter, NestedNarrowingClipsAreBoundedAndFailCleanly) {
  // 10,000 nested clips, each a quarter pixel narrower: every level keeps a
  // mask of its own box only, repeats share, and once the masks alive pass
  // the budget the page fails with an error (before: a full-page mask per
  // level, 1.1 GB at 30 levels at 600 dpi and std::bad_alloc at 10,000).
  auto nested = [](int levels) {
    Cmds cmds;
    for (int i = 0; i < levels; ++i) {
      cmds.push_back(cmd::SaveState{});
      cmds.push_back(cmd::ClipRect{P(0.25 * i), P(0), P(100), P(100)});
      cmds.push_back(cmd::ClipRect{P(0.25 * i), P(0), P(100), P(100)});  // the same again: shared
    }
    cmds.push_back(cmd::DrawRect{P(0), P(0), P(100), P(100)});
    return cmds;
  };
  raster::RasterPageOptions opt;
  opt.dpi = 72;
  RasterResources res;
  res.clip_budget.limit = 64u << 20;
  auto small = raster::rasterize_page(nested(40), P(100), P(100), opt, res);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(px(*small, 5, 50), kWhite);
  EXPECT_EQ(px(*small, 50, 50), kBlack);
  EXPECT_EQ(*res.clip_budget.live, 0u);  // every mask is gone with its page

  res.clip_budget.limit = 4u << 20;  // about 100 of these 40,000-byte masks
  opt.dpi = 144;
  auto big = raster::rasterize_page(nested(10000), P(100), P(100), opt, res);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().to_string(), "raster clip masks exceed the memory limit (4194304 bytes alive)");
  EXPECT_EQ(*res.clip_budget.live, 0u);
}
