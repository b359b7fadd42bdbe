/*
 * Turns the markers found in finished pages into one record per page, in two passes. The first
 * pass indexes the size of every form in the document, so a marker may name a form defined on a
 * later page. The second walks the pages in order, gathers the first and last value each name gets
 * on the page, and fills the slots from these and from the values carried out of earlier pages.
 * The carried maps are the only state that passes from page to page, so the pages must be visited
 * in document order.
 */
#include "layout/core/running_content.h"

#include <utility>

#include "canvas/meta.h"

namespace miraloten::layout {

namespace {

// Views into the pages' own commands, which stay unchanged during the call.
struct FormRef {
  std::string_view id;
  Pt width, height;
};

template <class T>
struct FirstLast {
  T first, last;
};

RunningElementEntry entry_of(const FormRef& f) { return RunningElementEntry{std::string(f.id), f.width, f.height}; }

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<PageRunningContent> resolve_running_content(std::span<const canvas::Page> pages) {
  using canvas::markers::NAMED_STRING_PREFIX;
  using canvas::markers::RUNNING_ELEMENT_PREFIX;

  // The first definition of every form id wins.
  std::unordered_map<std::string_view, std::pair<Pt, Pt>> forms;
  for (const canvas::Page& page : pages) {
    for (const canvas::Command& c : page.commands) {
      if (const auto* f = c.get_if<canvas::cmd::DefineForm>()) {
        // Both kinds of form share this map, so an id used by both keeps the size of whichever
        // comes first.
        forms.try_emplace(f->resource_id, f->width, f->height);
      } else if (const auto* g = c.get_if<canvas::cmd::DefineIsolatedForm>()) {
        forms.try_emplace(g->resource_id, g->width, g->height);
      }
    }
  }

  // The value each name had at the end of the pages handled so far.
  std::unordered_map<std::string_view, FormRef> carried_elements;
  std::unordered_map<std::string_view, std::string_view> carried_strings;
  std::unordered_map<std::string_view, FirstLast<FormRef>> page_elements;
  std::unordered_map<std::string_view, FirstLast<std::string_view>> page_strings;

  std::vector<PageRunningContent> out;
  out.reserve(pages.size());
  for (const canvas::Page& page : pages) {
    page_elements.clear();
    page_strings.clear();
    for (const canvas::Command& c : page.commands) {
      const auto* m = c.get_if<canvas::cmd::Meta>();
      if (m == nullptr) continue;
      const std::string_view key = m->key;
      if (starts_with(key, RUNNING_ELEMENT_PREFIX)) {
        const auto form = forms.find(std::string_view(m->value));
        // A skipped marker does not count as setting the name, so an earlier page's value still
        // carries through this page.
        if (form == forms.end()) continue;
        const FormRef ref{form->first, form->second.first, form->second.second};
        const std::string_view name = key.substr(RUNNING_ELEMENT_PREFIX.size());
        auto [it, fresh] = page_elements.try_emplace(name, FirstLast<FormRef>{ref, ref});
        if (!fresh) it->second.last = ref;
      } else if (starts_with(key, NAMED_STRING_PREFIX)) {
        const std::string_view name = key.substr(NAMED_STRING_PREFIX.size());
        const std::string_view value = m->value;
        auto [it, fresh] = page_strings.try_emplace(name, FirstLast<std::string_view>{value, value});
        if (!fresh) it->second.last = value;
      }
    }

    PageRunningContent& rc = out.emplace_back();
    rc.running_elements.reserve(carried_elements.size() + page_elements.size());
    // Names not set on this page show the carried value in all four slots. This must run before
    // the next loop, which adds this page's names to the carried map.
    for (const auto& [name, carried] : carried_elements) {
      if (page_elements.contains(name)) continue;
      RunningElementSlots& s = rc.running_elements[std::string(name)];
      for (auto& slot : s) slot = entry_of(carried);
    }
    for (const auto& [name, fl] : page_elements) {
      RunningElementSlots& s = rc.running_elements[std::string(name)];
      auto carried = carried_elements.find(name);
      // Slot 3 stays empty on a page that sets the name. If page 1 sets A then B, page 2 nothing
      // and page 3 C, slots 0 to 2 hold A, A, B, then B, B, B, then B, C, C; only page 2 fills
      // slot 3, with B.
      s[0] = entry_of(carried != carried_elements.end() ? carried->second : fl.first);
      s[1] = entry_of(fl.first);
      s[2] = entry_of(fl.last);
      if (carried != carried_elements.end()) {
        carried->second = fl.last;
      } else {
        carried_elements.emplace(name, fl.last);
      }
    }

    rc.named_strings.reserve(carried_strings.size() + page_strings.size());
    for (const auto& [name, carried] : carried_strings) {
      if (page_strings.contains(name)) continue;
      NamedStringSlots& s = rc.named_strings[std::string(name)];
      for (auto& slot : s) slot = std::string(carried);
    }
    for (const auto& [name, fl] : page_strings) {
      NamedStringSlots& s = rc.named_strings[std::string(name)];
      auto carried = carried_strings.find(name);
      // Read the carried value before it is replaced below, or the start slot would show this
      // page's last string.
      s[0] = std::string(carried != carried_strings.end() ? carried->second : fl.first);
      s[1] = std::string(fl.first);
      s[2] = std::string(fl.last);
      if (carried != carried_strings.end()) {
        carried->second = fl.last;
      } else {
        carried_strings.emplace(name, fl.last);
      }
    }
  }
  return out;
}

}  // namespace miraloten::layout
