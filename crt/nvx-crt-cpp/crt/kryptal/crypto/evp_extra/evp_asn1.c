/* The algorithm-neutral key envelopes: SubjectPublicKeyInfo and PKCS#8 reading
 * and writing through each key type's record, the d2i/i2d forms, key checks and
 * the record list look-ups. */

#include <openssl/evp.h>

#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/rsa.h>

#include "../fipsmodule/evp/internal.h"
#include "../fipsmodule/kem/internal.h"
#include "../fipsmodule/pqdsa/internal.h"
#include "../internal.h"
#include "internal.h"

/* The record for an AlgorithmIdentifier's contents, or null; |out_oid| views
 * the OID bytes. */
static const EVP_PKEY_ASN1_METHOD *parse_key_type(CBS *cbs, CBS *out_oid) {
  CBS oid;
  /* Reading the OID advances |cbs|, so what remains for the key type's decoder is the algorithm's
     parameters. */
  if (!CBS_get_asn1(cbs, &oid, CBS_ASN1_OBJECT)) {
    return NULL;
  }
  *out_oid = oid;
  const EVP_PKEY_ASN1_METHOD *const *methods =
      KRYPTAL_non_fips_pkey_evp_asn1_methods();
  /* The list may have empty places, hence the null test. Lengths are compared first, so an OID
     that is merely a prefix of another does not match. */
  for (size_t i = 0; i < ASN1_EVP_PKEY_METHODS; i++) {
    const EVP_PKEY_ASN1_METHOD *m = methods[i];
    if (m != NULL && m->oid_len == CBS_len(&oid) &&
        (m->oid_len == 0 || memcmp(m->oid, CBS_data(&oid), m->oid_len) == 0)) {
      return m;
    }
  }
  /* Other names of RSA keys. */
  const int nid = OBJ_cbs2nid(&oid);
  /* These identifiers differ from the OID in the RSA record but share its decoder. */
  if (nid == NID_rsa || nid == NID_rsaesOaep) {
    return &rsa_asn1_meth;
  }
  /* Post-quantum keys name their parameter set rather than the type's arc. */
  const EVP_PKEY_ASN1_METHOD *pq = PQDSA_find_asn1_by_nid(nid);
  if (pq == NULL) {
    pq = KEM_find_asn1_by_nid(nid);
  }
  return pq;
}

/* The result has its type set but no key object yet; the record's decoder fills that in. The
   caller owns it. */
static EVP_PKEY *new_bound_key(const EVP_PKEY_ASN1_METHOD *method) {
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret != NULL) {
    evp_pkey_set0(ret, method, NULL);
  }
  return ret;
}

/* Reads one SubjectPublicKeyInfo and leaves |cbs| just after it, so trailing bytes are for the
   caller to judge. The envelope is checked here, and the key bytes are left to the |pub_decode| of
   the matching type. */
