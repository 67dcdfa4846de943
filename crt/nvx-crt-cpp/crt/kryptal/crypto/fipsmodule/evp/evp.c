/* The key envelope: a reference-counted holder of one key of any type, answering
 * type-specific questions through the type's ASN.1 method. */

#include <openssl/evp.h>

#include <string.h>

#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/rsa.h>
#include <openssl/thread.h>

#include "../../evp_extra/internal.h"
#include "../../internal.h"
#include "internal.h"

/* Implemented beside the key types they belong to; declared here so the envelope does not
 * depend on their headers. */
int DSA_up_ref(DSA *dsa);
int DH_up_ref(DH *dh);

/* The zeroed memory leaves the key and method NULL, and the caller holds the single reference. */
EVP_PKEY *EVP_PKEY_new(void) {
  EVP_PKEY *ret = OPENSSL_zalloc(sizeof(EVP_PKEY));
  if (ret == NULL) {
    return NULL;
  }
  ret->refs = 1;
  return ret;
}

/* Empties the envelope but keeps it and its reference count. Clearing the method makes a second
   call harmless, which pkey_set_type relies on. */
static void free_it(EVP_PKEY *pkey) {
  if (pkey->asn1_method != NULL && pkey->asn1_method->pkey_free != NULL) {
    pkey->asn1_method->pkey_free(pkey);
  }
  pkey->type = EVP_PKEY_NONE;
  pkey->key = NULL;
  pkey->asn1_method = NULL;
}

/* Drops one reference; only the last one releases the key and the envelope. */
void EVP_PKEY_free(EVP_PKEY *pkey) {
  if (pkey == NULL || !CRYPTO_refcount_dec_and_test_zero(&pkey->refs)) {
    return;
  }
  free_it(pkey);
  OPENSSL_free(pkey);
}

int EVP_PKEY_up_ref(EVP_PKEY *pkey) {
  CRYPTO_refcount_inc(&pkey->refs);
  return 1;
}

int EVP_PKEY_id(const EVP_PKEY *pkey) { return pkey->type; }

int EVP_PKEY_base_id(const EVP_PKEY *pkey) { return pkey->type; }

int EVP_PKEY_type(int nid) { return nid; }

/* Slots in the table may be NULL and are skipped. A miss returns NULL without queuing an error,
   which is left to the callers. */
const EVP_PKEY_ASN1_METHOD *evp_pkey_asn1_find(int nid) {
  const EVP_PKEY_ASN1_METHOD *const *methods = KRYPTAL_non_fips_pkey_evp_asn1_methods();
  for (size_t i = 0; i < ASN1_EVP_PKEY_METHODS; i++) {
    if (methods[i] != NULL && methods[i]->pkey_id == nid) {
      return methods[i];
    }
  }
  return NULL;
}

/* Selects the method by name when str is given, otherwise by type. With a NULL pkey it only tells
   whether the algorithm is supported. */
int pkey_set_type(EVP_PKEY *pkey, int type, const char *str, int len) {
  if (pkey != NULL && pkey->key != NULL) {
    /* The old key goes before the look-up, so a failed call still leaves an envelope that held a
       key empty. */
    free_it(pkey);
  }
  const EVP_PKEY_ASN1_METHOD *method =
      str != NULL ? EVP_PKEY_asn1_find_str(NULL, str, len) : evp_pkey_asn1_find(type);
  if (method == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", type);
    return 0;
  }
  if (pkey == NULL) {
    return 1;
  }
  /* Needed for an envelope that had a type but no key, which the first test passed over. */
  free_it(pkey);
  pkey->asn1_method = method;
  pkey->type = method->pkey_id;
  pkey->key = NULL;
  return 1;
}

int EVP_PKEY_set_type(EVP_PKEY *pkey, int type) { return pkey_set_type(pkey, type, NULL, -1); }

