// The wide-vector AES-GCM helpers and encryption kernel: the GHASH key table, multiply and
// bulk hash against a bit-by-bit reference multiply, the IV set-up, the kernel called
// directly, and whole messages against python3 `cryptography` and the AES-NI path.
// Every test here needs AVX-512 with VAES and VPCLMULQDQ and skips, saying so, without it;
// the portable GHASH and GCM they are compared with are tested on every processor.

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>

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
#include "fipsmodule/gcm_avx512/internal.h"
#include "fipsmodule/modes/internal.h"

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RandomBytes;

const char kReference[] = R"(
import hashlib, sys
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
    blocks = b''.join(j0[:12] + ((ctr + 1 + i) & 0xffffffff).to_bytes(4, 'big')
                      for i in range((len(plain) + 15) // 16))
    ks = aes(key, blocks) if blocks else b''
    out = bytes(a ^ b for a, b in zip(plain, ks))
    s = ghash(h, aad + b'\0' * (-len(aad) % 16) + out + b'\0' * (-len(out) % 16) +
              (8 * len(aad)).to_bytes(8, 'big') + (8 * len(out)).to_bytes(8, 'big'))
    tag = bytes(a ^ b for a, b in zip(s.to_bytes(16, 'big'), aes(key, j0)))
    return out + tag
for line in sys.stdin:
    f = line.split()
    # Hex fields, '-' for empty; counts and lists of counts are read from f itself.
    op, args = f[0], [b'' if x == '-' else bytes.fromhex(x) if len(x) % 2 == 0 and
                      all(c in '0123456789abcdef' for c in x) else None for x in f[1:]]
    if op == 'keyforms':
        # Key forms of H^count down to H^1 (count 16 unless given).
        h = int.from_bytes(args[0], 'big'); p = h; forms = []
        for i in range(int(f[2]) if len(f) > 2 else 16):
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
    elif op == 'prefixes':
        # SHA-256 of ciphertext || tag for every prefix of the buffer, 0 bytes to all of it.
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        key, iv, aad, buf = args
        a = AESGCM(key)
        print(' '.join(hashlib.sha256(a.encrypt(iv, buf[:n], aad)).hexdigest()
                       for n in range(len(buf) + 1)))
    elif op == 'pattern':
        # SHA-256 of ciphertext || tag for f[2] bytes of the pattern (7i + i / 2048) mod 256.
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        key, iv, aad = args[:3]
        n = int(f[4])
        msg = bytes((7 * i + (i >> 11)) & 255 for i in range(n))
        print(hashlib.sha256(AESGCM(key).encrypt(iv, msg, aad)).hexdigest())
    elif op == 'ctr':
        # A 16-byte IV whose J0 is the given block, then SHA-256 of ciphertext || tag for each
        # listed prefix length of the buffer, no AAD.
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        key, j0, buf = args[:3]
        h = int.from_bytes(aes(key, b'\0' * 16), 'big')
        hinv, e, b = 1 << 127, (1 << 128) - 2, h
        while e:
            if e & 1:
                hinv = gf_mul(hinv, b)
            b = gf_mul(b, b); e >>= 1
        iv = gf_mul(gf_mul(int.from_bytes(j0, 'big'), hinv) ^ 128, hinv).to_bytes(16, 'big')
        assert j0_of(h, iv) == j0
        a = AESGCM(key)
        print(iv.hex(), ' '.join(hashlib.sha256(a.encrypt(iv, buf[:int(n)], b'')).hexdigest()
                                 for n in f[4].split(',')))
    elif op == 'sealed':
        # AESGCM's ciphertext of the whole buffer, then its tag for each listed prefix length.
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        key, iv, aad, buf = args[:4]
        a = AESGCM(key)
        print(a.encrypt(iv, buf, aad)[:-16].hex(),
              ' '.join(a.encrypt(iv, buf[:int(n)], aad)[-16:].hex() for n in f[5].split(',')))
    elif op == 'openstate':
        # What decrypting |ct| leaves: the hash of the AAD and the whole blocks with a partial
        # last block XORed in unmultiplied, and the key stream of the last block's counter.
        key, iv, aad, ct = args[:4]
        h = int.from_bytes(aes(key, b'\0' * 16), 'big')
        j0 = j0_of(h, iv)
        whole = len(ct) // 16 * 16
        y = ghash(h, aad + b'\0' * (-len(aad) % 16) + ct[:whole])
        if whole < len(ct):
            y ^= int.from_bytes(ct[whole:] + b'\0' * (16 - len(ct) + whole), 'big')
        n = (len(ct) + 15) // 16
        cb = j0[:12] + ((int.from_bytes(j0[12:], 'big') + n) & 0xffffffff).to_bytes(4, 'big')
        print(y.to_bytes(16, 'big').hex(), aes(key, cb).hex())
    elif op == 'ctrsealed':
        # A 16-byte IV whose J0 is the given block, then AESGCM's ciphertext and tag of the
        # buffer under it, no AAD.
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        key, j0, buf = args[:3]
        h = int.from_bytes(aes(key, b'\0' * 16), 'big')
        hinv, e, b = 1 << 127, (1 << 128) - 2, h
        while e:
            if e & 1:
                hinv = gf_mul(hinv, b)
            b = gf_mul(b, b); e >>= 1
        iv = gf_mul(gf_mul(int.from_bytes(j0, 'big'), hinv) ^ 128, hinv).to_bytes(16, 'big')
        assert j0_of(h, iv) == j0
        print(iv.hex(), AESGCM(key).encrypt(iv, buf, b'').hex())
    sys.stdout.flush()
)";

using kryptal_test::CpuHasAvx512Gcm;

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
  // POLYVAL runs over whichever GHASH is chosen: the example of RFC 8452 on this one.
  {
    ForceAvx512 force;
    POLYVAL_STATE st;
    CRYPTO_POLYVAL_init(&st, FromHex("25629347589242761d31f826ba4b757b").data());
    EXPECT_EQ(st.ghash, gcm_ghash_avx512);
    auto blocks = FromHex("4f4f95668c83dfb6401762bb2d01a262d1a24ddd2721d006bbe45f20d3c9f362");
    CRYPTO_POLYVAL_update_blocks(&st, blocks.data(), 32);
    uint8_t out[16];
    CRYPTO_POLYVAL_finish(&st, out);
    EXPECT_EQ(Hex(out, 16), "f7a3b47b846119fae5b7866cf5e5b77e");
  }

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

// A first call that leaves an open block, then a second call: what the second leaves, and
// the whole message's bytes and tag against the portable GCM, in both directions. Where the
// second call stays in or just fills the open block, the hash takes exactly the ciphertext
// bytes at their places (then one multiply when filled), and the counter and key stream stay.
TEST(GcmAvx512Kernel, ContinuationCases) {
  REQUIRE_AVX512_GCM();
  struct Case {
    size_t first, second;
    unsigned want_count;      // message_residue after the second call
    uint32_t want_counter;    // counter steps taken by the second call
  } cases[] = {
      {5, 3, 8, 0},      // stays inside the open block
      {5, 11, 0, 0},     // completes it exactly: one multiply, no new counter
      {5, 12, 1, 1},     // completes it, one byte under the next counter
      {15, 1, 0, 0},     // the last byte of the block
      {256, 1, 1, 1},    // a whole block owed: the multiply, then a byte
      {256, 16, 0, 1},   // the multiply, then a whole block
      {256, 40, 8, 3},   // the multiply, then 40 bytes from the next block
      {8, 1000, 0, 62},  // the rest takes the bulk path
      {3, 770, 5, 48},
  };
  const auto key = RandomBytes(16, 61), iv = RandomBytes(12, 62);
  uint8_t h[16] = {0};
  AES_KEY plain_key;
  AES_set_encrypt_key(key.data(), 128, &plain_key);
  AES_encrypt(h, h, &plain_key);
  u128 nohw[16];
  const uint64_t words[2] = {CRYPTO_load_u64_be(h), CRYPTO_load_u64_be(h + 8)};
  gcm_init_nohw(nohw, words);
  for (bool dec : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(dec ? "decrypt " : "encrypt ") + std::to_string(c.first) + " + " +
                   std::to_string(c.second));
      const auto msg = RandomBytes(c.first + c.second, static_cast<uint32_t>(c.second));
      const Portable want = PortableSeal(key, iv, {}, msg);
      const std::vector<uint8_t> &in = dec ? want.out : msg;
      const std::vector<uint8_t> &expect = dec ? msg : want.out;
      const auto kernel = dec ? aes_gcm_decrypt_avx512 : aes_gcm_encrypt_avx512;
      ForceAvx512 force;
      KeyedContext k(key);
      CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
      std::vector<uint8_t> out(msg.size());
      kernel(&k.aes, &k.ctx, &k.ctx.message_residue, in.data(), c.first, out.data());
      GCM128_CONTEXT before;
      std::memcpy(&before, &k.ctx, sizeof(before));
      kernel(&k.aes, &k.ctx, &k.ctx.message_residue, in.data() + c.first, c.second,
             out.data() + c.first);
      EXPECT_EQ(k.ctx.message_residue, c.want_count);
      EXPECT_EQ(CRYPTO_load_u32_le(k.ctx.counter_block) - CRYPTO_load_u32_le(before.counter_block),
                c.want_counter);
      if (c.first + c.second <= 16) {
        uint8_t hash[16];
        std::memcpy(hash, before.hash_state, 16);
        for (size_t i = c.first; i < c.first + c.second; i++) {
          hash[i] ^= want.out[i];
        }
        if (c.first + c.second == 16) {
          gcm_gmult_nohw(hash, nohw);
        }
        EXPECT_EQ(Hex(k.ctx.hash_state, 16), Hex(hash, 16));
        EXPECT_EQ(Hex(k.ctx.counter_block, 16), Hex(before.counter_block, 16));
        EXPECT_EQ(Hex(k.ctx.keystream_block, 16), Hex(before.keystream_block, 16));
      }
      k.ctx.message_length = msg.size();
      uint8_t tag[16];
      CRYPTO_gcm128_tag(&k.ctx, tag, 16);
      EXPECT_EQ(Hex(out), Hex(expect));
      EXPECT_EQ(Hex(tag, 16), Hex(want.tag, 16));
    }
  }
}

