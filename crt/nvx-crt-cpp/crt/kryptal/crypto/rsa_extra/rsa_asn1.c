/* The PKCS #1 DER forms of RSA keys (RSAPublicKey, RSAPrivateKey) and the RSASSA-PSS parameter
 * structure that RSA-PSS keys and signature algorithms carry. */

#include <openssl/rsa.h>

#include <limits.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>

#include "../fipsmodule/rsa/internal.h"

/* Reasons of the PSS parameter functions without a name in the reason table. */
#define RSA_R_PSS_NEGATIVE_SALT_LENGTH 501
#define RSA_R_PSS_BAD_TRAILER_FIELD 502

/* Allocates the number straight into the caller's field, which has to be null beforehand because
   the old pointer is overwritten without being freed. If the parse fails, the new BIGNUM stays in
   the field and the RSA_free of the calling parser releases it. */
static int parse_integer(CBS *cbs, BIGNUM **out) {
  *out = BN_new();
  return *out != NULL && BN_parse_asn1_unsigned(cbs, *out);
}

static int marshal_integer(CBB *cbb, const BIGNUM *bn) {
  /* A key may lack components, such as a private key parsed without e, or a public key handed to
     the private encoder. It is refused here, because the PKCS #1 structures have no way to leave
     out one of these integers. */
  if (bn == NULL) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

/* Reads one SEQUENCE { n, e } from the front of |cbs| and leaves what follows it unread, so that
   the caller decides about trailing data: parse_whole refuses it, d2i_rsa hands it back. The
   caller owns the returned key. */
RSA *RSA_parse_public_key(CBS *cbs) {
  RSA *ret = RSA_new();
  if (ret == NULL) {
    return NULL;
  }
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->n) ||
      !parse_integer(&child, &ret->e) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(ret);
    return NULL;
  }
  /* Well-formed DER can still hold unusable numbers, so the key is checked before it is handed
     out. Freeing a rejected key also frees the integers already stored in it. */
  if (!RSA_check_key(ret)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    RSA_free(ret);
    return NULL;
  }
  return ret;
}

/* Exactly one structure read by |parse|, nothing after it. */
static RSA *parse_whole(RSA *(*parse)(CBS *), const uint8_t *in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  RSA *ret = parse(&cbs);
  /* |parse| stops at the end of its SEQUENCE, so leftover input shows up here. A 270-byte key in a
     272-byte input leaves 2 bytes and is refused; the finished key must then be freed here, since
     nothing else holds it. */
  if (ret != NULL && CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(ret);
    return NULL;
  }
  return ret;
}

RSA *RSA_public_key_from_bytes(const uint8_t *in, size_t in_len) {
  return parse_whole(RSA_parse_public_key, in, in_len);
}

int RSA_marshal_public_key(CBB *cbb, const RSA *rsa) {
  CBB child;
  /* CBB_flush closes |child| and fills in the length of the SEQUENCE, which is not known until
     both integers are written. After a failure |cbb| may hold part of the structure, so the caller
     has to discard it, as marshal_to_bytes does. */
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, rsa->n) ||
      !marshal_integer(&child, rsa->e) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* Writes one structure through |marshal| into a new buffer the caller frees. */
