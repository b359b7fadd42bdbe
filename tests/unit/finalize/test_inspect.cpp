/*
 * Tests the basic PDF inspection: version, page count, encryption flag and file size, and the
 * issue codes that come from them. Small files are built in memory and read either as bytes or
 * through a path on disk. Input that cannot be read or parsed gives an error result, while
 * encryption or a lack of pages still gives an inspection, which check_pdf_asset_supported then
 * turns down.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "raw_pdf.h"

using namespace miraloten;
using namespace miraloten::finalize;
using namespace miraloten::finalize::testing;

namespace {

// Keeps the order in which pdf_asset_summary lists the issues, so comparing the result also fixes
// that order.
std::vector<std::string> summary_codes(const PdfInspection& inspection) {
  std::vector<std::string> codes;
  for (PdfIssueKind kind : pdf_asset_summary(inspection)) codes.emplace_back(pdf_issue_code(kind));
  return codes;
}

// Folds both outcomes into one string, so a case table can hold "ok" or the full error text in the
// same field.
std::string acceptance(const PdfInspection& inspection) {
  auto r = check_pdf_asset_supported(inspection);
  return r.ok() ? "ok" : r.error().to_string();
}

}  // namespace

TEST(Inspect, PathErrorsCarryTheirCode) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("mq_inspect_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The unnamed stream is closed at the end of the statement, so the text is on disk before it is
  // read.
  std::ofstream(dir / "notes.txt") << "just some text\n";
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {(dir / "missing.pdf").string(),
       "PDF_IO_ERROR: No such file or directory"},
      {dir.string(), "PDF_IO_ERROR: Is a directory"},
      {(dir / "notes.txt").string(), "PDF_PARSE_FAILED: PDF parse error: missing PDF header"},
      // Never cut short at the NUL, which would read notes.txt.
      {(dir / "notes.txt").string() + std::string("\0.pdf", 5), "PDF_IO_ERROR: file name contained an unexpected NUL byte"},
  };
  // The NUL case gives its suffix an explicit length of 5, because a plain literal would end at
  // the NUL and add nothing.
  for (const auto& c : cases) {
    auto r = inspect_pdf_path(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().to_string(), c.expected);
  }
  EXPECT_EQ(inspect_pdf_path((dir / "missing.pdf").string()).error().kind, PdfIssueKind::IoError);
  EXPECT_EQ(inspect_pdf_path((dir / "notes.txt").string()).error().kind, PdfIssueKind::ParseFailed);

  std::string file = plain_pdf(2).build();
  // Binary mode stops newline translation, which could make the size on disk differ from
  // file.size().
  std::ofstream(dir / "two.pdf", std::ios::binary) << file;
  auto ok = inspect_pdf_path((dir / "two.pdf").string());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->page_count, 2u);
  EXPECT_EQ(ok->file_size_bytes, file.size());
  fs::remove_all(dir);
}

// Casting from plain integers pins the numeric values, so reordering the enumerators fails here
// even if the names stay.
TEST(Inspect, CodesKeepTheirNumbers) {
  EXPECT_EQ(pdf_issue_code(PdfIssueKind(0)), "PDF_PARSE_FAILED");
  EXPECT_EQ(pdf_issue_code(PdfIssueKind(1)), "PDF_ENCRYPTED_UNSUPPORTED");
  EXPECT_EQ(pdf_issue_code(PdfIssueKind(2)), "PDF_EMPTY_OR_NO_PAGES");
  EXPECT_EQ(pdf_issue_code(PdfIssueKind(3)), "PDF_IO_ERROR");
}

TEST(Inspect, EncryptionAndEmptinessAreIssuesNotFailures) {
  struct Case {
    bool encrypted;
    size_t pages;
    std::vector<std::string> summary;
    std::string acceptance;
  } cases[] = {
      {false, 1, {}, "ok"},
      {true, 1, {"PDF_ENCRYPTED_UNSUPPORTED"}, "PDF_ENCRYPTED_UNSUPPORTED: encrypted pdf assets are not supported"},
      {false, 0, {"PDF_EMPTY_OR_NO_PAGES"}, "PDF_EMPTY_OR_NO_PAGES: pdf has no pages"},
      {true, 0, {"PDF_ENCRYPTED_UNSUPPORTED", "PDF_EMPTY_OR_NO_PAGES"},
       "PDF_ENCRYPTED_UNSUPPORTED: encrypted pdf assets are not supported"},
  };
  // With both defects the summary lists two codes, but the acceptance check reports encryption
  // alone.
  for (const auto& c : cases) {
    RawPdf pdf = plain_pdf(c.pages);
    // The value of Encrypt is never looked at.
    if (c.encrypted) pdf.trailer += " /Encrypt 99 0 R";
    PdfInspection inspection = inspect(pdf.build());
    EXPECT_EQ(inspection.encrypted, c.encrypted);
    EXPECT_EQ(inspection.page_count, c.pages);
    EXPECT_EQ(summary_codes(inspection), c.summary);
    EXPECT_EQ(acceptance(inspection), c.acceptance);
  }
}

TEST(Inspect, RecordOfAPlainFile) {
  // The extra line after the end must not stop the reader, and it still counts towards
  // file_size_bytes.
  std::string file = plain_pdf(3).build() + "trailing garbage after the end\n";
  PdfInspection inspection = inspect(file);
  EXPECT_EQ(inspection.pdf_version, "1.7");
  EXPECT_EQ(inspection.page_count, 3u);
  EXPECT_FALSE(inspection.encrypted);
  EXPECT_EQ(inspection.file_size_bytes, file.size());
  EXPECT_TRUE(inspection.warnings.empty());
  EXPECT_TRUE(inspection.profile.claims.empty());
  EXPECT_TRUE(inspection.profile.seed_blockers.empty());

  auto bad = inspect_pdf_file(pdfread::as_bytes("\x01\x02 not a pdf at all"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "PDF_PARSE_FAILED: PDF parse error: missing PDF header");
}
