/* The once-filled extension cache of a certificate: its hash, the self-issued and self-signed
 * answers, key usage and the signature summary. Chain verification adds the rest of the
 * extensions it needs. */
#include <string.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Decodes one extension, marking the certificate invalid when it is present but unusable. */
static void *cache_decode(X509 *x, int nid) {
  int critical;
  void *value = X509_get_ext_d2i(x, nid, &critical, NULL);
  if (value == NULL && critical != -1) {
    x->ex_flags |= EXFLAG_INVALID;
  }
  return value;
}

static ASN1_OCTET_STRING *decode_skid(X509 *x) {
  int idx = X509_get_ext_by_NID(x, NID_subjectKeyIdentifier, -1);
  if (idx < 0) {
    return NULL;
  }
  if (X509_get_ext_by_NID(x, NID_subjectKeyIdentifier, idx) >= 0) {
    x->ex_flags |= EXFLAG_INVALID;
    return NULL;
  }
  const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(X509_get_ext(x, idx));
  const unsigned char *p = data->data;
  ASN1_OCTET_STRING *skid = d2i_ASN1_OCTET_STRING(NULL, &p, data->length);
  if (skid == NULL || p != data->data + data->length) {
    ASN1_OCTET_STRING_free(skid);
    x->ex_flags |= EXFLAG_INVALID;
    return NULL;
  }
  return skid;
}

/* Whether the certificate's own authority key identifier names itself. */
static int akid_matches_self(const X509 *x) {
  const AUTHORITY_KEYID *akid = x->akid;
  if (akid == NULL) {
    return 1;
  }
  if (akid->keyid != NULL && x->skid != NULL &&
      ASN1_OCTET_STRING_cmp(akid->keyid, x->skid) != 0) {
    return 0;
  }
  if (akid->serial != NULL && ASN1_INTEGER_cmp(X509_get0_serialNumber(x), akid->serial) != 0) {
    return 0;
  }
  if (akid->issuer != NULL) {
    int found = 0;
    for (size_t i = 0; i < sk_GENERAL_NAME_num(akid->issuer); i++) {
      const GENERAL_NAME *gen = sk_GENERAL_NAME_value(akid->issuer, i);
      if (gen->type == GEN_DIRNAME) {
        found = X509_NAME_cmp(gen->d.dirn, X509_get_issuer_name(x)) == 0;
        break;
      }
    }
    if (!found) {
      return 0;
    }
  }
  return 1;
}

int x509_init_signature_info(X509 *x) {
  X509_SIG_INFO *info = &x->sig_info;
  info->digest_nid = NID_undef;
  info->pubkey_nid = NID_undef;
  info->sec_bits = -1;
  info->flags = 0;
  int digest_nid, pubkey_nid;
  if (!OBJ_find_sigid_algs(OBJ_obj2nid(x->sig_alg->algorithm), &digest_nid, &pubkey_nid) ||
      pubkey_nid == NID_undef) {
    OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_SIGID_ALGS);
    return 0;
  }
  info->digest_nid = digest_nid;
  info->pubkey_nid = pubkey_nid;
  info->flags |= X509_SIG_INFO_VALID;
  const EVP_MD *md = EVP_get_digestbynid(digest_nid);
  if (md == NULL) {
    return 1;
  }
  info->sec_bits = (int)EVP_MD_size(md) * 4;
  switch (digest_nid) {
    case NID_sha1:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
      info->flags |= X509_SIG_INFO_TLS;
      break;
  }
  return 1;
}

static void fill_cache(X509 *x) {
  if (!X509_digest(x, EVP_sha256(), x->cert_hash, NULL)) {
    x->ex_flags |= EXFLAG_INVALID;
  }
  if (X509_get_version(x) == X509_VERSION_1) {
    x->ex_flags |= EXFLAG_V1;
  }
  ASN1_BIT_STRING *usage = cache_decode(x, NID_keyUsage);
  if (usage != NULL) {
    x->ex_kusage = usage->length > 0 ? usage->data[0] : 0;
    if (usage->length > 1) {
      x->ex_kusage |= (uint32_t)usage->data[1] << 8;
    }
    x->ex_flags |= EXFLAG_KUSAGE;
    ASN1_BIT_STRING_free(usage);
  }
  x->skid = decode_skid(x);
  x->akid = cache_decode(x, NID_authorityKeyIdentifier);
  if (X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0) {
    x->ex_flags |= EXFLAG_SI;
    if (akid_matches_self(x) &&
        (!(x->ex_flags & EXFLAG_KUSAGE) || (x->ex_kusage & KU_KEY_CERT_SIGN))) {
      x->ex_flags |= EXFLAG_SS;
    }
  }
  /* The summary's own failure leaves it invalid without touching the certificate. */
  x509_init_signature_info(x);
  ERR_clear_error();
  x->ex_flags |= EXFLAG_SET;
}

int x509v3_cache_extensions(X509 *x) {
  CRYPTO_MUTEX_lock_read(&x->lock);
  uint32_t flags = x->ex_flags;
  CRYPTO_MUTEX_unlock_read(&x->lock);
  if (!(flags & EXFLAG_SET)) {
    CRYPTO_MUTEX_lock_write(&x->lock);
    if (!(x->ex_flags & EXFLAG_SET)) {
      fill_cache(x);
    }
    flags = x->ex_flags;
    CRYPTO_MUTEX_unlock_write(&x->lock);
  }
  return (flags & EXFLAG_INVALID) == 0;
}

int X509_get_signature_info(X509 *x, int *out_md_nid, int *out_pubkey_nid, int *out_sec_bits,
                            uint32_t *out_flags) {
  if (x == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  x509v3_cache_extensions(x);
  if (out_md_nid != NULL) {
    *out_md_nid = x->sig_info.digest_nid;
  }
  if (out_pubkey_nid != NULL) {
    *out_pubkey_nid = x->sig_info.pubkey_nid;
  }
  if (out_sec_bits != NULL) {
    *out_sec_bits = x->sig_info.sec_bits;
  }
  if (out_flags != NULL) {
    *out_flags = x->sig_info.flags;
  }
  return (x->sig_info.flags & X509_SIG_INFO_VALID) != 0;
}
