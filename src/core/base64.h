// Standard Base64 (RFC 4648 alphabet, "=" padding required): data URIs carry
// their payloads in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace miraloten::core {

// Why a text is not standard Base64, and the byte index where that showed:
// "padded input length is not a multiple of four" (at the length), "padding
// is only valid at the end", "non-zero trailing bits", "unexpected padding",
// "character is outside the selected alphabet".
struct Base64Error {
  std::string message;
  size_t index = 0;
  // "invalid Base64 at byte {index}: {message}".
  std::string to_string() const;
};

// The decoded bytes of standard Base64 with padding required; white space,
// line breaks and the URL-safe characters are outside the alphabet.
Result<std::vector<uint8_t>, Base64Error> decode_base64(std::string_view text);

// The two alphabets of the encoder: data URIs use the standard one, owner
// fields of page records the URL-safe one.
inline constexpr std::string_view kBase64Standard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kBase64UrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes give four characters, most significant bits first; a final one
// or two bytes give two or three characters, followed by "==" or "=" when
// `pad` is set. `alphabet` must hold 64 characters. Cannot fail.
std::string encode_base64(std::string_view bytes, std::string_view alphabet = kBase64Standard,
                          bool pad = true);

}  // namespace miraloten::core
