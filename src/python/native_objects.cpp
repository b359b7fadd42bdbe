#include "python/native_objects.h"

namespace miraloten::python {

PyResult<NativeObjectGuard> lock_native_capsule(PyObject* handle, const char* capsule_name) {
  void* p = PyCapsule_GetPointer(handle, capsule_name);
  if (!p) return err(fetch_python_error());
  NativeObjectGuard guard;
  switch (NativeObjectGuard::try_lock(*static_cast<NativeObjectCellBase*>(p), guard)) {
    case CellLock::Acquired:
      return guard;
    case CellLock::Busy:
      return err(PyErr::runtime_error(kObjectBusy));
    case CellLock::Poisoned:
      break;
  }
  return err(PyErr::runtime_error(kObjectPoisoned));
}

PyResult<NativeObjectGuard> lock_asset_bundle_capsule(PyObject* handle) {
  return lock_native_capsule(handle, kAssetBundleCapsule);
}

PyResult<NativeObjectGuard> lock_asset_capsule(PyObject* handle) { return lock_native_capsule(handle, kAssetCapsule); }

PyResult<NativeObjectGuard> lock_pdf_engine_capsule(PyObject* handle) {
  return lock_native_capsule(handle, kPdfEngineCapsule);
}

PyResult<CompiledDocumentRef> take_compiled_document(PyObject* handle) {
  MQ_TRY(NativeObjectGuard guard, lock_native_capsule(handle, kCompiledDocumentCapsule));
  CompiledDocumentRef ref = guard.value<CompiledDocumentRef>();
  guard.release();
  return ref;
}

void destroy_asset_bundle_capsule(PyObject* capsule) {
  destroy_native_capsule<AssetList>(capsule, kAssetBundleCapsule);
}

void destroy_asset_capsule(PyObject* capsule) { destroy_native_capsule<Asset>(capsule, kAssetCapsule); }

void destroy_compiled_document_capsule(PyObject* capsule) {
  destroy_native_capsule<CompiledDocumentRef>(capsule, kCompiledDocumentCapsule);
}

PyResult<PyRef> new_asset_bundle_capsule() {
  return new_native_capsule(AssetList{}, kAssetBundleCapsule, destroy_asset_bundle_capsule);
}

PyResult<PyRef> new_asset_capsule(Asset asset) {
  return new_native_capsule(std::move(asset), kAssetCapsule, destroy_asset_capsule);
}

PyResult<PyRef> new_compiled_document_capsule(CompiledDocumentRef document) {
  return new_native_capsule(std::move(document), kCompiledDocumentCapsule, destroy_compiled_document_capsule);
}

}  // namespace miraloten::python
