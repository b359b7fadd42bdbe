// Work that the interpreter-lock rule must refuse at compile time. CTest
// builds this file once per shape (-DSHAPE=<name>) and expects each build to
// fail in without_gil; the "accepted" shape must build, so that the harness
// itself is known to work.
#include "core/op_value.h"
#include "probe_work.h"
#include "python/gil.h"
#include "python/python_abi.h"

namespace miraloten::python {
namespace {

PyObject* g_object = nullptr;

struct HoldsObject {
  PyObject* object;
};
struct DerivedFromFree : core::OpValue {
  PyObject* object;
};

}  // namespace
}  // namespace miraloten::python

namespace shapes {
using namespace miraloten::python;
void takes_struct(const HoldsObject&) {}
void takes_array(const std::array<PyObject*, 1>&) {}
void takes_function(const std::function<void()>&) {}
HoldsObject gives_struct() { return {nullptr}; }
void takes_cache(const InterpreterCache&) {}
void takes_derived(const DerivedFromFree&) {}
}  // namespace shapes

// Opt-ins spelt without the macros grant nothing: a typedef of the marker,
// a class-keyed specialisation of the trait written with a qualified name.
#if SHAPE_typedef_opt_in
namespace shapes {
struct TypedefFree {
  PyObject* object;
  typedef TypedefFree free_of_python;
};
void takes_typedef_free(const TypedefFree&) {}
}  // namespace shapes
MIRALOTEN_RUNS_WITHOUT_LOCK(shapes::takes_typedef_free);
#elif SHAPE_class_keyed_specialisation
namespace shapes {
struct ClassKeyed {
  PyObject* object;
};
void takes_class_keyed(const ClassKeyed&) {}
}  // namespace shapes
template <>
class miraloten::core::python_free<shapes::ClassKeyed> : public std::true_type {};
MIRALOTEN_RUNS_WITHOUT_LOCK(shapes::takes_class_keyed);
#elif SHAPE_opt_in_under_src_python
// The macro itself, split around a comment, in a file of src/python/.
#line 1 "src/python/forged.cpp"
namespace shapes {
struct Forged {
  PyObject* object;
  MIRALOTEN_FREE_OF_PYTHON /* spelt apart */ (
      Forged);
};
}  // namespace shapes
#endif

// Declared free of Python here only so that the refusals below come from
// their argument or result types and not from the function itself.
MIRALOTEN_RUNS_WITHOUT_LOCK(shapes::takes_struct);
MIRALOTEN_RUNS_WITHOUT_LOCK(shapes::takes_array);
MIRALOTEN_RUNS_WITHOUT_LOCK(shapes::takes_function);
MIRALOTEN_RUNS_WITHOUT_LOCK(shapes::gives_struct);
MIRALOTEN_RUNS_WITHOUT_LOCK(shapes::takes_cache);
MIRALOTEN_RUNS_WITHOUT_LOCK(shapes::takes_derived);

namespace miraloten::python {

void shape(const OpCall& call) {
  (void)call;
#if SHAPE_accepted
  uint64_t slept = without_gil<&probe::sleep_ms>(call, uint64_t(1));
  (void)slept;
#elif SHAPE_lambda_sets_error
  without_gil<+[] { PyErr_SetString(PyExc_RuntimeError, "reached Python"); }>(call);
#elif SHAPE_lambda_sets_error_as_argument
  without_gil(call, [] { PyErr_SetString(PyExc_RuntimeError, "reached Python"); });
#elif SHAPE_lambda_releases_global
  without_gil<+[] { Py_DECREF(g_object); }>(call);
#elif SHAPE_struct_argument
  without_gil<&shapes::takes_struct>(call, HoldsObject{g_object});
#elif SHAPE_array_argument
  without_gil<&shapes::takes_array>(call, std::array<PyObject*, 1>{g_object});
#elif SHAPE_function_argument
  without_gil<&shapes::takes_function>(call, std::function<void()>([] { Py_DECREF(g_object); }));
#elif SHAPE_struct_result
  HoldsObject held = without_gil<&shapes::gives_struct>(call);
  (void)held;
#elif SHAPE_interpreter_cache_argument
  InterpreterCache cache{};
  without_gil<&shapes::takes_cache>(call, cache);
#elif SHAPE_derived_from_free_type
  without_gil<&shapes::takes_derived>(call, DerivedFromFree{});
#elif SHAPE_typedef_opt_in
  without_gil<&shapes::takes_typedef_free>(call, shapes::TypedefFree{g_object});
#elif SHAPE_class_keyed_specialisation
  without_gil<&shapes::takes_class_keyed>(call, shapes::ClassKeyed{g_object});
#elif SHAPE_opt_in_under_src_python
#else
#error "unknown SHAPE"
#endif
}

}  // namespace miraloten::python
