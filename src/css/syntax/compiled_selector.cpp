/*
 * Turns parsed selectors into flat arrays of numbered names and tests, and matches those against
 * one element with its ancestors and siblings. SelectorNames gives every name a selector uses a
 * nonzero atom; the compile functions write compounds that refer to atoms, tests, nested lists and
 * text by offset. ElementNameViews then translates an element's names into the same atoms, so that
 * matching mostly compares integers. Its build must run for the element before
 * match_compiled_selector, which reads the compounds from right to left. Cached translations carry
 * the serial of the name table, and a changed serial makes them void.
 */
#include "css/syntax/compiled_selector.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/text_tools.h"

namespace miraloten::css {

// The first serial handed out is 1, so 0 never names a table state. Relaxed order is enough
// because only the uniqueness of the number matters, not what other threads wrote before it.
uint64_t SelectorNames::next_serial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The serial moves along with the tables, so atoms cached against them stay valid for the new
// owner. The emptied source takes a fresh serial, otherwise caches made from it would still count
// as current for a table that no longer holds those names.
SelectorNames::SelectorNames(SelectorNames&& o) noexcept
    : slots_(std::move(o.slots_)), names_(std::move(o.names_)), compounds_(std::move(o.compounds_)),
      serial_(o.serial_) {
  o.slots_.clear();
  o.names_.clear();
  o.compounds_.clear();
  o.serial_ = next_serial();
}

SelectorNames& SelectorNames::operator=(SelectorNames&& o) noexcept {
  if (this != &o) {
    slots_ = std::move(o.slots_);
    names_ = std::move(o.names_);
    compounds_ = std::move(o.compounds_);
    serial_ = o.serial_;
    o.slots_.clear();
    o.names_.clear();
    o.compounds_.clear();
    o.serial_ = next_serial();
  }
  return *this;
}

// Numbers start at 1 and follow first appearance. The candidate is computed from the size before
// insertion and is dropped when the key is already there, so equal keys share one number.
uint32_t SelectorNames::compound_number(std::string_view key) {
  auto [it, added] = compounds_.try_emplace(std::string(key), uint32_t(compounds_.size()) + 1);
  return it->second;
}

using core::same_text;

uint64_t SelectorNames::hash_of(NameKind kind, std::string_view name) {
  // Eight bytes at a time, the last up to seven in two overlapping loads
  // (names are short: most take no loop at all).
  const char* p = name.data();
  const size_t n = name.size();
  auto load32 = [](const char* q) {
    uint32_t w;
    std::memcpy(&w, q, 4);
    return uint64_t(w);
  };
  // Kind and length go into the seed, so a class and a tag of the same spelling start from
  // different values.
  uint64_t h = (uint64_t(kind) + 1) * 0x9e3779b97f4a7c15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  const size_t rest = n - i;
  if (rest >= 4) {
    // For a rest of four to seven bytes the two loads overlap: "button" (n = 6) reads "butt" at 0
    // and "tton" at 2, which covers each byte without reading past the end.
    h = (h ^ (load32(p + i) | load32(p + n - 4) << 32)) * 0x94d049bb133111ebull;
  } else if (rest > 0) {
    // For one to three bytes the first, middle and last are taken, and they may coincide: "li"
    // gives bytes 0, 1 and 1. The length in the seed keeps such repeats apart from longer names.
    const uint64_t w = uint64_t(uint8_t(p[i])) | uint64_t(uint8_t(p[i + rest / 2])) << 8 |
                       uint64_t(uint8_t(p[n - 1])) << 16;
    h = (h ^ w) * 0x94d049bb133111ebull;
  }
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
  h ^= h >> 29;
  return h;
}

// Linear probing: returns the slot that holds the name, or the empty slot where it would go. The
// table must not be empty and its size must be a power of two for the mask to work; the loop ends
// because intern keeps at least half of the slots free.
size_t SelectorNames::probe(uint64_t hash, NameKind kind, std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.atom == 0) return i;
    if (s.hash == hash) {
      const auto& [k, n] = names_[s.atom - 1];
      if (k == kind && same_text(n, name)) return i;
    }
  }
}