int EVP_PKEY_set_type_str(EVP_PKEY *pkey, const char *str, int len) {
  return pkey_set_type(pkey, EVP_PKEY_NONE, str, len);
}

/* Takes over key without adding a reference. The current key is released first, so key must not be
   that same object unless the caller holds another reference. A NULL method leaves the type as
   EVP_PKEY_NONE. */
int evp_pkey_set0(EVP_PKEY *pkey, const EVP_PKEY_ASN1_METHOD *method, void *key) {
  free_it(pkey);
  pkey->asn1_method = method;
  pkey->type = method != NULL ? method->pkey_id : EVP_PKEY_NONE;
  pkey->key = key;
  return 1;
}

int EVP_PKEY_pqdsa_get_type(const EVP_PKEY *pkey) {
  if (pkey == NULL || pkey->type != EVP_PKEY_PQDSA) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_A_PQDSA_KEY);
    return 0;
  }
  /* The key record's first field is its descriptor, whose first field is the NID. */
  const int *const *key = pkey->key;
  if (key == NULL || *key == NULL) {
    return 0;
  }
  return **key;
}

/* Reads the NID the same way as EVP_PKEY_pqdsa_get_type, but a key without a descriptor also
   queues an error. In both, 0 means failure. */
int EVP_PKEY_kem_get_type(const EVP_PKEY *pkey) {
  if (pkey == NULL || pkey->type != EVP_PKEY_KEM) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_A_KEM_KEY);
    return 0;
  }
  const int *const *key = pkey->key;
  if (key == NULL || *key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return **key;
}

/* Typed keys. */

static int assign_typed(EVP_PKEY *pkey, int nid, void *key) {
  /* A NULL key is refused before anything is released, so the envelope keeps what it had. */
  if (key == NULL) {
    return 0;
  }
  evp_pkey_set0(pkey, evp_pkey_asn1_find(nid), key);
  return 1;
}

int EVP_PKEY_assign_RSA(EVP_PKEY *pkey, RSA *key) { return assign_typed(pkey, EVP_PKEY_RSA, key); }

/* The assign takes over one reference and the increment replaces it, so the caller still owns its
   own and must free it. The other set1 functions balance the count the same way. */
int EVP_PKEY_set1_RSA(EVP_PKEY *pkey, RSA *key) {
  if (!EVP_PKEY_assign_RSA(pkey, key)) {
    return 0;
  }
  RSA_up_ref(key);
  return 1;
}

RSA *EVP_PKEY_get0_RSA(const EVP_PKEY *pkey) {
  /* RSA-PSS keys share the RSA structure, so both types are accepted. */
  if (pkey->type != EVP_PKEY_RSA && pkey->type != EVP_PKEY_RSA_PSS) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return NULL;
  }
  return pkey->key;
}

/* The result carries its own reference, which the caller must free; the get0 form only lends the
   pointer for as long as pkey keeps the key. */
RSA *EVP_PKEY_get1_RSA(const EVP_PKEY *pkey) {
  RSA *rsa = EVP_PKEY_get0_RSA(pkey);
  if (rsa != NULL) {
    RSA_up_ref(rsa);
  }
  return rsa;
}

int EVP_PKEY_assign_DSA(EVP_PKEY *pkey, DSA *key) { return assign_typed(pkey, EVP_PKEY_DSA, key); }

int EVP_PKEY_set1_DSA(EVP_PKEY *pkey, DSA *key) {
  if (!EVP_PKEY_assign_DSA(pkey, key)) {
    return 0;
  }
  DSA_up_ref(key);
  return 1;
}

DSA *EVP_PKEY_get0_DSA(const EVP_PKEY *pkey) {
  if (pkey->type != EVP_PKEY_DSA) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_A_DSA_KEY);
    return NULL;
  }
  return pkey->key;
}

