/* The RSA and RSA-PSS key-operation method: per-context padding, digests, PSS salt length,
 * OAEP label and key-generation settings, mapped onto the RSA operations. */

#include <openssl/evp.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>

#include "../../internal.h"
#include "../rsa/internal.h"
#include "internal.h"

/* Holds the settings of one RSA operation and maps them onto the RSA functions. Settings arrive as
   text through pkey_rsa_ctrl_str or as commands through pkey_rsa_ctrl, are validated against
   padding, operation and key type, and are then read by the sign, verify, encrypt, decrypt and
   key-generation entries. Whether a digest is set selects between a structured signature and a raw
   RSA operation. RSA and RSA-PSS share this code through two method tables; the PSS one also runs
   pkey_pss_init before signing or verifying, so that limits stored in the key bind the context.
   Padding should be chosen before the settings that depend on it, since those commands check it. */
typedef struct {
  int keygen_bits;
  /* Owned by the context once set; null until then, and pkey_rsa_keygen fills in a default. */
  BIGNUM *keygen_pubexp;
  int padding;
  /* Null means that no digest was chosen, which makes sign and verify work on raw input. The
     digest objects are not owned and are never freed here. */
  const EVP_MD *md;
  /* May be null; the get command then reports |md| in its place. */
  const EVP_MD *mgf1_md;
  int pss_saltlen;
  /* -1 means that no minimum applies. Only pkey_pss_init sets another value, and that value also
     marks the context as restricted in pkey_rsa_ctrl. */
  int pss_min_saltlen;
  /* Work buffer of one modulus length, allocated on first use by setup_scratch and kept for later
     calls on the same context. */
  uint8_t *scratch;
  uint8_t *oaep_label;
  size_t oaep_label_len;
} RSA_PKEY_DATA;

static int pkey_rsa_init(EVP_PKEY_CTX *ctx) {
  RSA_PKEY_DATA *rctx = OPENSSL_zalloc(sizeof(RSA_PKEY_DATA));
  if (rctx == NULL) {
    return 0;
  }
  rctx->keygen_bits = 2048;
  /* Reads ctx->method, so the method must be attached to the context before init is called, also
     when pkey_rsa_copy calls it on the destination. */
  rctx->padding =
      ctx->method->pkey_id == EVP_PKEY_RSA_PSS ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING;
  rctx->pss_saltlen = RSA_PSS_SALTLEN_AUTO;
  rctx->pss_min_saltlen = -1;
  ctx->data = rctx;
  return 1;
}

static void pkey_rsa_cleanup(EVP_PKEY_CTX *ctx) {
  RSA_PKEY_DATA *rctx = ctx->data;
  if (rctx == NULL) {
    return;
  }
  BN_free(rctx->keygen_pubexp);
  OPENSSL_free(rctx->scratch);
  OPENSSL_free(rctx->oaep_label);
  OPENSSL_free(rctx);
  ctx->data = NULL;
}

static int pkey_rsa_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_rsa_init(dst)) {
    return 0;
  }
  /* The exponent and the label are duplicated because each context frees its own. The digests are
     shared pointers, and the scratch buffer is left null for the copy to allocate when it needs
     one. */
  RSA_PKEY_DATA *sctx = src->data, *dctx = dst->data;
  dctx->keygen_bits = sctx->keygen_bits;
  if (sctx->keygen_pubexp != NULL) {
    dctx->keygen_pubexp = BN_dup(sctx->keygen_pubexp);
    if (dctx->keygen_pubexp == NULL) {
      /* pkey_rsa_cleanup frees whatever has been copied so far and nulls dst->data, so the
         half-built record is not left behind. */
      pkey_rsa_cleanup(dst);
      return 0;
    }
  }
  dctx->padding = sctx->padding;
  dctx->md = sctx->md;
  dctx->mgf1_md = sctx->mgf1_md;
  dctx->pss_saltlen = sctx->pss_saltlen;
  dctx->pss_min_saltlen = sctx->pss_min_saltlen;
  if (sctx->oaep_label != NULL) {
    dctx->oaep_label = OPENSSL_memdup(sctx->oaep_label, sctx->oaep_label_len);
    if (dctx->oaep_label == NULL) {
      pkey_rsa_cleanup(dst);
      return 0;
    }
    dctx->oaep_label_len = sctx->oaep_label_len;
  }
  return 1;
}

