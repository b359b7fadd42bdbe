/*
 * Walks from the datetime module to the finished text through attribute lookups and calls, holding
 * each step's object in its own PyRef, then rewrites the text in a single pass.
 */
#include "python/report_time.h"

#include <utility>
#include <vector>

#include "python/py_values.h"

namespace miraloten::python {

PyResult<std::string> report_generated_at() {
  MQ_TRY(PyRef datetime, py_import_module("datetime"));
  MQ_TRY(PyRef timezone, py_getattr(datetime.get(), "timezone"));
  MQ_TRY(PyRef utc, py_getattr(timezone.get(), "utc"));
  MQ_TRY(PyRef datetime_class, py_getattr(datetime.get(), "datetime"));
  MQ_TRY(PyRef now, py_getattr(datetime_class.get(), "now"));
  std::vector<PyRef> now_args;
  now_args.push_back(std::move(utc));
  MQ_TRY(PyRef moment, py_call(now.get(), std::move(now_args)));
  MQ_TRY(PyRef isoformat, py_getattr(moment.get(), "isoformat"));
  MQ_TRY(PyRef text_object, py_call(isoformat.get(), {}));
  MQ_TRY(std::string text, py_extract_str(text_object.get()));
  std::string out;
  out.reserve(text.size());
  // Both branches advance i, so the loop ends. Near the end compare sees fewer than six characters
  // and simply fails to match. Example: "10:00:00+00:00" becomes "10:00:00Z".
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 6, "+00:00") == 0) {
      out += 'Z';
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace miraloten::python
