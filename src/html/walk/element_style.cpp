/*
 * Computes element and pseudo-element styles for the story compile and remembers the ones computed
 * early. A request goes through element_style or compile_element_style, which look for a kept
 * entry under an equal parent style and otherwise end in cascade_element_style, where the count
 * and the optional timing happen. Entries hold shared pointers, so a style handed out outlives the
 * entry it came from. Walks fill the cache through style_of, and forget_children and forget empty
 * it again. The counters are per thread and stand apart from the cache, so a served style is not
 * counted.
 */
#include "html/walk/element_style.h"

#include <ctime>
#include <utility>
#include <vector>

#include "html/walk/story.h"
#include "html/walk/story_walk.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

namespace miraloten::html::walk {

namespace {

// Nothing here sets the totals back to zero, so a measurement is the difference of two readings
// taken on the same thread.
thread_local uint64_t t_cascades = 0;
thread_local bool t_timing = false;
thread_local uint64_t t_cascade_ns = 0;
thread_local uint64_t t_pseudo_cascades = 0;
thread_local uint64_t t_pseudo_ns = 0;
thread_local uint64_t (*t_probe)() = nullptr;
thread_local uint64_t t_probe_total = 0;

// CPU time of this thread alone, so time spent waiting does not count. The seconds are widened
// before the multiplication: 2 s and 5 ns give 2000000005.
uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Past this many kept styles the cache starts again: a wide subtree that a
// shape test styled but the walk never compiles holds no more than this.
constexpr size_t kMaxKeptStyles = 4096;

// The styles a cache made and may reuse once no one else holds them.
constexpr size_t kMadeStyles = 16;

style::ComputedStyle cascade_node_style(const style::StyleContext& styles, const markup::DomNode& node,
                                        const css::ElementInfo& info, const style::ComputedStyle& parent,
                                        css::AncestorChain ancestors) {
  // The view passed on points into this string, so the string has to live until the cascade
  // returns.
  const std::optional<std::string> attribute = style::style_attribute_text(node);
  std::optional<std::string_view> view;
  if (attribute) view = *attribute;
  return cascade_element_style(styles, info, parent, view, ancestors);
}

SharedComputedStyle cascade_node(const style::StyleContext& styles, const markup::DomNode& node,
                                 const css::ElementInfo& info, const style::ComputedStyle& parent,
                                 css::AncestorChain ancestors) {
  return std::make_shared<const style::ComputedStyle>(cascade_node_style(styles, node, info, parent, ancestors));
}

}  // namespace

// Only the node and the parent style are compared; the element record and the ancestors are not,
// so a change in those needs a forget first. The pointer test saves comparing two large styles.
// The result is a raw pointer that holds only until the entry is replaced or dropped.
const style::ComputedStyle* ElementStyleCache::find(const markup::DomNode& node,
                                                    const style::ComputedStyle& parent) const {
  const auto it = entries_.find(&node);
  if (it != entries_.end() && (it->second.parent.get() == &parent || *it->second.parent == parent))
    return it->second.style.get();
  return nullptr;
}

std::shared_ptr<style::ComputedStyle> ElementStyleCache::spare() {
  // Single-threaded: a count of one means the cache alone holds it.
  for (size_t n = 0; n < made_.size(); ++n) {
    // The search starts after the slot handed out last and wraps. With 16 slots, next_spare_ at 15
    // and slot 15 still in use, it tries 15, then 0, and leaves next_spare_ at 1. With no slots
    // the loop never runs, so there is no division by zero.
    const size_t at = (next_spare_ + n) % made_.size();
    if (made_[at].use_count() == 1) {
      next_spare_ = (at + 1) % made_.size();
      return made_[at];
    }
  }
  return nullptr;
}

template <class S>
SharedComputedStyle ElementStyleCache::share(S&& style) {
  // Overwriting in place is possible only because a spare has no other holder: a style still in
  // entries_ or last_parent_ has a count of two or more and is passed over.
  if (std::shared_ptr<style::ComputedStyle> s = spare()) {
    *s = std::forward<S>(style);
    return s;
  }
  auto s = std::make_shared<style::ComputedStyle>(std::forward<S>(style));
  // Styles made once the list is full are never reused; they are freed when their last holder lets
  // go.
  if (made_.size() < kMadeStyles) made_.push_back(s);
  return s;
}

SharedComputedStyle ElementStyleCache::style_of(const style::StyleContext& styles, const markup::DomNode& node,
                                                const css::ElementInfo& info, const style::ComputedStyle& parent,
                                                css::AncestorChain ancestors, bool keep) {
  const auto it = entries_.find(&node);
  if (it != entries_.end() && (it->second.parent.get() == &parent || *it->second.parent == parent))
    return it->second.style;
  // A hit above is served whatever `keep` says; the flag decides only whether this new style is
  // stored. Neither the cascade nor share touches entries_, so `it` is still valid further down.
  SharedComputedStyle style = share(cascade_node_style(styles, node, info, parent, ancestors));
  if (!keep) return style;
  // Siblings share one copy of their parent style.
  if (!last_parent_ || (last_parent_.get() != &parent && !(*last_parent_ == parent)))
    last_parent_ = share(parent);
  if (it != entries_.end()) {
    it->second = Entry{last_parent_, style};
  } else {
    // Replacing an entry does not grow the map, so only a new node can trigger this. With 4096
    // entries the next node clears them all and becomes the sole entry; last_parent_ is a separate
    // member and survives for it.
    if (entries_.size() >= kMaxKeptStyles) entries_.clear();
    entries_.emplace(&node, Entry{last_parent_, style});
  }
  return style;
}

void ElementStyleCache::forget_children(const markup::DomNode& node) {
  todo_.assign(1, &node);
  while (!todo_.empty() && !entries_.empty()) {
    const markup::DomNode* n = todo_.back();
    todo_.pop_back();
    for (const auto& child : n->child_nodes()) {
      if (!child->is_element()) continue;
      // A child with a kept style may be one the walk never compiled: its
      // own children's styles go too.
      if (entries_.erase(child.get())) todo_.push_back(child.get());
    }
  }
  todo_.clear();
  // Letting go of the parent copy makes its slot available to spare again.
  if (entries_.empty()) last_parent_.reset();
}

void ElementStyleCache::forget(const markup::DomNode& node) {
  if (entries_.empty()) return;
  entries_.erase(&node);
  // Runs even if the erase emptied the map, since it also releases last_parent_.
  forget_children(node);
}

SharedComputedStyle element_style(const CompileContext* ctx, const style::StyleContext& styles,
                                  const markup::DomNode& node, const css::ElementInfo& info,
                                  const style::ComputedStyle& parent, css::AncestorChain ancestors,
                                  bool keep) {
  if (ctx && ctx->style_cache) return ctx->style_cache->style_of(styles, node, info, parent, ancestors, keep);
  return cascade_node(styles, node, info, parent, ancestors);
}

style::ComputedStyle compile_element_style(const CompileContext& ctx, const style::StyleContext& styles,
                                           const markup::DomNode& node, const css::ElementInfo& info,
                                           const style::ComputedStyle& parent,
                                           std::optional<std::string_view> style_attribute,
                                           css::AncestorChain ancestors) {
  // The kept style is copied out, so the caller may change its own copy or drop the entry. The
  // empty test spares a lookup.
  if (ctx.style_cache && !ctx.style_cache->empty())
    if (const style::ComputedStyle* kept = ctx.style_cache->find(node, parent)) return *kept;
  return cascade_element_style(styles, info, parent, style_attribute, ancestors);
}

void collect_visible_text(const CompileContext* ctx, const markup::DomNode& element,
                          const style::StyleContext& styles, const style::ComputedStyle& parent_style,
                          std::vector<css::ElementInfo>& ancestors, std::string& out) {
  // The tree's records serve unless one below the element is lent out (then
  // the walk builds its own).
  RecordStore* store = ctx ? ctx->record_store : nullptr;
  // The store is used only when its tree is the one this compile reads from; without a context
  // `store` is null and ctx is not touched.
  css::ElementInfoTree* records = store && store->tree == ctx->element_infos ? store->tree : nullptr;
  if (records && store->lends_below(element)) records = nullptr;
  // The callback passes false for keep: kept styles are served, but reading text adds none to the
  // cache.
  style::collect_rendered_text(
      element, styles, parent_style, ancestors, out, records,
      [&](const markup::DomNode& node, const css::ElementInfo& record, const style::ComputedStyle& parent,
          css::AncestorChain chain) { return element_style(ctx, styles, node, record, parent, chain, false); });
}

style::ComputedStyle cascade_element_style(const style::StyleContext& styles, const css::ElementInfo& info,
                                           const style::ComputedStyle& parent,
                                           std::optional<std::string_view> style_attribute,
                                           css::AncestorChain ancestors) {
  ++t_cascades;
  // noscript, noembed and noframes hold their content as raw text, as a
  // browser with scripting on reads them, and such a browser shows nothing
  // of them: no rule brings them back.
  const bool hidden = info.tag == "noscript" || info.tag == "noembed" || info.tag == "noframes";
  if (!t_timing && !hidden) return style::compute_element_style(styles, info, parent, style_attribute, ancestors);
  // The probe is read outside the clock readings, here and at the end, so its own cost stays out
  // of the measured time.
  const uint64_t probe0 = t_timing && t_probe ? t_probe() : 0;
  const uint64_t start = t_timing ? thread_cpu_ns() : 0;
  style::ComputedStyle out = style::compute_element_style(styles, info, parent, style_attribute, ancestors);
  // Set after the cascade so that it overrides any display value a rule gave.
  if (hidden) out.display = css::DisplayValue::None;
  if (t_timing) {
    t_cascade_ns += thread_cpu_ns() - start;
    if (t_probe) t_probe_total += t_probe() - probe0;
  }
  return out;
}

std::optional<style::ComputedStyle> cascade_pseudo_style(const style::StyleContext& styles,
                                                         const css::ElementInfo& info,
                                                         const style::ComputedStyle& parent,
                                                         css::AncestorChain ancestors, uint8_t kind,
                                                         bool keep_marker) {
  // Counted before the result is known, so a call that yields no style counts too.
  ++t_pseudo_cascades;
  if (!t_timing) return style::compute_element_style_lite(styles, info, parent, ancestors, kind, keep_marker);
  const uint64_t probe0 = t_probe ? t_probe() : 0;
  const uint64_t start = thread_cpu_ns();
  std::optional<style::ComputedStyle> out =
      style::compute_element_style_lite(styles, info, parent, ancestors, kind, keep_marker);
  t_pseudo_ns += thread_cpu_ns() - start;
  // Element and pseudo-element cascades add to the same probe total, while their times are kept
  // apart.
  if (t_probe) t_probe_total += t_probe() - probe0;
  return out;
}

uint64_t element_cascade_count() { return t_cascades; }
uint64_t pseudo_cascade_count() { return t_pseudo_cascades; }
uint64_t pseudo_cascade_nanoseconds() { return t_pseudo_ns; }
void set_element_cascade_timing(bool on) { t_timing = on; }
uint64_t element_cascade_nanoseconds() { return t_cascade_ns; }
void set_cascade_probe(uint64_t (*probe)()) { t_probe = probe; }
uint64_t cascade_probe_total() { return t_probe_total; }

}  // namespace miraloten::html::walk
