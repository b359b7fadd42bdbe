#include "python/python_abi.h"

#include <cstdio>

namespace miraloten::python {

namespace {
void xdecref(PyObject* p) {
  if (p) Py_DecRef(p);
}
}  // namespace

PyErr PyErr::native(PyObject* type, PyObject* value, PyObject* traceback) {
  PyErr e(PyErrKind::Native, std::string());
  e.type_ = type;
  e.value_ = value;
  e.traceback_ = traceback;
  return e;
}

PyErr::PyErr(PyErr&& o) noexcept
    : kind_(o.kind_),
      message_(std::move(o.message_)),
      type_(std::exchange(o.type_, nullptr)),
      value_(std::exchange(o.value_, nullptr)),
      traceback_(std::exchange(o.traceback_, nullptr)) {}

PyErr& PyErr::operator=(PyErr&& o) noexcept {
  if (this != &o) {
    release_native();
    kind_ = o.kind_;
    message_ = std::move(o.message_);
    type_ = std::exchange(o.type_, nullptr);
    value_ = std::exchange(o.value_, nullptr);
    traceback_ = std::exchange(o.traceback_, nullptr);
  }
  return *this;
}

PyErr::~PyErr() { release_native(); }

void PyErr::release_native() {
  if (type_) Py_DecRef(std::exchange(type_, nullptr));
  if (value_) Py_DecRef(std::exchange(value_, nullptr));
  if (traceback_) Py_DecRef(std::exchange(traceback_, nullptr));
}

std::string PyErr::to_string() const {
  if (kind_ != PyErrKind::Native) return message_;
  std::string out = "Python exception";
  if (value_) {
    if (PyObject* s = PyObject_Str(value_)) {
      Py_ssize_t n = 0;
      if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) out.assign(u, static_cast<size_t>(n));
      Py_DecRef(s);
    }
    if (PyErr_Occurred()) {
      PyObject *t, *v, *tb;
      PyErr_Fetch(&t, &v, &tb);
      xdecref(t);
      xdecref(v);
      xdecref(tb);
    }
  }
  return out;
}

void PyErr::restore() && {
  switch (kind_) {
    case PyErrKind::Native:
      PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                    std::exchange(traceback_, nullptr));
      return;
    case PyErrKind::ValueError:
      py_set_error_string(PyExc_ValueError, message_);
      break;
    case PyErrKind::TypeError:
      py_set_error_string(PyExc_TypeError, message_);
      break;
    case PyErrKind::RuntimeError:
      py_set_error_string(PyExc_RuntimeError, message_);
      break;
  }
  message_.clear();
}

PyErr fetch_python_error() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) {
    xdecref(value);
    xdecref(traceback);
    return PyErr::runtime_error(kNoExceptionSet);
  }
  return PyErr::native(type, value, traceback);
}

void raise_boundary_error(PyErr error) { std::move(error).restore(); }

std::string c_string_from_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\0')
      out += "\\0";
    else
      out += ch;
  }
  return out;
}

void py_set_error_string(PyObject* type, std::string_view message) {
  std::string c = c_string_from_name(message);
  PyErr_SetString(type, c.c_str());
}

PyResult<Unit> check_args_arity(PyObject* sequence, Py_ssize_t n) {
  Py_ssize_t len = PySequence_Size(sequence);
  if (len < 0) return err(fetch_python_error());
  if (len == n) return Unit{};
  return err(PyErr::value_error("expected a " + std::to_string(n) + "-item sequence, got " + std::to_string(len) +
                                " items"));
}

PyResult<bool> py_is_instance_of_builtin(PyObject* object, std::string_view type_name) {
  MQ_TRY(PyRef builtins, py_import_module("builtins"));
  MQ_TRY(PyRef type, py_getattr(builtins.get(), type_name));
  builtins.reset();
  int r = PyObject_IsInstance(object, type.get());
  if (r < 0) return err(fetch_python_error());
  return r == 1;
}

PyResult<PyRef> py_sequence_get_item(PyObject* sequence, Py_ssize_t index) {
  PyObject* item = PySequence_GetItem(sequence, index);
  if (!item) return err(fetch_python_error());
  return PyRef(item);
}

PyResult<PyRef> py_str_from_utf8(std::string_view text) {
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) return err(fetch_python_error());
  return PyRef(s);
}

