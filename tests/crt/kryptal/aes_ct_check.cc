// Runs the AES-NI kernels, then the vector-permutation AES (AES-NI masked off), on keys,
// plaintexts and ciphertexts that valgrind's memcheck is told are undefined: a branch or a
// memory index that depends on them is reported as a use of an uninitialised value. Covered:
// both key set-ups, single blocks, CTR, CBC and XTS blocks (beside the bitsliced XTS batches)
// over every tail length of the multi-block loops, and padded CBC decryption through the
// cipher context up to the held block. Outputs are marked defined before they are compared
// with the bitsliced code's. With the argument "control" it branches on a secret, which must
// be reported.

#include <cstdio>
#include <cstring>
#include <vector>

#include <valgrind/memcheck.h>

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/crypto.h>

#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/xts.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char *what, unsigned bits, size_t blocks) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s, %u-bit key, %zu blocks\n", what, bits, blocks);
    g_failures++;
  }
}

void Secret(void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    v[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 3));
  }
  return v;
}

void Kernels(unsigned bits) {
  auto key = Bytes(bits / 8, 0x31);
  const uint8_t iv[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                          0x78, 0x69, 0x5a, 0x4b, 0xff, 0xff, 0xff, 0xfe};
  AES_KEY ref_enc, ref_dec;
  aes_nohw_set_encrypt_key(key.data(), bits, &ref_enc);
  aes_nohw_set_decrypt_key(key.data(), bits, &ref_dec);
  for (size_t blocks = 1; blocks <= 13; blocks++) {
    auto in = Bytes(16 * blocks, static_cast<uint8_t>(blocks));
    std::vector<uint8_t> want(in.size()), got(in.size());
    AES_KEY enc, dec;
    Secret(key.data(), key.size());
    vpaes_set_encrypt_key(key.data(), bits, &enc);
    vpaes_set_decrypt_key(key.data(), bits, &dec);
    Public(key.data(), key.size());

    aes_nohw_ctr32_encrypt_blocks(in.data(), want.data(), blocks, &ref_enc, iv);
    Secret(in.data(), in.size());
    vpaes_ctr32_encrypt_blocks(in.data(), got.data(), blocks, &enc, iv);
    Public(got.data(), got.size());
    Check(want == got, "ctr32", bits, blocks);

    for (int encrypt : {1, 0}) {
      uint8_t ref_iv[16], our_iv[16];
      std::memcpy(ref_iv, iv, 16);
      std::memcpy(our_iv, iv, 16);
      Public(in.data(), in.size());
      aes_nohw_cbc_encrypt(in.data(), want.data(), in.size(), encrypt ? &ref_enc : &ref_dec,
                           ref_iv, encrypt);
      Secret(in.data(), in.size());
      vpaes_cbc_encrypt(in.data(), got.data(), in.size(), encrypt ? &enc : &dec, our_iv,
                        encrypt);
      Public(got.data(), got.size());
      Public(our_iv, sizeof(our_iv));
      Check(want == got && std::memcmp(ref_iv, our_iv, 16) == 0,
            encrypt ? "cbc encrypt" : "cbc decrypt", bits, blocks);
    }

    // XTS blocks with a secret tweak: the vector-permutation kernels against the bitsliced
    // batches, whose own secrets are checked here too.
    for (int encrypt : {1, 0}) {
      uint8_t ref_t[16], our_t[16];
      for (int i = 0; i < 16; i++) ref_t[i] = our_t[i] = static_cast<uint8_t>(iv[i] ^ 0x5c);
      Secret(in.data(), in.size());
      Secret(ref_t, 16);
      (encrypt ? aes_nohw_xts_encrypt_blocks : aes_nohw_xts_decrypt_blocks)(
          in.data(), want.data(), blocks, encrypt ? &ref_enc : &ref_dec, ref_t);
      Secret(our_t, 16);
      (encrypt ? vpaes_xts_encrypt_blocks : vpaes_xts_decrypt_blocks)(
          in.data(), got.data(), blocks, encrypt ? &enc : &dec, our_t);
      Public(want.data(), want.size());
      Public(got.data(), got.size());
      Public(ref_t, 16);
      Public(our_t, 16);
      Check(want == got && std::memcmp(ref_t, our_t, 16) == 0,
            encrypt ? "xts encrypt" : "xts decrypt", bits, blocks);
    }

    Public(in.data(), in.size());
    if (blocks >= 2) {
      aes_nohw_encrypt(in.data(), want.data(), &ref_enc);
      aes_nohw_decrypt(in.data(), want.data() + 16, &ref_dec);
      Secret(in.data(), 16);
      vpaes_encrypt(in.data(), got.data(), &enc);
      vpaes_decrypt(in.data(), got.data() + 16, &dec);
      Public(got.data(), 32);
      Public(in.data(), 16);
      Check(std::memcmp(want.data(), got.data(), 32) == 0, "single block", bits, blocks);
    }
  }
}

