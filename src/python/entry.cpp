// The dispatch entry and the module definition. Everything below the entry
// runs inside a failure barrier: an internal failure never reaches the
// interpreter; it is reported as RuntimeError (MemoryError when native
// memory ran out) after the object it held locked was poisoned on the way out.
#include <cstdio>
#include <new>

#include "python/operations.h"
#include "python/py_values.h"
#include "python/version_rule.h"

namespace miraloten::python {
namespace {

// Slot ids newer than the 3.10 limited API this module is built against.
constexpr int kSlotMultipleInterpreters = 3;
constexpr intptr_t kPerInterpreterGilSupported = 2;

constexpr const char* kPanicMessage = "panic in MiraLoten's native Python boundary";
constexpr const char* kOutOfMemoryMessage = "out of memory in MiraLoten's native code";

PyErr null_item() {
  PyErr discarded = fetch_python_error();
  return PyErr::runtime_error("unexpected null borrowed Python object");
}

// The items are borrowed: the argument tuple, which the interpreter holds for
// the whole call and which cannot change, keeps them alive.
PyResult<PyRef> dispatch_checked(PyObject* args, OpRouter router) {
  Py_ssize_t size = PyTuple_Size(args);
  if (size < 0) return err(fetch_python_error());
  if (size != 3) return err(PyErr::type_error("_dispatch expected 3 arguments, got " + std::to_string(size)));
  PyObject* handle = PyTuple_GetItem(args, 0);
  if (!handle) return err(null_item());
  PyObject* name_object = PyTuple_GetItem(args, 1);
  if (!name_object) return err(null_item());
  MQ_TRY(std::string_view name, py_str_view(name_object));  // used in place, without a copy
  PyObject* sequence = PyTuple_GetItem(args, 2);
  if (!sequence) return err(null_item());
  return router(handle, name, sequence);
}

int module_exec_slot(PyObject*) { return 0; }

void module_free(void* module) {
  if (auto* cache = static_cast<InterpreterCache*>(PyModule_GetState(static_cast<PyObject*>(module))))
    release_interpreter_cache(*cache);
}

}  // namespace

PyObject* dispatch_entry(PyObject* module, PyObject* args, OpRouter router) {
  InterpreterScope scope(static_cast<InterpreterCache*>(PyModule_GetState(module)));
  try {
    PyResult<PyRef> result = dispatch_checked(args, router);
    if (result.ok()) return std::move(result).value().release();
    raise_boundary_error(std::move(result).error());
    return nullptr;
  } catch (const std::bad_alloc&) {
    // Native memory ran out inside the engine. Everything the call made is
    // gone by now and the object it held locked was poisoned like after any
    // internal failure; the host process goes on.
    py_set_error_string(PyExc_MemoryError, kOutOfMemoryMessage);
    return nullptr;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "miraloten: internal failure: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "miraloten: internal failure\n");
  }
  py_set_error_string(PyExc_RuntimeError, kPanicMessage);
  return nullptr;
}

PyModuleDef* module_definition(const char* name, const char* doc, PyCFunction dispatch) {
  auto* methods = new PyMethodDef[2]{
      {"_dispatch", dispatch, METH_VARARGS, "Internal stable-ABI dispatcher for the MiraLoten Python facade."},
      {nullptr, nullptr, 0, nullptr},
  };
  bool per_interpreter = interpreter_supports_per_interpreter_gil(Py_GetVersion());
  auto* slots = new PyModuleDef_Slot[per_interpreter ? 3 : 2];
  size_t n = 0;
  slots[n++] = {Py_mod_exec, reinterpret_cast<void*>(module_exec_slot)};
  if (per_interpreter)
    slots[n++] = {kSlotMultipleInterpreters, reinterpret_cast<void*>(kPerInterpreterGilSupported)};
  slots[n++] = {0, nullptr};
  return new PyModuleDef{
      PyModuleDef_HEAD_INIT, name, doc, sizeof(InterpreterCache), methods, slots, nullptr, nullptr, module_free,
  };
}

}  // namespace miraloten::python
