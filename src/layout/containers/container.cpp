// The block container's box metrics, child layout and memo, its intrinsic
// widths and baselines, and its split tests and copies.
#include "layout/containers/container.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <variant>

#include "layout/core/float_area.h"
#include "parallel/parallel.h"

namespace miraloten::layout {

namespace {

bool unbounded(Pt h) { return h >= UNBOUNDED_HEIGHT; }
bool is_intrinsic_keyword(const LengthValue& v) {
  return v.kind() == LengthKind::MinContent || v.kind() == LengthKind::MaxContent ||
         v.kind() == LengthKind::FitContent;
}
// A percentage or a calc() with a percentage part.
bool percent_height(const LengthValue& v) {
  return v.kind() == LengthKind::Percent || (v.kind() == LengthKind::Calc && v.calc_length().percent != 0.0f);
}
bool forced(BreakBetween v) { return is_forced_break(v); }
// A min or max height that resolves alike at every available height.
bool height_size_fixed(const LengthValue& v) {
  // Em and rem lengths do not read the available height. Kinds not listed, such as percentages and
  // calc(), count as dependent on it, which at worst costs a reuse of the memo.
  const LengthKind k = v.kind();
  return is_auto_like(v) || k == LengthKind::Absolute || k == LengthKind::Em || k == LengthKind::Rem;
}
// Whether the memo's layout answers for this size.
bool layout_answers(const ContainerLayout& s, int64_t kw, int64_t kh) {
  // The width must match exactly. The height may differ when the layout was found not to depend on
  // it (`height_free`, set at the end of `layout_children_within`).
  return s.key_width == kw && (s.key_height == kh || s.height_free);
}
Pt times(Pt v, uint64_t n) {
  // The product of two 64-bit values fits in 128 bits, so it is formed exactly and then clamped to
  // the range of a length instead of wrapping.
  const __int128 m = __int128(v.to_milli()) * __int128(n);
  const __int128 cap = Pt::MAX_MILLI;
  return Pt::from_milli(int64_t(m > cap ? cap : m < -cap ? -cap : m));
}
int64_t key_of(Pt v) { return v.to_milli(); }


// Every partial sum of a stacking summary stays far inside the raw range
// while the magnitudes of all its terms add up to less than this.
constexpr __int128 kSummaryBound = __int128(1) << 60;

// An empty stacking summary of shared boxes at content width `cw` and
// available height `avail_h`.
std::shared_ptr<StackSummary> start_stack_summary(const ChildBoxes& items, Pt cw, Pt avail_h) {
  auto sum = std::make_shared<StackSummary>();
  const size_t n = items.size();
  sum->key_width = key_of(cw);
  sum->key_height = key_of(avail_h);
  sum->sizes.resize(n);
  sum->margins.resize(n);
  // The running sums have n + 1 entries with 0 in front, so a run [f, t) is read as entry t less
  // entry f without a special case for f = 0.
  sum->extent.assign(n + 1, 0);
  sum->irregular.assign(n + 1, 0);
  sum->forced_after.assign(n + 1, 0);
  sum->break_pairs.assign(n + 1, 0);
  return sum;
}

// Sums boxes [sum.built, upto), asking each box what the stacking pass
// asks of it.
void extend_stack_summary(StackSummary& sum, const ChildBoxes& items, Pt cw, Pt avail_h,
                          size_t upto) {
  upto = std::min(upto, items.size());
  // Resumes where the last call stopped. What the next box needs of its predecessor (`margins[i -
  // 1]`, `prev_page_name`) is kept in the summary for that reason.
  for (size_t i = sum.built; i < upto; ++i) {
    if (!items[i]) {
      // Let go: no list that reads these sums starts at or before it.
      sum.extent[i + 1] = sum.extent[i];
      sum.irregular[i + 1] = sum.irregular[i];
      sum.forced_after[i + 1] = sum.forced_after[i];
      sum.break_pairs[i + 1] = sum.break_pairs[i];
      // The next box may then count a page change against no name. A run starting at that box does
      // not see it, as readers subtract `break_pairs` at f + 1 for a run starting at f.
      sum.prev_page_name = std::nullopt;
      continue;
    }
    const Flowable& c = *items[i];
    bool irregular = c.float_placement(cw, avail_h).has_value() || c.is_out_of_flow();
    int64_t term = 0;
    // Floats and out-of-flow boxes are not measured and add no height. A box that clears is
    // measured, but still marks the run as irregular, since its position depends on floats that
    // the sums do not know.
    if (!irregular) {
      irregular = c.clear_side().has_value();
      sum.margins[i] = c.vertical_margins(cw);
      sum.sizes[i] = c.wrap(cw, avail_h);
      Pt t = sum.sizes[i].height;
      if (i > 0 && sum.margins[i - 1] && sum.margins[i]) {
        const Pt pb = sum.margins[i - 1]->second, top = sum.margins[i]->first;
        // The overlap of two neighbouring margins. If a bottom margin of 10 and a top margin of 20
        // collapse to 20, the overlap is 10 and this box adds its height less 10.
        const Pt ov = (pb + top) - collapse_margins(pb, top);
        sum.magnitude += ov.raw() < 0 ? -__int128(ov.raw()) : __int128(ov.raw());
        term = -ov.raw();
      }
      // Absolute values are added, so that large terms of opposite sign cannot cancel out and hide
      // a partial sum that went out of range.
      sum.magnitude += t.raw() < 0 ? -__int128(t.raw()) : __int128(t.raw());
      if (sum.magnitude < kSummaryBound) term += t.raw();
    }
    const BreakHints hints = c.break_hints();
    // The magnitude never shrinks, so once the bound is passed the later entries stay 0 and
    // `bounded` ends up false. The extents must not be read then.
    sum.extent[i + 1] = sum.magnitude < kSummaryBound ? sum.extent[i] + term : 0;
    sum.irregular[i + 1] = sum.irregular[i] + (irregular ? 1 : 0);
    sum.forced_after[i + 1] = sum.forced_after[i] + (forced(hints.break_after) ? 1 : 0);
    // Counted on the later box of the pair, so box 0 has none. A forced break and a page name
    // change at the same place count once.
    const bool pair = i > 0 && (forced(hints.break_before) || hints.page_name != sum.prev_page_name);
    sum.break_pairs[i + 1] = sum.break_pairs[i] + (pair ? 1 : 0);
    sum.prev_page_name = hints.page_name;
  }
  // A call that asks for less than is already summed leaves the progress alone.
  sum.built = std::max(sum.built, upto);
  sum.bounded = sum.magnitude < kSummaryBound;
}

// The summary's look at the boxes that costs no layout (see StackSummary).
void scan_stack_summary(StackSummary& sum, const ChildBoxes& items, Pt cw, Pt avail_h) {
  if (sum.scanned) return;
  // Set before the loop, which may return early: the result at this size is final either way, and
  // later calls skip the scan.
  sum.scanned = true;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) continue;
    const Flowable& c = *items[i];
    if (c.is_out_of_flow() || c.clear_side() || c.float_placement(cw, avail_h)) {
      // One such box rules the lazy path out, so the scan stops. `backward_end` may then be
      // incomplete, and the caller checks `scan_irregular` before reading it.
      sum.scan_irregular = true;
      return;
    }
    // Ends as one past the last box that may lower the height. With five boxes of which only box 2
    // may do so, it is 3.
    if (!c.stacks_forward(cw)) sum.backward_end = i + 1;
  }
}

}  // namespace

// ------------------------------------------------------------------ box metrics

std::optional<Pt> ContainerFlowable::intrinsic_children_width(bool max_content, Pt w) const {
  Pt best;
  for (const FlowableBox& c : children) {
    if (c->is_out_of_flow()) continue;
    const auto v = max_content ? c->max_content_width(w) : c->min_content_width(w);
    // One in-flow child that cannot tell its width makes the whole answer unknown, not merely
    // smaller.
    if (!v) return std::nullopt;
    best = max_pt(best, *v);
  }
  return best;
}

