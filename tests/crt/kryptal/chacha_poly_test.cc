// ChaCha20, HChaCha20 and Poly1305: the RFC 8439 vectors, `cryptography`'s ChaCha20 and
// Poly1305 as oracles for every length and split that steers the code, every ChaCha20 kernel
// called directly and chosen in child processes through the capability words.

#include <openssl/chacha.h>
#include <openssl/crypto.h>
#include <openssl/poly1305.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"
#include "chacha/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace chacha_poly_test {

namespace {

// Whether the capability words enable the AVX-512 code (AVX-512F on top of AVX2).
int WideEnabled() { return (OPENSSL_ia32cap_P[2] & 0x10020u) == 0x10020u; }
// Whether Poly1305 runs of whole blocks take the four-lane code (AVX2 without AVX-512F).
int FourLanesEnabled() { return (OPENSSL_ia32cap_P[2] & 0x20u) != 0 && !WideEnabled(); }

using kryptal_test::Bytes;
using kryptal_test::FromHex;
using kryptal_test::Hex;

struct Kernel {
  const char *name;
  chacha20_kernel_fn fn;
  bool available;
};

std::vector<Kernel> Kernels() {
  __builtin_cpu_init();
  return {
      {"nohw", ChaCha20_ctr32_nohw, true},
      {"sse2", ChaCha20_ctr32_sse2, true},
      {"sse2_4x", ChaCha20_ctr32_sse2_4x, true},
      {"ssse3", ChaCha20_ctr32_ssse3, __builtin_cpu_supports("ssse3") != 0},
      {"ssse3_4x", ChaCha20_ctr32_ssse3_4x, __builtin_cpu_supports("ssse3") != 0},
      {"avx_4x", ChaCha20_ctr32_avx_4x, __builtin_cpu_supports("avx") != 0},
      {"avx2", ChaCha20_ctr32_avx2, __builtin_cpu_supports("avx2") != 0},
      {"avx2_rows", ChaCha20_ctr32_avx2_rows, __builtin_cpu_supports("avx2") != 0},
      {"avx512", ChaCha20_ctr32_avx512,
       __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512f") != 0},
  };
}

const char *KernelName(chacha20_kernel_fn fn) {
  for (const auto &k : Kernels()) {
    if (k.fn == fn) return k.name;
  }
  return "?";
}

void RunKernel(chacha20_kernel_fn fn, uint8_t *out, const uint8_t *in, size_t len,
               const uint8_t key[32], const uint8_t nonce[12], uint32_t counter) {
  uint32_t key_words[8], block[4];
  std::memcpy(key_words, key, 32);
  block[0] = counter;
  std::memcpy(block + 1, nonce, 12);
  const uint32_t saved[4] = {block[0], block[1], block[2], block[3]};
  fn(out, in, len, key_words, block);
  // The kernels keep their running counter to themselves.
  EXPECT_EQ(std::memcmp(block, saved, sizeof(block)), 0);
}

const std::vector<uint8_t> kRfcKey = FromHex(
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const std::vector<uint8_t> kRfcNonce = FromHex("000000000000004a00000000");
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";
const char kRfcCipher[] =
    "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dab"
    "cd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806"
    "818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d";

TEST(ChaChaTest, Rfc8439VectorOnEveryKernel) {
  const auto plain = Bytes(kSunscreen);
  for (const auto &k : Kernels()) {
    SCOPED_TRACE(k.name);
    if (!k.available) {
      std::printf("skipping the %s kernel: this processor lacks it\n", k.name);
      continue;
    }
    std::vector<uint8_t> out(plain.size());
    RunKernel(k.fn, out.data(), plain.data(), plain.size(), kRfcKey.data(), kRfcNonce.data(), 1);
    EXPECT_EQ(Hex(out), kRfcCipher);
  }
  std::vector<uint8_t> out(plain.size());
  CRYPTO_chacha_20(out.data(), plain.data(), plain.size(), kRfcKey.data(), kRfcNonce.data(), 1);
  EXPECT_EQ(Hex(out), kRfcCipher);
}

const size_t kLengths[] = {1,   63,  64,  65,  127, 128, 129, 191, 192, 193, 255,
                           256, 257, 511, 512, 513, 575, 1000, 1023, 1024, 1025,
                           2047, 2049, 4096,
                           // A last step's key stream leaves 32 bytes at a time, then bytes:
                           // tails of under, exactly and over 32 bytes past whole steps.
                           33, 95, 96, 97, 543, 544, 545, 607, 608, 609, 1535, 1536, 1537,
                           // Two blocks per register: one, two and three pairs, partial pairs,
                           // and eight-block steps followed by a piece of up to six blocks.
                           160, 320, 383, 384, 385, 447, 448, 449, 895, 896, 897, 927, 1279};

// `cryptography`'s ChaCha20 (its 16-byte nonce is the counter then our nonce) for each length.
std::vector<std::vector<uint8_t>> OracleStreams(const std::vector<uint8_t> &key,
                                                const std::vector<uint8_t> &nonce,
                                                uint32_t counter) {
  const char *script = R"(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
for line in sys.stdin:
    key, nonce, data = (bytes.fromhex(x) for x in line.split(','))
    enc = Cipher(algorithms.ChaCha20(key, nonce), mode=None).encryptor()
    print(enc.update(data).hex())
)";
  std::string input;
  uint8_t ctr[4];
  std::memcpy(ctr, &counter, 4);
  const std::string full_nonce = Hex(ctr, 4) + Hex(nonce);
  for (size_t len : kLengths) {
    input += Hex(key) + "," + full_nonce + "," + Hex(kryptal_test::RandomBytes(len, len)) + "\n";
  }
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  std::vector<std::vector<uint8_t>> result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) result.push_back(FromHex(line));
  return result;
}

TEST(ChaChaTest, EveryKernelAndLengthMatchesCryptography) {
  const auto key = kryptal_test::RandomBytes(32, 7);
  const auto nonce = kryptal_test::RandomBytes(12, 8);
  const uint32_t counter = 0x12345;
  const auto expected = OracleStreams(key, nonce, counter);
  ASSERT_EQ(expected.size(), std::size(kLengths));
  for (size_t i = 0; i < std::size(kLengths); i++) {
    const size_t len = kLengths[i];
    SCOPED_TRACE("length " + std::to_string(len));
    const auto in = kryptal_test::RandomBytes(len, len);
    for (const auto &k : Kernels()) {
      if (!k.available) continue;
      SCOPED_TRACE(k.name);
      // Apart, and at an odd offset so that nothing relies on alignment.
      std::vector<uint8_t> out(len + 1);
      RunKernel(k.fn, out.data() + 1, in.data(), len, key.data(), nonce.data(), counter);
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), expected[i]);
      // In place, where nothing may be read after it is written.
      auto buf = in;
      RunKernel(k.fn, buf.data(), buf.data(), len, key.data(), nonce.data(), counter);
      EXPECT_EQ(buf, expected[i]);
    }
    std::vector<uint8_t> out(len);
    CRYPTO_chacha_20(out.data(), in.data(), len, key.data(), nonce.data(), counter);
    EXPECT_EQ(out, expected[i]);
    // In place.
    auto buf = in;
    CRYPTO_chacha_20(buf.data(), buf.data(), len, key.data(), nonce.data(), counter);
    EXPECT_EQ(buf, expected[i]);
  }
}

