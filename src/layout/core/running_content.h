// Running elements and named strings as the margin boxes of a page see them:
// for every name, the value at each of the four page positions, resolved
// from the markers that the story leaves in the finished pages.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"

namespace miraloten::layout {

// The slot number of a page position in margin-box content.
enum class RunningPosition : uint8_t { Start = 0, First = 1, Last = 2, FirstExcept = 3 };

// A running element on a page: the form holding its drawing, at the size of
// the form's first definition in the document.
struct RunningElementEntry {
  std::string resource_id;
  Pt width;
  Pt height;
  bool operator==(const RunningElementEntry&) const = default;
};

// Indexed by RunningPosition.
using RunningElementSlots = std::array<std::optional<RunningElementEntry>, 4>;
using NamedStringSlots = std::array<std::optional<std::string>, 4>;

struct RunningNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using RunningNameMap = std::unordered_map<std::string, V, RunningNameHash, std::equal_to<>>;

// One page's running content; names are matched byte for byte.
struct PageRunningContent {
  RunningNameMap<RunningElementSlots> running_elements;
  RunningNameMap<NamedStringSlots> named_strings;
  bool operator==(const PageRunningContent&) const = default;
};

// One record per page, in page order. Reads the "__mq_running_element:" and
// "__mq_named_string:" markers of each page's own command list (never inside
// form definitions); a running-element marker counts only when a form of
// its id is defined somewhere in the document. A value set on a page is
// carried to the following pages.
std::vector<PageRunningContent> resolve_running_content(std::span<const canvas::Page> pages);

}  // namespace miraloten::layout
