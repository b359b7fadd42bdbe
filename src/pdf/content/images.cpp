/*
 * Resolves a drawn image to bytes, decodes them, writes an image XObject and emits the operators
 * that place it. draw_image_command drives this: when the writer has no name for the key yet, it
 * loads the source, decodes it whole or clipped, and passes the result to write_image_xobject,
 * which may still reuse an object with the same content hash. An unclipped JPEG keeps its own
 * bytes, while other images are split into a colour and an alpha plane. State between calls lives
 * in the writer's image_names, image_hashes and image_crops. A clipped image's crop has to be
 * stored under the same key as its name, because a later draw decodes nothing and still needs it
 * for placement.
 */
#include "pdf/content/images.h"

#include <chrono>
#include <filesystem>

#include "canvas/image_clip.h"
#include "codec/flate.h"
#include "codec/png.h"
#include "codec/sniff.h"
#include "core/base64.h"
#include "core/stable_hash.h"
#include "core/text_tools.h"
#include "diag/json_string.h"
#include "pdf/content/content_arms.h"
#include "pdf/writer/format.h"

namespace miraloten::pdf {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Only Jpeg changes how load_image_for_pdf embeds an image; Png and Other both go through decoded
// pixels.
enum class SourceKind { Png, Jpeg, Other };

// A declared media type decides alone: "image/webp" gives Other without a look at the bytes. The
// signatures are consulted only when no type is given, as for assets.
SourceKind source_kind(std::span<const uint8_t> bytes, std::optional<std::string_view> media) {
  if (media) {
    if (media->find("png") != std::string_view::npos) return SourceKind::Png;
    if (media->find("jpeg") != std::string_view::npos || media->find("jpg") != std::string_view::npos)
      return SourceKind::Jpeg;
    return SourceKind::Other;
  }
  if (bytes.size() >= 8 && std::equal(bytes.begin(), bytes.begin() + 8, kPngSignature)) return SourceKind::Png;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return SourceKind::Jpeg;
  return SourceKind::Other;
}

// RGB and alpha planes deflated; the alpha becomes a soft mask only when
// some pixel is translucent.
EncodedImage compress_planes(uint32_t width, uint32_t height, std::span<const uint8_t> rgb,
                             std::span<const uint8_t> alpha, bool translucent) {
  EncodedImage out;
  out.data = codec::deflate_zlib_parallel(rgb, 64);
  if (translucent) out.soft_mask = flate_encode_stream(width, height, alpha);
  out.width = width;
  out.height = height;
  return out;
}

// Expects at least width * height * 4 bytes with straight alpha, and callers must ensure that,
// since nothing is checked here. Colours are copied unchanged; premultiplied pixels belong in
// encode_rgba_image instead.
EncodedImage split_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  const size_t n = size_t(width) * height;
  std::vector<uint8_t> rgb(n * 3), alpha(n);
  bool translucent = false;
  for (size_t i = 0; i < n; ++i) {
    rgb[3 * i] = rgba[4 * i];
    rgb[3 * i + 1] = rgba[4 * i + 1];
    rgb[3 * i + 2] = rgba[4 * i + 2];
    alpha[i] = rgba[4 * i + 3];
    // One pixel with alpha 254 is enough to give the image a soft mask.
    translucent = translucent || alpha[i] != 255;
  }
  return compress_planes(width, height, rgb, alpha, translucent);
}

// min(255, (c * 255 + a / 2) / a) for every premultiplied channel c and alpha
// a > 0, at [a * 256 + c]; 0 for a = 0.
const std::vector<uint8_t>& unpremultiply_table() {
  // Filled on first use and shared from then on. For alpha 128 and channel 64 the entry is (64 *
  // 255 + 64) / 128 = 128. A channel above its alpha would exceed the range, so 200 over 100 is
  // held at 255. The loop starts at alpha 1, which leaves the row for 0 at zero and avoids
  // dividing by it.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(65536, 0);
    for (uint32_t a = 1; a < 256; ++a)
      for (uint32_t c = 0; c < 256; ++c) t[a * 256 + c] = uint8_t(std::min<uint32_t>(255, (c * 255u + a / 2) / a));
    return t;
  }();
  return table;
}

