/* Certificate ids, requests, responses, status lookup, freshness and the responder side's
 * response building and signing. */
#include <string.h>
#include <time.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/ocsp.h>
#include <openssl/sha.h>

/* ---- Certificate ids ---- */

OCSP_CERTID *OCSP_cert_id_new(const EVP_MD *dgst, const X509_NAME *issuerName,
                              const ASN1_BIT_STRING *issuerKey,
                              const ASN1_INTEGER *serialNumber) {
  /* The serial number is not checked here because it is optional; the other three inputs are all
     needed to compute the hashes. */
  if (dgst == NULL || issuerName == NULL || issuerKey == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  OCSP_CERTID *cid = OCSP_CERTID_new();
  if (cid == NULL) {
    return NULL;
  }
  int nid = EVP_MD_type(dgst);
  /* A digest without a NID cannot be named in the id, so it is refused before anything is hashed. */
  ASN1_OBJECT *obj = nid == NID_undef ? NULL : OBJ_nid2obj(nid);
  if (obj == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_UNKNOWN_NID);
    goto err;
  }
  /* The digest algorithm is written with an explicit NULL parameter, as responders expect. */
  if (!X509_ALGOR_set0(cid->hashAlgorithm, obj, V_ASN1_NULL, NULL)) {
    goto err;
  }
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned md_len;
  if (!X509_NAME_digest(issuerName, dgst, md, &md_len)) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_DIGEST_ERR);
    goto err;
  }
  if (!ASN1_OCTET_STRING_set(cid->issuerNameHash, md, (int)md_len)) {
    goto err;
  }
  /* Hashes only the contents of the key's bit string, without the DER tag, length or unused-bits
     byte. The md buffer is reused, since the name hash has already been copied into cid. */
  if (!EVP_Digest(issuerKey->data, (size_t)issuerKey->length, md, &md_len, dgst, NULL)) {
    goto err;
  }
  if (!ASN1_OCTET_STRING_set(cid->issuerKeyHash, md, (int)md_len)) {
    goto err;
  }
  /* Without a serial the id keeps the one OCSP_CERTID_new gave it, so it is useful only for issuer
     comparison through OCSP_id_issuer_cmp. The duplicate is made before the old serial is freed,
     so a failure leaves cid whole for the cleanup at err. */
  if (serialNumber != NULL) {
    ASN1_INTEGER *serial = ASN1_INTEGER_dup(serialNumber);
    if (serial == NULL) {
      goto err;
    }
    ASN1_INTEGER_free(cid->serialNumber);
    cid->serialNumber = serial;
  }
  return cid;

err:
  OCSP_CERTID_free(cid);
  return NULL;
}

/* Builds the id for subject as issued by issuer, with SHA-1 when dgst is null. The key always
   comes from issuer, while the name is read from the issuer field of subject, so nothing here
   verifies that the two certificates belong together. */
