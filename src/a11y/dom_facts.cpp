/*
 * Parses an HTML text and gathers counts and texts about its accessibility into one A11yDomFacts
 * record. collect_a11y_dom_facts builds the DOM, flatten lays it out as a pre-order array, and
 * FactsCollector::run works over that array. Since a subtree is a contiguous index range, prefix
 * sums answer questions such as "does this element contain text" without walking it again. run
 * classifies the nodes first, then visits each element once, and only then makes the cross checks,
 * because an id or label may stand later in the document than the element that refers to it. The
 * free functions at the end hold the text rules that the collector and other callers share.
 */
#include "a11y/dom_facts.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/text_tools.h"
#include "font/shaping/unicode_case.h"
#include "markup/dom.h"
#include "markup/dom_query.h"
#include "markup/html_parser.h"

namespace miraloten::a11y {

namespace {

using markup::DomNode;

// The elements the facts look at, by ASCII-lowercased local name; None for
// nodes that are not elements.
enum class Tag : uint8_t { None, Other, A, Aside, Audio, Blink, Body, Button, Caption, Dd, Dl, Dt, Embed, Figcaption, Figure, Form, Frame, Heading, Head, Html, Iframe, Img, Input, Label, Li, Main, Marquee, Meta, Nav, Object, Ol, Option, Script, Select, Summary, Svg, Table, Textarea, Th, Title, Ul, Video };

// Must stay sorted by name in byte order, because tag_of searches it by bisection. The digits sort
// before letters, so "h1" to "h6" come before "head".
constexpr std::pair<std::string_view, Tag> kTags[] = {
    {"a", Tag::A},
    {"aside", Tag::Aside},
    {"audio", Tag::Audio},
    {"blink", Tag::Blink},
    {"body", Tag::Body},
    {"button", Tag::Button},
    {"caption", Tag::Caption},
    {"dd", Tag::Dd},
    {"dl", Tag::Dl},
    {"dt", Tag::Dt},
    {"embed", Tag::Embed},
    {"figcaption", Tag::Figcaption},
    {"figure", Tag::Figure},
    {"form", Tag::Form},
    {"frame", Tag::Frame},
    {"h1", Tag::Heading},
    {"h2", Tag::Heading},
    {"h3", Tag::Heading},
    {"h4", Tag::Heading},
    {"h5", Tag::Heading},
    {"h6", Tag::Heading},
    {"head", Tag::Head},
    {"html", Tag::Html},
    {"iframe", Tag::Iframe},
    {"img", Tag::Img},
    {"input", Tag::Input},
    {"label", Tag::Label},
    {"li", Tag::Li},
    {"main", Tag::Main},
    {"marquee", Tag::Marquee},
    {"meta", Tag::Meta},
    {"nav", Tag::Nav},
    {"object", Tag::Object},
    {"ol", Tag::Ol},
    {"option", Tag::Option},
    {"script", Tag::Script},
    {"select", Tag::Select},
    {"summary", Tag::Summary},
    {"svg", Tag::Svg},
    {"table", Tag::Table},
    {"textarea", Tag::Textarea},
    {"th", Tag::Th},
    {"title", Tag::Title},
    {"ul", Tag::Ul},
    {"video", Tag::Video},
};

// Lowers the name into a fixed buffer to avoid an allocation per element. A name longer than 16
// bytes cannot be in the table, whose longest entry has 10, so it is Other without a search.
Tag tag_of(const DomNode& node) {
  if (!node.is_element()) return Tag::None;
  std::string_view name = node.local_name();
  char lowered[16];
  if (name.empty() || name.size() > sizeof lowered) return Tag::Other;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  std::string_view key(lowered, name.size());
  auto it = std::lower_bound(std::begin(kTags), std::end(kTags), key,
                             [](const std::pair<std::string_view, Tag>& e, std::string_view k) { return e.first < k; });
  return it != std::end(kTags) && it->first == key ? it->second : Tag::Other;
}


bool ascii_eq_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) { return core::fold_ascii_lower(text); }

bool has_token(std::string_view value) { return !trim_text(value).empty(); }

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. An "é"
// stored in two bytes counts as 1.
size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if (((unsigned char)c & 0xC0) != 0x80) ++n;
  return n;
}

// The elements and text nodes of a document in pre-order, with each node's
// subtree as the index range [i, end[i]) and its nearest element ancestor.
struct FlatTree {
  std::vector<const DomNode*> nodes;
  std::vector<uint32_t> end;
  std::vector<int32_t> parent;  // -1 for a child of the document
};

// Walks with an explicit stack, so deep nesting does not use up the call stack. For a body holding
// a p with one text node, followed by an empty p, the indices are 0, 1, 2, 3 and the ends 4, 3, 3,
// 4.
FlatTree flatten(const DomNode& document) {
  FlatTree t;
  struct Frame {
    const DomNode* node;
    size_t next_child;
    int32_t index;
  };
  std::vector<Frame> stack;
  stack.push_back({&document, 0, -1});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& children = top.node->child_nodes();
    if (top.next_child < children.size()) {
      const DomNode* child = children[top.next_child++].get();
      // Comments and other node kinds get no index. description_lists repeats this same test to
      // stay in step with the numbering.
      if (!child->is_element() && !child->is_text()) continue;
      int32_t index = int32_t(t.nodes.size());
      t.nodes.push_back(child);
      t.parent.push_back(top.index);
      // Correct as it stands for a leaf; an element with children gets its real end when its frame
      // is popped.
      t.end.push_back(uint32_t(index + 1));
      // The push can move the stack's storage and leave `top` dangling, so nothing may use `top`
      // after this line.
      if (child->is_element() && !child->child_nodes().empty()) stack.push_back({child, 0, index});
      continue;
    }
    if (top.index >= 0) t.end[size_t(top.index)] = uint32_t(t.nodes.size());
    stack.pop_back();
  }
  return t;
}

