/*
 * Checks reading a whole file into a string or a byte vector, under default options and under the
 * stricter set for paths a document names. Real files, directories, devices and pipes are used,
 * the temporary ones inside a directory that each test creates and removes. Successes compare
 * contents; failures compare the error's kind and its errno code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/read_file.h"

using miraloten::core::read_whole_file;
using miraloten::core::ReadFileError;
using miraloten::core::ReadFileOptions;
namespace fs = std::filesystem;

namespace {

// The options of paths a document names.
constexpr ReadFileOptions kDocumentPath{.regular_only = true, .size_cap = 8, .non_blocking_open = true};

// The process id keeps parallel test processes apart. Within one process the path is the same for
// each instance, so only one may be alive at a time: the first destroyed would delete the other's
// files.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("miraloten-read-file-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::string write_file(const fs::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

}  // namespace

TEST(ReadWholeFile, RegularFilesReadWholeUnderBothOptionSets) {
  TempDir dir;
  const std::string path = write_file(dir.path / "a.bin", std::string("ab\0cd", 5));
  for (const ReadFileOptions& options : {ReadFileOptions{}, kDocumentPath}) {
    auto text = read_whole_file<std::string>(path, options);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, std::string("ab\0cd", 5));
    auto bytes = read_whole_file<std::vector<uint8_t>>(path, options);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), 5u);
  }
  // Larger than the reading buffer, without a cap.
  const std::string big(200000, 'x');
  EXPECT_EQ(*read_whole_file<std::string>(write_file(dir.path / "big", big)), big);
}

TEST(ReadWholeFile, FailuresSayWhatStoppedThem) {
  TempDir dir;
  const std::string nine = write_file(dir.path / "nine", "123456789");
  const std::string eight = write_file(dir.path / "eight", "12345678");
  using Kind = ReadFileError::Kind;
  struct Case {
    std::string path;
    ReadFileOptions options;
    Kind kind;
    int code;
  };
  // A path with an embedded NUL has to be refused before the system sees it, since a C string
  // would end at "a". Missing paths and directories keep their errno even when only regular files
  // are allowed. /dev/zero never ends, so its type must be checked before reading to the end. Nine
  // bytes exceed the cap of 8.
  const Case cases[] = {
      {std::string("a\0b", 3), {}, Kind::NulInPath, EINVAL},
      {(dir.path / "missing").string(), {}, Kind::System, ENOENT},
      {(dir.path / "missing").string(), kDocumentPath, Kind::System, ENOENT},
      {dir.path.string(), {}, Kind::System, EISDIR},
      {dir.path.string(), kDocumentPath, Kind::System, EISDIR},
      {"/dev/zero", kDocumentPath, Kind::NotRegular, 0},
      {"/dev/null", kDocumentPath, Kind::NotRegular, 0},
      {nine, kDocumentPath, Kind::TooLarge, 0},
  };
  for (const Case& c : cases) {
    auto read = read_whole_file<std::string>(c.path, c.options);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().kind, c.kind) << c.path;
    EXPECT_EQ(read.error().code, c.code) << c.path;
  }
  EXPECT_EQ(*read_whole_file<std::string>(eight, kDocumentPath), "12345678");  // at the cap
}

TEST(ReadWholeFile, PipesAreReadByDefaultAndRefusedWithoutWaitingForDocumentPaths) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Five bytes fit in the pipe's buffer, so this write doesn't wait for a reader. Closing the
  // write end afterwards gives the later read its end of file.
  ASSERT_EQ(::write(ends[1], "piped", 5), 5);
  ::close(ends[1]);
  const std::string path = "/dev/fd/" + std::to_string(ends[0]);
  // The refusal comes first on purpose: the default read below still finds "piped", which shows
  // that the refused one consumed nothing.
  auto refused = read_whole_file<std::string>(path, kDocumentPath);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ReadFileError::Kind::NotRegular);
  EXPECT_EQ(*read_whole_file<std::string>(path), "piped");
  ::close(ends[0]);

  // A named pipe without a writer: a waiting open would hang here.
  TempDir dir;
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto fifo_read = read_whole_file<std::string>(fifo.string(), kDocumentPath);
  ASSERT_FALSE(fifo_read.ok());
  EXPECT_EQ(fifo_read.error().kind, ReadFileError::Kind::NotRegular);
}
