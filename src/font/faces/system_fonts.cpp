/*
 * Finds an installed font for a character by scanning the platform's font folders once and
 * searching the result. collect_files walks the folders in sorted order, and index_font_file turns
 * a usable file into an entry holding its style and a copy of one Unicode cmap subtable.
 * system_font_for_char ranks these entries and remembers its answer by code point. Answers are
 * positions in the index, which stays unchanged for the life of the process. Unreadable files and
 * folders are passed over without an error.
 */
#include "font/faces/system_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "core/text_tools.h"
#include "font/sfnt/sfnt.h"

namespace miraloten::font {

namespace {

// A 'cmap' larger than this is not indexed (the largest CJK cmaps are a few
// hundred kilobytes).
constexpr uint32_t kMaxCmapBytes = 8u << 20;
constexpr int kMaxDepth = 4;

uint32_t read_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t read_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

bool read_at(std::ifstream& in, uint64_t offset, size_t size, std::vector<uint8_t>& out) {
  out.resize(size);
  // A short read leaves the stream in a failed state, in which the next read would fail too, so
  // the flags are reset first.
  in.clear();
  in.seekg(std::streamoff(offset));
  if (!in) return false;
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
  return size_t(in.gcount()) == size;
}

bool is_font_file(const std::filesystem::path& path, bool& collection) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  collection = ext == ".ttc" || ext == ".otc";
  return collection || ext == ".ttf" || ext == ".otf";
}

// Reads the table directory, 'head' style bits and the Unicode cmap subtable
// of face 0, without reading the rest of the file.
std::optional<SystemFontEntry> index_font_file(const std::filesystem::path& path, bool collection) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> buf;
  uint64_t face_offset = 0;
  if (!read_at(in, 0, 12, buf)) return std::nullopt;
  if (read_be32(buf.data()) == sfnt_tag("ttcf")) {
    // A collection holds its font count at byte 8 and the first face's offset at byte 12. After
    // this branch `buf` holds that face's own header, so the code below treats both kinds of file
    // alike.
    if (read_be32(buf.data() + 8) == 0 || !read_at(in, 12, 4, buf)) return std::nullopt;
    face_offset = read_be32(buf.data());
    if (!read_at(in, face_offset, 12, buf)) return std::nullopt;
  }
  const uint16_t tables = read_be16(buf.data() + 4);
  if (tables == 0 || tables > 512 || !read_at(in, face_offset + 12, size_t(tables) * 16, buf)) return std::nullopt;
  uint64_t cmap_offset = 0, cmap_length = 0, head_offset = 0, os2_offset = 0;
  // Table offsets count from the start of the file, in a collection too, so face_offset is not
  // added. A 'head' or OS/2 table that is absent or too short keeps offset 0, meaning not found.
  for (size_t i = 0; i < tables; ++i) {
    const uint8_t* r = buf.data() + i * 16;
    if (read_be32(r) == sfnt_tag("cmap")) cmap_offset = read_be32(r + 8), cmap_length = read_be32(r + 12);
    if (read_be32(r) == sfnt_tag("head") && read_be32(r + 12) >= 54) head_offset = read_be32(r + 8);
    if (read_be32(r) == sfnt_tag("OS/2") && read_be32(r + 12) >= 64) os2_offset = read_be32(r + 8);
  }
  if (cmap_length == 0 || cmap_length > kMaxCmapBytes) return std::nullopt;
  SystemFontEntry entry;
  entry.path = path;
  entry.collection = collection;
  // If OS/2 is absent or cannot be read, the bold and italic bits of 'head' decide; failing both,
  // the entry keeps its defaults of 400 and upright. A weight of 0 becomes 1.
  if (os2_offset && read_at(in, os2_offset, 64, buf)) {
    entry.weight = std::clamp<uint16_t>(read_be16(buf.data() + 4), 1, 1000);
    entry.italic = read_be16(buf.data() + 62) & 1;
  } else if (head_offset && read_at(in, head_offset + 44, 2, buf)) {
    const uint16_t mac_style = read_be16(buf.data());
    entry.weight = mac_style & 1 ? 700 : 400;
    entry.italic = mac_style & 2;
  }
  std::vector<uint8_t> cmap;
  if (!read_at(in, cmap_offset, size_t(cmap_length), cmap)) return std::nullopt;
  const SfntDirectory directory{SfntTable{sfnt_tag("cmap"), Bytes(cmap)}};
  std::optional<CmapSubtable> chosen;
  for (const CmapSubtable& s : list_cmap_subtables(directory)) {
    if (!is_unicode_cmap_subtable(s)) continue;
    // The first Unicode subtable is held only until a full one turns up: with (3, 1) before (3,
    // 10), the first is taken and then replaced.
    const bool full = (s.platform_id == 3 && s.encoding_id == 10) || (s.platform_id == 0 && s.encoding_id >= 4);
    if (!chosen || full) chosen = s;
    if (full) break;
  }
  if (!chosen) return std::nullopt;
  entry.cmap.assign(chosen->bytes.begin(), chosen->bytes.end());
  return entry;
}

