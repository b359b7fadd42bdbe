// The PDF/UA seed check "miraloten.pdf.ua_seed_verify.v1": the structure and
// reading-order traces of one file, judged by seven fixed checks, with a gate
// that fails only in mode "error" (any ASCII case) on a failed critical check.
#pragma once

#include <string>

#include "core/op_value.h"
#include "core/result.h"
#include "trace/pdf_traces.h"

namespace miraloten::trace {

// Whether a report with `critical_fail_count` failed critical checks is ok
// under `mode`, taken as given (not trimmed).
bool pdf_ua_seed_gate_ok(std::string_view mode, uint64_t critical_fail_count);

// The report over the two traces' records; consumes their warnings.
core::OpValue pdf_ua_seed_report(const std::string& pdf_path, const std::string& mode, PdfStructureTrace& structure,
                                 PdfReadingOrderTrace& reading);

// Reads the file once and builds both traces from those bytes; a file that
// cannot be read fails with the structure trace's "failed to read pdf: {}".
Result<core::OpValue, Error> verify_pdf_ua_seed(const std::string& pdf_path, const std::string& mode);

}  // namespace miraloten::trace
