/*
 * Answers what the page layout asks of a paragraph: its size, where it splits between two frames,
 * its baselines and its content widths. Most of this starts from the lines of layout_text, kept
 * per width in the paragraph's memos. A split joins the lines of its first part with newlines and
 * seeds that part's memo where they can be reused. What is left becomes either a real paragraph or
 * a view that shares the lines and makes its paragraph when a question needs it. Font metrics are
 * kept too, for as long as the registry's lookup epoch stands.
 */
#include "layout/text/paragraph.h"

#include <algorithm>
#include <tuple>

#include "css/values/lengths.h"
#include "layout/core/css_px.h"
#include "layout/core/last_resort.h"
#include "layout/core/layout_trace.h"
#include "layout/text/line_box.h"
#include "layout/text/text_fonts.h"
#include "layout/text/text_routines.h"

namespace miraloten::layout {

// Copies deep: the flowable is cloned, so the two initials own separate ones. A field added to the
// struct has to be added to this list as well, or a copy silently gets its default.
FloatingInitial::FloatingInitial(const FloatingInitial& o)
    : style(o.style),
      state(o.state),
      placed_line(o.placed_line),
      flowable(o.flowable ? o.flowable->clone_box() : nullptr),
      side(o.side),
      text(o.text),
      has_background(o.has_background),
      background_color(o.background_color),
      line_span(o.line_span),
      text_offset_x(o.text_offset_x),
      background_width(o.background_width),
      background_opacity(o.background_opacity) {}

// The copy is a temporary, so the inner assignment picks the move assignment and does not call
// this one again. The old value is replaced after the clone is made, so a clone that throws leaves
// it as it was.
FloatingInitial& FloatingInitial::operator=(const FloatingInitial& o) {
  if (this != &o) *this = FloatingInitial(o);
  return *this;
}

FloatingInitial::~FloatingInitial() = default;

Paragraph Paragraph::new_plain(std::string text) {
  Paragraph p;
  p.text = std::move(text);
  return p;
}

Paragraph Paragraph::new_plain_str(std::string_view text) { return new_plain(std::string(text)); }

Paragraph Paragraph::new_plain_styled(const ParagraphSettings& settings, std::string text) {
  Paragraph p = new_plain(std::move(text));
  p.style = settings.style;
  p.fragmentation = settings.fragmentation;
  p.fonts = settings.fonts;
  p.shift_y = settings.shift_y;
  p.preserve_spaces = settings.preserve_spaces;
  p.no_wrap = settings.no_wrap;
  // One CSS px is 0.75pt, or 750 thousandths, so this marks line heights that are not whole
  // pixels: 13500 is 18 px and gives false, 13800 leaves 300 over and gives true.
  p.fractional_px_line_height = settings.style.pixel_metrics() && settings.style.line_height.to_milli() % 750 != 0;
  return p;
}

Paragraph Paragraph::new_plain_styled(ParagraphSettings&& settings, std::string text) {
  Paragraph p = new_plain(std::move(text));
  // Has to be read before the next statement moves the style out of the settings.
  p.fractional_px_line_height = settings.style.pixel_metrics() && settings.style.line_height.to_milli() % 750 != 0;
  p.style = std::move(settings.style);
  p.fragmentation = settings.fragmentation;
  p.fonts = std::move(settings.fonts);
  p.shift_y = settings.shift_y;
  p.preserve_spaces = settings.preserve_spaces;
  p.no_wrap = settings.no_wrap;
  return p;
}

std::unique_ptr<Paragraph> Paragraph::boxed_plain_styled(ParagraphSettings&& settings, std::string text) {
  const bool fractional =
      settings.style.pixel_metrics() && settings.style.line_height.to_milli() % 750 != 0;
  auto p = std::make_unique<Paragraph>(std::move(settings.style));
  p->text = std::move(text);
  p->fractional_px_line_height = fractional;
  p->fragmentation = settings.fragmentation;
  p->fonts = std::move(settings.fonts);
  p->shift_y = settings.shift_y;
  p->preserve_spaces = settings.preserve_spaces;
  p->no_wrap = settings.no_wrap;
  return p;
}

// Ask for fresh caches when the copy's fields are going to change: the line memo is keyed by width
// alone and would answer with the lines of the old fields.
Paragraph Paragraph::copy(bool fresh_caches) const {
  Paragraph p(*this);
  if (fresh_caches) p.reset_memos();
  return p;
}

// same_record compares the record and leaves out the fields that Paragraph
// adds to it: a field added there changes this size (on 64-bit targets).
// Put a field that changes an answer in ParagraphRecord instead.
static_assert(sizeof(void*) != 8 || sizeof(Paragraph) == sizeof(void*) + sizeof(ParagraphRecord) +
                                                             sizeof(core::BoxedOptional<FloatingInitial>) +
                                                             sizeof(MemoRef<ParagraphMemos>),
              "a field outside ParagraphRecord: move it into the record, or say here why it is not compared");

// False as soon as either paragraph has a floating initial, even for a paragraph compared with
// itself, so a false answer does not prove that the two differ.
bool Paragraph::same_record(const Paragraph& o) const {
  return !floating_initial && !o.floating_initial &&
         static_cast<const ParagraphRecord&>(*this) == static_cast<const ParagraphRecord&>(o);
}

void Paragraph::reset_memos() {
  memos.fresh();
}

// Leaves out floating_initial, first_line_style, line_flags and role; a caller that wants them
// sets them afterwards. Bidi levels go with the bytes of the text, so they are kept only when the
// text is the same, and that test has to come before new_text is moved.
Paragraph Paragraph::with_text_and_style(std::string new_text, style::SharedTextStyle new_style, bool new_continuation) const {
  // Field by field, so that neither the old text nor the initial is copied.
  Paragraph p(std::move(new_style));
  p.fragmentation = fragmentation;
  if (new_text == text) p.bidi_levels = bidi_levels;
  p.text = std::move(new_text);
  p.offset_y = offset_y;
  p.decoration_offset_y = decoration_offset_y;
  p.shift_y = shift_y;
  p.fonts = fonts;
  p.preserve_spaces = preserve_spaces;
  p.break_spaces = break_spaces;
  p.no_wrap = no_wrap;
  p.builtin_metrics = builtin_metrics;
  p.indent_in_max_content = indent_in_max_content;
  p.continuation = new_continuation;
  p.snap_baseline_floor = snap_baseline_floor;
  p.fractional_px_line_height = fractional_px_line_height;
  p.snap_baseline_ceil = snap_baseline_ceil;
  p.word_segment = word_segment;
  p.align = align;
  p.align_last = align_last;
  return p;
}

std::vector<std::string> Paragraph::line_texts(Pt length) const {
  const SharedLineLayout layout = layout_text(*this, std::max(length, Pt::from_points(1)));
  std::vector<std::string> out;
  out.reserve(layout->size());
  for (const auto& line : *layout) out.push_back(line.text);
  return out;
}

FlowableBox Paragraph::clone_box() const { return std::make_unique<Paragraph>(*this); }

namespace {

// Upright characters add their own advance one by one; a run that is not upright is as long as its
// ordinary measured width.
Pt vertical_line_length(const Paragraph& p, std::string_view line) {
  Pt sum;
  for (const VerticalRun& run : split_vertical_runs(p.style->text_orientation, p.style->writing_mode, line)) {
    if (run.upright) {
      for (size_t pos = 0; pos < run.text.size();) {
        const TextChar c = text_char_at(run.text, pos);
        sum += upright_glyph_metrics(p, c.code).advance;
        pos += c.length;
      }
    } else {
      sum += measure_text_width(p, run.text);
    }
  }
  return sum;
}

}  // namespace

// In horizontal text the height adds up line boxes and gaps, and a line that sticks out does not
// widen the result past available_width. In vertical text the roles swap: available_height is the
// length a line may have, and the lines stand side by side, so three lines of 14 make a width of
// 42.
Size Paragraph::wrap(Pt available_width, Pt available_height) const {
  const LayoutInstant start = layout_timing_start();
  Size out;
  if (style->writing_mode == 0) {
    const SharedLineLayout layout = layout_text(*this, available_width);
    Pt height, width;
    // Line box heights, asked once: the first line's and every other's.
    const Pt first_box = line_box_height(*this, false);
    const Pt other_box = layout->size() > 1 ? line_box_height(*this, true) : first_box;
    for (size_t k = 0; k < layout->size(); ++k) {
      const LayoutLine& line = (*layout)[k];
      height += line.gap_before + (k != 0 ? other_box : first_box);
      width = std::max(width, line.width);
    }
    out = Size{std::min(width, available_width), height};
  } else {
    const std::vector<std::string> texts = line_texts(available_height);
    const Pt lh = style_line_height(fonts.get(), style);
    const int64_t n = static_cast<int32_t>(std::min<size_t>(texts.size(), INT32_MAX));
    const __int128 total = static_cast<__int128>(std::max(lh, Pt::from_points(1)).to_milli()) * n;
    const Pt width = Pt::from_milli(static_cast<int64_t>(std::min<__int128>(total, Pt::MAX_MILLI)));
    Pt height;
    for (const auto& t : texts) height = std::max(height, vertical_line_length(*this, t));
    out = Size{std::min(width, available_width), height};
  }
  record_layout_timing("layout.text.wrap", start);
  return out;
}

namespace {

// The lines the two parts of a split have at the split's width, taken from
// the lines they were cut from instead of breaking their text again (which,
// page after page, made a long paragraph quadratic, and laid the page's
// part out twice). A part's text is one "\n" segment per line; breaking it
// gives each line back unchanged when nothing shifts a line's start (no
// indent, initial, ::first-line, clamp) and every line starts and ends at a
// white-space wrap or a forced break: its words then pass the same fit
// tests at the same width. Only the forced-break mark differs (every
// segment but the first follows a "\n"). Absent when a condition fails; the
// parts then break their text themselves.
class SplitLines {
 public:
  // usable() reads width_, so width_ must stay declared before usable_, as members are initialised
  // in declaration order. The lines are held by reference and must outlive this object.
  SplitLines(const Paragraph& p, const LineLayout& lines, Pt available_width)
      : lines_(lines), width_(std::max(available_width, Pt::from_points(1))), usable_(usable(p)) {}

