/*
 * Turns the font tables gathered while pages were drawn into PDF objects. write_font_objects is
 * the entry point: it logs usage, sends each resource to the writer for its kind, then hands over
 * to the Type3 fonts. Objects land on ids reserved earlier, counted from first_object_id, because
 * other objects may refer to them before they are written; further objects take fresh ids from the
 * writer. The public text helpers build dictionaries as strings, and the writers combine them with
 * programs and widths from the registry. The Type3 writer also reads the composite fonts' recorded
 * glyph texts, so both kinds of font yield the same text.
 */
#include "pdf/fonts/fonts.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/text_tools.h"
#include "diag/json_string.h"
#include "font/faces/base14.h"
#include "font/sfnt/metrics.h"
#include "font/shaping/unshaped_text.h"
#include "font/sfnt/sfnt.h"
#include "pdf/fonts/cmaps.h"
#include "pdf/writer/format.h"
#include "pdf/fonts/glyph_program.h"
#include "pdf/fonts/text.h"

namespace miraloten::pdf {

namespace {

// A view, not a copy: the text must live until the write call returns. Temporaries passed in the
// same expression do.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One number of the writer's sequence, outside the reserved blocks.
uint64_t take_object_id(PdfWriter& w) { return reserve_object_ids(w, 1); }

// ---- standard, simple and composite fonts ----

// The standard font of an entry whose family no face was registered for.
// Text in a standard-14 family was measured with that font's widths; any
// other family was measured at 0.6 em per character, which is Courier.
std::string standard_base_font(std::string_view family) {
  // The sanitised name is used as it stands, so a style in the family name stays part of
  // /BaseFont.
  if (font::is_base14_font_name(family)) return sanitize_pdf_font_name(family);
  return "Courier";
}

// The built-in widths of a standard font over its WinAnsi codes, the same
// widths text layout measured with; empty for a family that is no standard
// font (drawn in Courier, measured at 0.6 em). Made once per standard font
// for the process.
std::string standard_font_widths(std::string_view family) {
  // A function-local static is built on first use, and the language guards that against concurrent
  // callers. Slots follow kBase14FontNames, the order the index from base14_family_index is used
  // with below.
  static const std::array<std::string, 14> table = [] {
    std::array<std::string, 14> t;
    const auto& winansi = font::pdf_base_encoding_tables()[size_t(font::PdfBaseEncoding::WinAnsiEncoding)];
    for (size_t i = 0; i < t.size(); ++i) {
      const auto metrics = font::base14_font_metrics(font::kBase14FontNames[i]);
      // The slot stays empty, and the font dictionary then simply carries no /Widths.
      if (!metrics) continue;
      // Codes whose character has no metric get the width of '?', the character
      // encode_winansi_literal writes for text it cannot encode; 0 if even that is unknown.
      const uint16_t unknown = metrics->width_of_char('?').value_or(0);
      std::string out = " /FirstChar 32 /LastChar 255 /Widths [";
      // Codes 32 to 255 give 224 entries, which must agree with /FirstChar and /LastChar above.
      // The leading space in the text lets the caller append it directly after /WinAnsiEncoding.
      for (size_t code = 32; code < 256; ++code) {
        if (code > 32) out += ' ';
        out += std::to_string(metrics->width_of_char(winansi[code]).value_or(unknown));
      }
      t[i] = out + "]";
    }
    return t;
  }();
  const auto index = font::base14_family_index(family);
  return index ? table[*index] : std::string();
}

// Three outcomes: a family without a registered face becomes a bare Type1 dictionary, with
// built-in widths if it is a standard font and as Courier without widths if not; a registered face
// gets its own widths and a descriptor. The font dictionary lands on first_object_id each time.
PdfResult<> write_standard_font(PdfWriter& w, const PdfFontResource& f) {
  const font::FontFace* face = w.registry ? w.registry->find_face(f.family_name) : nullptr;
  if (!face) {
    return write_dictionary_object(w, f.first_object_id,
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /" + standard_base_font(f.family_name) +
                                       " /Encoding /WinAnsiEncoding" + standard_font_widths(f.family_name) + " >>");
  }
  // A registered face that is not embedded: its widths and a descriptor
  // without a font file, so that viewers keep the widths layout measured.
  const std::string name = sanitize_pdf_font_name(f.family_name);
  // A standard font reserves a single id, for its dictionary, so the descriptor needs one of its
  // own.
  const uint64_t descriptor = take_object_id(w);
  // The empty file key leaves out the font file entry, so the program id 0 is never written.
  MQ_TRY(Unit d, write_dictionary_object(w, descriptor, font_descriptor_text(*face, name, "", 0)));
  (void)d;
  return write_dictionary_object(w, f.first_object_id, write_simple_font_dict(*face, descriptor, name));
}

// Gives the face, or null with `error` set to NotFound; on success `error` is left alone.
// w.registry must not be null, which write_font_objects ensures by skipping embedded kinds when
// there is no registry.
const font::FontFace* require_face(const PdfWriter& w, const PdfFontResource& f, PdfResult<>& error) {
  const font::FontFace* face = w.registry->find_face(f.family_name);
  if (!face) error = err(PdfError{PdfErrorKind::NotFound, "font not found in registry: " + f.family_name});
  return face;
}

// Fills the three ids reserved for this kind: the program at b, the descriptor at b + 1 and the
// font dictionary at b + 2.
PdfResult<> write_simple_truetype_font(PdfWriter& w, const PdfFontResource& f) {
  PdfResult<> missing = Unit{};
  const font::FontFace* face = require_face(w, f, missing);
  if (!face) return missing;
  // The subset takes the face's whole list of simple-font glyphs rather than used_glyphs. Glyph 0
  // is left out of the request.
  std::set<uint16_t> glyphs;
  for (uint16_t g : face->metrics.glyph_ids)
    if (g != 0) glyphs.insert(g);
  const uint64_t b = f.first_object_id;
  // An empty result means no subset could be made; the whole face is then embedded under its
  // untagged name.
  auto subset = w.registry->embed_font_subset(face->name, glyphs);
  const std::string name = subset_font_name(*face, subset ? std::optional<std::string_view>(subset->subset_tag)
                                                          : std::nullopt);
  // The compressed form is only offered here; write_font_program_stream decides whether it is
  // worth using.
  if (subset) {
    std::optional<std::span<const uint8_t>> deflated;
    if (subset->compressed) deflated = std::span<const uint8_t>(*subset->compressed);
    MQ_TRY(Unit p, write_font_program_stream(w, b, subset->program, deflated, face->has_cff, face->data->size(), true,
                                             subset->glyph_count));
    (void)p;
  } else {
    // With `subset` false the stream is written undeflated and the subset counters stay as they
    // are.
    MQ_TRY(Unit p, write_font_program_stream(w, b, *face->data, std::nullopt, face->has_cff, face->data->size(),
                                             false, 0));
    (void)p;
  }
  MQ_TRY(Unit d, write_dictionary_object(
                     w, b + 1, font_descriptor_text(*face, name, face->has_cff ? "FontFile3" : "FontFile2", b)));
  (void)d;
  return write_dictionary_object(w, b + 2, write_simple_font_dict(*face, b + 1, name));
}

// numGlyphs of a program's 'maxp'; 0 when the table is missing or short.
std::optional<uint32_t> program_glyph_count(std::span<const uint8_t> program) {
  auto tables = font::parse_sfnt_table_directory(font::Bytes(program.data(), program.size()), 0);
  if (!tables.ok()) return std::nullopt;
  auto maxp = font::find_sfnt_table(*tables, font::sfnt_tag("maxp"));
  if (!maxp || maxp->size() < 6) return 0u;
  // The count is big-endian in bytes 4 and 5, after the 4-byte version: 0x01 0x2C gives 300.
  return uint32_t((*maxp)[4]) << 8 | uint32_t((*maxp)[5]);
}

// Fills five reserved ids: program b, descriptor b + 1, CIDFont b + 2, ToUnicode b + 3 and the
// Type0 font b + 4. A CIDSet and the encoding CMap of a CFF subset take fresh ids. Strings in the
// pages hold the face's original glyph ids as two-byte codes, so whatever is keyed by code uses
// those ids, while /W is keyed by CID.
PdfResult<> write_composite_font(PdfWriter& w, const PdfFontResource& f) {
  PdfResult<> missing = Unit{};
  const font::FontFace* face = require_face(w, f, missing);
  if (!face) return missing;
  const uint64_t b = f.first_object_id;
  const font::FontRegistry& registry = *w.registry;

  // A copy, because a font that was set but recorded no glyphs gets the space glyph below, to give
  // the subset something to hold. It stays empty if the face has no space.
  std::map<uint16_t, std::string> used = f.used_glyphs;
  if (used.empty())
    if (uint16_t space = registry.glyph_id_for_char(face->name, 0x20); space != 0) used.emplace(space, " ");
  std::set<uint16_t> glyphs;
  // The map is in key order, so the end hint makes each insertion cheap.
  for (const auto& entry : used) glyphs.insert(glyphs.end(), entry.first);

  // The first kind of subset is tried, then the CFF one; if both fail the whole face is embedded.
  // `tag`, `program` and `deflated` are only views into `tt`, `cff` or the face, so those owners
  // must stay in scope until the program stream is written.
  auto tt = registry.embed_font_subset(face->name, glyphs);
  std::shared_ptr<const font::CffSubsetFontProgram> cff;
  if (!tt) cff = registry.embed_font_program(face->name, glyphs);
  std::optional<std::string_view> tag;
  std::span<const uint8_t> program(*face->data);
  std::optional<std::span<const uint8_t>> deflated;
  uint64_t subset_glyphs = 0;
  if (tt) {
    tag = tt->subset_tag;
    program = tt->program;
    if (tt->compressed) deflated = std::span<const uint8_t>(*tt->compressed);
    subset_glyphs = tt->glyph_count;
  } else if (cff) {
    tag = cff->subset_tag;
    program = cff->program;
    if (cff->compressed) deflated = std::span<const uint8_t>(*cff->compressed);
    subset_glyphs = cff->glyph_count;
  }
  const bool subset = tt || cff;
  const std::string name = subset_font_name(*face, tag);
  std::string descriptor = font_descriptor_text(*face, name, face->has_cff ? "FontFile3" : "FontFile2", b);

  const PdfProfile profile = w.options.profile;
  // The CIDSet is written for PDF/A-1 subsets alone, and lists every CID from 0 to the program's
  // glyph count less one. The CFF subset knows its count; for the other kind it is read back from
  // the program's 'maxp'.
  if (subset && (profile == PdfProfile::Pdfa1a || profile == PdfProfile::Pdfa1b)) {
    std::optional<uint32_t> count = cff ? std::optional<uint32_t>(cff->glyph_count) : program_glyph_count(program);
    // Without a count no correct CIDSet can be written, so the export fails here, before the
    // program and descriptor are written.
    if (!count || *count == 0)
      return err(PdfError{PdfErrorKind::InvalidData, "PDF/A-1 subset font has no readable CID namespace"});
    const uint64_t cid_set = take_object_id(w);
    MQ_TRY(Unit c, write_indirect_object(w, cid_set, "", cid_set_bytes(*count)));
    (void)c;
    std::string entry = "/CIDSet ";
    append_object_ref(entry, cid_set);
    entry += ' ';
    // font_descriptor_text ends in " >>", so inserting two characters before the end puts the
    // entry inside the dictionary. The space at the entry's end keeps it apart from the ">>".
    descriptor.insert(descriptor.size() - 2, entry);
  }
  MQ_TRY(Unit p, write_font_program_stream(w, b, program, deflated, face->has_cff, face->data->size(), subset,
                                           subset_glyphs));
  MQ_TRY(Unit d, write_dictionary_object(w, b + 1, descriptor));
  (void)p, (void)d;

  // Widths: one entry per glyph, never merged into ranges. The directory
  // is read once for all of them.
  std::string widths;
  // Walks the original glyph ids, since advances are looked up in the full face and not in the
  // subset.
  if (!glyphs.empty()) {
    const font::SfntDirectory* tables = face->directory();
    const uint16_t units = tables ? font::units_per_em_of(*tables) : 1000;
    // Stands in for a glyph whose advance cannot be read: the face's first simple-font width,
    // already in 1/1000 em.
    const std::string missing_width = std::to_string(face->metrics.widths_1000[0]);
    widths.reserve(6 + glyphs.size() * 16);
    widths += "/W [";
    bool first = true;
    std::optional<font::HmtxAdvances> advances;
    if (tables) advances.emplace(*tables);
    for (uint16_t g : glyphs) {
      const std::optional<uint16_t> advance = advances ? advances->read(g) : std::nullopt;
      // A CFF subset renumbers its glyphs, and /W must name the new number. If glyph 500 became
      // CID 3, the entry starts with 3 although its advance was read for 500. Otherwise the CID is
      // the glyph id.
      uint16_t cid = g;
      if (cff)
        if (auto it = cff->glyph_map.find(g); it != cff->glyph_map.end()) cid = it->second;
      if (!first) widths += ' ';
      first = false;
      widths += std::to_string(cid);
      widths += " [";
      // A mark's zero advance is its width too, the one it was measured with.
      widths += advance ? composite_glyph_width(*advance, units) : missing_width;
      widths += ']';
    }
    widths += ']';
  }
  // A character the face lacks is drawn as glyph 0 with that glyph's
  // advance, the one measurement gave it.
  if (const font::SfntDirectory* tables = face->directory()) {
    if (!widths.empty()) widths += ' ';
    widths += "/DW ";
    widths += composite_glyph_width(font::glyph_advance_units(*tables, 0), font::units_per_em_of(*tables));
  }

  // Identity-H takes each two-byte code as the CID itself, which holds while glyph ids are
  // unchanged. A CFF subset needs its own CMap from the original ids in the page strings to the
  // new CIDs.
  std::string encoding = "/Identity-H";
  if (cff) {
    const uint64_t cmap = take_object_id(w);
    MQ_TRY(Unit e, write_indirect_object(w, cmap, "", bytes_of(write_cff_subset_cmap(cff->glyph_map))));
    (void)e;
    encoding.clear();
    append_object_ref(encoding, cmap);
  }

  std::string cid_font = "<< /Type /Font /Subtype /";
  cid_font += face->has_cff ? "CIDFontType0" : "CIDFontType2";
  cid_font += " /BaseFont /" + name +
              " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
  append_object_ref(cid_font, b + 1);
  cid_font += ' ';
  cid_font += widths;
  cid_font += ' ';
  // The map from CIDs to glyphs belongs to CIDFontType2 only. Identity fits because the CIDs
  // written above are the program's own glyph ids.
  if (!face->has_cff) cid_font += "/CIDToGIDMap /Identity";
  cid_font += " >>";
  MQ_TRY(Unit c, write_dictionary_object(w, b + 2, cid_font));
  // Keyed by the original glyph ids even for a CFF subset, because ToUnicode maps the codes in the
  // strings and not the CIDs.
  MQ_TRY(Unit u, write_indirect_object(w, b + 3, "", bytes_of(write_identity_to_unicode_cmap(used))));
  (void)c, (void)u;

  std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding " + encoding +
                      " /DescendantFonts [";
  append_object_ref(type0, b + 2);
  type0 += "] /ToUnicode ";
  append_object_ref(type0, b + 3);
  type0 += " >>";
  return write_dictionary_object(w, b + 4, type0);
}

// ---- Type3 fonts ----

// The character of each wanted glyph from the face's Unicode cmap: the
// lowest code point (Basic Multilingual Plane, then plane 1) that maps to
// it, for glyphs no composite font recorded text for.
std::map<uint16_t, std::string> cmap_text_of_glyphs(const font::FontFace& face, std::set<uint16_t> wanted) {
  std::map<uint16_t, std::string> out;
  const font::SfntDirectory* tables = face.directory();
  if (!tables || wanted.empty()) return out;
  std::vector<font::CmapSubtable> unicode;
  for (const font::CmapSubtable& s : font::list_cmap_subtables(*tables))
    if (font::is_unicode_cmap_subtable(s)) unicode.push_back(s);
  if (unicode.empty()) return out;
  // Starts at the space, so control characters never become a glyph's text. A glyph without any
  // mapping makes this run through all of the range, some 131,000 code points.
  for (uint32_t c = 0x20; c <= 0x1FFFF && !wanted.empty(); ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The first subtable with an answer decides for this code point, even if its glyph is not
    // wanted; later subtables are asked only where earlier ones have none.
    for (const font::CmapSubtable& s : unicode) {
      auto g = font::lookup_cmap(s.bytes, c);
      if (!g) continue;
      if (wanted.erase(*g)) {
        std::string text;
        core::append_utf8_raw(text, char32_t(c));
        out.emplace(*g, std::move(text));
      }
      break;
    }
  }
  return out;
}

// A valid font that draws nothing, written when there are no glyphs or none has an outline, so
// that the reserved id still names an object. The one width matches /FirstChar 0 and /LastChar 0.
// The negative y scale in /FontMatrix goes with outlines whose y axis points down.
constexpr std::string_view kEmptyType3 =
    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 -0.001 0 0] /CharProcs << >> "
    "/Encoding << /Type /Encoding /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] /Resources << >> >>";

// Needs a registry and a non-empty glyph set; write_type3_fonts checks both. Outlines are turned
// into procedures first, because only then is it known how many object ids to reserve.
PdfResult<> write_type3_font(PdfWriter& w, const PdfType3Font& t3, const std::map<std::string, PdfFontResource>& fonts) {
  const font::FontRegistry& registry = *w.registry;
  const PdfFontResource* source = nullptr;
  // Null when the family has no entry of its own; the texts then all come from the face's cmap.
  if (auto it = fonts.find(pdf_font_family_key(t3.family_name)); it != fonts.end()) source = &it->second;

  struct Record {
    Type3GlyphProcedure procedure;
    uint16_t glyph;
  };
  std::vector<Record> records;
  records.reserve(t3.glyphs.size());
  // Glyphs without an outline are dropped here and get neither a code nor a procedure.
  for (uint16_t g : t3.glyphs)
    if (auto outline = registry.glyph_outline(t3.family_name, g))
      records.push_back(Record{type3_glyph_procedure(*outline, t3.stroke_width), g});
  if (records.empty()) return write_dictionary_object(w, t3.first_object_id, kEmptyType3);

  // One unbroken block: .notdef first, then procedure i at notdef + 1 + i. With three glyphs and
  // notdef at 40, the procedures are 41 to 43.
  const uint64_t notdef = reserve_object_ids(w, records.size() + 1);
  MQ_TRY(Unit n, write_indirect_object(w, notdef, "", bytes_of("0 0 d0\n")));
  (void)n;
  std::string char_procs = "/.notdef ";
  append_object_ref(char_procs, notdef);
  std::string differences;
  std::map<uint8_t, float> advances;
  // Starting from NaN lets the first real value win in fmin and fmax; starting from 0 would
  // stretch every box to the origin.
  float box[4] = {NAN, NAN, NAN, NAN};
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    MQ_TRY(Unit p, write_indirect_object(w, notdef + 1 + i, "", bytes_of(r.procedure.text)));
    (void)p;
    // The code is the low byte of the glyph id, so the glyphs of one font must differ in that
    // byte. Glyph 0x0141 gets code 65 and the name g0141, whose four hex digits keep the whole id.
    const uint8_t code = uint8_t(r.glyph & 0xFF);
    std::string name = "g";
    for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(r.glyph >> shift) & 15];
    char_procs += " /" + name + ' ';
    append_object_ref(char_procs, notdef + 1 + i);
    if (!differences.empty()) differences += ' ';
    // Each name is preceded by its own code, so gaps between codes need no filler.
    differences += std::to_string(code) + " /" + name;
    advances[code] = r.procedure.advance;
    // fmin/fmax skip NaN: a box value that is not a number leaves the font box as it was.
    box[0] = std::fmin(box[0], r.procedure.box[0]);
    box[1] = std::fmin(box[1], r.procedure.box[1]);
    box[2] = std::fmax(box[2], r.procedure.box[2]);
    box[3] = std::fmax(box[3], r.procedure.box[3]);
  }
  // The map is sorted and holds at least one code, as an empty record list returned early.
  const uint8_t first_char = advances.begin()->first, last_char = advances.rbegin()->first;
  std::vector<std::string> widths;
  // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and never pass
  // a last code of 255. Codes 65 and 68 alone give four widths, with 0 for 66 and 67.
  for (unsigned code = first_char; code <= last_char; ++code) push_type3_width(widths, advances, uint8_t(code));

  // Text of each code: the family's composite font where it recorded the
  // glyph, else the face's cmap.
  std::map<uint8_t, std::string> text;
  // Recorded text is preferred because shaping may have given a glyph the text of a whole cluster,
  // such as a ligature's letters, which a cmap lookup by single characters cannot supply.
  std::set<uint16_t> without_text;
  for (const Record& r : records) {
    if (source)
      if (auto it = source->used_glyphs.find(r.glyph); it != source->used_glyphs.end()) {
        text[uint8_t(r.glyph & 0xFF)] = it->second;
        continue;
      }
    without_text.insert(r.glyph);
  }
  if (!without_text.empty())
    if (const font::FontFace* face = registry.find_face(t3.family_name))
      for (auto& [g, t] : cmap_text_of_glyphs(*face, without_text)) text[uint8_t(g & 0xFF)] = std::move(t);
  std::string to_unicode;
  // If no glyph has any text, the /ToUnicode entry is left out altogether.
  if (!text.empty()) {
    const uint64_t cmap = take_object_id(w);
    MQ_TRY(Unit c, write_indirect_object(w, cmap, "", bytes_of(write_to_unicode_cmap(text))));
    (void)c;
    to_unicode = " /ToUnicode ";
    append_object_ref(to_unicode, cmap);
  }

  std::string dict = "<< /Type /Font /Subtype /Type3 /BaseFont /" + sanitize_pdf_font_name(t3.family_name) + "-T3-";
  // The name carries the high byte of the lowest glyph id and the stroke width, which tells apart
  // the Type3 fonts of one family. Glyph 0x0141 with stroke width 20000 gives "-T3-01-B20000".
  const uint16_t lowest = *t3.glyphs.begin();
  dict += kHex[(lowest >> 12) & 15];
  dict += kHex[(lowest >> 8) & 15];
  dict += "-B" + std::to_string(t3.stroke_width) + " /FontBBox [";
  for (int k = 0; k < 4; ++k) {
    if (k) dict += ' ';
    append_pdf_float(dict, box[k], 6);
  }
  dict += "] /FontMatrix [0.001 0 0 -0.001 0 0] /CharProcs << " + char_procs +
          " >> /Encoding << /Type /Encoding /Differences [" + differences + "] >> /FirstChar " +
          std::to_string(first_char) + " /LastChar " + std::to_string(last_char) + " /Widths [";
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) dict += ' ';
    dict += widths[i];
  }
  dict += "] /Resources << >>" + to_unicode + " >>";
  return write_dictionary_object(w, t3.first_object_id, dict);
}

}  // namespace

