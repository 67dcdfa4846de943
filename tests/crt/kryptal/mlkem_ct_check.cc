// Runs ML-KEM encapsulation and decapsulation with their secrets marked undefined for
// valgrind's memcheck: a branch or a memory index that depends on them is reported as a use of
// an uninitialised value. Outputs are marked defined before they are checked. With the
// argument "control" it branches on a secret byte, which must be reported.

#include <cstdio>
#include <cstring>
#include <vector>

#include <valgrind/memcheck.h>

#include <openssl/crypto.h>
#include <openssl/mlkem.h>

namespace {

int g_failures = 0;

void Check(bool ok, const char *what, int bits) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s (ML-KEM-%d)\n", what, bits);
    g_failures++;
  }
}

struct Set {
  int bits, k;
  size_t pk, sk, ct;
  int (*keypair)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *);
  int (*encaps)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  int (*decaps)(uint8_t *, size_t *, const uint8_t *, const uint8_t *);
};

void Run(const Set &s) {
  std::vector<uint8_t> seed(64), m(32, 0x3C), pk(s.pk), sk(s.sk), ct(s.ct), ss(32), out(32);
  for (size_t i = 0; i < seed.size(); i++) {
    seed[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  size_t pl = s.pk, sl = s.sk, cl = s.ct, kl = 32, ol = 32;
  Check(s.keypair(pk.data(), &pl, sk.data(), &sl, seed.data()) == 0, "keypair", s.bits);

  // Encapsulation with the message secret.
  VALGRIND_MAKE_MEM_UNDEFINED(m.data(), m.size());
  const int enc = s.encaps(ct.data(), &cl, ss.data(), &kl, pk.data(), m.data());
  VALGRIND_MAKE_MEM_DEFINED(ct.data(), ct.size());
  VALGRIND_MAKE_MEM_DEFINED(ss.data(), ss.size());
  Check(enc == 0, "encapsulate", s.bits);

  // Decapsulation of the valid and of a modified ciphertext with s-hat and z secret.
  const size_t shat = 384 * static_cast<size_t>(s.k), z = 768 * static_cast<size_t>(s.k) + 64;
  for (int flip = 0; flip < 2; flip++) {
    std::vector<uint8_t> c = ct;
    c[3] ^= static_cast<uint8_t>(flip);
    VALGRIND_MAKE_MEM_UNDEFINED(sk.data(), shat);
    VALGRIND_MAKE_MEM_UNDEFINED(sk.data() + z, 32);
    const int dec = s.decaps(out.data(), &ol, c.data(), sk.data());
    VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
    VALGRIND_MAKE_MEM_DEFINED(sk.data(), sk.size());
    Check(dec == 0, "decapsulate", s.bits);
    Check((std::memcmp(out.data(), ss.data(), 32) == 0) == (flip == 0), "shared secret", s.bits);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    // A branch on the first byte of s-hat of a real key.
    std::vector<uint8_t> seed(64, 9), pk(MLKEM768_PUBLIC_KEY_BYTES), sk(MLKEM768_SECRET_KEY_BYTES);
    size_t pl = pk.size(), sl = sk.size();
    ml_kem_768_keypair_deterministic(pk.data(), &pl, sk.data(), &sl, seed.data());
    VALGRIND_MAKE_MEM_UNDEFINED(sk.data(), 384 * 3);
    volatile uint8_t *shat = sk.data();
    if (shat[0] & 1) {
      std::printf("odd\n");
    }
    return 0;
  }
  const bool kernels = (OPENSSL_ia32cap_P[2] & 0x120u) == 0x120u;
  std::printf("ML-KEM kernels %s\n", kernels ? "on" : "off");
  const Set sets[] = {
      {512, 2, MLKEM512_PUBLIC_KEY_BYTES, MLKEM512_SECRET_KEY_BYTES, MLKEM512_CIPHERTEXT_BYTES,
       ml_kem_512_keypair_deterministic, ml_kem_512_encapsulate_deterministic,
       ml_kem_512_decapsulate},
      {768, 3, MLKEM768_PUBLIC_KEY_BYTES, MLKEM768_SECRET_KEY_BYTES, MLKEM768_CIPHERTEXT_BYTES,
       ml_kem_768_keypair_deterministic, ml_kem_768_encapsulate_deterministic,
       ml_kem_768_decapsulate},
      {1024, 4, MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES,
       MLKEM1024_CIPHERTEXT_BYTES, ml_kem_1024_keypair_deterministic,
       ml_kem_1024_encapsulate_deterministic, ml_kem_1024_decapsulate},
  };
  for (const auto &s : sets) {
    Run(s);
  }
  std::printf("ML-KEM constant-time run done\n");
  return g_failures == 0 ? 0 : 1;
}
