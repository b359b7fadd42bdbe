// The PDF structure trace's counts and answers, the check records and their
// counters, and the PDF/UA seed report's judgement over trace records.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "finalize/raw_pdf.h"
#include "pdfread/reader.h"
#include "trace/pdf_traces.h"
#include "trace/pdf_ua_seed.h"
#include "trace/tool_results.h"

namespace miraloten::trace {
namespace {

using core::OpValue;
using finalize::testing::RawPdf;

// Every offset the token starts at, overlapping ones included.
uint64_t naive_count(std::string_view bytes, std::string_view token) {
  // The reference the real counter is held against. The search resumes one byte after the last
  // hit, not after the whole token, so no starting offset can be skipped.
  uint64_t n = 0;
  for (size_t at = bytes.find(token); at != std::string_view::npos; at = bytes.find(token, at + 1)) ++n;
  return n;
}

// Compares token by token, so a mismatch names the token and prints the text that produced it.
// That matters for the random texts, which appear nowhere in the source.
void expect_naive_counts(const std::string& bytes) {
  const StructureTokenCounts counts = count_structure_tokens(pdfread::as_bytes(bytes));
  for (size_t i = 0; i < kStructureTokens.size(); ++i)
    EXPECT_EQ(counts[i], naive_count(bytes, kStructureTokens[i])) << kStructureTokens[i] << " in " << bytes;
}

// The fixed texts aim at the edges of a scan: input that ends inside a token, a doubled slash,
// tokens back to back, and a token that is the start of a longer name, as /TH is of /THead.
TEST(StructureTokens, CountsEveryOffsetAsASubstringSearchDoes) {
  for (const std::string bytes : {"", "/", "/T", "/TH", "/THead/TD/TR//TH", "/Alternate /Alt/Alt", "/Struc",
                                  "/StructTreeRoot/StructElem", "//MarkInfo/Marked/MCID", "/ActualText/Figure/Table",
                                  "x/TH", "/TH /TD"})
    expect_naive_counts(bytes);
  // Random texts over the tokens' own bytes, cut anywhere.
  std::mt19937 rng(80);
  // Characters that occur in token names, so that random bytes often look like the start of a
  // token. The generator has a fixed seed and mt19937 is fully specified, so a failing round fails
  // again on the next run.
  const std::string alphabet = "/StructTreRoElmMarkInfodCIDAltcuxFigbHR";
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    const int pieces = int(rng() % 40);
    for (int p = 0; p < pieces; ++p) {
      if (rng() % 3 == 0) {
        const std::string_view token = kStructureTokens[rng() % kStructureTokens.size()];
        // The length runs from 1 to the token's full size, so both whole tokens and cut ones
        // occur. What is added next may complete a cut token, break it off or start another.
        bytes += token.substr(0, 1 + rng() % token.size());
      } else {
        bytes += alphabet[rng() % alphabet.size()];
      }
    }
    expect_naive_counts(bytes);
  }
}

// Opens the file and runs the check in one go. An error from either step comes back in the same
// way, so a test that expects an error does not tell which step gave it. The text stays in a local
// because the reader works on a view of its bytes.
pdfread::PdfResult<StructureRootFlags> roots_of(const RawPdf& pdf) {
  const std::string text = pdf.build();
  auto document = pdfread::open_pdf_document(pdfread::as_bytes(text));
  if (!document.ok()) return err(document.error());
  return check_structure_roots(*document);
}

// Object 1 is the catalog, with the given entries added, and object 2 an empty page tree; tests
// number their own objects from 3. Cases that set no trailer rely on the builder's own one leading
// to object 1.
RawPdf with_catalog(std::string catalog) {
  RawPdf pdf;
  pdf.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  pdf.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  return pdf;
}

// The expected flags stand in this order: StructTreeRoot, MarkInfo, Marked true, Lang and Title.
// The first four are answered from the catalog and the last from the Info dictionary, so one
// source can fail to answer while the other still does.
TEST(StructureRoots, AnswersFromTheCatalogAndInfo) {
  struct Case {
    const char* name;
    RawPdf pdf;
    StructureRootFlags expected;
  };
  RawPdf tagged = with_catalog("/StructTreeRoot 3 0 R /MarkInfo << /Marked true >> /Lang (en)");
  tagged.add(3, "<< /Type /StructTreeRoot >>").add(4, "<< /Title (T) >>");
  tagged.trailer = "/Root 1 0 R /Info 4 0 R";
  RawPdf marked_false = with_catalog("/MarkInfo << /Marked false >>");
  // Together with the next case this fixes how far references are followed: MarkInfo itself may be
  // a reference, but a Marked value given as one is not followed and does not count as true.
  RawPdf marked_by_reference = with_catalog("/MarkInfo << /Marked 3 0 R >>");
  marked_by_reference.add(3, "true");
  RawPdf mark_info_by_reference = with_catalog("/MarkInfo 3 0 R");
  mark_info_by_reference.add(3, "<< /Marked true >>");
  // Present but of the wrong type: MarkInfo counts as there, Marked does not, and no error is
  // raised.
  RawPdf mark_info_not_a_dict = with_catalog("/MarkInfo [true]");
  // A Root that leads to an array: no catalog answer, the title still read.
  RawPdf root_array = with_catalog("");
  root_array.add(3, "[1 2]").add(4, "<< /Title () >>");
  root_array.trailer = "/Root 3 0 R /Info 4 0 R";
  // Values are not resolved for presence: a dangling StructTreeRoot counts.
  RawPdf dangling_value = with_catalog("/StructTreeRoot 40 0 R /Lang 41 0 R");
  const Case cases[] = {
      {"tagged", tagged, {true, true, true, true, true}},
      {"marked false", marked_false, {false, true, false, false, false}},
      {"marked by reference", marked_by_reference, {false, true, false, false, false}},
      {"mark info by reference", mark_info_by_reference, {false, true, true, false, false}},
      {"mark info not a dictionary", mark_info_not_a_dict, {false, true, false, false, false}},
      {"root array", root_array, {false, false, false, false, true}},
      {"dangling values", dangling_value, {true, false, false, true, false}},
  };
  for (const Case& c : cases) {
    auto flags = roots_of(c.pdf);
    ASSERT_TRUE(flags.ok()) << c.name << ": " << flags.error().to_string();
    EXPECT_EQ(*flags, c.expected) << c.name;
  }
}

// Unlike a dangling StructTreeRoot value, a Root or Info that leads nowhere gives an error and no
// flags at all, even when the catalog itself could be read.
TEST(StructureRoots, DanglingAndLoopingReferencesEndTheCheck) {
  RawPdf root_missing = with_catalog("");
  root_missing.trailer = "/Root 9 0 R";
  auto missing = roots_of(root_missing);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "missing PDF object 9 0");

