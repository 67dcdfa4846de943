/* One armoured block at a time: reading and writing the BEGIN/END framing and the Base64
 * body, matching a found label against the one wanted, the legacy "traditional" encryption
 * of armoured keys (Proc-Type and DEK-Info headers, an MD5 EVP_BytesToKey key, CBC), and the
 * password callback the rest of the PEM code uses. */
#include <limits.h>
#include <string.h>

#include <openssl/base64.h>
#include <openssl/buf.h>
#include <openssl/cipher.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "../internal.h"

/* Reads and writes single PEM blocks and layers password encryption and ASN.1 conversion on top.
   Reading runs from PEM_read_bio, which undoes framing and Base64, through PEM_bytes_read_bio,
   which skips blocks until a label fits and decrypts via PEM_get_EVP_CIPHER_INFO and
   PEM_do_header, to PEM_ASN1_read_bio, which hands the DER to a d2i function. Writing goes the
   other way: PEM_ASN1_write_bio encodes, optionally encrypts and builds the header text, and
   PEM_write_bio adds the armour. The FILE variants wrap the handle in a temporary BIO. */
#define ERR_R_ASN1_LIB ERR_LIB_ASN1

#define LINE_SIZE 256
/* Header and data buffers never grow past this. */
#define PEM_BUFFER_LIMIT 0x7FFFFFF6u
/* The code below also writes these lengths as plain numbers: 11 for BEGIN_PREFIX, 9 for
   END_PREFIX, 5 for DASHES and 6 with its newline. */
#define BEGIN_PREFIX "-----BEGIN "
#define END_PREFIX "-----END "
#define DASHES "-----"

/* The five ciphers legacy PEM encryption knows, by the name used in DEK-Info. */
static const EVP_CIPHER *cipher_by_pem_name(const char *name, size_t len) {
  static const struct {
    const char *name;
    const EVP_CIPHER *(*cipher)(void);
  } kCiphers[] = {
      {"DES-CBC", EVP_des_cbc},         {"DES-EDE3-CBC", EVP_des_ede3_cbc},
      {"AES-128-CBC", EVP_aes_128_cbc}, {"AES-192-CBC", EVP_aes_192_cbc},
      {"AES-256-CBC", EVP_aes_256_cbc},
  };
  for (size_t i = 0; i < sizeof(kCiphers) / sizeof(kCiphers[0]); i++) {
    /* name may point into header text that runs on past len, so the lengths are compared first;
       that also keeps memcmp within both strings. */
    if (strlen(kCiphers[i].name) == len && memcmp(kCiphers[i].name, name, len) == 0) {
      return kCiphers[i].cipher();
    }
  }
  return NULL;
}

/* Wipes buf, then takes userdata as a NUL-terminated password or, when it is NULL, prompts. With
   rwflag set, for writing, the prompt asks for at least four characters and a second entry to
   confirm. The returned length excludes the terminator. */
int PEM_def_callback(char *buf, int size, int rwflag, void *userdata) {
  if (buf == NULL || size <= 0) {
    return 0;
  }
  OPENSSL_cleanse(buf, (size_t)size);
  if (userdata != NULL) {
    size_t len = strlen((const char *)userdata);
    if (len >= (size_t)size) {
      return 0;
    }
    memcpy(buf, userdata, len);
    return (int)len;
  }
  const char *prompt = EVP_get_pw_prompt();
  if (prompt == NULL) {
    prompt = "Enter PEM pass phrase:";
  }
  if (EVP_read_pw_string_min(buf, rwflag ? 4 : 0, size, prompt, rwflag) != 0) {
    return 0;
  }
  return (int)OPENSSL_strnlen(buf, (size_t)size);
}

/* Appends to buf, which must already be a NUL-terminated string in an array of PEM_BUFSIZE bytes. */
void PEM_proc_type(char *buf, int type) {
  const char *str;
  switch (type) {
    case PEM_TYPE_ENCRYPTED:
      str = "ENCRYPTED";
      break;
    case PEM_TYPE_MIC_ONLY:
      str = "MIC-ONLY";
      break;
    case PEM_TYPE_MIC_CLEAR:
      str = "MIC-CLEAR";
      break;
    default:
      str = "BAD-TYPE";
      break;
  }
  OPENSSL_strlcat(buf, "Proc-Type: 4,", PEM_BUFSIZE);
  OPENSSL_strlcat(buf, str, PEM_BUFSIZE);
  OPENSSL_strlcat(buf, "\n", PEM_BUFSIZE);
}

