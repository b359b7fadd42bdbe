#include "markup/dom_query.h"

#include <unordered_map>
#include <utility>

#include "markup/text_utils.h"

namespace miraloten::markup {

namespace {

// ---- parsing ----

bool is_selector_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_selector_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_selector_name_char(char c) { return is_selector_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

Err<Error> error(std::string_view text) { return err(Error{std::string(text)}); }

// Inside brackets: whether the character at `i` is outside quotes, after
// which `i` moves on. Double quotes and apostrophes open quoted stretches in
// which a backslash makes the next character ordinary.
bool bracket_step(std::string_view s, std::size_t& i, char& quote) {
  char c = s[i++];
  if (quote) {
    if (c == '\\') {
      ++i;
    } else if (c == quote) {
      quote = 0;
    }
    return false;
  }
  if (c == '"' || c == '\'') {
    quote = c;
    return false;
  }
  return true;
}

// Position of the "]" that closes a bracket opened just before `from`, or npos.
std::size_t closing_bracket(std::string_view s, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < s.size();) {
    std::size_t at = i;
    if (bracket_step(s, i, quote) && s[at] == ']') return at;
  }
  return std::string_view::npos;
}

Result<DomAttributeTest> parse_attribute_test(std::string_view text) {
  static constexpr std::pair<std::string_view, DomAttributeOp> kOps[] = {
      {"~=", DomAttributeOp::Includes}, {"|=", DomAttributeOp::DashMatch}, {"^=", DomAttributeOp::Prefix},
      {"$=", DomAttributeOp::Suffix},   {"*=", DomAttributeOp::Substring}, {"=", DomAttributeOp::Equals},
  };
  // The first operator of this list found anywhere in the text wins, at its
  // first occurrence: "[a=b~=c]" tests includes on the attribute "a=b".
  for (const auto& [op_text, op] : kOps) {
    std::size_t at = text.find(op_text);
    if (at == std::string_view::npos) continue;
    std::string_view name = trim_unicode_white_space(text.substr(0, at));
    if (name.empty()) return error("attribute selector has no name");
    std::string_view value = trim_unicode_white_space(text.substr(at + op_text.size()));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return DomAttributeTest{ascii_lowercase(name), std::string(value), op};
  }
  if (text.empty()) return error("attribute selector has no name");
  return DomAttributeTest{ascii_lowercase(text), std::string(), DomAttributeOp::Exists};
}

Result<DomCompound> parse_compound(std::string_view s) {
  DomCompound c;
  std::size_t i = 0;
  if (s[0] == '*' || is_selector_letter(s[0]) || s[0] == '-' || s[0] == '_') {
    i = 1;
    while (i < s.size() && is_selector_name_char(s[i])) ++i;
    c.tag = ascii_lowercase(s.substr(0, i));
  }
  while (i < s.size()) {
    char ch = s[i];
    if (ch == '#' || ch == '.') {
      std::size_t start = ++i;
      while (i < s.size() && is_selector_name_char(s[i])) ++i;
      if (i == start) return error("empty id or class selector");
      std::string name(s.substr(start, i - start));
      if (ch == '#') {
        c.id = std::move(name);
      } else {
        c.classes.push_back(std::move(name));
      }
    } else if (ch == '[') {
      std::size_t close = closing_bracket(s, i + 1);
      if (close == std::string_view::npos) return error("unclosed attribute selector");
      MQ_TRY(DomAttributeTest test, parse_attribute_test(trim_unicode_white_space(s.substr(i + 1, close - i - 1))));
      c.attribute_tests.push_back(std::move(test));
      i = close + 1;
    } else if (ch == ':') {
      return error("pseudo-classes are outside MiraLoten's DOM query subset");
    } else {
      return error("invalid compound selector");
    }
  }
  if (!c.tag && !c.id && c.classes.empty() && c.attribute_tests.empty()) return error("empty compound selector");
  return c;
}

// The members of a selector list, split at top-level commas outside quotes
// and brackets, trimmed; empty members are dropped.
std::vector<std::string_view> split_selector_list(std::string_view text) {
  std::vector<std::string_view> out;
  char quote = 0;
  std::size_t depth = 0;
  std::size_t start = 0;
  auto add = [&](std::size_t end) {
    std::string_view m = trim_unicode_white_space(text.substr(start, end - start));
    if (!m.empty()) out.push_back(m);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      add(i);
      start = i + 1;
    }
  }
  add(text.size());
  return out;
}

// ---- matching ----

// Whether `token` is one of the white-space separated tokens of `list`.
bool has_token(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_selector_space(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !is_selector_space(list[i])) ++i;
    if (i > start && list.substr(start, i - start) == token) return true;
  }
  return false;
}

