/* Signing and verifying records over the DER of one of their parts, the mapping between
 * algorithm identifiers and key operations (RSA-PSS parameters included), and digests. */
#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

#include "../asn1/internal.h"
#include "internal.h"

/* Turns the inner part of certificates, requests, CRLs and Netscape key records into DER and signs
   or checks those bytes. Signing reads the algorithm identifier off an initialised digest context
   and stores it in the record before encoding. Verifying goes the other way, from the stored
   identifier to a configured context. The record wrappers only pick the template, the fields and
   the key, and leave the work to the ASN1_item functions. MD4 and MD5 are refused when verifying,
   and when a signing identifier is built from a digest and key pair. The digest functions at the
   end hash DER without any key. */
static int is_refused_digest(int nid) { return nid == NID_md4 || nid == NID_md5; }

/* ---- RSA-PSS ---- */

static const EVP_MD *pss_digest(const X509_ALGOR *alg) {
  /* SHA-1 is the default of the PSS standard, so an absent identifier means SHA-1. A present
     identifier that names no known digest gives NULL, which the caller reports as invalid
     parameters. */
  if (alg == NULL) {
    return EVP_sha1();
  }
  return EVP_get_digestbyobj(alg->algorithm);
}

/* Decodes the parameters, fills in defaults and checks all of them before it initialises |ctx|, so
   malformed parameters never reach the key operation. An empty SEQUENCE yields SHA-1 for both
   hashes and a salt of 20 bytes. */
int x509_rsa_pss_to_ctx(EVP_MD_CTX *ctx, const X509_ALGOR *sigalg, EVP_PKEY *pkey) {
  RSA_PSS_PARAMS *pss = NULL;
  X509_ALGOR *mgf1_alg = NULL;
  int ret = 0;
  if (sigalg->parameter == NULL || sigalg->parameter->type != V_ASN1_SEQUENCE) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
    return 0;
  }
  const ASN1_STRING *param = sigalg->parameter->value.sequence;
  const unsigned char *p = param->data;
  pss = d2i_RSA_PSS_PARAMS(NULL, &p, param->length);
  /* Decoding advances |p|, so stopping short of the end means there are trailing bytes inside the
     SEQUENCE, and these are refused. */
  if (pss == NULL || p != param->data + param->length) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
    goto err;
  }
  const EVP_MD *mgf1_md = EVP_sha1();
  if (pss->maskGenAlgorithm != NULL) {
    const X509_ALGOR *mgf = pss->maskGenAlgorithm;
    if (OBJ_obj2nid(mgf->algorithm) != NID_mgf1 || mgf->parameter == NULL ||
        mgf->parameter->type != V_ASN1_SEQUENCE) {
      OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
      goto err;
    }
    /* The parameter of MGF1 is itself an encoded algorithm identifier naming the hash, which is
       why a second decode is needed. Its result is a separate object, freed at the end. */
    const ASN1_STRING *mgf_param = mgf->parameter->value.sequence;
    p = mgf_param->data;
    mgf1_alg = d2i_X509_ALGOR(NULL, &p, mgf_param->length);
    if (mgf1_alg == NULL || p != mgf_param->data + mgf_param->length) {
      OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
      goto err;
    }
    mgf1_md = pss_digest(mgf1_alg);
    if (mgf1_md == NULL) {
      OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
      goto err;
    }
  }
  const EVP_MD *md = pss_digest(pss->hashAlgorithm);
  if (md == NULL) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
    goto err;
  }
  /* Both digests are tested because MGF1 can name one that differs from the message digest. */
  if (is_refused_digest(EVP_MD_type(md)) || is_refused_digest(EVP_MD_type(mgf1_md))) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_DIGEST_AND_KEY_TYPE_NOT_SUPPORTED);
    goto err;
  }
  /* Keeps the value 20 when the field is absent. The upper bound makes the later cast to int
     lossless. */
  int64_t salt_len = 20;
  if (pss->saltLength != NULL &&
      (!ASN1_INTEGER_get_int64(&salt_len, pss->saltLength) || salt_len < 0 ||
       salt_len > INT_MAX)) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
    goto err;
  }
  /* The only accepted trailer value is 1, which is also what an absent field stands for. */
  if (pss->trailerField != NULL) {
    int64_t trailer;
    if (!ASN1_INTEGER_get_int64(&trailer, pss->trailerField) || trailer != 1) {
      OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
      goto err;
    }
  }
  EVP_PKEY_CTX *pctx;
  /* Initialisation must come first, since it creates |pctx| for the setters to adjust. The context
     belongs to |ctx| and is not freed here. */
  if (!EVP_DigestVerifyInit(ctx, &pctx, md, NULL, pkey) ||
      !EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) ||
      !EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, (int)salt_len) ||
      !EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, mgf1_md)) {
    goto err;
  }
  ret = 1;