static int marshal_to_bytes(int (*marshal)(CBB *, const RSA *), uint8_t **out_bytes,
                            size_t *out_len, const RSA *rsa) {
  CBB cbb;
  /* The zero state lets the failure path call CBB_cleanup even when CBB_init did not succeed.
     After CBB_finish the buffer belongs to the caller, so the success path has no cleanup. */
  CBB_zero(&cbb);
  if (!CBB_init(&cbb, 0) || !marshal(&cbb, rsa) || !CBB_finish(&cbb, out_bytes, out_len)) {
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

int RSA_public_key_to_bytes(uint8_t **out_bytes, size_t *out_len, const RSA *rsa) {
  return marshal_to_bytes(RSA_marshal_public_key, out_bytes, out_len, rsa);
}

/* A private key written with n and d and zeros elsewhere (as some Java key stores do) is a key
 * without e: the zeros become absent values and the key is flagged so. */
static void detect_stripped_jca_private_key(RSA *key) {
  /* Needs all eight integers to be parsed already, since BN_is_zero reads real numbers. One
     nonzero value among e and the factor fields leaves the key untouched, and RSA_check_key then
     judges it as it was read. */
  if (!BN_is_zero(key->d) && !BN_is_zero(key->n) && BN_is_zero(key->e) &&
      BN_is_zero(key->p) && BN_is_zero(key->q) && BN_is_zero(key->dmp1) &&
      BN_is_zero(key->dmq1) && BN_is_zero(key->iqmp)) {
    /* The fields are set to null as they are freed, because RSA_free later releases the same
       fields, and null is what marshal_integer recognises as missing. A key reduced this way is
       therefore refused by RSA_marshal_private_key and by RSAPrivateKey_dup. */
    BIGNUM **const zeros[] = {&key->e, &key->p, &key->q, &key->dmp1, &key->dmq1, &key->iqmp};
    for (size_t i = 0; i < sizeof(zeros) / sizeof(zeros[0]); i++) {
      BN_free(*zeros[i]);
      *zeros[i] = NULL;
    }
    key->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
  }
}

/* Reads a version and eight integers from one SEQUENCE at the front of |cbs|, then normalises and
   checks the key. Data after the SEQUENCE is left to the caller, as in RSA_parse_public_key. */
RSA *RSA_parse_private_key(CBS *cbs) {
  RSA *ret = RSA_new();
  if (ret == NULL) {
    return NULL;
  }
  CBS child;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1_uint64(&child, &version)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  /* Version 0 is the two-prime form. The multi-prime form has version 1 and appends a list of
     further primes, for which the loop below has no place. */
  if (version != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_VERSION);
    goto err;
  }
  /* The order of this table is the order of the integers in the encoding, and
     RSA_marshal_private_key writes the same order. Swapping two entries would still parse but put
     values into the wrong fields. */
  BIGNUM **const values[] = {&ret->n, &ret->e, &ret->d, &ret->p,
                             &ret->q, &ret->dmp1, &ret->dmq1, &ret->iqmp};
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); i++) {
    if (!parse_integer(&child, values[i])) {
      goto err;
    }
  }
  if (CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  /* Has to come before RSA_check_key, so that the check sees absent values and the flag instead of
     an exponent and primes equal to zero. */
  detect_stripped_jca_private_key(ret);
  if (!RSA_check_key(ret)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    goto err;
  }
  return ret;

/* The key may be partly filled here. Fields the loop did not reach are still null, and RSA_free
   releases those that were set. */
err:
  RSA_free(ret);
  return NULL;
}

RSA *RSA_private_key_from_bytes(const uint8_t *in, size_t in_len) {
  return parse_whole(RSA_parse_private_key, in, in_len);
}

/* Writes version 0 and then the eight integers in the order RSA_parse_private_key reads them. All
   eight must be present: a key holding just n, e and d fails at p in marshal_integer. */
int RSA_marshal_private_key(CBB *cbb, const RSA *rsa) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&child, 0) ||
      !marshal_integer(&child, rsa->n) || !marshal_integer(&child, rsa->e) ||
      !marshal_integer(&child, rsa->d) || !marshal_integer(&child, rsa->p) ||
      !marshal_integer(&child, rsa->q) || !marshal_integer(&child, rsa->dmp1) ||
      !marshal_integer(&child, rsa->dmq1) || !marshal_integer(&child, rsa->iqmp) ||
      !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int RSA_private_key_to_bytes(uint8_t **out_bytes, size_t *out_len, const RSA *rsa) {
  return marshal_to_bytes(RSA_marshal_private_key, out_bytes, out_len, rsa);
}