  RawPdf info_missing = with_catalog("/Lang (en)");
  info_missing.trailer = "/Root 1 0 R /Info 7 0 R";
  ASSERT_FALSE(roots_of(info_missing).ok());
  EXPECT_EQ(roots_of(info_missing).error().to_string(), "missing PDF object 7 0");

  for (const char* trailer : {"/Root 5 0 R", "/Root 1 0 R /Info 5 0 R"}) {
    RawPdf loop = with_catalog("/MarkInfo 5 0 R");
    // Objects 5 and 6 refer to each other, so following them without a stop would not end. With
    // the second trailer both MarkInfo and Info lead into the ring, so that case does not tell
    // which of them gave the error.
    loop.add(5, "6 0 R").add(6, "5 0 R");
    loop.trailer = trailer;
    auto result = roots_of(loop);
    ASSERT_FALSE(result.ok()) << trailer;
    EXPECT_EQ(result.error().kind, pdfread::PdfReadError::Kind::Parse) << trailer;
  }
}

// Token counts come from the raw bytes and flags from the parsed document, so the two can differ:
// the catalog has no Alt entry, yet the token is found at the start of /Alternate.
TEST(StructureTrace, CountsAndAnswersDescribeTheSameBytes) {
  RawPdf pdf = with_catalog("/MarkInfo << /Marked true >> /Alternate 1");
  const std::string text = pdf.build();
  const pdfread::ByteView bytes = pdfread::as_bytes(text);
  PdfStructureTrace trace = build_pdf_structure_trace("x.pdf", 5, bytes, pdfread::open_pdf_document(bytes));
  EXPECT_TRUE(trace.ok);
  EXPECT_EQ(trace.bytes_len, text.size());
  EXPECT_TRUE(trace.flags.marked_true_present);
  EXPECT_EQ(trace.token_counts[5], 1u);  // /Alt inside /Alternate
  EXPECT_TRUE(trace.warnings.empty());

  // A file that cannot be opened still gets a trace: not ok, zero counts, default flags, and the
  // open error turned into one warning.
  const pdfread::ByteView empty;
  trace = build_pdf_structure_trace("e.pdf", 5, empty, pdfread::open_pdf_document(empty));
  EXPECT_FALSE(trace.ok);
  EXPECT_EQ(trace.bytes_len, 0u);
  EXPECT_EQ(trace.token_counts, StructureTokenCounts{});
  EXPECT_EQ(trace.flags, StructureRootFlags{});
  ASSERT_EQ(trace.warnings.size(), 1u);
  EXPECT_EQ(trace.warnings[0].code, "PDF_PARSE_ERROR");
}

// Finds a dictionary entry by key. A missing key is recorded as a failure and a default value is
// returned, static so that the reference stays valid. The callers' std::get throws if the value
// holds another type, which ends that test.
const OpValue& member(const OpValue& dict, std::string_view key) {
  for (const core::DictMember& m : std::get<OpValue::Dict>(dict.v))
    if (m.key.view() == key) return m.value;
  static const OpValue none;
  ADD_FAILURE() << "no key " << key;
  return none;
}

