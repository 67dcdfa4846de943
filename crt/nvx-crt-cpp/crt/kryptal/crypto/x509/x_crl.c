/* Certificate revocation lists: templates, the decode hooks that cache the issuing
 * distribution point, authority key identifier and reason codes, and the sorted lookups. */
#include <string.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../asn1/internal.h"
#include "internal.h"

/* Decodes and encodes certificate revocation lists and answers whether a serial number is on one.
   The templates describe the DER layout, and crl_cb runs after a decode to check the version and
   to cache in X509_CRL the digest, the distribution point, the key identifier and the flags. The
   accessors return these cached values without parsing again, so they describe the list as it was
   decoded. Lookups sort the revoked entries on first use under a global lock and then search them
   by serial number. */
ASN1_SEQUENCE(X509_REVOKED) = {
    ASN1_SIMPLE(X509_REVOKED, serialNumber, ASN1_INTEGER),
    ASN1_SIMPLE(X509_REVOKED, revocationDate, ASN1_TIME),
    ASN1_SEQUENCE_OF_OPT(X509_REVOKED, extensions, X509_EXTENSION),
} ASN1_SEQUENCE_END(X509_REVOKED)

IMPLEMENT_ASN1_FUNCTIONS(X509_REVOKED)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_REVOKED)

int X509_REVOKED_cmp(const X509_REVOKED *const *a, const X509_REVOKED *const *b) {
  return ASN1_STRING_cmp((*a)->serialNumber, (*b)->serialNumber);
}

/* Gives a freshly decoded list its comparator. The sort is left to crl_lookup, so decoding a CRL
   that is never searched does not pay for it. */
static int crl_inf_cb(int operation, ASN1_VALUE **pval, const ASN1_ITEM *it, void *exarg) {
  (void)it;
  (void)exarg;
  X509_CRL_INFO *a = (X509_CRL_INFO *)*pval;
  if (operation == ASN1_OP_D2I_POST && a->revoked != NULL) {
    /* Lookups sort the list on first use. */
    OPENSSL_sk_set_cmp_func((OPENSSL_STACK *)a->revoked, (OPENSSL_sk_cmp_func)(void *)X509_REVOKED_cmp);
  }
  return 1;
}

/* ASN1_AFLG_ENCODING keeps the decoded bytes in |enc|, so encoding again yields exactly what was
   signed. Code that changes the structure must clear that copy, as X509_CRL_add0_revoked does. */
static const ASN1_AUX X509_CRL_INFO_aux = {NULL, ASN1_AFLG_ENCODING, 0, crl_inf_cb,
                                           offsetof(X509_CRL_INFO, enc)};
ASN1_SEQUENCE(X509_CRL_INFO) = {
    ASN1_OPT(X509_CRL_INFO, version, ASN1_INTEGER),
    ASN1_SIMPLE(X509_CRL_INFO, sig_alg, X509_ALGOR),
    ASN1_SIMPLE(X509_CRL_INFO, issuer, X509_NAME),
    ASN1_SIMPLE(X509_CRL_INFO, lastUpdate, ASN1_TIME),
    ASN1_OPT(X509_CRL_INFO, nextUpdate, ASN1_TIME),
    ASN1_SEQUENCE_OF_OPT(X509_CRL_INFO, revoked, X509_REVOKED),
    ASN1_EXP_SEQUENCE_OF_OPT(X509_CRL_INFO, extensions, X509_EXTENSION, 0),
} ASN1_SEQUENCE_END_ref(X509_CRL_INFO, X509_CRL_INFO)

IMPLEMENT_ASN1_FUNCTIONS(X509_CRL_INFO)

static void crl_release_cached(X509_CRL *crl) {
  AUTHORITY_KEYID_free(crl->akid);
  crl->akid = NULL;
  ISSUING_DIST_POINT_free(crl->idp);
  crl->idp = NULL;
  crl->flags = 0;
  crl->idp_flags = 0;
}

