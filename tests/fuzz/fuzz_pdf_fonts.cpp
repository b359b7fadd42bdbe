// Font dictionaries and ToUnicode bytes of existing PDFs: the input is a font
// dictionary, a NUL, then ToUnicode CMap bytes (the same bytes are object 8,
// which a font descriptor may name as its font program, e.g. a Type 1 one). The font is loaded, a few
// strings are shown with it, decoded for page text, and the page is painted
// at low resolution: never a crash, a hang or runaway memory.
#include <cstdint>
#include <string>

#include "pdf_fuzz_objects.h"
#include "pdfraster/rasterize.h"
#include "pdfraster/text_runs.h"
#include "fuzz_target.h"

namespace fuzz_pdf_fonts {

using namespace miraloten;
using namespace miraloten::pdfread;
using namespace miraloten::pdfread::fuzzing;

MIRALOTEN_FUZZ_TARGET(pdf_fonts, data, size) {
  if (size > 1 << 16) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view font_text = input.substr(0, split);
  const std::string_view cmap = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  PdfDocument doc;
  doc.version = "1.7";
  auto& o = doc.objects;
  o[{1, 0}] = object("<< /Type /Catalog /Pages 2 0 R >>");
  o[{2, 0}] = object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  o[{3, 0}] = object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 40] /Contents 4 0 R "
                     "/Resources << /Font << /F 5 0 R /G 6 0 R >> >> >>");
  o[{4, 0}] = stream("<< >>", "BT /F 9 Tf 2 20 Td (Ab \\351) Tj <00410042FFFF> Tj [(x) -300 <0020> 5 (y)] TJ "
                              "0 1 -1 0 30 5 Tm (r) Tj 3 Tr (i) Tj 0 Tr /G 8 Tf (AB) Tj ET");
  PdfObject font = object(font_text);
  if (Dictionary* d = font.as_dict()) d->set("ToUnicode", PdfObject(ObjectId{7, 0}));
  o[{5, 0}] = std::move(font);
  // A second font that lends the writer's Type3 fonts the first one's program.
  o[{6, 0}] = object("<< /Type /Font /Subtype /Type3 /BaseFont /Helvetica-T3-0a-B900 "
                     "/Encoding << /Differences [65 /g0024 /g0025] >> /Widths [600 600] /FirstChar 65 >>");
  o[{7, 0}] = stream("<< >>", cmap);
  o[{8, 0}] = stream("<< >>", cmap);
  doc.trailer.set("Root", PdfObject(ObjectId{1, 0}));
  doc.trailer.set("Size", PdfObject(int64_t(9)));
  doc.max_object_number = 8;
  (void)pdfraster::extract_page_text_runs(doc, 1);
  auto bytes = build_pdf_file(doc);
  if (!bytes.ok()) return 0;
  (void)pdfraster::rasterize_pdf_bytes(as_bytes(*bytes), 18, nullptr, 0);
  return 0;
}

}  // namespace fuzz_pdf_fonts