err:
  RSA_PSS_PARAMS_free(pss);
  X509_ALGOR_free(mgf1_alg);
  return ret;
}

/* Packs |value| coded with |it| as a SEQUENCE parameter of |alg|. */
static int set_sequence_param(X509_ALGOR *alg, int nid, void *value, const ASN1_ITEM *it) {
  /* The packed string is a DER copy, so |value| stays with the caller, who still has to free it. */
  ASN1_STRING *str = ASN1_item_pack(value, it, NULL);
  if (str == NULL) {
    return 0;
  }
  ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  /* On success |alg| takes over |str|. On failure it does not, so the string has to be freed here. */
  if (!X509_ALGOR_set0(alg, obj, V_ASN1_SEQUENCE, str)) {
    ASN1_STRING_free(str);
    return 0;
  }
  return 1;
}

/* The reverse of x509_rsa_pss_to_ctx: reads the settings of a signing context and writes only
   those that differ from the defaults. SHA-256 for both hashes with a 32-byte salt writes three
   fields; SHA-1 for both with a 20-byte salt writes an empty SEQUENCE. */
int x509_rsa_ctx_to_pss(EVP_MD_CTX *ctx, X509_ALGOR *algor) {
  EVP_PKEY_CTX *pctx = EVP_MD_CTX_pkey_ctx(ctx);
  const EVP_MD *sigmd, *mgf1md;
  int salt_len;
  if (!EVP_PKEY_CTX_get_signature_md(pctx, &sigmd) ||
      !EVP_PKEY_CTX_get_rsa_mgf1_md(pctx, &mgf1md) ||
      !EVP_PKEY_CTX_get_rsa_pss_saltlen(pctx, &salt_len)) {
    return 0;
  }
  int md_len = (int)EVP_MD_size(sigmd);
  /* The two named constants are markers rather than lengths, and the encoded parameters need the
     real byte count. */
  if (salt_len == RSA_PSS_SALTLEN_DIGEST) {
    salt_len = md_len;
  } else if (salt_len == RSA_PSS_SALTLEN_AUTO) {
    EVP_PKEY *pk = EVP_PKEY_CTX_get0_pkey(pctx);
    /* The longest salt that fits is the encoded message length less the digest and two bytes. A
       2048-bit key with SHA-256 gives 256 - 32 - 2 = 222. */
    salt_len = EVP_PKEY_size(pk) - md_len - 2;
    /* The encoded message has one bit less than the modulus, so it is a byte shorter than the key
       when that count is a multiple of 8. A 2049-bit key gives 257 - 32 - 2 - 1 = 222. */
    if (((EVP_PKEY_bits(pk) - 1) & 0x7) == 0) {
      salt_len--;
    }
  } else if (salt_len != md_len) {
    /* Any other explicit length is refused: a 20-byte salt with SHA-256 cannot be described by
       this function. */
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PSS_PARAMETERS);
    return 0;
  }
  int ret = 0;
  X509_ALGOR *mgf1_alg = NULL;
  RSA_PSS_PARAMS *pss = RSA_PSS_PARAMS_new();
  if (pss == NULL) {
    return 0;
  }
  /* DER leaves out fields that hold their default value, so a salt of 20 and SHA-1 identifiers are
     not written. */
  if (salt_len != 20) {
    pss->saltLength = ASN1_INTEGER_new();
    if (pss->saltLength == NULL || !ASN1_INTEGER_set(pss->saltLength, salt_len)) {
      goto err;
    }
  }
  if (EVP_MD_type(sigmd) != NID_sha1) {
    pss->hashAlgorithm = X509_ALGOR_new();
    if (pss->hashAlgorithm == NULL) {
      goto err;
    }
    X509_ALGOR_set_md(pss->hashAlgorithm, sigmd);
  }
  if (EVP_MD_type(mgf1md) != NID_sha1) {
    mgf1_alg = X509_ALGOR_new();
    pss->maskGenAlgorithm = X509_ALGOR_new();
    if (mgf1_alg == NULL || pss->maskGenAlgorithm == NULL) {
      goto err;
    }
    X509_ALGOR_set_md(mgf1_alg, mgf1md);
    if (!set_sequence_param(pss->maskGenAlgorithm, NID_mgf1, mgf1_alg,
                            ASN1_ITEM_rptr(X509_ALGOR))) {
      goto err;
    }
  }
  ret = set_sequence_param(algor, NID_rsassaPss, pss, ASN1_ITEM_rptr(RSA_PSS_PARAMS));

