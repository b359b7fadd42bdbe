// Native values into Python results: each member adds one value to a list or
// under a key of a dict the caller holds. Consumed inputs are freed on every
// path; every object made here is released before return.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <string_view>
#include <utility>
#include <vector>

#include "python/python_abi.h"

namespace miraloten::python {

PyResult<Unit> py_list_append(PyObject* list, PyRef object);
PyResult<Unit> py_list_append_string(PyObject* list, std::string text);
PyResult<Unit> py_list_append_str(PyObject* list, std::string_view text);

PyResult<Unit> py_dict_set_object(PyObject* dict, std::string_view key, PyRef object);
PyResult<Unit> py_dict_set_borrowed(PyObject* dict, std::string_view key, PyObject* object);
PyResult<Unit> py_dict_set_str(PyObject* dict, std::string_view key, std::string_view text);
PyResult<Unit> py_dict_set_string(PyObject* dict, std::string_view key, std::string text);
PyResult<Unit> py_dict_set_string_pair(PyObject* dict, std::string key, std::string text);
PyResult<Unit> py_dict_set_str_list(PyObject* dict, std::string_view key, std::vector<std::string> texts);
PyResult<Unit> py_dict_set_bool(PyObject* dict, std::string_view key, bool value);
PyResult<Unit> py_dict_set_f64(PyObject* dict, std::string_view key, double value);
PyResult<Unit> py_dict_set_f32(PyObject* dict, std::string_view key, float value);
PyResult<Unit> py_dict_set_u64(PyObject* dict, std::string_view key, uint64_t value);
PyResult<Unit> py_dict_set_u32(PyObject* dict, std::string_view key, uint32_t value);
PyResult<Unit> py_dict_set_i64(PyObject* dict, std::string_view key, int64_t value);
PyResult<Unit> py_dict_set_opt_str(PyObject* dict, std::string_view key, std::optional<std::string> text);
PyResult<Unit> py_dict_set_opt_bool(PyObject* dict, std::string_view key, std::optional<bool> value);
PyResult<Unit> py_dict_set_opt_f32(PyObject* dict, std::string_view key, std::optional<float> value);
PyResult<Unit> py_dict_set_opt_u64(PyObject* dict, std::string_view key, std::optional<uint64_t> value);
PyResult<Unit> py_dict_set_opt_u32(PyObject* dict, std::string_view key, std::optional<uint32_t> value);
PyResult<Unit> py_dict_set_reflow_program_error(PyObject* dict, std::optional<std::string_view> text);
PyResult<Unit> py_dict_set_extractor(PyObject* dict, std::optional<PyRef> object);

PyResult<PyRef> py_list_from_strs(const std::pair<std::string_view, std::string_view>& texts);
PyResult<PyRef> py_list_from_cloned_strings(const std::vector<std::string>& texts);
PyResult<PyRef> py_list_from_strings(std::vector<std::string> texts);

// ValueError "failed to read pdf: {}" with the system's text for the error.
PyErr format_read_pdf_error(const std::error_code& error);

}  // namespace miraloten::python
