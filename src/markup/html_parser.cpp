// The HTML tokenizer and tree builder.
//
// The tokenizer scans the input once and hands each construct straight to the
// builder. The builder keeps the stack of open elements together with an
// index from lower-cased local name to the stack positions of elements with
// that name, so every "nearest element named x" and "is an XHTML x open"
// question is answered in constant time: deep documents stay linear.
#include "markup/html_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/result.h"
#include "markup/char_refs.h"
#include "markup/text_utils.h"

namespace miraloten::markup {

namespace {

// ---- name classes ----

enum NameFlag : uint32_t {
  // Start tags with this flag enter active_formatting_, which lets a later paragraph or text
  // re-create them; their end tags go through close_formatting_element instead of closing by name.
  kFormatting = 1u << 0,
  kClosesP = 1u << 1,
  // html_rules appends such an element without pushing it, so whatever follows becomes its sibling
  // rather than its child.
  kVoid = 1u << 2,
  // Outside the body these tags make the head element current, while other ordinary tags switch
  // the builder to body mode.
  kHeadElement = 1u << 3,
  kTableStructure = 1u << 4,
  kBreakout = 1u << 5,
  // These names stay inside the table when they appear directly in table context; an element
  // without the flag is placed before the table.
  kFosterException = 1u << 6,
  // run() takes the content up to the matching end tag as text, with newlines normalized but no
  // character references decoded. kEscapableRawText differs only in decoding them, and kPlaintext
  // in having no end tag at all.
  kRawText = 1u << 7,
  kEscapableRawText = 1u << 8,
  kPlaintext = 1u << 9,
};

// Groups overlap and their bits are ORed per name: "hr" is in kClosesP, kVoid and kBreakout, which
// gives 2 + 4 + 32 = 38. The keys are views of string literals, so they stay valid as long as the
// table does.
const std::unordered_map<std::string_view, uint32_t>& name_flag_table() {
  static const std::unordered_map<std::string_view, uint32_t> table = [] {
    std::unordered_map<std::string_view, uint32_t> t;
    auto add = [&](std::initializer_list<std::string_view> names, uint32_t flag) {
      for (std::string_view n : names) t[n] |= flag;
    };
    add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
        kFormatting);
    add({"p",      "dl",     "h1",     "h2",     "h3",      "h4",      "h5",     "h6",     "hr",
         "ol",     "ul",     "dir",    "div",    "nav",     "pre",     "form",   "main",   "menu",
         "aside",  "table",  "dialog", "figure", "footer",  "header",  "hgroup", "search", "address",
         "article", "details", "section", "fieldset", "blockquote", "figcaption"},
        kClosesP);
    add({"area", "base", "br", "col", "embed", "frame", "hr", "img", "input", "link", "meta", "param", "source",
         "track", "wbr"},
        kVoid);
    add({"base", "link", "meta", "style", "title", "script", "bgsound", "basefont", "noframes", "noscript",
         "template"},
        kHeadElement);
    add({"td", "th", "tr", "col", "tbody", "tfoot", "thead", "caption", "colgroup"}, kTableStructure);
    add({"b",      "big",  "blockquote", "body", "br",   "center", "code",  "dd",     "div", "dl",  "dt",
         "em",     "embed", "h1",        "h2",   "h3",   "h4",     "h5",    "h6",     "head", "hr", "i",
         "img",    "li",   "listing",    "menu", "meta", "nobr",   "ol",    "p",      "pre", "ruby", "s",
         "small",  "span", "strike",     "strong", "sub", "sup",   "table", "tt",     "u",   "ul",  "var"},
        kBreakout);
    add({"td", "th", "tr", "col", "form", "style", "tbody", "tfoot", "thead", "script", "caption", "colgroup",
         "template"},
        kFosterException);
    add({"xmp", "style", "script", "iframe", "noembed", "noframes", "noscript"}, kRawText);
    add({"title", "textarea"}, kEscapableRawText);
    add({"plaintext"}, kPlaintext);
    return t;
  }();
  return table;
}


// Heading stands for h1 to h6 together. Other means only that no rule tests the name by identity;
// the name may still carry flags, as "div" does.
enum class Tag : uint8_t { Other, Heading, A, Body, Br, Button, Caption, Col, Colgroup, Dd, Dt, Font, Form, Frameset, Head, Hr, Html, Image, Input, Keygen, Li, Malignmark, Math, Mglyph, Nobr, Optgroup, Option, P, Rp, Rt, Script, Select, Svg, Table, Tbody, Td, Template, Textarea, Tfoot, Th, Thead, Tr };

struct TagInfo {
  uint32_t flags = 0;
  Tag tag = Tag::Other;
};

// FNV-1a: tag and attribute names are short, and this beats the general
// string hash on them.
struct ShortNameHash {
  std::size_t operator()(std::string_view s) const {
    // The cast to unsigned char matters where char is signed: a byte above 0x7F would otherwise
    // sign-extend and flip all the upper bits of the hash.
    uint64_t h = 14695981039346656037u;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return std::size_t(h);
  }
  std::size_t operator()(const std::string& s) const { return (*this)(std::string_view(s)); }
};

// Flags and identity of a lower-case tag name, from one probe of a flat
// open-addressing table (the parser asks several times per element).
TagInfo tag_info(std::string_view lower_name) {
  struct Slot {
    std::string_view name;  // empty: a free slot
    TagInfo info;
  };
  // Being a power of two lets a mask replace the modulo. The size check below keeps the table at
  // most a quarter full, so a free slot exists and the unbounded probe loop in the lookup ends for
  // unknown names too.
  constexpr std::size_t kSlots = 512;  // a power of two, over four times the entries
  static const std::vector<Slot> table = [] {
    std::unordered_map<std::string_view, TagInfo> t;
    for (const auto& [name, flags] : name_flag_table()) t[name].flags = flags;
    const std::pair<std::string_view, Tag> ids[] = {
        {"a", Tag::A},
        {"body", Tag::Body},
        {"br", Tag::Br},
        {"button", Tag::Button},
        {"caption", Tag::Caption},
        {"col", Tag::Col},
        {"colgroup", Tag::Colgroup},
        {"dd", Tag::Dd},
        {"dt", Tag::Dt},
        {"font", Tag::Font},
        {"form", Tag::Form},
        {"frameset", Tag::Frameset},
        {"head", Tag::Head},
        {"hr", Tag::Hr},
        {"html", Tag::Html},
        {"image", Tag::Image},
        {"input", Tag::Input},
        {"keygen", Tag::Keygen},
        {"li", Tag::Li},
        {"malignmark", Tag::Malignmark},
        {"math", Tag::Math},
        {"mglyph", Tag::Mglyph},
        {"nobr", Tag::Nobr},
        {"optgroup", Tag::Optgroup},
        {"option", Tag::Option},
        {"p", Tag::P},
        {"rp", Tag::Rp},
        {"rt", Tag::Rt},
        {"script", Tag::Script},
        {"select", Tag::Select},
        {"svg", Tag::Svg},
        {"table", Tag::Table},
        {"tbody", Tag::Tbody},
        {"td", Tag::Td},
        {"template", Tag::Template},
        {"textarea", Tag::Textarea},
        {"tfoot", Tag::Tfoot},
        {"th", Tag::Th},
        {"thead", Tag::Thead},
        {"tr", Tag::Tr},
        {"h1", Tag::Heading}, {"h2", Tag::Heading}, {"h3", Tag::Heading},
        {"h4", Tag::Heading}, {"h5", Tag::Heading}, {"h6", Tag::Heading}};
    for (const auto& [name, tag] : ids) t[name].tag = tag;
    if (t.size() * 4 > kSlots) internal_failure("tag table outgrew its slots");
    std::vector<Slot> slots(kSlots);
    for (const auto& [name, info] : t) {
      std::size_t i = ShortNameHash{}(name) & (kSlots - 1);
      while (!slots[i].name.empty()) i = (i + 1) & (kSlots - 1);
      slots[i] = Slot{name, info};
    }
    return slots;
  }();
  for (std::size_t i = ShortNameHash{}(lower_name) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    const Slot& slot = table[i];
    if (slot.name.empty()) return TagInfo{};
    if (slot.name == lower_name) return slot.info;
  }
}

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Tag names stop at the first character outside this set. In "<my@tag>" the name is "my", and
// read_start_tag then reads "@tag" as an attribute name.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// End of the run of White_Space characters in `text` that starts at `from`.
// A character cut off by the end of the text ends the run: text grows, and
// its missing bytes may still arrive.
std::size_t white_space_run_end(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The length of the UTF-8 sequence follows from its lead byte. If the text ends in 0xE3 0x80,
    // the length is 3 with only 2 bytes left, so the run stops before them and a later call can
    // resume at that position.
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (len > text.size() - i || !is_unicode_white_space_only(text.substr(i, len))) break;
    i += len;
  }
  return i;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  // The result is a position in the whole of `s`, not relative to `from`. The guard also keeps the
  // unsigned size passed to memchr from wrapping when a caller's `from` lies past the end.
  if (from >= s.size()) return std::string_view::npos;
  const void* p = std::memchr(s.data() + from, c, s.size() - from);
  return p ? std::size_t(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

// Offset within `rest` of the end tag "</name" (ASCII case-insensitive) that
// is followed by white space, '>' or the end; `name` is lower-case.
std::optional<std::size_t> find_raw_text_end(std::string_view rest, std::string_view name) {
  std::size_t i = 0;
  while (true) {
    i = find_byte(rest, i, '<');
    if (i == std::string_view::npos) return std::nullopt;
    // j is the index just after the name, and j <= rest.size() keeps every byte compared below in
    // range. For "</style>" at i = 0, j = 2 + 5 = 7 and rest[7] is '>', a match; "</styled>" has
    // 'd' there and the search goes on.
    std::size_t j = i + 2 + name.size();
    if (j <= rest.size() && rest[i + 1] == '/') {
      bool match = true;
      for (std::size_t k = 0; k < name.size(); ++k) {
        if (ascii_lower(rest[i + 2 + k]) != name[k]) {
          match = false;
          break;
        }
      }
      if (match && (j == rest.size() || is_ws(rest[j]) || rest[j] == '>')) return i;
    }
    ++i;
  }
}

// ---- foreign content tables ----

const std::unordered_map<std::string, std::string>& svg_element_table() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    for (const char* n :
         {"altGlyph",         "altGlyphDef",      "altGlyphItem",    "animateColor",      "animateMotion",
          "animateTransform", "clipPath",         "feBlend",         "feColorMatrix",     "feComponentTransfer",
          "feComposite",      "feConvolveMatrix", "feDiffuseLighting", "feDisplacementMap", "feDistantLight",
          "feDropShadow",     "feFlood",          "feFuncA",         "feFuncB",           "feFuncG",
          "feFuncR",          "feGaussianBlur",   "feImage",         "feMerge",           "feMergeNode",
          "feMorphology",     "feOffset",         "fePointLight",    "feSpecularLighting", "feSpotLight",
          "feTile",           "feTurbulence",     "foreignObject",   "glyphRef",          "linearGradient",
          "radialGradient",   "textPath"}) {
      // The lower-cased spelling is the key and the mixed-case one the value, so "clippath" finds
      // "clipPath". The tokenizer lower-cases names, and this table restores them.
      t.emplace(ascii_lowercase(n), n);
    }
    return t;
  }();
  return table;
}

