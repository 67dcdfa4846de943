/*
 * Mirrors the ASN.1 structures of OCSP as C structs and declares the calls that move them between
 * two parties. A client turns a certificate and its issuer into an id, adds it to a request, sends
 * that, checks the outer response status, extracts the basic response, verifies its signer, and
 * only then looks up the id and checks the dates. A responder works the other way: it adds
 * statuses to a basic response, signs it and wraps it in a response. In the function names, 0
 * marks a pointer that is shared or handed over, and 1 one that is copied or counted.
 */
#ifndef KRYPTAL_HEADER_OCSP_H
#define KRYPTAL_HEADER_OCSP_H

/* The OCSP client: certificate ids, requests and responses with their DER coding, the status of
 * a certificate in a response and its freshness, the responder side's response building and
 * signing, the HTTP/1.0 transport over any stream, responder URLs, and the checks that a
 * response (or a signed request) comes from someone entitled to give it. */

#include <time.h>

#include <openssl/asn1.h>
#include <openssl/base.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Flags of the signing and verification functions. */
#define OCSP_NOCERTS 0x1
/* The flags are single bits and can be combined. This one keeps the certificates carried inside
   the message out of the search for the signer. */
#define OCSP_NOINTERN 0x2
#define OCSP_NOCHAIN 0x8
/* Skips building a chain for the signer's certificate; the signature itself is still checked. */
#define OCSP_NOVERIFY 0x10
#define OCSP_NOEXPLICIT 0x20
/* A signer found among the certificates the caller passed in is accepted without a chain, so that
   list must hold only certificates the caller already relies on. */
#define OCSP_TRUSTOTHER 0x200
/* Identifies the responder by a hash of its key where the subject name is the default. */
#define OCSP_RESPID_KEY 0x400
#define OCSP_NOTIME 0x800

/* responseStatus values. */
#define OCSP_RESPONSE_STATUS_SUCCESSFUL 0
#define OCSP_RESPONSE_STATUS_MALFORMEDREQUEST 1
#define OCSP_RESPONSE_STATUS_INTERNALERROR 2
#define OCSP_RESPONSE_STATUS_TRYLATER 3
/* The standard leaves 4 unassigned, hence the jump from 3 to 5. */
#define OCSP_RESPONSE_STATUS_SIGREQUIRED 5
#define OCSP_RESPONSE_STATUS_UNAUTHORIZED 6

/* Certificate status values (-1: none available). */
#define V_OCSP_CERTSTATUS_GOOD 0
/* These values equal the context tags [0], [1] and [2] of the encoded choice, so they cannot be
   renumbered. */
#define V_OCSP_CERTSTATUS_REVOKED 1
#define V_OCSP_CERTSTATUS_UNKNOWN 2

/* Responder id selectors. */
#define V_OCSP_RESPID_NAME 0
#define V_OCSP_RESPID_KEY 1

/* Revocation reasons (-1: none given; 7 is unused). */
#define OCSP_REVOKED_STATUS_NOSTATUS -1
#define OCSP_REVOKED_STATUS_UNSPECIFIED 0
#define OCSP_REVOKED_STATUS_KEYCOMPROMISE 1
#define OCSP_REVOKED_STATUS_CACOMPROMISE 2
#define OCSP_REVOKED_STATUS_AFFILIATIONCHANGED 3
#define OCSP_REVOKED_STATUS_SUPERSEDED 4
#define OCSP_REVOKED_STATUS_CESSATIONOFOPERATION 5
#define OCSP_REVOKED_STATUS_CERTIFICATEHOLD 6
#define OCSP_REVOKED_STATUS_REMOVEFROMCRL 8
#define OCSP_REVOKED_STATUS_PRIVILEGEWITHDRAWN 9
#define OCSP_REVOKED_STATUS_AACOMPROMISE 10

/* Names a certificate through its issuer: hashes of the issuer's name and key, and the serial
   number. The hashes depend on hashAlgorithm, so ids of one certificate made with SHA-1 and
   SHA-256 do not match. */
typedef struct ocsp_cert_id_st {
  X509_ALGOR *hashAlgorithm;
  ASN1_OCTET_STRING *issuerNameHash;
  ASN1_OCTET_STRING *issuerKeyHash;
  ASN1_INTEGER *serialNumber;
} OCSP_CERTID;