OCSP_CERTID *OCSP_cert_to_id(const EVP_MD *dgst, const X509 *subject, const X509 *issuer) {
  if (issuer == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  if (dgst == NULL) {
    dgst = EVP_sha1();
  }
  const X509_NAME *name;
  const ASN1_INTEGER *serial;
  if (subject != NULL) {
    name = X509_get_issuer_name(subject);
    serial = X509_get0_serialNumber(subject);
  } else {
    /* With no subject the id describes the issuer alone: its own subject name is hashed and no
       serial is set. */
    name = X509_get_subject_name(issuer);
    serial = NULL;
  }
  return OCSP_cert_id_new(dgst, name, X509_get0_pubkey_bitstr(issuer), serial);
}

/* Compares the hash algorithm first, then the name hash and the key hash. Ids made with different
   digests therefore differ even for the same issuer. The -1 for null input looks the same as an
   ordinary "less than", so only a result of 0 is conclusive. */
int OCSP_id_issuer_cmp(const OCSP_CERTID *a, const OCSP_CERTID *b) {
  if (a == NULL || b == NULL || a->hashAlgorithm == NULL || b->hashAlgorithm == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  int ret = OBJ_cmp(a->hashAlgorithm->algorithm, b->hashAlgorithm->algorithm);
  if (ret != 0) {
    return ret;
  }
  ret = ASN1_OCTET_STRING_cmp(a->issuerNameHash, b->issuerNameHash);
  if (ret != 0) {
    return ret;
  }
  return ASN1_OCTET_STRING_cmp(a->issuerKeyHash, b->issuerKeyHash);
}

/* Adds the serial number to the issuer comparison, so 0 means the same certificate under the same
   issuer and digest. */
int OCSP_id_cmp(const OCSP_CERTID *a, const OCSP_CERTID *b) {
  if (a == NULL || b == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  int ret = OCSP_id_issuer_cmp(a, b);
  if (ret != 0) {
    return ret;
  }
  return ASN1_INTEGER_cmp(a->serialNumber, b->serialNumber);
}

/* Hands out pointers into cid without copying, so they stay valid only as long as cid does and
   must not be freed by the caller. Any output may be null to skip it. */
int OCSP_id_get0_info(ASN1_OCTET_STRING **nameHash, ASN1_OBJECT **algor,
                      ASN1_OCTET_STRING **keyHash, ASN1_INTEGER **serial, OCSP_CERTID *cid) {
  if (cid == NULL) {
    return 0;
  }
  if (algor != NULL && cid->hashAlgorithm != NULL) {
    *algor = cid->hashAlgorithm->algorithm;
  }
  if (nameHash != NULL) {
    *nameHash = cid->issuerNameHash;
  }
  if (keyHash != NULL) {
    *keyHash = cid->issuerKeyHash;
  }
  if (serial != NULL) {
    *serial = cid->serialNumber;
  }
  return 1;
}

/* ---- Requests ---- */

OCSP_ONEREQ *OCSP_request_add0_id(OCSP_REQUEST *req, OCSP_CERTID *cid) {
  OCSP_ONEREQ *one = OCSP_ONEREQ_new();
  if (one == NULL) {
    return NULL;
  }
  /* The new entry arrives with an empty id of its own, which is released before cid takes its
     place. From here on, one owns cid. */
  OCSP_CERTID_free(one->reqCert);
  one->reqCert = cid;
  /* A null req is allowed and gives an entry that belongs to no request, which the caller then
     owns. Otherwise the request's list owns the returned entry. */
  if (req != NULL && (req->tbsRequest == NULL ||
                      !sk_OCSP_ONEREQ_push(req->tbsRequest->requestList, one))) {
    /* The caller keeps the id when it could not be added. */
    one->reqCert = NULL;
    OCSP_ONEREQ_free(one);
    return NULL;
  }
  return one;
}

/* Stores a copy of nm, so the caller keeps its own. The replacement is complete before the old
   requestor name is freed, which means a failed allocation leaves the request unchanged. */
int OCSP_request_set1_name(OCSP_REQUEST *req, X509_NAME *nm) {
  if (req == NULL || req->tbsRequest == NULL || nm == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  GENERAL_NAME *gen = GENERAL_NAME_new();
  if (gen == NULL) {
    return 0;
  }
  X509_NAME *copy = X509_NAME_dup(nm);
  if (copy == NULL) {
    GENERAL_NAME_free(gen);
    return 0;
  }
  gen->type = GEN_DIRNAME;
  gen->d.directoryName = copy;
  GENERAL_NAME_free(req->tbsRequest->requestorName);
  req->tbsRequest->requestorName = gen;
  return 1;
}

/* Appends x with one more reference to *sk, creating the stack when missing. */
static int push_cert_ref(STACK_OF(X509) **sk, X509 *x) {
  if (*sk == NULL) {
    *sk = sk_X509_new_null();
    if (*sk == NULL) {
      return 0;
    }
  }
  if (!sk_X509_push(*sk, x)) {
    return 0;
  }
  /* The reference is taken only after the push succeeds, so a failed push leaves the caller's
     count as it was. */
  X509_up_ref(x);
  return 1;
}

/* Creates the signature structure on demand, and a null cert does just that and succeeds.
   Afterwards OCSP_request_is_signed returns 1, as it tests only for the presence of that
   structure. */
int OCSP_request_add1_cert(OCSP_REQUEST *req, X509 *cert) {
  if (req == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (req->optionalSignature == NULL) {
    req->optionalSignature = OCSP_SIGNATURE_new();
    if (req->optionalSignature == NULL) {
      return 0;
    }
  }
  if (cert == NULL) {
    return 1;
  }
  return push_cert_ref(&req->optionalSignature->certs, cert);
}

/* The digest used when the caller names none: SHA-256 for the key types that sign over one. */
static const EVP_MD *default_digest(const EVP_PKEY *key) {
  /* Null means there is no default for this key type; both signing functions turn that into an
     error. */
  switch (EVP_PKEY_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_DSA:
    case EVP_PKEY_EC:
      return EVP_sha256();
    default:
      return NULL;
  }
}

/* Sets the requestor name from signer, signs tbsRequest and attaches certificates unless
   OCSP_NOCERTS is given. With a null key the signing step is skipped, but the signature structure
   and its certificates are still added. The requestor name is replaced early and is not restored
   on failure. */
int OCSP_request_sign(OCSP_REQUEST *req, X509 *signer, EVP_PKEY *key, const EVP_MD *dgst,
                      STACK_OF(X509) *certs, unsigned long flags) {
  if (req == NULL || req->tbsRequest == NULL || signer == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Refusing an existing signature also means that the cleanup at err frees only the structure
     created by this call. */
  if (req->optionalSignature != NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_OCSP_REQUEST_DUPLICATE_SIGNATURE);
    return 0;
  }
  if (!OCSP_request_set1_name(req, X509_get_subject_name(signer))) {
    return 0;
  }
  req->optionalSignature = OCSP_SIGNATURE_new();
  if (req->optionalSignature == NULL) {
    return 0;
  }
  if (key != NULL) {
    if (!X509_check_private_key(signer, key)) {
      OPENSSL_PUT_ERROR(OCSP, OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
      goto err;
    }
    if (dgst == NULL) {
      dgst = default_digest(key);
      if (dgst == NULL) {
        OPENSSL_PUT_ERROR(OCSP, OCSP_R_UNKNOWN_MESSAGE_DIGEST);
        goto err;
      }
    }
    /* The requestor name lies inside tbsRequest, so it had to be set before this point to be
       covered by the signature. The certificates are outside the signed part and can follow it. */
    if (!ASN1_item_sign(ASN1_ITEM_rptr(OCSP_REQINFO), req->optionalSignature->signatureAlgorithm,
                        NULL, req->optionalSignature->signature, req->tbsRequest, key, dgst)) {
      goto err;
    }
  }
  if (!(flags & OCSP_NOCERTS)) {
    if (!OCSP_request_add1_cert(req, signer)) {
      goto err;
    }
    for (size_t i = 0; i < sk_X509_num(certs); i++) {
      X509 *x = sk_X509_value(certs, i);
      if (x != NULL && !OCSP_request_add1_cert(req, x)) {
        goto err;
      }
    }
  }
  return 1;

err:
  OCSP_SIGNATURE_free(req->optionalSignature);
  req->optionalSignature = NULL;
  return 0;
}

/* Returns 0 for a null request as well as for an empty one; only the null case leaves an error on
   the queue. */
int OCSP_request_onereq_count(OCSP_REQUEST *req) {
  if (req == NULL || req->tbsRequest == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return (int)sk_OCSP_ONEREQ_num(req->tbsRequest->requestList);
}

OCSP_ONEREQ *OCSP_request_onereq_get0(OCSP_REQUEST *req, int i) {
  if (req == NULL || req->tbsRequest == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  /* A negative index would turn into a huge size_t in the cast below, so it is refused first. An
     index past the end gives null from the stack lookup. */
  if (i < 0) {
    return NULL;
  }
  return sk_OCSP_ONEREQ_value(req->tbsRequest->requestList, (size_t)i);
}

OCSP_CERTID *OCSP_onereq_get0_id(OCSP_ONEREQ *one) {
  if (one == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  return one->reqCert;
}

/* Tells whether a signature structure is present; it verifies nothing. */
int OCSP_request_is_signed(OCSP_REQUEST *req) {
  if (req == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return req->optionalSignature != NULL;
}

/* ---- Responses ---- */

int OCSP_response_status(OCSP_RESPONSE *resp) {
  /* The -1 lies outside the range of values that OCSP_response_create accepts as a status. */
  if (resp == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  return (int)ASN1_ENUMERATED_get(resp->responseStatus);
}

/* Decodes the inner response into a new object that the caller must free and that does not depend
   on resp afterwards. The response type is checked first, because the bytes of another type would
   not have this structure. */
OCSP_BASICRESP *OCSP_response_get1_basic(OCSP_RESPONSE *resp) {
  if (resp == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  OCSP_RESPBYTES *rb = resp->responseBytes;
  if (rb == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_RESPONSE_DATA);
    return NULL;
  }
  if (OBJ_obj2nid(rb->responseType) != NID_basicOCSPResponse) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NOT_BASIC_RESPONSE);
    return NULL;
  }
  /* The decoder advances the pointer it is given, so it gets a local copy and the data pointer of
     the string stays in place. */
  const uint8_t *p = rb->response->data;
  return d2i_OCSP_BASICRESP(NULL, &p, rb->response->length);
}

/* Returns -1 when there is no response data, which keeps that case apart from an empty list. No
   error is queued. */
int OCSP_resp_count(OCSP_BASICRESP *bs) {
  if (bs == NULL || bs->tbsResponseData == NULL) {
    return -1;
  }
  return (int)sk_OCSP_SINGLERESP_num(bs->tbsResponseData->responses);
}

OCSP_SINGLERESP *OCSP_resp_get0(OCSP_BASICRESP *bs, size_t idx) {
  if (bs == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  if (bs->tbsResponseData == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_RESPONSE_DATA);
    return NULL;
  }
  return sk_OCSP_SINGLERESP_value(bs->tbsResponseData->responses, idx);
}

/* Finds the next entry whose id equals id, after position last. Starting with -1 and feeding each
   result back in visits all matches: a last of 2 resumes at index 3. The -1 for no match is the
   same value as for bad input, but only bad input queues an error. */
int OCSP_resp_find(OCSP_BASICRESP *bs, OCSP_CERTID *id, int last) {
  if (bs == NULL || id == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (bs->tbsResponseData == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_RESPONSE_DATA);
    return -1;
  }
  STACK_OF(OCSP_SINGLERESP) *sk = bs->tbsResponseData->responses;
  size_t start = last < 0 ? 0 : (size_t)last + 1;
  for (size_t i = start; i < sk_OCSP_SINGLERESP_num(sk); i++) {
    if (OCSP_id_cmp(id, sk_OCSP_SINGLERESP_value(sk, i)->certId) == 0) {
      return (int)i;
    }
  }
  return -1;
}

/* Returns the status type, or -1 for missing input. The revocation outputs are written only for a
   revoked entry, so callers should not read them for other statuses. The times are borrowed from
   single, and nextupd may receive null because that field is optional. */
int OCSP_single_get0_status(OCSP_SINGLERESP *single, int *reason,
                            ASN1_GENERALIZEDTIME **revtime, ASN1_GENERALIZEDTIME **thisupd,
                            ASN1_GENERALIZEDTIME **nextupd) {
  if (single == NULL || single->certStatus == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  OCSP_CERTSTATUS *cst = single->certStatus;
  int ret = cst->type;
  if (ret == V_OCSP_CERTSTATUS_REVOKED) {
    OCSP_REVOKEDINFO *rev = cst->value.revoked;
    if (revtime != NULL) {
      *revtime = rev->revocationTime;
    }
    if (reason != NULL) {
      *reason = rev->revocationReason != NULL ? (int)ASN1_ENUMERATED_get(rev->revocationReason)
                                              : OCSP_REVOKED_STATUS_NOSTATUS;
    }
  }
  if (thisupd != NULL) {
    *thisupd = single->thisUpdate;
  }
  if (nextupd != NULL) {
    *nextupd = single->nextUpdate;
  }
  return ret;
}

/* Combines the search and the status read for the first matching entry. It returns 1 when an entry
   is found, 0 when there is none and -1 for null input, so a plain nonzero test does not mean
   success. The certificate's status goes to *status, and freshness is left to OCSP_check_validity. */
int OCSP_resp_find_status(OCSP_BASICRESP *bs, OCSP_CERTID *id, int *status, int *reason,
                          ASN1_GENERALIZEDTIME **revtime, ASN1_GENERALIZEDTIME **thisupd,
                          ASN1_GENERALIZEDTIME **nextupd) {
  if (bs == NULL || id == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  int i = OCSP_resp_find(bs, id, -1);
  if (i < 0) {
    return 0;
  }
  OCSP_SINGLERESP *single = OCSP_resp_get0(bs, (size_t)i);
  int st = OCSP_single_get0_status(single, reason, revtime, thisupd, nextupd);
  if (status != NULL) {
    *status = st;
  }
  return 1;
}

const OCSP_CERTID *OCSP_SINGLERESP_get0_id(const OCSP_SINGLERESP *single) {
  return single != NULL ? single->certId : NULL;
}

/* Compares GeneralizedTime texts as the sort of their strings: shorter first, then bytes. */
static int time_text_cmp(const ASN1_GENERALIZEDTIME *a, const ASN1_GENERALIZEDTIME *b) {
  if (a->length != b->length) {
    return a->length < b->length ? -1 : 1;
  }
  /* The empty case is answered without memcmp, as an empty string may have a null data pointer. */
  return a->length == 0 ? 0 : memcmp(a->data, b->data, (size_t)a->length);
}

/* The type test comes first because ASN1_TIME_to_posix would also accept a UTCTime. */
static int valid_generalized_time(const ASN1_GENERALIZEDTIME *t, int64_t *out) {
  return t->type == V_ASN1_GENERALIZEDTIME && ASN1_GENERALIZEDTIME_check(t) &&
         ASN1_TIME_to_posix(t, out);
}

/* Checks both times against the clock and keeps going after a failure, so several errors can be
   queued by one call. With now at 1000, a drift of 300 and a maximum age of 600, thisUpdate passes
   from 401 to 1300 and nextUpdate must be at least 701. A negative max_age_seconds turns the age
   check off. */
int OCSP_check_validity(ASN1_GENERALIZEDTIME *thisUpdate, ASN1_GENERALIZEDTIME *nextUpdate,
                        long drift_num_seconds, long max_age_seconds) {
  int ok = 1;
  int64_t now = (int64_t)time(NULL);
  int64_t t;
  if (thisUpdate == NULL || !valid_generalized_time(thisUpdate, &t)) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_ERROR_IN_THISUPDATE_FIELD);
    ok = 0;
  } else {
    if (t > now + drift_num_seconds) {
      OPENSSL_PUT_ERROR(OCSP, OCSP_R_STATUS_NOT_YET_VALID);
      ok = 0;
    }
    if (max_age_seconds >= 0 && t <= now - max_age_seconds) {
      OPENSSL_PUT_ERROR(OCSP, OCSP_R_STATUS_TOO_OLD);
      ok = 0;
    }
  }
  /* A missing nextUpdate is accepted, so only the checks on thisUpdate decide the result. */
  if (nextUpdate == NULL) {
    return ok;
  }
  if (!valid_generalized_time(nextUpdate, &t)) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_ERROR_IN_NEXTUPDATE_FIELD);
    ok = 0;
  } else if (t <= now - drift_num_seconds) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_STATUS_EXPIRED);
    ok = 0;
  }
  if (thisUpdate != NULL && time_text_cmp(nextUpdate, thisUpdate) < 0) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE);
    ok = 0;
  }
  return ok;
}

/* ---- Responder side ---- */

OCSP_RESPONSE *OCSP_response_create(int status, OCSP_BASICRESP *bs) {
  /* The value 4 is a gap in the OCSP status numbering, so it is refused although it lies within
     the range. */
  if (status < 0 || status > OCSP_RESPONSE_STATUS_UNAUTHORIZED || status == 4) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_UNKNOWN_FIELD_VALUE);
    return NULL;
  }
  OCSP_RESPONSE *rsp = OCSP_RESPONSE_new();
  if (rsp == NULL) {
    return NULL;
  }
  if (!ASN1_ENUMERATED_set(rsp->responseStatus, status)) {
    goto err;
  }
  /* A response without a body is complete here, which is the form used for error statuses. */
  if (bs == NULL) {
    return rsp;
  }
  rsp->responseBytes = OCSP_RESPBYTES_new();
  if (rsp->responseBytes == NULL) {
    goto err;
  }
  ASN1_OBJECT_free(rsp->responseBytes->responseType);
  rsp->responseBytes->responseType = OBJ_nid2obj(NID_basicOCSPResponse);
  /* Starting from null makes the encoder allocate the buffer. ASN1_STRING_set0 then passes its
     ownership to the response, so it is not freed here. */
  uint8_t *der = NULL;
  int len = i2d_OCSP_BASICRESP(bs, &der);
  if (len < 0) {
    goto err;
  }
  ASN1_STRING_set0(rsp->responseBytes->response, der, len);
  return rsp;

err:
  OCSP_RESPONSE_free(rsp);
  return NULL;
}

/* A copy of t as GeneralizedTime. */
static ASN1_GENERALIZEDTIME *to_generalized(const ASN1_TIME *t) {
  return ASN1_TIME_to_generalizedtime(t, NULL);
}

/* Builds an entry from copies of cid and the times and appends it to bs. The returned pointer
   belongs to bs and must not be freed by the caller. The push comes last, so any failure frees the
   unfinished entry and leaves the list of bs untouched. */
OCSP_SINGLERESP *OCSP_basic_add1_status(OCSP_BASICRESP *bs, OCSP_CERTID *cid, int status,
                                        int revoked_reason, ASN1_TIME *revoked_time,
                                        ASN1_TIME *this_update, ASN1_TIME *next_update) {
  if (bs == NULL || bs->tbsResponseData == NULL || cid == NULL || this_update == NULL) {
    OPENSSL_PUT_ERROR(OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  if (status < 0 || status > V_OCSP_CERTSTATUS_UNKNOWN) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_UNKNOWN_FIELD_VALUE);
    return NULL;
  }
  OCSP_SINGLERESP *single = OCSP_SINGLERESP_new();
  if (single == NULL) {
    return NULL;
  }
  ASN1_GENERALIZEDTIME_free(single->thisUpdate);
  single->thisUpdate = to_generalized(this_update);
  if (single->thisUpdate == NULL) {
    goto err;
  }
  if (next_update != NULL) {
    single->nextUpdate = to_generalized(next_update);
    if (single->nextUpdate == NULL) {
      goto err;
    }
  }
  OCSP_CERTID_free(single->certId);
  single->certId = OCSP_CERTID_dup(cid);
  if (single->certId == NULL) {
    goto err;
  }
  OCSP_CERTSTATUS *cst = single->certStatus;
  cst->type = status;
  if (status == V_OCSP_CERTSTATUS_REVOKED) {
    if (revoked_time == NULL) {
      OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_REVOKED_TIME);
      goto err;
    }
    /* Reason 7 is unassigned in the CRL reason codes, so it is refused inside the allowed range.
       The reason is always written, even when it is the unspecified one. */
    if (revoked_reason < OCSP_REVOKED_STATUS_UNSPECIFIED ||
        revoked_reason > OCSP_REVOKED_STATUS_AACOMPROMISE || revoked_reason == 7) {
      OPENSSL_PUT_ERROR(OCSP, OCSP_R_UNKNOWN_FIELD_VALUE);
      goto err;
    }
    cst->value.revoked = OCSP_REVOKEDINFO_new();
    if (cst->value.revoked == NULL) {
      goto err;
    }
    OCSP_REVOKEDINFO *rev = cst->value.revoked;
    ASN1_GENERALIZEDTIME_free(rev->revocationTime);
    rev->revocationTime = to_generalized(revoked_time);
    rev->revocationReason = ASN1_ENUMERATED_new();
    if (rev->revocationTime == NULL || rev->revocationReason == NULL ||
        !ASN1_ENUMERATED_set(rev->revocationReason, revoked_reason)) {
      goto err;
    }
  } else {
    /* Good and unknown both carry only a NULL value, and the good member of the union serves for
       either. */
    cst->value.good = ASN1_NULL_new();
    if (cst->value.good == NULL) {
      goto err;
    }
  }
  if (!sk_OCSP_SINGLERESP_push(bs->tbsResponseData->responses, single)) {
    goto err;
  }
  return single;

err:
  OCSP_SINGLERESP_free(single);
  return NULL;
}

