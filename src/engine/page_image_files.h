// Output files that never leave a broken file under their final name: a PDF
// (`StagedOutputFile`) or a set of page images (`StagedPageImages`) is written
// under temporary names beside its final one and renamed into place only
// once all of it was written. Page images are written as they are made, so
// that a long file holds one page image at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace miraloten::engine {

// Opens a new file named "{prefix}{16 hex digits}.tmp" in `folder` for
// writing: created exclusively (an existing name or a symbolic link there
// is never opened; another suffix is tried), mode 0666 less the umask. The
// suffix comes from `random`. Gives the descriptor and sets `path`, or -1
// and sets `error` to errno.
using RandomSource = std::function<uint64_t()>;
int open_temporary_file(const std::string& folder, const RandomSource& random, std::string& path, int& error,
                        std::string_view prefix = ".page-image-");

// The code for an output path that names no regular file (a device, pipe
// or socket), and for a write that took nothing.
inline constexpr int kNotRegularFile = -2;
inline constexpr int kWriteTookNothing = -1;
// The text of an output file's code: the system's description of an errno,
// "not a regular file" for kNotRegularFile, "failed to write whole buffer"
// for kWriteTookNothing.
std::string output_file_error_text(int code);

// How `open_output_file` opens.
struct OutputOpenMode {
  bool create = true;        // make a missing file (mode 0666 less the umask)
  bool truncate = true;      // empty it, once it is known to be a regular file
  bool follow_links = true;  // false: a symbolic link at the path fails (ELOOP)
};

// Opens `path` for writing, never waiting on what is there: opened without
// blocking (a pipe without a reader fails with ENXIO, refused like any
// other file that is not regular), checked to be a regular file before it
// is truncated, then set back to blocking writes. Gives the descriptor, or
// -1 and sets `code` to errno (EINVAL for a NUL in the path) or
// kNotRegularFile.
int open_output_file(const std::string& path, OutputOpenMode mode, int& code);
// Writes all `size` bytes at `data` to `fd`: 0, errno or kWriteTookNothing.
int write_all(int fd, const void* data, size_t size);
// Creates or truncates the file (open_output_file), writes the whole text
// and closes it: 0 or a code as above (a close interrupted by a signal
// fails: the bytes may not all have reached the file).
int write_whole_file(const std::string& path, std::string_view text);

// One output file. A regular file (or a name not yet taken) is written as
// ".{name}.{16 hex digits}.tmp" beside the target and renamed over it by
// `commit`, so the previous file stays whole until the new one is complete;
// a symbolic link at the target is replaced, not followed; the permissions of
// the file replaced are kept. A device, pipe or socket at the target is
// refused (kNotRegularFile): opening a pipe would wait for a reader. An
// existing regular file in a folder where no file may be created is written
// to an unnamed temporary file elsewhere and copied over it by `commit`
// (in place only when no such file can be made). Dropped without a commit,
// the temporary is removed.
class StagedOutputFile {
 public:
  explicit StagedOutputFile(RandomSource random = {}) : random_(std::move(random)) {}
  ~StagedOutputFile();
  StagedOutputFile(const StagedOutputFile&) = delete;
  StagedOutputFile& operator=(const StagedOutputFile&) = delete;

  // 0, errno (EISDIR for a directory at the target) or kNotRegularFile.
  int open(const std::string& target);
  int fd() const { return fd_; }
  // Written to a temporary (not in place): the output can be emptied and
  // begun again.
  bool staged() const { return !temporary_.empty() || in_place_fd_ >= 0; }
  // Makes the written bytes durable, closes and renames into place; 0 or
  // errno, after which the temporary is gone and the target unchanged.
  int commit();

 private:
  RandomSource random_;
  std::string target_, temporary_;  // temporary_ empty: written in place
  int fd_ = -1;
  int in_place_fd_ = -1;  // the target, when `fd_` is an unnamed temporary copied over it
  int commit_in_place();
};

class StagedPageImages {
 public:
  // Images of `{directory}/{stem}_page{n}.png`; `random` names the temporaries
  // (the system's random source when empty).
  StagedPageImages(std::string directory, std::string stem, RandomSource random = {});
  // Removes what an unfinished run left: its temporaries and the folders it
  // created for them.
  ~StagedPageImages();
  StagedPageImages(const StagedPageImages&) = delete;
  StagedPageImages& operator=(const StagedPageImages&) = delete;

  // Writes the next page's image under a temporary name, creating the
  // directory first. After the first failure the remaining images are only
  // counted: its error is reported by `commit`.
  void add(std::vector<uint8_t>&& png);
  // Renames the written pages into place in page order and gives their
  // paths. On the first failure ("io error: {}", a failed write included)
  // nothing stays under a final name that this run put there: the pages
  // already renamed and every temporary are removed, with the folders made.
  Result<std::vector<std::string>> commit();

 private:
  std::string directory_, stem_;
  RandomSource random_;
  std::vector<std::string> created_folders_;  // outermost first
  bool folders_ready_ = false;
  std::vector<std::string> temporaries_;  // page order
  std::optional<std::string> failure_;
  bool committed_ = false;

  // Creates the directory with its missing parents, noting those made; false
  // after a failure.
  bool make_folders();
  std::string final_path(size_t index) const;
  bool write_one(const std::vector<uint8_t>& png);
  void discard();
};

}  // namespace miraloten::engine