/* Decodes one extension of |exts| into |*out|. A missing extension is fine; one that is
 * repeated or does not decode fails. */
static int crl_decode_unique(const STACK_OF(X509_EXTENSION) *exts, int nid, void **out) {
  /* X509V3_get_d2i reports through |critical| why it returned NULL: -1 means that the extension is
     absent, -2 that it occurs more than once, and 0 or 1 that it is there but did not decode. So
     NULL with -1 is the one acceptable case. */
  int critical;
  *out = X509V3_get_d2i(exts, nid, &critical, NULL);
  if (*out == NULL && critical != -1) {
    return 0;
  }
  return 1;
}

/* Turns the decoded distribution point into bits. |crl->idp| must be set, and the bits are added
   to |idp_flags|, which crl_release_cached has zeroed before the decode. */
static void crl_set_idp_flags(X509_CRL *crl) {
  const ISSUING_DIST_POINT *idp = crl->idp;
  int only = 0;
  crl->idp_flags |= IDP_PRESENT;
  if (idp->onlyuser > 0) {
    only++;
    crl->idp_flags |= IDP_ONLYUSER;
  }
  if (idp->onlyCA > 0) {
    only++;
    crl->idp_flags |= IDP_ONLYCA;
  }
  if (idp->onlyattr > 0) {
    only++;
    crl->idp_flags |= IDP_ONLYATTR;
  }
  /* The three "only" scopes exclude each other. A CRL limited to both user and CA certificates
     gives a count of 2 and is marked invalid, but still decodes; acting on the mark is left to
     whoever reads the flags. */
  if (only > 1) {
    crl->idp_flags |= IDP_INVALID;
  }
  if (idp->indirectCRL > 0) {
    crl->idp_flags |= IDP_INDIRECT;
  }
  if (idp->onlysomereasons != NULL) {
    crl->idp_flags |= IDP_REASONS;
  }
}

/* Called by the ASN.1 code at fixed points in the life of a CRL. Returning 0 makes the current
   operation fail. */