  // Lines [from, to) as a part's own, when breaking the part gives them
  // (`broken_alone`: every line of them was found to break alone as itself).
  SharedLineLayout part(size_t from, size_t to, bool broken_alone = false) const {
    if (!part_fits(from, to, [&](size_t) { return broken_alone; })) return nullptr;
    auto out = std::make_shared<LineLayout>(lines_.begin() + static_cast<std::ptrdiff_t>(from),
                                            lines_.begin() + static_cast<std::ptrdiff_t>(to));
    for (size_t i = 0; i < out->size(); ++i) (*out)[i].after_forced_break = i != 0;
    return out;
  }
  // Whether `part(from, to)` gives the lines (without making them). A
  // separator of 0 marks the rest of a broken word: the line before it ends
  // inside a word, and the line itself starts inside one. Such lines fit
  // only where `breaks_alone(i)` finds that line i, broken alone, comes back
  // unchanged (the pieces of a word cut character by character do).
  template <class BreaksAlone>
  bool part_fits(size_t from, size_t to, BreaksAlone&& breaks_alone) const {
    if (!usable_) return false;
    for (size_t i = from; i < to; ++i) {
      const LayoutLine& line = lines_[i];
      if (line.start_offset != Pt::ZERO || line.gap_before != Pt::ZERO) return false;
      const bool inside_word = (i != 0 && line.separator == 0) || (i + 1 < lines_.size() && lines_[i + 1].separator == 0);
      if (inside_word && !breaks_alone(i)) return false;
    }
    return true;
  }
  // Writes to the memo without its lock or the capacity check, so the part must be newly built and
  // not shared yet. The key has to match the one layout_text makes: the width raised to at least
  // one point, in thousandths. A null `lines` leaves the part to break its own text.
  void seed(Paragraph& part, SharedLineLayout lines) const {
    if (lines) part.layout_memo().entries.emplace_back(width_.to_milli(), std::move(lines));
  }