// A call past the message limit changes nothing, on the kernel and on the converted paths,
// even with a whole block's multiply owed.
TEST(GcmAvx512Kernel, LimitLeavesTheContextUnchanged) {
  REQUIRE_AVX512_GCM();
  ForceAvx512 force;
  const auto key = RandomBytes(16, 71);
  KeyedContext k(key);
  uint8_t iv[12] = {3}, buf[256] = {0};
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
  ASSERT_EQ(CRYPTO_gcm128_encrypt_ctr32(&k.ctx, &k.aes, buf, buf, 256, k.ctr), 1);
  ASSERT_EQ(k.ctx.message_residue, 16u);
  k.ctx.message_length = GCM128_MAX_MESSAGE - 1;
  GCM128_CONTEXT before;
  std::memcpy(&before, &k.ctx, sizeof(before));
  EXPECT_EQ(CRYPTO_gcm128_encrypt_ctr32(&k.ctx, &k.aes, buf, buf, 2, k.ctr), 0);
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&k.ctx, &k.aes, buf, buf, 2), 0);
  EXPECT_EQ(CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, buf, buf, 2, k.ctr), 0);
  EXPECT_EQ(std::memcmp(&before, &k.ctx, sizeof(before)), 0);
  EXPECT_EQ(CRYPTO_gcm128_encrypt_ctr32(&k.ctx, &k.aes, buf, buf, 1, k.ctr), 1);
  EXPECT_EQ(k.ctx.message_length, GCM128_MAX_MESSAGE);
}

// The key stream of a counter block given in the kernel's stored (byte-reversed) form.
std::string KeystreamOfStored(const uint8_t stored[16], const AES_KEY *aes) {
  uint8_t block[16], ks[16];
  for (int b = 0; b < 16; b++) {
    block[b] = stored[15 - b];
  }
  AES_encrypt(block, ks, aes);
  return Hex(ks, 16);
}

TEST(GcmAvx512Kernel, CounterWrapsInItsWord) {
  REQUIRE_AVX512_GCM();
  ForceAvx512 force;
  const auto key = RandomBytes(32, 31);
  KeyedContext k(key);
  uint8_t iv[12] = {9};
  for (bool dec : {false, true}) {
    SCOPED_TRACE(dec ? "decrypt" : "encrypt");
    CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
    // Stored counter FFFFFFFE: the five blocks use FFFFFFFF, 0, 1, 2 and 3.
    CRYPTO_store_u32_le(k.ctx.counter_block, 0xfffffffe);
    uint8_t upper[12];
    std::memcpy(upper, k.ctx.counter_block + 4, 12);
    uint8_t zeros[80] = {0}, out[80];
    (dec ? aes_gcm_decrypt_avx512 : aes_gcm_encrypt_avx512)(&k.aes, &k.ctx,
                                                            &k.ctx.message_residue, zeros, 80,
                                                            out);
    EXPECT_EQ(CRYPTO_load_u32_le(k.ctx.counter_block), 3u);
    EXPECT_EQ(std::memcmp(k.ctx.counter_block + 4, upper, 12), 0);
    for (uint32_t i = 0; i < 5; i++) {
      uint8_t stored[16];
      CRYPTO_store_u32_le(stored, 0xffffffffu + i);
      std::memcpy(stored + 4, upper, 12);
      EXPECT_EQ(KeystreamOfStored(stored, &k.aes), Hex(out + 16 * i, 16)) << i;
    }
  }
}


// How a message is fed: all in one call of the counter form, byte by byte, in random pieces
// alternating the counter and block forms, one call of the block form, or in place.
enum class Feed { kOneCall, kBytewise, kRandomMixed, kBlockForm, kInPlace };

struct Sealed {
  std::vector<uint8_t> out;
  uint8_t tag[16];
  bool tag_ok = true;
};

Sealed Crypt(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
             const std::vector<uint8_t> &aad, const std::vector<uint8_t> &in, bool enc,
             Feed feed, std::mt19937 &rng, const uint8_t *expected_tag = nullptr) {
  KeyedContext k(key);
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
  EXPECT_EQ(CRYPTO_gcm128_aad(&k.ctx, aad.data(), aad.size()), 1);
  Sealed s;
  s.out = in;
  const uint8_t *src = feed == Feed::kInPlace ? s.out.data() : in.data();
  size_t off = 0;
  int i = 0;
  while (off < in.size() || (off == 0 && i == 0)) {
    size_t n = in.size() - off;
    if (feed == Feed::kBytewise) {
      n = std::min<size_t>(n, 1);
    } else if (feed == Feed::kRandomMixed) {
      n = std::min<size_t>(n, 1 + rng() % 300);
    }
    const bool block_form = feed == Feed::kBlockForm || (feed == Feed::kRandomMixed && i % 2);
    int ok;
    if (block_form) {
      ok = enc ? CRYPTO_gcm128_encrypt(&k.ctx, &k.aes, src + off, s.out.data() + off, n)
               : CRYPTO_gcm128_decrypt(&k.ctx, &k.aes, src + off, s.out.data() + off, n);
    } else {
      ok = enc ? CRYPTO_gcm128_encrypt_ctr32(&k.ctx, &k.aes, src + off, s.out.data() + off, n, k.ctr)
               : CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, src + off, s.out.data() + off, n, k.ctr);
    }
    EXPECT_EQ(ok, 1);
    off += n;
    i++;
    if (in.empty()) break;
  }
  if (expected_tag != nullptr) {
    s.tag_ok = CRYPTO_gcm128_finish(&k.ctx, expected_tag, 16) == 1;
  }
  CRYPTO_gcm128_tag(&k.ctx, s.tag, 16);
  return s;
}

// The same through the cipher context, one update per call of random length.
Sealed CryptEvp(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                const std::vector<uint8_t> &aad, const std::vector<uint8_t> &in, bool enc,
                const uint8_t *expected_tag, std::mt19937 &rng) {
  const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                                                : EVP_aes_256_gcm();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_IV_LENGTH, static_cast<int>(iv.size()),
                                 nullptr) == 1;
  ok = ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), -1) == 1;
  if (!enc) {
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_TAG, 16,
                                   const_cast<uint8_t *>(expected_tag)) == 1;
  }
  int n = 0;
  if (!aad.empty()) {
    ok = ok && EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1;
  }
  Sealed s;
  s.out.resize(in.size() + 16);
  size_t off = 0, written = 0;
  while (off < in.size()) {
    const size_t k = std::min<size_t>(in.size() - off, 1 + rng() % 700);
    ok = ok && EVP_CipherUpdate(ctx, s.out.data() + written, &n, in.data() + off,
                                static_cast<int>(k)) == 1;
    written += static_cast<size_t>(n);
    off += k;
  }
  EXPECT_TRUE(ok);
  s.tag_ok = EVP_CipherFinal_ex(ctx, s.out.data() + written, &n) == 1;
  written += static_cast<size_t>(n);
  s.out.resize(written);
  if (enc) {
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 16, s.tag), 1);
  }
  EVP_CIPHER_CTX_free(ctx);
  return s;
}

// A call from a fresh IV leaves the documented state: blocks but the last multiplied; the
// last one open (its multiply owed) when partial or the sixteenth of a short call, with its
// output bytes and unused key stream kept; the counter that of the last block; the output
// and, once the tag is taken, the tag of the AES-NI path. Encryption and decryption differ
// only in which side is hashed: the output when encrypting, the input when decrypting.
void CheckFreshCallState(size_t key_len, bool dec, const std::vector<size_t> &lengths) {
  SCOPED_TRACE(std::string(dec ? "decrypt" : "encrypt") + " key " + std::to_string(key_len));
  const auto key = RandomBytes(key_len, 51);
  const auto aad = RandomBytes(20, 52);
  const std::vector<uint8_t> iv(12, 7);
  std::mt19937 rng(53);
  // The AES-NI path, before the switch.
  std::vector<Sealed> wants;
  for (size_t len : lengths) {
    wants.push_back(Crypt(key, iv, aad, RandomBytes(len, static_cast<uint32_t>(len)), !dec,
                          Feed::kOneCall, rng));
  }
  ForceAvx512 force;
  KeyedContext k(key);
  uint8_t h[16] = {0};
  AES_encrypt(h, h, &k.aes);
  u128 nohw[16];
  const uint64_t words[2] = {CRYPTO_load_u64_be(h), CRYPTO_load_u64_be(h + 8)};
  gcm_init_nohw(nohw, words);
  for (size_t i = 0; i < lengths.size(); i++) {
    const size_t len = lengths[i];
    SCOPED_TRACE(len);
    const auto in = RandomBytes(len, static_cast<uint32_t>(len));
    CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), 12);
    CRYPTO_gcm128_aad(&k.ctx, aad.data(), aad.size());
    std::memset(k.ctx.keystream_block, 0xAA, 16);
    GCM128_CONTEXT start;
    std::memcpy(&start, &k.ctx, sizeof(start));
    // What the caller does before the kernel: complete the partial AAD block.
    gcm_gmult_nohw(start.hash_state, nohw);
    k.ctx.aad_residue = 0;
    std::memcpy(k.ctx.hash_state, start.hash_state, 16);
    std::vector<uint8_t> out(len);
    (dec ? aes_gcm_decrypt_avx512 : aes_gcm_encrypt_avx512)(&k.aes, &k.ctx,
                                                            &k.ctx.message_residue, in.data(),
                                                            len, out.data());

    const size_t n = (len + 15) / 16, r = len - 16 * (n - 1);
    const bool open = r < 16 || len == 256;
    EXPECT_EQ(k.ctx.message_residue, open ? r : 0u);
    // J0's counter is 1: the last block's is 1 + n, stored little-endian before the IV
    // reversed.
    std::vector<uint8_t> counter(4);
    CRYPTO_store_u32_le(counter.data(), static_cast<uint32_t>(1 + n));
    counter.insert(counter.end(), iv.rbegin(), iv.rend());
    EXPECT_EQ(Hex(k.ctx.counter_block, 16), Hex(counter));
    const std::vector<uint8_t> &cipher = dec ? in : out;
    uint8_t hash[16];
    std::memcpy(hash, start.hash_state, 16);
    const size_t multiplied = open ? 16 * (n - 1) : len;
    if (multiplied != 0) {
      gcm_ghash_nohw(hash, nohw, cipher.data(), multiplied);
    }
    if (open) {
      for (size_t i = 0; i < r; i++) {
        hash[i] ^= cipher[multiplied + i];
      }
      // The last block's counter gives the unused key stream.
      const std::string ks = KeystreamOfStored(k.ctx.counter_block, &k.aes);
      EXPECT_EQ(Hex(k.ctx.keystream_block, 16),
                Hex(out.data() + multiplied, r) + ks.substr(2 * r));
    } else {
      EXPECT_EQ(Hex(k.ctx.keystream_block, 16), std::string(32, 'a'));
    }
    EXPECT_EQ(Hex(k.ctx.hash_state, 16), Hex(hash, 16));
    // Counter mode is its own inverse: the output is the AES-NI path's encryption of the
    // input, and the tag taken now (an owed multiply included) is that path's tag with the
    // same side hashed.
    k.ctx.message_length = len;
    uint8_t tag[16];
    CRYPTO_gcm128_tag(&k.ctx, tag, 16);
    EXPECT_EQ(Hex(out), Hex(wants[i].out));
    EXPECT_EQ(Hex(tag, 16), Hex(wants[i].tag, 16));
  }
}

