// Meta markers: the keys that travel inside command lists for later passes,
// the value formats the canvas writes, and the readers that walk command
// trees for them (page geometry, owner provenance, scrollable extents).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"

namespace miraloten::canvas {

namespace markers {
// Written by the canvas; values are milli-point integers.
inline constexpr std::string_view PAGE_SIZE = "__mq_page_size";
inline constexpr std::string_view PAGE_PRESENTATION = "__mq_page_presentation";
inline constexpr std::string_view BBOX = "__mq_bbox";
inline constexpr std::string_view HTML_SCROLLABLE_TOP = "__mq_html_scrollable_top";
inline constexpr std::string_view HTML_SCROLLABLE_RIGHT = "__mq_html_scrollable_right";
inline constexpr std::string_view HTML_SCROLLABLE_BOTTOM = "__mq_html_scrollable_bottom";

// Owner provenance.
inline constexpr std::string_view OWNER_SELECTOR = "mq.owner.selector";
inline constexpr std::string_view OWNER_DOM_PATH = "mq.owner.dom_path";
inline constexpr std::string_view OWNER_ROLE = "mq.owner.role";
inline constexpr std::string_view OWNER_COMPONENT = "mq.owner.component";
inline constexpr std::string_view OWNER_TAG = "mq.owner.tag";
inline constexpr std::string_view OWNER_ID = "mq.owner.id";
inline constexpr std::string_view OWNER_CLASSES = "mq.owner.classes";
inline constexpr std::string_view OWNER_SOURCE_ID = "mq.owner.source_id";

// Written and read by other passes; values defined by their writers.
inline constexpr std::string_view DIAG_SCOPE_BEGIN = "__mq_diag_scope_begin";
inline constexpr std::string_view DIAG_SCOPE_END = "__mq_diag_scope_end";
inline constexpr std::string_view PAGINATION_EVENT = "__mq_pagination_event";
inline constexpr std::string_view RUNNING_ELEMENT_PREFIX = "__mq_running_element:";
inline constexpr std::string_view NAMED_STRING_PREFIX = "__mq_named_string:";
inline constexpr std::string_view HTML_CANVAS_BACKGROUND = "__mq_html_canvas_background";
inline constexpr std::string_view HTML_PAGE_AREA = "__mq_html_page_area";
inline constexpr std::string_view HTML_FIGURE_GROUP = "__mq_html_figure_group";
inline constexpr std::string_view PAGE_TEMPLATE = "mq.page_template";
inline constexpr std::string_view READING_TEXT = "mq.reading.text";
inline constexpr std::string_view READING_TEXT_BEGIN = "mq.reading.text.begin";
inline constexpr std::string_view READING_TEXT_END = "mq.reading.text.end";
inline constexpr std::string_view FONT_REQUESTED_NAME = "font.requested_name";
inline constexpr std::string_view COMPILE_TEXT_CONSTRAINT = "mq.compile.text.constraint";
}  // namespace markers

// A marker field: optional "+" or "-", one or more digits, fitting in 64 bits.
std::optional<int64_t> parse_marker_int(std::string_view text);

struct PageGeometry {
  Pt width, height;              // trim size
  Pt media_width, media_height;  // with bleed; swapped for rotated pages
  Pt bleed;                      // as parsed, never negative
  uint8_t orientation = 0;
  bool crop_marks = false;
  bool cross_marks = false;
  bool operator==(const PageGeometry&) const = default;
};

// The page's geometry from its last valid size and presentation markers
// (form definitions are not searched), else the given defaults.
PageGeometry page_size_from_commands(std::span<const Command> commands, Pt default_width, Pt default_height);

struct OwnerMeta {
  std::optional<std::string> selector, dom_path, role, component, tag, id, classes;

  // Sets the field of an owner key from the value trimmed of Unicode white
  // space (absent when empty); other keys change nothing.
  void set_from_meta_key(std::string_view key, std::string_view value);
  // selector, dom_path, component, role, id, tag: the first present.
  std::optional<std::string> primary_label() const;
  // component, selector, dom_path, role, tag: the first present.
  std::optional<std::string> display_label() const;
  bool operator==(const OwnerMeta&) const = default;
};

// Records the page of every non-empty "mq.owner.id" (the first occurrence
// wins), through form definitions.
void index_owner_ids(std::span<const Command> commands, size_t page_index,
                     std::unordered_map<std::string, size_t>& pages_by_id);

// A copy without Meta, BeginTag, BeginTagActualText and EndTag commands,
// form definitions rebuilt from their stripped lists.
std::vector<Command> strip_tags_and_meta(std::span<const Command> commands);

// Scrollable extents in milli-points, through form definitions.
void min_scrollable_top(std::span<const Command> commands, std::optional<int64_t>& top);
void max_scrollable_right(std::span<const Command> commands, int64_t& right);
void max_scrollable_bottom(std::span<const Command> commands, std::optional<int64_t>& bottom);

// Page template kinds used for selection.
namespace template_kind {
inline constexpr uint32_t NONE = 0, DEFAULT = 1, FIRST = 2, LEFT = 3, RIGHT = 4, BLANK_LEFT = 5, BLANK_RIGHT = 6,
                          NAMED = 7, NAMED_FIRST = 8, NAMED_LEFT = 9, NAMED_RIGHT = 10, NAMED_BLANK_LEFT = 11,
                          NAMED_BLANK_RIGHT = 12;
}

// Chooses the template of page `page_number` (from 1). T has `kind`
// (uint32_t) and `name` (an interned name compared with ==, by identity).
// `templates` must not be empty.
template <class T, class Name>
const T& select_page_template(std::span<const T> templates, uint32_t page_number, bool blank, bool named,
                              const Name& name) {
  bool any_kind = false;
  for (const T& t : templates) any_kind = any_kind || t.kind != template_kind::NONE;
  if (!any_kind) {
    size_t pos = page_number == 0 ? 0 : size_t(page_number) - 1;
    return templates[std::min(pos, templates.size() - 1)];
  }
  const uint32_t p = page_number % 2 == 1 ? 1 : 0;
  auto first_of = [&](uint32_t kind, const Name* with_name) -> const T* {
    for (const T& t : templates)
      if (t.kind == kind && (with_name == nullptr || t.name == *with_name)) return &t;
    return nullptr;
  };
  if (named) {
    uint32_t kind = blank ? template_kind::NAMED_BLANK_LEFT + p
                          : (page_number == 1 ? template_kind::NAMED_FIRST : template_kind::NAMED_LEFT + p);
    if (const T* t = first_of(kind, &name)) return *t;
    if (const T* t = first_of(template_kind::NAMED, &name)) return *t;
  }
  uint32_t kind = blank ? template_kind::BLANK_LEFT + p
                        : (page_number == 1 ? template_kind::FIRST : template_kind::LEFT + p);
  if (const T* t = first_of(kind, nullptr)) return *t;
  if (const T* t = first_of(template_kind::DEFAULT, nullptr)) return *t;
  return templates.front();
}

}  // namespace miraloten::canvas
