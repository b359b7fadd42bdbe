// Test hooks for colours, images and gradients: one value text in, its
// reading as JSON out (pytest compares with coloraide and tinycss2), and a
// batch of colour texts parsed in one call (the peer benchmark).
#include <cstdio>
#include <vector>
#include <string>
#include <string_view>

#include "css/values/color.h"
#include "css/rules/known_losses.h"
#include "diag/debug_log.h"
#include "hook_json.h"
#include "../unit/temp_log.h"

namespace {

using namespace miraloten::css;

void append_float(std::string& out, float v) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%.9g", double(v));
  out.append(buf, size_t(n));
}

void append_color(std::string& out, const std::optional<CssColor>& c) {
  if (!c) {
    out += "null";
    return;
  }
  out += '[';
  append_float(out, c->r);
  out += ',';
  append_float(out, c->g);
  out += ',';
  append_float(out, c->b);
  out += ',';
  append_float(out, c->alpha);
  out += ']';
}

}  // namespace

extern "C" {

// Texts separated by line feeds, each read with parse_color: a JSON list of
// [r, g, b, alpha] or null per text.
char* mqh_css_colors(const char* data, size_t len, size_t* out_len) {
  std::string_view all(data, len);
  std::string out = "[";
  bool first = true;
  while (true) {
    size_t nl = all.find('\n');
    if (!first) out += ',';
    first = false;
    append_color(out, parse_color(all.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    all.remove_prefix(nl + 1);
  }
  out += ']';
  return hook_text_out(out, out_len);
}

// The same texts parsed for the benchmark: {"count": n, "valid": v}.
char* mqh_css_color_batch(const char* data, size_t len, size_t* out_len) {
  std::string_view all(data, len);
  uint64_t count = 0, valid = 0;
  while (!all.empty()) {
    size_t nl = all.find('\n');
    ++count;
    if (parse_color(all.substr(0, nl))) ++valid;
    all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
  }
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "{\"count\":%llu,\"valid\":%llu}", (unsigned long long)count,
                              (unsigned long long)valid);
  return hook_text_out(std::string(buf, size_t(n)), out_len);
}

// The known-loss pass over declarations given as "selector\n(name\tvalue\n)*":
// {"log": the text written, "counts": {counter: n}}.
char* mqh_css_known_losses(const char* data, size_t len, size_t* out_len) {
  std::string_view all(data, len);
  size_t nl = all.find('\n');
  const std::string_view selector = all.substr(0, nl);
  all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
  std::vector<Declaration> decls;
  while (!all.empty()) {
    nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
    const size_t tab = line.find('\t');
    decls.push_back({std::string(line.substr(0, tab)), std::string(tab == std::string_view::npos ? "" : line.substr(tab + 1)), false});
  }
  TempLog t;
  report_known_losses(decls, selector, *t.log);
  std::string out = "{\"log\":";
  append_json_string(out, t.text());
  out += ",\"counts\":{";
  bool first = true;
  for (const auto& [name, count] : t.log->counts()) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':' + std::to_string(count);
  }
  out += "}}";
  return hook_text_out(out, out_len);
}
}
