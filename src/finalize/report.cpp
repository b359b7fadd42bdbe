/*
 * Turns the finished inspection of one PDF into a nested OpValue tree. inspect_pdf_report builds
 * the outer dict and takes the profile branch from profile_report, which hands its part list to
 * pdfvt_parts_to_list. Part metadata then goes through dpm_dictionary_to_op_value and
 * dpm_value_to_op_value, which call each other until the nesting ends. Dict entries are appended
 * with push_back, so the order of those calls is the order of the keys in the result. The
 * functions share no state and have no error return.
 */
#include "finalize/report.h"

#include "finalize/inspect.h"

namespace miraloten::finalize {

using core::OpValue;

namespace {

// Copies the entries in the dictionary's own iteration order. A nested dictionary comes back here
// through dpm_value_to_op_value, so the recursion goes as deep as the data does.
OpValue dpm_dictionary_to_op_value(const DpmDictionary& dictionary) {
  OpValue::Dict d;
  d.reserve(dictionary.size());
  for (const auto& [key, value] : dictionary) d.push_back({core::DictKey(key), dpm_value_to_op_value(value)});
  return d;
}

OpValue texts(const std::vector<std::string>& list) { return OpValue::str_list(list); }

OpValue profile_report(const PdfProfileIdentification& p) {
  OpValue::Dict d;
  // Equals the number of push_back calls below. A new key should raise it too, though a number too
  // low costs no more than a reallocation.
  d.reserve(31);
  d.push_back({"claims", texts(p.claims)});
  d.push_back({"metadata_present", p.metadata_present});
  d.push_back({"output_intent_present", p.output_intent_present});
  d.push_back({"struct_tree_root_present", p.struct_tree_root_present});
  d.push_back({"mark_info_present", p.mark_info_present});
  d.push_back({"lang_present", p.lang_present});
  d.push_back({"embedded_font_count", p.embedded_font_count});
  d.push_back({"embedded_files_present", p.embedded_files_present});
  d.push_back({"pdf_declaration_present", p.pdf_declaration_present});
  d.push_back({"dpart_root_present", p.dpart_root_present});
  d.push_back({"dpart_present", p.dpart_present});
  d.push_back({"page_dpart_present", p.page_dpart_present});
  d.push_back({"pdfvt_dpart_root_node_valid", p.pdfvt_dpart_root_node_valid});
  d.push_back({"pdfvt_dpart_parent_valid", p.pdfvt_dpart_parent_valid});
  d.push_back({"pdfvt_dpart_node_name_list_valid", p.pdfvt_dpart_node_name_list_valid});
  d.push_back({"pdfvt_dpart_leaf_valid", p.pdfvt_dpart_leaf_valid});
  d.push_back({"pdfvt_dpart_page_range_valid", p.pdfvt_dpart_page_range_valid});
  d.push_back({"pdfvt_dpart_graph_valid", p.pdfvt_dpart_graph_valid});
  d.push_back({"pdfvt_mod_date_matches_xmp", p.pdfvt_mod_date_matches_xmp});
  d.push_back({"seed_blockers", texts(p.seed_blockers)});
  d.push_back({"pdfx_contract_valid", p.pdfx_contract_valid});
  d.push_back({"pdfvt_record_level", p.pdfvt_record_level});
  d.push_back({"pdfvt_record_count", p.pdfvt_record_count});
  d.push_back({"pdfvt_document_count", p.pdfvt_document_count});
  d.push_back({"pdfvt_dpm_node_count", p.pdfvt_dpm_node_count});
  d.push_back({"pdfvt_dpm_valid", p.pdfvt_dpm_valid});
  d.push_back({"pdfvt_reuse_hint_count", p.pdfvt_reuse_hint_count});
  d.push_back({"pdfvt_encapsulated_xobject_count", p.pdfvt_encapsulated_xobject_count});
  d.push_back({"pdfvt_reuse_hints_valid", p.pdfvt_reuse_hints_valid});
  d.push_back({"pdfvt_parts", pdfvt_parts_to_list(p.pdfvt_parts)});
  d.push_back({"document_timestamp", p.document_timestamp});
  return d;
}

}  // namespace

// Tests the alternatives one by one. get_if matches the exact type held, so a bool is not taken
// for an integer. A list of 1 and a nested list of true becomes a List holding 1 and another List.
OpValue dpm_value_to_op_value(const DpmValue& value) {
  const auto& v = value.value;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* r = std::get_if<double>(&v)) return *r;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* a = std::get_if<std::vector<DpmValue>>(&v)) {
    OpValue::List list;
    list.reserve(a->size());
    for (const DpmValue& element : *a) list.push_back(dpm_value_to_op_value(element));
    return list;
  }
  // A dictionary is what remains here. std::get throws std::bad_variant_access for any other
  // alternative, so a type added to the variant needs its own branch above.
  return dpm_dictionary_to_op_value(std::get<DpmDictionary>(v));
}

OpValue pdfvt_parts_to_list(const std::vector<PdfVtPart>& parts) {
  OpValue::List list;
  list.reserve(parts.size());
  for (const PdfVtPart& part : parts) {
    OpValue::Dict d;
    d.reserve(7);
    d.push_back({"object_id", part.object_id});
    d.push_back({"depth", part.depth});
    d.push_back({"name", part.name});
    d.push_back({"id", part.id});
    d.push_back({"first_page", part.first_page});
    d.push_back({"last_page", part.last_page});
    d.push_back({"metadata", dpm_dictionary_to_op_value(part.metadata)});
    list.push_back(std::move(d));
  }
  return list;
}

OpValue inspect_pdf_report(std::string path, const PdfInspection& inspection) {
  OpValue::List warnings;
  warnings.reserve(inspection.warnings.size());
  for (const auto& [code, message] : inspection.warnings)
    warnings.push_back(OpValue::Dict{{"code", code}, {"message", message}});
  OpValue::List issues;
  for (PdfIssueKind kind : pdf_asset_summary(inspection)) issues.push_back(pdf_issue_code(kind));
  // Read before issues is moved into the dict below. No issues gives supported = true beside an
  // empty list; a single issue makes it false.
  const bool supported = issues.empty();
  OpValue::Dict composition;
  composition.push_back({"supported", supported});
  composition.push_back({"issues", std::move(issues)});

  OpValue::Dict d;
  d.reserve(9);
  d.push_back({"path", std::move(path)});
  d.push_back({"pdf_version", inspection.pdf_version});
  d.push_back({"page_count", inspection.page_count});
  d.push_back({"encrypted", inspection.encrypted});
  d.push_back({"file_size_bytes", inspection.file_size_bytes});
  d.push_back({"warnings", std::move(warnings)});
  d.push_back({"profile", profile_report(inspection.profile)});
  d.push_back({"composition", std::move(composition)});
  // A file that cannot be composed still reports ok here; that verdict is in
  // composition.supported.
  d.push_back({"ok", true});
  return d;
}

}  // namespace miraloten::finalize
