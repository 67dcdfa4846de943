/* Known-answer self-tests: each approved algorithm runs on fixed inputs and its output is
 * compared with a fixed expected value (kat_vectors.h, written by make_kat_vectors.py from
 * outside implementations). The battery never aborts: a failure is written to standard error
 * and the entry point answers 0. */
#include <stdio.h>
#include <string.h>

#include <openssl/aead.h>
#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ctrdrbg.h>
#include <openssl/curve25519.h>
#include <openssl/dh.h>
#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hkdf.h>
#include <openssl/kdf.h>
#include <openssl/mem.h>
#include <openssl/mlkem.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "../fipsmodule/ecdsa/internal.h"
#include "../fipsmodule/ml_dsa/internal.h"
#include "../fipsmodule/tls/internal.h"
#include "internal.h"
#include "kat_vectors.h"

/* The test seam: the name of one check whose expected value is corrupted, or NULL. */
static const char *g_corrupt_name = NULL;
/* Updated with atomic operations because several threads may run checks at once. Relaxed order is
   enough, as the number guards no other data. */
static size_t g_checks_run = 0;

/* Keeps the pointer and not a copy, so |name| must stay valid while checks can run. The count
   restarts as well, so a test can set a name, run the battery and then read how many checks were
   reached. */
void kryptal_self_test_corrupt_for_testing(const char *name) {
  g_corrupt_name = name;
  __atomic_store_n(&g_checks_run, 0, __ATOMIC_RELAXED);
}

size_t kryptal_self_test_checks_run_for_testing(void) {
  return __atomic_load_n(&g_checks_run, __ATOMIC_RELAXED);
}

/* Room for (5120 - 1) / 2 = 2559 bytes, that is 5118 digits and the terminator. The tail of a
   longer value is compared by check_test but not printed. */
#define HEX_TEXT_SIZE 5120

static void hexdump(char out[HEX_TEXT_SIZE], const uint8_t *in, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  size_t max = (HEX_TEXT_SIZE - 1) / 2;
  if (len > max) {
    len = max;
  }
  for (size_t i = 0; i < len; i++) {
    /* The high half comes first: 0xa7 gives digit 10, 'a', from the shift and digit 7, '7', from
       the mask. */
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 15];
  }
  out[2 * len] = '\0';
}

/* Counts the check, compares, and builds a report on a mismatch. Callers size |len| by the
   expected array, so |actual| must have at least that many readable bytes. */
int check_test(const void *expected, const void *actual, size_t len, const char *name) {
  const uint8_t *want = expected;
  uint8_t *corrupted = NULL;
  __atomic_fetch_add(&g_checks_run, 1, __ATOMIC_RELAXED);
  /* The flip is made in a copy, because the expected values are constants shared by later runs.
     Names are matched in full, and a name used for two checks affects both. If the copy cannot be
     allocated, the check runs with the true value. */
  if (g_corrupt_name != NULL && strcmp(g_corrupt_name, name) == 0 && len > 0) {
    corrupted = OPENSSL_malloc(len);
    if (corrupted != NULL) {
      memcpy(corrupted, expected, len);
      corrupted[0] ^= 1;
      want = corrupted;
    }
  }
  int ok = CRYPTO_memcmp(want, actual, len) == 0;
  if (!ok) {
    /* Heap buffers: the battery may run on several threads at once. */
    const size_t message_size = 2 * HEX_TEXT_SIZE + strlen(name) + 64;
    /* The fixed text of the message takes 35 characters and the terminator one more, within the 64
       bytes allowed in message_size besides the name and the two hexadecimal texts. */
    char *expected_hex = OPENSSL_malloc(HEX_TEXT_SIZE);
    char *actual_hex = OPENSSL_malloc(HEX_TEXT_SIZE);
    char *message = OPENSSL_malloc(message_size);
    /* When memory runs out the failure is still reported, by name alone, and |ok| stays 0. Freeing
       all three buffers below is fine, since OPENSSL_free accepts null. */
    if (expected_hex == NULL || actual_hex == NULL || message == NULL) {
      KRYPTAL_FIPS_failure(name);
    } else {
      hexdump(expected_hex, want, len);
      hexdump(actual_hex, actual, len);
      snprintf(message, message_size, "%s failed.\nExpected:   %s\nCalculated: %s\n", name,
               expected_hex, actual_hex);
      KRYPTAL_FIPS_failure(message);
    }
    OPENSSL_free(expected_hex);
    OPENSSL_free(actual_hex);
    OPENSSL_free(message);
  }
  OPENSSL_free(corrupted);
  return ok;
}

