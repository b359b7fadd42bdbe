// Hand-built JPEG streams for decoder tests: segments, simple fixed-length
// Huffman tables and an entropy bit writer with byte stuffing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes soi() { return {0xFF, 0xD8}; }
inline Bytes eoi() { return {0xFF, 0xD9}; }

inline Bytes segment(uint8_t code, const Bytes& payload) {
  size_t len = payload.size() + 2;
  Bytes out = {0xFF, code, uint8_t(len >> 8), uint8_t(len)};
  return out + payload;
}

// DQT with every value equal (8 by default, so that a DC-only block of
// coefficient d becomes samples 128 + d).
inline Bytes dqt(uint8_t id = 0, uint8_t value = 8) {
  Bytes p = {id};
  p.resize(65, value);
  return segment(0xDB, p);
}

// DC table: 12 codes of four bits, code = category. AC table: eight-bit codes
// numbering the valid run/size symbols 0x00..0xFA in increasing order.
inline Bytes ac_symbols() {
  Bytes s;
  for (int v = 0; v < 256; ++v)
    if ((v & 15) <= 10) s.push_back(uint8_t(v));
  return s;
}

inline Bytes dht_payload(uint8_t class_id, const Bytes& counts, const Bytes& symbols) {
  Bytes p = {class_id};
  Bytes c = counts;
  c.resize(16, 0);
  return p + c + symbols;
}

inline Bytes dht_dc(uint8_t id = 0) {
  Bytes counts(16, 0);
  counts[3] = 12;
  Bytes symbols;
  for (int i = 0; i < 12; ++i) symbols.push_back(uint8_t(i));
  return segment(0xC4, dht_payload(uint8_t(id), counts, symbols));
}

inline Bytes dht_ac(uint8_t id = 0) {
  Bytes symbols = ac_symbols();
  Bytes counts(16, 0);
  counts[7] = uint8_t(symbols.size());
  return segment(0xC4, dht_payload(uint8_t(0x10 | id), counts, symbols));
}

struct FrameComponent {
  uint8_t id;
  uint8_t hv;
  uint8_t tq;
};

inline Bytes sof(uint8_t code, uint16_t width, uint16_t height, std::initializer_list<FrameComponent> comps) {
  Bytes p = {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), uint8_t(comps.size())};
  for (const auto& c : comps) p.insert(p.end(), {c.id, c.hv, c.tq});
  return segment(code, p);
}

inline Bytes gray_sof(uint16_t width, uint16_t height, uint8_t code = 0xC0) {
  return sof(code, width, height, {{1, 0x11, 0}});
}

struct ScanEntry {
  uint8_t id;
  uint8_t tables;
};

inline Bytes sos(std::initializer_list<ScanEntry> comps, uint8_t ss = 0, uint8_t se = 63, uint8_t ahal = 0) {
  Bytes p = {uint8_t(comps.size())};
  for (const auto& c : comps) p.insert(p.end(), {c.id, c.tables});
  p.insert(p.end(), {ss, se, ahal});
  return segment(0xDA, p);
}

class BitWriter {
 public:
  void put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((value >> i) & 1);
      if (++n_ == 8) emit();
    }
  }
  // DC difference with the four-bit category code.
  void dc(int32_t diff) {
    int s = category(diff);
    put(uint32_t(s), 4);
    put(extra(diff, s), s);
  }
  // AC symbol (run, size) with its value.
  void ac(int run, int size, int32_t value = 0) {
    put(ac_code(uint8_t((run << 4) | size)), 8);
    if (size) put(extra(value, size), size);
  }
  void eob() { ac(0, 0); }
  // Pads with 1 bits to a byte boundary and returns the data.
  Bytes finish() {
    if (n_) put(0x7F, 8 - n_);
    Bytes out = std::move(out_);
    out_.clear();
    return out;
  }
  static int category(int32_t v) {
    uint32_t a = uint32_t(v < 0 ? -int64_t(v) : v);
    int s = 0;
    while (a) {
      ++s;
      a >>= 1;
    }
    return s;
  }
  static uint32_t extra(int32_t v, int s) { return uint32_t(v >= 0 ? v : v + (int32_t(1) << s) - 1) & ((1u << s) - 1); }
  static uint32_t ac_code(uint8_t symbol) {
    uint32_t index = 0;
    for (uint8_t s : ac_symbols()) {
      if (s == symbol) return index;
      ++index;
    }
    return 0;
  }

 private:
  void emit() {
    out_.push_back(uint8_t(acc_));
    if (uint8_t(acc_) == 0xFF) out_.push_back(0);
    acc_ = 0;
    n_ = 0;
  }
  Bytes out_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

// Entropy data of n sequential DC-only blocks with the given DC values.
inline Bytes dc_only_blocks(std::initializer_list<int32_t> values) {
  BitWriter w;
  int32_t pred = 0;
  for (int32_t v : values) {
    w.dc(v - pred);
    pred = v;
    w.eob();
  }
  return w.finish();
}

// A complete one-component 8x8 sequential image of one DC-only block.
inline Bytes gray_image(int32_t dc = 10) {
  return soi() + dqt() + gray_sof(8, 8) + dht_dc() + dht_ac() + sos({{1, 0x00}}) + dc_only_blocks({dc}) + eoi();
}

// An Adobe APP14 segment with the given colour transform.
inline Bytes adobe(uint8_t transform) { return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform}); }

// A JFIF APP0 segment.
inline const Bytes kJfif = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

}  // namespace jpegtest
