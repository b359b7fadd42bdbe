/*
 * Turns SVG text into a shared picture and draws that picture back onto a canvas.
 * compile_svg_image parses the items first, then derives the hash and fragments from them, and on
 * request adds a PNG made by a second parse at pixel size. From then on the presence of
 * png_fallback decides the path: draw_svg_items records one image when it is set and replays the
 * items otherwise, and svg_form_cache_key mixes in the fallback settings on the same test.
 */
#include "svg/image.h"

#include <cstdio>

#include "core/base64.h"
#include "core/stable_hash.h"
#include "markup/xml.h"
#include "raster/page.h"

namespace miraloten::svg {

namespace {

// Walks depth first and takes only text items, descending into groups; paths and images leave no
// trace in the hash. The 0xff byte, which UTF-8 never contains, marks where each run ends.
void hash_text_items(const std::vector<SvgItem>& items, std::string& out) {
  for (const SvgItem& item : items) {
    if (std::holds_alternative<CompiledText>(item.value)) {
      append_debug_text(out, item);
      out.push_back('\xff');
    } else if (const auto* g = std::get_if<CompiledGroup>(&item.value)) {
      hash_text_items(g->items, out);
    }
  }
}

// Shifts rather than copies memory, so the bytes are the same on any host: 0x0102 becomes 02 01
// and six zeros.
void put_le64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

}  // namespace

uint64_t svg_content_hash(const std::vector<SvgItem>& items) {
  std::string text;
  hash_text_items(items, text);
  return core::sip_hash13(text);
}

std::shared_ptr<const SvgImage> compile_svg_image(std::string_view svg, Pt width, Pt height, const SvgHost& host,
                                                  bool with_fallback) {
  auto image = std::make_shared<SvgImage>();
  image->items = parse_svg_document(svg, width, height, host);
  image->content_hash = svg_content_hash(image->items);
  collect_svg_fragments(image->items, image->fragments);
  // May still be empty when no PNG could be made; the picture is then drawn from its items.
  if (with_fallback) image->png_fallback = svg_to_png_data_uri(svg, width, height, host);
  image->width = width;
  image->height = height;
  return image;
}

bool svg_needs_raster(std::string_view svg) {
  auto parsed = markup::parse_xml(svg);
  if (!parsed) return false;
  const markup::XmlDocument& doc = parsed.value();
  for (size_t n = 0; n < doc.nodes.size(); ++n) {
    const std::string_view name = markup::xml_local_name(doc, n);
    if (name == "mask" || name == "pattern" || name == "filter" || name == "marker") return true;
    // Presence of the attribute is enough, whatever its value.
    if (markup::xml_attribute(doc, n, "mask") || markup::xml_attribute(doc, n, "filter")) return true;
  }
  return false;
}

std::optional<std::string> svg_to_png_data_uri(std::string_view svg, Pt width, Pt height, const SvgHost& host) {
  const Pt smallest = Pt::from_milli(1);
  // Raises zero or negative sizes to 0.001 pt, then converts points to CSS pixels: 75 pt becomes
  // 100.
  auto css = [&](Pt v) { return Pt::from_f32((v < smallest ? smallest : v).to_f32() * 1.3333334f); };
  const Pt w = css(width), h = css(height);
  canvas::Canvas canvas(w, h);
  {
    // The items go once they are drawn: the rasteriser needs only the commands.
    const std::vector<SvgItem> items = parse_svg_document(svg, w, h, host);
    if (items.empty()) return std::nullopt;
    replay_svg_items(items, canvas, Pt::ZERO, Pt::ZERO);
  }
  const canvas::Document doc = std::move(canvas).finish();
  raster::RasterPageOptions options;
  // At 72 dpi one canvas point is one pixel, which completes the conversion made by css.
  options.dpi = 72;
  options.use_shaping = true;
  options.transparent = true;
  options.pdf_luminance = false;
  auto pngs = raster::rasterize_pages_to_png(doc, options);
  if (!pngs || pngs.value().empty()) return std::nullopt;
  const std::vector<uint8_t>& png = pngs.value().front();
  std::string uri = "data:image/png;base64,";
  uri += core::encode_base64(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  return uri;
}

void draw_svg_items(bool no_interpolation, const SvgImage& image, canvas::Canvas& canvas, Pt x, Pt y) {
  if (!image.png_fallback) {
    replay_svg_items(image.items, canvas, x, y);
    return;
  }
  canvas.record(canvas::cmd::DrawImage{x, y, image.width, image.height, *image.png_fallback, !no_interpolation,
                                       std::nullopt});
}

std::vector<canvas::Command> render_svg_on_canvas(bool no_interpolation, const SvgImage& image) {
  canvas::Canvas canvas(image.width, image.height);
  canvas.save_state();
  // Keeps items that reach past the picture's box out of the recorded form; the enclosing save and
  // restore end the clip.
  canvas.clip_rect(Pt::ZERO, Pt::ZERO, image.width, image.height);
  draw_svg_items(no_interpolation, image, canvas, Pt::ZERO, Pt::ZERO);
  canvas.restore_state();
  canvas::Document doc = std::move(canvas).finish();
  if (doc.pages.empty()) return {};
  return std::move(doc.pages.front().commands);
}

std::string svg_form_cache_key(std::string_view source, bool no_interpolation, const SvgImage& image, bool blended) {
  std::string bytes(source);
  bytes.push_back('\xff');
  put_le64(bytes, uint64_t(image.width.to_milli()));
  put_le64(bytes, uint64_t(image.height.to_milli()));
  // The host's style and fonts can change the text runs while the source stays the same, so the
  // source alone would not tell such forms apart.
  put_le64(bytes, image.content_hash);
  // Replaying items ignores no_interpolation, so the flag enters the key only with a PNG.
  if (image.png_fallback) {
    bytes += "raster-fallback";
    bytes.push_back('\xff');
    bytes.push_back(no_interpolation ? 1 : 0);
  }
  // The longest key, "svg-blend:" with 16 hex digits and the terminator, takes 27 bytes.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s:%llx", blended ? "svg-blend" : "svg",
                static_cast<unsigned long long>(core::sip_hash13(bytes)));
  return buf;
}

}  // namespace miraloten::svg