TEST(ChaChaTest, LengthZeroWritesNothing) {
  uint8_t out[4] = {9, 9, 9, 9};
  CRYPTO_chacha_20(out, nullptr, 0, kRfcKey.data(), kRfcNonce.data(), 0);
  EXPECT_EQ(out[0], 9);
}

TEST(ChaChaTest, CounterWrapsToZeroWithTheSameNonce) {
  std::vector<uint8_t> zeros(300, 0), wrapped(300), from_zero(300);
  // Long enough to take a wide kernel for the piece after the wrap as well.
  CRYPTO_chacha_20(wrapped.data(), zeros.data(), 100, kRfcKey.data(), kRfcNonce.data(),
                   0xFFFFFFFF);
  CRYPTO_chacha_20(from_zero.data(), zeros.data(), 64, kRfcKey.data(), kRfcNonce.data(),
                   0xFFFFFFFF);
  EXPECT_TRUE(std::equal(from_zero.begin(), from_zero.begin() + 64, wrapped.begin()));
  CRYPTO_chacha_20(from_zero.data(), zeros.data(), 36, kRfcKey.data(), kRfcNonce.data(), 0);
  EXPECT_TRUE(std::equal(from_zero.begin(), from_zero.begin() + 36, wrapped.begin() + 64));

  CRYPTO_chacha_20(wrapped.data(), zeros.data(), 300, kRfcKey.data(), kRfcNonce.data(),
                   0xFFFFFFFE);
  CRYPTO_chacha_20(from_zero.data(), zeros.data(), 172, kRfcKey.data(), kRfcNonce.data(), 0);
  EXPECT_TRUE(std::equal(from_zero.begin(), from_zero.begin() + 172, wrapped.begin() + 128));
}

