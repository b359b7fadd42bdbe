// Python values to native values. Every routine returns its value or a PyErr
// and leaves no exception pending; inputs are borrowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.h"
#include "python/python_abi.h"

namespace miraloten::python {

PyResult<std::string> py_extract_str(PyObject* object);
// The same text without a copy: valid while the str object lives.
PyResult<std::string_view> py_str_view(PyObject* object);
PyResult<bool> py_extract_bool(PyObject* object);
PyResult<double> py_extract_f64(PyObject* object);
PyResult<int64_t> py_extract_i64(PyObject* object);
PyResult<uint64_t> py_extract_u64(PyObject* object);
PyResult<uint32_t> py_extract_u32(PyObject* object);
PyResult<uint8_t> py_extract_u8(PyObject* object);
PyResult<std::vector<std::string>> py_extract_str_list(PyObject* object);
// The next item, or an empty reference at the end.
PyResult<PyRef> py_iter_next(PyObject* iterator);

PyResult<PyObject*> expect_py_dict(PyObject* object);
PyResult<PyObject*> expect_py_list(PyObject* object);
PyResult<PyObject*> expect_py_bytes(PyObject* object);
bool py_is_none(PyObject* object);
// Built-in dict or a subclass, by the object's real type: a `__class__` that
// claims dict (or raises) does not make an object a dict.
bool py_is_dict_instance(PyObject* object);
std::string_view py_bytes_view(PyObject* object);

// A new reference to the value, or nullopt when the key is absent.
PyResult<std::optional<PyRef>> py_dict_get_item(PyObject* dict, std::string_view key);
PyResult<std::optional<PyRef>> py_dict_get_item_string_key(PyObject* dict, std::string key);
// Fields of a report's "summary" dict; every failure gives the default.
bool py_dict_get_bool(PyObject* report, std::string_view key);
uint64_t py_dict_get_u64(PyObject* report);

using core::round_div_i128;

struct WatermarkRecord {
  std::string kind;
  std::string value;
  std::string layer;
  std::optional<std::string> semantics;
  float opacity = 0;
  float rotation_deg = 0;
  std::optional<std::string> font_name;
  std::optional<float> font_size;
  std::optional<std::string> color;
};

WatermarkRecord assemble_watermark_record(std::string kind, std::string value, std::string_view layer,
                                          std::optional<std::string> semantics, float opacity, float rotation_deg,
                                          std::optional<std::string> font_name, std::optional<float> font_size,
                                          std::optional<std::string> color);

}  // namespace miraloten::python