// Counts over subtrees: prefix[i] is the number of marked nodes before i.
struct PrefixCount {
  std::vector<uint32_t> prefix;
  explicit PrefixCount(size_t n) : prefix(n + 1, 0) {}
  // Expects one mark of 0 or 1 per node, and must run before in_subtree gives meaningful answers.
  void finish(const std::vector<uint8_t>& marks) {
    for (size_t i = 0; i < marks.size(); ++i) prefix[i + 1] = prefix[i] + marks[i];
  }
  // The range includes node i itself. Callers that want descendants only subtract the node's own
  // mark.
  uint64_t in_subtree(const FlatTree& t, size_t i) const { return prefix[t.end[i]] - prefix[i]; }
};

using WordSet = std::unordered_set<std::string>;

// A snapshot of one control, taken during the element walk and judged in cross_checks once all ids
// and label targets are known.
struct FormControlFacts {
  std::string id;
  std::string aria_describedby;
  std::string aria_errormessage;
  bool inside_label = false;
  bool has_aria_label = false;
  bool has_aria_labelledby = false;
  bool aria_invalid = false;
};

// What the figure step needs of one img or svg.
struct ImageFacts {
  uint32_t index = 0;        // in the flat tree
  bool informative = false;  // not decorative, alt not the empty value
  bool has_text = false;     // named, or a non-empty trimmed alt
  std::string alt;           // collapsed alt of an informative image; may be empty
  uint64_t alt_len = 0;      // characters of `alt`
};

constexpr std::array<std::string_view, 6> kGenericLinkTexts = {"here", "more", "more...", "read more", "click here",
                                                              "learn more"};
// Byte length of the longest phrases above, "click here" and "learn more". A longer phrase added
// to the list needs a larger value here, or is_generic gives up before it can match.
constexpr size_t kLongestGenericLinkText = 10;

std::optional<std::string_view> attr(const DomNode& e, std::string_view name) {
  return markup::get_attribute(e.attributes(), name);
}

bool trimmed_non_empty(const DomNode& e, std::string_view name) {
  auto v = attr(e, name);
  return v && !trim_text(*v).empty();
}

// A non-blank aria-labelledby is enough here, whether or not its ids exist; cross_checks reports
// missing ids separately.
bool is_named(const DomNode& e) {
  if (trimmed_non_empty(e, "aria-label")) return true;
  auto by = attr(e, "aria-labelledby");
  return by && has_token(*by);
}

// An anchor counts as a link only with a non-blank href.
bool is_link(const DomNode& e, Tag tag) { return tag == Tag::A && trimmed_non_empty(e, "href"); }

bool input_is_hidden(const DomNode& e) {
  auto type = attr(e, "type");
  return type && ascii_eq_nocase(trim_text(*type), "hidden");
}

// Returns the empty text for an element without a role in this list, which the caller takes as
// nothing to compare.
std::string_view implicit_role(const DomNode& e, Tag tag) {
  switch (tag) {
    case Tag::A: return is_link(e, tag) ? "link" : "";
    case Tag::Ul:
    case Tag::Ol: return "list";
    case Tag::Li: return "listitem";
    case Tag::Nav: return "navigation";
    case Tag::Img: return "img";
    case Tag::Main: return "main";
    case Tag::Form: return "form";
    case Tag::Aside: return "complementary";
    case Tag::Table: return "table";
    case Tag::Button: return "button";
    default: return "";
  }
}

// Expects role_value already trimmed and lowercased, as walk_element prepares it. The whole value
// is compared, so a list of several roles does not match.
bool is_decorative(const DomNode& e, std::string_view role_value) {
  if (role_value == "none" || role_value == "presentation") return true;
  auto hidden = attr(e, "aria-hidden");
  if (hidden && is_aria_true(*hidden)) return true;
  auto decorative = attr(e, "data-mq-a11y-decorative");
  return decorative && is_aria_true(*decorative);
}

