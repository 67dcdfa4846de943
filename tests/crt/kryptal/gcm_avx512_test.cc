// The wide-vector AES-GCM helpers and encryption kernel: the GHASH key table, multiply and
// bulk hash against a bit-by-bit reference multiply, the IV set-up, the kernel called
// directly, and whole messages against python3 `cryptography` and the AES-NI path.
// Every test here needs AVX-512 with VAES and VPCLMULQDQ and skips, saying so, without it;
// the portable GHASH and GCM they are compared with are tested on every processor.

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <cpuid.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <sstream>

#include "aes_util.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/cipher/internal.h"
#include "fipsmodule/gcm_avx512/gcm_avx512.h"
#include "fipsmodule/modes/internal.h"

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RandomBytes;

const char kReference[] = R"(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
R = 0xE1 << 120
def gf_mul(x, y):
    # SP 800-38D multiply on blocks read as big-endian integers (bit 127 = x^0).
    z, v = 0, y
    for i in range(127, -1, -1):
        if (x >> i) & 1:
            z ^= v
        v = (v >> 1) ^ R if v & 1 else v >> 1
    return z
def ghash(h, data, y=0):
    data = data + b'\0' * (-len(data) % 16)
    for i in range(0, len(data), 16):
        y = gf_mul(y ^ int.from_bytes(data[i:i+16], 'big'), h)
    return y
POLY = 0xC2000000000000000000000000000001
def key_form(e):
    v = e << 1
    if v >> 128:
        v = (v & ((1 << 128) - 1)) ^ POLY
    return v.to_bytes(16, 'little')
def aes(key, block):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()
def j0_of(h, iv):
    if len(iv) == 12:
        return iv + b'\0\0\0\1'
    return ghash(h, iv + b'\0' * (-len(iv) % 16) + (8 * len(iv)).to_bytes(16, 'big')).to_bytes(16, 'big')
def gcm(key, iv, aad, plain):
    h = int.from_bytes(aes(key, b'\0' * 16), 'big')
    j0 = j0_of(h, iv)
    ctr = int.from_bytes(j0[12:], 'big')
    out = b''
    for i in range(0, len(plain), 16):
        ctr = (ctr + 1) & 0xffffffff
        ks = aes(key, j0[:12] + ctr.to_bytes(4, 'big'))
        out += bytes(a ^ b for a, b in zip(plain[i:i+16], ks))
    s = ghash(h, aad + b'\0' * (-len(aad) % 16) + out + b'\0' * (-len(out) % 16) +
              (8 * len(aad)).to_bytes(8, 'big') + (8 * len(out)).to_bytes(8, 'big'))
    tag = bytes(a ^ b for a, b in zip(s.to_bytes(16, 'big'), aes(key, j0)))
    return out + tag
for line in sys.stdin:
    f = line.split()
    op, args = f[0], [bytes.fromhex(x) if x != '-' else b'' for x in f[1:]]
    if op == 'keyforms':
        h = int.from_bytes(args[0], 'big'); p = h; forms = []
        for i in range(16):
            forms.append(key_form(p)); p = gf_mul(p, h)
        print(''.join(x.hex() for x in reversed(forms)))
    elif op == 'ghash':
        h = int.from_bytes(args[0], 'big')
        print(ghash(h, args[2], int.from_bytes(args[1], 'big')).to_bytes(16, 'big').hex())
    elif op == 'j0':
        key, iv = args
        h = int.from_bytes(aes(key, b'\0' * 16), 'big')
        j0 = j0_of(h, iv)
        print(j0.hex(), aes(key, j0).hex())
    elif op == 'gcm':
        print(gcm(*args).hex())
    elif op == 'aesgcm':
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        print(AESGCM(args[0]).encrypt(args[1], args[3], args[2]).hex())
    sys.stdout.flush()
)";

// The processor has what the wide-vector GCM needs (the library reports AVX512F only on
// request, so this asks the processor itself).
bool CpuHasAvx512Gcm() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vaes") && __builtin_cpu_supports("vpclmulqdq") &&
         __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
}

#define REQUIRE_AVX512_GCM()                                                              \
  do {                                                                                    \
    if (!CpuHasAvx512Gcm()) {                                                             \
      GTEST_SKIP() << "this processor lacks AVX-512 F/DQ/BW/VL, VAES or VPCLMULQDQ: the " \
                      "wide-vector GCM cannot run here";                                  \
    }                                                                                     \
  } while (0)