bool attribute_test_matches(const DomAttributeTest& t, const DomAttributeMap& attributes) {
  std::optional<std::string_view> v = get_attribute(attributes, t.name);
  if (!v) return false;
  std::string_view value = t.value;
  switch (t.op) {
    case DomAttributeOp::Exists: return true;
    case DomAttributeOp::Equals: return *v == value;
    case DomAttributeOp::Includes: return !value.empty() && has_token(*v, value);
    case DomAttributeOp::DashMatch:
      return *v == value || (v->size() > value.size() && v->starts_with(value) && (*v)[value.size()] == '-');
    case DomAttributeOp::Prefix: return v->starts_with(value);
    case DomAttributeOp::Suffix: return v->ends_with(value);
    case DomAttributeOp::Substring: return v->find(value) != std::string_view::npos;
  }
  return false;
}

bool compound_matches(const DomCompound& c, const DomNode& e) {
  if (!e.is_element()) return false;
  if (c.tag && *c.tag != "*" && !ascii_eq_ignore_case(*c.tag, e.local_name())) return false;
  const DomAttributeMap& attributes = e.attributes();
  if (c.id) {
    std::optional<std::string_view> id = get_attribute(attributes, "id");
    if (!id || *id != *c.id) return false;
  }
  if (!c.classes.empty()) {
    std::optional<std::string_view> list = get_attribute(attributes, "class");
    if (!list) return false;
    for (const std::string& cls : c.classes) {
      if (!has_token(*list, cls)) return false;
    }
  }
  for (const DomAttributeTest& t : c.attribute_tests) {
    if (!attribute_test_matches(t, attributes)) return false;
  }
  return true;
}

// Outcome of matching a compound with everything to its left. Besides a
// match, a failure says how far it reaches, so that the combinator loops stop
// early when no other candidate can succeed (the same answers as a full
// backtracking search, in polynomial time):
//   FailsLocally     another candidate may still match;
//   FailsAllSiblings no earlier sibling of this element can match either;
//   FailsCompletely  no ancestor (or earlier sibling) can match either.
enum class Status : uint8_t { Matches, FailsLocally, FailsAllSiblings, FailsCompletely };

DomNodeRef parent_element(const DomNode& n) {
  DomNodeRef p = n.parent();
  while (p && !p->is_element()) p = p->parent();
  return p;
}

// Matches with an explicit stack (selectors may be long) and memoises the
// result of each ancestor walk and each earlier-sibling walk per (member,
// compound, node), so that one query stays near linear in the tree size.
class Matcher {
 public:
  bool matches(const DomSelector& s, std::size_t member, const DomNodeRef& element, std::size_t k) {
    return run(s, member, element, k) == Status::Matches;
  }

 private:
  struct Frame {
    std::size_t k;               // the compound matched at the frame's element
    DomNodeRef cand;             // current candidate for compound k - 1
    DomNodeRef sibling_parent;   // sibling combinators: the parent whose children are scanned
    std::size_t sibling_pos = 0; // ... and the candidate's position among them
    std::size_t visited_start;   // this frame's entries in visited_
  };

  struct Key {
    const DomNode* node;
    std::size_t member;
    std::size_t k;
    bool sideways;  // an earlier-sibling walk rather than an ancestor walk
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      std::size_t h = std::hash<const void*>{}(key.node);
      h ^= (key.member * 0x9E3779B97F4A7C15u) + (key.k << 1) + std::size_t(key.sideways) + (h << 6) + (h >> 2);
      return h;
    }
  };

  Status run(const DomSelector& s, std::size_t member, const DomNodeRef& element, std::size_t k);
  // The position of `node` among the children of `parent` (the first
  // identical entry); every child of a parent is indexed at once.
  std::size_t position_in(const DomNode& parent, const DomNode* node);
  // The nearest element before position `pos` among the children, or npos.
  static std::size_t previous_element(const std::vector<DomNodeRef>& kids, std::size_t pos) {
    while (pos > 0) {
      --pos;
      if (kids[pos]->is_element()) return pos;
    }
    return std::string_view::npos;
  }

  std::unordered_map<Key, Status, KeyHash> memo_;
  struct PairHash {
    std::size_t operator()(const std::pair<const DomNode*, const DomNode*>& p) const {
      std::size_t h = std::hash<const void*>{}(p.first);
      return h ^ (std::hash<const void*>{}(p.second) + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2));
    }
  };
  // (parent, child) -> the child's first position among the parent's children.
  std::unordered_map<std::pair<const DomNode*, const DomNode*>, std::size_t, PairHash> positions_;
  std::unordered_map<const DomNode*, bool> indexed_;
  std::vector<const DomNode*> visited_;
  std::vector<Frame> stack_;
};

