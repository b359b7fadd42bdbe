// ToUnicode CMaps: the bfchar and bfrange sections of a font's ToUnicode
// stream, and the lookup of a character code (1 to 4 bytes) in them. Nothing
// else in the CMap is read, and nothing in it makes parsing fail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace miraloten::pdfraster {

// One bfrange: its destination is either start units (UTF-16 units whose last
// unit grows with the code) or a list of texts, one per code. The units or
// texts live in the map's pools.
struct ToUnicodeRange {
  uint32_t first = 0, last = 0;
  uint8_t code_length = 1;
  bool texts = false;
  uint32_t begin = 0, count = 0;  // into unit_pool or text_pool
};

class ToUnicodeMap {
 public:
  // Parses the decoded stream bytes; never fails.
  static ToUnicodeMap parse(std::span<const uint8_t> data);

  bool empty() const { return chars_.empty() && ranges_.empty(); }
  // The text of a code of `length` bytes (1..4): a bfchar entry wins, else the
  // last-read range covering the code decides alone.
  std::optional<std::string> lookup(uint8_t length, uint32_t code) const;
  // Whether any entry (bfchar or bfrange) has codes of 2 bytes or more.
  bool has_multibyte_codes() const;
  bool has_chars() const { return !chars_.empty(); }

  const std::vector<ToUnicodeRange>& ranges() const { return ranges_; }

 private:
  void add_char(uint8_t length, uint32_t code, std::string text);
  void build_index();
  std::optional<std::string> range_text(const ToUnicodeRange& range, uint32_t code) const;

  std::unordered_map<uint64_t, std::string> chars_;  // (length << 32 | code)
  bool multibyte_chars_ = false;
  std::vector<ToUnicodeRange> ranges_;               // in reading order
  std::vector<uint16_t> unit_pool_;
  std::vector<std::string> text_pool_;
  // Per code length: the winning range of each stretch of codes, as sorted
  // stretch starts and the range index (-1: no range) from there on.
  struct Stretches {
    std::vector<uint32_t> starts;
    std::vector<int32_t> range;
  };
  Stretches index_[4];
};

inline std::optional<std::string> to_unicode_lookup(const ToUnicodeMap& map, uint8_t length, uint32_t code) {
  return map.lookup(length, code);
}

// Big-endian 16-bit units; none for an empty or odd-length string.
std::optional<std::vector<uint16_t>> be16_units(std::string_view bytes);
// Empty: empty text; odd length: UTF-8 (lossy); even: UTF-16BE (lossy).
std::string decode_cmap_text(std::string_view bytes);

}  // namespace miraloten::pdfraster