 private:
  const LineLayout& lines_;
  Pt width_;
  bool usable_;

  bool usable(const Paragraph& p) const {
    const TextStyle& s = p.style;
    if (p.no_wrap || p.preserve_spaces || p.floating_initial || p.first_line_style || s.writing_mode != 0 ||
        s.line_clamp.value_or(0) != 0)
      return false;
    return css::resolve_length(s.text_indent, width_, s.font_size, s.root_font_size) == Pt::ZERO;
  }
};

}  // namespace

// The number of lines to leave before the break, or 0 for no break, which is also the answer when
// all lines fit. Starting from the lines that fit, the break moves up until `widows` lines follow:
// with 10 lines, 9 fitting and both limits 2, it gives 8.
size_t first_fragment_lines(size_t count, size_t fitting, const BreakHints& hints) {
  const uint64_t n = count, f = fitting;
  if (f == 0 || f >= n) return 0;
  if (in_band_split()) return f;
  const uint64_t orphans = hints.orphans, widows = hints.widows;
  const uint64_t o = std::max<uint64_t>(orphans, 1), w = std::max<uint64_t>(widows, 1);
  // The limits refuse every break: an empty frame still takes what fits.
  const auto refused = [f] { return in_last_resort_split() ? f : uint64_t(0); };
  uint64_t k = orphans <= f ? f : 0;
  if (n - k < w) {
    const uint64_t k2 = n >= w ? n - w : 0;
    if (k2 >= o) {
      k = k2;
    } else if (orphans > f) {
      return refused();
    } else {
      k = std::min<uint64_t>(f, o);
    }
  }
  if (k == 0 || k >= n) return refused();
  // Reached with a break that leaves too few lines after it; the widows then win over the orphans.
  // With 3 lines, 2 fitting and both limits 2, k goes from 2 to 1. A k of 1 is left alone, so 2
  // lines with 1 fitting, orphans 1 and widows 2 still break after the first.
  if (widows > n - k && k >= 2) {
    if (w > n) return refused();
    k = n - w;
    if (k == 0) k = 1;
  }
  return k >= n ? refused() : k;
}

namespace {

// A part of a split: lines [from, to) of `layout` joined by "\n" as the text
// of a paragraph with the fields of `record`, `head` for the first part.
std::unique_ptr<Paragraph> split_part(const Paragraph& record, const LineLayout& layout, size_t from, size_t to,
                                      bool head) {
  // An empty range is allowed and gives a paragraph with no text and no flags; split() uses that
  // as a model that carries the fields alone.
  std::string joined;
  std::vector<uint8_t> flags;
  for (size_t i = from; i < to; ++i) {
    if (i > from) joined.push_back('\n');
    joined.append(layout[i].text);
    // The flag keeps what the joining newline stands for. Without it a white-space wrap would come
    // back as a forced break when the part is laid out again.
    flags.push_back(layout[i].separator);
  }
  Paragraph p = record.with_text_and_style(std::move(joined), record.style, head ? record.continuation : true);
  p.bidi_levels.reset();
  p.line_flags = std::move(flags);
  p.role = record.role;
  if (head) {
    p.floating_initial = record.floating_initial;
    p.first_line_style = record.first_line_style;
    // The end of the paragraph lies in the rest, so the head gives up break_after and the rest
    // keeps it.
    p.fragmentation.break_after = BreakBetween::Auto;
  }
  p.fragmentation.break_before = BreakBetween::Auto;
  return std::make_unique<Paragraph>(std::move(p));
}

// The line count of a split's first part at `available_height`, lines of
// heights `box(k)` taken while they fit, the orphans and widows of `hints`
// honoured; 0 when no break does.
template <class Box>
size_t fitting_head_lines(size_t n, Pt available_height, const BreakHints& hints, Box&& box) {
  const int64_t h = available_height.to_milli();
  size_t f = 0;
  int64_t sum = 0;
  for (size_t k = 0; k < n; ++k) {
    const int64_t t = box(k).to_milli();
    // A line has to fit whole, and the first that does not ends the count: at a height of 50,
    // boxes of 14 give 3. A box of zero or less ends it too.
    if (t <= 0 || sum + t > h) break;
    sum = std::min(sum + t, Pt::MAX_MILLI);
    ++f;
  }
  return first_fragment_lines(n, f, hints);
}

}  // namespace

// Gives nullopt for vertical text, for a frame without height, for an initial taller than the
// frame and when no break is allowed. Both parts are made for available_width: asked at another
// width, they break their text again.
SplitPair Paragraph::split(Pt available_width, Pt available_height) const {
  if (style->writing_mode != 0) return std::nullopt;
  const SharedLineLayout layout = layout_text(*this, available_width);
  const size_t n = layout->size();
  if (available_height.to_milli() <= 0) return std::nullopt;
  if (floating_initial && floating_initial->state != 2 && floating_initial->flowable) {
    const Size s = floating_initial->flowable->wrap(available_width, UNBOUNDED_HEIGHT);
    if (s.height > available_height) return std::nullopt;
  }
  const Pt first_box = line_box_height(*this, false);
  const Pt other_box = n > 1 ? line_box_height(*this, true) : first_box;
  const size_t k = fitting_head_lines(n, available_height, fragmentation, [&](size_t i) {
    return (*layout)[i].gap_before + (i != 0 ? other_box : first_box);
  });
  if (k == 0) return std::nullopt;

  auto first = split_part(*this, *layout, 0, k, true);
  const SplitLines lines(*this, *layout, available_width);
  lines.seed(*first, lines.part(0, k));
  // The rest views the lines when it would take them unchanged (outside a
  // layout trace, which counts what each paragraph lays out). Lines inside
  // a word are broken alone once here to know that, once for every later
  // split of the rest.
  std::optional<Paragraph> probe;
  const auto breaks_alone = [&](size_t i) {
    // Made when the first line inside a word turns up. An empty part with fresh memos gives the
    // probe the fields the rest will have, and line_breaks_as_itself fills in the text.
    if (!probe) probe = split_part(*this, *layout, k, k, false)->copy(true);
    return line_breaks_as_itself(*probe, (*layout)[i], available_width);
  };
  if (!layout_trace_context() && lines.part_fits(k, n, breaks_alone)) {
    // The view shares the layout instead of copying lines and keeps a paragraph without text as
    // the model for style and fonts. Later splits at this width pass the same source on, so
    // cutting a long paragraph page after page does not break it again.
    auto source = std::make_shared<SplitLineSource>(SplitLineSource{
        std::move(*split_part(*this, *layout, k, k, false)), layout, std::max(available_width, Pt::from_points(1)),
        Pt::ZERO, Pt::ZERO, {}});
    source->first_box = line_box_height(source->model, false);
    source->other_box = line_box_height(source->model, true);
    source->widest_from.resize(n + 1);
    // A running maximum from the end, so the width of a rest can be read at once wherever it
    // starts. With widths 80, 100, 60 and k = 1 it holds 100 at 1, 60 at 2 and 0 at 3.
    for (size_t i = n; i-- > k;) source->widest_from[i] = std::max(source->widest_from[i + 1], (*layout)[i].width);
    return FlowablePair{std::move(first), std::make_unique<ParagraphRest>(std::move(source), k)};
  }
  auto rest = split_part(*this, *layout, k, n, false);
  lines.seed(*rest, lines.part(k, n));
  return FlowablePair{std::move(first), std::move(rest)};
}

// --- the rest of a split ---

ParagraphRest::ParagraphRest(std::shared_ptr<const SplitLineSource> source, size_t from)
    : source_(std::move(source)), from_(from), made_(std::make_shared<Made>()) {}

// The paragraph is built once, even when several threads ask. `true` goes to part() because
// split() has already found that the lines from its k on break alone as themselves where they lie
// inside a word.
const Paragraph& ParagraphRest::paragraph() const {
  std::call_once(made_->once, [&] {
    const SplitLineSource& s = *source_;
    const size_t n = s.lines->size();
    auto p = split_part(s.model, *s.lines, from_, n, false);
    const SplitLines lines(s.model, *s.lines, s.width);
    lines.seed(*p, lines.part(from_, n, true));
    made_->paragraph = std::move(p);
  });
  return *made_->paragraph;
}

// The copy shares source_ and made_, so a clone and its original make one paragraph between them.
FlowableBox ParagraphRest::clone_box() const { return std::make_unique<ParagraphRest>(*this); }

// True when the shared lines are the ones this width would give. Under a trace it is false, which
// sends wrap and split to the real paragraph so that its work is counted.
bool ParagraphRest::at_source_width(Pt w) const {
  return !layout_trace_context() && std::max(w, Pt::from_points(1)).to_milli() == source_->width.to_milli();
}

Size ParagraphRest::wrap(Pt w, Pt h) const {
  const SplitLineSource& s = *source_;
  // A split leaves at least one line behind, so from_ is below the line count and count - 1 does
  // not wrap round. Five lines with boxes of 14 give 14 + 4 * 14 = 70. A sum outside the range of
  // Pt goes to the real paragraph instead.
  const size_t count = s.lines->size() - from_;
  if (at_source_width(w)) {
    // As Paragraph::wrap over the lines (no gaps above them), summed at once.
    const __int128 height = static_cast<__int128>(s.first_box.to_milli()) +
                            static_cast<__int128>(s.other_box.to_milli()) * static_cast<int64_t>(count - 1);
    if (height >= -Pt::MAX_MILLI && height <= Pt::MAX_MILLI)
      return Size{std::min(s.widest_from[from_], w), Pt::from_milli(static_cast<int64_t>(height))};
  }
  return paragraph().wrap(w, h);
}

// Follows Paragraph::split without the test for an initial, since the model carries none. k counts
// from from_, so from_ is added to find the cut in the shared lines. No line is broken here at the
// source's width.
SplitPair ParagraphRest::split(Pt w, Pt h) const {
  if (!at_source_width(w)) return paragraph().split(w, h);
  const SplitLineSource& s = *source_;
  const size_t n = s.lines->size();
  if (h.to_milli() <= 0) return std::nullopt;
  const size_t k = fitting_head_lines(n - from_, h, s.model.fragmentation,
                                      [&](size_t i) { return i != 0 ? s.other_box : s.first_box; });
  if (k == 0) return std::nullopt;
  auto first = split_part(s.model, *s.lines, from_, from_ + k, true);
  const SplitLines lines(s.model, *s.lines, s.width);
  lines.seed(*first, lines.part(from_, from_ + k, true));
  return FlowablePair{std::move(first), std::make_unique<ParagraphRest>(source_, from_ + k)};
}

void ParagraphRest::draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { paragraph().draw(c, x, y, w, h); }
// Without an initial, this baseline, the inline baseline, the x-height and the ascent and descent
// depend on style and fonts alone, so the textless model can answer them without making the
// paragraph. Their metrics stay in the model's memo for later rests.
std::optional<Pt> ParagraphRest::first_baseline(Pt w) const { return source_->model.first_baseline(w); }
std::optional<Pt> ParagraphRest::last_baseline(Pt w) const { return paragraph().last_baseline(w); }
std::optional<Pt> ParagraphRest::inline_baseline(Pt w) const { return source_->model.inline_baseline(w); }
std::optional<Pt> ParagraphRest::x_height() const { return source_->model.x_height(); }
std::optional<std::pair<Pt, Pt>> ParagraphRest::font_ascent_descent() const {
  return source_->model.font_ascent_descent();
}
std::optional<Pt> ParagraphRest::intrinsic_width() const { return paragraph().intrinsic_width(); }
std::optional<Pt> ParagraphRest::max_content_width(Pt w) const { return paragraph().max_content_width(w); }
std::optional<Pt> ParagraphRest::min_content_width(Pt w) const { return paragraph().min_content_width(w); }
std::optional<Pt> ParagraphRest::content_min_width(Pt w) const { return paragraph().content_min_width(w); }
std::optional<Pt> ParagraphRest::single_line_leading(Pt w) const { return paragraph().single_line_leading(w); }
bool ParagraphRest::rounds_own_baselines(Pt w) const { return paragraph().rounds_own_baselines(w); }
std::optional<std::string> ParagraphRest::text_content() const { return paragraph().text_content(); }
FlowableBox ParagraphRest::with_bidi_levels(std::span<const uint8_t> levels) const {
  return paragraph().with_bidi_levels(levels);
}
std::optional<Pt> ParagraphRest::inline_spacing() const { return paragraph().inline_spacing(); }
FlowableBox ParagraphRest::with_baseline_offset(Pt o) const { return paragraph().with_baseline_offset(o); }
FlowableBox ParagraphRest::without_baseline_offset() const { return paragraph().without_baseline_offset(); }
FlowableBox ParagraphRest::with_rounded_baselines() const { return paragraph().with_rounded_baselines(); }
FlowableBox ParagraphRest::with_css_px_shift() const { return paragraph().with_css_px_shift(); }
std::optional<InlineMetrics> ParagraphRest::inline_metrics(Pt w, bool intrinsic) const {
  return paragraph().inline_metrics(w, intrinsic);
}
bool ParagraphRest::draw_in_css_line_box(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool round, bool skip_top_overflow) const {
  return paragraph().draw_in_css_line_box(c, x, y, w, h, round, skip_top_overflow);
}

// --- queries ---

namespace {

// Without fonts, or when they give no answer, the ascent is taken as 0.8 and the descent as 0.2 of
// the size: 8 and 2 at a size of 10.
std::pair<Pt, Pt> face_metrics(const Paragraph& p, const TextStyle& s, Pt size) {
  if (p.fonts) {
    if (auto m = style::primary_ascent_descent(p.fonts.get(), s, size)) return *m;
  }
  const float f = size.to_f32();
  return {Pt::from_f32(f * 0.8f), Pt::from_f32(f * 0.2f)};
}

FirstLineMetrics::Values first_line_values(const Paragraph& p, const TextStyle& s) {
  const font::FontRegistry* f = p.fonts.get();
  FirstLineMetrics::Values v;
  const Pt lh = style_line_height(f, s);
  std::tie(v.emphasis_above, v.emphasis_below) = emphasis_line_room(f, s);
  v.line_height = lh;
  v.baseline = baseline_in_line(s, f, lh);
  // With a line height equal to the font size, the rounded ascent and descent can exceed the line
  // by whole pixels, and an odd excess adds one px. At 12pt an ascent of 10.5 and a descent of
  // 2.25 leave a leading of -0.75, so the correction is 0.75; an excess of 1.5 gives none.
  if (s.pixel_metrics() && lh == s.font_size) {
    const auto [a, d] = face_metrics(p, s, lh);
    const Pt a2 = nearest_css_px(a);
    const Pt d2 = d > Pt::ZERO ? ceil_css_px(d) : d;
    const int64_t leading = (lh - a2 - d2).to_milli();
    if (leading <= -750 && leading % 750 == 0 && (-leading / 750) % 2 == 1) v.inline_correction = Pt::from_milli(750);
  }
  int64_t x = -1;
  if (f) {
    const SharedText primary = style::resolved_style_font(f, s)->primary;
    const font::CharGlyphBounds g = f->char_glyph_bounds(*primary, 'x');
    if (g.present) {
      const int64_t top = std::max<int64_t>(g.y_max, 0);
      // A units count of zero becomes 1 to avoid dividing by zero. The glyph's top is then scaled
      // with rounding to nearest: at 12pt a top of 500 in 1000 units gives 6000 thousandths, or
      // 6pt.
      const int64_t u = g.units_per_em == 0 ? 1 : g.units_per_em;
      const __int128 q = static_cast<__int128>(s.font_size.to_milli()) * top;
      x = static_cast<int64_t>(std::clamp<__int128>(q >= 0 ? (q * 2 + u) / (2 * u) : -((-q * 2 + u) / (2 * u)),
                                                    -Pt::MAX_MILLI, Pt::MAX_MILLI));
    }
  }
  if (x < 0) {
    // No x glyph was found, so half the font size is used, the fallback CSS gives for a font
    // without an x-height.
    const int64_t m = s.font_size.to_milli();
    x = m >= 0 ? (m + 1) / 2 : -((-m) / 2);
  }
  if (s.pixel_metrics() && x > 0) x = ceil_css_px_milli(x);
  v.x_height = Pt::from_milli(x);
  auto [a, d] = face_metrics(p, s, s.font_size);
  if (s.pixel_metrics()) {
    a = nearest_css_px(a);
    if (d > Pt::ZERO) d = ceil_css_px(d);
  }
  v.ascent_descent = {a, d};
  return v;
}

// The inputs the metrics are kept with, each paired with what it is taken
// from: stored and compared through this one list, so that none can be
// stored and not compared. Cheap comparisons first.
template <class M, class Op>
bool each_input(M& m, const font::FontRegistry* f, const font::FontRegistry::LookupEpoch& epoch, const TextStyle& s,
                Op&& op) {
  // The chain stops at the first op that returns false, so an op that stores has to return true or
  // the inputs after it would stay unset.
  return op(m.fonts, f) && op(m.epoch, epoch) && op(m.font_name, s.font_name) && op(m.font_size, s.font_size) &&
         op(m.line_height, s.line_height) && op(m.font_weight, s.font_weight) &&
         op(m.font_style, static_cast<uint16_t>(s.font_style.kind)) &&
         op(m.normal_line_height, s.normal_line_height) && op(m.pixel_metrics, s.pixel_metrics()) &&
         op(m.emphasis_style, s.text_emphasis_style) && op(m.emphasis_position, s.text_emphasis_position) &&
         op(m.fallback_families, s.fallback_families) && op(m.font_unicode_ranges, s.font_unicode_ranges);
}

bool same_inputs(const FirstLineMetrics& m, const font::FontRegistry* f, const font::FontRegistry::LookupEpoch& epoch,
                 const TextStyle& s) {
  return each_input(m, f, epoch, s, [](const auto& kept, const auto& now) { return kept == now; });
}

}  // namespace

// Looks in the memo, works the values out without holding its lock, then stores them. The epoch is
// read first and compared again at the end: if the work itself loaded a face, the values are
// returned but not kept, and a later call can store them.
FirstLineMetrics::Values Paragraph::first_line_metrics() const {
  const TextStyle& s = line_style();
  const font::FontRegistry* f = fonts.get();
  const font::FontRegistry::LookupEpoch epoch = f ? f->lookup_epoch() : font::FontRegistry::LookupEpoch{};
  // A registry without a serial (moved from) keeps nothing.
  const bool keep = (!f || epoch.serial != 0);
  if (keep) {
    LayoutMemo& memo = layout_memo();
    core::PoisonMutex::Guard guard(memo.mutex);
    if (!guard.poisoned() && memo.first_line && same_inputs(*memo.first_line, f, epoch, s))
      return memo.first_line->values;
  }
  const FirstLineMetrics::Values v = first_line_values(*this, s);
  // Lookups may load faces: the values are kept for the epoch they were found in.
  if (keep && (!f || f->lookup_epoch() == epoch)) {
    FirstLineMetrics m;
    each_input(m, f, epoch, s, [](auto& kept, const auto& now) {
      kept = now;
      return true;
    });
    m.values = v;
    core::PoisonMutex::Guard guard(layout_memo().mutex);
    if (!guard.poisoned()) layout_memo().first_line = std::move(m);
  }
  return v;
}

namespace {

// The first baseline from the first line's metrics.
Pt first_baseline_with(const Paragraph& p, const FirstLineMetrics::Values& m, Pt w) {
  Pt gap;
  if (p.floating_initial && p.floating_initial->state != 2) {
    const SharedLineLayout layout = layout_text(p, w);
    if (!layout->empty()) gap = layout->front().gap_before;
  }
  return gap + m.emphasis_above + m.baseline;
}

}  // namespace

std::optional<Pt> Paragraph::first_baseline(Pt w) const {
  if (style->writing_mode != 0) return std::nullopt;
  return first_baseline_with(*this, first_line_metrics(), w);
}

// Adds the gaps, the first line box, the boxes between first and last, and the baseline inside the
// last. Four lines of 14 with a baseline at 10 give 14 + 2 * 14 + 10 = 52. The first box is taken
// apart because a ::first-line style may change its height.
std::optional<Pt> Paragraph::last_baseline(Pt w) const {
  const SharedLineLayout layout = layout_text(*this, w);
  const size_t n = layout->size();
  if (n < 2) return first_baseline(w);
  const font::FontRegistry* f = fonts.get();
  const Pt lh = style_line_height(f, style);
  const auto [above, below] = emphasis_line_room(f, style);
  const Pt base = above + baseline_in_line(style, f, lh);
  Pt gaps;
  for (const auto& line : *layout) gaps += line.gap_before;
  const TextStyle& s1 = style->writing_mode == 0 ? line_style() : *style;
  const auto [a1, b1] = emphasis_line_room(f, s1);
  const Pt first = style_line_height(f, s1) + a1 + b1;
  const Pt normal = lh + above + below;
  const int64_t count = static_cast<int32_t>(std::min<size_t>(n - 2, INT32_MAX));
  const __int128 m = static_cast<__int128>(normal.to_milli()) * count;
  const Pt middle = Pt::from_milli(static_cast<int64_t>(std::clamp<__int128>(m, -Pt::MAX_MILLI, Pt::MAX_MILLI)));
  return gaps + first + middle + base;
}

std::optional<Pt> Paragraph::inline_baseline(Pt w) const {
  if (style->writing_mode != 0) return std::nullopt;
  const FirstLineMetrics::Values m = first_line_metrics();
  return first_baseline_with(*this, m, w) + m.inline_correction;
}

// Gathers what wrap, last_baseline, inline_baseline and other queries give one by one, so a change
// to one of those has to be made here too. The intrinsic width is left out unless asked for, since
// it measures the text.
std::optional<InlineMetrics> Paragraph::inline_metrics(Pt w, bool intrinsic) const {
  // A traced layout counts each operation: it asks them one by one.
  if (style->writing_mode != 0 || layout_trace_context()) return std::nullopt;
  const SharedLineLayout layout = layout_text(*this, w);
  const FirstLineMetrics::Values v = first_line_metrics();
  InlineMetrics m;
  // As `wrap`: the first line box is the first line's line height and
  // emphasis room.
  const Pt first_box = v.line_height + v.emphasis_above + v.emphasis_below;
  const Pt other_box = layout->size() > 1 ? line_box_height(*this, true) : first_box;
  Pt height, width;
  for (size_t k = 0; k < layout->size(); ++k) {
    const LayoutLine& line = (*layout)[k];
    height += line.gap_before + (k != 0 ? other_box : first_box);
    width = std::max(width, line.width);
  }
  m.size = Size{std::min(width, w), height};
  const Pt first = first_baseline_with(*this, v, w);
  m.last_baseline = layout->size() < 2 ? std::optional<Pt>(first) : last_baseline(w);
  m.inline_baseline = first + v.inline_correction;
  m.x_height = v.x_height;
  m.font_ascent_descent = v.ascent_descent;
  if (intrinsic) m.intrinsic_width = intrinsic_width();
  m.inline_spacing = inline_spacing();
  m.rounds_own_baselines = fractional_px_line_height && !first_line_style && layout->size() > 1;
  return m;
}

// Returns false, with nothing drawn, when the caller has to draw another way. The first branch is
// the test of rounds_own_baselines: such lines are drawn at y as given, while others are moved by
// a shift worked out from the first and last baselines.
bool Paragraph::draw_in_css_line_box(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, bool round,
                                     bool skip_top_overflow) const {
  // As inline_metrics: a traced layout asks each operation.
  if (style->writing_mode != 0 || layout_trace_context()) return false;
  const SharedLineLayout layout = layout_text(*this, w);
  const FirstLineMetrics::Values v = first_line_metrics();
  // The answers inline_metrics(w, false) gives the line box.
  if (fractional_px_line_height && !first_line_style && layout->size() > 1) {
    draw_lines(canvas, x, y, w, h, layout.get(), &v);
    return true;
  }
  const Pt first = first_baseline_with(*this, v, w);
  const Pt last = layout->size() < 2 ? first : *last_baseline(w);
  const Pt shift = css_line_box_shift(y, last, first + v.inline_correction, round, skip_top_overflow);
  draw_lines(canvas, x, y + shift, w, h, layout.get(), &v);
  return true;
}

std::optional<Pt> Paragraph::x_height() const {
  if (style->writing_mode != 0) return std::nullopt;
  return first_line_metrics().x_height;
}

std::optional<std::pair<Pt, Pt>> Paragraph::font_ascent_descent() const {
  if (style->writing_mode != 0) return std::nullopt;
  return first_line_metrics().ascent_descent;
}

namespace {

// Each run of white space counts as one space, at the two ends as well: " foo  bar " is three
// spaces plus both words. A segment of nothing but white space is one space wide.
Pt collapsed_segment_width(const Paragraph& p, std::string_view seg) {
  if (seg.empty()) return Pt::ZERO;
  const Pt space = measure_text_width(p, " ");
  WordCursor cursor(p, seg);
  Pt width;
  bool any = false;
  while (auto next = cursor.next_word_width()) {
    width += any ? space + next->second : next->second;
    any = true;
  }
  if (!any) return space;
  if (is_layout_white_space(text_char_at(seg, 0).code) && text_char_at(seg, 0).length > 0 &&
      !(text_char_at(seg, 0).code == 0xFFFD && text_char_at(seg, 0).length == 1))
    width += space;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to where the last character begins.
  size_t last = seg.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(seg[last]) & 0xC0) == 0x80) --last;
  const TextChar c = text_char_at(seg, last);
  if (last + c.length == seg.size() && !(c.code == 0xFFFD && c.length == 1) && is_layout_white_space(c.code))
    width += space;
  return width;
}

}  // namespace

