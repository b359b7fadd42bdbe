/*
 * Writes an HTML and a CSS text to two new temporary files that share one name stem, and ties
 * their lifetime to a movable owner object. stage_verification_files builds the stem from
 * directory, prefix, process id and time stamp, and create_and_write reports through the owner's
 * flags which files now exist. Retries, errors and normal use all end in the owner's destructor,
 * which unlinks what the flags mark.
 */
#include "a11y/staging.h"
#include "core/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace miraloten::a11y {

std::string StagingError::os_text() const {
  return core::os_error_text(code);
}

StagedVerificationFiles::StagedVerificationFiles(StagedVerificationFiles&& other) noexcept
    : html_path_(std::move(other.html_path_)),
      css_path_(std::move(other.css_path_)),
      html_created_(other.html_created_),
      css_created_(other.css_created_) {
  // The source gives up its flags, or its destructor would unlink files that now belong to this
  // object.
  other.html_created_ = other.css_created_ = false;
}

StagedVerificationFiles& StagedVerificationFiles::operator=(StagedVerificationFiles&& other) noexcept {
  if (this != &other) {
    // Files already held must go before their paths are overwritten, since nothing else remembers
    // them; the self-check keeps a self-move from deleting the files it should keep.
    remove_all();
    html_path_ = std::move(other.html_path_);
    css_path_ = std::move(other.css_path_);
    html_created_ = other.html_created_;
    css_created_ = other.css_created_;
    other.html_created_ = other.css_created_ = false;
  }
  return *this;
}

StagedVerificationFiles::~StagedVerificationFiles() { remove_all(); }

void StagedVerificationFiles::remove_all() {
  // The flags decide, not the paths: a path is set before its file is created, so it may name a
  // file that belongs to someone else.
  if (html_created_) ::unlink(html_path_.c_str());
  if (css_created_) ::unlink(css_path_.c_str());
  html_created_ = css_created_ = false;
}

namespace {

std::string staging_directory(const StagingOptions& options) {
  if (!options.directory.empty()) return options.directory;
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && *tmpdir) return tmpdir;
  return "/tmp";
}

uint64_t wall_clock_ns() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge stamp.
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// Creates `path` exclusively with mode 0600 and writes `text`; 0 or errno.
// A file created but not fully written is left to the caller to remove.
int create_and_write(const std::string& path, std::string_view text, bool& created) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  created = true;
  size_t done = 0;
  // A write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at byte 4.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return code;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

// Taken names (another call in the same nanosecond, or something planted
// there) are retried with a new stamp this many times.
constexpr int kStagingAttempts = 64;

}  // namespace

Result<StagedVerificationFiles, StagingError> stage_verification_files(std::string_view prefix,
                                                                       std::string_view html_text,
                                                                       std::string_view css_text,
                                                                       const StagingOptions& options) {
  std::string directory = staging_directory(options);
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  std::string stem_base = directory + (directory == "/" ? "" : "/") + std::string(prefix) +
                          std::to_string(static_cast<long long>(::getpid())) + "_";
  uint64_t last_stamp = 0;
  for (int attempt = 0;; ++attempt) {
    uint64_t stamp = options.clock_ns ? options.clock_ns() : wall_clock_ns();
    // A clock that did not move since the taken name would give it again.
    if (attempt > 0 && stamp <= last_stamp) stamp = last_stamp + 1;
    last_stamp = stamp;
    // Declared inside the loop so that a retry or an error return destroys it and removes the
    // files of this attempt.
    StagedVerificationFiles files;
    std::string stem = stem_base + std::to_string(stamp);
    files.html_path_ = stem + ".html";
    files.css_path_ = stem + ".css";
    int code = create_and_write(files.html_path_, html_text, files.html_created_);
    // The 64th attempt fails this test, so EEXIST is then returned as the error.
    if (code == EEXIST && !files.html_created_ && attempt + 1 < kStagingAttempts) continue;
    if (code != 0) return err(StagingError{false, code});
    code = create_and_write(files.css_path_, css_text, files.css_created_);
    if (code == EEXIST && !files.css_created_ && attempt + 1 < kStagingAttempts) continue;  // drops the HTML file
    if (code != 0) return err(StagingError{true, code});
    return files;
  }
}

}  // namespace miraloten::a11y