// The link text test: the link's text, collapsed and lowercased, against the
// generic phrases. Each text node keeps the first bytes of its collapsed
// text, so a link reads a few short pieces whatever the size of its subtree.
class LinkTextProbe {
 public:
  // Reads every text node once, and keeps a reference to the tree, which must outlive the probe.
  explicit LinkTextProbe(const FlatTree& tree) : tree_(tree) {
    size_t n = tree.nodes.size();
    pieces_.resize(n);
    next_word_.assign(n + 1, uint32_t(n));
    text_prefix_.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      const DomNode* node = tree.nodes[i];
      // Counts whitespace-only nodes too, so that is_generic can notice white space lying between
      // two words.
      text_prefix_[i + 1] = text_prefix_[i] + (node->is_text() && !node->text().empty());
      if (!node->is_text()) continue;
      std::string_view text = node->text();
      Piece& piece = pieces_[i];
      size_t pos = 0;
      // Stops once the head is longer than the limit. Such a head already makes any link
      // containing it too long, so the rest of the text cannot change the answer.
      while (pos < text.size() && piece.head.size() <= kLongestGenericLinkText) {
        if (size_t w = core::white_space_length_at(text, pos)) {
          if (pos == 0) piece.leading_space = true;
          pos += w;
          piece.trailing_space = true;
          continue;
        }
        // A run of white space becomes one space, written only when a further word follows, so a
        // head neither starts nor ends with a space.
        if (piece.trailing_space && !piece.head.empty()) piece.head.push_back(' ');
        piece.trailing_space = false;
        piece.head.push_back(text[pos++]);
      }
      if (pos < text.size()) piece.trailing_space = false;  // cut short: long anyway
    }
    // Filled from the back: each entry points to itself if it has a word, otherwise to the next
    // one. The extra entry n means there is no further word.
    for (size_t i = n; i-- > 0;) next_word_[i] = pieces_[i].head.empty() ? next_word_[i + 1] : uint32_t(i);
  }

  // Joins the heads of the text nodes below the element until the result is too long or the
  // subtree ends. A link without words gives an empty probe, which matches no phrase.
  bool is_generic(size_t element) const {
    std::string probe;
    size_t end = tree_.end[element];
    size_t previous = 0;
    bool space_after_previous = false;
    for (size_t i = next_word_[element + 1]; i < end; i = next_word_[i + 1]) {
      const Piece& piece = pieces_[i];
      // A space goes between two pieces only if the source had white space there: at the end of
      // the first, at the start of the second, or in a blank text node between them. "click" and "
      // here" in separate elements give "click here", but "click" and "here" give "clickhere",
      // which is not generic.
      if (!probe.empty() &&
          (space_after_previous || piece.leading_space || text_prefix_[i] > text_prefix_[previous + 1]))
        probe.push_back(' ');
      probe.append(piece.head);
      if (probe.size() > kLongestGenericLinkText) return false;
      space_after_previous = piece.trailing_space;
      previous = i;
    }
    std::string words = lower_ascii(probe);
    return std::find(kGenericLinkTexts.begin(), kGenericLinkTexts.end(), words) != kGenericLinkTexts.end();
  }

 private:
  struct Piece {
    std::string head;  // the collapsed text, cut after a few bytes
    bool leading_space = false;
    bool trailing_space = false;
  };
  const FlatTree& tree_;
  std::vector<Piece> pieces_;
  std::vector<uint32_t> next_word_;    // the first text node with a word at or after i
  std::vector<uint32_t> text_prefix_;  // non-empty text nodes before i
};

// Works for a single run over one tree, adding to the facts it was given. The vectors and sets
// fill during the element walk and are read in cross_checks and the steps it calls.
class FactsCollector {
 public:
  FactsCollector(A11yDomFacts& facts, const FlatTree& tree) : f_(facts), t_(tree), n_(tree.nodes.size()) {}

  void run();

 private:
  void walk_element(size_t i, const DomNode& e, Tag tag);
  void cross_checks();
  void document_metadata();
  void figures();
  void caption_word_contributions(std::vector<std::unique_ptr<WordSet>>& words);
  void description_lists();
  bool has_text(size_t i) const { return text_marks_.in_subtree(t_, i) > 0; }

  A11yDomFacts& f_;
  const FlatTree& t_;
  size_t n_;

  std::vector<Tag> tags_;
  // Holds a placeholder until run replaces it; has_text must not be called before that.
  PrefixCount text_marks_{0};       // text nodes with non-space text
  std::vector<uint8_t> in_label_;

  std::unordered_map<std::string, uint32_t> id_occurrences_;
  std::vector<std::pair<std::string_view, std::string>> aria_reference_tokens_;
  std::unordered_set<std::string> label_for_ids_;
  std::vector<FormControlFacts> form_controls_;
  std::vector<ImageFacts> images_;
  std::vector<uint32_t> tables_, figures_, figcaptions_, dls_;
};

void FactsCollector::run() {
  // Tags and text marks come first, because all later steps read them. Text nodes keep the default
  // Tag::None.
  tags_.resize(n_);
  in_label_.assign(n_, 0);
  std::vector<uint8_t> text_marks(n_, 0);
  for (size_t i = 0; i < n_; ++i) {
    const DomNode* node = t_.nodes[i];
    if (node->is_text())
      text_marks[i] = !trim_text(node->text()).empty();
    else
      tags_[i] = tag_of(*node);
  }
  text_marks_ = PrefixCount(n_);
  text_marks_.finish(text_marks);
  document_metadata();
  for (size_t i = 0; i < n_; ++i) {
    if (!t_.nodes[i]->is_element()) continue;
    int32_t p = t_.parent[i];
    // The parent's flag is already final, since a parent comes before its children in pre-order. A
    // control at any depth inside a label is therefore marked.
    in_label_[i] = tags_[i] == Tag::Label || (p >= 0 && in_label_[size_t(p)]);
  }
  // The probe costs a pass over the whole tree, so a document without links never pays for it.
  std::optional<LinkTextProbe> links;  // made at the first link
  for (size_t i = 0; i < n_; ++i) {
    const DomNode& e = *t_.nodes[i];
    if (!e.is_element()) continue;
    const Tag tag = tags_[i];
    walk_element(i, e, tag);
    if (!is_link(e, tag)) continue;
    if (!links) links.emplace(t_);
    if (links->is_generic(i)) ++f_.generic_link_text_count;
  }
  cross_checks();
}

// The language of the first html element and the text of the first
// "html > head > title", both trimmed; a blank language counts as none.
void FactsCollector::document_metadata() {
  bool lang_seen = false;
  for (size_t i = 0; i < n_; ++i) {
    if (!lang_seen && tags_[i] == Tag::Html) {
      // Set even when the language is missing or blank, so a later html element cannot supply it.
      lang_seen = true;
      if (auto lang = attr(*t_.nodes[i], "lang"); lang && !trim_text(*lang).empty())
        f_.observed_lang = std::string(trim_text(*lang));
    }
    if (tags_[i] != Tag::Title) continue;
    // Only a title directly under a head directly under html counts, which leaves out, for
    // example, the title of an inline svg in the body.
    int32_t head = t_.parent[i];
    if (head < 0 || tags_[size_t(head)] != Tag::Head) continue;
    int32_t html = t_.parent[size_t(head)];
    if (html < 0 || tags_[size_t(html)] != Tag::Html) continue;
    std::string text;
    DomNode::text_content(*t_.nodes[i], text);
    f_.observed_title = std::string(trim_text(text));
    // The first match settles the title, even an empty one. Stopping loses no language, because an
    // html element always comes before the title below it.
    break;
  }
}

