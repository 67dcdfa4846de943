/* Chain verification: builds a chain from the target up to a trust anchor and checks
 * extensions, purpose, identity, revocation, blocked keys, signatures, validity periods, name
 * constraints and policies. Every problem goes through the verification callback, which may
 * accept it and let the verification go on. */
#include <limits.h>
#include <string.h>
#include <time.h>

#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/sha.h>

#include "../internal.h"
#include "internal.h"

/* Verifies one certificate per context. X509_STORE_CTX_init fills the context from a store,
   setters adjust it, and X509_verify_cert grows ctx->chain from the leaf at index 0, first with
   untrusted certificates, then from the trusted source, before running the checks.
   ctx->last_untrusted splits the chain: entries from that index on came from the trusted source. A
   failing check records error and usually certificate and depth in the context before
   x509_verify_call_cb, so the callback can inspect them; the answer 1 continues. Some failures,
   such as exhausted memory, end the verification without asking. */
static CRYPTO_EX_DATA_CLASS g_ctx_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

/* The default callback returns the verdict unchanged, so each failure stands. */
static int null_callback(int ok, X509_STORE_CTX *ctx) {
  (void)ctx;
  return ok;
}

/* Default answer for extensions the caller said it handles: refuse. Registering an OID therefore
   has no effect until X509_STORE_CTX_set_verify_crit_oids installs a callback that approves it. */
static int null_verify_custom_crit_oids_callback(X509_STORE_CTX *ctx, X509 *x509,
                                                 STACK_OF(ASN1_OBJECT) *oids) {
  (void)ctx;
  (void)x509;
  (void)oids;
  return 0;
}

/* Calls the verification callback. Its answer must be 0 or 1; anything else is a misuse that
 * stops the verification (the library runs inside applications, so it does not abort). */
int x509_verify_call_cb(X509_STORE_CTX *ctx, int ok) {
  int ret = ctx->verify_cb(ok, ctx);
  if (ret == 0 || ret == 1) {
    return ret;
  }
  OPENSSL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return 0;
}

/* Without a fixed time the clock is read anew on each call. */
int64_t x509_verify_time(const X509_STORE_CTX *ctx) {
  if (ctx->param->flags & X509_V_FLAG_USE_CHECK_TIME) {
    return ctx->param->check_time;
  }
  return (int64_t)time(NULL);
}

/* Whether |issuer| issued |x|; failures are offered to the callback under the issuer-check
 * flag. */
int x509_check_issued_with_callback(X509_STORE_CTX *ctx, X509 *x, X509 *issuer) {
  /* Mind the order: X509_check_issued takes the issuer first. */
  int ret = X509_check_issued(issuer, x);
  if (ret == X509_V_OK) {
    return 1;
  }
  /* In a candidate search a mismatch is normal, so without the flag it stays silent and ctx->error
     keeps its value. */
  if (!(ctx->param->flags & X509_V_FLAG_CB_ISSUER_CHECK)) {
    return 0;
  }
  ctx->error = ret;
  ctx->current_cert = x;
  ctx->current_issuer = issuer;
  return x509_verify_call_cb(ctx, 0);
}

/* Returns 1 if |x| is within its validity period or the callback accepted each problem found. With
   |suppress_error| it is a pure question: the context is not changed and the callback is not
   called. */
int x509_check_cert_time(X509_STORE_CTX *ctx, X509 *x, int suppress_error) {
  if (ctx->param->flags & X509_V_FLAG_NO_CHECK_TIME) {
    return 1;
  }
  int64_t ptime = x509_verify_time(ctx);
  /* The comparison gives 1 when the field is later than |ptime|, -1 when it is earlier or equal,
     and 0 when it cannot be read. */
  int i = X509_cmp_time_posix(X509_get_notBefore(x), ptime);
  if (i == 0) {
    if (suppress_error) {
      return 0;
    }
    ctx->error = X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD;
    ctx->current_cert = x;
    if (!x509_verify_call_cb(ctx, 0)) {
      return 0;
    }
  }
  /* After an accepted format error i is still 0, so neither this test nor its notAfter counterpart
     reports the same field twice. */
  if (i > 0) {
    if (suppress_error) {
      return 0;
    }
    ctx->error = X509_V_ERR_CERT_NOT_YET_VALID;
    ctx->current_cert = x;
    if (!x509_verify_call_cb(ctx, 0)) {
      return 0;
    }
  }
  i = X509_cmp_time_posix(X509_get_notAfter(x), ptime);
  if (i == 0) {
    if (suppress_error) {
      return 0;
    }
    ctx->error = X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
    ctx->current_cert = x;
    if (!x509_verify_call_cb(ctx, 0)) {
      return 0;
    }
  }
  /* With notAfter 1000, a |ptime| of 999 passes and 1000 has expired. notBefore is the other way
     round: a certificate is valid from that very second. */
  if (i < 0) {
    if (suppress_error) {
      return 0;
    }
    ctx->error = X509_V_ERR_CERT_HAS_EXPIRED;
    ctx->current_cert = x;
    if (!x509_verify_call_cb(ctx, 0)) {
      return 0;
    }
  }
  return 1;
}

/* Candidate search over a stack: the first issuer valid in time, else the last issuer. */
static X509 *find_issuer(X509_STORE_CTX *ctx, STACK_OF(X509) *sk, X509 *x) {
  X509 *candidate = NULL;
  for (size_t i = 0; i < sk_X509_num(sk); i++) {
    X509 *issuer = sk_X509_value(sk, i);
    if (x509_check_issued_with_callback(ctx, x, issuer)) {
      candidate = issuer;
      /* An issuer outside its validity period stays the candidate while the search goes on, so
         that internal_verify can later report the date instead of a missing issuer. */
      if (x509_check_cert_time(ctx, candidate, /*suppress_error=*/1)) {
        break;
      }
    }
  }
  return candidate;
}

/* The issuer search of the trusted source: 1 found, 0 not found, negative on failure. */
static int get_issuer(X509 **out, X509_STORE_CTX *ctx, X509 *x) {
  /* A trusted stack replaces the store for issuer searches; the two are not combined. */
  if (ctx->trusted_stack != NULL) {
    *out = find_issuer(ctx, ctx->trusted_stack, x);
    if (*out == NULL) {
      return 0;
    }
    /* find_issuer only lends its result. With this reference the caller owns *out whichever source
       it came from. */
    X509_up_ref(*out);
    return 1;
  }
  return X509_STORE_CTX_get1_issuer(out, ctx, x);
}

/* Trust evaluation. */
#define TRUST_TRUSTED 1
#define TRUST_REJECTED 2
#define TRUST_UNTRUSTED 3

