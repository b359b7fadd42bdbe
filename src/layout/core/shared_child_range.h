// The children of a box as a few owned boxes at the head (the part a split
// cut from a child), then a range of a storage shared with the box's copies
// and the rests of its splits. Flowables never change once built, so they
// share the boxes they have in common instead of cloning each one: a page
// split costs what the page holds, not what remains. Boxes no list reaches
// any more are let go, so that what pages already placed held (the boxes
// and their layout memos) does not stay until the last rest is gone.
//
// One range for the lists of block containers (ChildList) and multi-column
// boxes (ColumnChildren); each storage adds what it sums over its boxes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "layout/core/flowable.h"

namespace miraloten::layout {

// Whether a storage counts the starts of the lists that share it: decided
// when it is first shared.
enum class ShareTracking : uint8_t { Undecided, Tracked, Untracked };

// The counts by which boxes are let go: once a storage is shared,
// starts[i] counts the lists whose range begins at i, and the boxes before
// the first start still counted are released (null from then on).
struct ReleaseCounts {
  size_t released = 0;
  std::vector<uint32_t> starts;
};

// The owned boxes at the head of a range, one pointer wide: most lists
// (every box not cut by a split) have none.
class HeadBoxes {
 public:
  HeadBoxes() = default;
  HeadBoxes(std::vector<FlowableBox>&& boxes) { *this = std::move(boxes); }  // NOLINT: as the vector
  HeadBoxes(HeadBoxes&&) noexcept = default;
  HeadBoxes& operator=(HeadBoxes&&) noexcept = default;
  HeadBoxes& operator=(std::vector<FlowableBox>&& boxes) {
    if (boxes.empty()) boxes_.reset();
    else boxes_ = std::make_unique<std::vector<FlowableBox>>(std::move(boxes));
    return *this;
  }

  size_t size() const { return boxes_ ? boxes_->size() : 0; }
  bool empty() const { return !boxes_ || boxes_->empty(); }
  FlowableBox& operator[](size_t i) { return (*boxes_)[i]; }
  const FlowableBox& operator[](size_t i) const { return (*boxes_)[i]; }
  FlowableBox* begin() { return boxes_ ? boxes_->data() : nullptr; }
  FlowableBox* end() { return boxes_ ? boxes_->data() + boxes_->size() : nullptr; }
  const FlowableBox* begin() const { return boxes_ ? boxes_->data() : nullptr; }
  const FlowableBox* end() const { return boxes_ ? boxes_->data() + boxes_->size() : nullptr; }
  void reserve(size_t n) {
    if (n) edit().reserve(n);
  }
  void push_back(FlowableBox box) { edit().push_back(std::move(box)); }
  void clear() { boxes_.reset(); }
  // The boxes, leaving none.
  std::vector<FlowableBox> take() {
    std::vector<FlowableBox> out;
    if (boxes_) out = std::move(*boxes_);
    boxes_.reset();
    return out;
  }

 private:
  std::vector<FlowableBox>& edit() {
    if (!boxes_) boxes_ = std::make_unique<std::vector<FlowableBox>>();
    return *boxes_;
  }
  std::unique_ptr<std::vector<FlowableBox>> boxes_;
};

// `List` derives from SharedChildRange<List, Storage>. `Storage` holds
// `items`, `mutex` and `tracking` (a ShareTracking); `release_counts()`
// gives its counts (made if missing), `release_counts_if_any()` them or
// null; `forget_sums()` drops what it summed over its boxes (called when
// the boxes may change).
template <class List, class Storage>
class SharedChildRange {
 public:
  size_t size() const { return head_.size() + (to_ - from_); }
  bool empty() const { return size() == 0; }
  const FlowableBox& operator[](size_t i) const {
    return i < head_.size() ? head_[i] : shared_->items[from_ + (i - head_.size())];
  }
  // The owned boxes at the head, and where the list's range of the shared
  // boxes begins.
  size_t head_size() const { return head_.size(); }
  size_t shared_from() const { return from_; }

  // The boxes [from, to) as a list sharing them with this one (boxes of the
  // head are cloned).
  List slice(size_t from, size_t to) const {
    to = std::min(to, size());
    from = std::min(from, to);
    List out;
    SharedChildRange& o = out;
    const size_t h = head_.size();
    if (from < h) {
      o.head_.reserve(std::min(to, h) - from);
      for (size_t i = from; i < to && i < h; ++i) o.head_.push_back(clone_of(head_[i]));
    }
    // An empty range holds no boxes: it keeps no storage alive, so that a
    // box placed whole (and what it holds) goes with its last holder.
    if (!shared_ || to <= std::max(from, h)) return out;
    o.from_ = from_ + (from > h ? from - h : 0);
    o.to_ = from_ + (to - h);
    o.shared_ = shared_;
    o.enter_shared(*this);
    return out;
  }
  // Puts owned boxes before the others.
  void prepend(std::vector<FlowableBox> boxes) {
    if (boxes.empty()) return;
    for (FlowableBox& b : head_) boxes.push_back(std::move(b));
    head_ = std::move(boxes);
  }
  void clear() {
    head_.clear();
    leave_shared();
    shared_.reset();
    from_ = to_ = 0;
  }

