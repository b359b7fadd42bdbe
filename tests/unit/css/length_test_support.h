// Length values of the value-grammar tests, from float points.
#pragma once

#include "css/values/lengths.h"

namespace miraloten::css::length_testing {

inline Pt pt_f32(float points) { return Pt::from_f32(points); }
inline LengthValue abs_pt(float points) { return LengthValue::absolute(pt_f32(points)); }
inline LengthValue calc(float abs, float percent, float em = 0, float rem = 0) {
  return LengthValue::calc(CalcLength{pt_f32(abs), percent, em, rem});
}

}  // namespace miraloten::css::length_testing
