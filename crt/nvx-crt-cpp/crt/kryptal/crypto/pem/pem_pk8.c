/* PKCS#8 private keys as PEM or DER, optionally encrypted under a password. */
#include <stdio.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/pem.h>
#include <openssl/pkcs8.h>
#include <openssl/x509.h>

#include "../internal.h"

/* Writes private keys as PKCS#8, in PEM or DER and in clear or encrypted form, and reads encrypted
   DER ones back. Every writer here ends in do_pk8pkey, which wraps the key, obtains a password if
   one is needed, encrypts and outputs; the public functions only fix isder, nid and enc, and the
   FILE ones go through do_pk8pkey_fp for a temporary BIO. nid and enc are two ways to choose
   encryption: nid names a scheme, while enc with nid at -1 selects PBES2 with that cipher. */
static int do_pk8pkey(BIO *bp, const EVP_PKEY *x, int isder, int nid, const EVP_CIPHER *enc,
                      const char *kstr, int klen, pem_password_cb *cb, void *u) {
  PKCS8_PRIV_KEY_INFO *p8inf = EVP_PKEY2PKCS8(x);
  if (p8inf == NULL) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_ERROR_CONVERTING_PRIVATE_KEY);
    return 0;
  }
  int ret;
  /* With neither given the key is written in clear, and no password is asked for. */
  if (enc == NULL && nid == -1) {
    ret = isder ? i2d_PKCS8_PRIV_KEY_INFO_bio(bp, p8inf)
                : PEM_write_bio_PKCS8_PRIV_KEY_INFO(bp, p8inf);
    PKCS8_PRIV_KEY_INFO_free(p8inf);
    return ret;
  }
  char buf[PEM_BUFSIZE];
  if (kstr == NULL) {
    /* A password is fetched only when kstr is NULL. The callback's result is range-checked because
       it becomes the number of bytes read from buf. */
    klen = (cb != NULL ? cb : PEM_def_callback)(buf, PEM_BUFSIZE, 1, u);
    if (klen < 0 || klen > PEM_BUFSIZE) {
      OPENSSL_PUT_ERROR(PEM, PEM_R_READ_KEY);
      OPENSSL_cleanse(buf, sizeof(buf));
      PKCS8_PRIV_KEY_INFO_free(p8inf);
      return 0;
    }
    kstr = buf;
  }
  /* The NULL salt and the two zeros leave salt and iteration count to the library's defaults. */
  X509_SIG *p8 = PKCS8_encrypt(nid, enc, kstr, klen, NULL, 0, 0, p8inf);
  /* Must come after PKCS8_encrypt, since kstr may point into buf; a password passed in by the
     caller is left untouched. */
  OPENSSL_cleanse(buf, sizeof(buf));
  PKCS8_PRIV_KEY_INFO_free(p8inf);
  if (p8 == NULL) {
    return 0;
  }
  ret = isder ? i2d_PKCS8_bio(bp, p8) : PEM_write_bio_PKCS8(bp, p8);
  X509_SIG_free(p8);
  return ret;
}

static int do_pk8pkey_fp(FILE *fp, const EVP_PKEY *x, int isder, int nid,
                         const EVP_CIPHER *enc, const char *kstr, int klen, pem_password_cb *cb,
                         void *u) {
  BIO *bp = BIO_new_fp(fp, BIO_NOCLOSE);
  if (bp == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
    return 0;
  }
  int ret = do_pk8pkey(bp, x, isder, nid, enc, kstr, klen, cb, u);
  BIO_free(bp);
  return ret;
}

int PEM_write_bio_PKCS8PrivateKey(BIO *bp, const EVP_PKEY *x, const EVP_CIPHER *enc,
                                  const char *kstr, int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey(bp, x, 0, -1, enc, kstr, klen, cb, u);
}

/* Passing -1 as nid gives unencrypted output, because enc is NULL here. */
int PEM_write_bio_PKCS8PrivateKey_nid(BIO *bp, const EVP_PKEY *x, int nid, const char *kstr,
                                      int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey(bp, x, 0, nid, NULL, kstr, klen, cb, u);
}

