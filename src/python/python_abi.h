// The CPython call layer: owned references, the boundary error PyErr, and thin
// wrappers over the stable ABI. Every fallible wrapper returns its value or a
// PyErr and never leaves an exception pending; the few that must not fail
// (None, bytes, dict and list allocation) raise an internal failure instead.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace miraloten::python {

// An owned (new) reference, released exactly once.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* owned) : p_(owned) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~PyRef() { reset(); }

  static PyRef borrow(PyObject* p) {
    Py_IncRef(p);
    return PyRef(p);
  }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) Py_DecRef(std::exchange(p_, nullptr));
  }

 private:
  PyObject* p_ = nullptr;
};

enum class PyErrKind { Native, ValueError, TypeError, RuntimeError };

// The error that crosses the boundary: an exception taken out of the
// interpreter (Native), or one of the system's own message exceptions.
// Stays on the thread that made it; needs the interpreter lock to drop.
class PyErr {
 public:
  static PyErr native(PyObject* type, PyObject* value, PyObject* traceback);
  static PyErr value_error(std::string message) { return PyErr(PyErrKind::ValueError, std::move(message)); }
  static PyErr type_error(std::string message) { return PyErr(PyErrKind::TypeError, std::move(message)); }
  static PyErr runtime_error(std::string message) { return PyErr(PyErrKind::RuntimeError, std::move(message)); }

  PyErr(PyErr&& o) noexcept;
  PyErr& operator=(PyErr&& o) noexcept;
  PyErr(const PyErr&) = delete;
  PyErr& operator=(const PyErr&) = delete;
  ~PyErr();

  PyErrKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Display text for reports; the Python caller sees the raised exception.
  std::string to_string() const;

  // Consumes the error into the interpreter's current exception.
  void restore() &&;

 private:
  PyErr(PyErrKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  void release_native();

  PyErrKind kind_ = PyErrKind::RuntimeError;
  std::string message_;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

template <class T>
using PyResult = Result<T, PyErr>;

inline constexpr const char* kNoExceptionSet = "CPython operation failed without setting an exception";

// Takes the pending exception into a Native error, or the RuntimeError above
// when nothing is pending.
PyErr fetch_python_error();

void raise_boundary_error(PyErr error);

// Sets `type` with the message, each NUL byte written as backslash and "0".
void py_set_error_string(PyObject* type, std::string_view message);

// Replaces every NUL byte by backslash and "0".
std::string c_string_from_name(std::string_view text);

// The error of an engine-side error value: ValueError with its display text.
template <class E>
PyErr value_error_from(const E& error) {
  return PyErr::value_error(std::string(error.to_string()));
}

// A Result of the engine side with its error raised as ValueError.
template <class T, class E>
PyResult<T> or_value_error(Result<T, E> result) {
  if (!result.ok()) return err(value_error_from(result.error()));
  return std::move(result).value();
}

PyResult<Unit> check_args_arity(PyObject* sequence, Py_ssize_t n);
PyResult<bool> py_is_instance_of_builtin(PyObject* object, std::string_view type_name);

// Runs native work with the interpreter lock released. The lock is taken
// back before the result is returned, and before a failure unwinding out of
// the work goes on (so poisoning and the error report happen under it).
// The work must touch no Python object.
template <class F>
decltype(auto) without_gil(F&& work) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return std::forward<F>(work)();
}

// Fallible wrappers.
PyResult<PyRef> py_sequence_get_item(PyObject* sequence, Py_ssize_t index);
PyResult<PyRef> py_str_from_utf8(std::string_view text);
PyResult<PyRef> py_return_str(std::string text);
PyResult<PyRef> py_return_opt_str(std::optional<std::string> text);
PyResult<PyRef> py_int_from_u64(uint64_t value);
PyResult<PyRef> py_tuple_from_objects(std::vector<PyRef> items);
PyResult<PyRef> py_tuple2(PyRef a, PyRef b);
PyResult<PyRef> py_tuple3(PyRef a, PyRef b, PyRef c);
PyResult<PyRef> py_tuple4(PyRef a, PyRef b, PyRef c, PyRef d);
PyResult<PyRef> py_tuple_count_and_object(uint64_t count, PyRef object);
PyResult<PyRef> py_call(PyObject* callable, std::vector<PyRef> args);
PyResult<PyRef> py_import_module(std::string_view name);
PyResult<PyRef> py_getattr(PyObject* object, std::string_view name);

// Wrappers whose failure is an internal failure of the operation.
PyRef py_none();
PyRef py_bytes_from_slice(std::string_view bytes);
PyRef py_dict_new();
PyRef py_list_new();

}  // namespace miraloten::python