/* For steps that fail before there is a value to compare. It writes directly to standard error,
   does not touch the check counter and leaves it to the caller to return 0. */
static void fail_line(const char *text) {
  fputs(text, stderr);
  fflush(stderr);
}

/* Runs the symmetric ciphers, hashes, random generator and key derivation functions one after
   another, reusing |out| for each result. The first failure jumps to the cleanup with |ret| still
   0, so later checks do not run. */
static int fast_group(void) {
  int ret = 0;
  EVP_AEAD_CTX aead_ctx;
  /* Has to precede the first goto, because the cleanup at out runs even when the context was never
     initialised. */
  EVP_AEAD_CTX_zero(&aead_ctx);
  uint8_t out[256];
  size_t out_len;

  AES_KEY aes_key;
  if (AES_set_encrypt_key(kAESKey, 128, &aes_key) != 0) {
    fail_line("AES_set_encrypt_key failed.\n");
    goto out;
  }
  uint8_t iv[16];
  /* AES_cbc_encrypt updates the IV in place while it chains blocks. It therefore works on a copy,
     which is filled again before the decryption below. */
  memcpy(iv, kAESIV, sizeof(iv));
  AES_cbc_encrypt(kAESCBCPlaintext, out, sizeof(kAESCBCPlaintext), &aes_key, iv, AES_ENCRYPT);
  if (!check_test(kAESCBCCiphertext, out, sizeof(kAESCBCCiphertext), "AES-CBC-encrypt KAT")) {
    goto out;
  }
  /* CBC decryption needs the inverse key schedule, so the same key is expanded again into
     |aes_key|. */
  if (AES_set_decrypt_key(kAESKey, 128, &aes_key) != 0) {
    fail_line("AES_set_decrypt_key failed.\n");
    goto out;
  }
  memcpy(iv, kAESIV, sizeof(iv));
  AES_cbc_encrypt(kAESCBCCiphertext, out, sizeof(kAESCBCCiphertext), &aes_key, iv, AES_DECRYPT);
  if (!check_test(kAESCBCPlaintext, out, sizeof(kAESCBCPlaintext), "AES-CBC-decrypt KAT")) {
    goto out;
  }

  /* The 0 selects the default tag length, which for AES-GCM is 16 bytes. Sealing appends the tag
     to the ciphertext, so the comparison with kAESGCMSealed covers both. */
  if (!EVP_AEAD_CTX_init(&aead_ctx, EVP_aead_aes_128_gcm(), kAESKey, sizeof(kAESKey), 0, NULL)) {
    fail_line("EVP_AEAD_CTX_init for AES-128-GCM failed.\n");
    goto out;
  }
  if (!EVP_AEAD_CTX_seal(&aead_ctx, out, &out_len, sizeof(out), kAESGCMNonce,
                         sizeof(kAESGCMNonce), kAESGCMPlaintext, sizeof(kAESGCMPlaintext), NULL,
                         0)) {
    fail_line("EVP_AEAD_CTX_seal for AES-128-GCM failed.\n");
    goto out;
  }
  if (!check_test(kAESGCMSealed, out, sizeof(kAESGCMSealed), "AES-GCM-encrypt KAT")) {
    goto out;
  }
  /* Opens a separate fixed input and not the result of the seal above, so an error that cancels
     out between the two directions is still noticed. A bad tag makes the call itself fail, before
     there is any plaintext to compare. */
  if (!EVP_AEAD_CTX_open(&aead_ctx, out, &out_len, sizeof(out), kAESGCMNonce,
                         sizeof(kAESGCMNonce), kAESGCMSealedInput, sizeof(kAESGCMSealedInput),
                         NULL, 0)) {
    KRYPTAL_FIPS_failure("AES-GCM-decrypt KAT failed because EVP_AEAD_CTX_open failed");
    goto out;
  }
  if (!check_test(kAESGCMOpened, out, sizeof(kAESGCMOpened), "AES-GCM-decrypt KAT")) {
    goto out;
  }

  /* Unwrapping runs AES backwards and needs the decryption schedule; the wrap test below expands
     the key for encryption again. The length is tested too, because this mode pads: a 20-byte key
     is padded to 24 bytes and wrapped into 32, and unwrapping must give back 20. */
  if (AES_set_decrypt_key(kAESKey, 128, &aes_key) != 0 ||
      !AES_unwrap_key_padded(&aes_key, out, &out_len, sizeof(out), kAESKWPWrapped,
                             sizeof(kAESKWPWrapped)) ||
      out_len != sizeof(kAESKWPUnwrapped)) {
    KRYPTAL_FIPS_failure("AES-KWP-unwrap KAT failed because AES_unwrap_key_padded failed");
    goto out;
  }
  if (!check_test(kAESKWPUnwrapped, out, sizeof(kAESKWPUnwrapped), "AES-KWP-unwrap")) {
    goto out;
  }
  if (AES_set_encrypt_key(kAESKey, 128, &aes_key) != 0 ||
      !AES_wrap_key_padded(&aes_key, out, &out_len, sizeof(out), kAESKWPPlaintext,
                           sizeof(kAESKWPPlaintext)) ||
      out_len != sizeof(kAESKWPWrapOutput)) {
    KRYPTAL_FIPS_failure("AES-KWP-wrap KAT failed because AES_wrap_key_padded failed");
    goto out;
  }
  if (!check_test(kAESKWPWrapOutput, out, sizeof(kAESKWPWrapOutput), "AES-KWP-wrap")) {
    goto out;
  }

  SHA1(kSHAInput, sizeof(kSHAInput), out);
  if (!check_test(kSHA1Digest, out, sizeof(kSHA1Digest), "SHA-1 KAT")) {
    goto out;
  }
  SHA512(kSHAInput, sizeof(kSHAInput), out);
  if (!check_test(kSHA512Digest, out, sizeof(kSHA512Digest), "SHA-512 KAT")) {
    goto out;
  }
  unsigned md_len;
  if (!EVP_Digest(kSHAInput, sizeof(kSHAInput), out, &md_len, EVP_sha3_256(), NULL) ||
      !check_test(kSHA3_256Digest, out, sizeof(kSHA3_256Digest), "SHA3-256 KAT")) {
    goto out;
  }

  if (!HKDF(out, sizeof(kHKDFOutput), EVP_sha256(), kHKDFSecret, sizeof(kHKDFSecret), kHKDFSalt,
            sizeof(kHKDFSalt), kHKDFInfo, sizeof(kHKDFInfo)) ||
      !check_test(kHKDFOutput, out, sizeof(kHKDFOutput), "HKDF-SHA-256 KAT")) {
    goto out;
  }

  CTR_DRBG_STATE drbg;
  /* The DRBG checks form one sequence: the state left by the first generate call is what the
     reseed works on. Adding, removing or resizing a generate call changes the later expected
     output. */
  if (!CTR_DRBG_init(&drbg, kDRBGEntropy, kDRBGPersonalization, sizeof(kDRBGPersonalization)) ||
      !CTR_DRBG_generate(&drbg, out, sizeof(kDRBGOutput), kDRBGAdditionalData,
                         sizeof(kDRBGAdditionalData))) {
    KRYPTAL_FIPS_failure("CTR-DRBG failed");
    goto out;
  }
  if (!check_test(kDRBGOutput, out, sizeof(kDRBGOutput), "DRBG Generate KAT")) {
    goto out;
  }
  if (!CTR_DRBG_reseed(&drbg, kDRBGReseedEntropy, kDRBGAdditionalData,
                       sizeof(kDRBGAdditionalData)) ||
      !CTR_DRBG_generate(&drbg, out, sizeof(kDRBGReseedOutput), kDRBGAdditionalData,
                         sizeof(kDRBGAdditionalData))) {
    KRYPTAL_FIPS_failure("CTR-DRBG failed");
    goto out;
  }
  if (!check_test(kDRBGReseedOutput, out, sizeof(kDRBGReseedOutput), "DRBG-reseed KAT")) {
    goto out;
  }
  /* Comes after the last use of the generator. The whole structure is compared with zeroes, so a
     single byte of state left behind by CTR_DRBG_clear fails the battery. */
  CTR_DRBG_clear(&drbg);
  CTR_DRBG_STATE zero;
  memset(&zero, 0, sizeof(zero));
  if (!check_test(&zero, &drbg, sizeof(drbg), "DRBG Clear KAT")) {
    goto out;
  }

  /* The label is stored with its terminator; the PRF reads the characters only. */
  if (!CRYPTO_tls1_prf(EVP_sha256(), out, sizeof(kTLSOutput), kTLSSecret, sizeof(kTLSSecret),
                       (const char *)kTLSLabel, sizeof(kTLSLabel) - 1, kTLSSeed1,
                       sizeof(kTLSSeed1), kTLSSeed2, sizeof(kTLSSeed2)) ||
      !check_test(kTLSOutput, out, sizeof(kTLSOutput), "TLS-KDF KAT")) {
    goto out;
  }

  uint8_t prk[EVP_MAX_MD_SIZE];
  size_t prk_len;
  static const uint8_t kEarlyTrafficLabel[] = "c e traffic";
  /* Tests the two TLS 1.3 steps in a chain: the extracted key feeds the label expansion, and an
     error in either shows in the one comparison. The label is 11 characters long, so sizeof gives
     12 and the terminator is subtracted. */
  if (!HKDF_extract(prk, &prk_len, EVP_sha256(), kTLS13Secret, sizeof(kTLS13Secret), kTLS13Salt,
                    sizeof(kTLS13Salt)) ||
      !CRYPTO_tls13_hkdf_expand_label(out, sizeof(kTLS13Output), EVP_sha256(), prk, prk_len,
                                      kEarlyTrafficLabel, sizeof(kEarlyTrafficLabel) - 1,
                                      kTLS13Context, sizeof(kTLS13Context)) ||
      !check_test(kTLS13Output, out, sizeof(kTLS13Output), "TLS13-KDF KAT")) {
    goto out;
  }

  /* The 2 is the iteration count that belongs to kPBKDF2Output; another count gives another
     output. */
  if (!PKCS5_PBKDF2_HMAC((const char *)kPBKDF2Password, sizeof(kPBKDF2Password), kPBKDF2Salt,
                         sizeof(kPBKDF2Salt), 2, EVP_sha256(), sizeof(kPBKDF2Output), out) ||
      !check_test(kPBKDF2Output, out, sizeof(kPBKDF2Output), "PBKDF2 KAT")) {
    goto out;
  }

  if (!SSKDF_digest(out, sizeof(kSSKDFOutput), EVP_sha256(), kSSKDFSecret, sizeof(kSSKDFSecret),
                    kSSKDFInfo, sizeof(kSSKDFInfo))) {
    fail_line("SSKDF_digest failed.\n");
    goto out;
  }
  if (!check_test(kSSKDFOutput, out, sizeof(kSSKDFOutput), "SSKDF_digest KAT")) {
    goto out;
  }

  if (!KBKDF_ctr_hmac(out, sizeof(kKBKDFOutput), EVP_sha256(), kKBKDFKey, sizeof(kKBKDFKey),
                      kKBKDFInfo, sizeof(kKBKDFInfo)) ||
      !check_test(kKBKDFOutput, out, sizeof(kKBKDFOutput), "KBKDF-CTR-HMAC-SHA-256 KAT")) {
    goto out;
  }
  /* The one place where |ret| becomes 1, reached after the last check has passed. */
  ret = 1;

out:
  EVP_AEAD_CTX_cleanup(&aead_ctx);
  return ret;
}