typedef struct ocsp_one_request_st {
  OCSP_CERTID *reqCert;
  STACK_OF(X509_EXTENSION) *singleRequestExtensions;
} OCSP_ONEREQ;

DEFINE_STACK_OF(OCSP_ONEREQ)

typedef struct ocsp_req_info_st {
  /* Version 1 is the default, and DER omits default values, so this is normally absent. */
  ASN1_INTEGER *version;
  GENERAL_NAME *requestorName;
  STACK_OF(OCSP_ONEREQ) *requestList;
  STACK_OF(X509_EXTENSION) *requestExtensions;
} OCSP_REQINFO;

/* Covers the DER encoding of the request's tbsRequest, so a change there after signing invalidates
   it. */
typedef struct ocsp_signature_st {
  X509_ALGOR *signatureAlgorithm;
  ASN1_BIT_STRING *signature;
  STACK_OF(X509) *certs;
} OCSP_SIGNATURE;

typedef struct ocsp_request_st {
  OCSP_REQINFO *tbsRequest;
  /* Null for an unsigned request, which is the common case. */
  OCSP_SIGNATURE *optionalSignature;
} OCSP_REQUEST;

/* The object identifier says what the octet string contains; for the basic type it is the DER of
   an OCSP_BASICRESP, decoded in a second step by OCSP_response_get1_basic. */
typedef struct ocsp_resp_bytes_st {
  ASN1_OBJECT *responseType;
  ASN1_OCTET_STRING *response;
} OCSP_RESPBYTES;

typedef struct ocsp_response_st {
  ASN1_ENUMERATED *responseStatus;
  /* Present only with the successful status; an error response consists of the status alone, and
     is not signed. */
  OCSP_RESPBYTES *responseBytes;
} OCSP_RESPONSE;

typedef struct ocsp_responder_id_st {
  /* Selects the union member, V_OCSP_RESPID_NAME for byName and V_OCSP_RESPID_KEY for byKey;
     reading the other one misinterprets the pointer. */
  int type;
  union {
    X509_NAME *byName;
    /* The SHA-1 hash of the responder's public key, 20 bytes. */
    ASN1_OCTET_STRING *byKey;
  } value;
} OCSP_RESPID;

typedef struct ocsp_revoked_info_st {
  ASN1_GENERALIZEDTIME *revocationTime;
  /* Optional; when it is missing, the reason is reported as OCSP_REVOKED_STATUS_NOSTATUS. */
  ASN1_ENUMERATED *revocationReason;
} OCSP_REVOKEDINFO;

typedef struct ocsp_cert_status_st {
  /* One of the V_OCSP_CERTSTATUS values; only the revoked arm carries data, the other two are
     ASN.1 NULLs. */
  int type;
  union {
    ASN1_NULL *good;
    OCSP_REVOKEDINFO *revoked;
    ASN1_NULL *unknown;
  } value;
} OCSP_CERTSTATUS;

typedef struct ocsp_single_response_st {
  OCSP_CERTID *certId;
  OCSP_CERTSTATUS *certStatus;
  ASN1_GENERALIZEDTIME *thisUpdate;
  /* Optional; its absence means that newer status information is available at any time. */
  ASN1_GENERALIZEDTIME *nextUpdate;
  STACK_OF(X509_EXTENSION) *singleExtensions;
} OCSP_SINGLERESP;

DEFINE_STACK_OF(OCSP_SINGLERESP)

typedef struct ocsp_response_data_st {
  ASN1_INTEGER *version;
  OCSP_RESPID *responderId;
  ASN1_GENERALIZEDTIME *producedAt;
  STACK_OF(OCSP_SINGLERESP) *responses;
  STACK_OF(X509_EXTENSION) *responseExtensions;
} OCSP_RESPDATA;

typedef struct ocsp_basic_response_st {
  /* The signed part. The signature is made over its DER encoding, so entries must be added before
     signing. */
  OCSP_RESPDATA *tbsResponseData;
  X509_ALGOR *signatureAlgorithm;
  ASN1_BIT_STRING *signature;
  /* Certificates that help find and chain the signer. They lie outside the signed data and prove
     nothing by themselves. */
  STACK_OF(X509) *certs;
} OCSP_BASICRESP;

/* Each line declares the allocate, free, decode and encode functions of a type; OCSP_CERTID alone
   also gets a dup, which lets an id be copied from one structure into another. */