// Tries the id as a data URI first, then as an asset. An id that decode_data_uri rejects,
// malformed data URIs included, goes on to the asset lookup. Assets come back without a media
// type, so their kind is read from the bytes.
std::optional<std::pair<std::optional<std::string>, std::vector<uint8_t>>> load_source(const PdfWriter& w,
                                                                                        const std::string& id) {
  if (auto uri = decode_data_uri(id)) return std::make_pair(std::optional(std::move(uri->first)), std::move(uri->second));
  if (!w.assets) return std::nullopt;
  auto bytes = w.assets->read_asset_file(id);
  if (!bytes) return std::nullopt;
  return std::make_pair(std::optional<std::string>(), std::move(*bytes));
}

std::string current_directory_text() {
  // The error_code overload reports failure without throwing; a log detail must not abort the
  // drawing.
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::current_path(ec);
  if (ec) return "<unknown>";
  std::string s = p.string();
  // The text ends up in a JSON log line, so a path that is not valid UTF-8 is replaced.
  return core::is_valid_utf8(s) ? s : "<unknown>";
}

}  // namespace

std::optional<std::pair<std::string, std::vector<uint8_t>>> decode_data_uri(std::string_view text) {
  if (text.size() <= 4 || !text.starts_with("data:")) return std::nullopt;
  const size_t comma = text.find(',');
  // Exactly one comma is accepted; a second one makes the whole text count as no data URI.
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(0, comma);
  const std::string_view payload = text.substr(comma + 1);
  while (header.starts_with("data:")) header.remove_prefix(5);
  // The type ends at the first semicolon, so "data:image/png;base64" gives "image/png". A header
  // without a type gives an empty string, which source_kind still treats as a declared type.
  std::string media(header.substr(0, header.find(';')));
  if (text.substr(0, comma).find("base64") != std::string_view::npos) {
    auto bytes = core::decode_base64(payload);
    if (!bytes.ok()) return std::nullopt;
    return std::make_pair(std::move(media), std::move(*bytes));
  }
  return std::make_pair(std::move(media), std::vector<uint8_t>(payload.begin(), payload.end()));
}

// The filter name and the 8 bits per component come from the struct's defaults, which describe
// exactly what is stored here: deflated single-byte samples.
EncodedSoftMask flate_encode_stream(uint32_t width, uint32_t height, std::span<const uint8_t> alpha) {
  EncodedSoftMask m;
  m.data = codec::deflate_zlib_parallel(alpha, 64);
  m.width = width;
  m.height = height;
  return m;
}

// The bytes are decoded for JPEG too, although its pixels are not used: the decode supplies the
// size and colour kind for the dictionary and turns away data that cannot be read.
std::optional<EncodedImage> load_image_for_pdf(std::span<const uint8_t> bytes, std::optional<std::string_view> media) {
  const SourceKind kind = source_kind(bytes, media);
  auto decoded = codec::sniff_image(bytes);
  if (!decoded.ok()) return std::nullopt;
  if (kind == SourceKind::Jpeg) {
    EncodedImage out;
    out.data.assign(bytes.begin(), bytes.end());
    out.filter = "/DCTDecode";
    out.width = decoded->width;
    out.height = decoded->height;
    switch (decoded->color_kind) {
      case codec::ImageColorKind::Gray:
      case codec::ImageColorKind::GrayAlpha: out.colour_space = "/DeviceGray"; break;
      case codec::ImageColorKind::Cmyk:
        out.colour_space = "/DeviceCMYK";
        // Adobe CMYK JPEGs store inverted ink values. The Decode array swaps the ends of each
        // component's range, so sample 255 reads as 0 and sample 0 as full ink.
        if (decoded->adobe_marker) out.decode = "[1 0 1 0 1 0 1 0]";
        break;
      default: out.colour_space = "/DeviceRGB"; break;
    }
    return out;
  }
  // split_rgba indexes four bytes per pixel without checks, so the buffer size must match first.
  // The product is taken in 64 bits.
  if (uint64_t(decoded->width) * decoded->height * 4 != decoded->pixels.size()) return std::nullopt;
  return split_rgba(decoded->width, decoded->height, decoded->pixels);
}

