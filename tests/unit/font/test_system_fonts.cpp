// The index of installed fonts: files found in path order, style and
// coverage read from the table directory, damaged files left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "font/faces/system_fonts.h"
#include "font/sfnt/sfnt.h"
#include "sfnt_builder.h"

using namespace miraloten;
using namespace miraloten::font;
using namespace font_test;

namespace {

// A font whose cmap maps `c` to glyph 1, with the OS/2 weight and italic bit given.
Buf font_for(uint16_t c, uint16_t weight, bool italic) {
  Buf os2(78, 0);
  set16(os2, 4, weight);
  set16(os2, 62, italic ? 1 : 0);
  const Buf cmap = cmap_table({{3, 1, cmap_format4({{c, c, int16_t(1 - c)}, {0xFFFF, 0xFFFF, 1}})}});
  return build_sfnt({{"OS/2", os2}, {"cmap", cmap}, {"head", head_table()}, {"hhea", hhea_table()},
                     {"maxp", maxp_table(2)}});
}

void write(const std::filesystem::path& path, const Buf& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

TEST(SystemFonts, IndexReadsStyleAndCoverageInPathOrderAndSkipsDamagedFiles) {
  const auto root = std::filesystem::temp_directory_path() / ("miraloten-system-fonts-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const Buf zhe = font_for(0x416, 400, false);
  write(root / "b/Bold.ttf", font_for(0x416, 700, false));
  write(root / "a/Regular.TTF", zhe);
  write(root / "a/Italic.otf", font_for(0x3A9, 400, true));
  write(root / "a/notes.txt", zhe);                                    // not a font file name
  write(root / "a/empty.ttf", {});                                     // nothing to read
  write(root / "a/cut.ttf", Buf(zhe.begin(), zhe.begin() + 20));       // ends inside the directory
  Buf huge = zhe;
  set32(huge, 12 + 16 + 12, 0xFFFFFFF0);                               // cmap length past any file
  write(root / "a/huge.ttf", huge);
  write(root / "a/1/2/3/4/5/deep.ttf", zhe);                           // five levels down: not searched

  const std::vector<SystemFontEntry> index = build_system_font_index({root});
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[0].path, root / "a/Italic.otf");
  EXPECT_EQ(index[1].path, root / "a/Regular.TTF");
  EXPECT_EQ(index[2].path, root / "b/Bold.ttf");
  EXPECT_TRUE(index[0].italic);
  EXPECT_EQ(index[1].weight, 400);
  EXPECT_EQ(index[2].weight, 700);
  EXPECT_EQ(lookup_cmap(Bytes(index[1].cmap), 0x416), std::optional<uint16_t>(1));
  EXPECT_EQ(lookup_cmap(Bytes(index[1].cmap), 0x3A9).value_or(0), 0);
  EXPECT_EQ(lookup_cmap(Bytes(index[0].cmap), 0x3A9), std::optional<uint16_t>(1));
  EXPECT_TRUE(build_system_font_index({root / "missing"}).empty());
  std::filesystem::remove_all(root);
}
