/* Whether an OCSP answer (or a signed request) comes from someone entitled to give it: the
 * issuing CA itself, a responder it delegated with the OCSP-signing usage, or a root explicitly
 * trusted for OCSP signing. */
#include <string.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/ocsp.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>

/* Upper bound for each certificate stack taken separately, applied before any search or copy. */
#define MAX_CERTS 32767

/* Failures of the chain verification are reported under the X.509 library's number. */
#define ERR_R_X509_LIB ERR_LIB_X509

/* Returns a borrowed pointer into certs, or NULL. A responder is identified either by subject name
   or by the SHA-1 hash of its public key, and the id's type decides which one is compared. */
static X509 *find_signer_in(const STACK_OF(X509) *certs, const OCSP_RESPID *id) {
  if (id->type == V_OCSP_RESPID_NAME) {
    return X509_find_by_subject(certs, id->value.byName);
  }
  /* The length must be checked before the memcmp below, which reads a full SHA-1 digest from the
     id. */
  if (id->type != V_OCSP_RESPID_KEY || id->value.byKey == NULL ||
      id->value.byKey->length != SHA_DIGEST_LENGTH) {
    return NULL;
  }
  for (size_t i = 0; i < sk_X509_num(certs); i++) {
    X509 *x = sk_X509_value(certs, i);
    uint8_t md[SHA_DIGEST_LENGTH];
    unsigned md_len;
    if (X509_pubkey_digest(x, EVP_sha1(), md, &md_len) && md_len == SHA_DIGEST_LENGTH &&
        memcmp(md, id->value.byKey->data, SHA_DIGEST_LENGTH) == 0) {
      return x;
    }
  }
  return NULL;
}

/* Whether |cert| is the issuer named by |id| (or, without one, by every single response). */
static int match_issuer(X509 *cert, const OCSP_CERTID *id, STACK_OF(OCSP_SINGLERESP) *responses) {
  if (cert == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (id == NULL) {
    /* Each response is checked with its own certId and therefore its own hash algorithm. The first
       mismatch (0) or error (-1) ends the loop, so 1 means that all of them matched. */
    for (size_t i = 0; i < sk_OCSP_SINGLERESP_num(responses); i++) {
      int ret = match_issuer(cert, sk_OCSP_SINGLERESP_value(responses, i)->certId, NULL);
      if (ret <= 0) {
        return ret;
      }
    }
    return 1;
  }
  /* The id holds hashes of the issuer's name and key, so the certificate's values have to be
     hashed with the algorithm the id names before they can be compared. */
  const EVP_MD *md = EVP_get_digestbyobj(id->hashAlgorithm->algorithm);
  if (md == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_UNKNOWN_MESSAGE_DIGEST);
    return -1;
  }
  size_t md_size = EVP_MD_size(md);
  /* Hashes of the wrong length cannot match, and the comparisons below read md_size bytes from
     each. */
  if ((size_t)id->issuerNameHash->length != md_size ||
      (size_t)id->issuerKeyHash->length != md_size) {
    return 0;
  }
  uint8_t buf[EVP_MAX_MD_SIZE];
  unsigned len;
  if (!X509_NAME_digest(X509_get_subject_name(cert), md, buf, &len)) {
    return -1;
  }
  if (memcmp(buf, id->issuerNameHash->data, md_size) != 0) {
    return 0;
  }
  /* The name alone is not enough, since two CAs may share a subject name; the key hash has to
     agree as well. */
  if (!X509_pubkey_digest(cert, md, buf, &len)) {
    return -1;
  }
  return memcmp(buf, id->issuerKeyHash->data, md_size) == 0;
}

/* Decides whether the signer may speak for the issuer the responses are about. Returns 1 if so, 0
   if not and -1 on error. The chain must run from the signer upwards, so entry 0 is the signer and
   entry 1 its issuer. */
static int check_issuer(OCSP_BASICRESP *bs, STACK_OF(X509) *chain) {
  if (chain == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (sk_X509_num(chain) == 0) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_CERTIFICATES_IN_CHAIN);
    return -1;
  }
  STACK_OF(OCSP_SINGLERESP) *responses = bs->tbsResponseData->responses;
  if (responses == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (sk_OCSP_SINGLERESP_num(responses) == 0) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_RESPONSE_CONTAINS_NO_REVOCATION_DATA);
    return -1;
  }
  /* Looks for one id that stands for all responses, so that the issuer is hashed once. If the ids
     differ in hash algorithm they cannot be compared with each other; common becomes NULL and
     match_issuer checks every response separately. */
  const OCSP_CERTID *common = sk_OCSP_SINGLERESP_value(responses, 0)->certId;
  for (size_t i = 1; i < sk_OCSP_SINGLERESP_num(responses); i++) {
    const OCSP_CERTID *other = sk_OCSP_SINGLERESP_value(responses, i)->certId;
    if (OCSP_id_issuer_cmp(common, other) != 0) {
      /* Different issuers under one hash algorithm: no one certificate answers for all. */
      if (OBJ_cmp(common->hashAlgorithm->algorithm, other->hashAlgorithm->algorithm) == 0) {
        return 0;
      }
      common = NULL;
      break;
    }
  }
  X509 *signer = sk_X509_value(chain, 0);
  if (sk_X509_num(chain) > 1) {
    int ret = match_issuer(sk_X509_value(chain, 1), common, responses);
    if (ret < 0) {
      return ret;
    }
    if (ret > 0) {
      /* The signer's issuer is the CA in question: a delegated responder. */
      if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
          (X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN)) {
        return 1;
      }
      OPENSSL_PUT_ERROR(OCSP, OCSP_R_MISSING_OCSPSIGNING_USAGE);
      return 0;
    }
  }
  /* No delegation was found, so the remaining case is that the CA signed the response with its own
     certificate. */
  return match_issuer(signer, common, responses);
}

