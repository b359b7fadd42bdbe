// The value grammars of the engine options that need no Python object:
// length texts, colours, keywords, the PDF version, the document-program
// mode and the output intent. Each gives its value or the option's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pdf_profiles.h"
#include "core/result.h"
#include "engine/builder.h"

namespace miraloten::engine {

// A decimal number (optional sign, at most one point, at least one digit,
// no exponent) and a unit ("", "pt", "in", "px", "mm", "cm"; blanks and case
// ignored) into points: exact decimal arithmetic to milli-points (nine
// fraction digits, the tenth rounding), rounded half away from zero, then
// divided by 1000 as a 32-bit float. None when the text is not a length.
std::optional<float> parse_length_text(std::string_view text);

// Exactly "#RRGGBB" once trimmed (hex digits of either case); none otherwise.
std::optional<Rgb> parse_hex_color(std::string_view text);

// "rgb"/"srgb" or "cmyk".
Result<pdf::OutputColorSpace, Error> parse_color_space_option(std::string_view text);
// "eager" (false) or "lazy" (true).
Result<bool, Error> parse_layout_strategy_option(std::string_view text);
Result<WatermarkLayer, Error> parse_watermark_layer(std::string_view text);
Result<WatermarkSemantics, Error> parse_watermark_semantics(std::string_view text);
// The watermark kind of a watermark spec: "text", "html", "image" or "img".
Result<WatermarkKind, Error> parse_watermark_kind(std::string_view text);
// None when the text is blank (the version stays).
Result<std::optional<core::PdfVersion>, Error> parse_pdf_version_text(std::string_view text);
Result<JitMode, Error> parse_jit_mode(std::string_view text);

// The four output-intent options: none when none is given; the ICC bytes
// from a data: URI (Base64 when its header says so) or from a file.
Result<std::optional<OutputIntentOptions>, Error> parse_output_intent_options(
    const std::optional<std::string>& icc, const std::optional<std::string>& identifier,
    const std::optional<std::string>& info, std::optional<uint8_t> components);

}  // namespace miraloten::engine
