/*
 * Turns the text of engine options into typed values. The keyword parsers trim and case-fold the
 * input through `lowered`, compare it with fixed spellings, and report anything else through
 * `fail` with a message for the user. The length and colour parsers return an empty optional
 * instead, so their callers must supply the message. No state is kept between calls, so the
 * parsers can be used in any order. Only the output intent parser goes beyond its arguments: it
 * may read a profile from disk.
 */
#include "engine/options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "assets/resolve.h"
#include "core/base64.h"
#include "core/numbers.h"
#include "core/text_tools.h"

namespace miraloten::engine {

namespace {

using i128 = __int128;

std::string lowered(std::string_view text) { return core::fold_ascii_lower(core::trim_unicode_whitespace(text)); }

// Gives the error side alone, which converts to whichever Result the calling parser returns.
Err<Error> fail(std::string message) { return err(Error{std::move(message)}); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr i128 kI128Max = ~(i128(1) << 127);

// An overflowing product has two non-zero factors, so their signs alone tell which end of the
// range to clamp to.
i128 saturating_mul(i128 a, i128 b) {
  i128 out;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? -kI128Max - 1 : kI128Max;
  return out;
}

// A sum can overflow only when both terms have the same sign, so the sign of `a` picks the limit.
i128 saturating_add(i128 a, i128 b) {
  i128 out;
  if (__builtin_add_overflow(a, b, &out)) return a < 0 ? -kI128Max - 1 : kI128Max;
  return out;
}

}  // namespace

std::optional<float> parse_length_text(std::string_view text) {
  const std::string_view t = core::trim_unicode_whitespace(text);
  // The scan takes signs and points wherever they stand; misplaced ones are caught by the digit
  // checks below. "1-2pt" yields the number "1-2" and fails there, while "1e3" stops at "1" and
  // fails on the unit "e3".
  size_t end = 0;
  while (end < t.size() && (is_digit(t[end]) || t[end] == '+' || t[end] == '-' || t[end] == '.')) ++end;
  std::string_view number = t.substr(0, end);
  // Trimming again here allows blanks between number and unit, as in "10 MM".
  const std::string unit = lowered(t.substr(end));
  if (number.empty()) return std::nullopt;
  bool negative = false;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  const size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  // A second point stays in the fraction, so "1.2.3" is refused by its digit check.
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  // Refuses "." and a lone sign, but lets ".5" and "5." through.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  for (char c : whole)
    if (!is_digit(c)) return std::nullopt;
  for (char c : fraction)
    if (!is_digit(c)) return std::nullopt;

  i128 integer = 0;
  for (char c : whole) {
    // Too many whole digits make the text no length, rather than a clamped one.
    if (__builtin_mul_overflow(integer, 10, &integer) || __builtin_add_overflow(integer, c - '0', &integer))
      return std::nullopt;
  }
  const size_t kept = std::min<size_t>(fraction.size(), 9);
  i128 frac = 0, scale = 1;
  for (size_t i = 0; i < kept; ++i) {
    frac = frac * 10 + (fraction[i] - '0');
    scale *= 10;
  }
  // The carry may bring `frac` up to `scale`: 0.9999999995 gives 1000000000 over 1000000000, which
  // the sum below turns into exactly one.
  if (fraction.size() > 9 && fraction[9] >= '5') ++frac;
  // `n` is the value times `scale`: "1.25" gives 1 * 100 + 25 = 125.
  i128 n = saturating_add(saturating_mul(integer, scale), frac);
  if (negative) n = -n;

  // The fraction is the number of milli-points in one unit. Metric units keep 254 as a divisor
  // because 25.4 mm make an inch, so nothing is rounded before the final division.
  int64_t numerator = 0, denominator = 1;
  if (unit.empty() || unit == "pt") numerator = 1000;
  else if (unit == "in") numerator = 72000;
  else if (unit == "px") numerator = 750;
  else if (unit == "mm") numerator = 720000, denominator = 254;
  else if (unit == "cm") numerator = 7200000, denominator = 254;
  else return std::nullopt;
  // For "1.5mm", `n` is 15 and `scale` 10: 15 * 720000 / (10 * 254) is about 4251.97, rounded to
  // 4252 and returned as 4.252 points.
  std::optional<int64_t> milli = core::round_div_i128(saturating_mul(n, numerator), scale * denominator);
  if (!milli) return std::nullopt;
  return static_cast<float>(*milli) / 1000.0f;
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
  const std::string_view t = core::trim_unicode_whitespace(text);
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  Rgb rgb{};
  for (size_t i = 0; i < 3; ++i) {
    // The digit pairs start at offsets 1, 3 and 5, after the '#'. "#FF8000" becomes 1.0, 128/255
    // and 0.
    const int hi = core::hex_digit_value(static_cast<unsigned char>(t[1 + 2 * i]));
    const int lo = core::hex_digit_value(static_cast<unsigned char>(t[2 + 2 * i]));
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return rgb;
}

Result<pdf::OutputColorSpace, Error> parse_color_space_option(std::string_view text) {
  const std::string v = lowered(text);
  if (v == "rgb" || v == "srgb") return pdf::OutputColorSpace::Srgb;
  if (v == "cmyk") return pdf::OutputColorSpace::Cmyk;
  return fail("unsupported color_space: " + std::string(text) + " (expected 'rgb' or 'cmyk')");
}

Result<bool, Error> parse_layout_strategy_option(std::string_view text) {
  const std::string v = lowered(text);
  if (v == "eager") return false;
  if (v == "lazy") return true;
  return fail("invalid layout_strategy '" + std::string(text) + "' (expected 'eager' or 'lazy')");
}

Result<WatermarkLayer, Error> parse_watermark_layer(std::string_view text) {
  const std::string v = lowered(text);
  if (v == "background" || v == "back" || v == "bg") return WatermarkLayer::Background;
  if (v == "overlay" || v == "front" || v == "fg") return WatermarkLayer::Overlay;
  return fail("Invalid watermark layer: " + core::quote_debug_text(text) + ". Expected 'background' or 'overlay'.");
}

Result<WatermarkSemantics, Error> parse_watermark_semantics(std::string_view text) {
  const std::string v = lowered(text);
  if (v == "visual") return WatermarkSemantics::Visual;
  if (v == "artifact") return WatermarkSemantics::Artifact;
  if (v == "ocg") return WatermarkSemantics::Ocg;
  return fail("Invalid watermark semantics: " + core::quote_debug_text(text) +
              ". Expected 'visual', 'artifact', or 'ocg'.");
}

Result<WatermarkKind, Error> parse_watermark_kind(std::string_view text) {
  const std::string v = lowered(text);
  if (v == "text") return WatermarkKind::Text;
  if (v == "html") return WatermarkKind::Html;
  if (v == "image" || v == "img") return WatermarkKind::Image;
  return fail("Invalid watermark kind: " + core::quote_debug_text(text) + ". Expected 'text', 'html', or 'image'.");
}

Result<std::optional<core::PdfVersion>, Error> parse_pdf_version_text(std::string_view text) {
  using V = core::PdfVersion;
  const std::string v = lowered(text);
  // Blank text is a success holding no version, distinct from the error for an unknown one.
  if (v.empty()) return std::optional<V>();
  for (std::string_view s : {"1.6", "16", "pdf1.6", "pdf16"})
    if (v == s) return std::optional<V>(V::V1_6);
  // Whole strings are compared, so a bare "1" means 1.7 while "1.70" is refused.
  for (std::string_view s : {"1.7", "17", "pdf1.7", "pdf17", "1"})
    if (v == s) return std::optional<V>(V::V1_7);
  for (std::string_view s : {"2.0", "20", "pdf2.0", "pdf20", "2"})
    if (v == s) return std::optional<V>(V::V2_0);
  return fail("Invalid pdf_version: " + core::quote_debug_text(text) + ". Expected one of: 1.6, 1.7, 2.0");
}

Result<JitMode, Error> parse_jit_mode(std::string_view text) {
  const std::string v = lowered(text);
  if (v == "off") return JitMode::Off;
  if (v == "plan" || v == "plan-only" || v == "plan_only") return JitMode::Plan;
  if (v == "replay" || v == "plan-and-replay" || v == "plan_and_replay") return JitMode::PlanAndReplay;
  return fail("invalid jit_mode '" + v + "' (expected off, plan, replay)");
}

Result<std::optional<OutputIntentOptions>, Error> parse_output_intent_options(
    const std::optional<std::string>& icc, const std::optional<std::string>& identifier,
    const std::optional<std::string>& info, std::optional<uint8_t> components) {
  if (!icc) {
    // The companion options mean nothing without a profile, so they are refused rather than
    // silently ignored.
    if (identifier || info || components)
      return fail("output intent parameters require output_intent_icc (path or data URI)");
    return std::optional<OutputIntentOptions>();
  }
  OutputIntentOptions intent;
  const std::string& source = *icc;
  if (source.size() >= 5 && source.starts_with("data:")) {
    // The first comma ends the header; later ones belong to the payload.
    const size_t comma = source.find(',');
    if (comma == std::string::npos) return fail("output_intent_icc data URI is missing payload");
    const std::string_view header = std::string_view(source).substr(0, comma);
    const std::string_view payload = std::string_view(source).substr(comma + 1);
    if (header.find("base64") != std::string_view::npos) {
      auto bytes = core::decode_base64(payload);
      if (!bytes.ok())
        return fail("failed to decode base64 output_intent_icc data URI: " + bytes.error().to_string());
      intent.icc_profile = std::move(bytes).value();
    } else {
      intent.icc_profile.assign(payload.begin(), payload.end());
    }
  } else {
    auto bytes = assets::read_asset_file(source);
    if (!bytes.ok()) return fail("failed to read output_intent_icc path " + source + ": " + bytes.error().message);
    intent.icc_profile = std::move(bytes).value();
  }
  // Checked after both branches, so an empty file and an empty payload fail alike.
  if (intent.icc_profile.empty()) return fail("output_intent_icc resolved to empty bytes");
  const uint8_t n = components.value_or(3);
  if (n != 1 && n != 3 && n != 4)
    return fail("output_intent_components must be one of 1, 3, or 4 (got " + std::to_string(n) + ")");
  // A missing identifier becomes "Custom", but one given as blanks is an error.
  const std::string_view id = identifier ? core::trim_unicode_whitespace(*identifier) : std::string_view("Custom");
  if (id.empty()) return fail("output_intent_identifier cannot be empty");
  intent.identifier = std::string(id);
  intent.info = info;
  intent.n_components = n;
  return std::optional<OutputIntentOptions>(std::move(intent));
}

}  // namespace miraloten::engine
