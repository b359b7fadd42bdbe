// `Paragraph`: the flowable that carries one block of text in one
// `TextStyle`. It is measured with `wrap`, cut between frames with `split`
// (orphans and widows kept) and asked for baselines and intrinsic widths by
// inline layout, tables and containers. Every measurement goes through the
// line breaker `layout_text` (memoised per width) and every text width
// through `measure_text_width` (memoised per text); both memos are shared by
// plain copies and fresh in every copy whose layout can differ. The first
// line's baseline, x-height and font metrics are kept in the layout memo
// with the style fields they were computed from.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/boxed_optional.h"
#include "core/poison_mutex.h"
#include "layout/core/memo_ref.h"
#include "core/pt.h"
#include "font/faces/registry.h"
#include "layout/core/flowable.h"
#include "style/computed/text_style.h"

namespace miraloten::layout {

using style::TextStyle;

// Pagination settings of a paragraph (the flowable interface's break hints).
using FragmentationSettings = BreakHints;

// One laid-out line.
struct LayoutLine {
  std::string text;
  // max(0, content_width + start_offset) when start_offset >= 0, else
  // max(0, content_width): what `wrap` takes the widest of.
  Pt width;
  Pt content_width;  // measured width of `text`
  // The text-indent when it applies plus what a floating initial takes.
  Pt start_offset;
  Pt gap_before;  // extra room above the line (below a floating initial)
  bool after_forced_break = false;  // first line of a "\n" segment but the first
  // What precedes the line: 0 nothing (first line, rest of a broken word or
  // of a preserved-space line), 1 a soft wrap at white space, 2 a forced break.
  uint8_t separator = 0;
  bool operator==(const LayoutLine&) const = default;
};

// The lines of one layout, never empty; shared, never changed once stored.
using LineLayout = std::vector<LayoutLine>;
using SharedLineLayout = std::shared_ptr<const LineLayout>;

// What the first line's style gives the baseline, x-height and font
// queries, with the inputs it was computed from (the registry and its
// lookup epoch, and the style fields those queries read): a record whose
// style is changed in place computes it again.
struct FirstLineMetrics {
  const font::FontRegistry* fonts = nullptr;
  font::FontRegistry::LookupEpoch epoch;
  // Held, so that no other list is made at the same address meanwhile.
  style::SharedText font_name;
  css::FontFamilyList fallback_families;
  std::vector<std::shared_ptr<const css::UnicodeRangeList>> font_unicode_ranges;
  Pt font_size, line_height;
  uint16_t font_weight = 0, font_style = 0;
  bool normal_line_height = false, pixel_metrics = false;
  uint8_t emphasis_style = 0, emphasis_position = 0;
  // The room above and below the line for emphasis marks, the line height,
  // the baseline in the line box, what inline_baseline adds, the x-height
  // and the font's ascent and descent.
  struct Values {
    Pt emphasis_above, emphasis_below, line_height, baseline, inline_correction, x_height;
    std::pair<Pt, Pt> ascent_descent;
  };
  Values values;
};

// Layouts of up to four widths (keys in milli-points), oldest first.
struct LayoutMemo {
  static constexpr size_t kCapacity = 4;
  core::PoisonMutex mutex;
  std::vector<std::pair<int64_t, SharedLineLayout>> entries;
  std::optional<FirstLineMetrics> first_line;
  // A word's intrinsic width with what it was measured for: the text, the
  // style, the wrapping flags and the registry's lookup epoch (on the heap:
  // most paragraphs keep none).
  struct Intrinsic {
    std::string text;
    style::SharedTextStyle style;  // the paragraph's, shared
    bool no_wrap = false, preserve_spaces = false;
    const font::FontRegistry* fonts = nullptr;
    font::FontRegistry::LookupEpoch epoch;
    Pt width;
  };
  std::unique_ptr<const Intrinsic> intrinsic;
};

// Widths of up to 64 texts in the paragraph's style, oldest first.
struct TextWidthCache {
  static constexpr size_t kCapacity = 64;
  struct Entry {
    uint64_t hash = 0;
    std::string text;
    Pt width;
  };
  core::PoisonMutex mutex;
  std::vector<Entry> entries;
};

// The two memos of one paragraph, made in one allocation: the paragraph
// holds each through a pointer that shares the pair.
struct ParagraphMemos {
  LayoutMemo layout;
  TextWidthCache widths;
};

// Lookup and insertion of a width cache (a broken lock bypasses the cache).
// Insertion replaces an entry of the same text and drops the oldest past the
// capacity; lookups do not reorder.
std::optional<Pt> cached_width(TextWidthCache& cache, uint64_t hash, std::string_view text);
void store_width(TextWidthCache& cache, uint64_t hash, std::string_view text, Pt width);

// A float at the start of the paragraph that the first lines flow around.
struct FloatingInitial {
  TextStyle style = style::default_text_style();
  // 0: a flowable the lines flow around; 1: a flowable already placed, lines
  // from `placed_line` on take the full width; 2: a text initial.
  uint8_t state = 0;
  uint64_t placed_line = 0;
  FlowableBox flowable;
  uint8_t side = 0;  // 1: at the right edge
  std::string text;
  bool has_background = false;
  std::array<float, 3> background_color{};
  uint64_t line_span = 0;
  Pt text_offset_x, background_width;
  float background_opacity = 1;

