// Plausibility check of an ICC v2/v4 output-intent profile header and tag table.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"

namespace miraloten::codec {

struct IccProfileInfo {
  std::string version;      // major.minor.bugfix, e.g. 4.3.0
  std::string device_class;  // e.g. prtr
  std::string color_space;   // GRAY, RGB or CMYK
  std::string pcs;           // Lab or XYZ
  uint32_t tag_count = 0;
  uint8_t components = 0;  // 1, 3 or 4
};

// The profile's description, or the first failed check's message.
Result<IccProfileInfo, std::string> validate_icc_profile(std::span<const uint8_t> data);

}  // namespace miraloten::codec
