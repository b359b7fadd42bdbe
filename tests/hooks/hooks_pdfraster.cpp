// Test hooks over the page rasteriser of existing PDF files: pages to PNG
// files, so that pdftoppm and MuPDF can be compared with them; text advances
// of embedded programs, so that fontTools can be compared with them.
#include <cstdio>
#include <string>

#include "hook_buffers.h"
#include "pdfraster/rasterize.h"
#include "pdfraster/text.h"

using namespace miraloten;

extern "C" {

// Writes page-<n>.png (n from 1) into out_dir; the page count, or -1 with
// the error's display text in `error`.
int mqh_pdfraster_render_to_dir(const char* pdf_path, uint32_t dpi, const char* out_dir, char* error, size_t cap) {
  // Each page is written as it is made, as pdftoppm and MuPDF do, so that
  // only one page image is held at a time.
  size_t index = 0;
  auto pages = pdfraster::rasterize_pdf_pages_each(
      pdf_path, dpi, nullptr, 0, [&](std::vector<uint8_t>&& png) -> pdfraster::RasterResult<Unit> {
        const std::string path = std::string(out_dir) + "/page-" + std::to_string(++index) + ".png";
        FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
        if (f) std::fclose(f);
        if (!ok) return core::invalid_configuration("cannot write " + path);
        return Unit{};
      });
  if (!pages.ok()) {
    put_text(pages.error().to_string(), error, cap);
    return -1;
  }
  return int(*pages);
}

// The advance of a UTF-8 text measured with an embedded program (its cmap,
// hmtx and head), at a size in points, without spacing.
float mqh_pdfraster_unicode_advance(const uint8_t* program, size_t len, const char* text, float size) {
  pdfraster::RasterFont font;
  if (len) font.program = std::make_shared<const std::vector<uint8_t>>(program, program + len);
  pdfraster::PdfGraphicsState state;
  state.font_size = Pt::from_f32(size);
  return pdfraster::text_advance_from_unicode(text, state, &font);
}

}  // extern "C"