/* The d2i convention: parse from *inp, replace *out on success and advance *inp. */
static RSA *d2i_rsa(RSA *(*parse)(CBS *), RSA **out, const uint8_t **inp, long len) {
  /* A negative length would turn into a huge size_t in the cast below and let the parser read far
     past the buffer. */
  if (len < 0) {
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  RSA *ret = parse(&cbs);
  if (ret == NULL) {
    return NULL;
  }
  /* Both outputs change after a successful parse, so on failure the caller keeps the old key and
     the old position. *out and the return value are the same key with one owner. Trailing data is
     allowed: with 300 bytes of input and a 270-byte key, *inp moves by 270. */
  if (out != NULL) {
    RSA_free(*out);
    *out = ret;
  }
  *inp = CBS_data(&cbs);
  return ret;
}

/* Returns the encoded length, or -1 on failure. CBB_finish_i2d applies the usual |outp| rules:
   null asks for the length alone, a pointer to null receives a new buffer, and otherwise the bytes
   are written at *outp, which then advances. */
static int i2d_rsa(int (*marshal)(CBB *, const RSA *), const RSA *rsa, uint8_t **outp) {
  CBB cbb;
  if (!CBB_init(&cbb, 0) || !marshal(&cbb, rsa)) {
    CBB_cleanup(&cbb);
    return -1;
  }
  return CBB_finish_i2d(&cbb, outp);
}

RSA *d2i_RSAPublicKey(RSA **out, const uint8_t **inp, long len) {
  return d2i_rsa(RSA_parse_public_key, out, inp, len);
}

int i2d_RSAPublicKey(const RSA *rsa, uint8_t **outp) {
  return i2d_rsa(RSA_marshal_public_key, rsa, outp);
}

RSA *d2i_RSAPrivateKey(RSA **out, const uint8_t **inp, long len) {
  return d2i_rsa(RSA_parse_private_key, out, inp, len);
}

int i2d_RSAPrivateKey(const RSA *rsa, uint8_t **outp) {
  return i2d_rsa(RSA_marshal_private_key, rsa, outp);
}

/* Encodes and parses again: an independent key. */
static RSA *dup_by_encoding(int (*marshal)(CBB *, const RSA *),
                            RSA *(*from_bytes)(const uint8_t *, size_t), const RSA *rsa) {
  /* What is not part of the DER form, such as flags set by hand, does not reach the copy.
     |from_bytes| also runs RSA_check_key again, so a key that fails the check or lacks a component
     yields null. */
  uint8_t *der;
  size_t der_len;
  if (!marshal_to_bytes(marshal, &der, &der_len, rsa)) {
    return NULL;
  }
  RSA *ret = from_bytes(der, der_len);
  OPENSSL_free(der);
  return ret;
}

RSA *RSAPublicKey_dup(const RSA *rsa) {
  return dup_by_encoding(RSA_marshal_public_key, RSA_public_key_from_bytes, rsa);
}

RSA *RSAPrivateKey_dup(const RSA *rsa) {
  return dup_by_encoding(RSA_marshal_private_key, RSA_private_key_from_bytes, rsa);
}

/* RSASSA-PSS parameters. */

RSA_INTEGER *RSA_INTEGER_new(void) { return OPENSSL_zalloc(sizeof(RSA_INTEGER)); }

void RSA_INTEGER_free(RSA_INTEGER *ptr) { OPENSSL_free(ptr); }

RSA_ALGOR_IDENTIFIER *RSA_ALGOR_IDENTIFIER_new(void) {
  return OPENSSL_zalloc(sizeof(RSA_ALGOR_IDENTIFIER));
}

void RSA_ALGOR_IDENTIFIER_free(RSA_ALGOR_IDENTIFIER *ptr) { OPENSSL_free(ptr); }

RSA_MGA_IDENTIFIER *RSA_MGA_IDENTIFIER_new(void) {
  return OPENSSL_zalloc(sizeof(RSA_MGA_IDENTIFIER));
}

/* Frees the two identifier records before the structure that points to them. Either may still be
   null, which is how parse_mga releases a half-built record. */
void RSA_MGA_IDENTIFIER_free(RSA_MGA_IDENTIFIER *mga) {
  if (mga == NULL) {
    return;
  }
  RSA_ALGOR_IDENTIFIER_free(mga->mask_gen);
  RSA_ALGOR_IDENTIFIER_free(mga->one_way_hash);
  OPENSSL_free(mga);
}

/* Zeroed memory makes the four fields null, and a null field stands for the default: SHA-1, MGF1
   with SHA-1, a 20-byte salt and trailer field 1. */
RSASSA_PSS_PARAMS *RSASSA_PSS_PARAMS_new(void) {
  return OPENSSL_zalloc(sizeof(RSASSA_PSS_PARAMS));
}

void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS *params) {
  if (params == NULL) {
    return;
  }
  RSA_ALGOR_IDENTIFIER_free(params->hash_algor);
  RSA_MGA_IDENTIFIER_free(params->mask_gen_algor);
  RSA_INTEGER_free(params->salt_len);
  RSA_INTEGER_free(params->trailer_field);
  OPENSSL_free(params);
}

