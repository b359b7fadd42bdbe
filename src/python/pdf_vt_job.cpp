/*
 * Turns a nested Python dict into a native job and refuses anything that does not fit. The job,
 * each record and each document go through one node reader, which checks the keys and then takes
 * the id and the metadata. Metadata is converted by a recursive routine that shares one counter
 * across a node's whole tree. The first error ends the read, and the finished job is returned only
 * after the writer's own validation has accepted it.
 */
#include "python/pdf_vt_job.h"

#include <array>

#include "core/text_tools.h"
#include "pdf/writer/pdf_vt_job.h"
#include "python/py_values.h"

namespace miraloten::python {

namespace {

PyErr job_invalid(std::string_view message) { return PyErr::value_error("PDF_VT_JOB_INVALID: " + std::string(message)); }

// An isinstance test whose own failure counts as "no".
bool is_instance_or_no(PyObject* object, std::string_view type_name) {
  auto r = py_is_instance_of_builtin(object, type_name);
  return r.ok() && *r;
}

// These lists decide which keys a node may hold, so a new field must be added here as well as read
// below; otherwise the node reader rejects it as unknown.
constexpr std::array<std::string_view, 3> kJobKeys = {"id", "metadata", "records"};
constexpr std::array<std::string_view, 3> kRecordKeys = {"id", "metadata", "documents"};
constexpr std::array<std::string_view, 2> kDocumentKeys = {"id", "metadata"};

// The list under `key`, or nothing when the key is absent.
PyResult<std::optional<PyRef>> list_entry(PyObject* dict, std::string_view key) {
  MQ_TRY(std::optional<PyRef> value, py_dict_get_item(dict, key));
  if (value) {
    // Only the type check matters here; the owned reference in `value` is what keeps the list
    // alive for the caller.
    MQ_TRY(PyObject* list, expect_py_list(value->get()));
    (void)list;
  }
  return value;
}

// The list's items in order; the size is read again at every step.
template <class Visit>
PyResult<Unit> for_each_item(PyObject* list, Visit&& visit) {
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyObject* item = PyList_GetItem(list, i);
    if (!item) return err(fetch_python_error());
    // PyList_GetItem lends its reference, so the item is held while `visit` runs, even if the list
    // drops it meanwhile.
    PyRef held = PyRef::borrow(item);
    MQ_TRY(Unit ok, visit(held.get()));
    (void)ok;
  }
  return Unit{};
}

}  // namespace

// Tests the types from str to float and recurses into containers with depth + 1. Containers count
// as values themselves, dict keys do not: {"a": [1, 2]} adds 4 to the counter (dict, list, two
// ints) and reaches depth 2.
PyResult<pdf::DpmValue> dpm_value_from_python(PyObject* object, uint32_t depth, uint64_t& counter) {
  ++counter;
  // Checked before any conversion, so recursion stops here however deep the input nests. A value
  // exactly at either limit still passes.
  if (depth > pdf::DPM_MAX_DEPTH || counter > pdf::DPM_MAX_VALUES)
    return err(job_invalid("DPM exceeds depth 16 or 10000 values per node"));
  if (PyUnicode_Check(object)) {
    auto text = py_extract_str(object);
    // A str whose text cannot be extracted falls through to the later type tests instead of
    // returning its own error.
    if (text.ok()) return pdf::DpmValue{std::move(*text)};
  }
  // Must come before the int test: Python's bool is a subclass of int, so True would otherwise be
  // stored as the integer 1.
  if (is_instance_or_no(object, "bool")) {
    int truth = PyObject_IsTrue(object);
    if (truth >= 0) return pdf::DpmValue{truth == 1};
    PyErr ignored = fetch_python_error();
  }
  if (is_instance_or_no(object, "dict")) {
    pdf::DpmDictionary entries;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object, &position, &key, &value)) {
      // PyDict_Next lends both references; they are held across the recursive conversion.
      PyRef held_key = PyRef::borrow(key), held_value = PyRef::borrow(value);
      MQ_TRY(std::string text, py_extract_str(held_key.get()));
      MQ_TRY(pdf::DpmValue converted, dpm_value_from_python(held_value.get(), depth + 1, counter));
      entries.insert_or_assign(std::move(text), std::move(converted));
    }
    return pdf::DpmValue{std::move(entries)};
  }
  if (is_instance_or_no(object, "list")) {
    std::vector<pdf::DpmValue> elements;
    MQ_TRY(Unit all, for_each_item(object, [&](PyObject* item) -> PyResult<Unit> {
             MQ_TRY(pdf::DpmValue converted, dpm_value_from_python(item, depth + 1, counter));
             elements.push_back(std::move(converted));
             return Unit{};
           }));
    (void)all;
    return pdf::DpmValue{std::move(elements)};
  }
  MQ_TRY(bool is_int, py_is_instance_of_builtin(object, "int"));
  if (is_int) {
    auto value = py_extract_i64(object);
    // Whatever the extraction error was, it is replaced by this message; 2**63 is the smallest
    // positive integer that ends here.
    if (!value.ok()) return err(job_invalid("DPM integers must fit signed 64-bit values"));
    return pdf::DpmValue{*value};
  }
  MQ_TRY(bool is_float, py_is_instance_of_builtin(object, "float"));
  if (is_float) {
    MQ_TRY(double value, py_extract_f64(object));
    return pdf::DpmValue{value};
  }
  return err(job_invalid("DPM values must be strings, booleans, numbers, lists or dictionaries"));
}

