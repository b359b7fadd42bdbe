#include "css/properties/property_dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/result.h"

#include "css/properties/color_reading.h"
#include "css/syntax/text.h"
#include "css/values/lengths.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// A supported name (3..28 bytes) as its length and up to four lower-cased
// words of eight bytes, read at fixed offsets for that length so that
// together they cover every byte: the first and the last eight bytes, the
// bytes from 8 when the name is longer than 16, from 16 when longer than 24.
// Two names of one length with equal words are equal. Lower-casing works on
// whole words: a byte in 'A'..'Z' gains 0x20, nothing else changes.
struct NameKey {
  uint64_t w[4];
  uint64_t length;
  bool operator==(const NameKey&) const = default;
};

inline uint64_t ascii_lower_word(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t low7 = x & ~kHigh;
  const uint64_t at_least_a = low7 + kOnes * (0x80 - 'A');
  const uint64_t above_z = low7 + kOnes * (0x80 - 'Z' - 1);
  const uint64_t upper = at_least_a & ~above_z & ~x & kHigh;
  return x | (upper >> 2);
}

inline uint64_t load_le(const char* p, size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// The words of the name as written, without reading outside it: a name
// shorter than eight bytes is read with two overlapping loads of two or four
// bytes.
[[gnu::always_inline]] inline bool make_raw_key(std::string_view name, NameKey& key) {
  const size_t n = name.size();
  if (n < kMinPropertyNameLength || n > kMaxPropertyNameLength) return false;
  const char* data = name.data();
  key.length = n;
  if (n < 8) {
    key.w[0] = n >= 4 ? load_le(data, 4) | load_le(data + n - 4, 4) << 32
                      : load_le(data, 2) | load_le(data + n - 2, 2) << 16;
    key.w[1] = key.w[2] = key.w[3] = 0;
    return true;
  }
  // The middle words are loaded in bounds for every length and then kept or
  // dropped without a branch.
  const uint64_t middle1 = load_le(data + (n > 16 ? 8 : n - 8), 8);
  const uint64_t middle2 = load_le(data + (n > 24 ? 16 : n - 8), 8);
  key.w[0] = load_le(data, 8);
  key.w[1] = load_le(data + n - 8, 8);
  key.w[2] = n > 16 ? middle1 : 0;
  key.w[3] = n > 24 ? middle2 : 0;
  return true;
}

// The key of the name lower-cased; false when the name is outside the
// length range.
inline bool make_key(std::string_view name, NameKey& key) {
  if (!make_raw_key(name, key)) return false;
  for (uint64_t& w : key.w) w = ascii_lower_word(w);
  return true;
}

constexpr unsigned kHashBits = 11;

// From the length and the first and last words only; the few names that
// share them are told apart by the full comparison.
inline uint32_t hash_key(const NameKey& k) {
  uint64_t h = (k.w[0] * 0x9E3779B97F4A7C15ull) ^ (k.w[1] * 0xC2B2AE3D27D4EB4Full) ^ k.length;
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  return uint32_t(h >> (64 - kHashBits));
}

struct NameIndex;

// The index once built (its constructor sets it): the dispatcher's common
// path reads it here, so that it makes no call but the handler's.
std::atomic<const NameIndex*> built_index{nullptr};

// Open addressing over the row indices; built once from the table.
struct NameIndex {
  static constexpr uint16_t kEmpty = 0xFFFF;
  uint16_t slots[1u << kHashBits];
  NameKey keys[kSupportedPropertyCount];
  // The rows whose value is kept whole, as a pending declaration, when it
  // holds var().
  bool may_take_var[kSupportedPropertyCount] = {};
  const PropertyRow* rows;

  [[gnu::noinline, gnu::cold]] NameIndex() : rows(supported_properties().data()) {
    std::fill(std::begin(slots), std::end(slots), kEmpty);
    const size_t count = supported_properties().size();
    for (uint16_t i = 0; i < count; ++i) {
      if (!make_key(rows[i].name, keys[i])) throw InternalFailure("property name outside the length range");
      uint32_t h = hash_key(keys[i]);
      while (slots[h] != kEmpty) {
        if (keys[slots[h]] == keys[i]) throw InternalFailure("property name listed twice");
        h = (h + 1) & ((1u << kHashBits) - 1);
      }
      slots[h] = i;
    }
    static constexpr std::string_view kWholeVarNames[] = {
        "border",         "border-top", "border-right", "border-bottom",  "border-left", "z-index",
        "letter-spacing", "text-align", "text-transform", "margin",      "padding",
        "inset",          "gap",        "grid-gap",     "grid-row",      "grid-column", "grid-area",
        "grid-row-start", "grid-row-end", "grid-column-start", "grid-column-end"};
    for (uint16_t i = 0; i < count; ++i)
      for (std::string_view n : kWholeVarNames)
        if (rows[i].name == n) may_take_var[i] = true;
    built_index.store(this, std::memory_order_release);
  }

  int find(const NameKey& key) const {
    for (uint32_t h = hash_key(key);; h = (h + 1) & ((1u << kHashBits) - 1)) {
      const uint16_t s = slots[h];
      if (s == kEmpty) return -1;
      const NameKey& k = keys[s];
      if (((k.w[0] ^ key.w[0]) | (k.w[1] ^ key.w[1]) | (k.w[2] ^ key.w[2]) | (k.w[3] ^ key.w[3]) |
           (k.length ^ key.length)) == 0)
        return s;
    }
  }
};

[[gnu::always_inline]] inline const NameIndex& name_index() {
  static const NameIndex index;
  return index;
}

// The row of a name as written, in any letter case: looked up by its words
// as they are, and only on a miss again with them lower-cased (the keys of
// the index are lower case, and nearly all names are written so).
int find_row(std::string_view name, const NameIndex& index) {
  NameKey key;
  if (!make_raw_key(name, key)) return -1;
  const int i = index.find(key);
  if (i >= 0) return i;
  uint64_t changed = 0;
  for (uint64_t& w : key.w) {
    const uint64_t lowered = ascii_lower_word(w);
    changed |= lowered ^ w;
    w = lowered;
  }
  return changed == 0 ? -1 : index.find(key);
}

}  // namespace

