/*
 * Turns a text style's family names into the stack of fonts that text is measured and drawn with.
 * Each family is first renamed to its bold or italic variant; with a registry, names without a
 * usable face are then dropped and the first one left becomes the primary. Results are kept in
 * small per-thread memos tied to the registry's address and lookup epoch, and a change in either
 * empties them. The metrics memo builds on the stack memo and recognises a stack by its address.
 * Coverage lists move with their names, entry 0 belonging to the primary.
 */
#include "style/finishing/font_resolve.h"

#include <array>
#include <cstdint>

#include "core/text_tools.h"

namespace miraloten::style {

namespace {

std::string_view strip_both(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

SharedText shared(std::string_view text) { return std::make_shared<const std::string>(text); }


}  // namespace

std::string font_name_key(std::string_view name) {
  std::string_view s = core::trim_unicode_whitespace(name);
  // Double quotes come off before single ones, so "'Courier'" becomes courier. Blanks were trimmed
  // earlier, so those inside the quotes remain.
  s = strip_both(strip_both(s, '"'), '\'');
  return core::fold_ascii_lower(s);
}

std::vector<std::string> ResolvedFontStack::fallback_names() const {
  std::vector<std::string> out;
  out.reserve(fallbacks.size());
  // A null name becomes an empty string rather than being skipped, so positions still match the
  // fallback list.
  for (const auto& f : fallbacks) out.push_back(f ? *f : std::string());
  return out;
}

bool ResolvedFontStack::has_ranges() const {
  for (const auto& r : unicode_ranges)
    if (r) return true;
  return false;
}

font::CandidateRanges ResolvedFontStack::candidate_ranges() const {
  font::CandidateRanges out;
  // An empty result means that no family is restricted; otherwise there is one entry per family,
  // with nullopt for an unrestricted one.
  if (!has_ranges()) return out;
  out.reserve(unicode_ranges.size());
  for (const auto& r : unicode_ranges) {
    if (r) {
      out.emplace_back(font::CodeRangeList(r->begin(), r->end()));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

SharedText standard14_variant_name(const font::FontRegistry* registry, const SharedText& family, uint16_t weight,
                                   uint16_t style) {
  const bool bold = weight >= 700, italic = style != 0;
  // The regular face returns the same shared string, so nothing is allocated and comparisons by
  // address still succeed.
  if (!bold && !italic) return family;
  const std::string_view name = family ? std::string_view(*family) : std::string_view();
  const std::string key = font_name_key(name);
  auto pick = [&](std::string_view both, std::string_view b, std::string_view i) {
    return shared(bold && italic ? both : bold ? b : i);
  };
  // These three families have fixed variant names that no suffix rule would give, and they need no
  // registry.
  if (key == "helvetica") return pick("Helvetica-BoldOblique", "Helvetica-Bold", "Helvetica-Oblique");
  if (key == "times-roman") return pick("Times-BoldItalic", "Times-Bold", "Times-Italic");
  if (key == "courier") return pick("Courier-BoldOblique", "Courier-Bold", "Courier-Oblique");
  if (registry) {
    static constexpr std::array<std::string_view, 4> kBoth{" Bold Italic", " BoldItalic", "-BoldItalic",
                                                           " Italic Bold"};
    static constexpr std::array<std::string_view, 4> kBold{" Bold", " SemiBold", " Semibold", "-Bold"};
    static constexpr std::array<std::string_view, 3> kItalic{" Italic", " Oblique", "-Italic"};
    std::string candidate;
    // Suffixes are added to the name as written, not to its folded key. A bold italic request
    // tries the combined names first, then bold alone, then italic alone: for Foo, "Foo Bold
    // Italic" comes before "Foo Bold", and that before "Foo Italic".
    auto probe = [&](std::string_view suffix) {
      candidate.assign(name);
      candidate.append(suffix);
      return registry->find_face(candidate) != nullptr;
    };
    if (bold && italic)
      for (auto s : kBoth)
        if (probe(s)) return shared(candidate);
    if (bold)
      for (auto s : kBold)
        if (probe(s)) return shared(candidate);
    if (italic)
      for (auto s : kItalic)
        if (probe(s)) return shared(candidate);
  }
  // No variant was found, so the family itself stands in for it.
  return family;
}

bool is_standard14_alias(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kNames{
      "courier",      "courier-bold", "courier-oblique",  "courier-boldoblique", "helvetica",
      "helvetica-bold", "helvetica-oblique", "helvetica-boldoblique", "times-roman", "times-bold",
      "times-italic", "times-bolditalic", "symbol", "zapfdingbats"};
  const std::string key = font_name_key(name);
  if (key.empty()) return false;
  for (auto n : kNames)
    if (n.size() == key.size() && n == key) return true;
  return false;
}

namespace {

// Declared ahead because the memo lookup calls it on a miss.
ResolvedFontStack resolve_style_font_uncached(const font::FontRegistry* registry, const TextStyle& style);

// The stacks resolved on this thread for one registry epoch: a run's style
// is resolved for every word measured and every line drawn. The key holds
// what resolution reads of the style (family names by content, the range
// lists by identity: the entry holds them, so none is freed and replaced
// at the same address while it is kept).
struct StackMemo {
  // Whatever resolution reads of the style must be here, in the hash and in both matching
  // functions; a field left out would let two different styles share one stack.
  struct Key {
    SharedText primary;
    css::FontFamilyList fallbacks;
    std::vector<std::shared_ptr<const css::UnicodeRangeList>> ranges;
    uint16_t weight = 0, font_style = 0;
    size_t hash = 0;
  };
  // Compared together with the epoch; if either differs, all the entries are dropped.
  const font::FontRegistry* registry = nullptr;
  font::FontRegistry::LookupEpoch epoch;
  std::vector<std::pair<Key, std::shared_ptr<const ResolvedFontStack>>> entries;
  size_t next = 0;  // the entry replaced next once full
  size_t last = SIZE_MAX;  // the entry that answered last
  static constexpr size_t kCapacity = 64;
};

// The key holds the style's own names and lists (the same objects): then it
// matches without comparing their content.
bool same_identity(const StackMemo::Key& k, const TextStyle& style) {
  if (k.primary != style.font_name || k.weight != style.font_weight ||
      k.font_style != static_cast<uint16_t>(style.font_style.kind) ||
      k.fallbacks.size() != style.fallback_families.size() || k.ranges != style.font_unicode_ranges)
    return false;
  for (size_t i = 0; i < k.fallbacks.size(); ++i)
    if (k.fallbacks[i] != style.fallback_families[i]) return false;
  return true;
}

// Two null names match, but a null name and an empty string do not.
bool same_text(const SharedText& a, const SharedText& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}

// Hashes names by content and coverage lists by address, just as key_matches compares them, so
// matching keys have equal hashes. The order of the fallbacks changes the result, and a null name
// adds a fixed value.
size_t style_font_hash(const TextStyle& style) {
  auto text = [](const SharedText& t) { return t ? std::hash<std::string_view>{}(*t) : size_t(0x9e37); };
  size_t h = text(style.font_name);
  for (const auto& f : style.fallback_families) h = h * 1000003 ^ text(f);
  for (const auto& r : style.font_unicode_ranges) h = h * 1000003 ^ std::hash<const void*>{}(r.get());
  return (h * 31 + style.font_weight) * 31 + static_cast<uint16_t>(style.font_style.kind);
}

bool key_matches(const StackMemo::Key& k, const TextStyle& style, size_t hash) {
  // The hash comes first as a cheap rejection; the full comparison after it keeps colliding styles
  // apart.
  if (k.hash != hash || k.weight != style.font_weight ||
      k.font_style != static_cast<uint16_t>(style.font_style.kind) || !same_text(k.primary, style.font_name) ||
      k.fallbacks.size() != style.fallback_families.size() || k.ranges != style.font_unicode_ranges)
    return false;
  for (size_t i = 0; i < k.fallbacks.size(); ++i)
    if (!same_text(k.fallbacks[i], style.fallback_families[i])) return false;
  return true;
}

}  // namespace

std::shared_ptr<const ResolvedFontStack> resolved_style_font(const font::FontRegistry* registry,
                                                             const TextStyle& style) {
  // One memo per thread, so lookups need no lock. Callers get shared ownership, so a stack stays
  // valid after its entry is replaced.
  thread_local StackMemo memo;
  const font::FontRegistry::LookupEpoch epoch = registry ? registry->lookup_epoch() : font::FontRegistry::LookupEpoch{};
  if (memo.registry != registry || !(memo.epoch == epoch)) {
    memo.entries.clear();
    memo.next = 0;
    memo.last = SIZE_MAX;
    memo.registry = registry;
    memo.epoch = epoch;
  }
  // A registry without a serial (moved from) keeps nothing.
  const bool keep = !registry || epoch.serial != 0;
  // The entry that answered last, when the style holds the very same names
  // and lists (the words of one run share them): no hashing.
  if (keep && memo.last < memo.entries.size() && same_identity(memo.entries[memo.last].first, style))
    return memo.entries[memo.last].second;
  // Reached when the last entry does not hold the same objects; equal names held in other strings
  // can still match by content below.
  const size_t hash = style_font_hash(style);
  if (keep)
    for (size_t i = 0; i < memo.entries.size(); ++i)
      if (key_matches(memo.entries[i].first, style, hash)) {
        memo.last = i;
        return memo.entries[i].second;
      }
  auto stack = std::make_shared<const ResolvedFontStack>(resolve_style_font_uncached(registry, style));
  // Resolution may load nothing, but a lookup may: keep the answer only for the epoch it was found in.
  if (!keep || !(memo.epoch == (registry ? registry->lookup_epoch() : font::FontRegistry::LookupEpoch{})))
    return stack;
  StackMemo::Key key{style.font_name, style.fallback_families, style.font_unicode_ranges, style.font_weight,
                     static_cast<uint16_t>(style.font_style.kind), hash};
  // Fills up first, then replaces entries in turn: the 65th distinct style takes slot 0 and the
  // 66th slot 1, whether or not those were used recently.
  if (memo.entries.size() < StackMemo::kCapacity) {
    memo.last = memo.entries.size();
    memo.entries.emplace_back(std::move(key), stack);
  } else {
    memo.last = memo.next;
    memo.entries[memo.next] = {std::move(key), stack};
    memo.next = (memo.next + 1) % StackMemo::kCapacity;
  }
  return stack;
}

std::optional<std::pair<Pt, Pt>> primary_ascent_descent(const font::FontRegistry* registry, const TextStyle& style,
                                                        Pt size) {
  if (!registry) return std::nullopt;
  // The same style usually gets the same stack object back, which makes its address a cheap key. A
  // stack resolved anew after replacement merely misses here.
  std::shared_ptr<const ResolvedFontStack> stack = resolved_style_font(registry, style);
  // Entries hold their stack, so that none is freed and another made at
  // its address while it is kept.
  struct Entry {
    std::shared_ptr<const ResolvedFontStack> stack;
    int64_t size = 0;
    std::optional<std::pair<Pt, Pt>> metrics;
  };
  thread_local struct {
    const font::FontRegistry* registry = nullptr;
    font::FontRegistry::LookupEpoch epoch;
    std::array<Entry, 8> entries;
    size_t next = 0;
  } memo;
  const font::FontRegistry::LookupEpoch epoch = registry->lookup_epoch();
  if (memo.registry != registry || !(memo.epoch == epoch)) {
    memo.entries = {};
    memo.next = 0;
    memo.registry = registry;
    memo.epoch = epoch;
  }
  // Sizes that agree to the thousandth of a point share one entry.
  const int64_t milli = size.to_milli();
  const bool keep = epoch.serial != 0;
  // Unused slots hold a null stack and cannot match, as a resolved stack is not null. A hit may
  // return an absent result, so a failed lookup is remembered too.
  if (keep)
    for (const Entry& e : memo.entries)
      if (e.stack == stack && e.size == milli) return e.metrics;
  std::optional<std::pair<Pt, Pt>> metrics = registry->ascent_descent(*stack->primary, size);
  // The lookup itself may move the epoch on, and an answer from the earlier one must not be
  // stored.
  if (keep && registry->lookup_epoch() == epoch) {
    // The stack is moved only here, after its last use in the metrics lookup.
    memo.entries[memo.next] = Entry{std::move(stack), milli, metrics};
    memo.next = (memo.next + 1) % memo.entries.size();
  }
  return metrics;
}

ResolvedFontStack resolve_style_font(const font::FontRegistry* registry, const TextStyle& style) {
  // Copies the whole stack; repeated callers do better with the shared one.
  return *resolved_style_font(registry, style);
}

namespace {

ResolvedFontStack resolve_style_font_uncached(const font::FontRegistry* registry, const TextStyle& style) {
  const uint16_t font_style = static_cast<uint16_t>(style.font_style.kind);
  // A style without a font name starts from Helvetica, and the variant is chosen after that.
  const SharedText primary = standard14_variant_name(registry, style.font_name ? style.font_name : helvetica_family(),
                                                     style.font_weight, font_style);
  std::vector<SharedText> fallbacks;
  fallbacks.reserve(style.fallback_families.size());
  for (const auto& f : style.fallback_families)
    fallbacks.push_back(standard14_variant_name(registry, f, style.font_weight, font_style));
  std::vector<std::shared_ptr<const css::UnicodeRangeList>> ranges(style.font_unicode_ranges);
  // One entry per family, 0 for the primary and i for fallback i - 1; a shorter list is padded
  // with null, meaning unrestricted.
  ranges.resize(fallbacks.size() + 1);
  ResolvedFontStack out;
  // Without a registry no name can be tested, so the whole list is passed on as it is.
  if (!registry) {
    out.primary = primary;
    out.fallbacks = std::move(fallbacks);
    out.unicode_ranges = std::move(ranges);
    return out;
  }
  auto usable = [&](const SharedText& name) {
    const std::string_view n = name ? std::string_view(*name) : std::string_view();
    // A standard name counts as usable even when the registry has no face for it.
    return registry->find_face(n) != nullptr || is_standard14_alias(n);
  };
  // Name and coverage are taken together so that dropping a family keeps them aligned: if the
  // primary is unusable and fallbacks A and B are usable, A becomes the primary with ranges[1],
  // and B the only fallback with ranges[2].
  for (size_t i = 0; i <= fallbacks.size(); ++i) {
    const SharedText& name = i == 0 ? primary : fallbacks[i - 1];
    if (!usable(name)) continue;
    if (!out.primary) {
      out.primary = name;
    } else {
      out.fallbacks.push_back(name);
    }
    out.unicode_ranges.push_back(ranges[i]);
  }
  // No family was usable: Helvetica stands alone, with no restriction on its coverage.
  if (!out.primary) {
    out.primary = helvetica_family();
    out.unicode_ranges.assign(1, nullptr);
  }
  return out;
}

}  // namespace

std::optional<SharedText> resolve_style_font_name(const font::FontRegistry* registry, const TextStyle& style) {
  // Absent without a registry, although resolve_style_font would still give an untested name.
  if (!registry) return std::nullopt;
  return resolve_style_font(registry, style).primary;
}

}  // namespace miraloten::style
