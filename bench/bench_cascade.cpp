// Benchmark (not a test): element style computation over a 10,000-element
// document against the generated 2,000-rule sheet, with a tenth of its
// rules in cascade layers, one in fifty inside @media and var() in about a
// tenth of the declarations; then the cost of one cascade-group snapshot
// (a copy of a finished style). One thread, CPU time, best of five.
// With a second argument, a file path, it makes one pass over the document
// with that file as the debug log (the walks' lines, the css.match lines and
// the cascade's other lines) and times nothing: a reference for checking that a change
// keeps the cascade's results. A third argument, a file path, receives every
// element's computed style as JSON, one line each; with "none" as the log
// path that pass runs without a log (the path most renders take).
//
// With "write" and a folder as the arguments it writes the sheet and the two
// documents (random.html, regular.html) there for bench_cascade_vs_weasyprint.py
// and times nothing.
//
// The var() variant: the same sheet with every plain declaration written
// through custom properties (colours, lengths with sums, gradients, fonts,
// borders, numbers), timed in the same run as the plain sheet; then the cost
// of one pending text per value kind and of the css.computed object.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include "bench_alloc_count.h"
#include "bench_timing.h"
#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "css_sheet_generator.h"
#include "diag/debug_log.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"
#include "style/computed/computed_style_json.h"
#include "style/computed/custom_properties.h"
#include "style/cascade/pending.h"
#include "style/computed/style_context.h"

using namespace miraloten;
using bench_css::make_cascade_sheet;

namespace {

void append_html(std::string& out, const css::ElementSpec& e) {
  out += '<';
  out += e.tag;
  for (const auto& [name, value] : e.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;  // generated names and values need no escaping
    out += '"';
  }
  out += '>';
  if (e.has_text) out += "x";
  for (const css::ElementSpec& child : e.children) append_html(out, child);
  out += "</";
  out += e.tag;
  out += ">\n";
}

bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  return std::fclose(f) == 0;
}

