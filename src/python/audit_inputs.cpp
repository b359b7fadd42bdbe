/*
 * Reads optional Python arguments into plain records, driven by key tables that pair each key with
 * the record member it fills. The pagination and detection readers are strict: a wrong type or
 * failed lookup is returned as the Python error. The claim flags are lenient: whatever goes wrong
 * there just leaves the flag false.
 */
#include "python/audit_inputs.h"

#include "python/py_values.h"

namespace miraloten::python {

namespace {

// The value under `key`, or nothing for a missing key or None.
PyResult<std::optional<PyRef>> present_value(PyObject* dict, std::string_view key) {
  MQ_TRY(std::optional<PyRef> value, py_dict_get_item(dict, key));
  if (value && py_is_none(value->get())) value.reset();
  return value;
}

bool is_dict_argument(PyObject* argument) { return py_is_dict_instance(argument); }

}  // namespace

// Absence stays distinct from zero: a key holding 0 gives a present 0, while a missing key gives
// an empty optional.
PyResult<std::optional<int64_t>> read_optional_i64_key(PyObject* dict, std::string_view key) {
  MQ_TRY(std::optional<PyRef> value, present_value(dict, key));
  if (!value) return std::optional<int64_t>();
  MQ_TRY(int64_t number, py_extract_i64(value->get()));
  return std::optional<int64_t>(number);
}

PyResult<std::optional<bool>> read_optional_bool_key(PyObject* dict, std::string_view key) {
  MQ_TRY(std::optional<PyRef> value, present_value(dict, key));
  if (!value) return std::optional<bool>();
  MQ_TRY(bool flag, py_extract_bool(value->get()));
  return std::optional<bool>(flag);
}

PyResult<std::optional<a11y::PaginationSummary>> parse_pagination_summary(PyObject* argument) {
  if (!argument || py_is_none(argument)) return std::optional<a11y::PaginationSummary>();
  if (!is_dict_argument(argument))
    return err(PyErr::value_error("pagination_trace_summary must be a dict when supplied"));
  a11y::PaginationSummary summary;
  for (const auto& [key, field] : a11y::kPaginationSummaryKeys) {
    // The table supplies a pointer to member, so a new key needs only a table row and a field. An
    // error returns here and the half-filled summary is dropped.
    MQ_TRY(summary.*field, read_optional_i64_key(argument, key));
  }
  return std::optional<a11y::PaginationSummary>(std::move(summary));
}

PyResult<std::optional<a11y::DetectionFlags>> pmr_detection_flags(PyObject* argument) {
  if (!argument || py_is_none(argument)) return std::optional<a11y::DetectionFlags>();
  if (!is_dict_argument(argument)) return err(PyErr::value_error("diagnostic_signals must be a dict when supplied"));
  a11y::DetectionFlags flags;
  // Flags are read before counts, so when both hold a bad value the flag's error is the one
  // reported.
  for (const auto& [key, flag] : a11y::kDetectionFlagKeys) {
    MQ_TRY(flags.*flag, read_optional_bool_key(argument, key));
  }
  for (const auto& [key, count] : a11y::kDetectionCountKeys) {
    MQ_TRY(flags.*count, read_optional_i64_key(argument, key));
  }
  return std::optional<a11y::DetectionFlags>(std::move(flags));
}

bool nested_dict_flag(PyObject* object, std::string_view section, std::string_view flag) {
  if (!object || !py_is_dict_instance(object)) return false;
  auto inner = py_dict_get_item(object, section);
  // The lookup result stays in `inner` while its dictionary is used below, so the reference it
  // holds outlasts the second lookup.
  if (!inner.ok() || !*inner || !py_is_dict_instance((*inner)->get())) return false;
  auto value = py_dict_get_item((*inner)->get(), flag);
  if (!value.ok() || !*value) return false;
  auto truth = py_extract_bool((*value)->get());
  return truth.ok() && *truth;
}

// Entry i of the result answers row i of the table, so the table's order fixes the meaning of each
// position. Rows are read independently: one malformed section leaves the others intact, and a
// null or non-dict object gives all false.
a11y::ClaimEvidenceFlags read_claim_evidence_flags(PyObject* object) {
  a11y::ClaimEvidenceFlags flags{};
  for (size_t i = 0; i < flags.size(); ++i)
    flags[i] = nested_dict_flag(object, a11y::kClaimEvidenceFlags[i].section, a11y::kClaimEvidenceFlags[i].flag);
  return flags;
}

}  // namespace miraloten::python
