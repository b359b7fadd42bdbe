// Selectors compiled for matching over numbers. The tag, id, class and
// attribute names that a set of selectors uses are numbered once (atoms);
// an element's names are looked up once per element, and the name tests of
// a compound then compare integers. Attribute and pseudo-class tests, and
// the compounds that sibling combinators reach, still read the records
// through the plain matcher, so every result equals match_selector's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "css/syntax/selector.h"

namespace miraloten::css {

enum class NameKind : uint8_t { Tag = 0, Id = 1, Class = 2, Attribute = 3 };

// The names of one set of selectors, numbered from 1; 0 stands for any name
// none of them uses. Built once, then only read.
class SelectorNames {
 public:
  uint32_t intern(NameKind kind, std::string_view name);
  uint32_t find(NameKind kind, std::string_view name) const;
  // One more than the highest atom.
  uint32_t bound() const { return uint32_t(names_.size()) + 1; }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t atom = 0;  // 0: free
  };
  static uint64_t hash_of(NameKind kind, std::string_view name);
  size_t probe(uint64_t hash, NameKind kind, std::string_view name) const;
  std::vector<Slot> slots_;  // open addressing, a power of two long
  std::vector<std::pair<NameKind, std::string>> names_;  // by atom - 1
};

// The atoms of one compound's own names. A compound with attribute tests or
// pseudo-classes keeps them for the plain matcher (`rest`).
struct CompiledCompound {
  uint32_t tag = 0;          // 0: any element
  uint32_t id = 0;           // 0: no id required
  uint32_t classes = 0;      // first class atom in the shared atom list
  uint32_t class_count = 0;
  Combinator left = Combinator::Descendant;  // to the compound before (none for the first)
  bool rest = false;         // attribute or pseudo-class tests remain
};

// Appends the compounds of `selector` (subject last) to `compounds`, their
// class atoms to `atoms`; nothing for a selector without compounds or with
// a combinator count that does not fit them (it matches nothing).
void compile_selector(SelectorNames& names, const CssSelector& selector, std::vector<CompiledCompound>& compounds,
                      std::vector<uint32_t>& atoms);

// Appends to `atoms` the atoms of the names that some ancestor of a matching
// element must have: those of the compounds left of a descendant or child
// combinator (after a sibling step the ancestors are the same).
void required_ancestor_atoms(SelectorNames& names, const CssSelector& selector, std::vector<uint32_t>& atoms);

// One element's names as atoms: classes and attribute names in the shared
// list of ElementNameViews, [begin, class_end) and [class_end, end).
struct ElementNames {
  uint32_t tag = 0, id = 0;
  uint32_t begin = 0, class_end = 0, end = 0;
};

// The name views of an element and its ancestors, with the set of atoms the
// ancestors have. Reused from element to element: no allocation once warm.
class ElementNameViews {
 public:
  // Views of the ancestors (outermost first) and then the element.
  void build(const SelectorNames& names, const ElementInfo& element, AncestorChain ancestors);
  std::span<const ElementNames> views() const { return views_; }
  const ElementNames& element() const { return views_.back(); }
  std::span<const uint32_t> classes(const ElementNames& v) const {
    return {atoms_.data() + v.begin, atoms_.data() + v.class_end};
  }
  std::span<const uint32_t> attributes(const ElementNames& v) const {
    return {atoms_.data() + v.class_end, atoms_.data() + v.end};
  }
  bool ancestors_have(uint32_t atom) const { return present_[atom >> 6] >> (atom & 63) & 1; }
  bool names_match(const CompiledCompound& c, const uint32_t* class_atoms, const ElementNames& v) const;

 private:
  void add(const SelectorNames& names, const ElementInfo& e);
  std::vector<ElementNames> views_;
  std::vector<uint32_t> atoms_;
  std::vector<uint64_t> present_;  // a bit per atom some ancestor has
  size_t ancestor_count_ = 0;
};

inline bool ElementNameViews::names_match(const CompiledCompound& c, const uint32_t* class_atoms,
                                          const ElementNames& v) const {
  if (c.tag && c.tag != v.tag) return false;
  if (c.id && c.id != v.id) return false;
  for (uint32_t i = 0; i < c.class_count; ++i) {
    const uint32_t want = class_atoms[c.classes + i];
    const uint32_t* p = atoms_.data() + v.begin;
    const uint32_t* e = atoms_.data() + v.class_end;
    while (p != e && *p != want) ++p;
    if (p == e) return false;
  }
  return true;
}

// match_selector over compiled compounds (`compounds` and `class_atoms` as
// compile_selector wrote them for `selector`, which is read only for the
// tests left to the plain matcher), the views built for the element and
// its ancestors. `subject_matched`: as in SelectorHints.
bool match_compiled_selector(std::span<const CompiledCompound> compounds, const uint32_t* class_atoms,
                             const CssSelector& selector, const ElementNameViews& views, const ElementInfo& element,
                             AncestorChain ancestors, PseudoTarget target, bool subject_matched);

}  // namespace miraloten::css