/* Takes its own reference to cert, so the caller still has to release its own. */
int OCSP_basic_add1_cert(OCSP_BASICRESP *bs, X509 *cert) {
  if (bs == NULL || cert == NULL) {
    return 0;
  }
  return push_cert_ref(&bs->certs, cert);
}

/* Fills in the responder id and production time, then signs the response data. Entries must be
   added beforehand, because the signature covers them. Certificates added before a later step
   fails stay in bs. */
int OCSP_basic_sign(OCSP_BASICRESP *bs, X509 *signer, EVP_PKEY *key, const EVP_MD *dgst,
                    STACK_OF(X509) *certs, unsigned long flags) {
  if (bs == NULL || signer == NULL || key == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (dgst == NULL) {
    dgst = default_digest(key);
    if (dgst == NULL) {
      OPENSSL_PUT_ERROR(OCSP, OCSP_R_UNKNOWN_MESSAGE_DIGEST);
      return 0;
    }
  }
  int ret = 0;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (ctx == NULL || !EVP_DigestSignInit(ctx, NULL, dgst, NULL, key)) {
    goto out;
  }
  /* The certificate is checked against the key held by the signing context, which is the one that
     will produce the signature. */
  EVP_PKEY_CTX *pctx = EVP_MD_CTX_get_pkey_ctx(ctx);
  EVP_PKEY *ctx_key = pctx != NULL ? EVP_PKEY_CTX_get0_pkey(pctx) : NULL;
  if (ctx_key == NULL) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_NO_SIGNER_KEY);
    goto out;
  }
  if (!X509_check_private_key(signer, ctx_key)) {
    OPENSSL_PUT_ERROR(OCSP, OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
    goto out;
  }
  if (!(flags & OCSP_NOCERTS)) {
    if (!OCSP_basic_add1_cert(bs, signer)) {
      goto out;
    }
    for (size_t i = 0; i < sk_X509_num(certs); i++) {
      /* A null certificate in the list makes the call fail, whereas OCSP_request_sign skips such
         entries. */
      if (!OCSP_basic_add1_cert(bs, sk_X509_value(certs, i))) {
        goto out;
      }
    }
  }
  OCSP_RESPDATA *rd = bs->tbsResponseData;
  if (rd == NULL || rd->responderId == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    goto out;
  }
  OCSP_RESPID *rid = rd->responderId;
  /* Identifies the responder by the SHA-1 hash of its public key instead of its name. In both
     branches the new value is built first, so a failure leaves the old id intact. */
  if (flags & OCSP_RESPID_KEY) {
    uint8_t md[SHA_DIGEST_LENGTH];
    unsigned md_len;
    ASN1_OCTET_STRING *by_key = ASN1_OCTET_STRING_new();
    if (by_key == NULL || !X509_pubkey_digest(signer, EVP_sha1(), md, &md_len) ||
        !ASN1_OCTET_STRING_set(by_key, md, (int)md_len)) {
      ASN1_OCTET_STRING_free(by_key);
      goto out;
    }
    /* The value is a union, so the old member must be freed according to the old type before type
       and value are overwritten. */
    if (rid->type == V_OCSP_RESPID_NAME) {
      X509_NAME_free(rid->value.byName);
    } else {
      ASN1_OCTET_STRING_free(rid->value.byKey);
    }
    rid->type = V_OCSP_RESPID_KEY;
    rid->value.byKey = by_key;
  } else {
    X509_NAME *by_name = X509_NAME_dup(X509_get_subject_name(signer));
    if (by_name == NULL) {
      goto out;
    }
    if (rid->type == V_OCSP_RESPID_NAME) {
      X509_NAME_free(rid->value.byName);
    } else {
      ASN1_OCTET_STRING_free(rid->value.byKey);
    }
    rid->type = V_OCSP_RESPID_NAME;
    rid->value.byName = by_name;
  }
  /* With OCSP_NOTIME, producedAt keeps whatever value it already had, which lets a caller set it
     beforehand. */
  if (!(flags & OCSP_NOTIME)) {
    if (ASN1_GENERALIZEDTIME_set(rd->producedAt, (int64_t)time(NULL)) == NULL) {
      goto out;
    }
  }
  /* Responder id and producedAt are part of rd, so both must be final before this call. It returns
     the signature length, or 0 on failure, which the comparison reduces to 1 or 0. */
  ret = ASN1_item_sign_ctx(ASN1_ITEM_rptr(OCSP_RESPDATA), bs->signatureAlgorithm, NULL,
                           bs->signature, rd, ctx) > 0;

out:
  EVP_MD_CTX_free(ctx);
  return ret;
}
