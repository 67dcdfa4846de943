// Runs Poly1305, every ChaCha20 kernel, the fused ChaCha20-Poly1305 kernels and the streaming
// cipher (whose updates hash beside the key stream and hold cipher text between them), the X25519
// ladder, the fixed-base edwards25519 multiplication and Ed25519 key derivation and signing
// with their keys, scalars and seeds marked undefined for valgrind's memcheck: a branch or
// an address that depends on them is reported as a use of an uninitialised value. Outputs are
// marked defined before they are compared. With the argument "control" it runs the
// variable-time portable verification on a secret S, which must be reported.

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <valgrind/memcheck.h>

#include <openssl/aead.h>
#include <openssl/chacha.h>
#include <openssl/cipher.h>
#include <openssl/crypto.h>
#include <openssl/curve25519.h>
#include <openssl/poly1305.h>

#include "chacha/internal.h"
#include "cipher_extra/internal.h"
#include "fipsmodule/curve25519/internal.h"
#include "internal.h"

namespace {

int g_failures = 0;

void Secret(void *p, size_t len) { VALGRIND_MAKE_MEM_UNDEFINED(p, len); }
void Public(void *p, size_t len) { VALGRIND_MAKE_MEM_DEFINED(p, len); }

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    g_failures++;
  }
}

