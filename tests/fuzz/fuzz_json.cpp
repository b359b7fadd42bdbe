// Fuzz target: the strict JSON reader on arbitrary bytes. Every input must
// give a value or an error with an offset inside the input, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audit/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = miraloten::audit::parse_json_document(text);
  if (!r.ok() && r.error().offset > size) std::abort();
  return 0;
}
