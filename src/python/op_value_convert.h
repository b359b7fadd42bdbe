// The one converter from result trees (core/op_value.h) to Python objects.
#pragma once

#include "core/op_value.h"
#include "python/python_abi.h"

namespace miraloten::python {

// A new object for the tree, made node by node; native nodes become new
// capsules owning their objects. A failed insertion ends the conversion with
// the interpreter's error and everything made up to then is released. The
// recursion follows the tree's depth, which the bodies keep to a few levels.
PyResult<PyRef> py_from_op_value(core::OpValue&& value);

}  // namespace miraloten::python
