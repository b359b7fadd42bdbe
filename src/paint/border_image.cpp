/*
 * Paints a CSS border image over a box. The main path works out the border-image area, the size of
 * the source, the four slices and the four widths, then readies the source and cuts it into nine
 * pieces in a row by row grid. Corners are drawn once each, while edges and the optional middle
 * are first split into tile segments. Every piece drawn goes through one routine, which prefers a
 * flat colour, then a cut-out PNG, then the whole image scaled under a clip. Four-element side
 * arrays run top, right, bottom, left.
 */
#include "paint/border_image.h"

#include <algorithm>
#include <cmath>

#include "codec/png.h"
#include "codec/sniff.h"
#include "paint/background.h"
#include "paint/color_filter.h"
#include "paint/geometry.h"
#include "paint/gradient.h"
#include "paint/services.h"
#include "raster/page.h"

namespace miraloten::paint {

namespace {

namespace img = css::image;


// Turns a float into a count without an undefined cast: NaN, zero and negatives give 0, and
// anything at or above the limit, infinity included, gives the limit.
uint64_t float_count(float v, uint64_t limit) {
  if (!(v > 0.0f)) return 0;
  if (v >= float(limit)) return limit;
  return uint64_t(v);
}


// Paints the gradient on a one-off canvas of w by h and turns its first page into a PNG data URI
// at 300 dpi. On nullopt the caller keeps the gradient itself as the source.
std::optional<std::string> rasterised_gradient(const css::CssImage& g, Pt w, Pt h) {
  Canvas c(w, h);
  paint_gradient(c, Pt(), Pt(), w, h, g);
  raster::RasterPageOptions options;
  options.dpi = 300;
  options.transparent = false;
  auto pngs = raster::rasterize_pages_to_png(std::move(c).finish(), options);
  if (!pngs.ok() || pngs->empty()) return std::nullopt;
  return png_data_uri((*pngs)[0]);
}

// Cuts a raster image along four column and four row lines, given in the same points as iw and ih.
// Any other source, or one that fails to decode, yields nine default pieces, which makes
// draw_border_image_piece fall back to the whole source.
std::array<BorderImagePiece, 9> prepare_pieces(const css::CssImage& source, Pt iw, Pt ih,
                                               const std::array<Pt, 4>& cols, const std::array<Pt, 4>& rows) {
  std::array<BorderImagePiece, 9> pieces{};
  const auto* url = std::get_if<img::Image>(&source);
  if (!url) return pieces;
  const auto asset = paint_services().resolve_asset_reference(url->source);
  if (!asset || asset->kind != "raster_image") return pieces;
  auto decoded = codec::sniff_image(asset->bytes);
  if (!decoded.ok()) return pieces;
  const codec::DecodedImage& im = *decoded;
  const int64_t Wp = im.width, Hp = im.height;
  // From 64 pixels on the longer side, cuts go to the nearest pixel, so neighbours share one
  // boundary. Smaller images round outwards and neighbours may overlap: a cut at pixel 3.3 ends
  // the left piece at 4 and starts the next at 3.
  const bool large = std::max(Wp, Hp) >= 64;
  auto to_px = [&](Pt c, Pt extent, int64_t n, bool end) {
    const float v = c.to_f32() / extent.to_f32() * float(n);
    float r = large ? round_half_away(v) : (end ? std::ceil(v) : std::floor(v));
    // The negated test also sends NaN to 0, so the cast below only sees values from 0 to n.
    if (!(r >= 0.0f)) r = 0.0f;
    if (r > float(n)) r = float(n);
    return int64_t(r);
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      BorderImagePiece& piece = pieces[size_t(r * 3 + c)];
      const int64_t x0 = to_px(cols[size_t(c)], iw, Wp, false), x1 = to_px(cols[size_t(c + 1)], iw, Wp, true);
      const int64_t y0 = to_px(rows[size_t(r)], ih, Hp, false), y1 = to_px(rows[size_t(r + 1)], ih, Hp, true);
      // A slice that covers no pixels keeps its default piece, with neither a colour nor a data
      // URL.
      if (!(x0 < x1 && y0 < y1)) continue;
      const uint8_t* first = im.pixels.data() + (size_t(y0) * size_t(Wp) + size_t(x0)) * 4;
      // Only a fully opaque piece can count as one colour, because the Color built below is given
      // no alpha.
      bool uniform = first[3] == 255;
      for (int64_t y = y0; y < y1 && uniform; ++y)
        for (int64_t x = x0; x < x1 && uniform; ++x) {
          const uint8_t* p = im.pixels.data() + (size_t(y) * size_t(Wp) + size_t(x)) * 4;
          uniform = p[0] == first[0] && p[1] == first[1] && p[2] == first[2] && p[3] == first[3];
        }
      if (uniform) {
        piece.solid = true;
        piece.color = Color{first[0] / 255.0f, first[1] / 255.0f, first[2] / 255.0f};
        continue;
      }
      // The rows are copied into a tightly packed RGBA buffer, since the encoder is given only a
      // width and a height and no stride.
      std::vector<uint8_t> cut;
      cut.reserve(size_t((x1 - x0) * (y1 - y0) * 4));
      for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* row = im.pixels.data() + (size_t(y) * size_t(Wp) + size_t(x0)) * 4;
        cut.insert(cut.end(), row, row + (x1 - x0) * 4);
      }
      auto png = codec::encode_png(cut, uint32_t(x1 - x0), uint32_t(y1 - y0));
      // If encoding fails, data_url stays unset and the piece is drawn from the whole image
      // instead.
      if (png.ok()) piece.data_url = png_data_uri(*png);
    }
  return pieces;
}

}  // namespace