// Visits one element in document order. Whatever can be decided from the element, its ancestors
// and its text is counted at once; whatever depends on other elements is stored for cross_checks.
void FactsCollector::walk_element(size_t i, const DomNode& e, Tag tag) {
  // Element kinds.
  if (tag == Tag::Script) ++f_.script_element_count;
  if (tag == Tag::Embed || tag == Tag::Frame || tag == Tag::Iframe || tag == Tag::Object) ++f_.embedded_active_content_count;
  if (tag == Tag::Blink || tag == Tag::Marquee) ++f_.blink_marquee_count;
  if (tag == Tag::Main) ++f_.main_count;
  if (tag == Tag::Table) tables_.push_back(uint32_t(i));
  if (tag == Tag::Figure) figures_.push_back(uint32_t(i));
  if (tag == Tag::Figcaption) figcaptions_.push_back(uint32_t(i));
  if (tag == Tag::Dl) dls_.push_back(uint32_t(i));

  // Inline event handlers, whatever the namespace.
  for (const auto& a : e.attributes()) {
    const std::string& an = a.name;
    // At least three characters are needed, so an attribute named just "on" is not counted.
    if (an.size() >= 3 && (an[0] == 'o' || an[0] == 'O') && (an[1] == 'n' || an[1] == 'N'))
      ++f_.inline_event_handler_attr_count;
  }

  // Identifier.
  if (auto id = attr(e, "id")) {
    std::string_view trimmed = trim_text(*id);
    // The id is listed when its second occurrence is met, so an id used three times still gives a
    // single entry.
    if (!trimmed.empty() && ++id_occurrences_[std::string(trimmed)] == 2) f_.duplicate_ids.emplace_back(trimmed);
  }

  // ARIA references.
  for (std::string_view an : {std::string_view("aria-labelledby"), std::string_view("aria-describedby")}) {
    if (auto v = attr(e, an))
      for (std::string_view token : core::split_unicode_words(*v)) aria_reference_tokens_.emplace_back(an, token);
  }

  if (attr(e, "data-mq-a11y-signature-status")) ++f_.signature_semantic_count;
  if (auto label = attr(e, "aria-label"); label && trim_text(*label).empty()) ++f_.empty_aria_label_count;

  // Zero and negative values add to the total only. "0" gives one attribute, "3" also one
  // positive, and "abc" also one invalid.
  if (auto tabindex = attr(e, "tabindex")) {
    ++f_.tabindex_attr_count;
    auto value = parse_tabindex(*tabindex);
    if (!value)
      ++f_.invalid_tabindex_count;
    else if (*value > 0)
      ++f_.positive_tabindex_count;
  }

  // Covers language changes within the page; the language of the page itself is read from the
  // first html element in document_metadata.
  if (tag != Tag::Html) {
    if (auto lang = attr(e, "lang")) {
      ++f_.part_lang_attr_count;
      if (!is_valid_lang_tag(*lang)) ++f_.invalid_part_lang_attr_count;
    }
  }

  if ((tag == Tag::Audio || tag == Tag::Video) && attr(e, "autoplay")) ++f_.autoplay_media_count;
  if (tag == Tag::Meta) {
    auto equiv = attr(e, "http-equiv");
    if (equiv && ascii_eq_nocase(trim_text(*equiv), "refresh")) ++f_.meta_refresh_count;
  }

  // Roles.
  std::string role_value;
  if (auto role = attr(e, "role")) role_value = lower_ascii(trim_text(*role));
  // Counts an element at most once however often its native role is repeated. A nav with
  // role="navigation" is redundant, one with role="menu" is not.
  if (std::string_view implicit = implicit_role(e, tag); !implicit.empty()) {
    for (std::string_view token : core::split_unicode_words(role_value))
      if (token == implicit) {
        ++f_.redundant_role_native_count;
        break;
      }
  }

  // Native states repeated by a true ARIA twin.
  auto twin = [&](std::string_view native, std::string_view aria) {
    if (!attr(e, native)) return;
    auto v = attr(e, aria);
    if (v && is_aria_true(*v)) ++f_.redundant_state_native_count;
  };
  twin("disabled", "aria-disabled");
  twin("required", "aria-required");
  twin("readonly", "aria-readonly");
  // The selected and checked pairs are tested only on the elements where the native attribute has
  // a meaning.
  if (tag == Tag::Option) twin("selected", "aria-selected");
  if (tag == Tag::Input) {
    auto type = attr(e, "type");
    std::string kind = type ? lower_ascii(trim_text(*type)) : std::string();
    if (kind == "radio" || kind == "checkbox") twin("checked", "aria-checked");
  }

  // Click handlers on static elements.
  if (attr(e, "onclick")) {
    // An anchor without a usable href is not interactive here, so its onclick counts as a custom
    // handler.
    bool interactive = is_link(e, tag) || (tag == Tag::Input && !input_is_hidden(e)) || tag == Tag::Button ||
                       tag == Tag::Select || tag == Tag::Summary || tag == Tag::Textarea;
    if (!interactive) {
      ++f_.custom_click_handler_count;
      // A subset of the custom count: a keyboard handler or a tabindex of any value takes the
      // element out of it.
      if (!attr(e, "onkeydown") && !attr(e, "onkeyup") && !attr(e, "onkeypress") && !attr(e, "tabindex"))
        ++f_.pointer_only_click_handler_count;
    }
  }

  if (role_value == "region" && !is_named(e)) ++f_.unlabeled_region_count;

  // Images.
  if (tag == Tag::Img || tag == Tag::Svg) {
    ++f_.image_count;
    bool named = is_named(e);
    bool decorative = is_decorative(e, role_value);
    auto alt = attr(e, "alt");
    // Three states of alt matter: exactly empty, which marks the image as carrying no information,
    // blank but not empty, which is treated like a missing alt, and real text.
    bool alt_empty = alt && alt->empty();
    bool alt_text = alt && !trim_text(*alt).empty();
    bool alt_absent_or_blank = !alt || (!alt_empty && !alt_text);
    // Each image adds to at most one of these counters. A name beside alt="" or a decorative mark
    // is a conflict, and so is alt text on a decorative image. An unnamed image with alt="" and no
    // decorative mark adds to none, and one without alt is split by whether it has a title.
    if (named) {
      if (decorative || alt_empty) ++f_.image_semantic_conflict_count;
    } else if (decorative) {
      if (alt_text) ++f_.image_semantic_conflict_count;
    } else if (alt_absent_or_blank) {
      if (trimmed_non_empty(e, "title"))
        ++f_.image_title_only_count;
      else
        ++f_.image_missing_alt_count;
    }
    ImageFacts image;
    image.index = uint32_t(i);
    image.has_text = named || alt_text;
    // An image without any alt is still informative, since nothing marks it as decorative. It then
    // has an empty `alt` and a length of 0.
    image.informative = !decorative && !alt_empty;
    if (image.informative && alt) {
      image.alt = collapse_whitespace(*alt);
      image.alt_len = count_chars(image.alt);
    }
    images_.push_back(std::move(image));
  }

  // Form controls and labels.
  if (tag == Tag::Label) {
    if (auto target = attr(e, "for"); target && !trim_text(*target).empty())
      label_for_ids_.emplace(trim_text(*target));
  }
  // Hidden inputs are left out, as the user never meets them and they need no label.
  if (tag == Tag::Select || tag == Tag::Textarea || (tag == Tag::Input && !input_is_hidden(e))) {
    ++f_.form_control_count;
    FormControlFacts control;
    if (auto id = attr(e, "id")) control.id = std::string(trim_text(*id));
    if (auto v = attr(e, "aria-describedby")) control.aria_describedby = std::string(*v);
    if (auto v = attr(e, "aria-errormessage")) control.aria_errormessage = std::string(*v);
    control.inside_label = in_label_[i];
    control.has_aria_label = trimmed_non_empty(e, "aria-label");
    auto by = attr(e, "aria-labelledby");
    control.has_aria_labelledby = by && has_token(*by);
    auto invalid = attr(e, "aria-invalid");
    control.aria_invalid = invalid && is_aria_invalid_value(*invalid);
    form_controls_.push_back(std::move(control));
  }

  // Links.
  if (is_link(e, tag)) {
    ++f_.link_count;
    if (!is_named(e) && !has_text(i)) ++f_.unnamed_link_count;
  }

  // Stylesheet references, on any element.
  if (auto rel = attr(e, "rel")) {
    std::string lowered = lower_ascii(*rel);
    for (std::string_view token : core::split_unicode_words(lowered)) {
      if (token != "stylesheet") continue;
      if (auto href = attr(e, "href"); href && !trim_text(*href).empty())
        f_.stylesheet_hrefs.emplace_back(trim_text(*href));
      break;
    }
  }

  // Empty headings and labels.
  if (!has_text(i)) {
    if (tag == Tag::Label) ++f_.empty_label_count;
    if (tag == Tag::Heading) ++f_.empty_heading_count;
  }
}

