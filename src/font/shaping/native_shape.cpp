#include "font/shaping/native_shape.h"

#include <algorithm>

#include "core/text_tools.h"
#include "font/sfnt/kern.h"
#include "font/shaping/shape_stages.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::font {
namespace {

// UTF-8 of U+F0000 and U+F0001 share their first three bytes.
bool switch_mark_at(std::string_view text, size_t pos, char32_t& mark) {
  if (text.size() - pos < 4 || text.compare(pos, 3, "\xF3\xB0\x80") != 0) return false;
  unsigned char last = static_cast<unsigned char>(text[pos + 3]);
  if (last != 0x80 && last != 0x81) return false;
  mark = last == 0x80 ? kerning_off_mark : ligatures_off_mark;
  return true;
}

// The character at pos and its length; a byte that is not well-formed UTF-8
// counts as U+FFFD.
char32_t next_char(std::string_view text, size_t pos, size_t& len) {
  unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  char32_t c;
  len = core::decode_utf8_at(text, pos, c);
  if (len == 0) {
    len = 1;
    return 0xFFFD;
  }
  return c;
}

bool rtl_text(std::string_view text) {
  for (size_t pos = 0, len; pos < text.size(); pos += len) {
    char32_t c = next_char(text, pos, len);
    if (c == 0x202A || c == 0x202D || c == 0x2066) return false;
    if (c == 0x202B || c == 0x202E || c == 0x2067) return true;
    // U+FEFF, the zero-width no-break space, ends the Arabic presentation
    // forms but is no Arabic letter: it decides nothing.
    if ((c >= 0x590 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
        (c >= 0x1EE00 && c <= 0x1EEFF))
      return true;
  }
  return false;
}

bool thai_lao_sign(char32_t c) {
  return c == 0xE31 || (c >= 0xE33 && c <= 0xE3A) || (c >= 0xE47 && c <= 0xE4E) || c == 0xEB1 ||
         (c >= 0xEB3 && c <= 0xEBC) || (c >= 0xEC8 && c <= 0xECD);
}

struct ScriptRange {
  char32_t first, last;
  uint32_t script;
};

uint32_t detect_script(std::string_view text) {
  static const ScriptRange kRanges[] = {
      {0x370, 0x3FF, tag("grek")},       {0x1F00, 0x1FFF, tag("grek")},    {0x400, 0x52F, tag("cyrl")},
      {0x2DE0, 0x2DFF, tag("cyrl")},     {0xA640, 0xA69F, tag("cyrl")},    {0x590, 0x5FF, tag("hebr")},
      {0xFB1D, 0xFB4F, tag("hebr")},     {0x600, 0x8FF, tag("arab")},      {0xFB50, 0xFDFF, tag("arab")},
      {0xFE70, 0xFEFE, tag("arab")},     {0xE00, 0xE7F, tag("thai")},      {0x900, 0x97F, tag("dev2")},
      {0xA8E0, 0xA8FF, tag("dev2")},     {0xA960, 0xA97F, tag("hang")},    {0x1100, 0x11FF, tag("hang")},
      {0x3130, 0x318F, tag("hang")},     {0xAC00, 0xD7FF, tag("hang")},    {0x3040, 0x30FF, tag("kana")},
      {0x31F0, 0x31FF, tag("kana")},     {0x1B000, 0x1B16F, tag("kana")},  {0x3100, 0x312F, tag("bopo")},
      {0x31A0, 0x31BF, tag("bopo")},     {0x2E80, 0x2FFF, tag("hani")},    {0x31C0, 0x31EF, tag("hani")},
      {0x3400, 0x4DBF, tag("hani")},     {0x4E00, 0x9FFF, tag("hani")},    {0xF900, 0xFAFF, tag("hani")},
      {0x20000, 0x323AF, tag("hani")},   {0x41, 0x24F, tag("latn")},       {0x1E00, 0x1EFF, tag("latn")},
  };
  for (size_t pos = 0, len; pos < text.size(); pos += len) {
    char32_t c = next_char(text, pos, len);
    for (const ScriptRange& r : kRanges)
      if (c >= r.first && c <= r.last) return r.script;
  }
  return tag("DFLT");
}

bool space_like(uint32_t c) {
  return c == 0x20 || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

const uint32_t kHangulFeatures[] = {tag("ccmp"), tag("locl"), tag("rlig"), tag("rclt"), tag("liga"), tag("clig")};
const uint32_t kDefaultFeatures[] = {tag("ccmp"), tag("locl"), tag("rlig"), tag("rclt"),
                                     tag("calt"), tag("liga"), tag("clig")};

bool substitute(const ShapeFace& face, LookupContext& gsub, GlyphBuffer& buf, uint32_t script, bool rtl,
                bool ligatures) {
  const uint32_t rvrn[] = {tag("rvrn")};
  if (!apply_feature_stage(gsub, script, rvrn, buf)) return false;
  const uint32_t ltr_forms[] = {tag("ltra"), tag("ltrm")};
  const uint32_t rtl_forms[] = {tag("rtla")};
  if (!apply_feature_stage(gsub, script, rtl ? std::span<const uint32_t>(rtl_forms) : ltr_forms, buf)) return false;
  if (rtl && !apply_masked_stage(gsub, script, tag("rtlm"), buf,
                                 [](const ShapingGlyph& g) { return g.rtlm_pending == 1; })) {
    return false;
  }
  if (script == tag("arab")) {
    if (!apply_arabic_stages(gsub, buf, ligatures)) return false;
  } else if (script == tag("dev2")) {
    if (!apply_devanagari_stages(face, gsub, buf)) return false;
  } else {
    std::span<const uint32_t> features =
        script == tag("hang") ? std::span<const uint32_t>(kHangulFeatures) : kDefaultFeatures;
    if (!apply_switched_feature_stage(gsub, script, features, buf, true, ligatures)) return false;
  }
  return apply_fraction_stage(gsub, script, buf);
}

void widen_missing_spaces(const ShapeFace& face, GlyphBuffer& buf) {
  const bool has_head = face.head && face.head->size() >= 20;
  const uint32_t em = face.units_per_em();
  auto div = [&](uint32_t n) { return static_cast<int32_t>((em + n / 2) / n); };
  auto mapped_advance = [&](char32_t c) -> std::optional<int32_t> {
    std::optional<uint16_t> g = face.glyph(c);
    if (!g) return std::nullopt;
    return face.advance(*g);
  };
  for (size_t i = 0; i < buf.size(); ++i) {
    ShapingGlyph& g = buf[i];
    uint32_t c = g.code_point;
    if (c < 0x2000 || face.glyph(c)) continue;
    switch (c) {
      case 0x2000: case 0x2002: g.x_advance = div(2); break;
      case 0x2001: case 0x2003: case 0x3000: g.x_advance = static_cast<int32_t>(em); break;
      case 0x2004: g.x_advance = div(3); break;
      case 0x2005: g.x_advance = div(4); break;
      case 0x2006: g.x_advance = div(6); break;
      case 0x2007:
        for (char32_t d = '0'; d <= '9'; ++d) {
          if (std::optional<int32_t> a = mapped_advance(d)) {
            g.x_advance = *a;
            break;
          }
        }
        break;
      case 0x2008:
        if (std::optional<int32_t> a = mapped_advance('.')) {
          g.x_advance = *a;
        } else if (std::optional<int32_t> b = mapped_advance(',')) {
          g.x_advance = *b;
        }
        break;
      case 0x2009: g.x_advance = div(5); break;
      case 0x200A: g.x_advance = div(16); break;
      case 0x202F: g.x_advance /= 2; break;
      case 0x205F: g.x_advance = has_head ? static_cast<int32_t>(em * 4 / 18) : 222; break;
      default: break;
    }
  }
}

}  // namespace

void mark_fractions(GlyphBuffer& buf, bool rtl) {
  const uint8_t before = rtl ? 6 : 5, after = rtl ? 5 : 6;
  for (size_t i = 0; i < buf.size(); ++i) {
    if (buf[i].code_point != 0x2044) continue;
    buf[i].fraction_mask |= 4;
    for (size_t k = i; k-- > 0 && is_decimal_digit(buf[k].code_point);) buf[k].fraction_mask |= before;
    for (size_t k = i + 1; k < buf.size() && is_decimal_digit(buf[k].code_point); ++k) buf[k].fraction_mask |= after;
  }
}

namespace {

// The per-record state of one pass (0 not visited, 1 in progress, 2 done)
// and the stack on which chains are followed: they can be as long as the
// text, so they are not followed by recursion.
struct AttachmentPass {
  std::vector<uint8_t> state;
  std::vector<std::pair<uint32_t, bool>> stack;

  // Resolves record `start`: first its parent (unless it is in progress, as
  // in a cycle), then `finish(record, parent)`; records already visited are
  // left alone.
  template <class ParentOf, class Finish>
  void resolve(size_t start, ParentOf parent_of, Finish finish) {
    const size_t n = state.size();
    stack.assign(1, {static_cast<uint32_t>(start), false});
    while (!stack.empty()) {
      auto [x, returning] = stack.back();
      stack.pop_back();
      if (returning) {
        finish(x, parent_of(x));
        state[x] = 2;
        continue;
      }
      if (state[x] != 0) continue;
      state[x] = 1;
      uint32_t p = parent_of(x);
      if (p < n && state[p] != 1) {
        stack.push_back({x, true});
        stack.push_back({p, false});
      } else {
        state[x] = 2;
      }
    }
  }
};

// A record attached cursively takes its parent's y offset in addition.
void resolve_cursive_chain(GlyphBuffer& buf, AttachmentPass& pass, size_t index) {
  pass.resolve(index, [&](size_t x) { return buf[x].cursive_parent; },
               [&](size_t x, uint32_t p) { buf[x].y_offset += buf[p].y_offset; });
}

// A mark's offsets become its anchor difference plus its base's offset and
// the pen distance between them.
template <class Pen>
void resolve_mark_attachment(GlyphBuffer& buf, AttachmentPass& pass, size_t index, const Pen& pen) {
  pass.resolve(index, [&](size_t x) { return buf[x].mark_base; },
               [&](size_t x, uint32_t b) {
                 ShapingGlyph& m = buf[x];
                 m.x_offset = static_cast<int32_t>(m.mark_anchor_dx + buf[b].x_offset + (pen(b) - pen(x)));
                 m.y_offset = m.mark_anchor_dy + buf[b].y_offset;
               });
}

}  // namespace

void resolve_attachments(GlyphBuffer& buf, bool rtl) {
  const size_t n = buf.size();
  bool any = false;
  for (size_t i = 0; i < n && !any; ++i)
    any = buf[i].cursive_parent != ShapingGlyph::kNone || buf[i].mark_base != ShapingGlyph::kNone;
  if (!any) return;
  AttachmentPass pass{std::vector<uint8_t>(n, 0), {}};
  for (size_t i = 0; i < n; ++i) resolve_cursive_chain(buf, pass, i);
  // Pen positions in visual order: left to right, the advances before a
  // record; right to left, those after it.
  std::vector<int64_t> prefix(n + 1, 0);
  for (size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + buf[k].x_advance;
  auto pen = [&](size_t k) { return rtl ? prefix[n] - prefix[k + 1] : prefix[k]; };
  std::fill(pass.state.begin(), pass.state.end(), 0);
  for (size_t i = 0; i < n; ++i) resolve_mark_attachment(buf, pass, i, pen);
}

ShapeCache::ShapeCache(Bytes font) : font_(font) {
  Result<SfntDirectory, SfntError> dir = parse_sfnt_table_directory(font, 0);
  if (!dir.ok()) return;
  face_ = std::make_unique<ShapeFace>(std::move(*dir));
  const ShapeFace& face = *face_;
  uint16_t num_glyphs = face.maxp && face.maxp->size() >= 6 ? be16(*face.maxp, 4) : 0;
  if (face.gsub) gsub_ = std::make_unique<TablePlans>(*face.gsub, false, num_glyphs);
  if (face.gpos) gpos_ = std::make_unique<TablePlans>(*face.gpos, true, num_glyphs);
  glyph_classes_ = gdef_glyph_classes(face.gdef_or_empty(), num_glyphs);
  advances_ = face.all_advances();
  face_->use_advances(advances_);
  // The glyphs of the first code points (Latin and its extensions), looked
  // up on a copy so that the face's own memo stays empty.
  const ShapeFace scratch(*face_, ShapeFace::Borrow{});
  low_glyphs_.resize(kLowCodePoints);
  for (uint32_t c = 0; c < kLowCodePoints; ++c) low_glyphs_[c] = scratch.glyph_or_negative(c);
  face_->use_low_glyphs(low_glyphs_);
}

ShapeCache::~ShapeCache() = default;

namespace {

// ShapeCache::substitution_inert_glyphs, read from the plans.
std::optional<std::vector<uint64_t>> read_inert_glyphs(const TablePlans& plans, uint32_t script,
                                                       uint16_t num_glyphs) {
  if (script == tag("arab") || script == tag("dev2")) return std::nullopt;
  const Bytes gsub = plans.table();
  const uint32_t rvrn[] = {tag("rvrn")};
  const uint32_t ltr_forms[] = {tag("ltra"), tag("ltrm")};
  const uint32_t frac[] = {tag("frac")}, numr[] = {tag("numr")}, dnom[] = {tag("dnom")};
  const std::span<const uint32_t> acting[] = {
      rvrn, ltr_forms, script == tag("hang") ? std::span<const uint32_t>(kHangulFeatures) : kDefaultFeatures};
  const std::span<const uint32_t> masked[] = {frac, numr, dnom};
  auto lookups_of = [&](std::span<const uint32_t> features) -> std::optional<std::vector<size_t>> {
    if (const auto* kept = plans.stage_lookups(script, features)) return *kept;
    return collect_feature_lookups(gsub, script, features);
  };
  std::vector<uint64_t> bits((size_t{num_glyphs} + 63) / 64, ~uint64_t{0});
  if (num_glyphs % 64) bits.back() = (uint64_t{1} << (num_glyphs % 64)) - 1;
  for (std::span<const uint32_t> features : acting) {
    const std::optional<std::vector<size_t>> lookups = lookups_of(features);
    if (!lookups) return std::nullopt;  // the stage fails: shaping gives nothing
    for (size_t lookup : *lookups) {
      const LookupPlan* plan = plans.plan(lookup);
      if (!plan || !plan->exact || !fits(gsub, lookup, 2)) return std::nullopt;
      // Word by word over the plan's bitmap (a glyph it holds is one the
      // Coverages hold); past it, every glyph the digest may hold.
      const size_t words = std::min(plan->covered.size(), bits.size());
      for (size_t w = 0; w < words; ++w) bits[w] &= ~plan->covered[w];
      for (uint32_t g = uint32_t(words * 64); g < num_glyphs; ++g)
        if (plan->digest.may_have(static_cast<uint16_t>(g))) bits[g / 64] &= ~(uint64_t{1} << (g % 64));
    }
  }
  // The fraction stage acts at marked glyphs alone; it fails when one of its
  // features cannot be read, or when it has lookups and the LookupList
  // cannot be read.
  bool any = false;
  for (std::span<const uint32_t> features : masked) {
    const std::optional<std::vector<size_t>> lookups = lookups_of(features);
    if (!lookups) return std::nullopt;
    any = any || !lookups->empty();
  }
  uint16_t list, count;
  if (any && (!read_u16(gsub, 8, list) || !read_u16(gsub, list, count) || !fits(gsub, list + 2, size_t{2} * count)))
    return std::nullopt;
  return bits;
}

}  // namespace

const std::vector<uint64_t>* ShapeCache::substitution_inert_glyphs(uint32_t script) const {
  if (!gsub_) return nullptr;
  for (const auto& slot : inert_) {
    const InertGlyphs* e = slot.load(std::memory_order_acquire);
    if (!e) break;
    if (e->script == script) return e->bits ? &*e->bits : nullptr;
  }
  const uint16_t num_glyphs = face_ && face_->maxp && face_->maxp->size() >= 6 ? be16(*face_->maxp, 4) : 0;
  auto made = std::make_unique<InertGlyphs>(InertGlyphs{script, read_inert_glyphs(*gsub_, script, num_glyphs)});
  std::lock_guard<std::mutex> hold(inert_write_);
  for (auto& slot : inert_) {
    const InertGlyphs* e = slot.load(std::memory_order_relaxed);
    if (e && e->script == script) return e->bits ? &*e->bits : nullptr;  // kept by another thread meanwhile
    if (!e) {
      const InertGlyphs* kept = made.get();
      inert_owned_.push_back(std::move(made));
      slot.store(kept, std::memory_order_release);
      return kept->bits ? &*kept->bits : nullptr;
    }
  }
  return nullptr;  // the slots are full: shape the plain way
}

std::optional<ShapedText> shape_text(Bytes font, std::string_view text, const ShapeCache* cache) {
  if (cache && !cache->serves(font)) cache = nullptr;
  // 1. Feature switches.
  bool kerning = true, ligatures = true;
  size_t start = 0;
  for (char32_t mark; switch_mark_at(text, start, mark); start += 4) {
    (mark == kerning_off_mark ? kerning : ligatures) = false;
  }
  text.remove_prefix(start);

  // 2. Table directory: the cache's face, borrowed with a glyph memo of this
  // shaping's own, or read here.
  std::optional<ShapeFace> made;
  if (cache && cache->face()) {
    made.emplace(*cache->face(), ShapeFace::Borrow{});
  } else {
    Result<SfntDirectory, SfntError> dir = parse_sfnt_table_directory(font, 0);
    if (!dir.ok()) return std::nullopt;
    made.emplace(std::move(*dir));
    if (cache) made->use_advances(cache->advances());
  }
  ShapeFace& face = *made;

  // 3. Direction.
  const bool rtl = rtl_text(text);

  // 4-7. Glyph buffer, canonical order, composition, variation sequences.
  // The buffer's array stays with the thread between shapings: the texts
  // of a document are mostly a few words, each a fresh kilobyte otherwise.
  thread_local std::vector<ShapingGlyph> kept_storage;
  GlyphBuffer buf(std::move(kept_storage));
  struct KeepStorage {
    GlyphBuffer& buf;
    ~KeepStorage() {
      std::vector<ShapingGlyph> storage = buf.take_storage();
      if (storage.size() <= 4096) kept_storage = std::move(storage);
    }
  } keep{buf};
  buf.reserve(text.size() + 16);
  for (size_t pos = 0, len; pos < text.size(); pos += len) {
    char32_t c = next_char(text, pos, len);
    uint32_t cluster = static_cast<uint32_t>(pos);
    if (thai_lao_sign(c) && !buf.empty()) {
      uint32_t last = buf.back().code_point;
      if (last == 0x25CC || (last >= 0xE00 && last <= 0xE7F)) cluster = buf.back().cluster;
    }
    push_code_point(buf, face, c, cluster, 0);
  }
  // Below U+0300 every character is a starter, none composes with the one
  // before it and none selects a variation: a buffer of only those (most
  // Latin text) is as these steps would leave it.
  bool starters_only = true;
  for (size_t i = 0; i < buf.size() && starters_only; ++i) starters_only = buf[i].code_point < 0x300;
  if (!starters_only) {
    canonical_reorder(buf);
    if (!buf.empty()) compose_buffer(buf, face);
    resolve_variation_sequences(buf, face);
  }

  // 8. Empty text.
  ShapedText result;
  result.units_per_em = face.units_per_em();
  if (buf.empty()) return result;

  // 9-12. Canonical order again, script, mirroring, fraction marks.
  if (!starters_only) canonical_reorder(buf);
  const uint32_t script = detect_script(text);
  const bool arabic = script == tag("arab"), indic = script == tag("dev2");
  if (rtl) {
    for (size_t i = 0; i < buf.size(); ++i) {
      ShapingGlyph& g = buf[i];
      std::optional<char32_t> mirror = mirror_char(g.code_point);
      std::optional<uint16_t> glyph = mirror ? face.glyph(*mirror) : std::nullopt;
      if (glyph) {
        g.code_point = *mirror;
        g.glyph_id = *glyph;
      } else {
        g.rtlm_pending = 1;
      }
    }
  }
  mark_fractions(buf, rtl);

  // 13-15. GDEF, substitution, Arabic mark order. A multiple substitution
  // that keeps expanding its own output ends the stage at this many glyphs.
  const Bytes gdef = face.gdef_or_empty();
  const size_t max_glyphs = 64 * text.size() + 256;
  GlyphClassCache glyph_classes;  // GDEF classes, shared by the steps below
  // A text whose glyphs no substitution can act on (most Latin text in
  // most faces) skips the substitution stages, which would leave it as it is.
  bool inert = false;
  if (face.gsub && cache && !rtl && kerning && ligatures) {
    if (const std::vector<uint64_t>* bits = cache->substitution_inert_glyphs(script)) {
      inert = true;
      for (size_t i = 0; i < buf.size() && inert; ++i) {
        const uint16_t g = buf[i].glyph_id;
        inert = buf[i].fraction_mask == 0 && size_t{g} / 64 < bits->size() && ((*bits)[g / 64] >> (g % 64)) & 1;
      }
    }
  }
  if (face.gsub && !inert) {
    LookupContext gsub(*face.gsub, gdef, max_glyphs);
    gsub.use_glyph_classes(glyph_classes);
    if (cache) gsub.use_plans(cache->gsub(), cache->glyph_classes());
    gsub.set_glyphs(buffer_digest(buf));
    if (!substitute(face, gsub, buf, script, rtl, ligatures)) return std::nullopt;
  }
  if (arabic) reorder_shadda(buf);

  // 16. Default ignorables, advances and marks.
  const uint16_t space = face.glyph(0x20).value_or(0);
  LookupContext classes({}, gdef);
  classes.use_glyph_classes(glyph_classes);
  if (cache) classes.use_plans(nullptr, cache->glyph_classes());
  for (size_t i = 0; i < buf.size(); ++i) {
    ShapingGlyph& g = buf[i];
    const bool ignorable = is_default_ignorable(g.code_point);
    if (ignorable || (space_like(g.code_point) && !face.glyph(g.code_point))) g.glyph_id = space;
    g.x_advance = face.advance(g.glyph_id).value_or(0);
    if (ignorable || (!indic && classes.glyph_class(g.glyph_id) == 3))
      g.x_advance = 0;
  }

  // 17. Positioning, or the legacy kern table.
  if (face.gpos) {
    LookupContext gpos(*face.gpos, gdef, SIZE_MAX, rtl);
    gpos.use_glyph_classes(glyph_classes);
    if (cache) gpos.use_plans(cache->gpos(), cache->glyph_classes());
    if (!apply_positioning_stage(gpos, script, buf, kerning, ligatures)) return std::nullopt;
  } else if (kerning) {
    for (size_t i = 0; i + 1 < buf.size(); ++i) buf[i].x_advance += kern_pair_value(face.directory(), buf[i].glyph_id, buf[i + 1].glyph_id);
  }

  // 18-19. Attachments, widths of missing spaces.
  resolve_attachments(buf, rtl);
  widen_missing_spaces(face, buf);

  // 20-21. Visual order and the result.
  std::span<ShapingGlyph> all = buf.contiguous();
  if (rtl) std::reverse(all.begin(), all.end());
  result.glyphs.reserve(all.size());
  for (const ShapingGlyph& g : all)
    result.glyphs.push_back({g.cluster, g.code_point, g.x_advance, g.y_advance, g.x_offset, g.y_offset, g.glyph_id});
  return result;
}

}  // namespace miraloten::font
