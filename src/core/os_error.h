// The one form in which every operation reports an operating-system error:
// the system's description of the code, alone ("No such file or
// directory"), without the code or the path.
#pragma once

#include <cstring>
#include <string>

namespace miraloten::core {

inline std::string os_error_text(int code) { return std::strerror(code); }

}  // namespace miraloten::core
