/*
 * Checks that stage_verification_files writes an HTML and a CSS file under one shared stem, made
 * of prefix, process id and stamp, and that the returned owner removes them when it goes. The
 * tests that write pass in a clock with a fixed stamp, so names are predictable and a collision
 * can be planted beforehand. They work in a TempFolder declared before the staged files, which
 * makes the folder go last.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "a11y/staging.h"

using namespace miraloten::a11y;

namespace {

struct TempFolder {
  std::string path;
  TempFolder() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/staging-test-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat looks at the link itself, so a planted symlink counts as existing whatever its target.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(VerificationStaging, WritesBothPrivateFilesAndRemovesThemOnScopeExit) {
  TempFolder folder;
  // Declared outside the block because the paths are still needed after the owner is gone.
  std::string html_path, css_path;
  {
    auto staged = stage_verification_files("miraloten_pmr_", "<p>x</p>", "p{}", {folder.path, [] { return 42u; }});
    ASSERT_TRUE(staged.ok());
    html_path = staged->html_path();
    css_path = staged->css_path();
    std::string stem = folder.path + "/miraloten_pmr_" + std::to_string(::getpid()) + "_42";
    EXPECT_EQ(html_path, stem + ".html");
    EXPECT_EQ(css_path, stem + ".css");
    EXPECT_EQ(read_file(html_path), "<p>x</p>");
    EXPECT_EQ(read_file(css_path), "p{}");
    for (const std::string& p : {html_path, css_path}) {
      struct stat st;
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      // The mask leaves the permission bits: read and write for the owner, nothing for others.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
    // Moving the files on keeps them until the last owner goes.
    StagedVerificationFiles moved = std::move(*staged);
    EXPECT_TRUE(exists(html_path));
  }
  EXPECT_FALSE(exists(html_path));
  EXPECT_FALSE(exists(css_path));
}

TEST(VerificationStaging, PlantedSymlinkIsNotFollowedAndANewStampIsTaken) {
  TempFolder folder;
  std::string victim = folder.path + "/victim";
  { std::ofstream(victim) << "keep"; }
  std::string first = folder.path + "/miraloten_a11y_verify_" + std::to_string(::getpid()) + "_7.html";
  ASSERT_EQ(::symlink(victim.c_str(), first.c_str()), 0);
  uint64_t stamp = 7;
  {
    auto staged =
        stage_verification_files("miraloten_a11y_verify_", "html", "css", {folder.path, [&] { return stamp; }});
    ASSERT_TRUE(staged.ok());
    // The clock keeps answering 7, so the next stamp must come from counting up; asking the clock
    // again would never get past the link.
    EXPECT_EQ(staged->html_path(), folder.path + "/miraloten_a11y_verify_" + std::to_string(::getpid()) + "_8.html");
    EXPECT_EQ(read_file(staged->html_path()), "html");
  }
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_TRUE(exists(first));  // the planted link is not ours to remove
  EXPECT_FALSE(exists(folder.path + "/miraloten_a11y_verify_" + std::to_string(::getpid()) + "_8.html"));
}

TEST(VerificationStaging, CssCollisionRestagesBothUnderOneNewStamp) {
  TempFolder folder;
  std::string pid = std::to_string(::getpid());
  { std::ofstream(folder.path + "/miraloten_pmr_" + pid + "_5.css") << "theirs"; }
  auto staged = stage_verification_files("miraloten_pmr_", "h", "c", {folder.path, [] { return 5u; }});
  ASSERT_TRUE(staged.ok());
  EXPECT_EQ(staged->html_path(), folder.path + "/miraloten_pmr_" + pid + "_6.html");
  EXPECT_EQ(staged->css_path(), folder.path + "/miraloten_pmr_" + pid + "_6.css");
  // The pair must share a stamp, so no HTML file may stay behind under 5, where only the CSS name
  // was taken.
  EXPECT_FALSE(exists(folder.path + "/miraloten_pmr_" + pid + "_5.html"));
  EXPECT_EQ(read_file(folder.path + "/miraloten_pmr_" + pid + "_5.css"), "theirs");
}

TEST(VerificationStaging, UnwritableFolderIsAnErrorValueNamingTheHtmlFile) {
  auto staged = stage_verification_files("miraloten_pmr_", "h", "c", {"/nonexistent-staging-folder", {}});
  ASSERT_FALSE(staged.ok());
  // A false css flag says that the HTML file was the one that failed.
  EXPECT_FALSE(staged.error().css);
  EXPECT_EQ(staged.error().os_text(), "No such file or directory");
}
