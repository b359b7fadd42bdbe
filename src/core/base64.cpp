/*
 * Converts between bytes and Base64 text. Decoding is strict: it takes the standard alphabet with
 * full padding, handles plain quads in a fast loop and leaves the first quad that stops it to a
 * slower path, which either finishes the text or names the offending byte. Encoding works with any
 * 64-character alphabet and optional padding, so its output decodes here only with the standard
 * alphabet and padding.
 */
#include "core/base64.h"

#include <array>

namespace miraloten::core {

namespace {

// Both values have a bit in 0xC0 and the sextets 0..63 have none, which lets the decoder test four
// characters at once.
constexpr uint8_t kPad = 64, kOutside = 255;

// 0..63 for the standard alphabet, kPad for "=", kOutside for anything else.
const std::array<uint8_t, 256>& base64_table() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    t.fill(kOutside);
    for (size_t i = 0; i < 64; ++i) t[uint8_t(kBase64Standard[i])] = uint8_t(i);
    t[uint8_t('=')] = kPad;
    return t;
  }();
  return table;
}

Err<Base64Error> fail(const char* message, size_t index) { return err(Base64Error{message, index}); }

}  // namespace

std::string Base64Error::to_string() const {
  return "invalid Base64 at byte " + std::to_string(index) + ": " + message;
}

Result<std::vector<uint8_t>, Base64Error> decode_base64(std::string_view text) {
  const size_t n = text.size();
  if (n % 4 != 0) return fail("padded input length is not a multiple of four", n);
  const auto& table = base64_table();
  // Sized as if there were no padding; the padded path trims it at the end.
  std::vector<uint8_t> out(n / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  uint8_t* o = out.data();
  // Full quads of alphabet characters: the common case, one table load each.
  size_t q = 0;
  for (; q + 4 <= n; q += 4) {
    const uint8_t a = table[in[q]], b = table[in[q + 1]], c = table[in[q + 2]], d = table[in[q + 3]];
    if ((a | b | c | d) & 0xC0) break;  // "=" or outside: looked at below
    // "TWFu" gives 19, 22, 5, 46, which join to 0x4D616E, the bytes of "Man".
    const uint32_t bits = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
    o[0] = uint8_t(bits >> 16);
    o[1] = uint8_t(bits >> 8);
    o[2] = uint8_t(bits);
    o += 3;
  }
  // Also the exit for empty input, which decodes to no bytes.
  if (q == n) return out;
  // The quad at q holds "=" or a character outside the alphabet.
  const uint8_t v[4] = {table[in[q]], table[in[q + 1]], table[in[q + 2]], table[in[q + 3]]};
  const bool last = q + 4 == n;
  // Goes left to right, so the leftmost problem is usually reported. Reaching padding always ends
  // the function, by an error or by the final bytes.
  for (size_t i = 0; i < 4; ++i) {
    if (v[i] == kOutside) return fail("character is outside the selected alphabet", q + i);
    if (v[i] != kPad) continue;
    if (i < 2) return fail("unexpected padding", q + i);
    if (i == 2) {
      // "==" ends the text and leaves one byte.
      if (!last || v[3] != kPad) {
        // A character outside the alphabet after the "=" is reported first.
        if (v[3] == kOutside) return fail("character is outside the selected alphabet", q + 3);
        return fail("padding is only valid at the end", q + 2);
      }
      // The second sextet's low four bits fall outside the single byte, so they must be zero:
      // "TQ==" (19, 16) gives "M", while "TR==" (19, 17) is rejected. Each byte string thus has
      // one accepted spelling.
      if (v[1] & 0x0F) return fail("non-zero trailing bits", q + 1);
      *o++ = uint8_t(v[0] << 2 | v[1] >> 4);
    } else {
      if (!last) return fail("padding is only valid at the end", q + 3);
      // Two bytes use 16 of the 18 bits, so the third sextet's low two must be zero. "TWE=" (19,
      // 22, 4) gives "Ma".
      if (v[2] & 0x03) return fail("non-zero trailing bits", q + 2);
      *o++ = uint8_t(v[0] << 2 | v[1] >> 4);
      *o++ = uint8_t(v[1] << 4 | v[2] >> 2);
    }
    out.resize(size_t(o - out.data()));
    return out;
  }
  // Not reachable while the mask test and the two marker values agree, since the fast loop stops
  // early only on a marker.
  internal_failure("base64: a stopping quad without padding or an outside character");
}

// The alphabet must hold at least 64 characters, because it is indexed by 0..63 without a check.
std::string encode_base64(std::string_view bytes, std::string_view alphabet, bool pad) {
  const size_t full = bytes.size() / 3, rest = bytes.size() % 3;
  std::string out;
  // A remainder of one or two bytes needs two or three characters without padding: 10 bytes take
  // 16 characters padded and 14 unpadded.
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
    // Absent bytes count as zero, which leaves the unused trailing bits zero as the decoder
    // demands.
    const uint32_t v = uint32_t(in[0]) << 16 | (rest == 2 ? uint32_t(in[1]) << 8 : 0);
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = alphabet[(v >> 6) & 63];
    if (pad) {
      // One leftover byte gets two "=", two leftover bytes get one.
      if (rest == 1) *o++ = '=';
      *o++ = '=';
    }
  }
  return out;
}

}  // namespace miraloten::core