static int pkey_rsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  RSA_PKEY_DATA *rctx = ctx->data;
  /* Without a chosen exponent the default RSA_F4, 65537, is created and kept, so a second key from
     this context uses it again. On failure the field goes back to null, so cleanup does not free
     it twice. */
  if (rctx->keygen_pubexp == NULL) {
    rctx->keygen_pubexp = BN_new();
    if (rctx->keygen_pubexp == NULL || !BN_set_word(rctx->keygen_pubexp, RSA_F4)) {
      BN_free(rctx->keygen_pubexp);
      rctx->keygen_pubexp = NULL;
      return 0;
    }
  }
  RSA *rsa = RSA_new();
  if (rsa == NULL) {
    return 0;
  }
  BN_GENCB *pcb = NULL;
  /* The wrapper is built only when the caller registered a progress callback; otherwise |pcb|
     stays null and generation reports nothing. */
  if (ctx->gen_cb != NULL) {
    pcb = BN_GENCB_new();
    if (pcb == NULL) {
      RSA_free(rsa);
      return 0;
    }
    evp_pkey_set_cb_translate(pcb, ctx);
  }
  int ok = RSA_generate_key_ex(rsa, rctx->keygen_bits, rctx->keygen_pubexp, pcb);
  BN_GENCB_free(pcb);
  if (ok && ctx->method->pkey_id == EVP_PKEY_RSA_PSS) {
    /* An RSA-PSS key gets its parameters from the context's current digests and salt length. The
       type is set before the key pointer is stored, and the pointer is stored only if both steps
       succeeded, so the failure path below still owns |rsa|. */
    ok = RSASSA_PSS_PARAMS_create(rctx->md, rctx->mgf1_md, rctx->pss_saltlen,
                                  &rsa->ssa_pss_params) &&
         pkey_set_type(pkey, EVP_PKEY_RSA_PSS, NULL, -1);
    if (ok) {
      pkey->key = rsa;
    }
  } else if (ok) {
    /* On success |pkey| takes ownership of |rsa|; on failure it stays with this function and is
       freed below. */
    ok = EVP_PKEY_assign_RSA(pkey, rsa);
  }
  if (!ok) {
    RSA_free(rsa);
    return 0;
  }
  return 1;
}

/* The context's RSA key; a context made from the type alone has none to operate with. */
static RSA *context_rsa(EVP_PKEY_CTX *ctx) {
  if (ctx->pkey == NULL || ctx->pkey->key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return NULL;
  }
  return ctx->pkey->key;
}

static int setup_scratch(EVP_PKEY_CTX *ctx) {
  RSA_PKEY_DATA *rctx = ctx->data;
  if (rctx->scratch == NULL) {
    /* The size comes from the context's key, so callers first make sure through context_rsa that
       there is one. */
    rctx->scratch = OPENSSL_malloc((size_t)EVP_PKEY_size(ctx->pkey));
    if (rctx->scratch == NULL) {
      return 0;
    }
  }
  return 1;
}

/* The shared size rule: a null output asks for the size; a smaller capacity is refused. */
static int size_rule(size_t key_len, const uint8_t *out, size_t *out_len, int *done) {
  *done = 0;
  /* |done| tells the caller to return at once, and the return value says with what. With a
     2048-bit key, a null output stores 256 and gives done 1 and result 1; a capacity of 255 gives
     done 1 and result 0; 256 gives done 0 and the operation goes on. */
  if (out == NULL) {
    *out_len = key_len;
    *done = 1;
    return 1;
  }
  if (*out_len < key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    *done = 1;
    return 0;
  }
  return 1;
}

