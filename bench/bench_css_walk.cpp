// Benchmark (not a test): media query evaluation, parse plus walk of the
// generated 2,000-rule stylesheet against tinycss2 on the same text in the
// same run, and the memory of a rule with 100,000 selectors. Times are
// thread CPU times, best of several rounds (tinycss2: process CPU time, best of 5).
//
//     build/bench_css_walk            (tinycss2 through python3, when present)
//     build/bench_css_walk dump OUT [CSS files...]   (the walk's results as text, for comparisons)
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "css/syntax/declarations.h"
#include "css/rules/media_query.h"
#include "css/syntax/selector.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "diag/debug_log.h"
#include "bench_timing.h"
#include "css_sheet_generator.h"

using namespace miraloten;
using namespace miraloten::css;

// Live heap bytes and allocations of this process while counting is on, for
// the memory figures; the timed runs leave it off, so that the count costs
// them nothing.
static std::atomic<long long> g_live_bytes{0};
static std::atomic<long long> g_allocations{0};
static std::atomic<bool> g_counting{false};

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    g_live_bytes += (long long)malloc_usable_size(p);
    ++g_allocations;
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  if (g_counting.load(std::memory_order_relaxed)) g_live_bytes -= (long long)malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

// Thread CPU time: the figures do not grow when other processes load the
// machine.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

const Pt kA4W = Pt::from_milli(595276), kA4H = Pt::from_milli(841890);

void media_query() {
  const std::string_view q = "print and (min-width: 100px)";
  const int n = 2'000'000;
  double best = 1e9;
  size_t hits = 0;
  for (int round = 0; round < 5; ++round) {
    const double t0 = cpu_seconds();
    for (int i = 0; i < n; ++i) hits += evaluate_media_query(q, kA4W, kA4H, false);
    best = std::min(best, cpu_seconds() - t0);
  }
  std::printf("evaluate_media_query(\"%.*s\"): %.0f ns (%zu matches)\n", int(q.size()), q.data(), best / n * 1e9,
              hits);
}

// `contents` names how tinycss2 reads each rule's block: parse_blocks_contents
// (nested rules too) or parse_declaration_list.
double tinycss2_seconds(const std::string& path, const char* contents) {
  return python_peer_seconds(
      std::string("import sys, time, tinycss2\n"
                  "text = open(sys.argv[1], encoding='utf-8').read()\n"
                  "read = tinycss2.") + contents + "\n"
      "best = 1e9\n"
      "for _ in range(5):\n"
      "    t0 = time.process_time()\n"
      "    rules = tinycss2.parse_stylesheet(text, skip_comments=True, skip_whitespace=True)\n"
      "    for r in rules:\n"
      "        if r.type == 'qualified-rule': read(r.content)\n"
      "        elif r.type == 'at-rule' and r.content is not None:\n"
      "            for n in tinycss2.parse_rule_list(r.content, skip_comments=True, skip_whitespace=True):\n"
      "                if n.type == 'qualified-rule': read(n.content)\n"
      "    best = min(best, time.process_time() - t0)\n"
      "print(best)",
      path);
}

void parse_and_walk() {
  std::mt19937 rng(42);
  const std::string css = bench_css::make_stylesheet(2000, rng);
  double best = 1e9, best_parse = 1e9, best_walk = 1e9;
  size_t entries = 0;
  for (int round = 0; round < 50; ++round) {
    // Dropping the rules and the collection afterwards is not timed.
    StyleCollection c;
    const double t0 = cpu_seconds();
    auto sheet = parse_stylesheet(css);
    const double t1 = cpu_seconds();
    walk_stylesheet(*sheet, c, WalkContext{}, nullptr, kA4W, kA4H, true);
    const double t2 = cpu_seconds();
    best = std::min(best, t2 - t0);
    best_parse = std::min(best_parse, t1 - t0);
    best_walk = std::min(best_walk, t2 - t1);
    entries = c.normal_rules.size() + c.important_rules.size();
  }
  std::printf("parse + walk, %zu bytes, 2,000 rules: %.3f ms (%zu entries; parse alone %.3f ms, walk alone %.3f ms)\n",
              css.size(), best * 1e3, entries, best_parse * 1e3, best_walk * 1e3);
  {
    // One more round, counting the allocations.
    StyleCollection c;
    g_counting = true;
    const long long a0 = g_allocations, b0 = g_live_bytes;
    auto sheet = parse_stylesheet(css);
    const long long a1 = g_allocations, b1 = g_live_bytes;
    walk_stylesheet(*sheet, c, WalkContext{}, nullptr, kA4W, kA4H, true);
    const long long a2 = g_allocations, b2 = g_live_bytes;
    g_counting = false;
    std::printf("per rule: parse %.2f allocations, %.0f bytes kept; walk %.2f allocations, %.0f bytes kept\n",
                double(a1 - a0) / 2000, double(b1 - b0) / 2000, double(a2 - a1) / 2000, double(b2 - b1) / 2000);
  }
  const std::string path = "/tmp/bench_css_walk_sheet.css";
  std::ofstream(path) << css;
  for (const char* contents : {"parse_blocks_contents", "parse_declaration_list"}) {
    const double py = tinycss2_seconds(path, contents);
    if (py > 0)
      std::printf("tinycss2 parse_stylesheet + %s: %.3f ms; ratio %.1fx\n", contents, py * 1e3, py / best);
    else
      std::printf("tinycss2: not available (pip install tinycss2)\n");
  }
  std::remove(path.c_str());
}