std::optional<Pt> ContainerFlowable::resolve_width_size(const LengthValue& v, Pt w) const {
  switch (v.kind()) {
    case LengthKind::Auto:
    case LengthKind::Inherit:
    case LengthKind::Initial: return std::nullopt;
    case LengthKind::Content:
    case LengthKind::MaxContent: return intrinsic_children_width(true, w);
    case LengthKind::MinContent: return intrinsic_children_width(false, w);
    case LengthKind::FitContent: {
      const auto mx = intrinsic_children_width(true, w);
      const auto mn = intrinsic_children_width(false, w);
      if (!mx || !mn) return std::nullopt;
      // The available width, held between the two content widths. With min-content 100 and
      // max-content 300, a width of 200 gives 200, 50 gives 100 and 400 gives 300.
      return min_pt(*mx, max_pt(*mn, w));
    }
    default: return nonneg_pt(resolve(v, w));
  }
}

std::optional<Pt> ContainerFlowable::resolve_height_size(const LengthValue& v, Pt h) const {
  if (is_auto_like(v)) return std::nullopt;
  // A percentage of an unbounded height has no value, so the property is treated as if it were not
  // set.
  if (unbounded(h) && percent_height(v)) return std::nullopt;
  return nonneg_pt(resolve(v, h));
}

EdgeMargins ContainerFlowable::collapse_through_margins(Pt cw, Pt bt, Pt bb, Pt it, Pt ib) const {
  EdgeMargins out;
  // A formatting context, a non-zero overflow mode or the lack of children keeps the margins of
  // the children inside, so neither edge is reported.
  if (forms_bfc || overflow_x != 0 || overflow_y != 0 || children.empty()) return out;
  // A top border or inset separates the two margins. The inset is the padding plus the scrollbar
  // gutter, so a gutter blocks the collapse as well.
  if (bt == Pt::ZERO && it == Pt::ZERO) {
    for (size_t i = 0; i < children.size(); ++i) {
      const Flowable& c = *children[i];
      if (c.is_out_of_flow()) continue;
      if (!c.clear_side())
        if (const auto m = c.vertical_margins(cw)) out.top = EdgeMargin{i, m->first};
      // Ends at the first in-flow child even if it gave no margin, as one that clears does: a
      // later child does not touch the top edge.
      break;
    }
  }
  // Resolved against the unbounded height, a percentage minimum gives nothing. Nothing does not
  // equal zero, so such a box keeps its bottom margin apart.
  const bool min_ok = is_auto_like(min_height) || resolve_height_size(min_height, UNBOUNDED_HEIGHT) == Pt::ZERO;
  if (is_auto_like(height) && min_ok && bb == Pt::ZERO && ib == Pt::ZERO) {
    for (size_t i = children.size(); i-- > 0;) {
      const Flowable& c = *children[i];
      if (c.is_out_of_flow()) continue;
      if (const auto m = c.vertical_margins(cw)) out.bottom = EdgeMargin{i, m->second};
      break;
    }
  }
  return out;
}

// Finds the box's edges and widths at the offered width `a`. The order matters: the edges come
// first, then the content width with its limits, then the auto margins from what is left over, and
// last the margins collapsed through the edges, which need the final content width. Sides are
// indexed 0 top, 1 right, 2 bottom, 3 left.
ContainerMemo::Metrics ContainerFlowable::compute_metrics(Pt a) const {
  ContainerMemo::Metrics out;
  out.key_width = key_of(a);
  BoxMetrics& m = out.box;
  for (int s = 0; s < 4; ++s) {
    // The vertical sides resolve against the width too, so percentages there do not depend on a
    // height.
    m.margin[s] = resolve(margin[s], a);
    m.border[s] = resolve(border_width[s], a);
    m.inset[s] = resolve(padding[s], a) + resolve(rare().scrollbar_gutter[s], a);
  }
  const Pt extras = m.border[3] + m.inset[3] + m.inset[1] + m.border[1];
  const Pt avail = nonneg_pt(a - m.margin[3] - m.margin[1] - m.border[3] - m.border[1] - m.inset[3] - m.inset[1]);
  const bool border_box = box_sizing == 1;

  // Content width.
  const bool auto_width = width.kind() == LengthKind::Auto;
  const bool keyword_width = is_intrinsic_keyword(width);
  Pt cw;
  Pt bbw;
  const bool definite_for_ratio = !is_auto_like(height) && !percent_height(height);
  // An auto width with a definite height follows the ratio. With height 100 and ratio 1.5 the
  // width is 150; under border-box sizing that is the border box, and with edges of 20 the content
  // gets 130.
  if (auto_width && rare().aspect_ratio && *rare().aspect_ratio > 0 && std::isfinite(*rare().aspect_ratio) && definite_for_ratio) {
    const Pt hh = nonneg_pt(resolve(height, UNBOUNDED_HEIGHT));
    const Pt w = Pt::from_f32(*rare().aspect_ratio * hh.to_f32());
    cw = border_box ? nonneg_pt(w - extras) : w;
  } else if (keyword_width) {
    bool any = false;
    for (const FlowableBox& c : children) any = any || !c->is_out_of_flow();
    std::optional<Pt> v;
    if (width.kind() == LengthKind::FitContent) {
      const auto mx = intrinsic_children_width(true, a);
      const auto mn = intrinsic_children_width(false, a);
      // The room is what remains inside the box's own edges. If a child cannot tell its width, `v`
      // stays empty and the box fills `avail` like an auto width.
      if (mx && mn) v = min_pt(*mx, max_pt(*mn, avail));
    } else {
      v = intrinsic_children_width(width.kind() == LengthKind::MaxContent, a);
      if (v && !any) v = Pt::ZERO;
    }
    cw = v ? *v : avail;
  } else if (auto_width) {
    cw = avail;
  } else {
    cw = resolve(width, a);
  }
  const bool definite_width = !auto_width && !keyword_width;
  if (definite_width && border_box) {
    // The given width includes the edges here. With edges of 20, a width of 100 leaves 80 for
    // content, while a width of 10 is raised to 20 and leaves 0.
    bbw = nonneg_pt(max_pt(extras, cw));
    cw = nonneg_pt(bbw - extras);
  } else {
    bbw = cw + extras;
  }
  // The maximum is applied before the minimum, so the minimum wins when they conflict: maximum 100
  // and minimum 150 give 150.
  if (const auto mx = resolve_width_size(max_width, a)) {
    if (border_box) {
      if (*mx < bbw) {
        bbw = *mx;
        cw = nonneg_pt(*mx - extras);
      }
    } else if (*mx < cw) {
      cw = *mx;
      bbw = *mx + extras;
    }
  }
  const auto mn = resolve_width_size(min_width, a);
  if (!border_box) {
    if (mn) cw = nonneg_pt(max_pt(cw, *mn));
  } else if (mn && bbw < *mn) {
    bbw = *mn;
    cw = nonneg_pt(*mn - extras);
  }
  cw = nonneg_pt(cw);
  // The content-box minimum above changes `cw` alone, so the border box is rebuilt from it. A
  // definite border-box width keeps the value clamped above, which can be narrower than its edges.
  if (!border_box || !definite_width) bbw = cw + extras;
  m.content_width = cw;
  m.border_box_width = bbw;

  // Auto margins.
  const bool left_auto = margin[3].kind() == LengthKind::Auto;
  const bool right_auto = margin[1].kind() == LengthKind::Auto;
  if (left_auto || right_auto) {
    const Pt leftover = nonneg_pt(a - (m.margin[3] + bbw + m.margin[1]));
    if (left_auto && right_auto) {
      const int64_t n = leftover.to_milli();
      // The left side takes the odd unit: a leftover of 5 splits into 3 and 2. The right side is
      // found by subtraction, so the two add up to the leftover exactly.
      m.margin[3] = Pt::from_milli((n + 1) / 2);
      m.margin[1] = leftover - m.margin[3];
    } else if (left_auto) {
      m.margin[3] = leftover;
    } else {
      m.margin[1] = leftover;
    }
  }

  // The amounts join this box's own margins, and the child index goes along so that stacking can
  // take the same amount off that child. Without that the margin would count twice.
  out.edges = collapse_through_margins(cw, m.border[0], m.border[2], m.inset[0], m.inset[2]);
  if (out.edges.top) m.margin[0] = collapse_margins(m.margin[0], out.edges.top->amount);
  if (out.edges.bottom) m.margin[2] = collapse_margins(m.margin[2], out.edges.bottom->amount);
  return out;
}