DSA *EVP_PKEY_get1_DSA(const EVP_PKEY *pkey) {
  DSA *dsa = EVP_PKEY_get0_DSA(pkey);
  if (dsa != NULL) {
    DSA_up_ref(dsa);
  }
  return dsa;
}

int EVP_PKEY_assign_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) {
  return assign_typed(pkey, EVP_PKEY_EC, key);
}

int EVP_PKEY_set1_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) {
  if (!EVP_PKEY_assign_EC_KEY(pkey, key)) {
    return 0;
  }
  EC_KEY_up_ref(key);
  return 1;
}

EC_KEY *EVP_PKEY_get0_EC_KEY(const EVP_PKEY *pkey) {
  if (pkey->type != EVP_PKEY_EC) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_EC_KEY_KEY);
    return NULL;
  }
  return pkey->key;
}

EC_KEY *EVP_PKEY_get1_EC_KEY(const EVP_PKEY *pkey) {
  EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey);
  if (key != NULL) {
    EC_KEY_up_ref(key);
  }
  return key;
}

int EVP_PKEY_assign_DH(EVP_PKEY *pkey, DH *key) { return assign_typed(pkey, EVP_PKEY_DH, key); }

int EVP_PKEY_set1_DH(EVP_PKEY *pkey, DH *key) {
  if (key == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Names the DH method directly, so this does not depend on the look-up table, unlike
     EVP_PKEY_assign_DH. */
  evp_pkey_set0(pkey, &dh_asn1_meth, key);
  DH_up_ref(key);
  return 1;
}

DH *EVP_PKEY_get0_DH(const EVP_PKEY *pkey) {
  if (pkey->type != EVP_PKEY_DH) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_A_DH_KEY);
    return NULL;
  }
  return pkey->key;
}

DH *EVP_PKEY_get1_DH(const EVP_PKEY *pkey) {
  DH *dh = EVP_PKEY_get0_DH(pkey);
  if (dh != NULL) {
    DH_up_ref(dh);
  }
  return dh;
}

/* On success pkey owns key. The four named types go through their typed functions, which leave the
   envelope alone when key is NULL. */
int EVP_PKEY_assign(EVP_PKEY *pkey, int type, void *key) {
  switch (type) {
    case EVP_PKEY_RSA:
      return EVP_PKEY_assign_RSA(pkey, key);
    case EVP_PKEY_DSA:
      return EVP_PKEY_assign_DSA(pkey, key);
    case EVP_PKEY_EC:
      return EVP_PKEY_assign_EC_KEY(pkey, key);
    case EVP_PKEY_DH:
      return EVP_PKEY_assign_DH(pkey, key);
    default:
      /* An unknown type fails here before key is attached, so the caller still owns it.
         EVP_PKEY_RSA_PSS also comes this way and so keeps its own type, where EVP_PKEY_assign_RSA
         would make it plain RSA. */
      if (!EVP_PKEY_set_type(pkey, type)) {
        return 0;
      }
      pkey->key = key;
      /* A NULL key reports failure, yet the envelope has already taken the new type. */
      return key != NULL;
  }
}

void *EVP_PKEY_get0(const EVP_PKEY *pkey) {
  if (pkey == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  switch (pkey->type) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_DH:
      return pkey->key;
    /* Types outside the list, such as HMAC or X25519, give NULL without an error. */
    default:
      return NULL;
  }
}

/* Raw keys. */

static EVP_PKEY *new_raw_key(int type, int is_private, const uint8_t *in, size_t len) {
  const EVP_PKEY_ASN1_METHOD *method = NULL;
  /* Only these types can be built from raw bytes. HMAC is let in for private keys alone, as it has
     no public half. */
  if (type == EVP_PKEY_X25519 || type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED25519PH ||
      (is_private && type == EVP_PKEY_HMAC)) {
    method = evp_pkey_asn1_find(type);
  }
  if (method == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return NULL;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == NULL) {
    return NULL;
  }
  /* The method and type are set while the key is still NULL; the raw setter called next fills in
     the key. */
  evp_pkey_set0(ret, method, NULL);
  int ok;
  if (is_private) {
    ok = method->set_priv_raw != NULL && method->set_priv_raw(ret, in, len, NULL, 0);
  } else {
    ok = method->set_pub_raw != NULL && method->set_pub_raw(ret, in, len);
  }
  if (!ok) {
    /* Frees the envelope along with whatever the setter had attached to it. */
    EVP_PKEY_free(ret);
    return NULL;
  }
  return ret;
}

