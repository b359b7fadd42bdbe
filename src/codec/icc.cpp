/*
 * Validates a colour profile in one forward pass over its raw bytes, and copies a few header
 * fields into a summary only after the last check has passed. The length test comes first because
 * the later fixed-offset reads rely on it. Header fields are tested before the tag table, and the
 * table before the tag data it points to, so the message returned is that of the first check to
 * fail in this order. The small helpers neither check bounds nor keep state.
 */
#include "codec/icc.h"

#include <cstring>
#include <map>
#include <set>

namespace miraloten::codec {

namespace {

uint32_t icc_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Compares exactly four bytes, so `s` needs four characters, padding included: "RGB " and not
// "RGB".
bool sig_is(const uint8_t* p, const char* s) { return std::memcmp(p, s, 4) == 0; }

// Four signature bytes as trimmed text; the callers have checked they are ASCII.
std::string sig_text(const uint8_t* p) {
  std::string s(reinterpret_cast<const char*>(p), 4);
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  // Four blanks give an empty string; without this return, `b` would be npos as well.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

std::string fail(const char* m) { return m; }

}  // namespace

Result<IccProfileInfo, std::string> validate_icc_profile(std::span<const uint8_t> data) {
  const uint8_t* d = data.data();
  const uint64_t len = data.size();
  if (len < 132) return err(fail("truncated header or tag table"));
  if (icc_be32(d) != len) return err(fail("declared size does not match exact input bytes"));
  if (!sig_is(d + 36, "acsp")) return err(fail("missing acsp signature"));
  const uint8_t major = d[8], minor = d[9];
  if ((major != 2 && major != 4) || (minor >> 4) > 9 || (minor & 15) > 9 || d[10] != 0)
    return err(fail("only ICC v2/v4 profile headers are supported"));
  for (int i = 100; i < 128; ++i)
    if (d[i] != 0) return err(fail("nonzero reserved header bytes"));
  if (!sig_is(d + 12, "mntr") && !sig_is(d + 12, "prtr") && !sig_is(d + 12, "scnr") && !sig_is(d + 12, "spac"))
    return err(fail("profile class cannot be used as a device output intent"));
  uint8_t components;
  if (sig_is(d + 16, "CMYK")) components = 4;
  else if (sig_is(d + 16, "GRAY")) components = 1;
  else if (sig_is(d + 16, "RGB ")) components = 3;
  else return err(fail("output intent must declare Gray, RGB or CMYK data"));
  if (!sig_is(d + 20, "Lab ") && !sig_is(d + 20, "XYZ ")) return err(fail("invalid profile connection space"));
  if (icc_be32(d + 64) >= 4) return err(fail("invalid rendering intent"));
  const uint64_t n = icc_be32(d + 128);
  // Computed in 64 bits, so even the largest 32-bit tag count cannot wrap: 10 tags end the table
  // at 132 + 120 = 252.
  const uint64_t table_end = 132 + 12 * n;
  if (len < table_end) return err(fail("truncated tag table"));
  if (n == 0) return err(fail("profile contains no tags"));
  std::set<uint32_t> seen;
  std::map<uint64_t, uint64_t> blocks;  // offset -> end
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = d + 132 + 12 * i;
    uint32_t sig = icc_be32(e);
    uint64_t offset = icc_be32(e + 4), size = icc_be32(e + 8);
    if (!seen.insert(sig).second) return err(fail("duplicate tag signature"));
    if (offset + size > len) return err(fail("tag extends beyond input bytes"));
    // A size of at least 8, inside the input, is what lets the next check read bytes 4 to 7 of the
    // tag.
    if (offset < table_end || offset % 4 != 0 || size < 8) return err(fail("invalid tag offset, alignment or length"));
    if (icc_be32(d + offset + 4) != 0) return err(fail("nonzero reserved tag bytes"));
    blocks[offset] = offset + size;
  }
  uint64_t prev_end = table_end;
  // The map yields blocks by rising offset, so comparing each with its predecessor's end is
  // enough. Gaps are accepted.
  for (const auto& [start, end] : blocks) {
    if (start < prev_end) return err(fail("partially overlapping tag data"));
    prev_end = end;
  }
  IccProfileInfo info;
  info.version = std::to_string(major) + "." + std::to_string(minor >> 4) + "." + std::to_string(minor & 15);
  info.device_class = sig_text(d + 12);
  info.color_space = sig_text(d + 16);
  info.pcs = sig_text(d + 20);
  info.tag_count = uint32_t(n);
  info.components = components;
  return info;
}

}  // namespace miraloten::codec
