// CompiledDocument operations. A body runs on its own counted reference to
// the document (call.document), taken under the cell lock and released
// before the body starts; it reads its hash path (an AfterWork item) only
// after the work. None has landed yet.
#include "python/op_bodies.h"
