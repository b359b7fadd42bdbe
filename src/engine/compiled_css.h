// The compiled CSS of one render: the walked stylesheets (user-agent sheet,
// bundle CSS, the document's head styles, the caller's CSS) as the style
// context the story compile reads, and the page templates of their @page
// rules. Compiles are shared through a per-engine cache keyed by the
// caller's CSS and the head styles; the bundle CSS is not part of the key,
// since registering a bundle rebuilds the engine state and so empties it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/poison_mutex.h"
#include "layout/core/pages.h"
#include "markup/dom.h"
#include "style/computed/style_context.h"

namespace miraloten::engine {

class PdfEngine;

// One <style> of the document head: its text and its media attribute.
struct HeadStyleItem {
  std::string text;
  std::string media;
  bool operator==(const HeadStyleItem&) const = default;
};

// The styles the cascade and the story compile read, with what the render
// needs besides them.
struct CompiledStyles {
  style::StyleContext context;
  bool uses_target_counter = false;
};

struct CompiledHtmlDocument {
  std::shared_ptr<const CompiledStyles> styles;
  std::shared_ptr<const std::vector<layout::PageTemplate>> page_templates;
  uint64_t css_bytes = 0;
};

// Keys carry their hash (CompiledCssKeyHash::of), worked out once per
// render: the texts are long, and a compile looks its key up twice and
// stores it.
struct CompiledCssKey {
  std::string css;
  std::vector<HeadStyleItem> head;
  size_t hash = 0;
  bool operator==(const CompiledCssKey&) const = default;
};

// A key borrowed from the caller, for lookups that copy nothing.
struct CompiledCssKeyView {
  std::string_view css;
  const std::vector<HeadStyleItem>* head = nullptr;
  size_t hash = 0;
};

struct CompiledCssKeyHash {
  using is_transparent = void;
  static size_t of(std::string_view css, const std::vector<HeadStyleItem>& head);
  size_t operator()(const CompiledCssKey& key) const { return key.hash; }
  size_t operator()(const CompiledCssKeyView& key) const { return key.hash; }
};

struct CompiledCssKeyEqual {
  using is_transparent = void;
  static bool same(const CompiledCssKeyView& a, const CompiledCssKeyView& b) {
    return a.css == b.css && *a.head == *b.head;
  }
  bool operator()(const CompiledCssKey& a, const CompiledCssKey& b) const { return a == b; }
  bool operator()(const CompiledCssKeyView& a, const CompiledCssKey& b) const {
    return same(a, CompiledCssKeyView{b.css, &b.head});
  }
  bool operator()(const CompiledCssKey& a, const CompiledCssKeyView& b) const {
    return same(CompiledCssKeyView{a.css, &a.head}, b);
  }
};

// At most kCapacity entries; the oldest insertion leaves first.
struct CompiledCssCache {
  static constexpr size_t kCapacity = 32;
  core::PoisonMutex mutex;
  std::unordered_map<CompiledCssKey, CompiledHtmlDocument, CompiledCssKeyHash, CompiledCssKeyEqual> entries;
  std::deque<CompiledCssKey> order;
};

// The <style> elements inside the document's head, in document order.
std::vector<HeadStyleItem> document_head_style_items(const markup::DomNode& document);

// A cache hit or a full compile; never fails. `doc_id` names the document
// in the log records (none: null).
CompiledHtmlDocument compile_html_document(const PdfEngine& engine, std::string_view css,
                                           const std::vector<HeadStyleItem>& head, std::optional<uint64_t> doc_id);

// Sources longer than this are left out of the rules (they still count in
// the byte count).
inline constexpr size_t kMaxStylesheetBytes = size_t(64) << 20;

}  // namespace miraloten::engine
