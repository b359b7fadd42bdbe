/*
 * Turns the pages of a PDF into PNG images in two passes over the page map. The first interprets
 * every page into draw commands, so that errors surface and embedded fonts are met before anything
 * is painted; the second paints, encodes and hands over one page at a time. One context and one
 * font program map run through both passes, and the context needs its page image map set before a
 * page is interpreted. Small results are kept between the passes within a budget, and the other
 * pages are interpreted again. The PNG functions all end in the same per-page routine.
 */
#include "pdfraster/rasterize.h"

#include <cmath>

#include "pdfread/reader.h"
#include "raster/page.h"

namespace miraloten::pdfraster {

namespace {

// Pages whose commands stay alive between the checking pass and painting;
// the others are interpreted again when their turn comes (interpreting is a
// small part of a page's cost). Kept small, so that the memory of a long
// file stays near that of its heaviest page.
constexpr uint64_t kKeptCommands = uint64_t(1) << 15;
// Pixel bytes of kept pages, 8 MiB summed over all of them. This limit and the one on commands
// must both hold for a page to be kept.
constexpr uint64_t kKeptImageBytes = uint64_t(8) << 20;

// Decoded images of one page by id, filled by the interpreter through the context's page_images
// pointer. The pixels are shared, so copying an entry copies no pixel data.
struct PageImages {
  std::map<std::string, std::shared_ptr<const raster::RasterImage>> images;
  uint64_t bytes() const {
    uint64_t n = 0;
    for (const auto& [id, image] : images)
      if (image) n += image->pixels.size();
    return n;
  }
};

}  // namespace

// The sides are absolute differences of opposite corners, so the order in which the corners are
// written does not matter: [0 792 612 0] still gives 612 x 792. A box that cannot be read, has
// fewer than four entries or holds a non-number falls back to letter size instead of failing the
// page.
std::pair<Pt, Pt> raster_page_size(const PdfDocument& document, ObjectId page) {
  const std::pair<Pt, Pt> letter{Pt::from_f32(612), Pt::from_f32(792)};
  auto box = pdfread::inherited_media_box(document.objects, page);
  if (!box.ok() || !*box) return letter;
  // The box and its numbers may be stored as references (shared boxes).
  const PdfObject* value = pdf_raster_lookup_optional(document.objects, **box);
  const PdfArray* a = value ? value->as_array() : nullptr;
  if (!a || a->size() < 4) return letter;
  float v[4];
  for (int i = 0; i < 4; ++i) {
    auto n = resolve_number(document.objects, (*a)[i]);
    if (!n) return letter;
    v[i] = *n;
  }
  // Keeps each side at 1 point or more, so that an empty box still gives a page with an area. NaN
  // needs its own test because std::max(x, 1.0f) would hand a NaN in x straight back.
  auto side = [](float d) {
    const float x = std::fabs(d);
    return std::isnan(x) ? 1.0f : std::max(x, 1.0f);
  };
  return {Pt::from_f32(side(v[2] - v[0])), Pt::from_f32(side(v[3] - v[1]))};
}

// The size comes first because both the context and the run need it: the width goes to start_page,
// the height is what y coordinates are flipped against. Resources are loaded before the content,
// so any font programs they bring are in the map when text is interpreted.
RasterResult<InterpretedPage> interpret_pdf_page(const PdfDocument& document, ObjectId page,
                                                 RasterPageContext& context, FontProgramMap& programs) {
  InterpretedPage out;
  std::tie(out.width, out.height) = raster_page_size(document, page);
  context.start_page(out.width.to_f32());
  MQ_TRY(PageResources resources, page_resources(document, page, programs));
  auto content = pdfread::page_content_bytes(document, page);
  if (!content.ok()) return pdf_raster_error(content.error());
  auto operations = pdfread::tokenize_content_without_inline_images(*content);
  if (!operations.ok()) return pdf_raster_error(operations.error());
  // The decoded stream is released before interpretation to lower the peak memory of a heavy page.
  // The operations must therefore not point into these bytes.
  content->clear();
  content->shrink_to_fit();
  // The operations are charged to the context's budget up front, so an oversized page fails before
  // any of it is interpreted.
  if (!context.spend(operations->size(), 0)) return budget_error();
  ActiveForms active;
  PageRun run{document, active, context, programs, out.height.to_f32()};
  PdfGraphicsState state;
  std::vector<PdfGraphicsState> stack;
  MQ_TRY(Unit done, interpret_pdf_page_content(run, *operations, resources, state, stack, out.commands));
  (void)done;
  return out;
}

// The context and the font programs are shared by all pages, so a font can borrow a program met on
// an earlier page. The first failing page ends the call without a partial result.
RasterResult<std::vector<InterpretedPage>> interpret_pdf_pages(const PdfDocument& document) {
  const pdfread::PageMap pages = pdfread::collect_pdf_pages(document);
  RasterPageContext context;
  FontProgramMap programs;
  std::vector<InterpretedPage> out;
  for (const auto& [number, ref] : pages) {
    context.page_number = number;
    MQ_TRY(InterpretedPage page, interpret_pdf_page(document, ref, context, programs));
    out.push_back(std::move(page));
  }
  if (out.empty()) return raster_error("no pages");
  return out;
}

// The sink sees nothing until the whole file has been interpreted without error. Painting and
// encoding errors, and those of the sink, can still end the call after some pages have been
// delivered.
RasterResult<size_t> rasterize_pdf_bytes_each(pdfread::ByteView data, uint32_t dpi,
                                              const font::FontRegistry* registry, uint8_t engine_flag,
                                              const PageImageSink& sink) {
  auto opened = pdfread::open_pdf_document(data);
  if (!opened.ok()) return pdf_raster_error(opened.error());
  const PdfDocument& document = *opened;
  const pdfread::PageMap pages = pdfread::collect_pdf_pages(document);
  if (pages.empty()) return raster_error("no pages");
  RasterPageContext context;
  context.image_data_uris = false;
  // Embedded programs are registered as they are met, so that a program the
  // registry refuses leaves its font without one before any text is drawn.
  FontProgramMap programs;
  programs.register_programs();

  // Every page is interpreted before the first is painted: an error on any
  // page fails the call, and the fonts of every page are known. Commands of
  // the first pages stay alive for painting while they are few.
  struct Kept {
    InterpretedPage page;
    PageImages images;
  };
  std::vector<std::optional<Kept>> kept(pages.size());
  uint64_t kept_commands = 0, kept_bytes = 0;
  size_t index = 0;
  for (const auto& [number, ref] : pages) {
    PageImages images;
    // The context keeps a bare pointer to this iteration's map, so it has to be set again before
    // the next page is interpreted.
    context.page_images = &images.images;
    context.page_number = number;
    MQ_TRY(InterpretedPage page, interpret_pdf_page(document, ref, context, programs));
    const uint64_t bytes = images.bytes();
    // A page that does not fit is dropped, but later smaller ones may still be kept. With 32000
    // commands held, a page of 1000 would make 33000, above 32768, and is left for the second
    // pass; a following page of 700 makes 32700 and stays.
    if (kept_commands + page.commands.size() <= kKeptCommands && kept_bytes + bytes <= kKeptImageBytes) {
      kept_commands += page.commands.size();
      kept_bytes += bytes;
      kept[index] = Kept{std::move(page), std::move(images)};
    }
    ++index;
  }

  raster::RasterPageOptions options;
  options.dpi = dpi;
  options.use_shaping = engine_flag != 0;
  options.transparent = false;
  options.pdf_luminance = true;
  // With embedded programs, their registry replaces the engine's for the call.
  options.registry = programs.registry() ? programs.registry() : registry;
  context.form_counter = 0;
  context.report_skips = false;  // reported in the checking pass
  index = 0;
  for (const auto& [number, ref] : pages) {
    std::optional<Kept> item = std::move(kept[index]);
    // A moved-from optional still counts as holding a value, so the slot is emptied explicitly.
    kept[index].reset();
    ++index;
    if (!item) {
      // The item has to exist before its image map is given to the context, since the pointer goes
      // into the item itself.
      item.emplace();
      context.page_images = &item->images.images;
      MQ_TRY(item->page, interpret_pdf_page(document, ref, context, programs));
    }
    raster::RasterResources resources;
    for (auto& [id, image] : item->images.images) resources.images.emplace(id, image);
    auto surface = raster::rasterize_page(item->page.commands, item->page.width, item->page.height, options, resources);
    if (!surface.ok()) return core::invalid_configuration(surface.error().to_string());
    // The item and the resources both refer to the page's images, so both are dropped before
    // encoding; otherwise the pixels would stay in memory beside the surface and the PNG.
    item.reset();
    resources = raster::RasterResources{};
    auto png = raster::encode_surface_png(*surface);
    if (!png.ok()) return core::invalid_configuration(png.error().to_string());
    MQ_TRY(Unit taken, sink(std::move(png).value()));
    (void)taken;
  }
  context.page_images = nullptr;
  return pages.size();
}

// Collects the pages through a sink that accepts everything, so all PNG images are in memory
// together at the end. An error on any page discards those already collected.
RasterResult<std::vector<std::vector<uint8_t>>> rasterize_pdf_bytes(pdfread::ByteView data, uint32_t dpi,
                                                                    const font::FontRegistry* registry,
                                                                    uint8_t engine_flag) {
  std::vector<std::vector<uint8_t>> out;
  MQ_TRY(size_t count, rasterize_pdf_bytes_each(data, dpi, registry, engine_flag,
                                                [&](std::vector<uint8_t>&& png) -> RasterResult<Unit> {
                                                  out.push_back(std::move(png));
                                                  return Unit{};
                                                }));
  (void)count;
  return out;
}

RasterResult<std::vector<std::vector<uint8_t>>> rasterize_pdf_pages(const std::string& path, uint32_t dpi,
                                                                    const font::FontRegistry* registry,
                                                                    uint8_t engine_flag) {
  auto bytes = pdfread::read_pdf_file_bytes(path);
  if (!bytes.ok()) return err(EngineError{EngineError::Kind::IoFailure, bytes.error().message});
  return rasterize_pdf_bytes(*bytes, dpi, registry, engine_flag);
}

RasterResult<size_t> rasterize_pdf_pages_each(const std::string& path, uint32_t dpi,
                                              const font::FontRegistry* registry, uint8_t engine_flag,
                                              const PageImageSink& sink) {
  // The buffer lives until the call below returns, which matters because the document is opened on
  // a view of it.
  auto bytes = pdfread::read_pdf_file_bytes(path);
  if (!bytes.ok()) return err(EngineError{EngineError::Kind::IoFailure, bytes.error().message});
  return rasterize_pdf_bytes_each(*bytes, dpi, registry, engine_flag, sink);
}

}  // namespace miraloten::pdfraster