// Padded decryption holds the last block of each whole-block update back; the padding
// check itself is in the final call, whose verdict is a branch by design.
void PaddedUpdates() {
  auto key = Bytes(16, 0x52);
  const uint8_t iv[16] = {1, 2, 3};
  for (size_t len : {16, 32, 48, 272, 512}) {
    auto ct = Bytes(len, static_cast<uint8_t>(len));
    std::vector<uint8_t> want(len), got(len);
    int n_want = 0, n_got = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, want.data(), &n_want, ct.data(), static_cast<int>(len));
    Secret(key.data(), key.size());
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
    Public(key.data(), key.size());
    Secret(ct.data(), ct.size());
    EVP_DecryptUpdate(ctx, got.data(), &n_got, ct.data(), static_cast<int>(len));
    Public(got.data(), got.size());
    Public(ct.data(), ct.size());
    Check(n_got == static_cast<int>(len) - 16 &&
              std::memcmp(want.data(), got.data(), len - 16) == 0,
          "padded update", 128, len / 16);
    EVP_CIPHER_CTX_free(ctx);
  }
}

// The AES-NI kernels (the processor's rounds have no data-dependent timing; what is checked
// is the code around them) on a secret key and secret data: the counter kernel's short forms
// and tails, CBC decryption with its last block kept apart or in place, and XTS units of every
// whole-block count the short and the eight-block forms take, with a stolen tail too. Under
// valgrind the processor shows no VAES, so the 256-bit forms are not among them.
void HwKernels(unsigned bits) {
  auto key = Bytes(bits / 8, 0x44);
  auto key2 = Bytes(bits / 8, 0x91);
  const uint8_t iv[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                          0x87, 0x96, 0xa5, 0xb4, 0xff, 0xff, 0xff, 0xfd};
  AES_KEY ref_enc, ref_dec, ref_tweak;
  aes_nohw_set_encrypt_key(key.data(), bits, &ref_enc);
  aes_nohw_set_decrypt_key(key.data(), bits, &ref_dec);
  aes_nohw_set_encrypt_key(key2.data(), bits, &ref_tweak);
  AES_KEY enc, dec, tweak;
  Secret(key.data(), key.size());
  Secret(key2.data(), key2.size());
  aes_hw_set_encrypt_key(key.data(), static_cast<int>(bits), &enc);
  aes_hw_set_decrypt_key(key.data(), static_cast<int>(bits), &dec);
  aes_hw_set_encrypt_key(key2.data(), static_cast<int>(bits), &tweak);
  Public(key.data(), key.size());
  Public(key2.data(), key2.size());
  for (size_t blocks = 1; blocks <= 34; blocks++) {
    auto in = Bytes(16 * blocks + 15, static_cast<uint8_t>(blocks + bits));
    const size_t len = 16 * blocks;
    std::vector<uint8_t> want(in.size()), got(in.size());

    if (blocks <= 20) {
      aes_nohw_ctr32_encrypt_blocks(in.data(), want.data(), blocks, &ref_enc, iv);
      Secret(in.data(), in.size());
      aes_hw_ctr32_encrypt_blocks(in.data(), got.data(), blocks, &enc, iv);
      Public(got.data(), got.size());
      Check(std::memcmp(want.data(), got.data(), len) == 0, "aes-ni ctr32", bits, blocks);

      uint8_t ref_iv[16], our_iv[16], held[16];
      std::memcpy(ref_iv, iv, 16);
      Public(in.data(), in.size());
      aes_nohw_cbc_encrypt(in.data(), want.data(), len, &ref_dec, ref_iv, 0);
      std::memcpy(our_iv, iv, 16);
      Secret(in.data(), in.size());
      aes_hw_cbc_decrypt_held(in.data(), got.data(), held, blocks, &dec, our_iv);
      Public(got.data(), got.size());
      Public(held, 16);
      Public(our_iv, 16);
      Check(std::memcmp(want.data(), got.data(), len - 16) == 0 &&
                std::memcmp(want.data() + len - 16, held, 16) == 0 &&
                std::memcmp(ref_iv, our_iv, 16) == 0,
            "aes-ni cbc decrypt, last block held", bits, blocks);
      std::vector<uint8_t> buf(in.begin(), in.begin() + static_cast<long>(len));
      std::memcpy(our_iv, iv, 16);
      Secret(buf.data(), buf.size());
      aes_hw_cbc_encrypt(buf.data(), buf.data(), len, &dec, our_iv, 0);
      Public(buf.data(), buf.size());
      Check(std::memcmp(want.data(), buf.data(), len) == 0, "aes-ni cbc decrypt in place", bits,
            blocks);
    }

    for (size_t r : {size_t{0}, size_t{15}}) {
      for (int encrypt : {1, 0}) {
        Public(in.data(), in.size());
        xts128_keys keys = {encrypt ? &ref_enc : &ref_dec, &ref_tweak,
                            encrypt ? aes_nohw_encrypt_wrapper : aes_nohw_decrypt_wrapper,
                            aes_nohw_encrypt_wrapper};
        CRYPTO_xts128_encrypt(&keys, iv, in.data(), want.data(), len + r, encrypt);
        uint8_t secret_iv[16];
        std::memcpy(secret_iv, iv, 16);
        Secret(in.data(), in.size());
        Secret(secret_iv, 16);
        aes_hw_xts_cipher(in.data(), got.data(), len + r, encrypt ? &enc : &dec, &tweak,
                          secret_iv, encrypt);
        Public(got.data(), got.size());
        Check(std::memcmp(want.data(), got.data(), len + r) == 0,
              encrypt ? "aes-ni xts encrypt" : "aes-ni xts decrypt", bits, blocks);
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    auto key = Bytes(16, 7);
    Secret(key.data(), key.size());
    // A table look-up at a secret index: the kind of access the kernels must not make.
    static const uint8_t kTable[256] = {1, 2, 3};
    volatile uint8_t n = kTable[key[3]];
    std::printf("control %d\n", n);
    return 0;
  }
  if (!(OPENSSL_ia32cap_P[1] & (1u << 9))) {
    std::printf("CONSTTIME SKIPPED: no SSSE3\n");
    return 0;
  }
  const uint32_t saved1 = OPENSSL_ia32cap_P[1];
  if (saved1 & (1u << 25)) {
    for (unsigned bits : {128u, 192u, 256u}) {
      HwKernels(bits);
    }
    // The small XTS-AES-256 units' forms in their SSE encodings, which processors without
    // AVX take.
    OPENSSL_ia32cap_P[1] &= ~(1u << 28);
    HwKernels(256);
    OPENSSL_ia32cap_P[1] = saved1;
    PaddedUpdates();
  } else {
    std::printf("AES-NI kernels not run: no AES-NI\n");
  }
  OPENSSL_ia32cap_P[1] &= ~(1u << 25);  // the vector-permutation kernels, not AES-NI
  // The counter mode's 256-bit kernel where AVX2 is present, then the 128-bit one.
  const uint32_t saved2 = OPENSSL_ia32cap_P[2];
  for (bool avx2 : {true, false}) {
    if (!avx2) OPENSSL_ia32cap_P[2] &= ~(1u << 5);
    for (unsigned bits : {128u, 192u, 256u}) {
      Kernels(bits);
    }
  }
  OPENSSL_ia32cap_P[2] = saved2;
  PaddedUpdates();
  if (g_failures == 0) {
    std::printf("CONSTTIME OK\n");
  }
  return g_failures == 0 ? 0 : 2;
}
