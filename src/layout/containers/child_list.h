// The children of a block container (see shared_child_range.h), with the
// stacking answers and sums kept per shared storage.
//
// Reading never copies. Mutable access (non-const iteration, indexing,
// push_back, ...) first gives the list sole ownership of its boxes, cloning
// the shared ones, so a change never reaches another container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/boxed_optional.h"
#include "layout/core/shared_child_range.h"
#include "layout/core/word_lock.h"
#include "layout/core/flowable.h"

namespace miraloten::layout {

// What the container's stacking pass asks of one child at one content
// width and available height, in the order it asks. Kept per shared child,
// so packed: flags in bits, a float's placement in the size (a float is
// asked nothing else) and the rare break hints (a page name, orphans or
// widows other than 2) boxed.
struct StackingAnswers {
  Size size;                     // the float's width and height when `floats`
  Pt margin_top, margin_bottom;  // when `has_margins`
  core::BoxedOptional<BreakHints> odd_hints;  // the hints, when not plain
  BreakInside break_inside = BreakInside::Auto;
  BreakBetween break_before = BreakBetween::Auto;
  BreakBetween break_after = BreakBetween::Auto;
  uint8_t clear_side = 0;  // when `has_clear`
  FloatSide float_side = FloatSide::Left;  // when `floats`
  bool known : 1 = false;
  bool floats : 1 = false;
  bool out_of_flow : 1 = false;
  bool has_clear : 1 = false;
  bool has_margins : 1 = false;
  bool has_hints : 1 = false;

  std::optional<FloatPlacement> float_placement() const {
    if (!floats) return std::nullopt;
    return FloatPlacement{float_side, size.width, size.height};
  }
  void set_float_placement(const std::optional<FloatPlacement>& v) {
    floats = v.has_value();
    if (!v) return;
    float_side = v->side;
    size = Size{v->width, v->height};
  }

  std::optional<uint8_t> clear() const { return has_clear ? std::optional<uint8_t>(clear_side) : std::nullopt; }
  void set_clear(std::optional<uint8_t> v) {
    has_clear = v.has_value();
    clear_side = v.value_or(0);
  }
  std::optional<std::pair<Pt, Pt>> margins() const {
    if (!has_margins) return std::nullopt;
    return std::pair<Pt, Pt>(margin_top, margin_bottom);
  }
  void set_margins(const std::optional<std::pair<Pt, Pt>>& v) {
    has_margins = v.has_value();
    if (v) margin_top = v->first, margin_bottom = v->second;
  }
  BreakHints hints() const {
    if (odd_hints) return *odd_hints;
    BreakHints h;
    h.break_inside = break_inside;
    h.break_before = break_before;
    h.break_after = break_after;
    return h;
  }
  void set_hints(const BreakHints& h) {
    has_hints = true;
    const BreakHints plain;
    if (h.page_name || h.orphans != plain.orphans || h.widows != plain.widows) {
      odd_hints = h;
      return;
    }
    odd_hints = std::nullopt;
    break_inside = h.break_inside;
    break_before = h.break_before;
    break_after = h.break_after;
  }
};

// Stacking a run of shared boxes at one size, summed from the first box, for
// boxes that are all in flow and clear nothing: a later run of the same boxes
// (the rest of a split, page after page) then stacks in time of the boxes
// before it, not of every box it holds.
struct StackSummary {
  int64_t key_width = INT64_MIN, key_height = INT64_MIN;
  // irregular[i]: boxes in [0, i) that float, are out of flow or clear; a
  // run holding one stacks box by box.
  std::vector<uint32_t> irregular;
  // False when the sums could leave the range of a length.
  bool bounded = false;
  std::vector<Size> sizes;
  std::vector<std::optional<std::pair<Pt, Pt>>> margins;
  // extent[i]: the height of boxes [0, i) stacked, each box's top margin
  // collapsed with the bottom margin of the box before it (raw units).
  std::vector<int64_t> extent;
  // forced_after[i]: boxes in [0, i) with a forced break after them;
  // break_pairs[i]: boxes k in [1, i) with a forced break before them or a
  // page name other than box k - 1's.
  std::vector<uint32_t> forced_after, break_pairs;

