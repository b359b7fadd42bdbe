// Owner metadata: the (key, value) pairs that tie the flowables of a
// significant element to it ("mq.owner.*" and the "data-mq" pairs), and the
// accessibility-only text of elements marked "data-mq-a11y-only".
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/syntax/element_info.h"
#include "layout/core/flowable.h"

namespace miraloten::markup {
class DomNode;
}
namespace miraloten::style {
struct ComputedStyle;
}

namespace miraloten::html {

using OwnerMetaList = std::vector<layout::MetaEntry>;
// The list as the element's wrappers share it; null when empty.
using SharedOwnerMeta = std::shared_ptr<const OwnerMetaList>;
inline SharedOwnerMeta share_owner_meta(OwnerMetaList meta) {
  return meta.empty() ? nullptr : std::make_shared<const OwnerMetaList>(std::move(meta));
}

// Sets `key` to `value` trimmed of Unicode white space: an absent or blank
// value changes nothing; an existing key keeps its position.
void set_owner_meta(OwnerMetaList& meta, std::string_view key, std::optional<std::string_view> value);

// Boolean attributes: empty, "1", "on", "yes" or "true" (trimmed, any ASCII
// case).
bool is_truthy_attribute(std::string_view value);

// The "data-mq" pairs of an element. Pairs whose key begins "__mq_" are
// dropped: those keys are the engine's own markers (a page size, a named
// string) and a document must not be able to forge them.
std::vector<css::AttributePair> owner_attribute_pairs(const markup::DomNode& element);

// The owner metadata of an element; empty when it is not significant.
// `ancestors` are the element's ancestors' facts, outermost first, without
// the element itself.
// The "a > b > " start of the DOM paths below the open elements, kept
// level by level while the chain of ancestors stays the same, so that a path
// costs the levels that changed rather than the whole depth.
class DomPathCache {
 public:
  // The path of `ancestors` (elements without a tag left out), each
  // followed by " > ".
  const std::string& prefix(std::span<const css::ElementInfo> ancestors);

 private:
  struct Level {
    std::string tag;
    std::optional<std::string> id;
    std::vector<std::string> classes;  // the first three, the ones a path shows
    uint64_t type_index = 0;
    std::string path;  // through this level
  };
  std::vector<Level> levels_;
};

// `paths`, when given, serves the path of the ancestors.
OwnerMetaList build_owner_meta(const markup::DomNode& element, const css::ElementInfo& info,
                               const style::ComputedStyle& style, std::span<const css::ElementInfo> ancestors,
                               DomPathCache* paths = nullptr);

// The text of an element marked "data-mq-a11y-only", white space collapsed;
// absent when it is not marked or its text is blank. When present the style
// is made static, unfloated and uncleared.
std::optional<std::string> accessibility_text(const markup::DomNode& element, const css::ElementInfo& info,
                                              style::ComputedStyle& style);

}  // namespace miraloten::html

namespace miraloten::html {
// The text of an element for cells and accessibility: text nodes as they
// are, "br" as U+2028, style and script subtrees left out. Walked with its
// own stack.
std::string collect_cell_text(const markup::DomNode& element);
}  // namespace miraloten::html
