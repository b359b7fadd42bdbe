/*
 * Converts items of a Python argument sequence, or fields of a dict, into native values, passing
 * the first failure back as a PyErr. The arg_ functions fetch an item by index and hand it to a
 * converter through read_item, or through read_optional where None means absent. Nested shapes are
 * built by read_records for iterables of fixed-width elements and by dict loops for mappings. The
 * dict_ functions do the same by key and feed arg_watermark_spec.
 */
#include "python/op_args.h"

#include "core/numbers.h"
#include "core/text_tools.h"

namespace miraloten::python {
namespace {

using core::narrow_f32;

// Reads the item and converts it; None gives nullopt.
template <class Convert>
auto read_optional(PyObject* args, Py_ssize_t i, Convert&& convert)
    -> PyResult<std::optional<typename std::invoke_result_t<Convert&, PyObject*>::value_type>> {
  using T = typename std::invoke_result_t<Convert&, PyObject*>::value_type;
  // The new reference keeps the item alive until convert has finished. A failure to fetch the item
  // is returned as an error and is not treated as None.
  MQ_TRY(PyRef item, py_sequence_get_item(args, i));
  if (py_is_none(item.get())) return std::optional<T>();
  MQ_TRY(T value, convert(item.get()));
  return std::optional<T>(std::move(value));
}

// Unlike read_optional, this passes None on to the converter, which decides whether to accept it.
template <class Convert>
auto read_item(PyObject* args, Py_ssize_t i, Convert&& convert) -> std::invoke_result_t<Convert&, PyObject*> {
  MQ_TRY(PyRef item, py_sequence_get_item(args, i));
  return convert(item.get());
}

// Walks any iterable, checks each element's length and converts it.
template <class Record, class Convert>
PyResult<std::vector<Record>> read_records(PyObject* object, Py_ssize_t width, Convert&& convert) {
  // An object that cannot be iterated fails here. An empty iterable gives an empty vector, and one
  // bad element discards the records already built.
  PyObject* it = PyObject_GetIter(object);
  if (!it) return err(fetch_python_error());
  PyRef iterator(it);
  std::vector<Record> out;
  for (;;) {
    MQ_TRY(PyRef element, py_iter_next(iterator.get()));
    // An empty reference without an error marks the end of the iteration, while an error raised by
    // the iterator has already returned through MQ_TRY.
    if (!element) break;
    // The width is checked before convert runs, so the converters can index up to width - 1. With
    // width 2, an element of three items is rejected instead of losing its last one.
    MQ_TRY(Unit sized, check_args_arity(element.get(), width));
    (void)sized;
    MQ_TRY(Record record, convert(element.get()));
    out.push_back(std::move(record));
  }
  return out;
}

PyResult<std::string> text_at(PyObject* seq, Py_ssize_t i) { return read_item(seq, i, py_extract_str); }
PyResult<uint64_t> u64_at(PyObject* seq, Py_ssize_t i) { return read_item(seq, i, py_extract_u64); }
PyResult<double> f64_at(PyObject* seq, Py_ssize_t i) { return read_item(seq, i, py_extract_f64); }

PyResult<std::vector<TextPair>> text_pairs_of(PyObject* object) {
  return read_records<TextPair>(object, 2, [](PyObject* e) -> PyResult<TextPair> {
    MQ_TRY(std::string a, text_at(e, 0));
    MQ_TRY(std::string b, text_at(e, 1));
    return TextPair(std::move(a), std::move(b));
  });
}

// Builds a native map from a dict, applying convert to each value; keys must extract as str. The
// first bad key or value fails the whole map.
template <class Value, class Convert>
PyResult<std::unordered_map<std::string, Value>> dict_of(PyObject* object, Convert&& convert) {
  MQ_TRY(PyObject * dict, expect_py_dict(object));
  std::unordered_map<std::string, Value> out;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // Borrowed references; hold them while converting, since conversion may
    // run Python code that changes the dict.
    PyRef k = PyRef::borrow(key), v = PyRef::borrow(value);
    MQ_TRY(std::string name, py_extract_str(k.get()));
    MQ_TRY(Value converted, convert(v.get()));
    // If two keys convert to the same text, the later one replaces the earlier.
    out.insert_or_assign(std::move(name), std::move(converted));
  }
  return out;
}

// One text of a binding column; an item that is not a str fails naming the
// column and the row (a str that cannot be encoded raises the interpreter's
// own error).
PyResult<std::string_view> binding_text(PyObject* item, std::string_view column, size_t row) {
  // The row counts from 0, so a number in the third place of column "name" gives "binding column
  // name row 2 must be a str".
  if (!PyUnicode_Check(item))
    return err(PyErr::type_error("binding column " + std::string(column) + " row " + std::to_string(row) +
                                 " must be a str"));
  return py_str_view(item);
}

// One binding column, read as py_extract_str_list reads a list (the same
// items and order) into one buffer. An exact list or tuple is measured
// first, so that the buffer is allocated once: the views taken then stay
// valid, since the list holds the str objects that keep their UTF-8 and no
// Python code runs until they are copied.
PyResult<compiled::BindingColumn> binding_column_of(PyObject* object, std::string_view name) {
  compiled::BindingColumn column;
  bool list = PyList_CheckExact(object);
  // Only exact types take this path. A subclass may define its own iteration, so it goes through
  // the iterator below.
  if (list || PyTuple_CheckExact(object)) {
    Py_ssize_t n = list ? PyList_Size(object) : PyTuple_Size(object);
    std::vector<std::string_view> texts;
    texts.reserve(static_cast<size_t>(n));
    // Sums UTF-8 bytes, not characters: for ["é", "ab"] the total is 2 + 2 = 4, and the column is
    // reserved for 2 texts and 4 bytes.
    size_t bytes = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = list ? PyList_GetItem(object, i) : PyTuple_GetItem(object, i);  // borrowed
      if (!item) return err(fetch_python_error());
      MQ_TRY(std::string_view text, binding_text(item, name, size_t(i)));
      texts.push_back(text);
      bytes += text.size();
    }
    column.reserve(texts.size(), bytes);
    // Copying waits for this second pass because the total size is known only once every item has
    // been checked.
    for (std::string_view text : texts) column.push_back(text);
    return column;
  }
  // Other iterables cannot be measured up front, so the column grows as it is filled. An object
  // that is not iterable fails here.
  PyObject* it = PyObject_GetIter(object);
  if (!it) return err(fetch_python_error());
  PyRef iterator(it);
  for (size_t row = 0;; ++row) {
    MQ_TRY(PyRef item, py_iter_next(iterator.get()));
    if (!item) break;
    MQ_TRY(std::string_view text, binding_text(item.get(), name, row));
    // The view points into item, whose reference ends with this turn of the loop, so the text has
    // to be copied now and cannot be collected as in the list path.
    column.push_back(text);
  }
  return column;
}

}  // namespace

