// The declarations of the text and effects benchmarks: a realistic mix of
// font, text, transform and filter declarations as stylesheets write them.
#pragma once

#include <string_view>
#include <utility>

// Pairs of property name and value text. It is a list and not a map: font-size, transform and
// filter occur twice with different values, so code that keys by name would lose entries. One
// font-size is a var() reference, whose value cannot be known from the declaration alone. The
// views point to string literals and stay valid for the whole run; the array has 30 entries.
inline constexpr std::pair<std::string_view, std::string_view> kTextEffectsMix[] = {
    {"font-family", "\"Helvetica Neue\", Arial, sans-serif"},
    {"font-size", "14px"},
    {"line-height", "1.5"},
    {"font-weight", "600"},
    {"font-style", "italic"},
    {"font", "italic bold 12px/1.5 Georgia, serif"},
    {"letter-spacing", "0.02em"},
    {"text-align", "center"},
    {"text-transform", "uppercase"},
    {"text-decoration", "underline dotted #c00"},
    {"text-indent", "2em"},
    {"white-space", "nowrap"},
    {"word-break", "break-word"},
    {"text-shadow", "0 1px 2px rgba(0, 0, 0, 0.3)"},
    {"vertical-align", "middle"},
    {"hyphens", "auto"},
    {"direction", "rtl"},
    {"transform", "translate(-50%, -50%) rotate(45deg)"},
    {"transform-origin", "left top"},
    {"transform", "scale(1.05)"},
    {"opacity", "0.8"},
    {"filter", "blur(2px) brightness(120%)"},
    {"filter", "drop-shadow(0 2px 4px rgba(0, 0, 0, 0.2))"},
    {"mix-blend-mode", "multiply"},
    {"clip-path", "circle(50% at 50% 50%)"},
    {"will-change", "transform, opacity"},
    {"font-variant", "small-caps"},
    {"text-overflow", "ellipsis"},
    {"font-size", "var(--size)"},
    {"color", "#333"},
};
