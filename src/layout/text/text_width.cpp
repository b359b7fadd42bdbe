// Text widths of a paragraph's style with the paragraph's width cache, the
// cap height of a style, and the line metrics of styles and paragraphs.
#include <algorithm>
#include <array>

#include <functional>
#include "css/values/lengths.h"
#include "font/faces/base14.h"
#include "layout/core/css_px.h"
#include "layout/core/layout_trace.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_fonts.h"
#include "layout/text/text_routines.h"

namespace miraloten::layout {

namespace {


// The hash only narrows the search; cache lookups also compare the text, so a collision costs a
// comparison and never returns the wrong width.
uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

// Empty on a miss and also on a poisoned mutex. In both cases the caller measures afresh, so a
// poisoned cache costs time but leaves the widths unchanged.
std::optional<Pt> cached_width(TextWidthCache& cache, uint64_t hash, std::string_view text) {
  core::PoisonMutex::Guard guard(cache.mutex);
  if (guard.poisoned()) return std::nullopt;
  for (const auto& e : cache.entries)
    if (e.hash == hash && e.text == text) return e.width;
  return std::nullopt;
}

// Drops an entry of the same text before appending, so a text is held once even when two threads
// missed it together and both store it.
void store_width(TextWidthCache& cache, uint64_t hash, std::string_view text, Pt width) {
  core::PoisonMutex::Guard guard(cache.mutex);
  if (guard.poisoned()) return;
  auto& entries = cache.entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->hash == hash && it->text == text) {
      entries.erase(it);
      break;
    }
  }
  entries.push_back(TextWidthCache::Entry{hash, std::string(text), width});
  // One entry was added, so removing one restores the limit. The front is the oldest store; hits
  // don't reorder the list, so a text in frequent use can still be dropped.
  if (entries.size() > TextWidthCache::kCapacity) entries.erase(entries.begin());
}

namespace {

// Whether the family lacks a character of the text (ASCII is taken as covered).
bool lacks_a_char(const font::FontRegistry& fonts, std::string_view family, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    // A malformed byte comes back as U+FFFD with length 1, so the loop always advances and such a
    // byte is looked up like any other character.
    const TextChar c = text_char_at(text, pos);
    pos += c.length;
    if (!fonts.covers_char(family, c.code)) return true;
  }
  return false;
}

// Whether the primary face shows every character of `text`, all ASCII: the
// fallback runs of such a text are one run of the primary, so its width is
// the primary's width of the whole text. The primary's ASCII coverage is
// kept per thread for the registry's lookup epoch.
bool primary_shows_ascii(const font::FontRegistry& fonts, std::string_view primary, std::string_view text) {
  struct Entry {
    std::string family;
    std::array<uint64_t, 2> covered{};
  };
  thread_local struct {
    font::FontRegistry::LookupEpoch epoch;
    std::vector<Entry> entries;
  } memo;
  if (text.empty()) return false;
  const font::FontRegistry::LookupEpoch epoch = fonts.lookup_epoch();
  // Without a usable epoch the memo could not be tied to a registry state; false is the cautious
  // answer and sends the caller to the general fallback measurement.
  if (epoch.serial == 0) return false;
  // Coverage learnt under another epoch may no longer hold, so the whole table goes, not just the
  // family asked for.
  if (!(memo.epoch == epoch)) {
    memo.entries.clear();
    memo.epoch = epoch;
  }
  const Entry* entry = nullptr;
  for (const Entry& e : memo.entries)
    if (e.family == primary) entry = &e;
  if (!entry) {
    Entry made{std::string(primary), {}};
    // Two 64-bit words hold the 128 answers: 'A' (65) is bit 1 of word 1.
    for (uint32_t c = 0; c < 128; ++c)
      if (fonts.covers_char(primary, c)) made.covered[c / 64] |= uint64_t(1) << (c % 64);
    // The epoch is read again after probing. If it moved meanwhile, the bits may mix two registry
    // states, so they are neither stored nor used.
    if (!(fonts.lookup_epoch() == epoch)) return false;
    if (memo.entries.size() >= 16) memo.entries.erase(memo.entries.begin());
    memo.entries.push_back(std::move(made));
    // Taken after the erase and push_back, since either can move the entries and leave an earlier
    // pointer dangling.
    entry = &memo.entries.back();
  }
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The test for 0x80 must come first: a larger byte would index past the two words. The shift
    // binds tighter than the &, so this reads a single bit.
    if (c >= 0x80 || !(entry->covered[c / 64] >> (c % 64) & 1)) return false;
  }
  return true;
}