std::optional<Pt> Paragraph::intrinsic_width() const {
  if (style->writing_mode != 0) return std::max(style_line_height(fonts.get(), style), Pt::from_points(1));
  // A word of an inline run, shared by every place of it, is measured once:
  // its width is kept in the layout memo (a paragraph of its own, asked
  // rarely, keeps nothing). The width with a ::first-line variant is
  // measured each time.
  const font::FontRegistry* f = fonts.get();
  const font::FontRegistry::LookupEpoch epoch = f ? f->lookup_epoch() : font::FontRegistry::LookupEpoch{};
  const bool keep = word_segment && !first_line_style && (!f || epoch.serial != 0);
  auto same = [&](const LayoutMemo::Intrinsic& m) {
    return m.fonts == f && m.epoch == epoch && m.no_wrap == no_wrap && m.preserve_spaces == preserve_spaces &&
           m.text == text && m.style == style;
  };
  if (keep) {
    LayoutMemo& memo = layout_memo();
    core::PoisonMutex::Guard guard(memo.mutex);
    if (!guard.poisoned() && memo.intrinsic && same(*memo.intrinsic)) return memo.intrinsic->width;
  }
  Pt r;
  const std::string_view t = text;
  for (size_t start = 0;;) {
    const size_t nl = t.find('\n', start);
    const std::string_view seg = t.substr(start, nl == std::string_view::npos ? t.npos : nl - start);
    Pt w;
    if (no_wrap) {
      w = measure_text_width(*this, seg);
    } else if (preserve_spaces) {
      // The same sum of single characters as in preserved_segment, so with no indent or initial a
      // line of this width takes the segment without a wrap.
      for (size_t pos = 0; pos < seg.size();) {
        const TextChar c = text_char_at(seg, pos);
        w += measure_text_width(*this, seg.substr(pos, c.length));
        pos += c.length;
      }
    } else {
      w = collapsed_segment_width(*this, seg);
    }
    r = std::max(r, w);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (first_line_style && !floating_initial) {
    const Paragraph variant = with_text_and_style(transform_text_case(text, first_line_style->text_transform),
                                                  first_line_style->style, false);
    r = std::max(r, variant.intrinsic_width().value_or(Pt::ZERO));
  }
  // Measuring may load faces: the width is kept for the epoch it was found in.
  if (keep && (!f || f->lookup_epoch() == epoch)) {
    auto m = std::make_unique<const LayoutMemo::Intrinsic>(
        LayoutMemo::Intrinsic{text, style, no_wrap, preserve_spaces, f, epoch, r});
    core::PoisonMutex::Guard guard(layout_memo().mutex);
    if (!guard.poisoned()) layout_memo().intrinsic = std::move(m);
  }
  return r;
}

std::optional<Pt> Paragraph::max_content_width(Pt) const {
  Pt r = intrinsic_width().value_or(Pt::ZERO);
  if (indent_in_max_content == 1 && continuation == style->text_indent_hanging)
    r += css::resolve_length(style->text_indent, Pt::ZERO, style->font_size, style->root_font_size);
  return std::max(r, Pt::ZERO);
}

std::optional<Pt> Paragraph::min_content_width(Pt) const {
  if (style->writing_mode != 0 || no_wrap) return intrinsic_width();
  // Where these values allow a break between characters, the widest single character is the limit.
  // The test is narrower than Breaker's any_char_: word_break 1 and overflow_wrap 1 are accepted
  // there but do not lower this width.
  if (style->word_break == 2 || style->word_break == 4 || style->overflow_wrap == 2 || style->line_break == 4) {
    Pt widest;
    for (size_t pos = 0; pos < text.size();) {
      const TextChar c = text_char_at(text, pos);
      if (!(c.code == '\n' && c.length == 1))
        widest = std::max(widest, measure_text_width(*this, std::string_view(text).substr(pos, c.length)));
      pos += c.length;
    }
    return widest;
  }
  if (preserve_spaces) return intrinsic_width();
  Pt widest;
  WordCursor cursor(*this, text);
  while (auto next = cursor.next_word_width()) {
    const std::string_view word = next->first;
    if (word.find('-') == std::string_view::npos) {
      widest = std::max(widest, next->second);
      continue;
    }
    // A word may break after a hyphen, so its pieces count one by one, each with its hyphen:
    // "well-known" gives "well-" and "known".
    size_t start = 0;
    for (size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '-') continue;
      widest = std::max(widest, measure_text_width(*this, word.substr(start, i + 1 - start)));
      start = i + 1;
    }
    if (start < word.size()) widest = std::max(widest, measure_text_width(*this, word.substr(start)));
  }
  return widest;
}

