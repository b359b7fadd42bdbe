#include "layout/core/paginate.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <tuple>
#include <utility>

#include "canvas/canvas.h"
#include "canvas/meta.h"
#include "layout/core/float_area.h"
#include "layout/core/pagination_events.h"
#include "layout/core/simple_flowables.h"

namespace miraloten::layout {

std::string LayoutError::to_string() const {
  if (kind == Kind::NoPageTemplate) return "no page template available";
  return "flowable cannot fit on any page: " + detail;
}

namespace {

// Splits in a row whose rest is not smaller than the rest before it, and
// pages in a row on which no frame can take anything, before pagination
// gives up on the flowable in hand.
constexpr uint32_t kStalledSplitLimit = 16;

std::string f32_text(Pt v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v.to_f32());
  return std::string(buf, r.ptr);
}

bool is_side_break(BreakBetween b) {
  return b == BreakBetween::Left || b == BreakBetween::Right || b == BreakBetween::Recto ||
         b == BreakBetween::Verso;
}
// Whether page n lies on the wrong side for a break of this kind.
bool wrong_side(BreakBetween b, uint64_t n) {
  if (b == BreakBetween::Right || b == BreakBetween::Recto) return n % 2 == 0;
  if (b == BreakBetween::Left || b == BreakBetween::Verso) return n % 2 == 1;
  return false;
}

uint64_t saturating_inc(uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

struct Current {
  FlowableBox flowable;
  uint64_t source_order = 0;
  uint64_t segment_index = 0;
  bool is_rest = false;
  // read at step 1; type names are static texts
  std::string_view type_name;
  std::vector<MetaEntry> owner;
  BreakHints hints;
  bool suppresses_balance = false;
  // The rest of a split that ended the page at a forced break inside the
  // box: the box that asked for it, until the page move it causes.
  std::shared_ptr<const ForcedBreakCause> break_cause;
};

class Paginator {
 public:
  explicit Paginator(PaginationInput& in)
      : in_(in), templates_(in.templates), canvas_(Pt::ZERO, Pt::ZERO) {}

  Result<PaginationResult, LayoutError> run() {
    if (templates_.empty()) {
      in_.story.clear();
      return err(LayoutError{LayoutError::Kind::NoPageTemplate, {}});
    }
    tmpl_ = &select_page_template(templates_, 1, false, std::nullopt);
    canvas_ = Canvas(tmpl_->page_width, tmpl_->page_height);
    canvas_.pack_pages = in_.pack_pages;
    canvas_.page_finished = std::move(in_.page_finished);
    sort_story();
    start_page(canvas_, page_, *tmpl_, positioned_, run_, PageStart::First);

    while (!queue_.empty()) {
      Current cur;
      cur.flowable = std::move(queue_.front());
      queue_.pop_front();
      // A float takes its place where it falls in the flow, with the content
      // that goes beside it.
      if (cur.flowable->is_out_of_flow()) {
        const Pt width = flow_width();
        if (auto placement = cur.flowable->float_placement(width, UNBOUNDED_HEIGHT))
          cur.flowable = make_float_area(std::move(cur.flowable), *placement, queue_, width);
      }
      cur.source_order = taken_;
      taken_ = saturating_inc(taken_);
      if (auto failure = place(cur)) return err(std::move(*failure));
    }
    if (!canvas_.commands.empty() || run_.stats.empty()) finish_page(canvas_, page_, *tmpl_, positioned_, run_);
    PaginationResult result;
    result.document = std::move(canvas_).take_document();
    apply_running_content(templates_, result.document, run_.stats);
    result.stats = std::move(run_.stats);
    result.total_milliseconds = run_.total_milliseconds;
    result.warnings = std::move(warnings_);
    return result;
  }

 private:
  void sort_story() {
    for (FlowableBox& f : in_.story) {
      if (!f) continue;
      const bool negative = f->z_index() < 0;
      if (f->is_fixed_position()) {
        (negative ? positioned_.fixed_negative : positioned_.fixed_non_negative).push_back(std::move(f));
      } else if (f->is_out_of_flow() && !f->float_placement(flow_width(), UNBOUNDED_HEIGHT)) {
        (negative ? positioned_.out_of_flow_negative : positioned_.out_of_flow_non_negative).push_back(std::move(f));
      } else {
        queue_.push_back(std::move(f));
      }
    }
    in_.story.clear();
    for (auto* list : {&positioned_.fixed_negative, &positioned_.fixed_non_negative,
                       &positioned_.out_of_flow_negative, &positioned_.out_of_flow_non_negative}) {
      if (list->size() > 1)
        std::stable_sort(list->begin(), list->end(),
                         [](const FlowableBox& a, const FlowableBox& b) { return a->z_index() < b->z_index(); });
    }
  }

  size_t frame_count() const { return run_.cursors.size(); }

  // The width of the frame the flow goes on in (the first frame of the next
  // page once the current page is full).
  Pt flow_width() const {
    if (run_.frame_index < frame_count()) return run_.cursors[run_.frame_index].width;
    return run_.cursors.empty() ? Pt::ZERO : run_.cursors.front().width;
  }

  void transition(const Current& cur, uint64_t to_page, uint64_t from_frame, uint64_t to_frame,
                  std::string_view reason) {
    transition(cur, to_page, from_frame, to_frame, reason, cur.type_name, cur.owner);
  }
  // The same, told with another box than the flowable in hand.
  void transition(const Current& cur, uint64_t to_page, uint64_t from_frame, uint64_t to_frame,
                  std::string_view reason, std::string_view type_name, std::span<const MetaEntry> owner) {
    TransitionEventFields f;
    f.from_page = page_;
    f.to_page = to_page;
    f.from_frame_index = from_frame;
    f.to_frame_index = to_frame;
    f.reason = reason;
    f.flowable = type_name;
    f.owner = owner;
    f.source_order = cur.source_order;
    f.segment_index = cur.segment_index;
    write_transition_pagination_event(canvas_, in_.debug_log.get(), in_.doc_id, f);
  }

  // Finishes the current page and starts the next one.
  void next_page(bool blank) {
    finish_page(canvas_, page_, *tmpl_, positioned_, run_);
    page_ = saturating_inc(page_);
    tmpl_ = &select_page_template(templates_, page_, blank, name_state_);
    start_page(canvas_, page_, *tmpl_, positioned_, run_, PageStart::Next);
  }

  // The page after the current one, preceded by a blank page when it falls
  // on the wrong side for `side_break`.
  void page_break(const Current& cur, BreakBetween side_break, std::string_view blank_reason) {
    const bool blank = wrong_side(side_break, page_ + 1);
    next_page(blank);
    if (blank) {
      transition(cur, page_ + 1, 0, 0, blank_reason);
      next_page(false);
    }
  }

  std::string unplaceable_detail(const Current& cur, Pt frame_w, Pt frame_h) const {
    const Size s = cur.flowable->wrap(frame_w, frame_h);
    std::string d(cur.type_name);
    d += " size=" + f32_text(s.width) + "x" + f32_text(s.height) + "pt";
    d += " frame=" + f32_text(frame_w) + "x" + f32_text(frame_h) + "pt";
    d += " break_inside=";
    d += break_inside_name(cur.hints.break_inside);
    d += " break_before=";
    d += break_between_name(cur.hints.break_before);
    d += " break_after=";
    d += break_between_name(cur.hints.break_after);
    return d;
  }

  // The caller is told about content cut off by the last resort: one line
  // naming the piece, its type and its owner.
  void warn_forced(const Current& cur, const PlacementDecision& d) {
    std::string_view type = cur.type_name;
    std::span<const MetaEntry> owner = cur.owner;
    Pt height = d.natural_height;
    if (d.forced_piece) {
      type = d.forced_piece->type_name;
      owner = d.forced_piece->owner;
      height = d.forced_piece->height;
    }
    std::string line = "[miraloten][layout] page " + std::to_string(page_) + ": ";
    line += type;
    for (std::string_view key : {canvas::markers::OWNER_TAG, canvas::markers::OWNER_DOM_PATH})
      for (const MetaEntry& e : owner)
        if (e.key == key) {
          line += key == canvas::markers::OWNER_TAG ? " <" + e.value + ">" : " " + e.value;
          break;
        }
    line += " is " + f32_text(height) + "pt tall and cannot be cut to fit the " +
            f32_text(d.available_height) + "pt frame: drawn clipped to the frame, what follows goes on\n";
    warnings_.push_back(std::move(line));
  }

  void read_flowable(Current& cur) {
    cur.type_name = cur.flowable->type_name();
    cur.owner = cur.flowable->meta_entries();
    cur.hints = cur.flowable->break_hints();
    cur.suppresses_balance = cur.flowable->suppresses_column_balance();
  }

  // Places one flowable taken from the queue, with every rest of its splits.
  std::optional<LayoutError> place(Current& cur) {
    uint32_t stalled_splits = 0;
    std::optional<std::pair<Pt, Pt>> last_rest;  // (frame width, natural height) of the previous rest
    // Stacking lazily: (frame width, boxes left, height in hand) of the
    // previous rest, for a rest that tells its progress.
    std::optional<std::tuple<Pt, uint64_t, Pt>> last_progress;
    while (true) {
      read_flowable(cur);

      // Named pages.
      if (cur.hints.page_name != name_state_) {
        name_state_ = cur.hints.page_name;
        if (run_.frame_index == 0 && !run_.page_has_content) {
          tmpl_ = &select_page_template(templates_, page_, false, name_state_);
          start_page(canvas_, page_, *tmpl_, positioned_, run_, PageStart::InPlace);
        } else {
          const auto cause = std::exchange(cur.break_cause, nullptr);
          if (cause && cause->reason == "named_page_transition")
            transition(cur, page_ + 1, run_.frame_index, 0, cause->reason, cause->type_name, cause->owner);
          else
            transition(cur, page_ + 1, run_.frame_index, 0, "named_page_transition");
          next_page(false);
        }
      }

      // Forced break before.
      const BreakBetween before = cur.hints.break_before;
      if (!cur.is_rest && is_forced_break(before)) {
        const bool fresh = run_.frame_index == 0 && !run_.page_has_content;
        const bool satisfied =
            fresh && (before == BreakBetween::Always || before == BreakBetween::All || before == BreakBetween::Page ||
                      !wrong_side(before, page_));
        if (!satisfied) {
          transition(cur, page_ + 1, run_.frame_index, 0, "break_before_page");
          page_break(cur, before, "break_before_side_blank");
        }
      }

      // Placement, frame after frame.
      uint32_t empty_pages = 0;
      while (true) {
        if (run_.frame_index >= frame_count()) {
          const bool placed_nothing = !run_.page_has_content;
          const uint64_t last_frame = frame_count() == 0 ? 0 : frame_count() - 1;
          std::string_view blank_reason = "fragment_side_blank";
          if (const auto cause = std::exchange(cur.break_cause, nullptr);
              cause && cause->reason != "named_page_transition") {
            transition(cur, page_ + 1, last_frame, 0, cause->reason, cause->type_name, cause->owner);
            blank_reason = cause->reason == "break_after_page" ? "break_after_side_blank" : "break_before_side_blank";
          } else {
            transition(cur, page_ + 1, last_frame, 0, "frame_exhausted");
          }
          const bool side = cur.is_rest && is_side_break(before);
          const bool blank = side && wrong_side(before, page_ + 1);
          next_page(blank);
          if (blank) {
            transition(cur, page_ + 1, 0, 0, blank_reason);
            next_page(false);
          }
          // Pages whose frames can take nothing at all repeat with the
          // templates; once every template had its turn, give up.
          if (placed_nothing && !has_usable_frame()) {
            if (++empty_pages > templates_.size() + 2)
              return LayoutError{LayoutError::Kind::Unplaceable, unplaceable_detail(cur, Pt::ZERO, Pt::ZERO)};
          } else {
            empty_pages = 0;
          }
          continue;
        }
        const size_t frame = run_.frame_index;
        FrameCursor& cursor = run_.cursors[frame];
        const bool last = frame + 1 == frame_count();
        const bool had_content = run_.page_has_content;
        // The frame as it was offered, for the error's detail. The detail is
        // made only on failure: it wraps the flowable whole, which for a
        // document-long box lays out (and keeps) everything left in it.
        const Pt frame_width = cursor.width, frame_height = cursor.height;

        PlacementDecision d = decide_frame_placement(cursor, std::move(cur.flowable), canvas_, true);
        std::vector<FootnoteRequest> pending = std::move(cursor.pending_footnotes);
        cursor.pending_footnotes.clear();

        LayoutEventFields ev;
        ev.source_order = cur.source_order;
        ev.segment_index = cur.segment_index;
        ev.flowable = cur.type_name;
        ev.owner = cur.owner;
        ev.frame_index = frame;
        ev.is_last_frame = last;
        ev.placed_on_page_before = had_content;

        if (d.reason == placement_reason::FORCED_UNSPLITTABLE_FULL_FRAME) warn_forced(cur, d);
        if (d.outcome == PlacementOutcome::Placed) {
          write_layout_pagination_event(canvas_, ev, d, std::nullopt);
          ++run_.draw_count;
          run_.page_has_content = true;
          if (!pending.empty()) queue_.push_front(continuation(std::move(pending)));
          // Forced break after.
          const BreakBetween after = cur.hints.break_after;
          if (is_forced_break(after) && (!queue_.empty() || cur.suppresses_balance)) {
            transition(cur, page_ + 1, run_.frame_index, 0, "break_after_page");
            page_break(cur, after, "break_after_side_blank");
          }
          return std::nullopt;
        }

        if (d.outcome == PlacementOutcome::Split) {
          write_layout_pagination_event(canvas_, ev, d, std::nullopt);
          transition(cur, last ? page_ + 1 : page_, frame, last ? 0 : frame + 1, "flowable_split");
          // A split that ends the page at a forced break inside the box: the
          // page move that follows is that break's, told with its box.
          cur.break_cause = last && d.flowable ? d.flowable->forced_break_cause() : nullptr;
          ++run_.draw_count;
          run_.page_has_content = true;
          run_.frame_index = frame + 1;
          cur.flowable = std::move(d.flowable);
          cur.is_rest = true;
          cur.segment_index = saturating_inc(cur.segment_index);
          if (d.after) queue_.push_front(std::move(d.after));
          if (!pending.empty()) {
            queue_.push_front(std::move(cur.flowable));
            queue_.push_front(continuation(std::move(pending)));
            return std::nullopt;
          }
          // A rest that does not get smaller would be split forever. A long
          // rest stacked lazily tells its progress instead of its height.
          bool stalled = false;
          if (const auto progress = lazy_stacking() ? cur.flowable->rest_progress(frame_width) : std::nullopt) {
            const auto [left, in_hand] = *progress;
            stalled = last_progress && std::get<0>(*last_progress) == frame_width &&
                      (left > std::get<1>(*last_progress) ||
                       (left == std::get<1>(*last_progress) && in_hand >= std::get<2>(*last_progress)));
            last_progress = std::tuple{frame_width, left, in_hand};
            last_rest.reset();
          } else {
            const Pt rest_h = cur.flowable->wrap(frame_width, UNBOUNDED_HEIGHT).height;
            stalled = last_rest && last_rest->first == frame_width && rest_h >= last_rest->second;
            last_rest = std::pair{frame_width, rest_h};
            last_progress.reset();
          }
          if (stalled) {
            if (++stalled_splits >= kStalledSplitLimit)
              return LayoutError{LayoutError::Kind::Unplaceable,
                                 unplaceable_detail(cur, frame_width, d.frame_rect.height)};
          } else {
            stalled_splits = 0;
          }
          break;  // the rest goes on from the top, in the next frame
        }

        // Not placed: the flowable moves on.
        std::string_view severity = !last ? "frame_advance" : had_content ? "page_advance" : "fatal_unplaceable";
        write_layout_pagination_event(canvas_, ev, d, severity);
        transition(cur, last ? page_ + 1 : page_, frame, last ? 0 : frame + 1, "frame_overflow");
        cur.flowable = std::move(d.flowable);
        if (!last || had_content) {
          run_.frame_index = frame + 1;
          continue;
        }
        return LayoutError{LayoutError::Kind::Unplaceable,
                           cur.flowable ? unplaceable_detail(cur, frame_width, frame_height) : std::string()};
      }
    }
  }

  bool has_usable_frame() const {
    return std::any_of(run_.cursors.begin(), run_.cursors.end(),
                       [](const FrameCursor& c) { return c.height > Pt::ZERO; });
  }

  // The notes keep their area's maximum: a page carrying them takes what
  // it allows (at least one), the rest go on again.
  static FlowableBox continuation(std::vector<FootnoteRequest> pending) {
    return std::make_unique<FootnoteContinuationFlowable>(std::move(pending));
  }

  PaginationInput& in_;
  std::span<const PageTemplate> templates_;
  Canvas canvas_;
  const PageTemplate* tmpl_ = nullptr;
  uint64_t page_ = 1;
  std::optional<PageKey> name_state_;
  std::deque<FlowableBox> queue_;
  uint64_t taken_ = 0;
  PositionedLists positioned_;
  PageRun run_;
  std::vector<std::string> warnings_;
};

}  // namespace

Result<PaginationResult, LayoutError> paginate_frames(PaginationInput input) {
  const ScopedLazyStacking lazy(!input.exact_wrapped_heights);
  Paginator p(input);
  return p.run();
}

}  // namespace miraloten::layout