static int pkey_rsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *siglen, const uint8_t *tbs,
                         size_t tbslen) {
  RSA_PKEY_DATA *rctx = ctx->data;
  RSA *rsa = context_rsa(ctx);
  if (rsa == NULL) {
    return 0;
  }
  const size_t key_len = (size_t)EVP_PKEY_size(ctx->pkey);
  int done;
  int ret = size_rule(key_len, sig, siglen, &done);
  if (done) {
    return ret;
  }
  /* With a digest set, |tbs| is treated as a finished hash and wrapped for the chosen padding;
     without one it goes straight to the raw operation at the end. */
  if (rctx->md != NULL) {
    switch (rctx->padding) {
      case RSA_PKCS1_PSS_PADDING:
        return RSA_sign_pss_mgf1(rsa, siglen, sig, *siglen, tbs, tbslen, rctx->md, rctx->mgf1_md,
                                 rctx->pss_saltlen);
      case RSA_PKCS1_PADDING: {
        unsigned out_len;
        /* The PKCS#1 function takes the length as unsigned, so a larger size_t is refused before
           the cast could cut it down. */
        if (tbslen > UINT_MAX ||
            !rsa_sign_no_self_test(EVP_MD_type(rctx->md), tbs, (unsigned)tbslen, sig, &out_len,
                                   rsa)) {
          return 0;
        }
        *siglen = out_len;
        return 1;
      }
      /* Other paddings have no meaning for signing a digest. */
      default:
        return 0;
    }
  }
  return RSA_sign_raw(rsa, siglen, sig, *siglen, tbs, tbslen, rctx->padding);
}

static int pkey_rsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t siglen,
                           const uint8_t *tbs, size_t tbslen) {
  RSA_PKEY_DATA *rctx = ctx->data;
  RSA *rsa = context_rsa(ctx);
  if (rsa == NULL) {
    return 0;
  }
  if (rctx->md != NULL) {
    switch (rctx->padding) {
      case RSA_PKCS1_PSS_PADDING:
        /* The minimum salt length travels along with the requested one, so a limit taken from the
           key also reaches verification. */
        return rsa_verify_pss_mgf1(rsa, tbs, tbslen, rctx->md, rctx->mgf1_md, rctx->pss_saltlen,
                                   rctx->pss_min_saltlen, sig, siglen);
      case RSA_PKCS1_PADDING:
        return rsa_verify_no_self_test(EVP_MD_type(rctx->md), tbs, tbslen, sig, siglen, rsa);
      default:
        return 0;
    }
  }
  const size_t key_len = (size_t)EVP_PKEY_size(ctx->pkey);
  size_t rslen;
  /* With no digest the signature is opened into the scratch buffer and compared with |tbs|. The
     order matters: |rslen| is set only once the raw step succeeds, and the lengths must agree
     before that many bytes are compared. */
  if (!setup_scratch(ctx) ||
      !rsa_verify_raw_no_self_test(rsa, &rslen, rctx->scratch, key_len, sig, siglen,
                                   rctx->padding) ||
      rslen != tbslen || CRYPTO_memcmp(tbs, rctx->scratch, rslen) != 0) {
    return 0;
  }
  return 1;
}

