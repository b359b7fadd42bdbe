// Per-character font fallback, coverage and the glyph report.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "core/text_tools.h"
#include "font/faces/base14.h"
#include "font/sfnt/family_key.h"
#include "font/faces/registry.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::font {

namespace {

// Reads one character at pos and moves pos past it, leaving its byte length in len. A byte that
// does not decode counts as one U+FFFD of length 1, so pos moves on each call and the loops over a
// text end even on malformed UTF-8.
inline char32_t next_char(std::string_view text, size_t& pos, size_t& len) {
  char32_t c = 0;
  len = core::decode_utf8_at(text, pos, c);
  if (len == 0) {
    len = 1;
    c = 0xFFFD;
  }
  pos += len;
  return c;
}

// The key must come from font_family_key. A prefix test lets the styled names of the three text
// families through, while the two symbol fonts must match whole.
bool is_standard_font_key(std::string_view key) {
  return key.starts_with("helvetica") || key.starts_with("times-") || key.starts_with("courier") ||
         key == "symbol" || key == "zapfdingbats";
}

// The characters WinAnsiEncoding places at 0x80..0x9F.
bool standard_font_covers(uint32_t c) {
  // Must stay in ascending order, since the lookup below is a binary search.
  static constexpr uint16_t kBeyond[27] = {0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E,
                                           0x0192, 0x02C6, 0x02DC, 0x2013, 0x2014, 0x2018, 0x2019,
                                           0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022,
                                           0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122};
  // Everything below 256 passes, control codes included.
  if (c < 256) return true;
  // The upper limit comes before the cast: without it 0x12013 would be cut to 0x2013 and pass for
  // an en dash.
  return c <= 0xFFFF && std::binary_search(std::begin(kBeyond), std::end(kBeyond), uint16_t(c));
}

// Both ends of a range count as inside, and an empty list contains nothing.
bool in_ranges(const CodeRangeList& ranges, uint32_t c) {
  for (const auto& [first, last] : ranges)
    if (c >= first && c <= last) return true;
  return false;
}

// Whether a face has a character, kept per thread for one registry epoch
// (within which faces neither move nor change): text asks the same faces
// about the same characters word after word. Direct-mapped; a registry
// without a serial keeps nothing.
class CoverageCache {
 public:
  // Hands out the thread's one cache, made ready for this registry. An epoch unlike the last one
  // empties the table, because its entries are keyed by face address and an address may since
  // belong to another face. Call it again after the registry changes instead of holding on to the
  // reference.
  static CoverageCache& of_thread(const FontRegistry& registry) {
    thread_local CoverageCache cache;
    const FontRegistry::LookupEpoch epoch = registry.lookup_epoch();
    cache.keep_ = epoch.serial != 0;
    if (cache.keep_ && !(cache.epoch_ == epoch)) {
      if (!cache.entries_) cache.entries_ = std::make_unique<Entry[]>(kSize);
      else std::fill_n(cache.entries_.get(), kSize, Entry{});
      cache.epoch_ = epoch;
    }
    return cache;
  }

  bool covers(const FontFace& face, uint32_t c) {
    if (!keep_ || !entries_) return face.covers_char(c);
    // The top 12 bits of the mixed hash choose one of the 4096 slots, so the shift by 52 and kSize
    // have to change together.
    const uint64_t h = (reinterpret_cast<uintptr_t>(&face) >> 4) * 0x9E3779B97F4A7C15ull ^ c * 0xC2B2AE3D27D4EB4Full;
    Entry& e = entries_[size_t(h >> 52) & (kSize - 1)];
    // Different pairs can share a slot, so face and character are both compared. An unused entry
    // has a null face and cannot match.
    if (e.face == &face && e.c == c) return e.covers;
    const bool v = face.covers_char(c);
    // A collision overwrites the older answer, which costs a repeated lookup later but never gives
    // a wrong result.
    e = Entry{&face, c, v};
    return v;
  }

 private:
  // Must be a power of two for the index mask to work.
  static constexpr size_t kSize = 4096;
  struct Entry {
    const FontFace* face = nullptr;
    uint32_t c = 0;
    bool covers = false;
  };
  FontRegistry::LookupEpoch epoch_;
  bool keep_ = false;
  // On the heap: a thread's static storage sits on its stack.
  std::unique_ptr<Entry[]> entries_;
};

}  // namespace

