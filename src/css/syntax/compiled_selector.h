// Selectors compiled for matching over numbers. The tag, id, class and
// attribute names that a set of selectors uses are numbered once (atoms);
// an element's names are looked up once per element, and the name tests of
// a compound then compare integers. Attribute tests compare the values the
// element's attribute atoms point at; pseudo-classes read the record's
// positions; :not() and :is() lists are compiled compounds in turn. Only
// :has() and :nth-child(An+B of S) (and a list holding either) go to the
// plain matcher, so every result equals match_selector's. Sibling steps
// first test the name blooms of the records (ElementInfo::name_bloom), so a
// `~` step walks the siblings only where one of them may match.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
  SelectorNames() = default;
  SelectorNames(const SelectorNames&) = default;
  SelectorNames& operator=(const SelectorNames&) = default;
  // A moved-from set is empty: it takes a serial of its own.
  SelectorNames(SelectorNames&& o) noexcept;
  SelectorNames& operator=(SelectorNames&& o) noexcept;

  uint32_t intern(NameKind kind, std::string_view name);
  uint32_t find(NameKind kind, std::string_view name) const;
  // One more than the highest atom.
  uint32_t bound() const { return uint32_t(names_.size()) + 1; }
  // Names the set's content: a new set and every added name give a number
  // no other content had; copies share it. Views kept from one build to
  // the next are valid while it stays.
  uint64_t serial() const { return serial_; }
  // Numbers the compounds of the selectors by what they test (`key`, as
  // compile_selector writes it), from 1: the match of one number against
  // one element is made once, however many rules hold the compound.
  uint32_t compound_number(std::string_view key);
  // One more than the highest compound number.
  uint32_t compound_bound() const { return uint32_t(compounds_.size()) + 1; }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t atom = 0;  // 0: free
  };
  static uint64_t hash_of(NameKind kind, std::string_view name);
  size_t probe(uint64_t hash, NameKind kind, std::string_view name) const;
  std::vector<Slot> slots_;  // open addressing, a power of two long
  std::vector<std::pair<NameKind, std::string>> names_;  // by atom - 1
  std::unordered_map<std::string, uint32_t> compounds_;
  uint64_t serial_ = next_serial();
  static uint64_t next_serial();
};

// One attribute or pseudo-class test of a compiled compound.
enum class CompiledTestKind : uint8_t {
  Attribute = 0,  // `atom` present, its value tested by `op` against the text
  Pseudo = 1,     // match_simple_pseudo with `pseudo`, the text, `index`, `nth`
  Not = 2,        // none of the compounds [first, first + count) of `nested`
  Is = 3,         // one of them (:is and :where); with `atom`, the list is that one class
  Record = 4,     // the source compound's pseudo-class number `first`, through the plain matcher
};

struct CompiledTest {
  CompiledTestKind kind = CompiledTestKind::Record;
  AttrOperator op = AttrOperator::Exists;
  bool fold = false;       // Attribute: ASCII case-insensitive value
  bool has_value = false;  // Attribute: a value to test (else only Exists matches)
  PseudoKind pseudo = PseudoKind::Unsupported;
  uint32_t atom = 0;
  uint32_t text = 0, text_size = 0;  // into CompiledSelectors::text
  uint32_t first = 0, count = 0;
  uint64_t index = 0;
  AnPlusB nth;
};

// The atoms of one compound's own names and the range of its other tests.
struct CompiledCompound {
  uint32_t tag = 0;          // 0: any element
  uint32_t id = 0;           // 0: no id required
  uint32_t classes = 0;      // first class atom in CompiledSelectors::atoms
  uint32_t class_count = 0;
  uint32_t tests = 0;        // first test in CompiledSelectors::tests
  uint32_t test_count = 0;
  uint64_t bloom = 0;        // the name bloom bits of the names it requires
  Combinator left = Combinator::Descendant;  // to the compound before (none for the first)
  bool rest = false;         // test_count != 0
  // The compound is its one name (`key`) and nothing else: an element with
  // that name matches it.
  bool lone = false;
  uint32_t number = 0;       // SelectorNames::compound_number (0: none, its result is not kept)
  // A name an element must have to match, the rarest of its kinds: its id,
  // else its first class, else its first attribute's name, else its tag
  // (0: none).
  uint32_t key = 0;
};