// Gives the single colour of a gradient whose stops are all opaque and equal, wherever they lie.
// Images, gradients without stops and mixed or translucent stops give nullopt.
std::optional<Color> solid_gradient_colour(const css::CssImage& image) {
  const std::vector<ShadingStop>* stops = nullptr;
  if (const auto* l = std::get_if<img::LinearGradient>(&image)) stops = &l->stops;
  if (const auto* r = std::get_if<img::RadialGradient>(&image)) stops = &r->stops;
  if (const auto* c = std::get_if<img::ConicGradient>(&image)) stops = &c->stops;
  if (!stops || stops->empty()) return std::nullopt;
  const Color first = (*stops)[0].color;
  for (const auto& s : *stops)
    if (!(s.alpha >= 0.999999f) || !(s.color == first)) return std::nullopt;
  return first;
}

// Splits an edge that starts at s and is L long into tiles of about size t. An empty edge gives no
// segments, and a tile without size is treated as stretch. Repeat may return tiles that overhang
// both ends, so callers must clip.
std::vector<Segment> border_image_edge_segments(Pt s, Pt L, Pt t, BorderImageRepeat mode) {
  std::vector<Segment> out;
  if (!(L > Pt())) return out;
  if (!(t > Pt()) || mode == BorderImageRepeat::Stretch) return {{s, L}};
  const Pt tp = max_pt(t, Pt::from_f32(0.00001f));
  // Repeat can add a partial tile at each end, which is why the cap test below allows for two more
  // than the ratio. Its negated form also catches NaN.
  const float ratio = L.to_f32() / tp.to_f32();
  // Past the cap the edge is stretched instead of tiled.
  if (!(ratio + 2.0f <= float(kMaxLayerTiles))) return {{s, L}};
  switch (mode) {
    case BorderImageRepeat::Repeat: {
      // Centres one tile, then steps back until a tile starts at or before s. With s = 0, L = 100
      // and t = 30 the start goes 35, 5, -25, and the tiles lie at -25, 5, 35, 65 and 95.
      Pt e = s + half_of(L) - half_of(tp);
      while (e > s) e = e - tp;
      for (const Pt end = s + L; e < end; e = e + tp) out.push_back({e, tp});
      break;
    }
    case BorderImageRepeat::Round: {
      // Resizes the tiles so that a whole number fits, at least one. L = 100 and t = 30 give a
      // ratio of 3.33, so 3 tiles of 33.33.
      const uint64_t n = std::max<uint64_t>(1, float_count(round_half_away(ratio), kMaxLayerTiles));
      const Pt S = Pt::from_f32(L.to_f32() / float(n));
      // Each position comes from its index rather than a running sum, so rounding errors don't
      // build up along the edge.
      for (uint64_t i = 0; i < n; ++i) out.push_back({s + Pt::from_f32(float(i) * S.to_f32()), S});
      break;
    }
    default: {  // space
      // Keeps the tile size and shares the rest as equal gaps, also before the first and after the
      // last tile. L = 100 and t = 30 give 3 tiles and gaps of 10 / 4 = 2.5, with tiles at 2.5, 35
      // and 67.5.
      const uint64_t n = float_count(std::floor(ratio), kMaxLayerTiles);
      // Not even one whole tile fits, so the edge stays empty.
      if (n == 0) break;
      if (n == 1) {
        out.push_back({s + half_of(L - tp), tp});
        break;
      }
      const Pt gap = Pt::from_f32((L.to_f32() - float(n) * tp.to_f32()) / float(n + 1));
      for (uint64_t i = 0; i < n; ++i) out.push_back({s + gap + Pt::from_f32(float(i) * (tp + gap).to_f32()), tp});
      break;
    }
  }
  return out;
}

