/* The DSA key-type record: SubjectPublicKeyInfo and PKCS#8 codecs, size, bits,
 * parameters, comparison and release. */

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "../dsa/internal.h"
#include "../fipsmodule/evp/internal.h"
#include "internal.h"

/* Dss-Parms with nothing after them; absent parameters are refused. */
static DSA *dsa_parse_params(CBS *params) {
  /* The length is tested before parsing for absent parameters and again afterwards for trailing
     bytes. DSA_free accepts null, so one branch serves every failure. */
  DSA *dsa = CBS_len(params) == 0 ? NULL : DSA_parse_parameters(params);
  if (dsa == NULL || CBS_len(params) != 0) {
    DSA_free(dsa);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  return dsa;
}

static int dsa_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  (void)oid;
  DSA *dsa = dsa_parse_params(params);
  if (dsa == NULL) {
    return 0;
  }
  BIGNUM *y = BN_new();
  /* The key bytes must be a single DER INTEGER with nothing after it. DSA_set0_key comes last and
     takes y over only on success, so y can still be freed here on failure. */
  if (y == NULL || !BN_parse_asn1_unsigned(key, y) || CBS_len(key) != 0 ||
      !DSA_set0_key(dsa, y, NULL)) {
    BN_free(y);
    DSA_free(dsa);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  out->key = dsa;
  return 1;
}

static int has_pqg(const DSA *dsa) {
  return DSA_get0_p(dsa) != NULL && DSA_get0_q(dsa) != NULL &&
         DSA_get0_g(dsa) != NULL;
}

/* Writes the AlgorithmIdentifier shared by both encoders. With always_params 0, as for public
   keys, the parameters are left out unless p, q and g are all present. With 1, as for private
   keys, they are always marshalled, and a failure there fails the whole encoding. */
static int add_dsa_algorithm(CBB *out, const DSA *dsa, int always_params) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, dsa_asn1_meth.oid, dsa_asn1_meth.oid_len) &&
         (!(always_params || has_pqg(dsa)) ||
          DSA_marshal_parameters(&algorithm, dsa)) &&
         CBB_flush(out);
}

/* Writes SubjectPublicKeyInfo, with the public value as a DER INTEGER inside the bit string. The
   leading zero byte is the count of unused bits. */