void count_width_miss() {
  if (!layout_trace_context()) return;
  const std::pair<std::string_view, uint64_t> counts[] = {{"cache_miss", 1}};
  record_layout_counts("layout.text.width", counts);
}

// Works out a width the cache lacks. Small capitals and tabs are cut into pieces that go back
// through `measure_text_width`, and so get cached themselves; other text is measured whole.
// `counted` tells the caller whether to record a miss in the trace.
Pt measure_uncached(const Paragraph& paragraph, std::string_view text, bool& counted) {
  const TextStyle& style = paragraph.style;
  const font::FontRegistry* fonts = paragraph.fonts.get();
  // Synthesised small capitals: lower-case letters upper-cased at 0.7 of the
  // size. The derived style has small caps off, so a run is never cut again.
  if (style.small_caps() && style.font_synthesis_small_caps && has_small_caps_letter(text)) {
    const Pt small = nearest_css_px(Pt::from_milli(mul_div_milli(style.font_size.to_milli(), 7, 10)));
    Pt sum;
    for (auto& [run, converted] : small_caps_runs(text)) {
      TextStyle s = style;
      s.font_small_caps = 0;
      if (converted) s.font_size = small;
      const Paragraph derived = paragraph.with_text_and_style(std::string(), std::move(s), true);
      sum += measure_text_width(derived, run);
    }
    // The runs went through `measure_text_width` and recorded their own hits and misses.
    counted = false;
    return sum;
  }
  counted = true;
  if (text.find('\t') != std::string_view::npos) {
    // The space is measured with the paragraph's spacing, so word spacing widens the tab stops
    // too. A lone space holds no tab, so this call doesn't come back here.
    const int64_t tab = resolve_tab_size(style, measure_text_width(paragraph, " ")).to_milli();
    int64_t x = 0;
    size_t start = 0;
    for (bool first = true;; first = false) {
      const size_t end = text.find('\t', start);
      const std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
      // Moves to the next multiple of the tab size: with stops every 20 pt, x = 27 pt gains 13 pt,
      // and x = 40 pt, already on a stop, gains a full 20 pt. A tab size of zero adds nothing and
      // must skip the modulo.
      if (!first && tab != 0) x += tab - std::max<int64_t>(x, 0) % tab;
      if (!piece.empty()) x += measure_text_width(paragraph, piece).to_milli();
      x = std::clamp(x, -Pt::MAX_MILLI, Pt::MAX_MILLI);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    // Letter and word spacing are already in the widths of the pieces, so they are not applied
    // again here.
    return Pt::from_milli(std::max<int64_t>(x, 0));
  }
  // `stack` and `primary` below refer into this object, so it has to stay in scope until the
  // measuring is done.
  const auto held = style::resolved_style_font(fonts, style);
  const ResolvedFontStack& stack = *held;
  const std::string_view primary = *stack.primary;
  // A face registered under the primary name wins over the built-in metrics. A family without such
  // metrics falls through to the measurement below.
  if (paragraph.builtin_metrics && (!fonts || !fonts->find_face(primary))) {
    if (auto metrics = font::base14_family_metrics(primary)) {
      counted = false;
      const int64_t w = font::base14_text_width_milli(*metrics, style.font_size.to_milli(), text);
      return letter_spaced_width(Pt::from_milli(w), style.letter_spacing, style.word_spacing, text);
    }
  }
  Pt width;
  if (fonts) {
    if (stack.has_ranges()) {
      width = fonts->fallback_text_width_with_list(primary, stack.fallback_names(), stack.candidate_ranges(),
                                                   style.font_size, text, style.kerning(), style.ligatures());
    } else if (!stack.fallbacks.empty() && primary_shows_ascii(*fonts, primary, text)) {
      // fallback_text_width's sum over its one run.
      width = Pt::ZERO + fonts->text_width_with_features(primary, style.font_size, text, style.kerning(),
                                                         style.ligatures());
    } else if (!stack.fallbacks.empty()) {
      width = fonts->fallback_text_width(primary, stack.fallback_names(), style.font_size, text, style.kerning(),
                                         style.ligatures());
    } else if (lacks_a_char(*fonts, primary, text)) {
      // Split as painting splits: characters the family lacks take the
      // face that shows them.
      width = fonts->fallback_text_width(primary, {}, style.font_size, text, style.kerning(), style.ligatures());
    } else {
      width = fonts->text_width_with_features(primary, style.font_size, text, style.kerning(), style.ligatures());
    }
  } else {
    // Without a registry a character counts as 0.6 of the font size, but at least 1 pt: at 12 pt
    // five characters come to 36 pt.
    const Pt each = std::max(Pt::from_points(1), Pt::from_f32(style.font_size.to_f32() * 0.6f));
    // Multiplied in 128 bits so that a very long text reaches the clamp below instead of
    // overflowing.
    const __int128 total = static_cast<__int128>(each.to_milli()) * static_cast<int64_t>(count_text_chars(text));
    width = Pt::from_milli(total > Pt::MAX_MILLI ? Pt::MAX_MILLI : static_cast<int64_t>(total));
  }
  return letter_spaced_width(width, style.letter_spacing, style.word_spacing, text);
}

}  // namespace

