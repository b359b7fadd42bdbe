/*
 * Reads a file to its end with POSIX calls and returns its bytes if they form valid UTF-8, or else
 * an error made from errno or the encoding check.
 */
#include "a11y/artifact_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text_tools.h"

namespace miraloten::a11y {
namespace {

Error os_error(int code) {
  return Error{std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
}

}  // namespace

Result<std::string> read_artifact_text(std::string_view path) {
  // The C library would stop the name at a NUL and open another file.
  if (path.find('\0') != std::string_view::npos) return err(os_error(EINVAL));
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int code = errno;
      ::close(fd);
      return err(os_error(code));
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, since a buffer's end may cut a multi-byte character in two.
  if (!core::is_valid_utf8(text)) return err(Error{"stream did not contain valid UTF-8"});
  return text;
}

}  // namespace miraloten::a11y