// Keeps only characters that can stand unescaped in a PDF name: "My Font (UI)" becomes
// "My-Font-UI". It works byte by byte, so every byte of a non-ASCII character is dropped, and
// different families can end up with the same name.
std::string sanitize_pdf_font_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
      out += c;
    else if (c == ' ')
      out += '-';
  }
  return out.empty() ? std::string("Helvetica") : out;
}

// Callers pass one result to both the descriptor and the font dictionary, whose names have to
// agree. The tag itself is not sanitised, only checked for valid UTF-8.
std::string subset_font_name(const font::FontFace& face, std::optional<std::string_view> subset_tag) {
  std::string name = sanitize_pdf_font_name(face.name);
  if (!subset_tag) return name;
  std::string out = core::is_valid_utf8(*subset_tag) ? std::string(*subset_tag) : std::string("AAAAAA");
  out += '+';
  out += name;
  return out;
}

// widths_1000 is written whole, so it must hold exactly one width for each code from first_char to
// last_char.
std::string write_simple_font_dict(const font::FontFace& face, uint64_t descriptor_id, std::string_view base_font) {
  const font::FaceMetrics& m = face.metrics;
  std::string out = "<< /Type /Font /Subtype /";
  out += face.has_cff ? "Type1" : "TrueType";
  out += " /BaseFont /";
  out += base_font;
  out += " /FirstChar " + std::to_string(m.first_char) + " /LastChar " + std::to_string(m.last_char) + " /Widths [";
  for (size_t i = 0; i < m.widths_1000.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(m.widths_1000[i]);
  }
  out += "] /FontDescriptor ";
  append_object_ref(out, descriptor_id);
  // A symbolic face names no encoding, which leaves viewers with the one built into the font.
  if (!m.symbolic) out += " /Encoding /WinAnsiEncoding";
  out += " >>";
  return out;
}

