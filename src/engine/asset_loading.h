// The rules of loading an asset from a path or URL that need no Python:
// its default name, the font extension check and the checks of font and
// PDF bytes. The boundary reads (or fetches) the bytes and calls these.
// Also the reader through which the PDF writer and the rasteriser get the
// pictures a document names.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/op_value.h"
#include "assets/asset.h"
#include "assets/resolve.h"
#include "core/result.h"
#include "pdf/writer/writer.h"
#include "raster/interpreter.h"

namespace miraloten::engine {

// Begins "http://" or "https://" (exact case); anything else is a local path.
bool is_remote_asset_source(std::string_view source);

// A local path's final component (a trailing "/" and "." ignored), or the
// whole source when it has none; a URL's text after its last "/", or
// "remote_asset" when that is empty.
std::string default_asset_name(std::string_view source);

// The last component's extension, ASCII-lower-cased, must be ttf, otf, ttc
// or otc: "unsupported font format (expected .ttf or .otf)".
Result<Unit, Error> check_font_extension(std::string_view source);

// Bytes of kind font must parse as a font, bytes of kind pdf must be an
// unencrypted PDF with pages; other kinds are not examined.
Result<Unit, Error> check_asset_bytes(assets::AssetKind kind, std::string_view bytes, std::string_view name);

// Why PDF bytes cannot serve as an asset: "invalid pdf data: {reader's
// text}", "encrypted pdf assets are not supported" or "invalid pdf data: pdf
// has no pages" (encryption first).
Result<Unit, Error> check_pdf_asset_bytes(std::string_view bytes);

// What an asset is: {"name", "kind", "bytes", "trusted", ["source"]}, then
// for a PDF its version, pages, encryption, conformance indications and
// composition issues, for a font its name when one can be read. PDF bytes
// that cannot be inspected fail with check_pdf_asset_bytes's text.
Result<core::OpValue, Error> asset_info(const assets::Asset& asset);

// The bytes behind an image id that is not a plain data: URI (a bundle
// asset's name, a file:// URI, a local path), for the PDF writer and the
// rasteriser: each id goes through the asset resolution rules. An id that
// resolves to nothing is remembered, so it is tried once per output, and,
// when `warn` is set, reported once on stderr.
class ImageSourceReader {
 public:
  // `assets` may be null (no bundle lookup); it must outlive the reader.
  ImageSourceReader(const assets::AssetSet* assets, bool warn) : assets_(assets), warn_(warn) {}
  // Keeps the shared set alive for as long as the reader.
  ImageSourceReader(assets::SharedAssets assets, bool warn)
      : keep_(std::move(assets)), assets_(keep_.get()), warn_(warn) {}
  Result<std::vector<uint8_t>, Error> read(std::string_view id) const;
  // Warnings are kept from now on, until release_warnings writes them and
  // lets later ones through (a writer working before its turn to report).
  void hold_warnings();
  void release_warnings();

  // The two seams the reader is installed through.
  const pdf::ImageAssetReader& for_pdf() const { return pdf_; }
  const raster::AssetFileReader& for_raster() const { return raster_; }

 private:
  struct PdfSeam final : pdf::ImageAssetReader {
    const ImageSourceReader* owner;
    explicit PdfSeam(const ImageSourceReader* o) : owner(o) {}
    std::optional<std::vector<uint8_t>> read_asset_file(std::string_view id) const override;
  };
  struct RasterSeam final : raster::AssetFileReader {
    const ImageSourceReader* owner;
    explicit RasterSeam(const ImageSourceReader* o) : owner(o) {}
    Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view id) const override {
      return owner->read(id);
    }
  };
  assets::SharedAssets keep_;
  const assets::AssetSet* assets_;
  bool warn_;
  PdfSeam pdf_{this};
  RasterSeam raster_{this};
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  mutable std::mutex mutex_;
  mutable std::unordered_set<std::string, KeyHash, std::equal_to<>> failed_;
  bool holding_ = false;  // under mutex_
  mutable std::vector<std::string> held_;
};

// A warning reader for a PDF writer's `assets`, sharing the engine's set.
std::shared_ptr<const pdf::ImageAssetReader> pdf_image_reader(assets::SharedAssets assets);

// The line reported for an image id that resolves to nothing:
// "[miraloten][assets] image not found: {reference}: {reason}", the
// reference shortened past 200 bytes, control characters as "?".
std::string missing_image_warning(std::string_view reference, std::string_view reason);

}  // namespace miraloten::engine