// Uses the parsed table directory when the face has one and otherwise looks through the font
// bytes.
bool FontFace::covers_char(uint32_t code_point) const {
  return tables ? directory_covers_char(*tables, code_point) : face_covers_char(bytes(), code_point);
}

// A registered face has the last word, even when it lacks the character. The standard fonts are
// considered only for a family without a face.
bool FontRegistry::covers_char(std::string_view family, uint32_t code_point) const {
  if (const FontFace* face = find_face(family)) return face->covers_char(code_point);
  std::string key = font_family_key(family);
  return is_standard_font_key(key) && standard_font_covers(code_point);
}

// Splits the text into runs of one family each. A visible character goes to the first taker among
// the primary, the fallbacks in order, the registry's other faces and an installed system font,
// and to the primary when none has it. The source bytes are copied unchanged, malformed ones too,
// so the run texts joined together give back the input; an empty text gives no runs.
std::vector<FontRun> FontRegistry::fallback_runs(std::string_view primary, const std::vector<std::string>& fallbacks,
                                                 const CandidateRanges* range_lists, std::string_view text) const {
  // Each candidate's face (or standard font) looked up once, not per character.
  struct Candidate {
    // A view of the caller's string, good for the length of this call.
    std::string_view name;
    const FontFace* face = nullptr;
    bool standard = false;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(fallbacks.size() + 1);
  auto add = [&](std::string_view name) {
    Candidate k{name, find_face(name), false};
    // A registered face under a standard name takes precedence over the built-in font.
    if (!k.face) k.standard = is_standard_font_key(font_family_key(name));
    candidates.push_back(k);
  };
  add(primary);
  for (const auto& f : fallbacks) add(f);
  const size_t n = candidates.size();
  CoverageCache& coverage = CoverageCache::of_thread(*this);

  std::vector<FontRun> runs;
  FontRun current;
  // An invisible character (a joiner, a direction mark) stays in the run
  // around it: a face of its own would cut shaping there and give it that
  // face's room. Those before the first visible one go with the first run.
  size_t held = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos, len = 0;
    const uint32_t c = next_char(text, pos, len);
    if (is_default_ignorable(c)) {
      // Only the first held position is stored. The bytes from there up to the first visible
      // character are copied together later.
      if (!current.text.empty()) current.text.append(text.substr(start, pos - start));
      else if (held == std::string_view::npos) held = start;
      continue;
    }
    std::string_view chosen;
    bool found = false;
    for (size_t i = 0; i < n && !found; ++i) {
      // Lists run parallel to the candidates, with the primary at index 0. A missing or unset list
      // means no restriction.
      if (range_lists && i < range_lists->size() && (*range_lists)[i] && !in_ranges(*(*range_lists)[i], c)) continue;
      const Candidate& k = candidates[i];
      if (k.face ? coverage.covers(*k.face, c) : k.standard && standard_font_covers(c)) {
        chosen = k.name;
        found = true;
      }
    }
    // Here the faces are asked in the order of faces_, without regard to the range lists.
    for (size_t j = 0; j < faces_.size() && !found; ++j) {
      if (coverage.covers(faces_[j], c)) {
        chosen = faces_[j].name;
        found = true;
      }
    }
    // An installed font for a character no registered face has, beyond
    // what the standard fonts show.
    std::optional<std::string> system;
    // The system lookup stands last in the condition, so it runs only for characters that passed
    // the other tests. The string is declared outside the if because chosen keeps a view of it
    // until the run copies the name.
    if (!found && !standard_font_covers(c) && !is_directional_format_char(c) && (system = system_face_for_char(c))) {
      chosen = *system;
      found = true;
    }
    if (!found) {
      chosen = primary;
      if (system_fallback_ && !standard_font_covers(c) && !is_directional_format_char(c)) note_char_without_font(c);
    }
    // A character whose family matches the current run extends it, whichever step found that
    // family.
    if (current.text.empty() || chosen != current.family) {
      if (!current.text.empty()) runs.push_back(std::move(current));
      current = FontRun{{}, std::string(chosen)};
      // Moves the start back over the held characters. With U+200E before "a", start goes from 3
      // to 0 and the first run takes all 4 bytes.
      if (held != std::string_view::npos) start = std::exchange(held, std::string_view::npos);
    }
    current.text.append(text.substr(start, pos - start));
  }
  // Still held at the end means the text had no visible character, so all of it becomes one run in
  // the primary.
  if (held != std::string_view::npos) current = FontRun{std::string(text.substr(held)), std::string(primary)};
  if (!current.text.empty()) runs.push_back(std::move(current));
  return runs;
}