std::vector<uint8_t> Random(size_t n, std::mt19937 &rng) {
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void Symmetric(std::mt19937 &rng) {
  auto key = Random(32, rng);
  const auto nonce = Random(12, rng);
  const auto msg = Random(1500, rng);
  // Poly1305 with a secret key, in several splits.
  uint8_t want[16], got[16];
  poly1305_mac_state st;
  CRYPTO_poly1305_init(&st, key.data());
  CRYPTO_poly1305_update(&st, msg.data(), msg.size());
  CRYPTO_poly1305_finish(&st, want);
  auto sk = key;
  Secret(sk.data(), 32);
  CRYPTO_poly1305_init(&st, sk.data());
  CRYPTO_poly1305_update(&st, msg.data(), 33);
  CRYPTO_poly1305_update(&st, msg.data() + 33, msg.size() - 33);
  CRYPTO_poly1305_finish(&st, got);
  Public(got, 16);
  Check(std::memcmp(want, got, 16) == 0, "poly1305");
  // A stream of updates: the four-lane accumulator kept between updates of whole groups, then
  // brought back for a partial block and the end.
  CRYPTO_poly1305_init(&st, sk.data());
  size_t off = 0;
  for (size_t piece : {512, 256, 64, 256, 17, 320, 75}) {
    CRYPTO_poly1305_update(&st, msg.data() + off, piece);
    off += piece;
  }
  CRYPTO_poly1305_update(&st, msg.data() + off, msg.size() - off);
  CRYPTO_poly1305_finish(&st, got);
  Public(got, 16);
  Check(std::memcmp(want, got, 16) == 0, "poly1305 stream");

  // Every ChaCha20 kernel with a secret key.
  std::vector<chacha20_kernel_fn> kernels = {ChaCha20_ctr32_nohw,     ChaCha20_ctr32_sse2,
                                             ChaCha20_ctr32_sse2_4x,  ChaCha20_ctr32_ssse3,
                                             ChaCha20_ctr32_ssse3_4x, ChaCha20_ctr32_avx_4x,
                                             ChaCha20_ctr32_avx2,     ChaCha20_ctr32_avx2_rows};
  // valgrind hides AVX-512 from the processor words, so this runs only outside it.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) kernels.push_back(ChaCha20_ctr32_avx512);
  std::vector<uint8_t> expect(msg.size()), out(msg.size());
  CRYPTO_chacha_20(expect.data(), msg.data(), msg.size(), key.data(), nonce.data(), 7);
  for (auto kernel : kernels) {
    uint32_t words[8], block[4] = {7, 0, 0, 0};
    std::memcpy(words, key.data(), 32);
    std::memcpy(block + 1, nonce.data(), 12);
    Secret(words, sizeof(words));
    kernel(out.data(), msg.data(), 1000 + 37, words, block);
    Public(out.data(), out.size());
    Check(std::memcmp(out.data(), expect.data(), 1037) == 0, "chacha20 kernel");
  }

  // The fused kernels, both forms where the processor has them, each with the choices of both
  // kinds of processor (the one-time key made early or spread, in general-purpose registers or
  // in vectors, the lanes' hashing or none).
  const uint32_t saved[4] = {OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1], OPENSSL_ia32cap_P[2],
                             OPENSSL_ia32cap_P[3]};
  const uint8_t family19h = kryptal_cpu_amd_family19h;
  for (int run = 0; run < 4; run++) {
    const int form = run / 2;
    kryptal_cpu_amd_family19h = run % 2;
    if (form == 1) OPENSSL_ia32cap_P[2] &= ~0x20u;  // AVX2 off: the SSE form
    if (!chacha20_poly1305_fused_capable()) continue;
    for (size_t len : {size_t{0}, size_t{64}, size_t{100}, size_t{200}, size_t{300},
                       size_t{448}, size_t{500}, size_t{700}, size_t{1024}, size_t{1100},
                       size_t{1500}}) {
      chacha20_poly1305_kernel_args a, b;
      std::memset(&a, 0, sizeof(a));
      std::memcpy(a.in.key, key.data(), 32);
      std::memcpy(a.in.nonce, nonce.data(), 12);
      b = a;
      std::vector<uint8_t> c1(len), c2(len);
      chacha20_poly1305_seal(c1.data(), msg.data(), len, msg.data(), 13, &a);
      Secret(b.in.key, 32);
      chacha20_poly1305_seal(c2.data(), msg.data(), len, msg.data(), 13, &b);
      Public(c2.data(), len);
      Public(&b, sizeof(b));
      Check(c1 == c2 && std::memcmp(a.out.tag, b.out.tag, 16) == 0, "fused seal");
      std::memset(&b, 0, sizeof(b));
      std::memcpy(b.in.key, key.data(), 32);
      std::memcpy(b.in.nonce, nonce.data(), 12);
      Secret(b.in.key, 32);
      std::vector<uint8_t> p(len);
      chacha20_poly1305_open(p.data(), c1.data(), len, msg.data(), 13, &b);
      Public(p.data(), len);
      Public(&b, sizeof(b));
      Check(std::memcmp(p.data(), msg.data(), len) == 0 &&
                std::memcmp(a.out.tag, b.out.tag, 16) == 0,
            "fused open");
    }
  }
  kryptal_cpu_amd_family19h = family19h;

  // The streaming cipher with AVX2 off, encrypting in whole four-block steps: each update's
  // last step waits for the next update's rounds to hash it.
  OPENSSL_ia32cap_P[2] &= ~0x20u;
  std::vector<uint8_t> streamed(1500), sealed(1500 + 16);
  uint8_t tag[16];
  size_t sealed_len = 0;
  EVP_AEAD_CTX aead;
  Check(EVP_AEAD_CTX_init(&aead, EVP_aead_chacha20_poly1305(), key.data(), 32, 16, nullptr) &&
            EVP_AEAD_CTX_seal(&aead, sealed.data(), &sealed_len, sealed.size(), nonce.data(), 12,
                              msg.data(), 1500, msg.data(), 13),
        "seal for the stream");
  EVP_AEAD_CTX_cleanup(&aead);
  auto secret_key = key;
  Secret(secret_key.data(), 32);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = ctx != nullptr &&
            EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, secret_key.data(),
                               nonce.data()) &&
            EVP_EncryptUpdate(ctx, nullptr, &n, msg.data(), 13);
  size_t at = 0;
  for (size_t piece : {256, 512, 256, 100, 376}) {
    ok = ok && EVP_EncryptUpdate(ctx, streamed.data() + at, &n, msg.data() + at, (int)piece);
    at += piece;
  }
  ok = ok && EVP_EncryptFinal_ex(ctx, nullptr, &n) &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  Public(streamed.data(), streamed.size());
  Public(tag, sizeof(tag));
  Check(ok && std::memcmp(streamed.data(), sealed.data(), 1500) == 0 &&
            std::memcmp(tag, sealed.data() + 1500, 16) == 0,
        "stream");
  std::memcpy(OPENSSL_ia32cap_P, saved, sizeof(saved));
}

