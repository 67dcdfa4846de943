/* The generic private-key and parameter readers and writers: the codec is chosen from the
 * block's label or the key's type. */
#include <stdio.h>
#include <string.h>

#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/pem.h>
#include <openssl/pkcs8.h>
#include <openssl/x509.h>

#include "../evp_extra/internal.h"
#include "../fipsmodule/evp/internal.h"
#include "../internal.h"

EVP_PKEY *PEM_read_bio_PrivateKey(BIO *bp, EVP_PKEY **x, pem_password_cb *cb, void *u) {
  char *nm = NULL;
  unsigned char *data = NULL;
  long len = 0;
  EVP_PKEY *ret = NULL;
  if (!PEM_bytes_read_bio(&data, &len, &nm, PEM_STRING_EVP_PKEY, bp, cb, u)) {
    return NULL;
  }
  const unsigned char *p = data;

  if (strcmp(nm, PEM_STRING_PKCS8INF) == 0 || strcmp(nm, PEM_STRING_PKCS8) == 0) {
    PKCS8_PRIV_KEY_INFO *p8inf = NULL;
    if (strcmp(nm, PEM_STRING_PKCS8INF) == 0) {
      p8inf = d2i_PKCS8_PRIV_KEY_INFO(NULL, &p, len);
      if (p8inf == NULL) {
        OPENSSL_PUT_ERROR(PEM, ERR_LIB_ASN1);
        goto end;
      }
    } else {
      X509_SIG *p8 = d2i_X509_SIG(NULL, &p, len);
      if (p8 == NULL) {
        OPENSSL_PUT_ERROR(PEM, ERR_LIB_ASN1);
        goto end;
      }
      char psbuf[PEM_BUFSIZE];
      int klen = (cb != NULL ? cb : PEM_def_callback)(psbuf, PEM_BUFSIZE, 0, u);
      if (klen < 0 || klen > PEM_BUFSIZE) {
        OPENSSL_PUT_ERROR(PEM, PEM_R_BAD_PASSWORD_READ);
        X509_SIG_free(p8);
        OPENSSL_cleanse(psbuf, sizeof(psbuf));
        goto end;
      }
      p8inf = PKCS8_decrypt(p8, psbuf, klen);
      X509_SIG_free(p8);
      OPENSSL_cleanse(psbuf, sizeof(psbuf));
      if (p8inf == NULL) {
        goto end;
      }
    }
    ret = EVP_PKCS82PKEY(p8inf);
    PKCS8_PRIV_KEY_INFO_free(p8inf);
    /* The caller's key is replaced only by a key. */
    if (ret != NULL && x != NULL) {
      EVP_PKEY_free(*x);
      *x = ret;
    }
  } else if (strcmp(nm, PEM_STRING_RSA) == 0) {
    ret = d2i_PrivateKey(EVP_PKEY_RSA, x, &p, len);
  } else if (strcmp(nm, PEM_STRING_EC) == 0) {
    ret = d2i_PrivateKey(EVP_PKEY_EC, x, &p, len);
  } else if (strcmp(nm, PEM_STRING_DSA) == 0) {
    ret = d2i_PrivateKey(EVP_PKEY_DSA, x, &p, len);
  }

end:
  if (ret == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_LIB_ASN1);
  }
  OPENSSL_free(nm);
  OPENSSL_free(data);
  return ret;
}

EVP_PKEY *PEM_read_PrivateKey(FILE *fp, EVP_PKEY **x, pem_password_cb *cb, void *u) {
  BIO *b = BIO_new_fp(fp, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
    return NULL;
  }
  EVP_PKEY *ret = PEM_read_bio_PrivateKey(b, x, cb, u);
  BIO_free(b);
  return ret;
}