/* Adds the readable reason of the failed chain check, so ctx must still be alive when this is
   called. */
static void verify_error(X509_STORE_CTX *ctx, const char *prefix) {
  OPENSSL_PUT_ERROR(OCSP, OCSP_R_CERTIFICATE_VERIFY_ERROR);
  ERR_add_error_data(2, prefix, X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
}

/* Finds the signer, checks the signature, builds the signer's chain and then asks whether that
   signer is entitled to answer. Returns 1 for success, while 0 and negative values are both
   failures, so callers must test for 1 and not merely for non-zero. */
int OCSP_basic_verify(OCSP_BASICRESP *bs, STACK_OF(X509) *certs, X509_STORE *st,
                      unsigned long flags) {
  if (bs == NULL || st == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (sk_X509_num(certs) > MAX_CERTS || sk_X509_num(bs->certs) > MAX_CERTS) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_OVERFLOW);
    return -1;
  }
  if (bs->tbsResponseData == NULL || bs->tbsResponseData->responderId == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_RESPONSE_DATA);
    return -1;
  }
  const OCSP_RESPID *rid = bs->tbsResponseData->responderId;
  /* The caller's certificates are searched first. Only a signer found there can benefit from
     OCSP_TRUSTOTHER; one taken from the response itself still has to pass the chain check. */
  X509 *signer = find_signer_in(certs, rid);
  if (signer != NULL) {
    if (flags & OCSP_TRUSTOTHER) {
      flags |= OCSP_NOVERIFY;
    }
  } else if (!(flags & OCSP_NOINTERN)) {
    signer = find_signer_in(bs->certs, rid);
  }
  if (signer == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND);
    return 0;
  }
  EVP_PKEY *skey = X509_get0_pubkey(signer);
  if (skey == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_SIGNER_KEY);
    return -1;
  }
  /* The signature is always checked; the flags only relax what is asked of the signer. */
  if (ASN1_item_verify(ASN1_ITEM_rptr(OCSP_RESPDATA), bs->signatureAlgorithm, bs->signature,
                       bs->tbsResponseData, skey) <= 0) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SIGNATURE_FAILURE);
    return 0;
  }
  /* Leaves after the signature check, skipping the chain and the issuer rules alike. */
  if (flags & OCSP_NOVERIFY) {
    return 1;
  }

  /* Stays -1 until a check gives a verdict, so the early jumps to end report an error. The
     pointers start as NULL for the same jumps. */
  int ret = -1;
  STACK_OF(X509) *untrusted = NULL;
  STACK_OF(X509) *chain = NULL;
  X509_STORE_CTX *ctx = NULL;
  if (!(flags & OCSP_NOCHAIN)) {
    if (bs->certs != NULL && certs != NULL) {
      /* A copy of the stack, because the caller's certificates are appended and bs->certs must not
         change. The certificates themselves are not duplicated, which is why the cleanup frees
         only the stack. */
      untrusted = sk_X509_dup(bs->certs);
      if (untrusted == NULL) {
        goto end;
      }
      for (size_t i = 0; i < sk_X509_num(certs); i++) {
        if (!sk_X509_push(untrusted, sk_X509_value(certs, i))) {
          goto end;
        }
      }
    } else if (bs->certs != NULL || certs != NULL) {
      untrusted = sk_X509_dup(bs->certs != NULL ? bs->certs : certs);
      if (untrusted == NULL) {
        goto end;
      }
    }
  }

  ctx = X509_STORE_CTX_new();
  if (ctx == NULL) {
    goto end;
  }
  if (!X509_STORE_CTX_init(ctx, st, signer, untrusted)) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_X509_LIB);
    goto end;
  }
  int crl_check_all = 0;
  if (X509_get_ext_by_NID(signer, NID_noCheck, -1) >= 0) {
    /* The responder's own certificate is not checked for revocation. */
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
    if (param == NULL) {
      OPENSSL_PUT_ERROR(OCSP, ERR_R_X509_LIB);
      goto end;
    }
    /* Remembered before the flag is cleared: clearing X509_V_FLAG_CRL_CHECK turns off revocation
       checking for the whole chain and not just for the responder. */
    crl_check_all = (X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_CRL_CHECK_ALL) != 0;
    X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_CRL_CHECK);
  }
  if (!X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_OCSP_HELPER)) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_X509_LIB);
    goto end;
  }
  int v = X509_verify_cert(ctx);
  if (v <= 0) {
    verify_error(ctx, "Verify error: ");
    ret = v;
    goto end;
  }
  chain = X509_STORE_CTX_get1_chain(ctx);
  if (chain == NULL) {
    goto end;
  }
  if (crl_check_all && sk_X509_num(chain) >= 2) {
    /* The rest of the chain is still checked for revocation, from the responder's issuer. */
    X509_STORE_CTX *ctx2 = X509_STORE_CTX_new();
    /* Starts from entry 1 with a new context set up from the store, so the flag cleared in ctx
       does not carry over. */
    if (ctx2 == NULL || !X509_STORE_CTX_init(ctx2, st, sk_X509_value(chain, 1), untrusted)) {
      OPENSSL_PUT_ERROR(OCSP, ERR_R_X509_LIB);
      X509_STORE_CTX_free(ctx2);
      goto end;
    }
    v = X509_verify_cert(ctx2);
    if (v <= 0) {
      verify_error(ctx2, "Verify error: ");
      X509_STORE_CTX_free(ctx2);
      ret = v;
      goto end;
    }
    X509_STORE_CTX_free(ctx2);
  }
  /* A result of 1 or -1 is final. Only 0, meaning neither the CA nor its delegate, moves on to the
     explicitly trusted root. */
  ret = check_issuer(bs, chain);
  if (ret != 0) {
    goto end;
  }
  /* The caller has ruled out explicit trust, so the 0 from check_issuer stands. */
  if (flags & OCSP_NOEXPLICIT) {
    goto end;
  }
  X509 *root = sk_X509_value(chain, sk_X509_num(chain) - 1);
  /* With the last chain entry marked as trusted for OCSP signing, the responder may answer for
     issuers it has no relation to. */
  if (X509_check_trust(root, NID_OCSPSigning, 0) == X509_TRUST_TRUSTED) {
    ret = 1;
  } else {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_ROOT_CA_NOT_TRUSTED);
    ret = 0;
  }