// The compiled form of a set of selectors, built once, then only read.
struct CompiledSelectors {
  std::vector<CompiledCompound> compounds;  // each selector's own, subject last
  std::vector<CompiledCompound> nested;     // the compounds of :not() and :is() lists
  std::vector<uint32_t> atoms;              // class atoms (and whatever else callers append)
  std::vector<CompiledTest> tests;
  std::string text;                          // attribute values, :lang() and :dir() texts
};

// The name bloom bits (name_bloom_bit) of the names a compound requires:
// its tag (not `*`), id, classes and attribute names.
uint64_t compound_name_bloom(const CompoundSelector& c);

// Appends the compounds of `selector` (subject last) to `out.compounds`;
// nothing for a selector without compounds or with a combinator count that
// does not fit them (it matches nothing).
void compile_selector(SelectorNames& names, const CssSelector& selector, CompiledSelectors& out);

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
// ancestors have; the views of siblings are made as sibling steps reach
// them. Reused from element to element: no allocation once warm. The
// ancestors' atoms are kept by level with what they were read from (the
// record's names key, or its names when it has none): a later chain whose
// record at a level has the same key or names takes them again (siblings
// and cousins share ancestors). The set of the ancestors' atoms is kept
// with a count of levels per atom, so that a chain that changes from some
// level on costs the levels from there on. An attribute's value is read
// from the record matched, through its place in the record's map.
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
  uint32_t atom(uint32_t k) const { return atoms_[k]; }
  // The value of attribute atom `atom` on `record`, the element of `v`, if
  // it has it.
  const std::string* attribute_value(const ElementNames& v, uint32_t atom, const ElementInfo& record) const {
    for (uint32_t k = v.class_end; k < v.end; ++k)
      if (atoms_[k] == atom) return &record.attributes.begin()[places_[k]].second;
    return nullptr;
  }
  bool has_class(const ElementNames& v, uint32_t atom) const { return has_atom(v.begin, v.class_end, atom); }
  bool has_attribute(const ElementNames& v, uint32_t atom) const { return has_atom(v.class_end, v.end, atom); }
  bool ancestors_have(uint32_t atom) const { return present_[atom >> 6] >> (atom & 63) & 1; }
  // How many ancestors, outermost first, reach the nearest one that has
  // `atom` (0: none has it): the ancestors below them lack it. An atom the
  // views were not built for rules nothing out.
  uint32_t ancestors_through(uint32_t atom) const { return atom < deepest_.size() ? deepest_[atom] : UINT32_MAX; }
  // The same set as bits by atom; the bit of atom 0 is always set, so that
  // 0 stands for "no name needed".
  const uint64_t* ancestor_bits() const { return present_.data(); }
  bool names_match(const CompiledCompound& c, const uint32_t* class_atoms, const ElementNames& v) const;

  // A view of a record outside the chain (a sibling), valid until the
  // matching release(): views are stacked on the element's, so spans of
  // the list (classes(), attributes()) do not outlive view_of(). The views
  // of the first few siblings asked for stay until the next build (the
  // records do not change while one element is matched), so the rules
  // that step to the same sibling read its names once.
  size_t mark() const { return atoms_.size(); }
  ElementNames view_of(const ElementInfo& e);
  // Whether record `e` (a sibling) has the one name of lone compound `c`:
  // from the names kept for its key when they are there, without a view.
  bool has_lone_name(const CompiledCompound& c, const ElementInfo& e);
  void release(size_t mark) {
    mark = std::max(mark, kept_end_);
    atoms_.resize(mark);
    places_.resize(mark);
  }

 private:
  // One ancestor level of the last build: the names of a record without a
  // names key (level_keys_ holds the keys) and their atoms.
  struct Level {
    std::string tag, id;
    bool has_id = false;
    uint64_t bloom = 0;
    std::vector<std::string> classes, attribute_names;
    uint32_t tag_atom = 0, id_atom = 0;
    uint32_t class_count = 0;            // atoms[0, class_count): classes
    std::vector<uint32_t> atoms;         // then the attribute names
    // By atom (tag, id, then `atoms`): ancestors_through() as it was below
    // this level, restored when the level goes.
    uint32_t tag_below = 0, id_below = 0;
    std::vector<uint32_t> below;
    std::vector<uint32_t> places;  // by atom: as places_
  };
  bool has_atom(uint32_t begin, uint32_t end, uint32_t atom) const {
    for (uint32_t k = begin; k < end; ++k)
      if (atoms_[k] == atom) return true;
    return false;
  }
  static bool same_names(const Level& level, const ElementInfo& e);

 public:
  // Results kept for the element of the last build, by compound number:
  // whether the compound matches the element (`subject`: 0 unknown, 1 no,
  // 2 yes) and the nearest ancestor it matches (`nearest`: its chain index
  // + 1, 0 for none, kParentFails when only the parent is known not to).
  // An entry holds for the build and target it was stamped with.
  struct Kept {
    uint32_t stamp = 0;
    uint32_t nearest = 0;
    uint8_t subject = 0;
  };
  static constexpr uint32_t kUnknown = UINT32_MAX, kParentFails = UINT32_MAX - 1;
  // The entry of compound number `number` for this build and `target`.
  Kept& kept(uint32_t number, PseudoTarget target) {
    if (target != kept_target_) {
      kept_target_ = target;
      next_stamp();
    }
    Kept& k = kept_[number];
    if (k.stamp != stamp_) k = Kept{stamp_, kUnknown, 0};
    return k;
  }
  bool keeps(uint32_t number) const { return number != 0 && number < kept_.size(); }

 private:
  void next_stamp() {
    if (++stamp_ == 0) {
      for (Kept& k : kept_) k.stamp = 0;
      stamp_ = 1;
    }
  }
  std::vector<Kept> kept_;
  uint32_t stamp_ = 0;
  PseudoTarget kept_target_ = PseudoTarget::Element;
  void make_level(Level& level, const ElementInfo& e);
  // Appends to `out` the atoms of e's classes that have one, each once.
  void append_class_atoms(const ElementInfo& e, std::vector<uint32_t>& out);
  // names_->find through a small cache of the names met lately, slotted
  // by a cheap hash and checked against the name: a document's names
  // repeat from element to element, and a hit spares the set's hash and
  // probe. A slot holds for the names' serial it was filled under, so
  // sets that take turns cost no clearing.
  uint32_t find_atom(NameKind kind, std::string_view name);
  struct CachedAtom {
    std::string name;
    uint64_t serial = 0;  // 0: empty (serials start at 1)
    uint32_t atom = 0;
    NameKind kind = NameKind::Tag;
  };
  // A miss: the set's own lookup, kept in `slot` (apart, so that the hit
  // path stays small enough to inline).
  uint32_t fill_atom(CachedAtom& slot, NameKind kind, std::string_view name);
  static constexpr size_t kAtomCacheSlots = 256;
  static constexpr size_t kAtomCacheLongest = 32;  // longer names are not kept
  std::vector<CachedAtom> atom_cache_;

  // The atoms of e's names: its classes' then its attribute names' appended
  // to `atoms`, and beside each to `places` its place in e's map (0 for a
  // class). A record with
  // a names key is read once: its atoms are kept by key (consecutive keys in
  // consecutive slots, so a tree's records of one depth rarely evict each
  // other), and an element read again as a parent or sibling takes them.
  struct ReadNames {
    uint32_t tag = 0, id = 0, class_count = 0;
  };
  ReadNames read_names(const ElementInfo& e, std::vector<uint32_t>& atoms, std::vector<uint32_t>& places);
  static constexpr size_t kKeyedAtoms = 7;
  static constexpr size_t kKeyedSlots = 1024;
  struct KeyedNames {
    uint64_t key = 0;  // 0: empty
    uint64_t serial = 0;
    uint32_t tag = 0, id = 0;
    uint8_t class_count = 0, count = 0;
    uint8_t places[kKeyedAtoms] = {};  // by atom index, as places_
    uint32_t atoms[kKeyedAtoms] = {};
  };
  std::vector<KeyedNames> keyed_;

  ElementNames make(const ElementInfo& e);
  const SelectorNames* names_ = nullptr;
  std::vector<Level> levels_;
  std::vector<uint64_t> level_keys_;  // by level: its record's names key
  size_t level_count_ = 0;       // the levels of the last chain
  uint64_t names_serial_ = 0;    // the serial of the names they were read with (0: none)
  size_t chain_atoms_ = 0;       // the ancestors' part of atoms_
  // The siblings' views kept for this build, and the end of the part of
  // the lists that release() keeps.
  std::vector<std::pair<const ElementInfo*, ElementNames>> siblings_;
  size_t kept_end_ = 0;
  std::vector<ElementNames> views_;
  std::vector<uint32_t> atoms_;
  std::vector<uint32_t> places_;  // by atoms_ index: an attribute's place in its record's map (0 for classes)
  std::vector<uint64_t> present_;  // a bit per atom some ancestor has
  std::vector<uint32_t> counts_;   // by atom: the levels that have it
  std::vector<uint32_t> deepest_;  // by atom: ancestors_through()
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

