// Slot placeholders: "{{name}}" stretches in text, bound by compiled documents
// and tested by text painting.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace miraloten::core {

struct SlotPlaceholder {
  std::size_t start = 0;   // byte offset of the "{{"
  std::size_t end = 0;     // byte offset just after the "}}"
  std::string_view name;   // view into the scanned text
};

// The placeholders of `text` in order. A name is the text between the braces
// trimmed of Unicode white space: 1 to 64 ASCII letters, digits, ".", "_" or
// "-"; a "{{...}}" whose name does not qualify is skipped. Scanning resumes
// after each "}}" and ends at a "{{" that no "}}" follows.
std::vector<SlotPlaceholder> scan_slot_placeholders(std::string_view text);

// Whether `name` is a valid slot name (as above, already trimmed).
bool is_slot_name(std::string_view name);

}  // namespace miraloten::core
