/*
 * Checks that output reaches its final name only on commit, both for a numbered set of page images
 * and for a single output file. The data first goes to a hidden temporary beside the target;
 * commit puts it in place, and an object destroyed without a commit takes its temporaries away.
 * The tests list the folder at each stage, so a leftover or early file shows up as an extra name.
 * A counting random source makes the temporary names predictable where a test has to know them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/page_image_files.h"

namespace fs = std::filesystem;
using miraloten::engine::StagedOutputFile;
using miraloten::engine::StagedPageImages;

namespace {

// A folder per process and test name, so parallel runs don't share files. It can only be made
// inside a running test, since current_test_info() is null elsewhere. Declare it before the staged
// objects: locals are destroyed in reverse order, so those can still clean up inside the folder
// before it is removed.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("mq_page_images_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
};

// Gives an empty string for a file that can't be opened, so a missing file looks the same as an
// empty one.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists hidden names and folders too, but does not descend. The set makes the comparison
// independent of the order in which the directory is read.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
  return out;
}

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Random values 0, 0x11..1, 0x22..2, ...: the names ".page-image-000...0.tmp" and so on.
miraloten::engine::RandomSource counting() {
  // The count lives in the lambda, so each call of counting() starts again at 0. The remainder
  // keeps the factor at 15 or less, where the product is 0xffffffffffffffff and still fits.
  return [n = uint64_t(0)]() mutable { return 0x1111111111111111ull * (n++ % 16); };
}

}  // namespace

TEST(StagedPageImages, NothingUnderFinalNamesUntilCommit) {
  Scratch s;
  const fs::path out = s.dir / "a" / "b";
  {
    StagedPageImages staged(out.string(), "doc", counting());
    staged.add(bytes("one"));
    staged.add(bytes("two"));
    // The folder did not exist before, and directory_iterator throws on a missing one, so this
    // also shows that add() made it.
    EXPECT_EQ(names(out), (std::set<std::string>{".page-image-0000000000000000.tmp", ".page-image-1111111111111111.tmp"}));
    auto paths = staged.commit();
    ASSERT_TRUE(paths.ok()) << paths.error().message;
    EXPECT_EQ(*paths, (std::vector<std::string>{(out / "doc_page1.png").string(), (out / "doc_page2.png").string()}));
  }
  // Listed after the scope has closed, so the destructor has run and must have left the committed
  // files alone.
  EXPECT_EQ(names(out), (std::set<std::string>{"doc_page1.png", "doc_page2.png"}));
  EXPECT_EQ(contents(out / "doc_page2.png"), "two");
}

TEST(StagedPageImages, NoPageStillMakesTheDirectory) {
  Scratch s;
  StagedPageImages staged((s.dir / "a" / "b").string(), "doc");
  auto paths = staged.commit();
  ASSERT_TRUE(paths.ok()) << paths.error().message;
  EXPECT_TRUE(paths->empty());
  EXPECT_TRUE(fs::is_directory(s.dir / "a" / "b"));
}

TEST(StagedPageImages, UnfinishedRunRemovesTemporariesAndTheFoldersItMade) {
  Scratch s;
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before it is used.
  std::ofstream(s.dir / "doc_page1.png") << "old";
  {
    StagedPageImages staged(s.dir.string(), "doc");
    staged.add(bytes("new"));
    staged.add(bytes("new"));
  }
  EXPECT_EQ(names(s.dir), std::set<std::string>{"doc_page1.png"});
  EXPECT_EQ(contents(s.dir / "doc_page1.png"), "old");
  {
    // Unlike the first block, the target folders don't exist yet, so dropping the run has to
    // remove both x and y. The folder that was already there stays.
    StagedPageImages staged((s.dir / "x" / "y").string(), "doc");
    staged.add(bytes("new"));
  }
  EXPECT_EQ(names(s.dir), std::set<std::string>{"doc_page1.png"});
}

TEST(StagedPageImages, SymbolicLinkAtTemporaryNameIsNotFollowed) {
  Scratch s;
  std::ofstream(s.dir / "victim") << "keep";
  // The source starts at 0, so the link occupies the first temporary name that is tried. The page
  // has to go under another name, with the link and its target left as they were.
  fs::create_symlink(s.dir / "victim", s.dir / ".page-image-0000000000000000.tmp");
  StagedPageImages staged(s.dir.string(), "doc", counting());
  staged.add(bytes("png"));
  auto paths = staged.commit();
  ASSERT_TRUE(paths.ok()) << paths.error().message;
  EXPECT_EQ(contents(s.dir / "victim"), "keep");
  EXPECT_TRUE(fs::is_symlink(s.dir / ".page-image-0000000000000000.tmp"));
  EXPECT_EQ(contents(s.dir / "doc_page1.png"), "png");
  EXPECT_FALSE(fs::is_symlink(s.dir / "doc_page1.png"));
}

TEST(StagedPageImages, FailureLeavesNothingUnderAFinalName) {
  Scratch s;
  std::ofstream(s.dir / "doc_page1.png") << "old";
  // The second page's final name is a folder: refused before any rename.
  fs::create_directories(s.dir / "doc_page2.png");
  {
    StagedPageImages staged(s.dir.string(), "doc");
    // One page comes before the blocked name and one after it, so the check covers both a page
    // that could have been replaced first and one that would have followed.
    for (const char* page : {"1", "2", "3"}) staged.add(bytes(page));
    auto paths = staged.commit();
    ASSERT_FALSE(paths.ok());
    EXPECT_EQ(paths.error().message, "io error: Is a directory");
  }
  EXPECT_EQ(names(s.dir), (std::set<std::string>{"doc_page1.png", "doc_page2.png"}));
  EXPECT_EQ(contents(s.dir / "doc_page1.png"), "old");
  // A write that fails part-way (the folder cannot be made): the error is
  // the first one, no page and no temporary stays.
  std::ofstream(s.dir / "file") << "";
  // A regular file stands where a parent folder is needed, so the folder can't be made. The adds
  // report nothing here; the error comes out at commit.
  StagedPageImages blocked((s.dir / "file" / "sub").string(), "doc");
  blocked.add(bytes("1"));
  blocked.add(bytes("2"));
  auto paths = blocked.commit();
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(paths.error().message.rfind("io error: ", 0), 0u) << paths.error().message;
}

TEST(StagedOutputFile, PreviousFileStaysUntilCommit) {
  Scratch s;
  const fs::path target = s.dir / "out.pdf";
  std::ofstream(target) << "old";
  {
    StagedOutputFile file(counting());
    // open() returns 0 or an error code, and the caller then writes through fd(). The temporary
    // carries the target's own name, which the listing below shows.
    ASSERT_EQ(file.open(target.string()), 0);
    ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    EXPECT_EQ(names(s.dir), (std::set<std::string>{".out.pdf.0000000000000000.tmp", "out.pdf"}));
    EXPECT_EQ(contents(target), "old");
  }  // dropped without a commit
  EXPECT_EQ(names(s.dir), std::set<std::string>{"out.pdf"});
  EXPECT_EQ(contents(target), "old");
  // Narrowed before open(), so that the last check can tell whether the file put in its place has
  // the same mode.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  StagedOutputFile file;
  ASSERT_EQ(file.open(target.string()), 0);
  ASSERT_EQ(::write(file.fd(), "new", 3), 3);
  ASSERT_EQ(file.commit(), 0);
  EXPECT_EQ(names(s.dir), std::set<std::string>{"out.pdf"});
  EXPECT_EQ(contents(target), "new");
  // A private file stays private.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StagedOutputFile, LinksAreReplacedDirectoriesDevicesAndPipesRefused) {
  Scratch s;
  std::ofstream(s.dir / "victim") << "keep";
  fs::create_symlink(s.dir / "victim", s.dir / "link.pdf");
  {
    StagedOutputFile file;
    ASSERT_EQ(file.open((s.dir / "link.pdf").string()), 0);
    ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    // Commit replaces the link itself and does not write through it, so the victim keeps its text.
    ASSERT_EQ(file.commit(), 0);
  }
  EXPECT_EQ(contents(s.dir / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(s.dir / "link.pdf"));
  EXPECT_EQ(contents(s.dir / "link.pdf"), "new");
  StagedOutputFile folder;
  EXPECT_EQ(folder.open(s.dir.string()), EISDIR);
  StagedOutputFile missing;
  // The parent folder is not created here, in contrast to the page images, which make theirs.
  EXPECT_EQ(missing.open((s.dir / "no" / "out.pdf").string()), ENOENT);
  // Neither waits on a pipe nor writes into a device.
  StagedOutputFile null_device;
  EXPECT_EQ(null_device.open("/dev/null"), miraloten::engine::kNotRegularFile);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Opening a pipe for writing normally blocks until a reader appears, so without the refusal this
  // test could hang.
  ASSERT_EQ(::mkfifo((s.dir / "pipe.pdf").c_str(), 0600), 0);
  StagedOutputFile pipe;
  EXPECT_EQ(pipe.open((s.dir / "pipe.pdf").string()), miraloten::engine::kNotRegularFile);
  EXPECT_EQ(miraloten::engine::output_file_error_text(miraloten::engine::kNotRegularFile), "not a regular file");
  EXPECT_TRUE(fs::is_fifo(s.dir / "pipe.pdf"));
  // The refused objects are still alive here, so the listing shows that a failed open() leaves no
  // temporary behind, even before destruction.
  EXPECT_EQ(names(s.dir), (std::set<std::string>{"victim", "link.pdf", "pipe.pdf"}));
}
