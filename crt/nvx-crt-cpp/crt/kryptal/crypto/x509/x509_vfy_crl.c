/* Revocation checking with CRLs: chooses the best CRL for each certificate in scope among
 * the caller's and the store's, checks it (issuer, key usage, scope, validity, signature) and
 * looks the certificate up in it. Indirect, delta and reason-partitioned CRLs are never
 * chosen. */
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"
#include "internal.h"

/* The bits are ranked so that a plain integer comparison picks the better CRL. The three in
   CRL_SCORE_VALID outweigh all the lower ones together: 0x380 needs all three, and the rest add up
   to at most 0x07c. An expired CRL that is otherwise a perfect match scores 0x37c and so still
   falls short. Changing a value can break both the ranking and the threshold test in get_crl_sk. */
#define CRL_SCORE_NOCRITICAL 0x200
#define CRL_SCORE_SCOPE 0x100
#define CRL_SCORE_TIME 0x080
#define CRL_SCORE_IDP 0x040
#define CRL_SCORE_ISSUER_NAME 0x020
#define CRL_SCORE_VALID (CRL_SCORE_NOCRITICAL | CRL_SCORE_TIME | CRL_SCORE_SCOPE)
#define CRL_SCORE_ISSUER_CERT 0x018
/* This is a subset of CRL_SCORE_ISSUER_CERT (0x018), so an issuer found further up the chain ranks
   below the one directly above the certificate. */
#define CRL_SCORE_SAME_PATH 0x008
#define CRL_SCORE_AKID 0x004

/* Passes the callback a result of 0 with the error set. A nonzero return means the callback
   accepts the problem and the caller carries on. */
static int call_cb_with_error(X509_STORE_CTX *ctx, int err) {
  ctx->error = err;
  return x509_verify_call_cb(ctx, 0);
}

/* With notify 0 this is a silent test used for scoring, where the first problem returns 0. With
   notify 1 each problem goes to the callback, which may let the check continue. */
static int check_crl_time(X509_STORE_CTX *ctx, X509_CRL *crl, int notify) {
  if (ctx->param->flags & X509_V_FLAG_NO_CHECK_TIME) {
    return 1;
  }
  if (notify) {
    ctx->current_crl = crl;
  }
  int64_t ptime = x509_verify_time(ctx);
  /* The comparison gives 0 only when the time can't be parsed. A time equal to now counts as past,
     so a CRL issued this very second is already valid. */
  int i = X509_cmp_time_posix(X509_CRL_get0_lastUpdate(crl), ptime);
  if (i == 0) {
    if (!notify || !call_cb_with_error(ctx, X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD)) {
      return 0;
    }
  }
  if (i > 0) {
    if (!notify || !call_cb_with_error(ctx, X509_V_ERR_CRL_NOT_YET_VALID)) {
      return 0;
    }
  }
  /* nextUpdate is optional; a CRL without it never expires here. */
  if (X509_CRL_get0_nextUpdate(crl) != NULL) {
    i = X509_cmp_time_posix(X509_CRL_get0_nextUpdate(crl), ptime);
    if (i == 0) {
      if (!notify || !call_cb_with_error(ctx, X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD)) {
        return 0;
      }
    }
    /* A CRL whose nextUpdate is now has expired. */
    if (i < 0) {
      if (!notify || !call_cb_with_error(ctx, X509_V_ERR_CRL_HAS_EXPIRED)) {
        return 0;
      }
    }
  }
  if (notify) {
    ctx->current_crl = NULL;
  }
  return 1;
}

