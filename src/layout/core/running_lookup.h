// The running element a margin box shows: one page's entry for a name and a
// page position, looked up byte for byte.
#pragma once

#include <string_view>

#include "layout/core/running_content.h"

namespace miraloten::layout {

// The entry stored for the name (same bytes: no trimming, no case folding)
// at the position, or null; never another position's entry. The pointer
// lives as long as the record is neither changed nor dropped.
const RunningElementEntry* find_running_element(const PageRunningContent& record, std::string_view name,
                                                RunningPosition position);

}  // namespace miraloten::layout
