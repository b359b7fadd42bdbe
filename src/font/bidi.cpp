/*
 * Computes embedding levels and visual order by the Unicode Bidirectional Algorithm. bidi_resolve
 * decodes UTF-8 into characters, lets a Resolver work on character positions and spreads the
 * result back over bytes; bidi_resolve_classes feeds bare classes to the same Resolver.
 * resolve_all cuts the input into paragraphs and resolves them in turn, with the Resolver's tables
 * shared between the steps, so their order matters. The line functions work later on a finished
 * BidiInfo: bidi_visual_runs takes levels from bidi_line_levels and orders the runs with
 * bidi_reorder_visual.
 */
#include "font/bidi.h"

#include <algorithm>
#include <utility>

#include "core/text_tools.h"

namespace miraloten::font {
namespace {

using C = BidiClass;

// Turns a class into one bit so that a set test is a single AND. This needs the enum values to
// stay below 32, the width of the mask.
constexpr uint32_t bit(C c) { return 1u << static_cast<unsigned>(c); }
constexpr bool in(C c, uint32_t set) { return (bit(c) & set) != 0; }

constexpr uint32_t kIsolateInitiators = bit(C::LRI) | bit(C::RLI) | bit(C::FSI);
constexpr uint32_t kRemoved = bit(C::LRE) | bit(C::RLE) | bit(C::LRO) | bit(C::RLO) | bit(C::PDF) | bit(C::BN);
constexpr uint32_t kNeutralOrIsolate =
    bit(C::B) | bit(C::S) | bit(C::WS) | bit(C::ON) | bit(C::LRI) | bit(C::RLI) | bit(C::FSI) | bit(C::PDI);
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
  // U+2329 decomposes to U+3008 and U+232A to U+3009, so an opener of one kind can be closed by
  // the other. Characters without a single-character decomposition stand for themselves.
  std::span<const char32_t> d = canonical_decomposition(c);
  return d.size() == 1 ? d[0] : c;
}

// Resolves the paragraphs of one input held as characters (or bare classes).
class Resolver {
 public:
  std::vector<C> cls;         // original class per character
  std::vector<char32_t> cps;  // characters, empty for a bare class sequence
  std::vector<uint8_t> lev;   // resolved level per character

  // Must run before cls is filled or a paragraph resolved, because the steps index these tables
  // without growing them.
  void resize(size_t n) {
    cls.resize(n);
    lev.assign(n, 0);
    types_.resize(n);
    match_.resize(n);
  }

