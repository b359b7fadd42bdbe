// Test hooks for the CSS syntax routines: each returns a malloc'd JSON text
// (freed by Python with mqh_free) describing the result or the error.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "css/syntax/declarations.h"
#include "css/syntax/syntax.h"
#include "hook_json.h"
#include "hook_buffers.h"

namespace {

using namespace miraloten::css;


// Each declaration becomes a fixed triple of name, value and importance, so name color, value red
// and the flag set give ["color","red",true]. The text is appended to out, which lets json_rules
// embed the list inside a larger object.
void json_declarations(std::string& out, const std::vector<Declaration>& list) {
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    append_json_string(out, list[i].name);
    out.push_back(',');
    append_json_string(out, list[i].value);
    out += list[i].important ? ",true]" : ",false]";
  }
  out.push_back(']');
}

void json_rules(std::string& out, const std::vector<CssRule>& rules) {
  out.push_back('[');
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i) out.push_back(',');
    // The kind is tested before either accessor is used, and the continue keeps style rules away
    // from the at_rule() call below.
    if (rules[i].is_style()) {
      const auto& s = rules[i].style();
      out += "{\"type\":\"style\",\"selector\":";
      append_json_string(out, s.selector);
      out += ",\"declarations\":";
      json_declarations(out, s.declarations);
      out.push_back('}');
      continue;
    }
    const auto& a = rules[i].at_rule();
    out += "{\"type\":\"at\",\"name\":";
    append_json_string(out, a.name);
    out += ",\"prelude\":";
    append_json_string(out, a.prelude);
    out += ",\"start\":" + std::to_string(a.start) + ",\"end\":" + std::to_string(a.end) + ",\"block\":";
    // The "block" key is already written, so each case must append exactly one JSON value. None
    // gives null, which keeps a rule without a block distinct from one with an empty block, such
    // as {"rules":[]}.
    switch (a.block.kind) {
      case AtRuleBlockKind::None: out += "null"; break;
      case AtRuleBlockKind::Rules:
        out += "{\"rules\":";
        // Nested rules go through the same function, so the JSON nests as deeply as the sheet does
        // and inner rules have the same shape as top-level ones.
        json_rules(out, a.block.rules);
        out.push_back('}');
        break;
      case AtRuleBlockKind::Declarations:
        out += "{\"declarations\":";
        json_declarations(out, a.block.declarations);
        out.push_back('}');
        break;
      case AtRuleBlockKind::Raw:
        out += "{\"raw\":";
        append_json_string(out, a.block.raw);
        out.push_back('}');
        break;
    }
    out.push_back('}');
  }
  out.push_back(']');
}

// The "error" key appears in none of the success objects below, so the reader can tell failure
// from success by that key alone.
std::string json_error(const CssParseError& e) {
  std::string out = "{\"error\":";
  append_json_string(out, e.message);
  return out + ",\"offset\":" + std::to_string(e.offset) + "}";
}

}  // namespace

extern "C" {

char* mqh_css_parse_stylesheet(const char* data, size_t len, size_t* out_len) {
  // The view borrows the caller's bytes without copying them, and its length is explicit, so the
  // text needs no terminating NUL.
  auto r = parse_stylesheet(std::string_view(data, len));
  if (!r.ok()) return hand_over(json_error(r.error()), out_len);
  std::string out = "{\"rules\":";
  json_rules(out, *r);
  return hand_over(out + "}", out_len);
}

char* mqh_css_parse_declaration_list(const char* data, size_t len, size_t* out_len) {
  auto r = parse_declaration_list(std::string_view(data, len));
  if (!r.ok()) return hand_over(json_error(r.error()), out_len);
  std::string out = "{\"declarations\":";
  json_declarations(out, *r);
  return hand_over(out + "}", out_len);
}

char* mqh_css_split_list(const char* data, size_t len, char separator, size_t* out_len) {
  // The separator is a single byte, and the pieces are written in the order the splitter returns
  // them.
  auto r = split_css_list(std::string_view(data, len), separator);
  if (!r.ok()) return hand_over(json_error(r.error()), out_len);
  std::string out = "{\"pieces\":[";
  for (size_t i = 0; i < r->size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, (*r)[i]);
  }
  return hand_over(out + "]}", out_len);
}

char* mqh_css_tokenize_value(const char* data, size_t len, size_t* out_len) {
  auto r = tokenize_css_value(std::string_view(data, len));
  // A value that cannot be tokenized is reported as null, not as an error object, and stays
  // distinct from an empty token list, which is written as [].
  if (!r) return hand_over("{\"tokens\":null}", out_len);
  // The token kind's number is the index here, so the names must keep the order of the enum and a
  // new kind needs its own entry: 0 prints ident, 4 prints delim.
  static const char* kinds[] = {"ident", "function", "string", "number", "delim"};
  std::string out = "{\"tokens\":[";
  for (size_t i = 0; i < r->size(); ++i) {
    const auto& t = (*r)[i];
    if (i) out.push_back(',');
    // Each token is a triple of kind, text and arguments. The arguments are written for every
    // kind, so the reader can rely on three elements.
    out += "[\"";
    out += kinds[int(t.kind)];
    out += "\",";
    append_json_string(out, t.text);
    out.push_back(',');
    append_json_string(out, t.arguments);
    out.push_back(']');
  }
  return hand_over(out + "]}", out_len);
}
}
