// Handlers of the box model: positioning and overflow keywords, sizes and
// aspect-ratio, the 33 margin, padding and inset names, the gaps, and the
// table, fragment and overflow keywords that the dispatcher reads itself.
#include <array>

#include "core/fnv.h"
#include "css/properties/property_handlers.h"
#include "css/syntax/text.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// Folds one comparison per listed word with `||`, so the test stops at the first match. Callers
// pass trimmed, lower-cased text, and the words must be written in lower case to match it.
template <size_t... N>
bool is_keyword_in(std::string_view v, const char (&... words)[N]) {
  return (is_text(v, words) || ...);
}

// --- Box sides ---

enum class SideGroupKind : uint8_t { Margin, Padding, Inset };
// How many values the name takes: Four reads one to four, Pair reads one or two, One reads a
// single value.
enum class SideShape : uint8_t { Four, Pair, One };

// Where one property name writes. The group and `logical` together pick the side group, the shape
// picks how the value is split, and `slot` is the first slot written.
struct SideTarget {
  std::string_view name;
  SideGroupKind group;
  bool logical;
  SideShape shape;
  uint8_t slot;  // One: the slot 0..3; Pair: 0 inline, 2 block
};

// Physical slots run top, right, bottom, left; logical slots run inline-start, inline-end,
// block-start, block-end. Row order is free, because lookups go through kSideIndex, but names must
// be lower case, distinct and not empty, since the hash reads their last byte. A row's index is
// kept in one byte with 0xFF reserved.
constexpr SideTarget kSideTargets[] = {
    {"margin", SideGroupKind::Margin, false, SideShape::Four, 0},
    {"margin-top", SideGroupKind::Margin, false, SideShape::One, 0},
    {"margin-right", SideGroupKind::Margin, false, SideShape::One, 1},
    {"margin-bottom", SideGroupKind::Margin, false, SideShape::One, 2},
    {"margin-left", SideGroupKind::Margin, false, SideShape::One, 3},
    {"margin-inline", SideGroupKind::Margin, true, SideShape::Pair, 0},
    {"margin-block", SideGroupKind::Margin, true, SideShape::Pair, 2},
    {"margin-inline-start", SideGroupKind::Margin, true, SideShape::One, 0},
    {"margin-inline-end", SideGroupKind::Margin, true, SideShape::One, 1},
    {"margin-block-start", SideGroupKind::Margin, true, SideShape::One, 2},
    {"margin-block-end", SideGroupKind::Margin, true, SideShape::One, 3},
    {"padding", SideGroupKind::Padding, false, SideShape::Four, 0},
    {"padding-top", SideGroupKind::Padding, false, SideShape::One, 0},
    {"padding-right", SideGroupKind::Padding, false, SideShape::One, 1},
    {"padding-bottom", SideGroupKind::Padding, false, SideShape::One, 2},
    {"padding-left", SideGroupKind::Padding, false, SideShape::One, 3},
    {"padding-inline", SideGroupKind::Padding, true, SideShape::Pair, 0},
    {"padding-block", SideGroupKind::Padding, true, SideShape::Pair, 2},
    {"padding-inline-start", SideGroupKind::Padding, true, SideShape::One, 0},
    {"padding-inline-end", SideGroupKind::Padding, true, SideShape::One, 1},
    {"padding-block-start", SideGroupKind::Padding, true, SideShape::One, 2},
    {"padding-block-end", SideGroupKind::Padding, true, SideShape::One, 3},
    {"inset", SideGroupKind::Inset, false, SideShape::Four, 0},
    {"top", SideGroupKind::Inset, false, SideShape::One, 0},
    {"right", SideGroupKind::Inset, false, SideShape::One, 1},
    {"bottom", SideGroupKind::Inset, false, SideShape::One, 2},
    {"left", SideGroupKind::Inset, false, SideShape::One, 3},
    {"inset-inline", SideGroupKind::Inset, true, SideShape::Pair, 0},
    {"inset-block", SideGroupKind::Inset, true, SideShape::Pair, 2},
    {"inset-inline-start", SideGroupKind::Inset, true, SideShape::One, 0},
    {"inset-inline-end", SideGroupKind::Inset, true, SideShape::One, 1},
    {"inset-block-start", SideGroupKind::Inset, true, SideShape::One, 2},
    {"inset-block-end", SideGroupKind::Inset, true, SideShape::One, 3},
};