  // P2 over [from, to): skips isolates through the matching table.
  std::optional<BidiDirection> first_strong(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      C c = cls[i];
      if (c == C::L) return BidiDirection::Ltr;
      if (c == C::R || c == C::AL) return BidiDirection::Rtl;
      if (in(c, kIsolateInitiators)) {
        // An isolate that is not closed reaches to the end of the paragraph, so nothing after it
        // can decide.
        if (match_[i] < 0) return std::nullopt;
        // Jumps to the PDI, and the loop step then passes it. For LRI L PDI R the inner L is not
        // seen and the answer is Rtl.
        i = static_cast<size_t>(match_[i]);
      } else if (c == C::B) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Matching PDIs of isolate initiators and back (BD9), -1 when none.
  void match_isolates(size_t ps, size_t pe) {
    // Starting empty keeps an isolate from pairing across a paragraph border. The stack pairs each
    // PDI with the innermost open initiator; a PDI with none open keeps -1.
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
    // No strong character gives nullopt, which is unequal to Rtl and so means level 0.
    return first_strong(ps, pe) == BidiDirection::Rtl ? 1 : 0;
  }

  void resolve_paragraph(size_t ps, size_t pe, uint8_t para) {
    bool simple = para == 0;
    if (simple) {
      for (size_t i = ps; i < pe; ++i) {
        if (in(cls[i], kNeedsWork)) {
          simple = false;
          break;
        }
      }
    }
    if (simple) {
      // Shortcut for a left-to-right paragraph in which no class could raise a level; types_ and
      // the run tables are not touched.
      std::fill(lev.begin() + ps, lev.begin() + pe, 0);
      return;
    }
    // Levels must exist before runs can be cut from them, and the runs must be cut before
    // resolve_sequence starts to change lev.
    explicit_levels(ps, pe, para);
    level_runs(ps, pe);
    for (size_t r = 0; r < runs_.size(); ++r) {
      size_t first = kept_[runs_[r].first];
      if (cls[first] == C::PDI && match_[first] >= 0) continue;  // joined to its initiator's sequence
      seq_.clear();
      size_t run = r;
      // Joins the runs on both sides of an isolate. For L RLI R PDI L in paragraph level 0 the
      // explicit levels are 0 0 1 0 0, giving runs {0,1}, {2}, {3,4}. Run 0 ends in the RLI, whose
      // PDI at 3 starts run 2, so the sequence is 0, 1, 3, 4; the inner R forms its own.
      while (true) {
        for (uint32_t k = runs_[run].first; k < runs_[run].end; ++k) seq_.push_back(kept_[k]);
        size_t last = seq_.back();
        if (!in(cls[last], kIsolateInitiators) || match_[last] < 0) break;
        int32_t next = run_of_[static_cast<size_t>(match_[last]) - ps];
        // The matching PDI does not begin a run, so there is nothing to join.
        if (next < 0) break;
        run = static_cast<size_t>(next);
      }
      resolve_sequence(para, r, run);
    }
    // Removed characters take the level of the character before them.
    for (size_t i = ps; i < pe; ++i) {
      // Runs after the sequences are done, so the copied level is final. Going left to right lets
      // a row of removed characters pass the same level along.
      if (in(cls[i], kRemoved)) lev[i] = i > ps ? lev[i - 1] : para;
    }
  }

 private:
  // One open embedding, override or isolate. The isolate flag keeps a PDF from closing an isolate
  // and tells a PDI how far to pop.
  struct Entry {
    uint8_t level;
    C override_class;  // ON when neutral
    bool isolate;
  };

  // Working classes, rewritten by the overrides and then by the W and N rules. cls keeps the
  // originals, which later steps still test for isolates, marks and removed characters.
  std::vector<C> types_;
  // Absolute character positions, unlike run_of_, which counts from the paragraph start.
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
  std::vector<std::pair<uint32_t, uint32_t>> pairs_;   // bracket pairs, positions in seq_

  // X1-X8.
  void explicit_levels(size_t ps, size_t pe, uint8_t para) {
    match_isolates(ps, pe);
    // Cannot overflow: every push has a higher level than the entry below it and none exceeds
    // kBidiMaxDepth, so at most kBidiMaxDepth + 1 entries exist.
    Entry stack[kBidiMaxDepth + 2];
    int sp = 0;
    stack[sp++] = Entry{para, C::ON, false};
    // Openers too deep to push are counted here, so that their PDF or PDI lowers a counter and
    // does not pop an entry belonging to another opener.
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
          // The next odd level for right-to-left, the next even one for left-to-right. From level
          // 0 that is 1 or 2, from level 1 it is 3 or 2.
          unsigned nl = rtl ? ((top.level + 1u) | 1u) : ((top.level + 2u) & ~1u);
          lev[i] = top.level;
          types_[i] = c;
          if (nl <= kBidiMaxDepth && overflow_isolates == 0 && overflow_embeddings == 0) {
            C ov = c == C::RLO ? C::R : c == C::LRO ? C::L : C::ON;
            stack[sp++] = Entry{static_cast<uint8_t>(nl), ov, false};
          } else if (overflow_isolates == 0) {
            // Inside an overflowing isolate embeddings are not counted, as the PDF case ignores
            // their closers there too.
            ++overflow_embeddings;
          }
          break;
        }
        case C::RLI:
        case C::LRI:
        case C::FSI: {
          lev[i] = top.level;
          // An override changes the working class alone; cls still shows the initiator, which
          // resolve_paragraph needs to join runs.
          types_[i] = top.override_class != C::ON ? top.override_class : c;
          bool rtl = c == C::RLI;
          if (c == C::FSI) {
            // FSI takes its direction from its own content, up to the matching PDI or the
            // paragraph's end. Content without a strong character counts as left-to-right.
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
            // The PDI also ends embeddings left open inside its isolate. valid_isolates > 0 means
            // that an isolate entry is on the stack, so the pop loop stops before the base entry.
            overflow_embeddings = 0;
            while (!stack[sp - 1].isolate) --sp;
            --sp;
            --valid_isolates;
          }
          // Read after the pops, so the PDI gets the level outside the isolate, the same as its
          // initiator.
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
            // Neither an isolate's entry nor the base entry can be closed by a PDF.
            --sp;
          }
          lev[i] = stack[sp - 1].level;
          types_[i] = c;
          break;
        case C::B:
          // A separator takes the paragraph level whatever is still open.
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
      // Compares with the last kept character, so removed characters in between do not split a
      // run.
      if (k == 0 || lev[kept_.back()] != lev[i]) {
        if (!runs_.empty()) runs_.back().end = k;
        run_of_[i - ps] = static_cast<int32_t>(runs_.size());
        runs_.push_back(LevelRun{k, k, lev[i]});
      }
      kept_.push_back(static_cast<uint32_t>(i));
    }
    if (!runs_.empty()) runs_.back().end = static_cast<uint32_t>(kept_.size());
  }