  FloatingInitial() = default;
  FloatingInitial(const FloatingInitial& other);
  FloatingInitial& operator=(const FloatingInitial& other);
  FloatingInitial(FloatingInitial&&) noexcept = default;
  FloatingInitial& operator=(FloatingInitial&&) noexcept = default;
  ~FloatingInitial();
};

// The ::first-line style of a paragraph.
struct FirstLineStyle {
  TextStyle style = style::default_text_style();
  std::optional<std::array<float, 4>> background_color;  // r, g, b, a
  uint8_t text_transform = 0;  // 0 none, 1 upper, 2 lower, 3 capitalise
};

// What the HTML compile hands `Paragraph::new_plain_styled`.
struct ParagraphSettings {
  TextStyle style = style::default_text_style();
  FragmentationSettings fragmentation;
  std::shared_ptr<const font::FontRegistry> fonts;
  Pt shift_y;
  bool preserve_spaces = false;
  bool no_wrap = false;
};

// A structure role: equal to another of the same text, so that words whose
// roles were made apart still share one record.
struct SharedRole : std::shared_ptr<const std::string> {
  using std::shared_ptr<const std::string>::shared_ptr;
  SharedRole(std::shared_ptr<const std::string> text) noexcept : shared_ptr(std::move(text)) {}
  friend bool operator==(const SharedRole& a, const SharedRole& b) {
    return a.get() == b.get() || (a && b && *a == *b);
  }
};

// The fields of a paragraph that its answers depend on, compared as a whole
// by `Paragraph::same_record`: a field that changes an answer goes here.
struct ParagraphRecord {
  // Shared by copies: the words of one text share their style.
  style::SharedTextStyle style;
  FragmentationSettings fragmentation;
  std::string text;  // "\n" is a forced break
  // One separator byte per "\n" segment of `text` (set by split and by the
  // ::first-line layout).
  core::BoxedOptional<std::vector<uint8_t>> line_flags;
  // Embedding level of every byte of `text`, for drawing the whole text.
  std::shared_ptr<const std::vector<uint8_t>> bidi_levels;
  Pt offset_y;             // added to the drawing y
  Pt decoration_offset_y;  // added to the text y of decorations
  Pt shift_y;              // added to the drawing y (the compile's draw offset)
  std::shared_ptr<const FirstLineStyle> first_line_style;
  SharedRole role;  // structure role of the drawn tag
  // Measuring, line heights and drawing; without it widths are estimated.
  std::shared_ptr<const font::FontRegistry> fonts;
  bool preserve_spaces = false;  // white space as written, wrapping at the last that fits
  bool break_spaces = false;     // with preserve_spaces: white space wraps like any character
  bool no_wrap = false;          // lines break only at "\n"
  bool builtin_metrics = false;  // standard-14 width tables for unregistered standard families
  uint8_t indent_in_max_content = 0;
  bool continuation = false;  // continues an earlier fragment: no first-line indent
  bool snap_baseline_floor = false;
  bool fractional_px_line_height = false;
  bool snap_baseline_ceil = false;
  bool word_segment = false;              // one word of a text split into words
  bool first_line_from_computed = false;  // the ::first-line style comes from a computed style
  uint8_t align = 0;         // 0 left, 1 centre, 2 right, 3 justify
  uint8_t align_last = 255;  // 255: none

  ParagraphRecord() = default;
  explicit ParagraphRecord(style::SharedTextStyle initial_style) : style(std::move(initial_style)) {}
  bool operator==(const ParagraphRecord&) const = default;
};

class Paragraph final : public Flowable, public ParagraphRecord {
 public:
  // Off the record: the initial (rare; a paragraph with one shares no
  // record) and the memos.
  core::BoxedOptional<FloatingInitial> floating_initial;
  // Shared by plain copies, made (one allocation for both) on first use.
  MemoRef<ParagraphMemos> memos;

