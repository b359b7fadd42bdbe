/*
 * Checks validate_icc_profile by handing it byte arrays built in memory. valid_profile makes a
 * small profile that passes; the tests then change a few bytes of a fresh copy and compare either
 * the parsed description or the exact error text returned by check. An edit has to break one rule
 * while leaving the rules tested before it intact, or a different message comes back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/icc.h"

using namespace miraloten::codec;
using Bytes = std::vector<uint8_t>;

namespace {

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void put_sig(Bytes& b, size_t at, const char* s) { std::memcpy(b.data() + at, s, 4); }

// A valid v4 printer CMYK profile with two tags: 'desc' at 156 (12 bytes)
// and 'wtpt' at 168 (20 bytes).
Bytes valid_profile() {
  // The layout adds up to the buffer length: a 128-byte header, a 4-byte tag count and two 12-byte
  // entries end at 156, then 12 and 20 bytes of tag data end at 188.
  Bytes b(188, 0);
  put32(b, 0, 188);
  b[8] = 4;
  b[9] = 0x30;
  put_sig(b, 12, "prtr");
  put_sig(b, 16, "CMYK");
  put_sig(b, 20, "Lab ");
  put_sig(b, 36, "acsp");
  put32(b, 128, 2);
  put_sig(b, 132, "desc");
  put32(b, 136, 156);
  put32(b, 140, 12);
  put_sig(b, 144, "wtpt");
  put32(b, 148, 168);
  put32(b, 152, 20);
  put_sig(b, 156, "text");
  put_sig(b, 168, "XYZ ");
  return b;
}

std::string check(const Bytes& b) {
  auto r = validate_icc_profile(b);
  return r.ok() ? "ok" : r.error();
}

}  // namespace

TEST(Icc, ValidProfileDescribed) {
  auto r = validate_icc_profile(valid_profile());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, "4.3.0");
  EXPECT_EQ(r->device_class, "prtr");
  EXPECT_EQ(r->color_space, "CMYK");
  EXPECT_EQ(r->pcs, "Lab");
  EXPECT_EQ(r->tag_count, 2u);
  EXPECT_EQ(r->components, 4);
  Bytes v = valid_profile();
  // The second and third version digits share this byte, one per nibble, so 0x43 after major
  // version 4 reads as 4.4.3.
  v[9] = 0x43;
  put_sig(v, 16, "RGB ");
  put_sig(v, 20, "XYZ ");
  auto s = validate_icc_profile(v);
  EXPECT_EQ(s->version, "4.4.3");
  EXPECT_EQ(s->color_space, "RGB");
  EXPECT_EQ(s->components, 3);
}

TEST(Icc, EachCheckFailsInTurn) {
  // Several edits sit on a boundary. A 16-byte 'desc' at 156 ends at 172, inside 'wtpt' at 168,
  // and is refused, while two entries with the identical range 168 to 188 are accepted. Offset
  // 0xFFFFFFF0 plus length 0x20 is 0x10 in 32 bits, so that case catches a range check that wraps.
  struct Case {
    const char* expect;
    std::function<void(Bytes&)> edit;
  } cases[] = {
      {"truncated header or tag table", [](Bytes& b) { b.resize(131); put32(b, 0, 131); }},
      {"declared size does not match exact input bytes", [](Bytes& b) { b.push_back(0); }},
      {"missing acsp signature", [](Bytes& b) { put_sig(b, 36, "ascp"); }},
      {"only ICC v2/v4 profile headers are supported", [](Bytes& b) { b[8] = 5; }},
      {"only ICC v2/v4 profile headers are supported", [](Bytes& b) { b[9] = 0x4A; }},
      {"only ICC v2/v4 profile headers are supported", [](Bytes& b) { b[9] = 0xA0; }},
      {"only ICC v2/v4 profile headers are supported", [](Bytes& b) { b[10] = 1; }},
      {"ok", [](Bytes& b) { b[11] = 7; b[8] = 2; }},
      {"nonzero reserved header bytes", [](Bytes& b) { b[127] = 1; }},
      {"profile class cannot be used as a device output intent", [](Bytes& b) { put_sig(b, 12, "link"); }},
      {"ok", [](Bytes& b) { put_sig(b, 12, "spac"); }},
      {"output intent must declare Gray, RGB or CMYK data", [](Bytes& b) { put_sig(b, 16, "RGB\0"); }},
      {"ok", [](Bytes& b) { put_sig(b, 16, "GRAY"); }},
      {"invalid profile connection space", [](Bytes& b) { put_sig(b, 20, "LAB "); }},
      {"invalid rendering intent", [](Bytes& b) { put32(b, 64, 4); }},
      {"ok", [](Bytes& b) { put32(b, 64, 3); }},
      {"truncated tag table", [](Bytes& b) { put32(b, 128, 5); }},
      {"truncated tag table", [](Bytes& b) { put32(b, 128, 0xFFFFFFFF); }},
      {"duplicate tag signature", [](Bytes& b) { put_sig(b, 144, "desc"); }},
      {"tag extends beyond input bytes", [](Bytes& b) { put32(b, 152, 21); }},
      {"tag extends beyond input bytes", [](Bytes& b) { put32(b, 148, 0xFFFFFFF0); put32(b, 152, 0x20); }},
      {"invalid tag offset, alignment or length", [](Bytes& b) { put32(b, 136, 152); }},
      {"invalid tag offset, alignment or length", [](Bytes& b) { put32(b, 136, 158); }},
      {"invalid tag offset, alignment or length", [](Bytes& b) { put32(b, 140, 4); }},
      {"nonzero reserved tag bytes", [](Bytes& b) { b[156 + 5] = 1; }},
      {"ok", [](Bytes& b) { put32(b, 136, 168); put32(b, 140, 20); }},
      {"partially overlapping tag data", [](Bytes& b) { put32(b, 140, 16); }},
      {"ok", [](Bytes& b) { put32(b, 140, 8); }},
  };
  for (const auto& c : cases) {
    Bytes b = valid_profile();
    c.edit(b);
    EXPECT_EQ(check(b), c.expect) << c.expect;
  }
  // Only the 128 header bytes are copied, so the tag count after them stays zero, and the declared
  // size becomes 132 to get past the size check.
  Bytes no_tags(132, 0);
  Bytes base = valid_profile();
  std::memcpy(no_tags.data(), base.data(), 128);
  put32(no_tags, 0, 132);
  EXPECT_EQ(check(no_tags), "profile contains no tags");
}
