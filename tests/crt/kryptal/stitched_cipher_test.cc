// The stitched AES-CBC-HMAC record ciphers: whole TLS 1.0-1.2 records sealed on every kernel
// variant against python3's cryptography (AES-CBC) and hmac, opened again, and the record
// rules (MAC header, lengths, refusals) of the control commands and do_cipher.

#include <openssl/cipher.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace stitched_cipher_test {

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RandomBytes;

// Capability settings that pick each kernel variant, applied to the words in this process.
struct Variant {
  const char *name;
  uint32_t set0, clear2;
};
const Variant kVariants[] = {
    {"as probed", 0, 0},
    // Intel mark on, SHA extensions off: SHA-1 AVX, SHA-256 AVX2.
    {"avx", 1u << 30, 1u << 29},
    // ... and BMI2 off as well: SHA-256 AVX.
    {"avx-no-bmi2", 1u << 30, (1u << 29) | (1u << 8)},
};

class CapsGuard {
 public:
  CapsGuard() { std::memcpy(saved_, OPENSSL_ia32cap_P, sizeof(saved_)); }
  ~CapsGuard() { std::memcpy(OPENSSL_ia32cap_P, saved_, sizeof(saved_)); }
  void Apply(uint32_t set0, uint32_t clear0, uint32_t clear2) {
    std::memcpy(OPENSSL_ia32cap_P, saved_, sizeof(saved_));
    OPENSSL_ia32cap_P[0] = (OPENSSL_ia32cap_P[0] | set0) & ~clear0;
    OPENSSL_ia32cap_P[2] &= ~clear2;
  }

 private:
  uint32_t saved_[4];
};

const EVP_CIPHER *Stitched(int sha, size_t key_len) {
  if (sha == 1) return key_len == 16 ? EVP_aes_128_cbc_hmac_sha1() : EVP_aes_256_cbc_hmac_sha1();
  return key_len == 16 ? EVP_aes_128_cbc_hmac_sha256() : EVP_aes_256_cbc_hmac_sha256();
}

std::vector<uint8_t> Header(uint16_t version, size_t length, uint32_t seed) {
  auto h = RandomBytes(13, seed);
  h[8] = 23;
  h[9] = static_cast<uint8_t>(version >> 8);
  h[10] = static_cast<uint8_t>(version);
  h[11] = static_cast<uint8_t>(length >> 8);
  h[12] = static_cast<uint8_t>(length);
  return h;
}

struct Ctx {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(ctx); }
};

// Sets up |c| for one direction with the AES and MAC keys.
bool KeyUp(EVP_CIPHER_CTX *c, const EVP_CIPHER *cipher, const std::vector<uint8_t> &key,
           const std::vector<uint8_t> &mac_key, int enc) {
  if (!EVP_CipherInit_ex(c, cipher, nullptr, key.data(), nullptr, enc)) return false;
  EVP_CIPHER_CTX_set_padding(c, 0);
  return EVP_CIPHER_CTX_ctrl(c, EVP_CIPHER_CTRL_SET_MAC_KEY, static_cast<int>(mac_key.size()),
                             const_cast<uint8_t *>(mac_key.data())) == 1;
}

// One record through the cipher: IV, MAC header, one update. Returns the output, or an empty
// vector (with the error left queued) on failure.
std::vector<uint8_t> Record(EVP_CIPHER_CTX *c, const std::vector<uint8_t> &iv,
                            std::vector<uint8_t> header, const std::vector<uint8_t> &in,
                            int *aad_result = nullptr) {
  EXPECT_TRUE(EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv.data(), -1));
  const int r = EVP_CIPHER_CTX_ctrl(c, EVP_CIPHER_CTRL_TLS1_AAD, 13, header.data());
  if (aad_result != nullptr) *aad_result = r;
  std::vector<uint8_t> out(in.size());
  int out_len = 0;
  if (!EVP_CipherUpdate(c, out.data(), &out_len, in.data(), static_cast<int>(in.size()))) {
    return {};
  }
  EXPECT_EQ(static_cast<size_t>(out_len), in.size());
  return out;
}