// Embeds only the pixels the clip leaves. This gives up JPEG pass-through: a clipped JPEG is
// decoded and stored as deflated samples.
std::optional<EncodedImage> decode_clipped_image(std::span<const uint8_t> bytes, std::optional<std::string_view> media,
                                                 const canvas::ImageSourceClip& clip, Pt box_width, Pt box_height) {
  const bool png = media && media->find("png") != std::string_view::npos;
  const bool jpeg = !png && media && (media->find("jpeg") != std::string_view::npos ||
                                      media->find("jpg") != std::string_view::npos);
  // decode_png serves both declared kinds, with its second argument telling it to expect JPEG. Any
  // other type, or none, is sniffed.
  auto decoded = png || jpeg ? codec::decode_png(bytes, jpeg) : codec::sniff_image(bytes);
  if (!decoded.ok()) return std::nullopt;
  auto rect = canvas::image_source_clip_pixels(clip, box_width, box_height, decoded->width, decoded->height);
  // Without a pixel rectangle the whole image is embedded and no crop is set, so it is later
  // placed in the full box.
  if (!rect) return load_image_for_pdf(bytes, media);
  if (uint64_t(rect->width) * rect->height > UINT32_MAX) return std::nullopt;
  std::vector<uint8_t> rgba;
  rgba.reserve(size_t(rect->width) * rect->height * 4);
  for (uint32_t row = rect->y; row < rect->y + rect->height; ++row) {
    // Byte offset of the row's first kept pixel: in an image 100 pixels wide, row 2 and x 10 start
    // at (2 * 100 + 10) * 4 = 840. The next check stops before a row that would run past the
    // decoded pixels.
    const uint64_t start = (uint64_t(row) * decoded->width + rect->x) * 4;
    if (start + uint64_t(rect->width) * 4 > decoded->pixels.size()) return std::nullopt;
    rgba.insert(rgba.end(), decoded->pixels.begin() + start, decoded->pixels.begin() + start + size_t(rect->width) * 4);
  }
  EncodedImage out = split_rgba(rect->width, rect->height, rgba);
  // The full source size is kept beside the rectangle, because placement needs to know which part
  // of the image remained.
  out.crop = ImageCrop{rect->x, rect->y, rect->width, rect->height, rect->image_width, rect->image_height};
  return out;
}

// Refuses a buffer that is not exactly four bytes per pixel, as the loop reads without bounds
// checks.
std::optional<EncodedImage> encode_rgba_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  const uint64_t n = uint64_t(width) * height;
  if (n > UINT32_MAX || rgba.size() != n * 4) return std::nullopt;
  // Un-premultiplied straight into the two planes.
  const uint8_t* table = unpremultiply_table().data();
  std::vector<uint8_t> rgb(n * 3), alpha(n);
  bool translucent = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = rgba.data() + 4 * i;
    // Alpha selects a 256-entry row, so each channel costs one lookup and no division. A fully
    // transparent pixel comes out black.
    const uint8_t* row = table + size_t(p[3]) * 256;
    rgb[3 * i] = row[p[0]];
    rgb[3 * i + 1] = row[p[1]];
    rgb[3 * i + 2] = row[p[2]];
    alpha[i] = p[3];
    translucent = translucent || p[3] != 255;
  }
  return compress_planes(width, height, rgb, alpha, translucent);
}

// Covers what the image object is built from. The crop is left out because it only affects
// placement, so two keys with equal samples can share an object and keep their own crops.
uint64_t hash_encoded_image(const EncodedImage& im) {
  core::SipHasher13 h;
  h.write_u32(im.width);
  h.write_u32(im.height);
  h.write(im.colour_space);
  // The marker ends a string of variable length; without it "ab" followed by "c" would hash like
  // "a" followed by "bc". Sample data is preceded by its length for the same reason.
  h.write_u8(0xFF);
  h.write_u8(im.bits_per_component);
  h.write(im.filter);
  h.write_u8(0xFF);
  h.write_u64(im.decode ? 1 : 0);
  if (im.decode) {
    h.write(*im.decode);
    h.write_u8(0xFF);
  }
  h.write_u64(im.data.size());
  h.write(im.data);
  if (im.soft_mask) {
    h.write_u64(im.soft_mask->data.size());
    h.write(im.soft_mask->data);
  }
  return h.finish();
}

