// PdfEngine operations. A body runs with the engine locked for the whole
// call (call.object) and its items read by its row's reading order; the
// rendering ones release the interpreter lock around their engine work with
// without_gil. None has landed yet.
#include "python/op_bodies.h"
