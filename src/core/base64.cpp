#include "core/base64.h"

#include <array>

namespace miraloten::core {

namespace {

// 0..63 for the alphabet, 64 for "=", 255 for anything else.
const std::array<uint8_t, 256>& base64_table() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    t.fill(255);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = uint8_t(i);
    t[uint8_t('=')] = 64;
    return t;
  }();
  return table;
}

Error fail(const char* message) { return Error{message}; }

}  // namespace

Result<std::vector<uint8_t>, Error> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return err(fail("padded input length is not a multiple of four"));
  const auto& table = base64_table();
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t q = 0; q < text.size(); q += 4) {
    const bool last = q + 4 == text.size();
    uint8_t v[4];
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t c = table[uint8_t(text[q + i])];
      if (c == 255) return err(fail("character is outside the selected alphabet"));
      if (c == 64) {
        if (!last) return err(fail("padding is only valid at the end"));
        ++padding;
        v[i] = 0;
      } else {
        if (padding > 0) return err(fail("padding is only valid at the end"));
        v[i] = c;
      }
    }
    if (padding > 2) return err(fail("unexpected padding"));
    uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | v[3];
    if (padding == 2 && (v[1] & 0x0F) != 0) return err(fail("non-zero trailing bits"));
    if (padding == 1 && (v[2] & 0x03) != 0) return err(fail("non-zero trailing bits"));
    out.push_back(uint8_t(bits >> 16));
    if (padding < 2) out.push_back(uint8_t(bits >> 8));
    if (padding < 1) out.push_back(uint8_t(bits));
  }
  return out;
}

std::string encode_base64(std::string_view bytes, std::string_view alphabet, bool pad) {
  const size_t full = bytes.size() / 3, rest = bytes.size() % 3;
  std::string out;
  out.resize(full * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1)));
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t g = 0; g < full; ++g, in += 3) {
    const uint32_t v = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = alphabet[(v >> 6) & 63];
    *o++ = alphabet[v & 63];
  }
  if (rest != 0) {
    const uint32_t v = uint32_t(in[0]) << 16 | (rest == 2 ? uint32_t(in[1]) << 8 : 0);
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = alphabet[(v >> 6) & 63];
    if (pad) {
      if (rest == 1) *o++ = '=';
      *o++ = '=';
    }
  }
  return out;
}

}  // namespace miraloten::core
