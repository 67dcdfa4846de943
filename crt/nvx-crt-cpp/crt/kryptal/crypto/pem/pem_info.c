/* Bundles of certificates, CRLs and keys: a whole file read into records, one record
 * written back. */
#include <limits.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "../internal.h"

/* Turns a bundle of PEM blocks into a stack of X509_INFO records, each holding at most one
   certificate, one CRL and one key, and writes a record back out. The reader picks a parse
   function by label and fills the current record until a block finds its slot taken; then that
   record is pushed and a fresh one started. Encrypted keys are stored undecoded with their label
   and cipher details, which the writer needs to rebuild the block. A record belongs to the stack
   once pushed and to the reader before that. */
static X509_INFO *X509_INFO_new(void) { return OPENSSL_zalloc(sizeof(X509_INFO)); }

static void X509_PKEY_free(X509_PKEY *holder) {
  if (holder != NULL) {
    EVP_PKEY_free(holder->pkey);
    OPENSSL_free(holder);
  }
}

void X509_INFO_free(X509_INFO *xi) {
  if (xi == NULL) {
    return;
  }
  X509_free(xi->certificate);
  X509_CRL_free(xi->crl);
  X509_PKEY_free(xi->key_holder);
  OPENSSL_free(xi->encrypted_data);
  OPENSSL_free(xi->encrypted_label);
  OPENSSL_free(xi);
}

static int is_empty(const X509_INFO *xi) {
  return xi->certificate == NULL && xi->crl == NULL && xi->key_holder == NULL &&
         xi->encrypted_data == NULL;
}

/* kParseNewRecord means the slot was already filled and nothing was consumed, so the caller can
   offer the same block to a fresh record. */
enum parse_result { kParseOk, kParseError, kParseNewRecord };

typedef enum parse_result (*parse_func)(X509_INFO *info, const uint8_t *data, size_t len,
                                        int key_type);

static enum parse_result parse_x509(X509_INFO *info, const uint8_t *data, size_t len,
                                    int key_type) {
  (void)key_type;
  if (info->certificate != NULL) {
    return kParseNewRecord;
  }
  /* d2i advances only this function's copy of data, so the caller's pointer still marks the start
     of the buffer it must free. */
  info->certificate = d2i_X509(NULL, &data, (long)len);
  return info->certificate != NULL ? kParseOk : kParseError;
}

static enum parse_result parse_x509_aux(X509_INFO *info, const uint8_t *data, size_t len,
                                        int key_type) {
  (void)key_type;
  if (info->certificate != NULL) {
    return kParseNewRecord;
  }
  info->certificate = d2i_X509_AUX(NULL, &data, (long)len);
  return info->certificate != NULL ? kParseOk : kParseError;
}

static enum parse_result parse_crl(X509_INFO *info, const uint8_t *data, size_t len,
                                   int key_type) {
  (void)key_type;
  if (info->crl != NULL) {
    return kParseNewRecord;
  }
  info->crl = d2i_X509_CRL(NULL, &data, (long)len);
  return info->crl != NULL ? kParseOk : kParseError;
}

static enum parse_result parse_key(X509_INFO *info, const uint8_t *data, size_t len,
                                   int key_type) {
  if (info->key_holder != NULL) {
    return kParseNewRecord;
  }
  info->key_holder = OPENSSL_zalloc(sizeof(X509_PKEY));
  if (info->key_holder == NULL) {
    return kParseError;
  }
  info->key_holder->pkey = d2i_PrivateKey(key_type, NULL, &data, (long)len);
  return info->key_holder->pkey != NULL ? kParseOk : kParseError;
}

/* Appends to sk, or to a new stack when sk is NULL. A certificate, a key and a second certificate
   give two records: the first holds certificate and key, and the second certificate, finding its
   slot taken, starts the next. */