/* Looks for an anchor in the trusted part of the chain. TRUST_REJECTED means that the callback has
   already refused; TRUST_UNTRUSTED tells X509_verify_cert to keep building or to report a problem. */
static int check_trust(X509_STORE_CTX *ctx) {
  /* Starting here leaves out certificates supplied by the peer or caller: their own settings
     cannot make them anchors. */
  for (size_t i = (size_t)ctx->last_untrusted; i < sk_X509_num(ctx->chain); i++) {
    X509 *x = sk_X509_value(ctx->chain, i);
    int ok = X509_check_trust(x, ctx->param->trust, 0);
    if (ok == X509_TRUST_TRUSTED) {
      return TRUST_TRUSTED;
    }
    if (ok == X509_TRUST_REJECTED) {
      ctx->error_depth = (int)i;
      ctx->current_cert = x;
      ctx->error = X509_V_ERR_CERT_REJECTED;
      if (!x509_verify_call_cb(ctx, 0)) {
        return TRUST_REJECTED;
      }
    }
  }
  if (ctx->param->flags & X509_V_FLAG_PARTIAL_CHAIN) {
    /* With partial chains, a certificate from the trusted source is an anchor even if it is not
       self-signed. */
    if ((size_t)ctx->last_untrusted < sk_X509_num(ctx->chain)) {
      return TRUST_TRUSTED;
    }
    /* Nothing came from the trusted source, but the leaf itself may be stored there. The lookup
       goes by subject, so the whole certificate has to be compared afterwards. */
    X509 *x = sk_X509_value(ctx->chain, 0);
    STACK_OF(X509) *certs = X509_STORE_CTX_get1_certs(ctx, X509_get_subject_name(x));
    X509 *mx = NULL;
    for (size_t i = 0; i < sk_X509_num(certs); i++) {
      mx = sk_X509_value(certs, i);
      if (X509_cmp(mx, x) == 0) {
        break;
      }
      /* Keeps mx NULL when the last candidate does not match either. */
      mx = NULL;
    }
    if (mx != NULL) {
      /* The chain needs its own reference, because |certs| is released below together with the
         references it holds. The chain's reference to the old leaf is given up after the swap. */
      X509_up_ref(mx);
      sk_X509_set(ctx->chain, 0, mx);
      X509_free(x);
      ctx->last_untrusted = 0;
      sk_X509_pop_free(certs, X509_free);
      return TRUST_TRUSTED;
    }
    sk_X509_pop_free(certs, X509_free);
  }
  return TRUST_UNTRUSTED;
}

/* Walks from the leaf upwards. |plen| carries the path length from one certificate to the next, so
   the direction matters. */
static int check_chain_extensions(X509_STORE_CTX *ctx) {
  int plen = 0;
  const int chain_len = (int)sk_X509_num(ctx->chain);
  const int crl_check = (ctx->param->flags & X509_V_FLAG_CRL_CHECK) != 0;
  const int crl_check_all = (ctx->param->flags & X509_V_FLAG_CRL_CHECK_ALL) != 0;
  for (int i = 0; i < chain_len; i++) {
    X509 *x = sk_X509_value(ctx->chain, (size_t)i);
    int crit_error = 0;
    if (!(ctx->param->flags & X509_V_FLAG_IGNORE_CRITICAL)) {
      if (x->ex_flags & EXFLAG_CRITICAL) {
        if (ctx->custom_crit_oids == NULL || sk_ASN1_OBJECT_num(ctx->custom_crit_oids) == 0) {
          crit_error = 1;
        } else {
          /* Every unknown critical extension must be one the caller handles itself. */
          STACK_OF(ASN1_OBJECT) *found = sk_ASN1_OBJECT_new_null();
          /* A failed allocation counts as an unhandled extension. */
          crit_error = found == NULL;
          for (int e = 0; !crit_error && e < X509_get_ext_count(x); e++) {
            X509_EXTENSION *ext = X509_get_ext(x, e);
            if (!X509_EXTENSION_get_critical(ext) || X509_supported_extension(ext)) {
              continue;
            }
            const ASN1_OBJECT *oid = X509_EXTENSION_get_object(ext);
            int matched = 0;
            for (size_t k = 0; k < sk_ASN1_OBJECT_num(ctx->custom_crit_oids); k++) {
              if (OBJ_cmp(oid, sk_ASN1_OBJECT_value(ctx->custom_crit_oids, k)) == 0) {
                ASN1_OBJECT *copy = OBJ_dup(oid);
                /* If the copy cannot be stored, |matched| stays 0 and the extension counts as
                   unhandled. */
                if (copy == NULL || !sk_ASN1_OBJECT_push(found, copy)) {
                  ASN1_OBJECT_free(copy);
                  break;
                }
                matched = 1;
                break;
              }
            }
            if (!matched) {
              crit_error = 1;
            }
          }
          /* Matching OIDs are not enough: the callback must also approve them for this
             certificate. It only borrows |found|, which is freed right after. */
          if (!crit_error && !ctx->verify_custom_crit_oids(ctx, x, found)) {
            crit_error = 1;
          }
          sk_ASN1_OBJECT_pop_free(found, ASN1_OBJECT_free);
        }
      }
      /* A critical CRL distribution point is honoured only when CRLs are checked for it. */
      if (!crit_error) {
        /* With X509_V_FLAG_CRL_CHECK alone only the leaf's revocation is checked, so a critical
           distribution point at depth 1 fails unless X509_V_FLAG_CRL_CHECK_ALL is set too. */
        int idx = X509_get_ext_by_NID(x, NID_crlDistributionPoints, -1);
        if (idx >= 0 && X509_EXTENSION_get_critical(X509_get_ext(x, idx)) &&
            !(crl_check && (i == 0 || crl_check_all))) {
          crit_error = 1;
        }
      }
      if (crit_error) {
        ctx->error = X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION;
        ctx->error_depth = i;
        ctx->current_cert = x;
        if (!x509_verify_call_cb(ctx, 0)) {
          return 0;
        }
      }
    }

    /* A chain of one certificate is exempt. The failures in this block return at once, so the
       callback cannot accept them. */
    if (chain_len > 1 && !(ctx->param->ec_explicit_params & X509_V_EC_KEY_EXPLICIT_PARAMS_ALLOW)) {
      EVP_PKEY *pkey = X509_get0_pubkey(x);
      if (pkey == NULL) {
        ctx->error = X509_V_ERR_UNSPECIFIED;
        ctx->error_depth = i;
        ctx->current_cert = x;
        return 0;
      }
      if (EVP_PKEY_id(pkey) == EVP_PKEY_EC) {
        const EC_KEY *ec = EVP_PKEY_get0_EC_KEY(pkey);
        if (ec != NULL && EC_KEY_decoded_from_explicit_params(ec)) {
          ctx->error = X509_V_ERR_EC_KEY_EXPLICIT_PARAMS;
          ctx->error_depth = i;
          ctx->current_cert = x;
          return 0;
        }
      }
    }

    /* The leaf at index 0 need not be a CA; each certificate above it must be. */
    if (i > 0 && !X509_check_ca(x)) {
      ctx->error = X509_V_ERR_INVALID_CA;
      ctx->error_depth = i;
      ctx->current_cert = x;
      if (!x509_verify_call_cb(ctx, 0)) {
        return 0;
      }
    }
    /* The last argument asks for the CA variant of the purpose above the leaf. An answer other
       than 1 counts as failure. */
    if (ctx->param->purpose > 0 && X509_check_purpose(x, ctx->param->purpose, i > 0) != 1) {
      ctx->error = X509_V_ERR_INVALID_PURPOSE;
      ctx->error_depth = i;
      ctx->current_cert = x;
      if (!x509_verify_call_cb(ctx, 0)) {
        return 0;
      }
    }
    /* |plen| counts the CA certificates below |x| that are not self-issued: a CA's
     * key-rollover certificate adds nothing to the path, but its own limit still binds the
     * certificates under it. */
    if (i > 1 && x->ex_pathlen != -1 && plen > x->ex_pathlen) {
      ctx->error = X509_V_ERR_PATH_LENGTH_EXCEEDED;
      ctx->error_depth = i;
      ctx->current_cert = x;
      if (!x509_verify_call_cb(ctx, 0)) {
        return 0;
      }
    }
    /* Counted after the test, so a CA does not use up its own limit. Take leaf, A, B with B
       limited to 0: A raises |plen| to 1 and B fails. If A is self-issued, |plen| stays 0 and B
       passes. */
    if (i > 0 && !(x->ex_flags & EXFLAG_SI)) {
      plen++;
    }
  }
  return 1;
}