size_t RecordLength(size_t payload, size_t mac) { return (payload + mac + 16) & ~size_t{15}; }

struct SealCase {
  int sha;
  std::vector<uint8_t> key, mac_key, iv, header, payload;
  std::string expect;
};

// AES-CBC(payload ‖ HMAC(header with the MAC length ‖ payload without explicit IV) ‖ padding).
void ComputeOracle(std::vector<SealCase> *cases) {
  const char *script = R"(
import sys, hmac, hashlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
for line in sys.stdin:
    sha, key, mac_key, iv, header, payload = line.split()
    key, mac_key, iv, header = (bytes.fromhex(v) for v in (key, mac_key, iv, header))
    payload = b'' if payload == '-' else bytes.fromhex(payload)
    md = hashlib.sha1 if sha == '1' else hashlib.sha256
    m = md().digest_size
    e = 16 if (header[9] << 8 | header[10]) >= 0x0302 else 0
    data = payload[e:]
    mac = hmac.new(mac_key, header[:11] + len(data).to_bytes(2, 'big') + data, md).digest()
    total = (len(payload) + m + 16) & ~15
    pad = total - len(payload) - m
    rec = payload + mac + bytes([pad - 1]) * pad
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    print((enc.update(rec) + enc.finalize()).hex())
)";
  std::string input;
  for (const auto &c : *cases) {
    input += std::to_string(c.sha) + " " + Hex(c.key) + " " + Hex(c.mac_key) + " " + Hex(c.iv) +
             " " + Hex(c.header) + " " + (c.payload.empty() ? "-" : Hex(c.payload)) + "\n";
  }
  int status = 0;
  const std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << out.substr(0, 2000);
  std::istringstream lines(out);
  for (auto &c : *cases) ASSERT_TRUE(std::getline(lines, c.expect));
}

TEST(StitchedCipherTest, NullWithoutAesNi) {
  CapsGuard caps;
  OPENSSL_ia32cap_P[1] &= ~(1u << 25);
  EXPECT_EQ(EVP_aes_128_cbc_hmac_sha1(), nullptr);
  EXPECT_EQ(EVP_aes_256_cbc_hmac_sha1(), nullptr);
  EXPECT_EQ(EVP_aes_128_cbc_hmac_sha256(), nullptr);
  EXPECT_EQ(EVP_aes_256_cbc_hmac_sha256(), nullptr);
}

