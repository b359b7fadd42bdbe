// The fixed-geometry binding batch: every page's static commands compiled
// and compressed once into a shared stream, and per row a small uncompressed
// stream with the page's slot texts bound to the row. In template mode the
// row stream is the compiled slot content with the row's values escaped into
// it; in command mode (a slot text in a registered font, or content whose
// placeholders the compile did not write literally) the slot commands are
// bound and compiled for every row.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiled/binding_program.h"
#include "core/engine_error.h"
#include "font/faces/registry.h"
#include "pdf/writer/sink.h"

namespace miraloten::compiled {

class CompiledDocument;

// One piece of a page's slot content: literal bytes or a slot position.
struct SlotContentPiece {
  bool is_slot = false;
  size_t slot = 0;
  std::string literal;
};

struct SlotContentTemplate {
  std::vector<SlotContentPiece> pieces;
  uint64_t slot_references = 0;
  uint64_t literal_bytes = 0;
};

// Splits compiled slot content at its "{{name}}" stretches whose trimmed
// name is a compiled slot.
SlotContentTemplate build_slot_content_template(std::string_view content, const SlotIndex& slot_index);

// Row `row`'s slot content: the literals as they are, each value written as
// the body of a PDF literal string.
void write_bound_text_literal(std::span<const SlotContentPiece> pieces,
                              std::span<const BindingColumn* const> columns, size_t row,
                              std::vector<uint8_t>& out);

// The text with each placeholder of a compiled slot replaced by the row's
// value (raw: the page compile encodes it).
std::string substitute_command_text(std::string_view text, const SlotIndex& slot_index,
                                    std::span<const BindingColumn* const> columns, size_t row);

// Copies of the commands with their texts bound to the row.
std::vector<canvas::Command> apply_bindings_to_commands(std::span<const canvas::Command> commands,
                                                        const SlotIndex& slot_index,
                                                        std::span<const BindingColumn* const> columns,
                                                        size_t row);

// Whether a slot text of the list is drawn in a font the registry resolves.
bool slot_text_uses_registered_font(std::span<const canvas::Command> commands, const font::FontRegistry* registry);

// The batch over `sink`: the finished PDF's byte count.
core::EngineResult<uint64_t> render_compiled_binding_batch(const CompiledDocument& document, size_t rows,
                                                           std::span<const BindingColumn* const> columns,
                                                           pdf::PdfSink sink);

}  // namespace miraloten::compiled
