// zlib streams: the strict inflater and the deterministic parallel deflater.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace miraloten::codec {

struct InflateError {
  std::string message;
  uint64_t offset = 0;
  // "invalid DEFLATE stream at byte {}: {}"
  std::string to_string() const {
    return "invalid DEFLATE stream at byte " + std::to_string(offset) + ": " + message;
  }
};

// Output limit the PDF reader passes for FlateDecode streams (512 MiB).
inline constexpr uint64_t kFlateDecodeLimit = uint64_t(512) << 20;

// Decodes a whole zlib stream; an output longer than `limit` bytes is an error.
Result<std::vector<uint8_t>, InflateError> inflate_zlib(std::span<const uint8_t> data, uint64_t limit);

// Decodes the zlib stream at the start of `data` and ignores what follows its
// Adler-32 (PNG image data padded or followed by further IDAT bytes, which
// other decoders accept). A stream that fails gives inflate_zlib's error.
Result<std::vector<uint8_t>, InflateError> inflate_zlib_prefix(std::span<const uint8_t> data, uint64_t limit);

// The data of a PDF FlateDecode stream: the zlib stream at the start of
// `data`, where bytes after the final DEFLATE block are accepted (end-of-line
// bytes, padding or junk that other readers ignore). The Adler-32 is checked
// when the bytes after the final block hold more than white space (a stream
// whose checksum is left out and replaced by an end of line is read); a
// stream that fails gives inflate_zlib's error.
Result<std::vector<uint8_t>, InflateError> inflate_zlib_stream(std::span<const uint8_t> data, uint64_t limit);

// A canonical Huffman decoding table. Codes are read least significant bit
// first; a 10-bit lookup resolves short codes at once and the per-length
// counts resolve the rest canonically.
struct HuffmanDecodeTable {
  static constexpr int kFastBits = 10;
  uint8_t max_length = 0;
  std::array<uint16_t, 16> counts{};      // codes of each length
  std::vector<uint16_t> symbols;          // symbols sorted by (length, symbol)
  std::array<uint16_t, 1 << kFastBits> fast{};  // symbol | length << 9 for codes of up to 10 bits; 0 = slow path
};

// Builds the table for one code length per symbol (0 = no code). Fails with
// "Huffman code length exceeds 15 bits", "oversubscribed Huffman alphabet" or
// "Huffman alphabet has no symbols". Incomplete codes are accepted.
Result<HuffmanDecodeTable, std::string> build_huffman_decode_table(std::span<const uint8_t> lengths);

// The fixed literal/length and distance tables, built once per process.
struct FixedHuffmanTables {
  HuffmanDecodeTable literal;
  HuffmanDecodeTable distance;
};
const FixedHuffmanTables& fixed_huffman_tables();

// Compresses into a complete zlib stream; the bytes depend only on the input
// and the effort, never on the number of worker threads.
std::vector<uint8_t> deflate_zlib_parallel(std::span<const uint8_t> data, uint32_t effort);

// A zlib stream made piece by piece, byte for byte the stream that
// deflate_zlib_parallel gives for the whole input, whose length is known from
// the start. Input is coded a batch of ranges at a time on the workers, and
// the compressed bytes go to the sink as they are made, so memory holds one
// batch, not the whole input nor the whole output.
class ZlibStreamWriter {
 public:
  using Sink = std::function<void(std::span<const uint8_t>)>;
  ZlibStreamWriter(uint64_t total_length, uint32_t effort, Sink sink);
  // Appends input; all of it together must be exactly the announced length.
  void write(std::span<const uint8_t> data);
  // After the last input: the rest of the stream and its Adler-32.
  void finish();

 private:
  void code_batch();
  uint64_t total_;
  uint32_t effort_;
  Sink sink_;
  size_t batch_ranges_;
  std::vector<std::pair<size_t, size_t>> ranges_;
  size_t next_range_ = 0;
  uint64_t received_ = 0;
  std::vector<uint8_t> pending_;  // the window before the next range, then the input not yet coded
  size_t kept_ = 0;               // bytes of that window
  std::vector<uint8_t> bits_;     // coded bits not yet handed on (less than one byte after a batch)
  uint64_t bit_len_ = 0;
  uint32_t adler_ = 1;
};

// A zlib stream coded while its input is still being made, byte for byte
// the stream that deflate_zlib_parallel gives for the whole input at the same
// effort. Each 128 KiB range is handed to a worker thread as soon as it is
// complete and more input follows it (so it is not the last); the rest is
// coded by finish. The workers live within the coder: its end joins them.
class ZlibRangeCoder {
 public:
  explicit ZlibRangeCoder(uint32_t effort);
  ~ZlibRangeCoder();
  ZlibRangeCoder(const ZlibRangeCoder&) = delete;
  ZlibRangeCoder& operator=(const ZlibRangeCoder&) = delete;
  // Appends input.
  void append(std::span<const uint8_t> data);
  // How much input has been appended.
  size_t size() const { return handed_ + input_.size(); }
  // The stream of `whole`, whose first size() bytes must be the input
  // appended so far: the rest of it is appended and coded. None (and the
  // coder spent) when the appended input is not a prefix of `whole`.
  std::optional<std::vector<uint8_t>> finish(std::span<const uint8_t> whole);

  struct Shared;

 private:
  void hand_over(size_t count);
  uint32_t effort_;
  std::vector<uint8_t> input_;  // the input after the ranges handed over
  std::vector<uint8_t> window_; // the last 32 KiB handed over
  size_t handed_ = 0;           // input handed over as whole ranges
  std::shared_ptr<Shared> shared_;
};

// One LZ77 token of a range: a literal byte or a (length, distance) match.
struct Lz77Token {
  uint8_t kind = 0;  // 0 literal, 1 match
  uint8_t literal = 0;
  uint16_t length = 0;
  uint16_t distance = 0;
};

// Lazy matching of data[start, end); matches reach back at most 32 KiB,
// into the input before start too.
std::vector<Lz77Token> lz77_match_chunk(std::span<const uint8_t> data, size_t start, size_t end, uint32_t effort);

// (0, size), (size, 2 size), ... ending at length; (0, 0) for length 0.
std::vector<std::pair<size_t, size_t>> split_ranges(size_t length, size_t size);

// What deflate_with_mode hands back: the bytes to store, the payload's
// length before compression, and whether the bytes are a zlib stream.
struct DeflatedPayload {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  size_t raw_length = 0;
  bool compressed = false;
};

// Compresses a page payload as the writer's options ask: a copy when
// compression is off or the payload is under `min_size`, else a zlib stream
// at effort 64 (compact, or under 4096 bytes) or 4.
DeflatedPayload deflate_with_mode(std::span<const uint8_t> payload, bool compress, size_t min_size, bool compact);

// deflate_with_mode's choice and zlib stream, made into `out` (emptied
// first; its storage serves the next call): true when `out` holds the
// stream, false when the payload is to be stored as it is (`out` is then
// left empty). Spares a page its allocations and copies.
bool deflate_with_mode_into(std::span<const uint8_t> payload, bool compress, size_t min_size, bool compact,
                            std::vector<uint8_t>& out);

}  // namespace miraloten::codec