TEST(GcmAvx512Kernel, FreshCallsLeaveTheDocumentedState) {
  REQUIRE_AVX512_GCM();
  std::vector<size_t> lengths;
  for (size_t len = 1; len <= 256; len++) lengths.push_back(len);
  for (size_t len : {257, 272, 511, 512, 513, 767, 768, 1023, 1024, 1279, 1280, 2047, 2048}) {
    lengths.push_back(len);
  }
  for (size_t key_len : {16, 24, 32}) {
    CheckFreshCallState(key_len, false, lengths);
    CheckFreshCallState(key_len, true, lengths);
  }
}

TEST(GcmAvx512Kernel, RoutesCountFromTheBlockBoundary) {
  REQUIRE_AVX512_GCM();
  ForceAvx512 force;
  const auto key = RandomBytes(24, 51);
  KeyedContext k(key);
  uint8_t iv[12] = {7};
  // Bytes completed in an open block do not count towards the route: after 8 bytes, 265
  // leave 257 (the 257-511 path, one byte open) and 264 leave 256 (the short path, a whole
  // block owed).
  for (size_t second : {265, 264}) {
    const auto msg = RandomBytes(8 + second, 5);
    std::vector<uint8_t> out(msg.size());
    CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
    aes_gcm_encrypt_avx512(&k.aes, &k.ctx, &k.ctx.message_residue, msg.data(), 8, out.data());
    aes_gcm_encrypt_avx512(&k.aes, &k.ctx, &k.ctx.message_residue, msg.data() + 8, second,
                           out.data() + 8);
    EXPECT_EQ(k.ctx.message_residue, second == 265 ? 1u : 16u) << second;
  }

  // Schedules claiming 10 or 14 rounds, or a length of 0: neither the output nor the
  // context changes, in either direction, on an open block too.
  const auto msg = RandomBytes(2048, 6);
  std::vector<uint8_t> out(2048, 0x5c);
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
  aes_gcm_decrypt_avx512(&k.aes, &k.ctx, &k.ctx.message_residue, msg.data(), 5, out.data());
  std::fill(out.begin(), out.end(), 0x5c);
  GCM128_CONTEXT before;
  std::memcpy(&before, &k.ctx, sizeof(before));
  for (auto kernel : {aes_gcm_encrypt_avx512, aes_gcm_decrypt_avx512}) {
    for (unsigned rounds : {10u, 14u}) {
      AES_KEY bad = k.aes;
      bad.rounds = rounds;
      kernel(&bad, &k.ctx, &k.ctx.message_residue, msg.data(), 2048, out.data());
    }
    kernel(&k.aes, &k.ctx, &k.ctx.message_residue, msg.data(), 0, out.data());
  }
  EXPECT_EQ(std::memcmp(&before, &k.ctx, sizeof(before)), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(2048, 0x5c));
}

// Lengths 1 to 2,100 (every route) with the buffers against inaccessible pages on either
// side, in place and apart; 128- and 192-bit schedules with junk past their last round key
// give the same bytes and tag; both directions.
TEST(GcmAvx512Kernel, BoundsInPlaceAndJunkRoundKeys) {
  REQUIRE_AVX512_GCM();
  ForceAvx512 force;
  const std::pair<bool, size_t> runs[] = {{false, 16}, {false, 24}, {true, 16}, {true, 24}};
  for (const auto &[dec, key_len] : runs) {
    const auto kernel = dec ? aes_gcm_decrypt_avx512 : aes_gcm_encrypt_avx512;
    SCOPED_TRACE(std::string(dec ? "decrypt " : "encrypt ") + std::to_string(key_len));
    const auto key = RandomBytes(key_len, 41);
    KeyedContext k(key);
    GuardedPages in_pages, out_pages;
    uint8_t iv[12] = {1};
    for (size_t len = 1; len <= 2100; len += (len < 40 ? 1 : len < 300 ? 13 : 37)) {
      const auto msg = RandomBytes(len, static_cast<uint32_t>(len));
      for (int layout = 0; layout < 3; layout++) {
        uint8_t *in = layout == 1 ? in_pages.Start() : in_pages.End(len);
        uint8_t *out = layout == 2 ? in : (layout == 1 ? out_pages.Start() : out_pages.End(len));
        std::memcpy(in, msg.data(), len);
        CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
        k.ctx.message_residue = 0;
        kernel(&k.aes, &k.ctx, &k.ctx.message_residue, in, len, out);
        uint8_t tag[16];
        CRYPTO_gcm128_tag(&k.ctx, tag, 16);
        std::vector<uint8_t> got(out, out + len);

        AES_KEY junk = k.aes;
        for (int i = 4 * static_cast<int>(k.aes.rounds + 2); i < 60; i++) {
          junk.round_keys[i] = 0xdeadbeef * static_cast<uint32_t>(i);
        }
        alignas(64) GCM128_CONTEXT c2;
        std::memcpy(&c2.key, &k.ctx.key, sizeof(c2.key));
        CRYPTO_gcm128_setiv(&c2, &junk, iv, 12);
        std::vector<uint8_t> out2(len);
        kernel(&junk, &c2, &c2.message_residue, msg.data(), len, out2.data());
        uint8_t tag2[16];
        CRYPTO_gcm128_tag(&c2, tag2, 16);
        EXPECT_EQ(Hex(got), Hex(out2)) << len << " " << layout;
        EXPECT_EQ(Hex(tag, 16), Hex(tag2, 16)) << len << " " << layout;
      }
    }
  }
}

// Three key sizes, every length 0-256 and 257-2,048 in steps of 61, AAD of 0-48 bytes and
// IVs of several lengths: bytes and tag equal the oracle's (`cryptography`'s AESGCM, or for
// IV lengths it refuses, the reference over its AES-ECB) and the AES-NI path's, on every
// entry point and feed, in both directions, with and without AES-NI.
TEST(GcmAvx512Messages, MatchOracleAndAesNiPath) {
  REQUIRE_AVX512_GCM();
  const size_t iv_lengths[] = {12, 8, 13, 60, 128, 12, 1, 12, 7, 129, 12, 255, 8, 1024};
  struct Case {
    std::vector<uint8_t> key, iv, aad, plain;
  };
  std::vector<Case> cases;
  std::vector<std::string> req;
  uint32_t seed = 1000;
  for (size_t key_len : {16, 24, 32}) {
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 256; len++) lengths.push_back(len);
    for (size_t len = 257; len <= 2048; len += 61) lengths.push_back(len);
    for (size_t len : lengths) {
      Case c;
      c.key = RandomBytes(key_len, seed++);
      c.iv = RandomBytes(iv_lengths[(len + key_len) % 14], seed++);
      c.aad = RandomBytes((len * 7 + key_len) % 49, seed++);
      c.plain = RandomBytes(len, seed++);
      const bool aesgcm = c.iv.size() >= 8 && c.iv.size() <= 128;
      req.push_back(std::string(aesgcm ? "aesgcm " : "gcm ") + Hex(c.key) + " " + Hex(c.iv) +
                    " " + HexOrDash(c.aad) + " " + HexOrDash(c.plain));
      cases.push_back(c);
    }
  }
  auto ans = Reference(req);
  std::mt19937 rng(5);
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("key " + std::to_string(c.key.size()) + " iv " + std::to_string(c.iv.size()) +
                 " aad " + std::to_string(c.aad.size()) + " len " + std::to_string(c.plain.size()));
    const std::string want_ct = ans[i].substr(0, 2 * c.plain.size());
    const std::string want_tag = ans[i].substr(2 * c.plain.size());
    const auto ct = FromHex(want_ct), tag = FromHex(want_tag);
    // The AES-NI path (no AVX-512), in the same run.
    const Sealed aesni = Crypt(c.key, c.iv, c.aad, c.plain, true, Feed::kOneCall, rng);
    ASSERT_EQ(Hex(aesni.out), want_ct);
    ASSERT_EQ(Hex(aesni.tag, 16), want_tag);
    for (bool with_aesni : {true, false}) {
      ForceAvx512 force(with_aesni);
      SCOPED_TRACE(with_aesni ? "avx512" : "avx512 without aes-ni");
      for (Feed feed : {Feed::kOneCall, Feed::kBytewise, Feed::kRandomMixed, Feed::kBlockForm,
                        Feed::kInPlace}) {
        if (!with_aesni && feed != Feed::kOneCall && feed != Feed::kRandomMixed) continue;
        if (feed == Feed::kBytewise && c.plain.size() > 300 && i % 4 != 0) continue;
        const Sealed sealed = Crypt(c.key, c.iv, c.aad, c.plain, true, feed, rng);
        ASSERT_EQ(Hex(sealed.out), want_ct) << static_cast<int>(feed);
        ASSERT_EQ(Hex(sealed.tag, 16), want_tag) << static_cast<int>(feed);
        const Sealed opened = Crypt(c.key, c.iv, c.aad, ct, false, feed, rng, tag.data());
        ASSERT_EQ(opened.out, c.plain) << static_cast<int>(feed);
        ASSERT_TRUE(opened.tag_ok) << static_cast<int>(feed);
      }
      const Sealed evp = CryptEvp(c.key, c.iv, c.aad, c.plain, true, nullptr, rng);
      EXPECT_EQ(Hex(evp.out), want_ct);
      EXPECT_EQ(Hex(evp.tag, 16), want_tag);
      const Sealed back = CryptEvp(c.key, c.iv, c.aad, ct, false, tag.data(), rng);
      EXPECT_TRUE(back.tag_ok);
      EXPECT_EQ(back.out, c.plain);
      auto bad_tag = tag;
      bad_tag[rng() % 16] ^= static_cast<uint8_t>(1u << (rng() % 8));
      EXPECT_FALSE(CryptEvp(c.key, c.iv, c.aad, ct, false, bad_tag.data(), rng).tag_ok);
      EXPECT_FALSE(Crypt(c.key, c.iv, c.aad, ct, false, Feed::kOneCall, rng, bad_tag.data()).tag_ok);
    }
  }
}

