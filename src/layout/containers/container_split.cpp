// The container split: the fixed-height road (a box of definite height cut
// by its height alone) and the child road (the split point chosen among the
// in-flow children, then the two fragments built around it). Box
// decorations are cut at the seam (slice, the default, records where each
// fragment lies in the whole box) or kept on both fragments (clone).
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "layout/containers/container.h"
#include "layout/containers/wrappers.h"
#include "layout/core/placement.h"
#include "parallel/parallel.h"

namespace miraloten::layout {

namespace {

bool is_avoid(BreakBetween v) { return v == BreakBetween::Avoid || v == BreakBetween::AvoidPage; }
const std::string& dbg(Pt v, std::string& buf) { return buf = v.debug_string(); }
std::string page_debug(const std::optional<PageKey>& k) {
  return k ? "Some(" + std::to_string(*k) + ")" : std::string("None");
}
const LengthValue kZero = LengthValue::absolute(Pt::ZERO);

void zero_bottom(ContainerFlowable& c) {
  c.margin.set(2, kZero);
  c.border_width.set(2, kZero);
  c.padding.set(2, kZero);
  c.border_radius.set_zero({2, 3, 6, 7});
}
void zero_top(ContainerFlowable& c, bool keep_padding) {
  c.margin.set(0, kZero);
  c.border_width.set(0, kZero);
  if (!keep_padding) c.padding.set(0, kZero);
  c.border_radius.set_zero({0, 1, 4, 5});
}

// A child for a fragment: an original (cloned only when the split succeeds)
// or a part made during the walk.
struct Piece {
  const Flowable* source = nullptr;
  FlowableBox owned;
  size_t index = SIZE_MAX;  // of the child it comes from
  const Flowable& get() const { return owned ? *owned : *source; }
  FlowableBox take() { return owned ? std::move(owned) : source->clone_box(); }
};

struct SplitPoint {
  std::vector<Piece> placed, rest;
  // The rest goes on with the container's own children from this index
  // (shared, not copied).
  std::optional<size_t> tail_from;
  std::vector<const Flowable*> out_of_flow;
  std::vector<size_t> out_of_flow_index;  // their indices among the children
  BreakBetween pending = BreakBetween::Auto;
  bool tolerance_placed = false;
  bool keep_top_padding = false;
  // A last-resort split took its first child whole: the height it used.
  std::optional<Pt> forced_extent;
  // The rest begins at a forced break: the box that asked for it.
  std::shared_ptr<const ForcedBreakCause> cause;
};

// Out of line: the walk's frame is on the stack once per nesting level.
[[gnu::noinline]] std::shared_ptr<const ForcedBreakCause> break_cause(std::string_view reason, const Flowable& box) {
  return std::make_shared<const ForcedBreakCause>(ForcedBreakCause{reason, box.type_name(), box.meta_entries()});
}

// A child's bottom margin, and how much of its top margin collapses with
// the bottom margin of the sibling placed before it (none after clearance).
// Kept out of line: the walk's frame is on the stack once per nesting level.
struct SiblingMargins {
  Pt overlap;
  std::optional<Pt> bottom;
};
[[gnu::noinline]] SiblingMargins sibling_margins(const Flowable& child, Pt cw, std::optional<Pt> prev_bottom) {
  SiblingMargins out;
  const auto m = child.vertical_margins(cw);
  if (!m) return out;
  out.bottom = m->second;
  if (prev_bottom) {
    const auto side = child.clear_side();
    if (!side || *side > 2) out.overlap = (*prev_bottom + m->first) - collapse_margins(*prev_bottom, m->first);
  }
  return out;
}

// One line of the split trace for a child. Out of line, so that its texts
// stay off the walk's frame.
[[gnu::noinline]] void debug_child_line(size_t k, const Flowable& ch, const BreakHints& hints, Pt R, Pt c, Size s,
                                        bool split) {
  std::string b1, b2, b3;
  std::fprintf(stderr,
               "container split child index=%zu name=%.*s page_name=%s remaining=%s collapsed_top=%s "
               "wrapped=Size { width: %s, height: %s } monolithic=%s split=%s\n",
               k, int(ch.type_name().size()), ch.type_name().data(), page_debug(hints.page_name).c_str(),
               dbg(R, b1).c_str(), dbg(c, b2).c_str(), s.width.debug_string().c_str(), dbg(s.height, b3).c_str(),
               ch.is_indivisible() ? "true" : "false", split ? "true" : "false");
}

[[gnu::noinline]] void debug_enter_line(size_t n, Pt aw, Pt H, Pt cw, Pt A) {
  std::fprintf(stderr, "container split enter children=%zu avail=(%s,%s) content=(%s,%s)\n", n,
               aw.debug_string().c_str(), H.debug_string().c_str(), cw.debug_string().c_str(),
               A.debug_string().c_str());
}
[[gnu::noinline]] void debug_return_line(const Flowable& first, const Flowable& rest, Pt aw, Pt H) {
  const Size a = first.wrap(aw, H), b = rest.wrap(aw, H);
  std::fprintf(stderr, "container split return first=Size { width: %s, height: %s } second=Size { width: %s, "
               "height: %s }\n",
               a.width.debug_string().c_str(), a.height.debug_string().c_str(), b.width.debug_string().c_str(),
               b.height.debug_string().c_str());
}

// The children of a fragment, in the order of the children they come from:
// out-of-flow boxes keep their place among the in-flow ones.
class FragmentChildren {
 public:
  void reserve(size_t n) { keyed_.reserve(n); }
  void add(size_t index, FlowableBox child) { keyed_.emplace_back(index, std::move(child)); }
  std::vector<FlowableBox> take() {
    const auto by_index = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(keyed_.begin(), keyed_.end(), by_index))
      std::stable_sort(keyed_.begin(), keyed_.end(), by_index);
    std::vector<FlowableBox> out;
    out.reserve(keyed_.size());
    for (auto& k : keyed_) out.push_back(std::move(k.second));
    return out;
  }

