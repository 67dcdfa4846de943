/* Extensions built from configuration text: "name = [critical,]value" pairs, parsed by the
 * extension's own method or given as raw DER. */
#include <string.h>

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "internal.h"

/* Turns configuration text into X.509 extensions. X509V3_EXT_nconf and X509V3_EXT_nconf_nid strip
   "critical," first and then a "DER:" or "ASN1:" prefix, moving the value pointer each time, so
   that order is fixed. A prefixed value goes to v3_generic_extension, which looks up no method;
   other values go to do_ext_nconf, where the method parses the text and do_ext_i2d encodes the
   result. X509V3_EXT_add_nconf_sk repeats this for the entries of a section, and the certificate,
   CRL and request functions choose where the resulting stack is stored. */
static int is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* Strips an exact "critical," prefix and the white space after it. */
static int v3_check_critical(const char **value) {
  const char *p = *value;
  /* "critical, CA:TRUE" gives 1 and leaves "CA:TRUE"; "critical" without the comma gives 0 and
     leaves the value untouched. */
  if (strncmp(p, "critical,", 9) != 0) {
    return 0;
  }
  p += 9;
  while (is_space(*p)) {
    p++;
  }
  *value = p;
  return 1;
}

/* 1 for "DER:", 2 for "ASN1:", 0 otherwise; the prefix and white space are skipped. */
static int v3_check_generic(const char **value) {
  const char *p = *value;
  int gen_type;
  if (strncmp(p, "DER:", 4) == 0) {
    p += 4;
    gen_type = 1;
  } else if (strncmp(p, "ASN1:", 5) == 0) {
    p += 5;
    gen_type = 2;
  } else {
    return 0;
  }
  while (is_space(*p)) {
    p++;
  }
  *value = p;
  return gen_type;
}

/* Encodes ext_struc and wraps the bytes in a new extension. ext_struc stays with the caller, which
   frees it afterwards. */
static X509_EXTENSION *do_ext_i2d(const X509V3_EXT_METHOD *method, int ext_nid, int crit,
                                  void *ext_struc) {
  uint8_t *der = NULL;
  int len;
  if (method->item != NULL) {
    len = ASN1_item_i2d(ext_struc, &der, method->item);
  } else if (method->i2d != NULL && method->nid == NID_Nonce) {
    /* A first call without a buffer only measures; the second writes and must report the same
       length. */
    len = method->i2d(ext_struc, NULL);
    if (len >= 0) {
      /* At least one byte is requested, so a NULL result means failure even for an empty encoding. */
      der = OPENSSL_malloc(len > 0 ? (size_t)len : 1);
      /* i2d advances the pointer it is given, so a copy is passed and der keeps the start of the
         buffer. */
      uint8_t *p = der;
      if (der == NULL || method->i2d(ext_struc, &p) != len) {
        OPENSSL_free(der);
        return NULL;
      }
    }
  } else {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_OPERATION_NOT_DEFINED);
    return NULL;
  }
  if (len < 0) {
    return NULL;
  }
  ASN1_OCTET_STRING *oct = ASN1_OCTET_STRING_new();
  if (oct == NULL) {
    OPENSSL_free(der);
    return NULL;
  }
  /* oct owns der from here on, so freeing oct also releases the encoding. */
  ASN1_STRING_set0(oct, der, len);
  X509_EXTENSION *ext = X509_EXTENSION_create_by_NID(NULL, ext_nid, crit, oct);
  ASN1_OCTET_STRING_free(oct);
  return ext;
}

