// JPEG decoder internals shared by the marker loop (jpeg_decoder.cpp), the
// entropy decoder (jpeg_scan.cpp) and reconstruction (jpeg_reconstruct.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/jpeg.h"
#include "parallel/thread.h"

namespace miraloten::codec {

// Natural index of the k-th coefficient in zigzag order (ITU-T T.81 Figure A.6).
inline constexpr std::array<uint8_t, 64> kJpegZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bits resolved by one look-up in a Huffman table; longer codes use the
// per-length ranges.
inline constexpr int kJpegLookupBits = 9;

struct JpegHuffmanTable {
  std::vector<uint8_t> symbols;
  // Indexed by code length 1..16 (index 0 unused).
  std::array<int32_t, 17> min_code{};
  std::array<int32_t, 17> max_code{};
  std::array<int32_t, 17> value_offset{};
  // For the next kJpegLookupBits bits: (code length << 8) | symbol, or 0 when
  // the code is longer than kJpegLookupBits.
  std::array<uint16_t, 1u << kJpegLookupBits> lookup{};
  // For AC decoding: where a code and its extra bits both fit in the next
  // kJpegLookupBits bits, the run, the extended value and the total length
  // (0 when they do not fit).
  struct FastAc {
    int16_t value;
    uint8_t run;
    uint8_t length;
  };
  std::array<FastAc, 1u << kJpegLookupBits> fast_ac{};
};

struct JpegQuantTable {
  bool present = false;
  std::array<uint16_t, 64> values{};  // natural order
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

struct JpegComponent {
  uint8_t id = 0;
  uint8_t h = 1;
  uint8_t v = 1;
  uint8_t quant_selector = 0;
  uint32_t blocks_across = 0;
  uint32_t blocks_down = 0;
  uint32_t padded_blocks_across = 0;
  uint32_t padded_blocks_down = 0;
  // 64 values per block, blocks row-major over the padded grid, each block in
  // natural order. Zero-filled when the frame is read.
  std::unique_ptr<int32_t[], FreeDeleter> coefficients;
  uint64_t coefficient_count = 0;
  // Progressive frames only. Per block, bit k set when AC coefficient k
  // (zigzag order) is nonzero; and per coefficient k, one bit per block in
  // the order of the component's own (non-interleaved) scans, in
  // nonzero_words words per k. Refinement uses them to pass over zero
  // coefficients and to skip blocks inside end-of-band runs without visiting
  // them, so that the work of a scan does not grow with blocks it leaves alone.
  std::unique_ptr<uint64_t[], FreeDeleter> nonzero;
  std::unique_ptr<uint64_t[], FreeDeleter> nonzero_by_coefficient;
  uint64_t nonzero_words = 0;
  std::array<uint8_t, 64> approximation{};  // natural order; 0xFF = not yet coded
  bool scanned = false;
};

struct JpegFrame {
  std::vector<JpegComponent> components;
  uint32_t h_max = 1;
  uint32_t v_max = 1;
  uint32_t mcus_across = 0;
  uint32_t mcus_down = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool progressive = false;
};

struct ScanComponent {
  uint32_t component = 0;  // index into the frame's components
  uint8_t dc_table = 0;
  uint8_t ac_table = 0;
};

struct JpegScan {
  std::array<ScanComponent, 4> components{};
  uint32_t count = 0;
  uint8_t ss = 0;
  uint8_t se = 0;
  uint8_t ah = 0;
  uint8_t al = 0;
};

// The samples of one component: blocks_across * 8 wide (the stride) and
// blocks_down * 8 high, the blocks covering the component's own extent.
struct JpegPlane {
  std::unique_ptr<uint8_t[]> samples;
  size_t stride = 0;
};

// Planes reconstructed while the one scan of a sequential frame was decoded,
// a few rows of blocks at a time, instead of keeping every coefficient until
// EOI. They hold only if each component's quantisation table at EOI is the
// one used; otherwise the scan is decoded again from what is kept here.
struct JpegStreamedScan {
  std::vector<JpegPlane> planes;
  std::vector<std::array<uint16_t, 64>> quant;  // per frame component
  JpegScan scan;
  size_t start = 0;
  std::array<std::optional<JpegHuffmanTable>, 4> dc_tables;
  std::array<std::optional<JpegHuffmanTable>, 4> ac_tables;
  uint32_t restart_interval = 0;
};

struct JpegDecoder {
  std::span<const uint8_t> data;
  std::array<std::optional<JpegHuffmanTable>, 4> dc_tables;
  std::array<std::optional<JpegHuffmanTable>, 4> ac_tables;
  std::array<JpegQuantTable, 4> quant_tables;
  std::optional<JpegFrame> frame;
  uint32_t restart_interval = 0;
  std::optional<uint8_t> adobe_transform;
  bool jfif_seen = false;
  bool scan_decoded = false;
  // Reconstruct a sequential frame's single scan as it is decoded (set by
  // decode_jpeg; off, every coefficient is kept until EOI).
  bool stream_planes = false;
  std::optional<JpegStreamedScan> streamed;
  // The output buffer, allocated and zero-filled by pixel_thread while the
  // scan is decoded (the thread is joined before the buffer goes).
  struct PixelBuffer {
    std::vector<uint8_t> pixels;
    bool ready = false;
  };
  std::unique_ptr<PixelBuffer> pixel_buffer;
  parallel::NativeThread pixel_thread;
};

struct JpegSegment {
  std::span<const uint8_t> payload;
  size_t next = 0;  // position after the segment
};

// Reads the segment whose length field is at length_pos; marker_pos is the
// position of the marker's first 0xFF.
Result<JpegSegment, JpegError> read_jpeg_segment(std::span<const uint8_t> data, size_t length_pos,
                                                 size_t marker_pos);

// Builds a decoding table from one DHT definition; errors name error_offset.
Result<JpegHuffmanTable, JpegError> build_jpeg_huffman_table(std::span<const uint8_t, 16> counts,
                                                             std::span<const uint8_t> symbols,
                                                             uint64_t error_offset);

// The marker loop: reads the whole file up to a valid EOI, decoding every
// scan; the result holds what finish_jpeg_decode needs.
Result<JpegDecoder, JpegError> read_jpeg_to_eoi(std::span<const uint8_t> data, bool stream_planes = false);

// Decodes the entropy-coded data of one validated scan starting at position
// start; returns the position where the entropy data ended (a 0xFF byte).
Result<size_t, JpegError> decode_jpeg_scan(JpegDecoder& decoder, const JpegScan& scan, size_t start);

// Dequantises, transforms, resamples and colour-converts a decoder that has
// reached a valid EOI.
Result<DecodedImage, JpegError> finish_jpeg_decode(JpegDecoder decoder);

// Rounds half away from zero: adds the largest double below 0.5 with the
// value's sign and truncates toward zero.
double jpeg_round(double x);

// The 8x8 sample block of one coefficient block: coefficients and quantiser
// values in natural order, samples written with the given row stride.
void jpeg_reconstruct_block(const int32_t* coefficients, const uint16_t* quant, uint8_t* out, size_t stride);

// One block row of a component: row is the row in the component's block
// grid, blocks its first coefficient block (padded_blocks_across blocks).
// Rows at or beyond blocks_down produce nothing. With clear, the row's
// coefficients are zeroed afterwards.
void jpeg_reconstruct_row(const JpegComponent& c, const uint16_t* quant, int32_t* blocks, uint32_t row,
                          JpegPlane& plane, bool clear);

// For a large enough image, when map workers are allowed, starts the
// decoder's pixel_thread allocating and zero-filling the output buffer.
void jpeg_start_pixel_buffer(JpegDecoder& dec);

// Runs job(i) for i in [0, n): on the map workers when the work is worth the
// threads (work: about how many samples it produces), else in this thread.
void jpeg_for_each(size_t n, uint64_t work, const std::function<void(size_t)>& job);

}  // namespace miraloten::codec