/* Builds the full private key, with factors and CRT values, from the fixed vectors. The caller
   frees it. The numbers are created first and tested together, as BN_free and RSA_free accept
   null. */
static RSA *self_test_rsa_key(void) {
  RSA *rsa = RSA_new();
  BIGNUM *n = BN_bin2bn(kRSAModulus, sizeof(kRSAModulus), NULL);
  BIGNUM *e = BN_bin2bn(kRSAPublicExponent, sizeof(kRSAPublicExponent), NULL);
  BIGNUM *d = BN_bin2bn(kRSAPrivateExponent, sizeof(kRSAPrivateExponent), NULL);
  BIGNUM *p = BN_bin2bn(kRSAPrime1, sizeof(kRSAPrime1), NULL);
  BIGNUM *q = BN_bin2bn(kRSAPrime2, sizeof(kRSAPrime2), NULL);
  BIGNUM *dmp1 = BN_bin2bn(kRSAExponent1, sizeof(kRSAExponent1), NULL);
  BIGNUM *dmq1 = BN_bin2bn(kRSAExponent2, sizeof(kRSAExponent2), NULL);
  BIGNUM *iqmp = BN_bin2bn(kRSACoefficient, sizeof(kRSACoefficient), NULL);
  if (rsa == NULL || n == NULL || e == NULL || d == NULL || p == NULL || q == NULL ||
      dmp1 == NULL || dmq1 == NULL || iqmp == NULL || !RSA_set0_key(rsa, n, e, d)) {
    goto err;
  }
  /* A successful RSA_set0 call takes ownership of the numbers passed in. The local pointers are
     cleared so that err does not free them a second time after RSA_free has released them with the
     key. */
  n = e = d = NULL;
  if (!RSA_set0_factors(rsa, p, q)) {
    goto err;
  }
  p = q = NULL;
  if (!RSA_set0_crt_params(rsa, dmp1, dmq1, iqmp)) {
    goto err;
  }
  /* Blinding changes the intermediate values but not the signature. Without it the private
     operation needs no random blinding factor. */
  RSA_set_flags(rsa, RSA_FLAG_NO_BLINDING);
  return rsa;

err:
  BN_free(n);
  BN_free(e);
  BN_free(d);
  BN_free(p);
  BN_free(q);
  BN_free(dmp1);
  BN_free(dmq1);
  BN_free(iqmp);
  RSA_free(rsa);
  return NULL;
}

