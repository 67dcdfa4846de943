/* The constant descriptors of MD4, BLAKE2b-256, Keccak-256 and the null digest; digest lookup
 * by number, object and name; and the DER AlgorithmIdentifier of a digest. */

#include <openssl/digest.h>

#include <openssl/blake2.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/obj.h>
#include <openssl/md4.h>
#include <openssl/sha3.h>

#include <string.h>

#include "../fipsmodule/digest/internal.h"
#include "../internal.h"
#include "../obj/internal.h"

/* Connects several hash implementations to the generic digest interface and finds a digest
   descriptor from a number, an object, a name or a DER encoding. A descriptor bundles sizes with
   three callbacks, which keep their running state in ctx->md_data, so init has to run before
   update and final. Lookups rest on two constant tables: one ties numbers and names to descriptor
   functions, the other ties OID bytes to numbers. An OID thus passes through both, bytes to number
   and number to descriptor, while marshalling reads the OID table the other way. The descriptors
   are static constants, so callers must not free them. */
static void md4_init(EVP_MD_CTX *ctx) { MD4_Init(ctx->md_data); }
static int md4_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  return MD4_Update(ctx->md_data, data, count);
}
static int md4_final(EVP_MD_CTX *ctx, uint8_t *out) {
  MD4_Final(out, ctx->md_data);
  return 1;
}

/* The fields are positional: number, output size, flags, the three callbacks, block size, context
   size and two unused slots. Swapping two integers here would still compile. */
static const EVP_MD evp_md_md4 = {
    NID_md4, MD4_DIGEST_LENGTH, 0, md4_init, md4_update, md4_final, 64, sizeof(MD4_CTX),
    NULL,    NULL,
};

const EVP_MD *EVP_md4(void) { return &evp_md_md4; }

static void blake2b256_init(EVP_MD_CTX *ctx) { BLAKE2B256_Init(ctx->md_data); }
static int blake2b256_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  /* This call gives no status to pass on, so the wrapper reports success itself, while the MD4 and
     Keccak updates hand back their callee's result. */
  BLAKE2B256_Update(ctx->md_data, data, len);
  return 1;
}
static int blake2b256_final(EVP_MD_CTX *ctx, uint8_t *md) {
  BLAKE2B256_Final(md, ctx->md_data);
  return 1;
}

/* With NID_undef and no row in the name table, this digest is not found by any lookup below; code
   reaches it through EVP_blake2b256. */
static const EVP_MD evp_md_blake2b256 = {
    NID_undef, BLAKE2B256_DIGEST_LENGTH, 0, blake2b256_init, blake2b256_update,
    blake2b256_final, BLAKE2B_CBLOCK, sizeof(BLAKE2B_CTX), NULL, NULL,
};

const EVP_MD *EVP_blake2b256(void) { return &evp_md_blake2b256; }

static void keccak256_init(EVP_MD_CTX *ctx) { Keccak256_Init(ctx->md_data); }
static int keccak256_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return Keccak256_Update(ctx->md_data, data, len);
}
static int keccak256_final(EVP_MD_CTX *ctx, uint8_t *md) {
  KECCAK1600_CTX *k = ctx->md_data;
  /* The short circuit keeps Keccak256_Final from running on a state whose out_len is zero; md then
     stays unwritten and the caller sees 0. */
  return k->out_len != 0 && Keccak256_Final(md, k);
}

/* The block size is the sponge rate: 1600 state bits less twice the 256 output bits leaves 1088
   bits, or 136 bytes. */
static const EVP_MD evp_md_keccak256 = {
    NID_undef, KECCAK256_DIGEST_LENGTH, EVP_MD_FLAG_DIGALGID_ABSENT, keccak256_init,
    keccak256_update, keccak256_final, 136, sizeof(KECCAK1600_CTX), NULL, NULL,
};

const EVP_MD *EVP_keccak256(void) { return &evp_md_keccak256; }

static void null_init(EVP_MD_CTX *ctx) { (void)ctx; }
static int null_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  (void)ctx;
  (void)data;
  (void)count;
  /* Input of any length is accepted and dropped, so code that requires a digest can run without
     hashing. */
  return 1;
}
static int null_final(EVP_MD_CTX *ctx, uint8_t *out) {
  (void)ctx;
  (void)out;
  /* Nothing is written to out, which matches the descriptor's output size of 0. */
  return 1;
}

static const EVP_MD evp_md_null = {
    NID_undef, 0, 0, null_init, null_update, null_final, 0, 48, NULL, NULL,
};