void PEM_dek_info(char *buf, const char *type, size_t len, const char *str) {
  static const char kHex[] = "0123456789ABCDEF";
  OPENSSL_strlcat(buf, "DEK-Info: ", PEM_BUFSIZE);
  OPENSSL_strlcat(buf, type, PEM_BUFSIZE);
  OPENSSL_strlcat(buf, ",", PEM_BUFSIZE);
  size_t used = strlen(buf);
  /* The hex needs 2 * len bytes plus a newline and a NUL; a 16-byte IV takes 34. Testing used
     first keeps the unsigned subtraction from wrapping, and without room nothing is added after
     the comma. */
  if (used > PEM_BUFSIZE - 2 || (PEM_BUFSIZE - 2 - used) / 2 < len) {
    return;
  }
  for (size_t i = 0; i < len; i++) {
    buf[used + 2 * i] = kHex[((unsigned char)str[i] >> 4) & 0x0f];
    buf[used + 2 * i + 1] = kHex[(unsigned char)str[i] & 0x0f];
  }
  buf[used + 2 * len] = '\n';
  buf[used + 2 * len + 1] = '\0';
}

/* Reads one line with at most 253 characters into |buf| and normalises its end: trailing
 * bytes below 0x21 (blanks, CR, other controls) go and one newline is appended. Returns the
 * length including the newline, or 0 at the end of input. */
static size_t read_line(BIO *bp, char buf[LINE_SIZE]) {
  /* The two bytes held back leave room for the appended newline and its NUL. A longer line comes
     back in pieces over several calls. */
  int n = BIO_gets(bp, buf, LINE_SIZE - 2);
  if (n <= 0) {
    return 0;
  }
  size_t len = strnlen(buf, (size_t)n);
  while (len > 0 && (unsigned char)buf[len - 1] < 0x21) {
    len--;
  }
  /* A blank line therefore has length 1, which keeps it distinct from the 0 of end of input. */
  buf[len++] = '\n';
  buf[len] = '\0';
  return len;
}

static int append(BUF_MEM *mem, const char *data, size_t len) {
  if (len > PEM_BUFFER_LIMIT || mem->length > PEM_BUFFER_LIMIT - len) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_OVERFLOW);
    return 0;
  }
  size_t old = mem->length;
  /* One spare byte keeps the text NUL-terminated. */
  if (!BUF_MEM_grow_clean(mem, old + len + 1)) {
    return 0;
  }
  memcpy(mem->data + old, data, len);
  mem->data[old + len] = '\0';
  /* BUF_MEM_grow_clean counted the spare byte in length; put back the length of the text alone. */
  mem->length = old + len;
  return 1;
}

/* Compares a line's prefix with |prefix| without stopping at the first difference. */
static int has_prefix_ct(const char *line, size_t line_len, const char *prefix) {
  size_t n = strlen(prefix);
  if (line_len < n) {
    return 0;
  }
  return CRYPTO_memcmp(line, prefix, n) == 0;
}

/* Outputs are set only on success and then belong to the caller, to be released with OPENSSL_free.
   Text before the BEGIN line is skipped; running out of input there gives PEM_R_NO_START_LINE,
   which PEM_X509_INFO_read_bio uses to recognise the end of a bundle. */
