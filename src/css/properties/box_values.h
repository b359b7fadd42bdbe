// Values of the box-model properties as a declaration block keeps them: the
// side lengths of margins, paddings and insets, the box sizes and
// aspect-ratio, the positioning, float, stacking, visibility and overflow
// keywords, the gaps, and the table, fragment and overflow keywords that the
// dispatcher reads itself. The readers here are pure functions of a text;
// the handlers that store their results live in box_handlers.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <array>
#include <variant>
#include <vector>

#include "css/values/compact_length.h"
#include "css/values/lengths.h"

namespace miraloten::css {

// A value that still holds var(): its text (trimmed, ASCII lower case) and a
// scale that the cascade applies after substitution (1 when declared).
struct PendingVarLength {
  std::string text;
  float scale = 1.0f;
  bool operator==(const PendingVarLength&) const = default;
};

// A parsed length or the pending text of a value that contains var(). Serves
// as the side length of margins, paddings and insets, the logical side value
// and the border width.
using LengthOrText = std::variant<LengthValue, std::string>;
using SideLength = LengthOrText;
using LogicalSideValue = LengthOrText;

// A slot that holds a `LengthValue` or a pending text, never both: storing
// one half empties the other. The length is kept compact (16 bytes; the rare
// calc(), clamp() and font-relative forms in one heap copy) and shares its
// place with the pointer to the pending text, so that a family of many
// slots stays small and an empty slot is dropped after one test.
class LengthSlot {
 public:
  LengthSlot() {}
  LengthSlot(const LengthSlot& o) { copy_from(o); }
  LengthSlot(LengthSlot&& o) noexcept { take(o); }
  LengthSlot& operator=(const LengthSlot& o) {
    if (this != &o) {
      LengthSlot copy(o);
      release();
      take(copy);
    }
    return *this;
  }
  LengthSlot& operator=(LengthSlot&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~LengthSlot() {
    if (state_ != State::Empty) release();
  }

  bool empty() const { return state_ == State::Empty; }
  // The stored length; nothing while the slot is empty or pending.
  std::optional<LengthValue> length() const {
    if (state_ != State::Length) return std::nullopt;
    return length_.value();
  }
  bool has_length() const { return state_ == State::Length; }
  // The stored length read in place; null while the slot is empty or pending.
  const CompactLength* stored_length() const { return state_ == State::Length ? &length_ : nullptr; }
  const PendingVarLength* pending() const { return state_ == State::Pending ? pending_ : nullptr; }

  void set(const LengthValue& length) {
    release();
    ::new (static_cast<void*>(&length_)) CompactLength(length);
    state_ = State::Length;
  }
  void set_pending(std::string text, float scale = 1.0f) {
    PendingVarLength* p = new PendingVarLength{std::move(text), scale};
    release();
    pending_ = p;
    state_ = State::Pending;
  }
  void set(const LengthOrText& value) {
    if (const LengthValue* l = std::get_if<LengthValue>(&value)) set(*l);
    else set_pending(std::get<std::string>(value));
  }
  void clear() { release(); }

  bool operator==(const LengthSlot& o) const {
    if (state_ != o.state_) return false;
    switch (state_) {
      case State::Length: return length_ == o.length_;
      case State::Pending: return *pending_ == *o.pending_;
      default: return true;
    }
  }

 private:
  enum class State : uint8_t { Empty, Length, Pending };
  // Empties the slot.
  void release() {
    if (state_ == State::Length) length_.~CompactLength();
    else if (state_ == State::Pending) delete pending_;
    state_ = State::Empty;
  }
  // Into an empty slot.
  void copy_from(const LengthSlot& o) {
    if (o.state_ == State::Length) ::new (static_cast<void*>(&length_)) CompactLength(o.length_);
    else if (o.state_ == State::Pending) pending_ = new PendingVarLength(*o.pending_);
    state_ = o.state_;
  }
  // Into an empty slot; `o` is left empty.
  void take(LengthSlot& o) noexcept {
    if (o.state_ == State::Length) {
      ::new (static_cast<void*>(&length_)) CompactLength(std::move(o.length_));
      o.length_.~CompactLength();
    } else if (o.state_ == State::Pending) {
      pending_ = o.pending_;
    }
    state_ = std::exchange(o.state_, State::Empty);
  }

  union {
    CompactLength length_;        // Length
    PendingVarLength* pending_;   // Pending (owned)
  };
  State state_ = State::Empty;
};

// An Absolute below zero, or a Percent, Em or Rem whose number is below zero
// or not a number: what widths, radii and bases refuse.
bool is_negative_amount(const LengthValue& v);

// --- Side lengths (margins, paddings, insets) ---

// One side value, trimmed and lower-cased: "inherit" Inherit; "initial",
// "unset", "revert" Initial; "auto" Auto when allowed; a text with var() a
// pending text; else a length (bare numbers are pixels). Negative absolute,
// percentage, em and rem values without "(" are refused when not allowed;
// "revert-layer" and the empty text are refused.
std::optional<SideLength> parse_side_length(std::string_view text, bool auto_allowed, bool negative_allowed);
// The same for a text already trimmed and lower-cased.
std::optional<SideLength> parse_lowered_side_length(std::string_view lowered, bool auto_allowed,
                                                    bool negative_allowed);
// 1..max_count parts at top-level white space; a CSS-wide keyword among two or
// more parts refuses the list.
std::optional<std::vector<SideLength>> parse_side_length_list(std::string_view text, size_t max_count,
                                                              bool auto_allowed, bool negative_allowed);
// The same into a fixed buffer: the count of values, or 0 when the list is
// refused.
size_t parse_side_length_list_into(std::string_view text, size_t max_count, bool auto_allowed, bool negative_allowed,
                                   std::array<SideLength, 4>& out);
// Which of one to four values (the count at index count - 1) each of top,
// right, bottom and left takes.
inline constexpr uint8_t kBoxSideSource[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
// One to four values over top, right, bottom, left.
template <class T>
std::optional<std::array<T, 4>> expand_box_sides(std::vector<T> v) {
  switch (v.size()) {
    case 1: return std::array<T, 4>{v[0], v[0], v[0], std::move(v[0])};
    case 2: return std::array<T, 4>{v[0], v[1], std::move(v[0]), std::move(v[1])};
    case 3: return std::array<T, 4>{std::move(v[0]), v[1], std::move(v[2]), std::move(v[1])};
    case 4: return std::array<T, 4>{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3])};
    default: return std::nullopt;
  }
}
// One value for start and end (each side owns its copy), or two in order.
std::optional<std::pair<LogicalSideValue, LogicalSideValue>> expand_logical_pair(std::vector<LogicalSideValue> list);

// --- Sizes ---

enum class AspectRatioKind : uint8_t { Auto, Ratio, Inherit, Initial };
struct AspectRatio {
  AspectRatioKind kind = AspectRatioKind::Auto;
  float ratio = 0;  // width / height, for Ratio
  bool operator==(const AspectRatio&) const = default;
};
std::optional<AspectRatio> parse_aspect_ratio(std::string_view text);

// --- Positioning, floats, stacking, visibility, overflow ---

enum class PositionKind : uint8_t { Static, Relative, Sticky, Absolute, Fixed };
// The position slot: the kind and, for running(name), the shared name.
struct PositionValue {
  PositionKind kind = PositionKind::Static;
  std::shared_ptr<const std::string> running_name;
  bool operator==(const PositionValue& o) const {
    return kind == o.kind && (running_name == o.running_name ||
                              (running_name && o.running_name && *running_name == *o.running_name));
  }
};
enum class FloatValue : uint8_t { None, Left, Right, Footnote };
enum class ClearValue : uint8_t { None, Left, Right, Both };
enum class ZIndexKind : uint8_t { Auto, Integer, Inherit };
struct ZIndex {
  ZIndexKind kind = ZIndexKind::Auto;
  int32_t value = 0;
  bool operator==(const ZIndex&) const = default;
};
enum class Visibility : uint8_t { Visible, Hidden, Collapse, Inherit, Initial };
enum class Overflow : uint8_t { Visible, Hidden, Clip };
enum class CaptionSide : uint8_t { Top, Bottom };

std::optional<PositionValue> parse_position_value(std::string_view text);
std::optional<FloatValue> parse_float_value(std::string_view text);
std::optional<ClearValue> parse_clear_value(std::string_view text);
std::optional<ZIndex> parse_z_index_value(std::string_view text);
std::optional<Visibility> parse_visibility_value(std::string_view text);
// "visible"; "hidden", "scroll", "auto" as hidden; "clip". No CSS-wide keyword.
std::optional<Overflow> parse_overflow_keyword(std::string_view text);
// One or two keywords: x, then y (one gives both).
std::optional<std::pair<Overflow, Overflow>> parse_overflow_shorthand(std::string_view text);
// On a trimmed, lower-cased text.
std::optional<CaptionSide> parse_caption_side(std::string_view lowered);

// A decimal integer with an optional sign and only digits, within 32 bits.
std::optional<int32_t> parse_css_int32(std::string_view text);
// An optional "+" and only digits, within 64 bits.
std::optional<uint64_t> parse_css_uint64(std::string_view text);

// --- Gaps ---

// "normal", "initial", "unset", "revert" give Absolute 0; "inherit" Inherit;
// var() a pending text; else a length (any sign).
std::optional<LengthOrText> parse_gap_value(std::string_view token);
bool is_normal_gap_keyword(std::string_view token);

// --- Keywords read by the dispatcher itself ---

enum class BoxDecorationBreak : uint8_t { Slice, Clone };
enum class ScrollbarGutter : uint8_t { Auto, Stable, StableBothEdges };
enum class BorderCollapse : uint8_t { Collapse, Separate };
enum class EmptyCells : uint8_t { Show, Hide };
enum class TextOverflow : uint8_t { Clip, Ellipsis, Inherit, Initial };
enum class TableLayout : uint8_t { Auto, Fixed };
enum class BoxSizing : uint8_t { ContentBox, BorderBox };

// The page property: auto, or a named page told apart by the 64-bit FNV-1a
// hash of its name as written.
struct PageValue {
  bool is_auto = true;
  uint64_t name_hash = 0;
  bool operator==(const PageValue&) const = default;
};
// line-clamp: none (0) or a line count of at least 1.
struct LineClamp {
  uint64_t lines = 0;
  bool none() const { return lines == 0; }
  bool operator==(const LineClamp&) const = default;
};

}  // namespace miraloten::css
