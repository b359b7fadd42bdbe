// The inspect_pdf result: the inspection of one file as a result tree, keys
// and value forms in the order callers read them.
#pragma once

#include <string>
#include <vector>

#include "core/op_value.h"
#include "finalize/inspection.h"

namespace miraloten::finalize {

// {"path", "pdf_version", "page_count", "encrypted", "file_size_bytes",
//  "warnings", "profile", "composition": {"supported", "issues"}, "ok": True}.
core::OpValue inspect_pdf_report(std::string path, const PdfInspection& inspection);

// One dict per part: "object_id", "depth", "name", "id", "first_page",
// "last_page", "metadata"; absent values are None.
core::OpValue pdfvt_parts_to_list(const std::vector<PdfVtPart>& parts);

// Texts, integers, reals, booleans, lists; dictionaries with their keys in
// byte order.
core::OpValue dpm_value_to_op_value(const DpmValue& value);

}  // namespace miraloten::finalize
