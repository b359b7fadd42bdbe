#include "layout/tables/table_cells.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/text_tools.h"
#include "font/faces/registry.h"
#include "layout/core/layout_trace.h"
#include "layout/text/text_fonts.h"
#include "layout/text/text_routines.h"

namespace miraloten::layout {

namespace {

void count(std::string_view name, std::string_view key) {
  if (!layout_trace_context()) return;
  const std::pair<std::string_view, uint64_t> counts[] = {{key, 1}};
  record_layout_counts(name, counts);
}

int64_t milli_half_up(Pt p) { return p.to_milli(); }

// measure_table_cell without the cell's own text width.
Pt measure_look_text(const TableCell& cell, std::string_view text);

// Widths measured lately on this thread, by look and text, in direct-mapped
// slots: a slot keeps the last text that hashed to it. A width depends on
// the look and the text alone, so what the slots hold never changes a result;
// each thread has its own, so workers measuring the cells of one look never
// wait for each other, and cells keep no measurements of their own.
struct WidthMemo {
  struct Slot {
    uint64_t serial = 0;  // no look
    uint64_t hash = 0;
    std::string text;
    Pt width;
  };
  static constexpr size_t kSlots = 4096;
  std::vector<Slot> slots = std::vector<Slot>(kSlots);
};
// Longer texts are measured each time: a slot never holds more than this.
constexpr size_t kMemoTextBytes = 256;

// The lock a cell's line cache pointer is read and set under, picked by the
// cell's address: a cell is laid out on one thread at a time, but its copies
// may be on others.
std::mutex& line_cache_lock(const TableCell& cell) {
  static std::array<std::mutex, 64> locks;
  return locks[(reinterpret_cast<uintptr_t>(&cell) >> 4) % locks.size()];
}

// The cell's line cache, made on first use.
std::shared_ptr<CellLineCache> line_cache_of(const TableCell& cell, bool make) {
  std::lock_guard<std::mutex> lock(line_cache_lock(cell));
  if (!cell.line_cache && make) cell.line_cache = std::make_shared<CellLineCache>();
  return cell.line_cache;
}

WidthMemo::Slot& width_memo_slot(uint64_t serial, uint64_t hash) {
  thread_local WidthMemo memo;
  return memo.slots[(hash ^ (serial * 0x9E3779B97F4A7C15ull)) & (WidthMemo::kSlots - 1)];
}

Pt measure_plain(const TableCell& cell, std::string_view text) {
  const style::TextStyle& st = cell.look->style;
  Pt width;
  if (cell.look->font_registry) {
    const font::FontRegistry& registry = *cell.look->font_registry;
    const std::shared_ptr<const style::ResolvedFontStack> held = style::resolved_style_font(&registry, st);
    const style::ResolvedFontStack& stack = *held;
    const bool kerning = st.font_kerning != 0, ligatures = st.font_ligatures != 0;
    const std::vector<std::string> fallbacks = stack.fallback_names();
    if (stack.has_ranges()) {
      width = registry.fallback_text_width_with_list(*stack.primary, fallbacks, stack.candidate_ranges(),
                                                     st.font_size, text, kerning, ligatures);
    } else if (!fallbacks.empty()) {
      width = registry.fallback_text_width(*stack.primary, fallbacks, st.font_size, text, kerning, ligatures);
    } else {
      width = registry.text_width_with_features(*stack.primary, st.font_size, text, kerning, ligatures);
    }
  } else {
    Pt advance = Pt::from_f32(st.font_size.to_f32() * 0.6f);
    if (advance < Pt::from_points(1)) advance = Pt::from_points(1);
    const __int128 product = static_cast<__int128>(advance.to_milli()) * count_text_chars(text);
    width = Pt::from_milli(static_cast<int64_t>(std::min<__int128>(product, Pt::MAX_MILLI)));
  }
  return letter_spaced_width(width, st.letter_spacing, st.word_spacing, text);
}

Pt measure_with_tabs(const TableCell& cell, std::string_view text) {
  const Pt space = measure_table_cell(cell, " ");
  const int64_t tab = std::max<int64_t>(milli_half_up(resolve_tab_size(cell.look->style, space)), 0);
  Pt x;
  size_t start = 0;
  bool first = true;
  while (true) {
    const size_t end = text.find('\t', start);
    const std::string_view segment = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!first && tab > 0) {
      const int64_t at = std::max<int64_t>(milli_half_up(x), 0);
      x = x + Pt::from_milli(tab - at % tab);
    }
    if (!segment.empty()) x = x + measure_table_cell(cell, segment);
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::max(x, Pt());
}

// Splits at '\n' into segments, a trailing empty one included.
template <class F>
void for_each_segment(std::string_view text, F&& f) {
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

// The next run of non-white-space characters from pos; empty at the end.
// Whether the character at `pos` is white space; its byte length in `length`.
bool white_space_at(std::string_view text, size_t pos, size_t& length) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    length = 1;
    return b == 0x20 || (b >= 0x09 && b <= 0x0D);
  }
  const TextChar c = text_char_at(text, pos);
  length = c.length;
  return core::is_unicode_white_space(c.code);
}

std::string_view next_word(std::string_view text, size_t& pos) {
  size_t length = 0;
  while (pos < text.size() && white_space_at(text, pos, length)) pos += length;
  const size_t start = pos;
  while (pos < text.size() && !white_space_at(text, pos, length)) pos += length;
  return text.substr(start, pos - start);
}

// The widths of a cell's words, measured once each: a few words in a flat
// list, a long text's in a map.
class WordWidths {
 public:
  template <class Measure>
  Pt get(std::string_view word, Measure&& measure) {
    if (map_.empty()) {
      for (size_t i = 0; i < count_; ++i)
        if (few_[i].first == word) return few_[i].second;
      const Pt width = measure(word);
      if (count_ < kFew) {
        few_[count_++] = {word, width};
      } else {
        map_.insert(few_.begin(), few_.end());
        map_.emplace(word, width);
      }
      return width;
    }
    auto it = map_.find(word);
    return it != map_.end() ? it->second : map_.emplace(word, measure(word)).first->second;
  }