bool not_yet_available(SpecifiedValues&, std::string_view, std::string_view) { return false; }

bool handle_all(SpecifiedValues& record, std::string_view, std::string_view value) {
  return apply_all_keyword(record, value);
}

const PropertyRow* find_property(std::string_view name) {
  const NameIndex& index = name_index();
  const int i = find_row(name, index);
  return i < 0 ? nullptr : &index.rows[i];
}

void store_custom_property(SpecifiedValues& record, std::string key, std::string_view value) {
  CustomProperties& custom = record.custom.edit();
  custom.remove(key);
  const std::string_view trimmed = trim_unicode_whitespace(value);
  custom.raw.emplace(key, trimmed);
  if (std::optional<std::array<float, 4>> c = read_css_color(trimmed)) {
    std::array<float, 3> rgb{(*c)[0], (*c)[1], (*c)[2]};
    const float a = (*c)[3];
    if (a < 1.0f)
      for (float& ch : rgb) ch = ch * a + (1.0f - a);
    custom.colors.emplace(key, rgb);
    custom.color_alphas.emplace(std::move(key), 1.0f);
    return;
  }
  if (std::optional<std::array<float, 3>> rgb = parse_rgb_triple(trimmed)) {
    custom.colors.emplace(key, *rgb);
    custom.color_alphas.emplace(std::move(key), 1.0f);
    return;
  }
  std::string lowered = ascii_lowercase(trimmed);
  if (contains_var(lowered)) {
    custom.texts.emplace(std::move(key), std::move(lowered));
    return;
  }
  if (std::optional<LengthValue> length = parse_length_px_default(lowered)) {
    custom.lengths.emplace(std::move(key), *length);
    return;
  }
  if (std::optional<FontFamilyList> families = parse_font_family_list(trimmed)) {
    custom.font_families.emplace(std::move(key), std::move(*families));
    return;
  }
  custom.texts.emplace(std::move(key), std::move(lowered));
}

