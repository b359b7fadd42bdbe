// Image XObjects of existing PDF files: JPEG and PNG data passed through,
// every other image decoded from its samples to RGBA with its soft mask as
// alpha. Images in what the rasteriser does not decode (JPEG 2000, JBIG2,
// CCITT, 16-bit samples, CIE-based and DeviceN spaces) become a grey box.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pdfraster/color.h"
#include "raster/image.h"

namespace miraloten::pdfraster {

struct PdfImage {
  struct Encoded {
    std::string mime;  // "image/jpeg" or "image/png"
    std::vector<uint8_t> bytes;
  };
  struct Pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight alpha
  };
  std::variant<Encoded, Pixels> v;
};

// Nothing means damage the page cannot draw.
std::optional<PdfImage> decode_pdf_image_xobject(const PdfDocument& document, const PdfStream& stream);
// One alpha byte per image pixel, or nothing (the image stays opaque).
std::optional<std::vector<uint8_t>> decode_soft_mask(const PdfDocument& document, const PdfObject& smask,
                                                     uint32_t width, uint32_t height);
std::vector<uint8_t> resample_nearest_gray(const std::vector<uint8_t>& source, uint32_t source_width,
                                           uint32_t source_height, uint32_t target_width, uint32_t target_height);
std::optional<uint8_t> read_sample_scaled(std::span<const uint8_t> data, uint64_t& cursor, uint32_t bits);

// "data:{mime};base64,{...}"; pixels are encoded as PNG first.
std::string image_data_uri(const PdfImage& image);
std::string image_data_uri(std::string_view mime, std::span<const uint8_t> bytes);
// What the canvas would decode from the data URI, without the round trip;
// null when it would decode nothing.
std::shared_ptr<const raster::RasterImage> decoded_image_pixels(PdfImage&& image);

}  // namespace miraloten::pdfraster