 private:
  std::vector<std::pair<size_t, FlowableBox>> keyed_;
};

constexpr Pt kSplitTolerance = Pt::from_raw(int64_t(3) << 31);  // 1.5 pt

}  // namespace

// ------------------------------------------------------------------ split point

// `forced` (the last resort) takes a first child that can neither fit nor be
// cut whole instead of giving no split point, and names it there.
static SplitPoint choose_split_point(const ContainerFlowable& box, Pt aw, Pt ah, Pt A, const BoxMetrics& m,
                                     const EdgeMargins& edges, bool debug, ForcedPiece* forced) {
  SplitPoint sp;
  sp.keep_top_padding = box.decoration_clone;
  const Pt cw = m.content_width;

  // In-flow children (with their replacements when the layout sized them).
  struct Entry {
    const Flowable* source;
    size_t index;
    FlowableBox resized;
    const Flowable& get() const { return resized ? *resized : *source; }
  };
  // Built as far as the walk reads when the in-flow children are all the
  // children: a page reads what it places, not what remains.
  struct InFlow {
    const ChildList& children;
    std::vector<Entry> entries;
    size_t count = 0;
    bool lazy = false;
    size_t size() const { return count; }
    Entry& operator[](size_t k) {
      while (lazy && entries.size() <= k) entries.push_back(Entry{children[entries.size()].get(), entries.size(), {}});
      return entries[k];
    }
  } in_flow{box.children};
  const std::vector<size_t> oof = box.children.out_of_flow_positions();
  const bool sized = box.has_definite_height() ||
                     (ah < UNBOUNDED_HEIGHT && (box.height.kind() == LengthKind::Percent ||
                                                (box.height.kind() == LengthKind::Calc &&
                                                 box.height.calc_length().percent != 0.0f)));
  in_flow.count = box.children.size() - oof.size();
  in_flow.lazy = oof.empty() && !sized;
  if (!in_flow.lazy) {
    in_flow.entries.reserve(in_flow.count);
    for (size_t i = 0, next = 0; i < box.children.size(); ++i) {
      const Flowable* c = box.children[i].get();
      if (next < oof.size() && oof[next] == i) {
        sp.out_of_flow.push_back(c);
        sp.out_of_flow_index.push_back(i);
        ++next;
      } else {
        in_flow.entries.push_back(Entry{c, i, nullptr});
      }
    }
  }
  if (sized) {
    const auto L = box.cached_layout(aw, ah);
    for (Entry& e : in_flow.entries)
      if (const auto size = L->child_size(e.index)) e.resized = e.source->with_box_size(size->width, size->height);
  }
  const bool company = in_flow.size() >= 2 || box.single_child_tolerance;

  auto piece_of = [&](Entry& e) {
    Piece p;
    p.index = e.index;
    if (e.resized) {
      p.owned = std::move(e.resized);
    } else {
      p.source = e.source;
    }
    return p;
  };
  // Without resized or out-of-flow children the in-flow children are the
  // children, so the rest shares their tail.
  const bool share_tail = !sized && sp.out_of_flow.empty();
  auto rest_from = [&](size_t k) {
    if (share_tail) {
      sp.tail_from = k < in_flow.size() ? in_flow[k].index : box.children.size();
      return;
    }
    for (size_t j = k; j < in_flow.size(); ++j) sp.rest.push_back(piece_of(in_flow[j]));
  };

  Pt R = A;
  // Bottom margin of the last child placed whole: the next child's top
  // margin collapses with it, as the layout stacks them.
  std::optional<Pt> prev_bottom;
  std::vector<FootnoteRequest> F;
  Pt f_height;
  std::vector<BreakHints> placed_hints;  // of whole placed children, in order
  for (size_t k = 0; k < in_flow.size(); ++k) {
    const Flowable& ch = in_flow[k].get();
    // The part of the child's top margin that overlaps room already counted:
    // the margin collapsed through the container's top edge, or the overlap
    // with the previous sibling's bottom margin.
    const Pt edge_c = edges.top && edges.top->child == in_flow[k].index ? edges.top->amount : Pt::ZERO;
    const SiblingMargins margins = sibling_margins(ch, cw, sp.placed.empty() ? std::nullopt : prev_bottom);
    const Pt c = edge_c + margins.overlap;
    const Pt V = R + c;
    const BreakHints hints = ch.break_hints();
    if (!sp.placed.empty()) {
      const BreakHints& last = placed_hints.back();
      if (is_forced_break(hints.break_before) || hints.page_name != last.page_name) {
        const bool before = is_forced_break(hints.break_before);
        sp.pending = before ? hints.break_before : BreakBetween::Page;
        sp.cause = break_cause(before ? "break_before_page" : "named_page_transition", ch);
        rest_from(k);
        return sp;
      }
    }
    // Stacking lazily, a child only needs measuring up to the heights the
    // tests below compare it with: past them it stands in as just taller, by
    // a milli-point (sums of lengths are kept in milli-points: a smaller step
    // would vanish in them).
    Size s;
    if (lazy_stacking() && !debug) {
      const Pt limit = max_pt(A, R + c + (margins.bottom ? max_pt(Pt::ZERO, *margins.bottom) : Pt::ZERO) +
                                     kSplitTolerance);
      const auto within = ch.wrap_within(cw, V, limit);
      s = within ? *within : Size{cw, limit + Pt::from_milli(1)};
    } else {
      s = ch.wrap(cw, V);
    }
    const Pt u = nonneg_pt(s.height - c);
    std::vector<FootnoteRequest> own = ch.footnotes();
    std::vector<FootnoteRequest> combined = F;
    combined.insert(combined.end(), own.begin(), own.end());
    const Pt g = nonneg_pt(footnote_area_height(combined, cw) - f_height);
    Pt N = u + g;
    // A child that overflows by no more than its bottom margin fits: that
    // margin is truncated at the break.
    bool margin_truncated = false;
    if (N > R && margins.bottom && *margins.bottom > Pt::ZERO && N - *margins.bottom <= R) {
      N = R;
      margin_truncated = true;
    }

    if (!own.empty() && N > R) {
      if (auto parts = ch.split_before_footnote_line(cw, V)) {
        const Pt ua = nonneg_pt(parts->first->wrap(cw, V).height - c);
        std::vector<FootnoteRequest> with_a = F;
        for (auto& r : parts->first->footnotes()) with_a.push_back(std::move(r));
        const Pt ga = nonneg_pt(footnote_area_height(with_a, cw) - f_height);
        if (ua > Pt::ZERO && ua + ga <= R) {
          sp.placed.push_back(Piece{nullptr, std::move(parts->first), in_flow[k].index});
          sp.rest.push_back(Piece{nullptr, std::move(parts->rest), in_flow[k].index});
          rest_from(k + 1);
          return sp;
        }
      }
      if (!sp.placed.empty()) {
        const Pt alone = ch.wrap(cw, A).height + footnote_area_height(own, cw);
        if (alone <= A || own.front().keep != 1) {
          rest_from(k);
          return sp;
        }
      }
    }

    if (N > R && !sp.placed.empty()) {
      const BreakHints& last = placed_hints.back();
      const bool avoid = is_avoid(last.break_after) || is_avoid(hints.break_before);
      if (ch.is_indivisible() && s.height <= A && !avoid) {
        rest_from(k);
        return sp;
      }
      if (avoid) {
        // The chain of placed children joined by avoided breaks.
        size_t start = sp.placed.size() - 1;
        while (start > 0 && (is_avoid(placed_hints[start - 1].break_after) ||
                             is_avoid(placed_hints[start].break_before)))
          --start;
        Pt total;
        std::optional<std::pair<Pt, Pt>> prev;
        auto add = [&](const Flowable& f) {
          const auto mg = f.vertical_margins(cw);
          total = total + f.wrap(cw, A).height;
          if (prev && mg) total = total - ((prev->second + mg->first) - collapse_margins(prev->second, mg->first));
          prev = mg;
        };
        for (size_t j = start; j < sp.placed.size(); ++j) add(sp.placed[j].get());
        add(ch);
        if (total <= A) {
          std::vector<Piece> moved;
          for (size_t j = start; j < sp.placed.size(); ++j) moved.push_back(std::move(sp.placed[j]));
          sp.placed.resize(start);
          for (Piece& p : moved) sp.rest.push_back(std::move(p));
          rest_from(k);
          return sp;
        }
      }
    }

    bool tolerance = false;
    bool try_split = true;
    if (N > R && N - R <= kSplitTolerance && company) {
      tolerance = ch.splits_at_fixed_height(cw, V);
      if (tolerance) try_split = false;
    }
    if (try_split && (hints.break_inside == BreakInside::Avoid || hints.break_inside == BreakInside::AvoidPage)) {
      // Only whether it is taller than A is read: stacking lazily, a long
      // child answers that without laying out all of itself.
      Pt ha;
      if (lazy_stacking() && !debug) {
        const auto within = ch.wrap_within(cw, A, A);
        ha = within ? within->height : A + Pt::from_milli(1);
      } else {
        ha = ch.wrap(cw, A).height;
      }
      // The notes it calls count: a child that fits an empty fragment only
      // without them is cut, so that each note stays on its call's page.
      if (!own.empty()) ha += footnote_area_height(own, cw);
      bool all_captions = true;
      for (const Piece& p : sp.placed) all_captions = all_captions && p.get().is_caption();
      try_split = ha > A || (s.height > A && all_captions);
    }
    SplitPair parts;
    // The last resort walks as the plain split did, which found that the
    // first child gives no parts here: it is not asked again, so that the
    // last resort stays linear in the depth of nested boxes.
    const bool known_uncut = forced && sp.placed.empty();
    if (try_split && !known_uncut) parts = ch.split(cw, V);
    if (debug) debug_child_line(k, ch, hints, R, edge_c, s, parts.has_value());
    if (parts) {
      const bool keep = parts->rest->keeps_top_padding();
      sp.cause = parts->rest->forced_break_cause();
      sp.placed.push_back(Piece{nullptr, std::move(parts->first), in_flow[k].index});
      sp.rest.push_back(Piece{nullptr, std::move(parts->rest), in_flow[k].index});
      if (keep) sp.keep_top_padding = true;
      rest_from(k + 1);
      return sp;
    }
    if (N <= R || tolerance) {
      sp.placed.push_back(piece_of(in_flow[k]));
      placed_hints.push_back(hints);
      F = std::move(combined);
      f_height = footnote_area_height(F, cw);
      // The first fragment then fills the height offered, the truncated
      // margin included.
      if (tolerance || margin_truncated) sp.tolerance_placed = true;
      R = nonneg_pt(R - N);
      prev_bottom = margins.bottom;
      if (is_forced_break(hints.break_after)) {
        sp.pending = forced_break_kind(hints.break_after);
        sp.cause = break_cause("break_after_page", ch);
        if (k + 1 < in_flow.size()) {
          const BreakBetween next = in_flow[k + 1].get().break_hints().break_before;
          if (is_forced_break(next)) {
            sp.pending = next;
            sp.cause = break_cause("break_before_page", in_flow[k + 1].get());
          }
        }
        rest_from(k + 1);
        return sp;
      }
      continue;
    }
    if (forced && sp.placed.empty()) {
      // A child the plain walk did not offer to cut (break-inside avoid) is
      // cut when it can be; split_forced then holds to the same rule.
      if (!try_split) parts = ch.split(cw, V);
      if (parts) {
        if (parts->rest->keeps_top_padding()) sp.keep_top_padding = true;
        sp.placed.push_back(Piece{nullptr, std::move(parts->first), in_flow[k].index});
        sp.rest.push_back(Piece{nullptr, std::move(parts->rest), in_flow[k].index});
      } else if (auto inner = ch.split_forced(cw, V, *forced)) {
        sp.placed.push_back(Piece{nullptr, std::move(inner->first), in_flow[k].index});
        sp.rest.push_back(Piece{nullptr, std::move(inner->rest), in_flow[k].index});
      } else {
        if (forced->type_name.empty()) *forced = ForcedPiece{innermost_type_name(ch), ch.meta_entries(), s.height};
        sp.placed.push_back(piece_of(in_flow[k]));
      }
      sp.forced_extent = nonneg_pt(sp.placed.back().get().wrap(cw, V).height - c);
      rest_from(k + 1);
      return sp;
    }
    rest_from(k);
    return sp;
  }
  return sp;
}

