/*
 * Wraps native objects in Python capsules and gets them back out under a lock. new_native_capsule
 * puts an object in a heap cell and ties the cell to a capsule whose name and destructor both
 * follow from the kind. The lock functions check that name, then try the cell's lock and hand back
 * a guard. The interpreter frees the cell through the destructor.
 */
#include "python/native_objects.h"

namespace miraloten::python {

const char* capsule_name(NativeKind kind) {
  switch (kind) {
    case NativeKind::PdfEngine: return kPdfEngineCapsule;
    case NativeKind::AssetBundle: return kAssetBundleCapsule;
    case NativeKind::Asset: return kAssetCapsule;
    case NativeKind::CompiledDocument: return kCompiledDocumentCapsule;
  }
  internal_failure("unknown native object kind");
}

// The name check comes first because the pointer is untyped: a capsule of another kind fails here
// and never reaches the cast to NativeObjectCell.
PyResult<NativeObjectGuard> lock_native_capsule(PyObject* handle, const char* capsule_name) {
  void* p = PyCapsule_GetPointer(handle, capsule_name);
  if (!p) return err(fetch_python_error());
  NativeObjectGuard guard;
  switch (NativeObjectGuard::try_lock(*static_cast<NativeObjectCell*>(p), guard)) {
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
  // The reference is copied while the lock is held, since the original lives in the cell. The
  // caller's copy then keeps the document alive without the guard.
  CompiledDocumentRef ref = guard.value<CompiledDocumentRef>();
  guard.release();
  return ref;
}

namespace {

// Destroys the cell of a capsule (its lock is not taken). Must not unwind:
// a failure while destroying the object ends the process.
template <NativeKind K>
void destroy_native_capsule(PyObject* capsule) noexcept {
  void* p = PyCapsule_GetPointer(capsule, capsule_name(K));
  if (!p) {
    PyErr discarded = fetch_python_error();
    return;
  }
  delete static_cast<NativeObjectCell*>(p);
}

// An interpreter destructor receives only the capsule, so each kind gets its own instantiation
// with the name built in.
PyCapsule_Destructor destructor_of(NativeKind kind) {
  switch (kind) {
    case NativeKind::PdfEngine: return destroy_native_capsule<NativeKind::PdfEngine>;
    case NativeKind::AssetBundle: return destroy_native_capsule<NativeKind::AssetBundle>;
    case NativeKind::Asset: return destroy_native_capsule<NativeKind::Asset>;
    case NativeKind::CompiledDocument: return destroy_native_capsule<NativeKind::CompiledDocument>;
  }
  internal_failure("unknown native object kind");
}

}  // namespace

PyResult<PyRef> new_native_capsule(NativeKind kind, std::shared_ptr<core::NativeObject> object) {
  auto* cell = new NativeObjectCell(std::move(object));
  PyObject* capsule = PyCapsule_New(cell, capsule_name(kind), destructor_of(kind));
  if (!capsule) {
    // No capsule exists to run the destructor, so the cell is freed here.
    delete cell;
    return err(fetch_python_error());
  }
  return PyRef(capsule);
}

}  // namespace miraloten::python
