/* PKCS#12 files: parsing with the MAC checked first, MAC replacement, and creation. */
#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/pkcs8.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "../bytestring/internal.h"
#include "../internal.h"
#include "internal.h"

struct pkcs12_st {
  uint8_t *ber_bytes;
  size_t ber_len;
};

static const uint8_t kPKCS7Data[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
static const uint8_t kPKCS7EncryptedData[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                              0x0d, 0x01, 0x07, 0x06};
static const uint8_t kKeyBag[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                  0x01, 0x0c, 0x0a, 0x01, 0x01};
static const uint8_t kPKCS8ShroudedKeyBag[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                               0x01, 0x0c, 0x0a, 0x01, 0x02};
static const uint8_t kCertBag[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                   0x01, 0x0c, 0x0a, 0x01, 0x03};
static const uint8_t kX509Certificate[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                           0x0d, 0x01, 0x09, 0x16, 0x01};
static const uint8_t kFriendlyName[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x14};
static const uint8_t kLocalKeyID[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x15};

/* Inputs of this size or more are refused by the stream reader. */
#define PKCS12_READ_LIMIT (512 * 1024)

struct pkcs12_context {
  EVP_PKEY **out_key;
  STACK_OF(X509) *out_certs;
  const char *password;
  size_t password_len;
};

static int PKCS12_handle_sequence(CBS *sequence, struct pkcs12_context *ctx,
                                  int (*handle)(CBS *, struct pkcs12_context *)) {
  uint8_t *storage = NULL;
  CBS in, child;
  int ret = 0;
  if (!CBS_asn1_ber_to_der(sequence, &in, &storage)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }
  if (!CBS_get_asn1(&in, &child, CBS_ASN1_SEQUENCE) || CBS_len(&in) != 0) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    goto err;
  }
  while (CBS_len(&child) > 0) {
    CBS element;
    if (!CBS_get_asn1(&child, &element, CBS_ASN1_SEQUENCE)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }
    if (!handle(&element, ctx)) {
      goto err;
    }
  }
  ret = 1;

err:
  OPENSSL_free(storage);
  return ret;
}

/* The friendly name among a bag's attributes, as UTF-8, or none. */
static int parse_bag_attributes(CBS *attrs, uint8_t **out_friendly_name, size_t *out_len) {
  *out_friendly_name = NULL;
  *out_len = 0;
  CBB cbb;
  CBB_zero(&cbb);
  while (CBS_len(attrs) != 0) {
    CBS attr, oid, values;
    if (!CBS_get_asn1(attrs, &attr, CBS_ASN1_SEQUENCE) ||
        !CBS_get_asn1(&attr, &oid, CBS_ASN1_OBJECT) ||
        !CBS_get_asn1(&attr, &values, CBS_ASN1_SET) || CBS_len(&attr) != 0) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }
    if (CBS_mem_equal(&oid, kFriendlyName, sizeof(kFriendlyName))) {
      CBS value;
      if (*out_friendly_name != NULL || !CBS_get_asn1(&values, &value, CBS_ASN1_BMPSTRING) ||
          CBS_len(&values) != 0 || CBS_len(&value) == 0) {
        OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
        goto err;
      }
      if (!CBB_init(&cbb, CBS_len(&value))) {
        goto err;
      }
      while (CBS_len(&value) != 0) {
        uint32_t c;
        if (!cbs_get_ucs2_be(&value, &c) || !cbb_add_utf8(&cbb, c)) {
          OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_INVALID_CHARACTERS);
          goto err;
        }
      }
      if (!CBB_finish(&cbb, out_friendly_name, out_len)) {
        goto err;
      }
    }
  }
  return 1;

err:
  CBB_cleanup(&cbb);
  OPENSSL_free(*out_friendly_name);
  *out_friendly_name = NULL;
  *out_len = 0;
  return 0;
}