err:
  RSA_PSS_PARAMS_free(pss);
  X509_ALGOR_free(mgf1_alg);
  return ret;
}

/* ---- Algorithm identifiers ---- */

int x509_digest_sign_algorithm(EVP_MD_CTX *ctx, X509_ALGOR *algor) {
  EVP_PKEY_CTX *pctx = EVP_MD_CTX_pkey_ctx(ctx);
  /* The key is reachable only through an initialised context, so a missing key context and a
     missing key are reported alike. */
  EVP_PKEY *pkey = pctx != NULL ? EVP_PKEY_CTX_get0_pkey(pctx) : NULL;
  if (pkey == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_CONTEXT_NOT_INITIALISED);
    return 0;
  }
  if (EVP_PKEY_id(pkey) == EVP_PKEY_RSA) {
    int pad_mode;
    if (!EVP_PKEY_CTX_get_rsa_padding(pctx, &pad_mode)) {
      return 0;
    }
    /* PSS needs its parameters spelled out in the identifier. Other RSA paddings go on to the
       digest and key lookup below. */
    if (pad_mode == RSA_PKCS1_PSS_PADDING) {
      return x509_rsa_ctx_to_pss(ctx, algor);
    }
  }
  /* Ed25519 and the PQDSA keys are handled before the digest is fetched, because they sign without
     a separate digest and would fail the null check below. */
  if (EVP_PKEY_id(pkey) == EVP_PKEY_ED25519) {
    return X509_ALGOR_set0(algor, OBJ_nid2obj(NID_ED25519), V_ASN1_UNDEF, NULL);
  }
  if (EVP_PKEY_id(pkey) == EVP_PKEY_PQDSA) {
    return X509_ALGOR_set0(algor, OBJ_nid2obj(EVP_PKEY_pqdsa_get_type(pkey)), V_ASN1_UNDEF,
                           NULL);
  }
  const EVP_MD *digest = EVP_MD_CTX_md(ctx);
  if (digest == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_CONTEXT_NOT_INITIALISED);
    return 0;
  }
  int digest_nid = EVP_MD_type(digest);
  int sign_nid;
  /* The pair of digest and key type selects one identifier: SHA-256 with an RSA key gives
     sha256WithRSAEncryption. A pair without an entry is an error. */
  if (is_refused_digest(digest_nid) ||
      !OBJ_find_sigid_by_algs(&sign_nid, digest_nid, EVP_PKEY_id(pkey))) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_DIGEST_AND_KEY_TYPE_NOT_SUPPORTED);
    return 0;
  }
  /* RSA signatures carry an explicit NULL parameter; the others none. */
  int param_type = EVP_PKEY_id(pkey) == EVP_PKEY_RSA ? V_ASN1_NULL : V_ASN1_UNDEF;
  return X509_ALGOR_set0(algor, OBJ_nid2obj(sign_nid), param_type, NULL);
}

