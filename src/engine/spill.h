// Spill files of the parallel batch pipeline: a finished document written to
// a file while it waits for its turn, and read back (and removed) just before
// its pages go into the PDF. The wire codec turns every draw command into
// bytes and back; it is private to one pipeline run in one process, not an
// exchange format.
//
// Layout (little-endian, no header): page width and height (lengths), page
// count (uint32), then per page its command count (uint32) and commands. A
// length is a signed 64-bit count of thousandths of a point; strings are a
// uint32 byte length and UTF-8; a command is a tag byte and its fields.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/command.h"
#include "core/pt.h"
#include "core/result.h"

namespace miraloten::engine {

// Where one pipeline run spills, and what it spilled. `dir` is a directory
// private to the run (see SpillRunDirectory); `dir_fd`, when not -1, is that
// directory opened (not owned here): files are then made, read and removed
// relative to it, so that renaming anything on the way to `dir` during the
// run changes nothing.
struct SpillStore {
  std::string dir;
  int dir_fd = -1;
  std::atomic<uint64_t> next_file{0};
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
};

// The bytes being encoded. `readable` turns false when a value is written
// that the reader refuses (a filter past its limits, forms nested deeper than
// it follows, text that is not UTF-8, a list longer than a uint32 counts):
// such a document is kept in memory instead of spilled.
struct SpillSink {
  std::string bytes;
  bool readable = true;
  uint32_t depth = 0;  // forms being written
};

// The bytes being decoded; `depth` counts the forms being read.
struct SpillSource {
  const uint8_t* at = nullptr;
  const uint8_t* end = nullptr;
  uint32_t depth = 0;
  size_t remaining() const { return size_t(end - at); }
};

// Forms nested deeper than this are refused by the reader (and so never
// spilled): each level is a frame of the decoder's stack.
inline constexpr uint32_t kMaxSpillFormDepth = 200;
// The reader's error for a batch or file shorter than it says.
inline constexpr const char* kSpillShortRead = "failed to fill whole buffer";
// Limits of the reader on filter lists.
inline constexpr size_t kMaxSpillDropShadows = 64;
inline constexpr size_t kMaxSpillFilterItems = 4096;

// The primitives.
void encode_spill_length(SpillSink& sink, Pt value);
Result<Pt> decode_spill_length(SpillSource& source);
void encode_spill_string(SpillSink& sink, std::string_view text);
Result<std::string> decode_spill_string(SpillSource& source);
void encode_spill_color(SpillSink& sink, const canvas::Color& color);
Result<canvas::Color> decode_spill_color(SpillSource& source);
void encode_spill_opt_u16(SpillSink& sink, const std::optional<uint16_t>& value);
void encode_spill_opt_u32(SpillSink& sink, const std::optional<uint32_t>& value);
Result<std::optional<uint16_t>> decode_spill_opt_u16(SpillSource& source);
Result<std::optional<uint32_t>> decode_spill_opt_u32(SpillSource& source);
void encode_spill_opt_string(SpillSink& sink, const std::optional<std::string>& text);
Result<std::optional<std::string>> decode_spill_opt_string(SpillSource& source);

// The composite values inside commands.
void encode_spill_filter_spec(SpillSink& sink, const canvas::PaintFilterSpec& spec);
Result<canvas::PaintFilterSpec> decode_spill_filter_spec(SpillSource& source);
void encode_spill_drop_shadow(SpillSink& sink, const canvas::FilterDropShadowSpec& shadow);
Result<canvas::FilterDropShadowSpec> decode_spill_drop_shadow(SpillSource& source);
void encode_spill_filter_operation(SpillSink& sink, const canvas::FilterOperation& operation);
Result<canvas::FilterOperation> decode_spill_filter_operation(SpillSource& source);
void encode_spill_filter_input(SpillSink& sink, const canvas::SvgFilterInput& input);
Result<canvas::SvgFilterInput> decode_spill_filter_input(SpillSource& source);
void encode_spill_shading(SpillSink& sink, const canvas::Shading& shading);
Result<canvas::Shading> decode_spill_shading(SpillSource& source);
// "Table semantic vector exceeds spill wire capacity" for a list a uint32
// cannot count.
Result<Unit> encode_spill_table_semantics(SpillSink& sink, const canvas::TableSemanticNode& node);
Result<canvas::TableSemanticNode> decode_spill_table_semantics(SpillSource& source);

// One command. Errors of the reader: "failed to fill whole buffer" (the data
// ends inside a value), "unknown spill command tag {}" and the other
// format errors, an invalid UTF-8 description, "spill forms nested too deep".
Result<Unit> encode_spill_command(SpillSink& sink, const canvas::Command& command);
Result<canvas::Command> decode_spill_command(SpillSource& source);

// A whole batch (a document: its page size and pages) and back.
Result<Unit> encode_spill_document(SpillSink& sink, const canvas::Document& document);
Result<canvas::Document> decode_spill_document(SpillSource& source);

// One written spill file: its name in the store's directory, its path, and
// the number of bytes written to it.
struct SpilledFile {
  std::string name;
  std::string path;
  uint64_t size = 0;
};

// Writes the document to "miraloten_spill_{n}.bin" in the store's
// directory, a new file (never one that exists, nor through a link), 0600.
// None, with nothing written, when the reader would refuse the document: the
// caller keeps it in memory.
Result<std::optional<SpilledFile>> write_spill_file(SpillStore& store, const canvas::Document& document);
// Reads the document back and removes the file; a file that fails to read
// stays. Only a regular file of exactly the size written is read (never
// waiting on a pipe or device): a shorter one fails with "failed to fill
// whole buffer", a longer one with "spill file grew after it was written",
// anything else with "spill file is not a regular file". A removal that
// fails is an error of the read.
Result<canvas::Document> read_spill_file(const SpillStore& store, const SpilledFile& file);

// A directory private to one run (0700, a fresh name) made inside `parent`,
// which is created with its missing parents first (itself 0700). A parent
// that another user could change under the run is refused: one owned by
// neither the caller nor the superuser, or one that others may write to
// without the sticky bit ("spill directory is not private: {path}"). The
// run directory is held open (`fd`) from its creation on. On destruction the
// run's spill files and the directory are removed, whatever happened.
class SpillRunDirectory {
 public:
  static Result<SpillRunDirectory> create(const std::string& parent);
  SpillRunDirectory(SpillRunDirectory&& other) noexcept
      : path_(std::move(other.path_)), name_(std::move(other.name_)), parent_fd_(other.parent_fd_), fd_(other.fd_) {
    other.path_.clear();
    other.parent_fd_ = other.fd_ = -1;
  }
  SpillRunDirectory& operator=(SpillRunDirectory&&) = delete;
  ~SpillRunDirectory();
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  SpillRunDirectory(std::string path, std::string name, int parent_fd, int fd)
      : path_(std::move(path)), name_(std::move(name)), parent_fd_(parent_fd), fd_(fd) {}
  std::string path_, name_;
  int parent_fd_ = -1, fd_ = -1;
};

// The spill directory asked for by the environment, if any:
// MIRALOTEN_JIT_SPILL_DIR when set; else, when MIRALOTEN_JIT_SPILL is "1" or
// "true" in any case, "miraloten_spill" in the temporary directory.
std::optional<std::string> spill_directory_from_environment();

}  // namespace miraloten::engine
