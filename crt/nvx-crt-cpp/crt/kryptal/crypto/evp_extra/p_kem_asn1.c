/* The KEM key type (ML-KEM): SubjectPublicKeyInfo and PKCS#8 forms of each parameter set,
 * raw export, seed export and comparison. */

#include <openssl/evp.h>

#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "../fipsmodule/evp/internal.h"
#include "../fipsmodule/kem/internal.h"
#include "../internal.h"
#include "internal.h"

/* Translates KEM keys between an EVP_PKEY and their DER and raw forms. The readers turn the OID
   into a parameter set, let EVP_PKEY_kem_set_params prepare out->key, and then load the bytes into
   that KEM_KEY. The writers and exporters go the other way and take OIDs and lengths from
   key->kem, so a key without a parameter set is refused. The public key, secret key and seed can
   each be absent, and each path checks for the part it needs. */
static const KEM *kem_of(const EVP_PKEY *pkey) {
  const KEM_KEY *key = pkey->key;
  return key == NULL ? NULL : key->kem;
}

static int kem_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  /* An OID that names no parameter set (the bare arc among them) is malformed here. */
  const int nid = OBJ_cbs2nid(oid);
  /* The order matters: an OID without a parameter set fails before out is touched, and only after
     EVP_PKEY_kem_set_params can out->key be read below. Parameters must be absent altogether, so
     even an encoded NULL is refused. */
  if (CBS_len(params) != 0 || KEM_find_kem_by_nid(nid) == NULL || !EVP_PKEY_kem_set_params(out, nid)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  KEM_KEY *kem_key = out->key;
  /* KEM_KEY_set_raw_public_key gets a pointer without a length, so this check is what keeps it
     within the input. ML-KEM-768, for instance, needs exactly 1184 bytes. */
  if (CBS_len(key) != kem_key->kem->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  return KEM_KEY_set_raw_public_key(kem_key, CBS_data(key));
}

/* SEQUENCE { OID of the parameter set } */
static int add_algorithm(CBB *out, const KEM *kem) {
  CBB algorithm, oid;
  /* The flush settles the nested lengths before the local child CBBs go out of scope, which lets
     the caller add the next element to out. */
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, kem->oid, kem->oid_len) && CBB_flush(out);
}

