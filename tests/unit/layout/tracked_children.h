// Children that record when they are laid out and how many laid-out ones are
// still alive, for tests that a pagination holds about a page of content at
// a time; and the reading of what they drew, page by page.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "layout/core/paginate.h"

namespace miraloten::layout::tracked {

using namespace testing;

// Which children are laid out and which are still alive, shared by the
// children and their copies.
struct Ledger {
  std::vector<char> laid_out;  // not vector<bool>: read at every wrap
  std::vector<int> alive;
  // Children laid out and still held somewhere, kept as they change: a
  // count over the whole ledger at every draw made long tests quadratic.
  size_t held_now = 0;
  size_t held() const { return held_now; }
  size_t add() {
    laid_out.push_back(false);
    alive.push_back(0);
    return laid_out.size() - 1;
  }
  void mark_laid_out(size_t i) {
    if (!laid_out[i] && alive[i] > 0) ++held_now;
    laid_out[i] = true;
  }
  void retain(size_t i) {
    if (alive[i]++ == 0 && laid_out[i]) ++held_now;
  }
  void release(size_t i) {
    if (--alive[i] == 0 && laid_out[i]) --held_now;
  }
};

struct TrackedKid final : Flowable {
  size_t index;
  Pt h;
  BreakHints hints;
  std::shared_ptr<Ledger> ledger;
  // A new child at the ledger's end.
  TrackedKid(Pt height, std::shared_ptr<Ledger> l) : TrackedKid(l->add(), height, l) {}
  // Child `i` of a ledger already sized.
  TrackedKid(size_t i, Pt height, std::shared_ptr<Ledger> l) : index(i), h(height), ledger(std::move(l)) {
    ledger->retain(index);
  }
  TrackedKid(const TrackedKid& o) : Flowable(o), index(o.index), h(o.h), hints(o.hints), ledger(o.ledger) {
    ledger->retain(index);
  }
  ~TrackedKid() override { ledger->release(index); }
  FlowableBox clone_box() const override { return std::make_unique<TrackedKid>(*this); }
  Size wrap(Pt aw, Pt) const override {
    ledger->mark_laid_out(index);
    return {aw, h};
  }
  BreakHints break_hints() const override { return hints; }
  bool stacks_forward(Pt) const override { return true; }
  // Where it is drawn, and how many children are held then.
  void draw(Canvas& c, Pt x, Pt y, Pt, Pt) const override {
    c.meta("tracked", std::to_string(index) + "@" + std::to_string(x.to_milli()) + "," +
                          std::to_string(y.to_milli()) + " held " + std::to_string(ledger->held()));
  }
  std::string_view type_name() const override { return "TrackedKid"; }
};

struct Pagination {
  std::vector<std::vector<std::string>> pages;  // "index@x,y" per page
  size_t most_held = 0, first_held = 0, children = 0;
};

// Paginates `story` on pages of one `w` x `h` frame, lazily or eagerly.
inline Pagination paginate_tracked(FlowableBox story, const std::shared_ptr<Ledger>& ledger, double w, double h,
                                   bool lazy) {
  PaginationInput in;
  in.templates = {page_template(canvas::template_kind::DEFAULT, "any", {rect(0, 0, w, h)})};
  in.story.push_back(std::move(story));
  in.exact_wrapped_heights = !lazy;
  auto r = paginate_frames(std::move(in));
  Pagination out;
  out.children = ledger->laid_out.size();
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return out;
  }
  bool first = true;
  for (const auto& page : metas(r.value().document, "tracked")) {
    auto& p = out.pages.emplace_back();
    for (const std::string& v : page) {
      const size_t cut = v.find(" held ");
      p.push_back(v.substr(0, cut));
      const size_t held = std::stoul(v.substr(cut + 6));
      out.most_held = std::max(out.most_held, held);
      if (first) out.first_held = held, first = false;
    }
  }
  return out;
}

}  // namespace miraloten::layout::tracked