static int PKCS12_handle_safe_bag(CBS *safe_bag, struct pkcs12_context *ctx) {
  CBS bag_id, wrapped_value, bag_attrs;
  if (!CBS_get_asn1(safe_bag, &bag_id, CBS_ASN1_OBJECT) ||
      !CBS_get_asn1(safe_bag, &wrapped_value,
                    CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }
  if (CBS_len(safe_bag) == 0) {
    CBS_init(&bag_attrs, NULL, 0);
  } else if (!CBS_get_asn1(safe_bag, &bag_attrs, CBS_ASN1_SET) || CBS_len(safe_bag) != 0) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }

  const int is_key_bag = CBS_mem_equal(&bag_id, kKeyBag, sizeof(kKeyBag));
  const int is_shrouded_key_bag =
      CBS_mem_equal(&bag_id, kPKCS8ShroudedKeyBag, sizeof(kPKCS8ShroudedKeyBag));
  if (is_key_bag || is_shrouded_key_bag) {
    if (*ctx->out_key != NULL) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_MULTIPLE_PRIVATE_KEYS_IN_PKCS12);
      return 0;
    }
    EVP_PKEY *pkey = is_key_bag ? EVP_parse_private_key(&wrapped_value)
                                : PKCS8_parse_encrypted_private_key(
                                      &wrapped_value, ctx->password, ctx->password_len);
    if (pkey == NULL) {
      return 0;
    }
    if (CBS_len(&wrapped_value) != 0) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      EVP_PKEY_free(pkey);
      return 0;
    }
    *ctx->out_key = pkey;
    return 1;
  }

  if (CBS_mem_equal(&bag_id, kCertBag, sizeof(kCertBag))) {
    CBS cert_bag, cert_type, wrapped_cert, cert;
    if (!CBS_get_asn1(&wrapped_value, &cert_bag, CBS_ASN1_SEQUENCE) ||
        !CBS_get_asn1(&cert_bag, &cert_type, CBS_ASN1_OBJECT) ||
        !CBS_get_asn1(&cert_bag, &wrapped_cert,
                      CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) ||
        !CBS_get_asn1(&wrapped_cert, &cert, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      return 0;
    }
    if (!CBS_mem_equal(&cert_type, kX509Certificate, sizeof(kX509Certificate))) {
      return 1;
    }
    if (CBS_len(&cert) > LONG_MAX) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      return 0;
    }
    const uint8_t *inp = CBS_data(&cert);
    X509 *x509 = d2i_X509(NULL, &inp, (long)CBS_len(&cert));
    if (x509 == NULL || inp != CBS_data(&cert) + CBS_len(&cert)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      X509_free(x509);
      return 0;
    }
    uint8_t *friendly_name;
    size_t friendly_name_len;
    if (!parse_bag_attributes(&bag_attrs, &friendly_name, &friendly_name_len)) {
      X509_free(x509);
      return 0;
    }
    int ok = friendly_name_len == 0 ||
             X509_alias_set1(x509, friendly_name, (ossl_ssize_t)friendly_name_len);
    OPENSSL_free(friendly_name);
    if (!ok || 0 == sk_X509_push(ctx->out_certs, x509)) {
      X509_free(x509);
      return 0;
    }
    return 1;
  }
  /* Other bags (CRLs, secrets, nested contents) are not for us. */
  return 1;
}

static int PKCS12_handle_content_info(CBS *content_info, struct pkcs12_context *ctx) {
  CBS content_type, wrapped_contents, contents;
  int ret = 0;
  uint8_t *storage = NULL;
  if (!CBS_get_asn1(content_info, &content_type, CBS_ASN1_OBJECT) ||
      !CBS_get_asn1(content_info, &wrapped_contents,
                    CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) ||
      CBS_len(content_info) != 0) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }

  if (CBS_mem_equal(&content_type, kPKCS7EncryptedData, sizeof(kPKCS7EncryptedData))) {
    CBS version_bytes, eci, contents_type, ai, encrypted_contents;
    uint8_t *out = NULL;
    size_t out_len;
    if (!CBS_get_asn1(&wrapped_contents, &contents, CBS_ASN1_SEQUENCE) ||
        !CBS_get_asn1(&contents, &version_bytes, CBS_ASN1_INTEGER) ||
        !CBS_get_asn1(&contents, &eci, CBS_ASN1_SEQUENCE) ||
        !CBS_get_asn1(&eci, &contents_type, CBS_ASN1_OBJECT) ||
        !CBS_get_asn1(&eci, &ai, CBS_ASN1_SEQUENCE) ||
        !CBS_get_asn1_implicit_string(&eci, &encrypted_contents, &storage,
                                      CBS_ASN1_CONTEXT_SPECIFIC | 0, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }
    if (!CBS_mem_equal(&contents_type, kPKCS7Data, sizeof(kPKCS7Data))) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }
    if (!pkcs8_pbe_decrypt(&out, &out_len, &ai, ctx->password, ctx->password_len,
                           CBS_data(&encrypted_contents), CBS_len(&encrypted_contents))) {
      goto err;
    }
    CBS safe_contents;
    CBS_init(&safe_contents, out, out_len);
    ret = PKCS12_handle_sequence(&safe_contents, ctx, PKCS12_handle_safe_bag);
    OPENSSL_free(out);
  } else if (CBS_mem_equal(&content_type, kPKCS7Data, sizeof(kPKCS7Data))) {
    CBS octet_string_contents;
    if (!CBS_get_asn1(&wrapped_contents, &octet_string_contents, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }
    ret = PKCS12_handle_sequence(&octet_string_contents, ctx, PKCS12_handle_safe_bag);
  } else {
    ret = 1;
  }

err:
  OPENSSL_free(storage);
  return ret;
}