 private:
  static constexpr size_t kFew = 16;
  // In place: most cells have a few words, and a cell's layout then
  // allocates nothing for them.
  std::array<std::pair<std::string_view, Pt>, kFew> few_;
  size_t count_ = 0;
  std::unordered_map<std::string_view, Pt> map_;
};

// Appends the segment's lines to `lines`.
void wrap_words(const TableCell& cell, std::string_view segment, Pt avail, Pt space, WordWidths& memo,
                std::vector<std::string>& lines) {
  // The line being filled is the segment's bytes [from, to) while each gap
  // between its words there is one space, as in most texts, and is copied
  // once as it ends; a line whose words stand apart otherwise is built in
  // `joined`.
  size_t from = 0, to = 0;
  bool open = false;   // a line holds words
  bool built = false;  // ... in `joined`
  std::string joined;
  Pt v;
  auto end_line = [&] {
    if (built)
      lines.push_back(std::move(joined));
    else
      lines.emplace_back(segment.substr(from, to - from));
    joined.clear();
    open = built = false;
  };
  auto place_alone = [&](std::string_view word, size_t at, Pt w) {
    if (w <= avail) {
      from = at;
      to = at + word.size();
      open = true;
      v = w;
      return;
    }
    auto pieces = measure_table_cell_text_cached(
        [&](std::string_view ch) { return measure_table_cell(cell, ch); }, word, avail);
    for (std::string& piece : pieces) lines.push_back(std::move(piece));
  };
  size_t pos = 0;
  for (std::string_view word = next_word(segment, pos); !word.empty(); word = next_word(segment, pos)) {
    const size_t at = pos - word.size();
    const Pt w = memo.get(word, [&](std::string_view text) { return measure_table_cell(cell, text); });
    if (!open) {
      place_alone(word, at, w);
      continue;
    }
    const Pt candidate = (v + space) + w;
    if (candidate <= avail) {
      if (!built && at == to + 1 && segment[to] == ' ') {
        to = at + word.size();
      } else {
        if (!built) joined.assign(segment.substr(from, to - from));
        built = true;
        joined += ' ';
        joined += word;
      }
      v = candidate;
    } else {
      end_line();
      v = Pt();
      place_alone(word, at, w);
    }
  }
  if (open) end_line();
}

std::vector<std::string> break_characters(const TableCell& cell, std::string_view segment, Pt avail,
                                          std::array<std::optional<Pt>, 128>& ascii,
                                          std::unordered_map<char32_t, Pt>& others) {
  std::vector<std::string> lines;
  if (segment.empty()) {
    lines.emplace_back();
    return lines;
  }
  std::string current;
  Pt w;
  for (size_t pos = 0; pos < segment.size();) {
    const TextChar c = text_char_at(segment, pos);
    const std::string_view ch = segment.substr(pos, c.length);
    pos += c.length;
    Pt cw;
    if (c.code < 128 && c.length == 1) {
      if (!ascii[c.code]) ascii[c.code] = measure_table_cell(cell, ch);
      cw = *ascii[c.code];
    } else {
      auto it = others.find(c.code);
      cw = it != others.end() ? it->second : others.emplace(c.code, measure_table_cell(cell, ch)).first->second;
    }
    if (!current.empty() && avail < w + cw) {
      lines.push_back(std::move(current));
      current.assign(ch);
      w = cw;
    } else {
      current += ch;
      w = w + cw;
    }
  }
  lines.push_back(std::move(current));
  return lines;
}

}  // namespace

