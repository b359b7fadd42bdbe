// Test hooks over the document objects of the PDF writer (fonts, Type3
// fonts, structure tree), for the pdffonts, pdftotext, fontTools, OTS,
// pikepdf and qpdf oracles. A JSON spec names font files, text lines,
// glyph runs and a table; a small stand-in compiler shows them on the pages
// and files the font and structure records the way the page compiler does.
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audit/json.h"
#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "font/faces/base14.h"
#include "hook_json.h"
#include "pdf/content/content.h"
#include "pdf/document/document.h"
#include "pdf/fonts/fonts.h"
#include "pdf/fonts/text.h"
#include "pdf/writer/format.h"
#include "pdf/content/pages.h"
#include "hook_buffers.h"

using namespace miraloten;
using namespace miraloten::pdf;
using audit::JsonValue;

namespace {

// A JSON null counts as a missing key, so the readers below need no separate null test.
const JsonValue* member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = audit::json_object_get(v, key);
  return m && !m->is_null() ? m : nullptr;
}

// Falls back when the key is missing or its value is not text; optional_text keeps that case apart
// from an empty string.
std::string text_of(const JsonValue& v, std::string_view key, std::string fallback = "") {
  const JsonValue* m = member(v, key);
  return m && m->as_text() ? *m->as_text() : fallback;
}

std::optional<std::string> optional_text(const JsonValue& v, std::string_view key) {
  const JsonValue* m = member(v, key);
  return m && m->as_text() ? std::optional<std::string>(*m->as_text()) : std::nullopt;
}

constexpr char kHex[] = "0123456789ABCDEF";

// A text line, shown through a font that resolve picks for its family.
struct Line {
  std::string family, text;
};
// Glyph ids of one face, drawn through Type3 fonts without any text behind them.
struct Run {
  std::string family;
  std::vector<uint16_t> glyphs;
};

// Shows the lines and runs on page 0 (tagged: one P per line, one Span per
// run) and, with `table`, a table of a header row and `rows` body rows
// split over every page.
class StandInCompiler : public PageContentCompiler {
 public:
  // write_document fills these fields before the first page is compiled.
  std::vector<Line> lines;
  std::vector<Run> runs;
  bool table = false;
  uint64_t rows = 0;
  std::string error;

  PdfResult<std::vector<uint8_t>> compile_page_stream(PdfWriter& w, std::span<const canvas::Command>,
                                                      uint64_t page_index) override {
    tagged_ = core::pdf_profile_info(w.options.profile).emits_tagged_structure;
    // Marked content ids start again from 0 on each page, as they are unique only within one
    // content stream.
    mcid_ = 0;
    std::string out;
    if (page_index == 0) {
      // Lines and runs share one column that moves down by 30: after two lines at 780 and 750, the
      // first run stands at 720.
      int y = 780;
      for (const Line& l : lines) {
        // A font that cannot be resolved ends the page with its error.
        MQ_TRY(Unit ok, show_line(w, out, l, y, page_index));
        (void)ok;
        y -= 30;
      }
      for (const Run& r : runs) {
        show_run(w, out, r, y, page_index);
        y -= 30;
      }
    }
    if (table) table_part(w, out, page_index);
    return std::vector<uint8_t>(out.begin(), out.end());
  }

 private:
  bool tagged_ = false;
  uint32_t mcid_ = 0;

  // Files a structure element and returns its index, which callers pass as the parent of nested
  // elements; so a parent has to be opened before its children. With content set it also takes the
  // next marked content id and starts the sequence, for example "/P <</MCID 0>> BDC". Untagged
  // output files nothing and returns nullopt.
  std::optional<size_t> open(PdfWriter& w, std::string& out, const char* role, std::optional<size_t> parent,
                             uint64_t page, bool content,
                             std::shared_ptr<const canvas::TableSemanticNode> semantics = nullptr) {
    if (!tagged_) return std::nullopt;
    StructElement e;
    e.role = role;
    e.parent = parent;
    e.page_index = page;
    e.document_key = w.struct_elements_at_start;
    e.table_semantics = std::move(semantics);
    if (content) {
      e.mcid = mcid_++;
      out += "/" + std::string(role) + " <</MCID " + std::to_string(*e.mcid) + ">> BDC\n";
    }
    w.struct_elements.push_back(std::move(e));
    return w.struct_elements.size() - 1;
  }
  // Must be given the same content flag as the matching open, so that BDC and EMC stay paired.
  void close(std::string& out, bool content) {
    if (tagged_ && content) out += "EMC\n";
  }

