// The XML parser: structure, references, names, every error with its
// position, the accessors, and hostile sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "markup/xml.h"
#include "time_bound.h"

using namespace miraloten::markup;

namespace {

// ASSERT macros need a void function, so this marks the test as failed and returns an empty
// document instead. Callers that ASSERT the node count before indexing stop there after a failed
// parse.
XmlDocument parse_ok(std::string_view text) {
  auto r = parse_xml(text);
  if (!r.ok()) ADD_FAILURE() << "parse failed: " << r.error().to_string() << " in " << text;
  return r.ok() ? std::move(r).value() : XmlDocument{};
}

// The content of a node as a compact text: texts quoted, children as #index.
std::string content_of(const XmlNode& n) {
  // Each item is followed by a space, the last one too, so expected strings end in a space. The
  // number after # is an index into the document's nodes, not a position among the children.
  std::string out;
  for (const XmlContent& c : n.content) {
    if (auto* t = std::get_if<XmlText>(&c)) {
      out += "\"" + t->text + "\" ";
    } else {
      out += "#" + std::to_string(std::get<XmlChild>(c).index) + " ";
    }
  }
  return out;
}

// Nodes lie in one flat list in document order with the root at 0, and parents and children refer
// to each other by index. The root has no parent, and an element without text has an unset text
// rather than an empty one.
TEST(Xml, StructureTextAndContent) {
  XmlDocument doc = parse_ok("<a>x<b/>y</a>");
  ASSERT_EQ(doc.nodes.size(), 2u);
  EXPECT_EQ(content_of(doc.nodes[0]), "\"x\" #1 \"y\" ");
  // The text field holds the first run of text; the "y" after the child is found through content
  // alone.
  EXPECT_EQ(doc.nodes[0].text, "x");
  EXPECT_EQ(doc.nodes[0].children, std::vector<std::size_t>{1});
  EXPECT_EQ(doc.nodes[1].parent, 0u);
  EXPECT_FALSE(doc.nodes[0].parent);
  EXPECT_FALSE(doc.nodes[1].text);

  EXPECT_EQ(parse_ok("<a>\n  <b/></a>").nodes[0].text, "\n  ");
  // CDATA is kept raw and counts as text, even when empty.
  EXPECT_EQ(parse_ok("<a><![CDATA[<&>]]></a>").nodes[0].text, "<&>");
  EXPECT_EQ(parse_ok("<a><![CDATA[]]></a>").nodes[0].text, "");
  // Comments, processing instructions, the declaration and the DOCTYPE with
  // an internal subset leave no trace.
  XmlDocument skipped =
      parse_ok("<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY e 'x]>'> <!ELEMENT svg ANY> ]>\n<svg><!-- c --><?pi ?></svg>  ");
  // The entity value contains ]> in quotes and the ELEMENT declaration has its own ">". Neither
  // may end the DOCTYPE, or the rest would be read as text outside the root.
  ASSERT_EQ(skipped.nodes.size(), 1u);
  EXPECT_TRUE(skipped.nodes[0].content.empty());

  // A byte-order mark is skipped; document order and parents of a deeper tree.
  XmlDocument bom = parse_ok("\xEF\xBB\xBF<a/>");
  EXPECT_EQ(bom.nodes[0].name, "a");
  EXPECT_TRUE(bom.nodes[0].attributes.empty());
  XmlDocument tree = parse_ok("<r><p><q/></p><s/></r>");
  ASSERT_EQ(tree.nodes.size(), 4u);
  EXPECT_EQ(tree.nodes[2].name, "q");
  EXPECT_EQ(tree.nodes[2].parent, 1u);
  // Direct children only: q takes index 2 as a child of p, so s gets 3.
  EXPECT_EQ(tree.nodes[0].children, (std::vector<std::size_t>{1, 3}));
}

TEST(Xml, AttributesAndReferences) {
  // The numeric forms cover hex and decimal, and a plus sign is accepted before the digits:
  // &#x+43; is C and &#+68; is D.
  XmlDocument doc = parse_ok("<a t='1 &amp; 2' u=\"&#x41;&#66;&#x+43;&#+68;\" v = ' \t\nx' w='&lt;&gt;&apos;&quot;'/>");
  const auto& at = doc.nodes[0].attributes;
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(at[0].name, "t");
  EXPECT_EQ(at[0].value, "1 & 2");
  EXPECT_EQ(at[1].value, "ABCD");
  EXPECT_EQ(at[2].value, " \t\nx");  // no white-space normalisation
  EXPECT_EQ(at[3].value, "<>'\"");
  EXPECT_EQ(parse_ok("<a>&#x1F600;&#233;</a>").nodes[0].text, "\xF0\x9F\x98\x80\xC3\xA9");

  auto dec = decode_xml_references("no references", 7);
  EXPECT_EQ(dec.value(), "no references");
  // The second argument is the offset of the piece within the whole input and is added to error
  // positions: the "&" is at 2, so the error is at 100 + 2 = 102.
  auto bad = decode_xml_references("ab&bogus;", 100);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().position, 102u);
}

