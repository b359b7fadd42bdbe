/*
 * Paints one background layer of a box as a grid of tiles. plan_background_layer works out the
 * area, the clip, the tile size and the two tile axes, and both the painter and the tile counter
 * start from it, so they agree on the grid. paint_background_layer then takes one of three routes:
 * tiles drawn straight onto the canvas, the whole clip rasterised into one image for spaced or
 * rounded tiles, or blocks of tiles when the count passes the cap. Tile positions are relative to
 * the positioning area, not to the page. An SVG used on several tiles is stored once as a form
 * where possible.
 */
#include "paint/background.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "codec/png.h"
#include "codec/sniff.h"
#include "core/base64.h"
#include "core/stable_hash.h"
#include "paint/geometry.h"
#include "paint/gradient.h"
#include "raster/page.h"

namespace miraloten::paint {

namespace {

using canvas::ShadingStop;

// Inherit and initial are treated like auto, so a size axis with any of the three is derived from
// the image or the area.
bool is_auto_like(const css::LengthValue& v) {
  const auto k = v.kind();
  return k == css::LengthKind::Auto || k == css::LengthKind::Inherit || k == css::LengthKind::Initial;
}


// A float count floored into [0, limit]; NaN gives 0.
uint64_t float_to_count(float v, uint64_t limit) {
  // The negated test also catches NaN, for which every comparison is false.
  if (!(v > 0.0f)) return 0;
  // The limit is tested before the cast, because converting a float outside the integer's range is
  // undefined.
  if (v >= float(limit)) return limit;
  return uint64_t(v);
}

// One axis of tiles: the first position, the distance between positions,
// how many there are (uncapped), and the extent of each tile.
struct TileAxis {
  float first = 0;
  // The step equals the extent except in the Space mode, where it also holds the gap between
  // tiles.
  float step = 0;
  uint64_t count = 0;
  float extent = 0;
};

// The count of a Repeat axis saturates here, since its span can hold a huge number of very small
// tiles.
constexpr uint64_t kRepeatAxisCap = 10001;

// Moves p by whole tiles until `keep_going` is false; jumps arithmetically
// when many steps are needed (or a step no longer moves p) so the loop is
// bounded.
template <class Cond>
float walk(float p, float step, Cond keep_going) {
  for (int i = 0; i < 1024 && keep_going(p); ++i) {
    const float next = p + step;
    // Far from zero a small step is lost in rounding: at 1e9 adding 0.01 to a float gives the same
    // float. Going on would just use up the iterations.
    if (next == p) break;
    p = next;
  }
  return p;
}

TileAxis tile_axis(BackgroundRepeat mode, float offset, float area, float tile, float clip_start, float clip_end) {
  // The floor keeps the divisions below finite. A positive tile thinner than 0.01 is laid out as
  // if it were 0.01.
  const float t = std::max(tile, 0.01f);
  TileAxis axis{0, t, 0, t};
  // A NaN or non-positive area or tile leaves the count at zero, which the planner takes as
  // nothing to paint.
  if (!(area > 0.0f) || !(tile > 0.0f)) return axis;
  switch (mode) {
    case BackgroundRepeat::Repeat: {
      // The aim is the tile that covers the clip's start, so that p <= clip_start < p + t. With
      // offset 25, tile 10 and a clip from 0 to 32, p goes 25, 15, 5, -5. The span is then 37,
      // which gives 4 tiles at -5, 5, 15 and 25.
      float p = offset;
      p = walk(p, -t, [&](float v) { return v > clip_start; });
      // When the walk gave up early, the remaining distance is covered in one jump in double
      // precision. The walks after it correct what rounding leaves over.
      if (p > clip_start) p = float(double(p) - std::ceil((double(p) - clip_start) / t) * t);
      p = walk(p, -t, [&](float v) { return v > clip_start; });
      // This moves forward for an offset that lies before the clip. A tile that ends exactly on
      // the clip's start shows nothing and is passed over.
      p = walk(p, t, [&](float v) { return v + t <= clip_start; });
      if (p + t <= clip_start) p = float(double(p) + std::floor((double(clip_start) - p) / t) * t);
      p = walk(p, t, [&](float v) { return v + t <= clip_start; });
      axis.first = p;
      const double span = double(clip_end) - double(p);
      if (span > 0) {
        const double n = std::ceil(span / t);
        // The comparison is made in double, so a huge quotient is never cast to an integer.
        axis.count = n >= double(kRepeatAxisCap) ? kRepeatAxisCap : uint64_t(n);
      }
      return axis;
    }
    case BackgroundRepeat::NoRepeat:
      // The single tile keeps its position even if that lies outside the clip, which cuts it when
      // it is drawn.
      axis.first = offset;
      axis.count = 1;
      return axis;
    case BackgroundRepeat::Space: {
      const uint64_t n = float_to_count(std::floor(area / t), UINT64_MAX / 4);
      if (n >= 2) {
        // With two or more whole tiles the offset is ignored and the spare room is shared between
        // them. An area of 100 with tiles of 30 holds 3, leaves gaps of 5 and has a step of 35, so
        // the tiles start at 0, 35 and 70.
        axis.first = 0;
        axis.step = (area - float(n) * t) / float(n - 1) + t;
        axis.count = n;
      } else {
        // With room for fewer than two tiles there is no gap to share, so the one tile sits at its
        // offset.
        axis.first = offset;
        axis.count = 1;
      }
      return axis;
    }
    case BackgroundRepeat::Round: {
      const float r = round_half_away(area / t);
      // The tile is resized so that a whole number fills the area. An area of 100 with tiles of 30
      // rounds 3.33 to 3 and makes each 33.33 long. A tile of 300 would round to 0, and is raised
      // to one tile of length 100.
      const uint64_t n = std::max<uint64_t>(1, float_to_count(r, UINT64_MAX / 4));
      axis.extent = area / float(n);
      axis.step = axis.extent;
      axis.first = 0;
      axis.count = n;
      return axis;
    }
  }
  return axis;
}

// The positions of an axis, accumulated as they are listed (at most `cap`).
std::vector<float> expand(BackgroundRepeat mode, const TileAxis& axis, float clip_end, uint64_t cap) {
  std::vector<float> out;
  const uint64_t n = std::min(axis.count, cap);
  out.reserve(size_t(n));
  if (mode == BackgroundRepeat::Repeat) {
    float p = axis.first;
    // The position is also tested against the clip's end, because the running sum can drift from
    // the count worked out in tile_axis.
    while (out.size() < n && p < clip_end) {
      out.push_back(p);
      p += axis.step;
    }
    return out;
  }
  // A lone tile must use the stored first position: a Space axis with one tile keeps its offset
  // there, and the multiples below would put it at 0.
  if (mode == BackgroundRepeat::NoRepeat || axis.count == 1) {
    if (n) out.push_back(axis.first);
    return out;
  }
  for (uint64_t i = 0; i < n; ++i) out.push_back(float(i) * axis.step);
  return out;
}

// What one tile draws. draw_tile prefers the form, then the parsed SVG, then the image itself. The
// image is borrowed from the layer, which has to outlive this object.
struct TileSource {
  const css::CssImage* image = nullptr;
  std::shared_ptr<const SvgDrawing> svg;
  // An SVG drawn on more than one tile: its commands once, as a form named
  // by its text and tile size, defined in each canvas that draws it.
  std::string form_id;
  std::vector<canvas::Command> form;
  Pt form_width, form_height;
  // Canvases are told apart by address. The list is mutable because draw_tile adds to it through a
  // const reference.
  mutable std::vector<const Canvas*> form_defined_in;
};

// Commands an SVG tile may cost over all the tiles that draw it; a drawing
// heavier than that is drawn as its pixels (at 96 per inch), so that a
// detailed drawing on a fine grid stays bounded in time as well as memory.
constexpr uint64_t kMaxSvgTileCommands = 1'000'000;

// The commands of an SVG drawing at the origin of a tile, for a form drawn
// `tiles` times.
std::optional<std::vector<canvas::Command>> svg_form_commands(const SvgDrawing& svg, Pt tile_w, Pt tile_h,
                                                              uint64_t tiles) {
  Canvas form(tile_w, tile_h);
  paint_services().replay_svg_items(svg, form, Pt(), Pt());
  canvas::Document doc = std::move(form).finish();
  // Without a result, use_svg_form leaves the source as it was, so each tile replays the drawing,
  // and rasterise_background_tiles gives up.
  if (doc.pages.empty()) return std::nullopt;
  const uint64_t count = doc.pages.front().commands.size();
  // The budget is shared among the tiles: for 500 tiles a drawing may have up to 2000 commands,
  // and one with 2001 is turned into pixels. A tile count of zero is treated as one.
  if (count <= kMaxSvgTileCommands / std::max<uint64_t>(tiles, 1)) return std::move(doc.pages.front().commands);
  raster::RasterPageOptions options;
  options.dpi = 96;
  options.transparent = true;
  options.assets = paint_services().image_reader();
  auto pngs = raster::rasterize_pages_to_png(doc, options);
  if (!pngs.ok() || pngs->empty()) return std::nullopt;
  // The form then holds one image draw at the tile's size in place of the full drawing.
  Canvas pixels(tile_w, tile_h);
  pixels.draw_image(Pt(), Pt(), tile_w, tile_h, png_data_uri((*pngs)[0]), true);
  canvas::Document drawn = std::move(pixels).finish();
  if (drawn.pages.empty()) return std::nullopt;
  return std::move(drawn.pages.front().commands);
}

// Makes `src` draw its SVG through one form, so that the drawing's items are
// not repeated for every tile.
void use_svg_form(TileSource& src, std::string_view svg_text, Pt tile_w, Pt tile_h, uint64_t tiles) {
  std::optional<std::vector<canvas::Command>> commands = svg_form_commands(*src.svg, tile_w, tile_h, tiles);
  if (!commands) return;
  std::string key(svg_text);
  // The size is part of the key because the same drawing at another tile size has other commands,
  // and needs a form of its own.
  key += ':' + std::to_string(tile_w.to_milli()) + ':' + std::to_string(tile_h.to_milli());
  char id[40];
  // The prefix takes 9 characters and a 64-bit value at most 16 hex digits, so the buffer has room
  // to spare.
  std::snprintf(id, sizeof id, "svg-tile:%llx", static_cast<unsigned long long>(core::sip_hash13(key)));
  src.form_id = id;
  src.form = std::move(*commands);
  src.form_width = tile_w;
  src.form_height = tile_h;
}

void draw_tile(Canvas& canvas, const TileSource& src, Pt x, Pt y, Pt w, Pt h) {
  if (!src.form_id.empty()) {
    // A form has to be defined in the very canvas that draws it. The scratch canvas of a capped
    // layer and the page's canvas therefore each get their own definition, at their first tile.
    if (std::find(src.form_defined_in.begin(), src.form_defined_in.end(), &canvas) == src.form_defined_in.end()) {
      canvas.define_form(src.form_id, src.form_width, src.form_height, src.form);
      src.form_defined_in.push_back(&canvas);
    }
    canvas.draw_form(x, y, src.form_width, src.form_height, src.form_id);
  } else if (src.svg) {
    paint_services().replay_svg_items(*src.svg, canvas, x, y);
  } else {
    paint_gradient(canvas, x, y, w, h, *src.image);
  }
}

std::optional<std::pair<Pt, Pt>> intrinsic_size(const css::CssImage& image, const std::optional<std::string>& svg) {
  // Gradients and other images that are not files have no size of their own, and the planner falls
  // back on the area.
  const auto* img = std::get_if<css::image::Image>(&image);
  if (!img) return std::nullopt;
  const PaintServices& services = paint_services();
  if (svg) return services.svg_background_intrinsic_size(*svg);
  std::optional<std::pair<uint32_t, uint32_t>> px = services.resolve_raster_image_asset(img->source);
  if (!px) {
    // The bytes are fetched and probed only when the asset service does not already know the size.
    if (auto bytes = fetch_image_bytes(img->source)) {
      auto probed = codec::probe_image_size(*bytes);
      if (probed.ok()) px = *probed;
    }
  }
  // A zero dimension counts as no size at all, which keeps it out of the ratio computed later.
  if (!px || px->first == 0 || px->second == 0) return std::nullopt;
  // One pixel is 1/96 inch and one point 1/72, hence the factor: 200 pixels become 150 pt.
  return std::pair<Pt, Pt>{Pt::from_f32(float(px->first) * 0.75f), Pt::from_f32(float(px->second) * 0.75f)};
}

// Tiles past the cap: a block of tiles is rasterised once and drawn over
// the tiled extent block by block; a layer too fine for that is drawn as
// one tile stretched over the extent.
void paint_capped_layer(Canvas& canvas, const TileSource& src, const TileAxis& ax, const TileAxis& ay, Pt tile_w,
                        Pt tile_h, Pt area_x, Pt area_y, const Rect& clip, const CornerRadii& clip_radii,
                        uint8_t blend) {
  // The group size holds the number of blocks per axis to at most 100: 10001 tiles give blocks of
  // 101 tiles.
  auto group = [](uint64_t count) { return std::max<uint64_t>(1, (count + 99) / 100); };
  const uint64_t mx = group(ax.count), my = group(ay.count);
  const Pt x0 = area_x + Pt::from_f32(ax.first), y0 = area_y + Pt::from_f32(ay.first);
  // The last tile adds its extent and not a full step, so no gap trails after it. The planner
  // guarantees a count of at least one, which keeps the subtraction from wrapping.
  const Pt ext_w = Pt::from_f32(float(double(ax.step) * double(ax.count - 1) + ax.extent));
  const Pt ext_h = Pt::from_f32(float(double(ay.step) * double(ay.count - 1) + ay.extent));
  auto begin = [&] {
    canvas.save_state();
    clip_rounded_rect(canvas, clip.x, clip.y, clip.width, clip.height, clip_radii);
    // Blocks are whole, so the last one can hold tiles beyond the count. With 250 tiles a block
    // has 3 and 84 blocks cover 252; this clip cuts off the extra two.
    canvas.clip_rect(x0, y0, ext_w, ext_h);
    if (blend != 0) canvas.set_blend_mode(canvas::BlendMode(blend));
  };
  std::optional<std::string> uri;
  // The block is measured in steps, gaps included, so neighbouring blocks continue the grid
  // without a seam in spacing.
  const Pt block_w = Pt::from_f32(float(double(ax.step) * double(mx))), block_h = Pt::from_f32(float(double(ay.step) * double(my)));
  // The block itself has to stay within the tile cap. If it does not, or if rasterising fails, uri
  // stays empty and the stretched tile below is used.
  if (mx * my <= kMaxLayerTiles && block_w > Pt() && block_h > Pt()) {
    Canvas scratch(block_w, block_h);
    for (uint64_t j = 0; j < my; ++j)
      for (uint64_t i = 0; i < mx; ++i)
        draw_tile(scratch, src, Pt::from_f32(float(double(ax.step) * double(i))),
                  Pt::from_f32(float(double(ay.step) * double(j))), tile_w, tile_h);
    raster::RasterPageOptions options;
    // At 72 per inch one pixel covers one point.
    options.dpi = 72;
    options.transparent = true;
    options.assets = paint_services().image_reader();
    auto pngs = raster::rasterize_pages_to_png(std::move(scratch).finish(), options);
    if (pngs.ok() && !pngs->empty()) uri = png_data_uri((*pngs)[0]);
  }
  begin();
  if (!uri) {
    draw_tile(canvas, src, x0, y0, ext_w, ext_h);
  } else {
    // Rounding up makes a partly filled block at the end count as a whole one.
    const uint64_t gx = (ax.count + mx - 1) / mx, gy = (ay.count + my - 1) / my;
    for (uint64_t j = 0; j < gy; ++j)
      for (uint64_t i = 0; i < gx; ++i)
        canvas.draw_image(x0 + Pt::from_f32(float(double(ax.step) * double(i * mx))),
                          y0 + Pt::from_f32(float(double(ay.step) * double(j * my))), block_w, block_h, *uri, false);
  }
  canvas.restore_state();
}

}  // namespace

Rect background_clip_rect(BackgroundBox kind, Pt x, Pt y, Pt width, Pt height, const SideWidths& b, Pt padding_top,
                          Pt padding_left, Pt content_width, Pt content_height) {
  switch (kind) {
    case BackgroundBox::BorderBox: return {x, y, max_pt(width, Pt()), max_pt(height, Pt())};
    case BackgroundBox::PaddingBox:
      // Borders wider than the box leave a width or height of zero, not a negative one.
      return {x + b.left(), y + b.top(), max_pt(width - b.left() - b.right(), Pt()),
              max_pt(height - b.top() - b.bottom(), Pt())};
    default:
      // The content box takes its size from the caller and does not derive it from the outer box,
      // so the two can differ.
      return {x + b.left() + padding_left, y + b.top() + padding_top, max_pt(content_width, Pt()),
              max_pt(content_height, Pt())};
  }
}

CornerRadii background_clip_radii(BackgroundBox kind, const CornerRadii& radii, const SideWidths& borders,
                                  const SideWidths& paddings) {
  switch (kind) {
    case BackgroundBox::BorderBox: return radii;
    case BackgroundBox::PaddingBox: return inner_border_radii(radii, borders);
    default: {
      // The content edge lies inside both border and padding, so the radii shrink by their sum on
      // each side.
      SideWidths sum;
      for (int i = 0; i < 4; ++i) sum.w[size_t(i)] = borders.w[size_t(i)] + paddings.w[size_t(i)];
      return inner_border_radii(radii, sum);
    }
  }
}

std::pair<std::vector<float>, float> background_tile_positions(BackgroundRepeat mode, float offset, float area,
                                                               float tile, float clip_start, float clip_end) {
  const TileAxis axis = tile_axis(mode, offset, area, tile, clip_start, clip_end);
  // The extent is returned with the positions because the Round mode changes it from the tile size
  // passed in.
  return {expand(mode, axis, clip_end, kRepeatAxisCap), axis.extent};
}

Pt resolve_background_offset(const BoxRecord& box, const css::LengthValue& offset, Pt area, Pt tile) {
  // Percentages refer to the room left over, not to the area. For an area of 100 and a tile of 30,
  // 50% gives 35, which centres the tile. The room is negative when the tile is larger than the
  // area.
  return css::resolve_length(offset, area - tile, box.font_size, box.root_font_size);
}

Pt resolve_background_position(const BoxRecord& box, const css::PositionAxis& axis, Pt area, Pt tile) {
  const Pt d = area - tile;
  switch (axis.anchor) {
    // The offset has no effect for a centred axis.
    case css::PositionAnchor::Center: return Pt::from_f32(d.to_f32() * 0.5f);
    // The offset is measured back from the far edge: area 100, tile 30 and offset 10 place the
    // tile at 60.
    case css::PositionAnchor::End: return d - resolve_background_offset(box, axis.offset, area, tile);
    default: return resolve_background_offset(box, axis.offset, area, tile);
  }
}

std::optional<std::vector<uint8_t>> fetch_image_bytes(std::string_view url) {
  if (url.size() >= 5 && url.substr(0, 5) == "data:") {
    const size_t comma = url.find(',');
    if (comma != std::string_view::npos) {
      const std::string_view head = url.substr(0, comma), body = url.substr(comma + 1);
      if (head.find(";base64") == std::string_view::npos) return std::vector<uint8_t>(body.begin(), body.end());
      auto decoded = core::decode_base64(body);
      if (decoded.ok()) return std::move(*decoded);
    }
  }
  // A data URL without a comma or with undecodable base64 also ends up here, and gives no bytes if
  // the reader fails too.
  auto bytes = paint_services().read_asset_file(url);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

namespace {

// Where one layer's tiles go: its area and clip, the tile size and the two
// tile axes, and the SVG text of an SVG image.
struct LayerPlan {
  Rect area, clip;
  CornerRadii clip_radii;
  std::optional<std::string> svg_text;
  // These are the final tile sizes, taken from the axes after rounding, so they can differ from
  // the size the style asked for.
  Pt tw, th;
  TileAxis ax, ay;
};

// None when the layer paints nothing.
std::optional<LayerPlan> plan_background_layer(const BoxRecord& box, const Canvas& canvas,
                                               const BackgroundBoxInputs& in, const BackgroundLayer& layer) {
  if (std::holds_alternative<css::image::None>(layer.image)) return std::nullopt;
  const Rect& bb = in.border_box;
  const Rect origin = background_clip_rect(layer.origin, bb.x, bb.y, bb.width, bb.height, in.borders,
                                           in.paddings.top(), in.paddings.left(), in.content_width, in.content_height);
  Rect area = origin;
  if (layer.attachment == BackgroundAttachment::Fixed) {
    // A fixed layer is positioned against the whole canvas page, while its clip still follows the
    // box.
    area = {Pt(), Pt(), canvas.page_size.width, canvas.page_size.height};
  } else if (layer.attachment == BackgroundAttachment::Local) {
    // A local layer covers the scrolled content, and the edges its origin box includes are added.
    // Content of 200 that scrolls to 500, with padding of 10 above and below, gives 520 for the
    // padding box. Just the height grows, and it never falls below the origin box.
    Pt L = max_pt(in.content_height, in.scroll_content_height);
    if (layer.origin == BackgroundBox::PaddingBox) {
      L = L + in.paddings.top() + in.paddings.bottom();
    } else if (layer.origin == BackgroundBox::BorderBox) {
      L = L + in.borders.top() + in.paddings.top() + in.paddings.bottom() + in.borders.bottom();
    }
    area.height = max_pt(origin.height, L);
  }
  const Rect clip = background_clip_rect(layer.clip, bb.x, bb.y, bb.width, bb.height, in.borders, in.paddings.top(),
                                         in.paddings.left(), in.content_width, in.content_height);
  const CornerRadii clip_radii = background_clip_radii(layer.clip, in.radii, in.borders, in.paddings);

  std::optional<std::string> svg_text;
  if (const auto* img = std::get_if<css::image::Image>(&layer.image))
    svg_text = paint_services().resolve_asset_image(img->source);
  const auto intrinsic = intrinsic_size(layer.image, svg_text);
  // Zero marks an unknown ratio, and the explicit sizes below test for it before they divide.
  float ratio = 0;
  if (intrinsic && intrinsic->first > Pt() && intrinsic->second > Pt())
    ratio = intrinsic->first.to_f32() / intrinsic->second.to_f32();

  Pt tw, th;
  const auto& size = layer.size;
  if (size.kind != BackgroundSize::Kind::Explicit) {
    if (intrinsic && intrinsic->first > Pt() && intrinsic->second > Pt() && area.width > Pt() &&
        area.height > Pt()) {
      const float qx = area.width.to_f32() / intrinsic->first.to_f32();
      const float qy = area.height.to_f32() / intrinsic->second.to_f32();
      // Cover takes the larger scale and contain the smaller. An image of 200 by 100 in an area of
      // 300 by 300 has scales 1.5 and 3, so cover gives 600 by 300 and contain 300 by 150.
      const float s = size.kind == BackgroundSize::Kind::Cover ? std::fmax(qx, qy) : std::fmin(qx, qy);
      tw = max_pt(Pt::from_f32(intrinsic->first.to_f32() * s), Pt());
      th = max_pt(Pt::from_f32(intrinsic->second.to_f32() * s), Pt());
    } else {
      // Without a usable image size there is no ratio to keep, so the tile fills the area.
      tw = max_pt(area.width, Pt());
      th = max_pt(area.height, Pt());
    }
  } else {
    const bool wa = is_auto_like(size.width), ha = is_auto_like(size.height);
    const Pt W = max_pt(css::resolve_length(size.width, area.width, box.font_size, box.root_font_size), Pt());
    const Pt H = max_pt(css::resolve_length(size.height, area.height, box.font_size, box.root_font_size), Pt());
    if (wa && ha) {
      tw = intrinsic ? intrinsic->first : area.width;
      th = intrinsic ? intrinsic->second : area.height;
    } else if (!wa && ha) {
      tw = W;
      // The open side follows the ratio: a width of 100 at ratio 2 gives a height of 50. Without a
      // ratio it takes the image's own height, else the area's.
      th = ratio > 0.0f ? Pt::from_f32(W.to_f32() / ratio) : (intrinsic ? intrinsic->second : area.height);
    } else if (wa) {
      th = H;
      tw = ratio > 0.0f ? Pt::from_f32(H.to_f32() * ratio) : (intrinsic ? intrinsic->first : area.width);
    } else {
      tw = W;
      th = H;
    }
  }
  // The position is resolved against the tile size before any rounding to a whole count. Rounded
  // axes ignore it, and spaced axes use it when fewer than two tiles fit.
  const Pt px = resolve_background_position(box, layer.position.x, area.width, tw);
  const Pt py = resolve_background_position(box, layer.position.y, area.height, th);
  if (!(tw > Pt()) || !(th > Pt())) return std::nullopt;

  // The clip's edges are converted to distances from the area's origin, the system in which tile
  // positions are counted.
  const TileAxis ax = tile_axis(layer.repeat_x, px.to_f32(), max_pt(area.width, Pt()).to_f32(), tw.to_f32(),
                                (clip.x - area.x).to_f32(), (clip.x + clip.width - area.x).to_f32());
  const TileAxis ay = tile_axis(layer.repeat_y, py.to_f32(), max_pt(area.height, Pt()).to_f32(), th.to_f32(),
                                (clip.y - area.y).to_f32(), (clip.y + clip.height - area.y).to_f32());
  if (ax.count == 0 || ay.count == 0) return std::nullopt;
  return LayerPlan{area, clip, clip_radii, std::move(svg_text), Pt::from_f32(ax.extent), Pt::from_f32(ay.extent), ax, ay};
}

}  // namespace

uint64_t background_layer_tile_draws(const BoxRecord& box, const Canvas& canvas, const BackgroundBoxInputs& inputs,
                                     const BackgroundLayer& layer) {
  const std::optional<LayerPlan> plan = plan_background_layer(box, canvas, inputs, layer);
  if (!plan) return 0;
  // Each axis is tested alone first, because spaced and rounded counts are large enough for their
  // product to overflow.
  if (plan->ax.count > kMaxLayerTiles || plan->ay.count > kMaxLayerTiles) return kMaxLayerTiles;
  return std::min(plan->ax.count * plan->ay.count, kMaxLayerTiles);
}

void paint_background_layer(const BoxRecord& box, Canvas& canvas, const BackgroundBoxInputs& in,
                            const BackgroundLayer& layer) {
  // The references below point into this plan, so it has to live until the function returns.
  std::optional<LayerPlan> plan = plan_background_layer(box, canvas, in, layer);
  if (!plan) return;
  const Rect &area = plan->area, &clip = plan->clip;
  const CornerRadii& clip_radii = plan->clip_radii;
  const std::optional<std::string>& svg_text = plan->svg_text;
  const Pt tw = plan->tw, th = plan->th;
  const TileAxis &ax = plan->ax, &ay = plan->ay;

  TileSource src{&layer.image, nullptr};
  if (svg_text) src.svg = paint_services().parse_svg_document(*svg_text, tw, th);
  // A single tile gains nothing from a form. Each count is limited before the multiplication,
  // which keeps the tile number passed on from overflowing.
  if (src.svg && (ax.count > 1 || ay.count > 1))
    use_svg_form(src, *svg_text, tw, th, std::min(ax.count, kMaxLayerTiles) * std::min(ay.count, kMaxLayerTiles));

  // The product is evaluated only once both counts are known to be within the cap.
  const bool tiny_count = ax.count <= kMaxLayerTiles && ay.count <= kMaxLayerTiles &&
                          ax.count * ay.count <= kMaxLayerTiles;
  if (!tiny_count) {
    paint_capped_layer(canvas, src, ax, ay, tw, th, area.x, area.y, clip, clip_radii, layer.blend_mode);
    return;
  }
  const std::vector<float> xs = expand(layer.repeat_x, ax, (clip.x + clip.width - area.x).to_f32(), ax.count);
  const std::vector<float> ys = expand(layer.repeat_y, ay, (clip.y + clip.height - area.y).to_f32(), ay.count);
  if (xs.empty() || ys.empty()) return;
  // Spaced and rounded layers go through one bitmap for the whole clip. If that fails nothing has
  // been painted yet, and the tiles are drawn one by one below.
  const bool raster = layer.repeat_x == BackgroundRepeat::Space || layer.repeat_x == BackgroundRepeat::Round ||
                      layer.repeat_y == BackgroundRepeat::Space || layer.repeat_y == BackgroundRepeat::Round;
  if (raster && rasterise_background_tiles(canvas, layer.image, src.svg.get(), xs, ys, tw, th, area.x, area.y, clip,
                                           clip_radii, layer.blend_mode, layer.repeat_y))
    return;
  canvas.save_state();
  clip_rounded_rect(canvas, clip.x, clip.y, clip.width, clip.height, clip_radii);
  if (layer.blend_mode != 0) canvas.set_blend_mode(canvas::BlendMode(layer.blend_mode));
  // Tiles are drawn row by row, so where they touch, the later one lies on top.
  for (float y : ys)
    for (float x : xs) draw_tile(canvas, src, area.x + Pt::from_f32(x), area.y + Pt::from_f32(y), tw, th);
  canvas.restore_state();
}

// ---------------------------------------------------------------- rasterised tiles

namespace {
uint32_t channel_byte(float v) {
  v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  // NaN passes through the clamp above unchanged, because both comparisons are false.
  if (v != v) v = 0.0f;
  // This rounds half away from zero. The constant is the largest float below 0.5; with 0.5 itself
  // a value just under a half could be rounded up to 1 by the addition.
  float s = std::trunc(v * 255.0f + std::copysign(0.49999997f, v * 255.0f));
  return s > 255.0f ? 255u : uint32_t(s);
}
}  // namespace

uint32_t Rgba::to_packed_rgba8() const {
  // Red is in the lowest byte and alpha in the highest, the order in which fill_row takes the
  // bytes apart. Opaque red is 0xff0000ff.
  return channel_byte(r) | channel_byte(g) << 8 | channel_byte(b) << 16 | channel_byte(a) << 24;
}

uint32_t lerp_packed_rgba8(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  // All four channels are blended alike, alpha included: 10 and 20 at t = 0.5 give 15. A NaN or
  // negative result becomes 0, so t may lie outside 0 to 1.
  for (int shift = 0; shift < 32; shift += 8) {
    const float ca = float((a >> shift) & 255u), cb = float((b >> shift) & 255u);
    const float v = ca + t * (cb - ca);
    float r = std::trunc(v + std::copysign(0.49999997f, v));
    if (!(r >= 0.0f)) r = 0.0f;
    if (r > 255.0f) r = 255.0f;
    out |= uint32_t(r) << shift;
  }
  return out;
}

std::vector<std::pair<ShadingStop, ShadingStop>> hard_stop_pairs(const std::vector<ShadingStop>& stops) {
  std::vector<std::pair<ShadingStop, ShadingStop>> out;
  for (size_t i = 0; i + 1 < stops.size(); ++i) {
    const ShadingStop &s = stops[i], &t = stops[i + 1];
    // Two neighbouring stops at practically one offset make a sudden change of colour. Stops of
    // red at 0 and 0.5 and blue at 0.5 and 1 give one pair, red and blue. Stops of equal colour
    // are no edge, even if their alpha differs.
    if (std::fabs(s.offset - t.offset) <= 1e-6f && !(s.color == t.color)) out.emplace_back(s, t);
  }
  return out;
}

namespace {

// floor/ceil of a float into [lo, hi] as an integer; NaN gives lo.
int64_t clamp_int(float v, int64_t lo, int64_t hi) {
  // The negated test sends NaN to the lower bound, and both bounds are checked before the cast.
  if (!(v >= float(lo))) return lo;
  if (v >= float(hi)) return hi;
  return int64_t(v);
}

void repair_hard_stops(std::vector<uint8_t>& png, const css::image::LinearGradient& g, const std::vector<float>& xs,
                       const std::vector<float>& ys, Pt tile_w, Pt tile_h, Pt area_x, Pt area_y, const Rect& clip) {
  // Stops are resolved along the tile's height, which fits a gradient that runs straight down. The
  // caller checks the angle first.
  const std::vector<ShadingStop> stops = resolve_gradient_stops(g.stops, g.stop_positions, tile_h.to_f32());
  const auto pairs = hard_stop_pairs(stops);
  if (pairs.empty()) return;
  auto decoded = codec::sniff_image(png);
  // If decoding fails here or encoding at the end, the image is left as it was.
  if (!decoded.ok()) return;
  codec::DecodedImage& img = *decoded;
  const int64_t Wp = img.width, Hp = img.height;
  auto pack = [](const ShadingStop& s) { return Rgba{s.color.r, s.color.g, s.color.b, s.alpha}.to_packed_rgba8(); };
  const uint32_t first = pack(stops.front()), last = pack(stops.back());
  const float th = tile_h.to_f32(), tw = tile_w.to_f32();
  auto fill_row = [&](int64_t row, int64_t c0, int64_t c1, uint32_t value) {
    // Rows are checked here but columns are not, so the callers have to pass them already limited
    // to the image's width.
    if (row < 0 || row >= Hp || c0 >= c1) return;
    uint8_t* p = img.pixels.data() + (size_t(row) * size_t(Wp) + size_t(c0)) * 4;
    for (int64_t c = c0; c < c1; ++c, p += 4) {
      p[0] = uint8_t(value);
      p[1] = uint8_t(value >> 8);
      p[2] = uint8_t(value >> 16);
      p[3] = uint8_t(value >> 24);
    }
  };
  for (size_t k = 0; k < ys.size(); ++k) {
    // At 72 per inch a distance in points from the clip's corner is also a distance in pixels, so
    // it can be used directly to find rows.
    const float Y = (area_y + Pt::from_f32(ys[k]) - clip.y).to_f32();
    // The share of the second colour depends on the tile's place in the column: 1/256 for the
    // first, 3/256 for the second, 7/256 for the fourth.
    const float t = float(2 * k + 1) / 256.0f;
    // This is the last pixel row the tile touches, even in part: a height of 33.3 from 0 ends in
    // row 33.
    const int64_t last_row = clamp_int(std::ceil(th + Y), INT32_MIN, INT32_MAX) - 1;
    for (float x : xs) {
      const float X = (area_x + Pt::from_f32(x) - clip.x).to_f32();
      const int64_t c0 = std::max<int64_t>(0, clamp_int(std::floor(X), INT32_MIN, INT32_MAX));
      const int64_t c1 = std::min<int64_t>(Wp, std::max<int64_t>(0, clamp_int(std::ceil(X + tw), INT32_MIN, INT32_MAX)));
      // Each hard edge recolours the row it falls in. Offset 0.5 in a tile 40 high that starts at
      // 10 gives row 30.
      for (const auto& [a, b] : pairs)
        fill_row(clamp_int(std::floor(a.offset * th + Y), INT32_MIN, INT32_MAX), c0, c1,
                 lerp_packed_rgba8(pack(a), pack(b), t));
      // The bottom row blends the last colour towards the first, since the next tile starts over
      // with the first.
      fill_row(last_row, c0, c1, lerp_packed_rgba8(last, first, t));
    }
  }
  auto encoded = codec::encode_png(img.pixels, img.width, img.height);
  if (encoded.ok()) png = std::move(*encoded);
}

}  // namespace

bool rasterise_background_tiles(Canvas& canvas, const css::CssImage& image, const SvgDrawing* svg,
                                const std::vector<float>& xs, const std::vector<float>& ys, Pt tile_w, Pt tile_h,
                                Pt area_x, Pt area_y, const Rect& clip, const CornerRadii& clip_radii,
                                uint8_t blend_mode, BackgroundRepeat repeat_y) {
  // The copy is what gets painted. The original stays unshifted for repair_hard_stops, which works
  // out its rows from it.
  css::CssImage shifted = image;
  const auto* linear = std::get_if<css::image::LinearGradient>(&image);
  if (auto* lg = std::get_if<css::image::LinearGradient>(&shifted); lg && lg->stop_positions) {
    // Every stop with a non-zero length moves by half a point, and stops at zero stay where they
    // are.
    for (auto& p : *lg->stop_positions)
      if (p && p->length != Pt()) p->length = p->length + Pt::from_milli(500);
  }
  // The scratch canvas is just as large as the clip, so each tile is shifted by the clip's origin
  // and what falls outside is lost.
  Canvas scratch(clip.width, clip.height);
  // An SVG goes into the scratch canvas once, as a form that each tile draws.
  const bool svg_form = svg && (xs.size() > 1 || ys.size() > 1);
  if (svg_form) {
    std::optional<std::vector<canvas::Command>> commands =
        svg_form_commands(*svg, tile_w, tile_h, uint64_t(xs.size()) * ys.size());
    // Returning false promises that the target canvas is untouched, so the caller can still draw
    // the tiles itself. The same holds for the failure after rasterising.
    if (!commands) return false;
    scratch.define_form("svg-tile", tile_w, tile_h, std::move(*commands));
  }
  for (float y : ys)
    for (float x : xs) {
      const Pt X = area_x + Pt::from_f32(x) - clip.x, Y = area_y + Pt::from_f32(y) - clip.y;
      if (svg_form) {
        scratch.draw_form(X, Y, tile_w, tile_h, "svg-tile");
      } else if (svg) {
        paint_services().replay_svg_items(*svg, scratch, X, Y);
      } else {
        paint_gradient(scratch, X, Y, tile_w, tile_h, shifted);
      }
    }
  raster::RasterPageOptions options;
  options.dpi = 72;
  options.transparent = true;
  options.assets = paint_services().image_reader();
  auto pngs = raster::rasterize_pages_to_png(std::move(scratch).finish(), options);
  if (!pngs.ok() || pngs->empty()) return false;
  std::vector<uint8_t>& png = (*pngs)[0];
  // The repair is limited to rounded rows of a linear gradient at 180 degrees with explicit stop
  // positions, because it recolours whole horizontal runs of pixels.
  if (repeat_y == BackgroundRepeat::Round && linear && linear->stop_positions &&
      std::fabs(linear->angle_deg - 180.0f) <= 1e-4f)
    repair_hard_stops(png, *linear, xs, ys, tile_w, tile_h, area_x, area_y, clip);
  const std::string uri = png_data_uri(png);
  canvas.save_state();
  clip_rounded_rect(canvas, clip.x, clip.y, clip.width, clip.height, clip_radii);
  if (blend_mode != 0) canvas.set_blend_mode(canvas::BlendMode(blend_mode));
  // The image has the clip's size and goes back to the clip's corner, which undoes the shift
  // applied to the tiles.
  canvas.draw_image(clip.x, clip.y, clip.width, clip.height, uri, false);
  canvas.restore_state();
  return true;
}

}  // namespace miraloten::paint