// Returns the lazy holder itself, not its contents, so a caller can test whether the group exists
// before edit() is called on it. Inset is the default case.
Lazy<SideGroup>& side_group(SpecifiedValues& r, SideGroupKind g, bool logical) {
  switch (g) {
    case SideGroupKind::Margin: return logical ? r.margin_logical : r.margin;
    case SideGroupKind::Padding: return logical ? r.padding_logical : r.padding;
    default: return logical ? r.inset_logical : r.inset;
  }
}

// Finds the revert mark of a slot from the first mark of its group, so the four marks of a group
// must stay in slot order. Padding, logical, slot 2 reads row 1, column 1 and asks for the mark
// two on from PaddingInlineStart, the one for block-start.
RevertFlag side_flag(SideGroupKind g, bool logical, uint8_t slot) {
  // Rows follow the enumerator order of SideGroupKind and columns are physical, then logical.
  // Reordering that enum without these rows would clear and set the marks of another group.
  static constexpr RevertFlag kFirst[3][2] = {
      {RevertFlag::MarginTop, RevertFlag::MarginInlineStart},
      {RevertFlag::PaddingTop, RevertFlag::PaddingInlineStart},
      {RevertFlag::InsetTop, RevertFlag::InsetInlineStart},
  };
  return revert_flag_at(kFirst[size_t(g)][logical ? 1 : 0], slot);
}

// Writes a slot and drops its revert mark together. Without the clear, an earlier revert-layer on
// the same side would still be recorded beside the newer value.
void store_side(SpecifiedValues& r, SideGroupKind g, bool logical, uint8_t slot, const SideLength& v) {
  side_group(r, g, logical).edit().sides[slot].set(v);
  r.revert_layer.clear(side_flag(g, logical, slot));
}

// The counterpart of store_side: it empties the slot and sets the mark, so a side doesn't hold
// both a value and a mark from here.
void revert_side(SpecifiedValues& r, SideGroupKind g, bool logical, uint8_t slot) {
  Lazy<SideGroup>& group = side_group(r, g, logical);
  // A group that was not made yet has nothing to empty, so it isn't created just for this. The
  // reset takes a side id counted from one, hence slot + 1.
  if (group) reset_side_slots(group.edit(), slot + 1);
  r.revert_layer.set(side_flag(g, logical, slot));
  // A logical inset also empties the physical side it maps to in
  // horizontal, left-to-right writing; that side keeps its mark.
  if (g == SideGroupKind::Inset && logical && r.inset) {
    // Indexed by the logical slot, giving the physical one: inset-block-end is slot 3, which maps
    // to physical slot 2, bottom.
    static constexpr uint8_t kPhysical[4] = {3, 1, 0, 2};  // left, right, top, bottom
    r.inset.edit().sides[kPhysical[slot]].clear();
  }
}

// Writes a logical margin or padding slot (0..3) through the store of the
// logical sides.
void store_logical(SpecifiedValues& r, const SideTarget& t, uint8_t slot, const SideLength& v) {
  // Insets are stored directly, because the logical box store below tells its groups apart by a
  // margin-or-padding flag alone and has no way to name an inset.
  if (t.group == SideGroupKind::Inset) {
    store_side(r, t.group, true, slot, v);
    return;
  }
  // Translates slot numbers to the side codes that store_logical_box_side switches on, so this
  // order must match the logical slot order of kSideTargets.
  static constexpr uint8_t kCodes[4] = {kLogicalInlineStart, kLogicalInlineEnd, kLogicalBlockStart, kLogicalBlockEnd};
  store_logical_box_side(r, t.group == SideGroupKind::Margin, kCodes[slot], v);
}

