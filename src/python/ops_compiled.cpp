// CompiledDocument operations. An arm runs on its own counted reference to
// the document (call.document), taken under the cell lock and released
// before the arm starts; the hash path is read only after the work. None
// has landed yet.
#include "python/op_arms.h"