int PEM_read_bio(BIO *bp, char **name, char **header, unsigned char **data, long *len) {
  char line[LINE_SIZE];
  BUF_MEM *name_buf = BUF_MEM_new(), *header_buf = BUF_MEM_new(), *data_buf = BUF_MEM_new();
  EVP_ENCODE_CTX *ctx = NULL;
  int ret = 0;
  if (name_buf == NULL || header_buf == NULL || data_buf == NULL) {
    goto err;
  }

  /* The BEGIN line. */
  for (;;) {
    size_t n = read_line(bp, line);
    if (n == 0) {
      OPENSSL_PUT_ERROR(PEM, PEM_R_NO_START_LINE);
      goto err;
    }
    size_t body = n - 1;
    if (body >= strlen(BEGIN_PREFIX) + strlen(DASHES) && strncmp(line, BEGIN_PREFIX, 11) == 0 &&
        strncmp(line + body - 5, DASHES, 5) == 0) {
      /* body excludes the newline. "-----BEGIN CERTIFICATE-----" has 27 characters, and 27 - 11 -
         5 leaves the 11 of the label. */
      if (!append(name_buf, line + 11, body - 11 - 5)) {
        goto err;
      }
      break;
    }
  }

  /* Header lines up to an empty line, or the whole body when the END line comes first. */
  int have_end = 0;
  size_t last_len = 0;
  for (;;) {
    size_t n = read_line(bp, line);
    if (n == 0) {
      break;
    }
    if (n == 1) {
      break;
    }
    if (has_prefix_ct(line, n, END_PREFIX)) {
      /* No header after all: what was read is the data. */
      BUF_MEM *tmp = data_buf;
      data_buf = header_buf;
      header_buf = tmp;
      header_buf->length = 0;
      have_end = 1;
      last_len = n;
      break;
    }
    if (!append(header_buf, line, n)) {
      goto err;
    }
  }

  if (!have_end) {
    /* Data lines: full 64-character lines continue, a shorter one is the last. */
    last_len = 0;
    for (;;) {
      size_t n = read_line(bp, line);
      if (n == 0) {
        break;
      }
      last_len = n;
      /* An overlong line is not stored and goes on to the END check, where it fails unless it is
         the END line itself. This width rule applies only to a body that follows a header. */
      if (n - 1 > 64 || has_prefix_ct(line, n, END_PREFIX)) {
        break;
      }
      if (!append(data_buf, line, n)) {
        goto err;
      }
      /* A 1000-byte body encodes to 1336 characters: 20 full lines, then one of 56, after which
         the END line must follow at once. If the last data line is itself full, the prefix test
         above finds the END line instead. */
      if (n - 1 != 64) {
        last_len = read_line(bp, line);
        break;
      }
    }
  }

  /* The END line must name the same label. */
  size_t label_len = name_buf->length;
  /* For CERTIFICATE this is 9 + 11 + 5 + 1 = 26, newline included. Comparing the whole length
     first keeps the fixed offsets below inside the line and rules out trailing text. */
  size_t end_len = strlen(END_PREFIX) + label_len + strlen(DASHES) + 1;
  if (last_len != end_len || strncmp(line, END_PREFIX, 9) != 0 ||
      memcmp(line + 9, name_buf->data, label_len) != 0 ||
      strncmp(line + 9 + label_len, DASHES "\n", 6) != 0) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_BAD_END_LINE);
    goto err;
  }

  /* Base64-decode in place: the decoded form is never longer. */
  if (data_buf->length == 0) {
    goto err;
  }
  ctx = EVP_ENCODE_CTX_new();
  if (ctx == NULL) {
    goto err;
  }
  EVP_DecodeInit(ctx);
  int out_len = 0, tail_len = 0;
  if (data_buf->length > INT_MAX ||
      EVP_DecodeUpdate(ctx, (uint8_t *)data_buf->data, &out_len, (const uint8_t *)data_buf->data,
                       data_buf->length) < 0 ||
      EVP_DecodeFinal(ctx, (uint8_t *)data_buf->data + out_len, &tail_len) < 0) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_BAD_BASE64_DECODE);
    goto err;
  }
  size_t decoded = (size_t)out_len + (size_t)tail_len;
  if (decoded == 0) {
    goto err;
  }

  if (name_buf->data == NULL && !append(name_buf, "", 0)) {
    goto err;
  }
  /* With no header lines this buffer never got memory; append gives it an empty string, so *header
     is not NULL on success. */
  if (header_buf->data == NULL && !append(header_buf, "", 0)) {
    goto err;
  }
  /* Hand the three buffers over; the data buffer's clear-text tail is wiped first. */
  OPENSSL_cleanse(data_buf->data + decoded, data_buf->max - decoded);
  *name = name_buf->data;
  /* A detached buffer has a null data pointer, so BUF_MEM_free below releases only the wrapper. */
  name_buf->data = NULL;
  *header = header_buf->data;
  header_buf->data = NULL;
  *data = (unsigned char *)data_buf->data;
  data_buf->data = NULL;
  *len = (long)decoded;
  ret = 1;