// Maps the src part of an image sized iw by ih onto dst. Empty rectangles on either side draw
// nothing, which is how zero slices and zero widths drop out.
void draw_border_image_piece(Canvas& canvas, const css::CssImage& source, const BorderImagePiece& piece, Pt iw,
                             Pt ih, const Rect& src, const Rect& dst) {
  if (!(dst.width > Pt()) || !(dst.height > Pt()) || !(src.width > Pt()) || !(src.height > Pt())) return;
  if (auto solid = solid_gradient_colour(source); solid || piece.solid) {
    canvas.set_fill_color(solid ? *solid : piece.color);
    canvas.draw_rect(dst.x, dst.y, dst.width, dst.height);
    return;
  }
  if (piece.data_url) {
    canvas.draw_image(dst.x, dst.y, dst.width, dst.height, *piece.data_url, false);
    return;
  }
  const float kx = dst.width.to_f32() / src.width.to_f32(), ky = dst.height.to_f32() / src.height.to_f32();
  if (!(kx > 0.0f) || !(ky > 0.0f) || !std::isfinite(kx) || !std::isfinite(ky)) return;
  // Places the whole scaled image so that its src part lands on dst, and the clip hides the rest.
  // With src.x = 30, src.width = 30, dst.x = 100 and dst.width = 60, kx is 2 and rx is 40, so the
  // part starts at 40 + 60 = 100.
  const Pt rx = Pt::from_f32(dst.x.to_f32() - src.x.to_f32() * kx);
  const Pt ry = Pt::from_f32(dst.y.to_f32() - src.y.to_f32() * ky);
  const Pt rw = Pt::from_f32(iw.to_f32() * kx), rh = Pt::from_f32(ih.to_f32() * ky);
  canvas.save_state();
  canvas.clip_rect(dst.x, dst.y, dst.width, dst.height);
  if (const auto* url = std::get_if<img::Image>(&source)) {
    canvas.draw_image(rx, ry, rw, rh, url->source, false);
  } else if (const auto* lin = std::get_if<img::LinearGradient>(&source); lin && lin->stops.size() >= 2) {
    // Degrees to radians.
    const float th = lin->angle_deg * 0.017453292f;
    const float s = std::sin(th), c = std::cos(th);
    // Half the length of the CSS gradient line, measured on the unscaled image so that stops given
    // as lengths resolve against the right size.
    const float half = (std::fabs(s * iw.to_f32()) + std::fabs(c * ih.to_f32())) * 0.5f;
    std::vector<ShadingStop> stops = resolve_gradient_stops(lin->stops, lin->stop_positions, 2.0f * half);
    const float L = std::max(half, 1e-6f);
    // Unequal scaling tilts the lines of equal colour, so scaling the two end points would give
    // wrong colours. This vector is the rate of change of the gradient after scaling, and dividing
    // it by its squared length gives the step from the centre to the last stop. At 90 degrees with
    // iw = 100 and kx = 2 that step is 100, half the scaled width.
    const float vx = s / (L * kx), vy = -c / (L * ky);
    const float n2 = vx * vx + vy * vy;
    if (n2 > 1e-12f) {
      // The centre of the full image in canvas coordinates, which may lie outside dst.
      const float cx = (iw.to_f32() * 0.5f - src.x.to_f32()) * kx + dst.x.to_f32();
      const float cy = (ih.to_f32() * 0.5f - src.y.to_f32()) * ky + dst.y.to_f32();
      canvas.shading_fill(canvas::shading::Axial{cx - vx / n2, cy - vy / n2, cx + vx / n2, cy + vy / n2,
                                                 std::move(stops)});
    }
  } else if (!std::holds_alternative<img::LinearGradient>(source)) {
    // Reached by sources that are neither an image nor a linear gradient, such as a radial one
    // that could not be rasterised.
    paint_gradient(canvas, rx, ry, rw, rh, source);
  }
  canvas.restore_state();
}

