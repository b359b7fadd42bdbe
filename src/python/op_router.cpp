// Routing of one call: the creating operations, then the object kinds by
// name prefix (the handle is verified and locked before the name is matched),
// then the free tools.
#include <algorithm>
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

// Engines, bundles and assets stay locked for the whole call.
PyResult<PyRef> run_locked(OpGroup group, std::string_view what, PyObject* handle, std::string_view name,
                           PyObject* args, const char* capsule_name) {
  MQ_TRY(NativeObjectGuard guard, lock_native_capsule(handle, capsule_name));
  const OpRow* row = find_operation(group, name);
  if (!row) return err(unknown(what, name));
  OpCall call{handle, name, args, row, &guard, {}};
  return run_operation(*row, call);
}

// The rows of each group by name length, so that a name is compared with the
// few names of its length only. Built on first use.
struct RowIndex {
  static constexpr size_t kGroups = 6;
  std::vector<const OpRow*> rows[kGroups];  // sorted by name length

  RowIndex() {
    for (const OpRow& row : operation_table()) rows[static_cast<size_t>(row.group)].push_back(&row);
    for (auto& group : rows)
      std::stable_sort(group.begin(), group.end(),
                       [](const OpRow* a, const OpRow* b) { return a->name.size() < b->name.size(); });
  }
};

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
  static const RowIndex index;
  const auto& rows = index.rows[static_cast<size_t>(group)];
  auto it = std::lower_bound(rows.begin(), rows.end(), name.size(),
                             [](const OpRow* row, size_t size) { return row->name.size() < size; });
  for (; it != rows.end() && (*it)->name.size() == name.size(); ++it)
    if ((*it)->name == name) return *it;
  return nullptr;
}

PyResult<PyRef> run_operation(const OpRow& row, OpCall& call) {
  MQ_TRY(Unit counted, check_args_arity(call.args, row.items));
  (void)counted;
  return row.arm(call);
}

PyResult<PyRef> dispatch_native_op(PyObject* handle, std::string_view name, PyObject* args) {
  if (name == "PdfEngine.new" || name == "AssetBundle.new") {
    const OpRow* row = find_operation(OpGroup::Create, name);
    OpCall call{handle, name, args, row, nullptr, {}};
    return run_operation(*row, call);
  }
  if (starts_with(name, "AssetBundle."))
    return run_locked(OpGroup::AssetBundle, "AssetBundle", handle, name, args, kAssetBundleCapsule);
  if (starts_with(name, "Asset.")) return run_locked(OpGroup::Asset, "Asset", handle, name, args, kAssetCapsule);
  if (starts_with(name, "PdfEngine."))
    return run_locked(OpGroup::PdfEngine, "PdfEngine", handle, name, args, kPdfEngineCapsule);
  if (starts_with(name, "CompiledDocument.")) {
    // Locked only while the call takes its own reference, so one document
    // renders on several threads at once.
    MQ_TRY(CompiledDocumentRef document, take_compiled_document(handle));
    const OpRow* row = find_operation(OpGroup::CompiledDocument, name);
    if (!row) return err(unknown("CompiledDocument", name));
    OpCall call{handle, name, args, row, nullptr, std::move(document)};
    return run_operation(*row, call);
  }
  const OpRow* row = find_operation(OpGroup::FreeTool, name);
  if (!row) return err(unknown("MiraLoten native", name));
  OpCall call{handle, name, args, row, nullptr, {}};
  return run_operation(*row, call);
}

}  // namespace miraloten::python
