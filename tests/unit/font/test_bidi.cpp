// The bidirectional algorithm against Unicode's own conformance files
// (BidiTest.txt over bare classes, BidiCharacterTest.txt over text), read from
// Debian's unicode-data package, plus the line, run and first-strong services.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text_tools.h"
#include "font/shaping/bidi.h"

namespace mf = miraloten::font;
using mf::BidiClass;

namespace {

const char* kUnicodeDir = "/usr/share/unicode/";

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

BidiClass class_named(const std::string& name) {
  static const char* names[] = {"L",  "R",  "AL", "EN",  "ES",  "ET",  "AN",  "CS",  "NSM", "BN",  "B",  "S",
                                "WS", "ON", "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"};
  for (int i = 0; i < mf::kBidiClassCount; ++i)
    if (name == names[i]) return static_cast<BidiClass>(i);
  ADD_FAILURE() << "unknown class " << name;
  return BidiClass::L;
}

// Levels of a single-line paragraph ("x" for removed positions) and the
// visual order of the positions that are not removed.
struct LineResult {
  std::string levels;
  std::string order;
};

LineResult line_result(const mf::BidiInfo& info, const std::vector<size_t>& unit_starts) {
  LineResult out;
  std::vector<uint8_t> all;
  all.resize(info.levels.size());
  for (const mf::BidiParagraph& p : info.paragraphs) {
    std::vector<uint8_t> lv = mf::bidi_line_levels(info, p, p.start, p.end);
    std::copy(lv.begin(), lv.end(), all.begin() + p.start);
  }
  std::vector<uint8_t> kept_levels;
  std::vector<size_t> kept_index;
  for (size_t u = 0; u < unit_starts.size(); ++u) {
    size_t pos = unit_starts[u];
    if (!out.levels.empty()) out.levels += ' ';
    if (mf::bidi_removed_by_x9(info.original_classes[pos])) {
      out.levels += 'x';
      continue;
    }
    out.levels += std::to_string(all[pos]);
    kept_levels.push_back(all[pos]);
    kept_index.push_back(u);
  }
  for (size_t k : mf::bidi_reorder_visual(kept_levels)) {
    if (!out.order.empty()) out.order += ' ';
    out.order += std::to_string(kept_index[k]);
  }
  return out;
}

std::string join_words(const std::vector<std::string>& w) {
  std::string out;
  for (const auto& x : w) out += (out.empty() ? "" : " ") + x;
  return out;
}

TEST(Bidi, EveryCaseOfBidiTest) {
  std::ifstream in(std::string(kUnicodeDir) + "BidiTest.txt");
  ASSERT_TRUE(in) << "BidiTest.txt missing: install Debian's unicode-data";
  std::string line, levels, order;
  size_t cases = 0, failures = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@Levels:", 0) == 0) {
      levels = join_words(words(line.substr(8)));
      continue;
    }
    if (line.rfind("@Reorder:", 0) == 0) {
      order = join_words(words(line.substr(9)));
      continue;
    }
    if (line[0] == '@') continue;
    auto parts = split(line, ';');
    ASSERT_EQ(parts.size(), 2u) << line;
    std::vector<BidiClass> classes;
    for (const auto& w : words(parts[0])) classes.push_back(class_named(w));
    std::vector<size_t> starts(classes.size());
    for (size_t i = 0; i < starts.size(); ++i) starts[i] = i;
    int bits = std::stoi(parts[1], nullptr, 16);
    for (int b = 0; b < 3; ++b) {
      if (!(bits & (1 << b))) continue;
      std::optional<uint8_t> level;
      if (b == 1) level = 0;
      if (b == 2) level = 1;
      LineResult r = line_result(mf::bidi_resolve_classes(classes, level), starts);
      ++cases;
      if (r.levels != levels || r.order != order) {
        if (++failures <= 10)
          ADD_FAILURE() << line << " (bit " << b << "): levels [" << r.levels << "] want [" << levels
                        << "], order [" << r.order << "] want [" << order << "]";
      }
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << cases;
  EXPECT_GT(cases, 490000u);
}

TEST(Bidi, EveryCaseOfBidiCharacterTest) {
  std::ifstream in(std::string(kUnicodeDir) + "BidiCharacterTest.txt");
  ASSERT_TRUE(in) << "BidiCharacterTest.txt missing: install Debian's unicode-data";
  std::string line;
  size_t cases = 0, failures = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto f = split(line, ';');
    ASSERT_EQ(f.size(), 5u) << line;
    std::string text;
    std::vector<size_t> starts;
    for (const auto& w : words(f[0])) {
      starts.push_back(text.size());
      miraloten::core::append_utf8_raw(text, static_cast<char32_t>(std::stoul(w, nullptr, 16)));
    }
    int dir = std::stoi(f[1]);
    std::optional<uint8_t> level;
    if (dir != 2) level = static_cast<uint8_t>(dir);
    mf::BidiInfo info = mf::bidi_resolve(text, level);
    LineResult r = line_result(info, starts);
    ++cases;
    bool level_ok = !info.paragraphs.empty() && info.paragraphs[0].level == std::stoi(f[2]);
    if (!level_ok || r.levels != join_words(words(f[3])) || r.order != join_words(words(f[4]))) {
      if (++failures <= 10)
        ADD_FAILURE() << line << "\n got levels [" << r.levels << "] order [" << r.order << "]";
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << cases;
  EXPECT_GT(cases, 90000u);
}

// Hebrew alef, bet, gimel and Arabic alef in UTF-8.
const std::string kAlef = "\xD7\x90", kBet = "\xD7\x91", kGimel = "\xD7\x92", kArabicAlef = "\xD8\xA7";

TEST(Bidi, ParagraphsLevelsPerByteAndDetection) {
  // Two paragraphs split after the paragraph separator U+2029: the first is
  // detected right to left, the second left to right.
  std::string text = kAlef + "a\xE2\x80\xA9" "b" + kBet;
  mf::BidiInfo info = mf::bidi_resolve(text, std::nullopt);
  ASSERT_EQ(info.paragraphs.size(), 2u);
  EXPECT_EQ(info.paragraphs[0].start, 0u);
  EXPECT_EQ(info.paragraphs[0].end, 6u);
  EXPECT_EQ(info.paragraphs[0].level, 1);
  EXPECT_EQ(info.paragraphs[1].level, 0);
  ASSERT_EQ(info.levels.size(), text.size());
  std::vector<uint8_t> want = {1, 1, 2, 1, 1, 1, 0, 1, 1};
  EXPECT_EQ(info.levels, want);
  // A given level holds for every paragraph; malformed bytes count as U+FFFD (ON).
  mf::BidiInfo given = mf::bidi_resolve("ab\xFF" + kAlef, 0);
  EXPECT_EQ(given.levels, (std::vector<uint8_t>{0, 0, 0, 1, 1}));
  EXPECT_EQ(given.original_classes[2], BidiClass::ON);
}

TEST(Bidi, LineLevelsVisualRunsAndReordering) {
  // "ab <alef><bet> cd" in a left-to-right paragraph: three runs, the Hebrew
  // one level 1; trailing white space of a line goes back to the paragraph level.
  std::string text = "ab " + kAlef + kBet + " cd ";
  mf::BidiInfo info = mf::bidi_resolve(text, 0);
  const mf::BidiParagraph& p = info.paragraphs.at(0);
  std::vector<mf::BidiRun> runs = mf::bidi_visual_runs(info, p, 0, text.size());
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].start, 3u);
  EXPECT_EQ(runs[1].end, 7u);
  EXPECT_EQ(runs[1].level, 1);
  // Right-to-left paragraph: the runs come in reverse and the line's
  // trailing space is at level 1.
  mf::BidiInfo rtl = mf::bidi_resolve(text, 1);
  std::vector<mf::BidiRun> rr = mf::bidi_visual_runs(rtl, rtl.paragraphs[0], 0, text.size());
  ASSERT_EQ(rr.size(), 4u);
  EXPECT_EQ(rr[0].start, 10u);  // the trailing space, at the paragraph level
  EXPECT_EQ(rr[1].start, 8u);   // "cd"
  EXPECT_EQ(rr[2].start, 2u);   // the space before the Hebrew joins its run
  EXPECT_EQ(rr[3].start, 0u);   // "ab"
  // A line cut inside the paragraph: L1 applies at the line's own end.
  std::vector<uint8_t> lv = mf::bidi_line_levels(rtl, rtl.paragraphs[0], 0, 3);
  EXPECT_EQ(lv, (std::vector<uint8_t>{2, 2, 1}));
  lv = mf::bidi_line_levels(rtl, rtl.paragraphs[0], 2, 5);  // " <alef>" then ends on the alef
  EXPECT_EQ(lv, (std::vector<uint8_t>{1, 1, 1}));
  // L2 over a bare level list.
  std::vector<uint8_t> levels = {0, 1, 1, 2, 2, 1, 0};
  EXPECT_EQ(mf::bidi_reorder_visual(levels), (std::vector<size_t>{0, 5, 3, 4, 2, 1, 6}));
  EXPECT_TRUE(mf::bidi_reorder_visual({}).empty());
}

