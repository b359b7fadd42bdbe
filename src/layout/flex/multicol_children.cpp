// The sums over the shared children of a multi-column box, taken as far
// as a question needs them.
#include <algorithm>

#include "layout/flex/multicol.h"
#include "layout/flex/multicol_sums.h"

namespace miraloten::layout {

namespace {
bool forced_between(const Flowable& before, const Flowable& after) {
  return is_forced_break(after.break_hints().break_before) || is_forced_break(before.break_hints().break_after);
}
}  // namespace

std::optional<size_t> ColumnChildren::first_forced_pair() const {
  const size_t n = size(), h = head_.size();
  for (size_t i = 1; i < n && i <= h; ++i) {
    if (forced_between(*(*this)[i - 1], *(*this)[i])) return i;
  }
  if (!shared_ || to_ - from_ < 2) return std::nullopt;
  std::shared_ptr<const std::vector<uint32_t>> pairs;
  {
    // Read under the lock: boxes before every list's start may be let go
    // meanwhile (null: no list's range holds a pair ending at them).
    std::lock_guard lock(shared_->mutex);
    if (!shared_->forced_pairs) {
      const auto& items = shared_->items;
      auto fresh = std::make_shared<std::vector<uint32_t>>(items.size() + 1, 0);
      for (size_t i = 1; i <= items.size(); ++i) {
        const bool pair = i >= 2 && items[i - 2] && items[i - 1] && forced_between(*items[i - 2], *items[i - 1]);
        (*fresh)[i] = (*fresh)[i - 1] + (pair ? 1 : 0);
      }
      // (*fresh)[i] counts the pairs (j - 1, j) with j < i.
      shared_->forced_pairs = std::move(fresh);
    }
    pairs = shared_->forced_pairs;
  }
  // Shared positions j in (from_, to_) with a forced break before them.
  const auto& p = *pairs;
  if (p[to_] == p[from_ + 1]) return std::nullopt;
  const auto it = std::upper_bound(p.begin() + static_cast<std::ptrdiff_t>(from_ + 1),
                                   p.begin() + static_cast<std::ptrdiff_t>(to_ + 1), p[from_ + 1]);
  const size_t j = static_cast<size_t>(it - p.begin()) - 1;  // the pair ending at item j
  return h + (j - from_);
}

std::vector<FootnoteRequest> ColumnChildren::footnotes() const {
  std::vector<FootnoteRequest> out;
  auto take = [&out](const Flowable& box) {
    for (FootnoteRequest& r : box.footnotes()) out.push_back(std::move(r));
  };
  for (const FlowableBox& b : head_)
    if (b) take(*b);
  if (!shared_ || from_ == to_) return out;
  std::shared_ptr<const std::vector<uint32_t>> noted;
  {
    // Found under the lock: boxes before every list's start may be let go
    // meanwhile (null: they carry none).
    std::lock_guard lock(shared_->mutex);
    if (!shared_->noted) {
      auto fresh = std::make_shared<std::vector<uint32_t>>();
      const auto& items = shared_->items;
      for (size_t i = 0; i < items.size(); ++i)
        if (items[i] && !items[i]->footnotes().empty()) fresh->push_back(static_cast<uint32_t>(i));
      shared_->noted = std::move(fresh);
    }
    noted = shared_->noted;
  }
  for (auto it = std::lower_bound(noted->begin(), noted->end(), from_); it != noted->end() && *it < to_; ++it)
    take(*shared_->items[*it]);
  return out;
}

std::shared_ptr<const ColumnChildStorage::Heights> ColumnChildren::shared_heights(Pt w, Pt h) const {
  if (!shared_) return nullptr;
  const int64_t kw = w.to_milli(), kh = h.to_milli();
  // Summed under the lock: boxes before every list's start may be let go
  // meanwhile (null, of no height; no list's sums reach before its start).
  std::lock_guard lock(shared_->mutex);
  for (const auto& e : shared_->heights) {
    if (e->key_width == kw && e->key_height == kh) return e;
  }
  auto fresh = std::make_shared<ColumnChildStorage::Heights>();
  fresh->key_width = kw;
  fresh->key_height = kh;
  const auto& items = shared_->items;
  const size_t n = items.size();
  fresh->prefix.assign(n + 1, 0);
  fresh->filled.assign(n + 1, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const int64_t e = items[i] ? nonneg_pt(items[i]->wrap(w, h).height).to_milli() : 0;
    fresh->prefix[i + 1] = add_sat(fresh->prefix[i], e);
  }
  for (size_t i = n; i-- > 0;) {
    fresh->filled[i] = fresh->prefix[i + 1] > fresh->prefix[i] ? static_cast<uint32_t>(i) : fresh->filled[i + 1];
  }
  auto& list = shared_->heights;
  list.insert(list.begin(), fresh);
  if (list.size() > 4) list.pop_back();
  return fresh;
}

bool ColumnChildren::shared_sum_exceeds(Pt w, Pt h, int64_t base, int64_t threshold) const {
  if (base > threshold) return true;
  if (!shared_ || from_ >= to_) return false;
  const int64_t kw = w.to_milli(), kh = h.to_milli();
  // Summed under the lock: boxes before every list's start may be let go
  // meanwhile (none of them is summed for a list starting after them).
  std::lock_guard lock(shared_->mutex);
  const auto& items = shared_->items;
  auto& list = shared_->running;
  auto found = std::find_if(list.begin(), list.end(), [&](const ColumnChildStorage::RunningSums& e) {
    return e.key_width == kw && e.key_height == kh && e.prefix.size() == items.size() + 1;
  });
  if (found == list.end()) {
    ColumnChildStorage::RunningSums fresh;
    fresh.key_width = kw;
    fresh.key_height = kh;
    fresh.prefix.assign(items.size() + 1, 0);
    fresh.start = fresh.built = from_;
    if (list.size() >= 4) list.pop_back();
    list.insert(list.begin(), std::move(fresh));
  } else if (found != list.begin()) {
    std::rotate(list.begin(), found, found + 1);
  }
  ColumnChildStorage::RunningSums* r = &list.front();
  if (from_ < r->start || from_ > r->built) {
    // Not reached from the boxes summed so far: summed again from here.
    r->start = r->built = from_;
    r->prefix[from_] = 0;
  }
  const int64_t at = r->prefix[from_];
  auto passes = [&](size_t end) { return add_sat(base, r->prefix[end] - at) > threshold; };
  while (r->built < to_ && !passes(r->built)) {
    const size_t i = r->built;
    const int64_t e = items[i] ? nonneg_pt(items[i]->wrap(w, h).height).to_milli() : 0;
    r->prefix[i + 1] = add_sat(r->prefix[i], e);
    ++r->built;
  }
  return passes(std::min<size_t>(r->built, to_));
}

Pt ColumnChildren::trailing_space_bound(Pt w) const {
  auto space = [&](const Flowable& f) {
    const auto t = f.trailing_break_space(w);
    return t ? nonneg_pt(t->second).to_milli() : int64_t{0};
  };
  int64_t most = 0;
  for (const auto& box : head_) most = std::max(most, space(*box));
  if (!shared_) return Pt::from_milli(most);
  const int64_t kw = w.to_milli();
  std::lock_guard lock(shared_->mutex);
  if (!shared_->trailing_max || shared_->trailing_max->first != kw) {
    // Read from every box the storage still holds: a bound over more boxes
    // than the list's is still one.
    int64_t shared_most = 0;
    for (const auto& box : shared_->items) {
      if (box) shared_most = std::max(shared_most, space(*box));
    }
    shared_->trailing_max = std::pair{kw, shared_most};
  }
  return Pt::from_milli(std::max(most, shared_->trailing_max->second));
}

}  // namespace miraloten::layout
