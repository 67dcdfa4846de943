/* The file method: a BIO over a C stream. */

#include <openssl/bio.h>

#include <errno.h>
#include <string.h>

#include <openssl/err.h>

#include "../internal.h"
#include "internal.h"

static int file_free(BIO *bio) {
  FILE *fp = bio_get_data(bio);
  if (bio_get_shutdown(bio) && bio_get_init(bio) && fp != NULL) {
    fclose(fp);
  }
  bio_set_data(bio, NULL);
  bio_set_init(bio, 0);
  return 1;
}

static int file_read(BIO *bio, char *out, int outl) {
  FILE *fp = bio_get_data(bio);
  size_t ret = fread(out, 1, (size_t)outl, fp);
  if (ret == 0 && ferror(fp)) {
    OPENSSL_PUT_SYSTEM_ERROR();
    return -1;
  }
  return (int)ret;
}

static int file_write(BIO *bio, const char *in, int inl) {
  FILE *fp = bio_get_data(bio);
  size_t ret = fwrite(in, (size_t)inl, 1, fp);
  return ret == 1 ? inl : 0;
}

static int file_puts(BIO *bio, const char *text) {
  return file_write(bio, text, (int)strlen(text));
}

static long file_ctrl(BIO *bio, int cmd, long num, void *ptr) {
  FILE *fp = bio_get_data(bio);
  switch (cmd) {
    case BIO_CTRL_RESET:
      return fp != NULL && fseek(fp, 0, SEEK_SET) == 0 ? 0 : -1;
    case BIO_CTRL_EOF:
      return fp != NULL && feof(fp);
    case BIO_C_SET_FILE_PTR:
      file_free(bio);
      bio_set_shutdown(bio, (int)num & BIO_CLOSE);
      bio_set_data(bio, ptr);
      bio_set_init(bio, 1);
      return 1;
    case BIO_C_GET_FILE_PTR:
      if (ptr != NULL) {
        *(FILE **)ptr = fp;
      }
      return 1;
    case BIO_CTRL_GET_CLOSE:
      return bio_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
      bio_set_shutdown(bio, (int)num);
      return 1;
    case BIO_CTRL_FLUSH:
      return fp != NULL && fflush(fp) == 0;
    default:
      return 0;
  }
}

static const BIO_METHOD methods_filep = {
    BIO_TYPE_FILE, "FILE pointer", file_write, file_read, file_puts,
    NULL /* gets */, file_ctrl, NULL /* create */, file_free, NULL /* callback_ctrl */,
};

const BIO_METHOD *BIO_s_file(void) { return &methods_filep; }

BIO *BIO_new_fp(FILE *stream, int close_flag) {
  BIO *bio = BIO_new(BIO_s_file());
  if (bio == NULL) {
    return NULL;
  }
  BIO_set_fp(bio, stream, close_flag);
  return bio;
}

long BIO_set_fp(BIO *bio, FILE *fp, int close_flag) {
  return BIO_ctrl(bio, BIO_C_SET_FILE_PTR, close_flag, fp);
}

long BIO_get_fp(BIO *bio, FILE **out_fp) { return BIO_ctrl(bio, BIO_C_GET_FILE_PTR, 0, out_fp); }
