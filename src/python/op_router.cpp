// Routing of one call: the creating operations, then the object kinds by
// name prefix (the handle is verified and locked before the name is matched),
// then the free tools.
#include "python/op_args.h"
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

template <class T>
PyResult<Unit> drop(PyResult<T> read) {
  if (!read.ok()) return err(std::move(read).error());
  return Unit{};
}

PyResult<Unit> read_one(PyObject* args, const ArgSpec& spec) {
  Py_ssize_t i = spec.index;
  switch (spec.kind) {
    case ArgKind::Text: return drop(arg_text(args, i));
    case ArgKind::OptText: return drop(arg_opt_text(args, i));
    case ArgKind::Flag: return drop(arg_flag(args, i));
    case ArgKind::F32: return drop(arg_f32(args, i));
    case ArgKind::U32: return drop(arg_u32(args, i));
    case ArgKind::U64: return drop(arg_u64(args, i));
    case ArgKind::OptI64: return drop(arg_opt_i64(args, i));
    case ArgKind::TextList: return drop(arg_text_list(args, i));
    case ArgKind::TextPairs: return drop(arg_text_pairs(args, i));
    case ArgKind::OptU64Pairs: return drop(arg_opt_u64_pairs(args, i));
    case ArgKind::OverlayList: return drop(arg_overlay_list(args, i));
    case ArgKind::OptObject: return drop(arg_opt_object(args, i));
    case ArgKind::AnyObject: return drop(py_sequence_get_item(args, i));
    case ArgKind::BindingColumns: return drop(arg_binding_columns(args, i));
    case ArgKind::Compression: return drop(arg_compression(args, i));
    case ArgKind::BundleCapsule:
    case ArgKind::AssetCapsule: {
      MQ_TRY(PyRef item, py_sequence_get_item(args, i));
      return drop(spec.kind == ArgKind::BundleCapsule ? lock_asset_bundle_capsule(item.get())
                                                      : lock_asset_capsule(item.get()));
    }
  }
  internal_failure("unhandled argument kind");
}

// An operation whose body has not landed: its items are read as the body
// would read them (so argument errors are reported as they will be), then
// the call is refused.
PyResult<PyRef> not_yet_available(const OpRow& row, OpCall& call) {
  for (const ArgSpec& spec : row.reads) {
    MQ_TRY(Unit ok, read_one(call.args, spec));
    (void)ok;
  }
  std::string message(call.name);
  message += " is not yet available";
  return err(PyErr::runtime_error(std::move(message)));
}

PyResult<PyRef> run(const OpRow& row, OpCall& call) {
  MQ_TRY(Unit counted, check_args_arity(call.args, row.items));
  (void)counted;
  if (row.arm) return row.arm(call);
  return not_yet_available(row, call);
}

bool starts_with(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

// Engines, bundles and assets stay locked for the whole call.
PyResult<PyRef> run_locked(OpGroup group, std::string_view what, PyObject* handle, std::string_view name,
                           PyObject* args, const char* capsule_name) {
  MQ_TRY(NativeObjectGuard guard, lock_native_capsule(handle, capsule_name));
  const OpRow* row = find_operation(group, name);
  if (!row) return err(unknown(what, name));
  OpCall call{handle, name, args, &guard, {}};
  return run(*row, call);
}

}  // namespace

PyResult<PyRef> dispatch_native_op(PyObject* handle, std::string_view name, PyObject* args) {
  if (name == "PdfEngine.new" || name == "AssetBundle.new") {
    OpCall call{handle, name, args, nullptr, {}};
    return run(*find_operation(OpGroup::Create, name), call);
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
    OpCall call{handle, name, args, nullptr, std::move(document)};
    return run(*row, call);
  }
  const OpRow* row = find_operation(OpGroup::FreeTool, name);
  if (!row) return err(unknown("MiraLoten native", name));
  OpCall call{handle, name, args, nullptr, {}};
  return run(*row, call);
}

}  // namespace miraloten::python