// Payloads around the stitch threshold and past many hash blocks, TLS 1.0 and 1.2, both key
// and hash sizes, on every variant and without stitching; each record opened again.
TEST(StitchedCipherTest, SealsAsCbcOfPayloadMacAndPaddingOnEveryVariant) {
  if (!kryptal_test::HasAesNi()) GTEST_SKIP() << "no AES-NI: the stitched ciphers are absent";
  const size_t payloads[] = {0,   1,   15,  16,  17,  31,  32,  35,  50,  51,  52,   63,  64,
                             65,  66,  67,  80,  100, 114, 115, 116, 127, 128, 129,  130, 131,
                             179, 180, 181, 255, 256, 257, 500, 1000, 1023, 1024, 1025, 2000};
  std::vector<SealCase> cases;
  uint32_t seed = 1;
  for (int sha : {1, 256}) {
    for (size_t key_len : {16, 32}) {
      for (uint16_t version : {0x0301, 0x0303}) {
        for (size_t p : payloads) {
          if (version >= 0x0302 && p < 16) continue;
          SealCase c;
          c.sha = sha;
          c.key = RandomBytes(key_len, seed++);
          c.mac_key = RandomBytes(sha == 1 ? 20 : 32, seed++);
          c.iv = RandomBytes(16, seed++);
          c.header = Header(version, p, seed++);
          c.payload = RandomBytes(p, seed++);
          cases.push_back(c);
        }
      }
    }
  }
  ComputeOracle(&cases);
  CapsGuard caps;
  struct Setting {
    const char *name;
    uint32_t set0, clear0, clear2;
  };
  std::vector<Setting> settings;
  for (const Variant &v : kVariants) settings.push_back({v.name, v.set0, 0, v.clear2});
  // No SHA extensions and no Intel mark: the stitch test fails, nothing is stitched.
  settings.push_back({"unstitched", 0, 1u << 30, 1u << 29});
  for (const Setting &s : settings) {
    SCOPED_TRACE(s.name);
    caps.Apply(s.set0, s.clear0, s.clear2);
    for (const auto &c : cases) {
      SCOPED_TRACE("sha" + std::to_string(c.sha) + " key " + std::to_string(c.key.size()) +
                   " header " + Hex(c.header) + " payload " + std::to_string(c.payload.size()));
      const EVP_CIPHER *cipher = Stitched(c.sha, c.key.size());
      ASSERT_NE(cipher, nullptr);
      const size_t mac = c.sha == 1 ? 20 : 32;
      Ctx seal;
      ASSERT_TRUE(KeyUp(seal.ctx, cipher, c.key, c.mac_key, 1));
      std::vector<uint8_t> in = c.payload;
      in.resize(RecordLength(c.payload.size(), mac), 0xEE);
      // Apart, then in place.
      ASSERT_EQ(Hex(Record(seal.ctx, c.iv, c.header, in)), c.expect);
      std::vector<uint8_t> buf = in, header = c.header;
      ASSERT_TRUE(EVP_CipherInit_ex(seal.ctx, nullptr, nullptr, nullptr, c.iv.data(), -1));
      ASSERT_GT(EVP_CIPHER_CTX_ctrl(seal.ctx, EVP_CIPHER_CTRL_TLS1_AAD, 13, header.data()), 0);
      int out_len = 0;
      ASSERT_TRUE(EVP_CipherUpdate(seal.ctx, buf.data(), &out_len, buf.data(),
                                   static_cast<int>(buf.size())));
      ASSERT_EQ(Hex(buf), c.expect);

      Ctx open;
      ASSERT_TRUE(KeyUp(open.ctx, cipher, c.key, c.mac_key, 0));
      const auto sealed = FromHex(c.expect);
      int aad = 0;
      const auto plain = Record(open.ctx, c.iv, c.header, sealed, &aad);
      EXPECT_EQ(aad, static_cast<int>(mac));
      ASSERT_EQ(plain.size(), sealed.size()) << ERR_get_error();
      // The payload is in place (past the explicit IV block for TLS 1.1 and later).
      const size_t e = c.header[10] >= 2 ? 16 : 0;
      ASSERT_TRUE(std::equal(c.payload.begin() + e, c.payload.end(), plain.begin() + e));
    }
  }
}

