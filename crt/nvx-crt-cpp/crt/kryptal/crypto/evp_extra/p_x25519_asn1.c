/* The X25519 key type: RFC 8410 SubjectPublicKeyInfo and PKCS#8 forms, raw
 * import and export, comparison, size and bits. */

#include <openssl/evp.h>

#include <openssl/bytestring.h>
#include <openssl/curve25519.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../fipsmodule/evp/internal.h"
#include "../internal.h"
#include "internal.h"

/* Defines how X25519 keys are stored, parsed, serialised and compared, and gathers the functions
   in one method table. The decoders strip the ASN.1 framing and hand the raw bytes to the raw
   setters, which build a complete X25519_KEY before installing it in the EVP_PKEY. The encoders
   and raw getters read that record back, and its has_private flag decides whether the private half
   may be used. The EVP_PKEY owns the record, and installing a new one frees the old. */
static void x25519_free(EVP_PKEY *pkey) {
  OPENSSL_free(pkey->key);
  pkey->key = NULL;
}

/* Installs |key| over any previous record, which is freed. */
static void x25519_install(EVP_PKEY *pkey, X25519_KEY *key) {
  x25519_free(pkey);
  pkey->key = key;
}

/* The new record is finished and checked before it is installed, so a failure leaves the key
   already in |pkey| as it was. |pubkey| is optional and serves as a check only: the public half
   that is stored is the one derived from the private key. */
static int x25519_set_priv_raw(EVP_PKEY *pkey, const uint8_t *in, size_t len,
                               const uint8_t *pubkey, size_t pubkey_len) {
  if (len != 32 || (pubkey != NULL && pubkey_len != 32)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  X25519_KEY *key = OPENSSL_malloc(sizeof(X25519_KEY));
  if (key == NULL) {
    return 0;
  }
  OPENSSL_memcpy(key->priv, in, 32);
  X25519_public_from_private(key->pub, key->priv);
  key->has_private = 1;
  /* The new record is not yet owned by |pkey|, so a mismatch has to free it here. */
  if (pubkey != NULL && CRYPTO_memcmp(pubkey, key->pub, 32) != 0) {
    OPENSSL_free(key);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  x25519_install(pkey, key);
  return 1;
}

/* The bytes are copied before the install frees the old record, so |in| may even point into that
   record. */
static int x25519_set_pub_raw(EVP_PKEY *pkey, const uint8_t *in, size_t len) {
  if (len != 32) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  X25519_KEY *key = OPENSSL_malloc(sizeof(X25519_KEY));
  if (key == NULL) {
    return 0;
  }
  OPENSSL_memcpy(key->pub, in, 32);
  /* The priv bytes stay uninitialised in a public-only record. This flag is what keeps readers
     away from them, so test it before touching priv. */
  key->has_private = 0;
  x25519_install(pkey, key);
  return 1;
}

/* Shared output convention of the raw getters: a null |out| asks for the length, a buffer under 32
   bytes is an error, and a larger one, say 64, gets 32 bytes with |*out_len| lowered to 32. */
static int copy_32(const uint8_t src[32], uint8_t *out, size_t *out_len) {
  if (out == NULL) {
    *out_len = 32;
    return 1;
  }
  if (*out_len < 32) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  OPENSSL_memcpy(out, src, 32);
  *out_len = 32;
  return 1;
}

static int x25519_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out,
                               size_t *out_len) {
  const X25519_KEY *key = pkey->key;
  /* Tested before copy_32, so even a length query fails on a public-only key. */
  if (key == NULL || !key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return copy_32(key->priv, out, out_len);
}

static int x25519_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out,
                              size_t *out_len) {
  const X25519_KEY *key = pkey->key;
  if (key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  return copy_32(key->pub, out, out_len);
}

static int x25519_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  (void)oid;
  /* RFC 8410 wants the parameters absent. An explicit ASN.1 NULL (05 00) has length 2 and is
     refused too. */
  if (CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  /* |key| must hold just the 32 key bytes; with the BIT STRING's unused-bits octet still in front
     it would be 33 long and be refused. */
  return x25519_set_pub_raw(out, CBS_data(key), CBS_len(key));
}

/* Writes the SEQUENCE with the OID alone and no parameters: 30 05 06 03 2b 65 6e. The flush
   matters because the child CBBs are locals, and |out| must not refer to them once this returns. */
static int add_algorithm(CBB *out) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, x25519_asn1_meth.oid, x25519_asn1_meth.oid_len) &&
         CBB_flush(out);
}