// Maps lower-cased attribute names to their mixed-case SVG spelling, for example "viewbox" to
// "viewBox"; adjust_svg_attributes keeps a name that has no entry here.
const std::unordered_map<std::string, std::string>& svg_attribute_table() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    for (const char* n :
         {"attributeName",    "attributeType",     "baseFrequency",    "baseProfile",       "calcMode",
          "clipPathUnits",    "diffuseConstant",   "edgeMode",         "filterUnits",       "glyphRef",
          "gradientTransform", "gradientUnits",    "kernelMatrix",     "kernelUnitLength",  "keyPoints",
          "keySplines",       "keyTimes",          "lengthAdjust",     "limitingConeAngle", "markerHeight",
          "markerUnits",      "markerWidth",       "maskContentUnits", "maskUnits",         "numOctaves",
          "pathLength",       "patternContentUnits", "patternTransform", "patternUnits",    "pointsAtX",
          "pointsAtY",        "pointsAtZ",         "preserveAlpha",    "preserveAspectRatio", "primitiveUnits",
          "refX",             "refY",              "repeatCount",      "repeatDur",         "requiredExtensions",
          "requiredFeatures", "specularConstant",  "specularExponent", "spreadMethod",      "startOffset",
          "stdDeviation",     "stitchTiles",       "surfaceScale",     "systemLanguage",    "tableValues",
          "targetX",          "targetY",           "textLength",       "viewBox",           "viewTarget",
          "xChannelSelector", "yChannelSelector",  "zoomAndPan"}) {
      t.emplace(ascii_lowercase(n), n);
    }
    return t;
  }();
  return table;
}

// ---- the builder ----

enum class InsertionMode : uint8_t { Initial = 0, AfterHead = 1, InBody = 2 };

// The rules take the token by non-const reference and move its attributes, and in foreign content
// sometimes its name, into the new element. Once html_rules or create_foreign has run, the token
// is spent.
struct StartTagToken {
  std::string name;
  DomAttributeMap attributes;
  // Only create_foreign reads this: a self-closing foreign element is left off the stack.
  // html_rules ignores it, so "<div/>" opens a div.
  bool self_closing = false;
};

// What is needed to create the element again after it was closed implicitly. `element` is the
// latest instance and is replaced on re-creation; `attributes` is a separate copy because the
// token's own map was moved into the first instance.
struct FormattingEntry {
  std::string name;
  std::string_view ns;
  DomNodeRef element;
  DomAttributeMap attributes;
};

