/*
 * Turns XML text into a flat vector of nodes in document order, linked by index instead of by
 * pointer. One forward loop looks at the bytes at the current position, picks a handler for that
 * construct, and the handler moves the position past it or returns an error. A stack of open node
 * indexes ties the handlers together: start tags push, end tags pop, and text goes to the top
 * entry. The first error ends the parse, and its position is a byte offset into the whole input.
 * The free functions at the end scan names, decode references and query a finished document.
 */
#include "markup/xml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text_tools.h"
#include "markup/text_utils.h"

namespace miraloten::markup {

namespace {

// Both ends are inclusive. The search below needs each table sorted by `first`, without overlaps.
struct XmlNameRange {
  char32_t first;
  char32_t last;
};

#include "markup/xml_name_table.inc"

template <std::size_t N>
bool in_ranges(const XmlNameRange (&table)[N], char32_t c) {
  // Finds the first range that starts after `c`, so the range before it is the only one that can
  // hold `c`. When the result is the start of the table, `c` lies below every range and there is
  // no previous entry to read.
  const XmlNameRange* it =
      std::upper_bound(table, table + N, c, [](char32_t v, const XmlNameRange& r) { return v < r.first; });
  return it != table && c <= (it - 1)->last;
}

// ASCII classes: bit 0 may start a name, bit 1 may continue one.
constexpr uint8_t kStart = 1, kChar = 2;
// Covers 0 to 127 only, so callers must test for a byte below 0x80 before indexing.
struct AsciiClasses {
  uint8_t v[128] = {};
  constexpr AsciiClasses() {
    for (int c = 'a'; c <= 'z'; ++c) v[c] = kStart | kChar;
    for (int c = 'A'; c <= 'Z'; ++c) v[c] = kStart | kChar;
    for (int c = '0'; c <= '9'; ++c) v[c] = kChar;
    v[int(':')] = v[int('_')] = kStart | kChar;
    v[int('-')] = v[int('.')] = kChar;
  }
};
constexpr AsciiClasses kAscii;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Digits of a numeric reference after "#" or "#x": one optional leading "+",
// then one or more digits of the base. Values above U+10FFFF and surrogates
// give nothing.
std::optional<uint32_t> reference_value(std::string_view digits, bool hex) {
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char ch : digits) {
    int d;
    if (hex) {
      d = core::hex_digit_value(static_cast<unsigned char>(ch));
    } else {
      d = (ch >= '0' && ch <= '9') ? ch - '0' : -1;
    }
    if (d < 0) return std::nullopt;
    v = v * (hex ? 16 : 10) + uint32_t(d);
    // Testing after each digit also prevents overflow: `v` is at most 0x10FFFF before the next
    // multiplication, so even 0x10FFFF * 16 + 15 fits in 32 bits. Leading zeros are harmless.
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
  return v;
}

Err<XmlError> fail(std::string_view message, std::size_t position) {
  return err(make_xml_error(message, position));
}

// Attribute counts from which the duplicate check uses a hash set.
constexpr std::size_t kHashedAttributes = 16;

// A flat open-addressing set over a list of names: each slot holds 32 bits
// of the name's hash and its position in the list plus one (0: empty).
class NameSet {
 public:
  void clear() {
    // The slots keep their size for the next tag, and a set that was not used since the last clear
    // costs no fill.
    if (count_) std::fill(slots_.begin(), slots_.end(), 0);
    count_ = 0;
  }
  // Adds names[i]; false when an equal name was already present.
  bool insert(const std::vector<std::string_view>& names, std::size_t i) {
    // Keeps the table at most half full, so the probe loop always meets an empty slot and ends.
    // The first insert makes 64 slots; with 32 names stored, the next insert gives 66 > 64 and
    // doubles them to 128.
    if ((count_ + 1) * 2 > slots_.size()) grow(names);
    if (!place(slots_, names, i, std::hash<std::string_view>{}(names[i]))) return false;
    ++count_;
    return true;
  }