// The texts of one run for the peers: the same generator seeds as below.
int write_peer_files(const std::string& folder, int element_count) {
  std::mt19937 rng(7);
  const std::string sheet = make_cascade_sheet(2000, rng);
  std::string random_html, regular_html;
  append_html(random_html, bench_css::make_tree(element_count, rng, "margin-top: 2pt; color: var(--ink)"));
  append_html(regular_html, bench_css::make_regular_tree(element_count));
  if (!write_file(folder + "/sheet.css", sheet) || !write_file(folder + "/random.html", random_html) ||
      !write_file(folder + "/regular.html", regular_html)) {
    std::printf("cannot write to %s\n", folder.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// An optional argument sets the element count (smaller runs for profilers),
// a second one the path of the log to write, a fourth the document of the
// reference pass: "random" (the default), "regular", or "var" (the random
// document against the var() variant of the sheet). With "profile" as the
// second argument it computes the random document ten times and prints
// nothing else, for profilers (a third argument: the number of passes;
// "var" as the fourth: against the var() variant of the sheet, "regular":
// the regular document).
int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "write") return write_peer_files(argv[2], 10000);
  const int element_count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10000;
  std::unique_ptr<diag::DebugLog> log;
  const bool profile = argc > 2 && std::string_view(argv[2]) == "profile";
  const bool reference = argc > 2 && !profile;
  const std::string_view variant = argc > 4 ? std::string_view(argv[4]) : std::string_view("random");
  if (reference && std::string_view(argv[2]) != "none") {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file) {
      std::printf("cannot open %s\n", argv[2]);
      return 1;
    }
    log = std::make_unique<diag::DebugLog>(diag::DebugLog::File(file));
  }
  std::mt19937 rng(7);
  std::string sheet_text = make_cascade_sheet(2000, rng);
  if ((reference || profile) && variant == "var") {  // the same document: `rng` has made the plain sheet
    std::mt19937 var_rng(7);
    sheet_text = make_cascade_sheet(2000, var_rng, true);
  }
  auto rules = css::parse_stylesheet(sheet_text);
  if (!rules.ok()) {
    std::printf("parse failed: %s\n", rules.error().message.c_str());
    return 1;
  }
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, log.get(), Pt::from_points(612), Pt::from_points(792), true);
  css::walk_stylesheet(*rules, collection, css::WalkContext{}, log.get(), Pt::from_points(612), Pt::from_points(792),
                       true);
  style::StyleContext context =
      style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792), log.get());

  const css::ElementInfoTree tree = css::build_element_info_tree(
      (reference || profile) && variant == "regular" ? bench_css::make_regular_tree(element_count)
                                        : bench_css::make_tree(element_count, rng, "margin-top: 2pt; color: var(--ink)"));
  const size_t n = tree.nodes.size();
  std::vector<std::vector<css::ElementInfo>> chains(n);
  std::vector<std::optional<std::string>> attributes(n);
  for (size_t i = 0; i < n; ++i) {
    chains[i] = tree.ancestors(i);
    auto it = tree.nodes[i].element.attributes.find("style");
    if (it != tree.nodes[i].element.attributes.end()) attributes[i] = it->second;
  }
  std::printf("sheet: %zu bytes, %zu normal and %zu important rules; document: %zu elements\n", sheet_text.size(),
              context.normal_rules().size(), context.important_rules().size(), n);

  const style::ComputedStyle initial = style::initial_computed_style();
  std::vector<style::ComputedStyle> styles(n, initial);
  auto run_document = [&] {
    for (size_t i = 0; i < n; ++i) {
      const size_t p = tree.nodes[i].parent;
      const style::ComputedStyle& parent = p == SIZE_MAX ? initial : styles[p];
      std::optional<std::string_view> attribute;
      if (attributes[i]) attribute = *attributes[i];
      styles[i] = style::compute_element_style(context, tree.nodes[i].element, parent, attribute, chains[i]);
    }
  };
  if (profile) {
    // A third argument sets the number of passes (0 measures the setup
    // alone, for counting the instructions of the passes); "every" as a
    // fifth applies every matched block, "plain" matches without the
    // compiled index (the matcher over the records, for comparison).
    const int passes = argc > 3 ? std::atoi(argv[3]) : 10;
    if (argc > 5 && std::string_view(argv[5]) == "every") {
      context.normal_index.coverage.clear();
      context.important_index.coverage.clear();
    }
    if (argc > 5 && std::string_view(argv[5]) == "plain") {
      context.normal_index.ranked.clear();
      context.important_index.ranked.clear();
    }
    for (int pass = 0; pass < passes; ++pass) run_document();
    return 0;
  }
  if (reference) {
    run_document();
    // A third argument: a file for every element's computed style as JSON,
    // the other half of the reference.
    if (argc > 3) {
      std::FILE* json = std::fopen(argv[3], "wb");
      if (!json) {
        std::printf("cannot open %s\n", argv[3]);
        return 1;
      }
      for (const style::ComputedStyle& style : styles) {
        const std::string text = style::computed_style_json(style);
        std::fwrite(text.data(), 1, text.size(), json);
        std::fputc('\n', json);
      }
      std::fclose(json);
    }
    return 0;
  }
  const double per_document_ns = ns_per_call([&](size_t) { run_document(); }, 1);
  std::printf("compute_element_style: %.2f us per element (target: well under 5, aim 3)\n",
              per_document_ns / double(n) / 1e3);
  {
    // Heap allocations of one more pass, each element's new style replacing the last pass's.
    const uint64_t allocations0 = g_allocations.load(), bytes0 = g_allocated_bytes.load();
    run_document();
    std::printf("  allocations: %.2f per element (%.0f bytes)\n", double(g_allocations.load() - allocations0) / double(n),
                double(g_allocated_bytes.load() - bytes0) / double(n));
  }
  {
    // The same pass with every matched block applied: the context without
    // the blocks' coverage records leaves none out.
    std::vector<style::BlockCoverage> normal = std::move(context.normal_index.coverage);
    std::vector<style::BlockCoverage> important = std::move(context.important_index.coverage);
    context.normal_index.coverage.clear();
    context.important_index.coverage.clear();
    const double every_block_ns = ns_per_call([&](size_t) { run_document(); }, 1);
    context.normal_index.coverage = std::move(normal);
    context.important_index.coverage = std::move(important);
    std::printf("  with every matched block applied: %.2f us per element\n", every_block_ns / double(n) / 1e3);
  }
  {
    // The same pass matching over the records, without the compiled index.
    auto normal = std::move(context.normal_index.ranked);
    auto important = std::move(context.important_index.ranked);
    context.normal_index.ranked.clear();
    context.important_index.ranked.clear();
    const double plain_ns = ns_per_call([&](size_t) { run_document(); }, 1);
    context.normal_index.ranked = std::move(normal);
    context.important_index.ranked = std::move(important);
    std::printf("  matching over the records, without the compiled index: %.2f us per element\n",
                plain_ns / double(n) / 1e3);
  }

  // A regular document against the same sheet: most elements repeat an
  // earlier sibling's or cousin's inputs, so their styles are shared.
  {
    const css::ElementInfoTree regular = css::build_element_info_tree(bench_css::make_regular_tree(element_count));
    const size_t m = regular.nodes.size();
    std::vector<std::vector<css::ElementInfo>> regular_chains(m);
    for (size_t i = 0; i < m; ++i) regular_chains[i] = regular.ancestors(i);
    std::vector<style::ComputedStyle> regular_styles(m, initial);
    const double regular_ns = ns_per_call(
        [&](size_t) {
          for (size_t i = 0; i < m; ++i) {
            const size_t p = regular.nodes[i].parent;
            regular_styles[i] = style::compute_element_style(context, regular.nodes[i].element,
                                                             p == SIZE_MAX ? initial : regular_styles[p], std::nullopt,
                                                             regular_chains[i]);
          }
        },
        1);
    std::printf("regular document (%zu elements): %.2f us per element\n", m, regular_ns / double(m) / 1e3);
  }

  // The var() variant of the same sheet, in the same run.
  {
    std::mt19937 var_rng(7);
    auto var_rules = css::parse_stylesheet(make_cascade_sheet(2000, var_rng, true));
    css::StyleCollection var_collection;
    css::walk_user_agent_stylesheet(var_collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
    css::walk_stylesheet(*var_rules, var_collection, css::WalkContext{}, nullptr, Pt::from_points(612),
                         Pt::from_points(792), true);
    const style::StyleContext var_context =
        style::make_style_context(std::move(var_collection), Pt::from_points(612), Pt::from_points(792));
    std::vector<style::ComputedStyle> var_styles(n, initial);
    const double var_ns = ns_per_call(
        [&](size_t) {
          for (size_t i = 0; i < n; ++i) {
            const size_t p = tree.nodes[i].parent;
            std::optional<std::string_view> attribute;
            if (attributes[i]) attribute = *attributes[i];
            var_styles[i] = style::compute_element_style(var_context, tree.nodes[i].element,
                                                         p == SIZE_MAX ? initial : var_styles[p], attribute, chains[i]);
          }
        },
        1);
    std::printf("var() variant: %.2f us per element, %.2fx the plain sheet (target: at most 1.2x)\n",
                var_ns / double(n) / 1e3, var_ns / per_document_ns);

    // One pending text per value kind against a style with custom properties of every kind.
    style::ComputedStyle holder = initial;
    for (auto [name, value] : {std::pair{"--c", "rgb(10, 20, 30)"}, {"--w", "20px"}, {"--n", "0.5"}, {"--h", "200"},
                               {"--f", "bold 15pt/20pt serif"}, {"--ref", "var(--c)"}})
      style::set_custom_property(holder, name, value);
    const char* texts[] = {"var(--ref)",
                           "rgb(var(--n), 0, 0)",
                           "color-mix(in srgb, var(--c) 30%, blue)",
                           "hsl(var(--h) 50% 50%)",
                           "calc(var(--w) + 50%)",
                           "calc(var(--w) * 2)",
                           "var(--n)",
                           "linear-gradient(var(--c) 10%, blue)"};
    size_t sink = 0;
    const double text_ns = ns_per_call(
        [&](size_t i) {
          style::VarBudget budget;
          const char* t = texts[i % 8];
          switch (i % 8) {
            case 0: case 1: case 2: case 3: sink += style::resolve_color_text(holder, t, 0, budget).has_value(); break;
            case 4: case 5: sink += style::resolve_length_text(holder, t, budget).has_value(); break;
            case 6: sink += style::substitute_var_recursive(holder, t, 0, budget).has_value(); break;
            default: sink += style::resolve_var_image_list(holder, t, budget).size();
          }
        },
        80000);
    std::printf("one pending text (every kind in turn): %.0f ns (target: under 1000; %zu resolved)\n", text_ns,
                sink);

    size_t bytes = 0;
    const double json_ns = ns_per_call([&](size_t i) { bytes += style::computed_style_json(var_styles[i % n]).size(); },
                                       20000);
    std::printf("computed_style_json: %.2f us per element (target: under 10; %zu bytes)\n", json_ns / 1e3,
                bytes / 100000);
  }

  // The matching step of compute_element_style alone (the compiled index,
  // both lists).
  {
    std::vector<const css::StyleRuleEntry*> normal, important;
    size_t found = 0;
    const double ns = ns_per_call(
        [&](size_t) {
          found = 0;
          for (size_t i = 0; i < n; ++i) {
            style::match_element_rules(context, tree.nodes[i].element, chains[i], normal, important);
            found += normal.size() + important.size();
          }
        },
        1);
    std::printf("of which matching (compiled): %.2f us per element (%.1f matched rules per element)\n",
                ns / double(n) / 1e3, double(found) / double(n));
  }
  // The share of rule selection over the records: candidates and selector
  // matching alone.
  size_t matched = 0, candidates_seen = 0;
  std::vector<uint32_t> candidates;
  const double match_ns = ns_per_call(
      [&](size_t) {
        matched = candidates_seen = 0;
        for (size_t i = 0; i < n; ++i) {
          style::collect_rule_candidates(context.normal_index, tree.nodes[i].element, candidates);
          candidates_seen += candidates.size();
          for (uint32_t pos : candidates)
            matched += css::match_selector(*context.normal_rules()[pos].selector, tree.nodes[i].element, chains[i],
                                           css::PseudoTarget::Element);
        }
      },
      1);
  std::printf("record matcher, candidates and matching: %.2f us per element (%.0f candidates, %.1f matches per element)\n",
              match_ns / double(n) / 1e3, double(candidates_seen) / double(n), double(matched) / double(n));

  // A cascade-group snapshot: the copy of a style taken when a group begins,
  // here of the most customised style of the document.
  size_t richest = 0;
  for (size_t i = 0; i < n; ++i)
    if (styles[i].custom->custom_raw_values.size() > styles[richest].custom->custom_raw_values.size()) richest = i;
  const style::ComputedStyle& source = styles[richest];
  std::vector<style::ComputedStyle> copies(1024, initial);
  const double snapshot_ns = ns_per_call([&](size_t i) { copies[i & 1023] = source; }, 200000);
  std::printf("cascade-group snapshot: %.0f ns per copy (target: under 300)\n", snapshot_ns);
  return 0;
}