/* Applies the constraints of each CA to the names of the certificates below it, from the top of
   the chain down. */
static int check_name_constraints(X509_STORE_CTX *ctx) {
  const int chain_len = (int)sk_X509_num(ctx->chain);
  for (int i = chain_len - 1; i >= 0; i--) {
    X509 *x = sk_X509_value(ctx->chain, (size_t)i);
    /* Self-issued intermediates are exempt from name constraints, but a self-issued leaf is not. */
    if (i != 0 && (x->ex_flags & EXFLAG_SI)) {
      continue;
    }
    for (int j = chain_len - 1; j > i; j--) {
      NAME_CONSTRAINTS *nc = sk_X509_value(ctx->chain, (size_t)j)->nc;
      if (nc == NULL) {
        continue;
      }
      int rv = NAME_CONSTRAINTS_check(x, nc);
      if (rv == X509_V_OK && i == 0 &&
          !(ctx->param->hostflags & X509_CHECK_FLAG_NEVER_CHECK_SUBJECT)) {
        /* The CN comes into play only for a leaf whose other names have passed. The never-check
           flag has already won over the always-check flag at this point. */
        int check_cn = (ctx->param->hostflags & X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT) != 0;
        if (!check_cn) {
          /* Only a leaf without DNS names in its alternative names is judged by its CN. */
          GENERAL_NAMES *gens = X509_get_ext_d2i(x, NID_subjectAltName, NULL, NULL);
          /* A missing extension gives a NULL list, which counts as having no DNS names, so the CN
             is then checked. */
          int has_dns = 0;
          for (size_t k = 0; k < sk_GENERAL_NAME_num(gens); k++) {
            if (sk_GENERAL_NAME_value(gens, k)->type == GEN_DNS) {
              has_dns = 1;
              break;
            }
          }
          GENERAL_NAMES_free(gens);
          check_cn = !has_dns;
        }
        if (check_cn) {
          rv = NAME_CONSTRAINTS_check_CN(x, nc);
        }
      }
      if (rv == X509_V_OK) {
        continue;
      }
      /* The check could not be carried out, so there is no verdict for the callback to accept. */
      if (rv == X509_V_ERR_OUT_OF_MEM) {
        ctx->error = rv;
        return 0;
      }
      ctx->error = rv;
      ctx->error_depth = i;
      ctx->current_cert = x;
      if (!x509_verify_call_cb(ctx, 0)) {
        return 0;
      }
    }
  }
  return 1;
}

/* Identity concerns the target alone, hence depth 0. */
static int check_id_error(X509_STORE_CTX *ctx, int err) {
  ctx->error = err;
  ctx->current_cert = ctx->cert;
  ctx->error_depth = 0;
  return x509_verify_call_cb(ctx, 0);
}

/* Each kind of identity that is configured must match; kinds left unset are skipped. */
static int check_id(X509_STORE_CTX *ctx) {
  X509_VERIFY_PARAM *vpm = ctx->param;
  X509 *x = ctx->cert;
  /* Poisoned parameters are reported first. If the callback accepts that, the remaining identity
     checks still run. */
  if (vpm->poisoned && !check_id_error(ctx, X509_V_ERR_INVALID_CALL)) {
    return 0;
  }
  if (vpm->hosts != NULL && OPENSSL_sk_num(vpm->hosts) > 0) {
    /* One matching name from the list is enough. */
    int matched = 0;
    for (size_t i = 0; i < OPENSSL_sk_num(vpm->hosts); i++) {
      const char *name = OPENSSL_sk_value(vpm->hosts, i);
      /* X509_check_host can return a negative error value, so only a positive answer counts as a
         match. */
      if (X509_check_host(x, name, strlen(name), vpm->hostflags, NULL) > 0) {
        matched = 1;
        break;
      }
    }
    if (!matched && !check_id_error(ctx, X509_V_ERR_HOSTNAME_MISMATCH)) {
      return 0;
    }
  }
  if (vpm->email != NULL && X509_check_email(x, vpm->email, vpm->emaillen, 0) <= 0 &&
      !check_id_error(ctx, X509_V_ERR_EMAIL_MISMATCH)) {
    return 0;
  }
  if (vpm->ip != NULL && X509_check_ip(x, vpm->ip, vpm->iplen, 0) <= 0 &&
      !check_id_error(ctx, X509_V_ERR_IP_ADDRESS_MISMATCH)) {
    return 0;
  }
  return 1;
}