const EVP_MD *EVP_md_null(void) { return &evp_md_null; }

/* Lookup by number and name. Rows with NID 0 are found only by name: they let the names of
 * signature algorithms stand for their digest. */
static const struct {
  int nid;
  const EVP_MD *(*md_func)(void);
  const char *short_name;
  /* May be NULL, as in the ecdsa-with-SHA1 row, so it has to be tested before it is compared. */
  const char *long_name;
} nid_to_digest_mapping[] = {
    {NID_md4, EVP_md4, "MD4", "md4"},
    {NID_md5, EVP_md5, "MD5", "md5"},
    {NID_ripemd160, EVP_ripemd160, "RIPEMD160", "ripemd160"},
    {NID_sha1, EVP_sha1, "SHA1", "sha1"},
    {NID_sha224, EVP_sha224, "SHA224", "sha224"},
    {NID_sha256, EVP_sha256, "SHA256", "sha256"},
    {NID_sha384, EVP_sha384, "SHA384", "sha384"},
    {NID_sha512, EVP_sha512, "SHA512", "sha512"},
    {NID_sha512_224, EVP_sha512_224, "SHA512-224", "sha512-224"},
    {NID_sha512_256, EVP_sha512_256, "SHA512-256", "sha512-256"},
    {NID_sha3_224, EVP_sha3_224, "SHA3-224", "sha3-224"},
    {NID_sha3_256, EVP_sha3_256, "SHA3-256", "sha3-256"},
    {NID_sha3_384, EVP_sha3_384, "SHA3-384", "sha3-384"},
    {NID_sha3_512, EVP_sha3_512, "SHA3-512", "sha3-512"},
    {NID_shake128, EVP_shake128, "SHAKE128", "shake128"},
    {NID_shake256, EVP_shake256, "SHAKE256", "shake256"},
    {NID_undef, EVP_keccak256, "KECCAK-256", "keccak-256"},
    {NID_md5_sha1, EVP_md5_sha1, "MD5-SHA1", "md5-sha1"},
    {NID_undef, EVP_sha1, "DSA-SHA", "dsaWithSHA"},
    {NID_undef, EVP_sha1, "DSA-SHA1", "dsaWithSHA1"},
    {NID_undef, EVP_sha1, "ecdsa-with-SHA1", NULL},
    {NID_undef, EVP_md5, "RSA-MD5", "md5WithRSAEncryption"},
    {NID_undef, EVP_sha1, "RSA-SHA1", "sha1WithRSAEncryption"},
    {NID_undef, EVP_sha224, "RSA-SHA224", "sha224WithRSAEncryption"},
    {NID_undef, EVP_sha256, "RSA-SHA256", "sha256WithRSAEncryption"},
    {NID_undef, EVP_sha384, "RSA-SHA384", "sha384WithRSAEncryption"},
    {NID_undef, EVP_sha512, "RSA-SHA512", "sha512WithRSAEncryption"},
};

#define NUM_DIGEST_ROWS (sizeof(nid_to_digest_mapping) / sizeof(nid_to_digest_mapping[0]))

const EVP_MD *EVP_get_digestbynid(int nid) {
  /* Without this test NID_undef would match the first row that carries it and return Keccak-256. */
  if (nid == NID_undef) {
    return NULL;
  }
  for (size_t i = 0; i < NUM_DIGEST_ROWS; i++) {
    if (nid_to_digest_mapping[i].nid == nid) {
      return nid_to_digest_mapping[i].md_func();
    }
  }
  return NULL;
}

static const struct {
  /* Holds only the content bytes, without tag and length. Shorter OIDs are padded with zeros to 9
     bytes, so oid_len alone tells where one ends. The first byte packs two arcs as 40 * a + b: 1.3
     gives 43, which is 0x2b. */
  uint8_t oid[9];
  uint8_t oid_len;
  int nid;
} kMDOIDs[] = {
    /* 1.2.840.113549.2.4 */
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x04}, 8, NID_md4},
    /* 1.2.840.113549.2.5 */
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05}, 8, NID_md5},
    /* 1.3.36.3.2.1 */
    {{0x2b, 0x24, 0x03, 0x02, 0x01}, 5, NID_ripemd160},
    /* 1.3.14.3.2.26 */
    {{0x2b, 0x0e, 0x03, 0x02, 0x1a}, 5, NID_sha1},
    /* 2.16.840.1.101.3.4.2.1 */
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, NID_sha256},
    /* 2.16.840.1.101.3.4.2.2 */
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, NID_sha384},
    /* 2.16.840.1.101.3.4.2.3 */
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, NID_sha512},
    /* 2.16.840.1.101.3.4.2.4 */
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9, NID_sha224},
};

