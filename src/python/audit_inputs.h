// The caller's optional inputs of the verification operations, read from
// Python into the plain records of a11y/caller_inputs.h: the pagination
// summary, the detection flags and the claim-evidence flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "a11y/caller_inputs.h"
#include "python/python_abi.h"

namespace miraloten::python {

// Missing key or None: absent. Otherwise the interpreter's signed 64-bit
// conversion (a bool is 0 or 1, __index__ is honoured); its error is returned.
PyResult<std::optional<int64_t>> read_optional_i64_key(PyObject* dict, std::string_view key);
// Missing key or None: absent. Anything but a bool: TypeError "expected bool".
PyResult<std::optional<bool>> read_optional_bool_key(PyObject* dict, std::string_view key);

// No record for a missing argument (nullptr) or None; a non-dict is
// ValueError "pagination_trace_summary must be a dict when supplied"
// ("diagnostic_signals must be a dict when supplied"); keys are read in table
// order and the first failing one ends the read.
PyResult<std::optional<a11y::PaginationSummary>> parse_pagination_summary(PyObject* argument);
PyResult<std::optional<a11y::DetectionFlags>> pmr_detection_flags(PyObject* argument);

// True only when object[section][flag] is the bool True with both levels
// dicts; every other case, a failing lookup included, is false.
bool nested_dict_flag(PyObject* object, std::string_view section, std::string_view flag);
// The 67 claim flags in their reading order.
a11y::ClaimEvidenceFlags read_claim_evidence_flags(PyObject* object);

}  // namespace miraloten::python
