// Pieces shared by the whole page rasteriser of existing PDF files: the
// per-call context, the three error forms, following references and the
// number readers of shadings, functions and soft masks.
#pragma once

#include <algorithm>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine_error.h"
#include "pdfread/object.h"
#include "raster/image.h"

namespace miraloten::pdfraster {

// Clamped to [0, 1] (not-a-number gives 1).
inline float clamp01(float x) { return std::max(0.0f, std::min(1.0f, x)); }

using pdfread::Dictionary;
using pdfread::ObjectId;
using pdfread::ObjectTable;
using pdfread::PdfArray;
using pdfread::PdfDocument;
using pdfread::PdfObject;
using pdfread::PdfReadError;
using pdfread::PdfStream;
using core::EngineError;

template <class T>
using RasterResult = core::EngineResult<T>;

// Work allowed per page (and per pass): nested forms multiply work, so the
// operations read and interpreted and the commands emitted are counted.
inline constexpr uint64_t kPageOperationBudget = uint64_t(1) << 26;
inline constexpr uint64_t kPageCommandBudget = uint64_t(1) << 22;
// Decoded images kept for later draws of the same object, in bytes.
inline constexpr uint64_t kImageCacheBytes = uint64_t(256) << 20;

// One decoded image XObject. `id` is what DrawImage carries: the data URI,
// or on the page-image road a short id under which `pixels` seed the canvas's
// image cache (the data URI would decode to exactly these pixels).
struct CachedImage {
  std::string id;
  std::shared_ptr<const raster::RasterImage> pixels;  // page-image road only; null: draws nothing
  uint64_t bytes = 0;
};

struct RasterPageContext {
  std::map<ObjectId, CachedImage> image_cache;
  uint64_t image_cache_bytes = 0;
  float page_width = 0;
  uint64_t form_counter = 0;
  // False on the page-image road: images skip the PNG and Base64 round trip.
  bool image_data_uris = true;
  // The decoded images the current page draws, by id (page-image road).
  std::map<std::string, std::shared_ptr<const raster::RasterImage>>* page_images = nullptr;
  // The page being interpreted (1-based) for warnings, and whether objects
  // left out are reported (once per page: a page interpreted again for
  // painting stays quiet).
  uint32_t page_number = 0;
  bool report_skips = true;
  // Counted per page.
  uint64_t operations = 0;
  uint64_t commands = 0;

  void start_page(float width) {
    page_width = width;
    operations = 0;
    commands = 0;
  }
  // Adds to the page's budget; false once it is exceeded.
  bool spend(uint64_t ops, uint64_t cmds) {
    operations += ops;
    commands += cmds;
    return operations <= kPageOperationBudget && commands <= kPageCommandBudget;
  }
  void remember_image(ObjectId id, CachedImage image);
};

// ---- Errors ----

Err<EngineError> raster_error(std::string message);          // "pdf raster error: {}"
Err<EngineError> shading_error(std::string message);         // "pdf raster shading error: {}"
Err<EngineError> mask_error(std::string message);            // "pdf raster mask error: {}"
Err<EngineError> pdf_raster_error(const PdfReadError& error);  // "pdf raster error: {}" of the reader's text
// The read error of a wrong object kind: "pdf raster error: PDF object is not {what}".
Err<EngineError> read_error(std::string what);
Err<EngineError> budget_error();
// Whether an error is the page's budget running out (which ends the page,
// unlike one object that cannot be drawn).
bool is_budget_error(const EngineError& error);

// ---- References ----

// Follows references; a missing object is the reader's error, the 128th hop
// "cyclic or excessively deep object reference".
RasterResult<const PdfObject*> resolve_pdf_object(const ObjectTable& objects, const PdfObject& object);
const PdfObject* pdf_raster_lookup_optional(const ObjectTable& objects, const PdfObject& object);
const PdfObject* pdf_dict_get_s(const Dictionary& dict);
using pdfread::lossy_utf8_string;

// ---- Number readers of shadings, functions and masks ----

inline constexpr size_t kMaxNumberArray = 32768;

RasterResult<double> read_shading_number(const ObjectTable& objects, const PdfObject& object);
RasterResult<std::vector<double>> read_number_array(const ObjectTable& objects, const PdfObject& object);
// Absent key: nullopt inside the result.
RasterResult<std::optional<std::vector<double>>> optional_number_array(const ObjectTable& objects,
                                                                       const Dictionary& dict, std::string_view key);
RasterResult<std::pair<double, double>> number_pair(const std::vector<double>& values);
std::optional<float> resolve_number(const ObjectTable& objects, const PdfObject& object);
// The value under a required key, resolved; missing: the read error "a dictionary key".
RasterResult<const PdfObject*> require_resolved(const ObjectTable& objects, const Dictionary& dict,
                                                std::string_view key);

// A number operand: Integer or Real as a 32-bit float.
inline std::optional<float> number_of(const PdfObject& o) {
  if (const int64_t* i = o.as_int()) return float(*i);
  if (const float* f = o.as_real()) return *f;
  return std::nullopt;
}

}  // namespace miraloten::pdfraster