/* Checks that the key suits the identifier, then initialises |ctx| with the digest and padding it
   asks for. The checks come first, so an identifier is never applied to a key of another type. */
int x509_digest_verify_init(EVP_MD_CTX *ctx, const X509_ALGOR *sigalg, EVP_PKEY *pkey) {
  int sigalg_nid = OBJ_obj2nid(sigalg->algorithm);
  int digest_nid, pkey_nid;
  if (!OBJ_find_sigid_algs(sigalg_nid, &digest_nid, &pkey_nid)) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_SIGNATURE_ALGORITHM);
    return 0;
  }
  int key_type = EVP_PKEY_id(pkey);
  /* Usually the key type equals the one the identifier implies. PSS also accepts a key restricted
     to PSS, and ML-DSA keys share one generic type, so their parameter set is compared instead. */
  int matches = key_type == pkey_nid ||
                (sigalg_nid == NID_rsassaPss && pkey_nid == NID_rsaEncryption &&
                 key_type == EVP_PKEY_RSA_PSS) ||
                ((sigalg_nid == NID_ML_DSA_44 || sigalg_nid == NID_ML_DSA_65 ||
                  sigalg_nid == NID_ML_DSA_87) &&
                 key_type == EVP_PKEY_PQDSA && EVP_PKEY_pqdsa_get_type(pkey) == pkey_nid);
  if (!matches) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_PUBLIC_KEY_TYPE);
    return 0;
  }
  /* No digest in the table means that the algorithm either hashes internally or, as with PSS,
     names its digest in the parameters. */
  if (digest_nid == NID_undef) {
    if (sigalg_nid == NID_ED25519 || sigalg_nid == NID_ML_DSA_44 ||
        sigalg_nid == NID_ML_DSA_65 || sigalg_nid == NID_ML_DSA_87) {
      /* These algorithms allow no parameter at all, so even an explicit NULL is refused. */
      if (sigalg->parameter != NULL) {
        OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PARAMETER);
        return 0;
      }
      return EVP_DigestVerifyInit(ctx, NULL, NULL, NULL, pkey);
    }
    if (sigalg_nid == NID_rsassaPss) {
      return x509_rsa_pss_to_ctx(ctx, sigalg, pkey);
    }
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_SIGNATURE_ALGORITHM);
    return 0;
  }
  if (is_refused_digest(digest_nid)) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_DIGEST_AND_KEY_TYPE_NOT_SUPPORTED);
    return 0;
  }
  /* Both an absent and an explicit NULL parameter are seen in the wild for every key type. */
  if (sigalg->parameter != NULL && sigalg->parameter->type != V_ASN1_NULL) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_PARAMETER);
    return 0;
  }
  /* The identifier can be known while its digest has no implementation, hence a separate error. */
  const EVP_MD *digest = EVP_get_digestbynid(digest_nid);
  if (digest == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM);
    return 0;
  }
  return EVP_DigestVerifyInit(ctx, NULL, digest, NULL, pkey);
}

/* ---- Generic signing and verifying ---- */

