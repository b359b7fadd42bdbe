// Tree construction: input HTML against the expected DOM dump.
#include <gtest/gtest.h>

#include "markup/html_parser.h"
#include "markup_test_util.h"

using markup_test::body_dump;
using markup_test::doc_dump;

namespace {

// One row of a table: an input and the exact dump it must give. A dump puts each node on its own
// line, two spaces deeper than its parent, with text in quotes and svg or math before the name of
// a foreign element. Comparison is exact, so a change to the dump format breaks every row.
struct Case {
  // A plain C string ends at its first NUL, so input that contains one cannot go in a table;
  // TokenizerEdges passes that case as a std::string with an explicit length.
  const char* html;
  const char* dump;
};

// Prints the input on a mismatch because rows have no name, and uses EXPECT so that one bad row
// does not hide the rest. The body dump starts with the body's children at column zero and leaves
// out the head and anything beside the body.
void run_body_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(body_dump(c.html), c.dump) << "input: " << c.html;
}

// For rows whose point lies outside the body: doctypes, head content, framesets, and white space
// or comments placed next to the body.
void run_doc_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(doc_dump(c.html), c.dump) << "input: " << c.html;
}

// Even empty input gives html, head and body. Repeated tags make no second element: a second head
// changes nothing, and a second body adds just the attributes still missing, so a=1 followed by
// a=2 b=3 leaves a="1" b="3".
TEST(HtmlTree, DocumentStructureAndDoctypes) {
  // White space and comments met before the body opens end up after the body, as its siblings. Two
  // newlines split by a tag join into one text there. A meta after the closed head still goes back
  // into the head.
  run_doc_cases({
      {"", "#document\n  <html>\n    <head>\n    <body>\n"},
      {"<!doctype html>\n<html>\n<head>",
       "#document\n  <!DOCTYPE html>\n  <html>\n    <head>\n    <body>\n    \"\\n\\n\"\n"},
      {"<!DOCTYPE html>", "#document\n  <!DOCTYPE html>\n  <html>\n    <head>\n    <body>\n"},
      {"<!DocType html>", "#document\n  <!DOCTYPE doctype>\n  <html>\n    <head>\n    <body>\n"},
      {"<!doctype>", "#document\n  <!DOCTYPE html>\n  <html>\n    <head>\n    <body>\n"},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">",
       "#document\n  <!DOCTYPE html>\n  <html>\n    <head>\n    <body>\n"},
      // A doctype anywhere goes before html; an unterminated one runs to the end.
      {"<p>x<!doctype Foo", "#document\n  <!DOCTYPE foo>\n  <html>\n    <head>\n    <body>\n      <p>\n        \"x\"\n"},
      {"<title>T</title><p>x",
       "#document\n  <html>\n    <head>\n      <title>\n        \"T\"\n    <body>\n      <p>\n        \"x\"\n"},
      {"<html lang=en><head id=h><head id=i><body a=1><body a=2 b=3>",
       "#document\n  <html lang=\"en\">\n    <head id=\"h\">\n    <body a=\"1\" b=\"3\">\n"},
      {"<template><b>x</b></template>",
       "#document\n  <html>\n    <head>\n      <template>\n    <body>\n"},
      {"<head></head> <!--c--><meta charset=x>",
       "#document\n  <html>\n    <head>\n      <meta charset=\"x\">\n    <body>\n    \" \"\n    <!-- c -->\n"},
      {"<?xml version='1.0'?>", "#document\n  <html>\n    <head>\n    <body>\n    <!-- xml version='1.0'? -->\n"},
  });
}

