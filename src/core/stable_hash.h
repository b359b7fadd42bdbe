// Content-derived names: SipHash-1-3 with both keys zero, so that equal
// contents get equal names within and across renders and processes.
#pragma once

#include <cstdint>
#include <string_view>

namespace miraloten::core {

uint64_t stable_hash_bytes(std::string_view bytes);

}  // namespace miraloten::core
