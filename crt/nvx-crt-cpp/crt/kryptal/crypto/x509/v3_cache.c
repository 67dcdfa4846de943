/* The once-filled extension cache of a certificate: its hash, the self-issued and self-signed
 * answers, key usage and the signature summary. Chain verification adds the rest of the
 * extensions it needs. */
#include <string.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Decodes one extension, marking the certificate invalid when it is present but unusable:
 * undecodable or repeated. */
static void *cache_decode(X509 *x, int nid) {
  int critical;
  void *value = X509_get_ext_d2i(x, nid, &critical, NULL);
  /* A critical value of -1 means the extension is absent, which is fine. NULL with another value
     means it is repeated (-2) or was found but did not decode (0 or 1). */
  if (value == NULL && critical != -1) {
    x->ex_flags |= EXFLAG_INVALID;
  }
  return value;
}

int x509_init_signature_info(X509 *x) {
  X509_SIG_INFO *info = &x->sig_info;
  /* The fields are reset first, so an unknown signature algorithm leaves undefined NIDs, -1 bits
     and no valid flag. */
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
  /* Without a digest to measure, the summary still counts as valid, but sec_bits stays -1 and the
     TLS flag stays unset. */
  if (md == NULL) {
    return 1;
  }
  /* Collision strength is half the digest's bits, hence four per byte: SHA-256 has 32 bytes and
     gives 128, SHA-1 has 20 and gives 80. */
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

static int xku_bit(int nid) {
  switch (nid) {
    case NID_serverAuth:
      return XKU_SSL_SERVER;
    case NID_clientAuth:
      return XKU_SSL_CLIENT;
    case NID_emailProtection:
      return XKU_SMIME;
    case NID_codeSigning:
      return XKU_CODE_SIGN;
    case NID_msSGC:
    case NID_nsSGC:
      return XKU_SGC;
    case NID_OCSPSigning:
      return XKU_OCSP_SIGN;
    case NID_timeStamping:
      return XKU_TIMESTAMP;
    case NID_dvcs:
      return XKU_DVCS;
    case NID_anyExtendedKeyUsage:
      return XKU_ANYEKU;
  }
  return 0;
}

/* Must run once, under the write lock that x509v3_cache_extensions takes. A bad extension only
   sets EXFLAG_INVALID and the filling goes on, so the remaining fields are still set. */
static void fill_cache(X509 *x) {
  if (!X509_digest(x, EVP_sha256(), x->cert_hash, NULL)) {
    x->ex_flags |= EXFLAG_INVALID;
  }
  if (X509_get_version(x) == X509_VERSION_1) {
    x->ex_flags |= EXFLAG_V1;
  }

  BASIC_CONSTRAINTS *bs = cache_decode(x, NID_basicConstraints);
  /* Minus one stands for no path length limit, since 0 is a real limit. Values too large for
     int64_t are clamped to INT64_MAX. */
  x->ex_pathlen = -1;
  if (bs != NULL) {
    x->ex_flags |= EXFLAG_BCONS;
    if (bs->ca) {
      x->ex_flags |= EXFLAG_CA;
    }
    if (bs->pathlen != NULL) {
      /* A length limit is meaningful only on a CA, and never negative. */
      if (bs->pathlen->type == V_ASN1_NEG_INTEGER || !bs->ca) {
        x->ex_flags |= EXFLAG_INVALID;
        x->ex_pathlen = 0;
      } else {
        uint64_t v;
        x->ex_pathlen = ASN1_INTEGER_get_uint64(&v, bs->pathlen) && v <= INT64_MAX
                            ? (int64_t)v
                            : INT64_MAX;
      }
    }
    BASIC_CONSTRAINTS_free(bs);
  }

  ASN1_BIT_STRING *usage = cache_decode(x, NID_keyUsage);
  if (usage != NULL) {
    /* The first octet fills the low byte and the second the next one, so octets 06 80 become
       0x8006. An empty bit string gives 0 with EXFLAG_KUSAGE set, unlike an absent extension. */
    x->ex_kusage = usage->length > 0 ? usage->data[0] : 0;
    if (usage->length > 1) {
      x->ex_kusage |= (uint32_t)usage->data[1] << 8;
    }
    x->ex_flags |= EXFLAG_KUSAGE;
    ASN1_BIT_STRING_free(usage);
  }

  x->ex_xkusage = 0;
  EXTENDED_KEY_USAGE *extusage = cache_decode(x, NID_extendedKeyUsage);
  if (extusage != NULL) {
    x->ex_flags |= EXFLAG_XKUSAGE;
    for (size_t i = 0; i < sk_ASN1_OBJECT_num(extusage); i++) {
      /* Unrecognised purposes add no bit, so EXFLAG_XKUSAGE may be set while ex_xkusage is 0. */
      x->ex_xkusage |= (uint32_t)xku_bit(OBJ_obj2nid(sk_ASN1_OBJECT_value(extusage, i)));
    }
    EXTENDED_KEY_USAGE_free(extusage);
  }

  ASN1_BIT_STRING *ns = cache_decode(x, NID_nsCertType);
  if (ns != NULL) {
    x->ex_nscert = ns->length > 0 ? ns->data[0] : 0;
    x->ex_flags |= EXFLAG_NSCERT;
    ASN1_BIT_STRING_free(ns);
  }

  /* The key identifiers and key usage must be in place before the self-signed test below. Unlike
     the values freed above, these two and the three decoded later stay attached to the
     certificate. */
  x->skid = cache_decode(x, NID_subjectKeyIdentifier);
  x->akid = cache_decode(x, NID_authorityKeyIdentifier);
  if (X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0) {
    x->ex_flags |= EXFLAG_SI;
    /* EXFLAG_SS rests on names, key identifier and key usage alone; the signature itself is not
       verified here. */
    if (X509_check_akid(x, x->akid) == X509_V_OK &&
        (!(x->ex_flags & EXFLAG_KUSAGE) || (x->ex_kusage & KU_KEY_CERT_SIGN))) {
      x->ex_flags |= EXFLAG_SS;
    }
  }
  x->altname = cache_decode(x, NID_subjectAltName);
  x->nc = cache_decode(x, NID_nameConstraints);
  x->crldp = cache_decode(x, NID_crlDistributionPoints);

  for (int i = 0; i < X509_get_ext_count(x); i++) {
    const X509_EXTENSION *ex = X509_get_ext(x, i);
    if (X509_EXTENSION_get_critical(ex) && !X509_supported_extension(ex)) {
      x->ex_flags |= EXFLAG_CRITICAL;
      break;
    }
  }

  /* The summary's own failure leaves it invalid without touching the certificate. */
  x509_init_signature_info(x);
  ERR_clear_error();
  /* Set last, as this flag tells x509v3_cache_extensions that the other fields are complete. */
  x->ex_flags |= EXFLAG_SET;
}

int x509v3_cache_extensions(X509 *x) {
  CRYPTO_MUTEX_lock_read(&x->lock);
  uint32_t flags = x->ex_flags;
  CRYPTO_MUTEX_unlock_read(&x->lock);
  if (!(flags & EXFLAG_SET)) {
    CRYPTO_MUTEX_lock_write(&x->lock);
    /* Checked again because another thread may have filled the cache between the two locks. A
       second fill would overwrite the pointers kept on the certificate and leak the first set. */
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
  /* The result is ignored because the signature summary is filled even for a certificate marked
     invalid. */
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
  /* The outputs are written even when this returns 0, and then hold the reset values. */
  return (x->sig_info.flags & X509_SIG_INFO_VALID) != 0;
}