  // W1-W7, N0-N2, I1-I2 over seq_, which starts with run first_run and
  // ends with run last_run. sos and eos come from the explicit levels of the
  // neighbouring runs (characters removed by X9 do not count).
  void resolve_sequence(uint8_t para, size_t first_run, size_t last_run) {
    const size_t n = seq_.size();
    uint8_t level = runs_[first_run].level;
    // Uses the levels saved in runs_, because lev of an earlier run may already have been raised.
    // The higher of the two levels at a border decides: between level 0 and level 1 it is R, seen
    // from either side.
    uint8_t before = first_run > 0 ? runs_[first_run - 1].level : para;
    uint8_t after = para;
    if (!in(cls[seq_.back()], kIsolateInitiators) && last_run + 1 < runs_.size()) after = runs_[last_run + 1].level;
    C sos = (std::max(level, before) & 1) ? C::R : C::L;
    C eos = (std::max(level, after) & 1) ? C::R : C::L;
    C* t = types_.data();
    const uint32_t* s = seq_.data();

    // W1.
    C prev = sos;
    for (size_t i = 0; i < n; ++i) {
      C& c = t[s[i]];
      // prev holds the rewritten class, so a row of marks inherits together: AL NSM NSM becomes AL
      // AL AL.
      if (c == C::NSM) c = in(prev, kIsolateInitiators | bit(C::PDI)) ? C::ON : prev;
      prev = c;
    }
    // W2, W3.
    C last_strong = sos;
    for (size_t i = 0; i < n; ++i) {
      C& c = t[s[i]];
      if (c == C::L || c == C::R) {
        last_strong = c;
      } else if (c == C::AL) {
        // Remembers AL while the character itself becomes R, which lets one pass do both rules: AL
        // EN turns into R AN.
        last_strong = C::AL;
        c = C::R;
      } else if (c == C::EN && last_strong == C::AL) {
        c = C::AN;
      }
    }
    // W4.
    for (size_t i = 1; i + 1 < n; ++i) {
      C& c = t[s[i]];
      if (c != C::ES && c != C::CS) continue;
      // Both direct neighbours must be numbers, so EN CS EN becomes EN throughout, but in EN CS CS
      // EN neither separator changes.
      C a = t[s[i - 1]], b = t[s[i + 1]];
      if (a == C::EN && b == C::EN) {
        c = C::EN;
      } else if (c == C::CS && a == C::AN && b == C::AN) {
        c = C::AN;
      }
    }
    // W5, W6.
    for (size_t i = 0; i < n;) {
      C c = t[s[i]];
      if (c == C::ET) {
        size_t j = i;
        while (j < n && t[s[j]] == C::ET) ++j;
        // One EN on either side is enough for the whole row: ET ET EN becomes EN EN EN. Without
        // one, the row turns neutral.
        bool en = (i > 0 && t[s[i - 1]] == C::EN) || (j < n && t[s[j]] == C::EN);
        for (size_t k = i; k < j; ++k) t[s[k]] = en ? C::EN : C::ON;
        i = j;
        continue;
      }
      // Separators that W4 did not absorb become neutral.
      if (c == C::ES || c == C::CS) t[s[i]] = C::ON;
      ++i;
    }
    // W7.
    last_strong = sos;
    for (size_t i = 0; i < n; ++i) {
      C& c = t[s[i]];
      if (c == C::L || c == C::R) {
        last_strong = c;
      } else if (c == C::EN && last_strong == C::L) {
        // EN after L acts as L from here on; EN after R stays and counts as R for neighbouring
        // neutrals.
        c = C::L;
      }
    }
    C embedding = (level & 1) ? C::R : C::L;
    // Brackets must get their direction before N1 and N2, which would otherwise treat them as
    // plain neutrals. Bare classes have no characters to look up, so the step is skipped.
    if (!cps.empty()) resolve_brackets(sos, embedding);
    // N1, N2.
    for (size_t i = 0; i < n;) {
      if (!in(t[s[i]], kNeutralOrIsolate)) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < n && in(t[s[j]], kNeutralOrIsolate)) ++j;
      C a = i == 0 ? sos : strong_dir(t[s[i - 1]]);
      C b = j == n ? eos : strong_dir(t[s[j]]);
      // Equal sides win, otherwise the embedding direction: R WS EN gives R for the space, since
      // EN counts as R, while L WS R at level 0 gives L.
      C d = a == b ? a : embedding;
      for (size_t k = i; k < j; ++k) t[s[k]] = d;
      i = j;
    }
    // I1, I2.
    for (size_t i = 0; i < n; ++i) {
      size_t x = s[i];
      C c = t[x];
      // Makes the level's parity fit the direction. From level 0, R goes to 1 and numbers to 2;
      // from level 1, L and numbers go to 2 and R stays.
      if ((lev[x] & 1) == 0) {
        if (c == C::R) {
          lev[x] += 1;
        } else if (c == C::AN || c == C::EN) {
          lev[x] += 2;
        }
      } else if (c == C::L || c == C::EN || c == C::AN) {
        lev[x] += 1;
      }
    }
  }

  // N0 with BD16: bracket pairs of the sequence take a strong direction.
  void resolve_brackets(C sos, C embedding) {
    const size_t n = seq_.size();
    C* t = types_.data();
    const uint32_t* s = seq_.data();
    struct Opener {
      char32_t closing;
      uint32_t pos;
    };
    Opener stack[kBracketStackSize];
    int depth = 0;
    pairs_.clear();
    for (size_t i = 0; i < n; ++i) {
      // A bracket that an override has turned into L or R does not take part in pairing.
      if (t[s[i]] != C::ON) continue;
      char32_t cp = cps[s[i]];
      std::optional<BidiBracket> b = bidi_bracket(cp);
      if (!b) continue;
      if (b->opening) {
        // A full stack ends the search; pairs found so far are still resolved.
        if (depth == kBracketStackSize) break;
        stack[depth++] = Opener{bracket_key(b->pair), static_cast<uint32_t>(i)};
      } else {
        char32_t key = bracket_key(cp);
        for (int k = depth - 1; k >= 0; --k) {
          if (stack[k].closing == key) {
            pairs_.emplace_back(stack[k].pos, static_cast<uint32_t>(i));
            // Drops the matched opener and those above it: in ( [ ) the square bracket can no
            // longer pair. A closer without a match leaves the stack alone.
            depth = k;
            break;
          }
        }
      }
    }
    if (pairs_.empty()) return;
    // Pairs were found in the order of their closers. Sorting by opener settles an outer pair
    // first, so that its new direction is seen as context by the inner ones.
    std::sort(pairs_.begin(), pairs_.end());
    C opposite = embedding == C::L ? C::R : C::L;
    auto set_pair = [&](uint32_t pos, C d) {
      t[s[pos]] = d;
      // W1 made a mark after a bracket neutral like the bracket itself, so it must now follow the
      // bracket's new direction. The original class shows which characters those are.
      for (size_t k = pos + 1; k < n && cls[s[k]] == C::NSM; ++k) t[s[k]] = d;
    };
    for (auto [open, close] : pairs_) {
      bool found_embedding = false, found_opposite = false;
      for (uint32_t k = open + 1; k < close; ++k) {
        C d = strong_dir(t[s[k]]);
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
        // Only the opposite direction is inside, so the text before the opener decides, or sos if
        // nothing strong precedes. At level 0, R ( R ) gives R brackets and L ( R ) gives L.
        C context = sos;
        for (uint32_t k = open; k-- > 0;) {
          C x = strong_dir(t[s[k]]);
          if (x != C::ON) {
            context = x;
            break;
          }
        }
        d = context == opposite ? opposite : embedding;
      } else {
        // Nothing strong inside: the brackets stay neutral for N1 and N2.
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
  size_t n = r.cls.size();
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    while (end < n && r.cls[end] != C::B) ++end;
    // The separator belongs to the paragraph it ends: L B L gives [0,2) and [2,3). A final B adds
    // no empty paragraph, and empty input gives none.
    if (end < n) ++end;
    // detect_level skips isolates through this table, so it has to be filled first.
    r.match_isolates(start, end);
    // Only the lowest bit of a given level counts: 2 acts as 0 and 3 as 1.
    uint8_t level = paragraph_level ? static_cast<uint8_t>(*paragraph_level & 1) : r.detect_level(start, end);
    r.resolve_paragraph(start, end, level);
    paragraphs.push_back(BidiParagraph{start, end, level});
    start = end;
  }
  return paragraphs;
}

}  // namespace

