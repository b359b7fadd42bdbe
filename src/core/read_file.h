// Reading a whole file by path into memory: a NUL in the path fails as
// EINVAL instead of silently cutting it short, reads retry on EINTR, and a
// failure gives the errno that stopped it, for the caller's own message.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/result.h"

namespace miraloten::core {

template <class Bytes>  // std::string or std::vector<uint8_t>
Result<Bytes, int> read_file_or_errno(const std::string& path) {
  if (path.find('\0') != std::string::npos) return err(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno);
  Bytes data;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) data.reserve(size_t(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return err(code);
    }
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return data;
}

}  // namespace miraloten::core