/* |oid| holds the content bytes of the identifier, without tag and length. |oid_len| tells how
   many count: SHA-1 uses 5 of the 9, and the rest are zero filler. */
struct rsa_pss_supported_algor {
  int nid;
  uint8_t oid[9];
  uint8_t oid_len;
};

/* The hash functions a PSS parameter structure may name, SHA-1 first. */
static const struct rsa_pss_supported_algor rsa_pss_hash_functions[] = {
    {NID_sha1, {0x2b, 0x0e, 0x03, 0x02, 0x1a}, 5},
    {NID_sha224, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9},
    {NID_sha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9},
    {NID_sha384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9},
    {NID_sha512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9},
};

/* MGF1 (1.2.840.113549.1.1.8), the only mask function. */
static const struct rsa_pss_supported_algor rsa_pss_mg_functions[] = {
    {NID_mgf1, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08}, 9},
};

/* Reads one OBJECT IDENTIFIER and returns a new identifier record for it when it is one of
 * |table|'s. */
static RSA_ALGOR_IDENTIFIER *parse_oid(CBS *cbs, const struct rsa_pss_supported_algor *table,
                                       size_t table_len) {
  CBS oid;
  if (!CBS_get_asn1(cbs, &oid, CBS_ASN1_OBJECT)) {
    return NULL;
  }
  for (size_t i = 0; i < table_len; i++) {
    /* Compares length as well as content, so the filler after a short table entry takes no part
       and a mere prefix does not match. */
    if (CBS_mem_equal(&oid, table[i].oid, table[i].oid_len)) {
      RSA_ALGOR_IDENTIFIER *ret = RSA_ALGOR_IDENTIFIER_new();
      if (ret != NULL) {
        ret->nid = table[i].nid;
      }
      return ret;
    }
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
  return NULL;
}

/* AlgorithmIdentifier { hash OID, absent or NULL parameters }, nothing after it. */
static RSA_ALGOR_IDENTIFIER *parse_hash_algor(CBS *cbs) {
  CBS seq, null;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || CBS_len(cbs) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
    return NULL;
  }
  RSA_ALGOR_IDENTIFIER *ret = parse_oid(
      &seq, rsa_pss_hash_functions,
      sizeof(rsa_pss_hash_functions) / sizeof(rsa_pss_hash_functions[0]));
  if (ret == NULL) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
    return NULL;
  }
  /* The parameters may be left out or be an empty NULL. For SHA-256 the SEQUENCE content is 2 + 9
     = 11 bytes without NULL and 13 bytes with it; after the OID that leaves 0 or 2 bytes, and both
     forms are accepted. */
  if (CBS_len(&seq) != 0 &&
      (!CBS_get_asn1(&seq, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 ||
       CBS_len(&seq) != 0)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
    RSA_ALGOR_IDENTIFIER_free(ret);
    return NULL;
  }
  return ret;
}

/* SEQUENCE { MGF1, AlgorithmIdentifier of its hash }. */
static RSA_MGA_IDENTIFIER *parse_mga(CBS *cbs) {
  CBS seq;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || CBS_len(cbs) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
    return NULL;
  }
  RSA_MGA_IDENTIFIER *ret = RSA_MGA_IDENTIFIER_new();
  if (ret == NULL) {
    return NULL;
  }
  ret->mask_gen = parse_oid(&seq, rsa_pss_mg_functions,
                            sizeof(rsa_pss_mg_functions) / sizeof(rsa_pss_mg_functions[0]));
  if (ret->mask_gen == NULL) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
    RSA_MGA_IDENTIFIER_free(ret);
    return NULL;
  }
  /* Passes the rest of the SEQUENCE, so the check for trailing data in parse_hash_algor also
     ensures that nothing follows the hash inside this structure. */
  ret->one_way_hash = parse_hash_algor(&seq);
  if (ret->one_way_hash == NULL) {
    RSA_MGA_IDENTIFIER_free(ret);
    return NULL;
  }
  return ret;
}