  // Summed so far: boxes [0, built) (all of them once `built` is the
  // count). A lazy pagination extends the sums as far as a page needs;
  // every other reader takes them complete.
  size_t built = 0;
  __int128 magnitude = 0;  // of the terms summed so far
  std::optional<PageKey> prev_page_name;
  // Read without laying out, once: whether a box of the list floats, is out
  // of flow or clears, and the end of the last box that may not stack
  // forward (see Flowable::stacks_forward): past it, the height summed so
  // far is a lower bound of the whole.
  bool scanned = false;
  bool scan_irregular = false;
  size_t backward_end = 0;
};

// The boxes of a storage, indexed like a vector: one box (what most
// containers hold) is kept in place, more in a buffer of their own, so a
// container of one child allocates nothing for its list.
class ChildBoxes {
 public:
  ChildBoxes() noexcept { new (&one_) FlowableBox(); }
  ChildBoxes(const ChildBoxes&) = delete;
  ChildBoxes& operator=(const ChildBoxes&) = delete;
  ~ChildBoxes() { release(); }
  // Takes the boxes over, in order.
  ChildBoxes& operator=(std::vector<FlowableBox>&& boxes) {
    clear();
    if (boxes.size() > 1) reserve(boxes.size());
    for (FlowableBox& b : boxes) data()[size_++] = std::move(b);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  FlowableBox* data() { return spilled() ? heap_ : &one_; }
  const FlowableBox* data() const { return spilled() ? heap_ : &one_; }
  FlowableBox& operator[](size_t i) { return data()[i]; }
  const FlowableBox& operator[](size_t i) const { return data()[i]; }
  FlowableBox* begin() { return data(); }
  FlowableBox* end() { return data() + size_; }
  const FlowableBox* begin() const { return data(); }
  const FlowableBox* end() const { return data() + size_; }
  FlowableBox& front() { return data()[0]; }
  FlowableBox& back() { return data()[size_ - 1]; }

  void reserve(size_t n) {
    if (n <= cap_) return;
    if (n > UINT32_MAX) throw std::length_error("ChildBoxes::reserve");
    FlowableBox* fresh = new FlowableBox[n];
    FlowableBox* old = data();
    for (size_t i = 0; i < size_; ++i) fresh[i] = std::move(old[i]);
    release();
    heap_ = fresh;
    cap_ = static_cast<uint32_t>(n);
  }
  void push_back(FlowableBox box) {
    if (size_ == cap_) reserve(size_t(cap_) * 2);
    data()[size_++] = std::move(box);
  }
  // Empty, with the one place in the record again.
  void clear() {
    release();
    new (&one_) FlowableBox();
    cap_ = 1;
    size_ = 0;
  }

 private:
  bool spilled() const { return cap_ > 1; }
  // Drops the boxes and the buffer; the caller sets the place anew.
  void release() noexcept {
    if (spilled())
      delete[] heap_;
    else
      one_.~FlowableBox();
  }

  union {
    FlowableBox one_;   // cap_ == 1
    FlowableBox* heap_;  // cap_ > 1, from new[]
  };
  uint32_t size_ = 0, cap_ = 1;
};

// Boxes shared by lists, with the stacking answers of each box at the last
// size asked: the rests of a split ask again of the same boxes at the same
// size, page after page. A long story holds one storage per box with
// children, most of them waiting for their page: what only layout fills is
// made on first use, so a storage not yet laid out is its boxes, a lock and
// a pointer.
struct ChildStorage {
  ChildBoxes items;
  WordLock mutex;
  ShareTracking tracking = ShareTracking::Undecided;
  bool out_of_flow_known = false;
  // What layout and long or split runs of boxes fill, made on first use.
  struct Extra {
    int64_t key_width = INT64_MIN, key_height = INT64_MIN;
    std::vector<StackingAnswers> answers;
    // Indexes of the out-of-flow items, found once (`out_of_flow_known`).
    std::vector<size_t> out_of_flow;
    std::shared_ptr<StackSummary> summary;
    // noted[i]: items in [0, i) that hold footnotes, counted once.
    std::vector<uint32_t> noted;
    ReleaseCounts counts;
  };
  std::unique_ptr<Extra> extra;

  Extra& more() {
    if (!extra) extra = std::make_unique<Extra>();
    return *extra;
  }
  // For SharedChildRange.
  ReleaseCounts& release_counts() { return more().counts; }
  ReleaseCounts* release_counts_if_any() { return extra ? &extra->counts : nullptr; }
  void forget_sums() {
    out_of_flow_known = false;
    if (extra) {
      extra->answers.clear();
      extra->key_width = extra->key_height = INT64_MIN;
      extra->out_of_flow.clear();
      extra->summary.reset();
      extra->noted.clear();
    }
  }
};

class ChildList : public SharedChildRange<ChildList, ChildStorage> {
 public:
  // Items read-only while more than one list holds them.
  using SharedItems = std::shared_ptr<ChildStorage>;

  // The stacking answers of the shared boxes at one size: a copy taken under
  // the storage's lock, filled in while children are asked (without the
  // lock, so deep trees hold no chain of locks) and written back, under the
  // lock, when it goes, if the storage still keeps that size.
  class Answers {
   public:
    Answers() = default;
    Answers(Answers&& o) noexcept
        : storage_(std::exchange(o.storage_, nullptr)), head_(o.head_), from_(o.from_),
          key_width_(o.key_width_), key_height_(o.key_height_), local_(std::move(o.local_)) {}
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;
    Answers& operator=(Answers&&) = delete;
    ~Answers();

    // The answers of child i, none for a head box (asked each time).
    StackingAnswers* at(size_t i) {
      if (!storage_ || i < head_) return nullptr;
      return &local_[i - head_];
    }

   private:
    friend class ChildList;
    ChildStorage* storage_ = nullptr;
    size_t head_ = 0, from_ = 0;
    int64_t key_width_ = 0, key_height_ = 0;
    std::vector<StackingAnswers> local_;
  };
  Answers answers(int64_t key_width, int64_t key_height) const;

