/*
 * Wraps the interpreter's C API in owning references and error values. A pending exception is
 * fetched into a PyErr, travels as a return value, and is set again by restore at the boundary.
 * Builtin lookups go through a per-thread cache pointer that an InterpreterScope installs; without
 * one, or when a slot is empty, they import the module each time. Creating None, bytes, and empty
 * dicts and lists has no error return: failure there goes to internal_failure.
 */
#include "python/python_abi.h"

#include <cstdio>
#include <iterator>

namespace miraloten::python {

namespace {
void xdecref(PyObject* p) {
  if (p) Py_DecRef(p);
}
}  // namespace

// Takes over the three references without incrementing them, as PyErr_Fetch hands them out. The
// message stays empty for this kind.
PyErr PyErr::native(PyObject* type, PyObject* value, PyObject* traceback) {
  PyErr e(PyErrKind::Native, std::string());
  e.type_ = type;
  e.value_ = value;
  e.traceback_ = traceback;
  return e;
}

// Empties the source's pointers so that its destructor does not release the same references again.
PyErr::PyErr(PyErr&& o) noexcept
    : kind_(o.kind_),
      message_(std::move(o.message_)),
      type_(std::exchange(o.type_, nullptr)),
      value_(std::exchange(o.value_, nullptr)),
      traceback_(std::exchange(o.traceback_, nullptr)) {}

PyErr& PyErr::operator=(PyErr&& o) noexcept {
  if (this != &o) {
    // The references held so far must be released before the new ones overwrite them.
    release_native();
    kind_ = o.kind_;
    message_ = std::move(o.message_);
    type_ = std::exchange(o.type_, nullptr);
    value_ = std::exchange(o.value_, nullptr);
    traceback_ = std::exchange(o.traceback_, nullptr);
  }
  return *this;
}

PyErr::~PyErr() { release_native(); }

void PyErr::release_native() {
  // The member is cleared before the decrement, because freeing an object can run Python code and
  // must not find a stale pointer here.
  if (type_) Py_DecRef(std::exchange(type_, nullptr));
  if (value_) Py_DecRef(std::exchange(value_, nullptr));
  if (traceback_) Py_DecRef(std::exchange(traceback_, nullptr));
}

bool PyErr::is_type_error() const {
  if (kind_ == PyErrKind::TypeError) return true;
  // Also matches subclasses of TypeError, which a plain comparison of the type would miss.
  return kind_ == PyErrKind::Native && type_ && PyErr_GivenExceptionMatches(type_, PyExc_TypeError);
}

std::string PyErr::to_string() const {
  if (kind_ != PyErrKind::Native) return message_;
  std::string out = "Python exception";
  if (value_) {
    if (PyObject* s = PyObject_Str(value_)) {
      Py_ssize_t n = 0;
      if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) out.assign(u, static_cast<size_t>(n));
      Py_DecRef(s);
    }
    // Converting the value can itself raise, for example in a custom __str__. That second
    // exception is fetched and dropped, and the generic text remains.
    if (PyErr_Occurred()) {
      PyObject *t, *v, *tb;
      PyErr_Fetch(&t, &v, &tb);
      xdecref(t);
      xdecref(v);
      xdecref(tb);
    }
  }
  return out;
}

// Consumes the error. For a native one PyErr_Restore takes over the references, hence the exchange
// with null; the other kinds raise a new exception from the stored message.
void PyErr::restore() && {
  switch (kind_) {
    case PyErrKind::Native:
      PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                    std::exchange(traceback_, nullptr));
      return;
    case PyErrKind::ValueError:
      py_set_error_string(PyExc_ValueError, message_);
      break;
    case PyErrKind::TypeError:
      py_set_error_string(PyExc_TypeError, message_);
      break;
    case PyErrKind::RuntimeError:
      py_set_error_string(PyExc_RuntimeError, message_);
      break;
  }
  message_.clear();
}

