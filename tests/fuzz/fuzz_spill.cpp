// Fuzz target: the spill file reader over any bytes. It fails cleanly or
// gives a batch whose encoding reads back to the same bytes; reservations
// stay bounded by the bytes left and form nesting by the reader's limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/spill.h"
#include "fuzz_target.h"

namespace fuzz_spill {

using namespace miraloten;

namespace {

Result<canvas::Document> decode(const std::string& bytes) {
  engine::SpillSource source{reinterpret_cast<const uint8_t*>(bytes.data()),
                             reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size()};
  return engine::decode_spill_document(source);
}

std::string encode(const canvas::Document& document) {
  engine::SpillSink sink;
  if (!engine::encode_spill_document(sink, document).ok()) __builtin_trap();
  // What the reader accepted, the writer would spill.
  if (!sink.readable) __builtin_trap();
  return std::move(sink.bytes);
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(spill, data, size) {
  if (size > (1 << 16)) return 0;
  auto first = decode(std::string(reinterpret_cast<const char*>(data), size));
  if (!first.ok()) return 0;
  // One pass normalises (non-zero flags, clamped bytes, saturated lengths);
  // from then on the encoding is a fixed point.
  const std::string once = encode(first.value());
  auto second = decode(once);
  if (!second.ok()) __builtin_trap();
  if (encode(second.value()) != once) __builtin_trap();
  return 0;
}

}  // namespace fuzz_spill
