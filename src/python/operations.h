// The operation table: every one of the 84 operation names with the object
// it needs, its item count, the argument items it reads (in reading order)
// and its arm. A row without an arm is routed, counted and read like any
// other, then answers that the operation is not yet available.
//
// To make an operation available: write its arm in the family's file
// (ops_<family>.cpp), declare it in op_arms.h, and name it in the row of
// operation_table.cpp. The router (op_router.cpp) stays as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "python/native_objects.h"
#include "python/python_abi.h"

namespace miraloten::python {

// Which router serves a name; the object kinds lock their handle first.
enum class OpGroup : uint8_t { Create, PdfEngine, AssetBundle, Asset, CompiledDocument, FreeTool };

enum class ArgKind : uint8_t {
  Text,
  OptText,
  Flag,
  F32,
  U32,
  U64,
  OptI64,
  TextList,
  TextPairs,
  OptU64Pairs,
  OverlayList,
  OptObject,
  AnyObject,      // the item itself, unconverted
  BindingColumns,
  Compression,
  BundleCapsule,  // verified and locked as a bundle
  AssetCapsule,   // verified and locked as an asset
};

struct ArgSpec {
  uint8_t index;
  ArgKind kind;
};

// One call as the arm sees it. `object` holds the engine, bundle or asset
// locked for the whole call; `document` the call's own reference to a
// compiled document.
struct OpCall {
  PyObject* handle;  // borrowed
  std::string_view name;
  PyObject* args;  // borrowed
  NativeObjectGuard* object = nullptr;
  CompiledDocumentRef document;
};

using OpArm = PyResult<PyRef> (*)(OpCall& call);

struct OpRow {
  std::string_view name;
  OpGroup group;
  uint8_t items;
  std::span<const ArgSpec> reads;
  OpArm arm;  // nullptr: not yet available
};

std::span<const OpRow> operation_table();

// Exact match within a group: by length, then by bytes.
const OpRow* find_operation(OpGroup group, std::string_view name);

// The router: handle verification and locking, name matching, item count,
// then the arm.
PyResult<PyRef> dispatch_native_op(PyObject* handle, std::string_view name, PyObject* args);

}  // namespace miraloten::python
