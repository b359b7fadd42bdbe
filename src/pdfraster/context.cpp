/*
 * Turns PDF objects into checked values for the rasteriser, and builds its errors and bounds its
 * image cache. A value is first led through its references by resolve_pdf_object; the number
 * readers build on that step and pass its error on, while the optional lookups turn the same
 * failure into an empty result. The budget error is told apart from the others by its text alone,
 * so both sides share one constant.
 */
#include "pdfraster/context.h"

#include <cmath>

#include "pdfread/references.h"

namespace miraloten::pdfraster {

void RasterPageContext::remember_image(ObjectId id, CachedImage image) {
  // The cache is bounded by bytes: past the bound it starts again, so that a
  // document of many large images keeps only the recent ones alive.
  if (image_cache_bytes + image.bytes > kImageCacheBytes) {
    // The count goes back to zero together with the entries. With 200 MiB kept, a 100 MiB image
    // clears the cache and the count becomes 100 MiB.
    image_cache.clear();
    image_cache_bytes = 0;
  }
  // An image over the bound by itself is not stored, so the count never ends above the bound.
  if (image.bytes > kImageCacheBytes) return;
  image_cache_bytes += image.bytes;
  image_cache[id] = std::move(image);
}

Err<EngineError> raster_error(std::string message) {
  return core::invalid_configuration("pdf raster error: " + std::move(message));
}
Err<EngineError> shading_error(std::string message) {
  return core::invalid_configuration("pdf raster shading error: " + std::move(message));
}
Err<EngineError> mask_error(std::string message) {
  return core::invalid_configuration("pdf raster mask error: " + std::move(message));
}
Err<EngineError> pdf_raster_error(const PdfReadError& error) { return raster_error(error.to_string()); }
Err<EngineError> read_error(std::string what) { return pdf_raster_error(PdfReadError::expected(std::move(what))); }
namespace {
// Holds the prefix too, because is_budget_error compares the whole message; wording it differently
// in one place would make a spent budget look like an ordinary drawing error.
constexpr std::string_view kBudgetMessage = "pdf raster error: page content exceeds the interpretation budget";
}
Err<EngineError> budget_error() { return core::invalid_configuration(std::string(kBudgetMessage)); }
bool is_budget_error(const EngineError& error) { return error.message == kBudgetMessage; }

RasterResult<const PdfObject*> resolve_pdf_object(const ObjectTable& objects, const PdfObject& object) {
  // At most 127 references lead to a value; the 128th, or a loop, fails.
  auto r = pdfread::follow_references(objects, object, 127);
  if (r.ok()) return *r;
  if (r.error().kind == pdfread::ReferenceError::Kind::Missing)
    return pdf_raster_error(PdfReadError::missing(r.error().id));
  return raster_error("cyclic or excessively deep object reference");
}

// A missing object and a reference loop both come back as null here, so callers cannot tell them
// apart.
const PdfObject* pdf_raster_lookup_optional(const ObjectTable& objects, const PdfObject& object) {
  auto r = resolve_pdf_object(objects, object);
  return r.ok() ? *r : nullptr;
}

const PdfObject* pdf_dict_get_s(const Dictionary& dict) { return dict.get("S"); }

// Integers pass through a 32-bit float as well, so 16777217 reads as 16777216, the same as a real
// operand would.
RasterResult<double> read_shading_number(const ObjectTable& objects, const PdfObject& object) {
  MQ_TRY(const PdfObject* o, resolve_pdf_object(objects, object));
  float v;
  if (const int64_t* i = o->as_int()) v = float(*i);
  else if (const float* f = o->as_real()) v = *f;
  else return shading_error("expected a number");
  if (!std::isfinite(v)) return shading_error("nonfinite number");
  return double(v);
}

RasterResult<std::vector<double>> read_number_array(const ObjectTable& objects, const PdfObject& object) {
  MQ_TRY(const PdfObject* o, resolve_pdf_object(objects, object));
  const PdfArray* a = o->as_array();
  if (!a) return read_error("an array");
  // Checked before the reserve, so an oversized array costs no memory. One bad element further
  // down fails the whole array.
  if (a->size() > kMaxNumberArray) return shading_error("numeric array exceeds the gradient limit");
  std::vector<double> out;
  out.reserve(a->size());
  for (const PdfObject& e : *a) {
    MQ_TRY(double v, read_shading_number(objects, e));
    out.push_back(v);
  }
  return out;
}

RasterResult<std::optional<std::vector<double>>> optional_number_array(const ObjectTable& objects,
                                                                       const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  // An absent key is a success without a value; a key that is present but unreadable is an error.
  if (!v) return std::optional<std::vector<double>>();
  MQ_TRY(std::vector<double> values, read_number_array(objects, *v));
  return std::optional<std::vector<double>>(std::move(values));
}

RasterResult<std::pair<double, double>> number_pair(const std::vector<double>& values) {
  if (values.size() != 2) return shading_error("expected a pair of numbers");
  return std::pair<double, double>(values[0], values[1]);
}

// Unlike read_shading_number this does not reject infinities or not-a-number.
std::optional<float> resolve_number(const ObjectTable& objects, const PdfObject& object) {
  const PdfObject* o = pdf_raster_lookup_optional(objects, object);
  return o ? number_of(*o) : std::nullopt;
}

RasterResult<const PdfObject*> require_resolved(const ObjectTable& objects, const Dictionary& dict,
                                                std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (!v) return read_error("a dictionary key");
  return resolve_pdf_object(objects, *v);
}

}  // namespace miraloten::pdfraster
