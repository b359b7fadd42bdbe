// Bundle, asset and asset-tool operations.
#include "python/op_arms.h"

namespace miraloten::python {

PyResult<PyRef> op_asset_bundle_new(OpCall&) { return new_asset_bundle_capsule(); }

}  // namespace miraloten::python
