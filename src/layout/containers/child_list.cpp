/*
 * Answers questions about the shared boxes of a child list and keeps the results in the storage
 * that the lists share. Work is done once for the whole storage, under its lock, and each list
 * then cuts out its own range [from_, to_), with the head boxes counted before it. Stacking
 * answers travel differently: they are copied out, filled in without the lock, and written back
 * when the copy is destroyed.
 */
#include "layout/containers/child_list.h"

#include <algorithm>

namespace miraloten::layout {

std::vector<FlowableBox> ChildList::clone_items() const {
  std::vector<FlowableBox> out;
  out.reserve(size());
  for (const FlowableBox& b : *this) out.push_back(clone_of(b));
  return out;
}

ChildList::Answers ChildList::answers(int64_t key_width, int64_t key_height) const {
  Answers a;
  if (!shared_) return a;
  std::lock_guard lock(shared_->mutex);
  ChildStorage::Extra& s = shared_->more();
  // One size is kept at a time, so asking at another size discards the answers of the last one.
  if (s.key_width != key_width || s.key_height != key_height || s.answers.size() != shared_->items.size()) {
    s.answers.assign(shared_->items.size(), StackingAnswers{});
    s.key_width = key_width;
    s.key_height = key_height;
  }
  // A plain pointer that owns nothing: the storage must outlive the returned object, whose
  // destructor locks it.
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
  std::lock_guard lock(storage_->mutex);
  if (!storage_->extra) return;  // forgotten meanwhile
  ChildStorage::Extra& s = *storage_->extra;
  // Another size asked in between: these answers are no longer the kept ones.
  if (s.key_width != key_width_ || s.key_height != key_height_ || from_ + local_.size() > s.answers.size()) return;
  // Entries nobody filled in are skipped, so they do not wipe out answers another holder wrote
  // back meanwhile.
  for (size_t j = 0; j < local_.size(); ++j)
    if (local_[j].known || local_[j].has_hints) s.answers[from_ + j] = std::move(local_[j]);
}

std::vector<size_t> ChildList::out_of_flow_positions() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < head_.size(); ++i)
    if (head_[i]->is_out_of_flow()) out.push_back(i);
  if (!shared_ || from_ == to_) return out;
  std::lock_guard lock(shared_->mutex);
  const ChildBoxes& items = shared_->items;
  std::vector<size_t>& found = shared_->more().out_of_flow;
  if (!shared_->out_of_flow_known) {
    found.clear();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] && items[i]->is_out_of_flow()) found.push_back(i);
    shared_->out_of_flow_known = true;
  }
  const auto first = std::lower_bound(found.begin(), found.end(), from_);
  // Storage indexes become list positions: with 2 head boxes and from_ 5, item 7 is position 4.
  for (auto it = first; it != found.end() && *it < to_; ++it) out.push_back(head_.size() + (*it - from_));
  return out;
}

bool ChildList::shared_has_footnotes() const {
  if (!shared_ || from_ == to_) return false;
  // Counted under the lock, as boxes before every list's start may be let
  // go meanwhile (those count as holding none).
  std::lock_guard lock(shared_->mutex);
  ChildStorage::Extra& extra = shared_->more();
  // The counts run from the first item, so a difference between the two ends means a box with
  // footnotes lies in the range.
  if (extra.noted.size() == shared_->items.size() + 1) return extra.noted[to_] != extra.noted[from_];
  std::vector<uint32_t> noted(shared_->items.size() + 1, 0);
  for (size_t i = 0; i < shared_->items.size(); ++i)
    noted[i + 1] = noted[i] + (!shared_->items[i] || shared_->items[i]->footnotes().empty() ? 0 : 1);
  const bool out = noted[to_] != noted[from_];
  extra.noted = std::move(noted);
  return out;
}

}  // namespace miraloten::layout