// Every bit of the MAC and the padding, and every padding byte value, is checked: records
// whose plaintext differs there are refused with BAD_DECRYPT.
TEST(StitchedCipherTest, OpenRefusesAnyChangeOfMacOrPadding) {
  if (!kryptal_test::HasAesNi()) GTEST_SKIP() << "no AES-NI: the stitched ciphers are absent";
  for (int sha : {1, 256}) {
    for (uint16_t version : {0x0301, 0x0302}) {
      SCOPED_TRACE("sha" + std::to_string(sha) + " version " + std::to_string(version));
      const size_t mac = sha == 1 ? 20 : 32, p = 37;
      const auto key = RandomBytes(16, 7), mac_key = RandomBytes(mac, 8), iv = RandomBytes(16, 9);
      const auto header = Header(version, p, 10);
      const auto payload = RandomBytes(p, 11);
      const EVP_CIPHER *cipher = Stitched(sha, 16);
      Ctx seal, open, cbc;
      ASSERT_TRUE(KeyUp(seal.ctx, cipher, key, mac_key, 1));
      ASSERT_TRUE(KeyUp(open.ctx, cipher, key, mac_key, 0));
      std::vector<uint8_t> in = payload;
      in.resize(RecordLength(p, mac));
      const auto sealed = Record(seal.ctx, iv, header, in);
      ASSERT_FALSE(sealed.empty());
      ASSERT_EQ(Record(open.ctx, iv, header, sealed).size(), sealed.size());
      // The record's plaintext, from plain CBC decryption.
      ASSERT_TRUE(EVP_DecryptInit_ex(cbc.ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()));
      EVP_CIPHER_CTX_set_padding(cbc.ctx, 0);
      std::vector<uint8_t> plain(sealed.size());
      int n = 0;
      ASSERT_TRUE(EVP_DecryptUpdate(cbc.ctx, plain.data(), &n, sealed.data(),
                                    static_cast<int>(sealed.size())));
      for (size_t pos = p; pos < plain.size(); pos++) {
        for (int bit = 0; bit < 8; bit++) {
          auto bad = plain;
          bad[pos] ^= static_cast<uint8_t>(1 << bit);
          Ctx enc;
          ASSERT_TRUE(EVP_EncryptInit_ex(enc.ctx, EVP_aes_128_cbc(), nullptr, key.data(),
                                         iv.data()));
          EVP_CIPHER_CTX_set_padding(enc.ctx, 0);
          std::vector<uint8_t> forged(bad.size());
          ASSERT_TRUE(EVP_EncryptUpdate(enc.ctx, forged.data(), &n, bad.data(),
                                        static_cast<int>(bad.size())));
          ERR_clear_error();
          EXPECT_TRUE(Record(open.ctx, iv, header, forged).empty()) << pos << " " << bit;
          EXPECT_EQ(ERR_get_error(), 0x1E000065u) << pos << " " << bit;
        }
      }
    }
  }
}

