#include "css/syntax/compiled_selector.h"

#include <algorithm>
#include <cstring>

namespace miraloten::css {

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
    h = (h ^ (load32(p + i) | load32(p + n - 4) << 32)) * 0x94d049bb133111ebull;
  } else if (rest > 0) {
    const uint64_t w = uint64_t(uint8_t(p[i])) | uint64_t(uint8_t(p[i + rest / 2])) << 8 |
                       uint64_t(uint8_t(p[n - 1])) << 16;
    h = (h ^ w) * 0x94d049bb133111ebull;
  }
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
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
  if (has_tag(c)) {
    r.tag = names.intern(NameKind::Tag, *c.tag);
    r.bloom |= name_bloom_bit(uint8_t(NameKind::Tag), *c.tag);
  }
  if (c.id) {
    r.id = names.intern(NameKind::Id, *c.id);
    r.bloom |= name_bloom_bit(uint8_t(NameKind::Id), *c.id);
  }
  r.classes = uint32_t(out.atoms.size());
  for (const std::string& cls : c.classes) {
    out.atoms.push_back(names.intern(NameKind::Class, cls));
    r.bloom |= name_bloom_bit(uint8_t(NameKind::Class), cls);
  }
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
    r.bloom |= name_bloom_bit(uint8_t(NameKind::Attribute), a.name);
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
        break;
      case PseudoKind::Has:
      case PseudoKind::NthChildOf:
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
      t.first = uint32_t(j);
    }
    tests.push_back(t);
  }
  r.tests = uint32_t(out.tests.size());
  r.test_count = uint32_t(tests.size());
  r.rest = !tests.empty();
  out.tests.insert(out.tests.end(), tests.begin(), tests.end());
  result = r;
  return true;
}

}  // namespace

void compile_selector(SelectorNames& names, const CssSelector& selector, CompiledSelectors& out) {
  if (!well_formed(selector)) return;
  for (size_t k = 0; k < selector.compounds.size(); ++k) {
    CompiledCompound c;
    compile_compound(names, selector.compounds[k], out, true, c);
    if (k > 0) c.left = selector.combinators[k - 1];
    out.compounds.push_back(c);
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

ElementNames ElementNameViews::make(const ElementInfo& e) {
  const SelectorNames& names = *names_;
  ElementNames v;
  v.tag = names.find(NameKind::Tag, e.tag);
  if (e.id) v.id = names.find(NameKind::Id, *e.id);
  v.begin = uint32_t(atoms_.size());
  for (const std::string& cls : e.classes)
    if (const uint32_t a = names.find(NameKind::Class, cls))
      if (std::find(atoms_.begin() + v.begin, atoms_.end(), a) == atoms_.end()) {
        atoms_.push_back(a);
        values_.push_back(nullptr);
      }
  v.class_end = uint32_t(atoms_.size());
  for (const auto& attribute : e.attributes)
    if (const uint32_t a = names.find(NameKind::Attribute, attribute.first)) {
      atoms_.push_back(a);
      values_.push_back(&attribute.second);
    }
  v.end = uint32_t(atoms_.size());
  return v;
}

void ElementNameViews::build(const SelectorNames& names, const ElementInfo& element, AncestorChain ancestors) {
  // Clear the bits the last build set, not the whole set.
  for (size_t i = 0; i < ancestor_count_; ++i) {
    const ElementNames& v = views_[i];
    present_[v.tag >> 6] = 0;
    present_[v.id >> 6] = 0;
    for (uint32_t k = v.begin; k < v.end; ++k) present_[atoms_[k] >> 6] = 0;
  }
  names_ = &names;
  present_.resize((names.bound() + 63) / 64, 0);
  views_.clear();
  atoms_.clear();
  values_.clear();
  for (const ElementInfo& a : ancestors) views_.push_back(make(a));
  ancestor_count_ = ancestors.size();
  for (size_t i = 0; i < ancestor_count_; ++i) {
    const ElementNames& v = views_[i];
    present_[v.tag >> 6] |= uint64_t(1) << (v.tag & 63);
    present_[v.id >> 6] |= uint64_t(1) << (v.id & 63);
    for (uint32_t k = v.begin; k < v.end; ++k) present_[atoms_[k] >> 6] |= uint64_t(1) << (atoms_[k] & 63);
  }
  views_.push_back(make(element));
}

namespace {

struct CompoundMatch {
  const CompiledSelectors& compiled;
  const ElementNameViews& views;
  PseudoTarget target;

  bool tests_pass(const CompiledCompound& c, const ElementNames& v, const ElementInfo& record,
                  const CompoundSelector* source) const {
    const CompiledTest* t = compiled.tests.data() + c.tests;
    for (const CompiledTest* end = t + c.test_count; t != end; ++t) {
      switch (t->kind) {
        case CompiledTestKind::Attribute: {
          const std::string* value = views.attribute_value(v, t->atom);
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
          if (any(t->first, t->count, v, record)) return false;
          break;
        case CompiledTestKind::Is:
          if (!any(t->first, t->count, v, record)) return false;
          break;
        case CompiledTestKind::Record:
          if (!source || t->first >= source->pseudos.size() ||
              !match_pseudo_class(source->pseudos[t->first], record, target))
            return false;
          break;
      }
    }
    return true;
  }

  bool matches(const CompiledCompound& c, const ElementNames& v, const ElementInfo& record,
               const CompoundSelector* source) const {
    return views.names_match(c, compiled.atoms.data(), v) && (!c.rest || tests_pass(c, v, record, source));
  }

  bool any(uint32_t first, uint32_t count, const ElementNames& v, const ElementInfo& record) const {
    for (uint32_t i = 0; i < count; ++i)
      if (matches(compiled.nested[first + i], v, record, nullptr)) return true;
    return false;
  }

  std::string_view text(uint32_t at, uint32_t size) const { return std::string_view(compiled.text).substr(at, size); }
};

}  // namespace

bool match_compiled_selector(const CompiledSelectors& compiled, std::span<const CompiledCompound> compounds,
                             const CssSelector& sel, ElementNameViews& views, const ElementInfo& element,
                             AncestorChain ancestors, PseudoTarget target, bool subject_matched) {
  if (compounds.empty() || compounds.size() != sel.compounds.size() || views.views().size() != ancestors.size() + 1)
    return false;
  const CompoundMatch m{compiled, views, target};
  // Compound k against the ancestor at chain index i (the element at
  // ancestors.size()).
  auto test = [&](size_t k, size_t i) {
    return m.matches(compounds[k], views.views()[i], i == ancestors.size() ? element : ancestors[i],
                     &sel.compounds[k]);
  };
  // Compound k against a sibling record, through a view made for it.
  auto test_sibling = [&](size_t k, const ElementInfo& sibling) {
    const CompiledCompound& c = compounds[k];
    if ((sibling.name_bloom & c.bloom) != c.bloom) return false;
    const size_t mark = views.mark();
    const ElementNames v = views.view_of(sibling);
    const bool ok = m.matches(c, v, sibling, &sel.compounds[k]);
    views.release(mark);
    return ok;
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
      case Combinator::NextSibling: {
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