// Runs once after every element has been visited, when the ids and label targets are complete.
void FactsCollector::cross_checks() {
  // Identifier references.
  for (auto& [attr_name, token] : aria_reference_tokens_)
    if (!id_occurrences_.count(token)) f_.missing_idrefs.push_back({std::string(attr_name), std::move(token)});

  auto names_known_id = [&](std::string_view value) {
    for (std::string_view token : core::split_unicode_words(value))
      if (id_occurrences_.count(std::string(token))) return true;
    return false;
  };
  for (const FormControlFacts& c : form_controls_) {
    // Any one of four sources is enough: an enclosing label, aria-label, aria-labelledby, or a
    // label whose "for" names the control's id.
    bool labelled = c.inside_label || c.has_aria_label || c.has_aria_labelledby ||
                    (!c.id.empty() && label_for_ids_.count(c.id));
    if (!labelled) ++f_.unlabeled_form_control_count;
    if (c.aria_invalid) {
      ++f_.invalid_form_control_count;
      // An error counts as identified when at least one id in either attribute exists in the
      // document. A reference to missing ids alone does not help.
      if (!names_known_id(c.aria_describedby) && !names_known_id(c.aria_errormessage))
        ++f_.unidentified_error_form_control_count;
    }
  }

  // Body text: the first body element.
  for (size_t i = 0; i < n_; ++i) {
    if (tags_[i] != Tag::Body) continue;
    std::string text;
    DomNode::text_content(*t_.nodes[i], text);
    f_.body_text = collapse_whitespace(text);
    break;
  }

  // Tables: th, th[scope] and caption counted as subtree sums.
  std::vector<uint8_t> th(n_, 0), th_scope(n_, 0), caption(n_, 0);
  for (size_t i = 0; i < n_; ++i) {
    if (tags_[i] == Tag::Th) {
      th[i] = 1;
      th_scope[i] = attr(*t_.nodes[i], "scope").has_value();
    }
    caption[i] = tags_[i] == Tag::Caption;
  }
  PrefixCount th_sum(n_), scope_sum(n_), caption_sum(n_);
  th_sum.finish(th);
  scope_sum.finish(th_scope);
  caption_sum.finish(caption);
  for (uint32_t table : tables_) {
    DomTableFacts facts;
    // Subtracting the table's own mark restricts the sum to descendants.
    facts.th_count = th_sum.in_subtree(t_, table) - th[table];
    facts.th_scope_count = scope_sum.in_subtree(t_, table) - th_scope[table];
    facts.has_caption = caption_sum.in_subtree(t_, table) - caption[table] > 0;
    f_.tables.push_back(facts);
  }

  figures();
  description_lists();
}

