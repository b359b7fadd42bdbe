// Template catalogs: the inspected catalog of (template id, PDF path) pairs
// with its report, and the compose catalog that composition walks in id
// order.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/engine_error.h"
#include "core/op_value.h"
#include "core/result.h"
#include "finalize/inspection.h"

namespace miraloten::finalize {

using TemplateCatalogItem = std::pair<std::string, std::string>;  // (template id, PDF path)

struct TemplateCatalogEntry {
  PdfInspection inspection;
  std::string template_id;  // trimmed
  std::string path;         // trimmed
  std::vector<PdfIssueKind> issues;
};

// Never empty; ids are unique after trimming.
using TemplateCatalog = std::vector<TemplateCatalogEntry>;

// Validates the items in order and inspects each file. Errors, as their
// texts: "template catalog cannot be empty", "template catalog item {} has
// empty template_id", "duplicate template_id in template catalog: {}",
// "template catalog item {} has empty pdf_path", or "{code}: {message}" of
// the inspection.
Result<TemplateCatalog> build_template_catalog(const std::vector<TemplateCatalogItem>& items);

// {"ok", "templates", "metrics"}: the report of inspect_template_catalog.
core::OpValue template_catalog_entry_info(const TemplateCatalog& entries);

struct ComposeCatalogEntry {
  std::string template_id;
  std::string path;
};

// Keyed by the untrimmed id, byte-wise.
using ComposeCatalog = std::map<std::string, ComposeCatalogEntry>;

// Inserts one item; "template_id cannot be empty" or "duplicate template_id
// in catalog: {}" as invalid-configuration errors.
core::EngineResult<Unit> build_template_catalog_map(ComposeCatalog& catalog, const TemplateCatalogItem& item);

}  // namespace miraloten::finalize
