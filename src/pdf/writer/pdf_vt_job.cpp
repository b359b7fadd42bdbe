/*
 * Walks a job from the top down and returns at the first failure, applying the same id and
 * metadata checks to the job, its records and their documents. The sets of ids already seen are
 * the only state, and they last no longer than the call.
 */
#include "pdf/writer/pdf_vt_job.h"

#include <string_view>
#include <unordered_set>

#include "core/text_tools.h"

namespace miraloten::pdf {

namespace {

PdfResult<> validate_id(std::string_view id) {
  // The length counts raw bytes, blanks included.
  if (id.size() > PDF_VT_MAX_ID_BYTES || core::trim_unicode_whitespace(id).empty())
    return pdf_vt_job_invalid("IDs must be nonempty strings of at most 4096 bytes");
  return Unit{};
}

PdfResult<> validate_metadata(const DpmDictionary& metadata) {
  uint64_t budget = DPM_VALUE_BUDGET;
  return validate_dpm_dictionary(metadata, 0, budget);
}

}  // namespace

PdfResult<> validate_pdf_vt_job(const PdfVtJob& job) {
  MQ_TRY(Unit id_ok, validate_id(job.id));
  MQ_TRY(Unit metadata_ok, validate_metadata(job.metadata));
  (void)id_ok, (void)metadata_ok;
  // The views point into the job's own strings, which stay unchanged during the walk.
  std::unordered_set<std::string_view> record_ids;
  // A job without records passes.
  for (const PdfVtRecord& record : job.records) {
    MQ_TRY(Unit record_id_ok, validate_id(record.id));
    (void)record_id_ok;
    if (!record_ids.insert(record.id).second) return pdf_vt_job_invalid("record IDs must be unique");
    MQ_TRY(Unit record_metadata_ok, validate_metadata(record.metadata));
    (void)record_metadata_ok;
    if (record.documents.empty()) return pdf_vt_job_invalid("each record requires at least one document");
    // A new set for each record: two records may both hold a document "a", one record may not hold
    // it twice.
    std::unordered_set<std::string_view> document_ids;
    for (const PdfVtDocument& document : record.documents) {
      MQ_TRY(Unit document_id_ok, validate_id(document.id));
      (void)document_id_ok;
      if (!document_ids.insert(document.id).second)
        return pdf_vt_job_invalid("document IDs must be unique within a record");
      MQ_TRY(Unit document_metadata_ok, validate_metadata(document.metadata));
      (void)document_metadata_ok;
    }
  }
  return Unit{};
}

}  // namespace miraloten::pdf