  // Returns the writer's record for the family, creating it on first use. Its kind decides how
  // show_line must encode the text and how many object ids are set aside.
  PdfResult<PdfFontResource*> resolve(PdfWriter& w, const std::string& family) {
    const std::string key = pdf_font_family_key(family);
    // Noted before the early return below, so a font already in use is still listed for the
    // current document.
    w.document_fonts[w.document_index].insert(family);
    if (auto it = w.fonts_used.find(key); it != w.fonts_used.end()) return &it->second;
    const font::FontFace* face = w.registry ? w.registry->find_face(family) : nullptr;
    const PdfProfile profile = w.options.profile;
    PdfFontKind kind = PdfFontKind::Standard;
    if (profile == PdfProfile::None || profile == PdfProfile::Tagged) {
      // Here a composite font needs three things: a name outside the base 14, glyph fonts switched
      // on and a registered face. Otherwise the standard kind stays.
      if (!font::is_base14_font_name(family) && w.options.glyph_fonts && face) kind = PdfFontKind::Composite;
    } else {
      // The remaining profiles have no standard fallback: a family without a face is an error, and
      // one with a face is embedded as a composite or simple TrueType font.
      if (!face)
        return invalid_input(std::string(core::pdf_profile_info(profile).name) + " requires embedded fonts; unresolved font '" +
                             family + "'. register an embeddable font asset.");
      kind = w.options.glyph_fonts ? PdfFontKind::Composite : PdfFontKind::SimpleTrueType;
    }
    PdfFontResource f;
    f.family_name = face ? face->name : family;
    // The counter belongs to the writer, so names stay distinct across pages.
    f.resource_name = "F" + std::to_string(w.font_counter++);
    f.kind = kind;
    f.glyph_codes = kind == PdfFontKind::Composite;
    // The ids are reserved as one block and only the first is stored. The count has to match the
    // objects written for the kind: 1 for standard, 5 for composite, 3 for simple TrueType.
    f.first_object_id = reserve_object_ids(w, kind == PdfFontKind::Standard ? 1 : kind == PdfFontKind::Composite ? 5 : 3);
    return &w.fonts_used.emplace(key, std::move(f)).first->second;
  }

