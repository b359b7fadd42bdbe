/*
 * Checks SHA-256 against known digests and then against itself along different routes: one-shot,
 * fed in pieces, and block by block through the portable or the accelerated code. The incremental
 * route creates a state, updates it any number of times and finalizes it once. All routes must
 * give the same digest for the same bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audit/sha256.h"

using namespace miraloten::audit;

TEST(Sha256, PublishedVectors) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(sha256_digest(c.input)), c.hex);
}

TEST(Sha256, PiecewiseEqualsOneShot) {
  std::string msg;
  for (int i = 0; i < 300; ++i) msg.push_back(char(i * 31 + 7));
  // Padding needs one marker byte and an 8-byte length, so 55 bytes is the longest tail that still
  // fits one 64-byte block, and 56 spills into a second.
  for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 129, 300}) {
    std::string m = msg.substr(0, len);
    auto want = sha256_digest(m);
    for (size_t piece : {1, 3, 63, 64, 65}) {
      Sha256State s = sha256_new();
      for (size_t i = 0; i < m.size(); i += piece) {
        sha256_update(s, std::string_view(m).substr(i, piece));
        sha256_update(s, nullptr, 0);  // an empty piece without storage changes nothing
      }
      EXPECT_EQ(sha256_finalize(s), want) << "len=" << len << " piece=" << piece;
    }
  }
}

// Whole-message digests (which may use the processor's SHA instructions)
// agree with the portable block function.
TEST(Sha256, DigestAgreesWithPortableBlocks) {
  std::string msg;
  uint32_t x = 1;
  for (int i = 0; i < 5000; ++i) msg.push_back(char((x = x * 1103515245 + 12345) >> 16));
  for (size_t len : {0, 63, 64, 65, 128, 1000, 4096, 5000}) {
    std::string m = msg.substr(0, len);
    Sha256State s = sha256_new();
    size_t whole = len - len % 64;
    // Length 1000 compresses 960 bytes here and leaves 40 for the buffer.
    for (size_t i = 0; i < whole; i += 64) sha256_compress(s.h, reinterpret_cast<const uint8_t*>(m.data()) + i);
    std::memcpy(s.block, m.data() + whole, len - whole);
    s.buffered = len - whole;
    // The total covers the whole message, not just the buffered tail, because the padding encodes
    // the full length.
    s.total = len;
    EXPECT_EQ(sha256_finalize(s), sha256_digest(m)) << len;
  }
}

TEST(Sha256, HexHasLeadingZeros) {
  Sha256Digest d{};
  d[0] = 0x0a;
  std::string hex = sha256_hex(d);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 4), "0a00");
}

// The processor's SHA instructions and the portable code agree on every
// length around the block edges and on long runs of blocks.
TEST(Sha256, AcceleratedAndPortableCompressionAgree) {
  Sha256Blocks fast = sha256_accelerated_blocks();
  if (!fast) GTEST_SKIP() << "this processor has no SHA instructions";
  std::string msg;
  for (int i = 0; i < 5000; ++i) msg.push_back(char(i * 131 + (i >> 7)));
  // Tries each length up to 300, then steps by 97, which is odd and so keeps changing the
  // remainder modulo 64.
  for (size_t len = 0; len <= msg.size(); len += (len < 300 ? 1 : 97)) {
    auto data = reinterpret_cast<const uint8_t*>(msg.data());
    EXPECT_EQ(sha256_digest_using(fast, data, len), sha256_digest_using(sha256_portable_blocks(), data, len)) << len;
  }
}
