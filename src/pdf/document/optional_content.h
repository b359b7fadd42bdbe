// Optional content groups: content between BeginOptionalContent and
// EndMarkedContent belongs to a named group that viewers can show or hide.
// The content compiler collects the names in the writer's `ocg_names`;
// these routines write the groups and their entries in the resources
// dictionary and the Catalog.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// Takes `ocg_names` out of the writer and writes one /OCG dictionary per
// name, in name order, under consecutive new numbers. Returns (name,
// number) pairs in that order.
PdfResult<std::vector<ResourceEntry>> write_ocg_objects(PdfWriter& writer);

// "<< /{name} {n} 0 R ... >>" with the names escaped as PDF names.
std::string write_properties_resource(std::span<const ResourceEntry> groups);

// The optional content properties dictionary of the Catalog: every group
// listed, ordered, on, and following the view and print usage events.
// Empty for no groups.
std::string write_ocg_list(std::span<const uint64_t> object_ids);

}  // namespace miraloten::pdf
