/*
 * Builds the list of keys and values that tells which element a flowable came from, and extracts
 * plain text from an element's subtree. build_owner_meta gathers the data-mq pairs and the
 * prefixed attributes, returns an empty list when is_significant finds no reason to describe the
 * element, and otherwise adds the entries derived from the record. DomPathCache keeps the
 * ancestors' part of the path between calls, so neighbouring elements don't rebuild it.
 * accessibility_text builds on collect_cell_text and changes the caller's style when it returns a
 * text.
 */
#include "html/walk/owner_meta.h"

#include <algorithm>

#include "core/text_tools.h"
#include "html/walk/text_prep.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

namespace {

// `lower` must already be in lower case: only `text` is folded, so an upper-case letter in `lower`
// can never match.
bool ascii_equal_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The pointer refers into the record's map and is valid only as long as that entry is.
const std::string* info_attribute(const css::ElementInfo& info, std::string_view name) {
  const auto it = info.attributes.find(name);
  return it == info.attributes.end() ? nullptr : &it->second;
}

std::optional<std::string_view> opt_view(const std::string* s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Tags that always carry owner metadata.
bool is_significant_tag(std::string_view tag) {
  static constexpr std::string_view kTags[] = {"tr",     "td",     "th",     "dl",     "nav",    "main",
                                               "form",   "aside",  "table",  "thead",  "tbody",  "tfoot",
                                               "header", "footer", "figure", "section", "article"};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

}  // namespace

namespace {

// set_owner_meta with a key that is a literal when `literal` (named, not
// copied).
void set_owner_entry(OwnerMetaList& meta, std::string_view key, bool literal, std::optional<std::string_view> value) {
  // An absent or blank value leaves an existing entry alone; it doesn't clear it.
  if (!value) return;
  const std::string_view v = core::trim_unicode_whitespace(*value);
  if (v.empty()) return;
  // A repeated key gets its new value in place, so each key set this way stays single and keeps
  // its position.
  for (layout::MetaEntry& e : meta) {
    if (e.key == key) {
      e.value.assign(v);
      return;
    }
  }
  // `literal` may be true only for a key whose characters outlive the list.
  meta.push_back(layout::MetaEntry{literal ? layout::MetaKey::literal(key) : layout::MetaKey(key), std::string(v)});
}

}  // namespace

void set_owner_meta(OwnerMetaList& meta, std::string_view key, std::optional<std::string_view> value) {
  set_owner_entry(meta, key, false, value);
}

// An attribute written without a value is empty and counts as true; "0", "no" and "false" don't.
bool is_truthy_attribute(std::string_view value) {
  const std::string_view v = core::trim_unicode_whitespace(value);
  return v.empty() || ascii_equal_lower(v, "1") || ascii_equal_lower(v, "on") || ascii_equal_lower(v, "yes") ||
         ascii_equal_lower(v, "true");
}

namespace {

// The "data-mq-" attributes that owner metadata reads, found in one pass:
// the record's attributes are sorted by name, so they sit together.
struct OwnerAttributes {
  const std::string* id = nullptr;
  const std::string* role = nullptr;
  const std::string* page = nullptr;
  const std::string* component = nullptr;
};

OwnerAttributes owner_attributes(const css::ElementInfo& info) {
  OwnerAttributes out;
  constexpr std::string_view kPrefix = "data-mq-";
  // The search lands on the first name not below the prefix, and the loop stops at the first one
  // that lacks it. Plain "data-mq" sorts before the prefix and is not visited.
  auto it = info.attributes.lower_bound(kPrefix);
  for (; it != info.attributes.end() && std::string_view(it->first).starts_with(kPrefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(kPrefix.size());
    if (rest == "id") out.id = &it->second;
    else if (rest == "role") out.role = &it->second;
    else if (rest == "page") out.page = &it->second;
    else if (rest == "component") out.component = &it->second;
  }
  return out;
}

// Whether the element gets owner metadata at all, its owner attributes
// already found.
bool is_significant(const css::ElementInfo& info, const style::ComputedStyle& style,
                    std::span<const css::AttributePair> pairs, const OwnerAttributes& attributes) {
  if (info.id || !pairs.empty() || !info.classes.empty()) return true;
  // The page attribute isn't tested: an element with nothing but data-mq-page gets no metadata,
  // though the page is recorded once something else makes the element significant.
  if (attributes.id || attributes.role || attributes.component) return true;
  const style::PaintGroup& paint = *style.paint;
  if (!paint.transform.empty() || !paint.transform_list.empty()) return true;
  if (is_significant_tag(info.tag)) return true;
  return style.position == css::PositionKind::Absolute || style.position == css::PositionKind::Fixed;
}

}  // namespace

std::vector<css::AttributePair> owner_attribute_pairs(const markup::DomNode& element) {
  std::vector<css::AttributePair> pairs;
  const std::optional<std::string_view> text = markup::get_attribute(element.attributes(), "data-mq");
  if (!text) return pairs;
  size_t pos = 0;
  while (std::optional<css::AttributePair> p = css::next_attribute_pair(*text, pos)) {
    // Keys with this prefix are used internally, as in the "__mq_named_string:" entries of
    // attach_named_strings, so a pair from the document can't pass for one.
    if (p->key.starts_with("__mq_")) continue;
    pairs.push_back(std::move(*p));
  }
  return pairs;
}

// The levels form a stack that mirrors the last ancestor list. After html, body, ul a call with
// html, body, p keeps two levels and rebuilds the third. The returned reference is good only until
// the next call, which may drop or move the levels. Reuse is right only while
// element_selector_text depends on nothing but the fields compared here.
const std::string& DomPathCache::prefix(std::span<const css::ElementInfo> ancestors) {
  static const std::string kEmpty;
  size_t same = 0;
  while (same < levels_.size() && same < ancestors.size()) {
    const Level& l = levels_[same];
    const css::ElementInfo& a = ancestors[same];
    // A level stores at most three classes, so the count is capped to match; with the full count
    // an element of four classes would never be found again.
    const size_t shown = std::min<size_t>(a.classes.size(), 3);
    // The sizes are compared before the classes, so std::equal can't run past the end of the
    // ancestor's list.
    if (l.tag != a.tag || l.id != a.id || l.type_index != a.type_index || l.classes.size() != shown ||
        !std::equal(l.classes.begin(), l.classes.end(), a.classes.begin()))
      break;
    ++same;
  }
  // Every level below the first difference goes, because its path contains the changed part.
  levels_.resize(same);
  for (size_t i = same; i < ancestors.size(); ++i) {
    const css::ElementInfo& a = ancestors[i];
    Level l;
    l.tag = a.tag;
    l.id = a.id;
    l.classes.assign(a.classes.begin(), a.classes.begin() + std::min<ptrdiff_t>(ptrdiff_t(a.classes.size()), 3));
    l.type_index = a.type_index;
    // `above` may point into the last level, so it must not be used after the push_back below,
    // which can move the levels.
    const std::string& above = levels_.empty() ? kEmpty : levels_.back().path;
    // An ancestor without a tag adds nothing to the path but still gets a level, which keeps
    // levels_[i] in step with ancestors[i].
    if (a.tag.empty()) {
      l.path = above;
    } else {
      // One allocation for the level's path.
      const std::string selector = css::element_selector_text(a);
      // The 3 is the length of " > ".
      l.path.reserve(above.size() + selector.size() + 3);
      l.path.append(above).append(selector).append(" > ");
    }
    levels_.push_back(std::move(l));
  }
  return levels_.empty() ? kEmpty : levels_.back().path;
}

// `paths` may be null; the ancestors' selectors are then joined afresh, with the same result.
OwnerMetaList build_owner_meta(const markup::DomNode& element, const css::ElementInfo& info,
                               const style::ComputedStyle& style, std::span<const css::ElementInfo> ancestors,
                               DomPathCache* paths) {
  // Every attribute of the element is in its record, its name lowered: the
  // pairs are read only when the record holds the attribute.
  std::vector<css::AttributePair> pairs;
  if (info.attributes.contains("data-mq")) pairs = owner_attribute_pairs(element);
  OwnerMetaList meta;
  const OwnerAttributes attributes = owner_attributes(info);
  if (!is_significant(info, style, pairs, attributes)) return meta;
  // The pairs' own component wins over the attribute.
  std::optional<std::string> component;
  // The first matching pair counts. Its value is copied because the pairs are moved into the list
  // below.
  for (const css::AttributePair& p : pairs) {
    if (p.key == "mq.owner.component") {
      component = p.value;
      break;
    }
  }
  // Room for exactly the entries below: the list lives as long as the
  // element's flowables, which a long story holds all at once.
  const bool has_component = component || attributes.component;
  // The 3 covers tag, selector and path. An element with an id and two classes but no pairs or
  // owner attributes reserves 3 + 1 + 1 = 5.
  meta.reserve(pairs.size() + 3 + size_t(info.id.has_value()) + size_t(attributes.id != nullptr) +
               size_t(!info.classes.empty()) + size_t(attributes.role != nullptr) +
               size_t(attributes.page != nullptr) + size_t(has_component));
  // Pairs go in as parsed, without trimming. One that uses a key set below, such as mq.owner.tag,
  // has its value replaced there.
  for (css::AttributePair& p : pairs) meta.push_back(layout::MetaEntry{std::move(p.key), std::move(p.value)});
  // Without pairs no key can repeat: entries are appended, and values
  // built here move in when they need no trimming. The keys below are
  // literals.
  const bool fresh = meta.empty();
  auto put = [&](std::string_view key, std::optional<std::string_view> value) {
    if (!fresh) return set_owner_entry(meta, key, true, value);
    if (!value) return;
    const std::string_view v = core::trim_unicode_whitespace(*value);
    if (!v.empty()) meta.push_back(layout::MetaEntry{layout::MetaKey::literal(key), std::string(v)});
  };
  auto put_owned = [&](std::string_view key, std::string&& value) {
    // Trimming only shortens, so equal sizes mean there was nothing to trim. In the other branch
    // the value hasn't been moved yet and can still be read.
    if (fresh && !value.empty() && core::trim_unicode_whitespace(value).size() == value.size())
      meta.push_back(layout::MetaEntry{layout::MetaKey::literal(key), std::move(value)});
    else
      put(key, value);
  };

  std::string selector = css::element_selector_text(info);
  std::string dom_path;
  if (paths) {
    const std::string& prefix = paths->prefix(ancestors);
    dom_path.reserve(prefix.size() + selector.size());
    // The prefix is either empty or already ends in " > ", so the element's selector can follow
    // directly.
    dom_path = prefix;
  } else {
    for (const css::ElementInfo& a : ancestors) {
      if (a.tag.empty()) continue;
      dom_path += css::element_selector_text(a);
      dom_path += " > ";
    }
  }
  // This has to happen before `selector` is moved into its own entry.
  dom_path += selector;
  put("mq.owner.tag", info.tag);
  put_owned("mq.owner.selector", std::move(selector));
  put_owned("mq.owner.dom_path", std::move(dom_path));
  if (info.id) put("mq.owner.id", *info.id);
  put("mq.owner.source_id", opt_view(attributes.id));
  if (!info.classes.empty()) {
    std::string classes;
    for (const std::string& c : info.classes) {
      if (!classes.empty()) classes += ' ';
      classes += c;
    }
    put_owned("mq.owner.classes", std::move(classes));
  }
  put("mq.owner.role", opt_view(attributes.role));
  put("mq.owner.page", opt_view(attributes.page));
  if (component)
    put("mq.owner.component", *component);
  else
    put("mq.owner.component", opt_view(attributes.component));
  return meta;
}

// The text comes in document order, as the stack is filled last child first. Style and script
// subtrees and nodes that are neither text nor element add nothing.
std::string collect_cell_text(const markup::DomNode& element) {
  std::string out;
  std::vector<const markup::DomNode*> stack;
  const auto& kids = element.child_nodes();
  for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i].get());
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_text()) {
      out += n->text();
      continue;
    }
    if (!n->is_element()) continue;
    if (n->is_element_named("br")) {
      // A line break becomes U+2028, so it stays distinct from a newline in the source text.
      out += "\u2028";
      continue;
    }
    if (n->is_element_named("style") || n->is_element_named("script")) continue;
    const auto& c = n->child_nodes();
    for (size_t i = c.size(); i-- > 0;) stack.push_back(c[i].get());
  }
  return out;
}

// `style` is changed only when a text is returned; on every path without one it stays as it was.
std::optional<std::string> accessibility_text(const markup::DomNode& element, const css::ElementInfo& info,
                                              style::ComputedStyle& style) {
  if (info.attributes.empty()) return std::nullopt;
  const std::string* flag = info_attribute(info, "data-mq-a11y-only");
  if (!flag || !is_truthy_attribute(*flag)) return std::nullopt;
  const std::string collapsed = collapse_white_space(collect_cell_text(element), style.white_space, true);
  std::string text;
  // Rejoining the words with single spaces also flattens white space that the style's white-space
  // value would preserve.
  for (std::string_view word : core::split_unicode_words(collapsed)) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  if (text.empty()) return std::nullopt;
  // With these values wrap_element_items takes its static branch and adds no float or clear
  // wrapper for this style.
  style.position = css::PositionKind::Static;
  style.float_ = css::FloatValue::None;
  style.clear = css::ClearValue::None;
  return text;
}

}  // namespace miraloten::html