// Absent when there is nothing to strip, which spares the caller a copy. The text between finds is
// copied in order, so "co", soft hyphen, "op" gives "coop".
std::optional<std::string> strip_soft_hyphens(std::string_view text) {
  size_t at = text.find(kSoftHyphen);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (at != std::string_view::npos) {
    out.append(text.substr(start, at - start));
    start = at + kSoftHyphen.size();
    at = text.find(kSoftHyphen, start);
  }
  out.append(text.substr(start));
  return out;
}

Pt resolve_tab_size(const TextStyle& style, Pt space) {
  float result = 0;
  if (style.tab_size.kind == style::TabSizeKindComputed::Number) {
    const float n = style.tab_size.number;
    const float sp = space.to_f32();
    // `n - n` is not zero for infinity and NaN, so those fall back to 8 spaces. A negative number
    // gives zero.
    result = (n - n == 0.0f) ? std::max(n, 0.0f) * sp : 8.0f * sp;
  } else {
    const Pt r = css::resolve_length(style.tab_size.length, Pt::ZERO, style.font_size, style.root_font_size);
    return std::max(r, Pt::ZERO);
  }
  return std::max(Pt::from_f32(result), Pt::ZERO);
}

Pt measure_text_width(const Paragraph& paragraph, std::string_view text) {
  // Soft hyphens take no width, so the text is cached under its stripped form. The temporary
  // string lives until the call returns, and the recursion ends because each round is shorter.
  if (text.find(kSoftHyphen) != std::string_view::npos) return measure_text_width(paragraph, *strip_soft_hyphens(text));
  TextWidthCache& cache = paragraph.widths();
  const uint64_t hash = text_hash(text);
  if (auto hit = cached_width(cache, hash, text)) {
    if (layout_trace_context()) {
      const std::pair<std::string_view, uint64_t> counts[] = {{"cache_hit", 1}};
      record_layout_counts("layout.text.width", counts);
    }
    return *hit;
  }
  bool counted = false;
  // Runs without the cache lock, which it must: measuring can re-enter this function for runs and
  // tab pieces, and those lock the same cache when they share it.
  const Pt width = measure_uncached(paragraph, text, counted);
  store_width(cache, hash, text, width);
  if (counted) count_width_miss();
  return width;
}

Pt text_cap_height(const font::FontRegistry* registry, const TextStyle& style) {
  std::optional<int64_t> h;
  if (registry) {
    const SharedText primary = style::resolved_style_font(registry, style)->primary;
    const font::FontFace* face = registry->find_face(*primary);
    if (face) {
      const font::CharGlyphBounds b = registry->char_glyph_bounds(*primary, 'H');
      if (b.present) {
        int64_t top = std::max<int64_t>(b.y_max, 0);
        // Keeps the division below from dividing by zero.
        const int64_t upem = b.units_per_em < 2 ? 1 : b.units_per_em;
        // Bold is synthesised when a weight of 700 or more is asked of a lighter face; the
        // thickened outline raises the top by 1/64 em, 32 units of 2048.
        if (style.font_synthesis_weight && !style.font_face_satisfies_weight && style.font_weight >= 700 &&
            face->metrics.weight_class < 700)
          top += upem / 64;
        if (top == 0) top = 1;
        const __int128 p = static_cast<__int128>(top) * style.font_size.to_milli();
        // Rounds half away from zero; the negative branch mirrors the positive one because integer
        // division truncates.
        const __int128 q = p >= 0 ? (p + upem / 2) / upem : -((-p + upem / 2) / upem);
        h = static_cast<int64_t>(std::clamp<__int128>(q, -Pt::MAX_MILLI, Pt::MAX_MILLI));
      }
    }
  }
  if (!h) h = mul_div_milli(style.font_size.to_milli(), 7, 10);
  return Pt::from_milli(nearest_css_px_milli(*h));
}

// --- line metrics ---

