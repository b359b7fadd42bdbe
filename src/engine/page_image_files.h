// Page images written into a directory as they are made, so that a long
// file holds one page image at a time, yet with the outcome of writing them
// all at the end: each image goes under a temporary name beside its final
// one and is renamed into place only once every page has been made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace miraloten::engine {

// Opens a new file named ".page-image-{16 hex digits}.tmp" in `folder` for
// writing: created exclusively (an existing name or a symbolic link there
// is never opened; another suffix is tried), mode 0666 less the umask. The
// suffix comes from `random`. Gives the descriptor and sets `path`, or errno.
using RandomSource = std::function<uint64_t()>;
int open_temporary_file(const std::string& folder, const RandomSource& random, std::string& path, int& error);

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
  // paths. Stops at the first failure ("io error: {}"): the pages before it
  // keep their final names, the temporaries of the others are removed.
  Result<std::vector<std::string>> commit();

 private:
  std::string directory_, stem_;
  RandomSource random_;
  std::vector<std::string> created_folders_;  // outermost first
  bool folders_ready_ = false;
  std::vector<std::string> temporaries_;  // page order
  std::optional<std::string> failure_;
  bool committed_ = false;

  std::string final_path(size_t index) const;
  bool write_one(const std::vector<uint8_t>& png);
  void discard();
};

}  // namespace miraloten::engine
