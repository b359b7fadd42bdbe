#include "diag/debug_log.h"

#include <cmath>
#include <utility>

#include "diag/json_string.h"

namespace miraloten::diag {

namespace {

void append_doc_id(std::string& out, std::optional<uint64_t> doc_id) {
  if (doc_id)
    out += std::to_string(*doc_id);
  else
    out += "null";
}

}  // namespace

std::string format_milliseconds(double ms) {
  if (!std::isfinite(ms)) ms = 0;
  char buf[400];  // room for any finite double in fixed notation
  int n = std::snprintf(buf, sizeof buf, "%.3f", ms);
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

void DebugLog::write_line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  // One write of line and line feed, flushed at once: records of a
  // crashed process are not lost in a buffer. Errors are ignored.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  (void)std::fwrite(line.data(), 1, line.size(), file_.get());
  (void)std::fflush(file_.get());
}

void DebugLog::add_count(std::string_view name, uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counters_.find(name);
  if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
  it->second = n > UINT64_MAX - it->second ? UINT64_MAX : it->second + n;
}

std::optional<uint64_t> DebugLog::count(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counters_.find(name);
  if (it == counters_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, uint64_t, std::less<>> DebugLog::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

std::map<std::string, uint64_t, std::less<>> DebugLog::take_counts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(counters_, {});
}

void DebugLog::write_span(std::string_view name, std::optional<uint64_t> doc_id, double ms) {
  std::string line = "{\"type\":\"perf.span\",\"name\":\"";
  append_json_escaped(line, name);
  line += "\",\"doc_id\":";
  append_doc_id(line, doc_id);
  line += ",\"unit\":\"ms\",\"ms\":";
  line += format_milliseconds(ms);
  line += '}';
  write_line(line);
}

void DebugLog::write_counts(std::string_view name, std::optional<uint64_t> doc_id,
                            std::span<const std::pair<std::string_view, uint64_t>> counts) {
  std::string line = "{\"type\":\"perf.counts\",\"name\":\"";
  append_json_escaped(line, name);
  line += "\",\"doc_id\":";
  append_doc_id(line, doc_id);
  line += ",\"counts\":{";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) line += ',';
    line += '"';
    append_json_escaped(line, counts[i].first);
    line += "\":";
    line += std::to_string(counts[i].second);
  }
  line += "}}";
  write_line(line);
}

}  // namespace miraloten::diag