std::optional<Pt> Paragraph::content_min_width(Pt w) const { return min_content_width(w); }

// The room the line height adds to the font size, for a paragraph of exactly one line: 14.4 at a
// size of 12 gives 2.4. A line height below the font size gives zero.
std::optional<Pt> Paragraph::single_line_leading(Pt w) const {
  if (style->writing_mode != 0) return std::nullopt;
  if (layout_text(*this, w)->size() != 1) return std::nullopt;
  const TextStyle& s = line_style();
  return std::max(style_line_height(fonts.get(), s) - s.font_size, Pt::ZERO);
}

bool Paragraph::rounds_own_baselines(Pt w) const {
  if (!fractional_px_line_height || first_line_style) return false;
  return layout_text(*this, w)->size() > 1;
}

std::optional<std::string> Paragraph::text_content() const {
  const bool r = style->direction != 0;
  auto wrap_in = [&](std::string_view open, std::string_view close) {
    std::string out;
    out.reserve(text.size() + open.size() + close.size());
    out.append(open);
    out.append(text);
    out.append(close);
    return out;
  };
  // Puts the text between Unicode bidi controls. Nested controls close in reverse order: in case 4
  // the override opens inside the isolate and is closed first. Case 5 takes the direction from the
  // text itself, so `r` plays no part.
  switch (style->unicode_bidi) {
    case 1: return wrap_in(r ? "\u202B" : "\u202A", "\u202C");
    case 2: return wrap_in(r ? "\u2067" : "\u2066", "\u2069");
    case 3: return wrap_in(r ? "\u202E" : "\u202D", "\u202C");
    case 4: return wrap_in(r ? "\u2067\u202E" : "\u2066\u202D", "\u202C\u2069");
    case 5: return wrap_in("\u2068", "\u2069");
    default: return text;
  }
}

