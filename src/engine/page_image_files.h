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

// `StagedOutputFile::open`'s code for a target that is not a regular file.
inline constexpr int kNotRegularFile = -2;
// The text of an `open` or `commit` code: the system's description of an
// errno, "not a regular file" for kNotRegularFile.
std::string output_file_error_text(int code);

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