#define NUM_OID_ROWS (sizeof(kMDOIDs) / sizeof(kMDOIDs[0]))

static const EVP_MD *cbs_to_md(const CBS *cbs) {
  for (size_t i = 0; i < NUM_OID_ROWS; i++) {
    /* The length is compared first, so memcmp stays inside the input and a mere prefix of a known
       OID does not match. */
    if (CBS_len(cbs) == kMDOIDs[i].oid_len &&
        memcmp(CBS_data(cbs), kMDOIDs[i].oid, kMDOIDs[i].oid_len) == 0) {
      return EVP_get_digestbynid(kMDOIDs[i].nid);
    }
  }
  return NULL;
}

const EVP_MD *EVP_get_digestbyobj(const ASN1_OBJECT *obj) {
  if (obj == NULL) {
    return NULL;
  }
  /* An object built from bare OID bytes has no number: look its bytes up. */
  if (obj->nid == NID_undef) {
    CBS cbs;
    CBS_init(&cbs, OBJ_get0_data(obj), OBJ_length(obj));
    return cbs_to_md(&cbs);
  }
  /* Here the number decides, so digests without an OID row, such as SHA3-256, are found too; from
     bare OID bytes they are not. */
  return EVP_get_digestbynid(obj->nid);
}

const EVP_MD *EVP_get_digestbyname(const char *name) {
  if (name == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < NUM_DIGEST_ROWS; i++) {
    const char *short_name = nid_to_digest_mapping[i].short_name;
    const char *long_name = nid_to_digest_mapping[i].long_name;
    /* Matching is exact and case-sensitive, against either name: "SHA256" and "sha256" both hit,
       "Sha256" does not. */
    if ((short_name && strcmp(short_name, name) == 0) ||
        (long_name && strcmp(long_name, name) == 0)) {
      return nid_to_digest_mapping[i].md_func();
    }
  }
  return NULL;
}

const EVP_MD *EVP_parse_digest_algorithm(CBS *cbs) {
  CBS algorithm, oid;
  /* This moves cbs past the whole SEQUENCE, and it stays there even if a later check fails. For
     SHA-1 with a NULL the input is 30 09 06 05 2b 0e 03 02 1a 05 00: 7 bytes of OID element and 2
     of NULL make the 9. */
  if (!CBS_get_asn1(cbs, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&algorithm, &oid, CBS_ASN1_OBJECT)) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_DECODE_ERROR);
    return NULL;
  }
  const EVP_MD *ret = cbs_to_md(&oid);
  if (ret == NULL) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_UNKNOWN_HASH);
    return NULL;
  }
  /* Parameters are absent or an empty NULL, and nothing follows them. */
  if (CBS_len(&algorithm) > 0) {
    CBS param;
    if (!CBS_get_asn1(&algorithm, &param, CBS_ASN1_NULL) || CBS_len(&param) != 0 ||
        CBS_len(&algorithm) != 0) {
      OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_DECODE_ERROR);
      return NULL;
    }
  }
  return ret;
}

int EVP_marshal_digest_algorithm(CBB *cbb, const EVP_MD *md) {
  CBB algorithm, oid, null;
  /* Children are built strictly in order: opening the NULL on the same parent later closes the
     OID, so the OID bytes must be written before that. */
  if (!CBB_add_asn1(cbb, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT)) {
    return 0;
  }
  const int nid = EVP_MD_type(md);
  int found = 0;
  for (size_t i = 0; i < NUM_OID_ROWS; i++) {
    if (nid == kMDOIDs[i].nid) {
      if (!CBB_add_bytes(&oid, kMDOIDs[i].oid, kMDOIDs[i].oid_len)) {
        return 0;
      }
      found = 1;
      break;
    }
  }
  /* Digests with NID_undef or without an OID row end here. The SEQUENCE has already been started
     in cbb by then, so the caller has to discard the builder after a 0. */
  if (!found) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_UNKNOWN_HASH);
    return 0;
  }
  /* Parameters are written as an explicit NULL for every digest. */
  if (!CBB_add_asn1(&algorithm, &null, CBS_ASN1_NULL) || !CBB_flush(cbb)) {
    return 0;
  }
  return 1;
}