// Stack position of each open element, by node: open addressing over a
// power-of-two array at most half full, deletion by shifting back (no
// tombstones), so that pushing and popping allocate nothing once the array
// has grown to the deepest stack.
class OpenPositions {
 public:
  // Adds the node unless it is there already.
  void emplace(const DomNode* node, uint32_t pos) {
    // Growing before probing keeps at least half the slots free, which is what ends the probe
    // loops. With 64 slots the 32nd entry still fits, since 32 * 2 = 64; for the 33rd, 66 > 64 and
    // the array doubles first.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = slot(node);
    while (slots_[i].node) {
      if (slots_[i].node == node) return;
      i = (i + 1) & mask();
    }
    slots_[i] = {node, pos};
    ++count_;
  }
  // The returned pointer refers into slots_ and is good only until the next emplace, erase or
  // clear. Callers copy the position out before they pop anything.
  const uint32_t* find(const DomNode* node) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = slot(node);; i = (i + 1) & mask()) {
      if (slots_[i].node == node) return &slots_[i].pos;
      if (!slots_[i].node) return nullptr;
    }
  }
  bool count(const DomNode* node) const { return find(node) != nullptr; }
  void erase(const DomNode* node) {
    if (slots_.empty()) return;
    std::size_t i = slot(node);
    while (slots_[i].node != node) {
      if (!slots_[i].node) return;
      i = (i + 1) & mask();
    }
    // Shift later entries of the probe run back into the hole.
    for (std::size_t j = (i + 1) & mask(); slots_[j].node; j = (j + 1) & mask()) {
      // The subtractions are cyclic distances. With 64 slots, hole i = 62 and j = 0, an entry
      // whose home is 63 has distance 1 against 2 and must stay, since moving it before its home
      // would hide it from find. An entry with home 62 has 2 against 2 and moves, and slot 0
      // becomes the new hole.
      const std::size_t home = slot(slots_[j].node);
      // Entry j may fill hole i unless its home lies cyclically in (i, j].
      if (((j - home) & mask()) >= ((j - i) & mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    // The last hole must be emptied, as a free slot is what tells find that a probe run has ended.
    slots_[i] = {};
    --count_;
  }
  void clear() {
    slots_.clear();
    count_ = 0;
  }

 private:
  struct Slot {
    const DomNode* node = nullptr;
    uint32_t pos = 0;
  };
  // Needs a non-empty array, since 0 - 1 would wrap. emplace grows first, and find and erase
  // return early while there are no slots.
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t slot(const DomNode* node) const {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(node));
    // Node addresses share their low bits through alignment. The shifts and the multiplication
    // spread the higher bits down to where the mask looks.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return std::size_t(h) & mask();
  }
  // Each entry is inserted again because its slot depends on the mask. The nested emplace calls
  // cannot trigger another growth, as the doubled array starts out at most about a quarter full.
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    count_ = 0;
    for (const Slot& e : old)
      if (e.node) emplace(e.node, e.pos);
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Stack positions of the open elements of one lower-cased local name.
struct NameIndex {
  // Ascending, because push appends the new top position and pop removes the last one. The back is
  // therefore the nearest open element of the name.
  std::vector<uint32_t> positions;
  uint32_t xhtml = 0;  // how many of them are in the XHTML namespace
};

struct OpenEntry {
  DomNodeRef node;
  // Points at a value inside NameTable::map. Rehashing an unordered_map does not move its
  // elements, so the pointer holds while further names are added.
  NameIndex* index;
  bool xhtml;
  // Kept per entry so that run() can choose the raw-text branch on every step without a table
  // lookup.
  uint32_t raw_flags;  // raw-text class of an XHTML element, else 0
  // Entries in [0, this] that are not named tr, tbody, thead or tfoot.
  uint32_t non_row_prefix;
};

constexpr std::size_t kFixedNameCount = 29;

// Stack positions by lower-cased local name, with the entries of the names
// that the tree rules test by identity.
struct NameTable {
  std::unordered_map<std::string, NameIndex, ShortNameHash> map;
  // Pointers to values in `map`, in the order of the constructor's kFixedNames. The table is
  // handed on by unique_ptr and does not move itself, so they remain valid for the next parse.
  NameIndex* fixed[kFixedNameCount] = {};
  bool fixed_ready = false;
};

// The name index of the last parse on this thread, emptied and kept for the
// next one: documents share most of their names, and building the index
// anew is a large part of the cost of parsing a small fragment.
thread_local std::unique_ptr<NameTable> spare_names;
// A table with more distinct names than this is dropped at the end of the parse, so that one
// document full of made-up names does not leave a large table behind on the thread.
constexpr std::size_t kMaxSpareNames = 256;

std::unique_ptr<NameTable> take_spare_names() {
  // Moving out leaves spare_names null, so a second builder alive on the same thread gets a table
  // of its own instead of sharing this one.
  return spare_names ? std::move(spare_names) : std::make_unique<NameTable>();
}

// The list of active formatting elements has no markers; this cap keeps
// pathological inputs (thousands of unclosed formatting elements) from making
// every later paragraph re-create all of them.
constexpr std::size_t kMaxActiveFormatting = 256;

// One builder serves one input. run() cuts the text into constructs, the read_ methods turn tags
// into calls of start_tag and end_tag, and these change the stack and the tree together. Text,
// comments and new elements go to the current node unless a table rule fosters them. run() hands
// the document away at the end, so it can be called only once.
class HtmlTreeBuilder {
 public:
  explicit HtmlTreeBuilder(std::string_view input) : input_(input) {
    // The html, head and body elements are created and linked before any input is read, so even
    // empty input yields all three. Tags of these names later only open the existing elements or
    // add attributes to them.
    document_ = DomNode::new_document();
    html_ = DomNode::new_element("html", kXhtmlNamespace, {});
    head_ = DomNode::new_element("head", kXhtmlNamespace, {});
    body_ = DomNode::new_element("body", kXhtmlNamespace, {});
    DomNode::append_child(document_, html_);
    DomNode::append_child(html_, head_);
    DomNode::append_child(html_, body_);
    // The names the rules ask about by identity; a reused table has them already.
    static constexpr std::string_view kFixedNames[kFixedNameCount] = {
        "table", "tr", "tbody", "thead", "tfoot", "td", "th", "select", "template", "p", "li", "ol",
        "ul", "menu", "html", "option", "optgroup", "button", "frameset", "dt", "dd", "rp", "rt",
        "h1", "h2", "h3", "h4", "h5", "h6"};
    // The order must match kFixedNames entry by entry, as the two arrays are paired by position
    // only.
    NameIndex** const fixed[kFixedNameCount] = {
        &ix_table_, &ix_tr_, &ix_tbody_, &ix_thead_, &ix_tfoot_, &ix_td_, &ix_th_, &ix_select_,
        &ix_template_, &ix_p_, &ix_li_, &ix_ol_, &ix_ul_, &ix_menu_, &ix_html_, &ix_option_,
        &ix_optgroup_, &ix_button_, &ix_frameset_, &ix_dt_, &ix_dd_, &ix_rp_, &ix_rt_,
        &ix_h_[0], &ix_h_[1], &ix_h_[2], &ix_h_[3], &ix_h_[4], &ix_h_[5]};
    if (!names_->fixed_ready) {
      for (std::size_t i = 0; i < kFixedNameCount; ++i) names_->fixed[i] = index_of(kFixedNames[i]);
      names_->fixed_ready = true;
    }
    for (std::size_t i = 0; i < kFixedNameCount; ++i) *fixed[i] = names_->fixed[i];
    // Re-created formatting elements are bounded by the input size, so that
    // output stays proportional to input.
    reconstruct_budget_ = 65536 + input.size() / 4;
    // ... and so are the attribute bytes they copy: one element with many or
    // long attributes must not be copied into every later paragraph.
    reconstruct_bytes_budget_ = (std::size_t(1) << 20) + 4 * input.size();
    // Has to follow the assignment of the fixed indexes: push compares the new entry with ix_tr_
    // and the row-group indexes to compute its prefix.
    push(html_);
  }

  ~HtmlTreeBuilder() {
    if (names_->map.size() > kMaxSpareNames) return;
    // run() clears its stack without popping, so the position lists still hold entries here. They
    // are emptied while the names stay, which spares the next parse from inserting them again.
    for (auto& entry : names_->map) {
      entry.second.positions.clear();
      entry.second.xhtml = 0;
    }
    spare_names = std::move(names_);
  }
  HtmlTreeBuilder(const HtmlTreeBuilder&) = delete;
  HtmlTreeBuilder& operator=(const HtmlTreeBuilder&) = delete;

  DomNodeRef run();

 private:
  // ---- stack ----
  NameIndex* index_of(std::string_view lower) {
    // key_ is a scratch string reused by the lookups, so a lookup need not allocate. This method
    // inserts the name when it is new and expects it in lower case.
    key_.assign(lower);
    return &names_->map.try_emplace(key_).first->second;
  }
  // Looks up without inserting, so end tags with unknown names do not enlarge the table; null
  // means that no element of the name has been indexed.
  NameIndex* find_index(std::string_view name) {
    key_.assign(name);
    for (char& c : key_) c = ascii_lower(c);
    auto it = names_->map.find(key_);
    return it == names_->map.end() ? nullptr : &it->second;
  }
  bool is_row_index(const NameIndex* ix) const {
    return ix == ix_tr_ || ix == ix_tbody_ || ix == ix_thead_ || ix == ix_tfoot_;
  }
  // The stack, the per-name index and on_stack_ must change together; push and pop are the places
  // that do so during the parse, and the rules go through them. This links nothing into the tree:
  // the caller appends the node.
  void push(DomNodeRef node) {
    key_.assign(node->local_name());
    for (char& c : key_) c = ascii_lower(c);
    NameIndex* ix = &names_->map.try_emplace(key_).first->second;
    uint32_t pos = uint32_t(stack_.size());
    ix->positions.push_back(pos);
    bool xhtml = node->namespace_kind() == DomNamespace::Xhtml;
    if (xhtml) ++ix->xhtml;
    // Row elements repeat the prefix of the entry below, and other elements add one.
    // in_table_context relies on this to compare two numbers instead of walking the stack.
    uint32_t prefix = (stack_.empty() ? 0 : stack_.back().non_row_prefix) + (is_row_index(ix) ? 0 : 1);
    on_stack_.emplace(node.get(), pos);
    // key_ still holds the lower-cased name, since try_emplace copied it. The raw-text class
    // applies to XHTML elements only, so the content of a title inside SVG is read as ordinary
    // markup.
    uint32_t raw = xhtml ? tag_info(key_).flags & (kRawText | kEscapableRawText | kPlaintext) : 0;
    stack_.push_back(OpenEntry{std::move(node), ix, xhtml, raw, prefix});
  }
  void pop() {
    OpenEntry& e = stack_.back();
    // A closed element seldom gets more children: its list keeps no spare
    // room (a node's first child reserves four).
    std::vector<DomNodeRef>& kids = e.node->mutable_children();
    if (kids.capacity() > kids.size()) kids.shrink_to_fit();
    // The entry on top of the stack has the highest position of its name, so the last list element
    // is the right one to remove. `e` refers into stack_, which is why the stack itself is popped
    // last.
    e.index->positions.pop_back();
    if (e.xhtml) --e.index->xhtml;
    on_stack_.erase(e.node.get());
    stack_.pop_back();
  }
  void truncate(std::size_t len) {
    while (stack_.size() > len) pop();
  }
  void ensure_not_empty() {
    if (stack_.empty()) push(html_);
  }
  // The reference points into the stack, so a push or pop invalidates it; take a copy of the node
  // when it is needed beyond that.
  const DomNodeRef& current() const { return stack_.empty() ? body_ : stack_.back().node; }
  static long topmost(const NameIndex* ix) {
    // -1 for "not open" lets callers compare positions directly: an open element is above any that
    // is missing, and two missing ones are equal.
    return (ix && !ix->positions.empty()) ? long(ix->positions.back()) : -1;
  }
  // Counts XHTML elements only, while topmost covers every namespace. An open SVG element of the
  // same name therefore does not count as open here.
  static bool html_open(const NameIndex* ix) { return ix && ix->xhtml > 0; }
  long nearest_table() const { return topmost(ix_table_); }
  long topmost_row_group() const { return std::max({topmost(ix_tbody_), topmost(ix_thead_), topmost(ix_tfoot_)}); }

  // ---- builder operations ----
  void start_tag(StartTagToken& tok);
  void html_rules(StartTagToken& tok);
  void create_foreign(StartTagToken& tok, std::string_view ns, bool svg_adjust);
  void end_tag(const std::string& name);
  void insert_text(std::string text);
  void insert_text_at_current_node(std::string text);
  void insert_comment(std::string text) { DomNode::append_child(current(), DomNode::new_comment(std::move(text))); }
  void insert_doctype(std::string name) {
    // The same as DomNode::insert_before, but html is looked for from the
    // back: it is the document's last child (nothing is ever appended to the
    // document), so many doctypes do not make this quadratic.
    auto& kids = document_->mutable_children();
    long i = index_in_parent(*document_, html_.get());
    DomNodeRef doctype = DomNode::new_doctype(std::move(name));
    // The child list is edited directly, so the parent link has to be set by hand.
    doctype->set_parent(document_);
    kids.insert(i < 0 ? kids.end() : kids.begin() + i, std::move(doctype));
  }

  // May be called while the body is already open: "<body><div><body>" closes the div and makes the
  // same body element current again.
  void enter_body_mode() {
    mode_ = InsertionMode::InBody;
    truncate(1);
    if (stack_[0].node != body_) push(body_);
  }
  void close_at(long k) {
    if (k < 0) return;
    // In body mode the html element at position 0 stays open even when it is the target. In the
    // other modes it is popped and ensure_not_empty pushes it back, so the stack ends up non-empty
    // either way.
    std::size_t target = (mode_ == InsertionMode::InBody && k == 0) ? 1 : std::size_t(k);
    truncate(target);
    ensure_not_empty();
  }
  // Closes the nearest open element of that name together with everything above it. When none is
  // open the position is -1 and nothing happens, which is how stray end tags are ignored.
  void close_element_by_name(std::string_view name) { close_at(topmost(find_index(name))); }
  void close_nearest_of(std::initializer_list<const NameIndex*> names) {
    long best = -1;
    for (const NameIndex* ix : names) best = std::max(best, topmost(ix));
    close_at(best);
  }
  void close_html_element_if_open(const NameIndex* ix) {
    if (html_open(ix)) close_at(topmost(ix));
  }
  bool in_select_scope() const {
    long s = topmost(ix_select_);
    return s >= 0 && s > topmost(ix_template_);
  }
  bool in_table_context() const {
    long t = nearest_table();
    // Equal prefixes mean that only row elements lie above the table. For html, table, tbody, tr
    // the prefixes are 1, 2, 2, 2, so the rule holds; a td on top has 3 and its content is treated
    // normally.
    return t >= 0 && stack_.back().non_row_prefix == stack_[std::size_t(t)].non_row_prefix;
  }
  // Attributes that html, head and body start tags add to those elements.
  // Nothing reads these three elements' attributes while the parse runs, so
  // the additions are collected here and stored once at the end: rebuilding
  // the map at every such tag would make many of them quadratic.
  struct PendingAttributes {
    std::vector<DomAttribute> added;
    std::unordered_set<std::string> names;
  };
  // The html, head and body elements only ever get attributes from start
  // tags, whose names are lower-case with no namespace, so the
  // case-insensitive lookup is an exact one here.
  static void merge_attributes(const DomNodeRef& element, PendingAttributes& pending, const DomAttributeMap& attrs) {
    for (const DomAttribute& a : attrs) {
      // The first value seen for a name wins. After <html lang="en">, a later <html lang="fr"
      // dir="ltr"> contributes only dir.
      if (element->attributes().find_exact("", a.name) || !pending.names.insert(a.name).second) continue;
      pending.added.push_back(a);
    }
  }
  static void store_attributes(const DomNodeRef& element, PendingAttributes& pending) {
    if (pending.added.empty()) return;
    pending.added.insert(pending.added.end(), element->attributes().begin(), element->attributes().end());
    element->mutable_attributes() = DomAttributeMap::from_entries(std::move(pending.added));
  }
  bool is_formatting_node(const DomNode* n) const {
    for (const FormattingEntry& e : active_formatting_) {
      if (e.element.get() == n) return true;
    }
    return false;
  }
  void reconstruct_formatting_elements();
  void close_formatting_element(std::string_view name);
  void pop_formatting_at_top() {
    while (stack_.size() >= 2 && is_formatting_node(stack_.back().node.get())) pop();
  }
  void remove_from_stack(const DomNode* node);
  bool body_has_content();

  // ---- table rules ----
  void ensure_table_body();
  void clear_to_table_body();
  void ensure_table_row();
  void colgroup_rule();
  void clear_to_table() {
    // The table itself stays open and becomes the current node, ready for a new section, caption
    // or column group.
    long t = nearest_table();
    if (t >= 0) truncate(std::size_t(t) + 1);
  }
  DomNodeRef new_table_part(const char* name) {
    DomNodeRef el = DomNode::new_element(name, kXhtmlNamespace, {});
    // The part goes under the current node, so callers first truncate the stack to the table or
    // section that should contain it.
    DomNode::append_child(current(), el);
    push(el);
    return el;
  }
  static long index_in_parent(const DomNode& parent, const DomNode* child) {
    const auto& kids = parent.child_nodes();
    // Searches from the back because the children looked for tend to be near the end of the list,
    // such as a table still being filled.
    for (std::size_t i = kids.size(); i-- > 0;) {
      if (kids[i].get() == child) return long(i);
    }
    return -1;
  }
  void foster_element(DomNodeRef el);
  void foster_text(std::string_view text);

  // ---- tokenizer ----
  void emit_char_as_text() {
    insert_text("<");
    ++pos_;
  }
  void read_end_tag();
  void read_start_tag();
  void read_doctype();
  void skip_template_content();

  std::string_view input_;
  std::size_t pos_ = 0;
  std::vector<OpenEntry> stack_;
  // A deque, since the oldest entry is removed from the front once kMaxActiveFormatting is
  // reached.
  std::deque<FormattingEntry> active_formatting_;
  // form_ is set from a form's start tag until its end tag, whether or not the form is on the
  // stack; while it is set, further form start tags are ignored.
  DomNodeRef document_, html_, head_, body_, form_;
  bool head_seen_ = false;
  InsertionMode mode_ = InsertionMode::Initial;

  std::unique_ptr<NameTable> names_ = take_spare_names();
  OpenPositions on_stack_;
  std::string key_;
  // How many formatting elements may still be re-created. A 4000-byte input starts with 65536 +
  // 1000 = 66536.
  std::size_t reconstruct_budget_ = 0;
  std::size_t reconstruct_bytes_budget_ = 0;
  PendingAttributes html_attrs_, head_attrs_, body_attrs_;
  // Progress of body_has_content: the body's children before body_scanned_
  // are comments or white space; the first body_ws_end_ bytes of the child at
  // body_scanned_ (a text node) are white space.
  std::size_t body_scanned_ = 0;
  std::size_t body_ws_end_ = 0;
  NameIndex *ix_table_, *ix_tr_, *ix_tbody_, *ix_thead_, *ix_tfoot_, *ix_td_, *ix_th_, *ix_select_,
      *ix_template_, *ix_p_, *ix_li_, *ix_ol_, *ix_ul_, *ix_menu_, *ix_html_, *ix_option_, *ix_optgroup_,
      *ix_button_, *ix_frameset_, *ix_dt_, *ix_dd_, *ix_rp_, *ix_rt_;
  NameIndex* ix_h_[6];
};

// ---- start tags ----

void HtmlTreeBuilder::start_tag(StartTagToken& tok) {
  // Only the select rule below repeats the loop, and each time it has just closed a select, so the
  // repetition ends when no select is in scope.
  for (;;) {
    const TagInfo info = tag_info(tok.name);
    const Tag t = info.tag;
    // 1. Document-level tags.
    if (t == Tag::Frameset) {
      // The first frameset replaces a body that holds nothing but white space and comments: body
      // is unlinked from its parent and the stack is cut back to html, so the frameset becomes a
      // child of html further down. If the body has other content, the tag is dropped.
      if (!html_open(ix_frameset_)) {
        if (body_has_content()) return;
        if (DomNodeRef parent = body_->parent()) {
          auto& kids = parent->mutable_children();
          long i = index_in_parent(*parent, body_.get());
          if (i >= 0) kids.erase(kids.begin() + i);
        }
        body_->clear_parent();
        truncate(1);
        mode_ = InsertionMode::InBody;
      }
    } else if (t == Tag::Html) {
      merge_attributes(html_, html_attrs_, tok.attributes);
      return;
    } else if (t == Tag::Head) {
      // Only the first head tag, before the head has ended, opens the element. Any other is
      // dropped together with its attributes.
      if (mode_ == InsertionMode::Initial && !head_seen_) {
        head_seen_ = true;
        truncate(1);
        push(head_);
        merge_attributes(head_, head_attrs_, tok.attributes);
      }
      return;
    } else if (t == Tag::Body) {
      enter_body_mode();
      merge_attributes(body_, body_attrs_, tok.attributes);
      return;
    }
    // 2. Outside the body.
    if (mode_ != InsertionMode::InBody) {
      if (info.flags & kHeadElement) {
        // This also applies after </head>: a late meta or style reopens the existing head element,
        // although the mode stays AfterHead.
        truncate(1);
        if (stack_[0].node != head_) push(head_);
      } else {
        enter_body_mode();
      }
    }
    // 3. Inside a select.
    if (in_select_scope()) {
      if (t == Tag::Hr) {
        // Closing the open option and optgroup first makes the hr a child of the select. The tag
        // then continues to the normal insertion below.
        if (html_open(ix_option_)) close_element_by_name("option");
        if (html_open(ix_optgroup_)) close_element_by_name("optgroup");
      } else if (t == Tag::Input || t == Tag::Keygen || t == Tag::Textarea) {
        close_element_by_name("select");
        continue;  // the same token again, from step 1
      } else if (t == Tag::Option || t == Tag::Script || t == Tag::Optgroup || t == Tag::Template) {
        // handled below
      } else if (t == Tag::Select) {
        // A select start tag inside a select acts as its end tag and opens nothing. Tags not named
        // in this chain are dropped, though the text they enclose still arrives through
        // insert_text.
        close_element_by_name("select");
        return;
      } else {
        return;
      }
    }
    // 4. The namespace of the new element.
    const DomNode* cur = current().get();
    DomNamespace ns = cur->is_element() ? cur->namespace_kind() : DomNamespace::Xhtml;
    // Inside these SVG elements, children follow the HTML rules again, although the parent itself
    // is in the SVG namespace.
    auto svg_integration = [](const DomNode* c) {
      return ascii_eq_ignore_case(c->local_name(), "foreignObject") || ascii_eq_ignore_case(c->local_name(), "desc") ||
             c->local_name() == "title";
    };
    // The MathML text elements take HTML children as well, except mglyph and malignmark, which are
    // created in the MathML namespace.
    auto mathml_text_integration = [&](const DomNode* c) {
      const std::string& l = c->local_name();
      return (ascii_eq_ignore_case(l, "mi") || ascii_eq_ignore_case(l, "mo") || ascii_eq_ignore_case(l, "mn") ||
              ascii_eq_ignore_case(l, "ms") || ascii_eq_ignore_case(l, "mtext")) &&
             t != Tag::Mglyph && t != Tag::Malignmark;
    };
    if (ns != DomNamespace::Xhtml && !(ns == DomNamespace::Mathml && mathml_text_integration(cur)) &&
        !(ns == DomNamespace::Svg && svg_integration(cur))) {
      // A font tag breaks out only when it has a color, face or size attribute. In "<svg><g><div>"
      // the div breaks out: g and svg are closed and the div is inserted where the svg was.
      bool breakout = (info.flags & kBreakout) ||
                      (t == Tag::Font && (get_attribute(tok.attributes, "color") ||
                                              get_attribute(tok.attributes, "face") ||
                                              get_attribute(tok.attributes, "size")));
      if (breakout) {
        while (stack_.size() >= 2 && !stack_.back().xhtml) pop();
        // The pops may have released the old node's stack entry and changed the namespace, so both
        // values are read again before the choice below.
        cur = current().get();
        ns = cur->is_element() ? cur->namespace_kind() : DomNamespace::Xhtml;
      }
    }
    if (t == Tag::Svg && ns == DomNamespace::Xhtml) {
      create_foreign(tok, kSvgNamespace, true);
    } else if (t == Tag::Math && ns == DomNamespace::Xhtml) {
      create_foreign(tok, kMathmlNamespace, false);
    } else if (ns == DomNamespace::Svg) {
      if (svg_integration(cur)) {
        html_rules(tok);
      } else {
        create_foreign(tok, kSvgNamespace, true);
      }
    } else if (ns == DomNamespace::Mathml) {
      if (mathml_text_integration(cur)) {
        html_rules(tok);
      } else {
        create_foreign(tok, kMathmlNamespace, false);
      }
    } else if (ns == DomNamespace::Xhtml) {
      html_rules(tok);
    } else {
      create_foreign(tok, std::string(cur->namespace_uri()), false);
    }
    return;
  }
}

void HtmlTreeBuilder::create_foreign(StartTagToken& tok, std::string_view ns, bool svg_adjust) {
  std::string name = svg_adjust ? svg_element_case(tok.name) : std::move(tok.name);
  DomAttributeMap attrs = svg_adjust ? adjust_svg_attributes(tok.attributes) : std::move(tok.attributes);
  DomNodeRef el = DomNode::new_element(std::move(name), ns, std::move(attrs));
  DomNode::append_child(current(), el);
  // A self-closing tag adds an element but leaves the current node unchanged; otherwise the new
  // element stays open until its end tag or a breakout.
  if (!tok.self_closing) push(std::move(el));
}

void HtmlTreeBuilder::html_rules(StartTagToken& tok) {
  TagInfo info = tag_info(tok.name);
  if (info.tag == Tag::Image) {
    // "image" is handled as "img" throughout. The info is fetched again so that the flags of img,
    // among them kVoid, apply.
    tok.name = "img";
    info = tag_info(tok.name);
  }
  const Tag t = info.tag;
  const std::string& name = tok.name;
  const uint32_t flags = info.flags;
  // A table part outside any table is dropped, but only the tag: its content still goes to the
  // current node.
  if ((flags & kTableStructure) && !html_open(ix_table_)) return;
  if (t == Tag::Form && form_) return;
  if (flags & kClosesP) {
    // Popped formatting elements stay in active_formatting_ and return with the next text.
    // "<b>x<p>y" thus gives a b holding x, then a p holding a new b with y, rather than a p inside
    // the first b.
    pop_formatting_at_top();
    if (html_open(ix_p_)) close_element_by_name("p");
  }
  // Per-name preparation.
  if (t == Tag::A || t == Tag::Nobr) {
    for (const FormattingEntry& e : active_formatting_) {
      if (ascii_eq_ignore_case(e.name, name)) {
        // Closing erases from active_formatting_, which invalidates the loop's iterators, so the
        // break has to follow at once.
        close_formatting_element(name);
        break;
      }
    }
  } else if (t == Tag::Li) {
    long li = topmost(ix_li_);
    long stop = std::max({topmost(ix_ol_), topmost(ix_ul_), topmost(ix_menu_), topmost(ix_table_),
                          topmost(ix_template_), topmost(ix_html_)});
    // An item is closed only if no list, table or similar container lies above it. For html, body,
    // ul, li the li is at 3 and the stop at 2, so the li closes. With another ul inside it at 4,
    // the outer li stays open and the lists nest.
    if (li > stop) close_at(li);
  } else if (t == Tag::Dd || t == Tag::Dt) {
    close_nearest_of({ix_dt_, ix_dd_});
  } else if (t == Tag::Heading) {
    close_nearest_of({ix_h_[0], ix_h_[1], ix_h_[2], ix_h_[3], ix_h_[4], ix_h_[5]});
  } else if (t == Tag::Rp || t == Tag::Rt) {
    close_nearest_of({ix_rp_, ix_rt_});
  } else if (t == Tag::Tr) {
    clear_to_table_body();
  } else if (t == Tag::Td || t == Tag::Th) {
    ensure_table_row();
  } else if (t == Tag::Col) {
    colgroup_rule();
  } else if (t == Tag::Tbody || t == Tag::Thead || t == Tag::Tfoot || t == Tag::Caption || t == Tag::Colgroup) {
    clear_to_table();
  } else if (t == Tag::Table) {
    // Only a table directly in table context ends the outer one. Inside a cell the prefixes
    // differ, and the tables nest.
    if (in_table_context()) close_element_by_name("table");
  } else if (t == Tag::Button) {
    if (html_open(ix_button_)) close_element_by_name("button");
  } else if (t == Tag::Option) {
    close_html_element_if_open(ix_option_);
  } else if (t == Tag::Optgroup) {
    close_html_element_if_open(ix_option_);
    close_html_element_if_open(ix_optgroup_);
  }
  // Runs before the table test because re-created elements are pushed, and one of them on top of
  // the table ends the table context.
  if (flags & kFormatting) reconstruct_formatting_elements();
  // Foster parenting decision.
  const bool table_context = in_table_context();
  bool hidden_input = false;
  if (t == Tag::Input && table_context) {
    auto type = get_attribute(tok.attributes, "type");
    hidden_input = type && ascii_eq_ignore_case(*type, "hidden");
  }
  const bool foster = table_context && !hidden_input && !(flags & kFosterException);
  // A form directly in a table is added to the tree but not opened, so the rows that follow remain
  // children of the table and not of the form.
  const bool form_off_stack = t == Tag::Form && table_context;

  DomAttributeMap attrs_copy;
  if (flags & kFormatting) attrs_copy = tok.attributes;
  DomNodeRef el = DomNode::new_element(name, kXhtmlNamespace, std::move(tok.attributes));
  if (foster) {
    // The element goes before the table in the tree but above it on the stack. In "<table><div>x"
    // the div precedes the table, and x lands in the div.
    foster_element(el);
  } else {
    DomNode::append_child(current(), el);
  }
  if (flags & kFormatting) {
    // The dropped oldest entry keeps its element in the tree and on the stack; it just is not
    // re-created any more.
    if (active_formatting_.size() >= kMaxActiveFormatting) active_formatting_.erase(active_formatting_.begin());
    active_formatting_.push_back(FormattingEntry{name, kXhtmlNamespace, el, std::move(attrs_copy)});
  }
  if (t == Tag::Form) form_ = el;
  if (t == Tag::Template) {
    // Template content is passed over in the input, so the element remains empty and is not
    // pushed.
    skip_template_content();
    return;
  }
  if (!(flags & kVoid) && !form_off_stack) push(std::move(el));
}

// ---- end tags ----

void HtmlTreeBuilder::end_tag(const std::string& name) {
  const TagInfo info = tag_info(name);
  const Tag t = info.tag;
  if (t == Tag::Br) {
    // A </br> end tag acts as a <br> start tag.
    StartTagToken br{"br", {}, true};
    start_tag(br);
    return;
  }
  if (in_select_scope()) {
    if (t == Tag::Option) {
      if (current()->is_element_named("option")) pop(), ensure_not_empty();
    } else if (t == Tag::Select) {
      close_element_by_name("select");
    } else if (t == Tag::Optgroup) {
      if (current()->is_element_named("option")) pop(), ensure_not_empty();
      if (current()->is_element_named("optgroup")) pop(), ensure_not_empty();
    }
    // A script may open inside a select; its end tag must close it, or the
    // rest of the document would vanish into the script's raw text.
    if (t != Tag::Template && t != Tag::Script) return;
  }
  if (t == Tag::Heading) {
    // The level need not match: "<h1>x</h3>" closes the h1.
    close_nearest_of({ix_h_[0], ix_h_[1], ix_h_[2], ix_h_[3], ix_h_[4], ix_h_[5]});
    return;
  }
  if (t == Tag::Html || t == Tag::Body) {
    // The body is open again right after its end tag, so later content such as trailing text still
    // goes into it.
    truncate(1);
    push(body_);
    mode_ = InsertionMode::InBody;
    return;
  }
  if (t == Tag::Head) {
    truncate(1);
    mode_ = InsertionMode::AfterHead;
    return;
  }
  if (t == Tag::Form) {
    // Only the form leaves the stack, and elements opened inside it stay open. A form that was
    // added in table context is not on the stack, and then clearing form_ is the only effect.
    DomNodeRef f = std::move(form_);
    form_.reset();
    if (f) remove_from_stack(f.get());
    return;
  }
  if (t == Tag::P && !html_open(ix_p_)) {
    // A </p> with no open paragraph creates an empty p, which the general close below ends at
    // once.
    StartTagToken p{"p", {}, false};
    start_tag(p);
  }
  if (info.flags & kFormatting) {
    close_formatting_element(name);
    return;
  }
  close_element_by_name(name);
  if (t == Tag::Table || t == Tag::Tbody || t == Tag::Thead || t == Tag::Tfoot) {
    // Formatting elements that are no longer open are forgotten here, so one left unclosed in a
    // table does not reappear around the text after it.
    std::erase_if(active_formatting_,
                  [&](const FormattingEntry& e) { return !on_stack_.count(e.element.get()); });
  }
}

// ---- text ----

void HtmlTreeBuilder::insert_text(std::string text) {
  if (text.empty()) return;
  const bool white = is_unicode_white_space_only(text);
  if (mode_ != InsertionMode::InBody) {
    // White space before the body stays in the html or head element that is current; the first
    // other text opens the body.
    if (white) {
      insert_text_at_current_node(std::move(text));
      return;
    }
    enter_body_mode();
  }
  reconstruct_formatting_elements();
  // White space remains inside the table, while other text is put before it. The test follows the
  // reconstruction, which may have pushed an element on top of the table.
  if (!white && in_table_context()) {
    foster_text(text);
    return;
  }
  insert_text_at_current_node(std::move(text));
}

void HtmlTreeBuilder::insert_text_at_current_node(std::string text) {
  const DomNodeRef& cur = current();
  std::string_view t = text;
  if (cur->is_element() && cur->child_nodes().empty() && !t.empty() && t[0] == '\n' &&
      (ascii_eq_ignore_case(cur->local_name(), "pre") || ascii_eq_ignore_case(cur->local_name(), "listing") ||
       ascii_eq_ignore_case(cur->local_name(), "textarea"))) {
    // A newline directly after the start tag of these elements is not content: "<pre>\nabc" holds
    // "abc". The check for existing children limits this to the first text.
    t.remove_prefix(1);
  }
  if (t.empty()) return;
  // An unchanged length means no newline was removed, so the string can be moved whole into a new
  // node; otherwise the remaining view is appended.
  if (t.size() == text.size() && (cur->child_nodes().empty() || !cur->last_child()->is_text())) {
    DomNode::append_child(cur, DomNode::new_text(std::move(text)));
  } else {
    DomNode::append_text(cur, t);
  }
}

// ---- formatting elements ----

void HtmlTreeBuilder::reconstruct_formatting_elements() {
  if (active_formatting_.empty()) return;
  std::size_t start = 0;
  // Finds the newest entry that is still open; only those after it are re-created, each nested in
  // the one before. With b, i, u recorded and only b open, start is 1 and new i and u elements are
  // made.
  for (std::size_t i = active_formatting_.size(); i-- > 0;) {
    if (on_stack_.count(active_formatting_[i].element.get())) {
      start = i + 1;
      break;
    }
  }
  for (std::size_t i = start; i < active_formatting_.size(); ++i) {
    FormattingEntry& e = active_formatting_[i];
    std::size_t bytes = 0;
    for (const DomAttribute& a : e.attributes) bytes += a.name.size() + a.value.size();
    // Once a budget runs out, this entry and the later ones are forgotten, so they are not tried
    // again at the next text; earlier entries stay.
    if (reconstruct_budget_ == 0 || bytes > reconstruct_bytes_budget_) {
      active_formatting_.erase(active_formatting_.begin() + long(i), active_formatting_.end());
      break;
    }
    --reconstruct_budget_;
    reconstruct_bytes_budget_ -= bytes;
    DomNodeRef el = DomNode::new_element(e.name, e.ns, e.attributes);
    DomNode::append_child(current(), el);
    push(el);
    // The entry now follows the copy, so the matching end tag closes the copy and not the
    // original.
    e.element = std::move(el);
  }
}

void HtmlTreeBuilder::close_formatting_element(std::string_view name) {
  // i is one past the entry found, so 0 means the name has no entry and the end tag is treated
  // like an ordinary one.
  std::size_t i = active_formatting_.size();
  while (i > 0 && !ascii_eq_ignore_case(active_formatting_[i - 1].name, name)) --i;
  if (i == 0) {
    close_element_by_name(name);
    return;
  }
  FormattingEntry& e = active_formatting_[i - 1];
  if (const uint32_t* at = on_stack_.find(e.element.get())) {
    // Everything above the element closes with it, but other formatting entries stay listed.
    // "<b><i>x</b>y" closes both elements and removes only b, so y gets a new i.
    truncate(*at);
    ensure_not_empty();
  }
  active_formatting_.erase(active_formatting_.begin() + long(i - 1));
}

void HtmlTreeBuilder::remove_from_stack(const DomNode* node) {
  const uint32_t* at = on_stack_.find(node);
  if (!at) return;
  // The elements above are popped and pushed again so that their positions and prefixes are
  // recomputed. Removing the form from html, body, form, div moves div from position 3 to 2; the
  // tree is not touched.
  std::size_t k = *at;
  std::vector<DomNodeRef> above;
  for (std::size_t i = k + 1; i < stack_.size(); ++i) above.push_back(stack_[i].node);
  truncate(k);
  for (DomNodeRef& n : above) push(std::move(n));
  ensure_not_empty();
}

bool HtmlTreeBuilder::body_has_content() {
  // Children are only ever added after those scanned (or before a table,
  // which is content itself) and text only grows at its end, so each scan
  // resumes where the last one stopped.
  const auto& kids = body_->child_nodes();
  while (body_scanned_ < kids.size()) {
    const DomNode& c = *kids[body_scanned_];
    if (c.kind() != DomNodeKind::Comment) {
      if (!c.is_text()) return true;
      body_ws_end_ = white_space_run_end(c.text(), body_ws_end_);
      if (body_ws_end_ < c.text().size()) return true;
      // The last text node may still grow, so the scan stays on it and keeps the offset reached in
      // body_ws_end_ instead of stepping past it.
      if (body_scanned_ + 1 == kids.size()) return false;
    }
    ++body_scanned_;
    body_ws_end_ = 0;
  }
  return false;
}

// ---- table rules ----

void HtmlTreeBuilder::ensure_table_body() {
  long t = nearest_table();
  // A row group below the table's position belongs to an outer table, so only one above it counts
  // as already open.
  if (t < 0 || topmost_row_group() > t) return;
  truncate(std::size_t(t) + 1);
  new_table_part("tbody");
}

void HtmlTreeBuilder::clear_to_table_body() {
  long t = nearest_table();
  if (t < 0) return;
  long rg = topmost_row_group();
  if (rg > t) {
    // Leaves the section on top, closing the rows and cells inside it. Without a section a tbody
    // is supplied, so "<table><tr>" gives table, tbody, tr.
    truncate(std::size_t(rg) + 1);
  } else {
    truncate(std::size_t(t) + 1);
    ensure_table_body();
  }
}

void HtmlTreeBuilder::ensure_table_row() {
  long t = nearest_table();
  if (t < 0) return;
  long cell = std::max(topmost(ix_td_), topmost(ix_th_));
  // Cutting at the cell's own position closes the cell but keeps its row. For table 2, tbody 3, tr
  // 4, td 5, a new td leaves the stack ending in tr. For "<table><td>" neither exists, and both
  // tbody and tr are created.
  if (cell > t) truncate(std::size_t(cell));
  if (topmost(ix_tr_) > t) return;
  ensure_table_body();
  new_table_part("tr");
}

void HtmlTreeBuilder::colgroup_rule() {
  // A col is not pushed, so the colgroup stays current and consecutive cols share it.
  if (current()->is_element_named("colgroup")) return;
  long t = nearest_table();
  if (t < 0) return;
  truncate(std::size_t(t) + 1);
  new_table_part("colgroup");
}

void HtmlTreeBuilder::foster_element(DomNodeRef el) {
  // Requires an open table. The insertion point comes from the table's parent in the tree, not
  // from the entry below it on the stack.
  const DomNodeRef& table = stack_[std::size_t(nearest_table())].node;
  DomNodeRef parent = table->parent();
  if (!parent) {
    DomNode::append_child(current(), std::move(el));
    return;
  }
  long i = index_in_parent(*parent, table.get());
  auto& kids = parent->mutable_children();
  el->set_parent(parent);
  kids.insert(i < 0 ? kids.end() : kids.begin() + i, std::move(el));
}

void HtmlTreeBuilder::foster_text(std::string_view text) {
  const DomNodeRef& table = stack_[std::size_t(nearest_table())].node;
  DomNodeRef parent = table->parent();
  if (!parent) {
    DomNode::append_text(current(), text);
    return;
  }
  long i = index_in_parent(*parent, table.get());
  auto& kids = parent->mutable_children();
  // Successive pieces of fostered text join in the text node just before the table:
  // "<table>a<tr>b" leaves one node "ab" there.
  if (i > 0 && kids[std::size_t(i) - 1]->is_text()) {
    kids[std::size_t(i) - 1]->text().append(text);
    return;
  }
  DomNodeRef node = DomNode::new_text(std::string(text));
  node->set_parent(parent);
  kids.insert(i < 0 ? kids.end() : kids.begin() + i, std::move(node));
}

// ---- tokenizer ----

DomNodeRef HtmlTreeBuilder::run() {
  const std::string_view in = input_;
  const std::size_t n = in.size();
  while (pos_ < n) {
    // 1. Content of a raw text element.
    const DomNode* cur = current().get();
    // This check comes before any markup test, so that '<' inside a script or title is not read as
    // a tag.
    if (const uint32_t f = stack_.empty() ? 0 : stack_.back().raw_flags) {
      if (f & kPlaintext) {
        insert_text_at_current_node(normalize_newlines(in.substr(pos_)));
        pos_ = n;
        break;
      }
      if (f & (kRawText | kEscapableRawText)) {
        std::string_view rest = in.substr(pos_);
        std::optional<std::size_t> k = find_raw_text_end(rest, cur->local_name());
        std::size_t len = k ? *k : rest.size();
        // When the end tag starts right here the length is 0, and control falls through to the
        // end-tag branch below, which closes the element.
        if (len > 0) {
          std::string_view body = rest.substr(0, len);
          insert_text_at_current_node((f & kEscapableRawText) ? decode_html_char_ref(body, false)
                                                              : normalize_newlines(body));
          pos_ += len;
          continue;
        }
      }
    }
    std::string_view rest = in.substr(pos_);
    if (rest[0] != '<') {
      // 9. Text up to the next '<'.
      std::size_t lt = find_byte(in, pos_, '<');
      if (lt == std::string_view::npos) lt = n;
      std::string text = decode_html_char_ref(in.substr(pos_, lt - pos_), false);
      pos_ = lt;
      insert_text(std::move(text));
      continue;
    }
    if (rest.starts_with("<![CDATA[") && cur->is_element() && cur->namespace_kind() != DomNamespace::Xhtml) {
      // 9 is the length of the opening marker, and e is relative to rest. For "<![CDATA[x]]>", e
      // is 10, the body is 1 byte long and pos_ advances by 13. In XHTML content the same text
      // falls to the "<!" branch and becomes a comment.
      std::size_t e = rest.find("]]>", 9);
      std::string_view body = rest.substr(9, e == std::string_view::npos ? std::string_view::npos : e - 9);
      insert_text_at_current_node(normalize_newlines(body));
      pos_ = e == std::string_view::npos ? n : pos_ + e + 3;
      continue;
    }
    if (rest.starts_with("<!--")) {
      std::size_t e = rest.find("-->", 4);
      std::string_view body = rest.substr(4, e == std::string_view::npos ? std::string_view::npos : e - 4);
      insert_comment(normalize_newlines(body));
      pos_ = e == std::string_view::npos ? n : pos_ + e + 3;
      continue;
    }
    if (rest.size() >= 9 && ascii_eq_ignore_case(rest.substr(0, 9), "<!doctype")) {
      // Has to be tested before the general "<!" branch, which would turn the doctype into a
      // comment.
      read_doctype();
      continue;
    }
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
      std::size_t g = find_byte(in, pos_ + 2, '>');
      std::size_t end = g == std::string_view::npos ? n : g;
      // Other declarations and processing instructions become comments without their delimiters:
      // "<?x?>" yields the comment "x?".
      insert_comment(normalize_newlines(in.substr(pos_ + 2, end - pos_ - 2)));
      pos_ = g == std::string_view::npos ? n : g + 1;
      continue;
    }
    if (rest.size() >= 2 && rest[1] == '/') {
      read_end_tag();
      continue;
    }
    if (rest.size() >= 2 && is_ascii_letter(rest[1])) {
      read_start_tag();
      continue;
    }
    // A '<' that begins no construct, as in "a < b", is text; only that one character is consumed,
    // and scanning resumes after it.
    emit_char_as_text();
  }
  store_attributes(html_, html_attrs_);
  store_attributes(head_, head_attrs_);
  store_attributes(body_, body_attrs_);
  // Release the builder's references; the tree lives on through the document.
  stack_.clear();
  active_formatting_.clear();
  on_stack_.clear();
  form_.reset();
  html_.reset();
  head_.reset();
  body_.reset();
  // The explicit move is needed because a member, unlike a local variable, is not moved implicitly
  // on return.
  return std::move(document_);
}

void HtmlTreeBuilder::read_doctype() {
  const std::string_view in = input_;
  std::size_t g = find_byte(in, pos_ + 2, '>');
  std::size_t end = g == std::string_view::npos ? in.size() : g;
  std::string_view s = trim_unicode_white_space(in.substr(pos_ + 2, end - pos_ - 2));
  if (s.starts_with("DOCTYPE") || s.starts_with("doctype")) s.remove_prefix(7);
  std::size_t b = 0;
  while (b < s.size() && is_ws(s[b])) ++b;
  std::size_t e = b;
  while (e < s.size() && !is_ws(s[e])) ++e;
  // Only the first word after the keyword is kept, in lower case; "html" stands in when there is
  // none.
  std::string name = e > b ? ascii_lowercase(s.substr(b, e - b)) : std::string("html");
  pos_ = g == std::string_view::npos ? in.size() : g + 1;
  insert_doctype(std::move(name));
}

void HtmlTreeBuilder::read_end_tag() {
  const std::string_view in = input_;
  const std::size_t n = in.size();
  std::size_t p = pos_ + 2;
  while (p < n && is_ws(in[p])) ++p;
  if (p >= n) {
    // Nothing but white space follows "</" up to the end of the input, so the '<' becomes text and
    // the rest is read as text after it.
    emit_char_as_text();
    return;
  }
  std::size_t e = p;
  while (e < n && is_name_char(in[e])) ++e;
  if (e == p) {
    emit_char_as_text();
    return;
  }
  std::string name = ascii_lowercase(in.substr(p, e - p));
  // Whatever stands between the name and '>' is skipped, so attributes on an end tag have no
  // effect.
  std::size_t g = find_byte(in, e, '>');
  pos_ = g == std::string_view::npos ? n : g + 1;
  end_tag(name);
}

void HtmlTreeBuilder::read_start_tag() {
  const std::string_view in = input_;
  const std::size_t n = in.size();
  std::size_t p = pos_ + 1;
  std::size_t e = p;
  while (e < n && is_name_char(in[e])) ++e;
  StartTagToken tok;
  tok.name = ascii_lowercase(in.substr(p, e - p));
  p = e;
  std::vector<DomAttribute> attrs;
  while (true) {
    while (p < n && is_ws(in[p])) ++p;
    // Input that ends inside a tag still produces the element, with the attributes read so far.
    if (p >= n) break;
    if (in[p] == '>') {
      ++p;
      break;
    }
    if (in[p] == '/') {
      if (p + 1 < n && in[p + 1] == '>') {
        tok.self_closing = true;
        p += 2;
        break;
      }
      // A slash not followed by '>' merely separates attributes, as in "<br/id=x>".
      ++p;
      continue;
    }
    std::size_t ns = p;
    while (p < n && !is_ws(in[p]) && in[p] != '/' && in[p] != '=' && in[p] != '>') ++p;
    if (p == ns) {  // a stray '='
      ++p;
      continue;
    }
    std::string attr_name = ascii_lowercase(in.substr(ns, p - ns));
    while (p < n && is_ws(in[p])) ++p;
    std::string_view raw;
    if (p < n && in[p] == '=') {
      ++p;
      while (p < n && is_ws(in[p])) ++p;
      if (p < n && (in[p] == '"' || in[p] == '\'')) {
        std::size_t q = find_byte(in, p + 1, in[p]);
        // Without a closing quote the value runs to the end of the input.
        std::size_t vend = q == std::string_view::npos ? n : q;
        raw = in.substr(p + 1, vend - p - 1);
        p = q == std::string_view::npos ? n : q + 1;
      } else {
        std::size_t vs = p;
        while (p < n && !is_ws(in[p]) && in[p] != '>') ++p;
        // An unquoted value ends at white space or '>' but not at '/', so "<a href=/x/>" has the
        // value "/x/" and is not self-closing.
        raw = in.substr(vs, p - vs);
      }
    }
    attrs.push_back(DomAttribute{{}, std::move(attr_name), decode_html_char_ref(raw, true)});
    if (p >= n) break;
  }
  // Names are lower-case, so keeping the first of each exact name is the
  // first-occurrence-wins rule; sorting once keeps huge tags O(n log n).
  tok.attributes = DomAttributeMap::from_entries(std::move(attrs));
  // Must be set before start_tag, since a template start tag makes skip_template_content scan on
  // from pos_.
  pos_ = p;
  start_tag(tok);
}

void HtmlTreeBuilder::skip_template_content() {
  const std::string_view in = input_;
  const std::size_t n = in.size();
  // Counts open template tags, with the one just read as 1. A nested pair takes it to 2 and back
  // to 1, so the inner end tag does not finish the outer template.
  int64_t depth = 1;
  while (true) {
    std::size_t lt = find_byte(in, pos_, '<');
    if (lt == std::string_view::npos) {
      pos_ = n;
      return;
    }
    pos_ = lt;
    if (in.substr(lt).starts_with("<!--")) {
      std::size_t e = in.find("-->", lt + 4);
      // Comments are passed over whole, so a template tag written inside one does not change the
      // depth.
      pos_ = e == std::string_view::npos ? n : e + 3;
      continue;
    }
    const bool end = lt + 1 < n && in[lt + 1] == '/';
    std::size_t p = lt + (end ? 2 : 1);
    std::size_t e = p;
    while (e < n && is_name_char(in[e])) ++e;
    std::string name = ascii_lowercase(in.substr(p, e - p));
    p = e;
    // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
    char quote = 0;
    while (p < n) {
      char c = in[p];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      ++p;
    }
    pos_ = p < n ? p + 1 : n;
    if (name == "template") {
      if (end) {
        if (--depth == 0) return;
      } else {
        ++depth;
      }
    } else if (!end && (name == "style" || name == "script")) {
      // The text of a style or script is skipped up to its end tag, so "<template>" in a script
      // string is not counted. Without an end tag the rest of the input belongs to it.
      std::optional<std::size_t> k = find_raw_text_end(in.substr(pos_), name);
      if (!k) {
        pos_ = n;
        return;
      }
      std::size_t g = find_byte(in, pos_ + *k, '>');
      pos_ = g == std::string_view::npos ? n : g + 1;
    }
  }
}

}  // namespace