/* SHA-256 digests of 120-byte SubjectPublicKeyInfo encodings that are never accepted. */
static const uint8_t kBlockedSPKIs[8][32] = {
    {0x43, 0xbf, 0xfa, 0x19, 0xd6, 0xef, 0x65, 0x14, 0x51, 0xf6, 0x84, 0x1e, 0x01, 0x99, 0x31, 0xe9,
     0x6f, 0x6f, 0x2e, 0xae, 0xff, 0x28, 0xab, 0x4b, 0x6f, 0x1c, 0xe4, 0x57, 0x6d, 0xe2, 0x71, 0x7b},
    {0x49, 0xdd, 0x35, 0x3d, 0xc2, 0xb9, 0x19, 0xa3, 0x77, 0x06, 0x45, 0x11, 0x7d, 0x0e, 0x60, 0xc1,
     0x61, 0x15, 0xe7, 0xd1, 0xbc, 0x25, 0x9e, 0xef, 0xe7, 0x34, 0xb0, 0x0e, 0xa4, 0x34, 0xfe, 0x5f},
    {0x5c, 0x06, 0x60, 0xa2, 0xb1, 0x64, 0x91, 0x0d, 0x8f, 0xf5, 0x89, 0xc1, 0x8e, 0x14, 0x55, 0x2e,
     0x9e, 0x0e, 0xc2, 0x37, 0xdc, 0xef, 0xe2, 0xcb, 0x73, 0x6d, 0x41, 0xa4, 0x81, 0x1f, 0x81, 0xa0},
    {0x63, 0xec, 0xef, 0xee, 0x43, 0x1d, 0x49, 0x52, 0x3b, 0xc1, 0x13, 0x6c, 0x4e, 0x72, 0xd0, 0x20,
     0x6a, 0x47, 0x70, 0x86, 0xca, 0xf6, 0x06, 0xcd, 0x5c, 0xf0, 0x25, 0x68, 0x6c, 0x10, 0x9c, 0xf8},
    {0x92, 0xc0, 0x63, 0xd6, 0x7e, 0x8f, 0x14, 0xdb, 0x71, 0xd2, 0x88, 0xe1, 0x12, 0x66, 0xff, 0xda,
     0xf6, 0x9c, 0xbf, 0x11, 0x5f, 0x7b, 0xab, 0x14, 0xf3, 0xbc, 0x2f, 0x68, 0xd2, 0x5e, 0x0e, 0x30},
    {0xe0, 0x25, 0x4c, 0x7f, 0xcd, 0xc2, 0x65, 0xe2, 0xf0, 0xf8, 0xa4, 0x28, 0xda, 0xbb, 0x75, 0xab,
     0x4a, 0xe0, 0x39, 0xb4, 0x87, 0x2d, 0x62, 0xf5, 0xee, 0x57, 0xf0, 0x87, 0x7d, 0x5a, 0x8a, 0x41},
    {0xeb, 0xed, 0x64, 0x75, 0xc2, 0xc2, 0xd8, 0x0f, 0xcb, 0x19, 0x9f, 0x3f, 0xe8, 0xdd, 0x6e, 0x6b,
     0x3c, 0xe6, 0x0b, 0x77, 0xeb, 0x15, 0xd4, 0xe4, 0x2c, 0x3d, 0xec, 0x0c, 0x6f, 0x5b, 0x51, 0x05},
    {0xec, 0x4f, 0xfa, 0x1a, 0xd0, 0xac, 0x88, 0x08, 0x13, 0x14, 0xb7, 0xaa, 0xff, 0xef, 0x6a, 0x91,
     0xf9, 0x7c, 0xd5, 0x72, 0x91, 0xbb, 0x5b, 0xa6, 0x86, 0xc5, 0x41, 0x5f, 0x5e, 0xb4, 0xf6, 0xb6},
};

/* Matches on the encoded public key, so a blocked key is caught in whatever certificate carries
   it. */
static int check_blocked_keys(X509_STORE_CTX *ctx) {
  for (size_t i = 0; i < sk_X509_num(ctx->chain); i++) {
    X509 *x = sk_X509_value(ctx->chain, i);
    X509_PUBKEY *pub = X509_get_X509_PUBKEY(x);
    /* With a NULL pointer the encoder allocates the buffer, which is freed once the hash has been
       taken. */
    uint8_t *der = NULL;
    int len = pub != NULL ? i2d_X509_PUBKEY(pub, &der) : -1;
    if (len < 0) {
      ctx->error = X509_V_ERR_OUT_OF_MEM;
      return 0;
    }
    int blocked = 0;
    /* Encodings of another length cannot be in the table, so they are not hashed. */
    if (len == 120) {
      uint8_t digest[SHA256_DIGEST_LENGTH];
      SHA256(der, (size_t)len, digest);
      for (size_t k = 0; k < 8; k++) {
        /* Accumulates over all eight rows instead of leaving at the first hit. */
        blocked |= CRYPTO_memcmp(digest, kBlockedSPKIs[k], sizeof(digest)) == 0;
      }
    }
    OPENSSL_free(der);
    if (blocked) {
      ctx->error = X509_V_ERR_CERT_REJECTED;
      ctx->error_depth = (int)i;
      ctx->current_cert = x;
      if (!x509_verify_call_cb(ctx, 0)) {
        return 0;
      }
    }
  }
  return 1;
}

/* Walks from the top of the chain down to the leaf with |xi| as issuer and |xs| as the certificate
   being checked, testing signature and validity period at each step. */
