// The constant-time TLS CBC record helpers: padding removal, MAC extraction, digests with a
// secret-length suffix and the record HMAC (against python3's hmac).

#include <openssl/cipher.h>
#include <openssl/digest.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"
#include "cipher_extra/tls_cbc.h"

namespace {

using kryptal_test::Hex;
using kryptal_test::RandomBytes;

// data || mac || padding of |pad| + 1 bytes of value |pad|.
std::vector<uint8_t> Record(size_t data_and_mac, uint8_t pad) {
  // The length doubles as the seed handed to RandomBytes, so the filler depends on nothing but the
  // requested size.
  auto r = RandomBytes(data_and_mac, static_cast<uint32_t>(data_and_mac));
  // The run is pad + 1 bytes because its last byte is the padding length itself: Record(20, 11) is
  // 20 + 12 = 32 bytes, and Record(20, 0) ends in a single zero byte.
  r.insert(r.end(), static_cast<size_t>(pad) + 1, pad);
  return r;
}

// The helper answers on two channels. The return value judges the public lengths; the verdict on
// the secret padding comes back in ok as a mask, all ones for good and zero for bad, while the
// call still returns 1.
TEST(TlsCbcTest, RemovePadding) {
  const size_t mac = 20;
  uint64_t ok = 0x1234;
  size_t len = 0;
  // Publicly short: nothing written.
  std::vector<uint8_t> short_rec(mac, 0);
  // 20 bytes cannot hold a 20-byte MAC plus the padding length byte, which takes 21.
  EXPECT_EQ(0, EVP_tls_cbc_remove_padding(&ok, &len, short_rec.data(), mac, 16, mac));
  EXPECT_EQ(0x1234u, ok);
  // mac + 1 bytes ending in 0: good, out_len = mac.
  std::vector<uint8_t> min_rec(mac + 1, 0);
  ASSERT_EQ(1, EVP_tls_cbc_remove_padding(&ok, &len, min_rec.data(), min_rec.size(), 16, mac));
  EXPECT_EQ(~uint64_t{0}, ok);
  EXPECT_EQ(mac, len);

  // Some totals, such as 45 + 4 = 49, are not multiples of 16, so the helper must accept good
  // padding on an unaligned record.
  struct Case {
    size_t data_and_mac;
    uint8_t pad;
  } cases[] = {{20, 0}, {20, 11}, {45, 3}, {100, 255}, {20, 255}, {300, 127}, {21, 200}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.data_and_mac) + " " + std::to_string(c.pad));
    auto rec = Record(c.data_and_mac, c.pad);
    ASSERT_EQ(1, EVP_tls_cbc_remove_padding(&ok, &len, rec.data(), rec.size(), 16, mac));
    EXPECT_EQ(~uint64_t{0}, ok);
    EXPECT_EQ(c.data_and_mac, len);
    // Any one padding byte changed: bad, the whole record kept.
    for (size_t i = 1; i <= c.pad; i++) {
      // Offset 0 from the end is the length byte, and changing it would claim another length, so
      // the loop starts at 1. With pad 3 it flips the three bytes before the last one.
      auto bad = rec;
      bad[rec.size() - 1 - i] ^= 0x01;
      ASSERT_EQ(1, EVP_tls_cbc_remove_padding(&ok, &len, bad.data(), bad.size(), 16, mac));
      ASSERT_EQ(0u, ok) << i;
      ASSERT_EQ(bad.size(), len);
    }
  }
  // A padding length past what the record can hold is bad.
  auto rec = Record(20, 10);
  // Record(20, 10) has 31 bytes. These two writes, at index 30 and index 19, make the last 12
  // bytes all 11, a consistent pattern, but 12 + 20 exceeds 31, so the length comparison has to
  // reject it.
  rec.back() = 11;
  rec[rec.size() - 12] = 11;
  ASSERT_EQ(1, EVP_tls_cbc_remove_padding(&ok, &len, rec.data(), rec.size(), 16, mac));
  EXPECT_EQ(0u, ok);
  // p = 255: the 257th byte from the end is never examined.
  auto full = Record(30, 255);
  // The record has 30 + 256 = 286 bytes, so this is index 29, the last byte in front of the
  // padding.
  full[full.size() - 257] = 0x00;
  ASSERT_EQ(1, EVP_tls_cbc_remove_padding(&ok, &len, full.data(), full.size(), 16, mac));
  EXPECT_EQ(~uint64_t{0}, ok);
}

