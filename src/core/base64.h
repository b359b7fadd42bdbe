// Standard Base64 (RFC 4648 alphabet, "=" padding required): data URIs carry
// their payloads in it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace miraloten::core {

// The decoded bytes, or one of: "padded input length is not a multiple of
// four", "padding is only valid at the end", "non-zero trailing bits",
// "unexpected padding", "character is outside the selected alphabet".
Result<std::vector<uint8_t>, Error> decode_base64(std::string_view text);

}  // namespace miraloten::core
