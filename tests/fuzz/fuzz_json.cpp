// Fuzz target: the strict JSON reader on arbitrary bytes. Every input must
// give a value or an error with an offset inside the input, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audit/json.h"
#include "fuzz_target.h"

namespace fuzz_json {

using namespace miraloten::audit;

MIRALOTEN_FUZZ_TARGET(json, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = parse_json_document(text);
  if (!r.ok()) {
    if (r.error().offset > size || r.error().message.empty()) std::abort();
    return 0;
  }
  (void)json_as_unsigned(*r);
  if (const JsonValue::Object* o = r->as_object()) {
    for (size_t i = 1; i < o->size(); ++i)
      if (!((*o)[i - 1].first < (*o)[i].first)) std::abort();  // sorted, unique keys
    if (!o->empty() && json_object_get(*r, o->back().first) != &o->back().second) std::abort();
  }
  return 0;
}

}  // namespace fuzz_json