std::string svg_element_case(std::string_view name) {
  const auto& t = svg_element_table();
  auto it = t.find(ascii_lowercase(name));
  return it == t.end() ? std::string(name) : it->second;
}

DomAttributeMap adjust_svg_attributes(const DomAttributeMap& attributes) {
  // Same as adding each pair with set_attribute_if_absent in map order, but
  // linear-logarithmic: a name is dropped when one equal ignoring ASCII case
  // was already taken.
  const auto& t = svg_attribute_table();
  std::vector<DomAttribute> out;
  std::unordered_set<std::string> taken;
  for (const DomAttribute& a : attributes) {
    std::string lower = ascii_lowercase(a.name);
    // The lookup comes before the name is moved into `taken`; `it` refers to the static table, so
    // the move does not affect it.
    auto it = t.find(lower);
    if (!taken.insert(std::move(lower)).second) continue;
    out.push_back(DomAttribute{{}, it == t.end() ? a.name : it->second, a.value});
  }
  return DomAttributeMap::from_entries(std::move(out));
}

DomNodeRef parse_html_document(std::string_view html) {
  // Declared before the builder, so it is in place when the builder creates its first nodes and is
  // destroyed after the builder.
  DomNodeArenaScope arena;
  HtmlTreeBuilder builder(html);
  return builder.run();
}

}  // namespace miraloten::markup