// What the matches against one element share: the compiled store, the
// views built for the element and its ancestors, the element, its ancestors
// and the target. Made once and passed by reference, so that a match's
// call sets up little.
struct CompiledMatchScope {
  const CompiledSelectors& compiled;
  ElementNameViews& views;
  const ElementInfo& element;
  AncestorChain ancestors;
  PseudoTarget target;
};

// match_selector over compiled compounds (`compounds`, the selector's own
// within scope.compiled, as compile_selector wrote them for `selector`,
// which is read only for the tests left to the plain matcher).
// `subject_matched`: as in SelectorHints.
bool match_compiled_selector(const CompiledMatchScope& scope, std::span<const CompiledCompound> compounds,
                             const CssSelector& selector, bool subject_matched);

// The tests of `subject` other than its names, against the element.
bool compiled_subject_tests_pass(const CompiledMatchScope& scope, const CompiledCompound& subject,
                                 const CssSelector& selector);

// match_compiled_selector for a selector of one compound (`subject`) whose
// names the element's view has: its other tests alone, through the result
// kept for the compound (inline: most calls end at the kept result).
inline bool match_compiled_subject_tests(const CompiledMatchScope& scope, const CompiledCompound& subject,
                                         const CssSelector& selector) {
  ElementNameViews& views = scope.views;
  if (views.views().empty()) return false;
  if (!subject.rest) return true;
  // A lone :not(.a) or :is(.a), or a lone [a], reads the element's view
  // alone, and a lone position or state the record: less than the kept
  // result costs.
  if (subject.test_count == 1) {
    const CompiledTest& t = scope.compiled.tests[subject.tests];
    if (t.kind == CompiledTestKind::Pseudo)
      return match_simple_pseudo(t.pseudo, std::string_view(scope.compiled.text.data() + t.text, t.text_size),
                                 t.index, t.nth, scope.element, scope.target);
    if (t.atom) {
      const ElementNames& v = views.element();
      switch (t.kind) {
        case CompiledTestKind::Not: return !views.has_class(v, t.atom);
        case CompiledTestKind::Is: return views.has_class(v, t.atom);
        case CompiledTestKind::Attribute:
          if (t.op == AttrOperator::Exists) return views.has_attribute(v, t.atom);
          break;
        default: break;
      }
    }
  }
  if (!views.keeps(subject.number)) return compiled_subject_tests_pass(scope, subject, selector);
  ElementNameViews::Kept& kept = views.kept(subject.number, scope.target);
  if (kept.subject == 0) kept.subject = compiled_subject_tests_pass(scope, subject, selector) ? 2 : 1;
  return kept.subject == 2;
}

}  // namespace miraloten::css
