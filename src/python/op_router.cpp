// Routing of one call: the creating operations, then the object kinds by
// name prefix (the handle is verified and locked before the name is matched),
// then the free tools.
#include <vector>

#include "python/operations.h"

namespace miraloten::python {
namespace {

PyErr unknown(std::string_view what, std::string_view name) {
  std::string message = "unknown ";
  message.append(what);
  message += " operation: ";
  message.append(name);
  return PyErr::value_error(std::move(message));
}

bool starts_with(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

// The rows by name length, so that a name is compared with the few names of
// its length only. Built on first use.
struct RowIndex {
  static constexpr size_t kLongest = 128;
  std::vector<const OpRow*> by_length[kLongest];

  RowIndex() {
    for (const OpRow& row : operation_table()) by_length[row.name.size()].push_back(&row);
  }

  const OpRow* find(std::string_view name) const {
    if (name.size() >= kLongest) return nullptr;
    // Names of one length mostly differ in their first byte.
    for (const OpRow* row : by_length[name.size()])
      if (row->name[0] == name[0] && row->name == name) return row;
    return nullptr;
  }
};

const RowIndex& row_index() {
  static const RowIndex index;
  return index;
}

const char* group_capsule(OpGroup group) {
  switch (group) {
    case OpGroup::PdfEngine: return kPdfEngineCapsule;
    case OpGroup::AssetBundle: return kAssetBundleCapsule;
    case OpGroup::Asset: return kAssetCapsule;
    default: return nullptr;
  }
}

// Engines, bundles and assets stay locked for the whole call.
PyResult<PyRef> run_with_handle(const OpRow& row, PyObject* handle, std::string_view name, PyObject* args) {
  if (row.group == OpGroup::CompiledDocument) {
    // Locked only while the call takes its own reference, so one document
    // renders on several threads at once.
    MQ_TRY(CompiledDocumentRef document, take_compiled_document(handle));
    OpCall call{handle, name, args, &row, nullptr, std::move(document)};
    return run_operation(row, call);
  }
  if (const char* capsule = group_capsule(row.group)) {
    MQ_TRY(NativeObjectGuard guard, lock_native_capsule(handle, capsule));
    OpCall call{handle, name, args, &row, &guard, {}};
    return run_operation(row, call);
  }
  OpCall call{handle, name, args, &row, nullptr, {}};
  return run_operation(row, call);
}

}  // namespace

PyErr not_yet_available_error(std::string_view name) {
  std::string message(name);
  message += " is not yet available";
  return PyErr::runtime_error(std::move(message));
}

void operation_table_error(const char* what) { internal_failure(what); }

void check_may_release(const OpCall& call) {
  if (!call.row || call.row->gil != Gil::Released) {
    std::string what(call.name);
    what += " released the interpreter lock, but its row keeps it";
    internal_failure(what);
  }
}

const OpRow* find_operation(OpGroup group, std::string_view name) {
  const OpRow* row = row_index().find(name);
  return row && row->group == group ? row : nullptr;
}

PyResult<PyRef> run_operation(const OpRow& row, OpCall& call) {
  MQ_TRY(Unit counted, check_args_arity(call.args, row.items));
  (void)counted;
  return row.arm(call);
}

PyResult<PyRef> dispatch_native_op(PyObject* handle, std::string_view name, PyObject* args) {
  // A name of the table is matched at once; its row's group says which
  // handle to verify and lock before the operation runs, as the prefix would.
  if (const OpRow* row = row_index().find(name)) return run_with_handle(*row, handle, name, args);
  // An unmatched name: the handle of its prefix's kind is verified (and an
  // engine, bundle or asset locked) before the name is refused.
  if (starts_with(name, "AssetBundle.")) {
    MQ_TRY(NativeObjectGuard guard, lock_native_capsule(handle, kAssetBundleCapsule));
    return err(unknown("AssetBundle", name));
  }
  if (starts_with(name, "Asset.")) {
    MQ_TRY(NativeObjectGuard guard, lock_native_capsule(handle, kAssetCapsule));
    return err(unknown("Asset", name));
  }
  if (starts_with(name, "PdfEngine.")) {
    MQ_TRY(NativeObjectGuard guard, lock_native_capsule(handle, kPdfEngineCapsule));
    return err(unknown("PdfEngine", name));
  }
  if (starts_with(name, "CompiledDocument.")) {
    MQ_TRY(CompiledDocumentRef document, take_compiled_document(handle));
    return err(unknown("CompiledDocument", name));
  }
  return err(unknown("MiraLoten native", name));
}

}  // namespace miraloten::python