ContainerMemo::Metrics ContainerFlowable::metrics_at(Pt a) const {
  const int64_t key = key_of(a);
  {
    // The lock covers just the lookup. `compute_metrics` asks the children, and those calls should
    // not run with this box's lock held.
    std::lock_guard lock(layout_memo->mutex);
    if (layout_memo->metrics && layout_memo->metrics->key_width == key) return *layout_memo->metrics;
    // A kept layout carries the metrics of its width, which is why `store_layout` can drop the
    // separate copy.
    if (const auto& L = layout_memo->layout; L && L->key_width == key) {
      ContainerMemo::Metrics m;
      m.key_width = key;
      m.box.margin = L->margin;
      m.box.border = L->border;
      m.box.inset = L->inset;
      m.box.content_width = L->content_width;
      m.box.border_box_width = L->border_box_width;
      m.edges.top = L->collapsed_top_margin;
      m.edges.bottom = L->collapsed_bottom_margin;
      return m;
    }
  }
  ContainerMemo::Metrics m = compute_metrics(a);
  std::lock_guard lock(layout_memo->mutex);
  // Two threads may both get here for the same width. They compute equal values, so it does not
  // matter which is stored last.
  layout_memo->metrics = m;
  return m;
}

BoxMetrics ContainerFlowable::resolve_box(Pt a) const { return metrics_at(a).box; }

// ------------------------------------------------------------------ child layout

ContainerLayout ContainerFlowable::layout_children(Pt w, Pt h, bool count_forced) const {
  return layout_children_within(w, h, count_forced, nullptr, nullptr);
}