Pt measure_table_cell(const TableCell& cell, std::string_view text) {
  // The cell's whole text (its widest line, and often its one line) is
  // measured again by each pass: its width is kept with the cell, under the
  // hash of the text it was measured for.
  const bool whole = !text.empty() && text == cell.text;
  uint64_t hash = 0;
  if (whole) {
    hash = (std::hash<std::string_view>{}(text) | 1) << 32;  // never 0, the mark of none
    const uint64_t kept = std::atomic_ref<uint64_t>(cell.text_width).load(std::memory_order_relaxed);
    if ((kept & ~uint64_t(UINT32_MAX)) == hash) {
      count("layout.tablecell.width", "cache_hit");
      return Pt::from_milli(int64_t(kept & UINT32_MAX));
    }
  }
  const Pt width = measure_look_text(cell, text);
  // Kept when it fits the 32 bits (a line under 4.29 million points).
  if (whole && width.to_milli() >= 0 && width.to_milli() <= int64_t(UINT32_MAX))
    std::atomic_ref<uint64_t>(cell.text_width).store(hash | uint64_t(width.to_milli()), std::memory_order_relaxed);
  return width;
}

namespace {

Pt measure_look_text(const TableCell& cell, std::string_view text) {
  const CellLook& look = *cell.look;
  const uint64_t hash = std::hash<std::string_view>{}(text);
  const bool kept = text.size() <= kMemoTextBytes;
  if (kept) {
    const WidthMemo::Slot& slot = width_memo_slot(look.serial, hash);
    if (slot.serial == look.serial && slot.hash == hash && slot.text == text) {
      count("layout.tablecell.width", "cache_hit");
      return slot.width;
    }
  }
  const Pt width = text.find('\t') != std::string_view::npos ? measure_with_tabs(cell, text)
                                                             : measure_plain(cell, text);
  if (kept) {
    // Looked up again: measuring tabbed text may have filled the slot.
    WidthMemo::Slot& slot = width_memo_slot(look.serial, hash);
    slot.serial = look.serial;
    slot.hash = hash;
    slot.text.assign(text);
    slot.width = width;
  }
  count("layout.tablecell.width", "cache_miss");
  return width;
}

}  // namespace

Pt max_content_width(const TableCell& cell) {
  if (cell.content()) return cell.content()->intrinsic_width().value_or(Pt());
  Pt widest;
  for_each_segment(cell.text, [&](std::string_view line) { widest = std::max(widest, measure_table_cell(cell, line)); });
  return widest;
}

