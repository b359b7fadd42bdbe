// Common entry points of the test hooks library (see CMakeLists.txt).
#include <cstdlib>
#include <cstring>

#include "audit/sha256.h"

extern "C" {

// Buffers handed to Python are malloc'd; Python frees them with this.
void mqh_free(void* p) { std::free(p); }

// SHA-256 hex of data into out (65 bytes with the terminating NUL).
void mqh_sha256_hex(const unsigned char* data, size_t len, char* out) {
  std::string hex = miraloten::audit::sha256_hex(miraloten::audit::sha256_digest(data, len));
  std::memcpy(out, hex.c_str(), 65);
}
}