std::string font_descriptor_text(const font::FontFace& face, std::string_view base_font, std::string_view file_key,
                                 uint64_t program_id) {
  const font::FaceMetrics& m = face.metrics;
  // Bit value 4 means symbolic and 32 nonsymbolic, and exactly one of them is set; 1 marks fixed
  // pitch. A fixed-pitch text face therefore gets 33.
  const int flags = (m.symbolic ? 4 : 32) + (m.fixed_pitch ? 1 : 0);
  std::string out = "<< /Type /FontDescriptor /FontName /";
  out += base_font;
  // /MissingWidth takes the first simple-font width, so widths_1000 must not be empty.
  out += " /Flags " + std::to_string(flags) + " /FontBBox [" + std::to_string(m.bbox[0]) + ' ' +
         std::to_string(m.bbox[1]) + ' ' + std::to_string(m.bbox[2]) + ' ' + std::to_string(m.bbox[3]) +
         "] /ItalicAngle " + std::to_string(m.italic_angle) + " /Ascent " + std::to_string(m.ascent) + " /Descent " +
         std::to_string(m.descent) + " /CapHeight " + std::to_string(m.cap_height) + " /StemV " +
         std::to_string(m.stem_v) + " /MissingWidth " + std::to_string(m.widths_1000[0]);
  if (!file_key.empty()) {
    out += " /";
    out += file_key;
    out += ' ';
    append_object_ref(out, program_id);
  }
  // write_composite_font inserts its CIDSet entry two characters before the end, so the text has
  // to keep ending in ">>".
  out += " >>";
  return out;
}

