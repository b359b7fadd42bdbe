// Random command lists for the canvas rasteriser: every byte string decodes
// to pages of draw commands (paths, strokes with dashes, clips, transforms,
// shadings, images, forms that may draw themselves, masks, filtered forms and
// backdrop filters, hostile numbers);
// rasterising them gives PNGs or a size error, never a crash or a hang.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "codec/png.h"
#include "raster/page.h"
#include "fuzz_target.h"

namespace fuzz_raster {

using namespace miraloten;
using namespace miraloten::canvas;

namespace {

// Cursor over the input that never fails: past the end each byte reads as 0, so a command begun on
// the last bytes is still completed.
class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool done() const { return p_ >= n_; }
  uint8_t byte() { return p_ < n_ ? d_[p_++] : 0; }
  // Mostly small page coordinates, sometimes hostile values.
  float number() {
    // Remainders 5 to 15 give -8 to 55.75 in quarter steps, about the size of a page, and case 4
    // gives fine values from -1.28 to 1.27. An exhausted reader returns tag 0, so missing numbers
    // become NaN.
    uint8_t tag = byte();
    switch (tag % 16) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -1e9f;
      case 3: return 1e9f;
      case 4: return float(int8_t(byte())) * 0.01f;
      default: return float(byte()) * 0.25f - 8.0f;
    }
  }
  Pt pt() { return Pt::from_f32(number()); }
  // Only the names a to d exist, so definitions, redefinitions and uses of forms often meet, and a
  // form can name itself.
  std::string id() { return std::string(1, char('a' + byte() % 4)); }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t p_ = 0;
};

std::vector<ShadingStop> stops(Reader& r) {
  // Zero to three stops, with offsets that are neither sorted nor held between 0 and 1, so the
  // rasteriser has to cope with both.
  std::vector<ShadingStop> s(r.byte() % 4);
  for (auto& stop : s) stop = ShadingStop{r.number() / 16, Color{r.number(), r.number(), r.number()}, r.number()};
  return s;
}

// Declared early because command() calls it for form bodies, while it calls command() for each
// entry.
std::vector<Command> commands(Reader& r, int depth);

// Blur radii: mostly a few points, rarely the largest length (its kernel is
// bounded, but costly: kept rare so runs stay quick).
Pt radius(Reader& r) {
  // A multiple of 32 gives the largest length, and the zero read past the end counts as one. Other
  // bytes give 0 to 7.5 points: 15 becomes 7.5 and 16 becomes 0.
  const uint8_t b = r.byte();
  return b % 32 == 0 ? Pt::MAX : Pt::from_milli((b % 16) * 500);
}

FilterDropShadowSpec shadow(Reader& r) {
  // Braces evaluate the reads from left to right, so the same bytes give the same shadow with
  // every compiler. Function-style parentheses would not promise that order.
  return FilterDropShadowSpec{r.pt(), r.pt(), radius(r), Color{r.number() / 8, r.number() / 8, r.number() / 8},
                              r.number() / 8, false};
}

// The fixed-order fields and list-order operations of a CSS filter.
PaintFilterSpec filter(Reader& r) {
  namespace op = filter_op;
  PaintFilterSpec f;
  // Each bit switches one field on, so unset fields keep their defaults and consume no input.
  const uint8_t set = r.byte();
  if (set & 1) f.saturate = r.number() / 8;
  if (set & 2) f.contrast = r.number() / 8;
  if (set & 4) f.invert = r.number() / 8;
  if (set & 8) f.hue_rotate = r.number();
  if (set & 16) f.opacity = r.number() / 8;
  if (set & 32) f.blur_radius = radius(r);
  if (set & 64) f.drop_shadows.push_back(shadow(r));
  // The operation list holds up to three entries in input order, and kinds may repeat, unlike the
  // single-valued fields above.
  if (set & 128)
    for (size_t n = r.byte() % 4, i = 0; i < n; ++i) {
      switch (r.byte() % 5) {
        case 0: f.operations.push_back(op::Sepia{r.number() / 8}); break;
        case 1: f.operations.push_back(op::Opacity{r.number() / 8}); break;
        case 2: f.operations.push_back(op::Blur{radius(r)}); break;
        case 3: f.operations.push_back(op::DropShadow{shadow(r)}); break;
        default: f.operations.push_back(op::Url{"#f"}); break;
      }
    }
  return f;
}