void wide_rule() {
  const size_t n = 100'000;
  std::string selectors;
  for (size_t i = 0; i < n; ++i) {
    if (i) selectors += ", ";
    selectors += ".c" + std::to_string(i);
  }
  const std::string css = selectors + " { margin: 0; padding: 1px !important }";
  auto sheet = parse_stylesheet(css);
  // Counting from here on: only what is made and dropped below is counted.
  g_counting = true;
  // The selectors alone, parsed into an exactly sized list.
  const long long before_selectors = g_live_bytes;
  std::vector<CssSelector> alone;
  alone.reserve(n);
  (void)for_each_css_list_piece(selectors, ',', [&](std::string_view s) {
    alone.push_back(*parse_complex_selector(s));
    return true;
  });
  const long long selector_bytes = g_live_bytes - before_selectors;
  // The walk: each selector gives a normal and an important entry, which
  // share one parsed selector.
  const long long before_walk = g_live_bytes;
  StyleCollection c;
  walk_stylesheet(*sheet, c, WalkContext{}, nullptr, kA4W, kA4H, true);
  const long long walk_bytes = g_live_bytes - before_walk;
  const size_t entries = c.normal_rules.size() + c.important_rules.size();
  std::printf("rule with %zu selectors: %zu entries, %.1f bytes per entry beyond its selector "
              "(walk %.1f MB, selectors alone %.1f MB, sizeof(StyleRuleEntry) %zu)\n",
              n, entries, double(walk_bytes - selector_bytes) / double(entries), walk_bytes / 1e6,
              selector_bytes / 1e6, sizeof(StyleRuleEntry));
}

}  // namespace

// The walk's results as text, for checking that a change keeps them: the
// parsed rules, then every entry (selector text and structure, specificity,
// source order, layer, conditions, the block it shares, by first sighting),
// the root blocks, the maps and flags, and the debug log's lines and counts.
namespace dump {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

void rules(std::string& out, std::span<const CssRule> list, int depth) {
  const std::string pad(size_t(depth) * 2, ' ');
  for (const CssRule& rule : list) {
    if (rule.is_style()) {
      out += pad + "style " + quoted(rule.style().selector) + "\n";
      for (const Declaration& d : rule.style().declarations)
        out += pad + "  " + quoted(d.name) + ": " + quoted(d.value) + (d.important ? " !important" : "") + "\n";
      continue;
    }
    const AtRule& at = rule.at_rule();
    out += pad + "@" + at.name + " " + quoted(at.prelude) + " [" + std::to_string(at.start) + "," +
           std::to_string(at.end) + ") kind " + std::to_string(int(at.block.kind)) + "\n";
    if (at.block.kind == AtRuleBlockKind::Rules) rules(out, at.block.rules, depth + 1);
    for (const Declaration& d : at.block.declarations)
      out += pad + "  " + quoted(d.name) + ": " + quoted(d.value) + (d.important ? " !important" : "") + "\n";
    if (at.block.kind == AtRuleBlockKind::Raw) out += pad + "  raw " + quoted(at.block.raw) + "\n";
  }
}

void compound(std::string& out, const CompoundSelector& c);

void selector(std::string& out, const CssSelector& s) {
  for (size_t i = 0; i < s.compounds.size(); ++i) {
    if (i) out += " c" + std::to_string(int(s.combinators[i - 1])) + " ";
    compound(out, s.compounds[i]);
  }
}

void compound(std::string& out, const CompoundSelector& c) {
  out += "{";
  if (c.tag) out += "t=" + *c.tag;
  if (c.id) out += "#" + *c.id;
  for (const std::string& k : c.classes) out += "." + k;
  for (const AttributeSelector& a : c.attributes)
    out += "[" + a.name + " o" + std::to_string(int(a.op)) + (a.value ? " " + quoted(*a.value) : "") +
           (a.case_insensitive ? " i" : "") + "]";
  for (const PseudoClass& p : c.pseudos) {
    out += ":k" + std::to_string(int(p.kind)) + "(" + p.text + "," + std::to_string(p.index) + "," +
           std::to_string(p.nth.a) + "n+" + std::to_string(p.nth.b);
    for (const CompoundSelector& l : p.list) compound(out, l);
    for (const RelativeSelector& r : p.relative) {
      out += " r" + std::to_string(int(r.combinator));
      compound(out, r.compound);
    }
    out += ")";
  }
  out += "}";
}

void entries(std::string& out, const char* what, const std::vector<StyleRuleEntry>& list,
             std::vector<const SpecifiedValues*>& blocks) {
  auto block_id = [&](const SpecifiedValues* b) {
    for (size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i] == b) return i;
    blocks.push_back(b);
    return blocks.size() - 1;
  };
  for (const StyleRuleEntry& e : list) {
    out += std::string(what) + " " + quoted(e.selector_text.view()) + " order " + std::to_string(e.source_order) +
           " layer " + (e.layer ? std::to_string(*e.layer) : "-") + " spec " + std::to_string(e.specificity.ids) +
           "," + std::to_string(e.specificity.classes) + "," + std::to_string(e.specificity.types) + " block " +
           std::to_string(block_id(e.declarations.get())) + " containers " + std::to_string(e.containers.size()) +
           " scopes " + std::to_string(e.scopes.size()) + " ";
    selector(out, *e.selector);
    out += "\n";
  }
}

