// Pages of an existing PDF file to PNG images: each page's content becomes
// draw commands, which the canvas rasteriser paints.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pdfraster/interpreter.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::pdfraster {

struct InterpretedPage {
  Commands commands;
  Pt width, height;
};

// The page's size in points from its MediaBox; 612 x 792 when it has none.
std::pair<Pt, Pt> raster_page_size(const PdfDocument& document, ObjectId page);

// One page's commands (resources loaded, content tokenized and interpreted).
RasterResult<InterpretedPage> interpret_pdf_page(const PdfDocument& document, ObjectId page,
                                                 RasterPageContext& context, FontProgramMap& programs);
// Every page's commands, images carried as data URIs.
RasterResult<std::vector<InterpretedPage>> interpret_pdf_pages(const PdfDocument& document);

// One PNG per page, in page order. DPI 0 means 150; `engine_flag` is passed
// to the canvas rasteriser unchanged. A file that cannot be read is the I/O
// error; everything else is an invalid-configuration message.
RasterResult<std::vector<std::vector<uint8_t>>> rasterize_pdf_pages(const std::string& path, uint32_t dpi,
                                                                    const font::FontRegistry* registry,
                                                                    uint8_t engine_flag);
RasterResult<std::vector<std::vector<uint8_t>>> rasterize_pdf_bytes(pdfread::ByteView data, uint32_t dpi,
                                                                    const font::FontRegistry* registry,
                                                                    uint8_t engine_flag);

// The same pages handed one by one to `sink` as each is encoded, so that no
// more than one page image is held; an error of the sink ends the call.
// Every page is checked before the first reaches the sink. Gives the count.
using PageImageSink = std::function<RasterResult<Unit>(std::vector<uint8_t>&&)>;
RasterResult<size_t> rasterize_pdf_pages_each(const std::string& path, uint32_t dpi,
                                              const font::FontRegistry* registry, uint8_t engine_flag,
                                              const PageImageSink& sink);
RasterResult<size_t> rasterize_pdf_bytes_each(pdfread::ByteView data, uint32_t dpi,
                                              const font::FontRegistry* registry, uint8_t engine_flag,
                                              const PageImageSink& sink);

}  // namespace miraloten::pdfraster
