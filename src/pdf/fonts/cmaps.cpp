/*
 * Builds CMap programs as text from ordered maps. One template writes the common frame and the
 * entry blocks; each public function supplies a constant set of header lines and a lambda that
 * formats one entry. Text targets go through the UTF-16 hex writer, glyph targets are plain
 * decimal numbers.
 */
#include "pdf/fonts/cmaps.h"

#include "core/text_tools.h"

namespace miraloten::pdf {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes exactly the given number of digits, highest first and zero padded: 0x41 with 4 digits
// gives 0041. Bits above the last digit asked for are dropped.
void append_hex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 15]);
}

// The parts in which the CMaps differ. The first three and the code space are complete lines with
// their own line ends, since the template adds none.
struct CmapVariant {
  std::string_view system_info;
  std::string_view name;
  std::string_view type;
  // Decides only whether the WMode line appears; its value is 0, horizontal writing, in either
  // case.
  bool writing_mode;
  std::string_view code_space;
  std::string_view block;  // "bfchar" or "cidchar"
};

constexpr std::string_view kIdentityInfo =
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n";

// The fixed head, the entry blocks of at most 100 entries, the fixed tail.
// `entry` appends one entry line for the element it is given.
template <class Map, class Entry>
std::string write_cmap(const CmapVariant& v, const Map& map, Entry entry) {
  std::string out;
  out.reserve(400 + map.size() * 24);
  out += "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
  out += v.system_info;
  out += v.name;
  out += v.type;
  if (v.writing_mode) out += "/WMode 0 def\n";
  out += "1 begincodespacerange\n";
  out += v.code_space;
  out += "endcodespacerange\n";
  size_t left = map.size();
  auto it = map.begin();
  while (left > 0) {
    // The CMap format allows at most 100 entries in a block, and the count must stand before it. A
    // map of 250 entries gives blocks of 100, 100 and 50; an empty map gives none.
    const size_t chunk = left < 100 ? left : 100;
    out += std::to_string(chunk);
    out += " begin";
    out += v.block;
    out += '\n';
    for (size_t i = 0; i < chunk; ++i, ++it) entry(out, *it);
    out += "end";
    out += v.block;
    out += '\n';
    left -= chunk;
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

}  // namespace

void append_utf16be_hex(std::string& out, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0xFFFD;
    const size_t len = core::decode_utf8_at(text, pos, c);
    // A length of 0 means nothing was decoded; stepping over one byte keeps the loop from standing
    // still.
    pos += len ? len : 1;
    if (c >= 0x10000) {
      // Characters above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
      // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      const uint32_t v = uint32_t(c) - 0x10000;
      append_hex(out, 0xD800 | (v >> 10), 4);
      append_hex(out, 0xDC00 | (v & 0x3FF), 4);
    } else {
      append_hex(out, uint32_t(c), 4);
    }
  }
}

std::string write_identity_to_unicode_cmap(const std::map<uint16_t, std::string>& glyph_text) {
  static constexpr CmapVariant v{kIdentityInfo, "/CMapName /Adobe-Identity-UCS def\n", "/CMapType 2 def\n", false,
                                 "<0000> <FFFF>\n", "bfchar"};
  return write_cmap(v, glyph_text, [](std::string& out, const auto& e) {
    out += '<';
    append_hex(out, e.first, 4);
    out += "> <";
    append_utf16be_hex(out, e.second);
    out += ">\n";
  });
}

std::string write_cff_subset_cmap(const std::map<uint16_t, uint16_t>& renumbering) {
  static constexpr CmapVariant v{kIdentityInfo, "/CMapName /MiraLoten-CFFSubset def\n", "/CMapType 1 def\n", true,
                                 "<0000> <FFFF>\n", "cidchar"};
  return write_cmap(v, renumbering, [](std::string& out, const auto& e) {
    out += '<';
    append_hex(out, e.first, 4);
    out += "> ";
    out += std::to_string(e.second);
    out += '\n';
  });
}

std::string write_to_unicode_cmap(const std::map<uint8_t, std::string>& code_text) {
  static constexpr CmapVariant v{"/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n",
                                 "/CMapName /MiraLoten-Type3-UCS def\n", "/CMapType 2 def\n", false, "<00> <FF>\n",
                                 "bfchar"};
  return write_cmap(v, code_text, [](std::string& out, const auto& e) {
    out += '<';
    // Two digits, to match the one-byte code space declared above.
    append_hex(out, e.first, 2);
    out += "> <";
    append_utf16be_hex(out, e.second);
    out += ">\n";
  });
}

}  // namespace miraloten::pdf