static int pkcs12_check_mac(int *out_mac_ok, const char *password, size_t password_len,
                            const CBS *salt, uint32_t iterations, const EVP_MD *md,
                            const CBS *authsafes, const CBS *expected_mac) {
  int ret = 0;
  uint8_t hmac_key[EVP_MAX_MD_SIZE];
  if (!pkcs12_key_gen(password, password_len, CBS_data(salt), CBS_len(salt), PKCS12_MAC_ID,
                      iterations, EVP_MD_size(md), hmac_key, md)) {
    goto err;
  }
  uint8_t hmac[EVP_MAX_MD_SIZE];
  unsigned hmac_len;
  if (NULL == HMAC(md, hmac_key, EVP_MD_size(md), CBS_data(authsafes), CBS_len(authsafes), hmac,
                   &hmac_len)) {
    goto err;
  }
  *out_mac_ok = CBS_len(expected_mac) == hmac_len &&
                CRYPTO_memcmp(CBS_data(expected_mac), hmac, hmac_len) == 0;
  ret = 1;

err:
  OPENSSL_cleanse(hmac_key, sizeof(hmac_key));
  return ret;
}

/* Reads the PFX down to the AuthenticatedSafe bytes; |mac_data| may be null when the MacData
 * is not needed. */
static int parse_pfx(CBS *in, uint64_t *out_version, CBS *out_authsafe_whole,
                     CBS *out_authsafes, CBS *out_mac_data) {
  CBS pfx, authsafe, content_type, wrapped_authsafes;
  uint64_t version;
  if (!CBS_get_asn1(in, &pfx, CBS_ASN1_SEQUENCE) || CBS_len(in) != 0 ||
      !CBS_get_asn1_uint64(&pfx, &version)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }
  if (version < 3) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_VERSION);
    return 0;
  }
  if (!CBS_get_asn1_element(&pfx, out_authsafe_whole, CBS_ASN1_SEQUENCE)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }
  if (out_mac_data != NULL) {
    if (CBS_len(&pfx) == 0) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_MISSING_MAC);
      return 0;
    }
    if (!CBS_get_asn1(&pfx, out_mac_data, CBS_ASN1_SEQUENCE)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      return 0;
    }
  }
  CBS whole = *out_authsafe_whole;
  if (!CBS_get_asn1(&whole, &authsafe, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&authsafe, &content_type, CBS_ASN1_OBJECT) ||
      !CBS_get_asn1(&authsafe, &wrapped_authsafes,
                    CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }
  if (!CBS_mem_equal(&content_type, kPKCS7Data, sizeof(kPKCS7Data))) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_PKCS12_PUBLIC_KEY_INTEGRITY_NOT_SUPPORTED);
    return 0;
  }
  if (!CBS_get_asn1(&wrapped_authsafes, out_authsafes, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }
  *out_version = version;
  return 1;
}

int PKCS12_get_key_and_certs(EVP_PKEY **out_key, STACK_OF(X509) *out_certs, CBS *ber_in,
                             const char *password) {
  uint8_t *storage = NULL;
  CBS in, authsafe_whole, authsafes, mac_data;
  uint64_t version;
  int ret = 0;
  struct pkcs12_context ctx;
  const size_t original_out_certs_len = sk_X509_num(out_certs);

  if (!CBS_asn1_ber_to_der(ber_in, &in, &storage)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    return 0;
  }
  *out_key = NULL;
  OPENSSL_memset(&ctx, 0, sizeof(ctx));

  if (!parse_pfx(&in, &version, &authsafe_whole, &authsafes, &mac_data)) {
    goto err;
  }

  ctx.out_key = out_key;
  ctx.out_certs = out_certs;
  ctx.password = password;
  ctx.password_len = password != NULL ? strlen(password) : 0;

  {
    CBS hash_type_seq, expected_mac, salt;
    const EVP_MD *md;
    uint64_t iterations = 1;
    if (!CBS_get_asn1(&mac_data, &hash_type_seq, CBS_ASN1_SEQUENCE)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }
    md = EVP_parse_digest_algorithm(&hash_type_seq);
    if (md == NULL) {
      goto err;
    }
    if (!CBS_get_asn1(&hash_type_seq, &expected_mac, CBS_ASN1_OCTETSTRING) ||
        !CBS_get_asn1(&mac_data, &salt, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }
    if (CBS_len(&mac_data) > 0 &&
        (!CBS_get_asn1_uint64(&mac_data, &iterations) ||
         !pkcs12_iterations_acceptable(iterations))) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }

    int mac_ok;
    if (!pkcs12_check_mac(&mac_ok, ctx.password, ctx.password_len, &salt, (uint32_t)iterations,
                          md, &authsafes, &expected_mac)) {
      goto err;
    }
    if (!mac_ok && ctx.password_len == 0) {
      /* No password and the empty password derive different keys; writers use both. */
      ctx.password = ctx.password != NULL ? NULL : "";
      if (!pkcs12_check_mac(&mac_ok, ctx.password, ctx.password_len, &salt,
                            (uint32_t)iterations, md, &authsafes, &expected_mac)) {
        goto err;
      }
    }
    if (!mac_ok) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_INCORRECT_PASSWORD);
      goto err;
    }
  }

  if (!PKCS12_handle_sequence(&authsafes, &ctx, PKCS12_handle_content_info)) {
    goto err;
  }
  ret = 1;

