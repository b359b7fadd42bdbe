// The arms of the operations that are available, by family.
#pragma once

#include "python/operations.h"

namespace miraloten::python {

// PdfEngine operations (ops_engine.cpp): none yet.

// CompiledDocument operations (ops_compiled.cpp): none yet.

// Audit and conformance tools (ops_audit.cpp).
PyResult<PyRef> op_audit_contract_metadata(OpCall& call);
PyResult<PyRef> op_audit_contract_registry(OpCall& call);
PyResult<PyRef> op_audit_contract_wcag20aa_coverage(OpCall& call);
PyResult<PyRef> op_audit_contract_section508_html_coverage(OpCall& call);

// Bundles, assets and asset tools (ops_assets.cpp).
PyResult<PyRef> op_asset_bundle_new(OpCall& call);

// Other free tools: PDF tools, traces, stylesheets, profiles (ops_tools.cpp).
PyResult<PyRef> op_concat_css(OpCall& call);
PyResult<PyRef> op_pdf_profile_catalog(OpCall& call);

}  // namespace miraloten::python