err:
  OPENSSL_cleanse(line, sizeof(line));
  EVP_ENCODE_CTX_free(ctx);
  BUF_MEM_free(name_buf);
  BUF_MEM_free(header_buf);
  BUF_MEM_free(data_buf);
  return ret;
}

/* Returns the number of Base64 characters written, newlines included, or 0 on failure; the framing
   and header are not counted. Output already sent to bp stays there when a later step fails. */
int PEM_write_bio(BIO *bp, const char *name, const char *header, const unsigned char *data,
                  long len) {
  EVP_ENCODE_CTX *ctx = NULL;
  uint8_t *buf = NULL;
  int ret = 0;
  size_t name_len = strlen(name);
  size_t header_len = header == NULL ? 0 : strlen(header);
  if (len < 0) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }

  if (BIO_write_all(bp, BEGIN_PREFIX, 11) != 1 || BIO_write_all(bp, name, name_len) != 1 ||
      BIO_write_all(bp, DASHES "\n", 6) != 1) {
    goto buf_err;
  }
  /* The extra newline forms the blank line at which PEM_read_bio ends the header, so header must
     itself end in a newline. */
  if (header_len > 0 &&
      (BIO_write_all(bp, header, header_len) != 1 || BIO_write_all(bp, "\n", 1) != 1)) {
    goto buf_err;
  }

  ctx = EVP_ENCODE_CTX_new();
  buf = OPENSSL_malloc(8192);
  if (ctx == NULL || buf == NULL) {
    goto err;
  }
  EVP_EncodeInit(ctx);
  size_t total = 0;
  size_t remaining = (size_t)len;
  while (remaining > 0) {
    /* Each 48 input bytes become 65 characters with the newline. 5120 bytes plus up to 47 carried
       over by ctx make at most 107 lines, or 6955 characters, which fits the 8192-byte buffer. */
    size_t chunk = remaining > 5120 ? 5120 : remaining;
    int out = 0;
    if (!EVP_EncodeUpdate(ctx, buf, &out, data, chunk)) {
      goto err;
    }
    if (out > 0 && BIO_write_all(bp, buf, (size_t)out) != 1) {
      goto buf_err;
    }
    total += (size_t)out;
    data += chunk;
    remaining -= chunk;
  }
  int out = 0;
  EVP_EncodeFinal(ctx, buf, &out);
  if (out > 0 && BIO_write_all(bp, buf, (size_t)out) != 1) {
    goto buf_err;
  }
  total += (size_t)out;
  if (total > INT_MAX) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_OVERFLOW);
    goto err;
  }
  if (BIO_write_all(bp, END_PREFIX, 9) != 1 || BIO_write_all(bp, name, name_len) != 1 ||
      BIO_write_all(bp, DASHES "\n", 6) != 1) {
    goto buf_err;
  }
  ret = (int)total;
  goto err;

buf_err:
  OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
err:
  EVP_ENCODE_CTX_free(ctx);
  OPENSSL_free(buf);
  return ret;
}

int PEM_read(FILE *fp, char **name, char **header, unsigned char **data, long *len) {
  /* BIO_NOCLOSE leaves fp open when the temporary BIO is freed. */
  BIO *b = BIO_new_fp(fp, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
    return 0;
  }
  int ret = PEM_read_bio(b, name, header, data, len);
  BIO_free(b);
  return ret;
}

int PEM_write(FILE *fp, const char *name, const char *header, const unsigned char *data,
              long len) {
  BIO *b = BIO_new_fp(fp, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
    return 0;
  }
  int ret = PEM_write_bio(b, name, header, data, len);
  BIO_free(b);
  return ret;
}

/* Tells whether a block labelled found will do for a caller asking for wanted. The relation runs
   one way: a request for a trusted certificate accepts a plain one, but not the reverse. */
