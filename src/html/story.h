// The story compile: an HTML document and its prepared stylesheets become
// the ordered list of flowables that pagination lays out. Elements are
// walked in document order with their counters in scope; text becomes
// paragraphs and collapsible spaces; inline items are grouped into inline
// formatting contexts between the block items.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/pt.h"
#include "css/values/lengths.h"
#include "layout/flowable.h"
#include "markup/dom.h"
#include "style/style_context.h"

namespace miraloten::diag {
class DebugLog;
}
namespace miraloten::font {
class FontRegistry;
struct GlyphReport;
}  // namespace miraloten::font
namespace miraloten::assets {
class AssetSet;
}

namespace miraloten::html {

// Vertical alignment of an inline item in its line. Kinds: 0 baseline,
// 1 shift (positive moves down), 2 top, 3 text-top, 4 middle,
// 5 text-bottom, 6 bottom; `shift` is read by kind 1 only.
struct InlineAlign {
  uint32_t kind = 0;
  Pt shift;
  bool operator==(const InlineAlign&) const = default;
};

// What every compile step returns: a block-level or an inline-level
// flowable, with the flex-item data of the element that produced it.
struct LayoutItem {
  enum class Shape : uint8_t { Block, Inline };
  Shape shape = Shape::Block;
  InlineAlign align;  // inline items only
  layout::FlowableBox flowable;
  std::optional<css::LengthValue> basis;
  float flex_grow = 0.0f;
  float flex_shrink = 1.0f;
  int32_t order = 0;

  static LayoutItem block(layout::FlowableBox f) {
    LayoutItem item;
    item.flowable = std::move(f);
    return item;
  }
  static LayoutItem inline_item(layout::FlowableBox f, InlineAlign a = {}) {
    LayoutItem item;
    item.shape = Shape::Inline;
    item.align = a;
    item.flowable = std::move(f);
    return item;
  }
  bool is_inline() const { return shape == Shape::Inline; }
};

// One entry of a counter's stack: the element whose scope holds it and the
// value.
struct CounterEntry {
  const markup::DomNode* scope = nullptr;
  int32_t value = 0;
};

using TargetTexts = std::unordered_map<std::string, std::string>;
using TargetPages = std::unordered_map<std::string, uint32_t>;

// Options passed unchanged to every element compile.
struct StoryOptions {
  font::GlyphReport* glyph_report = nullptr;
  bool svg_form_reuse = false;
  bool svg_raster_fallback = false;
  diag::DebugLog* log = nullptr;
  std::optional<uint64_t> document_id;
  std::shared_ptr<const TargetPages> target_pages;
};

// The mutable state of one story compile.
struct CompileContext {
  std::map<std::string, std::vector<CounterEntry>, std::less<>> counters;
  std::shared_ptr<const TargetTexts> target_texts;
  std::shared_ptr<const TargetPages> target_pages;
  const markup::DomNode* current_element = nullptr;
  uint64_t quote_depth = 0;
  bool include_self = false;

  static CompileContext make(const markup::DomNode& document, std::shared_ptr<const TargetTexts> texts,
                             std::shared_ptr<const TargetPages> pages);
  // The current value of a counter, or nothing when none is in scope.
  std::optional<int32_t> counter_value(std::string_view name) const;
};

// Parses `html` and compiles its story. Never fails: malformed HTML is
// repaired by the parser. With a log it writes the "story.*" records.
std::vector<layout::FlowableBox> compile_story(std::string_view html, const style::StyleContext& styles,
                                               std::shared_ptr<const font::FontRegistry> fonts,
                                               const assets::AssetSet* assets, const StoryOptions& options);

// The same from an already parsed document.
std::vector<layout::FlowableBox> collect_story_items(const markup::DomNode& document,
                                                     const style::StyleContext& styles,
                                                     std::shared_ptr<const font::FontRegistry> fonts,
                                                     const assets::AssetSet* assets, const StoryOptions& options);

// The colour that paints the page canvas: the html element's background,
// else the body's; RGB and alpha.
std::optional<std::array<float, 4>> document_canvas_background(const markup::DomNode& document,
                                                               const style::StyleContext& styles);

// The baseline shift of sub (n = 5) and super (n = 3, negated by the
// caller): size / n plus one CSS pixel, floored to 1/64 CSS pixel.
Pt vertical_align_shift(Pt font_size, uint32_t n);

// Elements nested deeper than this are kept as their plain text.
inline constexpr size_t kMaxCompileDepth = 200;

// Layout items into flowables: runs of inline items become one inline
// formatting context each, block items pass through.
std::vector<layout::FlowableBox> group_inline_runs(std::vector<LayoutItem> items);

}  // namespace miraloten::html
