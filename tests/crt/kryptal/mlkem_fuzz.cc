// libFuzzer target for ML-KEM's handling of outside bytes: encapsulation keys (the modulus
// check, then encapsulation with whatever passes) and ciphertexts and decapsulation keys of
// any content. The first byte picks the set and the path (kernels or portable); the rest fills
// the key and the ciphertext. Decapsulation keys get their stored hash fixed up so that any
// s-hat, including 12-bit values the modulus check would refuse in a public key, reaches the
// decryption arithmetic. Whatever is accepted must round-trip or reject consistently.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/mlkem.h>
#include <openssl/sha3.h>

namespace {

void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

struct Set {
  int k;
  size_t pk, sk, ct;
  int (*encaps)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  int (*decaps)(uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  int (*check_pk)(const uint8_t *, size_t);
  int (*check_sk)(const uint8_t *, size_t);
};

const Set kSets[] = {
    {2, MLKEM512_PUBLIC_KEY_BYTES, MLKEM512_SECRET_KEY_BYTES, MLKEM512_CIPHERTEXT_BYTES,
     ml_kem_512_encapsulate_deterministic, ml_kem_512_decapsulate, ml_kem_512_check_pk,
     ml_kem_512_check_sk},
    {3, MLKEM768_PUBLIC_KEY_BYTES, MLKEM768_SECRET_KEY_BYTES, MLKEM768_CIPHERTEXT_BYTES,
     ml_kem_768_encapsulate_deterministic, ml_kem_768_decapsulate, ml_kem_768_check_pk,
     ml_kem_768_check_sk},
    {4, MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES, MLKEM1024_CIPHERTEXT_BYTES,
     ml_kem_1024_encapsulate_deterministic, ml_kem_1024_decapsulate, ml_kem_1024_check_pk,
     ml_kem_1024_check_sk},
};

// Repeats the input to fill |len| bytes (zeros for an empty input).
std::vector<uint8_t> Fill(const uint8_t *data, size_t size, size_t len, size_t skip) {
  std::vector<uint8_t> out(len, 0);
  for (size_t i = 0; size > 0 && i < len; i++) {
    out[i] = data[(i + skip) % size];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const Set &s = kSets[data[0] % 3];
  uint32_t saved[4];
  std::memcpy(saved, OPENSSL_ia32cap_P, sizeof(saved));
  if (data[0] & 0x80) {
    OPENSSL_ia32cap_P[2] &= ~((1u << 5) | (1u << 8));
  }
  data++, size--;

  // An encapsulation key of any content: refused by the check exactly when encapsulation
  // refuses it, and an accepted one encapsulates to a ciphertext of the right size.
  std::vector<uint8_t> pk = Fill(data, size, s.pk, 0), ct(s.ct), ss(32), m(32, 0x5C);
  size_t cl = s.ct, kl = 32;
  const int pk_bad = s.check_pk(pk.data(), pk.size());
  const int enc = s.encaps(ct.data(), &cl, ss.data(), &kl, pk.data(), m.data());
  Require(pk_bad == enc);
  Require(enc != 0 || (cl == s.ct && kl == 32));

  // A decapsulation key of any content with a consistent hash: decapsulation of any
  // ciphertext succeeds and is deterministic.
  std::vector<uint8_t> sk = Fill(data, size, s.sk, 7), c = Fill(data, size, s.ct, 3);
  const size_t off = 384 * static_cast<size_t>(s.k);
  SHA3_256(sk.data() + off, s.pk, sk.data() + off + s.pk);
  Require(s.check_sk(sk.data(), sk.size()) == 0);
  uint8_t out1[32], out2[32];
  size_t l1 = 32, l2 = 32;
  Require(s.decaps(out1, &l1, c.data(), sk.data()) == 0 && l1 == 32);
  Require(s.decaps(out2, &l2, c.data(), sk.data()) == 0 && std::memcmp(out1, out2, 32) == 0);
  // Without the fix-up a changed hash byte is refused.
  sk[off + s.pk] ^= 1;
  Require(s.check_sk(sk.data(), sk.size()) == 1);
  Require(s.decaps(out1, &l1, c.data(), sk.data()) == 1);

  std::memcpy(OPENSSL_ia32cap_P, saved, sizeof(saved));
  return 0;
}
