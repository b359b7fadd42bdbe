/*
 * Turns the decisions of the pagination loop into text records that travel with the pages. A
 * record starts with its event kind and goes on with `|key=value` fields; the owner of the
 * flowable comes last, in base64. The text builders touch no canvas, while the writers hand the
 * finished text to the canvas as a meta command under one shared key, so a record belongs to the
 * page being filled at the time of the call. Transitions can also go to a debug log as a line of
 * JSON.
 */
#include "layout/core/pagination_events.h"

#include <array>
#include <charconv>

#include "canvas/canvas.h"
#include "canvas/meta.h"
#include "core/base64.h"
#include "diag/debug_log.h"
#include "diag/json_string.h"

namespace miraloten::layout {

namespace {

struct OwnerField {
  std::string_view meta_key;
  std::string_view record_key;
};
// The order here is the order of the owner fields in a record, whatever order the box lists its
// entries in.
constexpr std::array<OwnerField, 7> kOwnerFields{{
    {canvas::markers::OWNER_SELECTOR, "owner_selector_b64"},
    {canvas::markers::OWNER_DOM_PATH, "owner_dom_path_b64"},
    {canvas::markers::OWNER_ROLE, "owner_role_b64"},
    {canvas::markers::OWNER_COMPONENT, "owner_component_b64"},
    {canvas::markers::OWNER_TAG, "owner_tag_b64"},
    {canvas::markers::OWNER_ID, "owner_id_b64"},
    {canvas::markers::OWNER_CLASSES, "owner_classes_b64"},
}};

// The separator comes before each field, so pieces can be appended one after another without a
// check for the first. Values go in unescaped.
void put(std::string& out, std::string_view key, std::string_view value) {
  out += '|';
  out += key;
  out += '=';
  out += value;
}
void put_int(std::string& out, std::string_view key, auto value) {
  // Room enough for 64-bit values, which take at most 20 characters with the sign, so the result's
  // error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put(out, key, std::string_view(digits, static_cast<size_t>(end - digits)));
}
void put(std::string& out, std::string_view key, uint64_t value) { put_int(out, key, value); }
void put_flag(std::string& out, std::string_view key, bool value) { put(out, key, value ? "1" : "0"); }
void put_length(std::string& out, std::string_view key, Pt value) { put_int(out, key, value.to_milli()); }

}  // namespace

// Encoded because a value may hold the record's own separators: a selector such as `[lang|=en]`
// has both `|` and `=`. A key the owner lacks leaves no field, and no owner gives an empty string.
std::string encode_owner_fields_b64(std::span<const MetaEntry> owner) {
  std::string out;
  for (const OwnerField& field : kOwnerFields) {
    for (const MetaEntry& e : owner) {
      if (e.key != field.meta_key) continue;
      put(out, field.record_key, core::encode_base64(e.value, core::kBase64UrlSafe, false));
      // The first entry with a key wins; later duplicates are dropped.
      break;
    }
  }
  return out;
}

std::string layout_pagination_event_text(const LayoutEventFields& f, const PlacementDecision& d,
                                         std::optional<std::string_view> overflow_severity) {
  std::string out;
  out.reserve(384);
  out += "event=layout";
  put(out, "source_order", f.source_order);
  put(out, "segment_index", f.segment_index);
  put(out, "flowable", f.flowable);
  put(out, "frame_index", f.frame_index);
  put_flag(out, "is_last_frame", f.is_last_frame);
  put_flag(out, "placed_on_page_before", f.placed_on_page_before);
  put(out, "result",
      d.outcome == PlacementOutcome::Placed  ? "placed"
      : d.outcome == PlacementOutcome::Split ? "split"
                                             : "overflow");
  put(out, "reason", d.reason);
  put(out, "overflow_severity", overflow_severity.value_or("none"));
  put_length(out, "cursor_y_before", d.used_before);
  put_length(out, "avail_w", d.available_width);
  put_length(out, "avail_h", d.available_height);
  put_length(out, "frame_x", d.frame_rect.x);
  put_length(out, "frame_y", d.frame_rect.y);
  put_length(out, "frame_w", d.frame_rect.width);
  put_length(out, "frame_h", d.frame_rect.height);
  put_length(out, "wrapped_w", d.natural_width);
  put_length(out, "wrapped_h", d.natural_height);
  // Without a placed rectangle a default one stands in, so the four fields are present in every
  // record; `result` tells whether they mean anything.
  const Rect placed = d.placed_rect.value_or(Rect{});
  put_length(out, "placed_x", placed.x);
  put_length(out, "placed_y", placed.y);
  put_length(out, "placed_w", placed.width);
  put_length(out, "placed_h", placed.height);
  out += encode_owner_fields_b64(f.owner);
  return out;
}

void write_layout_pagination_event(Canvas& canvas, const LayoutEventFields& f, const PlacementDecision& decision,
                                   std::optional<std::string_view> overflow_severity) {
  std::string text = layout_pagination_event_text(f, decision, overflow_severity);
  // Kept with the page until it is written: no room beyond the text.
  text.shrink_to_fit();
  canvas.meta_owned(canvas::markers::PAGINATION_EVENT, std::move(text));
}

std::string transition_pagination_event_text(const TransitionEventFields& f) {
  std::string out;
  out.reserve(192);
  out += "event=transition";
  put(out, "from_page", f.from_page);
  put(out, "to_page", f.to_page);
  put(out, "from_frame_index", f.from_frame_index);
  put(out, "to_frame_index", f.to_frame_index);
  put(out, "reason", f.reason);
  put(out, "flowable", f.flowable);
  put(out, "source_order", f.source_order);
  put(out, "segment_index", f.segment_index);
  out += encode_owner_fields_b64(f.owner);
  return out;
}

// Must be called before the page is finished, or the record lands on the next one. `to_page`
// equals `from_page` for a move between frames of one page.
void write_transition_pagination_event(Canvas& canvas, diag::DebugLog* log, std::optional<uint64_t> doc_id,
                                       const TransitionEventFields& f) {
  std::string text = transition_pagination_event_text(f);
  text.shrink_to_fit();
  canvas.meta_owned(canvas::markers::PAGINATION_EVENT, std::move(text));
  // The page's record is written either way; only the log line and the count depend on the log.
  if (log == nullptr) return;
  std::string line = R"({"type":"jit.page_break","doc_id":)";
  line += doc_id ? std::to_string(*doc_id) : std::string("null");
  line += R"(,"code":"PAGE_BREAK_TRIGGER","reason":")";
  line += f.reason;
  line += R"(","from_page":)";
  line += std::to_string(f.from_page);
  line += R"(,"to_page":)";
  line += std::to_string(f.to_page);
  line += R"(,"frame_index":)";
  line += std::to_string(f.from_frame_index);
  line += R"(,"flowable":")";
  diag::append_json_escaped(line, f.flowable);
  line += "\"}";
  log->write_line(line);
  // Counts transitions, not pages: a split in the last frame gives "flowable_split" and then, for
  // the page move itself, a second one such as "frame_exhausted".
  log->add_count("jit.page_break.trigger", 1);
}

}  // namespace miraloten::layout