// Looks for the key first and for equal content second. A content match also records the key, so
// its next lookup ends at the first step.
PdfResult<std::string> write_image_xobject(PdfWriter& w, const std::string& key, EncodedImage image) {
  if (auto it = w.image_names.find(key); it != w.image_names.end()) return it->second;
  const uint64_t h = hash_encoded_image(image);
  const bool share = w.options.share_identical_resources;
  if (share)
    if (auto it = w.image_hashes.find(h); it != w.image_hashes.end()) {
      w.image_names.emplace(key, it->second);
      return it->second;
    }
  // Checked before any object id is taken or counter raised, so a refusal leaves the writer's
  // numbering as it was.
  if (image.soft_mask) {
    MQ_TRY(Unit ok, check_transparency_allowed(w, "soft mask"));
    (void)ok;
  }
  // 0 means no mask and is never written out, since /SMask is added only when a mask exists.
  const uint64_t mask_id = image.soft_mask ? reserve_object_ids(w, 1) : 0;
  const uint64_t image_id = reserve_object_ids(w, 1);
  std::string name = "Im" + std::to_string(w.image_counter);
  add_saturating(w.image_counter, 1);
  add_saturating(w.stats.image_bytes, image.data.size() + (image.soft_mask ? image.soft_mask->data.size() : 0));
  if (image.soft_mask) {
    const EncodedSoftMask& m = *image.soft_mask;
    const std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(m.width) + " /Height " +
                             std::to_string(m.height) + " /ColorSpace /DeviceGray /BitsPerComponent " +
                             std::to_string(m.bits_per_component) + " /Interpolate false /Filter " + m.filter;
    MQ_TRY(Unit ok, write_indirect_object(w, mask_id, dict, m.data));
    (void)ok;
  }
  std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                     std::to_string(image.height) + " /ColorSpace " + image.colour_space + " /BitsPerComponent " +
                     std::to_string(image.bits_per_component) + " /Interpolate false /Filter " + image.filter;
  if (image.decode) dict += " /Decode " + *image.decode;
  if (image.soft_mask) dict += " /SMask " + std::to_string(mask_id) + " 0 R";
  if (!image.soft_mask && w.options.profile == PdfProfile::Pdfvt1) dict += " /Intent /RelativeColorimetric";
  MQ_TRY(Unit ok, write_indirect_object(w, image_id, dict, image.data));
  (void)ok;
  // The name becomes known only after both objects are written, so a failed write is not found by
  // later draws.
  w.images.push_back(ResourceEntry{name, image_id});
  w.image_names.emplace(key, name);
  if (share) w.image_hashes.emplace(h, name);
  return name;
}