  // Index-based iterator over the head, then the shared range.
  template <typename List, typename Ref>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = FlowableBox;
    using difference_type = std::ptrdiff_t;
    using pointer = std::remove_reference_t<Ref>*;
    using reference = Ref;
    Iter() = default;
    Iter(List* list, size_t i) : list_(list), i_(i) {}
    Ref operator*() const { return (*list_)[i_]; }
    pointer operator->() const { return &(*list_)[i_]; }
    Ref operator[](difference_type n) const { return (*list_)[i_ + n]; }
    Iter& operator++() { ++i_; return *this; }
    Iter operator++(int) { Iter t = *this; ++i_; return t; }
    Iter& operator--() { --i_; return *this; }
    Iter operator--(int) { Iter t = *this; --i_; return t; }
    Iter& operator+=(difference_type n) { i_ += n; return *this; }
    Iter& operator-=(difference_type n) { i_ -= n; return *this; }
    Iter operator+(difference_type n) const { return Iter(list_, i_ + n); }
    friend Iter operator+(difference_type n, Iter it) { return it + n; }
    Iter operator-(difference_type n) const { return Iter(list_, i_ - n); }
    difference_type operator-(const Iter& o) const { return difference_type(i_) - difference_type(o.i_); }
    bool operator==(const Iter& o) const { return i_ == o.i_; }
    auto operator<=>(const Iter& o) const { return i_ <=> o.i_; }

   private:
    List* list_ = nullptr;
    size_t i_ = 0;
  };
  using const_iterator = Iter<const ChildList, const FlowableBox&>;
  using iterator = Iter<ChildList, FlowableBox&>;

  ChildList() = default;
  ChildList(std::vector<FlowableBox> items)  // NOLINT: implicit, so containers are built from vectors
      : SharedChildRange(std::move(items)) {}
  ChildList& operator=(std::vector<FlowableBox> items) { return *this = ChildList(std::move(items)); }

  const FlowableBox& at(size_t i) const {
    if (i >= size()) throw std::out_of_range("ChildList::at");
    return (*this)[i];
  }
  const FlowableBox& front() const { return (*this)[0]; }
  const FlowableBox& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // The boxes [from, size()) as a list sharing them with this one (boxes
  // of the head are cloned).
  ChildList shared_tail(size_t from) const { return slice(from, size()); }
  // Positions of the out-of-flow boxes, in order (the shared ones looked up
  // once per shared list).
  std::vector<size_t> out_of_flow_positions() const;
  // The summary of the shared boxes at one size (built by `build` from all
  // the shared boxes when missing).
  // `extend(summary, items)` sums the boxes from `summary.built` on (to the
  // end); `start(items)` makes an empty summary at this size.
  template <typename Start, typename Extend>
  std::shared_ptr<const StackSummary> stack_summary(int64_t key_width, int64_t key_height, Start&& start,
                                                    Extend&& extend) const {
    return with_stack_summary(key_width, key_height, std::forward<Start>(start),
                              [&](StackSummary& s, const ChildBoxes& items) {
                                if (s.built < items.size()) extend(s, items);
                                return true;
                              })
        .first;
  }
  // Runs `fn(summary, items)` under the lock on the summary at this size
  // (started when missing), which it may extend part of the way. Built
  // under the lock: boxes before every list's start may be let go
  // meanwhile (taken, null, as plain boxes of no size; the sums of a list
  // never reach before its start). Readers outside the lock read only
  // what was summed before they got the summary.
  template <typename Start, typename Fn>
  auto with_stack_summary(int64_t key_width, int64_t key_height, Start&& start, Fn&& fn) const
      -> std::pair<std::shared_ptr<const StackSummary>, decltype(fn(std::declval<StackSummary&>(),
                                                                    std::declval<const ChildBoxes&>()))> {
    if (!shared_) return {nullptr, {}};
    std::lock_guard lock(shared_->mutex);
    ChildStorage::Extra& extra = shared_->more();
    auto& s = extra.summary;
    if (!s || s->key_width != key_width || s->key_height != key_height) s = start(std::as_const(shared_->items));
    auto out = fn(*s, std::as_const(shared_->items));
    return {s, std::move(out)};
  }
  // Whether a shared box of this list holds footnotes.
  bool shared_has_footnotes() const;
  // Plain copies of every box (each through its `clone_box`).
  std::vector<FlowableBox> clone_items() const;

  // --- mutable access: sole ownership first
  using SharedChildRange::operator[];
  FlowableBox& operator[](size_t i) { return own()[i]; }
  FlowableBox& front() { return own().front(); }
  FlowableBox& back() { return own().back(); }
  iterator begin() { own(); return iterator(this, 0); }
  iterator end() { own(); return iterator(this, size()); }
  void push_back(FlowableBox box) {
    own().push_back(std::move(box));
    to_ = shared_->items.size();
  }
  void reserve(size_t n) { own().reserve(n); }
};

}  // namespace miraloten::layout
