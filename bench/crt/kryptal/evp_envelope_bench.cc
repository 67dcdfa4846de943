// The key envelope against the direct calls it dispatches to, in the same run: X25519 and P-256
// derivation, Ed25519 and ECDSA P-256 digest-sign and verify, and SubjectPublicKeyInfo parsing.

#include <openssl/bytestring.h>
#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/sha.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Aborts in every build, unlike assert, so calls placed in its argument still run when NDEBUG is
// defined.
void Check(bool ok) {
  if (!ok) {
    abort();
  }
}

// Makes a fresh key through the envelope; the caller owns it. A curve_nid of 0 means the key type
// takes no curve, as for X25519 and Ed25519. The curve has to be set after keygen_init and before
// keygen.
EVP_PKEY *Keygen(int id, int curve_nid) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(id, nullptr);
  EVP_PKEY *key = nullptr;
  Check(ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1);
  if (curve_nid != 0) {
    Check(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, curve_nid) == 1);
  }
  Check(EVP_PKEY_keygen(ctx, &key) == 1);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// The context is created, set up and freed inside the loop, so the figure covers the whole cost of
// one derivation through the envelope, while key generation stays outside.
void Derive(benchmark::State &state, int id, int curve_nid) {
  EVP_PKEY *own = Keygen(id, curve_nid), *peer = Keygen(id, curve_nid);
  // 66 bytes hold even a 521-bit coordinate; the two uses here need 32.
  uint8_t out[66];
  for (auto _ : state) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(own, nullptr);
    // len carries the capacity in and the secret's length out, so it is reset for each derivation.
    size_t len = sizeof(out);
    // The && chain fixes the order: initialise, set the peer, derive. A failing step stops the
    // rest and aborts.
    Check(EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
          EVP_PKEY_derive(ctx, out, &len) == 1);
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_free(own);
  EVP_PKEY_free(peer);
}

void BM_EnvelopeDeriveX25519(benchmark::State &state) { Derive(state, EVP_PKEY_X25519, 0); }
void BM_EnvelopeDeriveP256(benchmark::State &state) {
  Derive(state, EVP_PKEY_EC, NID_X9_62_prime256v1);
}

void BM_DirectX25519(benchmark::State &state) {
  uint8_t pub[32], priv[32], peer_pub[32], peer_priv[32], out[32];
  X25519_keypair(pub, priv);
  X25519_keypair(peer_pub, peer_priv);
  for (auto _ : state) {
    Check(X25519(out, priv, peer_pub) == 1);
    benchmark::DoNotOptimize(out);
  }
}

// The envelope only makes the keys here. key and point are borrowed from own and peer, which
// therefore must outlive the loop, and the lookups are not timed.
void BM_DirectEcdhP256(benchmark::State &state) {
  EVP_PKEY *own = Keygen(EVP_PKEY_EC, NID_X9_62_prime256v1);
  EVP_PKEY *peer = Keygen(EVP_PKEY_EC, NID_X9_62_prime256v1);
  const EC_KEY *key = EVP_PKEY_get0_EC_KEY(own);
  const EC_POINT *point = EC_KEY_get0_public_key(EVP_PKEY_get0_EC_KEY(peer));
  uint8_t out[66];
  for (auto _ : state) {
    size_t len = sizeof(out);
    Check(ECDH_compute_shared_secret(out, &len, point, key) == 1);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_free(own);
  EVP_PKEY_free(peer);
}

// Built on the first call, which each user makes before its loop. Direct and envelope runs share
// it, so both handle the same 256 bytes.
const std::vector<uint8_t> &Message() {
  static const std::vector<uint8_t> msg(256, 0x61);
  return msg;
}

// md is null for Ed25519, which does its own hashing, and SHA-256 for ECDSA. The caller keeps
// ownership of key.
void DigestSignVerify(benchmark::State &state, EVP_PKEY *key, const EVP_MD *md, bool verify) {
  const auto &msg = Message();
  // Large enough for a 64-byte Ed25519 signature and for a DER-encoded P-256 one of at most 72
  // bytes.
  uint8_t sig[160];
  size_t sig_len = sizeof(sig);
  {
    // This signature is what the verify loop checks; in signing mode it is merely overwritten.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    Check(EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
          EVP_DigestSign(ctx, sig, &sig_len, msg.data(), msg.size()) == 1);
    EVP_MD_CTX_free(ctx);
  }
  for (auto _ : state) {
    // A new context per pass charges its allocation, initialisation and release to the envelope,
    // which is the overhead being compared with the direct calls.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (verify) {
      Check(EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig, sig_len, msg.data(), msg.size()) == 1);
    } else {
      // DER lengths vary between signatures, so the full capacity is offered each time. Carrying
      // over a 70-byte result would leave too little room for a following one of 72.
      size_t len = sizeof(sig);
      Check(EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, sig, &len, msg.data(), msg.size()) == 1);
    }
    EVP_MD_CTX_free(ctx);
  }
}

