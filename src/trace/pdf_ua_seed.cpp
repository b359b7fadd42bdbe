/*
 * Judges the two traces of one PDF and gives the verdicts as a report tree. verify_pdf_ua_seed
 * reads and opens the file once, builds both records and hands them to pdf_ua_seed_report, which
 * sends its verdicts through seed_check into shared counters and one list of checks. The gate is
 * worked out from those counters, so it has to come after the last check. A file that can be read
 * but not opened as a PDF still gets a report, with the failure among its warnings.
 */
#include "trace/pdf_ua_seed.h"

#include "audit/contract.h"
#include "pdfread/reader.h"
#include "trace/pdf_text.h"
#include "trace/tool_results.h"

namespace miraloten::trace {

using core::OpValue;

// The length test comes first, so a mode is folded only when it has five bytes. "Error" with 1
// failed check gives false; "error" with 0, or "warn" with 3, gives true. A padded " error" does
// not match and gives true as well.
bool pdf_ua_seed_gate_ok(std::string_view mode, uint64_t critical_fail_count) {
  return !(mode.size() == 5 && core::fold_ascii_lower(mode) == "error" && critical_fail_count > 0);
}

namespace {

// A check whose verdict is "pass" when `passed`, else `otherwise`.
void seed_check(FindingCounters& counters, OpValue::List& checks, std::string_view id, bool passed,
                std::string_view otherwise, bool critical, std::string_view pass_message,
                std::string_view other_message, std::optional<OpValue> evidence = std::nullopt) {
  // The "error" or "warn" argument depends on `critical` alone, so a critical check that passes is
  // still handed on with "error".
  finding_to_dict(counters, checks, id, passed ? "pass" : otherwise, critical ? "error" : "warn", critical,
                  std::string(passed ? pass_message : other_message), std::move(evidence));
}

}  // namespace

OpValue pdf_ua_seed_report(const std::string& pdf_path, const std::string& mode, PdfStructureTrace& structure,
                           PdfReadingOrderTrace& reading) {
  const StructureRootFlags& f = structure.flags;
  FindingCounters counters;
  OpValue::List checks;
  checks.reserve(7);
  // When the structure checks could not run, the flags are all false, so the three critical checks
  // get "fail".
  seed_check(counters, checks, "pdf.mark_info.present", f.mark_info_present, "fail", true,
             "PDF MarkInfo token present", "PDF MarkInfo token not found");
  seed_check(counters, checks, "pdf.mark_info.marked_true", f.marked_true_present, "fail", true,
             "PDF /Marked true present", "PDF /Marked true not found");
  seed_check(counters, checks, "pdf.structure_root.present", f.struct_tree_root_present, "fail", true,
             "PDF StructTreeRoot present", "PDF StructTreeRoot not found");
  seed_check(counters, checks, "pdf.catalog.lang.present_seed", f.lang_token_present, "warn", false,
             "PDF /Lang present", "PDF /Lang not found");
  seed_check(counters, checks, "pdf.metadata.title.present_seed", f.title_token_present, "warn", false,
             "PDF title metadata token present", "PDF title metadata token not found");
  OpValue::Dict reading_evidence;
  reading_evidence.push_back({"extractor", kPdfExtractor});
  reading_evidence.push_back({"total_blocks", reading.total_blocks});
  // A PDF that did not open also has zero blocks. The verdict then asks for a manual look and is
  // passed as not critical.
  seed_check(counters, checks, "pdf.trace.reading_order.emitted", reading.total_blocks > 0, "manual_needed", false,
             "Reading-order trace contains extractable text chunks",
             "Reading-order trace emitted but no text chunks extracted; manual verification required",
             OpValue(std::move(reading_evidence)));
  OpValue::Dict structure_evidence;
  structure_evidence.push_back({"extractor", kPdfExtractor});
  structure_evidence.push_back({"struct_tree_root_present", f.struct_tree_root_present});
  structure_evidence.push_back({"marked_true_present", f.marked_true_present});
  // This is the flag behind "pdf.structure_root.present", judged a second time: when it is false,
  // the report holds a critical "fail" there and a "manual_needed" here.
  seed_check(counters, checks, "pdf.trace.structure.emitted", f.struct_tree_root_present, "manual_needed", false,
             "Structure trace indicates tagged structure",
             "Structure trace emitted but tagged structure not detected; manual verification required",
             OpValue(std::move(structure_evidence)));

  const bool ok = pdf_ua_seed_gate_ok(mode, counters.critical_fail_count);
  OpValue::Dict gate;
  gate.reserve(4);
  gate.push_back({"ok", ok});
  gate.push_back({"critical_fail_count", counters.critical_fail_count});
  gate.push_back({"nonpass_count", counters.nonpass_count});
  gate.push_back({"mode", mode});

  // Structure warnings come first. After a failed open both records hold a PDF_PARSE_ERROR, so the
  // joined list has that code twice.
  std::vector<PdfTraceWarning> warnings = std::move(structure.warnings);
  for (PdfTraceWarning& w : reading.warnings) warnings.push_back(std::move(w));
  // The messages were moved out one by one, so the hollow entries are dropped from the caller's
  // record.
  reading.warnings.clear();

  const audit::AuditContractInfo contract = audit::audit_contract_info();
  OpValue::Dict tooling;
  tooling.reserve(3);
  tooling.push_back({"audit_contract_id", contract.contract_id});
  tooling.push_back({"audit_contract_version", contract.contract_version});
  tooling.push_back({"audit_contract_fingerprint", contract.contract_fingerprint});

  OpValue::Dict report;
  report.reserve(11);
  report.push_back({"schema", "miraloten.pdf.ua_seed_verify.v1"});
  report.push_back({"schema_version", int64_t(1)});
  report.push_back({"seed_only", true});
  report.push_back({"pdf_path", pdf_path});
  report.push_back({"mode", mode});
  report.push_back({"ok", ok});
  report.push_back({"gate", std::move(gate)});
  report.push_back({"checks", std::move(checks)});
  report.push_back({"warnings", pdf_trace_warnings_value(std::move(warnings))});
  // The time at which the report is put together, not the start time stored in the two records.
  report.push_back({"generated_at_unix_ms", unix_time_ms()});
  report.push_back({"tooling", std::move(tooling)});
  return report;
}

Result<OpValue, Error> verify_pdf_ua_seed(const std::string& pdf_path, const std::string& mode) {
  const int64_t started = unix_time_ms();
  // A read failure returns here, before a trace or report exists.
  MQ_TRY(pdfread::Bytes bytes, read_traced_pdf(pdf_path));
  // One open serves both traces.
  const pdfread::PdfResult<pdfread::PdfDocument> opened = pdfread::open_pdf_document(bytes);
  PdfStructureTrace structure = build_pdf_structure_trace(pdf_path, started, bytes, opened);
  PdfReadingOrderTrace reading = build_pdf_reading_order_trace(pdf_path, started, opened);
  return pdf_ua_seed_report(pdf_path, mode, structure, reading);
}

}  // namespace miraloten::trace