err:
  OPENSSL_free(storage);
  if (!ret) {
    EVP_PKEY_free(*out_key);
    *out_key = NULL;
    while (sk_X509_num(out_certs) > original_out_certs_len) {
      X509_free(sk_X509_pop(out_certs));
    }
  }
  return ret;
}

PKCS12 *PKCS12_new(void) { return OPENSSL_zalloc(sizeof(PKCS12)); }

void PKCS12_free(PKCS12 *p12) {
  if (p12 == NULL) {
    return;
  }
  OPENSSL_free(p12->ber_bytes);
  OPENSSL_free(p12);
}

void PKCS12_PBE_add(void) {}

PKCS12 *d2i_PKCS12(PKCS12 **out, const uint8_t **inp, size_t len) {
  PKCS12 *p12 = PKCS12_new();
  if (p12 == NULL) {
    return NULL;
  }
  /* An empty input still gets a buffer of its own. */
  p12->ber_bytes = OPENSSL_malloc(len == 0 ? 1 : len);
  if (p12->ber_bytes == NULL) {
    OPENSSL_free(p12);
    return NULL;
  }
  OPENSSL_memcpy(p12->ber_bytes, *inp, len);
  p12->ber_len = len;
  *inp += len;
  if (out != NULL) {
    PKCS12_free(*out);
    *out = p12;
  }
  return p12;
}

PKCS12 *d2i_PKCS12_bio(BIO *bio, PKCS12 **out) {
  size_t used = 0, cap = 8192;
  uint8_t *buf = OPENSSL_malloc(cap);
  PKCS12 *ret = NULL;
  if (buf == NULL) {
    return NULL;
  }
  for (;;) {
    if (used == cap) {
      if (cap > PKCS12_READ_LIMIT / 2) {
        OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_TOO_LONG);
        goto out;
      }
      uint8_t *bigger = OPENSSL_realloc(buf, cap * 2);
      if (bigger == NULL) {
        goto out;
      }
      buf = bigger;
      cap *= 2;
    }
    int n = BIO_read(bio, buf + used, (int)(cap - used));
    if (n < 0) {
      if (used == 0) {
        goto out;
      }
      break;
    }
    if (n == 0) {
      break;
    }
    used += (size_t)n;
  }
  const uint8_t *p = buf;
  ret = d2i_PKCS12(out, &p, used);

out:
  OPENSSL_free(buf);
  return ret;
}

PKCS12 *d2i_PKCS12_fp(FILE *fp, PKCS12 **out) {
  BIO *bio = BIO_new_fp(fp, BIO_NOCLOSE);
  if (bio == NULL) {
    return NULL;
  }
  PKCS12 *ret = d2i_PKCS12_bio(bio, out);
  BIO_free(bio);
  return ret;
}

int i2d_PKCS12(const PKCS12 *p12, uint8_t **out) {
  if (p12->ber_len > INT_MAX) {
    OPENSSL_PUT_ERROR(PKCS8, ERR_R_OVERFLOW);
    return -1;
  }
  if (out == NULL) {
    return (int)p12->ber_len;
  }
  if (*out == NULL) {
    *out = OPENSSL_malloc(p12->ber_len == 0 ? 1 : p12->ber_len);
    if (*out == NULL) {
      return -1;
    }
    OPENSSL_memcpy(*out, p12->ber_bytes, p12->ber_len);
  } else {
    OPENSSL_memcpy(*out, p12->ber_bytes, p12->ber_len);
    *out += p12->ber_len;
  }
  return (int)p12->ber_len;
}

int i2d_PKCS12_bio(BIO *bio, const PKCS12 *p12) {
  return BIO_write_all(bio, p12->ber_bytes, p12->ber_len);
}

int i2d_PKCS12_fp(FILE *fp, const PKCS12 *p12) {
  BIO *bio = BIO_new_fp(fp, BIO_NOCLOSE);
  if (bio == NULL) {
    return 0;
  }
  int ret = i2d_PKCS12_bio(bio, p12);
  BIO_free(bio);
  return ret;
}

int PKCS12_parse(const PKCS12 *p12, const char *password, EVP_PKEY **out_pkey, X509 **out_cert,
                 STACK_OF(X509) **out_ca_certs) {
  CBS ber_bytes;
  STACK_OF(X509) *ca_certs = NULL;
  char ca_certs_alloced = 0;
  if (out_ca_certs != NULL && *out_ca_certs != NULL) {
    ca_certs = *out_ca_certs;
  }
  if (ca_certs == NULL) {
    ca_certs = sk_X509_new_null();
    if (ca_certs == NULL) {
      return 0;
    }
    ca_certs_alloced = 1;
  }
  CBS_init(&ber_bytes, p12->ber_bytes, p12->ber_len);
  if (!PKCS12_get_key_and_certs(out_pkey, ca_certs, &ber_bytes, password)) {
    if (ca_certs_alloced) {
      sk_X509_free(ca_certs);
    }
    return 0;
  }

  /* The leaf is the last certificate that matches the key. */
  *out_cert = NULL;
  size_t num_certs = sk_X509_num(ca_certs);
  if (*out_pkey != NULL && num_certs > 0) {
    for (size_t i = num_certs; i > 0; i--) {
      X509 *cert = sk_X509_value(ca_certs, i - 1);
      if (X509_check_private_key(cert, *out_pkey)) {
        *out_cert = cert;
        sk_X509_delete(ca_certs, i - 1);
        break;
      }
      ERR_clear_error();
    }
  }

  if (out_ca_certs != NULL) {
    *out_ca_certs = ca_certs;
  } else {
    sk_X509_pop_free(ca_certs, X509_free);
  }
  return 1;
}