static int rsa_group(void) {
  RSA *rsa = self_test_rsa_key();
  if (rsa == NULL) {
    fail_line("RSA key construction failed\n");
    return 0;
  }
  int ret = 0;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  uint8_t sig[256];
  unsigned sig_len = 0;
  /* RSA_sign pads by PKCS #1 v1.5, which uses no randomness, so the signature of a fixed message
     can be compared byte for byte. */
  SHA256(kRSASignPlaintext, sizeof(kRSASignPlaintext), digest);
  if (!RSA_sign(NID_sha256, digest, sizeof(digest), sig, &sig_len, rsa) ||
      sig_len != sizeof(kRSASignature)) {
    /* A failed signature compares as all zeroes, so the mismatch is shown. */
    memset(sig, 0, sizeof(sig));
  }
  if (!check_test(kRSASignature, sig, sizeof(kRSASignature), "RSA-sign KAT")) {
    goto out;
  }
  /* Verification uses its own message and a stored signature, independent of the signing test. Its
     answer is yes or no, so it bypasses check_test: it is not counted and cannot be corrupted
     through the test seam. */
  SHA256(kRSAVerifyPlaintext, sizeof(kRSAVerifyPlaintext), digest);
  if (!RSA_verify(NID_sha256, digest, sizeof(digest), kRSAVerifySignature,
                  sizeof(kRSAVerifySignature), rsa)) {
    KRYPTAL_FIPS_failure("RSA-verify KAT failed");
    goto out;
  }
  ret = 1;

out:
  RSA_free(rsa);
  return ret;
}

