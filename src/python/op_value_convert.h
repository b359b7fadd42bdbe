// Plain result trees of engine bodies (OpValue) into Python objects, node by
// node: None, bool, int, float, str, list in order, dict with its keys
// inserted in the order held.
#pragma once

#include "audit/operations.h"
#include "python/python_abi.h"

namespace miraloten::python {

// A new object for the tree. A failed insertion ends the conversion with the
// interpreter's error; everything made up to then is released. The recursion
// follows the tree's depth, which the bodies keep to a few levels.
PyResult<PyRef> py_from_op_value(const audit::OpValue& value);

}  // namespace miraloten::python