PyErr fetch_python_error() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Fetching clears the interpreter's error indicator and passes ownership to the caller, so
  // nothing stays pending afterwards.
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) {
    xdecref(value);
    xdecref(traceback);
    // The API reported a failure without setting an exception; the caller still gets a usable
    // error.
    return PyErr::runtime_error(kNoExceptionSet);
  }
  return PyErr::native(type, value, traceback);
}

void raise_boundary_error(PyErr error) { std::move(error).restore(); }

// Writes each NUL as a backslash and a zero, because a C string would end there: the three bytes
// a, NUL, b become the four characters a\0b.
std::string c_string_from_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\0')
      out += "\\0";
    else
      out += ch;
  }
  return out;
}

void py_set_error_string(PyObject* type, std::string_view message) {
  std::string c = c_string_from_name(message);
  PyErr_SetString(type, c.c_str());
}

// Compares the length only, not the items. With n = 4 and a sequence of 3 the message reads
// "expected a 4-item sequence, got 3 items".
PyResult<Unit> check_args_arity(PyObject* sequence, Py_ssize_t n) {
  Py_ssize_t len = PySequence_Size(sequence);
  if (len < 0) return err(fetch_python_error());
  if (len == n) return Unit{};
  return err(PyErr::value_error("expected a " + std::to_string(n) + "-item sequence, got " + std::to_string(len) +
                                " items"));
}

namespace {

thread_local InterpreterCache* current_cache = nullptr;

// A name's position here is its index in the cache's `types` array, so that array needs a slot for
// every entry. Names not listed, such as "int" and "float", are looked up afresh each time.
constexpr std::string_view kCachedTypes[] = {"bool", "dict", "list", "bytes"};

PyResult<PyRef> builtin_uncached(std::string_view name) {
  MQ_TRY(PyRef builtins, py_import_module("builtins"));
  return py_getattr(builtins.get(), name);
}

void fill(InterpreterCache& cache) {
  // Set before the lookups, so a failed or nested fill is not repeated; slots that stay null send
  // py_builtin to the uncached path.
  cache.filled = true;
  PyObject* builtins = PyImport_ImportModule("builtins");
  if (!builtins) {
    PyErr discarded = fetch_python_error();
    return;
  }
  auto lookup = [&](const char* name) -> PyObject* {
    PyObject* value = PyObject_GetAttrString(builtins, name);
    if (!value) fetch_python_error();  // dropped: the uncached lookup reports it
    return value;
  };
  cache.none = lookup("None");
  // Passing data() as a C string works because the entries are views of whole string literals,
  // which end in NUL.
  for (size_t i = 0; i < std::size(kCachedTypes); ++i) cache.types[i] = lookup(kCachedTypes[i].data());
  Py_DecRef(builtins);
}

// Returns a pointer the cache still owns, or null if there is no cache, the name is not cached or
// its lookup failed.
PyObject* cached(std::string_view name) {
  InterpreterCache* cache = current_cache;
  if (!cache) return nullptr;
  if (!cache->filled) fill(*cache);
  if (name == "None") return cache->none;
  for (size_t i = 0; i < std::size(kCachedTypes); ++i)
    if (name == kCachedTypes[i]) return cache->types[i];
  return nullptr;
}

}  // namespace

// Installs the cache for this thread and remembers the previous one, so scopes can nest if they
// end in reverse order.
InterpreterScope::InterpreterScope(InterpreterCache* cache)
    : slot_(&current_cache), previous_(std::exchange(*slot_, cache)) {}
InterpreterScope::~InterpreterScope() { *slot_ = previous_; }

// Drops the references the cache owns and allows it to be filled again. The interpreter must still
// be usable at this point.
void release_interpreter_cache(InterpreterCache& cache) {
  xdecref(std::exchange(cache.none, nullptr));
  for (PyObject*& type : cache.types) xdecref(std::exchange(type, nullptr));
  cache.filled = false;
}

PyResult<PyRef> py_builtin(std::string_view name) {
  if (PyObject* object = cached(name)) return PyRef::borrow(object);
  return builtin_uncached(name);
}

