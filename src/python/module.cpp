// The module _miraloten: its one exported symbol builds the definition once,
// on the first import, and keeps it for the life of the process.
#include "python/operations.h"

namespace {

PyObject* miraloten_dispatch(PyObject* module, PyObject* args) {
  return miraloten::python::dispatch_entry(module, args, miraloten::python::dispatch_native_op);
}

}  // namespace

PyMODINIT_FUNC PyInit__miraloten(void) {
  using namespace miraloten::python;
  static PyModuleDef* definition = module_definition(
      "_miraloten", "Miraloten's dependency-free CPython stable-ABI boundary.", miraloten_dispatch);
  PyObject* module = PyModuleDef_Init(definition);
  if (!module) raise_boundary_error(fetch_python_error());
  return module;
}