// The message must match exactly, and the position is a byte offset into text, counting a
// byte-order mark as three bytes.
struct ErrorCase {
  const char* text;
  const char* message;
  std::size_t position;
};

// Where an error points depends on its kind. A bad reference points at its "&", while a duplicate
// attribute points just past the repeated name: in <a b='1' b='2'/> that name is at 9, so the
// position is 10. An unterminated comment or CDATA section points at the start of its content, an
// unterminated DOCTYPE or attribute value at the end of the input.
TEST(Xml, ErrorsAndPositions) {
  const ErrorCase cases[] = {
      {"<a>&#X41;</a>", "invalid decimal character reference", 3},
      {"<a>&#;</a>", "invalid decimal character reference", 3},
      {"<a>&#-5;</a>", "invalid decimal character reference", 3},
      {"<a>&#99999999999;</a>", "invalid decimal character reference", 3},
      {"<a>&#xD800;</a>", "invalid hexadecimal character reference", 3},
      {"<a>&#x;</a>", "invalid hexadecimal character reference", 3},
      {"<a>&#xZZ;</a>", "invalid hexadecimal character reference", 3},
      {"<a>&#x110000;</a>", "invalid hexadecimal character reference", 3},
      {"<a>&#0;</a>", "character reference resolves to a forbidden XML character", 3},
      {"<a>x&#xFFFE;</a>", "character reference resolves to a forbidden XML character", 4},
      {"<a>&nbsp;</a>", "unknown entity reference", 3},
      {"<a b='&;'/>", "unknown entity reference", 6},
      {"<a>&amp</a>", "unterminated entity reference", 3},
      {"<a/><b/>", "document has more than one root element", 6},
      {"<a>]]></a>", "']]>' is only valid as a CDATA terminator", 6},
      {"<a/>]]>", "']]>' is only valid as a CDATA terminator", 7},
      {"x<a/>", "text is not allowed outside the root element", 1},
      {"<a/>&amp;", "text is not allowed outside the root element", 9},
      {"<a><![CDATA[x</a>", "unterminated CDATA section", 12},
      {"<![CDATA[x]]><a/>", "CDATA is not allowed outside the root element", 0},
      {"<!-- a -- b --><a/>", "'--' is not valid inside an XML comment", 4},
      {"<a><!-- c", "unterminated comment", 7},
      {"<!DOCTYPE x [ <!ENTITY e '>'> ", "unterminated DOCTYPE", 30},
      {"<svg/><!DOCTYPE svg>", "DOCTYPE must precede the root element", 6},
      {"<svg><!DOCTYPE svg></svg>", "DOCTYPE must precede the root element", 5},
      {"<!doctype svg><svg/>", "unsupported declaration", 0},
      {"<a><!ELEMENT a ANY></a>", "unsupported declaration", 3},
      {"<a></a x>", "expected '>' after end tag", 7},
      {"<a></a", "expected '>' after end tag", 6},
      {"</a>", "end tag has no matching start tag", 4},
      {"<a></b>", "end tag does not match start tag", 7},
      {"<a b='1'c='2'/>", "attributes must be separated by whitespace", 8},
      {"<a/ >", "attributes must be separated by whitespace", 2},
      {"<a", "attributes must be separated by whitespace", 2},
      {"<a b='1'", "attributes must be separated by whitespace", 8},
      {"<a b c='1'/>", "expected '=' after attribute name", 5},
      {"<a b='1' b='2'/>", "duplicate attribute", 10},
      {"<a b=1/>", "attribute value must be quoted", 5},
      {"<a b=", "attribute value must be quoted", 5},
      {"<a b='<'/>", "'<' is not valid in an attribute value", 6},
      {"<a b='x", "unterminated attribute value", 7},
      {"<a b='x<", "'<' is not valid in an attribute value", 7},
      {"<?pi x", "unterminated processing instruction", 2},
      {"", "document has no root element", 0},
      {"\xEF\xBB\xBF", "document has no root element", 3},
      {"  <!-- c -->  ", "document has no root element", 14},
      {"<a>", "unclosed element", 3},
      {"<", "expected XML name", 1},
      {"<a ", "expected XML name", 3},
      {"< a/>", "invalid first character in XML name", 1},
      {"<1a/>", "invalid first character in XML name", 1},
      {"<a></ a>", "invalid first character in XML name", 5},
  };
  // Accepting a bad input stops the test at that row, as there is no error to inspect; a wrong
  // message or position is reported and the loop goes on.
  for (const ErrorCase& c : cases) {
    auto r = parse_xml(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().position, c.position) << c.text;
  }
  EXPECT_EQ(parse_xml("<a>").error().to_string(), "unclosed element at byte 3");
}

