// `layout_text`: the line breaker of paragraphs, memoised per width, and the
// room a floating initial takes from the first lines.
#include <algorithm>
#include <unordered_map>

#include "css/values/lengths.h"
#include "layout/core/layout_trace.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_routines.h"

namespace miraloten::layout {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The width in thousandths of a point is the whole key; text, style and flags are not part of it.
// A paragraph whose fields change after a layout therefore needs fresh memos, or it gets its old
// lines back.
int64_t width_key(Pt w) { return w.to_milli(); }

SharedLineLayout memo_lookup(LayoutMemo& memo, int64_t key) {
  core::PoisonMutex::Guard guard(memo.mutex);
  if (guard.poisoned()) return nullptr;
  for (const auto& [k, layout] : memo.entries)
    if (k == key) return layout;
  return nullptr;
}

// Two callers that both missed may each store their lines, so an entry with the same key is
// replaced. Past kCapacity the entry stored longest ago goes; a lookup does not reorder the
// entries.
void memo_store(LayoutMemo& memo, int64_t key, SharedLineLayout layout) {
  core::PoisonMutex::Guard guard(memo.mutex);
  if (guard.poisoned()) return;
  auto& e = memo.entries;
  e.erase(std::remove_if(e.begin(), e.end(), [&](const auto& p) { return p.first == key; }), e.end());
  e.emplace_back(key, std::move(layout));
  if (e.size() > LayoutMemo::kCapacity) e.erase(e.begin());
}

void write_counts(const Paragraph& p, size_t lines, bool hit, bool first_line) {
  if (!layout_trace_context()) return;
  std::pair<std::string_view, uint64_t> counts[4] = {
      {"bytes", p.text.size()}, {"lines", lines}, {hit ? "cache_hit" : "cache_miss", 1}, {"first_line_specialized", 1}};
  record_layout_counts("layout.text.counts", std::span(counts, first_line ? 4 : 3));
}

struct RawLine {
  std::string text;
  bool after_forced_break = false;
};

// The working state of one layout call.
class Breaker {
 public:
  Breaker(const Paragraph& p, Pt width) : p_(p), style_(p.style), w_(width) {
    indent_ = css::resolve_length(style_.text_indent, w_, style_.font_size, style_.root_font_size);
    any_char_ = style_.word_break == 1 || style_.word_break == 2 || style_.word_break == 4 ||
                style_.overflow_wrap != 0 || style_.line_break == 4;
  }

  LineLayout run() {
    if (p_.no_wrap) return unwrapped();
    for_each_segment([&](std::string_view seg) {
      if (p_.preserve_spaces) {
        preserved_segment(seg);
      } else {
        word_segment(seg);
      }
    });
    return finish();
  }

 private:
  const Paragraph& p_;
  const TextStyle& style_;
  Pt w_;
  Pt indent_;
  bool any_char_ = false;
  std::vector<RawLine> lines_;
  // What stands before the line of this index in the source: 2 a newline, 1 white space. A line
  // without an entry gets 0 from finished_line, which is how a line that starts inside a word is
  // marked.
  std::unordered_map<size_t, uint8_t> separators_;
  bool pending_afb_ = false;
  size_t segment_first_line_ = 0;