// Measures each figure by its informative images, its longest alt and how far that alt repeats the
// caption. Nested figures share their contents, so the work is done per subtree and handed upwards
// instead of being read again for each figure.
void FactsCollector::figures() {
  if (figures_.empty()) return;
  // Per element, over its subtree: informative images, images with text, and
  // the longest collapsed alt of an informative image (the last of equal ones).
  std::vector<uint8_t> informative(n_, 0), image_text(n_, 0), caption_text(n_, 0);
  std::vector<int32_t> image_at(n_, -1);
  for (size_t k = 0; k < images_.size(); ++k) {
    const ImageFacts& image = images_[k];
    informative[image.index] = image.informative;
    image_text[image.index] = image.has_text;
    image_at[image.index] = int32_t(k);
  }
  // A figcaption without visible text is not marked, so a figure holding only such a caption
  // counts as having none.
  for (uint32_t c : figcaptions_) caption_text[c] = has_text(c);
  PrefixCount informative_sum(n_), text_sum(n_), caption_sum(n_);
  informative_sum.finish(informative);
  text_sum.finish(image_text);
  caption_sum.finish(caption_text);

  // Longest alt per subtree, gathered bottom-up (children come after their
  // parent in pre-order, so a reverse pass sees every child first).
  std::vector<int32_t> longest(n_, -1);  // index into images_
  // A negative index means no image, and the other side wins. Equal lengths go to the later image,
  // which keeps the result independent of the order of the comparisons.
  auto better = [&](int32_t a, int32_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    const ImageFacts& x = images_[size_t(a)];
    const ImageFacts& y = images_[size_t(b)];
    if (x.alt_len != y.alt_len) return x.alt_len > y.alt_len ? a : b;
    return x.index > y.index ? a : b;
  };
  for (size_t i = n_; i-- > 0;) {
    int32_t k = image_at[i];
    // Images with an empty collapsed alt are passed over, so a non-negative entry in `longest`
    // always refers to an alt with text.
    if (k >= 0 && images_[size_t(k)].informative && !images_[size_t(k)].alt.empty()) longest[i] = better(longest[i], k);
    if (int32_t p = t_.parent[i]; p >= 0) longest[size_t(p)] = better(longest[size_t(p)], longest[i]);
  }

  // Figures in document order take their similarity from the reverse pass
  // below, which merges the caption words of each subtree, the smaller set
  // into the larger, so nested figures never read a caption twice.
  std::vector<double> similarity(n_, -1.0);
  std::vector<std::unique_ptr<WordSet>> words(n_);
  std::vector<uint8_t> is_figure(n_, 0);
  for (uint32_t figure : figures_) is_figure[figure] = 1;
  // Splitting captions into words is skipped unless some figure has both an alt and a caption to
  // compare.
  bool needs_similarity = false;
  for (uint32_t figure : figures_)
    needs_similarity = needs_similarity || (longest[figure] >= 0 && caption_sum.in_subtree(t_, figure) > 0);
  if (needs_similarity) caption_word_contributions(words);
  // Nested figures often share the same longest image, so its words are split once and reused.
  std::unordered_map<int32_t, std::vector<std::string>> alt_words;  // by image, sorted
  // Going backwards, every descendant of i has already merged its words upwards, so words[i]
  // covers the whole subtree. The comparison must come before the merge into the parent, which
  // takes the set away.
  for (size_t i = n_; i-- > 0;) {
    if (is_figure[i] && longest[i] >= 0 && words[i] && !words[i]->empty()) {
      auto [entry, fresh] = alt_words.try_emplace(longest[i]);
      if (fresh) entry->second = alnum_word_set(images_[size_t(longest[i])].alt);
      const std::vector<std::string>& alt = entry->second;
      const WordSet& caption = *words[i];
      // Counted from the smaller side, so a long alt over many nested
      // figures is not read once per figure.
      size_t common = 0;
      if (alt.size() <= caption.size()) {
        for (const std::string& w : alt) common += caption.count(w);
      } else {
        for (const std::string& w : caption) common += std::binary_search(alt.begin(), alt.end(), w);
      }
      // Shared words divided by all distinct words. An alt with red, car, park and a caption with
      // red, car share 2 of 3 words, which gives about 0.67. An alt without ASCII letters or
      // digits has no words and gives 0.
      similarity[i] = alt.empty() ? 0.0 : double(common) / double(alt.size() + caption.size() - common);
    }
    int32_t p = t_.parent[i];
    if (p < 0 || !words[i]) continue;
    auto& into = words[size_t(p)];
    // Keeps the larger set and inserts the smaller one, which bounds how often a word is copied on
    // its way up. An empty slot simply takes over the child's set.
    if (!into || into->size() < words[i]->size()) std::swap(into, words[i]);
    if (words[i]) into->insert(words[i]->begin(), words[i]->end());
    words[i].reset();
  }

  // Figures without an informative image add nothing to the counts below.
  for (uint32_t figure : figures_) {
    uint64_t informative_count = informative_sum.in_subtree(t_, figure) - informative[figure];
    if (informative_count == 0) continue;
    ++f_.figure_informative_count;
    int32_t best = longest[figure];
    uint64_t longest_len = best >= 0 ? images_[size_t(best)].alt_len : 0;
    f_.figure_max_alt_len = std::max(f_.figure_max_alt_len, longest_len);
    // The budget is exclusive, so an alt of exactly that length is within it, while the similarity
    // threshold further down is inclusive.
    if (longest_len > f_.figure_alt_length_budget) ++f_.figure_alt_over_budget_count;
    bool has_image_text = text_sum.in_subtree(t_, figure) - image_text[figure] > 0;
    bool has_caption = caption_sum.in_subtree(t_, figure) - caption_text[figure] > 0;
    // An image name or alt and a caption each suffice alone; the figure is counted only when both
    // are missing.
    if (!has_image_text && !has_caption) ++f_.figure_missing_effective_text_count;
    // The similarity is still negative when the caption has text but no ASCII letter or digit, for
    // example a caption wholly in Greek.
    if (best < 0 || !has_caption || similarity[figure] < 0) continue;
    f_.figure_max_caption_similarity = std::max(f_.figure_max_caption_similarity, similarity[figure]);
    if (similarity[figure] >= f_.figure_caption_redundancy_threshold) ++f_.figure_caption_redundancy_count;
  }
}

