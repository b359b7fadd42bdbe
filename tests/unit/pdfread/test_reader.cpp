/*
 * Checks the way from raw bytes to an open document: indirect objects, cross-reference tables and
 * streams, object streams, and the rescan that takes over when the tables are damaged. FileBuilder
 * writes a well-formed file and remembers each object's offset, and tests then patch the text at
 * those offsets, keeping its length so that the other offsets still hold. Fast paths are compared
 * with slow, plain ones on random token sequences. The last tests bound the running time on inputs
 * where repeated reading would grow with the square of the size.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <numeric>
#include <random>

#include "helpers.h"
#include "hostile.h"
#include "pdfread/reader.h"
#include "time_bound.h"

using namespace pdftest;
using namespace std::string_literals;

namespace {

std::string read_err(std::string_view data, uint64_t offset = 0, std::optional<uint64_t> forced = std::nullopt) {
  return error_text(parse_indirect_object(bv(data), offset, forced));
}

// Folds three outcomes into one string, so that a table of cases can list data and errors in the
// same column. With no forced length, the Length in the dictionary or a search for endstream
// decides where the data ends.
std::string stream_data(std::string_view data, std::optional<uint64_t> forced = std::nullopt) {
  auto r = parse_indirect_object(bv(data), 0, forced);
  if (!r.ok()) return "ERR " + r.error().to_string();
  const PdfStream* s = r->object.as_stream();
  return s ? str(s->data) : "NOT A STREAM";
}

// A file of numbered objects with a classic table; `body` maps number to the
// text between "obj" and "endobj".
struct FileBuilder {
  std::string head = "%PDF-1.7\n";
  std::map<uint32_t, std::string> body;
  // Filled by objects_only, which build calls, so it holds nothing useful until one of them has
  // run. The default head is 9 bytes long, which puts the first object at offset 9.
  std::map<uint32_t, uint64_t> offsets;

  std::string objects_only() {
    std::string out = head;
    for (auto& [n, b] : body) {
      offsets[n] = out.size();
      out += std::to_string(n) + " 0 obj\n" + b + "\nendobj\n";
    }
    return out;
  }
  std::string build(const std::string& trailer_extra = "") {
    std::string out = objects_only();
    uint64_t start = out.size();
    // Size is the highest object number plus one, and numbers missing from body get a free entry.
    // With bodies 1 and 3 the table has four rows, of which 0 and 2 are free. The empty case is
    // split off because rbegin() of an empty map must not be dereferenced.
    uint32_t size = body.empty() ? 1 : body.rbegin()->first + 1;
    out += "xref\n0 " + std::to_string(size) + "\n";
    for (uint32_t n = 0; n < size; ++n) {
      char line[32];
      if (offsets.count(n))
        std::snprintf(line, sizeof line, "%010llu 00000 n \n", (unsigned long long)offsets[n]);
      else
        std::snprintf(line, sizeof line, "0000000000 65535 f \n");
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer_extra + " >>\nstartxref\n" +
           std::to_string(start) + "\n%%EOF\n";
    return out;
  }
};

std::string open_err(std::string_view data) { return error_text(open_pdf_document(bv(data))); }

// Up to `max_pieces` random pieces, joined.
template <size_t N>
std::string token_soup(std::mt19937& rng, const char* const (&pieces)[N], int max_pieces) {
  std::string out;
  // Draws between 1 and max_pieces pieces. The generator is passed by reference so that successive
  // calls go on through its sequence; a copy would give the same text every round.
  int count = 1 + int(rng() % uint32_t(max_pieces));
  for (int k = 0; k < count; ++k) out += pieces[rng() % N];
  return out;
}

}  // namespace

// 18446744073709551615 is 2^64 - 1, the largest value accepted, and one more must fail instead of
// wrapping to 0. A plus sign is allowed, but it needs digits after it.
TEST(IndirectObjects, UnsignedTokens) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"17", "17"},
               {"+17", "17"},
               {"18446744073709551615", "18446744073709551615"},
               {"18446744073709551616", "ERR"},
               {"-1", "ERR"},
               {"+", "ERR"},
               {"", "ERR"},
               {"1.0", "ERR"},
               {"\xC3\xA9", "ERR"}};
  for (const auto& c : cases) {
    PdfLexer lx(bv(c.in), 0);
    auto r = read_unsigned_token(lx);
    EXPECT_EQ(r.ok() ? std::to_string(*r) : "ERR", c.out) << c.in;
    if (!r.ok()) {
      EXPECT_EQ(r.error().to_string(), "PDF parse error: expected unsigned PDF integer");
    }
  }
}

TEST(IndirectObjects, HeaderAndEndobj) {
  auto ok = parse_indirect_object(bv(" %c\n +7 3 obj (x) endobj tail"), 0, std::nullopt);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->number, 7u);
  EXPECT_EQ(ok->generation, 3u);
  // The end is the position just after endobj: the keyword covers bytes 18 to 23, so 24. The
  // rescan carries on from this position, so it must not include the tail.
  EXPECT_EQ(ok->end, 24u);
  EXPECT_EQ(read_err("-7 0 obj 1 endobj"), "PDF parse error: expected unsigned PDF integer");
  EXPECT_EQ(read_err("1 0 obj 1 endobj", 99), "PDF parse error: expected unsigned PDF integer");
  // The message gives the offset that was passed in, 0, not byte 2 where the header begins after
  // the spaces.
  EXPECT_EQ(read_err("  1 0 ob 1 endobj"), "PDF parse error: expected obj at byte 0");
  EXPECT_EQ(read_err("4294967296 0 obj 1 endobj"), "PDF parse error: object number outside range");
  EXPECT_EQ(read_err("1 65536 obj 1 endobj"), "PDF parse error: object generation outside range");
  EXPECT_EQ(read_err("1 0 obj 1 2"), "PDF parse error: object 1 0 is missing endobj");
  EXPECT_EQ(read_err("1 0 obj ["), "PDF parse error: unexpected end of PDF object");
  EXPECT_EQ(read_err("1 0 obj << >> streamx endstream endobj"), "PDF parse error: object 1 0 is missing endobj");
}

TEST(IndirectObjects, StreamDataBoundaries) {
  // After the stream keyword one line ending is skipped, but a space is data. Without a usable
  // Length (absent, real, negative or a reference) the data runs to an endstream that has white
  // space before it and endobj after it, less one line ending: "abc\n\n" keeps one break. An
  // integer Length is binding. White space may follow the declared end, but other bytes there are
  // an error and do not start a search.
  struct Case {
    std::string in;
    std::string data;
  } cases[] = {
      {"1 0 obj << /Length 3 >> stream\r\nabc\nendstream endobj", "abc"},
      {"1 0 obj << /Length 3 >> stream\rabc endstream endobj", "abc"},
      {"1 0 obj << /Length 4 >> stream abc endstream endobj", " abc"},
      {"1 0 obj << >> stream\r\nendstream endobj", ""},
      {"1 0 obj << >> stream\nabc\r\nendstream endobj", "abc"},
      {"1 0 obj << >> stream\nabc\rendstream endobj", "abc"},
      {"1 0 obj << >> stream\nabc\n\nendstream endobj", "abc\n"},
      {"1 0 obj << >> stream\nabcendstream endobj", "ERR PDF parse error: unterminated PDF stream"},
      {"1 0 obj << /Length 5.0 >> stream\nab endstream x\nendstream endobj", "ab endstream x"},
      {"1 0 obj << /Length 9 0 R >> stream\nab\nendstream%c\nendobj", "ab"},
      {"1 0 obj << /Length -1 >> stream\nab\nendstreamendobj", "ab"},
      {"1 0 obj << /Length 5 >> stream\nabcde  \nendstream endobj", "abcde"},
      {"1 0 obj << /Length 5 >> stream\nabcdefg\nendstream endobj",
       "ERR PDF parse error: stream length does not reach endstream"},
      {"1 0 obj << /Length 50 >> stream\nabc\nendstream endobj", "ERR PDF parse error: truncated PDF stream"},
      {"1 0 obj << >> stream\nabc\nendstream", "ERR PDF parse error: unterminated PDF stream"},
      {"1 0 obj << >> stream\nabc\nendstreamx endobj", "ERR PDF parse error: unterminated PDF stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_data(c.in), c.data) << c.in;
  // A forced length wins over the dictionary and overflow is reported.
  EXPECT_EQ(stream_data("1 0 obj << /Length 1 >> stream\nabc\nendstream endobj", 3), "abc");
  // The data starts at byte 21, so adding a length of 2^64 - 6 passes the 64-bit range. The sum
  // has to be checked before it is compared with the file size, or it would wrap to a small
  // number.
  EXPECT_EQ(stream_data("1 0 obj << >> stream\nabc\nendstream endobj", UINT64_MAX - 5),
            "ERR PDF parse error: stream length overflow");

  EXPECT_EQ(find_endstream(bv("endstream endobj"), 0), 0u);
  // The first endstream follows an x, so a search from 0 passes over it and finds the one at 18. A
  // search that starts at 1 accepts it, because the start of the search counts as a boundary. The
  // index below must give the same answers as this direct search.
  EXPECT_EQ(find_endstream(bv("xendstream endobj endstream endobj"), 0), 18u);
  EXPECT_EQ(find_endstream(bv("xendstream endobj"), 1), 1u);
  EXPECT_EQ(find_endstream(bv("endstrea"), 0), std::nullopt);
  ScanIndexes indexes(bv("xendstream endobj endstream endobj"));
  const EndstreamIndex& index = indexes.endstreams;
  EXPECT_EQ(index.find(0), 18u);
  EXPECT_EQ(index.find(1), 1u);
  EXPECT_EQ(index.find(19), std::nullopt);
}

TEST(CrossReference, ClassicSectionsAndChains) {
  // Two sections: the newer (read first) wins per object number, a newer
  // free entry hides an older in-use one, later subsections win within one.
  std::string older = "xref\n0 3\n0000000000 65535 f \n0000000100 00000 n \n0000000200 00000 n \n"
                      "trailer\n<< /Size 3 /Root 1 0 R /Info 9 0 R >>\n";
  // Rows are read as tokens, not as records of 20 bytes: one row here is a byte short, and the
  // last is spread over two lines with extra spaces. Object 3 gets offset 400 from the second
  // subsection and then 500 from the third, and the later one stands.
  std::string newer = "xref\n1 1\n0000000300 00000 n\n2 2\n0000000000 00001 f \n0000000400 00002 n \n"
                      "3 1 % comment between\n 500   00000\n n\n"
                      "trailer\n<< /Size 4 /Root 5 0 R /Prev 0 >>\n";
  std::string data = older + newer;
  XrefTable table;
  Dictionary trailer;
  std::set<uint64_t> visited;
  // Reading starts at the newer section, and its Prev of 0 leads back to the older one. The
  // trailers merge key by key: Root and Size come from the newer, and Info, which only the older
  // has, is kept.
  ASSERT_TRUE(parse_xref_table(bv(data), older.size(), table, trailer, visited).ok());
  EXPECT_EQ(table.at(1), XrefEntry::in_use(300, 0));
  EXPECT_EQ(table.at(2), XrefEntry::free());
  EXPECT_EQ(table.at(3), XrefEntry::in_use(500, 0));
  EXPECT_EQ(table.at(0), XrefEntry::free());
  EXPECT_EQ(*trailer.get("Root"), PdfObject(ObjectId{5, 0}));
  EXPECT_EQ(*trailer.get("Info"), PdfObject(ObjectId{9, 0}));
  EXPECT_EQ(*trailer.get("Size"), PdfObject(4));

  // A Prev loop is damage (the open then rescans); entries read so far stand.
  std::string loop = "xref\n0 1\n0000000000 65535 f \ntrailer << /Prev 0 /Size 1 >>";
  XrefTable t2;
  Dictionary tr2;
  std::set<uint64_t> v2;
  EXPECT_EQ(error_text(parse_xref_table(bv(loop), 0, t2, tr2, v2)), "PDF parse error: xref Prev chain loops back to byte 0");
  EXPECT_EQ(t2.size(), 1u);
  EXPECT_TRUE(tr2.contains("Size"));

  // A zero-count subsection followed by trailer.
  XrefTable t3;
  Dictionary tr3;
  std::set<uint64_t> v3;
  EXPECT_TRUE(parse_xref_table(bv("xref\n5 0\ntrailer<<>>"), 0, t3, tr3, v3).ok());

  // An object number of 4294967295 is still valid, so the run of two fails on its second row. Each
  // inner message is wrapped with the kind and offset of the section being read.
  struct Bad {
    std::string in;
    std::string text;
  } bad[] = {
      {"xref\n0 1\n0000000000 65535 x \ntrailer<<>>", "invalid xref entry status"},
      {"xref\n0 1\n0000000000 65536 f \ntrailer<<>>", "xref generation outside range"},
      {"xref\n4294967296 1\n0 0 f\ntrailer<<>>", "xref object number outside range"},
      {"xref\n4294967295 2\n0 0 f 0 0 f\ntrailer<<>>", "xref object number overflow"},
      {"xref\n0 1\n0 0 f\n", "expected unsigned PDF integer"},
      {"xref\n0 1\n0 0 f\ntrailer [", "expected PDF dictionary"},
  };
  for (const auto& b : bad) {
    XrefTable t;
    Dictionary tr;
    std::set<uint64_t> v;
    EXPECT_EQ(error_text(parse_xref_table(bv(b.in), 0, t, tr, v)),
              "PDF parse error: classic xref at byte 0: PDF parse error: " + b.text)
        << b.in;
  }
}

namespace {

std::string xref_stream(const std::string& dict_extra, const std::string& rows, uint32_t num = 1) {
  return std::to_string(num) + " 0 obj\n<< /Type /XRef " + dict_extra + " /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\n";
}

std::string xs_err(const std::string& dict_extra, const std::string& rows) {
  XrefTable t;
  return error_text(parse_xref_stream(bv(xref_stream(dict_extra, rows)), 0, t));
}

}  // namespace

TEST(CrossReference, Streams) {
  XrefTable t;
  // With W [1 2 1] a row is one type byte, a two-byte big-endian field and a one-byte field. 02
  // 0007 03 puts object 0 in object stream 7 at index 3, and 01 0100 02 puts object 2 at offset
  // 256 with generation 2.
  std::string rows = "\x02\x00\x07\x03"s + "\x03\x00\x01\x00"s + "\x01\x01\x00\x02"s + "\x00\x00\x00\x00"s;
  auto d = parse_xref_stream(bv(xref_stream("/W [1 2 1] /Size 4", rows)), 0, t);
  ASSERT_TRUE(d.ok()) << error_text(d);
  EXPECT_EQ(t.at(0), XrefEntry::compressed(7, 3));
  EXPECT_EQ(t.count(1), 0u);  // type 3: no entry
  EXPECT_EQ(t.at(2), XrefEntry::in_use(256, 2));
  EXPECT_EQ(t.at(3), XrefEntry::free());

  XrefTable t2;
  // A type width of 0 means type 1, in use. The four bytes 00 00 01 00 give offset 256, and Index
  // [10 1] makes the single row belong to object 10, not 0.
  ASSERT_TRUE(parse_xref_stream(bv(xref_stream("/W [0 4 1] /Size 1 /Index [10 1]", "\x00\x00\x01\x00\x00"s)), 0, t2).ok());
  EXPECT_EQ(t2.at(10), XrefEntry::in_use(256, 0));

  // The dictionary is checked before the rows, so a one-byte row text is enough for those cases.
  // The range cases sit one above the maximum: 01 00 00 is generation 65536, and 01 00 00 00 00 is
  // 2^32.
  struct Bad {
    std::string dict, rows, text;
  } bad[] = {
      {"/W [1 2 1] /Size 2", "\x01\x00\x00\x00"s, "PDF parse error: truncated xref stream"},
      {"/W [1 2] /Size 1", "x", "PDF parse error: xref W must contain three widths"},
      {"/W [1 -2 1] /Size 1", "x", "PDF parse error: invalid xref W entry"},
      {"/W [1 9 1] /Size 1", "x", "PDF parse error: xref field width exceeds 64 bits"},
      {"/W [0 0 0] /Size 1", "x", "PDF parse error: zero-width xref entries"},
      {"/W 5 /Size 1", "x", "PDF object is not an array"},
      {"/Size 1", "x", "PDF object is not a dictionary key"},
      {"/W [1 1 1]", "x", "PDF object is not a dictionary key"},
      {"/W [1 1 1] /Size -1", "x", "PDF parse error: invalid xref Size"},
      {"/W [1 1 1] /Size 4294967296", "x", "PDF parse error: invalid xref Size"},
      {"/W [1 1 1] /Size 1 /Index [0]", "x", "PDF parse error: xref Index has odd length"},
      {"/W [1 1 1] /Size 1 /Index [0 -1]", "x", "PDF parse error: invalid xref Index"},
      {"/W [1 1 1] /Size 1 /Index [4294967295 2]", "x", "PDF parse error: xref Index range overflow"},
      {"/W [1 1 3] /Size 1", "\x01\x00\x01\x00\x00"s, "PDF parse error: xref generation outside range"},
      {"/W [1 5 1] /Size 1", "\x02\x01\x00\x00\x00\x00\x00"s, "PDF parse error: object stream number outside range"},
      {"/W [1 1 5] /Size 1", "\x02\x00\x01\x00\x00\x00\x00"s, "PDF parse error: object stream index outside range"},
  };
  for (const auto& b : bad) EXPECT_EQ(xs_err(b.dict, b.rows), b.text) << b.dict;
  XrefTable t3;
  std::string wrong = "1 0 obj\n<< /Type /XRefx /W [1 1 1] /Size 0 /Length 0 >>\nstream\n\nendstream\nendobj";
  EXPECT_EQ(error_text(parse_xref_stream(bv(wrong), 0, t3)), "PDF parse error: cross-reference stream has the wrong Type");
  std::string not_stream = "1 0 obj\n<< /Type /XRef >>\nendobj";
  EXPECT_EQ(error_text(parse_xref_stream(bv(not_stream), 0, t3)), "PDF object is not a stream");
}

TEST(CrossReference, HybridSections) {
  // The table marks 12 free; the XRefStm stream gives 12 as compressed.
  std::string stm = xref_stream("/W [1 1 1] /Size 13 /Index [12 1] /Root 99 0 R /Extra 1", "\x02\x05\x00"s, 20);
  std::string table = "xref\n12 1\n0000000000 00001 f \ntrailer\n<< /Size 13 /Root 1 0 R /XRefStm 0 >>\n";
  std::string data = stm + table;
  XrefTable t;
  Dictionary tr;
  std::set<uint64_t> v;
  ASSERT_TRUE(parse_xref_table(bv(data), stm.size(), t, tr, v).ok());
  EXPECT_EQ(t.at(12), XrefEntry::compressed(5, 0));
  EXPECT_EQ(*tr.get("Root"), PdfObject(ObjectId{1, 0}));
  EXPECT_EQ(*tr.get("Extra"), PdfObject(1));
  EXPECT_FALSE(tr.contains("W"));
  EXPECT_FALSE(tr.contains("Index"));
  EXPECT_FALSE(tr.contains("Type"));

  // The stream's Size reaches the merged trailer when the classic one lacks it.
  std::string no_size = stm + "xref\n12 1\n0000000000 00001 f \ntrailer\n<< /Root 1 0 R /XRefStm 0 >>\n";
  XrefTable t4;
  Dictionary tr4;
  std::set<uint64_t> v4;
  ASSERT_TRUE(parse_xref_table(bv(no_size), stm.size(), t4, tr4, v4).ok());
  EXPECT_EQ(*tr4.get("Size"), PdfObject(13));

  // XRefStm as a real or a reference is ignored.
  for (std::string x : {"0.0", "3 0 R", "-5"}) {
    std::string only = "xref\n12 1\n0000000000 00001 f \ntrailer\n<< /XRefStm " + x + " >>\n";
    XrefTable t2;
    Dictionary tr2;
    std::set<uint64_t> v2;
    EXPECT_TRUE(parse_xref_table(bv(only), 0, t2, tr2, v2).ok()) << x;
    EXPECT_EQ(t2.at(12), XrefEntry::free());
  }
  std::string self = "xref\n0 0\ntrailer\n<< /XRefStm 0 >>\n";
  XrefTable t3;
  Dictionary tr3;
  std::set<uint64_t> v3;
  EXPECT_EQ(error_text(parse_xref_table(bv(self), 0, t3, tr3, v3)), "PDF parse error: XRefStm points to its own table");
  std::string broken = "xref\n0 0\ntrailer\n<< /XRefStm 3 >>\n";
  // Assigning an empty set inside the call clears the visited offsets and still passes v3 itself.
  // Without this, offsets remembered from the call before could be taken for a loop.
  EXPECT_EQ(error_text(parse_xref_table(bv(broken), 0, t3, tr3, v3 = {})),
            "PDF parse error: supplemental xref stream at byte 3: PDF parse error: expected unsigned PDF integer");
  EXPECT_EQ(error_text(parse_xref_table(bv("junk"), 0, t3, tr3, v3 = {})),
            "PDF parse error: xref stream at byte 0: PDF parse error: expected unsigned PDF integer");
}

TEST(ObjectStreams, Unpacking) {
  auto unpack = [](std::string_view dict, std::string_view data) {
    auto r = load_object_stream(stream_of(dict, data));
    if (!r.ok()) return r.error().to_string();
    std::string out;
    for (auto& [n, o] : *r) out += std::to_string(n) + "=" + (o.as_int() ? std::to_string(*o.as_int()) : "?") + ";";
    return out;
  };
  // The first 8 bytes, "7 0 9 2 ", are pairs of object number and offset, and the offsets count
  // from First: 7 is at 0 and 9 at 2, giving 1 and 2.
  EXPECT_EQ(unpack("<< /N 2 /First 8 >>", "7 0 9 2 1 2"), "7=1;9=2;");
  EXPECT_EQ(unpack("<< /N 0 /First 3 >>", " %c"), "");
  EXPECT_EQ(unpack("<< /N 1 /First 4 >>", "7 0 5"), "7=5;");
  EXPECT_EQ(unpack("<< /N 1 /First 3 >>", "7 0(x)"), "7=?;");  // header ends exactly at First
  // First is 3, but the token 00 runs on to byte 4, so the header reaches into the object data. In
  // the next case five pairs need at least 19 bytes, ten digits and nine separators, and First
  // leaves 11.
  EXPECT_EQ(unpack("<< /N 1 /First 3 >>", "7 00 5"), "PDF parse error: object stream index overlaps object data");
  EXPECT_EQ(unpack("<< /N 5 /First 11 >>", "1 0 2 0 3 0 4 0 5 0 6"),
            "PDF parse error: object stream N exceeds its header capacity");
  EXPECT_EQ(unpack("<< /First 1 >>", "x"), "PDF object is not a dictionary key");
  EXPECT_EQ(unpack("<< /N 1 >>", "x"), "PDF object is not a dictionary key");
  EXPECT_EQ(unpack("<< /N -1 /First 0 >>", "x"), "PDF parse error: invalid object stream N");
  EXPECT_EQ(unpack("<< /N 1 /First 1.5 >>", "x"), "PDF parse error: invalid object stream First");
  EXPECT_EQ(unpack("<< /N 1 /First 9 >>", "x"), "PDF parse error: object stream First outside data");
  EXPECT_EQ(unpack("<< /N 1 /First 4 >>", "1 9 5"), "PDF parse error: object stream offset outside data");
  EXPECT_EQ(unpack("<< /N 1 /First 4 >>", "1 18446744073709551615 5"),
            "PDF parse error: object stream index overlaps object data");
  EXPECT_EQ(unpack("<< /N 1 /First 13 >>", "4294967296 0 5"), "PDF parse error: object stream number outside range");
  EXPECT_EQ(unpack("<< /N 1 /First 4 >>", "x 0 5"), "PDF parse error: expected unsigned PDF integer");

  // Loading through the table: only the named indexes; checks of each entry.
  auto load = [](XrefTable table, std::string header_and_objects, uint16_t gen = 0) {
    ObjectTable objects;
    size_t first = header_and_objects.find('|');
    std::string data = header_and_objects.erase(first, 1);
    objects[ObjectId{5, gen}] = stream_of("<< /Type /ObjStm /N 3 /First " + std::to_string(first) + " >>", data);
    objects[ObjectId{7, 0}] = PdfObject(70);
    auto r = load_stream_objects(objects, &table);
    if (!r.ok()) return r.error().to_string();
    std::string out;
    for (auto& [id, o] : objects)
      if (o.as_int()) out += std::to_string(id.number) + "=" + std::to_string(*o.as_int()) + ";";
    return out;
  };
  XrefTable t{{10, XrefEntry::compressed(5, 0)}, {12, XrefEntry::compressed(5, 2)}};
  // Object 11 is in the stream but not in the table, so it is not loaded. With the stream stored
  // as generation 1 the lookup fails, because a compressed entry refers to generation 0.
  EXPECT_EQ(load(t, "10 0 11 2 12 4 |1 2 3"), "7=70;10=1;12=3;");
  EXPECT_EQ(load(t, "10 0 11 2 12 4 |1 2 3", 1), "PDF parse error: xref references missing object stream 5");
  XrefTable over{{7, XrefEntry::compressed(5, 1)}};
  EXPECT_EQ(load(over, "10 0 7 2 12 4 |1 2 3"), "7=2;");
  XrefTable far{{10, XrefEntry::compressed(5, 3)}};
  EXPECT_EQ(load(far, "10 0 11 2 12 4 |1 2 3"), "PDF parse error: object 10 has out-of-range index 3 in object stream 5");
  XrefTable mismatch{{11, XrefEntry::compressed(5, 0)}};
  EXPECT_EQ(load(mismatch, "10 0 11 2 12 4 |1 2 3"),
            "PDF parse error: xref maps object 11 to object stream 5 index 0, whose header names object 10");
  XrefTable missing{{11, XrefEntry::compressed(6, 0)}};
  EXPECT_EQ(load(missing, "10 0 11 2 12 4 |1 2 3"), "PDF parse error: xref references missing object stream 6");

  // Without a table: uncompressed objects and earlier streams win.
  ObjectTable objects;
  // Stream 5 offers 7 and 9, stream 6 offers 9 and 8. The plain 7 stays, 9 comes from stream 5,
  // and 8 is new. Without a table a stream of generation 3 is unpacked as well.
  objects[ObjectId{5, 0}] = stream_of("<< /Type /ObjStm /N 2 /First 8 >>", "7 0 9 2 1 2");
  objects[ObjectId{6, 3}] = stream_of("<< /Type /ObjStm /N 2 /First 8 >>", "9 0 8 2 3 4");
  objects[ObjectId{7, 0}] = PdfObject(70);
  ASSERT_TRUE(load_stream_objects(objects, nullptr).ok());
  EXPECT_EQ(objects.at({7, 0}), PdfObject(70));
  EXPECT_EQ(objects.at({9, 0}), PdfObject(2));
  EXPECT_EQ(objects.at({8, 0}), PdfObject(4));
}

TEST(DocumentOpen, HeaderVersionAndTrailer) {
  FileBuilder f;
  f.head = std::string(1000, 'x') + "%PDF-1.4%comment here\n";
  f.body[1] = "<< /Type /Catalog >>";
  auto doc = open_pdf_document(bv(f.build("/Root 1 0 R")));
  ASSERT_TRUE(doc.ok()) << error_text(doc);
  // The version runs up to the first white space, so a comment sign glued to it is kept. The
  // offsets in this file count from its first byte, not from the header, which sits behind 1000
  // other bytes.
  EXPECT_EQ(doc->version, "1.4%comment");
  EXPECT_EQ(doc->max_object_number, 1u);
  EXPECT_EQ(*doc->trailer.get("Root"), PdfObject(ObjectId{1, 0}));

  EXPECT_EQ(open_err("%PDF"), "PDF parse error: missing PDF header");
  EXPECT_EQ(open_err("hello world, no header"), "PDF parse error: missing PDF header");
  EXPECT_EQ(open_err("%PDF-\n1 0 obj 1 endobj"), "PDF parse error: empty PDF version");
  EXPECT_EQ(open_err("%PDF-\xFF\n1 0 obj 1 endobj"), "PDF parse error: invalid PDF version");
  EXPECT_EQ(open_err("%PDF-1.7\nnothing"), "PDF parse error: PDF contains no indirect objects");
  EXPECT_EQ(open_err("%PDF-1.7\nxref\n0 1\n0000000000 65535 f \ntrailer<<>>\nstartxref\n9\n%%EOF"),
            "PDF parse error: PDF contains no indirect objects");

  // No cross-reference data and no trailer: opens with an empty trailer; the
  // later of two copies wins.
  auto raw = open_pdf_document(bv("%PDF-1.7\n4 0 obj 1 endobj\n4 0 obj 2 endobj\n"));
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw->trailer.empty());
  EXPECT_EQ(raw->objects.at({4, 0}), PdfObject(2));
}

TEST(DocumentOpen, RecoveryRules) {
  FileBuilder f;
  f.body[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  f.body[2] = "<< /Type /Pages /Kids [] >>";
  f.body[3] = "<< /Length 4 >>\nstream\nabcd\nendstream";
  std::string good = f.build("/Root 1 0 R");

  // Two startxref keywords: the last counts.
  std::string twice = good + "startxref\n0\n%%EOF\n";
  // The last startxref gives 0, where no cross-reference section begins, so the document has to be
  // recovered by the rescan, and that succeeds.
  EXPECT_EQ(open_err(twice), "<ok>");

  // startxref into the middle of an object: the rescan gives the objects.
  size_t sx = good.rfind("startxref");
  std::string mid = good.substr(0, sx) + "startxref\n" + std::to_string(f.offsets[1] + 3) + "\n%%EOF\n";
  auto doc = open_pdf_document(bv(mid));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->objects.size(), 3u);
  EXPECT_TRUE(doc->trailer.contains("Root"));  // found by the trailer search

  // An entry pointing into the middle of its object: the rescan supplies it,
  // the chain's trailer stays.
  std::string shifted = good;
  // Rebuilds the row as FileBuilder printed it, ten digits padded with zeros, to find it in the
  // text. The moved offset lands on "0 obj", which cannot be read as an object header.
  std::string entry = std::string(10 - std::to_string(f.offsets[2]).size(), '0') + std::to_string(f.offsets[2]) + " 00000 n";
  std::string moved = std::string(10 - std::to_string(f.offsets[2] + 2).size(), '0') +
                      std::to_string(f.offsets[2] + 2) + " 00000 n";
  shifted.replace(shifted.find(entry), entry.size(), moved);
  auto repaired = open_pdf_document(bv(shifted));
  ASSERT_TRUE(repaired.ok()) << error_text(repaired);
  EXPECT_EQ(repaired->objects.size(), 3u);

  // The entry names 2 0 but the file holds object 2 only as generation 1.
  FileBuilder g = f;
  std::string gen1 = g.build("/Root 1 0 R");
  size_t at = g.offsets[2];
  // The replacement is as long as the original, so all offsets stay right. The entry then leads to
  // a readable object with another id, which is an error and not a reason to rescan. With the
  // offset moved as well, the rescan runs but finds just 2 1, so the error of the original read is
  // reported.
  gen1.replace(at, 5, "2 1 o");  // "2 0 obj" becomes "2 1 obj"
  EXPECT_EQ(open_err(gen1), "PDF parse error: xref expected object 2 0 at byte " + std::to_string(at) + ", found 2 1");
  std::string wrong_offset = gen1;
  wrong_offset.replace(wrong_offset.find(entry), entry.size(), moved);
  EXPECT_EQ(open_err(wrong_offset), "PDF parse error: cannot read xref object 2 0 at byte " +
                                        std::to_string(at + 2) +
                                        ": PDF parse error: expected unsigned PDF integer");

  // Every entry free: the rescan path.
  FileBuilder h;
  h.body[1] = "<< /Type /Catalog >>";
  std::string all_free = h.build("/Root 1 0 R");
  std::string in_use = std::string(10 - std::to_string(h.offsets[1]).size(), '0') + std::to_string(h.offsets[1]) + " 00000 n";
  all_free.replace(all_free.find(in_use), in_use.size(), "0000000000 00000 f");
  auto rescued = open_pdf_document(bv(all_free));
  ASSERT_TRUE(rescued.ok());
  EXPECT_EQ(rescued->objects.size(), 1u);
}

TEST(DocumentOpen, IndirectLengths) {
  // Object 1 takes its Length from object 2, whose text each case supplies. Objects 4 and 5 refer
  // to each other, so "4 0 R" makes a loop that the lookup has to leave.
  auto file = [](std::string length_obj, std::string data) {
    FileBuilder f;
    f.body[1] = "<< /Length 2 0 R >>\nstream\n" + data + "\nendstream";
    f.body[2] = length_obj;
    f.body[3] = "3 0 R";
    f.body[4] = "5 0 R";
    f.body[5] = "4 0 R";
    return f.build();
  };
  auto data_of = [](const std::string& file) {
    auto doc = open_pdf_document(bv(file));
    if (!doc.ok()) return doc.error().to_string();
    return str(doc->objects.at({1, 0}).as_stream()->data);
  };
  // The search alone would keep the trailing space and line break, so the result shows that the
  // resolved length of 5 was applied. A resolved length that ends inside the data is an error,
  // while a loop, a negative number or a string leaves the searched data as it is.
  EXPECT_EQ(data_of(file("5", "12345 \n")), "12345");  // the declared length decides
  EXPECT_EQ(data_of(file("100", std::string(120, 'x'))), "PDF parse error: stream length does not reach endstream");
  EXPECT_EQ(data_of(file("4 0 R", "loop endstream x")), "loop endstream x");  // a loop keeps the searched data
  EXPECT_EQ(data_of(file("-3", "neg")), "neg");
  EXPECT_EQ(data_of(file("(str)", "s")), "s");

  // An entry's stream read from the rescan is re-read at the entry's offset.
  FileBuilder f;
  f.body[1] = "<< /Length 2 0 R >>\nstream\nabc\nendstream";
  f.body[2] = "3";
  std::string built = f.build();
  std::string entry = std::string(10 - std::to_string(f.offsets[1]).size(), '0') + std::to_string(f.offsets[1]);
  std::string moved = std::string(10 - std::to_string(f.offsets[1] + 1).size(), '0') + std::to_string(f.offsets[1] + 1);
  // Replaces the ten digits of the offset and nothing else; the suffix in the search text makes
  // sure that a table row is matched.
  built.replace(built.find(entry + " 00000 n"), 10, moved);
  EXPECT_EQ(open_err(built), "PDF parse error: expected unsigned PDF integer");
}

TEST(DocumentOpen, ObjectStreamsThroughTheChain) {
  // Objects 1 and 2 in object stream 3, named by a cross-reference stream 4.
  std::string objstm_data = "1 0 2 4 <<>> 7";
  std::string head = "%PDF-1.5\n";
  std::string obj3 = "3 0 obj\n<< /Type /ObjStm /N 2 /First 8 /Length " + std::to_string(objstm_data.size()) +
                     " >>\nstream\n" + objstm_data + "\nendstream\nendobj\n";
  uint64_t off3 = head.size();
  uint64_t off4 = off3 + obj3.size();
  // Four rows for objects 1 to 4: the first two lie in object stream 3 at index 0 and 1, the
  // others at the offsets of objects 3 and 4. Each offset gets a single byte, which is why off4 is
  // checked to be below 256 before the file is opened.
  std::string rows = "\x02\x03\x00"s + "\x02\x03\x01"s + "\x01"s + char(off3) + "\x00"s + "\x01"s + char(off4) + "\x00"s;
  std::string obj4 = "4 0 obj\n<< /Type /XRef /W [1 1 1] /Index [1 4] /Size 5 /Root 1 0 R /Length " +
                     std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  std::string file = head + obj3 + obj4 + "startxref\n" + std::to_string(off4) + "\n%%EOF\n";
  ASSERT_LT(off4, 256u);
  auto doc = open_pdf_document(bv(file));
  ASSERT_TRUE(doc.ok()) << error_text(doc);
  EXPECT_EQ(doc->objects.size(), 4u);
  EXPECT_EQ(doc->objects.at({2, 0}), PdfObject(7));
  EXPECT_EQ(*doc->trailer.get("Root"), PdfObject(ObjectId{1, 0}));
  EXPECT_FALSE(doc->trailer.contains("W"));
  EXPECT_EQ(doc->max_object_number, 4u);

  // A broken object stream ends the open.
  std::string broken = file;
  broken.replace(broken.find("/N 2"), 4, "/N 9");
  EXPECT_EQ(open_err(broken), "PDF parse error: object stream N exceeds its header capacity");
}

TEST(DocumentOpen, FileErrors) {
  auto r = open_pdf_file("/nonexistent/dir/file.pdf");
  EXPECT_EQ(error_text(r), "I/O error: No such file or directory");
}

namespace {

// The rescan's plain definition: try every candidate with no indexes.
ObjectTable naive_rescan(ByteView data) {
  ObjectTable out;
  for (uint64_t pos = 0; pos < data.size();) {
    uint8_t c = data[pos];
    // A candidate is a digit that begins a token: in "21 0 obj" the 1 is not tried, as it follows
    // a regular character. After a success the scan goes on from the object's end, so headers
    // inside it are not taken as objects; after a failure it moves on one byte. Later copies
    // replace earlier ones.
    bool candidate = c >= '0' && c <= '9' && (pos == 0 || !is_pdf_regular(data[pos - 1]));
    if (candidate) {
      auto r = parse_indirect_object(data, pos, std::nullopt, nullptr);
      if (r.ok()) {
        out.insert_or_assign(ObjectId{r->number, r->generation}, r->object);
        pos = r->end;
        continue;
      }
    }
    ++pos;
  }
  return out;
}

}  // namespace

TEST(DocumentOpen, RescanIndexesChangeNoResult) {
  // Token soup full of strings, escapes, brackets and keywords: the indexed
  // rescan finds exactly what trying every candidate finds.
  const char* pieces[] = {"1 0 obj ", "2 0 obj ", "(", ")", "\\(", "\\", "[", "]", "<<", ">>", "<41>", "/N ",
                          "endobj\n", " endobj ", "stream\n", "\nendstream", "%c\n", " ", "7 ", "3 0 R ", "{",
                          "<< /Length 2 >>", "<", "\r\n", "(x)", "true ", "1 0 obj (a(b)c) endobj\n",
                          "2 0 obj [(x\\)) 1] endobj\n", "3 0 obj << /A (\\() >> endobj\n", "4 0 obj [",
                          "5 0 obj <<>> stream\nab\nendstream endobj\n", "6 0 obj (", ") endobj ", "] endobj "};
  // The seed is fixed, so a failure can be repeated, and the failing text is printed. Comparing
  // whole tables covers the ids and values, not just the number of objects.
  std::mt19937 rng(11);
  size_t found = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string doc = token_soup(rng, pieces, 40);
    ObjectTable expected = naive_rescan(bv(doc));
    ASSERT_EQ(rescan_pdf_objects(bv(doc)).objects, expected) << doc;
    found += expected.size();
  }
  EXPECT_GT(found, 2000u);  // the soup does hold objects
  // Nested unterminated and unclosed strings stay cheap (these took seconds
  // when each candidate re-read the rest of the file).
  std::string h1 = "%PDF-1.7\n", h3 = "%PDF-1.7\n";
  // This is 450,000 bytes in which no string is closed. Reading from each of the 50,000 headers to
  // the end would touch about 11 billion bytes. In h3 the strings do close, but not before the
  // long tail of brackets.
  for (int i = 0; i < 50000; ++i) h1 += "1 0 obj (";
  for (int i = 0; i < 50000; ++i) h3 += "1 0 obj [(";
  for (int i = 0; i < 50000; ++i) h3 += ")]";
  EXPECT_EQ(open_err(h1), "PDF parse error: PDF contains no indirect objects");
  EXPECT_EQ(open_err(h3), "PDF parse error: PDF contains no indirect objects");
  // The same for the trailer search over many hopeless "trailer" keywords.
  std::string t1 = "%PDF-1.7\n1 0 obj 1 endobj\n", t2 = t1 + "trailer<</Root 1 0 R>>";
  for (int i = 0; i < 50000; ++i) t1 += "trailer<</A (";
  for (int i = 0; i < 50000; ++i) t2 += "trailer<</A [(";
  for (int i = 0; i < 50000; ++i) t2 += ")]";
  auto d1 = open_pdf_document(bv(t1));
  ASSERT_TRUE(d1.ok());
  EXPECT_TRUE(d1->trailer.empty());
  auto d2 = open_pdf_document(bv(t2));
  ASSERT_TRUE(d2.ok());
  EXPECT_EQ(*d2->trailer.get("Root"), PdfObject(ObjectId{1, 0}));
  EXPECT_TRUE(find_trailer_dictionary(bv("trailer << /A (x) >> trailer << /B (")).has_value());
}

TEST(DocumentOpen, HostileLayoutsStayFast) {
  // 50,000 entries naming one object with a 2 MB string: read once.
  std::string a = "%PDF-1.7\n1 0 obj\n(" + std::string(2000000, 'x') + ")\nendobj\n";
  uint64_t start = a.size();
  a += "xref\n0 50001\n0000000000 65535 f \n";
  // Every row gives offset 9, just after the header. Object 1 matches there, while object 2 finds
  // "1 0" and fails. Reading the 2 MB string again for each row would touch about 100 GB.
  for (int i = 0; i < 50000; ++i) a += "0000000009 00000 n \n";
  a += "trailer\n<< /Size 50001 >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
  EXPECT_EQ(open_err(a), "PDF parse error: xref expected object 2 0 at byte 9, found 1 0");

  // 20,000 nested streams whose lengths all reach one final endstream, with no
  // endobj after it: every candidate fails before copying its data.
  const int n = 20000;
  std::vector<std::string> heads;
  size_t total = 9;
  for (int i = 0; i < n; ++i) {
    // Ten zeros hold the place of the length, so filling it in later does not move anything, and
    // total can be summed up first. It starts at 9 for the header.
    heads.push_back("1 0 obj <</Length 0000000000>> stream\n");
    total += heads.back().size();
  }
  std::string b = "%PDF-1.7\n";
  size_t end_pos = total + 100;
  for (auto& h : heads) {
    size_t data_start = b.size() + h.size();
    // Each length runs from the end of its own header over all later headers to end_pos, the same
    // point for every stream. Zeros on the left keep it at ten digits.
    std::string len = std::to_string(end_pos - data_start);
    h.replace(h.find("0000000000"), 10, std::string(10 - len.size(), '0') + len);
    b += h;
  }
  b += std::string(100, 'z') + "\nendstream\n";
  EXPECT_EQ(open_err(b), "PDF parse error: PDF contains no indirect objects");
}

namespace {

// Brings a read into the form of the recognizer's answer: the end position on success, no value on
// failure. The position is passed separately because it comes from the lexer, so the read must
// have finished before this is called.
template <class T>
std::optional<uint64_t> end_if_ok(const PdfResult<T>& r, uint64_t end) {
  return r.ok() ? std::optional<uint64_t>(end) : std::nullopt;
}

}  // namespace

TEST(DocumentOpen, RecognizerAgreesWithTheReads) {
  // Token soup: at every position, in random order so that remembered
  // outcomes of earlier queries serve later ones, the recognizer's outcome is
  // the read's: parse_indirect_object, parse_object and parse_dictionary.
  const char* pieces[] = {"1 0 obj ", "2 0 obj\n", "obj ", "endobj\n", " endobj ", "stream\n", "\nendstream ",
                          "endstream", "[", "]", "<<", ">>", "<", ">", "(", ")", "\\(", "\\", "<41 4>", "<4g>",
                          "/N ", "/Length ", "/Len#67th ", "/#4Cength", "3 ", "0 ", "-2 ", "1.5 ", "+7", "1e40 ", "R ",
                          "5 0 R ", "5 % c\n 0 R", "%c\n", "% x 1 0 obj [\n", "\r\n", " ", "true ", "null",
                          "falsex ", "{", "(s)", "0000000000000000000009 ", "4294967296 0 R ", "1 65536 R "};
  std::mt19937 rng(17);
  size_t reads = 0;
  for (int round = 0; round < 2500; ++round) {
    std::string d = token_soup(rng, pieces, 50);
    // One more than the number of bytes, so that the position at the end of the data is queried
    // too.
    std::vector<uint64_t> positions(d.size() + 1);
    std::iota(positions.begin(), positions.end(), 0);
    std::shuffle(positions.begin(), positions.end(), rng);
    ScanIndexes index(bv(d));
    ObjectRecognizer& recognizer = index.recognizer();
    for (uint64_t p : positions) {
      auto indirect = parse_indirect_object(bv(d), p, std::nullopt, &index);
      ASSERT_EQ(recognizer.indirect_object_end(p), indirect.ok() ? std::optional<uint64_t>(indirect->end) : std::nullopt)
          << d << " @" << p;
      // A third of the positions start at depth 255, where a scalar inside one container still
      // fits at 256 and one inside two containers does not. Answers remembered for one depth must
      // therefore not be given for another without regard to the limit.
      uint32_t depth = p % 3 == 0 ? 255 : 0;  // near the nesting limit too
      PdfLexer lx = index.lexer(p);
      auto object = lx.parse_object(depth);
      ASSERT_EQ(recognizer.object_end(p, depth), end_if_ok(object, lx.pos)) << d << " @" << p;
      // A second lexer is needed because lx has already moved. parse_dictionary expects << right
      // at its position, so white space and comments are skipped first, as the recognizer's answer
      // for the same position includes them.
      PdfLexer dx = index.lexer(p);
      dx.skip_whitespace_and_comments();
      auto dict = dx.parse_dictionary(0);
      ASSERT_EQ(recognizer.dictionary_end(p, 0), end_if_ok(dict, dx.pos)) << d << " @" << p;
      reads += indirect.ok() + object.ok() + dict.ok();
    }
  }
  EXPECT_GT(reads, 20000u);  // the soup does hold objects
}

TEST(DocumentOpen, RescanStaysLinearWhereReadsOverlap) {
  // Object headers hidden in one another's comments or strings, each read
  // running far before it fails: these took seconds at 50 KB when every
  // candidate read its way to the failure.
  auto seconds = [](const std::string& file, const std::string& expected) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(open_err(file), expected);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  const std::string none = "PDF parse error: PDF contains no indirect objects";
  const size_t k = 100000;
  std::string comments = "%PDF-1.7\n", gens = comments, nested = comments, trailers = comments;
  // The first % hides the rest of the line, so each of the 100,000 headers opens an array that
  // goes on in the next line. They all share its long body and all fail at <zz>, which is no hex
  // string.
  for (size_t i = 0; i < k; ++i) comments += "1 0 obj [ %";
  comments += "\n";
  for (size_t i = 0; i < k; ++i) comments += "/a 1 2 (s) ";
  comments += "<zz> ] endobj\n";
  // Each 1 is an object number whose generation comes after the comment: 100,000 zeros, a valid 0
  // that is slow to read. The object itself then fails at x.
  for (size_t i = 0; i < k; ++i) gens += "1 % ";
  gens += "\n" + std::string(k, '0') + " obj x endobj";
  for (size_t i = 0; i < k / 4; ++i) nested += "( 1 0 obj [ ";
  for (size_t i = 0; i < k / 4; ++i) nested += ") <zz> ] endobj ";
  for (size_t i = 0; i < k; ++i) trailers += "trailer % ";
  // Every keyword skips its comment and reaches the same dictionary, whose value x is not an
  // object. The object added further down lets the file open without a trailer.
  trailers += "\n<< /A [" + std::string(k, ' ') + "] /B x >>";
  EXPECT_LT(seconds(comments, none), 2.0 * kTimeScale);
  EXPECT_LT(seconds(gens, none), 2.0 * kTimeScale);
  EXPECT_LT(seconds(nested, none), 2.0 * kTimeScale);
  // The trailer search, over keywords whose dictionaries all fail late.
  EXPECT_LT(seconds(trailers + "\n1 0 obj 1 endobj", "<ok>"), 2.0 * kTimeScale);
}

TEST(DocumentOpen, RescanStaysLinearOnUnclosedContainers) {
  auto seconds = [](const std::string& file) {
    // The best of three runs is kept, because a disturbance can make a run slower but not faster.
    double best = 1e30;
    // Thread CPU time: a busy machine's waits do not count.
    for (int r = 0; r < 3; ++r) {
      best = std::min(best, seconds_taken([&] {
        EXPECT_EQ(open_err(file), "PDF parse error: PDF contains no indirect objects");
      }));
    }
    return best;
  };
  for (bool dictionaries : {true, false}) {
    // Both sizes are shifted by the same amount, so their ratio stays about 20 in shortened runs
    // too. Quadratic work would take about 400 times as long, well above the factor of 80 allowed
    // below, and the small constant covers timer noise when both times are short.
    double small = seconds(unclosed_containers((200 * 1024) >> kSizeShift, dictionaries));
    double large = seconds(unclosed_containers((4 * 1024 * 1024) >> kSizeShift, dictionaries));
    // About 0.2 s here; minutes when each candidate read on to the end.
    EXPECT_LT(large, 3.0 * kTimeScale) << dictionaries;
    // Twenty times the bytes: linear work is about twenty times the time.
    EXPECT_LT(large, 80 * small + 0.05 * kTimeScale) << dictionaries;
  }
  // One line of object headers each opening a comment.
  std::string comments = "%PDF-1.7\n";
  while (comments.size() < (4 * 1024 * 1024) >> kSizeShift) comments += "1 0 obj %";
  EXPECT_LT(seconds(comments), 3.0 * kTimeScale);
}

namespace {

// Three objects, then a gap of `gap` bytes made of `filler`, and a table with
// one entry for every 16th offset inside the gap.
std::string entries_into_gap(size_t gap, std::string_view filler) {
  std::string f = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (const char* body : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"}) {
    offsets.push_back(f.size());
    // The size after the push is the object's number, so entry i of offsets belongs to object i +
    // 1. The rows of the table are later written in this same order.
    f += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t start = f.size();
  while (f.size() < start + gap) f += filler;
  // The filler may overshoot when its length does not divide the gap, so the text is cut back to
  // the exact size. A gap of 256 KB then gets 16,384 entries, numbered from 4.
  f.resize(start + gap);
  for (size_t at = start; at < start + gap; at += 16) offsets.push_back(at);
  const size_t xref = f.size();
  f += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t o : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
    f += entry;
  }
  f += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  return f;
}

}  // namespace

TEST(DocumentOpen, EntriesInsideOneLongGapStayLinear) {
  // Each read skipped the rest of the gap again: 15 s for a 1 MB run of spaces,
  // 2.7 s for these 256 KB.
  auto seconds = [](const std::string& file) {
    double best = 1e30;
    for (int r = 0; r < 3; ++r)
      best = std::min(best, seconds_taken([&] {
                        // Finding the text at position 0 with rfind is a test for a prefix; the
                        // rest of the message is left open. The three objects end at byte 184, so
                        // the first entry into the gap is object 4 at that offset.
                        EXPECT_EQ(open_err(file).rfind("PDF parse error: cannot read xref object 4 0 at byte 184: ", 0),
                                  0u);
                      }));
    return best;
  };
  const size_t small = (size_t(1) << 18) >> kSizeShift;
  for (std::string_view filler : {" ", "%\n", "% note\r\n \t"}) {
    double t1 = seconds(entries_into_gap(small, filler));
    double t2 = seconds(entries_into_gap(2 * small, filler));
    EXPECT_LT(t2, 1.0 * kTimeScale) << filler;
    // Doubling the gap at most triples the time (quadratic work quadruples it).
    EXPECT_LT(t2, 3 * t1 + 0.01 * kTimeScale) << filler;
  }
}
