/*
 * Converts borrowed Python objects to native values through the C API and turns each interpreter
 * failure into a returned PyErr. The scalar readers check the API's error return, and the narrower
 * integers build on the 64-bit one. Text goes through one UTF-8 reader, which the string and list
 * readers share. A second group, which reads report fields, None tests and byte views, drops
 * errors and answers with a default instead.
 */
#include "python/py_values.h"

#include "core/text_tools.h"

namespace miraloten::python {

PyResult<std::string_view> py_str_view(PyObject* object) {
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, which caches it; a non-str object makes this call fail
  // with TypeError. Using the returned size keeps embedded NUL characters in the text.
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (!utf8) return err(fetch_python_error());
  std::string_view bytes(utf8, static_cast<size_t>(size));
  if (!core::is_valid_utf8(bytes)) return err(PyErr::value_error("Python string is not valid UTF-8"));
  return bytes;
}

PyResult<std::string> py_extract_str(PyObject* object) {
  MQ_TRY(std::string_view bytes, py_str_view(object));
  return std::string(bytes);
}

// Strict about the type: the integer 1 is refused with TypeError rather than taken as true.
PyResult<bool> py_extract_bool(PyObject* object) {
  MQ_TRY(bool is_bool, py_is_instance_of_builtin(object, "bool"));
  if (!is_bool) return err(PyErr::type_error("expected bool"));
  int r = PyObject_IsTrue(object);
  if (r < 0) return err(fetch_python_error());
  return r == 1;
}

PyResult<double> py_extract_f64(PyObject* object) {
  double v = PyFloat_AsDouble(object);
  // -1.0 is both a valid result and the error mark, so only a pending exception tells them apart.
  // The integer readers below follow the same pattern.
  if (v == -1.0 && PyErr_Occurred()) return err(fetch_python_error());
  return v;
}

PyResult<int64_t> py_extract_i64(PyObject* object) {
  long long v = PyLong_AsLongLong(object);
  if (v == -1 && PyErr_Occurred()) return err(fetch_python_error());
  return static_cast<int64_t>(v);
}

PyResult<uint64_t> py_extract_u64(PyObject* object) {
  unsigned long long v = PyLong_AsUnsignedLongLong(object);
  // The error mark equals the largest 64-bit value, so 2**64 - 1 is accepted when nothing is
  // pending. A negative integer leaves an OverflowError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return err(fetch_python_error());
  return static_cast<uint64_t>(v);
}

PyResult<uint32_t> py_extract_u32(PyObject* object) {
  MQ_TRY(uint64_t v, py_extract_u64(object));
  // 4294967295 passes and 4294967296 gives this ValueError; a negative number has already failed
  // in the 64-bit reader with the interpreter's own error.
  if (v > UINT32_MAX) return err(PyErr::value_error("integer out of range"));
  return static_cast<uint32_t>(v);
}

PyResult<uint8_t> py_extract_u8(PyObject* object) {
  MQ_TRY(uint64_t v, py_extract_u64(object));
  if (v > 255) return err(PyErr::value_error("integer out of range"));
  return static_cast<uint8_t>(v);
}

PyResult<PyRef> py_iter_next(PyObject* iterator) {
  PyObject* item = PyIter_Next(iterator);
  if (item) return PyRef(item);
  // PyIter_Next returns null both at the end and on failure; a pending exception marks the
  // failure.
  if (PyErr_Occurred()) return err(fetch_python_error());
  return PyRef();
}

// Collects all strings or fails at the first item that is not one, dropping those read so far.
// Subclasses of list and tuple take the iterator path, since they may define their own iteration.
PyResult<std::vector<std::string>> py_extract_str_list(PyObject* object) {
  // An exact list or tuple is read by index: the same items in the same
  // order as its iterator, without making one. Converting an item runs no
  // Python code, so the list cannot change meanwhile.
  bool list = PyList_CheckExact(object);
  if (list || PyTuple_CheckExact(object)) {
    Py_ssize_t n = list ? PyList_Size(object) : PyTuple_Size(object);
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = list ? PyList_GetItem(object, i) : PyTuple_GetItem(object, i);  // borrowed
      if (!item) return err(fetch_python_error());
      MQ_TRY(std::string text, py_extract_str(item));
      out.push_back(std::move(text));
    }
    return out;
  }
  PyObject* it = PyObject_GetIter(object);
  if (!it) return err(fetch_python_error());
  PyRef iterator(it);
  std::vector<std::string> out;
  for (;;) {
    MQ_TRY(PyRef item, py_iter_next(iterator.get()));
    // The empty reference is the end mark; a real item is never null.
    if (!item) break;
    MQ_TRY(std::string text, py_extract_str(item.get()));
    out.push_back(std::move(text));
  }
  return out;
}