bool bidi_removed_by_x9(BidiClass c) { return in(c, kRemoved); }

BidiInfo bidi_resolve(std::string_view text, std::optional<uint8_t> paragraph_level) {
  Resolver r;
  std::vector<uint32_t> offsets;
  offsets.reserve(text.size() + 1);
  r.cps.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    char32_t c = b;
    size_t len = 1;
    if (b >= 0x80) {
      len = core::decode_utf8_at(text, pos, c);
      if (len == 0) {
        // A malformed byte becomes one replacement character of length 1, so the loop always moves
        // on and each byte stays covered.
        c = 0xFFFD;
        len = 1;
      }
    }
    offsets.push_back(static_cast<uint32_t>(pos));
    r.cps.push_back(c);
    pos += len;
  }
  size_t n = r.cps.size();
  // An end mark, so that offsets[i + 1] also works for the last character and for the end of the
  // last paragraph.
  offsets.push_back(static_cast<uint32_t>(text.size()));
  r.resize(n);
  for (size_t i = 0; i < n; ++i) r.cls[i] = bidi_class(r.cps[i]);
  std::vector<BidiParagraph> paragraphs = resolve_all(r, paragraph_level);

  BidiInfo info;
  info.original_classes.resize(text.size());
  info.levels.resize(text.size());
  for (size_t i = 0; i < n; ++i) {
    // Each byte of a character gets its class and level; a two-byte letter fills two entries.
    // Paragraph bounds are turned into byte offsets below as well.
    for (uint32_t p = offsets[i]; p < offsets[i + 1]; ++p) {
      info.original_classes[p] = r.cls[i];
      info.levels[p] = r.lev[i];
    }
  }
  info.paragraphs.reserve(paragraphs.size());
  for (const BidiParagraph& p : paragraphs) info.paragraphs.push_back({offsets[p.start], offsets[p.end], p.level});
  return info;
}