int PKCS12_verify_mac(const PKCS12 *p12, const char *password, int password_len) {
  if (password == NULL) {
    if (password_len != 0) {
      return 0;
    }
  } else if (password_len != -1 &&
             (password_len < 0 || password[password_len] != 0 ||
              memchr(password, 0, (size_t)password_len) != NULL)) {
    return 0;
  }
  EVP_PKEY *pkey = NULL;
  X509 *cert = NULL;
  if (!PKCS12_parse(p12, password, &pkey, &cert, NULL)) {
    ERR_clear_error();
    return 0;
  }
  EVP_PKEY_free(pkey);
  X509_free(cert);
  return 1;
}

/* Writing. */

static int add_bag_attributes(CBB *bag, const char *name, size_t name_len, const uint8_t *key_id,
                              size_t key_id_len) {
  if (name == NULL && key_id_len == 0) {
    return 1;
  }
  CBB attrs, attr, oid, values, value;
  if (!CBB_add_asn1(bag, &attrs, CBS_ASN1_SET)) {
    return 0;
  }
  if (name_len != 0) {
    if (!CBB_add_asn1(&attrs, &attr, CBS_ASN1_SEQUENCE) ||
        !CBB_add_asn1(&attr, &oid, CBS_ASN1_OBJECT) ||
        !CBB_add_bytes(&oid, kFriendlyName, sizeof(kFriendlyName)) ||
        !CBB_add_asn1(&attr, &values, CBS_ASN1_SET) ||
        !CBB_add_asn1(&values, &value, CBS_ASN1_BMPSTRING)) {
      return 0;
    }
    CBS name_cbs;
    CBS_init(&name_cbs, (const uint8_t *)name, name_len);
    while (CBS_len(&name_cbs) != 0) {
      uint32_t c;
      if (!cbs_get_utf8(&name_cbs, &c) || !cbb_add_ucs2_be(&value, c)) {
        OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_INVALID_CHARACTERS);
        return 0;
      }
    }
  }
  if (key_id_len != 0) {
    if (!CBB_add_asn1(&attrs, &attr, CBS_ASN1_SEQUENCE) ||
        !CBB_add_asn1(&attr, &oid, CBS_ASN1_OBJECT) ||
        !CBB_add_bytes(&oid, kLocalKeyID, sizeof(kLocalKeyID)) ||
        !CBB_add_asn1(&attr, &values, CBS_ASN1_SET) ||
        !CBB_add_asn1(&values, &value, CBS_ASN1_OCTETSTRING) ||
        !CBB_add_bytes(&value, key_id, key_id_len)) {
      return 0;
    }
  }
  return CBB_flush_asn1_set_of(&attrs) && CBB_flush(bag);
}

static int add_cert_bag(CBB *cbb, X509 *cert, const char *name, const uint8_t *key_id,
                        size_t key_id_len) {
  CBB bag, bag_oid, bag_contents, cert_bag, cert_type, wrapped_cert, cert_value;
  int alias_len;
  const uint8_t *alias = X509_alias_get0(cert, &alias_len);
  if (name != NULL && alias != NULL) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_AMBIGUOUS_FRIENDLY_NAME);
    return 0;
  }
  size_t name_len = name != NULL ? strlen(name) : 0;
  if (name == NULL && alias != NULL) {
    name = (const char *)alias;
    name_len = (size_t)alias_len;
  }
  uint8_t *der = NULL;
  int der_len = i2d_X509(cert, &der);
  if (der_len < 0) {
    return 0;
  }
  int ret = CBB_add_asn1(cbb, &bag, CBS_ASN1_SEQUENCE) &&
            CBB_add_asn1(&bag, &bag_oid, CBS_ASN1_OBJECT) &&
            CBB_add_bytes(&bag_oid, kCertBag, sizeof(kCertBag)) &&
            CBB_add_asn1(&bag, &bag_contents,
                         CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) &&
            CBB_add_asn1(&bag_contents, &cert_bag, CBS_ASN1_SEQUENCE) &&
            CBB_add_asn1(&cert_bag, &cert_type, CBS_ASN1_OBJECT) &&
            CBB_add_bytes(&cert_type, kX509Certificate, sizeof(kX509Certificate)) &&
            CBB_add_asn1(&cert_bag, &wrapped_cert,
                         CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) &&
            CBB_add_asn1(&wrapped_cert, &cert_value, CBS_ASN1_OCTETSTRING) &&
            CBB_add_bytes(&cert_value, der, (size_t)der_len) &&
            add_bag_attributes(&bag, name, name_len, key_id, key_id_len) && CBB_flush(cbb);
  OPENSSL_free(der);
  return ret;
}

