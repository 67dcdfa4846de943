/* Password-based key and IV derivation of encrypted PEM files: D1 = H^count(data || salt),
 * Di = H^count(Di-1 || data || salt); the key takes the first bytes of D1 || D2 || ... and
 * the IV those that follow. */

#include <openssl/cipher.h>
#include <openssl/digest.h>
#include <openssl/mem.h>

int EVP_BytesToKey(const EVP_CIPHER *type, const EVP_MD *md, const uint8_t *salt,
                   const uint8_t *data, size_t data_len, unsigned count, uint8_t *key,
                   uint8_t *iv) {
  unsigned nkey = EVP_CIPHER_key_length(type);
  unsigned niv = EVP_CIPHER_iv_length(type);
  const int key_len = (int)nkey;
  if (data == NULL) {
    return key_len;
  }

  EVP_MD_CTX c;
  EVP_MD_CTX_init(&c);
  uint8_t md_buf[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  int ok = 0;
  for (int first = 1;; first = 0) {
    if (!EVP_DigestInit_ex(&c, md, NULL) ||
        (!first && !EVP_DigestUpdate(&c, md_buf, md_len)) ||
        !EVP_DigestUpdate(&c, data, data_len) ||
        (salt != NULL && !EVP_DigestUpdate(&c, salt, 8)) ||
        !EVP_DigestFinal_ex(&c, md_buf, &md_len)) {
      goto err;
    }
    if (md_len == 0) {
      /* A digest without output would never fill the key. */
      goto err;
    }
    for (unsigned i = 1; i < count; i++) {
      if (!EVP_DigestInit_ex(&c, md, NULL) || !EVP_DigestUpdate(&c, md_buf, md_len) ||
          !EVP_DigestFinal_ex(&c, md_buf, &md_len)) {
        goto err;
      }
    }

    unsigned used = 0;
    unsigned take = nkey < md_len ? nkey : md_len;
    if (key != NULL) {
      for (unsigned i = 0; i < take; i++) {
        *key++ = md_buf[i];
      }
    }
    nkey -= take;
    used = take;
    if (niv > 0 && used < md_len) {
      take = niv < md_len - used ? niv : md_len - used;
      if (iv != NULL) {
        for (unsigned i = 0; i < take; i++) {
          *iv++ = md_buf[used + i];
        }
      }
      niv -= take;
    }
    if (nkey == 0 && niv == 0) {
      break;
    }
  }
  ok = 1;

err:
  EVP_MD_CTX_cleanup(&c);
  OPENSSL_cleanse(md_buf, sizeof(md_buf));
  return ok ? key_len : 0;
}