 private:
  // Needs a power-of-two slot count, because the mask replaces a modulo, and at least one empty
  // slot. The low hash bits choose the starting slot and the upper half serves as a tag, so names
  // are compared only when the tags agree.
  static bool place(std::vector<uint64_t>& slots, const std::vector<std::string_view>& names, std::size_t i,
                    std::size_t hash) {
    std::size_t mask = slots.size() - 1;
    uint64_t tag = uint64_t(uint32_t(hash >> 32)) << 32;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      uint64_t v = slots[s];
      if (v == 0) {
        // Storing the position plus one keeps 0 free to mean empty, even for the name at position
        // 0.
        slots[s] = tag | uint64_t(i + 1);
        return true;
      }
      if ((v & 0xFFFFFFFF00000000u) == tag && names[(v & 0xFFFFFFFFu) - 1] == names[i]) return false;
    }
  }
  // Slots hold only part of each hash, so it is computed again from the names; the list must
  // therefore still have the same entries at the same positions. The result of `place` can be
  // ignored because stored names are already distinct. Starting at 64 and doubling keeps the size
  // a power of two.
  void grow(const std::vector<std::string_view>& names) {
    std::vector<uint64_t> bigger(slots_.empty() ? 64 : slots_.size() * 2);
    for (uint64_t v : slots_) {
      if (v != 0) {
        std::size_t i = (v & 0xFFFFFFFFu) - 1;
        place(bigger, names, i, std::hash<std::string_view>{}(names[i]));
      }
    }
    slots_ = std::move(bigger);
  }
  std::vector<uint64_t> slots_;
  std::size_t count_ = 0;
};

// Good for one run, since the finished nodes are moved out. The input is held as a view and must
// outlive the parser.
class XmlParser {
 public:
  explicit XmlParser(std::string_view in) : in_(in) {}

  Result<XmlDocument, XmlError> run();

 private:
  // Near the end of the input the comparison is with a shorter piece and simply fails. `pos_` must
  // not exceed the input size, or `compare` throws.
  bool at(std::string_view s) const { return in_.compare(pos_, s.size(), s) == 0; }
  void skip_space() {
    while (pos_ < in_.size() && is_xml_space(in_[pos_])) ++pos_;
  }
  // Position of `needle` at or after `from`, or npos.
  std::size_t find(std::string_view needle, std::size_t from) const { return in_.find(needle, from); }

  void append_text(std::string text);
  Result<Unit, XmlError> text_run();
  Result<Unit, XmlError> start_tag();
  Result<Unit, XmlError> end_tag();
  Result<Unit, XmlError> doctype();

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<XmlNode> nodes_;
  // Indexes from the root down to the innermost open element; empty before the root starts and
  // after it closes.
  std::vector<std::size_t> open_;
  // Stays true after the root closes, which is how a second root or a late DOCTYPE is told from a
  // first one.
  bool root_seen_ = false;
  // Reused across start tags.
  std::vector<std::string_view> attr_names_;
  // Stores positions in `attr_names_`, so both must be cleared together.
  NameSet attr_set_;
};

// Needs an open element. `text` keeps only the first piece while `content` keeps all of them in
// order: for <a>x<b/>y</a> the text is "x" and the content is "x", the child, "y".
void XmlParser::append_text(std::string text) {
  XmlNode& n = nodes_[open_.back()];
  if (!n.text) n.text = text;
  n.content.emplace_back(XmlText{std::move(text)});
}

// Called only when the current byte is not '<', so the run has at least one byte and the main loop
// always advances.
Result<Unit, XmlError> XmlParser::text_run() {
  std::size_t start = pos_;
  const void* lt = std::memchr(in_.data() + pos_, '<', in_.size() - pos_);
  std::size_t end = lt ? std::size_t(static_cast<const char*>(lt) - in_.data()) : in_.size();
  std::string_view run = in_.substr(start, end - start);
  // Tested on the raw text, before decoding, so "]]&gt;" is accepted.
  if (run.find("]]>") != std::string_view::npos) return fail("']]>' is only valid as a CDATA terminator", end);
  if (!open_.empty()) {
    MQ_TRY(std::string decoded, decode_xml_references(run, start));
    append_text(std::move(decoded));
  } else if (!is_unicode_white_space_only(run)) {
    return fail("text is not allowed outside the root element", end);
  }
  pos_ = end;
  return Unit{};
}

Result<Unit, XmlError> XmlParser::doctype() {
  if (root_seen_ || !open_.empty()) return fail("DOCTYPE must precede the root element", pos_);
  // To the first ">" outside quotes and outside (nested) square brackets.
  std::size_t depth = 0;
  char quote = 0;
  // Starts after the nine bytes of "<!DOCTYPE". In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>"
  // is ignored, the next '>' is at depth 1, and only the last one ends the declaration. Nothing in
  // it is kept.
  for (std::size_t i = pos_ + 9; i < in_.size(); ++i) {
    char c = in_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      pos_ = i + 1;
      return Unit{};
    }
  }
  return fail("unterminated DOCTYPE", in_.size());
}