  // Writes one line as a hex string: four digits per glyph id for composite fonts, two digits per
  // character code for the others.
  PdfResult<> show_line(PdfWriter& w, std::string& out, const Line& l, int y, uint64_t page) {
    MQ_TRY(PdfFontResource * f, resolve(w, l.family));
    const std::optional<size_t> p = open(w, out, "P", std::nullopt, page, true);
    (void)p;
    out += "BT\n/" + f->resource_name + " 14 Tf\n40 " + std::to_string(y) + " Td\n<";
    for (size_t pos = 0; pos < l.text.size();) {
      char32_t c = 0xFFFD;
      // A length of 0 is taken as one byte, so the loop always moves on.
      const size_t len = core::decode_utf8_at(l.text, pos, c);
      const std::string piece = l.text.substr(pos, len ? len : 1);
      pos += len ? len : 1;
      if (f->glyph_codes) {
        // The registry can be used unchecked here, since resolve picks the composite kind only
        // after finding a face in it.
        const uint16_t g = w.registry->glyph_id_for_char(f->family_name, uint32_t(c));
        // try_emplace keeps the first text seen for a glyph; a later character that maps to the
        // same glyph does not replace it.
        f->used_glyphs.try_emplace(g, piece);
        // Emits the four hex digits from the top: glyph 0x01A3 becomes 01A3.
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(g >> shift) & 15];
      } else {
        // Characters above 255 do not fit the one-byte code and become a question mark, 3F; U+00E9
        // becomes E9.
        const uint32_t code = c < 256 ? uint32_t(c) : uint32_t('?');
        out += kHex[code >> 4];
        out += kHex[code & 15];
      }
    }
    out += "> Tj\nET\n";
    close(out, true);
    return Unit{};
  }

  void show_run(PdfWriter& w, std::string& out, const Run& r, int y, uint64_t page) {
    const font::FontFace* face = w.registry ? w.registry->find_face(r.family) : nullptr;
    // A family without a face is skipped before anything is opened, so it leaves no empty element
    // and no error.
    if (!face) return;
    open(w, out, "Span", std::nullopt, page, true);
    int x = 40;
    for (uint16_t g : r.glyphs) {
      // One Type3 font covers 256 glyph ids, as its codes are single bytes. The high byte picks
      // the font and the low byte is the code: glyph 0x0123 is code 23 in font 1.
      Type3FontKey key{pdf_font_family_key(face->name), uint8_t(g >> 8), 0};
      auto it = w.type3_fonts.find(key);
      if (it == w.type3_fonts.end()) {
        PdfType3Font t;
        t.family_name = face->name;
        t.resource_name = "T3F" + std::to_string(w.type3_counter++);
        t.first_object_id = reserve_object_ids(w, 1);
        it = w.type3_fonts.emplace(key, std::move(t)).first;
      }
      // Runs for new and reused fonts alike, so the font record lists each glyph that the page
      // shows.
      it->second.glyphs.insert(g);
      // The -1 in the text matrix flips the glyph's vertical axis.
      out += "BT\n/" + it->second.resource_name + " 14 Tf\n1 0 0 -1 " + std::to_string(x) + " " + std::to_string(y) +
             " Tm\n<";
      out += kHex[(g >> 4) & 15];
      out += kHex[g & 15];
      out += "> Tj\nET\n";
      x += 12;
    }
    close(out, true);
  }

  // One page's part of the table: Table, TBody and its rows again on every
  // page, the header row on page 0 only; body cells name the header cell of
  // their column.
  void table_part(PdfWriter& w, std::string& out, uint64_t page) {
    if (!tagged_) return;
    // All nodes share table key 1; the optional keys tell the table, groups, rows and cells apart.
    auto node = [](uint64_t table, std::optional<uint64_t> cell, std::optional<uint64_t> row,
                   std::optional<uint64_t> group) {
      auto n = std::make_shared<canvas::TableSemanticNode>();
      n->table_key = table;
      n->cell_key = cell;
      n->row_key = row;
      n->group_key = group;
      return n;
    };
    const std::optional<size_t> t = open(w, out, "Table", std::nullopt, page, false, node(1, {}, {}, {}));
    if (page == 0) {
      const std::optional<size_t> head = open(w, out, "THead", t, page, false, node(1, {}, {}, 0));
      const std::optional<size_t> tr = open(w, out, "TR", head, page, false, node(1, {}, 0, 0));
      for (uint64_t c = 0; c < 3; ++c) {
        // The header cells get keys 100, 101 and 102, which the body cells below refer to.
        open(w, out, "TH", tr, page, true, node(1, 100 + c, 0, 0));
        // open has just appended the TH, and the untagged case returned earlier, so back() is that
        // element.
        w.struct_elements.back().scope = "Column";
        out += "0 0 m\n";
        close(out, true);
      }
    }
    const std::optional<size_t> body = open(w, out, "TBody", t, page, false, node(1, {}, {}, 1));
    // Row numbers run on across pages and start at 1, because 0 is the header row. With two rows
    // per page, page 0 has rows 1 and 2 and page 1 has rows 3 and 4.
    for (uint64_t r = page * rows + 1; r <= page * rows + rows; ++r) {
      const std::optional<size_t> tr = open(w, out, "TR", body, page, false, node(1, {}, r, 1));
      for (uint64_t c = 0; c < 3; ++c) {
        // Combines row and column into the cell key: row 3, column 2 gives 32.
        auto cell = node(1, r * 10 + c, r, 1);
        cell->header_cells = std::vector<uint64_t>{100 + c, 999};  // 999: no such header
        open(w, out, "TD", tr, page, true, cell);
        out += "0 0 m\n";
        close(out, true);
      }
    }
  }
};

// The PDF bytes count only while error is empty.
struct Output {
  std::string error;
  std::vector<uint8_t> pdf;
};