// Turns the wide-vector GCM on (word 2 bit 16, as OPENSSL_ia32cap=:|0x10000 does), and
// AES-NI off when asked, for the object's lifetime.
class ForceAvx512 {
 public:
  explicit ForceAvx512(bool aesni = true) {
    std::memcpy(saved_, OPENSSL_ia32cap_P, sizeof(saved_));
    OPENSSL_ia32cap_P[2] |= 1u << 16;
    if (!aesni) {
      OPENSSL_ia32cap_P[1] &= ~((1u << 25) | (1u << 9));
    }
  }
  ~ForceAvx512() { std::memcpy(OPENSSL_ia32cap_P, saved_, sizeof(saved_)); }
  ForceAvx512(const ForceAvx512 &) = delete;
  ForceAvx512 &operator=(const ForceAvx512 &) = delete;

 private:
  uint32_t saved_[4];
};

// Runs the reference over |lines| (one request each) and returns one answer per line.
std::vector<std::string> Reference(const std::vector<std::string> &lines) {
  std::string input;
  for (const auto &l : lines) {
    input += l + "\n";
  }
  int status = 0;
  std::string out = kryptal_test::RunPython(kReference, input, &status);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  std::vector<std::string> answers;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    answers.push_back(line);
  }
  EXPECT_EQ(answers.size(), lines.size()) << out.substr(0, 2000);
  answers.resize(lines.size());
  return answers;
}

std::string HexOrDash(const std::vector<uint8_t> &v) { return v.empty() ? "-" : Hex(v); }

// Pages with no access on both sides of a read-write area, so that a stray read or write
// before or after a buffer faults.
class GuardedPages {
 public:
  GuardedPages() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<uint8_t *>(
        mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + 3 * page_, page_, PROT_NONE);
  }
  ~GuardedPages() { munmap(base_, 4 * page_); }
  // |len| bytes ending at the upper guard, or starting at the lower one.
  uint8_t *End(size_t len) { return base_ + 3 * page_ - len; }
  uint8_t *Start() { return base_ + page_; }

 private:
  size_t page_;
  uint8_t *base_;
};

void InitTable(const std::vector<uint8_t> &h, u128 table[16]) {
  const uint64_t words[2] = {CRYPTO_load_u64_be(h.data()), CRYPTO_load_u64_be(h.data() + 8)};
  gcm_init_avx512(table, words);
}

TEST(GcmAvx512Table, FixedKeysAndReferencePowers) {
  REQUIRE_AVX512_GCM();
  u128 table[16];
  auto x = RandomBytes(16, 1);
  // H = 0: a zero table, and every product zero.
  InitTable(std::vector<uint8_t>(16, 0), table);
  EXPECT_EQ(Hex(reinterpret_cast<uint8_t *>(table), 256), std::string(512, '0'));
  uint8_t v[16];
  std::memcpy(v, x.data(), 16);
  gcm_gmult_avx512(v, table);
  EXPECT_EQ(Hex(v, 16), std::string(32, '0'));
  // H = the field's one: every entry is POLY, the multiply the identity.
  InitTable(FromHex("80000000000000000000000000000000"), table);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(Hex(reinterpret_cast<uint8_t *>(&table[i]), 16),
              "010000000000000000000000000000c2") << i;
  }
  std::memcpy(v, x.data(), 16);
  gcm_gmult_avx512(v, table);
  EXPECT_EQ(Hex(v, 16), Hex(x));
  // H = x^127: the shift folds nothing in.
  InitTable(FromHex("00000000000000000000000000000001"), table);
  EXPECT_EQ(Hex(reinterpret_cast<uint8_t *>(&table[15]), 16), "02000000000000000000000000000000");

  // Random keys: entry 16 - i is the key form of H^i; the multiply is the field product.
  std::vector<std::string> req;
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < 8; i++) {
    keys.push_back(RandomBytes(16, 100 + i));
    req.push_back("keyforms " + Hex(keys.back()));
    req.push_back("ghash " + Hex(keys.back()) + " " + Hex(x) + " " + std::string(32, '0'));
  }
  auto ans = Reference(req);
  for (size_t i = 0; i < keys.size(); i++) {
    InitTable(keys[i], table);
    EXPECT_EQ(Hex(reinterpret_cast<uint8_t *>(table), 256), ans[2 * i]) << i;
    std::memcpy(v, x.data(), 16);
    gcm_gmult_avx512(v, table);
    EXPECT_EQ(Hex(v, 16), ans[2 * i + 1]) << i;
  }
}