// A name has a stricter rule for its first character than for the rest: the superscript two is
// fine after "a" but cannot start a name.
TEST(Xml, Names) {
  // Non-ASCII names follow the Unicode Alphabetic and Numeric properties.
  const char* accepted[] = {"<\xC3\xA9t\xC3\xA9/>",          // été
                            "<a\xC2\xB2/>",                   // a² (Numeric after the start)
                            "<_x:y-z.1/>",                    // ASCII punctuation
                            "<\xE0\xA1\xB0/>",                // U+0870, assigned in Unicode 14.0
                            "<\xE4\xB8\x80\xE2\x85\xA0/>"};   // 一Ⅰ (Lo, then Nl)
  for (const char* t : accepted) EXPECT_TRUE(parse_xml(t).ok()) << t;

  const ErrorCase rejected[] = {
      {"<\xC2\xB2/>", "invalid first character in XML name", 1},          // ² cannot start a name
      {"<\xC2\xA9/>", "invalid first character in XML name", 1},          // © is not Alphabetic
      {"<\xF0\x91\xBC\x84/>", "invalid first character in XML name", 1},  // U+11F04, new in Unicode 15.0
      {"<\xC3/>", "invalid first character in XML name", 1},              // truncated UTF-8
      {"<a\xC2\xB7/>", "attributes must be separated by whitespace", 2},  // U+00B7 ends the name
      {"<a\xC2\xA0/>", "attributes must be separated by whitespace", 2},  // so does NO-BREAK SPACE
  };
  // The position tells two failures apart. At 1 the first character was refused; at 2 the name "a"
  // ended normally and the next character was neither white space nor the end of the tag.
  for (const ErrorCase& c : rejected) {
    auto r = parse_xml(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().position, c.position) << c.text;
  }

  // The scan stops at the first character that cannot belong to a name and leaves the cursor on
  // it, here the space at 4. A colon is part of the name.
  XmlCursor cur{"ab:c d", 0};
  EXPECT_EQ(scan_xml_name(cur).value(), "ab:c");
  EXPECT_EQ(cur.pos, 4u);

  // Unicode white space outside the root is accepted, inside a tag it is not space.
  EXPECT_TRUE(parse_xml("\xC2\xA0<a/>\xE2\x80\x83").ok());
}

