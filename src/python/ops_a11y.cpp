// The accessibility verification operations of PdfEngine: the audit of an
// emitted HTML document and its stylesheet, given as texts (staged as two
// private temporary files for the report to name and hash) or as the paths
// of artifacts already written, returned as the verification report.
#include <string>
#include <utility>
#include <vector>

#include "a11y/audit.h"
#include "a11y/report.h"
#include "a11y/staging.h"
#include "engine/engine.h"
#include "python/audit_inputs.h"
#include "python/hash_files.h"
#include "python/op_bodies.h"
#include "python/py_values.h"
#include "python/report_time.h"

namespace miraloten::python {
namespace {

using VerifyItems = Items<reads::kVerifyAccessibility>;

markup::DocumentMetadata expected_metadata(OpCall& call) {
  const engine::PdfEngine& engine = call.object->value<engine::PdfEngine>();
  markup::DocumentMetadata m;
  m.lang = engine.document_lang();
  m.title = engine.document_title();
  return m;
}

// A str member of a diagnostic; a missing member or any other value (a str
// without a UTF-8 form included) is the empty text. Only a failing lookup is
// an error.
PyResult<std::string> diagnostic_text(PyObject* dict, std::string_view key) {
  MQ_TRY(std::optional<PyRef> value, py_dict_get_item(dict, key));
  if (!value || !PyUnicode_Check(value->get())) return std::string();
  PyResult<std::string> text = py_extract_str(value->get());
  if (!text.ok()) return std::string();
  return std::move(text).value();
}

// The "diagnostics" list of the caller's contract validation; any other shape
// contributes nothing.
PyResult<std::vector<a11y::ContractDiagnostic>> read_contract_diagnostics(const std::optional<PyRef>& argument) {
  std::vector<a11y::ContractDiagnostic> out;
  if (!argument || !py_is_dict_instance(argument->get())) return out;
  MQ_TRY(std::optional<PyRef> list, py_dict_get_item(argument->get(), "diagnostics"));
  if (!list) return out;
  MQ_TRY(bool is_list, py_is_instance_of_builtin(list->get(), "list"));
  if (!is_list) return out;
  const Py_ssize_t n = PyList_Size(list->get());
  for (Py_ssize_t i = 0; i < n && i < PyList_Size(list->get()); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(list->get(), i));
    if (!py_is_dict_instance(item.get())) continue;
    a11y::ContractDiagnostic d;
    MQ_TRY(d.code, diagnostic_text(item.get(), "code"));
    MQ_TRY(d.severity, diagnostic_text(item.get(), "severity"));
    MQ_TRY(d.message, diagnostic_text(item.get(), "message"));
    MQ_TRY(d.path, diagnostic_text(item.get(), "path"));
    out.push_back(std::move(d));
  }
  return out;
}

// Everything after the audit: the caller's optional inputs, the report.
PyResult<OpReturn> report(const a11y::A11yAuditResult& audit, std::string html_path, std::string css_path,
                          VerifyItems& items, std::optional<a11y::PaginationSummary> pagination,
                          std::optional<a11y::DetectionFlags> flags) {
  auto& [html_source, css_source, profile, mode, png, validation, evidence, summary_arg, signals_arg] = items;
  (void)html_source, (void)css_source, (void)profile, (void)summary_arg, (void)signals_arg;
  MQ_TRY(std::string gate_mode, or_value_error(a11y::normalize_gate_mode(mode)));
  (void)gate_mode;
  a11y::A11yReportInputs in;
  in.html_path = std::move(html_path);
  in.css_path = std::move(css_path);
  in.mode = mode;
  in.render_preview_png_path = png;
  MQ_TRY(in.a11y_contract_diagnostics, read_contract_diagnostics(validation));
  in.claim_evidence = read_claim_evidence_flags(evidence ? evidence->get() : nullptr);
  in.pagination_summary = std::move(pagination);
  in.detection_flags = std::move(flags);
  MQ_TRY(in.generated_at, report_generated_at());
  in.hash_file = [](const std::string& path) { return sha256_file_hex(path); };
  MQ_TRY(core::OpValue value, or_value_error(a11y::build_a11y_conformance_report(audit, in)));
  return value;
}

}  // namespace

PyResult<OpReturn> op_verify_accessibility_html(OpCall& call, VerifyItems& items) {
  auto& [html_source, css_source, profile, mode, png, validation, evidence, summary_arg, signals_arg] = items;
  a11y::A11yAuditResult audit = a11y::run_a11y_audit(expected_metadata(call), html_source, profile);
  MQ_TRY(std::optional<a11y::PaginationSummary> pagination,
         parse_pagination_summary(summary_arg ? summary_arg->get() : nullptr));
  MQ_TRY(std::optional<a11y::DetectionFlags> flags, pmr_detection_flags(signals_arg ? signals_arg->get() : nullptr));
  // Private staging files (created exclusively, never through a planted
  // link), removed whichever way the call ends.
  auto staged = a11y::stage_verification_files("miraloten_a11y_verify_", html_source, css_source);
  if (!staged.ok()) {
    const a11y::StagingError& e = staged.error();
    return err(PyErr::value_error(std::string(e.css ? "failed to write temp css for verification: "
                                                    : "failed to write temp html for verification: ") +
                                  e.os_text()));
  }
  a11y::StagedVerificationFiles files = std::move(staged).value();
  return report(audit, files.html_path(), files.css_path(), items, std::move(pagination), std::move(flags));
}

PyResult<OpReturn> op_verify_accessibility_artifacts(OpCall& call, VerifyItems& items) {
  auto& [html_source, css_source, profile, mode, png, validation, evidence, summary_arg, signals_arg] = items;
  auto html = a11y::read_artifact_text(html_source);
  if (!html.ok())
    return err(PyErr::value_error("failed to read html artifact for accessibility verification: " +
                                  html.error().message));
  auto css = a11y::read_artifact_text(css_source);
  if (!css.ok())
    return err(PyErr::value_error("failed to read css artifact for accessibility verification: " +
                                  css.error().message));
  MQ_TRY(std::optional<a11y::PaginationSummary> pagination,
         parse_pagination_summary(summary_arg ? summary_arg->get() : nullptr));
  MQ_TRY(std::optional<a11y::DetectionFlags> flags, pmr_detection_flags(signals_arg ? signals_arg->get() : nullptr));
  a11y::A11yAuditResult audit = a11y::run_a11y_audit(expected_metadata(call), *html, profile);
  return report(audit, html_source, css_source, items, std::move(pagination), std::move(flags));
}

}  // namespace miraloten::python
