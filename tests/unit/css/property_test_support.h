// Shared helpers of the property-handler tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/properties/declaration_block.h"
#include "css/properties/property_dispatch.h"

namespace miraloten::css::testing {

inline LengthValue pt(float points) { return LengthValue::absolute(Pt::from_f32(points)); }
inline LengthValue px(float pixels) { return pt(pixels * 0.75f); }
inline LengthValue kw(LengthKind k) { return LengthValue::keyword(k); }

inline bool set(SpecifiedValues& r, std::string_view name, std::string_view value) {
  return dispatch_property_declaration(name, value, r);
}

// Declarations in order on a fresh record; the answer of the last one.
inline std::pair<bool, SpecifiedValues> run(std::vector<std::pair<std::string, std::string>> decls) {
  SpecifiedValues r;
  bool last = false;
  for (const auto& [n, v] : decls) last = set(r, n, v);
  return {last, std::move(r)};
}

// A refused declaration leaves the record as it was.
inline void expect_refused(SpecifiedValues& r, std::string_view name, std::string_view value) {
  const SpecifiedValues before = r;
  EXPECT_FALSE(set(r, name, value)) << name << ": " << value;
  EXPECT_EQ(r, before) << name << ": " << value;
}

}  // namespace miraloten::css::testing
