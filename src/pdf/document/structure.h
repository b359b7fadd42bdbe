// The logical structure tree of the tagged profiles: the structure records
// the page compiler collected are reshaped in three passes (figure groups,
// table identifiers, depth-first order with list items) and written as
// structure elements, parent tree, ID tree and structure tree root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// A figure wrapper without content of its own takes the description of its
// one marked image (which becomes a Span), or becomes a Sect.
std::vector<StructElement> resolve_figure_groups(std::vector<StructElement> records);

// Tables split over pages merged back into one, row spans recounted from the
// rows emitted, header cells given their ids and header references checked.
std::vector<StructElement> assign_table_struct_ids(std::vector<StructElement> records);

// Depth first, parents before children; runs of Lbl and LBody become LI
// items (under a new L list unless their parent is one). Every parent of the
// result is an earlier index. Walks with an explicit stack.
std::vector<StructElement> order_struct_elements(std::vector<StructElement> records);

// " /A << /O /Table ... >>" of a TH or TD, when it has any attribute.
std::optional<std::string> write_table_cell_attributes(const StructElement& record);

// " /A << /O /List /ListNumbering /{} >>" of an L with a known numbering.
std::optional<std::string> write_list_attributes(const StructElement& record, bool pdf20);

// One new object number.
uint64_t reserve_object_id(PdfWriter& writer);

// The whole tree; none for an untagged profile (records left as they are).
// Takes the writer's records in every tagged case.
PdfResult<std::optional<uint64_t>> write_structure_tree(PdfWriter& writer);

}  // namespace miraloten::pdf
