/*
 * Compares the trimmed word in place, without a lowered copy, and reports unmatched text, empty
 * text included, through NotAMaskMode, not an optional.
 */
#include "css/properties/mask_mode.h"

#include "css/syntax/text.h"

namespace miraloten::css {

MaskMode parse_mask_mode_keyword(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "match-source")) return MaskMode::MatchSource;
  if (ascii_eq_ignore_case(text, "alpha")) return MaskMode::Alpha;
  if (ascii_eq_ignore_case(text, "luminance")) return MaskMode::Luminance;
  return MaskMode::NotAMaskMode;
}

}  // namespace miraloten::css