int PEM_write_bio_PrivateKey_traditional(BIO *bp, EVP_PKEY *x, const EVP_CIPHER *enc,
                                         unsigned char *kstr, int klen, pem_password_cb *cb,
                                         void *u) {
  if (bp == NULL || x == NULL || x->asn1_method == NULL || x->asn1_method->pem_str == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Only RSA, EC and DSA have a form of their own; |i2d_PrivateKey| writes every other type as
   * PKCS#8, which goes under PKCS#8's label so that readers (this one included) take it back. */
  char pem_str[80];
  switch (EVP_PKEY_id(x)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_DSA:
      snprintf(pem_str, sizeof(pem_str), "%s PRIVATE KEY", x->asn1_method->pem_str);
      break;
    default:
      snprintf(pem_str, sizeof(pem_str), "%s", PEM_STRING_PKCS8INF);
      break;
  }
  return PEM_ASN1_write_bio((i2d_of_void *)i2d_PrivateKey, pem_str, bp, x, enc, kstr, klen, cb,
                            u);
}

EVP_PKEY *PEM_read_bio_Parameters(BIO *bp, EVP_PKEY **x) {
  if (bp == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  char *nm = NULL;
  unsigned char *data = NULL;
  long len = 0;
  if (!PEM_bytes_read_bio(&data, &len, &nm, PEM_STRING_PARAMETERS, bp, NULL, NULL)) {
    return NULL;
  }
  const unsigned char *p = data;
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == NULL) {
    goto err;
  }
  if (strcmp(nm, PEM_STRING_ECPARAMETERS) == 0) {
    EC_KEY *ec_key = d2i_ECParameters(NULL, &p, len);
    if (ec_key == NULL || !EVP_PKEY_assign_EC_KEY(ret, ec_key)) {
      EC_KEY_free(ec_key);
      OPENSSL_PUT_ERROR(EVP, ERR_LIB_EC);
      goto err;
    }
  } else if (strcmp(nm, PEM_STRING_DSAPARAMS) == 0) {
    DSA *dsa = d2i_DSAparams(NULL, &p, len);
    if (dsa == NULL || !EVP_PKEY_assign_DSA(ret, dsa)) {
      DSA_free(dsa);
      OPENSSL_PUT_ERROR(EVP, ERR_LIB_DSA);
      goto err;
    }
  } else if (strcmp(nm, PEM_STRING_DHPARAMS) == 0) {
    DH *dh = d2i_DHparams(NULL, &p, len);
    if (dh == NULL || !EVP_PKEY_assign_DH(ret, dh)) {
      DH_free(dh);
      OPENSSL_PUT_ERROR(EVP, ERR_LIB_DH);
      goto err;
    }
  } else {
    goto err;
  }
  if (x != NULL) {
    EVP_PKEY_free(*x);
    *x = ret;
  }
  OPENSSL_free(nm);
  OPENSSL_free(data);
  return ret;

err:
  EVP_PKEY_free(ret);
  OPENSSL_free(nm);
  OPENSSL_free(data);
  return NULL;
}

int PEM_write_bio_Parameters(BIO *bp, EVP_PKEY *x) {
  if (bp == NULL || x == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  char pem_str[80];
  switch (EVP_PKEY_id(x)) {
    case EVP_PKEY_DH:
      snprintf(pem_str, sizeof(pem_str), "%s", PEM_STRING_DHPARAMS);
      return PEM_ASN1_write_bio((i2d_of_void *)i2d_DHparams, pem_str, bp,
                                EVP_PKEY_get0_DH(x), NULL, NULL, 0, NULL, NULL);
    case EVP_PKEY_DSA:
      snprintf(pem_str, sizeof(pem_str), "%s", PEM_STRING_DSAPARAMS);
      return PEM_ASN1_write_bio((i2d_of_void *)i2d_DSAparams, pem_str, bp,
                                EVP_PKEY_get0_DSA(x), NULL, NULL, 0, NULL, NULL);
    case EVP_PKEY_EC:
      snprintf(pem_str, sizeof(pem_str), "%s", PEM_STRING_ECPARAMETERS);
      return PEM_ASN1_write_bio((i2d_of_void *)i2d_ECParameters, pem_str, bp,
                                EVP_PKEY_get0_EC_KEY(x), NULL, NULL, 0, NULL, NULL);
    default:
      return 0;
  }
}