// Every length class of the bulk hash (tail, 16-, 32- and 48-block passes and their
// sequences) against the reference, with the input ending at an inaccessible page.
TEST(GcmAvx512Ghash, LengthsAgainstReference) {
  REQUIRE_AVX512_GCM();
  const size_t lengths[] = {0,   1,   15,  16,  17,  63,   64,   65,   255,  256,  257,
                            511, 512, 767, 768, 1023, 1024, 1279, 1280, 2047, 4096, 4111};
  auto h = RandomBytes(16, 7);
  auto start = RandomBytes(16, 8);
  u128 table[16];
  InitTable(h, table);
  std::vector<std::string> req;
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t len : lengths) {
    inputs.push_back(RandomBytes(len, static_cast<uint32_t>(len)));
    req.push_back("ghash " + Hex(h) + " " + Hex(start) + " " + HexOrDash(inputs.back()));
  }
  auto ans = Reference(req);
  GuardedPages pages;
  for (size_t i = 0; i < inputs.size(); i++) {
    const size_t len = inputs[i].size();
    uint8_t *in = pages.End(len);
    if (len != 0) std::memcpy(in, inputs[i].data(), len);
    uint8_t v[16];
    std::memcpy(v, start.data(), 16);
    gcm_ghash_avx512(v, table, in, len);
    EXPECT_EQ(Hex(v, 16), len == 0 ? Hex(start) : ans[i]) << len;
    // Hashing in pieces that end on block boundaries gives the same value.
    if (len >= 784) {
      std::memcpy(v, start.data(), 16);
      gcm_ghash_avx512(v, table, in, 768);
      gcm_ghash_avx512(v, table, in + 768, 16);
      gcm_ghash_avx512(v, table, in + 784, len - 784);
      EXPECT_EQ(Hex(v, 16), ans[i]) << "pieces " << len;
    }
    // The installed GHASH agrees with the portable one on whole blocks.
    const size_t whole = len & ~size_t{15};
    if (whole != 0) {
      u128 nohw[16];
      const uint64_t words[2] = {CRYPTO_load_u64_be(h.data()), CRYPTO_load_u64_be(h.data() + 8)};
      gcm_init_nohw(nohw, words);
      uint8_t a[16], b[16];
      std::memcpy(a, start.data(), 16);
      std::memcpy(b, start.data(), 16);
      gcm_ghash_avx512(a, table, in, whole);
      gcm_ghash_nohw(b, nohw, in, whole);
      EXPECT_EQ(Hex(a, 16), Hex(b, 16)) << len;
    }
  }
}

struct KeyedContext {
  AES_KEY aes;
  alignas(64) GCM128_CONTEXT ctx;
  ctr32_blocks_fn ctr;
  explicit KeyedContext(const std::vector<uint8_t> &key) {
    std::memset(&ctx, 0, sizeof(ctx));
    ctr = aes_ctr_set_key(&aes, &ctx.key, nullptr, key.data(), key.size());
  }
};

TEST(GcmAvx512Iv, TwelveBytesAndHashedIvs) {
  REQUIRE_AVX512_GCM();
  ForceAvx512 force;
  GuardedPages pages;
  std::vector<std::string> req;
  struct Case {
    std::vector<uint8_t> key, iv;
  };
  std::vector<Case> cases;
  const size_t iv_lengths[] = {12, 0, 1, 7, 13, 16, 60, 129, 255, 256, 257, 511, 512, 767, 768, 1024};
  for (size_t key_len : {16, 24, 32}) {
    for (size_t iv_len : iv_lengths) {
      Case c{RandomBytes(key_len, static_cast<uint32_t>(key_len * 7 + iv_len)),
             RandomBytes(iv_len, static_cast<uint32_t>(iv_len + 3))};
      req.push_back("j0 " + Hex(c.key) + " " + HexOrDash(c.iv));
      cases.push_back(c);
    }
  }
  auto ans = Reference(req);
  for (size_t i = 0; i < cases.size(); i++) {
    const auto &c = cases[i];
    SCOPED_TRACE("key " + std::to_string(c.key.size()) + " iv " + std::to_string(c.iv.size()));
    KeyedContext k(c.key);
    ASSERT_EQ(k.ctx.key.fused_kernels, 1u);
    uint8_t *iv = pages.End(c.iv.size());
    if (!c.iv.empty()) std::memcpy(iv, c.iv.data(), c.iv.size());
    CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, c.iv.size());
    auto j0 = FromHex(ans[i].substr(0, 32));
    std::vector<uint8_t> reversed(j0.rbegin(), j0.rend());
    EXPECT_EQ(Hex(k.ctx.counter_block, 16), Hex(reversed));
    EXPECT_EQ(Hex(k.ctx.initial_mask, 16), ans[i].substr(33));
    if (c.iv.size() == 12) {
      std::vector<uint8_t> expect = {1, 0, 0, 0};
      expect.insert(expect.end(), c.iv.rbegin(), c.iv.rend());
      EXPECT_EQ(Hex(k.ctx.counter_block, 16), Hex(expect));
    }
    if (c.iv.empty()) {
      EXPECT_EQ(Hex(k.ctx.counter_block, 16), std::string(32, '0'));
    }
  }
}