Result<Unit, XmlError> XmlParser::end_tag() {
  XmlCursor cur{in_, pos_ + 2};
  MQ_TRY(std::string_view name, scan_xml_name(cur));
  pos_ = cur.pos;
  skip_space();
  if (pos_ >= in_.size() || in_[pos_] != '>') return fail("expected '>' after end tag", pos_);
  ++pos_;
  if (open_.empty()) return fail("end tag has no matching start tag", pos_);
  // Names are compared as written, prefix included, and only with the innermost open element,
  // which enforces proper nesting.
  if (nodes_[open_.back()].name != name) return fail("end tag does not match start tag", pos_);
  open_.pop_back();
  return Unit{};
}

// Collects all attributes first and adds the node only once the tag is complete, then links it to
// its parent.
Result<Unit, XmlError> XmlParser::start_tag() {
  XmlCursor cur{in_, pos_ + 1};
  MQ_TRY(std::string_view name, scan_xml_name(cur));
  pos_ = cur.pos;
  if (open_.empty() && root_seen_) return fail("document has more than one root element", pos_);

  std::vector<XmlAttribute> attributes;
  attr_names_.clear();
  attr_set_.clear();
  bool empty_element = false;
  for (;;) {
    // If skipping white space moves nothing and the tag does not end here, two attributes touch,
    // as in <a b="1"c="2">. The end-of-tag tests come first, so <a/> needs no space.
    std::size_t before = pos_;
    skip_space();
    if (at("/>")) {
      pos_ += 2;
      empty_element = true;
      break;
    }
    if (pos_ < in_.size() && in_[pos_] == '>') {
      ++pos_;
      break;
    }
    if (pos_ == before) return fail("attributes must be separated by whitespace", pos_);
    // The cursor does not follow `skip_space`, so it must be set again before each name.
    cur.pos = pos_;
    MQ_TRY(std::string_view attr_name, scan_xml_name(cur));
    pos_ = cur.pos;
    // Linear for the usual handful of attributes, hashed beyond, so that a
    // tag with very many attributes stays linear overall.
    bool duplicate = false;
    if (attr_names_.size() < kHashedAttributes) {
      duplicate = std::find(attr_names_.begin(), attr_names_.end(), attr_name) != attr_names_.end();
      attr_names_.push_back(attr_name);
      // The sixteenth name loads all sixteen into the set; from the seventeenth on, the set alone
      // decides.
      if (!duplicate && attr_names_.size() == kHashedAttributes) {
        for (std::size_t i = 0; i < attr_names_.size(); ++i) attr_set_.insert(attr_names_, i);
      }
    } else {
      // The name must be in the list before the insert, because the set reads it by position.
      attr_names_.push_back(attr_name);
      duplicate = !attr_set_.insert(attr_names_, attr_names_.size() - 1);
    }
    if (duplicate) return fail("duplicate attribute", pos_);

    skip_space();
    if (pos_ >= in_.size() || in_[pos_] != '=') return fail("expected '=' after attribute name", pos_);
    ++pos_;
    skip_space();
    if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) {
      return fail("attribute value must be quoted", pos_);
    }
    char quote = in_[pos_++];
    std::size_t value_start = pos_;
    const char* base = in_.data();
    const void* q = std::memchr(base + value_start, quote, in_.size() - value_start);
    // Without a closing quote the value runs to the end of the input, so a later '<' is reported
    // in preference to the missing quote.
    std::size_t value_end = q ? std::size_t(static_cast<const char*>(q) - base) : in_.size();
    if (const void* lt = std::memchr(base + value_start, '<', value_end - value_start)) {
      return fail("'<' is not valid in an attribute value", std::size_t(static_cast<const char*>(lt) - base));
    }
    if (!q) return fail("unterminated attribute value", in_.size());
    MQ_TRY(std::string value, decode_xml_references(in_.substr(value_start, value_end - value_start), value_start));
    attributes.push_back(XmlAttribute{std::string(attr_name), std::move(value)});
    pos_ = value_end + 1;
  }

  // The index is taken before the node is added. The reference below stays valid because `nodes_`
  // does not grow again in this function.
  std::size_t index = nodes_.size();
  XmlNode& node = nodes_.emplace_back();
  node.name.assign(name);
  node.attributes = std::move(attributes);
  if (open_.empty()) {
    root_seen_ = true;
  } else {
    std::size_t parent = open_.back();
    node.parent = parent;
    nodes_[parent].children.push_back(index);
    nodes_[parent].content.emplace_back(XmlChild{index});
  }
  // An empty element gets no end tag, so pushing it would leave it open for good.
  if (!empty_element) open_.push_back(index);
  return Unit{};
}

