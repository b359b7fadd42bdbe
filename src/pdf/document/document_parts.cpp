/*
 * Builds the document-part tree from the leaves up: document nodes, record nodes, the job node,
 * then the DPartRoot. The coverage check comes first, so a job that does not match its pages fails
 * before any of these objects is written. Parent links can point at nodes written later because
 * the object numbers are already held in the writer's node lists.
 */
#include "pdf/document/document_parts.h"

#include "pdf/writer/dpm.h"
#include "pdf/writer/format.h"

namespace miraloten::pdf {

PdfResult<> check_document_part_coverage(const PdfWriter& w) {
  if (w.page_ids.empty() || w.page_dpart_ids.size() != w.page_ids.size())
    return pdf_vt_job_invalid("DPart page coverage does not match the rendered job");
  // The node count is compared only when records were declared; a job without records is held to
  // the page check alone.
  if (!w.pdfvt_records.empty() && w.vt_document_nodes.size() != w.pdfvt_records.size())
    return pdf_vt_job_invalid("fewer input documents than declared in pdf_vt_job");
  return Unit{};
}

PdfResult<> write_document_part_objects(PdfWriter& w) {
  // The numbers 4 and 5 apply only when the writer holds no number for the root or the job node.
  const uint64_t root = w.dpart_root_id.value_or(4), job_node = w.dpart_root_node_id.value_or(5);
  MQ_TRY(Unit covered, check_document_part_coverage(w));
  (void)covered;

  std::string text;
  for (const VtDocumentNode& d : w.vt_document_nodes) {
    // Coverage was checked above, so both pages exist.
    text = "<< /Type /DPart /Parent ";
    append_object_ref(text, d.parent_object_id);
    text += " /Start ";
    append_object_ref(text, w.page_ids[d.first_page]);
    // A single-page document gets /Start alone; /End appears only when the last page differs.
    if (d.last_page != d.first_page) {
      text += " /End ";
      append_object_ref(text, w.page_ids[d.last_page]);
    }
    text += dpart_dpm_entry(d.id, d.metadata);
    text += " >>";
    MQ_TRY(Unit ok, write_dictionary_object(w, d.object_id, text));
    (void)ok;
  }
  std::string records;
  for (const VtRecordNode& r : w.vt_record_nodes) {
    text = "<< /Type /DPart /Parent ";
    append_object_ref(text, job_node);
    text += " /DParts [";
    for (size_t k = 0; k < r.kids.size(); ++k) {
      if (k) text += ' ';
      append_object_ref(text, r.kids[k]);
    }
    text += ']';
    text += dpart_dpm_entry(r.id, r.metadata);
    text += " >>";
    MQ_TRY(Unit ok, write_dictionary_object(w, r.object_id, text));
    (void)ok;
    // The references are collected in writing order and become the job node's /DParts.
    if (!records.empty()) records += ' ';
    append_object_ref(records, r.object_id);
  }
  text = "<< /Type /DPart /Parent ";
  append_object_ref(text, root);
  text += " /DParts [" + records + "]";
  if (w.options.pdf_vt_job)
    text += dpart_dpm_entry(w.options.pdf_vt_job->id, w.options.pdf_vt_job->metadata);
  else
    text += dpart_dpm_entry("job", DpmDictionary{});
  text += " >>";
  MQ_TRY(Unit j, write_dictionary_object(w, job_node, text));
  (void)j;
  text = "<< /Type /DPartRoot /DPartRootNode ";
  append_object_ref(text, job_node);
  text += " /NodeNameList [/Job /Record /Document] /RecordLevel 1 >>";
  return write_dictionary_object(w, root, text);
}

}  // namespace miraloten::pdf