uint32_t SelectorNames::intern(NameKind kind, std::string_view name) {
  // The table starts at 16 slots and doubles before it would be more than half full: the ninth
  // name makes (8 + 1) * 2 = 18 > 16 and grows it to 32. This runs before probe, which needs a
  // nonempty table.
  if ((names_.size() + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    // Stored names are distinct, so moving them needs only their kept hashes and a free slot, with
    // no string comparison.
    for (const Slot& s : old)
      if (s.atom) {
        size_t i = size_t(s.hash) & mask;
        while (slots_[i].atom) i = (i + 1) & mask;
        slots_[i] = s;
      }
  }
  const uint64_t hash = hash_of(kind, name);
  const size_t i = probe(hash, kind, name);
  if (slots_[i].atom == 0) {
    names_.emplace_back(kind, std::string(name));
    slots_[i] = Slot{hash, uint32_t(names_.size())};
    // A new name changes the serial even though older atoms keep their numbers: a cache may have
    // recorded this very name as unknown, and that answer no longer holds.
    serial_ = next_serial();
  }
  return slots_[i].atom;
}

// Never adds a name. The result 0 means that no interned name equals it, so an element's unknown
// names need no atom of their own.
uint32_t SelectorNames::find(NameKind kind, std::string_view name) const {
  if (slots_.empty()) return 0;
  return slots_[probe(hash_of(kind, name), kind, name)].atom;
}

namespace {

// "*" restricts nothing, so it gets no atom and no bloom bit, as if no tag were written.
bool has_tag(const CompoundSelector& c) { return c.tag && *c.tag != "*"; }

// Each combinator stands between two compounds, so three compounds need exactly two. Callers index
// one list by positions in the other and rely on this.
bool well_formed(const CssSelector& s) {
  return !s.compounds.empty() && s.combinators.size() + 1 == s.compounds.size();
}

// Returns an offset, not a view, because out.text keeps growing and may move its storage.
uint32_t add_text(CompiledSelectors& out, std::string_view text, uint32_t& size) {
  const uint32_t at = uint32_t(out.text.size());
  out.text += text;
  size = uint32_t(text.size());
  return at;
}

bool compile_compound(SelectorNames& names, const CompoundSelector& c, CompiledSelectors& out, bool top,
                      CompiledCompound& result);

// The compounds of a :not() or :is() list into out.nested; false when one of
// them holds a test only the plain matcher makes.
bool compile_nested_list(SelectorNames& names, const std::vector<CompoundSelector>& list, CompiledSelectors& out,
                  uint32_t& first, uint32_t& count) {
  // The compounds are gathered aside and appended together, since a compound with a list of its
  // own appends to out.nested while it is compiled. Appending one at a time would break up the run
  // that first and count describe.
  std::vector<CompiledCompound> compiled(list.size());
  for (size_t i = 0; i < list.size(); ++i)
    if (!compile_compound(names, list[i], out, false, compiled[i])) return false;
  first = uint32_t(out.nested.size());
  count = uint32_t(compiled.size());
  out.nested.insert(out.nested.end(), compiled.begin(), compiled.end());
  return true;
}

// A compound's names and tests. Outside a list (`top`) a test that cannot
// be compiled reads the source compound's pseudo-class; inside, the
// compound reports false and the enclosing pseudo-class is left whole to
// the plain matcher.
bool compile_compound(SelectorNames& names, const CompoundSelector& c, CompiledSelectors& out, bool top,
                      CompiledCompound& result) {
  CompiledCompound r;
  r.bloom = compound_name_bloom(c);
  if (has_tag(c)) r.tag = names.intern(NameKind::Tag, *c.tag);
  if (c.id) r.id = names.intern(NameKind::Id, *c.id);
  // The class atoms are written before any nested list is compiled, so they lie in one unbroken
  // run from this offset.
  r.classes = uint32_t(out.atoms.size());
  for (const std::string& cls : c.classes) out.atoms.push_back(names.intern(NameKind::Class, cls));
  r.class_count = uint32_t(c.classes.size());
  // The tests go to a list of their own first: nested lists append theirs
  // to out.tests meanwhile.
  std::vector<CompiledTest> tests;
  for (const AttributeSelector& a : c.attributes) {
    CompiledTest t;
    t.kind = CompiledTestKind::Attribute;
    t.atom = names.intern(NameKind::Attribute, a.name);
    t.op = a.op;
    t.fold = a.case_insensitive;
    t.has_value = a.value.has_value();
    if (a.value) t.text = add_text(out, *a.value, t.text_size);
    tests.push_back(t);
  }
  for (size_t j = 0; j < c.pseudos.size(); ++j) {
    const PseudoClass& p = c.pseudos[j];
    CompiledTest t;
    bool compiled = true;
    switch (p.kind) {
      case PseudoKind::Not:
      case PseudoKind::Is:
      case PseudoKind::Where:
        t.kind = p.kind == PseudoKind::Not ? CompiledTestKind::Not : CompiledTestKind::Is;
        compiled = compile_nested_list(names, p.list, out, t.first, t.count);
        // A list of one lone class, the common case: its atom, tested on
        // the view without reading the nested compound.
        if (compiled && t.count == 1) {
          // For ":not(.a)" the nested compound has one class and nothing else, so t.atom becomes
          // the atom of "a" and tests_pass asks has_class. For ":not(p.a)" the atom stays unset
          // and the nested compound is matched in full.
          const CompiledCompound& lone = out.nested[t.first];
          if (!lone.tag && !lone.id && lone.class_count == 1 && lone.test_count == 0) t.atom = out.atoms[lone.classes];
        }
        break;
      case PseudoKind::Has:
      case PseudoKind::NthChildOf:
        // These two are left to the plain matcher. Inside a list this makes the whole enclosing
        // pseudo-class fall back: in ".a:not(:has(b))" the ":not" becomes the Record test, not the
        // ":has" within it.
        compiled = false;
        break;
      default:
        t.kind = CompiledTestKind::Pseudo;
        t.pseudo = p.kind;
        t.index = p.index;
        t.nth = p.nth;
        if (!p.text.empty()) t.text = add_text(out, p.text, t.text_size);
        break;
    }
    if (!compiled) {
      if (!top) return false;
      t = CompiledTest{};
      t.kind = CompiledTestKind::Record;
      // In a Record test, first is the position in the source compound's pseudos, not an offset
      // into out.nested as it is for Not and Is.
      t.first = uint32_t(j);
    }
    tests.push_back(t);
  }
  r.tests = uint32_t(out.tests.size());
  r.test_count = uint32_t(tests.size());
  r.rest = !tests.empty();
  // The key: the id, else the first class, else the first attribute's
  // name, else the tag.
  const uint32_t names_count = (r.tag != 0) + (r.id != 0) + r.class_count;
  // "[href]" is fully decided by the presence of the name, so it can be lone; "[href=x]" cannot,
  // because its value must be read as well.
  const bool lone_attribute = names_count == 0 && tests.size() == 1 &&
                              tests[0].kind == CompiledTestKind::Attribute && tests[0].op == AttrOperator::Exists;
  // Attribute tests were pushed before the pseudo-classes, so looking at tests[0] is enough to
  // find the first attribute. A compound such as "*" has no name at all and keeps the key 0, which
  // makes the ancestor search test every candidate.
  r.key = r.id                                                             ? r.id
          : r.class_count                                                  ? out.atoms[r.classes]
          : !tests.empty() && tests[0].kind == CompiledTestKind::Attribute ? tests[0].atom
                                                                           : r.tag;
  // Lone means that finding the key on an element already proves the match. ".a" is lone; ".a.b"
  // and "p.a" are not, since their key covers only one of two names.
  r.lone = (names_count == 1 && !r.rest) || lone_attribute;
  out.tests.insert(out.tests.end(), tests.begin(), tests.end());
  result = r;
  return true;
}

// Copies the raw bytes of one value. Structs are written field by field, since padding bytes could
// make equal compounds give different keys.
template <class T>
void put_bytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// What a compiled compound tests, as bytes: equal keys match the same
// elements. False for a compound that reads its source selector (a test
// left to the plain matcher), whose result is never shared.
bool compound_key(const CompiledSelectors& out, const CompiledCompound& c, std::string& key) {
  // Counts go in ahead of the runs they measure, so bytes of a class list cannot be read as part
  // of the tests that follow.
  put_bytes(key, c.tag);
  put_bytes(key, c.id);
  put_bytes(key, c.class_count);
  // The atoms themselves are written, not their offsets, so equal compounds of different selectors
  // agree. Order counts: ".a.b" and ".b.a" get separate numbers, which costs some sharing but no
  // correctness.
  for (uint32_t i = 0; i < c.class_count; ++i) put_bytes(key, out.atoms[c.classes + i]);
  put_bytes(key, c.test_count);
  for (uint32_t i = 0; i < c.test_count; ++i) {
    const CompiledTest& t = out.tests[c.tests + i];
    if (t.kind == CompiledTestKind::Record) return false;
    put_bytes(key, t.kind);
    switch (t.kind) {
      case CompiledTestKind::Attribute:
        put_bytes(key, t.atom);
        put_bytes(key, t.op);
        put_bytes(key, t.fold);
        put_bytes(key, t.has_value);
        break;
      case CompiledTestKind::Pseudo:
        put_bytes(key, t.pseudo);
        put_bytes(key, t.index);
        put_bytes(key, t.nth.a);
        put_bytes(key, t.nth.b);
        break;
      case CompiledTestKind::Not:
      case CompiledTestKind::Is:
        put_bytes(key, t.count);
        for (uint32_t j = 0; j < t.count; ++j)
          if (!compound_key(out, out.nested[t.first + j], key)) return false;
        break;
      case CompiledTestKind::Record:
        return false;
    }
    put_bytes(key, t.text_size);
    key.append(out.text, t.text, t.text_size);
  }
  return true;
}

}  // namespace

// One bit per required name, with the kind mixed in; pseudo-classes add nothing. An element whose
// own bloom lacks one of these bits cannot match, while having them all proves nothing, as names
// may share a bit.
uint64_t compound_name_bloom(const CompoundSelector& c) {
  uint64_t bloom = 0;
  if (has_tag(c)) bloom |= name_bloom_bit(uint8_t(NameKind::Tag), *c.tag);
  if (c.id) bloom |= name_bloom_bit(uint8_t(NameKind::Id), *c.id);
  for (const std::string& cls : c.classes) bloom |= name_bloom_bit(uint8_t(NameKind::Class), cls);
  for (const AttributeSelector& a : c.attributes) bloom |= name_bloom_bit(uint8_t(NameKind::Attribute), a.name);
  return bloom;
}

// Appends one compiled compound per source compound, in the same order, so index k means the same
// in both. A malformed selector appends nothing, and an empty span of compounds never matches.
void compile_selector(SelectorNames& names, const CssSelector& selector, CompiledSelectors& out) {
  if (!well_formed(selector)) return;
  std::string key;
  for (size_t k = 0; k < selector.compounds.size(); ++k) {
    CompiledCompound c;
    compile_compound(names, selector.compounds[k], out, true, c);
    // Each compound keeps the combinator on its left: in "ul > li" the compound "li" (k = 1) takes
    // combinators[0], Child. The leftmost has none and its field is not read.
    if (k > 0) c.left = selector.combinators[k - 1];
    key.clear();
    // A compound with a Record test gets no number, because equal keys would not prove equal
    // results and its outcome must not be shared.
    if (compound_key(out, c, key)) c.number = names.compound_number(key);
    out.compounds.push_back(c);
  }
}

// Collects names that must occur among the ancestors of any element the selector matches, and
// appends them to the caller's list. Names inside pseudo-classes are left out, since ":not(.x)"
// does not ask for an x.
void required_ancestor_atoms(SelectorNames& names, const CssSelector& selector, std::vector<uint32_t>& atoms) {
  if (!well_formed(selector)) return;
  const size_t first = atoms.size();
  for (size_t i = 0; i < selector.combinators.size(); ++i) {
    const Combinator comb = selector.combinators[i];
    // Only a compound directly followed by a descendant or child step is an ancestor of the
    // subject. In "nav > ul + li a" these are "nav" and "li"; "ul" is merely a sibling of an
    // ancestor.
    if (comb != Combinator::Descendant && comb != Combinator::Child) continue;
    const CompoundSelector& c = selector.compounds[i];
    // Ids and classes first: they are the rarer names.
    if (c.id) atoms.push_back(names.intern(NameKind::Id, *c.id));
    for (const std::string& cls : c.classes) atoms.push_back(names.intern(NameKind::Class, cls));
    if (has_tag(c)) atoms.push_back(names.intern(NameKind::Tag, *c.tag));
    for (const AttributeSelector& a : c.attributes) atoms.push_back(names.intern(NameKind::Attribute, a.name));
  }
  // Each name once.
  auto end = atoms.end();
  // Each kept name removes its later copies, so end moves down while the loop runs and the order
  // of first appearance stays. Atoms that stood in the list before this call are not touched.
  for (auto it = atoms.begin() + std::ptrdiff_t(first); it != end; ++it)
    end = std::remove(it + 1, end, *it);
  atoms.erase(end, atoms.end());
}

uint32_t ElementNameViews::fill_atom(CachedAtom& slot, NameKind kind, std::string_view name) {
  slot.atom = names_->find(kind, name);
  slot.kind = kind;
  slot.name.assign(name);
  slot.serial = names_->serial();
  return slot.atom;
}

// A direct-mapped cache in front of the name table. Length, kind and three characters pick the
// slot, and names that collide simply replace each other; the full comparison keeps a collision
// from giving a wrong atom. Unknown names are cached too, as atom 0. Longer names go straight to
// the table, which bounds the strings held in the slots.
inline uint32_t ElementNameViews::find_atom(NameKind kind, std::string_view name) {
  const size_t n = name.size();
  if (n > kAtomCacheLongest) return names_->find(kind, name);
  size_t h = n * 0x9e37u + size_t(kind) * 0x61u;
  if (n) h += uint8_t(name[0]) * 31u + uint8_t(name[n / 2]) * 7u + uint8_t(name[n - 1]);
  CachedAtom& slot = atom_cache_[(h ^ (h >> 8)) & (kAtomCacheSlots - 1)];
  if (slot.serial == names_->serial() && slot.kind == kind && same_text(slot.name, name)) return slot.atom;
  return fill_atom(slot, kind, name);
}

// Classes unknown to the selectors are left out, as no compiled test can ask for them. Repeats are
// looked for only from begin on, because out may already hold the atoms of other records.
void ElementNameViews::append_class_atoms(const ElementInfo& e, std::vector<uint32_t>& out) {
  const size_t begin = out.size();
  for (const std::string& cls : e.classes)
    if (const uint32_t a = find_atom(NameKind::Class, cls))
      if (std::find(out.begin() + std::ptrdiff_t(begin), out.end(), a) == out.end()) out.push_back(a);
}

ElementNameViews::ReadNames ElementNameViews::read_names(const ElementInfo& e, std::vector<uint32_t>& atoms,
                                                         std::vector<uint32_t>& places) {
  const uint64_t serial = names_->serial();
  KeyedNames* keyed = nullptr;
  if (e.names_key) {
    if (keyed_.empty()) keyed_.resize(kKeyedSlots);
    // A tree's keys run one by one (its records in breadth-first order):
    // consecutive records take consecutive slots.
    keyed = &keyed_[e.names_key & (kKeyedSlots - 1)];
    // Equal keys are taken as equal names with no comparison, so records may share a nonzero key
    // only when their tag, id, classes and attribute names agree. The serial must agree as well,
    // since names interned later may be missing from the stored atoms.
    if (keyed->key == e.names_key && keyed->serial == serial) {
      atoms.insert(atoms.end(), keyed->atoms, keyed->atoms + keyed->count);
      places.insert(places.end(), keyed->places, keyed->places + keyed->count);
      return {keyed->tag, keyed->id, keyed->class_count};
    }
  }
  ReadNames r;
  r.tag = find_atom(NameKind::Tag, e.tag);
  r.id = e.id ? find_atom(NameKind::Id, *e.id) : 0;
  const size_t begin = atoms.size();
  append_class_atoms(e, atoms);
  r.class_count = uint32_t(atoms.size() - begin);
  const size_t places_begin = places.size();
  // Places run parallel to atoms: classes get a filler 0, attributes their position in the record.
  // With classes a and b known and attributes alt and href, of which only href is known, the atoms
  // are a, b, href and the places 0, 0, 1.
  places.resize(places_begin + r.class_count, 0);
  uint32_t place = 0;
  for (const auto& attribute : e.attributes) {
    if (const uint32_t a = find_atom(NameKind::Attribute, attribute.first)) {
      atoms.push_back(a);
      places.push_back(place);
    }
    ++place;
  }
  const size_t count = atoms.size() - begin;
  // A slot has fixed arrays and one-byte places, so 256 attributes (last place 255) still fit. A
  // larger record is not stored and is read afresh each time.
  if (keyed && count <= kKeyedAtoms && place <= 256) {
    keyed->key = e.names_key;
    keyed->serial = serial;
    keyed->tag = r.tag;
    keyed->id = r.id;
    keyed->class_count = uint8_t(r.class_count);
    keyed->count = uint8_t(count);
    for (size_t k = 0; k < count; ++k) {
      keyed->atoms[k] = atoms[begin + k];
      keyed->places[k] = uint8_t(places[places_begin + k]);
    }
  }
  return r;
}

ElementNames ElementNameViews::make(const ElementInfo& e) {
  ElementNames v;
  v.begin = uint32_t(atoms_.size());
  places_.resize(v.begin);  // atoms_ and places_ run side by side
  const ReadNames r = read_names(e, atoms_, places_);
  v.tag = r.tag;
  v.id = r.id;
  // Class atoms occupy [begin, class_end) and attribute atoms [class_end, end).
  v.class_end = v.begin + r.class_count;
  v.end = uint32_t(atoms_.size());
  return v;
}

// Compares names in their order, not attribute values: a view stores only names and places, and
// values are read from the record at match time. A different attribute order must count as
// different, or the places would point at the wrong attributes.
bool ElementNameViews::same_names(const Level& level, const ElementInfo& e) {
  if (level.bloom != e.name_bloom || level.has_id != e.id.has_value() || level.classes.size() != e.classes.size() ||
      level.attribute_names.size() != e.attributes.size() || !same_text(level.tag, e.tag))
    return false;
  if (level.has_id && !same_text(level.id, *e.id)) return false;
  for (size_t k = 0; k < level.classes.size(); ++k)
    if (!same_text(level.classes[k], e.classes[k])) return false;
  size_t k = 0;
  for (const auto& attribute : e.attributes)
    if (!same_text(level.attribute_names[k++], attribute.first)) return false;
  return true;
}

// For a keyed record the level's old strings stay as they are. They are never compared, because
// build looks at the keys first and a nonzero key settles the question.
void ElementNameViews::make_level(Level& level, const ElementInfo& e) {
  // The names themselves only for a record without a key, the one that
  // same_names compares them with.
  if (!e.names_key) {
    level.tag = e.tag;
    level.has_id = e.id.has_value();
    if (e.id) level.id = *e.id;
    else level.id.clear();
    level.bloom = e.name_bloom;
    level.classes.assign(e.classes.begin(), e.classes.end());
    level.attribute_names.resize(e.attributes.size());
    size_t k = 0;
    for (const auto& attribute : e.attributes) level.attribute_names[k++] = attribute.first;
  }
  level.atoms.clear();
  level.places.clear();
  const ReadNames r = read_names(e, level.atoms, level.places);
  level.tag_atom = r.tag;
  level.id_atom = r.id;
  level.class_count = r.class_count;
}

// Prepares one view per ancestor, in chain order with the parent at n - 1, and the element's own
// view at index n. Successive elements often share most of their chain, so only the levels from
// the first difference on are undone and read again.
void ElementNameViews::build(const SelectorNames& names, const ElementInfo& element, AncestorChain ancestors) {
  names_ = &names;
  if (atom_cache_.empty()) atom_cache_.resize(kAtomCacheSlots);
  // A new element: no result kept so far holds.
  if (kept_.size() < names.compound_bound()) kept_.resize(names.compound_bound());
  next_stamp();
  const size_t n = ancestors.size();
  const uint64_t serial = names.serial();
  size_t last = level_count_;  // the levels of the last chain still counted
  // A changed name table voids all stored atoms and the sizes of the arrays indexed by them. The
  // counts restart at zero, and last = 0 makes every level be read again without undoing the old
  // ones.
  if (names_serial_ != serial) {
    present_.assign((names.bound() + 63) / 64, 0);
    // Bit 0 belongs to atom 0, "no name", and stays set, since add and drop both skip that atom.
    present_[0] = 1;
    counts_.assign(names.bound(), 0);
    deepest_.assign(names.bound(), 0);
    names_serial_ = serial;
    last = level_count_ = chain_atoms_ = 0;
    views_.clear();
    atoms_.clear();
    places_.clear();
  }
  // The first level whose record has other names than last time; the
  // levels from there on are read again.
  // A key settles it; records without one compare their names.
  size_t first = 0;
  const size_t common = std::min(n, last);
  for (; first < common; ++first) {
    const uint64_t key = ancestors[first].names_key;
    if (key != level_keys_[first] || (key == 0 && !same_names(levels_[first], ancestors[first]))) break;
  }
  if (first == n && n == last) {
    // The same ancestors: their part of the lists stands (records with the
    // same names have their attributes at the same places).
    views_.resize(n);
    atoms_.resize(chain_atoms_);
    places_.resize(chain_atoms_);
  } else {
    // The counts of the levels left, then of the new ones: a bit stays set
    // while some level has its atom. The deepest level of an atom is
    // undone level by level, innermost first, in the reverse of its adds.
    uint64_t* present = present_.data();
    uint32_t* counts = counts_.data();
    uint32_t* deepest = deepest_.data();
    auto drop = [&](uint32_t a, uint32_t below) {
      if (!a) return;
      // Atom 70 is bit 6 of word 1. The bit is cleared only when the last level holding the atom
      // is gone.
      if (--counts[a] == 0) present[a >> 6] &= ~(uint64_t(1) << (a & 63));
      deepest[a] = below;
    };
    auto add = [&](uint32_t a, uint32_t depth) -> uint32_t {
      if (!a) return 0;
      if (counts[a]++ == 0) present[a >> 6] |= uint64_t(1) << (a & 63);
      // With the same tag at depths 1 and 3, the second add returns 1 and stores 3; dropping the
      // deeper level puts 1 back. Depth is the chain index plus one, so 0 means that no ancestor
      // has the name.
      const uint32_t below = deepest[a];
      deepest[a] = depth;
      return below;
    };
    // This must come before make_level, which overwrites the atom lists that tell what to undo.
    for (size_t i = last; i-- > first;) {
      const Level& level = levels_[i];
      for (size_t k = level.atoms.size(); k-- > 0;) drop(level.atoms[k], level.below[k]);
      drop(level.id_atom, level.id_below);
      drop(level.tag_atom, level.tag_below);
    }
    // The levels only grow and keep their buffers for later chains; level_count_ tells how many of
    // them are in use.
    if (levels_.size() < n) {
      levels_.resize(n);
      level_keys_.resize(n);
    }
    // If the chain merely became longer, views_[first] is the previous element's own view, and its
    // begin is exactly where the atoms of the unchanged ancestors end.
    const size_t from = first < views_.size() ? views_[first].begin : 0;
    views_.resize(std::min(first, views_.size()));
    atoms_.resize(from);
    places_.resize(from);
    for (size_t i = first; i < n; ++i) {
      Level& level = levels_[i];
      make_level(level, ancestors[i]);
      level_keys_[i] = ancestors[i].names_key;
      const uint32_t depth = uint32_t(i + 1);
      level.tag_below = add(level.tag_atom, depth);
      level.id_below = add(level.id_atom, depth);
      level.below.resize(level.atoms.size());
      for (size_t k = 0; k < level.atoms.size(); ++k) level.below[k] = add(level.atoms[k], depth);
      ElementNames v;
      v.tag = level.tag_atom;
      v.id = level.id_atom;
      v.begin = uint32_t(atoms_.size());
      v.class_end = v.begin + level.class_count;
      atoms_.insert(atoms_.end(), level.atoms.begin(), level.atoms.end());
      v.end = uint32_t(atoms_.size());
      places_.insert(places_.end(), level.places.begin(), level.places.end());
      views_.push_back(v);
    }
    level_count_ = n;
    chain_atoms_ = atoms_.size();
  }
  // The element comes last and is not entered in present_, counts_ or deepest_, so its own names
  // are never mistaken for those of an ancestor.
  views_.push_back(make(element));
  siblings_.clear();
  kept_end_ = atoms_.size();
}

ElementNames ElementNameViews::view_of(const ElementInfo& e) {
  for (const auto& [record, view] : siblings_)
    if (record == &e) return view;
  // Up to 16 sibling views are kept per element, found again by record address. One is kept only
  // if it starts right at kept_end_, so that no temporary view gets enclosed in the kept part.
  const bool keep = siblings_.size() < 16 && atoms_.size() == kept_end_;
  const ElementNames v = make(e);
  if (keep) {
    siblings_.emplace_back(&e, v);
    kept_end_ = atoms_.size();
  }
  return v;
}

bool ElementNameViews::has_lone_name(const CompiledCompound& c, const ElementInfo& e) {
  // A lone compound is its tag, id or class, or the name of its one
  // attribute test.
  auto has = [&c](uint32_t tag, uint32_t id, const uint32_t* atoms, uint32_t class_count, uint32_t count) {
    // With rest set, the single test is an attribute's presence, so only the attribute atoms are
    // searched; otherwise the class atoms, or else the id or tag alone.
    if (c.rest || c.class_count) {
      const uint32_t* p = c.rest ? atoms + class_count : atoms;
      const uint32_t* end = atoms + (c.rest ? count : class_count);
      return std::find(p, end, c.key) != end;
    }
    return (c.id ? id : tag) == c.key;
  };
  // When the keyed slot still holds this record, its atoms answer directly and no view is made.
  if (e.names_key && !keyed_.empty()) {
    const KeyedNames& k = keyed_[e.names_key & (kKeyedSlots - 1)];
    if (k.key == e.names_key && k.serial == names_->serial()) return has(k.tag, k.id, k.atoms, k.class_count, k.count);
  }
  const size_t mark = atoms_.size();
  const ElementNames v = view_of(e);
  // atoms_.data() is taken after view_of, which may have moved the storage by growing it.
  const bool ok = has(v.tag, v.id, atoms_.data() + v.begin, v.class_end - v.begin, v.end - v.begin);
  release(mark);
  return ok;
}

namespace {

// `selector` is read only for the tests left to the plain matcher (most
// matches never touch its memory); `source` is the compound's index in it
// (kNoSource inside a list).
constexpr size_t kNoSource = SIZE_MAX;

struct CompoundMatch {
  const CompiledSelectors& compiled;
  const ElementNameViews& views;
  PseudoTarget target;
  const CssSelector& selector;
  size_t compound_count;

  bool tests_pass(const CompiledCompound& c, const ElementNames& v, const ElementInfo& record, size_t source) const {
    const CompiledTest* t = compiled.tests.data() + c.tests;
    for (const CompiledTest* end = t + c.test_count; t != end; ++t) {
      switch (t->kind) {
        case CompiledTestKind::Attribute: {
          const std::string* value = views.attribute_value(v, t->atom, record);
          // A missing attribute fails every operator. Exists is settled once the value is found,
          // and the other operators also need a value in the selector.
          if (!value) return false;
          if (t->op == AttrOperator::Exists) break;
          if (!t->has_value ||
              !attribute_value_matches(t->op, t->fold, *value, text(t->text, t->text_size)))
            return false;
          break;
        }
        case CompiledTestKind::Pseudo:
          if (!match_simple_pseudo(t->pseudo, text(t->text, t->text_size), t->index, t->nth, record, target))
            return false;
          break;
        case CompiledTestKind::Not:
          // An empty list matches nothing, so with no atom and a count of 0 a Not test passes and
          // an Is test fails.
          if (t->atom ? views.has_class(v, t->atom) : any(t->first, t->count, v, record)) return false;
          break;
        case CompiledTestKind::Is:
          if (!(t->atom ? views.has_class(v, t->atom) : any(t->first, t->count, v, record))) return false;
          break;
        case CompiledTestKind::Record:
          // The test is answered by the source selector, which is passed separately from the
          // compiled arrays. The checks on its shape keep the indexes in range, and a selector
          // that does not fit counts as no match.
          if (source == kNoSource || selector.compounds.size() != compound_count ||
              source >= selector.compounds.size() || t->first >= selector.compounds[source].pseudos.size() ||
              !match_pseudo_class(selector.compounds[source].pseudos[t->first], record, target))
            return false;
          break;
      }
    }
    return true;
  }

  bool matches(const CompiledCompound& c, const ElementNames& v, const ElementInfo& record, size_t source) const {
    return views.names_match(c, compiled.atoms.data(), v) && (!c.rest || tests_pass(c, v, record, source));
  }

  bool any(uint32_t first, uint32_t count, const ElementNames& v, const ElementInfo& record) const {
    for (uint32_t i = 0; i < count; ++i)
      if (matches(compiled.nested[first + i], v, record, kNoSource)) return true;
    return false;
  }

  std::string_view text(uint32_t at, uint32_t size) const { return std::string_view(compiled.text).substr(at, size); }
};

}  // namespace

// Runs only the subject's tests; its names must have been matched by the caller. The count of 1
// and index 0 fit a selector of a single compound, and with more compounds a Record test fails.
bool compiled_subject_tests_pass(const CompiledMatchScope& scope, const CompiledCompound& subject,
                                 const CssSelector& selector) {
  const CompoundMatch m{scope.compiled, scope.views, scope.target, selector, 1};
  return m.tests_pass(subject, scope.views.element(), scope.element, 0);
}

// Matches the subject first, then steps left through the combinators. With subject_matched set the
// caller vouches for the last compound and it is not tested again. The views must come from a
// build for this same element and chain; the size check catches only a chain of another length.
bool match_compiled_selector(const CompiledMatchScope& scope, std::span<const CompiledCompound> compounds,
                             const CssSelector& sel, bool subject_matched) {
  ElementNameViews& views = scope.views;
  const ElementInfo& element = scope.element;
  const AncestorChain ancestors = scope.ancestors;
  const PseudoTarget target = scope.target;
  const size_t n = ancestors.size();
  // The selector's own compound count is checked where a test reads it.
  if (compounds.empty() || views.views().size() != n + 1) return false;
  const CompoundMatch m{scope.compiled, views, target, sel, compounds.size()};
  // Compound k against the ancestor at chain index i (the element at n).
  auto test = [&](size_t k, size_t i) {
    return m.matches(compounds[k], views.views()[i], i == n ? element : ancestors[i], k);
  };
  // Compound k against a sibling record, through a view made for it.
  auto test_sibling = [&](size_t k, const ElementInfo& sibling) {
    const CompiledCompound& c = compounds[k];
    // The bloom check comes first because it needs no view of the sibling, and most work here lies
    // in making one.
    if ((sibling.name_bloom & c.bloom) != c.bloom) return false;
    if (c.lone) return views.has_lone_name(c, sibling);
    const size_t mark = views.mark();
    const ElementNames v = views.view_of(sibling);
    const bool ok = m.matches(c, v, sibling, k);
    views.release(mark);
    return ok;
  };
  size_t k = compounds.size() - 1;
  if (!subject_matched) {
    // Names alone cost less than the kept result's lookup.
    const CompiledCompound& c = compounds[k];
    if (c.rest && views.keeps(c.number)) {
      ElementNameViews::Kept& kept = views.kept(c.number, target);
      // 0 is not yet known, 1 fails, 2 matches. Selectors whose last compounds share a number
      // share this answer for the current element.
      if (kept.subject == 0) kept.subject = test(k, n) ? 2 : 1;
      if (kept.subject == 1) return false;
    } else if (!test(k, n)) {
      return false;
    }
  }
  // The nearest of the ancestors [0, limit) that compound k matches, as its
  // chain index + 1 (0: none). None below the nearest that has the
  // compound's key can match, and a lone compound matches that one.
  auto nearest = [&](size_t k, size_t limit) __attribute__((always_inline)) -> size_t {
    const CompiledCompound& c = compounds[k];
    size_t i = limit;
    if (c.key) {
      // If the nearest holder of the key lies beyond limit, it says nothing about the ancestors
      // still open, so the search starts at limit. Otherwise it starts at the holder: for a holder
      // at index 2, through is 3 and index 2 is tested first.
      const size_t through = views.ancestors_through(c.key);
      if (through <= limit) {
        if (c.lone) return through;
        i = through;
      }
    }
    while (i > 0 && !test(k, i - 1)) --i;
    return i;
  };
  // The record the next sibling step starts from, and the ancestors still
  // open to the walk ([0, limit)).
  const ElementInfo* current = &element;
  size_t limit = n;
  // The first step up from the element, through the results kept for the
  // compound: the nearest ancestor it matches, or whether the parent does.
  if (k > 0 && (compounds[k].left == Combinator::Child || compounds[k].left == Combinator::Descendant) &&
      views.keeps(compounds[k - 1].number)) {
    ElementNameViews::Kept& kept = views.kept(compounds[k - 1].number, target);
    using Views = ElementNameViews;
    if (compounds[k].left == Combinator::Child) {
      // A value left by an earlier descendant step serves here too: nearest equals n exactly when
      // the parent matches. A failed parent is stored as kParentFails and not as 0, since
      // ancestors further up have not been tested.
      if (kept.nearest == Views::kUnknown) {
        if (n != 0 && test(k - 1, n - 1)) kept.nearest = uint32_t(n);
        else kept.nearest = n == 0 ? 0 : Views::kParentFails;
      }
      if (kept.nearest != n || n == 0) return false;
    } else {
      // After kParentFails the parent need not be tried again, so the search begins one level
      // higher. That value is stored only when a parent exists, so n - 1 cannot wrap.
      if (kept.nearest == Views::kUnknown || kept.nearest == Views::kParentFails)
        kept.nearest = uint32_t(nearest(k - 1, kept.nearest == Views::kParentFails ? n - 1 : n));
      if (kept.nearest == 0) return false;
    }
    current = &ancestors[kept.nearest - 1];
    // The matched ancestor's index becomes the new limit, which leaves open only the ancestors
    // above it.
    limit = kept.nearest - 1;
    --k;
  }
  while (k > 0) {
    switch (compounds[k].left) {
      case Combinator::Child:
        if (limit == 0 || !test(k - 1, limit - 1)) return false;
        current = &ancestors[--limit];
        break;
      case Combinator::Descendant: {
        const size_t i = nearest(k - 1, limit);
        if (i == 0) return false;
        current = &ancestors[i - 1];
        limit = i - 1;
        break;
      }
      case Combinator::NextSibling: {
        // Sibling steps leave limit alone, because siblings have the same ancestors.
        const ElementInfo* prev = current->preceding_siblings.nearest.get();
        if (!prev || !test_sibling(k - 1, *prev)) return false;
        current = prev;
        break;
      }
      case Combinator::SubsequentSibling: {
        // The union of the preceding siblings' names rules most steps out
        // without a walk.
        const uint64_t need = compounds[k - 1].bloom;
        if ((current->preceding_bloom & need) != need) return false;
        const ElementInfo* found = nullptr;
        for (const ElementInfo& sib : current->preceding_siblings)
          if (test_sibling(k - 1, sib)) {
            found = &sib;
            break;
          }
        if (!found) return false;
        current = found;
        break;
      }
    }
    --k;
  }
  return true;
}

}  // namespace miraloten::css