// The logical store shared by the pair and single-side forms.
void store_logical_pair(SpecifiedValues& r, bool is_margin, bool block, const LengthValue* ls,
                        const LengthValue* le, const PendingVarLength* ts, const PendingVarLength* te) {
  // Both sides land in one group, which is made editable once before the loop.
  SideGroup& g = (is_margin ? r.margin_logical : r.padding_logical).edit();
  // Inline sides occupy slots 0 and 1, block sides 2 and 3. The same offset serves the revert
  // marks, so a block end value gives k = 1, slot 3 and the fourth mark of the group.
  const uint8_t base = block ? 2 : 0;
  const RevertFlag first = is_margin ? RevertFlag::MarginInlineStart : RevertFlag::PaddingInlineStart;
  for (uint8_t k = 0; k < 2; ++k) {
    const LengthValue* l = k ? le : ls;
    const PendingVarLength* t = k ? te : ts;
    // A side with neither a length nor a text is left as it was, value and mark alike. The
    // single-side forms rely on this by passing null for the other side.
    if (!l && !t) continue;
    r.revert_layer.clear(revert_flag_at(first, base + k));
    // A length takes precedence should both be given for one side; otherwise the text is stored as
    // pending, together with its scale.
    if (l) g.sides[base + k].set(*l);
    else g.sides[base + k].set_pending(t->text, t->scale);
  }
}

// --- Sizes ---

constexpr std::string_view kSizeNames[kSizePropertyCount] = {
    "width", "height", "min-width", "min-height", "max-width", "max-height",
    "block-size", "inline-size", "min-block-size", "min-inline-size", "max-block-size", "max-inline-size",
};

// Equal names, the cheap tests first: most rows differ from the name in
// length or in the first or last byte, and only the rest are compared whole.
[[gnu::always_inline]] inline bool box_name_is(std::string_view row, std::string_view name) {
  // The sizes are known to be equal once the empty test is reached, so checking `row` alone
  // protects the first and last byte reads of both views.
  return row.size() == name.size() &&
         (row.empty() || (row[0] == name[0] && row.back() == name.back() &&
                          core::same_text_bytes(row.data(), name.data(), row.size())));
}

// The side names in an open-addressed table of their indices, built at
// compile time, hashed on the length and the middle and last bytes.
constexpr size_t kSideIndexSize = 128;

// Needs a name that isn't empty, since it reads the last byte. For "top" the sum is 3 * 7 + 111 *
// 3 + 112 = 466, and masking with 127 gives entry 82. The mask works as a remainder only while the
// table size is a power of two.
constexpr size_t side_name_hash(std::string_view n) {
  return (n.size() * 7 + size_t((unsigned char)n[n.size() / 2]) * 3 + size_t((unsigned char)n[n.size() - 1])) &
         (kSideIndexSize - 1);
}

// Places each row at its hash, or at the next free entry when that one is taken, wrapping at the
// end. With 33 names in 128 entries there are free entries left, which both this probing and the
// lookup need in order to stop.
constexpr std::array<uint8_t, kSideIndexSize> kSideIndex = [] {
  std::array<uint8_t, kSideIndexSize> t{};
  // Free entries need a marker other than zero, because index 0 is a real row, "margin".
  for (uint8_t& s : t) s = 0xFF;
  for (size_t i = 0; i < std::size(kSideTargets); ++i) {
    size_t h = side_name_hash(kSideTargets[i].name);
    while (t[h] != 0xFF) h = (h + 1) & (kSideIndexSize - 1);
    // The index must stay below 0xFF to be told apart from a free entry.
    t[h] = uint8_t(i);
  }
  return t;
}();

// Looks a name up by the same hash and the same step as the table build; changing one without the
// other would lose names. The comparison is exact, so the name must be lower case. The result
// points into the constant table and stays valid for the whole run.
const SideTarget* side_target(std::string_view name) {
  // Must come before the hash, which would otherwise read before the start of an empty name.
  if (name.empty()) return nullptr;
  for (size_t h = side_name_hash(name);; h = (h + 1) & (kSideIndexSize - 1)) {
    const uint8_t s = kSideIndex[h];
    // A free entry ends the search: had the name been in the table, the build would have put it
    // here or earlier on this probe path.
    if (s == 0xFF) return nullptr;
    // Different names can share a hash, so the full name decides; on a mismatch the search moves
    // to the next entry.
    if (box_name_is(kSideTargets[s].name, name)) return &kSideTargets[s];
  }
}

