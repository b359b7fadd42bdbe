/*
 * Builds two separate catalogs from (template id, PDF path) pairs. build_template_catalog trims
 * both texts, inspects each file and returns the whole list or the first error;
 * template_catalog_entry_info then makes a report from that list without touching the files again.
 * build_template_catalog_map adds one pair to an id-ordered map and neither opens the file nor
 * trims what it stores. The same pair of ids can therefore be duplicates in the first catalog and
 * distinct in the second.
 */
#include "finalize/template_catalog.h"

#include <set>

#include "core/text_tools.h"
#include "finalize/inspect.h"

namespace miraloten::finalize {

using core::OpValue;

Result<TemplateCatalog> build_template_catalog(const std::vector<TemplateCatalogItem>& items) {
  if (items.empty()) return err(Error{"template catalog cannot be empty"});
  TemplateCatalog catalog;
  catalog.reserve(items.size());
  // Holds trimmed ids, so "a" and " a " collide; case still counts.
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string_view id = core::trim_unicode_whitespace(items[i].first);
    if (id.empty()) return err(Error{"template catalog item " + std::to_string(i) + " has empty template_id"});
    // The duplicate is reported before this item's path is looked at.
    if (!seen.emplace(id).second) return err(Error{"duplicate template_id in template catalog: " + std::string(id)});
    std::string_view path = core::trim_unicode_whitespace(items[i].second);
    if (path.empty()) return err(Error{"template catalog item " + std::to_string(i) + " has empty pdf_path"});
    std::string trimmed_path(path);
    // Files are inspected one after another, so a failure at a later item drops the entries
    // already built.
    auto inspected = inspect_pdf_path(trimmed_path);
    if (!inspected.ok()) return err(Error{inspected.error().to_string()});
    TemplateCatalogEntry entry{std::move(inspected).value(), std::string(id), std::move(trimmed_path), {}};
    // Issues do not reject an item. The entry stays in the catalog and the report counts it as
    // incompatible.
    entry.issues = pdf_asset_summary(entry.inspection);
    catalog.push_back(std::move(entry));
  }
  return catalog;
}

OpValue template_catalog_entry_info(const TemplateCatalog& entries) {
  OpValue::List templates;
  templates.reserve(entries.size());
  uint64_t compatible = 0;
  uint64_t total_pages = 0;
  for (const TemplateCatalogEntry& e : entries) {
    const PdfInspection& in = e.inspection;
    OpValue::List warnings;
    warnings.reserve(in.warnings.size());
    for (const auto& [code, message] : in.warnings) warnings.emplace_back(OpValue::Dict{{"code", code}, {"message", message}});
    OpValue::List issues;
    issues.reserve(e.issues.size());
    for (PdfIssueKind kind : e.issues) issues.emplace_back(pdf_issue_code(kind));
    if (e.issues.empty()) ++compatible;
    // Pages of incompatible templates are counted too.
    total_pages += in.page_count;
    OpValue::Dict composition;
    // Reads e.issues, the entry's own list; the local list of codes is what gets moved on the next
    // line.
    composition.push_back({"supported", e.issues.empty()});
    composition.push_back({"issues", std::move(issues)});
    OpValue::Dict t;
    t.reserve(8);
    t.push_back({"template_id", e.template_id});
    t.push_back({"path", e.path});
    t.push_back({"pdf_version", in.pdf_version});
    t.push_back({"page_count", in.page_count});
    t.push_back({"encrypted", in.encrypted});
    t.push_back({"file_size_bytes", in.file_size_bytes});
    t.push_back({"warnings", std::move(warnings)});
    t.push_back({"composition", std::move(composition)});
    templates.emplace_back(std::move(t));
  }
  const uint64_t count = entries.size();
  OpValue::Dict metrics;
  metrics.push_back({"templates", count});
  metrics.push_back({"compatible_templates", compatible});
  // Cannot go below zero, since compatible grows at most once per entry: 3 entries with one having
  // issues give 2 and 1.
  metrics.push_back({"incompatible_templates", count - compatible});
  metrics.push_back({"total_template_pages", total_pages});
  OpValue::Dict report;
  report.push_back({"ok", true});
  report.push_back({"templates", std::move(templates)});
  report.push_back({"metrics", std::move(metrics)});
  return report;
}

core::EngineResult<Unit> build_template_catalog_map(ComposeCatalog& catalog, const TemplateCatalogItem& item) {
  const auto& [id, path] = item;
  // Trims for the blank test alone; the id is looked up and stored as given. Both checks come
  // before the insert, so an error leaves the catalog as it was.
  if (core::trim_unicode_whitespace(id).empty()) return core::invalid_configuration("template_id cannot be empty");
  if (catalog.contains(id)) return core::invalid_configuration("duplicate template_id in catalog: " + id);
  catalog.emplace(id, ComposeCatalogEntry{id, path});
  return Unit{};
}

}  // namespace miraloten::finalize