static int add_cert_safe_contents(CBB *cbb, X509 *cert, const STACK_OF(X509) *chain,
                                  const char *name, const uint8_t *key_id, size_t key_id_len) {
  CBB safe_contents;
  if (!CBB_add_asn1(cbb, &safe_contents, CBS_ASN1_SEQUENCE) ||
      (cert != NULL && !add_cert_bag(&safe_contents, cert, name, key_id, key_id_len))) {
    return 0;
  }
  for (size_t i = 0; i < sk_X509_num(chain); i++) {
    if (!add_cert_bag(&safe_contents, sk_X509_value(chain, i), NULL, NULL, 0)) {
      return 0;
    }
  }
  return CBB_flush(cbb);
}

static int add_encrypted_data(CBB *out, int pbe_nid, const char *password, size_t password_len,
                              uint32_t iterations, const uint8_t *in, size_t in_len) {
  uint8_t salt[16];
  RAND_bytes(salt, sizeof(salt));
  int ret = 0;
  EVP_CIPHER_CTX ctx;
  EVP_CIPHER_CTX_init(&ctx);
  CBB content_info, type, wrapper, encrypted_data, encrypted_content_info, inner_type,
      encrypted_content;
  if (!CBB_add_asn1(out, &content_info, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&content_info, &type, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&type, kPKCS7EncryptedData, sizeof(kPKCS7EncryptedData)) ||
      !CBB_add_asn1(&content_info, &wrapper,
                    CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) ||
      !CBB_add_asn1(&wrapper, &encrypted_data, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&encrypted_data, 0) ||
      !CBB_add_asn1(&encrypted_data, &encrypted_content_info, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&encrypted_content_info, &inner_type, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&inner_type, kPKCS7Data, sizeof(kPKCS7Data)) ||
      !pkcs12_pbe_encrypt_init(&encrypted_content_info, &ctx, pbe_nid, iterations, password,
                               password_len, salt, sizeof(salt)) ||
      !CBB_add_asn1(&encrypted_content_info, &encrypted_content, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
    goto err;
  }
  size_t block = EVP_CIPHER_block_size(EVP_CIPHER_CTX_cipher(&ctx));
  if (in_len > (size_t)INT_MAX - block) {
    OPENSSL_PUT_ERROR(PKCS8, ERR_R_OVERFLOW);
    goto err;
  }
  uint8_t *ptr;
  int n1, n2;
  if (!CBB_reserve(&encrypted_content, &ptr, in_len + block) ||
      !EVP_CipherUpdate(&ctx, ptr, &n1, in, (int)in_len) ||
      !EVP_CipherFinal_ex(&ctx, ptr + n1, &n2) ||
      !CBB_did_write(&encrypted_content, (size_t)n1 + (size_t)n2) || !CBB_flush(out)) {
    goto err;
  }
  ret = 1;

err:
  EVP_CIPHER_CTX_cleanup(&ctx);
  return ret;
}

static int pkcs12_gen_and_write_mac(CBB *out_pfx, const uint8_t *auth_safe_data,
                                    size_t auth_safe_data_len, const char *password,
                                    size_t password_len, const uint8_t *mac_salt,
                                    size_t salt_len, uint32_t mac_iterations, const EVP_MD *md) {
  int ret = 0;
  uint8_t mac_key[EVP_MAX_MD_SIZE];
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned mac_len;
  if (!pkcs12_key_gen(password, password_len, mac_salt, salt_len, PKCS12_MAC_ID, mac_iterations,
                      EVP_MD_size(md), mac_key, md) ||
      !HMAC(md, mac_key, EVP_MD_size(md), auth_safe_data, auth_safe_data_len, mac, &mac_len)) {
    goto out;
  }
  CBB mac_data, digest_info, mac_cbb, mac_salt_cbb;
  if (!CBB_add_asn1(out_pfx, &mac_data, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&mac_data, &digest_info, CBS_ASN1_SEQUENCE) ||
      !EVP_marshal_digest_algorithm(&digest_info, md) ||
      !CBB_add_asn1(&digest_info, &mac_cbb, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&mac_cbb, mac, mac_len) ||
      !CBB_add_asn1(&mac_data, &mac_salt_cbb, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&mac_salt_cbb, mac_salt, salt_len) ||
      !CBB_add_asn1_uint64(&mac_data, mac_iterations) || !CBB_flush(out_pfx)) {
    goto out;
  }
  ret = 1;

out:
  OPENSSL_cleanse(mac_key, sizeof(mac_key));
  return ret;
}

PKCS12 *PKCS12_create(const char *password, const char *name, const EVP_PKEY *pkey, X509 *cert,
                      const STACK_OF(X509) *chain, int key_nid, int cert_nid, int iterations,
                      int mac_iterations, int key_type) {
  if (mac_iterations == 0) {
    mac_iterations = 1;
  }
  if (key_type != 0 || mac_iterations < 0 || iterations < 0 ||
      (pkey == NULL && cert == NULL && sk_X509_num(chain) == 0)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_UNSUPPORTED_OPTIONS);
    return NULL;
  }
  if (iterations == 0) {
    iterations = 2048;
  }
  if (cert_nid == 0) {
    cert_nid = NID_pbeWithSHA1And40BitRC2_CBC;
  }
  if (key_nid == 0) {
    key_nid = NID_pbeWithSHA1And3_KeyTripleDES_CBC;
  }

  uint8_t key_id[EVP_MAX_MD_SIZE];
  unsigned key_id_len = 0;
  if (cert != NULL && pkey != NULL) {
    if (!X509_check_private_key(cert, pkey) ||
        !X509_digest(cert, EVP_sha1(), key_id, &key_id_len)) {
      return NULL;
    }
  }

  size_t password_len = password != NULL ? strlen(password) : 0;
  PKCS12 *ret = NULL;
  uint8_t *der = NULL;
  size_t der_len;
  CBB cbb, pfx, auth_safe, auth_safe_oid, auth_safe_wrapper, auth_safe_data, content_infos;
  uint8_t mac_salt[16];
  if (!CBB_init(&cbb, 0) || !CBB_add_asn1(&cbb, &pfx, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pfx, 3) || !CBB_add_asn1(&pfx, &auth_safe, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&auth_safe, &auth_safe_oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&auth_safe_oid, kPKCS7Data, sizeof(kPKCS7Data)) ||
      !CBB_add_asn1(&auth_safe, &auth_safe_wrapper,
                    CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) ||
      !CBB_add_asn1(&auth_safe_wrapper, &auth_safe_data, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&auth_safe_data, &content_infos, CBS_ASN1_SEQUENCE)) {
    goto err;
  }

  if (cert != NULL || sk_X509_num(chain) > 0) {
    if (cert_nid < 0) {
      CBB content_info, oid, wrapper, data;
      if (!CBB_add_asn1(&content_infos, &content_info, CBS_ASN1_SEQUENCE) ||
          !CBB_add_asn1(&content_info, &oid, CBS_ASN1_OBJECT) ||
          !CBB_add_bytes(&oid, kPKCS7Data, sizeof(kPKCS7Data)) ||
          !CBB_add_asn1(&content_info, &wrapper,
                        CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) ||
          !CBB_add_asn1(&wrapper, &data, CBS_ASN1_OCTETSTRING) ||
          !add_cert_safe_contents(&data, cert, chain, name, key_id, key_id_len) ||
          !CBB_flush(&content_infos)) {
        goto err;
      }
    } else {
      CBB plaintext_cbb;
      uint8_t *plaintext = NULL;
      size_t plaintext_len;
      int ok = CBB_init(&plaintext_cbb, 0) &&
               add_cert_safe_contents(&plaintext_cbb, cert, chain, name, key_id, key_id_len) &&
               CBB_finish(&plaintext_cbb, &plaintext, &plaintext_len);
      if (!ok) {
        CBB_cleanup(&plaintext_cbb);
        goto err;
      }
      ok = add_encrypted_data(&content_infos, cert_nid, password, password_len,
                              (uint32_t)iterations, plaintext, plaintext_len);
      OPENSSL_free(plaintext);
      if (!ok) {
        goto err;
      }
    }
  }

  if (pkey != NULL) {
    CBB content_info, oid, wrapper, data, safe_contents, bag, bag_oid, bag_contents;
    if (!CBB_add_asn1(&content_infos, &content_info, CBS_ASN1_SEQUENCE) ||
        !CBB_add_asn1(&content_info, &oid, CBS_ASN1_OBJECT) ||
        !CBB_add_bytes(&oid, kPKCS7Data, sizeof(kPKCS7Data)) ||
        !CBB_add_asn1(&content_info, &wrapper,
                      CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) ||
        !CBB_add_asn1(&wrapper, &data, CBS_ASN1_OCTETSTRING) ||
        !CBB_add_asn1(&data, &safe_contents, CBS_ASN1_SEQUENCE) ||
        !CBB_add_asn1(&safe_contents, &bag, CBS_ASN1_SEQUENCE) ||
        !CBB_add_asn1(&bag, &bag_oid, CBS_ASN1_OBJECT)) {
      goto err;
    }
    if (key_nid < 0) {
      if (!CBB_add_bytes(&bag_oid, kKeyBag, sizeof(kKeyBag)) ||
          !CBB_add_asn1(&bag, &bag_contents,
                        CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) ||
          !EVP_marshal_private_key(&bag_contents, pkey)) {
        goto err;
      }
    } else {
      if (!CBB_add_bytes(&bag_oid, kPKCS8ShroudedKeyBag, sizeof(kPKCS8ShroudedKeyBag)) ||
          !CBB_add_asn1(&bag, &bag_contents,
                        CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) ||
          !PKCS8_marshal_encrypted_private_key(&bag_contents, key_nid, NULL, password,
                                               password_len, NULL, 0, iterations, pkey)) {
        goto err;
      }
    }
    size_t name_len = name != NULL ? strlen(name) : 0;
    if (!add_bag_attributes(&bag, name, name_len, key_id, key_id_len) ||
        !CBB_flush(&content_infos)) {
      goto err;
    }
  }

  /* The MAC covers the AuthenticatedSafe contents, which must be final first. */
  if (!CBB_flush(&auth_safe_data)) {
    goto err;
  }
  RAND_bytes(mac_salt, sizeof(mac_salt));
  if (!pkcs12_gen_and_write_mac(&pfx, CBB_data(&auth_safe_data), CBB_len(&auth_safe_data),
                                password, password_len, mac_salt, sizeof(mac_salt),
                                (uint32_t)mac_iterations, EVP_sha1())) {
    goto err;
  }

  ret = PKCS12_new();
  if (ret == NULL || !CBB_finish(&cbb, &der, &der_len)) {
    PKCS12_free(ret);
    ret = NULL;
    goto err;
  }
  ret->ber_bytes = der;
  ret->ber_len = der_len;
  der = NULL;

err:
  OPENSSL_cleanse(key_id, sizeof(key_id));
  OPENSSL_free(der);
  CBB_cleanup(&cbb);
  return ret;
}

