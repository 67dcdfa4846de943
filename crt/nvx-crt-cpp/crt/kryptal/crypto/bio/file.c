/* The file method: a BIO over a C stream. */

#include <openssl/bio.h>

#include <errno.h>
#include <string.h>

#include <openssl/err.h>

#include "../internal.h"
#include "internal.h"

/* Pushes the system error with the failed fopen call as its data. */
static void file_push_fopen_error(const char *filename, const char *mode) {
  OPENSSL_PUT_SYSTEM_ERROR();
  ERR_add_error_data(5, "fopen('", filename, "','", mode, "')");
}

/* The returned BIO owns the stream and closes it when freed. On failure the error queue holds the
   system error and a BIO reason, with a missing file told apart from other causes. */
BIO *BIO_new_file(const char *filename, const char *mode) {
  FILE *file = fopen(filename, mode);
  if (file == NULL) {
    /* Saved first, because the calls that record the error may change errno. */
    const int err = errno;
    file_push_fopen_error(filename, mode);
    OPENSSL_PUT_ERROR(BIO, err == ENOENT ? BIO_R_NO_SUCH_FILE : BIO_R_SYS_LIB);
    return NULL;
  }
  BIO *ret = BIO_new_fp(file, BIO_CLOSE);
  if (ret == NULL) {
    /* No BIO took the stream over, so it has to be closed here. */
    fclose(file);
    return NULL;
  }
  return ret;
}

/* Closes the stream only when the BIO owns it, then leaves the BIO empty. file_ctrl also calls
   this before it attaches another stream. */
static int file_free(BIO *bio) {
  FILE *fp = BIO_get_data(bio);
  if (BIO_get_shutdown(bio) && BIO_get_init(bio) && fp != NULL) {
    fclose(fp);
  }
  BIO_set_data(bio, NULL);
  BIO_set_init(bio, 0);
  return 1;
}

static int file_read(BIO *bio, char *out, int outl) {
  if (!BIO_get_init(bio)) {
    return 0;
  }
  FILE *fp = BIO_get_data(bio);
  size_t ret = fread(out, 1, (size_t)outl, fp);
  /* A count of zero is either end of file, returned as 0, or a stream error, returned as -1. */
  if (ret == 0 && ferror(fp)) {
    OPENSSL_PUT_SYSTEM_ERROR();
    OPENSSL_PUT_ERROR(BIO, ERR_R_SYS_LIB);
    return -1;
  }
  return (int)ret;
}

static int file_write(BIO *bio, const char *in, int inl) {
  if (!BIO_get_init(bio)) {
    return 0;
  }
  FILE *fp = BIO_get_data(bio);
  /* Written as one item of inl bytes, so the result is inl or 0; a partial write is reported as 0. */
  size_t ret = fwrite(in, (size_t)inl, 1, fp);
  return ret == 1 ? inl : (int)ret;
}

static int file_gets(BIO *bio, char *buf, int size) {
  if (size == 0) {
    return 0;
  }
  FILE *fp = BIO_get_data(bio);
  /* fgets gives NULL both at end of file and on error; either way the caller gets an empty string
     and 0. */
  if (fgets(buf, size, fp) == NULL) {
    buf[0] = '\0';
    return 0;
  }
  return (int)strlen(buf);
}

static long file_ctrl(BIO *bio, int cmd, long num, void *ptr) {
  FILE *fp = BIO_get_data(bio);
  switch (cmd) {
    case BIO_CTRL_RESET:
      num = 0;
      /* fall through */
    case BIO_C_FILE_SEEK:
      /* Passes on the result of fseek, so success is 0 here, while the commands that attach a
         stream return 1. */
      return fp == NULL ? -1 : fseek(fp, num, SEEK_SET);
    case BIO_CTRL_EOF:
      /* feof turns true only after a read has run into the end, not when the position merely
         reaches it. */
      return fp != NULL && feof(fp);
    case BIO_C_FILE_TELL:
    case BIO_CTRL_INFO:
      return fp == NULL ? -1 : ftell(fp);
    case BIO_C_SET_FILE_PTR:
      /* The old stream must go first, while the shutdown flag still says whether the BIO owns it. */
      file_free(bio);
      BIO_set_shutdown(bio, (int)num & BIO_CLOSE);
      BIO_set_data(bio, ptr);
      BIO_set_init(bio, 1);
      return 1;
    case BIO_C_SET_FILENAME: {
      file_free(bio);
      BIO_set_shutdown(bio, (int)num & BIO_CLOSE);
      const char *mode;
      /* Append is tested first and so wins over write. Read with write opens an existing file
         without truncating it, while write alone creates or empties the file. */
      if (num & BIO_FP_APPEND) {
        mode = (num & BIO_FP_READ) ? "ab+" : "ab";
      } else if ((num & BIO_FP_READ) && (num & BIO_FP_WRITE)) {
        mode = "rb+";
      } else if (num & BIO_FP_WRITE) {
        mode = "wb";
      } else if (num & BIO_FP_READ) {
        mode = "rb";
      } else {
        OPENSSL_PUT_ERROR(BIO, BIO_R_BAD_FOPEN_MODE);
        return 0;
      }
      /* If this fails the BIO stays uninitialised after the release above, and file_read and
         file_write return 0. */
      fp = fopen((const char *)ptr, mode);
      if (fp == NULL) {
        file_push_fopen_error((const char *)ptr, mode);
        OPENSSL_PUT_ERROR(BIO, ERR_R_SYS_LIB);
        return 0;
      }
      BIO_set_data(bio, fp);
      BIO_set_init(bio, 1);
      return 1;
    }
    case BIO_C_GET_FILE_PTR:
      if (ptr != NULL) {
        *(FILE **)ptr = fp;
      }
      return 1;
    case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(bio, (int)num);
      return 1;
    case BIO_CTRL_FLUSH:
      return fp != NULL && fflush(fp) == 0;
    default:
      return 0;
  }
}

static const BIO_METHOD methods_filep = {
    BIO_TYPE_FILE, "FILE pointer", file_write, file_read, NULL /* puts */,
    file_gets,     file_ctrl,      NULL /* create */,     file_free, NULL /* callback_ctrl */,
};

const BIO_METHOD *BIO_s_file(void) { return &methods_filep; }

/* Passing BIO_CLOSE hands the stream to the BIO; with BIO_NOCLOSE the caller still has to close
   it. */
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

/* The stream is lent: the BIO's ownership does not change. */
long BIO_get_fp(BIO *bio, FILE **out_fp) { return BIO_ctrl(bio, BIO_C_GET_FILE_PTR, 0, out_fp); }

int BIO_read_filename(BIO *bio, const char *filename) {
  return (int)BIO_ctrl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ, (char *)filename);
}

int BIO_write_filename(BIO *bio, const char *filename) {
  return (int)BIO_ctrl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_WRITE, (char *)filename);
}

int BIO_append_filename(BIO *bio, const char *filename) {
  return (int)BIO_ctrl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_APPEND, (char *)filename);
}

int BIO_rw_filename(BIO *bio, const char *filename) {
  return (int)BIO_ctrl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ | BIO_FP_WRITE,
                       (char *)filename);
}
