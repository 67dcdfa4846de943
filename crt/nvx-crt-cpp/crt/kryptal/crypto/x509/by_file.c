/* The file lookup: loads whole PEM or DER files of certificates and CRLs into a store. */
#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "../internal.h"
#include "internal.h"

static int by_file_ctrl(X509_LOOKUP *ctx, int cmd, const char *argp, long argl, char **ret);

static const X509_LOOKUP_METHOD x509_file_lookup = {
    NULL,          /* new_item */
    NULL,          /* free */
    by_file_ctrl,  /* ctrl */
    NULL,          /* get_by_subject */
};

const X509_LOOKUP_METHOD *X509_LOOKUP_file(void) { return &x509_file_lookup; }

const char *X509_get_default_cert_file_env(void) { return "SSL_CERT_FILE"; }

const char *X509_get_default_cert_file(void) { return "/etc/ssl/cert.pem"; }

/* Only PEM files may mix certificates and CRLs. Any other type is passed on as a single
   certificate, and load_file rejects unknown types. */
static int by_file_ctrl(X509_LOOKUP *ctx, int cmd, const char *argp, long type, char **ret) {
  (void)ret;
  if (cmd != X509_L_FILE_LOAD) {
    return 0;
  }
  if (type == X509_FILETYPE_DEFAULT) {
    const char *file = getenv(X509_get_default_cert_file_env());
    if (file == NULL) {
      file = X509_get_default_cert_file();
    }
    /* The loaders return a count, which is reduced here to 0 or 1. */
    int ok = X509_load_cert_crl_file(ctx, file, X509_FILETYPE_PEM) != 0;
    if (!ok) {
      OPENSSL_PUT_ERROR(X509, X509_R_LOADING_DEFAULTS);
    }
    return ok;
  }
  if (type == X509_FILETYPE_PEM) {
    return X509_load_cert_crl_file(ctx, argp, X509_FILETYPE_PEM) != 0;
  }
  return X509_load_cert_file(ctx, argp, (int)type) != 0;
}

/* Whether the newest queued error says the PEM reader found no further block. */
static int pem_ended_cleanly(void) {
  /* Only the newest error matters: running out of blocks is how a PEM loop normally ends, while
     any other error means a damaged block. */
  uint32_t err = ERR_peek_last_error();
  return ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
}

/* Loads objects of one kind into the store and returns how many were added, or 0 on failure.
   Objects added before a failure stay in the store. */
static int load_file(X509_LOOKUP *ctx, const char *file, int type, int is_crl) {
  if (file == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_SYS_LIB);
    return 0;
  }
  if (type != X509_FILETYPE_PEM && type != X509_FILETYPE_ASN1) {
    OPENSSL_PUT_ERROR(X509, X509_R_BAD_X509_FILETYPE);
    return 0;
  }
  BIO *in = BIO_new_file(file, "rb");
  if (in == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_SYS_LIB);
    return 0;
  }
  int ret = 0;
  if (type == X509_FILETYPE_PEM) {
    int count = 0;
    for (;;) {
      int added;
      if (is_crl) {
        X509_CRL *crl = PEM_read_bio_X509_CRL(in, NULL, NULL, NULL);
        if (crl == NULL) {
          break;
        }
        added = X509_STORE_add_crl(ctx->store_ctx, crl);
        X509_CRL_free(crl);
      } else {
        /* The AUX reader also accepts trusted-certificate blocks, which carry extra trust settings
           after the certificate. */
        X509 *x = PEM_read_bio_X509_AUX(in, NULL, NULL, NULL);
        if (x == NULL) {
          break;
        }
        added = X509_STORE_add_cert(ctx->store_ctx, x);
        /* Drops the reader's own reference whether or not the add succeeded; the store holds its
           own. */
        X509_free(x);
      }
      if (!added) {
        goto end;
      }
      count++;
    }
    /* Both conditions are needed: a file without any block also ends with "no start line", but
       with a count of 0 it is an error. On success that expected error is cleared, so callers do
       not see it. */
    if (pem_ended_cleanly() && count > 0) {
      ERR_clear_error();
      ret = count;
    } else {
      OPENSSL_PUT_ERROR(X509, ERR_LIB_PEM);
    }
  } else {
    if (is_crl) {
      X509_CRL *crl = d2i_X509_CRL_bio(in, NULL);
      if (crl == NULL) {
        OPENSSL_PUT_ERROR(X509, ERR_LIB_ASN1);
        goto end;
      }
      /* A DER file holds one object, so the result of the add, 1 or 0, serves as the count. */
      ret = X509_STORE_add_crl(ctx->store_ctx, crl);
      X509_CRL_free(crl);
    } else {
      X509 *x = d2i_X509_bio(in, NULL);
      if (x == NULL) {
        OPENSSL_PUT_ERROR(X509, ERR_LIB_ASN1);
        goto end;
      }
      ret = X509_STORE_add_cert(ctx->store_ctx, x);
      X509_free(x);
    }
  }
end:
  BIO_free(in);
  return ret;
}

/* With PEM input this reads certificates only; use X509_load_cert_crl_file for files that also
   hold CRLs. */
int X509_load_cert_file(X509_LOOKUP *ctx, const char *file, int type) {
  return load_file(ctx, file, type, /*is_crl=*/0);
}

int X509_load_crl_file(X509_LOOKUP *ctx, const char *file, int type) {
  return load_file(ctx, file, type, /*is_crl=*/1);
}

/* Returns the number of certificates and CRLs stored. Unlike load_file, it parses the whole PEM
   file into a list first, so a parse error leaves the store untouched. */
int X509_load_cert_crl_file(X509_LOOKUP *ctx, const char *file, int type) {
  if (type != X509_FILETYPE_PEM) {
    return X509_load_cert_file(ctx, file, type);
  }
  if (file == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_SYS_LIB);
    return 0;
  }
  BIO *in = BIO_new_file(file, "rb");
  if (in == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_SYS_LIB);
    return 0;
  }
  STACK_OF(X509_INFO) *inf = PEM_X509_INFO_read_bio(in, NULL, NULL, NULL);
  BIO_free(in);
  if (inf == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_LIB_PEM);
    return 0;
  }
  int count = 0;
  for (size_t i = 0; i < sk_X509_INFO_num(inf); i++) {
    X509_INFO *itmp = sk_X509_INFO_value(inf, i);
    /* One record may carry both a certificate and a CRL, so the two are tested independently and
       each adds to the count. */
    if (itmp->certificate != NULL) {
      if (!X509_STORE_add_cert(ctx->store_ctx, itmp->certificate)) {
        goto done;
      }
      count++;
    }
    if (itmp->crl != NULL) {
      if (!X509_STORE_add_crl(ctx->store_ctx, itmp->crl)) {
        goto done;
      }
      count++;
    }
  }
  if (count == 0) {
    OPENSSL_PUT_ERROR(X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND);
  }
/* A failed add also lands here, and the return value is then the number stored up to that point. */
done:
  /* Frees the records with their certificates and CRLs, which the store no longer needs from this
     list. */
  sk_X509_INFO_pop_free(inf, X509_INFO_free);
  return count;
}