Output write_document(const JsonValue& spec) {
  PdfWriterOptions o;
  o.profile = *core::match_pdf_profile(text_of(spec, "profile", "none"));
  o.glyph_fonts = member(spec, "glyph_fonts") && member(spec, "glyph_fonts")->as_bool() &&
                  *member(spec, "glyph_fonts")->as_bool();
  o.compress_streams = true;
  o.title = optional_text(spec, "title");
  o.lang = optional_text(spec, "lang");
  o.document_timestamp = optional_text(spec, "timestamp");
  if (const JsonValue* intent = member(spec, "intent")) {
    OutputIntentSettings s;
    s.icc_profile = from_hex(text_of(*intent, "icc_hex"));
    s.identifier = text_of(*intent, "identifier");
    s.info = optional_text(*intent, "info");
    // An intent must carry "n"; a value that is not an unsigned number gives 3.
    s.n_components = uint8_t(audit::json_as_unsigned(*member(*intent, "n")).value_or(3));
    o.output_intent = std::move(s);
  }
  auto registry = std::make_shared<font::FontRegistry>();
  if (const JsonValue* faces = member(spec, "faces"); faces && faces->as_list())
    for (const JsonValue& f : *faces->as_list()) {
      std::ifstream in(text_of(f, "path"), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto r = font::load_font_collection(*registry, std::move(bytes), text_of(f, "name"), font::FontSourceKind::Bundle);
      if (!r.ok()) return Output{"face: " + r.error().to_string(), {}};
    }

  StandInCompiler compiler;
  if (const JsonValue* lines = member(spec, "lines"); lines && lines->as_list())
    for (const JsonValue& l : *lines->as_list()) compiler.lines.push_back(Line{text_of(l, "family"), text_of(l, "text")});
  if (const JsonValue* runs = member(spec, "runs"); runs && runs->as_list())
    for (const JsonValue& r : *runs->as_list()) {
      Run run{text_of(r, "family"), {}};
      for (const JsonValue& g : *member(r, "glyphs")->as_list()) run.glyphs.push_back(uint16_t(*audit::json_as_unsigned(g)));
      compiler.runs.push_back(std::move(run));
    }
  if (const JsonValue* rows = member(spec, "table_rows")) compiler.rows = audit::json_as_unsigned(*rows).value_or(0);
  compiler.table = compiler.rows > 0;
  const uint64_t pages = member(spec, "pages") ? audit::json_as_unsigned(*member(spec, "pages")).value_or(1) : 1;

  Output result;
  const Pt width = Pt::from_points(595), height = Pt::from_points(842);
  // The lambda holds its own reference to the registry, the same one the writer gets below, so
  // lookup and drawing see the same faces.
  std::optional<FontFamilyLookup> lookup = FontFamilyLookup([registry](std::string_view f) { return registry->find_face(f) != nullptr; });
  // The sink writes into result.pdf, so result has to stay in place until write_pdf_document is
  // done.
  auto w = begin_pdf_output(PdfSink::memory(result.pdf), width, height, lookup, o);
  if (!w.ok()) return Output{w.error().message, {}};
  // Set before any page is compiled, because resolve and show_run read their faces from it.
  w->registry = registry;
  canvas::Document doc;
  doc.page_size = canvas::Size{width, height};
  doc.pages.resize(pages);
  // Chooses the compiler. The real one shows lines and runs on the first page only, and table rows
  // have no effect there.
  const bool real = member(spec, "real") && member(spec, "real")->as_bool() && *member(spec, "real")->as_bool();
  PdfResult<> pages_ok = Unit{};
  if (real) {
    // The page compiler itself, over canvas commands: one tagged paragraph
    // per line, one span per glyph run.
    namespace cmd = canvas::cmd;
    std::vector<canvas::Command>& c = doc.pages[0].commands;
    uint32_t mcid = 0;
    int64_t y = 60;
    c.push_back(cmd::SetFontSize{Pt::from_points(14)});
    for (const Line& l : compiler.lines) {
      c.push_back(cmd::BeginTag{"P", mcid++});
      c.push_back(cmd::SetFontName{l.family});
      c.push_back(cmd::DrawString{Pt::from_points(40), Pt::from_points(y), l.text});
      c.push_back(cmd::EndTag{});
      y += 30;
    }
    for (const Run& r : compiler.runs) {
      c.push_back(cmd::BeginTag{"Span", mcid++});
      c.push_back(cmd::SetFontName{r.family});
      cmd::DrawGlyphRun run{Pt::from_points(40), Pt::from_points(y), r.glyphs, {}};
      // The run needs one advance per glyph; a fixed 9 points across and 0 down is used.
      for (size_t i = 0; i < r.glyphs.size(); ++i) run.advances.emplace_back(Pt::from_points(9), Pt());
      c.push_back(std::move(run));
      c.push_back(cmd::EndTag{});
      y += 30;
    }
    StreamPageContentCompiler content;
    pages_ok = write_single_stream(*w, 0, doc, content);
  } else {
    pages_ok = write_single_stream(*w, 0, doc, compiler);
  }
  if (!pages_ok.ok()) return Output{pages_ok.error().message, {}};
  // Called only after the pages succeeded; it completes the bytes in result.pdf.
  auto done = write_pdf_document(*w);
  if (!done.ok()) return Output{done.error().message, {}};
  return result;
}

}  // namespace

extern "C" {

// Writes the spec's document: *ok = 1 with the PDF bytes, or 0 with the error.
char* mqh_pdf_document_objects(const char* spec_text, size_t spec_len, int* ok, size_t* out_len) {
  auto spec = audit::parse_json_document(std::string_view(spec_text, spec_len));
  if (!spec.ok()) {
    *ok = 0;
    return hook_text_out("bad spec", out_len);
  }
  Output r = write_document(*spec);
  *ok = r.error.empty();
  if (!r.error.empty()) return hook_text_out(r.error, out_len);
  // The bytes pass through a std::string built from both iterators, so NULs inside the PDF are
  // kept.
  return hook_text_out(std::string(r.pdf.begin(), r.pdf.end()), out_len);
}
}
