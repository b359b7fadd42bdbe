/*
 * Turns a PDF, given as a path, as bytes or as an opened document, into a PdfInspection and then
 * judges that record. The path form hands its bytes to the byte form, which hands the opened
 * document to inspect_opened_pdf, so all three fill the record in one place. Read and parse
 * failures end the chain with an error, while encryption and a page count of zero are only
 * recorded and become issues when the summary or the check looks at them.
 */
#include "finalize/inspect.h"

#include "finalize/claims.h"
#include "pdfread/pages.h"
#include "pdfread/reader.h"

namespace miraloten::finalize {

std::string_view pdf_issue_code(PdfIssueKind kind) {
  switch (kind) {
    case PdfIssueKind::ParseFailed:
      return "PDF_PARSE_FAILED";
    case PdfIssueKind::EncryptedUnsupported:
      return "PDF_ENCRYPTED_UNSUPPORTED";
    case PdfIssueKind::EmptyOrNoPages:
      return "PDF_EMPTY_OR_NO_PAGES";
    case PdfIssueKind::IoError:
      return "PDF_IO_ERROR";
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  internal_failure("unknown PDF issue kind");
}

std::string PdfInspectError::to_string() const {
  std::string text(pdf_issue_code(kind));
  text += ": ";
  text += message;
  return text;
}

Result<PdfInspection, PdfInspectError> inspect_pdf_path(const std::string& path) {
  auto bytes = pdfread::read_pdf_file_bytes(path);
  if (!bytes.ok()) return err(PdfInspectError{PdfIssueKind::IoError, bytes.error().message});
  return inspect_pdf_file(*bytes);
}

Result<PdfInspection, PdfInspectError> inspect_pdf_file(pdfread::ByteView bytes) {
  auto opened = pdfread::open_pdf_document(bytes);
  if (!opened.ok()) return err(PdfInspectError{PdfIssueKind::ParseFailed, opened.error().to_string()});
  return inspect_opened_pdf(bytes, *opened);
}

PdfInspection inspect_opened_pdf(pdfread::ByteView bytes, const pdfread::PdfDocument& document) {
  const pdfread::PageMap pages = pdfread::collect_pdf_pages(document);
  PdfInspection inspection;
  inspection.pdf_version = document.version;
  inspection.page_count = pages.size();
  inspection.encrypted = document.trailer.contains("Encrypt");
  inspection.file_size_bytes = bytes.size();
  inspection.profile = identify_pdfa_pdfvt(bytes, document, pages);
  return inspection;
}

std::vector<PdfIssueKind> pdf_asset_summary(const PdfInspection& inspection) {
  std::vector<PdfIssueKind> issues;
  if (inspection.encrypted) issues.push_back(PdfIssueKind::EncryptedUnsupported);
  if (inspection.page_count == 0) issues.push_back(PdfIssueKind::EmptyOrNoPages);
  return issues;
}

Result<Unit, PdfInspectError> check_pdf_asset_supported(const PdfInspection& inspection) {
  // The tests run in the same order as in pdf_asset_summary, so a file that is both encrypted and
  // page-less is reported as encrypted; change both functions together.
  if (inspection.encrypted)
    return err(PdfInspectError{PdfIssueKind::EncryptedUnsupported, "encrypted pdf assets are not supported"});
  if (inspection.page_count == 0) return err(PdfInspectError{PdfIssueKind::EmptyOrNoPages, "pdf has no pages"});
  return Unit{};
}

}  // namespace miraloten::finalize
