// The checks of a PDF/VT job before anything is written from it: ids, their
// uniqueness and every node's metadata.
#pragma once

#include "pdf/writer/error.h"
#include "pdf/writer/options.h"

namespace miraloten::pdf {

inline constexpr size_t PDF_VT_MAX_ID_BYTES = 4096;

// The job id and metadata, then each record in order: id, uniqueness among
// the records (bytes, untrimmed), metadata, at least one document, and each
// document's id, uniqueness within the record and metadata. An id fails when
// longer than 4096 bytes or blank. Each metadata dictionary gets its own
// budget. The first failure is a "PDF_VT_JOB_INVALID: " invalid-input error.
PdfResult<> validate_pdf_vt_job(const PdfVtJob& job);

}  // namespace miraloten::pdf
