// The asset record held by asset capsules and, as list items, by bundle
// capsules. The engine facade owns this record's meaning (kinds, loading,
// CSS of a bundle); the boundary only stores, copies and drops it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace miraloten::python {

enum class AssetKind : uint8_t { Css, Font, Image, Pdf, Svg, Other };

struct Asset {
  std::string name;
  AssetKind kind = AssetKind::Other;
  std::string bytes;
  bool trusted = false;
  std::optional<std::string> source;
};

using AssetList = std::vector<Asset>;

}  // namespace miraloten::python
