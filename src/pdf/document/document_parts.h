// The document-part tree of a PDF/VT output: Job, Record and Document nodes
// with their metadata, written after every page.
#pragma once

#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// The document nodes, the record nodes, the job node (object 5) and the
// DPartRoot (object 4). Fails when the pages and the prepared documents do
// not cover the job.
PdfResult<> write_document_part_objects(PdfWriter& writer);

// The job check of write_document_part_objects alone: the pages and the
// prepared documents cover the job. The document's assembly runs it before
// it writes anything further, for the memory and the stream sink alike.
PdfResult<> check_document_part_coverage(const PdfWriter& writer);

}  // namespace miraloten::pdf
