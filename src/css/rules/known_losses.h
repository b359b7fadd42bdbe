// Known-loss diagnostics: a pass over the declarations of one rule or style
// attribute that writes a "jit.known_loss" JSON line (and bumps its counter)
// wherever the renderer normalises or drops what was written: a display
// value mapped to another layout mode, an effects declaration that falls
// back, a background conic gradient that is dropped, a declaration that no
// property parser takes. It only reports; no style changes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/syntax/syntax.h"
#include "diag/debug_log.h"

namespace miraloten::css {

// mask, filter, opacity, clip-path, isolation, mask-image, mask-border,
// mix-blend-mode, mask-composite, backdrop-filter, mask-border-source
// (lower-case names, exact).
bool is_effects_property(std::string_view lower_name);

// The readers of the text and effects properties that the pass test-reads
// effects values with: whether an opacity, clip-path or isolation value is
// valid, and the url() references of a filter list (nothing when the list is
// invalid; lengths inside it resolve against 12 pt). A reader left empty
// skips its check.
struct EffectsReaders {
  bool (*opacity_is_valid)(std::string_view value) = nullptr;
  std::optional<std::vector<std::string>> (*filter_url_references)(std::string_view value) = nullptr;
  bool (*basic_shape_is_valid)(std::string_view value) = nullptr;
  bool (*isolation_is_valid)(std::string_view value) = nullptr;
};

// The engine's own readers: parse_opacity_value, parse_filter_list,
// parse_basic_shape and parse_isolation.
const EffectsReaders& engine_effects_readers();

// `selector` names where the declarations came from (a rule's selector
// text, or "@inline" and the element's path for a style attribute); it is
// written trimmed.
void report_known_losses(std::span<const Declaration> declarations, std::string_view selector, diag::DebugLog& log,
                         const EffectsReaders& effects = engine_effects_readers());

}  // namespace miraloten::css