// ------------------------------------------------------------------ split

SplitPair ContainerFlowable::split(Pt aw, Pt H) const { return split_with(aw, H, nullptr); }

SplitPair ContainerFlowable::split_forced(Pt aw, Pt H, ForcedPiece& piece) const { return split_with(aw, H, &piece); }

// A box with overflow other than visible splits too: each fragment clips to
// its own box when drawn.
SplitPair ContainerFlowable::split_with(Pt aw, Pt H, ForcedPiece* forced) const {
  if (auto resolved = floats_in_flow(aw)) return resolved->split_with(aw, H, forced);
  const bool border_box = box_sizing == 1;

  if (!forced && has_definite_height()) {
    const auto L = cached_layout(aw, UNBOUNDED_HEIGHT);
    if (L->outer_height > H) {
      const Pt c1 = min_pt(nonneg_pt(H - L->margin[0] - L->border[0] - L->inset[0]), L->content_height);
      const Pt r = L->content_height - c1;
      bool child_road = !(r > Pt::ZERO);
      if (!child_road && !children.empty()) {
        child_road = decoration_clone || positioned_or_transformed || L->natural_height > c1;
        for (const FlowableBox& c : children) child_road = child_road || c->is_out_of_flow();
      }
      if (!child_road) {
        const Pt first_h = border_box ? L->border[0] + L->inset[0] + c1 : c1;
        const Pt rest_h = border_box ? r + L->inset[2] + L->border[2] : r;
        if (first_h > Pt::ZERO && first_h <= H) {
          auto first = clone_record(true);
          zero_bottom(*first);
          first->height = LengthValue::absolute(first_h);
          first->min_height = first->max_height = LengthValue();
          if (first->rare_fields) {
            first->edit_rare().aspect_ratio.reset();
            first->edit_rare().forced_break_cause.reset();
          }
          first->fragmentation.break_before = first->fragmentation.break_after = BreakBetween::Auto;
          first->fragment_mark = 0;
          auto rest = copy_without_children();
          zero_top(*rest, false);
          rest->height = LengthValue::absolute(rest_h);
          rest->min_height = rest->max_height = LengthValue();
          if (rest->rare_fields) {
            rest->edit_rare().aspect_ratio.reset();
            rest->edit_rare().forced_break_cause.reset();
          }
          rest->fragmentation.break_before = BreakBetween::Auto;
          rest->fragment_mark = 0;
          if (!decoration_clone) {
            paint::WholeBoxGeometry base;
            if (fragment_box) {
              base = *fragment_box;
            } else {
              base.radii = full_lengths(border_radius);
              base.border_box_height = L->border_box_height;
              base.borders = L->border;
              base.paddings = L->inset;
            }
            first->fragment_box = base;
            base.offset_y = base.offset_y + L->border[0] + L->inset[0] + c1;
            rest->fragment_box = base;
          }
          return FlowablePair{std::move(first), std::move(rest)};
        }
      }
    }
  }

  // Child road.
  const ContainerMemo::Metrics mm = metrics_at(aw);
  const BoxMetrics& m = mm.box;
  Pt A = H - m.margin[0] - m.border[0] - m.inset[0];
  if (decoration_clone) A = A - m.inset[2] - m.border[2] - m.margin[2];
  if (A <= Pt::ZERO) return std::nullopt;
  const bool debug = parallel::split_debug_enabled();
  if (debug) debug_enter_line(children.size(), aw, H, m.content_width, A);
  SplitPoint sp = choose_split_point(*this, aw, H, A, m, mm.edges, debug, forced);
  const size_t tail_size = sp.tail_from ? children.size() - *sp.tail_from : 0;
  if (sp.placed.empty() || sp.rest.size() + tail_size == 0) {
    if (debug)
      std::fprintf(stderr, "container split rejected placed=%zu remaining=%zu\n", sp.placed.size(),
                   sp.rest.size() + tail_size);
    return std::nullopt;
  }

  auto first = copy_without_children();
  auto rest = copy_without_children();

  Pt X = border_box ? nonneg_pt(H - m.margin[0]) : A;
  // A first child taken whole by the last resort may use more than A.
  if (sp.forced_extent) X = max_pt(X, border_box ? m.border[0] + m.inset[0] + *sp.forced_extent : *sp.forced_extent);
  if (!decoration_clone) {
    if (const auto v = resolve_height_size(min_height, H)) {
      first->min_height = LengthValue();
      rest->min_height = LengthValue::absolute(nonneg_pt(*v - X));
    }
  }
  if (!has_definite_height()) {
    if (sp.tolerance_placed) first->height = LengthValue::absolute(X);
  } else {
    const Pt d = nonneg_pt(resolve(height, UNBOUNDED_HEIGHT));
    if (first->rare_fields) first->edit_rare().aspect_ratio.reset();
    if (rest->rare_fields) rest->edit_rare().aspect_ratio.reset();
    first->height = sp.tolerance_placed ? LengthValue::absolute(X) : LengthValue();
    const Pt rh = nonneg_pt(d - X);
    rest->height = LengthValue::absolute(rh);
    if (rh > Pt::ZERO) {
      const auto own = rest->resolve_height_size(rest->min_height, H);
      rest->min_height = LengthValue::absolute(own ? max_pt(rh, *own) : rh);
    }
  }

  FragmentChildren placed, rest_children;
  placed.reserve(sp.placed.size() + sp.out_of_flow.size());
  rest_children.reserve(sp.rest.size() + sp.out_of_flow.size());
  std::vector<FlowableBox> extracted;
  size_t last_placed = 0;
  for (Piece& p : sp.placed) {
    last_placed = p.index;
    if (positioned_or_transformed) {
      TakenBoxes t = p.get().extract_positioned();
      if (t.rest) placed.add(p.index, std::move(t.rest));
      for (auto& b : t.taken) extracted.push_back(std::move(b));
    } else {
      placed.add(p.index, p.take());
    }
  }
  size_t rest_from = children.size();
  for (Piece& p : sp.rest) {
    rest_from = std::min(rest_from, p.index);
    rest_children.add(p.index, p.take());
  }
  const bool share = tail_size > 0 && extracted.empty();
  if (tail_size > 0) rest_from = std::min(rest_from, *sp.tail_from);
  if (tail_size > 0 && !share)
    for (size_t j = *sp.tail_from; j < children.size(); ++j) rest_children.add(j, children[j]->clone_box());
  for (auto& b : extracted) rest_children.add(SIZE_MAX, std::move(b));
  for (size_t k = 0; k < sp.out_of_flow.size(); ++k) {
    const Flowable* o = sp.out_of_flow[k];
    const size_t j = sp.out_of_flow_index[k];
    if (o->in_every_fragment()) {
      placed.add(j, o->clone_box());
      rest_children.add(j, o->clone_box());
    } else if (o->in_last_fragment() ||
               (o->has_static_block_position() &&
                (j > rest_from || (sp.pending == BreakBetween::Auto && j > last_placed)))) {
      // A box at its static position goes with the fragment that holds that
      // position: after content that continues in the rest, or at an
      // unforced break, where the rest starts.
      rest_children.add(j, o->clone_box());
    } else {
      placed.add(j, o->clone_box());
    }
  }
  first->children = placed.take();
  if (share) {
    rest->children = children.shared_tail(*sp.tail_from);
    rest->children.prepend(rest_children.take());
  } else {
    rest->children = rest_children.take();
  }

  if (!decoration_clone) {
    zero_bottom(*first);
    zero_top(*rest, sp.keep_top_padding);
  }
  first->fragment_mark = 1;
  first->fragmentation.break_before = first->fragmentation.break_after = BreakBetween::Auto;
  rest->fragment_mark = 0;
  rest->fragmentation.break_before = sp.pending;
  if (sp.cause || rest->rare().forced_break_cause) rest->edit_rare().forced_break_cause = std::move(sp.cause);
  if (first->rare().forced_break_cause) first->edit_rare().forced_break_cause.reset();
  rest->fragmentation.break_after = fragmentation.break_after;

  if (!decoration_clone) {
    // While pagination stacks lazily, the whole box's height, which would
    // lay out all that remains, is left uncounted where no draw reads it.
    const bool whole_unread = lazy_stacking() && whole_height_unread();
    paint::WholeBoxGeometry base;
    if (fragment_box) {
      base = *fragment_box;
    } else {
      base.radii = full_lengths(border_radius);
      if (!whole_unread) base.border_box_height = cached_layout(aw, H)->border_box_height;
      base.borders = m.border;
      base.paddings = m.inset;
    }
    paint::WholeBoxGeometry rest_geometry = base;
    Pt used = nonneg_pt(H - m.margin[0]);
    if (sp.forced_extent) used = max_pt(used, m.border[0] + m.inset[0] + *sp.forced_extent);
    rest_geometry.offset_y = base.offset_y + used;
    rest->fragment_box = rest_geometry;
    const Pt whole =
        whole_unread ? base.border_box_height : rest_geometry.offset_y + rest->layout_children(aw, H, false).border_box_height;
    rest->fragment_box->border_box_height = whole;
    base.border_box_height = whole;
    first->fragment_box = base;
  }
  if (debug) debug_return_line(*first, *rest, aw, H);
  return FlowablePair{std::move(first), std::move(rest)};
}

}  // namespace miraloten::layout