static int pkey_rsa_verify_recover(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len,
                                   const uint8_t *sig, size_t sig_len) {
  RSA_PKEY_DATA *rctx = ctx->data;
  RSA *rsa = context_rsa(ctx);
  if (rsa == NULL) {
    return 0;
  }
  const size_t key_len = (size_t)EVP_PKEY_size(ctx->pkey);
  int done;
  int ret = size_rule(key_len, out, out_len, &done);
  if (done) {
    return ret;
  }
  /* Without a digest the recovered bytes are returned as they are, under the context's padding. */
  if (rctx->md == NULL) {
    return rsa_verify_raw_no_self_test(rsa, out_len, out, *out_len, sig, sig_len,
                                       rctx->padding);
  }
  /* Recovering a digest relies on the DigestInfo prefix, which only PKCS#1 v1.5 signatures carry. */
  if (rctx->padding != RSA_PKCS1_PADDING) {
    return 0;
  }
  /* The expected DigestInfo over a zero placeholder: everything but the digest must match. */
  static const uint8_t kDummyHash[EVP_MAX_MD_SIZE] = {0};
  /* For SHA-256 the DigestInfo is 51 bytes: a 19-byte prefix and a 32-byte digest. The recovered
     block must be 51 bytes long and match in its first 51 - 32 = 19, and the digest is then copied
     from offset 19. */
  const size_t hash_len = EVP_MD_size(rctx->md);
  uint8_t *asn1_prefix;
  size_t asn1_prefix_len;
  int asn1_prefix_allocated;
  if (!setup_scratch(ctx) ||
      !RSA_add_pkcs1_prefix(&asn1_prefix, &asn1_prefix_len, &asn1_prefix_allocated,
                            EVP_MD_type(rctx->md), kDummyHash, hash_len)) {
    return 0;
  }
  size_t rslen;
  int ok = 1;
  if (!rsa_verify_raw_no_self_test(rsa, &rslen, rctx->scratch, key_len, sig, sig_len,
                                   RSA_PKCS1_PADDING) ||
      rslen != asn1_prefix_len ||
      CRYPTO_memcmp(rctx->scratch, asn1_prefix, asn1_prefix_len - hash_len) != 0) {
    ok = 0;
  }
  /* The flag says whether the prefix buffer was allocated for this call; it is released only then,
     and before any failure return. */
  if (asn1_prefix_allocated) {
    OPENSSL_free(asn1_prefix);
  }
  if (!ok) {
    return 0;
  }
  if (hash_len > *out_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  OPENSSL_memcpy(out, rctx->scratch + rslen - hash_len, hash_len);
  *out_len = hash_len;
  return 1;
}

static int pkey_rsa_encrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *outlen, const uint8_t *in,
                            size_t inlen) {
  RSA_PKEY_DATA *rctx = ctx->data;
  RSA *rsa = context_rsa(ctx);
  if (rsa == NULL) {
    return 0;
  }
  const size_t key_len = (size_t)EVP_PKEY_size(ctx->pkey);
  int done;
  int ret = size_rule(key_len, out, outlen, &done);
  if (done) {
    return ret;
  }
  /* OAEP is applied here because the label and digests live in the context. The padded block fills
     the whole modulus length, so the RSA step afterwards runs without padding. */
  if (rctx->padding == RSA_PKCS1_OAEP_PADDING) {
    if (!setup_scratch(ctx) ||
        !RSA_padding_add_PKCS1_OAEP_mgf1(rctx->scratch, key_len, in, inlen, rctx->oaep_label,
                                         rctx->oaep_label_len, rctx->md, rctx->mgf1_md) ||
        !RSA_encrypt(rsa, outlen, out, *outlen, rctx->scratch, key_len, RSA_NO_PADDING)) {
      return 0;
    }
    return 1;
  }
  return RSA_encrypt(rsa, outlen, out, *outlen, in, inlen, rctx->padding);
}

static int pkey_rsa_decrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *outlen, const uint8_t *in,
                            size_t inlen) {
  RSA_PKEY_DATA *rctx = ctx->data;
  RSA *rsa = context_rsa(ctx);
  if (rsa == NULL) {
    return 0;
  }
  const size_t key_len = (size_t)EVP_PKEY_size(ctx->pkey);
  int done;
  int ret = size_rule(key_len, out, outlen, &done);
  if (done) {
    return ret;
  }
  /* Undoes the steps in reverse: a raw RSA operation into the scratch buffer, then the OAEP check,
     which writes the message to |out|. The label and both digests must be those used for
     encryption. */
  if (rctx->padding == RSA_PKCS1_OAEP_PADDING) {
    size_t padded_len;
    if (!setup_scratch(ctx) ||
        !RSA_decrypt(rsa, &padded_len, rctx->scratch, key_len, in, inlen, RSA_NO_PADDING) ||
        !RSA_padding_check_PKCS1_OAEP_mgf1(out, outlen, key_len, rctx->scratch, padded_len,
                                           rctx->oaep_label, rctx->oaep_label_len, rctx->md,
                                           rctx->mgf1_md)) {
      return 0;
    }
    return 1;
  }
  /* key_len is given as the capacity, and size_rule has already made sure that |out| has at least
     that much room. The true message length comes back in |outlen|. */
  return RSA_decrypt(rsa, outlen, out, key_len, in, inlen, rctx->padding);
}