static X509_EXTENSION *do_ext_nconf(const CONF *conf, const X509V3_CTX *ctx, int ext_nid,
                                    int crit, const char *value) {
  if (ext_nid == NID_undef) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNKNOWN_EXTENSION_NAME);
    return NULL;
  }
  const X509V3_EXT_METHOD *method = X509V3_EXT_get_nid(ext_nid);
  if (method == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNKNOWN_EXTENSION);
    return NULL;
  }
  void *ext_struc;
  /* The method's parsers are tried in a fixed order: v2i takes a list of pairs, while s2i and r2i
     take the raw string. */
  if (method->v2i != NULL) {
    const STACK_OF(CONF_VALUE) *nval;
    STACK_OF(CONF_VALUE) *nval_owned = NULL;
    /* "@alt" means the section named "alt". That list belongs to conf, so nval_owned stays NULL
       and the frees below do nothing; a list parsed from the value itself must be freed here. */
    if (*value == '@') {
      if (conf == NULL) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_NO_CONFIG_DATABASE);
        return NULL;
      }
      nval = NCONF_get_section(conf, value + 1);
    } else {
      nval = nval_owned = X509V3_parse_list(value);
    }
    if (nval == NULL || sk_CONF_VALUE_num(nval) == 0) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_EXTENSION_STRING);
      ERR_add_error_data(4, "name=", OBJ_nid2sn(ext_nid), ",section=", value);
      sk_CONF_VALUE_pop_free(nval_owned, X509V3_conf_free);
      return NULL;
    }
    ext_struc = method->v2i(method, ctx, nval);
    sk_CONF_VALUE_pop_free(nval_owned, X509V3_conf_free);
  } else if (method->s2i != NULL) {
    ext_struc = method->s2i(method, ctx, value);
  } else if (method->r2i != NULL) {
    /* An r2i parser needs the configuration through ctx, not through the conf argument, so its
       presence is checked before the call. */
    if (ctx == NULL || ctx->config == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_NO_CONFIG_DATABASE);
      return NULL;
    }
    ext_struc = method->r2i(method, ctx, value);
  } else {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_EXTENSION_SETTING_NOT_SUPPORTED);
    ERR_add_error_data(2, "name=", OBJ_nid2sn(ext_nid));
    return NULL;
  }
  if (ext_struc == NULL) {
    return NULL;
  }
  X509_EXTENSION *ext = do_ext_i2d(method, ext_nid, crit, ext_struc);
  x509v3_ext_free_with_method(method, ext_struc);
  return ext;
}

static X509_EXTENSION *v3_generic_extension(const char *name, const char *value, int crit,
                                            int gen_type, const X509V3_CTX *ctx) {
  /* With 0 as second argument both registered names and dotted identifiers are accepted, so an
     extension unknown to the method table can still be built. */
  ASN1_OBJECT *obj = OBJ_txt2obj(name, 0);
  if (obj == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_EXTENSION_NAME_ERROR);
    ERR_add_error_data(2, "name=", name);
    return NULL;
  }
  uint8_t *data = NULL;
  size_t len = 0;
  if (gen_type == 1) {
    data = x509v3_hex_to_bytes(value, &len);
  } else {
    ASN1_TYPE *typ = ASN1_generate_v3(value, ctx);
    if (typ != NULL) {
      /* data is NULL on entry, which makes the encoder allocate the buffer. A result of zero or
         less is turned into the NULL that the check below reports. */
      int der_len = i2d_ASN1_TYPE(typ, &data);
      len = der_len > 0 ? (size_t)der_len : 0;
      if (der_len <= 0) {
        OPENSSL_free(data);
        data = NULL;
      }
      ASN1_TYPE_free(typ);
    }
  }
  if (data == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
    ERR_add_error_data(2, "value=", value);
    ASN1_OBJECT_free(obj);
    return NULL;
  }
  X509_EXTENSION *ext = NULL;
  /* The string length is an int, so anything above 0x7fffffff would not survive the cast. */
  if (len > 0x7fffffff) {
    OPENSSL_PUT_ERROR(X509V3, ERR_R_OVERFLOW);
  } else {
    ASN1_OCTET_STRING *oct = ASN1_OCTET_STRING_new();
    if (oct != NULL) {
      ASN1_STRING_set0(oct, data, (int)len);
      /* oct has taken the buffer; clearing data keeps the free at the end from releasing it twice. */
      data = NULL;
      ext = X509_EXTENSION_create_by_OBJ(NULL, obj, crit, oct);
      ASN1_OCTET_STRING_free(oct);
    }
  }
  OPENSSL_free(data);
  ASN1_OBJECT_free(obj);
  return ext;
}