static int internal_verify(X509_STORE_CTX *ctx) {
  int n = (int)sk_X509_num(ctx->chain) - 1;
  ctx->error_depth = n;
  X509 *xi = sk_X509_value(ctx->chain, (size_t)n);
  X509 *xs;
  int skip_top_signature = 0;

  /* A self-issued top is treated as its own issuer. */
  if (X509_check_issued(xi, xi) == X509_V_OK) {
    xs = xi;
  } else {
    int accepted = 0;
    if (ctx->param->flags & X509_V_FLAG_CB_ISSUER_CHECK) {
      ctx->error = X509_check_issued(xi, xi);
      ctx->current_cert = xi;
      ctx->current_issuer = xi;
      /* The callback may accept a top that is not self-issued; it is then handled like a
         self-issued one. */
      accepted = x509_verify_call_cb(ctx, 0);
    }
    if (accepted) {
      xs = xi;
    } else if (ctx->param->flags & X509_V_FLAG_PARTIAL_CHAIN) {
      xs = xi;
      /* The top of a partial chain was not signed with its own key and its issuer is not in the
         chain, so its signature cannot be checked. Its dates still are. */
      skip_top_signature = 1;
    } else if (n <= 0) {
      /* A single certificate without an issuer at hand leaves nothing to verify it with, so the
         callback's answer becomes the result. */
      ctx->error = X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
      ctx->current_cert = xi;
      return x509_verify_call_cb(ctx, 0);
    } else {
      /* Here the top only supplies the key for the certificate below it, and the walk starts one
         step lower. */
      n--;
      ctx->error_depth = n;
      xs = sk_X509_value(ctx->chain, (size_t)n);
    }
  }

  while (n >= 0) {
    ctx->error_depth = n;
    /* When |xs| and |xi| are the same, the signature is a self-signature, which says nothing about
       trust, so it is verified on request only. */
    if (!(xs == xi && (skip_top_signature || !(ctx->param->flags & X509_V_FLAG_CHECK_SS_SIGNATURE)))) {
      EVP_PKEY *pkey = X509_get0_pubkey(xi);
      /* If the callback accepts this, the signature of |xs| is passed over for lack of a key, and
         the walk goes on with the dates. */
      if (pkey == NULL) {
        ctx->error = X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY;
        ctx->current_cert = xi;
        if (!x509_verify_call_cb(ctx, 0)) {
          return 0;
        }
      } else if (X509_verify(xs, pkey) <= 0) {
        ctx->error = X509_V_ERR_CERT_SIGNATURE_FAILURE;
        ctx->current_cert = xs;
        if (!x509_verify_call_cb(ctx, 0)) {
          return 0;
        }
      }
    }
    /* The exemption covers the top certificate only. */
    skip_top_signature = 0;
    if (!x509_check_cert_time(ctx, xs, /*suppress_error=*/0)) {
      return 0;
    }
    /* Success is reported as well, with 1, and the callback can still stop the verification here
       by answering 0. */
    ctx->current_issuer = xi;
    ctx->current_cert = xs;
    if (!x509_verify_call_cb(ctx, 1)) {
      return 0;
    }
    n--;
    if (n >= 0) {
      /* The certificate just checked becomes the issuer of the next one down. */
      xi = xs;
      xs = sk_X509_value(ctx->chain, (size_t)n);
    }
  }

  X509 *leaf = sk_X509_value(ctx->chain, 0);
  /* The walk may never have needed the leaf's own key, so one that cannot be decoded is caught
     here. The callback is not asked. */
  if (X509_get0_pubkey(leaf) == NULL) {
    ctx->error = X509_V_ERR_UNABLE_TO_GET_LEAF_PUBKEY;
    ctx->current_cert = leaf;
    return 0;
  }
  return 1;
}

static int check_policy(X509_STORE_CTX *ctx) {
  /* Stays NULL unless the policy check names a certificate, so a callback must expect a NULL
     current certificate for policy errors. */
  X509 *current_cert = NULL;
  int ret = X509_policy_check(ctx->chain, ctx->param->policies, ctx->param->flags,
                              &current_cert);
  if (ret == X509_V_OK) {
    return 1;
  }
  ctx->current_cert = current_cert;
  ctx->error = ret;
  if (ret == X509_V_ERR_OUT_OF_MEM) {
    return 0;
  }
  return x509_verify_call_cb(ctx, 0);
}

/* Returns 1 when the chain is accepted, 0 when it is refused or building fails, and -1 when the
   context cannot be used as it stands. The chain remains in the context for the caller to read
   until cleanup. */