// `levels` covers the text with its controls, one level per byte. In case 1 the text "abc" has a
// three-byte control on each side in UTF-8, so 9 levels come in and those at 3 to 5 are kept.
// Another count gives null.
FlowableBox Paragraph::with_bidi_levels(std::span<const uint8_t> levels) const {
  const std::string t = *text_content();
  if (levels.size() != t.size()) return nullptr;
  const size_t at = t.find(text);
  if (at == std::string::npos) return nullptr;
  auto copy = std::make_unique<Paragraph>(*this);
  copy->bidi_levels = std::make_shared<const std::vector<uint8_t>>(levels.begin() + at, levels.begin() + at + text.size());
  return copy;
}

std::optional<Pt> Paragraph::inline_spacing() const {
  if (text.empty() || style->writing_mode != 0) return std::nullopt;
  return line_style().letter_spacing;
}

bool Paragraph::wants_baseline_offset() const { return style->decorations_inherited && style->text_decoration.any(); }

// Moves the inherited decorations, not the text, and adds to an offset already there, so repeated
// calls build up. Without inherited decorations the copy keeps its offset.
FlowableBox Paragraph::with_baseline_offset(Pt offset) const {
  auto copy = std::make_unique<Paragraph>(*this);
  if (style->decorations_inherited) copy->decoration_offset_y = decoration_offset_y + offset;
  return copy;
}

FlowableBox Paragraph::without_baseline_offset() const {
  auto copy = std::make_unique<Paragraph>(*this);
  if (style->decorations_inherited) {
    copy->decoration_offset_y = Pt::ZERO;
    copy->style.edit().text_decoration = style::DecorationLines{};
    copy->style.edit().decorations_inherited = false;
  }
  return copy;
}

FlowableBox Paragraph::with_rounded_baselines() const {
  auto copy = std::make_unique<Paragraph>(*this);
  copy->snap_baseline_floor = false;
  // Set whatever the line height is, because rounds_own_baselines reads this flag as its switch.
  copy->fractional_px_line_height = true;
  return copy;
}

FlowableBox Paragraph::with_css_px_shift() const {
  auto copy = std::make_unique<Paragraph>(*this);
  // One CSS px. The offset is set and not added, so a second call does not move the text further.
  if (style->writing_mode == 0) copy->offset_y = Pt::from_milli(750);
  return copy;
}

}  // namespace miraloten::layout
