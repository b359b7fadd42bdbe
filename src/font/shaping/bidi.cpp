#include "font/shaping/bidi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "core/text_tools.h"

namespace miraloten::font {
namespace {

using C = BidiClass;

constexpr uint32_t bit(C c) { return 1u << static_cast<unsigned>(c); }
constexpr bool in(C c, uint32_t set) { return (bit(c) & set) != 0; }

constexpr uint32_t kIsolateInitiators = bit(C::LRI) | bit(C::RLI) | bit(C::FSI);
constexpr uint32_t kRemoved = bit(C::LRE) | bit(C::RLE) | bit(C::LRO) | bit(C::RLO) | bit(C::PDF) | bit(C::BN);
// Classes whose presence can raise a level above 0 in a left-to-right paragraph.
constexpr uint32_t kNeedsWork = bit(C::R) | bit(C::AL) | bit(C::AN) | bit(C::LRE) | bit(C::RLE) | bit(C::LRO) |
                                bit(C::RLO) | bit(C::PDF) | bit(C::LRI) | bit(C::RLI) | bit(C::FSI) | bit(C::PDI);
// Reset to the paragraph level by L1 when they precede a separator or end the line.
constexpr uint32_t kTrailingWhitespace = bit(C::WS) | kIsolateInitiators | bit(C::PDI) | kRemoved;

constexpr int kBracketStackSize = 63;

// L, or R for R, AL, EN and AN (the strong direction used by N0 and N1); ON otherwise.
inline C strong_dir(C c) {
  if (c == C::L) return C::L;
  if (in(c, bit(C::R) | bit(C::AL) | bit(C::EN) | bit(C::AN))) return C::R;
  return C::ON;
}

// Canonical equivalents among the brackets (U+2329/U+232A and U+3008/U+3009).
inline char32_t bracket_key(char32_t c) {
  std::span<const char32_t> d = canonical_decomposition(c);
  return d.size() == 1 ? d[0] : c;
}

// Resolves the paragraphs of one input held as characters (or bare classes).
class Resolver {
 public:
  // The input and output arrays, owned by the caller: n characters.
  size_t count = 0;
  const C* cls = nullptr;          // original class per character
  // The characters, for bracket pairs: character i starts at byte offsets[i]
  // of text (at byte i when there are no offsets). No text for bare classes.
  std::string_view text;
  const uint32_t* offsets = nullptr;
  uint8_t* lev = nullptr;          // resolved level per character
  bool has_brackets = false;       // some character may be a paired bracket

