#include "pdf/fonts/text.h"

#include <algorithm>
#include <charconv>

#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "diag/json_string.h"
#include "canvas/packed.h"
#include "font/faces/base14.h"
#include "font/sfnt/be_read.h"
#include "font/sfnt/sfnt.h"
#include "font/shaping/unicode_data.h"
#include "font/shaping/unshaped_text.h"
#include "pdf/writer/format.h"

namespace miraloten::pdf {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

std::string_view clean_family_name(std::string_view name) {
  name = core::trim_unicode_whitespace(name);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  while (!name.empty() && name.front() == '\'') name.remove_prefix(1);
  while (!name.empty() && name.back() == '\'') name.remove_suffix(1);
  return name;
}

void append_hex4(std::string& out, uint16_t g) {
  const char digits[4] = {kUpperHex[g >> 12], kUpperHex[(g >> 8) & 15], kUpperHex[(g >> 4) & 15], kUpperHex[g & 15]};
  out.append(digits, 4);
}

void append_octal(std::string& out, uint32_t byte) {
  out.push_back('\\');
  out.push_back(char('0' + ((byte >> 6) & 7)));
  out.push_back(char('0' + ((byte >> 3) & 7)));
  out.push_back(char('0' + (byte & 7)));
}

// The code page 1252 byte of the characters it places at 0x80..0x9F.
int cp1252_high_byte(char32_t c) {
  switch (c) {
    case 0x20AC: return 0x80;
    case 0x201A: return 0x82;
    case 0x0192: return 0x83;
    case 0x201E: return 0x84;
    case 0x2026: return 0x85;
    case 0x2020: return 0x86;
    case 0x2021: return 0x87;
    case 0x02C6: return 0x88;
    case 0x2030: return 0x89;
    case 0x0160: return 0x8A;
    case 0x2039: return 0x8B;
    case 0x0152: return 0x8C;
    case 0x017D: return 0x8E;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x02DC: return 0x98;
    case 0x2122: return 0x99;
    case 0x0161: return 0x9A;
    case 0x203A: return 0x9B;
    case 0x0153: return 0x9C;
    case 0x017E: return 0x9E;
    case 0x0178: return 0x9F;
    default: return -1;
  }
}

// Decodes one scalar value; an ill-formed byte stands for U+FFFD.
char32_t next_char(std::string_view text, size_t& pos) {
  char32_t c = 0xFFFD;
  const size_t len = core::decode_utf8_at(text, pos, c);
  pos += len ? len : 1;
  return len ? c : char32_t(0xFFFD);
}

// The text after the leading feature marks U+F0000 and U+F0001.
std::string_view skip_feature_marks(std::string_view text) {
  while (text.size() >= 4 && uint8_t(text[0]) == 0xF3 && uint8_t(text[1]) == 0xB0 && uint8_t(text[2]) == 0x80 &&
         (uint8_t(text[3]) == 0x80 || uint8_t(text[3]) == 0x81))
    text.remove_prefix(4);
  return text;
}

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::string lookup_font_by_family(const font::FontRegistry* registry, std::string_view name) {
  const std::string_view cleaned = clean_family_name(name);
  if (registry)
    if (const font::FontFace* face = registry->find_face(cleaned)) return face->name;
  return std::string(cleaned);
}

std::string pdf_font_family_key(std::string_view name) {
  std::string key(clean_family_name(name));
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return key;
}

WinAnsiLiteral encode_winansi_literal(std::string_view text) {
  WinAnsiLiteral out;
  out.body.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (c == 0x2264 || c == 0x2265) {
      out.body += c == 0x2264 ? "<=" : ">=";
      ++out.fallbacks;
    } else if (font::is_invisible_in_standard_font(c)) {
      // Invisible: a directional mark's order is already the drawing order.
    } else if (c == '\n') {
      out.body += "\\n";
    } else if (c == '\r') {
      out.body += "\\r";
    } else if (c == '(' || c == ')' || c == '\\') {
      out.body.push_back('\\');
      out.body.push_back(char(c));
    } else if (c >= 0x20 && c <= 0x7E) {
      out.body.push_back(char(c));
    } else if (c <= 0x7F || (c >= 0xA0 && c <= 0xFF)) {
      append_octal(out.body, uint32_t(c));
    } else if (int b = cp1252_high_byte(c); b >= 0) {
      append_octal(out.body, uint32_t(b));
    } else {
      out.body.push_back('?');
      ++out.replaced;
    }
  }
  return out;
}

