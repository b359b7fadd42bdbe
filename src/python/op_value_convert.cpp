/*
 * Turns a finished result into Python objects by visiting the variant inside each node.
 * OpReturn::to_python is the entry for a body's result: it passes on an object that already
 * exists, or converts the tree. Containers call back into py_from_op_value for each child, so the
 * conversion is depth first and uses up the tree as it goes. Every step returns a PyResult, and
 * the first failure unwinds through the owning PyRefs.
 */
#include "python/op_value_convert.h"

#include <variant>

#include "python/native_objects.h"
#include "python/operations.h"

namespace miraloten::python {
namespace {

using core::OpValue;

// For calls that return a new reference, or null with an exception set; PyRef takes over that
// reference.
PyResult<PyRef> made(PyObject* object) {
  if (!object) return err(fetch_python_error());
  return PyRef(object);
}

// PyList_Append takes a reference of its own, so the one held by item is dropped on return.
PyResult<Unit> append(PyObject* list, PyRef item) {
  if (PyList_Append(list, item.get()) != 0) return err(fetch_python_error());
  return Unit{};
}

// Moving the node into a local ends its storage with this call, before the next sibling is
// converted.
PyResult<PyRef> converted(OpValue& item) {
  OpValue taken = std::move(item);
  return py_from_op_value(std::move(taken));
}

// Containers and native nodes arrive as non-const references because their contents are moved out.
struct Convert {
  PyResult<PyRef> operator()(std::monostate) const { return py_none(); }
  PyResult<PyRef> operator()(bool b) const { return made(PyBool_FromLong(b ? 1 : 0)); }
  PyResult<PyRef> operator()(int64_t i) const { return made(PyLong_FromLongLong(i)); }
  PyResult<PyRef> operator()(uint64_t i) const { return py_int_from_u64(i); }
  PyResult<PyRef> operator()(double d) const { return made(PyFloat_FromDouble(d)); }
  PyResult<PyRef> operator()(std::string& s) const { return py_str_from_utf8(s); }
  PyResult<PyRef> operator()(OpValue::Bytes& b) const { return py_bytes_from_slice(b.data); }

  PyResult<PyRef> operator()(OpValue::FloatList& values) const {
    PyRef list = py_list_new();
    for (double d : values) {
      MQ_TRY(PyRef f, made(PyFloat_FromDouble(d)));
      MQ_TRY(Unit ok, append(list.get(), std::move(f)));
      (void)ok;
    }
    return list;
  }

  // Lists, tuples and dicts release each item once it is converted: a large
  // result never exists whole twice, as values and as objects.
  PyResult<PyRef> operator()(OpValue::List& items) const {
    PyRef list = py_list_new();
    for (OpValue& item : items) {
      MQ_TRY(PyRef object, converted(item));
      MQ_TRY(Unit ok, append(list.get(), std::move(object)));
      (void)ok;
    }
    return list;
  }

  PyResult<PyRef> operator()(OpValue::Tuple& tuple) const {
    // A tuple has a fixed length, so all objects are made before it is.
    std::vector<PyRef> objects;
    objects.reserve(tuple.items.size());
    for (OpValue& item : tuple.items) {
      MQ_TRY(PyRef object, converted(item));
      objects.push_back(std::move(object));
    }
    return py_tuple_from_objects(std::move(objects));
  }

  PyResult<PyRef> operator()(OpValue::Dict& members) const {
    PyRef dict = py_dict_new();
    for (core::DictMember& member : members) {
      // The key is made first, so a failing key never creates a value object.
      // A literal key is interned: the many records of a trace share their
      // keys' objects.
      MQ_TRY(PyRef key_str, member.key.literal() ? made(PyUnicode_InternFromString(member.key.literal()))
                                                 : py_str_from_utf8(member.key.view()));
      MQ_TRY(PyRef object, converted(member.value));
      // PyDict_SetItem does not steal references; both PyRefs release theirs. A repeated key keeps
      // the later value.
      if (PyDict_SetItem(dict.get(), key_str.get(), object.get()) != 0) return err(fetch_python_error());
    }
    return dict;
  }

  PyResult<PyRef> operator()(OpValue::Native& native) const {
    if (!native.object) internal_failure("a native result without its object");
    return new_native_capsule(native.kind, std::move(native.object));
  }
};

}  // namespace

// The named parameter is an lvalue, so the visitor's non-const overloads can bind to its content.
PyResult<PyRef> py_from_op_value(OpValue&& value) { return std::visit(Convert{}, value.v); }

PyResult<PyRef> OpReturn::to_python() && {
  // An existing object wins, and value_ is then not looked at.
  if (object_) return std::move(object_);
  return caller_values([&] { return py_from_op_value(std::move(value_)); });
}

}  // namespace miraloten::python