EVP_PKEY *EVP_PKEY_new_raw_private_key(int type, ENGINE *unused, const uint8_t *in,
                                       size_t len) {
  (void)unused;
  return new_raw_key(type, 1, in, len);
}

EVP_PKEY *EVP_PKEY_new_raw_public_key(int type, ENGINE *unused, const uint8_t *in,
                                      size_t len) {
  (void)unused;
  return new_raw_key(type, 0, in, len);
}

int EVP_PKEY_get_raw_private_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == NULL || pkey->asn1_method == NULL || pkey->asn1_method->get_priv_raw == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return pkey->asn1_method->get_priv_raw(pkey, out, out_len);
}

int EVP_PKEY_get_raw_public_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == NULL || pkey->asn1_method == NULL || pkey->asn1_method->get_pub_raw == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return pkey->asn1_method->get_pub_raw(pkey, out, out_len);
}

EVP_PKEY *EVP_PKEY_new_mac_key(int type, ENGINE *engine, const uint8_t *mac_key,
                               size_t mac_key_len) {
  (void)engine;
  if (type != EVP_PKEY_HMAC) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return NULL;
  }
  /* A NULL pointer is fine for an empty key, but not together with a length. */
  if (mac_key == NULL && mac_key_len != 0) {
    return NULL;
  }
  HMAC_KEY *key = OPENSSL_zalloc(sizeof(HMAC_KEY));
  if (key == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
    return NULL;
  }
  if (!HMAC_KEY_set(key, mac_key, mac_key_len)) {
    OPENSSL_free(key);
    OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
    return NULL;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == NULL) {
    /* From here until the assign succeeds, the structure and the key bytes inside it are two
       separate allocations that must both be freed by hand. */
    OPENSSL_free(key->key);
    OPENSSL_free(key);
    OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
    return NULL;
  }
  /* HMAC takes the default branch of EVP_PKEY_assign, and key is not NULL, so a failure means the
     type was not accepted and key was never attached. Freeing key and ret separately therefore
     does not free anything twice. */
  if (!EVP_PKEY_assign(ret, EVP_PKEY_HMAC, key)) {
    OPENSSL_free(key->key);
    OPENSSL_free(key);
    EVP_PKEY_free(ret);
    OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
    return NULL;
  }
  return ret;
}

/* Comparison and parameters. */

int EVP_PKEY_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  if (a->type != b->type) {
    return -1;
  }
  if (a->asn1_method == NULL) {
    return -2;
  }
  if (a->asn1_method->param_cmp != NULL) {
    int ret = a->asn1_method->param_cmp(a, b);
    /* Parameters are compared first, because public keys mean nothing against each other under
       different ones: two EC keys on different curves stop here. */
    if (ret <= 0) {
      return ret;
    }
  }
  if (a->asn1_method->pub_cmp != NULL) {
    return a->asn1_method->pub_cmp(a, b);
  }
  return -2;
}

int EVP_PKEY_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  if (a->type != b->type) {
    return -1;
  }
  if (a->asn1_method != NULL && a->asn1_method->param_cmp != NULL) {
    return a->asn1_method->param_cmp(a, b);
  }
  return -2;
}

/* A type without this callback has no parameters to miss, so the answer is 0. */
int EVP_PKEY_missing_parameters(const EVP_PKEY *pkey) {
  if (pkey->asn1_method != NULL && pkey->asn1_method->param_missing != NULL) {
    return pkey->asn1_method->param_missing(pkey);
  }
  return 0;
}