std::string truncate_with_ellipsis(std::string_view text, size_t n) {
  size_t pos = 0, count = 0;
  while (pos < text.size() && count < n) {
    next_char(text, pos);
    ++count;
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

std::string encode_glyph_hex_string(const font::FontRegistry* registry, std::string_view family,
                                    std::map<uint16_t, std::string>* used_glyphs, std::string_view text) {
  text = skip_feature_marks(text);
  std::string out = "<";
  out.reserve(2 + text.size() * 4);
  // One directory read for the whole text.
  const font::FontFace* face = registry ? registry->find_face(family) : nullptr;
  const font::SfntDirectory* tables = face ? face->directory() : nullptr;
  if (!tables) {
    for (size_t pos = 0; pos < text.size();)
      if (!font::is_default_ignorable(next_char(text, pos))) append_hex4(out, 0);
    out.push_back('>');
    return out;
  }
  // The glyphs measurement counted, in drawing order.
  font::with_unshaped_glyphs(*tables, text, [&](std::span<const font::UnshapedGlyph> glyphs) {
    for (const font::UnshapedGlyph& g : glyphs) {
      if (g.glyph != 0 && used_glyphs && !used_glyphs->contains(g.glyph)) {
        std::string ch;
        core::append_utf8_raw(ch, g.code_point);
        used_glyphs->emplace(g.glyph, std::move(ch));
      }
      append_hex4(out, g.glyph);
    }
  });
  out.push_back('>');
  return out;
}

void append_shaped_run_cache_key(std::string& key, std::string_view family_key, Pt font_size, std::string_view text) {
  key.reserve(key.size() + family_key.size() + text.size() + 24);
  key += family_key;
  key.push_back('\0');
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, font_size.to_milli()).ptr;
  key.append(digits, end);
  key.push_back('\0');
  key += text;
}

std::string shaped_run_cache_key(std::string_view family_key, Pt font_size, std::string_view text) {
  std::string key;
  append_shaped_run_cache_key(key, family_key, font_size, text);
  return key;
}

void append_em_thousandths(std::string& out, int64_t units, uint16_t units_per_em) {
  const int64_t u = units_per_em == 0 ? 1 : units_per_em;
  // Within 2^35 units the product fits 64 bits (font units are 32-bit).
  if (units > -(int64_t(1) << 35) && units < (int64_t(1) << 35)) {
    const int64_t p = units * 100000000;
    append_pdf_number(out, p >= 0 ? (p + u / 2) / u : -((-p + u / 2) / u), 5);
    return;
  }
  const __int128 p = __int128(units) * 100000000;
  const __int128 q = p >= 0 ? (p + u / 2) / u : -((-p + u / 2) / u);
  append_pdf_number(out, int64_t(q), 5);
}

std::string format_em_thousandths(int64_t units, uint16_t units_per_em) {
  std::string out;
  append_em_thousandths(out, units, units_per_em);
  return out;
}

namespace {

using NominalAdvances = font::HmtxAdvances;

}  // namespace

int32_t face_nominal_advance(font::Bytes face, uint16_t glyph) {
  auto tables = font::parse_sfnt_table_directory(face, 0);
  if (!tables.ok()) return 0;
  return NominalAdvances(*tables)(glyph);
}

namespace {

// The working lists of a run's glyph texts, kept by the thread: most runs
// are a few words, and their lists would otherwise be fresh each time.
struct RunScratch {
  std::vector<size_t> order;
  std::vector<char32_t> chars;
  std::vector<uint8_t> is_mark;
  std::vector<uint64_t> mapped;
  std::string text;
};

// Shapes the text in face 0 of the bytes and writes its "[...] TJ\n" line to
// `tj`; false when the face cannot be read or shaped or every glyph is glyph
// 0. `glyphs` gets the shaped glyphs without bidi controls, `nominal` (when
// given) their hmtx advances. Then gives `add(glyph, text)` the text of each
// glyph of the run, from the first cluster that holds it, except the glyphs
// `known(glyph)` names (whose text is kept already).
template <class Known, class Add>
bool shape_run(font::Bytes face, std::string_view text, const font::ShapeCache* plans, std::string& tj,
               std::vector<font::ShapedGlyph>& glyphs, uint16_t& units_per_em, std::vector<int32_t>* nominal,
               Known&& known, Add&& add, ShapeMemo* memo = nullptr) {
  const std::string_view rest = skip_feature_marks(text);
  // The plans' face read the directory and the advances already.
  const bool planned = plans && plans->serves(face) && plans->face();
  std::optional<NominalAdvances> read;
  if (!planned) {
    auto tables = font::parse_sfnt_table_directory(face, 0);
    if (!tables.ok()) return false;
    read.emplace(*tables);
  }
  std::optional<font::ShapedText> shaped;
  if (memo) shaped = memo->take(face.data(), text);
  if (!shaped) shaped = font::shape_text(face, text, plans);
  if (!shaped) return false;
  const uint16_t U = std::max<uint16_t>(shaped->units_per_em, 1);
  units_per_em = U;
  glyphs = std::move(shaped->glyphs);
  // Direction controls and other invisible characters are not drawn (the
  // shaper gives them no room).
  std::erase_if(glyphs, [](const font::ShapedGlyph& g) {
    const char32_t c = char32_t(g.code_point);
    return is_bidi_control(c) || (font::is_default_ignorable(c) && g.x_advance == 0 && g.x_offset == 0);
  });
  const std::span<const int32_t> advances = planned ? plans->advances() : std::span<const int32_t>();
  auto nominal_of = [&](uint16_t g) -> int32_t {
    if (read) return (*read)(g);
    return g < advances.size() ? std::max(advances[g], 0) : 0;
  };
  if (nominal) {
    nominal->reserve(glyphs.size());
    for (const font::ShapedGlyph& g : glyphs) nominal->push_back(nominal_of(g.glyph_id));
  }

  tj.assign(1, '[');
  tj.reserve(16 * glyphs.size() + 8);
  bool any = false, drawn = false;
  for (const font::ShapedGlyph& g : glyphs) {
    // A missing glyph (or a positioned invisible character) draws nothing
    // but keeps the room the shaper gave it, as measurement counted it.
    if (g.glyph_id == 0 || font::is_default_ignorable(char32_t(g.code_point))) {
      if (g.x_advance != 0) {
        if (any) tj += ' ';
        any = true;
        append_em_thousandths(tj, -int64_t(g.x_advance), U);
      }
      continue;
    }
    drawn = true;
    if (g.x_offset != 0) {
      if (any) tj += ' ';
      any = true;
      append_em_thousandths(tj, -int64_t(g.x_offset), U);
    }
    // " <XXXX>" in one append.
    const uint16_t id = g.glyph_id;
    const char piece[7] = {' ', '<', kUpperHex[id >> 12], kUpperHex[(id >> 8) & 15], kUpperHex[(id >> 4) & 15],
                           kUpperHex[id & 15], '>'};
    tj.append(any ? piece : piece + 1, any ? 7 : 6);
    any = true;
    // The adjustment after the glyph also takes back its offset, so the
    // glyphs after it stay where the shaper put them.
    const int64_t after = int64_t(nominal_of(id)) - g.x_advance + g.x_offset;
    if (after != 0) {
      tj += ' ';
      append_em_thousandths(tj, after, U);
    }
  }
  if (!drawn) return false;
  tj += "] TJ\n";

  // The text of each glyph, cluster by cluster.
  thread_local RunScratch scratch;
  std::vector<size_t>& order = scratch.order;
  order.resize(glyphs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto by_cluster = [&](size_t a, size_t b) { return glyphs[a].cluster < glyphs[b].cluster; };
  if (!std::is_sorted(order.begin(), order.end(), by_cluster))  // left to right runs are in order already
    std::stable_sort(order.begin(), order.end(), by_cluster);
  std::vector<char32_t>& chars = scratch.chars;
  std::vector<uint8_t>& is_mark = scratch.is_mark;
  // The glyphs given a text here, as bits: past a run's first words nearly
  // every cluster's glyphs are there (or known), and such a cluster adds
  // nothing.
  uint16_t top = 0;
  for (const font::ShapedGlyph& g : glyphs) top = std::max(top, g.glyph_id);
  std::vector<uint64_t>& mapped = scratch.mapped;
  mapped.assign(size_t{top} / 64 + 1, 0);
  auto in_map = [&](uint16_t id) { return ((mapped[id >> 6] >> (id & 63)) & 1) || known(id); };
  auto give = [&](uint16_t id, std::string_view t) {
    mapped[id >> 6] |= uint64_t{1} << (id & 63);
    add(id, t);
  };
  std::string& piece = scratch.text;
  for (size_t k = 0; k < order.size();) {
    const uint32_t cluster = glyphs[order[k]].cluster;
    size_t end_k = k;
    bool all_mapped = true;
    for (; end_k < order.size() && glyphs[order[end_k]].cluster == cluster; ++end_k) {
      const uint16_t id = glyphs[order[end_k]].glyph_id;
      all_mapped = all_mapped && (id == 0 || in_map(id));
    }
    if (all_mapped) {
      k = end_k;
      continue;
    }
    const size_t span_end =
        end_k < order.size() ? std::min<size_t>(glyphs[order[end_k]].cluster, rest.size()) : rest.size();
    chars.clear();
    for (size_t pos = std::min<size_t>(cluster, rest.size()); pos < span_end;) {
      const char32_t c = next_char(rest, pos);
      if (!is_bidi_control(c)) chars.push_back(c);
    }
    is_mark.assign(end_k - k, 0);
    for (size_t j = k; j < end_k; ++j) {
      const font::ShapedGlyph& g = glyphs[order[j]];
      const char32_t c = char32_t(g.code_point);
      if (font::canonical_combining_class(c) == 0) continue;
      auto it = std::find(chars.begin(), chars.end(), c);
      if (it == chars.end()) continue;
      chars.erase(it);
      is_mark[j - k] = 1;
      if (g.glyph_id != 0 && !in_map(g.glyph_id)) {
        piece.clear();
        core::append_utf8_raw(piece, c);
        give(g.glyph_id, piece);
      }
    }
    // The cluster's text, for its glyphs that have none yet (mostly none
    // past a run's first words: the text is then not built).
    bool wanted = false;
    for (size_t j = k; j < end_k && !wanted; ++j) {
      const uint16_t id = glyphs[order[j]].glyph_id;
      wanted = !is_mark[j - k] && id != 0 && !in_map(id);
    }
    if (wanted && !chars.empty()) {
      piece.clear();
      for (char32_t c : chars) core::append_utf8_raw(piece, c);
      for (size_t j = k; j < end_k; ++j) {
        const uint16_t id = glyphs[order[j]].glyph_id;
        if (!is_mark[j - k] && id != 0 && !in_map(id)) give(id, piece);
      }
    }
    k = end_k;
  }
  // A run of very many glyphs does not leave its lists with the thread.
  if (order.capacity() > 65536) scratch = RunScratch();
  return true;
}

}  // namespace

std::optional<ShapedRun> shape_text_run_glyphs(font::Bytes face, std::string_view text,
                                               const font::ShapeCache* plans) {
  std::string tj;
  auto glyphs = std::make_shared<std::vector<font::ShapedGlyph>>();
  auto nominal = std::make_shared<std::vector<int32_t>>();
  auto map = std::make_shared<std::map<uint16_t, std::string>>();
  uint16_t units_per_em = 1;
  if (!shape_run(
          face, text, plans, tj, *glyphs, units_per_em, nominal.get(), [](uint16_t) { return false; },
          [&](uint16_t id, std::string_view t) { map->emplace(id, std::string(t)); }))
    return std::nullopt;
  ShapedRun run;
  run.tj = std::make_shared<const std::string>(std::move(tj));
  run.glyph_map = std::move(map);
  run.glyphs = std::move(glyphs);
  run.nominal_advances = std::move(nominal);
  run.units_per_em = units_per_em;
  run.origin = ShapedRunOrigin::Shaped;
  return run;
}

void record_page_font_use(PdfWriter& w, std::string_view family) {
  // The fonts per document feed the font usage line of the log alone.
  if (!w.jit_log) return;
  // Documents come in order: the current one is nearly always the last
  // entry, and a family already there costs no node.
  auto& documents = w.document_fonts;
  auto it = documents.empty() || std::prev(documents.end())->first != w.document_index
                ? documents.try_emplace(w.document_index).first
                : std::prev(documents.end());
  std::string name(family);
  if (!it->second.contains(name)) it->second.insert(std::move(name));
}

PdfResult<> resolve_text_font(PdfWriter& w, std::string_view requested) {
  const font::FontRegistry* registry = w.registry.get();
  const std::string first = lookup_font_by_family(registry, requested);
  const std::string family = lookup_font_by_family(registry, first);
  const std::string key = pdf_font_family_key(family);
  if (w.fonts_used.contains(key)) {
    record_page_font_use(w, family);
    return Unit{};
  }
  std::string resource_name = "F" + std::to_string(w.font_counter);
  add_saturating(w.font_counter, 1);

  const PdfProfile profile = w.options.profile;
  const font::FontFace* face = registry ? registry->find_face(family) : nullptr;
  PdfFontKind kind = PdfFontKind::Standard;
  if (profile == PdfProfile::None || profile == PdfProfile::Tagged) {
    if (!font::is_base14_font_name(family) && w.options.glyph_fonts && face) kind = PdfFontKind::Composite;
  } else {
    const std::string pname(core::pdf_profile_info(profile).name);
    if (!registry) return invalid_input(pname + " requires a font registry for embedded font resolution");
    if (!face)
      return invalid_input(pname + " requires embedded fonts; unresolved font '" + first +
                           "'. register an embeddable font asset.");
    kind = w.options.glyph_fonts ? PdfFontKind::Composite : PdfFontKind::SimpleTrueType;
  }
  const uint64_t count = kind == PdfFontKind::Standard ? 1 : kind == PdfFontKind::SimpleTrueType ? 3 : 5;
  PdfFontResource r;
  r.family_name = family;
  r.resource_name = std::move(resource_name);
  r.first_object_id = reserve_object_ids(w, count);
  r.kind = kind;
  r.glyph_codes = kind == PdfFontKind::Composite;
  if (r.glyph_codes) r.face_data = face->data;
  w.fonts_used.emplace(key, std::move(r));
  record_page_font_use(w, family);
  return Unit{};
}

namespace {

void winansi_diagnostics(PdfWriter& w, std::string_view font_name, std::string_view text, const WinAnsiLiteral& lit,
                         bool plain) {
  if (!w.jit_log || (lit.replaced == 0 && lit.fallbacks == 0)) return;
  const std::string font = "\"" + diag::write_json_string(font_name) + "\"";
  const std::string sample = "\"" + diag::write_json_string(truncate_with_ellipsis(text, 80)) + "\"";
  if (lit.replaced) {
    w.jit_log->write_line("{\"type\":\"pdf.winansi.lossy\",\"font\":" + font +
                          ",\"replaced\":" + std::to_string(lit.replaced) + ",\"sample\":" + sample + "}");
    w.jit_log->add_count("pdf.winansi.lossy", lit.replaced);
  }
  if (lit.fallbacks) {
    const std::string n = std::to_string(lit.fallbacks);
    w.jit_log->write_line("{\"type\":\"pdf.winansi.fallback\",\"font\":" + font + ",\"fallbacks\":" + n +
                          ",\"sample\":" + sample + "}");
    w.jit_log->add_count("pdf.winansi.fallback", lit.fallbacks);
    if (plain) {
      w.jit_log->write_line("{\"type\":\"jit.known_loss\",\"code\":\"FONT_FALLBACK_USED\",\"font\":" + font +
                            ",\"fallbacks\":" + n + ",\"sample\":" + sample + "}");
      w.jit_log->add_count("jit.known_loss.font_fallback_used", lit.fallbacks);
    }
  }
}

void add_glyph_map(PdfFontResource& r, const ShapedRun& run) {
  run.for_each_glyph_text([&](uint16_t g, std::string_view t) {
    if (g != 0) r.used_glyphs.try_emplace(g, t);
  });
}

}  // namespace

PdfResult<bool> emit_text_operators(PdfWriter& w, std::string& out, std::string_view font_name, Pt font_size,
                                    Pt content_height, const TextPlacement& placement, Pt x, std::string_view text,
                                    const ShapedRun* shaped_run, OpenTextObject* object) {
  const font::FontRegistry* registry = w.registry.get();
  PdfWriter::TextFontMemo* found = nullptr;
  for (PdfWriter::TextFontMemo& m : w.text_font_memos)
    if (m.page == w.current_page_index && m.registry == registry && m.requested == font_name) {
      found = &m;
      break;
    }
  if (!found) {
    found = &w.text_font_memos[w.text_font_memo_next];
    w.text_font_memo_next = uint8_t((w.text_font_memo_next + 1) % w.text_font_memos.size());
    // Marked unused until filled, should resolving fail.
    found->page = UINT64_MAX;
  }
  PdfWriter::TextFontMemo& memo = *found;
  if (memo.page != w.current_page_index || memo.registry != registry || memo.requested != font_name) {
    MQ_TRY(Unit resolved, resolve_text_font(w, font_name));
    (void)resolved;
    memo.family = lookup_font_by_family(registry, font_name);
    memo.key = pdf_font_family_key(memo.family);
    memo.requested.assign(font_name);
    memo.registry = registry;
    memo.page = w.current_page_index;
    auto it = w.fonts_used.find(memo.key);
    memo.font = it == w.fonts_used.end() ? nullptr : &it->second;
  }
  const std::string& family = memo.family;
  const std::string& key = memo.key;
  if (!memo.font) return false;
  PdfFontResource& font = *memo.font;

  const bool keep_open = object && !placement.transformed;
  const int64_t size_milli = font_size.to_milli();
  const int64_t y_milli = content_height.to_milli() - placement.y.to_milli() - size_milli;
  bool continued = keep_open && object->open;
  // A new baseline starts a new object: one text object per line, so that
  // readers that separate text at object ends still see the line breaks.
  if (continued && object->y_milli != y_milli) {
    out += "ET\n";
    object->open = false;
    continued = false;
  }
  if (!continued) out += "BT\n";
  if (!continued || object->font != &font || object->size_milli != size_milli) {
    out.push_back('/');
    out += font.resource_name;
    out.push_back(' ');
    append_pdf_length(out, font_size);
    out += " Tf\n";
  }
  if (!placement.transformed) {
    // Within an open object a string is moved from the previous one's start
    // along the shared baseline: the difference of two positions on the
    // thousandths grid is exact, and the relative step repeats wherever the
    // same words do, which deflate turns into matches.
    const int64_t x_milli = x.to_milli();
    if (continued) {
      append_pdf_milli(out, x_milli - object->x_milli);
      out += " 0 Td\n";
    } else {
      append_pdf_milli(out, x_milli);
      out.push_back(' ');
      append_pdf_milli(out, y_milli);
      out += " Td\n";
    }
    if (keep_open) *object = OpenTextObject{true, &font, size_milli, y_milli, x_milli};
  } else {
    for (float m : {placement.m00, placement.m01, placement.m10, placement.m11}) {
      append_pdf_real6(out, m);
      out.push_back(' ');
    }
    append_pdf_length(out, x);
    out.push_back(' ');
    append_pdf_length(out, placement.y);
    out += " Tm\n";
  }

  bool shown = false;
  if (font.glyph_codes && shaped_run && shaped_run->tj) {
    add_glyph_map(font, *shaped_run);
    out += *shaped_run->tj;
    shown = true;
  } else if (font.glyph_codes && w.options.text_shaping) {
    // The key is built in a buffer of the thread's: a hit, which most
    // strings of a document are, then allocates nothing. Its family and size
    // part stays from the string before when they are the same (the words of
    // a run), and only the text is replaced.
    struct KeyBuffer {
      std::string key, family;
      int64_t size_milli = 0;
      size_t prefix = 0;  // 0: no part kept
    };
    thread_local KeyBuffer buffer;
    std::string& cache_key = buffer.key;
    if (buffer.prefix != 0 && buffer.size_milli == size_milli && buffer.family == key) {
      cache_key.resize(buffer.prefix);
      cache_key += text;
    } else {
      cache_key.clear();
      append_shaped_run_cache_key(cache_key, key, font_size, std::string_view());
      buffer.prefix = cache_key.size();
      buffer.family.assign(key);
      buffer.size_milli = size_milli;
      cache_key += text;
    }
    if (const std::string* hit = w.shaped_runs.find(cache_key)) {
      out += *hit;
      shown = true;
    } else if (font.face_data) {
      // The line is built in a buffer of the thread's, and the glyphs' texts
      // go straight to the font (those it holds already are not built).
      thread_local std::string tj;
      std::vector<font::ShapedGlyph> glyphs;
      uint16_t units_per_em = 1;
      if (shape_run(
              *font.face_data, text, registry ? registry->shape_cache(font.face_data) : nullptr, tj, glyphs,
              units_per_em, nullptr, [&](uint16_t id) { return font.used_glyphs.contains(id); },
              [&](uint16_t id, std::string_view t) { font.used_glyphs.try_emplace(id, t); }, w.shape_memo.get())) {
        out += tj;
        w.shaped_runs.insert(cache_key, tj);
        shown = true;
      }
      if (tj.capacity() > 65536) std::string().swap(tj);
    }
  }
  if (!shown && font.glyph_codes) {
    out += encode_glyph_hex_string(registry, family, &font.used_glyphs, text);
    out += " Tj\n";
  } else if (!shown) {
    const WinAnsiLiteral lit = encode_winansi_literal(text);
    out.push_back('(');
    out += lit.body;
    out += ") Tj\n";
    winansi_diagnostics(w, font_name, text, lit, !placement.transformed);
  }
  if (!keep_open) out += "ET\n";
  return true;
}

namespace {

void append_memo_key(std::string& key, const void* face, std::string_view text) {
  const auto address = reinterpret_cast<uintptr_t>(face);
  key.append(reinterpret_cast<const char*>(&address), sizeof address);
  key += text;
}

}  // namespace

bool ShapeMemo::Batch::holds(const void* face, std::string_view text) {
  key_.clear();
  append_memo_key(key_, face, text);
  return entries_.contains(key_);
}

void ShapeMemo::Batch::add(font::ShapedText shaped) { entries_.try_emplace(key_, std::move(shaped)); }

void ShapeMemo::put(Batch& batch) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [key, shaped] : batch.entries_) {
      if (entries_.size() >= kMaxEntries) break;
      entries_.try_emplace(key, std::move(shaped));
    }
  }
  batch.entries_.clear();
}

