#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

TEST(DebugLog, Records) {
  TempLog t;
  t.log->write_line("{\"type\":\"x\"}");
  t.log->write_span("pdf.\"link\"", std::nullopt, 1.23456);
  t.log->write_span("s", 7, 0.0005);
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
    ASSERT_EQ(e - at, long_line.size() + 1);
    at = e + 1;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(DebugLog, CountersWithoutAFile) {
  DebugLog log{DebugLog::File()};
  EXPECT_EQ(log.count("a"), std::nullopt);
  log.add_count("a", 0);  // adding 0 creates the counter
  EXPECT_EQ(log.count("a"), 0u);
  log.add_count("b", UINT64_MAX - 1);
  log.add_count("b", 5);  // saturates
  log.add_count("a", 2);
  EXPECT_EQ(log.counts(), (std::map<std::string, uint64_t, std::less<>>{{"a", 2}, {"b", UINT64_MAX}}));
}
