// Benchmark: the document objects of the PDF writer. (1) The font section of
// a document with three composite faces and GLYPHS distinct glyphs in all
// (subset programs, widths, CMaps); the first run is cold (nothing in the
// process-wide subset cache), the best later run warm. (2) The structure
// tree of RECORDS records (paragraphs, lists, tables over 100 pages).
// Usage: bench_pdf_document [GLYPHS] [RECORDS] [FACE...]
// Prints milliseconds and, for the tree, nanoseconds per record.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pdf/document/document.h"
#include "pdf/fonts/fonts.h"
#include "pdf/document/structure.h"

using namespace miraloten;
using namespace miraloten::pdf;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

PdfWriter new_writer(std::vector<uint8_t>& out, PdfProfile profile, size_t pages) {
  PdfWriterOptions o;
  o.profile = profile;
  auto w = begin_pdf_output(PdfSink::memory(out), Pt::from_points(595), Pt::from_points(842), std::nullopt, o);
  if (!w.ok()) std::abort();
  for (size_t p = 0; p < pages; ++p) w->page_ids.push_back(reserve_object_ids(*w, 1));
  return std::move(w).value();
}

// Tagged pages as the page compiler leaves them: sections of headings,
// paragraphs with figures, and lists of items with label and body, in the
// order the tags were opened. With `loose`, labels and bodies stand
// directly in their section, so the ordering pass builds the lists.
std::vector<StructElement> records(size_t n, bool loose) {
  std::vector<StructElement> r;
  r.reserve(n);
  const size_t per_page = n / 100 + 1;
  uint32_t mcid = 0;
  size_t sect = 0, list = 0, item = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t page = i / per_page;
    if (i % per_page == 0) mcid = 0;
    StructElement e;
    e.page_index = page;
    const size_t k = i % per_page % 20;
    auto add = [&](const char* role, std::optional<size_t> parent, bool content) {
      e.role = role;
      e.parent = parent;
      if (content) e.mcid = mcid++;
      r.push_back(std::move(e));
      return r.size() - 1;
    };
    if (k == 0) {
      sect = add("Sect", std::nullopt, false);
    } else if (k == 1) {
      add("H2", sect, true);
    } else if (k < 8) {
      if (k % 3 == 0) e.alt = "An image (" + std::to_string(i) + ")";
      add(k % 3 == 0 ? "Figure" : "P", sect, true);
    } else if (loose) {
      add(k % 2 ? "Lbl" : "LBody", sect, true);
    } else if (k == 8) {
      list = add("L", sect, false);
      r[list].list_numbering = "Decimal";
    } else if (k % 3 == 0) {
      item = add("LI", list, false);
    } else {
      add(k % 3 == 1 ? "Lbl" : "LBody", item, true);
    }
  }
  return r;
}

double tree_ms(const std::vector<StructElement>& input) {
  double best = 1e300;
  for (int repeat = 0; repeat < 5; ++repeat) {
    std::vector<uint8_t> out;
    PdfWriter w = new_writer(out, PdfProfile::Pdfua1, 100);
    w.struct_elements = input;
    const auto start = Clock::now();
    if (!write_structure_tree(w).ok()) std::abort();
    best = std::min(best, ms_since(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t glyphs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000;
  const size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  std::vector<std::string> paths;
  for (int i = 3; i < argc; ++i) paths.push_back(argv[i]);
  if (paths.empty())
    paths = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
             "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"};

  auto registry = std::make_shared<font::FontRegistry>();
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = font::load_font_collection(*registry, std::move(bytes), path, font::FontSourceKind::File);
    if (!r.ok()) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
    names.push_back(*r);
  }
  // Glyphs 1 .. glyphs / faces of each face, with a text each.
  std::map<std::string, PdfFontResource> fonts;
  const size_t per_face = glyphs / names.size();
  for (size_t f = 0; f < names.size(); ++f) {
    PdfFontResource r;
    r.family_name = names[f];
    r.kind = PdfFontKind::Composite;
    r.glyph_codes = true;
    r.resource_name = "F" + std::to_string(f + 1);
    for (size_t g = 1; g <= per_face; ++g) r.used_glyphs[uint16_t(g)] = std::string(1, char('a' + g % 26));
    fonts["face" + std::to_string(f)] = std::move(r);
  }
  double cold = 0, warm = 1e300;
  size_t bytes = 0;
  for (int repeat = 0; repeat < 6; ++repeat) {
    std::vector<uint8_t> out;
    PdfWriter w = new_writer(out, PdfProfile::None, 1);
    w.registry = registry;
    auto copy = fonts;
    for (auto& [key, f] : copy) f.first_object_id = reserve_object_ids(w, 5);
    const auto start = Clock::now();
    if (!write_font_objects(w, copy, {}, {}).ok()) return 1;
    const double ms = ms_since(start);
    bytes = out.size();
    if (repeat == 0)
      cold = ms;
    else
      warm = std::min(warm, ms);
  }
  std::printf("font section: %zu faces, %zu glyphs, %zu bytes: cold %.3f ms, warm %.3f ms\n", names.size(),
              per_face * names.size(), bytes, cold, warm);

  for (bool loose : {false, true}) {
    const double ms = tree_ms(records(n, loose));
    std::printf("structure tree%s: %zu records: %.3f ms, %.1f ns per record\n", loose ? " (lists to build)" : "", n, ms,
                ms * 1e6 / double(n));
  }
  return 0;
}
