// Fixed-geometry binding: the slot text commands of a compiled document's
// pages, split once from the static commands and wrapped with the state each
// needs to be drawn on its own, and the check of a caller's binding columns
// against the compiled slot names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/command.h"
#include "compiled/binding_column.h"
#include "core/engine_error.h"
#include "core/result.h"

namespace miraloten::compiled {

// Slot name -> its position in the compiled slot list (exact bytes).
using SlotIndex = std::unordered_map<std::string, size_t>;

struct BindingProgramPage {
  std::vector<canvas::Command> static_commands;  // the page less its slot text commands
  std::vector<canvas::Command> slot_commands;    // each slot text wrapped with its state
  uint64_t slot_occurrences = 0;                 // known placeholders in the slot texts
};

struct BindingProgram {
  std::vector<BindingProgramPage> pages;
  SlotIndex slot_index;
  uint64_t static_command_total = 0;
  uint64_t slot_command_total = 0;
};

// The text of a DrawString or DrawStringTransformed, else null.
const std::string* drawn_text(const canvas::Command& command);

// A text command with a placeholder, or a form definition holding one at
// any depth.
bool contains_slot_placeholder(const canvas::Command& command);

// The program of `pages` for the sorted, distinct `slot_names`. Fails only
// on a placeholder inside a form body.
Result<BindingProgram> compile_binding_slots(std::span<const canvas::Page> pages,
                                             std::span<const std::string> slot_names);

// The caller's columns in slot order, each a view of the caller's column.
struct CheckedColumns {
  std::vector<const BindingColumn*> columns;
  size_t rows = 0;
};

// Errors: `no_slot_message` as an invalid configuration without slots; a
// missing column, a column of another length or a name mismatch as invalid
// configurations; no rows as "no documents provided to merge".
core::EngineResult<CheckedColumns> check_binding_columns(std::span<const std::string> slot_names,
                                                         const BindingColumns& bindings,
                                                         std::string_view no_slot_message);

// ["a", "b"]: each name quoted with its quotes, backslashes and control
// characters escaped.
std::string format_name_list(std::span<const std::string_view> names);

}  // namespace miraloten::compiled