/* Finds the CRL issuer among the chain; adjusts |*pcrl_score| and sets |*pissuer|. */
static void crl_akid_check(X509_STORE_CTX *ctx, X509_CRL *crl, X509 **pissuer,
                           int *pcrl_score) {
  const int chain_len = (int)sk_X509_num(ctx->chain);
  int cidx = ctx->error_depth;
  /* Start with the certificate above the current one. The last in the chain has none above it, so
     it is tried as its own CRL issuer. */
  if (cidx != chain_len - 1) {
    cidx++;
  }
  X509 *crl_issuer = sk_X509_value(ctx->chain, (size_t)cidx);
  if (X509_check_akid(crl_issuer, crl->akid) == X509_V_OK) {
    *pcrl_score |= CRL_SCORE_AKID | CRL_SCORE_ISSUER_CERT;
    *pissuer = crl_issuer;
    return;
  }
  /* Further up the chain the subject must also equal the CRL issuer's name, since a CRL without a
     key identifier would otherwise match any certificate. */
  for (cidx++; cidx < chain_len; cidx++) {
    crl_issuer = sk_X509_value(ctx->chain, (size_t)cidx);
    if (X509_NAME_cmp(X509_get_subject_name(crl_issuer), X509_CRL_get_issuer(crl)) != 0) {
      continue;
    }
    if (X509_check_akid(crl_issuer, crl->akid) == X509_V_OK) {
      *pcrl_score |= CRL_SCORE_AKID | CRL_SCORE_SAME_PATH;
      *pissuer = crl_issuer;
      return;
    }
  }
}

/* One general name in common is enough, whatever its position in either list. */
static int idp_check_dp(const DIST_POINT_NAME *a, const DIST_POINT_NAME *b) {
  /* Names relative to the CRL issuer never match. */
  if (a->type != 0 || b->type != 0) {
    return 0;
  }
  for (size_t i = 0; i < sk_GENERAL_NAME_num(a->name.fullname); i++) {
    const GENERAL_NAME *gena = sk_GENERAL_NAME_value(a->name.fullname, i);
    for (size_t j = 0; j < sk_GENERAL_NAME_num(b->name.fullname); j++) {
      if (GENERAL_NAME_cmp(gena, sk_GENERAL_NAME_value(b->name.fullname, j)) == 0) {
        return 1;
      }
    }
  }
  return 0;
}

/* Whether the certificate is within the CRL's scope (CRL_SCORE_SCOPE, maybe with IDP). */
static int crl_scope(X509 *x, X509_CRL *crl) {
  if (crl->idp_flags & IDP_ONLYATTR) {
    return 0;
  }
  if (x->ex_flags & EXFLAG_CA) {
    if (crl->idp_flags & IDP_ONLYUSER) {
      return 0;
    }
  } else if (crl->idp_flags & IDP_ONLYCA) {
    return 0;
  }
  const int idp_has_name = crl->idp != NULL && crl->idp->distpoint != NULL;
  for (size_t i = 0; idp_has_name && i < sk_DIST_POINT_num(x->crldp); i++) {
    DIST_POINT *dp = sk_DIST_POINT_value(x->crldp, i);
    /* A distribution point limited to some reasons or naming a separate CRL issuer would need the
       kinds of CRL that get_crl_score rejects, so it can't bring one into scope. */
    if (dp->reasons != NULL || dp->CRLissuer != NULL) {
      continue;
    }
    /* A distribution point without a name matches whatever name the CRL carries. */
    if (dp->distpoint == NULL || idp_check_dp(dp->distpoint, crl->idp->distpoint)) {
      return CRL_SCORE_SCOPE | CRL_SCORE_IDP;
    }
  }
  /* A CRL that names no distribution point covers the issuer's certificates whatever their own
     points say, but earns no IDP bit and so ranks below a name match. */
  if (!idp_has_name) {
    return CRL_SCORE_SCOPE;
  }
  return 0;
}

/* Returns 0 for a CRL that must not be used at all. Lesser faults, such as a wrong scope or a bad
   time, only lower the score, so that x509_default_check_crl can report the precise error if
   nothing better turns up. */
static int get_crl_score(X509_STORE_CTX *ctx, X509 **pissuer, X509_CRL *crl, X509 *x) {
  if (crl->idp_flags & (IDP_INVALID | IDP_INDIRECT | IDP_REASONS)) {
    return 0;
  }
  if (X509_NAME_cmp(X509_get_issuer_name(x), X509_CRL_get_issuer(crl)) != 0) {
    return 0;
  }
  int crl_score = CRL_SCORE_ISSUER_NAME;
  if (!(crl->flags & EXFLAG_CRITICAL)) {
    crl_score |= CRL_SCORE_NOCRITICAL;
  }
  if (check_crl_time(ctx, crl, /*notify=*/0)) {
    crl_score |= CRL_SCORE_TIME;
  }
  crl_akid_check(ctx, crl, pissuer, &crl_score);
  /* Without a matching issuer in the chain there is no key to verify the signature with, so the
     CRL is dropped. */
  if (!(crl_score & CRL_SCORE_AKID)) {
    return 0;
  }
  crl_score |= crl_scope(x, crl);
  return crl_score;
}