DECLARE_ASN1_FUNCTIONS(OCSP_CERTID)
DECLARE_ASN1_DUP_FUNCTION(OCSP_CERTID)
DECLARE_ASN1_FUNCTIONS(OCSP_ONEREQ)
DECLARE_ASN1_FUNCTIONS(OCSP_REQINFO)
DECLARE_ASN1_FUNCTIONS(OCSP_SIGNATURE)
DECLARE_ASN1_FUNCTIONS(OCSP_REQUEST)
DECLARE_ASN1_FUNCTIONS(OCSP_RESPBYTES)
DECLARE_ASN1_FUNCTIONS(OCSP_RESPONSE)
DECLARE_ASN1_FUNCTIONS(OCSP_RESPID)
DECLARE_ASN1_FUNCTIONS(OCSP_REVOKEDINFO)
DECLARE_ASN1_FUNCTIONS(OCSP_CERTSTATUS)
DECLARE_ASN1_FUNCTIONS(OCSP_SINGLERESP)
DECLARE_ASN1_FUNCTIONS(OCSP_RESPDATA)
DECLARE_ASN1_FUNCTIONS(OCSP_BASICRESP)

OPENSSL_EXPORT OCSP_RESPONSE *d2i_OCSP_RESPONSE_bio(BIO *bp, OCSP_RESPONSE **presp);
OPENSSL_EXPORT int i2d_OCSP_RESPONSE_bio(BIO *bp, OCSP_RESPONSE *presp);
OPENSSL_EXPORT OCSP_REQUEST *d2i_OCSP_REQUEST_bio(BIO *bp, OCSP_REQUEST **preq);
OPENSSL_EXPORT int i2d_OCSP_REQUEST_bio(BIO *bp, OCSP_REQUEST *preq);

/* Certificate ids. */
OPENSSL_EXPORT OCSP_CERTID *OCSP_cert_to_id(const EVP_MD *dgst, const X509 *subject,
                                            const X509 *issuer);
/* Builds the id from loose parts, for callers that have the issuer's name and key bits and a
   serial number but not the subject certificate. */
OPENSSL_EXPORT OCSP_CERTID *OCSP_cert_id_new(const EVP_MD *dgst, const X509_NAME *issuerName,
                                             const ASN1_BIT_STRING *issuerKey,
                                             const ASN1_INTEGER *serialNumber);
/* Returns 0 on a match, as strcmp does. It leaves the serial number out, so it tells whether two
   ids share an issuer, while OCSP_id_cmp compares the serial too. */
OPENSSL_EXPORT int OCSP_id_issuer_cmp(const OCSP_CERTID *a, const OCSP_CERTID *b);
OPENSSL_EXPORT int OCSP_id_cmp(const OCSP_CERTID *a, const OCSP_CERTID *b);
/* The results point into cid and must not be freed or used after it. */
OPENSSL_EXPORT int OCSP_id_get0_info(ASN1_OCTET_STRING **nameHash, ASN1_OBJECT **algor,
                                     ASN1_OCTET_STRING **keyHash, ASN1_INTEGER **serial,
                                     OCSP_CERTID *cid);

/* Requests. */
OPENSSL_EXPORT OCSP_ONEREQ *OCSP_request_add0_id(OCSP_REQUEST *req, OCSP_CERTID *cid);
OPENSSL_EXPORT int OCSP_request_set1_name(OCSP_REQUEST *req, X509_NAME *nm);
OPENSSL_EXPORT int OCSP_request_add1_cert(OCSP_REQUEST *req, X509 *cert);
/* Call this after the ids, name and extensions are in place, as the signature covers them. */
OPENSSL_EXPORT int OCSP_request_sign(OCSP_REQUEST *req, X509 *signer, EVP_PKEY *key,
                                     const EVP_MD *dgst, STACK_OF(X509) *certs,
                                     unsigned long flags);
OPENSSL_EXPORT int OCSP_request_onereq_count(OCSP_REQUEST *req);
OPENSSL_EXPORT OCSP_ONEREQ *OCSP_request_onereq_get0(OCSP_REQUEST *req, int i);
OPENSSL_EXPORT OCSP_CERTID *OCSP_onereq_get0_id(OCSP_ONEREQ *one);
OPENSSL_EXPORT int OCSP_request_is_signed(OCSP_REQUEST *req);

