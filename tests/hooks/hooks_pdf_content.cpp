// Test hooks over the page content compiler: a fixed document of every kind
// of command written through the real compiler (for pikepdf, qpdf, pdftoppm
// and the rasteriser), shaped TJ arrays (for HarfBuzz) and the content hash
// (for Python's own SipHash-1-3).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/png.h"
#include "core/base64.h"
#include "core/stable_hash.h"
#include "pdf/content/content.h"
#include "pdf/document/document.h"
#include "pdf/fonts/text.h"
#include "raster/page.h"

using namespace miraloten;
using namespace miraloten::pdf;
namespace cmd = canvas::cmd;

namespace {

// Copies the bytes into a malloc'd block that the caller frees. One byte is allocated even for
// size 0, and the memcpy is then skipped, because data may be null for an empty vector.
char* hand_out(const void* data, size_t size, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(p, data, size);
  *out_len = size;
  return p;
}

// Rounds to the nearest thousandth of a point. The cast cuts towards zero, so the half is added
// away from zero: -1.2346 becomes -1234.6, then -1235.1, then -1235.
Pt pt(double v) { return Pt::from_milli(int64_t(v * 1000 + (v < 0 ? -0.5 : 0.5))); }

// Builds a test image whose red grows to the right and green downwards, returned as a data URI.
// Both sides must be at least 2, since the ramps divide by w - 1 and h - 1.
std::string png_uri(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      // Integer division still reaches both ends: at width 64, x = 0 gives 0, x = 1 gives 4 and x
      // = 63 gives 255.
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = 128;
      // The left half is opaque and the right half partly transparent, so the image also carries
      // real alpha.
      p[3] = uint8_t(x < w / 2 ? 255 : 160);
    }
  auto png = codec::encode_png(rgba, w, h);
  return "data:image/png;base64," +
         core::encode_base64(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

// Builds the command list shared by the PDF and the raster hooks. With text set it also gets the
// rotation, the tagged text and the sequences left open; without it, only drawing whose pixels can
// be compared.
std::vector<canvas::Command> drawing(bool text) {
  using canvas::ShadingStop;
  std::vector<canvas::Command> c;
  c.push_back(cmd::SetFillColor{{0.9f, 0.2f, 0.1f}});
  c.push_back(cmd::DrawRect{pt(20), pt(20), pt(120), pt(60)});
  c.push_back(cmd::SaveState{});
  // A shading fill has no outline of its own, so the clip sets the painted area. The save and
  // restore around it keep the clip from limiting later commands.
  c.push_back(cmd::ClipRect{pt(160), pt(20), pt(120), pt(60)});
  c.push_back(cmd::ShadingFill{canvas::shading::Axial{160, 0, 280, 0, {{0, {0, 0, 1}, 1}, {1, {1, 1, 0}, 1}}}});
  c.push_back(cmd::RestoreState{});
  c.push_back(cmd::SaveState{});
  c.push_back(cmd::ClipRect{pt(300), pt(20), pt(120), pt(120)});
  // The centre 360,80 and radius 60 fit the clip square, which spans 300 to 420 across and 20 to
  // 140 down.
  c.push_back(cmd::ShadingFill{canvas::shading::Radial{360, 80, 0, 360, 80, 60, {{0, {1, 1, 1}, 1}, {1, {0, 0.5f, 0}, 1}}, false}});
  c.push_back(cmd::RestoreState{});
  c.push_back(cmd::SaveState{});
  c.push_back(cmd::ClipRect{pt(440), pt(20), pt(120), pt(120)});
  // The first and last stops are the same red, so the sweep closes without a visible seam.
  c.push_back(cmd::ShadingFill{canvas::shading::Conic{500, 80, 60, 0, {{0, {1, 0, 0}, 1}, {0.5f, {0, 1, 0}, 1}, {1, {1, 0, 0}, 1}}, false}});
  c.push_back(cmd::RestoreState{});
  c.push_back(cmd::SaveState{});
  c.push_back(cmd::ClipRect{pt(20), pt(160), pt(200), pt(80)});
  // Both stops share one colour and only the opacity falls from 1 to 0, so this gradient exercises
  // alpha alone.
  c.push_back(cmd::ShadingFill{canvas::shading::Axial{20, 0, 220, 0, {{0, {0, 0, 0.6f}, 1}, {1, {0, 0, 0.6f}, 0}}}});
  c.push_back(cmd::RestoreState{});
  c.push_back(cmd::SetStrokeColor{{0, 0, 0}});
  c.push_back(cmd::SetLineWidth{pt(4)});
  c.push_back(cmd::MoveTo{pt(250), pt(170)});
  c.push_back(cmd::CurveTo{pt(300), pt(150), pt(350), pt(260), pt(400), pt(200)});
  c.push_back(cmd::Stroke{});
  c.push_back(cmd::DrawImage{pt(420), pt(160), pt(160), pt(80), png_uri(64, 32)});
  // Two stacked bands make up the 40 by 40 form; the later draws use 80 by 40 and 60 by 60, so
  // scaling is covered too.
  c.push_back(cmd::DefineForm{"tile", pt(40), pt(40), {cmd::SetFillColor{{0, 0.6f, 0.3f}}, cmd::DrawRect{pt(0), pt(0), pt(40), pt(20)},
                                                       cmd::SetFillColor{{0.3f, 0, 0.6f}}, cmd::DrawRect{pt(0), pt(20), pt(40), pt(20)}}});
  c.push_back(cmd::DrawForm{pt(20), pt(280), pt(80), pt(40), "tile"});
  c.push_back(cmd::SaveState{});
  // Rotated about a point: left out of the pixel comparison, where the
  // canvas rasteriser turns about another origin.
  if (text) {
    c.push_back(cmd::CssTransformOrigin{pt(230), pt(330), false});
    c.push_back(cmd::Rotate{0.3f});
    c.push_back(cmd::CssTransformOrigin{pt(230), pt(330), true});
  }
  // Opacity and the translation below hold until the RestoreState, so they affect just these two
  // tiles.
  c.push_back(cmd::SetOpacity{0.5f, 0.5f});
  c.push_back(cmd::DrawForm{pt(200), pt(300), pt(60), pt(60), "tile"});
  c.push_back(cmd::Translate{pt(0), pt(100)});
  c.push_back(cmd::DrawForm{pt(100), pt(300), pt(60), pt(60), "tile"});
  c.push_back(cmd::RestoreState{});
  c.push_back(cmd::DefineForm{"content", pt(120), pt(120), {cmd::SetFillColor{{0.8f, 0.1f, 0.5f}}, cmd::DrawRect{pt(0), pt(0), pt(120), pt(120)}}});
  // Black throughout with falling opacity: it suits an alpha mask, as its colour carries no
  // variation.
  c.push_back(cmd::DefineForm{"grad", pt(120), pt(120), {cmd::ClipRect{pt(0), pt(0), pt(120), pt(120)},
                                                        cmd::ShadingFill{canvas::shading::Axial{0, 0, 120, 0, {{0, {0, 0, 0}, 1}, {1, {0, 0, 0}, 0}}}}}});
  // A white triangle for the luminance mask, where white lets the content show.
  c.push_back(cmd::DefineForm{"disc", pt(120), pt(120), {cmd::SetFillColor{{1, 1, 1}}, cmd::MoveTo{pt(60), pt(10)}, cmd::LineTo{pt(110), pt(110)},
                                                        cmd::LineTo{pt(10), pt(110)}, cmd::ClosePath{}, cmd::Fill{}}});
  c.push_back(cmd::DrawMaskedForm{pt(300), pt(280), pt(120), pt(120), "content", {{"grad", canvas::MaskMode::Alpha, {}}}});
  c.push_back(cmd::DrawMaskedForm{pt(440), pt(280), pt(120), pt(120), "content", {{"disc", canvas::MaskMode::Luminance, {}}}});
  if (text) {
    c.push_back(cmd::BeginTag{"P", 0u});
    c.push_back(cmd::SetFillColor{{0, 0, 0}});
    c.push_back(cmd::SetFontSize{pt(14)});
    // The accented letter and the signs are spelled as UTF-8 bytes. The literal is split before
    // "5" because a hex escape takes in all hex digits that follow it.
    c.push_back(cmd::DrawString{pt(20), pt(420), "Caf\xC3\xA9 (page) \xE2\x89\xA4 \xE2\x82\xAC" "5"});
    c.push_back(cmd::EndTag{});
    c.push_back(cmd::BeginTag{"Sect", std::nullopt, {}, {}, {}, {}, true});
    c.push_back(cmd::DrawRect{pt(20), pt(450), pt(10), pt(10)});
    c.push_back(cmd::BeginArtifact{std::string("Pagination")});
    c.push_back(cmd::DrawStringTransformed{pt(20), pt(40), "footer", 1, 0, 0, 1});
    // Unclosed on purpose: the compiler closes the stream's open sequences.
  }
  return c;
}

// Two pages with the same drawing; the second adds only a presentation entry, so differences
// between them come from that command.
canvas::Document sample(int variant) {
  canvas::Document d;
  d.page_size = canvas::Size{pt(612), pt(792)};
  canvas::Page first;
  first.commands = drawing(variant == 1);
  d.pages.push_back(first);
  canvas::Page rotated = first;
  rotated.commands.push_back(cmd::Meta{"__mq_page_presentation", "9000,1,0,1"});
  d.pages.push_back(rotated);
  return d;
}

}  // namespace

extern "C" {

uint64_t mqh_stable_hash(const uint8_t* data, size_t len) {
  return core::stable_hash_bytes(std::span<const uint8_t>(data, len));
}

// The "[...] TJ\n" of the text in the font, or empty when none results.
char* mqh_pdf_shaped_tj(const uint8_t* font, size_t font_len, const char* text, size_t text_len, size_t* out_len) {
  auto run = shape_text_run_glyphs(std::span<const uint8_t>(font, font_len), std::string_view(text, text_len));
  // Text that yields no glyph run gives an empty result, not an error.
  const std::string tj = run ? *run->tj : std::string();
  return hand_out(tj.data(), tj.size(), out_len);
}

// Variant 0: the drawing alone; 1: tagged, with text and open sequences.
// With a path, written through the stream sink into that file.
char* mqh_pdf_content_sample(int variant, const char* path, int* ok, size_t* out_len) {
  PdfWriterOptions o;
  o.compress_streams = true;
  // Any variant other than 1 keeps the default profile.
  if (variant == 1) o.profile = PdfProfile::Tagged;
  const canvas::Document doc = sample(variant);
  std::vector<uint8_t> out;
  std::string error;
  StreamPageContentCompiler compiler;
  if (path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FdOutput file(fd);
    {
      // The result is kept in an inner block, so it is gone before the descriptor is closed.
      auto r = write_pdf_output(doc, std::nullopt, o, PdfSink::stream(file), compiler);
      if (!r.ok()) error = r.error().message;
    }
    ::close(fd);
  } else {
    auto r = write_pdf_buffer(doc, std::nullopt, o, out, compiler);
    if (!r.ok()) error = r.error().message;
  }
  *ok = error.empty();
  if (!error.empty()) return hand_out(error.data(), error.size(), out_len);
  // When a path was given, out was never filled, so success returns zero bytes with *ok set to 1.
  return hand_out(out.data(), out.size(), out_len);
}

// PNG files of the sample's pages from the canvas rasteriser, concatenated
// after 8-byte little-endian lengths.
char* mqh_pdf_content_sample_pngs(int variant, uint32_t dpi, size_t* out_len) {
  raster::RasterPageOptions o;
  o.dpi = dpi;
  o.pdf_luminance = true;
  auto pngs = raster::rasterize_pages_to_png(sample(variant), o);
  std::vector<uint8_t> all;
  // If rasterising fails, the result is empty, which a reader sees as no pages.
  if (pngs.ok())
    for (const auto& png : *pngs) {
      // The low byte goes first: a PNG of 1000 bytes, 0x3E8, is preceded by E8 03 and six zero
      // bytes.
      for (int i = 0; i < 8; ++i) all.push_back(uint8_t(uint64_t(png.size()) >> (8 * i)));
      all.insert(all.end(), png.begin(), png.end());
    }
  return hand_out(all.data(), all.size(), out_len);
}

}  // extern "C"
