/*
 * Checks the JSON string escaper and the debug log, from single records to the summary made at
 * closing. Records go to the log's file as one JSON object per line, while counters stay in memory
 * and work without a file. A log that is also given its path sums its spans and count records, and
 * writes those sums to a second file beside the first when it is destroyed. The tests therefore
 * end the log's lifetime before they read that summary.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "diag/debug_log.h"
#include "diag/json_string.h"
#include "temp_log.h"

using namespace miraloten::diag;


TEST(JsonString, Escapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"l\nr\rt\t", "l\\nr\\rt\\t"},
      {std::string("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
      {"\b\f", "\\u0008\\u000c"},
      {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json_string(c.in), c.out);
}

TEST(DebugLog, Counters) {
  TempLog t;
  t.log->add_count("b", 0);
  t.log->add_count("a", 2);
  t.log->add_count("a", 3);
  // The counter stands at 5 here, so a plain 64-bit addition would wrap to 4. It must stop at the
  // maximum instead.
  t.log->add_count("a", UINT64_MAX);
  const auto counts = t.log->counts();
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.at("a"), UINT64_MAX);
  EXPECT_EQ(counts.at("b"), 0u);
  EXPECT_EQ(t.text(), "");
}

TEST(DebugLog, Records) {
  TempLog t;
  t.log->write_line("{\"type\":\"x\"}");
  t.log->write_span("pdf.\"link\"", std::nullopt, 1.23456);
  t.log->write_span("s", 7, 0.0005);
  // The pairs are deliberately not in name order: the record keeps the order given, unlike the
  // sorted map that counts() returns.
  const std::pair<std::string_view, uint64_t> counts[] = {{"b", 2}, {"a", UINT64_MAX}};
  t.log->write_counts("pdf.link", std::nullopt, counts);
  t.log->write_counts("empty", 3, {});
  EXPECT_EQ(t.text(),
            "{\"type\":\"x\"}\n"
            "{\"type\":\"perf.span\",\"name\":\"pdf.\\\"link\\\"\",\"doc_id\":null,\"unit\":\"ms\",\"ms\":1.235}\n"
            "{\"type\":\"perf.span\",\"name\":\"s\",\"doc_id\":7,\"unit\":\"ms\",\"ms\":0.001}\n"
            "{\"type\":\"perf.counts\",\"name\":\"pdf.link\",\"doc_id\":null,\"counts\":{\"b\":2,\"a\":"
            "18446744073709551615}}\n"
            "{\"type\":\"perf.counts\",\"name\":\"empty\",\"doc_id\":3,\"counts\":{}}\n");
}

TEST(DebugLog, ConcurrentLinesNeverMix) {
  TempLog t;
  std::vector<std::thread> threads;
  const std::string long_line(5000, 'x');
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 200; ++i) t.log->write_line(std::to_string(k) + long_line);
    });
  for (auto& th : threads) th.join();
  const std::string text = t.text();
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    size_t e = text.find('\n', at);
    // Every line is one digit plus 5000 bytes, so any interleaving changes a distance between
    // newlines. The assertion also ends the test if no newline is found; otherwise npos + 1 would
    // set the position back to 0 and the loop would not end.
    ASSERT_EQ(e - at, long_line.size() + 1);
    at = e + 1;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(DebugLog, CountersWithoutAFile) {
  DebugLog log{DebugLog::File()};
  // A name that was never added gives no value, which keeps it distinct from a counter that stands
  // at 0.
  EXPECT_EQ(log.count("a"), std::nullopt);
  log.add_count("a", 0);  // adding 0 creates the counter
  EXPECT_EQ(log.count("a"), 0u);
  log.add_count("b", UINT64_MAX - 1);
  log.add_count("b", 5);  // saturates
  log.add_count("a", 2);
  EXPECT_EQ(log.counts(), (std::map<std::string, uint64_t, std::less<>>{{"a", 2}, {"b", UINT64_MAX}}));
}

namespace {

// A file that can't be opened gives the same empty string as an empty file, so callers that care
// must tell the two apart themselves.
std::string read_text_file(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

}  // namespace

// Only a final ".log" is removed before "_hot.log" is added, so "run.perf.log" keeps its ".perf".
// With no file name, or one that is not valid UTF-8, the default name is used in the same
// directory.
TEST(HotLog, PathBesideThePerformanceLog) {
  const std::pair<std::string, std::string> cases[] = {
      {"logs/run.perf.log", "logs/run.perf_hot.log"},
      {"trace", "trace_hot.log"},
      {"miraloten_perf.log", "miraloten_perf_hot.log"},
      {"logs/", "logs/miraloten_perf_hot.log"},
      {"logs/bad\xFF.log", "logs/miraloten_perf_hot.log"},
  };
  for (const auto& [perf, hot] : cases) EXPECT_EQ(hot_log_path(perf), hot) << perf;
}

// The hot log is written when the last reference to a performance log goes:
// span totals with their counts and averages, then the "name.key" sums of
// the count records, each list largest first and at most 100 long.
TEST(HotLog, WrittenWhenThePerformanceLogCloses) {
  // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/mq_hotlog_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string perf = dir + "/run.perf.log";
  {
    auto log = std::make_shared<DebugLog>(DebugLog::File(std::fopen(perf.c_str(), "wb")), perf);
    for (double ms : {1.0, 2.0, 3.0}) log->write_span("layout", 0, ms);
    // Together with "layout" and the quoted name this makes 152 span names, enough to pass the
    // limit of 100.
    for (int i = 0; i < 150; ++i) log->write_span("s" + std::to_string(i), std::nullopt, 0.001 * i);
    log->write_span("q\"\x01", std::nullopt, 10.0);
    const std::pair<std::string_view, uint64_t> doc[] = {{"pages", 3}, {"commands", 40}};
    log->write_counts("doc", 0, doc);
    log->write_counts("doc", 1, doc);
    const std::pair<std::string_view, uint64_t> none[] = {{"x", 0}};
    // An array can't have zero elements, so an empty span over a one-element array stands for a
    // record without counts. It must add no line to the sums.
    log->write_counts("empty", 0, std::span(none, 0));
    log->add_count("debug.only", 5);  // a debug counter: not a performance sum
  }
  const std::string hot = read_text_file(dir + "/run.perf_hot.log");
  std::vector<std::string> lines;
  for (size_t start = 0; start < hot.size();) {
    const size_t end = hot.find('\n', start);
    lines.push_back(hot.substr(start, end - start));
    start = end + 1;
  }
  // 100 span lines plus the two "doc" sums; neither "empty" nor "debug.only" appears.
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines[0], "{\"type\":\"perf.hot.span\",\"rank\":1,\"name\":\"q\\\"\\u0001\",\"unit\":\"ms\",\"agg\":\"sum\","
                      "\"ms\":10.000,\"count\":1,\"avg_ms\":10.000}");
  EXPECT_EQ(lines[1], "{\"type\":\"perf.hot.span\",\"rank\":2,\"name\":\"layout\",\"unit\":\"ms\",\"agg\":\"sum\","
                      "\"ms\":6.000,\"count\":3,\"avg_ms\":2.000}");
  // Ranks 3 to 100 go to s149 down to s52, and the smaller totals are cut.
  EXPECT_NE(lines[99].find("\"rank\":100,"), std::string::npos);
  // The same counts were written for documents 0 and 1, and the sum runs across documents: 40 + 40
  // = 80.
  EXPECT_EQ(lines[100], "{\"type\":\"perf.hot.count\",\"rank\":1,\"name\":\"doc.commands\",\"value\":80}");
  EXPECT_EQ(lines[101], "{\"type\":\"perf.hot.count\",\"rank\":2,\"name\":\"doc.pages\",\"value\":6}");

  // A log that recorded nothing leaves an empty hot log; a debug log none.
  const std::string quiet = dir + "/quiet";
  { DebugLog log(DebugLog::File(std::fopen(quiet.c_str(), "wb")), quiet); }
  // Opened directly, because read_text_file could not tell an empty hot log from a missing one.
  std::FILE* f = std::fopen((dir + "/quiet_hot.log").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
  { DebugLog log(DebugLog::File(std::fopen((dir + "/jit.log").c_str(), "wb"))); log.write_span("x", 0, 1); }
  EXPECT_EQ(std::fopen((dir + "/jit_hot.log").c_str(), "rb"), nullptr);
  std::filesystem::remove_all(dir);
}
