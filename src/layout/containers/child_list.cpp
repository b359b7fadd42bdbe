#include "layout/containers/child_list.h"

#include <algorithm>

namespace miraloten::layout {

namespace {
FlowableBox clone_of(const FlowableBox& b) { return b ? b->clone_box() : nullptr; }
}  // namespace

ChildList::ChildList(std::vector<FlowableBox> items) {
  if (items.empty()) return;
  to_ = items.size();
  shared_ = std::make_shared<ChildStorage>();
  shared_->items = std::move(items);
}

namespace {
// A storage of one box keeps it: a rest never starts after it while the
// box is still to place. From two boxes on the first may be a long one (a
// wrapper holding the document, a footer after it), whose children a lazy
// pagination lays out as the pages come: it goes once placed.
constexpr size_t kMinTrackedItems = 2;
}  // namespace

void ChildList::enter_shared(const ChildList& creator) {
  if (!shared_) return;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  ChildStorage& s = *shared_;
  if (s.tracking == ChildStorage::Tracking::Undecided) {
    // Shared for the first time: the creator is the only other list that
    // holds it.
    const bool track = s.items.size() >= kMinTrackedItems && shared_.use_count() == 2 && creator.shared_ == shared_;
    s.tracking = track ? ChildStorage::Tracking::Tracked : ChildStorage::Tracking::Untracked;
    if (track) {
      s.more().starts.assign(s.items.size() + 1, 0);
      ++s.extra->starts[creator.from_];
    }
  }
  if (s.tracking == ChildStorage::Tracking::Tracked) ++s.extra->starts[from_];
}

void ChildList::leave_shared() noexcept {
  if (!shared_) return;
  std::vector<FlowableBox> gone;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->tracking != ChildStorage::Tracking::Tracked || !shared_->extra) return;
    ChildStorage::Extra& s = *shared_->extra;
    std::vector<FlowableBox>& items = shared_->items;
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
  // Dropped outside the lock: a box may hold containers of its own.
}

ChildList::ChildList(std::vector<FlowableBox> head, SharedItems shared, size_t from, size_t to)
    : head_(std::move(head)), shared_(std::move(shared)), from_(from), to_(to) {}

ChildList::ChildList(const ChildList& other) : shared_(other.shared_), from_(other.from_), to_(other.to_) {
  head_.reserve(other.head_.size());
  for (const FlowableBox& b : other.head_) head_.push_back(clone_of(b));
  enter_shared(other);
}

ChildList::~ChildList() { leave_shared(); }

ChildList& ChildList::operator=(const ChildList& other) {
  if (this != &other) *this = ChildList(other);
  return *this;
}

ChildList& ChildList::operator=(ChildList&& other) noexcept {
  if (this == &other) return *this;
  leave_shared();
  head_ = std::move(other.head_);
  shared_ = std::move(other.shared_);
  from_ = other.from_;
  to_ = other.to_;
  other.head_.clear();
  other.from_ = other.to_ = 0;
  return *this;
}

ChildList& ChildList::operator=(std::vector<FlowableBox> items) { return *this = ChildList(std::move(items)); }

ChildList ChildList::shared_tail(size_t from) const {
  from = std::min(from, size());
  std::vector<FlowableBox> head;
  size_t start = from_;
  if (from >= head_.size()) {
    start = from_ + (from - head_.size());
  } else {
    head.reserve(head_.size() - from);
    for (size_t i = from; i < head_.size(); ++i) head.push_back(clone_of(head_[i]));
  }
  // An empty range holds no boxes: the tail keeps no storage alive, so
  // that a box placed whole (and what it holds) goes with its last holder.
  if (start >= to_) return ChildList(std::move(head), nullptr, 0, 0);
  ChildList tail(std::move(head), shared_, start, to_);
  tail.enter_shared(*this);
  return tail;
}

std::vector<FlowableBox> ChildList::clone_items() const {
  std::vector<FlowableBox> out;
  out.reserve(size());
  for (const FlowableBox& b : *this) out.push_back(clone_of(b));
  return out;
}

void ChildList::prepend(std::vector<FlowableBox> boxes) {
  if (boxes.empty()) return;
  for (FlowableBox& b : head_) boxes.push_back(std::move(b));
  head_ = std::move(boxes);
}

