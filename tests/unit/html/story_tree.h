// Searches through a compiled story: every flowable reached through the
// boxes, metadata and positioning wrappers, and inline runs, in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "layout/containers/container.h"
#include "layout/core/flowable.h"
#include "layout/text/inline_context.h"
#include "layout/text/line_box.h"
#include "layout/containers/positioned.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"

namespace story_tree {

using namespace miraloten;

// Calls `visit` for `f` and every flowable inside it, depth first.
inline void walk(const layout::Flowable* f, const std::function<void(const layout::Flowable*)>& visit) {
  if (!f) return;
  visit(f);
  if (auto* m = dynamic_cast<const layout::MetaFlowable*>(f)) return walk(m->child.get(), visit);
  if (auto* c = dynamic_cast<const layout::ContainerFlowable*>(f)) {
    for (const auto& k : c->children) walk(k.get(), visit);
    return;
  }
  if (auto* r = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(f)) {
    for (const auto& i : r->items) walk(i.flowable.get(), visit);
    return;
  }
  if (auto* w = dynamic_cast<const layout::ClearFlowable*>(f)) return walk(w->child.get(), visit);
  if (auto* w = dynamic_cast<const layout::FloatFlowable*>(f)) return walk(w->child.get(), visit);
  if (auto* w = dynamic_cast<const layout::CssPixelHeightFlowable*>(f)) return walk(w->child.get(), visit);
  if (auto* w = dynamic_cast<const layout::RelativePositionedFlowable*>(f)) return walk(w->inner.get(), visit);
  if (auto* w = dynamic_cast<const layout::AbsolutePositionedFlowable*>(f)) return walk(w->inner.get(), visit);
  if (auto* w = dynamic_cast<const layout::CssLineBoxFlowable*>(f)) return walk(w->inner.get(), visit);
  if (auto* w = dynamic_cast<const layout::InlineBackgroundFlowable*>(f)) return walk(w->inner.get(), visit);
}

inline void walk(const std::vector<layout::FlowableBox>& story,
                 const std::function<void(const layout::Flowable*)>& visit) {
  for (const auto& f : story) walk(f.get(), visit);
}

// Every flowable of type T, in order.
template <class T>
std::vector<const T*> all_of(const std::vector<layout::FlowableBox>& story) {
  std::vector<const T*> out;
  walk(story, [&](const layout::Flowable* f) {
    if (auto* t = dynamic_cast<const T*>(f)) out.push_back(t);
  });
  return out;
}

template <class T>
const T* first_of(const std::vector<layout::FlowableBox>& story) {
  const auto all = all_of<T>(story);
  return all.empty() ? nullptr : all.front();
}

// The metadata wrapper that holds `key` = `value`, or null.
inline const layout::MetaFlowable* meta_with(const std::vector<layout::FlowableBox>& story, const std::string& key,
                                             const std::string& value) {
  for (const layout::MetaFlowable* m : all_of<layout::MetaFlowable>(story))
    if (m->entries)
      for (const auto& e : *m->entries)
        if (e.key == key && e.value == value) return m;
  return nullptr;
}

// The owner metadata of the first element with that tag.
inline std::vector<layout::MetaEntry> owner_of(const std::vector<layout::FlowableBox>& story, const std::string& tag) {
  const layout::MetaFlowable* m = meta_with(story, "mq.owner.tag", tag);
  return m && m->entries ? *m->entries : std::vector<layout::MetaEntry>{};
}

// A flowable without its metadata wrappers.
inline const layout::Flowable* bare(const layout::Flowable* f) {
  while (auto* m = dynamic_cast<const layout::MetaFlowable*>(f)) f = m->child.get();
  return f;
}

}  // namespace story_tree