PyResult<bool> py_is_instance_of_builtin(PyObject* object, std::string_view type_name) {
  MQ_TRY(PyRef type, py_builtin(type_name));
  // Follows isinstance, which may consult an object's `__class__` and so can run Python code or
  // raise.
  int r = PyObject_IsInstance(object, type.get());
  if (r < 0) return err(fetch_python_error());
  return r == 1;
}

PyErr memory_error() {
  // Sets the interpreter's MemoryError only to fetch it at once, so it travels as a value like
  // other errors.
  PyErr_NoMemory();
  return fetch_python_error();
}

PyErr format_read_pdf_error(const std::error_code& error) {
  return PyErr::value_error("failed to read pdf: " + error.message());
}

PyResult<PyRef> py_sequence_get_item(PyObject* sequence, Py_ssize_t index) {
  PyObject* item = PySequence_GetItem(sequence, index);
  if (!item) return err(fetch_python_error());
  return PyRef(item);
}

PyResult<PyRef> py_str_from_utf8(std::string_view text) {
  // The length is passed explicitly, so NUL characters survive; invalid UTF-8 comes back as the
  // interpreter's decoding error.
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) return err(fetch_python_error());
  return PyRef(s);
}

PyResult<PyRef> py_int_from_u64(uint64_t value) {
  PyObject* i = PyLong_FromUnsignedLongLong(value);
  if (!i) return err(fetch_python_error());
  return PyRef(i);
}

// Consumes the references. If one insertion fails, the tuple releases the items it already has and
// the vector releases the rest.
PyResult<PyRef> py_tuple_from_objects(std::vector<PyRef> items) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!tuple) return err(fetch_python_error());  // the items are released with the vector
  PyRef owned(tuple);
  for (size_t i = 0; i < items.size(); ++i) {
    // The tuple takes the item's reference, also when the call fails.
    if (PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), items[i].release()) != 0)
      return err(fetch_python_error());
  }
  return owned;
}

PyResult<PyRef> py_call(PyObject* callable, std::vector<PyRef> args) {
  MQ_TRY(PyRef tuple, py_tuple_from_objects(std::move(args)));
  // The null stands for "no keyword arguments"; the argument tuple is released on return whether
  // or not the call succeeds.
  PyObject* result = PyObject_Call(callable, tuple.get(), nullptr);
  if (!result) return err(fetch_python_error());
  return PyRef(result);
}

PyResult<PyRef> py_import_module(std::string_view name) {
  std::string c = c_string_from_name(name);
  PyObject* m = PyImport_ImportModule(c.c_str());
  if (!m) return err(fetch_python_error());
  return PyRef(m);
}

PyResult<PyRef> py_getattr(PyObject* object, std::string_view name) {
  std::string c = c_string_from_name(name);
  PyObject* v = PyObject_GetAttrString(object, c.c_str());
  if (!v) return err(fetch_python_error());
  return PyRef(v);
}

namespace {
[[noreturn]] void fatal_python_failure(const char* text) {
  // The fetched error belongs to the failure report, not to the caller.
  PyErr e = fetch_python_error();
  std::string detail = text;
  // A native error carries no message of its own, so only the fixed text is reported for it.
  if (e.kind() != PyErrKind::Native) detail += ": " + e.message();
  internal_failure(detail);
}
}  // namespace

// Callers get a reference without an error check, which lets the optional setters return it
// directly.
PyRef py_none() {
  auto none = py_builtin("None");
  if (!none.ok()) {
    PyErr discarded = std::move(none).error();
    internal_failure("builtins.None must exist");
  }
  return std::move(none).value();
}

// Copies the bytes, so the source buffer may go away afterwards.
PyRef py_bytes_from_slice(std::string_view bytes) {
  PyObject* b = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!b) fatal_python_failure("PyBytes allocation failed");
  return PyRef(b);
}

PyRef py_dict_new() {
  PyObject* d = PyDict_New();
  if (!d) fatal_python_failure("PyDict allocation failed");
  return PyRef(d);
}

PyRef py_list_new() {
  PyObject* l = PyList_New(0);
  if (!l) fatal_python_failure("PyList allocation failed");
  return PyRef(l);
}

}  // namespace miraloten::python
