/* The HKDF key-operation method: RFC 5869 key derivation through
 * EVP_PKEY_derive, with the mode, digest, key, salt and info set by command. */

#include <openssl/evp.h>

#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/hkdf.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "internal.h"

/* Derives key material with HKDF from inputs collected on the context beforehand. Init prepares a
   record with an empty info buffer, and control commands store the mode, digest, key, salt and
   info in it. Derive then picks extract, expand or both from the mode, and needs at least a digest
   and a non-empty key. Text settings are turned into bytes or numbers and sent through the same
   commands, so both routes reach the same handlers. This limit caps how far a plain text value is
   scanned. */
#define HKDF_MAX_STRING_LEN 32767

typedef struct {
  int mode;
  const EVP_MD *md;
  uint8_t *key;
  size_t key_len;
  uint8_t *salt;
  size_t salt_len;
  /* Info bytes only grow: each command appends. */
  CBB info;
} HKDF_PKEY_DATA;

/* The zeroed record matters: key and salt must start as NULL because the set commands and cleanup
   both free whatever they hold. */
static int pkey_hkdf_init(EVP_PKEY_CTX *ctx) {
  HKDF_PKEY_DATA *hctx = OPENSSL_zalloc(sizeof(HKDF_PKEY_DATA));
  if (hctx == NULL) {
    return 0;
  }
  /* The 0 is only a starting capacity; the buffer grows as info is added. ctx->data is set after
     this succeeds, so a failed init leaves no half-built record. */
  if (!CBB_init(&hctx->info, 0)) {
    OPENSSL_free(hctx);
    return 0;
  }
  ctx->data = hctx;
  return 1;
}

/* Accepts a context with no record, and clears the pointer so that a second call does nothing. */
static void pkey_hkdf_cleanup(EVP_PKEY_CTX *ctx) {
  HKDF_PKEY_DATA *hctx = ctx->data;
  if (hctx != NULL) {
    OPENSSL_free(hctx->key);
    OPENSSL_free(hctx->salt);
    CBB_cleanup(&hctx->info);
    OPENSSL_free(hctx);
  }
  ctx->data = NULL;
}

/* Makes deep copies of key, salt and info, since each context frees its own. Any failure tears
   down what dst has so far and leaves its data NULL. */
static int pkey_hkdf_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_hkdf_init(dst)) {
    return 0;
  }
  HKDF_PKEY_DATA *hctx_dst = dst->data;
  const HKDF_PKEY_DATA *hctx_src = src->data;
  hctx_dst->mode = hctx_src->mode;
  hctx_dst->md = hctx_src->md;
  /* An empty key or salt is skipped and stays (NULL, 0) from init, so a NULL from the duplication
     can only mean failure. */
  if (hctx_src->key_len != 0) {
    hctx_dst->key = OPENSSL_memdup(hctx_src->key, hctx_src->key_len);
    if (hctx_dst->key == NULL) {
      pkey_hkdf_cleanup(dst);
      return 0;
    }
    hctx_dst->key_len = hctx_src->key_len;
  }
  if (hctx_src->salt_len != 0) {
    hctx_dst->salt = OPENSSL_memdup(hctx_src->salt, hctx_src->salt_len);
    if (hctx_dst->salt == NULL) {
      pkey_hkdf_cleanup(dst);
      return 0;
    }
    hctx_dst->salt_len = hctx_src->salt_len;
  }
  if (!CBB_add_bytes(&hctx_dst->info, CBB_data(&hctx_src->info),
                     CBB_len(&hctx_src->info))) {
    pkey_hkdf_cleanup(dst);
    return 0;
  }
  return 1;
}

