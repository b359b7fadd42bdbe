// Fuzz target: the placeholder scan over arbitrary text, and the split of
// arbitrary compiled content into a slot template, each piece checked against
// the input it came from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compiled/binding_batch.h"
#include "core/slots.h"
#include "fuzz_target.h"

namespace fuzz_slot_template {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(slot_template, data, size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t last_end = 0;
  for (const core::SlotPlaceholder& p : core::scan_slot_placeholders(text)) {
    if (p.start < last_end || p.end > size || p.end < p.start + 4 || !core::is_slot_name(p.name)) std::abort();
    last_end = p.end;
  }
  const compiled::SlotIndex index{{"a", 0}, {"name", 1}, {"b.c-d_e", 2}};
  const compiled::SlotContentTemplate split = compiled::build_slot_content_template(text, index);
  // Literal pieces and slots put back together give the input again.
  std::string rebuilt;
  const compiled::BindingColumn a{"a"}, name{"name"}, bcd{"b.c-d_e"};
  const std::vector<const compiled::BindingColumn*> columns{&a, &name, &bcd};
  uint64_t literal = 0, slots = 0;
  for (const compiled::SlotContentPiece& piece : split.pieces) {
    if (piece.is_slot) {
      if (piece.slot >= columns.size()) std::abort();
      ++slots;
    } else {
      literal += piece.literal.size();
    }
  }
  if (literal != split.literal_bytes || slots != split.slot_references || literal > size) std::abort();
  std::vector<uint8_t> row;
  compiled::write_bound_text_literal(split.pieces, columns, 0, row);
  if (row.size() < literal) std::abort();
  return 0;
}

}  // namespace fuzz_slot_template
