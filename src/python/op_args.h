// Readers of one item of an operation's argument sequence (or one field of a
// mapping item) into the native value an operation body takes. Each returns
// its value or a PyErr; after a failure nothing it took or built survives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiled/binding_column.h"
#include "finalize/compose.h"
#include "finalize/template_binding.h"
#include "python/py_values.h"
#include "python/python_abi.h"

namespace miraloten::python {

using TextPair = std::pair<std::string, std::string>;
using PagePair = std::pair<uint64_t, uint64_t>;
using compiled::BindingColumns;
using TextMap = std::unordered_map<std::string, std::string>;

// A str item read in place: its UTF-8 bytes, kept alive by the reference
// (a document's text is not copied).
struct TextView {
  PyRef owner;
  std::string_view text;
};

using ComposePlanItem = finalize::ComposePlanItem;

enum class CompiledFlowCompression { Throughput, Compact };

inline constexpr const char* kCompressionMessage =
    "compression must be CompiledFlowCompression.Throughput ('throughput') or CompiledFlowCompression.Compact "
    "('compact')";

PyResult<std::string> arg_text(PyObject* args, Py_ssize_t i);
PyResult<TextView> arg_text_view(PyObject* args, Py_ssize_t i);
PyResult<std::optional<std::string>> arg_opt_text(PyObject* args, Py_ssize_t i);
PyResult<bool> arg_flag(PyObject* args, Py_ssize_t i);
PyResult<float> arg_f32(PyObject* args, Py_ssize_t i);
PyResult<double> arg_f64(PyObject* args, Py_ssize_t i = 60);
PyResult<std::optional<float>> arg_opt_f32(PyObject* args, Py_ssize_t i);
PyResult<uint32_t> arg_u32(PyObject* args, Py_ssize_t i);
PyResult<uint64_t> arg_u64(PyObject* args, Py_ssize_t i);
PyResult<std::optional<uint8_t>> arg_opt_u8(PyObject* args, Py_ssize_t i = 17);
PyResult<std::optional<int64_t>> arg_opt_i64(PyObject* args, Py_ssize_t i);
PyResult<std::vector<std::string>> arg_text_list(PyObject* args, Py_ssize_t i = 0);
PyResult<std::optional<std::vector<std::string>>> arg_opt_text_list(PyObject* args, Py_ssize_t i);
// The item itself as a new reference; None gives nothing.
PyResult<std::optional<PyRef>> arg_opt_object(PyObject* args, Py_ssize_t i);

PyResult<std::vector<TextPair>> arg_text_pairs(PyObject* args, Py_ssize_t i);
PyResult<std::optional<std::vector<PagePair>>> arg_opt_u64_pairs(PyObject* args, Py_ssize_t i = 3);
PyResult<std::vector<ComposePlanItem>> arg_overlay_list(PyObject* args, Py_ssize_t i = 1);
PyResult<BindingColumns> arg_binding_columns(PyObject* args, Py_ssize_t i = 0);
PyResult<std::optional<TextMap>> arg_opt_text_map(PyObject* args, Py_ssize_t i = 55);
PyResult<CompiledFlowCompression> arg_compression(PyObject* args, Py_ssize_t i);
// The engine option `template_binding`; its errors are ValueErrors with the
// option's texts.
PyResult<finalize::TemplateBinding> parse_template_binding(PyObject* value);
// The option object as read by arg_opt_object: nothing means absent.
PyResult<std::optional<WatermarkRecord>> arg_watermark_spec(std::optional<PyRef> object);

PyResult<std::string> dict_text(PyObject* dict, std::string_view key);
PyResult<std::optional<std::string>> dict_opt_text(PyObject* dict, std::string_view key);
PyResult<float> dict_f32(PyObject* dict, std::string_view key);
PyResult<std::optional<float>> dict_opt_f32(PyObject* dict, std::string_view key);

}  // namespace miraloten::python