int run(int argc, char** argv) {
  // argv: "dump" OUT [CSS files...]; the generated sheets come first.
  std::vector<std::pair<std::string, std::string>> sheets;
  {
    std::mt19937 rng(42);
    sheets.emplace_back("generated", bench_css::make_stylesheet(2000, rng));
    std::mt19937 rng7(7);
    sheets.emplace_back("cascade", bench_css::make_cascade_sheet(2000, rng7));
    std::mt19937 var7(7);
    sheets.emplace_back("cascade-var", bench_css::make_cascade_sheet(2000, var7, true));
  }
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    sheets.emplace_back(argv[i], std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::string out;
  const std::string log_path = std::string(argv[2]) + ".log";
  for (const auto& [name, css] : sheets) {
    out += "== " + name + "\n";
    auto sheet = parse_stylesheet(css);
    if (!sheet.ok()) {
      out += "error " + sheet.error().message + " at " + std::to_string(sheet.error().offset) + "\n";
      continue;
    }
    rules(out, *sheet, 0);
    StyleCollection c;
    {
      diag::DebugLog log(diag::DebugLog::File(std::fopen(log_path.c_str(), "wb")));
      walk_user_agent_stylesheet(c, &log, kA4W, kA4H, true);
      walk_stylesheet(*sheet, c, WalkContext{}, &log, kA4W, kA4H, true);
      write_collection_flags(c, true, log);
      for (const auto& [counter, n] : log.counts()) out += "count " + counter + " " + std::to_string(n) + "\n";
    }
    std::ifstream in(log_path, std::ios::binary);
    out += std::string(std::istreambuf_iterator<char>(in), {});
    std::vector<const SpecifiedValues*> blocks;
    entries(out, "normal", c.normal_rules, blocks);
    entries(out, "important", c.important_rules, blocks);
    for (const auto& b : c.root_normal) out += "root normal " + std::to_string(blocks.size()) + (b ? "" : " null") + "\n";
    for (const auto& b : c.root_important) out += "root important" + std::string(b ? "" : " null") + "\n";
    out += "orders " + std::to_string(c.next_source_order) + " ua " + std::to_string(c.user_agent_rule_count) +
           " layers " + std::to_string(c.next_layer_index) + "\n";
    std::map<std::string, uint64_t> layers(c.layer_indices.begin(), c.layer_indices.end());
    for (const auto& [layer, index] : layers) out += "layer " + quoted(layer) + " " + std::to_string(index) + "\n";
    std::map<std::string, PropertyRegistration> props(c.registered_properties.begin(), c.registered_properties.end());
    for (const auto& [prop, reg] : props)
      out += "property " + prop + " " + quoted(reg.syntax) + (reg.inherits ? " inherits" : "") +
             (reg.initial_value ? " " + quoted(*reg.initial_value) : "") + "\n";
    std::map<std::string, size_t> faces;
    for (const auto& [family, list] : c.font_face_aliases) faces[family] = list.size();
    for (const auto& [family, n] : faces) out += "font-face " + quoted(family) + " " + std::to_string(n) + "\n";
    std::vector<std::string> styles;
    for (const auto& [style, spec] : c.counter_styles) styles.push_back(style);
    std::sort(styles.begin(), styles.end());
    for (const std::string& style : styles) out += "counter-style " + quoted(style) + "\n";
  }
  std::remove(log_path.c_str());
  std::ofstream(argv[2], std::ios::binary) << out;
  return 0;
}

}  // namespace dump

// With "profile" (and a round count, 400 by default) as the arguments: only the parse and walk, over and over,
// for a profiler (nothing printed, no peer run).
void profile_parse_and_walk(int rounds) {
  std::mt19937 rng(42);
  const std::string css = bench_css::make_stylesheet(2000, rng);
  for (int round = 0; round < rounds; ++round) {
    StyleCollection c;
    auto sheet = parse_stylesheet(css);
    walk_stylesheet(*sheet, c, WalkContext{}, nullptr, kA4W, kA4H, true);
  }
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "dump") return dump::run(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "profile") {
    profile_parse_and_walk(argc > 2 ? std::atoi(argv[2]) : 400);
    return 0;
  }
  media_query();
  parse_and_walk();
  wide_rule();
  return 0;
}