// The kernels that keep the state a vector per word (lane = block) leave none of their rounds'
// output on the stack: with the input words it is the key stream. Its 16-byte forms are one
// word of four blocks 4k to 4k + 3, the key stream's word less the input's. Unoptimized and
// instrumented, the frames keep copies in temporaries and move arrays off the stack: checked in
// optimized builds only.
TEST(ChaChaTest, WordVectorKernelsLeaveNoRoundsOutputOnTheStack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "checked in optimized builds without AddressSanitizer";
#endif
  const auto key = kryptal_test::RandomBytes(32, 91);
  const auto nonce = kryptal_test::RandomBytes(12, 92);
  const uint32_t counter = 5;
  uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  std::memcpy(input + 4, key.data(), 32);
  std::memcpy(input + 13, nonce.data(), 12);
  for (const char *name : {"ssse3_4x", "avx_4x", "avx2"}) {
    for (const auto &k : Kernels()) {
      if (std::strcmp(k.name, name) != 0 || !k.available) continue;
      // One step, several (each written out beside the next one's rounds), and a last part.
      for (size_t len : {256, 512, 1024, 1536, 1000, 4096}) {
        SCOPED_TRACE(std::string(name) + " length " + std::to_string(len));
        std::vector<uint8_t> stream(len, 0);
        kryptal_test::ScrubStack64K();
        RunKernel(k.fn, stream.data(), stream.data(), len, key.data(), nonce.data(), counter);
        std::vector<std::vector<uint8_t>> forms;
        for (size_t quad = 0; 256 * (quad + 1) <= len; quad++) {
          for (int w = 0; w < 16; w++) {
            std::vector<uint8_t> form(16);
            for (int j = 0; j < 4; j++) {
              const size_t block = 4 * quad + j;
              uint32_t ks;
              std::memcpy(&ks, stream.data() + 64 * block + 4 * w, 4);
              const uint32_t in = w == 12 ? counter + static_cast<uint32_t>(block) : input[w];
              const uint32_t rounds = ks - in;
              std::memcpy(form.data() + 4 * j, &rounds, 4);
            }
            forms.push_back(form);
          }
        }
        EXPECT_FALSE(kryptal_test::StackHolds16(forms));
        std::vector<std::vector<uint8_t>> ks;
        for (size_t at = 0; at + 16 <= len; at += 16) {
          ks.emplace_back(stream.begin() + at, stream.begin() + at + 16);
        }
        EXPECT_FALSE(kryptal_test::StackHolds16(ks)) << "key stream";
      }
    }
  }
}

