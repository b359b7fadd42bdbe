// Following references and finding the catalog.
#include <gtest/gtest.h>

#include "helpers.h"
#include "pdfread/references.h"
#include "pdfread/writer.h"

using namespace pdftest;

namespace {

using Kind = ReferenceError::Kind;

// Each object is stored under generation 0, so a case that asks for another generation finds
// nothing. A number listed twice would keep only its last text.
ObjectTable chain_table(std::initializer_list<std::pair<uint32_t, const char*>> objects) {
  ObjectTable t;
  for (auto [n, text] : objects) t[{n, 0}] = obj(text);
  return t;
}

}  // namespace

TEST(References, FollowLimitsLoopsAndMissing) {
  // 1 -> 2 -> 3 -> (7), 4 missing target, 5 <-> 6 loop, 8 -> 9 -> 10 -> 9 (loop after a tail).
  const ObjectTable t = chain_table({{1, "2 0 R"}, {2, "3 0 R"}, {3, "7"}, {4, "40 0 R"}, {5, "6 0 R"},
                                     {6, "5 0 R"}, {8, "9 0 R"}, {9, "10 0 R"}, {10, "9 0 R"}, {11, "11 0 R"}});
  // An empty reached marks a row that must fail; kind and id are read only then. Row "2 0 R" with
  // one step: object 2 is looked up and holds "3 0 R", which is one reference too many, so the
  // error names 3.
  struct Case {
    const char* value;
    uint32_t limit;
    std::optional<int64_t> reached;  // the Integer reached, or the error below
    Kind kind;
    uint32_t id;
  };
  const Case cases[] = {
      {"42", 0, 42, {}, 0},                            // not a reference: nothing to follow
      {"3 0 R", kFollowOnce, 7, {}, 0},
      {"1 0 R", 3, 7, {}, 0},                          // three references, exactly the limit
      {"1 0 R", 2, std::nullopt, Kind::TooDeep, 3},    // the third is refused, not looked up
      {"2 0 R", kFollowOnce, std::nullopt, Kind::TooDeep, 3},
      {"4 0 R", kFollowUnbounded, std::nullopt, Kind::Missing, 40},
      {"3 1 R", kFollowUnbounded, std::nullopt, Kind::Missing, 3},  // generation counts
      {"5 0 R", kFollowUnbounded, std::nullopt, Kind::Loop, 0},
      {"8 0 R", kFollowUnbounded, std::nullopt, Kind::Loop, 0},
      {"11 0 R", kFollowUnbounded, std::nullopt, Kind::Loop, 11},
      {"1 0 R", 0, std::nullopt, Kind::TooDeep, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " limit " + std::to_string(c.limit));
    PdfObject value = obj(c.value);
    // On success the result holds a pointer to the final object, hence the double dereference
    // below. value is a named local because resolve_or_null also needs its address.
    auto r = follow_references(t, value, c.limit);
    if (c.reached) {
      ASSERT_TRUE(r.ok());
      ASSERT_TRUE((*r)->as_int());
      EXPECT_EQ(*(*r)->as_int(), *c.reached);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    // For a loop the reported member is left open, so the ids 0 and 11 in the loop rows are not
    // compared.
    if (c.kind != Kind::Loop) {
      EXPECT_EQ(r.error().id.number, c.id);
    }
    // The null-returning form folds all three kinds of failure into nullptr.
    EXPECT_EQ(resolve_or_null(t, &value, c.limit), nullptr);
  }
  // The outer parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces.
  EXPECT_EQ((ReferenceError{Kind::Missing, {40, 0}}.to_read_error().to_string()), "missing PDF object 40 0");
}

TEST(References, LongChainsAndLongLoopsEndInLinearTime) {
  // A chain of 200,000 references ending in a loop back to its middle: found
  // without a visited set, in a few passes over the chain.
  constexpr uint32_t n = 200000;
  ObjectTable t;
  for (uint32_t i = 1; i < n; ++i) t[{i, 0}] = PdfObject(ObjectId{i + 1, 0});
  // The last object points to 100,000, so 99,999 objects form the tail and 100,001 form the loop.
  t[{n, 0}] = PdfObject(ObjectId{n / 2, 0});
  auto looped = follow_reference(t, {1, 0}, kFollowUnbounded);
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().kind, Kind::Loop);

  // Only the last link changes: the same 200,000 objects now end in a value. The unbounded limit
  // must reach it, while the page tree limit must give up with TooDeep.
  t[{n, 0}] = PdfObject(int64_t(5));
  auto reached = follow_reference(t, {1, 0}, kFollowUnbounded);
  ASSERT_TRUE(reached.ok());
  EXPECT_EQ(*(*reached)->as_int(), 5);
  EXPECT_EQ(follow_reference(t, {1, 0}, kPageTreeReferences).error().kind, Kind::TooDeep);
}