// One message through the portable GCM (the AES-NI or bitsliced counter kernel and the
// portable GHASH): the comparison for the kernel's state after direct calls.
struct Portable {
  std::vector<uint8_t> out;
  uint8_t tag[16];
};

Portable PortableSeal(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                      const std::vector<uint8_t> &aad, const std::vector<uint8_t> &in) {
  KeyedContext k(key);
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
  CRYPTO_gcm128_aad(&k.ctx, aad.data(), aad.size());
  Portable p;
  p.out.resize(in.size());
  CRYPTO_gcm128_encrypt(&k.ctx, &k.aes, in.data(), p.out.data(), in.size());
  CRYPTO_gcm128_tag(&k.ctx, p.tag, 16);
  return p;
}

// The kernel called directly, with calls split as |splits| says, on a context set up under
// the wide-vector path.
TEST(GcmAvx512Kernel, StateAfterDirectCalls) {
  REQUIRE_AVX512_GCM();
  const auto key = RandomBytes(16, 21), iv = RandomBytes(12, 22), msg = RandomBytes(600, 23);
  const Portable want = PortableSeal(key, iv, {}, msg);  // before the switch: portable
  ForceAvx512 force;
  KeyedContext k(key);
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
  std::vector<uint8_t> out(msg.size());
  auto call = [&](size_t off, size_t len) {
    aes_gcm_encrypt_avx512(&k.aes, &k.ctx, &k.ctx.message_residue, msg.data() + off, len,
                           out.data() + off);
  };
  GCM128_CONTEXT before;
  // Length 0, and schedules claiming 10, 12 or 14 rounds: nothing changes.
  call(0, 5);
  std::memcpy(&before, &k.ctx, sizeof(before));
  std::vector<uint8_t> out_before = out;
  call(5, 0);
  for (unsigned rounds : {10u, 12u, 14u, 0u}) {
    AES_KEY bad = k.aes;
    bad.rounds = rounds;
    aes_gcm_encrypt_avx512(&bad, &k.ctx, &k.ctx.message_residue, msg.data() + 5, 20,
                           out.data() + 5);
  }
  EXPECT_EQ(std::memcmp(&before, &k.ctx, sizeof(before)), 0);
  EXPECT_EQ(out, out_before);
  // Count 5, then 3 bytes: count 8, counter unchanged, hash changed without a multiply.
  EXPECT_EQ(k.ctx.message_residue, 5u);
  call(5, 3);
  EXPECT_EQ(k.ctx.message_residue, 8u);
  EXPECT_EQ(std::memcmp(k.ctx.counter_block, before.counter_block, 16), 0);
  EXPECT_EQ(std::memcmp(k.ctx.keystream_block, before.keystream_block, 16), 0);
  // 8 more complete the block (one multiply): count 0, counter still that block's.
  call(8, 8);
  EXPECT_EQ(k.ctx.message_residue, 0u);
  EXPECT_EQ(std::memcmp(k.ctx.counter_block, before.counter_block, 16), 0);
  // 256 bytes: sixteen whole blocks, the last one's multiply owed (count 16); the counter
  // moved by 16 in its first word.
  call(16, 256);
  EXPECT_EQ(k.ctx.message_residue, 16u);
  EXPECT_EQ(CRYPTO_load_u32_le(k.ctx.counter_block), CRYPTO_load_u32_le(before.counter_block) + 16);
  EXPECT_EQ(std::memcmp(k.ctx.keystream_block, out.data() + 256, 16), 0);
  // 16 + 1: the owed multiply, then one byte under the next counter; the key-stream block
  // is that byte's ciphertext and 15 bytes of key stream.
  call(272, 1);
  EXPECT_EQ(k.ctx.message_residue, 1u);
  EXPECT_EQ(CRYPTO_load_u32_le(k.ctx.counter_block), CRYPTO_load_u32_le(before.counter_block) + 17);
  EXPECT_EQ(k.ctx.keystream_block[0], out[272]);
  // The rest in odd pieces, the tag through the finish: the portable bytes and tag.
  size_t off = 273;
  for (size_t len : {15, 16, 17, 255, 1}) {
    call(off, len);
    off += len;
  }
  call(off, msg.size() - off);
  k.ctx.message_length = msg.size();  // the caller's count
  uint8_t tag[16];
  CRYPTO_gcm128_tag(&k.ctx, tag, 16);
  EXPECT_EQ(Hex(out), Hex(want.out));
  EXPECT_EQ(Hex(tag, 16), Hex(want.tag, 16));
}

