#include "css/syntax/compiled_selector.h"

#include <algorithm>

namespace miraloten::css {

uint64_t SelectorNames::hash_of(NameKind kind, std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ull;
  h = (h ^ uint8_t(kind)) * 0x100000001b3ull;
  for (unsigned char ch : name) h = (h ^ ch) * 0x100000001b3ull;
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 29;
  return h;
}

size_t SelectorNames::probe(uint64_t hash, NameKind kind, std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.atom == 0) return i;
    if (s.hash == hash) {
      const auto& [k, n] = names_[s.atom - 1];
      if (k == kind && n == name) return i;
    }
  }
}

uint32_t SelectorNames::intern(NameKind kind, std::string_view name) {
  if ((names_.size() + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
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
  }
  return slots_[i].atom;
}

uint32_t SelectorNames::find(NameKind kind, std::string_view name) const {
  if (slots_.empty()) return 0;
  return slots_[probe(hash_of(kind, name), kind, name)].atom;
}

namespace {

bool has_tag(const CompoundSelector& c) { return c.tag && *c.tag != "*"; }

bool well_formed(const CssSelector& s) {
  return !s.compounds.empty() && s.combinators.size() + 1 == s.compounds.size();
}

}  // namespace

void compile_selector(SelectorNames& names, const CssSelector& selector, std::vector<CompiledCompound>& compounds,
                      std::vector<uint32_t>& atoms) {
  if (!well_formed(selector)) return;
  for (size_t k = 0; k < selector.compounds.size(); ++k) {
    const CompoundSelector& c = selector.compounds[k];
    CompiledCompound out;
    if (k > 0) out.left = selector.combinators[k - 1];
    if (has_tag(c)) out.tag = names.intern(NameKind::Tag, *c.tag);
    if (c.id) out.id = names.intern(NameKind::Id, *c.id);
    out.classes = uint32_t(atoms.size());
    for (const std::string& cls : c.classes) atoms.push_back(names.intern(NameKind::Class, cls));
    out.class_count = uint32_t(c.classes.size());
    for (const AttributeSelector& a : c.attributes) names.intern(NameKind::Attribute, a.name);  // the index keys by it
    out.rest = !c.attributes.empty() || !c.pseudos.empty();
    compounds.push_back(out);
  }
}

void required_ancestor_atoms(SelectorNames& names, const CssSelector& selector, std::vector<uint32_t>& atoms) {
  if (!well_formed(selector)) return;
  const size_t first = atoms.size();
  for (size_t i = 0; i < selector.combinators.size(); ++i) {
    const Combinator comb = selector.combinators[i];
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
  for (auto it = atoms.begin() + std::ptrdiff_t(first); it != end; ++it)
    end = std::remove(it + 1, end, *it);
  atoms.erase(end, atoms.end());
}

void ElementNameViews::add(const SelectorNames& names, const ElementInfo& e) {
  ElementNames v;
  v.tag = names.find(NameKind::Tag, e.tag);
  if (e.id) v.id = names.find(NameKind::Id, *e.id);
  v.begin = uint32_t(atoms_.size());
  for (const std::string& cls : e.classes)
    if (const uint32_t a = names.find(NameKind::Class, cls))
      if (std::find(atoms_.begin() + v.begin, atoms_.end(), a) == atoms_.end()) atoms_.push_back(a);
  v.class_end = uint32_t(atoms_.size());
  for (const auto& attribute : e.attributes)
    if (const uint32_t a = names.find(NameKind::Attribute, attribute.first)) atoms_.push_back(a);
  v.end = uint32_t(atoms_.size());
  views_.push_back(v);
}

void ElementNameViews::build(const SelectorNames& names, const ElementInfo& element, AncestorChain ancestors) {
  // Clear the bits the last build set, not the whole set.
  for (size_t i = 0; i < ancestor_count_; ++i) {
    const ElementNames& v = views_[i];
    present_[v.tag >> 6] = 0;
    present_[v.id >> 6] = 0;
    for (uint32_t k = v.begin; k < v.end; ++k) present_[atoms_[k] >> 6] = 0;
  }
  present_.resize((names.bound() + 63) / 64, 0);
  views_.clear();
  atoms_.clear();
  for (const ElementInfo& a : ancestors) add(names, a);
  ancestor_count_ = ancestors.size();
  for (size_t i = 0; i < ancestor_count_; ++i) {
    const ElementNames& v = views_[i];
    present_[v.tag >> 6] |= uint64_t(1) << (v.tag & 63);
    present_[v.id >> 6] |= uint64_t(1) << (v.id & 63);
    for (uint32_t k = v.begin; k < v.end; ++k) present_[atoms_[k] >> 6] |= uint64_t(1) << (atoms_[k] & 63);
  }
  add(names, element);
}

bool match_compiled_selector(std::span<const CompiledCompound> compounds, const uint32_t* class_atoms,
                             const CssSelector& sel, const ElementNameViews& views, const ElementInfo& element,
                             AncestorChain ancestors, PseudoTarget target, bool subject_matched) {
  if (compounds.empty() || views.views().size() != ancestors.size() + 1) return false;
  // Compound k against the ancestor at chain index i (the element at
  // ancestors.size()).
  auto test = [&](size_t k, size_t i) {
    const CompiledCompound& c = compounds[k];
    if (!views.names_match(c, class_atoms, views.views()[i])) return false;
    return !c.rest || match_compound_rest(sel.compounds[k], i == ancestors.size() ? element : ancestors[i], target);
  };
  size_t k = compounds.size() - 1;
  if (!subject_matched && !test(k, ancestors.size())) return false;
  // The record the next sibling step starts from, and the ancestors still
  // open to the walk ([0, limit)).
  const ElementInfo* current = &element;
  size_t limit = ancestors.size();
  while (k > 0) {
    switch (compounds[k].left) {
      case Combinator::Child:
        if (limit == 0 || !test(k - 1, limit - 1)) return false;
        current = &ancestors[--limit];
        break;
      case Combinator::Descendant: {
        size_t i = limit;
        while (i > 0 && !test(k - 1, i - 1)) --i;
        if (i == 0) return false;
        current = &ancestors[i - 1];
        limit = i - 1;
        break;
      }
      case Combinator::NextSibling:
      case Combinator::SubsequentSibling:
        current = match_sibling_step(compounds[k].left, sel.compounds[k - 1], *current, target);
        if (!current) return false;
        break;
    }
    --k;
  }
  return true;
}

}  // namespace miraloten::css
