// Audit and conformance tools: the audit contract, its registries and the
// coverage reports of the WCAG 2.0 AA and Section 508 HTML registries.
#include <string>
#include <vector>

#include "a11y/visual_audits.h"
#include "audit/operations.h"
#include "audit/summary.h"
#include "python/op_bodies.h"
#include "python/py_values.h"

namespace miraloten::python {
namespace {

constexpr const char* kFindingsNotIterable = "findings must be an iterable of mappings with rule_id/verdict";
constexpr const char* kFindingNotMapping = "findings entries must be dict-like mappings";

// The text under `key`, read from the dict itself (an overridden item getter
// is not called). A missing value, a non-str or a str without a UTF-8 form
// gives the empty text; only a lookup that raises is an error.
PyResult<std::string> finding_text(PyObject* dict, PyObject* key) {
  PyObject* found = PyDict_GetItemWithError(dict, key);
  if (!found) {
    if (PyErr_Occurred()) return err(fetch_python_error());
    return std::string();
  }
  PyRef value = PyRef::borrow(found);
  PyResult<std::string> text = py_extract_str(value.get());
  if (!text.ok()) return std::string();  // the extraction's error is dropped
  return std::move(text).value();
}

// The findings argument as (rule id, verdict) pairs, both unchanged. An item
// whose rule id is blank is skipped before its verdict is looked up.
PyResult<std::vector<audit::AuditFinding>> read_findings(PyObject* findings) {
  PyObject* it = PyObject_GetIter(findings);
  if (!it) {
    PyErr discarded = fetch_python_error();
    return err(PyErr::value_error(kFindingsNotIterable));
  }
  PyRef iterator(it);
  MQ_TRY(PyRef rule_key, py_str_from_utf8("rule_id"));
  MQ_TRY(PyRef verdict_key, py_str_from_utf8("verdict"));
  std::vector<audit::AuditFinding> out;
  for (;;) {
    MQ_TRY(PyRef item, py_iter_next(iterator.get()));
    if (!item) break;
    if (!py_is_dict_instance(item.get())) return err(PyErr::value_error(kFindingNotMapping));
    MQ_TRY(std::string rule_id, finding_text(item.get(), rule_key.get()));
    if (audit::trim_unicode_whitespace(rule_id).empty()) continue;
    MQ_TRY(std::string verdict, finding_text(item.get(), verdict_key.get()));
    out.emplace_back(std::move(rule_id), std::move(verdict));
  }
  return out;
}

template <class Body>
PyResult<OpReturn> coverage(PyObject* findings, Body body) {
  MQ_TRY(std::vector<audit::AuditFinding> pairs, caller_values([&] { return read_findings(findings); }));
  return body(std::move(pairs));
}

}  // namespace

PyResult<OpReturn> op_audit_contract_metadata(OpCall&, Items<kNoItems>&) { return audit::audit_contract_metadata(); }

PyResult<OpReturn> op_audit_contract_registry(OpCall&, Items<reads::kText>& items) {
  auto& [registry_id] = items;
  MQ_TRY(std::string_view text, or_value_error(audit::audit_contract_registry(registry_id)));
  return text;
}

PyResult<OpReturn> op_audit_contract_wcag20aa_coverage(OpCall&, Items<reads::kAnyObject>& items) {
  return coverage(items.at<0>().get(), audit::audit_contract_wcag20aa_coverage);
}

PyResult<OpReturn> op_audit_contract_section508_html_coverage(OpCall&, Items<reads::kAnyObject>& items) {
  return coverage(items.at<0>().get(), audit::audit_contract_section508_html_coverage);
}

PyResult<OpReturn> op_audit_contrast_render_png(OpCall&, Items<reads::kText>& items) {
  auto& [png_path] = items;
  MQ_TRY(core::OpValue report, or_value_error(a11y::audit_contrast_render_png(png_path)));
  return report;
}

PyResult<OpReturn> op_audit_sparse_page_visual_pair(OpCall&, Items<reads::kTextText>& items) {
  auto& [source_path, render_path] = items;
  MQ_TRY(core::OpValue report, or_value_error(a11y::audit_sparse_page_visual_pair(source_path, render_path)));
  return report;
}

}  // namespace miraloten::python