/* Scores one list, carrying the best CRL, its issuer and score across calls; whether the best
 * is a valid CRL. */
static int get_crl_sk(X509_STORE_CTX *ctx, X509_CRL **pcrl, X509 **pissuer, int *pscore,
                      STACK_OF(X509_CRL) *crls, X509 *x) {
  int best_score = *pscore;
  X509_CRL *best_crl = NULL;
  X509 *best_crl_issuer = NULL;
  for (size_t i = 0; i < sk_X509_CRL_num(crls); i++) {
    X509_CRL *crl = sk_X509_CRL_value(crls, i);
    X509 *crl_issuer = NULL;
    int crl_score = get_crl_score(ctx, &crl_issuer, crl, x);
    if (crl_score == 0 || crl_score < best_score) {
      continue;
    }
    /* best_crl is NULL until this list supplies a candidate, so a CRL that merely equals the score
       carried over from an earlier list replaces that one without a date comparison. */
    if (crl_score == best_score && best_crl != NULL) {
      /* Equal scores within one list: the later lastUpdate wins. */
      int day, sec;
      if (!ASN1_TIME_diff(&day, &sec, X509_CRL_get0_lastUpdate(best_crl),
                          X509_CRL_get0_lastUpdate(crl))) {
        continue;
      }
      /* Both parts of the difference carry the same sign. A candidate 30 hours newer gives day 1
         and sec 21600 and wins; an equal or older one is skipped. */
      if (day <= 0 && sec <= 0) {
        continue;
      }
    }
    best_crl = crl;
    best_crl_issuer = crl_issuer;
    best_score = crl_score;
  }
  if (best_crl != NULL) {
    X509_CRL_free(*pcrl);
    *pcrl = best_crl;
    *pissuer = best_crl_issuer;
    *pscore = best_score;
    /* The list keeps its own reference, so the caller needs one that survives the list being
       freed. The issuer is only borrowed from ctx->chain. */
    X509_CRL_up_ref(best_crl);
  }
  return best_score >= CRL_SCORE_VALID;
}

/* Tries the caller's CRLs first and consults the store only if none of them is valid. On success
   the caller owns a reference to *pcrl, which may still be a flawed CRL, the best one found. */
int x509_default_get_crl(X509_STORE_CTX *ctx, X509_CRL **pcrl, X509 *x) {
  X509 *issuer = NULL;
  int crl_score = 0;
  X509_CRL *crl = NULL;
  if (get_crl_sk(ctx, &crl, &issuer, &crl_score, ctx->crls, x)) {
    goto done;
  }
  STACK_OF(X509_CRL) *skcrl = ctx->lookup_crls(ctx, X509_get_issuer_name(x));
  if (skcrl == NULL && crl != NULL) {
    goto done;
  }
  /* The carried score means a store CRL must at least equal the best one so far to replace it. */
  get_crl_sk(ctx, &crl, &issuer, &crl_score, skcrl, x);
  sk_X509_CRL_pop_free(skcrl, X509_CRL_free);

done:
  if (crl != NULL) {
    ctx->current_issuer = issuer;
    ctx->current_crl_score = crl_score;
    *pcrl = crl;
    return 1;
  }
  return 0;
}

/* Relies on the issuer and score that the get_crl step left in ctx. Each failed check goes to the
   callback, and the next check runs only if it accepts. */