  // P2 over [from, to): skips isolates through the matching table.
  std::optional<BidiDirection> first_strong(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      C c = cls[i];
      if (c == C::L) return BidiDirection::Ltr;
      if (c == C::R || c == C::AL) return BidiDirection::Rtl;
      if (in(c, kIsolateInitiators)) {
        if (match_[i] < 0) return std::nullopt;
        i = static_cast<size_t>(match_[i]);
      } else if (c == C::B) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Matching PDIs of isolate initiators and back (BD9), -1 when none.
  void match_isolates(size_t ps, size_t pe) {
    if (match_.size() < count) match_.resize(count);
    open_.clear();
    for (size_t i = ps; i < pe; ++i) {
      match_[i] = -1;
      C c = cls[i];
      if (in(c, kIsolateInitiators)) {
        open_.push_back(static_cast<uint32_t>(i));
      } else if (c == C::PDI && !open_.empty()) {
        uint32_t o = open_.back();
        open_.pop_back();
        match_[o] = static_cast<int32_t>(i);
        match_[i] = static_cast<int32_t>(o);
      }
    }
  }

  // Paragraph level by P2/P3 (call after match_isolates).
  uint8_t detect_level(size_t ps, size_t pe) const {
    return first_strong(ps, pe) == BidiDirection::Rtl ? 1 : 0;
  }

  // `present` is the set of classes of the paragraph's characters.
  void resolve_paragraph(size_t ps, size_t pe, uint8_t para, uint32_t present) {
    if (para == 0 && (present & kNeedsWork) == 0) {
      std::fill(lev + ps, lev + pe, 0);
      return;
    }
    if ((present & ((kNeedsWork & ~(bit(C::R) | bit(C::AL) | bit(C::AN))) | kRemoved)) == 0) {
      // No explicit controls and nothing removed: the paragraph is one level
      // run at the paragraph level and one isolating run sequence.
      C d = (para & 1) ? C::R : C::L;
      resolve_sequence<false>(ps, pe - ps, para, d, d, present);
      return;
    }
    explicit_levels(ps, pe, para);
    level_runs(ps, pe);
    for (size_t r = 0; r < runs_.size(); ++r) {
      size_t first = kept_[runs_[r].first];
      if (cls[first] == C::PDI && match_[first] >= 0) continue;  // joined to its initiator's sequence
      seq_.clear();
      size_t run = r;
      while (true) {
        seq_.insert(seq_.end(), kept_.begin() + runs_[run].first, kept_.begin() + runs_[run].end);
        size_t last = seq_.back();
        if (!in(cls[last], kIsolateInitiators) || match_[last] < 0) break;
        int32_t next = run_of_[static_cast<size_t>(match_[last]) - ps];
        if (next < 0) break;
        run = static_cast<size_t>(next);
      }
      // sos and eos from the explicit levels of the neighbouring runs
      // (characters removed by X9 do not count).
      uint8_t level = runs_[r].level;
      uint8_t before = r > 0 ? runs_[r - 1].level : para;
      uint8_t after = para;
      if (!in(cls[seq_.back()], kIsolateInitiators) && run + 1 < runs_.size()) after = runs_[run + 1].level;
      C sos = (std::max(level, before) & 1) ? C::R : C::L;
      C eos = (std::max(level, after) & 1) ? C::R : C::L;
      resolve_sequence<true>(0, seq_.size(), level, sos, eos, present);
    }
    // Removed characters take the level of the character before them.
    for (size_t i = ps; i < pe; ++i) {
      if (in(cls[i], kRemoved)) lev[i] = i > ps ? lev[i - 1] : para;
    }
  }

 private:
  struct Entry {
    uint8_t level;
    C override_class;  // ON when neutral
    bool isolate;
  };

  std::vector<C> types_;
  std::vector<int32_t> match_;
  std::vector<uint32_t> open_;
  std::vector<uint32_t> kept_;                         // characters not removed by X9
  struct LevelRun {
    uint32_t first, end;  // range of kept_
    uint8_t level;        // explicit level, before W1-I2 change it
  };
  std::vector<LevelRun> runs_;
  std::vector<int32_t> run_of_;                        // run starting at a character (paragraph-relative)
  std::vector<uint32_t> seq_;                          // one isolating run sequence
  std::unique_ptr<C[]> st_;                            // its working types, in sequence order
  size_t st_size_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pairs_;   // bracket pairs, positions in seq_

  // X1-X8.
  void explicit_levels(size_t ps, size_t pe, uint8_t para) {
    if (types_.size() < count) types_.resize(count);
    Entry stack[kBidiMaxDepth + 2];
    int sp = 0;
    stack[sp++] = Entry{para, C::ON, false};
    uint32_t overflow_isolates = 0, overflow_embeddings = 0, valid_isolates = 0;
    for (size_t i = ps; i < pe; ++i) {
      C c = cls[i];
      const Entry& top = stack[sp - 1];
      switch (c) {
        case C::RLE:
        case C::LRE:
        case C::RLO:
        case C::LRO: {
          bool rtl = c == C::RLE || c == C::RLO;
          unsigned nl = rtl ? ((top.level + 1u) | 1u) : ((top.level + 2u) & ~1u);
          lev[i] = top.level;
          types_[i] = c;
          if (nl <= kBidiMaxDepth && overflow_isolates == 0 && overflow_embeddings == 0) {
            C ov = c == C::RLO ? C::R : c == C::LRO ? C::L : C::ON;
            stack[sp++] = Entry{static_cast<uint8_t>(nl), ov, false};
          } else if (overflow_isolates == 0) {
            ++overflow_embeddings;
          }
          break;
        }
        case C::RLI:
        case C::LRI:
        case C::FSI: {
          lev[i] = top.level;
          types_[i] = top.override_class != C::ON ? top.override_class : c;
          bool rtl = c == C::RLI;
          if (c == C::FSI) {
            size_t end = match_[i] >= 0 ? static_cast<size_t>(match_[i]) : pe;
            rtl = first_strong(i + 1, end) == BidiDirection::Rtl;
          }
          unsigned nl = rtl ? ((top.level + 1u) | 1u) : ((top.level + 2u) & ~1u);
          if (nl <= kBidiMaxDepth && overflow_isolates == 0 && overflow_embeddings == 0) {
            ++valid_isolates;
            stack[sp++] = Entry{static_cast<uint8_t>(nl), C::ON, true};
          } else {
            ++overflow_isolates;
          }
          break;
        }
        case C::PDI: {
          if (overflow_isolates > 0) {
            --overflow_isolates;
          } else if (valid_isolates > 0) {
            overflow_embeddings = 0;
            while (!stack[sp - 1].isolate) --sp;
            --sp;
            --valid_isolates;
          }
          const Entry& now = stack[sp - 1];
          lev[i] = now.level;
          types_[i] = now.override_class != C::ON ? now.override_class : c;
          break;
        }
        case C::PDF:
          if (overflow_isolates > 0) {
          } else if (overflow_embeddings > 0) {
            --overflow_embeddings;
          } else if (!top.isolate && sp >= 2) {
            --sp;
          }
          lev[i] = stack[sp - 1].level;
          types_[i] = c;
          break;
        case C::B:
          lev[i] = para;
          types_[i] = c;
          break;
        case C::BN:
          lev[i] = top.level;
          types_[i] = c;
          break;
        default:
          lev[i] = top.level;
          types_[i] = top.override_class != C::ON ? top.override_class : c;
          break;
      }
    }
  }

  // X9 and the level runs of X10.
  void level_runs(size_t ps, size_t pe) {
    kept_.clear();
    runs_.clear();
    run_of_.assign(pe - ps, -1);
    for (size_t i = ps; i < pe; ++i) {
      if (in(cls[i], kRemoved)) continue;
      uint32_t k = static_cast<uint32_t>(kept_.size());
      if (k == 0 || lev[kept_.back()] != lev[i]) {
        if (!runs_.empty()) runs_.back().end = k;
        run_of_[i - ps] = static_cast<int32_t>(runs_.size());
        runs_.push_back(LevelRun{k, k, lev[i]});
      }
      kept_.push_back(static_cast<uint32_t>(i));
    }
    if (!runs_.empty()) runs_.back().end = static_cast<uint32_t>(kept_.size());
  }

  // W1-W7, N0-N2, I1-I2 over one isolating run sequence at one explicit
  // level: the characters seq_[0..n) when Indirect, else base..base+n.
  // `present` holds at least the original classes of the sequence: rules
  // whose classes are absent are skipped.
  template <bool Indirect>
  void resolve_sequence(size_t base, size_t n, uint8_t level, C sos, C eos, uint32_t present) {
    if (st_size_ < n) {
      st_.reset(new C[n]);
      st_size_ = n;
    }
    C* t = st_.get();
    const uint32_t* s = seq_.data();
    auto idx = [&](size_t i) -> size_t {
      if constexpr (Indirect) {
        return s[i];
      } else {
        return base + i;
      }
    };
    if constexpr (Indirect) {
      for (size_t i = 0; i < n; ++i) t[i] = types_[s[i]];
    } else {
      std::copy(cls + base, cls + base + n, t);
    }

    // W1 (an NSM takes the type the character before it has after W1),
    // then W2 and W3 on the result, in one pass.
    C prev = sos;
    C last_strong = sos;
    for (size_t i = 0; i < n && (present & (bit(C::NSM) | bit(C::AL))); ++i) {
      C c = t[i];
      if (c == C::NSM) c = in(prev, kIsolateInitiators | bit(C::PDI)) ? C::ON : prev;
      prev = c;
      if (c == C::L || c == C::R) {
        last_strong = c;
      } else if (c == C::AL) {
        last_strong = C::AL;
        c = C::R;
      } else if (c == C::EN && last_strong == C::AL) {
        c = C::AN;
      }
      t[i] = c;
    }
    // W4 to W7 in one pass. W4 sees the W4 result before it and the W3
    // result after it; W5 sees W4 results (an ET run is never next to an EN
    // that W4 made); W7 needs only the last L or R, which W4-W6 leave alone.
    if (present & (bit(C::ES) | bit(C::CS) | bit(C::ET) | bit(C::EN))) {
      C prev4 = C::ON;  // the type before i after W4
      last_strong = sos;
      for (size_t i = 0; i < n;) {
        C c = t[i];
        if (c == C::ET) {
          size_t j = i;
          while (j < n && t[j] == C::ET) ++j;
          bool en = prev4 == C::EN || (j < n && t[j] == C::EN);
          C d = !en ? C::ON : last_strong == C::L ? C::L : C::EN;
          for (size_t k = i; k < j; ++k) t[k] = d;
          prev4 = C::ET;
          i = j;
          continue;
        }
        if ((c == C::ES || c == C::CS) && i > 0 && i + 1 < n) {
          C b = t[i + 1];
          if (prev4 == C::EN && b == C::EN) {
            c = C::EN;
          } else if (c == C::CS && prev4 == C::AN && b == C::AN) {
            c = C::AN;
          }
        }
        prev4 = c;
        if (c == C::ES || c == C::CS) {
          c = C::ON;
        } else if (c == C::L || c == C::R) {
          last_strong = c;
        } else if (c == C::EN && last_strong == C::L) {
          c = C::L;
        }
        t[i] = c;
        ++i;
      }
    }
    C embedding = (level & 1) ? C::R : C::L;
    if (has_brackets) resolve_brackets(n, idx, sos, embedding);
    // N1 and N2 on each run of neutrals, then I1 and I2: every character of
    // the sequence has the sequence's level.
    const uint8_t at_l = static_cast<uint8_t>(level + (level & 1));             // L
    const uint8_t at_r = static_cast<uint8_t>(level + !(level & 1));            // R
    const uint8_t at_n = static_cast<uint8_t>((level & 1) ? level + 1 : level + 2);  // EN, AN
    // Level + 1 by resolved type; 0 for the neutrals and isolate controls
    // (B, S, WS, ON, LRI, RLI, FSI, PDI), which N1 and N2 settle.
    uint8_t level_of[kBidiClassCount] = {};
    level_of[static_cast<int>(C::L)] = static_cast<uint8_t>(at_l + 1);
    level_of[static_cast<int>(C::R)] = static_cast<uint8_t>(at_r + 1);
    level_of[static_cast<int>(C::EN)] = level_of[static_cast<int>(C::AN)] = static_cast<uint8_t>(at_n + 1);
    for (size_t i = 0; i < n;) {
      if (uint8_t l = level_of[static_cast<int>(t[i])]) {
        lev[idx(i)] = static_cast<uint8_t>(l - 1);
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < n && level_of[static_cast<int>(t[j])] == 0) ++j;
      C a = i == 0 ? sos : strong_dir(t[i - 1]);
      C b = j == n ? eos : strong_dir(t[j]);
      uint8_t l = a == b ? (a == C::L ? at_l : at_r) : (embedding == C::L ? at_l : at_r);
      for (size_t k = i; k < j; ++k) lev[idx(k)] = l;
      i = j;
    }
  }

  // N0 with BD16: bracket pairs of the sequence take a strong direction.
  template <class Index>
  void resolve_brackets(size_t n, Index idx, C sos, C embedding) {
    C* t = st_.get();
    struct Opener {
      char32_t closing;
      uint32_t pos;
    };
    Opener stack[kBracketStackSize];
    int depth = 0;
    pairs_.clear();
    for (size_t i = 0; i < n; ++i) {
      if (t[i] != C::ON) continue;
      size_t at = offsets ? offsets[idx(i)] : idx(i);
      char32_t cp = static_cast<unsigned char>(text[at]);
      if (cp < 0x80) {
        if (cp != '(' && cp != ')' && cp != '[' && cp != ']' && cp != '{' && cp != '}') continue;
      } else if (core::decode_utf8_at(text, at, cp) == 0 || cp < 0xF3A) {
        continue;
      }
      std::optional<BidiBracket> b = bidi_bracket(cp);
      if (!b) continue;
      if (b->opening) {
        if (depth == kBracketStackSize) break;
        stack[depth++] = Opener{bracket_key(b->pair), static_cast<uint32_t>(i)};
      } else {
        char32_t key = bracket_key(cp);
        for (int k = depth - 1; k >= 0; --k) {
          if (stack[k].closing == key) {
            pairs_.emplace_back(stack[k].pos, static_cast<uint32_t>(i));
            depth = k;
            break;
          }
        }
      }
    }
    if (pairs_.empty()) return;
    std::sort(pairs_.begin(), pairs_.end());
    C opposite = embedding == C::L ? C::R : C::L;
    auto set_pair = [&](uint32_t pos, C d) {
      t[pos] = d;
      for (size_t k = pos + 1; k < n && cls[idx(k)] == C::NSM; ++k) t[k] = d;
    };
    for (auto [open, close] : pairs_) {
      bool found_embedding = false, found_opposite = false;
      for (uint32_t k = open + 1; k < close; ++k) {
        C d = strong_dir(t[k]);
        if (d == embedding) {
          found_embedding = true;
          break;
        }
        if (d == opposite) found_opposite = true;
      }
      C d;
      if (found_embedding) {
        d = embedding;
      } else if (found_opposite) {
        C context = sos;
        for (uint32_t k = open; k-- > 0;) {
          C x = strong_dir(t[k]);
          if (x != C::ON) {
            context = x;
            break;
          }
        }
        d = context == opposite ? opposite : embedding;
      } else {
        continue;
      }
      set_pair(open, d);
      set_pair(close, d);
    }
  }
};

// Splits [0, n) into paragraphs after each B and resolves each.
std::vector<BidiParagraph> resolve_all(Resolver& r, std::optional<uint8_t> paragraph_level) {
  std::vector<BidiParagraph> paragraphs;
  size_t n = r.count;
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    uint32_t present = 0;
    while (end < n) {
      C c = r.cls[end++];
      present |= bit(c);
      if (c == C::B) break;
    }
    if (present & (kIsolateInitiators | bit(C::PDI))) r.match_isolates(start, end);
    uint8_t level = paragraph_level ? static_cast<uint8_t>(*paragraph_level & 1) : r.detect_level(start, end);
    r.resolve_paragraph(start, end, level, present);
    paragraphs.push_back(BidiParagraph{start, end, level});
    start = end;
  }
  return paragraphs;
}

}  // namespace

bool bidi_removed_by_x9(BidiClass c) { return in(c, kRemoved); }

BidiInfo bidi_resolve(std::string_view text, std::optional<uint8_t> paragraph_level) {
  BidiInfo info;
  const size_t size = text.size();
  info.original_classes.reserve(size + 3);
  info.levels.reserve(size + 3);
  info.original_classes.resize(size);
  info.levels.resize(size);
  // Classes per character, and each character's byte offset; while the text
  // is all ASCII, characters are bytes and the output arrays serve directly.
  const BidiClassTable& class_of = BidiClassTable::get();
  std::unique_ptr<uint32_t[]> offsets;
  std::unique_ptr<uint8_t[]> per_char;
  C* classes = info.original_classes.data();
  size_t n = 0;
  bool brackets = false;
  for (size_t pos = 0; pos < size; ++n) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (offsets) offsets[n] = static_cast<uint32_t>(pos);
      classes[n] = class_of(b);
      brackets |= b == '(' || b == ')' || b == '[' || b == ']' || b == '{' || b == '}';
      ++pos;
      continue;
    }
    if (!offsets) {
      offsets.reset(new uint32_t[size + 1]);
      per_char.reset(new uint8_t[2 * size]);
      for (size_t i = 0; i < n; ++i) offsets[i] = static_cast<uint32_t>(i);
      std::memcpy(per_char.get(), classes, n);
      classes = reinterpret_cast<C*>(per_char.get());
    }
    offsets[n] = static_cast<uint32_t>(pos);
    char32_t c;
    size_t len;
    unsigned char next = pos + 1 < size ? static_cast<unsigned char>(text[pos + 1]) : 0;
    if (b >= 0xC2 && b <= 0xDF && (next & 0xC0) == 0x80) {  // two bytes: Hebrew, Arabic and their neighbours
      c = char32_t(b & 0x1F) << 6 | (next & 0x3F);
      len = 2;
    } else {
      len = core::decode_utf8_at(text, pos, c);
      if (len == 0) {
        c = 0xFFFD;
        len = 1;
      }
    }
    brackets |= c >= 0xF3A;  // every paired bracket beyond ASCII lies above
    classes[n] = class_of(c);
    pos += len;
  }
  uint8_t* levels = offsets ? per_char.get() + size : info.levels.data();
  if (offsets) offsets[n] = static_cast<uint32_t>(size);
  Resolver r;
  r.count = n;
  r.cls = classes;
  r.text = text;
  r.offsets = offsets.get();
  r.lev = levels;
  r.has_brackets = brackets;
  std::vector<BidiParagraph> paragraphs = resolve_all(r, paragraph_level);

  if (offsets) {
    // Every byte of a character takes its values: four bytes are written per
    // character (a character has at most four), into arrays with 3 bytes of slack.
    info.original_classes.resize(size + 3);
    info.levels.resize(size + 3);
    uint8_t* out_classes = reinterpret_cast<uint8_t*>(info.original_classes.data());
    uint8_t* out_levels = info.levels.data();
    for (size_t i = 0; i < n; ++i) {
      uint32_t c = static_cast<uint8_t>(classes[i]) * 0x01010101u;
      uint32_t l = levels[i] * 0x01010101u;
      std::memcpy(out_classes + offsets[i], &c, 4);
      std::memcpy(out_levels + offsets[i], &l, 4);
    }
    info.original_classes.resize(size);
    info.levels.resize(size);
    for (BidiParagraph& p : paragraphs) {
      p.start = offsets[p.start];
      p.end = offsets[p.end];
    }
  }
  info.paragraphs = std::move(paragraphs);
  return info;
}

