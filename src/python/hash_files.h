// Output digests and deterministic hash files: the SHA-256 of an output as
// exactly 64 lower-case hexadecimal characters with no line end. Python-free
// (errors are ValueError texts), so the test hooks can run the same code.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "audit/sha256.h"
#include "core/os_error.h"
#include "core/result.h"
#include "engine/page_image_files.h"

namespace miraloten::python {

inline std::string sha256_hex_of_bytes(std::string_view bytes) {
  audit::Sha256State state = audit::sha256_new();
  audit::sha256_update(state, bytes);
  return audit::sha256_hex(audit::sha256_finalize(state));
}

namespace detail {
inline std::string system_error_text(int code) { return core::os_error_text(code); }
inline bool is_regular_file(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
inline bool is_directory(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace detail

// Hashes a file in 8192-byte reads with one fixed buffer.
inline Result<std::string> sha256_file_hex(const std::string& path) {
  // A NUL byte would silently cut the path short.
  if (path.find('\0') != std::string::npos)
    return err(Error{"failed to open output file for hashing: " + detail::system_error_text(EINVAL)});
  // Never waits on a pipe put at the path: only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return err(Error{"failed to open output file for hashing: " + detail::system_error_text(errno)});
  // (A directory is left to fail its read.)
  if (!detail::is_regular_file(fd) && !detail::is_directory(fd)) {
    ::close(fd);
    return err(Error{"failed to open output file for hashing: not a regular file"});
  }
  audit::Sha256State state = audit::sha256_new();
  unsigned char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return err(Error{"failed to read output file for hashing: " + detail::system_error_text(code)});
    }
    audit::sha256_update(state, buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return audit::sha256_hex(audit::sha256_finalize(state));
}

// Creates or truncates the file (0666 less the umask) and writes the digest.
inline Result<Unit> write_deterministic_hash_file(const std::string& path, std::string_view digest_hex) {
  if (const int code = engine::write_whole_file(path, digest_hex))
    return err(Error{"failed to write deterministic hash file: " + engine::output_file_error_text(code)});
  return Unit{};
}

}  // namespace miraloten::python