/* Tests ECDSA signing, ECDSA verification and a point multiplication on P-256. Objects are created
   up front or start as null, so the cleanup at out can free them from whichever step failed. */
static int ec_group(void) {
  int ret = 0;
  EC_KEY *key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM *x = BN_bin2bn(kP256PublicKeyX, sizeof(kP256PublicKeyX), NULL);
  BIGNUM *y = BN_bin2bn(kP256PublicKeyY, sizeof(kP256PublicKeyY), NULL);
  BIGNUM *d = BN_bin2bn(kP256PrivateKey, sizeof(kP256PrivateKey), NULL);
  BIGNUM *scalar = BN_bin2bn(kP256Scalar, sizeof(kP256Scalar), NULL);
  ECDSA_SIG *sig = NULL;
  ECDSA_SIG *verify_sig = ECDSA_SIG_new();
  BIGNUM *r = BN_bin2bn(kECDSAVerifySignature, 32, NULL);
  BIGNUM *s = BN_bin2bn(kECDSAVerifySignature + 32, 32, NULL);
  EC_POINT *peer = NULL, *result = NULL;
  if (key == NULL || x == NULL || y == NULL || d == NULL ||
      !EC_KEY_set_public_key_affine_coordinates(key, x, y) || !EC_KEY_set_private_key(key, d)) {
    fail_line("ECDSA KeyGen failed\n");
    goto out;
  }

  uint8_t digest[SHA256_DIGEST_LENGTH];
  uint8_t out[65];
  SHA256(kECDSASignPlaintext, sizeof(kECDSASignPlaintext), digest);
  /* ECDSA normally draws a fresh secret nonce, which makes its signatures differ from run to run.
     Fixing the nonce makes the result comparable; this function has no place outside the test. */
  sig = ecdsa_sign_with_nonce_for_known_answer_test(digest, sizeof(digest), key,
                                                    kECDSASignNonce, sizeof(kECDSASignNonce));
  const BIGNUM *sig_r, *sig_s;
  if (sig == NULL) {
    KRYPTAL_FIPS_failure("ECDSA-sign KAT failed");
    goto out;
  }
  ECDSA_SIG_get0(sig, &sig_r, &sig_s);
  /* Each half is padded to 32 bytes, r first and s at offset 32, since a number with leading zero
     bytes would otherwise come out shorter and shift the comparison. */
  if (!BN_bn2bin_padded(out, 32, sig_r) || !BN_bn2bin_padded(out + 32, 32, sig_s)) {
    KRYPTAL_FIPS_failure("ECDSA-sign KAT failed");
    goto out;
  }
  if (!check_test(kECDSASignature, out, sizeof(kECDSASignature), "ECDSA-sign signature")) {
    goto out;
  }

  SHA256(kECDSAVerifyPlaintext, sizeof(kECDSAVerifyPlaintext), digest);
  if (verify_sig == NULL || r == NULL || s == NULL || !ECDSA_SIG_set0(verify_sig, r, s)) {
    KRYPTAL_FIPS_failure("ECDSA-verify KAT failed");
    goto out;
  }
  /* |verify_sig| owns both numbers now, so they are cleared to keep the cleanup from freeing them
     twice. */
  r = s = NULL;
  if (!ECDSA_do_verify(digest, sizeof(digest), verify_sig, key)) {
    KRYPTAL_FIPS_failure("ECDSA-verify KAT failed");
    goto out;
  }

  const EC_GROUP *group = EC_KEY_get0_group(key);
  peer = EC_POINT_new(group);
  result = EC_POINT_new(group);
  /* |out| still holds the signature. After zeroing, a failure in one of the steps below leaves
     zeroes, which check_test then reports as a mismatch. */
  memset(out, 0, sizeof(out));
  if (peer != NULL && result != NULL && scalar != NULL &&
      EC_POINT_oct2point(group, peer, kP256Point, sizeof(kP256Point), NULL) &&
      EC_POINT_mul(group, result, NULL, peer, scalar, NULL)) {
    /* The uncompressed form is one format byte and two 32-byte coordinates, 1 + 32 + 32 = 65
       bytes, exactly the size of |out|. */
    EC_POINT_point2oct(group, result, POINT_CONVERSION_UNCOMPRESSED, out, sizeof(out), NULL);
  }
  if (!check_test(kP256PointResult, out, sizeof(kP256PointResult), "Z-computation")) {
    goto out;
  }
  ret = 1;

out:
  EC_KEY_free(key);
  BN_free(x);
  BN_free(y);
  BN_free(d);
  BN_free(scalar);
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  ECDSA_SIG_free(verify_sig);
  EC_POINT_free(peer);
  EC_POINT_free(result);
  return ret;
}

