// The CSS pixel grid: one CSS pixel is 0.75 pt (750 milli-points). Values
// snap to it under a style's pixel metrics, to the nearest multiple (halves
// away from zero), down or up; all three saturate at the Pt limits.
#pragma once

#include <cstdint>

#include "core/pt.h"

namespace miraloten::layout {

inline constexpr int64_t kCssPxMilli = 750;

inline int64_t nearest_css_px_milli(int64_t milli) {
  const int64_t a = milli < 0 ? -milli : milli;
  const int64_t n = (a / kCssPxMilli + (a % kCssPxMilli * 2 >= kCssPxMilli ? 1 : 0)) * kCssPxMilli;
  return milli < 0 ? -n : n;
}
inline int64_t floor_css_px_milli(int64_t milli) {
  int64_t q = milli / kCssPxMilli;
  if (milli % kCssPxMilli != 0 && milli < 0) --q;
  return q * kCssPxMilli;
}
inline int64_t ceil_css_px_milli(int64_t milli) {
  int64_t q = milli / kCssPxMilli;
  if (milli % kCssPxMilli != 0 && milli > 0) ++q;
  return q * kCssPxMilli;
}

inline Pt nearest_css_px(Pt v) { return Pt::from_milli(nearest_css_px_milli(v.to_milli())); }
inline Pt floor_css_px(Pt v) { return Pt::from_milli(floor_css_px_milli(v.to_milli())); }
inline Pt ceil_css_px(Pt v) { return Pt::from_milli(ceil_css_px_milli(v.to_milli())); }

// x / 2 in milli-points with halves of a milli-point rounded away from zero
// (up for positive values).
inline int64_t half_away_milli(int64_t milli) { return milli < 0 ? -((-milli + 1) / 2) : (milli + 1) / 2; }
inline Pt half_away(Pt v) { return Pt::from_milli(half_away_milli(v.to_milli())); }

// value x num / den on milli-points, rounded half away from zero.
inline int64_t mul_div_milli(int64_t milli, int64_t num, int64_t den) {
  const __int128 p = static_cast<__int128>(milli) * num;
  const __int128 a = p < 0 ? -p : p;
  const __int128 q = (a * 2 + den) / (den * 2);
  return static_cast<int64_t>(p < 0 ? -q : q);
}

// The horizontal offset of a line of `line_width` in `available_width` for an
// alignment code: 1 centre (halves of a milli-point rounded up), 2 right,
// anything else 0; 0 when the line does not leave room.
Pt text_align_offset(uint8_t align, Pt available_width, Pt line_width);

// The next whole CSS pixel at or above a positive value; zero and negative
// values come back unchanged.
Pt ceil_to_css_px(Pt value);

}  // namespace miraloten::layout