// Values with var() that the handlers cannot keep as pending texts: the
// border shorthands, margin, padding, inset and gap given as one reference
// (which may stand for several values), grid placements, and a few single
// properties. Only the rows of those names (marked in the index) look at
// the value.
static bool takes_var_declaration(std::string_view lowered_name, std::string_view value) {
  if (!contains_var(value)) return false;
  if (lowered_name == "margin" || lowered_name == "padding" || lowered_name == "inset" || lowered_name == "gap" ||
      lowered_name == "grid-gap") {
    const std::string_view t = trim_unicode_whitespace(value);
    return t.size() > 4 && ascii_eq_ignore_case(t.substr(0, 4), "var(") && t.back() == ')' &&
           split_top_level_whitespace(t).size() == 1;
  }
  return true;
}

namespace {

// A row that may keep the value whole, or a record that holds kept values:
// the steps around the handler, out of the common path.
[[gnu::noinline]] bool dispatch_with_var_declarations(const PropertyRow& row, bool may_take_var, std::string_view value,
                                                      SpecifiedValues& record) {
  if (may_take_var && takes_var_declaration(row.name, value)) {
    record.var_declarations.edit().items.push_back({std::string(row.name), std::string(value)});
    return true;
  }
  if (!row.handler(record, row.name, value)) return false;
  if (record.var_declarations.get()) {
    // A later value of the property (or of a shorthand over it) replaces an earlier reference.
    std::vector<VarDeclaration>& items = record.var_declarations.edit().items;
    std::erase_if(items, [&](const VarDeclaration& d) {
      return d.name == row.name ||
             (d.name.size() > row.name.size() && d.name.compare(0, row.name.size(), row.name) == 0 &&
              d.name[row.name.size()] == '-');
    });
  }
  return true;
}

// The declaration of a found row. No handler makes kept values (the all
// property only drops them), so a record without them needs no step after
// the handler, which is then the last call.
[[gnu::always_inline]] inline bool dispatch_row(const NameIndex& index, int i, std::string_view value,
                                                SpecifiedValues& record) {
  const PropertyRow& row = index.rows[i];
  if (index.may_take_var[i] || record.var_declarations.get()) [[unlikely]]
    return dispatch_with_var_declarations(row, index.may_take_var[i], value, record);
  return row.handler(record, row.name, value);
}

[[gnu::noinline]] bool dispatch_custom_property(std::string_view name, std::string_view value, SpecifiedValues& record) {
  store_custom_property(record, ascii_lowercase(name), value);
  return true;
}

// Names with a capital letter, names outside the table, and every name
// before the index is built.
[[gnu::noinline]] bool dispatch_uncommon(std::string_view name, std::string_view value, SpecifiedValues& record) {
  const NameIndex& index = name_index();
  const int i = find_row(name, index);
  return i >= 0 && dispatch_row(index, i, value, record);
}

}  // namespace

bool dispatch_property_declaration(std::string_view name, std::string_view value, SpecifiedValues& record) {
  if (name.size() >= 2 && name[0] == '-' && name[1] == '-') return dispatch_custom_property(name, value, record);
  // A name as written, found at once; any other goes the uncommon way. Only
  // the hash's words are kept: a slot's row name is compared with the bytes
  // in place, so that few values stay live up to the handler's call.
  const NameIndex* index = built_index.load(std::memory_order_acquire);
  NameKey key;
  if (!index || !make_raw_key(name, key)) [[unlikely]]
    return dispatch_uncommon(name, value, record);
  for (uint32_t h = hash_key(key);; h = (h + 1) & ((1u << kHashBits) - 1)) {
    const uint16_t s = index->slots[h];
    if (s == NameIndex::kEmpty) [[unlikely]]
      return dispatch_uncommon(name, value, record);
    const std::string_view row_name = index->rows[s].name;
    if (row_name.size() == name.size() && core::same_text_bytes(row_name.data(), name.data(), name.size()))
      return dispatch_row(*index, s, value, record);
  }
}

}  // namespace miraloten::css
