// Fuzz target: spill files changed between their writing and their reading.
// The first byte picks what happens to a written file (replaced by a pipe, a
// folder or a link, cut short, grown, overwritten in place with the
// remaining bytes); the reader never waits, refuses every file that is not
// the regular file of the size written, and the run's directory goes with
// whatever was left in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/spill.h"
#include "fuzz_target.h"

namespace fuzz_spill_files {

using namespace miraloten;
namespace fs = std::filesystem;

namespace {

canvas::Document sample_batch() {
  canvas::Document document;
  document.page_size = {Pt::from_points(612), Pt::from_points(792)};
  document.pages.push_back({{canvas::cmd::SaveState{},
                             canvas::cmd::DrawString{Pt::from_points(10), Pt::from_points(20), "spilled text"},
                             canvas::cmd::RestoreState{}}});
  document.pages.push_back({});
  return document;
}

bool write_bytes(const std::string& path, const uint8_t* data, size_t size, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0600);
  if (fd < 0) return false;
  const bool ok = size == 0 || ::write(fd, data, size) == ssize_t(size);
  ::close(fd);
  return ok;
}

// The runs' parent for the whole process, removed at its end.
struct ScratchParent {
  std::string path;
  ScratchParent() {
    path = (fs::temp_directory_path() / "mq_fuzz_spill_XXXXXX").string();
    if (!::mkdtemp(path.data())) __builtin_trap();
  }
  ~ScratchParent() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::string& scratch_parent() {
  static const ScratchParent parent;
  return parent.path;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(spill_files, data, size) {
  if (size == 0 || size > (1 << 16)) return 0;
  const uint8_t action = data[0] % 7;
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;
  std::string run_path;
  {
    auto run = engine::SpillRunDirectory::create(scratch_parent());
    if (!run.ok()) __builtin_trap();
    run_path = run.value().path();
    engine::SpillStore store;
    store.dir = run_path;
    store.dir_fd = run.value().fd();
    const canvas::Document batch = sample_batch();
    auto written = write_spill_file(store, batch);
    if (!written.ok() || !written.value()) __builtin_trap();
    const engine::SpilledFile file = *written.value();
    // A second file that is never read: the run's directory removes it.
    if (!write_spill_file(store, batch).ok()) __builtin_trap();
    bool must_fail = true;
    switch (action) {
      case 0:  // a pipe nobody writes to
        ::unlink(file.path.c_str());
        if (::mkfifo(file.path.c_str(), 0600) != 0) return 0;
        break;
      case 1:  // a folder
        ::unlink(file.path.c_str());
        if (::mkdir(file.path.c_str(), 0700) != 0) return 0;
        break;
      case 2:  // a link to a file of the same bytes
        if (::rename(file.path.c_str(), (run_path + "/target").c_str()) != 0) return 0;
        if (::symlink((run_path + "/target").c_str(), file.path.c_str()) != 0) return 0;
        break;
      case 3:  // cut short
        if (::truncate(file.path.c_str(), off_t(rest_size % file.size)) != 0) return 0;
        break;
      case 4:  // grown
        if (!write_bytes(file.path, rest, rest_size, O_APPEND)) return 0;
        must_fail = rest_size != 0;
        break;
      case 5:  // replaced by other bytes of any size
        if (!write_bytes(file.path, rest, rest_size, O_TRUNC)) return 0;
        must_fail = rest_size != file.size;
        break;
      default:  // unchanged
        must_fail = false;
        break;
    }
    auto read = read_spill_file(store, file);
    if (must_fail && read.ok()) __builtin_trap();
    if (action == 6 && !(read.ok() && read.value() == batch)) __builtin_trap();
    ::unlink((run_path + "/target").c_str());
  }
  // The run's files, whatever they became, went with its directory.
  if (fs::exists(run_path)) __builtin_trap();
  return 0;
}

}  // namespace fuzz_spill_files
