// The compile of one declaration block (a rule body or a style attribute)
// into its normal and its !important `SpecifiedValues`, and the rewrite of
// viewport units into points that every declaration passes on its way to the
// dispatcher.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/pt.h"
#include "css/properties/specified_values.h"
#include "css/syntax/syntax.h"

namespace miraloten::css {

struct CompiledDeclarationBlock {
  SpecifiedValues normal;
  SpecifiedValues important;
};

// Normal declarations in order into `normal`, then !important ones in order
// into `important`. Rejected declarations leave no trace; a later one of a
// property replaces an earlier one.
CompiledDeclarationBlock compile_declaration_block(std::span<const Declaration> declarations, Pt viewport_width,
                                                   Pt viewport_height);

// Rewrites the value's viewport units and dispatches the declaration into
// the record; the dispatcher's answer is dropped.
void rewrite_viewport_units(const Declaration& declaration, SpecifiedValues& record, Pt viewport_width,
                            Pt viewport_height);

// The rewrite itself. A number with one of the sixteen viewport units (vw,
// vh, vmin, vmax and their s-, l- and d- forms, any letter case) becomes
// base x number / 100 in points, written with exactly six decimals and "pt".
// A number starts at a digit (or "." and a digit) whose previous byte is not
// a letter, digit, "_" or "-"; a "-" or "+" before it is its sign when the
// byte before the sign is none of those. Quoted runs and unquoted url()
// arguments are copied unchanged. Returns false, leaving `out` alone, when
// nothing is rewritten.
bool rewrite_viewport_text(std::string_view value, Pt viewport_width, Pt viewport_height, std::string& out);

// The number text of the rewrite: v with exactly six decimals, as
// std::to_chars writes it in fixed form with precision 6 (rounded half to
// even on the float's exact value, "-" for any negative sign). Writes at
// most 64 bytes; returns their count, 0 if v cannot be written.
size_t write_fixed6(float v, char* out);

}  // namespace miraloten::css