// A critical failure needs both the verdict "fail" and the critical mark. The nonpass count
// ignores the mark and takes fail, warn and manual_needed. Verdicts are compared exactly, so
// "FAIL" counts in neither.
TEST(FindingRecords, CountersFollowVerdictAndCriticality) {
  struct Case {
    const char* verdict;
    bool critical;
    uint64_t critical_fails, nonpass;
  };
  const Case cases[] = {{"fail", true, 1, 1},         {"fail", false, 0, 1},         {"warn", true, 0, 1},
                        {"manual_needed", false, 0, 1}, {"pass", true, 0, 0},          {"not_applicable", true, 0, 0},
                        {"FAIL", true, 0, 0}};
  for (const Case& c : cases) {
    // Fresh for each case, because the counters add up over calls.
    FindingCounters counters;
    OpValue::List checks;
    finding_to_dict(counters, checks, "x", c.verdict, "error", c.critical, "m");
    EXPECT_EQ(counters.critical_fail_count, c.critical_fails) << c.verdict;
    EXPECT_EQ(counters.nonpass_count, c.nonpass) << c.verdict;
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(std::get<OpValue::Dict>(checks[0].v).size(), 5u);  // no evidence key
  }
  FindingCounters counters;
  OpValue::List checks;
  // With evidence given, the record grows from five keys to six, with evidence last.
  finding_to_dict(counters, checks, "x", "pass", "warn", false, "m", OpValue(int64_t(3)));
  const auto& d = std::get<OpValue::Dict>(checks[0].v);
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[5].key.view(), "evidence");
}

// Letter case does not matter, but the length does: there is no trimming and no prefix match. In
// any of the other modes tried here even 3 failures pass.
TEST(PdfUaSeed, GateFailsOnlyForTheFiveLetterErrorMode) {
  for (const char* mode : {"error", "ERROR", "Error", "eRRoR"}) {
    EXPECT_FALSE(pdf_ua_seed_gate_ok(mode, 1)) << mode;
    EXPECT_TRUE(pdf_ua_seed_gate_ok(mode, 0)) << mode;
  }
  for (const char* mode : {"errors", " error", "error ", "warn", "off", "", "err"})
    EXPECT_TRUE(pdf_ua_seed_gate_ok(mode, 3)) << mode;
}

// With all flags set and no text blocks, the check at index 5 is left to a person. That raises the
// nonpass count but not the critical one, so the gate stays open even in error mode. The parse
// warning is carried into the report without changing a verdict.
TEST(PdfUaSeed, TaggedFileWithoutTextNeedsOnlyTheReadingOrderChecked) {
  PdfStructureTrace structure;
  structure.ok = true;
  structure.flags = {true, true, true, true, true};
  structure.warnings.push_back({"PDF_PARSE_ERROR", "first"});
  PdfReadingOrderTrace reading;
  reading.ok = true;
  reading.warnings.push_back({"READING_TRACE_CHUNK_ERROR", "second"});
  const OpValue report = pdf_ua_seed_report("a.pdf", "error", structure, reading);
  EXPECT_EQ(std::get<bool>(member(report, "ok").v), true);
  const OpValue& gate = member(report, "gate");
  EXPECT_EQ(std::get<uint64_t>(member(gate, "critical_fail_count").v), 0u);
  EXPECT_EQ(std::get<uint64_t>(member(gate, "nonpass_count").v), 1u);
  const auto& checks = std::get<OpValue::List>(member(report, "checks").v);
  ASSERT_EQ(checks.size(), 7u);
  for (size_t i = 0; i < checks.size(); ++i)
    EXPECT_EQ(std::get<std::string>(member(checks[i], "verdict").v), i == 5 ? "manual_needed" : "pass") << i;
  EXPECT_EQ(std::get<uint64_t>(member(member(checks[5], "evidence"), "total_blocks").v), 0u);
  // The structure trace's warnings first.
  const auto& warnings = std::get<OpValue::List>(member(report, "warnings").v);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(std::get<std::string>(member(warnings[0], "message").v), "first");
  EXPECT_EQ(std::get<std::string>(member(warnings[1], "message").v), "second");
}

TEST(PdfUaSeed, MarkInfoWithoutMarkedTrueFailsOnlyTheMarkedCheck) {
  PdfStructureTrace structure;
  // The third flag is off: MarkInfo is there, but Marked is not true.
  structure.flags = {true, true, false, true, true};
  PdfReadingOrderTrace reading;
  reading.total_blocks = 4;
  // Mixed case is still the error mode, as the gate test shows.
  const OpValue report = pdf_ua_seed_report("a.pdf", "Error", structure, reading);
  const auto& checks = std::get<OpValue::List>(member(report, "checks").v);
  EXPECT_EQ(std::get<std::string>(member(checks[0], "verdict").v), "pass");
  EXPECT_EQ(std::get<std::string>(member(checks[1], "verdict").v), "fail");
  EXPECT_EQ(std::get<bool>(member(report, "ok").v), false);
}

}  // namespace
}  // namespace miraloten::trace
