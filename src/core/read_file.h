// Reading a whole file by path into memory. A NUL in the path fails (the C
// library would stop the name there and open another file), reads retry on
// EINTR, and a failure says what stopped it, for the caller's own message.
//
// The options serve two kinds of caller: paths a caller names (the audits'
// previews and artifacts, pipes allowed on purpose: the defaults), and paths
// a document names (assets), which must neither block the render nor
// exhaust memory: regular files only, a size cap, an open that does not wait.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace miraloten::core {

struct ReadFileOptions {
  // Anything but a regular file (a device, a pipe, a socket) is refused,
  // a directory as EISDIR.
  bool regular_only = false;
  // Files larger than this are refused. With a cap the file is read as it
  // was when opened: its size then, not what it grew to since.
  std::optional<uint64_t> size_cap;
  // The open does not wait (for a named pipe's writer, a device); reads
  // still wait.
  bool non_blocking_open = false;
};

struct ReadFileError {
  enum class Kind { NulInPath, System, NotRegular, TooLarge };
  Kind kind = Kind::System;
  int code = 0;  // the errno: EINVAL for a NUL in the path, 0 for NotRegular and TooLarge
};

template <class Bytes>  // std::string or std::vector<uint8_t>
Result<Bytes, ReadFileError> read_whole_file(std::string_view path, const ReadFileOptions& options = {}) {
  using Kind = ReadFileError::Kind;
  if (path.find('\0') != std::string_view::npos) return err(ReadFileError{Kind::NulInPath, EINVAL});
  const std::string name(path);
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (options.non_blocking_open ? O_NONBLOCK : 0);
  const int fd = ::open(name.c_str(), flags);
  if (fd < 0) return err(ReadFileError{Kind::System, errno});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info;
  const bool stat_ok = ::fstat(fd, &info) == 0;
  const bool checked = options.regular_only || options.size_cap;
  if (checked && !stat_ok) return err(ReadFileError{Kind::System, errno});
  const bool regular = stat_ok && S_ISREG(info.st_mode);
  if (options.regular_only && S_ISDIR(info.st_mode)) return err(ReadFileError{Kind::System, EISDIR});
  if (options.regular_only && !regular) return err(ReadFileError{Kind::NotRegular, 0});
  // Reads of what the open did not wait for wait as usual.
  if (options.non_blocking_open && !regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  Bytes data;
  if (options.size_cap) {
    // Pseudo-files that report no size (under /proc) read as empty.
    if (info.st_size < 0 || uint64_t(info.st_size) > *options.size_cap)
      return err(ReadFileError{Kind::TooLarge, 0});
    data.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(ReadFileError{Kind::System, errno});
      }
      if (n == 0) break;  // shrank since it was opened
      done += size_t(n);
    }
    data.resize(done);
    return data;
  }
  if (regular && info.st_size > 0) data.reserve(size_t(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(ReadFileError{Kind::System, errno});
    }
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

}  // namespace miraloten::core