static int crl_cb(int operation, ASN1_VALUE **pval, const ASN1_ITEM *it, void *exarg) {
  (void)it;
  (void)exarg;
  X509_CRL *crl = (X509_CRL *)*pval;
  switch (operation) {
    case ASN1_OP_NEW_POST:
      /* A new object has no cached parts yet. The pointers are set to NULL first so that the
         shared release function finds nothing to free and only resets the flags. */
      crl->akid = NULL;
      crl->idp = NULL;
      crl_release_cached(crl);
      break;

    /* Before a decode this drops the cache of an earlier value in a reused object; after a free it
       releases what the templates do not know about. */
    case ASN1_OP_D2I_PRE:
    case ASN1_OP_FREE_POST:
      crl_release_cached(crl);
      break;

    case ASN1_OP_D2I_POST: {
      /* The version field is optional and its absence means version 1. The encoded numbers are one
         lower than the names: 0 is version 1 and 1 is version 2. */
      long version = X509_CRL_VERSION_1;
      if (crl->crl->version != NULL) {
        version = ASN1_INTEGER_get(crl->crl->version);
        if (version < X509_CRL_VERSION_1 || version > X509_CRL_VERSION_2) {
          OPENSSL_PUT_ERROR(X509, X509_R_INVALID_VERSION);
          return 0;
        }
      }
      /* Extensions came with version 2, so a version 1 list that has them is rejected. */
      if (version != X509_CRL_VERSION_2 && crl->crl->extensions != NULL) {
        OPENSSL_PUT_ERROR(X509, X509_R_INVALID_FIELD_FOR_VERSION);
        return 0;
      }
      /* The digest taken here is what X509_CRL_match compares later. */
      if (!X509_CRL_digest(crl, EVP_sha256(), crl->crl_hash, NULL)) {
        return 0;
      }
      void *value;
      if (!crl_decode_unique(crl->crl->extensions, NID_issuingDistributionPoint, &value)) {
        return 0;
      }
      crl->idp = value;
      if (crl->idp != NULL) {
        crl_set_idp_flags(crl);
      }
      if (!crl_decode_unique(crl->crl->extensions, NID_authorityKeyIdentifier, &value)) {
        crl_release_cached(crl);
        return 0;
      }
      crl->akid = value;

      const STACK_OF(X509_EXTENSION) *exts = crl->crl->extensions;
      /* The two extensions decoded above are the ones this code understands. Another critical one
         does not fail the decode but sets EXFLAG_CRITICAL, so that a verifier can refuse the CRL.
         One hit is enough, hence the break. */
      for (size_t i = 0; i < sk_X509_EXTENSION_num(exts); i++) {
        const X509_EXTENSION *ext = sk_X509_EXTENSION_value(exts, i);
        int nid = OBJ_obj2nid(ext->object);
        if (X509_EXTENSION_get_critical(ext) && nid != NID_issuingDistributionPoint &&
            nid != NID_authorityKeyIdentifier) {
          crl->flags |= EXFLAG_CRITICAL;
          break;
        }
      }

      STACK_OF(X509_REVOKED) *revoked = crl->crl->revoked;
      for (size_t i = 0; i < sk_X509_REVOKED_num(revoked); i++) {
        X509_REVOKED *rev = sk_X509_REVOKED_value(revoked, i);
        if (!crl_decode_unique(rev->extensions, NID_CRLReason, &value)) {
          crl_release_cached(crl);
          return 0;
        }
        ASN1_ENUMERATED *reason = value;
        /* -1 marks an entry without a reason code, since 0 is itself a valid reason (unspecified). */
        rev->reason = reason != NULL ? (int)ASN1_ENUMERATED_get(reason) : -1;
        ASN1_ENUMERATED_free(reason);
        for (size_t j = 0; j < sk_X509_EXTENSION_num(rev->extensions); j++) {
          /* No critical entry extension is handled, not even the reason code if it is marked
             critical, and one such entry flags the whole CRL. */
          if (X509_EXTENSION_get_critical(sk_X509_EXTENSION_value(rev->extensions, j))) {
            crl->flags |= EXFLAG_CRITICAL;
            break;
          }
        }
      }
      break;
    }
  }
  return 1;
}

/* Makes X509_CRL reference counted through |references| and ties crl_cb to its template. */
static const ASN1_AUX X509_CRL_aux = {NULL, ASN1_AFLG_REFCOUNT, offsetof(X509_CRL, references),
                                      crl_cb, 0};