/* Raw RSA has no place to record a digest, so the two settings exclude each other. Both commands
   use this check, so the conflict is caught whichever is set first; a null digest passes with any
   padding. */
static int check_padding_md(const EVP_MD *md, int padding) {
  if (md != NULL && padding == RSA_NO_PADDING) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
    return 0;
  }
  return 1;
}

static int is_known_padding(int padding) {
  switch (padding) {
    case RSA_PKCS1_PADDING:
    case RSA_NO_PADDING:
    case RSA_PKCS1_OAEP_PADDING:
    case RSA_PKCS1_PSS_PADDING:
      return 1;
    default:
      return 0;
  }
}

/* A restricted RSA-PSS key fixes its digests: a change must keep the same digest. */
static int same_digest(const EVP_MD *a, const EVP_MD *b) {
  /* Null never matches, not even another null, so a restricted context also refuses to have its
     digest removed. */
  return a != NULL && b != NULL && EVP_MD_type(a) == EVP_MD_type(b);
}

static int pkey_rsa_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  RSA_PKEY_DATA *rctx = ctx->data;
  const int is_pss = ctx->method->pkey_id == EVP_PKEY_RSA_PSS;
  const int restricted = rctx->pss_min_saltlen != -1 && is_pss;
  switch (type) {
    case EVP_PKEY_CTRL_RSA_PADDING:
      /* OAEP is accepted only for encryption and decryption, and PSS only for signing and
         verifying, so the operation must be initialised before the padding is set. An RSA-PSS
         context accepts nothing but PSS. */
      if (!is_known_padding(p1) || !check_padding_md(rctx->md, p1) ||
          (p1 == RSA_PKCS1_OAEP_PADDING && (ctx->operation & EVP_PKEY_OP_TYPE_CRYPT) == 0) ||
          (p1 == RSA_PKCS1_PSS_PADDING &&
           (ctx->operation & (EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY)) == 0) ||
          (is_pss && p1 != RSA_PKCS1_PSS_PADDING)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
        return 0;
      }
      /* PSS and OAEP both need a digest, so SHA-1 is filled in when none was chosen. A digest set
         earlier is kept, and a later command can replace the default. */
      if ((p1 == RSA_PKCS1_PSS_PADDING || p1 == RSA_PKCS1_OAEP_PADDING) && rctx->md == NULL) {
        rctx->md = EVP_sha1();
      }
      rctx->padding = p1;
      return 1;

    case EVP_PKEY_CTRL_GET_RSA_PADDING:
      *(int *)p2 = rctx->padding;
      return 1;

    case EVP_PKEY_CTRL_RSA_PSS_SALTLEN:
      if (rctx->padding != RSA_PKCS1_PSS_PADDING) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
        return 0;
      }
      /* The negative values down to RSA_PSS_SALTLEN_AUTO are the named modes; anything below has
         no meaning. */
      if (p1 < RSA_PSS_SALTLEN_AUTO) {
        return 0;
      }
      /* A key with a minimum of 32 refuses 20 and accepts 32 or 64. The digest mode is judged by
         the digest's own size, so it passes with SHA-256 and fails with SHA-1, whose size is 20;
         the automatic mode passes here. */
      if (rctx->pss_min_saltlen != -1) {
        int ok;
        if (p1 == RSA_PSS_SALTLEN_AUTO) {
          ok = 1;
        } else if (p1 == RSA_PSS_SALTLEN_DIGEST) {
          ok = rctx->md != NULL && (int)EVP_MD_size(rctx->md) >= rctx->pss_min_saltlen;
        } else {
          ok = p1 >= rctx->pss_min_saltlen;
        }
        if (!ok) {
          OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
          return 0;
        }
      }
      rctx->pss_saltlen = p1;
      return 1;

    case EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN:
      if (rctx->padding != RSA_PKCS1_PSS_PADDING) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
        return 0;
      }
      *(int *)p2 = rctx->pss_saltlen;
      return 1;

    case EVP_PKEY_CTRL_RSA_KEYGEN_BITS:
      if (p1 < 256) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_KEYBITS);
        return 0;
      }
      rctx->keygen_bits = p1;
      return 1;

    case EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP:
      if (p2 == NULL) {
        return 0;
      }
      /* The context takes over the caller's number and frees the previous one. When the command
         fails, the caller still owns it, which pkey_rsa_ctrl_str relies on. */
      BN_free(rctx->keygen_pubexp);
      rctx->keygen_pubexp = p2;
      return 1;

    /* OAEP uses the same |md| field as signatures; the padding check keeps this command from
       changing a signature's digest. */
    case EVP_PKEY_CTRL_RSA_OAEP_MD:
    case EVP_PKEY_CTRL_GET_RSA_OAEP_MD:
      if (rctx->padding != RSA_PKCS1_OAEP_PADDING) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_OAEP_MD) {
        *(const EVP_MD **)p2 = rctx->md;
      } else {
        rctx->md = p2;
      }
      return 1;

    case EVP_PKEY_CTRL_MD:
      /* A null digest is allowed on an unrestricted context and switches sign and verify back to
         raw input. */
      if (!check_padding_md(p2, rctx->padding)) {
        return 0;
      }
      if (restricted && !same_digest(p2, rctx->md)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_MD);
        return 0;
      }
      rctx->md = p2;
      return 1;

    case EVP_PKEY_CTRL_GET_MD:
      *(const EVP_MD **)p2 = rctx->md;
      return 1;

    case EVP_PKEY_CTRL_RSA_MGF1_MD:
    case EVP_PKEY_CTRL_GET_RSA_MGF1_MD:
      if (rctx->padding != RSA_PKCS1_PSS_PADDING && rctx->padding != RSA_PKCS1_OAEP_PADDING) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_MGF1_MD);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_MGF1_MD) {
        *(const EVP_MD **)p2 = rctx->mgf1_md != NULL ? rctx->mgf1_md : rctx->md;
        return 1;
      }
      if (restricted && !same_digest(p2, rctx->mgf1_md)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_MGF1_MD);
        return 0;
      }
      rctx->mgf1_md = p2;
      return 1;

    case EVP_PKEY_CTRL_RSA_OAEP_LABEL: {
      if (rctx->padding != RSA_PKCS1_OAEP_PADDING) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
        return 0;
      }
      const RSA_OAEP_LABEL_PARAMS *params = p2;
      OPENSSL_free(rctx->oaep_label);
      /* Ownership of the label buffer moves to the context, which frees it on replacement or
         cleanup; the caller must not free it after success. */
      rctx->oaep_label = params->data;
      rctx->oaep_label_len = params->len;
      return 1;
    }

    case EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL:
      if (rctx->padding != RSA_PKCS1_OAEP_PADDING) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
        return 0;
      }
      /* Hands out a view of the context's own label, valid only until the label is replaced or the
         context is freed. */
      CBS_init((CBS *)p2, rctx->oaep_label, rctx->oaep_label_len);
      return 1;

    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

/* A base-10 int of at least one digit within [min, INT_MAX] and nothing after it. */
static int parse_int(const char *value, long min, int *out) {
  char *end;
  /* strtol reports overflow only through errno, which it does not clear itself, so a leftover
     value would look like an error. */
  errno = 0;
  long v = strtol(value, &end, 10);
  /* "2048" is accepted; "", "2048x" and "99999999999" are refused. |out| is written only on
     success. */
  if (end == value || *end != '\0' || errno == ERANGE || v < min || v > INT_MAX) {
    return 0;
  }
  *out = (int)v;
  return 1;
}

static int pkey_rsa_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (value == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  if (strcmp(type, "rsa_padding_mode") == 0) {
    int pm;
    if (strcmp(value, "pkcs1") == 0) {
      pm = RSA_PKCS1_PADDING;
    } else if (strcmp(value, "none") == 0) {
      pm = RSA_NO_PADDING;
    } else if (strcmp(value, "oeap") == 0 || strcmp(value, "oaep") == 0) {
      /* "oeap" is a long-standing misspelling that configurations still carry. */
      pm = RSA_PKCS1_OAEP_PADDING;
    } else if (strcmp(value, "pss") == 0) {
      pm = RSA_PKCS1_PSS_PADDING;
    } else {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_padding(ctx, pm);
  }
  if (strcmp(type, "rsa_pss_saltlen") == 0) {
    int saltlen;
    /* "-1" is matched as text because parse_int is called with a minimum of 0; any other negative
       number is refused. */
    if (strcmp(value, "digest") == 0 || strcmp(value, "-1") == 0) {
      saltlen = RSA_PSS_SALTLEN_DIGEST;
    } else if (!parse_int(value, 0, &saltlen)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltlen);
  }
  if (strcmp(type, "rsa_keygen_bits") == 0) {
    int nbits;
    /* Only the form of the number is checked here. A value such as "100" parses, and is then
       turned down by the lower bound of 256 in pkey_rsa_ctrl. */
    if (!parse_int(value, 1, &nbits)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_KEYBITS);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, nbits);
  }
  if (strcmp(type, "rsa_keygen_pubexp") == 0) {
    BIGNUM *pubexp = NULL;
    if (!BN_asc2bn(&pubexp, value)) {
      return -2;
    }
    int ret = EVP_PKEY_CTX_set_rsa_keygen_pubexp(ctx, pubexp);
    /* The exponent changes hands only on success, so a zero or negative result means that it must
       be freed here. */
    if (ret <= 0) {
      BN_free(pubexp);
    }
    return ret;
  }
  if (strcmp(type, "rsa_mgf1_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_TYPE_SIG | EVP_PKEY_OP_TYPE_CRYPT,
                           EVP_PKEY_CTRL_RSA_MGF1_MD, value);
  }
  if (strcmp(type, "rsa_oaep_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_TYPE_CRYPT, EVP_PKEY_CTRL_RSA_OAEP_MD, value);
  }
  if (strcmp(type, "rsa_oaep_label") == 0) {
    size_t lablen = 0;
    uint8_t *lab = OPENSSL_hexstr2buf(value, &lablen);
    if (lab == NULL) {
      return 0;
    }
    /* The struct itself lives on the stack and only its two fields are taken over. As with the
       exponent, the decoded bytes are freed here only if the command did not succeed. */
    RSA_OAEP_LABEL_PARAMS params = {lab, lablen};
    int ret = EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_TYPE_CRYPT,
                                EVP_PKEY_CTRL_RSA_OAEP_LABEL, 0, &params);
    if (ret <= 0) {
      OPENSSL_free(lab);
    }
    return ret;
  }
  /* An unknown name gives -2, which callers can tell from a 0 for a value that was refused. */
  return -2;
}

