// Composition: a new PDF whose every page is a template page (form
// MQ_TPL_n) with an overlay page (form MQ_OVL_n) drawn over it, links and
// optionally widgets of the template page carried over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finalize/overlay_forms.h"
#include "finalize/template_catalog.h"

namespace miraloten::finalize {

struct ComposePlanItem {
  std::string template_id;
  uint64_t template_page = 0;  // 0-based
  uint64_t overlay_page = 0;   // 0-based
  float dx = 0;
  float dy = 0;
};

enum class AnnotationMode : uint8_t { NoAnnotations = 0, LinkOnly = 1, CarryWidgets = 2 };

// "none", "link_only", "carry_widgets".
std::string_view annotation_mode_name(AnnotationMode mode);
// The mode a caller's text selects (trimmed, ASCII case folded; absent or
// empty is LinkOnly), or nothing for a text outside the accepted ones.
std::optional<AnnotationMode> parse_annotation_mode(const std::optional<std::string>& text);
inline constexpr const char* kAnnotationModeMessage = "annotation_mode must be one of: link_only, none, carry_widgets";

// Returns the number of pages written (one per plan item).
EngineResult<uint64_t> compose_template_overlay(const ComposeCatalog& catalog, const std::string& overlay_path,
                                                const std::string& output_path,
                                                const std::vector<ComposePlanItem>& plan, AnnotationMode mode);

// Moves every object of `source` into `target` under fresh numbers; returns
// the source's pages, in order, as references valid in the target.
EngineResult<std::vector<pdfread::ObjectId>> import_document(pdfread::PdfDocument& target,
                                                             pdfread::PdfDocument source);

// The Annots array of a new page numbered `page_number`: copies of the
// template page's Link (and, with CarryWidgets, Widget) annotations, each
// stored as a new object with P naming the new page. Nothing when none is
// carried.
EngineResult<std::optional<pdfread::PdfArray>> carry_annotations(pdfread::PdfDocument& document,
                                                                 const pdfread::Dictionary& page,
                                                                 uint32_t page_number, AnnotationMode mode);

// Whether the value, references followed, is the name (with or without a
// leading "/"); an unresolvable value is no match.
bool name_matches(const pdfread::ObjectTable& objects, const pdfread::PdfObject& value, std::string_view name);

}  // namespace miraloten::finalize