TEST(TlsCbcTest, CopyMacEqualsDirectCopy) {
  for (size_t md_size : {20u, 32u, 48u, 64u, 1u}) {
    for (size_t orig_len : {md_size, md_size + 1, size_t{300}, size_t{333}, size_t{1000}}) {
      if (orig_len < md_size) continue;
      auto rec = RandomBytes(orig_len, static_cast<uint32_t>(orig_len + md_size));
      // Padding takes at most 256 bytes, so the MAC ends no earlier than orig_len - 256. For 1000
      // and 20 the loop covers 744 to 1000; for 300 and 48 the MAC size itself is the lower bound.
      size_t lowest = orig_len > 256 + md_size ? orig_len - 256 : md_size;
      for (size_t in_len = lowest; in_len <= orig_len; in_len++) {
        uint8_t out[64];
        EVP_tls_cbc_copy_mac(out, md_size, rec.data(), in_len, orig_len);
        ASSERT_EQ(Hex(rec.data() + in_len - md_size, md_size), Hex(out, md_size))
            << md_size << " " << orig_len << " " << in_len;
      }
    }
  }
}

// Bundles one hash's ordinary calls with its secret-suffix call, so a single check can run over
// context types that differ. The last two arguments of secret are the secret length and its public
// maximum.
template <typename Ctx>
struct Sha {
  int (*init)(Ctx *);
  int (*update)(Ctx *, const void *, size_t);
  int (*final)(uint8_t *, Ctx *);
  int (*secret)(Ctx *, uint8_t *, const uint8_t *, size_t, size_t);
  size_t block, out;
};

template <typename Ctx>
void CheckSecretSuffix(const Sha<Ctx> &sha) {
  // For a 64-byte block this is 145, so the suffix can end in different blocks while max_len stays
  // the same.
  const size_t max_len = 2 * sha.block + 17;
  auto in = RandomBytes(max_len, 77);
  auto prefix = RandomBytes(3 * sha.block, 78);
  // These fill levels surround the point where the final padding needs another block: with 64-byte
  // blocks, 55 bytes plus the 0x80 byte and the 8-byte length fit exactly, and 56 do not.
  for (size_t buffered : {size_t{0}, size_t{1}, sha.block - 9, sha.block - 8, sha.block - 1,
                          sha.block + 5}) {
    for (size_t len = 0; len <= max_len; len++) {
      Ctx a, b;
      sha.init(&a);
      sha.update(&a, prefix.data(), buffered);
      // Both paths start from the same buffered state: a is finished by the ordinary calls and b
      // by the secret-suffix call.
      b = a;
      uint8_t want[64], got[64];
      sha.update(&a, in.data(), len);
      sha.final(want, &a);
      ASSERT_EQ(1, sha.secret(&b, got, in.data(), len, max_len));
      ASSERT_EQ(Hex(want, sha.out), Hex(got, sha.out)) << buffered << " " << len;
    }
  }
}

TEST(TlsCbcTest, SecretSuffixEqualsOrdinaryDigest) {
  CheckSecretSuffix<SHA_CTX>({SHA1_Init, SHA1_Update, SHA1_Final,
                              EVP_final_with_secret_suffix_sha1, 64, 20});
  CheckSecretSuffix<SHA256_CTX>({SHA256_Init, SHA256_Update, SHA256_Final,
                                 EVP_final_with_secret_suffix_sha256, 64, 32});
  CheckSecretSuffix<SHA512_CTX>({SHA384_Init, SHA384_Update, SHA384_Final,
                                 EVP_final_with_secret_suffix_sha384, 128, 48});
}

TEST(TlsCbcTest, SecretSuffixRefusesLongLengths) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  uint8_t out[32];
  memset(out, 0x42, sizeof(out));
  uint8_t in[1] = {0};
  // 2^29 bytes would need 2^32 bits.
  EXPECT_EQ(0, EVP_final_with_secret_suffix_sha256(&ctx, out, in, 0, size_t{1} << 29));
  EXPECT_EQ(0x42, out[0]);
  SHA256_Init(&ctx);
  // A nonzero high word stands for 2^32 or more bits already hashed, so even a maximum of one byte
  // is refused.
  ctx.bit_count_hi = 1;
  EXPECT_EQ(0, EVP_final_with_secret_suffix_sha256(&ctx, out, in, 0, 1));
  SHA_CTX sha1;
  SHA1_Init(&sha1);
  // 2^61 bytes are 2^64 bits, one more than a 64-bit count can hold.
  EXPECT_EQ(0, EVP_final_with_secret_suffix_sha1(&sha1, out, in, 0, size_t{1} << 61));
}