static int label_matches(const char *found, const char *wanted) {
  if (strcmp(found, wanted) == 0) {
    return 1;
  }
  /* A generic key request accepts both PKCS#8 forms and the RSA, EC and DSA ones;
     PEM_bytes_read_bio can return the label found, so its caller can choose a decoder. */
  if (strcmp(wanted, PEM_STRING_EVP_PKEY) == 0) {
    return strcmp(found, PEM_STRING_PKCS8) == 0 || strcmp(found, PEM_STRING_PKCS8INF) == 0 ||
           strcmp(found, PEM_STRING_RSA) == 0 || strcmp(found, PEM_STRING_EC) == 0 ||
           strcmp(found, PEM_STRING_DSA) == 0;
  }
  if (strcmp(wanted, PEM_STRING_PARAMETERS) == 0) {
    return strcmp(found, PEM_STRING_ECPARAMETERS) == 0 ||
           strcmp(found, PEM_STRING_DSAPARAMS) == 0 || strcmp(found, PEM_STRING_DHPARAMS) == 0;
  }
  if (strcmp(wanted, PEM_STRING_X509) == 0) {
    return strcmp(found, PEM_STRING_X509_OLD) == 0;
  }
  if (strcmp(wanted, PEM_STRING_X509_REQ) == 0) {
    return strcmp(found, PEM_STRING_X509_REQ_OLD) == 0;
  }
  if (strcmp(wanted, PEM_STRING_X509_TRUSTED) == 0) {
    return strcmp(found, PEM_STRING_X509) == 0 || strcmp(found, PEM_STRING_X509_OLD) == 0;
  }
  if (strcmp(wanted, PEM_STRING_PKCS7) == 0) {
    return strcmp(found, PEM_STRING_X509) == 0 || strcmp(found, PEM_STRING_PKCS7_SIGNED) == 0;
  }
  return 0;
}

int PEM_bytes_read_bio(unsigned char **pdata, long *plen, char **pnm, const char *name, BIO *bp,
                       pem_password_cb *cb, void *u) {
  char *nm = NULL, *header = NULL;
  unsigned char *data = NULL;
  long len = 0;
  for (;;) {
    if (!PEM_read_bio(bp, &nm, &header, &data, &len)) {
      uint32_t err = ERR_peek_error();
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_add_error_data(2, "Expecting: ", name);
      }
      /* PEM_read_bio sets nothing on failure, so the locals may still hold pointers freed in the
         previous round and must not be freed here. */
      return 0;
    }
    if (label_matches(nm, name)) {
      break;
    }
    OPENSSL_free(nm);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  EVP_CIPHER_INFO cipher;
  int ok = PEM_get_EVP_CIPHER_INFO(header, &cipher) && PEM_do_header(&cipher, data, &len, cb, u);
  OPENSSL_free(header);
  if (!ok) {
    OPENSSL_free(nm);
    OPENSSL_free(data);
    return 0;
  }
  *pdata = data;
  *plen = len;
  if (pnm != NULL) {
    *pnm = nm;
  } else {
    OPENSSL_free(nm);
  }
  return 1;
}

static int hex_value(char c) {
  uint8_t v;
  if (!OPENSSL_fromxdigit(&v, c)) {
    return -1;
  }
  return v;
}

/* Expects "Proc-Type: 4,ENCRYPTED", a newline, then "DEK-Info: ", a cipher name, a separator and
   the IV in hex, in that order. An empty or missing header succeeds with a null cipher, which
   PEM_do_header takes as not encrypted. */
int PEM_get_EVP_CIPHER_INFO(char *header, EVP_CIPHER_INFO *cipher) {
  cipher->cipher = NULL;
  OPENSSL_memset(cipher->iv, 0, sizeof(cipher->iv));
  if (header == NULL || *header == '\0' || *header == '\n') {
    return 1;
  }
  if (strncmp(header, "Proc-Type: ", 11) != 0) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_NOT_PROC_TYPE);
    return 0;
  }
  header += 11;
  if (header[0] != '4' || header[1] != ',') {
    return 0;
  }
  header += 2;
  if (strncmp(header, "ENCRYPTED", 9) != 0) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_NOT_ENCRYPTED);
    return 0;
  }
  while (*header != '\n' && *header != '\0') {
    header++;
  }
  if (*header == '\0') {
    OPENSSL_PUT_ERROR(PEM, PEM_R_SHORT_HEADER);
    return 0;
  }
  header++;
  if (strncmp(header, "DEK-Info: ", 10) != 0) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_NOT_DEK_INFO);
    return 0;
  }
  header += 10;
  size_t name_len = 0;
  for (;;) {
    char c = header[name_len];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
      break;
    }
    name_len++;
  }
  const EVP_CIPHER *enc = cipher_by_pem_name(header, name_len);
  /* EVP_BytesToKey takes its salt from the first eight bytes of the IV, so a shorter one will not
     do. */
  if (enc == NULL || EVP_CIPHER_iv_length(enc) < 8) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_UNSUPPORTED_ENCRYPTION);
    return 0;
  }
  header += name_len;
  /* The separator after the name. */
  if (*header == '\0') {
    OPENSSL_PUT_ERROR(PEM, PEM_R_BAD_IV_CHARS);
    return 0;
  }
  header++;
  unsigned iv_len = EVP_CIPHER_iv_length(enc);
  for (unsigned i = 0; i < iv_len; i++) {
    int hi = hex_value(header[2 * i]);
    /* The low digit is read only after a valid high one, so a string that ends early is not read
       past its terminator. "3F" gives 3 << 4 | 15, which is 0x3F. */
    int lo = hi < 0 ? -1 : hex_value(header[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_PUT_ERROR(PEM, PEM_R_BAD_IV_CHARS);
      OPENSSL_memset(cipher->iv, 0, sizeof(cipher->iv));
      return 0;
    }
    cipher->iv[i] = (unsigned char)((hi << 4) | lo);
  }
  /* Set last, so that a failed parse leaves the cipher null. */
  cipher->cipher = enc;
  return 1;
}