static int kem_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const KEM_KEY *key = pkey->key;
  if (key == NULL || key->kem == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  /* A KEM_KEY can have its parameter set and still lack a public key, so this is tested apart from
     the check above. */
  if (key->public_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  CBB spki, key_bitstring;
  /* The zero byte is the BIT STRING's count of unused bits. It comes on top of the key, so a
     1184-byte key gives 1185 content bytes. */
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_algorithm(&spki, key->kem) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !CBB_add_bytes(&key_bitstring, key->public_key, key->kem->public_key_len) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

static int kem_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key, CBS *pubkey) {
  /* The secret key determines the public one: a [1] copy adds nothing. */
  (void)pubkey;
  /* An OID that names no parameter set (the bare arc among them) is malformed here. */
  const int nid = OBJ_cbs2nid(oid);
  if (CBS_len(params) != 0 || KEM_find_kem_by_nid(nid) == NULL || !EVP_PKEY_kem_set_params(out, nid)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  KEM_KEY *kem_key = out->key;
  const KEM *kem = kem_key->kem;
  CBS inner;
  /* The tag of the first element selects the private key form: [0] holds the seed and OCTET STRING
     the expanded secret key. */
  if (CBS_peek_asn1_tag(key, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
    if (!CBS_get_asn1(key, &inner, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    /* Checked against the parameter set's seed length, which is 64 bytes for ML-KEM, before any
       key generation starts. */
    if (CBS_len(&inner) != kem->keygen_seed_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return KEM_KEY_set_raw_keypair_from_seed(kem_key, &inner);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    if (!CBS_get_asn1(key, &inner, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    /* As with the public key, the setter is given only a pointer, so the length has to be settled
       here. */
    if (CBS_len(&inner) != kem->secret_key_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return KEM_KEY_set_raw_secret_key(kem_key, CBS_data(&inner));
  }
  /* Reached for any other tag and for empty input. A SEQUENCE holding both forms, which the ML-DSA
     reader accepts, ends here too. */
  OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  return 0;
}

/* Version 0; the seed form [0] { seed } when the key keeps its seed, otherwise the expanded
 * form OCTET STRING { secret key }. */
static int kem_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  const KEM_KEY *key = pkey->key;
  if (key == NULL || key->kem == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->secret_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  const KEM *kem = key->kem;
  CBB pkcs8, private_key, inner;
  /* Every write is negated, so the first failure ends the chain. Both arms of the conditional put
     inner inside private_key, which means the chosen form is a complete DER element nested in the
     PKCS#8 OCTET STRING. */
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, 0 /* version */) || !add_algorithm(&pkcs8, kem) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      (key->seed != NULL
           ? !CBB_add_asn1(&private_key, &inner, CBS_ASN1_CONTEXT_SPECIFIC | 0) ||
                 !CBB_add_bytes(&inner, key->seed, kem->keygen_seed_len)
           : !CBB_add_asn1(&private_key, &inner, CBS_ASN1_OCTETSTRING) ||
                 !CBB_add_bytes(&inner, key->secret_key, kem->secret_key_len)) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* Copies |len| bytes of |part| to |out| under the raw exporters' length rules. */
static int copy_part(const uint8_t *part, size_t len, uint8_t *out, size_t *out_len,
                     int absent_reason) {
  /* A length query is answered first, from the parameter set, so it succeeds even when the part
     itself is absent. */
  if (out == NULL) {
    *out_len = len;
    return 1;
  }
  /* A short buffer is reported before a missing part, and *out_len is left unchanged on failure. */
  if (*out_len < len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (part == NULL) {
    OPENSSL_PUT_ERROR(EVP, absent_reason);
    return 0;
  }
  OPENSSL_memcpy(out, part, len);
  *out_len = len;
  return 1;
}

/* With a parameter set but no secret key, a length query still succeeds, while a real copy into a
   large enough buffer fails with EVP_R_NO_KEY_SET. */
static int kem_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  const KEM *kem = kem_of(pkey);
  if (kem == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (out_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM_KEY *key = pkey->key;
  return copy_part(key->secret_key, kem->secret_key_len, out, out_len, EVP_R_NO_KEY_SET);
}

static int kem_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  const KEM *kem = kem_of(pkey);
  if (kem == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (out_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM_KEY *key = pkey->key;
  return copy_part(key->public_key, kem->public_key_len, out, out_len, EVP_R_NO_KEY_SET);
}

/* Stricter than the two raw exporters: a missing secret key or seed is refused before copy_part
   runs, so even a length query fails. A key loaded from its expanded form is the case where the
   secret key can exist without a seed. */
static int kem_get_priv_seed(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == NULL || out_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM_KEY *key = pkey->key;
  if (key == NULL || key->kem == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->secret_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (key->seed == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return copy_part(key->seed, key->kem->keygen_seed_len, out, out_len, EVP_R_NO_KEY_SET);
}

/* Answers 1 for equal, 0 for different and -2 when the keys cannot be compared. Different
   parameter sets give 0 even if a public key is missing, because that is tested first. */
static int kem_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KEM_KEY *ka = a->key, *kb = b->key;
  if (ka == NULL || kb == NULL || ka->kem == NULL || kb->kem == NULL) {
    return -2;
  }
  if (ka->kem->nid != kb->kem->nid) {
    return 0;
  }
  if (ka->public_key == NULL || kb->public_key == NULL) {
    return -2;
  }
  /* Both keys have the same parameter set by now, so one length fits both buffers. */
  return memcmp(ka->public_key, kb->public_key, ka->kem->public_key_len) == 0;
}

static int kem_param_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KEM_KEY *ka = a->key, *kb = b->key;
  if (ka == NULL || kb == NULL || ka->kem == NULL || kb->kem == NULL) {
    return -2;
  }
  return ka->kem->nid == kb->kem->nid;
}

static void kem_free(EVP_PKEY *pkey) {
  KEM_KEY_free(pkey->key);
  pkey->key = NULL;
}

/* The OID here is only the common arc; the encoders write the full OID from kem->oid. No size or
   bits callback is named, so those stay NULL. */
const EVP_PKEY_ASN1_METHOD kem_asn1_meth = {
    .pkey_id = EVP_PKEY_KEM,
    /* 2.16.840.1.101.3.4.4, the ML-KEM arc */
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04},
    .oid_len = 8,
    .pem_str = "KEM",
    .info = "KRYPTAL KEM method",
    .pub_decode = kem_pub_decode,
    .pub_encode = kem_pub_encode,
    .pub_cmp = kem_pub_cmp,
    .priv_decode = kem_priv_decode,
    .priv_encode = kem_priv_encode,
    .get_priv_raw = kem_get_priv_raw,
    .get_pub_raw = kem_get_pub_raw,
    .get_priv_seed = kem_get_priv_seed,
    .param_cmp = kem_param_cmp,
    .pkey_free = kem_free,
};