static int dsa_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const DSA *dsa = pkey->key;
  CBB spki, key_bitstring;
  if (dsa == NULL || DSA_get0_pub_key(dsa) == NULL ||
      !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !add_dsa_algorithm(&spki, dsa, 0) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !BN_marshal_asn1(&key_bitstring, DSA_get0_pub_key(dsa)) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* Rebuilds a full key from the parameters and the private value x. The steps depend on order:
   parse x, attach it, check the key, then compute the public value and attach that. */
static int dsa_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key,
                           CBS *pubkey) {
  (void)oid;
  /* A separately supplied public key is refused outright rather than compared with the derived
     one. */
  if (pubkey != NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  DSA *dsa = dsa_parse_params(params);
  if (dsa == NULL) {
    return 0;
  }
  BIGNUM *x = BN_new(), *y = BN_new();
  /* Set to null before the first jump to err, because that path frees it whether or not it was
     allocated. */
  BN_CTX *ctx = NULL;
  if (x == NULL || y == NULL || !BN_parse_asn1_unsigned(key, x) ||
      CBS_len(key) != 0) {
    /* The DSA object does not own x yet, so it is freed by hand. After it is attached below,
       DSA_free releases it and a second free would be wrong. */
    BN_free(x);
    goto err;
  }
  /* Installed directly: the public value does not exist yet. */
  dsa->priv_key = x;
  /* The check runs before the exponentiation, so bad parameters are turned away before any
     arithmetic uses them. */
  if (!dsa_check_key(dsa)) {
    goto err;
  }
  /* The public value is derived, never trusted from the input. */
  ctx = BN_CTX_new();
  /* Computes y as g to the power x modulo p. With toy values p 23, g 2 and x 3, y is 8. The
     constant-time variant is used because the exponent is the secret. */
  if (ctx == NULL ||
      !BN_mod_exp_mont_consttime(y, DSA_get0_g(dsa), DSA_get0_priv_key(dsa),
                                 DSA_get0_p(dsa), ctx, NULL)) {
    goto err;
  }
  /* Attached only after the computation has succeeded, so the error path can always free y itself. */
  dsa->pub_key = y;
  BN_CTX_free(ctx);
  out->key = dsa;
  return 1;

err:
  OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  BN_CTX_free(ctx);
  BN_free(y);
  DSA_free(dsa);
  return 0;
}

/* Writes PKCS#8 with version 0, the algorithm with its parameters, and x as a DER INTEGER inside
   an octet string. The public value is not written, which fits the decoder, since it derives that
   value again. */
static int dsa_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  const DSA *dsa = pkey->key;
  if (dsa == NULL || DSA_get0_priv_key(dsa) == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  CBB pkcs8, private_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, 0 /* version */) ||
      !add_dsa_algorithm(&pkcs8, dsa, 1) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !BN_marshal_asn1(&private_key, DSA_get0_priv_key(dsa)) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* Without the parameters (or a DSA object) there is no size. */
static int int_dsa_size(const EVP_PKEY *pkey) {
  return pkey->key == NULL ? 0 : DSA_size(pkey->key);
}

/* The key size is the bit length of p, not of q; without p it is 0. */
static int dsa_bits(const EVP_PKEY *pkey) {
  const DSA *dsa = pkey->key;
  return dsa == NULL || DSA_get0_p(dsa) == NULL
             ? 0
             : (int)BN_num_bits(DSA_get0_p(dsa));
}

static int dsa_missing_parameters(const EVP_PKEY *pkey) {
  const DSA *dsa = pkey->key;
  return dsa == NULL || DSA_get0_p(dsa) == NULL || DSA_get0_q(dsa) == NULL ||
         DSA_get0_g(dsa) == NULL;
}

/* All three values are copied before any is installed, so a failure leaves the
 * target as it was rather than half replaced. */
static int dsa_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  const DSA *src = from->key;
  if (src == NULL || !has_pqg(src)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  /* Copying before the old values are freed also keeps the call valid when both keys share one DSA
     object. */
  BIGNUM *p = BN_dup(DSA_get0_p(src)), *q = BN_dup(DSA_get0_q(src)),
         *g = BN_dup(DSA_get0_g(src));
  if (p == NULL || q == NULL || g == NULL) {
    goto err;
  }
  /* An empty target gets a new object here, the last step that can fail; from then on the
     replacement runs to completion. */
  if (to->key == NULL) {
    to->key = DSA_new();
    if (to->key == NULL) {
      goto err;
    }
  }
  DSA *dst = to->key;
  BN_free(dst->p);
  BN_free(dst->q);
  BN_free(dst->g);
  dst->p = p;
  dst->q = q;
  dst->g = g;
  /* New parameters: any cached contexts of the old ones must go. */
  BN_MONT_CTX_free(dst->mont_p);
  /* A Montgomery context belongs to one modulus, so one kept from the old p or q would give wrong
     results. The pointer is cleared so that the freed context is not used again. */
  dst->mont_p = NULL;
  BN_MONT_CTX_free(dst->mont_q);
  dst->mont_q = NULL;
  return 1;

err:
  BN_free(p);
  BN_free(q);
  BN_free(g);
  return 0;
}

/* Returns 1 only if p, q and g all match. Missing parameters on either side give 0, not the -2
   that the DH record uses. */
static int dsa_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DSA *da = a->key, *db = b->key;
  if (dsa_missing_parameters(a) || dsa_missing_parameters(b)) {
    return 0;
  }
  return BN_cmp(da->p, db->p) == 0 && BN_cmp(da->q, db->q) == 0 &&
         BN_cmp(da->g, db->g) == 0;
}

/* Compares the public values alone; a missing object or public value on either side counts as
   unequal. */
static int dsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DSA *da = a->key, *db = b->key;
  if (da == NULL || db == NULL || da->pub_key == NULL || db->pub_key == NULL) {
    return 0;
  }
  return BN_cmp(db->pub_key, da->pub_key) == 0;
}

static void int_dsa_free(EVP_PKEY *pkey) {
  DSA_free(pkey->key);
  /* Clearing the pointer keeps the key from referring to the released object. */
  pkey->key = NULL;
}

const EVP_PKEY_ASN1_METHOD dsa_asn1_meth = {
    .pkey_id = EVP_PKEY_DSA,
    /* 1.2.840.10040.4.1 */
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
    .oid_len = 7,
    .pem_str = "DSA",
    .info = "OpenSSL DSA method",
    .pub_decode = dsa_pub_decode,
    .pub_encode = dsa_pub_encode,
    .pub_cmp = dsa_pub_cmp,
    .priv_decode = dsa_priv_decode,
    .priv_encode = dsa_priv_encode,
    .pkey_size = int_dsa_size,
    .pkey_bits = dsa_bits,
    .param_missing = dsa_missing_parameters,
    .param_copy = dsa_copy_parameters,
    .param_cmp = dsa_cmp_parameters,
    .pkey_free = int_dsa_free,
};