struct GcmVector {
  const char *key, *iv, *aad, *plain, *cipher, *tag;
};

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 1 to 18.
const GcmVector kMcGrewViega[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "",
     "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbad", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"feffe9928665731c6d6a8f9467308308", "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "",
     "cd33b28ac773f74ba00ed1f312572435"},
    {"000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
     "98e7247c07f0fe411c267e4384b0f600",
     "2ff58d80033927ab8ef4d4587514f0fb"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbaddecaf888", "", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710",
     "2519498e80f1478f37ba55bd6d27618c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbad", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057fddc29df9a471f75c66541d4d4dad1c9e93a19a58e8b473fa0f062f7",
     "65dcc57fcf623a24094fcca40d3533f8"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "d27e88681ce3243c4830165a8fdcf9ff1de9a1d8e6b447ef6ef7b79828666e4581e79012af34ddd9e2f037589b292db3e67c036745fa22e7e9b7373b",
     "dcf566ff291c25bbb8568fc3d376a6d9"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbad", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

TEST(GcmAvx512Messages, McGrewViegaCases) {
  REQUIRE_AVX512_GCM();
  ForceAvx512 force;
  std::mt19937 rng(18);
  for (size_t i = 0; i < sizeof(kMcGrewViega) / sizeof(kMcGrewViega[0]); i++) {
    const auto &v = kMcGrewViega[i];
    SCOPED_TRACE("case " + std::to_string(i + 1));
    const auto key = FromHex(v.key), iv = FromHex(v.iv), aad = FromHex(v.aad);
    const auto plain = FromHex(v.plain), cipher = FromHex(v.cipher), tag = FromHex(v.tag);
    for (Feed feed : {Feed::kOneCall, Feed::kBytewise, Feed::kRandomMixed}) {
      const Sealed s = Crypt(key, iv, aad, plain, true, feed, rng);
      EXPECT_EQ(Hex(s.out), v.cipher);
      EXPECT_EQ(Hex(s.tag, 16), v.tag);
      const Sealed o = Crypt(key, iv, aad, cipher, false, feed, rng, tag.data());
      EXPECT_EQ(o.out, plain);
      EXPECT_TRUE(o.tag_ok);
    }
  }
}

std::string Sha256Hex(const Sealed &s) {
  std::vector<uint8_t> all = s.out;
  all.insert(all.end(), s.tag, s.tag + 16);
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(all.data(), all.size(), md);
  return Hex(md, sizeof(md));
}

std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string f;
  while (in >> f) {
    fields.push_back(f);
  }
  return fields;
}

// One message checked every way: the wide-vector path in one call (apart and in place) and
// through the cipher context, and the AES-NI path, all against the oracle's digest of
// ciphertext and tag; decryption on both paths gives the plaintext back, and with |flip| a
// changed ciphertext bit (or, for an empty message, tag bit) is refused.
void CheckMessage(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                  const std::vector<uint8_t> &aad, const std::vector<uint8_t> &plain,
                  const std::string &want, bool flip, std::mt19937 &rng) {
  const Sealed aesni = Crypt(key, iv, aad, plain, true, Feed::kOneCall, rng);
  ASSERT_EQ(Sha256Hex(aesni), want) << "aes-ni path";
  const Sealed back = Crypt(key, iv, aad, aesni.out, false, Feed::kOneCall, rng, aesni.tag);
  ASSERT_TRUE(back.tag_ok);
  ASSERT_EQ(back.out, plain);
  ForceAvx512 force;
  for (Feed feed : {Feed::kOneCall, Feed::kInPlace}) {
    const Sealed wide = Crypt(key, iv, aad, plain, true, feed, rng);
    ASSERT_EQ(Sha256Hex(wide), want) << static_cast<int>(feed);
  }
  const Sealed evp = CryptEvp(key, iv, aad, plain, true, nullptr, rng);
  ASSERT_EQ(Sha256Hex(evp), want) << "cipher context";
  const Sealed opened = Crypt(key, iv, aad, aesni.out, false, Feed::kOneCall, rng, aesni.tag);
  ASSERT_TRUE(opened.tag_ok);
  ASSERT_EQ(opened.out, plain);
  if (flip) {
    auto ct = aesni.out;
    uint8_t tag[16];
    std::memcpy(tag, aesni.tag, 16);
    if (ct.empty()) {
      tag[rng() % 16] ^= static_cast<uint8_t>(1u << (rng() % 8));
    } else {
      ct[rng() % ct.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    EXPECT_FALSE(Crypt(key, iv, aad, ct, false, Feed::kOneCall, rng, tag).tag_ok);
    EXPECT_FALSE(CryptEvp(key, iv, aad, ct, false, tag, rng).tag_ok);
  }
}

// Every length from 0 to 4,096 bytes and one of 3 MiB + 5, three key sizes, no AAD and 13
// bytes: each route of the kernel (short path, 257-511, closing after the bulk start, the
// 32- and 16-block steps, the 48-block loop) against `cryptography`'s AESGCM, compared by a
// SHA-256 of ciphertext and tag that the oracle computes for every prefix of one buffer.
TEST(GcmAvx512Bulk, EveryLengthMatchesAesGcm) {
  REQUIRE_AVX512_GCM();
  const size_t kBig = 3 * 1024 * 1024 + 5;
  std::vector<uint8_t> pattern(kBig);
  for (size_t i = 0; i < kBig; i++) {
    pattern[i] = static_cast<uint8_t>(7 * i + (i >> 11));
  }
  struct Case {
    std::vector<uint8_t> key, iv, aad, buf;
  };
  std::vector<Case> cases;
  std::vector<std::string> req;
  uint32_t seed = 4000;
  for (size_t key_len : {16, 24, 32}) {
    for (size_t aad_len : {0, 13}) {
      Case c{RandomBytes(key_len, seed), RandomBytes(12, seed + 1), RandomBytes(aad_len, seed + 2),
             RandomBytes(4096, seed + 3)};
      seed += 4;
      const std::string head = Hex(c.key) + " " + Hex(c.iv) + " " + HexOrDash(c.aad);
      req.push_back("prefixes " + head + " " + Hex(c.buf));
      req.push_back("pattern " + head + " " + std::to_string(kBig));
      cases.push_back(c);
    }
  }
  const auto ans = Reference(req);
  std::mt19937 rng(48);
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("key " + std::to_string(c.key.size()) + " aad " + std::to_string(c.aad.size()));
    const auto digests = Split(ans[2 * i]);
    ASSERT_EQ(digests.size(), 4097u);
    for (size_t len = 0; len <= 4096; len++) {
      SCOPED_TRACE(len);
      const std::vector<uint8_t> plain(c.buf.begin(), c.buf.begin() + static_cast<long>(len));
      ASSERT_NO_FATAL_FAILURE(CheckMessage(c.key, c.iv, c.aad, plain, digests[len], len % 7 == 0, rng));
    }
    ASSERT_NO_FATAL_FAILURE(CheckMessage(c.key, c.iv, c.aad, pattern, ans[2 * i + 1], true, rng));
  }
}

// Feeds |msg| through CRYPTO_gcm128_encrypt_ctr32 in calls of the given lengths (the rest in
// one last call) on the wide-vector path.
Sealed SealInCalls(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                   const std::vector<uint8_t> &msg, const std::vector<size_t> &calls) {
  ForceAvx512 force;
  KeyedContext k(key);
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
  Sealed s;
  s.out.resize(msg.size());
  size_t off = 0;
  for (size_t i = 0; off < msg.size(); i++) {
    const size_t n = i < calls.size() ? std::min(calls[i], msg.size() - off) : msg.size() - off;
    EXPECT_EQ(CRYPTO_gcm128_encrypt_ctr32(&k.ctx, &k.aes, msg.data() + off, s.out.data() + off, n,
                                          k.ctr),
              1);
    off += n;
  }
  CRYPTO_gcm128_tag(&k.ctx, s.tag, 16);
  return s;
}

// A message cut anywhere gives the bytes and tag of one call: random cuts of 5,000- and
// 70,000-byte messages, a short first call and the rest, and calls at each route's bounds.
TEST(GcmAvx512Bulk, SplitsMatchOneCall) {
  REQUIRE_AVX512_GCM();
  std::mt19937 rng(4861);
  for (size_t key_len : {16, 24, 32}) {
    const auto key = RandomBytes(key_len, static_cast<uint32_t>(key_len));
    const auto iv = RandomBytes(12, 77);
    for (size_t total : {5000, 70000}) {
      SCOPED_TRACE("key " + std::to_string(key_len) + " total " + std::to_string(total));
      const auto msg = RandomBytes(total, static_cast<uint32_t>(total + key_len));
      const Sealed want = Crypt(key, iv, {}, msg, true, Feed::kOneCall, rng);  // AES-NI path
      std::vector<std::vector<size_t>> splits;
      for (int t = 0; t < 6; t++) {
        std::vector<size_t> calls;
        const size_t most = t < 3 ? 600 : 4000;
        for (size_t off = 0; off < total;) {
          calls.push_back(rng() % most);  // zero-length calls too
          off += calls.back();
        }
        splits.push_back(calls);
      }
      for (size_t first : {1, 8, 15, 16, 255, 256, 257}) {
        splits.push_back({first});
      }
      splits.push_back({257, 511, 512, 767, 768, 1023, 1024, 1279, 1280, 2047, 2048});
      for (const auto &calls : splits) {
        const Sealed got = SealInCalls(key, iv, msg, calls);
        ASSERT_EQ(got.out, want.out) << calls.size() << " calls, first " << calls[0];
        ASSERT_EQ(Hex(got.tag, 16), Hex(want.tag, 16)) << calls.size() << " calls, first "
                                                       << calls[0];
      }
    }
  }
}

// IVs of many lengths before messages that take the bulk routes: AESGCM for 8 to 128 bytes,
// the reference for the lengths it refuses.
TEST(GcmAvx512Bulk, IvLengthsMatchOracle) {
  REQUIRE_AVX512_GCM();
  struct Case {
    std::vector<uint8_t> key, iv, plain;
  };
  std::vector<Case> cases;
  std::vector<std::string> req;
  uint32_t seed = 6100;
  for (size_t iv_len : {8, 13, 61, 127, 128, 1, 7, 129, 255, 1024}) {
    for (size_t len : {257, 1279, 4096, 70001}) {
      Case c{RandomBytes(16 + 8 * (seed % 3), seed), RandomBytes(iv_len, seed + 1),
             RandomBytes(len, seed + 2)};
      seed += 3;
      const bool aesgcm = iv_len >= 8 && iv_len <= 128;
      req.push_back(std::string(aesgcm ? "aesgcm " : "gcm ") + Hex(c.key) + " " + Hex(c.iv) +
                    " - " + Hex(c.plain));
      cases.push_back(c);
    }
  }
  const auto ans = Reference(req);
  std::mt19937 rng(61);
  ForceAvx512 force;
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("iv " + std::to_string(c.iv.size()) + " len " + std::to_string(c.plain.size()));
    const Sealed s = Crypt(c.key, c.iv, {}, c.plain, true, Feed::kOneCall, rng);
    EXPECT_EQ(Hex(s.out) + Hex(s.tag, 16), ans[i]);
  }
}