// Lays the box out in four steps: its own height if it has one, the children stacked, room for
// forced breaks, then the height limits. With a `limit`, `taller` must point to a flag. Once the
// box is sure to exceed the limit, the flag is set and the layout returned holds no final heights,
// so it must not be stored.
ContainerLayout ContainerFlowable::layout_children_within(Pt w, Pt h, bool count_forced, const Pt* limit,
                                                          bool* taller) const {
  const ContainerMemo::Metrics mm = metrics_at(w);
  const BoxMetrics& m = mm.box;
  ContainerLayout L;
  L.margin = m.margin;
  L.border = m.border;
  L.inset = m.inset;
  L.content_width = m.content_width;
  L.border_box_width = m.border_box_width;
  const Pt bt = m.border[0], bb = m.border[2], it = m.inset[0], ib = m.inset[2];
  const bool border_box = box_sizing == 1;
  auto bbh_of = [&](Pt ch) { return bt + it + ch + ib + bb; };
  auto ch_of = [&](Pt bbh) { return nonneg_pt(bbh - bt - bb - it - ib); };

  // `automatic` means the children decide the height. A percentage of an unbounded height falls
  // back to that.
  bool automatic = is_auto_like(height) || (unbounded(h) && percent_height(height));
  Pt content_h, bbh;
  if (automatic) {
    const bool definite_width = !is_auto_like(width) && width.kind() != LengthKind::Content &&
                                !is_intrinsic_keyword(width);
    if (rare().aspect_ratio && definite_width) {
      // The ratio gives the height from the width, so the children no longer decide it: at ratio
      // 2, a content width of 300 gives a height of 150.
      automatic = false;
      const float inv = 1.0f / *rare().aspect_ratio;
      if (border_box) {
        bbh = Pt::from_f32(m.border_box_width.to_f32() * inv);
        content_h = ch_of(bbh);
      } else {
        content_h = Pt::from_f32(m.content_width.to_f32() * inv);
        bbh = bbh_of(content_h);
      }
    } else {
      // Children of an automatic box are offered unbounded height, not `h`. Their sizes are
      // therefore the same at any `h`, which lets the layout be reused across heights.
      content_h = UNBOUNDED_HEIGHT;
    }
  } else {
    const Pt hh = nonneg_pt(resolve(height, h));
    if (border_box) {
      bbh = hh;
      content_h = ch_of(hh);
    } else {
      content_h = hh;
      bbh = bbh_of(hh);
    }
  }
  L.child_available_height = content_h;
  const Pt cw = m.content_width;
  const Pt avail_h = content_h;

  const size_t n = children.size();
  L.collapsed_top_margin = mm.edges.top;
  L.collapsed_bottom_margin = mm.edges.bottom;

  // A long run of shared children that all stack plainly is taken from
  // their summary; the owned children before it stack one by one.
  std::shared_ptr<const StackSummary> summary;
  // Children below `head` belong to this list alone. Child i from there on is shared item run_from
  // + (i - head), the index the summary uses.
  const size_t head = children.head_size();
  const size_t run_from = children.shared_from();
  const size_t run_to = run_from + (n - head);
  auto start = [&](const ChildBoxes& items) { return start_stack_summary(items, cw, avail_h); };
  auto extend = [&](StackSummary& s, const ChildBoxes& items) {
    extend_stack_summary(s, items, cw, avail_h, items.size());
  };
  auto take_summary = [&] {
    summary = children.stack_summary(key_of(cw), key_of(avail_h), start, extend);
    // Equal counts at both ends mean that no box in the run floats, is out of flow or clears.
    // Irregular boxes elsewhere in the storage do not matter.
    if (!summary->bounded || run_to >= summary->extent.size() ||
        summary->irregular[run_to] != summary->irregular[run_from])
      summary.reset();
  };
  // Asked only whether the box is taller than `limit`: the run is summed
  // only as far as that answer needs, when its height summed so far is a
  // lower bound of the whole (an auto height that nothing caps).
  const bool uncapped = limit && automatic && !rare().line_clamp && !resolve_height_size(max_height, h);
  const bool within = uncapped && n - head >= kSummaryMinRun;
  // A short list asks each child in turn whether it is taller than what
  // would make the box taller than `limit`, once the children after it
  // stack forward: a long child answers without laying out all of it.
  const bool nested = uncapped && !within;
  if (n - head >= kSummaryMinRun && !within) take_summary();
  // How many children are stacked one by one. The entries of `child_sizes` stop there when a
  // summary covers the rest.
  const size_t stacked = summary || within ? head : n;
  L.child_sizes.assign(stacked, std::nullopt);

  // Stacking. The answers of shared children are kept with them: the rests
  // of a split stack the same children at the same size again.
  std::optional<ChildList::Answers> answers;
  // The answers are written back to the storage when this object goes, on the early returns as
  // well, so what was asked before giving up is kept.
  if (!summary && !within) answers.emplace(children.answers(key_of(cw), key_of(avail_h)));
  auto answers_of = [&](size_t i, StackingAnswers& local) -> StackingAnswers& {
    // An owned child has no kept entry, so its answers go into the caller's `local` and are asked
    // again next time.
    StackingAnswers* kept = answers ? answers->at(i) : nullptr;
    StackingAnswers& a = kept ? *kept : local;
    if (a.known) return a;
    const Flowable& c = *children[i];
    a.known = true;
    a.set_float_placement(c.float_placement(cw, avail_h));
    // A float keeps its placement in `size`, so the function must return before `wrap` overwrites
    // it. An out-of-flow box returns early because it takes no room and need not be laid out.
    if (a.floats) return a;
    a.out_of_flow = c.is_out_of_flow();
    if (a.out_of_flow) return a;
    a.set_clear(c.clear_side());
    a.set_margins(c.vertical_margins(cw));
    a.size = c.wrap(cw, avail_h);
    return a;
  };
  Pt y, left_float, right_float, prev_bottom;
  bool prev_margins = false;
  std::vector<size_t> in_flow_children;
  // Places child i below the ones before it. `y` is the height used so far, the two float values
  // are the lowest float bottoms on each side, and the previous bottom margin is kept for
  // collapsing. Children must come in order.
  auto stack = [&](size_t i) {
    StackingAnswers local;
    const StackingAnswers& a = answers_of(i, local);
    if (const auto f = a.float_placement()) {
      // A float leaves `y` where it is. Its bottom edge matters to later children that clear it
      // and to the height of a formatting context.
      const Pt bottom = y + nonneg_pt(f->height);
      if (f->side == FloatSide::Right) {
        right_float = max_pt(right_float, bottom);
      } else {
        left_float = max_pt(left_float, bottom);
      }
      return;
    }
    if (a.out_of_flow) return;
    bool cleared = false;
    if (const auto side = a.clear()) {
      // Side 0 clears left floats, 1 right floats and 2 both. A child that clears does not
      // collapse with the one before it, even if `y` did not move.
      if (*side == 0) y = max_pt(y, left_float), cleared = true;
      else if (*side == 1) y = max_pt(y, right_float), cleared = true;
      else if (*side == 2) y = max_pt(y, max_pt(left_float, right_float)), cleared = true;
    }
    const auto margins = a.margins();
    // Both heights include their margins, so the overlap is taken off once. If 10 and 20 collapse
    // to 20, the child moves up by 10.
    if (prev_margins && !cleared && margins)
      y = y - ((prev_bottom + margins->first) - collapse_margins(prev_bottom, margins->first));
    in_flow_children.push_back(i);
    const Size s = a.size;
    y = y + s.height;
    // Only the first and last in-flow children can have margins collapsed
    // through the edges.
    if (L.collapsed_top_margin || L.collapsed_bottom_margin) y = y - L.collapsed_top(i) - L.collapsed_bottom(i);
    L.child_sizes[i] = s;
    // A child without margins leaves `prev_margins` false, so the next one does not collapse with
    // it.
    prev_bottom = margins ? margins->second : Pt::ZERO;
    prev_margins = margins.has_value();
  };
  if (nested) {
    size_t forward_from = 0;  // in-flow children from here on stack forward
    // Sought from the end, since just the last child that may stack backward matters. If there is
    // none, `forward_from` stays 0 and every in-flow child can settle the question.
    for (size_t j = n; j-- > 0;) {
      const Flowable& c = *children[j];
      if (c.is_out_of_flow()) continue;
      if (!c.stacks_forward(cw)) {
        forward_from = j + 1;
        break;
      }
    }
    // The part of the outer height that is not content.
    const Pt frame = m.margin[0] + bt + it + ib + bb + m.margin[2];
    for (size_t i = 0; i < stacked; ++i) {
      const Flowable& c = *children[i];
      if (i + 1 >= forward_from && !c.is_out_of_flow()) {
        // Stacked, the child adds its height less at most its positive top
        // margin and the margins collapsed through the box's edges.
        const auto mg = c.vertical_margins(cw);
        // A later child may have its bottom margin taken off through the edge after this point.
        // The limit is raised by that amount so that a refusal here still holds at the end.
        const Pt later_bottom = L.collapsed_bottom_margin && L.collapsed_bottom_margin->child > i
                                    ? max_pt(Pt::ZERO, L.collapsed_bottom_margin->amount) : Pt::ZERO;
        // With limit 500, frame 20, 300 stacked so far and a top margin of 10, the child may be
        // 190 tall: 300 + 190 - 10 + 20 is exactly 500. Anything taller pushes the box over,
        // whatever follows.
        const Pt child_limit = *limit - frame - y + (mg ? max_pt(Pt::ZERO, mg->first) : Pt::ZERO) +
                               L.collapsed_top(i) + L.collapsed_bottom(i) + later_bottom;
        if (!c.wrap_within(cw, avail_h, child_limit)) {
          *taller = true;
          // Widths and keys are filled in, but the heights are not: the caller is told just that
          // the box is too tall.
          L.outer_width = m.margin[3] + m.border_box_width + m.margin[1];
          L.key_width = key_of(w);
          L.key_height = key_of(h);
          return L;
        }
      }
      // Reached when the child did not settle it. A container child that was laid out in full kept
      // that layout, so the `wrap` inside can be answered from its memo.
      stack(i);
    }
  } else {
    for (size_t i = 0; i < stacked; ++i) stack(i);
  }
  if (within) {
    // The part of the content height the run adds at least, once box k is
    // summed: the boxes after it stack forward.
    const Pt before = y;
    // State at the end of the owned children. The bound is built anew from it for each box,
    // leaving the real stacking state untouched for the full pass below.
    const bool prev_had = prev_margins;
    const Pt prev_b = prev_bottom;
    // An edge margin of an owned child has already been taken off while stacking, so it counts
    // here only if it belongs to the run.
    const Pt top_edge = L.collapsed_top_margin && L.collapsed_top_margin->child >= head
                            ? L.collapsed_top_margin->amount : Pt::ZERO;
    // A negative bottom margin would raise the bound, so it is counted as zero: the estimate must
    // not exceed the real height.
    const Pt bottom_edge = L.collapsed_bottom_margin && L.collapsed_bottom_margin->child >= head
                               ? max_pt(Pt::ZERO, L.collapsed_bottom_margin->amount) : Pt::ZERO;
    const Pt frame = m.margin[0] + bt + it + ib + bb + m.margin[2];
    const auto [kept, over] = children.with_stack_summary(
        key_of(cw), key_of(avail_h), start, [&](StackSummary& s, const ChildBoxes& items) {
          scan_stack_summary(s, items, cw, avail_h);
          // The callback runs under the storage's lock and so must not call `answers`, which takes
          // the same lock. Returning false means undecided, and the full pass below does the work.
          if (s.scan_irregular || run_to > items.size()) return false;
          constexpr int64_t kNear = int64_t(1) << 60;
          for (size_t k = run_from; k < run_to; ++k) {
            // Sums up to box k and no further, so a box that passes the limit early leaves the
            // later children without layout.
            if (s.built <= k) extend_stack_summary(s, items, cw, avail_h, k + 1);
            if (!s.bounded) return false;
            // A later box may still lower the height, so the sum up to here is not yet a lower
            // bound.
            if (k + 1 < s.backward_end) continue;
            Pt lb = before;
            const auto& first_margins = s.margins[run_from];
            if (prev_had && first_margins)
              lb = lb - ((prev_b + first_margins->first) - collapse_margins(prev_b, first_margins->first));
            // The first box enters with its plain height, because its summed term includes an
            // overlap with a shared box that is not in this run.
            const int64_t raw = s.sizes[run_from].height.raw() + (s.extent[k + 1] - s.extent[run_from + 1]);
            if (raw >= kNear || raw <= -kNear || lb.raw() >= kNear || lb.raw() <= -kNear) return false;
            lb = lb + Pt::from_raw(raw) - top_edge - bottom_edge;
            // The height summed so far is a lower bound, so passing the limit is final. Being
            // equal to it is not taller.
            if (frame + lb > *limit) return true;
          }
          return false;
        });
    (void)kept;
    if (over) {
      *taller = true;
      L.outer_width = m.margin[3] + m.border_box_width + m.margin[1];
      L.key_width = key_of(w);
      L.key_height = key_of(h);
      return L;
    }
    // The limit was not passed for certain, so the complete layout is needed. The summary goes on
    // from the boxes already summed.
    take_summary();
    if (!summary) {
      // Without a usable summary the run is stacked like the rest. The vector must grow first, as
      // `stack` writes `child_sizes[i]`.
      L.child_sizes.resize(n);
      answers.emplace(children.answers(key_of(cw), key_of(avail_h)));
      for (size_t i = stacked; i < n; ++i) stack(i);
    }
  }
  if (summary) {
    // Lengths this far out could saturate where box-by-box stacking would
    // not: stack the run box by box.
    constexpr int64_t kNear = int64_t(1) << 60;
    auto far = [&](Pt v) { return v.raw() >= kNear || v.raw() <= -kNear; };
    if (far(y) || far(prev_bottom) || (L.collapsed_top_margin && far(L.collapsed_top_margin->amount)) ||
        (L.collapsed_bottom_margin && far(L.collapsed_bottom_margin->amount))) {
      summary.reset();
      L.child_sizes.resize(n);
      // No answers were fetched while the summary was in use, so they are taken now for box-by-box
      // stacking.
      answers.emplace(children.answers(key_of(cw), key_of(avail_h)));
      for (size_t i = stacked; i < n; ++i) stack(i);
    }
  }
  size_t in_flow = in_flow_children.size();
  if (summary) {
    // The run: its first child collapses with the last stacked one, the
    // others with their predecessors as summed.
    const size_t f = run_from, t = run_from + (n - head);
    const auto& first_margins = summary->margins[f];
    if (prev_margins && first_margins)
      y = y - ((prev_bottom + first_margins->first) - collapse_margins(prev_bottom, first_margins->first));
    // With three boxes of height 100 that overlap by 10, the extents are 0, 100, 190, 280. A run
    // of the last two is 100 + (280 - 190) = 190. Using 280 - 100 would wrongly take off the
    // overlap with box 0.
    y = y + Pt::from_raw(summary->sizes[f].height.raw() + (summary->extent[t] - summary->extent[f + 1]));
    // The summary is shared by lists with different edges, so it leaves out margins collapsed
    // through this box. They are taken off here if their child lies in the run.
    if (L.collapsed_top_margin && L.collapsed_top_margin->child >= head) y = y - L.collapsed_top_margin->amount;
    if (L.collapsed_bottom_margin && L.collapsed_bottom_margin->child >= head)
      y = y - L.collapsed_bottom_margin->amount;
    L.run_sizes = summary;
    // Turns a child index into an item index: with 2 owned children and a run starting at item 5
    // the offset is 3, so child 2 reads `sizes[5]`.
    L.run_offset = f - head;
    in_flow += t - f;
  }
  // A formatting context grows to hold its floats. Other boxes let them stick out below.
  L.natural_height = forms_bfc ? max_pt(y, max_pt(left_float, right_float)) : y;
  uint64_t breaks = 0;
  auto hints_of = [&](size_t i) {
    StackingAnswers* kept = answers ? answers->at(i) : nullptr;
    if (!kept) return children[i]->break_hints();
    // Hints are asked the first time they are needed, apart from the sizes, because boxes of fixed
    // height or with fewer than two in-flow children do not need them here.
    if (!kept->has_hints) kept->set_hints(children[i]->break_hints());
    return kept->hints();
  };
  if (automatic && count_forced && in_flow >= 2) {
    // Forced breaks and named-page changes between the in-flow children.
    const size_t listed = in_flow_children.size();
    std::optional<BreakHints> prev;
    for (size_t k = 0; k < listed; ++k) {
      const BreakHints hints = hints_of(in_flow_children[k]);
      if (prev && (forced(hints.break_before) || hints.page_name != prev->page_name)) ++breaks;
      // A break after the very last in-flow child adds no page. `in_flow` includes the run, so the
      // last listed child still counts when a run follows it.
      if (k + 1 < in_flow && forced(hints.break_after)) ++breaks;
      prev = hints;
    }
    if (summary) {
      const size_t f = run_from, t = run_from + (n - head);
      const BreakHints first = children[head]->break_hints();
      // The seam between the last listed child and the first of the run, which the summary cannot
      // know.
      if (prev && (forced(first.break_before) || first.page_name != prev->page_name)) ++breaks;
      // Breaks after boxes f to t - 2 and pairs ending at boxes f + 1 to t - 1. The run's last
      // break after is left out, and its first pair was handled above.
      breaks += (summary->forced_after[t - 1] - summary->forced_after[f]) +
                (summary->break_pairs[t] - summary->break_pairs[f + 1]);
    }
  }
  if (breaks > 0) {
    // Each break adds a full page of height: two breaks at an available height of 500 add 1000.
    // The floor of one point keeps a zero or negative height from cancelling the breaks.
    const Pt page = unbounded(h) ? Pt::from_points(792) : max_pt(h, Pt::from_points(1));
    L.natural_height = L.natural_height + times(page, breaks);
  }

  if (automatic) {
    content_h = L.natural_height;
    if (rare().line_clamp) {
      // Three lines of 14 cap the content at 42. The cap can only lower the height, and a cap of
      // zero is ignored.
      const Pt cap = times(rare().line_clamp_line_height, *rare().line_clamp);
      if (cap > Pt::ZERO) content_h = min_pt(content_h, cap);
    }
    bbh = bbh_of(content_h);
  }
  // As with the widths, the maximum comes first and the minimum second, so the minimum wins a
  // conflict. Each change updates both heights to keep them in step.
  if (auto mx = resolve_height_size(max_height, h)) {
    const Pt v = nonneg_pt(*mx);
    if (!border_box) {
      if (v < content_h) content_h = v, bbh = bbh_of(v);
    } else if (v < bbh) {
      bbh = v, content_h = ch_of(v);
    }
  }
  if (auto mn = resolve_height_size(min_height, h)) {
    const Pt v = nonneg_pt(*mn);
    if (!border_box) {
      if (v > content_h) content_h = v, bbh = bbh_of(v);
    } else if (v > bbh) {
      bbh = v, content_h = ch_of(v);
    }
  }
  if (rare().min_outer_height) {
    // The target includes the margins: 200 with margins of 10 each asks for a border box of at
    // least 180. It is applied last and so overrides the maximum height. `try_split` uses it to
    // make a fragment fill its room.
    const Pt target = nonneg_pt(*rare().min_outer_height - m.margin[0] - m.margin[2]);
    if (bbh < target) bbh = target, content_h = ch_of(target);
  }
  L.content_height = content_h;
  L.border_box_height = bbh;
  L.outer_width = m.margin[3] + m.border_box_width + m.margin[1];
  L.outer_height = m.margin[0] + bbh + m.margin[2];

  const bool height_auto = is_auto_like(height) || automatic;
  bool min_zero = is_auto_like(min_height);
  if (!min_zero) {
    const auto v = resolve_height_size(min_height, h);
    min_zero = v && *v <= Pt::ZERO;
  }
  // An empty box with no edges lets its own top and bottom margins meet, so it takes up the
  // collapsed margin and not their sum.
  if (!forms_bfc && height_auto && min_zero && overflow_x == 0 && overflow_y == 0 && bt == Pt::ZERO &&
      bb == Pt::ZERO && it == Pt::ZERO && ib == Pt::ZERO && bbh == Pt::ZERO && in_flow == 0)
    L.outer_height = collapse_margins(m.margin[0], m.margin[2]);
  L.key_width = key_of(w);
  L.key_height = key_of(h);
  // The available height reaches the layout only through a definite or
  // ratio height, the forced breaks counted as pages and min or max heights
  // relative to it.
  L.height_free = is_auto_like(height) && automatic && breaks == 0 && height_size_fixed(max_height) &&
                  height_size_fixed(min_height);
  return L;
}

std::shared_ptr<const ContainerLayout> ContainerFlowable::cached_layout(Pt w, Pt h) const {
  const int64_t kw = key_of(w), kh = key_of(h);
  {
    // Held for the search alone, so children are laid out without this lock. The shared pointer
    // returned stays valid when another size later replaces the memo's layout.
    std::lock_guard lock(layout_memo->mutex);
    const auto& s = layout_memo->layout;
    if (s && layout_answers(*s, kw, kh)) return s;
    for (const auto& e : layout_memo->earlier)
      if (e && layout_answers(*e, kw, kh)) return e;
  }
  // Forced breaks are counted here, so the kept layout already has their pages in its height.
  return store_layout(std::make_shared<const ContainerLayout>(layout_children(w, h, true)));
}

std::shared_ptr<const ContainerLayout> ContainerFlowable::store_layout(
    std::shared_ptr<const ContainerLayout> fresh) const {
  std::lock_guard lock(layout_memo->mutex);
  ContainerMemo& memo = *layout_memo;
  if (memo.layout && children.size() <= ContainerMemo::kEarlierChildren &&
      (memo.layout->key_width != fresh->key_width || memo.layout->key_height != fresh->key_height)) {
    // The replaced layout moves into a small ring, where it pushes out the oldest entry. Boxes
    // with many children skip this, and a layout with the same keys is simply replaced.
    memo.earlier[memo.next_earlier] = std::move(memo.layout);
    memo.next_earlier = uint8_t((memo.next_earlier + 1) % ContainerMemo::kEarlier);
  }
  memo.layout = fresh;
  // The layout holds the metrics at its width.
  if (layout_memo->metrics && layout_memo->metrics->key_width == fresh->key_width) layout_memo->metrics.reset();
  return fresh;
}

// Gives nothing when the box is certainly taller than `limit`. A size may come back even if it
// exceeds the limit, as the eager path and a memo hit do not compare, so a caller may rely on the
// empty answer alone.
std::optional<Size> ContainerFlowable::wrap_within(Pt w, Pt h, Pt limit) const {
  if (!lazy_stacking() || floats_in_flow(w)) return wrap(w, h);
  const int64_t kw = key_of(w), kh = key_of(h);
  {
    std::lock_guard lock(layout_memo->mutex);
    const auto& s = layout_memo->layout;
    if (s && layout_answers(*s, kw, kh)) return Size{s->outer_width, s->outer_height};
  }
  bool taller = false;
  ContainerLayout L = layout_children_within(w, h, true, &limit, &taller);
  // The layout is incomplete in this case and is dropped. Storing it would give later callers
  // heights that were never computed.
  if (taller) return std::nullopt;
  const auto kept = store_layout(std::make_shared<const ContainerLayout>(std::move(L)));
  return Size{kept->outer_width, kept->outer_height};
}

bool ContainerFlowable::stacks_forward(Pt a) const {
  // The wrapped height is the margins around a border box of no negative
  // height, or, collapsed through an empty box, the larger margin.
  // Computed without keeping it: the scan asks every box once, long before
  // most are laid out.
  const BoxMetrics m = compute_metrics(a).box;
  // These margins already include the ones collapsed through the edges, so a negative margin of a
  // first or last child makes the box answer no as well.
  return m.margin[0] >= Pt::ZERO && m.margin[2] >= Pt::ZERO;
}

std::optional<std::pair<uint64_t, Pt>> ContainerFlowable::rest_progress(Pt a) const {
  // Only a box whose height is its children's: a height of its own (a
  // fixed or minimum one, a ratio) is what its rests consume.
  if (!lazy_stacking() || !is_auto_like(height) || !is_auto_like(min_height) || rare().min_outer_height || rare().aspect_ratio)
    return std::nullopt;
  // A split places the first in-flow child whole or cuts it: the boxes left
  // after it, and its height, or its own progress when it tells one.
  const size_t n = children.size();
  // Out-of-flow boxes in front take no part in the measure.
  size_t first = 0;
  while (first < n && children[first]->is_out_of_flow()) ++first;
  if (first == n) return std::nullopt;
  const Pt cw = metrics_at(a).box.content_width;
  const uint64_t after = n - 1 - first;
  // A nested box adds its own count: with 3 boxes after the first and an inner answer of {2, 40}
  // the result is {5, 40}. The sum stops at the largest value instead of wrapping to a small one.
  if (const auto inner = children[first]->rest_progress(cw))
    return std::pair<uint64_t, Pt>{after > UINT64_MAX - inner->first ? UINT64_MAX : after + inner->first,
                                   inner->second};
  return std::pair<uint64_t, Pt>{after, children[first]->wrap(cw, UNBOUNDED_HEIGHT).height};
}

// True when the box paints nothing that depends on its full height: no background, shadow, border
// image, clip, mask or border on any side.
bool ContainerFlowable::whole_height_unread() const {
  auto no_border = [&](size_t s) { return lean_detail::is_zero(border_width[s]); };
  return !background_color && background_layers->images.empty() && !background_image && rare().box_shadows.empty() &&
         !rare().border_image && !rare().clip_path && !rare().mask && no_border(0) && no_border(1) && no_border(2) && no_border(3);
}

paint::WholeBoxGeometry ContainerFlowable::cached_layout_into(Pt w, Pt h) const {
  const auto L = cached_layout(w, h);
  paint::WholeBoxGeometry g;
  g.radii = full_lengths(border_radius);
  g.border_box_height = L->border_box_height;
  g.borders = L->border;
  g.paddings = L->inset;
  return g;
}

Size ContainerFlowable::wrap(Pt w, Pt h) const {
  // With floats, the size comes from a derived copy whose floats are built into the flow. That
  // copy is marked as having none, so its own `wrap` goes straight to the layout.
  if (auto resolved = floats_in_flow(w)) return resolved->wrap(w, h);
  const auto L = cached_layout(w, h);
  return Size{L->outer_width, L->outer_height};
}

std::shared_ptr<const ContainerFlowable> ContainerFlowable::floats_in_flow(Pt a) const {
  ContainerMemo& memo = *layout_memo;
  // Below 0 is not yet known, 0 is none and 1 is some. Relaxed order is enough: the flag publishes
  // no other data, as the derived copy is read under the lock.
  int8_t state = memo.has_floats.load(std::memory_order_relaxed);
  if (state == 0) return nullptr;
  if (state < 0) {
    state = 0;
    for (size_t i : children.out_of_flow_positions())
      if (children[i]->float_placement(Pt::ZERO, UNBOUNDED_HEIGHT)) {
        state = 1;
        break;
      }
    memo.has_floats.store(state, std::memory_order_relaxed);
    if (state == 0) return nullptr;
  }
  const Pt cw = metrics_at(a).box.content_width;
  const int64_t key = key_of(cw);
  {
    // One copy is kept, for one content width. Asking at another width rebuilds it.
    std::lock_guard lock(memo.mutex);
    if (memo.with_floats && memo.floats_key == key) return memo.with_floats;
  }
  // Each float takes the flow content that goes beside it at this width.
  std::deque<FlowableBox> rest;
  // The boxes are cloned because the loop below moves them into float areas, while this box must
  // keep its children.
  for (const FlowableBox& c : children) rest.push_back(c->clone_box());
  std::vector<FlowableBox> flow;
  flow.reserve(rest.size());
  while (!rest.empty()) {
    FlowableBox c = std::move(rest.front());
    rest.pop_front();
    std::optional<FloatPlacement> placement;
    if (c->is_out_of_flow()) placement = c->float_placement(cw, UNBOUNDED_HEIGHT);
    // `rest` is handed over along with the float, so the loop goes on with whatever is left in it
    // and not with a fixed next child.
    flow.push_back(placement ? make_float_area(std::move(c), *placement, rest, cw) : std::move(c));
  }
  std::unique_ptr<ContainerFlowable> copy = copy_without_children();
  copy->children = std::move(flow);
  // Without this mark the copy would look for floats itself.
  copy->layout_memo->has_floats.store(0, std::memory_order_relaxed);
  std::shared_ptr<const ContainerFlowable> shared(std::move(copy));
  // Building ran without the lock, so two threads may each make a copy. The last one is kept, and
  // the other lives as long as its holder.
  std::lock_guard lock(memo.mutex);
  memo.floats_key = key;
  memo.with_floats = shared;
  return shared;
}

// ------------------------------------------------------------------ intrinsic widths and baselines

std::optional<Pt> ContainerFlowable::intrinsic_width() const {
  // Sets both side margins through its reference arguments and returns the borders and padding of
  // the left and right sides. The margins must not be read before it has run.
  auto side_sum = [&](Pt base, Pt& ml, Pt& mr) {
    ml = resolve(margin[3], base);
    mr = resolve(margin[1], base);
    return resolve(border_width[3], base) + resolve(padding[3], base) + resolve(padding[1], base) +
           resolve(border_width[1], base);
  };
  Pt ml, mr;
  switch (width.kind()) {
    // A percentage depends on a container that is not known here, so there is no intrinsic width.
    case LengthKind::Percent: return std::nullopt;
    case LengthKind::Calc:
    case LengthKind::FontRelative:
    case LengthKind::Clamped:
      if (percent_part(width) != 0.0f) return std::nullopt;
      [[fallthrough]];
    case LengthKind::Absolute:
    case LengthKind::Em:
    case LengthKind::Rem: {
      const Pt w = nonneg_pt(resolve(width, Pt::ZERO));
      const Pt bp = side_sum(w, ml, mr);
      // A border-box width already includes the edges but cannot be narrower than them: width 10
      // with edges of 20 gives 20. Otherwise the edges are added on.
      const Pt box = box_sizing == 1 ? max_pt(w, bp) : w + bp;
      return nonneg_pt(box + ml + mr);
    }
    default: break;
  }
  const LengthKind hk = height.kind();
  const bool ratio_height = hk == LengthKind::Absolute || hk == LengthKind::Em || hk == LengthKind::Rem ||
                            (hk == LengthKind::Calc && height.calc_length().percent == 0.0f);
  if (rare().aspect_ratio && ratio_height) {
    const Pt hh = nonneg_pt(resolve(height, UNBOUNDED_HEIGHT));
    ml = resolve(margin[3], Pt::ZERO);
    mr = resolve(margin[1], Pt::ZERO);
    // The ratio works on the border box under border-box sizing, so the edges are added in the
    // other case alone.
    const Pt r = Pt::from_f32(*rare().aspect_ratio * hh.to_f32());
    const Pt box = box_sizing == 1 ? r
                                   : resolve(border_width[3], Pt::ZERO) + resolve(padding[3], Pt::ZERO) + r +
                                         resolve(padding[1], Pt::ZERO) + resolve(border_width[1], Pt::ZERO);
    return nonneg_pt(box + ml + mr);
  }
  Pt f;
  for (const FlowableBox& c : children) {
    if (c->is_out_of_flow()) continue;
    const auto v = c->intrinsic_width();
    if (!v) return std::nullopt;
    f = max_pt(f, *v);
  }
  // With no container width at hand, percentage edges resolve against the widest child.
  ml = resolve(margin[3], f);
  mr = resolve(margin[1], f);
  return nonneg_pt(resolve(border_width[3], f) + resolve(padding[3], f) + f + resolve(padding[1], f) +
                resolve(border_width[1], f) + ml + mr);
}

std::optional<Pt> ContainerFlowable::content_width_answer(bool max_content, Pt a) const {
  const auto f = intrinsic_children_width(max_content, a);
  if (!f) return std::nullopt;
  // Unlike in `intrinsic_width`, the edges resolve against the offered width `a`. The box's own
  // width property is not read.
  return nonneg_pt(resolve(margin[3], a) + resolve(border_width[3], a) + resolve(padding[3], a) + *f +
                resolve(padding[1], a) + resolve(border_width[1], a) + resolve(margin[1], a));
}

std::optional<Pt> ContainerFlowable::min_content_width(Pt a) const { return content_width_answer(false, a); }
std::optional<Pt> ContainerFlowable::max_content_width(Pt a) const { return content_width_answer(true, a); }

std::optional<Pt> ContainerFlowable::content_min_width(Pt a) const {
  std::optional<Pt> best;
  for (const FlowableBox& c : children) {
    if (c->is_out_of_flow()) continue;
    // Children that cannot tell are skipped, unlike in `intrinsic_children_width`. The answer is
    // empty only if no in-flow child gives one.
    if (const auto v = c->content_min_width(a)) best = best ? max_pt(*best, *v) : *v;
  }
  return best;
}

std::optional<Pt> ContainerFlowable::first_baseline(Pt a) const {
  const BoxMetrics m = resolve_box(a);
  // Measured from the outer top edge, so the top margin, border and inset come before the first
  // child.
  Pt y = m.margin[0] + m.border[0] + m.inset[0];
  for (const FlowableBox& c : children) {
    if (c->is_out_of_flow()) continue;
    // The first child that has a baseline decides. Those before it only push it down by their
    // height.
    if (const auto b = c->first_baseline(m.content_width)) return y + *b;
    y = y + c->wrap(m.content_width, UNBOUNDED_HEIGHT).height;
  }
  return std::nullopt;
}

std::optional<Pt> ContainerFlowable::last_baseline(Pt a) const {
  const BoxMetrics m = resolve_box(a);
  Pt y = m.margin[0] + m.border[0] + m.inset[0];
  std::optional<Pt> out;
  for (const FlowableBox& c : children) {
    if (c->is_out_of_flow()) continue;
    // Each later baseline replaces the one before, so the loop must run through all the children.
    if (const auto b = c->last_baseline(m.content_width)) out = y + *b;
    y = y + c->wrap(m.content_width, UNBOUNDED_HEIGHT).height;
  }
  return out;
}

std::optional<Pt> ContainerFlowable::single_line_leading(Pt a) const {
  if (children.size() != 1) return std::nullopt;
  // The child's answer can stand for this box only if the box adds nothing: no height limits, no
  // edges and no painted background or shadow.
  if (!is_auto_like(height) || !is_auto_like(min_height) || !is_auto_like(max_height)) return std::nullopt;
  const LengthValue zero = LengthValue::absolute(Pt::ZERO);
  for (int s = 0; s < 4; ++s)
    if (!(margin[s] == zero) || !(border_width[s] == zero) || !(padding[s] == zero)) return std::nullopt;
  if (background_color || background_image || rare().first_box_shadow || !background_layers->images.empty() ||
      !rare().box_shadows.empty())
    return std::nullopt;
  return children.front()->single_line_leading(resolve_box(a).content_width);
}

// ------------------------------------------------------------------ fragments and copies

BreakHints ContainerFlowable::break_hints() const {
  {
    // The lock is released before the children are asked, since each of them may take its own lock
    // in turn.
    std::lock_guard lock(layout_memo->mutex);
    if (layout_memo->hints) return *layout_memo->hints;
  }
  const BreakHints out = compute_break_hints();
  std::lock_guard lock(layout_memo->mutex);
  layout_memo->hints = out;
  return out;
}

// Values set on the box itself win. Gaps are filled from the children: the page name and the break
// before from the first in-flow child, the break after from the last one.
BreakHints ContainerFlowable::compute_break_hints() const {
  BreakHints out = fragmentation;
  // The first and last in-flow children, sought from each end.
  const Flowable* first = nullptr;
  const Flowable* last = nullptr;
  const size_t n = children.size();
  size_t i = 0;
  while (i < n && children[i]->is_out_of_flow()) ++i;
  if (i == n) return out;
  first = children[i].get();
  size_t j = n;
  // Child i is in flow, so the search stops there at the latest and `j` ends as a valid index,
  // equal to `i` when there is one in-flow child.
  while (j-- > i && children[j]->is_out_of_flow()) {
  }
  last = children[j].get();
  // True if either value is missing, so `fh` is set wherever it is read below.
  const bool need_first = !out.page_name || out.break_before == BreakBetween::Auto;
  const bool need_last = out.break_after == BreakBetween::Auto;
  std::optional<BreakHints> fh, lh;
  if (need_first) fh = first->break_hints();
  if (need_last) lh = last == first && fh ? fh : last->break_hints();
  if (!out.page_name) out.page_name = fh->page_name;
  if (out.break_before == BreakBetween::Auto) out.break_before = fh->break_before;
  if (need_last) {
    out.break_after = lh->break_after;
    // A last child that suppresses column balancing acts as a page break after the box, unless a
    // break after was already given.
    if (out.break_after == BreakBetween::Auto && last->suppresses_column_balance()) out.break_after = BreakBetween::Page;
  }
  return out;
}

bool ContainerFlowable::suppresses_column_balance() const {
  {
    std::lock_guard lock(layout_memo->mutex);
    if (layout_memo->suppresses_balance) return *layout_memo->suppresses_balance;
  }
  bool out = false;
  for (size_t i = children.size(); i-- > 0;) {
    if (children[i]->is_out_of_flow()) continue;
    // Only the last in-flow child is asked, and its answer stands for the box.
    out = children[i]->suppresses_column_balance();
    break;
  }
  std::lock_guard lock(layout_memo->mutex);
  layout_memo->suppresses_balance = out;
  return out;
}

bool ContainerFlowable::is_indivisible() const {
  // With no children there is nothing to cut between, but only a height of its own makes the box
  // count as one piece.
  if (children.empty()) return has_definite_height();
  const Flowable* only = nullptr;
  size_t counted = 0;
  for (const FlowableBox& c : children) {
    if (c->is_out_of_flow() || c->is_running_element()) continue;
    only = c.get();
    ++counted;
  }
  // Out-of-flow boxes and running elements were not counted. Two or more counted children, or
  // none, mean the box is not indivisible.
  return counted == 1 && only->is_indivisible();
}

namespace {
void zero_bottom_edge(ContainerFlowable& c) {
  const LengthValue z = LengthValue::absolute(Pt::ZERO);
  c.margin.set(2, z);
  c.border_width.set(2, z);
  c.padding.set(2, z);
  // Of the eight radii, 2, 3, 6 and 7 belong to the bottom corners; `zero_top_edge` clears the
  // other four.
  c.border_radius.set_zero({2, 3, 6, 7});
}
void zero_top_edge(ContainerFlowable& c, bool keep_padding = false) {
  const LengthValue z = LengthValue::absolute(Pt::ZERO);
  c.margin.set(0, z);
  c.border_width.set(0, z);
  if (!keep_padding) c.padding.set(0, z);
  c.border_radius.set_zero({0, 1, 4, 5});
}
}  // namespace