/* The zero-padded shared secret of |dh| (given its private key) with |peer|, or zeroes. */
static void dh_shared(uint8_t out[256], DH *dh, const uint8_t *priv, size_t priv_len,
                      const uint8_t *peer, size_t peer_len) {
  /* Zeroes stand for failure, including a null |dh|, so the callers need no error path of their
     own: the comparison that follows fails and shows the value. */
  memset(out, 0, 256);
  BIGNUM *priv_bn = BN_bin2bn(priv, priv_len, NULL);
  BIGNUM *peer_bn = BN_bin2bn(peer, peer_len, NULL);
  if (dh != NULL && priv_bn != NULL && peer_bn != NULL && DH_set0_key(dh, NULL, priv_bn)) {
    /* |dh| owns the private number from here on and DH_free in the caller releases it. |peer_bn|
       is not handed over and is freed below. */
    priv_bn = NULL;
    /* The size is tested before the computation because the padded secret is as long as the prime.
       A larger group would write past the 256 bytes of |out|. */
    if (DH_size(dh) != 256 || DH_compute_key_padded(out, peer_bn, dh) != 256) {
      memset(out, 0, 256);
    }
  }
  BN_free(priv_bn);
  BN_free(peer_bn);
}

/* Runs the same computation twice, first in the built-in RFC 7919 group and then in a group built
   from a given p, q and g. */