Command command(Reader& r, int depth) {
  // A 2 x 2 PNG with an opaque, a half and a fully transparent pixel.
  static const std::string kImage =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAGUlEQVR4nAXBsQEAAAjD"
      "INZ+7ecRRHLIth43MQWXW3i2cQAAAABJRU5ErkJggg==";
  // The first byte selects the command. There is no case 39, so that value draws a string through
  // the default branch.
  switch (r.byte() % 42) {
    case 0: return cmd::SaveState{};
    case 1: return cmd::RestoreState{};
    case 2: return cmd::Translate{r.pt(), r.pt()};
    case 3: return cmd::Scale{r.number() / 8, r.number() / 8};
    case 4: return cmd::Rotate{r.number()};
    case 5: return cmd::ConcatMatrix{r.number() / 8, r.number() / 8, r.number() / 8, r.number() / 8, r.pt(), r.pt()};
    case 6: return cmd::SetFillColor{Color{r.number() / 8, r.number() / 8, r.number() / 8}};
    case 7: return cmd::SetStrokeColor{Color{r.number() / 8, r.number() / 8, r.number() / 8}};
    case 8: return cmd::SetLineWidth{r.pt()};
    // Passed on unreduced, so cap and join values far outside the usual three reach the
    // rasteriser.
    case 9: return cmd::SetLineCap{r.byte()};
    case 10: return cmd::SetLineJoin{r.byte()};
    case 11: return cmd::SetMiterLimit{r.pt()};
    case 12: {
      std::vector<Pt> pattern(r.byte() % 5);
      // Zero-length entries are given their own chance, because dash patterns with zeros or
      // nothing but zeros are the awkward ones.
      for (Pt& p : pattern) p = Pt::from_milli(r.byte() % 8 == 0 ? 0 : r.byte() * 40);
      return cmd::SetDash{pattern, r.pt()};
    }
    case 13: return cmd::SetOpacity{r.number() / 8, r.number() / 8};
    case 14: return cmd::SetBlendMode{BlendMode(r.byte() % 18)};
    case 15: return cmd::ClipRect{r.pt(), r.pt(), r.pt(), r.pt()};
    case 16: return cmd::ClipPath{bool(r.byte() & 1)};
    case 17: return cmd::ShadingFill{shading::Axial{r.number(), r.number(), r.number(), r.number(), stops(r)}};
    case 18:
      return cmd::ShadingFill{
          shading::Radial{r.number(), r.number(), r.number(), r.number(), r.number(), r.number(), stops(r), false}};
    case 19: return cmd::ShadingFill{shading::Conic{r.number(), r.number(), 0, r.number() * 10, stops(r), false}};
    // Moves have two selector values and lines three, so paths tend to collect some segments
    // before they are painted.
    case 20:
    case 21: return cmd::MoveTo{r.pt(), r.pt()};
    case 22:
    case 23:
    case 24: return cmd::LineTo{r.pt(), r.pt()};
    case 25: return cmd::CurveTo{r.pt(), r.pt(), r.pt(), r.pt(), r.pt(), r.pt()};
    case 26: return cmd::ClosePath{};
    case 27: return cmd::Fill{};
    case 28: return cmd::FillEvenOdd{};
    case 29: return cmd::Stroke{};
    case 30: return cmd::FillStroke{};
    case 31: return cmd::FillStrokeEvenOdd{};
    case 32: return cmd::DrawRect{r.pt(), r.pt(), r.pt(), r.pt()};
    case 33: {
      std::optional<ImageSourceClip> clip;
      if (r.byte() & 1) clip = ImageSourceClip{r.pt(), r.pt(), r.pt(), r.pt(), bool(r.byte() & 1)};
      // Half of the draws use a source that is no image, which takes the path for images that
      // cannot be decoded.
      return cmd::DrawImage{r.pt(), r.pt(), r.pt(), r.pt(), r.byte() & 1 ? kImage : "data:,x", bool(r.byte() & 1),
                            clip};
    }
    case 34:
    case 35: {
      std::string id = r.id();
      Pt w = r.pt(), h = r.pt();
      // Bodies nest at most three levels below the page, and a definition found at the deepest
      // level gets an empty body. This bounds the recursion in the decoder, not the drawing, since
      // a body may still draw its own form.
      std::vector<Command> body = depth < 3 ? commands(r, depth + 1) : std::vector<Command>{};
      if (r.byte() & 1) return cmd::DefineIsolatedForm{id, w, h, std::move(body)};
      return cmd::DefineForm{id, w, h, std::move(body)};
    }
    case 36: return cmd::DrawForm{r.pt(), r.pt(), r.pt(), r.pt(), r.id()};
    case 37: {
      // Zero to two layers. Their names come from the same four letters, so a layer can refer to
      // the form being masked or to one that was not defined.
      std::vector<CompiledMaskLayer> layers(r.byte() % 3);
      for (auto& l : layers) l = CompiledMaskLayer{r.id(), MaskMode(r.byte() % 3), MaskComposite(r.byte() % 5)};
      return cmd::DrawMaskedForm{r.pt(), r.pt(), r.pt(), r.pt(), r.id(), layers};
    }
    case 38: return cmd::Meta{"__mq_page_presentation", std::to_string(r.byte() * 500) + ",1,0," +
                                                             std::to_string(r.byte() % 3)};
    case 40: return cmd::DrawFilteredForm{r.pt(), r.pt(), r.pt(), r.pt(), r.id(), filter(r), bool(r.byte() & 1)};
    case 41: return cmd::ApplyBackdropFilter{r.pt(), r.pt(), r.pt(), r.pt(), r.pt(), filter(r)};
    default: return cmd::DrawString{r.pt(), r.pt(), "x"};
  }
}

