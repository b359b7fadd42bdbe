// The resources of a page or form, by name, as the content interpreter
// consults them; fonts with their embedded programs (fonts.h).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pdfraster/color.h"
#include "pdfraster/fonts.h"

namespace miraloten::pdfraster {

struct ExtGStateEntry {
  std::optional<PdfObject> soft_mask;  // unresolved
  std::optional<float> fill_alpha;
  std::optional<float> stroke_alpha;
};

struct PageResources {
  std::map<std::string, std::shared_ptr<const RasterFont>> fonts;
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
