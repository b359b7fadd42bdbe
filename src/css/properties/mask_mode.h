// One entry of a mask-mode list.
#pragma once

#include <cstdint>
#include <string_view>

namespace miraloten::css {

// The mask mode byte; NotAMaskMode (255) for any other word.
enum class MaskMode : uint8_t { MatchSource = 0, Alpha = 1, Luminance = 2, NotAMaskMode = 255 };

// "match-source", "alpha" or "luminance", trimmed, ASCII case-insensitive.
MaskMode parse_mask_mode_keyword(std::string_view text);

}  // namespace miraloten::css
