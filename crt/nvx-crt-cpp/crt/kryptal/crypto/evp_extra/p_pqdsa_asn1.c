/* The PQ DSA key type (ML-DSA): SubjectPublicKeyInfo and PKCS#8 forms of each parameter set
 * (the seed, expanded and both-forms private keys), raw and seed export, comparison, size
 * and bits. */

#include <openssl/evp.h>

#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "../fipsmodule/evp/internal.h"
#include "../fipsmodule/pqdsa/internal.h"
#include "../internal.h"
#include "internal.h"

/* Translates ML-DSA keys between an EVP_PKEY and their DER and raw forms. A reader resolves the
   OID to a parameter set, has EVP_PKEY_pqdsa_set_params prepare out->key, and passes the key bytes
   to the PQDSA_KEY setter for the form it found. Writers, exporters and the size answers work from
   key->pqdsa and fail without it. The private key and the seed are tracked separately: raw export
   needs the private key, PKCS#8 output needs the seed, and seed export needs both. */
static int pqdsa_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  /* An OID that names no parameter set (the bare arc among them) is malformed here. */
  const int nid = OBJ_cbs2nid(oid);
  if (CBS_len(params) != 0 || PQDSA_find_dsa_by_nid(nid) == NULL || !EVP_PKEY_pqdsa_set_params(out, nid)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return PQDSA_KEY_set_raw_public_key(out->key, key);
}

/* Writes the AlgorithmIdentifier with the parameter set's full OID and no parameters, which is the
   shape both readers insist on. The flush completes it before the local CBBs go out of scope. */
static int add_algorithm(CBB *out, const PQDSA *pqdsa) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, pqdsa->oid, pqdsa->oid_len) && CBB_flush(out);
}