static int ffdh_group(void) {
  uint8_t out[256];
  DH *dh = DH_get_rfc7919_2048();
  dh_shared(out, dh, kFFDHEPrivateKey, sizeof(kFFDHEPrivateKey), kFFDHEPeerValue,
            sizeof(kFFDHEPeerValue));
  DH_free(dh);
  if (!check_test(kFFDHESharedSecret, out, sizeof(kFFDHESharedSecret), "FFC DH")) {
    return 0;
  }

  dh = DH_new();
  BIGNUM *p = BN_bin2bn(kDHPrime, sizeof(kDHPrime), NULL);
  BIGNUM *q = BN_bin2bn(kDHSubgroupOrder, sizeof(kDHSubgroupOrder), NULL);
  BIGNUM *g = BN_bin2bn(kDHGenerator, sizeof(kDHGenerator), NULL);
  /* DH_set0_pqg takes the three numbers on success alone, so a failure has to free them here. |dh|
     is set to null afterwards, which makes dh_shared return zeroes and the DH_free below do
     nothing. */
  if (dh == NULL || p == NULL || q == NULL || g == NULL || !DH_set0_pqg(dh, p, q, g)) {
    BN_free(p);
    BN_free(q);
    BN_free(g);
    DH_free(dh);
    dh = NULL;
  }
  dh_shared(out, dh, kDHPrivateKey, sizeof(kDHPrivateKey), kDHPeerValue, sizeof(kDHPeerValue));
  DH_free(dh);
  return check_test(kDHSharedSecret, out, sizeof(kDHSharedSecret), "FFC DH FB");
}

static int mlkem_group(void) {
  static uint8_t pk[sizeof(kMLKEMEncapKey)], sk[sizeof(kMLKEMDecapKeyExpected)];
  static uint8_t ct[sizeof(kMLKEMCiphertext)];
  uint8_t ss[MLKEM_SHARED_SECRET_BYTES];
  size_t pk_len = sizeof(pk), sk_len = sizeof(sk), ct_len = sizeof(ct), ss_len = sizeof(ss);
  /* The buffers are static and keep their content between runs. Without clearing them, correct
     bytes from an earlier run could hide a call that wrote nothing, and the results of the ML-KEM
     calls are not looked at here. */
  memset(pk, 0, sizeof(pk));
  memset(sk, 0, sizeof(sk));
  ml_kem_512_keypair_deterministic(pk, &pk_len, sk, &sk_len, kMLKEMKeyGenSeed);
  if (!check_test(kMLKEMEncapKey, pk, sizeof(pk), "ML-KEM-keyGen-encaps") ||
      !check_test(kMLKEMDecapKeyExpected, sk, sizeof(sk), "ML-KEM-keyGen-decaps")) {
    return 0;
  }
  memset(ct, 0, sizeof(ct));
  memset(ss, 0, sizeof(ss));
  /* Starts from the stored public key and not from |pk|, so this check stands by itself. The fixed
     seed replaces the random input of encapsulation. */
  ml_kem_512_encapsulate_deterministic(ct, &ct_len, ss, &ss_len, kMLKEMEncapKey, kMLKEMEncapSeed);
  if (!check_test(kMLKEMCiphertext, ct, sizeof(ct), "ML-KEM-encapsulate-ciphertext") ||
      !check_test(kMLKEMSharedSecret, ss, sizeof(ss), "ML-KEM-encapsulate-shared-secret")) {
    return 0;
  }
  /* The secret from the encapsulation is cleared and |ss_len| is set back to the full size,
     because the call receives its address and may have changed it. */
  memset(ss, 0, sizeof(ss));
  ss_len = sizeof(ss);
  ml_kem_512_decapsulate(ss, &ss_len, kMLKEMValidCiphertext, kMLKEMDecapKey);
  if (!check_test(kMLKEMDecapSharedSecret, ss, sizeof(ss), "ML-KEM-decapsulate-non-rejection")) {
    return 0;
  }
  memset(ss, 0, sizeof(ss));
  ss_len = sizeof(ss);
  /* ML-KEM does not report a bad ciphertext as an error. Decapsulation yields a different secret
     derived from the private key and the ciphertext, and that secret is the expected value here. */
  ml_kem_512_decapsulate(ss, &ss_len, kMLKEMInvalidCiphertext, kMLKEMDecapKey);
  return check_test(kMLKEMRejectionSecret, ss, sizeof(ss), "ML-KEM-decapsulate-rejection");
}

