/*
 * Checks the rules for PDF/VT job data: IDs, the nesting of records and documents, and the
 * metadata dictionaries attached at each level. Small builders make metadata of an exact depth or
 * size, so many rows come in pairs, one just inside a limit and one just past it. Errors are
 * compared as full messages, which also shows which check wins when an input breaks several rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf/writer/pdf_vt_job.h"

using namespace miraloten;
using namespace miraloten::pdf;

namespace {

std::string outcome(const PdfResult<>& r) { return r.ok() ? "ok" : r.error().message; }

// Starts at depth 0 with a full budget on each call, so the values counted for one row take
// nothing from the next.
std::string check_metadata(const DpmDictionary& metadata) {
  uint64_t budget = DPM_VALUE_BUDGET;
  return outcome(validate_dpm_dictionary(metadata, 0, budget));
}

// A single entry means that a refused row can only be due to this key, this value or something
// nested in it.
DpmDictionary one(std::string key, DpmValue value) {
  DpmDictionary d;
  d.emplace(std::move(key), std::move(value));
  return d;
}

// `levels` arrays around a 1, so the 1 sits at depth levels + 1 when the
// value is an entry of the metadata dictionary.
DpmValue nested(int levels) {
  DpmValue v{int64_t(1)};
  // Builds from the inside out. nested(15) puts the 1 at depth 16, the deepest allowed; nested(16)
  // puts it at 17.
  for (int i = 0; i < levels; ++i) v = DpmValue{std::vector<DpmValue>{std::move(v)}};
  return v;
}

// The numbered keys are all different, so emplace drops none and the dictionary has exactly n
// entries.
DpmDictionary entries(size_t n) {
  DpmDictionary d;
  for (size_t i = 0; i < n; ++i) d.emplace("k" + std::to_string(i), DpmValue{true});
  return d;
}

const std::string kPrefix = "PDF_VT_JOB_INVALID: ";

}  // namespace

// The value budget counts containers as well as plain values. 9999 entries plus the dictionary
// itself make 10000 and pass; one more entry fails. Likewise a dictionary holding one array of
// 9998 numbers comes to 1 + 1 + 9998 = 10000, and 9999 numbers go over. The empty key inside a
// nested dictionary shows that key rules apply below the top level too.
TEST(DpmValidation, Limits) {
  const std::string depth = kPrefix + "DPM exceeds depth 16 or 10000 values per node";
  const std::string keys = kPrefix + "DPM keys must contain 1 through 127 UTF-8 bytes";
  const std::string strings = kPrefix + "DPM strings must be at most 65536 bytes";
  const std::string reals = kPrefix + "DPM real values must be finite and within the PDF reader's single-precision range";
  std::string e_acute_64;
  // Each character takes two bytes, so 64 of them make 128 bytes: past the key limit of 127, which
  // counts bytes and not characters.
  for (int i = 0; i < 64; ++i) e_acute_64 += "\xC3\xA9";
  struct Case {
    const char* what;
    DpmDictionary metadata;
    std::string expected;
  } cases[] = {
      {"empty", {}, "ok"},
      {"empty key", one("", DpmValue{true}), keys},
      {"127-byte key", one(std::string(127, 'k'), DpmValue{true}), "ok"},
      {"128-byte key", one(std::string(128, 'k'), DpmValue{true}), keys},
      {"64 two-byte characters", one(e_acute_64, DpmValue{true}), keys},
      {"65536-byte text", one("s", DpmValue{std::string(65536, 'x')}), "ok"},
      {"65537-byte text", one("s", DpmValue{std::string(65537, 'x')}), strings},
      {"deepest value at 16", one("a", nested(15)), "ok"},
      {"deepest value at 17", one("a", nested(16)), depth},
      {"key inside a deep dictionary", one("a", DpmValue{one("", DpmValue{true})}), keys},
      {"9999 values", entries(9999), "ok"},
      {"10000 values", entries(10000), depth},
      {"containers count", one("a", DpmValue{std::vector<DpmValue>(9998, DpmValue{int64_t(0)})}), "ok"},
      {"containers count past", one("a", DpmValue{std::vector<DpmValue>(9999, DpmValue{int64_t(0)})}), depth},
  };
  for (const auto& c : cases) EXPECT_EQ(check_metadata(c.metadata), c.expected) << c.what;

  // A real is judged by what it becomes in single precision. 1e-50 would turn into zero and is
  // refused, while a true zero of either sign passes. At the top, values that round to the largest
  // float pass and those that round to infinity fail.
  struct RealCase {
    double value;
    bool ok;
  } reals_cases[] = {
      {0.0, true},
      {-0.0, true},
      {1e-45, true},  // a single-precision subnormal, not zero
      {-1e-45, true},
      {1e-50, false},
      {1e39, false},
      {-1e39, false},
      {double(std::numeric_limits<float>::max()), true},
      {0x1.fffffefffffffp127, true},  // rounds down to the largest float
      {0x1.ffffffp127, false},        // halfway rounds to infinity
      {std::numeric_limits<double>::infinity(), false},
      {std::nan(""), false},
      {2.5, true},
  };
  for (const auto& c : reals_cases)
    EXPECT_EQ(check_metadata(one("r", DpmValue{c.value})), c.ok ? "ok" : reals) << c.value;
}

// An ID is blank if it holds only whitespace, including Unicode spaces such as U+3000, yet IDs are
// compared untrimmed, so "a" and "a " are different records. Both of those records hold a document
// "d", which is allowed because document IDs need to be unique only within their record. Two blank
// IDs give the ID error, not the duplicate error, so each ID is checked before its uniqueness. A
// job may have no records, but a record must have a document.
TEST(VtJobValidation, Jobs) {
  auto doc = [](std::string id) { return PdfVtDocument{std::move(id), {}}; };
  auto record = [](std::string id, std::vector<PdfVtDocument> docs) { return PdfVtRecord{std::move(id), std::move(docs), {}}; };
  const std::string ids = kPrefix + "IDs must be nonempty strings of at most 4096 bytes";
  struct Case {
    const char* what;
    PdfVtJob job;
    std::string expected;
  } cases[] = {
      {"no records", PdfVtJob{"job", {}, {}}, "ok"},
      {"blank job id", PdfVtJob{"   ", {}, {}}, ids},
      {"ideographic space", PdfVtJob{"\xE3\x80\x80", {}, {}}, ids},
      {"4096-byte id", PdfVtJob{std::string(4096, 'j'), {}, {}}, "ok"},
      {"4097-byte id", PdfVtJob{std::string(4097, 'j'), {}, {}}, ids},
      {"job metadata", PdfVtJob{"job", {}, one("", DpmValue{true})},
       kPrefix + "DPM keys must contain 1 through 127 UTF-8 bytes"},
      {"ids compare untrimmed", PdfVtJob{"job", {record("a", {doc("d")}), record("a ", {doc("d")})}, {}}, "ok"},
      {"repeated record id", PdfVtJob{"job", {record("a", {doc("d")}), record("a", {doc("d")})}, {}},
       kPrefix + "record IDs must be unique"},
      {"blank record id before its uniqueness", PdfVtJob{"job", {record(" ", {doc("d")}), record(" ", {doc("d")})}, {}}, ids},
      {"record without documents", PdfVtJob{"job", {record("a", {})}, {}},
       kPrefix + "each record requires at least one document"},
      {"repeated document id", PdfVtJob{"job", {record("a", {doc("d"), doc("d")})}, {}},
       kPrefix + "document IDs must be unique within a record"},
      {"blank document id", PdfVtJob{"job", {record("a", {doc(""), doc("")})}, {}}, ids},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_pdf_vt_job(c.job)), c.expected) << c.what;

  // Each metadata dictionary has its own budget.
  PdfVtJob full{"job", {record("r", {doc("d")})}, entries(9999)};
  // With entries(9999) at job, record and document level, each dictionary uses its whole budget of
  // 10000. The three together hold about 30000 values, so a budget shared between them would fail
  // here.
  full.records[0].metadata = entries(9999);
  full.records[0].documents[0].metadata = entries(9999);
  EXPECT_EQ(outcome(validate_pdf_vt_job(full)), "ok");
  // Only the document's dictionary goes one over, which shows that the check reaches the innermost
  // level and that one bad dictionary fails the whole job.
  full.records[0].documents[0].metadata = entries(10000);
  EXPECT_EQ(outcome(validate_pdf_vt_job(full)), kPrefix + "DPM exceeds depth 16 or 10000 values per node");
}