// Malformed markup must still give a definite tree. An unfinished tag or quote at the end of input
// still opens its element, the first of two equal attribute names wins, and a "<" that cannot
// start a tag stays text.
TEST(HtmlTree, TokenizerEdges) {
  // Some rows differ by context. CDATA is a comment in HTML but text inside svg, and the slash in
  // <div/> is ignored, so x lands inside the div. In an attribute value, a reference without its
  // semicolon stays literal before a letter or "=", so &ampx is kept as written.
  run_body_cases({
      {"<p>a<b", "<p>\n  \"a\"\n  <b>\n"},
      {"<div a=1 A=2 b>", "<div a=\"1\" b=\"\">\n"},
      {"<a href='x>y'>", "<a href=\"x>y\">\n"},
      {"<a href='x>y", "<a href=\"x>y\">\n"},
      {"<a href=/x/>t", "<a href=\"/x/\">\n  \"t\"\n"},
      {"<a =x b = \"q\" c='>", "<a b=\"q\" c=\">\" x=\"\">\n"},
      {"<div></ div>x", "<div>\n\"x\"\n"},
      {"</>x</ >", "\"</>x</ >\"\n"},
      {"<3 a<", "\"<3 a<\"\n"},
      {"a < b", "\"a < b\"\n"},
      {"<body><!-- a -- b -->", "<!--  a -- b  -->\n"},
      {"<body><!-->x-->", "<!-- >x -->\n"},
      {"<body><!--x", "<!-- x -->\n"},
      {"<body><![CDATA[a<b]]>", "<!-- [CDATA[a<b]] -->\n"},
      {"<svg><![CDATA[a<b]]></svg>", "<svg svg>\n  \"a<b\"\n"},
      {"<script>if (a</b) x</script>", ""},
      {"<div/>x", "<div>\n  \"x\"\n"},
      {"<img/><br/>x", "<img>\n<br>\n\"x\"\n"},
      {"<p title='a&amp;b&ampx&amp=c'>", "<p title=\"a&b&ampx&amp=c\">\n"},
  });
  // Raw text goes to head: check it with the full dump.
  EXPECT_EQ(doc_dump("<script>if (a</b) x</SCRIPT >"),
            "#document\n  <html>\n    <head>\n      <script>\n        \"if (a</b) x\"\n    <body>\n");
  // Both elements keep tags as text, but they treat references differently: style leaves &amp; as
  // it is, title decodes it to &.
  EXPECT_EQ(doc_dump("<style>a&amp;b</style><title>a&amp;b</title>"),
            "#document\n  <html>\n    <head>\n      <style>\n        \"a&amp;b\"\n      <title>\n        \"a&b\"\n"
            "    <body>\n");
  // The length 15 counts the NUL, which would otherwise cut the input short. CR LF and a lone CR
  // each become one newline, and the NUL becomes U+FFFD. The expected literal is split before "d"
  // because a hex escape would take that letter as another digit.
  EXPECT_EQ(body_dump(std::string("<p>a\r\nb\rc\0d</p>", 15)), "<p>\n  \"a\\nb\\nc\xEF\xBF\xBD" "d\"\n");
  // A slash right after the name does not end the script, unlike the space in the case above, so
  // the script text runs to the end of the input.
  EXPECT_EQ(doc_dump("<script>a</script/>b"),
            "#document\n  <html>\n    <head>\n      <script>\n        \"a</script/>b\"\n    <body>\n");
}

// One newline right after <pre> or <textarea> is dropped and a second one is kept. Textarea
// decodes references while xmp does not, and plaintext swallows even its own end tag. Inside svg,
// style is an ordinary element, so the <g> in it is parsed as markup.
TEST(HtmlTree, RawTextAndLeadingNewline) {
  run_body_cases({
      {"<pre>\nx</pre>", "<pre>\n  \"x\"\n"},
      {"<pre>\n\nx</pre>", "<pre>\n  \"\\nx\"\n"},
      {"<textarea>\nx&lt;</textarea>", "<textarea>\n  \"x<\"\n"},
      {"<textarea><b>t</textarea>", "<textarea>\n  \"<b>t\"\n"},
      {"<xmp><b>&amp;</xmp>", "<xmp>\n  \"<b>&amp;\"\n"},
      {"<plaintext><b></plaintext>", "<plaintext>\n  \"<b></plaintext>\"\n"},
      {"<iframe><p>", "<iframe>\n  \"<p>\"\n"},
      {"<svg><style>a<g>c</g></style>", "<svg svg>\n  <svg style>\n    \"a\"\n    <svg g>\n      \"c\"\n"},
  });
}