TEST(StitchedCipherTest, RecordRules) {
  if (!kryptal_test::HasAesNi()) GTEST_SKIP() << "no AES-NI: the stitched ciphers are absent";
  for (int sha : {1, 256}) {
    SCOPED_TRACE("sha" + std::to_string(sha));
    const size_t mac = sha == 1 ? 20 : 32;
    const auto key = RandomBytes(16, 1), mac_key = RandomBytes(mac, 2), iv = RandomBytes(16, 3);
    const EVP_CIPHER *cipher = Stitched(sha, 16);
    const uint32_t no_aad = sha == 1 ? 0x1E00008Cu : 0x1E000070u;
    Ctx seal;
    ASSERT_TRUE(KeyUp(seal.ctx, cipher, key, mac_key, 1));

    // TLS 1.2 header of length 100: the MAC covers 84 bytes; 28 or 44 bytes follow.
    auto header = Header(0x0303, 100, 4);
    ASSERT_TRUE(EVP_CipherInit_ex(seal.ctx, nullptr, nullptr, nullptr, iv.data(), -1));
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.ctx, EVP_CIPHER_CTRL_TLS1_AAD, 13, header.data()),
              sha == 1 ? 28 : 44);
    EXPECT_EQ(header[11], 0);
    EXPECT_EQ(header[12], 84);
    // A record of any other length is refused; the refusal used up the header.
    std::vector<uint8_t> buf(sha == 1 ? 144 : 160), out(buf.size());
    int n = 0;
    ERR_clear_error();
    EXPECT_FALSE(EVP_CipherUpdate(seal.ctx, out.data(), &n, buf.data(), static_cast<int>(buf.size())));
    EXPECT_EQ(ERR_get_error(), 0x1E000077u);
    ERR_clear_error();
    // Poisoned by the failure: set up again for the next record.
    ASSERT_TRUE(KeyUp(seal.ctx, cipher, key, mac_key, 1));
    header = Header(0x0303, 100, 4);
    int aad = 0;
    buf.resize(sha == 1 ? 128 : 144);
    EXPECT_EQ(Record(seal.ctx, iv, header, buf, &aad).size(), buf.size());
    // TLS 1.0: the header is left alone.
    header = Header(0x0301, 100, 5);
    const auto before = header;
    ASSERT_TRUE(EVP_CipherInit_ex(seal.ctx, nullptr, nullptr, nullptr, iv.data(), -1));
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.ctx, EVP_CIPHER_CTRL_TLS1_AAD, 13, header.data()),
              static_cast<int>(RecordLength(100, mac) - 100));
    EXPECT_EQ(header, before);
    buf.assign(RecordLength(100, mac), 0);
    EXPECT_TRUE(EVP_CipherUpdate(seal.ctx, out.data(), &n, buf.data(), static_cast<int>(buf.size())));
    // A second record without its header.
    ERR_clear_error();
    EXPECT_FALSE(EVP_CipherUpdate(seal.ctx, out.data(), &n, buf.data(), static_cast<int>(buf.size())));
    EXPECT_EQ(ERR_get_error(), no_aad);

    // Control commands: other AD sizes, short TLS 1.1 headers, unknown commands, MAC keys.
    ASSERT_TRUE(KeyUp(seal.ctx, cipher, key, mac_key, 1));
    ERR_clear_error();
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.ctx, EVP_CIPHER_CTRL_TLS1_AAD, 12, header.data()), 0);
    EXPECT_EQ(ERR_get_error(), 0x1E00006Du);
    header = Header(0x0302, 15, 6);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.ctx, EVP_CIPHER_CTRL_TLS1_AAD, 13, header.data()), 0);
    EXPECT_EQ(ERR_get_error(), 0x1E00006Du);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.ctx, 0, 0, nullptr), 0);
    EXPECT_EQ(ERR_get_error(), 0x1E000068u);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.ctx, EVP_CIPHER_CTRL_SET_MAC_KEY, -1,
                                  const_cast<uint8_t *>(mac_key.data())),
              0);
    EXPECT_EQ(ERR_get_error(), 0u);

    // Decryption: the AAD result is the MAC size; too short records are refused up front.
    Ctx open;
    ASSERT_TRUE(KeyUp(open.ctx, cipher, key, mac_key, 0));
    struct Short {
      uint16_t version;
      size_t len;
      uint32_t err;  // 0x1E000077 refused as too short, 0x1E000065 attempted and failed
    } shorts[] = {
        {0x0301, 32, sha == 1 ? 0x1E000065u : 0x1E000077u},
        {0x0302, 32, 0x1E000077u},
        {0x0301, 48, 0x1E000065u},
        {0x0302, 48, sha == 1 ? 0x1E000065u : 0x1E000077u},
        {0x0302, 64, 0x1E000065u},
    };
    for (const auto &s : shorts) {
      SCOPED_TRACE(std::to_string(s.version) + " " + std::to_string(s.len));
      ERR_clear_error();
      Ctx o;
      ASSERT_TRUE(KeyUp(o.ctx, cipher, key, mac_key, 0));
      EXPECT_TRUE(Record(o.ctx, iv, Header(s.version, s.len, 7), RandomBytes(s.len, 8)).empty());
      EXPECT_EQ(ERR_get_error(), s.err);
    }
    ERR_clear_error();
    std::vector<uint8_t> rec(64), plain(64);
    EXPECT_FALSE(EVP_CipherUpdate(open.ctx, plain.data(), &n, rec.data(), 64));
    EXPECT_EQ(ERR_get_error(), no_aad);
  }
}

