// Fuzz target: the texts of engine options and asset references on
// arbitrary bytes: length texts, data: URIs (with Base64 and percent
// decoding), file:// URIs and lookup keys. Each gives a value or a refusal,
// never a crash; a decoded payload re-encodes to its input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/resolve.h"
#include "core/base64.h"
#include "engine/options.h"
#include "fuzz_target.h"

namespace fuzz_asset_text {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(asset_text, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)engine::parse_length_text(text);
  auto decoded = core::decode_base64(text);
  if (decoded.ok()) {
    const std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (core::encode_base64(bytes) != text) std::abort();  // padding and trailing bits are canonical
  } else if (decoded.error().index > size) {
    std::abort();
  }
  if (auto uri = assets::parse_data_uri(text)) {
    if (uri->media_type.empty()) std::abort();
    (void)assets::redact_asset_reference(text);
  }
  (void)assets::file_uri_path(text);
  (void)assets::asset_lookup_keys(text);
  (void)assets::classify_asset_content(std::nullopt, text, text);
  return 0;
}

}  // namespace fuzz_asset_text