PyResult<pdf::DpmDictionary> read_dpm_metadata(PyObject* value) {
  // A fresh counter for each call gives every node its own value budget, while the nodes of a job
  // do not add up.
  uint64_t counter = 0;
  MQ_TRY(pdf::DpmValue converted, dpm_value_from_python(value, 0, counter));
  // The type is judged after conversion, so a bad value inside a list given as metadata is
  // reported before the list itself.
  auto* dictionary = std::get_if<pdf::DpmDictionary>(&converted.value);
  if (!dictionary) return err(job_invalid("metadata must be a dictionary"));
  return std::move(*dictionary);
}

PyResult<std::pair<std::string, pdf::DpmDictionary>> read_pdf_vt_node(PyObject* object,
                                                                      std::span<const std::string_view> allowed) {
  MQ_TRY(PyObject* dict, expect_py_dict(object));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // All keys are checked before any field is read: a dict with an unknown key and no id reports
  // the unknown key.
  while (PyDict_Next(dict, &position, &key, &value)) {
    PyRef held = PyRef::borrow(key);
    MQ_TRY(std::string text, py_extract_str(held.get()));
    bool known = false;
    for (std::string_view name : allowed) known = known || text == name;
    if (!known) return err(job_invalid("unknown field " + core::quote_debug_text(text)));
  }
  MQ_TRY(std::optional<PyRef> id_value, py_dict_get_item(dict, "id"));
  if (!id_value) return err(job_invalid("id is required"));
  MQ_TRY(std::string id, py_extract_str(id_value->get()));
  pdf::DpmDictionary metadata;
  MQ_TRY(std::optional<PyRef> metadata_value, py_dict_get_item(dict, "metadata"));
  if (metadata_value) {
    MQ_TRY(pdf::DpmDictionary read, read_dpm_metadata(metadata_value->get()));
    metadata = std::move(read);
  }
  return std::pair<std::string, pdf::DpmDictionary>(std::move(id), std::move(metadata));
}

// Reads the job's own node first, then its records in list order. Without "records" the job keeps
// an empty record list, and the final validation decides whether that is acceptable.
PyResult<std::optional<pdf::PdfVtJob>> read_pdf_vt_job(PyObject* value) {
  if (!value || py_is_none(value)) return std::optional<pdf::PdfVtJob>();
  pdf::PdfVtJob job;
  MQ_TRY(auto node, read_pdf_vt_node(value, kJobKeys));
  job.id = std::move(node.first);
  job.metadata = std::move(node.second);
  MQ_TRY(std::optional<PyRef> records, list_entry(value, "records"));
  if (records) {
    MQ_TRY(Unit all, for_each_item(records->get(), [&](PyObject* element) -> PyResult<Unit> {
             MQ_TRY(auto record_node, read_pdf_vt_node(element, kRecordKeys));
             pdf::PdfVtRecord record;
             record.id = std::move(record_node.first);
             record.metadata = std::move(record_node.second);
             MQ_TRY(std::optional<PyRef> documents, py_dict_get_item(element, "documents"));
             // Unlike the job's "records", this key is required, though an empty list gets past
             // this check.
             if (!documents) return err(job_invalid("record documents are required"));
             MQ_TRY(PyObject* list, expect_py_list(documents->get()));
             MQ_TRY(Unit read, for_each_item(list, [&](PyObject* item) -> PyResult<Unit> {
                      MQ_TRY(auto document_node, read_pdf_vt_node(item, kDocumentKeys));
                      record.documents.push_back({std::move(document_node.first), std::move(document_node.second)});
                      return Unit{};
                    }));
             (void)read;
             // The record is added only once all its documents have been read.
             job.records.push_back(std::move(record));
             return Unit{};
           }));
    (void)all;
  }
  auto valid = pdf::validate_pdf_vt_job(job);
  // The validator's message is passed on as it stands; no prefix is added here.
  if (!valid.ok()) return err(PyErr::value_error(valid.error().message));
  return std::optional<pdf::PdfVtJob>(std::move(job));
}

}  // namespace miraloten::python
