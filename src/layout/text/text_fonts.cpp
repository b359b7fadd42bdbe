/*
 * Records in the canvas metadata why a run is drawn in another font than the one requested, and
 * records nothing when all three names agree.
 */
#include "layout/text/text_fonts.h"

#include <array>

#include "canvas/canvas.h"
#include "core/text_tools.h"

namespace miraloten::layout {

void emit_font_fallback_markers(canvas::Canvas& canvas, const font::FontRegistry* registry,
                                std::string_view requested, std::string_view actual, std::string_view resolved) {
  if (requested == actual && actual == resolved) return;
  canvas.meta("font.requested_name", requested);
  const bool known = requested == resolved || (registry && registry->find_face(requested) != nullptr) ||
                     is_standard14_alias(requested);
  // A known family drawn under its resolved name counts as variant_resolution; drawn in yet
  // another font it counts as glyph_fallback.
  const bool same = actual == resolved;
  const char* reason = known ? (same ? "variant_resolution" : "glyph_fallback")
                             : (same ? "unregistered_primary_fallback" : "unregistered_primary_glyph_fallback");
  canvas.meta("font.fallback_reason", reason);
}

}  // namespace miraloten::layout