TEST(TlsCbcTest, DigestRecordEqualsHmac) {
  struct Algo {
    const EVP_MD *(*md)();
    const char *name;
    size_t size;
  } algos[] = {{EVP_sha1, "sha1", 20}, {EVP_sha256, "sha256", 32}, {EVP_sha384, "sha384", 48}};
  // Eight sequence bytes, the record type, two version bytes and two length bytes. The expected
  // HMAC takes them exactly as given, zero length included.
  const uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 7, 23, 3, 3, 0, 0};
  std::string input;
  std::vector<std::string> got;
  for (const auto &a : algos) {
    EXPECT_EQ(1, EVP_tls_cbc_record_digest_supported(a.md()));
    // 64 bytes fill one SHA-1 or SHA-256 block; the 65-byte key at the end of the test is refused
    // for SHA-1.
    for (size_t key_len : {size_t{20}, size_t{64}}) {
      auto key = RandomBytes(key_len, 5);
      for (size_t total : {size_t{a.size + 1}, size_t{100}, size_t{400}, size_t{1000}}) {
        auto record = RandomBytes(total, static_cast<uint32_t>(total));
        // Every data length the record could hold with up to 256 bytes of padding.
        for (size_t data_len = total > a.size + 256 ? total - a.size - 256 : 0;
             data_len + a.size < total; data_len += 7) {
          uint8_t out[64];
          size_t out_len = 0;
          ASSERT_EQ(1, EVP_tls_cbc_digest_record(a.md(), out, &out_len, header, record.data(),
                                                 data_len, total, key.data(),
                                                 static_cast<unsigned>(key_len)));
          ASSERT_EQ(a.size, out_len);
          // Header and data are joined without a space, so the script still splits the line into
          // three fields when data_len is 0.
          input += std::string(a.name) + " " + Hex(key) + " " + Hex(header, 13) +
                   (data_len ? Hex(record.data(), data_len) : std::string()) + "\n";
          got.push_back(Hex(out, out_len));
        }
      }
    }
  }
  // One digest is printed per input line in input order, which lets the loop below pair line i
  // with got[i].
  std::string script =
      "import sys, hmac\n"
      "for line in sys.stdin:\n"
      "    name, k, m = line.split()\n"
      "    print(hmac.new(bytes.fromhex(k), bytes.fromhex(m), name).hexdigest())\n";
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(0, status) << out.substr(0, 1000);
  std::istringstream lines(out);
  for (size_t i = 0; i < got.size(); i++) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    ASSERT_EQ(want, got[i]) << i;
  }

  uint8_t out_buf[64];
  // A nonzero start value shows that the refused call sets the length to zero.
  size_t out_len = 99;
  uint8_t key[65] = {0};
  EXPECT_EQ(0, EVP_tls_cbc_record_digest_supported(EVP_sha224()));
  EXPECT_EQ(0, EVP_tls_cbc_digest_record(EVP_sha224(), out_buf, &out_len, header, key, 0, 40,
                                         key, 16));
  EXPECT_EQ(0u, out_len);
  EXPECT_EQ(0, EVP_tls_cbc_digest_record(EVP_sha1(), out_buf, &out_len, header, key, 0, 40,
                                         key, 65));
}

}  // namespace

namespace {

// The helpers under valgrind, on secrets marked undefined; the program was built without
// sanitizers, which valgrind cannot run.
TEST(TlsCbcConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(TLS_CBC_CT_CHECK);
  int status = 0;
  // The exit code option turns a valgrind report into status 1, which the status checks below
  // depend on.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  std::string out = kryptal_test::RunCommand(valgrind + "'" TLS_CBC_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  // The control run has to be reported: without it, a run that detects nothing would look the same
  // as a pass.
  out = kryptal_test::RunCommand(valgrind + "'" TLS_CBC_CT_CHECK "' control 2>&1", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace
