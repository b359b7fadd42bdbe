// Inline formatting context layout, line finishing, drawing and queries,
// and the inline background band.
#include "layout/text/inline_context.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "canvas/canvas.h"
#include "font/shaping/bidi.h"
#include "font/shaping/unicode_data.h"
#include "layout/core/css_px.h"
#include "layout/core/layout_trace.h"
#include "layout/core/placement.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_routines.h"

namespace miraloten::layout {

InlineBlockLayoutFlowable::InlineBlockLayoutFlowable(std::vector<InlineItem> list, std::optional<Pt> strut)
    : min_line_height(strut), items(std::move(list)) {}

// A memo's layout is looked up by width alone, so a copy that goes on to change its settings must
// ask for a fresh memo, or it could be answered with lines laid out under the old ones.
InlineBlockLayoutFlowable InlineBlockLayoutFlowable::copy(bool fresh_memo) const {
  InlineBlockLayoutFlowable c(*this);
  if (fresh_memo) c.memo.fresh();
  return c;
}

InlineBlockLayoutFlowable InlineBlockLayoutFlowable::with_direction(bool right_to_left, uint8_t align) const {
  InlineBlockLayoutFlowable c = copy(true);
  c.rtl = right_to_left;
  c.text_align = align;
  return c;
}

namespace {

// Stands in the joined text for an item that has no text, giving it three bytes and so a place
// among the bidi levels.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC

// One character of these classes is enough to turn on bidi resolution for a left-to-right context;
// without any, layout_inline_block skips that work.
bool needs_bidi_class(font::BidiClass k) {
  using B = font::BidiClass;
  return k == B::AL || k == B::R || k == B::LRE || k == B::LRO || k == B::RLE || k == B::RLO || k == B::LRI ||
         k == B::RLI || k == B::FSI;
}

// The embedding, override and isolate controls. reorder_line leaves them out when it takes an
// item's level, so that the visible characters decide it.
bool is_explicit_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// The bytes [start, end) of an item in the joined text; empty for an item out of flow.
struct ItemRange {
  size_t start = 0, end = 0;
};

// What line finishing needs besides the record.
struct LayoutState {
  const InlineBlockLayoutFlowable& context;
  std::span<const InlineItem> items;
  Pt avail;
  Pt strut;
  std::optional<font::BidiInfo> bidi;
  std::vector<ItemRange> ranges;
  // Views the string joined in layout_inline_block, so the state must not outlive that call.
  std::string_view text;
  std::vector<InlineLine> lines;
  Pt widest, total;
};

// An item of the line being built, with what finishing the line reads
// besides what the line keeps.
struct PendingItem : PlacedInlineItem {
  std::optional<Pt> inline_baseline;  // the baseline offered as an inline atom
  std::optional<Pt> x_height;         // present for text items
  std::optional<std::pair<Pt, Pt>> font_metrics;
};

// A long text holds one placed item a word or space in its line layouts.
static_assert(sizeof(PlacedInlineItem) <= 80);

// Holds only while a layout is being built, when item_index counts from the context's own first
// item. A finished layout may view a larger one and then needs its item_shift taken off.
const Flowable& item_of(const LayoutState& s, const PlacedInlineItem& p) { return *s.items[p.item_index].flowable; }

// Whether a line may end between two items that follow each other with no
// space between them: not inside a word of Latin letters and digits that
// inline markup cuts ("w6<small>w7</small>", "<b>Note</b>:", "$<b>9</b>"),
// nor before closing punctuation. Anything else (a hyphen, text past ASCII,
// an atomic inline, an item without text) keeps the break it always had.
bool may_break_between(const LayoutState& s, size_t before, size_t after) {
  if (after != before + 1) return true;  // something stood between them: a space let go at the line's edge
  if (s.items[before].flowable->is_collapsible_space() || s.items[after].flowable->is_collapsible_space())
    return true;
  const ItemRange a = s.ranges[before], b = s.ranges[after];
  if (a.end <= a.start || b.end <= b.start) return true;
  const auto last = static_cast<unsigned char>(s.text[a.end - 1]);
  const auto first = static_cast<unsigned char>(s.text[b.start]);
  if (last >= 0x80 || first >= 0x80) return true;
  // Setting bit 0x20 folds ASCII capitals onto small letters, so one range check covers both;
  // digits are tested apart.
  auto alnum = [](unsigned char ch) { return (ch >= '0' && ch <= '9') || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z'); };
  auto in = [](unsigned char ch, std::string_view set) { return set.find(char(ch)) != std::string_view::npos; };
  // "w6" before "w7" and "Note" before ":" stay together, while "a" before "(" may break.
  if (alnum(last)) return !(alnum(first) || in(first, ".,:;!?)]}%'\""));
  // An opening character holds on to the letter or digit after it, as "$" does to "9".
  if (in(last, "([{$#")) return !alnum(first);
  return true;
}

// How many of a line's items stay on it when item `next` does not fit: all
// where the line may end before `next`, else those before the last place on
// the line where it may; none where it may nowhere before something that
// shows (a run wider than the line, then cut before `next` all the same).
size_t items_kept_on_line(const LayoutState& s, const std::vector<PendingItem>& line, size_t next) {
  // Walks back from the end of the line. With "see", a space and "w6" on it and "w7" next, no
  // break is allowed before "w7" or between the last two pieces of the word; the space allows one,
  // so the result is 2 and "w6" moves down with "w7".
  size_t after = next;
  for (size_t k = line.size(); k-- > 0;) {
    const size_t before = line[k].item_index;
    if (may_break_between(s, before, after)) {
      // A break counts only if something visible stays before it; otherwise the line left behind
      // would be empty.
      for (size_t j = 0; j <= k; ++j)
        if (line[j].width > Pt::ZERO && !item_of(s, line[j]).is_collapsible_space()) return k + 1;
      return 0;
    }
    after = before;
  }
  return 0;
}

// The alignment offset of a line: justified lines go to the start side.
Pt line_align_offset(const InlineBlockLayoutFlowable& c, Pt avail, Pt content) {
  uint8_t code = c.text_align;
  if (code == 3) code = c.rtl ? 2 : 0;
  return text_align_offset(code, avail, content);
}

// Puts a finished line into visual order. Each item gets one level, the items are ordered by these
// levels, and their x positions are set anew from the aligned start. Because the alignment is
// already included, `reordered` tells finish_line not to add it again. The list itself stays in
// logical order; only x changes.
void reorder_line(LayoutState& s, std::vector<PendingItem>& placed, Pt content, bool& reordered) {
  const font::BidiInfo& info = *s.bidi;
  const size_t start = s.ranges[placed.front().item_index].start;
  const size_t end = s.ranges[placed.back().item_index].end;
  const font::BidiParagraph* para = nullptr;
  for (const font::BidiParagraph& p : info.paragraphs) {
    if (p.start <= start && start < p.end) {
      para = &p;
      break;
    }
  }
  // Without a paragraph that holds the line's start, the items keep their logical order and the
  // caller aligns them.
  if (!para) return;
  // One level per byte, counted from the line's start, so the lookups below subtract start.
  const std::vector<uint8_t> levels = font::bidi_line_levels(info, *para, start, std::min(para->end, end));
  std::vector<uint8_t> item_levels;
  item_levels.reserve(placed.size());
  for (PendingItem& p : placed) {
    const ItemRange r = s.ranges[p.item_index];
    // The lowest level places the item as a whole: text at level 1 with digits at level 2 moves as
    // level 1. The order inside the item is left to with_bidi_levels.
    std::optional<uint8_t> lowest;
    for (size_t pos = r.start; pos < r.end;) {
      const TextChar c = text_char_at(s.text, pos);
      if (!is_explicit_control(c.code) && pos >= start && pos - start < levels.size()) {
        const uint8_t l = levels[pos - start];
        lowest = lowest ? std::min(*lowest, l) : l;
      }
      pos += c.length;
    }
    // An item without text, or with nothing but controls, follows the paragraph's direction.
    item_levels.push_back(lowest.value_or(para->level));
    // Both ends are clamped to the levels at hand, so an item that reaches past them gets a
    // shorter or empty slice instead of reading out of bounds.
    const size_t from = std::clamp(r.start, start, start + levels.size()) - start;
    const size_t to = std::clamp(r.end, start, start + levels.size()) - start;
    const std::span<const uint8_t> slice(levels.data() + from, to > from ? to - from : 0);
    FlowableBox replacement = s.items[p.item_index].flowable->with_bidi_levels(slice);
    p.replacement = replacement ? std::shared_ptr<const Flowable>(std::move(replacement)) : nullptr;
  }
  const std::vector<size_t> order = font::bidi_reorder_visual(item_levels);
  // The gaps are read before any x changes. They belong to places on the line, not to items: the
  // first gap stays after whichever item comes first visually.
  std::vector<Pt> gaps;
  gaps.reserve(placed.size());
  for (size_t k = 0; k + 1 < placed.size(); ++k) gaps.push_back(placed[k + 1].x - (placed[k].x + placed[k].width));
  // An unbounded width has no far edge to align to, so the line starts at 0.
  Pt pen = s.avail < UNBOUNDED_HEIGHT ? line_align_offset(s.context, s.avail, content) : Pt::ZERO;
  for (size_t j = 0; j < order.size(); ++j) {
    PendingItem& p = placed[order[j]];
    p.x = pen;
    pen = pen + p.width;
    if (j + 1 < order.size()) pen = pen + gaps[j];
  }
  reordered = true;
}

// Finishes the current line: trailing spaces, leaders, baseline and height,
// the CSS-pixel rules, bidi reordering and alignment.
void finish_line(LayoutState& s, std::vector<PendingItem>& placed, Pt given_height) {
  const InlineBlockLayoutFlowable& c = s.context;
  while (!placed.empty() && item_of(s, placed.back()).is_collapsible_space()) placed.pop_back();
  // A list that held only spaces produces no line.
  if (placed.empty()) return;
  // Taken after the trailing spaces are gone, so they count neither for alignment nor for the
  // widest line.
  Pt content = placed.back().x + placed.back().width;

  size_t leaders = 0;
  for (const PendingItem& p : placed) leaders += item_of(s, p).is_leader();
  if (leaders > 0 && s.avail < UNBOUNDED_HEIGHT && content < s.avail) {
    const Pt free = s.avail - content;
    // Each leader takes what remains divided by the leaders left, and the last takes all that
    // remains, so rounding loses nothing and the line ends exactly at the available width. Items
    // after a leader move right by the shares handed out so far.
    Pt remaining = free, shift;
    size_t served = 0;
    for (PendingItem& p : placed) {
      p.x = p.x + shift;
      if (!item_of(s, p).is_leader()) continue;
      const size_t left = leaders - served;
      const Pt share = left == 1 ? remaining
                                 : Pt::from_milli(mul_div_milli(remaining.to_milli(), 1, static_cast<int64_t>(left)));
      p.width = p.width + share;
      shift = shift + share;
      remaining = remaining - share;
      ++served;
    }
    content = content + free;
  }

  Pt ascent, descent, x_height, font_ascent, font_descent;
  bool has_baseline = false;
  bool bottom_atom = false;
  for (const PendingItem& p : placed) {
    // Items aligned otherwise, such as to the top or bottom, affect the height only through
    // given_height, which already covers the tallest item.
    if (!p.vertical_align.baseline_aligned()) continue;
    const Pt shift = p.vertical_align.kind == InlineAlignKind::BaselineShift ? p.vertical_align.shift : Pt::ZERO;
    // A text item sits on its own baseline, as the same text set alone
    // does: the pixel it would gain as an atom (an inline baseline below its
    // baseline) would make a line of items of one style taller than their
    // line height.
    std::optional<Pt> offered = p.inline_baseline;
    if (p.x_height && p.vertical_align.kind == InlineAlignKind::Baseline && offered && p.baseline &&
        *offered > *p.baseline)
      offered = p.baseline;
    // A negative shift raises the item. With height 12, baseline 9 and shift -3 it reaches 12
    // above the line's baseline and 0 below. An item without a baseline stands on its bottom edge.
    const Pt above = offered.value_or(p.baseline.value_or(p.height)) - shift;
    const Pt below = (p.height - p.baseline.value_or(p.height)) + shift;
    ascent = has_baseline ? std::max(ascent, std::max(Pt::ZERO, above)) : std::max(Pt::ZERO, above);
    descent = std::max(descent, std::max(Pt::ZERO, below));
    has_baseline = true;
    if (p.x_height) x_height = std::max(x_height, *p.x_height);
    if (p.vertical_align.kind == InlineAlignKind::Baseline) {
      // Taken from unshifted items only; draw places text-top and text-bottom items by these two
      // values.
      if (p.font_metrics) {
        font_ascent = std::max(font_ascent, std::max(Pt::ZERO, p.font_metrics->first));
        font_descent = std::max(font_descent, std::max(Pt::ZERO, p.font_metrics->second));
      }
      // Marks an item other than text that rests on the baseline with its bottom edge. It changes
      // the rounding of middle-aligned items and of the line height below.
      if (!p.x_height && p.baseline && *p.baseline == p.height) bottom_atom = true;
    }
  }
  // Runs after the loop above because it needs the largest x-height of the line. Without one, a
  // middle-aligned item gets no baseline here.
  if (x_height > Pt::ZERO) {
    for (PendingItem& p : placed) {
      if (p.vertical_align.kind != InlineAlignKind::Middle) continue;
      // Puts the item's centre half an x-height above the baseline: x-height 5 and height 11 give
      // 8 above and 3 below.
      Pt n = half_away(x_height + p.height);
      if (c.snap_to_css_px && n > Pt::ZERO) n = bottom_atom ? floor_css_px(n) : ceil_css_px(n);
      n = std::max(Pt::ZERO, n);
      p.baseline = n;
      ascent = has_baseline ? std::max(ascent, n) : n;
      descent = std::max(descent, std::max(p.height - n, Pt::ZERO));
      has_baseline = true;
    }
  }
  // given_height already holds the strut and the tallest item, so the baseline extents can only
  // add to it.
  const Pt natural = has_baseline ? std::max(given_height, ascent + descent) : given_height;
  Pt height = natural;
  if (c.snap_to_css_px) {
    // The height of the tallest text item, the measure for whether another item counts as taller
    // than the text.
    Pt d;
    for (const PendingItem& p : placed)
      if (p.x_height) d = std::max(d, p.height);
    Pt tallest_atom, tallest_raised, tallest_any;
    bool atom_taller = false, raised = false, bottom = false, any_taller = false, all_baseline_text = true;
    for (const PendingItem& p : placed) {
      tallest_any = std::max(tallest_any, p.height);
      const bool text_item = p.x_height.has_value();
      if (!text_item && p.height > d) any_taller = true;
      if (p.vertical_align.kind == InlineAlignKind::Baseline && !text_item) {
        tallest_atom = std::max(tallest_atom, p.height);
        if (p.height > d) atom_taller = true;
      }
      // A raised item other than text that stands on its bottom edge, such as a superscript image.
      if (p.vertical_align.kind == InlineAlignKind::BaselineShift && p.vertical_align.shift < Pt::ZERO &&
          !text_item && p.baseline && *p.baseline == p.height) {
        raised = true;
        tallest_raised = std::max(tallest_raised, p.height);
      }
      if (p.vertical_align.kind == InlineAlignKind::Bottom) bottom = true;
      if (!(p.vertical_align.kind == InlineAlignKind::Baseline && text_item)) all_baseline_text = false;
    }
    // The first case that matches sets the height, so their order matters. Here, unless an item
    // rests on its bottom edge, one CSS pixel comes off before rounding up: a natural height of
    // 20.25 pt becomes 19.5 pt. The line never gets lower than its tallest atom.
    if (d > Pt::ZERO && atom_taller) {
      const Pt h = bottom_atom ? natural : natural - Pt::from_milli(kCssPxMilli);
      height = std::max(tallest_atom, ceil_to_css_px(h));
    } else if (raised) {
      height = std::max(ceil_to_css_px(natural), tallest_raised);
    } else if (bottom) {
      // Looks at the tallest item of any kind, as an item aligned to the bottom need not be on the
      // baseline.
      height = std::max(ceil_to_css_px(natural), tallest_any);
    } else if (d > Pt::ZERO && natural <= d && !any_taller) {
      // Lines that text or the strut alone hold open keep their exact height, here and in the next
      // case; only the remaining mixed lines are rounded up to whole CSS pixels.
      height = natural;
    } else if (all_baseline_text || (s.strut > Pt::ZERO && natural <= s.strut)) {
      height = natural;
    } else {
      height = ceil_to_css_px(natural);
    }
    // The rule for atoms taller than the text may take 0.75 pt off a line
    // the strut alone holds open: the strut stays the floor.
    height = std::max(height, s.strut);
  }
  // Later lines and the totals use the rounded height; the natural one is kept beside it for
  // bottom alignment.
  s.total = s.total + height;
  s.widest = std::max(s.widest, content);

  bool reordered = false;
  if (s.bidi) reorder_line(s, placed, content, reordered);
  if (!reordered && s.avail < UNBOUNDED_HEIGHT) {
    const Pt offset = line_align_offset(c, s.avail, content);
    if (offset != Pt::ZERO)
      for (PendingItem& p : placed) p.x = p.x + offset;
  }

  InlineLine line;
  // The list is in logical order even after bidi reordering, so the front item has the lowest
  // index. split cuts the context there.
  line.first_item = placed.front().item_index;
  line.content_width = content;
  // Stays unset when nothing on the line has a baseline; draw then falls back to the line's edges
  // or its middle.
  if (has_baseline) line.baseline = ascent;
  // The line keeps exactly its items; the caller's list keeps its room for
  // the next line.
  line.items.assign(std::make_move_iterator(placed.begin()), std::make_move_iterator(placed.end()));
  line.height = height;
  line.natural_height = natural;
  line.font_ascent = font_ascent;
  line.font_descent = font_descent;
  s.lines.push_back(std::move(line));
  placed.clear();
}

}  // namespace

// Breaks the items into lines for one width and remembers the result. It looks in the memo, joins
// the items' text to resolve bidi where needed, places item after item while finish_line closes
// each full line, and last builds the tables that layout_part reads. Most other queries and draw
// come through here, so they agree on the lines.
SharedInlineLayout layout_inline_block(const InlineBlockLayoutFlowable& c, Pt available_width) {
  // A box narrower than its padding leaves no room, never less than none.
  const Pt avail = std::max(Pt::from_milli(available_width.to_milli()), Pt::ZERO);
  {
    // The lock covers only the lookup, not the layout. Two threads may therefore compute the same
    // lines at once, and the later result replaces the earlier one. A poisoned memo is neither
    // read nor written.
    core::PoisonMutex::Guard guard(c.memo->mutex);
    if (!guard.poisoned() && c.memo->layout && c.memo->layout->avail_width == avail) return c.memo->layout;
  }
  LayoutState s{c, c.item_list(), avail, c.min_line_height.value_or(Pt::ZERO), std::nullopt, {}, {}, {}, Pt::ZERO, Pt::ZERO};
  std::string text;
  s.ranges.reserve(s.items.size());
  for (const InlineItem& item : s.items) {
    const Flowable& f = *item.flowable;
    const size_t start = text.size();
    if (!f.is_out_of_flow()) {
      // A forced break joins the text as a line feed.
      if (f.line_break_height()) {
        text.push_back('\n');
      } else if (auto t = f.text_content()) {
        text.append(*t);
      } else {
        text.append(kObjectReplacement);
      }
    }
    // Every item gets a range, even an empty one, so that ranges and items share their indices.
    // cut_at_item counts bytes by the same cases, and the two must stay in step.
    s.ranges.push_back({start, text.size()});
  }
  // Levels handed down or a right-to-left base always need resolving; otherwise the text is
  // scanned until the first character that calls for it. ASCII bytes are passed over without
  // decoding.
  bool resolve = c.bidi_levels || c.rtl;
  if (!resolve) {
    const font::BidiClassTable& classes = font::BidiClassTable::get();
    for (size_t pos = 0; pos < text.size() && !resolve;) {
      const unsigned char b = static_cast<unsigned char>(text[pos]);
      if (b < 0x80) {
        ++pos;
        continue;
      }
      const TextChar ch = text_char_at(text, pos);
      pos += ch.length;
      resolve = needs_bidi_class(classes(ch.code));
    }
  }
  if (resolve) {
    s.bidi = font::bidi_resolve(text, c.rtl ? 1 : 0);
    // Levels cut from a larger text replace the resolved ones, since the part alone may lack the
    // context that set them. They are used only if there is one for each byte.
    if (c.bidi_levels && c.bidi_levels->size() == text.size()) s.bidi->levels = *c.bidi_levels;
  }
  // Set once the string is complete, because appending may move its buffer and leave the view
  // dangling.
  s.text = text;

  const Pt strut = s.strut;
  // Two pens run side by side. measure_pen adds up the measured widths and decides when a line is
  // full; place_pen adds up the widths rounded to CSS pixels and sets x. A word of 10.1 pt
  // advances the first by 10.1 and the second by 10.5, so rounding alone does not cause a break.
  Pt line_height = strut, measure_pen, place_pen;
  std::vector<PendingItem> current;
  // The inline spacing the last placed item offers (`has_last_spacing`).
  Pt last_spacing;
  bool has_last_spacing = false;
  bool last_wide = false, last_wide_is_space = false;
  // With no room at all every width is cut to 0: whether the line holds an
  // item that is wider than nothing is kept apart, so that each such item
  // still takes a line of its own.
  bool line_holds_ink = false;
  // A line that starts anew (after a forced break, or items taken back).
  auto fresh_line = [&] {
    line_height = strut;
    measure_pen = place_pen = Pt::ZERO;
    has_last_spacing = false;
    last_wide = false;
    line_holds_ink = false;
  };
  // The index may be set back when items are taken off a line, so an item can be visited more than
  // once.
  for (size_t i = 0; i < s.items.size(); ++i) {
    const Flowable& f = *s.items[i].flowable;
    const InlineVerticalAlign align = s.items[i].vertical_align();
    const bool space = f.is_collapsible_space();
    // Drops a space at the start of a line and any space that follows another.
    if (space) {
      // The last placed item wider than 0 decides: zero-width items are
      // looked through.
      if (current.empty() || !last_wide || last_wide_is_space) continue;
    }
    if (auto b = f.line_break_height()) {
      if (!current.empty()) {
        // The line becomes at least as high as the break itself asks for.
        finish_line(s, current, std::max(*b, line_height));
      } else {
        // A break with nothing before it makes an empty line of its own. It still gets a first
        // item, the break, so that a split can cut there.
        Pt h = std::max(*b, strut);
        if (c.snap_to_css_px) h = ceil_to_css_px(h);
        InlineLine empty;
        empty.height = empty.natural_height = h;
        empty.first_item = i;
        s.total = s.total + h;
        s.lines.push_back(std::move(empty));
      }
      if (!s.lines.empty()) s.lines.back().ends_with_forced_break = true;
      fresh_line();
      continue;
    }
    // A text item answers the queries below in one call.
    const std::optional<InlineMetrics> metrics = f.inline_metrics(avail, true);
    // Everything below asks the item itself when it offers no combined metrics; the two ways must
    // give the same answers.
    const Size size = metrics ? metrics->size : f.wrap(avail, UNBOUNDED_HEIGHT);
    Pt w = size.width;
    const Pt h = size.height;
    const std::optional<Pt> xh = metrics ? metrics->x_height : f.x_height();
    if (xh) {
      // Text reports the larger of its wrapped and its intrinsic width, the latter capped at the
      // available width.
      if (auto iw = metrics ? metrics->intrinsic_width : f.intrinsic_width()) w = std::max(w, std::min(*iw, avail));
    }
    const std::optional<Pt> own_spacing = metrics ? metrics->inline_spacing : f.inline_spacing();
    // Only items that offer inline spacing are rounded up, and only for placement; w stays exact
    // for the line-breaking test.
    const Pt placed_w = c.snap_to_css_px && own_spacing ? ceil_to_css_px(w) : w;
    Pt spacing;
    // The space between two items comes from the one before, and applies only if this one offers
    // spacing too or is replaced content.
    if (!current.empty() && has_last_spacing && (own_spacing || f.is_replaced())) spacing = last_spacing;
    bool inked = w > Pt::ZERO;
    // At zero width the measured size no longer tells a visible item from an empty one, so the
    // intrinsic width is asked instead.
    if (avail == Pt::ZERO && !space && !inked) {
      const std::optional<Pt> natural = metrics && metrics->intrinsic_width ? metrics->intrinsic_width
                                                                             : f.intrinsic_width();
      inked = natural && *natural > Pt::ZERO;
    }
    // A space never starts a new line, and the first item of a line is placed however wide it is.
    // Without that second rule an item wider than the line would never be placed.
    if (!space && !c.no_wrap && !current.empty() &&
        (measure_pen + c.item_gap + spacing + w > avail || (avail == Pt::ZERO && inked && line_holds_ink))) {
      // A word that markup cuts goes to the next line whole: the items after
      // the last place the line may end are laid out again there.
      const size_t kept = avail > Pt::ZERO ? items_kept_on_line(s, current, i) : current.size();
      // With kept at 0 or at the full count, the line ends right before the current item, which
      // the code after this block handles.
      if (kept > 0 && kept < current.size()) {
        // The loop's increment brings i from again - 1 back to again. That cannot wrap, as at
        // least one item stays on the line. The kept part holds something visible, so each turn
        // back still finishes a line and the loop moves on.
        const size_t again = current[kept].item_index;
        current.resize(kept);
        // Recomputed because an item taken off may have been the tallest.
        line_height = strut;
        for (const PendingItem& p : current) line_height = std::max(line_height, p.height);
        finish_line(s, current, line_height);
        fresh_line();
        i = again - 1;
        continue;
      }
      // The current item then opens the new line, so the spacing worked out against the old one is
      // dropped.
      finish_line(s, current, line_height);
      line_height = strut;
      measure_pen = place_pen = Pt::ZERO;
      spacing = Pt::ZERO;
      last_wide = false;
      line_holds_ink = false;
    }
    if (!space && inked) line_holds_ink = true;
    PendingItem p;
    if (current.empty()) {
      p.x = Pt::ZERO;
      measure_pen = w;
    } else {
      p.x = place_pen + c.item_gap + spacing;
      // Uses the unrounded width, whereas p.x above follows the placement pen.
      measure_pen = measure_pen + c.item_gap + spacing + w;
    }
    place_pen = p.x + placed_w;
    if (align.baseline_aligned()) {
      std::optional<Pt> b;
      // Asks for the first line's baseline only for text; an item that offers none falls through
      // to its last baseline.
      if (c.baseline_from_first_line && xh) b = f.first_baseline(avail);
      if (!b) b = metrics ? metrics->last_baseline : f.last_baseline(avail);
      // Without any baseline the item stands on its bottom edge.
      p.baseline = b.value_or(h);
      // An item that offers no baseline as an atom sits on its own
      // baseline: its height above that baseline is its ascent, not all of it.
      Pt ib = (metrics ? metrics->inline_baseline : f.inline_baseline(avail)).value_or(*p.baseline);
      // A text item wrapped into several lines (a word that breaks only
      // where overflow-wrap lets it) hangs from its first line: set on its
      // last one it would be drawn over the lines above.
      if (xh && !c.baseline_from_first_line && *p.baseline > ib + Pt::from_milli(kCssPxMilli))
        if (const std::optional<Pt> first = f.first_baseline(avail)) p.baseline = *first;
      if (c.snap_to_css_px && align.kind == InlineAlignKind::BaselineShift) ib = ceil_to_css_px(ib);
      p.inline_baseline = ib;
      // Kept only for baseline-aligned items. finish_line tells text from atoms by this field, so
      // text with another alignment counts as an atom there.
      p.x_height = xh;
    }
    p.font_metrics = metrics ? metrics->font_ascent_descent : f.font_ascent_descent();
    p.vertical_align = align;
    p.item_index = i;
    p.width = placed_w;
    p.height = h;
    // Zero-width items leave the flags alone, which lets a space after them still see the visible
    // item before.
    if (p.width > Pt::ZERO) {
      last_wide = true;
      last_wide_is_space = space;
    }
    current.push_back(std::move(p));
    has_last_spacing = own_spacing.has_value();
    last_spacing = own_spacing.value_or(Pt::ZERO);
    line_height = std::max(line_height, h);
  }
  // Nothing is left after a final forced break, so such a break adds no empty line at the end.
  if (!current.empty()) finish_line(s, current, line_height);

  auto result = std::make_shared<InlineLayout>();
  result->lines = std::move(s.lines);
  result->avail_width = avail;
  result->width = s.widest;
  result->height = s.total;
  const size_t n = result->lines.size();
  // One entry more than there are lines, so any stretch of lines needs only a subtraction: heights
  // 12, 15, 12 give 0, 12, 27, 39, and the last two lines measure 39 - 12 = 27. widest_from holds
  // the widest content from each line to the end.
  result->height_before.resize(n + 1);
  result->widest_from.resize(n + 1);
  for (size_t k = 0; k < n; ++k) result->height_before[k + 1] = result->height_before[k] + result->lines[k].height;
  for (size_t k = n; k-- > 0;) result->widest_from[k] = std::max(result->widest_from[k + 1], result->lines[k].content_width);
  SharedInlineLayout shared = std::move(result);
  {
    core::PoisonMutex::Guard guard(c.memo->mutex);
    if (!guard.poisoned()) c.memo->layout = shared;
  }
  return shared;
}

// The height passed in is ignored: the lines depend on the width alone. The reported width is that
// of the widest line, capped at the available width.
Size InlineBlockLayoutFlowable::wrap(Pt available_width, Pt) const {
  const LayoutInstant start = layout_timing_start();
  const SharedInlineLayout layout = layout_inline_block(*this, available_width);
  if (layout_trace_context()) {
    const std::pair<std::string_view, uint64_t> counts[] = {{"items", item_list().size()}};
    record_layout_counts("layout.inline.counts", counts);
    record_layout_timing("layout.inline.wrap", start);
  }
  return {std::min(layout->width, available_width), layout->height};
}

// Paints line by line from the remembered layout. Within a line the items are painted by z-index,
// but their places stay those the layout gave them.
void InlineBlockLayoutFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const {
  const std::span<const InlineItem> list = item_list();
  const LayoutInstant start = layout_timing_start();
  const SharedInlineLayout layout = layout_inline_block(*this, available_width);
  const bool recording = text_constraint_recording();
  Pt top = y;
  struct PaintKey {
    int32_t z;
    bool positioned;
    size_t item_index, index;
    bool operator<(const PaintKey& o) const {
      return std::tie(z, positioned, item_index) < std::tie(o.z, o.positioned, o.item_index);
    }
  };
  std::vector<PaintKey> keys;
  // The lines of a split part still carry the item indices of the whole. Taking off the shift
  // gives the index in this context's own list, and each access to `list` below needs it.
  const size_t shift = layout->item_shift;
  for (const InlineLine& line : layout->line_list()) {
    // Paint order: z-index, then positioned items after the others, then
    // logical order.
    keys.clear();
    for (size_t k = 0; k < line.items.size(); ++k) {
      const Flowable& f = *list[line.items[k].item_index - shift].flowable;
      keys.push_back({f.z_index(), f.is_positioned(), line.items[k].item_index, k});
    }
    // Mostly in logical order already (no z-index, nothing positioned).
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    // For each item, o is how far its top lies below the top of the line.
    for (const PaintKey& key : keys) {
      const PlacedInlineItem& p = line.items[key.index];
      Pt o;
      switch (p.vertical_align.kind) {
        case InlineAlignKind::Baseline:
          // Moves the item so that its baseline meets the line's; without either baseline it stays
          // at the top.
          if (line.baseline && p.baseline) o = *line.baseline - *p.baseline;
          break;
        case InlineAlignKind::BaselineShift:
          if (line.baseline && p.baseline) o = *line.baseline - *p.baseline + p.vertical_align.shift;
          break;
        case InlineAlignKind::Top:
          break;
        case InlineAlignKind::TextTop:
          if (line.baseline) o = std::max(Pt::ZERO, *line.baseline - line.font_ascent);
          break;
        case InlineAlignKind::Middle:
          // finish_line gives a middle-aligned item a baseline when the line has an x-height;
          // otherwise it is centred in the line's height.
          o = line.baseline && p.baseline ? *line.baseline - *p.baseline : half_away(line.height - p.height);
          break;
        case InlineAlignKind::TextBottom:
          o = line.baseline ? *line.baseline + line.font_descent - p.height : line.height - p.height;
          break;
        case InlineAlignKind::Bottom:
          // Uses the height before rounding, so the part added or taken off by CSS-pixel rounding
          // does not move the item.
          o = line.natural_height - p.height;
          break;
      }
      // The replacement carries the bidi levels of this line and takes precedence over the
      // original item.
      const Flowable& object = p.replacement ? *p.replacement : *list[p.item_index - shift].flowable;
      FlowableBox shifted;
      if (p.baseline && line.baseline) {
        // How far the line's baseline lies below the item's own. It is 0 for plain baseline
        // alignment and 3 for a shift of -3; only items that ask for it get a copy that knows the
        // distance.
        const Pt delta = *line.baseline - (o + *p.baseline);
        if (delta != Pt::ZERO && object.wants_baseline_offset()) shifted = object.with_baseline_offset(delta);
      }
      const Flowable& drawn = shifted ? *shifted : object;
      const Pt gx = x + p.x, gy = top + o;
      const Pt w = std::min(p.width, available_width);
      const Pt h = drawn.uses_parent_content_height() ? available_height : std::min(p.height, available_height);
      if (recording && line.items.size() == 1 && !drawn.is_out_of_flow()) {
        draw_inline_item(drawn, canvas, gx, gy, w, h, x, std::max(Pt::ZERO, available_width - p.x));
      } else if (drawn.is_leader()) {
        drawn.draw_inline(canvas, gx, gy, w, h, x);
      } else {
        drawn.draw(canvas, gx, gy, w, h);
      }
    }
    // The break item is never placed on a line, so its line feed is added to the reading text
    // here.
    if (line.ends_with_forced_break) canvas.meta("mq.reading.text", "\n");
    top = top + line.height;
  }
  record_layout_timing("layout.inline.draw", start);
}

// --- measurement, queries and copies ---

std::optional<Pt> InlineBlockLayoutFlowable::inline_intrinsic_width(bool max_content, Pt available_width) const {
  // Measures without laying out lines. The maximum is the widest stretch between forced breaks;
  // the minimum is the widest stretch between breaks or spaces, where items with no space between
  // them add up as one piece.
  const std::span<const InlineItem> list = item_list();
  if (list.empty()) return Pt::ZERO;
  const bool per_forced_break = max_content || no_wrap;
  enum class State { LineStart, AfterSpace, AfterItem } state = State::LineStart;
  Pt run, kept, widest;
  const Flowable* previous = nullptr;
  for (const InlineItem& item : list) {
    const Flowable& f = *item.flowable;
    if (f.is_out_of_flow()) continue;
    const bool space = f.is_collapsible_space();
    if (f.line_break_height() || (!per_forced_break && space)) {
      widest = std::max(widest, kept);
      run = kept = Pt::ZERO;
      previous = nullptr;
      state = State::LineStart;
      continue;
    }
    // Skips leading and repeated spaces, as the layout does.
    if (per_forced_break && space && state != State::AfterItem) continue;
    const std::optional<Pt> measured = per_forced_break ? f.intrinsic_width() : f.min_content_width(available_width);
    // One item that cannot tell its width makes the whole answer unknown.
    if (!measured) return std::nullopt;
    Pt w = std::max(*measured, Pt::ZERO);
    const std::optional<Pt> own_spacing = f.inline_spacing();
    if (snap_to_css_px && own_spacing) w = ceil_to_css_px(w);
    if (previous) {
      Pt spacing;
      // The same spacing rule as in layout_inline_block; the two must agree, or a box given its
      // intrinsic width would wrap.
      if (auto ps = previous->inline_spacing(); ps && (own_spacing || f.is_replaced())) spacing = *ps;
      run = run + spacing + item_gap;
    }
    run = run + w;
    // run includes spaces, kept stops at the last item that is not one: a word of 30 and a space
    // of 5 give run 35 and kept 30, so a trailing space does not widen the result.
    if (!space) kept = run;
    if (w != Pt::ZERO) state = space ? State::AfterSpace : State::AfterItem;
    previous = &f;
  }
  return std::max(std::max(widest, kept), Pt::ZERO);
}

std::optional<Pt> InlineBlockLayoutFlowable::intrinsic_width() const { return inline_intrinsic_width(true, Pt::ZERO); }
std::optional<Pt> InlineBlockLayoutFlowable::max_content_width(Pt) const { return inline_intrinsic_width(true, Pt::ZERO); }
std::optional<Pt> InlineBlockLayoutFlowable::min_content_width(Pt w) const { return inline_intrinsic_width(false, w); }

std::optional<Pt> InlineBlockLayoutFlowable::content_min_width(Pt available_width) const {
  const std::span<const InlineItem> list = item_list();
  if (list.empty()) return std::nullopt;
  std::optional<Pt> result;
  bool first = true;
  for (const InlineItem& item : list) {
    if (item.flowable->is_out_of_flow()) continue;
    const std::optional<Pt> v = item.flowable->content_min_width(available_width);
    if (!v) continue;
    // Items that stay on one line need their minimums side by side, gaps included; items that may
    // wrap need only the largest one. Items without an answer are left out, and if none has one
    // there is no result.
    if (no_wrap) {
      const Pt add = std::max(*v, Pt::ZERO);
      result = result ? *result + std::max(item_gap, Pt::ZERO) + add : add;
    } else {
      result = first ? std::max(*v, Pt::ZERO) : std::max(*result, *v);
    }
    first = false;
  }
  return result;
}

std::optional<Pt> InlineBlockLayoutFlowable::first_baseline(Pt available_width) const {
  const SharedInlineLayout layout = layout_inline_block(*this, available_width);
  const std::span<const InlineLine> lines = layout->line_list();
  if (lines.empty()) return std::nullopt;
  // Empty if the first line has no baseline, even when a later line has one.
  return lines.front().baseline;
}

std::optional<Pt> InlineBlockLayoutFlowable::last_baseline(Pt available_width) const {
  const SharedInlineLayout layout = layout_inline_block(*this, available_width);
  std::optional<Pt> result;
  Pt top;
  for (const InlineLine& line : layout->line_list()) {
    // Later lines overwrite earlier ones, so the result belongs to the last line that has a
    // baseline, measured from the top of the context.
    if (line.baseline) result = top + *line.baseline;
    top = top + line.height;
  }
  return result;
}

std::optional<Pt> InlineBlockLayoutFlowable::single_line_leading(Pt available_width) const {
  const std::span<const InlineItem> list = item_list();
  const SharedInlineLayout layout = layout_inline_block(*this, available_width);
  // Answers only for a single line on which all items in flow report the same leading; one that
  // differs or reports none gives no value.
  if (layout->line_list().size() != 1) return std::nullopt;
  std::optional<Pt> value;
  for (const InlineItem& item : list) {
    if (item.flowable->is_out_of_flow()) continue;
    const std::optional<Pt> v = item.flowable->single_line_leading(available_width);
    if (!v || (value && *value != *v)) return std::nullopt;
    value = v;
  }
  return value;
}

std::optional<std::string> InlineBlockLayoutFlowable::text_content() const {
  const std::span<const InlineItem> list = item_list();
  std::string out;
  for (const InlineItem& item : list) {
    if (item.flowable->is_out_of_flow()) continue;
    if (auto t = item.flowable->text_content()) {
      out.append(*t);
    } else {
      out.append(kObjectReplacement);
    }
  }
  return out;
}

std::vector<FootnoteRequest> InlineBlockLayoutFlowable::footnotes() const {
  const std::span<const InlineItem> list = item_list();
  // Asked of the whole rest page after page: a context known to hold no
  // call answers at once. Known only to a memo the context already has (the
  // first placement asks the whole story: a memo each for the answer alone
  // would hold memory in proportion to the document).
  if (InlineLayoutMemo* m = memo.if_made()) {
    core::PoisonMutex::Guard guard(m->mutex);
    if (!guard.poisoned() && m->has_footnotes == false) return {};
  }
  std::vector<FootnoteRequest> out;
  for (const InlineItem& item : list) {
    std::vector<FootnoteRequest> notes = item.flowable->footnotes();
    for (FootnoteRequest& n : notes) out.push_back(std::move(n));
  }
  if (InlineLayoutMemo* m = memo.if_made()) {
    core::PoisonMutex::Guard guard(m->mutex);
    if (!guard.poisoned()) m->has_footnotes = !out.empty();
  }
  return out;
}

// The range counts from this context's first item, not from the start of the shared list. A view
// that starts at item 4, asked for a range from 2, yields a part starting at item 6.
InlineBlockLayoutFlowable InlineBlockLayoutFlowable::with_item_range(size_t from, size_t to) const {
  // The part views the items of one shared list: its own, or the list made
  // once from the context's items (kept in the memo for the next split).
  std::shared_ptr<const std::vector<InlineItem>> all = shared_items;
  size_t base = items_from;
  if (!all) {
    // The lock is held while the list is made, so that contexts splitting at the same time share
    // one copy. With a poisoned memo the copy is made but not kept.
    core::PoisonMutex::Guard guard(memo->mutex);
    if (!guard.poisoned() && memo->shared_items) all = memo->shared_items;
    if (!all) {
      all = std::make_shared<const std::vector<InlineItem>>(items);
      if (!guard.poisoned()) memo->shared_items = all;
    }
    base = 0;
  }
  // Starts with empty items and a memo of its own. The settings are carried over one by one, so a
  // new setting has to be added here to reach the parts of a split.
  InlineBlockLayoutFlowable c({}, min_line_height);
  c.shared_items = std::move(all);
  c.items_from = base + from;
  c.items_count = to - from;
  c.fragmentation = fragmentation;
  c.item_gap = item_gap;
  c.bidi_levels = bidi_levels;
  c.no_wrap = no_wrap;
  c.snap_to_css_px = snap_to_css_px;
  c.baseline_from_first_line = baseline_from_first_line;
  c.rtl = rtl;
  c.inline_only = inline_only;
  c.mixed_content = mixed_content;
  c.text_align = text_align;
  return c;
}

InlineBlockLayoutFlowable::Cut InlineBlockLayoutFlowable::cut_at_item(size_t first) const {
  const std::span<const InlineItem> list = item_list();
  auto head = std::make_unique<InlineBlockLayoutFlowable>(with_item_range(0, first));
  auto tail = std::make_unique<InlineBlockLayoutFlowable>(with_item_range(first, list.size()));
  // The hints at the cut are reset because they belong to the outer edges: the head keeps the
  // break before, the tail the break after.
  head->fragmentation.break_after = BreakBetween::Auto;
  tail->fragmentation.break_before = BreakBetween::Auto;
  if (bidi_levels) {
    // The levels of the text, cut where the rest's text starts.
    size_t at = 0;
    // Counts bytes exactly as layout_inline_block joins the text: one for a forced break, three
    // for an item without text, none for one out of flow. A difference would give the tail the
    // levels of other characters.
    for (size_t i = 0; i < first; ++i) {
      const Flowable& f = *list[i].flowable;
      if (f.is_out_of_flow()) continue;
      if (f.line_break_height()) {
        at += 1;
      } else if (auto t = f.text_content()) {
        at += t->size();
      } else {
        at += kObjectReplacement.size();
      }
    }
    const std::vector<uint8_t>& all = *bidi_levels;
    // The cut offset must lie within the levels for both copies to be valid ranges.
    if (at <= all.size()) {
      head->bidi_levels = std::make_shared<const std::vector<uint8_t>>(all.begin(), all.begin() + at);
      tail->bidi_levels = std::make_shared<const std::vector<uint8_t>>(all.begin() + at, all.end());
    }
  }
  return Cut{std::move(head), std::move(tail)};
}

namespace {

// The lines [from, to) of a layout as the layout of the part of the context
// that starts with line `from`'s first item: the parts of a split are laid
// out as they were in the whole (breaking the rest again, page after page,
// would make a long context quadratic). The part views the whole's lines.
SharedInlineLayout layout_part(const SharedInlineLayout& layout, size_t from, size_t to) {
  // A part of a part points straight at the first whole, so repeated splits build no chain of
  // layouts that keep each other alive. from and to count within the layout passed in and are
  // moved to the whole's lines.
  const SharedInlineLayout root = layout->whole ? layout->whole : layout;
  const size_t first = layout->first_line + from, end = layout->first_line + to;
  auto part = std::make_shared<InlineLayout>();
  part->avail_width = layout->avail_width;
  part->whole = root;
  part->first_line = first;
  part->part_lines = to - from;
  // If the whole's lines start at items 0, 5 and 9, a part from the second line on has a shift of
  // 5, and item 9 is its own item 4.
  part->item_shift = root->lines[first].first_item;
  part->height = root->height_before[end] - root->height_before[first];
  // A part that runs to the end reads its width from the table in one step, and the rest of a
  // split always does. Only the head scans its lines, which are few on one page.
  if (end == root->lines.size()) {
    part->width = root->widest_from[first];
  } else {
    for (size_t k = first; k < end; ++k) part->width = std::max(part->width, root->lines[k].content_width);
  }
  return part;
}

}  // namespace

// Cuts the context after the lines that fit into the height. It returns nothing when no line can
// go before the cut or no item would be left on one side.
SplitPair InlineBlockLayoutFlowable::split(Pt available_width, Pt available_height) const {
  const std::span<const InlineItem> list = item_list();
  if (available_height <= Pt::ZERO) return std::nullopt;
  const SharedInlineLayout layout = layout_inline_block(*this, available_width);
  const std::span<const InlineLine> lines = layout->line_list();
  const size_t n = lines.size(), shift = layout->item_shift;
  // The lines that fit with the footnote area their calls open on the page.
  size_t fitting = 0;
  Pt used, notes_area;
  std::vector<FootnoteRequest> notes;
  for (const InlineLine& line : lines) {
    const size_t before = notes.size();
    for (const PlacedInlineItem& p : line.items)
      for (FootnoteRequest& r : list[p.item_index - shift].flowable->footnotes()) notes.push_back(std::move(r));
    // The area is measured again only when the line adds notes, and always for all notes so far.
    if (notes.size() != before)
      notes_area = footnote_area_height(notes, available_width);
    // The line has to fit together with the notes it brings: a line that would fit alone moves on
    // if its footnote does not.
    if (used + line.height + notes_area > available_height) break;
    used = used + line.height;
    ++fitting;
  }
  // The break settings may lower the count, and 0 means no split. Any other result must be below
  // n, since the next step reads lines[k].
  const size_t k = first_fragment_lines(n, fitting, fragmentation);
  if (k == 0) return std::nullopt;
  const size_t cut = lines[k].first_item - shift;
  // A cut at either end would leave one part empty and the other equal to the whole.
  if (cut == 0 || cut >= list.size()) return std::nullopt;
  Cut parts = cut_at_item(cut);
  bool no_notes = false;
  {
    core::PoisonMutex::Guard guard(memo->mutex);
    no_notes = !guard.poisoned() && memo->has_footnotes == false;
  }
  // What is known of the whole holds for its parts, which then answer footnotes() at once. Nobody
  // else has the new parts yet, so their memos need no lock.
  if (no_notes) parts.head->memo->has_footnotes = parts.tail->memo->has_footnotes = false;
  // Parts whose text keeps its levels are laid out as in the whole.
  if (!bidi_levels || parts.head->bidi_levels) {
    // Seeds both memos with views of the lines already made. They serve as long as the parts are
    // asked at the same width; another width breaks the lines anew.
    parts.head->memo->layout = layout_part(layout, 0, k);
    parts.tail->memo->layout = layout_part(layout, k, n);
  }
  return FlowablePair{std::move(parts.head), std::move(parts.tail)};
}

// Cuts before the first line that holds a footnote call, so that this line moves on with its note.
SplitPair InlineBlockLayoutFlowable::split_before_footnote_line(Pt available_width, Pt) const {
  const std::span<const InlineItem> list = item_list();
  const SharedInlineLayout layout = layout_inline_block(*this, available_width);
  const std::span<const InlineLine> lines = layout->line_list();
  const size_t shift = layout->item_shift;
  for (size_t li = 0; li < lines.size(); ++li) {
    const InlineLine& line = lines[li];
    const PlacedInlineItem* carrier = nullptr;
    std::vector<FootnoteRequest> notes;
    for (const PlacedInlineItem& p : line.items) {
      notes = list[p.item_index - shift].flowable->footnotes();
      if (!notes.empty()) {
        carrier = &p;
        break;
      }
    }
    if (!carrier) continue;
    // With the call on the first line nothing would stay before the cut.
    if (li == 0) return std::nullopt;
    size_t f = list.size();
    // The lowest index on the line, counted in this context's own list.
    for (const PlacedInlineItem& p : line.items) f = std::min(f, p.item_index - shift);
    if (f == 0 || f >= list.size()) return std::nullopt;
    // Only a first note whose keep value is 1 leads to a cut here.
    if (notes.front().keep != 1) return std::nullopt;
    // The parts get no prepared layout, unlike those of split, and break their lines when first
    // asked.
    Cut parts = cut_at_item(f);
    return FlowablePair{std::move(parts.head), std::move(parts.tail)};
  }
  return std::nullopt;
}

std::optional<Pt> InlineBlockLayoutFlowable::inline_spacing() const {
  const std::span<const InlineItem> list = item_list();
  // Acts as an item in an outer line: it needs spacing at its front to offer any, and what it
  // offers comes from its last item, where the next neighbour follows.
  if (list.empty() || !list.front().flowable->inline_spacing()) return std::nullopt;
  return list.back().flowable->inline_spacing();
}

bool InlineBlockLayoutFlowable::contains_out_of_flow() const {
  const std::span<const InlineItem> list = item_list();
  return std::any_of(list.begin(), list.end(), [](const InlineItem& i) { return i.flowable->contains_out_of_flow(); });
}
bool InlineBlockLayoutFlowable::contains_replaced() const {
  const std::span<const InlineItem> list = item_list();
  return std::any_of(list.begin(), list.end(), [](const InlineItem& i) { return i.flowable->contains_replaced(); });
}
bool InlineBlockLayoutFlowable::uses_parent_content_height() const {
  const std::span<const InlineItem> list = item_list();
  return std::any_of(list.begin(), list.end(),
                     [](const InlineItem& i) { return i.flowable->uses_parent_content_height(); });
}
bool InlineBlockLayoutFlowable::wants_baseline_offset() const {
  const std::span<const InlineItem> list = item_list();
  return std::any_of(list.begin(), list.end(), [](const InlineItem& i) { return i.flowable->wants_baseline_offset(); });
}

FlowableBox InlineBlockLayoutFlowable::with_bidi_levels(std::span<const uint8_t> levels) const {
  // New levels can change the order of the items, so the lines remembered for the old ones must
  // not be reused.
  auto c = std::make_unique<InlineBlockLayoutFlowable>(copy(true));
  c->bidi_levels = std::make_shared<const std::vector<uint8_t>>(levels.begin(), levels.end());
  return c;
}

// Gives a copy whose items may be changed. A part views a shared list, so its range is copied into
// items first and the view is dropped; otherwise changes to items would have no effect.
InlineBlockLayoutFlowable InlineBlockLayoutFlowable::owned_copy() const {
  InlineBlockLayoutFlowable c = copy(true);
  if (c.shared_items) {
    const std::span<const InlineItem> list = item_list();
    c.items.assign(list.begin(), list.end());
    c.shared_items = nullptr;
    c.items_from = c.items_count = 0;
  }
  return c;
}

// The shared body of the copies below: each item's flowable is replaced by what the callback makes
// of it, while alignment and order stay. The original context is left as it was.
template <class Change>
FlowableBox InlineBlockLayoutFlowable::with_items_changed(Change&& change) const {
  InlineBlockLayoutFlowable c = owned_copy();
  for (InlineItem& item : c.items) item.set_flowable(change(*item.flowable));
  return std::make_unique<InlineBlockLayoutFlowable>(std::move(c));
}

FlowableBox InlineBlockLayoutFlowable::with_rounded_baselines() const {
  return with_items_changed([](const Flowable& f) { return f.with_rounded_baselines(); });
}
FlowableBox InlineBlockLayoutFlowable::without_top_overflow() const {
  return with_items_changed([](const Flowable& f) { return f.without_top_overflow(); });
}
FlowableBox InlineBlockLayoutFlowable::with_css_px_shift() const {
  return with_items_changed([](const Flowable& f) { return f.with_css_px_shift(); });
}
FlowableBox InlineBlockLayoutFlowable::without_baseline_offset() const {
  return with_items_changed([](const Flowable& f) { return f.without_baseline_offset(); });
}
FlowableBox InlineBlockLayoutFlowable::with_baseline_offset(Pt offset) const {
  return with_items_changed([offset](const Flowable& f) { return f.with_baseline_offset(offset); });
}

// Takes the positioned boxes out of each item in order. An item with nothing left disappears from
// the rest, the others keep their alignment. The rest is returned even when it has no items.
TakenBoxes InlineBlockLayoutFlowable::extract_positioned() const {
  InlineBlockLayoutFlowable c = owned_copy();
  c.items.clear();
  TakenBoxes out;
  for (const InlineItem& item : item_list()) {
    TakenBoxes t = item.flowable->extract_positioned();
    if (t.rest) c.items.emplace_back(std::move(t.rest), item.vertical_align());
    for (FlowableBox& b : t.taken) out.taken.push_back(std::move(b));
  }
  out.rest = std::make_unique<InlineBlockLayoutFlowable>(std::move(c));
  return out;
}

// --- inline background ---

InlineBackgroundFlowable::InlineBackgroundFlowable(BreakHints hints, FlowableBox content, Pt height, Pt offset,
                                                   style::Rgb rgb, bool snap)
    : fragmentation(hints),
      inner(std::move(content)),
      band_height(std::max(height, Pt::ZERO)),
      band_offset(offset),
      color(rgb),
      snap_to_css_px(snap) {}

// Clones the content, because each band owns its inner box alone.
InlineBackgroundFlowable::InlineBackgroundFlowable(const InlineBackgroundFlowable& o)
    : Flowable(o),
      fragmentation(o.fragmentation),
      inner(o.inner ? o.inner->clone_box() : nullptr),
      band_height(o.band_height),
      band_offset(o.band_offset),
      color(o.color),
      snap_to_css_px(o.snap_to_css_px) {}

// Builds the same band around other content; the modified copies below go through it.
FlowableBox InlineBackgroundFlowable::around(FlowableBox new_inner) const {
  return std::make_unique<InlineBackgroundFlowable>(fragmentation, std::move(new_inner), band_height, band_offset,
                                                    color, snap_to_css_px);
}

Size InlineBackgroundFlowable::wrap(Pt w, Pt h) const { return inner->wrap(w, h); }

// Draws the band before the content, which then lies on top of it.
void InlineBackgroundFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const {
  const Size size = inner->wrap(available_width, available_height);
  Pt b = std::max(Pt::ZERO, band_height);
  if (snap_to_css_px) b = ceil_to_css_px(b);
  // Centres the band on the content and then adds the offset: content 12 high, a band of 8 and an
  // offset of 1 put the top at y + 3.
  const Pt top = y + half_away(size.height - b) + band_offset;
  if (!snap_to_css_px) {
    canvas.set_fill_color(canvas::Color{color.r, color.g, color.b});
    canvas.draw_rect(x, top, size.width, b);
  } else {
    // Rounds the edges, not the width. A band from 10.1 to 15.1 pt is drawn from 9.75 to 15, and a
    // neighbour that starts at 15.1 also starts at 15, so the two meet without a gap or overlap.
    const Pt left = nearest_css_px(x), right = nearest_css_px(x + size.width);
    const Pt band_top = nearest_css_px(top), bottom = nearest_css_px(top + b);
    canvas.set_fill_color(canvas::Color{color.r, color.g, color.b});
    canvas.draw_rect(left, band_top, std::max(Pt::ZERO, right - left), std::max(Pt::ZERO, bottom - band_top));
  }
  inner->draw(canvas, x, y, available_width, available_height);
}

// The queries from here on pass straight to the content, so a line treats a word with a background
// like the bare word; the band takes no room of its own.
std::optional<std::string> InlineBackgroundFlowable::text_content() const { return inner->text_content(); }
std::optional<Pt> InlineBackgroundFlowable::intrinsic_width() const { return inner->intrinsic_width(); }
std::optional<Pt> InlineBackgroundFlowable::min_content_width(Pt w) const { return inner->min_content_width(w); }
std::optional<Pt> InlineBackgroundFlowable::max_content_width(Pt w) const { return inner->max_content_width(w); }
std::optional<Pt> InlineBackgroundFlowable::first_baseline(Pt w) const { return inner->first_baseline(w); }
std::optional<Pt> InlineBackgroundFlowable::last_baseline(Pt w) const { return inner->last_baseline(w); }
std::optional<Pt> InlineBackgroundFlowable::inline_baseline(Pt w) const { return inner->inline_baseline(w); }
std::optional<Pt> InlineBackgroundFlowable::x_height() const { return inner->x_height(); }
std::optional<std::pair<Pt, Pt>> InlineBackgroundFlowable::font_ascent_descent() const {
  return inner->font_ascent_descent();
}
std::optional<Pt> InlineBackgroundFlowable::inline_spacing() const { return inner->inline_spacing(); }
bool InlineBackgroundFlowable::is_collapsible_space() const { return inner->is_collapsible_space(); }
bool InlineBackgroundFlowable::is_replaced() const { return inner->is_replaced(); }
bool InlineBackgroundFlowable::contains_replaced() const { return inner->contains_replaced(); }
std::optional<Pt> InlineBackgroundFlowable::content_min_width(Pt w) const { return inner->content_min_width(w); }
std::optional<Pt> InlineBackgroundFlowable::single_line_leading(Pt w) const { return inner->single_line_leading(w); }
bool InlineBackgroundFlowable::wants_baseline_offset() const { return inner->wants_baseline_offset(); }
std::optional<Pt> InlineBackgroundFlowable::outer_min_content_width(Pt w) const {
  return inner->outer_min_content_width(w);
}
std::optional<Pt> InlineBackgroundFlowable::outer_max_content_width(Pt w) const {
  return inner->outer_max_content_width(w);
}
bool InlineBackgroundFlowable::is_indivisible() const { return inner->is_indivisible(); }

FlowableBox InlineBackgroundFlowable::with_bidi_levels(std::span<const uint8_t> levels) const {
  FlowableBox changed = inner->with_bidi_levels(levels);
  // No box from the content means it needs no change. That has to be passed on as null, so that
  // the line goes on drawing the original.
  return changed ? around(std::move(changed)) : nullptr;
}
FlowableBox InlineBackgroundFlowable::with_baseline_offset(Pt offset) const {
  // The result is wrapped without a check, here and in the two copies below, so the content must
  // return a box.
  return around(inner->with_baseline_offset(offset));
}
FlowableBox InlineBackgroundFlowable::without_baseline_offset() const { return around(inner->without_baseline_offset()); }
FlowableBox InlineBackgroundFlowable::with_css_px_shift() const { return around(inner->with_css_px_shift()); }

}  // namespace miraloten::layout