// Paints the top or bottom edge. Tiles keep the proportions of the slice at the thickness of the
// edge: a 30 by 10 slice on an edge 20 high gives tiles 60 wide before the mode adjusts them.
void paint_border_image_horizontal_edge(Canvas& canvas, const css::CssImage& source, const BorderImagePiece& piece,
                                        Pt iw, Pt ih, const Rect& src, const Rect& dst, BorderImageRepeat mode) {
  if (!(dst.height > Pt()) || !(src.height > Pt())) return;
  const Pt tile = Pt::from_f32(dst.height.to_f32() / src.height.to_f32() * src.width.to_f32());
  canvas.save_state();
  // Cuts off the overhanging end tiles of repeat, which would otherwise run into the corners.
  canvas.clip_rect(dst.x, dst.y, dst.width, dst.height);
  for (const Segment& seg : border_image_edge_segments(dst.x, dst.width, tile, mode))
    draw_border_image_piece(canvas, source, piece, iw, ih, src, Rect{seg.position, dst.y, seg.size, dst.height});
  canvas.restore_state();
}

// The same as the horizontal edge with the axes swapped: the edge's width sets the scale and the
// tiles run downwards.
void paint_border_image_vertical_edge(Canvas& canvas, const css::CssImage& source, const BorderImagePiece& piece,
                                      Pt iw, Pt ih, const Rect& src, const Rect& dst, BorderImageRepeat mode) {
  if (!(dst.width > Pt()) || !(src.width > Pt())) return;
  const Pt tile = Pt::from_f32(dst.width.to_f32() / src.width.to_f32() * src.height.to_f32());
  canvas.save_state();
  canvas.clip_rect(dst.x, dst.y, dst.width, dst.height);
  for (const Segment& seg : border_image_edge_segments(dst.y, dst.height, tile, mode))
    draw_border_image_piece(canvas, source, piece, iw, ih, src, Rect{dst.x, seg.position, dst.width, seg.size});
  canvas.restore_state();
}

