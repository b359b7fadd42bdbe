// ::before and ::after content: the content value evaluated into pieces
// (text, images, leaders) and the pieces made into layout items, boxed when
// the pseudo-element's box asks for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "html/walk/story.h"

namespace miraloten::font {
class FontRegistry;
}
namespace miraloten::assets {
class AssetSet;
}
namespace miraloten::css {
struct CounterEntry;
}
namespace miraloten::style {
struct ComputedStyle;
using ComputedCounter = css::CounterEntry;
}  // namespace miraloten::style

namespace miraloten::html {

struct ContentPiece {
  enum class Kind : uint8_t { Text, Image, Leader };
  Kind kind = Kind::Text;
  std::optional<std::string> text;  // the text, the url() reference or the leader's fill
  bool operator==(const ContentPiece&) const = default;
};

// The pieces of a pseudo-element's content value, counters, attr(),
// strings and quotes as text (open and close quotes change the context's
// quote depth); none for content none or normal.
std::optional<std::vector<ContentPiece>> evaluate_content_value(const style::ComputedStyle& style,
                                                                CompileContext& ctx);

// What a generated-content compile needs besides the style and context.
struct GeneratedContentInput {
  std::shared_ptr<const font::FontRegistry> fonts;
  const assets::AssetSet* assets = nullptr;
  const StoryOptions* options = nullptr;
  uint8_t pseudo_kind = 1;  // 1 ::before, 2 ::after
  // Applies the pseudo-element's counter-reset list (with its increments
  // and sets) to the live context.
  std::function<void(const std::vector<style::ComputedCounter>&)> update_element_counters;
  // The box of a decorated pseudo-element (its margins, borders and
  // backgrounds); without one a plain block container holds the items.
  std::function<layout::FlowableBox(std::vector<LayoutItem>, const style::ComputedStyle&)> figure_wrapper;
  // The marker of a pseudo-element of display list-item, with the gap an
  // outside marker keeps from the content; none without a marker.
  std::function<std::optional<std::pair<layout::FlowableBox, Pt>>(const style::ComputedStyle&)> list_marker;
};

// Appends the layout items of one ::before or ::after style to `out`.
// Counter changes stay on the live context.
void compile_generated_content(std::vector<LayoutItem>& out, const style::ComputedStyle& style,
                               CompileContext& ctx, const GeneratedContentInput& in);

// Paragraph alignment codes from text-align and direction (0 left,
// 1 centre, 2 right, 3 justify) and of the last line (255: as the others).
uint8_t paragraph_alignment(const style::ComputedStyle& style);
uint8_t last_line_alignment(const style::ComputedStyle& style);

}  // namespace miraloten::html