STACK_OF(X509_INFO) *PEM_X509_INFO_read_bio(BIO *bp, STACK_OF(X509_INFO) *sk,
                                           pem_password_cb *cb, void *u) {
  X509_INFO *info = NULL;
  char *name = NULL, *header = NULL;
  unsigned char *data = NULL;
  long len = 0;
  int ok = 0;
  STACK_OF(X509_INFO) *ret = sk;
  if (ret == NULL) {
    ret = sk_X509_INFO_new_null();
    if (ret == NULL) {
      return NULL;
    }
  }
  size_t orig_num = sk_X509_INFO_num(ret);

  info = X509_INFO_new();
  if (info == NULL) {
    goto err;
  }

  for (;;) {
    if (!PEM_read_bio(bp, &name, &header, &data, &len)) {
      uint32_t error = ERR_peek_last_error();
      /* Finding no further BEGIN line is the normal end of the bundle; any other error fails the
         whole read. */
      if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      goto err;
    }

    /* A label that matches nothing below leaves parse NULL, and the block is dropped without an
       error. */
    parse_func parse = NULL;
    int key_type = EVP_PKEY_NONE;
    if (strcmp(name, PEM_STRING_X509) == 0 || strcmp(name, PEM_STRING_X509_OLD) == 0) {
      parse = parse_x509;
    } else if (strcmp(name, PEM_STRING_X509_TRUSTED) == 0) {
      parse = parse_x509_aux;
    } else if (strcmp(name, PEM_STRING_X509_CRL) == 0) {
      parse = parse_crl;
    } else if (strcmp(name, PEM_STRING_RSA) == 0) {
      parse = parse_key;
      key_type = EVP_PKEY_RSA;
    } else if (strcmp(name, PEM_STRING_DSA) == 0) {
      parse = parse_key;
      key_type = EVP_PKEY_DSA;
    } else if (strcmp(name, PEM_STRING_EC) == 0) {
      parse = parse_key;
      key_type = EVP_PKEY_EC;
    }

    /* "Proc-Type: " alone takes eleven characters, so a header of ten or fewer cannot announce
       encryption. */
    if (parse == parse_key && strlen(header) > 10) {
      /* An encrypted key is kept as it is, with its label, for writing back. */
      if (info->key_holder != NULL) {
        if (!sk_X509_INFO_push(ret, info)) {
          goto err;
        }
        /* The pushed record now belongs to ret, so info must be replaced before any jump to err,
           which frees it. */
        info = X509_INFO_new();
        if (info == NULL) {
          goto err;
        }
      }
      /* An empty holder marks the key slot as taken, so a later key in the bundle starts its own
         record. */
      info->key_holder = OPENSSL_zalloc(sizeof(X509_PKEY));
      if (info->key_holder == NULL ||
          !PEM_get_EVP_CIPHER_INFO(header, &info->cipher_info)) {
        goto err;
      }
      if (len > INT_MAX) {
        OPENSSL_PUT_ERROR(PEM, ERR_R_OVERFLOW);
        goto err;
      }
      info->encrypted_data = data;
      info->encrypted_len = (int)len;
      info->encrypted_label = name;
      /* The record owns both buffers now; clearing the locals keeps the frees below from touching
         them. */
      data = NULL;
      name = NULL;
    } else if (parse != NULL) {
      EVP_CIPHER_INFO cipher;
      /* With an empty header the cipher is null and PEM_do_header leaves data alone; otherwise it
         decrypts in place and updates len. */
      if (!PEM_get_EVP_CIPHER_INFO(header, &cipher) ||
          !PEM_do_header(&cipher, data, &len, cb, u)) {
        goto err;
      }
      enum parse_result result = parse(info, data, (size_t)len, key_type);
      if (result == kParseNewRecord) {
        if (!sk_X509_INFO_push(ret, info)) {
          goto err;
        }
        info = X509_INFO_new();
        if (info == NULL) {
          goto err;
        }
        result = parse(info, data, (size_t)len, key_type);
      }
      if (result != kParseOk) {
        OPENSSL_PUT_ERROR(PEM, ERR_LIB_ASN1);
        goto err;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    name = NULL;
    header = NULL;
    data = NULL;
  }

  /* Blocks parsed since the last push are still in info. A bundle with no recognised block adds
     nothing and still succeeds. */
  if (!is_empty(info)) {
    if (!sk_X509_INFO_push(ret, info)) {
      goto err;
    }
    info = NULL;
  }
  ok = 1;

err:
  X509_INFO_free(info);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (!ok) {
    /* Only records added by this call are undone; a stack passed in goes back to its earlier
       length and stays the caller's. */
    while (sk_X509_INFO_num(ret) > orig_num) {
      X509_INFO_free(sk_X509_INFO_pop(ret));
    }
    if (ret != sk) {
      sk_X509_INFO_free(ret);
    }
    return NULL;
  }
  return ret;
}

STACK_OF(X509_INFO) *PEM_X509_INFO_read(FILE *fp, STACK_OF(X509_INFO) *sk, pem_password_cb *cb,
                                       void *u) {
  BIO *b = BIO_new_fp(fp, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
    return NULL;
  }
  STACK_OF(X509_INFO) *ret = PEM_X509_INFO_read_bio(b, sk, cb, u);
  BIO_free(b);
  return ret;
}

/* Writes the key first, then the certificate. enc, kstr and cb encrypt a decoded key only; a key
   kept encrypted needs enc to be non-null but goes out under its own cipher. */
int PEM_X509_INFO_write_bio(BIO *bp, const X509_INFO *xi, EVP_CIPHER *enc, unsigned char *kstr,
                            int klen, pem_password_cb *cb, void *u) {
  if (xi == NULL) {
    return 0;
  }
  if (enc != NULL && OBJ_nid2sn(EVP_CIPHER_nid(enc)) == NULL) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_UNSUPPORTED_CIPHER);
    return 0;
  }
  char buf[PEM_BUFSIZE];
  int ret = 0;

  if (xi->encrypted_data != NULL && xi->encrypted_len > 0) {
    /* Written back exactly as read: the same label, cipher, IV and body. */
    if (enc == NULL) {
      OPENSSL_PUT_ERROR(PEM, PEM_R_CIPHER_IS_NULL);
      goto end;
    }
    const EVP_CIPHER *own = xi->cipher_info.cipher;
    const char *own_name = own == NULL ? NULL : OBJ_nid2sn(EVP_CIPHER_nid(own));
    if (own_name == NULL) {
      OPENSSL_PUT_ERROR(PEM, PEM_R_UNSUPPORTED_CIPHER);
      goto end;
    }
    /* PEM_proc_type and PEM_dek_info append, so buf must start as an empty string. */
    buf[0] = '\0';
    PEM_proc_type(buf, PEM_TYPE_ENCRYPTED);
    PEM_dek_info(buf, own_name, EVP_CIPHER_iv_length(own), (const char *)xi->cipher_info.iv);
    const char *label = xi->encrypted_label != NULL ? xi->encrypted_label : PEM_STRING_RSA;
    if (PEM_write_bio(bp, label, buf, xi->encrypted_data, xi->encrypted_len) <= 0) {
      goto end;
    }
  } else if (xi->key_holder != NULL && xi->key_holder->pkey != NULL) {
    if (PEM_write_bio_PrivateKey_traditional(bp, xi->key_holder->pkey, enc, kstr, klen, cb, u) <=
        0) {
      goto end;
    }
  }
  if (xi->certificate != NULL && PEM_write_bio_X509(bp, xi->certificate) <= 0) {
    goto end;
  }
  ret = 1;

end:
  OPENSSL_cleanse(buf, sizeof(buf));
  return ret;
}
