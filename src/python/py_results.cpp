/*
 * Builds Python objects from native values and stores them in lists and dicts. The setters are
 * thin: each passes a small callable that makes the value to one of two shared templates, which
 * handle the insertion, the reference counts and the errors. A failure comes back as a PyErr
 * fetched from the interpreter, and the container is then left without the new entry. Optional
 * values are stored as None, so their key is present either way.
 */
#include "python/py_results.h"

#include <system_error>

namespace miraloten::python {
namespace {

// Like the two makers below, it wraps the new reference the interpreter returns, so the PyRef
// releases it without a further increment.
PyResult<PyRef> make_bool(bool v) {
  PyObject* b = PyBool_FromLong(v ? 1 : 0);
  if (!b) return err(fetch_python_error());
  return PyRef(b);
}

PyResult<PyRef> make_f64(double v) {
  PyObject* f = PyFloat_FromDouble(v);
  if (!f) return err(fetch_python_error());
  return PyRef(f);
}

PyResult<PyRef> make_i64(int64_t v) {
  PyObject* i = PyLong_FromLongLong(v);
  if (!i) return err(fetch_python_error());
  return PyRef(i);
}

// The key is made first, so a failing key never creates a value object.
template <class MakeValue>
PyResult<Unit> set_with(PyObject* dict, std::string_view key, MakeValue&& make_value) {
  // MQ_TRY leaves the function on an error, and the callable has then not run. Anything it would
  // have moved from still belongs to the setter's parameter and is freed there.
  MQ_TRY(PyRef key_str, py_str_from_utf8(key));
  MQ_TRY(PyRef value, make_value());
  // PyDict_SetItem takes its own references to key and value, so both PyRefs still release theirs
  // on return. An existing entry under the same key is replaced.
  if (PyDict_SetItem(dict, key_str.get(), value.get()) != 0) return err(fetch_python_error());
  return Unit{};
}

template <class MakeValue>
PyResult<Unit> append_with(PyObject* list, MakeValue&& make_value) {
  MQ_TRY(PyRef value, make_value());
  // PyList_Append adds a reference of its own too, unlike PyTuple_SetItem, which takes over the
  // caller's.
  if (PyList_Append(list, value.get()) != 0) return err(fetch_python_error());
  return Unit{};
}

}  // namespace

PyResult<Unit> py_list_append(PyObject* list, PyRef object) {
  // The explicit return type is needed because the callable must yield a PyResult, while the moved
  // object is a plain PyRef. Moving it out is fine since the template calls it at most once.
  return append_with(list, [&]() -> PyResult<PyRef> { return std::move(object); });
}

PyResult<Unit> py_list_append_string(PyObject* list, std::string text) {
  return append_with(list, [&] { return py_str_from_utf8(text); });
}

PyResult<Unit> py_list_append_str(PyObject* list, std::string_view text) {
  return append_with(list, [&] { return py_str_from_utf8(text); });
}

PyResult<Unit> py_dict_set_object(PyObject* dict, std::string_view key, PyRef object) {
  return set_with(dict, key, [&]() -> PyResult<PyRef> { return std::move(object); });
}

// Takes an extra reference for the time of the insertion, so the caller's own reference is
// untouched and the dict ends up with one of its own.
PyResult<Unit> py_dict_set_borrowed(PyObject* dict, std::string_view key, PyObject* object) {
  return set_with(dict, key, [&]() -> PyResult<PyRef> { return PyRef::borrow(object); });
}

PyResult<Unit> py_dict_set_str(PyObject* dict, std::string_view key, std::string_view text) {
  return set_with(dict, key, [&] { return py_str_from_utf8(text); });
}

PyResult<Unit> py_dict_set_string(PyObject* dict, std::string_view key, std::string text) {
  return set_with(dict, key, [&] { return py_str_from_utf8(text); });
}

PyResult<Unit> py_dict_set_string_pair(PyObject* dict, std::string key, std::string text) {
  return set_with(dict, key, [&] { return py_str_from_utf8(text); });
}

PyResult<Unit> py_dict_set_str_list(PyObject* dict, std::string_view key, std::vector<std::string> texts) {
  // The list is built inside the callable, so the strings are moved only after the key exists.
  return set_with(dict, key, [&] { return py_list_from_strings(std::move(texts)); });
}

PyResult<Unit> py_dict_set_bool(PyObject* dict, std::string_view key, bool value) {
  return set_with(dict, key, [&] { return make_bool(value); });
}

PyResult<Unit> py_dict_set_f64(PyObject* dict, std::string_view key, double value) {
  return set_with(dict, key, [&] { return make_f64(value); });
}

PyResult<Unit> py_dict_set_f32(PyObject* dict, std::string_view key, float value) {
  // Widening to double is exact, but it shows the float's real value: 0.1f appears in Python as
  // 0.10000000149011612.
  return set_with(dict, key, [&] { return make_f64(static_cast<double>(value)); });
}

PyResult<Unit> py_dict_set_u64(PyObject* dict, std::string_view key, uint64_t value) {
  return set_with(dict, key, [&] { return py_int_from_u64(value); });
}

PyResult<Unit> py_dict_set_u32(PyObject* dict, std::string_view key, uint32_t value) {
  // The value widens to 64 bits without loss, so one integer maker serves both widths.
  return set_with(dict, key, [&] { return py_int_from_u64(value); });
}

PyResult<Unit> py_dict_set_i64(PyObject* dict, std::string_view key, int64_t value) {
  return set_with(dict, key, [&] { return make_i64(value); });
}

PyResult<Unit> py_dict_set_opt_str(PyObject* dict, std::string_view key, std::optional<std::string> text) {
  return set_with(dict, key, [&]() -> PyResult<PyRef> {
    // None is stored rather than the key left out, so a reader can index the key without testing
    // for it.
    if (!text) return py_none();
    return py_str_from_utf8(*text);
  });
}

PyResult<Unit> py_dict_set_opt_bool(PyObject* dict, std::string_view key, std::optional<bool> value) {
  return set_with(dict, key, [&]() -> PyResult<PyRef> {
    if (!value) return py_none();
    return make_bool(*value);
  });
}

PyResult<Unit> py_dict_set_opt_f32(PyObject* dict, std::string_view key, std::optional<float> value) {
  return set_with(dict, key, [&]() -> PyResult<PyRef> {
    if (!value) return py_none();
    return make_f64(static_cast<double>(*value));
  });
}

PyResult<Unit> py_dict_set_opt_u64(PyObject* dict, std::string_view key, std::optional<uint64_t> value) {
  return set_with(dict, key, [&]() -> PyResult<PyRef> {
    if (!value) return py_none();
    return py_int_from_u64(*value);
  });
}

PyResult<Unit> py_dict_set_opt_u32(PyObject* dict, std::string_view key, std::optional<uint32_t> value) {
  return set_with(dict, key, [&]() -> PyResult<PyRef> {
    if (!value) return py_none();
    return py_int_from_u64(*value);
  });
}

PyResult<Unit> py_dict_set_reflow_program_error(PyObject* dict, std::optional<std::string_view> text) {
  // The key is fixed here; callers supply only the text.
  return set_with(dict, "reflow_program_error", [&]() -> PyResult<PyRef> {
    if (!text) return py_none();
    return py_str_from_utf8(*text);
  });
}

PyResult<Unit> py_dict_set_extractor(PyObject* dict, std::optional<PyRef> object) {
  return set_with(dict, "extractor", [&]() -> PyResult<PyRef> {
    if (!object) return py_none();
    // Moves the reference out of the optional; the emptied PyRef that stays behind has nothing to
    // release.
    return std::move(*object);
  });
}

// Gives a two-item list, first then second, including empty strings.
PyResult<PyRef> py_list_from_strs(const std::pair<std::string_view, std::string_view>& texts) {
  PyObject* l = PyList_New(0);
  if (!l) return err(fetch_python_error());
  // Owning the list from here on means a failed append frees it together with the items already
  // added.
  PyRef list(l);
  MQ_TRY(Unit a, py_list_append_str(list.get(), texts.first));
  MQ_TRY(Unit b, py_list_append_str(list.get(), texts.second));
  (void)a;
  (void)b;
  return list;
}

// Reads the strings without changing them; an empty vector gives an empty list, not None.
PyResult<PyRef> py_list_from_cloned_strings(const std::vector<std::string>& texts) {
  PyObject* l = PyList_New(0);
  if (!l) return err(fetch_python_error());
  PyRef list(l);
  for (const auto& t : texts) {
    MQ_TRY(Unit ok, py_list_append_str(list.get(), t));
    (void)ok;
  }
  return list;
}

PyResult<PyRef> py_list_from_strings(std::vector<std::string> texts) {
  return py_list_from_cloned_strings(texts);  // the texts are freed with the vector
}

PyErr format_read_pdf_error(const std::error_code& error) {
  return PyErr::value_error("failed to read pdf: " + error.message());
}

}  // namespace miraloten::python