/* RSA-PSS preparation: a key carrying PSS parameters fixes the digests and the smallest
 * salt length for every later operation on this context. */
static int pkey_pss_init(EVP_PKEY_CTX *ctx) {
  if (ctx->method->pkey_id != EVP_PKEY_RSA_PSS || ctx->pkey == NULL) {
    return 0;
  }
  RSA *rsa = ctx->pkey->key;
  if (rsa == NULL) {
    return 0;
  }
  /* A key without parameters is unrestricted: the defaults from pkey_rsa_init and anything set
     since remain in force. */
  if (rsa->ssa_pss_params == NULL) {
    return 1;
  }
  const EVP_MD *md = NULL, *mgf1_md = NULL;
  int min_saltlen;
  if (!RSASSA_PSS_PARAMS_get(rsa->ssa_pss_params, &md, &mgf1_md, &min_saltlen)) {
    return 0;
  }
  /* The salt shares the encoded block with the digest and two fixed bytes. With a 2048-bit key and
     SHA-256 that leaves 256 - 32 - 2 = 222, so a key demanding more could never produce a
     signature and is refused. */
  int max_saltlen = rsa_pss_max_saltlen(rsa, EVP_MD_size(md));
  if (max_saltlen < 0 || min_saltlen > max_saltlen) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALT_LEN);
    return 0;
  }
  RSA_PKEY_DATA *rctx = ctx->data;
  /* The context is changed only after all checks have passed. The key's minimum becomes both the
     salt length in use and the floor for later changes, and from now on pkey_rsa_ctrl treats the
     digests as fixed. */
  rctx->md = md;
  rctx->mgf1_md = mgf1_md;
  rctx->pss_saltlen = min_saltlen;
  rctx->pss_min_saltlen = min_saltlen;
  return 1;
}