// 16-byte IVs solved so that J0's block counter sits just below a wrap or at a bound of the
// fast counter step: every route with the 32-bit counter wrapping to 0, the upper 96 bits
// kept, against AESGCM.
TEST(GcmAvx512Bulk, CounterWrapsOnEveryRoute) {
  REQUIRE_AVX512_GCM();
  std::vector<uint32_t> words = {0xFFFFFFF8u, 0x000000EFu, 0x000000F0u, 0x000000C0u};
  std::mt19937 pick(2024);
  for (int i = 0; i < 20; i++) {
    words.push_back(static_cast<uint32_t>(pick()));
  }
  std::string lens;
  std::vector<size_t> lengths;
  for (size_t len = 257; len <= 2048; len += 17) lengths.push_back(len);
  lengths.push_back(4096);
  for (size_t len : lengths) lens += (lens.empty() ? "" : ",") + std::to_string(len);
  const auto buf = RandomBytes(4096, 90);
  std::vector<std::vector<uint8_t>> keys;
  std::vector<std::string> req;
  for (size_t i = 0; i < words.size(); i++) {
    keys.push_back(RandomBytes(16 + 8 * (i % 3), static_cast<uint32_t>(91 + i)));
    auto j0 = RandomBytes(16, static_cast<uint32_t>(200 + i));
    CRYPTO_store_u32_be(j0.data() + 12, words[i]);
    req.push_back("ctr " + Hex(keys.back()) + " " + Hex(j0) + " " + Hex(buf) + " " + lens);
  }
  const auto ans = Reference(req);
  std::mt19937 rng(62);
  for (size_t i = 0; i < words.size(); i++) {
    SCOPED_TRACE("counter word " + std::to_string(words[i]));
    const auto fields = Split(ans[i]);
    ASSERT_EQ(fields.size(), lengths.size() + 1) << ans[i].substr(0, 300);
    const auto iv = FromHex(fields[0]);
    ForceAvx512 force;
    for (size_t j = 0; j < lengths.size(); j++) {
      const std::vector<uint8_t> plain(buf.begin(), buf.begin() + static_cast<long>(lengths[j]));
      EXPECT_EQ(Sha256Hex(Crypt(keys[i], iv, {}, plain, true, Feed::kOneCall, rng)), fields[j + 1])
          << lengths[j];
    }
  }
}

// Decryption under the wide-vector path refuses any change: a bit of the tag (first or last
// byte), of the ciphertext, of the AAD or of the IV fails both CRYPTO_gcm128_finish and
// EVP_DecryptFinal_ex; a 12-byte tag compares exactly 12 bytes. A message opened in two calls
// split after every p from 1 to 16 gives the plaintext and passes.
TEST(GcmAvx512Decrypt, TamperingSplitsAndShortTags) {
  REQUIRE_AVX512_GCM();
  std::mt19937 rng(611);
  for (size_t key_len : {16, 24, 32}) {
    for (size_t len : {1, 17, 255, 256, 257, 1000, 2048}) {
      SCOPED_TRACE("key " + std::to_string(key_len) + " len " + std::to_string(len));
      const auto key = RandomBytes(key_len, static_cast<uint32_t>(len + key_len));
      const auto iv = RandomBytes(12, 612), aad = RandomBytes(13, 613);
      const auto plain = RandomBytes(len, 614);
      const Sealed sealed = Crypt(key, iv, aad, plain, true, Feed::kOneCall, rng);  // AES-NI
      ForceAvx512 force;
      const Sealed ok = Crypt(key, iv, aad, sealed.out, false, Feed::kOneCall, rng, sealed.tag);
      EXPECT_TRUE(ok.tag_ok);
      EXPECT_EQ(ok.out, plain);
      EXPECT_TRUE(CryptEvp(key, iv, aad, sealed.out, false, sealed.tag, rng).tag_ok);
      for (int what = 0; what < 5; what++) {
        auto ct = sealed.out;
        auto a = aad;
        auto v = iv;
        uint8_t tag[16];
        std::memcpy(tag, sealed.tag, 16);
        const uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
        switch (what) {
          case 0: tag[0] ^= bit; break;
          case 1: tag[15] ^= bit; break;
          case 2: ct[rng() % ct.size()] ^= bit; break;
          case 3: a[rng() % a.size()] ^= bit; break;
          default: v[rng() % v.size()] ^= bit; break;
        }
        EXPECT_FALSE(Crypt(key, v, a, ct, false, Feed::kOneCall, rng, tag).tag_ok) << what;
        EXPECT_FALSE(CryptEvp(key, v, a, ct, false, tag, rng).tag_ok) << what;
      }
      // A 12-byte tag: bytes 12-15 of the caller's buffer are not compared, byte 11 is.
      {
        KeyedContext k(key);
        uint8_t tag[16];
        std::memcpy(tag, sealed.tag, 16);
        tag[12] ^= 1;
        tag[15] ^= 0x80;
        CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
        CRYPTO_gcm128_aad(&k.ctx, aad.data(), aad.size());
        std::vector<uint8_t> out(len);
        CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, sealed.out.data(), out.data(), len, k.ctr);
        EXPECT_EQ(CRYPTO_gcm128_finish(&k.ctx, tag, 12), 1);
        tag[11] ^= 1;
        CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
        CRYPTO_gcm128_aad(&k.ctx, aad.data(), aad.size());
        CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, sealed.out.data(), out.data(), len, k.ctr);
        EXPECT_EQ(CRYPTO_gcm128_finish(&k.ctx, tag, 12), 0);
      }
      for (bool good : {true, false}) {
        uint8_t tag[12];
        std::memcpy(tag, sealed.tag, 12);
        if (!good) tag[11] ^= 0x10;
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        const EVP_CIPHER *cipher = key_len == 16   ? EVP_aes_128_gcm()
                                   : key_len == 24 ? EVP_aes_192_gcm()
                                                   : EVP_aes_256_gcm();
        std::vector<uint8_t> out(len + 16);
        int n = 0;
        ASSERT_EQ(EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_TAG, 12, tag), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n, sealed.out.data(), static_cast<int>(len)), 1);
        EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + n, &n), good ? 1 : 0);
        EVP_CIPHER_CTX_free(ctx);
      }
      // Every p: an open block of p bytes, then the rest.
      for (size_t p = 1; p <= 16 && p < len; p++) {
        KeyedContext k(key);
        CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
        CRYPTO_gcm128_aad(&k.ctx, aad.data(), aad.size());
        std::vector<uint8_t> out(len);
        CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, sealed.out.data(), out.data(), p, k.ctr);
        EXPECT_EQ(k.ctx.message_residue, p % 16 == 0 ? 0u : p) << p;
        CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, sealed.out.data() + p, out.data() + p, len - p,
                                    k.ctr);
        EXPECT_EQ(out, plain) << p;
        EXPECT_EQ(CRYPTO_gcm128_finish(&k.ctx, sealed.tag, 16), 1) << p;
      }
    }
  }
}

// The kernels' inner steps, reached through their internal header. Each helper runs one
// step on plain bytes. The compiler's intrinsic headers start some vectors undefined on
// purpose, which its flow analysis reports once these helpers inline them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The 48 stacked key powers (768 bytes) built from a table: the full build, or with |all48|
// 0 the short one, over whatever |frame| held.
AVX512_TARGET void BuildPowers(const u128 table[16], bool all48, uint8_t frame[768]) {
  stacked_powers f;
  std::memcpy(&f, frame, sizeof(f));
  build_powers(&f, table, all48 ? 1 : 0);
  std::memcpy(frame, &f, sizeof(f));
}

// One batch of m (1 to 48) blocks in GCM order onto |xi|: block i meets H^(m + 1 - i),
// taken from stacked powers m - 1 down to 0 entries from the end, with one reduction.
AVX512_TARGET void Batch(uint8_t xi[16], const uint8_t powers[768], const uint8_t *blocks,
                         int m) {
  ghash_sums s;
  sums_clear(&s);
  for (int k = 0; 4 * k < m; k++) {
    const int count = m - 4 * k < 4 ? m - 4 * k : 4;
    __m512i x = reflect512(
        _mm512_maskz_loadu_epi8(byte64_len_to_mask(16 * static_cast<unsigned>(count)),
                                blocks + 64 * k));
    if (k == 0) {
      const __m128i y = reflect128(_mm_loadu_si128((const __m128i *)xi));
      x = _mm512_xor_si512(x, _mm512_zextsi128_si512(y));
    }
    sums_add(&s, x, load_powers(reinterpret_cast<const u128 *>(powers), 48 - m + 4 * k, count));
  }
  _mm_storeu_si128((__m128i *)xi, reflect128(sums_reduce(&s)));
}