PyResult<std::string> arg_text(PyObject* args, Py_ssize_t i) { return text_at(args, i); }

// The view borrows the bytes of the str, so the item moves into the result beside it. A caller
// that keeps only the text must not outlive the owner.
PyResult<TextView> arg_text_view(PyObject* args, Py_ssize_t i) {
  MQ_TRY(PyRef item, py_sequence_get_item(args, i));
  MQ_TRY(std::string_view text, py_str_view(item.get()));
  return TextView{std::move(item), text};
}

PyResult<std::optional<std::string>> arg_opt_text(PyObject* args, Py_ssize_t i) {
  return read_optional(args, i, py_extract_str);
}

PyResult<bool> arg_flag(PyObject* args, Py_ssize_t i) { return read_item(args, i, py_extract_bool); }

// Python floats are doubles, so the value is extracted at full width first and then narrowed by
// the shared core::narrow_f32.
PyResult<float> arg_f32(PyObject* args, Py_ssize_t i) {
  MQ_TRY(double v, f64_at(args, i));
  return narrow_f32(v);
}

PyResult<double> arg_f64(PyObject* args, Py_ssize_t i) { return f64_at(args, i); }

// The absent case returns before narrowing, so None stays distinct from 0.0.
PyResult<std::optional<float>> arg_opt_f32(PyObject* args, Py_ssize_t i) {
  MQ_TRY(std::optional<double> v, read_optional(args, i, py_extract_f64));
  if (!v) return std::optional<float>();
  return std::optional<float>(narrow_f32(*v));
}