PdfResult<> draw_image_command(ContentCompile& c, const canvas::cmd::DrawImage& d) {
  PdfWriter& w = c.w;
  std::string key = d.resource_id;
  // The pixels kept depend on the clip and on the box it is measured in, so both go into the key,
  // in thousandths of a point: 1.5 pt becomes "1500". The NUL keeps the suffix apart from the
  // resource id.
  if (d.source_clip) {
    const canvas::ImageSourceClip& k = *d.source_clip;
    key += '\0';
    key += "miraloten-source-clip:";
    for (Pt v : {k.left, k.top, k.right, k.bottom, d.width, d.height}) key += std::to_string(v.to_milli()) + ":";
    key.pop_back();
  }
  std::string name;
  std::optional<ImageCrop> crop;
  if (auto it = w.image_names.find(key); it != w.image_names.end()) {
    name = it->second;
    if (auto cr = w.image_crops.find(key); cr != w.image_crops.end()) crop = cr->second;
  } else {
    const auto start = std::chrono::steady_clock::now();
    std::optional<EncodedImage> image;
    if (auto source = load_source(w, d.resource_id)) {
      std::optional<std::string_view> media;
      if (source->first) media = *source->first;
      image = d.source_clip ? decode_clipped_image(source->second, media, *d.source_clip, d.width, d.height)
                            : load_image_for_pdf(source->second, media);
    }
    const char* span_name = d.source_clip ? "image.decode.crop" : "image.decode";
    if (w.perf_log) {
      w.perf_log->write_span(span_name, std::nullopt,
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!image) {
        const std::pair<std::string_view, uint64_t> counts[] = {{"missing", 1}};
        w.perf_log->write_counts(span_name, std::nullopt, counts);
      } else if (!d.source_clip) {
        const std::pair<std::string_view, uint64_t> counts[] = {
            {"bytes", image->data.size() + (image->soft_mask ? image->soft_mask->data.size() : 0)}};
        w.perf_log->write_counts(span_name, std::nullopt, counts);
      } else {
        // Set against the embedded count, this shows how much the clip saved. With no crop the two
        // are equal.
        const uint64_t source_pixels = image->crop ? uint64_t(image->crop->source_width) * image->crop->source_height
                                                   : uint64_t(image->width) * image->height;
        const std::pair<std::string_view, uint64_t> counts[] = {
            {"source_pixels", source_pixels}, {"embedded_pixels", uint64_t(image->width) * image->height}};
        w.perf_log->write_counts(span_name, std::nullopt, counts);
      }
    }
    // A missing image does not fail the page: the fill colour is emitted in place of the image and
    // success is returned. No name is stored, so the next draw of this key tries again.
    if (!image) {
      if (w.jit_log) {
        std::string line = "{\"type\":\"pdf.image.missing\",\"source\":\"" + diag::write_json_string(d.resource_id);
        if (!d.source_clip) line += "\",\"cwd\":\"" + diag::write_json_string(current_directory_text());
        line += "\"}";
        w.jit_log->write_line(line);
      }
      c.out += fill_color_operator(c.s.fill_color, writer_cmyk(w));
      return Unit{};
    }
    // Copied out before the image is moved into the writer.
    crop = image->crop;
    MQ_TRY(std::string written, write_image_xobject(w, key, std::move(*image)));
    name = std::move(written);
    if (d.source_clip) w.image_crops[key] = crop;
  }
  Pt x = d.x, y = d.y, width = d.width, height = d.height;
  if (crop) {
    // The crop covers part of the source only, so the box is recomputed from the kept rectangle
    // and the full source size; otherwise the remaining pixels would be stretched over the whole
    // box.
    const canvas::ImageExtent e = canvas::scale_image_extent(
        canvas::ImagePixelRect{crop->x, crop->y, crop->width, crop->height, crop->source_width, crop->source_height}, x,
        y, width, height);
    x = e.x;
    y = e.y;
    width = e.width;
    height = e.height;
    if (d.source_clip && d.source_clip->snap_target_origin_to_css_pixel) {
      auto snap = [](Pt v) {
        const int64_t m = v.to_milli();
        // Rounds to the nearest multiple of 750 milli, one CSS pixel of 0.75 pt: 1000 goes to 750
        // and 1125 to 1500. Division truncates towards zero, so negatives are rounded by magnitude
        // and -1125 goes to -1500. Only the origin is snapped; width and height stay.
        const int64_t q = m >= 0 ? (m + 375) / 750 : -((-m + 375) / 750);
        return Pt::from_milli(q * 750);
      };
      x = snap(x);
      y = snap(y);
    }
  }
  std::string& out = c.out;
  out += "q\n";
  append_pdf_length(out, width);
  out += " 0 0 ";
  append_pdf_length(out, height);
  out.push_back(' ');
  append_pdf_length(out, x);
  out.push_back(' ');
  // An image fills the unit square from its lower left corner, so the flip needs the height as
  // well as y.
  append_pdf_milli(out, flip_box_milli(c.H, y, height));
  out += " cm\n/" + name + " Do\nQ\n";
  return Unit{};
}

}  // namespace miraloten::pdf