// The words of each figcaption's text (its text content, lower-cased, split
// into runs of ASCII letters and digits), given to the figcaption's entry of
// `words` without reading a nested figcaption's text twice: the text of all
// text nodes inside figcaptions is joined once; each figcaption is a range of
// it; a word lying wholly within figcaptions belongs to the innermost one
// that holds it, and a word cut by a figcaption's edge is given, cut, to that
// figcaption. The merge of the caller then unites them per figure.
void FactsCollector::caption_word_contributions(std::vector<std::unique_ptr<WordSet>>& words) {
  // Marks the figcaptions and everything below them, relying on parents coming first.
  std::vector<uint8_t> inside(n_, 0);
  for (size_t i = 0; i < n_; ++i) {
    int32_t p = t_.parent[i];
    inside[i] = tags_[i] == Tag::Figcaption || (p >= 0 && inside[size_t(p)]);
  }
  std::string joined;  // lower-cased text of the text nodes inside figcaptions
  // Byte offset in `joined` at which each node's text starts. The text of a figcaption c then runs
  // from before[c] to before[end[c]], and the extra last entry serves subtrees that reach the end
  // of the tree.
  std::vector<uint64_t> before(n_ + 1, 0);
  for (size_t i = 0; i < n_; ++i) {
    before[i] = joined.size();
    const DomNode* node = t_.nodes[i];
    int32_t p = t_.parent[i];
    // Texts are joined without a separator, so a word split over inline elements stays whole:
    // "sun" and "set" in two spans of a caption give "sunset".
    if (node->is_text() && p >= 0 && inside[size_t(p)]) joined += font::lower_case_text(node->text());
  }
  before[n_] = joined.size();
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  // The words as [start, end) offsets, in ascending order and without overlap, which the binary
  // searches below need. The split must match alnum_word_set, or the caption words would not
  // compare with the alt words.
  std::vector<std::pair<uint64_t, uint64_t>> tokens;
  for (size_t pos = 0; pos < joined.size();) {
    if (!alnum(joined[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < joined.size() && alnum(joined[end])) ++end;
    tokens.emplace_back(pos, end);
    pos = end;
  }
  auto add = [&](uint32_t caption, uint64_t from, uint64_t to) {
    if (from >= to) return;
    if (!words[caption]) words[caption] = std::make_unique<WordSet>();
    words[caption]->emplace(joined, from, to - from);
  };
  auto range_of = [&](uint32_t c) { return std::make_pair(before[c], before[t_.end[c]]); };
  // Whole words: the innermost figcaption holding each, found with a stack
  // of the figcaptions open at the word (ranges nest or are disjoint).
  std::vector<uint32_t> open;
  size_t next = 0;
  for (const auto& [s, e] : tokens) {
    // Opens every figcaption that starts at or before the word, first closing those that ended
    // before it. The figcaptions were collected in document order, so their starts never decrease.
    while (next < figcaptions_.size() && range_of(figcaptions_[next]).first <= s) {
      while (!open.empty() && range_of(open.back()).second <= range_of(figcaptions_[next]).first) open.pop_back();
      open.push_back(figcaptions_[next++]);
    }
    while (!open.empty() && range_of(open.back()).second < e) open.pop_back();
    // What remains on top starts at or before the word and ends at or after it, so it holds the
    // word whole. Words that no single figcaption holds are left to the next loop.
    if (!open.empty()) add(open.back(), s, e);
  }
  // Words cut by a figcaption's edges.
  for (uint32_t c : figcaptions_) {
    // Two neighbouring figcaptions "sun" and "set" form the single word "sunset" at [0, 6), held
    // whole by neither. With ranges [0, 3) and [3, 6), the first gets "sun" and the second "set".
    const auto [a, b] = range_of(c);
    if (a >= b) continue;
    // The largest possible second value makes the search pass any word starting exactly at a, so
    // the entry before the result is the last word starting at or before a.
    auto first = std::upper_bound(tokens.begin(), tokens.end(), std::make_pair(a, UINT64_MAX));
    if (first != tokens.begin() && std::prev(first)->second > a) {  // a word starting before the range
      auto t = *std::prev(first);
      // The smaller end is taken because a word can run past both edges of a short figcaption.
      add(c, a, std::min(t.second, b));
    }
    auto last = std::lower_bound(tokens.begin(), tokens.end(), std::make_pair(b, uint64_t(0)));
    if (last != tokens.begin()) {
      auto t = *std::prev(last);  // the last word starting before the range ends
      // A word that also starts before the range was already cut on both sides above, so only
      // words starting inside it are added here.
      if (t.second > b && t.first >= a) add(c, t.first, b);
    }
  }
}

// Finds description lists standing directly side by side under one parent, as if one list had been
// broken up. Any other child between them ends the run, including a comment or a text node of
// white space.
void FactsCollector::description_lists() {
  if (dls_.empty()) return;
  std::vector<uint8_t> dt(n_, 0), dd(n_, 0);
  for (size_t i = 0; i < n_; ++i) {
    dt[i] = tags_[i] == Tag::Dt;
    dd[i] = tags_[i] == Tag::Dd;
  }
  PrefixCount dt_sum(n_), dd_sum(n_);
  dt_sum.finish(dt);
  dd_sum.finish(dd);
  uint64_t run = 0, small = 0;
  // A run of three lists adds 2 to the fragmentation count, one for each list after the first. The
  // same 2 go to the consistency count only if all three are small. A single list adds nothing.
  auto close_run = [&] {
    if (run >= 2) {
      f_.dl_fragmentation_count += run - 1;
      if (small == run) f_.dl_group_consistency_count += run - 1;
    }
    run = small = 0;
  };
  for (size_t i = 0; i < n_; ++i) {
    if (!t_.nodes[i]->is_element()) continue;
    // Children in the flat tree follow one another: the next sibling of the
    // child at c is at end[c]. Comments and doctypes are not in it.
    size_t cursor = i + 1;
    // Walks the real children and the flat indices together. A child without an index must not
    // move the cursor, or every later sibling would be read from the wrong place.
    for (const auto& child : t_.nodes[i]->child_nodes()) {
      if (!child->is_element() && !child->is_text()) {
        close_run();
        continue;
      }
      size_t c = cursor;
      cursor = t_.end[c];
      if (tags_[c] != Tag::Dl) {
        close_run();
        continue;
      }
      ++f_.dl_block_count;
      ++run;
      // Small means fewer than three dt or fewer than three dd anywhere in the list, nested lists
      // included.
      if (dt_sum.in_subtree(t_, c) < 3 || dd_sum.in_subtree(t_, c) < 3) ++small;
    }
    // Closing the run at the end of the children keeps it from continuing under the next parent.
    close_run();
  }
}

}  // namespace

std::string_view trim_text(std::string_view text) { return core::trim_unicode_whitespace(text); }

// Writes a space before each word except the first, so the result has none at either end: "  a \n
// b " becomes "a b", and a blank text becomes empty.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    if (size_t n = core::white_space_length_at(text, pos)) {
      pos += n;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && core::white_space_length_at(text, end) == 0) ++end;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Accepts more spellings than the plain "true", after trimming and without regard to ASCII case. A