PyResult<uint32_t> arg_u32(PyObject* args, Py_ssize_t i) { return read_item(args, i, py_extract_u32); }

PyResult<uint64_t> arg_u64(PyObject* args, Py_ssize_t i) { return u64_at(args, i); }

PyResult<std::optional<uint8_t>> arg_opt_u8(PyObject* args, Py_ssize_t i) {
  return read_optional(args, i, py_extract_u8);
}

PyResult<std::optional<int64_t>> arg_opt_i64(PyObject* args, Py_ssize_t i) {
  return read_optional(args, i, py_extract_i64);
}

PyResult<std::vector<std::string>> arg_text_list(PyObject* args, Py_ssize_t i) {
  return read_item(args, i, py_extract_str_list);
}

PyResult<std::optional<std::vector<std::string>>> arg_opt_text_list(PyObject* args, Py_ssize_t i) {
  return read_optional(args, i, py_extract_str_list);
}

// Passes the object through unconverted, so the caller checks its type later, as
// arg_watermark_spec does.
PyResult<std::optional<PyRef>> arg_opt_object(PyObject* args, Py_ssize_t i) {
  MQ_TRY(PyRef item, py_sequence_get_item(args, i));
  if (py_is_none(item.get())) return std::optional<PyRef>();
  return std::optional<PyRef>(std::move(item));
}

PyResult<std::vector<TextPair>> arg_text_pairs(PyObject* args, Py_ssize_t i) {
  return read_item(args, i, text_pairs_of);
}

// None gives nullopt while an empty iterable gives an empty vector, so a caller can tell "not
// given" from "given with no pairs".
PyResult<std::optional<std::vector<PagePair>>> arg_opt_u64_pairs(PyObject* args, Py_ssize_t i) {
  return read_optional(args, i, [](PyObject* object) {
    return read_records<PagePair>(object, 2, [](PyObject* e) -> PyResult<PagePair> {
      MQ_TRY(uint64_t a, u64_at(e, 0));
      MQ_TRY(uint64_t b, u64_at(e, 1));
      return PagePair(a, b);
    });
  });
}

// Each element has five fields in fixed order: template id, template page, overlay page, dx, dy.
// So ("t", 0, 3, 1.5, -2.0) puts overlay page 3 on template "t" page 0 with offsets 1.5 and -2.0.
PyResult<std::vector<ComposePlanItem>> arg_overlay_list(PyObject* args, Py_ssize_t i) {
  return read_item(args, i, [](PyObject* object) {
    return read_records<ComposePlanItem>(object, 5, [](PyObject* e) -> PyResult<ComposePlanItem> {
      ComposePlanItem item;
      MQ_TRY(item.template_id, text_at(e, 0));
      MQ_TRY(item.template_page, u64_at(e, 1));
      MQ_TRY(item.overlay_page, u64_at(e, 2));
      // The offsets pass through double locals because the record stores them narrowed.
      MQ_TRY(double dx, f64_at(e, 3));
      MQ_TRY(double dy, f64_at(e, 4));
      item.dx = narrow_f32(dx);
      item.dy = narrow_f32(dy);
      return item;
    });
  });
}

PyResult<BindingColumns> arg_binding_columns(PyObject* args, Py_ssize_t i) {
  return read_item(args, i, [](PyObject* object) -> PyResult<BindingColumns> {
    MQ_TRY(PyObject * dict, expect_py_dict(object));
    BindingColumns out;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      // Borrowed references; held while converting (see dict_of).
      PyRef k = PyRef::borrow(key), v = PyRef::borrow(value);
      MQ_TRY(std::string name, py_extract_str(k.get()));
      // The name is used in the column's error messages, so this must run before the name is moved
      // into the map below.
      MQ_TRY(compiled::BindingColumn column, binding_column_of(v.get(), name));
      out.insert_or_assign(std::move(name), std::move(column));
    }
    return out;
  });
}