BidiInfo bidi_resolve_classes(std::span<const BidiClass> classes, std::optional<uint8_t> paragraph_level) {
  BidiInfo info;
  info.original_classes.assign(classes.begin(), classes.end());
  info.levels.resize(classes.size());
  Resolver r;
  r.count = classes.size();
  r.cls = info.original_classes.data();
  r.lev = info.levels.data();
  info.paragraphs = resolve_all(r, paragraph_level);
  return info;
}

std::vector<uint8_t> bidi_line_levels(const BidiInfo& info, const BidiParagraph& paragraph, size_t line_start,
                                      size_t line_end) {
  size_t start = std::max(line_start, paragraph.start);
  size_t end = std::min({line_end, paragraph.end, info.levels.size()});
  if (start >= end) return {};
  std::vector<uint8_t> levels(info.levels.begin() + static_cast<ptrdiff_t>(start),
                              info.levels.begin() + static_cast<ptrdiff_t>(end));
  // L1: separators, and white space (with isolate controls and removed
  // characters) before a separator or at the line's end, take the paragraph level.
  bool trailing = true;
  for (size_t i = end; i-- > start;) {
    C c = info.original_classes[i];
    if (c == C::S || c == C::B) {
      levels[i - start] = paragraph.level;
      trailing = true;
    } else if (trailing && in(c, kTrailingWhitespace)) {
      levels[i - start] = paragraph.level;
    } else {
      trailing = false;
    }
  }
  return levels;
}