// A MAC key longer than the hash block acts as its digest.
TEST(StitchedCipherTest, LongMacKeyIsItsDigest) {
  if (!kryptal_test::HasAesNi()) GTEST_SKIP() << "no AES-NI: the stitched ciphers are absent";
  for (int sha : {1, 256}) {
    const auto key = RandomBytes(32, 1), long_key = RandomBytes(65, 2), iv = RandomBytes(16, 3);
    std::vector<uint8_t> digest(sha == 1 ? 20 : 32);
    if (sha == 1) {
      SHA1(long_key.data(), long_key.size(), digest.data());
    } else {
      SHA256(long_key.data(), long_key.size(), digest.data());
    }
    const auto header = Header(0x0303, 300, 4);
    std::vector<uint8_t> in = RandomBytes(300, 5);
    in.resize(RecordLength(300, digest.size()));
    Ctx a, b;
    ASSERT_TRUE(KeyUp(a.ctx, Stitched(sha, 32), key, long_key, 1));
    ASSERT_TRUE(KeyUp(b.ctx, Stitched(sha, 32), key, digest, 1));
    const auto x = Record(a.ctx, iv, header, in), y = Record(b.ctx, iv, header, in);
    EXPECT_FALSE(x.empty());
    EXPECT_EQ(x, y);
  }
}

// The same records against the openssl command: `openssl dgst -mac HMAC` for the MAC of
// header ‖ data, `openssl enc -nopad` for the CBC encryption of payload ‖ MAC ‖ padding.
TEST(StitchedCipherTest, SealsAsTheOpensslCommand) {
  if (!kryptal_test::HasAesNi()) GTEST_SKIP() << "no AES-NI: the stitched ciphers are absent";
  const auto dir = kryptal_test::TempDir("stitched");
  uint32_t seed = 500;
  for (int sha : {1, 256}) {
    for (size_t key_len : {16, 32}) {
      for (uint16_t version : {0x0301, 0x0303}) {
        for (size_t p : {size_t{16}, size_t{70}, size_t{300}}) {
          SCOPED_TRACE("sha" + std::to_string(sha) + " key " + std::to_string(key_len) +
                       " version " + std::to_string(version) + " payload " + std::to_string(p));
          const size_t mac = sha == 1 ? 20 : 32;
          const auto key = RandomBytes(key_len, seed++), mac_key = RandomBytes(mac, seed++);
          const auto iv = RandomBytes(16, seed++), payload = RandomBytes(p, seed++);
          const auto header = Header(version, p, seed++);
          const size_t e = version >= 0x0302 ? 16 : 0;
          // The MAC input: the header with the length of the data it covers, then the data.
          std::vector<uint8_t> mac_in = header;
          mac_in[11] = static_cast<uint8_t>((p - e) >> 8);
          mac_in[12] = static_cast<uint8_t>(p - e);
          mac_in.insert(mac_in.end(), payload.begin() + e, payload.end());
          const auto mac_path = dir / "mac_in";
          kryptal_test::WriteFile(mac_path, mac_in);
          int status = 0;
          const std::string digest = kryptal_test::RunCommand(
              std::string("openssl dgst -") + (sha == 1 ? "sha1" : "sha256") +
                  " -mac HMAC -macopt hexkey:" + Hex(mac_key) + " -r '" + mac_path.string() +
                  "' 2>&1",
              &status);
          ASSERT_EQ(status, 0) << digest;
          std::vector<uint8_t> record = payload;
          const auto tag = FromHex(digest.substr(0, 2 * mac));
          record.insert(record.end(), tag.begin(), tag.end());
          const size_t total = RecordLength(p, mac);
          const uint8_t pad = static_cast<uint8_t>(total - record.size() - 1);
          record.resize(total, pad);
          bool ok = false;
          const auto expect = kryptal_test::OpensslEnc(
              key_len == 16 ? "aes-128-cbc" : "aes-256-cbc", key, iv, record, true, &ok);
          ASSERT_TRUE(ok);

          Ctx seal;
          ASSERT_TRUE(KeyUp(seal.ctx, Stitched(sha, key_len), key, mac_key, 1));
          std::vector<uint8_t> in = payload;
          in.resize(total);
          EXPECT_EQ(Hex(Record(seal.ctx, iv, header, in)), Hex(expect));
        }
      }
    }
  }
}

}  // namespace

}  // namespace stitched_cipher_test
