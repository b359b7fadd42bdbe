// Test hook for the declaration compile: declaration lists, one per line,
// each parsed and compiled into its normal and important records in one
// call (the peer benchmark against tinycss2).
#include <cstddef>
#include <string>
#include <string_view>

#include "css/properties/declaration_block.h"
#include "css/syntax/declarations.h"
#include "hook_json.h"

using namespace miraloten;
using namespace miraloten::css;

extern "C" {

// {"blocks": n, "declarations": d, "records_set": r}: r counts the blocks
// whose normal or important record holds something.
char* mqh_css_compile_declaration_blocks(const char* data, size_t len, size_t* out_len) {
  std::string_view all(data, len);
  uint64_t blocks = 0, declarations = 0, set = 0;
  while (!all.empty()) {
    const size_t nl = all.find('\n');
    const std::string_view line = all.substr(0, nl);
    all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
    ++blocks;
    auto list = parse_declaration_list(line);
    if (!list.ok()) continue;
    declarations += list.value().size();
    CompiledDeclarationBlock b = compile_declaration_block(list.value(), Pt::from_points(595), Pt::from_points(842));
    set += !b.normal.is_empty() || !b.important.is_empty();
  }
  return hook_text_out("{\"blocks\":" + std::to_string(blocks) + ",\"declarations\":" + std::to_string(declarations) +
                           ",\"records_set\":" + std::to_string(set) + "}",
                       out_len);
}
}