/* Responses. */
OPENSSL_EXPORT int OCSP_response_status(OCSP_RESPONSE *resp);
/* Decodes the inner bytes into a new object that the caller frees; it stays valid after the outer
   response is gone. */
OPENSSL_EXPORT OCSP_BASICRESP *OCSP_response_get1_basic(OCSP_RESPONSE *resp);
OPENSSL_EXPORT int OCSP_resp_count(OCSP_BASICRESP *bs);
OPENSSL_EXPORT OCSP_SINGLERESP *OCSP_resp_get0(OCSP_BASICRESP *bs, size_t idx);
/* Searches from the entry after last and returns an index, or -1 when there is none. Start with
   -1; after a hit at 2, passing 2 resumes at 3, which finds repeated entries for one id. */
OPENSSL_EXPORT int OCSP_resp_find(OCSP_BASICRESP *bs, OCSP_CERTID *id, int last);
/* Returns the certificate status itself, with -1 for none, so 0 means good and not failure. The
   times handed back still belong to the response. */
OPENSSL_EXPORT int OCSP_single_get0_status(OCSP_SINGLERESP *single, int *reason,
                                           ASN1_GENERALIZEDTIME **revtime,
                                           ASN1_GENERALIZEDTIME **thisupd,
                                           ASN1_GENERALIZEDTIME **nextupd);
/* Joins the search and the status read. Here the return value says only whether the id was found,
   and the certificate status arrives through status. */
OPENSSL_EXPORT int OCSP_resp_find_status(OCSP_BASICRESP *bs, OCSP_CERTID *id, int *status,
                                         int *reason, ASN1_GENERALIZEDTIME **revtime,
                                         ASN1_GENERALIZEDTIME **thisupd,
                                         ASN1_GENERALIZEDTIME **nextupd);
OPENSSL_EXPORT const OCSP_CERTID *OCSP_SINGLERESP_get0_id(const OCSP_SINGLERESP *single);
/* The drift widens both limits: with 300, a thisUpdate up to 300 seconds ahead of the clock and a
   nextUpdate up to 300 seconds behind it still pass. A negative max_age_seconds turns off the age
   limit, which otherwise bounds how old thisUpdate may be. */
OPENSSL_EXPORT int OCSP_check_validity(ASN1_GENERALIZEDTIME *thisUpdate,
                                       ASN1_GENERALIZEDTIME *nextUpdate, long drift_num_seconds,
                                       long max_age_seconds);

/* Responder side. */
OPENSSL_EXPORT OCSP_RESPONSE *OCSP_response_create(int status, OCSP_BASICRESP *bs);
/* The revoked status needs revoked_time; the other statuses ignore it and the reason. The id is
   copied, so the caller keeps its own. */
OPENSSL_EXPORT OCSP_SINGLERESP *OCSP_basic_add1_status(OCSP_BASICRESP *bs, OCSP_CERTID *cid,
                                                       int status, int revoked_reason,
                                                       ASN1_TIME *revoked_time,
                                                       ASN1_TIME *this_update,
                                                       ASN1_TIME *next_update);
OPENSSL_EXPORT int OCSP_basic_add1_cert(OCSP_BASICRESP *bs, X509 *cert);
OPENSSL_EXPORT int OCSP_basic_sign(OCSP_BASICRESP *bs, X509 *signer, EVP_PKEY *key,
                                   const EVP_MD *dgst, STACK_OF(X509) *certs,
                                   unsigned long flags);

/* Verification: 1 verified, 0 not, negative for an error that prevented the decision. */
OPENSSL_EXPORT int OCSP_basic_verify(OCSP_BASICRESP *bs, STACK_OF(X509) *certs, X509_STORE *st,
                                     unsigned long flags);
OPENSSL_EXPORT int OCSP_request_verify(OCSP_REQUEST *req, STACK_OF(X509) *certs,
                                       X509_STORE *store, unsigned long flags);

/* HTTP transport. */
typedef struct ocsp_req_ctx_st OCSP_REQ_CTX;

/* A request is built in order: the request line through OCSP_REQ_CTX_http, then headers, then the
   body. Anything added later would land in the body. */
OPENSSL_EXPORT OCSP_REQ_CTX *OCSP_REQ_CTX_new(BIO *io, int maxline);
OPENSSL_EXPORT void OCSP_REQ_CTX_free(OCSP_REQ_CTX *rctx);
OPENSSL_EXPORT int OCSP_REQ_CTX_http(OCSP_REQ_CTX *rctx, const char *op, const char *path);
OPENSSL_EXPORT int OCSP_REQ_CTX_add1_header(OCSP_REQ_CTX *rctx, const char *name,
                                            const char *value);
