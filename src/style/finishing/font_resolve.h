// Font resolution of text styles: the loosely named families of a style
// become concrete names the registry or the standard-14 metrics serve, with
// weight and style folded into the names. Text layout and SVG text share it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "font/faces/registry.h"
#include "style/computed/text_style.h"

namespace miraloten::style {

struct ResolvedFontStack {
  SharedText primary;
  std::vector<SharedText> fallbacks;
  // Aligned with primary followed by fallbacks; null: no restriction.
  std::vector<std::shared_ptr<const css::UnicodeRangeList>> unicode_ranges;

  std::vector<std::string> fallback_names() const;
  // The range lists in the registry's form; empty when no family has one.
  font::CandidateRanges candidate_ranges() const;
  bool has_ranges() const;
};

// Trimmed of Unicode white space, then of '"' and then of '\'' at both ends,
// ASCII lower case.
std::string font_name_key(std::string_view name);

// The bold and/or italic name of a family: the standard-14 variants of
// helvetica, times-roman and courier, else (with a registry) the first
// registered "<family> Bold", ... candidate, else the family itself.
SharedText standard14_variant_name(const font::FontRegistry* registry, const SharedText& family, uint16_t weight,
                                   uint16_t style);

bool is_standard14_alias(std::string_view name);

// The style's families as concrete names; with a registry, families that are
// neither registered nor standard-14 names are dropped ("Helvetica" when none
// is left).
ResolvedFontStack resolve_style_font(const font::FontRegistry* registry, const TextStyle& style);
// The same, shared: kept per thread for the registry's lookup epoch, so that
// a run's style is resolved once however often its words are measured.
std::shared_ptr<const ResolvedFontStack> resolved_style_font(const font::FontRegistry* registry,
                                                             const TextStyle& style);
// The ascent and descent of the style's primary face at `size`
// (registry->ascent_descent of resolved_style_font's primary), kept per
// thread for the registry's lookup epoch; none without a registry.
std::optional<std::pair<Pt, Pt>> primary_ascent_descent(const font::FontRegistry* registry, const TextStyle& style,
                                                        Pt size);
std::optional<SharedText> resolve_style_font_name(const font::FontRegistry* registry, const TextStyle& style);

}  // namespace miraloten::style