  // Empty segments are handed over too, so blank lines survive: "a\n\nb" gives "a", "" and "b",
  // and an empty text gives one empty segment.
  template <class F>
  void for_each_segment(F&& f) {
    std::string_view text = p_.text;
    size_t j = 0;
    for (size_t start = 0;; ++j) {
      const size_t nl = text.find('\n', start);
      const std::string_view seg = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
      begin_segment(j);
      f(seg);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  // Must run before the segment pushes a line, while lines_.size() is still the index of its first
  // line. line_flags overrides the separator: with flags {0, 1} the second line of "ab\ncd" gets 1
  // instead of 2, so its newline stands for a white-space wrap. The forced-break mark is set all
  // the same.
  void begin_segment(size_t j) {
    pending_afb_ = j != 0;
    uint8_t sep = j != 0 ? 2 : 0;
    if (p_.line_flags && j < p_.line_flags->size()) sep = (*p_.line_flags)[j];
    separators_[lines_.size()] = sep;
    segment_first_line_ = lines_.size();
  }

  bool indent_applies(size_t k, bool afb) const {
    if (k == 0 && !p_.continuation) return !style_.text_indent_hanging;
    if (!style_.text_indent_each_line) return style_.text_indent_hanging;
    return afb != style_.text_indent_hanging;
  }
  Pt start_offset(size_t k, bool afb) const {
    Pt s = indent_applies(k, afb) ? indent_ : Pt::ZERO;
    return s + initial_intrusion(p_, k, w_).second;
  }
  // At least one point, so the breakers get a positive width even when the indent and the initial
  // take the whole line. At width 100 an indent of 20 leaves 80, and one of -20 gives 120.
  Pt available(size_t k, bool afb) const { return std::max(w_ - start_offset(k, afb), Pt::from_points(1)); }
  Pt current_available() const { return available(lines_.size(), pending_afb_); }

  void push(std::string text) {
    lines_.push_back(RawLine{std::move(text), pending_afb_});
    pending_afb_ = false;
  }
  // The line still open at the end of a segment; an empty one only when the
  // segment has no line yet.
  void push_last(std::string text) {
    if (text.empty() && lines_.size() > segment_first_line_) return;
    push(std::move(text));
  }

  Pt measure(std::string_view t) const { return measure_text_width(p_, t); }

  // A word wider than the empty line it starts: its pieces, the last one
  // left open in `line`.
  void overlong(std::string_view word, Pt avail, bool try_soft, std::string& line, Pt& w) {
    std::optional<std::vector<std::string>> pieces;
    if (try_soft) pieces = split_at_soft_hyphens(p_, word, avail);
    if (!pieces) pieces = split_at_hyphens(p_, word, avail);
    if (!pieces) {
      if (!needs_cjk_breaking(style_.word_break, word, any_char_)) {
        push(std::string(word));
        line.clear();
        w = Pt::ZERO;
        return;
      }
      pieces = break_cjk_lines(p_, word, avail);
      take_pieces(std::move(*pieces), line, w);
      return;
    }
    take_pieces(std::move(*pieces), line, w);
    // The last hyphen piece may still be wider than its line: it breaks
    // further where the text allows it, as a word without hyphens does.
    const Pt rest_avail = current_available();
    if (w > rest_avail && needs_cjk_breaking(style_.word_break, line, any_char_)) {
      const std::string rest = std::move(line);
      take_pieces(break_cjk_lines(p_, rest, rest_avail), line, w);
    }
  }

  // Every piece but the last pushed as a line; the last left open in `line`.
  void take_pieces(std::vector<std::string>&& pieces, std::string& line, Pt& w) {
    for (size_t i = 0; i + 1 < pieces.size(); ++i) push(std::move(pieces[i]));
    line = std::move(pieces.back());
    w = measure(line);
  }

  // Fills lines greedily: a word joins the open line while it fits with one space before it,
  // whatever white space the source had there. Otherwise its leading hyphen pieces are tried, and
  // then the whole word moves down. A segment of white space alone ends as one empty line through
  // push_last.
  void word_segment(std::string_view seg) {
    if (seg.empty()) {
      push(std::string());
      return;
    }
    const Pt space = measure(" ");
    WordCursor cursor(p_, seg);
    std::string line;
    Pt w;
    bool first_word = true;
    while (auto next = cursor.next_word_width()) {
      const auto [word, ww] = *next;
      // The line is empty here when the word before was pushed whole by overlong, so this word
      // starts its line after white space. The first word is left out to keep what begin_segment
      // stored.
      if (!first_word && line.empty()) separators_[lines_.size()] = 1;
      first_word = false;
      const Pt avail = current_available();
      if (line.empty()) {
        if (ww > avail) {
          overlong(word, avail, true, line, w);
        } else {
          line.assign(word);
          w = ww;
        }
        continue;
      }
      if (w + space + ww <= avail) {
        line.push_back(' ');
        line.append(word);
        w = w + space + ww;
        continue;
      }
      const Pt room = avail - w - space;
      bool placed = false;
      if (room > Pt::ZERO && word.find('-') != std::string_view::npos) {
        // The longest run of leading hyphen pieces (never all) that fits.
        size_t best = 0, end = 0;
        // A hyphen in the last byte is passed over, so the rest is not empty: "well-known-" can be
        // cut after byte 5 but not after byte 11.
        for (size_t at = word.find('-'); at != std::string_view::npos && at + 1 < word.size();
             at = word.find('-', at + 1)) {
          if (measure(word.substr(0, at + 1)) > room) break;
          best = at + 1;
          ++end;
        }
        if (best > 0) {
          line.push_back(' ');
          line.append(word.substr(0, best));
          push(std::move(line));
          line = std::string();
          // No separator is stored for the line this rest starts, so it reads as 0, the middle of
          // a word.
          const std::string_view rest = word.substr(best);
          const Pt rest_w = measure(rest);
          const Pt avail2 = current_available();
          if (rest_w > avail2) {
            overlong(rest, avail2, false, line, w);
          } else {
            line.assign(rest);
            w = rest_w;
          }
          placed = true;
        }
      }
      if (!placed) {
        push(std::move(line));
        line = std::string();
        separators_[lines_.size()] = 1;
        const Pt avail2 = current_available();
        if (ww > avail2) {
          overlong(word, avail2, true, line, w);
        } else {
          line.assign(word);
          w = ww;
        }
      }
    }
    push_last(std::move(line));
  }

  // Adds up the widths of single characters. last_break holds the byte offset and the width just
  // after the last white space. With characters 10 wide and a line of 50, "ab cde" reaches 50 at
  // "d"; "e" does not fit, so "ab " is pushed, "cd" is carried over with width 20, and "e" makes
  // it 30.
  void preserved_segment(std::string_view seg) {
    if (seg.empty()) {
      push(std::string());
      return;
    }
    std::string line;
    Pt w;
    std::optional<std::pair<size_t, Pt>> last_break;
    for (size_t pos = 0; pos < seg.size();) {
      const TextChar c = text_char_at(seg, pos);
      const std::string_view one = seg.substr(pos, c.length);
      pos += c.length;
      const Pt cw = measure(one);
      const Pt avail = current_available();
      // U+FFFD takes three bytes in UTF-8, so that code with a length of 1 stands for a stray
      // byte, which does not count as white space.
      const bool white = is_layout_white_space(c.code) && !(c.code == 0xFFFD && c.length == 1);
      if (white && !p_.break_spaces) {
        // White space that does not fit still goes on the line it follows and hangs over its end,
        // so the next line does not start with it.
        if (!line.empty() && w + cw > avail) {
          line.append(one);
          push(std::move(line));
          line = std::string();
          w = Pt::ZERO;
          last_break.reset();
        } else {
          line.append(one);
          w += cw;
          last_break = std::pair{line.size(), w};
        }
        continue;
      }
      if (!line.empty() && w + cw > avail) {
        if (last_break) {
          std::string rest = line.substr(last_break->first);
          line.resize(last_break->first);
          push(std::move(line));
          line = std::move(rest);
          w = Pt::ZERO;
          last_break.reset();
          for (size_t q = 0; q < line.size();) {
            const TextChar d = text_char_at(line, q);
            w += measure(std::string_view(line).substr(q, d.length));
            q += d.length;
            if (is_layout_white_space(d.code) && !(d.code == 0xFFFD && d.length == 1)) last_break = std::pair{q, w};
          }
        } else if (any_char_) {
          push(std::move(line));
          line = std::string();
          w = Pt::ZERO;
        }
      }
      line.append(one);
      w += cw;
      // Under break-spaces a space takes room like any character, and a
      // line may break after each one.
      if (white) last_break = std::pair{line.size(), w};
    }
    push_last(std::move(line));
  }

  LayoutLine finished_line(size_t k, std::string text, bool afb, Pt content) const {
    LayoutLine l;
    l.text = std::move(text);
    l.content_width = content;
    l.start_offset = start_offset(k, afb);
    // With a start offset of 20 and a content of 80 the line is 100 wide; with an offset of -20 it
    // stays at 80, so a negative indent does not make it report less than its text.
    l.width = l.start_offset >= Pt::ZERO ? std::max(Pt::ZERO, content + l.start_offset) : std::max(Pt::ZERO, content);
    l.after_forced_break = afb;
    auto it = separators_.find(k);
    l.separator = it == separators_.end() ? 0 : it->second;
    return l;
  }

  LineLayout unwrapped() {
    LineLayout out;
    size_t k = 0;
    for_each_segment([&](std::string_view seg) {
      const bool afb = k != 0;
      std::string text;
      Pt content;
      if (!seg.empty()) {
        text = style_.text_overflow_ellipsis() ? fit_with_ellipsis(p_, seg, available(k, afb)) : std::string(seg);
        content = measure(text);
      }
      out.push_back(finished_line(k, std::move(text), afb, content));
      lines_.emplace_back();  // keeps the separator indexes in step
      ++k;
    });
    return fit_lines_to_floating_initial(p_, std::move(out), w_);
  }

  LineLayout finish() {
    if (lines_.empty()) lines_.push_back(RawLine{});
    const uint64_t clamp = style_.line_clamp.value_or(0);
    // A clamp of 2 on five lines keeps two, and the ellipsis is appended to the second, which is
    // then shortened to the room that line has. A clamp of 0, or one the lines do not exceed,
    // changes nothing.
    if (clamp >= 1 && clamp < lines_.size()) {
      lines_.resize(clamp);
      RawLine& last = lines_.back();
      last.text.append(kEllipsis);
      last.text = fit_with_ellipsis(p_, last.text, available(lines_.size() - 1, last.after_forced_break));
    }
    LineLayout out;
    out.reserve(lines_.size());
    for (size_t k = 0; k < lines_.size(); ++k) {
      RawLine& r = lines_[k];
      const Pt content = r.text.empty() ? Pt::ZERO : measure(r.text);
      out.push_back(finished_line(k, std::move(r.text), r.after_forced_break, content));
    }
    return fit_lines_to_floating_initial(p_, std::move(out), w_);
  }
};

bool white_at_char(std::string_view text, size_t pos) {
  const TextChar c = text_char_at(text, pos);
  return !(c.code == 0xFFFD && c.length == 1) && is_layout_white_space(c.code);
}

// The byte length of the source text whose transformed form holds the first
// `consumed` bytes of the transformed text (a character counts once any of
// its output was consumed).
size_t source_bytes_for(std::string_view source, uint8_t transform, size_t consumed) {
  if (transform < 1 || transform > 3) return std::min(consumed, source.size());
  size_t out = 0;
  bool at_start = true;
  for (size_t pos = 0; pos < source.size();) {
    // A two-byte character whose transformed form takes three bytes counts in full for a
    // `consumed` of 1, 2 or 3: the answer is 2 each time.
    if (out >= consumed) return pos;
    const TextChar c = text_char_at(source, pos);
    const std::string_view one = source.substr(pos, c.length);
    const bool stray = c.code == 0xFFFD && c.length == 1;
    size_t len = c.length;
    if (!stray) {
      if (transform == 3) {
        const bool white = is_layout_white_space(c.code);
        len = (!white && at_start) ? transform_text_case(one, 1).size() : c.length;
        at_start = white;
      } else {
        len = transform_text_case(one, transform).size();
      }
    } else {
      at_start = false;
    }
    out += len;
    pos += c.length;
  }
  return source.size();
}

// How many bytes of `text` the characters of `line` stand for: its
// non-white characters matched in order, white space and soft hyphens of the
// text skipped; a character the text does not have there (an appended
// hyphen or ellipsis) ends the match.
size_t consumed_bytes(std::string_view text, std::string_view line) {
  // `i` moves on a match alone, so white space after the last matched character is not counted.
  // For the text "foo  bar baz" and the line "foo bar" the result is 8, the offset just after
  // "bar".
  size_t i = 0;
  for (size_t q = 0; q < line.size();) {
    const TextChar c = text_char_at(line, q);
    const std::string_view one = line.substr(q, c.length);
    q += c.length;
    if (white_at_char(line, q - c.length)) continue;
    size_t j = i;
    while (j < text.size() && text[j] != '\n' &&
           (white_at_char(text, j) || text.substr(j, 2) == "\xC2\xAD"))
      j += text_char_at(text, j).length;
    if (text.substr(j, one.size()) != one) break;
    i = j + one.size();
  }
  return i;
}

LineLayout first_line_layout(const Paragraph& p, Pt w) {
  const FirstLineStyle& fl = *p.first_line_style;
  std::string transformed = transform_text_case(p.text, fl.text_transform);
  const Paragraph variant = p.with_text_and_style(transformed, fl.style, p.continuation);
  const SharedLineLayout first = layout_text(variant, w);
  LineLayout out;
  out.push_back(first->front());
  out.front().separator = (p.line_flags && !p.line_flags->empty()) ? p.line_flags->front() : 0;

  // The rest of the source text after what line 0 took, laid out in the
  // paragraph's own style on the path its flags select.
  const size_t taken = source_bytes_for(p.text, fl.text_transform, consumed_bytes(transformed, out.front().text));
  const std::string_view text = p.text;
  size_t start = taken;
  uint8_t first_sep = 0;
  size_t segment = static_cast<size_t>(std::count(text.begin(), text.begin() + taken, '\n'));
  size_t scan = start;
  while (scan < text.size() && text[scan] != '\n' && white_at_char(text, scan)) scan += text_char_at(text, scan).length;
  if (scan >= text.size()) return out;
  if (text[scan] == '\n') {
    // Line 0 ended its segment: the rest starts after the forced break.
    start = scan + 1;
    ++segment;
    first_sep = (p.line_flags && segment < p.line_flags->size()) ? (*p.line_flags)[segment] : 2;
  } else if (!p.preserve_spaces && !p.no_wrap && scan > start) {
    first_sep = 1;
  }
  std::vector<uint8_t> flags{first_sep};
  for (size_t pos = text.find('\n', start), j = segment + 1; pos != std::string_view::npos;
       pos = text.find('\n', pos + 1), ++j)
    flags.push_back((p.line_flags && j < p.line_flags->size()) ? (*p.line_flags)[j] : 2);
  Paragraph rest = p.with_text_and_style(std::string(text.substr(start)), p.style, true);
  rest.line_flags = std::move(flags);
  const SharedLineLayout rest_lines = layout_text(rest, w);
  out.insert(out.end(), rest_lines->begin(), rest_lines->end());
  return out;
}

}  // namespace

// Widths below one point are raised to one before the key is made, so they share an entry. The
// memo's lock is not held while lines are broken; two threads may both do the work. The result is
// shared and const, so a caller that changes a line has to copy the layout first.
SharedLineLayout layout_text(const Paragraph& p, Pt available_width) {
  const LayoutInstant start = layout_timing_start();
  const Pt w = std::max(available_width, Pt::from_points(1));
  const int64_t key = width_key(w);
  if (SharedLineLayout hit = memo_lookup(p.layout_memo(), key)) {
    write_counts(p, hit->size(), true, false);
    record_layout_timing("layout.text.lines", start);
    return hit;
  }
  LineLayout lines;
  bool first_line = false;
  if (p.first_line_style && p.style->writing_mode == 0 && !p.floating_initial) {
    lines = first_line_layout(p, w);
    first_line = true;
  } else {
    lines = Breaker(p, w).run();
  }
  auto layout = std::make_shared<const LineLayout>(std::move(lines));
  memo_store(p.layout_memo(), key, layout);
  write_counts(p, layout->size(), false, first_line);
  record_layout_timing("layout.text.lines", start);
  return layout;
}

// Overwrites the probe's text and flags, so one probe can serve many lines. Breaker is run
// directly because the memo, keyed by width alone, would give back the lines of the text before.
bool line_breaks_as_itself(Paragraph& probe, const LayoutLine& line, Pt width) {
  probe.text = line.text;
  probe.line_flags = std::vector<uint8_t>{line.separator};
  const LineLayout again = Breaker(probe, std::max(width, Pt::from_points(1))).run();
  return again.size() == 1 && again[0].text == line.text && again[0].content_width == line.content_width &&
         again[0].width == line.width && again[0].separator == line.separator;
}

// The pair is the side and the room taken from line `index`. State 2 takes a fixed width from the
// first line_span lines; state 1 takes nothing from placed_line on. Otherwise a line is narrowed
// while its top lies above the initial's bottom: with an initial 30 high and boxes of 12, the tops
// 0, 12 and 24 are narrowed and 36 is not.
std::pair<uint8_t, Pt> initial_intrusion(const Paragraph& p, size_t index, Pt available_width) {
  if (!p.floating_initial) return {0, Pt::ZERO};
  const FloatingInitial& fi = *p.floating_initial;
  if (fi.state == 2) return {0, index < fi.line_span ? fi.background_width : Pt::ZERO};
  if (fi.state == 1 && index >= fi.placed_line) return {fi.side, Pt::ZERO};
  if (!fi.flowable) return {fi.side, Pt::ZERO};
  const Size size = fi.flowable->wrap(available_width, UNBOUNDED_HEIGHT);
  const auto [above, below] = emphasis_line_room(p.fonts.get(), p.style);
  const Pt box = style_line_height(p.fonts.get(), p.style) + above + below;
  const __int128 top = static_cast<__int128>(box.to_milli()) * static_cast<int64_t>(index);
  if (top < size.height.to_milli() && size.width > Pt::ZERO) return {fi.side, size.width};
  return {fi.side, Pt::ZERO};
}

// Finds the first line beside the initial that is still too wide and lays the paragraph out again
// with that line below the initial. State 1 ends the recursion, as this function returns at once
// for it. The copy needs fresh memos, since its width, and so its key, is the same.
LineLayout fit_lines_to_floating_initial(const Paragraph& p, LineLayout lines, Pt w) {
  if (!p.floating_initial || p.floating_initial->state != 0 || !p.floating_initial->flowable) return lines;
  // A hundredth of a point of slack, so a tiny rounding difference does not push a line down.
  const Pt limit = w + Pt::from_milli(10);
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    if (!lines[i].text.empty() && initial_intrusion(p, i, w).second > Pt::ZERO && lines[i].width > limit) break;
  }
  if (i == lines.size()) return lines;
  Paragraph placed = p.copy(true);
  placed.floating_initial->state = 1;
  placed.floating_initial->placed_line = i;
  LineLayout relaid = *layout_text(placed, w);
  if (i < relaid.size()) {
    const Size size = p.floating_initial->flowable->wrap(w, UNBOUNDED_HEIGHT);
    const auto [above, below] = emphasis_line_room(p.fonts.get(), p.style);
    const Pt box = style_line_height(p.fonts.get(), p.style) + above + below;
    // The gap is what remains between the top line i would have had and the initial's bottom: with
    // an initial of 30, boxes of 12 and i = 1 it is 30 - 12 = 18.
    const __int128 top = static_cast<__int128>(box.to_milli()) * static_cast<int64_t>(i);
    const __int128 gap = static_cast<__int128>(size.height.to_milli()) - top;
    relaid[i].gap_before = gap > 0 ? Pt::from_milli(static_cast<int64_t>(std::min<__int128>(gap, Pt::MAX_MILLI)))
                                   : Pt::ZERO;
  }
  return relaid;
}

}  // namespace miraloten::layout
