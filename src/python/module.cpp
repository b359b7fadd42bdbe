// Placeholder module entry; the boundary (dispatch, capsules, operations)
// replaces it.
#include <Python.h>

static PyObject* dispatch(PyObject*, PyObject* args) {
  (void)args;
  PyErr_SetString(PyExc_RuntimeError, "_dispatch is not yet available");
  return nullptr;
}

static PyMethodDef kMethods[] = {{"_dispatch", dispatch, METH_VARARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};
static PyModuleDef_Slot kSlots[] = {{0, nullptr}};
static PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_miraloten", nullptr, 0, kMethods, kSlots, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit__miraloten(void) { return PyModuleDef_Init(&kModule); }
