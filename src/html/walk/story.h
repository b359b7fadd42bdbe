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
#include "css/syntax/element_info.h"
#include "css/values/compact_length.h"
#include "css/values/lengths.h"
#include "layout/core/flowable.h"
#include "layout/core/simple_flowables.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"
#include "style/computed/text_style.h"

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

namespace miraloten::layout {
class ContainerFlowable;
class Paragraph;
}

namespace miraloten::html {

namespace walk {
class ElementStyleCache;
struct RecordStore;
struct TableSemanticMap;
}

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
  std::optional<css::CompactLength> basis;  // kept compact: items move often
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

// The counters in scope by name, each a stack of entries. A copy of a
// context (the one ::after compiles on) shares them until one side
// changes them: only then are they copied.
class CounterTable {
 public:
  using Map = std::map<std::string, std::vector<CounterEntry>, std::less<>>;
  // Read access: never copies.
  const Map& read() const { return map_ ? *map_ : empty_map(); }
  Map::const_iterator find(std::string_view name) const { return read().find(name); }
  Map::const_iterator begin() const { return read().begin(); }
  Map::const_iterator end() const { return read().end(); }
  bool empty() const { return read().empty(); }
  // Write access: the table becomes this context's own first.
  Map& write() {
    if (!map_) map_ = std::make_shared<Map>();
    else if (map_.use_count() > 1) map_ = std::make_shared<Map>(*map_);
    return *map_;
  }
  std::vector<CounterEntry>& operator[](std::string_view name) {
    Map& map = write();
    auto it = map.find(name);
    if (it == map.end()) it = map.emplace(std::string(name), std::vector<CounterEntry>{}).first;
    return it->second;
  }

 private:
  static const Map& empty_map() {
    static const Map none;
    return none;
  }
  std::shared_ptr<Map> map_;
};

using TargetTexts = std::unordered_map<std::string, std::string>;
using TargetPages = std::unordered_map<std::string, uint32_t>;

// Options passed unchanged to every element compile.
// The words of inline text one story compile has made, so that equal ones
// (the same text in the same style) are one paragraph (story.cpp).
struct SharedInlineTexts;

struct StoryOptions {
  std::shared_ptr<const font::FontRegistry> fonts;  // set by compile_story
  const assets::AssetSet* assets = nullptr;         // set by compile_story
  font::GlyphReport* glyph_report = nullptr;
  bool svg_form_reuse = false;
  bool svg_raster_fallback = false;
  diag::DebugLog* log = nullptr;
  std::optional<uint64_t> document_id;
  std::shared_ptr<const TargetPages> target_pages;
  // The footnote area of the page rules, carried by every footnote call.
  layout::FootnoteArea footnote_area;
  // Set by collect_story_items for its own compile.
  std::shared_ptr<SharedInlineTexts> shared_texts;
  // The caller hands the document over: nothing reads it after the compile,
  // which may then let each compiled subtree go (see RecordStore).
  bool release_compiled_dom = false;
};

// The mutable state of one story compile.
struct CompileContext {
  CounterTable counters;
  std::shared_ptr<const TargetTexts> target_texts;
  std::shared_ptr<const TargetPages> target_pages;
  const markup::DomNode* current_element = nullptr;
  uint64_t quote_depth = 0;
  bool include_self = false;
  // Walk state: the element facts of the document built once (linear), the
  // element depth, the reset entries still open and whether any rule
  // styles ::before / ::after / ::first-letter at all.
  const css::ElementInfoTree* element_infos = nullptr;
  size_t depth = 0;
  size_t scoped_entries = 0;
  bool before_rules = true, after_rules = true, first_letter_rules = true;
  // The element styles computed ahead of their element compile, by node,
  // so that each element's style is computed once.
  walk::ElementStyleCache* style_cache = nullptr;
  // The same records, lent to the element compiles (moved, not copied).
  walk::RecordStore* record_store = nullptr;
  // The header semantics of the document's tables (one check per compile),
  // and the next key free for tables the check does not know (CSS tables).
  std::shared_ptr<const walk::TableSemanticMap> table_semantics_by_element;
  uint64_t next_spare_table_key = 1;
  // The list markers made last, newest first: an item whose marker equals
  // one of them shares it (the list compile keeps them).
  std::vector<std::shared_ptr<const layout::Flowable>> recent_markers;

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
// So are elements reached with less stack left than this on the compiling
// thread (a caller's thread may have little): what the layout, split and
// draw of the levels compiled so far and the writer below them take beyond
// the compile's own frames.
inline constexpr size_t kCompileStackReserve = 256 * 1024;

// How group_inline_runs lays out the inline formatting contexts it builds.
struct InlineRunSettings {
  std::optional<Pt> definite_height;
  bool no_wrap = false;
  bool inline_only = true;
  bool mixed_content = false;
  uint8_t direction = 0;  // 0 ltr, 1 rtl
  uint8_t alignment = 0;  // 0 left, 1 centre, 2 right, 3 justify
  uint64_t orphans = 2, widows = 2;  // the box's, for splits between lines
};

// Layout items into flowables: runs of inline items become one inline
// formatting context each, block items pass through.
std::vector<layout::FlowableBox> group_inline_runs(std::vector<LayoutItem> items,
                                                   const InlineRunSettings& settings = {});

// ---- the element walk

// The open ancestor elements' facts, outermost first.
using Ancestors = std::vector<css::ElementInfo>;

// The state of one element compile that its builder receives.
struct ElementCompile {
  const markup::DomNode& node;
  // The element's record, owned by the element compile: moved onto the
  // ancestors (no copy) while the children compile, where info() finds it.
  css::ElementInfo& record;
  const style::ComputedStyle& style;
  const style::ComputedStyle& parent_style;
  std::optional<std::string> inline_style;
  std::vector<LayoutItem> before_items, after_items;
  std::unique_ptr<style::ComputedStyle> first_letter_style;  // on the heap: rare, and large
  bool has_generated_content = false;
  bool grid_or_spacing = false;  // parent is a grid, or the word spacing changed
  bool flex_child = false;       // parent is a flex or grid container
  std::optional<css::LengthValue> child_basis;
  const Ancestors* pushed_on = nullptr;  // set while the record sits on these ancestors
  size_t pushed_at = 0;

