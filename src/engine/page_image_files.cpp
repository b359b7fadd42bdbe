#include "engine/page_image_files.h"
#include "core/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace miraloten::engine {

namespace {

namespace fs = std::filesystem;

std::string io_text(int code) { return "io error: " + core::os_error_text(code); }

uint64_t system_random() {
  std::random_device device;
  return (uint64_t(device()) << 32) ^ uint64_t(device());
}

// A file with no name in the system's temporary folder, open for reading
// and writing; -1 when none can be made.
int open_unnamed_temporary() {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  const std::string dir = ec ? std::string("/tmp") : folder.string();
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = dir + "/.miraloten-output-XXXXXX";
  const int made = ::mkstemp(path.data());
  if (made < 0) return -1;
  ::unlink(path.c_str());
  return made;
}

}  // namespace

std::string output_file_error_text(int code) {
  if (code == kNotRegularFile) return "not a regular file";
  if (code == kWriteTookNothing) return "failed to write whole buffer";
  return core::os_error_text(code);
}

int open_output_file(const std::string& path, OutputOpenMode mode, int& code) {
  // A NUL byte would silently cut the path short.
  if (path.find('\0') != std::string::npos) {
    code = EINVAL;
    return -1;
  }
  const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (mode.create ? O_CREAT : 0) |
                    (mode.follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    code = errno == ENXIO ? kNotRegularFile : errno;
    return -1;
  }
  struct stat st;
  code = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? kNotRegularFile : 0;
  if (code == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 || (mode.truncate && ::ftruncate(fd, 0) != 0))
      code = errno;
  }
  if (code == 0) return fd;
  ::close(fd);
  return -1;
}

int write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kWriteTookNothing;
    done += size_t(n);
  }
  return 0;
}

int write_whole_file(const std::string& path, std::string_view text) {
  int code = 0;
  const int fd = open_output_file(path, OutputOpenMode{}, code);
  if (fd < 0) return code;
  code = write_all(fd, text.data(), text.size());
  if (::close(fd) != 0 && code == 0) code = errno;
  return code;
}

int open_temporary_file(const std::string& folder, const RandomSource& random, std::string& path, int& error,
                        std::string_view prefix) {
  static constexpr char kHex[] = "0123456789abcdef";
  const fs::path base = folder.empty() ? fs::path(".") : fs::path(folder);
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint64_t bits = random ? random() : system_random();
    std::string name(prefix);
    for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 15];
    name += ".tmp";
    path = (base / name).string();
    // O_EXCL refuses any existing entry, a symbolic link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EEXIST) {
      error = errno;
      return -1;
    }
  }
  error = EEXIST;
  return -1;
}

StagedPageImages::StagedPageImages(std::string directory, std::string stem, RandomSource random)
    : directory_(std::move(directory)), stem_(std::move(stem)), random_(std::move(random)) {}

StagedPageImages::~StagedPageImages() {
  if (!committed_) discard();
}

std::string StagedPageImages::final_path(size_t index) const {
  return (fs::path(directory_) / (stem_ + "_page" + std::to_string(index + 1) + ".png")).string();
}

bool StagedPageImages::make_folders() {
  if (folders_ready_) return !failure_;
  folders_ready_ = true;
  // The folders missing now are this run's to remove if it does not finish.
  std::error_code ec;
  fs::path folder(directory_);
  if (!folder.has_filename()) folder = folder.parent_path();
  while (!folder.empty() && folder.has_filename() && folder.filename() != "." && folder.filename() != "..") {
    if (fs::exists(fs::symlink_status(folder, ec))) break;
    created_folders_.insert(created_folders_.begin(), folder.string());
    folder = folder.parent_path();
  }
  fs::create_directories(directory_, ec);
  if (ec) failure_ = "io error: " + ec.message();
  return !failure_;
}

void StagedPageImages::add(std::vector<uint8_t>&& png) {
  std::vector<uint8_t> image = std::move(png);
  if (failure_ || committed_) return;
  if (!make_folders()) return;
  const std::string target = final_path(temporaries_.size());
  if (target.find('\0') != std::string::npos) {
    failure_ = io_text(EINVAL);
    return;
  }
  if (!write_one(image)) return;
}

bool StagedPageImages::write_one(const std::vector<uint8_t>& png) {
  const std::string folder = fs::path(final_path(temporaries_.size())).parent_path().string();
  std::string path;
  int error = 0;
  const int fd = open_temporary_file(folder, random_, path, error);
  if (fd < 0) {
    failure_ = io_text(error);
    return false;
  }
  const int written = write_all(fd, png.data(), png.size());
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (written != 0 || closed != 0) {
    ::unlink(path.c_str());
    failure_ = "io error: " + output_file_error_text(written ? written : closed);
    return false;
  }
  temporaries_.push_back(std::move(path));
  return true;
}