BidiInfo bidi_resolve_classes(std::span<const BidiClass> classes, std::optional<uint8_t> paragraph_level) {
  Resolver r;
  r.resize(classes.size());
  std::copy(classes.begin(), classes.end(), r.cls.begin());
  BidiInfo info;
  info.paragraphs = resolve_all(r, paragraph_level);
  // Still the original classes, because the rules rewrite types_ and leave cls alone.
  info.original_classes = std::move(r.cls);
  info.levels = std::move(r.lev);
  return info;
}

std::vector<uint8_t> bidi_line_levels(const BidiInfo& info, const BidiParagraph& paragraph, size_t line_start,
                                      size_t line_end) {
  // A copy of the levels for the whole text, so indexes stay the same as in info; entries outside
  // the line are not adjusted.
  std::vector<uint8_t> levels = info.levels;
  size_t start = std::max(line_start, paragraph.start);
  size_t end = std::min({line_end, paragraph.end, levels.size()});
  if (start >= end) return levels;
  // L1: separators, and white space (with isolate controls and removed
  // characters) before a separator or at the line's end, take the paragraph level.
  bool trailing = true;
  // Walks backwards with trailing set at the line's end. A space between two R letters keeps its
  // level, but the same space at the end of the line drops to the paragraph level.
  for (size_t i = end; i-- > start;) {
    C c = info.original_classes[i];
    if (c == C::S || c == C::B) {
      levels[i] = paragraph.level;
      trailing = true;
    } else if (trailing && in(c, kTrailingWhitespace)) {
      levels[i] = paragraph.level;
    } else {
      trailing = false;
    }
  }
  return levels;
}

