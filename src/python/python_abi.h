// The CPython call layer: owned references, the boundary error PyErr, and thin
// wrappers over the stable ABI. Every fallible wrapper returns its value or a
// PyErr and never leaves an exception pending; the few that must not fail
// (None, bytes, dict and list allocation) raise an internal failure instead.
#pragma once

#include <Python.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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
  // A TypeError, the system's own or one the interpreter raised.
  bool is_type_error() const;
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
// A new reference to the attribute of the builtins module (None, a type):
// from the interpreter's cache where it holds it, else imported afresh.
PyResult<PyRef> py_builtin(std::string_view name);

// MemoryError, for an allocation that failed while the boundary read the
// caller's arguments or built the caller's results.
PyErr memory_error();

// Runs `read` (reading or converting the caller's values) and turns an
// allocation failure inside it into MemoryError. Allocation failures of the
// engine are not caught here: they unwind to the entry, which poisons the
// object the call held and raises MemoryError.
template <class F>
auto caller_values(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return err(memory_error());
  }
}

// ValueError "failed to read pdf: {}" with the system's text for the error.
PyErr format_read_pdf_error(const std::error_code& error);

// What the boundary looks up per interpreter: builtins.None and the builtin
// types of the instance checks, kept in the module's state and filled on
// first use. A lookup that fails is not kept, so it fails again as an
// uncached one would.
struct InterpreterCache {
  PyObject* none;
  PyObject* types[4];  // bool, dict, list, bytes
  bool filled;
};

// Makes the module's cache the current thread's for the duration of one call
// (calls nest when Python code called back into re-enters the module).
class InterpreterScope {
 public:
  explicit InterpreterScope(InterpreterCache* cache);
  ~InterpreterScope();
  InterpreterScope(const InterpreterScope&) = delete;
  InterpreterScope& operator=(const InterpreterScope&) = delete;

 private:
  InterpreterCache** slot_;  // this thread's current cache
  InterpreterCache* previous_;
};

// Drops the cached references (the module's free function).
void release_interpreter_cache(InterpreterCache& cache);

// Fallible wrappers.
PyResult<PyRef> py_sequence_get_item(PyObject* sequence, Py_ssize_t index);
PyResult<PyRef> py_str_from_utf8(std::string_view text);
PyResult<PyRef> py_int_from_u64(uint64_t value);
PyResult<PyRef> py_tuple_from_objects(std::vector<PyRef> items);
PyResult<PyRef> py_call(PyObject* callable, std::vector<PyRef> args);
PyResult<PyRef> py_import_module(std::string_view name);
PyResult<PyRef> py_getattr(PyObject* object, std::string_view name);

// Wrappers whose failure is an internal failure of the operation.
PyRef py_none();
PyRef py_bytes_from_slice(std::string_view bytes);
PyRef py_dict_new();
PyRef py_list_new();

}  // namespace miraloten::python