void collect_files(const std::filesystem::path& dir, int depth, std::vector<std::filesystem::path>& out) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  // Directory iteration order is unspecified; sorting makes the index order, and with it the
  // winner among equal faces, repeatable.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a linked folder is not entered and a link loop
    // cannot trap the walk. A linked file still passes, because is_regular_file follows it.
    const auto type = std::filesystem::symlink_status(entry, type_ec).type();
    if (type_ec) continue;
    if (type == std::filesystem::file_type::directory) {
      if (depth < kMaxDepth) collect_files(entry, depth + 1, out);
    } else if (std::filesystem::is_regular_file(entry, type_ec)) {
      out.push_back(entry);
    }
  }
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !core::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::vector<std::filesystem::path> system_font_roots() {
  std::vector<std::filesystem::path> roots;
  const auto home = env_text("HOME");
#if defined(__APPLE__)
  roots = {"/System/Library/Fonts", "/Library/Fonts"};
  if (home) roots.push_back(std::filesystem::path(*home) / "Library/Fonts");
#elif defined(_WIN32)
  if (auto windir = env_text("WINDIR")) roots.push_back(std::filesystem::path(*windir) / "Fonts");
#else
  roots = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (home) {
    roots.push_back(std::filesystem::path(*home) / ".local/share/fonts");
    roots.push_back(std::filesystem::path(*home) / ".fonts");
  }
#endif
  if (auto dirs = env_text("MIRALOTEN_FONT_DIR")) {
    size_t start = 0;
    // For "/a::/b" the pieces are "/a", an empty one that is skipped, and "/b"; start then becomes
    // 7, past the length of 6.
    while (start <= dirs->size()) {
      size_t colon = dirs->find(':', start);
      if (colon == std::string::npos) colon = dirs->size();
      if (colon > start) roots.emplace_back(dirs->substr(start, colon - start));
      start = colon + 1;
    }
  }
  std::vector<std::filesystem::path> out;
  for (auto& root : roots) {
    std::error_code ec;
    if (std::filesystem::is_directory(root, ec)) out.push_back(std::move(root));
  }
  return out;
}

std::vector<SystemFontEntry> build_system_font_index(const std::vector<std::filesystem::path>& roots) {
  std::vector<SystemFontEntry> index;
  for (const auto& root : roots) {
    std::vector<std::filesystem::path> files;
    collect_files(root, 0, files);
    for (const auto& file : files) {
      bool collection = false;
      if (!is_font_file(file, collection)) continue;
      if (auto entry = index_font_file(file, collection)) index.push_back(std::move(*entry));
    }
  }
  return index;
}

const std::vector<SystemFontEntry>& system_font_index() {
  static const std::vector<SystemFontEntry> index = build_system_font_index(system_font_roots());
  return index;
}

std::optional<size_t> system_font_for_char(uint32_t code_point) {
  static std::mutex mutex;
  static std::unordered_map<uint32_t, std::optional<size_t>> answers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = answers.find(code_point); it != answers.end()) return it->second;
  }
  // The search runs without the lock, so remembered characters can be answered meanwhile. Two
  // threads may search for the same character; both find the same entry and emplace keeps the
  // first.
  const auto& index = system_font_index();
  std::optional<size_t> found;
  int best = 0;
  for (size_t i = 0; i < index.size(); ++i) {
    const SystemFontEntry& e = index[i];
    // The italic penalty of 2000 exceeds the largest weight distance of 600, so an upright face
    // always beats an italic one: upright 900 ranks 500, italic 400 ranks 2000. Weights 300 and
    // 500 tie at 100.
    const int rank = (e.italic ? 2000 : 0) + std::abs(int(e.weight) - 400);
    // Comparing ranks first spares the cmap lookup for entries that cannot win, and >= leaves a
    // tie with the earlier entry.
    if (found && rank >= best) continue;
    if (auto g = lookup_cmap(Bytes(e.cmap), code_point); g && *g != 0) {
      found = i;
      best = rank;
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (answers.size() < 65536) answers.emplace(code_point, found);
  return found;
}

}  // namespace miraloten::font