SharedCellLines cell_line_layout(const TableCell& cell, Pt available_width, bool keep) {
  const LayoutInstant start = layout_timing_start();
  const Pt avail = std::max(available_width, Pt::from_points(1));
  const uint64_t key = static_cast<uint64_t>(avail.to_milli());
  if (cell.text.empty()) {
    record_layout_timing("layout.tablecell.lines", start);
    static const SharedCellLines kEmpty = std::make_shared<const CellLines>();
    return kEmpty;
  }
  auto report = [&](const SharedCellLines& lines, std::string_view outcome) {
    if (layout_trace_context()) {
      const std::pair<std::string_view, uint64_t> counts[] = {
          {"bytes", cell.text.size()}, {"lines", lines->size()}, {outcome, 1}};
      record_layout_counts("layout.tablecell.counts", counts);
    }
    record_layout_timing("layout.tablecell.lines", start);
  };
  const std::shared_ptr<CellLineCache> held = keep ? line_cache_of(cell, true) : nullptr;
  SharedCellLines hit;
  if (held) {
    core::PoisonMutex::Guard guard(held->mutex);
    if (!guard.poisoned()) {
      for (const auto& [k, lines] : held->entries) {
        if (k == key) {
          hit = lines;
          break;
        }
      }
    }
  }
  if (hit) {
    report(hit, "cache_hit");
    return hit;
  }
  // The lines' texts gather in a per-thread list that keeps its room: each
  // is moved out into the layout below.
  thread_local std::vector<std::string> texts;
  texts.clear();
  if (cell.look->no_wrap) {
    for_each_segment(cell.text, [&](std::string_view s) { texts.emplace_back(s); });
  } else if (cell.look->preserve_whitespace) {
    std::array<std::optional<Pt>, 128> ascii{};
    std::unordered_map<char32_t, Pt> others;
    for_each_segment(cell.text, [&](std::string_view s) {
      for (std::string& line : break_characters(cell, s, avail, ascii, others)) texts.push_back(std::move(line));
    });
  } else {
    const Pt space = measure_table_cell(cell, " ");
    WordWidths memo;
    for_each_segment(cell.text, [&](std::string_view s) {
      if (s.empty()) {
        texts.emplace_back();
        return;
      }
      wrap_words(cell, s, avail, space, memo, texts);
    });
  }
  if (texts.empty()) texts.emplace_back();
  auto built = std::make_shared<CellLines>();
  built->reserve(texts.size());
  for (std::string& t : texts) {
    const Pt w = t.empty() ? Pt() : measure_table_cell(cell, t);
    built->push_back(CellLine{std::move(t), w, w});
  }
  // A cell of very many lines does not leave its room with the thread.
  if (texts.capacity() > 4096) std::vector<std::string>().swap(texts);
  SharedCellLines result = std::move(built);
  if (held) {
    CellLineCache& cache = *held;
    core::PoisonMutex::Guard guard(cache.mutex);
    if (!guard.poisoned()) {
      auto& entries = cache.entries;
      std::erase_if(entries, [key](const auto& e) { return e.first == key; });
      entries.emplace_back(key, result);
      if (entries.size() > CellLineCache::kCapacity) entries.erase(entries.begin());
    }
  }
  report(result, "cache_miss");
  return result;
}

LookInsets look_insets(const CellLook& look, Pt basis) {
  // A table has a few looks and columns: the last 16 pairs, searched in
  // turn, replaced oldest first.
  struct Slot {
    uint64_t serial = 0;  // 0: empty (serials start at 1)
    int64_t basis = 0;
    LookInsets insets;
  };
  struct Slots {
    std::array<Slot, 16> slot;
    size_t next = 0, last = 0;  // the slot to fill next, the one last found
  };
  thread_local Slots kept;
  const int64_t b = basis.to_milli();
  if (kept.slot[kept.last].serial == look.serial && kept.slot[kept.last].basis == b) return kept.slot[kept.last].insets;
  for (size_t i = 0; i < kept.slot.size(); ++i) {
    if (kept.slot[i].serial == look.serial && kept.slot[i].basis == b) {
      kept.last = i;
      return kept.slot[i].insets;
    }
  }
  kept.last = kept.next;
  Slot& slot = kept.slot[kept.next];
  kept.next = (kept.next + 1) % kept.slot.size();
  const Pt em = look.style.font_size, rem = look.root_font_size;
  for (size_t side = 0; side < 4; ++side) {
    slot.insets.padding[side] = css::resolve_length(look.padding[side], basis, em, rem);
    slot.insets.borders[side] = css::resolve_length(look.border_widths[side], basis, em, rem);
  }
  slot.serial = look.serial;
  slot.basis = b;
  return slot.insets;
}

void release_cell_lines(const TableCell& cell) {
  // The cache itself goes too: a long table's drawn cells keep none.
  std::shared_ptr<CellLineCache> gone;  // freed outside the lock
  std::lock_guard<std::mutex> lock(line_cache_lock(cell));
  gone.swap(cell.line_cache);
}

}  // namespace miraloten::layout
