// Fuzz target: any bytes go through the accessibility facts, the audit's
// rules and the table header check without a crash, and the results keep
// their invariants (rule order bounds, cycle-free header links).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "a11y/audit.h"
#include "html/walk/table_semantics.h"
#include "markup/html_parser.h"
#include "fuzz_target.h"

namespace fuzz_a11y {

MIRALOTEN_FUZZ_TARGET(a11y, data, size) {
  using namespace miraloten;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  markup::DocumentMetadata metadata;
  metadata.lang = "en";
  a11y::A11yAuditResult audit = a11y::run_a11y_audit(metadata, in, size % 2 ? "cav" : "strict");
  const a11y::A11yDomFacts& f = audit.facts;
  // One finding per rule; one per duplicated id and per broken reference (at
  // least one each); the signature rule only under its profiles.
  const size_t expected = 19 + std::max<size_t>(1, f.duplicate_ids.size()) + std::max<size_t>(1, f.missing_idrefs.size());
  if (audit.findings.size() != expected + (size % 2 ? 1 : 0)) std::abort();
  if (f.positive_tabindex_count + f.invalid_tabindex_count > f.tabindex_attr_count) std::abort();
  if (f.figure_max_caption_similarity < 0.0 || f.figure_max_caption_similarity > 1.0) std::abort();
  if (f.figure_alt_over_budget_count > f.figure_informative_count) std::abort();

  markup::DomNodeRef doc = markup::parse_html_document(in);
  html::walk::TableSemanticMap map = html::walk::check_table_semantics(*doc);
  for (size_t i = 0; i < map.size(); ++i) {
    const auto node = map.part(i).node();
    if (!(map.find_cell(map.elements[i]) == map.part(i))) std::abort();
    if (!node || node->table_key == 0 || node->table_key >= map.next_free_key || node->row_span_end) std::abort();
    if (node->header_cells)
      for (uint64_t k : *node->header_cells)
        if (node->cell_key && k == *node->cell_key) std::abort();
  }
  return 0;
}

}  // namespace fuzz_a11y
