// Fuzz target: inspect a file as a PDF; the print-contract check and the
// document-part walk also run on every file that opens, claimed or not.
#include <cstdint>

#include "finalize/claims.h"
#include "finalize/inspect.h"
#include "finalize/print_contract.h"
#include "pdfread/reader.h"
#include "fuzz_target.h"

namespace fuzz_inspect {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(inspect, data, size) {
  pdfread::ByteView bytes(data, size);
  auto inspection = finalize::inspect_pdf_file(bytes);
  if (inspection.ok()) {
    (void)finalize::pdf_asset_summary(*inspection);
    (void)finalize::check_pdf_asset_supported(*inspection);
  }
  auto doc = pdfread::open_pdf_document(bytes);
  if (!doc.ok()) return 0;
  (void)finalize::inspect_pdf_conformance(*doc, true);
  (void)finalize::extract_quoted_attribute(bytes, "xmp:ModifyDate=");
  return 0;
}

}  // namespace fuzz_inspect