Result<std::vector<std::string>> StagedPageImages::commit() {
  if (committed_) return err(Error{io_text(EINVAL)});
  make_folders();  // the directory exists afterwards even with no page
  if (failure_) return err(Error{*failure_});  // the destructor discards
  // A folder under a final name would stop the renames halfway: refuse first.
  for (size_t i = 0; i < temporaries_.size(); ++i) {
    struct stat info;
    if (::lstat(final_path(i).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return err(Error{io_text(EISDIR)});
  }
  std::vector<std::string> paths;
  paths.reserve(temporaries_.size());
  for (size_t i = 0; i < temporaries_.size(); ++i) {
    std::string target = final_path(i);
    if (std::rename(temporaries_[i].c_str(), target.c_str()) != 0) {
      const int code = errno;
      for (const std::string& placed : paths) ::unlink(placed.c_str());
      return err(Error{io_text(code)});  // the destructor removes the rest
    }
    paths.push_back(std::move(target));
  }
  committed_ = true;
  temporaries_.clear();
  created_folders_.clear();
  return paths;
}

StagedOutputFile::~StagedOutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (in_place_fd_ >= 0) ::close(in_place_fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

int StagedOutputFile::open(const std::string& target) {
  if (target.find('\0') != std::string::npos) return EINVAL;
  target_ = target;
  struct stat info;
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return kNotRegularFile;
  }
  const fs::path path(target);
  if (!path.has_filename()) return EISDIR;
  const fs::path folder = path.parent_path();
  // The name is shortened so that the temporary's stays within NAME_MAX.
  const std::string name = path.filename().string().substr(0, 200);
  int error = 0;
  fd_ = open_temporary_file(folder.empty() ? std::string(".") : folder.string(), random_, temporary_, error,
                            "." + name + ".");
  if (fd_ < 0) {
    temporary_.clear();
    struct stat own;
    if ((error == EACCES || error == EPERM) && ::lstat(target.c_str(), &own) == 0 && S_ISREG(own.st_mode)) {
      // No file may be made beside it, but the file itself may be written:
      // written in place, as a caller without rights on the folder expects.
      // Not truncated before it is known to be the regular file seen (a
      // pipe put there since must not be waited on).
      int code = 0;
      fd_ = open_output_file(target, OutputOpenMode{.create = false, .truncate = false, .follow_links = false}, code);
      if (fd_ < 0) return code;
      // The output goes to an unnamed file first and is copied over the
      // target by `commit`: a failed or refused output leaves it whole.
      const int staging = open_unnamed_temporary();
      if (staging < 0) return ::ftruncate(fd_, 0) != 0 ? errno : 0;  // none to be had: straight in
      in_place_fd_ = fd_;
      fd_ = staging;
      return 0;
    }
    return error;
  }
  // The file that replaces another keeps its permissions (a private file stays private).
  if (exists && ::fchmod(fd_, info.st_mode & 07777) != 0) return errno;
  return 0;
}

int StagedOutputFile::commit() {
  if (fd_ < 0) return EBADF;
  if (in_place_fd_ >= 0) return commit_in_place();
  int code = 0;
  if (!temporary_.empty() && ::fsync(fd_) != 0) code = errno;
  if (::close(fd_) != 0 && code == 0) code = errno;
  fd_ = -1;
  if (code != 0 || temporary_.empty()) return code;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;  // the destructor removes it
  temporary_.clear();
  return 0;
}

int StagedOutputFile::commit_in_place() {
  // Copies the staged bytes over the target's, then drops what is left of
  // the old content.
  int code = 0;
  off_t size = 0;
  if (::lseek(fd_, 0, SEEK_SET) != 0) code = errno;
  char buffer[1 << 16];
  while (code == 0) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) code = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && code == 0;) {
      const ssize_t w = ::pwrite(in_place_fd_, buffer + done, size_t(n - done), size + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) code = w < 0 ? errno : EIO;
      else done += w;
    }
    size += n;
  }
  if (code == 0 && ::ftruncate(in_place_fd_, size) != 0) code = errno;
  if (code == 0 && ::fsync(in_place_fd_) != 0) code = errno;
  if (::close(in_place_fd_) != 0 && code == 0) code = errno;
  in_place_fd_ = -1;
  ::close(fd_);
  fd_ = -1;
  return code;
}

void StagedPageImages::discard() {
  for (const std::string& path : temporaries_) ::unlink(path.c_str());
  temporaries_.clear();
  // Innermost first; a folder that is not empty stays.
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) ::rmdir(it->c_str());
  created_folders_.clear();
}

}  // namespace miraloten::engine
