/*
 * Produces the glyph run for a text that may differ from a compiled template. The cheapest way is
 * tried first: the template's run itself, then a copy with digits replaced, then a remembered run,
 * and only then full shaping. Patching relies on a per-font table of digit glyphs and on character
 * pairs shaped on demand, which show whether kerning allows the change. Fonts and shaped runs live
 * in one cache, each map under its own shared mutex, and shaping is done outside these locks.
 */
#include "pdf/fonts/compiled_text.h"

#include <algorithm>

#include "core/text_tools.h"
#include "pdf/fonts/text.h"

namespace miraloten::pdf {

namespace {

// True for a glyph that belongs to byte i and only moves the pen horizontally. Ligatures,
// reordering and shifted marks break this one-to-one match.
bool simple_at(const font::ShapedGlyph& g, uint32_t i) {
  return g.cluster == i && g.x_offset == 0 && g.y_offset == 0 && g.y_advance == 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool number_like(char c) {
  return is_digit(c) || c == '#' || c == '$' || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' ||
         c == ':' || c == '_';
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Turns run R of text T into the run of text S, or gives none as soon as shaping S could differ by
// more than digit glyphs and their advances. The caller then shapes S in full.
std::optional<ShapedRun> patch_digits(const ShapedRun& R, const CompiledTextFont& F, std::string_view T,
                                      std::string_view S) {
  const size_t n = S.size();
  // Equal lengths and pure ASCII make byte, character and glyph index the same, which every loop
  // below depends on. A patched run carries no nominal advances, so it fails here and cannot serve
  // as a template itself.
  if (T.size() != n || !all_ascii(S) || !all_ascii(T) || R.units_per_em != F.units_per_em() || !R.glyphs ||
      !R.nominal_advances || R.glyphs->size() != n || R.nominal_advances->size() != n)
    return std::nullopt;
  const std::vector<font::ShapedGlyph>& from = *R.glyphs;
  bool any = false;
  for (size_t m = 0; m < n; ++m) {
    if (!simple_at(from[m], uint32_t(m))) return std::nullopt;
    if (T[m] == S[m]) continue;
    if (!is_digit(T[m]) || !is_digit(S[m])) return std::nullopt;
    // Looking at the template's neighbours is enough, as a neighbour that changes is itself a
    // digit in both texts. A space is not number-like: "Total 12" can become "Total 13", but
    // "Total 22" is shaped afresh.
    if (m > 0 && !number_like(T[m - 1])) return std::nullopt;
    if (m + 1 < n && !number_like(T[m + 1])) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  auto changed = [&](size_t m) { return T[m] != S[m]; };
  auto glyphs_ptr = std::make_shared<std::vector<font::ShapedGlyph>>(from);
  std::vector<font::ShapedGlyph>& glyphs = *glyphs_ptr;
  uint16_t digits = 0;
  for (size_t m = 0; m < n; ++m)
    if (changed(m)) {
      const int d = S[m] - '0';
      glyphs[m].glyph_id = F.digit_glyph(d);
      glyphs[m].x_advance = F.digit_advance(d);
      glyphs[m].code_point = uint32_t(uint8_t(S[m]));
      // One bit per digit value: patching in a 3 and a 7 gives 0x88.
      digits = uint16_t(digits | (1u << d));
    }
  // The advance the viewer applies by itself; the TJ array has to correct any difference from the
  // shaped advance.
  auto nominal = [&](size_t m) { return changed(m) ? F.digit_advance(S[m] - '0') : (*R.nominal_advances)[m]; };
  for (size_t m = 1; m < n; ++m) {
    // A changed digit can alter kerning with both neighbours, so each pair touching one is checked
    // again; other pairs keep the template's advances.
    if (!changed(m - 1) && !changed(m)) continue;
    const AsciiPairMetrics p = F.pair(uint8_t(S[m - 1]), uint8_t(S[m]));
    if (!p.simple) return std::nullopt;
    font::ShapedGlyph& prev = glyphs[m - 1];
    if (p.first_glyph == prev.glyph_id) {
      // A kerned advance holds only for the exact two glyphs, so it is not carried over when the
      // run has another second glyph.
      if (p.first_advance != p.first_nominal && p.second_glyph != glyphs[m].glyph_id) return std::nullopt;
      prev.x_advance = p.first_advance;
    } else if (!(p.first_advance == p.first_nominal && nominal(m - 1) == prev.x_advance)) {
      return std::nullopt;
    }
  }
  auto tj = std::make_shared<std::string>();
  tj->reserve(n * 24 + 8);
  tj->push_back('[');
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t m = 0; m < n; ++m) {
    const uint16_t g = glyphs[m].glyph_id;
    // The cell has no terminating zero, so the length is passed: seven characters with the leading
    // space, six for the first glyph.
    const char cell[7] = {' ', '<', kHex[g >> 12], kHex[(g >> 8) & 15], kHex[(g >> 4) & 15], kHex[g & 15], '>'};
    tj->append(m ? cell : cell + 1, m ? 7 : 6);
    const int32_t nom = nominal(m);
    if (nom != glyphs[m].x_advance) {
      tj->push_back(' ');
      // Numbers in a TJ array are subtracted from the pen position. With 1000 units per em, a
      // nominal advance of 500 and a kerned one of 480 give 20, which pulls the next glyph closer.
      append_em_thousandths(*tj, int64_t(nom) - glyphs[m].x_advance, R.units_per_em);
    }
  }
  tj->append("] TJ\n");
  static const std::shared_ptr<const std::vector<int32_t>> kNoAdvances = std::make_shared<const std::vector<int32_t>>();
  ShapedRun out;
  out.tj = std::move(tj);
  // The template's map plus the digits patched in: new digits reach the
  // subset and the ToUnicode map.
  out.glyph_map = R.glyph_map;
  out.patched_digits = digits;
  for (int d = 0; d < 10; ++d) out.digit_glyphs[size_t(d)] = F.digit_glyph(d);
  out.glyphs = std::move(glyphs_ptr);
  out.nominal_advances = kNoAdvances;
  out.units_per_em = R.units_per_em;
  out.origin = ShapedRunOrigin::Patched;
  return out;
}

}  // namespace

// All 16384 pair cells are allocated here but stay unshaped until asked for.
CompiledTextFont::CompiledTextFont(std::shared_ptr<const std::vector<uint8_t>> face,
                                   std::array<uint16_t, 10> digit_glyphs, std::array<int32_t, 10> digit_advances,
                                   uint16_t units_per_em)
    : face_(std::move(face)),
      digit_glyphs_(digit_glyphs),
      digit_advances_(digit_advances),
      units_per_em_(units_per_em),
      cells_(new Cell[128 * 128]) {}

AsciiPairMetrics CompiledTextFont::pair(uint8_t a, uint8_t b) const {
  if (a >= 128 || b >= 128) return {};
  Cell& cell = cells_[size_t(a) * 128 + b];
  // Concurrent callers for the same pair wait for one shaping. An early return also counts as
  // done, so a pair that is not simple keeps its default metrics and is not shaped again.
  std::call_once(cell.once, [&] {
    const char text[2] = {char(a), char(b)};
    auto shaped = font::shape_text(*face_, std::string_view(text, 2));
    // Units are raised to at least 1 just as in resolve_font, so the two values can be compared.
    if (!shaped || shaped->glyphs.size() != 2 || std::max<uint16_t>(shaped->units_per_em, 1) != units_per_em_) return;
    const font::ShapedGlyph& g0 = shaped->glyphs[0];
    const font::ShapedGlyph& g1 = shaped->glyphs[1];
    if (!simple_at(g0, 0) || g1.cluster != 1 || g1.x_offset != 0 || g1.y_offset != 0 || g1.y_advance != 0) return;
    cell.metrics = AsciiPairMetrics{true, g0.glyph_id, g0.x_advance, face_nominal_advance(*face_, g0.glyph_id),
                                    g1.glyph_id};
  });
  return cell.metrics;
}

AsciiPairMetrics ascii_pair_metrics(const CompiledTextFont& font, uint8_t a, uint8_t b) { return font.pair(a, b); }

std::shared_ptr<const CompiledTextFont> CompiledTextCache::resolve_font(const font::FontRegistry& registry,
                                                                        std::string_view family) {
  const std::string key = pdf_font_family_key(family);
  {
    std::shared_lock lock(fonts_mutex_);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  }
  const font::FontFace* face = registry.find_face(lookup_font_by_family(&registry, family));
  if (!face) return nullptr;
  std::array<uint16_t, 10> glyphs{};
  std::array<int32_t, 10> advances{};
  uint16_t upem = 0;
  for (int d = 0; d < 10; ++d) {
    const char c = char('0' + d);
    auto shaped = font::shape_text(face->bytes(), std::string_view(&c, 1));
    // One digit that is not a single plain glyph rules out the whole face. This result is not
    // stored, so the next call tries again.
    if (!shaped || shaped->glyphs.size() != 1 || !simple_at(shaped->glyphs[0], 0)) return nullptr;
    const uint16_t u = std::max<uint16_t>(shaped->units_per_em, 1);
    if (d == 0) upem = u;
    if (u != upem) return nullptr;
    glyphs[size_t(d)] = shaped->glyphs[0].glyph_id;
    advances[size_t(d)] = shaped->glyphs[0].x_advance;
  }
  auto made = std::make_shared<const CompiledTextFont>(face->data, glyphs, advances, upem);
  std::unique_lock lock(fonts_mutex_);
  // Two threads may have built the same font meanwhile; the first one stored wins and both return
  // it, so its pair cells are shared.
  auto [it, inserted] = fonts_.try_emplace(key, std::move(made));
  return it->second;
}

// Returns a copy, which stays valid after the lock is released.
std::optional<ShapedRun> CompiledTextCache::find_run(const std::string& key) const {
  std::shared_lock lock(runs_mutex_);
  if (auto it = runs_.find(key); it != runs_.end()) return it->second;
  return std::nullopt;
}

void CompiledTextCache::store_run(const std::string& key, const ShapedRun& run) {
  std::unique_lock lock(runs_mutex_);
  // Nothing is evicted: once kMaxRuns is reached, new texts are shaped on each use while stored
  // ones are still found.
  if (runs_.size() < kMaxRuns) runs_.try_emplace(key, run);
}

size_t CompiledTextCache::run_count() const {
  std::shared_lock lock(runs_mutex_);
  return runs_.size();
}

std::shared_ptr<const CompiledTextFont> resolve_compiled_text_font(CompiledTextCache& cache,
                                                                   const font::FontRegistry& registry,
                                                                   std::string_view family) {
  return cache.resolve_font(registry, family);
}

std::optional<ShapedRun> write_compiled_text_tj(CompiledTextCache& cache, const font::FontRegistry& registry,
                                                std::string_view family, std::string_view template_text,
                                                const ShapedRun* template_run,
                                                std::shared_ptr<const CompiledTextFont> font, std::string_view text) {
  // The engine draws text unshaped when it measures it so.
  if (!registry.shaping_enabled()) return std::nullopt;
  // Must come before patching, which gives none when no digit differs.
  if (template_run && text == template_text) return *template_run;
  if (!font) font = cache.resolve_font(registry, family);
  if (template_run && font)
    if (auto patched = patch_digits(*template_run, *font, template_text, text)) return patched;
  const font::FontFace* face = registry.find_face(lookup_font_by_family(&registry, family));
  if (!face) return std::nullopt;
  std::string key = pdf_font_family_key(family);
  // The zero byte keeps family and text apart; without it "ab" with "c" and "a" with "bc" would
  // share a key.
  key.push_back('\0');
  key += text;
  if (auto hit = cache.find_run(key)) return hit;
  auto run = shape_text_run_glyphs(face->bytes(), text);
  if (!run) return std::nullopt;
  cache.store_run(key, *run);
  return run;
}

Pt text_spacing_extent(Pt letter_spacing, Pt word_spacing, Pt width, std::string_view text) {
  int64_t chars = 0, spaces = 0;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    const size_t len = core::decode_utf8_at(text, pos, c);
    // An ill-formed byte counts as one character and so receives letter spacing, but is never a
    // space.
    pos += len ? len : 1;
    ++chars;
    if (len && c == U' ') ++spaces;
  }
  // The wide type keeps the products from overflowing before the clamp. A width of 10 pt with
  // letter spacing 0.5 and word spacing 2 for "a b" gives 10000 + 500 x 2 + 2000 = 13000, or 13
  // pt.
  __int128 m = width.to_milli();
  if (chars >= 2) m += __int128(letter_spacing.to_milli()) * (chars - 1);
  m += __int128(word_spacing.to_milli()) * spaces;
  if (m <= 0) return Pt::ZERO;
  if (m > Pt::MAX_MILLI) m = Pt::MAX_MILLI;
  return Pt::from_milli(int64_t(m));
}

}  // namespace miraloten::pdf