Pt style_line_height(const font::FontRegistry* registry, const TextStyle& style) {
  if (!style.normal_line_height) return style.line_height;
  if (!registry) return Pt::from_milli(mul_div_milli(style.font_size.to_milli(), 6, 5));
  const font::FontFace* face = registry->find_face(style.font_name ? std::string_view(*style.font_name) : "");
  if (!face) return style.line_height;
  // Descent is signed, negative below the baseline, so subtracting adds it: 800, -200 and a gap of
  // 90 make 1090 thousandths, or 10.9 pt at 10 pt.
  const int64_t g = int64_t(face->metrics.ascent) - face->metrics.descent + face->metrics.line_gap;
  const Pt h = g <= 0 ? Pt::ZERO : Pt::from_milli(mul_div_milli(style.font_size.to_milli(), g, 1000));
  // For a normal line height the style's own value still acts as a lower limit.
  return std::max(style.line_height, h);
}

// Returns the extra room above and below the line. Only what the line height doesn't already cover
// is added: marks above at 14 pt need 27 pt, so a 17 pt line gets 10 pt more.
std::pair<Pt, Pt> emphasis_line_room(const font::FontRegistry* registry, const TextStyle& style) {
  if (!style.emphasis()) return {Pt::ZERO, Pt::ZERO};
  const bool under = style.emphasis_under();
  int64_t needed = under ? mul_div_milli(style.font_size.to_milli(), 53, 28)
                         : mul_div_milli(style.font_size.to_milli(), 27, 14);
  if (style.pixel_metrics()) needed = nearest_css_px_milli(needed);
  const Pt room = std::max(Pt::ZERO, Pt::from_milli(needed) - style_line_height(registry, style));
  return under ? std::pair{Pt::ZERO, room} : std::pair{room, Pt::ZERO};
}

const TextStyle& Paragraph::line_style() const {
  if (first_line_style && !floating_initial) return first_line_style->style;
  return style;
}

Pt line_box_height(const Paragraph& paragraph, bool not_first) {
  // The first-line style counts only for the first line and only in writing mode 0; other lines
  // use the paragraph's own style.
  const TextStyle& s = (!not_first && paragraph.style->writing_mode == 0) ? paragraph.line_style() : *paragraph.style;
  const font::FontRegistry* fonts = paragraph.fonts.get();
  const auto [above, below] = emphasis_line_room(fonts, s);
  return style_line_height(fonts, s) + above + below;
}

// Distance from the top of the line box to the baseline: the ascent plus half the leading. Ascent
// 9.6, descent 2.4 and a 14.4 pt box give 10.8 pt. Styles with pixel metrics redo this on whole
// CSS pixels, with the unrounded `b0` as a guide.
Pt baseline_in_line(const TextStyle& style, const font::FontRegistry* registry, Pt line_box) {
  std::optional<std::pair<Pt, Pt>> metrics;
  if (registry) metrics = style::primary_ascent_descent(registry, style, style.font_size);
  if (!metrics) {
    const float s = style.font_size.to_f32();
    metrics = std::pair{Pt::from_f32(s * 0.8f), Pt::from_f32(s * 0.2f)};
  }
  const int64_t a = metrics->first.to_milli(), d = metrics->second.to_milli(), l = line_box.to_milli();
  const int64_t b0 = a + half_away_milli(l - a - d);
  if (!style.pixel_metrics()) return Pt::from_milli(b0);
  const int64_t a2 = nearest_css_px_milli(a);
  // The ascent goes to the nearest pixel but a positive descent rounds up, so the leading left
  // over can differ from the unrounded one.
  const int64_t d2 = d > 0 ? ceil_css_px_milli(d) : d;
  const int64_t leading = l - a2 - d2;
  const int64_t steps = leading / kCssPxMilli;
  const bool on_grid = leading % kCssPxMilli == 0;
  const int64_t half = half_away_milli(leading);
  int64_t result = a2 + half;
  // An odd negative leading halves to a half pixel, which is floored: -0.75 pt gives -0.375, then
  // -0.75 pt.
  if (leading < 0 && on_grid) result = a2 + floor_css_px_milli(half);
  // 375 milli-points is half a CSS pixel. An odd pixel count leaves the baseline between two
  // pixels: with a 9 pt ascent and 2.25 pt leading, 10.125 becomes 10.5 pt. This applies only if
  // rounding the descent added at least that half pixel.
  if (leading > 0 && on_grid && steps % 2 != 0 && d2 - d >= 375) result += 375;
  // Leading off the pixel grid returns here, before the lower limits below, so this baseline may
  // itself lie off the grid.
  if (leading > 0 && !on_grid) return Pt::from_milli(result);
  if (leading < 0 && on_grid && steps % 2 == 0) result = std::max(result, nearest_css_px_milli(b0));
  // The pixel result may not rise above the unrounded baseline floored to a pixel.
  return Pt::from_milli(std::max(result, floor_css_px_milli(b0)));
}

}  // namespace miraloten::layout