// The order of the tests matters: comments, CDATA and DOCTYPE must be tried before the general
// "<!" case, which rejects whatever is left.
Result<XmlDocument, XmlError> XmlParser::run() {
  // Skips a UTF-8 byte order mark; error positions still count its three bytes.
  if (in_.size() >= 3 && in_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  while (pos_ < in_.size()) {
    if (in_[pos_] != '<') {
      if (auto r = text_run(); !r.ok()) return err(std::move(r).error());
    } else if (at("<!--")) {
      std::size_t body = pos_ + 4;
      std::size_t close = find("-->", body);
      if (close == std::string_view::npos) return fail("unterminated comment", body);
      if (in_.substr(body, close - body).find("--") != std::string_view::npos) {
        return fail("'--' is not valid inside an XML comment", body);
      }
      pos_ = close + 3;
    } else if (at("<![CDATA[")) {
      if (open_.empty()) return fail("CDATA is not allowed outside the root element", pos_);
      std::size_t body = pos_ + 9;
      std::size_t close = find("]]>", body);
      if (close == std::string_view::npos) return fail("unterminated CDATA section", body);
      // CDATA is stored without decoding, so "&amp;" inside it stays five characters.
      append_text(std::string(in_.substr(body, close - body)));
      pos_ = close + 3;
    } else if (at("<?")) {
      // An XML declaration takes this path too and is skipped unread, including any encoding it
      // names.
      std::size_t close = find("?>", pos_ + 2);
      if (close == std::string_view::npos) return fail("unterminated processing instruction", pos_ + 2);
      pos_ = close + 2;
    } else if (at("<!DOCTYPE")) {
      if (auto r = doctype(); !r.ok()) return err(std::move(r).error());
    } else if (at("<!")) {
      return fail("unsupported declaration", pos_);
    } else if (at("</")) {
      if (auto r = end_tag(); !r.ok()) return err(std::move(r).error());
    } else {
      if (auto r = start_tag(); !r.ok()) return err(std::move(r).error());
    }
  }
  if (!open_.empty()) return fail("unclosed element", in_.size());
  if (!root_seen_) return fail("document has no root element", in_.size());
  XmlDocument doc;
  doc.nodes = std::move(nodes_);
  // The root is the first element added, since nothing else creates nodes and a second root is
  // refused.
  doc.root = 0;
  return doc;
}

}  // namespace

std::string XmlError::to_string() const { return message + " at byte " + std::to_string(position); }

XmlError make_xml_error(std::string_view message, std::size_t position) {
  return XmlError{std::string(message), position};
}

Result<XmlDocument, XmlError> parse_xml(std::string_view text) { return XmlParser(text).run(); }

// Moves the cursor only on success. The returned name is a slice of the input, not a copy.
Result<std::string_view, XmlError> scan_xml_name(XmlCursor& cursor) {
  std::string_view in = cursor.input;
  std::size_t pos = cursor.pos;
  if (pos >= in.size()) return fail("expected XML name", pos);
  std::size_t p = pos;
  auto c = static_cast<unsigned char>(in[p]);
  if (c < 0x80) {
    if (!(kAscii.v[c] & kStart)) return fail("invalid first character in XML name", pos);
    ++p;
  } else {
    char32_t cp = 0;
    std::size_t len = core::decode_utf8_at(in, p, cp);
    // A length of zero means the bytes could not be decoded. The 0xAA test spares the table search
    // for lower code points.
    if (len == 0 || cp < 0xAA || !in_ranges(kXmlNameStartRanges, cp)) {
      return fail("invalid first character in XML name", pos);
    }
    p += len;
  }
  while (p < in.size()) {
    c = static_cast<unsigned char>(in[p]);
    if (c < 0x80) {
      if (!(kAscii.v[c] & kChar)) break;
      ++p;
    } else {
      char32_t cp = 0;
      std::size_t len = core::decode_utf8_at(in, p, cp);
      // Here a bad or unsuitable character ends the name instead of failing; the caller then
      // decides whether that character may follow.
      if (len == 0 || cp < 0xAA || !in_ranges(kXmlNameCharRanges, cp)) break;
      p += len;
    }
  }
  cursor.pos = p;
  return in.substr(pos, p - pos);
}

