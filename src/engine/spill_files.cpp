// The spill files of a run: written and read back relative to the run's
// private directory, which is made, held open and removed here.
#include "engine/spill.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "core/os_error.h"
#include "core/text_tools.h"
#include "engine/page_image_files.h"

namespace miraloten::engine {

using canvas::Document;

namespace {

constexpr const char* kPrefix = "miraloten_spill_";
constexpr const char* kSuffix = ".bin";

Err<Error> file_fail(std::string message) { return err(Error{std::move(message)}); }


struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

namespace {

// Where a file of the store is opened: relative to the run directory when
// it is held open, else by its path.
int spill_at(const SpillStore& store) { return store.dir_fd >= 0 ? store.dir_fd : AT_FDCWD; }
const std::string& spill_name(const SpillStore& store, const SpilledFile& file) {
  return store.dir_fd >= 0 ? file.name : file.path;
}

// Reads exactly `size` bytes of a regular file, or fails: the file may have
// been replaced or changed since it was written.
Result<std::string> read_spill_bytes(int fd, uint64_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return file_fail(core::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return file_fail("spill file is not a regular file");
  if (uint64_t(st.st_size) < size) return file_fail(kSpillShortRead);
  if (uint64_t(st.st_size) > size) return file_fail("spill file grew after it was written");
  if (size > uint64_t(std::numeric_limits<ssize_t>::max())) return file_fail(kSpillShortRead);
  std::string bytes(size_t(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_fail(core::os_error_text(errno));
    }
    if (n == 0) return file_fail(kSpillShortRead);
    done += size_t(n);
  }
  // Grown while being read.
  char extra;
  for (;;) {
    const ssize_t n = ::read(fd, &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_fail(core::os_error_text(errno));
    if (n > 0) return file_fail("spill file grew after it was written");
    break;
  }
  return bytes;
}

}  // namespace

Result<std::optional<SpilledFile>> write_spill_file(SpillStore& store, const Document& document) {
  SpillSink sink;
  MQ_TRY(Unit encoded, encode_spill_document(sink, document));
  (void)encoded;
  if (!sink.readable) return std::optional<SpilledFile>();
  const uint64_t n = store.next_file.fetch_add(1, std::memory_order_relaxed);
  SpilledFile spilled;
  spilled.name = kPrefix + std::to_string(n) + kSuffix;
  spilled.path = store.dir + "/" + spilled.name;
  Fd file;
  file.fd = ::openat(spill_at(store), spill_name(store, spilled).c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file.fd < 0) return file_fail(core::os_error_text(errno));
  if (const int code = write_all(file.fd, sink.bytes.data(), sink.bytes.size()))
    return file_fail(output_file_error_text(code));
  struct stat st {};
  const uint64_t size = ::fstat(file.fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return file_fail(core::os_error_text(errno));
  spilled.size = sink.bytes.size();
  store.files.fetch_add(1, std::memory_order_relaxed);
  store.bytes.fetch_add(size, std::memory_order_relaxed);
  return std::optional<SpilledFile>(std::move(spilled));
}

Result<Document> read_spill_file(const SpillStore& store, const SpilledFile& spilled) {
  const int at = spill_at(store);
  const std::string& name = spill_name(store, spilled);
  std::string bytes;
  {
    Fd file;
    // Non-blocking: a pipe put in the file's place must not wait for a writer.
    file.fd = ::openat(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return file_fail(core::os_error_text(errno));
    MQ_TRY(bytes, read_spill_bytes(file.fd, spilled.size));
  }
  SpillSource source{reinterpret_cast<const uint8_t*>(bytes.data()),
                     reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size()};
  MQ_TRY(Document document, decode_spill_document(source));
  if (::unlinkat(at, name.c_str(), 0) != 0) return file_fail(core::os_error_text(errno));
  return document;
}

namespace {

// A directory another user cannot change: owned by the caller (or the
// superuser), and writable by nobody else unless entries there can be
// renamed and removed only by their owners (the sticky bit).
bool private_directory(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

std::string run_directory_name() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string name = "miraloten_run_";
  for (int i = 0; i < 12; ++i) name += kChars[device() % (sizeof kChars - 1)];
  return name;
}

}  // namespace

Result<SpillRunDirectory> SpillRunDirectory::create(const std::string& parent) {
  if (parent.find('\0') != std::string::npos) return file_fail(core::os_error_text(EINVAL));
  // The missing parents, then the directory itself, private.
  std::error_code ec;
  const std::filesystem::path parent_path(parent);
  if (parent_path.has_parent_path() && parent_path.has_filename()) {
    std::filesystem::create_directories(parent_path.parent_path(), ec);
    if (ec) return file_fail(ec.message());
  }
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return file_fail(core::os_error_text(errno));
  Fd parent_dir;
  parent_dir.fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_dir.fd < 0) return file_fail(core::os_error_text(errno));
  struct stat st {};
  if (::fstat(parent_dir.fd, &st) != 0) return file_fail(core::os_error_text(errno));
  if (!private_directory(st)) return file_fail("spill directory is not private: " + parent);
  for (int attempt = 0;; ++attempt) {
    std::string name = run_directory_name();
    if (::mkdirat(parent_dir.fd, name.c_str(), 0700) != 0) {
      if ((errno == EEXIST || errno == EINTR) && attempt < 100) continue;
      return file_fail(core::os_error_text(errno));
    }
    Fd run;
    run.fd = ::openat(parent_dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run.fd < 0) return file_fail(core::os_error_text(errno));
    struct stat own {};
    if (::fstat(run.fd, &own) != 0) return file_fail(core::os_error_text(errno));
    if (own.st_uid != ::geteuid() || (own.st_mode & 077) != 0)
      return file_fail("spill directory is not private: " + parent + "/" + name);
    std::string path = parent + "/" + name;
    const int parent_fd = parent_dir.fd, run_fd = run.fd;
    parent_dir.fd = run.fd = -1;
    return SpillRunDirectory(std::move(path), std::move(name), parent_fd, run_fd);
  }
}

SpillRunDirectory::~SpillRunDirectory() {
  if (fd_ < 0) return;
  // Only this run's files: the name pattern inside the run's own directory,
  // relative to its handle. Nothing here allocates but the directory
  // stream: the run may end by running out of memory. Names are removed as
  // they are read, and whether a read goes on to return what a removal moved
  // is unspecified, so the reading repeats until a pass removes nothing.
  const int listing = ::dup(fd_);
  if (listing >= 0) {
    if (DIR* dir = ::fdopendir(listing)) {
      for (bool removed = true; removed;) {
        removed = false;
        while (const dirent* entry = ::readdir(dir)) {
          const std::string_view name = entry->d_name;
          if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
          // An empty folder put in a file's place goes too.
          if (::unlinkat(fd_, entry->d_name, 0) == 0 ||
              ((errno == EISDIR || errno == EPERM) && ::unlinkat(fd_, entry->d_name, AT_REMOVEDIR) == 0))
            removed = true;
        }
        ::rewinddir(dir);
      }
      ::closedir(dir);
    } else {
      ::close(listing);
    }
  }
  ::close(fd_);
  ::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
  ::close(parent_fd_);
}

std::optional<std::string> spill_directory_from_environment() {
  if (const char* dir = std::getenv("MIRALOTEN_JIT_SPILL_DIR")) return std::string(dir);
  const char* asked = std::getenv("MIRALOTEN_JIT_SPILL");
  if (!asked) return std::nullopt;
  const std::string v = core::fold_ascii_lower(asked);
  if (v != "1" && v != "true") return std::nullopt;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return (tmp / "miraloten_spill").string();
}

}  // namespace miraloten::engine
