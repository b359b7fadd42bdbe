// Test hooks for the stylesheet walk: the JSON lines and counters the walk
// of a stylesheet writes into a log.
#include <string>
#include <string_view>

#include "css/rules/stylesheet_walk.h"
#include "diag/debug_log.h"
#include "../unit/temp_log.h"
#include "hook_json.h"

using namespace miraloten;
using namespace miraloten::css;

extern "C" {

// {"lines": "<the log text>", "counts": {"name": n, ...}} or {"error": ...}
// for a sheet that does not parse. The user-agent sheet is walked first.
char* mqh_css_walk_log(const char* data, size_t len, size_t* out_len) {
  auto rules = parse_stylesheet(std::string_view(data, len));
  if (!rules.ok()) {
    std::string out = "{\"error\":";
    append_json_string(out, rules.error().message);
    return hook_text_out(out + "}", out_len);
  }
  TempLog temp;
  diag::DebugLog& log = *temp.log;
  StyleCollection collection;
  const Pt width = Pt::from_milli(595276), height = Pt::from_milli(841890);
  walk_user_agent_stylesheet(collection, &log, width, height, false);
  walk_stylesheet(*rules, collection, WalkContext{}, &log, width, height, false);
  write_collection_flags(collection, false, log);
  std::string out = "{\"lines\":";
  append_json_string(out, temp.text());
  out += ",\"counts\":{";
  bool first = true;
  for (const auto& [name, value] : log.counts()) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, name);
    out += ":" + std::to_string(value);
  }
  return hook_text_out(out + "}}", out_len);
}
}