PyResult<PyRef> py_return_str(std::string text) { return py_str_from_utf8(text); }

PyResult<PyRef> py_return_opt_str(std::optional<std::string> text) {
  if (!text) return py_none();
  return py_str_from_utf8(*text);
}

PyResult<PyRef> py_int_from_u64(uint64_t value) {
  PyObject* i = PyLong_FromUnsignedLongLong(value);
  if (!i) return err(fetch_python_error());
  return PyRef(i);
}

PyResult<PyRef> py_tuple_from_objects(std::vector<PyRef> items) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!tuple) return err(fetch_python_error());  // the items are released with the vector
  PyRef owned(tuple);
  for (size_t i = 0; i < items.size(); ++i) {
    // The tuple takes the item's reference, also when the call fails.
    if (PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), items[i].release()) != 0)
      return err(fetch_python_error());
  }
  return owned;
}

PyResult<PyRef> py_tuple2(PyRef a, PyRef b) {
  std::vector<PyRef> v;
  v.reserve(2);
  v.push_back(std::move(a));
  v.push_back(std::move(b));
  return py_tuple_from_objects(std::move(v));
}

PyResult<PyRef> py_tuple3(PyRef a, PyRef b, PyRef c) {
  std::vector<PyRef> v;
  v.reserve(3);
  v.push_back(std::move(a));
  v.push_back(std::move(b));
  v.push_back(std::move(c));
  return py_tuple_from_objects(std::move(v));
}

PyResult<PyRef> py_tuple4(PyRef a, PyRef b, PyRef c, PyRef d) {
  std::vector<PyRef> v;
  v.reserve(4);
  v.push_back(std::move(a));
  v.push_back(std::move(b));
  v.push_back(std::move(c));
  v.push_back(std::move(d));
  return py_tuple_from_objects(std::move(v));
}

PyResult<PyRef> py_tuple_count_and_object(uint64_t count, PyRef object) {
  MQ_TRY(PyRef n, py_int_from_u64(count));
  return py_tuple2(std::move(n), std::move(object));
}

PyResult<PyRef> py_call(PyObject* callable, std::vector<PyRef> args) {
  MQ_TRY(PyRef tuple, py_tuple_from_objects(std::move(args)));
  PyObject* result = PyObject_Call(callable, tuple.get(), nullptr);
  if (!result) return err(fetch_python_error());
  return PyRef(result);
}

PyResult<PyRef> py_import_module(std::string_view name) {
  std::string c = c_string_from_name(name);
  PyObject* m = PyImport_ImportModule(c.c_str());
  if (!m) return err(fetch_python_error());
  return PyRef(m);
}

PyResult<PyRef> py_getattr(PyObject* object, std::string_view name) {
  std::string c = c_string_from_name(name);
  PyObject* v = PyObject_GetAttrString(object, c.c_str());
  if (!v) return err(fetch_python_error());
  return PyRef(v);
}

namespace {
[[noreturn]] void fatal_python_failure(const char* text) {
  // The fetched error belongs to the failure report, not to the caller.
  PyErr e = fetch_python_error();
  std::string detail = text;
  if (e.kind() != PyErrKind::Native) detail += ": " + e.message();
  internal_failure(detail);
}
}  // namespace

PyRef py_none() {
  auto builtins = py_import_module("builtins");
  if (!builtins.ok()) {
    PyErr discarded = std::move(builtins).error();
    internal_failure("builtins.None must exist");
  }
  auto none = py_getattr(builtins->get(), "None");
  if (!none.ok()) {
    PyErr discarded = std::move(none).error();
    internal_failure("builtins.None must exist");
  }
  return std::move(none).value();
}

PyRef py_bytes_from_slice(std::string_view bytes) {
  PyObject* b = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!b) fatal_python_failure("PyBytes allocation failed");
  return PyRef(b);
}

PyRef py_dict_new() {
  PyObject* d = PyDict_New();
  if (!d) fatal_python_failure("PyDict allocation failed");
  return PyRef(d);
}

PyRef py_list_new() {
  PyObject* l = PyList_New(0);
  if (!l) fatal_python_failure("PyList allocation failed");
  return PyRef(l);
}

}  // namespace miraloten::python