std::string composite_glyph_width(uint16_t advance, uint16_t units_per_em) {
  // The factor 10^8 is 1000 for the 1/1000 em unit times 10^5 for the five decimals. An advance of
  // 1229 at 2048 units per em gives 60009766 after rounding, which is 600.09766. The largest
  // advance, 65535, stays far within 64 bits.
  const uint64_t a = uint64_t(advance) * 100000000ull;
  // Units of 0 would divide by zero, so they count as 1, for which the product needs no division.
  const uint64_t v = units_per_em < 2 ? a : (a + units_per_em / 2) / units_per_em;
  return format_pdf_number(int64_t(v), 5);
}

// The highest bit of the first byte is CID 0. A count of 10 gives the bytes 0xFF and 0xC0, with
// the six unused low bits cleared. A count of 0 gives an empty vector, and the last byte is not
// touched.
std::vector<uint8_t> cid_set_bytes(uint32_t count) {
  std::vector<uint8_t> bits((count + 7) / 8, 0xFF);
  if (count % 8) bits.back() = uint8_t(0xFF << (8 - count % 8));
  return bits;
}

PdfResult<> write_font_program_stream(PdfWriter& w, uint64_t id, std::span<const uint8_t> program,
                                      std::optional<std::span<const uint8_t>> deflated, bool cff,
                                      uint64_t face_data_length, bool subset, uint64_t subset_glyphs) {
  // /Length1 is the length of the program before compression, also when the deflated bytes are
  // written.
  std::string extra = "/Length1 " + std::to_string(program.size());
  if (cff) extra += " /Subtype /OpenType";
  PdfWriterStatistics& s = w.stats;
  // Source bytes count the complete face and subset bytes the program chosen for embedding, even
  // if that is the complete face again. Encoded bytes, added below, are what goes into the stream.
  // The sums saturate instead of wrapping.
  add_saturating(s.font_program_source_bytes, face_data_length);
  add_saturating(s.font_program_subset_bytes, program.size());
  if (subset) {
    add_saturating(s.font_program_subsets, 1);
    add_saturating(s.font_program_subset_glyphs, subset_glyphs);
  }
  if (subset && deflated && deflated->size() < program.size()) {
    extra += " /Filter /FlateDecode";
    add_saturating(s.font_program_encoded_bytes, deflated->size());
    add_saturating(s.font_program_compressed, 1);
    return write_indirect_object(w, id, extra, *deflated);
  }
  add_saturating(s.font_program_encoded_bytes, program.size());
  return write_indirect_object(w, id, extra, program);
}

