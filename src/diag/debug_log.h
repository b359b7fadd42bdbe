// DebugLog: the engine's diagnostics sink. Records are single-line JSON
// objects appended to one open file under the log's mutex, so lines written
// by concurrent renders interleave but never mix. Writing a record never
// fails its caller: a file error loses the line. The log also keeps named
// counters under the same mutex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace miraloten::diag {

class DebugLog {
 public:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  // A log over a file the caller opened for writing; the log owns it. A
  // log without a file drops its lines and still keeps its counters.
  explicit DebugLog(File file) : file_(std::move(file)) {}
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // Appends one preformatted record (a JSON object without line end) and
  // a line feed.
  void write_line(std::string_view text);

  // Adds n to the named counter, saturating; a new name starts at 0, so
  // adding 0 creates the counter.
  void add_count(std::string_view name, uint64_t n);
  // The counter's value, or nothing when it was never created.
  std::optional<uint64_t> count(std::string_view name) const;
  // Every counter, in name order.
  std::map<std::string, uint64_t, std::less<>> counts() const;
  // Every counter, in name order, leaving none behind (the next reader
  // counts from zero).
  std::map<std::string, uint64_t, std::less<>> take_counts();

  // {"type":"perf.span","name":"{name}","doc_id":{id or null},"unit":"ms","ms":{ms, 3 decimals}}
  void write_span(std::string_view name, std::optional<uint64_t> doc_id, double ms);

  // {"type":"perf.counts","name":"{name}","doc_id":{id or null},"counts":{"{count}":{value},...}}
  // with the pairs in the given order.
  void write_counts(std::string_view name, std::optional<uint64_t> doc_id,
                    std::span<const std::pair<std::string_view, uint64_t>> counts);

 private:
  mutable std::mutex mutex_;
  File file_;
  std::map<std::string, uint64_t, std::less<>> counters_;
};

// `ms` with exactly three decimals, as the records write durations.
std::string format_milliseconds(double ms);

}  // namespace miraloten::diag