std::vector<BidiRun> bidi_visual_runs(const BidiInfo& info, const BidiParagraph& paragraph, size_t line_start,
                                      size_t line_end) {
  std::vector<uint8_t> levels = bidi_line_levels(info, paragraph, line_start, line_end);
  // Clamped as in bidi_line_levels. An empty range yields no runs.
  size_t start = std::max(line_start, paragraph.start);
  size_t end = std::min({line_end, paragraph.end, levels.size()});
  std::vector<BidiRun> runs;
  for (size_t i = start; i < end;) {
    size_t j = i + 1;
    while (j < end && levels[j] == levels[i]) ++j;
    // Bounds stay in logical order even for an odd level; only the order of the runs changes
    // below.
    runs.push_back(BidiRun{i, j, levels[i]});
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
  // With no odd level lowest_odd stays 0xFF, the loop below does not start and the order remains
  // logical.
  uint8_t highest = 0, lowest_odd = 0xFF;
  for (uint8_t l : levels) {
    highest = std::max(highest, l);
    if (l & 1) lowest_odd = std::min(lowest_odd, l);
  }
  // L2: from the highest level down to the lowest odd level, reverse every
  // maximal sequence at that level or higher.
  for (unsigned lv = highest; lv >= lowest_odd && lv > 0; --lv) {
    for (size_t i = 0; i < levels.size();) {
      // Looks at levels through order, because earlier rounds have already moved items. Levels 1 2
      // 2 give 0 2 1 after the round for 2 and 1 2 0 after the round for 1.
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
  // A depth counter replaces the matching table of Resolver::first_strong. An isolate that is not
  // closed keeps the depth above 0, so what follows cannot decide; a PDI with none open is
  // ignored.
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
    // Only the first paragraph is looked at.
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
