/*
 * Checks how pages are found, how they inherit attributes, how their content streams are joined
 * and how content is split into operations. The documents are built in memory from object texts,
 * without a file or cross-reference table, so that a broken tree can be written down directly. The
 * small helpers reduce a result to page numbers or to one string, with failures marked by "ERR ".
 * Several tests sit on both sides of a limit, so a change of a limit by one shows up here.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "pdfread/pages.h"

using namespace pdftest;

namespace {

// A document from "number: object text" pairs, generation 0.
PdfDocument doc_of(std::initializer_list<std::pair<uint32_t, std::string>> objects,
                   std::string_view trailer = "<< /Root 1 0 R >>") {
  PdfDocument d;
  d.version = "1.7";
  // The trailer must be a dictionary, so it is read with parse_dictionary, and value() relies on
  // the text being valid. The highest object number is tracked by hand below, since no reader runs
  // here to set it.
  PdfLexer lx(bv(trailer), 0);
  d.trailer = lx.parse_dictionary(0).value();
  for (auto& [n, text] : objects) {
    d.objects[ObjectId{n, 0}] = obj(text);
    d.max_object_number = std::max(d.max_object_number, n);
  }
  return d;
}

std::vector<uint32_t> page_numbers(const PdfDocument& d) {
  std::vector<uint32_t> out;
  for (auto& [n, id] : collect_pdf_pages(d)) out.push_back(id.number);
  return out;
}

std::string content(const PdfDocument& d, uint32_t page, uint64_t limit = FILTER_OUTPUT_LIMIT) {
  auto r = page_content_bytes_limited(d, ObjectId{page, 0}, limit);
  return r.ok() ? str(*r) : "ERR " + r.error().to_string();
}

}  // namespace

TEST(PageTree, WalkOrderCyclesAndFallback) {
  // The walk starts at 2. It takes 3, enters 4, skips 2 as already visited and takes 5, whose Type
  // makes it a page although it has Kids, so 7 is not reached. Back in 2, the second 3 is a
  // repeat, the direct dictionary has no object number and 9 does not exist. 6 leads to page 8 but
  // is listed as 6.
  auto d = doc_of({{1, "<< /Pages 2 0 R >>"},
                   {2, "<< /Kids [3 0 R 4 0 R 3 0 R << /Type /Page >> 9 0 R 6 0 R] >>"},
                   {3, "<< /Type /Page >>"},
                   {4, "<< /Kids [2 0 R 5 0 R] >>"},
                   {5, "<< /Type /Page /Kids [7 0 R] >>"},
                   {6, "8 0 R"},
                   {7, "<< /Type /Page >>"},
                   {8, "<< /Type /Page >>"}});
  EXPECT_EQ(page_numbers(d), (std::vector<uint32_t>{3, 5, 6}));  // 6: the reference the parent gave

  // No Pages: every Page object in object-number order.
  auto scan = doc_of({{1, "<< /Type /Catalog >>"}, {9, "<< /Type /Page >>"}, {4, "<< /Type /Page >>"}});
  EXPECT_EQ(page_numbers(scan), (std::vector<uint32_t>{4, 9}));
  auto empty_catalog = doc_of({{1, "<< >>"}, {2, "<< /Type /Page >>"}});
  EXPECT_EQ(page_numbers(empty_catalog), (std::vector<uint32_t>{2}));
  auto no_root = doc_of({{2, "<< /Type /Page >>"}}, "<< >>");
  EXPECT_EQ(page_numbers(no_root), (std::vector<uint32_t>{2}));
  auto nothing = doc_of({{2, "<< /Type /Pages >>"}}, "<< >>");
  EXPECT_TRUE(collect_pdf_pages(nothing).empty());

  // A chain of 300 Pages nodes, each the only kid of the previous: no recursion trouble.
  PdfDocument deep;
  deep.trailer.set("Root", PdfObject(ObjectId{1, 0}));
  Dictionary cat;
  cat.set("Pages", PdfObject(ObjectId{2, 0}));
  deep.objects[{1, 0}] = PdfObject(cat);
  // This makes 200,000 nodes, 2 to 200001, so a walk that used a stack frame for each level would
  // be likely to exhaust the stack. The single page sits at the very end of the chain.
  for (uint32_t n = 2; n < 200002; ++n) {
    Dictionary node;
    node.set("Kids", PdfObject(PdfArray{PdfObject(ObjectId{n + 1, 0})}));
    deep.objects[{n, 0}] = PdfObject(node);
  }
  deep.objects[{200002, 0}] = obj("<< /Type /Page >>");
  EXPECT_EQ(page_numbers(deep), (std::vector<uint32_t>{200002}));
}

TEST(PageTree, InheritedAttributes) {
  auto d = doc_of({{1, "<< /MediaBox [0 0 10 20] /Resources 9 0 R >>"},
                   {2, "<< /Parent 1 0 R >>"},
                   {3, "<< /Parent 2 0 R /Type /Page >>"},
                   {4, "<< /Parent 4 0 R >>"},
                   {5, "<< /Parent 5 >>"},
                   {6, "<< /Type /Page >>"},
                   {7, "<< /Parent 99 0 R >>"},
                   {8, "<< /Parent 10 0 R >>"},
                   {10, "[1]"}});
  EXPECT_EQ(*inherited_media_box(d.objects, {3, 0}).value(), obj("[0 0 10 20]"));
  // The inherited value comes back as it is written, here a reference. It is not resolved, and
  // object 9 need not exist.
  EXPECT_EQ(*inherited_resources(d.objects, {3, 0}).value(), obj("9 0 R"));
  // Each failure has its own text: 4 is its own parent, 5 has a Parent that is no reference, 6 has
  // neither the key nor a Parent, 7 names an object that does not exist, and the parent of 8 is an
  // array.
  EXPECT_EQ(error_text(inherited_media_box(d.objects, {4, 0})), "PDF parse error: cycle in PDF page tree");
  EXPECT_EQ(error_text(inherited_media_box(d.objects, {5, 0})), "PDF object is not a reference");
  EXPECT_EQ(error_text(inherited_media_box(d.objects, {6, 0})), "PDF object is not a dictionary key");
  EXPECT_EQ(error_text(inherited_media_box(d.objects, {7, 0})), "missing PDF object 99 0");
  EXPECT_EQ(error_text(inherited_media_box(d.objects, {8, 0})), "PDF object is not a dictionary");

  // The page and 256 ancestors without the key: the limit when the last has a
  // Parent, the missing key when it has none.
  auto chain = [](bool last_has_parent) {
    ObjectTable t;
    // Node n names n + 1, so the path from 1 runs through 257 to 258, which alone has a MediaBox.
    // Starting at 2 saves one step, and that is enough to reach it. Without the last Parent the
    // path ends at 257.
    for (uint32_t n = 1; n <= 257; ++n) {
      Dictionary node;
      if (n < 257 || last_has_parent) node.set("Parent", PdfObject(ObjectId{n + 1, 0}));
      t[{n, 0}] = PdfObject(node);
    }
    t[{258, 0}] = obj("<< /MediaBox [0 0 1 1] >>");
    return t;
  };
  EXPECT_EQ(error_text(inherited_media_box(chain(true), {1, 0})),
            "PDF parse error: PDF page-tree inheritance limit exceeded");
  EXPECT_EQ(error_text(inherited_media_box(chain(false), {1, 0})), "PDF object is not a dictionary key");
  auto ok = chain(true);
  EXPECT_TRUE(inherited_media_box(ok, {2, 0}).ok());  // 256 dictionaries and the one with the key
}

TEST(PageContent, JoiningAndErrors) {
  PdfDocument d = doc_of({{1, "<< /Contents [4 0 R 5 0 R] >>"},
                          {2, "<< /Contents 6 0 R >>"},
                          {3, "<< /Contents [] >>"},
                          {7, "<< >>"},
                          {8, "<< /Contents 99 0 R >>"},
                          {9, "<< /Contents 5 >>"},
                          {10, "[1]"},
                          {11, "<< /Contents [4 0 R 12 0 R] >>"}});
  // Streams are added afterwards because doc_of parses plain object text. 4 lacks a final line
  // break and gets one, while 5 already ends with one, so page 1 reads "q\nQ\n". Page 2 goes
  // through a reference to an array and then a hex filter: 42 54 is "BT".
  d.objects[{4, 0}] = PdfObject(stream_of("<< >>", "q"));
  d.objects[{5, 0}] = PdfObject(stream_of("<< >>", "Q\n"));
  d.objects[{6, 0}] = obj("[13 0 R]");
  d.objects[{13, 0}] = PdfObject(stream_of("<< /Filter /AHx >>", "42 54>"));
  d.objects[{12, 0}] = PdfObject(stream_of("<< /Filter /DCTDecode >>", "x"));
  EXPECT_EQ(content(d, 1), "q\nQ\n");
  EXPECT_EQ(content(d, 2), "BT\n");
  EXPECT_EQ(content(d, 3), "");
  EXPECT_EQ(content(d, 7), "");
  EXPECT_EQ(content(d, 8), "ERR missing PDF object 99 0");
  EXPECT_EQ(content(d, 9), "ERR PDF object is not a content stream");
  EXPECT_EQ(content(d, 10), "ERR PDF object is not a dictionary");
  // One stream that cannot be decoded fails the whole page, even though 4 0 R before it is
  // readable.
  EXPECT_EQ(content(d, 11), "ERR unsupported PDF filter DCTDecode");
  EXPECT_EQ(content(d, 77), "ERR missing PDF object 77 0");

  // Nesting: 256 levels of arrays are read, one more fails.
  auto nested = [](int n) {
    PdfObject v(ObjectId{4, 0});
    for (int i = 0; i < n; ++i) v = PdfObject(PdfArray{v});
    return v;
  };
  // The reference in the middle counts as a step as well: 255 arrays and the reference make 256
  // and pass, and one more array fails.
  for (auto [levels, ok] : {std::pair{255, true}, std::pair{256, false}}) {
    PdfDocument n = d;
    Dictionary page;
    page.set("Contents", nested(levels));
    n.objects[{20, 0}] = PdfObject(page);
    EXPECT_EQ(content(n, 20), ok ? "q\n" : "ERR PDF parse error: content reference nesting limit exceeded")
        << levels;
  }
  // A reference loop in Contents is caught by the same limit.
  PdfDocument loop = doc_of({{1, "<< /Contents 2 0 R >>"}, {2, "3 0 R"}, {3, "2 0 R"}});
  EXPECT_EQ(content(loop, 1), "ERR PDF parse error: content reference nesting limit exceeded");
}

TEST(PageContent, JoinedContentIsCappedPerPage) {
  // Five references to one 10-byte stream join to 50 bytes (each ends on LF).
  PdfDocument d = doc_of({{1, "<< /Contents [2 0 R 2 0 R 2 0 R 2 0 R 2 0 R] >>"}});
  // The stream is 10 bytes with its line break, so five of them fill a limit of 50 exactly. The
  // limit is inclusive: 50 passes and 49 fails.
  d.objects[{2, 0}] = PdfObject(stream_of("<< >>", "0 0 m 1 l\n"));
  EXPECT_EQ(content(d, 1, 50).size(), 50u);
  EXPECT_EQ(content(d, 1, 49), "ERR PDF stream error: decoded stream exceeds safety limit");
  // The line break that ends a stream counts too.
  d.objects[{2, 0}] = PdfObject(stream_of("<< >>", "0 0 m 1 l"));
  EXPECT_EQ(content(d, 1, 50).size(), 50u);
  EXPECT_EQ(content(d, 1, 49), "ERR PDF stream error: decoded stream exceeds safety limit");
}

TEST(ContentTokens, Operations) {
  // true, false and null are operands, but only as whole tokens: truex becomes an operator of its
  // own. Operands gather until an operator takes them, which is why operands left over at the end
  // of input are an error below.
  auto ops = tokenize_content_stream(bv("q 1 0 0 1 5 5 cm /Tag << /MCID 3 >> BDC true false null ops truex Q %c\n"));
  ASSERT_TRUE(ops.ok()) << error_text(ops);
  ASSERT_EQ(ops->size(), 6u);
  EXPECT_EQ((*ops)[0].operator_, "q");
  EXPECT_EQ((*ops)[1].operator_, "cm");
  EXPECT_EQ((*ops)[1].operands.size(), 6u);
  EXPECT_EQ((*ops)[2].operator_, "BDC");
  EXPECT_EQ((*ops)[2].operands[1], obj("<< /MCID 3 >>"));
  EXPECT_EQ((*ops)[3].operator_, "ops");
  EXPECT_EQ((*ops)[3].operands, (std::vector<PdfObject>{PdfObject(true), PdfObject(false), PdfObject()}));
  EXPECT_EQ((*ops)[4].operator_, "truex");
  EXPECT_EQ((*ops)[5].operator_, "Q");
  EXPECT_TRUE(tokenize_content_stream(bv(""))->empty());
  EXPECT_EQ(error_text(tokenize_content_stream(bv("q 1 2 3"))), "PDF parse error: trailing PDF content operands");
  EXPECT_EQ(error_text(tokenize_content_stream(bv("q ) Q"))), "PDF parse error: invalid content token at byte 2");
  EXPECT_EQ(error_text(tokenize_content_stream(bv("q \xFF Q"))), "PDF parse error: non-UTF8 PDF content operator");
  EXPECT_EQ(error_text(tokenize_content_stream(bv("(abc"))), "PDF parse error: unterminated PDF literal string");

  // Inline images: a readable one passes through; an unreadable one is cut out.
  auto readable = tokenize_content_without_inline_images(bv("BI /W 1 ID 1 EI"));
  ASSERT_TRUE(readable.ok());
  EXPECT_EQ(readable->size(), 3u);
  auto cut = tokenize_content_without_inline_images(bv("q BI /W 1 /H 1 /BPC 8 /CS /G ID \xFF) EI Q"));
  ASSERT_TRUE(cut.ok()) << error_text(cut);
  ASSERT_EQ(cut->size(), 2u);
  EXPECT_EQ((*cut)[1].operator_, "Q");
  // EI not preceded by white space, or followed by a letter, does not end the image.
  auto inner = tokenize_content_without_inline_images(bv("BI ID )xEI )EIx ) EI Q"));
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->size(), 1u);
  // A BI without an ID is no image to cut, so the tokenizer's own error stands, with its offset in
  // the uncut input.
  EXPECT_EQ(error_text(tokenize_content_without_inline_images(bv("q BI ) Q"))),
            "PDF parse error: invalid content token at byte 5");
  EXPECT_EQ(error_text(tokenize_content_without_inline_images(bv("q ) Q"))),
            "PDF parse error: invalid content token at byte 2");
}

