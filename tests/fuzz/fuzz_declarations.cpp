// Fuzz target: declaration values through the dispatcher under names drawn
// from the table (two bytes choose the name; a few extra choices give a
// custom property and names outside the table), with the viewport-unit
// rewrite in front (two bytes choose the viewport). A refused declaration
// must leave the record exactly as it was (but for the mask shorthand's
// reset). The whole input also goes through the declaration-list parser and
// the block compile.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "css/properties/declaration_block.h"
#include "css/properties/property_dispatch.h"
#include "css/syntax/declarations.h"
#include "fuzz_target.h"

namespace fuzz_declarations {

using namespace miraloten;
using namespace miraloten::css;

namespace {

const SpecifiedValues& prefilled() {
  static const SpecifiedValues record = [] {
    SpecifiedValues r;
    for (auto [n, v] : {std::pair{"margin", "1px 2px"}, {"border", "1px solid red"}, {"grid-template-columns", "[a] 1fr"},
                        {"list-style", "square"}, {"--x", "2px"}, {"float", "revert-layer"}, {"border-radius", "3px"}})
      dispatch_property_declaration(n, v, r);
    return r;
  }();
  return record;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(declarations, data, size) {
  if (size < 4) return 0;
  const auto rows = supported_properties();
  const size_t choice = (size_t(data[0]) | size_t(data[1]) << 8) % (rows.size() + 3);
  const std::string_view names_outside[] = {"--Fuzz-Var", "Color ", "-webkit-flex"};
  const std::string_view name = choice < rows.size() ? rows[choice].name : names_outside[choice - rows.size()];
  const Pt width = Pt::from_points(int32_t(data[2]) * 8), height = Pt::from_points(int32_t(data[3]) * 8);
  const std::string_view value(reinterpret_cast<const char*>(data) + 4, size - 4);

  std::string rewritten;
  const std::string_view text = rewrite_viewport_text(value, width, height, rewritten) ? rewritten : value;
  SpecifiedValues record = prefilled();
  if (!dispatch_property_declaration(name, text, record)) {
    // The mask shorthand resets its layers (and mark) before it reads, so a
    // refused mask keeps that reset; nothing else may change.
    if (name == "mask" || name == "-webkit-mask") {
      record.mask.reset();
      record.revert_layer.clear(RevertFlag::Mask);
    }
    if (!(record == prefilled())) __builtin_trap();
  }
  if (choice < rows.size() && rows[choice].handler == not_yet_available && !(record == prefilled())) __builtin_trap();
  (void)record.is_empty();

  if (auto list = parse_declaration_list(value); list.ok()) {
    CompiledDeclarationBlock block = compile_declaration_block(list.value(), width, height);
    (void)block.normal.is_empty();
  }
  return 0;
}

}  // namespace fuzz_declarations