ASN1_SEQUENCE(X509_CRL) = {
    ASN1_SIMPLE(X509_CRL, crl, X509_CRL_INFO),
    ASN1_SIMPLE(X509_CRL, sig_alg, X509_ALGOR),
    ASN1_SIMPLE(X509_CRL, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END_ref(X509_CRL, X509_CRL)

IMPLEMENT_ASN1_FUNCTIONS(X509_CRL)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_CRL)

int X509_CRL_up_ref(X509_CRL *crl) {
  if (crl == NULL) {
    return 0;
  }
  CRYPTO_refcount_inc(&crl->references);
  return 1;
}

/* On success the CRL owns |rev|; on failure the caller keeps it. */
int X509_CRL_add0_revoked(X509_CRL *crl, X509_REVOKED *rev) {
  X509_CRL_INFO *inf = crl->crl;
  if (inf->revoked == NULL) {
    inf->revoked = sk_X509_REVOKED_new(X509_REVOKED_cmp);
  }
  if (inf->revoked == NULL || !sk_X509_REVOKED_push(inf->revoked, rev)) {
    return 0;
  }
  /* The saved encoding no longer matches the list. Without this, writing or signing the CRL would
     use the old bytes without the new entry. */
  asn1_encoding_clear(&inf->enc);
  return 1;
}

/* Compares the cached SHA-256 digests and not the structures. 0 means equal; otherwise the sign
   gives an arbitrary but stable order. */
int X509_CRL_match(const X509_CRL *a, const X509_CRL *b) {
  for (size_t i = 0; i < sizeof(a->crl_hash); i++) {
    if (a->crl_hash[i] != b->crl_hash[i]) {
      return (int)a->crl_hash[i] - (int)b->crl_hash[i];
    }
  }
  return 0;
}

int X509_REVOKED_get_reason_code(const X509_REVOKED *rev) { return rev->reason; }

uint32_t X509_CRL_get_idp_flags(const X509_CRL *crl) { return crl->idp_flags; }

uint32_t X509_CRL_get_extension_flags(const X509_CRL *crl) { return crl->flags; }

/* One lock for every CRL's on-demand sort. */
static struct CRYPTO_STATIC_MUTEX g_crl_sort_lock = CRYPTO_STATIC_MUTEX_INIT;

/* Finds the entry for |serial|. With an |issuer|, a hit counts only if it equals the CRL's issuer.
   |*out| is borrowed from the CRL and is written only when 1 is returned. */
static int crl_lookup(X509_CRL *crl, X509_REVOKED **out, const ASN1_INTEGER *serial,
                      X509_NAME *issuer) {
  STACK_OF(X509_REVOKED) *revoked = crl->crl->revoked;
  if (revoked == NULL) {
    return 0;
  }
  /* The common case, an already sorted list, needs only the read lock, so lookups in parallel do
     not block each other. */
  CRYPTO_STATIC_MUTEX_lock_read(&g_crl_sort_lock);
  int sorted = sk_X509_REVOKED_is_sorted(revoked);
  CRYPTO_STATIC_MUTEX_unlock_read(&g_crl_sort_lock);
  if (!sorted) {
    CRYPTO_STATIC_MUTEX_lock_write(&g_crl_sort_lock);
    /* Checked again under the write lock: another thread may have sorted the list between the two
       locks. */
    if (!sk_X509_REVOKED_is_sorted(revoked)) {
      /* A list built by hand may lack the comparator. */
      OPENSSL_sk_set_cmp_func((OPENSSL_STACK *)revoked, (OPENSSL_sk_cmp_func)(void *)X509_REVOKED_cmp);
      sk_X509_REVOKED_sort(revoked);
    }
    CRYPTO_STATIC_MUTEX_unlock_write(&g_crl_sort_lock);
  }

  /* A search key on the stack. It only borrows |serial|, and the comparator reads no other field,
     so nothing in it must be freed. */
  X509_REVOKED key;
  memset(&key, 0, sizeof(key));
  key.serialNumber = (ASN1_INTEGER *)serial;
  size_t idx;
  if (!sk_X509_REVOKED_find(revoked, &idx, &key)) {
    return 0;
  }
  /* Entries with equal serials are neighbours after the sort. The walk starts at the match found
     and ends at the first different serial. */
  for (; idx < sk_X509_REVOKED_num(revoked); idx++) {
    X509_REVOKED *rev = sk_X509_REVOKED_value(revoked, idx);
    if (ASN1_INTEGER_cmp(rev->serialNumber, serial) != 0) {
      return 0;
    }
    if (issuer == NULL || X509_NAME_cmp(issuer, X509_CRL_get_issuer(crl)) == 0) {
      if (out != NULL) {
        *out = rev;
      }
      return 1;
    }
  }
  return 0;
}

int X509_CRL_get0_by_serial(X509_CRL *crl, X509_REVOKED **out, const ASN1_INTEGER *serial) {
  return crl_lookup(crl, out, serial, NULL);
}

/* Takes both serial and issuer from |x|, because a serial number is unique only within one issuer.
   X509_CRL_get0_by_serial leaves the issuer to its caller. */
int X509_CRL_get0_by_cert(X509_CRL *crl, X509_REVOKED **out, X509 *x) {
  return crl_lookup(crl, out, X509_get_serialNumber(x), X509_get_issuer_name(x));
}
