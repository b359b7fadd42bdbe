// Image XObjects: DrawImage sources (data: URIs and assets) decoded, cropped
// by their source clip, embedded once per key (JPEG as DCT data, everything
// else as deflated 8-bit samples with an optional soft mask) and placed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

struct EncodedSoftMask {
  std::vector<uint8_t> data;  // deflated alpha samples
  std::string filter = "/FlateDecode";
  uint32_t width = 0, height = 0;
  uint8_t bits_per_component = 8;
};

struct EncodedImage {
  std::vector<uint8_t> data;
  std::optional<EncodedSoftMask> soft_mask;
  std::string colour_space = "/DeviceRGB";
  std::string filter = "/FlateDecode";
  std::optional<std::string> decode;
  uint32_t width = 0, height = 0;
  uint8_t bits_per_component = 8;
  std::optional<ImageCrop> crop;
};

// (media type, bytes) of "data:{header},{payload}"; base64 when the header
// says so.
std::optional<std::pair<std::string, std::vector<uint8_t>>> decode_data_uri(std::string_view text);

std::optional<EncodedImage> load_image_for_pdf(std::span<const uint8_t> bytes, std::optional<std::string_view> media);
std::optional<EncodedImage> decode_clipped_image(std::span<const uint8_t> bytes, std::optional<std::string_view> media,
                                                 const canvas::ImageSourceClip& clip, Pt box_width, Pt box_height);
// Premultiplied RGBA pixels of the rasterisers.
std::optional<EncodedImage> encode_rgba_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);
EncodedSoftMask flate_encode_stream(uint32_t width, uint32_t height, std::span<const uint8_t> alpha);

uint64_t hash_encoded_image(const EncodedImage& image);

// The image's resource name, writing it once per key (and, when identical
// resources are shared, once per content).
PdfResult<std::string> write_image_xobject(PdfWriter& writer, const std::string& key, EncodedImage image);

}  // namespace miraloten::pdf
