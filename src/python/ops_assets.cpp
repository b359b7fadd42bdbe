// Bundle, asset and asset-tool operations.
#include "python/op_bodies.h"

namespace miraloten::python {

PyResult<OpReturn> op_asset_bundle_new(OpCall&, Items<kNoItems>&) {
  return native_result<NativeKind::AssetBundle>(AssetList{});
}

}  // namespace miraloten::python
