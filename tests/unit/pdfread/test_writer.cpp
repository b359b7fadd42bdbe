/*
 * Turns PDF objects and whole documents into bytes and compares the result exactly, then checks
 * the steps that reshape a document before it is written: compression, pruning and renumbering.
 * Single objects go through serialize_pdf_object; documents go through build_pdf_file or
 * write_pdf_file, and one built file is read back with open_pdf_document to close the circle. The
 * reshaping steps change the document in place, so their tests look at its object table, trailer
 * and max_object_number afterwards. The tests share no document, and those that write to the
 * temporary directory use separate file names and remove them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "helpers.h"
#include "pdfread/reader.h"
#include "pdfread/writer.h"

using namespace pdftest;
using namespace std::string_literals;

namespace {

// An error becomes text starting with "ERR ", so one string comparison covers success and failure;
// bytes written before the error are dropped.
std::string ser(const PdfObject& o) {
  std::string b;
  auto r = serialize_pdf_object(b, o, 0);
  return r.ok() ? b : "ERR " + r.error().to_string();
}

}  // namespace

TEST(Serializer, Values) {
  // Reals are written without an exponent, with at most seven decimals and no trailing zeros.
  // 0.00390625 lies exactly between 0.0039062 and 0.0039063 and goes to the even digit;
  // -0.00000001 rounds to zero and loses its sign.
  struct Case {
    PdfObject object;
    // In literal strings, bytes with no short escape become three octal digits, so 0xE9 gives
    // \351. Dictionary keys come out sorted, and a stream's Length is taken from its data: 99
    // becomes 5 for "12345".
    std::string text;
  } cases[] = {
      {PdfObject(), "null"},
      {PdfObject(true), "true"},
      {PdfObject(int64_t(-9223372036854775807LL - 1)), "-9223372036854775808"},
      {PdfObject(0.5f), "0.5"},
      {PdfObject(2.0f), "2"},
      {PdfObject(0.1f), "0.1"},
      {PdfObject(1.0f / 3.0f), "0.3333333"},
      {PdfObject(-0.00000001f), "0"},
      {PdfObject(0.00390625f), "0.0039062"},
      {PdfObject(-0.0f), "0"},
      {PdfObject(1e20f), "100000002004087734272"},
      {PdfObject(-12.25f), "-12.25"},
      {PdfObject::string("a\n(\xE9"), "(a\\n\\(\\351)"},
      {PdfObject::string("a\n(\xE9", true), "<610A28E9>"},
      {PdfObject::string("\x00\x08\x09\x0C\x0D)\\\x7F\x1F"s), "(\\000\\b\\t\\f\\r\\)\\\\\\177\\037)"},
      {PdfObject::name("A B"), "/A#20B"},
      {PdfObject::name("1.5"), "/1.5"},
      {PdfObject::name("#%()/<>[]{}\x7F"), "/#23#25#28#29#2F#3C#3E#5B#5D#7B#7D#7F"},
      {PdfObject::name(""), "/"},
      {PdfObject(PdfArray{}), "[]"},
      {obj("[1 [2] /N]"), "[1 [2] /N]"},
      {PdfObject(Dictionary{}), "<<>>"},
      {obj("<< /Type /Page /Parent 3 0 R >>"), "<< /Parent 3 0 R /Type /Page >>"},
      {PdfObject(ObjectId{12, 0}), "12 0 R"},
      {PdfObject(stream_of("<< /Length 99 >>", "12345")), "<< /Length 5 >>\nstream\n12345\nendstream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ser(c.object), c.text);
  std::string inf;
  // PDF numbers have no spelling for infinity, so it is written as 0 to keep the output parseable.
  format_pdf_real(inf, std::numeric_limits<float>::infinity());
  EXPECT_EQ(inf, "0");
}

TEST(Serializer, DepthLimit) {
  PdfObject arrays{PdfArray{}};
  for (int i = 0; i < 256; ++i) arrays = PdfObject(PdfArray{arrays});  // 257 nested arrays
  // Each of the 257 arrays adds one opening and one closing bracket: 2 * 257 = 514 bytes.
  EXPECT_EQ(ser(arrays).size(), 514u);
  PdfObject deeper{PdfArray{arrays}};
  EXPECT_EQ(ser(deeper), "ERR PDF parse error: PDF serialization nesting limit exceeded");

  // Builds n dictionaries inside each other, the innermost holding the number 1. The limit falls
  // between 128 and 129, about half that for arrays, as if each dictionary took two levels.
  auto dicts = [](int n) {
    Dictionary inner;
    inner.set("A", PdfObject(1));
    PdfObject v(inner);
    for (int i = 1; i < n; ++i) {
      Dictionary d;
      d.set("A", v);
      v = PdfObject(d);
    }
    return v;
  };
  EXPECT_EQ(ser(dicts(128)).substr(0, 6), "<< /A ");
  EXPECT_EQ(ser(dicts(129)), "ERR PDF parse error: PDF serialization nesting limit exceeded");
}

TEST(FileWriter, LayoutTrailerAndErrors) {
  PdfDocument d;
  d.version = "1.7";
  d.objects[{1, 0}] = obj("<< /Type /Catalog >>");
  d.objects[{2, 0}] = obj("[1 2]");
  d.objects[{5, 0}] = PdfObject(stream_of("<< /Length 99 >>", "abcde"));
  // Added last but expected first in the file: objects are written in the order of their ids, not
  // of insertion.
  d.objects[{0, 0}] = PdfObject(7);
  // Keys that describe the old file's cross-reference data (Prev, W, XRefStm, DL) must not survive
  // into the new trailer, and Size must be worked out again: the highest number is 5, so 3 becomes
  // 6. Root and Info are kept.
  d.trailer = obj("<< /Root 1 0 R /Size 3 /Prev 10 /W [1 2 1] /XRefStm 4 /DL 5 /Info 9 0 R >>").as_dict()
                  ? *obj("<< /Root 1 0 R /Size 3 /Prev 10 /W [1 2 1] /XRefStm 4 /DL 5 /Info 9 0 R >>").as_dict()
                  : Dictionary();
  auto built = build_pdf_file(d);
  ASSERT_TRUE(built.ok());
  const std::string& f = *built;
  std::string expected_head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n0 0 obj\n7\nendobj\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  EXPECT_EQ(f.substr(0, expected_head.size()), expected_head);
  // "startxref" also ends in these letters, but it comes after the table, so the first match is
  // the table itself.
  size_t x = f.find("xref\n");
  ASSERT_NE(x, std::string::npos);
  size_t off1 = f.find("1 0 obj"), off2 = f.find("2 0 obj"), off5 = f.find("5 0 obj");
  // An entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a space
  // and a newline. The 21st byte holds the terminator from snprintf.
  char e1[21], e2[21], e5[21];
  std::snprintf(e1, sizeof e1, "%010zu 00000 n \n", off1);
  std::snprintf(e2, sizeof e2, "%010zu 00000 n \n", off2);
  std::snprintf(e5, sizeof e5, "%010zu 00000 n \n", off5);
  // Numbers 3 and 4 are unused, so object 5 starts a subsection of its own. Number 0 keeps the
  // free entry even though an object 0 was written, which is why reading back finds three objects
  // and not four.
  std::string expected_tail = "xref\n0 1\n0000000000 65535 f \n1 2\n"s + e1 + e2 + "5 1\n" + e5 +
                              "trailer\n<< /Info 9 0 R /Root 1 0 R /Size 6 >>\nstartxref\n" + std::to_string(x) +
                              "\n%%EOF\n";
  EXPECT_EQ(f.substr(x), expected_tail);
  EXPECT_NE(f.find("<< /Length 5 >>\nstream\nabcde\nendstream"), std::string::npos);
  // build_pdf_file sets this in the document passed to it; the test never did.
  EXPECT_EQ(d.max_object_number, 5u);

  // The written file reads back with the same objects.
  auto back = open_pdf_document(bv(f));
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_EQ(back->objects.size(), 3u);  // object 0 has no entry
  EXPECT_EQ(back->objects.at({2, 0}), obj("[1 2]"));
  EXPECT_EQ(str(back->objects.at({5, 0}).as_stream()->data), "abcde");

  PdfDocument two = d;
  two.objects[{5, 1}] = PdfObject(1);
  EXPECT_EQ(error_text(build_pdf_file(two)),
            "PDF parse error: multiple generations of object 5 cannot be written in one xref section");
  // The path is bad as well, yet the document's error is the one reported: the bytes are built
  // before the file is opened.
  EXPECT_EQ(error_text(write_pdf_file(two, "/nonexistent/dir/x.pdf")),
            "PDF parse error: multiple generations of object 5 cannot be written in one xref section");
  EXPECT_EQ(error_text(write_pdf_file(d, "/nonexistent/dir/x.pdf")),
            "I/O error: No such file or directory");

  std::string path = ::testing::TempDir() + "pdfread_writer_test.pdf";
  ASSERT_TRUE(write_pdf_file(d, path).ok());
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(disk, f);
  std::remove(path.c_str());
}

TEST(FileWriter, RefusesAPageTreeThatDoesNotReadBack) {
  // The catalog names a page tree that is missing: the reader finds the
  // page by its type, the written file's Root reaches none.
  PdfDocument d;
  d.version = "1.4";
  d.objects[{1, 0}] = obj("<< /Type /Catalog /Pages 2 0 R >>");
  d.objects[{3, 0}] = obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  d.trailer = *obj("<< /Root 1 0 R >>").as_dict();
  d.max_object_number = 3;
  std::string path = ::testing::TempDir() + "pdfread_writer_lost_pages.pdf";
  // A file left by an earlier run would make the check that nothing was written fail.
  std::remove(path.c_str());
  EXPECT_EQ(error_text(write_pdf_file(d, path)),
            "PDF parse error: written page tree does not read back (pages expected 1, read 0)");
  EXPECT_FALSE(std::ifstream(path).good());

  // With the missing node in place the catalog leads to the page, and the same document is
  // accepted.
  d.objects[{2, 0}] = obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  ASSERT_TRUE(write_pdf_file(d, path).ok());
  std::remove(path.c_str());
}

TEST(FileWriter, CompressionLeavesFilteredAndEmptyStreams) {
  PdfDocument d;
  // A Filter key counts even when its value is null. A thousand equal bytes would shrink well, so
  // unchanged data show that the stream was really passed over.
  d.objects[{1, 0}] = PdfObject(stream_of("<< /Filter null >>", std::string(1000, 'a')));
  d.objects[{2, 0}] = PdfObject(stream_of("<< >>", ""));
  d.objects[{3, 0}] = PdfObject(7);
  PdfDocument before = d;
  compress_stream_object_flate(d);  // nothing here needs the compressor
  EXPECT_EQ(d.objects, before.objects);
}

TEST(Closure, PrunesUnreachableObjects) {
  PdfDocument d;
  d.trailer.set("Root", PdfObject(ObjectId{1, 0}));
  d.objects[{1, 0}] = obj("<< /Next 2 0 R >>");
  // The reference back to object 1 closes a cycle that the walk must survive, and 99, which does
  // not exist, must be skipped without an error.
  d.objects[{2, 0}] = obj("[1 0 R 4 0 R 99 0 R]");
  d.objects[{3, 0}] = obj("<< /Orphan true >>");
  d.objects[{4, 0}] = PdfObject(stream_of("<< /Parent 5 0 R >>", "6 0 R"));
  d.objects[{5, 0}] = obj("<< >>");
  d.objects[{6, 0}] = obj("<< >>");
  d.max_object_number = 6;
  collect_reference_closure(d);
  std::vector<uint32_t> kept;
  for (auto& [id, o] : d.objects) kept.push_back(id.number);
  EXPECT_EQ(kept, (std::vector<uint32_t>{1, 2, 4, 5}));  // stream data are not scanned
  // Pruning leaves the highest number alone: it stays 6 although 5 is the highest object kept.
  EXPECT_EQ(d.max_object_number, 6u);

  PdfDocument none;
  none.trailer.set("Size", PdfObject(3));
  none.objects[{1, 0}] = obj("1");
  // This trailer holds no reference to start from, and then nothing is pruned, instead of
  // everything.
  collect_reference_closure(none);
  EXPECT_EQ(none.objects.size(), 1u);

  std::deque<ObjectId> queue;
  collect_object_references(obj("<< /B [3 0 R << /Z 4 0 R >>] /A 5 0 R >>"), queue);
  // Keys are visited in sorted order, so A gives 5 before B gives 3 and then the nested 4.
  EXPECT_EQ(queue, (std::deque<ObjectId>{{5, 0}, {3, 0}, {4, 0}}));
}

TEST(Renumbering, ConsecutiveFromFirst) {
  PdfDocument d;
  d.trailer.set("Root", PdfObject(ObjectId{7, 2}));
  d.trailer.set("Other", PdfObject(ObjectId{50, 0}));
  d.objects[{4, 0}] = obj("[7 2 R 9 0 R 50 0 R]");
  d.objects[{7, 2}] = PdfObject(stream_of("<< /R 4 0 R >>", "7 2 R"));
  d.objects[{9, 0}] = obj("<< /Self 9 0 R >>");
  // New numbers follow the old id order, and generations become 0: 4 turns into 1, 7 generation 2
  // into 2, and 9 into 3. References in objects, stream dictionaries and the trailer follow; a
  // reference to the missing 50 and the stream data stay as they are.
  renumber_objects(d, 1);
  EXPECT_EQ(d.objects.at({1, 0}), obj("[2 0 R 3 0 R 50 0 R]"));
  EXPECT_EQ(d.objects.at({2, 0}).as_stream()->dict, *obj("<< /R 1 0 R >>").as_dict());
  EXPECT_EQ(str(d.objects.at({2, 0}).as_stream()->data), "7 2 R");
  EXPECT_EQ(d.objects.at({3, 0}), obj("<< /Self 3 0 R >>"));
  EXPECT_EQ(*d.trailer.get("Root"), PdfObject(ObjectId{2, 0}));
  EXPECT_EQ(*d.trailer.get("Other"), PdfObject(ObjectId{50, 0}));
  EXPECT_EQ(d.max_object_number, 3u);

  PdfDocument empty;
  renumber_objects(empty, 10);
  // With no objects the highest number is one below the first, 10 - 1 = 9; a first number of 0
  // gives 0 instead of wrapping.
  EXPECT_EQ(empty.max_object_number, 9u);
  renumber_objects(empty, 0);
  EXPECT_EQ(empty.max_object_number, 0u);

  // The counter stops at the top instead of wrapping.
  PdfDocument top;
  top.objects[{1, 0}] = obj("1");
  top.objects[{2, 0}] = obj("2");
  renumber_objects(top, 0xFFFFFFFFu);
  EXPECT_EQ(top.objects.size(), 1u);
  EXPECT_EQ(top.objects.at({0xFFFFFFFFu, 0}), obj("2"));
  EXPECT_EQ(top.max_object_number, 0xFFFFFFFEu);
}