TEST(References, DictionariesAndStreams) {
  ObjectTable t = chain_table({{1, "<< /A 1 >>"}, {2, "1 0 R"}, {4, "[1]"}});
  t[{3, 0}] = PdfObject(stream_of("<< /Type /XObject >>", "x"));
  PdfObject r1 = obj("1 0 R"), r2 = obj("2 0 R"), r3 = obj("3 0 R"), r4 = obj("4 0 R"), direct = obj("<< /B 2 >>");
  EXPECT_NE(resolve_dictionary(t, &r1, kFollowOnce), nullptr);
  EXPECT_EQ(resolve_dictionary(t, &r2, kFollowOnce), nullptr);  // one level only
  // Two steps suffice: object 2 holds "1 0 R" and object 1 holds the dictionary.
  EXPECT_NE(resolve_dictionary(t, &r2, 2), nullptr);
  // A direct value uses up no step, and the pointer returned leads into that value, not to a copy.
  EXPECT_EQ(resolve_dictionary(t, &direct, 0), direct.as_dict());
  // A stream carries a dictionary but does not count as one here; the call that also admits
  // streams accepts the same object. An array is refused even there.
  EXPECT_EQ(resolve_dictionary(t, &r3, kFollowOnce), nullptr);
  EXPECT_NE(resolve_dictionary_or_stream(t, &r3, kFollowOnce), nullptr);
  EXPECT_EQ(resolve_dictionary_or_stream(t, &r4, kFollowOnce), nullptr);
  EXPECT_EQ(resolve_dictionary(t, nullptr, kFollowOnce), nullptr);
  // The address is that of the table's own entry, so it is good only while that entry stays in the
  // table.
  EXPECT_EQ(find_object(t, {1, 0}), &t.at({1, 0}));
  EXPECT_EQ(find_object(t, {9, 0}), nullptr);
}

TEST(References, CatalogFromTrailerOrRecovery) {
  PdfDocument d;
  d.version = "1.4";
  d.objects = chain_table({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                           {3, "1 0 R"}});
  // The dereference copies the dictionary out before the temporary object that owns it is
  // destroyed at the end of the statement.
  d.trailer = *obj("<< /Root 3 0 R >>").as_dict();
  auto named = find_catalog(d);
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->from_trailer);
  // The id is the one Root names, 3, while the dictionary is the one at the end of the chain, in
  // object 1.
  EXPECT_EQ(named->id, (ObjectId{3, 0}));
  EXPECT_EQ(named->dictionary, d.objects.at({1, 0}).as_dict());

  // A lost trailer, or a Root that leads nowhere: the one catalog object.
  for (const char* trailer : {"<< >>", "<< /Root 9 0 R >>", "<< /Root 2 >>"}) {
    SCOPED_TRACE(trailer);
    d.trailer = *obj(trailer).as_dict();
    auto recovered = find_catalog(d);
    ASSERT_TRUE(recovered);
    EXPECT_FALSE(recovered->from_trailer);
    EXPECT_EQ(recovered->id, (ObjectId{1, 0}));
    // ensure_catalog_root writes Root into the trailer, so it works on a copy and d keeps the
    // trailer under test.
    PdfDocument copy = d;
    ASSERT_TRUE(ensure_catalog_root(copy).ok());
    EXPECT_EQ(*copy.trailer.get("Root"), obj("1 0 R"));
  }

  // Two claimants, or none: nothing is guessed, and nothing is written.
  d.trailer = Dictionary();
  d.objects[{5, 0}] = obj("<< /Type /Catalog >>");
  EXPECT_FALSE(find_catalog(d));
  // Object 3 still says "1 0 R", but with both catalogs gone it leads nowhere and cannot serve as
  // one.
  d.objects.erase({1, 0});
  d.objects.erase({5, 0});
  EXPECT_FALSE(find_catalog(d));
  const std::string message =
      "PDF parse error: document has no catalog: the trailer names no Root and no single /Type /Catalog object exists";
  EXPECT_EQ(error_text(ensure_catalog_root(d)), message);
  EXPECT_EQ(error_text(build_pdf_file(d)), message);
}