/* [tag] { INTEGER } fitting a signed 64-bit value, nothing after it. */
static RSA_INTEGER *parse_integer_field(CBS *cbs) {
  int64_t value;
  if (!CBS_get_asn1_int64(cbs, &value) || CBS_len(cbs) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
    return NULL;
  }
  RSA_INTEGER *ret = RSA_INTEGER_new();
  if (ret != NULL) {
    ret->value = value;
  }
  return ret;
}

/* Returns 1 without touching *out when the parameters are absent, so the caller should set *out to
   null first. An empty SEQUENCE is a different case: it gives a record whose fields are all null.
   On success the caller owns the record. */
int RSASSA_PSS_parse_params(CBS *params, RSASSA_PSS_PARAMS **out) {
  if (CBS_len(params) == 0) {
    return 1;
  }
  CBS seq, field;
  if (!CBS_get_asn1(params, &seq, CBS_ASN1_SEQUENCE) || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
    return 0;
  }
  RSASSA_PSS_PARAMS *ret = RSASSA_PSS_PARAMS_new();
  if (ret == NULL) {
    return 0;
  }
  int present;
  /* The four fields are explicitly tagged [0] to [3], each wrapping a complete inner element.
     CBS_get_optional_asn1 consumes a field when its tag comes next and otherwise leaves |seq| as
     it was and clears |present|. */
  const CBS_ASN1_TAG kTag = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED;
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag | 0)) {
    goto malformed;
  }
  if (present && (ret->hash_algor = parse_hash_algor(&field)) == NULL) {
    goto err;
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag | 1)) {
    goto malformed;
  }
  if (present && (ret->mask_gen_algor = parse_mga(&field)) == NULL) {
    goto err;
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag | 2)) {
    goto malformed;
  }
  if (present) {
    if ((ret->salt_len = parse_integer_field(&field)) == NULL) {
      goto err;
    }
    /* The integer parser accepts signed values, so a negative salt length has to be refused
       separately. The upper limit is left to RSASSA_PSS_PARAMS_get, where the value must fit an
       int. */
    if (ret->salt_len->value < 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_PSS_NEGATIVE_SALT_LENGTH);
      goto err;
    }
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag | 3)) {
    goto malformed;
  }
  if (present) {
    if ((ret->trailer_field = parse_integer_field(&field)) == NULL) {
      goto err;
    }
    if (ret->trailer_field->value != 1) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_PSS_BAD_TRAILER_FIELD);
      goto err;
    }
  }
  /* Catches unknown, repeated and misplaced fields. With [2] written before [1], the step for [1]
     finds nothing, [2] is read, the step for [3] finds nothing, and [1] is still here. */
  if (CBS_len(&seq) != 0) {
    goto err;
  }
  *out = ret;
  return 1;

/* Queues the encoding error and falls through to the shared cleanup, which copes with a partly
   filled record. */
malformed:
  OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
err:
  RSASSA_PSS_PARAMS_free(ret);
  return 0;
}

/* The identifier record of |md| when it is one of the five hash functions other than SHA-1;
 * *out stays null for SHA-1 or a null md, which are the default. */
