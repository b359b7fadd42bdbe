// Native objects as named capsules: creation, verification with the per-cell
// try-lock and poison check, and the destructors the interpreter calls.
#pragma once

#include <memory>

#include "python/asset_record.h"
#include "python/native_cell.h"
#include "python/python_abi.h"

namespace miraloten::compiled {
class CompiledDocument;
}

namespace miraloten::python {

inline constexpr const char* kPdfEngineCapsule = "miraloten.PdfEngine";
inline constexpr const char* kAssetBundleCapsule = "miraloten.AssetBundle";
inline constexpr const char* kAssetCapsule = "miraloten.Asset";
inline constexpr const char* kCompiledDocumentCapsule = "miraloten.CompiledDocument";

inline constexpr const char* kObjectBusy = "Miraloten native object is already in use by another call";
inline constexpr const char* kObjectPoisoned = "Miraloten native object is unavailable after a previous panic";

// Shared, immutable after compilation; each operation takes its own reference.
using CompiledDocumentRef = std::shared_ptr<const compiled::CompiledDocument>;

// Verifies that the handle is a capsule of that name and try-locks its cell.
PyResult<NativeObjectGuard> lock_native_capsule(PyObject* handle, const char* capsule_name);
PyResult<NativeObjectGuard> lock_asset_bundle_capsule(PyObject* handle);
PyResult<NativeObjectGuard> lock_asset_capsule(PyObject* handle);
PyResult<NativeObjectGuard> lock_pdf_engine_capsule(PyObject* handle);
// Locks for a moment, takes a counted reference and unlocks.
PyResult<CompiledDocumentRef> take_compiled_document(PyObject* handle);

// Wraps a new cell holding the value; the capsule owns the cell.
template <class T>
PyResult<PyRef> new_native_capsule(T value, const char* capsule_name, PyCapsule_Destructor destructor) {
  auto* cell = new NativeObjectCell<T>(std::move(value));
  PyObject* capsule = PyCapsule_New(static_cast<NativeObjectCellBase*>(cell), capsule_name, destructor);
  if (!capsule) {
    delete cell;
    return err(fetch_python_error());
  }
  return PyRef(capsule);
}

// Destroys the cell of a capsule (its lock is not taken). Must not unwind.
template <class T>
void destroy_native_capsule(PyObject* capsule, const char* capsule_name) noexcept {
  void* p = PyCapsule_GetPointer(capsule, capsule_name);
  if (!p) {
    PyErr discarded = fetch_python_error();
    return;
  }
  delete static_cast<NativeObjectCell<T>*>(static_cast<NativeObjectCellBase*>(p));
}

void destroy_asset_bundle_capsule(PyObject* capsule);
void destroy_asset_capsule(PyObject* capsule);
void destroy_compiled_document_capsule(PyObject* capsule);

PyResult<PyRef> new_asset_bundle_capsule();
PyResult<PyRef> new_asset_capsule(Asset asset);
PyResult<PyRef> new_compiled_document_capsule(CompiledDocumentRef document);

}  // namespace miraloten::python