void BM_EnvelopeSignEd25519(benchmark::State &state) {
  EVP_PKEY *key = Keygen(EVP_PKEY_ED25519, 0);
  DigestSignVerify(state, key, nullptr, false);
  EVP_PKEY_free(key);
}
void BM_EnvelopeVerifyEd25519(benchmark::State &state) {
  EVP_PKEY *key = Keygen(EVP_PKEY_ED25519, 0);
  DigestSignVerify(state, key, nullptr, true);
  EVP_PKEY_free(key);
}
void BM_EnvelopeSignEcdsaP256(benchmark::State &state) {
  EVP_PKEY *key = Keygen(EVP_PKEY_EC, NID_X9_62_prime256v1);
  DigestSignVerify(state, key, EVP_sha256(), false);
  EVP_PKEY_free(key);
}
void BM_EnvelopeVerifyEcdsaP256(benchmark::State &state) {
  EVP_PKEY *key = Keygen(EVP_PKEY_EC, NID_X9_62_prime256v1);
  DigestSignVerify(state, key, EVP_sha256(), true);
  EVP_PKEY_free(key);
}

// Signs once before the loop in both modes, so that verification has a valid signature to work on.
void BM_DirectEd25519(benchmark::State &state, bool verify) {
  uint8_t pub[32], priv[64], sig[64];
  ED25519_keypair(pub, priv);
  const auto &msg = Message();
  Check(ED25519_sign(sig, msg.data(), msg.size(), priv) == 1);
  for (auto _ : state) {
    if (verify) {
      Check(ED25519_verify(msg.data(), msg.size(), sig, pub) == 1);
    } else {
      Check(ED25519_sign(sig, msg.data(), msg.size(), priv) == 1);
    }
  }
}
void BM_DirectSignEd25519(benchmark::State &state) { BM_DirectEd25519(state, false); }
void BM_DirectVerifyEd25519(benchmark::State &state) { BM_DirectEd25519(state, true); }

void BM_DirectEcdsaP256(benchmark::State &state, bool verify) {
  EVP_PKEY *key = Keygen(EVP_PKEY_EC, NID_X9_62_prime256v1);
  const EC_KEY *ec = EVP_PKEY_get0_EC_KEY(key);
  const auto &msg = Message();
  uint8_t digest[32], sig[80];
  unsigned sig_len = 0;
  // Hashed here for the first signature, then again in each pass: the envelope is given the
  // message rather than a digest, so the direct side must pay for SHA-256 too.
  SHA256(msg.data(), msg.size(), digest);
  Check(ECDSA_sign(0, digest, sizeof(digest), sig, &sig_len, ec) == 1);
  for (auto _ : state) {
    SHA256(msg.data(), msg.size(), digest);
    if (verify) {
      Check(ECDSA_verify(0, digest, sizeof(digest), sig, sig_len, ec) == 1);
    } else {
      // sig_len is only an output of ECDSA_sign, so unlike the envelope's length it needs no
      // reset.
      Check(ECDSA_sign(0, digest, sizeof(digest), sig, &sig_len, ec) == 1);
    }
  }
  EVP_PKEY_free(key);
}
void BM_DirectSignEcdsaP256(benchmark::State &state) { BM_DirectEcdsaP256(state, false); }
void BM_DirectVerifyEcdsaP256(benchmark::State &state) { BM_DirectEcdsaP256(state, true); }

void BM_ParseSpkiP256(benchmark::State &state) {
  EVP_PKEY *key = Keygen(EVP_PKEY_EC, NID_X9_62_prime256v1);
  CBB cbb;
  uint8_t *der = nullptr;
  size_t der_len = 0;
  // The CBB starts empty and grows as needed. CBB_finish hands its buffer to der, which is
  // released with OPENSSL_free after the loop.
  Check(CBB_init(&cbb, 0) && EVP_marshal_public_key(&cbb, key) &&
        CBB_finish(&cbb, &der, &der_len));
  for (auto _ : state) {
    CBS cbs;
    // Parsing advances the CBS, so each pass starts a new one over the same bytes; it only points
    // into der and owns nothing.
    CBS_init(&cbs, der, der_len);
    EVP_PKEY *parsed = EVP_parse_public_key(&cbs);
    Check(parsed != nullptr);
    EVP_PKEY_free(parsed);
  }
  OPENSSL_free(der);
  EVP_PKEY_free(key);
}

}  // namespace

// Each direct call is registered just before its envelope counterpart, so the two rows to compare
// are printed together. Parsing comes last and has no direct partner.
BENCHMARK(BM_DirectX25519);
BENCHMARK(BM_EnvelopeDeriveX25519);
BENCHMARK(BM_DirectEcdhP256);
BENCHMARK(BM_EnvelopeDeriveP256);
BENCHMARK(BM_DirectSignEd25519);
BENCHMARK(BM_EnvelopeSignEd25519);
BENCHMARK(BM_DirectVerifyEd25519);
BENCHMARK(BM_EnvelopeVerifyEd25519);
BENCHMARK(BM_DirectSignEcdsaP256);
BENCHMARK(BM_EnvelopeSignEcdsaP256);
BENCHMARK(BM_DirectVerifyEcdsaP256);
BENCHMARK(BM_EnvelopeVerifyEcdsaP256);
BENCHMARK(BM_ParseSpkiP256);

BENCHMARK_MAIN();
