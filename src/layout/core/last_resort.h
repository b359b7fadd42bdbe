// The last-resort split. A flowable cannot tell whether the frame it is
// asked to fit is empty; placement can. When nothing fits an empty frame
// under the flowable's own limits (orphans, widows), placement asks for a
// split again inside a `LastResortSplit` scope: text then breaks after as
// many lines as fit rather than being drawn whole past the frame's end.
#pragma once

namespace miraloten::layout {

inline bool& last_resort_split_flag() {
  thread_local bool flag = false;
  return flag;
}

// Whether the split being asked for is the last resort of an empty frame.
inline bool in_last_resort_split() { return last_resort_split_flag(); }

class LastResortSplit {
 public:
  LastResortSplit() : saved_(last_resort_split_flag()) { last_resort_split_flag() = true; }
  ~LastResortSplit() { last_resort_split_flag() = saved_; }
  LastResortSplit(const LastResortSplit&) = delete;
  LastResortSplit& operator=(const LastResortSplit&) = delete;

 private:
  bool saved_;
};

// A split where the content goes on beside a float rather than on another
// page: orphans and widows do not hold, text breaks after the lines that fit.
inline bool& band_split_flag() {
  thread_local bool flag = false;
  return flag;
}

inline bool in_band_split() { return band_split_flag(); }

class BandSplit {
 public:
  BandSplit() : saved_(band_split_flag()) { band_split_flag() = true; }
  ~BandSplit() { band_split_flag() = saved_; }
  BandSplit(const BandSplit&) = delete;
  BandSplit& operator=(const BandSplit&) = delete;

 private:
  bool saved_;
};

}  // namespace miraloten::layout
