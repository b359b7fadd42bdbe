// The fonts installed on the system: an index of the platform's font folders
// built once per process (file, style and character coverage, read from each
// file's table directory, 'head' and 'cmap' only), used to find a face for
// characters that no registered face covers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace miraloten::font {

struct SystemFontEntry {
  std::filesystem::path path;  // a .ttf/.otf file, or face 0 of a .ttc/.otc collection
  bool collection = false;
  uint16_t weight = 400;  // OS/2 usWeightClass ('head' bold bit: 700)
  bool italic = false;
  std::vector<uint8_t> cmap;  // the Unicode cmap subtable (owned copy)
};

// The platform's font folders: on Linux /usr/share/fonts,
// /usr/local/share/fonts, ~/.local/share/fonts and ~/.fonts; on macOS
// /System/Library/Fonts, /Library/Fonts and ~/Library/Fonts; then the folders
// of MIRALOTEN_FONT_DIR (separated by ":"). Only folders that exist.
std::vector<std::filesystem::path> system_font_roots();

// Every font file under `roots`, down to four folder levels, in path order;
// files that are no readable font are left out.
std::vector<SystemFontEntry> build_system_font_index(const std::vector<std::filesystem::path>& roots);

// The index of system_font_roots(), built on first use.
const std::vector<SystemFontEntry>& system_font_index();

// The entry that sets a character: of the faces that map it, the upright one
// whose weight is nearest 400, the first in path order among equals; none
// when no installed font has it. Answers are remembered for the process.
std::optional<size_t> system_font_for_char(uint32_t code_point);

}  // namespace miraloten::font
