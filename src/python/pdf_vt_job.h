// The engine option pdf_vt_job: a Python dict read into a PDF/VT job (job
// id and metadata, records with their documents), every metadata value
// under the depth and count limits, then checked whole by
// pdf::validate_pdf_vt_job. Errors: ValueError "PDF_VT_JOB_INVALID: ...",
// TypeError "expected dict" / "expected list", or the interpreter's own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/writer/options.h"
#include "python/python_abi.h"

namespace miraloten::python {

// Absent or None: no job.
PyResult<std::optional<pdf::PdfVtJob>> read_pdf_vt_job(PyObject* value);

// A dict whose keys all come from `allowed` and that holds "id": the id and
// the metadata (empty without the key).
PyResult<std::pair<std::string, pdf::DpmDictionary>> read_pdf_vt_node(PyObject* object,
                                                                      std::span<const std::string_view> allowed);

// The value of a "metadata" key, converted whole; it must be a dict.
PyResult<pdf::DpmDictionary> read_dpm_metadata(PyObject* value);

// One value at `depth`; `counter` counts the values of one node's metadata.
PyResult<pdf::DpmValue> dpm_value_from_python(PyObject* object, uint32_t depth, uint64_t& counter);

}  // namespace miraloten::python
