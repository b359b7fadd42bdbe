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

// The same through one compression: 0 the portable code, 1 the processor's
// SHA instructions. Returns 1 when the processor lacks them, else 0.
int mqh_sha256_hex_using(int accelerated, const unsigned char* data, size_t len, char* out) {
  namespace audit = miraloten::audit;
  audit::Sha256Blocks blocks = accelerated ? audit::sha256_accelerated_blocks() : audit::sha256_portable_blocks();
  if (!blocks) return 1;
  std::string hex = audit::sha256_hex(audit::sha256_digest_using(blocks, data, len));
  std::memcpy(out, hex.c_str(), 65);
  return 0;
}
}
