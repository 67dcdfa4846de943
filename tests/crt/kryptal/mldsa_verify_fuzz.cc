// libFuzzer target for ML-DSA verification, the parser of outside signatures and public keys.
// The first byte picks the set (0-2) and whether the rest is a signature (bit 7 clear) or
// bytes XORed into the public key (bit 7 set); the key is generated from 32 zero bytes and
// the message is "fuzz" with an empty context. A signature that verifies must be the one the
// key makes: any verifying signature must also verify through the message representative.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fipsmodule/ml_dsa/internal.h"

namespace {

struct Set {
  const mldsa_params *p;
  int (*keypair_internal)(uint8_t *, uint8_t *, const uint8_t *);
  int (*verify)(const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *, size_t,
                const uint8_t *, size_t);
  int (*extmu_verify)(const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *,
                      size_t);
};

const Set kSets[] = {
    {&mldsa44_params, ml_dsa_44_keypair_internal, ml_dsa_44_verify, ml_dsa_extmu_44_verify},
    {&mldsa65_params, ml_dsa_65_keypair_internal, ml_dsa_65_verify, ml_dsa_extmu_65_verify},
    {&mldsa87_params, ml_dsa_87_keypair_internal, ml_dsa_87_verify, ml_dsa_extmu_87_verify},
};

const uint8_t kMessage[4] = {'f', 'u', 'z', 'z'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const Set &s = kSets[(data[0] & 0x7f) % 3];
  const bool mutate_key = (data[0] & 0x80) != 0;
  data++;
  size--;
  std::vector<uint8_t> pk(s.p->public_key_len), sk(s.p->private_key_len), seed(32, 0);
  s.keypair_internal(pk.data(), sk.data(), seed.data());
  std::vector<uint8_t> sig(s.p->signature_len, 0);
  if (mutate_key) {
    for (size_t i = 0; i < size && i < pk.size(); i++) {
      pk[i] ^= data[i];
    }
  } else {
    std::memcpy(sig.data(), data, size < sig.size() ? size : sig.size());
  }
  const int ok = s.verify(pk.data(), pk.size(), sig.data(), sig.size(), kMessage,
                          sizeof(kMessage), nullptr, 0);
  if (ok != 0 && ok != 1) {
    abort();
  }
  if (ok == 1) {
    // The same signature through mu = H(H(pk) || 0 || 0 || M).
    uint8_t tr[64], mu[64];
    const uint8_t prefix[2] = {0, 0};
    mld_H(tr, 64, pk.data(), pk.size(), nullptr, 0, nullptr, 0);
    mld_H(mu, 64, tr, 64, prefix, 2, kMessage, sizeof(kMessage));
    if (s.extmu_verify(pk.data(), pk.size(), sig.data(), sig.size(), mu, 64) != 1) {
      abort();
    }
  }
  return 0;
}