std::size_t Matcher::position_in(const DomNode& parent, const DomNode* node) {
  const auto& kids = parent.child_nodes();
  if (kids.size() <= 8) {
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (kids[i].get() == node) return i;
    }
    return kids.size();
  }
  if (indexed_.emplace(&parent, true).second) {
    for (std::size_t i = 0; i < kids.size(); ++i) positions_.emplace(std::make_pair(&parent, kids[i].get()), i);
  }
  auto it = positions_.find(std::make_pair(&parent, node));
  return it == positions_.end() ? kids.size() : it->second;
}

Status Matcher::run(const DomSelector& s, std::size_t member, const DomNodeRef& element, std::size_t k) {
  stack_.clear();
  visited_.clear();
  DomNodeRef node = element;
  Status r = Status::FailsLocally;
  for (;;) {
    // Evaluate compound k at `node`; a combinator pushes a frame and tries
    // its first candidate.
    bool called = false;
    if (!compound_matches(s.compounds[k], *node)) {
      r = Status::FailsLocally;
    } else if (k == 0) {
      r = Status::Matches;
    } else {
      Frame f{k, nullptr, nullptr, 0, visited_.size()};
      DomCombinator comb = s.combinators[k - 1];
      if (comb == DomCombinator::Descendant || comb == DomCombinator::Child) {
        DomNodeRef p = comb == DomCombinator::Child ? node->parent() : parent_element(*node);
        if (p && p->is_element()) {
          f.cand = std::move(p);
        } else {
          r = Status::FailsCompletely;
        }
      } else {
        f.sibling_parent = node->parent();
        std::size_t pos = std::string_view::npos;
        if (f.sibling_parent) {
          const auto& kids = f.sibling_parent->child_nodes();
          pos = previous_element(kids, position_in(*f.sibling_parent, node.get()));
        }
        if (pos != std::string_view::npos) {
          f.sibling_pos = pos;
          f.cand = f.sibling_parent->child_nodes()[pos];
        } else {
          r = Status::FailsAllSiblings;
        }
      }
      if (f.cand) {
        stack_.push_back(std::move(f));
        called = true;
      }
    }

    // Hand results back through the frames until one has a new candidate.
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      DomCombinator comb = s.combinators[f.k - 1];
      bool walks = comb == DomCombinator::Descendant || comb == DomCombinator::SubsequentSibling;
      if (called) {
        // A fresh candidate: a walk may already know the answer from here on.
        called = false;
        if (walks) {
          auto it = memo_.find(Key{f.cand.get(), member, f.k - 1, comb == DomCombinator::SubsequentSibling});
          if (it == memo_.end()) {
            visited_.push_back(f.cand.get());
            node = f.cand;
            k = f.k - 1;
            break;  // evaluate it
          }
          r = it->second;
        } else {
          node = f.cand;
          k = f.k - 1;
          break;
        }
      } else if (comb == DomCombinator::Descendant && (r == Status::FailsLocally || r == Status::FailsAllSiblings)) {
        DomNodeRef next = parent_element(*f.cand);
        if (next) {
          f.cand = std::move(next);
          called = true;
          continue;
        }
        r = Status::FailsCompletely;
      } else if (comb == DomCombinator::SubsequentSibling && r == Status::FailsLocally) {
        const auto& kids = f.sibling_parent->child_nodes();
        std::size_t pos = previous_element(kids, f.sibling_pos);
        if (pos != std::string_view::npos) {
          f.sibling_pos = pos;
          f.cand = kids[pos];
          called = true;
          continue;
        }
        r = Status::FailsAllSiblings;
      }
      // The frame is done with result r: every candidate it tried shares it.
      if (walks) {
        for (std::size_t i = f.visited_start; i < visited_.size(); ++i) {
          memo_.emplace(Key{visited_[i], member, f.k - 1, comb == DomCombinator::SubsequentSibling}, r);
        }
        visited_.resize(f.visited_start);
      }
      stack_.pop_back();
    }
    if (!called && stack_.empty()) return r;
  }
}

// Visits `root` and then its descendants in document order, over the child
// vectors in place (a query never edits the tree), until `visit` returns true.
template <class Visit>
void walk_subtree(const DomNodeRef& root, Visit&& visit) {
  if (visit(root)) return;
  std::vector<const DomNodeRef*> stack;
  const auto& top = root->child_nodes();
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const DomNodeRef& n = *stack.back();
    stack.pop_back();
    if (visit(n)) return;
    const auto& kids = n->child_nodes();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(&*it);
  }
}

}  // namespace