  // Read afresh on each use: a reference taken before the children are
  // compiled may not outlive their pushes onto the ancestors.
  const css::ElementInfo& info() const { return pushed_on ? (*pushed_on)[pushed_at] : record; }
  // Moves the record onto the ancestors, and back.
  void push_record(Ancestors& ancestors) {
    pushed_at = ancestors.size();
    ancestors.push_back(std::move(record));
    pushed_on = &ancestors;
  }
  void pop_record(Ancestors& ancestors) {
    record = std::move(ancestors.back());
    ancestors.pop_back();
    pushed_on = nullptr;
  }
};

// One DOM node into the items that stand for it in the story. Never fails.
std::vector<LayoutItem> compile_element(const markup::DomNode& node, const style::StyleContext& styles,
                                        const style::ComputedStyle& parent, Ancestors& ancestors,
                                        CompileContext& ctx, const StoryOptions& options);

// One child node appended to `out` (the element compile, with the context's
// current element saved and restored around it).
void compile_child_node(const markup::DomNode& node, const style::StyleContext& styles,
                        const style::ComputedStyle& parent, Ancestors& ancestors, CompileContext& ctx,
                        const StoryOptions& options, std::vector<LayoutItem>& out);

// The children of an element (or of the document) in document order.
std::vector<LayoutItem> compile_element_children(const markup::DomNode& parent_node,
                                                 const style::StyleContext& styles,
                                                 const style::ComputedStyle& parent, Ancestors& ancestors,
                                                 CompileContext& ctx, const StoryOptions& options);

// The ::before (kind 1) or ::after (kind 2) content of an element against
// `ctx` (the live context or a copy).
std::vector<LayoutItem> compile_pseudo_element(const style::StyleContext& styles, const css::ElementInfo& info,
                                               const style::ComputedStyle& style, uint8_t kind,
                                               Ancestors& ancestors, CompileContext& ctx,
                                               const StoryOptions& options);
// The same from the pseudo-element's style, already computed.
std::vector<LayoutItem> compile_pseudo_content(const style::ComputedStyle& pseudo, uint8_t kind, CompileContext& ctx,
                                               const StoryOptions& options);

// One text node as inline items in the parent's style; the trims drop the
// collapsible space at its start or end. With `split_words` (text inside an
// inline run) a wrapping text becomes one paragraph per word with
// collapsible spaces between them.
std::vector<LayoutItem> compile_text_node(std::string_view text, const style::ComputedStyle& style,
                                          const StoryOptions& options, bool trim_start = false,
                                          bool trim_end = false, bool split_words = false);

// ---- builders (the element compile chooses one by display and tag)
using ElementBuilder = std::vector<LayoutItem> (*)(ElementCompile& element, const style::StyleContext& styles,
                                                   Ancestors& ancestors, CompileContext& ctx,
                                                   const StoryOptions& options);
std::vector<LayoutItem> compile_block_element(ElementCompile&, const style::StyleContext&, Ancestors&,
                                              CompileContext&, const StoryOptions&);
std::vector<LayoutItem> compile_passthrough_element(ElementCompile&, const style::StyleContext&, Ancestors&,
                                                    CompileContext&, const StoryOptions&);
std::vector<LayoutItem> compile_paragraph_element(ElementCompile&, const style::StyleContext&, Ancestors&,
                                                  CompileContext&, const StoryOptions&);
std::vector<LayoutItem> compile_preformatted_element(ElementCompile&, const style::StyleContext&, Ancestors&,
                                                     CompileContext&, const StoryOptions&);
std::vector<LayoutItem> compile_list_item_text(ElementCompile&, const style::StyleContext&, Ancestors&,
                                               CompileContext&, const StoryOptions&);
std::vector<LayoutItem> compile_list_element(ElementCompile&, const style::StyleContext&, Ancestors&,
                                             CompileContext&, const StoryOptions&);
std::vector<LayoutItem> compile_list_item(ElementCompile&, const style::StyleContext&, Ancestors&,
                                          CompileContext&, const StoryOptions&);
// Table and grid displays reached through the block and pass-through
// builders.
std::vector<LayoutItem> compile_table_section(ElementCompile&, const style::StyleContext&, Ancestors&,
                                              CompileContext&, const StoryOptions&);
std::vector<LayoutItem> compile_grid(ElementCompile&, const style::StyleContext&, Ancestors&, CompileContext&,
                                     const StoryOptions&);

// ---- element boxes

// The list numbering text of an "L" box and the replaced-content hint of
// multi-column wrapping.
struct FigureNumbering {
  std::optional<std::string> text;
  bool replaced_hint = false;
};

// Whether the style makes its box a stacking context.
bool creates_stacking_context(const style::ComputedStyle& style);

// The element's items in a box carrying the style's box properties, or
// nothing for a plain empty box without breaks.
layout::FlowableBox make_figure_wrapper(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                        std::optional<std::string_view> role, const FigureNumbering& numbering);
// The same as a block item with the style's flex factors.
std::vector<LayoutItem> make_figure_wrapper_item(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                                 std::optional<std::string_view> role,
                                                 const FigureNumbering& numbering);

// Children into one multi-column container of the style.
layout::FlowableBox build_multicolumn_flowable(std::vector<layout::FlowableBox> children,
                                               const style::ComputedStyle& style, bool replaced_hint);

// The element's items as one inline run led by a strut; with `coerce` each
// non-break flowable sits in a CSS line box.
// The line boxes around shared words and spaces are shared as they are
// (one per word and flags) when `shared` is given.
std::vector<LayoutItem> coerce_inline_run(std::vector<LayoutItem> items, InlineAlign block_align,
                                          const style::ComputedStyle& style,
                                          const std::shared_ptr<const font::FontRegistry>& fonts, bool coerce,
                                          SharedInlineTexts* shared = nullptr);
// `item` in a CSS line box (flags as the box takes them); a shared item
// gets the one box its story compile made for it, shared in turn.
layout::FlowableBox coerced_line_box(layout::FlowableBox item, bool round, bool passthrough,
                                     SharedInlineTexts* shared);
// Whether `item`, a shared one whose line box with these flags its story
// compile made before, now stands in that box (made only for flowables
// neither floated nor a forced break, so the box answers for both).
bool reuse_coerced_line_box(layout::FlowableBox& item, bool round, bool passthrough, SharedInlineTexts* shared);
// The font ascent and descent of a paragraph in `ts`, as an inline run's
// baseline reads them; in a story compile the last style's are kept.
std::optional<std::pair<Pt, Pt>> run_font_ascent_descent(const style::TextStyle& ts,
                                                          const std::shared_ptr<const font::FontRegistry>& fonts,
                                                          SharedInlineTexts* shared);
// The strut of an inline run; in a story compile, the one strut made
// before in the same style stands for it (`shared` null: as it is).
layout::FlowableBox shared_strut(std::unique_ptr<layout::Paragraph> strut, SharedInlineTexts* shared);
// Replaces the structure role of a box (roles are shared texts).
void set_container_role(layout::ContainerFlowable& box, std::string_view role);

// A list item's content in one "LI" box (nothing for no items).
std::vector<LayoutItem> wrap_list_item_content(std::vector<LayoutItem> items, const style::ComputedStyle& style);

}  // namespace miraloten::html
