// The embedded preview font files. Their bytes are generated at build time
// from src/font/faces/preview_fonts/*.ttf (cmake/embed_files.cmake).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace miraloten::font {

struct EmbeddedFontFile {
  std::string_view file_name;
  std::span<const uint8_t> bytes;
};

std::span<const EmbeddedFontFile> embedded_preview_font_files();

}  // namespace miraloten::font
