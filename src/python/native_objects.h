// Native objects as named capsules: creation, verification with the per-cell
// try-lock and poison check, and the destructors the interpreter calls.
#pragma once

#include <memory>
#include <type_traits>

#include "assets/asset.h"
#include "core/op_value.h"
#include "engine/engine.h"
#include "python/native_cell.h"
#include "python/python_abi.h"

namespace miraloten::compiled {
class CompiledDocument;
}

namespace miraloten::python {

using core::NativeKind;
using assets::Asset;
using assets::AssetKind;
using assets::AssetList;

inline constexpr const char* kPdfEngineCapsule = "miraloten.PdfEngine";
inline constexpr const char* kAssetBundleCapsule = "miraloten.AssetBundle";
inline constexpr const char* kAssetCapsule = "miraloten.Asset";
inline constexpr const char* kCompiledDocumentCapsule = "miraloten.CompiledDocument";

inline constexpr const char* kObjectBusy = "Miraloten native object is already in use by another call";
inline constexpr const char* kObjectPoisoned = "Miraloten native object is unavailable after a previous panic";

// Shared, immutable after compilation; each operation takes its own reference.
using CompiledDocumentRef = std::shared_ptr<const compiled::CompiledDocument>;

// The type each capsule kind holds.
template <NativeKind K>
struct NativeType;
template <>
struct NativeType<NativeKind::PdfEngine> {
  using type = engine::PdfEngine;
};
template <>
struct NativeType<NativeKind::AssetBundle> {
  using type = AssetList;
};
template <>
struct NativeType<NativeKind::Asset> {
  using type = Asset;
};
template <>
struct NativeType<NativeKind::CompiledDocument> {
  using type = CompiledDocumentRef;
};

// A result node that becomes a new capsule of kind K holding the object.
template <NativeKind K, class T>
core::OpValue native_result(T object) {
  static_assert(std::is_same_v<T, typename NativeType<K>::type>, "a capsule kind holds one type");
  return core::OpValue::native(K, std::move(object));
}

const char* capsule_name(NativeKind kind);

// Verifies that the handle is a capsule of that name and try-locks its cell.
PyResult<NativeObjectGuard> lock_native_capsule(PyObject* handle, const char* capsule_name);
PyResult<NativeObjectGuard> lock_asset_bundle_capsule(PyObject* handle);
PyResult<NativeObjectGuard> lock_asset_capsule(PyObject* handle);
PyResult<NativeObjectGuard> lock_pdf_engine_capsule(PyObject* handle);
// Locks for a moment, takes a counted reference and unlocks.
PyResult<CompiledDocumentRef> take_compiled_document(PyObject* handle);

// A new capsule of the kind owning a new cell with the object. When the
// capsule cannot be made the cell and its object are destroyed at once.
PyResult<PyRef> new_native_capsule(NativeKind kind, std::shared_ptr<core::NativeObject> object);

}  // namespace miraloten::python
