// Per-row binding of a worker's DOM: text slots get the row's values, bound
// elements get the row's HTML as their content.
//
// Each bound element's value is parsed on its own, inside a wrapper whose
// enclosing elements suit the element's tag (a td value is parsed inside
// table, tbody and tr), so that an unclosed tag cannot reach the next slot.
// A value that leaves its wrapper (a stray end tag followed by more content,
// text foster-parented out of a table, a second cell) fails with the slot's
// "failed to materialize" error instead of losing what spilled.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiled/binding_column.h"
#include "compiled/dom_snapshot.h"
#include "core/result.h"

namespace miraloten::compiled {

// Reserved for the wrappers: the position of the bound element in element_slots.
inline constexpr std::string_view kBindingRootAttribute = "data-miraloten-compiler-binding-root";

// The wrapped HTML of bound element `position` whose tag is `tag`.
std::string binding_wrapper_html(std::string_view tag, std::size_t position, std::string_view value);

// The parsed wrappers of one row, walked by next_binding_fragment.
struct BindingFragments {
  const WorkerDom* dom = nullptr;
  std::vector<markup::DomNodeRef> documents;  // one parsed wrapper document per bound element
  std::vector<markup::DomNodeRef> roots;      // the wrapper element found in each, or null
  std::size_t position = 0;
  std::size_t row = 0;                         // the record being bound
  std::span<const std::string> slot_names;     // by slot id, when known
};

// The content (children snapshot) of the next bound element's wrapper, or
// nothing after the last one; "failed to materialize <tag> HTML binding
// fragment for slot {name} of record {row}" when the wrapper was not kept
// as an element or the value spilled out of it.
Result<std::optional<std::vector<markup::DomNodeRef>>> next_binding_fragment(BindingFragments& fragments);

// Binds row `row` of `columns`, one column per slot id (column s holds slot
// s's value for every row). A slot id or row outside the columns is an
// internal failure (the renderer checks them first). On an error the text
// slots may already hold the row while bound elements keep their content.
// Errors name the slot by `slot_names[id]` when given, else by its id.
Result<Unit> bind_compiled_html(WorkerDom& dom, std::span<const BindingColumn> columns, std::size_t row,
                                std::span<const std::string> slot_names = {});
// The same over columns the caller holds elsewhere (checked binding columns).
Result<Unit> bind_compiled_html(WorkerDom& dom, std::span<const BindingColumn* const> columns, std::size_t row,
                                std::span<const std::string> slot_names = {});

}  // namespace miraloten::compiled