// The glyph count belongs to the shared font entry, not to the document: two documents using one
// font both show the total of the two. A name without an entry shows 0. The pairs hold views into
// `document_fonts`, which must not change meanwhile.
std::string font_usage_line(const std::map<std::string, PdfFontResource>& fonts,
                            const std::map<uint64_t, std::set<std::string>>& document_fonts) {
  std::string line = "{\"type\":\"jit.fonts\",\"docs\":[";
  bool first_doc = true;
  std::vector<std::pair<std::string_view, size_t>> pairs;
  for (const auto& [doc, names] : document_fonts) {
    pairs.clear();
    for (const std::string& name : names) {
      auto it = fonts.find(pdf_font_family_key(name));
      pairs.emplace_back(name, it == fonts.end() ? 0 : it->second.used_glyphs.size());
    }
    std::sort(pairs.begin(), pairs.end());
    if (!first_doc) line += ',';
    first_doc = false;
    line += "{\"doc_id\":" + std::to_string(doc) + ",\"fonts\":[";
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (i) line += ',';
      line += "{\"name\":\"" + diag::write_json_string(pairs[i].first) + "\",\"glyphs\":" + std::to_string(pairs[i].second) +
              '}';
    }
    line += "]}";
  }
  line += "]}";
  return line;
}