  LayoutMemo& layout_memo() const { return memos->layout; }
  TextWidthCache& widths() const { return memos->widths; }

  static Paragraph new_plain(std::string text);
  static Paragraph new_plain_str(std::string_view text);
  static Paragraph new_plain_styled(const ParagraphSettings& settings, std::string text);
  // The same taking the settings' style and fonts over instead of copying them.
  static Paragraph new_plain_styled(ParagraphSettings&& settings, std::string text);
  // The same made on the heap in place (no paragraph moved or style replaced).
  static std::unique_ptr<Paragraph> boxed_plain_styled(ParagraphSettings&& settings, std::string text);

  // A variant with another text and style: no initial, first-line style,
  // line flags or role, and fresh memos; the bidi levels only survive an
  // unchanged text.
  Paragraph with_text_and_style(std::string new_text, style::SharedTextStyle new_style, bool new_continuation) const;

  // The texts of the lines at max(length, 1 pt).
  std::vector<std::string> line_texts(Pt length) const;

  // A copy that shares the memos; `fresh_caches` gives it new empty ones.
  Paragraph copy(bool fresh_caches) const;

  // Whether the two records are equal in every field but their memos (so
  // that every operation answers alike). A floating initial is never equal.
  bool same_record(const Paragraph& other) const;

  // --- the flowable interface ---
  FlowableBox clone_box() const override;
  Size wrap(Pt available_width, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  // Paints the lines laid out at the available width (at the available
  // height for vertical writing) with the paragraph's top-left at (x, y).
  void draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const override;
  std::string_view type_name() const override { return "miraloten::flowable::Paragraph"; }
  BreakHints break_hints() const override { return fragmentation; }

  std::optional<Pt> first_baseline(Pt available_width) const override;
  std::optional<Pt> last_baseline(Pt available_width) const override;
  std::optional<Pt> inline_baseline(Pt available_width) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> content_min_width(Pt available_width) const override;
  std::optional<Pt> single_line_leading(Pt available_width) const override;
  bool rounds_own_baselines(Pt available_width) const override;
  std::optional<std::string> text_content() const override;
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  std::optional<Pt> inline_spacing() const override;
  bool uses_parent_content_height() const override { return style->writing_mode != 0; }
  bool wants_baseline_offset() const override;
  FlowableBox with_baseline_offset(Pt offset) const override;
  FlowableBox without_baseline_offset() const override;
  FlowableBox with_rounded_baselines() const override;
  FlowableBox with_css_px_shift() const override;
  // Horizontal text: the layout and the first line's metrics looked up once.
  std::optional<InlineMetrics> inline_metrics(Pt available_width, bool intrinsic) const override;
  // Horizontal text: the baselines and the drawing from one layout and one
  // lookup of the first line's metrics.
  bool draw_in_css_line_box(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height, bool round,
                            bool skip_top_overflow) const override;

  // The style of the first line: the ::first-line style when there is one
  // and no floating initial, else the paragraph's.
  const TextStyle& line_style() const;
  // The metrics of line_style() (horizontal text), kept in the layout memo.
  FirstLineMetrics::Values first_line_metrics() const;

  // Gives the paragraph new empty memos.
  void reset_memos();

  Paragraph() = default;
  explicit Paragraph(style::SharedTextStyle initial_style) : ParagraphRecord(std::move(initial_style)) {}
  Paragraph(const Paragraph&) = default;
  Paragraph& operator=(const Paragraph&) = default;
  Paragraph(Paragraph&&) noexcept = default;
  Paragraph& operator=(Paragraph&&) noexcept = default;

 private:
  // `draw` with the layout at the drawn width and the first line's metrics
  // when the caller has them already (else looked up).
  void draw_lines(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height, const LineLayout* laid_out,
                  const FirstLineMetrics::Values* metrics) const;
};

// The lines of a split paragraph that its rests take as they were laid out
// (at `width`), shared by every later rest: `model` holds the rests' fields
// with no text, and the line box heights and widest lines are found once.
struct SplitLineSource {
  Paragraph model;
  SharedLineLayout lines;
  Pt width;  // at least 1 pt, as the layout memo keys it
  Pt first_box, other_box;
  std::vector<Pt> widest_from;  // widest_from[i]: the widest line of [i, n)
};

// The rest of a split paragraph: lines [from, n) of its source. It answers
// as the paragraph of those lines joined by "\n" would (that paragraph is
// made, once, for the questions it cannot answer itself), yet is measured
// and cut at the source's width without a text of its own, so that cutting
// one paragraph page after page costs what each page holds, not what
// remains.
class ParagraphRest final : public Flowable {
 public:
  ParagraphRest(std::shared_ptr<const SplitLineSource> source, size_t from);