// Start tags can close open elements: div ends an open p, li ends the previous li, and h2 ends h1.
// An inner list shields the outer item, so <li>a<ul><li>b nests.
TEST(HtmlTree, ImpliedEndsAndBlocks) {
  // A second form is ignored while one is open, and </form> does not close a div opened inside it,
  // so "a" and "b" join in that div. Template content is dropped up to the matching end tag:
  // nested templates are counted, and a </template> inside script text does not count.
  run_body_cases({
      {"<p>x<div>y", "<p>\n  \"x\"\n<div>\n  \"y\"\n"},
      {"<p>x<span>y", "<p>\n  \"x\"\n  <span>\n    \"y\"\n"},
      {"<p>x<center>y", "<p>\n  \"x\"\n  <center>\n    \"y\"\n"},
      {"<ul><li>a<li>b</ul>", "<ul>\n  <li>\n    \"a\"\n  <li>\n    \"b\"\n"},
      {"<li>a<ul><li>b", "<li>\n  \"a\"\n  <ul>\n    <li>\n      \"b\"\n"},
      {"<dl><dt>a<dd>b<dt>c", "<dl>\n  <dt>\n    \"a\"\n  <dd>\n    \"b\"\n  <dt>\n    \"c\"\n"},
      {"<h1>a<h2>b", "<h1>\n  \"a\"\n<h2>\n  \"b\"\n"},
      {"<h1>a</h3>b", "<h1>\n  \"a\"\n\"b\"\n"},
      {"</p>", "<p>\n"},
      {"</br>", "<br>\n"},
      {"<button>a<button>b", "<button>\n  \"a\"\n<button>\n  \"b\"\n"},
      {"<ruby>a<rt>b<rp>c", "<ruby>\n  \"a\"\n  <rt>\n    \"b\"\n  <rp>\n    \"c\"\n"},
      {"<image src=x>", "<img src=\"x\">\n"},
      {"<form id=a><form id=b></form>x", "<form id=\"a\">\n\"x\"\n"},
      {"<div><form>a</div>b</form>c", "<div>\n  <form>\n    \"a\"\n\"bc\"\n"},
      {"<form><div>a</form>b", "<form>\n  <div>\n    \"ab\"\n"},
      {"</body>x", "\"x\"\n"},
      {"</html>x", "\"x\"\n"},
      {"<div><template><p>x</p><template></template></template><i>",
       "<div>\n  <template>\n  <i>\n"},
      {"<div><template><b>x</b></template>y</div>", "<div>\n  <template>\n  \"y\"\n"},
      {"<div><template><script>'</template>'</script></template>z",
       "<div>\n  <template>\n  \"z\"\n"},
      {"<div><span>a</div>b", "<div>\n  <span>\n    \"a\"\n\"b\"\n"},
  });
}

// Formatting elements do not wrap blocks. When a block starts, the open ones are closed and
// copied, attributes included, inside it just before the next content.
TEST(HtmlTree, FormattingRecreation) {
  // In <b><i>x</b>y the end tag closes both elements but removes just b from those to be copied,
  // so y gets a new i. A second <a> or <nobr> ends the first. An open b carries over from cell to
  // cell but not out of the table.
  run_body_cases({
      {"<b>x<div>y", "<b>\n  \"x\"\n<div>\n  <b>\n    \"y\"\n"},
      {"<b><i>x</b>y", "<b>\n  <i>\n    \"x\"\n<i>\n  \"y\"\n"},
      {"<p><b>x</p><p>y", "<p>\n  <b>\n    \"x\"\n<p>\n  <b>\n    \"y\"\n"},
      {"<a href=1>x<a href=2>y", "<a href=\"1\">\n  \"x\"\n<a href=\"2\">\n  \"y\"\n"},
      {"<nobr>a<nobr>b", "<nobr>\n  \"a\"\n<nobr>\n  \"b\"\n"},
      {"<b class=k>x</b>y", "<b class=\"k\">\n  \"x\"\n\"y\"\n"},
      {"<table><tr><td><b>x</td><td>y",
       "<table>\n  <tbody>\n    <tr>\n      <td>\n        <b>\n          \"x\"\n      <td>\n        <b>\n"
       "          \"y\"\n"},
      {"<table><tr><td><b>x</table>y",
       "<table>\n  <tbody>\n    <tr>\n      <td>\n        <b>\n          \"x\"\n\"y\"\n"},
      {"<font color=red>a<p>b</font>c",
       "<font color=\"red\">\n  \"a\"\n<p>\n  <font color=\"red\">\n    \"b\"\n  \"c\"\n"},
  });
}

