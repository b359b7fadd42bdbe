// The operation table's shape: every one of the 84 operation names with the
// object it needs, its item count, whether it releases the interpreter lock,
// its reading order and its body. A row without a body is routed, counted
// and read like any other, then answers that the operation is not yet
// available. How to plug in a body: docs/architecture.md, "The Python
// boundary".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/op_value.h"
#include "python/gil.h"
#include "python/native_objects.h"
#include "python/op_items.h"
#include "python/python_abi.h"

namespace miraloten::python {

using core::OpValue;

// Which router serves a name; the object kinds lock their handle first.
enum class OpGroup : uint8_t { Create, PdfEngine, AssetBundle, Asset, CompiledDocument, FreeTool };

struct OpRow;

// One call as the body sees it. `object` holds the engine, bundle or asset
// locked for the whole call; `document` the call's own reference to a
// compiled document.
struct OpCall {
  PyObject* handle;  // borrowed
  std::string_view name;
  PyObject* args;  // borrowed
  const OpRow* row = nullptr;
  NativeObjectGuard* object = nullptr;
  CompiledDocumentRef document;
};

// What a body hands back: a result tree, which the boundary converts, or an
// object that Python itself gave the body (fetch_asset's bytes), unchanged.
class OpReturn {
 public:
  template <class T>
    requires std::is_constructible_v<OpValue, T&&>
  OpReturn(T&& value) : value_(std::forward<T>(value)) {}
  OpReturn(PyRef object) : object_(std::move(object)) {}

  // The Python result; an allocation failure while converting is MemoryError.
  PyResult<PyRef> to_python() &&;

 private:
  OpValue value_;
  PyRef object_;
};

// A body: reads nothing itself (its items arrive read), returns its result.
template <auto R>
using OpBody = PyResult<OpReturn> (*)(OpCall& call, Items<R>& items);

using OpArm = PyResult<PyRef> (*)(OpCall& call);

struct OpRow {
  std::string_view name;
  OpGroup group;
  uint8_t items;
  Gil gil;
  std::span<const ArgSpec> reads;  // in reading order
  OpArm arm;
  bool available;
};

// The reading and the body of a row, from one reading order.
struct OpPlan {
  std::span<const ArgSpec> reads;
  OpArm arm;
  bool available;
};

// A type error of an item's reader, its text unchanged, with a note that names
// the operation, the item's index and name and the shape it expects
// ("PdfEngine.render_pdf: item 0 (html) must be str, not int"); any other
// error is handed back unchanged.
PyErr name_item_error(std::string_view op, PyObject* args, ArgSpec item, PyErr error);

template <auto R, OpBody<R> Body>
PyResult<PyRef> run_body(OpCall& call) {
  Items<R> items;
  PyResult<Unit> read = items.read(call.args);
  if (!read.ok()) return err(name_item_error(call.name, call.args, items.failed_item(), std::move(read).error()));
  PyResult<OpReturn> result = Body(call, items);
  if (!result.ok()) return err(std::move(result).error());
  return std::move(*result).to_python();
}

PyErr not_yet_available_error(std::string_view name);

template <auto R>
PyResult<PyRef> read_then_refuse(OpCall& call) {
  Items<R> items;
  PyResult<Unit> read = items.read(call.args);
  if (!read.ok()) return err(name_item_error(call.name, call.args, items.failed_item(), std::move(read).error()));
  return err(not_yet_available_error(call.name));
}

// A row whose body has landed: the boundary reads R, then calls Body.
template <auto R, OpBody<R> Body>
consteval OpPlan body() {
  return {R, run_body<R, Body>, true};
}

// A row whose body has not landed: the boundary reads R, then refuses.
template <auto R>
consteval OpPlan not_yet_available() {
  return {R, read_then_refuse<R>, false};
}

void operation_table_error(const char* what);  // not constexpr: a call fails the build

// A table row, checked when the table is compiled: every item read lies
// within the item count and is read once.
consteval OpRow op(std::string_view name, OpGroup group, uint8_t items, Gil gil, OpPlan plan) {
  for (size_t a = 0; a < plan.reads.size(); ++a) {
    if (plan.reads[a].index >= items) operation_table_error("a reading order reads past the item count");
    for (size_t b = 0; b < a; ++b)
      if (plan.reads[a].index == plan.reads[b].index) operation_table_error("a reading order reads an item twice");
  }
  return {name, group, items, gil, plan.reads, plan.arm, plan.available};
}

std::span<const OpRow> operation_table();

// Exact match within a group: by length, then by bytes.
const OpRow* find_operation(OpGroup group, std::string_view name);

// Counts the items, then runs the row's arm (reading, body, result).
PyResult<PyRef> run_operation(const OpRow& row, OpCall& call);

// The router: handle verification and locking, name matching, item count,
// then the arm.
PyResult<PyRef> dispatch_native_op(PyObject* handle, std::string_view name, PyObject* args);

// The entry behind a module's _dispatch, with the router it hands calls to.
using OpRouter = PyResult<PyRef> (*)(PyObject* handle, std::string_view name, PyObject* args);
PyObject* dispatch_entry(PyObject* module, PyObject* args, OpRouter router);

// A module definition with one _dispatch function, the per-interpreter cache
// as its state and the per-interpreter-lock slot where the interpreter allows
// it. Built once per name, kept for the life of the process.
PyModuleDef* module_definition(const char* name, const char* doc, PyCFunction dispatch);

}  // namespace miraloten::python
