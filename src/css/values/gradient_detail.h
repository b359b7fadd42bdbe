// The stop reading shared by the linear and radial gradient readers, over
// arguments handed one by one (a gradient of millions of stops is never
// copied into a list of arguments first). Not for use outside the image
// sources.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "css/values/image.h"

namespace miraloten::css::gradient_detail {

// Calls its argument once per stop argument, in order.
using ArgumentSource = std::function<void(const std::function<void(std::string_view)>&)>;

std::optional<StopReading> read_stops(const ArgumentSource& for_each_argument, bool repeating);

}  // namespace miraloten::css::gradient_detail