void ChildList::clear() {
  head_.clear();
  leave_shared();
  shared_.reset();
  from_ = to_ = 0;
}

ChildList::Answers ChildList::answers(int64_t key_width, int64_t key_height) const {
  Answers a;
  if (!shared_) return a;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  ChildStorage& s = *shared_;
  if (s.key_width != key_width || s.key_height != key_height || s.answers.size() != s.items.size()) {
    s.answers.assign(s.items.size(), StackingAnswers{});
    s.key_width = key_width;
    s.key_height = key_height;
  }
  a.storage_ = shared_.get();
  a.head_ = head_.size();
  a.from_ = from_;
  a.key_width_ = key_width;
  a.key_height_ = key_height;
  a.local_.assign(s.answers.begin() + std::ptrdiff_t(from_), s.answers.begin() + std::ptrdiff_t(to_));
  return a;
}

ChildList::Answers::~Answers() {
  if (!storage_) return;
  std::lock_guard<std::mutex> lock(storage_->mutex);
  ChildStorage& s = *storage_;
  // Another size asked in between: these answers are no longer the kept ones.
  if (s.key_width != key_width_ || s.key_height != key_height_ || from_ + local_.size() > s.answers.size()) return;
  for (size_t j = 0; j < local_.size(); ++j)
    if (local_[j].known || local_[j].has_hints) s.answers[from_ + j] = std::move(local_[j]);
}

std::vector<size_t> ChildList::out_of_flow_positions() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < head_.size(); ++i)
    if (head_[i]->is_out_of_flow()) out.push_back(i);
  if (!shared_ || from_ == to_) return out;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const std::vector<FlowableBox>& items = shared_->items;
  std::vector<size_t>& found = shared_->out_of_flow;
  if (!shared_->out_of_flow_known) {
    found.clear();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] && items[i]->is_out_of_flow()) found.push_back(i);
    shared_->out_of_flow_known = true;
  }
  const auto first = std::lower_bound(found.begin(), found.end(), from_);
  for (auto it = first; it != found.end() && *it < to_; ++it) out.push_back(head_.size() + (*it - from_));
  return out;
}

bool ChildList::shared_has_footnotes() const {
  if (!shared_ || from_ == to_) return false;
  // Counted under the lock, as boxes before every list's start may be let
  // go meanwhile (those count as holding none).
  std::lock_guard<std::mutex> lock(shared_->mutex);
  ChildStorage::Extra& extra = shared_->more();
  if (extra.noted.size() == shared_->items.size() + 1) return extra.noted[to_] != extra.noted[from_];
  std::vector<uint32_t> noted(shared_->items.size() + 1, 0);
  for (size_t i = 0; i < shared_->items.size(); ++i)
    noted[i + 1] = noted[i] + (!shared_->items[i] || shared_->items[i]->footnotes().empty() ? 0 : 1);
  const bool out = noted[to_] != noted[from_];
  extra.noted = std::move(noted);
  return out;
}

std::vector<FlowableBox>& ChildList::own() {
  const bool sole = shared_ && shared_.use_count() == 1;
  if (sole) {
    // The boxes may change: what was answered of them no longer holds.
    shared_->answers.clear();
    shared_->key_width = shared_->key_height = INT64_MIN;
    shared_->out_of_flow.clear();
    shared_->out_of_flow_known = false;
    if (ChildStorage::Extra* extra = shared_->extra.get()) {
      extra->summary.reset();
      extra->noted.clear();
    }
  }
  if (head_.empty() && sole && from_ == 0 && to_ == shared_->items.size()) {
    // The storage may grow: counted starts would no longer fit it.
    shared_->tracking = ChildStorage::Tracking::Undecided;
    if (ChildStorage::Extra* extra = shared_->extra.get()) {
      extra->starts.clear();
      extra->released = 0;
    }
    return shared_->items;
  }
  std::vector<FlowableBox> all = std::move(head_);
  head_.clear();
  all.reserve(all.size() + (to_ - from_));
  for (size_t i = from_; i < to_; ++i)
    all.push_back(sole ? std::move(shared_->items[i]) : clone_of(shared_->items[i]));
  leave_shared();
  shared_ = std::make_shared<ChildStorage>();
  shared_->items = std::move(all);
  from_ = 0;
  to_ = shared_->items.size();
  return shared_->items;
}

}  // namespace miraloten::layout
