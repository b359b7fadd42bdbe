// Inspection of an existing PDF file: version, pages, size, encryption and
// the conformance identification; the asset summary and acceptance check
// built on it.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "finalize/inspection.h"
#include "pdfread/object.h"

namespace miraloten::finalize {

// Reads the whole file: an unreadable one is IoError with the system's text.
Result<PdfInspection, PdfInspectError> inspect_pdf_path(const std::string& path);

// Bytes the reader cannot open are ParseFailed with the reader's text. An
// encrypted or page-less file is inspected like any other.
Result<PdfInspection, PdfInspectError> inspect_pdf_file(pdfread::ByteView bytes);

// The inspection of bytes that `document` was opened from, for callers that
// keep the opened document.
PdfInspection inspect_opened_pdf(pdfread::ByteView bytes, const pdfread::PdfDocument& document);

// EncryptedUnsupported when encrypted, then EmptyOrNoPages when page-less.
std::vector<PdfIssueKind> pdf_asset_summary(const PdfInspection& inspection);

// The first issue of the summary as an error.
Result<Unit, PdfInspectError> check_pdf_asset_supported(const PdfInspection& inspection);

}  // namespace miraloten::finalize
