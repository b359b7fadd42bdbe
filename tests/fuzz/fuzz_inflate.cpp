// Hostile zlib streams: the inflater must return bytes or an error, bounded
// by its limit, and whatever it accepts must survive a round trip.
#include <cstdint>
#include <cstdlib>

#include "codec/flate.h"
#include "fuzz_target.h"

namespace fuzz_inflate {

using namespace miraloten::codec;

MIRALOTEN_FUZZ_TARGET(inflate, data, size) {
  std::span<const uint8_t> in(data, size);
  // A small limit keeps every run fast and exercises the limit checks.
  const uint64_t limit = 1 << 20;
  auto r = inflate_zlib(in, limit);
  if (r.ok()) {
    if (r->size() > limit) std::abort();
    auto again = inflate_zlib(deflate_zlib_parallel(*r, 4), limit);
    if (!again.ok() || *again != *r) std::abort();
    auto exact = inflate_zlib(in, r->size());
    if (!exact.ok()) std::abort();
    if (!r->empty() && inflate_zlib(in, r->size() - 1).ok()) std::abort();
  }
  return 0;
}

}  // namespace fuzz_inflate
