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
#include <unordered_map>
#include <utility>
#include <vector>

namespace miraloten::diag {

// The running totals of a performance log, over its whole life: time and
// spans per span name, and the "name.key" sums of its count records.
struct PerfAggregates {
  std::unordered_map<std::string, double> span_totals;
  std::unordered_map<std::string, uint64_t> span_counts;
  std::unordered_map<std::string, uint64_t> counters;
};

// The hot log beside a performance log: its last path component (or
// "miraloten_perf.log" when it has none or it is not UTF-8) cut before its
// last ".", then "_hot.log" ("logs/run.perf.log" -> "logs/run.perf_hot.log").
std::string hot_log_path(const std::string& perf_path);

// Writes the 100 spans of largest total ("perf.hot.span": rank, name, total,
// count, average), then the 100 largest counters ("perf.hot.count"), one JSON
// object a line; an unopenable path or a failed write is passed over.
void write_hot_log(const std::string& path, const PerfAggregates& aggregates);

class DebugLog {
 public:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  // A log over a file the caller opened for writing; the log owns it. A
  // log without a file drops its lines and still keeps its counters.
  explicit DebugLog(File file) : file_(std::move(file)) {}
  // A performance log opened at `perf_path`: it also keeps its span and
  // count aggregates, and writes them into its hot log when it closes.
  DebugLog(File file, std::string perf_path) : file_(std::move(file)), perf_path_(std::move(perf_path)) {}
  ~DebugLog();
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
  // with the pairs in the given order; a performance log adds each value to
  // its "{name}.{count}" counter.
  void write_counts(std::string_view name, std::optional<uint64_t> doc_id,
                    std::span<const std::pair<std::string_view, uint64_t>> counts);

 private:
  void write_line_locked(std::string_view text);

  mutable std::mutex mutex_;
  File file_;
  std::map<std::string, uint64_t, std::less<>> counters_;
  std::optional<std::string> perf_path_;  // set for a performance log
  PerfAggregates perf_;
};

// `ms` with exactly three decimals, as the records write durations.
std::string format_milliseconds(double ms);

}  // namespace miraloten::diag