#if defined(__x86_64__)
// The tag of an accumulator in radix 2^64 (top word small) with the pad |s|: h mod 2^130 - 5,
// plus s, mod 2^128.
std::vector<uint8_t> TagFromAccumulator(const uint64_t h[3], const uint8_t s[16]) {
  using u128 = unsigned __int128;
  // Fold the bits from 130 up back in as 5 each, twice, then subtract p where h >= p.
  uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
  for (int i = 0; i < 2; i++) {
    const uint64_t c = (h2 >> 2) * 5;
    h2 &= 3;
    u128 t = static_cast<u128>(h0) + c;
    h0 = static_cast<uint64_t>(t);
    t = static_cast<u128>(h1) + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    h2 += static_cast<uint64_t>(t >> 64);
  }
  u128 g = static_cast<u128>(h0) + 5;
  const uint64_t g0 = static_cast<uint64_t>(g);
  g = static_cast<u128>(h1) + static_cast<uint64_t>(g >> 64);
  const uint64_t g1 = static_cast<uint64_t>(g);
  const uint64_t g2 = h2 + static_cast<uint64_t>(g >> 64);
  if (g2 >= 4) {
    h0 = g0;
    h1 = g1;
  }
  uint64_t s0, s1;
  std::memcpy(&s0, s, 8);
  std::memcpy(&s1, s + 8, 8);
  u128 t = static_cast<u128>(h0) + s0;
  const uint64_t t0 = static_cast<uint64_t>(t);
  const uint64_t t1 = h1 + s1 + static_cast<uint64_t>(t >> 64);
  std::vector<uint8_t> tag(16);
  std::memcpy(tag.data(), &t0, 8);
  std::memcpy(tag.data() + 8, &t1, 8);
  return tag;
}

// The kernels that hash beside the key stream: the same key stream as the portable kernel, up
// to the last block before the counter wraps, and the Poly1305 of the text they were given
// (the input from the first step, or the output one step behind, or for the AVX2 kernel text
// held apart for the first step and then the output one step behind), apart and in place.
TEST(ChaChaTest, HashingKernelsMatchTheKernelAndPoly1305) {
  __builtin_cpu_init();
  const struct {
    const char *name;
    void (*fn)(uint8_t *, const uint8_t *, size_t, const uint32_t *, const uint32_t *,
               chacha20_hash *);
    size_t step;
    bool available;
  } kernels[] = {
      {"avx_4x_hash", ChaCha20_ctr32_avx_4x_hash, 256,
       __builtin_cpu_supports("avx") != 0 && __builtin_cpu_supports("ssse3") != 0},
      {"avx2_hash", ChaCha20_ctr32_avx2_hash, 512, __builtin_cpu_supports("avx2") != 0},
  };
  const auto key = kryptal_test::RandomBytes(32, 91);
  const auto nonce = kryptal_test::RandomBytes(12, 92);
  const auto mac_key = kryptal_test::RandomBytes(32, 93);
  uint8_t r[16];
  std::memcpy(r, mac_key.data(), 16);
  for (int i : {3, 7, 11, 15}) r[i] &= 15;
  for (int i : {4, 8, 12}) r[i] &= 252;
  for (const auto &k : kernels) {
    SCOPED_TRACE(k.name);
    if (!k.available) {
      std::printf("skipping the %s kernel: this processor lacks it\n", k.name);
      continue;
    }
    // Decrypting (lag 0) the AVX2 kernel also takes pairs of blocks after its whole steps.
    // Lag 2 stands for held text: the first step's worth apart, then the output from its start.
    std::vector<std::pair<size_t, size_t>> cases;  // (length, lag)
    for (size_t steps : {1, 2, 3, 5}) {
      cases.emplace_back(steps * k.step, 0);
      if (steps > 1) cases.emplace_back(steps * k.step, 1);
    }
    if (k.step == 512) {
      for (size_t len : {128, 256, 384, 640, 896, 1408}) cases.emplace_back(len, 0);
      for (size_t len : {128, 256, 384, 512, 1024, 2560}) cases.emplace_back(len, 2);
    }
    for (const auto &[len, lag] : cases) {
      for (uint32_t counter : {1u, 0xFFFFFFFFu - static_cast<uint32_t>(len / 64) + 1}) {
        for (bool in_place : {false, true}) {
          SCOPED_TRACE("len " + std::to_string(len) + " lag " + std::to_string(lag) +
                       " counter " + std::to_string(counter) + (in_place ? " in place" : ""));
          const auto in = kryptal_test::RandomBytes(len, 94 + static_cast<uint32_t>(len));
          std::vector<uint8_t> want(len);
          RunKernel(ChaCha20_ctr32_nohw, want.data(), in.data(), len, key.data(), nonce.data(),
                    counter);
          uint32_t key_words[8], block[4] = {counter, 0, 0, 0};
          std::memcpy(key_words, key.data(), 32);
          std::memcpy(block + 1, nonce.data(), 12);
          std::vector<uint8_t> buf = in, out(len);
          uint8_t *dst = in_place ? buf.data() : out.data();
          chacha20_hash hash{};
          std::memcpy(&hash.r[0], r, 8);
          std::memcpy(&hash.r[1], r + 8, 8);
          hash.r[2] = hash.r[1] + (hash.r[1] >> 2);
          const size_t held_len = std::min(len, k.step);
          const auto held = kryptal_test::RandomBytes(held_len, 95);
          hash.text = lag == 0 ? buf.data() : lag == 1 ? dst : held.data();
          hash.lag = lag == 1 ? 1 : 0;
          hash.then = lag == 2 && len > k.step ? dst : nullptr;
          k.fn(dst, buf.data(), len, key_words, block, &hash);
          const std::vector<uint8_t> got(dst, dst + len);
          EXPECT_EQ(got, want);
          // Lag 0 hashed the input; lag 1 the output but its last step; held text, it and the
          // output but the last step's worth.
          std::vector<uint8_t> text =
              lag == 0 ? in : std::vector<uint8_t>(want.begin(), want.end() - held_len);
          if (lag == 2) text.insert(text.begin(), held.begin(), held.end());
          std::vector<uint8_t> expect(16);
          poly1305_mac_state st;
          CRYPTO_poly1305_init(&st, mac_key.data());
          CRYPTO_poly1305_update(&st, text.data(), text.size());
          CRYPTO_poly1305_finish(&st, expect.data());
          EXPECT_EQ(Hex(TagFromAccumulator(hash.h, mac_key.data() + 16)), Hex(expect));
        }
      }
    }
  }
}
#endif