int ASN1_item_sign(const ASN1_ITEM *it, X509_ALGOR *algor1, X509_ALGOR *algor2,
                   ASN1_BIT_STRING *signature, void *data, EVP_PKEY *pkey,
                   const EVP_MD *type) {
  if (signature->type != V_ASN1_BIT_STRING) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_TYPE);
    return 0;
  }
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (ctx == NULL) {
    return 0;
  }
  /* Sets up the key and digest with default settings. Callers who need others, such as PSS
     padding, prepare a context and use the _ctx variant. */
  if (!EVP_DigestSignInit(ctx, NULL, type, NULL, pkey)) {
    EVP_MD_CTX_free(ctx);
    return 0;
  }
  int ret = ASN1_item_sign_ctx(it, algor1, algor2, signature, data, ctx);
  EVP_MD_CTX_free(ctx);
  return ret;
}

/* Returns the signature length in bytes, or 0 on failure. |ctx| is used up either way and must be
   initialised again before another signature. */
int ASN1_item_sign_ctx(const ASN1_ITEM *it, X509_ALGOR *algor1, X509_ALGOR *algor2,
                       ASN1_BIT_STRING *signature, void *asn, EVP_MD_CTX *ctx) {
  int ret = 0;
  uint8_t *in = NULL, *out = NULL;
  if (signature->type != V_ASN1_BIT_STRING) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_TYPE);
    goto err;
  }
  /* Has to precede the encoding: for certificates and CRLs |algor1| lies inside the signed part,
     so its bytes are covered by the signature. */
  if ((algor1 != NULL && !x509_digest_sign_algorithm(ctx, algor1)) ||
      (algor2 != NULL && !x509_digest_sign_algorithm(ctx, algor2))) {
    goto err;
  }
  int in_len = ASN1_item_i2d(asn, &in, it);
  if (in_len < 0) {
    goto err;
  }
  EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(EVP_MD_CTX_pkey_ctx(ctx));
  /* This is an upper bound. EVP_DigestSign lowers |out_len| to the real size, which for ECDSA can
     be smaller. */
  int max_size = EVP_PKEY_size(pkey);
  if (max_size < 0) {
    OPENSSL_PUT_ERROR(X509, ERR_R_OVERFLOW);
    goto err;
  }
  size_t out_len = (size_t)max_size;
  out = OPENSSL_malloc(out_len > 0 ? out_len : 1);
  if (out == NULL) {
    goto err;
  }
  if (!EVP_DigestSign(ctx, out, &out_len, in, (size_t)in_len)) {
    OPENSSL_PUT_ERROR(X509, ERR_R_EVP_LIB);
    goto err;
  }
  /* The string now owns the buffer, and clearing |out| keeps the cleanup below from freeing it. */
  ASN1_STRING_set0(signature, out, (int)out_len);
  out = NULL;
  /* The low three bits count unused bits, here none. Without the flag the encoder would trim
     trailing zero bits, so a signature ending in 0x80 would be written with 7 unused bits. */
  signature->flags &= ~0x07;
  signature->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  ret = (int)out_len;

err:
  EVP_MD_CTX_cleanup(ctx);
  OPENSSL_free(in);
  OPENSSL_free(out);
  return ret;
}

int ASN1_item_verify(const ASN1_ITEM *it, const X509_ALGOR *a,
                     const ASN1_BIT_STRING *signature, void *asn, EVP_PKEY *pkey) {
  if (pkey == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  size_t sig_len;
  if (signature->type == V_ASN1_BIT_STRING) {
    uint8_t padding;
    int len = asn1_bit_string_length(signature, &padding);
    /* A signature is a whole number of bytes, so a BIT STRING with unused bits is refused rather
       than rounded. */
    if (len < 0 || padding != 0) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
      return 0;
    }
    sig_len = (size_t)len;
  } else {
    sig_len = (size_t)ASN1_STRING_length(signature);
  }
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  uint8_t *buf_in = NULL;
  int ret = 0;
  if (ctx == NULL || !x509_digest_verify_init(ctx, a, pkey)) {
    goto err;
  }
  int inl = ASN1_item_i2d(asn, &buf_in, it);
  /* An empty encoding counts as failure, so nothing is verified over zero bytes. */
  if (buf_in == NULL || inl <= 0) {
    goto err;
  }
  if (!EVP_DigestVerify(ctx, ASN1_STRING_get0_data(signature), sig_len, buf_in,
                        (size_t)inl)) {
    OPENSSL_PUT_ERROR(X509, ERR_R_EVP_LIB);
    goto err;
  }
  ret = 1;

err:
  OPENSSL_free(buf_in);
  EVP_MD_CTX_free(ctx);
  return ret;
}

