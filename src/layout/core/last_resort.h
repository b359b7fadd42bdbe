// The last-resort split. A flowable cannot tell whether the frame it is
// asked to fit is empty; placement can. When nothing fits an empty frame
// under the flowable's own limits (orphans, widows), placement asks for a
// split again inside a `LastResortSplit` scope: text then breaks after as
// many lines as fit rather than being drawn whole past the frame's end.
#pragma once

namespace miraloten::layout {

// Sets one of the per-thread flags below for its lifetime, restoring the
// value it found.
template <bool& (*Flag)()>
class ScopedThreadFlag {
 public:
  ScopedThreadFlag() : saved_(Flag()) { Flag() = true; }
  ~ScopedThreadFlag() { Flag() = saved_; }
  ScopedThreadFlag(const ScopedThreadFlag&) = delete;
  ScopedThreadFlag& operator=(const ScopedThreadFlag&) = delete;

 private:
  bool saved_;
};

inline bool& last_resort_split_flag() {
  thread_local bool flag = false;
  return flag;
}

// Whether the split being asked for is the last resort of an empty frame.
inline bool in_last_resort_split() { return last_resort_split_flag(); }

using LastResortSplit = ScopedThreadFlag<last_resort_split_flag>;

// A split where the content goes on beside a float rather than on another
// page: orphans and widows do not hold, text breaks after the lines that fit.
inline bool& band_split_flag() {
  thread_local bool flag = false;
  return flag;
}

inline bool in_band_split() { return band_split_flag(); }

using BandSplit = ScopedThreadFlag<band_split_flag>;

}  // namespace miraloten::layout