// The position found doubles as the slot in the stored sizes and is compared with constants such
// as kWidth, so kSizeNames must keep the order of those constants. An unknown name gives -1.
int size_index(std::string_view name) {
  for (int i = 0; i < kSizePropertyCount; ++i)
    if (box_name_is(kSizeNames[i], name)) return i;
  return -1;
}

// The maximum sizes differ from the others in their keywords: they take "none" and are read with
// auto switched off.
bool is_max_size(int i) { return i == kMaxWidth || i == kMaxHeight || i == kMaxBlockSize || i == kMaxInlineSize; }

// Only width and height have a revert mark to clear here; the other ten sizes store a value and
// nothing else.
void store_size_value(SpecifiedValues& r, int i, const SideLength& v) {
  r.sizes.edit().sizes[size_t(i)].set(v);
  if (i == kWidth) r.revert_layer.clear(RevertFlag::Width);
  if (i == kHeight) r.revert_layer.clear(RevertFlag::Height);
}

// The common shape of the byte-keyword steps: store the parsed value and
// clear the mark, or refuse.
template <class T, class Slot>
bool store_in(SpecifiedValues& r, std::optional<T> v, Slot BoxSlots::*slot, std::optional<RevertFlag> flag = {}) {
  // Tested before edit(), so a refused value leaves the box slots and the marks exactly as they
  // were.
  if (!v) return false;
  r.box.edit().*slot = *v;
  // Properties without a revert mark leave the flag out.
  if (flag) r.revert_layer.clear(*flag);
  return true;
}

// Empties the slot if the box slots exist, but sets the mark in either case. It returns true
// throughout, so a handler can return the call directly as an accepted declaration.
template <class Slot>
bool revert_box_slot(SpecifiedValues& r, Slot BoxSlots::*slot, RevertFlag flag) {
  if (r.box) r.box.edit().*slot = std::nullopt;
  r.revert_layer.set(flag);
  return true;
}

}  // namespace

// --- Positioning and overflow ---

bool parse_position_property(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The revert-layer test comes before the value reader because it ends as a mark with an empty
  // slot, not as a stored keyword. Float, clear and z-index follow the same two steps.
  if (is_revert_layer(value)) return revert_box_slot(r, &BoxSlots::position, RevertFlag::Position);
  return store_in(r, parse_position_value(value), &BoxSlots::position, RevertFlag::Position);
}

bool parse_float(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) return revert_box_slot(r, &BoxSlots::float_, RevertFlag::Float);
  return store_in(r, parse_float_value(value), &BoxSlots::float_, RevertFlag::Float);
}

bool parse_clear(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) return revert_box_slot(r, &BoxSlots::clear, RevertFlag::Clear);
  return store_in(r, parse_clear_value(value), &BoxSlots::clear, RevertFlag::Clear);
}

bool parse_z_index(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) return revert_box_slot(r, &BoxSlots::z_index, RevertFlag::ZIndex);
  return store_in(r, parse_z_index_value(value), &BoxSlots::z_index, RevertFlag::ZIndex);
}

bool parse_visibility(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_in(r, parse_visibility_value(value), &BoxSlots::visibility, RevertFlag::Visibility);
}

// Writes both axes or neither. It doesn't go through store_in, which handles one slot, so it
// clears the two marks itself.
bool handle_overflow(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) {
    revert_box_slot(r, &BoxSlots::overflow_x, RevertFlag::OverflowX);
    return revert_box_slot(r, &BoxSlots::overflow_y, RevertFlag::OverflowY);
  }
  // The pair holds the x axis first, then the y axis, and is read completely before anything is
  // edited.
  std::optional<std::pair<Overflow, Overflow>> v = parse_overflow_shorthand(value);
  if (!v) return false;
  BoxSlots& b = r.box.edit();
  b.overflow_x = v->first;
  b.overflow_y = v->second;
  r.revert_layer.clear(RevertFlag::OverflowX);
  r.revert_layer.clear(RevertFlag::OverflowY);
  return true;
}

