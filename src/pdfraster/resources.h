// The resources of a page or form, by name, as the content interpreter
// consults them; fonts with their embedded programs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pdfraster/color.h"

namespace miraloten::pdfraster {

// A font resource as the text operators read it. Until fonts of existing
// files are read in full, every font object gives the default record.
struct RasterFont {
  std::string name = "Helvetica";
  float default_width = 0;
  uint8_t base_encoding = 0;
  bool two_byte_codes = false;
  bool standard14 = false;
  std::shared_ptr<const std::vector<uint8_t>> program;
  uint32_t synthetic_bold = 0;
  bool writer_marker = false;
};

// The default record; only a font object that cannot be resolved fails.
RasterResult<RasterFont> load_raster_font(const PdfDocument& document, const PdfObject& font);

struct ExtGStateEntry {
  std::optional<PdfObject> soft_mask;  // unresolved
  std::optional<float> fill_alpha;
  std::optional<float> stroke_alpha;
};

using FontProgramMap = std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>>;

struct PageResources {
  std::map<std::string, RasterFont> fonts;
  std::map<std::string, ObjectId> xobjects;
  std::map<std::string, ExtGStateEntry> ext_gstates;
  std::map<std::string, RasterColorSpace> color_spaces;
  std::map<std::string, PdfObject> shadings;  // as found, unresolved
};

inline PageResources empty_page_resources() { return {}; }
RasterResult<PageResources> load_page_resources(const PdfDocument& document, const PdfObject& resources,
                                                FontProgramMap& programs);
// The page's inherited Resources; none found gives empty resources.
RasterResult<PageResources> page_resources(const PdfDocument& document, ObjectId page, FontProgramMap& programs);

}  // namespace miraloten::pdfraster