// Missing levels are filled in: a bare td gets tbody and tr, and a col gets a colgroup. Content
// that does not belong in a table moves in front of it, and pieces that meet there merge, so
// a<tr>b gives one text "ab".
TEST(HtmlTree, Tables) {
  // White space, including a no-break space, stays in the table, as do svg, form and hidden
  // inputs. The type is compared without regard to case but not trimmed, so ' hidden' is moved
  // out. A table directly inside a table ends the first one; inside a cell it nests. Row and cell
  // tags outside a table are ignored.
  run_body_cases({
      {"<table><tr><td>a</td></tr></table>", "<table>\n  <tbody>\n    <tr>\n      <td>\n        \"a\"\n"},
      {"<table><td>x", "<table>\n  <tbody>\n    <tr>\n      <td>\n        \"x\"\n"},
      {"<table><col>", "<table>\n  <colgroup>\n    <col>\n"},
      {"<table><colgroup><col><col></colgroup>",
       "<table>\n  <colgroup>\n    <col>\n    <col>\n"},
      {"<table><tr><td>a<td>b",
       "<table>\n  <tbody>\n    <tr>\n      <td>\n        \"a\"\n      <td>\n        \"b\"\n"},
      {"<table><tr><td>a<tr><td>b",
       "<table>\n  <tbody>\n    <tr>\n      <td>\n        \"a\"\n    <tr>\n      <td>\n        \"b\"\n"},
      {"<table><thead><tr><th>h<tbody><tr><td>d",
       "<table>\n  <thead>\n    <tr>\n      <th>\n        \"h\"\n  <tbody>\n    <tr>\n      <td>\n"
       "        \"d\"\n"},
      {"<table><caption>c<tr><td>d",
       "<table>\n  <caption>\n    \"c\"\n  <tbody>\n    <tr>\n      <td>\n        \"d\"\n"},
      {"<table>x<tr><td>y",
       "\"x\"\n<table>\n  <tbody>\n    <tr>\n      <td>\n        \"y\"\n"},
      {"<table>a<tr>b<td>c", "\"ab\"\n<table>\n  <tbody>\n    <tr>\n      <td>\n        \"c\"\n"},
      {"<table><div>a</div></table>", "<div>\n  \"a\"\n<table>\n"},
      {"<table><input type=hidden><input>", "<input>\n<table>\n  <input type=\"hidden\">\n"},
      {"<table><input type=HIDDEN ><input type=' hidden'>",
       "<input type=\" hidden\">\n<table>\n  <input type=\"HIDDEN\">\n"},
      {"<table><form><tr>", "<table>\n  <form>\n  <tbody>\n    <tr>\n"},
      {"<table><table>", "<table>\n<table>\n"},
      {"<table><tr><td><table>",
       "<table>\n  <tbody>\n    <tr>\n      <td>\n        <table>\n"},
      {"<td>x", "\"x\"\n"},
      {"<tr><col><caption>x", "\"x\"\n"},
      {"<table>&nbsp;</table>", "<table>\n  \"\xC2\xA0\"\n"},
      {"<table> <tr> </tr> </table>",
       "<table>\n  \" \"\n  <tbody>\n    <tr>\n      \" \"\n    \" \"\n"},
      {"<table><svg><circle/></svg></table>", "<table>\n  <svg svg>\n    <svg circle>\n"},
      {"<table><b>x</b></table>", "<b>\n  \"x\"\n<table>\n"},
      {"<div><table><tr><td>a</div>b",
       "<div>\n  <table>\n    <tbody>\n      <tr>\n        <td>\n          \"a\"\n\"b\"\n"},
  });
}

// Inside a select, a tag such as div is dropped but its text is kept. A nested <select> acts as
// the end tag, an input closes the select and follows it, and hr ends the open option but stays
// inside.
TEST(HtmlTree, Select) {
  run_body_cases({
      {"<select><div>x</div><option>a<option>b</select>",
       "<select>\n  \"x\"\n  <option>\n    \"a\"\n  <option>\n    \"b\"\n"},
      {"<select><optgroup><option>a<optgroup><option>b</select>",
       "<select>\n  <optgroup>\n    <option>\n      \"a\"\n  <optgroup>\n    <option>\n      \"b\"\n"},
      {"<select><option>a<select>b", "<select>\n  <option>\n    \"a\"\n\"b\"\n"},
      {"<select><option>a<input>", "<select>\n  <option>\n    \"a\"\n<input>\n"},
      {"<select><option>a</option>b</select>c",
       "<select>\n  <option>\n    \"a\"\n  \"b\"\n\"c\"\n"},
      {"<select><option>a<hr>b", "<select>\n  <option>\n    \"a\"\n  <hr>\n  \"b\"\n"},
      // The script end tag closes a script opened in a select, so the rest of
      // the document is not swallowed as script text.
      {"<select><script>s</script><option>a</select>b",
       "<select>\n  <script>\n    \"s\"\n  <option>\n    \"a\"\n\"b\"\n"},
  });
}

