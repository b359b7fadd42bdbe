// Audit and conformance tools: the audit contract, its registries, coverage
// reports and the visual and contrast audits. None has landed yet.
#include "python/op_arms.h"
