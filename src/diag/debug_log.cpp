/*
 * Turns performance records into JSON lines and keeps running totals beside them. The two record
 * writers build their line before locking, then under one lock update the totals, if a performance
 * path is set, and append the line. At destruction those totals are ranked into a second file next
 * to the log. The named counters share the mutex but stay apart from the totals: they are read or
 * taken by callers and do not enter the hot log.
 */
#include "diag/debug_log.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/text_tools.h"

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
  // NaN and the infinities have no JSON number form, so they are written as 0.000.
  if (!std::isfinite(ms)) ms = 0;
  // The largest double has 309 digits before the point; with sign, point, three decimals and the
  // terminator that makes 315 bytes.
  char buf[400];  // room for any finite double in fixed notation
  int n = std::snprintf(buf, sizeof buf, "%.3f", ms);
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

namespace {
// Comparing b with the room left above a cannot itself wrap, as testing a + b could.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
}  // namespace

std::string hot_log_path(const std::string& perf_path) {
  std::filesystem::path path(perf_path);
  std::string name = path.filename().native();
  if (name.empty() || !core::is_valid_utf8(name)) name = "miraloten_perf.log";
  // "run" has no dot and gives "run_hot.log"; ".log" is cut to nothing and gives "_hot.log".
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  name += "_hot.log";
  // "logs/" has no last component to replace, so the default name is appended:
  // "logs/miraloten_perf_hot.log".
  if (path.has_filename())
    path.replace_filename(name);
  else
    path /= name;
  return path.native();
}

void write_hot_log(const std::string& path, const PerfAggregates& aggregates) {
  constexpr size_t kMaxRecords = 100;
  std::FILE* raw = std::fopen(path.c_str(), "wb");
  if (!raw) return;
  // Closes the stream on return, which also writes out what is still buffered.
  DebugLog::File file(raw);
  std::setvbuf(raw, nullptr, _IOFBF, 8192);
  auto put = [&](const std::string& line) { (void)std::fwrite(line.data(), 1, line.size(), raw); };

  // Sorting pointers leaves the names uncopied; they stay valid because the map is not changed
  // here.
  std::vector<const std::pair<const std::string, double>*> spans;
  spans.reserve(aggregates.span_totals.size());
  for (const auto& entry : aggregates.span_totals) spans.push_back(&entry);
  std::stable_sort(spans.begin(), spans.end(), [](auto* a, auto* b) { return a->second > b->second; });
  std::string line;
  for (size_t k = 0; k < spans.size() && k < kMaxRecords; ++k) {
    const auto& [name, total] = *spans[k];
    // A total without a count entry is taken as one span. With an entry, 12.5 ms over 5 spans
    // gives an average of 2.500.
    auto it = aggregates.span_counts.find(name);
    const uint64_t count = it == aggregates.span_counts.end() ? 1 : it->second;
    line = "{\"type\":\"perf.hot.span\",\"rank\":" + std::to_string(k + 1) + ",\"name\":\"";
    append_json_escaped(line, name);
    line += "\",\"unit\":\"ms\",\"agg\":\"sum\",\"ms\":" + format_milliseconds(total) +
            ",\"count\":" + std::to_string(count) +
            ",\"avg_ms\":" + format_milliseconds(count == 0 ? 0.0 : total / double(count)) + "}\n";
    put(line);
  }

  std::vector<const std::pair<const std::string, uint64_t>*> counters;
  counters.reserve(aggregates.counters.size());
  for (const auto& entry : aggregates.counters) counters.push_back(&entry);
  std::stable_sort(counters.begin(), counters.end(), [](auto* a, auto* b) { return a->second > b->second; });
  for (size_t k = 0; k < counters.size() && k < kMaxRecords; ++k) {
    line = "{\"type\":\"perf.hot.count\",\"rank\":" + std::to_string(k + 1) + ",\"name\":\"";
    append_json_escaped(line, counters[k]->first);
    line += "\",\"value\":" + std::to_string(counters[k]->second) + "}\n";
    put(line);
  }
}

// Takes no lock, so no other thread may still be using the log.
DebugLog::~DebugLog() {
  // The hot log first; the log's own file closes after it.
  if (perf_path_) write_hot_log(hot_log_path(*perf_path_), perf_);
}

void DebugLog::write_line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_line_locked(text);
}

// The caller must hold mutex_. It is not recursive, so the record writers call this and not
// write_line, which would lock it a second time.
void DebugLog::write_line_locked(std::string_view text) {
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
  // The map's transparent comparator finds a string_view directly; a std::string is built only for
  // a new name.
  auto it = counters_.find(name);
  if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
  it->second = saturating_add(it->second, n);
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
  // Read and reset happen under one lock, so a concurrent add_count lands either in the returned
  // map or in the fresh one. Calling counts() and clearing later would lose additions made in
  // between.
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (perf_path_) {
    // The total takes the unrounded time: three spans of 0.0004 ms are each logged as 0.000 but
    // add up to 0.001.
    perf_.span_totals[std::string(name)] += ms;
    uint64_t& spans = perf_.span_counts[std::string(name)];
    spans = saturating_add(spans, 1);
  }
  write_line_locked(line);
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (perf_path_) {
    std::string key(name);
    key += '.';
    // One buffer serves all keys: for the name "layout" the stem is the 7 bytes of "layout.", and
    // each pass cuts back to it before adding the next count's name. A name given twice is summed
    // here, though the line lists both pairs.
    const size_t stem = key.size();
    for (const auto& [count, value] : counts) {
      key.resize(stem);
      key += count;
      uint64_t& sum = perf_.counters[key];
      sum = saturating_add(sum, value);
    }
  }
  write_line_locked(line);
}

}  // namespace miraloten::diag