TEST(GcmAvx512Kernel, CounterWrapsInItsWord) {
  REQUIRE_AVX512_GCM();
  ForceAvx512 force;
  const auto key = RandomBytes(32, 31);
  KeyedContext k(key);
  uint8_t iv[12] = {9};
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
  // Stored counter FFFFFFFE: the four blocks use FFFFFFFF, 0, 1, 2.
  CRYPTO_store_u32_le(k.ctx.counter_block, 0xfffffffe);
  uint8_t upper[12];
  std::memcpy(upper, k.ctx.counter_block + 4, 12);
  uint8_t zeros[64] = {0}, out[64];
  aes_gcm_encrypt_avx512(&k.aes, &k.ctx, &k.ctx.message_residue, zeros, 64, out);
  EXPECT_EQ(CRYPTO_load_u32_le(k.ctx.counter_block), 2u);
  EXPECT_EQ(std::memcmp(k.ctx.counter_block + 4, upper, 12), 0);
  for (uint32_t i = 0; i < 4; i++) {
    uint8_t block[16], ks[16];
    for (int b = 0; b < 12; b++) {
      block[b] = upper[11 - b];
    }
    CRYPTO_store_u32_be(block + 12, 0xffffffffu + i);
    AES_encrypt(block, ks, &k.aes);
    EXPECT_EQ(Hex(ks, 16), Hex(out + 16 * i, 16)) << i;
  }
}

// Lengths 1 to 300 with the buffers against inaccessible pages on either side, in place
// and apart; a 128-bit schedule with junk past round key 10 encrypts the same.
TEST(GcmAvx512Kernel, BoundsInPlaceAndJunkRoundKeys) {
  REQUIRE_AVX512_GCM();
  ForceAvx512 force;
  const auto key = RandomBytes(16, 41);
  KeyedContext k(key);
  GuardedPages in_pages, out_pages;
  uint8_t iv[12] = {1};
  for (size_t len = 1; len <= 300; len += (len < 40 ? 1 : 13)) {
    const auto msg = RandomBytes(len, static_cast<uint32_t>(len));
    for (int layout = 0; layout < 3; layout++) {
      uint8_t *in = layout == 1 ? in_pages.Start() : in_pages.End(len);
      uint8_t *out = layout == 2 ? in : (layout == 1 ? out_pages.Start() : out_pages.End(len));
      std::memcpy(in, msg.data(), len);
      CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
      k.ctx.message_residue = 0;
      aes_gcm_encrypt_avx512(&k.aes, &k.ctx, &k.ctx.message_residue, in, len, out);
      uint8_t tag[16];
      CRYPTO_gcm128_tag(&k.ctx, tag, 16);
      std::vector<uint8_t> got(out, out + len);

      AES_KEY junk = k.aes;
      for (int i = 44; i < 60; i++) {
        junk.round_keys[i] = 0xdeadbeef * static_cast<uint32_t>(i);
      }
      alignas(64) GCM128_CONTEXT c2;
      std::memcpy(&c2.key, &k.ctx.key, sizeof(c2.key));
      CRYPTO_gcm128_setiv(&c2, &junk, iv, 12);
      std::vector<uint8_t> out2(len);
      aes_gcm_encrypt_avx512(&junk, &c2, &c2.message_residue, msg.data(), len, out2.data());
      uint8_t tag2[16];
      CRYPTO_gcm128_tag(&c2, tag2, 16);
      EXPECT_EQ(Hex(got), Hex(out2)) << len << " " << layout;
      EXPECT_EQ(Hex(tag, 16), Hex(tag2, 16)) << len << " " << layout;
    }
  }
}

}  // namespace
