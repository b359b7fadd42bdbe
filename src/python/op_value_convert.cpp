#include "python/op_value_convert.h"

#include <variant>

#include "python/py_results.h"

namespace miraloten::python {
namespace {

struct Convert {
  PyResult<PyRef> operator()(std::monostate) const { return py_none(); }

  PyResult<PyRef> operator()(bool b) const {
    PyObject* o = PyBool_FromLong(b ? 1 : 0);
    if (!o) return err(fetch_python_error());
    return PyRef(o);
  }

  PyResult<PyRef> operator()(uint64_t i) const { return py_int_from_u64(i); }

  PyResult<PyRef> operator()(double d) const {
    PyObject* o = PyFloat_FromDouble(d);
    if (!o) return err(fetch_python_error());
    return PyRef(o);
  }

  PyResult<PyRef> operator()(const std::string& s) const { return py_str_from_utf8(s); }

  PyResult<PyRef> operator()(const audit::OpValue::List& items) const {
    PyRef list = py_list_new();
    for (const audit::OpValue& item : items) {
      MQ_TRY(PyRef object, py_from_op_value(item));
      MQ_TRY(Unit ok, py_list_append(list.get(), std::move(object)));
      (void)ok;
    }
    return list;
  }

  PyResult<PyRef> operator()(const audit::OpValue::Dict& members) const {
    PyRef dict = py_dict_new();
    for (const auto& [key, member] : members) {
      MQ_TRY(PyRef object, py_from_op_value(member));
      MQ_TRY(Unit ok, py_dict_set_object(dict.get(), key, std::move(object)));
      (void)ok;
    }
    return dict;
  }
};

}  // namespace

PyResult<PyRef> py_from_op_value(const audit::OpValue& value) { return std::visit(Convert{}, value.v); }

}  // namespace miraloten::python
