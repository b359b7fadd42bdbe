// The HTML and CSS artifacts that the verification operations audit, read
// from the caller's paths as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace miraloten::a11y {

// The whole file, or the reason it cannot be had: the operating system's
// description ("No such file or directory (os error 2)") or "stream did not
// contain valid UTF-8".
Result<std::string> read_artifact_text(std::string_view path);

}  // namespace miraloten::a11y