// Names are lowercased while reading, so svg elements and attributes need their mixed case
// restored (viewBox, linearGradient). For math, definitionURL stays lower case.
TEST(HtmlTree, ForeignContent) {
  // HTML tags such as p or div close the svg and continue outside it; font does so when it has a
  // color attribute. In foreignObject, desc, title, mi and ms, content is HTML again, so an svg
  // nested there is dumped without a prefix. A trailing slash does close a foreign element.
  run_body_cases({
      {"<svg viewbox='0 0 10 10'><lineargradient id='g'/></svg>",
       "<svg svg viewBox=\"0 0 10 10\">\n  <svg linearGradient id=\"g\">\n"},
      {"<svg><p>x</svg>", "<svg svg>\n<p>\n  \"x\"\n"},
      {"<svg><font>", "<svg svg>\n  <svg font>\n"},
      {"<svg><font color=red>", "<svg svg>\n<font color=\"red\">\n"},
      {"<svg><foreignObject><div>x</div></foreignObject></svg>",
       "<svg svg>\n  <svg foreignObject>\n    <div>\n      \"x\"\n"},
      {"<svg><foreignObject><svg>", "<svg svg>\n  <svg foreignObject>\n    <svg>\n"},
      {"<math><mi><b>x</b></mi></math>", "<math math>\n  <math mi>\n    <b>\n      \"x\"\n"},
      {"<math><mi><mglyph/></mi></math>", "<math math>\n  <math mi>\n    <math mglyph>\n"},
      {"<svg><title>a<b>c</b></title></svg>",
       "<svg svg>\n  <svg title>\n    \"a\"\n    <b>\n      \"c\"\n"},
      {"<svg><circle/><rect/></svg>", "<svg svg>\n  <svg circle>\n  <svg rect>\n"},
      {"<svg><circle><rect></svg>", "<svg svg>\n  <svg circle>\n    <svg rect>\n"},
      {"<math definitionURL=x>", "<math math definitionurl=\"x\">\n"},
      {"<svg><clippath CLIPPATHUNITS=u><fegaussianblur stddeviation=2>",
       "<svg svg>\n  <svg clipPath clipPathUnits=\"u\">\n    <svg feGaussianBlur stdDeviation=\"2\">\n"},
      {"<svg><g><desc><span>d</span></desc></g><text>t</text></svg>x",
       "<svg svg>\n  <svg g>\n    <svg desc>\n      <span>\n        \"d\"\n  <svg text>\n    \"t\"\n\"x\"\n"},
      {"<svg><g><div>x", "<svg svg>\n  <svg g>\n<div>\n  \"x\"\n"},
      {"<math><ms><math>", "<math math>\n  <math ms>\n    <math>\n"},
  });
}

// A frameset replaces the body as long as the body holds nothing but white space. After real text
// such as x the tag is ignored, and the frame goes into the body.
TEST(HtmlTree, Frameset) {
  // In the split row, the lone C2 byte is not white space, so the first frameset is refused. Once
  // A0 arrives, the two bytes form a no-break space and the second frameset is accepted.
  run_doc_cases({
      {"<frameset><frame></frameset>",
       "#document\n  <html>\n    <head>\n    <frameset>\n      <frame>\n"},
      {"<head></head> <frameset cols=2><frame>",
       "#document\n  <html>\n    <head>\n    \" \"\n    <frameset cols=\"2\">\n      <frame>\n"},
      {"x<frameset><frame>", "#document\n  <html>\n    <head>\n    <body>\n      \"x\"\n      <frame>\n"},
      // White space is judged on the body's whole text, also when its bytes
      // arrived in pieces around an earlier frameset tag.
      {"<body>\xC2<frameset></x>\xA0<frameset><frame>",
       "#document\n  <html>\n    <head>\n    <frameset>\n      <frame>\n"},
      // Content after the frameset's body end goes into the detached body.
      {"<frameset></frameset></html>x", "#document\n  <html>\n    <head>\n    <frameset>\n"},
  });
}

TEST(HtmlTree, AdjacentTextMergesAcrossPieces) {
  auto doc = miraloten::markup::parse_html_document("<p>a &amp; b < c <!--k--> d");
  // The reference and the stray "<" break the input into several pieces, yet one text node must
  // result. The comment node is a real boundary, so " d" starts a new text.
  EXPECT_EQ(body_dump("<p>a &amp; b < c <!--k--> d"), "<p>\n  \"a & b < c \"\n  <!-- k -->\n  \" d\"\n");
}

}  // namespace