/* The result is 44 bytes: a 2-byte header, 7 for the algorithm, and 35 for the BIT STRING (03 21
   00, then the 32 key bytes). */
static int x25519_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const X25519_KEY *key = pkey->key;
  CBB spki, key_bitstring;
  if (key == NULL || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !add_algorithm(&spki) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !CBB_add_bytes(&key_bitstring, key->pub, 32) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

static int x25519_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key,
                              CBS *pubkey) {
  (void)oid;
  /* The private key is an OCTET STRING inside the privateKey octets, with
   * nothing after. */
  CBS inner;
  if (CBS_len(params) != 0 ||
      !CBS_get_asn1(key, &inner, CBS_ASN1_OCTETSTRING) || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  /* Left NULL when the input carries no public key, which makes x25519_set_priv_raw skip the
     comparison. */
  const uint8_t *pub = NULL;
  size_t pub_len = 0;
  if (pubkey != NULL) {
    /* Reading from a copy leaves the caller's CBS where it was. The first octet counts the unused
       bits, which must be 0 as the key fills whole bytes. */
    CBS copy = *pubkey;
    uint8_t padding;
    if (!CBS_get_u8(&copy, &padding) || padding != 0) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    pub = CBS_data(&copy);
    pub_len = CBS_len(&copy);
  }
  return x25519_set_priv_raw(out, CBS_data(&inner), CBS_len(&inner), pub,
                             pub_len);
}

/* Writes PKCS#8 with version 0, or with version 1 and the public key appended when |v2| is set.
   The key is wrapped in two OCTET STRINGs (04 22 04 20, then 32 bytes), so the plain form takes 48
   bytes and the longer one 83. */
static int write_private(CBB *out, const EVP_PKEY *pkey, int v2) {
  const X25519_KEY *key = pkey->key;
  if (key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB pkcs8, private_key, inner, public_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, v2 ? 1 : 0) || !add_algorithm(&pkcs8) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &inner, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&inner, key->priv, 32) || !CBB_flush(&pkcs8)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  /* The context tag replaces the BIT STRING tag, but the contents keep its form, hence the leading
     zero octet before the key. */
  if (v2 &&
      (!CBB_add_asn1(&pkcs8, &public_key, CBS_ASN1_CONTEXT_SPECIFIC | 1) ||
       !CBB_add_u8(&public_key, 0 /* padding */) ||
       !CBB_add_bytes(&public_key, key->pub, 32))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  if (!CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

static int x25519_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  return write_private(out, pkey, 0);
}

static int x25519_priv_encode_v2(CBB *out, const EVP_PKEY *pkey) {
  return write_private(out, pkey, 1);
}

/* Returns 1 for equal, 0 for different and -2 when either side has no key. Only public halves
   count, so a private key matches its own public-only form. */
static int x25519_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const X25519_KEY *ka = a->key, *kb = b->key;
  if (ka == NULL || kb == NULL) {
    return -2;
  }
  return CRYPTO_memcmp(ka->pub, kb->pub, 32) == 0;
}

static int x25519_size(const EVP_PKEY *pkey) {
  (void)pkey;
  return 32;
}

/* The base point's order is a little over 2^252, which makes 253 bits; the encoded size is
   reported by x25519_size instead. */
static int x25519_bits(const EVP_PKEY *pkey) {
  (void)pkey;
  return 253;
}

/* The encoded OID packs its first two arcs into one byte: 1 * 40 + 3 = 43 = 0x2b, followed by 101
   and 110 as 0x65 and 0x6e. add_algorithm writes these same bytes. */
const EVP_PKEY_ASN1_METHOD x25519_asn1_meth = {
    .pkey_id = EVP_PKEY_X25519,
    /* 1.3.101.110 */
    .oid = {0x2b, 0x65, 0x6e},
    .oid_len = 3,
    .pem_str = "X25519",
    .info = "OpenSSL X25519 algorithm",
    .pub_decode = x25519_pub_decode,
    .pub_encode = x25519_pub_encode,
    .pub_cmp = x25519_pub_cmp,
    .priv_decode = x25519_priv_decode,
    .priv_encode = x25519_priv_encode,
    .priv_encode_v2 = x25519_priv_encode_v2,
    .set_priv_raw = x25519_set_priv_raw,
    .set_pub_raw = x25519_set_pub_raw,
    .get_priv_raw = x25519_get_priv_raw,
    .get_pub_raw = x25519_get_pub_raw,
    .pkey_size = x25519_size,
    .pkey_bits = x25519_bits,
    .pkey_free = x25519_free,
};