int x509_default_check_crl(X509_STORE_CTX *ctx, X509_CRL *crl) {
  X509 *issuer;
  const int cnum = ctx->error_depth;
  const int chnum = (int)sk_X509_num(ctx->chain) - 1;
  /* x509_default_get_crl always sets the issuer; the other branches serve a get_crl that leaves it
     NULL. */
  if (ctx->current_issuer != NULL) {
    issuer = ctx->current_issuer;
  } else if (cnum < chnum) {
    issuer = sk_X509_value(ctx->chain, (size_t)cnum + 1);
  } else {
    issuer = sk_X509_value(ctx->chain, (size_t)chnum);
    /* At the top of the chain no issuer is left to take, so the certificate has to have issued
       itself. */
    if (!x509_check_issued_with_callback(ctx, issuer, issuer) &&
        !call_cb_with_error(ctx, X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER)) {
      return 0;
    }
  }

  /* Key usage restricts the issuer only if the extension is present. */
  if ((issuer->ex_flags & EXFLAG_KUSAGE) && !(issuer->ex_kusage & KU_CRL_SIGN) &&
      !call_cb_with_error(ctx, X509_V_ERR_KEYUSAGE_NO_CRL_SIGN)) {
    return 0;
  }
  if (!(ctx->current_crl_score & CRL_SCORE_SCOPE) &&
      !call_cb_with_error(ctx, X509_V_ERR_DIFFERENT_CRL_SCOPE)) {
    return 0;
  }
  if ((crl->idp_flags & IDP_INVALID) &&
      !call_cb_with_error(ctx, X509_V_ERR_INVALID_EXTENSION)) {
    return 0;
  }
  /* The time was already tested during scoring, so it is checked again only if that failed, this
     time to report the exact error. */
  if (!(ctx->current_crl_score & CRL_SCORE_TIME) && !check_crl_time(ctx, crl, /*notify=*/1)) {
    return 0;
  }
  EVP_PKEY *ikey = X509_get0_pubkey(issuer);
  if (ikey == NULL) {
    if (!call_cb_with_error(ctx, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)) {
      return 0;
    }
  } else if (X509_CRL_verify(crl, ikey) <= 0 &&
             !call_cb_with_error(ctx, X509_V_ERR_CRL_SIGNATURE_FAILURE)) {
    return 0;
  }
  return 1;
}

/* Expects ctx->error_depth to be set to the certificate's index in the chain. */
static int check_cert(X509_STORE_CTX *ctx) {
  X509_CRL *crl = NULL;
  int cnum = ctx->error_depth;
  X509 *x = sk_X509_value(ctx->chain, (size_t)cnum);
  ctx->current_cert = x;
  /* Clear what the previous certificate left behind, or its CRL issuer and score could be applied
     to this one. */
  ctx->current_issuer = NULL;
  ctx->current_crl_score = 0;

  int ok = ctx->get_crl(ctx, &crl, x);
  if (!ok) {
    return call_cb_with_error(ctx, X509_V_ERR_UNABLE_TO_GET_CRL);
  }
  ctx->current_crl = crl;
  ok = ctx->check_crl(ctx, crl);
  if (ok && !(ctx->param->flags & X509_V_FLAG_IGNORE_CRITICAL) &&
      (crl->flags & EXFLAG_CRITICAL)) {
    ok = call_cb_with_error(ctx, X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION);
  }
  if (ok) {
    X509_REVOKED *rev;
    if (X509_CRL_get0_by_cert(crl, &rev, x)) {
      ok = call_cb_with_error(ctx, X509_V_ERR_CERT_REVOKED);
    }
  }
  /* Every path after a successful get_crl comes through here to release the reference, and
     current_crl is cleared so that it doesn't dangle. */
  X509_CRL_free(crl);
  ctx->current_crl = NULL;
  return ok;
}

/* Checks the leaf alone by default, or the whole chain with X509_V_FLAG_CRL_CHECK_ALL, where three
   certificates give depths 0 to 2. That flag has no effect without X509_V_FLAG_CRL_CHECK. */
int x509_check_revocation(X509_STORE_CTX *ctx) {
  if (!(ctx->param->flags & X509_V_FLAG_CRL_CHECK)) {
    return 1;
  }
  int last = 0;
  if (ctx->param->flags & X509_V_FLAG_CRL_CHECK_ALL) {
    last = (int)sk_X509_num(ctx->chain) - 1;
  }
  for (int i = 0; i <= last; i++) {
    ctx->error_depth = i;
    if (!check_cert(ctx)) {
      return 0;
    }
  }
  return 1;
}
