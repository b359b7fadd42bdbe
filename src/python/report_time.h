// The "generated_at" time of the verification reports, read from the
// interpreter: datetime.datetime.now(datetime.timezone.utc).isoformat() with
// every "+00:00" written as "Z".
#pragma once

#include <string>

#include "python/python_abi.h"

namespace miraloten::python {

PyResult<std::string> report_generated_at();

}  // namespace miraloten::python