TEST(Bidi, FirstStrongDirection) {
  struct Case {
    std::string text;
    std::optional<mf::BidiDirection> want;
  };
  const Case cases[] = {
      {"12, " + kAlef + "a", mf::BidiDirection::Rtl},
      {"(" + kArabicAlef, mf::BidiDirection::Rtl},
      {"abc" + kAlef, mf::BidiDirection::Ltr},
      {"\xE2\x81\xA7" "a" "\xE2\x81\xA9" + kGimel, mf::BidiDirection::Rtl},  // RLI a PDI: the isolate is skipped
      {"\xE2\x81\xA6" "a" + kGimel, std::nullopt},                         // unmatched isolate runs to the end
      {"123 !?", std::nullopt},
      {"1\xE2\x80\xA9" "a", std::nullopt},                                 // a paragraph separator ends the search
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mf::first_strong_direction(c.text), c.want) << c.text;
}

TEST(Bidi, DeepNestingAndLongInputStayBounded) {
  // 300 nested RLE and RLI: levels stop at 125, and the overflow is matched
  // by its PDF/PDI without unbalancing the stack.
  std::vector<BidiClass> classes;
  for (int i = 0; i < 300; ++i) classes.push_back(i % 2 ? BidiClass::RLI : BidiClass::RLE);
  classes.push_back(BidiClass::L);
  for (int i = 0; i < 300; ++i) classes.push_back(i % 2 ? BidiClass::PDF : BidiClass::PDI);
  classes.push_back(BidiClass::R);
  mf::BidiInfo info = mf::bidi_resolve_classes(classes, 0);
  uint8_t highest = 0;
  for (uint8_t l : info.levels) highest = std::max(highest, l);
  EXPECT_LE(highest, mf::kBidiMaxDepth + 1);
  EXPECT_EQ(info.levels.back(), 1);
  // A long run of nested brackets and isolates resolves in linear time.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += i % 3 ? "(" + kAlef : "\xE2\x81\xA8" "a";
  mf::BidiInfo big = mf::bidi_resolve(text, std::nullopt);
  EXPECT_EQ(big.levels.size(), text.size());
}

}  // namespace