OPENSSL_EXPORT int OCSP_REQ_CTX_i2d(OCSP_REQ_CTX *rctx, const ASN1_ITEM *it, ASN1_VALUE *val);
OPENSSL_EXPORT int OCSP_REQ_CTX_set1_req(OCSP_REQ_CTX *rctx, OCSP_REQUEST *req);
OPENSSL_EXPORT BIO *OCSP_REQ_CTX_get0_mem_bio(OCSP_REQ_CTX *rctx);
/* Bounds how much a server can make the client buffer, since the length comes from the peer. */
OPENSSL_EXPORT void OCSP_set_max_response_length(OCSP_REQ_CTX *rctx, unsigned long len);
OPENSSL_EXPORT OCSP_REQ_CTX *OCSP_sendreq_new(BIO *io, const char *path, OCSP_REQUEST *req,
                                              int maxline);
/* Returns 1 when the response is complete, 0 on error and -1 when the stream would block; on -1,
   call it again with the same context, which remembers its progress. */
OPENSSL_EXPORT int OCSP_REQ_CTX_nbio(OCSP_REQ_CTX *rctx);
OPENSSL_EXPORT int OCSP_REQ_CTX_nbio_d2i(OCSP_REQ_CTX *rctx, ASN1_VALUE **pval,
                                         const ASN1_ITEM *it);
OPENSSL_EXPORT int OCSP_sendreq_nbio(OCSP_RESPONSE **presp, OCSP_REQ_CTX *rctx);
OPENSSL_EXPORT int X509_CRL_http_nbio(OCSP_REQ_CTX *rctx, X509_CRL **pcrl);
/* The blocking form: it sends the request and reads the whole reply in one call, so it suits a
   blocking stream. */
OPENSSL_EXPORT OCSP_RESPONSE *OCSP_sendreq_bio(BIO *b, const char *path, OCSP_REQUEST *req);
/* The three strings are newly allocated and belong to the caller; pssl reports whether the scheme
   was https, which also decides the default port, 443 instead of 80. */
OPENSSL_EXPORT int OCSP_parse_url(const char *url, char **phost, char **pport, char **ppath,
                                  int *pssl);

#if defined(__cplusplus)
} /* extern C */
#endif

#define OCSP_R_CERTIFICATE_VERIFY_ERROR 101
#define OCSP_R_DIGEST_ERR 102
#define OCSP_R_MISSING_OCSPSIGNING_USAGE 103
#define OCSP_R_NOT_BASIC_RESPONSE 104
#define OCSP_R_NO_CERTIFICATES_IN_CHAIN 105
#define OCSP_R_NO_RESPONSE_DATA 108
#define OCSP_R_NO_REVOKED_TIME 109
#define OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE 110
#define OCSP_R_RESPONSE_CONTAINS_NO_REVOCATION_DATA 111
#define OCSP_R_ROOT_CA_NOT_TRUSTED 112
#define OCSP_R_SERVER_RESPONSE_PARSE_ERROR 115
#define OCSP_R_SIGNATURE_FAILURE 117
#define OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND 118
#define OCSP_R_UNKNOWN_MESSAGE_DIGEST 119
#define OCSP_R_UNKNOWN_NID 120
#define OCSP_R_ERROR_PARSING_URL 121
#define OCSP_R_ERROR_IN_NEXTUPDATE_FIELD 122
#define OCSP_R_ERROR_IN_THISUPDATE_FIELD 123
#define OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE 124
#define OCSP_R_STATUS_EXPIRED 125
#define OCSP_R_STATUS_NOT_YET_VALID 126
#define OCSP_R_STATUS_TOO_OLD 127
#define OCSP_R_REQUEST_NOT_SIGNED 128
#define OCSP_R_UNSUPPORTED_REQUESTORNAME_TYPE 129
#define OCSP_R_NO_SIGNER_KEY 130
#define OCSP_R_OCSP_REQUEST_DUPLICATE_SIGNATURE 131
#define OCSP_R_UNKNOWN_FIELD_VALUE 132
#define OCSP_R_INVALID_HTTP_HEADER 133

#endif /* KRYPTAL_HEADER_OCSP_H */