bool handle_overflow_axis(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // The slot is a pointer to member, so the four names share one revert path and one store path.
  // Any name other than the three tested below is treated as overflow-x, so callers must pass only
  // names of this family.
  std::optional<Overflow> BoxSlots::*slot = &BoxSlots::overflow_x;
  RevertFlag flag = RevertFlag::OverflowX;
  if (is_text(name, "overflow-y")) slot = &BoxSlots::overflow_y, flag = RevertFlag::OverflowY;
  if (is_text(name, "overflow-inline")) slot = &BoxSlots::overflow_inline, flag = RevertFlag::OverflowInline;
  if (is_text(name, "overflow-block")) slot = &BoxSlots::overflow_block, flag = RevertFlag::OverflowBlock;
  if (is_revert_layer(value)) return revert_box_slot(r, slot, flag);
  return store_in(r, parse_overflow_keyword(value), slot, flag);
}

// No flag is passed to store_in, so a caption side changes its slot and no revert mark.
bool handle_caption_side(SpecifiedValues& r, std::string_view, std::string_view value) {
  return store_in(r, parse_caption_side(trimmed_lower(value)), &BoxSlots::caption_side);
}

// --- Sizes ---

bool parse_size_property(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // The index selects the slot and, further down, which keywords are allowed. An unknown name is
  // refused before the value is looked at.
  const int i = size_index(name);
  if (i < 0) return false;
  std::string v_storage;
  // The view may point into `v_storage`, so that string has to stay alive and unchanged for as
  // long as `v` is used. The same pairing recurs in the keyword handlers below.
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  if (is_text(v, "revert-layer")) {
    // Width and height record revert-layer as a mark with an emptied slot, and the slot is cleared
    // only if the sizes exist already.
    if (i == kWidth || i == kHeight) {
      if (r.sizes) r.sizes.edit().sizes[size_t(i)].clear();
      r.revert_layer.set(i == kWidth ? RevertFlag::Width : RevertFlag::Height);
    } else {
      // The remaining sizes have no mark, so for them revert-layer becomes the Initial keyword.
      store_size_value(r, i, LengthValue::keyword(LengthKind::Initial));
    }
    return true;
  }
  // Taken for all twelve size names, the maximum ones included.
  if (is_text(v, "min-content") || is_text(v, "max-content") || is_text(v, "fit-content")) {
    store_size_value(r, i,
                     LengthValue::keyword(is_text(v, "min-content")   ? LengthKind::MinContent
                                          : is_text(v, "max-content") ? LengthKind::MaxContent
                                                               : LengthKind::FitContent));
    return true;
  }
  // On a maximum size "none" is stored as the Auto keyword, so Auto in one of those slots means
  // that no limit was set.
  if (is_max_size(i) && is_text(v, "none")) {
    store_size_value(r, i, LengthValue::keyword(LengthKind::Auto));
    return true;
  }
  // The text is already trimmed and folded, hence the lowered reader. The word auto is allowed
  // except on maximum sizes, and negative lengths are not allowed on any size.
  std::optional<SideLength> s = parse_lowered_side_length(v, !is_max_size(i), false);
  if (!s) return false;
  store_size_value(r, i, *s);
  return true;
}

// The ratio is kept beside the sizes and has no revert mark; a value that doesn't read leaves the
// group untouched.
bool handle_aspect_ratio(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::optional<AspectRatio> v = parse_aspect_ratio(value);
  if (!v) return false;
  r.sizes.edit().aspect_ratio = *v;
  return true;
}

// --- Box sides ---

