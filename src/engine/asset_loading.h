// The rules of loading an asset from a path or URL that need no Python:
// its default name, the font extension check and the checks of font and
// PDF bytes. The boundary reads (or fetches) the bytes and calls these.
#pragma once

#include <string>
#include <string_view>

#include "core/op_value.h"
#include "assets/asset.h"
#include "core/result.h"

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

}  // namespace miraloten::engine
