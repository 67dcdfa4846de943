/* Signature algorithms as pairs of a digest and a key type. */

#include <openssl/obj.h>

#include <stddef.h>

/* Maps signature algorithm NIDs to their digest and key type NIDs and back, using one static table
   for both directions. Each lookup is a linear scan that stops at the first matching row, returns
   1 on a hit and 0 on a miss, and writes its outputs only on a hit. The scans keep no state, so
   calls are independent of each other. */
typedef struct {
  int sign_nid;
  int digest_nid;
  int pkey_nid;
} nid_triple;

/* Searched in order, so the first row of a digest and key type is its preferred
 * signature algorithm. */
static const nid_triple kTriples[] = {
    {NID_md4WithRSAEncryption, NID_md4, NID_rsaEncryption},
    {NID_md5WithRSAEncryption, NID_md5, NID_rsaEncryption},
    {NID_sha1WithRSAEncryption, NID_sha1, NID_rsaEncryption},
    {NID_sha224WithRSAEncryption, NID_sha224, NID_rsaEncryption},
    {NID_sha256WithRSAEncryption, NID_sha256, NID_rsaEncryption},
    {NID_sha384WithRSAEncryption, NID_sha384, NID_rsaEncryption},
    {NID_sha512WithRSAEncryption, NID_sha512, NID_rsaEncryption},
    {NID_md5WithRSA, NID_md5, NID_rsaEncryption},
    {NID_sha1WithRSA, NID_sha1, NID_rsaEncryption},
    {NID_dsaWithSHA1, NID_sha1, NID_dsaEncryption},
    {NID_dsaWithSHA1_old, NID_sha1, NID_dsaEncryption_old},
    {NID_dsa_with_SHA224, NID_sha224, NID_dsaEncryption},
    {NID_dsa_with_SHA256, NID_sha256, NID_dsaEncryption},
    {NID_ecdsa_with_SHA1, NID_sha1, NID_X9_62_id_ecPublicKey},
    {NID_ecdsa_with_SHA224, NID_sha224, NID_X9_62_id_ecPublicKey},
    {NID_ecdsa_with_SHA256, NID_sha256, NID_X9_62_id_ecPublicKey},
    {NID_ecdsa_with_SHA384, NID_sha384, NID_X9_62_id_ecPublicKey},
    {NID_ecdsa_with_SHA512, NID_sha512, NID_X9_62_id_ecPublicKey},
    /* The digest of RSA-PSS is a parameter; Ed25519 and ML-DSA sign the message itself. */
    {NID_rsassaPss, NID_undef, NID_rsaEncryption},
    {NID_ED25519, NID_undef, NID_ED25519},
    {NID_ML_DSA_44, NID_undef, NID_ML_DSA_44},
    {NID_ML_DSA_65, NID_undef, NID_ML_DSA_65},
    {NID_ML_DSA_87, NID_undef, NID_ML_DSA_87},
};

/* A result of 1 does not promise a real digest: rows such as NID_ED25519 report NID_undef, which
   callers must handle before looking up a digest. */
int OBJ_find_sigid_algs(int sign_nid, int *out_digest_nid, int *out_pkey_nid) {
  for (size_t i = 0; i < sizeof(kTriples) / sizeof(kTriples[0]); i++) {
    if (kTriples[i].sign_nid == sign_nid) {
      if (out_digest_nid != NULL) {
        *out_digest_nid = kTriples[i].digest_nid;
      }
      if (out_pkey_nid != NULL) {
        *out_pkey_nid = kTriples[i].pkey_nid;
      }
      return 1;
    }
  }
  return 0;
}

/* Not an exact inverse of OBJ_find_sigid_algs: NID_md5WithRSA splits into NID_md5 and
   NID_rsaEncryption, but that pair comes back as NID_md5WithRSAEncryption, whose row is earlier.
   Passing NID_undef with NID_rsaEncryption yields NID_rsassaPss. */
int OBJ_find_sigid_by_algs(int *out_sign_nid, int digest_nid, int pkey_nid) {
  for (size_t i = 0; i < sizeof(kTriples) / sizeof(kTriples[0]); i++) {
    if (kTriples[i].digest_nid == digest_nid && kTriples[i].pkey_nid == pkey_nid) {
      if (out_sign_nid != NULL) {
        *out_sign_nid = kTriples[i].sign_nid;
      }
      return 1;
    }
  }
  return 0;
}
