// The engine option `template_binding`: a dict read into a TemplateBinding.
#include "core/text_tools.h"
#include "python/op_args.h"

namespace miraloten::python {
namespace {

constexpr const char* kNotDict =
    "template_binding must be a dict like {'default_template_id':'tpl-default','by_page_template':{'Page1':'tpl-a'},"
    "'by_feature':{'i9':'tpl-b'},'feature_prefix':'mq.feature.'}";

// PyUnicode_Check also accepts instances of str subclasses.
bool is_str(PyObject* object) { return PyUnicode_Check(object) != 0; }
bool blank(std::string_view text) { return core::trim_unicode_whitespace(text).empty(); }

// A str option that must not be blank; stored untrimmed.
PyResult<std::string> non_blank_text(PyObject* value, const std::string& field) {
  // The type is tested before extraction, so a wrong type gives this ValueError naming the field
  // and not the error of py_extract_str.
  if (!is_str(value)) return err(PyErr::value_error("template_binding." + field + " must be a string"));
  MQ_TRY(std::string text, py_extract_str(value));
  // Blankness is judged on a trimmed copy: "  " is refused, while " a " passes and keeps its
  // spaces.
  if (blank(text)) return err(PyErr::value_error("template_binding." + field + " cannot be empty"));
  return text;
}

// A dict[str, str] option, entries in the dict's iteration order.
PyResult<std::map<std::string, std::string>> text_map(PyObject* value, const std::string& field) {
  // Prefixed to each message below, so the caller learns which of the two maps was wrong.
  const std::string prefix = "template_binding." + field;
  if (!py_is_dict_instance(value)) return err(PyErr::value_error(prefix + " must be a dict[str, str]"));
  std::map<std::string, std::string> out;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  while (PyDict_Next(value, &pos, &key, &item)) {
    // Held while converting: conversion may run code that changes the dict.
    PyRef k = PyRef::borrow(key), v = PyRef::borrow(item);
    if (!is_str(k.get())) return err(PyErr::value_error(prefix + " keys must be strings"));
    if (!is_str(v.get())) return err(PyErr::value_error(prefix + " values must be strings"));
    MQ_TRY(std::string name, py_extract_str(k.get()));
    MQ_TRY(std::string id, py_extract_str(v.get()));
    if (blank(name) || blank(id)) return err(PyErr::value_error(prefix + " entries cannot be empty"));
    // The std::map orders entries by key, so the dict's order matters only if two keys convert to
    // the same text; then the later entry wins.
    out.insert_or_assign(std::move(name), std::move(id));
  }
  return out;
}

}  // namespace

// Reads four known keys and ignores others. An absent key leaves its field as TemplateBinding
// initialises it. The first bad option ends the parse with its error, so with several bad ones the
// order of the lookups below decides which is reported.
PyResult<finalize::TemplateBinding> parse_template_binding(PyObject* value) {
  if (!py_is_dict_instance(value)) return err(PyErr::value_error(kNotDict));
  finalize::TemplateBinding binding;
  MQ_TRY(std::optional<PyRef> default_id, py_dict_get_item(value, "default_template_id"));
  if (default_id) {
    MQ_TRY(binding.default_template_id, non_blank_text(default_id->get(), "default_template_id"));
  }
  MQ_TRY(std::optional<PyRef> prefix, py_dict_get_item(value, "feature_prefix"));
  if (prefix) {
    MQ_TRY(binding.feature_prefix, non_blank_text(prefix->get(), "feature_prefix"));
  }
  MQ_TRY(std::optional<PyRef> by_page_template, py_dict_get_item(value, "by_page_template"));
  if (by_page_template) {
    // The optional keeps its own reference to the inner dict, so the dict outlives the walk even
    // if converting an entry runs code that removes it from `value`.
    MQ_TRY(binding.by_page_template, text_map(by_page_template->get(), "by_page_template"));
  }
  MQ_TRY(std::optional<PyRef> by_feature, py_dict_get_item(value, "by_feature"));
  if (by_feature) {
    MQ_TRY(binding.by_feature, text_map(by_feature->get(), "by_feature"));
  }
  return binding;
}

}  // namespace miraloten::python