PdfResult<> write_font_objects(PdfWriter& w, const std::map<std::string, PdfFontResource>& fonts,
                               const std::map<Type3FontKey, PdfType3Font>& type3,
                               const std::map<uint64_t, std::set<std::string>>& document_fonts) {
  if (w.jit_log) w.jit_log->write_line(font_usage_line(fonts, document_fonts));
  for (const auto& [key, f] : fonts) {
    // The embedded kinds take their face from the registry without a null check, so they are
    // skipped when there is none.
    if (!w.registry && f.kind != PdfFontKind::Standard) continue;
    switch (f.kind) {
      case PdfFontKind::Standard: {
        MQ_TRY(Unit ok, write_standard_font(w, f));
        (void)ok;
        break;
      }
      case PdfFontKind::SimpleTrueType: {
        MQ_TRY(Unit ok, write_simple_truetype_font(w, f));
        (void)ok;
        break;
      }
      case PdfFontKind::Composite: {
        MQ_TRY(Unit ok, write_composite_font(w, f));
        (void)ok;
        break;
      }
    }
  }
  if (!w.registry) return Unit{};
  return write_type3_fonts(w, type3, fonts);
}

// Puts the d1 operator in front of the path. It declares the advance and the box, and makes the
// glyph take its colour from the text that shows it. The box is written in the order min x, min y,
// max x, max y, and is also returned as numbers for the font's own /FontBBox and /Widths.
Type3GlyphProcedure type3_glyph_procedure(const font::GlyphOutlineResult& outline, uint32_t stroke_width) {
  GlyphProgram program = glyph_outline_program(outline, stroke_width);
  Type3GlyphProcedure r;
  std::copy(std::begin(program.bbox), std::end(program.bbox), r.box);
  r.advance = program.advance;
  append_pdf_float(r.text, r.advance, 6);
  r.text += " 0";
  for (float v : r.box) {
    r.text += ' ';
    append_pdf_float(r.text, v, 6);
  }
  r.text += " d1\n";
  r.text += program.content;
  return r;
}

// Must be called for consecutive codes in rising order, since a viewer finds a width by its
// distance from /FirstChar.
void push_type3_width(std::vector<std::string>& widths, const std::map<uint8_t, float>& advances, uint8_t code) {
  auto it = advances.find(code);
  std::string text;
  if (it == advances.end() || !std::isfinite(it->second))
    text = "0";
  else
    append_pdf_float(text, it->second, 6);
  widths.push_back(std::move(text));
}

PdfResult<> write_type3_fonts(PdfWriter& w, const std::map<Type3FontKey, PdfType3Font>& type3,
                              const std::map<std::string, PdfFontResource>& fonts) {
  if (!w.registry) return Unit{};
  for (const auto& [key, t3] : type3) {
    // write_type3_font reads the lowest glyph of the set, so an empty set must not reach it.
    if (t3.glyphs.empty()) {
      MQ_TRY(Unit ok, write_dictionary_object(w, t3.first_object_id, kEmptyType3));
      (void)ok;
      continue;
    }
    MQ_TRY(Unit ok, write_type3_font(w, t3, fonts));
    (void)ok;
  }
  return Unit{};
}

}  // namespace miraloten::pdf
