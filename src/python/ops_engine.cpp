// PdfEngine operations. An arm runs with the engine locked for the whole
// call (call.object) and its item count already checked; it reads its items
// with the op_args readers in the order of its row in operation_table.cpp,
// calls the engine body and builds the Python result. None has landed yet.
#include "python/op_arms.h"
