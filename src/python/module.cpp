// Module initialisation and the one entry, _dispatch. Everything below the
// entry runs inside a failure barrier: an internal failure never reaches the
// interpreter; it is reported as RuntimeError after the object it held
// locked was poisoned on the way out.
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "python/operations.h"
#include "python/py_values.h"
#include "python/python_abi.h"
#include "python/version_rule.h"

namespace miraloten::python {
namespace {

// Slot ids newer than the 3.10 limited API this module is built against.
constexpr int kSlotMultipleInterpreters = 3;
constexpr intptr_t kPerInterpreterGilSupported = 2;

constexpr const char* kPanicMessage = "panic in MiraLoten's native Python boundary";

PyResult<PyRef> tuple_item(PyObject* tuple, Py_ssize_t i) {
  PyObject* item = PyTuple_GetItem(tuple, i);
  if (!item) {
    PyErr discarded = fetch_python_error();
    return err(PyErr::runtime_error("unexpected null borrowed Python object"));
  }
  return PyRef::borrow(item);
}

PyResult<PyRef> dispatch_checked(PyObject* args) {
  Py_ssize_t size = PyTuple_Size(args);
  if (size < 0) return err(fetch_python_error());
  if (size != 3) return err(PyErr::type_error("_dispatch expected 3 arguments, got " + std::to_string(size)));
  MQ_TRY(PyRef handle, tuple_item(args, 0));
  std::string name;
  {
    MQ_TRY(PyRef name_object, tuple_item(args, 1));
    MQ_TRY(name, py_extract_str(name_object.get()));
  }
  MQ_TRY(PyRef sequence, tuple_item(args, 2));
  return dispatch_native_op(handle.get(), name, sequence.get());
}

PyObject* python_dispatch_entry(PyObject*, PyObject* args) {
  try {
    PyResult<PyRef> result = dispatch_checked(args);
    if (result.ok()) return std::move(result).value().release();
    raise_boundary_error(std::move(result).error());
    return nullptr;
  } catch (const std::bad_alloc&) {
    // Native memory exhaustion ends the process.
    std::abort();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "miraloten: internal failure: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "miraloten: internal failure\n");
  }
  py_set_error_string(PyExc_RuntimeError, kPanicMessage);
  return nullptr;
}

int module_exec_slot(PyObject*) { return 0; }

PyMethodDef kMethods[] = {
    {"_dispatch", python_dispatch_entry, METH_VARARGS,
     "Internal stable-ABI dispatcher for the MiraLoten Python facade."},
    {nullptr, nullptr, 0, nullptr},
};

// Built once, on the first import, and kept for the life of the process.
PyModuleDef* module_definition() {
  static PyModuleDef* definition = [] {
    bool per_interpreter = interpreter_supports_per_interpreter_gil(Py_GetVersion());
    size_t count = per_interpreter ? 3 : 2;
    auto* slots = new PyModuleDef_Slot[count];
    size_t n = 0;
    slots[n++] = {Py_mod_exec, reinterpret_cast<void*>(module_exec_slot)};
    if (per_interpreter)
      slots[n++] = {kSlotMultipleInterpreters, reinterpret_cast<void*>(kPerInterpreterGilSupported)};
    slots[n++] = {0, nullptr};
    return new PyModuleDef{
        PyModuleDef_HEAD_INIT,
        "_miraloten",
        "Miraloten's dependency-free CPython stable-ABI boundary.",
        0,
        kMethods,
        slots,
        nullptr,
        nullptr,
        nullptr,
    };
  }();
  return definition;
}

}  // namespace
}  // namespace miraloten::python

PyMODINIT_FUNC PyInit__miraloten(void) {
  using namespace miraloten::python;
  PyObject* module = PyModuleDef_Init(module_definition());
  if (!module) raise_boundary_error(fetch_python_error());
  return module;
}
