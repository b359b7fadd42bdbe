// PNG decoding (every standard colour type and bit depth, Adam7) to 8-bit
// RGBA, and PNG encoding of 8-bit RGBA buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codec/image.h"
#include "core/result.h"

namespace miraloten::codec {

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t color_type = 0;
  uint8_t interlace = 0;  // 0 none, 1 Adam7
};

// Largest filtered data of an image or of one Adam7 pass (1 GiB).
inline constexpr uint64_t kMaxPngFilteredBytes = uint64_t(1) << 30;

// The Paeth predictor of the PNG filter type 4.
inline uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return uint8_t(a);
  if (pb <= pc) return uint8_t(b);
  return uint8_t(c);
}

bool png_depth_is_valid(uint8_t bit_depth, uint8_t color_type);
ImageColorKind png_color_kind(uint8_t color_type);

// Checks the signature and the IHDR chunk.
Result<PngHeader, ImageError> parse_png_header(std::span<const uint8_t> data);

// CRC-32 of data[start, end) against the big-endian value at `end`.
Result<Unit, ImageError> check_png_chunk_crc(std::span<const uint8_t> data, size_t start, size_t end);

// Bytes of filtered data (filter bytes included) of one pass / the whole image.
Result<uint64_t, ImageError> png_pass_data_size(uint8_t bit_depth, uint8_t color_type, uint32_t width, uint32_t height);
Result<uint64_t, ImageError> png_filtered_data_size(const PngHeader& header);

// Decodes a PNG file; with `jpeg` set, decodes the bytes as JPEG instead.
Result<DecodedImage, ImageError> decode_png(std::span<const uint8_t> data, bool jpeg = false);

// Appends one chunk: length, type, data, CRC-32 of type and data.
void write_png_chunk(std::vector<uint8_t>& out, const char type[4], std::span<const uint8_t> data);

// Writes 8-bit RGBA pixels as a colour-type-6 PNG.
Result<std::vector<uint8_t>, ImageError> encode_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height);

// The same PNG with the rows asked for one at a time, top to bottom:
// row(y, out) writes row y's width * 4 bytes. Rows are filtered and
// compressed as they come, so only the finished file grows with the image.
using PngRowSource = std::function<void(uint32_t y, uint8_t* out)>;
Result<std::vector<uint8_t>, ImageError> encode_png_rows(uint32_t width, uint32_t height, const PngRowSource& row);

}  // namespace miraloten::codec