int i2d_PKCS8PrivateKey_bio(BIO *bp, const EVP_PKEY *x, const EVP_CIPHER *enc,
                            const char *kstr, int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey(bp, x, 1, -1, enc, kstr, klen, cb, u);
}

int i2d_PKCS8PrivateKey_nid_bio(BIO *bp, const EVP_PKEY *x, int nid, const char *kstr,
                                int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey(bp, x, 1, nid, NULL, kstr, klen, cb, u);
}

int PEM_write_PKCS8PrivateKey(FILE *fp, const EVP_PKEY *x, const EVP_CIPHER *enc,
                              const char *kstr, int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey_fp(fp, x, 0, -1, enc, kstr, klen, cb, u);
}

int PEM_write_PKCS8PrivateKey_nid(FILE *fp, const EVP_PKEY *x, int nid, const char *kstr,
                                  int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey_fp(fp, x, 0, nid, NULL, kstr, klen, cb, u);
}

int i2d_PKCS8PrivateKey_fp(FILE *fp, const EVP_PKEY *x, const EVP_CIPHER *enc,
                           const char *kstr, int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey_fp(fp, x, 1, -1, enc, kstr, klen, cb, u);
}

int i2d_PKCS8PrivateKey_nid_fp(FILE *fp, const EVP_PKEY *x, int nid, const char *kstr,
                               int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey_fp(fp, x, 1, nid, NULL, kstr, klen, cb, u);
}

/* Writes PKCS#8 whatever the key type, so the PEM label does not tell the algorithm. */
int PEM_write_bio_PrivateKey(BIO *bp, EVP_PKEY *x, const EVP_CIPHER *enc, unsigned char *kstr,
                             int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey(bp, x, 0, -1, enc, (const char *)kstr, klen, cb, u);
}

int PEM_write_PrivateKey(FILE *fp, EVP_PKEY *x, const EVP_CIPHER *enc, unsigned char *kstr,
                         int klen, pem_password_cb *cb, void *u) {
  return do_pk8pkey_fp(fp, x, 0, -1, enc, (const char *)kstr, klen, cb, u);
}

/* Reads an encrypted DER key. The DER is parsed before the password is requested, so unreadable
   input does not prompt. Returns NULL on failure, leaving *x as it was. */
EVP_PKEY *d2i_PKCS8PrivateKey_bio(BIO *bp, EVP_PKEY **x, pem_password_cb *cb, void *u) {
  X509_SIG *p8 = d2i_PKCS8_bio(bp, NULL);
  if (p8 == NULL) {
    return NULL;
  }
  char psbuf[PEM_BUFSIZE];
  int klen = (cb != NULL ? cb : PEM_def_callback)(psbuf, PEM_BUFSIZE, 0, u);
  if (klen < 0 || klen > PEM_BUFSIZE) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_BAD_PASSWORD_READ);
    OPENSSL_cleanse(psbuf, sizeof(psbuf));
    X509_SIG_free(p8);
    return NULL;
  }
  PKCS8_PRIV_KEY_INFO *p8inf = PKCS8_decrypt(p8, psbuf, klen);
  X509_SIG_free(p8);
  /* psbuf is needed until decryption is over and is wiped before the result is checked, so both
     outcomes are covered. */
  OPENSSL_cleanse(psbuf, sizeof(psbuf));
  if (p8inf == NULL) {
    return NULL;
  }
  EVP_PKEY *ret = EVP_PKCS82PKEY(p8inf);
  PKCS8_PRIV_KEY_INFO_free(p8inf);
  /* The key *x held before is freed and replaced. *x and the return value are then the same single
     reference, so it must be freed once. */
  if (ret != NULL && x != NULL) {
    EVP_PKEY_free(*x);
    *x = ret;
  }
  return ret;
}

EVP_PKEY *d2i_PKCS8PrivateKey_fp(FILE *fp, EVP_PKEY **x, pem_password_cb *cb, void *u) {
  BIO *bp = BIO_new_fp(fp, BIO_NOCLOSE);
  if (bp == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
    return NULL;
  }
  EVP_PKEY *ret = d2i_PKCS8PrivateKey_bio(bp, x, cb, u);
  BIO_free(bp);
  return ret;
}
