# Writes a C++ source holding the bytes of the preview font files, so that the
# build needs neither Python nor any tool beyond CMake itself.
#   cmake -DOUT=<file.cpp> -DFONT_DIR=<dir> -P embed_preview_fonts.cmake
file(GLOB fonts "${FONT_DIR}/*.ttf")
list(SORT fonts)
set(arrays "")
set(entries "")
set(index 0)
foreach(path ${fonts})
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" size)
  # 32 bytes per line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" hex "${hex}")
  string(APPEND arrays "alignas(4) const uint8_t k_font_${index}[] = {\n${hex}\n};\n")
  string(APPEND entries "    {\"${name}\", {k_font_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated at build time by cmake/embed_preview_fonts.cmake from src/font/faces/preview_fonts. Do not edit.
#include \"font/faces/preview_font_files.h\"

namespace miraloten::font {

namespace {

${arrays}
const EmbeddedFontFile kFiles[] = {
${entries}};

}  // namespace

std::span<const EmbeddedFontFile> embedded_preview_font_files() { return kFiles; }

}  // namespace miraloten::font
")
file(WRITE "${OUT}" "${text}")