/* ---- Record wrappers ---- */

int X509_verify(X509 *x, EVP_PKEY *pkey) {
  /* The algorithm is stored twice, and only the copy in |cert_info| is covered by the signature.
     Requiring both to be equal ties the outer copy, which selects the check, to signed data. */
  if (X509_ALGOR_cmp(x->sig_alg, x->cert_info->signature)) {
    OPENSSL_PUT_ERROR(X509, X509_R_SIGNATURE_ALGORITHM_MISMATCH);
    return 0;
  }
  return ASN1_item_verify(ASN1_ITEM_rptr(X509_CINF), x->sig_alg, x->signature, x->cert_info,
                          pkey);
}

/* A request holds a single algorithm identifier, outside the signed part, so there is no pair to
   compare. */
int X509_REQ_verify(X509_REQ *req, EVP_PKEY *pkey) {
  return ASN1_item_verify(ASN1_ITEM_rptr(X509_REQ_INFO), req->sig_alg, req->signature,
                          req->req_info, pkey);
}

int X509_CRL_verify(X509_CRL *crl, EVP_PKEY *pkey) {
  /* As for certificates, the outer identifier must equal the one inside the signed list. */
  if (X509_ALGOR_cmp(crl->sig_alg, crl->crl->sig_alg)) {
    OPENSSL_PUT_ERROR(X509, X509_R_SIGNATURE_ALGORITHM_MISMATCH);
    return 0;
  }
  return ASN1_item_verify(ASN1_ITEM_rptr(X509_CRL_INFO), crl->sig_alg, crl->signature,
                          crl->crl, pkey);
}

int NETSCAPE_SPKI_verify(NETSCAPE_SPKI *spki, EVP_PKEY *pkey) {
  return ASN1_item_verify(ASN1_ITEM_rptr(NETSCAPE_SPKAC), spki->sig_algor, spki->signature,
                          spki->spkac, pkey);
}

int X509_sign(X509 *x, EVP_PKEY *pkey, const EVP_MD *md) {
  /* A parsed certificate keeps the original bytes of its signed part, and encoding would return
     them. Dropping them makes the signature cover the current fields. */
  asn1_encoding_clear(&x->cert_info->enc);
  return ASN1_item_sign(ASN1_ITEM_rptr(X509_CINF), x->cert_info->signature, x->sig_alg,
                        x->signature, x->cert_info, pkey, md);
}

/* |ctx| must already be initialised for signing. It supplies the key, digest and padding, and is
   cleaned up by the call. */
int X509_sign_ctx(X509 *x, EVP_MD_CTX *ctx) {
  asn1_encoding_clear(&x->cert_info->enc);
  return ASN1_item_sign_ctx(ASN1_ITEM_rptr(X509_CINF), x->cert_info->signature, x->sig_alg,
                            x->signature, x->cert_info, ctx);
}

int X509_REQ_sign(X509_REQ *req, EVP_PKEY *pkey, const EVP_MD *md) {
  /* Discards the bytes kept from parsing, so changed request fields are encoded afresh. */
  asn1_encoding_clear(&req->req_info->enc);
  return ASN1_item_sign(ASN1_ITEM_rptr(X509_REQ_INFO), req->sig_alg, NULL, req->signature,
                        req->req_info, pkey, md);
}

int X509_REQ_sign_ctx(X509_REQ *req, EVP_MD_CTX *ctx) {
  asn1_encoding_clear(&req->req_info->enc);
  return ASN1_item_sign_ctx(ASN1_ITEM_rptr(X509_REQ_INFO), req->sig_alg, NULL, req->signature,
                            req->req_info, ctx);
}

