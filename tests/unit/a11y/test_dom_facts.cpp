/*
 * Checks the facts that collect_a11y_dom_facts draws from HTML, and the text helpers beneath it.
 * Handwritten markup comes first, with counts that can be worked out by hand. Random markup
 * follows, where a slower reading built on selector queries serves as the reference and both must
 * agree on caption similarity and generic link texts. The last test puts a CPU time limit on
 * deeply nested documents, so that work repeated at each level shows up as a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "a11y/dom_facts.h"
#include "markup/dom_query.h"
#include "markup/html_parser.h"
#include "time_bound.h"

using namespace miraloten::a11y;

namespace {

namespace mq = miraloten;

// Pieces are joined blindly, so tags come out unbalanced and the parser has to settle the tree.
// The modulo gives 0 to max_pieces - 1 pieces, at most 19 for a limit of 20, and max_pieces must
// not be 0.
std::string random_markup(std::mt19937& rng, const std::vector<std::string>& pieces, size_t max_pieces) {
  std::string html;
  for (size_t k = rng() % max_pieces; k > 0; --k) html += pieces[rng() % pieces.size()];
  return html;
}

// The plain reading of the figure facts: per figure, query its captions and
// images and read their texts whole.
double plain_caption_similarity(const std::string& html, uint64_t& redundant) {
  auto doc = mq::markup::parse_html_document(html);
  double best = 0;
  redundant = 0;
  auto figures = mq::markup::query_selector_all(doc, "figure");
  for (auto& figure : *figures) {
    // One set for the whole figure: captions are split into words one by one and then pooled, so
    // the end of one caption never joins the start of the next.
    std::set<std::string> caption;
    bool has_caption = false;
    // The query takes in descendants at every depth, so an outer figure also sees the captions and
    // images of figures nested in it.
    auto captions = mq::markup::query_selector_all(figure, "figcaption");
    for (auto& c : *captions) {
      std::string text;
      mq::markup::DomNode::text_content(*c, text);
      // Text other than blanks makes a caption, even when it yields no words: "?!" counts here and
      // leads to a similarity of 0.
      has_caption = has_caption || !trim_text(text).empty();
      for (auto& w : alnum_word_set(text)) caption.insert(w);
    }
    std::string longest;
    size_t longest_len = 0;
    int informative = 0;
    auto images = mq::markup::query_selector_all(figure, "img, svg");
    for (auto& img : *images) {
      auto alt = mq::markup::get_attribute(img->attributes(), "alt");
      // An alt that is present but empty marks a decorative image, which is passed over. A missing
      // alt still makes the image informative, though it adds no text.
      if (alt && alt->empty()) continue;
      ++informative;
      std::string collapsed = alt ? collapse_whitespace(*alt) : "";
      size_t len = 0;
      // Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
      // left out, so "é" adds 1.
      for (char ch : collapsed) len += ((unsigned char)ch & 0xC0) != 0x80;
      // With >= the last of several equally long texts is taken. The collector must break ties the
      // same way, or the random comparison fails.
      if (!collapsed.empty() && len >= longest_len) longest = collapsed, longest_len = len;
    }
    // Without an informative image, a text for it and a caption there is nothing to compare, and
    // the figure leaves both results as they are.
    if (!informative || longest.empty() || !has_caption) continue;
    std::vector<std::string> alt = alnum_word_set(longest);
    size_t common = 0;
    for (auto& w : alt) common += caption.count(w);
    // Shared words over distinct words of both sides. For "A red car" and "The red car" two are
    // shared, so 2 / (3 + 3 - 2) = 0.5. The check for empty sets avoids 0 / 0.
    double s = alt.empty() || caption.empty() ? 0.0 : double(common) / double(alt.size() + caption.size() - common);
    best = std::max(best, s);
    // This 0.8 has to equal figure_caption_redundancy_threshold, or the two redundancy counts
    // drift apart.
    redundant += s >= 0.8;
  }
  return best;
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

}  // namespace

TEST(A11yTextTests, TrimCollapseAndFlags) {
  // Trimming covers Unicode blanks such as U+3000 and the no-break space, and leaves the blank
  // inside the text alone.
  EXPECT_EQ(trim_text("\u3000 a b\u00a0\n"), "a b");
  // A run that mixes plain and Unicode blanks becomes one plain space, and runs at either end
  // vanish.
  EXPECT_EQ(collapse_whitespace("  Read \u2003 More\n"), "Read More");
  EXPECT_EQ(collapse_whitespace(" \t "), "");
  for (const char* v : {" TRUE ", "1", "on", "Yes"}) EXPECT_TRUE(is_aria_true(v)) << v;
  for (const char* v : {"false", "2", "", "truthy"}) EXPECT_FALSE(is_aria_true(v)) << v;
  // Blank text and the usual words for "no" mean valid; other values, such as "grammar", mean
  // invalid.
  for (const char* v : {"FALSE", "  ", "0", "off", "no"}) EXPECT_FALSE(is_aria_invalid_value(v)) << v;
  for (const char* v : {"grammar", "true", "yes"}) EXPECT_TRUE(is_aria_invalid_value(v)) << v;
}

TEST(A11yTextTests, TabindexAndLanguageTags) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {{"+5", 5},       {"007", 7},         {"-0", 0},          {" -1 ", -1},
               {"2147483647", 2147483647},          {"-2147483648", INT32_MIN},
               {"2147483648", std::nullopt},        {"99999999999999999999", std::nullopt},
               {"1.5", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt}, {"+-1", std::nullopt}};
  // The limits are those of int32_t: 2147483647 parses, and 2147483648 gives no value instead of
  // wrapping. The twenty-digit number would not fit 64 bits either.
  for (const Case& c : cases) EXPECT_EQ(parse_tabindex(c.text), c.value) << c.text;
  // The check looks at the shape only, so an empty part inside and an eleven-letter tag pass. An
  // underscore, an inner blank or a hyphen at either end fails.
  for (const char* v : {"en--US", "x", "abcdefghijk", " fr-CA "}) EXPECT_TRUE(is_valid_lang_tag(v)) << v;
  for (const char* v : {"en_US", "-en", "en-", "fr ca", "", "  "}) EXPECT_FALSE(is_valid_lang_tag(v)) << v;
}

TEST(A11yTextTests, WordSetsAndSimilarity) {
  // Words are runs of ASCII letters and digits after lowercasing. The é ends a word, so both
  // spellings of the café give "caf", which is listed once, in sorted order.
  EXPECT_EQ(alnum_word_set("Café au lait, CAFÉ!"), (std::vector<std::string>{"au", "caf", "lait"}));
  EXPECT_EQ(alnum_word_set("\u212Aelvin"), (std::vector<std::string>{"kelvin"}));  // Kelvin sign lowercases to k
  EXPECT_DOUBLE_EQ(alt_caption_similarity("A red car", "The red car"), 0.5);
  EXPECT_DOUBLE_EQ(alt_caption_similarity("red car", "car, RED"), 1.0);
  // Without words on either side the result is 0, not 1 and not NaN.
  EXPECT_DOUBLE_EQ(alt_caption_similarity("?!", "?!"), 0.0);
}

TEST(A11yDomFacts, EmptyDocument) {
  A11yDomFacts f = collect_a11y_dom_facts("");
  // A missing title is reported as empty text, whereas a missing language is reported as no value
  // at all.
  EXPECT_EQ(f.observed_title, "");
  EXPECT_FALSE(f.observed_lang);
  EXPECT_EQ(f.main_count, 0u);
  EXPECT_TRUE(f.duplicate_ids.empty() && f.missing_idrefs.empty() && f.tables.empty());
  EXPECT_FALSE(f.css_linked);
  // The budget and the threshold travel with the facts, so they are set even when the document has
  // no figures.
  EXPECT_EQ(f.figure_alt_length_budget, 150u);
  EXPECT_DOUBLE_EQ(f.figure_caption_redundancy_threshold, 0.8);
}

TEST(A11yDomFacts, DocumentTitleLanguageAndIds) {
  A11yDomFacts f = collect_a11y_dom_facts(
      "<html lang='  '><head><title>  Report\n Q3 </title></head><body>"
      "<main id='a'></main><p id=' b'></p><p id='a'></p><p id='b'></p><main id='a'>x</main><p id='A'></p>"
      "<p aria-labelledby='x  ghost' aria-describedby='ghost'></p><span id='x'></span></body></html>");
  // The title is trimmed at its ends but not collapsed: the line break inside it stays.
  EXPECT_EQ(f.observed_title, "Report\n Q3");
  // A lang attribute of blanks counts as absent.
  EXPECT_FALSE(f.observed_lang);
  EXPECT_EQ(f.main_count, 2u);
  // Ids are trimmed but keep their case: " b" and "b" clash, "A" and "a" do not. An id used three
  // times is listed once.
  EXPECT_EQ(f.duplicate_ids, (std::vector<std::string>{"a", "b"}));
  // The span with id x comes after the reference to it and still resolves, so references can be
  // judged only once the ids of the whole document are known. The missing ghost is reported once
  // per attribute.
  ASSERT_EQ(f.missing_idrefs.size(), 2u);
  EXPECT_EQ(f.missing_idrefs[0].attr, "aria-labelledby");
  EXPECT_EQ(f.missing_idrefs[0].target_id, "ghost");
  EXPECT_EQ(f.missing_idrefs[1].attr, "aria-describedby");
  EXPECT_EQ(f.body_text, "x");
}

TEST(A11yDomFacts, WalkCounters) {
  A11yDomFacts f = collect_a11y_dom_facts(
      "<html lang='en'><head><meta http-equiv=' Refresh '><meta http-equiv='refresh-ish'>"
      "<link rel='Alternate StyleSheet' href=' a.css '><link rel='stylesheet' href=''></head><body>"
      "<div rel='stylesheet' href='b.css'></div>"
      "<span lang='fr'></span><span lang='fr_CA'></span><span lang=''></span>"
      "<p tabindex='0'></p><p tabindex='1'></p><p tabindex='abc'></p><p tabindex=''></p><p tabindex='-1'></p>"
      "<nav role='navigation banner'></nav><a role='link'>x</a>"
      "<button onclick='f()'>b</button><div onclick='f()' onkeydown='g()'></div><div onclick='f()'></div>"
      "<a href='#' onclick='f()'>go</a><a href='  ' onclick='f()'>static</a>"
      "<h2><img alt='Chart'></h2><h3> x </h3><label> </label><p aria-label=' '></p>"
      "<section role='region'></section><section role='region' aria-labelledby='t'></section>"
      "<section role='region main'></section>"
      "<input disabled aria-disabled='true' required aria-required='yes'><input type='checkbox' checked "
      "aria-checked='true'><select><option selected aria-selected='1'>o</option></select>"
      "<script></script><iframe></iframe><object></object><video autoplay></video><marquee>m</marquee>"
      "<p one='1' on='2' data-mq-a11y-signature-status='x'></p></body></html>");
  EXPECT_EQ(f.observed_lang, "en");
  // The value is trimmed and compared as a whole without regard to case, so "refresh-ish" does not
  // count.
  EXPECT_EQ(f.meta_refresh_count, 1u);
  // One stylesheet token among several in rel is enough, on whatever element it stands, hence the
  // div. The href is trimmed, and an empty one is dropped.
  EXPECT_EQ(f.stylesheet_hrefs, (std::vector<std::string>{"a.css", "b.css"}));
  EXPECT_TRUE(f.css_linked);
  // The lang of the html element is the document's own and is not counted among the parts.
  EXPECT_EQ(f.part_lang_attr_count, 3u);
  // The underscore in fr_CA and the empty value are the two invalid ones.
  EXPECT_EQ(f.invalid_part_lang_attr_count, 2u);
  EXPECT_EQ(f.tabindex_attr_count, 5u);
  EXPECT_EQ(f.positive_tabindex_count, 1u);
  // "abc" and the empty value; -1 is a valid number and merely not positive.
  EXPECT_EQ(f.invalid_tabindex_count, 2u);
  EXPECT_EQ(f.redundant_role_native_count, 1u);
  EXPECT_EQ(f.custom_click_handler_count, 3u);  // two divs and the a with a blank href
  // The div that also has onkeydown drops out, which leaves the other div and the link with a
  // blank href.
  EXPECT_EQ(f.pointer_only_click_handler_count, 2u);
  EXPECT_EQ(f.empty_heading_count, 1u);
  EXPECT_EQ(f.empty_label_count, 1u);
  EXPECT_EQ(f.empty_aria_label_count, 1u);
  // An aria-labelledby attribute suffices here although no element has the id t, and a role of two
  // tokens is not taken as region.
  EXPECT_EQ(f.unlabeled_region_count, 1u);
  // One each for disabled, required, checked and selected; "true", "yes" and "1" are all read as
  // true.
  EXPECT_EQ(f.redundant_state_native_count, 4u);
  EXPECT_EQ(f.script_element_count, 1u);
  EXPECT_EQ(f.embedded_active_content_count, 2u);
  EXPECT_EQ(f.autoplay_media_count, 1u);
  EXPECT_EQ(f.blink_marquee_count, 1u);
  // onclick x5, onkeydown, "one"; "on" is too short.
  EXPECT_EQ(f.inline_event_handler_attr_count, 7u);
  EXPECT_EQ(f.signature_semantic_count, 1u);
}

TEST(A11yDomFacts, ImagesAndLinks) {
  A11yDomFacts f = collect_a11y_dom_facts(
      "<body><img alt=''><img alt='  '><img alt=' ' title='Logo'><img role='presentation' alt='Logo'>"
      "<img aria-label='Named' alt=''><img aria-hidden='true' aria-label='x'><img alt='ok'><svg></svg>"
      "<a href='x'>  Read   <b>More</b> </a><a href='x'>Read more here</a><a href='x'>read<b>more</b></a>"
      "<a href='x' aria-label='Close'>here</a><a href='x'> <img alt='icon'> </a><a href='y'>"
      "<!-- c -->Click</a> <a>here</a><a href='z'>lear<i>n</i>\n<b>more</b></a></body>");
  EXPECT_EQ(f.image_count, 9u);
  EXPECT_EQ(f.image_missing_alt_count, 2u);  // the blank alt and the bare svg
  EXPECT_EQ(f.image_title_only_count, 1u);
  // Images declared decorative that are named all the same: the presentation role with an alt, an
  // aria-label beside an empty alt, and aria-hidden with an aria-label.
  EXPECT_EQ(f.image_semantic_conflict_count, 3u);
  // Eight a elements, of which the one without an href is no link.
  EXPECT_EQ(f.link_count, 7u);
  EXPECT_EQ(f.unnamed_link_count, 1u);
  // The text "read<b>more</b>" has no blank between the words, reads "readmore" and is not
  // generic; "Read more here" is longer than the phrase and does not match either.
  EXPECT_EQ(f.generic_link_text_count, 3u);  // "read more", "here" (named), "learn more"
}

TEST(A11yDomFacts, FormsLabelsAndErrors) {
  A11yDomFacts f = collect_a11y_dom_facts(
      "<body><label>Name <span><input></span></label><input aria-label='Name'><label for=' n '>N</label>"
      "<input id='n'><input title='t' placeholder='p'><input type='HIDDEN'><textarea></textarea>"
      "<label for='m'>M</label><select id='m'></select>"
      "<input aria-label='a' aria-invalid='true' aria-describedby='help err'><p id='err'></p>"
      "<input aria-label='b' aria-invalid='grammar' aria-describedby='nothing' aria-errormessage='also-nothing'>"
      "<input aria-label='c' aria-invalid='false'></body>");
  // The hidden input is left out, whatever the case of its type. The label for ' n ' still finds
  // its input because the value is trimmed.
  EXPECT_EQ(f.form_control_count, 9u);
  EXPECT_EQ(f.unlabeled_form_control_count, 2u);  // title/placeholder only, textarea
  EXPECT_EQ(f.invalid_form_control_count, 2u);
  // One existing target is enough: "help" is missing but "err" is there, even though it is empty.
  // The control marked "grammar" points at nothing that exists.
  EXPECT_EQ(f.unidentified_error_form_control_count, 1u);
}

TEST(A11yDomFacts, TablesFiguresAndDescriptionLists) {
  // The lengths sit around the budget of 150. The second text has 120 characters and stays below
  // it, while the first exceeds it by one.
  std::string alt151 = repeat("a", 151), alt120 = repeat("b ", 60);
  A11yDomFacts f = collect_a11y_dom_facts(
      "<body><table><caption>c</caption><tr><th scope='col'>a</th><th>b</th><th>c</th></tr>"
      "<tr><td><table><tr><th>n</th></tr></table></td></tr></table>"
      "<figure><img alt=''><figcaption>Only decoration</figcaption></figure>"
      "<figure><img><figcaption> </figcaption></figure>"
      "<figure><img alt='A red car'><figcaption>The red car</figcaption></figure>"
      "<figure><img alt='Quarterly revenue chart'><img alt='Chart'><figcaption>Quarterly revenue chart."
      "</figcaption></figure>"
      "<figure><img alt='" +
      alt120 + "'></figure><figure><svg aria-label='s'></svg><img alt='" + alt151 +
      "'></figure>"
      "<div><dl><dt>1<dt>2<dd>1<dd>2</dl><dl><dt>1<dt>2<dd>1<dd>2</dl><dl><dt>1<dt>2<dd>1<dd>2</dl></div>"
      "<div><dl><dt>1<dt>2<dd>1<dd>2</dl>\n<dl><dt>1<dt>2<dd>1<dd>2</dl>\n<dl><dt>1<dt>2<dd>1<dd>2</dl></div>"
      "<div><dl><dt>1<dt>2<dd>1<dd>2</dl><dl><dt>1<dt>2<dt>3<dd>1<dd>2<dd>3</dl><dl><dt>1<dt>2<dd>1<dd>2</dl>"
      "</div></body>");
  ASSERT_EQ(f.tables.size(), 2u);
  EXPECT_EQ(f.tables[0].th_count, 4u);  // the nested table's th counts for both
  EXPECT_EQ(f.tables[0].th_scope_count, 1u);
  EXPECT_TRUE(f.tables[0].has_caption);
  EXPECT_EQ(f.tables[1].th_count, 1u);
  EXPECT_FALSE(f.tables[1].has_caption);

  // Counts figures, not images: the one with nothing but an empty alt is left out, and the two
  // that hold two images count once each.
  EXPECT_EQ(f.figure_informative_count, 5u);
  EXPECT_EQ(f.figure_missing_effective_text_count, 1u);
  EXPECT_EQ(f.figure_max_alt_len, 151u);
  EXPECT_EQ(f.figure_alt_over_budget_count, 1u);
  EXPECT_DOUBLE_EQ(f.figure_max_caption_similarity, 1.0);
  // The revenue figure compares its longest alt with the caption and reaches 1.0. The red car
  // figure stays at 0.5, under the threshold.
  EXPECT_EQ(f.figure_caption_redundancy_count, 1u);

  EXPECT_EQ(f.dl_block_count, 9u);
  // A run of three adjacent lists counts 2. The line breaks between the lists of the second div
  // are text nodes and end the run, so that div adds 0.
  EXPECT_EQ(f.dl_fragmentation_count, 4u);      // 2 + 0 + 2
  EXPECT_EQ(f.dl_group_consistency_count, 2u);  // the run with a large dl adds nothing
}

TEST(A11yDomFacts, CaptionWordsAcrossTextNodesAndNestedCaptions) {
  struct Case {
    std::string html;
    double similarity;
  } cases[] = {
      // A word split over two text nodes of one caption is one word.
      {"<figure><img alt='Revenue chart'><figcaption>Rev<b>enue</b> chart</figcaption></figure>", 1.0},
      // Two captions never join their words: {ab, cd} against {abcd}.
      {"<figure><img alt='abcd'><figcaption>ab</figcaption><figcaption>cd</figcaption></figure>", 0.0},
      {"<figure><img alt='ab cd'><figcaption>ab</figcaption>x<figcaption>cd</figcaption></figure>", 1.0},
      // A caption inside a caption: the outer reads "outerinner", the inner "inner".
      {"<figure><img alt='inner outerinner'><figcaption>outer<figcaption>inner</figcaption></figcaption></figure>", 1.0},
      {"<figure><img alt='outerinner'><figcaption>outer<figcaption>inner</figcaption></figcaption></figure>", 0.5},
      // An inner figure sees only its own caption.
      {"<figure><img alt='big words here'><figcaption>big</figcaption><figure><img alt='x y'>"
       "<figcaption>x y</figcaption></figure></figure>",
       1.0},
  };
  // The fact is the maximum over the figures of a document, so in the last case the inner figure's
  // 1.0 hides the outer one's 0.2. The check after this loop brings the outer value to light.
  for (const Case& c : cases)
    EXPECT_NEAR(collect_a11y_dom_facts(c.html).figure_max_caption_similarity, c.similarity, 1e-12) << c.html;
  // The outer figure of the last case: alt "big words here" (longest) against
  // {big, x, y}: 1 / 5.
  A11yDomFacts f = collect_a11y_dom_facts(
      "<figure><img alt='big words here'><figcaption>big</figcaption><figure><img alt='z'>"
      "<figcaption>x y</figcaption></figure></figure>");
  EXPECT_NEAR(f.figure_max_caption_similarity, 0.2, 1e-12);
}

TEST(A11yDomFacts, FiguresAndLinkTextsMatchAPlainReading) {
  // The seed is fixed and the generator's sequence is set by the standard, so a failure comes back
  // on each run; the message carries the markup.
  std::mt19937 rng(77);
  const std::vector<std::string> figure_pieces = {
      "<figure>", "</figure>", "<figcaption>", "</figcaption>", "<img alt='ab cd'>", "<img alt='ab'>",
      "<img alt='cd ef ab'>", "<img>", "<img alt=''>", "ab", "cd", " ", "ef", "<b>", "</b>", "x", "A<i>B</i>"};
  for (int i = 0; i < 3000; ++i) {
    std::string html = random_markup(rng, figure_pieces, 20);
    uint64_t redundant = 0;
    double similarity = plain_caption_similarity(html, redundant);
    A11yDomFacts f = collect_a11y_dom_facts(html);
    ASSERT_NEAR(f.figure_max_caption_similarity, similarity, 1e-12) << html;
    ASSERT_EQ(f.figure_caption_redundancy_count, redundant) << html;
  }
  // Words are cut into pieces such as "r" and "ead", and comments, tags and a no-break space can
  // fall between them. A link's text must come out right across such node borders.
  const std::vector<std::string> link_pieces = {"<a href='x'>", "</a>", "<span>", "</span>", "here", "Read", " ", "more",
                                                "\n", "<!--c-->", "click", "more...", "<b>", "</b>", "learn",
                                                "\u00a0", "<img alt='x'>", "r", "ead", "mo", "re"};
  for (int i = 0; i < 3000; ++i) {
    std::string html = random_markup(rng, link_pieces, 16);
    auto doc = mq::markup::parse_html_document(html);
    // The one opening a tag among the pieces has an href, so selecting by tag name finds the same
    // elements that the collector counts as links.
    auto links = mq::markup::query_selector_all(doc, "a");
    uint64_t generic = 0;
    for (auto& a : *links) {
      std::string text;
      mq::markup::DomNode::text_content(*a, text);
      std::string words = collapse_whitespace(text);
      // Lowercases ASCII by hand, so the locale plays no part and the bytes of the no-break space
      // are not touched.
      std::transform(words.begin(), words.end(), words.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
      // The whole text must equal a phrase. This list has to stay in step with the collector's,
      // and since the phrases differ, a link adds at most 1.
      for (const char* g : {"here", "more", "more...", "read more", "click here", "learn more"}) generic += words == g;
    }
    ASSERT_EQ(collect_a11y_dom_facts(html).generic_link_text_count, generic) << html;
  }
}

TEST(A11yDomFacts, DeepNestingStaysLinear) {
  const size_t n = 10000;
  // Most documents open the same elements 10000 times without closing them. Rescanning the subtree
  // or the ancestors at each level would take on the order of n * n = 100 million steps and
  // overrun the limit.
  std::vector<std::string> docs = {
      repeat("<table><tr><td>", n) + "<table><tr><th>x</th></tr></table>",
      repeat("<figure><figcaption>cap</figcaption>", n) + "<img alt='a cap'>",
      repeat("<dl><dt>t</dt><dd>", n),
      repeat("<label><span>", n) + "<input>",
      repeat("<a href='x'><span>", n) + "more",
      repeat("<div>", n) + "<figure><img alt='" + repeat("word ", 1000000) + "'><figcaption>word</figcaption></figure>",
      // Captions nested in captions around a long text, under a long alt.
      repeat("<figure><figcaption>", n) + repeat("w ", 500000) + "<img alt='" + repeat("a ", 200000) + "'>",
  };
  for (const std::string& doc : docs) {
    // CPU seconds: a busy machine (ctest -j beside the sanitizers) does not
    // count, though cores it shares still slow the work; 5 s in Release.
    const double seconds = seconds_taken([&] { (void)collect_a11y_dom_facts(doc); });
    // The message shows the first 40 characters only, because some of these documents are
    // megabytes long.
    EXPECT_LT(seconds, 1.25 * kTimeScale) << doc.substr(0, 40);
  }
}