// blank value is not true.
bool is_aria_true(std::string_view value) {
  std::string v = lower_ascii(trim_text(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

// Works by exclusion: everything except a blank or one of the four negative words means invalid,
// so "spelling" and "grammar" count as errors just like "true".
bool is_aria_invalid_value(std::string_view value) {
  std::string v = lower_ascii(trim_text(value));
  return !(v.empty() || v == "0" || v == "no" || v == "off" || v == "false");
}

// Takes an optional sign followed by ASCII digits only. "+5" gives 5, while "", "-", "1.5" and
// "2px" give no value.
std::optional<int32_t> parse_tabindex(std::string_view value) {
  std::string_view v = trim_text(value);
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // The limit lets 2147483648 through, because with a minus sign it is the smallest int32_t.
    // Larger values are pinned at 2147483649, which is out of range with either sign, so a long
    // row of digits cannot overflow n.
    if (n > int64_t(INT32_MAX) + 1) n = int64_t(INT32_MAX) + 2;  // stays out of range
  }
  if (negative) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return int32_t(n);
}

// Checks the characters only, not whether the language exists: "en-GB" passes, while "en_GB",
// "-en" and a blank value fail.
bool is_valid_lang_tag(std::string_view value) {
  std::string_view v = trim_text(value);
  if (v.empty() || v.front() == '-' || v.back() == '-') return false;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Every byte that is not an ASCII letter or digit separates words, so "Café 2" gives "2" and
// "caf". The result is sorted and free of duplicates, which the binary search in figures and the
// intersection below both require.
std::vector<std::string> alnum_word_set(std::string_view text) {
  std::string lowered = font::lower_case_text(text);
  std::vector<std::string> words;
  size_t pos = 0;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  while (pos < lowered.size()) {
    if (!alnum(lowered[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < lowered.size() && alnum(lowered[end])) ++end;
    words.emplace_back(lowered, pos, end - pos);
    pos = end;
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// The same measure that figures computes for nested captions. "Red car" against "A red car park"
// shares 2 of 4 distinct words and gives 0.5. A side without words gives 0, which also avoids a
// division by zero.
double alt_caption_similarity(std::string_view a, std::string_view b) {
  std::vector<std::string> x = alnum_word_set(a), y = alnum_word_set(b);
  if (x.empty() || y.empty()) return 0.0;
  std::vector<std::string> common;
  std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(common));
  return double(common.size()) / double(x.size() + y.size() - common.size());
}

A11yDomFacts collect_a11y_dom_facts(std::string_view html) {
  A11yDomFacts facts;
  {
    // The tree holds plain pointers into the document, so the document must be created first and
    // outlive it. The inner block releases both before the function returns, and the facts hold
    // their own copies of the texts taken here.
    markup::DomNodeRef document = markup::parse_html_document(html);
    FlatTree tree = flatten(*document);
    FactsCollector(facts, tree).run();
  }
  // Only stylesheets referenced through rel and href count; an inline style element does not set
  // this.
  facts.css_linked = !facts.stylesheet_hrefs.empty();
  return facts;
}

}  // namespace miraloten::a11y