// The streaming cipher under a secret key, in updates that take each way of hashing: the
// first hashing its own last step, then held cipher text of pairs and of whole steps, text held
// of another length, and a partial pair.
void StreamingCipher(std::mt19937 &rng) {
  auto key = Random(32, rng);
  const auto nonce = Random(12, rng);
  const auto msg = Random(3700, rng);
  const size_t pieces[] = {1024, 256, 256, 1024, 1024, 116};
  std::vector<uint8_t> want, got;
  for (int secret = 0; secret < 2; secret++) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (secret) Secret(key.data(), key.size());
    std::vector<uint8_t> out(msg.size() + 16);
    int n = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) &&
              EVP_EncryptUpdate(ctx, nullptr, &n, msg.data(), 13);
    size_t off = 0;
    for (size_t piece : pieces) {
      ok = ok && EVP_EncryptUpdate(ctx, out.data() + off, &n, msg.data() + off, (int)piece);
      off += piece;
    }
    ok = ok && EVP_EncryptFinal_ex(ctx, nullptr, &n) &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 16, out.data() + off) == 1;
    EVP_CIPHER_CTX_free(ctx);
    Public(key.data(), key.size());
    Public(out.data(), out.size());
    Check(ok, "streaming cipher");
    (secret ? got : want) = out;
  }
  Check(want == got, "streaming cipher output");
}

void Curve(std::mt19937 &rng) {
  const auto scalar = Random(32, rng);
  const auto point = Random(32, rng);
  uint8_t want[32], got[32];
  x25519_scalar_mult_generic_nohw(want, scalar.data(), point.data());
  auto s = scalar;
  Secret(s.data(), 32);
  x25519_scalar_mult_generic_nohw(got, s.data(), point.data());
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "ladder");

  x25519_public_from_private_nohw(want, scalar.data());
  s = scalar;
  Secret(s.data(), 32);
  x25519_public_from_private_nohw(got, s.data());
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "x25519 fixed base");

  auto a = scalar;
  a[31] &= 0x7f;
  ge_p3 h1, h2;
  x25519_ge_scalarmult_base(&h1, a.data());
  Secret(a.data(), 32);
  x25519_ge_scalarmult_base(&h2, a.data());
  Public(&h2, sizeof(h2));
  uint8_t e1[32], e2[32];
  ge_p2 q1 = {h1.X, h1.Y, h1.Z}, q2 = {h2.X, h2.Y, h2.Z};
  x25519_ge_tobytes(e1, &q1);
  x25519_ge_tobytes(e2, &q2);
  Check(std::memcmp(e1, e2, 32) == 0, "edwards fixed base");

  // Ed25519 key derivation and signing from a secret seed.
  const auto seed = Random(32, rng);
  const auto msg = Random(77, rng);
  uint8_t pub[32], priv[64], sig[64], pub2[32], priv2[64], sig2[64];
  ED25519_keypair_from_seed(pub, priv, seed.data());
  ED25519_sign(sig, msg.data(), msg.size(), priv);
  auto ss = seed;
  Secret(ss.data(), 32);
  ED25519_keypair_from_seed(pub2, priv2, ss.data());
  Public(pub2, 32);
  Check(std::memcmp(pub, pub2, 32) == 0, "ed25519 key");
  Secret(priv2, 32);
  ED25519_sign(sig2, msg.data(), msg.size(), priv2);
  Public(sig2, 64);
  Check(std::memcmp(sig, sig2, 64) == 0, "ed25519 sign");
  const uint8_t ctx[3] = {1, 2, 3};
  ED25519ph_sign(sig, msg.data(), msg.size(), priv, ctx, 3);
  Secret(priv2, 32);
  ED25519ph_sign(sig2, msg.data(), msg.size(), priv2, ctx, 3);
  Public(sig2, 64);
  Check(std::memcmp(sig, sig2, 64) == 0, "ed25519ph sign");
}

// Verification in the portable form is variable time: a secret S must be reported.
void Control(std::mt19937 &rng) {
  const auto seed = Random(32, rng);
  uint8_t pub[32], priv[64], sig[64], R[32];
  ED25519_keypair_from_seed(pub, priv, seed.data());
  const uint8_t msg[5] = {1, 2, 3, 4, 5};
  ED25519_sign(sig, msg, 5, priv);
  uint8_t S[32];
  std::memcpy(S, sig + 32, 32);
  Secret(S, 32);
  ed25519_verify_nohw(R, pub, sig, S, msg, 5, nullptr, 0);
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937 rng(72);
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    Control(rng);
    return 0;
  }
  for (int i = 0; i < 2; i++) {
    Symmetric(rng);
    StreamingCipher(rng);
    Curve(rng);
  }
  if (g_failures != 0) return 2;
  std::printf("CONSTTIME OK\n");
  return 0;
}