X509_EXTENSION *X509V3_EXT_nconf(const CONF *conf, const X509V3_CTX *ctx, const char *name,
                                 const char *value) {
  X509V3_CTX ctx_tmp;
  /* Without a caller's context a local one is built that carries only conf, so parsers that read
     the configuration through ctx still find it. */
  if (ctx == NULL) {
    X509V3_set_ctx(&ctx_tmp, NULL, NULL, NULL, NULL, 0);
    X509V3_set_nconf(&ctx_tmp, conf);
    ctx = &ctx_tmp;
  }
  int crit = v3_check_critical(&value);
  int ext_type = v3_check_generic(&value);
  if (ext_type != 0) {
    return v3_generic_extension(name, value, crit, ext_type, ctx);
  }
  X509_EXTENSION *ret = do_ext_nconf(conf, ctx, OBJ_sn2nid(name), crit, value);
  if (ret == NULL) {
    /* value has already lost its "critical," prefix here, so the error text for "critical,CA:TRUE"
       shows "CA:TRUE". */
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_ERROR_IN_EXTENSION);
    ERR_add_error_data(4, "name=", name, ", value=", value);
  }
  return ret;
}

X509_EXTENSION *X509V3_EXT_nconf_nid(const CONF *conf, const X509V3_CTX *ctx, int ext_nid,
                                     const char *value) {
  X509V3_CTX ctx_tmp;
  if (ctx == NULL) {
    X509V3_set_ctx(&ctx_tmp, NULL, NULL, NULL, NULL, 0);
    X509V3_set_nconf(&ctx_tmp, conf);
    ctx = &ctx_tmp;
  }
  int crit = v3_check_critical(&value);
  int ext_type = v3_check_generic(&value);
  if (ext_type != 0) {
    return v3_generic_extension(OBJ_nid2sn(ext_nid), value, crit, ext_type, ctx);
  }
  return do_ext_nconf(conf, ctx, ext_nid, crit, value);
}

/* Builds the section's entries in order and stops at the first failure; extensions added before it
   stay in *sk. With sk NULL each extension is built and freed again, which only checks that the
   section parses. */
int X509V3_EXT_add_nconf_sk(const CONF *conf, const X509V3_CTX *ctx, const char *section,
                            STACK_OF(X509_EXTENSION) **sk) {
  const STACK_OF(CONF_VALUE) *nval = NCONF_get_section(conf, section);
  if (nval == NULL) {
    return 0;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(nval); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(nval, i);
    X509_EXTENSION *ext = X509V3_EXT_nconf(conf, ctx, val->name, val->value);
    if (ext == NULL) {
      return 0;
    }
    int ok = 1;
    if (sk != NULL) {
      if (ctx != NULL && ctx->flags == X509V3_CTX_REPLACE) {
        /* Replace every extension of the same type. */
        int idx;
        /* The search restarts at -1 after each deletion because the indexes shift. Since this runs
           per entry, a later entry of the section also replaces an earlier one of the same type. */
        while ((idx = X509v3_get_ext_by_OBJ(*sk, X509_EXTENSION_get_object(ext), -1)) != -1) {
          X509_EXTENSION_free(X509v3_delete_ext(*sk, idx));
        }
      }
      ok = X509v3_add_ext(sk, ext, -1) != NULL;
    }
    /* The stack holds its own copy, so ext is freed whether or not the add succeeded. */
    X509_EXTENSION_free(ext);
    if (!ok) {
      return 0;
    }
  }
  return 1;
}

int X509V3_EXT_add_nconf(const CONF *conf, const X509V3_CTX *ctx, const char *section,
                         X509 *cert) {
  STACK_OF(X509_EXTENSION) **sk = NULL;
  if (cert != NULL) {
    /* The address of the field is passed, so a stack can be created there when the certificate has
       none yet. */
    sk = &cert->cert_info->extensions;
  }
  return X509V3_EXT_add_nconf_sk(conf, ctx, section, sk);
}

int X509V3_EXT_CRL_add_nconf(const CONF *conf, const X509V3_CTX *ctx, const char *section,
                             X509_CRL *crl) {
  STACK_OF(X509_EXTENSION) **sk = NULL;
  if (crl != NULL) {
    sk = &crl->crl->extensions;
  }
  return X509V3_EXT_add_nconf_sk(conf, ctx, section, sk);
}

int X509V3_EXT_REQ_add_nconf(const CONF *conf, const X509V3_CTX *ctx, const char *section,
                             X509_REQ *req) {
  /* The extensions are gathered in a temporary stack and then handed to the request as a whole.
     Replace mode therefore acts only within this stack, not on what req already holds. */
  STACK_OF(X509_EXTENSION) *exts = NULL;
  int ret = X509V3_EXT_add_nconf_sk(conf, ctx, section, &exts);
  if (ret && req != NULL) {
    ret = X509_REQ_add_extensions(req, exts);
  }
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return ret;
}