int EVP_PKEY_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  if (to->type == EVP_PKEY_NONE) {
    /* An empty target takes on the source's type but no key yet. */
    evp_pkey_set0(to, from->asn1_method, NULL);
  } else if (to->type != from->type) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  if (EVP_PKEY_missing_parameters(from)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (EVP_PKEY_missing_parameters(to)) {
    /* Parameters are copied only into a target that lacks them, so existing ones are never
       overwritten. A type with no copy callback fails without queuing an error. */
    if (from->asn1_method != NULL && from->asn1_method->param_copy != NULL) {
      return from->asn1_method->param_copy(to, from);
    }
    return 0;
  }
  /* |to| already has parameters: copying onto equal ones is a no-op. */
  if (to->asn1_method != NULL && to->asn1_method->param_cmp != NULL &&
      to->asn1_method->param_cmp(to, from) == 1) {
    return 1;
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
  return 0;
}

/* An empty envelope or a type without the callback gives 0, so callers sizing a buffer should
   treat 0 as failure. */
int EVP_PKEY_size(const EVP_PKEY *pkey) {
  if (pkey != NULL && pkey->asn1_method != NULL && pkey->asn1_method->pkey_size != NULL) {
    return pkey->asn1_method->pkey_size(pkey);
  }
  return 0;
}

int EVP_PKEY_bits(const EVP_PKEY *pkey) {
  if (pkey != NULL && pkey->asn1_method != NULL && pkey->asn1_method->pkey_bits != NULL) {
    return pkey->asn1_method->pkey_bits(pkey);
  }
  return 0;
}

int EVP_PKEY_is_opaque(const EVP_PKEY *pkey) {
  if (pkey->asn1_method != NULL && pkey->asn1_method->pkey_opaque != NULL) {
    return pkey->asn1_method->pkey_opaque(pkey);
  }
  return 0;
}

/* TLS key shares. */

static int is_tls_curve(int nid) {
  switch (nid) {
    case NID_secp224r1:
    case NID_X9_62_prime256v1:
    case NID_secp256k1:
    case NID_secp384r1:
    case NID_secp521r1:
    case NID_brainpoolP224r1:
    case NID_brainpoolP256r1:
    case NID_brainpoolP320r1:
    case NID_brainpoolP384r1:
    case NID_brainpoolP512r1:
      return 1;
    default:
      return 0;
  }
}

/* The group checks of both directions; each failure is followed by reason 6. */
static const EC_GROUP *tls_group(const EC_KEY *key) {
  const EC_GROUP *group = EC_KEY_get0_group(key);
  if (group == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
    return NULL;
  }
  if (!is_tls_curve(EC_GROUP_get_curve_name(group))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
    OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
    return NULL;
  }
  return group;
}

/* Sets the peer's public key from the bytes of a key share. For EC the envelope must already hold
   a key with its group, as the encoded point does not name its curve. */
int EVP_PKEY_set1_tls_encodedpoint(EVP_PKEY *pkey, const uint8_t *in, size_t len) {
  if (pkey == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  switch (pkey->type) {
    case EVP_PKEY_EC: {
      if (in == NULL) {
        OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      if (len == 0) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
        return 0;
      }
      /* Reading the first byte relies on the length test above. Compressed forms are refused: a
         P-256 share is 65 bytes, the 0x04 marker followed by two 32-byte coordinates. */
      if (in[0] != POINT_CONVERSION_UNCOMPRESSED) {
        OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
        return 0;
      }
      EC_KEY *key = pkey->key;
      if (key == NULL) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
        return 0;
      }
      const EC_GROUP *group = tls_group(key);
      if (group == NULL) {
        return 0;
      }
      EC_POINT *point = EC_POINT_new(group);
      /* Decoding also rejects points that are not on the curve. The temporary point is freed
         whatever the outcome, so the key keeps its own copy. */
      int ok = point != NULL && EC_POINT_oct2point(group, point, in, len, NULL) &&
               EC_KEY_set_public_key(key, point);
      EC_POINT_free(point);
      if (!ok) {
        OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
        return 0;
      }
      return 1;
    }
    case EVP_PKEY_X25519:
      if (in == NULL) {
        OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      if (len == 0) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
        return 0;
      }
      /* X25519 needs no group, so the raw setter can work on an envelope that has the type but no
         key yet. */
      if (pkey->asn1_method == NULL || pkey->asn1_method->set_pub_raw == NULL) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
        return 0;
      }
      if (!pkey->asn1_method->set_pub_raw(pkey, in, len)) {
        OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
        return 0;
      }
      return 1;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return 0;
  }
}