Result<DomSelector> parse_dom_selector(std::string_view member) {
  std::string_view s = trim_unicode_white_space(member);
  if (s.empty()) return error("empty selector group");
  DomSelector sel;
  bool pending_descendant = false;
  std::size_t depth = 0;
  char quote = 0;
  std::size_t start = 0;  // of the compound being read
  auto complete = [&](std::size_t end) -> Result<Unit> {
    if (end == start) return Unit{};
    MQ_TRY(DomCompound c, parse_compound(s.substr(start, end - start)));
    if (pending_descendant && sel.combinators.size() < sel.compounds.size()) {
      sel.combinators.push_back(DomCombinator::Descendant);
    }
    pending_descendant = false;
    sel.compounds.push_back(std::move(c));
    return Unit{};
  };
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (depth > 0) {
      if (bracket_step(s, i, quote)) {
        if (c == '[') ++depth;
        if (c == ']') --depth;
      }
      continue;
    }
    if (c == '[') {
      ++depth;
      ++i;
      continue;
    }
    bool space = is_selector_space(c);
    if (!space && c != '>' && c != '+' && c != '~') {
      ++i;
      continue;
    }
    MQ_TRY(Unit done, complete(i));
    (void)done;
    ++i;
    if (space) {
      if (!sel.compounds.empty()) pending_descendant = true;
    } else {
      if (sel.compounds.empty() || sel.combinators.size() == sel.compounds.size()) {
        return error("misplaced selector combinator");
      }
      sel.combinators.push_back(c == '>'   ? DomCombinator::Child
                                : c == '+' ? DomCombinator::NextSibling
                                           : DomCombinator::SubsequentSibling);
    }
    while (i < s.size() && is_selector_space(s[i])) ++i;
    start = i;
  }
  // A bracket still open at the end is reported rather than dropping the
  // compound (which would silently widen the selector).
  if (depth > 0) return error("unclosed attribute selector");
  MQ_TRY(Unit last, complete(s.size()));
  (void)last;
  if (sel.compounds.empty() || sel.combinators.size() + 1 != sel.compounds.size()) {
    return error("incomplete selector");
  }
  return sel;
}

bool match_simple_selector(const DomSelector& selector, const DomNodeRef& element, std::size_t k) {
  if (!element || k >= selector.compounds.size()) return false;
  Matcher m;
  return m.matches(selector, 0, element, k);
}

Result<std::vector<DomNodeRef>> query_selector_all(const DomNodeRef& root, std::string_view selectors) {
  std::vector<std::string_view> members = split_selector_list(selectors);
  if (members.empty()) return error("empty selector");
  std::vector<DomSelector> parsed;
  parsed.reserve(members.size());
  for (std::string_view m : members) {
    MQ_TRY(DomSelector sel, parse_dom_selector(m));
    parsed.push_back(std::move(sel));
  }

  std::vector<DomNodeRef> out;
  Matcher matcher;
  walk_subtree(root, [&](const DomNodeRef& n) {
    if (!n->is_element()) return false;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      if (matcher.matches(parsed[i], i, n, parsed[i].compounds.size() - 1)) {
        out.push_back(n);
        break;
      }
    }
    return false;
  });
  return out;
}

Result<DomNodeRef> query_selector(const DomNodeRef& root, std::string_view selectors) {
  MQ_TRY(std::vector<DomNodeRef> all, query_selector_all(root, selectors));
  if (all.empty()) return error("selector matched no elements");
  return std::move(all.front());
}

DomNodeRef find_element_by_id(const DomNodeRef& root, std::string_view id) {
  DomNodeRef found;
  walk_subtree(root, [&](const DomNodeRef& n) {
    if (!n->is_element()) return false;
    std::optional<std::string_view> v = get_attribute(n->attributes(), "id");
    if (!v || *v != id) return false;
    found = n;
    return true;
  });
  return found;
}

DocumentMetadata read_document_metadata(const DomNodeRef& document) {
  DocumentMetadata out;
  if (auto html = query_selector_all(document, "html"); html.ok() && !html->empty()) {
    if (auto lang = get_attribute((*html)[0]->attributes(), "lang"))
      out.lang = std::string(core::trim_unicode_whitespace(*lang));
  }
  if (auto titles = query_selector_all(document, "html > head > title"); titles.ok() && !titles->empty()) {
    std::string text;
    DomNode::text_content(*(*titles)[0], text);
    out.title = std::string(core::trim_unicode_whitespace(text));
  }
  return out;
}

}  // namespace miraloten::markup