int X509_verify_cert(X509_STORE_CTX *ctx) {
  /* An untrusted self-signed certificate taken off the top of the chain, kept for the error report
     and owned here until it is put back. */
  X509 *chain_ss = NULL;
  /* Set once a building problem has been reported. It prevents a second report and skips the
     policy check. */
  int bad_chain = 0;
  int ok = 0;
  STACK_OF(X509) *sktmp = NULL;

  if (ctx->cert == NULL) {
    OPENSSL_PUT_ERROR(X509, X509_R_NO_CERT_SET_FOR_US_TO_VERIFY);
    ctx->error = X509_V_ERR_INVALID_CALL;
    return -1;
  }
  if (ctx->chain != NULL) {
    /* A context verifies once. */
    OPENSSL_PUT_ERROR(X509, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    ctx->error = X509_V_ERR_INVALID_CALL;
    return -1;
  }
  if (ctx->param->flags & (X509_V_FLAG_EXTENDED_CRL_SUPPORT | X509_V_FLAG_USE_DELTAS)) {
    /* Delta and extended CRLs are not supported: refuse rather than check less. */
    OPENSSL_PUT_ERROR(X509, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    ctx->error = X509_V_ERR_INVALID_CALL;
    return -1;
  }

  ctx->chain = sk_X509_new_null();
  if (ctx->chain == NULL || !sk_X509_push(ctx->chain, ctx->cert)) {
    ctx->error = X509_V_ERR_OUT_OF_MEM;
    goto end;
  }
  /* X509_STORE_CTX_cleanup releases the chain's certificates but not ctx->cert, so the chain needs
     a reference of its own. */
  X509_up_ref(ctx->cert);
  ctx->last_untrusted = 1;

  /* A working copy, so that used certificates can be struck off without changing the caller's
     stack. It holds pointers without references. */
  if (ctx->untrusted != NULL && (sktmp = sk_X509_dup(ctx->untrusted)) == NULL) {
    ctx->error = X509_V_ERR_OUT_OF_MEM;
    goto end;
  }

  /* The parameter limits the intermediates; the target and the anchor come on top, so a depth of 1
     allows 3 certificates. Values near INT_MAX are capped because adding 2 would overflow. */
  int depth = ctx->param->depth >= INT_MAX - 2 ? INT_MAX : ctx->param->depth + 2;
  int num = (int)sk_X509_num(ctx->chain);
  X509 *x = sk_X509_value(ctx->chain, (size_t)num - 1);

  /* Untrusted building. */
  while (num < depth) {
    /* ex_flags can be read only after this call has filled it. */
    if (!x509v3_cache_extensions(x)) {
      ctx->error = X509_V_ERR_INVALID_EXTENSION;
      goto end;
    }
    if (x->ex_flags & EXFLAG_SS) {
      break;
    }
    if (ctx->param->flags & X509_V_FLAG_TRUSTED_FIRST) {
      X509 *xtmp;
      int r = get_issuer(&xtmp, ctx, x);
      if (r < 0) {
        ctx->error = X509_V_ERR_STORE_LOOKUP;
        goto end;
      }
      if (r > 0) {
        /* Only the existence of a trusted issuer matters here; the trusted building below looks it
           up again and keeps it. */
        X509_free(xtmp);
        break;
      }
    }
    if (sktmp == NULL) {
      break;
    }
    X509 *xtmp = find_issuer(ctx, sktmp, x);
    if (xtmp == NULL) {
      break;
    }
    if (!sk_X509_push(ctx->chain, xtmp)) {
      ctx->error = X509_V_ERR_OUT_OF_MEM;
      goto end;
    }
    /* find_issuer only lends the certificate, so the chain takes a reference. Striking it off the
       working copy then keeps certificates that issued each other from being added in turn up to
       the limit. */
    X509_up_ref(xtmp);
    (void)sk_X509_delete_ptr(sktmp, xtmp);
    ctx->last_untrusted++;
    x = xtmp;
    num++;
  }
  /* Counts the untrusted certificates still open to the search for alternative chains. It only
     falls, which bounds the number of retries. */
  int j = num;

  int retry;
  do {
    retry = 0;
    int i = (int)sk_X509_num(ctx->chain);
    x = sk_X509_value(ctx->chain, (size_t)i - 1);
    if (!x509v3_cache_extensions(x)) {
      ctx->error = X509_V_ERR_INVALID_EXTENSION;
      goto end;
    }
    if (x->ex_flags & EXFLAG_SS) {
      /* A lone self-signed target passes only if the trusted source holds the identical
         certificate; an equal subject name is not enough. */
      if (sk_X509_num(ctx->chain) == 1) {
        X509 *xtmp = NULL;
        int r = get_issuer(&xtmp, ctx, x);
        if (r <= 0 || X509_cmp(x, xtmp) != 0) {
          X509_free(xtmp);
          if (r < 0) {
            ctx->error = X509_V_ERR_STORE_LOOKUP;
            goto end;
          }
          ctx->error = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
          ctx->current_cert = x;
          ctx->error_depth = i - 1;
          bad_chain = 1;
          if (!x509_verify_call_cb(ctx, 0)) {
            goto end;
          }
        } else {
          /* The trusted copy replaces the target so that its trust settings apply. */
          X509_free(x);
          x = xtmp;
          (void)sk_X509_set(ctx->chain, (size_t)i - 1, x);
          ctx->last_untrusted = 0;
        }
      } else {
        X509_free(chain_ss);
        /* Taking the untrusted root off lets the trusted source supply an issuer for the
           certificate below it. The counters must follow, since |num| indexes the new top and
           |last_untrusted| marks where trusted entries begin. */
        chain_ss = sk_X509_pop(ctx->chain);
        ctx->last_untrusted--;
        num--;
        j--;
        x = sk_X509_value(ctx->chain, (size_t)num - 1);
      }
    }

    /* Trusted building. */
    int trust = TRUST_UNTRUSTED;
    for (;;) {
      if (num >= depth) {
        break;
      }
      if (!x509v3_cache_extensions(x)) {
        ctx->error = X509_V_ERR_INVALID_EXTENSION;
        goto end;
      }
      /* A self-signed certificate ends the path; there is no further issuer to look for. */
      if (x->ex_flags & EXFLAG_SS) {
        break;
      }
      X509 *xtmp;
      int r = get_issuer(&xtmp, ctx, x);
      if (r < 0) {
        ctx->error = X509_V_ERR_STORE_LOOKUP;
        goto end;
      }
      if (r == 0) {
        break;
      }
      x = xtmp;
      if (!sk_X509_push(ctx->chain, x)) {
        /* The lookup returned a reference that the chain did not take over, so it is released
           here. */
        X509_free(xtmp);
        ctx->error = X509_V_ERR_OUT_OF_MEM;
        goto end;
      }
      num++;
      /* Testing after each addition ends the building at the first trusted certificate, even if
         further issuers could be found. */
      trust = check_trust(ctx);
      if (trust == TRUST_TRUSTED || trust == TRUST_REJECTED) {
        break;
      }
    }
    /* Also covers a chain to which the loop added nothing, such as a self-signed target just
       replaced by its trusted copy or a leaf stored as a partial-chain anchor. */
    if (trust != TRUST_TRUSTED && trust != TRUST_REJECTED) {
      trust = check_trust(ctx);
    }
    if (trust == TRUST_REJECTED) {
      /* check_trust has already put the rejection to the callback, so it is not reported again. */
      ok = 0;
      goto end;
    }

    /* Alternative chains: an untrusted certificate that has an issuer in the trusted source. */
    if (trust != TRUST_TRUSTED &&
        !(ctx->param->flags & (X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_NO_ALT_CHAINS))) {
      /* |j| drops before it is used. With leaf, A and B untrusted it goes from 3 to 2 and A, at
         index 1, is tried; B had its turn above. If A has a trusted issuer, the chain is cut back
         to leaf and A and rebuilt from there. */
      while (j-- > 1) {
        X509 *xtmp2 = sk_X509_value(ctx->chain, (size_t)j - 1);
        X509 *xtmp;
        int r = get_issuer(&xtmp, ctx, xtmp2);
        if (r < 0) {
          goto end;
        }
        if (r > 0) {
          X509_free(xtmp);
          while (num > j) {
            /* Everything above the new branching point goes, including trusted certificates of the
               abandoned path. The pop hands back the chain's reference, which is freed here. */
            X509_free(sk_X509_pop(ctx->chain));
            num--;
          }
          ctx->last_untrusted = (int)sk_X509_num(ctx->chain);
          retry = 1;
          break;
        }
      }
    }
    if (retry) {
      /* In a do-while loop this jumps to the condition, which is true, so the next pass extends
         the shortened chain. */
      continue;
    }

    if (trust != TRUST_TRUSTED && !bad_chain) {
      /* If the root taken off earlier did issue the top, the problem is an untrusted root;
         otherwise an issuer is missing. */
      if (chain_ss == NULL || !x509_check_issued_with_callback(ctx, x, chain_ss)) {
        /* True when the trusted source contributed no certificate at all. */
        if (ctx->last_untrusted >= num) {
          ctx->error = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
        } else {
          ctx->error = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
        }
        ctx->current_cert = x;
      } else {
        if (!sk_X509_push(ctx->chain, chain_ss)) {
          ctx->error = X509_V_ERR_OUT_OF_MEM;
          goto end;
        }
        num++;
        /* The root put back came from the untrusted side, so the whole chain counts as untrusted. */
        ctx->last_untrusted = num;
        ctx->current_cert = chain_ss;
        ctx->error = X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
        /* The chain owns it now, and the release at the end must not free it again. */
        chain_ss = NULL;
      }
      ctx->error_depth = num - 1;
      bad_chain = 1;
      if (!x509_verify_call_cb(ctx, 0)) {
        goto end;
      }
    }
  } while (retry);

  /* Each step runs only if the one before passed or had its problems accepted, so the order
     decides which error comes first. Signatures are verified in the fifth step, so the earlier
     ones must not rely on them. */
  ok = check_chain_extensions(ctx) && check_id(ctx) && x509_check_revocation(ctx) &&
       check_blocked_keys(ctx) && internal_verify(ctx) && check_name_constraints(ctx);
  /* A policy result makes sense only for a chain that ends at an anchor, so it is skipped after an
     accepted building problem. */
  if (ok && !bad_chain && (ctx->param->flags & X509_V_FLAG_POLICY_CHECK)) {
    ok = check_policy(ctx);
  }

end:
  /* Some failing paths set no code. This keeps a refused chain from carrying X509_V_OK, which a
     caller reading just the error would take for success. */
  if (ok <= 0 && ctx->error == X509_V_OK) {
    ctx->error = X509_V_ERR_UNSPECIFIED;
  }
  /* Frees the stack only, since no references were taken for its entries. */
  sk_X509_free(sktmp);
  X509_free(chain_ss);
  return ok;
}

/* Context life cycle and accessors. */

X509_STORE_CTX *X509_STORE_CTX_new(void) { return OPENSSL_zalloc(sizeof(X509_STORE_CTX)); }

void X509_STORE_CTX_free(X509_STORE_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  X509_STORE_CTX_cleanup(ctx);
  OPENSSL_free(ctx);
}

/* Releases what the context owns: parameters, chain, custom OIDs and application data. The store,
   target, untrusted stack, CRLs and trusted stack are borrowed and must outlive the context's use
   of them. */
void X509_STORE_CTX_cleanup(X509_STORE_CTX *ctx) {
  CRYPTO_free_ex_data(&g_ctx_ex_data_class, ctx, &ctx->ex_data);
  X509_VERIFY_PARAM_free(ctx->param);
  sk_X509_pop_free(ctx->chain, X509_free);
  sk_ASN1_OBJECT_pop_free(ctx->custom_crit_oids, ASN1_OBJECT_free);
  /* Leaves empty fields behind, so the context can be cleaned up again or reinitialised. */
  OPENSSL_memset(ctx, 0, sizeof(X509_STORE_CTX));
}

int X509_STORE_CTX_init(X509_STORE_CTX *ctx, X509_STORE *store, X509 *x509,
                        STACK_OF(X509) *chain) {
  /* Runs on whatever |ctx| holds, so it must come from X509_STORE_CTX_new, be zeroed or have been
     initialised before. */
  X509_STORE_CTX_cleanup(ctx);
  ctx->ctx = store;
  ctx->cert = x509;
  ctx->untrusted = chain;
  CRYPTO_new_ex_data(&ctx->ex_data);

  if (store == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_PASSED_NULL_PARAMETER);
    goto err;
  }
  ctx->param = X509_VERIFY_PARAM_new();
  if (ctx->param == NULL) {
    goto err;
  }
  /* The store's settings win; the default preset fills what is still unset. */
  if (!X509_VERIFY_PARAM_inherit(ctx->param, store->param) ||
      !X509_VERIFY_PARAM_inherit(ctx->param, X509_VERIFY_PARAM_lookup("default"))) {
    goto err;
  }
  /* Hooks the store leaves unset get defaults here, which is why the callback is later called
     without a NULL test. */
  ctx->verify_cb = store->verify_cb != NULL ? store->verify_cb : null_callback;
  ctx->lookup_crls = store->lookup_crls != NULL ? store->lookup_crls : X509_STORE_CTX_get1_crls;
  ctx->get_crl = store->get_crl != NULL ? store->get_crl : x509_default_get_crl;
  ctx->check_crl = store->check_crl != NULL ? store->check_crl : x509_default_check_crl;
  ctx->verify_custom_crit_oids = null_verify_custom_crit_oids_callback;
  return 1;

err:
  CRYPTO_free_ex_data(&g_ctx_ex_data_class, ctx, &ctx->ex_data);
  /* |param| is still NULL here when the store was missing. The context ends up zeroed, as after a
     cleanup. */
  X509_VERIFY_PARAM_free(ctx->param);
  OPENSSL_memset(ctx, 0, sizeof(X509_STORE_CTX));
  return 0;
}

int X509_STORE_CTX_get_error(X509_STORE_CTX *ctx) { return ctx->error; }

void X509_STORE_CTX_set_error(X509_STORE_CTX *ctx, int err) { ctx->error = err; }

int X509_STORE_CTX_get_error_depth(X509_STORE_CTX *ctx) { return ctx->error_depth; }

X509 *X509_STORE_CTX_get_current_cert(X509_STORE_CTX *ctx) { return ctx->current_cert; }

X509 *X509_STORE_CTX_get0_current_issuer(X509_STORE_CTX *ctx) { return ctx->current_issuer; }

X509_CRL *X509_STORE_CTX_get0_current_crl(X509_STORE_CTX *ctx) { return ctx->current_crl; }

X509 *X509_STORE_CTX_get0_cert(X509_STORE_CTX *ctx) { return ctx->cert; }

STACK_OF(X509) *X509_STORE_CTX_get0_untrusted(X509_STORE_CTX *ctx) { return ctx->untrusted; }

X509_VERIFY_PARAM *X509_STORE_CTX_get0_param(X509_STORE_CTX *ctx) { return ctx->param; }

STACK_OF(X509) *X509_STORE_CTX_get0_chain(X509_STORE_CTX *ctx) { return ctx->chain; }

STACK_OF(X509) *X509_STORE_CTX_get_chain(X509_STORE_CTX *ctx) { return ctx->chain; }

/* The caller owns the returned stack and its references, so it stays usable after the context is
   gone. */
STACK_OF(X509) *X509_STORE_CTX_get1_chain(X509_STORE_CTX *ctx) {
  if (ctx->chain == NULL) {
    return NULL;
  }
  return X509_chain_up_ref(ctx->chain);
}

X509_STORE_CTX *X509_STORE_CTX_get0_parent_ctx(X509_STORE_CTX *ctx) {
  (void)ctx;
  return NULL;
}

void X509_STORE_CTX_set_cert(X509_STORE_CTX *ctx, X509 *x) { ctx->cert = x; }

void X509_STORE_CTX_set0_untrusted(X509_STORE_CTX *ctx, STACK_OF(X509) *sk) {
  ctx->untrusted = sk;
}

/* Sets the untrusted input, not ctx->chain, which must stay NULL until X509_verify_cert builds it. */
void X509_STORE_CTX_set_chain(X509_STORE_CTX *ctx, STACK_OF(X509) *sk) { ctx->untrusted = sk; }

void X509_STORE_CTX_set0_crls(X509_STORE_CTX *ctx, STACK_OF(X509_CRL) *sk) { ctx->crls = sk; }

/* The stack is borrowed, and get_issuer then no longer asks the store for issuers. */
void X509_STORE_CTX_set0_trusted_stack(X509_STORE_CTX *ctx, STACK_OF(X509) *sk) {
  ctx->trusted_stack = sk;
}

void X509_STORE_CTX_trusted_stack(X509_STORE_CTX *ctx, STACK_OF(X509) *sk) {
  ctx->trusted_stack = sk;
}

/* Takes ownership of |param|: the context frees it, and the previous one is gone, along with
   pointers obtained from X509_STORE_CTX_get0_param. */
void X509_STORE_CTX_set0_param(X509_STORE_CTX *ctx, X509_VERIFY_PARAM *param) {
  X509_VERIFY_PARAM_free(ctx->param);
  ctx->param = param;
}

/* An unknown preset name returns 0 and leaves the parameters alone. */
int X509_STORE_CTX_set_default(X509_STORE_CTX *ctx, const char *name) {
  const X509_VERIFY_PARAM *param = X509_VERIFY_PARAM_lookup(name);
  if (param == NULL) {
    return 0;
  }
  return X509_VERIFY_PARAM_inherit(ctx->param, param);
}

void X509_STORE_CTX_set_flags(X509_STORE_CTX *ctx, unsigned long flags) {
  X509_VERIFY_PARAM_set_flags(ctx->param, flags);
}

void X509_STORE_CTX_set_depth(X509_STORE_CTX *ctx, int depth) {
  X509_VERIFY_PARAM_set_depth(ctx->param, depth);
}

/* |flags| is ignored; the time reaches x509_verify_time through the parameters. */
void X509_STORE_CTX_set_time(X509_STORE_CTX *ctx, unsigned long flags, time_t t) {
  (void)flags;
  X509_VERIFY_PARAM_set_time_posix(ctx->param, (int64_t)t);
}

void X509_STORE_CTX_set_time_posix(X509_STORE_CTX *ctx, unsigned long flags, int64_t t) {
  (void)flags;
  X509_VERIFY_PARAM_set_time_posix(ctx->param, t);
}

/* Earlier settings win: the purpose and its matching trust id are each stored only while still 0,
   and the call succeeds even if nothing is stored. A purpose of 0 requests nothing. */
int X509_STORE_CTX_set_purpose(X509_STORE_CTX *ctx, int purpose) {
  if (purpose == 0) {
    return 1;
  }
  int idx = X509_PURPOSE_get_by_id(purpose);
  if (idx == -1) {
    OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_PURPOSE_ID);
    return 0;
  }
  int trust = X509_PURPOSE_get_trust(X509_PURPOSE_get0(idx));
  if (trust != 0) {
    /* Tested before either field is written, so a failure leaves the parameters unchanged. */
    if (X509_TRUST_get_by_id(trust) == -1) {
      OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_TRUST_ID);
      return 0;
    }
    if (ctx->param->trust == 0) {
      ctx->param->trust = trust;
    }
  }
  if (ctx->param->purpose == 0) {
    ctx->param->purpose = purpose;
  }
  return 1;
}