end:
  X509_STORE_CTX_free(ctx);
  /* The chain came with its own references, so here the certificates are released along with the
     stack. */
  sk_X509_pop_free(chain, X509_free);
  sk_X509_free(untrusted);
  return ret;
}

/* Unlike OCSP_basic_verify this returns only 1 or 0, and there is no issuer rule: a valid
   signature from a certificate that chains to the store is enough. */
int OCSP_request_verify(OCSP_REQUEST *req, STACK_OF(X509) *certs, X509_STORE *store,
                        unsigned long flags) {
  if (req == NULL || req->tbsRequest == NULL || store == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (req->optionalSignature == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_REQUEST_NOT_SIGNED);
    return 0;
  }
  GENERAL_NAME *gen = req->tbsRequest->requestorName;
  /* The signer is looked up by subject, which only a directory name can supply. */
  if (gen == NULL || gen->type != GEN_DIRNAME) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_UNSUPPORTED_REQUESTORNAME_TYPE);
    return 0;
  }
  X509_NAME *name = gen->d.directoryName;
  X509 *signer = NULL;
  int from_caller = 0;
  /* The order is the reverse of the response case: certificates inside the request win, and the
     caller's are searched only if none matched. from_caller is therefore set only when the request
     did not supply the signer. */
  if (!(flags & OCSP_NOINTERN)) {
    signer = X509_find_by_subject(req->optionalSignature->certs, name);
  }
  if (signer == NULL) {
    signer = X509_find_by_subject(certs, name);
    from_caller = signer != NULL;
  }
  if (signer == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND);
    return 0;
  }
  EVP_PKEY *key = X509_get0_pubkey(signer);
  if (key == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_SIGNER_KEY);
    return 0;
  }
  if (ASN1_item_verify(ASN1_ITEM_rptr(OCSP_REQINFO), req->optionalSignature->signatureAlgorithm,
                       req->optionalSignature->signature, req->tbsRequest, key) <= 0) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_SIGNATURE_FAILURE);
    return 0;
  }
  /* OCSP_TRUSTOTHER counts only for a signer the caller supplied, whereas OCSP_NOVERIFY skips the
     chain check for either source. */
  if ((flags & OCSP_NOVERIFY) || ((flags & OCSP_TRUSTOTHER) && from_caller)) {
    return 1;
  }
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  /* Intermediates come only from the request; the caller's certs are not used for building the
     chain. */
  if (ctx == NULL ||
      !X509_STORE_CTX_init(ctx, store, signer,
                           (flags & OCSP_NOCHAIN) ? NULL : req->optionalSignature->certs) ||
      !X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_OCSP_HELPER)) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_X509_LIB);
    X509_STORE_CTX_free(ctx);
    return 0;
  }
  int ret = 1;
  if (X509_verify_cert(ctx) <= 0) {
    verify_error(ctx, "Verify error:");
    ret = 0;
  }
  X509_STORE_CTX_free(ctx);
  return ret;
}