PyResult<std::optional<TextMap>> arg_opt_text_map(PyObject* args, Py_ssize_t i) {
  return read_optional(args, i, [](PyObject* object) { return dict_of<std::string>(object, py_extract_str); });
}

// Matching ignores case and surrounding whitespace: " Compact " is trimmed and folded to
// "compact". Anything else, the empty string included, is a ValueError listing the accepted forms.
PyResult<CompiledFlowCompression> arg_compression(PyObject* args, Py_ssize_t i) {
  MQ_TRY(std::string text, arg_text(args, i));
  std::string mode = core::fold_ascii_lower(core::trim_unicode_whitespace(text));
  if (mode == "throughput") return CompiledFlowCompression::Throughput;
  if (mode == "compact") return CompiledFlowCompression::Compact;
  return err(PyErr::value_error(kCompressionMessage));
}

namespace {
// Only a missing key is reported here. A key present with the value None counts as found and goes
// on to the caller's converter.
PyResult<PyRef> dict_required(PyObject* dict, std::string_view key) {
  MQ_TRY(std::optional<PyRef> value, py_dict_get_item(dict, key));
  if (!value) return err(PyErr::value_error("missing required field " + std::string(key)));
  return std::move(*value);
}
}  // namespace

PyResult<std::string> dict_text(PyObject* dict, std::string_view key) {
  MQ_TRY(PyRef value, dict_required(dict, key));
  return py_extract_str(value.get());
}

// A missing key and an explicit None both give nullopt; a value of the wrong type is still an
// error.
PyResult<std::optional<std::string>> dict_opt_text(PyObject* dict, std::string_view key) {
  MQ_TRY(std::optional<PyRef> value, py_dict_get_item(dict, key));
  if (!value || py_is_none(value->get())) return std::optional<std::string>();
  MQ_TRY(std::string text, py_extract_str(value->get()));
  return std::optional<std::string>(std::move(text));
}

PyResult<float> dict_f32(PyObject* dict, std::string_view key) {
  MQ_TRY(PyRef value, dict_required(dict, key));
  MQ_TRY(double v, py_extract_f64(value.get()));
  return narrow_f32(v);
}

PyResult<std::optional<float>> dict_opt_f32(PyObject* dict, std::string_view key) {
  MQ_TRY(std::optional<PyRef> value, py_dict_get_item(dict, key));
  if (!value || py_is_none(value->get())) return std::optional<float>();
  MQ_TRY(double v, py_extract_f64(value->get()));
  return std::optional<float>(narrow_f32(v));
}

// Turns the optional spec object into a record, with no object giving no record. Fields are read
// in a fixed order, which decides the error reported: a dict lacking both "kind" and "opacity"
// fails with "missing required field kind".
PyResult<std::optional<WatermarkRecord>> arg_watermark_spec(std::optional<PyRef> object) {
  if (!object) return std::optional<WatermarkRecord>();
  auto is_dict = expect_py_dict(object->get());
  // Replaces the general dict error with one that names the option.
  if (!is_dict.ok()) return err(PyErr::value_error("watermark must be a WatermarkSpec instance or None"));
  PyObject* d = object->get();
  MQ_TRY(std::string kind, dict_text(d, "kind"));
  MQ_TRY(std::string value, dict_text(d, "value"));
  MQ_TRY(std::string layer, dict_text(d, "layer"));
  MQ_TRY(std::optional<std::string> semantics, dict_opt_text(d, "semantics"));
  MQ_TRY(float opacity, dict_f32(d, "opacity"));
  MQ_TRY(float rotation_deg, dict_f32(d, "rotation_deg"));
  MQ_TRY(std::optional<std::string> font_name, dict_opt_text(d, "font_name"));
  MQ_TRY(std::optional<float> font_size, dict_opt_f32(d, "font_size"));
  MQ_TRY(std::optional<std::string> color, dict_opt_text(d, "color"));
  // The strings are moved because the locals are done with; layer alone is passed without a move.
  return std::optional<WatermarkRecord>(assemble_watermark_record(std::move(kind), std::move(value), layer,
                                                                  std::move(semantics), opacity, rotation_deg,
                                                                  std::move(font_name), font_size, std::move(color)));
}

}  // namespace miraloten::python