int X509_STORE_CTX_set_trust(X509_STORE_CTX *ctx, int trust) {
  if (trust == 0) {
    return 1;
  }
  if (X509_TRUST_get_by_id(trust) == -1) {
    OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_TRUST_ID);
    return 0;
  }
  /* An earlier trust setting is kept, and the call still returns 1. */
  if (ctx->param->trust == 0) {
    ctx->param->trust = trust;
  }
  return 1;
}

/* Call it after X509_STORE_CTX_init, which would overwrite it. |verify_cb| must not be NULL,
   because x509_verify_call_cb calls it untested. */
void X509_STORE_CTX_set_verify_cb(X509_STORE_CTX *ctx, X509_STORE_CTX_verify_cb verify_cb) {
  ctx->verify_cb = verify_cb;
}

/* Stores a copy, so the caller keeps |oid|. check_chain_extensions consults the list only for
   certificates with an unknown critical extension. */
int X509_STORE_CTX_add_custom_crit_oid(X509_STORE_CTX *ctx, ASN1_OBJECT *oid) {
  if (ctx == NULL || oid == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  ASN1_OBJECT *copy = OBJ_dup(oid);
  if (copy == NULL) {
    return 0;
  }
  /* The list is created on first use and released by cleanup, so a failed push below frees just
     the copy. */
  if (ctx->custom_crit_oids == NULL &&
      (ctx->custom_crit_oids = sk_ASN1_OBJECT_new_null()) == NULL) {
    ASN1_OBJECT_free(copy);
    return 0;
  }
  if (!sk_ASN1_OBJECT_push(ctx->custom_crit_oids, copy)) {
    ASN1_OBJECT_free(copy);
    return 0;
  }
  return 1;
}

void X509_STORE_CTX_set_verify_crit_oids(X509_STORE_CTX *ctx,
                                         X509_STORE_CTX_verify_crit_oids_cb cb) {
  ctx->verify_custom_crit_oids = cb;
}

/* The index belongs to the class and is shared by all contexts; each context then keeps its own
   pointer under it. Failure gives -1. */
int X509_STORE_CTX_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                                    CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func) {
  (void)unused;
  (void)dup_unused;
  int index;
  if (!CRYPTO_get_ex_new_index(&g_ctx_ex_data_class, &index, argl, argp, free_func)) {
    return -1;
  }
  return index;
}