// HChaCha20 written in python from the extended-nonce draft's description, beside the
// draft's own example.
TEST(ChaChaTest, HChaCha20MatchesItsDefinition) {
  const char *script = R"(
import sys
def rotl(v, n): return ((v << n) | (v >> (32 - n))) & 0xffffffff
def qr(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & 0xffffffff; x[d] = rotl(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & 0xffffffff; x[b] = rotl(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & 0xffffffff; x[d] = rotl(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & 0xffffffff; x[b] = rotl(x[b] ^ x[c], 7)
def hchacha(key, nonce):
    x = [0x61707865, 0x3320646e, 0x79622d32, 0x6b206574]
    x += [int.from_bytes(key[i:i+4], 'little') for i in range(0, 32, 4)]
    x += [int.from_bytes(nonce[i:i+4], 'little') for i in range(0, 16, 4)]
    for _ in range(10):
        qr(x, 0, 4, 8, 12); qr(x, 1, 5, 9, 13); qr(x, 2, 6, 10, 14); qr(x, 3, 7, 11, 15)
        qr(x, 0, 5, 10, 15); qr(x, 1, 6, 11, 12); qr(x, 2, 7, 8, 13); qr(x, 3, 4, 9, 14)
    return b''.join(w.to_bytes(4, 'little') for w in x[0:4] + x[12:16])
for line in sys.stdin:
    key, nonce = (bytes.fromhex(x) for x in line.split(','))
    print(hchacha(key, nonce).hex())
)";
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> cases = {
      {kRfcKey, FromHex("000000090000004a0000000031415927")}};
  for (uint32_t i = 0; i < 20; i++) {
    cases.push_back({kryptal_test::RandomBytes(32, 100 + i), kryptal_test::RandomBytes(16, 200 + i)});
  }
  std::string input;
  for (const auto &c : cases) input += Hex(c.first) + "," + Hex(c.second) + "\n";
  int status = 0;
  const std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string expect;
  for (const auto &c : cases) {
    ASSERT_TRUE(std::getline(lines, expect));
    uint8_t sub[32];
    CRYPTO_hchacha20(sub, c.first.data(), c.second.data());
    EXPECT_EQ(Hex(sub, 32), expect);
  }
  uint8_t sub[32];
  CRYPTO_hchacha20(sub, kRfcKey.data(), cases[0].second.data());
  EXPECT_EQ(Hex(sub, 32), "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
}

// Run in a child per capability setting: CRYPTO_chacha_20 agrees with the portable kernel for
// every length, and reports the kernel it takes for long input.
TEST(DISABLED_ChaChaChild, Dispatch) {
  const auto key = kryptal_test::RandomBytes(32, 1);
  const auto nonce = kryptal_test::RandomBytes(12, 2);
  for (size_t len : {0, 1, 63, 64, 65, 128, 129, 192, 193, 255, 256, 257, 383, 384, 385, 511,
                     512, 513, 896, 897, 4096}) {
    const auto in = kryptal_test::RandomBytes(len, 3 + len);
    std::vector<uint8_t> a(len), b(len);
    CRYPTO_chacha_20(a.data(), in.data(), len, key.data(), nonce.data(), 5);
    if (len > 0) RunKernel(ChaCha20_ctr32_nohw, b.data(), in.data(), len, key.data(), nonce.data(), 5);
    EXPECT_EQ(a, b) << len;
  }
  std::printf("CHACHA KERNEL %s %s %s\n", KernelName(chacha20_choose_kernel(4096)),
              KernelName(chacha20_choose_kernel(256)), KernelName(chacha20_choose_kernel(64)));
}

TEST(ChaChaTest, KernelChosenInChildren) {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3");
  const struct {
    const char *env, *expect;
  } settings[] = {
      {nullptr, "avx2 avx2_rows ssse3"},
      {":~0x20", "avx_4x avx_4x ssse3"},                     // AVX2 off
      {"~0x1000000000000000:~0x20", "ssse3_4x ssse3_4x ssse3"},  // and AVX off
      {"~0x20000000000:~0x20", "sse2_4x sse2_4x sse2"},      // and SSSE3 off: SSE2 alone
      {":|0x10000", "avx512 avx2_rows ssse3"},               // AVX-512F asked for
  };
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
  for (const auto &s : settings) {
    SCOPED_TRACE(s.env == nullptr ? "default" : s.env);
    const bool wants512 = std::string(s.expect).rfind("avx512", 0) == 0;
    // Start-up refuses to turn on a capability the processor lacks (it aborts), so the AVX-512
    // setting runs only where the processor has it.
    if (wants512 && !__builtin_cpu_supports("avx512f")) {
      std::printf("skipped %s: this processor lacks AVX-512F\n", s.env);
      continue;
    }
    std::string cmd = s.env == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + s.env + "' ";
    cmd += "'" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_ChaChaChild.Dispatch 2>&1";
    int status = 0;
    const std::string out = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    if (avx2 && (!wants512 || avx512)) {
      EXPECT_NE(out.find(std::string("CHACHA KERNEL ") + s.expect), std::string::npos) << out;
    }
  }
}

// Poly1305.

std::vector<uint8_t> Tag(const std::vector<uint8_t> &key, const std::vector<uint8_t> &msg,
                         size_t piece = 0) {
  alignas(64) uint8_t storage[512 + 64];
  // Any alignment of the state must do.
  auto *state = reinterpret_cast<poly1305_mac_state *>(storage + (piece % 7) * 3);
  CRYPTO_poly1305_init(state, key.data());
  if (piece == 0) {
    CRYPTO_poly1305_update(state, msg.data(), msg.size());
  } else {
    for (size_t off = 0; off < msg.size(); off += piece) {
      CRYPTO_poly1305_update(state, msg.data() + off, std::min(piece, msg.size() - off));
    }
  }
  std::vector<uint8_t> tag(16);
  CRYPTO_poly1305_finish(state, tag.data());
  return tag;
}

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

void CheckPublishedVectors() {
  EXPECT_EQ(Hex(Tag(FromHex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
                    Bytes("Cryptographic Forum Research Group"))),
            "a8061dc1305136c6c22b8baf0c0127a9");
  // RFC 8439 A.3: accumulators that end at or above 2^130 - 5 and limbs at their bounds.
  const std::string z = std::string(32, '0'), ff = std::string(32, 'f');
  const std::string r1 = "01" + std::string(30, '0'), r2 = "02" + std::string(30, '0');
  const struct {
    std::string key, msg, tag;
  } cases[] = {
      {std::string(64, '0'), std::string(128, '0'), z},
      {r2 + z, ff, "03" + std::string(30, '0')},
      {r2 + ff, r2, "03" + std::string(30, '0')},
      {r1 + z, ff + "f0" + std::string(30, 'f') + "11" + std::string(30, '0'),
       "05" + std::string(30, '0')},
      {r1 + z, ff + "fb" + Repeat("fe", 15) + Repeat("01", 16), z},
      {r2 + z, "fd" + std::string(30, 'f'), "fa" + std::string(30, 'f')},
      {"0100000000000000040000000000000000000000000000000000000000000000",
       "e33594d7505e43b90000000000000000" "3394d7505e4379cd0100000000000000" + z +
           "01000000000000000000000000000000",
       "14000000000000005500000000000000"},
      {"0100000000000000040000000000000000000000000000000000000000000000",
       "e33594d7505e43b90000000000000000" "3394d7505e4379cd0100000000000000" + z,
       "13000000000000000000000000000000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(Hex(Tag(FromHex(c.key), FromHex(c.msg))), c.tag);
  }
  // An empty message gives s.
  const auto key = kryptal_test::RandomBytes(32, 9);
  EXPECT_EQ(Tag(key, {}), std::vector<uint8_t>(key.begin() + 16, key.end()));
}

// Lengths and splits around each path: scalar only, runs of four blocks from 512 bytes of whole
// blocks in one update (with AVX2 enabled), and (with AVX-512F enabled) runs of eight blocks
// from 384 bytes, with each size of tail.
void CheckLengthsAndSplits() {
  std::vector<size_t> lengths = {1,   15,  16,  17,  31,  32,  33,  63,  64,  65,  95,  96,
                                 97,  127, 128, 129, 200, 255, 256, 257, 383, 384, 385, 511,
                                 512, 513, 527, 528, 575, 576, 1000, 4099, 1 << 20};
  const char *script = R"(
import sys
from cryptography.hazmat.primitives.poly1305 import Poly1305
for line in sys.stdin:
    key, data = (bytes.fromhex(x) for x in line.split(','))
    print(Poly1305.generate_tag(key, data).hex())
)";
  std::vector<std::vector<uint8_t>> keys, msgs;
  std::string input;
  for (size_t i = 0; i < lengths.size(); i++) {
    keys.push_back(kryptal_test::RandomBytes(32, 50 + i));
    // Messages of all-ones bytes drive the limbs to their bounds.
    msgs.push_back(i % 2 ? std::vector<uint8_t>(lengths[i], 0xff)
                         : kryptal_test::RandomBytes(lengths[i], 60 + i));
    input += Hex(keys[i]) + "," + Hex(msgs[i]) + "\n";
  }
  int status = 0;
  const std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << out.substr(0, 1000);
  std::istringstream lines(out);
  for (size_t i = 0; i < lengths.size(); i++) {
    SCOPED_TRACE("length " + std::to_string(lengths[i]));
    std::string expect;
    ASSERT_TRUE(std::getline(lines, expect));
    EXPECT_EQ(Hex(Tag(keys[i], msgs[i])), expect);
    for (size_t piece : {1, 15, 16, 17, 31, 32, 33, 64, 256, 400, 1000}) {
      EXPECT_EQ(Hex(Tag(keys[i], msgs[i], piece)), expect) << "pieces of " << piece;
    }
  }
}

// Updates that carry the four-lane accumulator from one to the next (whole 64-byte groups once
// the message is long), mixed with updates that need it back (partial blocks, a few blocks, the
// end), and a byte copy of the state mid-message: the tag of byte-at-a-time updates, which
// never leave the scalar code.
void CheckKeptLanes() {
  const std::vector<std::vector<size_t>> patterns = {
      {512, 256, 64, 48, 256, 7, 9, 512, 1024, 64},
      {256, 256, 256, 256, 16, 256, 320},
      {600, 64, 64, 64, 1, 63, 128, 4096},
      {1024, 1024, 3, 2048}};
  for (size_t p = 0; p < patterns.size(); p++) {
    const auto key = kryptal_test::RandomBytes(32, 90 + p);
    size_t total = 0;
    for (size_t n : patterns[p]) total += n;
    const auto msg = p % 2 ? std::vector<uint8_t>(total, 0xff)
                           : kryptal_test::RandomBytes(total, 95 + p);
    const auto expect = Hex(Tag(key, msg, 1));
    for (size_t copy_after = 0; copy_after <= patterns[p].size(); copy_after++) {
      SCOPED_TRACE("pattern " + std::to_string(p) + " copied after " +
                   std::to_string(copy_after));
      alignas(64) uint8_t storage[512], copy[512];
      auto *state = reinterpret_cast<poly1305_mac_state *>(storage);
      CRYPTO_poly1305_init(state, key.data());
      size_t off = 0;
      for (size_t i = 0; i < patterns[p].size(); i++) {
        if (i == copy_after) {
          std::memcpy(copy, storage, sizeof(copy));
          OPENSSL_cleanse(storage, sizeof(storage));
          std::memcpy(storage, copy, sizeof(copy));
        }
        CRYPTO_poly1305_update(state, msg.data() + off, patterns[p][i]);
        off += patterns[p][i];
      }
      uint8_t tag[16];
      CRYPTO_poly1305_finish(state, tag);
      EXPECT_EQ(Hex(std::vector<uint8_t>(tag, tag + 16)), expect);
      // The same state initialised again starts a new message.
      CRYPTO_poly1305_init(state, key.data());
      CRYPTO_poly1305_update(state, msg.data(), msg.size());
      CRYPTO_poly1305_finish(state, tag);
      EXPECT_EQ(Hex(std::vector<uint8_t>(tag, tag + 16)), expect);
    }
  }
}

TEST(Poly1305Test, PublishedVectors) { CheckPublishedVectors(); }
TEST(Poly1305Test, KeptLanesMatchScalarBlocks) { CheckKeptLanes(); }
TEST(Poly1305Test, LengthsAndSplitsMatchCryptography) { CheckLengthsAndSplits(); }

// Run in a child per capability setting: reports whether the eight-lane code is enabled.
TEST(DISABLED_Poly1305Child, MatchesOracle) {
  CheckPublishedVectors();
  CheckLengthsAndSplits();
  CheckKeptLanes();
  if (::testing::Test::HasFailure()) return;
  std::printf("POLY1305 OK WIDE %d LANES %d\n", WideEnabled(), FourLanesEnabled());
}

TEST(Poly1305Test, FourLaneAndScalarCodeInChildren) {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  const struct {
    const char *env;
    bool lanes;
  } settings[] = {{nullptr, avx2}, {":~0x20", false}};
  for (const auto &s : settings) {
    SCOPED_TRACE(s.env == nullptr ? "default" : s.env);
    std::string cmd = s.env == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + s.env + "' ";
    cmd += "'" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests "
           "--gtest_filter=DISABLED_Poly1305Child.MatchesOracle 2>&1";
    int status = 0;
    const std::string out = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << out.substr(0, 4000);
    EXPECT_NE(out.find(std::string("POLY1305 OK WIDE 0 LANES ") + (s.lanes ? "1" : "0")),
              std::string::npos)
        << out.substr(0, 4000);
  }
}

TEST(Poly1305Test, EightLaneCodeInAChild) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("avx512f")) {
    GTEST_SKIP() << "this processor lacks AVX2 or AVX-512F: the scalar code alone runs";
  }
  const std::string cmd = "env OPENSSL_ia32cap=':|0x10000' '" + kryptal_test::SelfExe() +
                          "' --gtest_also_run_disabled_tests "
                          "--gtest_filter=DISABLED_Poly1305Child.MatchesOracle 2>&1";
  int status = 0;
  const std::string out = kryptal_test::RunCommand(cmd, &status);
  EXPECT_EQ(status, 0) << out.substr(0, 4000);
  EXPECT_NE(out.find("POLY1305 OK WIDE 1"), std::string::npos) << out.substr(0, 4000);
}

}  // namespace

}  // namespace chacha_poly_test