// Returns false, with nothing painted, when there is no border image or its source has no usable
// size, and true otherwise.
bool paint_border_image(const BoxRecord& box, const BorderImage* bi, Canvas& canvas, Pt x, Pt y, Pt w, Pt h,
                        const SideWidths& borders) {
  if (!bi) return false;
  // Outsets and the border-image area.
  std::array<Pt, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const auto& o = bi->outsets[size_t(i)];
    // Percentages for top and bottom, the even indices, resolve against the height, the others
    // against the width. Numbers multiply the border width of that side.
    const Pt v = o.kind == css::BorderImageOutsetValue::Kind::Number
                     ? borders.w[size_t(i)] * std::max(o.number, 0.0f)
                     : resolve(box, o.length, (i % 2 == 0) ? h : w);
    out[size_t(i)] = max_pt(v, Pt());
  }
  const Rect area{x - out[3], y - out[0], w + out[3] + out[1], h + out[0] + out[2]};
  // Image size.
  Pt iw, ih;
  if (const auto* url = std::get_if<img::Image>(&bi->source)) {
    const PaintServices& services = paint_services();
    if (auto px = services.resolve_raster_image_asset(url->source)) {
      // CSS pixels to points: an image 200 pixels wide becomes 150 pt.
      iw = Pt::from_f32(float(px->first) * 0.75f);
      ih = Pt::from_f32(float(px->second) * 0.75f);
    } else if (auto svg = services.resolve_asset_image(url->source)) {
      if (auto size = services.svg_background_intrinsic_size(*svg)) {
        iw = size->first;
        ih = size->second;
      }
    }
  } else {
    // A gradient has no size of its own, so it fills the border-image area.
    iw = area.width;
    ih = area.height;
  }
  // An image that resolved neither as raster nor as SVG still has zero size and ends here.
  if (!(iw > Pt()) || !(ih > Pt())) return false;
  // Slices.
  std::array<Pt, 4> sl{};
  for (int i = 0; i < 4; ++i) {
    const auto& s = bi->slices[size_t(i)];
    const Pt axis = (i % 2 == 0) ? ih : iw;
    const float v = std::max(s.value, 0.0f);
    // A number counts image pixels, so 30 becomes 22.5 pt; otherwise the value is a fraction of
    // the axis, so 0.25 of 150 pt is 37.5 pt. The next line keeps the slice within the image.
    const Pt raw = s.kind == css::SliceValue::Kind::Number ? Pt::from_f32(v * 0.75f) : axis * v;
    sl[size_t(i)] = max_pt(min_pt(raw, axis), Pt());
  }
  // Negative when opposite slices overlap, for instance two slices of 60% each. The raw values
  // serve the shortcut test and are clamped to zero further down.
  const Pt mid_w = iw - sl[3] - sl[1], mid_h = ih - sl[0] - sl[2];
  // Widths.
  std::array<Pt, 4> bw{};
  for (int i = 0; i < 4; ++i) {
    const auto& wv = bi->widths[size_t(i)];
    Pt v;
    switch (wv.kind) {
      case css::BorderImageWidthValue::Kind::Auto: v = sl[size_t(i)]; break;
      case css::BorderImageWidthValue::Kind::Number: v = borders.w[size_t(i)] * std::max(wv.number, 0.0f); break;
      default: v = resolve(box, wv.length, (i % 2 == 0) ? area.height : area.width); break;
    }
    bw[size_t(i)] = max_pt(v, Pt());
  }
  // When opposite widths don't fit in the area, all four shrink by one common factor. Left 80 and
  // right 70 in an area 100 wide give f = 0.667, so 53.3 and 46.7. The tiny floor avoids dividing
  // by zero when both widths are zero.
  const float fx = area.width.to_f32() / std::max((bw[3] + bw[1]).to_f32(), 1e-6f);
  const float fy = area.height.to_f32() / std::max((bw[0] + bw[2]).to_f32(), 1e-6f);
  const float f = std::fmin(std::fmin(fx, fy), 1.0f);
  if (f < 1.0f)
    for (Pt& v : bw) v = v * f;
  const Pt inner_x = area.x + bw[3], inner_y = area.y + bw[0];
  const Pt inner_w = area.width - bw[3] - bw[1], inner_h = area.height - bw[0] - bw[2];
  const Pt right_x = area.x + area.width - bw[1], bottom_y = area.y + area.height - bw[2];
  // The one-colour shortcut.
  if (bi->horizontal == BorderImageRepeat::Stretch && bi->vertical == BorderImageRepeat::Stretch && sl[3] > Pt() &&
      sl[1] > Pt() && sl[0] > Pt() && sl[2] > Pt() && mid_w > Pt() && mid_h > Pt()) {
    // One fill can stand for all pieces only if no slice is empty, as an empty slice leaves its
    // part unpainted, and if nothing is tiled, as space leaves gaps.
    if (auto colour = solid_gradient_colour(bi->source)) {
      canvas.set_fill_color(apply_css_filter_to_color(box.filter, *colour));
      if (bi->fill || !(inner_w > Pt()) || !(inner_h > Pt())) {
        canvas.draw_rect(area.x, area.y, area.width, area.height);
      } else {
        // The inner rectangle lies within the outer one, so the even-odd rule leaves it as a hole
        // and the middle stays unpainted.
        append_rect_path(canvas, area.x, area.y, area.width, area.height);
        append_rect_path(canvas, inner_x, inner_y, inner_w, inner_h);
        canvas.fill_even_odd();
      }
      return true;
    }
  }
  // Source preparation.
  css::CssImage source = bi->source;
  if (const auto* url = std::get_if<img::Image>(&bi->source)) {
    const PaintServices& services = paint_services();
    // An SVG is turned into a PNG at its intrinsic size so that it can be cut by pixels. If that
    // fails, the original source stays and is drawn whole under a clip.
    if (auto svg = services.resolve_asset_image(url->source))
      if (auto uri = services.svg_to_png_data_uri(*svg, iw, ih)) source = img::Image{*uri};
  } else if (std::holds_alternative<img::RadialGradient>(bi->source) ||
             std::holds_alternative<img::ConicGradient>(bi->source)) {
    // Linear gradients are left out here because draw_border_image_piece draws them as vector
    // shading.
    if (auto uri = rasterised_gradient(bi->source, iw, ih)) source = img::Image{*uri};
  }
  // The filter must run before prepare_pieces, which takes its colours and pixels from this
  // source.
  source = apply_css_filter_to_paint(box.filter, source);
  const std::array<Pt, 4> cols{Pt(), sl[3], iw - sl[1], iw};
  const std::array<Pt, 4> rows{Pt(), sl[0], ih - sl[2], ih};
  const auto pieces = prepare_pieces(source, iw, ih, cols, rows);
  // Overlapping slices or widths leave a middle of zero size here, which the drawing routines
  // skip.
  const Pt mw = max_pt(mid_w, Pt()), mh = max_pt(mid_h, Pt());
  const Pt iwd = max_pt(inner_w, Pt()), ihd = max_pt(inner_h, Pt());
  auto piece = [&](int i, Rect src, Rect dst) { draw_border_image_piece(canvas, source, pieces[size_t(i)], iw, ih, src, dst); };
  // Corners are scaled to their box once and ignore the repeat modes.
  piece(0, {Pt(), Pt(), sl[3], sl[0]}, {area.x, area.y, bw[3], bw[0]});
  piece(2, {iw - sl[1], Pt(), sl[1], sl[0]}, {right_x, area.y, bw[1], bw[0]});
  piece(8, {iw - sl[1], ih - sl[2], sl[1], sl[2]}, {right_x, bottom_y, bw[1], bw[2]});
  piece(6, {Pt(), ih - sl[2], sl[3], sl[2]}, {area.x, bottom_y, bw[3], bw[2]});
  paint_border_image_horizontal_edge(canvas, source, pieces[1], iw, ih, {sl[3], Pt(), mw, sl[0]},
                                     {inner_x, area.y, iwd, bw[0]}, bi->horizontal);
  paint_border_image_horizontal_edge(canvas, source, pieces[7], iw, ih, {sl[3], ih - sl[2], mw, sl[2]},
                                     {inner_x, bottom_y, iwd, bw[2]}, bi->horizontal);
  paint_border_image_vertical_edge(canvas, source, pieces[3], iw, ih, {Pt(), sl[0], sl[3], mh},
                                   {area.x, inner_y, bw[3], ihd}, bi->vertical);
  paint_border_image_vertical_edge(canvas, source, pieces[5], iw, ih, {iw - sl[1], sl[0], sl[1], mh},
                                   {right_x, inner_y, bw[1], ihd}, bi->vertical);
  if (bi->fill) {
    // The middle tile takes its horizontal scale from the top edge, or from the bottom if the top
    // is empty, and its vertical scale from the left, then the right. With mw = 30, a top slice of
    // 10 and a top width of 20, tiles are 60 wide. With neither edge usable the slice keeps its
    // own size.
    Pt tile_w = mw, tile_h = mh;
    if (bw[0] > Pt() && sl[0] > Pt()) {
      tile_w = mw.mul_f32(bw[0].to_f32() / sl[0].to_f32());
    } else if (bw[2] > Pt() && sl[2] > Pt()) {
      tile_w = mw.mul_f32(bw[2].to_f32() / sl[2].to_f32());
    }
    if (bw[3] > Pt() && sl[3] > Pt()) {
      tile_h = mh.mul_f32(bw[3].to_f32() / sl[3].to_f32());
    } else if (bw[1] > Pt() && sl[1] > Pt()) {
      tile_h = mh.mul_f32(bw[1].to_f32() / sl[1].to_f32());
    }
    // Each axis is capped on its own, but the product can still be too large: 200 columns by 200
    // rows make 40000 tiles.
    std::vector<Segment> columns = border_image_edge_segments(inner_x, iwd, tile_w, bi->horizontal);
    std::vector<Segment> rows_seg = border_image_edge_segments(inner_y, ihd, tile_h, bi->vertical);
    // Past the cap the middle is stretched on both axes.
    if (uint64_t(columns.size()) * rows_seg.size() > kMaxLayerTiles) {
      columns = border_image_edge_segments(inner_x, iwd, tile_w, BorderImageRepeat::Stretch);
      rows_seg = border_image_edge_segments(inner_y, ihd, tile_h, BorderImageRepeat::Stretch);
    }
    canvas.save_state();
    // Repeated tiles overhang the middle as they do on the edges, and without the clip they would
    // paint over the border pieces.
    canvas.clip_rect(inner_x, inner_y, iwd, ihd);
    for (const Segment& c : columns)
      for (const Segment& r : rows_seg) piece(4, {sl[3], sl[0], mw, mh}, {c.position, r.position, c.size, r.size});
    canvas.restore_state();
  }
  return true;
}

}  // namespace miraloten::paint