// These lookups work on names as written in the source, prefix included, and take a node by its
// index.
TEST(Xml, Accessors) {
  XmlDocument both = parse_ok("<a xlink:href='u' href='v'/>");
  // An exact match wins even though xlink:href comes first in the tag; the xlink form is used when
  // there is no plain href, as in the next document.
  EXPECT_EQ(xml_attribute(both, 0, "href"), "v");
  EXPECT_EQ(xml_attribute(both, 0, "xlink:href"), "u");
  XmlDocument one = parse_ok("<a xlink:href='u'/>");
  EXPECT_EQ(xml_attribute(one, 0, "href"), "u");
  // The fallback does not work by local name, so asking for another prefix finds nothing.
  EXPECT_FALSE(xml_attribute(one, 0, "x:href"));

  // With several colons, the part after the last one counts.
  EXPECT_EQ(xml_local_name(parse_ok("<a:b:c/>"), 0), "c");
  EXPECT_EQ(xml_local_name(parse_ok("<c/>"), 0), "c");

  const char* dc = "http://purl.org/dc/elements/1.1/";
  XmlDocument ns = parse_ok(
      "<x:xmpmeta xmlns:dc='http://purl.org/dc/elements/1.1/'><rdf:Description>"
      "<dc:title/><q xmlns:dc='urn:other'><dc:title/></q></rdf:Description></x:xmpmeta>");
  // Document order gives xmpmeta 0, Description 1, the first dc:title 2, q 3 and the second
  // dc:title 4; the checks below use these indexes.
  ASSERT_EQ(ns.nodes.size(), 5u);
  // The prefix is resolved by searching for its declaration from the node up through its parents,
  // so the same dc:title matches at node 2 but not at node 4, where q binds dc to another name.
  EXPECT_TRUE(xml_name_in_namespace(ns, 2, ns.nodes[2].name, dc, "title"));   // declared on an ancestor
  EXPECT_FALSE(xml_name_in_namespace(ns, 4, ns.nodes[4].name, dc, "title"));  // nearest declaration differs
  EXPECT_FALSE(xml_name_in_namespace(ns, 2, ns.nodes[2].name, dc, "creator"));
  EXPECT_FALSE(xml_name_in_namespace(ns, 1, ns.nodes[1].name, dc, "Description"));  // rdf undeclared
  EXPECT_FALSE(xml_name_in_namespace(ns, 2, "title", dc, "title"));  // no prefix: no namespace
}

TEST(Xml, HostileSizesStayLinear) {
  // A million levels: a single pass, no recursion, flat release.
  const std::size_t depth = 1'000'000 >> kSizeShift;
  std::string deep;
  // Each level adds <a> and </a>, 7 bytes together.
  deep.reserve(depth * 7);
  for (std::size_t i = 0; i < depth; ++i) deep += "<a>";
  deep += "x";
  for (std::size_t i = 0; i < depth; ++i) deep += "</a>";
  auto doc = parse_xml(deep);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->nodes.size(), depth);
  // Nodes are stored in the order their start tags appear, so the last one is the deepest and
  // holds the x.
  EXPECT_EQ(doc->nodes.back().text, "x");

  // A tag with a million attributes: the duplicate check is not quadratic.
  std::string wide = "<a";
  const std::size_t attributes = 1'000'000 >> kSizeShift;
  for (std::size_t i = 0; i < attributes; ++i) wide += " a" + std::to_string(i) + "=''";
  auto start = std::chrono::steady_clock::now();
  auto ok = parse_xml(wide + "/>");
  // Repeats the last name, so the clash shows up after all the other attributes have been
  // recorded. The timed span covers both this parse and the valid one.
  auto dup = parse_xml(wide + " a" + std::to_string(attributes - 1) + "=''/>");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->nodes[0].attributes.size(), attributes);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "duplicate attribute");
  // Just past the repeated name, as in the error table: the length of the tag so far, 2 for the
  // space and the "a", then the digits.
  EXPECT_EQ(dup.error().position, wide.size() + 2 + std::to_string(attributes - 1).size());
  EXPECT_LT(secs, 10.0 * kTimeScale);  // quadratic work would take hours
}

}  // namespace
