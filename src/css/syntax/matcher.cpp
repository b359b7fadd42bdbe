/*
 * Tests parsed selectors against ElementInfo records. match_selector takes the compounds from last
 * to first, moving through siblings and ancestors as the combinators ask. Each compound is tested
 * by match_compound_selector on tag, id and classes, then by match_compound_rest on attributes and
 * pseudo-classes. Pseudo-classes that hold selector lists, and :has, call back into the compound
 * test, so these functions recurse as deep as the selector nests. element_in_scope runs whole
 * selectors up the ancestor chain. One table outlives a call: the thread_local memory of sibling
 * scans in any_follower_matches.
 */
#include "css/syntax/matcher.h"

#include <functional>
#include <memory>
#include <unordered_map>

#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

bool text_eq(std::string_view a, std::string_view b, bool fold) { return fold ? ascii_eq_ignore_case(a, b) : a == b; }

// Tries each offset at which the needle still fits: a 5-byte hay and a 3-byte needle give offsets
// 0 to 2.
bool contains_fold(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (ascii_eq_ignore_case(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

// Steps by whole characters, so that white space is looked for only where a character begins and
// not at its trailing bytes.
bool has_unicode_space(std::string_view s) {
  for (size_t i = 0; i < s.size(); i += utf8_char_len(s, i))
    if (white_space_length_at(s, i)) return true;
  return false;
}

}  // namespace

bool attribute_value_matches(AttrOperator op, bool fold, std::string_view v, std::string_view s) {
  switch (op) {
    case AttrOperator::Exists:
      return true;
    case AttrOperator::Equals:
      return text_eq(v, s, fold);
    case AttrOperator::Includes: {
      // The words compared below are never empty and hold no white space, so a wanted text of
      // either sort could match none of them.
      if (s.empty() || has_unicode_space(s)) return false;
      size_t i = 0;
      while (i < v.size()) {
        while (size_t n = white_space_length_at(v, i)) i += n;
        // Here i is at the first byte of a word or at the end of the value.
        size_t start = i;
        while (i < v.size() && !white_space_length_at(v, i)) i += utf8_char_len(v, i);
        // i equals start only when the value ended in white space: in "a b " the words are bytes 0
        // to 1 and 2 to 3, and the last round starts at 4 with nothing left to compare.
        if (i > start && text_eq(v.substr(start, i - start), s, fold)) return true;
      }
      return false;
    }
    case AttrOperator::DashMatch:
      // "en" matches "en" and "en-US" but not "eng", where v[2] is "g". The strict size test comes
      // first because it keeps v[s.size()] inside the value.
      return text_eq(v, s, fold) || (v.size() > s.size() && text_eq(v.substr(0, s.size()), s, fold) && v[s.size()] == '-');
    case AttrOperator::Prefix:
      return v.size() >= s.size() && text_eq(v.substr(0, s.size()), s, fold);
    case AttrOperator::Suffix:
      // The size test must come first: the unsigned subtraction would wrap for a value shorter
      // than the wanted text.
      return v.size() >= s.size() && text_eq(v.substr(v.size() - s.size()), s, fold);
    case AttrOperator::Substring:
      return fold ? contains_fold(v, s) : v.find(s) != std::string_view::npos;
  }
  return false;
}

namespace {

bool match_attribute(const AttributeSelector& sel, const ElementInfo& el) {
  auto it = el.attributes.find(std::string_view(sel.name));
  if (it == el.attributes.end()) return false;
  if (sel.op == AttrOperator::Exists) return true;
  // The parser leaves the value unset for a text such as "a=" or one whose quote is not closed;
  // such a test matches no element.
  if (!sel.value) return false;
  return attribute_value_matches(sel.op, sel.case_insensitive, it->second, *sel.value);
}

// The An+B test on a 1-based position.
bool nth_matches(AnPlusB ab, uint64_t position) {
  // Capped at 2^62 so that the signed value stays positive and p - b below cannot overflow.
  const int64_t p = position > (uint64_t(1) << 62) ? int64_t(1) << 62 : int64_t(position);
  // Widened to 64 bits so that -a is defined for the lowest 32-bit value too.
  const int64_t a = ab.a, b = ab.b;
  if (a == 0) return p == b;
  // The step n may not be negative, hence p >= b. For 2n+1, position 5 gives 5 - 1 = 4, a multiple
  // of 2, and matches; position 4 gives 3 and does not.
  if (a > 0) return p >= b && (p - b) % a == 0;
  // With a negative step b is the highest position that can match: -2n+5 takes 5, 3 and 1, and
  // position 3 gives (5 - 3) % 2 == 0.
  return p <= b && (b - p) % (-a) == 0;
}

bool any_compound(const std::vector<CompoundSelector>& list, const ElementInfo& el, PseudoTarget target) {
  for (const auto& c : list)
    if (match_compound_selector(c, el, target)) return true;
  return false;
}

}  // namespace

bool match_simple_pseudo(PseudoKind kind, std::string_view text, uint64_t index, AnPlusB nth, const ElementInfo& el,
                         PseudoTarget target) {
  switch (kind) {
    case PseudoKind::Root:
    case PseudoKind::Scope:
      return el.root;
    case PseudoKind::Empty:
      return el.empty;
    case PseudoKind::Defined:
      return el.simple_name;
    case PseudoKind::Dir:
      // An element with no dir set matches neither direction; an unset lang below likewise matches
      // no language.
      return el.dir && dir_matches(text, *el.dir);
    case PseudoKind::Lang:
      return el.lang && lang_matches(text, *el.lang);
    case PseudoKind::FirstChild:
      return el.index == 1;
    case PseudoKind::LastChild:
      // The index is 1-based and sibling_count includes the element itself, so the two are equal
      // on the last child and the count is 1 for an only child.
      return el.index == el.sibling_count;
    case PseudoKind::OnlyChild:
      return el.sibling_count == 1;
    case PseudoKind::FirstOfType:
      return el.type_index == 1;
    case PseudoKind::LastOfType:
      return el.type_index == el.type_count;
    case PseudoKind::OnlyOfType:
      return el.type_count == 1;
    case PseudoKind::NthChildEven:
      return el.index % 2 == 0;
    case PseudoKind::NthChildOdd:
      return el.index % 2 == 1;
    case PseudoKind::NthChildIndex:
      // The parser gives a plain number its own kind and accepts only values above zero for it, so
      // no An+B arithmetic is needed.
      return el.index == index;
    case PseudoKind::NthChild:
      return nth_matches(nth, el.index);
    case PseudoKind::NthLastChild:
      // The position counted from the end: the 4th of 5 siblings has 5 + 1 - 4 = 2.
      return nth_matches(nth, el.sibling_count + 1 - el.index);
    case PseudoKind::NthOfTypeEven:
      return el.type_index % 2 == 0;
    case PseudoKind::NthOfTypeOdd:
      return el.type_index % 2 == 1;
    case PseudoKind::NthOfTypeIndex:
      return el.type_index == index;
    case PseudoKind::NthOfType:
      return nth_matches(nth, el.type_index);
    case PseudoKind::NthLastOfType:
      return nth_matches(nth, el.type_count + 1 - el.type_index);
    case PseudoKind::Hover:
      // Never true, so a bare :hover matches nothing while :not(:hover) matches.
      return false;
    case PseudoKind::Before:
      // A pseudo-element is a condition on what the caller asks for, not on the record. The test
      // runs one way: a compound that names no pseudo-element is not held back by the target.
      return target == PseudoTarget::Before;
    case PseudoKind::After:
      return target == PseudoTarget::After;
    case PseudoKind::Marker:
      return target == PseudoTarget::Marker;
    case PseudoKind::FootnoteCall:
      return target == PseudoTarget::FootnoteCall;
    case PseudoKind::FootnoteMarker:
      return target == PseudoTarget::FootnoteMarker;
    case PseudoKind::FirstLetter:
      return target == PseudoTarget::FirstLetter;
    case PseudoKind::FirstLine:
      return target == PseudoTarget::FirstLine;
    case PseudoKind::Unsupported:
      // The parser keeps a pseudo it does not know in the compound, so this fails the whole
      // compound rather than ignoring the unknown part.
      return false;
    case PseudoKind::NthChildOf:
    case PseudoKind::Not:
    case PseudoKind::Is:
    case PseudoKind::Where:
    case PseudoKind::Has:
      return false;  // the list forms: match_pseudo_class
  }
  return false;
}

bool match_pseudo_class(const PseudoClass& p, const ElementInfo& el, PseudoTarget target) {
  switch (p.kind) {
    case PseudoKind::NthChildOf:
      // The element must itself match the list. Without this test an element outside the list,
      // standing after one match, would pass for the second match.
      if (!any_compound(p.list, el, PseudoTarget::Element)) return false;
      return nth_matches(p.nth, count_siblings_matching_any(el.preceding_siblings, p.list) + 1);
    case PseudoKind::Not:
      // An empty list would make this true for every element; the parser prevents that by leaving
      // such a :not Unsupported.
      return !any_compound(p.list, el, target);
    case PseudoKind::Is:
    case PseudoKind::Where:
      return any_compound(p.list, el, target);
    case PseudoKind::Has:
      for (const auto& r : p.relative)
        if (match_relative_selector(r, el)) return true;
      return false;
    default:
      return match_simple_pseudo(p.kind, p.text, p.index, p.nth, el, target);
  }
}

uint64_t count_siblings_matching_any(const PrecedingSiblings& siblings, std::span<const CompoundSelector> selectors) {
  uint64_t count = 0;
  for (const ElementInfo& sib : siblings)
    for (const CompoundSelector& c : selectors)
      if (match_compound_selector(c, sib, PseudoTarget::Element)) {
        ++count;
        break;
      }
  return count;
}

bool dir_matches(std::string_view selector_value, std::string_view element_value) {
  return ascii_eq_ignore_case(selector_value, element_value);
}

// The selector's "en" takes an element's "en" and "en-GB" but not "eng"; the selector's "en-gb"
// does not take a plain "en".
bool lang_matches(std::string_view l, std::string_view e) {
  if (ascii_eq_ignore_case(e, l)) return true;
  return e.size() > l.size() && e[l.size()] == '-' && ascii_eq_ignore_case(e.substr(0, l.size()), l);
}

// Names are compared byte for byte, and the parser lower-cases the selector's side, so a record
// must hold its tag, id and classes in lower case to be found. The costlier attribute and
// pseudo-class tests run only once the names agree.
bool match_compound_selector(const CompoundSelector& c, const ElementInfo& el, PseudoTarget target) {
  if (c.tag && *c.tag != "*" && *c.tag != el.tag) return false;
  if (c.id && (!el.id || *el.id != *c.id)) return false;
  for (const auto& cls : c.classes) {
    bool found = false;
    for (const auto& have : el.classes)
      if (have == cls) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return match_compound_rest(c, el, target);
}

bool match_compound_rest(const CompoundSelector& c, const ElementInfo& el, PseudoTarget target) {
  if (!c.attributes.empty()) {
    if (el.attributes.empty()) return false;
    for (const auto& a : c.attributes)
      if (!match_attribute(a, el)) return false;
  }
  for (const auto& p : c.pseudos)
    if (!match_pseudo_class(p, el, target)) return false;
  return true;
}

const ElementInfo* match_sibling_step(Combinator comb, const CompoundSelector& left, const ElementInfo& current,
                                      PseudoTarget target) {
  if (comb == Combinator::NextSibling) {
    const ElementInfo* prev = current.preceding_siblings.nearest.get();
    return prev && match_compound_selector(left, *prev, target) ? prev : nullptr;
  }
  // The pointer returned is to a record reached through the current one, so it is good only as
  // long as that record's siblings are.
  for (const ElementInfo& sib : current.preceding_siblings)
    if (match_compound_selector(left, sib, target)) return &sib;
  return nullptr;
}

bool match_selector(const CssSelector& sel, const ElementInfo& element, AncestorChain ancestors,
                    PseudoTarget target, const SelectorHints* hints) {
  // combinators[k - 1] joins compounds[k - 1] and compounds[k], so a selector of n compounds needs
  // exactly n - 1 combinators. A record that breaks this matches nothing and is not indexed out of
  // range.
  if (sel.compounds.empty() || sel.combinators.size() + 1 != sel.compounds.size()) return false;
  // Read before the hints may be dropped below: spans of the wrong length cost the signature
  // filter but not this flag.
  const bool subject_matched = hints && hints->subject_matched;
  if (hints && (hints->compounds.size() != sel.compounds.size() || hints->ancestors.size() != ancestors.size()))
    hints = nullptr;
  // Whether ancestor i may match compound j by its names (the chain below
  // is always a prefix of the ancestors, so i indexes both).
  auto may_match = [&](size_t i, size_t j) {
    if (!hints) return true;
    const uint64_t need = hints->compounds[j];
    // All needed bits must be present: need 0101 passes against 0111, but against 0110 only 0100
    // is left and the ancestor is skipped.
    return (hints->ancestors[i] & need) == need;
  };
  size_t k = sel.compounds.size() - 1;
  if (!subject_matched && !match_compound_selector(sel.compounds[k], element, target)) return false;
  const ElementInfo* current = &element;
  // The chain always holds the ancestors of `current`. A step to an ancestor cuts it to what lies
  // above that ancestor; a sibling step leaves it alone, since siblings share their parent.
  AncestorChain chain = ancestors;
  while (k > 0) {
    const Combinator comb = sel.combinators[k - 1];
    const CompoundSelector& left = sel.compounds[k - 1];
    switch (comb) {
      case Combinator::Child:
        if (chain.empty() || !may_match(chain.size() - 1, k - 1) ||
            !match_compound_selector(left, chain.back(), target))
          return false;
        current = &chain.back();
        chain = chain.first(chain.size() - 1);
        break;
      case Combinator::Descendant: {
        // i stops one past the nearest ancestor that matches, or at 0 when none does. With 4
        // ancestors and a match at index 1, i ends at 2, `current` becomes chain[1] and one
        // ancestor remains in the chain.
        size_t i = chain.size();
        while (i > 0 && !(may_match(i - 1, k - 1) && match_compound_selector(left, chain[i - 1], target))) --i;
        if (i == 0) return false;
        current = &chain[i - 1];
        chain = chain.first(i - 1);
        break;
      }
      case Combinator::NextSibling:
      case Combinator::SubsequentSibling:
        // No signature test here, as the hints cover ancestors only.
        current = match_sibling_step(comb, left, *current, target);
        if (!current) return false;
        break;
    }
    --k;
  }
  return true;
}

namespace {

// `:has(~ X)` asks of each of n siblings whether one after it matches X;
// scanning the followers of each is n^2 tests. The siblings of one parent lie
// side by side in one block, and each following-sibling view ends where the
// parent's children end, so the last sibling matching X answers for all of
// them. It is kept per (end of the run, selector) on this thread, with the
// block it lies in, so that a record freed and its address reused is never
// taken for the old one.
struct LastFollowerMatch {
  // Weak, so that remembering a scan does not keep a discarded tree alive.
  std::weak_ptr<const ElementInfoBlock> block;
  const ElementInfo* scanned_from = nullptr;  // records from here to the end were tested
  const ElementInfo* last = nullptr;          // the last of them that matched, or null
};

struct FollowerKey {
  const ElementInfo* end;
  const RelativeSelector* selector;
  bool operator==(const FollowerKey&) const = default;
};

struct FollowerKeyHash {
  size_t operator()(const FollowerKey& k) const {
    return std::hash<const void*>()(k.end) * 31 ^ std::hash<const void*>()(k.selector);
  }
};

// Shorter runs are scanned: remembering them would cost more than it saves.
constexpr size_t kRememberedRunMin = 16;
constexpr size_t kRememberedRunsMax = 4096;

// Tells whether a record of the run matches the selector, scanning each record at most once per
// remembered entry. Take 30 siblings and a first run that begins at record 10: it tests 10 to 29
// and finds none. A run from 5 then tests only 5 to 9 and, say, finds 7. A run from 8 needs no
// test at all, since the last match, 7, lies before it.
bool any_follower_matches(const RelativeSelector& rel, const ElementInfoRun& run) {
  // Goes backwards from `to`, which is excluded, so the first hit is the last match of the range.
  auto scan = [&rel](const ElementInfo* from, const ElementInfo* to) -> const ElementInfo* {
    for (const ElementInfo* p = to; p != from;)
      if (match_compound_selector(rel.compound, *--p, PseudoTarget::Element)) return p;
    return nullptr;
  };
  const ElementInfo* begin = run.first;
  const ElementInfo* end = run.first + run.count;
  const ElementInfoBlock* home = run.home ? run.home : run.owner.get();
  std::weak_ptr<const ElementInfoBlock> block = home ? home->weak_from_this() : std::weak_ptr<const ElementInfoBlock>();
  // A run without a block, or whose block no shared_ptr owns, could not be told from a later one
  // at the same address, so it is scanned and not remembered.
  if (run.count < kRememberedRunMin || block.expired()) return scan(begin, end) != nullptr;
  thread_local std::unordered_map<FollowerKey, LastFollowerMatch, FollowerKeyHash> remembered;
  auto [it, added] = remembered.try_emplace(FollowerKey{end, &rel});
  LastFollowerMatch& m = it->second;
  if (!added && m.block.lock().get() != home) added = true;  // another tree at the same address
  // scanned_from at the end means that nothing has been tested yet.
  if (added) m = LastFollowerMatch{std::move(block), end, nullptr};
  // A known last match answers for earlier beginnings too, so a further scan is needed only while
  // none has been found.
  if (!m.last && begin < m.scanned_from) {
    // `m` refers into the table during this scan. A :has within the tested compound would come
    // back into this function and could clear the table; the parser refuses :has inside :has.
    m.last = scan(begin, m.scanned_from);
    m.scanned_from = begin;
  }
  const bool found = m.last && m.last >= begin;
  // Must come after `found` is computed, as clearing destroys the entry that `m` refers to.
  if (remembered.size() > kRememberedRunsMax) remembered.clear();
  return found;
}

}  // namespace

bool match_relative_selector(const RelativeSelector& rel, const ElementInfo& el) {
  const CompoundSelector& c = rel.compound;
  switch (rel.combinator) {
    case Combinator::Child:
      for (size_t i = 0; i < el.children.size(); ++i)
        if (match_compound_selector(c, el.children[i], PseudoTarget::Element)) return true;
      return false;
    case Combinator::NextSibling:
      return !el.following_siblings.empty() &&
             match_compound_selector(c, el.following_siblings[0], PseudoTarget::Element);
    case Combinator::SubsequentSibling:
      return any_follower_matches(rel, el.following_siblings);
    case Combinator::Descendant: {
      // Depth first, document order, with an explicit stack: trees may be deep.
      struct Frame {
        const ElementInfoRun* run;
        size_t next;
      };
      // One frame per open level, each with the next child to visit, so the stack grows with the
      // depth of the tree and not with its number of nodes.
      std::vector<Frame> stack;
      if (!el.children.empty()) stack.push_back({&el.children, 0});
      while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.run->size()) {
          stack.pop_back();
          continue;
        }
        // The index is advanced before the push below, which may move the frames and leave `f`
        // dangling. `node` lies in the tree, not in the stack, and stays valid.
        const ElementInfo& node = (*f.run)[f.next++];
        if (match_compound_selector(c, node, PseudoTarget::Element)) return true;
        if (!node.children.empty()) stack.push_back({&node.children, 0});
      }
      return false;
    }
  }
  return false;
}

// Every condition must accept the element, so an empty list accepts it. One condition accepts when
// the element or an ancestor matches a start selector and nothing below that root, down to the
// element itself, matches an end selector.
bool element_in_scope(std::span<const ScopeCondition> conditions, const ElementInfo& element,
                      AncestorChain ancestors) {
  // Candidate level L: 0 is the element itself, L > 0 the ancestor L levels up.
  auto record_at = [&](size_t level) -> const ElementInfo& {
    // The parent is stored last: with 3 ancestors, level 1 is index 2 and level 3 is index 0.
    return level == 0 ? element : ancestors[ancestors.size() - level];
  };
  // The ancestors of the record at that level: the whole chain for level 0, all but the parent for
  // level 1.
  auto chain_above = [&](size_t level) { return ancestors.first(ancestors.size() - level); };
  for (const ScopeCondition& cond : conditions) {
    if (cond.start.empty()) return false;
    bool accepted = false;
    for (size_t level = 0; level <= ancestors.size() && !accepted; ++level) {
      const ElementInfo& candidate = record_at(level);
      bool is_root = false;
      for (const auto& s : cond.start)
        if (match_selector(s, candidate, chain_above(level), PseudoTarget::Element)) {
          is_root = true;
          break;
        }
      if (!is_root) continue;
      bool limited = false;
      // Tests the levels below the root, the element included and the root excluded: level 2 tests
      // 1 and then 0, and level 0 tests none, so an element that is itself the root cannot be
      // limited.
      for (size_t below = level; below-- > 0 && !limited;) {
        for (const auto& e : cond.end)
          if (match_selector(e, record_at(below), chain_above(below), PseudoTarget::Element)) {
            limited = true;
            break;
          }
      }
      accepted = !limited;
    }
    if (!accepted) return false;
  }
  return true;
}

}  // namespace miraloten::css
