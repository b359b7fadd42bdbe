// Reading the OpValue trees of the traces in tests, and small command
// builders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "core/op_value.h"

namespace trace_test {

using miraloten::core::OpValue;
namespace cmd = miraloten::canvas::cmd;
using miraloten::canvas::Command;
using miraloten::Pt;

// Returns the value of the first member whose key matches, as a reference into `dict`, so the tree
// must outlive the result. A value that is not a dict throws std::bad_variant_access.
inline const OpValue& at(const OpValue& dict, std::string_view key) {
  // Static because the miss path returns a reference to it after recording a non-fatal failure,
  // which lets the test run on.
  static const OpValue missing;
  for (const auto& m : std::get<OpValue::Dict>(dict.v))
    if (m.key.view() == key) return m.value;
  ADD_FAILURE() << "no key " << key;
  return missing;
}
inline const OpValue& item(const OpValue& list, size_t i) { return std::get<OpValue::List>(list.v).at(i); }
inline size_t size_of(const OpValue& list) { return std::get<OpValue::List>(list.v).size(); }
// Accepts either integer alternative. A negative int64_t wraps modulo 2^64, so -1 reads as
// 18446744073709551615.
inline uint64_t u64(const OpValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v.v)) return uint64_t(*i);
  return std::get<uint64_t>(v.v);
}
// No numeric conversion: a value held as an integer throws here.
inline double f64(const OpValue& v) { return std::get<double>(v.v); }
inline bool flag(const OpValue& v) { return std::get<bool>(v.v); }
inline const std::string& str(const OpValue& v) { return std::get<std::string>(v.v); }
// Keeps iteration order and repeated keys, so tests can compare the exact sequence.
inline std::vector<std::string> keys(const OpValue& dict) {
  std::vector<std::string> out;
  for (const auto& m : std::get<OpValue::Dict>(dict.v)) out.emplace_back(m.key.view());
  return out;
}
inline std::vector<std::string> strs(const OpValue& list) {
  std::vector<std::string> out;
  for (const auto& v : std::get<OpValue::List>(list.v)) out.push_back(str(v));
  return out;
}

inline Command meta(std::string key, std::string value) { return cmd::Meta{std::move(key), std::move(value)}; }
// The cast truncates toward zero: 1.5 becomes 1500 milli, 0.0125 becomes 12.
inline Command text_at(double x, double y, std::string text) {
  return cmd::DrawString{Pt::from_milli(int64_t(x * 1000)), Pt::from_milli(int64_t(y * 1000)), std::move(text)};
}
inline Command tag(std::string role) {
  cmd::BeginTag t;
  t.role = std::move(role);
  return t;
}

}  // namespace trace_test