// Tries the ordinary split first. If that fails and the height is not definite, it makes two
// fragments by hand: the content goes whole into the first if it fits and whole into the second if
// not. The parts may thus be set while `fits` is false.
TrySplitResult ContainerFlowable::try_split(Pt a, Pt h) const {
  TrySplitResult out;
  if (auto parts = split(a, h)) {
    out.parts = std::move(parts);
    out.fits = true;
    return out;
  }
  // Written as a negation of "greater than zero", so zero and negative room both end here without
  // parts.
  if (!(h > Pt::ZERO) || has_definite_height()) return out;
  const auto L = cached_layout(a, UNBOUNDED_HEIGHT);
  const Size natural{L->outer_width, L->outer_height};
  if (parallel::split_debug_enabled())
    std::fprintf(stderr, "container grid-row fragment width=%s available=%s natural=Size { width: %s, height: %s }\n",
                 a.debug_string().c_str(), h.debug_string().c_str(), natural.width.debug_string().c_str(),
                 natural.height.debug_string().c_str());
  if (natural.height <= Pt::ZERO) return out;
  const bool fits = h >= natural.height;
  auto first = clone_record(true);
  // A cut edge has no margin, border, padding or rounding, unless the decoration is cloned onto
  // both fragments.
  if (!decoration_clone) zero_bottom_edge(*first);
  if (!fits) first->children.clear();
  first->fragmentation.break_before = BreakBetween::Auto;
  first->fragmentation.break_after = BreakBetween::Auto;
  // The first fragment fills the room offered even when it is empty.
  first->edit_rare().min_outer_height = h;
  auto second = clone_record(true);
  if (!decoration_clone) zero_top_edge(*second);
  if (fits) second->children.clear();
  second->fragmentation.break_before = BreakBetween::Auto;
  // A minimum left from an earlier split was meant for that fragment, so the rest must not inherit
  // it. The check avoids creating rare fields merely to clear one.
  if (second->rare_fields) second->edit_rare().min_outer_height.reset();
  out.parts = FlowablePair{std::move(first), std::move(second)};
  out.fits = fits;
  return out;
}

SplitPair ContainerFlowable::split_before_footnote_line(Pt a, Pt avail_h) const {
  if (auto resolved = floats_in_flow(a)) return resolved->split_before_footnote_line(a, avail_h);
  if (overflow_x != 0 || overflow_y != 0) return std::nullopt;
  const BoxMetrics m = resolve_box(a);
  for (size_t i = 0; i < children.size(); ++i) {
    // The first child that holds footnotes decides: if its first note is not marked to be kept, or
    // the child cannot be cut, the split fails without trying later children.
    const auto notes = children[i]->footnotes();
    if (notes.empty()) continue;
    if (notes.front().keep != 1) return std::nullopt;
    auto parts = children[i]->split_before_footnote_line(m.content_width, avail_h);
    if (!parts) return std::nullopt;
    std::vector<FlowableBox> head, tail;
    for (size_t k = 0; k < i; ++k) head.push_back(children[k]->clone_box());
    head.push_back(std::move(parts->first));
    tail.push_back(std::move(parts->rest));
    auto first = std::make_unique<ContainerFlowable>(*this);
    first->children = std::move(head);
    first->fragment_box.reset();
    // The fragment has other children than this box, so kept layouts, metrics and hints of the
    // whole would be wrong for it.
    first->layout_memo.fresh();
    first->fragmentation.break_after = BreakBetween::Auto;
    if (!decoration_clone) zero_bottom_edge(*first);
    auto second = std::make_unique<ContainerFlowable>(*this);
    second->children = children.shared_tail(i + 1);  // the children after it, shared
    // The rest of the cut child goes in front of the shared tail, which is not copied.
    second->children.prepend(std::move(tail));
    second->fragment_box.reset();
    second->layout_memo.fresh();
    second->fragmentation.break_before = BreakBetween::Auto;
    if (!decoration_clone) zero_top_edge(*second);
    return FlowablePair{std::move(first), std::move(second)};
  }
  return std::nullopt;
}

// Tells whether a box of fixed height can be cut at `h` by dividing its height alone, without
// cutting through a child.
bool ContainerFlowable::splits_at_fixed_height(Pt a, Pt h) const {
  if (overflow_x != 0 || overflow_y != 0 || !has_definite_height()) return false;
  const auto L = cached_layout(a, UNBOUNDED_HEIGHT);
  if (!(h < L->outer_height)) return false;
  // With `h` 200 and 20 of top margin, border and inset, the first part holds 180. A content
  // height of 300 then leaves 120 for the rest.
  const Pt room = nonneg_pt(h - L->margin[0] - L->border[0] - L->inset[0]);
  const Pt part = min_pt(room, L->content_height);
  const Pt rest = L->content_height - part;
  // Both parts must have some height, or the cut would make an empty fragment.
  if (!(part > Pt::ZERO) || !(rest > Pt::ZERO)) return false;
  if (children.empty()) return true;
  if (decoration_clone || positioned_or_transformed) return false;
  for (const FlowableBox& c : children)
    if (c->is_out_of_flow()) return false;
  // The stacked children must fit in the first part, so that the cut runs through the empty space
  // below them.
  return part >= L->natural_height;
}

std::pair<bool, Pt> ContainerFlowable::fixed_height_overflow(Pt a, Pt h) const {
  if (!has_definite_height()) return {false, Pt::ZERO};
  if (!fragment_box) return {false, h};
  const auto L = cached_layout(a, h);
  // The height the box would need if its content were not held to the fixed height. With 20 of
  // edges, a content height of 100 and children of 160, it is 120 tall but needs 180.
  const Pt total = L->margin[0] + L->border[0] + L->inset[0] + L->natural_height + L->inset[2] + L->border[2] +
                   L->margin[2];
  if (parallel::split_debug_enabled())
    std::fprintf(stderr, "container fragmented flow wrapped=%s flow_content=%s flow_total=%s\n",
                 L->outer_height.debug_string().c_str(), L->natural_height.debug_string().c_str(),
                 total.debug_string().c_str());
  return {L->outer_height < total, total};
}

bool ContainerFlowable::overflows_fixed_height(Pt a, Pt h) const { return fixed_height_overflow(a, h).first; }

TakenBoxes ContainerFlowable::extract_positioned() const {
  // A positioned or transformed box stays whole, with its positioned descendants inside it. Other
  // boxes pass the request down and gather what their children give up, in order.
  if (positioned_or_transformed) return TakenBoxes{clone_box(), {}};
  TakenBoxes out;
  std::vector<FlowableBox> kept;
  for (const FlowableBox& c : children) {
    TakenBoxes t = c->extract_positioned();
    // A child that was taken out entirely leaves no rest and so drops out of the list.
    if (t.rest) kept.push_back(std::move(t.rest));
    for (auto& b : t.taken) out.taken.push_back(std::move(b));
  }
  auto result = copy_without_children();
  result->children = std::move(kept);
  out.rest = std::move(result);
  return out;
}

FlowableBox ContainerFlowable::clone_dyn(Pt extra) const {
  auto c = clone_record(false);
  // Only a fragment has this height to change, and a negative `extra` does not shrink it.
  if (c->fragment_box) c->fragment_box->border_box_height = c->fragment_box->border_box_height + nonneg_pt(extra);
  return c;
}

FlowableBox ContainerFlowable::as_formatting_root() const {
  auto c = clone_record(true);
  c->forms_bfc = true;
  return c;
}
FlowableBox ContainerFlowable::with_horizontal_pixel_snap() const {
  auto c = clone_record(false);
  c->snap_x = true;
  return c;
}
FlowableBox ContainerFlowable::with_vertical_pixel_snap() const {
  auto c = clone_record(false);
  c->snap_y = true;
  return c;
}

// Copies the box and replaces each child, out-of-flow ones included, by what `op` returns for it.
// `op` must take no arguments and return a new box.
std::unique_ptr<ContainerFlowable> ContainerFlowable::map_children(FlowableBox (Flowable::*op)() const) const {
  auto out = copy_without_children();
  out->children.reserve(children.size());
  for (const FlowableBox& c : children) out->children.push_back((c.get()->*op)());
  return out;
}

FlowableBox ContainerFlowable::with_rounded_baselines() const { return map_children(&Flowable::with_rounded_baselines); }
FlowableBox ContainerFlowable::without_top_overflow() const { return map_children(&Flowable::without_top_overflow); }
FlowableBox ContainerFlowable::with_css_px_shift() const { return map_children(&Flowable::with_css_px_shift); }
FlowableBox ContainerFlowable::without_baseline_offset() const {
  return map_children(&Flowable::without_baseline_offset);
}
// Spelled out because the operation takes an argument, which `map_children` cannot pass on.
FlowableBox ContainerFlowable::with_baseline_offset(Pt offset) const {
  auto out = copy_without_children();
  out->children.reserve(children.size());
  for (const FlowableBox& c : children) out->children.push_back(c->with_baseline_offset(offset));
  return out;
}

ContainerFlowable::~ContainerFlowable() = default;

}  // namespace miraloten::layout