int PKCS12_set_mac(PKCS12 *p12, const char *password, int password_len, unsigned char *salt,
                   int salt_len, int mac_iterations, const EVP_MD *md) {
  if (p12 == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (password_len < -1 || salt_len < 0 || mac_iterations < 0) {
    return 0;
  }
  size_t pass_len;
  if (password_len == -1) {
    pass_len = password != NULL ? strlen(password) : 0;
  } else {
    if (password == NULL && password_len != 0) {
      return 0;
    }
    pass_len = (size_t)password_len;
  }
  if (salt_len == 0) {
    salt_len = 16;
  }
  if (md == NULL) {
    md = EVP_sha1();
  }
  if (mac_iterations == 0) {
    mac_iterations = 1;
  }

  int ret = 0;
  uint8_t *storage = NULL, *salt_buf = NULL, *der = NULL;
  size_t der_len;
  CBB cbb;
  CBB_zero(&cbb);
  CBS ber_bytes, in, authsafe_whole, authsafes;
  uint64_t version;
  CBS_init(&ber_bytes, p12->ber_bytes, p12->ber_len);
  if (!CBS_asn1_ber_to_der(&ber_bytes, &in, &storage)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
    goto err;
  }
  /* An existing MAC is not needed: it is about to be replaced. */
  {
    CBS pfx = in, seq;
    if (!CBS_get_asn1(&pfx, &seq, CBS_ASN1_SEQUENCE) || CBS_len(&pfx) != 0) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_PKCS12_DATA);
      goto err;
    }
    CBS rebuilt;
    CBS_init(&rebuilt, CBS_data(&in), CBS_len(&in));
    if (!parse_pfx(&rebuilt, &version, &authsafe_whole, &authsafes, NULL)) {
      goto err;
    }
  }
  if (salt == NULL) {
    salt_buf = OPENSSL_malloc((size_t)salt_len);
    if (salt_buf == NULL) {
      goto err;
    }
    RAND_bytes(salt_buf, (size_t)salt_len);
    salt = salt_buf;
  }
  CBB pfx;
  if (!CBB_init(&cbb, p12->ber_len + 128) || !CBB_add_asn1(&cbb, &pfx, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pfx, version) ||
      !CBB_add_bytes(&pfx, CBS_data(&authsafe_whole), CBS_len(&authsafe_whole)) ||
      !pkcs12_gen_and_write_mac(&pfx, CBS_data(&authsafes), CBS_len(&authsafes), password,
                                pass_len, salt, (size_t)salt_len, (uint32_t)mac_iterations, md) ||
      !CBB_finish(&cbb, &der, &der_len)) {
    goto err;
  }

  /* The new bytes replace the old ones only once they verify. */
  PKCS12 candidate = {der, der_len};
  if (!PKCS12_verify_mac(&candidate, password, password_len)) {
    goto err;
  }
  OPENSSL_free(p12->ber_bytes);
  p12->ber_bytes = der;
  p12->ber_len = der_len;
  der = NULL;
  ret = 1;

err:
  CBB_cleanup(&cbb);
  OPENSSL_free(der);
  OPENSSL_free(salt_buf);
  OPENSSL_free(storage);
  return ret;
}