static int algor_for_md(const EVP_MD *md, RSA_ALGOR_IDENTIFIER **out) {
  *out = NULL;
  if (md == NULL || EVP_MD_type(md) == NID_sha1) {
    return 1;
  }
  /* Starts at 1 because entry 0 is SHA-1, handled above as the default. The table therefore has to
     keep SHA-1 first. */
  for (size_t i = 1; i < sizeof(rsa_pss_hash_functions) / sizeof(rsa_pss_hash_functions[0]);
       i++) {
    if (EVP_MD_type(md) == rsa_pss_hash_functions[i].nid) {
      *out = RSA_ALGOR_IDENTIFIER_new();
      if (*out == NULL) {
        return 0;
      }
      (*out)->nid = rsa_pss_hash_functions[i].nid;
      return 1;
    }
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
  return 0;
}

int RSASSA_PSS_PARAMS_create(const EVP_MD *sigmd, const EVP_MD *mgf1md, int saltlen,
                             RSASSA_PSS_PARAMS **out) {
  /* With nothing specified there are no parameters to record: success is reported and *out is left
     as the caller set it. RSA_PSS_SALTLEN_AUTO together with a digest is refused by the next test,
     since a stored salt length cannot be negative. */
  if (sigmd == NULL && mgf1md == NULL && saltlen == RSA_PSS_SALTLEN_AUTO) {
    return 1;
  }
  if (saltlen < 0) {
    return 0;
  }
  RSASSA_PSS_PARAMS *ret = RSASSA_PSS_PARAMS_new();
  if (ret == NULL) {
    return 0;
  }
  RSA_ALGOR_IDENTIFIER *mgf1_hash = NULL;
  if (!algor_for_md(sigmd, &ret->hash_algor) || !algor_for_md(mgf1md, &mgf1_hash)) {
    goto err;
  }
  if (mgf1_hash != NULL) {
    ret->mask_gen_algor = RSA_MGA_IDENTIFIER_new();
    if (ret->mask_gen_algor == NULL) {
      /* |mgf1_hash| is not attached to |ret| yet, so the cleanup at err would not reach it. */
      RSA_ALGOR_IDENTIFIER_free(mgf1_hash);
      goto err;
    }
    ret->mask_gen_algor->one_way_hash = mgf1_hash;
  }
  /* Values equal to the default stay null. SHA-256 for both digests with salt 32 fills the hash,
     mask and salt fields; SHA-1 for both with salt 20 gives a record with no field set. */
  if (saltlen != 20) {
    ret->salt_len = RSA_INTEGER_new();
    if (ret->salt_len == NULL) {
      goto err;
    }
    ret->salt_len->value = saltlen;
  }
  *out = ret;
  return 1;

err:
  RSASSA_PSS_PARAMS_free(ret);
  return 0;
}

/* The digest of an identifier record; SHA-1 when it is absent. */
static const EVP_MD *md_of_algor(const RSA_ALGOR_IDENTIFIER *algor) {
  return algor == NULL ? EVP_sha1() : EVP_get_digestbynid(algor->nid);
}

/* Turns a record back into digests and a salt length, using the default for each null field: an
   empty record gives SHA-1, SHA-1 and 20. The three outputs are written after the last check, so a
   failure leaves them unchanged. */
int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS *pss, const EVP_MD **md,
                          const EVP_MD **mgf1md, int *saltlen) {
  if (pss == NULL || md == NULL || mgf1md == NULL || saltlen == NULL) {
    return 0;
  }
  int64_t salt = 20;
  if (pss->salt_len != NULL) {
    salt = pss->salt_len->value;
    if (salt < 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_PSS_NEGATIVE_SALT_LENGTH);
      return 0;
    }
    /* A length an int cannot hold is refused rather than cut short. */
    if (salt > INT_MAX) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
      return 0;
    }
  }
  if (pss->trailer_field != NULL && pss->trailer_field->value != 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PSS_BAD_TRAILER_FIELD);
    return 0;
  }
  const EVP_MD *hash = md_of_algor(pss->hash_algor);
  const EVP_MD *mgf1_hash = md_of_algor(
      pss->mask_gen_algor == NULL ? NULL : pss->mask_gen_algor->one_way_hash);
  /* EVP_get_digestbynid gives null for an identifier it does not know, which can happen with a
     record that was filled in by hand. */
  if (hash == NULL || mgf1_hash == NULL) {
    return 0;
  }
  *md = hash;
  *mgf1md = mgf1_hash;
  *saltlen = (int)salt;
  return 1;
}