// The counter blocks (GCM order) of the n blocks after |block| (GCM order), and the new
// counter register and low byte.
AVX512_TARGET std::vector<uint8_t> CounterStep(const uint8_t block[16], unsigned n,
                                               uint8_t new_ctr[16], unsigned *new_low) {
  // The counter register holds the block as AES takes it: GCM order.
  __m512i ctr = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)block));
  unsigned low = block[15];
  __m512i b[4];
  const int v = static_cast<int>((n + 3) / 4);
  switch (v) {
    case 1: next_counters(&ctr, &low, n, b, 1); break;
    case 2: next_counters(&ctr, &low, n, b, 2); break;
    case 3: next_counters(&ctr, &low, n, b, 3); break;
    default: next_counters(&ctr, &low, n, b, 4); break;
  }
  std::vector<uint8_t> out(64 * v);
  for (int t = 0; t < v; t++) {
    _mm512_storeu_si512(out.data() + 64 * t, b[t]);
  }
  out.resize(16 * n);
  _mm_storeu_si128((__m128i *)new_ctr, _mm512_castsi512_si128(ctr));
  *new_low = low;
  return out;
}

#pragma GCC diagnostic pop

TEST(GcmAvx512Steps, PowersBatchesAndCounterSteps) {
  REQUIRE_AVX512_GCM();
  const auto h = RandomBytes(16, 481);
  const auto ans = Reference({"keyforms " + Hex(h) + " 48"});
  u128 table[16];
  InitTable(h, table);
  // Full build: entry e holds the key form of H^(48 - e). Short build: entries 16 to 47 do,
  // 0 to 15 keep what was there.
  uint8_t frame[768];
  std::memset(frame, 0x77, sizeof(frame));
  BuildPowers(table, true, frame);
  EXPECT_EQ(Hex(frame, 768), ans[0]);
  std::memset(frame, 0x77, sizeof(frame));
  BuildPowers(table, false, frame);
  EXPECT_EQ(Hex(frame + 256, 512), ans[0].substr(512));
  EXPECT_EQ(Hex(frame, 256), std::string(512, '7'));

  // A batch of m blocks equals m serial GHASH steps.
  BuildPowers(table, true, frame);
  u128 nohw[16];
  const uint64_t words[2] = {CRYPTO_load_u64_be(h.data()), CRYPTO_load_u64_be(h.data() + 8)};
  gcm_init_nohw(nohw, words);
  for (int m = 1; m <= 48; m++) {
    const auto blocks = RandomBytes(16 * static_cast<size_t>(m), static_cast<uint32_t>(500 + m));
    const auto start = RandomBytes(16, static_cast<uint32_t>(600 + m));
    uint8_t a[16], b[16];
    std::memcpy(a, start.data(), 16);
    std::memcpy(b, start.data(), 16);
    Batch(a, frame, blocks.data(), m);
    for (int i = 0; i < m; i++) {
      gcm_ghash_nohw(b, nohw, blocks.data() + 16 * i, 16);
    }
    EXPECT_EQ(Hex(a, 16), Hex(b, 16)) << m;
  }

  // Counter steps of 1 to 16 blocks with the low byte where the fast step just fits (255 - n)
  // and where it would carry (256 - n), and from 2^32 - 8: GCM's inc32, IV part kept.
  std::mt19937 rng(482);
  for (unsigned n = 1; n <= 16; n++) {
    for (uint32_t word : {0x12345600u | (255 - n), 0xABCDEF00u | (256 - n), 0xFFFFFFF8u}) {
      SCOPED_TRACE("n " + std::to_string(n) + " word " + std::to_string(word));
      uint8_t block[16];
      for (auto &byte : block) byte = static_cast<uint8_t>(rng());
      CRYPTO_store_u32_be(block + 12, word);
      uint8_t last[16];
      unsigned low = 0;
      const auto got = CounterStep(block, n, last, &low);
      std::string want;
      for (uint32_t i = 1; i <= n; i++) {
        uint8_t next[16];
        std::memcpy(next, block, 12);
        CRYPTO_store_u32_be(next + 12, word + i);
        want += Hex(next, 16);
      }
      EXPECT_EQ(Hex(got), want);
      EXPECT_EQ(Hex(last, 16), want.substr(want.size() - 32));
      EXPECT_EQ(low, (word + n) & 0xFF);
    }
  }
}

// Child side: what the capability words this process started with choose.
TEST(DISABLED_GcmAvx512Child, Report) {
  ghash_mult_fn mult = nullptr;
  ghash_blocks_fn blocks = nullptr;
  u128 table[16];
  int wide = -1;
  const uint8_t h[16] = {1};
  CRYPTO_ghash_init(&mult, &blocks, table, &wide, h);
  AES_KEY aes;
  GCM128_KEY gcm_key;
  const uint8_t key[16] = {2};
  aes_ctr_set_key(&aes, &gcm_key, nullptr, key, sizeof(key));
  std::printf("SWITCH %d %d %d %d %d\n", crypto_gcm_avx512_enabled(),
              mult == gcm_gmult_avx512 && blocks == gcm_ghash_avx512,
              mult == gcm_gmult_nohw && blocks == gcm_ghash_nohw, wide,
              static_cast<int>(gcm_key.fused_kernels));
}

// Child side: the counter block after a 1-byte decryption that follows a 12-byte IV.
TEST(DISABLED_GcmAvx512Child, DecryptOneByte) {
  const std::vector<uint8_t> key(16, 4);
  KeyedContext k(key);
  const uint8_t iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, sizeof(iv));
  uint8_t in = 0x42, out = 0;
  CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, &in, &out, 1, k.ctr);
  std::printf("COUNTER %s\n", Hex(k.ctx.counter_block, 16).c_str());
}

// Runs one child test under the setting (none: the variable removed) and returns the |width|
// characters after |marker| in its output, or all of it when the marker is missing.
std::string RunChild(const char *test, const char *setting, const std::string &marker,
                     size_t width) {
  std::string cmd = setting == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + setting + "' ";
  cmd += "'" + kryptal_test::SelfExe() +
         "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_GcmAvx512Child." + test +
         " 2>&1";
  int status = 0;
  const std::string out = kryptal_test::RunCommand(cmd, &status);
  const size_t pos = out.find(marker);
  return pos == std::string::npos ? out : out.substr(pos + marker.size(), width);
}

std::string ChildDecryptCounter(const char *setting) {
  return RunChild("DecryptOneByte", setting, "COUNTER ", 32);
}

// Which decryption ran shows in the counter block: the wide-vector kernel keeps the last
// block's counter byte-reversed, the generic steps the next counter in GCM order.
TEST(GcmAvx512Switch, DecryptionKernelRunsOnlyWhenFused) {
  const std::string generic = "0102030405060708090a0b0c00000003";
  EXPECT_EQ(ChildDecryptCounter(nullptr), generic);
  REQUIRE_AVX512_GCM();
  EXPECT_EQ(ChildDecryptCounter(":|0x10000"), "020000000c0b0a090807060504030201");
  EXPECT_EQ(ChildDecryptCounter("~0x200000000000000:|0x10000"), generic);
}

std::string ChildSwitch(const char *setting) { return RunChild("Report", setting, "SWITCH ", 9); }

// The switch through the environment: off by default (where an AES-NI processor with AVX
// takes the AVX GHASH and the six-block fused kernel), on under :|0x10000 (the fused
// kernels only with AES-NI).
TEST(GcmAvx512Switch, OverrideTurnsItOn) {
  // Fields: enabled, wide GHASH installed, portable GHASH installed, wide flag, fused.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("pclmul") &&
      __builtin_cpu_supports("aes")) {
    EXPECT_EQ(ChildSwitch(nullptr), "0 0 0 1 1");
  }
  EXPECT_EQ(ChildSwitch("~0x20200000000"), "0 0 1 0 0");
  REQUIRE_AVX512_GCM();
  EXPECT_EQ(ChildSwitch(":|0x10000"), "1 1 0 1 1");
  EXPECT_EQ(ChildSwitch("~0x200000000000000:|0x10000"), "1 1 0 1 0");
}


// ---- Decryption under the library's own switch -------------------------------------------
// Each check below runs in a child started with OPENSSL_ia32cap=:|0x10000, so the kernel is
// chosen by the capability parsing itself; the parent skips, saying why, on a processor
// without AVX-512 F/DQ/BW/VL, VAES and VPCLMULQDQ.

void RunDecryptChild(const char *test) {
  const std::string cmd = "env OPENSSL_ia32cap=':|0x10000' '" + kryptal_test::SelfExe() +
                          "' --gtest_also_run_disabled_tests "
                          "--gtest_filter=DISABLED_GcmAvx512DecryptChild." +
                          test + " 2>&1";
  int status = 0;
  const std::string out = kryptal_test::RunCommand(cmd, &status);
  EXPECT_EQ(status, 0) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos)
      << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

// In a child: the switch is on and a fresh context takes the fused kernels.
#define REQUIRE_CHILD_SWITCH()                                     \
  do {                                                             \
    ASSERT_EQ(crypto_gcm_avx512_enabled(), 1);                     \
    KeyedContext probe(std::vector<uint8_t>(16, 1));               \
    ASSERT_EQ(probe.ctx.key.fused_kernels, 1u);                    \
  } while (0)

