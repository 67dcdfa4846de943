/* The SSH key derivation of RFC 4253 section 7.2: K1 = HASH(K || H || type || session_id),
 * then K(n) = HASH(K || H || K1 || ... || K(n-1)) until the output is filled. */

#include <openssl/kdf.h>

#include <openssl/digest.h>
#include <openssl/mem.h>

#include "../../internal.h"

/* Fills |out| with hash blocks, reusing one digest context for each of them. The first block
   covers the type and session id; later ones replace these with all output so far, read back from
   |out| itself. Every exit after the context is allocated frees it and wipes the local digest, and
   a failure partway can leave |out| partly filled. */
int SSHKDF(const EVP_MD *evp_md, const uint8_t *key, size_t key_len, const uint8_t *xcghash,
           size_t xcghash_len, const uint8_t *session_id, size_t session_id_len, char type,
           uint8_t *out, size_t out_len) {
  if (evp_md == NULL || key == NULL || key_len == 0 || xcghash == NULL || xcghash_len == 0 ||
      session_id == NULL || session_id_len == 0 ||
      type < EVP_KDF_SSHKDF_TYPE_INITIAL_IV_CLI_TO_SRV ||
      type > EVP_KDF_SSHKDF_TYPE_INTEGRITY_KEY_SRV_TO_CLI) {
    return 0;
  }
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  if (md == NULL) {
    return 0;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digest_size = 0;
  size_t cursize = 0;
  int ret = 0;
  if (!EVP_DigestInit_ex(md, evp_md, NULL) || !EVP_DigestUpdate(md, key, key_len) ||
      !EVP_DigestUpdate(md, xcghash, xcghash_len) || !EVP_DigestUpdate(md, &type, 1) ||
      !EVP_DigestUpdate(md, session_id, session_id_len) ||
      !EVP_DigestFinal_ex(md, digest, &digest_size)) {
    goto out;
  }
  /* One block is more than enough here, so only its first |out_len| bytes are copied. */
  if (out_len < digest_size) {
    OPENSSL_memcpy(out, digest, out_len);
    ret = 1;
    goto out;
  }
  OPENSSL_memcpy(out, digest, digest_size);
  cursize = digest_size;
  while (cursize < out_len) {
    if (!EVP_DigestInit_ex(md, evp_md, NULL) || !EVP_DigestUpdate(md, key, key_len) ||
        !EVP_DigestUpdate(md, xcghash, xcghash_len) || !EVP_DigestUpdate(md, out, cursize) ||
        !EVP_DigestFinal_ex(md, digest, &digest_size)) {
      goto out;
    }
    /* The last block is cut to the space left: 80 bytes from a 32-byte hash are written as 32, 32
       and 16. */
    size_t todo = out_len - cursize < digest_size ? out_len - cursize : digest_size;
    OPENSSL_memcpy(out + cursize, digest, todo);
    cursize += todo;
  }
  ret = 1;

out:
  EVP_MD_CTX_free(md);
  OPENSSL_cleanse(digest, sizeof(digest));
  return ret;
}