int X509_STORE_CTX_set_ex_data(X509_STORE_CTX *ctx, int idx, void *data) {
  return CRYPTO_set_ex_data(&ctx->ex_data, idx, data);
}

void *X509_STORE_CTX_get_ex_data(X509_STORE_CTX *ctx, int idx) {
  return CRYPTO_get_ex_data(&ctx->ex_data, idx);
}

/* Times. */

int X509_cmp_time_posix(const ASN1_TIME *ctm, int64_t cmp_time) {
  int64_t ctm_time;
  /* 0 is kept for a missing or unreadable time, so it does not mean equal. */
  if (ctm == NULL || !ASN1_TIME_to_posix(ctm, &ctm_time)) {
    return 0;
  }
  /* Equal counts as earlier: a certificate whose notAfter is now has expired. */
  return ctm_time > cmp_time ? 1 : -1;
}

int X509_cmp_time(const ASN1_TIME *ctm, const time_t *cmp_time) {
  /* NULL stands for the current time. */
  int64_t t = cmp_time != NULL ? (int64_t)*cmp_time : (int64_t)time(NULL);
  return X509_cmp_time_posix(ctm, t);
}

int X509_cmp_current_time(const ASN1_TIME *ctm) { return X509_cmp_time_posix(ctm, time(NULL)); }

ASN1_TIME *X509_gmtime_adj(ASN1_TIME *s, long offset_sec) {
  return X509_time_adj(s, offset_sec, NULL);
}

ASN1_TIME *X509_time_adj(ASN1_TIME *s, long offset_sec, const time_t *in_tm) {
  return X509_time_adj_ex(s, 0, offset_sec, in_tm);
}

/* The separate day count spares callers from multiplying days into a long, which is 32 bits wide
   on some platforms: 25000 days are 2160000000 seconds, more than it can hold there. */
ASN1_TIME *X509_time_adj_ex(ASN1_TIME *s, int offset_day, long offset_sec, const time_t *in_tm) {
  int64_t t = in_tm != NULL ? (int64_t)*in_tm : (int64_t)time(NULL);
  return ASN1_TIME_adj(s, t, offset_day, offset_sec);
}