std::optional<font::ShapedText> ShapeMemo::take(const void* face, std::string_view text) {
  thread_local std::string key;
  key.clear();
  append_memo_key(key, face, text);
  std::lock_guard<std::mutex> hold(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  std::optional<font::ShapedText> taken(std::move(it->second));
  entries_.erase(it);
  return taken;
}

void preshape_document_strings(ShapeMemo& memo, const font::FontRegistry& registry, const canvas::Document& document) {
  std::vector<canvas::Command> scratch;
  ShapeMemo::Batch shaped_texts;
  // The face of the last font name set, as the writer resolves it.
  std::string font_name;
  std::shared_ptr<const std::vector<uint8_t>> face;
  bool resolved = true;
  for (const canvas::Page& page : document.pages) {
    // Each page's content starts without a font.
    font_name.clear();
    face = nullptr;
    resolved = true;
    for (const canvas::Command& c : canvas::page_commands(page, scratch)) {
      std::string_view text;
      if (const auto* set = c.get_if<canvas::cmd::SetFontName>()) {
        if (set->name != font_name) {
          font_name = set->name;
          resolved = false;
        }
        continue;
      }
      if (const auto* d = c.get_if<canvas::cmd::DrawString>())
        text = d->text;
      else if (const auto* t = c.get_if<canvas::cmd::DrawStringTransformed>())
        text = t->text;
      else
        continue;
      if (!resolved) {
        resolved = true;
        const std::string family = lookup_font_by_family(&registry, lookup_font_by_family(&registry, font_name));
        const font::FontFace* found = font::is_base14_font_name(family) ? nullptr : registry.find_face(family);
        face = found ? found->data : nullptr;
      }
      if (!face || text.empty() || shaped_texts.holds(face->data(), text)) continue;
      if (auto shaped = font::shape_text(*face, text, registry.shape_cache(face)))
        shaped_texts.add(std::move(*shaped));
    }
  }
  memo.put(shaped_texts);
}

}  // namespace miraloten::pdf