/* Decrypts data in place and updates *plen only on success; after a failed decryption data may be
   partly overwritten. A null cipher means there is nothing to do, and no password is asked for. */
int PEM_do_header(EVP_CIPHER_INFO *cipher, unsigned char *data, long *plen, pem_password_cb *cb,
                  void *u) {
  if (cipher->cipher == NULL) {
    return 1;
  }
  char buf[PEM_BUFSIZE];
  uint8_t key[EVP_MAX_KEY_LENGTH];
  int ret = 0;
  long len = *plen;
  if (len < 0 || len > INT_MAX) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_OVERFLOW);
    return 0;
  }
  int klen = (cb != NULL ? cb : PEM_def_callback)(buf, PEM_BUFSIZE, 0, u);
  if (klen < 0 || klen > PEM_BUFSIZE) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_BAD_PASSWORD_READ);
    OPENSSL_cleanse(buf, sizeof(buf));
    return 0;
  }
  /* One iteration of MD5 derivation, salted from the IV. The last argument is NULL because the IV
     itself comes from the header. */
  if (!EVP_BytesToKey(cipher->cipher, EVP_md5(), cipher->iv, (const uint8_t *)buf, (size_t)klen,
                      1, key, NULL)) {
    goto end;
  }
  EVP_CIPHER_CTX ctx;
  EVP_CIPHER_CTX_init(&ctx);
  int out = 0, tail = 0;
  /* The final step checks the padding, and that is usually where a wrong password shows up. */
  int ok = EVP_DecryptInit_ex(&ctx, cipher->cipher, NULL, key, cipher->iv) &&
           EVP_DecryptUpdate(&ctx, data, &out, data, (int)len) &&
           EVP_DecryptFinal_ex(&ctx, data + out, &tail);
  EVP_CIPHER_CTX_cleanup(&ctx);
  if (!ok) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_BAD_DECRYPT);
    goto end;
  }
  *plen = (long)out + tail;
  ret = 1;

end:
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(key, sizeof(key));
  return ret;
}

void *PEM_ASN1_read_bio(d2i_of_void *d2i, const char *name, BIO *bp, void **x,
                        pem_password_cb *cb, void *u) {
  unsigned char *data = NULL;
  long len = 0;
  if (!PEM_bytes_read_bio(&data, &len, NULL, name, bp, cb, u)) {
    return NULL;
  }
  const unsigned char *p = data;
  void *ret = d2i(x, &p, len);
  if (ret == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_ASN1_LIB);
  }
  OPENSSL_free(data);
  return ret;
}

void *PEM_ASN1_read(d2i_of_void *d2i, const char *name, FILE *fp, void **x, pem_password_cb *cb,
                    void *u) {
  BIO *b = BIO_new_fp(fp, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
    return NULL;
  }
  void *ret = PEM_ASN1_read_bio(d2i, name, b, x, cb, u);
  BIO_free(b);
  return ret;
}

/* Encodes x with i2d and writes it under name. With enc set, the password comes from pass or, when
   that is NULL, from the callback; the IV is fresh for each call. */
