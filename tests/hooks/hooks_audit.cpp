// Test hooks of the audit contract: the strict JSON reader and the bodies of
// the audit contract operations, with results written as JSON text so that
// pytest can compare them with Python's json module and hashlib.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audit/contract.h"
#include "audit/json.h"
#include "audit/operations.h"
#include "hook_json.h"

using namespace miraloten::audit;

namespace {


// Floats always carry a point or an exponent, so Python reads them as float.
void write_double(std::string& out, double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  out += buf;
  if (!std::strpbrk(buf, ".eEn")) out += ".0";
}

// Iterative writers are not needed here: test inputs nest shallowly.
void write_json(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += *v.as_bool() ? "true" : "false"; break;
    case JsonValue::Kind::Number: {
      const JsonNumber& n = *v.as_number();
      if (auto* u = std::get_if<uint64_t>(&n.value)) out += std::to_string(*u);
      else if (auto* i = std::get_if<int64_t>(&n.value)) out += std::to_string(*i);
      else write_double(out, std::get<double>(n.value));
      break;
    }
    case JsonValue::Kind::Text: append_json_string(out, *v.as_text()); break;
    case JsonValue::Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const auto& c : *v.as_list()) {
        if (!first) out.push_back(',');
        first = false;
        write_json(out, c);
      }
      out.push_back(']');
      break;
    }
    case JsonValue::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, c] : *v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        write_json(out, c);
      }
      out.push_back('}');
      break;
    }
  }
}

void write_op(std::string& out, const OpValue& v) {
  if (std::holds_alternative<std::monostate>(v.v)) out += "null";
  else if (auto* b = std::get_if<bool>(&v.v)) out += *b ? "true" : "false";
  else if (auto* i = std::get_if<uint64_t>(&v.v)) out += std::to_string(*i);
  else if (auto* d = std::get_if<double>(&v.v)) write_double(out, *d);
  else if (auto* s = std::get_if<std::string>(&v.v)) append_json_string(out, *s);
  else if (auto* l = std::get_if<OpValue::List>(&v.v)) {
    out.push_back('[');
    for (size_t k = 0; k < l->size(); ++k) {
      if (k) out.push_back(',');
      write_op(out, (*l)[k]);
    }
    out.push_back(']');
  } else {
    const auto& d = std::get<OpValue::Dict>(v.v);
    out.push_back('{');
    for (size_t k = 0; k < d.size(); ++k) {
      if (k) out.push_back(',');
      append_json_string(out, d[k].key.view());
      out.push_back(':');
      write_op(out, d[k].value);
    }
    out.push_back('}');
  }
}

char* hand_out(const std::string& s, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = 0;
  *out_len = s.size();
  return p;
}

// Findings given as a JSON list of [rule_id, verdict] pairs.
std::vector<AuditFinding> read_findings(const char* data, size_t len) {
  std::vector<AuditFinding> out;
  auto parsed = parse_json_document(std::string_view(data, len));
  if (!parsed.ok() || !parsed->as_list()) return out;
  for (const auto& pair : *parsed->as_list()) {
    const auto* l = pair.as_list();
    if (l && l->size() == 2 && (*l)[0].as_text() && (*l)[1].as_text())
      out.emplace_back(*(*l)[0].as_text(), *(*l)[1].as_text());
  }
  return out;
}

}  // namespace

extern "C" {

// "ok\n" + the value as JSON, or "err\n<offset>\n<message>".
char* mqh_json_parse(const char* data, size_t len, size_t* out_len) {
  auto parsed = parse_json_document(std::string_view(data, len));
  std::string out;
  if (parsed.ok()) {
    out = "ok\n";
    write_json(out, *parsed);
  } else {
    out = "err\n" + std::to_string(parsed.error().offset) + "\n" + parsed.error().message;
  }
  return hand_out(out, out_len);
}

// An audit contract operation by name; "ok\n" + the result as JSON (the
// registry operation: the text itself), or "err\n" + the error text.
// `arg` is the registry id, or the findings as a JSON list of pairs.
char* mqh_audit_op(const char* name, const char* arg, size_t arg_len, size_t* out_len) {
  std::string op(name), out = "ok\n";
  if (op == "audit_contract_metadata") {
    write_op(out, audit_contract_metadata());
  } else if (op == "audit_contract_registry") {
    auto r = audit_contract_registry(std::string_view(arg, arg_len));
    if (r.ok()) out.append(*r);
    else out = "err\n" + r.error().message;
  } else if (op == "audit_contract_wcag20aa_coverage") {
    write_op(out, audit_contract_wcag20aa_coverage(read_findings(arg, arg_len)));
  } else if (op == "audit_contract_section508_html_coverage") {
    write_op(out, audit_contract_section508_html_coverage(read_findings(arg, arg_len)));
  } else {
    out = "err\nno such operation";
  }
  return hand_out(out, out_len);
}

// The manifest that the contract fingerprint hashes.
char* mqh_audit_manifest(size_t* out_len) { return hand_out(audit_contract_manifest(), out_len); }
}
