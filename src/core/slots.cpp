/*
 * Walks the text once from left to right, trims what lies between each pair of braces and keeps it
 * only if it passes the name check. The results hold views, so the scanned text must outlive them.
 */
#include "core/slots.h"

#include "core/text_tools.h"

namespace miraloten::core {

bool is_slot_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<SlotPlaceholder> scan_slot_placeholders(std::string_view text) {
  std::vector<SlotPlaceholder> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t open = text.find("{{", from);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view name = trim_unicode_whitespace(text.substr(open + 2, close - open - 2));
    if (is_slot_name(name)) out.push_back(SlotPlaceholder{open, close + 2, name});
    // A rejected stretch is skipped whole: "{{a {{b}}" gives the name "a {{b", which fails on its
    // space, and the inner "{{b}}" is not tried again.
    from = close + 2;
  }
  return out;
}

}  // namespace miraloten::core
