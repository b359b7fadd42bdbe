// The arms of the operations that are available, by family.
#pragma once

#include "python/operations.h"

namespace miraloten::python {

// Bundles, assets and asset tools (ops_assets.cpp).
PyResult<PyRef> op_asset_bundle_new(OpCall& call);

// Free tools (ops_tools.cpp).
PyResult<PyRef> op_concat_css(OpCall& call);
PyResult<PyRef> op_pdf_profile_catalog(OpCall& call);

}  // namespace miraloten::python