// Control codes below 0x20 are not recorded, and a poisoned lock drops the note instead of failing
// the layout.
void FontRegistry::note_char_without_font(uint32_t code_point) const {
  if (!caches_ || code_point < 0x20) return;
  core::PoisonMutex::Guard lock(caches_->missing_mutex);
  if (!lock.poisoned()) caches_->chars_without_font.insert(code_point);
}

// Empties the set as it reads it, so a second call returns just what was noted in between.
std::vector<uint32_t> FontRegistry::take_chars_without_font() const {
  if (!caches_) return {};
  core::PoisonMutex::Guard lock(caches_->missing_mutex);
  if (lock.poisoned()) return {};
  std::vector<uint32_t> out(caches_->chars_without_font.begin(), caches_->chars_without_font.end());
  caches_->chars_without_font.clear();
  return out;
}

Pt FontRegistry::fallback_text_width(std::string_view primary, const std::vector<std::string>& fallbacks, Pt size,
                                     std::string_view text, bool kerning, bool ligatures) const {
  // Text the primary face covers whole is one run in it: measured without
  // building the runs.
  if (text.empty()) return Pt::ZERO;
  if (const FontFace* face = find_face(primary)) {
    CoverageCache& coverage = CoverageCache::of_thread(*this);
    bool whole = true;
    // Stops at the first character the primary lacks. An invisible one counts here too and sends
    // the text down the slower path.
    for (size_t pos = 0, len = 0; pos < text.size() && whole;) whole = coverage.covers(*face, next_char(text, pos, len));
    if (whole) return text_width_with_features(primary, size, text, kerning, ligatures);
  }
  Pt width = Pt::ZERO;
  for (const FontRun& run : fallback_runs(primary, fallbacks, nullptr, text))
    width = width + text_width_with_features(run.family, size, run.text, kerning, ligatures);
  return width;
}

// Has no shortcut for a primary that covers the text, since a range list can take characters away
// from a face that has them.
Pt FontRegistry::fallback_text_width_with_list(std::string_view primary, const std::vector<std::string>& fallbacks,
                                               const CandidateRanges& range_lists, Pt size, std::string_view text,
                                               bool kerning, bool ligatures) const {
  Pt width = Pt::ZERO;
  for (const FontRun& run : fallback_runs(primary, fallbacks, &range_lists, text))
    width = width + text_width_with_features(run.family, size, run.text, kerning, ligatures);
  return width;
}

// Adds to the report the characters that no registered face has. Names without a face are left
// out, and if none of the names has one nothing is reported. Entries build up over several calls
// with the same report.
void FontRegistry::glyph_report(std::string_view primary, const std::vector<std::string>& fallbacks,
                                std::string_view text, GlyphReport& report) const {
  std::vector<std::string_view> registered;
  std::vector<const FontFace*> registered_faces;
  auto add = [&](std::string_view name) {
    if (const FontFace* face = find_face(name)) {
      registered.push_back(name);
      registered_faces.push_back(face);
    }
  };
  add(primary);
  for (const auto& f : fallbacks) add(f);
  if (registered.empty() || text.empty()) return;
  CoverageCache& coverage = CoverageCache::of_thread(*this);
  for (size_t pos = 0; pos < text.size();) {
    size_t len = 0;
    const uint32_t c = next_char(text, pos, len);
    // ASCII is never reported.
    if (c < 0x80) continue;
    bool covered = false;
    for (size_t i = 0; i < registered_faces.size() && !covered; ++i) covered = coverage.covers(*registered_faces[i], c);
    for (size_t j = 0; j < faces_.size() && !covered; ++j) covered = coverage.covers(faces_[j], c);
    if (covered) continue;
    auto [it, inserted] = report.entries.try_emplace(c);
    GlyphReportEntry& entry = it->second;
    // The character and the fonts tried are filled in once, from the call that first met it; later
    // meetings raise the count alone.
    if (inserted) {
      entry.codepoint = c;
      core::append_utf8_raw(entry.character, c);
      entry.fonts_tried.assign(registered.begin(), registered.end());
    }
    if (entry.count < std::numeric_limits<uint64_t>::max()) ++entry.count;
  }
}

}  // namespace miraloten::font