EVP_PKEY *EVP_parse_public_key(CBS *cbs) {
  CBS spki, algorithm, key, oid;
  uint8_t padding;
  if (!CBS_get_asn1(cbs, &spki, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &key, CBS_ASN1_BITSTRING) || CBS_len(&spki) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  const EVP_PKEY_ASN1_METHOD *method = parse_key_type(&algorithm, &oid);
  if (method == NULL || method->pub_decode == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return NULL;
  }
  /* Keys are whole bytes: no unused bits. */
  if (!CBS_get_u8(&key, &padding) || padding != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  EVP_PKEY *ret = new_bound_key(method);
  /* A failed decoder leaves the new key to be freed here, so the caller sees either a complete key
     or null. */
  if (ret == NULL || !method->pub_decode(ret, &oid, &algorithm, &key)) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  return ret;
}

/* The record's encoder writes the whole structure. Types without one are reported as unsupported. */
int EVP_marshal_public_key(CBB *cbb, const EVP_PKEY *key) {
  if (cbb == NULL || key == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (key->asn1_method == NULL || key->asn1_method->pub_encode == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  return key->asn1_method->pub_encode(cbb, key);
}

/* Reads PKCS#8 in version 0 or version 1, the latter of which may carry the public key too. The
   fields are taken strictly in order, and the inner key bytes go to the |priv_decode| of the
   matching type. */
EVP_PKEY *EVP_parse_private_key(CBS *cbs) {
  CBS pkcs8, algorithm, key, oid, public_key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1_uint64(&pkcs8, &version) || version > 1 ||
      !CBS_get_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&pkcs8, &key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  const EVP_PKEY_ASN1_METHOD *method = parse_key_type(&algorithm, &oid);
  if (method == NULL || method->priv_decode == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return NULL;
  }
  /* Attributes are skipped, never interpreted. */
  if (CBS_peek_asn1_tag(&pkcs8,
                        CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) &&
      !CBS_get_asn1(&pkcs8, NULL,
                    CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  int has_public = 0;
  /* The public key is the optional field with context tag 1, and is refused in a version 0
     structure. */
  if (CBS_peek_asn1_tag(&pkcs8, CBS_ASN1_CONTEXT_SPECIFIC | 1)) {
    if (version != 1 ||
        !CBS_get_asn1(&pkcs8, &public_key, CBS_ASN1_CONTEXT_SPECIFIC | 1)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return NULL;
    }
    has_public = 1;
  }
  /* Whatever follows the known fields inside the SEQUENCE makes the input malformed. Bytes after
     the SEQUENCE are left in |cbs|. */
  if (CBS_len(&pkcs8) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  EVP_PKEY *ret = new_bound_key(method);
  /* The decoder receives null when no public key was included, which sets that apart from an empty
     one. */
  if (ret == NULL || !method->priv_decode(ret, &oid, &algorithm, &key,
                                          has_public ? &public_key : NULL)) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  return ret;
}

/* Shared by both PKCS#8 writers; |v2| selects the encoder for the version that can carry the
   public key. */
static int marshal_private(CBB *cbb, const EVP_PKEY *key, int v2) {
  if (cbb == NULL || key == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  int (*encode)(CBB *, const EVP_PKEY *) = NULL;
  if (key->asn1_method != NULL) {
    encode =
        v2 ? key->asn1_method->priv_encode_v2 : key->asn1_method->priv_encode;
  }
  /* Covers both a key without a record and a record that lacks the chosen encoder. */
  if (encode == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  return encode(cbb, key);
}

int EVP_marshal_private_key(CBB *cbb, const EVP_PKEY *key) {
  return marshal_private(cbb, key, 0);
}

int EVP_marshal_private_key_v2(CBB *cbb, const EVP_PKEY *key) {
  return marshal_private(cbb, key, 1);
}

/* The d2i convention on success: advance the input, replace and return the
 * caller's object. */
static EVP_PKEY *d2i_finish(EVP_PKEY *ret, EVP_PKEY **out, const uint8_t **inp,
                            const CBS *cbs) {
  *inp = CBS_data(cbs);
  /* The caller's old object is freed only now that the new one is complete. On failure this
     function is not reached, and both |*out| and |*inp| stay as they were. */
  if (out != NULL) {
    EVP_PKEY_free(*out);
    *out = ret;
  }
  return ret;
}

/* On success the wrapper owns |key|. On failure |key| still belongs to the caller, because the
   assign functions take it over only when they succeed. */
static EVP_PKEY *wrap_typed(int type, void *key) {
  EVP_PKEY *ret = EVP_PKEY_new();
  int ok = 0;
  if (ret != NULL) {
    switch (type) {
    case EVP_PKEY_RSA:
      ok = EVP_PKEY_assign_RSA(ret, key);
      break;
    case EVP_PKEY_DSA:
      ok = EVP_PKEY_assign_DSA(ret, key);
      break;
    case EVP_PKEY_EC:
      ok = EVP_PKEY_assign_EC_KEY(ret, key);
      break;
    }
  }
  /* Also reached for a type outside the switch, where |ok| is still 0. */
  if (!ok) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  return ret;
}

/* The type's own private-key form, or null. */
static EVP_PKEY *parse_typed_private(int type, CBS *cbs) {
  void *key = NULL;
  switch (type) {
  case EVP_PKEY_RSA:
    key = RSA_parse_private_key(cbs);
    break;
  case EVP_PKEY_DSA:
    key = DSA_parse_private_key(cbs);
    break;
  case EVP_PKEY_EC:
    key = EC_KEY_parse_private_key(cbs, NULL);
    break;
  default:
    return NULL;
  }
  if (key == NULL) {
    return NULL;
  }
  EVP_PKEY *ret = wrap_typed(type, key);
  /* Wrapping failed, so the parsed key is still ours and must be freed with its own type's
     function. */
  if (ret == NULL) {
    switch (type) {
    case EVP_PKEY_RSA:
      RSA_free(key);
      break;
    case EVP_PKEY_DSA:
      DSA_free(key);
      break;
    default:
      EC_KEY_free(key);
      break;
    }
  }
  return ret;
}

/* Tries the type's traditional form first and then PKCS#8. The key must turn out to be of |type|,
   and |*inp| ends just after the bytes that were used. */
EVP_PKEY *d2i_PrivateKey(int type, EVP_PKEY **out, const uint8_t **inp,
                         long len) {
  if (len < 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  EVP_PKEY *ret = parse_typed_private(type, &cbs);
  if (ret == NULL) {
    /* The first failure only means that the input may be PKCS#8, so its errors are dropped. This
       empties the thread's whole queue, including anything from before the call. */
    ERR_clear_error();
    /* The first attempt may have consumed part of the input, so reading restarts from the
       beginning. */
    CBS_init(&cbs, *inp, (size_t)len);
    ret = EVP_parse_private_key(&cbs);
    if (ret == NULL) {
      return NULL;
    }
    /* PKCS#8 names its own key type, which can differ from the one asked for. */
    if (EVP_PKEY_id(ret) != type) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
      EVP_PKEY_free(ret);
      return NULL;
    }
  }
  return d2i_finish(ret, out, inp, &cbs);
}

/* The element count of the outer SEQUENCE, or 0 when it cannot be read. */
static size_t num_elements(const uint8_t *in, size_t in_len) {
  CBS cbs, sequence;
  CBS_init(&cbs, in, in_len);
  if (!CBS_get_asn1(&cbs, &sequence, CBS_ASN1_SEQUENCE)) {
    return 0;
  }
  size_t count = 0;
  while (CBS_len(&sequence) > 0) {
    /* Reads one element of any tag and discards it. One malformed element makes the whole count 0. */
    if (!CBS_get_any_asn1_element(&sequence, NULL, NULL, NULL)) {
      return 0;
    }
    count++;
  }
  return count;
}

/* Finds the key type from the input itself: PKCS#8 names it, and for other input the number of
   elements in the outer SEQUENCE decides. */
EVP_PKEY *d2i_AutoPrivateKey(EVP_PKEY **out, const uint8_t **inp, long len) {
  if (len < 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  EVP_PKEY *ret = EVP_parse_private_key(&cbs);
  if (ret != NULL) {
    return d2i_finish(ret, out, inp, &cbs);
  }
  ERR_clear_error();
  /* Traditional forms by their element counts: RFC 5915 EC 4, DSA 6, otherwise
   * PKCS#1 RSA. */
  switch (num_elements(*inp, (size_t)len)) {
  case 4:
    return d2i_PrivateKey(EVP_PKEY_EC, out, inp, len);
  case 6:
    return d2i_PrivateKey(EVP_PKEY_DSA, out, inp, len);
  default:
    /* A PKCS#1 RSA key usually has nine elements and lands here. So does unreadable input with a
       count of 0, which then fails in the RSA attempt and leaves its errors. */
    return d2i_PrivateKey(EVP_PKEY_RSA, out, inp, len);
  }
}

/* RSA is read in its bare PKCS#1 form, while other types are expected as SubjectPublicKeyInfo and
   must match |type|. */
EVP_PKEY *d2i_PublicKey(int type, EVP_PKEY **out, const uint8_t **inp,
                        long len) {
  CBS cbs;
  /* A negative length is treated as empty input, so the parser reports the failure. */
  CBS_init(&cbs, *inp, len < 0 ? 0 : (size_t)len);
  EVP_PKEY *ret;
  if (type == EVP_PKEY_RSA) {
    RSA *rsa = RSA_parse_public_key(&cbs);
    if (rsa == NULL) {
      return NULL;
    }
    ret = wrap_typed(EVP_PKEY_RSA, rsa);
    /* The wrapper did not take the RSA key over, so it is released here. */
    if (ret == NULL) {
      RSA_free(rsa);
      return NULL;
    }
  } else {
    /* Clears the thread's earlier errors, so that what is queued after a failure belongs to this
       parse. */
    ERR_clear_error();
    ret = EVP_parse_public_key(&cbs);
    if (ret == NULL) {
      /* Added on top of the parser's own errors, so it becomes the newest one. */
      OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return NULL;
    }
    if (EVP_PKEY_id(ret) != type) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
      EVP_PKEY_free(ret);
      return NULL;
    }
  }
  return d2i_finish(ret, out, inp, &cbs);
}

/* Returns the encoded length, or -1 on failure. RSA and DSA keys use their own DER forms and EC
   keys a bare point; other types are written as SubjectPublicKeyInfo, the form d2i_PublicKey reads
   for them. */
int i2d_PublicKey(const EVP_PKEY *key, uint8_t **outp) {
  if (key == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  const int type = EVP_PKEY_id(key);
  /* A key of one of the typed forms without its key object has nothing to write. */
  if ((type == EVP_PKEY_RSA || type == EVP_PKEY_DSA || type == EVP_PKEY_EC) &&
      key->key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
    return -1;
  }
  switch (type) {
  case EVP_PKEY_RSA:
    return i2d_RSAPublicKey(key->key, outp);
  case EVP_PKEY_DSA:
    return i2d_DSAPublicKey(key->key, outp);
  case EVP_PKEY_EC:
    return i2o_ECPublicKey(key->key, outp);
  default: {
    CBB cbb;
    /* 128 is just the starting capacity, as the buffer grows when needed. Cleanup is valid even
       after a failed CBB_init, so one branch serves both failures. */
    if (!CBB_init(&cbb, 128) || !EVP_marshal_public_key(&cbb, key)) {
      CBB_cleanup(&cbb);
      OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return -1;
    }
    return CBB_finish_i2d(&cbb, outp);
  }
  }
}

/* A negative length returns null without queueing an error, unlike in d2i_PrivateKey. */
EVP_PKEY *d2i_PUBKEY(EVP_PKEY **out, const uint8_t **inp, long len) {
  if (len < 0) {
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  EVP_PKEY *ret = EVP_parse_public_key(&cbs);
  if (ret == NULL) {
    return NULL;
  }
  return d2i_finish(ret, out, inp, &cbs);
}

/* A null key gives 0, which means nothing to write, whereas an encoding failure gives -1. Callers
   have to tell the two apart. */
int i2d_PUBKEY(const EVP_PKEY *pkey, uint8_t **outp) {
  if (pkey == NULL) {
    return 0;
  }
  CBB cbb;
  if (!CBB_init(&cbb, 128) || !EVP_marshal_public_key(&cbb, pkey)) {
    CBB_cleanup(&cbb);
    return -1;
  }
  return CBB_finish_i2d(&cbb, outp);
}

/* Generates the SubjectPublicKeyInfo reader and writer for one concrete key type. The reader takes
   its own reference with |GET1| before freeing the envelope, so the key outlives it, and a key of
   another type yields null. The writer's |SET1| adds a reference that goes away with the temporary
   envelope; the cast drops const for that count. */
#define TYPED_PUBKEY(NAME, TYPE, GET1, SET1, FREE)                             \
  TYPE *d2i_##NAME##_PUBKEY(TYPE **out, const uint8_t **inp, long len) {       \
    if (len < 0) {                                                             \
      return NULL;                                                             \
    }                                                                          \
    CBS cbs;                                                                   \
    CBS_init(&cbs, *inp, (size_t)len);                                         \
    EVP_PKEY *pkey = EVP_parse_public_key(&cbs);                               \
    if (pkey == NULL) {                                                        \
      return NULL;                                                             \
    }                                                                          \
    TYPE *key = GET1(pkey);                                                    \
    EVP_PKEY_free(pkey);                                                       \
    if (key == NULL) {                                                         \
      return NULL;                                                             \
    }                                                                          \
    *inp = CBS_data(&cbs);                                                     \
    if (out != NULL) {                                                         \
      FREE(*out);                                                              \
      *out = key;                                                              \
    }                                                                          \
    return key;                                                                \
  }                                                                            \
  int i2d_##NAME##_PUBKEY(const TYPE *key, uint8_t **outp) {                   \
    if (key == NULL) {                                                         \
      return 0;                                                                \
    }                                                                          \
    EVP_PKEY *pkey = EVP_PKEY_new();                                           \
    if (pkey == NULL || !SET1(pkey, (TYPE *)key)) {                            \
      EVP_PKEY_free(pkey);                                                     \
      return -1;                                                               \
    }                                                                          \
    const int ret = i2d_PUBKEY(pkey, outp);                                    \
    EVP_PKEY_free(pkey);                                                       \
    return ret;                                                                \
  }

/* These produce the reader and writer pairs for RSA, DSA and EC. |out| and |*inp| change only on
   success, as with d2i_finish. */
TYPED_PUBKEY(RSA, RSA, EVP_PKEY_get1_RSA, EVP_PKEY_set1_RSA, RSA_free)
TYPED_PUBKEY(DSA, DSA, EVP_PKEY_get1_DSA, EVP_PKEY_set1_DSA, DSA_free)
TYPED_PUBKEY(EC, EC_KEY, EVP_PKEY_get1_EC_KEY, EVP_PKEY_set1_EC_KEY,
             EC_KEY_free)

/* Key checks. */

static const EVP_PKEY *check_key_of(const EVP_PKEY_CTX *ctx) {
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  /* An envelope can exist without a key object, as new_bound_key shows, so both levels are tested
     before a check looks inside. */
  if (ctx->pkey == NULL || ctx->pkey->key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return NULL;
  }
  return ctx->pkey;
}

/* Checks a full key pair. KEM and EC keys must have their private part, which is tested first so
   that its absence gets an error of its own. */
int EVP_PKEY_check(EVP_PKEY_CTX *ctx) {
  const EVP_PKEY *pkey = check_key_of(ctx);
  if (pkey == NULL) {
    return 0;
  }
  switch (pkey->type) {
  case EVP_PKEY_RSA:
    return RSA_check_key(pkey->key);
  case EVP_PKEY_KEM:
    if (((const KEM_KEY *)pkey->key)->secret_key == NULL) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PRIVATE_KEY);
      return 0;
    }
    return KEM_check_key(pkey->key);
  case EVP_PKEY_EC:
    if (EC_KEY_get0_private_key(pkey->key) == NULL) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PRIVATE_KEY);
      return 0;
    }
    return EC_KEY_check_key(pkey->key);
  default:
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
}

/* Runs the same checks as EVP_PKEY_check but does not demand a private part, so a key holding just
   the public half can pass. */
int EVP_PKEY_public_check(EVP_PKEY_CTX *ctx) {
  const EVP_PKEY *pkey = check_key_of(ctx);
  if (pkey == NULL) {
    return 0;
  }
  switch (pkey->type) {
  case EVP_PKEY_RSA:
    return RSA_check_key(pkey->key);
  case EVP_PKEY_KEM:
    return KEM_check_key(pkey->key);
  case EVP_PKEY_EC:
    return EC_KEY_check_key(pkey->key);
  default:
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
}

/* Handles Diffie-Hellman parameters only; other types are refused. */
int EVP_PKEY_param_check(EVP_PKEY_CTX *ctx) {
  const EVP_PKEY *pkey = check_key_of(ctx);
  if (pkey == NULL) {
    return 0;
  }
  if (pkey->type != EVP_PKEY_DH) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  int flags = 0;
  /* DH_check returning 1 only means that the check ran. Problems with the parameters show up as
     bits in |flags|, so both conditions are needed. */
  return DH_check(pkey->key, &flags) && flags == 0;
}

/* The record list. */

int EVP_PKEY_asn1_get_count(void) { return ASN1_EVP_PKEY_METHODS; }

const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_get0(int idx) {
  /* Valid indices run from 0 to ASN1_EVP_PKEY_METHODS - 1. A place in that range can still be
     empty and give null. */
  if (idx < 0 || idx >= ASN1_EVP_PKEY_METHODS) {
    return NULL;
  }
  return KRYPTAL_non_fips_pkey_evp_asn1_methods()[idx];
}

const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_find(ENGINE **pe, int type) {
  (void)pe;
  return evp_pkey_asn1_find(type);
}

/* Finds a record by its PEM name, ignoring case. |name| need not be zero-terminated, because at
   most |len| bytes of it are read. */
const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_find_str(ENGINE **pe,
                                                   const char *name, int len) {
  (void)pe;
  if (name == NULL || len < 0) {
    return NULL;
  }
  /* Stops at a zero byte or at |len|, whichever comes first: "RSA" with a |len| of 10 counts as 3. */
  const size_t name_len = OPENSSL_strnlen(name, (size_t)len);
  const EVP_PKEY_ASN1_METHOD *const *methods =
      KRYPTAL_non_fips_pkey_evp_asn1_methods();
  for (size_t i = 0; i < ASN1_EVP_PKEY_METHODS; i++) {
    const EVP_PKEY_ASN1_METHOD *m = methods[i];
    /* Equal lengths are required, so a name that merely begins like a record's does not match.
       Records without a PEM name are passed over. */
    if (m != NULL && m->pem_str != NULL &&
        OPENSSL_strnlen(m->pem_str, 10) == name_len &&
        OPENSSL_strncasecmp(m->pem_str, name, name_len) == 0) {
      return m;
    }
  }
  return NULL;
}

/* Each output is optional and skipped when null. The strings belong to the record and must not be
   freed. */
int EVP_PKEY_asn1_get0_info(int *ppkey_id, int *pkey_base_id, int *ppkey_flags,
                            const char **pinfo, const char **ppem_str,
                            const EVP_PKEY_ASN1_METHOD *ameth) {
  if (ameth == NULL) {
    return 0;
  }
  if (ppkey_id != NULL) {
    *ppkey_id = ameth->pkey_id;
  }
  /* The base id repeats the record's own id, as no record here stands for another. */
  if (pkey_base_id != NULL) {
    *pkey_base_id = ameth->pkey_id;
  }
  if (ppkey_flags != NULL) {
    *ppkey_flags = 0;
  }
  if (pinfo != NULL) {
    *pinfo = ameth->info;
  }
  if (ppem_str != NULL) {
    *ppem_str = ameth->pem_str;
  }
  return 1;
}

/* |out_len| is required, while |out| may be null as far as this function is concerned; both are
   handed to the key type's own function, which does the writing. */
int EVP_PKEY_get_private_seed(const EVP_PKEY *pkey, uint8_t *out,
                              size_t *out_len) {
  if (pkey == NULL || out_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Key types that keep no seed have no such function and are reported as unsupported. */
  if (pkey->asn1_method == NULL || pkey->asn1_method->get_priv_seed == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return pkey->asn1_method->get_priv_seed(pkey, out, out_len);
}