bool handle_box_side(SpecifiedValues& r, std::string_view name, std::string_view value) {
  const SideTarget* t = side_target(name);
  if (!t) return false;
  // Margins and insets take both auto and negative lengths, padding takes neither, so one test
  // serves for the two switches.
  const bool auto_ok = t->group != SideGroupKind::Padding, negative_ok = auto_ok;
  if (is_revert_layer(value)) {
    // The range of slots to revert: margin-block starts at slot 2 with a count of 2 and reverts
    // slots 2 and 3, while the four-sided names cover 0 to 3.
    const uint8_t first = t->shape == SideShape::Four ? 0 : t->slot;
    const uint8_t count = t->shape == SideShape::Four ? 4 : t->shape == SideShape::Pair ? 2 : 1;
    for (uint8_t k = first; k < first + count; ++k) revert_side(r, t->group, t->logical, k);
    return true;
  }
  switch (t->shape) {
    case SideShape::Four: {
      std::array<SideLength, 4> values;
      // Returns how many values were read, with 0 for an invalid list. The whole list is read
      // before the group is edited, so one bad item leaves all four sides as they were.
      const size_t n = parse_side_length_list_into(value, 4, auto_ok, negative_ok, values);
      if (n == 0) return false;
      // The group made its own once for the four sides.
      SideGroup& group = side_group(r, t->group, false).edit();
      for (uint8_t k = 0; k < 4; ++k) {
        // The table row for n values tells which value each side takes. By the CSS rule, with "1px
        // 2px" top and bottom take values[0] while right and left take values[1].
        group.sides[k].set(values[kBoxSideSource[n - 1][k]]);
        r.revert_layer.clear(side_flag(t->group, false, k));
      }
      return true;
    }
    case SideShape::Pair: {
      std::array<SideLength, 4> values;
      const size_t n = parse_side_length_list_into(value, 2, auto_ok, negative_ok, values);
      if (n == 0) return false;
      // Start gets the first value and end the last one read. With a single value n - 1 is 0, so
      // both sides share it; for padding-block the slots are 2 and 3.
      store_logical(r, *t, t->slot, values[0]);
      store_logical(r, *t, t->slot + 1, values[n - 1]);
      return true;
    }
    case SideShape::One: {
      std::optional<SideLength> v = parse_side_length(value, auto_ok, negative_ok);
      if (!v) return false;
      // Slot numbers mean different sides in the two groups: margin-left is physical slot 3,
      // margin-block-end is logical slot 3. The row's `logical` field therefore has to pick the
      // store.
      if (t->logical) store_logical(r, *t, t->slot, *v);
      else store_side(r, t->group, false, t->slot, *v);
      return true;
    }
  }
  return false;
}

// Sorts a value into a length or a pending text and passes it to the inline or block store, with
// null for the opposite side so that side keeps what it has. An unknown side code changes nothing.
void store_logical_box_side(SpecifiedValues& r, bool is_margin, uint8_t side, const LogicalSideValue& value) {
  const LengthValue* length = std::get_if<LengthValue>(&value);
  std::optional<PendingVarLength> pending;
  // A text gets scale 1, meaning it is stored unscaled. `pending` is declared outside this branch
  // because `text` points into it until the switch is done.
  if (!length) pending = PendingVarLength{std::get<std::string>(value), 1.0f};
  const PendingVarLength* text = pending ? &*pending : nullptr;
  switch (side) {
    case kLogicalInlineStart:
      if (length) store_logical_inline_lengths(r, is_margin, length, nullptr);
      else store_logical_inline_texts(r, is_margin, text, nullptr);
      break;
    case kLogicalInlineEnd:
      if (length) store_logical_inline_lengths(r, is_margin, nullptr, length);
      else store_logical_inline_texts(r, is_margin, nullptr, text);
      break;
    case kLogicalBlockStart:
      if (length) store_logical_block_lengths(r, is_margin, length, nullptr);
      else store_logical_block_texts(r, is_margin, text, nullptr);
      break;
    case kLogicalBlockEnd:
      if (length) store_logical_block_lengths(r, is_margin, nullptr, length);
      else store_logical_block_texts(r, is_margin, nullptr, text);
      break;
    default: break;
  }
}