namespace {
// Returns the same borrowed pointer it was given, so the result lives only as long as the caller's
// object. Subclasses pass, as with isinstance.
PyResult<PyObject*> expect_builtin(PyObject* object, std::string_view type_name) {
  MQ_TRY(bool ok, py_is_instance_of_builtin(object, type_name));
  if (!ok) return err(PyErr::type_error("expected " + std::string(type_name)));
  return object;
}
}  // namespace

PyResult<PyObject*> expect_py_dict(PyObject* object) { return expect_builtin(object, "dict"); }
PyResult<PyObject*> expect_py_list(PyObject* object) { return expect_builtin(object, "list"); }
PyResult<PyObject*> expect_py_bytes(PyObject* object) { return expect_builtin(object, "bytes"); }

bool py_is_dict_instance(PyObject* object) {
  PyObject* type = PyObject_Type(object);
  if (!type) {
    PyErr discarded = fetch_python_error();
    return false;
  }
  // PyObject_Type gives a new reference, which this releases after the subtype test.
  PyRef owned(type);
  return PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type), &PyDict_Type) != 0;
}

bool py_is_none(PyObject* object) {
  auto none = py_builtin("None");
  // None is a single object, so comparing pointers suffices. A failed lookup counts as "not None".
  return none.ok() && none->get() == object;
}

// The view points into the bytes object and must not outlive it. A wrong type and empty bytes both
// give an empty view, so callers that must tell them apart need to check the type first.
std::string_view py_bytes_view(PyObject* object) {
  char* buffer = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(object, &buffer, &length) != 0) {
    PyErr discarded = fetch_python_error();
    return {};
  }
  if (!buffer || length <= 0) return {};
  return std::string_view(buffer, static_cast<size_t>(length));
}

PyResult<std::optional<PyRef>> py_dict_get_item(PyObject* dict, std::string_view key) {
  MQ_TRY(PyRef key_str, py_str_from_utf8(key));
  PyObject* found = PyDict_GetItemWithError(dict, key_str.get());
  if (found) return std::optional<PyRef>(PyRef::borrow(found));
  // A null result means an absent key unless an exception is pending, for instance from a failing
  // hash or comparison.
  if (PyErr_Occurred()) return err(fetch_python_error());
  return std::optional<PyRef>();
}

PyResult<std::optional<PyRef>> py_dict_get_item_string_key(PyObject* dict, std::string key) {
  return py_dict_get_item(dict, key);
}

namespace {
// The "summary" dict of a report, or nothing; every error is dropped.
std::optional<PyRef> report_summary(PyObject* report) {
  auto summary = py_dict_get_item(report, "summary");
  if (!summary.ok() || !summary->has_value()) return std::nullopt;
  // Takes over the reference, so the summary stays alive while the callers look up its fields.
  PyRef s = std::move(**summary);
  auto is_dict = py_is_instance_of_builtin(s.get(), "dict");
  if (!is_dict.ok() || !*is_dict) return std::nullopt;
  return s;
}
}  // namespace

bool py_dict_get_bool(PyObject* report, std::string_view key) {
  auto summary = report_summary(report);
  if (!summary) return false;
  auto value = py_dict_get_item(summary->get(), key);
  if (!value.ok() || !value->has_value()) return false;
  // Needs a real bool: a summary value of 1 yields false here.
  auto flag = py_extract_bool((*value)->get());
  return flag.ok() && *flag;
}

uint64_t py_dict_get_u64(PyObject* report) {
  auto summary = report_summary(report);
  if (!summary) return 0;
  auto value = py_dict_get_item(summary->get(), "total_blocks");
  if (!value.ok() || !value->has_value()) return 0;
  auto n = py_extract_u64((*value)->get());
  // A negative or non-integer count gives 0, the same as a missing one.
  return n.ok() ? *n : 0;
}

WatermarkRecord assemble_watermark_record(std::string kind, std::string value, std::string_view layer,
                                          std::optional<std::string> semantics, float opacity, float rotation_deg,
                                          std::optional<std::string> font_name, std::optional<float> font_size,
                                          std::optional<std::string> color) {
  WatermarkRecord r;
  r.kind = std::move(kind);
  r.value = std::move(value);
  // The layer comes as a view and is copied, so the record does not depend on the caller's buffer.
  r.layer.assign(layer);
  r.semantics = std::move(semantics);
  r.opacity = opacity;
  r.rotation_deg = rotation_deg;
  r.font_name = std::move(font_name);
  r.font_size = font_size;
  r.color = std::move(color);
  return r;
}

}  // namespace miraloten::python
