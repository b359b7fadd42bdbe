#include "engine/asset_loading.h"

#include "assets/resolve.h"
#include "core/text_tools.h"
#include "finalize/inspect.h"
#include "font/names.h"

namespace miraloten::engine {

bool is_remote_asset_source(std::string_view source) {
  return source.starts_with("http://") || source.starts_with("https://");
}

std::string default_asset_name(std::string_view source) {
  if (is_remote_asset_source(source)) {
    const std::string_view tail = source.substr(source.rfind('/') + 1);
    return tail.empty() ? std::string("remote_asset") : std::string(tail);
  }
  if (std::optional<std::string_view> last = assets::final_path_component(source)) return std::string(*last);
  return std::string(source);
}

Result<Unit, Error> check_font_extension(std::string_view source) {
  std::string extension;
  if (std::optional<std::string_view> last = assets::final_path_component(source)) {
    const size_t dot = last->rfind('.');
    if (dot != std::string_view::npos && dot != 0) extension = core::fold_ascii_lower(last->substr(dot + 1));
  }
  if (extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc") return Unit{};
  return err(Error{"unsupported font format (expected .ttf or .otf)"});
}

Result<Unit, Error> check_pdf_asset_bytes(std::string_view bytes) {
  auto inspection = finalize::inspect_pdf_file(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!inspection.ok()) {
    const finalize::PdfInspectError& e = inspection.error();
    if (e.kind == finalize::PdfIssueKind::ParseFailed) return err(Error{"invalid pdf data: " + e.message});
    return err(Error{e.message});
  }
  if (inspection->encrypted) return err(Error{"encrypted pdf assets are not supported"});
  if (inspection->page_count == 0) return err(Error{"invalid pdf data: pdf has no pages"});
  return Unit{};
}

Result<Unit, Error> check_asset_bytes(assets::AssetKind kind, std::string_view bytes, std::string_view name) {
  if (kind == assets::AssetKind::Font) {
    const font::Bytes data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!font::read_font_face_names(data, name)) return err(Error{"invalid font data (unable to parse)"});
  } else if (kind == assets::AssetKind::Pdf) {
    return check_pdf_asset_bytes(bytes);
  }
  return Unit{};
}

}  // namespace miraloten::engine