  // The paragraph this rest stands for.
  const Paragraph& paragraph() const;

  FlowableBox clone_box() const override;
  Size wrap(Pt available_width, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const override;
  std::string_view type_name() const override { return "miraloten::flowable::Paragraph"; }
  BreakHints break_hints() const override { return source_->model.fragmentation; }
  std::optional<Pt> first_baseline(Pt available_width) const override;
  std::optional<Pt> last_baseline(Pt available_width) const override;
  std::optional<Pt> inline_baseline(Pt available_width) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> content_min_width(Pt available_width) const override;
  std::optional<Pt> single_line_leading(Pt available_width) const override;
  bool rounds_own_baselines(Pt available_width) const override;
  std::optional<std::string> text_content() const override;
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  std::optional<Pt> inline_spacing() const override;
  bool uses_parent_content_height() const override { return false; }
  bool wants_baseline_offset() const override { return source_->model.wants_baseline_offset(); }
  FlowableBox with_baseline_offset(Pt offset) const override;
  FlowableBox without_baseline_offset() const override;
  FlowableBox with_rounded_baselines() const override;
  FlowableBox with_css_px_shift() const override;
  std::optional<InlineMetrics> inline_metrics(Pt available_width, bool intrinsic) const override;
  bool draw_in_css_line_box(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height, bool round,
                            bool skip_top_overflow) const override;

 private:
  struct Made {
    std::once_flag once;
    std::unique_ptr<const Paragraph> paragraph;
  };
  std::shared_ptr<const SplitLineSource> source_;
  size_t from_ = 0;
  std::shared_ptr<Made> made_;  // shared by copies

  // Whether the source's lines answer at this width (else the paragraph does).
  bool at_source_width(Pt available_width) const;
};

// The lines a first fragment keeps when `fitting` of `count` lines fit the
// height, the orphans and widows of `hints` honoured; 0 when no break does
// (nothing fits, everything fits, or the limits refuse). In a last-resort
// split the lines that fit are kept when the limits refuse.
size_t first_fragment_lines(size_t count, size_t fitting, const BreakHints& hints);

// --- line breaking ---

// The lines of the paragraph at max(width, 1 pt), memoised per width.
SharedLineLayout layout_text(const Paragraph& paragraph, Pt available_width);

// Whether breaking the text of `line` alone, as the one text of `probe`
// (changed to it), gives that line back at `width`.
bool line_breaks_as_itself(Paragraph& probe, const LayoutLine& line, Pt width);
// (side, width) that the floating initial takes from line `index`.
std::pair<uint8_t, Pt> initial_intrusion(const Paragraph& paragraph, size_t index, Pt available_width);
// The lines to use: laid out again below a flowable initial when a line
// beside it still overflows.
LineLayout fit_lines_to_floating_initial(const Paragraph& paragraph, LineLayout lines, Pt available_width);

// --- line metrics ---

// The line height of a style: the explicit one, or with line-height normal
// the face's ascender - descender + line gap (the explicit value as a
// floor); 1.2 x size without a registry.
Pt style_line_height(const font::FontRegistry* registry, const TextStyle& style);
// (room above, room below) that emphasis marks need beyond the line height.
std::pair<Pt, Pt> emphasis_line_room(const font::FontRegistry* registry, const TextStyle& style);
// The height of one line box; `not_first` for every line but the first.
Pt line_box_height(const Paragraph& paragraph, bool not_first);
// Distance from the top of a line box of height `line_box` to the baseline.
Pt baseline_in_line(const TextStyle& style, const font::FontRegistry* registry, Pt line_box);

// --- measuring ---

// The width of a text in the paragraph's style (soft hyphens never count),
// memoised per text in the paragraph's width cache.
Pt measure_text_width(const Paragraph& paragraph, std::string_view text);
// The cap height of the style's font on the CSS pixel grid.
Pt text_cap_height(const font::FontRegistry* registry, const TextStyle& style);
// A copy without U+00AD, absent when the text has none.
std::optional<std::string> strip_soft_hyphens(std::string_view text);
// The tab width for a space advance (never negative).
Pt resolve_tab_size(const TextStyle& style, Pt space_advance);

}  // namespace miraloten::layout