// `base` is the offset of `raw` in the whole input and serves only error positions. For "a&lt;b",
// `amp` is 1, `semi` is 4 and copying resumes at 5, giving "a<b". Decoded output is not scanned
// again, so "&amp;lt;" gives "&lt;".
Result<std::string, XmlError> decode_xml_references(std::string_view raw, std::size_t base) {
  std::size_t amp = raw.find('&');
  if (amp == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  std::size_t done = 0;
  while (amp != std::string_view::npos) {
    out.append(raw, done, amp - done);
    std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return fail("unterminated entity reference", base + amp);
    std::string_view body = raw.substr(amp + 1, semi - amp - 1);
    if (body == "lt") {
      out.push_back('<');
    } else if (body == "gt") {
      out.push_back('>');
    } else if (body == "amp") {
      out.push_back('&');
    } else if (body == "apos") {
      out.push_back('\'');
    } else if (body == "quot") {
      out.push_back('"');
    } else if (!body.empty() && body[0] == '#') {
      // Only a lower-case 'x' selects hexadecimal; "&#X41;" is read as decimal and fails at the
      // 'X'.
      bool hex = body.size() >= 2 && body[1] == 'x';
      std::optional<uint32_t> v = reference_value(body.substr(hex ? 2 : 1), hex);
      if (!v) {
        return fail(hex ? "invalid hexadecimal character reference" : "invalid decimal character reference",
                    base + amp);
      }
      // Still needed after the range check: "&#0;" yields a value there but is refused here.
      if (!is_xml_char(*v)) return fail("character reference resolves to a forbidden XML character", base + amp);
      core::append_utf8_raw(out, char32_t(*v));
    } else {
      return fail("unknown entity reference", base + amp);
    }
    done = semi + 1;
    amp = raw.find('&', done);
  }
  out.append(raw, done);
  return out;
}

// Cuts at the last colon, so "a:b:c" gives "c". The result points into the document and lives no
// longer than the node's name.
std::string_view xml_local_name(const XmlDocument& doc, std::size_t node) {
  std::string_view name = doc.nodes[node].name;
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An exact match wins wherever it stands: with x:href="1" before href="2", asking for "href" gives
// "2". Only without one does the first prefixed attribute with that local name count, and a name
// that contains a colon must match exactly.
std::optional<std::string_view> xml_attribute(const XmlDocument& doc, std::size_t node, std::string_view name) {
  const XmlNode& n = doc.nodes[node];
  for (const XmlAttribute& a : n.attributes) {
    if (a.name == name) return std::string_view(a.value);
  }
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  for (const XmlAttribute& a : n.attributes) {
    std::string_view an = a.name;
    std::size_t colon = an.rfind(':');
    if (colon != std::string_view::npos && an.substr(colon + 1) == name) return std::string_view(a.value);
  }
  return std::nullopt;
}

// A name without a prefix is never in the namespace here.
bool xml_name_in_namespace(const XmlDocument& doc, std::size_t node, std::string_view qualified_name,
                           std::string_view namespace_uri, std::string_view local_name) {
  std::size_t colon = qualified_name.find(':');
  if (colon == std::string_view::npos || qualified_name.substr(colon + 1) != local_name) return false;
  std::string declaration = "xmlns:";
  declaration.append(qualified_name.substr(0, colon));
  std::optional<std::size_t> at = node;
  while (at) {
    // The nearest declaration of the prefix decides, even when its URI differs, because it hides
    // those of outer elements. The search starts at the node itself and ends after the root, which
    // has no parent.
    if (std::optional<std::string_view> uri = xml_attribute(doc, *at, declaration)) return *uri == namespace_uri;
    at = doc.nodes[*at].parent;
  }
  return false;
}

}  // namespace miraloten::markup