 protected:
  SharedChildRange() = default;
  // A storage of its own for the boxes (none when there are none).
  explicit SharedChildRange(std::vector<FlowableBox> items) {
    if (items.empty()) return;
    shared_ = std::make_shared<Storage>();
    shared_->items = std::move(items);
    to_ = shared_->items.size();
  }
  // `head` owned, then `shared[from, to)`, whose start the caller has
  // counted if it needs to.
  SharedChildRange(std::vector<FlowableBox> head, std::shared_ptr<Storage> shared, size_t from, size_t to)
      : head_(std::move(head)), shared_(std::move(shared)), from_(from), to_(to) {}
  // Copies share the shared range and clone the (short) head.
  SharedChildRange(const SharedChildRange& o) : shared_(o.shared_), from_(o.from_), to_(o.to_) {
    head_.reserve(o.head_.size());
    for (const FlowableBox& b : o.head_) head_.push_back(clone_of(b));
    enter_shared(o);
  }
  SharedChildRange(SharedChildRange&& o) noexcept
      : head_(std::move(o.head_)), shared_(std::move(o.shared_)), from_(o.from_), to_(o.to_) {
    o.head_.clear();
    o.from_ = o.to_ = 0;
  }
  ~SharedChildRange() { leave_shared(); }
  SharedChildRange& operator=(const SharedChildRange& o) {
    if (this != &o) *this = SharedChildRange(o);
    return *this;
  }
  SharedChildRange& operator=(SharedChildRange&& o) noexcept {
    if (this == &o) return *this;
    leave_shared();
    head_ = std::move(o.head_);
    shared_ = std::move(o.shared_);
    from_ = o.from_;
    to_ = o.to_;
    o.head_.clear();
    o.from_ = o.to_ = 0;
    return *this;
  }

  // The boxes as one owned vector (the whole shared range), in a storage
  // this list alone holds; what was summed over them is forgotten.
  auto& own() {
    const bool sole = shared_ && shared_.use_count() == 1;
    // The boxes may change: what was summed over them no longer holds.
    if (sole) shared_->forget_sums();
    if (head_.empty() && sole && from_ == 0 && to_ == shared_->items.size()) {
      // The storage may grow: counted starts would no longer fit it.
      shared_->tracking = ShareTracking::Undecided;
      if (ReleaseCounts* counts = shared_->release_counts_if_any()) {
        counts->starts.clear();
        counts->released = 0;
      }
      return shared_->items;
    }
    std::vector<FlowableBox> all = head_.take();
    all.reserve(all.size() + (to_ - from_));
    for (size_t i = from_; i < to_; ++i)
      all.push_back(sole ? std::move(shared_->items[i]) : clone_of(shared_->items[i]));
    leave_shared();
    shared_ = std::make_shared<Storage>();
    shared_->items = std::move(all);
    from_ = 0;
    to_ = shared_->items.size();
    return shared_->items;
  }

  // Counts this list's start in a storage it now shares with `creator`.
  void enter_shared(const SharedChildRange& creator) {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    Storage& s = *shared_;
    if (s.tracking == ShareTracking::Undecided) {
      // Shared for the first time: the creator is the only other list that
      // holds it. A storage of one box keeps it: a rest never starts after
      // it while the box is still to place. From two boxes on the first may
      // be a long one (a wrapper holding the document, a footer after it),
      // whose children a lazy pagination lays out as the pages come: it
      // goes once placed.
      const bool track = s.items.size() >= 2 && shared_.use_count() == 2 && creator.shared_ == shared_;
      s.tracking = track ? ShareTracking::Tracked : ShareTracking::Untracked;
      if (track) {
        ReleaseCounts& counts = s.release_counts();
        counts.starts.assign(s.items.size() + 1, 0);
        ++counts.starts[creator.from_];
      }
    }
    if (s.tracking == ShareTracking::Tracked) ++s.release_counts_if_any()->starts[from_];
  }

  // Takes this list's start off its storage's counts (before the list lets
  // the storage go), releasing the boxes no list reaches any more.
  void leave_shared() noexcept {
    if (!shared_) return;
    std::vector<FlowableBox> gone;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->tracking != ShareTracking::Tracked) return;
      ReleaseCounts* counts = shared_->release_counts_if_any();
      if (!counts) return;
      ReleaseCounts& s = *counts;
      auto& items = shared_->items;
      if (from_ >= s.starts.size() || s.starts[from_] == 0) return;
      --s.starts[from_];
      // The boxes before the first start still counted go; when the last
      // list goes, the storage goes with it.
      if (s.starts[from_] != 0 || shared_.use_count() == 1) return;
      size_t r = s.released;
      while (r < items.size() && s.starts[r] == 0) ++r;
      try {
        gone.reserve(r - s.released);
      } catch (...) {
        return;  // kept: releasing is only a saving
      }
      for (size_t i = s.released; i < r; ++i) gone.push_back(std::move(items[i]));
      s.released = r;
    }
    // Dropped outside the lock: a box may hold lists of its own.
  }

  static FlowableBox clone_of(const FlowableBox& b) { return b ? b->clone_box() : nullptr; }

  HeadBoxes head_;
  std::shared_ptr<Storage> shared_;
  // The shared range [from_, to_): a storage holds fewer than 2^32 boxes
  // (ChildBoxes refuses more), and every container keeps a range.
  uint32_t from_ = 0, to_ = 0;
};

}  // namespace miraloten::layout