// This and the next three functions are the named entries to store_logical_pair, one for each mix
// of axis and value form. Either pointer may be null to leave that side alone.
void store_logical_inline_lengths(SpecifiedValues& r, bool is_margin, const LengthValue* start,
                                  const LengthValue* end) {
  store_logical_pair(r, is_margin, false, start, end, nullptr, nullptr);
}
void store_logical_block_lengths(SpecifiedValues& r, bool is_margin, const LengthValue* start,
                                 const LengthValue* end) {
  store_logical_pair(r, is_margin, true, start, end, nullptr, nullptr);
}
// Unlike store_logical_box_side, a caller here supplies the scale of each text itself.
void store_logical_inline_texts(SpecifiedValues& r, bool is_margin, const PendingVarLength* start,
                                const PendingVarLength* end) {
  store_logical_pair(r, is_margin, false, nullptr, nullptr, start, end);
}
void store_logical_block_texts(SpecifiedValues& r, bool is_margin, const PendingVarLength* start,
                               const PendingVarLength* end) {
  store_logical_pair(r, is_margin, true, nullptr, nullptr, start, end);
}

// --- Gaps ---

bool parse_gap(SpecifiedValues& r, std::string_view name, std::string_view value) {
  // Names matching neither this test nor the next are handled as a column gap, so only gap names
  // may be sent here.
  const bool both = is_text(name, "gap") || is_text(name, "grid-gap");
  const bool row = is_text(name, "row-gap") || is_text(name, "grid-row-gap");
  std::string_view part_buffer[2];
  const size_t part_count = split_top_level_whitespace_into(value, part_buffer);
  // Must stay ahead of the span below, which may cover no more than the two parts the buffer
  // holds. The single-axis names accept one part only.
  if (part_count == 0 || part_count > (both ? 2u : 1u)) return false;
  const std::span<const std::string_view> parts(part_buffer, part_count);
  std::optional<LengthOrText> first = parse_gap_value(parts[0]);
  if (!first) return false;
  // A lone value serves both axes, so "gap: 4px" sets row and column alike, while "gap: 4px 8px"
  // gives row 4px and column 8px.
  std::optional<LengthOrText> second = first;
  // The assignment inside the condition is intended: it reads the second part and refuses the
  // declaration if that fails, before the alignment slots are edited.
  if (parts.size() == 2 && !(second = parse_gap_value(parts[1]))) return false;
  AlignmentSlots& a = r.alignment.edit();
  if (both || row) a.row_gap.set(*first);
  if (both || !row) {
    a.column_gap.set(both ? *second : *first);
    // The last part is the one the column gap came from, whether one or two were given, so it
    // decides the flag. The flag is rewritten on each column store, so a later length also turns
    // off an earlier "normal".
    a.column_gap_normal = is_normal_gap_keyword(parts.back());
  }
  return true;
}

// --- Keywords read by the dispatcher ---

bool handle_box_sizing(SpecifiedValues& r, std::string_view, std::string_view value) {
  if (is_revert_layer(value)) return revert_box_slot(r, &BoxSlots::box_sizing, RevertFlag::BoxSizing);
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  // Starts empty and is filled by a matching word; any other text leaves it empty and store_in
  // then refuses it. The keyword handlers that follow use the same pattern.
  std::optional<BoxSizing> s;
  if (is_keyword_in(v, "content-box", "initial", "unset", "revert")) s = BoxSizing::ContentBox;
  if (is_text(v, "border-box")) s = BoxSizing::BorderBox;
  return store_in(r, s, &BoxSlots::box_sizing, RevertFlag::BoxSizing);
}

bool handle_box_decoration_break(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  std::optional<BoxDecorationBreak> b;
  if (is_text(v, "clone")) b = BoxDecorationBreak::Clone;
  if (is_keyword_in(v, "slice", "initial", "unset", "revert")) b = BoxDecorationBreak::Slice;
  // This slot belongs to the fragmentation group, not to the box slots that store_in writes, so
  // the refusal and the store are spelled out here.
  if (!b) return false;
  r.fragmentation.edit().box_decoration_break = *b;
  return true;
}

bool handle_scrollbar_gutter(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  std::optional<ScrollbarGutter> g;
  // There is no revert mark for this property, so revert-layer is stored as Auto like the other
  // reset words.
  if (is_keyword_in(v, "auto", "initial", "unset", "revert", "revert-layer")) g = ScrollbarGutter::Auto;
  if (is_text(v, "stable")) g = ScrollbarGutter::Stable;
  // The two words are accepted in either order.
  if (is_text(v, "stable both-edges") || is_text(v, "both-edges stable")) g = ScrollbarGutter::StableBothEdges;
  return store_in(r, g, &BoxSlots::scrollbar_gutter);
}

