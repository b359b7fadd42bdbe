/*
 * Reduces PDF colour space objects to three compact forms and converts colour operands and pixels
 * to RGB through them. Parsing recurses through bases and alternates until it reaches a device
 * family. It ends in that family, a byte lookup table over one, or 256 precomputed RGB entries for
 * a tint function. Tint functions and stream filters therefore run while a space is parsed, and
 * colour conversion afterwards is arithmetic or one table read. Malformed or unsupported input
 * gives nullopt, and no state is kept between calls.
 */
#include "pdfraster/color.h"

#include <algorithm>
#include <cmath>

#include "pdfraster/context.h"
#include "pdfread/filters.h"

namespace miraloten::pdfraster {

namespace {

// Bases, alternates and Alternate entries nest; past this depth a space is none.
constexpr uint32_t kMaxColorSpaceDepth = 8;


// Truncated toward zero after clamping to the byte range.
uint8_t unit_to_byte(float u) {
  // Truncation means 0.5 becomes 127.5 and then 127, not 128.
  float v = clamp01(u) * 255.0f;
  // std::min returns its first argument when a comparison with NaN fails, so a NaN arriving here
  // becomes 255 and the cast stays defined.
  v = std::max(0.0f, std::min(255.0f, v));
  return uint8_t(v);
}

// Casting a NaN or an out-of-range double to int32_t is undefined, so these cases are settled
// before the cast; NaN counts as 0.
int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// An Integer, or a Real rounded half away from zero, as a saturated 32-bit integer.
std::optional<int32_t> direct_rounded_int(const PdfObject* o) {
  if (!o) return std::nullopt;
  if (const int64_t* i = o->as_int()) return int32_t(std::clamp<int64_t>(*i, INT32_MIN, INT32_MAX));
  if (const float* f = o->as_real()) return saturating_i32(std::round(double(*f)));
  return std::nullopt;
}

// One element that is not a number rejects the whole list, and callers then use their defaults or
// give up. An empty array is a valid empty list, so callers check the length before indexing.
std::optional<std::vector<float>> direct_number_list(const PdfObject* o) {
  if (!o) return std::nullopt;
  const PdfArray* a = o->as_array();
  if (!a) return std::nullopt;
  std::vector<float> out;
  out.reserve(a->size());
  for (const PdfObject& e : *a) {
    auto v = number_of(e);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// `v` must hold a value for each component of the family. CMYK uses (1 - ink) * (1 - black) per
// channel: 0, 1, 1, 0 gives 255, 0, 0.
Rgb8 alternate_to_rgb(DeviceFamily family, const float* v) {
  float u[4];
  for (uint32_t k = 0; k < family_components(family); ++k) u[k] = clamp01(v[k]);
  switch (family) {
    case DeviceFamily::Gray: {
      const uint8_t g = unit_to_byte(u[0]);
      return {g, g, g};
    }
    case DeviceFamily::Rgb: return {unit_to_byte(u[0]), unit_to_byte(u[1]), unit_to_byte(u[2])};
    case DeviceFamily::Cmyk:
      return {unit_to_byte(clamp01((1 - u[0]) * (1 - u[3]))), unit_to_byte(clamp01((1 - u[1]) * (1 - u[3]))),
              unit_to_byte(clamp01((1 - u[2]) * (1 - u[3])))};
  }
  return {0, 0, 0};
}

std::optional<RasterColorSpace> parse_at(const PdfDocument& doc, const PdfObject& object, uint32_t depth);

// The embedded profile is not interpreted: the component count N alone selects the family. A
// missing or non-numeric N fails before the Alternate is considered.
std::optional<DeviceFamily> icc_based_family(const PdfDocument& doc, const PdfArray& array, uint32_t depth) {
  if (array.size() < 2) return std::nullopt;
  const PdfObject* s = pdf_raster_lookup_optional(doc.objects, array[1]);
  if (!s || !s->as_stream()) return std::nullopt;
  const Dictionary& d = s->as_stream()->dict;
  auto n = direct_rounded_int(d.get("N"));
  if (!n) return std::nullopt;
  if (*n == 1) return DeviceFamily::Gray;
  if (*n == 3) return DeviceFamily::Rgb;
  if (*n == 4) return DeviceFamily::Cmyk;
  // Reached only when N is a number other than 1, 3 or 4. The Alternate must itself reduce to a
  // device family; an Indexed or Separation one is refused.
  const PdfObject* alt = d.get("Alternate");
  if (!alt) return std::nullopt;
  auto cs = parse_at(doc, *alt, depth + 1);
  if (cs && cs->device()) return cs->device()->family;
  return std::nullopt;
}

// The table may be a string or a filtered stream. Its length is not checked here; color_to_rgb
// derives the number of entries from it.
std::optional<std::vector<uint8_t>> indexed_lookup_bytes(const PdfDocument& doc, const PdfObject& object) {
  const PdfObject* o = pdf_raster_lookup_optional(doc.objects, object);
  if (!o) return std::nullopt;
  if (const auto* s = o->as_string()) return std::vector<uint8_t>(s->bytes.begin(), s->bytes.end());
  if (const auto* st = o->as_stream()) {
    auto data = pdfread::decode_stream_filters(*st);
    if (!data.ok()) return std::nullopt;
    return std::move(data).value();
  }
  return std::nullopt;
}

// Entry j is C0 + (j / 255)^N * (C1 - C0) per component, converted to RGB. With CMYK, C0 all 0 and
// C1 0 1 1 0, entry 0 is white and entry 255 is 255, 0, 0.
std::vector<Rgb8> exponential_tint_table(DeviceFamily family, const Dictionary& d) {
  const uint32_t n = family_components(family);
  auto c0 = direct_number_list(d.get("C0"));
  auto c1 = direct_number_list(d.get("C1"));
  float exponent = 1;
  // The lower bound keeps the exponent positive: pow(0, 0) would be 1 and start the table at C1,
  // and a negative exponent would give infinity at j = 0.
  if (const PdfObject* e = d.get("N"))
    if (auto v = number_of(*e)) exponent = std::max(*v, 0.001f);
  std::vector<Rgb8> table(256);
  for (uint32_t j = 0; j < 256; ++j) {
    const float x = std::pow(float(j) / 255.0f, exponent);
    float v[4];
    for (uint32_t k = 0; k < n; ++k) {
      // A missing or short C0 is filled with 0, and C1 below with 1, so each component has both
      // ends.
      const float a = c0 ? (k < c0->size() ? (*c0)[k] : 0.0f) : 0.0f;
      const float b = c1 ? (k < c1->size() ? (*c1)[k] : 1.0f) : 1.0f;
      v[k] = clamp01(a + x * (b - a));
    }
    table[j] = alternate_to_rgb(family, v);
  }
  return table;
}

// Decodes the samples to floats first, then resamples them to 256 entries by linear interpolation.
// `data` is empty when the function was a plain dictionary or its filters failed, which gives no
// table.
std::optional<std::vector<Rgb8>> sampled_tint_table(DeviceFamily family, const Dictionary& d,
                                                    const std::optional<std::vector<uint8_t>>& data) {
  if (!data) return std::nullopt;
  const uint32_t n = family_components(family);
  int32_t bits = 8;
  if (const PdfObject* b = d.get("BitsPerSample")) {
    if (auto v = number_of(*b)) {
      const double r = std::round(double(*v));
      // NaN becomes 0 and is rejected by the next line. The limit of 16 bits also keeps the shifts
      // below within 32 bits.
      bits = int32_t(std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 255.0));
      if (bits < 1 || bits > 16) return std::nullopt;
    }
  }
  auto size = direct_number_list(d.get("Size"));
  if (!size || size->empty()) return std::nullopt;
  const double mr = std::round(double((*size)[0]));
  // Written as a negation so that NaN is rejected too. At least two samples are needed to
  // interpolate.
  if (!(mr >= 2)) return std::nullopt;
  // The samples must fit in the data, which bounds m.
  const uint64_t total_bits = uint64_t(data->size()) * 8;
  // Compared as doubles before the cast, so a huge or infinite Size can neither overflow the cast
  // nor cause a large allocation. For 256 RGB samples of 8 bits, 6144 bits or 768 bytes are
  // required.
  if (mr * n * bits > double(total_bits)) return std::nullopt;
  const uint64_t m = uint64_t(mr);
  float d0 = 0, d1 = 1;
  if (auto dom = direct_number_list(d.get("Domain")); dom && dom->size() >= 2) d0 = (*dom)[0], d1 = (*dom)[1];
  // By default the domain is spread over all the samples, from index 0 to m - 1.
  float e0 = 0, e1 = float(m - 1);
  if (auto enc = direct_number_list(d.get("Encode")); enc && enc->size() >= 2) e0 = (*enc)[0], e1 = (*enc)[1];
  std::vector<float> range;
  if (auto r = direct_number_list(d.get("Range"))) range = std::move(*r);
  else
    for (uint32_t k = 0; k < n; ++k) range.insert(range.end(), {0.0f, 1.0f});
  std::vector<float> decode = range;
  if (auto dec = direct_number_list(d.get("Decode"))) decode = std::move(*dec);
  // Decode falls back to Range, and whichever is used needs a low and high value for each
  // component, because the loop below indexes it unchecked.
  if (decode.size() < 2 * n) return std::nullopt;
  // Samples: one continuous big-endian bit stream.
  std::vector<float> samples(m * n);
  const float max_value = float((uint32_t(1) << bits) - 1);
  uint64_t cursor = 0;
  for (uint64_t s = 0; s < m; ++s) {
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t value = 0;
      // Components are interleaved and samples are not byte-aligned: with 4 bits, the byte 0xA5
      // yields 10 and then 5. The size check above keeps the cursor inside the data.
      for (int32_t b = 0; b < bits; ++b, ++cursor) {
        const uint8_t byte = (*data)[cursor / 8];
        value = (value << 1) | ((byte >> (7 - cursor % 8)) & 1);
      }
      float x = decode[2 * k] + float(value) * (decode[2 * k + 1] - decode[2 * k]) / max_value;
      // Range may be shorter than Decode; components without a pair are left unclamped. Taking min
      // and max accepts a reversed pair.
      if (range.size() >= 2 * k + 2) {
        const float lo = std::min(range[2 * k], range[2 * k + 1]), hi = std::max(range[2 * k], range[2 * k + 1]);
        x = std::max(lo, std::min(hi, x));
      }
      samples[s * n + k] = x;
    }
  }
  std::vector<Rgb8> table(256);
  for (uint32_t j = 0; j < 256; ++j) {
    const float x = float(j) / 255.0f;
    // The floor on the divisor avoids dividing by zero when both Domain ends are equal.
    const float t = std::max(0.0f, std::min(1.0f, (x - d0) / std::max(std::fabs(d1 - d0), 0.000001f)));
    // With 5 samples and default Domain and Encode, j = 51 gives t = 0.2 and e = 0.8, which mixes
    // 0.2 of sample 0 with 0.8 of sample 1.
    float e = t * (e1 - e0) + e0;
    e = std::max(std::min(e0, e1), std::min(std::max(e0, e1), e));
    const double fe = std::floor(double(e));
    // A negative or NaN position uses sample 0. The cap of 1.8e19 lies below 2^64, so the cast is
    // defined before the index is limited to m - 1.
    const uint64_t i0 = std::min<uint64_t>(m - 1, fe > 0 ? uint64_t(std::min(fe, 1.8e19)) : 0);
    // At the last sample both indices are equal, so the interpolation returns that sample whatever
    // the fraction.
    const uint64_t i1 = std::min<uint64_t>(i0 + 1, m - 1);
    const float f = clamp01(e - float(i0));
    float v[4];
    for (uint32_t k = 0; k < n; ++k) {
      const float a = samples[i0 * n + k], b = samples[i1 * n + k];
      v[k] = clamp01(a + (b - a) * f);
    }
    table[j] = alternate_to_rgb(family, v);
  }
  return table;
}

// The caller must have checked that `array` has four elements. The alternate has to reduce to a
// device family, since the table stores finished RGB and not tint components.
std::optional<std::vector<Rgb8>> separation_tint_table(const PdfDocument& doc, const PdfArray& array, uint32_t depth) {
  auto alt = parse_at(doc, array[2], depth + 1);
  if (!alt || !alt->device()) return std::nullopt;
  const DeviceFamily family = alt->device()->family;
  const PdfObject* tint = pdf_raster_lookup_optional(doc.objects, array[3]);
  if (!tint) return std::nullopt;
  const Dictionary* d = nullptr;
  std::optional<std::vector<uint8_t>> data;
  if (const auto* dict = tint->as_dict()) {
    d = dict;
  } else if (const auto* st = tint->as_stream()) {
    d = &st->dict;
    // A decoding failure is not fatal yet: an exponential function needs only its dictionary,
    // while the sampled one rejects the absent data.
    if (auto decoded = pdfread::decode_stream_filters(*st); decoded.ok()) data = std::move(decoded).value();
  } else {
    return std::nullopt;
  }
  // A missing or non-numeric FunctionType is treated as 0, a sampled function.
  int32_t type = 0;
  if (const PdfObject* t = d->get("FunctionType"))
    if (auto v = direct_rounded_int(t)) type = *v;
  if (type == 2) return exponential_tint_table(family, *d);
  if (type == 0) return sampled_tint_table(family, *d, data);
  return std::nullopt;
}

// Resolves the object, then accepts a device name, or an array whose first element names the kind.
// Nested spaces come back here with depth + 1, and a failure at any level fails the whole space.
std::optional<RasterColorSpace> parse_at(const PdfDocument& doc, const PdfObject& object, uint32_t depth) {
  // This also ends arrays that refer back to themselves, which would otherwise recurse without
  // limit.
  if (depth > kMaxColorSpaceDepth) return std::nullopt;
  const PdfObject* o = pdf_raster_lookup_optional(doc.objects, object);
  if (!o) return std::nullopt;
  if (const auto* n = o->as_name()) {
    if (auto f = device_family_for_name(n->bytes)) return RasterColorSpace::of(*f);
    return std::nullopt;
  }
  const PdfArray* a = o->as_array();
  if (!a || a->empty()) return std::nullopt;
  const PdfObject* first = pdf_raster_lookup_optional(doc.objects, (*a)[0]);
  if (!first || !first->as_name()) return std::nullopt;
  const std::string& name = first->as_name()->bytes;
  if (auto f = device_family_for_name(name)) return RasterColorSpace::of(*f);
  if (name == "Indexed") {
    if (a->size() < 4) return std::nullopt;
    auto base = parse_at(doc, (*a)[1], depth + 1);
    // Palette entries are read as device bytes, so a base that is itself Indexed or Separation is
    // refused.
    if (!base || !base->device()) return std::nullopt;
    auto lookup = indexed_lookup_bytes(doc, (*a)[3]);
    if (!lookup) return std::nullopt;
    return RasterColorSpace{RasterColorSpace::Indexed{std::move(*lookup), base->device()->family}};
  }
  if (name == "Separation") {
    if (a->size() < 4) return std::nullopt;
    auto table = separation_tint_table(doc, *a, depth);
    if (!table) return std::nullopt;
    return RasterColorSpace{RasterColorSpace::Separation{std::move(*table)}};
  }
  if (name == "ICCBased") {
    if (auto f = icc_based_family(doc, *a, depth)) return RasterColorSpace::of(*f);
    return std::nullopt;
  }
  return std::nullopt;
}

// Index into a table of `entries` by a colour operand: fractions of the table
// up to 1, plain indices above.
std::optional<uint64_t> table_index(float x, uint64_t entries) {
  // An empty table also yields 0, so callers must compare the index with the table size before
  // reading.
  if (entries < 2) return 0;
  const double d = double(entries - 1);
  // With 256 entries, 0.5 gives 127.5 and rounds to 128, 1.0 gives 255, and 3.0 gives 3.
  double v = x <= 1.0f ? d * std::max(0.0, double(x)) : std::min(d, double(x));
  if (std::isnan(v)) v = 0;
  v = std::round(v);
  if (v < 0) v = 0;
  return uint64_t(v);
}

}  // namespace

std::optional<DeviceFamily> device_family_for_name(std::string_view name) {
  if (name == "DeviceGray") return DeviceFamily::Gray;
  if (name == "DeviceRGB") return DeviceFamily::Rgb;
  if (name == "DeviceCMYK") return DeviceFamily::Cmyk;
  return std::nullopt;
}

std::optional<RasterColorSpace> parse_raster_color_space(const PdfDocument& document, const PdfObject& object) {
  return parse_at(document, object, 0);
}

// True for kinds that parse_raster_color_space turns down by name, also when they are the base of
// an Indexed space. An unresolvable object gives false.
bool is_unreduced_image_color_space(const PdfDocument& document, const PdfObject& object) {
  const PdfObject* o = pdf_raster_lookup_optional(document.objects, object);
  for (uint32_t depth = 0; o && depth < kMaxColorSpaceDepth; ++depth) {
    std::string_view name;
    const PdfArray* a = o->as_array();
    if (const auto* n = o->as_name()) name = n->bytes;
    else if (a && !a->empty())
      if (const PdfObject* f = pdf_raster_lookup_optional(document.objects, (*a)[0]); f && f->as_name())
        name = f->as_name()->bytes;
    if (name == "Lab" || name == "CalRGB" || name == "CalGray" || name == "DeviceN") return true;
    if (name != "Indexed" || !a || a->size() < 2) return false;
    // Only Indexed continues to its base; the loop limit stops a base that leads back to itself.
    o = pdf_raster_lookup_optional(document.objects, (*a)[1]);
  }
  return false;
}

// Extra bytes after the first pixel are ignored. CMYK results are truncated, not rounded.
std::optional<Rgb8> device_pixel_to_rgb(DeviceFamily family, std::span<const uint8_t> p) {
  if (p.size() < family_components(family)) return std::nullopt;
  switch (family) {
    case DeviceFamily::Gray: return Rgb8{p[0], p[0], p[0]};
    case DeviceFamily::Rgb: return Rgb8{p[0], p[1], p[2]};
    case DeviceFamily::Cmyk: {
      const float c = float(p[0]) / 255.0f, m = float(p[1]) / 255.0f, y = float(p[2]) / 255.0f,
                  k = float(p[3]) / 255.0f;
      return Rgb8{uint8_t(255.0f * clamp01((1 - c) * (1 - k))), uint8_t(255.0f * clamp01((1 - m) * (1 - k))),
                  uint8_t(255.0f * clamp01((1 - y) * (1 - k)))};
    }
  }
  return std::nullopt;
}

// Works like device_pixel_to_rgb but keeps floats. CMYK products of values in 0 to 1 stay in that
// range and need no second clamp.
std::optional<RgbF> device_components_to_rgb(DeviceFamily family, std::span<const float> x) {
  if (x.size() < family_components(family)) return std::nullopt;
  switch (family) {
    case DeviceFamily::Gray: {
      const float v = clamp01(x[0]);
      return RgbF{v, v, v};
    }
    case DeviceFamily::Rgb: return RgbF{clamp01(x[0]), clamp01(x[1]), clamp01(x[2])};
    case DeviceFamily::Cmyk: {
      const float c = clamp01(x[0]), m = clamp01(x[1]), y = clamp01(x[2]), k = clamp01(x[3]);
      return RgbF{(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
    }
  }
  return std::nullopt;
}

// Without a space, the operand count selects the device family; counts other than 1, 3 and 4 give
// no colour.
std::optional<RgbF> color_to_rgb(std::span<const float> x, const RasterColorSpace* space) {
  if (!space) {
    switch (x.size()) {
      case 4: return device_components_to_rgb(DeviceFamily::Cmyk, x);
      case 3: return device_components_to_rgb(DeviceFamily::Rgb, x);
      case 1: return device_components_to_rgb(DeviceFamily::Gray, x);
      default: return std::nullopt;
    }
  }
  if (const auto* d = space->device()) return device_components_to_rgb(d->family, x);
  if (const auto* s = space->separation()) {
    if (x.empty()) return std::nullopt;
    auto i = table_index(x[0], s->table.size());
    if (!i || *i >= s->table.size()) return std::nullopt;
    const Rgb8& c = s->table[*i];
    return RgbF{float(c[0]) / 255.0f, float(c[1]) / 255.0f, float(c[2]) / 255.0f};
  }
  // Indexed is the only kind expected here, and the pointer is used unchecked, so a new kind of
  // space needs its own branch above.
  const auto* ix = space->indexed();
  const uint32_t b = family_components(ix->base);
  const uint64_t len = ix->lookup_bytes.size();
  if (x.empty() || len == 0 || len < b) return std::nullopt;
  // Only whole entries count: 10 bytes over an RGB base make 3 entries, and the last byte is
  // unused.
  auto i = table_index(x[0], len / b);
  if (!i || *i >= len / b) return std::nullopt;
  auto rgb = device_pixel_to_rgb(ix->base, std::span<const uint8_t>(ix->lookup_bytes).subspan(*i * b, b));
  if (!rgb) return std::nullopt;
  return RgbF{float((*rgb)[0]) / 255.0f, float((*rgb)[1]) / 255.0f, float((*rgb)[2]) / 255.0f};
}

}  // namespace miraloten::pdfraster