int PEM_ASN1_write_bio(i2d_of_void *i2d, const char *name, BIO *bp, void *x,
                       const EVP_CIPHER *enc, unsigned char *pass, int pass_len,
                       pem_password_cb *cb, void *u) {
  const char *enc_name = NULL;
  if (enc != NULL) {
    enc_name = OBJ_nid2sn(EVP_CIPHER_nid(enc));
    /* Only ciphers the reader can look up by name are accepted, so that the DEK-Info line can be
       understood again. */
    if (enc_name == NULL || cipher_by_pem_name(enc_name, strlen(enc_name)) == NULL ||
        EVP_CIPHER_iv_length(enc) < 8) {
      OPENSSL_PUT_ERROR(PEM, PEM_R_UNSUPPORTED_CIPHER);
      return 0;
    }
  }
  int dsize = i2d(x, NULL);
  if (dsize < 0 || dsize > INT_MAX - 20) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_ASN1_LIB);
    return 0;
  }
  /* Room for the padding of an encrypted body. */
  unsigned char *data = OPENSSL_malloc((size_t)dsize + 20);
  if (data == NULL) {
    return 0;
  }
  unsigned char *p = data;
  int len = i2d(x, &p);
  if (len < 0 || len > dsize) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_ASN1_LIB);
    OPENSSL_free(data);
    return 0;
  }

  char buf[PEM_BUFSIZE];
  uint8_t key[EVP_MAX_KEY_LENGTH];
  uint8_t iv[EVP_MAX_IV_LENGTH];
  int ret = 0;
  OPENSSL_memset(buf, 0, sizeof(buf));
  OPENSSL_memset(key, 0, sizeof(key));
  OPENSSL_memset(iv, 0, sizeof(iv));
  EVP_CIPHER_CTX ctx;
  /* Initialised before the first jump to end, where it is cleaned up whether used or not. */
  EVP_CIPHER_CTX_init(&ctx);

  if (enc == NULL) {
    ret = PEM_write_bio(bp, name, "", data, len) > 0;
    goto end;
  }
  if (pass == NULL) {
    pass_len = (cb != NULL ? cb : PEM_def_callback)(buf, PEM_BUFSIZE, 1, u);
    if (pass_len > PEM_BUFSIZE) {
      pass_len = -1;
    }
    pass = (unsigned char *)buf;
  }
  if (pass_len < 0) {
    OPENSSL_PUT_ERROR(PEM, PEM_R_READ_KEY);
    goto end;
  }
  unsigned iv_len = EVP_CIPHER_iv_length(enc);
  RAND_bytes(iv, iv_len);
  /* The key must be derived before buf is wiped, since pass may point into it; buf is then reused
     for the header text. */
  if (!EVP_BytesToKey(enc, EVP_md5(), iv, pass, (size_t)pass_len, 1, key, NULL)) {
    goto end;
  }
  OPENSSL_cleanse(buf, sizeof(buf));

  buf[0] = '\0';
  PEM_proc_type(buf, PEM_TYPE_ENCRYPTED);
  PEM_dek_info(buf, enc_name, iv_len, (const char *)iv);

  int out = 0, tail = 0;
  if (!EVP_EncryptInit_ex(&ctx, enc, NULL, key, iv) ||
      !EVP_EncryptUpdate(&ctx, data, &out, data, len) ||
      !EVP_EncryptFinal_ex(&ctx, data + out, &tail)) {
    goto end;
  }
  /* Padding makes the body longer: 100 bytes under AES become 112, within the 20 spare bytes. */
  ret = PEM_write_bio(bp, name, buf, data, (long)out + tail) > 0;

end:
  EVP_CIPHER_CTX_cleanup(&ctx);
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(iv, sizeof(iv));
  OPENSSL_free(data);
  return ret;
}

int PEM_ASN1_write(i2d_of_void *i2d, const char *name, FILE *fp, void *x, const EVP_CIPHER *enc,
                   unsigned char *pass, int pass_len, pem_password_cb *cb, void *u) {
  BIO *b = BIO_new_fp(fp, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(PEM, ERR_R_BUF_LIB);
    return 0;
  }
  int ret = PEM_ASN1_write_bio(i2d, name, b, x, enc, pass, pass_len, cb, u);
  BIO_free(b);
  return ret;
}
