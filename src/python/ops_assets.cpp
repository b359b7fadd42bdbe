// Bundle, asset and asset-tool operations.
#include "assets/resolve.h"
#include "engine/asset_loading.h"
#include "python/op_bodies.h"

namespace miraloten::python {

namespace {

constexpr const char* kRemoteDisabled = "remote asset disabled (set remote=True to fetch)";

// An unknown name becomes a ValueError here. load_asset_item calls this before load_asset, so a
// bad kind fails before any file is read or URL fetched.
PyResult<AssetKind> asset_kind_arg(const std::string& name) {
  std::optional<AssetKind> kind = assets::parse_asset_kind(name);
  if (!kind) return err(PyErr::value_error("unknown asset kind: " + name + " (expected css|font|image|pdf|svg|other)"));
  return *kind;
}

// urllib.request.urlopen(url).read(), which must be a bytes object.
PyResult<PyRef> fetch_url_bytes(const std::string& url) {
  MQ_TRY(PyRef module, py_import_module("urllib.request"));
  MQ_TRY(PyRef urlopen, py_getattr(module.get(), "urlopen"));
  MQ_TRY(PyRef text, py_str_from_utf8(url));
  std::vector<PyRef> args;
  args.push_back(std::move(text));
  MQ_TRY(PyRef response, py_call(urlopen.get(), std::move(args)));
  MQ_TRY(PyRef read, py_getattr(response.get(), "read"));
  MQ_TRY(PyRef body, py_call(read.get(), {}));
  // Only the type check matters, so the pointer is dropped. Because a body of another type fails
  // here, fetch_remote_bytes can view the result as bytes without checking again.
  MQ_TRY(PyObject * bytes, expect_py_bytes(body.get()));
  (void)bytes;
  return body;
}

// Copies the body into a std::string, so the asset's bytes do not depend on the Python object,
// whose reference is released on return.
PyResult<std::string> fetch_remote_bytes(const std::string& url) {
  MQ_TRY(PyRef body, fetch_url_bytes(url));
  return std::string(py_bytes_view(body.get()));
}

// An asset from a local path, or from a URL when `remote` allows it: name,
// font extension, bytes, then the checks of its kind, in that order.
PyResult<Asset> load_asset(const std::string& source, AssetKind kind, std::optional<std::string> name, bool trusted,
                           bool remote) {
  Asset asset;
  // The test is whether a name was given, not whether it has text: an empty name is kept, and only
  // a missing one takes the default derived from the source.
  asset.name = name ? std::move(*name) : engine::default_asset_name(source);
  // The condition looks at the flag, not the source. With remote=True a local font path skips this
  // check too; with remote=False a font URL meets it before the refusal below.
  if (kind == AssetKind::Font && !remote) {
    MQ_TRY(Unit ok, or_value_error(engine::check_font_extension(source)));
    (void)ok;
  }
  // The source alone picks the branch, so remote=True with a local path still reads the file.
  if (engine::is_remote_asset_source(source)) {
    if (!remote) return err(PyErr::value_error(kRemoteDisabled));
    MQ_TRY(asset.bytes, fetch_remote_bytes(source));
  } else {
    auto bytes = assets::read_asset_file(source);
    if (!bytes.ok()) return err(PyErr::value_error(std::move(bytes).error().message));
    asset.bytes.assign(bytes->begin(), bytes->end());
  }
  // Both branches end here, since the check needs the final name and bytes. A failure returns
  // before the caller gets an asset.
  MQ_TRY(Unit checked, or_value_error(engine::check_asset_bytes(kind, asset.bytes, asset.name)));
  (void)checked;
  asset.source = source;
  asset.trusted = trusted;
  asset.kind = kind;
  return asset;
}

PyResult<Asset> load_asset_item(Items<reads::kAssetSource>& items) {
  auto& [source, kind_name, name, trusted, remote] = items;
  MQ_TRY(AssetKind kind, asset_kind_arg(kind_name));
  // Moves the name out of the items, so it must not be read from them afterwards.
  return load_asset(source, kind, std::move(name), trusted, remote);
}

}  // namespace

PyResult<OpReturn> op_asset_bundle_new(OpCall&, Items<kNoItems>&) {
  return native_result<NativeKind::AssetBundle>(AssetList{});
}

PyResult<OpReturn> op_asset_bundle_add_file(OpCall& call, Items<reads::kAssetSource>& items) {
  // Loading comes first, so a failed load leaves the bundle as it was.
  MQ_TRY(Asset asset, load_asset_item(items));
  // The bundle takes a copy, which must be made before the move below empties `asset`. The
  // returned object then holds its own Asset value.
  call.object->value<AssetList>().push_back(asset);
  return native_result<NativeKind::Asset>(std::move(asset));
}

// Bundle lock (the call's), then the asset's (the item's).
PyResult<OpReturn> op_asset_bundle_add(OpCall& call, Items<reads::kAddAsset>& items) {
  // Appends without looking for duplicates: adding the same asset twice gives two entries.
  call.object->value<AssetList>().push_back(items.at<0>().value<Asset>());
  return OpValue();
}

PyResult<OpReturn> op_asset_bundle_css(OpCall& call, Items<kNoItems>&) {
  return assets::bundle_css(call.object->value<AssetList>());
}

PyResult<OpReturn> op_vendored_asset(OpCall&, Items<reads::kAssetSource>& items) {
  MQ_TRY(Asset asset, load_asset_item(items));
  return native_result<NativeKind::Asset>(std::move(asset));
}

// The bytes object of the response, handed back unchanged.
PyResult<OpReturn> op_fetch_asset(OpCall&, Items<reads::kText>& items) {
  // Skips fetch_remote_bytes, which would copy the body into a string and lose the Python object
  // to hand back.
  MQ_TRY(PyRef body, fetch_url_bytes(items.at<0>()));
  return OpReturn(std::move(body));
}

PyResult<OpReturn> op_asset_info(OpCall& call, Items<kNoItems>&) {
  MQ_TRY(OpValue info, or_value_error(engine::asset_info(call.object->value<Asset>())));
  return info;
}

// In bundle order; the first asset that cannot be described fails the call.
PyResult<OpReturn> op_asset_bundle_assets_info(OpCall& call, Items<kNoItems>&) {
  OpValue::List infos;
  // The reference stays valid through the loop because the call keeps the bundle locked until the
  // body returns.
  const AssetList& bundle = call.object->value<AssetList>();
  infos.reserve(bundle.size());
  for (const Asset& asset : bundle) {
    MQ_TRY(OpValue info, or_value_error(engine::asset_info(asset)));
    infos.push_back(std::move(info));
  }
  return OpValue(std::move(infos));
}

}  // namespace miraloten::python