/* Returns the length, or 0 on failure. On success *out_ptr is a new buffer that the caller
   releases with OPENSSL_free. */
size_t EVP_PKEY_get1_tls_encodedpoint(const EVP_PKEY *pkey, uint8_t **out_ptr) {
  if (pkey == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  switch (pkey->type) {
    case EVP_PKEY_EC: {
      if (out_ptr == NULL) {
        OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      const EC_KEY *key = pkey->key;
      if (key == NULL) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
        return 0;
      }
      if (tls_group(key) == NULL) {
        return 0;
      }
      /* A key set to another point form is refused rather than converted, even though the call
         below asks for the uncompressed form itself. */
      if (EC_KEY_get_conv_form(key) != POINT_CONVERSION_UNCOMPRESSED) {
        OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
        return 0;
      }
      size_t len = EC_KEY_key2buf(key, POINT_CONVERSION_UNCOMPRESSED, out_ptr, NULL);
      if (len == 0) {
        OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
      }
      return len;
    }
    case EVP_PKEY_X25519: {
      if (out_ptr == NULL) {
        OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      if (pkey->asn1_method == NULL || pkey->asn1_method->get_pub_raw == NULL) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
        return 0;
      }
      *out_ptr = OPENSSL_malloc(32);
      if (*out_ptr == NULL) {
        return 0;
      }
      size_t len = 32;
      /* len goes in as the capacity and comes back as the size written; anything but 32 bytes
         counts as failure. */
      if (!pkey->asn1_method->get_pub_raw(pkey, *out_ptr, &len) || len != 32) {
        OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
        /* The pointer is cleared after the free so that the caller is not left holding a dead
           buffer. */
        OPENSSL_free(*out_ptr);
        *out_ptr = NULL;
        return 0;
      }
      return 32;
    }
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return 0;
  }
}

/* Digest look-ups. */

int EVP_MD_get_pkey_type(const EVP_MD *md) {
  if (md == NULL) {
    return 0;
  }
  int sig_nid;
  if (!OBJ_find_sigid_by_algs(&sig_nid, EVP_MD_type(md), EVP_PKEY_RSA)) {
    return 0;
  }
  return sig_nid;
}

int EVP_MD_pkey_type(const EVP_MD *md) { return EVP_MD_get_pkey_type(md); }

/* The short name comes from the object table and is not the caller's to free. */
const char *EVP_MD_get0_name(const EVP_MD *md) {
  if (md == NULL) {
    return NULL;
  }
  return OBJ_nid2sn(EVP_MD_type(md));
}

const char *EVP_MD_name(const EVP_MD *md) { return EVP_MD_get0_name(md); }

/* These calls do nothing: the key methods are found in a ready-made table, so nothing has to be
   registered before use or cleaned up after it. */
void OpenSSL_add_all_algorithms(void) {}
void OPENSSL_add_all_algorithms_conf(void) {}
void OpenSSL_add_all_ciphers(void) {}
void OpenSSL_add_all_digests(void) {}
void EVP_cleanup(void) {}
