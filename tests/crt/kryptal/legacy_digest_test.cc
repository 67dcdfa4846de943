// MD4, MD5, RIPEMD-160, BLAKE2b-256 and SipHash-2-4.

#include <openssl/blake2.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/ripemd.h>
#include <openssl/siphash.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using kryptal_test::Hex;

// Checks the one-shot digest calls against fixed vectors, then uses them as the reference for the
// Init, Update and Final route with the input cut in two. The MD5 state is also exported, loaded
// into a second context and finished there. SipHash is compared with python3's nacl package, which
// must be installed, and with two constants. Each test builds its own contexts and shares no state
// with the others.
TEST(LegacyDigestTest, RfcVectors) {
  const struct {
    const char *msg, *md4, *md5;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) {
    uint8_t out[16];
    const auto *m = reinterpret_cast<const uint8_t *>(c.msg);
    EXPECT_EQ(Hex(MD4(m, strlen(c.msg), out), 16), c.md4) << c.msg;
    EXPECT_EQ(Hex(MD5(m, strlen(c.msg), out), 16), c.md5) << c.msg;
  }
  uint8_t r[20];
  // The RIPEMD-160 digest is 20 bytes, so it needs its own buffer.
  RIPEMD160(reinterpret_cast<const uint8_t *>("abc"), 3, r);
  EXPECT_EQ(Hex(r, 20), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

TEST(LegacyDigestTest, SplitsMatchOneShot) {
  auto msg = kryptal_test::RandomBytes(300, 11);
  // Lengths sit around block edges. With 64-byte blocks, 55 is the longest tail that still fits
  // the 0x80 byte and 8-byte count, and 56 needs another block; 127 to 129 straddle BLAKE2b's
  // 128-byte block.
  for (size_t len : {55, 56, 63, 64, 65, 127, 128, 129, 300}) {
    uint8_t want5[16], want_r[20], want_b[32];
    MD5(msg.data(), len, want5);
    RIPEMD160(msg.data(), len, want_r);
    BLAKE2B256(msg.data(), len, want_b);
    // Split 0 makes the first update empty, and where len is a multiple of 5 the last split makes
    // the second one empty.
    for (size_t split = 0; split <= len; split += 5) {
      MD5_CTX m;
      MD5_Init(&m);
      MD5_Update(&m, msg.data(), split);
      MD5_Update(&m, msg.data() + split, len - split);
      // Sized for BLAKE2b-256, the longest of the three digests, and used again by each.
      uint8_t got[32];
      MD5_Final(got, &m);
      EXPECT_EQ(memcmp(got, want5, 16), 0) << len << " " << split;
      RIPEMD160_CTX r;
      RIPEMD160_Init(&r);
      RIPEMD160_Update(&r, msg.data(), split);
      RIPEMD160_Update(&r, msg.data() + split, len - split);
      RIPEMD160_Final(got, &r);
      EXPECT_EQ(memcmp(got, want_r, 20), 0) << len << " " << split;
      BLAKE2B_CTX b;
      BLAKE2B256_Init(&b);
      BLAKE2B256_Update(&b, msg.data(), split);
      BLAKE2B256_Update(&b, msg.data() + split, len - split);
      BLAKE2B256_Final(got, &b);
      EXPECT_EQ(memcmp(got, want_b, 32), 0) << len << " " << split;
    }
  }
}

TEST(LegacyDigestTest, Md5StateExportAndImport) {
  MD5_CTX ctx;
  uint8_t h[16];
  uint64_t n = 0;
  MD5_Init(&ctx);
  ASSERT_EQ(MD5_get_state(&ctx, h, &n), 1);
  // The four starting words are exported high byte first, unlike the digest itself, which MD5
  // writes low byte first.
  EXPECT_EQ(Hex(h, 16), "67452301efcdab8998badcfe10325476");
  auto msg = kryptal_test::RandomBytes(150, 2);
  MD5_Update(&ctx, msg.data(), 65);
  // After 65 bytes one byte is still buffered, and the exported form has no place for it, so
  // export is refused.
  EXPECT_EQ(MD5_get_state(&ctx, h, &n), 0);
  MD5_Init(&ctx);
  MD5_Update(&ctx, msg.data(), 64);
  ASSERT_EQ(MD5_get_state(&ctx, h, &n), 1);
  // The count is in bits: 64 bytes are 512.
  EXPECT_EQ(n, 512u);
  MD5_CTX fresh;
  // 8 bits is not a whole number of 512-bit blocks, so no state can be resumed there.
  EXPECT_EQ(MD5_Init_from_state(&fresh, h, 8), 0);
  ASSERT_EQ(MD5_Init_from_state(&fresh, h, n), 1);
  // 64 + 86 = 150 bytes, the full message.
  MD5_Update(&fresh, msg.data() + 64, 86);
  uint8_t got[16], want[16];
  MD5_Final(got, &fresh);
  MD5(msg.data(), 150, want);
  EXPECT_EQ(memcmp(got, want, 16), 0);
}

TEST(LegacyDigestTest, Blake2bKnownAnswer) {
  uint8_t out[32];
  BLAKE2B256(nullptr, 0, out);
  EXPECT_EQ(Hex(out, 32), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  BLAKE2B_CTX a, b;
  auto msg = kryptal_test::RandomBytes(129, 4);
  BLAKE2B256_Init(&a);
  BLAKE2B256_Update(&a, msg.data(), 128);
  // BLAKE2b compresses its last block with a final flag, so a full block of 128 bytes must wait
  // until more input shows it was not the last.
  BLAKE2B256_Update(&a, msg.data() + 128, 1);
  BLAKE2B256_Update(&a, msg.data(), 0);
  BLAKE2B256_Init(&b);
  BLAKE2B256_Update(&b, msg.data(), 129);
  uint8_t x[32], y[32];
  BLAKE2B256_Final(x, &a);
  BLAKE2B256_Final(y, &b);
  EXPECT_EQ(memcmp(x, y, 32), 0);
}

// SipHash-2-4 reference vectors: key 00..0f, messages 00, 00 01, ... (lengths 0-63),
// computed by libsodium through python3's nacl binding in a separate process.
TEST(SipHashTest, ReferenceVectors) {
  int status = 0;
  // nacl returns the tag low byte first; the script reverses it to match the 64-bit number printed
  // with %016llx.
  const std::string output = kryptal_test::RunCommand(
      "/usr/bin/python3 -c \"import nacl.hash, nacl.encoding\n"
      "k = bytes(range(16))\n"
      "for n in range(64):\n"
      "    print(nacl.hash.siphash24(bytes(range(n)), key=k, "
      "encoder=nacl.encoding.RawEncoder)[::-1].hex())\"",
      &status);
  ASSERT_EQ(status, 0) << "python3-nacl is needed for the SipHash oracle";
  std::istringstream in(output);
  uint8_t key_bytes[16];
  for (int i = 0; i < 16; i++) key_bytes[i] = static_cast<uint8_t>(i);
  uint64_t key[2];
  memcpy(key, key_bytes, 16);  // little-endian halves
  uint8_t msg[64];
  for (int i = 0; i < 64; i++) msg[i] = static_cast<uint8_t>(i);
  for (size_t n = 0; n < 64; n++) {
    std::string want;
    // Too few lines from the oracle stop the test here.
    ASSERT_TRUE(static_cast<bool>(in >> want)) << n;
    char got[17];
    snprintf(got, sizeof(got), "%016llx",
             static_cast<unsigned long long>(SIPHASH_24(key, msg, n)));
    EXPECT_EQ(got, want) << "length " << n;
  }
  // A null message is accepted when the length is 0.
  EXPECT_EQ(SIPHASH_24(key, nullptr, 0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(SIPHASH_24(key, msg, 15), 0xa129ca6149be45e5ULL);
}

}  // namespace
