// The assets a caller hands the engine (fonts, stylesheets, images, SVG
// drawings, PDF files): the record, its kinds, and the stylesheet text of a
// list. Bundles, engines and the reference resolver hold or read them; an
// asset is never changed after loading, and every holder keeps its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace miraloten::assets {

enum class AssetKind : uint8_t { Css, Font, Image, Pdf, Svg, Other };

struct Asset {
  std::string name;  // used for lookups and in messages
  std::string bytes;
  std::optional<std::string> source;  // the path or URL it was loaded from, unchanged
  bool trusted = false;               // the caller's flag, stored and reported
  AssetKind kind = AssetKind::Other;
};

// A bundle's assets in the order they were added (duplicates allowed).
using AssetList = std::vector<Asset>;

// "css", "font", "image", "pdf", "svg", "other".
std::string_view asset_kind_name(AssetKind kind);

// The kind whose name the text is once trimmed of Unicode white space and
// ASCII-lower-cased; none for any other text, the empty one included.
std::optional<AssetKind> parse_asset_kind(std::string_view text);

// The texts of the list's css assets in order, two line feeds between
// neighbours, each decoded as UTF-8 with every invalid sequence replaced by
// U+FFFD; other kinds add nothing.
std::string bundle_css(const AssetList& assets);

// The bytes as UTF-8 with each maximal ill-formed subsequence replaced by
// U+FFFD (the replacement Python's "replace" error handler makes).
std::string utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace miraloten::assets