/* A key without its public part is refused before anything is written to out. */
static int pqdsa_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const PQDSA_KEY *key = pkey->key;
  if (key == NULL || key->pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->public_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  CBB spki, key_bitstring;
  /* The zero byte is the BIT STRING's count of unused bits, so the 1312-byte public key of
     ML-DSA-44 becomes 1313 content bytes. */
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_algorithm(&spki, key->pqdsa) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !CBB_add_bytes(&key_bitstring, key->public_key, key->pqdsa->public_key_len) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

static int pqdsa_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key, CBS *pubkey) {
  /* The private key determines the public one: a [1] copy adds nothing. */
  (void)pubkey;
  /* An OID that names no parameter set (the bare arc among them) is malformed here. */
  const int nid = OBJ_cbs2nid(oid);
  /* The lookup comes before the call that changes out, so an unknown OID leaves out alone. The
     call must succeed before out->key is read below. */
  if (CBS_len(params) != 0 || PQDSA_find_dsa_by_nid(nid) == NULL || !EVP_PKEY_pqdsa_set_params(out, nid)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  PQDSA_KEY *pqdsa_key = out->key;
  CBS inner, seed, expanded;
  /* The first tag tells the three private key forms apart: [0] is the seed, OCTET STRING the
     expanded key and SEQUENCE both of them. */
  if (CBS_peek_asn1_tag(key, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
    if (!CBS_get_asn1(key, &inner, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    /* The whole key pair is derived from the seed, so the input carries no expanded key in this
       form. */
    return PQDSA_KEY_set_raw_keypair_from_seed(pqdsa_key, &inner);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    if (!CBS_get_asn1(key, &inner, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    return PQDSA_KEY_set_raw_private_key(pqdsa_key, &inner);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_SEQUENCE)) {
    /* The order inside the SEQUENCE is fixed, seed first and then the expanded key, and nothing
       may follow them. */
    if (!CBS_get_asn1(key, &inner, CBS_ASN1_SEQUENCE) ||
        !CBS_get_asn1(&inner, &seed, CBS_ASN1_OCTETSTRING) ||
        !CBS_get_asn1(&inner, &expanded, CBS_ASN1_OCTETSTRING) || CBS_len(&inner) != 0) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    /* Both parts go to a single setter, which is the one place where they are available together. */
    return PQDSA_KEY_set_raw_keypair_from_both(pqdsa_key, &seed, &expanded);
  }
  /* Any other tag, and empty input, is malformed. */
  OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  return 0;
}

/* Version 0 with the seed form [0] { seed }: a key read from its expanded form alone has no
 * seed and cannot be written. */
static int pqdsa_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  const PQDSA_KEY *key = pkey->key;
  if (key == NULL || key->pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  /* The seed, not the private key, decides whether the key can be written, so a key that
     pqdsa_get_priv_raw exports can still be refused here. */
  if (key->seed == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB pkcs8, private_key, inner;
  /* The OCTET STRING wraps another DER element, the [0] seed, so with a 32-byte seed its content
     is 34 bytes: tag, length and seed. */
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, 0 /* version */) || !add_algorithm(&pkcs8, key->pqdsa) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &inner, CBS_ASN1_CONTEXT_SPECIFIC | 0) ||
      !CBB_add_bytes(&inner, key->seed, key->pqdsa->keygen_seed_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* A NULL out asks only for the length; otherwise *out_len gives the room on entry and the bytes
   written on return. There is no check for a missing part, so callers must make sure that part is
   not NULL. */
static int copy_part(const uint8_t *part, size_t len, uint8_t *out, size_t *out_len) {
  if (out == NULL) {
    *out_len = len;
    return 1;
  }
  /* On failure *out_len keeps the caller's value; the needed length is reported only by a call
     with a NULL out. */
  if (*out_len < len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  OPENSSL_memcpy(out, part, len);
  *out_len = len;
  return 1;
}

/* The private key is checked before copy_part, so even a length query fails for a key that holds
   only its public part. */
static int pqdsa_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == NULL || out_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA_KEY *key = pkey->key;
  if (key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->private_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (key->pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return copy_part(key->private_key, key->pqdsa->private_key_len, out, out_len);
}

/* A missing public key is an error for the length query too, unlike in the KEM exporter, where the
   length is given from the parameter set. */
static int pqdsa_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == NULL || out_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA_KEY *key = pkey->key;
  if (key == NULL || key->pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->public_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return copy_part(key->public_key, key->pqdsa->public_key_len, out, out_len);
}

/* The two errors tell the cases apart: no private key at all, or a private key that came without
   its seed. */
static int pqdsa_get_priv_seed(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == NULL || out_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA_KEY *key = pkey->key;
  if (key == NULL || key->pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->private_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (key->seed == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return copy_part(key->seed, key->pqdsa->keygen_seed_len, out, out_len);
}

/* Answers 1 for equal, 0 for different and -2 when the keys cannot be compared. Different
   parameter sets settle the answer as 0 before the public keys are looked at. */
static int pqdsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const PQDSA_KEY *ka = a->key, *kb = b->key;
  if (ka == NULL || kb == NULL || ka->pqdsa == NULL || kb->pqdsa == NULL) {
    return -2;
  }
  if (ka->pqdsa->nid != kb->pqdsa->nid) {
    return 0;
  }
  if (ka->public_key == NULL || kb->public_key == NULL) {
    return -2;
  }
  /* One length serves both buffers because the parameter sets have just been found equal. */
  return memcmp(ka->public_key, kb->public_key, ka->pqdsa->public_key_len) == 0;
}

/* The size is that of a signature, not of a key: 2420 bytes for ML-DSA-44. */
static int pqdsa_size(const EVP_PKEY *pkey) {
  const PQDSA_KEY *key = pkey->key;
  if (key == NULL || key->pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return (int)key->pqdsa->signature_len;
}

/* Bits are counted from the public key length: 1312 bytes for ML-DSA-44 give 8 * 1312 = 10496.
   This is not a security strength. */
static int pqdsa_bits(const EVP_PKEY *pkey) {
  const PQDSA_KEY *key = pkey->key;
  if (key == NULL || key->pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return (int)(8 * key->pqdsa->public_key_len);
}

static void pqdsa_free(EVP_PKEY *pkey) {
  PQDSA_KEY_free(pkey->key);
  pkey->key = NULL;
}

/* The OID here is only the common arc, and the encoders write the full one from pqdsa->oid. The
   parameter callbacks that the EC record fills in are NULL for this type. */
const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth = {
    .pkey_id = EVP_PKEY_PQDSA,
    /* 2.16.840.1.101.3.4.3, the ML-DSA arc */
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03},
    .oid_len = 8,
    .pem_str = "PQ DSA",
    .info = "KRYPTAL PQ DSA method",
    .pub_decode = pqdsa_pub_decode,
    .pub_encode = pqdsa_pub_encode,
    .pub_cmp = pqdsa_pub_cmp,
    .priv_decode = pqdsa_priv_decode,
    .priv_encode = pqdsa_priv_encode,
    .get_priv_raw = pqdsa_get_priv_raw,
    .get_pub_raw = pqdsa_get_pub_raw,
    .get_priv_seed = pqdsa_get_priv_seed,
    .pkey_size = pqdsa_size,
    .pkey_bits = pqdsa_bits,
    .pkey_free = pqdsa_free,
};