static EVP_PKEY_METHOD rsa_pkey_meth_storage;
static CRYPTO_once_t rsa_pkey_meth_once = CRYPTO_ONCE_INIT;

static void EVP_PKEY_rsa_pkey_meth_init(void) {
  EVP_PKEY_METHOD *m = &rsa_pkey_meth_storage;
  /* Clearing the table first leaves unsupported operations as null pointers. */
  OPENSSL_memset(m, 0, sizeof(*m));
  m->pkey_id = EVP_PKEY_RSA;
  m->init = pkey_rsa_init;
  m->copy = pkey_rsa_copy;
  m->cleanup = pkey_rsa_cleanup;
  m->keygen = pkey_rsa_keygen;
  m->sign = pkey_rsa_sign;
  m->verify = pkey_rsa_verify;
  m->verify_recover = pkey_rsa_verify_recover;
  m->encrypt = pkey_rsa_encrypt;
  m->decrypt = pkey_rsa_decrypt;
  m->ctrl = pkey_rsa_ctrl;
  m->ctrl_str = pkey_rsa_ctrl_str;
}

const EVP_PKEY_METHOD *EVP_PKEY_rsa_pkey_meth(void) {
  CRYPTO_once(&rsa_pkey_meth_once, EVP_PKEY_rsa_pkey_meth_init);
  return &rsa_pkey_meth_storage;
}

static EVP_PKEY_METHOD rsa_pss_pkey_meth_storage;
static CRYPTO_once_t rsa_pss_pkey_meth_once = CRYPTO_ONCE_INIT;

static void EVP_PKEY_rsa_pss_pkey_meth_init(void) {
  EVP_PKEY_METHOD *m = &rsa_pss_pkey_meth_storage;
  OPENSSL_memset(m, 0, sizeof(*m));
  m->pkey_id = EVP_PKEY_RSA_PSS;
  m->init = pkey_rsa_init;
  m->copy = pkey_rsa_copy;
  m->cleanup = pkey_rsa_cleanup;
  m->keygen = pkey_rsa_keygen;
  /* The PSS table differs from the RSA one by these init hooks and by having no encrypt, decrypt
     or verify_recover entry. */
  m->sign_init = pkey_pss_init;
  m->sign = pkey_rsa_sign;
  m->verify_init = pkey_pss_init;
  m->verify = pkey_rsa_verify;
  m->ctrl = pkey_rsa_ctrl;
  m->ctrl_str = pkey_rsa_ctrl_str;
}

const EVP_PKEY_METHOD *EVP_PKEY_rsa_pss_pkey_meth(void) {
  CRYPTO_once(&rsa_pss_pkey_meth_once, EVP_PKEY_rsa_pss_pkey_meth_init);
  return &rsa_pss_pkey_meth_storage;
}

int RSA_pkey_ctx_ctrl(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2) {
  if (ctx == NULL || ctx->method == NULL) {
    return 0;
  }
  /* Returns -1 for a context of another key type, as distinct from 0 for a missing context or
     method. */
  if (ctx->method->pkey_id != EVP_PKEY_RSA && ctx->method->pkey_id != EVP_PKEY_RSA_PSS) {
    return -1;
  }
  /* The key type was checked above for both kinds, so -1 is passed to skip the single-type
     comparison, which would reject one of the two. */
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, p1, p2);
}