int X509_CRL_sign(X509_CRL *crl, EVP_PKEY *pkey, const EVP_MD *md) {
  asn1_encoding_clear(&crl->crl->enc);
  /* Both identifiers, inside and outside the signed list, are filled in alike, as X509_CRL_verify
     demands. */
  return ASN1_item_sign(ASN1_ITEM_rptr(X509_CRL_INFO), crl->crl->sig_alg, crl->sig_alg,
                        crl->signature, crl->crl, pkey, md);
}

int X509_CRL_sign_ctx(X509_CRL *crl, EVP_MD_CTX *ctx) {
  asn1_encoding_clear(&crl->crl->enc);
  return ASN1_item_sign_ctx(ASN1_ITEM_rptr(X509_CRL_INFO), crl->crl->sig_alg, crl->sig_alg,
                            crl->signature, crl->crl, ctx);
}

/* The template of NETSCAPE_SPKAC saves no encoding, so unlike the other records there is nothing
   to clear before signing. */
int NETSCAPE_SPKI_sign(NETSCAPE_SPKI *spki, EVP_PKEY *pkey, const EVP_MD *md) {
  return ASN1_item_sign(ASN1_ITEM_rptr(NETSCAPE_SPKAC), spki->sig_algor, NULL, spki->signature,
                        spki->spkac, pkey, md);
}

/* ---- Digests ---- */

int ASN1_digest(i2d_of_void *i2d, const EVP_MD *type, char *data, unsigned char *md,
                unsigned int *len) {
  /* The first call only measures. The second writes, moving |p| along, so |str| still marks the
     start for hashing and freeing. */
  int inl = i2d(data, NULL);
  if (inl <= 0) {
    return 0;
  }
  unsigned char *str = OPENSSL_malloc((size_t)inl);
  if (str == NULL) {
    return 0;
  }
  unsigned char *p = str;
  i2d(data, &p);
  int ret = EVP_Digest(str, (size_t)inl, md, len, type, NULL);
  OPENSSL_free(str);
  return ret;
}

int ASN1_item_digest(const ASN1_ITEM *it, const EVP_MD *type, void *asn, unsigned char *md,
                     unsigned int *len) {
  unsigned char *str = NULL;
  /* The encoder allocates the buffer itself, so one pass is enough and the buffer is freed here. */
  int i = ASN1_item_i2d(asn, &str, it);
  if (str == NULL || i < 0) {
    return 0;
  }
  int ret = EVP_Digest(str, (size_t)i, md, len, type, NULL);
  OPENSSL_free(str);
  return ret;
}

/* Hashes the entire certificate, signature included, so two certificates with the same signed part
   but different signatures have different digests. */
int X509_digest(const X509 *x, const EVP_MD *md, uint8_t *out, unsigned *out_len) {
  return ASN1_item_digest(ASN1_ITEM_rptr(X509), md, (void *)x, out, out_len);
}

int X509_CRL_digest(const X509_CRL *crl, const EVP_MD *md, uint8_t *out, unsigned *out_len) {
  return ASN1_item_digest(ASN1_ITEM_rptr(X509_CRL), md, (void *)crl, out, out_len);
}

int X509_REQ_digest(const X509_REQ *req, const EVP_MD *md, uint8_t *out, unsigned *out_len) {
  return ASN1_item_digest(ASN1_ITEM_rptr(X509_REQ), md, (void *)req, out, out_len);
}

int X509_pubkey_digest(const X509 *x, const EVP_MD *md, uint8_t *out, unsigned *out_len) {
  if (x == NULL) {
    return 0;
  }
  /* Covers only the content of the key's BIT STRING, without the algorithm identifier around it,
     so it differs from a hash over the whole public key structure. */
  const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(x);
  return EVP_Digest(key->data, (size_t)key->length, out, out_len, md, NULL);
}
