// The computed style as one JSON object for the debug log (the "style" of a
// "css.computed" line): 119 keys, or 120 with "background_paint", in a fixed
// order; enumerated values by name, lengths and shapes as CSS-like texts,
// structured values in the debug text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "css/values/image.h"
#include "css/values/lengths.h"
#include "style/computed/computed_style.h"

namespace miraloten::style {

std::string computed_style_json(const ComputedStyle& style);

// ["a","b"]: each text escaped and quoted; [] for none.
std::string compute_value_json_path(const std::vector<std::string>& texts);
// null, or the text escaped and quoted.
std::string json_string_or_null(std::optional<std::string> text);
// The four lengths separated by single spaces, never collapsed.
std::string write_css_four_lengths(const css::LengthValue& a, const css::LengthValue& b, const css::LengthValue& c,
                                   const css::LengthValue& d);

// Debug texts: Length(Absolute(Pt(I32F32(...)))) for a vertical-align
// length, the record of an image for a background paint, the record of
// anonymous list symbols.
std::string vertical_align_debug_text(const css::LengthValue& length);
std::string css_image_debug_text(const css::CssImage& image);
std::string list_symbols_debug_text(const css::CounterStyleSpec& symbols);
// A text in double quotes with its escapes: \\ \" \t \r \n \0 and \u{..}.
void append_debug_text(std::string& out, std::string_view text);

// The "css.computed" line of one element.
std::string css_computed_line(std::string_view node, const ComputedStyle& style,
                              const std::vector<std::string>& vars_unresolved);

}  // namespace miraloten::style
