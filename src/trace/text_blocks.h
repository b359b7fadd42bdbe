// The text draws of one rendered page read back from its draw commands:
// each DrawString / DrawStringTransformed outside artifacts becomes a
// `TextBlock` with its box on the page, the structure tags open at the draw,
// the owner of the enclosing diagnostic scope and the font markers pending
// at it. Shared by the render-time traces, with the small helpers they all
// use: the owner dict, the 48-character preview and the character counts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "canvas/meta.h"
#include "core/op_value.h"
#include "core/pt.h"
#include "font/faces/registry.h"

namespace miraloten::trace {

// [a, b, c, d, e, f]: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
using TraceMatrix = std::array<float, 6>;

inline constexpr std::string_view kFontFallbackReason = "font.fallback_reason";

struct TextBlock {
  std::string text;
  std::string_view kind;  // "draw_string" or "draw_string_transformed"
  size_t index = 0;
  size_t command_index = 0;
  std::array<float, 4> bbox{};  // x0, y0, x1, y1
  std::string font_name;
  float font_size = 0;
  std::optional<std::string> top_role;
  std::vector<std::string> tag_path;
  canvas::OwnerMeta owner;
  std::optional<std::string> requested_font_name;
  std::optional<std::string> fallback_reason;
};

struct TextBlockScan {
  std::vector<TextBlock> blocks;
  uint64_t artifact_text_blocks_excluded = 0;
  uint64_t draw_form_count = 0;
  uint64_t define_form_count = 0;
  uint64_t untagged_text_blocks = 0;
};

// The matrix of a transform command about the page's top edge (height
// `page_height`); none for any other command.
std::optional<TraceMatrix> transform_command_matrix(const canvas::Command& command, Pt page_height);

// Walks one page's commands (forms are counted, not entered).
TextBlockScan collect_diag_scope_events(std::span<const canvas::Command> commands, Pt page_height,
                                        const font::FontRegistry& fonts);

// Frees a page's commands (a trace done reading them).
inline void release_page_commands(canvas::Page& page) { std::vector<canvas::Command>().swap(page.commands); }

// The height of a page: its own size marker, else the document's.
Pt page_height_of(std::span<const canvas::Command> commands, const canvas::Size& page_size);

// None when the owner has none of selector, dom_path, role, component, tag
// and id; else {"selector", "dom_path", "role", "component", "tag", "id",
// "classes", "label"}.
core::OpValue owner_metadata_dict(const canvas::OwnerMeta& owner);

// The first 48 characters, control characters as spaces, "..." after a
// longer text.
std::string text_preview(std::string_view text);

struct TextTokenStats {
  uint64_t token_count = 0;
  uint64_t single_char_token_count = 0;
  uint64_t longest_token_chars = 0;
  uint64_t char_count = 0;
  uint64_t alpha_char_count = 0;
  uint64_t whitespace_char_count = 0;
  uint64_t uppercase_char_count = 0;
};
TextTokenStats text_token_stats(std::string_view text);

// Saturating counter arithmetic of the traces.
inline void bump(uint64_t& counter, uint64_t n = 1) { counter = n > UINT64_MAX - counter ? UINT64_MAX : counter + n; }

// Characters of a text (an ill-formed byte counts as one).
uint64_t char_count_of(std::string_view text);

}  // namespace miraloten::trace