static int pkey_hkdf_derive(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len) {
  HKDF_PKEY_DATA *hctx = ctx->data;
  if (hctx->md == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const size_t md_size = EVP_MD_size(hctx->md);
  if (md_size == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  /* Checked ahead of the size query, so digest and key must both be set even to ask for a length. */
  if (hctx->key_len == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (out == NULL) {
    /* Extract has a fixed size; otherwise the caller chooses the output length.
     */
    if (hctx->mode == EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY) {
      *out_len = md_size;
    }
    return 1;
  }
  switch (hctx->mode) {
  case EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND:
    /* *out_len is read as the wanted length and left unchanged. HKDF yields at most 255 digest
       blocks, so with SHA-256 a request above 255 * 32 = 8160 bytes fails. */
    return HKDF(out, *out_len, hctx->md, hctx->key, hctx->key_len, hctx->salt,
                hctx->salt_len, CBB_data(&hctx->info), CBB_len(&hctx->info));
  case EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY:
    /* Extract always writes one full digest, 32 bytes for SHA-256, and never truncates; a larger
       buffer gets its *out_len lowered to that size. */
    if (*out_len < md_size) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    return HKDF_extract(out, out_len, hctx->md, hctx->key, hctx->key_len,
                        hctx->salt, hctx->salt_len);
  case EVP_PKEY_HKDEF_MODE_EXPAND_ONLY:
    /* Here the key is taken as an already extracted pseudorandom key, and any salt set is ignored. */
    return HKDF_expand(out, *out_len, hctx->md, hctx->key, hctx->key_len,
                       CBB_data(&hctx->info), CBB_len(&hctx->info));
  default:
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
}

static int pkey_hkdf_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  HKDF_PKEY_DATA *hctx = ctx->data;
  switch (type) {
  case EVP_PKEY_CTRL_HKDF_MODE:
    if (p1 != EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND &&
        p1 != EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY &&
        p1 != EVP_PKEY_HKDEF_MODE_EXPAND_ONLY) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
      return 0;
    }
    hctx->mode = p1;
    return 1;
  case EVP_PKEY_CTRL_HKDF_MD: {
    const EVP_MD *md = p2;
    /* Extendable-output digests have no fixed size, so they are named before
     * the size check would refuse them as sizeless. */
    if (md != NULL && (EVP_MD_flags(md) & EVP_MD_FLAG_XOF)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
    }
    if (md == NULL || EVP_MD_size(md) == 0) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
      return 0;
    }
    hctx->md = md;
    return 1;
  }
  case EVP_PKEY_CTRL_HKDF_KEY: {
    const CBS *key = p2;
    /* Frees the earlier key and stores a fresh copy, so the last key set wins and the caller keeps
       its own bytes. Salt works alike, unlike info, which accumulates. */
    return CBS_stow(key, &hctx->key, &hctx->key_len);
  }
  case EVP_PKEY_CTRL_HKDF_SALT: {
    const CBS *salt = p2;
    return CBS_stow(salt, &hctx->salt, &hctx->salt_len);
  }
  case EVP_PKEY_CTRL_HKDF_INFO: {
    const CBS *info = p2;
    /* Setting "ab" and then "cd" leaves "abcd" as the info. */
    return CBB_add_bytes(&hctx->info, CBS_data(info), CBS_len(info));
  }
  default:
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
}

/* Wraps the bytes in a CBS that lives only for this call, which is enough because the handlers
   copy what they are given. */
static int send_bytes(EVP_PKEY_CTX *ctx, int cmd, const uint8_t *bytes,
                      size_t len) {
  CBS cbs;
  CBS_init(&cbs, bytes, len);
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, cmd, 0,
                           &cbs);
}

static int pkey_hkdf_ctrl_str(EVP_PKEY_CTX *ctx, const char *name,
                              const char *value) {
  if (value == NULL) {
    return 0;
  }
  if (strcmp(name, "mode") == 0) {
    int mode;
    if (strcmp(value, "EXTRACT_AND_EXPAND") == 0) {
      mode = EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND;
    } else if (strcmp(value, "EXTRACT_ONLY") == 0) {
      mode = EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY;
    } else if (strcmp(value, "EXPAND_ONLY") == 0) {
      mode = EVP_PKEY_HKDEF_MODE_EXPAND_ONLY;
    } else {
      return 0;
    }
    /* Goes through the public setter, so the mode is checked by the numeric command too. */
    return EVP_PKEY_CTX_hkdf_mode(ctx, mode);
  }
  if (strcmp(name, "md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD,
                           value);
  }
  int cmd;
  int hex;
  if (strcmp(name, "salt") == 0 || strcmp(name, "hexsalt") == 0) {
    cmd = EVP_PKEY_CTRL_HKDF_SALT;
  } else if (strcmp(name, "key") == 0 || strcmp(name, "hexkey") == 0) {
    cmd = EVP_PKEY_CTRL_HKDF_KEY;
  } else if (strcmp(name, "info") == 0 || strcmp(name, "hexinfo") == 0) {
    cmd = EVP_PKEY_CTRL_HKDF_INFO;
  } else {
    /* Marks an unknown name, as distinct from the 0 given for a bad value. */
    return -2;
  }
  /* Each input has a plain and a hex name sharing one command; the prefix alone decides the
     decoding. "key" with "0a" stores two characters, while "hexkey" with "0a" stores the single
     byte 10. */
  hex = strncmp(name, "hex", 3) == 0;
  if (!hex) {
    return send_bytes(ctx, cmd, (const uint8_t *)value,
                      strnlen(value, HKDF_MAX_STRING_LEN));
  }
  size_t len;
  uint8_t *bytes = OPENSSL_hexstr2buf(value, &len);
  if (bytes == NULL) {
    return 0;
  }
  /* The decoded buffer is freed whether or not the command succeeded, so the result is saved
     first. */
  const int ret = send_bytes(ctx, cmd, bytes, len);
  OPENSSL_free(bytes);
  return ret;
}

static const EVP_PKEY_METHOD hkdf_pkey_meth = {
    .pkey_id = EVP_PKEY_HKDF,
    .init = pkey_hkdf_init,
    .copy = pkey_hkdf_copy,
    .cleanup = pkey_hkdf_cleanup,
    .derive = pkey_hkdf_derive,
    .ctrl = pkey_hkdf_ctrl,
    .ctrl_str = pkey_hkdf_ctrl_str,
};

const EVP_PKEY_METHOD *EVP_PKEY_hkdf_pkey_meth(void) { return &hkdf_pkey_meth; }
