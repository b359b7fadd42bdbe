// The one road by which the story compile computes an element's style.
// Styles computed ahead of the element compile (the shape tests, the list
// and table scans, the anonymous row scan) are kept by node together with
// the parent style they were computed under, so that the walk cascades
// each element once; a style computed under another parent style is never
// served. The cascades of a compile are counted for the benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"

namespace miraloten::html {
struct CompileContext;
}

namespace miraloten::html::walk {

using SharedComputedStyle = std::shared_ptr<const style::ComputedStyle>;

// The element styles of one compile, by node.
class ElementStyleCache {
 public:
  // The style of the element `node` under `parent`: the kept one when it
  // was computed under an equal parent style, else a new cascade, kept
  // with `keep` (a walk that looks ahead keeps, the element compile that
  // comes last does not).
  SharedComputedStyle style_of(const style::StyleContext& styles, const markup::DomNode& node,
                               const css::ElementInfo& info, const style::ComputedStyle& parent,
                               css::AncestorChain ancestors, bool keep = true);
  // Drops the styles of the element children of `node`, and below a child
  // the styles kept for its own children (the element compile ends).
  void forget_children(const markup::DomNode& node);
  // Drops the style of `node` itself and those below it (its subtree goes).
  void forget(const markup::DomNode& node);
  // The kept style of `node` when it was computed under an equal parent
  // style, else null.
  const style::ComputedStyle* find(const markup::DomNode& node, const style::ComputedStyle& parent) const;
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    SharedComputedStyle parent;
    SharedComputedStyle style;
  };
  // A shared style holding `style`: a spare one that only this cache still
  // holds is reused (a style is large; assigning into a spare costs less
  // than allocating one).
  template <class S>
  SharedComputedStyle share(S&& style);
  std::shared_ptr<style::ComputedStyle> spare();
  std::vector<std::shared_ptr<style::ComputedStyle>> made_;  // at most kMadeStyles
  size_t next_spare_ = 0;
  // Entries come and go with every element: their nodes are pooled.
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::unordered_map<const markup::DomNode*, Entry> entries_{&pool_};
  SharedComputedStyle last_parent_;
  std::vector<const markup::DomNode*> todo_;  // forget_children's walk
};

// The element's style through the compile's cache, or a plain cascade
// without a context (or without a cache in it).
SharedComputedStyle element_style(const CompileContext* ctx, const style::StyleContext& styles,
                                  const markup::DomNode& node, const css::ElementInfo& info,
                                  const style::ComputedStyle& parent, css::AncestorChain ancestors,
                                  bool keep = true);

// The rendered text of the element's descendants appended to `out`: text
// nodes in document order, hidden subtrees left out, each br as U+2028
// (style::collect_rendered_text with its styles through the compile's
// cache). `parent_style` is the element's; `ancestors` runs down to the
// element and is as it was on return.
void collect_visible_text(const CompileContext* ctx, const markup::DomNode& element,
                          const style::StyleContext& styles, const style::ComputedStyle& parent_style,
                          std::vector<css::ElementInfo>& ancestors, std::string& out);

// The style the element compile takes: a copy of the kept one, else a
// cascade (with the element's style attribute, already read) that is not
// kept.
style::ComputedStyle compile_element_style(const CompileContext& ctx, const style::StyleContext& styles,
                                           const markup::DomNode& node, const css::ElementInfo& info,
                                           const style::ComputedStyle& parent,
                                           std::optional<std::string_view> style_attribute,
                                           css::AncestorChain ancestors);

// style::compute_element_style, counted.
style::ComputedStyle cascade_element_style(const style::StyleContext& styles, const css::ElementInfo& info,
                                           const style::ComputedStyle& parent,
                                           std::optional<std::string_view> style_attribute,
                                           css::AncestorChain ancestors);

// style::compute_element_style_lite (a pseudo-element's style), counted.
std::optional<style::ComputedStyle> cascade_pseudo_style(const style::StyleContext& styles,
                                                         const css::ElementInfo& info,
                                                         const style::ComputedStyle& parent,
                                                         css::AncestorChain ancestors, uint8_t kind,
                                                         bool keep_marker);

// The element cascades this thread has run so far, and with timing on
// (off by default) the thread CPU time they took, in nanoseconds; the same
// for the pseudo-element styles.
uint64_t element_cascade_count();
void set_element_cascade_timing(bool on);
uint64_t element_cascade_nanoseconds();
uint64_t pseudo_cascade_count();
uint64_t pseudo_cascade_nanoseconds();
// With timing on, a counter (e.g. a benchmark's allocation count) read
// before and after each timed element and pseudo-element cascade; the
// total of its increases over them.
void set_cascade_probe(uint64_t (*probe)());
uint64_t cascade_probe_total();

}  // namespace miraloten::html::walk
