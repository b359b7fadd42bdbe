// Test hooks for element style computation: the styles of a chain of
// elements against a stylesheet, with the trace lines the computation writes
// into a log.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "diag/debug_log.h"
#include "css/values/number_text.h"
#include "style/cascade/compute.h"
#include "style/computed/style_context.h"
#include "../unit/temp_log.h"
#include "hook_json.h"

using namespace miraloten;

namespace {

// One element per line, each the child of the one before:
// "tag[#id][.class...]" then optionally a tab and the style attribute.
// Ids and classes are taken as written, bytes and all.
struct ElementLine {
  css::ElementInfo info;
  std::optional<std::string> attribute;
};

std::vector<ElementLine> read_chain(std::string_view text) {
  std::vector<ElementLine> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ElementLine e;
    if (size_t tab = line.find('\t'); tab != std::string_view::npos) {
      e.attribute = std::string(line.substr(tab + 1));
      line = line.substr(0, tab);
    }
    size_t i = line.find_first_of("#.");
    e.info.tag = std::string(line.substr(0, i));
    while (i != std::string_view::npos) {
      const char kind = line[i];
      const size_t next = line.find_first_of("#.", i + 1);
      std::string part(line.substr(i + 1, next == std::string_view::npos ? std::string_view::npos : next - i - 1));
      if (kind == '#') e.info.id = std::move(part);
      else e.info.classes.push_back(std::move(part));
      i = next;
    }
    e.info.root = out.empty() && e.info.tag == "html";
    out.push_back(std::move(e));
  }
  return out;
}

void append_number(std::string& out, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  out += buf;
}

void append_length(std::string& out, const css::LengthValue& v) {
  if (v.kind() != css::LengthKind::Absolute) {
    out += "null";
    return;
  }
  append_number(out, double(v.absolute_pt().to_milli()) / 1000.0);
}

}  // namespace

extern "C" {

// {"lines": "<the log text>", "styles": [{"color": [r, g, b], "font_size": pt,
// "font_weight": w, "margin": [top, right, bottom, left] (null where not
// absolute), "custom": {"--name": "raw text", ...}}, ...]}, or {"error": ...}
// for a sheet that does not parse. The user-agent sheet is walked first.
char* mqh_style_compute(const char* css_data, size_t css_len, const char* chain_data, size_t chain_len,
                        size_t* out_len) {
  auto rules = css::parse_stylesheet(std::string_view(css_data, css_len));
  if (!rules.ok()) {
    std::string out = "{\"error\":";
    append_json_string(out, rules.error().message);
    return hook_text_out(out + "}", out_len);
  }
  TempLog temp;
  css::StyleCollection collection;
  const Pt width = Pt::from_points(612), height = Pt::from_points(792);
  css::walk_user_agent_stylesheet(collection, nullptr, width, height, true);
  css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, width, height, true);
  const style::StyleContext context = style::make_style_context(std::move(collection), width, height, temp.log.get());

  const std::vector<ElementLine> chain = read_chain(std::string_view(chain_data, chain_len));
  std::vector<css::ElementInfo> ancestors;
  style::ComputedStyle parent = style::initial_computed_style();
  std::string styles;
  for (const ElementLine& e : chain) {
    std::optional<std::string_view> attribute;
    if (e.attribute) attribute = *e.attribute;
    style::ComputedStyle s = style::compute_element_style(context, e.info, parent, attribute, ancestors);
    if (!styles.empty()) styles += ',';
    styles += "{\"color\":[";
    append_number(styles, s.color.r), styles += ',', append_number(styles, s.color.g), styles += ',';
    append_number(styles, s.color.b);
    styles += "],\"font_size\":";
    append_number(styles, double(s.font_size.to_milli()) / 1000.0);
    styles += ",\"font_weight\":" + std::to_string(s.font_weight) + ",\"margin\":[";
    for (size_t k = 0; k < 4; ++k) {
      if (k) styles += ',';
      append_length(styles, s.box->margin[k]);
    }
    styles += "],\"custom\":{";
    bool first = true;
    for (const auto& [name, raw] : s.custom->custom_raw_values) {
      if (!first) styles += ',';
      first = false;
      append_json_string(styles, name);
      styles += ':';
      append_json_string(styles, raw);
    }
    styles += "}}";
    ancestors.push_back(e.info);
    parent = std::move(s);
  }
  std::string out = "{\"lines\":";
  append_json_string(out, temp.text());
  out += ",\"styles\":[" + styles + "]}";
  return hook_text_out(out, out_len);
}

// The floats written one a line: with `digits` decimals (0 to 9), or in
// the shortest debug form when `digits` is negative.
char* mqh_css_format_f32(const float* values, size_t count, int digits, size_t* out_len) {
  std::string out;
  out.reserve(count * 16);
  for (size_t i = 0; i < count; ++i) {
    if (digits < 0) css::append_debug_f32(out, values[i]);
    else css::append_fixed_f32(out, values[i], digits);
    out += '\n';
  }
  return hook_text_out(out, out_len);
}
}