bool handle_overflow_clip_margin(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  std::optional<LengthValue> m;
  // The reset words all become a length of zero.
  if (is_keyword_in(v, "initial", "unset", "revert", "revert-layer")) {
    m = LengthValue::absolute(Pt());
  } else if (is_text(v, "inherit")) {
    m = LengthValue::keyword(LengthKind::Inherit);
  } else if ((m = parse_length_strict(v)) && is_negative_amount(*m)) {
    return false;
  }
  return store_in(r, m, &BoxSlots::overflow_clip_margin);
}

bool handle_border_collapse(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  std::optional<BorderCollapse> c;
  if (is_text(v, "collapse")) c = BorderCollapse::Collapse;
  // The reset words map to separate, the initial value in CSS, and no revert mark is involved.
  if (is_keyword_in(v, "separate", "initial", "unset", "revert")) c = BorderCollapse::Separate;
  return store_in(r, c, &BoxSlots::border_collapse);
}

bool handle_empty_cells(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  std::optional<EmptyCells> c;
  if (is_keyword_in(v, "show", "initial", "unset", "revert")) c = EmptyCells::Show;
  if (is_text(v, "hide")) c = EmptyCells::Hide;
  return store_in(r, c, &BoxSlots::empty_cells);
}

bool handle_table_layout(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  std::optional<TableLayout> t;
  if (is_keyword_in(v, "auto", "initial", "unset", "revert")) t = TableLayout::Auto;
  if (is_text(v, "fixed")) t = TableLayout::Fixed;
  return store_in(r, t, &BoxSlots::table_layout);
}

bool handle_text_overflow(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  // Tested on the folded text already at hand, and ahead of the keywords, since it sets the mark
  // and empties the slot while each of them clears the mark.
  if (is_text(v, "revert-layer")) return revert_box_slot(r, &BoxSlots::text_overflow, RevertFlag::TextOverflow);
  std::optional<TextOverflow> t;
  if (is_text(v, "clip")) t = TextOverflow::Clip;
  if (is_text(v, "ellipsis")) t = TextOverflow::Ellipsis;
  if (is_text(v, "inherit") || is_text(v, "unset")) t = TextOverflow::Inherit;
  if (is_text(v, "initial") || is_text(v, "revert")) t = TextOverflow::Initial;
  return store_in(r, t, &BoxSlots::text_overflow, RevertFlag::TextOverflow);
}

bool handle_page(SpecifiedValues& r, std::string_view, std::string_view value) {
  // The trimmed text is kept beside its folded copy: keywords are matched on the folded one, but a
  // page name keeps its case.
  const std::string_view trimmed = trim_unicode_whitespace(value);
  std::string v_storage;
  const std::string_view v = ascii_lowered(trimmed, v_storage);
  PageValue page;
  if (!is_keyword_in(v, "auto", "initial", "unset", "revert", "revert-layer")) {
    if (trimmed.empty() || !markup::is_plain_identifier(trimmed)) return false;
    // Only a 64-bit hash of the name is stored. Because it is taken from the unfolded text,
    // "Cover" and "cover" count as different pages.
    page = PageValue{false, core::fnv1a_64_update(core::kFnv1a64Offset, trimmed)};
  }
  // A keyword arrives here with `page` still default-made, so it overwrites a name stored earlier.
  r.fragmentation.edit().page = page;
  return true;
}

bool handle_line_clamp(SpecifiedValues& r, std::string_view, std::string_view value) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(value), v_storage);
  LineClamp clamp;
  // For these words the default clamp is stored, which replaces any earlier line count.
  if (!is_keyword_in(v, "none", "initial", "unset", "revert", "revert-layer")) {
    std::optional<uint64_t> n = parse_css_uint64(v);
    // The count must be a whole number of at least 1; zero is refused and the earlier clamp stays.
    if (!n || *n == 0) return false;
    clamp.lines = *n;
  }
  r.fragmentation.edit().line_clamp = clamp;
  return true;
}

}  // namespace miraloten::css