std::vector<BidiRun> bidi_visual_runs(const BidiInfo& info, const BidiParagraph& paragraph, size_t line_start,
                                      size_t line_end) {
  std::vector<uint8_t> levels = bidi_line_levels(info, paragraph, line_start, line_end);
  size_t start = std::max(line_start, paragraph.start);
  std::vector<BidiRun> runs;
  for (size_t i = 0; i < levels.size();) {
    size_t j = i + 1;
    while (j < levels.size() && levels[j] == levels[i]) ++j;
    runs.push_back(BidiRun{start + i, start + j, levels[i]});
    i = j;
  }
  std::vector<uint8_t> run_levels(runs.size());
  for (size_t k = 0; k < runs.size(); ++k) run_levels[k] = runs[k].level;
  std::vector<size_t> order = bidi_reorder_visual(run_levels);
  std::vector<BidiRun> visual;
  visual.reserve(runs.size());
  for (size_t k : order) visual.push_back(runs[k]);
  return visual;
}

std::vector<size_t> bidi_reorder_visual(std::span<const uint8_t> levels) {
  std::vector<size_t> order(levels.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (levels.empty()) return order;
  uint8_t highest = 0, lowest_odd = 0xFF;
  for (uint8_t l : levels) {
    highest = std::max(highest, l);
    if (l & 1) lowest_odd = std::min(lowest_odd, l);
  }
  // L2: from the highest level down to the lowest odd level, reverse every
  // maximal sequence at that level or higher.
  for (unsigned lv = highest; lv >= lowest_odd && lv > 0; --lv) {
    for (size_t i = 0; i < levels.size();) {
      if (levels[order[i]] < lv) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < levels.size() && levels[order[j]] >= lv) ++j;
      std::reverse(order.begin() + i, order.begin() + j);
      i = j;
    }
  }
  return order;
}

std::optional<BidiDirection> first_strong_direction(std::string_view text) {
  size_t isolate_depth = 0;
  for (size_t pos = 0; pos < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    char32_t c = b;
    size_t len = 1;
    if (b >= 0x80) {
      len = core::decode_utf8_at(text, pos, c);
      if (len == 0) {
        c = 0xFFFD;
        len = 1;
      }
    }
    pos += len;
    C k = bidi_class(c);
    if (k == C::B) return std::nullopt;
    if (in(k, kIsolateInitiators)) {
      ++isolate_depth;
    } else if (k == C::PDI) {
      if (isolate_depth > 0) --isolate_depth;
    } else if (isolate_depth == 0) {
      if (k == C::L) return BidiDirection::Ltr;
      if (k == C::R || k == C::AL) return BidiDirection::Rtl;
    }
  }
  return std::nullopt;
}

}  // namespace miraloten::font