static int mldsa_group(void) {
  static uint8_t pk[sizeof(kMLDSAPublicKey)], sk[sizeof(kMLDSAPrivateKey)];
  static uint8_t sig[sizeof(kMLDSASignature)];
  memset(pk, 0, sizeof(pk));
  memset(sk, 0, sizeof(sk));
  /* Key generation from a fixed seed is deterministic. Its result is not tested directly; the
     cleared buffers make a failed call show up as a mismatch in one of the two checks, which share
     a name. */
  ml_dsa_44_keypair_internal(pk, sk, kMLDSAKeyGenSeed);
  if (!check_test(kMLDSAPublicKey, pk, sizeof(pk), "ML-DSA-keyGen") ||
      !check_test(kMLDSAPrivateKey, sk, sizeof(sk), "ML-DSA-keyGen")) {
    return 0;
  }
  size_t sig_len = sizeof(sig);
  memset(sig, 0, sizeof(sig));
  /* Signs with the stored private key, so the check does not depend on the key just generated. The
     fixed random input makes the signature repeatable. */
  ml_dsa_44_sign_internal(kMLDSAPrivateKey, sizeof(kMLDSAPrivateKey), sig, &sig_len,
                          kMLDSASignPlaintext, sizeof(kMLDSASignPlaintext), NULL, 0,
                          kMLDSASignRandom);
  if (!check_test(kMLDSASignature, sig, sizeof(sig), "ML-DSA-sign")) {
    return 0;
  }
  if (!ml_dsa_44_verify_internal(kMLDSAPublicKey, sizeof(kMLDSAPublicKey),
                                 kMLDSAVerifySignature, sizeof(kMLDSAVerifySignature),
                                 kMLDSAVerifyPlaintext, sizeof(kMLDSAVerifyPlaintext), NULL, 0)) {
    KRYPTAL_FIPS_failure("ML-DSA-verify failed");
    return 0;
  }
  return 1;
}

/* Ed25519 signatures are deterministic, so no fixed nonce is needed as in ec_group. */
static int ed25519_group(void) {
  uint8_t sig[64];
  if (!ED25519_sign(sig, kEd25519SignPlaintext, sizeof(kEd25519SignPlaintext),
                    kEd25519PrivateKey)) {
    KRYPTAL_FIPS_failure("ED25519-sign failed");
    return 0;
  }
  if (!check_test(kEd25519Signature, sig, sizeof(sig), "ED25519-sign")) {
    return 0;
  }
  /* The 64-byte private key is the 32-byte seed followed by the public key, so + 32 points to the
     public key. */
  if (!ED25519_verify(kEd25519VerifyPlaintext, sizeof(kEd25519VerifyPlaintext),
                      kEd25519VerifySignature, kEd25519PrivateKey + 32)) {
    KRYPTAL_FIPS_failure("ED25519-verify failed");
    return 0;
  }
  return 1;
}

/* Tests the prehashed variant: the caller computes SHA-512 and passes the 64-byte digest together
   with a context. Signing and verifying need the same context, as it is part of what is signed. */
static int ed25519ph_group(void) {
  uint8_t digest[SHA512_DIGEST_LENGTH];
  uint8_t sig[64];
  SHA512(kEd25519phSignPlaintext, sizeof(kEd25519phSignPlaintext), digest);
  if (!ED25519ph_sign_digest(sig, digest, kEd25519phPrivateKey, kEd25519phContext,
                             sizeof(kEd25519phContext))) {
    /* Gives check_test defined bytes to compare and print when signing failed. */
    memset(sig, 0, sizeof(sig));
  }
  if (!check_test(kEd25519phSignature, sig, sizeof(sig), "ED25519ph-sign")) {
    return 0;
  }
  SHA512(kEd25519phVerifyPlaintext, sizeof(kEd25519phVerifyPlaintext), digest);
  if (!ED25519ph_verify_digest(digest, kEd25519phVerifySignature, kEd25519phPrivateKey + 32,
                               kEd25519phContext, sizeof(kEd25519phContext))) {
    KRYPTAL_FIPS_failure("ED25519ph-verify failed");
    return 0;
  }
  return 1;
}

/* Returns 1 when all eight groups pass. The && chain stops at the first group that fails, so a run
   reports one failure and leaves the later groups untested. */
int KRYPTAL_self_test(void) {
  return fast_group() && rsa_group() && ec_group() && ffdh_group() && mlkem_group() &&
         mldsa_group() && ed25519_group() && ed25519ph_group();
}
