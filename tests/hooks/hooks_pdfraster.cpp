// Test hooks over the page rasteriser of existing PDF files: pages to PNG
// files, so that pdftoppm and MuPDF can be compared with them.
#include <cstdio>
#include <string>

#include "hook_buffers.h"
#include "pdfraster/rasterize.h"

using namespace miraloten;

extern "C" {

// Writes page-<n>.png (n from 1) into out_dir; the page count, or -1 with
// the error's display text in `error`.
int mqh_pdfraster_render_to_dir(const char* pdf_path, uint32_t dpi, const char* out_dir, char* error, size_t cap) {
  auto pages = pdfraster::rasterize_pdf_pages(pdf_path, dpi, nullptr, 0);
  if (!pages.ok()) {
    put_text(pages.error().to_string(), error, cap);
    return -1;
  }
  for (size_t i = 0; i < pages->size(); ++i) {
    const std::string path = std::string(out_dir) + "/page-" + std::to_string(i + 1) + ".png";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      put_text("cannot write " + path, error, cap);
      return -1;
    }
    const auto& png = (*pages)[i];
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    std::fclose(f);
    if (!ok) {
      put_text("cannot write " + path, error, cap);
      return -1;
    }
  }
  return int(pages->size());
}

}  // extern "C"