std::vector<Command> commands(Reader& r, int depth) {
  std::vector<Command> out;
  // A page asks for up to 254 commands and a form body for up to 11.
  size_t n = r.byte() % (depth == 0 ? 255 : 12);
  // The check for remaining input stops the list from being padded with commands made of zeros.
  // Since every command uses at least one byte, the total is bounded by the input's length.
  for (size_t i = 0; i < n && !r.done(); ++i) out.push_back(command(r, depth));
  return out;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(raster, data, size) {
  Reader r(data, size);
  Document doc;
  // Pages measure 1 to 64 points a side. With at most 115 dots per inch that is about 102 pixels,
  // so a run stays cheap.
  doc.page_size = Size{Pt::from_points(1 + r.byte() % 64), Pt::from_points(1 + r.byte() % 64)};
  raster::RasterPageOptions options;
  options.dpi = 36 + r.byte() % 80;
  options.transparent = r.byte() & 1;
  options.pdf_luminance = r.byte() & 1;
  size_t pages = 1 + r.byte() % 3;
  // The pages share one reader, so a later page gets what the earlier ones left and may well be
  // empty.
  for (size_t i = 0; i < pages; ++i) doc.pages.push_back(Page{commands(r, 0)});
  auto result = raster::rasterize_pages_to_png(doc, options);
  // An error is a valid outcome. On success there must be one PNG per page, and each must decode
  // again.
  if (result.ok()) {
    if (result->size() != doc.pages.size()) std::abort();
    for (const auto& png : *result)
      if (!codec::decode_png(png).ok()) std::abort();
  }
  return 0;
}

}  // namespace fuzz_raster