std::string CsvOf(const std::vector<size_t> &v) {
  std::string s;
  for (size_t x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

// A first call of p bytes, then one of 16 - p + M: the second completes the open block and
// leaves M bytes for the routing. Every route, after a carry-over of 1, 5 and 15 bytes.
TEST(DISABLED_GcmAvx512DecryptChild, RoutesAfterCarryOver) {
  REQUIRE_CHILD_SWITCH();
  const size_t routes[] = {257,  272,  496,  511,                          // after 16 blocks
                           512,  513,  767,  1280, 1535, 2048,             // < 16 after loop
                           768,  769,  1023, 1536, 1791,                   // 16 to 31
                           1024, 1025, 1279, 1792, 2047};                  // 32 to 47
  std::vector<size_t> lens;
  for (size_t m : routes) lens.push_back(16 + m);
  uint32_t seed = 7100;
  for (size_t key_len : {16, 24, 32}) {
    const auto key = RandomBytes(key_len, seed++), iv = RandomBytes(12, seed++);
    const auto aad = RandomBytes(13, seed++), buf = RandomBytes(16 + 2048, seed++);
    std::vector<std::string> req = {"sealed " + Hex(key) + " " + Hex(iv) + " " + Hex(aad) + " " +
                                    Hex(buf) + " " + CsvOf(lens)};
    const auto ct_all = FromHex(Split(Reference(req)[0])[0]);
    req.clear();
    for (size_t len : lens) {
      req.push_back("openstate " + Hex(key) + " " + Hex(iv) + " " + Hex(aad) + " " +
                    Hex(ct_all.data(), len));
    }
    const auto states = Reference(req);
    for (size_t i = 0; i < lens.size(); i++) {
      const size_t m = routes[i];
      const auto st = Split(states[i]);
      ASSERT_EQ(st.size(), 2u);
      for (size_t p : {1, 5, 15}) {
        SCOPED_TRACE("key " + std::to_string(key_len) + " p " + std::to_string(p) + " M " +
                     std::to_string(m));
        KeyedContext k(key);
        CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), 12);
        ASSERT_EQ(CRYPTO_gcm128_aad(&k.ctx, aad.data(), 13), 1);
        std::vector<uint8_t> out(16 + m);
        ASSERT_EQ(CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, ct_all.data(), out.data(), p,
                                              k.ctr), 1);
        uint8_t first_ks[16];
        std::memcpy(first_ks, k.ctx.keystream_block, 16);
        ASSERT_EQ(CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, ct_all.data() + p, out.data() + p,
                                              16 - p + m, k.ctr), 1);
        EXPECT_EQ(Hex(out), Hex(buf.data(), 16 + m));
        const size_t b = m % 16;
        EXPECT_EQ(k.ctx.message_residue, b);
        std::vector<uint8_t> counter(4);
        CRYPTO_store_u32_le(counter.data(), static_cast<uint32_t>(2 + (m + 15) / 16));
        counter.insert(counter.end(), iv.rbegin(), iv.rend());
        EXPECT_EQ(Hex(k.ctx.counter_block, 16), Hex(counter));
        EXPECT_EQ(Hex(k.ctx.hash_state, 16), st[0]);
        if (b != 0) {
          EXPECT_EQ(Hex(k.ctx.keystream_block, 16),
                    Hex(out.data() + 16 + m - b, b) + st[1].substr(2 * b));
        } else {
          EXPECT_EQ(Hex(k.ctx.keystream_block, 16), Hex(first_ks, 16));
        }
      }
    }
  }
}

TEST(GcmAvx512DecryptBulk, RoutesAfterCarryOver) {
  REQUIRE_AVX512_GCM();
  RunDecryptChild("RoutesAfterCarryOver");
}

// A first call that ends inside a block on each route, then a few bytes or many more: the
// plaintext of one call and AESGCM's tag accepted.
TEST(DISABLED_GcmAvx512DecryptChild, TwoCalls) {
  REQUIRE_CHILD_SWITCH();
  std::vector<size_t> firsts;
  for (size_t base : {0, 256, 512, 768, 1024, 1280, 1536, 1792}) {
    for (size_t b : {1, 7, 15}) firsts.push_back(base + b + (base == 0 ? 96 : 0));
  }
  const size_t seconds[] = {1, 15, 16, 300, 4096};
  std::vector<size_t> totals;
  for (size_t f : firsts)
    for (size_t s : seconds) totals.push_back(f + s);
  uint32_t seed = 7200;
  for (size_t key_len : {16, 24, 32}) {
    const auto key = RandomBytes(key_len, seed++), iv = RandomBytes(12, seed++);
    const auto aad = RandomBytes(13, seed++), buf = RandomBytes(1807 + 4096, seed++);
    const auto ans = Split(Reference({"sealed " + Hex(key) + " " + Hex(iv) + " " + Hex(aad) +
                                      " " + Hex(buf) + " " + CsvOf(totals)})[0]);
    ASSERT_EQ(ans.size(), 1 + totals.size());
    const auto ct = FromHex(ans[0]);
    size_t t = 0;
    for (size_t f : firsts) {
      for (size_t s : seconds) {
        SCOPED_TRACE("key " + std::to_string(key_len) + " " + std::to_string(f) + " + " +
                     std::to_string(s));
        KeyedContext k(key);
        CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), 12);
        CRYPTO_gcm128_aad(&k.ctx, aad.data(), 13);
        std::vector<uint8_t> out(f + s);
        CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, ct.data(), out.data(), f, k.ctr);
        EXPECT_EQ(k.ctx.message_residue, f % 16);
        CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, ct.data() + f, out.data() + f, s, k.ctr);
        EXPECT_EQ(Hex(out), Hex(buf.data(), f + s));
        const auto tag = FromHex(ans[1 + t++]);
        EXPECT_EQ(CRYPTO_gcm128_finish(&k.ctx, tag.data(), 16), 1);
      }
    }
  }
}

TEST(GcmAvx512DecryptBulk, TwoCalls) {
  REQUIRE_AVX512_GCM();
  RunDecryptChild("TwoCalls");
}

// 16-byte IVs solved so that the counter's low byte entering a 16-block step or a tail sits
// at the fast way's last value or the slow way's first, on every route; and a 32-bit counter
// that wraps inside a 5-block tail after the first 16 blocks.
TEST(DISABLED_GcmAvx512DecryptChild, CounterBoundsOnEveryRoute) {
  REQUIRE_CHILD_SWITCH();
  struct Case {
    uint32_t word;  // J0's block counter
    size_t len;
  };
  std::vector<Case> cases;
  // Blocks decrypted before a tail: 16 (257-511), 32 (512-767), 48 (768-1023), 64 (1024-).
  const std::pair<size_t, uint32_t> tails[] = {{256, 16}, {512, 32}, {768, 48}, {1024, 64}};
  for (const auto &[base, before] : tails) {
    for (uint32_t n : {1u, 5u, 15u, 16u}) {
      for (uint32_t entering : {255 - n, 256 - n}) {
        const size_t r = n == 16 ? 16 * 15 + 9 : (n == 5 ? 16 * n : 16 * (n - 1) + 3);
        cases.push_back({0x5A5A5A00u | ((entering - before) & 0xFF), base + r});
      }
    }
  }
  // 16-block steps: the first group (entered after 0 blocks), the step of 768-1023 (after
  // 32), the loop's first and second steps (after 32 and 48), and the first step of 32-47
  // blocks after one loop iteration (after 80).
  const std::pair<size_t, uint32_t> steps[] = {{300, 0}, {900, 32}, {1300, 32}, {1300, 48},
                                               {2000, 80}};
  for (const auto &[len, before] : steps) {
    for (uint32_t entering : {239u, 240u}) {
      cases.push_back({0x01020300u | ((entering - before) & 0xFF), len});
    }
  }
  cases.push_back({0xFFFFFFFDu - 16, 256 + 72});  // FFFFFFFD enters a 5-block tail
  cases.push_back({0xFFFFFFFDu - 16, 256 + 80});
  uint32_t seed = 7300;
  std::vector<std::string> req;
  std::vector<std::vector<uint8_t>> keys, bufs;
  for (size_t i = 0; i < cases.size(); i++) {
    keys.push_back(RandomBytes(16 + 8 * (i % 3), seed++));
    bufs.push_back(RandomBytes(cases[i].len, seed++));
    auto j0 = RandomBytes(16, seed++);
    CRYPTO_store_u32_be(j0.data() + 12, cases[i].word);
    req.push_back("ctrsealed " + Hex(keys[i]) + " " + Hex(j0) + " " + Hex(bufs[i]));
  }
  const auto ans = Reference(req);
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE("word " + std::to_string(cases[i].word) + " len " +
                 std::to_string(cases[i].len));
    const auto f = Split(ans[i]);
    ASSERT_EQ(f.size(), 2u);
    const auto iv = FromHex(f[0]), sealed = FromHex(f[1]);
    const size_t len = cases[i].len;
    KeyedContext k(keys[i]);
    CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), 16);
    ASSERT_EQ(CRYPTO_load_u32_le(k.ctx.counter_block), cases[i].word);
    uint8_t upper[12];
    std::memcpy(upper, k.ctx.counter_block + 4, 12);
    std::vector<uint8_t> out(len);
    CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, sealed.data(), out.data(), len, k.ctr);
    EXPECT_EQ(Hex(out), Hex(bufs[i]));
    EXPECT_EQ(CRYPTO_load_u32_le(k.ctx.counter_block),
              cases[i].word + static_cast<uint32_t>((len + 15) / 16));
    EXPECT_EQ(std::memcmp(k.ctx.counter_block + 4, upper, 12), 0);
    EXPECT_EQ(CRYPTO_gcm128_finish(&k.ctx, sealed.data() + len, 16), 1);
  }
}

TEST(GcmAvx512DecryptBulk, CounterBoundsOnEveryRoute) {
  REQUIRE_AVX512_GCM();
  RunDecryptChild("CounterBoundsOnEveryRoute");
}

// Opens |ct| in calls of the given lengths on one context, alternating the counter and the
// block forms; whether the tag passes.
bool OpenInCalls(KeyedContext &k, const std::vector<uint8_t> &iv, const std::vector<uint8_t> &aad,
                 const std::vector<uint8_t> &ct, const std::vector<size_t> &calls,
                 const uint8_t *tag, std::vector<uint8_t> *out) {
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv.data(), iv.size());
  CRYPTO_gcm128_aad(&k.ctx, aad.data(), aad.size());
  out->assign(ct.size(), 0);
  size_t off = 0;
  for (size_t i = 0; i < calls.size(); i++) {
    const int ok = i % 2 == 0 ? CRYPTO_gcm128_decrypt_ctr32(&k.ctx, &k.aes, ct.data() + off,
                                                            out->data() + off, calls[i], k.ctr)
                              : CRYPTO_gcm128_decrypt(&k.ctx, &k.aes, ct.data() + off,
                                                      out->data() + off, calls[i]);
    EXPECT_EQ(ok, 1);
    off += calls[i];
  }
  return CRYPTO_gcm128_finish(&k.ctx, tag, 16) == 1;
}

// The same calls through the cipher context; whether EVP_DecryptFinal_ex accepts.
bool OpenInUpdates(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                   const std::vector<uint8_t> &aad, const std::vector<uint8_t> &ct,
                   const std::vector<size_t> &calls, const uint8_t *tag,
                   std::vector<uint8_t> *out) {
  const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                                                : EVP_aes_256_gcm();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_TAG, 16, const_cast<uint8_t *>(tag)), 1);
  int n = 0;
  EXPECT_EQ(EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  out->assign(ct.size() + 16, 0);
  size_t off = 0, written = 0;
  for (size_t c : calls) {
    EXPECT_EQ(EVP_DecryptUpdate(ctx, out->data() + written, &n, ct.data() + off,
                                static_cast<int>(c)), 1);
    written += static_cast<size_t>(n);
    off += c;
  }
  const bool ok = EVP_DecryptFinal_ex(ctx, out->data() + written, &n) == 1;
  out->resize(written);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Random cuts of 5,000- and 70,000-byte messages, and calls at every route's bounds in a
// row: the plaintext of one call and the tag accepted, on the GCM calls and the cipher
// context; a bit flipped in the last call's ciphertext is refused by both, with nothing put
// on the error queue.
TEST(DISABLED_GcmAvx512DecryptChild, Splits) {
  REQUIRE_CHILD_SWITCH();
  std::mt19937 rng(7400);
  uint32_t seed = 7400;
  const std::vector<size_t> bounds = {257, 511, 512, 767, 768, 1023, 1024, 1279, 1280, 2047, 2048};
  size_t bounds_total = 0;
  for (size_t b : bounds) bounds_total += b;
  for (size_t key_len : {16, 24, 32}) {
    for (size_t total : {size_t{5000}, size_t{70000}, bounds_total}) {
      SCOPED_TRACE("key " + std::to_string(key_len) + " total " + std::to_string(total));
      const auto key = RandomBytes(key_len, seed++), iv = RandomBytes(12, seed++);
      const auto aad = RandomBytes(13, seed++), plain = RandomBytes(total, seed++);
      const auto ans = Split(Reference({"sealed " + Hex(key) + " " + Hex(iv) + " " + Hex(aad) +
                                        " " + Hex(plain) + " " + std::to_string(total)})[0]);
      ASSERT_EQ(ans.size(), 2u);
      const auto ct = FromHex(ans[0]), tag = FromHex(ans[1]);
      std::vector<std::vector<size_t>> splits;
      if (total == bounds_total) {
        splits.push_back(bounds);
      } else {
        for (int t = 0; t < 4; t++) {
          std::vector<size_t> calls;
          const size_t most = t < 2 ? 700 : 5000;
          for (size_t off = 0; off < total;) {
            const size_t c = std::min<size_t>(total - off, 1 + rng() % most);
            calls.push_back(c);
            off += c;
          }
          splits.push_back(calls);
        }
      }
      for (const auto &calls : splits) {
        KeyedContext k(key);
        std::vector<uint8_t> out;
        EXPECT_TRUE(OpenInCalls(k, iv, aad, ct, calls, tag.data(), &out)) << calls.size();
        EXPECT_TRUE(out == plain) << calls.size();
        EXPECT_TRUE(OpenInUpdates(key, iv, aad, ct, calls, tag.data(), &out)) << calls.size();
        EXPECT_TRUE(out == plain) << calls.size();
        auto bad = ct;
        bad[total - 1 - rng() % calls.back()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        ERR_clear_error();
        EXPECT_FALSE(OpenInCalls(k, iv, aad, bad, calls, tag.data(), &out)) << calls.size();
        EXPECT_FALSE(OpenInUpdates(key, iv, aad, bad, calls, tag.data(), &out)) << calls.size();
        EXPECT_EQ(ERR_peek_error(), 0u);
      }
    }
  }
}

TEST(GcmAvx512DecryptBulk, Splits) {
  REQUIRE_AVX512_GCM();
  RunDecryptChild("Splits");
}

// |len| bytes with no-access pages right before and right after them.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t len) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    inner_ = (len + page_ - 1) / page_ * page_;
    base_ = static_cast<uint8_t *>(mmap(nullptr, inner_ + 2 * page_, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + inner_, page_, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base_, inner_ + 2 * page_); }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;
  uint8_t *Start() { return base_ + page_; }
  uint8_t *End(size_t len) { return base_ + page_ + inner_ - len; }

 private:
  size_t page_, inner_;
  uint8_t *base_;
};

// Long calls with both buffers against no-access pages at either end, apart and in place;
// junk after the last round key of a 128- or 192-bit schedule; and a schedule claiming 10
// rounds, which must change nothing.
TEST(DISABLED_GcmAvx512DecryptChild, Bounds) {
  REQUIRE_CHILD_SWITCH();
  std::vector<size_t> lengths;
  for (size_t len = 2101; len <= 5000; len += 97) lengths.push_back(len);
  lengths.push_back(70001);
  uint8_t iv[12] = {5, 4, 3};
  for (size_t key_len : {16, 24, 32}) {
    const auto key = RandomBytes(key_len, static_cast<uint32_t>(7500 + key_len));
    KeyedContext k(key);
    AES_KEY junk = k.aes;
    for (int i = 4 * static_cast<int>(k.aes.rounds + 2); i < 60; i++) {
      junk.round_keys[i] = 0x9e3779b9u * static_cast<uint32_t>(i);
    }
    for (size_t len : lengths) {
      SCOPED_TRACE("key " + std::to_string(key_len) + " len " + std::to_string(len));
      const auto ct = RandomBytes(len, static_cast<uint32_t>(len));
      GuardedBuffer a(len), b(len);
      std::string want_out, want_state;
      for (int layout = 0; layout < 5; layout++) {
        // Apart at the upper guards, apart at the lower ones, in place at either end, and
        // (128- and 192-bit keys) apart with junk past the schedule.
        if (layout == 4 && key_len == 32) continue;
        uint8_t *in = layout == 1 || layout == 3 ? a.Start() : a.End(len);
        uint8_t *out = layout == 2 || layout == 3 ? in : (layout == 1 ? b.Start() : b.End(len));
        std::memcpy(in, ct.data(), len);
        CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
        aes_gcm_decrypt_avx512(layout == 4 ? &junk : &k.aes, &k.ctx, &k.ctx.message_residue, in,
                               len, out);
        const std::string got = Hex(out, len);
        const std::string state = Hex(reinterpret_cast<uint8_t *>(&k.ctx), 96) +
                                  std::to_string(k.ctx.message_residue);
        if (layout == 0) {
          want_out = got;
          want_state = state;
        } else {
          EXPECT_EQ(got, want_out) << layout;
          EXPECT_EQ(state, want_state) << layout;
        }
      }
    }
  }
  // rounds 10 on a 4,096-byte call: neither the output nor the context changes.
  const auto key = RandomBytes(16, 7599);
  KeyedContext k(key);
  CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
  AES_KEY bad = k.aes;
  bad.rounds = 10;
  const auto ct = RandomBytes(4096, 7598);
  std::vector<uint8_t> out(4096, 0xC3);
  GCM128_CONTEXT before;
  std::memcpy(&before, &k.ctx, sizeof(before));
  aes_gcm_decrypt_avx512(&bad, &k.ctx, &k.ctx.message_residue, ct.data(), 4096, out.data());
  EXPECT_EQ(std::memcmp(&before, &k.ctx, sizeof(before)), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(4096, 0xC3));
}

TEST(GcmAvx512DecryptBulk, Bounds) {
  REQUIRE_AVX512_GCM();
  RunDecryptChild("Bounds");
}

__attribute__((noinline)) uint64_t LeaveBlock(const std::vector<uint8_t> &form) {
  volatile uint8_t copy[256];
  uint64_t sum = 0;
  for (size_t i = 0; i < 256; i++) {
    copy[i] = form[i % 16];
    sum += copy[i];
  }
  return sum;
}

// The powers above H^16 are computed on the kernel's stack for each long call, and the
// compiler spills some of them to slots outside the key-power area; none may outlive the call.
TEST(DISABLED_GcmAvx512DecryptChild, WipesStackedPowers) {
  REQUIRE_CHILD_SWITCH();
  const auto key = RandomBytes(32, 7600);
  KeyedContext k(key);
  uint8_t h[16] = {0};
  AES_encrypt(h, h, &k.aes);
  const std::string all = Reference({"keyforms " + Hex(h, 16) + " 48"})[0];
  ASSERT_EQ(all.size(), 48u * 32);
  std::vector<std::vector<uint8_t>> forms;  // H^48 down to H^17
  for (int e = 0; e < 32; e++) forms.push_back(FromHex(all.substr(32 * e, 32)));
  ASSERT_NE(LeaveBlock(forms[7]), 0u);
  EXPECT_TRUE(kryptal_test::StackHolds16(forms)) << "the scan does not see a forgotten copy";
  kryptal_test::ScrubStack64K();
  EXPECT_FALSE(kryptal_test::StackHolds16(forms)) << "the scrub does not clear what the scan sees";
  const auto ct = RandomBytes(4096, 7601);
  std::vector<uint8_t> out(4096);
  uint8_t iv[12] = {8};
  // Encryption builds the same powers on the same kind of frame.
  for (auto kernel : {aes_gcm_decrypt_avx512, aes_gcm_encrypt_avx512}) {
    for (size_t len : {257, 1024, 1280, 4096}) {
      CRYPTO_gcm128_setiv(&k.ctx, &k.aes, iv, 12);
      kryptal_test::ScrubStack64K();
      kernel(&k.aes, &k.ctx, &k.ctx.message_residue, ct.data(), len, out.data());
      EXPECT_FALSE(kryptal_test::StackHolds16(forms))
          << (kernel == aes_gcm_decrypt_avx512 ? "decrypt " : "encrypt ") << len;
    }
  }
}

TEST(GcmAvx512DecryptBulk, WipesStackedPowers) {
  REQUIRE_AVX512_GCM();
  RunDecryptChild("WipesStackedPowers");
}

}  // namespace
